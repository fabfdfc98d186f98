// The capture's sound: the virtual sound buffer's play cursor moved by one frame period's worth
// of sound per frame, after which the recorder waits for the audio thread's refill, so the
// music's analysis (and the overlay's spectrum) sees what it would see live. Without a running
// stream the sound is silence in the WAV's default format.
#pragma once

#include "capture/captureerror.h"
#include "osal/types.h"

struct CAPTURE_SOUND {
    bool bStreaming;   // the music plays through the virtual buffer
    u32 nRate;         // sound frames per second of the buffer (or of the silence)
    u16 nChannels;
    u32 nFrameBytes;   // bytes per sound frame
    bool b16Bit;       // samples are 16-bit (always for silence)
    u8* pStep;         // the last frame period's sound ("capture/sound step")
};

// Takes the format of the stream now running (or silence) and a step buffer for frame periods
// at nFps. 0, or 1 when the buffer cannot be allocated.
u32 CaptureSoundStart(u32 nFps);
// Frees the step buffer.
void CaptureSoundStop(void);
// The format and the step buffer.
const CAPTURE_SOUND* CaptureSoundGet(void);
// Plays the sound heard during frame n (up to where frame n + 1 begins) into the step buffer
// and, when that signalled the buffer's notification, waits for the audio thread's refill.
// The bytes played, or ~0u with the reason.
u32 CaptureSoundPlayFrame(u64 n, u32 nFps, CAPTURE_ERROR* pError);
// Bytes of sound from frame nFirst up to frame nEnd.
u64 CaptureSoundBytes(u64 nFirst, u64 nEnd, u32 nFps);
