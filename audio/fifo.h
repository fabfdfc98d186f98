// STRUC_FIFO: a ring of variable-length records in one memory block named "STRUC_FIFO": the
// header below, then the ring data. A record is a u32 length (little-endian) followed by
// that many bytes; both may wrap from the end of the ring data to its start. Not locked:
// callers that share a FIFO between threads guard it themselves.
#pragma once

#include "osal/types.h"

struct STRUC_FIFO {
    u32 dwHead;      // offset in the ring data of the oldest stored byte
    u32 dwUsed;      // bytes stored
    u32 dwCapacity;  // size of the ring data in bytes; the data follows this header
};

// *ppFifo = a FIFO with room for nRecords records of nRecordSize bytes: capacity
// (nRecordSize + 4) x nRecords. 0 on success; 1 when the block cannot be allocated.
u32 FifoCreate(STRUC_FIFO** ppFifo, u32 nRecords, u32 nRecordSize);
// Frees the FIFO's block; null does nothing.
void FifoFree(STRUC_FIFO* pFifo);
// Appends a record of nLength bytes. 0 on success; 1 when it does not fit (nothing written).
u32 FifoPush(STRUC_FIFO* pFifo, const void* pData, u32 nLength);
// The oldest record: *ppData = its bytes, contiguous inside the FIFO (a record split by the
// end of the ring is first made contiguous by turning the ring), *pnLength = its length;
// either pointer may be null. The bytes stay valid until the next push or peek. 0 on success;
// 1 when empty.
u32 FifoPeek(void** ppData, u32* pnLength, STRUC_FIFO* pFifo);
// FifoPeek, then removes that record. 0 on success; 1 when empty.
u32 FifoPop(void** ppData, u32* pnLength, STRUC_FIFO* pFifo);
