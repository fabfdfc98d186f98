/*
 * Fills a CAPTURE_ERROR's text from a printf-style format, cut to fit the buffer.
 */
#include "capture/captureerror.h"

#include <cstdarg>
#include <cstdio>

void CaptureSetError(CAPTURE_ERROR* pError, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(pError->szText, sizeof pError->szText, pszFormat, args);
    va_end(args);
}
