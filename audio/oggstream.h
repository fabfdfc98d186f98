// The Ogg Vorbis source: a decoder over a soundtrack's memory image, read by vorbisfile
// through memory callbacks, as the source of one stream channel.
//
// The source follows the file's chained links in order, skipping links it cannot play (not
// 1 or 2 channels, a rate outside 10 .. 16777215 Hz, 2^30 frames or more), and delivers
// 16-bit signed little-endian PCM. It plays once; the channel frees itself after the last
// link. Decoding errors skip the rest of the current link; the end of the data ends the
// stream. Links are skipped by decoding them, never by seeking: vorbisfile's seeks in a
// damaged file can corrupt its state.
#pragma once

#include <vorbis/vorbisfile.h>

#include "audio/stream.h"
#include "osal/types.h"

// Entries of g_OggStreams, one per stream channel; a stream opens only on a channel below it.
enum : u32 { OGG_STREAMS = 32 };

enum : u32 {
    OGG_STREAM_OPEN = 1u << 0,   // vf holds an open decoder
    OGG_STREAM_ENDED = 1u << 1,  // the data ended or could not be decoded: nothing more plays
};

// One decoder over a memory image, the context of its stream channel.
struct OGG_STREAM {
    const u8* pData;    // start of the file image (not owned)
    u32 dwSize;         // its size in bytes
    u32 dwOffset;       // read offset of the memory callbacks; may lie past dwSize after a seek
    OggVorbis_File vf;  // the decoder, valid while OGG_STREAM_OPEN is set
    i32 nLink;          // current link, -1 before the first
    i64 qwLinkLeft;     // PCM frames left in the current link
    i64 qwPcmPos;       // PCM frames decoded since the start
    u8 nFrameShift;     // bytes-per-frame shift of the PCM: 1 mono, 2 stereo
    u8 nChannel;        // the channel this stream plays on
    u32 dwFlags;        // OGG_STREAM_OPEN, OGG_STREAM_ENDED
};

extern OGG_STREAM g_OggStreams[OGG_STREAMS];

// Opens a decoder over nSize bytes at pData (kept, not copied) on a free stream channel.
// 0 with *pnIndex = the channel; 1 when no channel is free for it or the data is no Ogg
// Vorbis stream (nothing left open).
u32 OggStreamOpen(u32* pnIndex, const u8* pData, u32 nSize);

// The stream channel procedures; pContext is the OGG_STREAM.
bool OggStreamFormat(STREAM_FORMAT* pFormat, void* pContext);
u32 OggStreamRead(void* pDest, void* pContext, u32 nFrames);
void OggStreamClose(void* pContext);

// vorbisfile's callbacks over (pData, dwSize, dwOffset), with the stdio meanings that
// vorbisfile expects: a read returns whole items (0 at the end), a seek may go past the end
// (where reads give 0) but not before the start, tell gives the offset.
size_t OggMemRead(void* pDest, size_t nSize, size_t nCount, void* pStream);
int OggMemSeek(void* pStream, ogg_int64_t qwOffset, int nWhence);
int OggMemClose(void* pStream);
long OggMemTell(void* pStream);
