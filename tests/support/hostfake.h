// Scripted host services for tests: a heap that refuses its k-th request, and a guard that
// puts every host table back to its default when a test ends.
#pragma once

#include <gtest/gtest.h>

#include "osal/host.h"
#include "osal/memory.h"

// Restores the host defaults on scope exit.
struct HostGuard {
    HostGuard() { HostResetDefaults(); }
    ~HostGuard() { HostResetDefaults(); }
};

// A heap that counts alloc and realloc requests and refuses request number nFailAt
// (1-based; 0 never refuses) and, when bFailAfter is set, every later one too.
struct FailingHeap {
    static inline u32 nRequests;
    static inline u32 nFailAt;
    static inline bool bFailAfter;

    static bool Refuse() {
        ++nRequests;
        return nFailAt != 0 && (nRequests == nFailAt || (bFailAfter && nRequests > nFailAt));
    }
    static void* Alloc(size_t n) { return Refuse() ? nullptr : g_HostHeapDefault.pfnAlloc(n); }
    static void* Realloc(void* p, size_t n) { return Refuse() ? nullptr : g_HostHeapDefault.pfnRealloc(p, n); }

    // Installs the counting heap; request number nFail (1-based) is refused, 0 refuses none.
    static void Install(u32 nFail, bool bAfter = false) {
        nRequests = 0;
        nFailAt = nFail;
        bFailAfter = bAfter;
        g_HostHeap.pfnAlloc = Alloc;
        g_HostHeap.pfnRealloc = Realloc;
    }
    static void Remove() {
        g_HostHeap.pfnAlloc = g_HostHeapDefault.pfnAlloc;
        g_HostHeap.pfnRealloc = g_HostHeapDefault.pfnRealloc;
    }
};

inline u32 LiveBlocks() {
    MEM_STATS stats;
    MemGetStats(&stats);
    return stats.nBlocksLive;
}

// Runs fnBuild with heap request 1, 2, 3, ... refused in turn until a run makes no refused
// request. fnBuild(bRefused) returns the builder's result code; every refused run must
// return 1 and leave no block live; the final run must return 0. fnCleanup frees the
// output of the successful run. Returns the number of requests of the successful run.
template <class Build, class Cleanup>
u32 SweepAllocationFailures(Build fnBuild, Cleanup fnCleanup) {
    EXPECT_EQ(MemInit(), 0u);
    u32 nLive = LiveBlocks();
    for (u32 k = 1;; k++) {
        FailingHeap::Install(k);
        u32 nResult = fnBuild();
        bool bRefused = FailingHeap::nRequests >= k;
        FailingHeap::Remove();
        if (!bRefused) {
            EXPECT_EQ(nResult, 0u) << "the run without refusal failed";
            fnCleanup();
            EXPECT_EQ(LiveBlocks(), nLive);
            return k - 1;
        }
        EXPECT_EQ(nResult, 1u) << "request " << k << " refused but the builder reported success";
        EXPECT_EQ(LiveBlocks(), nLive) << "blocks left live with request " << k << " refused";
        if (nResult != 1u || LiveBlocks() != nLive) return k;
    }
}
