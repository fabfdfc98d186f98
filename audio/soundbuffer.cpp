/*
 * Keeps a looping buffer's bytes as two equal halves of one block: writers fill the shadow half
 * through lock and commit, which copies written regions into the loop half, and play reads the
 * loop half at the cursor. Play also signals the event at each notification offset it passes.
 * Commit and play touch the loop half, so the driver must serialise them.
 */
#include "audio/soundbuffer.h"

#include <cstring>

#include "osal/event.h"
#include "osal/memory.h"

u32 SoundLoopCreate(SOUND_LOOP* pLoop, u32 nBytes, u8 nSilence) {
    *pLoop = SOUND_LOOP{};
    // The cap keeps 2 * nBytes within u32 for MemAlloc.
    if (nBytes == 0 || nBytes > 0x7FFFFFFFu) return SOUND_FAILED;
    u8* pMemory = (u8*)MemAlloc(2 * nBytes, "Sound buffer");
    if (!pMemory) return SOUND_FAILED;
    memset(pMemory, nSilence, 2 * (size_t)nBytes);
    pLoop->pLoop = pMemory;
    // The shadow is the block's second half, so SoundLoopFree releases both halves with the one
    // MemFree of pLoop.
    pLoop->pShadow = pMemory + nBytes;
    pLoop->nBytes = nBytes;
    return SOUND_OK;
}

void SoundLoopFree(SOUND_LOOP* pLoop) {
    if (pLoop->pLoop) MemFree(pLoop->pLoop);
    *pLoop = SOUND_LOOP{};
}

u32 SoundLoopSetNotify(SOUND_LOOP* pLoop, const u32* pOffsets, u32 nOffsets, OsalEvent* pEvent) {
    if (nOffsets > 2) return SOUND_FAILED;
    for (u32 i = 0; i < nOffsets; i++)
        if (pOffsets[i] >= pLoop->nBytes) return SOUND_FAILED;
    for (u32 i = 0; i < nOffsets; i++) pLoop->nNotify[i] = pOffsets[i];
    pLoop->nNotifies = nOffsets;
    pLoop->pEvent = pEvent;
    return SOUND_OK;
}

u32 SoundLoopLock(SOUND_LOOP* pLoop, u32 nOffset, u32 nBytes, u32 dwFlags, void** ppRegion1,
                  u32* pnRegion1, void** ppRegion2, u32* pnRegion2) {
    if (dwFlags & SOUND_LOCK_ENTIRE) {
        nOffset = 0;
        nBytes = pLoop->nBytes;
    }
    if (nBytes == 0 || nBytes > pLoop->nBytes || nOffset >= pLoop->nBytes) return SOUND_FAILED;
    // With 1000 bytes, offset 900 and 300 asked: region 1 is 100 bytes at shadow + 900, region 2
    // is 200 bytes at the shadow's start.
    u32 nFirst = pLoop->nBytes - nOffset;
    if (nFirst > nBytes) nFirst = nBytes;
    *ppRegion1 = pLoop->pShadow + nOffset;
    *pnRegion1 = nFirst;
    *ppRegion2 = nFirst < nBytes ? pLoop->pShadow : nullptr;
    *pnRegion2 = nBytes - nFirst;
    return SOUND_OK;
}

// True when [p, p + n) lies inside the shadow (an empty region anywhere).
static bool InShadow(const SOUND_LOOP* pLoop, const void* p, u32 n) {
    if (n == 0) return true;
    const u8* pByte = (const u8*)p;
    // The length test's subtraction runs only once pByte is known to lie in the shadow, so it
    // cannot go negative.
    return pByte >= pLoop->pShadow && pByte < pLoop->pShadow + pLoop->nBytes &&
           n <= (u32)(pLoop->pShadow + pLoop->nBytes - pByte);
}

u32 SoundLoopCommit(SOUND_LOOP* pLoop, void* pRegion1, u32 nRegion1, void* pRegion2, u32 nRegion2) {
    if (!pLoop->pLoop || !InShadow(pLoop, pRegion1, nRegion1) || !InShadow(pLoop, pRegion2, nRegion2))
        return SOUND_FAILED;
    // Each region lands at the same offset in the loop as it has in the shadow.
    if (nRegion1) memcpy(pLoop->pLoop + ((u8*)pRegion1 - pLoop->pShadow), pRegion1, nRegion1);
    if (nRegion2) memcpy(pLoop->pLoop + ((u8*)pRegion2 - pLoop->pShadow), pRegion2, nRegion2);
    return SOUND_OK;
}

// Signals the event for every notification offset the cursor reaches moving from nFrom to nTo
// (nFrom < nTo <= nBytes); an offset o is reached when nFrom < o <= nTo, offset 0 counting as
// the end of the buffer. Returns how many times it signalled.
static u32 Notify(SOUND_LOOP* pLoop, u32 nFrom, u32 nTo) {
    if (!pLoop->pEvent) return 0;
    u32 nSignalled = 0;
    for (u32 i = 0; i < pLoop->nNotifies; i++) {
        // Offset 0 could never satisfy nFrom < 0, so it is matched as nBytes, the end of a run
        // that reaches the buffer's end.
        u32 nAt = pLoop->nNotify[i] ? pLoop->nNotify[i] : pLoop->nBytes;
        if (nFrom < nAt && nAt <= nTo) {
            OsalEventSet(pLoop->pEvent);
            nSignalled++;
        }
    }
    return nSignalled;
}

u32 SoundLoopPlay(SOUND_LOOP* pLoop, void* pOut, u32 nBytes) {
    u32 nSignalled = 0;
    u8* pDest = (u8*)pOut;
    // The nBytes check stops a freed record from looping forever or taking a modulo by zero.
    while (nBytes > 0 && pLoop->nBytes > 0) {
        // Runs stop at the buffer's end: 300 bytes from cursor 900 of 1000 play as 100, then 200.
        u32 nRun = pLoop->nBytes - pLoop->nPlay;
        if (nRun > nBytes) nRun = nBytes;
        if (pDest) {
            memcpy(pDest, pLoop->pLoop + pLoop->nPlay, nRun);
            pDest += nRun;
        }
        nSignalled += Notify(pLoop, pLoop->nPlay, pLoop->nPlay + nRun);
        pLoop->nPlay = (pLoop->nPlay + nRun) % pLoop->nBytes;
        nBytes -= nRun;
    }
    return nSignalled;
}
