// SSE2 mixing variants, bit-identical to the reference variants of mixer.cpp. Each does four
// output frames per pass and hands the last 0 to 3 frames to its reference variant.
//
// Lanes: a 16-bit vector holds the left and right values of four frames (L0 R0 L1 R1 ...); a
// 32-bit vector holds two frames' accumulation (L0 R0 L1 R1). SSE2 multiplies only 16 x 16
// bits (or unsigned 32 x 32 into 64), so the 64-bit products of the reference are rebuilt
// from 16-bit pieces. For 16-bit samples the volumes choose how: whole volumes below 2^15 x
// unity need one signed multiply-add, volumes below 2^14 x unity two, and any other volume
// unsigned products of the samples offset by 32768.
#include "audio/mixer.h"

#include <cstring>

#if defined(__SSE2__)

#include <emmintrin.h>

namespace {

// The volumes of one call, spread over the lanes of a frame pair (L R L R ...).
struct VOLUMES {
    __m128i high16;    // V >> 16 per 16-bit lane
    __m128i low16;     // V & 0xFFFF per 16-bit lane
    __m128i offset32;  // V x 128 per 32-bit lane: the offset that samples + 32768 bring in
    __m128i full32;    // V per 32-bit lane
    __m128i whole32;   // V >> 16 in the low 16 bits of each 32-bit lane
    __m128i odd32;     // 2 (V >> 16) + 1 in the low 16 bits of each 32-bit lane
    __m128i fine32;    // (V & 0xFFFF) - 32768 in the low 16 bits of each 32-bit lane
};

inline VOLUMES MakeVolumes(u32 dwLeft, u32 dwRight) {
    VOLUMES v;
    v.high16 = _mm_setr_epi16((i16)(dwLeft >> 16), (i16)(dwRight >> 16), (i16)(dwLeft >> 16), (i16)(dwRight >> 16),
                              (i16)(dwLeft >> 16), (i16)(dwRight >> 16), (i16)(dwLeft >> 16), (i16)(dwRight >> 16));
    v.low16 = _mm_setr_epi16((i16)dwLeft, (i16)dwRight, (i16)dwLeft, (i16)dwRight, (i16)dwLeft, (i16)dwRight,
                             (i16)dwLeft, (i16)dwRight);
    v.offset32 = _mm_setr_epi32((i32)(dwLeft * 128), (i32)(dwRight * 128), (i32)(dwLeft * 128), (i32)(dwRight * 128));
    v.full32 = _mm_setr_epi32((i32)dwLeft, (i32)dwRight, (i32)dwLeft, (i32)dwRight);
    v.whole32 = _mm_setr_epi32((i32)(dwLeft >> 16), (i32)(dwRight >> 16), (i32)(dwLeft >> 16), (i32)(dwRight >> 16));
    u32 nOddLeft = ((dwLeft >> 15) | 1) & 0xFFFF, nOddRight = ((dwRight >> 15) | 1) & 0xFFFF;
    v.odd32 = _mm_setr_epi32((i32)nOddLeft, (i32)nOddRight, (i32)nOddLeft, (i32)nOddRight);
    u32 nFineLeft = (dwLeft ^ 0x8000) & 0xFFFF, nFineRight = (dwRight ^ 0x8000) & 0xFFFF;
    v.fine32 = _mm_setr_epi32((i32)nFineLeft, (i32)nFineRight, (i32)nFineLeft, (i32)nFineRight);
    return v;
}

inline void Accumulate(i32* pDest, __m128i a) {
    __m128i d = _mm_loadu_si128((const __m128i*)pDest);
    _mm_storeu_si128((__m128i*)pDest, _mm_add_epi32(d, a));
}

// 16-bit contributions: (V x v) >> 8 of the 64-bit product, low 32 bits, for the eight
// values vu = v + 32768 (unsigned). With V = Vh x 2^16 + Vl:
// (V x vu) >> 8 = ((Vh x vu) << 8) + ((Vl x vu) >> 8), and V x 32768 >> 8 = V x 128 is taken off.
inline void AddContributions16(i32* pDest, __m128i vu, const VOLUMES& vol) {
    __m128i aLow = _mm_mullo_epi16(vu, vol.high16), aHigh = _mm_mulhi_epu16(vu, vol.high16);
    __m128i bLow = _mm_mullo_epi16(vu, vol.low16), bHigh = _mm_mulhi_epu16(vu, vol.low16);
    __m128i c0 = _mm_add_epi32(_mm_slli_epi32(_mm_unpacklo_epi16(aLow, aHigh), 8),
                               _mm_srli_epi32(_mm_unpacklo_epi16(bLow, bHigh), 8));
    __m128i c1 = _mm_add_epi32(_mm_slli_epi32(_mm_unpackhi_epi16(aLow, aHigh), 8),
                               _mm_srli_epi32(_mm_unpackhi_epi16(bLow, bHigh), 8));
    Accumulate(pDest, _mm_sub_epi32(c0, vol.offset32));
    Accumulate(pDest + 4, _mm_sub_epi32(c1, vol.offset32));
}

// Per 32-bit lane: bits nShift .. nShift + 31 of the 64-bit product of u32 V and i32 v.
// The unsigned product of a negative v is V x 2^32 too large, which the high half loses.
template <int nShift>
inline __m128i MulShift(__m128i v, __m128i V) {
    __m128i even = _mm_mul_epu32(v, V);                                          // lanes 0, 2
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), _mm_srli_epi64(V, 32));  // lanes 1, 3
    if (nShift > 0) {
        __m128i excess = _mm_and_si128(_mm_srai_epi32(v, 31), V);
        even = _mm_srli_epi64(_mm_sub_epi64(even, _mm_slli_epi64(excess, 32)), nShift);
        odd = _mm_srli_epi64(_mm_sub_epi64(odd, _mm_and_si128(excess, _mm_setr_epi32(0, -1, 0, -1))), nShift);
    }
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0)));
}

