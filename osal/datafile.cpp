#include "osal/datafile.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

// The data folder relative to the programs' folder, as installing lays them out; the build
// sets it from the install directories.
#ifndef OSAL_DATA_FROM_PROGRAMS
#define OSAL_DATA_FROM_PROGRAMS "../share/zorbla"
#endif

// Copies psz into the buffer; false (buffer untouched) when it does not fit.
static bool CopyPath(char* pszPath, u32 nSize, const char* psz) {
    size_t n = std::strlen(psz);
    if (n >= nSize) return false;
    std::memcpy(pszPath, psz, n + 1);
    return true;
}

u32 OsalExeFolder(char* pszFolder, u32 nSize) {
    char szExe[OSAL_PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", szExe, sizeof szExe);
    if (n <= 0 || (size_t)n >= sizeof szExe) return 1;
    szExe[n] = 0;
    char* pSlash = std::strrchr(szExe, '/');
    if (!pSlash) return 1;
    *pSlash = 0;  // "/zorbla" leaves "", the root folder
    return CopyPath(pszFolder, nSize, szExe) ? 0 : 1;
}

u32 OsalDataFolder(const char* pszExeFolder, char* pszFolder, u32 nSize) {
    char szFolder[OSAL_PATH_MAX];
    if (!CopyPath(szFolder, sizeof szFolder, pszExeFolder)) return 1;
    size_t nLength = std::strlen(szFolder);
    while (nLength > 0 && szFolder[nLength - 1] == '/') szFolder[--nLength] = 0;
    const char* pszRelative = OSAL_DATA_FROM_PROGRAMS;
    // Each leading ".." takes the last folder off the end ("/usr/bin" -> "/usr").
    while (std::strncmp(pszRelative, "../", 3) == 0) {
        char* pSlash = std::strrchr(szFolder, '/');
        if (pSlash) *pSlash = 0;
        pszRelative += 3;
    }
    char szData[OSAL_PATH_MAX];
    int n = std::snprintf(szData, sizeof szData, "%s/%s", szFolder, pszRelative);
    return n >= 0 && (size_t)n < sizeof szData && CopyPath(pszFolder, nSize, szData) ? 0 : 1;
}

u32 OsalFindDataFile(const char* pszName, const char* pszExeFolder, char* pszPath, u32 nSize) {
    char szData[OSAL_PATH_MAX], szFile[OSAL_PATH_MAX];
    // The working directory always wins; a data folder file is taken only when it is there.
    if (access(pszName, F_OK) != 0 && pszExeFolder && OsalDataFolder(pszExeFolder, szData, sizeof szData) == 0) {
        int n = std::snprintf(szFile, sizeof szFile, "%s/%s", szData, pszName);
        if (n >= 0 && (size_t)n < sizeof szFile && access(szFile, F_OK) == 0)
            return CopyPath(pszPath, nSize, szFile) ? 0 : 1;
    }
    return CopyPath(pszPath, nSize, pszName) ? 0 : 1;
}
