// Memory pools: the memory manager's own bookkeeping storage, taken from address ranges that
// it reserves and commits page by page itself, never from the system heap. Record pages are
// cut into slots of one MEMBLOCK each, whose use is tracked by a bit per slot. Internal to the
// memory manager: everything here runs under its lock, or in MemInit and MemShutdown.
#pragma once

#include "osal/types.h"

// One live block of the memory manager.
struct MEMBLOCK {
    MEMBLOCK* pNext;    // next record in the same bucket of the block table
    void* pBase;        // block from the system heap; null for a zero-size block
    void* pData;        // pointer handed out: pBase rounded up to 2^nAlignShift; the table key
    u32 nSysSize;       // bytes the system block really holds
    u32 nSize;          // usable bytes from pData on: nSysSize - (pData - pBase)
    const char* pszName;  // the caller's name constant (not copied)
    u8 nAlignShift;     // alignment exponent, 2 for every block
};

// One reserved address range. The first region's record is static; every later region
// carries its own record in its first committed bytes.
struct MEMREGION {
    MEMREGION* pNext;   // next region, null at the end
    u8* pReserveBase;   // base of the reservation; null when there is no region
    u8* pCommitBase;    // pReserveBase rounded up to a page
    u32 nReserveSize;   // bytes reserved
    u32 nCommitted;     // bytes committed from pCommitBase on, whole pages
};

// The use of n slots: one bit per slot, set while the slot is in use, in 64-bit words so that
// a search reads 64 slots at a time. The lowest free slot is the lowest clear bit, so this
// answers what a binary tree of "full" bits would answer, without the inner nodes that such a
// tree must keep up on every change. The bits must be 8-byte aligned.
struct SLOTTREE {
    u32 nSlots;       // n
    u32 nUsed;        // slots in use
    u64* pTreeBits;   // ceil(n / 64) words, slot i in bit i % 64 of word i / 64
    u32 nFlags;       // bit 0: every slot is in use
    u32 nLowFree;     // every slot below it is in use: the search for a free one starts here
};

// A record page: this header (padded to whole slots), the slots, then the slot bits.
struct MEMRECPAGE {
    MEMRECPAGE* pNext;       // next record page, null at the end
    SLOTTREE tree;           // nFlags bit 1: the page is in the room heap
    u8* pFirstSlot;          // slot i is at pFirstSlot + i * MEMREC_SLOT_BYTES
    u32 nIndex;              // position in the page list, from 0
    MEMRECPAGE* pRoomChild;  // first child in the room heap
    MEMRECPAGE* pNextRoom;   // next sibling in the room heap
};

// The room heap holds every record page that has a free slot, as a pairing heap ordered by
// page-list position: the first of them in list order is its root, found at once, and a page
// that fills up leaves it at once. A page that gets a slot back joins it in constant time,
// whatever the order in which pages are freed.
const u32 SLOTTREE_FULL = 1;
const u32 RECPAGE_IN_ROOM_HEAP = 2;

const u32 MEMREC_SLOT_BYTES = sizeof(MEMBLOCK);
const u32 MEMREC_HEADER_BYTES = (sizeof(MEMRECPAGE) + MEMREC_SLOT_BYTES - 1) / MEMREC_SLOT_BYTES * MEMREC_SLOT_BYTES;
// The first block table: 2^MEM_TABLE_BITS bucket heads, in the first region's pages.
const u32 MEM_TABLE_BITS = 10;
const u32 MEM_TABLE_BUCKETS = 1u << MEM_TABLE_BITS;
const u32 MEM_TABLE_BYTES = MEM_TABLE_BUCKETS * sizeof(MEMBLOCK*);
// The table doubles when the live blocks pass this many per bucket on average.
const u32 MEM_TABLE_LOAD = 2;
// The widest table: 2^28 heads (2 GiB); past that load the chains grow instead.
const u32 MEM_TABLE_MAX_BITS = 28;
// A record page request that fits in one page together with a new region's record.
const u32 MEMREC_PAGE_REQUEST = 512 - sizeof(MEMREGION);
// The smallest room behind the block table that still makes the first record page.
const u32 MEMREC_FIRST_PAGE_MIN = 512;

