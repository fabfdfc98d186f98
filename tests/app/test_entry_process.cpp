/*
 * Runs the demo binary as its own process against X servers that each test starts, or with no
 * display at all, and checks its exit status, the names in run.closed and its standard error text.
 * Each case starts a server at a given size and depth, calls RunDemo with the display number, a
 * timeout and any options, and stops the server before checking, so a failed check never leaves a
 * server running.
 */
#include <gtest/gtest.h>

#include "xdisplay.h"

// The demo binary as a whole, on X servers of the tests' own.
namespace {

// Both messages are matched as substrings anywhere in standard error, so extra output around them
// does not matter.
const char FULL_SCREEN_MESSAGE[] = "Can't init full screen.\n";
const char WINDOW_MESSAGE[] = "Can't initialize window.  OpenGL 1.2 is required.\n";
// Limit in milliseconds handed to each RunDemo call.
const u32 TIMEOUT_MS = 60000;

TEST(DemoProcess, OnAScreenWithoutItsModeItShowsBothMessagesAndFails) {
    XSERVER server;
    ASSERT_TRUE(XServerStart(&server, "800x600x24"));
    DEMO_RUN run = RunDemo(server.nDisplay, TIMEOUT_MS);
    XServerStop(&server);
    EXPECT_EQ(run.nStatus, 1) << run.errorText;
    EXPECT_EQ(run.closed, (std::vector<std::string>{"Error", "Error"})) << "two message boxes, one after the other";
    // nFirst < nSecond requires the full-screen message to be written before the window message.
    size_t nFirst = run.errorText.find(FULL_SCREEN_MESSAGE), nSecond = run.errorText.find(WINDOW_MESSAGE);
    ASSERT_NE(nFirst, std::string::npos) << run.errorText;
    ASSERT_NE(nSecond, std::string::npos) << run.errorText;
    EXPECT_LT(nFirst, nSecond);
}

TEST(DemoProcess, WithoutADisplayItShowsTheWindowMessageAndFails) {
    // Display -1 means no server is started; only the window message may appear here.
    DEMO_RUN run = RunDemo(-1, TIMEOUT_MS);
    EXPECT_EQ(run.nStatus, 1) << run.errorText;
    EXPECT_NE(run.errorText.find(WINDOW_MESSAGE), std::string::npos) << run.errorText;
    EXPECT_EQ(run.errorText.find(FULL_SCREEN_MESSAGE), std::string::npos) << run.errorText;
}

TEST(DemoProcess, OpensFullScreenAt24Or16BitsAndEndsWhenItsWindowIsClosed) {
    // The same 1024x768 size at two depths: each must open and end with status 0.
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
    DEMO_RUN run = RunDemo(server.nDisplay, TIMEOUT_MS, {"--window"});
    XServerStop(&server);
    EXPECT_EQ(run.nStatus, 0) << run.errorText;
    EXPECT_EQ(run.closed, (std::vector<std::string>{"Zorbla!"}));
    EXPECT_EQ(run.errorText.find("Can't"), std::string::npos) << run.errorText;
}

TEST(DemoProcess, HelpAndUnknownOptionsEndBeforeAnyWindow) {
    struct CASE {
        std::vector<std::string> options;
        int nStatus;
        const char* pszError;  // expected in standard error; null: standard error stays empty
    };
    // Valid options before --help still end with 0 and empty standard error; an unknown option
    // ends with 2 and prints the usage text.
    const CASE cases[] = {
        {{"--help"}, 0, nullptr},
        {{"--window", "--help"}, 0, nullptr},
        {{"--fullscreen"}, 2, "unknown option '--fullscreen'"},
        {{"--window", "extra"}, 2, "unknown option 'extra'"},
        {{"--gl=shaders", "--help"}, 0, nullptr},
        {{"--gl=vulkan"}, 2, "unknown option '--gl=vulkan'"},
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
