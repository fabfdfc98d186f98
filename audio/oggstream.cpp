#include "audio/oggstream.h"

#include <cstdio>
#include <cstring>

OGG_STREAM g_OggStreams[OGG_STREAMS];

// Links of this many frames or more are taken as damaged and skipped.
static const i64 OGG_LINK_FRAMES_LIMIT = (i64)1 << 30;
// Frames one read asks for at most (far more than the staging buffer holds).
static const u32 OGG_READ_FRAMES_LIMIT = 1u << 24;

//------------------------------------------------------------------------------------------------
// Memory callbacks
//------------------------------------------------------------------------------------------------

size_t OggMemRead(void* pDest, size_t nSize, size_t nCount, void* pStream) {
    OGG_STREAM* s = (OGG_STREAM*)pStream;
    if (nSize == 0 || nCount == 0 || s->dwOffset >= s->dwSize) return 0;  // 0 with errno unset: the end
    // Whole items only, as fread gives them.
    size_t nItems = (s->dwSize - s->dwOffset) / nSize;
    if (nItems > nCount) nItems = nCount;
    size_t nBytes = nItems * nSize;
    memcpy(pDest, s->pData + s->dwOffset, nBytes);
    s->dwOffset += (u32)nBytes;
    return nItems;
}

int OggMemSeek(void* pStream, ogg_int64_t qwOffset, int nWhence) {
    OGG_STREAM* s = (OGG_STREAM*)pStream;
    i64 qwBase;
    switch (nWhence) {
    case SEEK_SET: qwBase = 0; break;
    case SEEK_CUR: qwBase = s->dwOffset; break;
    case SEEK_END: qwBase = s->dwSize; break;
    default: return -1;
    }
    // Like fseek: anywhere from the start on, also past the end; the offset must fit u32.
    i64 qwTarget;
    if (__builtin_add_overflow(qwBase, (i64)qwOffset, &qwTarget) || qwTarget < 0 || qwTarget > 0xFFFFFFFFll) return -1;
    s->dwOffset = (u32)qwTarget;
    return 0;
}

int OggMemClose(void*) { return 0; }  // the image belongs to whoever opened the stream

long OggMemTell(void* pStream) { return (long)((OGG_STREAM*)pStream)->dwOffset; }

static const ov_callbacks OGG_MEM_CALLBACKS = {OggMemRead, OggMemSeek, OggMemClose, OggMemTell};

//------------------------------------------------------------------------------------------------
// Stream source
//------------------------------------------------------------------------------------------------

u32 OggStreamOpen(u32* pnIndex, const u8* pData, u32 nSize) {
    u32 i;
    if (StreamChannelAlloc(&i) != 0 || i >= OGG_STREAMS) return 1;
    OGG_STREAM* s = &g_OggStreams[i];
    s->pData = pData;
    s->dwSize = nSize;
    s->dwOffset = 0;
    if (ov_open_callbacks(s, &s->vf, nullptr, 0, OGG_MEM_CALLBACKS) != 0) {
        s->dwFlags &= ~OGG_STREAM_OPEN;
        return 1;
    }
    s->dwFlags = (s->dwFlags | OGG_STREAM_OPEN) & ~OGG_STREAM_ENDED;
    // vorbisfile opens a chained file whose first link fits in one page positioned at the
    // second link; the links are counted from the first, so decoding starts there. This is
    // the source's only seek: in a damaged file vorbisfile's seeks can corrupt its state.
    if (ov_streams(&s->vf) > 1 && ov_pcm_tell(&s->vf) != 0) ov_pcm_seek(&s->vf, 0);
    s->nLink = -1;
    s->qwLinkLeft = 0;
    s->qwPcmPos = 0;
    s->nFrameShift = 1;
    s->nChannel = (u8)i;
    if (StreamChannelAttach(i, OggStreamFormat, OggStreamRead, OggStreamClose, s) != 0) {
        s->dwFlags &= ~OGG_STREAM_OPEN;
        ov_clear(&s->vf);
        return 1;
    }
    *pnIndex = i;
    return 0;
}

