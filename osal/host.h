// Host layer: the operating-system services the platform layer stands on, each a table of
// plain function pointers. The defaults are the POSIX implementations; a test may replace
// any entry (a heap that refuses, a commit that fails, a clock that jumps) and restore the
// defaults with HostResetDefaults. Production code never looks at which entries are set.
#pragma once

#include "osal/types.h"

// The global heap blocks of the memory manager (malloc family).
struct HOST_HEAP {
    void* (*pfnAlloc)(size_t nBytes);               // null when refused
    size_t (*pfnSize)(void* pBlock);                // bytes the block really holds
    void* (*pfnRealloc)(void* pBlock, size_t nBytes); // null when refused; the block is then intact
    void (*pfnFree)(void* pBlock);
};

// The runtime heap that lock objects come from.
struct HOST_RUNTIME {
    void* (*pfnAlloc)(size_t nBytes);  // null when refused
    void (*pfnFree)(void* pBlock);
};

enum : u32 { HOST_VM_FREE = 0, HOST_VM_RESERVED = 1, HOST_VM_COMMITTED = 2 };

// One run of pages in the same state, as HOST_VM::pfnQuery reports it.
struct HOST_VM_REGION {
    void* pBase;     // first byte of the run
    size_t nSize;    // bytes in the run; 0 for an address the layer never reserved
    u32 nState;      // HOST_VM_FREE, HOST_VM_RESERVED or HOST_VM_COMMITTED
};

// Virtual memory: reservations are made in units of the allocation granularity; commits and
// decommits in whole pages inside a reservation. The default keeps its own bookkeeping of
// every reservation and which of its pages are committed, which pfnQuery reports.
struct HOST_VM {
    void* (*pfnReserve)(size_t nBytes);             // null when refused
    void* (*pfnCommit)(void* pAddress, size_t nBytes); // the committed address, or null
    u32 (*pfnDecommit)(void* pAddress, size_t nBytes); // 0 on success
    u32 (*pfnRelease)(void* pReserveBase);          // releases a whole reservation; 0 on success
    u32 (*pfnQuery)(const void* pAddress, HOST_VM_REGION* pRegion); // 0 on success
};

// System information.
struct HOST_SYSINFO {
    void (*pfnGetSystemInfo)(u32* pnPageSize, u32* pnGranularity);
};

// Clocks: a high-resolution counter and a millisecond tick count that wraps at 2^32.
struct HOST_CLOCK {
    bool (*pfnQueryCounter)(u64* pnCounter);     // false when there is no counter
    bool (*pfnQueryFrequency)(u64* pnFrequency); // false when there is no counter
    u32 (*pfnGetTickCount)(void);
    void (*pfnSleep)(u32 nMilliseconds);
};

typedef void (*HOST_THREAD_START)(void* pArgument);

// Threads and exit handlers.
struct HOST_PROCESS {
    bool (*pfnThreadStart)(HOST_THREAD_START pfnStart, u32 nStackBytes, void* pArgument); // true on failure
    int (*pfnThreadGetPriority)(void);
    int (*pfnThreadSetPriority)(int nPriority);   // nonzero on success
    int (*pfnAtExit)(void (*pfnHandler)(void));   // 0 on success
};

extern HOST_HEAP g_HostHeap;
extern HOST_RUNTIME g_HostRuntime;
extern HOST_VM g_HostVm;
extern HOST_SYSINFO g_HostSysInfo;
extern HOST_CLOCK g_HostClock;
extern HOST_PROCESS g_HostProcess;

// The default tables, for tests that wrap a default entry.
extern const HOST_HEAP g_HostHeapDefault;
extern const HOST_RUNTIME g_HostRuntimeDefault;
extern const HOST_VM g_HostVmDefault;
extern const HOST_SYSINFO g_HostSysInfoDefault;
extern const HOST_CLOCK g_HostClockDefault;
extern const HOST_PROCESS g_HostProcessDefault;

// Puts every table back to its POSIX default.
void HostResetDefaults(void);

// Thread priority levels, in the order of the original platform's scale.
enum : int {
    THREAD_PRIORITY_IDLE = -15,
    THREAD_PRIORITY_LOWEST = -2,
    THREAD_PRIORITY_BELOW_NORMAL = -1,
    THREAD_PRIORITY_NORMAL = 0,
    THREAD_PRIORITY_ABOVE_NORMAL = 1,
    THREAD_PRIORITY_HIGHEST = 2,
    THREAD_PRIORITY_TIME_CRITICAL = 15,
};
