// capture: plays the demo offline at a fixed frame rate and records it (capture/capturerun.h).
#include <cstdio>

#include "capture/captureoptions.h"
#include "capture/capturerun.h"

int main(int argc, char** argv) {
    CAPTURE_OPTIONS options;
    if (CaptureParseOptions(argc, argv, &options) != 0) return 2;
    if (options.bHelp) {
        std::fputs(g_szCaptureUsage, stdout);
        return 0;
    }
    return CaptureRun(&options);
}
