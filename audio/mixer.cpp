/*
 * Adds sample sources into a stereo 32-bit accumulation and converts that accumulation to device
 * output formats. Eight MixReference instantiations cover direct or interpolating stepping, mono
 * or stereo, and 8- or 16-bit sources; g_MixProcs starts as a copy of them, and MixerInit replaces
 * it once with g_MixProcsSse2 when the CPU reports SSE2. MixerProcIndex chooses the entry for a
 * format and step. ConvertOutput chooses one of 16 conversions from the format bits, clipping the
 * accumulation to the output range.
 */
#include "audio/mixer.h"

#include <cstring>

#include "audio/audioformat.h"
#include "osal/cpufeatures.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

//------------------------------------------------------------------------------------------------
// Reference variants
//------------------------------------------------------------------------------------------------

// Sample channel c of source frame i; a mono frame's one sample serves both channels.
template <bool bStereo, bool b16>
static inline i32 Sample(const void* pSource, u64 i, u32 c) {
    // Interleaved stereo keeps channel c at 2i + c; mono ignores c, so both channels read the same
    // sample.
    u64 n = bStereo ? 2 * i + c : i;
    if (b16) {
        i16 s;
        // Copied byte-wise, so the source need not be 2-byte aligned.
        memcpy(&s, (const u8*)pSource + 2 * n, 2);
        return s;
    }
    return ((const i8*)pSource)[n];
}

// The contribution of source channel c at position p with volume V (u32 16.16), as it is
// added to the accumulation: low 32 bits, arithmetic shifts on 64-bit products.
template <bool bInterpolate, bool bStereo, bool b16>
static inline i32 Value(const void* pSource, u64 p, u32 c) {
    // p is 16.16 fixed point: the high bits pick the frame, and the low 16 bits are the fraction
    // between it and the next frame.
    u64 i = p >> 16;
    i32 s0 = Sample<bStereo, b16>(pSource, i, c);
    if (!bInterpolate) return s0;
    i32 s1 = Sample<bStereo, b16>(pSource, i + 1, c);
    i64 f = (i64)(p & 0xFFFF);
    // 16-bit interpolation stays in sample units: s0 = 100, s1 = 200, f = 0x8000 gives 150.
    if (b16) return s0 + (i32)(((i64)(s1 - s0) * f) >> 16);
    // 8-bit interpolation keeps 16 fraction bits: s0 = 1, s1 = 3, f = 0x8000 gives 131072, which
    // is 2 x 65536.
    return s0 * 65536 + (s1 - s0) * (i32)f;
}

template <bool bInterpolate, bool b16>
static inline u32 Scale(i32 v, u32 V) {
    if (!bInterpolate && !b16) return V * (u32)v;  // low 32 bits of V x v
    // The shifts bring every variant to the same scale: at unit volume V = 0x10000, an 8-bit 127
    // gives 127 x 65536 directly, and a 16-bit 32767 gives 32767 x 65536 >> 8; both are near 2^23,
    // the full scale that Convert clips to.
    const int nShift = (bInterpolate && !b16) ? 16 : 8;
    return (u32)(((i64)V * v) >> nShift);
}

template <bool bInterpolate, bool bStereo, bool b16>
static u64 MixReference(i32* pDest, const void* pSource, u64 qwPos, u32 nCount, u64 qwStep, u32 dwVolLeft,
                        u32 dwVolRight) {
    // Unsigned adds make the 32-bit wrap of overloaded sums defined behaviour.
    u32* pOut = (u32*)pDest;  // sums wrap at 32 bits
    for (u32 k = 0; k < nCount; k++) {
        i32 vLeft = Value<bInterpolate, bStereo, b16>(pSource, qwPos, 0);
        // A mono source feeds the same value to both sides, so only the two volumes differ.
        i32 vRight = bStereo ? Value<bInterpolate, bStereo, b16>(pSource, qwPos, 1) : vLeft;
        pOut[2 * k] += Scale<bInterpolate, b16>(vLeft, dwVolLeft);
        pOut[2 * k + 1] += Scale<bInterpolate, b16>(vRight, dwVolRight);
        qwPos += qwStep;
    }
    // The advanced position is returned so that the next call continues from it.
    return qwPos;
}

const MIX_PROC g_MixProcsReference[MIX_PROC_COUNT] = {
    MixReference<false, false, false>, MixReference<false, false, true>,
    MixReference<false, true, false>,  MixReference<false, true, true>,
    MixReference<true, false, false>,  MixReference<true, false, true>,
    MixReference<true, true, false>,   MixReference<true, true, true>,
};

MIX_PROC g_MixProcs[MIX_PROC_COUNT] = {
    MixReference<false, false, false>, MixReference<false, false, true>,
    MixReference<false, true, false>,  MixReference<false, true, true>,
    MixReference<true, false, false>,  MixReference<true, false, true>,
    MixReference<true, true, false>,   MixReference<true, true, true>,
};

u32 MixerProcIndex(u32 dwFormat, u64 qwStep) {
    // A step of 0x10000 is exactly one source frame per output frame, so no interpolation is
    // needed.
    u32 nGroup = qwStep == 0x10000 ? MIX_GROUP_DIRECT : MIX_GROUP_INTERPOLATING;
    return nGroup + (dwFormat & AUDIO_FMT_STEREO) + (dwFormat & AUDIO_FMT_16BIT);
}

//------------------------------------------------------------------------------------------------
// Initialisation
//------------------------------------------------------------------------------------------------

static bool s_bInit;

