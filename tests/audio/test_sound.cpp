#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "audio/sound.h"
#include "audio/virtualsound.h"
#include "osal/lock.h"
#include "osal/timer.h"
#include "support/countingfill.h"
#include "support/hostfake.h"
#include "support/scriptedclock.h"

namespace {

const u32 LOOP = 35280;  // 200 ms at 44100 Hz, 16-bit stereo
const u32 HALF = LOOP / 2;
const u64 LOOP_FRAMES = LOOP / 4;
const u32 WAIT_MS = 10000;

// Driver calls the virtual buffer has seen.
struct Calls {
    u32 nPositions, nLocks, nUnlocks;
};
Calls s_Want;

bool Reached(const VIRTUAL_SOUND_STATE* s) {
    return s->nPositions >= s_Want.nPositions && s->nLocks >= s_Want.nLocks && s->nUnlocks >= s_Want.nUnlocks;
}

// Waits until the audio thread has made the calls wanted, and no more.
void ExpectCalls(Calls want) {
    s_Want = want;
    EXPECT_EQ(VirtualSoundWaitFor(Reached, WAIT_MS), 0u) << "the audio thread did not answer";
    VIRTUAL_SOUND_STATE s;
    VirtualSoundGetState(&s);
    EXPECT_EQ(s.nPositions, want.nPositions);
    EXPECT_EQ(s.nLocks, want.nLocks);
    EXPECT_EQ(s.nUnlocks, want.nUnlocks);
}

VIRTUAL_SOUND_STATE State() {
    VIRTUAL_SOUND_STATE s;
    VirtualSoundGetState(&s);
    return s;
}

// Plays n bytes and expects them to continue the fill's stream from byte *pnHeard on.
void PlayExpectingStream(u32 n, u32* pnHeard) {
    std::vector<u8> out(n);
    ASSERT_EQ(VirtualSoundPlay(out.data(), n), n);
    for (u32 i = 0; i < n; i++) {
        if (out[i] != CountingFill::StreamByte(*pnHeard + i)) {
            ADD_FAILURE() << "stream byte " << *pnHeard + i << " played wrong";
            break;
        }
    }
    *pnHeard += n;
}

// Frames x 256 of the played and written positions.
std::pair<u64, u64> Clock() {
    AUDIO_POSITION played, written;
    EXPECT_EQ(AudioClockGetPosition(&played, &written), 0u);
    return {played.qwFrames, written.qwFrames};
}

// A runtime heap that refuses request number nFailAt (1-based).
struct RefusingRuntime {
    static inline u32 nRequests, nFailAt;
    static void* Alloc(size_t n) { return ++nRequests == nFailAt ? nullptr : g_HostRuntimeDefault.pfnAlloc(n); }
};

class SoundThreads : public ::testing::Test {
  protected:
    HostGuard host;
    void SetUp() override {
        OsalTimerShutdown();
        ScriptedClock::Install(true, 1000000000u, 1000);
        VirtualSoundReset();
        CountingFill::Reset();
        AudioDeviceSetDriver(&g_VirtualSoundDriver);
    }
    void TearDown() override {
        CountingFill::bHold = false;
        AudioDeviceShutdown();
        AudioDeviceSetDriver(nullptr);
        OsalTimerShutdown();
    }
    // Opens the device, starts the clock and streams the counting fill.
    static void Start() {
        ASSERT_EQ(AudioDeviceInit(), 0u);
        AudioClockStart();
        ASSERT_EQ(AudioStreamStart(CountingFill::Fill, true), 0u);
    }
    // Moves the scripted counter and tick count on by nMs.
    static void Tick(u32 nMs) {
        ScriptedClock::nCounter += (u64)nMs * 1000000u;
        ScriptedClock::nTick += nMs;
    }
};

TEST_F(SoundThreads, StartWritesOneBufferAheadAndTheClockExtrapolates) {
    Start();
    VIRTUAL_SOUND_STATE s = State();
    EXPECT_TRUE(s.bPlaying);
    EXPECT_EQ(s.nBytes, LOOP);
    ASSERT_EQ(s.nNotifies, 2u);
    EXPECT_EQ(s.nNotify[0], HALF);
    EXPECT_EQ(s.nNotify[1], 0u);
    EXPECT_EQ(s.nLastLockFlags, (u32)SOUND_LOCK_ENTIRE);
    EXPECT_EQ(CountingFill::Calls(), std::vector<u32>{LOOP});

    // The whole first buffer is written and none of it heard yet.
    AUDIO_POSITION played, written;
    AudioClockGetPosition(&played, &written);
    EXPECT_EQ(written.qwFrames, LOOP_FRAMES * 256);
    EXPECT_EQ(written.dwRate, 44100u);
    EXPECT_EQ(played.qwFrames, 0u);

    // Between refills the heard position runs on by the timer: 50 ms at 44100 Hz.
    Tick(50);
    EXPECT_EQ(Clock(), std::make_pair((u64)2205 * 256, LOOP_FRAMES * 256));

    // A refill counts what it writes; the heard position then trails by exactly one buffer.
    u32 nHeard = 0;
    PlayExpectingStream(HALF, &nHeard);
    ExpectCalls({1, 2, 2});
    EXPECT_EQ(Clock(), std::make_pair((u64)HALF / 4 * 256, (LOOP_FRAMES + HALF / 4) * 256));
    Tick(30);
    AudioClockGetPosition(&played, nullptr);
    EXPECT_EQ(played.qwFrames, (u64)(HALF / 4 + 1323) * 256);
    EXPECT_EQ(played.qwScaled, played.qwFrames);
}

struct RefillStep {
    u32 nPlay;        // bytes the device plays
    bool bNotified;   // a notification offset is passed (and counted)
    u32 nLockOffset;  // the refill's lock; nLockBytes 0: nothing written
    u32 nLockBytes;
};

// The same refills whether the audio thread runs them or, for a device without a thread to
// wake (the browser's), the driver does where it plays: then each is done when the play returns.
TEST_F(SoundThreads, RefillsWriteTheGapBehindThePlayCursor) {
    const RefillStep steps[] = {
        {LOOP - 100, true, 0, LOOP - 100},  // past the middle, late: all that was played
        {500, true, 0, 0},                  // past the end, but less than 10 ms is free: left
        {HALF, true, LOOP - 100, HALF + 500},  // the larger gap, wrapping into two regions
        {10000, false, 0, 0},               // no notification passed: no refill
        {10000, true, HALF + 400, 20000},
    };
    for (bool bOnPlay : {false, true}) {
        SCOPED_TRACE(bOnPlay ? "refills where the device plays" : "refills on the audio thread");
        AudioDeviceShutdown();
        CountingFill::Reset();
        VirtualSoundReset();
        VirtualSoundRefillOnPlay(bOnPlay);
        Start();
        u32 nHeard = 0, nWritten = LOOP;
        Calls want = {0, 1, 1};
        u32 nNotified = 0;
        for (const RefillStep& step : steps) {
            SCOPED_TRACE(nHeard);
            PlayExpectingStream(step.nPlay, &nHeard);
            nNotified += step.bNotified;
            EXPECT_EQ(State().nNotifications, nNotified);
            want.nPositions += step.bNotified;
            if (step.nLockBytes) {
                want.nLocks++;
                want.nUnlocks++;
                nWritten += step.nLockBytes;
            }
            if (bOnPlay) {
                s_Want = want;
                VIRTUAL_SOUND_STATE now = State();
                EXPECT_TRUE(Reached(&now)) << "the refill was not done when the play returned";
            }
            ExpectCalls(want);
            VIRTUAL_SOUND_STATE s = State();
            if (step.nLockBytes) {
                EXPECT_EQ(s.nLastLockOffset, step.nLockOffset);
                EXPECT_EQ(s.nLastLockBytes, step.nLockBytes);
            }
            EXPECT_EQ(CountingFill::nBytes.load(), nWritten);
            // Written counts every byte written; heard trails it by one buffer.
            EXPECT_EQ(Clock(), std::make_pair((u64)(nWritten - LOOP) / 4 * 256, (u64)nWritten / 4 * 256));
        }
        EXPECT_EQ(CountingFill::Calls(), (std::vector<u32>{LOOP, LOOP - 100, 100, HALF + 400, HALF - 400, 2760}));
    }
}

struct RefusalCase {
    u32 nRefused;       // locks refused in a row
    u32 nUnlocks;       // unlocks after the refill (1: the start's only)
    u32 nNextOffset;    // the next refill's lock
    u32 nNextBytes;
};

TEST_F(SoundThreads, RefusedLockIsRetriedSmallerOnceThenLeftToTheNextNotification) {
    // 20000 bytes free, refused: 20000 x 181 / 256 = 14140 (a multiple of 4) is tried next.
    const RefusalCase cases[] = {
        {1, 2, 14140, 2360 + LOOP - 14140},
        {2, 1, 0, 2360},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.nRefused);
        CountingFill::Reset();
        VirtualSoundReset();
        Start();
        VirtualSoundRefuseLocks(c.nRefused);
        u32 nHeard = 0;
        PlayExpectingStream(20000, &nHeard);
        ExpectCalls({1, 3, c.nUnlocks});
        VIRTUAL_SOUND_STATE s = State();
        EXPECT_EQ(s.nLocksRefused, c.nRefused);
        EXPECT_EQ(s.nLastLockOffset, 0u);
        EXPECT_EQ(s.nLastLockBytes, 14140u);
        EXPECT_EQ(CountingFill::nBytes.load(), LOOP + (c.nRefused == 1 ? 14140 : 0));

        EXPECT_EQ(VirtualSoundPlay(nullptr, HALF), HALF);  // past the end: the next refill
        ExpectCalls({2, 4, c.nUnlocks + 1});
        s = State();
        EXPECT_EQ(s.nLastLockOffset, c.nNextOffset);
        EXPECT_EQ(s.nLastLockBytes, c.nNextBytes);
        AudioStreamStop();
        AudioDeviceShutdown();
    }
}

