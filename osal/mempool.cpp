#include "osal/mempool.h"

#include <cstring>

#include "osal/host.h"

static MEMREGION s_FirstRegion;               // record of the first region ever opened
static MEMREGION* s_pCurrentRegion = &s_FirstRegion;  // the last region made
static MEMRECPAGE* s_pFirstPage;
static MEMRECPAGE* s_pLastPage;
static u32 s_nPages;
static MEMRECPAGE* s_pRoomList;
static MEMRECPAGE* s_pRoomLast;  // the room list's last page, so that pages freed in list order are appended at once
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
    s_pFirstPage = s_pLastPage = s_pRoomList = s_pRoomLast = nullptr;
    s_nPages = 0;
}

//------------------------------------------------------------------------------------------------
// Slot tree
//------------------------------------------------------------------------------------------------

static bool BitGet(const u8* pBits, u32 b) { return (pBits[b >> 3] >> (b & 7)) & 1; }
static void BitSet(u8* pBits, u32 b) { pBits[b >> 3] |= (u8)(1u << (b & 7)); }
static void BitClear(u8* pBits, u32 b) { pBits[b >> 3] &= (u8)~(1u << (b & 7)); }

// Bit number of node j on level k.
static u32 NodeBit(u32 k, u32 j) { return (1u << k) - 2 + j; }

static u32 LevelsFor(u32 n) {
    u32 L = 0;
    while ((1ull << L) < n) L++;
    return L;
}

u32 SlotTreeBytes(u32 n) {
    if (n < 2) return (n + 7) / 8;
    return (u32)(((1ull << LevelsFor(n)) - 2 + n + 7) / 8);
}

u32 SlotTreeSlotsFor(u32 nBytes) {
    u32 n = nBytes / MEMREC_SLOT_BYTES;
    while (n > 0 && (u64)n * MEMREC_SLOT_BYTES + SlotTreeBytes(n) > nBytes) n--;
    return n;
}

void SlotTreeInit(SLOTTREE* pTree, u8* pBits, u32 n) {
    pTree->nSlots = n;
    pTree->nLevels = LevelsFor(n);
    pTree->nHalfWidth = pTree->nLevels ? 1u << (pTree->nLevels - 1) : 0;
    pTree->nFlags = n == 0 ? SLOTTREE_FULL : 0;
    pTree->pTreeBits = pBits;
    pTree->nLowFree = 0;
    memset(pBits, 0, SlotTreeBytes(n));
}

// Up to 64 tree bits from bit b on, bit b lowest; only the first nCount are read, the rest
// read as set. nBytes is the size of the tree bits, which are never read past.
static u64 BitsAt(const u8* pBits, u32 nBytes, u32 b, u32 nCount) {
    if (nCount > 64) nCount = 64;
    u32 nShift = b & 7, nFirst = b >> 3;
    u8 bytes[16] = {};
    if (nFirst + 9 <= nBytes) memcpy(bytes, pBits + nFirst, 9);
    else memcpy(bytes, pBits + nFirst, nBytes - nFirst);
    u64 nLow;
    memcpy(&nLow, bytes, sizeof nLow);
    u64 nBits = nShift ? nLow >> nShift | (u64)bytes[8] << (64 - nShift) : nLow;
    return nCount < 64 ? nBits | ~0ull << nCount : nBits;
}