u32 MixerInit(void) {
    // Repeat calls keep the table already chosen.
    if (s_bInit) return 0;
    if (CpuFeatureInit() != 0) return 1;
    bool bSse2 = false;
    // The whole table is overwritten, so each slot switches to its SSE2 counterpart at once.
    if (CpuHasFeature(&bSse2, CPU_FEATURE_SSE2) == 0 && bSse2) memcpy(g_MixProcs, g_MixProcsSse2, sizeof(g_MixProcs));
    s_bInit = true;
    return 0;
}

void MixerLeave(void) {}

//------------------------------------------------------------------------------------------------
// Output conversions
//------------------------------------------------------------------------------------------------

static inline i32 Clamp(i32 v, i32 nLow, i32 nHigh) { return v < nLow ? nLow : (v > nHigh ? nHigh : v); }

// One output sample: 16-bit in [-32768, 32767] or 8-bit in [-128, 127], signed.
template <bool b16>
static inline void Store(u8* pOut, i32 v, bool bSigned, bool bLittle) {
    if (b16) {
        // Unsigned formats are offset by half the range: -32768 becomes 0 and 32767 becomes 65535.
        u16 w = (u16)(v + (bSigned ? 0 : 32768));
        u8 bytes[2] = {(u8)(bLittle ? w : w >> 8), (u8)(bLittle ? w >> 8 : w)};
        memcpy(pOut, bytes, 2);
    } else {
        *pOut = (u8)(v + (bSigned ? 0 : 128));
    }
}

template <bool bStereo, bool b16, bool bSigned, bool bLittle>
static void Convert(u8* pOut, const i32* pFrames, u32 nFrames) {
    const u32 nBytes = b16 ? 2 : 1;
    for (u32 k = 0; k < nFrames; k++) {
        i32 nLeft = pFrames[2 * k], nRight = pFrames[2 * k + 1];
        if (bStereo) {
            // 16-bit: clip to +-2^23 then drop 8 bits; 8-bit: drop 16 bits then clip.
            i32 a = b16 ? Clamp(nLeft, -8388608, 8388607) >> 8 : Clamp(nLeft >> 16, -128, 127);
            i32 b = b16 ? Clamp(nRight, -8388608, 8388607) >> 8 : Clamp(nRight >> 16, -128, 127);
            Store<b16>(pOut, a, bSigned, bLittle);
            Store<b16>(pOut + nBytes, b, bSigned, bLittle);
            pOut += 2 * nBytes;
        } else {
            // The two sides summed with 32-bit wrap-around, halved and scaled to 16 bits.
            i32 m = Clamp((i32)((u32)nLeft + (u32)nRight) >> 9, -32768, 32767);
            // Worked example: both sides at 2^23 sum to 2^24, and 2^24 >> 9 is 32768, which clamps
            // to 32767; 8-bit mono then drops 8 more bits.
            Store<b16>(pOut, b16 ? m : m >> 8, bSigned, bLittle);
            pOut += nBytes;
        }
    }
}

#if defined(__SSE2__)
// The device's usual format, four frames a pass: clip(X, +-2^23) >> 8 is X >> 8 saturated to
// 16 bits, which the signed pack does.
static void ConvertStereo16Sse2(u8* pOut, const i32* pFrames, u32 nFrames) {
    u32 nPasses = nFrames / 4;
    for (u32 n = 0; n < nPasses; n++) {
        __m128i a = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(pFrames + 8 * n)), 8);
        __m128i b = _mm_srai_epi32(_mm_loadu_si128((const __m128i*)(pFrames + 8 * n + 4)), 8);
        _mm_storeu_si128((__m128i*)(pOut + 16 * n), _mm_packs_epi32(a, b));
    }
    // The last 0 to 3 frames go through the scalar path, which gives the same saturated results.
    Convert<true, true, true, true>(pOut + 16 * nPasses, pFrames + 8 * nPasses, nFrames - 4 * nPasses);
}
#define CONVERT_STEREO16 ConvertStereo16Sse2
#else
#define CONVERT_STEREO16 Convert<true, true, true, true>
#endif

typedef void (*CONVERT_PROC)(u8* pOut, const i32* pFrames, u32 nFrames);

// Indexed by (not little-endian) x 8 + signed x 4 + stereo x 2 + 16-bit; 8-bit output has
// no byte order.
static const CONVERT_PROC s_ConvertProcs[16] = {
    Convert<false, false, false, true>, Convert<false, true, false, true>,
    Convert<true, false, false, true>,  Convert<true, true, false, true>,
    Convert<false, false, true, true>,  Convert<false, true, true, true>,
    Convert<true, false, true, true>,   CONVERT_STEREO16,
    Convert<false, false, false, true>, Convert<false, true, false, false>,
    Convert<true, false, false, true>,  Convert<true, true, false, false>,
    Convert<false, false, true, true>,  Convert<false, true, true, false>,
    Convert<true, false, true, true>,   Convert<true, true, true, false>,
};

void ConvertOutput(void* pDest, u32 dwFormat, const i32* pFrames, u32 nFrames) {
    // Signed stereo 16-bit little-endian gives 0 + 4 + 2 + 1 = 7, the SSE2-capable entry; the
    // big-endian half reuses the little-endian functions for 8-bit output.
    u32 nIndex = ((dwFormat & AUDIO_FMT_LITTLEENDIAN) ? 0 : 8) + ((dwFormat & AUDIO_FMT_SIGNED) ? 4 : 0) +
                 (dwFormat & AUDIO_FMT_STEREO) + (dwFormat & AUDIO_FMT_16BIT);
    s_ConvertProcs[nIndex]((u8*)pDest, pFrames, nFrames);
}
