// Drawing of SIMPLEMESH trees with OpenGL 1.1 vertex arrays and the modelview stack, each node
// followed by its flat shadow: its vertices projected from the point g_ShadowLight onto the
// plane z = -35 of eye space and its triangles drawn there again, unlit, in the clear colour
// darkened to two thirds of its saturation and value. No stencil buffer is used.
//
// Shadows can also be gathered from many tree draws into a SHADOWBATCH and drawn together in
// one draw. Every shadow lies on the plane in the one shadow colour, so as long as everything
// lit lies in front of the plane and the clear colour stays, the picture is the same as with
// each shadow drawn right after its node; the renderer is spared a switch of lighting (a new
// fragment state for a software renderer) and a draw per node.
#pragma once

#include "osal/types.h"

struct SIMPLEMESH;

// The shadow plane, z in eye space.
constexpr f32 SHADOW_PLANE_Z = -35.0f;

// Scratch buffer of projected shadow vertices, three f32 each, shared by every node: a block
// "Shadow vertices" that ShadowBufferCreate allocates at start-up and ShadowBufferFree frees
// at shut-down, and that the shadow drawing grows (never shrinks). g_nShadowVertices is its
// capacity in vertices; a null buffer has capacity 0 and is allocated on first use.
extern f32* g_pShadowVertices;
extern u32 g_nShadowVertices;

// Frees any buffer held, then allocates one for 1000 vertices; a refused block leaves a null
// buffer of capacity 0. Returns 0.
u32 ShadowBufferCreate(void);
// Frees the buffer: null, capacity 0. Returns 0.
u32 ShadowBufferFree(void);
// The light the shadows are cast from, in eye space; the entry rewrites it every frame.
extern f32 g_ShadowLight[3];

// LinkMeshTree(pRoot), then nDepth of every node = its parent's + 1 (0 without a parent).
// Returns 0.
u32 SetMeshTreeDepths(SIMPLEMESH* pRoot);
// Draws the tree below pRoot (null draws nothing) in pre-order, each node with its ancestors'
// matrices and its own, with its own vertex and normal arrays or else its nearest ancestor's
// (a node with no array to draw from draws no triangles), then its shadow. Leaves the vertex
// and normal arrays enabled, the modelview stack as deep as before and the identity loaded.
// Needs SetMeshTreeDepths. Returns 0.
u32 DrawMeshTree(SIMPLEMESH* pRoot);
// Projects the vertices pNode is drawn with (its own, else its nearest ancestor's) through
// the current modelview matrix into g_pShadowVertices, growing it first when it holds no more
// vertices than that, and draws pNode's triangles there, unlit, in the shadow colour (lighting
// is enabled afterwards when it draws). Leaves the shadow colour current and the modelview
// matrix as it found it. Needs the colour tables and the vertex array enabled (DrawMeshTree
// enables it). 0, or 1 (nothing drawn) when the buffer cannot grow.
u32 DrawMeshShadow(SIMPLEMESH* pNode);

// Shadows gathered for one draw: nVertices projected corners at the start of g_pShadowVertices,
// three per shadow triangle in drawing order. Start it zeroed; nothing else may draw a shadow
// (DrawMeshTree, DrawMeshShadow) between the first gathering and DrawShadowBatch.
struct SHADOWBATCH {
    u32 nVertices;
    u8 bGathered;  // some node was gathered, even one without triangles
};
// Draws the tree as DrawMeshTree does, but gathers each node's shadow into pBatch instead of
// drawing it: the node's triangles projected through the same transform, appended to
// g_pShadowVertices (grown first to max(capacity + 200, vertices needed) when it cannot hold
// them). Leaves the arrays enabled, the stack and the identity as DrawMeshTree does; lighting
// and the current colour are not touched, and the vertex array stays bound to the last node's
// vertices. 0, or 1 when the buffer could not grow for some node (its shadow is left out, the
// drawing goes on).
u32 DrawMeshTreeBatched(SIMPLEMESH* pRoot, SHADOWBATCH* pBatch);
// Draws the shadows gathered in pBatch in one draw, unlit, in the shadow colour, through the
// identity, then empties it. As DrawMeshShadow, it leaves the shadow colour current when
// anything was gathered, lighting enabled and the vertex array bound to g_pShadowVertices when
// it draws; the modelview matrix stays as it was. Needs the colour tables and the vertex and
// normal arrays enabled, as the tree drawing leaves them (the normal array is not read: it is
// off during the draw and on again afterwards). Returns 0.
u32 DrawShadowBatch(SHADOWBATCH* pBatch);
