// The sound card in the browser: Web Audio. The device is the page's AudioContext (the one
// the page made on the user's click, else a new one) with a script processor node whose
// callback plays the looping buffer at the play cursor into the node's output, or silence
// while none plays. The page has one thread, so the callback also runs the refill that the
// audio thread does natively, right after the play cursor passes a notification offset.
//
// The node's callback asks for SCRIPT_FRAMES frames at a time: about 46 ms at 44100 Hz, well
// under the 100 ms between notifications.
#include "audio/devicesound.h"

#include <emscripten.h>
#include <cstring>

struct SOUND_BUFFER {
    SOUND_LOOP Loop;
    AUDIO_FORMAT Format;
    bool bPlaying;
};

static const u32 SCRIPT_FRAMES = 2048;
static const u32 DEVICE_CHANNELS = 2;  // the node's output; mono buffers are spread to both

static bool s_bDevice;
static SOUND_DEVICE_FORMAT s_Obtained;
static SOUND_BUFFER s_Buffer;  // the one buffer
static bool s_bBuffer;
static void (*s_pfnRefill)(void);
static i16 s_Scratch[SCRIPT_FRAMES * DEVICE_CHANNELS];  // one callback's samples

// Opens the device at nRate when the context allows that rate; returns the context's rate, or
// 0 when the page has no Web Audio.
EM_JS(int, WebSoundOpen, (int nRate, int nFrames), {
    var AudioContextClass = window.AudioContext || window.webkitAudioContext;
    if (!AudioContextClass) return 0;
    var ctx = Module['audioContext'];
    if (!ctx) {
        try {
            ctx = new AudioContextClass({sampleRate: nRate});
        } catch (e) {
            ctx = new AudioContextClass();
        }
        Module['audioContext'] = ctx;
    }
    var node = ctx.createScriptProcessor(nFrames, 0, 2);
    node.onaudioprocess = function(e) {
        var out = e.outputBuffer;
        var n = out.length;
        var p = Module['_WebSoundPull'](n) >> 1;
        var heap = HEAP16;
        var left = out.getChannelData(0), right = out.getChannelData(1);
        for (var i = 0; i < n; i++) {
            left[i] = heap[p + 2 * i] / 32768;
            right[i] = heap[p + 2 * i + 1] / 32768;
        }
    };
    node.connect(ctx.destination);
    Module['soundNode'] = node;
    return ctx.sampleRate | 0;
});

EM_JS(void, WebSoundClose, (), {
    var node = Module['soundNode'];
    if (node) {
        node.onaudioprocess = null;
        node.disconnect();
    }
    Module['soundNode'] = null;
});

// Plays nFrames from the loop (or silence) as 16-bit stereo into the scratch buffer and returns
// it; then runs the refill when a notification offset was passed.
extern "C" EMSCRIPTEN_KEEPALIVE i16* WebSoundPull(u32 nFrames) {
    if (nFrames > SCRIPT_FRAMES) nFrames = SCRIPT_FRAMES;
    const u32 nOutBytes = nFrames * DEVICE_CHANNELS * 2;
    if (!s_bBuffer || !s_Buffer.bPlaying) {
        std::memset(s_Scratch, 0, nOutBytes);
        return s_Scratch;
    }
    const bool bStereo = (s_Buffer.Format.dwFlags & AUDIO_FMT_STEREO) != 0;
    const bool b16 = (s_Buffer.Format.dwFlags & AUDIO_FMT_16BIT) != 0;
    const u32 nFrameBytes = (bStereo ? 2u : 1u) * (b16 ? 2u : 1u);
    // Played into the scratch's end, then widened in place from the front.
    u8* pPlayed = (u8*)s_Scratch + nOutBytes - nFrames * nFrameBytes;
    const u32 nSignalled = SoundLoopPlay(&s_Buffer.Loop, pPlayed, nFrames * nFrameBytes);
    for (u32 i = 0; i < nFrames; i++) {
        i16 l, r;
        if (b16) {
            std::memcpy(&l, pPlayed + i * nFrameBytes, 2);
            if (bStereo) std::memcpy(&r, pPlayed + i * nFrameBytes + 2, 2);
            else r = l;
        } else {
            l = (i16)((pPlayed[i * nFrameBytes] - 128) << 8);
            r = bStereo ? (i16)((pPlayed[i * nFrameBytes + 1] - 128) << 8) : l;
        }
        s_Scratch[2 * i] = l;
        s_Scratch[2 * i + 1] = r;
    }
    if (nSignalled > 0 && s_pfnRefill) s_pfnRefill();
    return s_Scratch;
}

