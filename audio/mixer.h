// Software mixer: the inner loops of the audio path. Eight mixing variants resample one
// channel's source frames and add them, scaled by a left and a right volume, into a 32-bit
// stereo accumulation buffer; sixteen conversions turn that buffer into the device's sample
// format. Nothing here allocates, locks or keeps state between calls.
//
// Accumulation frames are two i32 (left, right); a full-scale source sample at unity volume
// adds +-2^23, and sums wrap at 32 bits. Source samples are signed, 8-bit or 16-bit, mono or
// stereo (left first). Positions and steps are u64 16.16 fixed point in source frames from
// the start of the source buffer; volumes are u32 16.16 (0x10000 = unity).
#pragma once

#include "osal/types.h"

// Adds nCount (>= 1) output frames to pDest: output frame k reads the source at position
// qwPos + k x qwStep, scaled by dwVolLeft and dwVolRight. Returns qwPos + nCount x qwStep.
// Interpolating variants read source frames i and i + 1 (i = position >> 16), direct ones
// frame i only.
typedef u64 (*MIX_PROC)(i32* pDest, const void* pSource, u64 qwPos, u32 nCount, u64 qwStep, u32 dwVolLeft,
                        u32 dwVolRight);

// Variant index: group + 2 x stereo + 16-bit. The direct group serves a step of exactly
// 0x10000, the interpolating group every other step.
enum : u32 { MIX_GROUP_DIRECT = 0, MIX_GROUP_INTERPOLATING = 4, MIX_PROC_COUNT = 8 };

// The index of the variant for source format bits dwFormat (AUDIO_FMT_16BIT, AUDIO_FMT_STEREO)
// and step qwStep.
u32 MixerProcIndex(u32 dwFormat, u64 qwStep);

// The active variants: the reference ones until MixerInit installs the SSE2 ones.
extern MIX_PROC g_MixProcs[MIX_PROC_COUNT];
// The integer reference variants, and the SSE2 variants that give bit-identical results.
extern const MIX_PROC g_MixProcsReference[MIX_PROC_COUNT];
extern const MIX_PROC g_MixProcsSse2[MIX_PROC_COUNT];

// Once per process: installs the SSE2 variants when CpuHasFeature finds SSE2. 0 on success
// (also without SSE2: the reference variants stay); 1 when feature detection cannot start.
u32 MixerInit(void);
// Ends a run of variant calls before floating-point code runs on this thread. The installed
// variants leave no register state behind, so this does nothing; callers keep calling it.
void MixerLeave(void);

// Writes nFrames frames of pFrames (accumulation frames) to pDest in the format dwFormat
// (AUDIO_FMT_16BIT, _STEREO, _SIGNED, _LITTLEENDIAN), clipping to the output range. pDest
// needs no alignment.
void ConvertOutput(void* pDest, u32 dwFormat, const i32* pFrames, u32 nFrames);
