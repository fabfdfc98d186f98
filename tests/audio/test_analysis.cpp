/*
 * Tests the record FIFO, the spectrum transform and the spectrum pipeline that moves records from
 * analysis to display. The FIFO tests push and pop records and check capacity accounting,
 * wrap-around and records split at the ring's end. The Spectrum fixture starts analysis with a
 * scripted play clock and feeds frames through SpectrumAnalyse. It then drains what SpectrumFifo
 * holds and checks how SpectrumUpdate smooths g_fSpectrum and drops records whose stamp the clock
 * has passed. Reference versions of the transform and the analysis are kept here, so the library's
 * output can be compared byte for byte.
 */
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio/fifo.h"
#include "audio/analysis.h"
#include "osal/lock.h"
#include "support/hostfake.h"

namespace {

// The sample rate as SpectrumAnalyse and AudioPositionAdvance take it in these tests: 44100 × 256.
const u32 RATE44 = 44100 * 256;

//------------------------------------------------------------------------------------------------
// FIFO
//------------------------------------------------------------------------------------------------

TEST(Fifo, HoldsOneHundredRecordsOfTheSpectrumSizeAndWraps) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    u32 nLive = LiveBlocks();
    STRUC_FIFO* pFifo = nullptr;
    ASSERT_EQ(FifoCreate(&pFifo, 100, 520), 0u);
    // Each record costs its bytes plus a 4-byte length word, so 100 × (520 + 4) = 52400.
    EXPECT_EQ(pFifo->dwCapacity, 52400u);
    EXPECT_STREQ(MemBlockName(pFifo), "STRUC_FIFO");

    std::vector<u8> record(520);
    // Record n holds bytes n × 7 + k (mod 256), so a record out of place fails the memcmp. The
    // lambda refills one shared buffer, so each returned pointer is valid only until the next
    // call.
    auto Make = [&](u32 n) {
        for (u32 k = 0; k < 520; k++) record[k] = (u8)(n * 7 + k);
        return record.data();
    };
    for (u32 n = 0; n < 100; n++) ASSERT_EQ(FifoPush(pFifo, Make(n), 520), 0u) << n;
    // The 101st push fails because the ring is exactly full.
    EXPECT_EQ(FifoPush(pFifo, Make(100), 520), 1u);
    EXPECT_EQ(pFifo->dwUsed, 52400u);

    // Pop one, push one, many times over: the ring wraps and order and bytes hold.
    for (u32 n = 0; n < 350; n++) {
        void* pData = nullptr;
        u32 nLength = 0;
        ASSERT_EQ(FifoPop(&pData, &nLength, pFifo), 0u);
        ASSERT_EQ(nLength, 520u);
        ASSERT_EQ(memcmp(pData, Make(n), 520), 0) << n;
        ASSERT_EQ(FifoPush(pFifo, Make(n + 100), 520), 0u);
        // Each pop frees exactly one record's space and the push refills it, so one more push must
        // fail.
        ASSERT_EQ(FifoPush(pFifo, Make(0), 520), 1u);
    }
    // After 350 rounds, records 350 to 449 remain. These 100 pops empty the ring, and null
    // out-pointers are accepted.
    for (u32 n = 350; n < 450; n++) ASSERT_EQ(FifoPop(nullptr, nullptr, pFifo), 0u);
    EXPECT_EQ(FifoPeek(nullptr, nullptr, pFifo), 1u);
    EXPECT_EQ(FifoPop(nullptr, nullptr, pFifo), 1u);
    FifoFree(pFifo);
    // FifoFree must return every block FifoCreate took, bringing the live count back to where it
    // started.
    EXPECT_EQ(LiveBlocks(), nLive);
}

