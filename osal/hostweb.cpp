// Host services in the browser: the wasm heap, the page's clock, and no threads.
//
// Virtual memory has no meaning on the wasm heap: a reservation is one plain allocation that is
// committed at once; commit and decommit keep the bookkeeping that pfnQuery reports (and a
// commit zeroes the pages it brings in, as fresh system pages are), so the memory pools see the
// same states as natively. The counter and the tick count both come from the page's
// high-resolution clock (emscripten_get_now, milliseconds as a double).
#include "osal/host.h"

#include <cstdlib>
#include <cstring>
#include <emscripten.h>
#include <malloc.h>

//------------------------------------------------------------------------------------------------
// Heaps
//------------------------------------------------------------------------------------------------

static void* HeapAlloc(size_t nBytes) { return malloc(nBytes); }
static size_t HeapSize(void* pBlock) { return malloc_usable_size(pBlock); }
static void* HeapRealloc(void* pBlock, size_t nBytes) { return realloc(pBlock, nBytes); }
static void HeapFree(void* pBlock) { free(pBlock); }

//------------------------------------------------------------------------------------------------
// Reservations on the heap
//------------------------------------------------------------------------------------------------

// Pages as the memory pools count them; the wasm page (64 KiB) would make record pages needlessly
// large.
static const u32 WEB_PAGE_BYTES = 4096;
static const u32 WEB_GRANULARITY = 65536;

struct VM_RESERVATION {
    VM_RESERVATION* pNext;
    u8* pBase;
    size_t nSize;
    u8* pPageCommitted;  // one byte a page, 1 = committed
};

static VM_RESERVATION* s_pReservations;

static VM_RESERVATION* VmFind(const void* pAddress) {
    const u8* p = (const u8*)pAddress;
    for (VM_RESERVATION* r = s_pReservations; r; r = r->pNext)
        if (p >= r->pBase && p < r->pBase + r->nSize) return r;
    return nullptr;
}

static void* VmReserve(size_t nBytes) {
    if (nBytes == 0) return nullptr;
    size_t nPages = (nBytes + WEB_PAGE_BYTES - 1) / WEB_PAGE_BYTES;
    VM_RESERVATION* r = (VM_RESERVATION*)calloc(1, sizeof(VM_RESERVATION));
    u8* pState = (u8*)calloc(nPages, 1);
    void* p = aligned_alloc(WEB_PAGE_BYTES, nPages * WEB_PAGE_BYTES);
    if (!r || !pState || !p) {
        free(p);
        free(pState);
        free(r);
        return nullptr;
    }
    r->pBase = (u8*)p;
    r->nSize = nPages * WEB_PAGE_BYTES;
    r->pPageCommitted = pState;
    r->pNext = s_pReservations;
    s_pReservations = r;
    return p;
}

// Page range [first, end) of [pAddress, pAddress + nBytes) inside r; false when it leaves r.
static bool VmPages(VM_RESERVATION* r, const void* pAddress, size_t nBytes, size_t* pFirst, size_t* pEnd) {
    size_t nOffset = (size_t)((const u8*)pAddress - r->pBase);
    if (nBytes > r->nSize - nOffset) return false;
    *pFirst = nOffset / WEB_PAGE_BYTES;
    *pEnd = (nOffset + nBytes + WEB_PAGE_BYTES - 1) / WEB_PAGE_BYTES;
    return true;
}

static void* VmCommit(void* pAddress, size_t nBytes) {
    size_t nFirst, nEnd;
    VM_RESERVATION* r = VmFind(pAddress);
    if (!r || !nBytes || !VmPages(r, pAddress, nBytes, &nFirst, &nEnd)) return nullptr;
    // Newly committed pages read as zero, as the system's fresh pages do.
    for (size_t i = nFirst; i < nEnd; i++) {
        if (!r->pPageCommitted[i]) std::memset(r->pBase + i * WEB_PAGE_BYTES, 0, WEB_PAGE_BYTES);
        r->pPageCommitted[i] = 1;
    }
    return r->pBase + nFirst * WEB_PAGE_BYTES;
}

// The bytes stay on the heap; only the bookkeeping forgets them, as a decommit would.
static u32 VmDecommit(void* pAddress, size_t nBytes) {
    size_t nFirst, nEnd;
    VM_RESERVATION* r = VmFind(pAddress);
    if (!r || !nBytes || !VmPages(r, pAddress, nBytes, &nFirst, &nEnd)) return 1;
    for (size_t i = nFirst; i < nEnd; i++) r->pPageCommitted[i] = 0;
    return 0;
}

