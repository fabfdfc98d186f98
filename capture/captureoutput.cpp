/*
 * Writes what the recorder produces: single PNG frames, a video stream piped into an ffmpeg child
 * process, a final mp4 joined from video and sound, and a WAV file of the sound. It can also read
 * a PNG back. Each writer returns 0 on success or 1 with a reason in CAPTURE_ERROR. Pixel buffers
 * are packed 8-bit RGB rows, and both WritePng and FramePipeWrite send the buffer's last row
 * first. The video runs FramePipeOpen, one FramePipeWrite per frame, then FramePipeClose. The WAV
 * header gets a zero data size at WavOpen and the real size at WavClose.
 */
#include "capture/captureoutput.h"

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

// Formats the reason, truncated to the 512 bytes of szText.
static void SetError(CAPTURE_ERROR* pError, const char* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(pError->szText, sizeof pError->szText, pszFormat, args);
    va_end(args);
}

//------------------------------------------------------------------------------------------------
// PNG
//------------------------------------------------------------------------------------------------

// libpng reports errors by calling this, which must not return: the message is kept and the
// call jumps back to the setjmp of the operation.
struct PNG_JUMP {
    jmp_buf jump;
    // libpng's message, cut to 127 characters.
    char szMessage[128];
    int nErrno;  // errno when the error was raised (a failed write leaves it set)
};

// errno is saved before snprintf can change it, so a write that failed inside libpng can be
// reported with the system's reason.
static void PngError(png_structp pPng, png_const_charp pszMessage) {
    PNG_JUMP* pJump = (PNG_JUMP*)png_get_error_ptr(pPng);
    pJump->nErrno = errno;
    std::snprintf(pJump->szMessage, sizeof pJump->szMessage, "%s", pszMessage);
    longjmp(pJump->jump, 1);
}

// Warnings are dropped; only errors stop an operation.
static void PngWarning(png_structp, png_const_charp) {}

// The frames are large and change every frame: the fastest zlib level with the "up" filter
// (rows of the demo's smooth backgrounds repeat their neighbours) keeps encoding cheap at a
// size close to level 6.
static const int PNG_COMPRESSION_LEVEL = 1;