// Gives up the rest of the current link by decoding it into scratch space, so that the decoder
// stands at the next link without a seek. Frames the decoder has already moved past, in a
// link shorter than it claims, are lost. False when the data ends or cannot be decoded: the
// stream is then over.
static bool SkipLink(OGG_STREAM* s) {
    vorbis_info* pInfo = ov_info(&s->vf, s->nLink);
    if (!pInfo || pInfo->channels < 1) return false;
    char scratch[16384];
    const i64 qwFrameBytes = 2 * (i64)pInfo->channels;
    while (s->qwLinkLeft > 0) {
        int nBitstream;
        long r = ov_read(&s->vf, scratch, sizeof scratch, 0, 2, 1, &nBitstream);
        if (r == OV_HOLE) continue;  // a gap in the data: decoding goes on after it
        if (r <= 0) return false;
        if (nBitstream != s->nLink) break;  // already in the next link
        const i64 m = r / qwFrameBytes;
        s->qwPcmPos += m;
        s->qwLinkLeft -= m;
    }
    s->qwLinkLeft = 0;
    return true;
}

bool OggStreamFormat(STREAM_FORMAT* pFormat, void* pContext) {
    OGG_STREAM* s = (OGG_STREAM*)pContext;
    if (s->dwFlags & OGG_STREAM_ENDED) return true;
    for (;;) {
        // Enter the next link that has frames.
        while (s->qwLinkLeft == 0) {
            s->nLink++;
            s->qwLinkLeft = ov_pcm_total(&s->vf, s->nLink);
            if (s->qwLinkLeft == OV_EINVAL) return true;  // no further link
            if (s->qwLinkLeft >= OGG_LINK_FRAMES_LIMIT) break;
        }
        if (s->qwLinkLeft < OGG_LINK_FRAMES_LIMIT) {
            vorbis_info* pInfo = ov_info(&s->vf, s->nLink);
            if (!pInfo) return true;
            if ((pInfo->channels == 1 || pInfo->channels == 2) && pInfo->rate >= 10 && pInfo->rate <= 16777215) {
                u32 nStereo = pInfo->channels == 2;
                pFormat->dwRate = (u32)pInfo->rate * 256;
                pFormat->dwFormat = (pFormat->dwFormat & ~AUDIO_FMT_STEREO) | AUDIO_FMT_16BIT | (nStereo << 1);
                s->nFrameShift = (u8)(1 + nStereo);
                return false;
            }
        }
        if (!SkipLink(s)) {
            s->dwFlags |= OGG_STREAM_ENDED;
            return true;
        }
    }
}

u32 OggStreamRead(void* pDest, void* pContext, u32 nFrames) {
    OGG_STREAM* s = (OGG_STREAM*)pContext;
    // A read never crosses into the next link; the byte count must fit an int.
    u32 n = nFrames < OGG_READ_FRAMES_LIMIT ? nFrames : OGG_READ_FRAMES_LIMIT;
    if (s->qwLinkLeft >= 0 && s->qwLinkLeft < n) n = (u32)s->qwLinkLeft;
    if (n == 0) return 0;
    int nBitstream;
    long r = ov_read(&s->vf, (char*)pDest, (int)(n << s->nFrameShift), 0, 2, 1, &nBitstream);
    if (r >= 1) {
        u32 m = (u32)(r >> s->nFrameShift);
        s->qwPcmPos += m;
        s->qwLinkLeft -= m;
        return m;  // a short read is normal: the channel asks again
    }
    // The end of the data ends the stream; a decoding error gives up the rest of this link.
    if (r == 0 || !SkipLink(s)) s->dwFlags |= OGG_STREAM_ENDED;
    return 0;
}

void OggStreamClose(void* pContext) {
    OGG_STREAM* s = (OGG_STREAM*)pContext;
    ov_clear(&s->vf);
    s->dwFlags &= ~OGG_STREAM_OPEN;
}
