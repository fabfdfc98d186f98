#include <gtest/gtest.h>

#include <GL/gl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/entry.h"
#include "audio/audioformat.h"
#include "audio/music.h"
#include "audio/stream.h"
#include "audio/strout.h"
#include "osal/host.h"
#include "osal/memory.h"
#include "support/oggfixture.h"
#include "support/scriptedclock.h"
#include "capture/captureoutput.h"

// The recorder as a whole: run as a child process in folders of the tests' own, on the test
// display (xvfb-run).
namespace {

namespace fs = std::filesystem;

const u32 WIDTH = 1024, HEIGHT = 768;

struct CAPTURE_RUN_RESULT {
    int nStatus;            // exit status; -1 when it did not exit normally
    std::string errorText;  // standard error
    std::string outputText; // standard output
};

std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs the capture binary with options in folder dir. pathPrefix (when not empty) goes in front
// of PATH; bDisplay false removes the display from its environment.
// nFileLimit (when not 0) caps the size of every file it writes, as a nearly full disk would.
CAPTURE_RUN_RESULT RunCapture(const fs::path& dir, const std::vector<std::string>& options,
                              const std::string& pathPrefix = "", bool bDisplay = true, rlim_t nFileLimit = 0) {
    const fs::path errorPath = dir / "capture.stderr", outputPath = dir / "capture.stdout";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (!pathPrefix.empty()) setenv("PATH", (pathPrefix + ":" + getenv("PATH")).c_str(), 1);
        if (!bDisplay) unsetenv("DISPLAY");
#if defined(__SANITIZE_ADDRESS__)
        // As for the demo binary: the OpenGL driver stays loaded so that its own leaks keep its
        // name for the suppressions; preloaded, it precedes the sanitizer's runtime.
        std::string asanOptions = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asanOptions + ":verify_asan_link_order=0").c_str(), 1);
        setenv("LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", 1);
#endif
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        int nError = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nOutput = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (nFileLimit) {
            // A write past the limit then fails with EFBIG instead of ending the process.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit = {nFileLimit, nFileLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        dup2(nOutput, 1);
        dup2(nError, 2);
        std::vector<char*> argv = {(char*)CAPTURE_BINARY};
        for (const std::string& option : options) argv.push_back((char*)option.c_str());
        argv.push_back(nullptr);
        execv(CAPTURE_BINARY, argv.data());
        _exit(127);
    }
    CAPTURE_RUN_RESULT result = {-1, "", ""};
    int nWait = 0;
    if (pid > 0 && waitpid(pid, &nWait, 0) == pid && WIFEXITED(nWait)) result.nStatus = WEXITSTATUS(nWait);
    result.errorText = ReadFileBytes(errorPath);
    result.outputText = ReadFileBytes(outputPath);
    fs::remove(errorPath);
    fs::remove(outputPath);
    return result;
}

