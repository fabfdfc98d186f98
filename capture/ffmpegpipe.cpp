/*
 * Runs ffmpeg as a child process, either fed raw frames through a pipe (FramePipeOpen, then
 * FramePipeWrite per frame, then FramePipeClose) or run once to mux a finished video and WAV.
 * Spawn forks and execs with the child's standard output on standard error, and WaitChild turns
 * the exit status into 0 or a reason. FRAME_PIPE holds the child's pid and the write end of its
 * pipe; FramePipeClose closes that end before waiting, since ffmpeg's input ends only when it is
 * closed.
 */
#include "capture/ffmpegpipe.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

static bool ExecutableOnPath(const char* pszName) {
    const char* pszPath = std::getenv("PATH");
    if (!pszPath) return false;
    char szCandidate[4096];
    for (const char* p = pszPath;;) {
        const char* pEnd = std::strchr(p, ':');
        size_t n = pEnd ? (size_t)(pEnd - p) : std::strlen(p);
        // An empty PATH entry stands for the current directory; a candidate too long for the
        // buffer is skipped rather than tested truncated.
        int nLength = std::snprintf(szCandidate, sizeof szCandidate, "%.*s/%s", (int)n, n ? p : ".", pszName);
        if (nLength > 0 && (size_t)nLength < sizeof szCandidate && access(szCandidate, X_OK) == 0) return true;
        if (!pEnd) return false;
        p = pEnd + 1;
    }
}

bool FfmpegAvailable(void) { return ExecutableOnPath("ffmpeg"); }

// Starts argv (a program on PATH) with its standard input on a new pipe (when pInput is not
// null) and its standard output on standard error. The child's pid, or 0 with the reason.
static pid_t Spawn(char* const* argv, FILE** pInput, CAPTURE_ERROR* pError) {
    int fds[2] = {-1, -1};
    if (pInput && pipe(fds) != 0) {
        CaptureSetError(pError, "cannot start %s: %s", argv[0], std::strerror(errno));
        return 0;
    }
    // Flushing first keeps buffered output from being written twice, once by each process after
    // the fork.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        CaptureSetError(pError, "cannot start %s: %s", argv[0], std::strerror(errno));
        if (pInput) close(fds[0]), close(fds[1]);
        return 0;
    }
    if (pid == 0) {
        if (pInput) {
            dup2(fds[0], 0);
            close(fds[0]);
            close(fds[1]);
        }
        // The child's standard output goes to standard error, leaving standard output for the path
        // the recorder prints.
        dup2(2, 1);
        execvp(argv[0], argv);
        std::fprintf(stderr, "capture: cannot run %s: %s\n", argv[0], std::strerror(errno));
        // _exit does not flush the stdio buffers the child inherited; 127 is the shell's status
        // for a command that cannot run.
        _exit(127);
    }
    if (pInput) {
        close(fds[0]);
        *pInput = fdopen(fds[1], "wb");
        if (!*pInput) close(fds[1]);  // the child then sees the end of its input
    }
    return pid;
}

// Waits for pid; 0 when it exited with status 0, else 1 with the reason.
static u32 WaitChild(pid_t pid, const char* pszName, CAPTURE_ERROR* pError) {
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR) {
            CaptureSetError(pError, "lost %s: %s", pszName, std::strerror(errno));
            return 1;
        }
    }
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) return 0;
    if (WIFEXITED(nStatus)) {
        CaptureSetError(pError, "%s failed with status %d", pszName, WEXITSTATUS(nStatus));
    } else {
        CaptureSetError(pError, "%s was ended by signal %d", pszName, WIFSIGNALED(nStatus) ? WTERMSIG(nStatus) : 0);
    }
    return 1;
}

u32 FramePipeOpen(FRAME_PIPE* pPipe, const char* pszVideoPath, u32 nWidth, u32 nHeight, u32 nFps,
                  CAPTURE_ERROR* pError) {
    *pPipe = {};
    // A process that stops reading must show as a failed write, not end the recorder.
    std::signal(SIGPIPE, SIG_IGN);
    char szSize[32], szRate[16];
    std::snprintf(szSize, sizeof szSize, "%ux%u", nWidth, nHeight);
    std::snprintf(szRate, sizeof szRate, "%u", nFps);
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "-video_size", szSize, "-framerate", szRate, "-i", "-", "-c:v", "libx264",
                          "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", pszVideoPath, nullptr};
    FILE* pInput = nullptr;
    pid_t pid = Spawn((char* const*)argv, &pInput, pError);
    if (!pid) return 1;
    // fdopen failed: the child is reaped here, and its wait result is dropped so the reason stays
    // this one.
    if (!pInput) {
        CaptureSetError(pError, "cannot write to ffmpeg: %s", std::strerror(errno));
        CAPTURE_ERROR ignored;
        WaitChild(pid, "ffmpeg", &ignored);
        return 1;
    }
    pPipe->pid = pid;
    pPipe->pInput = pInput;
    return 0;
}

u32 FramePipeWrite(FRAME_PIPE* pPipe, const u8* pPixels, u32 nWidth, u32 nHeight, CAPTURE_ERROR* pError) {
    const size_t nRow = (size_t)nWidth * 3;
    // Rows go out from the last in memory to the first, turning the bottom-row-first input into
    // top-row-first frames; with 4 rows y runs 3, 2, 1, 0.
    for (u32 y = nHeight; y-- > 0;) {
        if (std::fwrite(pPixels + y * nRow, 1, nRow, pPipe->pInput) != nRow) {
            CaptureSetError(pError, "ffmpeg stopped taking frames: %s", std::strerror(errno));
            return 1;
        }
    }
    return 0;
}

u32 FramePipeClose(FRAME_PIPE* pPipe, CAPTURE_ERROR* pError) {
    if (!pPipe->pid) return 0;
    u32 nResult = 0;
    // Closing flushes what stdio still holds, so a late write failure can show up here.
    if (std::fclose(pPipe->pInput) != 0) {
        CaptureSetError(pError, "ffmpeg stopped taking frames: %s", std::strerror(errno));
        nResult = 1;
    }
    CAPTURE_ERROR waitError;
    if (WaitChild(pPipe->pid, "ffmpeg", &waitError) != 0) {
        // The reason from fclose wins; the wait's reason is kept only when fclose succeeded.
        if (nResult == 0) *pError = waitError;
        nResult = 1;
    }
    *pPipe = {};
    return nResult;
}

u32 MuxVideoAndSound(const char* pszVideoPath, const char* pszWavPath, const char* pszOutPath, CAPTURE_ERROR* pError) {
    const char* argv[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", pszVideoPath, "-i",
                          pszWavPath, "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a",
                          "192k", "-movflags", "+faststart", pszOutPath, nullptr};
    pid_t pid = Spawn((char* const*)argv, nullptr, pError);
    if (!pid) return 1;
    return WaitChild(pid, "ffmpeg", pError);
}
