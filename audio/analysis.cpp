#include "audio/analysis.h"

#include <cmath>
#include <cstring>

#include "osal/lock.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

f32 g_fSpectrum[128];

static_assert(sizeof(SPECTRUM_FRAME) == 520, "a record is a stamp and 128 magnitudes");

static const u32 SPECTRUM_POINTS = 64;  // decimated frames per transform
static const u32 SPECTRUM_DECIMATION = 16;
static const double PI = 3.14159265358979323846;

static OsalLock* s_pLock;     // the analysis lock, guarding s_pFifo's contents
static STRUC_FIFO* s_pFifo;
static AudioClockProc s_pfnClock;

// Audio thread state.
static AUDIO_POSITION s_AnalysisPosition;  // frames analysed so far
static AUDIO_POSITION s_StampPosition;     // the stamp of the next record
static i32 s_nSumLeft, s_nSumRight;        // sums of the frames of the current group of 16
static u8 s_nGroupFrames;
static i32 s_Block[SPECTRUM_POINTS][2];    // decimated frames (left, right)
static u32 s_nBlockFill;
static f32 s_fRe[2 * SPECTRUM_POINTS], s_fIm[2 * SPECTRUM_POINTS];
static SPECTRUM_FRAME s_Record;

//------------------------------------------------------------------------------------------------
// Start and stop
//------------------------------------------------------------------------------------------------

u32 SpectrumStart(AudioClockProc pfnClock) {
    if (s_pLock) return 0;
    OsalLockInit();
    s_pLock = OsalLockCreate();
    if (!s_pLock) return 1;
    if (FifoCreate(&s_pFifo, SPECTRUM_FIFO_RECORDS, sizeof(SPECTRUM_FRAME)) != 0) {
        OsalLockDestroy(s_pLock);
        s_pLock = nullptr;
        return 1;
    }
    s_pfnClock = pfnClock;
    AudioPositionReset(&s_AnalysisPosition);
    AudioPositionReset(&s_StampPosition);
    s_nSumLeft = s_nSumRight = 0;
    s_nGroupFrames = 0;
    s_nBlockFill = 0;
    return 0;
}

void SpectrumStop(void) {
    FifoFree(s_pFifo);
    s_pFifo = nullptr;
    OsalLockDestroy(s_pLock);
    s_pLock = nullptr;
    s_pfnClock = nullptr;
}

STRUC_FIFO* SpectrumFifo(void) { return s_pFifo; }

//------------------------------------------------------------------------------------------------
// Analysis (audio thread)
//------------------------------------------------------------------------------------------------

// Starting values of the twiddle recurrence for blocks of m = 2^k points (k = 1 .. 31): the
// sines and cosines of -2 delta and -delta, delta = 2 pi / m. Worked out once, at the first
// transform, with the same double-precision expressions the recurrence always started from.
struct FFT_STAGE {
    double sm2, sm1, cm2, cm1;
};
struct FFT_STAGES {
    FFT_STAGE stage[32];
};

static FFT_STAGES MakeFftStages(void) {
    FFT_STAGES stages{};
    for (u32 k = 1; k < 32; k++) {
        u32 m = 1u << k;
        double fDelta = 2.0 * PI / m;
        stages.stage[k] = {sin(-2 * fDelta), sin(-fDelta), cos(-2 * fDelta), cos(-fDelta)};
    }
    return stages;
}

static const FFT_STAGE* FftStages(void) {
    static const FFT_STAGES s_Stages = MakeFftStages();  // thread-safe first-use initialisation
    return s_Stages.stage;
}

