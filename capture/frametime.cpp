#include "capture/frametime.h"

static const u64 NS_PER_SECOND = 1000000000u;

// Both products stay far inside 64 bits: n is below 3600 s x 240 fps, the factors below 2^30.
u64 FrameClockNs(u64 n, u32 nFps) { return n * NS_PER_SECOND / nFps; }

u64 FrameSoundStart(u64 n, u32 nFps, u32 nRate) { return n * nRate / nFps; }
