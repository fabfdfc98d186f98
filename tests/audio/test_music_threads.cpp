// MusicStart and MusicStop with the audio thread running: the soundtrack played through the
// channels, the mixer, the analysis and the conversion into the virtual sound buffer, whose
// play cursor the tests move; bad soundtracks; refused allocations; SDL's drivers.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "audio/analysis.h"
#include "audio/music.h"
#include "audio/sound.h"
#include "audio/virtualsound.h"
#include "support/hostfake.h"
#include "support/oggfixture.h"
#include "support/scriptedclock.h"

namespace {

const char SOUNDTRACK[] = "SOUNDTRACK_MAINTHEMEVERSION.ogg";
const u32 LOOP_FRAMES = 8820;  // the device's 200 ms at 44100 Hz

// A fresh temporary folder as the working directory while the object lives.
struct WorkingFolder {
    std::string path, previous;
    WorkingFolder() {
        char name[] = "/tmp/zorbla-music-XXXXXX";
        path = mkdtemp(name);
        char* p = getcwd(nullptr, 0);
        previous = p;
        free(p);
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~WorkingFolder() {
        EXPECT_EQ(chdir(previous.c_str()), 0);
        std::filesystem::remove_all(path);
    }
    void PutSoundtrack(const std::vector<u8>& bytes) { ASSERT_TRUE(WriteFileBytes(SOUNDTRACK, bytes)); }
};

// Sets an environment variable while the object lives.
struct ScopedEnv {
    std::string name, old;
    bool bHad;
    ScopedEnv(const char* pszName, const char* pszValue) : name(pszName) {
        const char* p = getenv(pszName);
        bHad = p != nullptr;
        if (p) old = p;
        setenv(pszName, pszValue, 1);
    }
    ~ScopedEnv() {
        if (bHad) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

u32 s_nUnlocksWanted;
bool UnlocksReached(const VIRTUAL_SOUND_STATE* p) { return p->nUnlocks >= s_nUnlocksWanted; }

// The music on the virtual sound buffer, played by the test half a loop at a time.
class MusicThreads : public ::testing::Test {
  protected:
    HostGuard guard;
    WorkingFolder folder;
    u32 nLiveBefore = 0;
    void SetUp() override {
        ASSERT_EQ(MemInit(), 0u);
        nLiveBefore = LiveBlocks();
        VirtualSoundReset();
        AudioDeviceSetDriver(&g_VirtualSoundDriver);
    }
    void TearDown() override {
        MusicStop();
        AudioDeviceSetDriver(nullptr);
        EXPECT_EQ(g_pMusicData, nullptr);
        EXPECT_EQ(LiveBlocks(), nLiveBefore);
    }
    // Plays half the loop, appends the 16-bit stereo samples heard, and waits for the audio
    // thread to write the half again.
    static void PlayHalf(std::vector<i16>* pHeard) {
        VIRTUAL_SOUND_STATE state;
        VirtualSoundGetState(&state);
        ASSERT_TRUE(state.bPlaying);
        s_nUnlocksWanted = state.nUnlocks + 1;
        size_t nAt = pHeard->size();
        pHeard->resize(nAt + state.nBytes / 4);
        ASSERT_EQ(VirtualSoundPlay(&(*pHeard)[nAt], state.nBytes / 2), state.nBytes / 2);
        ASSERT_EQ(VirtualSoundWaitFor(UnlocksReached, 10000), 0u) << "no refill";
    }
    // The channel the soundtrack plays on is still in use.
    static bool Playing() {
        for (u32 i = 0; i < MUSIC_CHANNELS; i++)
            if (g_OggStreams[i].dwFlags & OGG_STREAM_OPEN) return true;
        return false;
    }
};

// The first loop was written before the soundtrack was opened: it holds silence, and the
// soundtrack follows it sample for sample, except its last frame, which the mixer never
// reaches without a successor. Then the channel frees itself and silence follows; the image
// stays until MusicStop.
TEST_F(MusicThreads, SoundtrackPlaysSampleForSampleAfterOneLoopOfSilence) {
    std::vector<u8> file = MakeOgg({{2, 44100, 12000}});
    std::vector<OGG_DECODED_LINK> reference = DecodeOgg(file);
    ASSERT_EQ(reference.size(), 1u);
    size_t N = reference[0].Frames();
    folder.PutSoundtrack(file);
    ASSERT_EQ(MusicStart(), 0u);
    EXPECT_TRUE(Playing());
    std::vector<i16> heard;
    while (heard.size() < 2 * (LOOP_FRAMES + N + 5000)) PlayHalf(&heard);

    ASSERT_TRUE(std::all_of(heard.begin(), heard.begin() + 2 * LOOP_FRAMES, [](i16 s) { return s == 0; }));
    ASSERT_TRUE(std::equal(reference[0].samples.begin(), reference[0].samples.end() - 2, heard.begin() + 2 * LOOP_FRAMES));
    ASSERT_TRUE(std::all_of(heard.begin() + 2 * (LOOP_FRAMES + N - 1), heard.end(), [](i16 s) { return s == 0; }));
    EXPECT_FALSE(Playing());
    for (u32 i = 0; i < MUSIC_CHANNELS; i++) EXPECT_FALSE(g_pStreamChannel[i].dwFlags & STREAM_CHANNEL_IN_USE);
    EXPECT_NE(g_pMusicData, nullptr);
    EXPECT_EQ(MusicStop(), 0u);
    EXPECT_EQ(g_pMusicData, nullptr);
    VIRTUAL_SOUND_STATE state;
    VirtualSoundGetState(&state);
    EXPECT_FALSE(state.bDevice);
}

// A chained file plays its links in order, the channel switching rate between mixing calls;
// the 3-channel link between is never heard.
TEST_F(MusicThreads, ChainedLinksPlayInOrderAtTheirRates) {
    std::vector<u8> file = MakeOgg({{2, 44100, 6000}, {3, 32000, 6000}, {1, 22050, 3000}});
    std::vector<OGG_DECODED_LINK> reference = DecodeOgg(file);
    ASSERT_EQ(reference.size(), 3u);
    const OGG_DECODED_LINK& first = reference[0];
    const OGG_DECODED_LINK& last = reference[2];
    size_t N0 = first.Frames(), N2 = last.Frames();
    folder.PutSoundtrack(file);
    ASSERT_EQ(MusicStart(), 0u);
    std::vector<i16> heard;
    std::vector<u32> rates;
    // Small refills: both rates get their own mixing calls.
    while (heard.size() < 2 * (LOOP_FRAMES + N0 + 2 * N2 + 5000)) {
        PlayHalf(&heard);
        for (u32 i = 0; i < MUSIC_CHANNELS; i++) {
            if (!(g_pStreamChannel[i].dwFlags & STREAM_CHANNEL_IN_USE)) continue;
            u32 dwRate = g_pStreamChannel[i].Format.dwRate;
            if (rates.empty() || rates.back() != dwRate) rates.push_back(dwRate);
        }
    }
    EXPECT_EQ(rates, (std::vector<u32>{44100 * 256, 22050 * 256}));
    std::vector<i16> out(heard.begin() + 2 * LOOP_FRAMES, heard.end());

    ASSERT_TRUE(std::equal(out.begin(), out.begin() + 2 * (N0 - 1), first.samples.begin()));
    // The mono 22050 Hz link lands on every other output frame, on both sides, within a few
    // frames of the end of the first link; the frames between are interpolated.
    size_t nStart = 0;
    for (size_t o = N0 - 1; o < N0 + 4 && !nStart; o++) {
        bool bAll = true;
        for (size_t j = 0; j + 1 < N2 && bAll; j++)
            bAll = out[2 * (o + 2 * j)] == last.samples[j] && out[2 * (o + 2 * j) + 1] == last.samples[j];
        if (bAll) nStart = o;
    }
    ASSERT_NE(nStart, 0u) << "the last link is not found after the first";
    for (size_t j = 0; j + 2 < N2; j++) {
        i32 a = last.samples[j], b = last.samples[j + 1], m = out[2 * (nStart + 2 * j + 1)];
        ASSERT_LE(std::abs(2 * m - (a + b)), 2) << j;
    }
    size_t nEnd = nStart + 2 * (N2 - 1);
    ASSERT_TRUE(std::all_of(out.begin() + 2 * nEnd, out.end(), [](i16 s) { return s == 0; }));
    EXPECT_FALSE(Playing());
}

// With the timer standing still, the position heard is what the device has played: after
// each update the oldest spectrum left is the one whose block is being heard, and the
// spectrum moves with the music.
TEST_F(MusicThreads, SpectrumStampsFollowThePlayedPosition) {
    ScriptedClock::Install(true, 1000, 1);
    folder.PutSoundtrack(MakeOgg({{2, 44100, 40000}}));
    ASSERT_EQ(MusicStart(), 0u);
    std::vector<i16> heard;
    u32 nChecked = 0;
    for (u32 k = 0; k < 10; k++) {
        PlayHalf(&heard);
        SpectrumUpdate();
        AUDIO_POSITION played, written;
        AudioClockGetPosition(&played, &written);
        EXPECT_EQ(played.qwFrames, (u64)heard.size() / 2 * 256);
        EXPECT_EQ(written.qwFrames, played.qwFrames + LOOP_FRAMES * 256);
        void* pRecord;
        if (FifoPeek(&pRecord, nullptr, SpectrumFifo()) != 0) continue;
        u64 qwStamp;
        memcpy(&qwStamp, pRecord, sizeof qwStamp);
        EXPECT_GE(qwStamp, played.qwFrames);
        EXPECT_LT(qwStamp, played.qwFrames + 1024 * 256);
        nChecked++;
    }
    EXPECT_GE(nChecked, 8u);
    EXPECT_GT(*std::max_element(g_fSpectrum, g_fSpectrum + 64), 0.0f);
}

// MusicStop without a loaded soundtrack does nothing; a missing soundtrack makes MusicStart
// fail with nothing started.
TEST_F(MusicThreads, StopWithoutStartAndMissingSoundtrack) {
    EXPECT_EQ(MusicStop(), 0u);
    EXPECT_EQ(LiveBlocks(), nLiveBefore);
    EXPECT_EQ(MusicStart(), 1u);
    EXPECT_EQ(g_pMusicData, nullptr);
    EXPECT_EQ(SpectrumFifo(), nullptr);
    EXPECT_EQ(StreamChannelCount(), 0u);
    VIRTUAL_SOUND_STATE state;
    VirtualSoundGetState(&state);
    EXPECT_EQ(state.nOpens, 0u);
    EXPECT_EQ(MusicStop(), 0u);
    EXPECT_EQ(LiveBlocks(), nLiveBefore);
}

// Bad soundtracks play what they can or run silent, and stop cleanly.
TEST_F(MusicThreads, BadSoundtracksPlayWhatTheyCanOrRunSilent) {
    std::vector<u8> good = MakeOgg({{2, 44100, 30000}});
    struct Case {
        const char* pszName;
        std::vector<u8> data;
        bool bHeard;  // some music is heard
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"not Ogg", NotOgg(20000, 3), false},
        {"headers cut", Truncated(good, 300), false},
        {"headers corrupted", Corrupted(good, 30, 4, 0), false},
        {"cut in the audio", Truncated(good, good.size() * 4 / 5), true},
        {"audio corrupted", Corrupted(good, 40, 5, good.size() * 4 / 5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        folder.PutSoundtrack(c.data);
        ASSERT_EQ(MusicStart(), 0u);
        std::vector<i16> heard;
        for (u32 k = 0; k < 20 && (heard.size() < 4 * LOOP_FRAMES || Playing()); k++) PlayHalf(&heard);
        EXPECT_FALSE(Playing());
        EXPECT_EQ(std::any_of(heard.begin(), heard.end(), [](i16 s) { return s != 0; }), c.bHeard);
        EXPECT_EQ(MusicStop(), 0u);
        EXPECT_EQ(LiveBlocks(), nLiveBefore);
    }
}

// Any allocation refused: only the image's refusal fails the start; everything else leaves
// the music silent; the stop leaves no block live either way.
TEST_F(MusicThreads, RefusedAllocationsLeaveNothingBehind) {
    folder.PutSoundtrack(MakeOgg({{2, 44100, 5000}}));
    u32 nFailures = 0;
    for (u32 k = 1;; k++) {
        SCOPED_TRACE(k);
        VirtualSoundReset();
        FailingHeap::Install(k);
        u32 nResult = MusicStart();
        bool bRefused = FailingHeap::nRequests >= k;
        FailingHeap::Remove();
        if (nResult == 1) {
            nFailures++;
            EXPECT_EQ(g_pMusicData, nullptr);
        } else {
            VIRTUAL_SOUND_STATE state;
            VirtualSoundGetState(&state);
            std::vector<i16> heard;
            if (state.bPlaying) PlayHalf(&heard);
        }
        MusicStop();
        EXPECT_EQ(LiveBlocks(), nLiveBefore);
        if (!bRefused) break;
    }
    EXPECT_EQ(nFailures, 1u);
}

// SDL without any device: the music starts silently and says so once on standard error.
TEST(MusicSdlThreads, WithoutADeviceTheMusicRunsSilentlyAndSaysSoOnce) {
    HostGuard guard;
    WorkingFolder folder;
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    ASSERT_EQ(MemInit(), 0u);
    u32 nLive = LiveBlocks();
    folder.PutSoundtrack(MakeOgg({{2, 44100, 5000}}));
    AudioDeviceSetDriver(nullptr);
    testing::internal::CaptureStderr();
    for (u32 k = 0; k < 2; k++) {
        EXPECT_EQ(MusicStart(), 0u);
        EXPECT_NE(g_pMusicData, nullptr);
        SpectrumUpdate();
        EXPECT_EQ(MusicStop(), 0u);
    }
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "zorbla: no sound device: the demo plays without sound.\n");
    EXPECT_EQ(LiveBlocks(), nLive);
}

// SDL's dummy driver: start, play and stop, over and over, leave nothing behind. Under the
// sanitizers each cycle plays less, to keep the test within its time; every stop also waits
// while SDL drains two 4096-frame callbacks (186 ms).
TEST(MusicSdlThreads, DummyDriverCyclesLeaveNothingBehind) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    const u32 PLAY_MS = 100;
#else
    const u32 PLAY_MS = 200;
#endif
    HostGuard guard;
    WorkingFolder folder;
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    ASSERT_EQ(MemInit(), 0u);
    u32 nLive = LiveBlocks();
    folder.PutSoundtrack(MakeOgg({{2, 44100, 44100}}));
    AudioDeviceSetDriver(nullptr);
    for (u32 k = 0; k < 40; k++) {
        ASSERT_EQ(MusicStart(), 0u);
        ASSERT_NE(g_pMusicData, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(PLAY_MS));
        SpectrumUpdate();
        ASSERT_EQ(MusicStop(), 0u);
        ASSERT_EQ(LiveBlocks(), nLive) << k;
    }
}

// SDL's disk driver writes what the device plays: one loop of silence, then the soundtrack.
TEST(MusicSdlThreads, DiskDriverWritesTheDecodedSoundtrack) {
    HostGuard guard;
    WorkingFolder folder;
    std::string out = folder.path + "/played.raw";
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", out.c_str());
    // 240 ms for each 4096-frame callback: the device plays about 2.6 times slower than real
    // time, so a busy machine cannot make the audio thread late for a refill.
    ScopedEnv delay("SDL_DISKAUDIODELAY", "240");
    ASSERT_EQ(MemInit(), 0u);
    std::vector<u8> soundtrack = MakeOgg({{2, 44100, 13000}});
    std::vector<OGG_DECODED_LINK> reference = DecodeOgg(soundtrack);
    size_t N = reference[0].Frames();
    folder.PutSoundtrack(soundtrack);
    AudioDeviceSetDriver(nullptr);
    ASSERT_EQ(MusicStart(), 0u);
    // One loop of silence, the soundtrack and a margin.
    const size_t nWanted = 4 * (2 * LOOP_FRAMES + N + 4096);
    for (u32 nWaited = 0; nWaited < 20000; nWaited += 20) {
        FILE* f = fopen(out.c_str(), "rb");
        if (f && fseek(f, 0, SEEK_END) == 0 && (size_t)ftell(f) >= nWanted) nWaited = 20000;
        if (f) fclose(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(MusicStop(), 0u);

    std::vector<i16> played;
    FILE* f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    i16 buffer[4096];
    size_t n;
    while ((n = fread(buffer, 2, 4096, f)) > 0) played.insert(played.end(), buffer, buffer + n);
    fclose(f);
    auto heard = std::find_if(played.begin(), played.end(), [](i16 s) { return s != 0; });
    auto first = std::find_if(reference[0].samples.begin(), reference[0].samples.end(), [](i16 s) { return s != 0; });
    ASSERT_NE(heard, played.end()) << "nothing was heard";
    size_t nLead = (size_t)(heard - played.begin()) - (size_t)(first - reference[0].samples.begin());
    EXPECT_GE(nLead, 2 * LOOP_FRAMES);
    EXPECT_EQ(nLead % 2, 0u);
    ASSERT_GE(played.size(), nLead + 2 * (N - 1));
    EXPECT_TRUE(std::equal(reference[0].samples.begin(), reference[0].samples.end() - 2, played.begin() + nLead));
}

}  // namespace