static u32 VmRelease(void* pReserveBase) {
    VM_RESERVATION** pp = &s_pReservations;
    while (*pp && (*pp)->pBase != pReserveBase) pp = &(*pp)->pNext;
    VM_RESERVATION* r = *pp;
    if (!r) return 1;
    *pp = r->pNext;
    free(r->pBase);
    free(r->pPageCommitted);
    free(r);
    return 0;
}

static u32 VmQuery(const void* pAddress, HOST_VM_REGION* pRegion) {
    VM_RESERVATION* r = VmFind(pAddress);
    if (!r) {
        pRegion->pBase = (void*)((uintptr_t)pAddress & ~(uintptr_t)(WEB_PAGE_BYTES - 1));
        pRegion->nSize = 0;
        pRegion->nState = HOST_VM_FREE;
        return 0;
    }
    size_t nFirst = (size_t)((const u8*)pAddress - r->pBase) / WEB_PAGE_BYTES, nPages = r->nSize / WEB_PAGE_BYTES;
    u8 nCommitted = r->pPageCommitted[nFirst];
    size_t nEnd = nFirst + 1;
    while (nEnd < nPages && r->pPageCommitted[nEnd] == nCommitted) nEnd++;
    pRegion->pBase = r->pBase + nFirst * WEB_PAGE_BYTES;
    pRegion->nSize = (nEnd - nFirst) * WEB_PAGE_BYTES;
    pRegion->nState = nCommitted ? HOST_VM_COMMITTED : HOST_VM_RESERVED;
    return 0;
}

//------------------------------------------------------------------------------------------------
// System information, clocks
//------------------------------------------------------------------------------------------------

static void SysGetSystemInfo(u32* pnPageSize, u32* pnGranularity) {
    *pnPageSize = WEB_PAGE_BYTES;
    *pnGranularity = WEB_GRANULARITY;
}

// Nanoseconds of the page's clock.
static u64 CounterNs(void) { return (u64)(emscripten_get_now() * 1e6); }

static bool ClockQueryCounter(u64* pnCounter) {
    *pnCounter = CounterNs();
    return true;
}

static bool ClockQueryFrequency(u64* pnFrequency) {
    *pnFrequency = 1000000000u;
    return true;
}

// The tick count follows the counter, so the timer's cross-check never sees the two disagree.
static u32 ClockGetTickCount(void) { return (u32)(CounterNs() / 1000000u); }

// The page's only thread may not block; a wait passes at once (nothing in the web build waits
// for another thread).
static void ClockSleep(u32) {}

//------------------------------------------------------------------------------------------------
// Threads, exit handlers
//------------------------------------------------------------------------------------------------

// No threads without cross-origin isolation: a start always fails.
static bool ProcessThreadStart(HOST_THREAD_START, u32, void*) { return true; }
static int ProcessThreadGetPriority(void) { return THREAD_PRIORITY_NORMAL; }
static int ProcessThreadSetPriority(int) { return 0; }
static int ProcessAtExit(void (*pfnHandler)(void)) { return std::atexit(pfnHandler); }

//------------------------------------------------------------------------------------------------
// Tables
//------------------------------------------------------------------------------------------------

const HOST_HEAP g_HostHeapDefault = {HeapAlloc, HeapSize, HeapRealloc, HeapFree};
const HOST_RUNTIME g_HostRuntimeDefault = {HeapAlloc, HeapFree};
const HOST_VM g_HostVmDefault = {VmReserve, VmCommit, VmDecommit, VmRelease, VmQuery};
const HOST_SYSINFO g_HostSysInfoDefault = {SysGetSystemInfo};
const HOST_CLOCK g_HostClockDefault = {ClockQueryCounter, ClockQueryFrequency, ClockGetTickCount, ClockSleep};
const HOST_PROCESS g_HostProcessDefault = {ProcessThreadStart, ProcessThreadGetPriority,
                                           ProcessThreadSetPriority, ProcessAtExit};

HOST_HEAP g_HostHeap = g_HostHeapDefault;
HOST_RUNTIME g_HostRuntime = g_HostRuntimeDefault;
HOST_VM g_HostVm = g_HostVmDefault;
HOST_SYSINFO g_HostSysInfo = g_HostSysInfoDefault;
HOST_CLOCK g_HostClock = g_HostClockDefault;
HOST_PROCESS g_HostProcess = g_HostProcessDefault;

void HostResetDefaults(void) {
    g_HostHeap = g_HostHeapDefault;
    g_HostRuntime = g_HostRuntimeDefault;
    g_HostVm = g_HostVmDefault;
    g_HostSysInfo = g_HostSysInfoDefault;
    g_HostClock = g_HostClockDefault;
    g_HostProcess = g_HostProcessDefault;
}
