/*
 * Builds the whole Ogg file image in memory: SoundtrackEncode passes fixed settings to OggEncode
 * with AppendPage as the sink, which copies each page's header and body onto the end of one block
 * that grows as needed.
 */
#include "soundtrack/soundtrackencode.h"

#include <cstring>

#include "osal/memory.h"
#include "soundtrack/oggencode.h"

// The file image as it grows.
struct OGG_IMAGE {
    u8* pData;
    u32 nBytes, nCapacity;
};

// Appends one page; 1 when the block cannot grow.
static u32 AppendPage(void* pContext, const u8* pHeader, u32 nHeader, const u8* pBody, u32 nBody) {
    OGG_IMAGE* pImage = (OGG_IMAGE*)pContext;
    u32 nNeed = pImage->nBytes + nHeader + nBody;
    if (nNeed > pImage->nCapacity) {
        u32 nCapacity = pImage->nCapacity;
        while (nCapacity < nNeed) nCapacity *= 2;
        u8* pData = (u8*)MemRealloc(pImage->pData, nCapacity);
        if (!pData) return 1;
        pImage->pData = pData;
        pImage->nCapacity = nCapacity;
    }
    memcpy(pImage->pData + pImage->nBytes, pHeader, nHeader);
    memcpy(pImage->pData + pImage->nBytes + nHeader, pBody, nBody);
    pImage->nBytes = nNeed;
    return 0;
}

u32 SoundtrackEncode(const f32* pFrames, u32 nFrames, u32 dwRate, u8** ppData, u32* pnBytes) {
    *ppData = nullptr;
    *pnBytes = 0;
    OGG_IMAGE Image = {(u8*)MemAlloc(1u << 16, "soundtrack/ogg"), 0, 1u << 16};
    if (!Image.pData) return 1;
    const OGG_ENCODE_SETTINGS Settings = {2, dwRate, 0.4f, SOUNDTRACK_SERIAL, "Zorbla! main theme", 0};
    if (OggEncode(&Settings, pFrames, nFrames, AppendPage, &Image) != 0) {
        // Frees the partial image, so a failed encode leaves nothing allocated.
        MemFree(Image.pData);
        return 1;
    }
    *ppData = Image.pData;
    *pnBytes = Image.nBytes;
    return 0;
}