TEST_F(SoundThreads, LostBufferIsRestoredOnce) {
    // Lost at the start's lock and not restorable: the start fails and releases everything.
    VirtualSoundLose(1);
    ASSERT_EQ(AudioDeviceInit(), 0u);
    u32 nLocks = OsalLockCount();
    AudioClockStart();
    EXPECT_EQ(AudioStreamStart(CountingFill::Fill, true), 1u);
    EXPECT_EQ(State().nRestores, 1u);
    EXPECT_FALSE(State().bBuffer);
    EXPECT_EQ(OsalLockCount(), nLocks);
    EXPECT_TRUE(CountingFill::Calls().empty());

    // Lost at the start's lock, restored: the lock is tried again.
    VirtualSoundLose(0);
    ASSERT_EQ(AudioStreamStart(CountingFill::Fill, true), 0u);
    EXPECT_EQ(State().nRestores, 2u);
    EXPECT_EQ(State().nLocks, 3u);
    EXPECT_EQ(CountingFill::Calls(), std::vector<u32>{LOOP});

    // Lost while streaming and the restore fails: the refill gives up after one restore.
    u32 nHeard = 0;
    VirtualSoundLose(1);
    PlayExpectingStream(20000, &nHeard);
    ExpectCalls({1, 3, 1});
    EXPECT_EQ(State().nRestores, 3u);
    // Still lost at the next notification: restored this time, and the position asked again.
    EXPECT_EQ(VirtualSoundPlay(nullptr, HALF), HALF);
    ExpectCalls({3, 4, 2});
    EXPECT_EQ(State().nRestores, 4u);
    EXPECT_FALSE(State().bLost);
    EXPECT_EQ(State().nLastLockBytes, 2360u);
}

