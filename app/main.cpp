// Process entry of the demo.
#include <cstdio>

#include "app/entry.h"

int main() {
    if (!g_DemoLinks.pfnMusicStart) std::fprintf(stderr, "zorbla: the music is not built yet: no sound.\n");
    return DemoMain();
}