// Records of mixed sizes: the length word or the bytes may be split by the end of the
// ring; a peek still sees each record whole.
TEST(Fifo, RecordsSplitByTheEndOfTheRingPeekWhole) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    STRUC_FIFO* pFifo = nullptr;
    // 3 × (10 + 4) = 42 bytes, small enough that wrap-around happens within a few rounds.
    ASSERT_EQ(FifoCreate(&pFifo, 3, 10), 0u);  // 42 bytes
    std::mt19937 rng(11);
    std::vector<std::vector<u8>> queue;
    u32 nNext = 0;
    for (int nRound = 0; nRound < 500; nRound++) {
        // Lengths run from 0 to 14, covering empty records and records larger than the nominal
        // size of 10.
        std::vector<u8> rec(rng() % 15);
        for (u8& b : rec) b = (u8)nNext++;
        // Predicts the push result from the free space, counting the 4-byte length word.
        bool bFits = pFifo->dwCapacity - pFifo->dwUsed >= rec.size() + 4;
        ASSERT_EQ(FifoPush(pFifo, rec.data(), (u32)rec.size()), bFits ? 0u : 1u);
        if (bFits) queue.push_back(rec);
        // Pops about half the time, and always after a failed push, so the ring keeps cycling
        // rather than staying full.
        if (!queue.empty() && (rng() % 2 || !bFits)) {
            void* pData;
            u32 nLength;
            ASSERT_EQ(FifoPeek(&pData, &nLength, pFifo), 0u);
            ASSERT_EQ(nLength, queue.front().size());
            ASSERT_EQ(std::vector<u8>((u8*)pData, (u8*)pData + nLength), queue.front()) << nRound;
            ASSERT_EQ(FifoPop(nullptr, &nLength, pFifo), 0u);
            queue.erase(queue.begin());
        }
    }
    FifoFree(pFifo);
}

TEST(Fifo, CreateFailsCleanly) {
    HostGuard guard;
    STRUC_FIFO* pFifo = nullptr;
    SweepAllocationFailures([&] { return FifoCreate(&pFifo, 100, 520); }, [&] { FifoFree(pFifo); });
    // 0x10000 × (0x10000 + 4) bytes is beyond 4 GiB. A failed create must leave the out pointer
    // unchanged, which this sentinel address detects.
    STRUC_FIFO* pUntouched = (STRUC_FIFO*)&guard;
    EXPECT_EQ(FifoCreate(&pUntouched, 0x10000, 0x10000), 1u);  // beyond 4 GiB
    EXPECT_EQ(pUntouched, (STRUC_FIFO*)&guard);
}

//------------------------------------------------------------------------------------------------
// Transform and analysis
//------------------------------------------------------------------------------------------------

// Against a direct DFT (exponent +2 pi i jk / n) on random full-scale inputs, for several
// sizes and strides; entries of the other interleaved channel are not touched.
TEST(SpectrumTransform, AgreesWithADirectTransform) {
    std::mt19937 rng(12);
    for (u32 n : {1u, 2u, 8u, 64u}) {
        for (u32 nStride : {1u, 2u}) {
            for (int nTrial = 0; nTrial < 20; nTrial++) {
                std::vector<i32> in(n * nStride);
                // Values are 24-bit and full scale, in [-2^23, 2^23).
                for (i32& x : in) x = (i32)(rng() % (1u << 24)) - (1 << 23);
                // The 99 fill shows any write to the other interleaved channel.
                std::vector<f32> re(n * nStride, 99.0f), im(n * nStride, 99.0f);
                ASSERT_EQ(SpectrumFft(re.data(), im.data(), in.data(), n, nStride), 0u);
                for (u32 k = 0; k < n; k++) {
                    std::complex<double> sum = 0;
                    for (u32 i = 0; i < n; i++)
                        sum += std::polar(in[i * nStride] / 16777216.0, 2 * M_PI * (double)i * k / n);
                    ASSERT_NEAR(re[k * nStride], sum.real(), 1e-5) << "n " << n << " bin " << k;
                    ASSERT_NEAR(im[k * nStride], sum.imag(), 1e-5) << "n " << n << " bin " << k;
                    if (nStride == 2) {
                        ASSERT_EQ(re[k * 2 + 1], 99.0f);
                    }
                }
            }
        }
    }
}

// A scripted clock: the played position, advanced by nPlayedStep at every reading.
struct ScriptedPlay {
    static inline u64 qwPlayed;
    static inline u64 qwStep;
    static inline u32 nReads;
    // Each reading reports qwPlayed and then advances it by qwStep, so repeated readings within
    // one SpectrumUpdate see later positions. nReads counts the readings.
    static u32 Clock(AUDIO_POSITION* pPlayed, AUDIO_POSITION* pWritten) {
        EXPECT_EQ(pWritten, nullptr);
        nReads++;
        pPlayed->qwFrames = qwPlayed;
        qwPlayed += qwStep;
        return 0;
    }
    static void Set(u64 qwAt, u64 qwAdvance = 0) {
        qwPlayed = qwAt;
        qwStep = qwAdvance;
        nReads = 0;
    }
};