// 8-bit contributions for two frames (four 32-bit values v).
template <bool bInterpolate>
inline void AddContributions8(i32* pDest, __m128i v, const VOLUMES& vol) {
    Accumulate(pDest, MulShift<bInterpolate ? 16 : 0>(v, vol.full32));
}

inline u32 Load16(const u8* p) {
    u16 w;
    memcpy(&w, p, 2);
    return w;
}

inline u32 Load32(const u8* p) {
    u32 d;
    memcpy(&d, p, 4);
    return d;
}

inline __m128i Load64(const u8* p) {
    u64 q;
    memcpy(&q, p, 8);
    return _mm_cvtsi64_si128((long long)q);
}

// Four frames' source items of nBytes (2 or 4) each, from byte offsets o[0..3], packed in
// order from the low end of one vector.
template <u32 nBytes>
inline __m128i Gather(const u8* pSource, const u64 o[4]) {
    if (nBytes == 4) {
        __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128((i32)Load32(pSource + o[0])),
                                       _mm_cvtsi32_si128((i32)Load32(pSource + o[1])));
        __m128i b = _mm_unpacklo_epi32(_mm_cvtsi32_si128((i32)Load32(pSource + o[2])),
                                       _mm_cvtsi32_si128((i32)Load32(pSource + o[3])));
        return _mm_unpacklo_epi64(a, b);
    }
    u64 q = (u64)Load16(pSource + o[0]) | ((u64)Load16(pSource + o[1]) << 16) | ((u64)Load16(pSource + o[2]) << 32) |
            ((u64)Load16(pSource + o[3]) << 48);
    return _mm_cvtsi64_si128((long long)q);
}

// The i8 values in the low 8 bytes of x, sign-extended to eight i16 lanes.
inline __m128i Widen8(__m128i x) { return _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8); }

