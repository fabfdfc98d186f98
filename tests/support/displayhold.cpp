// An X server regenerates itself when its last client disconnects and drops new connections
// while it does so: under Xvfb, a test that closes its window could make the next window fail
// to open. The test process therefore holds one idle connection for its whole life.
#include <X11/Xlib.h>

static Display* const s_pDisplayHold = XOpenDisplay(nullptr);  // null without a display: harmless
