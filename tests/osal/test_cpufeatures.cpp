/*
 * Checks CPU feature detection against a scripted processor installed through CpuProbeSet. Each
 * CpuHasFeature query runs identification and then the feature instruction, and the answer is
 * cached so later queries skip the probe. ScriptedCpu keeps all scripted state in static members,
 * and Reset rearms them before every case; SetUp also routes the host's thread priority calls to a
 * recorder. The fast-MMX benchmark runs its two kernels against a clock that advances 1 per
 * counter reading plus each kernel's scripted cost, so the measured ratio comes out as scripted. A
 * last test queries the real processor with the probe cleared.
 */
#include <csignal>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "osal/cpufeatures.h"
#include "osal/timer.h"
#include "support/hostfake.h"

namespace {

// A scripted processor: which identification bits it reports, what its feature instruction
// does, and a clock that the benchmark kernels advance by a fixed cost per call.
struct ScriptedCpu {
    // RUNS returns normally, ILLEGAL traps as an undefined instruction would, and SEGFAULT raises
    // SIGSEGV. The detection cases expect RUNS to give present and ILLEGAL to give absent, both
    // with result 0, and SEGFAULT to give result 1.
    enum Behaviour { RUNS, ILLEGAL, SEGFAULT };
    static inline bool bHasCpuid;
    static inline bool bCpuidFaults;
    static inline u32 nEdx;
    static inline Behaviour execute;
    // Call counters, zeroed by Reset; the detection cases read nExecuteCalls to tell a cached
    // answer from a new probe.
    static inline u32 nCpuidCalls, nExecuteCalls, nMmxCalls, nIntCalls;
    static inline bool bForeignSigill;  // the SIGILL handler seen inside the probe was not ours

    // Clock: 1 ns per reading; a kernel call costs its scripted nanoseconds.
    static inline u64 nNow;
    static inline u64 nMmxCost, nIntCost;

    // For leaf 0 it reports 1 as the highest leaf in EAX, and for leaf 1 it reports nEdx in EDX;
    // every other register is zero. The return value tells the caller whether CPUID exists at all.
    // With bCpuidFaults set it traps before filling anything, which the detection cases expect to
    // give result 1.
    static bool Cpuid(u32 nLeaf, u32 pRegs[4]) {
        nCpuidCalls++;
        if (bCpuidFaults) __builtin_trap();
        pRegs[0] = nLeaf == 0 ? 1 : 0;
        pRegs[1] = pRegs[2] = 0;
        pRegs[3] = nLeaf == 1 ? nEdx : 0;
        return bHasCpuid;
    }
    // Stands in for the feature instruction. Before acting it records whether the SIGILL handler
    // in force is the test's own TestSigill, so the handler test can see that the probe ran under
    // a handler of its own.
    static void Execute(u8) {
        nExecuteCalls++;
        struct sigaction current;
        sigaction(SIGILL, nullptr, &current);
        bForeignSigill = current.sa_handler != TestSigill;
        if (execute == ILLEGAL) __builtin_trap();  // ud2
        if (execute == SEGFAULT) raise(SIGSEGV);
    }
    static void KernelMmx() {
        nMmxCalls++;
        nNow += nMmxCost;
    }
    static void KernelInt() {
        nIntCalls++;
        nNow += nIntCost;
    }
    // Each reading advances the clock by 1, which stays small beside kernel costs of 1000 ns and
    // more.
    static bool QueryCounter(u64* p) {
        *p = ++nNow;
        return true;
    }
    static u32 TickCount() { return 1; }

    static void TestSigill(int) {}

