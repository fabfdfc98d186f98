#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <semaphore>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/stream.h"
#include "audio/strout.h"
#include "osal/lock.h"
#include "support/hostfake.h"

namespace {

const AUDIO_FORMAT OUT44 = {44100, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO | AUDIO_FMT_SIGNED | AUDIO_FMT_LITTLEENDIAN};

// A source playing samples from memory. Reads are short when nMaxRead is set (random sizes
// from 1 to nMaxRead when pRandom is set too); the source ends after its last frame unless
// it loops.
struct TestSource {
    std::vector<u8> data;
    u32 nRateHz = 44100;
    u32 dwFormat = AUDIO_FMT_16BIT | AUDIO_FMT_STEREO;
    size_t nPos = 0;  // bytes
    u32 nMaxRead = 0;
    std::mt19937* pRandom = nullptr;
    bool bLoops = false;
    bool bStarving = false;  // delivers nothing, without ending
    u32 nCloses = 0;

    TestSource(const std::vector<i32>& samples, u32 nRate, u32 dwFmt) : nRateHz(nRate), dwFormat(dwFmt) {
        for (i32 s : samples) {
            if (dwFormat & AUDIO_FMT_16BIT) {
                i16 w = (i16)s;
                data.insert(data.end(), (u8*)&w, (u8*)&w + 2);
            } else {
                data.push_back((u8)(i8)s);
            }
        }
    }
    u32 FrameBytes() const { return 1u << AudioFrameShift(dwFormat); }

