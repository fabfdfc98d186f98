// When a capture draws each frame and which sound is heard with it, in exact integer
// arithmetic: a frame period is rarely a whole number of nanoseconds (1/60 s is not), so a
// period rounded once and multiplied would drift from the demo's milliseconds.
#pragma once

#include "osal/types.h"

// Nanoseconds from frame 0 to frame n at nFps frames per second: n x 10^9 / nFps, rounded
// down. The demo's clock therefore reads n x 1000 / nFps ms, rounded down, at frame n.
u64 FrameClockNs(u64 n, u32 nFps);
// The sound frame at nRate Hz under the play cursor when frame n is drawn: n x nRate / nFps,
// rounded down. Frame n is heard with the sound frames from here to where frame n + 1's begin.
u64 FrameSoundStart(u64 n, u32 nFps, u32 nRate);
