#include "audio/music.h"

#include <cstdio>

#include "audio/analysis.h"
#include "audio/oggstream.h"
#include "audio/sound.h"
#include "audio/strout.h"
#include "osal/memory.h"

u8* g_pMusicData;

static const char MUSIC_FILE_NAME[] = "SOUNDTRACK_MAINTHEMEVERSION.ogg";

// Reads the whole file into a new "ogg" block; *pnSize = its bytes. 0 on success; 1 when it
// cannot be opened or read, does not fit u32 sizes, or the block is refused.
static u32 LoadFile(const char* pszName, u8** ppData, u32* pnSize) {
    FILE* f = fopen(pszName, "rb");
    if (!f) return 1;
    u8* pData = nullptr;
    long nSize = -1;
    if (fseek(f, 0, SEEK_END) == 0) nSize = ftell(f);
    bool bOk = nSize >= 0 && (unsigned long)nSize <= 0xFFFFFFFFul && fseek(f, 0, SEEK_SET) == 0;
    if (bOk) pData = (u8*)MemAlloc((u32)nSize, "ogg");
    // A file that shrank meanwhile gives what it still holds.
    size_t nRead = pData ? fread(pData, 1, (size_t)nSize, f) : 0;
    fclose(f);
    if (!pData) return 1;
    *ppData = pData;
    *pnSize = (u32)nRead;
    return 0;
}

u32 MusicStart(void) {
    if (g_pMusicData) return 0;
    if (MemInit() != 0) return 1;
    u32 nSize;
    if (LoadFile(MUSIC_FILE_NAME, &g_pMusicData, &nSize) != 0) return 1;

    // Whatever fails from here on leaves the music silent, never the demo without its run.
    SpectrumStart(AudioClockGetPosition);
    u32 nDevice = AudioDeviceInit();
    AudioClockStart();
    StreamInit(MUSIC_CHANNELS);
    static const AUDIO_STREAM_DEVICE s_Device = {AudioStreamStart, AudioStreamStop};
    AudioStrOutSetDevice(&s_Device);
    AudioStrOutStart(true, SpectrumAnalyse);
    if (nDevice != 0) {
        static bool s_bSaid;
        if (!s_bSaid) std::fprintf(stderr, "zorbla: no sound device: the demo plays without sound.\n");
        s_bSaid = true;
    }
    u32 nChannel;
    OggStreamOpen(&nChannel, g_pMusicData, nSize);
    return 0;
}

u32 MusicStop(void) {
    if (!g_pMusicData) return 0;
    AudioStrOutStop();
    StreamShutdown();  // closes the decoder
    AudioDeviceShutdown();
    MemFree(g_pMusicData);
    g_pMusicData = nullptr;
    SpectrumStop();
    return 0;
}
