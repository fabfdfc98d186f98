// One device and one buffer, all state under one mutex; a condition variable wakes
// VirtualSoundWaitFor after every driver call.
#include "audio/virtualsound.h"

#include <cerrno>
#include <ctime>
#include <pthread.h>

static pthread_mutex_t s_Mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_Changed = PTHREAD_COND_INITIALIZER;

struct SOUND_BUFFER {
    SOUND_LOOP Loop;
};

static SOUND_BUFFER s_Buffer;
static VIRTUAL_SOUND_STATE s_State;
// Scripts set by the VirtualSound* calls and cleared by VirtualSoundReset; s_nRefuseLocks and
// s_nRestoreFailures count down by one per refused lock or failed restore.
static bool s_bFailOpen;
static bool s_bScriptedFormat;
static SOUND_DEVICE_FORMAT s_OpenFormat;
static u32 s_nRefuseLocks;
static u32 s_nRestoreFailures;
static bool s_bLoseNext;  // the next buffer created starts lost

// Every driver call runs between Enter and Leave; Leave wakes the waiters.
static void Enter(void) { pthread_mutex_lock(&s_Mutex); }
static void Leave(void) {
    pthread_cond_broadcast(&s_Changed);
    pthread_mutex_unlock(&s_Mutex);
}

static u32 VirtualOpenDevice(const SOUND_DEVICE_FORMAT* pRequest, SOUND_DEVICE_FORMAT* pObtained) {
    Enter();
    // Every call is counted, failed ones included.
    s_State.nOpens++;
    u32 nResult = SOUND_FAILED;
    // Only one device at a time: a second open fails while the first is open.
    if (!s_State.bDevice && !s_bFailOpen) {
        *pObtained = s_bScriptedFormat ? s_OpenFormat : *pRequest;
        s_State.bDevice = true;
        nResult = SOUND_OK;
    }
    Leave();
    return nResult;
}

static void VirtualCloseDevice(void) {
    Enter();
    s_State.bDevice = false;
    Leave();
}

static u32 VirtualCreateBuffer(AUDIO_FORMAT Format, u32 nBytes, SOUND_BUFFER** ppBuffer) {
    Enter();
    u32 nResult = SOUND_FAILED;
    // 8-bit samples are unsigned, so their silence is the midpoint 0x80; 16-bit silence is 0.
    u8 nSilence = (Format.dwFlags & AUDIO_FMT_16BIT) ? 0 : 0x80;
    // Needs an open device and no existing buffer; when the loop cannot be created, the state is
    // left unchanged.
    if (s_State.bDevice && !s_State.bBuffer && SoundLoopCreate(&s_Buffer.Loop, nBytes, nSilence) == SOUND_OK) {
        s_State.bBuffer = true;
        s_State.bPlaying = false;
        // A loss scripted while no buffer existed applies to this buffer only, then is consumed.
        s_State.bLost = s_bLoseNext;
        s_bLoseNext = false;
        s_State.Format = Format;
        s_State.nBytes = nBytes;
        // Notification offsets of an earlier buffer no longer count.
        s_State.nNotifies = 0;
        *ppBuffer = &s_Buffer;
        nResult = SOUND_OK;
    }
    Leave();
    return nResult;
}

// Scripted by VirtualSoundRefillOnPlay; the procedure taken is forgotten with the buffer.
static bool s_bRefillOnPlay;
static void (*s_pfnRefill)(void);

static void VirtualReleaseBuffer(SOUND_BUFFER* pBuffer) {
    Enter();
    if (pBuffer == &s_Buffer && s_State.bBuffer) {
        SoundLoopFree(&s_Buffer.Loop);
        // Clearing the refill keeps VirtualSoundPlay from calling a refill that belongs to a
        // released buffer.
        s_pfnRefill = nullptr;
        s_State.bBuffer = false;
        s_State.bPlaying = false;
        s_State.bLost = false;
    }
    Leave();
}

static u32 VirtualSetNotify(SOUND_BUFFER* pBuffer, const u32* pOffsets, u32 nOffsets, OsalEvent* pEvent) {
    Enter();
    u32 nResult = SoundLoopSetNotify(&pBuffer->Loop, pOffsets, nOffsets, pEvent);
    if (nResult == SOUND_OK) {
        // The offsets are recorded only when the loop accepted them.
        s_State.nNotifies = nOffsets;
        for (u32 i = 0; i < nOffsets; i++) s_State.nNotify[i] = pOffsets[i];
    }
    Leave();
    return nResult;
}

