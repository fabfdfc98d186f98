// Process entry of the demo.
#include <cstdio>
#include <cstring>

#include "app/entry.h"
#include "osal/datafile.h"
#include "osal/glwindow.h"
#include "render/gl.h"

// %s: the data folder of this program.
static const char USAGE[] =
    "Usage: zorbla [--window] [--gl=fixed|shaders] [--help] [--version]\n"
    "Plays the demo full screen at 1024x768 with its soundtrack, SOUNDTRACK_MAINTHEMEVERSION.ogg,\n"
    "read from the working directory, or when none is there from %s;\n"
    "Escape or closing the window leaves.\n"
    "  --window      play in a 1024x768 window instead, leaving the display mode alone\n"
    "  --gl=fixed    draw with fixed-function OpenGL (the default)\n"
    "  --gl=shaders  draw through the shader layer that the web build uses\n"
    "  --help        show this text and exit\n"
    "  --version     show the version and exit\n";

int main(int argc, char** argv) {
    char szExe[OSAL_PATH_MAX], szData[OSAL_PATH_MAX] = "<prefix>/share/zorbla";
    if (OsalExeFolder(szExe, sizeof szExe) == 0) OsalDataFolder(szExe, szData, sizeof szData);
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(USAGE, szData);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zorbla %s\n", ZORBLA_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--window") == 0) {
            OsalGlSetWindowed(true);
            continue;
        }
        if (std::strcmp(argv[i], "--gl=fixed") == 0 || std::strcmp(argv[i], "--gl=shaders") == 0) {
            GlSetBackend(argv[i][5] == 's' ? GL_BACKEND_SHADERS : GL_BACKEND_FIXED);
            continue;
        }
        std::fprintf(stderr, "zorbla: unknown option '%s'\n", argv[i]);
        std::fprintf(stderr, USAGE, szData);
        return 2;
    }
    return DemoMain();
}
