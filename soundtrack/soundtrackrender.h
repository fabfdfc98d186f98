// Soundtrack composition and synthesis: the demo's music written as code. A score in A minor,
// 41 bars of 4/4 in five sections whose downbeats fall on the scene cuts as they are heard
// (bars 5, 13, 22 and 36 at 8.683, 22.683, 38.700 and 63.733 s: the demo's cuts at 8883, 22883,
// 38900 and 63933 ms less the 200 ms the music starts after the demo's clock), each marked by
// a hit, at 134 to 138 beats per minute; it ends on a chord that has faded out by 75.6 s,
// before the demo quits (75.85 s of the piece). Played by a small synthesiser: a filtered saw
// bass, a detuned saw pad, a plucked arpeggio, a pulse lead with a ping-pong echo, and drums
// made of swept sines and filtered noise. Everything comes from integer-seeded noise and plain
// arithmetic, so a render gives the same samples every time.
#pragma once

#include "osal/types.h"

enum : u32 {
    SOUNDTRACK_RATE = 44100,                  // frames per second
    SOUNDTRACK_FRAMES = 78 * SOUNDTRACK_RATE,  // the whole piece, final chord and its decay included
    SOUNDTRACK_SECTIONS = 5                    // intro, groove, theme, climax, ending
};

// The first frame of section nSection (0 intro .. 4 ending): where its downbeat sounds, with
// the hit that marks the scene cut for sections 1 to 4. SOUNDTRACK_FRAMES past the last.
u32 SoundtrackSectionFrame(u32 nSection);

// Renders the first nFrames frames of the piece (at most SOUNDTRACK_FRAMES; fewer give exactly
// the start of the whole render): *ppMix = a block "soundtrack/mix" of nFrames interleaved
// stereo frames (left, right) in [-1, 1], which the caller frees with MemFree. 0 on success;
// 1 when a block cannot be allocated (*ppMix null, nothing left allocated). Needs MemInit.
u32 SoundtrackRender(f32** ppMix, u32 nFrames);
