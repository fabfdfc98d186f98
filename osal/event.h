// Auto-reset events: a flag that one thread sets and another waits for. A wait that finds the
// flag set clears it and returns; several sets before a wait wake it once. Event objects come
// from the runtime heap, like locks.
#pragma once

#include "osal/types.h"

struct OsalEvent;

// A new event, not signalled; null when the runtime heap refuses.
OsalEvent* OsalEventCreate(void);
// Destroys the event; no thread may wait on it any more. Null does nothing.
void OsalEventDestroy(OsalEvent* pEvent);
// Signals the event: wakes one waiter, or the next wait when none waits now.
void OsalEventSet(OsalEvent* pEvent);
// Waits until the event is signalled and clears it. Returns 0.
u32 OsalEventWait(OsalEvent* pEvent);
