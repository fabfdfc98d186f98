/*
 * Tests the pool that holds block records. A zero-size MemAlloc takes only a record, so its
 * pointer is the record's slot and the tests can check where each record lands. The fixture
 * restarts the memory system with a fake host that reports 4096-byte pages and 65536-byte
 * granularity, and restores the host hooks afterwards, so tests may replace commit or release
 * hooks freely. Record pages fill lowest slot first and chain inside a region until its
 * reservation is fully committed; then a new region is reserved that keeps its own region record
 * at its start. The slot tree tests check the lowest-free search and page sizing against plain
 * models.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "osal/memory.h"
#include "osal/mempool.h"
#include "support/hostfake.h"

namespace {

const u32 PAGE = 4096;
// One granule holds 65536 / 4096 = 16 pages, which is all a region can commit.
const u32 GRANULARITY = 65536;

// The pools on a system with 4096-byte pages and 65536-byte granularity, started afresh.
class MemPool : public ::testing::Test {
  protected:
    HostGuard guard;
    std::vector<void*> records;  // zero-size blocks: each pointer is its record's slot
    void SetUp() override {
        // Shutting down first means each test starts from a fresh pool, whatever ran before it.
        MemShutdown();
        // Installed before MemInit so that the pool's page and region sizes come from these two
        // constants.
        g_HostSysInfo.pfnGetSystemInfo = [](u32* p, u32* g) { *p = PAGE, *g = GRANULARITY; };
        ASSERT_EQ(MemInit(), 0u);
    }
    void TearDown() override {
        MemShutdown();
        HostResetDefaults();
    }
    void* TakeRecord() {
        // Size 0 asks for a record only, with no heap block, so the pointer returned is the slot
        // address.
        void* p = MemAlloc(0, "record");
        // Failed takes are not pushed, so records[i] is always the i-th successful take.
        if (p) records.push_back(p);
        return p;
    }
    static u64 Held() {
        MEM_STATS s;
        MemGetStats(&s);
        return s.nBytesHeld;
    }
};

// Pages the block table and the first record page take.
u32 InitialPages() {
    // Ceiling division: a table of 5000 bytes would take 2 pages.
    u32 nTablePages = (MEM_TABLE_BYTES + PAGE - 1) / PAGE;
    // If the table's last page has at least MEMREC_FIRST_PAGE_MIN bytes left, the first record
    // page fits there; with a 5000-byte table that would be 8192 - 5000 = 3192 bytes left over.
    bool bPageBehindTable = nTablePages * PAGE - MEM_TABLE_BYTES >= MEMREC_FIRST_PAGE_MIN;
    return nTablePages + (bPageBehindTable ? 0 : 1);
}

// After MemInit, the table and the first record page are committed inside a single 65536-byte
// reservation, and no second region exists yet.
TEST_F(MemPool, TableAndFirstRecordPageShareTheFirstReservation) {
    const MEMREGION* pRegion = MemPoolFirstRegion();
    ASSERT_NE(pRegion->pReserveBase, nullptr);
    EXPECT_EQ(pRegion->nReserveSize, GRANULARITY);
    EXPECT_EQ(pRegion->nCommitted, InitialPages() * PAGE);
    EXPECT_EQ(Held(), InitialPages() * PAGE);
    EXPECT_EQ(pRegion->pNext, nullptr);
    const MEMRECPAGE* pPage = MemPoolFirstPage();
    ASSERT_NE(pPage, nullptr);
    EXPECT_EQ(pPage->tree.nSlots, SlotTreeSlotsFor(PAGE - MEMREC_HEADER_BYTES));
}

// Each slot is MEMREC_SLOT_BYTES past the previous one. The take after the last slot commits
// exactly one more page in the same region and chains it behind the first page.
TEST_F(MemPool, AFullRecordPageOpensASecondInTheSameRegion) {
    const MEMRECPAGE* pFirst = MemPoolFirstPage();
    u32 n = pFirst->tree.nSlots;
    for (u32 i = 0; i < n; i++) {
        void* p = TakeRecord();
        ASSERT_EQ(p, pFirst->pFirstSlot + (u64)i * MEMREC_SLOT_BYTES) << "slots are taken lowest first";
    }
    EXPECT_EQ(pFirst->pNext, nullptr);
    void* p = TakeRecord();
    ASSERT_NE(pFirst->pNext, nullptr);
    EXPECT_EQ(p, pFirst->pNext->pFirstSlot);
    EXPECT_EQ(MemPoolFirstRegion()->nCommitted, (InitialPages() + 1) * PAGE);
    EXPECT_EQ(MemPoolFirstRegion()->pNext, nullptr);
}

TEST_F(MemPool, AFullRegionOpensASecondThatCarriesItsOwnRecord) {
    const MEMREGION* pFirst = MemPoolFirstRegion();
    while (!pFirst->pNext) ASSERT_NE(TakeRecord(), nullptr);
    EXPECT_EQ(pFirst->nCommitted, GRANULARITY);
    const MEMREGION* pSecond = pFirst->pNext;
    // The second region has no static record, so it stores its MEMREGION in its own first
    // committed bytes.
    EXPECT_EQ((const u8*)pSecond, pSecond->pCommitBase) << "the record sits in the region's first bytes";
    EXPECT_EQ(pSecond->nCommitted, PAGE);
    EXPECT_EQ(pSecond->nReserveSize, GRANULARITY);

    // The newest record page sits right behind the region record.
    const MEMRECPAGE* pPage = MemPoolFirstPage();
    while (pPage->pNext) pPage = pPage->pNext;
    EXPECT_EQ((const u8*)pPage, pSecond->pCommitBase + sizeof(MEMREGION));
    // Because the region record shares the page, this record page has sizeof(MEMREGION) fewer
    // bytes for slots than a plain page.
    EXPECT_EQ(pPage->tree.nSlots, SlotTreeSlotsFor(PAGE - sizeof(MEMREGION) - MEMREC_HEADER_BYTES));
    EXPECT_EQ(records.back(), pPage->pFirstSlot);
    // The whole first granule plus the second region's single committed page.
    EXPECT_EQ(Held(), GRANULARITY + PAGE);

    // Shutdown must release every region and clear the first region's record, including its link
    // to the second region.
    MemShutdown();
    EXPECT_EQ(Held(), 0u);
    EXPECT_EQ(MemPoolFirstRegion()->pReserveBase, nullptr);
    EXPECT_EQ(MemPoolFirstRegion()->pNext, nullptr);
    ASSERT_EQ(MemInit(), 0u) << "a fresh start uses the static record again";
    EXPECT_NE(MemPoolFirstRegion()->pReserveBase, nullptr);
    EXPECT_EQ(MemPoolFirstRegion()->pNext, nullptr);
    EXPECT_EQ(Held(), InitialPages() * PAGE);
}

TEST_F(MemPool, FreedSlotsAreTakenAgainLowestFirst) {
    u32 n = MemPoolFirstPage()->tree.nSlots;
    for (u32 i = 0; i < n + 5; i++) ASSERT_NE(TakeRecord(), nullptr);
    // Free slots 40, 7 and 12 of the full first page: they come back as 7, 12, 40.
    for (u32 i : {40u, 7u, 12u}) ASSERT_EQ(MemFree(records[i]), 0u);
    EXPECT_EQ(TakeRecord(), records[7]);
    EXPECT_EQ(TakeRecord(), records[12]);
    EXPECT_EQ(TakeRecord(), records[40]);
    // records[n] to records[n + 4] are slots 0 to 4 of the second page, so once the freed slots
    // are reused the next take is slot 5 there.
    EXPECT_EQ(TakeRecord(), (u8*)records[n + 4] + MEMREC_SLOT_BYTES) << "then the second page again";
}

TEST_F(MemPool, FreedSlotsOfSeveralPagesComeBackInPageOrder) {
    // Fill three regions' worth of pages, then free one slot on a late page before one on an
    // early page, and one in the first page of the second region.
    const MEMREGION* pFirst = MemPoolFirstRegion();
    while (!pFirst->pNext || pFirst->pNext->nCommitted < 3 * PAGE) ASSERT_NE(TakeRecord(), nullptr);
    size_t nTotal = records.size();
    void* pLate = records[nTotal - 2];
    // This is the first slot of the second region's first record page: commit base, then region
    // record, then page header.
    void* pRegionStart = pFirst->pNext->pCommitBase + sizeof(MEMREGION) + MEMREC_HEADER_BYTES;
    void* pEarly = records[5];
    for (void* p : {pLate, pRegionStart, pEarly}) ASSERT_EQ(MemFree(p), 0u);
    // The slots were freed late, region start, early, yet they come back early, region start,
    // late. The search therefore runs in page order, not in the order of the frees.
    EXPECT_EQ(TakeRecord(), pEarly);
    EXPECT_EQ(TakeRecord(), pRegionStart);
    EXPECT_EQ(TakeRecord(), pLate);
}

TEST_F(MemPool, AnyMixOfFreesAndTakesGetsTheFirstFreeSlotInPageOrder) {
    // Forty pages over three regions, filled in order: a record's rank in the fill is its
    // place in page order. Then free at random and take again, checked against a model.
    while (MemPoolFirstPage() && records.size() < 40 * MemPoolFirstPage()->tree.nSlots) ASSERT_NE(TakeRecord(), nullptr);
    const std::vector<void*> byRank = records;
    std::set<size_t> freeRanks;
    // A fixed seed makes the 20000 operations the same on every run.
    std::mt19937 rng(5);
    for (int op = 0; op < 20000; op++) {
        if (freeRanks.empty() || rng() % 2) {
            size_t k = rng() % byRank.size();
            // Freeing a slot that is already free must return 1; inserting it again into the set
            // then changes nothing, so duplicate frees stay consistent with the model.
            ASSERT_EQ(MemFree(byRank[k]), freeRanks.count(k) ? 1u : 0u);
            freeRanks.insert(k);
        } else {
            // The set is ordered, so begin() is the lowest free rank, which must be the slot the
            // pool hands out.
            ASSERT_EQ(TakeRecord(), byRank[*freeRanks.begin()]) << "op " << op;
            freeRanks.erase(freeRanks.begin());
        }
    }
}

TEST_F(MemPool, GivingBackAnAddressThatIsNoSlotChangesNothing) {
    void* p = TakeRecord();
    const MEMRECPAGE* pPage = MemPoolFirstPage();
    int nStack;
    const u8* bad[] = {(const u8*)g_MemSystem.ppTable,             // the block table
                       (const u8*)pPage,                          // a page header
                       (const u8*)p + 4,                          // inside a slot
                       (const u8*)pPage->tree.pTreeBits,          // the slot bits
                       (const u8*)&nStack};                       // no region at all
    // Each address lies in pool memory or on the stack but is not a slot start, and every one must
    // be refused with 1.
    for (const u8* b : bad) EXPECT_EQ(MemRecordGive((void*)b), 1u);
    EXPECT_EQ(MemBlockSize(p), 0u) << "the record is still live";
    u32 nFound;
    // SlotTreeFind reports slot 1 as the lowest free slot, which shows the refused gives cleared
    // no bits.
    EXPECT_EQ(SlotTreeFind(&((MEMRECPAGE*)pPage)->tree, &nFound), 0u);
    EXPECT_EQ(nFound, 1u) << "slot 0 is still in use";
}

TEST_F(MemPool, RecordStorageThatCannotGrowGivesNullWithNothingHeld) {
    u32 n = MemPoolFirstPage()->tree.nSlots;
    for (u32 i = 0; i < n; i++) ASSERT_NE(TakeRecord(), nullptr);
    u64 nHeld = Held();
    // With the first page full, the next record needs a new page, and every commit now fails.
    g_HostVm.pfnCommit = [](void*, size_t) -> void* { return nullptr; };
    EXPECT_EQ(MemAlloc(100, "no record"), nullptr);
    // Both a sized request and a record-only request must fail the same way.
    EXPECT_EQ(MemAlloc(0, "no record"), nullptr);
    EXPECT_EQ(Held(), nHeld) << "the heap block was given back";
    // The failed growth must leave no half-linked record page behind.
    EXPECT_EQ(MemPoolFirstPage()->pNext, nullptr);
    g_HostVm.pfnCommit = g_HostVmDefault.pfnCommit;
    EXPECT_NE(TakeRecord(), nullptr) << "a later commit succeeds";
}

TEST_F(MemPool, ACommitAtAnotherAddressIsRefused) {
    // The region's own commit lands elsewhere: the region is left as it was.
    u32 n = MemPoolFirstPage()->tree.nSlots;
    for (u32 i = 0; i < n; i++) ASSERT_NE(TakeRecord(), nullptr);
    u32 nCommitted = MemPoolFirstRegion()->nCommitted;
    // The commit succeeds, but one page past the address that was asked for.
    g_HostVm.pfnCommit = [](void* p, size_t n) -> void* {
        return g_HostVmDefault.pfnCommit((u8*)p + 4096, n);
    };
    EXPECT_EQ(MemAlloc(0, "moved"), nullptr);
    // The pool checks where the commit landed and does not count the misplaced page as committed.
    EXPECT_EQ(MemPoolFirstRegion()->nCommitted, nCommitted);
}

TEST_F(MemPool, ANewRegionWhoseCommitFailsIsReleased) {
    // Fill every slot the first region can hold.
    const MEMREGION* pFirst = MemPoolFirstRegion();
    // The first page's slots plus full-page capacity for each page left in the granule; with 2
    // initial pages that is 14 more pages.
    u32 nCapacity = MemPoolFirstPage()->tree.nSlots +
                    (GRANULARITY / PAGE - InitialPages()) * SlotTreeSlotsFor(PAGE - MEMREC_HEADER_BYTES);
    for (u32 i = 0; i < nCapacity; i++) ASSERT_NE(TakeRecord(), nullptr);
    ASSERT_EQ(pFirst->nCommitted, GRANULARITY);
    ASSERT_EQ(pFirst->pNext, nullptr);

    // A static counter is used because the hook lambda has no captures; it is reset to zero in
    // case the test runs again.
    static u32 s_nReleases;
    s_nReleases = 0;
    g_HostVm.pfnCommit = [](void*, size_t) -> void* { return nullptr; };
    g_HostVm.pfnRelease = [](void* p) -> u32 {
        s_nReleases++;
        return g_HostVmDefault.pfnRelease(p);
    };
    u64 nHeld = Held();
    EXPECT_EQ(MemAlloc(0, "no region"), nullptr);
    // The newly reserved region is released once when its first commit fails, so Held stays
    // unchanged.
    EXPECT_EQ(s_nReleases, 1u);
    EXPECT_EQ(Held(), nHeld);
    EXPECT_EQ(pFirst->pNext, nullptr);
    // Restores every host hook, release included, so the retry can grow normally.
    g_HostVm = g_HostVmDefault;
    EXPECT_NE(TakeRecord(), nullptr);
    EXPECT_NE(pFirst->pNext, nullptr);
}

// The slot tree against a plain model of which slots are used, over random operations.
TEST(SlotTree, FindsTheLowestFreeSlotAndKnowsWhenFull) {
    std::mt19937 rng(11);
    for (u32 n : {1u, 2u, 3u, 5u, 8u, 9u, 83u, 128u, 143u}) {
        // One guard byte past the tree, set to 0xA5, reveals any write beyond the tree's size.
        std::vector<u8> bits(SlotTreeBytes(n) + 1, 0xA5);
        SLOTTREE tree;
        SlotTreeInit(&tree, bits.data(), n);
        EXPECT_EQ(bits.back(), 0xA5) << "init clears only the tree's bytes, n=" << n;
        std::vector<bool> used(n, false);
        for (int op = 0; op < 4000; op++) {
            u32 nFound;
            u32 nResult = SlotTreeFind(&tree, &nFound);
            u32 nLowest = 0;
            while (nLowest < n && used[nLowest]) nLowest++;
            if (nLowest == n) {
                ASSERT_EQ(nResult, 1u) << "n=" << n;
                ASSERT_TRUE(tree.nFlags & SLOTTREE_FULL);
            } else {
                ASSERT_EQ(nResult, 0u) << "n=" << n;
                ASSERT_EQ(nFound, nLowest) << "n=" << n;
            }
            // Drawing from 0..n also exercises the out-of-range index, which must return 1 and
            // leave the model unchanged.
            u32 i = rng() % (n + 1);  // i == n is out of range
            // Two marks-used for each mark-free on average, so the tree often becomes full and the
            // full flag is exercised.
            if (rng() % 3) {
                ASSERT_EQ(SlotTreeMarkUsed(&tree, i), i < n ? 0u : 1u);
                if (i < n) used[i] = true;
            } else {
                ASSERT_EQ(SlotTreeMarkFree(&tree, i), i < n ? 0u : 1u);
                if (i < n) used[i] = false;
            }
        }
        EXPECT_EQ(bits.back(), 0xA5) << "no bit beyond the tree is touched, n=" << n;
    }
}

TEST(SlotTree, PageCapacityFillsTheBytesWithoutOverflowing) {
    for (u32 nBytes : {28u, 100u, 4048u, 4016u, 65536u}) {
        u32 n = SlotTreeSlotsFor(nBytes);
        // SlotTreeSlotsFor must return the largest n whose slots plus tree bits fit: n fits in
        // nBytes and n + 1 does not.
        EXPECT_LE((u64)n * MEMREC_SLOT_BYTES + SlotTreeBytes(n), nBytes);
        EXPECT_GT((u64)(n + 1) * MEMREC_SLOT_BYTES + SlotTreeBytes(n + 1), nBytes);
    }
}

}  // namespace
