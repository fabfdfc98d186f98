#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/entry.h"
#include "osal/glwindow.h"
#include "support/scriptedclock.h"

// The demo full screen at the desktop's resolution against the demo as it always was, on the
// 1024 x 768 test display, where the two must draw the same frames.
namespace {

const u32 FPS = 10;
// Frames read back: the intro at 0.6 s, and the bevelled cube at 14 s, while it zooms with a
// projection of its own made from the window's size.
const u32 FRAMES[] = {6, 140};

struct PlacementRun {
    static inline u32 nFrame;
    static inline std::string path;
    static inline DEMO_LINKS links;

    static void SetFrame(u32 n) {
        ScriptedClock::nCounter = 1000000000u + 1000u + (u64)n * 1000000000u / FPS;
        ScriptedClock::nTick = (u32)(ScriptedClock::nCounter / 1000000u);
    }
    static u32 MusicStart(void) {
        u32 nResult = links.pfnMusicStart ? links.pfnMusicStart() : 0;
        SetFrame(0);
        return nResult;
    }
    // The last step before presenting: frames of FRAMES go to the file, whole surface.
    static u32 DrawOverlay(void) {
        if (links.pfnDrawOverlay) links.pfnDrawOverlay();
        for (u32 nWanted : FRAMES)
            if (nFrame == nWanted) {
                OSAL_GL_SIZE size;
                OsalGlGetSurfaceSize(&size);
                std::vector<u8> pixels((size_t)size.nWidth * size.nHeight * 3);
                OsalGlReadSurface(pixels.data());
                std::ofstream(path, std::ios::binary | std::ios::app).write((const char*)pixels.data(), pixels.size());
            }
        if (nFrame == FRAMES[std::size(FRAMES) - 1]) g_bQuit = 1;
        SetFrame(++nFrame);
        return 0;
    }
    static void Run(u32 nPlacement, const std::string& outPath) {
        path = outPath;
        char szEmpty[] = "/tmp/placement_run_XXXXXX";  // a folder without a soundtrack
        if (!mkdtemp(szEmpty) || chdir(szEmpty) != 0) std::exit(3);
        rmdir(szEmpty);
        nFrame = 0;
        links = g_DemoLinks;
        ScriptedClock::Install(true, 1000000000u, 1000);
        g_DemoLinks.pfnMusicStart = MusicStart;
        g_DemoLinks.pfnDrawOverlay = DrawOverlay;
        OsalGlSetPlacement(nPlacement, {});
        std::exit(DemoMain());
    }
};

std::string RunIn(u32 nPlacement) {
    // The run is a child of this process: it names the file by its parent's id.
    const std::string file = "/tmp/placement_frames_" + std::to_string(getpid()) + ".rgb";
    std::filesystem::remove(file);
    EXPECT_EXIT(PlacementRun::Run(nPlacement, "/tmp/placement_frames_" + std::to_string(getppid()) + ".rgb"),
                testing::ExitedWithCode(0), "");
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::filesystem::remove(file);
    return bytes.str();
}

TEST(PlacementDeathTest, OnA1024x768ScreenTheDesktopPlacementDrawsTheDefaultsFrames) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // fresh processes: each demo starts afresh
    // Every run before any check: a death test's child runs the test up to its own run, and a
    // failed check on the way would end it early.
    const std::string fullScreen = RunIn(OSAL_GL_FULL_SCREEN);
    // Full screen at the desktop's resolution. (Not off-screen: Mesa's software renderer draws a
    // window's buffers upside down, and a handful of pixels on polygon edges fall the other way.)
    const u32 placements[] = {OSAL_GL_DESKTOP};
    std::string others[std::size(placements)];
    for (size_t n = 0; n < std::size(placements); n++) others[n] = RunIn(placements[n]);

    ASSERT_EQ(fullScreen.size(), std::size(FRAMES) * 1024 * 768 * 3) << "needs the 1024 x 768 test display";
    const size_t nFrameBytes = 1024 * 768 * 3;
    for (size_t n = 0; n < std::size(placements); n++) {
        const u32 nPlacement = placements[n];
        const std::string& other = others[n];
        ASSERT_EQ(other.size(), fullScreen.size()) << "placement " << nPlacement;
        for (size_t i = 0; i < std::size(FRAMES); i++) {
            // Where they differ, for the message: how many pixels, in which box, by how much.
            int nDiffer = 0, nMax = 0, box[4] = {1024, 768, -1, -1};
            for (int y = 0; y < 768; y++)
                for (int x = 0; x < 1024; x++) {
                    const size_t k = i * nFrameBytes + 3 * ((size_t)y * 1024 + x);
                    int d = 0;
                    for (int c = 0; c < 3; c++) d = std::max(d, std::abs((int)(u8)other[k + c] - (int)(u8)fullScreen[k + c]));
                    if (d == 0) continue;
                    nDiffer++;
                    nMax = std::max(nMax, d);
                    box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
                    box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
                }
            EXPECT_EQ(nDiffer, 0) << "placement " << nPlacement << ", frame " << FRAMES[i] << ": by up to " << nMax
                                  << " in (" << box[0] << ", " << box[1] << ") to (" << box[2] << ", " << box[3] << ")";
        }
    }
}

}  // namespace
