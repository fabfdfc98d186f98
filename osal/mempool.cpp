#include "osal/mempool.h"

#include <cstring>

#include "osal/host.h"

static MEMREGION s_FirstRegion;               // record of the first region ever opened
static MEMREGION* s_pCurrentRegion = &s_FirstRegion;  // the last region made
static MEMRECPAGE* s_pFirstPage;
static MEMRECPAGE* s_pLastPage;
static u32 s_nPages;
static MEMRECPAGE* s_pRoomHeap;  // root of the room heap: the first page in list order with a free slot
static MEMREGION s_TableRun;  // the reservation of a grown block table; pReserveBase null while the first table serves

static u64 RoundUp(u64 n, u64 nUnit) { return (n + nUnit - 1) / nUnit * nUnit; }

static u64 Gcd(u64 a, u64 b) {
    while (b) {
        u64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Bytes a reservation may need beyond the request so that a page-aligned run fits in it:
// 0 when the granularity is a multiple of the page size.
static u64 ReserveSlack(void) {
    u64 P = g_MemSystem.nPageSize, G = g_MemSystem.nGranularity;
    return G % P == 0 ? 0 : P - Gcd(P, G % P);
}

//------------------------------------------------------------------------------------------------
// Regions
//------------------------------------------------------------------------------------------------

void* MemPagesTake(u32 nRequest, u32* pnUsable) {
    const u64 P = g_MemSystem.nPageSize;
    u64 nNeed = RoundUp(nRequest, P);
    MEMREGION* pCurrent = s_pCurrentRegion;

    if (pCurrent->pReserveBase) {
        u64 nRoom = pCurrent->nReserveSize - pCurrent->nCommitted - (u64)(pCurrent->pCommitBase - pCurrent->pReserveBase);
        if (nRoom >= nNeed) {
            u8* pWant = pCurrent->pCommitBase + pCurrent->nCommitted;
            if (g_HostVm.pfnCommit(pWant, nNeed) != pWant) return nullptr;
            MemHeldAdd(nNeed);
            pCurrent->nCommitted += (u32)nNeed;
            *pnUsable = (u32)nNeed;
            return pWant;
        }
    }

    // Open a new region; every region but the first carries its own record.
    bool bCarriesRecord = pCurrent->pReserveBase != nullptr;
    if (bCarriesRecord) nNeed = RoundUp((u64)nRequest + sizeof(MEMREGION), P);
    u64 nReserve = RoundUp(ReserveSlack() + nNeed, g_MemSystem.nGranularity);
    if (nReserve > 0xFFFFFFFFu) return nullptr;
    u8* pReserveBase = (u8*)g_HostVm.pfnReserve(nReserve);
    if (!pReserveBase) return nullptr;
    u8* pCommitBase = (u8*)RoundUp((u64)(uintptr_t)pReserveBase, P);
    if (g_HostVm.pfnCommit(pCommitBase, nNeed) != pCommitBase) {
        g_HostVm.pfnRelease(pReserveBase);
        return nullptr;
    }
    MemHeldAdd(nNeed);

    MEMREGION* pRegion = &s_FirstRegion;
    u8* pResult = pCommitBase;
    *pnUsable = (u32)nNeed;
    if (bCarriesRecord) {
        pRegion = (MEMREGION*)pCommitBase;
        pCurrent->pNext = pRegion;
        pResult += sizeof(MEMREGION);
        *pnUsable -= sizeof(MEMREGION);
    }
    pRegion->pNext = nullptr;
    pRegion->pReserveBase = pReserveBase;
    pRegion->pCommitBase = pCommitBase;
    pRegion->nReserveSize = (u32)nReserve;
    pRegion->nCommitted = (u32)nNeed;
    s_pCurrentRegion = pRegion;
    return pResult;
}

// Decommits the committed runs from pBase over nBytes, one run of pages at a time, stopping
// at the first run that is not committed, is empty, or reaches past the range.
static void DecommitRange(u8* pBase, u64 nBytes) {
    while (nBytes > 0) {
        HOST_VM_REGION region;
        if (g_HostVm.pfnQuery(pBase, &region) != 0) return;
        if (region.nState != HOST_VM_COMMITTED || region.nSize == 0 || region.nSize > nBytes) return;
        if (g_HostVm.pfnDecommit(pBase, region.nSize) != 0) return;
        pBase += region.nSize;
        nBytes -= region.nSize;
    }
}

// Gives back the reservation of a grown block table, if there is one.
static void TableRunRelease(void) {
    if (!s_TableRun.pReserveBase) return;
    g_MemSystem.nBytesHeld -= s_TableRun.nCommitted;
    DecommitRange(s_TableRun.pCommitBase, s_TableRun.nCommitted);
    g_HostVm.pfnRelease(s_TableRun.pReserveBase);
    s_TableRun = MEMREGION{};
}

void MemPagesReleaseAll(void) {
    TableRunRelease();
    MEMREGION* pRegion = &s_FirstRegion;
    while (pRegion && pRegion->pReserveBase) {
        // A later region's record lives in its own pages: read it all before they go.
        MEMREGION region = *pRegion;
        g_MemSystem.nBytesHeld -= region.nCommitted;
        DecommitRange(region.pCommitBase, region.nCommitted);
        g_HostVm.pfnRelease(region.pReserveBase);
        pRegion = region.pNext;
    }
    s_FirstRegion.pNext = nullptr;
    s_FirstRegion.pReserveBase = nullptr;
    s_pCurrentRegion = &s_FirstRegion;
    s_pFirstPage = s_pLastPage = s_pRoomHeap = nullptr;
    s_nPages = 0;
}

//------------------------------------------------------------------------------------------------
// Slot bits
//------------------------------------------------------------------------------------------------

u32 SlotTreeBytes(u32 n) { return (u32)(((u64)n + 63) / 64 * sizeof(u64)); }

u32 SlotTreeSlotsFor(u32 nBytes) {
    u32 n = nBytes / MEMREC_SLOT_BYTES;
    while (n > 0 && (u64)n * MEMREC_SLOT_BYTES + SlotTreeBytes(n) > nBytes) n--;
    return n;
}

void SlotTreeInit(SLOTTREE* pTree, u8* pBits, u32 n) {
    pTree->nSlots = n;
    pTree->nUsed = 0;
    pTree->pTreeBits = (u64*)pBits;
    pTree->nFlags = n == 0 ? SLOTTREE_FULL : 0;
    pTree->nLowFree = 0;
    memset(pBits, 0, SlotTreeBytes(n));
}

// The search and the marks, inlined into the record take and give.
static inline u32 FindFree(SLOTTREE* pTree, u32* pnSlot) {
    if (pTree->nFlags & SLOTTREE_FULL) return 1;
    // A slot is free below n, and none below nLowFree: the first clear bit from that word on
    // is the lowest free slot. Bits past n are never set.
    const u64* pWord = pTree->pTreeBits + pTree->nLowFree / 64;
    while (*pWord == ~0ull) pWord++;
    *pnSlot = pTree->nLowFree = (u32)(pWord - pTree->pTreeBits) * 64 + (u32)__builtin_ctzll(~*pWord);
    return 0;
}

static inline u32 MarkUsed(SLOTTREE* pTree, u32 i) {
    if (i >= pTree->nSlots) return 1;
    u64* pWord = pTree->pTreeBits + i / 64;
    const u64 nBit = 1ull << (i % 64);
    if (*pWord & nBit) return 0;
    *pWord |= nBit;
    if (i == pTree->nLowFree) pTree->nLowFree++;
    if (++pTree->nUsed == pTree->nSlots) pTree->nFlags |= SLOTTREE_FULL;
    return 0;
}

static inline u32 MarkFree(SLOTTREE* pTree, u32 i) {
    if (i >= pTree->nSlots) return 1;
    u64* pWord = pTree->pTreeBits + i / 64;
    const u64 nBit = 1ull << (i % 64);
    if (!(*pWord & nBit)) return 0;
    *pWord &= ~nBit;
    if (i < pTree->nLowFree) pTree->nLowFree = i;
    pTree->nUsed--;
    pTree->nFlags &= ~SLOTTREE_FULL;
    return 0;
}

u32 SlotTreeFind(SLOTTREE* pTree, u32* pnSlot) { return FindFree(pTree, pnSlot); }
u32 SlotTreeMarkUsed(SLOTTREE* pTree, u32 i) { return MarkUsed(pTree, i); }
u32 SlotTreeMarkFree(SLOTTREE* pTree, u32 i) { return MarkFree(pTree, i); }

static bool SlotInUse(const SLOTTREE* pTree, u32 i) { return (pTree->pTreeBits[i / 64] >> (i % 64)) & 1; }

//------------------------------------------------------------------------------------------------
// Room heap
//------------------------------------------------------------------------------------------------

// The two heaps as one: the root with the lower page index keeps the other as its first child.
static MEMRECPAGE* RoomMeld(MEMRECPAGE* pA, MEMRECPAGE* pB) {
    if (!pA) return pB;
    if (!pB) return pA;
    if (pB->nIndex < pA->nIndex) {
        MEMRECPAGE* pSwap = pA;
        pA = pB;
        pB = pSwap;
    }
    pB->pNextRoom = pA->pRoomChild;
    pA->pRoomChild = pB;
    return pA;
}

// Puts a page that has a free slot into the room heap.
static void RoomHeapInsert(MEMRECPAGE* pPage) {
    if (pPage->tree.nFlags & RECPAGE_IN_ROOM_HEAP) return;
    pPage->tree.nFlags |= RECPAGE_IN_ROOM_HEAP;
    pPage->pRoomChild = pPage->pNextRoom = nullptr;
    s_pRoomHeap = RoomMeld(s_pRoomHeap, pPage);
}

// Takes the root off the room heap: its children are melded in pairs from the left, then the
// pairs from the right into one heap.
static void RoomHeapPopFirst(void) {
    MEMRECPAGE* pRoot = s_pRoomHeap;
    pRoot->tree.nFlags &= ~RECPAGE_IN_ROOM_HEAP;
    MEMRECPAGE* pPairs = nullptr;  // the melded pairs, last first, linked through pNextRoom
    for (MEMRECPAGE* pChild = pRoot->pRoomChild; pChild;) {
        MEMRECPAGE* pSecond = pChild->pNextRoom;
        MEMRECPAGE* pRest = pSecond ? pSecond->pNextRoom : nullptr;
        pChild->pNextRoom = nullptr;
        if (pSecond) pSecond->pNextRoom = nullptr;
        MEMRECPAGE* pPair = RoomMeld(pChild, pSecond);
        pPair->pNextRoom = pPairs;
        pPairs = pPair;
        pChild = pRest;
    }
    MEMRECPAGE* pHeap = nullptr;
    while (pPairs) {
        MEMRECPAGE* pPair = pPairs;
        pPairs = pPair->pNextRoom;
        pPair->pNextRoom = nullptr;
        pHeap = RoomMeld(pHeap, pPair);
    }
    pRoot->pRoomChild = nullptr;
    s_pRoomHeap = pHeap;
}

//------------------------------------------------------------------------------------------------
// Record pages
//------------------------------------------------------------------------------------------------

// Lays out a record page in nBytes at pPage; null when not even one slot fits.
static MEMRECPAGE* RecordPageSetUp(u8* pPage, u32 nBytes) {
    if (nBytes < MEMREC_HEADER_BYTES) return nullptr;
    u32 n = SlotTreeSlotsFor(nBytes - MEMREC_HEADER_BYTES);
    if (n == 0) return nullptr;
    MEMRECPAGE* pRecPage = (MEMRECPAGE*)pPage;
    pRecPage->pNext = nullptr;
    pRecPage->pFirstSlot = pPage + MEMREC_HEADER_BYTES;
    pRecPage->nIndex = s_nPages++;
    pRecPage->pRoomChild = pRecPage->pNextRoom = nullptr;
    SlotTreeInit(&pRecPage->tree, pRecPage->pFirstSlot + (u64)MEMREC_SLOT_BYTES * n, n);
    pRecPage->tree.nFlags |= RECPAGE_IN_ROOM_HEAP;
    return pRecPage;
}

u32 MemPoolInit(void) {
    u32 nUsable;
    u8* pTable = (u8*)MemPagesTake(MEM_TABLE_BYTES, &nUsable);
    if (!pTable) return 1;
    memset(pTable, 0, MEM_TABLE_BYTES);
    MemTablePublish((MEMBLOCK**)pTable, MEM_TABLE_BITS);

    u8* pPage = pTable + MEM_TABLE_BYTES;
    u32 nPageBytes = nUsable - MEM_TABLE_BYTES;
    if (nPageBytes < MEMREC_FIRST_PAGE_MIN) pPage = (u8*)MemPagesTake(MEMREC_PAGE_REQUEST, &nPageBytes);
    s_pRoomHeap = s_pLastPage = s_pFirstPage = pPage ? RecordPageSetUp(pPage, nPageBytes) : nullptr;
    if (!s_pFirstPage) {
        MemPagesReleaseAll();
        MemTablePublish(nullptr, MEM_TABLE_BITS);
        return 1;
    }
    return 0;
}

u32 MemTableGrow(void) {
    const u64 P = g_MemSystem.nPageSize;
    u32 nBits = g_MemSystem.nTableBits + 1;
    u64 nBytes = (u64)sizeof(MEMBLOCK*) << nBits;
    u64 nNeed = RoundUp(nBytes, P);
    u64 nReserve = RoundUp(ReserveSlack() + nNeed, g_MemSystem.nGranularity);
    if (nReserve > 0xFFFFFFFFu) return 1;
    u8* pReserveBase = (u8*)g_HostVm.pfnReserve(nReserve);
    if (!pReserveBase) return 1;
    u8* pCommitBase = (u8*)RoundUp((u64)(uintptr_t)pReserveBase, P);
    if (g_HostVm.pfnCommit(pCommitBase, nNeed) != pCommitBase) {
        g_HostVm.pfnRelease(pReserveBase);
        return 1;
    }
    MemHeldAdd(nNeed);
    MEMBLOCK** ppNew = (MEMBLOCK**)pCommitBase;
    memset(ppNew, 0, nBytes);

    // Every chain of the old table splits over the buckets that its hash reaches with one
    // more bit; the order inside a chain does not matter.
    MEMBLOCK** ppOld = g_MemSystem.ppTable;
    for (u32 i = 0, nOld = 1u << g_MemSystem.nTableBits; i < nOld; i++) {
        while (MEMBLOCK* pBlock = ppOld[i]) {
            ppOld[i] = pBlock->pNext;
            MEMBLOCK** ppHead = &ppNew[MemTableBucket(pBlock->pData, nBits)];
            pBlock->pNext = *ppHead;
            *ppHead = pBlock;
        }
    }
    TableRunRelease();
    s_TableRun = MEMREGION{nullptr, pReserveBase, pCommitBase, (u32)nReserve, (u32)nNeed};
    MemTablePublish(ppNew, nBits);
    return 0;
}

// The lowest free slot of the first page in list order that has one. A page whose last
// slot this takes leaves the room heap; when the heap is empty a new page is appended.
void* MemRecordTake(void) {
    MEMRECPAGE* pPage = s_pRoomHeap;
    if (!pPage) {
        u32 nBytes;
        u8* pMemory = (u8*)MemPagesTake(MEMREC_PAGE_REQUEST, &nBytes);
        pPage = pMemory ? RecordPageSetUp(pMemory, nBytes) : nullptr;
        if (!pPage) return nullptr;
        if (s_pLastPage) s_pLastPage->pNext = pPage;
        else s_pFirstPage = pPage;
        s_pLastPage = s_pRoomHeap = pPage;
    }
    u32 i = 0;
    FindFree(&pPage->tree, &i);  // a page in the room heap has a free slot
    MarkUsed(&pPage->tree, i);
    if (pPage->tree.nFlags & SLOTTREE_FULL) RoomHeapPopFirst();
    return pPage->pFirstSlot + (u64)MEMREC_SLOT_BYTES * i;
}

static u8* SlotsEnd(const MEMRECPAGE* pPage) { return pPage->pFirstSlot + (u64)MEMREC_SLOT_BYTES * pPage->tree.nSlots; }

// The record page that would hold address p, found from the layout of the regions instead of
// a walk of the pages: the block table opens the first region (with the first record page
// behind it when there is room); every other committed page is one record page, starting at
// the page boundary, or behind the region record in the first page of a later region.
static MEMRECPAGE* RecordPageAt(const u8* p) {
    MEMRECPAGE* pFirst = s_pFirstPage;
    if (pFirst && p >= pFirst->pFirstSlot && p < SlotsEnd(pFirst)) return pFirst;
    const u64 P = g_MemSystem.nPageSize;
    for (MEMREGION* pRegion = &s_FirstRegion; pRegion && pRegion->pReserveBase; pRegion = pRegion->pNext) {
        if (p < pRegion->pCommitBase || p >= pRegion->pCommitBase + pRegion->nCommitted) continue;
        u8* pPage = (u8*)((uintptr_t)p / P * P);
        if (pRegion == &s_FirstRegion) {
            // The first table opens the first region.
            if (pPage < pRegion->pCommitBase + RoundUp(MEM_TABLE_BYTES, P)) return nullptr;
        } else if (pPage == pRegion->pCommitBase) {
            pPage += sizeof(MEMREGION);
        }
        return (MEMRECPAGE*)pPage;
    }
    return nullptr;
}

// Frees slot i of pPage; a slot that is already free changes nothing.
static void SlotGive(MEMRECPAGE* pPage, u32 i) {
    if (!SlotInUse(&pPage->tree, i)) return;
    MarkFree(&pPage->tree, i);
    RoomHeapInsert(pPage);
}

u32 MemRecordGive(void* pSlot) {
    u8* p = (u8*)pSlot;
    MEMRECPAGE* pPage = RecordPageAt(p);
    if (!pPage || p < pPage->pFirstSlot || p >= SlotsEnd(pPage)) return 1;
    u64 nOffset = (u64)(p - pPage->pFirstSlot);
    if (nOffset % MEMREC_SLOT_BYTES) return 1;
    SlotGive(pPage, (u32)(nOffset / MEMREC_SLOT_BYTES));
    return 0;
}

// The page of a taken slot: the first record page, or the page that holds the slot, whose
// header starts at the page boundary, or behind the region record when the page is the first
// of a later region (that record names the page itself as the region's commit base).
static MEMRECPAGE* RecordPageOfTaken(u8* p) {
    MEMRECPAGE* pFirst = s_pFirstPage;
    if (p >= pFirst->pFirstSlot && p < SlotsEnd(pFirst)) return pFirst;
    uintptr_t P = g_MemSystem.nPageSize;
    u8* pPage = (u8*)((P & (P - 1)) == 0 ? (uintptr_t)p & ~(P - 1) : (uintptr_t)p / P * P);
    if (((MEMREGION*)pPage)->pCommitBase == pPage) pPage += sizeof(MEMREGION);
    return (MEMRECPAGE*)pPage;
}

void MemRecordPrefetch(const void* pSlot) {
    uintptr_t P = g_MemSystem.nPageSize;
    if ((P & (P - 1)) != 0) return;
    // The header starts the page; the slot bits of a one-page record page end it.
    uintptr_t nPage = (uintptr_t)pSlot & ~(P - 1);
    __builtin_prefetch((const void*)nPage, 1);
    __builtin_prefetch((const void*)(nPage + P - 1), 1);
}

void MemRecordPrefetchNext(void) {
    const MEMRECPAGE* pPage = s_pRoomHeap;
    if (!pPage) return;
    // A slot may straddle two cache lines.
    const u8* pSlot = pPage->pFirstSlot + (u64)MEMREC_SLOT_BYTES * pPage->tree.nLowFree;
    __builtin_prefetch(pSlot, 1);
    __builtin_prefetch(pSlot + MEMREC_SLOT_BYTES - 1, 1);
}

void MemRecordGiveTaken(void* pSlot) {
    MEMRECPAGE* pPage = RecordPageOfTaken((u8*)pSlot);
    SlotGive(pPage, (u32)((u64)((u8*)pSlot - pPage->pFirstSlot) / MEMREC_SLOT_BYTES));
}
const MEMRECPAGE* MemPoolFirstPage(void) { return s_pFirstPage; }
const MEMREGION* MemPoolFirstRegion(void) { return &s_FirstRegion; }
