// DArray: linked blocks of elements that never move. Appends fill the last block and then
// chain new ones; a failed append gives back every block it took and restores the array.
#include "geometry/darray.h"

#include <cstring>

#include "osal/memory.h"

// Variable-size elements carry this length prefix (u32, possibly unaligned: read and written
// with memcpy).
static constexpr u32 PREFIX_BYTES = 4;

static u8* BlockData(DArrayBlock* pBlock) { return (u8*)(pBlock + 1); }
static const u8* BlockData(const DArrayBlock* pBlock) { return (const u8*)(pBlock + 1); }

static u32 ReadPrefix(const u8* p) {
    u32 n;
    memcpy(&n, p, sizeof n);
    return n;
}

void DArrayInit(DArray* pArray, u32 nElementSize, u32 nBlockSize) {
    pArray->nElementSize = nElementSize;
    pArray->nTotalBytes = 0;
    pArray->nBlockSize = nBlockSize;
    pArray->nCount = 0;
    pArray->pFirstBlock = nullptr;
    pArray->pLastBlock = nullptr;
}

// Element nIndex (< nCount): walks the blocks, then addresses inside the block found.
static void Lookup(const DArray* pArray, u32 nIndex, u32* pSize, void** ppElement) {
    DArrayBlock* pBlock = pArray->pFirstBlock;
    while (nIndex >= pBlock->nCount) {
        nIndex -= pBlock->nCount;
        pBlock = pBlock->pNext;
    }
    u8* pData = BlockData(pBlock);
    if (pArray->nElementSize) {
        *ppElement = pData + (u64)nIndex * pArray->nElementSize;
        if (pSize) *pSize = pArray->nElementSize;
        return;
    }
    while (nIndex--) pData += PREFIX_BYTES + ReadPrefix(pData);
    *ppElement = pData + PREFIX_BYTES;
    if (pSize) *pSize = ReadPrefix(pData);
}

u32 DArrayGet(DArray* pArray, u32 nIndex, u32* pSize, void** ppElement) {
    if (nIndex < pArray->nCount) {
        Lookup(pArray, nIndex, pSize, ppElement);
        return 0;
    }

    // Append: unit = bytes of one element as stored; need = bytes still to place.
    u64 nUnit, nNeed;
    if (pArray->nElementSize) {
        nUnit = pArray->nElementSize;
        nNeed = ((u64)nIndex - pArray->nCount + 1) * nUnit;
    } else {
        if (!pSize || nIndex != pArray->nCount) return 1;
        nUnit = (u64)*pSize + PREFIX_BYTES;
        nNeed = nUnit;
    }
    // An element must fit in one block, or no number of new blocks would hold it; the byte
    // total and the block allocation size must stay within 32 bits.
    if (nUnit > pArray->nBlockSize || pArray->nBlockSize > 0xFFFFFFFFu - sizeof(DArrayBlock))
        return 1;
    if (pArray->nTotalBytes + nNeed > 0xFFFFFFFFu) return 1;

    DArrayBlock* pOldLast = pArray->pLastBlock;
    DArrayBlock saved = {};
    if (pOldLast) saved = *pOldLast;

    const u64 nAdded = nNeed;
    DArrayBlock* pBlock = pOldLast;
    for (;;) {
        // 1. Place as many whole units in the current block as it has room for.
        if (pBlock) {
            u64 nRoom = pBlock->nCapacity - pBlock->nUsed;
            u64 k = (nRoom < nNeed ? nRoom : nNeed) / nUnit;
            pBlock->nCount += (u32)k;
            pBlock->nUsed += (u32)(k * nUnit);
            nNeed -= k * nUnit;
            if (nNeed == 0) break;
        }
        // 2. Chain a new block after it.
        DArrayBlock* pNew =
            (DArrayBlock*)MemAlloc((u32)sizeof(DArrayBlock) + pArray->nBlockSize, "DArray block");
        if (!pNew) {
            // 4. Roll back: free the blocks of this call and restore the old last header.
            DArrayBlock* pFree = pOldLast ? pOldLast->pNext : pArray->pFirstBlock;
            while (pFree) {
                DArrayBlock* pNext = pFree->pNext;
                MemFree(pFree);
                pFree = pNext;
            }
            if (pOldLast)
                *pOldLast = saved;
            else
                pArray->pFirstBlock = nullptr;
            pArray->pLastBlock = pOldLast;
            return 1;
        }
        *pNew = {pArray->nBlockSize, 0, 0, nullptr};
        if (pBlock)
            pBlock->pNext = pNew;
        else
            pArray->pFirstBlock = pNew;
        pArray->pLastBlock = pNew;
        pBlock = pNew;
    }

    // 3. The element at nIndex is the last unit placed.
    u8* pElement = BlockData(pBlock) + pBlock->nUsed - nUnit;
    if (!pArray->nElementSize) {
        u32 nLength = *pSize;
        memcpy(pElement, &nLength, sizeof nLength);
        pElement += PREFIX_BYTES;
    }
    pArray->nTotalBytes += (u32)nAdded;
    pArray->nCount = nIndex + 1;
    *ppElement = pElement;
    return 0;
}

u32 DArrayCopyOutBytes(const DArray* pArray) {
    if (pArray->nElementSize) return pArray->nTotalBytes;
    return pArray->nTotalBytes - PREFIX_BYTES * pArray->nCount;
}

void DArrayCopyOut(const DArray* pArray, void* pDest) {
    u8* pOut = (u8*)pDest;
    for (const DArrayBlock* pBlock = pArray->pFirstBlock; pBlock; pBlock = pBlock->pNext) {
        const u8* pData = BlockData(pBlock);
        if (pArray->nElementSize) {
            memcpy(pOut, pData, pBlock->nUsed);
            pOut += pBlock->nUsed;
            continue;
        }
        for (u32 i = 0; i < pBlock->nCount; i++) {
            u32 nLength = ReadPrefix(pData);
            memcpy(pOut, pData + PREFIX_BYTES, nLength);
            pOut += nLength;
            pData += PREFIX_BYTES + nLength;
        }
    }
}

void DArrayFree(DArray* pArray) {
    DArrayBlock* pBlock = pArray->pFirstBlock;
    while (pBlock) {
        DArrayBlock* pNext = pBlock->pNext;
        MemFree(pBlock);
        pBlock = pNext;
    }
    DArrayInit(pArray, pArray->nElementSize, pArray->nBlockSize);
}
