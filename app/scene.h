// What every scene shares: the root node it draws its meshes through, its clock (a start
// stamp clamped so that the scene time never goes negative), its clear and its lit draw.
//
// A scene is a callback (SCENE_PROC, app/entry.h) with file-level statics: a started flag, a
// start stamp in demo time and its objects. The first call with bRelease false sets the flag,
// takes the stamp and builds what the scene keeps. Every frame measures e = SceneTime(&start),
// clears with ClearScene, hangs its mesh under g_RootNode with PlaceUnderRoot and draws it with
// DrawRootNode. A scene hands over by calling itself with bRelease true and storing the next
// callback in g_pfnScene; some scenes then draw the next scene's first frame at once.
#pragma once

#include "app/scenegeometry.h"
#include "geometry/mesh.h"
#include "osal/types.h"

// The root of the tree every scene draws: no geometry of its own, only a matrix, with the
// scene's mesh as its one child. Set up afresh before each use.
extern SIMPLEMESH g_RootNode;

// Readies pNode to hang under the root: no first child, no next sibling, SIMPLEMESH_MATRIX set
// and the identity matrix. Its geometry is left as it is.
void ResetMeshNode(SIMPLEMESH* pNode);
// g_RootNode := a node with pChild as its only child (pChild's links are not touched), no
// geometry, SIMPLEMESH_MATRIX and the identity matrix moved to z = fZ (0: the identity); then
// SetMeshTreeDepths(&g_RootNode).
void SetRootNode(SIMPLEMESH* pChild, f32 fZ);
// ResetMeshNode(pMesh), then SetRootNode(pMesh, fZ): the usual placing of a scene's mesh.
void PlaceUnderRoot(SIMPLEMESH* pMesh, f32 fZ);

// The cube a scene keeps from frame to frame, and the scene's clock.
struct KEPTCUBE {
    u8 bStarted;
    u32 nStart;          // demo time of the first frame (ms)
    COMPLEXMESH* pCube;  // null while out of memory: built again on the next frame
};
// One frame of a scene that keeps a cube: on its first call the scene starts (its stamp is
// taken) and the cube is built with CreateSceneCube(cube); on a later call a cube that a
// refused allocation left out is built again. Returns the scene time (ms).
u32 KeptCubeFrame(KEPTCUBE* pKept, const SCENE_CUBE& cube);
// Frees the cube and clears the started flag, so that the scene called again starts afresh.
void KeptCubeRelease(KEPTCUBE* pKept);

// Scene time in ms at demo time nNow: *pnStart is first lowered to nNow when it lies later,
// so the difference is never negative. Returns nNow - *pnStart.
u32 ElapsedSince(u32* pnStart, u32 nNow);
// ElapsedSince(pnStart, GetDemoTime()): one reading of the demo clock.
u32 SceneTime(u32* pnStart);

// SetClearColor(r, g, b, 0), then clears the colour and depth buffers.
void ClearScene(f32 r, f32 g, f32 b);
// Draws the tree under g_RootNode lit: lighting on, DrawMeshTree(&g_RootNode), lighting off.
// Needs SetRootNode (or PlaceUnderRoot) first.
void DrawRootNode(void);
