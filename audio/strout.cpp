/*
 * Drives the stream mixer from the sound device's fill callback. AudioStrOutStart allocates the
 * accumulation buffer and starts the device with AudioStrOutFill. Each fill splits the request
 * into chunks of at most 4096 frames, mixes every channel into g_pBuffer, shows the chunk to the
 * analysis procedure and converts it into device bytes. AudioStrOutStop stops the device before
 * freeing, so no fill reads a freed buffer.
 */
#include "audio/strout.h"

#include <cstring>

#include "audio/mixer.h"
#include "audio/stream.h"
#include "osal/memory.h"

i32* g_pBuffer;

// One chunk: what g_pBuffer holds.
static const u32 STROUT_CHUNK_FRAMES = 4096;

static AudioAnalysisProc s_pfnAnalysis;
static AUDIO_STREAM_DEVICE s_Device;

void AudioStrOutSetDevice(const AUDIO_STREAM_DEVICE* pDevice) {
    if (pDevice) s_Device = *pDevice;
    else s_Device = AUDIO_STREAM_DEVICE{nullptr, nullptr};
}

u32 AudioStrOutStart(bool bRequired, AudioAnalysisProc pfnAnalysis) {
    if (g_pBuffer) return 0;
    // 8 bytes per frame: two i32 samples, left and right.
    g_pBuffer = (i32*)MemAlloc(STROUT_CHUNK_FRAMES * 8, "AUDIO_STROUT::g_pBuffer");
    s_pfnAnalysis = pfnAnalysis;
    u32 nResult = 1;
    // Without a start procedure, only a start that is not required succeeds: the buffer stays
    // allocated and nothing calls the fill.
    if (g_pBuffer) nResult = s_Device.pfnStart ? s_Device.pfnStart(AudioStrOutFill, bRequired) : (bRequired ? 1 : 0);
    if (nResult != 0) {
        MemFree(g_pBuffer);
        g_pBuffer = nullptr;
        if (s_Device.pfnStop) s_Device.pfnStop();
        return 1;
    }
    return 0;
}

u32 AudioStrOutStop(void) {
    if (s_Device.pfnStop) s_Device.pfnStop();  // no fill runs after this
    MemFree(g_pBuffer);
    g_pBuffer = nullptr;
    return 0;
}

void AudioStrOutFill(void* pDest, u32 nBytes, AUDIO_FORMAT Format) {
    u32 nShift = AudioFrameShift(Format.dwFlags);
    // Trailing bytes that make up less than one frame are left unwritten.
    u32 nFrames = nBytes >> nShift;
    u8* pOut = (u8*)pDest;
    while (nFrames > 0) {
        u32 nChunk = nFrames < STROUT_CHUNK_FRAMES ? nFrames : STROUT_CHUNK_FRAMES;
        bool bCleared = false;
        StreamMixAll(&bCleared, g_pBuffer, nChunk, Format);
        if (!bCleared) memset(g_pBuffer, 0, (size_t)nChunk * 8);  // no channel in use: silence
        // The rate is handed over in 24.8 fixed point, so 44100 Hz becomes 11289600.
        if (s_pfnAnalysis) s_pfnAnalysis(g_pBuffer, nChunk, (u32)Format.wRate * 256);
        if (pOut) {
            ConvertOutput(pOut, Format.dwFlags, g_pBuffer, nChunk);
            // The output advances by the chunk's frames times the frame size; with 4-byte frames
            // (shift 2), 4096 frames advance 16384 bytes.
            pOut += (size_t)nChunk << nShift;
        }
        nFrames -= nChunk;
    }
}