// Writes an 8-bit RGB PNG of nWidth by nHeight from rows of nWidth*3 bytes. On any failure the
// partly written file is removed.
u32 WritePng(const char* pszPath, const u8* pPixels, u32 nWidth, u32 nHeight, CAPTURE_ERROR* pError) {
    FILE* pFile = std::fopen(pszPath, "wb");
    if (!pFile) {
        SetError(pError, "cannot create %s: %s", pszPath, std::strerror(errno));
        return 1;
    }
    static PNG_JUMP s_Jump;  // static: setjmp must not share its frame with changing locals
    s_Jump.szMessage[0] = 0;
    s_Jump.nErrno = 0;
    // s_Jump becomes the error pointer that PngError gets back through png_get_error_ptr.
    png_structp pPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s_Jump, PngError, PngWarning);
    png_infop pInfo = pPng ? png_create_info_struct(pPng) : nullptr;
    if (!pInfo) {
        png_destroy_write_struct(&pPng, nullptr);
        std::fclose(pFile);
        std::remove(pszPath);
        SetError(pError, "cannot write %s: out of memory", pszPath);
        return 1;
    }
    // A nonzero return means PngError jumped here. The errno text is used when there is one, since
    // it names the system cause, such as a full disk, rather than libpng's message.
    if (setjmp(s_Jump.jump)) {
        png_destroy_write_struct(&pPng, &pInfo);
        std::fclose(pFile);
        std::remove(pszPath);
        SetError(pError, "cannot write %s: %s", pszPath,
                 s_Jump.nErrno ? std::strerror(s_Jump.nErrno) : s_Jump.szMessage);
        return 1;
    }
    png_init_io(pPng, pFile);
    png_set_IHDR(pPng, pInfo, nWidth, nHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(pPng, PNG_COMPRESSION_LEVEL);
    png_set_filter(pPng, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(pPng, pInfo);
    // Rows go out from the buffer's last to its first, so the buffer's last row becomes the
    // image's top row; with 768 rows, row 767 is written first.
    for (u32 y = nHeight; y-- > 0;) png_write_row(pPng, pPixels + (size_t)y * nWidth * 3);
    png_write_end(pPng, pInfo);
    png_destroy_write_struct(&pPng, &pInfo);
    // The last bytes reach the disk only now: a full disk shows here.
    errno = 0;
    // errno was cleared just before, so a stream error that sets no errno is reported as EIO.
    if (std::fflush(pFile) != 0 || std::ferror(pFile)) {
        int nErrno = errno;
        std::fclose(pFile);
        std::remove(pszPath);
        SetError(pError, "cannot write %s: %s", pszPath, std::strerror(nErrno ? nErrno : EIO));
        return 1;
    }
    // fclose can still fail while writing back; the file is then removed as well.
    if (std::fclose(pFile) != 0) {
        SetError(pError, "cannot write %s: %s", pszPath, std::strerror(errno));
        std::remove(pszPath);
        return 1;
    }
    return 0;
}

// Fills pPixels in file order, top row first, only when the file is 8-bit RGB, not interlaced, and
// exactly nWidth by nHeight. A missing file, any other file or a libpng error gives 1 with no
// message, and on a header mismatch pPixels is left untouched.
u32 ReadPng(const char* pszPath, u8* pPixels, u32 nWidth, u32 nHeight) {
    FILE* pFile = std::fopen(pszPath, "rb");
    if (!pFile) return 1;
    static PNG_JUMP s_Jump;
    png_structp pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s_Jump, PngError, PngWarning);
    png_infop pInfo = pPng ? png_create_info_struct(pPng) : nullptr;
    // The || short-circuits, so setjmp runs only once both structures exist; a later jump from
    // PngError lands back here and frees them.
    if (!pInfo || setjmp(s_Jump.jump)) {
        png_destroy_read_struct(&pPng, &pInfo, nullptr);
        std::fclose(pFile);
        return 1;
    }
    png_init_io(pPng, pFile);
    png_read_info(pPng, pInfo);
    u32 nResult = 1;
    if (png_get_image_width(pPng, pInfo) == nWidth && png_get_image_height(pPng, pInfo) == nHeight &&
        png_get_bit_depth(pPng, pInfo) == 8 && png_get_color_type(pPng, pInfo) == PNG_COLOR_TYPE_RGB &&
        png_get_interlace_type(pPng, pInfo) == PNG_INTERLACE_NONE) {
        for (u32 y = 0; y < nHeight; y++) png_read_row(pPng, pPixels + (size_t)y * nWidth * 3, nullptr);
        png_read_end(pPng, nullptr);
        nResult = 0;
    }
    png_destroy_read_struct(&pPng, &pInfo, nullptr);
    std::fclose(pFile);
    return nResult;
}

//------------------------------------------------------------------------------------------------
// ffmpeg
//------------------------------------------------------------------------------------------------

static bool ExecutableOnPath(const char* pszName) {
    // Tries each ':'-separated PATH entry joined with the name and succeeds at the first one that
    // is executable; with no PATH nothing is found.
    const char* pszPath = std::getenv("PATH");
    if (!pszPath) return false;
    char szCandidate[4096];
    for (const char* p = pszPath;;) {
        const char* pEnd = std::strchr(p, ':');
        size_t n = pEnd ? (size_t)(pEnd - p) : std::strlen(p);
        int nLength = std::snprintf(szCandidate, sizeof szCandidate, "%.*s/%s", (int)n, n ? p : ".", pszName);
        // A candidate that would not fit in 4096 bytes is skipped rather than tried cut short.
        if (nLength > 0 && (size_t)nLength < sizeof szCandidate && access(szCandidate, X_OK) == 0) return true;
        if (!pEnd) return false;
        p = pEnd + 1;
    }
}

// Only checks that an executable named ffmpeg is on PATH; it is not run.
bool FfmpegAvailable(void) { return ExecutableOnPath("ffmpeg"); }

