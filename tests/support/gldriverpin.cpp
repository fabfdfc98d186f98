// Leak checking next to the system's OpenGL driver, in builds with AddressSanitizer.
//
// Mesa unloads its driver when the last X display using it closes, which happens every time a
// test destroys its window, so the driver's own leaks would be reported from an unknown module
// that no suppression can name. Loading the driver once more, never to be unloaded, keeps its
// name on those stacks for the suppressions of tools/lsan.supp.
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>

static void* const s_pPinnedDriver =
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);  // null is harmless
#endif
