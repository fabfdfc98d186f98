/*
 * Tests the camera and node-transform helpers on the GL fixture's 1024 by 768 context. The
 * perspective test reads back GL state to check the projection matrix, viewport and matrix mode.
 * The clear colour test checks the byte copy the helpers keep beside GL's float value. The node
 * tests check a node's own matrix against transformed points and the loaded modelview. EaseCurve
 * is checked at its ends, near its ends for slope, and against a closed form.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <cmath>

#include "geometry/mesh.h"
#include "render/camera.h"
#include "support/gltest.h"

namespace {

using Camera = GlTest;

TEST_F(Camera, PerspectiveUsesTheWindowsAspectAndLeavesTheModelviewAtIdentity) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    // Makes the modelview non-identity, so the test can show that SetPerspective resets it.
    glTranslatef(1, 2, 3);
    SetPerspective(45.0f, 0.1f, 100.0f);

    f32 p[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    // The focal term is cot(fovy / 2); for 45 degrees that is 1 / tan(22.5 degrees), about 2.414.
    const f64 f = 1.0 / std::tan(22.5 * M_PI / 180.0);
    EXPECT_NEAR(p[5], f, 1e-5);
    // p[0] is f / aspect, so this ratio is the window's aspect, 1024 / 768 = 4 / 3.
    EXPECT_NEAR(p[5] / p[0], 4.0 / 3.0, 1e-6);
    // With near 0.1 and far 100, the depth terms are about -1.002 here and about -0.2002 in p[14].
    EXPECT_NEAR(p[10], -(100.0 + 0.1) / (100.0 - 0.1), 1e-6);
    EXPECT_NEAR(p[14], -2.0 * 100.0 * 0.1 / (100.0 - 0.1), 1e-6);
    // A -1 in the fourth column of row three makes clip w equal -z, which gives the perspective
    // divide.
    EXPECT_EQ(p[11], -1.0f);

    GLint mode, viewport[4];
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], 1024);
    EXPECT_EQ(viewport[3], 768);
    auto m = CurrentModelview();
    for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], g_IdentityMatrix[i]);
}

TEST_F(Camera, ClearColourBytesRoundToNearestEven) {
    struct Case {
        f32 r, g, b;
        u8 rgb[3];
    } cases[] = {
        {1.0f, 1.0f, 1.0f, {255, 255, 255}},
        {0.5f, 0.5f, 0.5f, {128, 128, 128}},  // 127.5 rounds to even
        {0.1f, 0.2f, 0.3f, {26, 51, 77}},     // 0.3f x 255 is 76.500003: 77, not a float tie
        {0.0f, 0.0f, 0.3f, {0, 0, 77}},
        {2.0f, 0.0f, 0.0f, {254, 0, 0}},  // 510 keeps its low 8 bits
    };
    for (const Case& c : cases) {
        // Alpha is 0.25 in every case, and only the RGB bytes are checked.
        EXPECT_EQ(SetClearColor(c.r, c.g, c.b, 0.25f), 0u);
        EXPECT_EQ(g_ClearColorRGB[0], c.rgb[0]) << c.r;
        EXPECT_EQ(g_ClearColorRGB[1], c.rgb[1]) << c.g;
        EXPECT_EQ(g_ClearColorRGB[2], c.rgb[2]) << c.b;
    }
    f32 clear[4];
    SetClearColor(0.1f, 0.2f, 0.3f, 0.25f);
    // GL keeps the floats as given, not the rounded bytes.
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], 0.1f);
    EXPECT_FLOAT_EQ(clear[2], 0.3f);
    EXPECT_FLOAT_EQ(clear[3], 0.25f);
}

TEST_F(Camera, NodeTransformsComposeInTheNodesOwnFrame) {
    SIMPLEMESH node = {};
    for (f32& f : node.fMatrix) f = 7.0f;  // no SIMPLEMESH_MATRIX yet: the contents mean nothing

    EXPECT_EQ(TranslateMeshNode(&node, 1.0f, 2.0f, 3.0f), 0u);
    EXPECT_TRUE(node.nFlags & SIMPLEMESH_MATRIX);
    const f32 translation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    // The matrix is column-major, so the translation sits in elements 12 to 14.
    for (int i = 0; i < 16; i++) EXPECT_EQ(node.fMatrix[i], translation[i]) << i;

    // The rotation acts first on the vertices, about the translated origin.
    EXPECT_EQ(RotateMeshNode(&node, 90.0f, 0.0f, 0.0f, 1.0f), 0u);
    f32 p[3] = {1, 0, 0};
    // Rotating 90 degrees about z takes (1,0,0) to (0,1,0), and the translation then gives
    // (1,3,3).
    TransformPoint(node.fMatrix, p);
    EXPECT_NEAR(p[0], 1.0f, 1e-6);
    EXPECT_NEAR(p[1], 3.0f, 1e-6);
    EXPECT_NEAR(p[2], 3.0f, 1e-6);
    auto m = CurrentModelview();
    for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], node.fMatrix[i]) << "the node's matrix stays loaded";

    SIMPLEMESH fresh = {};
    // Without SIMPLEMESH_MATRIX the rotation starts from identity; 180 degrees about y takes
    // (1,0,1) to (-1,0,-1).
    RotateMeshNode(&fresh, 180.0f, 0.0f, 1.0f, 0.0f);
    f32 q[3] = {1, 0, 1};
    TransformPoint(fresh.fMatrix, q);
    EXPECT_NEAR(q[0], -1.0f, 1e-6);
    EXPECT_NEAR(q[2], -1.0f, 1e-6);
}

TEST(EaseCurve, RunsFromZeroToOneWithTheGivenStartingSlope) {
    for (f64 s : {-1.0, 0.0, 0.5, 2.0, 3.0}) {
        f64 f0 = -1, f1 = -1;
        EaseCurve(&f0, 0.0, s);
        EaseCurve(&f1, 1.0, s);
        EXPECT_EQ(f0, 0.0) << s;
        EXPECT_NEAR(f1, 1.0, 1e-15) << s;
        f64 fSmall;  // slope s at 0
        EaseCurve(&fSmall, 1e-6, s);
        // A step of 1e-6 divided by 1e-6 approximates the slope at 0, which must equal s.
        EXPECT_NEAR(fSmall / 1e-6, s, 1e-5) << s;
        f64 fNearEnd;  // slope 0 at 1
        EaseCurve(&fNearEnd, 1.0 - 1e-6, s);
        EXPECT_NEAR((1.0 - fNearEnd) / 1e-6, 0.0, 1e-4) << s;
    }
    for (f64 t : {0.25, 0.5, 0.8}) {  // s = 2 is the quadratic ease-out t (2 - t)
        f64 f;
        EaseCurve(&f, t, 2.0);
        // For example, t = 0.5 gives 0.5 x 1.5 = 0.75.
        EXPECT_NEAR(f, t * (2.0 - t), 1e-15) << t;
    }
}

}  // namespace
