#include <gtest/gtest.h>

#include "app/democlock.h"
#include "capture/captureclock.h"
#include "capture/frametime.h"
#include "osal/host.h"

// When the capture draws a frame and which sound it records with it, without a whole capture.
namespace {

const u32 SOUND_RATE = 44100;

// The host clock as the demo clock reads it through the timer, which passes on a counter that
// never jumps as it is.
u64 CounterNow() {
    u64 n = 0;
    g_HostClock.pfnQueryCounter(&n);
    return n;
}
u64 CounterFrequency() {
    u64 n = 0;
    g_HostClock.pfnQueryFrequency(&n);
    return n;
}
u32 TickCount() { return g_HostClock.pfnGetTickCount(); }
const DEMOCLOCK_SOURCE HOST_SOURCE = {CounterNow, CounterFrequency, TickCount};

// The demo time the demo clock reads while frame n is drawn, its first reading taken at start-up.
u32 DemoTimeOfFrame(u64 n, u32 nFps) {
    CaptureClockInstall();
    DEMOCLOCK clock = {};
    DemoClockRead(&clock, &HOST_SOURCE);
    CaptureClockSetFrame(n, nFps);
    const u32 nMs = DemoClockRead(&clock, &HOST_SOURCE);
    g_HostClock = g_HostClockDefault;
    return nMs;
}

TEST(CaptureFrameTime, AFrameIsDrawnAtItsMillisecondRoundedDownAndHeardWithItsOwnSound) {
    struct CASE {
        u32 nFps;
        u64 n;
        u32 nMs;                 // n x 1000 / fps, rounded down
        u64 nSoundFrom, nSoundTo; // n x 44100 / fps and (n + 1) x 44100 / fps, rounded down
    };
    // Frames that fall on a whole millisecond at rates whose period is not a whole number of
    // nanoseconds: a period rounded to the nanosecond and multiplied lands more than the
    // first frame's microsecond early, in the millisecond before. And two that round down.
    const CASE cases[] = {
        {60, 1503, 25050, 1104705, 1105440},
        {24, 1503, 62625, 2761762, 2763600},
        {30, 3003, 100100, 4414410, 4415880},
        {70, 3507, 50100, 2209410, 2210040},
        {90, 9009, 100100, 4414410, 4414900},
        {144, 2268, 15750, 694575, 694881},
        {240, 1506, 6275, 276727, 276911},
        {60, 1, 16, 735, 1470},
        {240, 1505, 6270, 276543, 276727},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.n << " at " << c.nFps << " fps");
        EXPECT_EQ(DemoTimeOfFrame(c.n, c.nFps), c.nMs);
        EXPECT_EQ(FrameSoundStart(c.n, c.nFps, SOUND_RATE), c.nSoundFrom);
        EXPECT_EQ(FrameSoundStart(c.n + 1, c.nFps, SOUND_RATE), c.nSoundTo);
    }
}

TEST(CaptureFrameTime, EveryWholeSecondIsExactAtEveryRate) {
    // Frame k x fps is k seconds in, to the nanosecond and the sound frame, up to the longest
    // capture the options allow: no rounding error builds up.
    for (u32 nFps = 20; nFps <= 240; nFps++) {
        for (u64 k = 0; k <= 3600; k++) {
            const u64 n = k * nFps;
            if (FrameClockNs(n, nFps) != k * 1000000000u || FrameSoundStart(n, nFps, SOUND_RATE) != k * SOUND_RATE) {
                ADD_FAILURE() << "second " << k << " at " << nFps << " fps: " << FrameClockNs(n, nFps) << " ns, sound frame "
                              << FrameSoundStart(n, nFps, SOUND_RATE);
                return;
            }
        }
    }
}

}  // namespace
