// POSIX defaults of the host layer.
#include "osal/host.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

//------------------------------------------------------------------------------------------------
// Heaps
//------------------------------------------------------------------------------------------------

static void* HeapAlloc(size_t nBytes) { return malloc(nBytes); }
// malloc_usable_size reports the bytes the allocator really gave the block, which may be more than
// were asked for.
static size_t HeapSize(void* pBlock) { return malloc_usable_size(pBlock); }
static void* HeapRealloc(void* pBlock, size_t nBytes) { return realloc(pBlock, nBytes); }
static void HeapFree(void* pBlock) { free(pBlock); }

//------------------------------------------------------------------------------------------------
// Virtual memory with its own bookkeeping
//------------------------------------------------------------------------------------------------

// One reservation and the commit state of each of its pages (one byte a page, 1 = committed).
struct VM_RESERVATION {
    VM_RESERVATION* pNext;
    u8* pBase;
    size_t nSize;
    // One byte for each page of the reservation (nSize divided by the page size), kept in step
    // with the page's protection, so VmQuery answers from this array without asking the kernel.
    u8* pPageCommitted;
};

// Guards the reservation list and every page-state array. VmRelease unlinks under it but unmaps
// after releasing it.
static pthread_mutex_t s_VmMutex = PTHREAD_MUTEX_INITIALIZER;
static VM_RESERVATION* s_pReservations;

static size_t VmPageSize(void) { return (size_t)sysconf(_SC_PAGESIZE); }

// The reservation holding pAddress, or null. Called under s_VmMutex.
static VM_RESERVATION* VmFind(const void* pAddress) {
    const u8* p = (const u8*)pAddress;
    for (VM_RESERVATION* r = s_pReservations; r; r = r->pNext)
        if (p >= r->pBase && p < r->pBase + r->nSize) return r;
    return nullptr;
}

