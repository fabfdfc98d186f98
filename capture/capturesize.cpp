#include "capture/capturesize.h"

#include <cstdio>

u32 CaptureCheckSize(OSAL_GL_SIZE size, bool bMp4, CAPTURE_ERROR* pError) {
    if (bMp4 && (size.nWidth % 2 != 0 || size.nHeight % 2 != 0)) {
        std::snprintf(pError->szText, sizeof pError->szText, "an MP4 needs an even width and height, not %ux%u",
                      size.nWidth, size.nHeight);
        return 2;
    }
    u32 nMax = 0;
    if (OsalGlOffscreenLimit(&nMax) != 0) return 0;
    if (nMax == 0) {
        std::snprintf(pError->szText, sizeof pError->szText,
                      "this OpenGL has no framebuffer objects, which recording off-screen needs");
        return 2;
    }
    if (size.nWidth > nMax || size.nHeight > nMax) {
        std::snprintf(pError->szText, sizeof pError->szText,
                      "this OpenGL renders at most %ux%u pixels off-screen, not %ux%u", nMax, nMax, size.nWidth,
                      size.nHeight);
        return 2;
    }
    return 0;
}

void CaptureUseSize(OSAL_GL_SIZE size) { OsalGlSetPlacement(OSAL_GL_OFFSCREEN, size); }
