// Frames through ffmpeg: raw RGB piped to a child process that encodes them to H.264, and one
// more run that puts that video and the WAV sound into an MP4.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "capture/captureerror.h"
#include "osal/types.h"

// A child process that reads raw frames on its standard input.
struct FRAME_PIPE {
    pid_t pid;     // 0 when none
    FILE* pInput;  // its standard input, written by us
};

// Starts ffmpeg (found on PATH) encoding raw RGB frames of nWidth x nHeight at nFps frames
// per second, top row first, into pszVideoPath with H.264 (fast preset). 0 running; 1 with the
// reason when it cannot be started.
u32 FramePipeOpen(FRAME_PIPE* pPipe, const char* pszVideoPath, u32 nWidth, u32 nHeight, u32 nFps,
                  CAPTURE_ERROR* pError);
// Sends one frame given bottom row first (as OpenGL reads it back). 0 sent; 1 with the reason
// when the process no longer takes frames.
u32 FramePipeWrite(FRAME_PIPE* pPipe, const u8* pPixels, u32 nWidth, u32 nHeight, CAPTURE_ERROR* pError);
// Closes the input and waits for the process. 0 when it ended with status 0; 1 with the
// reason otherwise. Nothing running returns 0.
u32 FramePipeClose(FRAME_PIPE* pPipe, CAPTURE_ERROR* pError);
// Runs ffmpeg once to put the video at pszVideoPath and the sound at pszWavPath into one MP4
// at pszOutPath (video copied, sound as AAC). 0 when ffmpeg ended with status 0; else 1.
u32 MuxVideoAndSound(const char* pszVideoPath, const char* pszWavPath, const char* pszOutPath, CAPTURE_ERROR* pError);
// True when an ffmpeg program is found on PATH.
bool FfmpegAvailable(void);