TEST_F(SoundThreads, StopWithoutStreamIsHarmlessAndStopCountsAllWrittenAsHeard) {
    ASSERT_EQ(AudioDeviceInit(), 0u);
    AudioClockStart();
    EXPECT_EQ(AudioStreamStop(), 0u);
    EXPECT_EQ(AudioStreamStop(), 0u);
    EXPECT_EQ(Clock(), std::make_pair((u64)0, (u64)0));

    u32 nLocks = OsalLockCount();
    ASSERT_EQ(AudioStreamStart(CountingFill::Fill, true), 0u);
    EXPECT_EQ(AudioStreamStart(CountingFill::Fill, true), 1u);  // already streaming: unchanged
    EXPECT_TRUE(State().bPlaying);
    EXPECT_EQ(AudioStreamStop(), 0u);
    EXPECT_EQ(Clock(), std::make_pair(LOOP_FRAMES * 256, LOOP_FRAMES * 256));
    EXPECT_FALSE(State().bBuffer);
    EXPECT_EQ(OsalLockCount(), nLocks);
    EXPECT_EQ(VirtualSoundPlay(nullptr, HALF), 0u);
    EXPECT_EQ(AudioStreamStop(), 0u);
    EXPECT_EQ(CountingFill::Calls(), std::vector<u32>{LOOP});
}