class Spectrum : public ::testing::Test {
  protected:
    HostGuard guard;
    void SetUp() override {
        ASSERT_EQ(MemInit(), 0u);
        ScriptedPlay::Set(0);
        ASSERT_EQ(SpectrumStart(ScriptedPlay::Clock), 0u);
    }
    void TearDown() override {
        SpectrumStop();
        SpectrumUpdate();  // nothing running: all zero again
    }
    // Drains the FIFO into a vector, leaving it empty for the next step.
    static std::vector<SPECTRUM_FRAME> Records() {
        std::vector<SPECTRUM_FRAME> records;
        void* pData;
        u32 nLength;
        while (FifoPop(&pData, &nLength, SpectrumFifo()) == 0) {
            EXPECT_EQ(nLength, sizeof(SPECTRUM_FRAME));
            records.emplace_back();
            memcpy(&records.back(), pData, sizeof(SPECTRUM_FRAME));
        }
        return records;
    }
    // Pushes a record whose 128 magnitudes are all fMagnitude.
    static void Push(u64 qwStamp, f32 fMagnitude) {
        SPECTRUM_FRAME record;
        record.qwStamp = qwStamp;
        for (f32& f : record.fMagnitude) f = fMagnitude;
        ASSERT_EQ(FifoPush(SpectrumFifo(), &record, sizeof(record)), 0u);
    }
};

TEST_F(Spectrum, ConstantAndSilentInputs) {
    std::vector<i32> frames(2 * 1024);
    // 2^22 is 0.25 of full scale once scaled by 1/2^24.
    for (u32 k = 0; k < 1024; k++) frames[2 * k] = 1 << 22;  // DC on the left, silence on the right
    // 1024 frames are 64 groups of 16, exactly one block, so exactly one record.
    SpectrumAnalyse(frames.data(), 1024, RATE44);
    std::vector<SPECTRUM_FRAME> records = Records();
    ASSERT_EQ(records.size(), 1u);
    // 64 x 0.25 x 10
    EXPECT_NEAR(records[0].fMagnitude[0], 160.0f, 1e-4);
    // Even indices hold the left channel's bins and odd indices the right's.
    for (u32 k = 1; k < 64; k++) EXPECT_NEAR(records[0].fMagnitude[2 * k], 0.0f, 1e-3) << k;
    for (u32 k = 0; k < 64; k++) EXPECT_EQ(records[0].fMagnitude[2 * k + 1], 0.0f) << k;
}

// Blocks span the chunks they arrive in; the first record is stamped 0, each later one with
// the position reached just before the last frame of the block before it.
TEST_F(Spectrum, RecordsAreStampedAcrossChunkBoundaries) {
    std::mt19937 rng(13);
    std::vector<i32> frames(2 * 5000);
    for (i32& x : frames) x = (i32)(rng() % (1u << 24)) - (1 << 23);
    u32 nDone = 0;
    // The chunks sum to 5000 frames, which is four blocks of 1024 with 904 frames left over.
    for (u32 nChunk : {700u, 1u, 1023u, 2000u, 1276u}) {
        SpectrumAnalyse(frames.data() + 2 * nDone, nChunk, RATE44);
        nDone += nChunk;
    }
    std::vector<SPECTRUM_FRAME> chunked = Records();
    ASSERT_EQ(chunked.size(), 4u);
    // Record 2's stamp, 1023 × 256, is the position after the first 1023 frames; the frame that
    // completed block 1 is not yet counted.
    const u64 stamps[] = {0, 1023 * 256, 2047 * 256, 3071 * 256};
    for (u32 n = 0; n < 4; n++) EXPECT_EQ(chunked[n].qwStamp, stamps[n]) << n;

    SpectrumStop();
    ASSERT_EQ(SpectrumStart(ScriptedPlay::Clock), 0u);
    // Restarting resets the analysis state, so a single call over all 5000 frames must give the
    // same records as the chunked calls.
    SpectrumAnalyse(frames.data(), 5000, RATE44);
    std::vector<SPECTRUM_FRAME> whole = Records();
    ASSERT_EQ(whole.size(), 4u);
    for (u32 n = 0; n < 4; n++) EXPECT_EQ(memcmp(&whole[n], &chunked[n], sizeof(SPECTRUM_FRAME)), 0) << n;

    // A full FIFO drops new records.
    for (u32 n = 0; n < 120; n++) SpectrumAnalyse(frames.data(), 1024, RATE44);
    // Only 100 records fit; the rest of the 120 are dropped.
    EXPECT_EQ(Records().size(), 100u);
}

struct SmoothCase {
    f32 fFrom, fTo, fExpected;
};

