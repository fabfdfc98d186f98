#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vorbis/vorbisfile.h>

#include "audio/analysis.h"
#include "avmeasure/avanalysis.h"
#include "osal/lock.h"
#include "osal/memory.h"
#include "support/hostfake.h"
#include "soundtrack/soundtrackencode.h"
#include "soundtrack/soundtrackrender.h"

namespace {

// The demo's scene cuts (frames 533, 1373, 2334 and 3836 at 60 frames per second) and its quit,
// in ms of the demo's clock. The music is heard one 200 ms buffer after the clock starts, so a
// cut is heard at its demo time less that buffer.
const double CUT_MS[] = {8883.3, 22883.3, 38900.0, 63933.3};
const double QUIT_MS = 76050.0;
const double FIRST_BUFFER_MS = 200.0;
double HeardSeconds(double fDemoMs) { return (fDemoMs - FIRST_BUFFER_MS) / 1000.0; }

// The sections' borders in seconds of the piece: the start, the cuts as heard, the quit.
const double SCENE_CHANGES[] = {0.0,
                                HeardSeconds(CUT_MS[0]),
                                HeardSeconds(CUT_MS[1]),
                                HeardSeconds(CUT_MS[2]),
                                HeardSeconds(CUT_MS[3]),
                                HeardSeconds(QUIT_MS)};
const u32 SECTIONS = 5;
static_assert(SECTIONS == SOUNDTRACK_SECTIONS);

// Renders and encodes the whole piece; the render is asked for a second more than the piece,
// which it must clip to the piece.
std::vector<u8> RenderFile() {
    const u32 nFrames = SOUNDTRACK_FRAMES;
    f32* pMix = nullptr;
    u8* pData = nullptr;
    u32 nBytes = 0;
    EXPECT_EQ(SoundtrackRender(&pMix, nFrames + SOUNDTRACK_RATE), 0u);
    EXPECT_EQ(SoundtrackEncode(pMix, nFrames, SOUNDTRACK_RATE, &pData, &nBytes), 0u);
    std::vector<u8> File(pData, pData + nBytes);
    MemFree(pMix);
    MemFree(pData);
    return File;
}

// The soundtrack the build wrote when it writes one, else a render in this process.
std::vector<u8> Soundtrack() {
#ifdef SOUNDTRACK_FILE
    std::vector<u8> File;
    FILE* pFile = fopen(SOUNDTRACK_FILE, "rb");
    EXPECT_NE(pFile, nullptr) << SOUNDTRACK_FILE;
    if (!pFile) return File;
    u8 Buffer[65536];
    for (size_t n; (n = fread(Buffer, 1, sizeof(Buffer), pFile)) > 0;) File.insert(File.end(), Buffer, Buffer + n);
    fclose(pFile);
    return File;
#else
    return RenderFile();
#endif
}

struct DECODED {
    long nRate = 0;
    int nChannels = 0;
    long nSerial = 0;
    i64 nTotal = 0;           // frames vorbisfile announces
    std::vector<i16> Frames;  // interleaved, as ov_read delivers them to the demo
};

// Decodes an Ogg Vorbis image the way the demo does: 16-bit signed little-endian.
DECODED Decode(const std::vector<u8>& File) {
    DECODED d;
    FILE* pFile = fmemopen((void*)File.data(), File.size(), "rb");
    OggVorbis_File vf;
    if (!pFile || ov_open_callbacks(pFile, &vf, nullptr, 0, OV_CALLBACKS_DEFAULT) != 0) {
        ADD_FAILURE() << "not an Ogg Vorbis stream";
        if (pFile) fclose(pFile);
        return d;
    }
    vorbis_info* pInfo = ov_info(&vf, -1);
    d.nRate = pInfo->rate;
    d.nChannels = pInfo->channels;
    d.nSerial = ov_serialnumber(&vf, -1);
    d.nTotal = ov_pcm_total(&vf, -1);
    char Buffer[16384];
    int nLink = 0;
    for (long n; (n = ov_read(&vf, Buffer, sizeof(Buffer), 0, 2, 1, &nLink)) > 0;) {
        size_t nOld = d.Frames.size();
        d.Frames.resize(nOld + n / 2);
        memcpy(d.Frames.data() + nOld, Buffer, (size_t)n);
    }
    ov_clear(&vf);  // closes pFile
    return d;
}

// One spectrum as the analysis stores it, with its time in seconds.
struct SPECTRUM {
    double fSeconds;
    f32 fValue[60];  // the magnitudes the overlay reads
};

// Runs the decoded stereo frames through the demo's analysis as the mixer hands them on
// (a 16-bit sample at unity volume adds sample x 256) and collects every stored spectrum.
std::vector<SPECTRUM> Analyse(const std::vector<i16>& Frames) {
    std::vector<SPECTRUM> Spectra;
    EXPECT_EQ(SpectrumStart(nullptr), 0u);
    const u32 CHUNK = 4096;
    std::vector<i32> Acc(2 * CHUNK);
    size_t nFrames = Frames.size() / 2;
    for (size_t nDone = 0; nDone < nFrames; nDone += CHUNK) {
        u32 n = (u32)std::min<size_t>(CHUNK, nFrames - nDone);
        for (u32 i = 0; i < 2 * n; i++) Acc[i] = (i32)Frames[2 * nDone + i] * 256;
        SpectrumAnalyse(Acc.data(), n, SOUNDTRACK_RATE * 256);
        void* pData;
        u32 nLength;
        while (FifoPop(&pData, &nLength, SpectrumFifo()) == 0) {
            SPECTRUM_FRAME Record;
            memcpy(&Record, pData, sizeof(Record));
            SPECTRUM s;
            s.fSeconds = Record.qwStamp / 256.0 / 44100.0;
            memcpy(s.fValue, Record.fMagnitude, sizeof(s.fValue));
            Spectra.push_back(s);
        }
    }
    SpectrumStop();
    return Spectra;
}

//------------------------------------------------------------------------------------------------

// Two renders, one of them by the build's own run of the program when it writes the file:
// the same bytes, and a stream the demo can play.
TEST(Soundtrack, DecodesToSeventyEightSecondsOfStereoAndComesOutTheSameEveryTime) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    std::vector<u8> First = RenderFile();
    ASSERT_GT(First.size(), 100000u);
    EXPECT_TRUE(Soundtrack() == First) << "two renders differ";