    // The aggregate follows CPU_PROBE's field order: identification, feature instruction, then the
    // MMX kernel and the integer kernel.
    static CPU_PROBE Probe() { return {Cpuid, Execute, KernelMmx, KernelInt}; }
    // Rearms one case: CPUID present and not faulting, the given EDX bits and instruction
    // behaviour, and every counter at zero. The clock and the kernel costs are left alone; the
    // benchmark test sets them after calling this.
    static void Reset(u32 nEdxBits, Behaviour e = RUNS) {
        bHasCpuid = true;
        bCpuidFaults = false;
        nEdx = nEdxBits;
        execute = e;
        nCpuidCalls = nExecuteCalls = nMmxCalls = nIntCalls = 0;
        bForeignSigill = false;
    }
};

// The CPUID leaf 1 EDX bits for MMX (23), SSE (25) and SSE2 (26); the tests clear 26 to hide SSE2
// and 23 to hide MMX.
const u32 EDX_ALL = (1u << 23) | (1u << 25) | (1u << 26);

// Priority calls made by the benchmark; the thread starts at level 7.
std::vector<int> g_Priorities;
// The benchmark is expected to read this level and then set it back, so the recorded sequence is
// 3, 7.
int ScriptedGetPriority() { return 7; }
int ScriptedSetPriority(int n) {
    g_Priorities.push_back(n);
    return 1;
}

class CpuFeatures : public ::testing::Test {
  protected:
    HostGuard guard;
    void SetUp() override {
        // CpuFeatureInit runs before every test, so each feature starts unknown and is probed on
        // its first query.
        ASSERT_EQ(CpuFeatureInit(), 0u);
        ScriptedCpu::Reset(EDX_ALL);
        CPU_PROBE probe = ScriptedCpu::Probe();
        CpuProbeSet(&probe);
        g_Priorities.clear();
        g_HostProcess.pfnThreadGetPriority = ScriptedGetPriority;
        g_HostProcess.pfnThreadSetPriority = ScriptedSetPriority;
    }
    // A null probe brings back real detection, which RealProcessor relies on.
    void TearDown() override { CpuProbeSet(nullptr); }