// Rounds the request up to whole pages and maps them inaccessible, with no backing reserved, so
// nothing is committed yet. With 4096-byte pages, 10000 bytes become 3 pages (12288 bytes). A zero
// request, or any failed step, returns null with the other steps undone.
static void* VmReserve(size_t nBytes) {
    if (nBytes == 0) return nullptr;
    size_t nPage = VmPageSize();
    size_t nPages = (nBytes + nPage - 1) / nPage;
    VM_RESERVATION* r = (VM_RESERVATION*)calloc(1, sizeof(VM_RESERVATION));
    u8* pState = (u8*)calloc(nPages, 1);
    void* p = mmap(nullptr, nPages * nPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (!r || !pState || p == MAP_FAILED) {
        if (p != MAP_FAILED) munmap(p, nPages * nPage);
        free(pState);
        free(r);
        return nullptr;
    }
    r->pBase = (u8*)p;
    r->nSize = nPages * nPage;
    r->pPageCommitted = pState;
    // The new reservation goes at the head of the list, so VmFind searches the newest first.
    pthread_mutex_lock(&s_VmMutex);
    r->pNext = s_pReservations;
    s_pReservations = r;
    pthread_mutex_unlock(&s_VmMutex);
    return p;
}

// Page range [first, end) of [pAddress, pAddress + nBytes) inside r; false when it leaves r.
static bool VmPages(VM_RESERVATION* r, const void* pAddress, size_t nBytes, size_t* pFirst, size_t* pEnd) {
    // Precondition: pAddress lies inside r, as VmFind guarantees, so nOffset is at most nSize. The
    // comparison is written as a subtraction so that nOffset + nBytes cannot overflow. The start
    // rounds down and the end rounds up: with 4096-byte pages, offset 5000 and 100 bytes give
    // pages [1, 2).
    size_t nPage = VmPageSize();
    size_t nOffset = (size_t)((const u8*)pAddress - r->pBase);
    if (nBytes > r->nSize - nOffset) return false;
    *pFirst = nOffset / nPage;
    *pEnd = (nOffset + nBytes + nPage - 1) / nPage;
    return true;
}

// Returns the page-aligned start of the committed range, which may lie below pAddress. Returns
// null for zero bytes, an address outside every reservation, a range that runs past its
// reservation, or a refused mprotect. Committing pages that are already committed succeeds again.
static void* VmCommit(void* pAddress, size_t nBytes) {
    void* pResult = nullptr;
    size_t nFirst, nEnd, nPage = VmPageSize();
    pthread_mutex_lock(&s_VmMutex);
    VM_RESERVATION* r = VmFind(pAddress);
    if (r && nBytes && VmPages(r, pAddress, nBytes, &nFirst, &nEnd)) {
        u8* pStart = r->pBase + nFirst * nPage;
        if (mprotect(pStart, (nEnd - nFirst) * nPage, PROT_READ | PROT_WRITE) == 0) {
            for (size_t i = nFirst; i < nEnd; i++) r->pPageCommitted[i] = 1;
            pResult = pStart;
        }
    }
    pthread_mutex_unlock(&s_VmMutex);
    return pResult;
}

// Returns 0 on success and 1 otherwise. For this private anonymous mapping, MADV_DONTNEED discards
// the pages' contents, so they read as zeros when committed again. PROT_NONE then makes any touch
// fault.
static u32 VmDecommit(void* pAddress, size_t nBytes) {
    u32 nResult = 1;
    size_t nFirst, nEnd, nPage = VmPageSize();
    pthread_mutex_lock(&s_VmMutex);
    VM_RESERVATION* r = VmFind(pAddress);
    if (r && nBytes && VmPages(r, pAddress, nBytes, &nFirst, &nEnd)) {
        u8* pStart = r->pBase + nFirst * nPage;
        size_t nLength = (nEnd - nFirst) * nPage;
        if (madvise(pStart, nLength, MADV_DONTNEED) == 0 && mprotect(pStart, nLength, PROT_NONE) == 0) {
            for (size_t i = nFirst; i < nEnd; i++) r->pPageCommitted[i] = 0;
            nResult = 0;
        }
    }
    pthread_mutex_unlock(&s_VmMutex);
    return nResult;
}

// Only the exact base returned by VmReserve is accepted; an interior address returns 1. The record
// is unlinked under the lock, so no other call can find it while it is unmapped.
static u32 VmRelease(void* pReserveBase) {
    pthread_mutex_lock(&s_VmMutex);
    VM_RESERVATION** pp = &s_pReservations;
    while (*pp && (*pp)->pBase != pReserveBase) pp = &(*pp)->pNext;
    VM_RESERVATION* r = *pp;
    if (r) *pp = r->pNext;
    pthread_mutex_unlock(&s_VmMutex);
    if (!r) return 1;
    munmap(r->pBase, r->nSize);
    free(r->pPageCommitted);
    free(r);
    return 0;
}

// The run of pages from pAddress's page on that share its state, up to the reservation's end.
static u32 VmQuery(const void* pAddress, HOST_VM_REGION* pRegion) {
    // An address outside every reservation is reported as free, at its page's base with size 0.
    // Otherwise the run extends forward only: with page states 0,1,1,0, a query in page 1 gives
    // base page 1, 2 pages, committed. Always returns 0.
    size_t nPage = VmPageSize();
    pthread_mutex_lock(&s_VmMutex);
    VM_RESERVATION* r = VmFind(pAddress);
    if (!r) {
        pRegion->pBase = (void*)((uintptr_t)pAddress & ~(uintptr_t)(nPage - 1));
        pRegion->nSize = 0;
        pRegion->nState = HOST_VM_FREE;
    } else {
        size_t nFirst = (size_t)((const u8*)pAddress - r->pBase) / nPage, nPages = r->nSize / nPage;
        u8 nCommitted = r->pPageCommitted[nFirst];
        size_t nEnd = nFirst + 1;
        while (nEnd < nPages && r->pPageCommitted[nEnd] == nCommitted) nEnd++;
        pRegion->pBase = r->pBase + nFirst * nPage;
        pRegion->nSize = (nEnd - nFirst) * nPage;
        pRegion->nState = nCommitted ? HOST_VM_COMMITTED : HOST_VM_RESERVED;
    }
    pthread_mutex_unlock(&s_VmMutex);
    return 0;
}

//------------------------------------------------------------------------------------------------
// System information, clocks
//------------------------------------------------------------------------------------------------

static void SysGetSystemInfo(u32* pnPageSize, u32* pnGranularity) {
    *pnPageSize = (u32)sysconf(_SC_PAGESIZE);
    *pnGranularity = 65536;
}

// Nanoseconds of the monotonic clock, matching the fixed frequency of 10^9 that
// ClockQueryFrequency reports.
static bool ClockQueryCounter(u64* pnCounter) {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    *pnCounter = (u64)ts.tv_sec * 1000000000u + (u64)ts.tv_nsec;
    return true;
}

static bool ClockQueryFrequency(u64* pnFrequency) {
    *pnFrequency = 1000000000u;
    return true;
}

// Milliseconds from the coarse monotonic clock, cut to 32 bits, so the count wraps after 2^32 ms
// (about 49.7 days). The coarse clock is cheaper to read but may lag by a scheduler tick.
static u32 ClockGetTickCount(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (u32)((u64)ts.tv_sec * 1000u + (u64)ts.tv_nsec / 1000000u);
}

// nanosleep writes the unslept time back into ts, so a sleep interrupted by a signal resumes with
// only the remainder. Any other error ends the sleep early.
static void ClockSleep(u32 nMilliseconds) {
    timespec ts = {(time_t)(nMilliseconds / 1000), (long)(nMilliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

//------------------------------------------------------------------------------------------------
// Threads, priorities, exit handlers
//------------------------------------------------------------------------------------------------

// Threads get at least this much stack: the audio thread decodes Vorbis on its own stack.
static const size_t THREAD_MIN_STACK = 1u << 20;

// A heap copy of the entry point and argument, owned by the new thread once pthread_create
// succeeds.
struct THREAD_START {
    HOST_THREAD_START pfnStart;
    void* pArgument;
};

// Copies the record before freeing it, so the entry point runs with no allocation outstanding.
static void* ThreadTrampoline(void* pStart) {
    THREAD_START start = *(THREAD_START*)pStart;
    free(pStart);
    start.pfnStart(start.pArgument);
    return nullptr;
}

// Returns true on failure and false on success. The thread is detached, so it cannot be joined.
// The stack is at least THREAD_MIN_STACK: a request for 64 KiB gets 1 MiB.
static bool ProcessThreadStart(HOST_THREAD_START pfnStart, u32 nStackBytes, void* pArgument) {
    THREAD_START* pStart = (THREAD_START*)malloc(sizeof(THREAD_START));
    if (!pStart) return true;
    pStart->pfnStart = pfnStart;
    pStart->pArgument = pArgument;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t nStack = nStackBytes > THREAD_MIN_STACK ? nStackBytes : THREAD_MIN_STACK;
    pthread_attr_setstacksize(&attr, nStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int nError = pthread_create(&thread, &attr, ThreadTrampoline, pStart);
    pthread_attr_destroy(&attr);
    if (nError != 0) {
        free(pStart);
        return true;
    }
    return false;
}

// The level last set successfully on this thread.
static thread_local int t_nPriority = THREAD_PRIORITY_NORMAL;

// Reports the level recorded by ProcessThreadSetPriority, not one read from the system. A thread
// that never set a level reports THREAD_PRIORITY_NORMAL.
static int ProcessThreadGetPriority(void) { return t_nPriority; }

// Levels above HIGHEST ask for real-time round-robin scheduling; the others map onto the
// thread's nice value. Either may be refused by the system, which the caller sees as 0.
static int ProcessThreadSetPriority(int nPriority) {
    int nOk;
    if (nPriority > THREAD_PRIORITY_HIGHEST) {
        sched_param param = {};
        // The lowest real-time priority: enough to preempt every normally scheduled thread.
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        nOk = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
    } else {
        sched_param param = {};
        // Resetting to SCHED_OTHER first takes a thread that was made real-time back to normal
        // scheduling. This call's result is ignored.
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
        // Each level counts as 5 nice steps, negated: level 1 gives nice -5, level -1 gives 5, and
        // any level below -2 gives the weakest nice, 19. On Linux, setpriority with a thread id
        // affects only that thread.
        int nNice = nPriority < -2 ? 19 : -5 * nPriority;
        nOk = setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), nNice) == 0;
    }
    if (nOk) t_nPriority = nPriority;
    return nOk;
}

// std::atexit returns 0 when the handler was registered.
static int ProcessAtExit(void (*pfnHandler)(void)) { return std::atexit(pfnHandler); }

//------------------------------------------------------------------------------------------------
// Tables
//------------------------------------------------------------------------------------------------

const HOST_HEAP g_HostHeapDefault = {HeapAlloc, HeapSize, HeapRealloc, HeapFree};
// The runtime table shares the general heap's allocate and free functions.
const HOST_RUNTIME g_HostRuntimeDefault = {HeapAlloc, HeapFree};
const HOST_VM g_HostVmDefault = {VmReserve, VmCommit, VmDecommit, VmRelease, VmQuery};
const HOST_SYSINFO g_HostSysInfoDefault = {SysGetSystemInfo};
const HOST_CLOCK g_HostClockDefault = {ClockQueryCounter, ClockQueryFrequency, ClockGetTickCount, ClockSleep};
const HOST_PROCESS g_HostProcessDefault = {ProcessThreadStart, ProcessThreadGetPriority,
                                           ProcessThreadSetPriority, ProcessAtExit};

// Writable copies of the default tables, so their entries can be replaced; HostResetDefaults
// copies the defaults back.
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