    static bool Format(STREAM_FORMAT* pFormat, void* pContext) {
        TestSource* s = (TestSource*)pContext;
        pFormat->dwRate = s->nRateHz * 256;
        pFormat->dwFormat = s->dwFormat;
        return !s->bLoops && !s->bStarving && s->nPos >= s->data.size();
    }
    static u32 Read(void* pDest, void* pContext, u32 nFrames) {
        TestSource* s = (TestSource*)pContext;
        if (s->bStarving) return 0;
        u32 n = nFrames;
        if (s->nMaxRead) {
            u32 nLimit = s->pRandom ? 1 + (u32)((*s->pRandom)() % s->nMaxRead) : s->nMaxRead;
            if (n > nLimit) n = nLimit;
        }
        u8* p = (u8*)pDest;
        for (u32 k = 0; k < n; k++) {
            if (s->nPos >= s->data.size()) {
                if (!s->bLoops) return k;
                s->nPos = 0;
            }
            memcpy(p, &s->data[s->nPos], s->FrameBytes());
            p += s->FrameBytes();
            s->nPos += s->FrameBytes();
        }
        return n;
    }
    static void Close(void* pContext) { ((TestSource*)pContext)->nCloses++; }
};

std::vector<i32> RandomSamples(size_t n, bool b16, u32 nSeed) {
    std::mt19937 rng(nSeed);
    std::vector<i32> samples(n);
    for (i32& s : samples) s = b16 ? (i32)(i16)rng() : (i32)(i8)rng();
    return samples;
}

class Stream : public ::testing::Test {
  protected:
    HostGuard guard;
    u32 nLiveBefore = 0;
    void SetUp() override {
        ASSERT_EQ(MemInit(), 0u);
        nLiveBefore = LiveBlocks();
    }
    void TearDown() override {
        StreamShutdown();
        EXPECT_EQ(LiveBlocks(), nLiveBefore);
    }
    void Attach(u32 nIndex, TestSource* s, bool bClose = true) {
        ASSERT_EQ(StreamChannelAttach(nIndex, TestSource::Format, TestSource::Read, bClose ? TestSource::Close : nullptr, s),
                  0u);
    }
    // nFrames output frames at 44100 Hz, mixed in one call into a fresh buffer.
    static std::vector<i32> Mix(u32 nFrames) {
        std::vector<i32> acc(2 * (size_t)nFrames, 0x5A5A5A5A);
        bool bCleared = false;
        EXPECT_EQ(StreamMixAll(&bCleared, acc.data(), nFrames, OUT44), 0u);
        if (!bCleared) acc.assign(acc.size(), 0);
        return acc;
    }
};

TEST_F(Stream, SameRateReproducesTheSamplesThenClosesAndFallsSilent) {
    ASSERT_EQ(StreamInit(2), 0u);
    const u32 N = 5000;  // more than one staging buffer
    TestSource s(RandomSamples(2 * N, true, 1), 44100, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO);
    Attach(0, &s);
    std::vector<i32> out = Mix(N + 100);
    // Each output frame is its source frame at unity (x256); the last frame waits for a
    // successor that never comes.
    for (u32 k = 0; k + 1 < N; k++) {
        ASSERT_EQ(out[2 * k], (i32)(i16)(s.data[4 * k] | s.data[4 * k + 1] << 8) * 256) << k;
        ASSERT_EQ(out[2 * k + 1], (i32)(i16)(s.data[4 * k + 2] | s.data[4 * k + 3] << 8) * 256) << k;
    }
    for (u32 k = N - 1; k < N + 100; k++) ASSERT_EQ(out[2 * k], 0) << k;
    EXPECT_FALSE(g_pStreamChannel[0].dwFlags & STREAM_CHANNEL_IN_USE);
    EXPECT_EQ(s.nCloses, 1u);
    // No channel in use: the accumulation is left alone and the flag stays clear.
    i32 acc[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    bool bCleared = false;
    StreamMixAll(&bCleared, acc, 4, OUT44);
    EXPECT_FALSE(bCleared);
    EXPECT_EQ(acc[5], 7);
}

TEST_F(Stream, HalfRateGivesTwoInterpolatedFramesPerSourceFrame) {
    ASSERT_EQ(StreamInit(1), 0u);
    TestSource s({0, 1000, -1000, 3000, 3001, 3001}, 22050, AUDIO_FMT_16BIT);
    Attach(0, &s);
    std::vector<i32> out = Mix(12);
    const i32 expected[] = {0, 500, 1000, 0, -1000, 1000, 3000, 3000, 3001, 3001, 0, 0};
    for (u32 k = 0; k < 12; k++) {
        EXPECT_EQ(out[2 * k], expected[k] * 256) << k;
        EXPECT_EQ(out[2 * k + 1], expected[k] * 256) << k;
    }
}

struct ChunkCase {
    const char* pszName;
    u32 nRateHz;
    u32 dwFormat;
};

// Mixing in chunks of random sizes, with or without short reads, gives the output of one
// call: the history frames carry the resampler across calls.
TEST_F(Stream, ChunksAndShortReadsGiveTheOutputOfOneCall) {
    const ChunkCase cases[] = {
        {"44100 16-bit stereo", 44100, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO},
        {"22050 16-bit mono", 22050, AUDIO_FMT_16BIT},
        {"32000 8-bit stereo", 32000, AUDIO_FMT_STEREO},
        {"48000 16-bit stereo", 48000, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO},
        {"11025 8-bit mono", 11025, 0},
        {"200000 16-bit mono", 200000, AUDIO_FMT_16BIT},  // more than a staging buffer per chunk
    };
    const u32 TOTAL = 12000;
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ASSERT_EQ(StreamInit(1), 0u);
        bool bStereo = c.dwFormat & AUDIO_FMT_STEREO;
        size_t nSourceFrames = (size_t)TOTAL * c.nRateHz / 44100 + 50;
        std::vector<i32> samples = RandomSamples(nSourceFrames * (bStereo ? 2 : 1), c.dwFormat & AUDIO_FMT_16BIT, 2);

        TestSource whole(samples, c.nRateHz, c.dwFormat);
        Attach(0, &whole);
        std::vector<i32> reference = Mix(TOTAL);
        StreamShutdown();

        for (u32 nMaxRead : {0u, 37u}) {
            ASSERT_EQ(StreamInit(1), 0u);
            std::mt19937 rng(3 + nMaxRead);
            TestSource chunked(samples, c.nRateHz, c.dwFormat);
            chunked.nMaxRead = nMaxRead;
            chunked.pRandom = &rng;
            Attach(0, &chunked);
            std::vector<i32> out;
            while (out.size() < reference.size()) {
                u32 nChunk = 1 + (u32)(rng() % 700);
                nChunk = std::min<u32>(nChunk, (u32)(reference.size() - out.size()) / 2);
                std::vector<i32> part = Mix(nChunk);
                out.insert(out.end(), part.begin(), part.end());
            }
            StreamShutdown();
            ASSERT_EQ(out, reference) << "short reads " << nMaxRead;
        }
    }
}

TEST_F(Stream, AllocationTakesAFreeChannelElseTheOneThatMixedLeast) {
    ASSERT_EQ(StreamInit(3), 0u);
    std::vector<TestSource> sources(4, TestSource(RandomSamples(64, true, 4), 44100, AUDIO_FMT_16BIT));
    for (TestSource& s : sources) s.bLoops = true;
    u32 nIndex = 99;
    ASSERT_EQ(StreamChannelAlloc(&nIndex), 0u);
    EXPECT_EQ(nIndex, 0u);

    // Channel 2 mixes 70 frames, channel 0 40, channel 1 30.
    Attach(2, &sources[2]);
    Mix(30);
    Attach(0, &sources[0]);
    Mix(10);
    Attach(1, &sources[1]);
    Mix(30);
    EXPECT_EQ(g_pStreamChannel[1].dwMixed, 30u);
    ASSERT_EQ(StreamChannelAlloc(&nIndex), 0u);
    EXPECT_EQ(nIndex, 1u);
    EXPECT_EQ(sources[1].nCloses, 1u);
    EXPECT_FALSE(g_pStreamChannel[1].dwFlags & STREAM_CHANNEL_IN_USE);
    EXPECT_EQ(sources[0].nCloses + sources[2].nCloses, 0u);

    // Equals: the first. A new attach on a busy index closes its source first.
    Attach(1, &sources[3]);
    Attach(0, &sources[0]);
    Attach(2, &sources[2]);
    EXPECT_EQ(sources[0].nCloses, 1u);
    ASSERT_EQ(StreamChannelAlloc(&nIndex), 0u);
    EXPECT_EQ(nIndex, 0u);

    EXPECT_EQ(StreamChannelAttach(3, TestSource::Format, TestSource::Read, nullptr, nullptr), 1u);
    EXPECT_EQ(StreamChannelSetVolume(3, 0, 0), 1u);
    StreamShutdown();  // while the sources live
}

// Volumes scale each side, also when a source sets them while it is being mixed.
TEST_F(Stream, VolumesScale) {
    ASSERT_EQ(StreamInit(1), 0u);
    TestSource s({1000, -1000, 1000, -1000, 1000, -1000, 1000, -1000}, 44100, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO);
    Attach(0, &s);
    ASSERT_EQ(StreamChannelSetVolume(0, 0x8000, 0x20000), 0u);
    std::vector<i32> out = Mix(1);
    EXPECT_EQ(out[0], 128000);
    EXPECT_EQ(out[1], -512000);

    struct VolumeSource : TestSource {
        using TestSource::TestSource;
        static bool Format(STREAM_FORMAT* pFormat, void* pContext) {
            StreamChannelSetVolume(0, 0, 0x10000);  // the channel lock is recursive
            return TestSource::Format(pFormat, pContext);
        }
    };
    VolumeSource v({1000, 2000, 1000, 2000}, 44100, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO);
    ASSERT_EQ(StreamChannelAttach(0, VolumeSource::Format, TestSource::Read, nullptr, &v), 0u);
    out = Mix(1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 512000);
    StreamShutdown();
}

// Without the cleared flag, every channel in use still adds into the same accumulation.
TEST_F(Stream, MixingWithoutAFlagSumsEveryChannel) {
    ASSERT_EQ(StreamInit(2), 0u);
    TestSource a({100, 100, 100}, 44100, AUDIO_FMT_16BIT), b({20, 20, 20}, 44100, AUDIO_FMT_16BIT);
    Attach(0, &a);
    Attach(1, &b);
    std::vector<i32> acc(4, -1);
    StreamMixAll(nullptr, acc.data(), 2, OUT44);
    EXPECT_EQ(acc, (std::vector<i32>{120 * 256, 120 * 256, 120 * 256, 120 * 256}));
    StreamShutdown();
}

// A source that has nothing now gives silence for the rest of the call and plays on when
// it has frames again; a finished source without a close procedure frees its channel too.
TEST_F(Stream, StarvingAndFinishedSources) {
    ASSERT_EQ(StreamInit(1), 0u);
    TestSource s({10, 20, 30, 40}, 44100, AUDIO_FMT_16BIT);
    s.bStarving = true;
    Attach(0, &s, false);
    std::vector<i32> out = Mix(3);
    EXPECT_EQ(out, std::vector<i32>(6, 0));
    EXPECT_TRUE(g_pStreamChannel[0].dwFlags & STREAM_CHANNEL_IN_USE);
    s.bStarving = false;
    out = Mix(5);
    EXPECT_EQ(out, (std::vector<i32>{2560, 2560, 5120, 5120, 7680, 7680, 0, 0, 0, 0}));
    EXPECT_FALSE(g_pStreamChannel[0].dwFlags & STREAM_CHANNEL_IN_USE);
}

TEST_F(Stream, InitReleasesEverythingWhenAnAllocationFails) {
    SweepAllocationFailures([] { return StreamInit(4); }, [] { StreamShutdown(); });
    g_HostRuntime.pfnAlloc = [](size_t) -> void* { return nullptr; };  // no lock
    EXPECT_EQ(StreamInit(4), 1u);
    EXPECT_EQ(g_pInBuffer, nullptr);
}

//------------------------------------------------------------------------------------------------
// Stream output
//------------------------------------------------------------------------------------------------

// A scripted sound device: starting fills one buffer at once, as the real device does.
struct ScriptedDevice {
    static inline u32 nStartResult;
    static inline u32 nStops;
    static inline std::vector<u8> firstFill;
    static u32 Start(AudioFillProc pfnFill, bool) {
        firstFill.assign(64, 0xEE);
        if (nStartResult == 0) pfnFill(firstFill.data(), 64, OUT44);
        return nStartResult;
    }
    static u32 Stop() {
        nStops++;
        return 0;
    }
    // Makes this the stream output's device, whose start returns nResult.
    static void Install(u32 nResult) {
        static const AUDIO_STREAM_DEVICE device = {Start, Stop};
        AudioStrOutSetDevice(&device);
        nStartResult = nResult;
        nStops = 0;
    }
};

struct AnalysisLog {
    static inline std::vector<u32> chunks;
    static inline std::vector<u32> rates;
    static inline bool bNonZero;
    static u32 Analyse(const i32* pFrames, u32 nFrames, u32 dwRate) {
        chunks.push_back(nFrames);
        rates.push_back(dwRate);
        for (u32 k = 0; k < 2 * nFrames; k++) bNonZero |= pFrames[k] != 0;
        return 0;
    }
    static void Reset() {
        chunks.clear();
        rates.clear();
        bNonZero = false;
    }
};

TEST_F(Stream, OutputMixesAnalysesAndConvertsInChunks) {
    ASSERT_EQ(StreamInit(1), 0u);
    ScriptedDevice::Install(0);
    AnalysisLog::Reset();
    ASSERT_EQ(AudioStrOutStart(true, AnalysisLog::Analyse), 0u);
    ASSERT_NE(g_pBuffer, nullptr);

    // No channel: silence to the device and a zeroed chunk to the analysis, whatever the
    // buffer held before.
    EXPECT_EQ(ScriptedDevice::firstFill, std::vector<u8>(64, 0));
    memset(g_pBuffer, 0x77, 4096 * 8);
    std::vector<u8> out(40, 0xEE);
    AudioStrOutFill(out.data(), 40, OUT44);
    EXPECT_EQ(out, std::vector<u8>(40, 0));
    EXPECT_FALSE(AnalysisLog::bNonZero);

    // A 44100 Hz 16-bit stereo source comes out byte for byte, in chunks of 4096 frames.
    const u32 N = 10001;
    TestSource s(RandomSamples(2 * N, true, 5), 44100, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO);
    Attach(0, &s);
    AnalysisLog::Reset();
    out.assign(4 * (N - 1), 0xEE);
    AudioStrOutFill(out.data(), (u32)out.size(), OUT44);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), s.data.begin()));
    EXPECT_EQ(AnalysisLog::chunks, (std::vector<u32>{4096, 4096, 1808}));
    EXPECT_EQ(AnalysisLog::rates, (std::vector<u32>{44100 * 256, 44100 * 256, 44100 * 256}));
    StreamShutdown();

    EXPECT_EQ(AudioStrOutStop(), 0u);
    EXPECT_EQ(ScriptedDevice::nStops, 1u);
    EXPECT_EQ(g_pBuffer, nullptr);
    AudioStrOutSetDevice(nullptr);
}