u32 SpectrumFft(f32* pRe, f32* pIm, const i32* pIn, u32 nPoints, u32 nStride) {
    if (nPoints == 0) return 0;
    u32 nBits = 0;
    while ((nPoints - 1) >> nBits) nBits++;
    // Bit-reversed order; full scale (+-2^23 accumulation) becomes +-0.5. j counts i in
    // reversed bit order: adding one from the top bit down.
    for (u32 i = 0, j = 0; i < nPoints; i++) {
        pRe[j * nStride] = (f32)pIn[i * nStride] * (1.0f / 16777216.0f);
        pIm[j * nStride] = 0;
        u32 nBit = nPoints >> 1;
        while (j & nBit) {
            j ^= nBit;
            nBit >>= 1;
        }
        j |= nBit;
    }
    // Butterflies with the twiddles e^(2 pi i k / m) (the sign changes no magnitude), from the
    // recurrence w(k) = 2 cos(delta) w(k - 1) - w(k - 2) started two steps before k = 0.
    // Every block of a stage runs the same recurrence, so it runs once per stage and each
    // twiddle serves the butterflies at its offset in all blocks; the butterflies of a stage
    // touch disjoint pairs, so their order changes no result.
    const FFT_STAGE* pStages = FftStages();
    for (u32 nStage = 1; nStage < 32 && (1u << nStage) <= nPoints; nStage++) {
        u32 m = 1u << nStage, h = m / 2;
        const FFT_STAGE& st = pStages[nStage];
        double w = 2 * st.cm1;
        double ar2 = st.cm2, ar1 = st.cm1, ai2 = st.sm2, ai1 = st.sm1;
        for (u32 k = 0; k < h; k++) {
            double ar0 = w * ar1 - ar2;
            ar2 = ar1;
            ar1 = ar0;
            double ai0 = w * ai1 - ai2;
            ai2 = ai1;
            ai1 = ai0;
            for (u32 s = 0; s < nPoints; s += m) {
                u32 a = (s + k) * nStride, b = (s + k + h) * nStride;
                double fReA = pRe[a], fImA = pIm[a], fReB = pRe[b], fImB = pIm[b];
                double tr = ar0 * fReB - ai0 * fImB;
                double ti = ar0 * fImB + ai0 * fReB;
                pRe[b] = (f32)(fReA - tr);
                pIm[b] = (f32)(fImA - ti);
                pRe[a] = (f32)(fReA + tr);
                pIm[a] = (f32)(fImA + ti);
            }
        }
    }
    return 0;
}

// Bin weights: higher bins are weighted up, 10.0 for [0], then 0.4 more for each entry (a
// running f32 sum).
struct SPECTRUM_WEIGHTS {
    f32 fWeight[2 * SPECTRUM_POINTS];
};
static constexpr SPECTRUM_WEIGHTS MakeWeights(void) {
    SPECTRUM_WEIGHTS weights{};
    f32 fWeight = 10.0f;
    for (u32 i = 0; i < 2 * SPECTRUM_POINTS; i++) {
        weights.fWeight[i] = fWeight;
        fWeight += 0.4f;
    }
    return weights;
}
static constexpr SPECTRUM_WEIGHTS s_Weights = MakeWeights();

// Transforms the decimated block and stores the record under the analysis lock.
static void StoreSpectrum(void) {
    SpectrumFft(s_fRe, s_fIm, &s_Block[0][0], SPECTRUM_POINTS, 2);
    SpectrumFft(s_fRe + 1, s_fIm + 1, &s_Block[0][1], SPECTRUM_POINTS, 2);
#if defined(__SSE2__)
    // Four bins at a time; the packed square root rounds as sqrtf does.
    for (u32 i = 0; i < 2 * SPECTRUM_POINTS; i += 4) {
        __m128 re = _mm_loadu_ps(s_fRe + i), im = _mm_loadu_ps(s_fIm + i);
        __m128 power = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
        _mm_storeu_ps(s_Record.fMagnitude + i, _mm_mul_ps(_mm_sqrt_ps(power), _mm_loadu_ps(s_Weights.fWeight + i)));
    }
#else
    for (u32 i = 0; i < 2 * SPECTRUM_POINTS; i++)
        s_Record.fMagnitude[i] = sqrtf(s_fRe[i] * s_fRe[i] + s_fIm[i] * s_fIm[i]) * s_Weights.fWeight[i];
#endif
    s_Record.qwStamp = s_StampPosition.qwFrames;
    if (s_pFifo) {
        OsalLockEnter(s_pLock);
        FifoPush(s_pFifo, &s_Record, sizeof(s_Record));  // a full FIFO drops it
        OsalLockLeave(s_pLock);
    }
}

// Adds nFrames stereo frames to the wrapping sums.
static inline void SumFrames(u32* pSumLeft, u32* pSumRight, const i32* pFrames, u32 nFrames) {
    u32 nLeft = *pSumLeft, nRight = *pSumRight;
    for (u32 k = 0; k < nFrames; k++) {
        nLeft += (u32)pFrames[2 * k];
        nRight += (u32)pFrames[2 * k + 1];
    }
    *pSumLeft = nLeft;
    *pSumRight = nRight;
}

