// A private X server (Xvfb) with a screen of a chosen size, the demo binary run on it as a
// child process, and the window manager's gesture of closing a top-level window by its title
// (WM_DELETE_WINDOW), which is also how a test answers a message box.
#pragma once

#include <sys/types.h>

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

// Runs the demo binary on display nDisplay (negative: with no display in its environment),
// closing every "Error" message box and (when bCloseDemo) the demo's own "Zorbla!" window as
// they appear, until it exits or nTimeoutMs pass (then it is killed).
DEMO_RUN RunDemo(int nDisplay, u32 nTimeoutMs, bool bCloseDemo = true);