struct FormatCase {
    SOUND_DEVICE_FORMAT Obtained;
    u32 dwFlags;  // format bits of g_OutputFormat
    u32 nBytes;   // the loop: 200 ms, an even number of frames
};

TEST_F(SoundThreads, DeviceFormatGivesTheOutputFormatAndLoopSize) {
    const FormatCase cases[] = {
        {{44100, 2, 16}, 0xF, LOOP},
        {{11025, 1, 8}, AUDIO_FMT_LITTLEENDIAN, 2206},  // 8-bit is unsigned
        {{22050, 2, 8}, AUDIO_FMT_STEREO | AUDIO_FMT_LITTLEENDIAN, 8820},
        {{48000, 1, 16}, AUDIO_FMT_16BIT | AUDIO_FMT_SIGNED | AUDIO_FMT_LITTLEENDIAN, 19200},
        {{65535, 1, 16}, AUDIO_FMT_16BIT | AUDIO_FMT_SIGNED | AUDIO_FMT_LITTLEENDIAN, 26216},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.Obtained.nRate);
        CountingFill::Reset();
        VirtualSoundScriptOpen(false, &c.Obtained);
        g_OutputFormat.dwFlags = 0xABC00005;  // the bits above the format are kept
        Start();
        EXPECT_EQ(g_OutputFormat.wRate, c.Obtained.nRate);
        EXPECT_EQ(g_OutputFormat.dwFlags, 0xABC00000 | c.dwFlags);
        VIRTUAL_SOUND_STATE s = State();
        EXPECT_EQ(s.nBytes, c.nBytes);
        EXPECT_EQ(s.nNotify[0], c.nBytes / 2);
        EXPECT_EQ(s.Format.dwFlags, g_OutputFormat.dwFlags);
        EXPECT_EQ(CountingFill::Calls(), std::vector<u32>{c.nBytes});
        AUDIO_POSITION written;
        AudioClockGetPosition(nullptr, &written);
        EXPECT_EQ(written.qwFrames, (u64)(c.nBytes >> AudioFrameShift(c.dwFlags)) * 256);
        AudioDeviceShutdown();
        EXPECT_FALSE(State().bDevice);
    }
    g_OutputFormat.dwFlags &= 0xF;
}