TEST_F(Spectrum, UpdateRisesSlowlyAndFallsSlower) {
    // A rise moves 0.3 of the gap minus 2, and a fall moves 0.1 of the gap minus 2. A step that
    // would come out negative leaves the value unchanged: 0.3 × 6 − 2 and 0.1 × 20 − 2 both give
    // no change.
    const SmoothCase cases[] = {
        {0, 100, 28},      // 0.3 x 100 - 2
        {100, 0, 92},      // 100 - (0.1 x 100 - 2)
        {28, 100, 47.6f},  // 28 + 0.3 x 72 - 2
        {0, 6, 0},         // small gaps stay
        {20, 0, 20},
        {50, 50, 50},
    };
    for (const SmoothCase& c : cases) {
        for (f32& f : g_fSpectrum) f = c.fFrom;
        Push(1000, c.fTo);
        SpectrumUpdate();
        for (u32 i = 0; i < 64; i++) ASSERT_FLOAT_EQ(g_fSpectrum[i], c.fExpected) << c.fFrom << " -> " << c.fTo;
        // Only the first 64 entries are smoothed.
        for (u32 i = 64; i < 128; i++) ASSERT_EQ(g_fSpectrum[i], c.fFrom);
        // The record stays until the played position passes its stamp.
        ASSERT_EQ(Records().size(), 1u);
    }
}

struct DropCase {
    const char* pszName;
    u64 qwPlayed, qwAdvance;  // the clock at the first reading, and its advance per reading
    f32 fUsed;                // the magnitude of the record used (0: none left)
    u32 nLeft;                // records still stored
};

TEST_F(Spectrum, UpdateDropsTheRecordsAlreadyHeard) {
    // Records are stamped 100 to 400 with magnitudes 100 to 400. In the fourth case the readings
    // 150, 250, 350 and 450 drop all four records in turn, so nothing is used.
    const DropCase cases[] = {
        {"nothing heard yet", 0, 0, 100, 4},
        {"an equal stamp is used", 200, 0, 200, 3},
        {"between stamps", 250, 0, 300, 2},
        {"the clock is read again after each drop", 150, 100, 0, 0},
        {"everything heard", 5000, 0, 0, 0},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Empties the FIFO of records left by the previous case.
        Records();
        for (u32 n = 1; n <= 4; n++) Push(100 * n, 100.0f * n);
        memset(g_fSpectrum, 0, sizeof(g_fSpectrum));
        ScriptedPlay::Set(c.qwPlayed, c.qwAdvance);
        SpectrumUpdate();
        // The display starts at zero, so a used record gives 0.3 × magnitude − 2.
        f32 fExpected = c.fUsed == 0 ? 0 : (f32)(0.3 * c.fUsed - 2);
        EXPECT_FLOAT_EQ(g_fSpectrum[5], fExpected);
        EXPECT_EQ(Records().size(), c.nLeft);
    }
}

TEST(SpectrumIdle, WithoutAnalysisTheSpectrumIsZero) {
    // No SpectrumStart has been called, so an update zeroes everything and an analysis call with
    // null frames returns 0.
    for (f32& f : g_fSpectrum) f = 3;
    EXPECT_EQ(SpectrumUpdate(), 0u);
    for (f32 f : g_fSpectrum) ASSERT_EQ(f, 0.0f);
    EXPECT_EQ(SpectrumAnalyse(nullptr, 0, RATE44), 0u);
}

// The audio thread analyses while the main thread updates the display.
TEST(SpectrumThreads, AnalysisRacesWithUpdates) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    // Static storage lets lambdas without captures reach these values.
    static std::atomic<u64> qwHeard;
    qwHeard = 0;
    ASSERT_EQ(SpectrumStart([](AUDIO_POSITION* pPlayed, AUDIO_POSITION*) -> u32 {
                  pPlayed->qwFrames = qwHeard;
                  return 0;
              }),
              0u);
    static std::atomic<bool> bDone;
    bDone = false;
    ASSERT_FALSE(OsalThreadCreate(
        [](void*) {
            std::vector<i32> frames(2 * 4096, 1 << 20);
            for (int n = 0; n < 200; n++) {
                SpectrumAnalyse(frames.data(), 4096, RATE44);
                // The heard position trails the analysis, so records stay queued while updates
                // race with pushes.
                qwHeard = (u64)n * 4096 * 256;
            }
            bDone = true;
        },
        0, nullptr));
    while (!bDone) SpectrumUpdate();
    SpectrumUpdate();
    SpectrumStop();
}

