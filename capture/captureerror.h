// How the recorder's writers report a failure: 1 with a one-line reason in CAPTURE_ERROR.
#pragma once

#include "osal/types.h"

// The reason for the last failure, ready to print after "capture: ".
struct CAPTURE_ERROR {
    char szText[512];
};

// Sets the reason from a printf format, cut to fit.
void CaptureSetError(CAPTURE_ERROR* pError, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
