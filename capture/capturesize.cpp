/*
 * Checks a requested recording size and picks the surface for it: the demo's own size is drawn in
 * a window, any other size off-screen, so CaptureCheckSize is meant to run before CaptureUseSize.
 */
#include "capture/capturesize.h"

#include "app/entry.h"

static bool IsDemoSize(OSAL_GL_SIZE size) {
    return size.nWidth == DEMO_WINDOW_SIZE.nWidth && size.nHeight == DEMO_WINDOW_SIZE.nHeight;
}

u32 CaptureCheckSize(OSAL_GL_SIZE size, bool bMp4, CAPTURE_ERROR* pError) {
    if (bMp4 && (size.nWidth % 2 != 0 || size.nHeight % 2 != 0)) {
        CaptureSetError(pError, "an MP4 needs an even width and height, not %ux%u", size.nWidth, size.nHeight);
        return 2;
    }
    u32 nMax = 0;
    // The demo's own size needs no framebuffer object, and a nonzero OsalGlOffscreenLimit result
    // lets the size pass unchecked here.
    if (IsDemoSize(size) || OsalGlOffscreenLimit(&nMax) != 0) return 0;
    if (nMax == 0) {
        CaptureSetError(pError, "this OpenGL has no framebuffer objects, which recording off-screen needs");
        return 2;
    }
    if (size.nWidth > nMax || size.nHeight > nMax) {
        CaptureSetError(pError, "this OpenGL renders at most %ux%u pixels off-screen, not %ux%u", nMax, nMax,
                        size.nWidth, size.nHeight);
        return 2;
    }
    return 0;
}

void CaptureUseSize(OSAL_GL_SIZE size) {
    if (IsDemoSize(size)) {
        OsalGlSetPlacement(OSAL_GL_WINDOWED, {});
    } else {
        OsalGlSetPlacement(OSAL_GL_OFFSCREEN, size);
    }
}