TEST_F(SoundThreads, UnusableDeviceRunsSilentOrFails) {
    const SOUND_DEVICE_FORMAT refused[] = {
        {96000, 2, 16}, {44100, 6, 16}, {44100, 2, 24}, {44100, 0, 16}, {0, 2, 16},
    };
    auto Check = [] {
        EXPECT_EQ(AudioDeviceInit(), 1u);
        EXPECT_FALSE(State().bDevice);
        EXPECT_EQ(AudioStreamStart(CountingFill::Fill, true), 1u);
        EXPECT_EQ(AudioStreamStart(CountingFill::Fill, false), 0u);  // silent
        EXPECT_FALSE(State().bBuffer);
        EXPECT_EQ(AudioStreamStop(), 0u);
        EXPECT_TRUE(CountingFill::Calls().empty());
        EXPECT_EQ(AudioDeviceShutdown(), 0u);
    };
    for (const SOUND_DEVICE_FORMAT& f : refused) {
        SCOPED_TRACE(f.nRate * 1000 + f.nChannels * 100 + f.nBits);
        VirtualSoundScriptOpen(false, &f);
        Check();
    }
    VirtualSoundScriptOpen(true, nullptr);  // no device at all
    Check();
}

TEST_F(SoundThreads, StartFailuresReleaseEverything) {
    ASSERT_EQ(AudioDeviceInit(), 0u);
    AudioClockStart();
    SweepAllocationFailures([] { return AudioStreamStart(CountingFill::Fill, true); }, [] { AudioStreamStop(); });

    // The event, the audio lock (runtime heap requests 1 and 2) and the thread.
    for (u32 nCase = 1; nCase <= 3; nCase++) {
        for (bool bRequired : {true, false}) {
            SCOPED_TRACE(nCase * 10 + bRequired);
            RefusingRuntime::nRequests = 0;
            RefusingRuntime::nFailAt = nCase;
            g_HostRuntime.pfnAlloc = RefusingRuntime::Alloc;
            if (nCase == 3) g_HostProcess.pfnThreadStart = [](HOST_THREAD_START, u32, void*) { return true; };
            u32 nLocks = OsalLockCount(), nLive = LiveBlocks();
            EXPECT_EQ(AudioStreamStart(CountingFill::Fill, bRequired), bRequired ? 1u : 0u);
            EXPECT_FALSE(State().bBuffer);
            EXPECT_EQ(OsalLockCount(), nLocks);
            EXPECT_EQ(LiveBlocks(), nLive);
            EXPECT_EQ(AudioStreamStop(), 0u);
            HostResetDefaults();
            ScriptedClock::Install(true, ScriptedClock::nCounter, ScriptedClock::nTick);
        }
    }
}

