// The size the recorder draws at: an off-screen surface (a framebuffer object) of any size the
// OpenGL implementation renders, whatever the X screen's size, with the demo's 4:3 picture
// fitted in it between black bars (1920x1080 gives a 1440 x 1080 picture). The demo's own size,
// the default, is drawn in a window of that size as the demo draws it: Mesa's software renderer
// draws window buffers upside down, and a few pixels on polygon edges would round the other way
// in a framebuffer object.
#pragma once

#include "capture/captureerror.h"
#include "osal/glwindow.h"

// Checks that size can be recorded: the OpenGL implementation renders it off-screen, and an MP4
// (bMp4) has an even width and height, as its H.264 4:2:0 pictures need. 0 when it can; 2 with
// the reason when it cannot. When no OpenGL context can be opened here at all, 0: the demo's
// start-up reports that with its own message.
u32 CaptureCheckSize(OSAL_GL_SIZE size, bool bMp4, CAPTURE_ERROR* pError);
// Makes the demo's window a window of the demo's own size, or an off-screen surface of another.
void CaptureUseSize(OSAL_GL_SIZE size);
