// Demo clock: the demo time in whole milliseconds, 0 at the first reading, then following the
// high-resolution timer. An interval in which the timer leaps far ahead of the millisecond
// tick count (or runs backwards) is dropped: the clock holds still for that reading.
#pragma once

#include "osal/types.h"

struct OsalLock;

// Guards the process-wide clock; created by the entry before the first reading and
// destroyed at shut-down after the last.
extern OsalLock* g_pDemoClockLock;

// Milliseconds since the first reading. Every call is a reading and updates the clock.
// Needs OsalTimerInit and g_pDemoClockLock.
u32 GetDemoTime(void);

// The clock's state. All zero before the first reading.
struct DEMOCLOCK {
    u64 nFrequency;    // timer ticks per second (0 = not yet taken)
    u64 nLastCounter;  // timer value at the previous reading (0 = no reading yet)
    u64 nBaseCounter;  // timer value nElapsedMs is measured from; trails the last reading by < 1 s
    u32 nElapsedMs;    // ms from nBaseCounter to the previous reading, 0..999
    u32 nOffsetMs;     // ms accumulated before nBaseCounter, in whole seconds and folds
    u32 nLastTick;     // millisecond tick count at the previous reading (0 = not yet taken)
};

// Where a clock reads its time: the timer's ticks and frequency, and the tick count.
struct DEMOCLOCK_SOURCE {
    u64 (*pfnGetTicks)(void);
    u64 (*pfnGetFrequency)(void);
    u32 (*pfnGetTickCount)(void);
};

// One reading of pClock from pSource, without locking: nOffsetMs + nElapsedMs afterwards.
// GetDemoTime is this on the process-wide clock under g_pDemoClockLock.
u32 DemoClockRead(DEMOCLOCK* pClock, const DEMOCLOCK_SOURCE* pSource);
