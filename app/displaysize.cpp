#include "app/displaysize.h"

// Digits up to the first non-digit, as a number from 1 to 65535; false for none or too many.
static bool ReadDimension(const char** ppsz, u16* pn) {
    const char* p = *ppsz;
    u32 n = 0;
    while (*p >= '0' && *p <= '9' && n <= 0xFFFF) n = n * 10 + (u32)(*p++ - '0');
    if (p == *ppsz || n == 0 || n > 0xFFFF) return false;
    *ppsz = p;
    *pn = (u16)n;
    return true;
}

bool ParseDisplaySize(const char* pszText, OSAL_GL_SIZE* pSize) {
    const char* p = pszText;
    u16 nWidth, nHeight;
    if (!ReadDimension(&p, &nWidth) || (*p != 'x' && *p != 'X')) return false;
    p++;
    if (!ReadDimension(&p, &nHeight) || *p != 0) return false;
    *pSize = {nWidth, nHeight};
    return true;
}
