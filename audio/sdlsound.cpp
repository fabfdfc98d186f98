// The sound card through SDL audio: the device is an SDL audio device opened with only its
// rate free to change (SDL converts sample format and channels), and its audio callback plays
// the one looping buffer at the play cursor, or silence while none plays.
//
// The SDL device stands for the sound card's primary buffer: it is opened once and its
// callback runs from then on, playing the looping buffer while that plays and silence
// otherwise. Everything the callback reads (the buffer record, the loop bytes, the cursor) is
// changed only under SDL's device lock, which SDL holds around each callback.
#include "audio/devicesound.h"

#include <SDL2/SDL.h>

#include "osal/host.h"
#include "osal/lock.h"

struct SOUND_BUFFER {
    SOUND_LOOP Loop;
    AUDIO_FORMAT Format;
    bool bPlaying;
};

static SDL_AudioDeviceID s_Device;  // 0 when closed
static SDL_AudioSpec s_Obtained;
static SOUND_BUFFER s_Buffer;       // the one buffer
static bool s_bBuffer;              // s_Buffer exists
static bool s_bThreadRaised;        // the device thread's priority has been raised

static void SDLCALL SdlCallback(void*, Uint8* pStream, int nLength) {
    // SDL's device thread feeds the sound server and must run the moment the server asks: like
    // the audio thread it takes real-time scheduling where the system allows it (else it keeps
    // the raised priority SDL gave it). Set from its first callback, the one place that runs on
    // that thread.
    if (!s_bThreadRaised) {
        s_bThreadRaised = true;
        OsalThreadSetPriority(THREAD_PRIORITY_TIME_CRITICAL);
    }
    if (s_bBuffer && s_Buffer.bPlaying) SoundLoopPlay(&s_Buffer.Loop, pStream, (u32)nLength);
    else SDL_memset(pStream, s_Obtained.silence, (size_t)nLength);
}

static u32 SdlOpenDevice(const SOUND_DEVICE_FORMAT* pRequest, SOUND_DEVICE_FORMAT* pObtained) {
    if (s_Device) return SOUND_FAILED;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return SOUND_FAILED;
    SDL_AudioSpec want = {};
    want.freq = (int)pRequest->nRate;
    want.format = pRequest->nBits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = (Uint8)pRequest->nChannels;
    // About 93 ms a callback at 44100 Hz. A sound server sizes its buffer for the stream from
    // the callback: SDL's pulseaudio driver asks for one callback's worth, so 512 frames left
    // the server 12 ms of sound in hand, and the server plays silence and drops the late frames
    // (a click each time) whenever SDL's thread or the server's own is held up that long, which
    // a busy machine does many times a minute. 4096 frames outlast such delays; the looping
    // buffer still has more than half its 200 ms ahead of the cursor after each callback.
    want.samples = 4096;
    want.callback = SdlCallback;
    // Only the rate may differ: SDL converts other sample formats and channel layouts, and the
    // mixer resamples to whatever rate the card runs at.
    s_bThreadRaised = false;
    s_Device = SDL_OpenAudioDevice(nullptr, 0, &want, &s_Obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (!s_Device) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return SOUND_FAILED;
    }
    pObtained->nRate = s_Obtained.freq > 0 ? (u32)s_Obtained.freq : 0;
    pObtained->nChannels = s_Obtained.channels;
    pObtained->nBits = SDL_AUDIO_BITSIZE(s_Obtained.format);
    SDL_PauseAudioDevice(s_Device, 0);
    return SOUND_OK;
}

