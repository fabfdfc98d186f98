// Support for the entry's tests: recording stand-ins for the music, overlay texture, spectrum
// and overlay links, a fixture that installs them, and a guard that hides the display.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/entry.h"
#include "osal/memory.h"
#include "render/colour.h"
#include "support/hostfake.h"
#include "support/nodisplay.h"

// What the program did, in order: "MusicStart", "OverlayStart", "Spectrum", "Overlay",
// "OverlayStop", "MusicStop" and whatever the tests' scenes add.
inline std::vector<std::string> g_CallLog;

inline u32 RecordSpectrum(void) {
    g_CallLog.push_back("Spectrum");
    return 0;
}
inline u32 RecordOverlay(void) {
    g_CallLog.push_back("Overlay");
    return 0;
}

// Installs recording links (the tests may replace any of them) and puts the real ones back.
class EntryTest : public ::testing::Test {
  protected:
    DEMO_LINKS saved = g_DemoLinks;
    HostGuard hostGuard;
    void SetUp() override {
        ASSERT_EQ(MemInit(), 0u);
        ASSERT_EQ(GfxTablesInit(), 0u);  // built once per process: not counted as a run's blocks
        g_CallLog.clear();
        g_DemoLinks = {.pfnFirstScene = nullptr,
                       .pfnMusicStart = [] { return g_CallLog.push_back("MusicStart"), 0u; },
                       .pfnMusicStop = [] { return g_CallLog.push_back("MusicStop"), 0u; },
                       .pfnOverlayStart = [] { return g_CallLog.push_back("OverlayStart"), 0u; },
                       .pfnOverlayStop = [] { return g_CallLog.push_back("OverlayStop"), 0u; },
                       .pfnSpectrumUpdate = RecordSpectrum,
                       .pfnDrawOverlay = RecordOverlay};
    }
    void TearDown() override { g_DemoLinks = saved; }
};

