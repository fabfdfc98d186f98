// Process entry of the demo.
#include <GL/gl.h>
#include <cstdio>

#include "app/entry.h"
#include "render/camera.h"

// Stands in for the scene chain until it exists: an empty frame in the opening colour.
static u32 SceneWaiting(bool bRelease) {
    if (bRelease) return 0;
    SetClearColor(0.1f, 0.2f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return 0;
}

int main() {
    if (!g_DemoLinks.pfnFirstScene) {
        std::fprintf(stderr, "zorbla: the scenes are not built yet: an empty frame shows until Escape "
                             "or closing the window.\n");
        g_DemoLinks.pfnFirstScene = SceneWaiting;
    }
    if (!g_DemoLinks.pfnDrawOverlay) std::fprintf(stderr, "zorbla: the spectrum overlay is not built yet.\n");
    return DemoMain();
}
