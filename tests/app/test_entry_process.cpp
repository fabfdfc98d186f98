#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "xdisplay.h"

// The demo binary as a whole, on X servers of the tests' own.
namespace {

const char FULL_SCREEN_MESSAGE[] = "Can't init full screen.\n";
const char WINDOW_MESSAGE[] = "Can't initialize window.  OpenGL 1.2 is required.\n";
const u32 TIMEOUT_MS = 60000;

// A 1920 x 1080 Xvfb screen offers that one mode and no other.
TEST(DemoProcess, OnAScreenWithoutItsModeItShowsBothMessagesNamesTheOtherPlacementsAndFails) {
    XSERVER server;
    ASSERT_TRUE(XServerStart(&server, "1920x1080x24"));
    DEMO_RUN run = RunDemo(server.nDisplay, TIMEOUT_MS);
    XServerStop(&server);
    EXPECT_EQ(run.nStatus, 1) << run.errorText;
    EXPECT_EQ(run.closed, (std::vector<std::string>{"Error", "Error"})) << "two message boxes, one after the other";
    size_t nFirst = run.errorText.find(FULL_SCREEN_MESSAGE), nSecond = run.errorText.find(WINDOW_MESSAGE);
    ASSERT_NE(nFirst, std::string::npos) << run.errorText;
    ASSERT_NE(nSecond, std::string::npos) << run.errorText;
    EXPECT_LT(nFirst, nSecond);
    const size_t nHint = run.errorText.find("--desktop");
    EXPECT_NE(nHint, std::string::npos) << run.errorText;
    EXPECT_NE(run.errorText.find("--window", nHint), std::string::npos) << run.errorText;
}

TEST(DemoProcess, OnAWideScreenDesktopFillsItWithA4To3PictureBetweenBlackBars) {
    const int W = 1920, H = 1080, PICTURE_X = 240, PICTURE_W = 1440;
    XSERVER server;
    ASSERT_TRUE(XServerStart(&server, "1920x1080x24"));
    std::vector<u8> screen;
    int nWidth = 0, nHeight = 0;
    auto At = [&](int x, int y) {  // y from the top
        const u8* p = &screen[3 * ((size_t)y * nWidth + x)];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // The intro's background, (0.1, 0.2, 0.3) in bytes, give or take the driver's rounding.
    auto IsIntroBackground = [](std::array<int, 3> c) {
        return std::abs(c[0] - 26) <= 1 && std::abs(c[1] - 51) <= 1 && std::abs(c[2] - 77) <= 1;
    };
    // Looks until a frame of the intro is on the screen: its background at the picture's corner.
    DEMO_RUN run = RunDemo(server.nDisplay, TIMEOUT_MS, {"--desktop"}, [&](Display* pDisplay) {
        screen = GrabScreen(pDisplay, &nWidth, &nHeight);
        return nWidth == W && nHeight == H && IsIntroBackground(At(PICTURE_X, 0)) &&
               IsIntroBackground(At(PICTURE_X + PICTURE_W - 1, H - 1));
    });
    XServerStop(&server);
    EXPECT_EQ(run.nStatus, 0) << run.errorText;
    ASSERT_EQ(run.closed, (std::vector<std::string>{"Zorbla!"})) << run.errorText;
    ASSERT_EQ(nWidth, W);
    ASSERT_EQ(nHeight, H);

    // Bars: every pixel black (the X server's own background is not).
    int nLitInBars = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (x < PICTURE_X || x >= PICTURE_X + PICTURE_W) nLitInBars += At(x, y) != std::array<int, 3>{0, 0, 0};
    EXPECT_EQ(nLitInBars, 0);
    // Picture: the background colour reaches each of its four edges exactly, and fills most of it.
    const std::array<int, 3> background = At(PICTURE_X, 0);
    int nEdge[4] = {}, nBackground = 0;
    for (int i = 0; i < PICTURE_W; i++) {
        nEdge[0] += At(PICTURE_X + i, 0) == background;
        nEdge[1] += At(PICTURE_X + i, H - 1) == background;
    }
    for (int y = 0; y < H; y++) {
        nEdge[2] += At(PICTURE_X, y) == background;
        nEdge[3] += At(PICTURE_X + PICTURE_W - 1, y) == background;
        for (int x = PICTURE_X; x < PICTURE_X + PICTURE_W; x++) nBackground += At(x, y) == background;
    }
    EXPECT_GT(nEdge[0], PICTURE_W * 9 / 10) << "top";
    EXPECT_GT(nEdge[1], PICTURE_W * 9 / 10) << "bottom";
    EXPECT_GT(nEdge[2], H * 9 / 10) << "left";
    EXPECT_GT(nEdge[3], H * 9 / 10) << "right";
    EXPECT_GT(nBackground, PICTURE_W * H / 2);
}

TEST(DemoProcess, WithoutADisplayItShowsTheWindowMessageAndFails) {
    DEMO_RUN run = RunDemo(-1, TIMEOUT_MS);
    EXPECT_EQ(run.nStatus, 1) << run.errorText;
    EXPECT_NE(run.errorText.find(WINDOW_MESSAGE), std::string::npos) << run.errorText;
    EXPECT_EQ(run.errorText.find(FULL_SCREEN_MESSAGE), std::string::npos) << run.errorText;
}

TEST(DemoProcess, OpensFullScreenAt24Or16BitsAndEndsWhenItsWindowIsClosed) {
    for (const char* pszScreen : {"1024x768x24", "1024x768x16"}) {
        XSERVER server;
        ASSERT_TRUE(XServerStart(&server, pszScreen));
        DEMO_RUN run = RunDemo(server.nDisplay, TIMEOUT_MS);
        XServerStop(&server);
        EXPECT_EQ(run.nStatus, 0) << pszScreen << "\n" << run.errorText;
        EXPECT_EQ(run.closed, (std::vector<std::string>{"Zorbla!"})) << pszScreen;
        EXPECT_EQ(run.errorText.find("Can't"), std::string::npos) << pszScreen << "\n" << run.errorText;
    }
}

TEST(DemoProcess, InAWindowItLeavesTheDisplayModeAloneAndEndsWhenItsWindowIsClosed) {
    XSERVER server;
    ASSERT_TRUE(XServerStart(&server, "800x600x24"));  // no 1024x768 mode: full screen would fail
    for (const char* pszOption : {"--window", "--window=640x400"}) {
        int nWidth = 0, nHeight = 0;
        DEMO_RUN run = RunDemo(server.nDisplay, TIMEOUT_MS, {pszOption}, [&](Display* pDisplay) {
            // The demo's is the only top-level window on this server.
            Window root, parent, *pChildren = nullptr;
            unsigned nChildren = 0, w, h, nBorder, nDepth;
            int x, y;
            XQueryTree(pDisplay, DefaultRootWindow(pDisplay), &root, &parent, &pChildren, &nChildren);
            for (unsigned i = 0; i < nChildren; i++) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(pDisplay, pChildren[i], &attributes) && attributes.map_state == IsViewable &&
                    XGetGeometry(pDisplay, pChildren[i], &root, &x, &y, &w, &h, &nBorder, &nDepth)) {
                    nWidth = (int)w;
                    nHeight = (int)h;
                }
            }
            if (pChildren) XFree(pChildren);
            return true;
        });
        EXPECT_EQ(run.nStatus, 0) << pszOption << "\n" << run.errorText;
        EXPECT_EQ(run.closed, (std::vector<std::string>{"Zorbla!"})) << pszOption;
        EXPECT_EQ(run.errorText.find("Can't"), std::string::npos) << run.errorText;
        const bool bSized = pszOption[8] == '=';
        EXPECT_EQ(nWidth, bSized ? 640 : 1024) << pszOption;
        EXPECT_EQ(nHeight, bSized ? 400 : 768) << pszOption;
    }
    XServerStop(&server);
}

