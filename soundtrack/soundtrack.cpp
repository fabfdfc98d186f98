// soundtrack [FILE]: composes and renders the demo's soundtrack and writes it as Ogg Vorbis to
// FILE ("SOUNDTRACK_MAINTHEMEVERSION.ogg" in the working directory by default). The file is
// written beside its final name and renamed into place, so a failed run leaves no partial
// soundtrack behind. Status 0 on success, 1 on failure, 2 for bad usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "osal/memory.h"
#include "soundtrack/soundtrackencode.h"
#include "soundtrack/soundtrackrender.h"

static const char USAGE[] =
    "usage: soundtrack [FILE]\n"
    "Renders the demo's soundtrack (78 s, 44100 Hz stereo) and writes it as Ogg Vorbis to FILE\n"
    "(default: SOUNDTRACK_MAINTHEMEVERSION.ogg). The same bytes come out on every run.\n";

// Renders and encodes the piece into *ppData (a block the caller frees). 0 on success.
static u32 Compose(u8** ppData, u32* pnBytes) {
    f32* pMix = nullptr;
    if (SoundtrackRender(&pMix, SOUNDTRACK_FRAMES) != 0) return 1;
    u32 nResult = SoundtrackEncode(pMix, SOUNDTRACK_FRAMES, SOUNDTRACK_RATE, ppData, pnBytes);
    MemFree(pMix);
    return nResult;
}

int main(int argc, char** argv) {
    const char* pszPath = "SOUNDTRACK_MAINTHEMEVERSION.ogg";
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        bool bHelp = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
        fputs(USAGE, bHelp ? stdout : stderr);
        return bHelp ? 0 : 2;
    }
    if (argc == 2) pszPath = argv[1];
    // The file is opened first, so that a folder that cannot take it fails at once.
    std::string Temp = std::string(pszPath) + ".part";
    FILE* pFile = fopen(Temp.c_str(), "wb");
    if (!pFile) {
        fprintf(stderr, "soundtrack: cannot write %s\n", Temp.c_str());
        return 1;
    }
    u8* pData = nullptr;
    u32 nBytes = 0;
    if (MemInit() != 0 || Compose(&pData, &nBytes) != 0) {
        fputs("soundtrack: out of memory\n", stderr);
        fclose(pFile);
        remove(Temp.c_str());
        return 1;
    }
    bool bWritten = fwrite(pData, 1, nBytes, pFile) == nBytes;
    bWritten = fclose(pFile) == 0 && bWritten;
    MemFree(pData);
    if (!bWritten || rename(Temp.c_str(), pszPath) != 0) {
        fprintf(stderr, "soundtrack: cannot write %s\n", pszPath);
        remove(Temp.c_str());
        return 1;
    }
    printf("soundtrack: wrote %s (%u bytes, %.1f s)\n", pszPath, nBytes, (double)SOUNDTRACK_FRAMES / (u32)SOUNDTRACK_RATE);
    return 0;
}
