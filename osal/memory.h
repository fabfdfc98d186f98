// Memory manager: every allocation of the system's own modules, as named blocks found by
// their own address. Blocks are aligned for a pointer (MEM_ALIGNMENT) and not cleared. Safe
// to call from several threads at once. Names are string constants: the pointer is kept, the text is not copied.
#pragma once

#include "osal/types.h"

// The alignment of every block handed out.
const u32 MEM_ALIGNMENT = alignof(void*);

// 0 on success (and at once when already initialised), 1 on failure. Registers MemShutdown
// to run at process exit on its first success.
u32 MemInit(void);
// A new block of at least nSize bytes, or null when the heap or the record storage is
// exhausted. nSize 0 gives a unique non-null pointer that holds no bytes.
void* MemAlloc(u32 nSize, const char* pszName);
// 0 when the block was released or pBlock is null; 1 when pBlock is not a live block
// (nothing changes then).
u32 MemFree(void* pBlock);
// The block's new pointer, keeping min(old, new) bytes; size 0 turns it into a zero-size
// block. Null when pBlock is not a live block or the heap refuses; the old block is then
// unchanged and still valid.
void* MemRealloc(void* pBlock, u32 nSize);
// Releases every block and all record storage and destroys the lock; MemInit may run again.
void MemShutdown(void);

// Statistics and inspection, for tests and diagnostics.
struct MEM_STATS {
    u64 nBytesHeld;   // bytes obtained from the system: heap blocks and committed pages
    u64 nBytesPeak;   // highest nBytesHeld so far
    u32 nBlocksLive;  // blocks handed out and not yet freed
};
void MemGetStats(MEM_STATS* pStats);
// The name a live block was allocated under, or null when p is not a live block.
const char* MemBlockName(const void* p);
// Usable bytes of a live block (at least the size asked for), or 0 when p is not one.
u32 MemBlockSize(const void* p);