//------------------------------------------------------------------------------------------------
// Against the straightforward code the faster one replaced: every f32 must stay the same
//------------------------------------------------------------------------------------------------

// The transform as first written: the recurrence's starting values from sin and cos at every
// stage, the recurrence run again for every block.
void ReferenceFft(f32* pRe, f32* pIm, const i32* pIn, u32 nPoints, u32 nStride) {
    const double PI = 3.14159265358979323846;
    if (nPoints == 0) return;
    u32 nBits = 0;
    while ((nPoints - 1) >> nBits) nBits++;
    for (u32 i = 0; i < nPoints; i++) {
        u32 j = 0;
        // With 3 bits, i = 1 (001) goes to j = 4 (100).
        for (u32 b = 0; b < nBits; b++) j |= ((i >> b) & 1) << (nBits - 1 - b);
        pRe[j * nStride] = (f32)pIn[i * nStride] * (1.0f / 16777216.0f);
        pIm[j * nStride] = 0;
    }
    for (u32 m = 2; m <= nPoints; m <<= 1) {
        u32 h = m / 2;
        double fDelta = 2.0 * PI / m;
        double sm2 = sin(-2 * fDelta), sm1 = sin(-fDelta), cm2 = cos(-2 * fDelta), cm1 = cos(-fDelta);
        double w = 2 * cm1;
        for (u32 s = 0; s < nPoints; s += m) {
            double ar2 = cm2, ar1 = cm1, ai2 = sm2, ai1 = sm1;
            for (u32 j = s; j < s + h; j++) {
                double ar0 = w * ar1 - ar2;
                ar2 = ar1;
                ar1 = ar0;
                double ai0 = w * ai1 - ai2;
                ai2 = ai1;
                ai1 = ai0;
                u32 a = j * nStride, b = (j + h) * nStride;
                double tr = ar0 * pRe[b] - ai0 * pIm[b];
                double ti = ar0 * pIm[b] + ai0 * pRe[b];
                // Slot b is written before slot a because both results need the old pRe[a] and
                // pIm[a].
                pRe[b] = (f32)(pRe[a] - tr);
                pIm[b] = (f32)(pIm[a] - ti);
                pRe[a] = (f32)(pRe[a] + tr);
                pIm[a] = (f32)(pIm[a] + ti);
            }
        }
    }
}

// The analysis as first written, frame by frame, collecting its records instead of pushing
// them.
struct ReferenceAnalysis {
    // analysis counts the frames consumed so far; stamp is the position when the previous block
    // completed, which is what each stored record carries.
    AUDIO_POSITION analysis{}, stamp{};
    i32 nSumLeft = 0, nSumRight = 0;
    u8 nGroupFrames = 0;
    i32 block[64][2] = {};
    u32 nBlockFill = 0;
    f32 re[128] = {}, im[128] = {};
    std::vector<SPECTRUM_FRAME> records;

    void Store() {
        ReferenceFft(re, im, &block[0][0], 64, 2);
        ReferenceFft(re + 1, im + 1, &block[0][1], 64, 2);
        SPECTRUM_FRAME record;
        // The weight grows by 0.4 per interleaved index, so left bin k is weighted 10 + 0.8k.
        f32 fWeight = 10.0f;
        for (u32 i = 0; i < 128; i++) {
            record.fMagnitude[i] = sqrtf(re[i] * re[i] + im[i] * im[i]) * fWeight;
            fWeight += 0.4f;
        }
        record.qwStamp = stamp.qwFrames;
        records.push_back(record);
    }
    void Analyse(const i32* pFrames, u32 nFrames, u32 dwRate) {
        u32 nUncounted = nFrames;
        for (u32 j = 0; j < nFrames; j++) {
            // Summing in u32 lets the totals wrap without signed overflow.
            nSumLeft = (i32)((u32)nSumLeft + (u32)pFrames[2 * j]);
            nSumRight = (i32)((u32)nSumRight + (u32)pFrames[2 * j + 1]);
            if (++nGroupFrames == 16) {
                // The arithmetic shift divides the sum of 16 by 16, rounding toward minus
                // infinity.
                block[nBlockFill][0] = nSumLeft >> 4;
                block[nBlockFill][1] = nSumRight >> 4;
                nBlockFill++;
                nSumLeft = nSumRight = 0;
                nGroupFrames = 0;
            }
            if (nBlockFill == 64) {
                // nFromHere includes frame j. For a first call of 1024 frames, j = 1023 gives
                // nFromHere = 1, so the position advances by 1023.
                u32 nFromHere = nFrames - j;
                AudioPositionAdvance(&analysis, nUncounted - nFromHere, dwRate);
                nUncounted = nFromHere;
                nBlockFill = 0;
                Store();
                // Set after Store, so each record carries the previous block's stamp.
                stamp = analysis;
            }
        }
        // Frames after the last completed block are counted at the end of the call.
        AudioPositionAdvance(&analysis, nUncounted, dwRate);
    }
};

