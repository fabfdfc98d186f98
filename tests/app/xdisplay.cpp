/*
 * Starts a private Xvfb server and runs the demo binary against it as a child process, while
 * acting as a window manager that closes windows by title. XServerStart forks Xvfb and reads back
 * the display number it chose through a pipe. RunDemo forks the demo with standard output
 * discarded and standard error sent to a temporary file. It then polls every 20 ms: it reaps the
 * child, kills it once the deadline passes, and walks the window tree to send WM_DELETE_WINDOW. A
 * set kept across polls stops any window from being closed twice. GrabScreen reads the root window
 * back as RGB bytes.
 */
#include "xdisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Uses the monotonic clock, so the RunDemo deadline does not move if the wall clock is changed.
u64 NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (u64)ts.tv_sec * 1000 + (u64)ts.tv_nsec / 1000000;
}

void SleepMs(u32 nMs) {
    // Splits milliseconds into seconds and nanoseconds; for example, 1500 ms becomes {1,
    // 500000000}.
    timespec ts = {(time_t)(nMs / 1000), (long)(nMs % 1000) * 1000000};
    nanosleep(&ts, nullptr);
}

// Windows may vanish while they are walked; such errors are expected, not fatal.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Reads _NET_WM_NAME as UTF8_STRING, at most 256 32-bit units (1024 bytes), so a longer title
// comes back cut short. A window without the property gives an empty string.
std::string WindowTitle(Display* pDisplay, Window w) {
    Atom netName = XInternAtom(pDisplay, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(pDisplay, "UTF8_STRING", False);
    Atom type;
    int nFormat;
    unsigned long nItems, nAfter;
    unsigned char* p = nullptr;
    std::string title;
    if (XGetWindowProperty(pDisplay, w, netName, 0, 256, False, utf8, &type, &nFormat, &nItems, &nAfter, &p) ==
            Success &&
        p) {
        title.assign((const char*)p, nItems);
        XFree(p);
    }
    return title;
}

// Builds the WM_PROTOCOLS client message that carries WM_DELETE_WINDOW. It is sent to the window
// itself with an empty event mask, so only the client that created the window receives it. The
// flush sends it out before the poll loop sleeps.
void SendDelete(Display* pDisplay, Window w) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(pDisplay, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(pDisplay, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(pDisplay, w, False, NoEventMask, &e);
    XFlush(pDisplay);
}

// Closes every viewable window below w titled "Error" or "Zorbla!" that was not closed before;
// the demo's window only once fnWatch has seen enough.
void CloseKnownWindows(Display* pDisplay, Window w, std::set<Window>* pDone, std::vector<std::string>* pClosed,
                       const SCREEN_WATCH& fnWatch) {
    std::string title = WindowTitle(pDisplay, w);
    XWindowAttributes attributes;
    // Short-circuit order matters here. fnWatch is consulted only for a viewable "Zorbla!" window
    // that has not yet been closed, so it is never called for error boxes or for unmapped windows.
    if ((title == "Error" || title == "Zorbla!") && !pDone->count(w) &&
        XGetWindowAttributes(pDisplay, w, &attributes) && attributes.map_state == IsViewable &&
        (title == "Error" || !fnWatch || fnWatch(pDisplay))) {
        SendDelete(pDisplay, w);
        pDone->insert(w);
        pClosed->push_back(title);
    }
    // Recurses into every child whether or not the parent matched, because message boxes can sit
    // anywhere in the tree below the root.
    Window root, parent, *pChildren = nullptr;
    unsigned nChildren = 0;
    if (XQueryTree(pDisplay, w, &root, &parent, &pChildren, &nChildren)) {
        for (unsigned i = 0; i < nChildren; i++) CloseKnownWindows(pDisplay, pChildren[i], pDone, pClosed, fnWatch);
        if (pChildren) XFree(pChildren);
    }
}

// Reads the whole file into a string; a file that cannot be opened yields an empty string.
std::string ReadFile(const char* pszPath) {
    std::ifstream in(pszPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Clears *pServer first, so a failed start leaves pid at 0 and XServerStop then does nothing.
bool XServerStart(XSERVER* pServer, const char* pszScreen) {
    *pServer = {};
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    // The child passes the pipe's write end to Xvfb through -displayfd. If exec fails, _exit(127)
    // closes that end without writing a newline, and the parent reports failure.
    if (pid == 0) {
        close(fds[0]);
        int nNull = open("/dev/null", O_WRONLY);
        dup2(nNull, 1);
        dup2(nNull, 2);
        char szFd[16];
        snprintf(szFd, sizeof szFd, "%d", fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", szFd, "-screen", "0", pszScreen, "-nolisten", "tcp", "-noreset",
               (char*)nullptr);
        _exit(127);
    }
    // The parent's copy of the write end must be closed; otherwise read would never see end of
    // file if Xvfb dies.
    close(fds[1]);
    // Xvfb writes the display number it took, then a newline, once it accepts clients.
    std::string text;
    // Each byte may take up to 20 s to arrive. Reading stops at the first newline, at a timeout,
    // or at end of file.
    pollfd pfd = {fds[0], POLLIN, 0};
    char c;
    while (text.find('\n') == std::string::npos && poll(&pfd, 1, 20000) > 0 && read(fds[0], &c, 1) == 1) text += c;
    close(fds[0]);
    // Without a complete line, the server is killed and reaped so that no zombie process is left
    // behind.
    if (text.empty() || text.find('\n') == std::string::npos) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return false;
    }
    pServer->pid = pid;
    // atoi stops at the newline, so "99\n" gives display 99.
    pServer->nDisplay = atoi(text.c_str());
    return true;
}

// A pid of 0 or less means nothing is running, so a second call returns at once.
void XServerStop(XSERVER* pServer) {
    if (pServer->pid <= 0) return;
    kill(pServer->pid, SIGTERM);
    waitpid(pServer->pid, nullptr, 0);
    pServer->pid = 0;
}

DEMO_RUN RunDemo(int nDisplay, u32 nTimeoutMs, const std::vector<std::string>& options, const SCREEN_WATCH& fnWatch) {
    // nStatus stays at -1 unless the child exits normally; death by a signal or by the timeout's
    // SIGKILL both leave -1.
    DEMO_RUN run = {-1, "", {}};
    char szErrorPath[] = "/tmp/demo_stderr_XXXXXX";
    int nErrorFd = mkstemp(szErrorPath);
    if (nErrorFd < 0) return run;
    char szDisplay[32];
    snprintf(szDisplay, sizeof szDisplay, ":%d", nDisplay);

    pid_t pid = fork();
    if (pid == 0) {
        // A negative display number removes DISPLAY entirely. WAYLAND_DISPLAY is always removed,
        // so the demo cannot reach a compositor on the host.
        if (nDisplay >= 0) {
            setenv("DISPLAY", szDisplay, 1);
        } else {
            unsetenv("DISPLAY");
        }
        unsetenv("WAYLAND_DISPLAY");
#if defined(__SANITIZE_ADDRESS__)
        // As in sanitizer_options.cpp: the OpenGL driver stays loaded so that its own leaks keep
        // its name. Preloaded, it precedes the sanitizer's runtime, which must be told so.
        std::string asanOptions = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asanOptions + ":verify_asan_link_order=0").c_str(), 1);
        setenv("LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", 1);
#endif
        int nNull = open("/dev/null", O_WRONLY);
        dup2(nNull, 1);
        dup2(nErrorFd, 2);
        if (chdir("/") != 0) _exit(126);  // no soundtrack there: no overlay, whatever the build holds
        // The option strings stay valid until execv because the child has its own copy of the
        // parent's memory.
        std::vector<char*> argv = {(char*)DEMO_BINARY};
        for (const std::string& option : options) argv.push_back((char*)option.c_str());
        argv.push_back(nullptr);
        execv(DEMO_BINARY, argv.data());
        _exit(127);
    }
    // The parent's descriptor is not needed; the file is read back later by its path.
    close(nErrorFd);

    // The handler is set for the whole process and stays in place after this function returns.
    XSetErrorHandler(IgnoreXError);
    // If the display cannot be opened, the loop only waits for the exit or the timeout.
    Display* pDisplay = nDisplay >= 0 ? XOpenDisplay(szDisplay) : nullptr;
    std::set<Window> done;
    const u64 nEnd = NowMs() + nTimeoutMs;
    for (;;) {
        int nWait = 0;
        // WNOHANG reaps the child if it has ended, without blocking the poll loop.
        if (pid > 0 && waitpid(pid, &nWait, WNOHANG) == pid) {
            if (WIFEXITED(nWait)) run.nStatus = WEXITSTATUS(nWait);
            break;
        }
        // pid <= 0 covers a failed fork, which ends the loop at once with nStatus at -1.
        if (pid <= 0 || NowMs() > nEnd) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            break;
        }
        if (pDisplay) CloseKnownWindows(pDisplay, DefaultRootWindow(pDisplay), &done, &run.closed, fnWatch);
        SleepMs(20);
    }
    if (pDisplay) XCloseDisplay(pDisplay);
    // The file is read only after the child has been reaped, so everything it wrote to stderr is
    // present.
    run.errorText = ReadFile(szErrorPath);
    unlink(szErrorPath);
    return run;
}

