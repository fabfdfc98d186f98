// High-resolution timer: one process-wide monotonic count of performance-counter ticks that
// never runs backwards and does not jump when the counter misbehaves. Each reading measures
// the interval since the previous one by the counter and by the millisecond tick count; when
// the two disagree by more than 50 ms the tick count is trusted for that interval. Without a
// counter the timer counts milliseconds.
#pragma once

#include "osal/types.h"

// Once per process: reads the counter and the tick count and registers the teardown at exit.
void OsalTimerInit(void);
// Ticks per second: the counter's frequency, or 1000 without a counter. Takes no lock.
u64 OsalTimerGetFrequency(void);
// The ticks accumulated since OsalTimerInit, after adding the interval since the last reading.
u64 OsalTimerGetTicks(void);
// OsalTimerGetTicks() - nStart.
u64 OsalTimerElapsed(u64 nStart);
// The exit handler: deletes the timer's mutex and clears the initialised flag, so that a
// later OsalTimerInit starts over. Does nothing when the timer is not initialised.
void OsalTimerShutdown(void);
