// Process entry of the demo.
#include <cstdio>
#include <cstring>

#include "app/entry.h"
#include "osal/glwindow.h"
#include "render/gl.h"

static const char USAGE[] =
    "Usage: demo [--window] [--gl=fixed|shaders] [--help]\n"
    "Plays the demo full screen at 1024x768 with its soundtrack, SOUNDTRACK_MAINTHEMEVERSION.ogg,\n"
    "read from the working directory; Escape or closing the window leaves.\n"
    "  --window  play in a 1024x768 window instead, leaving the display mode alone\n"
    "  --gl=fixed    draw with fixed-function OpenGL (the default)\n"
    "  --gl=shaders  draw through the shader layer that the web build uses\n"
    "  --help    show this text and exit\n";

// Options are read left to right. "--help" exits with 0 as soon as it is reached. Any other
// unrecognised option exits with 2 before the demo starts, even after valid options.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--window") == 0) {
            OsalGlSetWindowed(true);
            continue;
        }
        if (std::strcmp(argv[i], "--gl=fixed") == 0 || std::strcmp(argv[i], "--gl=shaders") == 0) {
            // argv[i][5] is the character after "--gl=", and the comparison above has already
            // limited the option to "fixed" or "shaders", so 's' selects the shader layer and
            // anything else selects fixed-function drawing.
            GlSetBackend(argv[i][5] == 's' ? GL_BACKEND_SHADERS : GL_BACKEND_FIXED);
            continue;
        }
        std::fprintf(stderr, "demo: unknown option '%s'\n%s", argv[i], USAGE);
        return 2;
    }
    return DemoMain();
}