std::vector<u8> GrabScreen(Display* pDisplay, int* pnWidth, int* pnHeight) {
    const Window root = DefaultRootWindow(pDisplay);
    XWindowAttributes attributes;
    XGetWindowAttributes(pDisplay, root, &attributes);
    *pnWidth = attributes.width;
    *pnHeight = attributes.height;
    std::vector<u8> rgb;
    XImage* pImage = XGetImage(pDisplay, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!pImage) return rgb;
    // Three bytes per pixel, rows top first, with no padding between rows.
    rgb.resize((size_t)attributes.width * attributes.height * 3);
    // Channel masks of a TrueColor visual: red highest.
    for (int y = 0; y < attributes.height; y++)
        for (int x = 0; x < attributes.width; x++) {
            const unsigned long p = XGetPixel(pImage, x, y);
            u8* pOut = &rgb[3 * ((size_t)y * attributes.width + x)];
            // Scaling by the mask also removes the channel's shift. With red_mask 0xFF0000 and red
            // bits 0x800000, the result is 0x800000 × 255 / 0xFF0000 = 128.
            pOut[0] = (u8)((p & pImage->red_mask) * 255 / pImage->red_mask);
            pOut[1] = (u8)((p & pImage->green_mask) * 255 / pImage->green_mask);
            pOut[2] = (u8)((p & pImage->blue_mask) * 255 / pImage->blue_mask);
        }
    XDestroyImage(pImage);
    return rgb;
}
