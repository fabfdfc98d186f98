// Frames as PNG files: libpng at its fastest compression, 8-bit RGB. A failed write leaves
// no partial file behind.
#pragma once

#include "capture/captureerror.h"
#include "osal/types.h"

// Writes nWidth x nHeight RGB pixels as an 8-bit RGB PNG at pszPath. pPixels holds the rows
// bottom row first, as OpenGL reads them back (nWidth x 3 bytes each, no padding); the file
// shows the top row first. 0 on success; 1 with the reason, the partial file removed.
u32 WritePng(const char* pszPath, const u8* pPixels, u32 nWidth, u32 nHeight, CAPTURE_ERROR* pError);
// Reads an 8-bit RGB PNG back, top row first, into pPixels (nWidth x nHeight x 3 bytes).
// 0 when the file is such a PNG of exactly that size; else 1. For tests and checks.
u32 ReadPng(const char* pszPath, u8* pPixels, u32 nWidth, u32 nHeight);