u32 SlotTreeFind(SLOTTREE* pTree, u32* pnSlot) {
    if (pTree->nFlags & SLOTTREE_FULL) return 1;
    u32 n = pTree->nSlots;
    if (n == 1) {
        *pnSlot = 0;
        return 0;
    }
    // The descent from the root, taking the left child unless it is full, ends at the lowest
    // clear leaf: look for that leaf directly, from the first one that may be clear on, 64
    // leaves at a time. Most often that first one is the slot freed last, and clear.
    u32 nFirstLeaf = NodeBit(pTree->nLevels, 0), nBytes = (nFirstLeaf + n + 7) / 8;
    u32 i = pTree->nLowFree;
    if (i < n && !BitGet(pTree->pTreeBits, nFirstLeaf + i)) {
        *pnSlot = i;
        return 0;
    }
    for (; i < n; i += 64) {
        u64 nFree = ~BitsAt(pTree->pTreeBits, nBytes, nFirstLeaf + i, n - i);
        if (nFree) {
            *pnSlot = pTree->nLowFree = i + (u32)__builtin_ctzll(nFree);
            return 0;
        }
    }
    pTree->nLowFree = n;
    pTree->nFlags |= SLOTTREE_FULL;  // only leaves without slots are left
    return 1;
}

// Levels lie one after the other from two bits on level 1, so the parent of node bit b is
// bit b / 2 - 1, and a node and its sibling are the aligned pair of bits that holds b.
static u32 ParentBit(u32 b) { return b / 2 - 1; }
static bool PairFull(const u8* pBits, u32 b) { return ((pBits[b >> 3] >> (b & 6)) & 3) == 3; }

u32 SlotTreeMarkUsed(SLOTTREE* pTree, u32 i) {
    if (i >= pTree->nSlots) return 1;
    if (i == pTree->nLowFree) pTree->nLowFree++;
    if (pTree->nSlots == 1) {
        pTree->nFlags |= SLOTTREE_FULL;
        return 0;
    }
    u8* pBits = pTree->pTreeBits;
    u32 b = NodeBit(pTree->nLevels, i);
    BitSet(pBits, b);
    // While this node and its sibling are both full, their parent is full too.
    while (PairFull(pBits, b)) {
        if (b < 2) {  // level 1: the root is full
            pTree->nFlags |= SLOTTREE_FULL;
            break;
        }
        b = ParentBit(b);
        BitSet(pBits, b);
    }
    return 0;
}

u32 SlotTreeMarkFree(SLOTTREE* pTree, u32 i) {
    if (i >= pTree->nSlots) return 1;
    if (i < pTree->nLowFree) pTree->nLowFree = i;
    pTree->nFlags &= ~SLOTTREE_FULL;
    if (pTree->nSlots == 1) return 0;
    u8* pBits = pTree->pTreeBits;
    u32 b = NodeBit(pTree->nLevels, i);
    if (!BitGet(pBits, b)) return 0;
    BitClear(pBits, b);
    // Every full ancestor now has a free descendant.
    while (b >= 2) {
        b = ParentBit(b);
        if (!BitGet(pBits, b)) break;
        BitClear(pBits, b);
    }
    return 0;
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
    pRecPage->nUsed = 0;
    pRecPage->pNextRoom = nullptr;
    SlotTreeInit(&pRecPage->tree, pRecPage->pFirstSlot + (u64)MEMREC_SLOT_BYTES * n, n);
    pRecPage->tree.nFlags |= RECPAGE_IN_ROOM_LIST;
    return pRecPage;
}

// Takes the first page off the room list.
static void RoomListPopFirst(void) {
    MEMRECPAGE* pPage = s_pRoomList;
    s_pRoomList = pPage->pNextRoom;
    if (!s_pRoomList) s_pRoomLast = nullptr;
    pPage->tree.nFlags &= ~RECPAGE_IN_ROOM_LIST;
}

