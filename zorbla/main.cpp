// Process entry of the demo.
#include <cstdio>
#include <cstring>

#include "app/displaysize.h"
#include "app/entry.h"
#include "osal/datafile.h"
#include "osal/glwindow.h"
#include "render/gl.h"

// %s: the data folder of this program.
static const char USAGE[] =
    "Usage: zorbla [--desktop | --window[=WxH]] [--gl=fixed|shaders] [--help] [--version]\n"
    "Plays the demo full screen at 1024x768 with its soundtrack, SOUNDTRACK_MAINTHEMEVERSION.ogg,\n"
    "read from the working directory, or when none is there from %s;\n"
    "Escape or closing the window leaves.\n"
    "  --desktop       full screen at the desktop's resolution, without switching the display\n"
    "                  mode: a sharp 4:3 picture as large as fits, between black bars\n"
    "  --window[=WxH]  play in a window (default 1024x768) instead, leaving the display mode\n"
    "                  alone; it can be resized and the 4:3 picture follows\n"
    "  --gl=fixed      draw with fixed-function OpenGL (the default)\n"
    "  --gl=shaders    draw through the shader layer that the web build uses\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n";

// Printed only after DemoMain has returned a non-zero status and OsalGlModeMissing reports that
// the 1024x768 mode was missing.
static const char NO_MODE_HINT[] =
    "This screen has no 1024x768 mode: --desktop plays full screen at the screen's own resolution,\n"
    "--window=WxH in a window.\n";

// The installed data folder, for the usage text.
static char s_szData[OSAL_PATH_MAX] = "<prefix>/share/zorbla";

// Prints the message with the offending argument, then the whole usage text, all to stderr. It
// returns 2 so that main can return it directly as the bad-usage status.
static int BadOption(const char* pszFormat, const char* pszArgument) {
    std::fprintf(stderr, "zorbla: ");
    std::fprintf(stderr, pszFormat, pszArgument);
    std::fputc('\n', stderr);
    std::fprintf(stderr, USAGE, s_szData);
    return 2;
}

int main(int argc, char** argv) {
    char szExe[OSAL_PATH_MAX];
    // If the executable's folder cannot be found, s_szData keeps its placeholder text for the
    // usage output.
    if (OsalExeFolder(szExe, sizeof szExe) == 0) OsalDataFolder(szExe, s_szData, sizeof s_szData);
    const char* pszPlacement = nullptr;  // the placement option given, for the message on a second
    // Arguments are handled in order. --help and --version exit at once, but a bad option that
    // comes before them exits with 2 first.
    for (int i = 1; i < argc; i++) {
        const char* pszArg = argv[i];
        if (std::strcmp(pszArg, "--help") == 0) {
            std::printf(USAGE, s_szData);
            return 0;
        }
        if (std::strcmp(pszArg, "--version") == 0) {
            std::printf("zorbla %s\n", ZORBLA_VERSION);
            return 0;
        }
        if (std::strcmp(pszArg, "--gl=fixed") == 0 || std::strcmp(pszArg, "--gl=shaders") == 0) {
            // pszArg[5] is the first character after "--gl=", so 's' selects shaders. With several
            // --gl options, the last one wins.
            GlSetBackend(pszArg[5] == 's' ? GL_BACKEND_SHADERS : GL_BACKEND_FIXED);
            continue;
        }
        const bool bDesktop = std::strcmp(pszArg, "--desktop") == 0;
        // Matches bare "--window" or "--window=..."; anything else such as "--windowed" falls
        // through as an unknown option.
        const bool bWindow = std::strcmp(pszArg, "--window") == 0 || std::strncmp(pszArg, "--window=", 9) == 0;
        if (!bDesktop && !bWindow) return BadOption("unknown option '%s'", pszArg);
        // Any second placement option is rejected, even a repeat of the same one.
        if (pszPlacement) return BadOption("choose one of --desktop and --window, not both (at '%s')", pszArg);
        pszPlacement = pszArg;
        if (bDesktop) {
            OsalGlSetPlacement(OSAL_GL_DESKTOP, {});
            continue;
        }
        OSAL_GL_SIZE size = {};
        // pszArg[8] is '=' only in the "--window=" form. Bare "--window" has its terminator there,
        // so the zero-initialised size is passed on unchanged.
        if (pszArg[8] == '=' && !ParseDisplaySize(pszArg + 9, &size))
            return BadOption("--window takes a size such as --window=1280x960, not '%s'", pszArg);
        OsalGlSetPlacement(OSAL_GL_RESIZABLE, size);
    }
    // DemoMain runs with the backend and placement chosen above, and its status becomes the exit
    // status.
    const int nStatus = DemoMain();
    if (nStatus != 0 && OsalGlModeMissing()) std::fputs(NO_MODE_HINT, stderr);
    return nStatus;
}