// Starts argv (a program on PATH) with its standard input on a new pipe (when pInput is not
// null) and its standard output on standard error. The child's pid, or 0 with the reason.
static pid_t Spawn(char* const* argv, FILE** pInput, CAPTURE_ERROR* pError) {
    int fds[2] = {-1, -1};
    // Without pInput no pipe is made and the child keeps the parent's standard input.
    if (pInput && pipe(fds) != 0) {
        SetError(pError, "cannot start %s: %s", argv[0], std::strerror(errno));
        return 0;
    }
    // Buffered stdio output is flushed before fork, or the child would inherit the same unwritten
    // bytes and they could appear twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        SetError(pError, "cannot start %s: %s", argv[0], std::strerror(errno));
        if (pInput) close(fds[0]), close(fds[1]);
        return 0;
    }
    if (pid == 0) {
        if (pInput) {
            // The pipe's read end becomes standard input. Both original ends are closed so that
            // only the parent holds the write end, and closing it later gives the child end of
            // input.
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
        }
        // Standard output goes to standard error, keeping ffmpeg's output off the recorder's
        // standard output.
        dup2(2, 1);
        execvp(argv[0], argv);
        std::fprintf(stderr, "capture: cannot run %s: %s\n", argv[0], std::strerror(errno));
        // _exit skips the atexit handlers and the stdio buffers copied by fork. Status 127 shows
        // up from WaitChild as 'failed with status 127'.
        _exit(127);
    }
    if (pInput) {
        // The parent keeps only the write end, wrapped in a FILE.
        close(fds[0]);
        *pInput = fdopen(fds[1], "wb");
        if (!*pInput) close(fds[1]);  // the child then sees the end of its input
    }
    return pid;
}

// Waits for pid; 0 when it exited with status 0, else 1 with the reason.
static u32 WaitChild(pid_t pid, const char* pszName, CAPTURE_ERROR* pError) {
    int nStatus = 0;
    // A wait interrupted by a signal is retried; any other error means the child cannot be waited
    // for.
    while (waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR) {
            SetError(pError, "lost %s: %s", pszName, std::strerror(errno));
            return 1;
        }
    }
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) return 0;
    if (WIFEXITED(nStatus)) {
        SetError(pError, "%s failed with status %d", pszName, WEXITSTATUS(nStatus));
    } else {
        // A status that is neither an exit nor a signal is reported as signal 0.
        SetError(pError, "%s was ended by signal %d", pszName, WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
    }
    return 1;
}

u32 FramePipeOpen(FRAME_PIPE* pPipe, const char* pszVideoPath, u32 nWidth, u32 nHeight, u32 nFps,
                  CAPTURE_ERROR* pError) {
    *pPipe = {};
    // A process that stops reading must show as a failed write, not end the recorder.
    std::signal(SIGPIPE, SIG_IGN);
    // For example 1920, 1080 and 60 give '1920x1080' and '60'.
    char szSize[32], szRate[16];
    std::snprintf(szSize, sizeof szSize, "%ux%u", nWidth, nHeight);
    std::snprintf(szRate, sizeof szRate, "%u", nFps);
    // ffmpeg reads raw rgb24 frames of exactly that size from standard input ('-') at that rate
    // and encodes them with libx264 into pszVideoPath; -y overwrites an existing file.
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-video_size", szSize, "-framerate", szRate, "-i", "-", "-c:v", "libx264",
                          "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", pszVideoPath, nullptr};
    FILE* pInput = nullptr;
    pid_t pid = Spawn((char* const*)argv, &pInput, pError);
    if (!pid) return 1;
    // fdopen failed. Spawn has already closed the write end, so the child sees end of input and is
    // reaped here. Its status is dropped so the fdopen reason stays.
    if (!pInput) {
        SetError(pError, "cannot write to ffmpeg: %s", std::strerror(errno));
        CAPTURE_ERROR ignored;
        WaitChild(pid, "ffmpeg", &ignored);
        return 1;
    }
    pPipe->pid = pid;
    pPipe->pInput = pInput;
    return 0;
}

