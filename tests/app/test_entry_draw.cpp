#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glu.h>
#include <algorithm>
#include <array>
#include <cmath>

#include "app/entry.h"
#include "entrytest.h"
#include "geometry/mesh.h"
#include "render/camera.h"
#include "render/meshdraw.h"

namespace {

typedef std::array<int, 3> RGB;

// A square of side 1 facing the viewer at z = -5, wound clockwise on screen.
const VEC3 QUAD_VERTICES[4] = {{-0.5f, -0.5f, -5}, {-0.5f, 0.5f, -5}, {0.5f, 0.5f, -5}, {0.5f, -0.5f, -5}};
const VEC3 QUAD_NORMALS[4] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
const TRIANGLE QUAD_TRIANGLES[2] = {{0, 1, 2}, {0, 2, 3}};

RGB g_Lit, g_Shadow, g_Background;
f32 g_Light1[4];

RGB ReadPixel(f64 x, f64 y) {
    u8 rgb[3] = {};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels((GLint)x, (GLint)y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

// Where the eye-space point p lands in the window.
std::array<f64, 2> WindowPoint(const f32 p[3]) {
    GLdouble projection[16], modelview[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, x, y, z;
    GLint viewport[4];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    gluProject(p[0], p[1], p[2], modelview, projection, viewport, &x, &y, &z);
    return {x, y};
}

// Draws the square as a scene would on a white background, reads back the frame, and ends.
u32 SceneSquare(bool bRelease) {
    if (bRelease) return 0;
    PlaceLights(0, 0);  // the first frame's lights, whatever the clock says in this process
    glGetLightfv(GL_LIGHT1, GL_POSITION, g_Light1);
    SetClearColor(1.0f, 1.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    static SIMPLEMESH root, square;
    root = {};
    square = {};
    square.pVertices = (VEC3*)QUAD_VERTICES;
    square.pNormals = (VEC3*)QUAD_NORMALS;
    square.nVertices = 4;
    square.pTriangles = (TRIANGLE*)QUAD_TRIANGLES;
    square.nTriangles = 2;
    root.pFirstChild = &square;
    root.nFlags = SIMPLEMESH_MATRIX;
    for (int i = 0; i < 16; i++) root.fMatrix[i] = g_IdentityMatrix[i];
    SetMeshTreeDepths(&root);
    glEnable(GL_LIGHTING);
    DrawMeshTree(&root);
    glDisable(GL_LIGHTING);

    const f32 centre[3] = {0, 0, -5};
    const f32 t = (SHADOW_PLANE_Z - g_ShadowLight[2]) / (centre[2] - g_ShadowLight[2]);
    const f32 shadowCentre[3] = {g_ShadowLight[0] + (centre[0] - g_ShadowLight[0]) * t,
                                 g_ShadowLight[1] + (centre[1] - g_ShadowLight[1]) * t, SHADOW_PLANE_Z};
    auto [cx, cy] = WindowPoint(centre);
    auto [sx, sy] = WindowPoint(shadowCentre);
    g_Lit = ReadPixel(cx, cy);
    g_Shadow = ReadPixel(sx, sy);
    g_Background = ReadPixel(4, 4);
    g_bQuit = 1;
    return 0;
}

// OpenGL's lighting of one vertex of the square under the entry's lights with the default
// material: global ambient 0.2 x material ambient 0.2, plus LIGHT1's ambient x 0.2 and its
// diffuse x 0.8 x cos(angle to the light). LIGHT0 has no ambient or diffuse part and the
// default material no specular one.
RGB VertexColour(const VEC3& v) {
    f64 l[3] = {g_Light1[0] - v[0], g_Light1[1] - v[1], g_Light1[2] - v[2]};
    const f64 fCos = l[2] / std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);  // normal (0, 0, 1)
    const f64 light[3] = {0.5, 0.6, 0.7};
    RGB rgb;
    for (int i = 0; i < 3; i++) rgb[i] = (int)std::lround(255.0 * (0.04 + 0.2 * light[i] + 0.8 * light[i] * fCos));
    return rgb;
}

TEST_F(EntryTest, AMeshShowsItsLitColourAndItsShadowInTheDarkenedClearColour) {
    g_DemoLinks.pfnFirstScene = SceneSquare;
    ASSERT_EQ(DemoMain(), 0);
    EXPECT_EQ(g_Light1[0], -0.4f);
    EXPECT_EQ(g_Light1[1], -2.4f);

    EXPECT_EQ(g_Background, (RGB{255, 255, 255}));
    EXPECT_EQ(g_Shadow, (RGB{170, 170, 170})) << "white darkened to two thirds of its value";
    RGB lo = {255, 255, 255}, hi = {0, 0, 0};
    for (const VEC3& v : QUAD_VERTICES) {
        RGB c = VertexColour(v);
        for (int i = 0; i < 3; i++) lo[i] = std::min(lo[i], c[i]), hi[i] = std::max(hi[i], c[i]);
    }
    for (int i = 0; i < 3; i++) {  // smooth shading: between its corners' colours
        EXPECT_GE(g_Lit[i], lo[i] - 1) << "channel " << i;
        EXPECT_LE(g_Lit[i], hi[i] + 1) << "channel " << i;
    }
}

}  // namespace
