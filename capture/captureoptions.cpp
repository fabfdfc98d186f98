/*
 * Turns the capture program's command line into a CAPTURE_OPTIONS and holds the --help text.
 * CaptureParseOptions walks argv once, starting from the defaults already in the struct. Each
 * option either sets a field or stops the walk with exit status 2 and a message from BadOption. A
 * value comes after '=' in a long option or from the next argument, and numbers are checked whole
 * with strtoul and strtod. Only after every argument is read is --to checked against --from, so
 * their order on the line does not matter.
 */
#include "capture/captureoptions.h"

#include "app/displaysize.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

const char g_szCaptureUsage[] =
    "Usage: zorbla-capture [options]\n"
    "Plays the demo offline at a fixed frame rate and records it: pictures and sound are exactly\n"
    "the same on every run, on an X display such as xvfb-run's. The soundtrack,\n"
    "SOUNDTRACK_MAINTHEMEVERSION.ogg, is read from the working directory, or when none is there\n"
    "from the installed demo's data folder (without it the demo and the recording are silent).\n"
    "  -o, --output DIR    folder for what is written (default: capture); it is created\n"
    "  -r, --fps N         frames per second, 20 to 240 (default: 60)\n"
    "      --from SECONDS  demo time of the first frame recorded (default: 0)\n"
    "      --to SECONDS    demo time at which recording stops (default: the demo's end)\n"
    "      --format png    every frame as DIR/frame_NNNNN.png, N the frame's number from the start\n"
    "      --format mp4    one video, DIR/demo.mp4, made by ffmpeg (H.264 and AAC)\n"
    "                      (default: mp4 when ffmpeg is installed, else png)\n"
    "      --size WxH      the frames' size in pixels (default: 1024x768, in a window as the demo\n"
    "                      draws it); other sizes are drawn off-screen whatever the screen's size,\n"
    "                      the 4:3 picture as large as fits between black bars: 1920x1080 gives\n"
    "                      a 1440x1080 picture, 2880x2160 is 4K\n"
    "      --gl=fixed      draw with fixed-function OpenGL (the default)\n"
    "      --gl=shaders    draw through the shader layer that the web build uses\n"
    "  -h, --help          show this text and exit\n"
    "      --version       show the version and exit\n"
    "The sound of the recorded frames is always written to DIR/audio.wav (44100 Hz, 16-bit\n"
    "stereo). A progress bar goes to standard error. Exit status: 0 done, 1 failed (what was\n"
    "written stays), 2 bad options or a size the OpenGL cannot render.\n";

// At 20 frames per second a frame lasts 50 ms, a quarter of that buffer.
static const u32 MIN_FPS = 20;   // a frame's sound must stay well under half the 200 ms buffer
static const u32 MAX_FPS = 240;
// One hour, the upper bound for both --from and --to.
static const f64 MAX_SECONDS = 3600.0;

// Prints 'zorbla-capture: ', then the message with its one %s filled by pszArgument, then the
// hint. It returns 2, the exit status for bad options, so callers can return its result directly.
static int BadOption(const char* pszFormat, const char* pszArgument) {
    std::fprintf(stderr, "zorbla-capture: ");
    std::fprintf(stderr, pszFormat, pszArgument);
    std::fprintf(stderr, "\nTry 'zorbla-capture --help'.\n");
    return 2;
}

// A decimal number of seconds from 0 to MAX_SECONDS.
static bool ParseSeconds(const char* psz, f64* pfSeconds) {
    char* pEnd = nullptr;
    // errno is cleared first because strtod sets it only on failure, for example ERANGE for
    // '1e999'.
    errno = 0;
    f64 f = std::strtod(psz, &pEnd);
    // Refuses empty text, trailing characters such as '12s', infinities, NaN and values outside 0
    // to 3600; '90.5' gives 90.5.
    if (errno != 0 || pEnd == psz || *pEnd != 0 || !std::isfinite(f) || f < 0.0 || f > MAX_SECONDS) return false;
    *pfSeconds = f;
    return true;
}