u32 FramePipeWrite(FRAME_PIPE* pPipe, const u8* pPixels, u32 nWidth, u32 nHeight, CAPTURE_ERROR* pError) {
    // Each row is nWidth*3 bytes, for example 5760 bytes for 1920 pixels. Rows go out last first,
    // as in WritePng.
    const size_t nRow = (size_t)nWidth * 3;
    for (u32 y = nHeight; y-- > 0;) {
        // With SIGPIPE ignored, an ffmpeg that has gone away makes fwrite return short with EPIPE
        // instead of ending the process.
        if (std::fwrite(pPixels + y * nRow, 1, nRow, pPipe->pInput) != nRow) {
            SetError(pError, "ffmpeg stopped taking frames: %s", std::strerror(errno));
            return 1;
        }
    }
    return 0;
}

u32 FramePipeClose(FRAME_PIPE* pPipe, CAPTURE_ERROR* pError) {
    // pid 0 marks a pipe that was never opened or is already closed, so a second close does
    // nothing.
    if (!pPipe->pid) return 0;
    u32 nResult = 0;
    // Closing the input flushes the last frames and gives ffmpeg end of input, which makes it
    // finish the file and exit.
    if (std::fclose(pPipe->pInput) != 0) {
        SetError(pError, "ffmpeg stopped taking frames: %s", std::strerror(errno));
        nResult = 1;
    }
    CAPTURE_ERROR waitError;
    if (WaitChild(pPipe->pid, "ffmpeg", &waitError) != 0) {
        // The first error is kept: a failed close is reported over ffmpeg's exit status.
        if (nResult == 0) *pError = waitError;
        nResult = 1;
    }
    *pPipe = {};
    return nResult;
}

u32 MuxVideoAndSound(const char* pszVideoPath, const char* pszWavPath, const char* pszOutPath, CAPTURE_ERROR* pError) {
    // Copies the video stream unchanged, encodes the WAV as 192 kbit/s AAC, and with +faststart
    // places the index at the front of pszOutPath.
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", pszVideoPath, "-i",
                          pszWavPath, "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a",
                          "192k", "-movflags", "+faststart", pszOutPath, nullptr};
    pid_t pid = Spawn((char* const*)argv, nullptr, pError);
    if (!pid) return 1;
    // Spawn and WaitChild share pError, so both a failed start and a nonzero exit come back as 1
    // with their reason.
    return WaitChild(pid, "ffmpeg", pError);
}

//------------------------------------------------------------------------------------------------
// WAV
//------------------------------------------------------------------------------------------------

