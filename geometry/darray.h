// DArray: a growable array made of linked fixed-size blocks. Elements never move once placed,
// so their addresses stay valid until the array is freed. Elements are either all of one size
// (nElementSize > 0, stored back to back) or of variable size (nElementSize == 0, each a u32
// length prefix followed by its payload; the element's address is that of its payload).
// An element never straddles two blocks. Every block is one memory-manager block named
// "DArray block".
#pragma once

#include "osal/types.h"

// Data bytes of each new block; every builder uses this.
constexpr u32 DARRAY_BLOCK_SIZE = 4000;

// One block: this header, then nCapacity data bytes (not cleared).
struct DArrayBlock {
    u32 nCapacity;       // data bytes: the array's nBlockSize when the block was made
    u32 nUsed;           // data bytes filled
    u32 nCount;          // elements held
    DArrayBlock* pNext;  // next block, or null
};

// A value, usually a local of the builder that uses it. Empty: {size, 0, block size, 0, null, null};
// it owns no memory until the first element is added.
struct DArray {
    u32 nElementSize;          // bytes per element; 0 = variable-size elements
    u32 nTotalBytes;           // bytes in use over all blocks, length prefixes included
    u32 nBlockSize;            // data bytes of each new block
    u32 nCount;                // number of elements
    DArrayBlock* pFirstBlock;  // null when empty
    DArrayBlock* pLastBlock;   // null when empty
};

// Sets *pArray to the empty array of the given element size (0 = variable size).
void DArrayInit(DArray* pArray, u32 nElementSize, u32 nBlockSize = DARRAY_BLOCK_SIZE);

// nIndex < nCount: stores the element's address in *ppElement and, when pSize is given, its
// size (nElementSize, or the stored length of a variable-size element); changes nothing.
// nIndex >= nCount: appends. A fixed-size array grows to nIndex + 1 elements (those between
// the old end and nIndex are uninitialised); a variable-size array takes one element of
// *pSize payload bytes and only at nIndex == nCount. *ppElement receives the element at nIndex.
// Returns 0 on success, 1 when out of memory or when the request cannot be met (an element
// larger than a block, a variable-size append without a size or past the end, a total above
// 4 GiB); the array is then exactly as before and the out-parameters are not written.
u32 DArrayGet(DArray* pArray, u32 nIndex, u32* pSize, void** ppElement);

// Bytes that DArrayCopyOut writes: nTotalBytes, less the length prefixes for variable size.
u32 DArrayCopyOutBytes(const DArray* pArray);

// Copies all elements in order into one flat buffer of at least DArrayCopyOutBytes bytes;
// variable-size elements are written back to back without their length prefixes.
void DArrayCopyOut(const DArray* pArray, void* pDest);

// Frees every block and leaves the array empty (same element and block size). Safe on an
// empty array.
void DArrayFree(DArray* pArray);
