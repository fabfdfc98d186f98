// Sample formats passed between the audio modules: the sound device, the stream channels,
// the mixer's output conversions and the spectrum analysis.
#pragma once

#include "osal/types.h"

// Format bits of AUDIO_FORMAT::dwFlags; other bits are carried along unchanged.
enum : u32 {
    AUDIO_FMT_16BIT = 1u << 0,         // 16-bit samples, else 8-bit
    AUDIO_FMT_STEREO = 1u << 1,        // two interleaved channels, left first, else mono
    AUDIO_FMT_SIGNED = 1u << 2,        // signed samples, else unsigned (offset by half the range)
    AUDIO_FMT_LITTLEENDIAN = 1u << 3,  // 16-bit samples little-endian, else big-endian
};

// A sample format; passed by value.
struct AUDIO_FORMAT {
    u16 wRate;     // sample rate in Hz
    u32 dwFlags;   // AUDIO_FMT_* bits
};

// Bytes per frame = 1 << AudioFrameShift(flags): (1 + 16-bit) x (1 + stereo).
inline u32 AudioFrameShift(u32 dwFlags) {
    return (dwFlags & AUDIO_FMT_16BIT) + ((dwFlags & AUDIO_FMT_STEREO) >> 1);
}

// Produces exactly nBytes of sound at pDest in the given format.
typedef void (*AudioFillProc)(void* pDest, u32 nBytes, AUDIO_FORMAT Format);