static u32 VirtualPlay(SOUND_BUFFER*) {
    Enter();
    s_State.nPlays++;
    // A lost buffer refuses to play and keeps its previous playing flag.
    u32 nResult = s_State.bLost ? SOUND_LOST : SOUND_OK;
    if (nResult == SOUND_OK) s_State.bPlaying = true;
    Leave();
    return nResult;
}

static u32 VirtualStop(SOUND_BUFFER*) {
    Enter();
    s_State.bPlaying = false;
    Leave();
    return SOUND_OK;
}

static u32 VirtualGetPosition(SOUND_BUFFER* pBuffer, u32* pnPlay, u32* pnWrite) {
    Enter();
    s_State.nPositions++;
    u32 nResult = s_State.bLost ? SOUND_LOST : SOUND_OK;
    if (nResult == SOUND_OK) {
        if (pnPlay) *pnPlay = pBuffer->Loop.nPlay;
        // Both cursors report the play position: bytes leave the loop only when played, so
        // everything from the play cursor on may be written.
        if (pnWrite) *pnWrite = pBuffer->Loop.nPlay;
    }
    Leave();
    return nResult;
}

static u32 VirtualLock(SOUND_BUFFER* pBuffer, u32 nOffset, u32 nBytes, u32 dwFlags, void** ppRegion1,
                       u32* pnRegion1, void** ppRegion2, u32* pnRegion2) {
    Enter();
    s_State.nLocks++;
    s_State.nLastLockOffset = nOffset;
    s_State.nLastLockBytes = nBytes;
    s_State.nLastLockFlags = dwFlags;
    u32 nResult;
    // A lost buffer answers SOUND_LOST before a scripted refusal is consulted, so losses do not
    // use up refusals.
    if (s_State.bLost) {
        nResult = SOUND_LOST;
    } else if (s_nRefuseLocks > 0) {
        s_nRefuseLocks--;
        s_State.nLocksRefused++;
        nResult = SOUND_FAILED;
    } else {
        nResult = SoundLoopLock(&pBuffer->Loop, nOffset, nBytes, dwFlags, ppRegion1, pnRegion1, ppRegion2, pnRegion2);
    }
    Leave();
    return nResult;
}

static u32 VirtualUnlock(SOUND_BUFFER* pBuffer, void* pRegion1, u32 nRegion1, void* pRegion2, u32 nRegion2) {
    Enter();
    s_State.nUnlocks++;
    // Unlocks are neither refused nor blocked by a loss.
    u32 nResult = SoundLoopCommit(&pBuffer->Loop, pRegion1, nRegion1, pRegion2, nRegion2);
    Leave();
    return nResult;
}

static u32 VirtualRestore(SOUND_BUFFER*) {
    Enter();
    s_State.nRestores++;
    u32 nResult = SOUND_OK;
    // Each failed restore uses up one scripted failure; bLost clears only on the first restore
    // that succeeds.
    if (s_nRestoreFailures > 0) {
        s_nRestoreFailures--;
        nResult = SOUND_FAILED;
    } else {
        s_State.bLost = false;
    }
    Leave();
    return nResult;
}

static bool VirtualTakeRefill(SOUND_BUFFER*, void (*pfnRefill)(void)) {
    Enter();
    // The refill is kept only when scripted; false tells the caller the driver did not take the
    // refills over.
    s_pfnRefill = s_bRefillOnPlay ? pfnRefill : nullptr;
    bool bTaken = s_pfnRefill != nullptr;
    Leave();
    return bTaken;
}

const SOUND_DRIVER g_VirtualSoundDriver = {VirtualOpenDevice, VirtualCloseDevice, VirtualCreateBuffer,
                                           VirtualReleaseBuffer, VirtualSetNotify, VirtualPlay,
                                           VirtualStop, VirtualGetPosition, VirtualLock,
                                           VirtualUnlock, VirtualRestore, VirtualTakeRefill};

