/*
 * Keeps a ring of length-prefixed records in one allocated block: the header, then dwCapacity data
 * bytes addressed from dwHead modulo the capacity. FifoPush writes the 4-byte little-endian length
 * and then the payload, either of which may wrap. FifoPeek reads the length back and, when the
 * record would cross the end of the ring, rotates the ring so the oldest byte lands at offset 0
 * and the payload becomes contiguous. FifoPop peeks, then releases the record by moving dwHead
 * past it.
 */
#include "audio/fifo.h"

#include <algorithm>
#include <cstring>

#include "osal/memory.h"

static u8* RingData(STRUC_FIFO* pFifo) { return (u8*)(pFifo + 1); }

// Copies n bytes into the ring from offset nAt on, wrapping at the end.
static void RingWrite(STRUC_FIFO* pFifo, u32 nAt, const u8* pSource, u32 n) {
    u32 nFirst = std::min(n, pFifo->dwCapacity - nAt);
    if (nFirst > 0) memcpy(RingData(pFifo) + nAt, pSource, nFirst);
    if (n > nFirst) memcpy(RingData(pFifo), pSource + nFirst, n - nFirst);
}

// The length word at offset nAt, possibly split by the end of the ring.
static u32 RingReadLength(STRUC_FIFO* pFifo, u32 nAt) {
    u32 nLength = 0;
    // Each byte is indexed modulo the capacity because the length word itself may straddle the end
    // of the ring.
    for (u32 k = 0; k < 4; k++) nLength |= (u32)RingData(pFifo)[(nAt + k) % pFifo->dwCapacity] << (8 * k);
    return nLength;
}

u32 FifoCreate(STRUC_FIFO** ppFifo, u32 nRecords, u32 nRecordSize) {
    u64 nCapacity = ((u64)nRecordSize + 4) * nRecords;
    // The size is checked in 64 bits so that a large nRecords x nRecordSize cannot wrap to a small
    // allocation.
    if (nCapacity + sizeof(STRUC_FIFO) > 0xFFFFFFFFu) return 1;
    STRUC_FIFO* pFifo = (STRUC_FIFO*)MemAlloc((u32)(nCapacity + sizeof(STRUC_FIFO)), "STRUC_FIFO");
    if (!pFifo) return 1;
    pFifo->dwHead = 0;
    pFifo->dwUsed = 0;
    pFifo->dwCapacity = (u32)nCapacity;
    *ppFifo = pFifo;
    return 0;
}

void FifoFree(STRUC_FIFO* pFifo) { MemFree(pFifo); }

u32 FifoPush(STRUC_FIFO* pFifo, const void* pData, u32 nLength) {
    // Compared in 64 bits so that nLength + 4 cannot wrap; with 100 records of 520 bytes the
    // capacity is 52400, and exactly 100 pushes of 524 bytes fit.
    if ((u64)pFifo->dwCapacity - pFifo->dwUsed < (u64)nLength + 4) return 1;
    u8 length[4] = {(u8)nLength, (u8)(nLength >> 8), (u8)(nLength >> 16), (u8)(nLength >> 24)};
    RingWrite(pFifo, (pFifo->dwHead + pFifo->dwUsed) % pFifo->dwCapacity, length, 4);
    pFifo->dwUsed += 4;
    RingWrite(pFifo, (pFifo->dwHead + pFifo->dwUsed) % pFifo->dwCapacity, (const u8*)pData, nLength);
    pFifo->dwUsed += nLength;
    return 0;
}

u32 FifoPeek(void** ppData, u32* pnLength, STRUC_FIFO* pFifo) {
    if (pFifo->dwUsed == 0) return 1;
    u32 nLength = RingReadLength(pFifo, pFifo->dwHead);
    if (ppData) {
        if ((u64)pFifo->dwHead + 4 + nLength > pFifo->dwCapacity) {
            // The record wraps: turn the ring so that the oldest byte comes first.
            std::rotate(RingData(pFifo), RingData(pFifo) + pFifo->dwHead, RingData(pFifo) + pFifo->dwCapacity);
            pFifo->dwHead = 0;
        }
        *ppData = RingData(pFifo) + pFifo->dwHead + 4;
    }
    if (pnLength) *pnLength = nLength;
    return 0;
}

u32 FifoPop(void** ppData, u32* pnLength, STRUC_FIFO* pFifo) {
    u32 nLength;
    if (FifoPeek(ppData, &nLength, pFifo) != 0) return 1;
    // The modulo sends a record that ends exactly at the end of the ring back to head 0.
    pFifo->dwHead = (pFifo->dwHead + nLength + 4) % pFifo->dwCapacity;
    pFifo->dwUsed -= nLength + 4;
    if (pnLength) *pnLength = nLength;
    return 0;
}
