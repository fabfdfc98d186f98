// What the three mesh scenes build, and the parameters that drive it at a scene time e (ms):
// the bevelled cube (SceneCube), the sliced cube (SceneCubePieces) and the star prisms
// (SceneShapes). Free of OpenGL, so that tests and benchmarks build exactly the shapes the
// scenes draw, without a window. The scenes take every size, inset, plane and act from here.
#pragma once

#include "geometry/mesh.h"
#include "geometry/splitmesh.h"
#include "osal/types.h"

// A square prism centred on the origin, as one polygon mesh: the square's corners lie on the
// diagonals at fRadius from the z axis (at (+-0.707 r, +-0.707 r)), wound clockwise seen from
// +z, and it spans z from fDepth / 2 down to -fDepth / 2. The two caps are smooth when
// bSmoothCaps, the sides always flat. 0 with *ppMesh set; 1 when out of memory, *ppMesh
// unchanged.
u32 CreateCentredSquarePrism(COMPLEXMESH** ppMesh, f32 fRadius, f32 fDepth, bool bSmoothCaps);

// The cube a scene starts from, as CreateCentredSquarePrism takes it.
struct SCENE_CUBE {
    f32 fRadius;
    f32 fDepth;
    bool bSmoothCaps;
};
// CreateCentredSquarePrism with the cube's three values.
u32 CreateSceneCube(COMPLEXMESH** ppMesh, const SCENE_CUBE& cube);

// A turn of fDegrees about the axis (x, y, z), as glRotatef takes it (the axis need not be of
// unit length).
struct SCENE_TURN {
    f32 fDegrees;
    f32 x, y, z;
};
// The column-major matrix of the turn, worked out as OpenGL defines glRotatef: the axis is
// normalised first.
void TurnMatrix(f32 m[16], const SCENE_TURN& turn);

// ---- The bevelled cube: side 3, flat, bevelled in two stages ----

inline constexpr SCENE_CUBE BEVELLED_CUBE = {2.121f, 3.0f, false};
// The scene hands over to the sliced cube at this scene time; its last frame lies before it.
inline constexpr u32 BEVELLED_CUBE_HANDOVER_MS = 14000;
// A bevel stage whose inset is not above this does not run.
inline constexpr f32 BEVEL_STAGE_MIN_INSET = 0.0001f;
// The insets of the two bevel stages at e: the first grows from 0 to 0.15 over 3500 to
// 5000 ms, the second from 0 to 0.05 over 7000 to 8500 ms. Each bevels flat (SmoothMesh with
// no smooth caps or sides) what the stage before it left.
struct CUBE_BEVELS {
    f32 fFirst, fSecond;
};
CUBE_BEVELS BevelledCubeInsets(u32 e);

// ---- The sliced cube: side 2 with smooth caps, rounded twice, cut by four turning planes ----

inline constexpr SCENE_CUBE SLICED_CUBE = {1.414f, 2.0f, true};
// The last scene time the scene draws; the star prisms take over in the pass after it.
inline constexpr u32 SLICED_CUBE_LAST_MS = 16000;
// The rounded cube: SmoothMesh(pSharp, 0.2, smooth caps and sides), then SmoothMesh of that by
// 1/15. 0 with *ppRounded set; 1 when out of memory, nothing left allocated.
u32 RoundSlicedCube(COMPLEXMESH** ppRounded, const COMPLEXMESH* pSharp);
// The rounded cube built from a sharp SLICED_CUBE of its own (the scene keeps its sharp cube
// and rounds it every frame). As RoundSlicedCube.
u32 CreateRoundedSlicedCube(COMPLEXMESH** ppRounded);
// The turn of the cutting planes at e: still until 3000 ms, then 50 degrees per second about
// (0.5, 0.7, 0.2).
SCENE_TURN SlicePlaneTurn(u32 e);
// The four cutting planes in cutting order, y = 0.15, 0.1, -0.1, -0.15 with normal +y, each
// point and normal transformed by the column-major matrix m (the turn, no translation).
void SlicePlanes(const f32 m[16], SPLITPLANE planes[4]);
// SlicePlanes under TurnMatrix(SlicePlaneTurn(e)).
void SlicePlanesAt(u32 e, SPLITPLANE planes[4]);
// Cuts pWhole by the four planes in turn, each cut taking the next slice off the front of what
// is left, into five slices from the front of the first plane on; only the first cut closes
// its front slice with a cover and only the last its back. pWhole is not changed. 0 with the
// five slices set; 1 when out of memory, nothing left allocated.
u32 CutIntoSlices(const COMPLEXMESH* pWhole, const SPLITPLANE planes[4], COMPLEXMESH* pSlices[5]);

// ---- The star prisms: star A (8 corners), then star B (10 corners), 2 deep ----

inline constexpr u32 STAR_MAX_CORNERS = 10;
// The last scene time the scene draws; the closing scene takes over in the pass after it.
inline constexpr u32 STAR_SCENE_LAST_MS = 25000;

enum STAR_TREATMENT { STAR_WIPE_IN, STAR_BEVEL, STAR_WIPE_OUT };
// One act: [nFrom, nTo) in scene time, the star and what is done to it.
struct STAR_ACT {
    u32 nFrom, nTo;
    u32 nCorners;  // 8: star A, 10: star B
    STAR_TREATMENT treatment;
};
inline constexpr u32 STAR_ACT_COUNT = 6;
// Each star is wiped in for 3000 ms, bevelled for 6000 ms and wiped out for 3000 ms; star A
// from 500 ms, star B from 12500 ms.
extern const STAR_ACT STAR_ACTS[STAR_ACT_COUNT];
// The act running at e, or -1 between acts.
int StarActAt(u32 e);

// Storage for a star outline: a MESHPOLY of up to STAR_MAX_CORNERS corners and its points.
struct STAR_OUTLINE {
    alignas(4) u8 poly[sizeof(MESHPOLY) + STAR_MAX_CORNERS * sizeof(u32)];
    VEC3 points[STAR_MAX_CORNERS];
};
// The prism of act nAct at e into ppPrism: the star outline in *pOutline (corner 0 at the
// top, corners clockwise as the viewer sees them, flat; even corners breathe about radius 2,
// odd ones about 2 on star A or 1.2 on star B), extruded 2 along -z and centred on z = 0.
// 0 with *ppPrism set; 1 when out of memory.
u32 CreateStarPrism(COMPLEXMESH** ppPrism, STAR_OUTLINE* pOutline, int nAct, u32 e);
// The first bevel inset of a bevel act at e, pulsing from 0.001 up to 0.2 and back every
// 1500 ms; the second stage bevels by a third of it. Both bevel with smooth caps and sides.
f32 StarBevelInset(u32 e);
// The plane of a wipe act at e: horizontal, sweeping down from y = 4 to -4 over the act; its
// normal is +y while wiping in, -y while wiping out. The part in front of it is kept.
SPLITPLANE StarWipePlane(int nAct, u32 e);
