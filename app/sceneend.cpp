// The closing caption; the demo ends 12.1 s after this scene starts.
#include "app/blockword.h"
#include "app/democlock.h"
#include "app/entry.h"
#include "app/scene.h"
#include "app/scenes.h"

static const f32 WORD_WIDTH = 2.0f;
static const u32 WORD_LIFE_MS = 8000;
// A word that could not be made at the start is tried again from here on, with less life.
static const u32 RETRY_AT_MS = 5000;
static const u32 RETRY_LIFE_MS = 4000;
static const u32 QUIT_AT_MS = 12100;

static const VEC3 WORD_POSITION = {0.0f, 0.0f, -3.0f};
static const VEC3 WORD_FLY_OUT = {0.6f, -0.4f, 2.0f};
static const VEC3 WORD_FLY_VIA = {-1.0f, 0.9f, -3.0f};

static u8 s_bStarted;
static u32 s_nStart;
static Blockword* s_pWord;

static void MakeWord(u32 nLife) {
    BlockwordCreate(&g_ClosingWords, &s_pWord, WORD_POSITION, WORD_WIDTH, WORD_FLY_OUT, WORD_FLY_VIA, nLife);
}

u32 SceneEnd(bool bRelease) {
    if (bRelease) {
        BlockwordFree(&s_pWord);
        s_bStarted = 0;  // a scene called again after its release starts afresh
        return 0;
    }
    if (!s_bStarted) {
        MakeWord(WORD_LIFE_MS);
        s_bStarted = 1;
        s_nStart = GetDemoTime();
    }

    const u32 e = SceneTime(&s_nStart);
    ClearScene(0.5f, 0.3f, 0.1f);
    if (e >= RETRY_AT_MS && !s_pWord) MakeWord(RETRY_LIFE_MS);
    if (s_pWord) BlockwordDraw(s_pWord);
    if (e >= QUIT_AT_MS) g_bQuit = 1;
    return 0;
}
