// Stream output AUDIO_STROUT: the fill procedure of the sound device. It mixes every stream
// channel into the accumulation buffer g_pBuffer in chunks of at most 4096 frames, shows
// each chunk to the analysis procedure, and converts it into the device format.
#pragma once

#include "audio/audioformat.h"
#include "osal/types.h"

// Sees every mixed chunk before it is converted: nFrames stereo accumulation frames at
// dwRate (Hz, 24.8 fixed point). The result is ignored.
typedef u32 (*AudioAnalysisProc)(const i32* pFrames, u32 nFrames, u32 dwRate);

// The sound device's streaming calls, given by the module that owns the device.
struct AUDIO_STREAM_DEVICE {
    // Starts streaming through pfnFill; 0 streaming (or silent when !bRequired), 1 failure.
    u32 (*pfnStart)(AudioFillProc pfnFill, bool bRequired);
    // Stops streaming; the device calls pfnFill no more afterwards. Returns 0.
    u32 (*pfnStop)(void);
};

// The accumulation buffer: 4096 stereo i32 frames while the output runs, else null.
extern i32* g_pBuffer;

// Sets the device that AudioStrOutStart starts (null: none; a start without a device
// behaves as a device that cannot stream).
void AudioStrOutSetDevice(const AUDIO_STREAM_DEVICE* pDevice);
// Allocates g_pBuffer ("AUDIO_STROUT::g_pBuffer"), keeps the analysis procedure (may be null)
// and starts the device with AudioStrOutFill. 0 on success (also when already running);
// 1 with the buffer freed and the device stopped.
u32 AudioStrOutStart(bool bRequired, AudioAnalysisProc pfnAnalysis);
// Stops the device, then frees g_pBuffer. Returns 0.
u32 AudioStrOutStop(void);
// The fill procedure: nBytes of mixed sound in Format at pDest (null: mix and analyse only).
// Needs AudioStrOutStart.
void AudioStrOutFill(void* pDest, u32 nBytes, AUDIO_FORMAT Format);
