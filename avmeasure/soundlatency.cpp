// soundlatency [SECONDS]: measures the demo's sound path through the sound card as the demo
// drives it (the looping buffer, its audio thread and the SDL device) against a recording of
// the same card's output. It plays short clicks, one every half second, and records the
// default capture device, which must hear the output (a sound server's monitor of the sink the
// demo plays to). For each click it prints how long it took from being written into the sound
// buffer to arriving at the recording, and by how much it arrived after the moment the audio
// clock says it is heard: the part of the latency the clock does not know of, by which the
// overlay runs ahead of the sound. SOUNDLATENCY_EACH=1 prints every click's figures too.
// Status 0 when every click arrived, 1 otherwise.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/sound.h"
#include "osal/host.h"
#include "osal/lock.h"
#include "osal/timer.h"

static const u32 CLICK_EVERY = 22050;  // frames between clicks
static const u32 CLICK_FRAMES = 32;
static const i16 CLICK_LEVEL = 12000;
static const u32 MAX_CLICKS = 64;

static u32 s_nClicks;
static std::atomic<u64> s_nWritten;              // frames the fill procedure has written
static u64 s_nWriteTicks[MAX_CLICKS];            // when each click was written
static std::atomic<u32> s_nArrived;
static u64 s_nArriveTicks[MAX_CLICKS];           // when each click reached the recording
static i64 s_nAheadFrames[MAX_CLICKS];           // the clock's heard position then, less the click's frame
static u64 s_nRecorded, s_nInClick;

static u64 ClickFrame(u32 k) { return (u64)(k + 2) * CLICK_EVERY; }

static void Fill(void* pDest, u32 nBytes, AUDIO_FORMAT Format) {
    u64 nTicks = OsalTimerGetTicks();
    u32 nChannels = (Format.dwFlags & AUDIO_FMT_STEREO) ? 2 : 1;
    i16* p = (i16*)pDest;
    u32 nFrames = nBytes / (2 * nChannels);
    u64 nFirst = s_nWritten;
    for (u32 i = 0; i < nFrames; i++) {
        u64 f = nFirst + i;
        bool bClick = f >= ClickFrame(0) && (f - ClickFrame(0)) % CLICK_EVERY < CLICK_FRAMES &&
                      (f - ClickFrame(0)) / CLICK_EVERY < s_nClicks;
        if (bClick && (f - ClickFrame(0)) % CLICK_EVERY == 0) s_nWriteTicks[(f - ClickFrame(0)) / CLICK_EVERY] = nTicks;
        for (u32 c = 0; c < nChannels; c++) p[nChannels * i + c] = bClick ? CLICK_LEVEL : 0;
    }
    s_nWritten = nFirst + nFrames;
}

// The recording: a click has arrived at the frame where the level first rises; the capture
// callback runs when its last frame has arrived, so earlier frames arrived a little before.
static void SDLCALL Capture(void*, Uint8* pStream, int nLength) {
    u64 nTicks = OsalTimerGetTicks();
    // The recording thread is timed like the device thread, so that its own delays do not
    // count as latency.
    static bool s_bRaised;
    if (!s_bRaised) s_bRaised = true, OsalThreadSetPriority(THREAD_PRIORITY_TIME_CRITICAL);
    AUDIO_POSITION Played;
    AudioClockGetPosition(&Played, nullptr);
    const i16* p = (const i16*)pStream;
    u32 nFrames = (u32)nLength / 4;
    for (u32 i = 0; i < nFrames; i++, s_nRecorded++) {
        bool bLoud = abs(p[2 * i]) > CLICK_LEVEL / 2;
        if (bLoud && !s_nInClick && s_nArrived < s_nClicks) {
            u32 k = s_nArrived;
            u64 nBefore = (u64)(nFrames - i) * OsalTimerGetFrequency() / 44100;
            s_nArriveTicks[k] = nTicks - nBefore;
            s_nAheadFrames[k] = (i64)(Played.qwFrames >> 8) - (i64)(nFrames - i) - (i64)ClickFrame(k);
            s_nArrived = k + 1;
        }
        s_nInClick = bLoud ? CLICK_FRAMES * 4 : (s_nInClick ? s_nInClick - 1 : 0);
    }
}

int main(int argc, char** argv) {
    f64 fSeconds = argc > 1 ? atof(argv[1]) : 6.0;
    s_nClicks = std::min<u32>(MAX_CLICKS, (u32)(fSeconds * 2));
    if (AudioDeviceInit() != 0 || g_OutputFormat.wRate != 44100) return fputs("soundlatency: no sound device at 44100 Hz\n", stderr), 1;
    SDL_AudioSpec Want = {}, Got;
    Want.freq = 44100;
    Want.format = AUDIO_S16LSB;
    Want.channels = 2;
    Want.samples = 256;
    Want.callback = Capture;
    SDL_AudioDeviceID Device = SDL_OpenAudioDevice(nullptr, 1, &Want, &Got, 0);
    if (!Device) return fprintf(stderr, "soundlatency: no capture device: %s\n", SDL_GetError()), 1;
    SDL_PauseAudioDevice(Device, 0);
    AudioClockStart();
    if (AudioStreamStart(Fill, true) != 0) return fputs("soundlatency: the stream does not start\n", stderr), 1;
    u64 nLast = ClickFrame(s_nClicks) + 44100;
    while (s_nWritten < nLast + 44100 && s_nArrived < s_nClicks) SDL_Delay(10);
    SDL_Delay(500);
    AudioStreamStop();
    SDL_CloseAudioDevice(Device);
    AudioDeviceShutdown();

    f64 fFrequency = (f64)OsalTimerGetFrequency();
    std::vector<f64> Latency, Ahead;
    for (u32 k = 0; k < s_nArrived; k++) {
        Latency.push_back(1000.0 * (s_nArriveTicks[k] - s_nWriteTicks[k]) / fFrequency);
        Ahead.push_back(1000.0 * s_nAheadFrames[k] / 44100.0);
    }
    if (getenv("SOUNDLATENCY_EACH"))
        for (size_t k = 0; k < Latency.size(); k++) printf("  click %zu: %.1f ms, %.1f ms\n", k, Latency[k], Ahead[k]);
    std::sort(Latency.begin(), Latency.end());
    std::sort(Ahead.begin(), Ahead.end());
    if (Latency.empty()) return printf("soundlatency: no click arrived of %u\n", s_nClicks), 1;
    size_t n = Latency.size();
    printf("soundlatency: %zu of %u clicks arrived; device %u Hz\n", n, s_nClicks, (u32)g_OutputFormat.wRate);
    printf("  written to recorded: min %.1f ms, median %.1f ms, max %.1f ms\n", Latency[0], Latency[n / 2], Latency[n - 1]);
    printf("  after the clock's heard position: min %.1f ms, median %.1f ms, max %.1f ms\n", Ahead[0], Ahead[n / 2], Ahead[n - 1]);
    return n == s_nClicks ? 0 : 1;
}