// State shared by the memory manager and its pools.
struct MEM_SYSTEM {
    u32 nPageSize;       // P
    u32 nGranularity;    // G: reservations are made in multiples of it
    u64 nBytesHeld;      // heap blocks by nSysSize plus committed pages
    u64 nBytesPeak;
    MEMBLOCK** ppTable;  // 2^nTableBits bucket heads: the first table, or a grown one
    u32 nTableBits;
};
extern MEM_SYSTEM g_MemSystem;

// Sets the block table and its width. Both are read without the lock, to prefetch a bucket
// (any value read is safe for that), so they are written atomically.
inline void MemTablePublish(MEMBLOCK** ppTable, u32 nBits) {
    __atomic_store_n(&g_MemSystem.ppTable, ppTable, __ATOMIC_RELAXED);
    __atomic_store_n(&g_MemSystem.nTableBits, nBits, __ATOMIC_RELAXED);
}

// Adds to nBytesHeld and raises nBytesPeak with it.
void MemHeldAdd(u64 nBytes);

// The bucket of a pointer in a table of 2^nBits buckets: the exclusive-or of its nBits-bit
// groups. With more bits the same pointers spread over more buckets.
inline u32 MemTableBucket(const void* p, u32 nBits) {
    u64 v = (u64)(uintptr_t)p;
    u32 nBucket = 0;
    for (; v; v >>= nBits) nBucket ^= (u32)v;
    return nBucket & ((1u << nBits) - 1);
}

// Committed read-write memory of at least nRequest bytes, page-aligned or sizeof(MEMREGION)
// past a page boundary; *pnUsable receives the bytes the caller may use. Null on failure.
void* MemPagesTake(u32 nRequest, u32* pnUsable);
// Decommits and releases every region and a grown block table; the static record is the
// current region again.
void MemPagesReleaseAll(void);
// Builds the block table and the first record page: 0, or 1 with every region released.
u32 MemPoolInit(void);
// Doubles the block table and moves every record to its bucket under the wider hash. The new
// table has a reservation of its own, so that the one it replaces is given back whole (the
// first table stays in its region). 0, or 1 when the host refuses the pages: the old table
// then stays in use, unchanged.
u32 MemTableGrow(void);
// Room for one MEMBLOCK, or null when no page can be had.
void* MemRecordTake(void);
// 0, or 1 when pSlot is no slot of any record page.
u32 MemRecordGive(void* pSlot);
// MemRecordGive for a slot known to be taken (a record found in the block table): its page
// comes from the slot's own address, without a walk of the regions.
void MemRecordGiveTaken(void* pSlot);
// Starts loading the header and slot bits of the page of a taken slot, so that
// MemRecordGiveTaken finds them in the cache. Changes nothing.
void MemRecordPrefetch(const void* pSlot);
// Starts loading the slot that MemRecordTake will most likely hand out next. Changes nothing.
void MemRecordPrefetchNext(void);

// The bytes the slot bits of n slots take: whole 64-bit words.
u32 SlotTreeBytes(u32 n);
// The most slots a record page with nBytes behind its header holds.
u32 SlotTreeSlotsFor(u32 nBytes);
// Sets up n free slots with their bits at pBits (SlotTreeBytes(n) bytes, 8-byte aligned).
void SlotTreeInit(SLOTTREE* pTree, u8* pBits, u32 n);
// 0 with *pnSlot the lowest free slot; 1 when every slot is in use.
u32 SlotTreeFind(SLOTTREE* pTree, u32* pnSlot);
// 0, or 1 when i >= n. Marking a slot that is already so changes nothing.
u32 SlotTreeMarkUsed(SLOTTREE* pTree, u32 i);
u32 SlotTreeMarkFree(SLOTTREE* pTree, u32 i);

// The first record page and the static region record, for inspection.
const MEMRECPAGE* MemPoolFirstPage(void);
const MEMREGION* MemPoolFirstRegion(void);
