#include "audio/sound.h"

#include <atomic>

#include "audio/devicesound.h"
#include "audio/soundbuffer.h"
#include "osal/event.h"
#include "osal/host.h"
#include "osal/lock.h"
#include "osal/memory.h"
#include "osal/timer.h"

AUDIO_FORMAT g_OutputFormat;

// The format asked of the device; what it takes must be 1 or 2 channels of 8 or 16 bits at a
// rate that fits AUDIO_FORMAT::wRate.
static const SOUND_DEVICE_FORMAT SOUND_REQUEST = {44100, 2, 16};
static const u32 STREAM_BUFFER_MS = 200;
static const u32 MIN_WRITE_MS = 10;
// The audio thread decodes Vorbis on its own stack, whose decoder keeps large buffers there.
static const u32 AUDIO_THREAD_STACK = 1u << 20;

static const SOUND_DRIVER* s_pDriver = &g_DeviceSoundDriver;  // opened by the next AudioDeviceInit

// Device.
static bool s_bInit;
static bool s_bDeviceAvailable;
static const SOUND_DRIVER* s_pDevice;  // the driver whose device is open, else null

// Stream.
static SOUND_BUFFER* s_pStream;
static u32 s_nBufferBytes;                // size of the loop; 0 while not streaming
static u32 s_nMinWrite;                   // bytes worth 10 ms: a refill writes nothing smaller
static u32 s_nWriteOffset;                // next byte of the loop to write
static std::atomic<u32> s_nBusy;          // 1 while a refill runs
static OsalEvent* s_pEvent;               // the loop's notifications
static std::atomic<bool> s_bThreadRunning;
static std::atomic<bool> s_bQuit;
static AudioFillProc s_pfnFill;
static bool s_bRequired;

// Clock: under s_pAudioLock while it exists.
static OsalLock* s_pAudioLock;
static AUDIO_POSITION s_Written;
static AUDIO_POSITION s_Played;
static u64 s_nStamp;        // timer ticks of the last position update
static u32 s_nLatency;      // frames still to be written before written frames count as heard
static bool s_bClockRunning;

void AudioDeviceSetDriver(const SOUND_DRIVER* pDriver) { s_pDriver = pDriver ? pDriver : &g_DeviceSoundDriver; }

//------------------------------------------------------------------------------------------------
// Device
//------------------------------------------------------------------------------------------------

static u32 CreateDevice(void) {
    if (!s_bDeviceAvailable) return 1;
    SOUND_DEVICE_FORMAT got = {};
    if (s_pDriver->pfnOpenDevice(&SOUND_REQUEST, &got) != SOUND_OK) return 1;
    // A rate of 0 would leave the loop empty and the mixer dividing by it.
    if (got.nRate == 0 || got.nRate > 65535 || (got.nChannels != 1 && got.nChannels != 2) ||
        (got.nBits != 8 && got.nBits != 16)) {
        s_pDriver->pfnCloseDevice();
        return 1;
    }
    s_pDevice = s_pDriver;
    u32 b16 = got.nBits == 16 ? 1 : 0;
    g_OutputFormat.wRate = (u16)got.nRate;
    // 16-bit output is signed, 8-bit unsigned; the bits above the format bits are kept.
    g_OutputFormat.dwFlags = (g_OutputFormat.dwFlags & ~0xFu) | b16 * AUDIO_FMT_16BIT |
                             (got.nChannels == 2 ? (u32)AUDIO_FMT_STEREO : 0u) | b16 * AUDIO_FMT_SIGNED |
                             AUDIO_FMT_LITTLEENDIAN;
    return 0;
}

static void ReleaseDevice(void) {
    if (s_pDevice) s_pDevice->pfnCloseDevice();
    s_pDevice = nullptr;
}

u32 AudioDeviceInit(void) {
    if (s_bInit) return 0;
    s_bInit = true;
    OsalInit();
    if (MemInit() != 0) return 1;
    OsalLockInit();
    OsalTimerInit();
    s_bDeviceAvailable = true;
    if (CreateDevice() == 0) return 0;
    s_bDeviceAvailable = false;
    return 1;
}

u32 AudioDeviceShutdown(void) {
    if (!s_bInit) return 0;
    s_bDeviceAvailable = false;
    AudioStreamStop();
    ReleaseDevice();
    s_bInit = false;
    return 0;
}

