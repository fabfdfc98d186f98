// A scripted high-resolution counter and millisecond tick count for the host clock.
#pragma once

#include "osal/host.h"

// Every test shares these static fields. Install resets all four and points the three g_HostClock
// hooks at this struct, so it has to run before the code under test reads the clock.
struct ScriptedClock {
    static inline bool bHasCounter = true;
    static inline u64 nCounter = 1;
    static inline u64 nFrequency = 1000000000u;
    static inline u32 nTick = 1;

    // When bHasCounter is false, *p is left untouched and false is returned.
    static bool QueryCounter(u64* p) {
        if (bHasCounter) *p = nCounter;
        return bHasCounter;
    }
    static bool QueryFrequency(u64* p) {
        if (bHasCounter) *p = nFrequency;
        return bHasCounter;
    }
    static u32 GetTickCount() { return nTick; }

    // Moves both readings on by nMs milliseconds.
    static void Advance(u32 nMs) {
        // The counter moves in frequency units, multiplying before dividing: at 1,000,000,000 Hz,
        // Advance(16) adds 16,000,000, and at 1000 Hz it adds 16.
        nCounter += (u64)nMs * nFrequency / 1000u;
        nTick += nMs;
    }

    static void Install(bool bCounter, u64 nCounterStart, u32 nTickStart, u64 nFreq = 1000000000u) {
        bHasCounter = bCounter;
        nCounter = nCounterStart;
        nTick = nTickStart;
        nFrequency = nFreq;
        g_HostClock.pfnQueryCounter = QueryCounter;
        g_HostClock.pfnQueryFrequency = QueryFrequency;
        g_HostClock.pfnGetTickCount = GetTickCount;
    }
};
