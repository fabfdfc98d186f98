#include "osal/memory.h"

#include <cstring>

#include "osal/host.h"
#include "osal/lock.h"
#include "osal/mempool.h"

MEM_SYSTEM g_MemSystem;

static bool s_bInit;
static bool s_bExitRegistered;
static OsalLock* s_pLock;
static u32 s_nBlocksLive;
static u32 s_nGrowAt;  // the table doubles when the live blocks pass this count

// Every block is aligned for a pointer (8 bytes here), since blocks hold records with
// pointer fields.
static const u8 MEM_ALIGN_SHIFT = __builtin_ctz(MEM_ALIGNMENT);

void MemHeldAdd(u64 nBytes) {
    g_MemSystem.nBytesHeld += nBytes;
    if (g_MemSystem.nBytesHeld > g_MemSystem.nBytesPeak) g_MemSystem.nBytesPeak = g_MemSystem.nBytesHeld;
}

// The link that points at the record of p in the chain of bucket nBucket (p's bucket in the
// table as it is), or the chain's null end.
static MEMBLOCK** FindLinkIn(const void* p, u32 nBucket) {
    MEMBLOCK** ppLink = &g_MemSystem.ppTable[nBucket];
    while (*ppLink && (*ppLink)->pData != p) ppLink = &(*ppLink)->pNext;
    return ppLink;
}

static MEMBLOCK** FindLink(const void* p) { return FindLinkIn(p, MemTableBucket(p, g_MemSystem.nTableBits)); }

static void LinkAt(MEMBLOCK* pBlock, MEMBLOCK** ppHead) {
    pBlock->pNext = *ppHead;
    *ppHead = pBlock;
}

static MEMBLOCK** BucketOf(const void* p) { return &g_MemSystem.ppTable[MemTableBucket(p, g_MemSystem.nTableBits)]; }

static void Link(MEMBLOCK* pBlock) { LinkAt(pBlock, BucketOf(pBlock->pData)); }

// Finds the record of a live block in bucket nBucket and unlinks it; null when p is not a
// live block.
static MEMBLOCK* UnlinkIn(const void* p, u32 nBucket) {
    MEMBLOCK** ppLink = FindLinkIn(p, nBucket);
    MEMBLOCK* pBlock = *ppLink;
    if (pBlock) *ppLink = pBlock->pNext;
    return pBlock;
}

static MEMBLOCK* Unlink(const void* p) { return UnlinkIn(p, MemTableBucket(p, g_MemSystem.nTableBits)); }

static u8* AlignUp(u8* p, u8 nShift) {
    uintptr_t nMask = ((uintptr_t)1 << nShift) - 1;
    return (u8*)(((uintptr_t)p + nMask) & ~nMask);
}

// Heap request for nSize usable bytes at 2^nShift alignment; 0 when it cannot be expressed.
static size_t HeapRequest(u32 nSize, u8 nShift) {
    u64 nRequest = (u64)nSize + ((u64)1 << nShift) - 1;
    return nRequest > 0xFFFFFFFFu ? 0 : (size_t)nRequest;
}

// A new heap block for nSize usable bytes at 2^nShift alignment; null when refused.
static void* HeapAllocFor(u32 nSize, u8 nShift) {
    size_t nRequest = HeapRequest(nSize, nShift);
    return nRequest ? g_HostHeap.pfnAlloc(nRequest) : nullptr;
}

// Records a heap block of pBase in pBlock; sizes as the heap reports them.
static void SetSystemBlock(MEMBLOCK* pBlock, void* pBase) {
    size_t nSys = g_HostHeap.pfnSize(pBase);
    pBlock->pBase = pBase;
    pBlock->pData = AlignUp((u8*)pBase, pBlock->nAlignShift);
    pBlock->nSysSize = nSys > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)nSys;
    pBlock->nSize = pBlock->nSysSize - (u32)((u8*)pBlock->pData - (u8*)pBase);
    MemHeldAdd(pBlock->nSysSize);
}

static void FreeSystemBlock(MEMBLOCK* pBlock) {
    if (!pBlock->pBase) return;
    g_HostHeap.pfnFree(pBlock->pBase);
    g_MemSystem.nBytesHeld -= pBlock->nSysSize;
    pBlock->pBase = nullptr;
}

