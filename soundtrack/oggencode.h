// Ogg Vorbis encoding through libvorbisenc: interleaved float frames to the pages of one
// logical stream (one link of a chained file). The encoder draws on no clock or random source,
// so the same frames and settings always give the same bytes. Used by the soundtrack program
// and by the tests' Ogg fixtures.
#pragma once

#include "osal/types.h"

struct OGG_ENCODE_SETTINGS {
    u32 nChannels;
    u32 nRate;             // Hz
    f32 fQuality;          // variable bit rate quality, -0.1 to 1
    u32 nSerial;           // the logical stream's serial number
    const char* pszTitle;  // a TITLE comment; null for none
    u32 nPageBytes;        // audio pages cut at about this size; 0: libogg's own (about 4 KiB)
};

// Takes each page's header and body, in order. 0 to go on; 1 stops the encoding.
typedef u32 (*OGG_PAGE_SINK)(void* pContext, const u8* pHeader, u32 nHeader, const u8* pBody, u32 nBody);

// Encodes nFrames frames of pSettings->nChannels interleaved samples ([-1, 1]) into one logical
// stream, the headers on pages of their own, handing every page to pfnSink. 0 on success; 1 when
// the encoder refuses the settings (no page is handed over) or the sink stopped it.
u32 OggEncode(const OGG_ENCODE_SETTINGS* pSettings, const f32* pFrames, u32 nFrames, OGG_PAGE_SINK pfnSink,
              void* pContext);
