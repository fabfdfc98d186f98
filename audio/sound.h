// The sound device and the audio thread: opens the sound card, fixes the device format
// g_OutputFormat, and streams one looping 200 ms buffer that a time-critical audio thread
// refills whenever the play cursor passes the buffer's start or middle. What is played comes
// from one fill procedure (the stream output's). Beside the bytes it keeps the clock: the
// frames written and the frames the listener has heard.
//
// Order: AudioDeviceInit, AudioClockStart, AudioStreamStart (through the stream output; the
// pair AudioStreamStart / AudioStreamStop fits AUDIO_STREAM_DEVICE of audio/strout.h), then
// AudioStreamStop and AudioDeviceShutdown. AudioClockGetPosition is an AudioClockProc.
#pragma once

#include "audio/audioformat.h"
#include "audio/audioposition.h"
#include "osal/types.h"

struct SOUND_DRIVER;

// The device format found by AudioDeviceInit; bits 4-31 of dwFlags are kept as they were.
extern AUDIO_FORMAT g_OutputFormat;

// Sets the driver the next AudioDeviceInit opens (null: the sound card, g_DeviceSoundDriver of
// audio/devicesound.h). Call while the device is not initialised.
void AudioDeviceSetDriver(const SOUND_DRIVER* pDriver);

// Initialises the platform layer (memory manager, locks, timer) and opens the device asking
// for 44100 Hz, 2 channels, 16 bits. 0 with a device; 1 when the memory manager cannot start
// or no usable device opens (streaming then runs silent or fails, see AudioStreamStart). After
// the first call, successful or not, later calls return 0 until AudioDeviceShutdown.
u32 AudioDeviceInit(void);
// Stops streaming and closes the device. Returns 0.
u32 AudioDeviceShutdown(void);

// Creates the looping buffer (200 ms of g_OutputFormat), fills all of it through pfnFill,
// plays it and starts the audio thread, which calls pfnFill for every refill until
// AudioStreamStop. 0 streaming; without a device or when a step fails: 1 when bRequired,
// else 0 with nothing playing (pfnFill is then never called again). On 1 the fill procedure
// is forgotten. While a stream runs, 1 and the running stream stays as it is.
u32 AudioStreamStart(AudioFillProc pfnFill, bool bRequired);
// Stops the buffer, ends the audio thread (waits for it) and frees the buffer; from then on
// everything written counts as heard and the fill procedure is forgotten. Harmless without a
// stream. Returns 0.
u32 AudioStreamStop(void);

// Starts the clock at zero: both positions reset, one buffer of latency when streaming.
// Returns 0.
u32 AudioClockStart(void);
// The position heard now (the last played position extrapolated by the timer's elapsed time
// at its rate) and the position written; either pointer may be null. Zeroed records before
// AudioClockStart. Returns 0.
u32 AudioClockGetPosition(AUDIO_POSITION* pPlayed, AUDIO_POSITION* pWritten);