//------------------------------------------------------------------------------------------------
// Clock
//------------------------------------------------------------------------------------------------

static void AudioLockEnter(void) {
    if (s_pAudioLock) OsalLockEnter(s_pAudioLock);
}
static void AudioLockLeave(void) {
    if (s_pAudioLock) OsalLockLeave(s_pAudioLock);
}

// Counts nFrames as written; they count as heard once the first buffer's latency is used up.
static void ClockAdvance(u32 nFrames) {
    AudioLockEnter();
    if (s_bClockRunning) {
        AudioPositionAdvance(&s_Written, nFrames, g_OutputFormat.wRate);
        u32 nLatency = nFrames < s_nLatency ? nFrames : s_nLatency;
        s_nLatency -= nLatency;
        AudioPositionAdvance(&s_Played, nFrames - nLatency, g_OutputFormat.wRate);
        s_nStamp = OsalTimerGetTicks();
    }
    AudioLockLeave();
}

u32 AudioClockStart(void) {
    AudioLockEnter();
    AudioPositionReset(&s_Written);
    AudioPositionReset(&s_Played);
    s_nStamp = OsalTimerGetTicks();
    s_nLatency = s_nBufferBytes >> AudioFrameShift(g_OutputFormat.dwFlags);
    s_bClockRunning = true;
    AudioLockLeave();
    return 0;
}

u32 AudioClockGetPosition(AUDIO_POSITION* pPlayed, AUDIO_POSITION* pWritten) {
    AUDIO_POSITION played, written;
    u64 nStamp = 0;
    AudioLockEnter();
    bool bRunning = s_bClockRunning;
    played = s_Played;
    written = s_Written;
    nStamp = s_nStamp;
    AudioLockLeave();
    if (!bRunning) {
        AudioPositionReset(&played);
        AudioPositionReset(&written);
    } else {
        // The frames heard since the last update, at the rate the played position runs at.
        u64 nHeard = (u64)((unsigned __int128)OsalTimerElapsed(nStamp) * played.dwRate / OsalTimerGetFrequency());
        AudioPositionAdvance(&played, (u32)nHeard, played.dwRate);
    }
    if (pPlayed) *pPlayed = played;
    if (pWritten) *pWritten = written;
    return 0;
}

//------------------------------------------------------------------------------------------------
// Stream
//------------------------------------------------------------------------------------------------

// Runs a buffer call; a lost buffer is restored once and the call repeated.
template <class Call>
static u32 WithRestore(Call fnCall) {
    u32 nResult = fnCall();
    if (nResult != SOUND_LOST) return nResult;
    if (s_pDevice->pfnRestore(s_pStream) != SOUND_OK) return SOUND_FAILED;
    return fnCall();
}

struct LOCKED {
    void* p1;
    u32 n1;
    void* p2;
    u32 n2;
};

static u32 LockStream(u32 nOffset, u32 nBytes, u32 dwFlags, LOCKED* pLocked) {
    *pLocked = LOCKED{};
    return WithRestore([&] {
        return s_pDevice->pfnLock(s_pStream, nOffset, nBytes, dwFlags, &pLocked->p1, &pLocked->n1, &pLocked->p2,
                                  &pLocked->n2);
    });
}

static void FillLocked(const LOCKED* pLocked) {
    s_pfnFill(pLocked->p1, pLocked->n1, g_OutputFormat);
    if (pLocked->p2 && pLocked->n2) s_pfnFill(pLocked->p2, pLocked->n2, g_OutputFormat);
}

// Writes everything from the write offset up to the play cursor, at least 10 ms of it.
static void Refill(void) {
    u32 nPlay = 0;
    if (WithRestore([&] { return s_pDevice->pfnGetPosition(s_pStream, &nPlay, nullptr); }) != SOUND_OK) return;
    if (nPlay < s_nWriteOffset) nPlay += s_nBufferBytes;
    u32 nFree = nPlay - s_nWriteOffset;
    LOCKED locked;
    for (u32 nAttempt = 1;; nAttempt++) {
        if (nFree < s_nMinWrite) return;
        if (LockStream(s_nWriteOffset, nFree, 0, &locked) == SOUND_OK) break;
        if (nAttempt == 2) return;  // the next notification writes the larger gap
        nFree = ((nFree * 181) >> 8) & 0xFFFFFC;  // about free / sqrt(2), whole 4-byte units
    }
    FillLocked(&locked);
    ClockAdvance(nFree >> AudioFrameShift(g_OutputFormat.dwFlags));
    s_nWriteOffset = (s_nWriteOffset + nFree) % s_nBufferBytes;
    s_pDevice->pfnUnlock(s_pStream, locked.p1, locked.n1, locked.p2, locked.n2);
}

