#include "app/scene.h"

#include <GL/gl.h>
#include <cstring>

#include "app/democlock.h"
#include "osal/memory.h"
#include "render/camera.h"
#include "render/meshdraw.h"

SIMPLEMESH g_RootNode;

void ResetMeshNode(SIMPLEMESH* pNode) {
    pNode->pFirstChild = nullptr;
    pNode->pNextSibling = nullptr;
    pNode->nFlags |= SIMPLEMESH_MATRIX;
    std::memcpy(pNode->fMatrix, g_IdentityMatrix, sizeof(pNode->fMatrix));
}

void SetRootNode(SIMPLEMESH* pChild, f32 fZ) {
    g_RootNode = SIMPLEMESH{};
    g_RootNode.pFirstChild = pChild;
    g_RootNode.nFlags = SIMPLEMESH_MATRIX;
    std::memcpy(g_RootNode.fMatrix, g_IdentityMatrix, sizeof(g_RootNode.fMatrix));
    g_RootNode.fMatrix[14] = fZ;  // column-major: the z translation
    SetMeshTreeDepths(&g_RootNode);
}

void PlaceUnderRoot(SIMPLEMESH* pMesh, f32 fZ) {
    ResetMeshNode(pMesh);
    SetRootNode(pMesh, fZ);
}

u32 ElapsedSince(u32* pnStart, u32 nNow) {
    if (*pnStart > nNow) *pnStart = nNow;
    return nNow - *pnStart;
}

u32 SceneTime(u32* pnStart) { return ElapsedSince(pnStart, GetDemoTime()); }

u32 KeptCubeFrame(KEPTCUBE* pKept, const SCENE_CUBE& cube) {
    if (!pKept->bStarted) {
        pKept->bStarted = 1;
        CreateSceneCube(&pKept->pCube, cube);
        pKept->nStart = GetDemoTime();
    } else if (!pKept->pCube) {
        CreateSceneCube(&pKept->pCube, cube);
    }
    return SceneTime(&pKept->nStart);
}

void KeptCubeRelease(KEPTCUBE* pKept) {
    MemFree(pKept->pCube);
    pKept->pCube = nullptr;
    pKept->bStarted = 0;
}

void ClearScene(f32 r, f32 g, f32 b) {
    SetClearColor(r, g, b, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void DrawRootNode(void) {
    glEnable(GL_LIGHTING);
    DrawMeshTree(&g_RootNode);
    glDisable(GL_LIGHTING);
}
