// The GL 1.x subset over shaders: matrices, lights and materials are kept here, on the CPU, in
// single precision with the same arithmetic fixed-function GL uses for them; every draw sends
// the derived uniforms and the geometry to one shader program.
#include "render/gllayer.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "osal/memory.h"

// Each value other than GLS_FAULT_NONE changes one step of the emulation: the order of matrix
// products (MultiplyOn), whether material calls are kept (GlsMaterialfv), and how SendState
// normalises normals and places lights.
GLS_FAULT g_GlsFault = GLS_FAULT_NONE;

// Each matrix mode has its own stack of 32 entries, so the top index runs from 0 to 31.
static const u32 GLS_STACK_DEPTH = 32;
// Matches the two-element light arrays of the vertex shader; Light accepts only GL_LIGHT0 and
// GL_LIGHT0 + 1, and any other light enum is ignored.
static const u32 GLS_LIGHTS = 2;
// GlsVertex3f drops vertices past this count, and GlsEnd sizes its index array from it: 64 / 2 * 3
// = 96 indices, enough for 16 quads at 6 indices each.
static const u32 GLS_IMMEDIATE_VERTICES = 64;

// Attribute slots, bound before linking. A vertex is placed by its position and lit by its lit
// position and normal: the same data in smooth shading, the provoking (last) vertex of its
// triangle in flat shading, so that all three corners get that vertex's colour.
enum : GLuint { ATTRIB_POSITION = 0, ATTRIB_NORMAL = 1, ATTRIB_TEXCOORD = 2, ATTRIB_LIT_POSITION = 3 };

// Fixed-function GL light state, kept on the CPU and turned into uniforms at each draw.
struct GLS_LIGHT {
    f32 ambient[4], diffuse[4];
    f32 position[4];   // eye space, as transformed when set
    f32 objectPos[4];  // as given (for the light-at-draw fault)
    bool bOn;
};

// SendState reads only the front material, element 0; the back one is stored but never reaches the
// shader.
struct GLS_MATERIAL {
    f32 ambient[4], diffuse[4];
};

// A client array as set by glVertexPointer or glNormalPointer: nSize floats per element, nStride
// in bytes with 0 meaning tightly packed, and pData the caller's memory, read only at draw time.
struct GLS_ARRAY {
    bool bOn;
    GLint nSize;
    GLsizei nStride;
    const u8* pData;
};

// Static, so it starts zeroed: bStarted is false and every GL name is 0 until GlsStart runs.
static struct {
    bool bStarted;
    GLuint program, vertexShader, fragmentShader;
    GLuint positionBuffer, normalBuffer, texCoordBuffer, indexBuffer, litBuffer;
    f32* pFlat;  // flat shading's corners: position, lit position (4 floats each), normal (3)
    // The capacity of pFlat in corners, not the size of the last draw; the block grows and is
    // never shrunk.
    u32 nFlatCorners;
    // Uniform locations, looked up after linking. A uniform the compiler dropped gets -1, and GL
    // ignores glUniform calls on -1, so a missing one never stops a draw.
    struct {
        GLint mvp, modelView, normalMatrix, lighting, normalize, colour, sceneColour;
        GLint lightOn, lightPosition, lightAmbient, lightDiffuse, texMode, texture;
    } u;

    f32 stack[2][GLS_STACK_DEPTH][16];  // 0 modelview, 1 projection
    // The index of the top matrix in each stack, from 0 to GLS_STACK_DEPTH - 1.
    u32 nTop[2];
    u32 nMode;  // 0 or 1

    // These capabilities live only here, never in the context; SendState turns them into uniforms.
    bool bLighting, bTexture, bNormalize;
    GLS_LIGHT light[GLS_LIGHTS];
    GLS_MATERIAL material[2];  // front, back
    f32 lightModelAmbient[4];
    f32 colour[4], normal[3], texCoord[2];
    // Only GL_FLAT changes drawing (see FlatLit); for the texture mode, GL_REPLACE selects replace
    // and any other value selects modulate.
    GLenum nShadeModel, nTexEnvMode;
    GLS_ARRAY vertexArray, normalArray;

    // Immediate mode: each vertex captures the current texture coordinate, but the whole batch
    // shares one current normal.
    GLenum nImmediateMode;
    u32 nImmediate;
    f32 immediatePos[GLS_IMMEDIATE_VERTICES][3], immediateTex[GLS_IMMEDIATE_VERTICES][2];
} s_Gls;

// Column-major, as GL stores matrices: element (row, col) is at col * 4 + row.
static const f32 IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

//------------------------------------------------------------------------------------------------
// Shaders (GLSL ES 1.00 bodies, also valid GLSL 1.20)
//------------------------------------------------------------------------------------------------

static const char VERTEX_BODY[] = R"(
attribute vec4 aPosition;
attribute vec4 aLitPosition;
attribute vec3 aNormal;
attribute vec2 aTexCoord;
uniform mat4 uMvp;
uniform mat4 uModelView;
uniform mat3 uNormalMatrix;
uniform float uLighting;
uniform float uNormalize;
uniform vec4 uColour;
uniform vec4 uSceneColour;
uniform float uLightOn[2];
uniform vec4 uLightPosition[2];
uniform vec3 uLightAmbient[2];
uniform vec3 uLightDiffuse[2];
varying vec4 vColour;
varying vec2 vTexCoord;
void main() {
    gl_Position = uMvp * aPosition;
    vTexCoord = aTexCoord;
    if (uLighting < 0.5) {
        vColour = uColour;
        return;
    }
    vec3 eye = (uModelView * aLitPosition).xyz;
    vec3 n = uNormalMatrix * aNormal;
    if (uNormalize > 0.5) n = normalize(n);
    vec3 c = uSceneColour.rgb;
    for (int i = 0; i < 2; i++) {
        if (uLightOn[i] < 0.5) continue;
        vec3 l = uLightPosition[i].w != 0.0 ? normalize(uLightPosition[i].xyz - eye) : uLightPosition[i].xyz;
        c += uLightAmbient[i] + max(dot(n, l), 0.0) * uLightDiffuse[i];
    }
    vColour = clamp(vec4(c, uSceneColour.a), 0.0, 1.0);
}
)";

