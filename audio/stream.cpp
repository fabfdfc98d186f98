#include "audio/stream.h"

#include <cstring>

#include "audio/mixer.h"
#include "osal/lock.h"
#include "osal/memory.h"

u8* g_pInBuffer;
STREAM_CHANNEL* g_pStreamChannel;

static u32 s_nChannels;
static OsalLock* s_pLock;

// A fresh channel reads at 34100 Hz (24.8) until its format procedure answers.
static const u32 STREAM_DEFAULT_RATE = 34100 * 256;

//------------------------------------------------------------------------------------------------
// Initialisation
//------------------------------------------------------------------------------------------------

u32 StreamInit(u32 nChannels) {
    if (g_pInBuffer) return 0;
    MixerInit();  // without it the reference variants mix
    OsalLockInit();
    if (nChannels == 0) nChannels = 1;
    // The channel records need 8-byte alignment; blocks promise 4, so 4 bytes of slack.
    u64 nBytes = STREAM_INBUFFER_BYTES + 4 + (u64)nChannels * sizeof(STREAM_CHANNEL);
    void* pBlock = nBytes <= 0xFFFFFFFFu ? MemAlloc((u32)nBytes, "audio/stream/g_pInBuffer and g_pStreamChannel") : nullptr;
    if (!pBlock) return 1;
    g_pInBuffer = (u8*)pBlock;
    uintptr_t nChannelsAt = ((uintptr_t)g_pInBuffer + STREAM_INBUFFER_BYTES + 7) & ~(uintptr_t)7;
    g_pStreamChannel = (STREAM_CHANNEL*)nChannelsAt;
    memset((void*)g_pStreamChannel, 0, nChannels * sizeof(STREAM_CHANNEL));
    s_nChannels = nChannels;
    s_pLock = OsalLockCreate();
    if (!s_pLock) {
        StreamShutdown();
        return 1;
    }
    return 0;
}

// Closes the channel's source: its close procedure runs and the three procedures are
// forgotten, so that a finished source is never read again. The in-use bit stays.
static void Detach(STREAM_CHANNEL* pChannel) {
    if (!(pChannel->dwFlags & STREAM_CHANNEL_IN_USE)) return;
    if (pChannel->pfnClose) pChannel->pfnClose(pChannel->pContext);
    pChannel->pfnFormat = nullptr;
    pChannel->pfnRead = nullptr;
    pChannel->pfnClose = nullptr;
}

u32 StreamShutdown(void) {
    if (s_pLock) OsalLockEnter(s_pLock);
    for (u32 i = 0; i < s_nChannels; i++) {
        Detach(&g_pStreamChannel[i]);
        g_pStreamChannel[i].dwFlags &= ~STREAM_CHANNEL_IN_USE;
    }
    g_pStreamChannel = nullptr;
    s_nChannels = 0;
    MemFree(g_pInBuffer);
    g_pInBuffer = nullptr;
    if (s_pLock) {
        OsalLockLeave(s_pLock);
        OsalLockDestroy(s_pLock);
        s_pLock = nullptr;
    }
    return 0;
}

u32 StreamChannelCount(void) { return s_nChannels; }

//------------------------------------------------------------------------------------------------
// Channels
//------------------------------------------------------------------------------------------------

u32 StreamChannelAlloc(u32* pnIndex) {
    if (s_nChannels == 0) return 1;
    OsalLockEnter(s_pLock);
    u32 nFound = s_nChannels;
    for (u32 i = 0; i < s_nChannels && nFound == s_nChannels; i++)
        if (!(g_pStreamChannel[i].dwFlags & STREAM_CHANNEL_IN_USE)) nFound = i;
    if (nFound == s_nChannels) {
        // Every channel is busy: take the one that has mixed the least.
        nFound = 0;
        for (u32 i = 1; i < s_nChannels; i++)
            if (g_pStreamChannel[i].dwMixed < g_pStreamChannel[nFound].dwMixed) nFound = i;
        Detach(&g_pStreamChannel[nFound]);
        g_pStreamChannel[nFound].dwFlags &= ~STREAM_CHANNEL_IN_USE;
    }
    OsalLockLeave(s_pLock);
    *pnIndex = nFound;
    return 0;
}

