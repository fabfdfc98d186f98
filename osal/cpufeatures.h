// Processor features: whether this processor, under this operating system, offers MMX, SSE,
// SSE2, and fast moves between MMX and general registers. Each answer is found once per
// process (the identification bit, then the feature's instruction actually executed under a
// fault handler, or a short benchmark for the fourth) and cached from then on.
#pragma once

#include "osal/types.h"

enum : u8 {
    CPU_FEATURE_MMX = 0,
    CPU_FEATURE_SSE = 1,
    CPU_FEATURE_SSE2 = 2,
    CPU_FEATURE_FASTMMX = 3,  // MMX <-> general register moves reach 2/3 of the integer rate
    CPU_FEATURE_COUNT = 4,
};

// Once per process: OsalInit, OsalLockInit, OsalTimerInit and the feature lock, destroyed at
// exit. 0 on success (also when already done), 1 when the lock cannot be created.
u32 CpuFeatureInit(void);
// *pbPresent = whether feature nFeature is there; 0 on success. 1 with *pbPresent = false
// when detection failed (cached like any answer) or nFeature >= CPU_FEATURE_COUNT.
// Needs CpuFeatureInit.
u32 CpuHasFeature(bool* pbPresent, u8 nFeature);

// The processor-level operations that detection runs, each called under a fault handler
// where it executes an instruction the processor may refuse. The defaults use CPUID and the
// real instructions; tests install scripted ones.
struct CPU_PROBE {
    bool (*pfnCpuid)(u32 nLeaf, u32 pRegs[4]);  // EAX, EBX, ECX, EDX; false: no CPUID
    void (*pfnExecute)(u8 nFeature);            // MMX, SSE or SSE2: one instruction of it
    void (*pfnKernelMmx)(void);  // 100 x 32 dependent moves alternating MMX and general registers
    void (*pfnKernelInt)(void);  // 100 x 32 dependent moves between general registers
};
extern const CPU_PROBE g_CpuProbeDefault;
// Installs pProbe (null: the default) and forgets every cached answer, which came from the
// probe before. Call it while no other thread queries.
void CpuProbeSet(const CPU_PROBE* pProbe);
