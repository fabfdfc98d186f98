// Sound analysis for lining the music up with the picture: an onset strength curve (how
// sharply the sound's level rises, moment by moment), the hit that stands out around a given
// time, and levels in decibels. Works on interleaved 16-bit stereo frames as the demo plays
// and records them.
#pragma once

#include <vector>

#include "osal/types.h"

// Onset strength: for every hop, the rise in decibels of the sound's energy over the window
// that starts there against the window just before it (0 when it falls). A hit at time t
// gives its peak at t: only there does the later window hold all of the hit and the earlier
// one none of it. Energy below -90 dB of full scale counts as -90 dB.
struct ONSETS {
    u32 nRate = 0;                // frames per second of the sound
    u32 nHop = 0;                 // frames between values
    std::vector<f32> fStrength;   // dB, value k for the window starting at frame k * nHop
};

enum : u32 {
    ONSET_WINDOW = 1024,  // frames per energy window (23 ms at 44100 Hz: longer than a bass cycle)
    ONSET_HOP = 11        // a quarter of a millisecond at 44100 Hz
};

// Computes the onset strength of nFrames stereo frames at nRate frames per second.
void OnsetStrength(const i16* pFrames, u32 nFrames, u32 nRate, ONSETS* pOnsets);

// The strongest onset within fSearch seconds of fAt, and how it stands out.
struct HIT {
    bool bFound = false;   // false when the range holds no onset
    f64 fSeconds = 0;      // where the strongest onset lies
    f64 fStrength = 0;     // its strength (dB of rise)
    f64 fMedian = 0;       // median strength of the onsets (local peaks of the curve, 1 dB or
                           // more) within fAround seconds either side of fAt, the hit included
};
HIT FindHit(const ONSETS& Onsets, f64 fAt, f64 fSearch, f64 fAround);

// RMS level of nCount stereo frames from frame nFirst, in dB of full scale (-200 for silence).
f64 LevelDb(const i16* pFrames, u32 nFirst, u32 nCount);
