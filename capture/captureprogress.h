// The capture's progress bar on standard error: redrawn on one line on a terminal, else a line
// every 10 seconds.
#pragma once

#include "osal/types.h"

struct PROGRESS {
    f64 fStart;       // wall time of the first frame
    f64 fLastShown;
    u64 nTotal;       // frames expected to run, from frame 0
    bool bTerminal;   // standard error is a terminal: redraw one line
};

// Seconds on a monotonic wall clock.
f64 WallSeconds(void);
// Shows nDone of the frames with the rate so far and the time left, unless a line was shown
// less than the interval ago; bFinal always shows and ends the line.
void ShowProgress(PROGRESS* pProgress, u64 nDone, bool bFinal);