int CaptureParseOptions(int argc, char** argv, CAPTURE_OPTIONS* pOptions) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        bool bHasValue = false;
        size_t nEquals = arg.find('=');
        // Only arguments starting with '--' are split, at their first '=': '--fps=30' gives arg
        // '--fps' and value '30', while '-r=30' stays whole and is reported as unknown.
        if (arg.rfind("--", 0) == 0 && nEquals != std::string::npos) {
            value = arg.substr(nEquals + 1);
            arg = arg.substr(0, nEquals);
            bHasValue = true;
        }
        // Uses the '=' part when there was one; otherwise it consumes the next argument by
        // advancing i, so the loop skips it. It fails only when argv has run out.
        auto TakeValue = [&](void) -> bool {
            if (bHasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        // --help and --version only set flags and parsing goes on, so a later bad option still
        // gives 2.
        if (arg == "-h" || arg == "--help") {
            pOptions->bHelp = true;
        } else if (arg == "--version") {
            pOptions->bVersion = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!TakeValue()) return BadOption("%s needs a folder", arg.c_str());
            // '--output=' leaves an empty value, which is refused here.
            if (value.empty()) return BadOption("%s needs a folder", arg.c_str());
            pOptions->outputDir = value;
        } else if (arg == "-r" || arg == "--fps") {
            if (!TakeValue()) return BadOption("%s needs a number of frames per second", arg.c_str());
            char* pEnd = nullptr;
            errno = 0;
            unsigned long n = std::strtoul(value.c_str(), &pEnd, 10);
            // strtoul would turn '-5' into a huge value, so a leading '-' is refused outright;
            // '60fps' fails on its trailing text and '300' on the range.
            if (errno != 0 || value.empty() || *pEnd != 0 || value[0] == '-' || n < MIN_FPS || n > MAX_FPS)
                return BadOption("the frame rate must be a whole number from 20 to 240, not '%s'", value.c_str());
            pOptions->nFps = (u32)n;
        } else if (arg == "--from" || arg == "--to") {
            if (!TakeValue()) return BadOption("%s needs a time in seconds", arg.c_str());
            // Both options share one parser, and a repeated option overwrites the earlier value.
            f64* pf = arg == "--from" ? &pOptions->fFrom : &pOptions->fTo;
            if (!ParseSeconds(value.c_str(), pf))
                return BadOption("a time must be a number of seconds from 0 to 3600, not '%s'", value.c_str());
        } else if (arg == "--format") {
            if (!TakeValue()) return BadOption("%s needs png or mp4", arg.c_str());
            if (value == "png") {
                pOptions->format = CAPTURE_PNG;
            } else if (value == "mp4") {
                pOptions->format = CAPTURE_MP4;
            } else {
                return BadOption("the format must be png or mp4, not '%s'", value.c_str());
            }
            // Tells a png chosen on the command line apart from the png that is the struct's
            // default.
            pOptions->bFormatGiven = true;
        } else if (arg == "--size") {
            if (!TakeValue()) return BadOption("%s needs a size such as 1920x1080", arg.c_str());
            if (!ParseDisplaySize(value.c_str(), &pOptions->size))
                return BadOption("a size must be WIDTHxHEIGHT in pixels, such as 1920x1080, not '%s'", value.c_str());
        } else if (arg == "--gl") {
            // A bare '--gl' at the end of argv leaves value empty, so the message shows ''.
            if (!TakeValue() || (value != "fixed" && value != "shaders"))
                return BadOption("--gl takes fixed or shaders, not '%s'", value.c_str());
            pOptions->bGlShaders = value == "shaders";
        } else {
            // argv[i] is printed whole, so '--bogus=1' appears with its value.
            return BadOption("unknown option '%s'", argv[i]);
        }
    }
    // A negative fTo means no end and is not compared. Otherwise --to must be strictly later:
    // '--from 10 --to 10' is refused, and so is '--to 0' with the default --from of 0.
    if (pOptions->fTo >= 0.0 && pOptions->fTo <= pOptions->fFrom) {
        std::fprintf(stderr, "zorbla-capture: --to must come after --from\nTry 'zorbla-capture --help'.\n");
        return 2;
    }
    return 0;
}
