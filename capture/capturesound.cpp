/*
 * Feeds the capture one frame period of sound at a time. CaptureSoundStart takes the format from
 * the virtual sound driver, or falls back to silent 44100 Hz stereo 16-bit, and allocates the step
 * buffer; CaptureSoundPlayFrame fills that buffer for each frame; CaptureSoundStop frees it.
 * s_Sound is the state every call reads, so Start must come first.
 */
#include "capture/capturesound.h"

#include <cstring>

#include "audio/sound.h"
#include "audio/virtualsound.h"
#include "capture/frametime.h"
#include "osal/memory.h"

static const u32 REFILL_TIMEOUT_MS = 20000;
static const u32 SILENT_RATE = 44100;
static const u16 SILENT_CHANNELS = 2;

static CAPTURE_SOUND s_Sound;
static u32 s_nUnlocksBefore;  // the driver's unlock count before the last move

// Compares against the unlock count saved just before the last play, so it turns true only after
// an unlock that came later.
static bool RefillDone(const VIRTUAL_SOUND_STATE* pState) { return pState->nUnlocks > s_nUnlocksBefore; }

u32 CaptureSoundStart(u32 nFps) {
    VIRTUAL_SOUND_STATE state;
    VirtualSoundGetState(&state);
    s_Sound = {};
    s_Sound.bStreaming = state.bBuffer && state.bPlaying;
    if (s_Sound.bStreaming) {
        s_Sound.nRate = g_OutputFormat.wRate;
        s_Sound.nChannels = g_OutputFormat.dwFlags & AUDIO_FMT_STEREO ? 2 : 1;
        s_Sound.b16Bit = (g_OutputFormat.dwFlags & AUDIO_FMT_16BIT) != 0;
    } else {
        s_Sound.nRate = SILENT_RATE;
        s_Sound.nChannels = SILENT_CHANNELS;
        s_Sound.b16Bit = true;
    }
    s_Sound.nFrameBytes = s_Sound.nChannels * (s_Sound.b16Bit ? 2u : 1u);
    // A frame period holds nRate / nFps sound frames, rounded up or down.
    s_Sound.pStep = (u8*)MemAlloc((s_Sound.nRate / nFps + 1) * s_Sound.nFrameBytes, "capture/sound step");
    return s_Sound.pStep ? 0 : 1;
}

void CaptureSoundStop(void) {
    MemFree(s_Sound.pStep);
    s_Sound.pStep = nullptr;
}

const CAPTURE_SOUND* CaptureSoundGet(void) { return &s_Sound; }

u64 CaptureSoundBytes(u64 nFirst, u64 nEnd, u32 nFps) {
    // The difference of two absolute frame boundaries means the byte counts of consecutive frames
    // add up exactly to the count for the whole range.
    return (FrameSoundStart(nEnd, nFps, s_Sound.nRate) - FrameSoundStart(nFirst, nFps, s_Sound.nRate)) * s_Sound.nFrameBytes;
}

u32 CaptureSoundPlayFrame(u64 n, u32 nFps, CAPTURE_ERROR* pError) {
    const u32 nBytes = (u32)CaptureSoundBytes(n, n + 1, nFps);
    if (!s_Sound.bStreaming) {
        // With no stream, the step is only zeroed to this frame's length and nothing waits on the
        // audio thread.
        std::memset(s_Sound.pStep, 0, nBytes);
        return nBytes;
    }
    VIRTUAL_SOUND_STATE state;
    VirtualSoundGetState(&state);
    const u32 nNotificationsBefore = state.nNotifications;
    s_nUnlocksBefore = state.nUnlocks;
    if (VirtualSoundPlay(s_Sound.pStep, nBytes) != nBytes) {
        CaptureSetError(pError, "the sound buffer stopped playing");
        return ~0u;
    }
    // A frame's sound is well under half the buffer: it passes one notification at most, and
    // the refill that wakes answers with one unlock.
    VirtualSoundGetState(&state);
    if (state.nNotifications != nNotificationsBefore && VirtualSoundWaitFor(RefillDone, REFILL_TIMEOUT_MS) != 0) {
        CaptureSetError(pError, "the audio thread did not refill the sound buffer");
        return ~0u;
    }
    return nBytes;
}
