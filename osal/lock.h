// Locks and threads: recursive locks kept in a registry of all live locks, and thread start
// and priority for the calling thread. Nothing here allocates from the memory manager, which
// itself needs a lock; lock objects come from the runtime heap.
#pragma once

#include "osal/types.h"

struct OsalLock;

// Once per process: initialises the layer's global lock and registers its deletion at exit.
void OsalInit(void);
// Once per process: OsalInit, then the lock registry; its teardown is registered at exit.
void OsalLockInit(void);

// A new recursive lock, linked into the registry; null when the runtime heap refuses.
OsalLock* OsalLockCreate(void);
// Deletes the lock; frees it when it is in the registry. Null does nothing.
void OsalLockDestroy(OsalLock* pLock);
// Enters the lock; the same thread may enter again and must leave as often.
void OsalLockEnter(OsalLock* pLock);
void OsalLockLeave(OsalLock* pLock);

// Starts a thread running pfnStart(pArgument). nStackBytes 0 means the default; a request
// below what the platform needs is raised. Returns true when no thread was started.
bool OsalThreadCreate(void (*pfnStart)(void*), u32 nStackBytes, void* pArgument);
// The calling thread's priority level (THREAD_PRIORITY_* of osal/host.h).
int OsalThreadGetPriority(void);
// Sets the calling thread's priority level; nonzero on success.
int OsalThreadSetPriority(int nPriority);

// The number of locks in the registry, for tests and diagnostics.
u32 OsalLockCount(void);
