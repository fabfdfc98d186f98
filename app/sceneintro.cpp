// The opening: the first caption assembles at once, the second from 3.5 s on; when both
// have flown away the next scene takes over in the following pass.
#include "app/blockword.h"
#include "app/entry.h"
#include "app/scene.h"
#include "app/scenes.h"
#include "app/democlock.h"

static const f32 WORD_WIDTH = 2.0f;
static const u32 WORD_LIFE_MS = 4000;
static const u32 SECOND_WORD_AT_MS = 3500;

static const VEC3 WORD1_POSITION = {-0.65f, -1.0f, -3.0f};
static const VEC3 WORD1_FLY_OUT = {0.5f, 0.4f, 2.0f};
static const VEC3 WORD1_FLY_VIA = {0.3f, 0.4f, 1.0f};
static const VEC3 WORD2_POSITION = {0.0f, 0.0f, -3.0f};
static const VEC3 WORD2_FLY_OUT = {0.6f, -0.4f, 2.0f};
static const VEC3 WORD2_FLY_VIA = {-1.0f, 0.9f, -3.0f};

static u8 s_bStarted;
static u32 s_nStart;
static Blockword* s_pWord1;
static Blockword* s_pWord2;

u32 SceneIntro(bool bRelease) {
    if (bRelease) {
        BlockwordFree(&s_pWord1);
        BlockwordFree(&s_pWord2);
        s_bStarted = 0;  // a scene called again after its release starts afresh
        return 0;
    }
    if (!s_bStarted) {
        s_bStarted = 1;
        s_nStart = GetDemoTime();
        // Made only here: without the first word the scene never hands over.
        BlockwordCreate(&g_IntroWord1, &s_pWord1, WORD1_POSITION, WORD_WIDTH, WORD1_FLY_OUT, WORD1_FLY_VIA,
                        WORD_LIFE_MS);
    }

    ClearScene(0.1f, 0.2f, 0.3f);
    const u32 e = SceneTime(&s_nStart);
    if (e >= SECOND_WORD_AT_MS && !s_pWord2)  // retried every frame until it exists
        BlockwordCreate(&g_IntroWord2, &s_pWord2, WORD2_POSITION, WORD_WIDTH, WORD2_FLY_OUT, WORD2_FLY_VIA,
                        WORD_LIFE_MS);
    if (s_pWord1) BlockwordDraw(s_pWord1);
    if (s_pWord2) BlockwordDraw(s_pWord2);

    if (s_pWord1 && s_pWord2 && s_pWord1->bFinished && s_pWord2->bFinished) {
        SceneIntro(true);
        g_pfnScene = SceneCube;  // the next scene starts in the next pass
    }
    return 0;
}