u32 SpectrumAnalyse(const i32* pFrames, u32 nFrames, u32 dwRate) {
    // The averaging state in locals (u32: the sums wrap), so that the stores of the sums do
    // not make every frame read again.
    u32 nSumLeft = (u32)s_nSumLeft, nSumRight = (u32)s_nSumRight;
    u32 nGroupFrames = s_nGroupFrames, nBlockFill = s_nBlockFill;
    u32 nUncounted = nFrames;  // frames of this call not yet in the analysis position
    for (u32 j = 0; j < nFrames;) {
        u32 nTake = SPECTRUM_DECIMATION - nGroupFrames;
        if (nTake == SPECTRUM_DECIMATION && nFrames - j >= SPECTRUM_DECIMATION) {
            // A whole group: with a fixed count the sums unroll.
            SumFrames(&nSumLeft, &nSumRight, pFrames + 2 * (size_t)j, SPECTRUM_DECIMATION);
        } else {
            if (nTake > nFrames - j) nTake = nFrames - j;
            SumFrames(&nSumLeft, &nSumRight, pFrames + 2 * (size_t)j, nTake);
        }
        j += nTake;
        nGroupFrames += nTake;
        if (nGroupFrames < SPECTRUM_DECIMATION) break;  // the call ends inside a group
        s_Block[nBlockFill][0] = (i32)nSumLeft >> 4;
        s_Block[nBlockFill][1] = (i32)nSumRight >> 4;
        nSumLeft = nSumRight = 0;
        nGroupFrames = 0;
        if (++nBlockFill == SPECTRUM_POINTS) {
            // The analysis position counts every frame before the last of the block; the
            // record gets the stamp of the block before.
            u32 nFromHere = nFrames - (j - 1);
            AudioPositionAdvance(&s_AnalysisPosition, nUncounted - nFromHere, dwRate);
            nUncounted = nFromHere;
            nBlockFill = 0;
            StoreSpectrum();
            s_StampPosition = s_AnalysisPosition;
        }
    }
    s_nSumLeft = (i32)nSumLeft;
    s_nSumRight = (i32)nSumRight;
    s_nGroupFrames = (u8)nGroupFrames;
    s_nBlockFill = nBlockFill;
    AudioPositionAdvance(&s_AnalysisPosition, nUncounted, dwRate);
    return 0;
}

//------------------------------------------------------------------------------------------------
// Display (main thread)
//------------------------------------------------------------------------------------------------

static u64 PlayedFrames(void) {
    AUDIO_POSITION played;
    AudioPositionReset(&played);
    if (s_pfnClock) s_pfnClock(&played, nullptr);
    return played.qwFrames;
}

static u64 RecordStamp(const void* pRecord) {
    u64 qwStamp;
    memcpy(&qwStamp, (const u8*)pRecord + offsetof(SPECTRUM_FRAME, qwStamp), sizeof(qwStamp));
    return qwStamp;
}

// Moves c toward t: rising by 0.3 of the gap less 2, falling by 0.1 of the gap less 2, and
// not at all for gaps up to 20/3 (rising) or 20 (falling).
static f32 Smooth(f32 c, f32 t) {
    if (t < c) {
        double fStep = 0.1 * ((double)c - t);
        return fStep > 2.0 ? (f32)(c - (fStep - 2.0)) : c;
    }
    double fStep = 0.3 * ((double)t - c);
    return fStep > 2.0 ? (f32)(c + (fStep - 2.0)) : c;
}

u32 SpectrumUpdate(void) {
    if (!s_pFifo) {
        memset(g_fSpectrum, 0, sizeof(g_fSpectrum));
        return 0;
    }
    OsalLockEnter(s_pLock);
    void* pRecord;
    bool bHave = FifoPeek(&pRecord, nullptr, s_pFifo) == 0;
    // Records stamped before the position heard now are past.
    while (bHave && PlayedFrames() > RecordStamp(pRecord)) {
        FifoPop(nullptr, nullptr, s_pFifo);
        bHave = FifoPeek(&pRecord, nullptr, s_pFifo) == 0;
    }
    if (bHave) {
        const u8* pMagnitudes = (const u8*)pRecord + offsetof(SPECTRUM_FRAME, fMagnitude);
        for (u32 i = 0; i < 64; i++) {
            f32 t;
            memcpy(&t, pMagnitudes + 4 * i, 4);
            g_fSpectrum[i] = Smooth(g_fSpectrum[i], t);
        }
    }
    OsalLockLeave(s_pLock);
    return 0;
}
