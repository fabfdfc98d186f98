#include "osal/cpufeatures.h"

#include <csetjmp>
#include <csignal>
#include <cstring>

#include "osal/host.h"
#include "osal/lock.h"
#include "osal/timer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define CPU_X86 1
#endif

// Cached answer per feature; 0 means not yet asked.
enum : u8 { CPU_UNKNOWN = 0, CPU_PRESENT = 1, CPU_ABSENT = 2, CPU_FAILED = 3 };

static bool s_bInit;
static OsalLock* s_pLock;
static u8 s_Cache[CPU_FEATURE_COUNT];  // zero at process start

//------------------------------------------------------------------------------------------------
// Default probes
//------------------------------------------------------------------------------------------------

#ifdef CPU_X86

static bool DefaultCpuid(u32 nLeaf, u32 pRegs[4]) {
    return __get_cpuid(nLeaf, &pRegs[0], &pRegs[1], &pRegs[2], &pRegs[3]) != 0;
}

static void DefaultExecute(u8 nFeature) {
    switch (nFeature) {
    case CPU_FEATURE_MMX:
        __asm__ volatile("pxor %%mm0, %%mm0\n\temms" ::: "mm0");
        break;
    case CPU_FEATURE_SSE:
        __asm__ volatile("xorps %%xmm0, %%xmm0" ::: "xmm0");
        break;
    case CPU_FEATURE_SSE2:
        __asm__ volatile("xorpd %%xmm0, %%xmm0" ::: "xmm0");
        break;
    }
}

static void DefaultKernelMmx(void) {
    u64 v = 0;
    for (int r = 0; r < 100; r++)
        __asm__ volatile(".rept 16\n\tmovq %0, %%mm0\n\tmovq %%mm0, %0\n\t.endr" : "+r"(v) : : "mm0");
    __asm__ volatile("emms");
}

static void DefaultKernelInt(void) {
    u64 v = 0, t;
    for (int r = 0; r < 100; r++)
        __asm__ volatile(".rept 16\n\tmov %0, %1\n\tmov %1, %0\n\t.endr" : "+r"(v), "=&r"(t));
}

#else

// No x86 identification here: every feature reads as absent and the mixer keeps its
// reference loops.
static bool DefaultCpuid(u32, u32 pRegs[4]) {
    memset(pRegs, 0, 4 * sizeof(u32));
    return true;
}
static void DefaultExecute(u8) {}
static void DefaultKernelMmx(void) {}
static void DefaultKernelInt(void) {}

#endif

const CPU_PROBE g_CpuProbeDefault = {DefaultCpuid, DefaultExecute, DefaultKernelMmx, DefaultKernelInt};
static CPU_PROBE s_Probe = g_CpuProbeDefault;

//------------------------------------------------------------------------------------------------
// Running a probe under a fault handler
//------------------------------------------------------------------------------------------------

enum : u32 { PROBE_RAN, PROBE_ILLEGAL, PROBE_FAULT };

// The synchronous fault signals caught while a probe runs; SIGILL means "not supported",
// any other means detection failed.
static const int s_Signals[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};
static const int SIGNAL_COUNT = sizeof(s_Signals) / sizeof(s_Signals[0]);
static struct sigaction s_OldActions[SIGNAL_COUNT];  // displaced handlers, under the feature lock
static thread_local sigjmp_buf* t_pProbeJump;        // set while this thread runs a probe

static void ProbeSignal(int nSignal, siginfo_t* pInfo, void* pContext) {
    if (t_pProbeJump) siglongjmp(*t_pProbeJump, nSignal);
    // A fault on another thread during the probe: it belongs to the displaced handler.
    for (int i = 0; i < SIGNAL_COUNT; i++) {
        if (s_Signals[i] != nSignal) continue;
        const struct sigaction& old = s_OldActions[i];
        if (old.sa_flags & SA_SIGINFO) {
            old.sa_sigaction(nSignal, pInfo, pContext);
        } else if (old.sa_handler == SIG_DFL) {
            sigaction(nSignal, &old, nullptr);
            raise(nSignal);  // pending until this handler returns, then the default action
        } else if (old.sa_handler != SIG_IGN) {
            old.sa_handler(nSignal);
        }
    }
}

// Runs pfnProbe(pArgument) with the fault handlers installed, and restores the previous
// handlers afterwards. Called under the feature lock.
static u32 RunGuarded(void (*pfnProbe)(void*), void* pArgument) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = ProbeSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < SIGNAL_COUNT; i++) sigaction(s_Signals[i], &action, &s_OldActions[i]);

    sigjmp_buf jump;
    volatile u32 nResult = PROBE_RAN;
    int nSignal = sigsetjmp(jump, 1);
    if (nSignal == 0) {
        t_pProbeJump = &jump;
        pfnProbe(pArgument);
    } else {
        nResult = nSignal == SIGILL ? PROBE_ILLEGAL : PROBE_FAULT;
    }
    t_pProbeJump = nullptr;

    for (int i = 0; i < SIGNAL_COUNT; i++) sigaction(s_Signals[i], &s_OldActions[i], nullptr);
    return nResult;
}

struct CPUID_CALL {
    u32 nLeaf;
    u32 regs[4];
    bool bOk;
};

