#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/pngfile.h"

// Recording at other sizes than the demo's own: off-screen, whatever the test display's size.
namespace {

namespace fs = std::filesystem;

struct SizedRun {
    int nStatus = -1;
    std::string errorText;
};

// Runs the capture binary in folder dir with options; its standard error is kept.
SizedRun RunCaptureIn(const fs::path& dir, const std::vector<std::string>& options) {
    SizedRun run;
    const fs::path errorPath = dir / "capture.stderr";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
#if defined(__SANITIZE_ADDRESS__)
        std::string asanOptions = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asanOptions + ":verify_asan_link_order=0").c_str(), 1);
        setenv("LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", 1);
#endif
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        int nError = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int nNull = open("/dev/null", O_WRONLY);
        dup2(nNull, 1);
        dup2(nError, 2);
        std::vector<char*> argv = {(char*)CAPTURE_BINARY};
        for (const std::string& option : options) argv.push_back((char*)option.c_str());
        argv.push_back(nullptr);
        execv(CAPTURE_BINARY, argv.data());
        _exit(127);
    }
    int nWait = 0;
    if (pid > 0 && waitpid(pid, &nWait, 0) == pid && WIFEXITED(nWait)) run.nStatus = WEXITSTATUS(nWait);
    std::ifstream in(errorPath);
    std::stringstream text;
    text << in.rdbuf();
    run.errorText = text.str();
    return run;
}

