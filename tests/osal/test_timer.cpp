#include <gtest/gtest.h>

#include "osal/timer.h"
#include "support/hostfake.h"
#include "support/scriptedclock.h"

namespace {

const i64 NS_PER_MS = 1000000;

struct TimerStep {
    i64 nCounterDelta;  // added to the scripted counter before the reading
    i64 nTickDelta;     // added to the scripted tick count (wraps at 2^32)
    i64 nExpectedAdded; // ticks the reading must add to the total
};

struct TimerCase {
    const char* pszName;
    bool bHasCounter;
    u32 nTickStart;
    std::vector<TimerStep> steps;
};

void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.pszName; }

class TimerScript : public ::testing::TestWithParam<TimerCase> {
  protected:
    HostGuard guard;
    void SetUp() override {
        OsalTimerShutdown();
        ScriptedClock::Install(GetParam().bHasCounter, (u64)(5000 * NS_PER_MS), GetParam().nTickStart);
        OsalTimerInit();
    }
    void TearDown() override { OsalTimerShutdown(); }
};

TEST_P(TimerScript, AddsTheCrossCheckedInterval) {
    u64 nTotal = OsalTimerGetTicks();
    ASSERT_EQ(nTotal, 0u);
    int i = 0;
    for (const TimerStep& step : GetParam().steps) {
        ScriptedClock::nCounter += step.nCounterDelta;
        ScriptedClock::nTick += (u32)step.nTickDelta;
        u64 nNow = OsalTimerGetTicks();
        EXPECT_EQ((i64)(nNow - nTotal), step.nExpectedAdded) << "step " << i;
        EXPECT_GE(nNow, nTotal);
        nTotal = nNow;
        i++;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerScript,
    ::testing::Values(
        TimerCase{"AgreeingClocks", true, 1000, {{16 * NS_PER_MS, 16, 16 * NS_PER_MS}, {1, 0, 1}}},
        // Seconds of counter over 10 ms of ticks: the tick count's 10 ms are added.
        TimerCase{"CounterJump", true, 1000, {{3000 * NS_PER_MS, 10, 10 * NS_PER_MS}, {5 * NS_PER_MS, 5, 5 * NS_PER_MS}}},
        // Within 50 ms the counter is trusted; at 51 ms apart the tick count is.
        TimerCase{"FiftyMsAllowance", true, 1000, {{50 * NS_PER_MS, 0, 50 * NS_PER_MS}, {51 * NS_PER_MS, 0, 0}}},
        // A counter running backwards adds nothing and counts on from its new value.
        TimerCase{"CounterBackwards", true, 1000, {{-1000 * NS_PER_MS, 3, 0}, {2 * NS_PER_MS, 2, 2 * NS_PER_MS}}},
        // The tick count wraps: the interval counts by the counter when that is at most 50 ms.
        TimerCase{"TickWrapShortInterval", true, 0xFFFFFFF0u, {{20 * NS_PER_MS, 20, 20 * NS_PER_MS}}},
        TimerCase{"TickWrapLongInterval", true, 0xFFFFFFF0u, {{60 * NS_PER_MS, 60, 0}}},
        // Without a counter the ticks are milliseconds.
        TimerCase{"NoCounter", false, 1000, {{0, 7, 7}, {0, 1000, 1000}, {0, 0, 0}}}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.pszName); });

TEST(Timer, FrequencyIsTheCountersOr1000) {
    HostGuard guard;
    OsalTimerShutdown();
    ScriptedClock::Install(true, 1, 1, 3579545);
    OsalTimerInit();
    EXPECT_EQ(OsalTimerGetFrequency(), 3579545u);
    OsalTimerShutdown();
    ScriptedClock::Install(false, 1, 1);
    OsalTimerInit();
    EXPECT_EQ(OsalTimerGetFrequency(), 1000u);
    OsalTimerShutdown();
}

TEST(Timer, SecondInitDoesNotRestartTheCount) {
    HostGuard guard;
    OsalTimerShutdown();
    ScriptedClock::Install(true, 1000, 1);
    OsalTimerInit();
    ScriptedClock::nCounter += 10 * NS_PER_MS;
    ScriptedClock::nTick += 10;
    OsalTimerInit();
    EXPECT_EQ(OsalTimerGetTicks(), 10 * NS_PER_MS);
    EXPECT_EQ(OsalTimerElapsed(4 * NS_PER_MS), 6 * NS_PER_MS);
    OsalTimerShutdown();
}

TEST(Timer, RealClocksNeverDecrease) {
    OsalTimerInit();
    u64 nLast = OsalTimerGetTicks();
    for (int i = 0; i < 10000; i++) {
        u64 nNow = OsalTimerGetTicks();
        ASSERT_GE(nNow, nLast);
        nLast = nNow;
    }
}

}  // namespace
