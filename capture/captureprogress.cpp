/*
 * Prints a text progress bar on standard error, throttled by fLastShown in PROGRESS; the caller
 * fills fStart, nTotal and bTerminal before the first call, and each shown line moves fLastShown
 * on.
 */
#include "capture/captureprogress.h"

#include <cstdio>
#include <ctime>

f64 WallSeconds(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (f64)ts.tv_sec + ts.tv_nsec * 1e-9;
}

void ShowProgress(PROGRESS* pProgress, u64 nDone, bool bFinal) {
    const f64 fNow = WallSeconds();
    const f64 fInterval = pProgress->bTerminal ? 0.25 : 10.0;
    if (!bFinal && fNow - pProgress->fLastShown < fInterval) return;
    pProgress->fLastShown = fNow;
    const f64 fElapsed = fNow - pProgress->fStart;
    const f64 fRate = fElapsed > 0.0 ? nDone / fElapsed : 0.0;
    // A run longer than expected raises the total to nDone, so the bar never passes full and the
    // time left never goes negative.
    const u64 nTotal = nDone > pProgress->nTotal ? nDone : pProgress->nTotal;
    const f64 fLeft = bFinal || fRate <= 0.0 ? 0.0 : (nTotal - nDone) / fRate;
    const int nWidth = 30;
    // For example, 15 of 60 frames fills 30 x 15 / 60 = 7 cells.
    const int nFilled = nTotal ? (int)(nWidth * nDone / nTotal) : nWidth;
    char szBar[nWidth + 1];
    for (int i = 0; i < nWidth; i++) szBar[i] = i < nFilled ? '#' : '.';
    szBar[nWidth] = 0;
    std::fprintf(stderr, "%s[%s] %llu/%llu frames  %.1f fps  %d:%02d left  %s", pProgress->bTerminal ? "\r" : "", szBar,
                 (unsigned long long)nDone, (unsigned long long)nTotal, fRate, (int)fLeft / 60, (int)fLeft % 60,
                 pProgress->bTerminal && !bFinal ? "" : "\n");
    std::fflush(stderr);
}
