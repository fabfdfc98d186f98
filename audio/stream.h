// Stream channels: a fixed table of channels, each playing one source given as three
// procedures and a context. StreamMixAll pulls every active channel on demand: the channel
// reads source frames into the shared staging buffer g_pInBuffer, resamples them to the
// output rate with its left and right volume (a mixer variant) and adds them into a 32-bit
// stereo accumulation buffer, where a full-scale sample at unity volume adds +-2^23. A
// channel whose source is finished closes itself once its last frames are mixed.
//
// Every operation holds the channel lock, which is recursive: a source procedure runs under
// it and may call StreamChannelSetVolume.
#pragma once

#include "audio/audioformat.h"
#include "osal/types.h"

// A source's format as its format procedure reports it.
struct STREAM_FORMAT {
    u32 dwRate;    // source rate in Hz, 24.8 fixed point
    u32 dwFormat;  // AUDIO_FMT_16BIT and AUDIO_FMT_STEREO count; samples are signed in both widths
};

// Writes the source's current format to *pFormat; true when the source is finished or failed.
typedef bool (*StreamFormatProc)(STREAM_FORMAT* pFormat, void* pContext);
// Writes up to nFrames frames in the source format to pDest; returns how many (0: none now).
typedef u32 (*StreamReadProc)(void* pDest, void* pContext, u32 nFrames);
// Releases the source.
typedef void (*StreamCloseProc)(void* pContext);

enum : u32 { STREAM_CHANNEL_IN_USE = 1u << 0 };

struct STREAM_CHANNEL {
    u32 dwFlags;                 // STREAM_CHANNEL_IN_USE
    StreamFormatProc pfnFormat;  // each may be null
    StreamReadProc pfnRead;
    StreamCloseProc pfnClose;
    void* pContext;              // handed to the three procedures
    STREAM_FORMAT Format;        // written by the format procedure before every mixing step
    u64 qwPos;        // read position in the staging buffer, 16.16 source frames from the first history frame
    u32 dwMixed;      // output frames mixed since the source was attached
    u32 dwVolLeft;    // volumes, 16.16, 0x10000 = unity
    u32 dwVolRight;
    u8 nHistory;      // source frames kept from the previous step (at most 3)
    u16 History[4][2];  // the kept frames (left, right); 8-bit samples in the high byte
};

// Staging buffer bytes: 4096 stereo 16-bit source frames plus two history frames.
enum : u32 { STREAM_INBUFFER_BYTES = 16392 };

// The staging buffer and, right behind it in the same block, the channel table; null while
// the module is not initialised.
extern u8* g_pInBuffer;
extern STREAM_CHANNEL* g_pStreamChannel;

// Once: MixerInit, then one block "audio/stream/g_pInBuffer and g_pStreamChannel" for the
// staging buffer and nChannels channels (0 is taken as 1), all free, and the channel lock.
// 0 on success (also when already initialised); 1 with everything released.
u32 StreamInit(u32 nChannels);
// Closes every attached source, frees the block and destroys the lock. Returns 0.
u32 StreamShutdown(void);
// The number of channels; 0 when not initialised.
u32 StreamChannelCount(void);

// *pnIndex = the first free channel; when all are in use, the one that has mixed the fewest
// frames (the first of equals) is closed and taken. 0 on success; 1 when there are no channels.
u32 StreamChannelAlloc(u32* pnIndex);
// Closes the channel's source, if any, and attaches the new one with a fresh state: rate
// 34100 Hz, 8-bit mono until the format procedure says otherwise, unity volumes, one frame
// of silence before the first source frame. 0 on success; 1 for a bad index.
u32 StreamChannelAttach(u32 nIndex, StreamFormatProc pfnFormat, StreamReadProc pfnRead, StreamCloseProc pfnClose,
                        void* pContext);
// Sets the channel's volumes (16.16). 0 on success; 1 for a bad index.
u32 StreamChannelSetVolume(u32 nIndex, u32 dwVolLeft, u32 dwVolRight);

// Mixes nFrames output frames of every channel in use into pAcc (stereo i32 frames) at the
// rate Format.wRate. Before the first channel adds anything, pAcc is zeroed unless
// *pbCleared is set, and *pbCleared (when given) is set; with no channel in use pAcc is not
// touched. A channel whose source delivers nothing for two steps in a row contributes
// silence for the rest of the call. Returns 0.
u32 StreamMixAll(bool* pbCleared, i32* pAcc, u32 nFrames, AUDIO_FORMAT Format);
