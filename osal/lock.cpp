/*
 * Recursive pthread locks whose objects come from the runtime heap table and are linked, newest
 * first, into a registry guarded by its own recursive mutex, so OsalLockCount can walk them.
 * OsalLockInit must run before OsalLockCreate, OsalLockDestroy or OsalLockCount, since they take
 * the registry mutex it sets up. Each init runs once behind its flag and registers its teardown
 * through the host's exit-handler entry. Thread start and priority calls pass straight to the host
 * process table.
 */
#include "osal/lock.h"

#include <pthread.h>

#include "osal/host.h"

struct OsalLock {
    pthread_mutex_t cs;  // recursive
    OsalLock* pNext;     // registry link, newest first
};

static bool s_bOsalInit;
static pthread_mutex_t s_GlobalLock;

static bool s_bRegistryInit;
static pthread_mutex_t s_RegistryLock;
static OsalLock* s_pRegistry;

static void InitRecursive(pthread_mutex_t* pMutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(pMutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

static void OsalExit(void) {
    pthread_mutex_destroy(&s_GlobalLock);
    s_bOsalInit = false;
}

void OsalInit(void) {
    if (s_bOsalInit) return;
    InitRecursive(&s_GlobalLock);
    s_bOsalInit = true;
    g_HostProcess.pfnAtExit(OsalExit);
}

static void OsalLockExit(void) {
    pthread_mutex_destroy(&s_RegistryLock);
    s_bRegistryInit = false;
}

void OsalLockInit(void) {
    if (s_bRegistryInit) return;
    OsalInit();
    s_pRegistry = nullptr;
    InitRecursive(&s_RegistryLock);
    s_bRegistryInit = true;
    g_HostProcess.pfnAtExit(OsalLockExit);
}

OsalLock* OsalLockCreate(void) {
    pthread_mutex_lock(&s_RegistryLock);
    // The allocation and the push happen under the registry mutex, so the list and the count stay
    // consistent. A refused allocation leaves the registry unchanged and returns null.
    OsalLock* pLock = (OsalLock*)g_HostRuntime.pfnAlloc(sizeof(OsalLock));
    if (pLock) {
        pLock->pNext = s_pRegistry;
        s_pRegistry = pLock;
        InitRecursive(&pLock->cs);
    }
    pthread_mutex_unlock(&s_RegistryLock);
    return pLock;
}

void OsalLockDestroy(OsalLock* pLock) {
    if (!pLock) return;
    pthread_mutex_lock(&s_RegistryLock);
    // The mutex is destroyed before the search, so a lock missing from the registry is still
    // destroyed but never freed.
    pthread_mutex_destroy(&pLock->cs);
    for (OsalLock** pp = &s_pRegistry; *pp; pp = &(*pp)->pNext) {
        if (*pp == pLock) {
            *pp = pLock->pNext;
            g_HostRuntime.pfnFree(pLock);
            break;
        }
    }
    pthread_mutex_unlock(&s_RegistryLock);
}

void OsalLockEnter(OsalLock* pLock) { pthread_mutex_lock(&pLock->cs); }

void OsalLockLeave(OsalLock* pLock) { pthread_mutex_unlock(&pLock->cs); }

u32 OsalLockCount(void) {
    pthread_mutex_lock(&s_RegistryLock);
    u32 n = 0;
    for (OsalLock* p = s_pRegistry; p; p = p->pNext) n++;
    pthread_mutex_unlock(&s_RegistryLock);
    return n;
}

bool OsalThreadCreate(void (*pfnStart)(void*), u32 nStackBytes, void* pArgument) {
    // The host's result passes through unchanged: true means no thread was started, which the web
    // host always reports.
    return g_HostProcess.pfnThreadStart(pfnStart, nStackBytes, pArgument);
}

int OsalThreadGetPriority(void) { return g_HostProcess.pfnThreadGetPriority(); }

int OsalThreadSetPriority(int nPriority) { return g_HostProcess.pfnThreadSetPriority(nPriority); }
