// Process entry of the demo.
#include <cstdio>

#include "osal/memory.h"

int main() {
    if (MemInit() != 0) {
        std::fprintf(stderr, "Can't start application.\n");
        return 1;
    }
    std::fprintf(stderr, "The window, the renderer and the scenes are not built yet: nothing to show.\n");
    return 0;
}
