#include "osal/timer.h"

#include <pthread.h>

#include "osal/host.h"
#include "osal/lock.h"

// The timer guards itself with a plain mutex of its own: it is read while other locks are
// held, so it must be innermost and independent of the lock registry.
static struct {
    bool bInit;
    pthread_mutex_t section;
    bool bHasCounter;
    u64 nFrequency;
    u64 nLastCounter;
    u32 nLastTick;
    u64 nTotal;
} s_Timer;

static const u64 U64_MAX_VALUE = ~(u64)0;

// a * b, saturating at 2^64 - 1.
static u64 MulSaturate(u64 a, u64 b) {
    if (b != 0 && a > U64_MAX_VALUE / b) return U64_MAX_VALUE;
    return a * b;
}

void OsalTimerShutdown(void) {
    if (!s_Timer.bInit) return;
    pthread_mutex_destroy(&s_Timer.section);
    s_Timer.bInit = false;
}

void OsalTimerInit(void) {
    if (s_Timer.bInit) return;
    OsalInit();
    pthread_mutex_init(&s_Timer.section, nullptr);
    s_Timer.nTotal = 0;
    s_Timer.nLastTick = g_HostClock.pfnGetTickCount();
    s_Timer.bHasCounter = g_HostClock.pfnQueryFrequency(&s_Timer.nFrequency);
    if (s_Timer.bHasCounter && !g_HostClock.pfnQueryCounter(&s_Timer.nLastCounter)) s_Timer.bHasCounter = false;
    if (!s_Timer.bHasCounter) s_Timer.nFrequency = 0;
    s_Timer.bInit = true;
    g_HostProcess.pfnAtExit(OsalTimerShutdown);
}

u64 OsalTimerGetFrequency(void) { return s_Timer.bHasCounter ? s_Timer.nFrequency : 1000; }

u64 OsalTimerGetTicks(void) {
    pthread_mutex_lock(&s_Timer.section);
    u32 t = g_HostClock.pfnGetTickCount();
    u64 nMs = t > s_Timer.nLastTick ? (u64)(t - s_Timer.nLastTick) : 0;
    s_Timer.nLastTick = t;
    if (!s_Timer.bHasCounter) {
        s_Timer.nTotal += nMs;
    } else {
        u64 c = s_Timer.nLastCounter;
        g_HostClock.pfnQueryCounter(&c);
        u64 d = c > s_Timer.nLastCounter ? c - s_Timer.nLastCounter : 0;
        s_Timer.nLastCounter = c;
        // The interval in milliseconds by the counter, cross-checked against the tick count.
        u64 q = s_Timer.nFrequency ? MulSaturate(d, 1000) / s_Timer.nFrequency : 0;
        u64 nApart = q > nMs ? q - nMs : nMs - q;
        if (nApart >= 51) d = s_Timer.nFrequency ? MulSaturate(nMs, s_Timer.nFrequency) / 1000 : 0;
        s_Timer.nTotal += d;
    }
    u64 nTotal = s_Timer.nTotal;
    pthread_mutex_unlock(&s_Timer.section);
    return nTotal;
}

u64 OsalTimerElapsed(u64 nStart) { return OsalTimerGetTicks() - nStart; }
