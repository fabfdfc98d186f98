#include "soundtrack/soundtrackencode.h"

#include <cstring>

#include <vorbis/vorbisenc.h>

#include "osal/memory.h"

static const float QUALITY = 0.4f;
static const u32 CHUNK_FRAMES = 1024;

// The file image as it grows.
struct OGG_IMAGE {
    u8* pData;
    u32 nBytes, nCapacity;
};

// Appends one page; 1 when the block cannot grow.
static u32 AppendPage(OGG_IMAGE* pImage, const ogg_page* pPage) {
    u32 nNeed = pImage->nBytes + (u32)pPage->header_len + (u32)pPage->body_len;
    if (nNeed > pImage->nCapacity) {
        u32 nCapacity = pImage->nCapacity;
        while (nCapacity < nNeed) nCapacity *= 2;
        u8* pData = (u8*)MemRealloc(pImage->pData, nCapacity);
        if (!pData) return 1;
        pImage->pData = pData;
        pImage->nCapacity = nCapacity;
    }
    memcpy(pImage->pData + pImage->nBytes, pPage->header, (size_t)pPage->header_len);
    memcpy(pImage->pData + pImage->nBytes + pPage->header_len, pPage->body, (size_t)pPage->body_len);
    pImage->nBytes = nNeed;
    return 0;
}

// Hands the encoder's finished packets to the stream and appends every full page. 1 when the
// image cannot grow.
static u32 WritePackets(vorbis_dsp_state* pDsp, vorbis_block* pBlock, ogg_stream_state* pStream, OGG_IMAGE* pImage) {
    ogg_packet Packet;
    ogg_page Page;
    while (vorbis_analysis_blockout(pDsp, pBlock) == 1) {
        vorbis_analysis(pBlock, nullptr);
        vorbis_bitrate_addblock(pBlock);
        while (vorbis_bitrate_flushpacket(pDsp, &Packet) == 1) {
            ogg_stream_packetin(pStream, &Packet);
            while (ogg_stream_pageout(pStream, &Page))
                if (AppendPage(pImage, &Page) != 0) return 1;
        }
    }
    return 0;
}

// Appends what the stream holds as pages even when they are not full. 1 when the image
// cannot grow.
static u32 FlushPages(ogg_stream_state* pStream, OGG_IMAGE* pImage) {
    ogg_page Page;
    while (ogg_stream_flush(pStream, &Page))
        if (AppendPage(pImage, &Page) != 0) return 1;
    return 0;
}

// Runs the encoder over the frames once the libraries' state is set up.
static u32 EncodeFrames(vorbis_dsp_state* pDsp, vorbis_block* pBlock, ogg_stream_state* pStream, vorbis_comment* pComment,
                        const f32* pFrames, u32 nFrames, OGG_IMAGE* pImage) {
    ogg_packet Header, Comment, Codebooks;
    vorbis_analysis_headerout(pDsp, pComment, &Header, &Comment, &Codebooks);
    ogg_stream_packetin(pStream, &Header);
    ogg_stream_packetin(pStream, &Comment);
    ogg_stream_packetin(pStream, &Codebooks);
    // The audio starts on a page of its own, as players expect.
    if (FlushPages(pStream, pImage) != 0) return 1;
    for (u32 nDone = 0; nDone < nFrames;) {
        u32 n = nFrames - nDone < CHUNK_FRAMES ? nFrames - nDone : CHUNK_FRAMES;
        float** ppBuffer = vorbis_analysis_buffer(pDsp, (int)n);
        for (u32 i = 0; i < n; i++) {
            ppBuffer[0][i] = pFrames[2 * (size_t)(nDone + i)];
            ppBuffer[1][i] = pFrames[2 * (size_t)(nDone + i) + 1];
        }
        vorbis_analysis_wrote(pDsp, (int)n);
        nDone += n;
        if (WritePackets(pDsp, pBlock, pStream, pImage) != 0) return 1;
    }
    vorbis_analysis_wrote(pDsp, 0);  // end of stream: the last packet gets the end flag
    if (WritePackets(pDsp, pBlock, pStream, pImage) != 0) return 1;
    return FlushPages(pStream, pImage);
}

u32 SoundtrackEncode(const f32* pFrames, u32 nFrames, u32 dwRate, u8** ppData, u32* pnBytes) {
    *ppData = nullptr;
    *pnBytes = 0;
    OGG_IMAGE Image = {(u8*)MemAlloc(1u << 16, "soundtrack/ogg"), 0, 1u << 16};
    if (!Image.pData) return 1;
    vorbis_info Info;
    vorbis_info_init(&Info);
    if (vorbis_encode_init_vbr(&Info, 2, (long)dwRate, QUALITY) != 0) {
        vorbis_info_clear(&Info);
        MemFree(Image.pData);
        return 1;
    }
    vorbis_comment Comment;
    vorbis_comment_init(&Comment);
    vorbis_comment_add_tag(&Comment, "TITLE", "Zorbla! main theme");
    vorbis_dsp_state Dsp;
    vorbis_block Block;
    ogg_stream_state Stream;
    vorbis_analysis_init(&Dsp, &Info);
    vorbis_block_init(&Dsp, &Block);
    ogg_stream_init(&Stream, (int)SOUNDTRACK_SERIAL);
    u32 nResult = EncodeFrames(&Dsp, &Block, &Stream, &Comment, pFrames, nFrames, &Image);
    ogg_stream_clear(&Stream);
    vorbis_block_clear(&Block);
    vorbis_dsp_clear(&Dsp);
    vorbis_comment_clear(&Comment);
    vorbis_info_clear(&Info);
    if (nResult != 0) {
        MemFree(Image.pData);
        return 1;
    }
    *ppData = Image.pData;
    *pnBytes = Image.nBytes;
    return 0;
}
