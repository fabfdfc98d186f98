// Soundtrack encoding: stereo float frames to an Ogg Vorbis file image (soundtrack/oggencode.h).
// The settings are fixed (variable bit rate at quality 0.4, one logical stream with the serial
// number SOUNDTRACK_SERIAL) and the encoder draws on no clock or random source, so the same
// frames always give the same bytes.
#pragma once

#include "osal/types.h"

enum : u32 { SOUNDTRACK_SERIAL = 0x5A6F7262 };

// Encodes nFrames interleaved stereo frames (left, right; [-1, 1]) at dwRate Hz: *ppData = a
// block "soundtrack/ogg" of *pnBytes bytes holding the whole file, which the caller frees with
// MemFree. 0 on success; 1 when the encoder refuses the settings or a block cannot be
// allocated (*ppData null, *pnBytes 0, nothing left allocated). Needs MemInit.
u32 SoundtrackEncode(const f32* pFrames, u32 nFrames, u32 dwRate, u8** ppData, u32* pnBytes);