// uTexMode 0 leaves the vertex colour, 1 replaces its RGB with the texel's, and 2 multiplies the
// two; alpha always comes from the vertex colour.
static const char FRAGMENT_BODY[] = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform float uTexMode;
uniform sampler2D uTexture;
varying vec4 vColour;
varying vec2 vTexCoord;
void main() {
    vec4 c = vColour;
    if (uTexMode > 0.5) {
        vec3 t = texture2D(uTexture, vTexCoord).rgb;
        c.rgb = uTexMode < 1.5 ? t : c.rgb * t;
    }
    gl_FragColor = c;
}
)";

#ifdef __EMSCRIPTEN__
// CompileShader sends this as the first source string, so the #version line comes before any other
// token and the same bodies serve both builds.
static const char SHADER_VERSION[] = "#version 100\n";
#else
static const char SHADER_VERSION[] = "#version 120\n";
#endif

// The compiled shader name, or 0 when it cannot be created or fails to compile; a failed shader is
// deleted here, so the caller has nothing to free.
static GLuint CompileShader(GLenum nType, const char* pszBody) {
    GLuint shader = glCreateShader(nType);
    if (!shader) return 0;
    const char* sources[2] = {SHADER_VERSION, pszBody};
    // A null length array makes GL read each string up to its terminating zero.
    glShaderSource(shader, 2, sources, nullptr);
    glCompileShader(shader);
    GLint nOk = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &nOk);
    if (!nOk) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

//------------------------------------------------------------------------------------------------
// Matrices, in float as fixed-function GL multiplies them: dest := dest x m
//------------------------------------------------------------------------------------------------

static void MatMul(f32* pOut, const f32* a, const f32* b) {
    // Built in a temporary because MultiplyOn passes Top() as both an input and the output;
    // writing into pOut directly would overwrite factors still needed.
    f32 r[16];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            r[j * 4 + i] = a[i] * b[j * 4] + a[4 + i] * b[j * 4 + 1] + a[8 + i] * b[j * 4 + 2] + a[12 + i] * b[j * 4 + 3];
    memcpy(pOut, r, sizeof r);
}

static f32* Top(void) { return s_Gls.stack[s_Gls.nMode][s_Gls.nTop[s_Gls.nMode]]; }
static f32* ModelView(void) { return s_Gls.stack[0][s_Gls.nTop[0]]; }
static f32* Projection(void) { return s_Gls.stack[1][s_Gls.nTop[1]]; }

// The current matrix times m (m times it under the matrix order fault).
static void MultiplyOn(const f32* m) {
    // GL multiplies on the right, current = current x m, so the most recent call is the first to
    // act on a vertex. Under the matrix order value the product is m x current, which reverses
    // that order.
    if (g_GlsFault == GLS_FAULT_MATRIX_ORDER) MatMul(Top(), m, Top());
    else MatMul(Top(), Top(), m);
}

// The inverse transpose of the upper 3 x 3 of m, column-major; the identity when m is singular.
static void NormalMatrix(const f32* m, f32* pOut) {
    // Reads the upper 3 x 3 in row order from the column-major m, so a, b, c form row 0.
    const f32 a = m[0], b = m[4], c = m[8], d = m[1], e = m[5], f = m[9], g = m[2], h = m[6], i = m[10];
    const f32 A = e * i - f * h, B = f * g - d * i, C = d * h - e * g;
    // Expansion along row 0 with the cofactors A, B, C. Squaring the determinant below avoids
    // fabs: the matrix counts as singular when |det| is under about 3.2e-13.
    const f32 det = a * A + b * B + c * C;
    if (det * det < 1e-25f) {
        const f32 id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(pOut, id, sizeof id);
        return;
    }
    // Example: a uniform scale by 2 gives det 8 and diagonal cofactors 4, so the normal matrix is
    // 0.5 I. Normals come out half length, which is why GL_NORMALIZE matters under scaling.
    const f32 r = 1.0f / det;
    // inverse (row r, column c) = cofactor (c, r) / det; its transpose is the cofactor matrix.
    const f32 cof[3][3] = {{A, B, C}, {c * h - b * i, a * i - c * g, b * g - a * h}, {b * f - c * e, c * d - a * f, a * e - b * d}};
    // Column-major: element (row, col) of the transpose of the inverse = cof[row][col] / det.
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) pOut[col * 3 + row] = cof[row][col] * r;
}

// A column-major 4 x 4 matrix times the column vector v, all four components.
static void Transform(const f32* m, const f32* v, f32* pOut) {
    for (int i = 0; i < 4; i++) pOut[i] = m[i] * v[0] + m[4 + i] * v[1] + m[8 + i] * v[2] + m[12 + i] * v[3];
}

//------------------------------------------------------------------------------------------------
// Start and stop
//------------------------------------------------------------------------------------------------

