// avmeasure DIR: measures how the sound meets the picture in a capture (the PNG frames and
// audio.wav that capture --format png writes to DIR). For each scene cut in the picture it
// prints the offset of the music's hit, the strongest onset within 250 ms of the cut; then
// the level of the last 100 ms of sound before the quit against the mean level of the whole
// sound; then the overlay's lag behind the sound in frames, the lag at which the overlay's
// brightening best follows the sound's onsets. Status 0 when measured, 1 when the capture
// cannot be read, 2 for bad usage.
#include <dirent.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avmeasure/avanalysis.h"

static const char USAGE[] =
    "usage: avmeasure [--fps N] [--cuts N] DIR\n"
    "Measures a capture (DIR/frame_NNNNN.png and DIR/audio.wav): for each scene cut the offset\n"
    "of the music's hit, the level before the quit, and the overlay's lag behind the sound.\n"
    "--fps: the capture's frame rate (default: from the frame count and the sound's length)\n"
    "--cuts: how many scene cuts to look for (default 4)\n";

static const f64 SEARCH_SECONDS = 0.25;  // a cut's hit lies this close to it
static const f64 AROUND_SECONDS = 2.0;   // onsets it must stand out from: 4 s around the cut
static const f64 STAND_OUT = 3.0;        // times their median strength
static const f64 END_SECONDS = 0.1;      // the last stretch before the quit
static const f64 END_BELOW_DB = 40.0;    // how far below the mean level it must be
static const u32 GRID = 32;              // the picture is compared in GRID x GRID cells

struct WAV {
    u32 nRate = 0;
    std::vector<i16> Frames;  // interleaved stereo
};

static u32 Le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
static u32 Le16(const u8* p) { return p[0] | p[1] << 8; }

// Reads a 16-bit PCM stereo WAV file. false when it is not one.
static bool ReadWav(const std::string& Path, WAV* pWav) {
    FILE* pFile = fopen(Path.c_str(), "rb");
    if (!pFile) return false;
    std::vector<u8> Data;
    u8 Buffer[65536];
    for (size_t n; (n = fread(Buffer, 1, sizeof(Buffer), pFile)) > 0;) Data.insert(Data.end(), Buffer, Buffer + n);
    fclose(pFile);
    if (Data.size() < 12 || memcmp(Data.data(), "RIFF", 4) || memcmp(Data.data() + 8, "WAVE", 4)) return false;
    bool bFormat = false;
    for (size_t o = 12; o + 8 <= Data.size();) {
        u32 nSize = Le32(&Data[o + 4]);
        const u8* p = &Data[o + 8];
        size_t nAvail = std::min<size_t>(nSize, Data.size() - o - 8);
        if (!memcmp(&Data[o], "fmt ", 4) && nAvail >= 16) {
            if (Le16(p) != 1 || Le16(p + 2) != 2 || Le16(p + 14) != 16) return false;
            pWav->nRate = Le32(p + 4);
            bFormat = true;
        } else if (!memcmp(&Data[o], "data", 4) && bFormat) {
            pWav->Frames.resize(nAvail / 4 * 2);
            memcpy(pWav->Frames.data(), p, pWav->Frames.size() * 2);
            return pWav->nRate > 0;
        }
        o += 8 + nSize + (nSize & 1);
    }
    return false;
}

// What is kept of one frame: the mean colour of each cell and the mean brightness.
struct PICTURE {
    u32 nFrame;
    std::vector<f32> Cells;  // GRID x GRID x 3
    f64 fBrightness;
};

static bool ReadPicture(const std::string& Path, PICTURE* pPicture) {
    png_image Image = {};
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&Image, Path.c_str())) return false;
    Image.format = PNG_FORMAT_RGB;
    std::vector<u8> Pixels(PNG_IMAGE_SIZE(Image));
    if (!png_image_finish_read(&Image, nullptr, Pixels.data(), 0, nullptr)) return false;
    u32 w = Image.width, h = Image.height;
    pPicture->Cells.assign(GRID * GRID * 3, 0.0f);
    std::vector<u32> Count(GRID * GRID, 0);
    f64 fSum = 0;
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            const u8* p = &Pixels[3 * ((size_t)y * w + x)];
            u32 c = (y * GRID / h) * GRID + x * GRID / w;
            for (u32 k = 0; k < 3; k++) pPicture->Cells[3 * c + k] += p[k];
            Count[c]++;
            fSum += p[0] + p[1] + p[2];
        }
    for (u32 c = 0; c < GRID * GRID; c++)
        for (u32 k = 0; k < 3; k++) pPicture->Cells[3 * c + k] /= std::max(1u, Count[c]);
    pPicture->fBrightness = fSum / (3.0 * w * h);
    return true;
}

