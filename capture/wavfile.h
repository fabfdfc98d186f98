// The sound as a 16-bit PCM WAV file. The header always matches the samples the file holds,
// also after a failed write (a full disk).
#pragma once

#include <cstdio>

#include "capture/captureerror.h"
#include "osal/types.h"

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