static void ResetState(void) {
    // Restores the state GL has in a new context: each stack holds a single identity matrix.
    for (u32 k = 0; k < 2; k++) {
        s_Gls.nTop[k] = 0;
        memcpy(s_Gls.stack[k][0], IDENTITY, sizeof IDENTITY);
    }
    s_Gls.nMode = 0;
    s_Gls.bLighting = s_Gls.bTexture = s_Gls.bNormalize = false;
    for (u32 i = 0; i < GLS_LIGHTS; i++) {
        GLS_LIGHT* p = &s_Gls.light[i];
        // GL's light defaults: light 0 has white diffuse and the others black, and every light is
        // a direction along +z (w = 0).
        const f32 black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1}, axis[4] = {0, 0, 1, 0};
        memcpy(p->ambient, black, sizeof black);
        memcpy(p->diffuse, i == 0 ? white : black, sizeof black);
        memcpy(p->position, axis, sizeof axis);
        memcpy(p->objectPos, axis, sizeof axis);
        p->bOn = false;
    }
    for (GLS_MATERIAL& m : s_Gls.material) {
        // GL's material defaults: ambient 0.2 and diffuse 0.8, with alpha 1.
        const f32 ambient[4] = {0.2f, 0.2f, 0.2f, 1}, diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
        memcpy(m.ambient, ambient, sizeof ambient);
        memcpy(m.diffuse, diffuse, sizeof diffuse);
    }
    const f32 modelAmbient[4] = {0.2f, 0.2f, 0.2f, 1}, white[4] = {1, 1, 1, 1};
    memcpy(s_Gls.lightModelAmbient, modelAmbient, sizeof modelAmbient);
    memcpy(s_Gls.colour, white, sizeof white);
    s_Gls.normal[0] = s_Gls.normal[1] = 0, s_Gls.normal[2] = 1;
    s_Gls.texCoord[0] = s_Gls.texCoord[1] = 0;
    s_Gls.nShadeModel = GL_SMOOTH;
    s_Gls.nTexEnvMode = GL_MODULATE;
    // Both client arrays are switched off and their pointers cleared, so nothing is drawn until
    // the arrays are set again.
    s_Gls.vertexArray = s_Gls.normalArray = GLS_ARRAY{};
    s_Gls.nImmediate = 0;
}

