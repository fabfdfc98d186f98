// The capture program's command line.
#pragma once

#include <string>

#include "osal/glwindow.h"

enum CAPTURE_FORMAT { CAPTURE_PNG, CAPTURE_MP4 };

struct CAPTURE_OPTIONS {
    std::string outputDir = "capture";
    u32 nFps = 60;
    f64 fFrom = 0.0;
    f64 fTo = -1.0;  // negative: until the demo ends
    CAPTURE_FORMAT format = CAPTURE_PNG;
    bool bFormatGiven = false;
    OSAL_GL_SIZE size = {1024, 768};  // of the frames, bars included
    bool bGlShaders = false;  // --gl=shaders: draw through the shader layer
    bool bHelp = false;
    bool bVersion = false;
};

// What --help prints.
extern const char g_szCaptureUsage[];

// Reads argv[1..argc) into *pOptions (which holds the defaults). 0 when the options are good;
// else 2 after a message on standard error.
int CaptureParseOptions(int argc, char** argv, CAPTURE_OPTIONS* pOptions);