void VirtualSoundReset(void) {
    Enter();
    // Device, buffer and playing flags survive because nothing is freed here; bLost and every
    // count are cleared with the rest.
    bool bDevice = s_State.bDevice, bBuffer = s_State.bBuffer, bPlaying = s_State.bPlaying;
    s_State = VIRTUAL_SOUND_STATE{};
    s_State.bDevice = bDevice;  // what exists stays; the counts and scripts start over
    s_State.bBuffer = bBuffer;
    s_State.bPlaying = bPlaying;
    s_bFailOpen = false;
    s_bScriptedFormat = false;
    s_nRefuseLocks = 0;
    s_nRestoreFailures = 0;
    s_bLoseNext = false;
    s_bRefillOnPlay = false;
    Leave();
}

void VirtualSoundRefillOnPlay(bool bRefillOnPlay) {
    Enter();
    s_bRefillOnPlay = bRefillOnPlay;
    Leave();
}

void VirtualSoundScriptOpen(bool bFail, const SOUND_DEVICE_FORMAT* pObtained) {
    Enter();
    s_bFailOpen = bFail;
    s_bScriptedFormat = pObtained != nullptr;
    if (pObtained) s_OpenFormat = *pObtained;
    Leave();
}

void VirtualSoundRefuseLocks(u32 nCount) {
    Enter();
    s_nRefuseLocks = nCount;
    Leave();
}

void VirtualSoundLose(u32 nRestoreFailures) {
    Enter();
    // With a buffer the loss is immediate; without one it waits for the next creation.
    // VirtualSoundLose(2): two restores fail and the third clears bLost.
    s_State.bLost = s_State.bBuffer;
    s_bLoseNext = !s_State.bBuffer;
    s_nRestoreFailures = nRestoreFailures;
    Leave();
}

u32 VirtualSoundPlay(void* pOut, u32 nBytes) {
    Enter();
    u32 nPlayed = 0, nSignalled = 0;
    // A stopped or missing buffer moves no cursor, signals nothing and reports 0 bytes.
    if (s_State.bBuffer && s_State.bPlaying) {
        nSignalled = SoundLoopPlay(&s_Buffer.Loop, pOut, nBytes);
        s_State.nNotifications += nSignalled;
        nPlayed = nBytes;
    }
    // Read under the lock, so the refill of a buffer released concurrently is not picked up
    // halfway.
    void (*pfnRefill)(void) = s_pfnRefill;
    Leave();
    // Outside the lock: the refill calls back into the driver.
    if (nSignalled > 0 && pfnRefill) pfnRefill();
    return nPlayed;
}

// Copies the state; the play cursor lives in the loop. Called under s_Mutex.
static void CopyState(VIRTUAL_SOUND_STATE* pState) {
    *pState = s_State;
    // Without a buffer the loop has no cursor to report, so 0 is given.
    pState->nPlay = s_State.bBuffer ? s_Buffer.Loop.nPlay : 0;
}

void VirtualSoundGetState(VIRTUAL_SOUND_STATE* pState) {
    pthread_mutex_lock(&s_Mutex);
    CopyState(pState);
    pthread_mutex_unlock(&s_Mutex);
}

u32 VirtualSoundWaitFor(bool (*pfnDone)(const VIRTUAL_SOUND_STATE* pState), u32 nTimeoutMs) {
    timespec deadline;
    // pthread_cond_timedwait takes an absolute deadline, measured against CLOCK_REALTIME by
    // default.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += nTimeoutMs / 1000;
    deadline.tv_nsec += (long)(nTimeoutMs % 1000) * 1000000L;
    // Carry whole seconds: now at x.7 s plus 500 ms gives 1.2e9 ns, which becomes one more second
    // and 2e8 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&s_Mutex);
    u32 nResult = 1;
    // The condition is checked first and again after each wakeup, spurious ones included; after a
    // timeout the loop ends without another check.
    for (bool bLast = false; !bLast;) {
        VIRTUAL_SOUND_STATE state;
        CopyState(&state);
        if (pfnDone(&state)) {
            nResult = 0;
            break;
        }
        bLast = pthread_cond_timedwait(&s_Changed, &s_Mutex, &deadline) == ETIMEDOUT;
    }
    pthread_mutex_unlock(&s_Mutex);
    return nResult;
}
