#include "capture/captureclock.h"

#include <atomic>

#include "capture/frametime.h"
#include "osal/host.h"

static const u64 NS_PER_SECOND = 1000000000u;
static const u64 CLOCK_START_NS = NS_PER_SECOND;  // where the counter stands during start-up
static const u64 FIRST_FRAME_LEAD_NS = 1000;

static std::atomic<u64> s_nClockNs{CLOCK_START_NS};

static bool CaptureQueryCounter(u64* pnCounter) {
    *pnCounter = s_nClockNs.load();
    return true;
}
static bool CaptureQueryFrequency(u64* pnFrequency) {
    *pnFrequency = NS_PER_SECOND;
    return true;
}
// The tick count follows the counter, so the timer and the demo clock never see a jump.
static u32 CaptureTickCount(void) { return (u32)(s_nClockNs.load() / 1000000u); }

void CaptureClockInstall(void) {
    s_nClockNs.store(CLOCK_START_NS);
    g_HostClock.pfnQueryCounter = CaptureQueryCounter;
    g_HostClock.pfnQueryFrequency = CaptureQueryFrequency;
    g_HostClock.pfnGetTickCount = CaptureTickCount;
}

void CaptureClockSetFrame(u64 n, u32 nFps) { s_nClockNs.store(CLOCK_START_NS + FIRST_FRAME_LEAD_NS + FrameClockNs(n, nFps)); }
