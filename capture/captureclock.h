// The capture's host clock: the performance counter (in nanoseconds) and the tick count (in
// milliseconds) stand still until moved by hand, one frame at a time. The audio thread reads
// them too.
#pragma once

#include "osal/types.h"

// Puts the capture clock into g_HostClock (counter, frequency, tick count; sleeping stays real,
// stopping the audio thread waits for it in short sleeps) and sets it to the start-up time.
void CaptureClockInstall(void);
// Moves the clock to where frame n of nFps frames per second is drawn: FrameClockNs(n, nFps)
// after the first frame, which comes a microsecond after start-up (so the timer has moved for
// the demo clock's first frame reading, but the sound heard has not).
void CaptureClockSetFrame(u64 n, u32 nFps);
