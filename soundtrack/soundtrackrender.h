// Soundtrack composition and synthesis: the demo's music written as code. A score in A minor
// at 135.5 beats per minute, 44 bars of 4/4 in five sections whose borders fall on the scene
// changes (bars 5, 13, 22 and 36: 8.86, 23.03, 38.97 and 63.76 s), played by a small
// synthesiser: a filtered saw bass, a detuned saw pad, a plucked arpeggio, a pulse lead with
// a ping-pong echo, and drums made of swept sines and filtered noise. Everything comes from
// integer-seeded noise and plain arithmetic, so a render gives the same samples every time.
#pragma once

#include "osal/types.h"

enum : u32 {
    SOUNDTRACK_RATE = 44100,                  // frames per second
    SOUNDTRACK_FRAMES = 78 * SOUNDTRACK_RATE  // the whole piece, final chord and its decay included
};

// Renders the first nFrames frames of the piece (at most SOUNDTRACK_FRAMES; fewer give exactly
// the start of the whole render): *ppMix = a block "soundtrack/mix" of nFrames interleaved
// stereo frames (left, right) in [-1, 1], which the caller frees with MemFree. 0 on success;
// 1 when a block cannot be allocated (*ppMix null, nothing left allocated). Needs MemInit.
u32 SoundtrackRender(f32** ppMix, u32 nFrames);