TEST_F(SoundThreads, LateThreadLeavesTheDeviceLoopingWhatItHolds) {
    Start();
    CountingFill::bHold = true;
    u32 nHeard = 0;
    PlayExpectingStream(HALF, &nHeard);  // wakes the thread, whose fill now hangs
    for (u32 i = 0; i < WAIT_MS && CountingFill::nEntered < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(CountingFill::nEntered.load(), 2u);

    // Two more passes: the second half of the first buffer, then all of it again.
    std::vector<u8> out(2 * LOOP);
    ASSERT_EQ(VirtualSoundPlay(out.data(), 2 * LOOP), 2 * LOOP);
    u32 nWrong = 0;
    for (u32 i = 0; i < 2 * LOOP; i++) nWrong += out[i] != CountingFill::StreamByte((HALF + i) % LOOP);
    EXPECT_EQ(nWrong, 0u);

    // Stopping waits for the late refill to finish before it frees the buffer.
    std::atomic<bool> bStopped{false};
    std::thread stopper([&] {
        AudioStreamStop();
        bStopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(bStopped.load());
    CountingFill::bHold = false;
    stopper.join();
    EXPECT_FALSE(State().bBuffer);
    EXPECT_EQ(CountingFill::Calls(), (std::vector<u32>{LOOP, HALF}));
}

//------------------------------------------------------------------------------------------------
// The sound card through SDL
//------------------------------------------------------------------------------------------------

class SdlSoundThreads : public ::testing::Test {
  protected:
    HostGuard host;
    std::string driver;
    bool bHadDriver = false;
    void SetUp() override {
        const char* p = getenv("SDL_AUDIODRIVER");
        bHadDriver = p != nullptr;
        if (p) driver = p;
        CountingFill::Reset();
        AudioDeviceSetDriver(nullptr);
    }
    void TearDown() override {
        AudioDeviceShutdown();
        if (bHadDriver) setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
        else unsetenv("SDL_AUDIODRIVER");
    }
};

TEST_F(SdlSoundThreads, DummyDriverStreamsFromStartToStop) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (int nCycle = 0; nCycle < 2; nCycle++) {
        CountingFill::Reset();
        ASSERT_EQ(AudioDeviceInit(), 0u);
        EXPECT_EQ(g_OutputFormat.wRate, 44100u);
        EXPECT_EQ(g_OutputFormat.dwFlags & 0xF, 0xFu);
        AudioClockStart();
        ASSERT_EQ(AudioStreamStart(CountingFill::Fill, true), 0u);
        // SDL plays the loop and its notifications wake refills.
        for (u32 i = 0; i < WAIT_MS && CountingFill::Calls().size() < 3; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GE(CountingFill::Calls().size(), 3u);
        AUDIO_POSITION played, written;
        AudioClockGetPosition(&played, &written);
        EXPECT_GT(written.qwFrames, LOOP_FRAMES * 256);
        EXPECT_GT(played.qwFrames, 0u);
        EXPECT_EQ(AudioStreamStop(), 0u);
        EXPECT_EQ(AudioDeviceShutdown(), 0u);
    }
}

TEST_F(SdlSoundThreads, DiskDriverWritesTheLoopAsPlayed) {
    std::string path = ::testing::TempDir() + "sound_disk_driver_" + std::to_string(getpid()) + ".raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    ASSERT_EQ(AudioDeviceInit(), 0u);
    AudioClockStart();
    ASSERT_EQ(AudioStreamStart(CountingFill::Fill, true), 0u);
    for (u32 i = 0; i < WAIT_MS && CountingFill::Calls().size() < 3; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(AudioStreamStop(), 0u);
    EXPECT_EQ(AudioDeviceShutdown(), 0u);
    unsetenv("SDL_DISKAUDIOFILE");

    std::vector<u8> file;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        u8 buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) file.insert(file.end(), buffer, buffer + n);
        fclose(f);
    }
    remove(path.c_str());
    // Silence until the loop plays, then the loop from its start: the first whole buffer is
    // there before anything can be late. Word 0 of the stream is silent too; word 1 is not.
    size_t nFirst = 0;
    while (nFirst < file.size() && file[nFirst] == 0) nFirst++;
    ASSERT_GE(nFirst, 4u);
    ASSERT_GE(file.size(), nFirst - 4 + LOOP);
    u32 nWrong = 0;
    for (u32 i = 0; i < LOOP; i++) nWrong += file[nFirst - 4 + i] != CountingFill::StreamByte(i);
    EXPECT_EQ(nWrong, 0u);
}

TEST_F(SdlSoundThreads, NoSoundCardFailsCleanly) {
    unsetenv("SDL_AUDIODRIVER");
    if (AudioDeviceInit() == 0) GTEST_SKIP() << "this machine has a sound device";
    EXPECT_EQ(AudioStreamStart(CountingFill::Fill, true), 1u);
    EXPECT_EQ(AudioStreamStart(CountingFill::Fill, false), 0u);
    EXPECT_EQ(AudioStreamStop(), 0u);
    EXPECT_TRUE(CountingFill::Calls().empty());
}

}  // namespace
