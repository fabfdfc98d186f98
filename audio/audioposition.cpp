#include "audio/audioposition.h"

void AudioPositionReset(AUDIO_POSITION* pPosition) {
    pPosition->qwFrames = 0;
    pPosition->qwScaled = 0;
    pPosition->dwRate = 0;
}

u32 AudioPositionAdvance(AUDIO_POSITION* pPosition, u32 nFrames, u32 dwRate) {
    if (dwRate == 0) return 0;
    if (dwRate != pPosition->dwRate) {
        if (pPosition->dwRate != 0) {
            // ratio = new / old in 32.32 fixed point; qwScaled x ratio in two 32-bit halves. The
            // low half's product is 96 bits wide when the rate rises.
            u64 qwRatio = ((u64)dwRate << 32) / pPosition->dwRate;
            u64 qwScaled = pPosition->qwScaled;
            u64 qwLow = (u64)(((unsigned __int128)(qwScaled & 0xFFFFFFFFu) * qwRatio) >> 32);
            pPosition->qwScaled = (qwScaled >> 32) * qwRatio + qwLow;
        }
        pPosition->dwRate = dwRate;
    }
    pPosition->qwFrames += (u64)nFrames * 256;
    pPosition->qwScaled += (u64)nFrames * 256;
    return 0;
}
