// The spectrum overlay: a full-screen quad added on top of every frame, whose 8 x 16 texture
// is rebuilt each frame from g_fSpectrum. Magnified with linear filtering it gives ten soft
// horizontal bands of colour, bottom to top, each a horizontal gradient between two colours
// taken from neighbouring spectrum bins, black at its left and right ends.
//
// Texture: GL name 1, GL_TEXTURE_2D, GL_RGB bytes, rows stored bottom first. OverlayStart binds
// it first, right after the soundtrack starts, and OverlayStop deletes it, right before the
// soundtrack stops; the overlay replaces its image every frame.
#pragma once

#include "osal/types.h"

enum : u32 {
    OVERLAY_TEXTURE_NAME = 1,
    OVERLAY_TEXTURE_WIDTH = 8,
    OVERLAY_TEXTURE_HEIGHT = 16,
    OVERLAY_BANDS = 10,  // texel rows 0..9 carry bands; rows 10..15 stay black
    OVERLAY_TEXTURE_BYTES = OVERLAY_TEXTURE_WIDTH * OVERLAY_TEXTURE_HEIGHT * 3,
    OVERLAY_SPECTRUM_BINS = 60,  // g_fSpectrum[0..59] are read
};

// What the overlay asks of its surroundings, as a table so that a test can answer otherwise.
struct OVERLAY_HOST {
    // The soundtrack is loaded. Default: the music holds its image (g_pMusicData).
    bool (*pfnSoundtrackLoaded)(void);
    // The current context offers OpenGL 1.4 with its entry points (glBlendEquation). Default:
    // GLEW_VERSION_1_4, valid once glewInit has run for the context.
    bool (*pfnHasGl14)(void);
};
extern OVERLAY_HOST g_OverlayHost;
extern const OVERLAY_HOST g_OverlayHostDefault;

// Fills pTexels (OVERLAY_TEXTURE_BYTES, rows bottom first, R G B per texel) from the spectrum
// values pSpectrum[0..59], read as colour intensities on the byte scale. Band j takes channel
// i (0 red, 1 green, 2 blue) from bins 2j + 20i and 2j + 1 + 20i, rounded to the nearest
// integer: a and b give its end colours clamp(2a - b, 0, 255) and clamp(2b - a, 0, 255), each
// desaturated by 50 of 255 in HSV; texels 1..6 run between them, texels 0 and 7 are black.
// Needs the colour tables. Returns 0.
u32 BuildOverlayTexels(u8* pTexels, const f32* pSpectrum);

// After MusicStart: binds texture name 1 to GL_TEXTURE_2D when the soundtrack is loaded (the
// name is used without being generated). A second start before OverlayStop does nothing.
// Returns 0.
u32 OverlayStart(void);
// Before MusicStop: deletes texture name 1 when OverlayStart bound it. Returns 0.
u32 OverlayStop(void);

// Once per frame after the scene and the spectrum update: rebuilds the texture from
// g_fSpectrum and adds the quad to the frame. Does nothing without the soundtrack or without
// OpenGL 1.4. Leaves the modelview matrix at the identity, depth testing on, blending and
// texturing off, the texture bound. Returns 0.
u32 DrawOverlay(void);
