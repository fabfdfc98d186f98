/*
 * Tests drawing of mesh trees, where each node is drawn under its ancestors' matrices and may
 * reuse its parent's vertex arrays, and each node's shadow is projected from the eye-space light
 * g_ShadowLight onto the plane at SHADOW_PLANE_Z. Projected shadow vertices go into one shared
 * buffer, g_pShadowVertices, whose capacity is g_nShadowVertices. DrawMeshTree draws each shadow
 * straight after its node. DrawMeshTreeBatched instead gathers the shadows into a SHADOWBATCH, and
 * DrawShadowBatch draws them all later and empties the batch. Polygons are captured through GL
 * feedback, and FailingHeap refuses chosen allocations, so the tests can cover buffer growth and
 * failure.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <cmath>
#include <functional>
#include <vector>

#include "geometry/mesh.h"
#include "render/camera.h"
#include "support/gltest.h"
#include "render/meshdraw.h"
#include "support/hostfake.h"

namespace {

// Normals for three-vertex nodes, all facing +z.
const VEC3 UP[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
const TRIANGLE ONE_TRIANGLE[1] = {{0, 1, 2}};

// A node with the given arrays (not owned) and no links yet.
SIMPLEMESH Node(const VEC3* pVertices, const VEC3* pNormals, u32 nVertices, const TRIANGLE* pTriangles,
                u32 nTriangles) {
    // Links, depth and matrix start zeroed; a node built with null arrays draws with its parent's
    // arrays.
    SIMPLEMESH node = {};
    node.pVertices = (VEC3*)pVertices;
    node.pNormals = (VEC3*)pNormals;
    node.nVertices = nVertices;
    node.pTriangles = (TRIANGLE*)pTriangles;
    node.nTriangles = nTriangles;
    return node;
}

// Checks each coordinate on its own, so a failure names the coordinate that is off.
void ExpectNear(const POINT3& got, const POINT3& want, f32 fTolerance, const char* pszWhat) {
    for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], want[i], fTolerance) << pszWhat << " coordinate " << i;
}

class MeshDraw : public GlTest {
  protected:
    // The buffer is created after the GL fixture and freed before it, so each test starts from the
    // start-up buffer of 1000 vertices.
    void SetUp() override {
        GlTest::SetUp();
        ASSERT_EQ(ShadowBufferCreate(), 0u);
        ASSERT_NE(g_pShadowVertices, nullptr);
    }
    void TearDown() override {
        ShadowBufferFree();
        GlTest::TearDown();
    }
    // The buffer holds three floats per vertex, which is why the size checks use 12 bytes per
    // vertex.
    POINT3 ShadowVertex(u32 i) const {
        return {g_pShadowVertices[3 * i], g_pShadowVertices[3 * i + 1], g_pShadowVertices[3 * i + 2]};
    }
    static void SetLight(f32 x, f32 y, f32 z) { g_ShadowLight[0] = x, g_ShadowLight[1] = y, g_ShadowLight[2] = z; }
};

TEST_F(MeshDraw, TreeDepthsCountAncestors) {
    SIMPLEMESH root = {}, a = {}, b = {}, c = {}, d = {};
    root.pFirstChild = &a;
    a.pFirstChild = &b;
    b.pNextSibling = &c;
    a.pNextSibling = &d;
    // Depths are preset to 99 so that every expected value must be written, not left at zero.
    for (SIMPLEMESH* p : {&root, &a, &b, &c, &d}) p->nDepth = 99;
    EXPECT_EQ(SetMeshTreeDepths(&root), 0u);
    EXPECT_EQ(root.nDepth, 0u);
    EXPECT_EQ(a.nDepth, 1u);
    EXPECT_EQ(b.nDepth, 2u);
    EXPECT_EQ(c.nDepth, 2u);
    EXPECT_EQ(d.nDepth, 1u);
    // c hangs from b as a sibling, yet its parent is a, the node whose child list holds both.
    EXPECT_EQ(c.pParent, &a);
}

// root (matrix G) -> parent (matrix P, vertices, no triangles) -> child A (own matrix, own
// vertices) and child B (own matrix, no arrays of its own).
TEST_F(MeshDraw, NodesDrawWithTheirAncestorsMatricesAndInheritedArrays) {
    glDisable(GL_CULL_FACE);  // this test is about positions, not facing
    const VEC3 parentVertices[3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const VEC3 childVertices[3] = {{0, 0, 0}, {0, 0.5f, 0}, {0.5f, 0.5f, 0}};
    SIMPLEMESH root = {};
    SIMPLEMESH parent = Node(parentVertices, UP, 3, nullptr, 0);
    SIMPLEMESH a = Node(childVertices, UP, 3, ONE_TRIANGLE, 1);
    SIMPLEMESH b = Node(nullptr, nullptr, 0, ONE_TRIANGLE, 1);
    root.pFirstChild = &parent;
    parent.pFirstChild = &a;
    a.pNextSibling = &b;
    TranslateMeshNode(&root, 0.5f, 0.0f, -10.0f);
    RotateMeshNode(&root, 30.0f, 1.0f, 0.0f, 0.0f);
    RotateMeshNode(&parent, 90.0f, 0.0f, 0.0f, 1.0f);
    TranslateMeshNode(&parent, 1.0f, 0.0f, 0.0f);
    TranslateMeshNode(&a, 0.0f, 1.0f, 0.0f);
    RotateMeshNode(&a, 45.0f, 0.0f, 1.0f, 0.0f);
    TranslateMeshNode(&b, -1.0f, 0.0f, 0.0f);
    glLoadIdentity();
    SetMeshTreeDepths(&root);
    SetLight(-0.2f, -1.2f, 0.0f);

    auto polygons = FeedbackPolygons([&] { DrawMeshTree(&root); });
    // The parent has no triangles and draws nothing; only the two leaves are drawn, each followed
    // by its shadow.
    ASSERT_EQ(polygons.size(), 4u) << "A, its shadow, B, its shadow";

    const auto gp = MatMul(root.fMatrix, parent.fMatrix);
    const auto gpa = MatMul(gp.data(), a.fMatrix);
    const auto gpb = MatMul(gp.data(), b.fMatrix);
    for (int i = 0; i < 3; i++) {
        const POINT3 va = {childVertices[i][0], childVertices[i][1], childVertices[i][2]};
        const POINT3 vb = {parentVertices[i][0], parentVertices[i][1], parentVertices[i][2]};
        ExpectNear(polygons[0][i], WindowPoint(gpa.data(), va), 0.01f, "A: grandparent x parent x own");
        ExpectNear(polygons[2][i], WindowPoint(gpb.data(), vb), 0.01f, "B: the parent's vertices, own matrix");

        // B's shadow is cast by the vertices B is drawn with, placed by B's transform.
        f32 e[3] = {vb[0], vb[1], vb[2]};
        // Shadow vertices are in eye space: the vertex is placed by the full matrix chain, then
        // moved along the ray from the light until z reaches the plane.
        TransformPoint(gpb.data(), e);
        const f32 t = (SHADOW_PLANE_Z - g_ShadowLight[2]) / (e[2] - g_ShadowLight[2]);
        const POINT3 shadow = {g_ShadowLight[0] + (e[0] - g_ShadowLight[0]) * t,
                               g_ShadowLight[1] + (e[1] - g_ShadowLight[1]) * t, SHADOW_PLANE_Z};
        // The shared buffer holds the last node's shadow, which is B's, so only B's vertices can
        // be read back here.
        ExpectNear(ShadowVertex(i), shadow, 1e-3f, "B's shadow vertex");
        // The shadow is drawn with the identity modelview, because its vertices are already in eye
        // space.
        ExpectNear(polygons[3][i], WindowPoint(g_IdentityMatrix, shadow), 0.01f, "B's shadow on screen");
    }
}

TEST_F(MeshDraw, TreeDrawingLeavesTheStackAsDeepAsItWasWithTheIdentity) {
    const VEC3 vertices[3] = {{0, 0, -5}, {0, 1, -5}, {1, 1, -5}};
    SIMPLEMESH root = Node(vertices, UP, 3, ONE_TRIANGLE, 1);
    SIMPLEMESH child = Node(nullptr, nullptr, 0, ONE_TRIANGLE, 1);
    SIMPLEMESH grandchild = Node(nullptr, nullptr, 0, ONE_TRIANGLE, 1);
    root.pFirstChild = &child;
    child.pFirstChild = &grandchild;
    TranslateMeshNode(&grandchild, 0.1f, 0.0f, 0.0f);
    SetMeshTreeDepths(&root);

    // The null root is tried first, so the state rules below hold even when nothing is drawn.
    for (SIMPLEMESH* pRoot : {(SIMPLEMESH*)nullptr, &root}) {
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glLoadIdentity();
        glPushMatrix();
        glTranslatef(3, 4, 5);
        const GLint nDepth = ModelviewDepth();
        EXPECT_EQ(DrawMeshTree(pRoot), 0u);
        // Drawing must leave the stack as deep as it found it; an unbalanced push or pop would
        // show up here.
        EXPECT_EQ(ModelviewDepth(), nDepth) << (pRoot ? "tree" : "null root");
        const auto m = CurrentModelview();
        // The translation set before the draw is gone afterwards: the tree leaves the identity in
        // the current matrix.
        for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], g_IdentityMatrix[i]) << i;
        EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
        EXPECT_TRUE(glIsEnabled(GL_NORMAL_ARRAY));
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        glPopMatrix();
    }
}

TEST_F(MeshDraw, ShadowVerticesMeetThePlaneOnTheRayFromTheLight) {
    // Light at (1, 2, 0); the node sits 5 units in front of the eye.
    SetLight(1.0f, 2.0f, 0.0f);
    // With the light at z 0 and the node moved to z -5, the first vertex lies at (1, 0, -5) in eye
    // space. t = -35 / -5 = 7, and y = 2 + (0 - 2) * 7 = -12, which gives the first expected
    // point.
    const VEC3 vertices[6] = {{1, 0, 0}, {2, 2, 0}, {3, 0, -30}, {1, 1, 10}, {0, 0, 5.0005f}, {7, 7, 4.9995f}};
    // The last two vertices sit 0.0005 from the light's depth. They are expected to land at (0, 0,
    // -35) and not far out along an almost flat ray.
    const POINT3 expected[6] = {
        {1, -12, -35},  // t = 7
        {8, 2, -35},
        {3, 0, -35},    // on the plane already
        {1, 9, -35},    // in front of the light: t = -7
        {0, 0, -35},    // level with the light (0.0005 above)
        {0, 0, -35},    // level with the light (0.0005 below)
    };
    SIMPLEMESH node = Node(vertices, vertices, 6, nullptr, 0);
    glLoadIdentity();
    glTranslatef(0, 0, -5);
    const auto m = CurrentModelview();
    glDisable(GL_LIGHTING);

    std::vector<std::vector<POINT3>> polygons;
    u32 nResult = 1;
    polygons = FeedbackPolygons([&] { nResult = DrawMeshShadow(&node); });
    EXPECT_EQ(nResult, 0u);
    EXPECT_TRUE(polygons.empty()) << "no triangles: nothing drawn";
    // The shadow vertices are still computed without triangles, but lighting is only turned on
    // when something is drawn.
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING)) << "nothing drawn: lighting untouched";
    for (u32 i = 0; i < 6; i++) ExpectNear(ShadowVertex(i), expected[i], 1e-4f, "shadow vertex");
    EXPECT_EQ(CurrentModelview(), m);

    // With triangles it draws them there, and leaves lighting on.
    node.pTriangles = (TRIANGLE*)ONE_TRIANGLE;
    node.nTriangles = 1;
    glDisable(GL_CULL_FACE);
    glEnableClientState(GL_VERTEX_ARRAY);  // as DrawMeshTree leaves it
    polygons = FeedbackPolygons([&] { DrawMeshShadow(&node); });
    ASSERT_EQ(polygons.size(), 1u);
    for (int i = 0; i < 3; i++)
        ExpectNear(polygons[0][i], WindowPoint(g_IdentityMatrix, expected[i]), 0.01f, "drawn shadow");
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_EQ(CurrentModelview(), m);
}

TEST_F(MeshDraw, ShadowBufferGrowsWhenANodeHasAsManyVerticesAsItHolds) {
    struct Case {
        u32 nVertices, nCapacityAfter;
    } cases[] = {{999, 1000}, {1000, 1200}, {1100, 1200}, {1200, 1400}, {2000, 2000}};
    SetLight(0.0f, 0.0f, 0.0f);
    for (const Case& c : cases) {
        std::vector<std::array<f32, 3>> vertices(c.nVertices, std::array<f32, 3>{0.5f, 0.25f, -7.0f});
        vertices.back() = {1.0f, -2.0f, -5.0f};
        SIMPLEMESH node = Node((const VEC3*)vertices.data(), nullptr, c.nVertices, nullptr, 0);
        glLoadIdentity();
        EXPECT_EQ(DrawMeshShadow(&node), 0u);
        EXPECT_EQ(g_nShadowVertices, c.nCapacityAfter) << c.nVertices << " vertices";
        EXPECT_STREQ(MemBlockName(g_pShadowVertices), "Shadow vertices");
        EXPECT_GE(MemBlockSize(g_pShadowVertices), 12 * c.nCapacityAfter);
        // The last vertex (1, -2, -5) with the light at the origin gives t = 7, so it lands at (7,
        // -14, -35). This checks that the whole node was projected after the growth.
        ExpectNear(ShadowVertex(c.nVertices - 1), {7.0f, -14.0f, -35.0f}, 1e-4f, "last vertex");
    }
}

TEST_F(MeshDraw, ShadowThatCannotGrowIsSkippedAndKeepsTheMatrix) {
    HostGuard guard;
    std::vector<std::array<f32, 3>> vertices(1000, std::array<f32, 3>{0, 0, -5});
    // 1000 vertices equal the start-up capacity, so this draw must grow the buffer, and
    // FailingHeap refuses that request.
    SIMPLEMESH node = Node((const VEC3*)vertices.data(), nullptr, 1000, ONE_TRIANGLE, 1);
    f32* pBuffer = g_pShadowVertices;
    glLoadIdentity();
    glTranslatef(1, 2, 3);
    const auto m = CurrentModelview();
    glDisable(GL_LIGHTING);

    FailingHeap::Install(1, true);
    u32 nResult = 0;
    auto polygons = FeedbackPolygons([&] { nResult = DrawMeshShadow(&node); });
    FailingHeap::Remove();
    EXPECT_EQ(nResult, 1u);
    EXPECT_TRUE(polygons.empty());
    EXPECT_EQ(g_pShadowVertices, pBuffer);
    EXPECT_EQ(g_nShadowVertices, 1000u);
    // Even after a failed growth the node's transform stays in place, because later children are
    // drawn relative to it.
    EXPECT_EQ(CurrentModelview(), m) << "the node's transform stays for its children";
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
}

// Start-up's buffer holds 1000 vertices; made again, it replaces the old one; refused, it is
// null with capacity 0; freed, the same.
TEST_F(MeshDraw, ShadowBufferStartsAtAThousandVerticesOrNone) {
    HostGuard guard;
    EXPECT_EQ(g_nShadowVertices, 1000u);
    EXPECT_STREQ(MemBlockName(g_pShadowVertices), "Shadow vertices");
    EXPECT_GE(MemBlockSize(g_pShadowVertices), 12000u);
    const u32 nLive = LiveBlocks();
    ASSERT_EQ(ShadowBufferCreate(), 0u);
    // Creating again gives the same number of live blocks, so the old buffer was freed when it was
    // replaced.
    EXPECT_EQ(LiveBlocks(), nLive);
    EXPECT_EQ(g_nShadowVertices, 1000u);

    FailingHeap::Install(1, true);
    ASSERT_EQ(ShadowBufferCreate(), 0u);
    FailingHeap::Remove();
    EXPECT_EQ(g_pShadowVertices, nullptr);
    EXPECT_EQ(g_nShadowVertices, 0u);
    // One block fewer means the old buffer was released before the refused request.
    EXPECT_EQ(LiveBlocks(), nLive - 1);

    ASSERT_EQ(ShadowBufferCreate(), 0u);
    ASSERT_EQ(ShadowBufferFree(), 0u);
    EXPECT_EQ(g_pShadowVertices, nullptr);
    EXPECT_EQ(g_nShadowVertices, 0u);
    EXPECT_EQ(LiveBlocks(), nLive - 1);
}

TEST_F(MeshDraw, AMissingShadowBufferIsAllocatedOnFirstUse) {
    ShadowBufferFree();
    const VEC3 vertices[3] = {{0, 0, -5}, {0, 1, -5}, {1, 1, -5}};
    SIMPLEMESH node = Node(vertices, UP, 3, ONE_TRIANGLE, 1);
    glLoadIdentity();
    EXPECT_EQ(DrawMeshShadow(&node), 0u);
    ASSERT_NE(g_pShadowVertices, nullptr);
    EXPECT_STREQ(MemBlockName(g_pShadowVertices), "Shadow vertices");
    // Growth from no buffer follows the same rule: max(0 + 200, 3) = 200.
    EXPECT_EQ(g_nShadowVertices, 200u);
}

TEST_F(MeshDraw, ShadowColourIsTheClearColourAtTwoThirdsSaturationAndValue) {
    struct Case {
        f32 r, g, b;
        int rgb[3];
    } cases[] = {
        {1.0f, 1.0f, 1.0f, {170, 170, 170}},  // grey: hue 0, value 2 x 255 / 3
        {0.0f, 0.0f, 0.3f, {17, 17, 51}},     // the entry's blue: s 255 -> 170, v 77 -> 51
        {0.0f, 0.0f, 0.0f, {0, 0, 0}},
        {1.0f, 0.0f, 0.0f, {170, 57, 57}},    // s 170, v 170: chroma 113
    };
    // An empty node is enough here: the shadow colour is set even when there are no triangles to
    // draw.
    SIMPLEMESH node = {};
    for (const Case& c : cases) {
        SetClearColor(c.r, c.g, c.b, 0.0f);
        DrawMeshShadow(&node);
        f32 colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        for (int i = 0; i < 3; i++) EXPECT_EQ((int)std::lround(colour[i] * 255.0f), c.rgb[i]) << c.r << c.g << c.b;
    }
}

//------------------------------------------------------------------------------------------------
// Shadows gathered and drawn together
//------------------------------------------------------------------------------------------------

TEST_F(MeshDraw, GatheredShadowsAreTheTreeDrawingsShadowsInOneLaterDraw) {
    glDisable(GL_CULL_FACE);  // positions, not facing
    f32 colour[2][4];

    // Nothing gathered: nothing drawn, colour and lighting untouched.
    glDisable(GL_LIGHTING);
    glColor3f(0.25f, 0.5f, 0.75f);
    glGetFloatv(GL_CURRENT_COLOR, colour[0]);
    SHADOWBATCH batch = {};
    // An empty batch draws nothing and does not set the shadow colour.
    EXPECT_TRUE(FeedbackPolygons([&] { DrawShadowBatch(&batch); }).empty());
    glGetFloatv(GL_CURRENT_COLOR, colour[1]);
    EXPECT_EQ(std::vector<f32>(colour[0], colour[0] + 4), std::vector<f32>(colour[1], colour[1] + 4));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));

    // root (matrix) -> parent (vertices only) -> A (own vertices) and B (the parent's), the
    // tree drawn twice with the root moved in between.
    const VEC3 parentVertices[3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    const VEC3 childVertices[3] = {{0, 0, 0}, {0, 0.5f, 0}, {0.5f, 0.5f, 0}};
    const TRIANGLE twoTriangles[2] = {{0, 1, 2}, {2, 1, 0}};
    SIMPLEMESH root = {};
    SIMPLEMESH parent = Node(parentVertices, UP, 3, nullptr, 0);
    SIMPLEMESH a = Node(childVertices, UP, 3, ONE_TRIANGLE, 1);
    SIMPLEMESH b = Node(nullptr, nullptr, 0, twoTriangles, 2);
    root.pFirstChild = &parent;
    parent.pFirstChild = &a;
    a.pNextSibling = &b;
    TranslateMeshNode(&root, 0.5f, 0.0f, -10.0f);
    RotateMeshNode(&root, 30.0f, 1.0f, 0.0f, 0.0f);
    RotateMeshNode(&parent, 90.0f, 0.0f, 0.0f, 1.0f);
    RotateMeshNode(&a, 45.0f, 0.0f, 1.0f, 0.0f);
    TranslateMeshNode(&b, -1.0f, 0.0f, 0.0f);
    SetMeshTreeDepths(&root);
    SetLight(-0.2f, -1.2f, 0.0f);
    const auto drawTwice = [&](const std::function<void()>& draw) {
        // The root's translation is overwritten between the two draws, so the batch must keep each
        // draw's shadows as they were placed at the time.
        for (f32 x : {0.5f, -0.7f}) {
            root.fMatrix[12] = x;
            draw();
        }
    };

    glLoadIdentity();
    glEnable(GL_LIGHTING);
    auto single = FeedbackPolygons([&] { drawTwice([&] { DrawMeshTree(&root); }); });
    glGetFloatv(GL_CURRENT_COLOR, colour[0]);
    u32 nResult = 1;
    glDisable(GL_LIGHTING);  // the batch turns it on when it draws, as the single shadows do
    glPushMatrix();
    glTranslatef(3, 4, 5);
    const auto m = CurrentModelview();
    const GLint nDepth = ModelviewDepth();
    auto batched = FeedbackPolygons([&] {
        drawTwice([&] { nResult = DrawMeshTreeBatched(&root, &batch); });
        glLoadMatrixf(m.data());
        DrawShadowBatch(&batch);
    });
    EXPECT_EQ(nResult, 0u);
    EXPECT_EQ(batch.nVertices, 0u) << "emptied";

    // Node by node, per draw: A, its shadow, B (two triangles), their shadows.
    ASSERT_EQ(single.size(), 12u);
    ASSERT_EQ(batched.size(), 12u);
    // The single drawing order for each tree is A, A's shadow, B's two triangles and B's two
    // shadows; 12 polygons over the two draws. The batch draws all six lit polygons first (indices
    // 0, 2, 3, 6, 8, 9), then all six shadows in the order they were gathered (1, 4, 5, 7, 10,
    // 11).
    const int lit[6] = {0, 2, 3, 6, 8, 9}, shade[6] = {1, 4, 5, 7, 10, 11};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(batched[i], single[lit[i]]) << "lit polygon " << i;
        EXPECT_EQ(batched[6 + i], single[shade[i]]) << "shadow " << i;
    }
    glGetFloatv(GL_CURRENT_COLOR, colour[1]);
    // The shadow colour left after the batch equals the one left by the single shadows, so both
    // paths use the same colour.
    EXPECT_EQ(std::vector<f32>(colour[0], colour[0] + 4), std::vector<f32>(colour[1], colour[1] + 4)) << "shadow colour";
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_NORMAL_ARRAY));
    EXPECT_EQ(CurrentModelview(), m);
    EXPECT_EQ(ModelviewDepth(), nDepth);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glPopMatrix();
}

TEST_F(MeshDraw, GatheringGrowsTheSharedBufferAndLeavesOutOnlyAShadowThatCannotGrowIt) {
    HostGuard guard;
    glDisable(GL_CULL_FACE);
    const VEC3 vertices[3] = {{0, 0, -5}, {0, 1, -5}, {1, 1, -5}};
    // Triangles, not vertices, size the batch, at three batch vertices each. The large node has
    // only 3 vertices but 400 triangles, so it needs 1200 batch vertices.
    std::vector<std::array<u32, 3>> triangles(400, std::array<u32, 3>{0, 1, 2});
    SIMPLEMESH small = Node(vertices, UP, 3, ONE_TRIANGLE, 1);
    SIMPLEMESH large = Node(vertices, UP, 3, (const TRIANGLE*)triangles.data(), 400);
    SetMeshTreeDepths(&small);
    SetMeshTreeDepths(&large);
    f32* pBuffer = g_pShadowVertices;
    SHADOWBATCH batch = {};
    u32 nResults[3] = {};

    auto polygons = FeedbackPolygons([&] {
        nResults[0] = DrawMeshTreeBatched(&small, &batch);  // 3 of 1000 vertices
        FailingHeap::Install(1, true);
        // 3 already gathered + 1200 = 1203, which is more than 1000, so the buffer must grow. The
        // refusal drops only this shadow; its 400 lit triangles are still drawn.
        nResults[1] = DrawMeshTreeBatched(&large, &batch);  // 1203 vertices: refused
        FailingHeap::Remove();
        EXPECT_EQ(g_pShadowVertices, pBuffer);
        EXPECT_EQ(g_nShadowVertices, 1000u);
        // The refused node adds nothing to the batch, so the small tree's 3 vertices are all that
        // is kept.
        EXPECT_EQ(batch.nVertices, 3u);
        nResults[2] = DrawMeshTreeBatched(&small, &batch);
        DrawShadowBatch(&batch);
    });
    EXPECT_EQ(nResults[0], 0u);
    EXPECT_EQ(nResults[1], 1u);
    EXPECT_EQ(nResults[2], 0u);
    // The lit trees give 1 + 400 + 1 polygons, and only the two small shadows reach the batch.
    EXPECT_EQ(polygons.size(), 1u + 400u + 1u + 2u) << "3 trees lit, 2 small shadows";

    // Grown once to hold the whole batch, then kept.
    for (int nFrame = 0; nFrame < 2; nFrame++) {
        polygons = FeedbackPolygons([&] {
            DrawMeshTreeBatched(&small, &batch);
            DrawMeshTreeBatched(&large, &batch);
            DrawShadowBatch(&batch);
        });
        // Growth from 1000 with 1203 needed is max(1000 + 200, 1203) = 1203. The second frame fits
        // without growing again.
        EXPECT_EQ(g_nShadowVertices, 1203u) << "max(1000 + 200, 1203)";
        EXPECT_STREQ(MemBlockName(g_pShadowVertices), "Shadow vertices");
        // Each frame draws 401 lit triangles and then 401 batched shadows.
        EXPECT_EQ(polygons.size(), 2u * 401u);
    }
}

}  // namespace