static void SdlCloseDevice(void) {
    if (!s_Device) return;
    SDL_CloseAudioDevice(s_Device);  // waits for a running callback
    s_Device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

static u32 SdlCreateBuffer(AUDIO_FORMAT Format, u32 nBytes, SOUND_BUFFER** ppBuffer) {
    bool b16 = (Format.dwFlags & AUDIO_FMT_16BIT) != 0;
    u32 nChannels = (Format.dwFlags & AUDIO_FMT_STEREO) ? 2 : 1;
    if (!s_Device || s_bBuffer || Format.wRate != (u32)s_Obtained.freq || nChannels != s_Obtained.channels ||
        (b16 ? 16u : 8u) != SDL_AUDIO_BITSIZE(s_Obtained.format))
        return SOUND_FAILED;
    SOUND_LOOP loop;
    if (SoundLoopCreate(&loop, nBytes, s_Obtained.silence) != SOUND_OK) return SOUND_FAILED;
    SDL_LockAudioDevice(s_Device);
    s_Buffer.Loop = loop;
    s_Buffer.Format = Format;
    s_Buffer.bPlaying = false;
    s_bBuffer = true;
    SDL_UnlockAudioDevice(s_Device);
    *ppBuffer = &s_Buffer;
    return SOUND_OK;
}

static void SdlReleaseBuffer(SOUND_BUFFER* pBuffer) {
    if (pBuffer != &s_Buffer || !s_bBuffer) return;
    SDL_LockAudioDevice(s_Device);
    s_bBuffer = false;
    s_Buffer.bPlaying = false;
    SDL_UnlockAudioDevice(s_Device);
    SoundLoopFree(&s_Buffer.Loop);  // the callback no longer looks at it
}

static u32 SdlSetNotify(SOUND_BUFFER* pBuffer, const u32* pOffsets, u32 nOffsets, OsalEvent* pEvent) {
    SDL_LockAudioDevice(s_Device);
    u32 nResult = SoundLoopSetNotify(&pBuffer->Loop, pOffsets, nOffsets, pEvent);
    SDL_UnlockAudioDevice(s_Device);
    return nResult;
}

static u32 SdlPlay(SOUND_BUFFER* pBuffer) {
    SDL_LockAudioDevice(s_Device);
    pBuffer->bPlaying = true;
    SDL_UnlockAudioDevice(s_Device);
    return SOUND_OK;
}

static u32 SdlStop(SOUND_BUFFER* pBuffer) {
    SDL_LockAudioDevice(s_Device);
    pBuffer->bPlaying = false;
    SDL_UnlockAudioDevice(s_Device);
    return SOUND_OK;
}

// The callback has copied everything before the cursor, so the cursor is also the first byte
// that is safe to write.
static u32 SdlGetPosition(SOUND_BUFFER* pBuffer, u32* pnPlay, u32* pnWrite) {
    SDL_LockAudioDevice(s_Device);
    u32 nPlay = pBuffer->Loop.nPlay;
    SDL_UnlockAudioDevice(s_Device);
    if (pnPlay) *pnPlay = nPlay;
    if (pnWrite) *pnWrite = nPlay;
    return SOUND_OK;
}

static u32 SdlLock(SOUND_BUFFER* pBuffer, u32 nOffset, u32 nBytes, u32 dwFlags, void** ppRegion1, u32* pnRegion1,
                   void** ppRegion2, u32* pnRegion2) {
    return SoundLoopLock(&pBuffer->Loop, nOffset, nBytes, dwFlags, ppRegion1, pnRegion1, ppRegion2, pnRegion2);
}

static u32 SdlUnlock(SOUND_BUFFER* pBuffer, void* pRegion1, u32 nRegion1, void* pRegion2, u32 nRegion2) {
    SDL_LockAudioDevice(s_Device);
    u32 nResult = SoundLoopCommit(&pBuffer->Loop, pRegion1, nRegion1, pRegion2, nRegion2);
    SDL_UnlockAudioDevice(s_Device);
    return nResult;
}

// SDL's buffers are never lost.
static u32 SdlRestore(SOUND_BUFFER*) { return SOUND_OK; }

const SOUND_DRIVER g_DeviceSoundDriver = {SdlOpenDevice, SdlCloseDevice, SdlCreateBuffer, SdlReleaseBuffer,
                                          SdlSetNotify,  SdlPlay,        SdlStop,         SdlGetPosition,
                                          SdlLock,       SdlUnlock,      SdlRestore,      nullptr};
