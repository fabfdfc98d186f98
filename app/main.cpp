// Process entry of the demo.
#include <cstdio>
#include <cstring>

#include "app/entry.h"
#include "osal/glwindow.h"

static const char USAGE[] =
    "Usage: demo [--window] [--help]\n"
    "Plays the demo full screen at 1024x768 with its soundtrack, SOUNDTRACK_MAINTHEMEVERSION.ogg,\n"
    "read from the working directory; Escape or closing the window leaves.\n"
    "  --window  play in a 1024x768 window instead, leaving the display mode alone\n"
    "  --help    show this text and exit\n";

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
        std::fprintf(stderr, "demo: unknown option '%s'\n%s", argv[i], USAGE);
        return 2;
    }
    return DemoMain();
}
