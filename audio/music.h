// Music: the soundtrack "SOUNDTRACK_MAINTHEMEVERSION.ogg", read whole into memory and played
// through the Ogg Vorbis source on one stream channel. MusicStart and MusicStop bring the
// whole audio system up and down: the spectrum analysis, the sound device, the stream
// channels and the stream output.
#pragma once

#include "audio/oggstream.h"
#include "osal/types.h"

// The file image, a block named "ogg"; non-null exactly while music is loaded.
extern u8* g_pMusicData;

// The stream channels MusicStart creates; g_OggStreams has one entry per channel.
enum : u32 { MUSIC_CHANNELS = OGG_STREAMS };

// Reads the soundtrack from the working directory into g_pMusicData, then starts the
// analysis, the sound device and its clock, 32 stream channels, the stream output (with the
// analysis) and the soundtrack's stream. Parts that cannot start leave the music silent:
// without a sound device this says so once on standard error and returns 0. 1, with nothing
// started, when the file cannot be opened or sized, does not fit u32 sizes, or its image
// cannot be allocated. 0 at once when music is loaded already.
u32 MusicStart(void);
// Undoes MusicStart: stops the stream output and the audio thread, closes the channels (and
// the decoder), shuts the device down, frees the image and stops the analysis. Does nothing
// while no music is loaded. Returns 0.
u32 MusicStop(void);