void GlsStop(void) {
    // Only a started layer owns GL objects, so stopping twice, or before any start, does nothing.
    if (!s_Gls.bStarted) return;
    // Unbinds the program, the buffers and the four attribute arrays before deleting them, so the
    // context no longer refers to them.
    glUseProgram(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    for (GLuint a : {ATTRIB_POSITION, ATTRIB_NORMAL, ATTRIB_TEXCOORD, ATTRIB_LIT_POSITION}) glDisableVertexAttribArray(a);
    GLuint buffers[5] = {s_Gls.positionBuffer, s_Gls.normalBuffer, s_Gls.texCoordBuffer, s_Gls.indexBuffer,
                         s_Gls.litBuffer};
    glDeleteBuffers(5, buffers);
    // Only the CPU copy of the flat corners is freed; it is rebuilt at the next flat draw.
    MemFree(s_Gls.pFlat);
    s_Gls.pFlat = nullptr;
    s_Gls.nFlatCorners = 0;
    glDeleteProgram(s_Gls.program);
    glDeleteShader(s_Gls.vertexShader);
    glDeleteShader(s_Gls.fragmentShader);
    s_Gls.bStarted = false;
}

u32 GlsStart(void) {
    // Stopping first frees whatever an earlier start made, and ResetState runs before any check,
    // so the state is back to the defaults even when the start fails.
    GlsStop();
    ResetState();
#ifndef __EMSCRIPTEN__  // WebGL always has them; natively they are GLEW's function pointers
    // Natively glCreateShader is a function pointer that stays null when the driver offers no
    // OpenGL 2.0, so the layer returns before making any GL call.
    if (!glCreateShader) return 1;  // no OpenGL 2.0 entry points
#endif
    // Both shaders and the program are made before any check, so a single failure path can delete
    // whichever of them exist.
    s_Gls.vertexShader = CompileShader(GL_VERTEX_SHADER, VERTEX_BODY);
    s_Gls.fragmentShader = CompileShader(GL_FRAGMENT_SHADER, FRAGMENT_BODY);
    s_Gls.program = glCreateProgram();
    if (!s_Gls.vertexShader || !s_Gls.fragmentShader || !s_Gls.program) goto failed;
    glAttachShader(s_Gls.program, s_Gls.vertexShader);
    glAttachShader(s_Gls.program, s_Gls.fragmentShader);
    // Attribute bindings take effect at link time, so they must come before glLinkProgram; the
    // fixed slots let the draw code use the enum values without querying the program.
    glBindAttribLocation(s_Gls.program, ATTRIB_POSITION, "aPosition");
    glBindAttribLocation(s_Gls.program, ATTRIB_NORMAL, "aNormal");
    glBindAttribLocation(s_Gls.program, ATTRIB_TEXCOORD, "aTexCoord");
    glBindAttribLocation(s_Gls.program, ATTRIB_LIT_POSITION, "aLitPosition");
    glLinkProgram(s_Gls.program);
    {
        GLint nOk = 0;
        glGetProgramiv(s_Gls.program, GL_LINK_STATUS, &nOk);
        if (!nOk) goto failed;
    }
    {
        GLuint buffers[5];
        // Buffers are generated only after a successful link, so the failure path never has
        // buffers to delete.
        glGenBuffers(5, buffers);
        s_Gls.positionBuffer = buffers[0], s_Gls.normalBuffer = buffers[1];
        s_Gls.texCoordBuffer = buffers[2], s_Gls.indexBuffer = buffers[3], s_Gls.litBuffer = buffers[4];
    }
    {
        const GLuint p = s_Gls.program;
        s_Gls.u.mvp = glGetUniformLocation(p, "uMvp");
        s_Gls.u.modelView = glGetUniformLocation(p, "uModelView");
        s_Gls.u.normalMatrix = glGetUniformLocation(p, "uNormalMatrix");
        s_Gls.u.lighting = glGetUniformLocation(p, "uLighting");
        s_Gls.u.normalize = glGetUniformLocation(p, "uNormalize");
        s_Gls.u.colour = glGetUniformLocation(p, "uColour");
        s_Gls.u.sceneColour = glGetUniformLocation(p, "uSceneColour");
        // The light uniforms are arrays located by their base names; the glUniform calls in
        // SendState pass a count of GLS_LIGHTS to fill every element.
        s_Gls.u.lightOn = glGetUniformLocation(p, "uLightOn");
        s_Gls.u.lightPosition = glGetUniformLocation(p, "uLightPosition");
        s_Gls.u.lightAmbient = glGetUniformLocation(p, "uLightAmbient");
        s_Gls.u.lightDiffuse = glGetUniformLocation(p, "uLightDiffuse");
        s_Gls.u.texMode = glGetUniformLocation(p, "uTexMode");
        s_Gls.u.texture = glGetUniformLocation(p, "uTexture");
    }
    s_Gls.bStarted = true;
    return 0;
failed:
    // Names are zeroed and bStarted stays false, so GlsStop leaves them alone and every draw
    // returns early.
    if (s_Gls.program) glDeleteProgram(s_Gls.program);
    if (s_Gls.vertexShader) glDeleteShader(s_Gls.vertexShader);
    if (s_Gls.fragmentShader) glDeleteShader(s_Gls.fragmentShader);
    s_Gls.program = s_Gls.vertexShader = s_Gls.fragmentShader = 0;
    return 1;
}

//------------------------------------------------------------------------------------------------
// State
//------------------------------------------------------------------------------------------------

static GLS_LIGHT* Light(GLenum nLight) {
    // Unsigned subtraction makes any enum below GL_LIGHT0 wrap to a large value, so one comparison
    // rejects both sides: GL_LIGHT0 + 1 gives 1 and is kept, GL_LIGHT0 + 2 gives 2 and is refused.
    const u32 i = nLight - GL_LIGHT0;
    return i < GLS_LIGHTS ? &s_Gls.light[i] : nullptr;
}

// Depth test, face culling and blending stay context state because the shaders take over neither
// of them; any other capability that is not a light is ignored.
static void SetCap(GLenum nCap, bool bOn) {
    switch (nCap) {
    case GL_LIGHTING: s_Gls.bLighting = bOn; return;
    case GL_TEXTURE_2D: s_Gls.bTexture = bOn; return;
    case GL_NORMALIZE: s_Gls.bNormalize = bOn; return;
    case GL_DEPTH_TEST:
    case GL_CULL_FACE:
    case GL_BLEND:
        if (bOn) glEnable(nCap);
        else glDisable(nCap);
        return;
    default:
        if (GLS_LIGHT* p = Light(nCap)) p->bOn = bOn;
    }
}

void GlsEnable(GLenum nCap) { SetCap(nCap, true); }
void GlsDisable(GLenum nCap) { SetCap(nCap, false); }

// Client arrays report the layer's flags, and capabilities the layer does not hold are asked of
// the context.
GLboolean GlsIsEnabled(GLenum nCap) {
    switch (nCap) {
    case GL_LIGHTING: return s_Gls.bLighting;
    case GL_TEXTURE_2D: return s_Gls.bTexture;
    case GL_NORMALIZE: return s_Gls.bNormalize;
    case GL_VERTEX_ARRAY: return s_Gls.vertexArray.bOn;
    case GL_NORMAL_ARRAY: return s_Gls.normalArray.bOn;
    default:
        if (GLS_LIGHT* p = Light(nCap)) return p->bOn;
        return glIsEnabled(nCap);
    }
}

// Any other mode, such as GL_TEXTURE, is ignored and the current mode stays.
void GlsMatrixMode(GLenum nMode) {
    if (nMode == GL_MODELVIEW) s_Gls.nMode = 0;
    else if (nMode == GL_PROJECTION) s_Gls.nMode = 1;
}
void GlsLoadIdentity(void) { memcpy(Top(), IDENTITY, sizeof IDENTITY); }
void GlsLoadMatrixf(const GLfloat* pMatrix) { memcpy(Top(), pMatrix, 16 * sizeof(f32)); }
void GlsMultMatrixf(const GLfloat* pMatrix) { MultiplyOn(pMatrix); }

void GlsPushMatrix(void) {
    u32* pTop = &s_Gls.nTop[s_Gls.nMode];
    // With the top at index 31 the push is dropped and the top is left as it is.
    if (*pTop + 1 >= GLS_STACK_DEPTH) return;
    // The new entry starts as a copy of the current top, and only then does the index move up.
    memcpy(s_Gls.stack[s_Gls.nMode][*pTop + 1], Top(), 16 * sizeof(f32));
    ++*pTop;
}

void GlsPopMatrix(void) {
    u32* pTop = &s_Gls.nTop[s_Gls.nMode];
    // A pop at index 0 does nothing, so the base matrix is never removed.
    if (*pTop > 0) --*pTop;
}

void GlsTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    f32 m[16];
    memcpy(m, IDENTITY, sizeof m);
    // Column-major, so the translation goes in column 3 (elements 12 to 14).
    m[12] = x, m[13] = y, m[14] = z;
    MultiplyOn(m);
}

void GlsScalef(GLfloat x, GLfloat y, GLfloat z) {
    f32 m[16];
    memcpy(m, IDENTITY, sizeof m);
    m[0] = x, m[5] = y, m[10] = z;
    MultiplyOn(m);
}

void GlsRotatef(GLfloat fAngle, GLfloat x, GLfloat y, GLfloat z) {
    // Degrees to radians, computed in double and cast to float.
    const f32 s = (f32)std::sin(fAngle * M_PI / 180.0), c = (f32)std::cos(fAngle * M_PI / 180.0);
    const f32 mag = std::sqrt(x * x + y * y + z * z);
    // The rotation returns here, before the axis is normalised, so no division by a near-zero
    // length happens.
    if (mag <= 1.0e-4f) return;  // no axis: GL leaves the matrix alone
    x /= mag, y /= mag, z /= mag;
    const f32 xx = x * x, yy = y * y, zz = z * z, xy = x * y, yz = y * z, zx = z * x;
    const f32 xs = x * s, ys = y * s, zs = z * s, one_c = 1.0f - c;
    f32 m[16];
    memcpy(m, IDENTITY, sizeof m);
    // m[col * 4 + row]
    m[0] = one_c * xx + c, m[4] = one_c * xy - zs, m[8] = one_c * zx + ys;
    // Example: 90 degrees about z gives s = 1 and c near 0, so m[0] = 0, m[4] = -1, m[1] = 1 and
    // m[5] = 0, which maps (1, 0, 0) to (0, 1, 0).
    m[1] = one_c * xy + zs, m[5] = one_c * yy + c, m[9] = one_c * yz - xs;
    m[2] = one_c * zx - ys, m[6] = one_c * yz + xs, m[10] = one_c * zz + c;
    MultiplyOn(m);
}