// The 44-byte header of a PCM WAV file, little-endian.
static void MakeWavHeader(u8 header[44], u32 nDataBytes, u32 nRate, u16 nChannels) {
    // Put32 and Put16 store values low byte first, whatever the host's byte order.
    auto Put32 = [&](int nAt, u32 v) {
        for (int i = 0; i < 4; i++) header[nAt + i] = (u8)(v >> (8 * i));
    };
    auto Put16 = [&](int nAt, u16 v) {
        header[nAt] = (u8)v;
        header[nAt + 1] = (u8)(v >> 8);
    };
    std::memcpy(header, "RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the remaining 36 header bytes plus
    // the data.
    Put32(4, 36 + nDataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(16, 16);                   // size of the format chunk
    Put16(20, 1);                    // PCM
    Put16(22, nChannels);
    Put32(24, nRate);
    // For 44100 Hz stereo this gives 44100 × 2 × 2 = 176400 bytes per second and 4 bytes per
    // frame.
    Put32(28, nRate * nChannels * 2);  // bytes per second
    Put16(32, (u16)(nChannels * 2));   // bytes per frame
    Put16(34, 16);                     // bits per sample
    std::memcpy(header + 36, "data", 4);
    Put32(40, nDataBytes);
}

// The header is written with a data size of 0, and WavClose rewrites it once the real size is
// known. On failure *pWav stays zeroed, so WavClose on it does nothing.
u32 WavOpen(WAV_FILE* pWav, const char* pszPath, u32 nRate, u16 nChannels, CAPTURE_ERROR* pError) {
    *pWav = {};
    FILE* pFile = std::fopen(pszPath, "wb");
    if (!pFile) {
        SetError(pError, "cannot create %s: %s", pszPath, std::strerror(errno));
        return 1;
    }
    u8 header[44];
    MakeWavHeader(header, 0, nRate, nChannels);
    if (std::fwrite(header, 1, sizeof header, pFile) != sizeof header) {
        SetError(pError, "cannot write %s: %s", pszPath, std::strerror(errno));
        std::fclose(pFile);
        return 1;
    }
    *pWav = {pFile, 0, nRate, nChannels};
    return 0;
}

u32 WavWrite(WAV_FILE* pWav, const void* pSamples, u32 nBytes, CAPTURE_ERROR* pError) {
    // Sizes stay within the header's 32 bits with room for the RIFF chunk's own 36 bytes.
    if (nBytes > 0xFFFFFFFFu - 36 - pWav->nDataBytes) {
        SetError(pError, "the sound is too long for a WAV file");
        return 1;
    }
    // nDataBytes counts only the whole sample frames that fwrite took. With stereo the mask is ~3,
    // so 4099 bytes written count as 4096.
    size_t nDone = std::fwrite(pSamples, 1, nBytes, pWav->pFile);
    pWav->nDataBytes += (u32)(nDone & ~(size_t)(pWav->nChannels * 2 - 1));  // whole frames only
    if (nDone != nBytes) {
        SetError(pError, "cannot write the sound: %s", std::strerror(errno));
        return 1;
    }
    return 0;
}

u32 WavTruncate(WAV_FILE* pWav, u32 nBytes, CAPTURE_ERROR* pError) {
    // Only shortens: a closed file, or an nBytes that is not below the current count, leaves
    // everything as it is.
    if (!pWav->pFile || nBytes >= pWav->nDataBytes) return 0;
    // The buffer is flushed before ftruncate so buffered bytes cannot land past the new end later.
    // The seek to the end makes further writes append at the cut.
    if (std::fflush(pWav->pFile) != 0 || ftruncate(fileno(pWav->pFile), 44 + (off_t)nBytes) != 0 ||
        std::fseek(pWav->pFile, 0, SEEK_END) != 0) {
        SetError(pError, "cannot write the sound: %s", std::strerror(errno));
        return 1;
    }
    pWav->nDataBytes = nBytes;
    return 0;
}

u32 WavClose(WAV_FILE* pWav, CAPTURE_ERROR* pError) {
    // A WAV that was never opened, or is already closed, is left alone.
    if (!pWav->pFile) return 0;
    u32 nResult = 0;
    if (std::fflush(pWav->pFile) != 0) {
        SetError(pError, "cannot write the sound: %s", std::strerror(errno));
        nResult = 1;
    }
    // After a failed write (a full disk) the file may hold fewer bytes than were handed to it,
    // or part of a frame: the header counts the whole frames that are really there.
    struct stat st;
    if (fstat(fileno(pWav->pFile), &st) == 0) {
        const u32 nFrameBytes = pWav->nChannels * 2u;
        // For example, a count of 1000010 data bytes with 44 + 1000003 bytes on disk gives 1000003
        // - 3 = 1000000 for stereo, and the file is cut to that.
        const u64 nOnDisk = st.st_size > 44 ? (u64)st.st_size - 44 : 0;
        if (nOnDisk < pWav->nDataBytes) pWav->nDataBytes = (u32)(nOnDisk - nOnDisk % nFrameBytes);
        if ((u64)st.st_size != 44u + pWav->nDataBytes) {
            // If the file cannot be cut to match, the header claims no data at all.
            if (ftruncate(fileno(pWav->pFile), 44 + (off_t)pWav->nDataBytes) != 0) pWav->nDataBytes = 0;
        }
    }
    u8 header[44];
    MakeWavHeader(header, pWav->nDataBytes, pWav->nRate, pWav->nChannels);
    // The header is rewritten in place at offset 0 with the final count.
    if (std::fseek(pWav->pFile, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, pWav->pFile) != sizeof header) {
        SetError(pError, "cannot write the sound: %s", std::strerror(errno));
        nResult = 1;
    }
    // A close error is reported only when nothing failed before, keeping the first reason.
    if (std::fclose(pWav->pFile) != 0 && nResult == 0) {
        SetError(pError, "cannot write the sound: %s", std::strerror(errno));
        nResult = 1;
    }
    *pWav = {};
    return nResult;
}