u32 StreamChannelAttach(u32 nIndex, StreamFormatProc pfnFormat, StreamReadProc pfnRead, StreamCloseProc pfnClose,
                        void* pContext) {
    if (nIndex >= s_nChannels) return 1;
    OsalLockEnter(s_pLock);
    STREAM_CHANNEL* pChannel = &g_pStreamChannel[nIndex];
    Detach(pChannel);
    pChannel->dwFlags |= STREAM_CHANNEL_IN_USE;
    pChannel->pfnFormat = pfnFormat;
    pChannel->pfnRead = pfnRead;
    pChannel->pfnClose = pfnClose;
    pChannel->pContext = pContext;
    pChannel->Format.dwRate = STREAM_DEFAULT_RATE;
    pChannel->Format.dwFormat = 0;
    pChannel->qwPos = 0x10000;  // the first source frame follows one frame of silence
    pChannel->dwMixed = 0;
    pChannel->dwVolLeft = 0x10000;
    pChannel->dwVolRight = 0x10000;
    pChannel->History[0][0] = pChannel->History[0][1] = 0;
    pChannel->nHistory = 1;
    OsalLockLeave(s_pLock);
    return 0;
}

u32 StreamChannelSetVolume(u32 nIndex, u32 dwVolLeft, u32 dwVolRight) {
    if (nIndex >= s_nChannels) return 1;
    OsalLockEnter(s_pLock);
    g_pStreamChannel[nIndex].dwVolLeft = dwVolLeft;
    g_pStreamChannel[nIndex].dwVolRight = dwVolRight;
    OsalLockLeave(s_pLock);
    return 0;
}

//------------------------------------------------------------------------------------------------
// Mixing
//------------------------------------------------------------------------------------------------

// Writes the channel's history frames to the start of the staging buffer in the source
// format; returns the byte after them.
static u8* RestoreHistory(const STREAM_CHANNEL* pChannel) {
    bool b16 = pChannel->Format.dwFormat & AUDIO_FMT_16BIT;
    u32 nSides = (pChannel->Format.dwFormat & AUDIO_FMT_STEREO) ? 2 : 1;
    u8* p = g_pInBuffer;
    for (u32 j = 0; j < pChannel->nHistory; j++) {
        for (u32 c = 0; c < nSides; c++) {
            u16 w = pChannel->History[j][c];
            if (b16) {
                memcpy(p, &w, 2);
                p += 2;
            } else {
                *p++ = (u8)(w >> 8);
            }
        }
    }
    return p;
}

// Keeps source frames nFirst .. nTotal - 1 of the staging buffer as the channel's history.
static void KeepHistory(STREAM_CHANNEL* pChannel, u64 nFirst, u64 nTotal) {
    bool b16 = pChannel->Format.dwFormat & AUDIO_FMT_16BIT;
    bool bStereo = pChannel->Format.dwFormat & AUDIO_FMT_STEREO;
    u32 nShift = AudioFrameShift(pChannel->Format.dwFormat);
    u32 nKept = 0;
    for (u64 j = nFirst; j < nTotal; j++, nKept++) {
        const u8* p = g_pInBuffer + (j << nShift);
        u16 left, right;
        if (b16) {
            memcpy(&left, p, 2);
            right = left;
            if (bStereo) memcpy(&right, p + 2, 2);
        } else {
            left = (u16)(p[0] << 8);
            right = bStereo ? (u16)(p[1] << 8) : left;
        }
        pChannel->History[nKept][0] = left;
        pChannel->History[nKept][1] = right;
    }
    pChannel->nHistory = (u8)nKept;
}