void GlsPerspective(GLdouble fFovY, GLdouble fAspect, GLdouble fNear, GLdouble fFar) {
    // The field of view is halved, as gluPerspective does; the arithmetic stays in double until
    // each element is stored.
    const f64 fRadians = fFovY / 2 * M_PI / 180;
    const f64 fDeltaZ = fFar - fNear, fSine = std::sin(fRadians);
    // Equal near and far planes, a sine of 0 (a field of view of 0 or 360 degrees) or a zero
    // aspect would divide by zero, so the matrix is left unchanged.
    if (fDeltaZ == 0 || fSine == 0 || fAspect == 0) return;
    const f64 fCot = std::cos(fRadians) / fSine;
    f32 m[16] = {};
    m[0] = (f32)(fCot / fAspect);
    m[5] = (f32)fCot;
    m[10] = (f32)(-(fFar + fNear) / fDeltaZ);
    m[11] = -1;
    // Example: fovy 90, aspect 1, near 1 and far 3 give a cotangent of 1, so m[0] = m[5] = 1,
    // m[10] = -4 / 2 = -2, m[14] = -2 * 1 * 3 / 2 = -3 and m[11] = -1.
    m[14] = (f32)(-2 * fNear * fFar / fDeltaZ);
    MultiplyOn(m);
}

void GlsGetFloatv(GLenum nName, GLfloat* pOut) {
    // The matrices come from the layer whatever the current mode is; every other query goes to the
    // context.
    if (nName == GL_MODELVIEW_MATRIX) memcpy(pOut, ModelView(), 16 * sizeof(f32));
    else if (nName == GL_PROJECTION_MATRIX) memcpy(pOut, Projection(), 16 * sizeof(f32));
    else glGetFloatv(nName, pOut);
}

void GlsLightfv(GLenum nLight, GLenum nName, const GLfloat* pValues) {
    GLS_LIGHT* p = Light(nLight);
    if (!p) return;
    switch (nName) {
    case GL_AMBIENT: memcpy(p->ambient, pValues, 4 * sizeof(f32)); break;
    case GL_DIFFUSE: memcpy(p->diffuse, pValues, 4 * sizeof(f32)); break;
    // As in GL, the position is taken into eye space with the modelview current at this call, so a
    // light set before the camera transform stays fixed relative to the eye. objectPos keeps the
    // raw value so that the light-at-draw value can transform it again at draw time.
    case GL_POSITION:
        memcpy(p->objectPos, pValues, 4 * sizeof(f32));
        Transform(ModelView(), pValues, p->position);
        break;
    default: break;
    }
}

void GlsLightModelfv(GLenum nName, const GLfloat* pValues) {
    if (nName == GL_LIGHT_MODEL_AMBIENT) memcpy(s_Gls.lightModelAmbient, pValues, 4 * sizeof(f32));
}

void GlsMaterialfv(GLenum nFace, GLenum nName, const GLfloat* pValues) {
    // Under this value every material call is ignored, so the defaults from ResetState stay.
    if (g_GlsFault == GLS_FAULT_NO_MATERIAL) return;
    for (u32 k = 0; k < 2; k++) {
        // GL_FRONT writes only element 0, GL_BACK only element 1, and GL_FRONT_AND_BACK (or any
        // other face) writes both.
        if ((k == 0 && nFace == GL_BACK) || (k == 1 && nFace == GL_FRONT)) continue;
        GLS_MATERIAL* m = &s_Gls.material[k];
        if (nName == GL_AMBIENT || nName == GL_AMBIENT_AND_DIFFUSE) memcpy(m->ambient, pValues, 4 * sizeof(f32));
        if (nName == GL_DIFFUSE || nName == GL_AMBIENT_AND_DIFFUSE) memcpy(m->diffuse, pValues, 4 * sizeof(f32));
    }
}

void GlsColor3f(GLfloat r, GLfloat g, GLfloat b) {
    // Alpha is always 1. The vertex shader uses this colour only when lighting is off; lit colours
    // come from the material.
    s_Gls.colour[0] = r, s_Gls.colour[1] = g, s_Gls.colour[2] = b, s_Gls.colour[3] = 1;
}
// Used for every vertex when no normal array is sent and for all immediate-mode vertices.
void GlsNormal3f(GLfloat x, GLfloat y, GLfloat z) { s_Gls.normal[0] = x, s_Gls.normal[1] = y, s_Gls.normal[2] = z; }
void GlsShadeModel(GLenum nMode) { s_Gls.nShadeModel = nMode; }

static GLS_ARRAY* ClientArray(GLenum nArray) {
    if (nArray == GL_VERTEX_ARRAY) return &s_Gls.vertexArray;
    if (nArray == GL_NORMAL_ARRAY) return &s_Gls.normalArray;
    return nullptr;
}
void GlsEnableClientState(GLenum nArray) {
    if (GLS_ARRAY* p = ClientArray(nArray)) p->bOn = true;
}
void GlsDisableClientState(GLenum nArray) {
    if (GLS_ARRAY* p = ClientArray(nArray)) p->bOn = false;
}
// The type is ignored: data is always read as floats, both by Element and by the attribute
// pointers.
void GlsVertexPointer(GLint nSize, GLenum, GLsizei nStride, const void* pData) {
    s_Gls.vertexArray.nSize = nSize, s_Gls.vertexArray.nStride = nStride;
    s_Gls.vertexArray.pData = (const u8*)pData;
}
void GlsNormalPointer(GLenum, GLsizei nStride, const void* pData) {
    s_Gls.normalArray.nSize = 3, s_Gls.normalArray.nStride = nStride;
    s_Gls.normalArray.pData = (const u8*)pData;
}

