// The bevelled cube: a flat cube of side 3 slides in from the right, turns about its vertical
// axis while tilted towards the viewer, is bevelled twice (rebuilt from the sharp cube every
// frame), is zoomed in on by narrowing the field of view, and slides out to the left; at
// 14000 ms it hands over to the sliced cube within the same frame.
#include "render/gl.h"

#include "app/democlock.h"
#include "app/entry.h"
#include "app/scene.h"
#include "app/scenes.h"
#include "geometry/mesh.h"
#include "geometry/simplifymesh.h"
#include "geometry/smoothmesh.h"
#include "osal/glwindow.h"
#include "osal/memory.h"
#include "render/camera.h"
#include "render/meshdraw.h"

static const u32 CUBE_HANDOVER_MS = 14000;
static const u32 ZOOM_FROM_MS = 3000, ZOOM_TO_MS = 13999;  // inclusive
static const f32 SLIDE_DISTANCE = 6.7f;                    // x of the cube off screen
static const f32 SLIDE_MS = 1700;
static const f32 BEVEL_MIN = 0.0001f;  // a stage whose inset is not above this does not run

static struct {
    KEPTCUBE kept;  // the sharp cube, kept until release
    f32 fSavedProjection[16];
} s_Cube;

// The cube: a square with corners at (+-1.5, +-1.5, 0), extruded 3 along -z and centred on
// the origin, flat everywhere.
static const f32 CUBE_RADIUS = 2.121f, CUBE_DEPTH = 3.0f;

static f32 Clamp01(f32 x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

// The cube at scene time e, bevelled by the stages that run at e, as a triangle mesh; null
// when out of memory.
static SIMPLEMESH* BevelledCube(u32 e) {
    const f32 c1 = Clamp01(((f32)e - 3500) / 1500), c2 = Clamp01(((f32)e - 7000) / 1500);
    COMPLEXMESH *pM1 = nullptr, *pM2 = nullptr;
    const COMPLEXMESH* pMesh = s_Cube.kept.pCube;
    SIMPLEMESH* pSimple = nullptr;
    bool bOk = true;
    if (0.15f * c1 > BEVEL_MIN) {
        bOk = SmoothMesh(&pM1, pMesh, 0.15f * c1, 0, 0) == 0;
        pMesh = pM1;
    }
    if (bOk && 0.05f * c2 > BEVEL_MIN) {
        bOk = SmoothMesh(&pM2, pMesh, 0.05f * c2, 0, 0) == 0;
        pMesh = pM2;
    }
    if (bOk && SimplifyMesh(&pSimple, pMesh) != 0) pSimple = nullptr;
    MemFree(pM1);
    MemFree(pM2);
    return pSimple;
}

// The field of view from 3000 ms: a cut to 29 degrees, narrowing 1 degree per second, then
// widening 10 degrees per second back to 45 at the hand-over.
static f64 ZoomFieldOfView(u32 e) {
    const f32 fNarrowing = 32 - (f32)e / 1000, fWidening = 45 - (f32)(CUBE_HANDOVER_MS - e) / 100;
    return fNarrowing > fWidening ? fNarrowing : fWidening;
}

u32 SceneCube(bool bRelease) {
    if (bRelease) {
        KeptCubeRelease(&s_Cube.kept);
        return 0;
    }
    const u32 e = KeptCubeFrame(&s_Cube.kept, CUBE_RADIUS, CUBE_DEPTH, false);

    if (e >= CUBE_HANDOVER_MS) {
        SceneCube(true);
        g_pfnScene = SceneCubePieces;
        SceneCubePieces(false);
        return 0;
    }
    ClearScene(0.2f, 0.3f, 0.1f);
    SIMPLEMESH* pSimple = s_Cube.kept.pCube ? BevelledCube(e) : nullptr;
    if (!pSimple) return 0;  // out of memory: this frame shows the background only

    PlaceUnderRoot(pSimple, -7);
    f64 g1, g2;
    EaseCurve(&g1, Clamp01((f32)e / SLIDE_MS), 1.5);
    TranslateMeshNode(pSimple, SLIDE_DISTANCE * (f32)(1 - g1), 0, 0);
    EaseCurve(&g2, Clamp01((f32)(CUBE_HANDOVER_MS - e) / SLIDE_MS), 1.5);
    TranslateMeshNode(pSimple, -SLIDE_DISTANCE * (f32)(1 - g2), 0, 0);
    RotateMeshNode(pSimple, 30, 1, 0, 0);
    RotateMeshNode(pSimple, 0.02f * (f32)e - 50, 0, 1, 0);

    glColor3f(0.7f, 0.7f, 1.0f);
    glEnable(GL_LIGHTING);
    const bool bZoom = e >= ZOOM_FROM_MS && e <= ZOOM_TO_MS;
    if (bZoom) {
        OSAL_GL_SIZE size;
        OsalGlGetMode(&size, nullptr);
        glGetFloatv(GL_PROJECTION_MATRIX, s_Cube.fSavedProjection);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(ZoomFieldOfView(e), (f64)size.nWidth / (f64)size.nHeight, 0.1, 100);
        glMatrixMode(GL_MODELVIEW);
    }
    DrawMeshTree(&g_RootNode);
    if (bZoom) {
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(s_Cube.fSavedProjection);
        glMatrixMode(GL_MODELVIEW);
    }
    glDisable(GL_LIGHTING);
    MemFree(pSimple);
    return 0;
}
