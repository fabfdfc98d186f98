// soundtrack [FILE]: composes and renders the demo's soundtrack and writes it as Ogg Vorbis to
// FILE ("SOUNDTRACK_MAINTHEMEVERSION.ogg" in the working directory by default). The file is
// written beside its final name and renamed into place, so a failed run leaves no partial
// soundtrack behind. Status 0 on success, 1 on failure, 2 for bad usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "osal/memory.h"
#include "tools/soundtrackencode.h"
#include "tools/soundtrackrender.h"

static const char USAGE[] =
    "usage: soundtrack [FILE]\n"
    "Renders the demo's soundtrack (78 s, 44100 Hz stereo) and writes it as Ogg Vorbis to FILE\n"
    "(default: SOUNDTRACK_MAINTHEMEVERSION.ogg). The same bytes come out on every run.\n";

// Writes the image to pszPath through a temporary file beside it. 0 on success.
static u32 WriteFile(const char* pszPath, const u8* pData, u32 nBytes) {
    std::string Temp = std::string(pszPath) + ".part";
    FILE* pFile = fopen(Temp.c_str(), "wb");
    if (!pFile) return 1;
    bool bOk = fwrite(pData, 1, nBytes, pFile) == nBytes;
    bOk = fclose(pFile) == 0 && bOk;
    if (bOk && rename(Temp.c_str(), pszPath) == 0) return 0;
    remove(Temp.c_str());
    return 1;
}

int main(int argc, char** argv) {
    const char* pszPath = "SOUNDTRACK_MAINTHEMEVERSION.ogg";
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        bool bHelp = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
        fputs(USAGE, bHelp ? stdout : stderr);
        return bHelp ? 0 : 2;
    }
    if (argc == 2) pszPath = argv[1];
    if (MemInit() != 0) {
        fputs("soundtrack: out of memory\n", stderr);
        return 1;
    }
    f32* pMix = nullptr;
    u8* pData = nullptr;
    u32 nBytes = 0;
    if (SoundtrackRender(&pMix, SOUNDTRACK_FRAMES) != 0 ||
        SoundtrackEncode(pMix, SOUNDTRACK_FRAMES, SOUNDTRACK_RATE, &pData, &nBytes) != 0) {
        fputs("soundtrack: out of memory\n", stderr);
        MemFree(pMix);
        return 1;
    }
    MemFree(pMix);
    u32 nResult = WriteFile(pszPath, pData, nBytes);
    MemFree(pData);
    if (nResult != 0) {
        fprintf(stderr, "soundtrack: cannot write %s\n", pszPath);
        return 1;
    }
    printf("soundtrack: wrote %s (%u bytes, %.1f s)\n", pszPath, nBytes, (double)SOUNDTRACK_FRAMES / (u32)SOUNDTRACK_RATE);
    return 0;
}