void GlsTexEnvf(GLenum, GLenum nName, GLfloat fValue) {
    // The float carries an enum value; GL_REPLACE selects texture mode 1 in SendState and any
    // other value selects mode 2.
    if (nName == GL_TEXTURE_ENV_MODE) s_Gls.nTexEnvMode = (GLenum)fValue;
}

//------------------------------------------------------------------------------------------------
// Drawing
//------------------------------------------------------------------------------------------------

// The uniforms of the current state.
static void SendState(void) {
    // glUniform calls write into the program in use, so it is bound first.
    glUseProgram(s_Gls.program);
    f32 mvp[16], normalMatrix[9];
    // mvp = projection x modelview, so a vertex is first taken into eye space and then projected.
    MatMul(mvp, Projection(), ModelView());
    glUniformMatrix4fv(s_Gls.u.mvp, 1, GL_FALSE, mvp);
    glUniform4fv(s_Gls.u.colour, 1, s_Gls.colour);
    glUniform1f(s_Gls.u.lighting, s_Gls.bLighting ? 1.0f : 0.0f);
    // 0 leaves textures off, 1 replaces and 2 modulates, matching the fragment shader's
    // comparisons against 0.5 and 1.5.
    glUniform1f(s_Gls.u.texMode, !s_Gls.bTexture ? 0.0f : s_Gls.nTexEnvMode == GL_REPLACE ? 1.0f : 2.0f);
    if (s_Gls.bTexture) glUniform1i(s_Gls.u.texture, 0);
    // With lighting off the shader returns before reading any lighting uniform, so they are not
    // sent.
    if (!s_Gls.bLighting) return;

    glUniformMatrix4fv(s_Gls.u.modelView, 1, GL_FALSE, ModelView());
    NormalMatrix(ModelView(), normalMatrix);
    glUniformMatrix3fv(s_Gls.u.normalMatrix, 1, GL_FALSE, normalMatrix);
    const bool bNormalize = s_Gls.bNormalize || g_GlsFault == GLS_FAULT_RENORMALISE;
    glUniform1f(s_Gls.u.normalize, bNormalize ? 1.0f : 0.0f);

    // As GL derives them: the scene colour (emission is black) and the light products.
    const GLS_MATERIAL& m = s_Gls.material[0];
    f32 scene[4];
    // Example: with the defaults, the scene colour is 0.2 x 0.2 = 0.04 per channel; alpha is the
    // material's diffuse alpha.
    for (int k = 0; k < 3; k++) scene[k] = m.ambient[k] * s_Gls.lightModelAmbient[k];
    scene[3] = m.diffuse[3];
    glUniform4fv(s_Gls.u.sceneColour, 1, scene);
    // The shader adds, for each light that is on, its ambient product plus max(n . l, 0) times its
    // diffuse product to the scene colour, then clamps the sum to [0, 1].
    f32 on[GLS_LIGHTS], position[GLS_LIGHTS][4], ambient[GLS_LIGHTS][3], diffuse[GLS_LIGHTS][3];
    for (u32 i = 0; i < GLS_LIGHTS; i++) {
        const GLS_LIGHT& l = s_Gls.light[i];
        on[i] = l.bOn ? 1.0f : 0.0f;
        f32 p[4];
        if (g_GlsFault == GLS_FAULT_LIGHT_AT_DRAW) Transform(ModelView(), l.objectPos, p);
        else memcpy(p, l.position, sizeof p);
        if (g_GlsFault == GLS_FAULT_POSITIONAL_AS_DIRECTION) p[3] = 0;
        // A point light is divided by w so that the shader gets w = 1 and can use xyz - eye: (2,
        // 4, 6, 2) becomes (1, 2, 3, 1).
        if (p[3] != 0) {
            for (int k = 0; k < 3; k++) position[i][k] = p[k] / p[3];
            position[i][3] = 1;
        } else {
            // A direction: normalised once here, as GL does when it is set.
            const f32 len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            // A zero-length direction stays zero, so that light adds its ambient term and no
            // diffuse.
            for (int k = 0; k < 3; k++) position[i][k] = len > 0 ? p[k] / len : 0;
            position[i][3] = 0;
        }
        for (int k = 0; k < 3; k++) {
            // The products use the front material only. Example: a light diffuse of 1 and the
            // default material diffuse of 0.8 give 0.8.
            ambient[i][k] = l.ambient[k] * m.ambient[k];
            diffuse[i][k] = l.diffuse[k] * m.diffuse[k];
        }
    }
    glUniform1fv(s_Gls.u.lightOn, GLS_LIGHTS, on);
    glUniform4fv(s_Gls.u.lightPosition, GLS_LIGHTS, &position[0][0]);
    glUniform3fv(s_Gls.u.lightAmbient, GLS_LIGHTS, &ambient[0][0]);
    glUniform3fv(s_Gls.u.lightDiffuse, GLS_LIGHTS, &diffuse[0][0]);
}

// The offset is in bytes into the buffer bound to GL_ARRAY_BUFFER; the data is always unnormalised
// floats.
static void PointAttrib(GLuint attrib, GLint nSize, GLsizei nStride, size_t nOffset) {
    glVertexAttribPointer(attrib, nSize, GL_FLOAT, GL_FALSE, nStride, (const void*)nOffset);
    glEnableVertexAttribArray(attrib);
}