// A fresh folder under the system's temporary folder, removed with the fixture.
struct TempDir {
    fs::path path;
    TempDir() {
        char szTemplate[] = "/tmp/capture_test_XXXXXX";
        path = mkdtemp(szTemplate);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string FrameName(u32 n) {
    char szName[32];
    std::snprintf(szName, sizeof szName, "frame_%05u.png", n);
    return szName;
}

// The header of a 16-bit PCM WAV file and the sample bytes after it.
struct WAV_CONTENT {
    bool bValid;       // a 44-byte PCM header whose sizes match the file
    u32 nRate;
    u32 nChannels;
    std::string data;  // the sample bytes
};

WAV_CONTENT ReadWav(const fs::path& path) {
    std::string bytes = ReadFileBytes(path);
    WAV_CONTENT wav = {false, 0, 0, ""};
    if (bytes.size() < 44) return wav;
    auto Get32 = [&](size_t at) {
        u32 v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto Get16 = [&](size_t at) {
        u16 v;
        std::memcpy(&v, bytes.data() + at, 2);
        return (u32)v;
    };
    wav.nRate = Get32(24);
    wav.nChannels = Get16(22);
    const u32 nData = Get32(40);
    wav.bValid = bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 8, "WAVEfmt ") == 0 &&
                 bytes.compare(36, 4, "data") == 0 && Get16(20) == 1 && Get16(34) == 16 &&
                 Get32(4) == 36 + nData && nData == bytes.size() - 44;
    wav.data = bytes.substr(44);
    return wav;
}

//------------------------------------------------------------------------------------------------
// Options
//------------------------------------------------------------------------------------------------

TEST(CaptureProcess, HelpAndBadOptionsEndBeforeAnyWindow) {
    struct CASE {
        std::vector<std::string> options;
        int nStatus;
        const char* pszText;  // expected in standard output (status 0) or standard error
    };
    const CASE cases[] = {
        {{"--help"}, 0, "--format mp4"},
        {{"-o", "x", "-h"}, 0, "Usage: capture"},
        {{"--frobnicate"}, 2, "unknown option '--frobnicate'"},
        {{"-o"}, 2, "-o needs a folder"},
        {{"--output="}, 2, "--output needs a folder"},
        {{"--fps", "19"}, 2, "whole number from 20 to 240, not '19'"},
        {{"--fps=241"}, 2, "not '241'"},
        {{"-r", "30.5"}, 2, "not '30.5'"},
        {{"--from", "-1"}, 2, "not '-1'"},
        {{"--to", "soon"}, 2, "not 'soon'"},
        {{"--to", "nan"}, 2, "not 'nan'"},
        {{"--from", "3", "--to", "2"}, 2, "--to must come after --from"},
        {{"--from=2", "--to=2"}, 2, "--to must come after --from"},
        {{"--format", "gif"}, 2, "png or mp4, not 'gif'"},
        {{"--format"}, 2, "--format needs png or mp4"},
        {{"--gl=vulkan"}, 2, "--gl takes fixed or shaders, not 'vulkan'"},
        {{"--gl", "shaders", "--help"}, 0, "--gl=shaders"},
    };
    TempDir dir;
    for (const CASE& c : cases) {
        // No display: anything that got as far as opening a window would fail with 1.
        CAPTURE_RUN_RESULT run = RunCapture(dir.path, c.options, "", false);
        const std::string& text = c.nStatus == 0 ? run.outputText : run.errorText;
        EXPECT_EQ(run.nStatus, c.nStatus) << c.options[0] << "\n" << run.errorText;
        EXPECT_NE(text.find(c.pszText), std::string::npos) << c.options[0] << "\n" << text;
        EXPECT_FALSE(fs::exists(dir.path / "capture")) << c.options[0] << ": nothing is written";
    }
}

//------------------------------------------------------------------------------------------------
// Failing outputs
//------------------------------------------------------------------------------------------------

TEST(CaptureProcess, AnOutputThatCannotBeMadeIsReported) {
    TempDir dir;
    std::ofstream(dir.path / "taken") << "a file, not a folder";
    CAPTURE_RUN_RESULT run = RunCapture(dir.path, {"--output", "taken", "--format", "png", "--to", "0.1"});
    EXPECT_EQ(run.nStatus, 1) << run.errorText;
    EXPECT_NE(run.errorText.find("cannot create the folder taken"), std::string::npos) << run.errorText;
}

TEST(CaptureProcess, AFrameThatCannotBeWrittenStopsItKeepingTheFramesAndSoundBefore) {
    TempDir dir;
    // A folder where the third frame's file should go: creating that file fails.
    fs::create_directories(dir.path / "out" / FrameName(2));
    CAPTURE_RUN_RESULT run = RunCapture(dir.path, {"-o", "out", "--format", "png", "--fps", "20", "--to", "1"});
    EXPECT_EQ(run.nStatus, 1) << run.errorText;
    EXPECT_NE(run.errorText.find("cannot create out/" + FrameName(2)), std::string::npos) << run.errorText;
    EXPECT_NE(run.errorText.find("2 frames were written to out"), std::string::npos) << run.errorText;
    std::vector<u8> pixels(WIDTH * HEIGHT * 3);
    for (u32 n : {0u, 1u}) EXPECT_EQ(ReadPng((dir.path / "out" / FrameName(n)).c_str(), pixels.data(), WIDTH, HEIGHT), 0u);
    EXPECT_FALSE(fs::exists(dir.path / "out" / FrameName(3)));
    WAV_CONTENT wav = ReadWav(dir.path / "out" / "audio.wav");
    EXPECT_TRUE(wav.bValid);
    EXPECT_EQ(wav.data.size(), 2u * 44100 / 20 * 4) << "the sound of the two frames written";
}

TEST(CaptureProcess, AFullDiskStopsItKeepingWhatWasWritten) {
    TempDir dir;
    // Frames fit under the cap; the sound file reaches it after about 11 frames of sound.
    const rlim_t nCap = 100000;
    CAPTURE_RUN_RESULT run =
        RunCapture(dir.path, {"-o", "out", "--format", "png", "--fps", "20", "--to", "2"}, "", true, nCap);
    EXPECT_EQ(run.nStatus, 1) << run.errorText;
    EXPECT_NE(run.errorText.find("cannot write the sound: File too large"), std::string::npos) << run.errorText;
    EXPECT_TRUE(fs::exists(dir.path / "out" / FrameName(0)));
    EXPECT_FALSE(fs::exists(dir.path / "out" / FrameName(39)));
    WAV_CONTENT wav = ReadWav(dir.path / "out" / "audio.wav");
    EXPECT_TRUE(wav.bValid) << "the header counts the samples that reached the file";
    EXPECT_GT(wav.data.size(), 0u);
    EXPECT_LE(wav.data.size() + 44, nCap);
    EXPECT_EQ(wav.data.size() % 4, 0u);
}

TEST(CaptureProcess, AFailingFfmpegStopsItKeepingTheSound) {
    struct CASE {
        const char* pszScript;  // the fake ffmpeg
        const char* pszError;
    };
    const CASE cases[] = {
        // Leaves at once: the frames find no reader.
        {"#!/bin/sh\nexit 3\n", "ffmpeg"},
        // Takes every frame, then fails.
        {"#!/bin/sh\ncat >/dev/null\nexit 4\n", "ffmpeg failed with status 4"},
    };
    for (const CASE& c : cases) {
        TempDir dir;
        fs::create_directories(dir.path / "bin");
        const fs::path script = dir.path / "bin" / "ffmpeg";
        std::ofstream(script) << c.pszScript;
        fs::permissions(script, fs::perms::owner_all);
        CAPTURE_RUN_RESULT run =
            RunCapture(dir.path, {"-o", "out", "--format", "mp4", "--fps", "20", "--to", "0.2"}, (dir.path / "bin").string());
        EXPECT_EQ(run.nStatus, 1) << run.errorText;
        EXPECT_NE(run.errorText.find(c.pszError), std::string::npos) << run.errorText;
        EXPECT_EQ(run.outputText, "") << "no result is announced";
        WAV_CONTENT wav = ReadWav(dir.path / "out" / "audio.wav");
        EXPECT_TRUE(wav.bValid) << c.pszScript;
        EXPECT_FALSE(fs::exists(dir.path / "out" / "demo.mp4"));
    }
}

//------------------------------------------------------------------------------------------------
// What is recorded
//------------------------------------------------------------------------------------------------

const u32 COMPARED_FPS = 20;
const u32 COMPARED_FRAME = 12;  // 0.6 s into the demo

// Runs the demo's own loop, DemoMain, on a scripted clock that stands still during start-up and
// then advances one frame period per pass, and writes what frame COMPARED_FRAME shows to path.
struct ReferenceRun {
    static inline u32 nFrame;
    static inline std::string path;
    static inline DEMO_LINKS links;

    static void SetFrame(u32 n) {
        ScriptedClock::nCounter = 1000000000u + 1000u + (u64)n * 1000000000u / COMPARED_FPS;
        ScriptedClock::nTick = (u32)(ScriptedClock::nCounter / 1000000u);
    }
    static u32 MusicStart(void) {
        u32 nResult = links.pfnMusicStart ? links.pfnMusicStart() : 0;
        SetFrame(0);  // start-up is over: the first frame comes a microsecond later
        return nResult;
    }
    // Last step of a pass before presenting: the overlay, then the frame is looked at.
    static u32 DrawOverlay(void) {
        if (links.pfnDrawOverlay) links.pfnDrawOverlay();
        if (nFrame == COMPARED_FRAME) {
            std::vector<u8> pixels(WIDTH * HEIGHT * 3);
            glReadBuffer(GL_BACK);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
            std::ofstream(path, std::ios::binary).write((const char*)pixels.data(), pixels.size());
            g_bQuit = 1;
        }
        SetFrame(++nFrame);
        return 0;
    }
    static void Run(const std::string& outPath) {
        path = outPath;
        char szEmpty[] = "/tmp/capture_reference_XXXXXX";  // a folder without a soundtrack
        if (!mkdtemp(szEmpty) || chdir(szEmpty) != 0) std::exit(3);
        rmdir(szEmpty);  // it stays the working folder while the process lives
        nFrame = 0;
        links = g_DemoLinks;
        ScriptedClock::Install(true, 1000000000u, 1000);
        g_DemoLinks.pfnMusicStart = MusicStart;
        g_DemoLinks.pfnDrawOverlay = DrawOverlay;
        std::exit(DemoMain());
    }
};

// Flips rows: OpenGL reads the bottom row first, the PNG holds the top row first.
std::string TopRowFirst(const std::string& bottomRowFirst) {
    std::string flipped(bottomRowFirst.size(), '\0');
    const size_t nRow = WIDTH * 3;
    for (size_t y = 0; y < HEIGHT; y++) flipped.replace(y * nRow, nRow, bottomRowFirst, (HEIGHT - 1 - y) * nRow, nRow);
    return flipped;
}

TEST(CaptureDeathTest, AFrameIsTheFrameTheDemoDrawsAtItsTime) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the demo starts afresh
    // The reference run is a child of this process: it finds the file by its parent's id.
    const std::string reference = "/tmp/capture_reference_" + std::to_string(getpid()) + ".rgb";
    EXPECT_EXIT(ReferenceRun::Run("/tmp/capture_reference_" + std::to_string(getppid()) + ".rgb"),
                testing::ExitedWithCode(0), "");
    const std::string expected = ReadFileBytes(reference);
    fs::remove(reference);
    ASSERT_EQ(expected.size(), WIDTH * HEIGHT * 3);

    TempDir dir;  // no soundtrack here either: both runs are silent
    const std::string range[] = {"--from", "0.6", "--to", "0.65"};  // frame 12 only
    CAPTURE_RUN_RESULT run = RunCapture(dir.path, {"-o", "out", "--format", "png", "--fps", "20", range[0], range[1],
                                                   range[2], range[3]});
    ASSERT_EQ(run.nStatus, 0) << run.errorText;
    std::string pixels(WIDTH * HEIGHT * 3, '\0');
    ASSERT_EQ(ReadPng((dir.path / "out" / FrameName(COMPARED_FRAME)).c_str(), (u8*)pixels.data(), WIDTH, HEIGHT), 0u);
    EXPECT_TRUE(pixels == TopRowFirst(expected)) << "frame " << COMPARED_FRAME << " differs from the demo's";
    EXPECT_FALSE(fs::exists(dir.path / "out" / FrameName(COMPARED_FRAME - 1)));
    EXPECT_FALSE(fs::exists(dir.path / "out" / FrameName(COMPARED_FRAME + 1)));
    EXPECT_EQ(ReadWav(dir.path / "out" / "audio.wav").data, std::string(44100 / 20 * 4, '\0')) << "one frame of silence";
}

//------------------------------------------------------------------------------------------------
// With a soundtrack
//------------------------------------------------------------------------------------------------

const u32 SOUND_RATE = 44100;
const OGG_FIXTURE_LINK SOUNDTRACK_LINK = {2, SOUND_RATE, 2 * SOUND_RATE};  // two seconds of tones

// The device's first buffer, 200 ms, is filled when the stream output starts, before the
// music's channel is opened: the sound begins with that much silence.
const u32 FIRST_BUFFER_FRAMES = SOUND_RATE / 5;

// What the stream output makes of the soundtrack from its start on, as the music starts it:
// nFrames 16-bit stereo frames, mixed through the channels without any device.
std::string StreamOutputSamples(const std::vector<u8>& soundtrack, u32 nFrames) {
    static const AUDIO_STREAM_DEVICE s_NoDevice = {[](AudioFillProc, bool) { return 0u; }, [] { return 0u; }};
    EXPECT_EQ(MemInit(), 0u);
    EXPECT_EQ(StreamInit(MUSIC_CHANNELS), 0u);
    AudioStrOutSetDevice(&s_NoDevice);
    EXPECT_EQ(AudioStrOutStart(false, nullptr), 0u);
    std::string samples(nFrames * 4, '\0');
    const AUDIO_FORMAT format = {(u16)SOUND_RATE, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO | AUDIO_FMT_SIGNED |
                                                      AUDIO_FMT_LITTLEENDIAN};
    if (g_pBuffer) AudioStrOutFill(samples.data(), FIRST_BUFFER_FRAMES * 4, format);
    u32 nChannel;
    EXPECT_EQ(OggStreamOpen(&nChannel, soundtrack.data(), (u32)soundtrack.size()), 0u);
    if (g_pBuffer) AudioStrOutFill(samples.data() + FIRST_BUFFER_FRAMES * 4, (nFrames - FIRST_BUFFER_FRAMES) * 4, format);
    AudioStrOutStop();
    StreamShutdown();
    AudioStrOutSetDevice(nullptr);
    return samples;
}

TEST(CaptureProcess, TwoCapturesAgreeByteForByteAndTheSoundIsTheStreamOutputs) {
    const std::vector<u8> soundtrack = MakeOgg({SOUNDTRACK_LINK});
    ASSERT_FALSE(soundtrack.empty());
    const std::vector<std::string> options = {"-o", "out", "--format", "png", "--fps", "20", "--from", "0.3", "--to", "0.5"};
    const u32 nFirst = 6, nEnd = 10;  // frames 6 to 9
    TempDir runs[2], silent;
    for (TempDir& dir : runs) {
        ASSERT_TRUE(WriteFileBytes((dir.path / "SOUNDTRACK_MAINTHEMEVERSION.ogg").string(), soundtrack));
        CAPTURE_RUN_RESULT run = RunCapture(dir.path, options);
        ASSERT_EQ(run.nStatus, 0) << run.errorText;
        EXPECT_EQ(run.outputText, "out\n");
        // The progress bar counts every frame drawn, from the demo's first.
        EXPECT_NE(run.errorText.find("] 10/10 frames  "), std::string::npos) << run.errorText;
        EXPECT_NE(run.errorText.find(" fps  0:00 left"), std::string::npos) << run.errorText;
    }
    CAPTURE_RUN_RESULT run = RunCapture(silent.path, options);
    ASSERT_EQ(run.nStatus, 0) << run.errorText;

    for (u32 n = nFirst; n < nEnd; n++) {
        const std::string frame = ReadFileBytes(runs[0].path / "out" / FrameName(n));
        ASSERT_FALSE(frame.empty()) << "frame " << n;
        EXPECT_TRUE(frame == ReadFileBytes(runs[1].path / "out" / FrameName(n))) << "frame " << n;
    }
    EXPECT_FALSE(ReadFileBytes(runs[0].path / "out" / FrameName(nEnd - 1)) ==
                 ReadFileBytes(silent.path / "out" / FrameName(nEnd - 1)))
        << "the overlay follows the soundtrack's spectrum";

    WAV_CONTENT wav[2] = {ReadWav(runs[0].path / "out" / "audio.wav"), ReadWav(runs[1].path / "out" / "audio.wav")};
    ASSERT_TRUE(wav[0].bValid);
    EXPECT_EQ(wav[0].nRate, SOUND_RATE);
    EXPECT_EQ(wav[0].nChannels, 2u);
    EXPECT_TRUE(wav[0].data == wav[1].data);
    // Frame n is heard from sound frame n x 44100 / 20 on.
    const u32 nFrom = nFirst * SOUND_RATE / 20, nTo = nEnd * SOUND_RATE / 20;
    const std::string expected = StreamOutputSamples(soundtrack, nTo).substr(nFrom * 4);
    ASSERT_EQ(wav[0].data.size(), expected.size());
    EXPECT_TRUE(wav[0].data == expected) << "the WAV holds the stream output's samples of those frames";
    EXPECT_NE(expected, std::string(expected.size(), '\0'));
}

}  // namespace
