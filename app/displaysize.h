// Sizes given on a command line as "WIDTHxHEIGHT" (the x may be a capital), in pixels.
#pragma once

#include "osal/glwindow.h"

// Reads "WxH", each a whole number from 1 to 65535 with nothing around it, into *pSize. False
// (with *pSize untouched) for anything else.
bool ParseDisplaySize(const char* pszText, OSAL_GL_SIZE* pSize);
