// Stream positions: frames counted since a reset, in units of 1/256 frame, kept both as a
// plain count and scaled to the rate they were last advanced at.
#pragma once

#include "osal/types.h"

struct AUDIO_POSITION {
    u64 qwFrames;  // frames x 256 since the last reset, never rescaled; positions compare by it
    u64 qwScaled;  // frames x 256 in units of dwRate; rescaled when the rate changes
    u32 dwRate;    // the rate the record was last advanced at (0 after a reset)
};

// Zeroes every field.
void AudioPositionReset(AUDIO_POSITION* pPosition);
// Adds nFrames x 256 to both counts after rescaling qwScaled from dwRate to dwRate when they
// differ. Rate 0 changes nothing. Returns 0.
u32 AudioPositionAdvance(AUDIO_POSITION* pPosition, u32 nFrames, u32 dwRate);

// The sound device's clock: the position the listener hears now and the position written so
// far; either pointer may be null. Both are zero while the clock does not run. Returns 0.
typedef u32 (*AudioClockProc)(AUDIO_POSITION* pPlayed, AUDIO_POSITION* pWritten);
