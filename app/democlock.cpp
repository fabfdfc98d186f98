#include "app/democlock.h"

#include "osal/host.h"
#include "osal/lock.h"
#include "osal/timer.h"

OsalLock* g_pDemoClockLock;

static DEMOCLOCK s_Clock;

// The interval since the previous reading is dropped when the timer claims more than this
// many times the tick count's interval, plus an allowance.
static const u32 JUMP_FACTOR = 4;
static const u32 JUMP_ALLOWANCE_MS = 50;

// Moves the elapsed milliseconds into the offset and measures afresh from nCounter.
static void FoldAndRebase(DEMOCLOCK* pClock, u64 nCounter) {
    pClock->nOffsetMs += pClock->nElapsedMs;
    pClock->nElapsedMs = 0;
    pClock->nBaseCounter = nCounter;
}

u32 DemoClockRead(DEMOCLOCK* pClock, const DEMOCLOCK_SOURCE* pSource) {
    if (pClock->nFrequency == 0) pClock->nFrequency = pSource->pfnGetFrequency();
    if (pClock->nLastCounter == 0) pClock->nLastCounter = pClock->nBaseCounter = pSource->pfnGetTicks();
    if (pClock->nLastTick == 0) pClock->nLastTick = pSource->pfnGetTickCount();

    u64 c = pSource->pfnGetTicks();
    if (c < pClock->nLastCounter) {  // the timer ran backwards: hold still, count on from c
        FoldAndRebase(pClock, c);
        pClock->nLastCounter = c;
    }

    u32 t = pSource->pfnGetTickCount();
    u32 dt = t >= pClock->nLastTick ? t - pClock->nLastTick : 0;
    pClock->nLastTick = t;

    u64 dms = (c - pClock->nLastCounter) * 1000 / pClock->nFrequency;
    if (dms > 0xFFFFFFFFu || (u32)dms > JUMP_FACTOR * dt + JUMP_ALLOWANCE_MS) {
        // The timer leapt ahead of the tick count: drop this interval for good.
        pClock->nOffsetMs += pClock->nElapsedMs;
        pClock->nBaseCounter = c;
    }
    pClock->nLastCounter = c;

    u64 q = (c - pClock->nBaseCounter) / pClock->nFrequency;
    pClock->nOffsetMs += (u32)(q * 1000);
    pClock->nBaseCounter += q * pClock->nFrequency;
    pClock->nElapsedMs = (u32)((c - pClock->nBaseCounter) * 1000 / pClock->nFrequency);
    return pClock->nOffsetMs + pClock->nElapsedMs;
}

static u32 HostTickCount(void) { return g_HostClock.pfnGetTickCount(); }

static const DEMOCLOCK_SOURCE s_TimerSource = {OsalTimerGetTicks, OsalTimerGetFrequency, HostTickCount};

u32 GetDemoTime(void) {
    OsalLockEnter(g_pDemoClockLock);
    u32 nNow = DemoClockRead(&s_Clock, &s_TimerSource);
    OsalLockLeave(g_pDemoClockLock);
    return nNow;
}
