// Data files: a file the program reads (its soundtrack) is looked for in the working directory
// first and, when it is not there, in the program's data folder, which lies where installing
// puts it relative to the executable (<prefix>/bin/zorbla reads <prefix>/share/zorbla/), so an
// installed program finds its data from any folder and a file in the working directory always
// wins. Paths are null-terminated byte strings in the caller's buffers of nSize bytes.
#pragma once

#include "osal/types.h"

enum : u32 { OSAL_PATH_MAX = 4096 };  // bytes, the terminator included

// The absolute folder holding the running executable (/proc/self/exe, symbolic links
// resolved), without a trailing slash. 0 on success; 1 when it cannot be read or does not fit.
u32 OsalExeFolder(char* pszFolder, u32 nSize);
// The data folder of an executable in pszExeFolder: the installed relative path from the
// programs' folder to the data folder applied to it, leading ".." steps taken off the folder's
// end ("/usr/bin" gives "/usr/share/zorbla"). 0 on success; 1 when it does not fit.
u32 OsalDataFolder(const char* pszExeFolder, char* pszFolder, u32 nSize);
// The path to open the data file pszName (a plain file name) by: pszName itself when the
// working directory holds it; else the file in the data folder of pszExeFolder when that
// exists; else pszName again, so that opening fails as it does for a missing file. A null
// pszExeFolder looks in the working directory only. 0 on success; 1 when nothing fits nSize.
u32 OsalFindDataFile(const char* pszName, const char* pszExeFolder, char* pszPath, u32 nSize);