struct TempFolder {
    fs::path path;
    TempFolder() {
        char szTemplate[] = "/tmp/capture_size_XXXXXX";
        path = mkdtemp(szTemplate);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

struct IMAGE {
    int nWidth = 0, nHeight = 0;
    std::vector<u8> rgb;  // top row first
    int At(int x, int y, int c) const { return rgb[3 * ((size_t)y * nWidth + x) + c]; }
};

IMAGE ReadFrame(const fs::path& path, int nWidth, int nHeight) {
    IMAGE image;
    image.rgb.resize((size_t)nWidth * nHeight * 3);
    if (ReadPng(path.c_str(), image.rgb.data(), nWidth, nHeight) == 0) {
        image.nWidth = nWidth;
        image.nHeight = nHeight;
    }
    return image;
}

// Each output pixel the mean of a 2 x 2 block, rounded.
IMAGE HalfSize(const IMAGE& big) {
    IMAGE half;
    half.nWidth = big.nWidth / 2;
    half.nHeight = big.nHeight / 2;
    half.rgb.resize((size_t)half.nWidth * half.nHeight * 3);
    for (int y = 0; y < half.nHeight; y++)
        for (int x = 0; x < half.nWidth; x++)
            for (int c = 0; c < 3; c++)
                half.rgb[3 * ((size_t)y * half.nWidth + x) + c] =
                    (u8)((big.At(2 * x, 2 * y, c) + big.At(2 * x + 1, 2 * y, c) + big.At(2 * x, 2 * y + 1, c) +
                          big.At(2 * x + 1, 2 * y + 1, c) + 2) / 4);
    return half;
}

// The picture as a faulty recorder would place it: scaled about the centre by (sx, sy) and
// moved by dx pixels, nearest sample, the background colour where it has nothing.
IMAGE Misplaced(const IMAGE& image, f64 sx, f64 sy, int dx) {
    IMAGE out = image;
    const f64 cx = image.nWidth / 2.0, cy = image.nHeight / 2.0;
    for (int y = 0; y < image.nHeight; y++)
        for (int x = 0; x < image.nWidth; x++) {
            const int u = (int)std::floor(cx + (x - dx + 0.5 - cx) / sx), v = (int)std::floor(cy + (y + 0.5 - cy) / sy);
            for (int c = 0; c < 3; c++)
                out.rgb[3 * ((size_t)y * image.nWidth + x) + c] =
                    (u8)(u >= 0 && v >= 0 && u < image.nWidth && v < image.nHeight ? image.At(u, v, c)
                                                                                    : image.At(0, 0, c));
        }
    return out;
}

// How far apart two frames are where the scene has something in either: the mean absolute
// difference per channel (0 to 255) over the pixels that differ from the background (the top
// left pixel) in either frame. Plain background would dilute a shift or a stretch of the
// captions into nothing; on the pixels that carry them, it shows in full.
f64 ContentDifference(const IMAGE& a, const IMAGE& b) {
    u64 nSum = 0, nPixels = 0;
    for (int y = 0; y < a.nHeight; y++)
        for (int x = 0; x < a.nWidth; x++) {
            int nFromBackground = 0, nDiff = 0;
            for (int c = 0; c < 3; c++) {
                nFromBackground = std::max({nFromBackground, std::abs(a.At(x, y, c) - a.At(0, 0, c)),
                                            std::abs(b.At(x, y, c) - b.At(0, 0, c))});
                nDiff += std::abs(a.At(x, y, c) - b.At(x, y, c));
            }
            if (nFromBackground <= 8) continue;
            nSum += nDiff;
            nPixels++;
        }
    return nPixels ? (f64)nSum / (3.0 * nPixels) : 0.0;
}

// At 2048 x 1536 the recorder draws the same picture as at 1024 x 768, four times the pixels: scaled down by
// two it must come close to the small one, closer by far than the same frame offset, cropped or stretched.
TEST(CaptureSize, TwiceTheSizeScaledDownIsTheDemosFrame) {
    TempFolder dir;
    const std::vector<std::string> frameAt2s = {"--format", "png", "--fps", "20", "--from", "2", "--to", "2.05"};
    auto Options = [&](const char* pszOut, const char* pszSize) {
        std::vector<std::string> options = {"-o", pszOut, "--size", pszSize};
        options.insert(options.end(), frameAt2s.begin(), frameAt2s.end());
        return options;
    };
    SizedRun small = RunCaptureIn(dir.path, Options("small", "1024x768"));
    ASSERT_EQ(small.nStatus, 0) << small.errorText;
    SizedRun big = RunCaptureIn(dir.path, Options("big", "2048x1536"));
    ASSERT_EQ(big.nStatus, 0) << big.errorText;
    const IMAGE reference = ReadFrame(dir.path / "small" / "frame_00040.png", 1024, 768);
    const IMAGE large = ReadFrame(dir.path / "big" / "frame_00040.png", 2048, 1536);
    ASSERT_EQ(reference.nWidth, 1024);
    ASSERT_EQ(large.nWidth, 2048);
    const IMAGE half = HalfSize(large);

    const f64 fSame = ContentDifference(half, reference);
    const struct {
        const char* pszFault;
        f64 sx, sy;
        int dx;
    } faults[] = {
        {"offset by 4 pixels of the large frame", 1, 1, 2},
        {"cropped to its middle 15/16", 16.0 / 15, 16.0 / 15, 0},
        {"stretched 5% wider", 1.05, 1, 0},
    };
    std::printf("content difference of the large frame scaled down: %.2f\n", fSame);
    EXPECT_LT(fSame, 4.0);
    for (const auto& f : faults) {
        const f64 fFault = ContentDifference(Misplaced(half, f.sx, f.sy, f.dx), reference);
        std::printf("  and %s: %.2f\n", f.pszFault, fFault);
        EXPECT_GT(fFault, 3 * fSame) << f.pszFault;
    }
}

TEST(CaptureSize, SizesTheOpenGlCannotRenderOrThatAreNoSizeAreRefused) {
    struct CASE {
        std::vector<std::string> options;
        const char* pszError;
    } cases[] = {
        {{"--format", "png", "--size", "65535x65535"}, "off-screen, not 65535x65535"},
        {{"--size", "1920"}, "a size must be WIDTHxHEIGHT"},
        {{"--size", "0x768"}, "a size must be WIDTHxHEIGHT"},
        {{"--size"}, "--size needs a size"},
        {{"--format", "mp4", "--size", "1025x769"}, "an MP4 needs an even width and height"},
    };
    for (const CASE& c : cases) {
        TempFolder dir;
        std::vector<std::string> options = {"-o", "out"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        SizedRun run = RunCaptureIn(dir.path, options);
        EXPECT_EQ(run.nStatus, 2) << c.options.back() << "\n" << run.errorText;
        EXPECT_NE(run.errorText.find(c.pszError), std::string::npos) << run.errorText;
        EXPECT_FALSE(fs::exists(dir.path / "out")) << "nothing is written";
    }
}

}  // namespace
