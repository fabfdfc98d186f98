// The looping sound buffer contract, as a sound card's streaming buffer offers it: a device
// opened in one format, and on it one looping buffer of bytes that the device plays from its
// play cursor, waking an event whenever the cursor passes one of the buffer's notification
// offsets. The owner writes behind the play cursor through lock and unlock of a byte range,
// which wraps into a second region at the buffer's end. A buffer may be lost (its memory taken
// back by the system); a lost buffer answers SOUND_LOST until it is restored.
//
// Three drivers keep the contract: the sound card (audio/devicesound.h: SDL audio natively, Web
// Audio in the browser) and the virtual sound buffer (audio/virtualsound.h), whose play cursor
// is moved by hand. All keep their bytes in a SOUND_LOOP, below.
#pragma once

#include "audio/audioformat.h"
#include "osal/types.h"

struct OsalEvent;
struct SOUND_BUFFER;  // one looping buffer, owned by the driver that created it

// Result codes of the driver calls: 0 ok, 1 failure, 2 the buffer is lost.
enum : u32 { SOUND_OK = 0, SOUND_FAILED = 1, SOUND_LOST = 2 };

// A PCM device format: 16-bit samples are signed, 8-bit samples unsigned.
struct SOUND_DEVICE_FORMAT {
    u32 nRate;      // frames per second
    u32 nChannels;  // interleaved channels per frame
    u32 nBits;      // bits per sample
};

// Flags of SOUND_DRIVER::pfnLock.
enum : u32 { SOUND_LOCK_ENTIRE = 1u << 0 };  // lock the whole buffer; offset and size ignored

struct SOUND_DRIVER {
    // Opens the device asking for *pRequest; writes the format the device took to *pObtained.
    // One device at a time. SOUND_OK or SOUND_FAILED (nothing open then).
    u32 (*pfnOpenDevice)(const SOUND_DEVICE_FORMAT* pRequest, SOUND_DEVICE_FORMAT* pObtained);
    // Closes the device; its buffer must have been released. Nothing open does nothing.
    void (*pfnCloseDevice)(void);
    // A new buffer of nBytes in Format (which must be the device's format), silent and stopped,
    // in *ppBuffer. One buffer at a time. SOUND_OK or SOUND_FAILED.
    u32 (*pfnCreateBuffer)(AUDIO_FORMAT Format, u32 nBytes, SOUND_BUFFER** ppBuffer);
    // Stops the buffer and frees it; the device reads none of its bytes afterwards.
    void (*pfnReleaseBuffer)(SOUND_BUFFER* pBuffer);
    // Sets the byte offsets whose passing by the play cursor signals pEvent (at most 2).
    u32 (*pfnSetNotify)(SOUND_BUFFER* pBuffer, const u32* pOffsets, u32 nOffsets, OsalEvent* pEvent);
    // Starts playing in a loop from the play cursor. SOUND_OK, SOUND_FAILED or SOUND_LOST.
    u32 (*pfnPlay)(SOUND_BUFFER* pBuffer);
    // Stops playing; the cursor stays. SOUND_OK.
    u32 (*pfnStop)(SOUND_BUFFER* pBuffer);
    // The play cursor (next byte played) and write cursor (first byte safe to write), byte
    // offsets; either pointer may be null. SOUND_OK, SOUND_FAILED or SOUND_LOST.
    u32 (*pfnGetPosition)(SOUND_BUFFER* pBuffer, u32* pnPlay, u32* pnWrite);
    // Opens nBytes from nOffset for writing: region 1 up to the buffer's end, region 2 (null, 0
    // when the range does not wrap) from its start. SOUND_OK, SOUND_FAILED or SOUND_LOST.
    u32 (*pfnLock)(SOUND_BUFFER* pBuffer, u32 nOffset, u32 nBytes, u32 dwFlags, void** ppRegion1,
                   u32* pnRegion1, void** ppRegion2, u32* pnRegion2);
    // Hands the regions of the last lock back; what was written there is played from now on.
    u32 (*pfnUnlock)(SOUND_BUFFER* pBuffer, void* pRegion1, u32 nRegion1, void* pRegion2, u32 nRegion2);
    // Gives a lost buffer its memory back (contents undefined). SOUND_OK or SOUND_FAILED.
    u32 (*pfnRestore)(SOUND_BUFFER* pBuffer);
    // For devices that play without a thread to wake (a browser's audio callback): true when
    // the driver calls pfnRefill itself, where it plays, each time the play cursor has passed a
    // notification offset, so that no audio thread is needed; false (or a null entry) when the
    // refills wait on the notification event.
    bool (*pfnTakeRefill)(SOUND_BUFFER* pBuffer, void (*pfnRefill)(void));
};

//------------------------------------------------------------------------------------------------
// For drivers: the bytes of a looping buffer. Lock hands out a shadow copy, so that the writer
// never touches bytes the device may be reading; commit copies the written regions into the
// loop and play reads the loop at the play cursor. Commit and play must be serialised by the
// driver; lock needs no lock (only the writer uses the shadow).
//------------------------------------------------------------------------------------------------

struct SOUND_LOOP {
    u8* pLoop;           // nBytes played in a loop; null when none
    u8* pShadow;         // nBytes handed out by lock
    u32 nBytes;
    u32 nPlay;           // play cursor: the next byte played
    u32 nNotify[2];      // notification offsets
    u32 nNotifies;
    OsalEvent* pEvent;   // signalled at each notification offset passed; may be null
};

// Allocates both copies ("Sound buffer"), filled with the silence byte; cursor 0, no
// notification. SOUND_OK or SOUND_FAILED (nothing allocated; also for 0 bytes).
u32 SoundLoopCreate(SOUND_LOOP* pLoop, u32 nBytes, u8 nSilence);
// Frees both copies and clears the record. An empty record does nothing.
void SoundLoopFree(SOUND_LOOP* pLoop);
// Sets up to 2 notification offsets (each below nBytes) and the event. SOUND_OK or SOUND_FAILED.
u32 SoundLoopSetNotify(SOUND_LOOP* pLoop, const u32* pOffsets, u32 nOffsets, OsalEvent* pEvent);
// The two shadow regions of nBytes from nOffset (the whole buffer with SOUND_LOCK_ENTIRE).
// SOUND_FAILED when the range is empty or longer than the buffer, or the offset is outside it.
u32 SoundLoopLock(SOUND_LOOP* pLoop, u32 nOffset, u32 nBytes, u32 dwFlags, void** ppRegion1,
                  u32* pnRegion1, void** ppRegion2, u32* pnRegion2);
// Copies the regions of a lock from the shadow into the loop. SOUND_FAILED for regions that
// are not inside the shadow.
u32 SoundLoopCommit(SOUND_LOOP* pLoop, void* pRegion1, u32 nRegion1, void* pRegion2, u32 nRegion2);
// Copies nBytes from the play cursor on (wrapping) to pOut (may be null), moves the cursor and
// signals the event once for each notification offset passed, in order. Returns how many
// times it signalled (0 without an event).
u32 SoundLoopPlay(SOUND_LOOP* pLoop, void* pOut, u32 nBytes);