// Source values of four frames as eight i16 lanes (L0 R0 L1 R1 ...): s(i) in *pS0 and, for
// interpolation, s(i + 1) in *pS1. Mono values are doubled into both lanes of their frame.
template <bool bInterpolate, bool bStereo, bool b16>
inline void LoadFrames(const u8* pSource, const u64 i[4], __m128i* pS0, __m128i* pS1) {
    const u64 nFrameBytes = (bStereo ? 2 : 1) * (b16 ? 2 : 1);
    u64 o[4] = {i[0] * nFrameBytes, i[1] * nFrameBytes, i[2] * nFrameBytes, i[3] * nFrameBytes};
    if (!bInterpolate) {
        __m128i x;
        if (bStereo && b16) {
            x = Gather<4>(pSource, o);
        } else if (b16 || bStereo) {
            x = Gather<2>(pSource, o);  // mono 16-bit or stereo 8-bit: two bytes a frame
            if (!b16) x = Widen8(x);
            else x = _mm_unpacklo_epi16(x, x);
        } else {
            u32 d = (u32)pSource[o[0]] | ((u32)pSource[o[1]] << 8) | ((u32)pSource[o[2]] << 16) |
                    ((u32)pSource[o[3]] << 24);
            x = _mm_cvtsi32_si128((i32)d);
            x = Widen8(_mm_unpacklo_epi8(x, x));
        }
        *pS0 = x;
        return;
    }
    if (bStereo && b16) {
        // Frames i and i + 1 are 8 bytes: L(i) R(i) L(i+1) R(i+1).
        __m128i p01 = _mm_unpacklo_epi32(Load64(pSource + o[0]), Load64(pSource + o[1]));
        __m128i p23 = _mm_unpacklo_epi32(Load64(pSource + o[2]), Load64(pSource + o[3]));
        *pS0 = _mm_unpacklo_epi64(p01, p23);
        *pS1 = _mm_unpackhi_epi64(p01, p23);
        return;
    }
    if (bStereo) {
        // 8-bit stereo: 4 bytes L(i) R(i) L(i+1) R(i+1) a frame.
        __m128i x = Gather<4>(pSource, o);
        __m128i lo = _mm_shuffle_epi32(Widen8(x), _MM_SHUFFLE(3, 1, 2, 0));
        __m128i hi = _mm_shuffle_epi32(Widen8(_mm_srli_si128(x, 8)), _MM_SHUFFLE(3, 1, 2, 0));
        *pS0 = _mm_unpacklo_epi64(lo, hi);
        *pS1 = _mm_unpackhi_epi64(lo, hi);
        return;
    }
    // Mono: pairs s(i) s(i+1) of four frames, eight i16 lanes, then each doubled.
    __m128i y = b16 ? Gather<4>(pSource, o) : Widen8(Gather<2>(pSource, o));
    __m128i s0 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(y, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    __m128i s1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(y, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
    *pS0 = s0;
    *pS1 = s1;
}

// 16-bit contributions when both volumes are whole numbers below 2^15 (unity among them):
// (V x v) >> 8 = (V >> 16) x v x 2^8, one signed multiply-add per lane.
inline void AddContributions16Whole(i32* pDest, __m128i v, const VOLUMES& vol) {
    __m128i c0 = _mm_madd_epi16(_mm_unpacklo_epi16(v, _mm_setzero_si128()), vol.whole32);
    __m128i c1 = _mm_madd_epi16(_mm_unpackhi_epi16(v, _mm_setzero_si128()), vol.whole32);
    Accumulate(pDest, _mm_slli_epi32(c0, 8));
    Accumulate(pDest + 4, _mm_slli_epi32(c1, 8));
}

// 16-bit contributions when both volumes are below 2^30 (16384 x unity). With Vl - 32768 as
// a signed 16-bit factor: (V x v) >> 8 = ((2 Vh + 1) x v x 2^7) + (((Vl - 32768) x v) >> 8).
inline void AddContributions16Moderate(i32* pDest, __m128i v, const VOLUMES& vol) {
    __m128i lo = _mm_unpacklo_epi16(v, _mm_setzero_si128()), hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
    __m128i c0 = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(lo, vol.odd32), 7),
                               _mm_srai_epi32(_mm_madd_epi16(lo, vol.fine32), 8));
    __m128i c1 = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(hi, vol.odd32), 7),
                               _mm_srai_epi32(_mm_madd_epi16(hi, vol.fine32), 8));
    Accumulate(pDest, c0);
    Accumulate(pDest + 4, c1);
}

// How the 16-bit contributions are formed, by the range of the two volumes.
enum VOLUME_PATH { VOLUME_WHOLE, VOLUME_MODERATE, VOLUME_ANY };