TEST_F(Stream, OutputStartFailuresReleaseTheBuffer) {
    ASSERT_EQ(StreamInit(1), 0u);
    ScriptedDevice::Install(1);
    EXPECT_EQ(AudioStrOutStart(true, nullptr), 1u);
    EXPECT_EQ(g_pBuffer, nullptr);
    EXPECT_EQ(ScriptedDevice::nStops, 1u);

    ScriptedDevice::nStartResult = 0;
    SweepAllocationFailures([] { return AudioStrOutStart(true, nullptr); }, [] { AudioStrOutStop(); });

    // No device: a required start fails, an optional one runs silently.
    AudioStrOutSetDevice(nullptr);
    EXPECT_EQ(AudioStrOutStart(true, nullptr), 1u);
    EXPECT_EQ(g_pBuffer, nullptr);
    EXPECT_EQ(AudioStrOutStart(false, nullptr), 0u);
    EXPECT_EQ(AudioStrOutStop(), 0u);
}

//------------------------------------------------------------------------------------------------
// Threads
//------------------------------------------------------------------------------------------------

// The audio thread mixes while the main thread allocates, attaches and changes volumes.
// The mixing thread and the main thread meet only through the channel lock: the progress
// count is relaxed, so that it orders nothing and a missing lock still shows as a race. The
// mixing thread pauses between mixes and the main thread waits for a mix every few changes,
// so that both take turns at the lock and the test has a bounded cost.
TEST(StreamThreads, MixingRacesWithChannelChanges) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    ASSERT_EQ(StreamInit(4), 0u);
    static std::vector<TestSource> sources(8, TestSource(RandomSamples(512, true, 6), 44100, AUDIO_FMT_16BIT));
    for (TestSource& s : sources) s.bLoops = true;
    static std::atomic<bool> bStop;
    static std::atomic<u32> nMixes;
    static std::binary_semaphore done(0);
    bStop = false;
    nMixes = 0;
    ASSERT_FALSE(OsalThreadCreate(
        [](void*) {
            std::vector<i32> acc(2 * 256);
            while (!bStop.load(std::memory_order_relaxed)) {
                bool bCleared = false;
                StreamMixAll(&bCleared, acc.data(), 256, OUT44);
                nMixes.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            done.release();
        },
        0, nullptr));
    const u32 CHANGES = 600, CHANGES_PER_MIX = 4;
    for (u32 n = 0; n < CHANGES; n++) {
        u32 nIndex;
        ASSERT_EQ(StreamChannelAlloc(&nIndex), 0u);
        ASSERT_EQ(StreamChannelAttach(nIndex, TestSource::Format, TestSource::Read, nullptr, &sources[n % 8]), 0u);
        StreamChannelSetVolume((n * 7) % 4, n, n);
        if (n % CHANGES_PER_MIX == 0) {
            u32 nSeen = nMixes.load(std::memory_order_relaxed);
            while (nMixes.load(std::memory_order_relaxed) == nSeen)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    bStop = true;
    done.acquire();
    StreamShutdown();
}

}  // namespace