// One mixing step of a channel: pulls what frames output frames need (at most a staging
// buffer), adds as many output frames as the frames allow, up to frames, to pOut, and keeps
// the frames the next step starts from. Returns the output frames added; *pbProgress tells
// whether anything was read or mixed. Under the channel lock.
static u32 MixChannel(STREAM_CHANNEL* pChannel, i32* pOut, u32 nFrames, u32 nOutRate, bool* pbProgress) {
    *pbProgress = false;
    if (nFrames == 0) return 0;
    MixerLeave();
    if (pChannel->pfnFormat && pChannel->pfnFormat(&pChannel->Format, pChannel->pContext)) Detach(pChannel);

    u32 nHistory = pChannel->nHistory;
    u32 nCapacity = (STREAM_INBUFFER_BYTES >> AudioFrameShift(pChannel->Format.dwFormat)) - nHistory;
    u8* pDest = RestoreHistory(pChannel);

    // Source frames per output frame, 16.16; a rate too low to express moves by 1/65536.
    u64 qwStep = ((u64)pChannel->Format.dwRate * 256) / nOutRate;
    if (qwStep == 0) qwStep = 1;
    i64 nNeed = (i64)((((u64)nFrames - 1) * qwStep + pChannel->qwPos) >> 16) - nHistory + 2;
    u32 nRequest = nNeed <= 0 ? 0 : (nNeed < nCapacity ? (u32)nNeed : nCapacity);
    u32 nGot = 0;
    if (pChannel->pfnRead && nRequest > 0) {
        nGot = pChannel->pfnRead(pDest, pChannel->pContext, nRequest);
        if (nGot > nRequest) nGot = nRequest;
    }

    // Output frames whose position p still has frames p >> 16 and (p >> 16) + 1 at hand,
    // and no more than asked for.
    u64 nTotal = nHistory + nGot;
    i64 nLimit = ((i64)nTotal - 1) * 65536 - 1;
    u64 nCount = nLimit < (i64)pChannel->qwPos ? 0 : ((u64)nLimit - pChannel->qwPos) / qwStep + 1;
    if (nCount == 0 && !pChannel->pfnRead) {
        // The source is exhausted and its last frames are out: the channel frees itself.
        Detach(pChannel);
        pChannel->dwFlags &= ~STREAM_CHANNEL_IN_USE;
        return 0;
    }
    if (nCount > nFrames) nCount = nFrames;
    if (nCount > 0) {
        MIX_PROC pfnMix = g_MixProcs[MixerProcIndex(pChannel->Format.dwFormat, qwStep)];
        pChannel->qwPos = pfnMix(pOut, g_pInBuffer, pChannel->qwPos, (u32)nCount, qwStep, pChannel->dwVolLeft,
                                 pChannel->dwVolRight);
    }

    // The next step starts one frame before the next position.
    u64 k = pChannel->qwPos >> 16;
    k = k > 0 ? k - 1 : 0;
    KeepHistory(pChannel, k, nTotal);
    pChannel->qwPos -= (k < nTotal ? k : nTotal) * 65536;
    pChannel->dwMixed += (u32)nCount;
    *pbProgress = nGot > 0 || nCount > 0;
    return (u32)nCount;
}

u32 StreamMixAll(bool* pbCleared, i32* pAcc, u32 nFrames, AUDIO_FORMAT Format) {
    if (!g_pStreamChannel || Format.wRate == 0) return 0;
    bool bCleared = pbCleared && *pbCleared;
    OsalLockEnter(s_pLock);
    for (u32 i = 0; i < s_nChannels; i++) {
        STREAM_CHANNEL* pChannel = &g_pStreamChannel[i];
        if (!(pChannel->dwFlags & STREAM_CHANNEL_IN_USE)) continue;
        if (!bCleared) {
            memset(pAcc, 0, (size_t)nFrames * 8);
            bCleared = true;
            if (pbCleared) *pbCleared = true;
        }
        u32 nLeft = nFrames, nIdle = 0;
        i32* pOut = pAcc;
        while (nLeft > 0) {
            bool bProgress;
            u32 n = MixChannel(pChannel, pOut, nLeft, Format.wRate, &bProgress);
            if (!(pChannel->dwFlags & STREAM_CHANNEL_IN_USE)) break;
            // One idle step may be the end of a link; a second means the source has nothing now.
            nIdle = bProgress ? 0 : nIdle + 1;
            if (nIdle == 2) break;
            nLeft -= n;
            pOut += 2 * (size_t)n;
        }
    }
    OsalLockLeave(s_pLock);
    MixerLeave();
    return 0;
}