static void AudioStreamRefill(void) {
    if (s_nBusy.exchange(1) == 1) return;
    Refill();
    s_nBusy = 0;
}

static void AudioStreamThread(void*) {
    OsalThreadSetPriority(THREAD_PRIORITY_TIME_CRITICAL);  // refusal is not an error
    while (OsalEventWait(s_pEvent) == 0 && !s_bQuit) AudioStreamRefill();
    s_bQuit = false;
    s_bThreadRunning = false;  // the last touch of module state: the stop may now free it all
}

// The steps of AudioStreamStart; 1 leaves what was made for AudioStreamStop to release.
static u32 StreamStart(void) {
    if (!s_pfnFill || !s_pDevice) return 1;
    u32 nShift = AudioFrameShift(g_OutputFormat.dwFlags);
    u32 nRate = g_OutputFormat.wRate;
    u32 nFrames = nRate * STREAM_BUFFER_MS / 1000;
    nFrames += nFrames & 1;
    if (s_pDevice->pfnCreateBuffer(g_OutputFormat, nFrames << nShift, &s_pStream) != SOUND_OK) {
        s_pStream = nullptr;
        return 1;
    }
    s_nBufferBytes = nFrames << nShift;
    s_nMinWrite = (nRate * MIN_WRITE_MS / 1000) << nShift;
    s_pEvent = OsalEventCreate();
    if (!s_pEvent) return 1;
    u32 nNotify[2] = {s_nBufferBytes / 2, 0};
    if (s_pDevice->pfnSetNotify(s_pStream, nNotify, 2, s_pEvent) != SOUND_OK) return 1;

    LOCKED locked;
    if (LockStream(0, s_nBufferBytes, SOUND_LOCK_ENTIRE, &locked) != SOUND_OK) return 1;
    FillLocked(&locked);
    s_nLatency = s_nBufferBytes >> nShift;  // the whole first buffer is ahead of the listener
    ClockAdvance(s_nBufferBytes >> nShift);
    s_pDevice->pfnUnlock(s_pStream, locked.p1, locked.n1, locked.p2, locked.n2);
    if (WithRestore([] { return s_pDevice->pfnPlay(s_pStream); }) != SOUND_OK) return 1;

    s_pAudioLock = OsalLockCreate();
    if (!s_pAudioLock) return 1;
    s_bQuit = false;
    s_nWriteOffset = 0;
    // A device without a thread to wake runs the refills itself where it plays.
    if (s_pDevice->pfnTakeRefill && s_pDevice->pfnTakeRefill(s_pStream, AudioStreamRefill)) return 0;
    s_bThreadRunning = true;
    if (OsalThreadCreate(AudioStreamThread, AUDIO_THREAD_STACK, nullptr)) {
        s_bThreadRunning = false;
        return 1;
    }
    return 0;
}

u32 AudioStreamStart(AudioFillProc pfnFill, bool bRequired) {
    if (s_pStream) return 1;  // already streaming: the running stream stays as it is
    s_pfnFill = pfnFill;
    s_bRequired = bRequired;
    if (!pfnFill) return 1;
    if (StreamStart() == 0) return 0;
    AudioStreamStop();
    return bRequired ? 1 : 0;
}

u32 AudioStreamStop(void) {
    if (s_pStream) s_pDevice->pfnStop(s_pStream);
    if (s_bThreadRunning) {
        s_bQuit = true;
        OsalEventSet(s_pEvent);
        while (s_bThreadRunning) g_HostClock.pfnSleep(1);
    }
    OsalLockDestroy(s_pAudioLock);
    s_pAudioLock = nullptr;
    if (s_pStream) s_pDevice->pfnReleaseBuffer(s_pStream);
    s_pStream = nullptr;
    OsalEventDestroy(s_pEvent);
    s_pEvent = nullptr;
    s_nBufferBytes = 0;
    s_Played = s_Written;  // everything written counts as heard
    s_pfnFill = nullptr;
    return 0;
}