// Copies elements [0, nCount) of a client array into buffer and points the attribute at it.
static void SendArray(GLuint attrib, GLuint buffer, const GLS_ARRAY& a, u32 nCount) {
    const GLsizei nElement = a.nSize * (GLsizei)sizeof(f32);
    const GLsizei nStride = a.nStride ? a.nStride : nElement;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // The last element needs no full stride after it. Example: 3 floats (12 bytes) with stride 24
    // and nCount 4 take 3 * 24 + 12 = 84 bytes. Callers pass nCount of at least 1.
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(nCount - 1) * nStride + nElement, a.pData, GL_STREAM_DRAW);
    // The attribute uses the client stride from offset 0, so element i sits where it sat in client
    // memory.
    PointAttrib(attrib, a.nSize, nStride, 0);
    if (attrib == ATTRIB_POSITION) PointAttrib(ATTRIB_LIT_POSITION, a.nSize, nStride, 0);  // smooth: the same
}

// Element i of a client array.
static const f32* Element(const GLS_ARRAY& a, u32 i) {
    // Uses the same stride rule as SendArray, where 0 means nSize floats back to back.
    return (const f32*)(a.pData + (size_t)i * (a.nStride ? a.nStride : a.nSize * (GLsizei)sizeof(f32)));
}

// Flat shading, lit: nCount corners of triangles (index i of the draw is vertex fnIndex(i)),
// each lit as the last corner of its triangle. False when out of memory (nothing drawn).
template <class INDEX>
static bool DrawFlatTriangles(u32 nCount, INDEX fnIndex) {
    // Corners that do not complete a triangle are dropped: 10 becomes 9.
    nCount -= nCount % 3;
    if (nCount > s_Gls.nFlatCorners) {
        // Keeps nCount * 44 bytes within u32 before the block is sized.
        if (nCount > 0xFFFFFFFFu / (11 * sizeof(f32))) return false;
        void* p = s_Gls.pFlat ? MemRealloc(s_Gls.pFlat, nCount * 11 * (u32)sizeof(f32))
                              : MemAlloc(nCount * 11 * (u32)sizeof(f32), "GL layer flat corners");
        if (!p) return false;
        s_Gls.pFlat = (f32*)p;
        s_Gls.nFlatCorners = nCount;
    }
    const GLS_ARRAY& v = s_Gls.vertexArray;
    const bool bNormals = s_Gls.normalArray.bOn && s_Gls.normalArray.pData;
    f32* pPos = s_Gls.pFlat;
    // One block holds all positions, then all lit positions, then all normals: 4 + 4 + 3 = 11
    // floats per corner.
    f32* pLit = pPos + 4 * (size_t)nCount;
    f32* pNormal = pLit + 4 * (size_t)nCount;
    for (u32 i = 0; i < nCount; i++) {
        // The provoking corner is the last one of the triangle: for i = 4 it is fnIndex(3 + 2) =
        // fnIndex(5).
        const u32 nVertex = fnIndex(i), nProvoking = fnIndex(i - i % 3 + 2);
        const f32 *a = Element(v, nVertex), *b = Element(v, nProvoking);
        for (GLint k = 0; k < 4; k++) {
            // Missing components are filled as GL does, z with 0 and w with 1, so two floats (x,
            // y) become (x, y, 0, 1).
            pPos[4 * i + k] = k < v.nSize ? a[k] : k == 3 ? 1.0f : 0.0f;
            pLit[4 * i + k] = k < v.nSize ? b[k] : k == 3 ? 1.0f : 0.0f;
        }
        // Every corner takes the provoking corner's normal, or the current normal when no normal
        // array is on.
        memcpy(pNormal + 3 * i, bNormals ? Element(s_Gls.normalArray, nProvoking) : s_Gls.normal, 3 * sizeof(f32));
    }
    glBindBuffer(GL_ARRAY_BUFFER, s_Gls.litBuffer);
    // The indices were already resolved on the CPU, so the three attributes point at offsets in
    // one buffer and the draw below is not indexed.
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)nCount * 11 * sizeof(f32), s_Gls.pFlat, GL_STREAM_DRAW);
    PointAttrib(ATTRIB_POSITION, 4, 0, 0);
    PointAttrib(ATTRIB_LIT_POSITION, 4, 0, 4 * sizeof(f32) * (size_t)nCount);
    PointAttrib(ATTRIB_NORMAL, 3, 0, 8 * sizeof(f32) * (size_t)nCount);
    glDisableVertexAttribArray(ATTRIB_TEXCOORD);
    glVertexAttrib2fv(ATTRIB_TEXCOORD, s_Gls.texCoord);
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)nCount);
    return true;
}

// Flat shading changes the picture only where colours differ per vertex: lit triangles.
static bool FlatLit(GLenum nMode) {
    // Strips, fans and other modes are drawn smooth even under GL_FLAT.
    return s_Gls.nShadeModel == GL_FLAT && s_Gls.bLighting && nMode == GL_TRIANGLES;
}

// Sends the state and the first nCount elements of the enabled arrays. False when there is
// nothing to draw.
static bool Prepare(u32 nCount) {
    // Drawing needs a started layer, an enabled vertex array with data, and at least one element.
    if (!s_Gls.bStarted || !s_Gls.vertexArray.bOn || !s_Gls.vertexArray.pData || nCount == 0) return false;
    SendState();
    SendArray(ATTRIB_POSITION, s_Gls.positionBuffer, s_Gls.vertexArray, nCount);
    // Normals are sent only when lighting is on, since the unlit branch of the shader never reads
    // them.
    if (s_Gls.bLighting && s_Gls.normalArray.bOn && s_Gls.normalArray.pData) {
        SendArray(ATTRIB_NORMAL, s_Gls.normalBuffer, s_Gls.normalArray, nCount);
    } else {
        // A disabled attribute array makes every vertex take the constant value set next.
        glDisableVertexAttribArray(ATTRIB_NORMAL);
        glVertexAttrib3fv(ATTRIB_NORMAL, s_Gls.normal);
    }
    // There are no texture coordinate arrays: array draws all use the current coordinate.
    glDisableVertexAttribArray(ATTRIB_TEXCOORD);
    glVertexAttrib2fv(ATTRIB_TEXCOORD, s_Gls.texCoord);
    return true;
}