    DECODED d = Decode(First);
    EXPECT_EQ(d.nRate, 44100);
    EXPECT_EQ(d.nChannels, 2);
    EXPECT_EQ(d.nSerial, (long)SOUNDTRACK_SERIAL);
    EXPECT_EQ(d.nTotal, (i64)SOUNDTRACK_FRAMES);
    EXPECT_EQ(d.Frames.size(), 2 * (size_t)d.nTotal);
    double fSeconds = (double)d.nTotal / 44100.0;
    EXPECT_GE(fSeconds, 76.0);
    EXPECT_LE(fSeconds, 80.0);
    // Loud but never at full scale, where the decoder would clip.
    i32 nPeak = 0;
    for (i16 s : d.Frames) nPeak = std::max(nPeak, std::abs((i32)s));
    EXPECT_GT(nPeak, 16000);
    EXPECT_LT(nPeak, 32000);
}

// A shorter render is exactly the start of a longer one: no state carries over from one
// render into the next, and no note depends on where the render stops.
TEST(Soundtrack, AShorterRenderIsTheStartOfALongerOne) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    const u32 SHORT = 10 * SOUNDTRACK_RATE + 123, LONG = 24 * SOUNDTRACK_RATE;  // into the theme
    f32 *pLong = nullptr, *pShort = nullptr;
    ASSERT_EQ(SoundtrackRender(&pLong, LONG), 0u);
    ASSERT_EQ(SoundtrackRender(&pShort, SHORT), 0u);
    EXPECT_EQ(memcmp(pLong, pShort, 8 * (size_t)SHORT), 0);
    MemFree(pLong);
    MemFree(pShort);
}

// The overlay follows the analysis: each section must look different from its neighbours,
// the intro must be the quietest and the climax the loudest, and the three colour groups of
// the overlay (values 0-19, 20-39, 40-59) must all be lit and move in every section.
TEST(Soundtrack, SpectrumDiffersBetweenSectionsAndMovesInEveryBand) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    OsalLockInit();
    std::vector<SPECTRUM> Spectra = Analyse(Decode(Soundtrack()).Frames);
    ASSERT_GT(Spectra.size(), 3000u);  // one per 1024 frames

    double fMean[SECTIONS] = {}, fGroup[SECTIONS][3] = {}, fSpread[SECTIONS][3] = {};
    for (u32 s = 0; s < SECTIONS; s++) {
        // Half a second away from each change, where the sections may overlap.
        std::vector<const SPECTRUM*> In;
        for (const SPECTRUM& x : Spectra)
            if (x.fSeconds > SCENE_CHANGES[s] + 0.5 && x.fSeconds < SCENE_CHANGES[s + 1] - 0.5) In.push_back(&x);
        ASSERT_GT(In.size(), 100u);
        for (u32 g = 0; g < 3; g++) {
            double fSum = 0, fSquares = 0;
            for (const SPECTRUM* p : In) {
                double v = 0;
                for (u32 k = 20 * g; k < 20 * g + 20; k++) v += p->fValue[k] / 20.0;
                fSum += v;
                fSquares += v * v;
            }
            fGroup[s][g] = fSum / In.size();
            fSpread[s][g] = sqrt(std::max(0.0, fSquares / In.size() - fGroup[s][g] * fGroup[s][g]));
            fMean[s] += fGroup[s][g] / 3.0;
        }
    }
    for (u32 s = 0; s + 1 < SECTIONS; s++) {
        double fChange = 0;
        for (u32 g = 0; g < 3; g++)
            fChange = std::max(fChange, fabs(fGroup[s + 1][g] - fGroup[s][g]) / std::max(fGroup[s + 1][g], fGroup[s][g]));
        EXPECT_GE(fChange, 0.25) << "sections " << s << " and " << s + 1 << " look alike";
    }
    for (u32 s = 1; s < SECTIONS; s++) EXPECT_LT(fMean[0], fMean[s]) << "the intro is the quietest section";
    for (u32 s = 0; s < SECTIONS; s++) {
        if (s != 3) {
            EXPECT_LT(fMean[s], fMean[3]) << "the climax is the loudest section";
        }
        for (u32 g = 0; g < 3; g++) {
            EXPECT_GE(fGroup[s][g], 4.0) << "section " << s << ", group " << g;
            EXPECT_GE(fSpread[s][g], 1.0) << "section " << s << ", group " << g;
        }
    }
}

