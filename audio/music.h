// Music: the soundtrack "SOUNDTRACK_MAINTHEMEVERSION.ogg", read whole into memory and decoded
// by vorbisfile on the audio thread as the source of one stream channel. MusicStart and
// MusicStop bring the whole audio system up and down: the spectrum analysis, the sound
// device, the stream channels, the stream output and the overlay's texture name.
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

// The file image, a block named "ogg"; non-null exactly while music is loaded.
extern u8* g_pMusicData;

// The stream channels MusicStart creates; g_OggStreams has one entry per channel.
enum : u32 { MUSIC_CHANNELS = 32 };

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

extern OGG_STREAM g_OggStreams[MUSIC_CHANNELS];

// Reads the soundtrack from the working directory, or when none is there from the program's
// data folder (OsalFindDataFile), into g_pMusicData, then starts the
// analysis, the sound device and its clock, 32 stream channels, the stream output (with the
// analysis) and the soundtrack's stream, and binds texture name 1 for the overlay. Parts that
// cannot start leave the music silent: without a sound device this says so once on standard
// error and returns 0. 1, with nothing started, when the file cannot be opened or sized, does
// not fit u32 sizes, or its image cannot be allocated. 0 at once when music is loaded already.
u32 MusicStart(void);
// Undoes MusicStart: deletes texture name 1, stops the stream output and the audio thread,
// closes the channels (and the decoder), shuts the device down, frees the image and stops
// the analysis. Does nothing while no music is loaded. Returns 0.
u32 MusicStop(void);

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
