/*
 * Tests how the demo clock turns a fine timer and a coarse millisecond tick count into one
 * reading. A scripted source drives DemoClockRead through steady steps, leaps of the timer, steps
 * backwards and a long random run. The tests check that readings never decrease and that whole
 * seconds move out of nElapsedMs into nOffsetMs. The last test reads GetDemoTime from the real
 * timer under the clock's lock.
 */
#include <gtest/gtest.h>

#include <random>

#include "app/democlock.h"
#include "osal/lock.h"
#include "osal/timer.h"

namespace {

// A scripted timer at 1 MHz and a scripted millisecond tick count.
struct Script {
    // Raw timer value; ReadAfter adds 1000 ticks per millisecond to match the 1 MHz returned by
    // GetFrequency.
    static inline u64 nTicks;
    static inline u32 nTick;
    static u64 GetTicks() { return nTicks; }
    static u64 GetFrequency() { return 1000000; }
    static u32 GetTickCount() { return nTick; }
};
// The scripted timer, its frequency and its tick count, passed to each DemoClockRead in that
// order.
const DEMOCLOCK_SOURCE SCRIPT = {Script::GetTicks, Script::GetFrequency, Script::GetTickCount};

class DemoClock : public ::testing::Test {
  protected:
    DEMOCLOCK clock = {};
    void SetUp() override {
        // An arbitrary nonzero start: the first read still gives 0, so readings count from the
        // first call and not from the raw tick values.
        Script::nTicks = 123456789;
        Script::nTick = 5000;
    }
    // Advances the timer by nTimerMs and the tick count by nTickMs, then reads.
    u32 ReadAfter(u32 nTimerMs, u32 nTickMs) {
        Script::nTicks += (u64)nTimerMs * 1000;
        Script::nTick += nTickMs;
        return DemoClockRead(&clock, &SCRIPT);
    }
};

TEST_F(DemoClock, StartsAtZeroAndMovesWholeSecondsIntoTheOffset) {
    EXPECT_EQ(DemoClockRead(&clock, &SCRIPT), 0u);
    EXPECT_EQ(ReadAfter(1500, 1500), 1500u);
    // 1500 ms is split into 1000 in the offset and 500 left over; after 2750 more, 500 + 2750 =
    // 3250 moves 3000 on, giving offset 4000 and remainder 250.
    EXPECT_EQ(clock.nElapsedMs, 500u);
    EXPECT_EQ(clock.nOffsetMs, 1000u);
    EXPECT_EQ(ReadAfter(2750, 2750), 4250u);
    EXPECT_EQ(clock.nElapsedMs, 250u);
    EXPECT_EQ(clock.nOffsetMs, 4000u);
}

TEST_F(DemoClock, TimerLeapingAheadOfTheTickCountHoldsStillAndTheIntervalIsLost) {
    DemoClockRead(&clock, &SCRIPT);
    EXPECT_EQ(ReadAfter(700, 700), 700u);
    // 1000 ms by the timer over 100 ms of ticks: 1000 > 4 * 100 + 50.
    EXPECT_EQ(ReadAfter(1000, 100), 700u);
    // Counting picks up from the timer's new value: 700 + 300, with the leap's 1000 ms never
    // added.
    EXPECT_EQ(ReadAfter(300, 300), 1000u);
    EXPECT_EQ(ReadAfter(450, 100), 1450u) << "450 <= 4 * 100 + 50 is kept";
}

TEST_F(DemoClock, FourHundredOverOneHundredAdvances) {
    DemoClockRead(&clock, &SCRIPT);
    // The edge of the leap rule: 400 <= 4 * 100 + 50 = 450, so the full 400 ms counts.
    EXPECT_EQ(ReadAfter(400, 100), 400u);
}

TEST_F(DemoClock, TimerRunningBackwardsHoldsStillThenCountsFromTheNewValue) {
    DemoClockRead(&clock, &SCRIPT);
    EXPECT_EQ(ReadAfter(1200, 1200), 1200u);
    // Steps the timer back by 5 s, below its last reading.
    Script::nTicks -= 5000 * 1000;
    EXPECT_EQ(ReadAfter(0, 10), 1200u);
    EXPECT_EQ(ReadAfter(250, 250), 1450u);
}

TEST_F(DemoClock, NeverDecreasesUnderRandomMisbehaviour) {
    std::mt19937 rng(7);
    u32 nLast = DemoClockRead(&clock, &SCRIPT);
    for (int i = 0; i < 100000; i++) {
        u32 nTickMs = rng() % 40;
        switch (rng() % 8) {
            // The clamp keeps nTicks at least 1, so a large backward step cannot wrap the unsigned
            // count.
            case 0: Script::nTicks -= std::min<u64>(Script::nTicks - 1, rng() % 3000000); break;  // backwards
            case 1: Script::nTicks += (u64)(rng() % 100000) * 1000; break;                       // leap
            default: Script::nTicks += (u64)nTickMs * 1000 + rng() % 1000; break;
        }
        Script::nTick += nTickMs;
        u32 nNow = DemoClockRead(&clock, &SCRIPT);
        ASSERT_GE(nNow, nLast) << "reading " << i;
        // Whatever the source does, the remainder stays below one whole second.
        ASSERT_LT(clock.nElapsedMs, 1000u);
        nLast = nNow;
    }
}

TEST(DemoClockProcess, ReadingsUnderTheLockDoNotDecrease) {
    OsalLockInit();
    OsalTimerInit();
    // GetDemoTime reads under this lock; it is cleared again afterwards so later tests find none.
    g_pDemoClockLock = OsalLockCreate();
    ASSERT_NE(g_pDemoClockLock, nullptr);
    u32 nLast = GetDemoTime();
    for (int i = 0; i < 1000; i++) {
        u32 nNow = GetDemoTime();
        ASSERT_GE(nNow, nLast);
        nLast = nNow;
    }
    OsalLockDestroy(g_pDemoClockLock);
    g_pDemoClockLock = nullptr;
}

}  // namespace