// Sample patterns: random over the whole i32 range (the sums wrap), random 24-bit audio,
// silence, both full-scale constants, alternating extremes, one impulse every 37 samples.
std::vector<i32> Pattern(u32 nPattern, size_t n, u32 nSeed) {
    std::mt19937 rng(nSeed);
    std::vector<i32> v(n);
    for (size_t i = 0; i < n; i++) {
        switch (nPattern) {
            case 0: v[i] = (i32)rng(); break;
            case 1: v[i] = (i32)(rng() % (1u << 24)) - (1 << 23); break;
            case 2: v[i] = 0; break;
            case 3: v[i] = INT32_MAX; break;
            case 4: v[i] = INT32_MIN; break;
            case 5: v[i] = i % 2 ? INT32_MIN : INT32_MAX; break;
            default: v[i] = i % 37 == 0 ? (1 << 23) - 1 : 0; break;
        }
    }
    return v;
}
const u32 PATTERNS = 7;

TEST(SpectrumTransform, BitIdenticalToTheStraightforwardTransform) {
    for (u32 n : {1u, 2u, 4u, 8u, 64u, 1024u}) {
        for (u32 nStride : {1u, 2u, 3u}) {
            for (u32 nPattern = 0; nPattern < PATTERNS; nPattern++) {
                std::vector<i32> in = Pattern(nPattern, (size_t)n * nStride, n + nStride);
                // Entries between the strided ones must stay untouched too.
                std::vector<f32> re(n * nStride, 99.0f), im(n * nStride, -7.0f), reRef = re, imRef = im;
                ASSERT_EQ(SpectrumFft(re.data(), im.data(), in.data(), n, nStride), 0u);
                ReferenceFft(reRef.data(), imRef.data(), in.data(), n, nStride);
                ASSERT_EQ(memcmp(re.data(), reRef.data(), re.size() * sizeof(f32)), 0)
                    << "n " << n << " stride " << nStride << " pattern " << nPattern;
                ASSERT_EQ(memcmp(im.data(), imRef.data(), im.size() * sizeof(f32)), 0)
                    << "n " << n << " stride " << nStride << " pattern " << nPattern;
            }
        }
    }
}

// Each pattern arrives in chunks of awkward sizes (inside a group of 16, across groups and
// blocks, several blocks at once) at two rates; records, stamps included, match byte for byte.
TEST_F(Spectrum, AnalysisBitIdenticalToTheStraightforwardAnalysis) {
    // The chunks total 10720 frames, enough for 10 whole blocks, which is what ASSERT_GE expects.
    const u32 chunks[] = {1, 15, 16, 17, 1000, 1023, 1024, 1025, 4096, 3, 2500};
    for (u32 dwRate : {RATE44, 48000u * 256 + 77}) {
        for (u32 nPattern = 0; nPattern < PATTERNS; nPattern++) {
            // Restarts so that each pattern begins with empty analysis state and a fresh FIFO,
            // like the new reference.
            SpectrumStop();
            ASSERT_EQ(SpectrumStart(ScriptedPlay::Clock), 0u);
            ReferenceAnalysis reference;
            std::vector<SPECTRUM_FRAME> records;
            u32 nSeed = 100 + nPattern;
            for (u32 nChunk : chunks) {
                std::vector<i32> frames = Pattern(nPattern, 2 * (size_t)nChunk, nSeed++);
                ASSERT_EQ(SpectrumAnalyse(frames.data(), nChunk, dwRate), 0u);
                reference.Analyse(frames.data(), nChunk, dwRate);
                for (const SPECTRUM_FRAME& r : Records()) records.push_back(r);
            }
            ASSERT_EQ(records.size(), reference.records.size());
            ASSERT_GE(records.size(), 10u);
            for (size_t n = 0; n < records.size(); n++)
                ASSERT_EQ(memcmp(&records[n], &reference.records[n], sizeof(SPECTRUM_FRAME)), 0)
                    << "rate " << dwRate << " pattern " << nPattern << " record " << n;
        }
    }
}

}  // namespace
