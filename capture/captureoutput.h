// What the recorder writes: frames as PNG files (libpng, fast compression) or as raw RGB piped
// to an ffmpeg process that encodes them, and the sound as a 16-bit PCM WAV file. Every writer
// reports a failure as 1 with a one-line reason in CAPTURE_ERROR; what was written before stays
// on disk, and a WAV file always gets a header that matches the samples it holds.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "osal/types.h"

// The reason for the last failure, ready to print after "capture: ".
struct CAPTURE_ERROR {
    char szText[512];
};

//------------------------------------------------------------------------------------------------
// Frames
//------------------------------------------------------------------------------------------------

// Writes nWidth x nHeight RGB pixels as an 8-bit RGB PNG at pszPath. pPixels holds the rows
// bottom row first, as OpenGL reads them back (nWidth x 3 bytes each, no padding); the file
// shows the top row first. 0 on success; 1 with the reason, the partial file removed.
u32 WritePng(const char* pszPath, const u8* pPixels, u32 nWidth, u32 nHeight, CAPTURE_ERROR* pError);
// Reads an 8-bit RGB PNG back, top row first, into pPixels (nWidth x nHeight x 3 bytes).
// 0 when the file is such a PNG of exactly that size; else 1. For tests and checks.
u32 ReadPng(const char* pszPath, u8* pPixels, u32 nWidth, u32 nHeight);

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

//------------------------------------------------------------------------------------------------
// Sound
//------------------------------------------------------------------------------------------------

struct WAV_FILE {
    FILE* pFile;      // null when none is open
    u32 nDataBytes;   // sample bytes written so far
    u32 nRate;        // frames per second
    u16 nChannels;
};

// Creates pszPath with a header for 16-bit PCM at nRate Hz and nChannels channels and no
// samples yet. 0 on success; 1 with the reason.
u32 WavOpen(WAV_FILE* pWav, const char* pszPath, u32 nRate, u16 nChannels, CAPTURE_ERROR* pError);
// Appends nBytes of interleaved little-endian 16-bit samples. 0 on success; 1 with the reason
// (the header is still fixed up by WavClose).
u32 WavWrite(WAV_FILE* pWav, const void* pSamples, u32 nBytes, CAPTURE_ERROR* pError);
// Keeps only the first nBytes of sample bytes (fewer than written), cutting the rest from the
// file. 0 on success; 1 with the reason.
u32 WavTruncate(WAV_FILE* pWav, u32 nBytes, CAPTURE_ERROR* pError);
// Writes the sizes of the samples held into the header (after a failed write, of the whole
// frames the file really holds, cutting a partial one) and closes the file. 0 on success; 1
// with the reason. Nothing open returns 0.
u32 WavClose(WAV_FILE* pWav, CAPTURE_ERROR* pError);
