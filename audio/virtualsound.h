// The virtual sound buffer: a sound driver (audio/soundbuffer.h) with no hardware behind it.
// Its play cursor moves only when VirtualSoundPlay is called, which hands out the bytes played
// and signals the notifications passed, so a test or an offline renderer decides when sound is
// heard. It can refuse locks, lose its buffer and take a device format other than the one asked
// for. All calls are safe from any thread.
#pragma once

#include "audio/soundbuffer.h"
#include "osal/types.h"

extern const SOUND_DRIVER g_VirtualSoundDriver;

// What the virtual device and its buffer have seen; counts run from VirtualSoundReset.
struct VIRTUAL_SOUND_STATE {
    bool bDevice;          // the device is open
    bool bBuffer;          // a buffer exists
    bool bPlaying;         // the buffer plays
    bool bLost;            // the buffer is lost
    AUDIO_FORMAT Format;   // the buffer's format
    u32 nBytes;            // the buffer's size in bytes
    u32 nPlay;             // the play cursor, a byte offset
    u32 nNotify[2];        // the notification offsets set
    u32 nNotifies;         // how many are set
    u32 nOpens;            // pfnOpenDevice calls
    u32 nPositions;        // pfnGetPosition calls
    u32 nLocks;            // pfnLock calls, refused ones and lost ones included
    u32 nLocksRefused;     // pfnLock calls answered SOUND_FAILED
    u32 nUnlocks;          // pfnUnlock calls
    u32 nRestores;         // pfnRestore calls
    u32 nPlays;            // pfnPlay calls
    u32 nNotifications;    // times VirtualSoundPlay signalled the notification event
    u32 nLastLockOffset;   // arguments of the last pfnLock call
    u32 nLastLockBytes;
    u32 nLastLockFlags;
};

// Forgets every script and count. The device then opens in the format asked for. Call while
// no buffer exists.
void VirtualSoundReset(void);
// The next device opens fail (bFail), or take *pObtained instead of the request (null: the
// request as it stands).
void VirtualSoundScriptOpen(bool bFail, const SOUND_DEVICE_FORMAT* pObtained);
// The next nCount lock calls are refused with SOUND_FAILED.
void VirtualSoundRefuseLocks(u32 nCount);
// Loses the buffer now (or, when there is none, the next one from its creation on): position,
// lock and play answer SOUND_LOST until a restore succeeds; the next nRestoreFailures restores
// fail.
void VirtualSoundLose(u32 nRestoreFailures);
// From the next stream on, the driver takes the refills over (SOUND_DRIVER::pfnTakeRefill) as
// a device without a thread of its own does: VirtualSoundPlay runs the refill itself after
// passing a notification offset, and no audio thread starts. Off after VirtualSoundReset.
void VirtualSoundRefillOnPlay(bool bRefillOnPlay);
// Plays nBytes: copies them from the play cursor on (wrapping) to pOut (may be null), moves
// the cursor and signals the event once for each notification offset passed, counting each
// signal in nNotifications (an offset of 0 stands for the buffer's end; none without an event),
// and, when the driver took the refills over, then runs the refill on this thread. Returns the
// bytes played: nBytes while the buffer plays, else 0 (pOut untouched).
u32 VirtualSoundPlay(void* pOut, u32 nBytes);
// A copy of the current state.
void VirtualSoundGetState(VIRTUAL_SOUND_STATE* pState);
// Waits until pfnDone(state) holds, checking after every driver call; 0 then, 1 when
// nTimeoutMs passed first.
u32 VirtualSoundWaitFor(bool (*pfnDone)(const VIRTUAL_SOUND_STATE* pState), u32 nTimeoutMs);