static void MakeZeroSize(MEMBLOCK* pBlock) {
    pBlock->pBase = nullptr;
    pBlock->pData = pBlock;
    pBlock->nSysSize = pBlock->nSize = 0;
}

u32 MemInit(void) {
    if (s_bInit) return 0;
    OsalInit();
    OsalLockInit();
    g_HostSysInfo.pfnGetSystemInfo(&g_MemSystem.nPageSize, &g_MemSystem.nGranularity);
    s_pLock = OsalLockCreate();
    if (!s_pLock) return 1;
    MemPagesReleaseAll();
    g_MemSystem.nBytesHeld = g_MemSystem.nBytesPeak = 0;
    s_nBlocksLive = 0;
    s_nGrowAt = MEM_TABLE_LOAD * MEM_TABLE_BUCKETS;
    if (MemPoolInit() != 0) {
        OsalLockDestroy(s_pLock);
        s_pLock = nullptr;
        return 1;
    }
    if (!s_bExitRegistered) s_bExitRegistered = g_HostProcess.pfnAtExit(MemShutdown) == 0;
    s_bInit = true;
    return 0;
}

// Keeps chains short as blocks accumulate: the table doubles when its average chain passes
// MEM_TABLE_LOAD. When the host refuses the pages the old table serves on (only chains grow
// longer) and the next try waits until another table's worth of blocks has come.
static void GrowTableIfLoaded(void) {
    if (s_nBlocksLive <= s_nGrowAt) return;
    if (g_MemSystem.nTableBits >= MEM_TABLE_MAX_BITS) s_nGrowAt = 0xFFFFFFFFu;
    else if (MemTableGrow() == 0) s_nGrowAt = MEM_TABLE_LOAD << g_MemSystem.nTableBits;
    else s_nGrowAt += 1u << g_MemSystem.nTableBits;
}

// Allocation entry with the alignment exponent as a parameter.
static void* MemAllocAligned(u32 nSize, const char* pszName, u8 nShift) {
    OsalLockEnter(s_pLock);
    // The record this block will take is likely cold: load it while the heap works.
    MemRecordPrefetchNext();
    void* pBase = nullptr;
    MEMBLOCK** ppHead = nullptr;
    if (nSize > 0) {
        pBase = HeapAllocFor(nSize, nShift);
        if (!pBase) {
            OsalLockLeave(s_pLock);
            return nullptr;
        }
        // The bucket the block goes to is likely cold: start loading it now.
        ppHead = BucketOf(AlignUp((u8*)pBase, nShift));
        __builtin_prefetch(ppHead, 1);
    }
    MEMBLOCK* pBlock = (MEMBLOCK*)MemRecordTake();
    if (!pBlock) {
        if (pBase) g_HostHeap.pfnFree(pBase);
        OsalLockLeave(s_pLock);
        return nullptr;
    }
    pBlock->pszName = pszName;
    pBlock->nAlignShift = nShift;
    if (pBase) SetSystemBlock(pBlock, pBase);
    else MakeZeroSize(pBlock);
    LinkAt(pBlock, ppHead ? ppHead : BucketOf(pBlock->pData));
    s_nBlocksLive++;
    GrowTableIfLoaded();
    OsalLockLeave(s_pLock);
    return pBlock->pData;
}

void* MemAlloc(u32 nSize, const char* pszName) { return MemAllocAligned(nSize, pszName, MEM_ALIGN_SHIFT); }

u32 MemFree(void* p) {
    if (!p) return 0;
    // Start loading the bucket, and the heap's own bookkeeping just below the block, while
    // the lock is taken. The table read without the lock may be stale: a prefetch never
    // faults, whatever the address.
    MEMBLOCK** ppTable = __atomic_load_n(&g_MemSystem.ppTable, __ATOMIC_RELAXED);
    const u32 nBitsSeen = __atomic_load_n(&g_MemSystem.nTableBits, __ATOMIC_RELAXED);
    u32 nBucket = MemTableBucket(p, nBitsSeen);
    __builtin_prefetch(ppTable + nBucket);
    __builtin_prefetch((const u8*)p - sizeof(void*), 1);
    OsalLockEnter(s_pLock);
    // The bucket depends only on p and the width: hashed again only when the table has grown.
    if (g_MemSystem.nTableBits != nBitsSeen) nBucket = MemTableBucket(p, g_MemSystem.nTableBits);
    MEMBLOCK* pBlock = UnlinkIn(p, nBucket);
    if (pBlock) {
        // The heap block's header and the record page are both likely cold: load them side
        // by side rather than one after the other.
        MemRecordPrefetch(pBlock);
        FreeSystemBlock(pBlock);
        MemRecordGiveTaken(pBlock);
        s_nBlocksLive--;
    }
    OsalLockLeave(s_pLock);
    return pBlock ? 0 : 1;
}

