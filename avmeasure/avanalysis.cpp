/*
 * Turns interleaved 16-bit stereo frames into an onset strength curve and levels in decibels.
 * OnsetStrength fills ONSETS once from the frames. FindHit then works only on that curve,
 * converting seconds to hop indices, while LevelDb reads the frames directly.
 */
#include "avmeasure/avanalysis.h"

#include <algorithm>
#include <cmath>

static const f64 FLOOR_ENERGY = 1e-9;  // -90 dB of full scale, per frame

void OnsetStrength(const i16* pFrames, u32 nFrames, u32 nRate, ONSETS* pOnsets) {
    pOnsets->nRate = nRate;
    pOnsets->nHop = ONSET_HOP;
    pOnsets->fStrength.clear();
    // Running sums of the squared mono samples, so that every window costs two lookups.
    std::vector<f64> Sum(nFrames + 1, 0.0);
    for (u32 i = 0; i < nFrames; i++) {
        // Left plus right over 65536 is their mean scaled to about -1..1, so full scale gives 0
        // dB.
        f64 m = ((f64)pFrames[2 * i] + pFrames[2 * i + 1]) / 65536.0;
        Sum[i + 1] = Sum[i] + m * m;
    }
    auto Db = [&](u32 nFirst) {
        f64 e = (Sum[nFirst + ONSET_WINDOW] - Sum[nFirst]) / (f64)ONSET_WINDOW;
        return 10.0 * log10(std::max(e, FLOOR_ENERGY));
    };
    // The u64 product keeps the bound from wrapping. With 4096 frames, 11k + 1024 <= 4096 holds up
    // to k = 279, giving 280 values.
    for (u32 k = 0; (u64)k * ONSET_HOP + ONSET_WINDOW <= nFrames; k++) {
        u32 t = k * ONSET_HOP;
        // Windows before the first full earlier window have nothing to compare with and stay 0.
        f64 fRise = t >= ONSET_WINDOW ? Db(t) - Db(t - ONSET_WINDOW) : 0.0;
        pOnsets->fStrength.push_back((f32)std::max(0.0, fRise));
    }
}

HIT FindHit(const ONSETS& Onsets, f64 fAt, f64 fSearch, f64 fAround) {
    HIT Hit;
    const std::vector<f32>& s = Onsets.fStrength;
    if (s.empty() || Onsets.nHop == 0) return Hit;
    f64 fPerSecond = (f64)Onsets.nRate / Onsets.nHop;
    auto Index = [&](f64 fSeconds) {
        // Rounds to the nearest hop and clamps, so a range reaching past either end of the curve
        // is cut short rather than skipped.
        f64 k = floor(fSeconds * fPerSecond + 0.5);
        return (size_t)std::clamp(k, 0.0, (f64)(s.size() - 1));
    };
    size_t nBest = s.size();
    for (size_t k = Index(fAt - fSearch); k <= Index(fAt + fSearch); k++)
        if (s[k] > 0 && (nBest == s.size() || s[k] > s[nBest])) nBest = k;
    if (nBest == s.size()) return Hit;
    Hit.bFound = true;
    Hit.fSeconds = nBest / fPerSecond;
    Hit.fStrength = s[nBest];
    // Onsets are the peaks of the curve: the largest value within 25 ms either side.
    size_t nSpan = (size_t)(0.025 * fPerSecond);
    std::vector<f32> Peaks;
    size_t nLast = Index(fAt + fAround);
    for (size_t k = Index(fAt - fAround); k <= nLast; k++) {
        if (s[k] < 1.0f) continue;
        size_t a = k > nSpan ? k - nSpan : 0, b = std::min(s.size() - 1, k + nSpan);
        bool bPeak = true;
        // On a flat top only its first value is a peak, because an equal value before k rules k
        // out.
        for (size_t j = a; j <= b && bPeak; j++) bPeak = s[j] < s[k] || (s[j] == s[k] && j >= k);
        if (bPeak) Peaks.push_back(s[k]);
    }
    if (!Peaks.empty()) {
        std::sort(Peaks.begin(), Peaks.end());
        size_t n = Peaks.size();
        Hit.fMedian = n % 2 ? Peaks[n / 2] : 0.5 * (Peaks[n / 2 - 1] + Peaks[n / 2]);
    }
    return Hit;
}

f64 LevelDb(const i16* pFrames, u32 nFirst, u32 nCount) {
    f64 fSum = 0;
    for (u32 i = nFirst; i < nFirst + nCount; i++)
        for (u32 c = 0; c < 2; c++) {
            f64 x = pFrames[2 * i + c] / 32768.0;
            fSum += x * x;
        }
    // Zero frames or an all-zero stretch give -200 instead of the log of zero.
    if (nCount == 0 || fSum <= 0) return -200.0;
    return 10.0 * log10(fSum / (2.0 * nCount));
}
