/*
 * Builds an auto-reset event from a pthread mutex, a condition variable and a flag that the mutex
 * guards. A set raises the flag and wakes one waiter; a wait blocks until the flag is raised, then
 * lowers it before unlocking, so sets made before a wait leave it returning at once.
 */
#include "osal/event.h"

#include <new>
#include <pthread.h>

#include "osal/host.h"

struct OsalEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool bSignalled;
};

OsalEvent* OsalEventCreate(void) {
    void* pMemory = g_HostRuntime.pfnAlloc(sizeof(OsalEvent));
    if (!pMemory) return nullptr;
    // Placement new over runtime-heap memory; the destroy function releases it with the runtime's
    // free, not delete.
    OsalEvent* pEvent = new (pMemory) OsalEvent;
    pthread_mutex_init(&pEvent->mutex, nullptr);
    pthread_cond_init(&pEvent->cond, nullptr);
    pEvent->bSignalled = false;
    return pEvent;
}

void OsalEventDestroy(OsalEvent* pEvent) {
    if (!pEvent) return;
    pthread_cond_destroy(&pEvent->cond);
    pthread_mutex_destroy(&pEvent->mutex);
    g_HostRuntime.pfnFree(pEvent);
}

void OsalEventSet(OsalEvent* pEvent) {
    pthread_mutex_lock(&pEvent->mutex);
    pEvent->bSignalled = true;
    pthread_cond_signal(&pEvent->cond);
    pthread_mutex_unlock(&pEvent->mutex);
}

// The loop re-checks the flag because a condition wait can return without a set.
u32 OsalEventWait(OsalEvent* pEvent) {
    pthread_mutex_lock(&pEvent->mutex);
    while (!pEvent->bSignalled) pthread_cond_wait(&pEvent->cond, &pEvent->mutex);
    pEvent->bSignalled = false;  // auto-reset
    pthread_mutex_unlock(&pEvent->mutex);
    return 0;
}