// Resizes the heap block of pBlock to nSize usable bytes; false when the heap refuses.
static bool ResizeSystemBlock(MEMBLOCK* pBlock, u32 nSize) {
    size_t nRequest = HeapRequest(nSize, pBlock->nAlignShift);
    u8* pNewBase = nRequest ? (u8*)g_HostHeap.pfnRealloc(pBlock->pBase, nRequest) : nullptr;
    if (!pNewBase) return false;
    u32 nOldOffset = (u32)((u8*)pBlock->pData - (u8*)pBlock->pBase);
    u32 nKeep = pBlock->nSize < nSize ? pBlock->nSize : nSize;
    g_MemSystem.nBytesHeld -= pBlock->nSysSize;
    SetSystemBlock(pBlock, pNewBase);
    // The heap kept the bytes from the base on; the data moves when its alignment offset did.
    u32 nNewOffset = (u32)((u8*)pBlock->pData - pNewBase);
    if (nNewOffset != nOldOffset) memmove(pNewBase + nNewOffset, pNewBase + nOldOffset, nKeep);
    return true;
}

void* MemRealloc(void* p, u32 nSize) {
    OsalLockEnter(s_pLock);
    MEMBLOCK* pBlock = Unlink(p);
    if (!pBlock) {
        OsalLockLeave(s_pLock);
        return nullptr;
    }
    bool bOk = true;
    if (!pBlock->pBase || nSize == 0) {
        if (nSize == 0) {
            FreeSystemBlock(pBlock);
            MakeZeroSize(pBlock);
        } else {
            // A zero-size block gets its first heap block.
            void* pBase = HeapAllocFor(nSize, pBlock->nAlignShift);
            if (pBase) SetSystemBlock(pBlock, pBase);
            else bOk = false;
        }
    } else {
        bOk = ResizeSystemBlock(pBlock, nSize);
    }
    Link(pBlock);
    OsalLockLeave(s_pLock);
    return bOk ? pBlock->pData : nullptr;
}

void MemShutdown(void) {
    if (!s_bInit) return;
    for (u32 i = 0, nBuckets = 1u << g_MemSystem.nTableBits; i < nBuckets; i++)
        for (MEMBLOCK* pBlock = g_MemSystem.ppTable[i]; pBlock; pBlock = pBlock->pNext) FreeSystemBlock(pBlock);
    MemPagesReleaseAll();
    MemTablePublish(nullptr, MEM_TABLE_BITS);
    s_nBlocksLive = 0;
    OsalLockDestroy(s_pLock);
    s_pLock = nullptr;
    s_bInit = false;
}

void MemGetStats(MEM_STATS* pStats) {
    OsalLock* pLock = s_pLock;  // null once shut down: then nothing else runs
    if (pLock) OsalLockEnter(pLock);
    pStats->nBytesHeld = g_MemSystem.nBytesHeld;
    pStats->nBytesPeak = g_MemSystem.nBytesPeak;
    pStats->nBlocksLive = s_nBlocksLive;
    if (pLock) OsalLockLeave(pLock);
}

const char* MemBlockName(const void* p) {
    OsalLockEnter(s_pLock);
    MEMBLOCK* pBlock = *FindLink(p);
    const char* pszName = pBlock ? pBlock->pszName : nullptr;
    OsalLockLeave(s_pLock);
    return pszName;
}

u32 MemBlockSize(const void* p) {
    OsalLockEnter(s_pLock);
    MEMBLOCK* pBlock = *FindLink(p);
    u32 nSize = pBlock ? pBlock->nSize : 0;
    OsalLockLeave(s_pLock);
    return nSize;
}
