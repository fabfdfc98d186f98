#include "render/colour.h"

#include "osal/host.h"
#include "osal/lock.h"
#include "osal/memory.h"

u8* g_pHueTable;
u8* g_pMulTable;
u8* g_pDivTable;

// A shared 256 x 256 byte table with its number of users; the table is null while unused.
struct GFXLUT {
    u8 nRefs;
    u8* pTable;
};

static GFXLUT s_MulLut;
static GFXLUT s_DivLut;
static bool s_bBuilt;          // GfxTablesInit holds one reference to each table
static bool s_bExitRegistered;

static const u32 GFXLUT_BYTES = 256 * 256;
static const u32 HUE_TABLE_BYTES = 2560;

//------------------------------------------------------------------------------------------------
// Reference-counted tables
//------------------------------------------------------------------------------------------------

static void FillMulTable(u8* pTable) {
    for (u32 a = 0; a < 256; a++)
        for (u32 b = 0; b < 256; b++) pTable[a * 256 + b] = (u8)(a * b / 255);
}

static void FillDivTable(u8* pTable) {
    for (u32 a = 0; a < 256; a++) {
        pTable[a * 256] = 255;
        for (u32 b = 1; b < 256; b++) {
            u32 q = 255 * a / b;
            pTable[a * 256 + b] = (u8)(q < 255 ? q : 255);
        }
    }
    pTable[0] = 0;
}

// One more user of the table; allocates it for the first. Every call refills the table with
// the same bytes. A failure leaves the count as it was.
static u8* AcquireLut(GFXLUT* pLut, void (*pfnFill)(u8*)) {
    if (pLut->nRefs == 255) return nullptr;  // the u8 count would wrap
    if (pLut->nRefs == 0) {
        if (MemInit() != 0) return nullptr;
        pLut->pTable = (u8*)MemAlloc(GFXLUT_BYTES, "GFXLUT Table");
        if (!pLut->pTable) return nullptr;
    }
    pLut->nRefs++;
    pfnFill(pLut->pTable);
    return pLut->pTable;
}

static u32 ReleaseLut(GFXLUT* pLut) {
    if (pLut->nRefs == 0) return 1;
    if (--pLut->nRefs == 0) {
        MemFree(pLut->pTable);
        pLut->pTable = nullptr;
    }
    return 0;
}

u8* GfxLutMulAcquire(void) { return AcquireLut(&s_MulLut, FillMulTable); }
u8* GfxLutDivAcquire(void) { return AcquireLut(&s_DivLut, FillDivTable); }
u32 GfxLutMulRelease(void) { return ReleaseLut(&s_MulLut); }
u32 GfxLutDivRelease(void) { return ReleaseLut(&s_DivLut); }

//------------------------------------------------------------------------------------------------
// Hue table and the process-wide set
//------------------------------------------------------------------------------------------------

u32 CreateHueTable(void) {
    u8* p = (u8*)MemAlloc(HUE_TABLE_BYTES, "color/CreateHueTable");
    if (!p) return 1;
    g_pHueTable = p;
    for (u32 i = 0; i < 256; i++) {
        p[i] = p[256 + i] = 0;                  //    0 -  511: 0
        p[512 + i] = (u8)i;                     //  512 -  767: rising
        p[768 + i] = p[1024 + i] = 255;         //  768 - 1279: 255
        p[1280 + i] = (u8)(255 - i);            // 1280 - 1535: falling
        p[1536 + i] = p[1792 + i] = 0;          // 1536 - 2047: 0
        p[2048 + i] = (u8)i;                    // 2048 - 2303: rising
        p[2304 + i] = 255;                      // 2304 - 2559: 255
    }
    return 0;
}

void GfxTablesFree(void) {
    if (!s_bBuilt) return;
    s_bBuilt = false;
    GfxLutMulRelease();
    GfxLutDivRelease();
    MemFree(g_pHueTable);
    g_pHueTable = g_pMulTable = g_pDivTable = nullptr;
}

u32 GfxTablesInit(void) {
    if (s_bBuilt) return 0;
    OsalInit();
    if (MemInit() != 0) return 1;
    u8* pMul = GfxLutMulAcquire();
    u8* pDiv = pMul ? GfxLutDivAcquire() : nullptr;
    if (!pDiv || CreateHueTable() != 0) {
        if (pDiv) GfxLutDivRelease();
        if (pMul) GfxLutMulRelease();
        return 1;
    }
    g_pMulTable = pMul;
    g_pDivTable = pDiv;
    s_bBuilt = true;
    if (!s_bExitRegistered) s_bExitRegistered = g_HostProcess.pfnAtExit(GfxTablesFree) == 0;
    return 0;
}

//------------------------------------------------------------------------------------------------
// Conversions
//------------------------------------------------------------------------------------------------

u32 HsvToRgb(u8* pRgb, u32 nHsv) {
    u32 h = (nHsv & 0xFFFF) % 1536, s = (nHsv >> 16) & 0xFF, v = nHsv >> 24;
    const u8* pMul = g_pMulTable;
    u32 nChroma = pMul[s * 256 + v];
    u32 nBase = v - nChroma;
    pRgb[0] = (u8)(pMul[g_pHueTable[h + 1024] * 256 + nChroma] + nBase);
    pRgb[1] = (u8)(pMul[g_pHueTable[h + 512] * 256 + nChroma] + nBase);
    pRgb[2] = (u8)(pMul[g_pHueTable[h] * 256 + nChroma] + nBase);
    return 0;
}

enum { R = 0, G = 1, B = 2 };

u32 RgbToHsv(u32* pHsv, u32 nRgb) {
    const u32 c[3] = {nRgb & 0xFF, (nRgb >> 8) & 0xFF, (nRgb >> 16) & 0xFF};
    // Largest, smallest and middle channel; on ties the order below decides (blue counts as
    // the largest when it equals red, and so on).
    int nMax, nMin, nMid;
    if (c[R] <= c[G]) {
        if (c[R] > c[B])       nMax = G, nMin = B, nMid = R;
        else if (c[G] > c[B])  nMax = G, nMin = R, nMid = B;
        else                   nMax = B, nMin = R, nMid = G;
    } else if (c[R] > c[B]) {
        if (c[G] < c[B])       nMax = R, nMin = G, nMid = B;
        else                   nMax = R, nMin = B, nMid = G;
    } else {
        nMax = B, nMin = G, nMid = R;
    }

    const u8* pDiv = g_pDivTable;
    u32 v = c[nMax];
    u32 k = pDiv[c[nMin] * 256 + v];  // min / max on the byte scale
    u32 s = 255 - k;
    *pHsv = (*pHsv & 0xFFFF) | (s << 16) | (v << 24);
    if (k == 255) return 0;  // grey: no hue

    u32 f = pDiv[((pDiv[c[nMid] * 256 + v] - k) & 0xFF) * 256 + s];  // position in the sector
    u32 h;
    if (nMax == R)      h = nMin == B ? f : 1536 - f;
    else if (nMax == G) h = nMin == B ? 512 - f : 512 + f;
    else                h = nMin == R ? 1024 - f : 1024 + f;
    *pHsv = (*pHsv & 0xFFFF0000u) | h;
    return 0;
}