// The frame numbers of the PNG frames in Dir, ascending.
static std::vector<u32> ListFrames(const std::string& Dir) {
    std::vector<u32> Frames;
    DIR* pDir = opendir(Dir.c_str());
    if (!pDir) return Frames;
    while (dirent* pEntry = readdir(pDir)) {
        unsigned n;
        char cTail;
        if (sscanf(pEntry->d_name, "frame_%u.pn%c", &n, &cTail) == 2 && cTail == 'g') Frames.push_back(n);
    }
    closedir(pDir);
    std::sort(Frames.begin(), Frames.end());
    return Frames;
}

int main(int argc, char** argv) {
    f64 fFps = 0;
    u32 nCuts = 4;
    std::string Dir;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--fps" || a == "--cuts") && i + 1 < argc) {
            f64 v = atof(argv[++i]);
            if (v <= 0) return fputs(USAGE, stderr), 2;
            if (a == "--fps") fFps = v;
            else nCuts = (u32)v;
        } else if (a == "-h" || a == "--help") {
            fputs(USAGE, stdout);
            return 0;
        } else if (a[0] != '-' && Dir.empty()) {
            Dir = a;
        } else {
            return fputs(USAGE, stderr), 2;
        }
    }
    if (Dir.empty()) return fputs(USAGE, stderr), 2;

    WAV Wav;
    if (!ReadWav(Dir + "/audio.wav", &Wav)) return fprintf(stderr, "avmeasure: cannot read %s/audio.wav\n", Dir.c_str()), 1;
    std::vector<u32> Numbers = ListFrames(Dir);
    if (Numbers.size() < 2) return fprintf(stderr, "avmeasure: no frames in %s\n", Dir.c_str()), 1;
    u32 nSoundFrames = (u32)(Wav.Frames.size() / 2);
    if (fFps == 0) fFps = floor(Numbers.size() * (f64)Wav.nRate / nSoundFrames + 0.5);
    // The sound of frame n starts at n / fps seconds of demo time; the WAV starts with the
    // first frame recorded.
    f64 fFirst = Numbers[0] / fFps;

    std::vector<PICTURE> Pictures(Numbers.size());
    for (size_t i = 0; i < Numbers.size(); i++) {
        char szName[64];
        snprintf(szName, sizeof(szName), "/frame_%05u.png", Numbers[i]);
        Pictures[i].nFrame = Numbers[i];
        if (!ReadPicture(Dir + szName, &Pictures[i])) return fprintf(stderr, "avmeasure: cannot read %s%s\n", Dir.c_str(), szName), 1;
    }
    printf("avmeasure: %s: %zu frames at %g fps from frame %u, %.3f s of sound\n", Dir.c_str(), Numbers.size(), fFps,
           Numbers[0], nSoundFrames / (f64)Wav.nRate);

    // Scene cuts: the largest changes of the picture between neighbouring frames, at least two
    // seconds apart.
    std::vector<f64> Change(Pictures.size(), 0.0);
    for (size_t i = 1; i < Pictures.size(); i++) {
        f64 d = 0;
        for (size_t c = 0; c < Pictures[i].Cells.size(); c++) d += fabs(Pictures[i].Cells[c] - Pictures[i - 1].Cells[c]);
        Change[i] = Pictures[i].nFrame == Pictures[i - 1].nFrame + 1 ? d / Pictures[i].Cells.size() : 0.0;
    }
    std::vector<size_t> Cuts;
    std::vector<size_t> Order(Pictures.size());
    for (size_t i = 0; i < Order.size(); i++) Order[i] = i;
    std::sort(Order.begin(), Order.end(), [&](size_t a, size_t b) { return Change[a] > Change[b]; });
    for (size_t i : Order) {
        if (Cuts.size() == nCuts || Change[i] <= 0) break;
        bool bApart = true;
        for (size_t c : Cuts) bApart = bApart && fabs((f64)Pictures[i].nFrame - Pictures[c].nFrame) >= 2.0 * fFps;
        if (bApart) Cuts.push_back(i);
    }
    std::sort(Cuts.begin(), Cuts.end());

    ONSETS Onsets;
    OnsetStrength(Wav.Frames.data(), nSoundFrames, Wav.nRate, &Onsets);
    f64 fFrameMs = 1000.0 / fFps;
    u32 nCut = 0;
    for (size_t i : Cuts) {
        f64 fCut = Pictures[i].nFrame / fFps;
        HIT Hit = FindHit(Onsets, fCut - fFirst, SEARCH_SECONDS, AROUND_SECONDS);
        nCut++;
        if (!Hit.bFound) {
            printf("cut %u: frame %u (%.1f ms): no onset within %.0f ms\n", nCut, Pictures[i].nFrame, 1000 * fCut,
                   1000 * SEARCH_SECONDS);
            continue;
        }
        f64 fOffset = 1000.0 * (Hit.fSeconds + fFirst - fCut);
        f64 fRatio = Hit.fMedian > 0 ? Hit.fStrength / Hit.fMedian : INFINITY;
        bool bOk = fabs(fOffset) <= fFrameMs && fRatio >= STAND_OUT;
        printf("cut %u: frame %u (%.1f ms), hit at %.1f ms: offset %+.1f ms (%+.2f frames), strength %.1f dB = %.1fx the "
               "median %.1f dB of the 4 s around: %s\n",
               nCut, Pictures[i].nFrame, 1000 * fCut, 1000 * (Hit.fSeconds + fFirst), fOffset, fOffset / fFrameMs,
               Hit.fStrength, fRatio, Hit.fMedian, bOk ? "ok" : "MISSED");
    }

    // The level at the quit: the last 100 ms of sound against the mean of all of it.
    u32 nEnd = (u32)(END_SECONDS * Wav.nRate);
    if (nSoundFrames > nEnd) {
        f64 fMean = LevelDb(Wav.Frames.data(), 0, nSoundFrames), fLast = LevelDb(Wav.Frames.data(), nSoundFrames - nEnd, nEnd);
        bool bOk = fLast <= fMean - END_BELOW_DB;
        if (fLast <= -200.0) printf("end: the last 100 ms before the quit are silent (mean level %.1f dBFS): ok\n", fMean);
        else
            printf("end: the last 100 ms before the quit at %.1f dBFS, %.1f dB against the mean level %.1f dBFS: %s\n", fLast,
                   fLast - fMean, fMean, bOk ? "ok" : "MISSED");
    }

    // The overlay's lag: the brightening of the picture from frame to frame, averaged over the
    // frames whose sound starts with a clear onset (8 dB or more, the strongest within three
    // frames either side), at each lag from them; the lag where the average peaks. Half a
    // second around each cut is left out, where the scene's own change of brightness coincides
    // with the hit.
    std::vector<f64> Rise(Pictures.size(), 0.0), Sound(Pictures.size(), 0.0);
    std::vector<bool> bUse(Pictures.size(), true);
    for (size_t i = 0; i < Pictures.size(); i++) {
        if (i > 0) Rise[i] = Pictures[i].fBrightness - Pictures[i - 1].fBrightness;
        f64 a = (Pictures[i].nFrame / fFps - fFirst) * Onsets.nRate / Onsets.nHop;
        f64 b = ((Pictures[i].nFrame + 1) / fFps - fFirst) * Onsets.nRate / Onsets.nHop;
        for (size_t k = (size_t)std::max(0.0, a); k < (size_t)std::max(0.0, b) && k < Onsets.fStrength.size(); k++)
            Sound[i] = std::max(Sound[i], (f64)Onsets.fStrength[k]);
        for (size_t c : Cuts)
            if (fabs((f64)Pictures[i].nFrame - Pictures[c].nFrame) < 0.5 * fFps) bUse[i] = false;
    }
    const int MAX_LAG = 4;
    const f64 CLEAR_ONSET_DB = 8.0;
    f64 fResponse[2 * MAX_LAG + 1] = {};
    u32 nEvents = 0;
    for (size_t i = MAX_LAG; i + MAX_LAG < Pictures.size(); i++) {
        if (!bUse[i] || Sound[i] < CLEAR_ONSET_DB) continue;
        bool bStrongest = true;
        for (int d = -3; d <= 3 && bStrongest; d++) bStrongest = d == 0 || Sound[i + d] < Sound[i];
        if (!bStrongest) continue;
        nEvents++;
        for (int nLag = -MAX_LAG; nLag <= MAX_LAG; nLag++) fResponse[nLag + MAX_LAG] += Rise[i + nLag];
    }
    int nBestLag = 0;
    for (int nLag = -MAX_LAG; nLag <= MAX_LAG; nLag++)
        if (fResponse[nLag + MAX_LAG] > fResponse[nBestLag + MAX_LAG]) nBestLag = nLag;
    printf("overlay: lag behind the sound %d frames (mean brightening at lags -2..+3 after %u clear onsets:", nBestLag,
           nEvents);
    for (int nLag = -2; nLag <= 3; nLag++) printf(" %+.2f", nEvents ? fResponse[nLag + MAX_LAG] / nEvents : 0.0);
    printf(")\n");
    return 0;
}