static void ProbeCpuid(void* pCall) {
    CPUID_CALL* p = (CPUID_CALL*)pCall;
    p->bOk = s_Probe.pfnCpuid(p->nLeaf, p->regs);
}

static void ProbeExecute(void* pFeature) { s_Probe.pfnExecute(*(u8*)pFeature); }

//------------------------------------------------------------------------------------------------
// Detection
//------------------------------------------------------------------------------------------------

// CPUID leaf 1, EDX: the identification bit of MMX, SSE and SSE2.
static const u32 s_EdxBit[3] = {1u << 23, 1u << 25, 1u << 26};

static u8 DetectInstructionSet(u8 nFeature) {
    CPUID_CALL call = {0, {0, 0, 0, 0}, false};
    if (RunGuarded(ProbeCpuid, &call) != PROBE_RAN || !call.bOk) return CPU_FAILED;
    u32 nMaxLeaf = call.regs[0];
    call = {1, {0, 0, 0, 0}, false};
    if (nMaxLeaf >= 1 && (RunGuarded(ProbeCpuid, &call) != PROBE_RAN || !call.bOk)) return CPU_FAILED;
    if (!(call.regs[3] & s_EdxBit[nFeature])) return CPU_ABSENT;
    switch (RunGuarded(ProbeExecute, &nFeature)) {
    case PROBE_RAN: return CPU_PRESENT;
    case PROBE_ILLEGAL: return CPU_ABSENT;
    default: return CPU_FAILED;
    }
}

// Calls of pfnKernel completed within nWindow ticks, counted from a fresh tick edge; the
// first call is not counted, and a first call that overruns the window gives 0.
static u64 CountKernelCalls(void (*pfnKernel)(void), u64 nWindow) {
    u64 nPrevious = OsalTimerGetTicks(), nStart;
    while ((nStart = OsalTimerGetTicks()) == nPrevious) {
    }
    pfnKernel();
    if (OsalTimerElapsed(nStart) >= nWindow) return 0;
    u64 nCalls = 0;
    do {
        pfnKernel();
        nCalls++;
    } while (OsalTimerElapsed(nStart) < nWindow);
    return nCalls;
}

static u64 Min(u64 a, u64 b) { return a < b ? a : b; }

// MMX moves are fast when the MMX kernel reaches more than 2/3 of the integer kernel's rate,
// each taken as the lower of two counts over a window of 1/256 s.
static u8 DetectFastMmx(void) {
    u64 nFrequency = OsalTimerGetFrequency();
    if (nFrequency <= 1000) return CPU_FAILED;  // no high-resolution counter
    int nSavedPriority = OsalThreadGetPriority();
    OsalThreadSetPriority(3);
    u64 nWindow = nFrequency >> 8;
    u64 a = Min(CountKernelCalls(s_Probe.pfnKernelMmx, nWindow), CountKernelCalls(s_Probe.pfnKernelMmx, nWindow));
    u64 b = Min(CountKernelCalls(s_Probe.pfnKernelInt, nWindow), CountKernelCalls(s_Probe.pfnKernelInt, nWindow));
    OsalThreadSetPriority(nSavedPriority);
    return a + (a >> 1) > b ? CPU_PRESENT : CPU_ABSENT;
}

// The cached state of nFeature, detected now when not yet known. Under the feature lock.
static u8 FeatureState(u8 nFeature) {
    if (s_Cache[nFeature] != CPU_UNKNOWN) return s_Cache[nFeature];
    u8 nState;
    if (nFeature == CPU_FEATURE_FASTMMX) {
        nState = FeatureState(CPU_FEATURE_MMX);
        if (nState == CPU_PRESENT) nState = DetectFastMmx();
    } else {
        nState = DetectInstructionSet(nFeature);
    }
    s_Cache[nFeature] = nState;
    return nState;
}

//------------------------------------------------------------------------------------------------
// Interface
//------------------------------------------------------------------------------------------------

static void CpuFeatureExit(void) {
    OsalLockDestroy(s_pLock);
    s_pLock = nullptr;
    s_bInit = false;
}

u32 CpuFeatureInit(void) {
    if (s_bInit) return 0;
    OsalInit();
    OsalLockInit();
    OsalTimerInit();
    s_pLock = OsalLockCreate();
    if (!s_pLock) return 1;
    s_bInit = true;
    g_HostProcess.pfnAtExit(CpuFeatureExit);
    return 0;
}

u32 CpuHasFeature(bool* pbPresent, u8 nFeature) {
    *pbPresent = false;
    if (nFeature >= CPU_FEATURE_COUNT || !s_bInit) return 1;
    OsalLockEnter(s_pLock);
    u8 nState = FeatureState(nFeature);
    OsalLockLeave(s_pLock);
    *pbPresent = nState == CPU_PRESENT;
    return nState == CPU_FAILED ? 1 : 0;
}

void CpuProbeSet(const CPU_PROBE* pProbe) {
    if (s_pLock) OsalLockEnter(s_pLock);
    s_Probe = pProbe ? *pProbe : g_CpuProbeDefault;
    memset(s_Cache, 0, sizeof(s_Cache));
    if (s_pLock) OsalLockLeave(s_pLock);
}