static u32 WebOpenDevice(const SOUND_DEVICE_FORMAT* pRequest, SOUND_DEVICE_FORMAT* pObtained) {
    if (s_bDevice) return SOUND_FAILED;
    const int nRate = WebSoundOpen((int)pRequest->nRate, (int)SCRIPT_FRAMES);
    if (nRate <= 0) return SOUND_FAILED;
    // The context plays floats at its own rate; the buffer holds what was asked for at that rate.
    s_Obtained = {(u32)nRate, pRequest->nChannels, pRequest->nBits};
    *pObtained = s_Obtained;
    s_bDevice = true;
    return SOUND_OK;
}

static void WebCloseDevice(void) {
    if (!s_bDevice) return;
    WebSoundClose();
    s_bDevice = false;
}

static u32 WebCreateBuffer(AUDIO_FORMAT Format, u32 nBytes, SOUND_BUFFER** ppBuffer) {
    const bool b16 = (Format.dwFlags & AUDIO_FMT_16BIT) != 0;
    const u32 nChannels = (Format.dwFlags & AUDIO_FMT_STEREO) ? 2 : 1;
    if (!s_bDevice || s_bBuffer || Format.wRate != s_Obtained.nRate || nChannels != s_Obtained.nChannels ||
        (b16 ? 16u : 8u) != s_Obtained.nBits)
        return SOUND_FAILED;
    if (SoundLoopCreate(&s_Buffer.Loop, nBytes, b16 ? 0 : 128) != SOUND_OK) return SOUND_FAILED;
    s_Buffer.Format = Format;
    s_Buffer.bPlaying = false;
    s_bBuffer = true;
    *ppBuffer = &s_Buffer;
    return SOUND_OK;
}

static void WebReleaseBuffer(SOUND_BUFFER* pBuffer) {
    if (pBuffer != &s_Buffer || !s_bBuffer) return;
    s_bBuffer = false;
    s_Buffer.bPlaying = false;
    s_pfnRefill = nullptr;
    SoundLoopFree(&s_Buffer.Loop);
}

static u32 WebSetNotify(SOUND_BUFFER* pBuffer, const u32* pOffsets, u32 nOffsets, OsalEvent* pEvent) {
    return SoundLoopSetNotify(&pBuffer->Loop, pOffsets, nOffsets, pEvent);
}

static u32 WebPlay(SOUND_BUFFER* pBuffer) {
    pBuffer->bPlaying = true;
    return SOUND_OK;
}

static u32 WebStop(SOUND_BUFFER* pBuffer) {
    pBuffer->bPlaying = false;
    return SOUND_OK;
}

// The callback has copied everything before the cursor: it is also the first byte safe to write.
static u32 WebGetPosition(SOUND_BUFFER* pBuffer, u32* pnPlay, u32* pnWrite) {
    if (pnPlay) *pnPlay = pBuffer->Loop.nPlay;
    if (pnWrite) *pnWrite = pBuffer->Loop.nPlay;
    return SOUND_OK;
}

static u32 WebLock(SOUND_BUFFER* pBuffer, u32 nOffset, u32 nBytes, u32 dwFlags, void** ppRegion1, u32* pnRegion1,
                   void** ppRegion2, u32* pnRegion2) {
    return SoundLoopLock(&pBuffer->Loop, nOffset, nBytes, dwFlags, ppRegion1, pnRegion1, ppRegion2, pnRegion2);
}

static u32 WebUnlock(SOUND_BUFFER* pBuffer, void* pRegion1, u32 nRegion1, void* pRegion2, u32 nRegion2) {
    return SoundLoopCommit(&pBuffer->Loop, pRegion1, nRegion1, pRegion2, nRegion2);
}

// Web Audio's buffers are never lost.
static u32 WebRestore(SOUND_BUFFER*) { return SOUND_OK; }

static bool WebTakeRefill(SOUND_BUFFER*, void (*pfnRefill)(void)) {
    s_pfnRefill = pfnRefill;
    return true;
}

const SOUND_DRIVER g_DeviceSoundDriver = {WebOpenDevice, WebCloseDevice, WebCreateBuffer, WebReleaseBuffer,
                                          WebSetNotify,  WebPlay,        WebStop,         WebGetPosition,
                                          WebLock,       WebUnlock,      WebRestore,      WebTakeRefill};
