// A private X server (Xvfb) with a screen of a chosen size, the demo binary run on it as a
// child process, and the window manager's gesture of closing a top-level window by its title
// (WM_DELETE_WINDOW), which is also how a test answers a message box.
#pragma once

#include <sys/types.h>

#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <vector>

#include "osal/types.h"

struct XSERVER {
    pid_t pid;       // the Xvfb process, 0 when none
    int nDisplay;    // its display number
};

// Starts Xvfb with screen 0 of pszScreen ("WIDTHxHEIGHTxDEPTH") on a free display number.
// False when it cannot be started.
bool XServerStart(XSERVER* pServer, const char* pszScreen);
// Ends the server started by XServerStart.
void XServerStop(XSERVER* pServer);

struct DEMO_RUN {
    int nStatus;                      // exit status; -1 when it did not exit by itself in time
    std::string errorText;            // what it wrote to standard error
    std::vector<std::string> closed;  // titles of the windows closed, in order
};

// Looks at the screen while the demo's window is open; true when it has seen enough and the
// window may be closed.
typedef std::function<bool(Display*)> SCREEN_WATCH;

// Runs the demo binary with the given options on display nDisplay (negative: with no display
// in its environment), closing every "Error" message box and the demo's own "Zorbla!" window
// as they appear (the window once fnWatch, when given, returns true), until it exits or
// nTimeoutMs pass (then it is killed).
DEMO_RUN RunDemo(int nDisplay, u32 nTimeoutMs, const std::vector<std::string>& options = {},
                 const SCREEN_WATCH& fnWatch = {});

// The root window's pixels as R, G, B bytes, top row first; *pnWidth x *pnHeight.
std::vector<u8> GrabScreen(Display* pDisplay, int* pnWidth, int* pnHeight);
