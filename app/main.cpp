// Process entry of the demo.
#include <cstdio>
#include <cstring>

#include "app/displaysize.h"
#include "app/entry.h"
#include "osal/glwindow.h"

static const char USAGE[] =
    "Usage: demo [--desktop | --window[=WxH]] [--help]\n"
    "Plays the demo full screen at 1024x768 with its soundtrack, SOUNDTRACK_MAINTHEMEVERSION.ogg,\n"
    "read from the working directory; Escape or closing the window leaves.\n"
    "  --desktop       full screen at the desktop's resolution, without switching the display\n"
    "                  mode: a sharp 4:3 picture as large as fits, between black bars\n"
    "  --window[=WxH]  play in a window (default 1024x768) instead, leaving the display mode\n"
    "                  alone; it can be resized and the 4:3 picture follows\n"
    "  --help          show this text and exit\n";

static const char NO_MODE_HINT[] =
    "This screen has no 1024x768 mode: --desktop plays full screen at the screen's own resolution,\n"
    "--window=WxH in a window.\n";

static int BadOption(const char* pszFormat, const char* pszArgument) {
    std::fprintf(stderr, "demo: ");
    std::fprintf(stderr, pszFormat, pszArgument);
    std::fprintf(stderr, "\n%s", USAGE);
    return 2;
}

int main(int argc, char** argv) {
    const char* pszPlacement = nullptr;  // the placement option given, for the message on a second
    for (int i = 1; i < argc; i++) {
        const char* pszArg = argv[i];
        if (std::strcmp(pszArg, "--help") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        }
        const bool bDesktop = std::strcmp(pszArg, "--desktop") == 0;
        const bool bWindow = std::strcmp(pszArg, "--window") == 0 || std::strncmp(pszArg, "--window=", 9) == 0;
        if (!bDesktop && !bWindow) return BadOption("unknown option '%s'", pszArg);
        if (pszPlacement) return BadOption("choose one of --desktop and --window, not both (at '%s')", pszArg);
        pszPlacement = pszArg;
        if (bDesktop) {
            OsalGlSetPlacement(OSAL_GL_DESKTOP, {});
            continue;
        }
        OSAL_GL_SIZE size = {};
        if (pszArg[8] == '=' && !ParseDisplaySize(pszArg + 9, &size))
            return BadOption("--window takes a size such as --window=1280x960, not '%s'", pszArg);
        OsalGlSetPlacement(OSAL_GL_RESIZABLE, size);
    }
    const int nStatus = DemoMain();
    if (nStatus != 0 && OsalGlModeMissing()) std::fputs(NO_MODE_HINT, stderr);
    return nStatus;
}
