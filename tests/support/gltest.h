// A fixture with the demo's window open (it needs an X display of 1024 x 768, as under
// xvfb-run -s "-screen 0 1024x768x24"), the colour tables built and the entry's shared OpenGL
// state set, and helpers to read back what was drawn.
#pragma once

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <GL/gl.h>
#include <GL/glu.h>
#include <array>
#include <functional>
#include <vector>

#include "app/entry.h"
#include "osal/glwindow.h"
#include "osal/memory.h"
#include "render/camera.h"
#include "render/colour.h"

// The window as the entry opens it.
inline constexpr OSAL_GL_PIXELFORMAT DEMO_FORMAT = DEMO_WINDOW_FORMAT;
inline constexpr OSAL_GL_SIZE DEMO_SIZE = DEMO_WINDOW_SIZE;

class GlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(MemInit(), 0u);
        ASSERT_EQ(GfxTablesInit(), 0u);
        ASSERT_EQ(OsalGlCreateWindow(&DEMO_FORMAT, "test", DEMO_SIZE), 0u)
            << "needs an X display of 1024 x 768 (xvfb-run -a -s \"-screen 0 1024x768x24\"): " << SDL_GetError();
        SetPerspective(45.0f, 0.1f, 100.0f);
        glShadeModel(GL_SMOOTH);
        SetClearColor(0.0f, 0.0f, 0.3f, 0.0f);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glCullFace(GL_BACK);
        glFrontFace(GL_CW);
        glEnable(GL_CULL_FACE);
    }
    void TearDown() override { OsalGlDestroyWindow(); }
};

typedef std::array<f32, 3> POINT3;

// The polygons that fn draws, in drawing order, as window coordinates (x, y, depth), taken
// with OpenGL's feedback mode: nothing reaches the frame buffer.
inline std::vector<std::vector<POINT3>> FeedbackPolygons(const std::function<void()>& fn) {
    std::vector<GLfloat> buffer(1 << 16);
    glFeedbackBuffer((GLsizei)buffer.size(), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    fn();
    GLint nValues = glRenderMode(GL_RENDER);
    std::vector<std::vector<POINT3>> polygons;
    for (GLint i = 0; i < nValues;) {
        GLint nToken = (GLint)buffer[i++];
        if (nToken == GL_POLYGON_TOKEN) {
            GLint nCorners = (GLint)buffer[i++];
            std::vector<POINT3> polygon;
            for (GLint c = 0; c < nCorners; c++, i += 3) polygon.push_back({buffer[i], buffer[i + 1], buffer[i + 2]});
            polygons.push_back(polygon);
        } else if (nToken == GL_PASS_THROUGH_TOKEN) {
            i += 1;
        } else {
            ADD_FAILURE() << "unexpected feedback token " << nToken;
            break;
        }
    }
    return polygons;
}

// Where the object-space point p lands in the window under the column-major modelview M and
// the current projection and viewport.
inline POINT3 WindowPoint(const f32 M[16], POINT3 p) {
    GLdouble modelview[16], projection[16];
    GLint viewport[4];
    for (int i = 0; i < 16; i++) modelview[i] = M[i];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLdouble x, y, z;
    gluProject(p[0], p[1], p[2], modelview, projection, viewport, &x, &y, &z);
    return {(f32)x, (f32)y, (f32)z};
}

// Column-major product a x b.
inline std::array<f32, 16> MatMul(const f32 a[16], const f32 b[16]) {
    std::array<f32, 16> r{};
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++)
            for (int k = 0; k < 4; k++) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
    return r;
}

inline std::array<f32, 16> CurrentModelview() {
    std::array<f32, 16> m;
    glGetFloatv(GL_MODELVIEW_MATRIX, m.data());
    return m;
}

inline GLint ModelviewDepth() {
    GLint n = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &n);
    return n;
}

// The R, G, B bytes of one pixel of the back buffer (origin bottom left).
inline std::array<int, 3> ReadPixel(int x, int y) {
    u8 rgb[3] = {};
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}
