/*
 * Turns interleaved float frames into the pages of one Ogg Vorbis stream, handing each page to a
 * caller's sink. OggEncode sets up the Vorbis info, the comment, the analysis and block state and
 * the Ogg stream, then hands over to EncodeFrames. EncodeFrames writes the three header packets,
 * flushes them onto pages of their own, and feeds the frames in chunks. After each chunk,
 * WritePackets moves finished packets into the stream and cuts pages. OGG_ENCODER carries this
 * shared state and the sink; a nonzero sink result stops every loop, and OggEncode clears all
 * state whatever the result.
 */
#include "soundtrack/oggencode.h"

#include <vorbis/vorbisenc.h>

// Frames copied into the analysis buffer per round: 2500 frames go in as 1024, 1024 and 452.
static const u32 CHUNK_FRAMES = 1024;

struct OGG_ENCODER {
    vorbis_dsp_state Dsp;
    vorbis_block Block;
    ogg_stream_state Stream;
    // 0 lets libogg choose page size through ogg_stream_pageout; otherwise ogg_stream_flush_fill
    // cuts a page once about this many bytes are held.
    u32 nPageBytes;
    OGG_PAGE_SINK pfnSink;
    void* pContext;
};

static u32 PutPage(OGG_ENCODER* pEncoder, const ogg_page* pPage) {
    return pEncoder->pfnSink(pEncoder->pContext, pPage->header, (u32)pPage->header_len, pPage->body, (u32)pPage->body_len);
}

// Hands the encoder's finished packets to the stream and every page it cuts to the sink.
static u32 WritePackets(OGG_ENCODER* pEncoder) {
    ogg_packet Packet;
    ogg_page Page;
    while (vorbis_analysis_blockout(&pEncoder->Dsp, &pEncoder->Block) == 1) {
        vorbis_analysis(&pEncoder->Block, nullptr);
        vorbis_bitrate_addblock(&pEncoder->Block);
        while (vorbis_bitrate_flushpacket(&pEncoder->Dsp, &Packet) == 1) {
            ogg_stream_packetin(&pEncoder->Stream, &Packet);
            // Either call returns 0 when no page is ready yet, so data short of a page stays in
            // the stream for the next round or the final flush.
            while (pEncoder->nPageBytes ? ogg_stream_flush_fill(&pEncoder->Stream, &Page, (int)pEncoder->nPageBytes)
                                        : ogg_stream_pageout(&pEncoder->Stream, &Page))
                if (PutPage(pEncoder, &Page) != 0) return 1;
        }
    }
    return 0;
}

// Hands over what the stream holds as pages even when they are not full.
static u32 FlushPages(OGG_ENCODER* pEncoder) {
    ogg_page Page;
    while (ogg_stream_flush(&pEncoder->Stream, &Page))
        if (PutPage(pEncoder, &Page) != 0) return 1;
    return 0;
}

static u32 EncodeFrames(OGG_ENCODER* pEncoder, vorbis_comment* pComment, u32 nChannels, const f32* pFrames, u32 nFrames) {
    ogg_packet Header, Comment, Codebooks;
    vorbis_analysis_headerout(&pEncoder->Dsp, pComment, &Header, &Comment, &Codebooks);
    ogg_stream_packetin(&pEncoder->Stream, &Header);
    ogg_stream_packetin(&pEncoder->Stream, &Comment);
    ogg_stream_packetin(&pEncoder->Stream, &Codebooks);
    // The audio starts on a page of its own, as players expect.
    if (FlushPages(pEncoder) != 0) return 1;
    for (u32 nDone = 0; nDone < nFrames;) {
        u32 n = nFrames - nDone < CHUNK_FRAMES ? nFrames - nDone : CHUNK_FRAMES;
        float** ppBuffer = vorbis_analysis_buffer(&pEncoder->Dsp, (int)n);
        for (u32 c = 0; c < nChannels; c++)
            for (u32 i = 0; i < n; i++) ppBuffer[c][i] = pFrames[(size_t)(nDone + i) * nChannels + c];
        vorbis_analysis_wrote(&pEncoder->Dsp, (int)n);
        nDone += n;
        if (WritePackets(pEncoder) != 0) return 1;
    }
    vorbis_analysis_wrote(&pEncoder->Dsp, 0);  // end of stream: the last packet gets the end flag
    if (WritePackets(pEncoder) != 0) return 1;
    // Hands over the last, partly filled page, which no pageout call would release.
    return FlushPages(pEncoder);
}

u32 OggEncode(const OGG_ENCODE_SETTINGS* pSettings, const f32* pFrames, u32 nFrames, OGG_PAGE_SINK pfnSink,
              void* pContext) {
    vorbis_info Info;
    vorbis_info_init(&Info);
    // A refused setting returns before any other state exists or any page is handed over, so only
    // Info needs clearing.
    if (vorbis_encode_init_vbr(&Info, (long)pSettings->nChannels, (long)pSettings->nRate, pSettings->fQuality) != 0) {
        vorbis_info_clear(&Info);
        return 1;
    }
    vorbis_comment Comment;
    vorbis_comment_init(&Comment);
    if (pSettings->pszTitle) vorbis_comment_add_tag(&Comment, "TITLE", pSettings->pszTitle);
    OGG_ENCODER Encoder;
    Encoder.nPageBytes = pSettings->nPageBytes;
    Encoder.pfnSink = pfnSink;
    Encoder.pContext = pContext;
    vorbis_analysis_init(&Encoder.Dsp, &Info);
    vorbis_block_init(&Encoder.Dsp, &Encoder.Block);
    ogg_stream_init(&Encoder.Stream, (int)pSettings->nSerial);
    u32 nResult = EncodeFrames(&Encoder, &Comment, pSettings->nChannels, pFrames, nFrames);
    // Runs whether EncodeFrames succeeded or the sink stopped it.
    ogg_stream_clear(&Encoder.Stream);
    vorbis_block_clear(&Encoder.Block);
    vorbis_dsp_clear(&Encoder.Dsp);
    vorbis_comment_clear(&Comment);
    vorbis_info_clear(&Info);
    return nResult;
}