void GlsDrawElements(GLenum nMode, GLsizei nCount, GLenum nType, const void* pIndices) {
    if (nCount <= 0) return;
    // The arrays are read up to the largest index drawn.
    u32 nMax = 0;
    GLsizeiptr nIndexBytes = 0;
    if (nType == GL_UNSIGNED_INT) {
        const u32* p = (const u32*)pIndices;
        for (GLsizei i = 0; i < nCount; i++) nMax = p[i] > nMax ? p[i] : nMax;
        nIndexBytes = nCount * 4;
    } else if (nType == GL_UNSIGNED_SHORT) {
        const u16* p = (const u16*)pIndices;
        for (GLsizei i = 0; i < nCount; i++) nMax = p[i] > nMax ? p[i] : nMax;
        nIndexBytes = nCount * 2;
    } else {
        // Any other index type, such as GL_UNSIGNED_BYTE, draws nothing.
        return;
    }
    // DrawFlatTriangles does not send state itself, so it is sent here; when the flat corners
    // cannot be allocated nothing is drawn.
    if (FlatLit(nMode) && s_Gls.bStarted && s_Gls.vertexArray.bOn && s_Gls.vertexArray.pData) {
        SendState();
        if (nType == GL_UNSIGNED_INT) DrawFlatTriangles((u32)nCount, [&](u32 i) { return ((const u32*)pIndices)[i]; });
        else DrawFlatTriangles((u32)nCount, [&](u32 i) { return (u32)((const u16*)pIndices)[i]; });
        return;
    }
    // Elements 0 to nMax are copied, including any below the smallest index used.
    if (!Prepare(nMax + 1)) return;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_Gls.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, nIndexBytes, pIndices, GL_STREAM_DRAW);
    // Indices are read from the index buffer just filled, starting at offset 0 (null).
    glDrawElements(nMode, nCount, nType, nullptr);
}

void GlsDrawArrays(GLenum nMode, GLint nFirst, GLsizei nCount) {
    // A negative first index is refused here, before it could wrap in the unsigned sums below.
    if (nCount <= 0 || nFirst < 0) return;
    if (FlatLit(nMode) && s_Gls.bStarted && s_Gls.vertexArray.bOn && s_Gls.vertexArray.pData) {
        SendState();
        DrawFlatTriangles((u32)nCount, [&](u32 i) { return (u32)nFirst + i; });
        return;
    }
    // Elements 0 to nFirst + nCount - 1 are copied, so the draw finds nFirst at its own offset:
    // first 4 with count 6 copies 10.
    if (!Prepare((u32)(nFirst + nCount))) return;
    glDrawArrays(nMode, nFirst, nCount);
}

void GlsBegin(GLenum nMode) {
    // Each glBegin starts a new batch, whatever the previous one left.
    s_Gls.nImmediateMode = nMode;
    s_Gls.nImmediate = 0;
}

void GlsTexCoord2f(GLfloat s, GLfloat t) { s_Gls.texCoord[0] = s, s_Gls.texCoord[1] = t; }

void GlsVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    // Vertices past the 64th are dropped.
    if (s_Gls.nImmediate == GLS_IMMEDIATE_VERTICES) return;
    f32* p = s_Gls.immediatePos[s_Gls.nImmediate];
    p[0] = x, p[1] = y, p[2] = z;
    // The current texture coordinate is captured with each vertex, as glVertex does in GL.
    memcpy(s_Gls.immediateTex[s_Gls.nImmediate], s_Gls.texCoord, sizeof s_Gls.texCoord);
    s_Gls.nImmediate++;
}

// The immediate vertices as triangles: a quad (a, b, c, d) as (a, b, c) and (a, c, d).
void GlsEnd(void) {
    // Without a started layer nothing is drawn.
    if (!s_Gls.bStarted) return;
    u16 indices[GLS_IMMEDIATE_VERTICES / 2 * 3];
    GLsizei nIndices = 0;
    if (s_Gls.nImmediateMode == GL_QUADS) {
        // An incomplete last quad is skipped: 7 vertices give a single quad and 6 indices.
        for (u32 q = 0; q + 4 <= s_Gls.nImmediate; q += 4)
            for (u16 k : {0, 1, 2, 0, 2, 3}) indices[nIndices++] = (u16)(q + k);
    } else if (s_Gls.nImmediateMode == GL_TRIANGLES) {
        // Only whole triangles are drawn: 8 vertices give 6 indices. Any other mode leaves
        // nIndices at 0 and draws nothing.
        for (u16 k = 0; k < s_Gls.nImmediate / 3 * 3; k++) indices[nIndices++] = k;
    }
    if (nIndices == 0) return;
    SendState();
    glBindBuffer(GL_ARRAY_BUFFER, s_Gls.positionBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(f32) * 3 * s_Gls.nImmediate, s_Gls.immediatePos, GL_STREAM_DRAW);
    // Three floats per vertex; GL supplies w = 1. The lit position is the position itself, so
    // immediate-mode draws are never flat shaded.
    PointAttrib(ATTRIB_POSITION, 3, 0, 0);
    PointAttrib(ATTRIB_LIT_POSITION, 3, 0, 0);
    glBindBuffer(GL_ARRAY_BUFFER, s_Gls.texCoordBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(f32) * 2 * s_Gls.nImmediate, s_Gls.immediateTex, GL_STREAM_DRAW);
    glVertexAttribPointer(ATTRIB_TEXCOORD, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(ATTRIB_TEXCOORD);
    // All immediate vertices share the current normal.
    glDisableVertexAttribArray(ATTRIB_NORMAL);
    glVertexAttrib3fv(ATTRIB_NORMAL, s_Gls.normal);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_Gls.indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, nIndices * sizeof(u16), indices, GL_STREAM_DRAW);
    glDrawElements(GL_TRIANGLES, nIndices, GL_UNSIGNED_SHORT, nullptr);
    // Clears the batch, so an End without a new Begin draws nothing.
    s_Gls.nImmediate = 0;
}
