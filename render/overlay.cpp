// The spectrum overlay: texels from the spectrum through the colour tables, uploaded to
// texture name 1 and drawn as one additive quad that covers the view.
#include "render/overlay.h"

#include "render/gl.h"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/analysis.h"
#include "audio/music.h"
#include "render/colour.h"

static bool SoundtrackLoaded(void) { return g_pMusicData != nullptr; }
static bool HasGl14(void) { return GLEW_VERSION_1_4; }

const OVERLAY_HOST g_OverlayHostDefault = {SoundtrackLoaded, HasGl14};
OVERLAY_HOST g_OverlayHost = g_OverlayHostDefault;

// Saturation taken off each end colour (of 255): the bands stay soft.
static const u32 OVERLAY_DESATURATION = 50;

//------------------------------------------------------------------------------------------------
// Texels
//------------------------------------------------------------------------------------------------

// A spectrum value rounded to the nearest integer (ties to even). Values beyond +-10^7, far
// above anything the analysis gives, are held there so that 2a - b fits; NaN counts as 0.
static i32 RoundBin(f32 f) {
    if (std::isnan(f)) return 0;
    return (i32)std::lrint(std::clamp(f, -1.0e7f, 1.0e7f));
}

static u8 ClampByte(i32 n) { return (u8)std::clamp(n, 0, 255); }

// Takes OVERLAY_DESATURATION off the colour's saturation (to 0 when it has no more).
static void Desaturate(u8* pRgb) {
    u32 nHsv = 0;  // a grey leaves the hue unwritten
    RgbToHsv(&nHsv, pRgb[0] | (u32)pRgb[1] << 8 | (u32)pRgb[2] << 16);
    u32 s = (nHsv >> 16) & 0xFF;
    s = s > OVERLAY_DESATURATION ? s - OVERLAY_DESATURATION : 0;
    HsvToRgb(pRgb, (nHsv & 0xFF00FFFF) | s << 16);
}

u32 BuildOverlayTexels(u8* pTexels, const f32* pSpectrum) {
    memset(pTexels, 0, OVERLAY_TEXTURE_BYTES);
    for (u32 j = 0; j < OVERLAY_BANDS; j++) {
        // Each end colour pushes its bin away from the neighbour, exaggerating their contrast.
        u8 a[3], b[3];
        for (u32 i = 0; i < 3; i++) {
            i32 na = RoundBin(pSpectrum[2 * j + 20 * i]);
            i32 nb = RoundBin(pSpectrum[2 * j + 1 + 20 * i]);
            a[i] = ClampByte(2 * na - nb);
            b[i] = ClampByte(2 * nb - na);
        }
        Desaturate(a);
        Desaturate(b);
        u8* pRow = pTexels + j * OVERLAY_TEXTURE_WIDTH * 3;
        // Texel k is a mix of a and b by k / 7 (truncated); texels 0 and 7 stay black, so the
        // band fades out at both sides of the screen.
        const u32 nLast = OVERLAY_TEXTURE_WIDTH - 1;
        for (u32 k = 1; k < nLast; k++)
            for (u32 i = 0; i < 3; i++) pRow[k * 3 + i] = (u8)((a[i] * (nLast - k) + b[i] * k) / nLast);
    }
    return 0;
}

//------------------------------------------------------------------------------------------------
// Drawing
//------------------------------------------------------------------------------------------------

u32 DrawOverlay(void) {
    if (!g_OverlayHost.pfnSoundtrackLoaded() || !g_OverlayHost.pfnHasGl14()) return 0;
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);

    u8 texels[OVERLAY_TEXTURE_BYTES];
    BuildOverlayTexels(texels, g_fSpectrum);
    glBindTexture(GL_TEXTURE_2D, OVERLAY_TEXTURE_NAME);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, OVERLAY_TEXTURE_WIDTH, OVERLAY_TEXTURE_HEIGHT, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, texels);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (f32)GL_REPLACE);  // the texel is the colour

    glBlendEquation(GL_FUNC_ADD);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);  // added to the frame
    glDisable(GL_DEPTH_TEST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    // At z = -3 under the demo's 45 degree projection the quad covers the whole view; its
    // corners go clockwise on screen, the front-facing order. t = 10/16 at the top: the ten
    // band rows span its height.
    const f32 t = (f32)OVERLAY_BANDS / (f32)OVERLAY_TEXTURE_HEIGHT;
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, t);
    glVertex3f(-2.3f, 1.25f, -3.0f);
    glTexCoord2f(1.0f, t);
    glVertex3f(2.3f, 1.25f, -3.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(2.3f, -1.25f, -3.0f);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(-2.3f, -1.25f, -3.0f);
    glEnd();

    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    return 0;
}
