/*
 * Tests the block manager. MemAlloc, MemRealloc and MemFree keep a name and size for each block in
 * a record reached through a hashed table, and MemGetStats reports bytes held, live blocks and the
 * peak. The host heap and virtual memory are swapped for scripted ones (a refusing heap, a heap
 * that misaligns its blocks, a virtual memory that counts and refuses commits) to check that
 * refusals lose nothing and leave the manager's lock free. Several tests read g_MemSystem directly
 * for the table size and its chains, and the thread tests check totals and lookups while blocks
 * change and the table grows.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <malloc.h>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "osal/lock.h"
#include "osal/memory.h"
#include "osal/mempool.h"
#include "support/hostfake.h"

namespace {

// Every test starts from a freshly initialised manager.
class Memory : public ::testing::Test {
  protected:
    HostGuard guard;
    void SetUp() override {
        // Shutting down first gives every test an empty manager, whatever an earlier test left
        // live.
        MemShutdown();
        ASSERT_EQ(MemInit(), 0u);
    }
    void TearDown() override {
        HostResetDefaults();
        MemShutdown();
    }
    static MEM_STATS Stats() {
        MEM_STATS s;
        MemGetStats(&s);
        return s;
    }
    // Writes the byte pattern seed + 7 * i, which repeats only every 256 bytes, so a shifted or
    // partial copy fails Holds.
    static void Fill(void* p, u32 n, u8 nSeed) {
        for (u32 i = 0; i < n; i++) ((u8*)p)[i] = (u8)(nSeed + i * 7);
    }
    static bool Holds(const void* p, u32 n, u8 nSeed) {
        for (u32 i = 0; i < n; i++)
            if (((const u8*)p)[i] != (u8)(nSeed + i * 7)) return false;
        return true;
    }
};

TEST_F(Memory, BlocksAreAlignedNamedAndAtLeastTheSizeAskedFor) {
    // Sizes run from 1 byte to past 64 KiB; a block may be larger than requested but never
    // smaller.
    for (u32 n : {1u, 3u, 4u, 17u, 4096u, 100000u}) {
        void* p = MemAlloc(n, "test block");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % MEM_ALIGNMENT, 0u);
        EXPECT_GE(MemBlockSize(p), n);
        EXPECT_STREQ(MemBlockName(p), "test block");
        Fill(p, n, 1);
        EXPECT_EQ(MemFree(p), 0u);
    }
    EXPECT_EQ(Stats().nBlocksLive, 0u);
}

// A zero-size request still gives a distinct live pointer whose size is 0.
TEST_F(Memory, ZeroSizeBlocksAreUniqueAndGrowIntoRealBlocks) {
    void* a = MemAlloc(0, "zero");
    void* b = MemAlloc(0, "zero");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(MemBlockSize(a), 0u);
    EXPECT_EQ(MemFree(a), 0u);

    // nHeld is read while b is still live as a zero-size block. Freeing its grown form brings the
    // total back to nHeld, so every byte the growth took is returned.
    u64 nHeld = Stats().nBytesHeld;
    void* c = MemRealloc(b, 100);
    ASSERT_NE(c, nullptr);
    EXPECT_GE(MemBlockSize(c), 100u);
    EXPECT_STREQ(MemBlockName(c), "zero");
    EXPECT_GT(Stats().nBytesHeld, nHeld);
    Fill(c, 100, 3);
    EXPECT_EQ(MemFree(c), 0u);
    EXPECT_EQ(Stats().nBytesHeld, nHeld);
}

TEST_F(Memory, ReallocKeepsTheCommonPrefix) {
    void* p = MemAlloc(64, "grow");
    Fill(p, 64, 9);
    // Growing to 100000 keeps the first 64 bytes. Shrinking to 10 then keeps the first 10 bytes of
    // the new fill, and the name survives both moves.
    p = MemRealloc(p, 100000);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Holds(p, 64, 9));
    Fill(p, 100000, 11);
    p = MemRealloc(p, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Holds(p, 10, 11));
    EXPECT_STREQ(MemBlockName(p), "grow");
    EXPECT_EQ(MemFree(p), 0u);
}

TEST_F(Memory, ReallocToZeroGivesANewPointerAndKillsTheOld) {
    u64 nHeld = Stats().nBytesHeld;
    void* p = MemAlloc(256, "shrink");
    // Resizing to zero gives a fresh zero-size block and frees the 256-byte one. The total returns
    // to its value before the MemAlloc, and p is no longer live.
    void* q = MemRealloc(p, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(MemBlockSize(q), 0u);
    EXPECT_EQ(Stats().nBytesHeld, nHeld);
    EXPECT_EQ(MemFree(p), 1u);
    EXPECT_EQ(MemFree(q), 0u);
}

TEST_F(Memory, PointersThatAreNotLiveBlocksChangeNothing) {
    void* p = MemAlloc(100, "live");
    Fill(p, 100, 5);
    void* pDead = MemAlloc(8, "dead");
    ASSERT_EQ(MemFree(pDead), 0u);
    MEM_STATS before = Stats();

    int nStack = 0;
    // A freed block, a pointer 4 bytes inside a live block, and a stack address: MemFree refuses
    // each with result 1, and MemRealloc returns null for each.
    void* bad[] = {pDead, (u8*)p + 4, &nStack};
    for (void* b : bad) {
        EXPECT_EQ(MemFree(b), 1u);
        EXPECT_EQ(MemRealloc(b, 50), nullptr);
    }
    // Unlike standard realloc, a null pointer is not taken as a request for a new block.
    EXPECT_EQ(MemRealloc(nullptr, 50), nullptr) << "null is never a live block";
    // Freeing null succeeds and changes nothing.
    EXPECT_EQ(MemFree(nullptr), 0u);

    MEM_STATS after = Stats();
    EXPECT_EQ(after.nBytesHeld, before.nBytesHeld);
    EXPECT_EQ(after.nBlocksLive, before.nBlocksLive);
    EXPECT_TRUE(Holds(p, 100, 5));
    EXPECT_EQ(MemFree(p), 0u);
    EXPECT_EQ(MemFree(p), 1u) << "second free";
}

TEST_F(Memory, TwoBlocksInOneBucketAreBothFound) {
    // Allocate until two live pointers share a bucket.
    auto bucket = [](const void* p) {
        u32 b = 0;
        for (u64 v = (uintptr_t)p; v; v >>= 10) b ^= (u32)(v & 1023);
        return b;
    };
    std::map<u32, void*> byBucket;
    std::vector<void*> all;
    void *first = nullptr, *second = nullptr;
    // Allocates until two blocks fold to the same value, keeping every block in all so it can be
    // freed at the end.
    while (!second) {
        void* p = MemAlloc(24, "bucket");
        ASSERT_NE(p, nullptr);
        all.push_back(p);
        auto [it, bNew] = byBucket.emplace(bucket(p), p);
        if (!bNew) first = it->second, second = p;
    }
    EXPECT_STREQ(MemBlockName(first), "bucket");
    // Freeing the second of the pair must leave the first findable and the second gone.
    EXPECT_EQ(MemFree(second), 0u);
    EXPECT_STREQ(MemBlockName(first), "bucket");
    EXPECT_EQ(MemBlockName(second), nullptr);
    for (void* p : all) {
        if (p != second) {
            EXPECT_EQ(MemFree(p), 0u);
        }
    }
}

TEST_F(Memory, HeapRefusalInAllocHoldsNothing) {
    MEM_STATS before = Stats();
    // While the heap refuses, the failed MemAlloc must leave bytes held and live blocks as they
    // were.
    FailingHeap::Install(1);
    EXPECT_EQ(MemAlloc(100, "refused"), nullptr);
    MEM_STATS after = Stats();
    EXPECT_EQ(after.nBytesHeld, before.nBytesHeld);
    EXPECT_EQ(after.nBlocksLive, before.nBlocksLive);
}

TEST_F(Memory, HeapRefusalInReallocKeepsTheOldBlock) {
    void* p = MemAlloc(40, "keep");
    Fill(p, 40, 2);
    MEM_STATS before = Stats();
    FailingHeap::Install(1);
    // The larger block is refused, so p must keep its name, size and contents, and the held total
    // must not change.
    EXPECT_EQ(MemRealloc(p, 1000000), nullptr);
    FailingHeap::Remove();
    EXPECT_EQ(Stats().nBytesHeld, before.nBytesHeld);
    EXPECT_STREQ(MemBlockName(p), "keep");
    EXPECT_GE(MemBlockSize(p), 40u);
    EXPECT_TRUE(Holds(p, 40, 2));

    // A zero-size block whose first heap block is refused stays a zero-size block.
    void* z = MemAlloc(0, "zero");
    FailingHeap::Install(1);
    EXPECT_EQ(MemRealloc(z, 64), nullptr);
    FailingHeap::Remove();
    EXPECT_EQ(MemBlockSize(z), 0u);
    EXPECT_EQ(MemFree(z), 0u);
    EXPECT_EQ(MemFree(p), 0u);
}

// A heap whose blocks start 1, 2 or 3 bytes past malloc's alignment, changing on every
// request, so that the handed-out pointer must be rounded and data moved on realloc.
struct OffsetHeap {
    // Maps each pointer handed out to the malloc block it lies in, for Size and Free.
    static inline std::map<void*, void*> blocks;  // handed out -> malloc'd
    static inline u32 nNext;
    static void* Place(void* pRaw) {
        if (!pRaw) return nullptr;
        // Offsets cycle through 1, 2 and 3 bytes past malloc's pointer, one step per request, so a
        // reallocated block never has the offset of the block it replaces.
        void* p = (u8*)pRaw + 1 + nNext++ % 3;
        blocks[p] = pRaw;
        return p;
    }
    // The four extra bytes cover the largest offset, 3.
    static void* Alloc(size_t n) { return Place(malloc(n + 4)); }
    // The usable bytes from the handed-out pointer to the end of the malloc block.
    static size_t Size(void* p) { return malloc_usable_size(blocks[p]) - (size_t)((u8*)p - (u8*)blocks[p]); }
    static void* Realloc(void* p, size_t n) {
        // Move the bytes as a heap would: from the old base on.
        void* q = Alloc(n);
        memcpy(q, p, std::min(n, Size(p)));
        Free(p);
        return q;
    }
    static void Free(void* p) {
        free(blocks[p]);
        blocks.erase(p);
    }
};

TEST_F(Memory, ReallocMovesTheDataWhenTheAlignmentOffsetChanges) {
    MemShutdown();
    // The heap is swapped while the manager is down, so every block from MemInit on comes from
    // OffsetHeap.
    g_HostHeap = {OffsetHeap::Alloc, OffsetHeap::Size, OffsetHeap::Realloc, OffsetHeap::Free};
    ASSERT_EQ(MemInit(), 0u);
    void* p = MemAlloc(1000, "offset");
    ASSERT_EQ((uintptr_t)p % MEM_ALIGNMENT, 0u);
    Fill(p, 1000, 4);
    u32 nFilled = 1000;
    for (u32 n : {3000u, 500u, 777u, 2u}) {
        // Only the bytes covered by both the old and the new size must survive: 1000 to 3000 keeps
        // 1000, then 500 keeps 500, 777 keeps 500, and 2 keeps 2.
        u32 nKeep = std::min(nFilled, n);
        p = MemRealloc(p, n);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ((uintptr_t)p % MEM_ALIGNMENT, 0u);
        EXPECT_GE(MemBlockSize(p), n);
        EXPECT_TRUE(Holds(p, nKeep, 4)) << "after resizing to " << n;
        Fill(p, n, 4);
        nFilled = n;
    }
    EXPECT_EQ(MemFree(p), 0u);
    MemShutdown();
    // After shutdown, every OffsetHeap block has been freed.
    EXPECT_TRUE(OffsetHeap::blocks.empty());
}

TEST_F(Memory, ShutdownReleasesEverything) {
    // Sizes 0 to 299, all left live for shutdown to release.
    for (u32 i = 0; i < 5000; i++) MemAlloc(i % 300, "left live");
    EXPECT_GT(Stats().nBytesHeld, 0u);
    MemShutdown();
    MEM_STATS s = Stats();
    EXPECT_EQ(s.nBytesHeld, 0u);
    EXPECT_EQ(s.nBlocksLive, 0u);
    // The peak survives shutdown.
    EXPECT_GT(s.nBytesPeak, 0u);
    ASSERT_EQ(MemInit(), 0u) << "the manager starts again after shutdown";
    void* p = MemAlloc(10, "again");
    EXPECT_EQ(MemFree(p), 0u);
}

TEST_F(Memory, InitIsIdempotentAndFailsCleanlyWithoutALock) {
    void* p = MemAlloc(10, "kept");
    // A second MemInit keeps the blocks that are already live.
    EXPECT_EQ(MemInit(), 0u);
    EXPECT_STREQ(MemBlockName(p), "kept");
    MemShutdown();
    u32 nLocks = OsalLockCount();
    // A refused runtime allocation makes MemInit fail with 1.
    g_HostRuntime.pfnAlloc = [](size_t) -> void* { return nullptr; };
    EXPECT_EQ(MemInit(), 1u);
    g_HostRuntime = g_HostRuntimeDefault;
    // With the runtime heap restored, the page reservation for the block table is refused instead.
    g_HostVm.pfnReserve = [](size_t) -> void* { return nullptr; };
    EXPECT_EQ(MemInit(), 1u) << "no pages for the block table";
    EXPECT_EQ(OsalLockCount(), nLocks) << "the lock of a failed init is destroyed";
    EXPECT_EQ(Stats().nBytesHeld, 0u);
}

// A virtual memory that counts reservations and releases and refuses commits larger than
// nCommitLimit bytes (0: none refused). Record pages are committed a page at a time and the
// first block table in MEM_TABLE_BYTES, a grown table in more: a limit of MEM_TABLE_BYTES
// refuses only the growth.
struct TableVm {
    // nRefused counts the commits that the size limit refused.
    static inline u32 nReserves, nReleases, nRefused;
    static inline size_t nCommitLimit;
    static void Install(size_t nLimit) {
        nReserves = nReleases = nRefused = 0;
        nCommitLimit = nLimit;
        g_HostVm.pfnReserve = [](size_t n) {
            nReserves++;
            return g_HostVmDefault.pfnReserve(n);
        };
        g_HostVm.pfnRelease = [](void* p) {
            nReleases++;
            return g_HostVmDefault.pfnRelease(p);
        };
        g_HostVm.pfnCommit = [](void* p, size_t n) -> void* {
            // Only commits larger than the limit are refused, so record pages and the first table
            // still get theirs.
            if (nCommitLimit && n > nCommitLimit) return nRefused++, nullptr;
            return g_HostVmDefault.pfnCommit(p, n);
        };
    }
};

// Live blocks with their names and sizes, checked against the manager.
struct Ledger {
    struct Entry {
        void* p;
        const char* pszName;
        u32 nSize;
    };
    std::vector<Entry> blocks;
    // A failed ASSERT in these helpers returns only from the helper, not from the test.
    void Alloc(u32 n, const char* pszName) {
        void* p = MemAlloc(n, pszName);
        ASSERT_NE(p, nullptr);
        blocks.push_back({p, pszName, n});
    }
    // The last entry moves into slot k, so the indices of other entries may change after a Free.
    void Free(size_t k) {
        ASSERT_EQ(MemFree(blocks[k].p), 0u);
        blocks[k] = blocks.back();
        blocks.pop_back();
    }
    void Realloc(size_t k, u32 n) {
        void* q = MemRealloc(blocks[k].p, n);
        ASSERT_NE(q, nullptr);
        blocks[k].p = q;
        blocks[k].nSize = n;
    }
    void Check() const {
        for (const Entry& e : blocks) {
            ASSERT_STREQ(MemBlockName(e.p), e.pszName);
            ASSERT_GE(MemBlockSize(e.p), e.nSize);
        }
    }
    void FreeAll() {
        while (!blocks.empty()) Free(blocks.size() - 1);
    }
};

// Records walked on average to find a live block: the cost of a lookup.
double AverageWalk() {
    // The k-th record of a chain takes k steps to reach, so a chain of length L costs L(L+1)/2.
    // For example, chains of 1 and 3 give (1 + 6) / 4 = 1.75. The table is read without the lock,
    // so this runs only while no other thread uses the manager.
    u64 nWalked = 0, nRecords = 0;
    for (u32 i = 0; i < (1u << g_MemSystem.nTableBits); i++) {
        u64 nChain = 0;
        for (MEMBLOCK* b = g_MemSystem.ppTable[i]; b; b = b->pNext) nWalked += ++nChain;
        nRecords += nChain;
    }
    return nRecords ? (double)nWalked / (double)nRecords : 0;
}

TEST_F(Memory, TheTableGrowsWithTheLiveBlocksAndFindsEveryOne) {
    Ledger ledger;
    std::mt19937 rng(5);
    const char* names[] = {"grow a", "grow b", "grow c"};
    for (u32 nTarget : {1000u, 5000u, 40000u, 150000u}) {
        while (ledger.blocks.size() < nTarget) {
            // About one block in five is zero-size and the rest are under 200 bytes, each under
            // one of three names.
            ledger.Alloc(rng() % 5 == 0 ? 0 : rng() % 200, names[rng() % 3]);
            if (rng() % 4 == 0) {  // free one now and then, and resize another
                ledger.Free(rng() % ledger.blocks.size());
                size_t k = rng() % ledger.blocks.size();
                // The 8-byte growth moves some blocks, and the new sizes are recorded in the
                // ledger for Check.
                ledger.Realloc(k, ledger.blocks[k].nSize + 8);
            }
        }
        // The live count must stay within MEM_TABLE_LOAD records per bucket, checked at four sizes
        // from 1000 to 150000 blocks.
        EXPECT_LE(ledger.blocks.size(), (size_t)MEM_TABLE_LOAD << g_MemSystem.nTableBits) << nTarget;
        EXPECT_LT(AverageWalk(), 2.5) << "the wider hash spreads the blocks, " << nTarget;
        ledger.Check();
        EXPECT_EQ(Stats().nBlocksLive, ledger.blocks.size());
    }
    int nStack;
    // A stack address is still refused once the table has grown.
    EXPECT_EQ(MemFree(&nStack), 1u);
    ledger.FreeAll();
    EXPECT_EQ(Stats().nBlocksLive, 0u);
}

TEST_F(Memory, AGrowthTheHostRefusesLosesNothingAndIsTriedAgainLater) {
    MemShutdown();
    TableVm::Install(MEM_TABLE_BYTES);
    ASSERT_EQ(MemInit(), 0u);
    Ledger ledger;
    while (TableVm::nRefused == 0) ledger.Alloc((u32)ledger.blocks.size() % 300, "refused growth");
    EXPECT_EQ(g_MemSystem.nTableBits, MEM_TABLE_BITS) << "the first table serves on";
    u32 nRegions = 0;
    u64 nPages = 0;
    for (const MEMREGION* r = MemPoolFirstRegion(); r; r = r->pNext) nRegions++, nPages += r->nCommitted;
    // Every reservation still held belongs to a region; the one made for the refused table was
    // released.
    EXPECT_EQ(TableVm::nReserves - TableVm::nReleases, nRegions) << "the refused table's reservation went back";
    ledger.Check();
    ledger.Alloc(10, "refused growth");
    EXPECT_EQ(TableVm::nRefused, 1u) << "no new try at every allocation";

    // Once the host gives the pages, a later allocation grows the table.
    TableVm::nCommitLimit = 0;
    while (g_MemSystem.nTableBits == MEM_TABLE_BITS) ledger.Alloc(24, "after growth");
    ledger.Check();
    ledger.FreeAll();
    nPages = 0;
    for (const MEMREGION* r = MemPoolFirstRegion(); r; r = r->pNext) nPages += r->nCommitted;
    // With every block freed, only the committed region pages and the grown table's bucket array
    // remain held.
    u64 nTableBytes = (u64)sizeof(MEMBLOCK*) << g_MemSystem.nTableBits;
    EXPECT_EQ(Stats().nBytesHeld, nPages + nTableBytes) << "only pages are held: the regions' and the grown table's";
}

TEST_F(Memory, ShutdownReleasesAGrownTable) {
    MemShutdown();
    TableVm::Install(0);
    ASSERT_EQ(MemInit(), 0u);
    // 20000 live blocks grow the table at least twice.
    for (u32 i = 0; i < 20000; i++) ASSERT_NE(MemAlloc(i % 64, "left live"), nullptr);
    EXPECT_GT(g_MemSystem.nTableBits, MEM_TABLE_BITS + 1) << "grown twice or more";
    MemShutdown();
    EXPECT_EQ(TableVm::nReleases, TableVm::nReserves) << "every reservation, the table's included, went back";
    EXPECT_EQ(Stats().nBytesHeld, 0u);
    ASSERT_EQ(MemInit(), 0u);
    EXPECT_EQ(g_MemSystem.nTableBits, MEM_TABLE_BITS) << "a fresh start has the first table again";
    Ledger ledger;
    for (u32 i = 0; i < 5000; i++) ledger.Alloc(i % 64, "again");
    ledger.Check();
    ledger.FreeAll();
}

TEST(MemoryThreads, TwoThreadsAllocatingAndFreeingKeepTheTotals) {
    // There is no fixture here, so MemInit is expected to succeed whether or not the manager is
    // already up.
    ASSERT_EQ(MemInit(), 0u);
    MEM_STATS before;
    MemGetStats(&before);
    auto work = [](u32 nSeed) {
        std::mt19937 rng(nSeed);
        std::vector<void*> live;
        for (int i = 0; i < 20000; i++) {
            // When blocks are live, about two steps in three allocate; the rest resize or free a
            // random live block in equal shares.
            if (live.empty() || rng() % 3 != 0) {
                u32 n = rng() % 2000;
                void* p = MemAlloc(n, "thread");
                ASSERT_NE(p, nullptr);
                // Filling each block shows that its bytes are writable while the other thread
                // works.
                memset(p, (int)nSeed, n);
                live.push_back(p);
            } else {
                size_t k = rng() % live.size();
                if (rng() % 2) {
                    void* q = MemRealloc(live[k], rng() % 3000);
                    ASSERT_NE(q, nullptr);
                    live[k] = q;
                } else {
                    ASSERT_EQ(MemFree(live[k]), 0u);
                    live[k] = live.back();
                    live.pop_back();
                }
            }
        }
        for (void* p : live) ASSERT_EQ(MemFree(p), 0u);
    };
    std::thread a(work, 1), b(work, 2);
    a.join();
    b.join();
    MEM_STATS after;
    MemGetStats(&after);
    EXPECT_EQ(after.nBlocksLive, before.nBlocksLive);
    // Record pages taken on the way stay committed; heap blocks are all given back.
    u64 nPages = after.nBytesHeld - before.nBytesHeld;
    // The growth in bytes held is a whole number of pages, the record pages committed along the
    // way.
    EXPECT_EQ(nPages % g_MemSystem.nPageSize, 0u);
}

// After a request the heap refuses, the manager's lock is free for other threads. (The lock
// is recursive: a refusal that kept it would go unnoticed on the refusing thread, while the
// audio thread waited forever.) The other thread is waited for a bounded time, so such a
// fault fails the test instead of hanging it.
TEST(MemoryThreads, ARefusedRequestLeavesTheLockToOtherThreads) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    void* pKeep = MemAlloc(40, "keep");
    void* pZero = MemAlloc(0, "zero");
    ASSERT_NE(pKeep, nullptr);
    ASSERT_NE(pZero, nullptr);
    struct Case {
        const char* pszWhat;
        void* (*pfnRefused)(void* pKeep, void* pZero);
    } cases[] = {
        {"MemAlloc", [](void*, void*) { return MemAlloc(100, "refused"); }},
        {"MemRealloc", [](void* p, void*) { return MemRealloc(p, 100000); }},
        {"MemRealloc of a zero-size block", [](void*, void* z) { return MemRealloc(z, 64); }},
    };
    for (const Case& c : cases) {
        FailingHeap::Install(1);
        EXPECT_EQ(c.pfnRefused(pKeep, pZero), nullptr) << c.pszWhat;
        FailingHeap::Remove();
        // Shared with the thread, which outlives this scope if it never gets the lock.
        auto pDone = std::make_shared<std::promise<void>>();
        std::future<void> done = pDone->get_future();
        std::thread other([pDone] {
            MemFree(MemAlloc(16, "other thread"));
            pDone->set_value();
        });
        if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
            other.join();
        } else {
            other.detach();
            FAIL() << "after a refused " << c.pszWhat << " another thread waits for the manager's lock";
        }
    }
    EXPECT_EQ(MemFree(pKeep), 0u);
    EXPECT_EQ(MemFree(pZero), 0u);
}

// One thread makes the table grow several times while the other keeps finding, resizing
// and freeing its own blocks.
TEST(MemoryThreads, LookupsGoOnWhileTheTableGrows) {
    MemShutdown();
    // Starts from the first table, so 12000 blocks make it grow.
    ASSERT_EQ(MemInit(), 0u);
    u32 nBitsBefore = g_MemSystem.nTableBits;
    // Written only by thread a and read after the join.
    std::vector<void*> grown;
    std::thread a([&] {
        for (u32 i = 0; i < 12000; i++) {
            void* p = MemAlloc(i % 100, "grower");
            ASSERT_NE(p, nullptr);
            grown.push_back(p);
        }
    });
    std::thread b([] {
        std::vector<void*> own;
        // Thread b's 200 blocks are looked up, resized, and every third step freed and replaced
        // while thread a grows the table.
        for (u32 i = 0; i < 200; i++) own.push_back(MemAlloc(16, "own"));
        for (u32 i = 0; i < 12000; i++) {
            u32 k = i % 200;
            ASSERT_STREQ(MemBlockName(own[k]), "own");
            void* q = MemRealloc(own[k], 16 + i % 64);
            ASSERT_NE(q, nullptr);
            own[k] = q;
            if (i % 3 == 0) {
                ASSERT_EQ(MemFree(own[k]), 0u);
                own[k] = MemAlloc(16, "own");
                ASSERT_NE(own[k], nullptr);
            }
        }
        for (void* p : own) ASSERT_EQ(MemFree(p), 0u);
    });
    a.join();
    b.join();
    // The table grew during the run, and every block made meanwhile is still found under its name.
    EXPECT_GT(g_MemSystem.nTableBits, nBitsBefore);
    for (void* p : grown) {
        EXPECT_STREQ(MemBlockName(p), "grower");
        EXPECT_EQ(MemFree(p), 0u);
    }
}

}  // namespace