    // Restarts the timer on the scripted clock (bCounter false: a millisecond timer).
    static void UseScriptedTimer(bool bCounter) {
        // The timer is stopped and started again so that OsalTimerInit picks up the scripted clock
        // functions.
        OsalTimerShutdown();
        ScriptedCpu::nNow = 1000000;
        g_HostClock.pfnQueryCounter = ScriptedCpu::QueryCounter;
        g_HostClock.pfnGetTickCount = ScriptedCpu::TickCount;
        // A failing frequency query leaves the timer without a counter, and then FASTMMX cannot be
        // measured.
        if (!bCounter) g_HostClock.pfnQueryFrequency = [](u64*) { return false; };
        OsalTimerInit();
    }
    static void UseRealTimer() {
        OsalTimerShutdown();
        HostResetDefaults();
        OsalTimerInit();
    }
};

// One detection scenario: the scripted processor, the result code and presence expected from
// CpuHasFeature for SSE2, and the number of feature-instruction runs expected after each of the
// two queries.
struct DetectCase {
    const char* pszName;
    u32 nEdx;
    ScriptedCpu::Behaviour execute;
    bool bHasCpuid;
    bool bCpuidFaults;
    u32 nResult;
    bool bPresent;
    u32 nExecuteCalls;
};

// Each answer, then the same answer again from the cache without another probe.
TEST_F(CpuFeatures, DetectsOnceAndAnswersFromTheCache) {
    const DetectCase cases[] = {
        {"present", EDX_ALL, ScriptedCpu::RUNS, true, false, 0, true, 1},
        {"identification bit clear", EDX_ALL & ~(1u << 26), ScriptedCpu::RUNS, true, false, 0, false, 0},
        {"instruction illegal", EDX_ALL, ScriptedCpu::ILLEGAL, true, false, 0, false, 1},
        {"instruction faults otherwise", EDX_ALL, ScriptedCpu::SEGFAULT, true, false, 1, false, 1},
        {"no CPUID", EDX_ALL, ScriptedCpu::RUNS, false, false, 1, false, 0},
        {"CPUID faults", EDX_ALL, ScriptedCpu::RUNS, true, true, 1, false, 0},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        ScriptedCpu::Reset(c.nEdx, c.execute);
        ScriptedCpu::bHasCpuid = c.bHasCpuid;
        ScriptedCpu::bCpuidFaults = c.bCpuidFaults;
        CPU_PROBE probe = ScriptedCpu::Probe();
        CpuProbeSet(&probe);
        // The second pass must give the same answer with nExecuteCalls unchanged; identification
        // may run again, but no more than twice in all.
        for (int nQuery = 0; nQuery < 2; nQuery++) {
            // Starts as the opposite of the expected value, so the check shows that the call wrote
            // it.
            bool bPresent = !c.bPresent;
            EXPECT_EQ(CpuHasFeature(&bPresent, CPU_FEATURE_SSE2), c.nResult);
            EXPECT_EQ(bPresent, c.bPresent);
            EXPECT_EQ(ScriptedCpu::nExecuteCalls, c.nExecuteCalls);
            EXPECT_GE(ScriptedCpu::nCpuidCalls, 1u);
            EXPECT_LE(ScriptedCpu::nCpuidCalls, 2u);
        }
    }
}

TEST_F(CpuFeatures, FeatureNumbersFromFourAreRefusedWithoutTouchingTheCache) {
    // Numbers 4 and up, including 255, are refused with result 1 and presence false, and CPUID is
    // never called for them.
    for (u8 n : {(u8)4, (u8)5, (u8)255}) {
        bool bPresent = true;
        EXPECT_EQ(CpuHasFeature(&bPresent, n), 1u);
        EXPECT_FALSE(bPresent);
    }
    EXPECT_EQ(ScriptedCpu::nCpuidCalls, 0u);
    // Every real feature is still unknown: each is probed on its first query.
    for (u8 n = CPU_FEATURE_MMX; n <= CPU_FEATURE_SSE2; n++) {
        bool bPresent = false;
        EXPECT_EQ(CpuHasFeature(&bPresent, n), 0u);
        EXPECT_TRUE(bPresent);
        EXPECT_EQ(ScriptedCpu::nExecuteCalls, n + 1u);
    }
}

TEST_F(CpuFeatures, ProbesRunUnderTheirOwnHandlerAndRestoreThePreviousOnes) {
    struct sigaction mine, before[3], after[3];
    memset(&mine, 0, sizeof(mine));
    mine.sa_handler = ScriptedCpu::TestSigill;
    sigemptyset(&mine.sa_mask);
    struct sigaction saved;
    // TestSigill becomes the SIGILL handler so that a handler installed by the probe can be told
    // apart from it; the old handler is kept in saved and put back at the end.
    sigaction(SIGILL, &mine, &saved);
    const int signals[3] = {SIGILL, SIGSEGV, SIGBUS};
    for (int i = 0; i < 3; i++) sigaction(signals[i], nullptr, &before[i]);

    ScriptedCpu::execute = ScriptedCpu::ILLEGAL;
    bool bPresent = true;
    EXPECT_EQ(CpuHasFeature(&bPresent, CPU_FEATURE_SSE), 0u);
    EXPECT_FALSE(bPresent);
    EXPECT_TRUE(ScriptedCpu::bForeignSigill);

    for (int i = 0; i < 3; i++) {
        sigaction(signals[i], nullptr, &after[i]);
        // Comparing the handler pointer together with the SA_SIGINFO flag covers both forms of
        // handler.
        EXPECT_EQ((void*)after[i].sa_sigaction, (void*)before[i].sa_sigaction) << "signal " << signals[i];
        EXPECT_EQ(after[i].sa_flags & SA_SIGINFO, before[i].sa_flags & SA_SIGINFO) << "signal " << signals[i];
    }
    sigaction(SIGILL, &saved, nullptr);
}

struct FastMmxCase {
    u64 nMmxCost, nIntCost;  // ns per kernel call
    bool bFast;
};

// The MMX kernel must reach more than 2/3 of the integer kernel's rate; the thread runs at
// level 3 meanwhile and gets its own level back.
TEST_F(CpuFeatures, FastMmxFollowsTheTwoThirdsRule) {
    // The compared ratio is the MMX rate over the integer rate, here nIntCost / nMmxCost. For
    // example, 1000 / 1400 = 0.71 is above 2/3 and gives fast, while 1000 / 1600 = 0.625 is below
    // it.
    const FastMmxCase cases[] = {
        {1000, 1000, true},
        {1400, 1000, true},   // 71% of the integer rate
        {1600, 1000, false},  // 62%
        {3000, 1000, false},
        {5000000, 1000, false},  // one MMX call overruns the window: count 0
    };
    UseScriptedTimer(true);
    for (const FastMmxCase& c : cases) {
        SCOPED_TRACE(c.nMmxCost);
        ScriptedCpu::Reset(EDX_ALL);
        ScriptedCpu::nMmxCost = c.nMmxCost;
        ScriptedCpu::nIntCost = c.nIntCost;
        CPU_PROBE probe = ScriptedCpu::Probe();
        CpuProbeSet(&probe);
        g_Priorities.clear();
        bool bFast = !c.bFast;
        EXPECT_EQ(CpuHasFeature(&bFast, CPU_FEATURE_FASTMMX), 0u);
        EXPECT_EQ(bFast, c.bFast);
        // At least two calls of each kernel are expected, even in the case where one MMX call
        // overruns the window.
        EXPECT_GE(ScriptedCpu::nMmxCalls, 2u);
        EXPECT_GE(ScriptedCpu::nIntCalls, 2u);
        // The thread runs at level 3 during the benchmark, then gets back the 7 read at the start.
        EXPECT_EQ(g_Priorities, (std::vector<int>{3, 7}));
        // MMX itself was detected on the way and cached.
        EXPECT_EQ(ScriptedCpu::nExecuteCalls, 1u);
        bool bMmx = false;
        EXPECT_EQ(CpuHasFeature(&bMmx, CPU_FEATURE_MMX), 0u);
        EXPECT_TRUE(bMmx);
        EXPECT_EQ(ScriptedCpu::nExecuteCalls, 1u);
    }
    UseRealTimer();
}

TEST_F(CpuFeatures, FastMmxIsNotMeasuredWithoutMmxOrWithoutACounter) {
    // Reset alone changes what the installed probe reports. With the MMX bit clear, the answer is
    // no, with result 0, and no timer is needed.
    ScriptedCpu::Reset(EDX_ALL & ~(1u << 23));
    bool bFast = true;
    EXPECT_EQ(CpuHasFeature(&bFast, CPU_FEATURE_FASTMMX), 0u);
    EXPECT_FALSE(bFast);

    // Without a counter the query fails with result 1 instead of measuring on the millisecond
    // timer.
    UseScriptedTimer(false);
    ScriptedCpu::Reset(EDX_ALL);
    CPU_PROBE probe = ScriptedCpu::Probe();
    CpuProbeSet(&probe);
    bFast = true;
    EXPECT_EQ(CpuHasFeature(&bFast, CPU_FEATURE_FASTMMX), 1u);
    EXPECT_FALSE(bFast);
    UseRealTimer();

    // Neither case ran a kernel or touched the thread priority.
    EXPECT_EQ(ScriptedCpu::nMmxCalls + ScriptedCpu::nIntCalls, 0u);
    EXPECT_TRUE(g_Priorities.empty());
}

// The real processor: x86-64 always has MMX, SSE and SSE2, and the benchmark answers.
TEST_F(CpuFeatures, RealProcessor) {
    // The null probe selects the real processor, and HostResetDefaults replaces the priority
    // recorders with the real host functions.
    CpuProbeSet(nullptr);
    HostResetDefaults();
#if defined(__x86_64__)
    for (u8 n = CPU_FEATURE_MMX; n <= CPU_FEATURE_SSE2; n++) {
        bool bPresent = false;
        EXPECT_EQ(CpuHasFeature(&bPresent, n), 0u) << "feature " << (int)n;
        EXPECT_TRUE(bPresent) << "feature " << (int)n;
    }
#endif
    // On any processor the benchmark must answer with result 0; whether MMX counts as fast is not
    // checked.
    bool bFast = false;
    EXPECT_EQ(CpuHasFeature(&bFast, CPU_FEATURE_FASTMMX), 0u);
}

}  // namespace