TEST(DemoProcess, HelpAndUnknownOptionsEndBeforeAnyWindow) {
    struct CASE {
        std::vector<std::string> options;
        int nStatus;
        const char* pszError;  // expected in standard error; null: standard error stays empty
    };
    const CASE cases[] = {
        {{"--help"}, 0, nullptr},
        {{"--window", "--help"}, 0, nullptr},
        {{"--version"}, 0, nullptr},
        {{"--fullscreen"}, 2, "unknown option '--fullscreen'"},
        {{"--window", "extra"}, 2, "unknown option 'extra'"},
        {{"--gl=shaders", "--help"}, 0, nullptr},
        {{"--gl=vulkan"}, 2, "unknown option '--gl=vulkan'"},
        {{"--desktop", "--help"}, 0, nullptr},
        {{"--window=1280"}, 2, "--window takes a size such as --window=1280x960"},
        {{"--window=0x480"}, 2, "--window takes a size"},
        {{"--window=640x480x"}, 2, "--window takes a size"},
        {{"--desktop", "--window=640x480"}, 2, "not both"},
    };
    for (const CASE& c : cases) {
        DEMO_RUN run = RunDemo(-1, TIMEOUT_MS, c.options);  // no display: a window would fail with 1
        EXPECT_EQ(run.nStatus, c.nStatus) << c.options[0] << "\n" << run.errorText;
        if (c.pszError) {
            EXPECT_NE(run.errorText.find(c.pszError), std::string::npos) << run.errorText;
            EXPECT_NE(run.errorText.find("Usage:"), std::string::npos) << run.errorText;
        } else {
            EXPECT_EQ(run.errorText, "") << c.options[0];
        }
    }
}

}  // namespace