// Four frames a pass; 16-bit contributions by the volume path.
// The positions stay scalar: four 64-bit adds and shifts beat the vectorizer's version,
// which moves every position out of a vector register again.
template <bool bInterpolate, bool bStereo, bool b16, VOLUME_PATH ePath>
__attribute__((optimize("no-tree-vectorize"))) u64 MixPasses(i32* pDest, const u8* pSource, u64 qwPos, u32 nPasses,
                                                              u64 qwStep, const VOLUMES& vol) {
    const __m128i sign16 = _mm_set1_epi16((i16)0x8000);
    // Fractions f of four frames, each in its left and right lane; they advance by 4 x step
    // (mod 2^16) a pass, as the positions do.
    u16 f[4];
    for (u32 k = 0; k < 4; k++) f[k] = (u16)(qwPos + k * qwStep);
    __m128i fraction = _mm_setr_epi16((i16)f[0], (i16)f[0], (i16)f[1], (i16)f[1], (i16)f[2], (i16)f[2], (i16)f[3],
                                      (i16)f[3]);
    const __m128i fractionStep = _mm_set1_epi16((i16)(u16)(4 * qwStep));

    for (u32 n = 0; n < nPasses; n++) {
        u64 i[4];
#pragma GCC unroll 4
        for (u32 k = 0; k < 4; k++) {
            i[k] = qwPos >> 16;
            qwPos += qwStep;
        }
        __m128i s0, s1;
        LoadFrames<bInterpolate, bStereo, b16>(pSource, i, &s0, &s1);
        if (b16) {
            // v, or vu = v + 32768 for the unsigned products of the general volumes.
            __m128i v = ePath != VOLUME_ANY ? s0 : _mm_xor_si128(s0, sign16);
            if (bInterpolate) {
                // v = s0 + floor((s1 - s0) x f / 2^16) on unsigned u = s + 32768:
                // (u1 - u0) x f = (h1 - h0) x 2^16 + (l1 - l0), a borrow when l1 < l0.
                __m128i u0 = _mm_xor_si128(s0, sign16), u1 = _mm_xor_si128(s1, sign16);
                __m128i h0 = _mm_mulhi_epu16(u0, fraction), h1 = _mm_mulhi_epu16(u1, fraction);
                __m128i l0 = _mm_mullo_epi16(u0, fraction), l1 = _mm_mullo_epi16(u1, fraction);
                __m128i borrow = _mm_cmplt_epi16(_mm_xor_si128(l1, sign16), _mm_xor_si128(l0, sign16));
                v = _mm_add_epi16(_mm_add_epi16(v, borrow), _mm_sub_epi16(h1, h0));
            }
            if (ePath == VOLUME_WHOLE) AddContributions16Whole(pDest, v, vol);
            else if (ePath == VOLUME_MODERATE) AddContributions16Moderate(pDest, v, vol);
            else AddContributions16(pDest, v, vol);
        } else {
            __m128i v0, v1;  // 32-bit values of frames 0-1 and 2-3
            if (bInterpolate) {
                // v = s0 x 2^16 + (s1 - s0) x f = (s1 - s0) x (f - 32768) + 2 (s0 + s1) x 16384.
                __m128i d = _mm_sub_epi16(s1, s0);
                __m128i a = _mm_slli_epi16(_mm_add_epi16(s0, s1), 1);
                __m128i g = _mm_xor_si128(fraction, sign16);
                __m128i half = _mm_set1_epi16(16384);
                v0 = _mm_madd_epi16(_mm_unpacklo_epi16(d, a), _mm_unpacklo_epi16(g, half));
                v1 = _mm_madd_epi16(_mm_unpackhi_epi16(d, a), _mm_unpackhi_epi16(g, half));
            } else {
                v0 = _mm_srai_epi32(_mm_unpacklo_epi16(s0, s0), 16);
                v1 = _mm_srai_epi32(_mm_unpackhi_epi16(s0, s0), 16);
            }
            AddContributions8<bInterpolate>(pDest, v0, vol);
            AddContributions8<bInterpolate>(pDest + 4, v1, vol);
        }
        fraction = _mm_add_epi16(fraction, fractionStep);
        pDest += 8;
    }
    return qwPos;
}

template <bool bInterpolate, bool bStereo, bool b16>
u64 MixSse2(i32* pDest, const void* pSource, u64 qwPos, u32 nCount, u64 qwStep, u32 dwVolLeft, u32 dwVolRight) {
    const VOLUMES vol = MakeVolumes(dwVolLeft, dwVolRight);
    u32 nPasses = nCount / 4;
    const u8* pBytes = (const u8*)pSource;
    if (b16 && ((dwVolLeft | dwVolRight) & 0x8000FFFF) == 0)
        qwPos = MixPasses<bInterpolate, bStereo, b16, VOLUME_WHOLE>(pDest, pBytes, qwPos, nPasses, qwStep, vol);
    else if (b16 && (dwVolLeft | dwVolRight) < 0x40000000)
        qwPos = MixPasses<bInterpolate, bStereo, b16, VOLUME_MODERATE>(pDest, pBytes, qwPos, nPasses, qwStep, vol);
    else
        qwPos = MixPasses<bInterpolate, bStereo, b16, VOLUME_ANY>(pDest, pBytes, qwPos, nPasses, qwStep, vol);
    u32 nLeft = nCount - 4 * nPasses;
    if (nLeft == 0) return qwPos;
    const u32 nIndex = (bInterpolate ? MIX_GROUP_INTERPOLATING : MIX_GROUP_DIRECT) + (bStereo ? 2 : 0) + (b16 ? 1 : 0);
    return g_MixProcsReference[nIndex](pDest + 8 * nPasses, pSource, qwPos, nLeft, qwStep, dwVolLeft, dwVolRight);
}

}  // namespace

const MIX_PROC g_MixProcsSse2[MIX_PROC_COUNT] = {
    MixSse2<false, false, false>, MixSse2<false, false, true>, MixSse2<false, true, false>,
    MixSse2<false, true, true>,   MixSse2<true, false, false>, MixSse2<true, false, true>,
    MixSse2<true, true, false>,   MixSse2<true, true, true>,
};

#else

// Without SSE2 the reference variants stand in.
const MIX_PROC g_MixProcsSse2[MIX_PROC_COUNT] = {
    g_MixProcsReference[0], g_MixProcsReference[1], g_MixProcsReference[2], g_MixProcsReference[3],
    g_MixProcsReference[4], g_MixProcsReference[5], g_MixProcsReference[6], g_MixProcsReference[7],
};

#endif