u32 MemPoolInit(void) {
    u32 nUsable;
    u8* pTable = (u8*)MemPagesTake(MEM_TABLE_BYTES, &nUsable);
    if (!pTable) return 1;
    memset(pTable, 0, MEM_TABLE_BYTES);
    g_MemSystem.ppTable = (MEMBLOCK**)pTable;
    g_MemSystem.nTableBits = MEM_TABLE_BITS;

    u8* pPage = pTable + MEM_TABLE_BYTES;
    u32 nPageBytes = nUsable - MEM_TABLE_BYTES;
    if (nPageBytes < MEMREC_FIRST_PAGE_MIN) pPage = (u8*)MemPagesTake(MEMREC_PAGE_REQUEST, &nPageBytes);
    s_pRoomList = s_pRoomLast = s_pLastPage = s_pFirstPage = pPage ? RecordPageSetUp(pPage, nPageBytes) : nullptr;
    if (!s_pFirstPage) {
        MemPagesReleaseAll();
        g_MemSystem.ppTable = nullptr;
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
    g_MemSystem.ppTable = ppNew;
    g_MemSystem.nTableBits = nBits;
    return 0;
}

// The lowest free slot of the first page in list order that has one. A page whose last
// slot this takes leaves the room list; when the list is empty a new page is appended.
void* MemRecordTake(void) {
    while (MEMRECPAGE* pPage = s_pRoomList) {
        u32 i;
        if (SlotTreeFind(&pPage->tree, &i) == 0) {
            SlotTreeMarkUsed(&pPage->tree, i);
            if (++pPage->nUsed >= pPage->tree.nSlots) RoomListPopFirst();
            return pPage->pFirstSlot + (u64)MEMREC_SLOT_BYTES * i;
        }
        RoomListPopFirst();
    }
    u32 nBytes;
    u8* pMemory = (u8*)MemPagesTake(MEMREC_PAGE_REQUEST, &nBytes);
    MEMRECPAGE* pPage = pMemory ? RecordPageSetUp(pMemory, nBytes) : nullptr;
    if (!pPage) return nullptr;
    if (s_pLastPage) s_pLastPage->pNext = pPage;
    else s_pFirstPage = pPage;
    s_pLastPage = s_pRoomList = s_pRoomLast = pPage;
    SlotTreeMarkUsed(&pPage->tree, 0);
    if (++pPage->nUsed >= pPage->tree.nSlots) RoomListPopFirst();
    return pPage->pFirstSlot;
}

// Puts a page that has a free slot into the room list at its place in list order.
static void RoomListInsert(MEMRECPAGE* pPage) {
    if (pPage->tree.nFlags & RECPAGE_IN_ROOM_LIST) return;
    pPage->tree.nFlags |= RECPAGE_IN_ROOM_LIST;
    if (!s_pRoomList || s_pRoomLast->nIndex < pPage->nIndex) {
        pPage->pNextRoom = nullptr;
        if (s_pRoomList) s_pRoomLast->pNextRoom = pPage;
        else s_pRoomList = pPage;
        s_pRoomLast = pPage;
        return;
    }
    MEMRECPAGE** ppLink = &s_pRoomList;
    while (*ppLink && (*ppLink)->nIndex < pPage->nIndex) ppLink = &(*ppLink)->pNextRoom;
    pPage->pNextRoom = *ppLink;
    *ppLink = pPage;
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
    SLOTTREE* pTree = &pPage->tree;
    bool bUsed = pTree->nSlots == 1 ? (pTree->nFlags & SLOTTREE_FULL) != 0 : BitGet(pTree->pTreeBits, NodeBit(pTree->nLevels, i));
    if (!bUsed) return;
    SlotTreeMarkFree(pTree, i);
    pPage->nUsed--;
    RoomListInsert(pPage);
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
    if ((P & (P - 1)) == 0) __builtin_prefetch((const void*)((uintptr_t)pSlot & ~(P - 1)), 1);
}

void MemRecordGiveTaken(void* pSlot) {
    MEMRECPAGE* pPage = RecordPageOfTaken((u8*)pSlot);
    SlotGive(pPage, (u32)((u64)((u8*)pSlot - pPage->pFirstSlot) / MEMREC_SLOT_BYTES));
}
const MEMRECPAGE* MemPoolFirstPage(void) { return s_pFirstPage; }
const MEMREGION* MemPoolFirstRegion(void) { return &s_FirstRegion; }
