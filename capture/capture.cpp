// zorbla-capture: plays the demo offline at a fixed frame rate and records it (capture/capturerun.h).
#include <cstdio>

#include "capture/captureoptions.h"
#include "capture/capturerun.h"
#include "render/gl.h"

int main(int argc, char** argv) {
    CAPTURE_OPTIONS options;
    if (CaptureParseOptions(argc, argv, &options) != 0) return 2;
    if (options.bHelp) {
        std::fputs(g_szCaptureUsage, stdout);
        return 0;
    }
    if (options.bVersion) {
        std::printf("zorbla-capture %s\n", ZORBLA_VERSION);
        return 0;
    }
    GlSetBackend(options.bGlShaders ? GL_BACKEND_SHADERS : GL_BACKEND_FIXED);
    return CaptureRun(&options);
}