// Each section starts on its scene cut as heard, with a hit: the strongest onset near the cut
// lies on it and stands out from the onsets around it (the figures the capture's measure
// checks, here on the file itself). And the piece has faded out before the demo quits.
TEST(Soundtrack, SectionsStartOnTheCutsAsHeardWithAHitAndThePieceEndsBeforeTheQuit) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    EXPECT_EQ(SoundtrackSectionFrame(0), 0u);
    DECODED d = Decode(Soundtrack());
    ASSERT_EQ(d.Frames.size(), 2 * (size_t)SOUNDTRACK_FRAMES);
    ONSETS Onsets;
    OnsetStrength(d.Frames.data(), SOUNDTRACK_FRAMES, SOUNDTRACK_RATE, &Onsets);
    for (u32 s = 1; s < SECTIONS; s++) {
        double fCut = SCENE_CHANGES[s];
        EXPECT_NEAR(SoundtrackSectionFrame(s) / 44100.0, fCut, 0.001) << "section " << s;
        HIT Hit = FindHit(Onsets, fCut, 0.25, 2.0);
        ASSERT_TRUE(Hit.bFound) << "section " << s;
        EXPECT_NEAR(Hit.fSeconds, fCut, 0.005) << "section " << s;
        EXPECT_GE(Hit.fStrength, 3.0 * Hit.fMedian) << "section " << s;
    }
    EXPECT_EQ(SoundtrackSectionFrame(SECTIONS), (u32)SOUNDTRACK_FRAMES);

    u32 nQuit = (u32)(SCENE_CHANGES[SECTIONS] * 44100.0), nLast = 4410;
    double fMean = LevelDb(d.Frames.data(), 0, nQuit);
    EXPECT_LT(LevelDb(d.Frames.data(), nQuit - nLast, nLast), fMean - 40.0);
    EXPECT_GT(fMean, -30.0);
}

// Renders and encodes with every allocation refused in turn, on an excerpt long enough for
// the file image to grow twice.
TEST(Soundtrack, FreesEverythingWhenAnAllocationIsRefused) {
    HostGuard guard;
    f32* pMix = nullptr;
    u8* pData = nullptr;
    u32 nBytes = 0;
    u32 nRequests = SweepAllocationFailures(
        [&] {
            if (SoundtrackRender(&pMix, 12 * SOUNDTRACK_RATE) != 0) return 1u;
            u32 nResult = SoundtrackEncode(pMix, 12 * SOUNDTRACK_RATE, SOUNDTRACK_RATE, &pData, &nBytes);
            MemFree(pMix);
            return nResult;
        },
        [&] { MemFree(pData); });
    EXPECT_GE(nRequests, 5u);  // mix, buses, image, two growths
}

// The program's command line: usage errors, help, and a file it cannot write.
TEST(Soundtrack, ProgramReportsUsageAndWriteFailures) {
    struct CASE {
        const char* pszArgs;
        int nStatus;
    };
    const CASE CASES[] = {
        {"--help", 0},
        {"--loud", 2},
        {"a.ogg b.ogg", 2},
        {"/nonexistent-folder/SOUNDTRACK_MAINTHEMEVERSION.ogg", 1},
    };
    for (const CASE& c : CASES) {
        std::string Command = std::string(SOUNDTRACK_PROGRAM) + " " + c.pszArgs + " >/dev/null 2>&1";
        int nStatus = system(Command.c_str());
        ASSERT_TRUE(WIFEXITED(nStatus)) << c.pszArgs;
        EXPECT_EQ(WEXITSTATUS(nStatus), c.nStatus) << c.pszArgs;
    }
}

}  // namespace
