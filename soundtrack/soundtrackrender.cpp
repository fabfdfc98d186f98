#include "soundtrack/soundtrackrender.h"

#include <cmath>
#include <cstring>

#include "osal/memory.h"

static const f64 PI = 3.14159265358979323846;
static const f64 RATE = SOUNDTRACK_RATE;
static const u32 BAR_STEPS = 16;
static const u32 SONG_BARS = 41;
static const u32 SECTION_FIRST_BAR[5] = {0, 5, 13, 22, 36};
// Where the sections start, in seconds of the piece: the scene cuts as they are heard. The
// demo cuts at 8883, 22883, 38900 and 63933 ms of its clock (frames 533, 1373, 2334 and 3836
// at 60 frames per second), and the music reaches the listener one 200 ms buffer after the
// clock starts. Each section keeps its own steady tempo between its borders (138.2, 137.1,
// 134.9 and 134.2 beats per minute; the ending goes on at the climax's).
static const f64 SECTION_SECONDS[5] = {0.0, 8.68333, 22.68333, 38.7, 63.73333};
static const u32 ECHO_FRAMES = 14646;  // about three sixteenths (a dotted eighth)
static const u32 MAX_KICKS = 256;

// Where the instruments play: three stereo buses of nFrames interleaved frames, mixed by the
// master at the end.
struct BUSES {
    f32* pDry;     // straight to the master
    f32* pDucked;  // bass and pad, lowered for a moment after every kick
    f32* pSend;    // the lead's share for the echo
    u32 nFrames;
};

// One note: frames, a MIDI key (69 = A4 = 440 Hz), loudness 0..1, position -1 left .. 1 right.
struct VOICE {
    u32 nStart;
    u32 nHold;  // frames until the key is released; the instrument's release follows
    f64 fKey;
    f64 fVelocity;
    f64 fPan;
};

static u32 s_nKicks;
static u32 s_nKick[MAX_KICKS];  // start frames of the kicks, ascending, for the ducking
static f32 s_fEcho[ECHO_FRAMES][2];

//------------------------------------------------------------------------------------------------
// Building blocks
//------------------------------------------------------------------------------------------------

// Seconds of one sixteenth in section s; the ending keeps the climax's tempo.
static f64 StepSeconds(u32 s) {
    if (s == 4) s = 3;
    return (SECTION_SECONDS[s + 1] - SECTION_SECONDS[s]) / ((SECTION_FIRST_BAR[s + 1] - SECTION_FIRST_BAR[s]) * BAR_STEPS);
}

// The frame at which sixteenth fStep (counted from the start, fractions allowed) sounds.
static u32 StepFrame(f64 fStep) {
    u32 s = 4;
    while (s > 0 && fStep < SECTION_FIRST_BAR[s] * (f64)BAR_STEPS) s--;
    f64 fSeconds = SECTION_SECONDS[s] + (fStep - SECTION_FIRST_BAR[s] * (f64)BAR_STEPS) * StepSeconds(s);
    return (u32)floor(fSeconds * RATE + 0.5);
}

static f64 KeyHz(f64 fKey) { return 440.0 * pow(2.0, (fKey - 69.0) / 12.0); }

// Uniform noise in [-1, 1) from a 32-bit linear congruential generator.
static f64 Noise(u32* pSeed) {
    *pSeed = *pSeed * 1664525u + 1013904223u;
    return (f64)(i32)*pSeed * (1.0 / 2147483648.0);
}

// Band-limited step correction for a phase t in [0, 1) advancing dt per frame.
static f64 PolyBlep(f64 t, f64 dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// A saw in [-1, 1] at phase *pPhase (cycles), then advances the phase by dt.
static f64 Saw(f64* pPhase, f64 dt) {
    f64 t = *pPhase;
    f64 v = 2.0 * t - 1.0 - PolyBlep(t, dt);
    t += dt;
    if (t >= 1.0) t -= 1.0;
    *pPhase = t;
    return v;
}

static f64 Sine(f64* pPhase, f64 dt) {
    f64 v = sin(2.0 * PI * *pPhase);
    *pPhase += dt;
    if (*pPhase >= 1.0) *pPhase -= 1.0;
    return v;
}

// Two-pole state-variable filter (trapezoidal integration: stable at any cutoff).
struct SVF {
    f64 a1, a2, a3, k;
    f64 ic1, ic2;
};
struct SVF_OUT {
    f64 fLow, fBand, fHigh;
};

static void SvfTune(SVF* p, f64 fHz, f64 fQ) {
    if (fHz > 0.45 * RATE) fHz = 0.45 * RATE;
    if (fHz < 20.0) fHz = 20.0;
    f64 g = tan(PI * fHz / RATE);
    p->k = 1.0 / fQ;
    p->a1 = 1.0 / (1.0 + g * (g + p->k));
    p->a2 = g * p->a1;
    p->a3 = g * p->a2;
}

static SVF_OUT SvfRun(SVF* p, f64 x) {
    f64 v3 = x - p->ic2;
    f64 v1 = p->a1 * p->ic1 + p->a2 * v3;
    f64 v2 = p->ic2 + p->a2 * p->ic1 + p->a3 * v3;
    p->ic1 = 2.0 * v1 - p->ic1;
    p->ic2 = 2.0 * v2 - p->ic2;
    return SVF_OUT{v2, v1, x - p->k * v1 - v2};
}

// Equal-power gains for a position -1 .. 1.
static void PanGains(f64 fPan, f64* pLeft, f64* pRight) {
    f64 a = (fPan + 1.0) * 0.25 * PI;
    *pLeft = cos(a);
    *pRight = sin(a);
}

// A note's sound: nLength frames in all, its release tail included, of which the first
// nFrames fit in the buses.
struct SPAN {
    u32 nFrames, nLength;
};

static SPAN NoteSpan(const BUSES* pBuses, u32 nStart, f64 fSeconds) {
    u32 nLength = (u32)(fSeconds * RATE);
    if (nStart >= pBuses->nFrames) return SPAN{0, nLength};
    return SPAN{nLength < pBuses->nFrames - nStart ? nLength : pBuses->nFrames - nStart, nLength};
}

// 1, falling to 0 over the last 5 ms of a note, so that no note ends with a click.
static f64 EndFade(u32 i, u32 nLength) {
    const u32 FADE = 220;
    return i + FADE < nLength ? 1.0 : (f64)(nLength - i) / FADE;
}

// Per-frame factor of an exponential approach with time constant fSeconds.
static f64 Approach(f64 fSeconds) { return 1.0 - exp(-1.0 / (fSeconds * RATE)); }

//------------------------------------------------------------------------------------------------
// Instruments: each adds one note into a bus
//------------------------------------------------------------------------------------------------

// Saw and a sine an octave below through a resonant low-pass that closes after the attack.
static void PlayBass(const BUSES* pBuses, const VOICE* pVoice, f64 fCutoff) {
    const f64 fRelease = 0.05;
    SPAN Span = NoteSpan(pBuses, pVoice->nStart, pVoice->nHold / RATE + 6 * fRelease);
    f64 fHz = KeyHz(pVoice->fKey), fSaw = 0, fSub = 0, fLevel = 0;
    f64 fUp = Approach(0.003), fDown = 1.0 - Approach(fRelease);
    SVF Filter = {};
    f32* pOut = pBuses->pDucked + 2 * (size_t)pVoice->nStart;
    for (u32 i = 0; i < Span.nFrames; i++) {
        f64 fEnd = EndFade(i, Span.nLength);
        if (i % 16 == 0) SvfTune(&Filter, 90.0 + fCutoff * pVoice->fVelocity * (0.35 + exp(-(f64)i / (0.08 * RATE))), 2.2);
        fLevel = i < pVoice->nHold ? fLevel + (1.0 - fLevel) * fUp : fLevel * fDown;
        f64 x = 0.7 * Saw(&fSaw, fHz / RATE) + 0.6 * Sine(&fSub, 0.5 * fHz / RATE);
        f32 y = (f32)(SvfRun(&Filter, x).fLow * fLevel * fEnd * pVoice->fVelocity * 0.22);
        pOut[2 * i] += y;
        pOut[2 * i + 1] += y;
    }
}

// Two saws detuned apart and spread left and right, softly filtered, slow to rise and fall.
static void PlayPad(const BUSES* pBuses, const VOICE* pVoice, f64 fCutoff, f64 fRelease) {
    SPAN Span = NoteSpan(pBuses, pVoice->nStart, pVoice->nHold / RATE + 6 * fRelease);
    f64 fLow = KeyHz(pVoice->fKey - 0.08) / RATE, fHigh = KeyHz(pVoice->fKey + 0.08) / RATE;
    // Start the phases apart so that the voices of a chord do not all start in phase.
    f64 fPhaseA = fmod(pVoice->fKey * 0.137, 1.0), fPhaseB = fmod(pVoice->fKey * 0.291, 1.0);
    f64 fLevel = 0, fUp = Approach(0.3), fDown = 1.0 - Approach(fRelease);
    SVF Left = {}, Right = {};
    SvfTune(&Left, fCutoff, 0.7);
    SvfTune(&Right, fCutoff, 0.7);
    f64 gl, gr;
    PanGains(pVoice->fPan, &gl, &gr);
    f32* pOut = pBuses->pDucked + 2 * (size_t)pVoice->nStart;
    for (u32 i = 0; i < Span.nFrames; i++) {
        f64 fEnd = EndFade(i, Span.nLength);
        fLevel = i < pVoice->nHold ? fLevel + (1.0 - fLevel) * fUp : fLevel * fDown;
        f64 a = Saw(&fPhaseA, fLow), b = Saw(&fPhaseB, fHigh);
        f64 g = fLevel * fEnd * pVoice->fVelocity * 0.09;
        pOut[2 * i] += (f32)(SvfRun(&Left, 0.75 * a + 0.25 * b).fLow * g * gl * 1.41);
        pOut[2 * i + 1] += (f32)(SvfRun(&Right, 0.25 * a + 0.75 * b).fLow * g * gr * 1.41);
    }
}

// A plucked saw and square: the filter snaps open and closes again within a sixteenth.
static void PlayPluck(const BUSES* pBuses, const VOICE* pVoice, f64 fCutoff) {
    SPAN Span = NoteSpan(pBuses, pVoice->nStart, 0.5);
    f64 dt = KeyHz(pVoice->fKey) / RATE, fA = 0, fB = 0.5, fLevel = 1.0;
    f64 fDecay = 1.0 - Approach(0.16), fDamp = 1.0 - Approach(0.03);
    SVF Filter = {};
    f64 gl, gr;
    PanGains(pVoice->fPan, &gl, &gr);
    f32* pOut = pBuses->pDry + 2 * (size_t)pVoice->nStart;
    for (u32 i = 0; i < Span.nFrames; i++) {
        f64 fEnd = EndFade(i, Span.nLength);
        if (i % 16 == 0) SvfTune(&Filter, fCutoff * (0.5 + 2.5 * exp(-(f64)i / (0.05 * RATE))), 2.5);
        fLevel *= i < pVoice->nHold ? fDecay : fDamp;
        // A saw plus half a square, the square being the difference of two saws half a cycle apart.
        f64 x = 1.5 * Saw(&fA, dt) - 0.5 * Saw(&fB, dt);
        f64 y = SvfRun(&Filter, x).fLow * fLevel * fEnd * pVoice->fVelocity * 0.17;
        if (i < 64) y *= i / 64.0;  // a soft edge instead of a click
        pOut[2 * i] += (f32)(y * gl);
        pOut[2 * i + 1] += (f32)(y * gr);
    }
}

// A pulse and a saw with a delayed vibrato; a third of it goes to the echo.
static void PlayLead(const BUSES* pBuses, const VOICE* pVoice) {
    const f64 fRelease = 0.1;
    SPAN Span = NoteSpan(pBuses, pVoice->nStart, pVoice->nHold / RATE + 6 * fRelease);
    f64 fA = 0, fB = 0.35, fC = 0, fLevel = 0, fUp = Approach(0.008), fDown = 1.0 - Approach(fRelease);
    SVF Filter = {};
    f64 gl, gr;
    PanGains(pVoice->fPan, &gl, &gr);
    size_t o = 2 * (size_t)pVoice->nStart;
    for (u32 i = 0; i < Span.nFrames; i++) {
        f64 fEnd = EndFade(i, Span.nLength);
        f64 t = i / RATE;
        f64 fDepth = t < 0.2 ? 0.0 : (t < 0.5 ? (t - 0.2) / 0.3 : 1.0) * 0.15;
        f64 dt = KeyHz(pVoice->fKey + fDepth * sin(2.0 * PI * 5.5 * t)) / RATE;
        if (i % 16 == 0) SvfTune(&Filter, 2400.0 + 2200.0 * exp(-t / 0.12), 1.1);
        fLevel = i < pVoice->nHold ? fLevel + (1.0 - fLevel) * fUp : fLevel * fDown;
        // Pulse of width 0.35: the difference of two saws a width apart.
        f64 x = 0.5 * (Saw(&fA, dt) - Saw(&fB, dt)) + 0.45 * Saw(&fC, dt * 1.004);
        f64 y = SvfRun(&Filter, x).fLow * fLevel * fEnd * pVoice->fVelocity * 0.24;
        pBuses->pDry[o + 2 * i] += (f32)(y * gl);
        pBuses->pDry[o + 2 * i + 1] += (f32)(y * gr);
        pBuses->pSend[o + 2 * i] += (f32)(y * 0.35);
        pBuses->pSend[o + 2 * i + 1] += (f32)(y * 0.35);
    }
}

// A sine swept down from about 170 Hz with a click of noise on top.
static void PlayKick(const BUSES* pBuses, u32 nStart, f64 fVelocity) {
    SPAN Span = NoteSpan(pBuses, nStart, 0.8);
    if (Span.nFrames && s_nKicks < MAX_KICKS) s_nKick[s_nKicks++] = nStart;
    f64 fPhase = 0;
    u32 nSeed = nStart;
    f32* pOut = pBuses->pDry + 2 * (size_t)nStart;
    for (u32 i = 0; i < Span.nFrames; i++) {
        f64 fEnd = EndFade(i, Span.nLength);
        f64 t = i / RATE;
        f64 x = Sine(&fPhase, (48.0 + 120.0 * exp(-t / 0.03)) / RATE) * exp(-t / 0.28);
        x += 0.3 * Noise(&nSeed) * exp(-t / 0.003);
        f32 y = (f32)(x * fEnd * fVelocity * 0.45);
        pOut[2 * i] += y;
        pOut[2 * i + 1] += y;
    }
}

// A deep sine falling from about 110 Hz to 40 Hz over a long decay: the weight under a hit.
static void PlayBoom(const BUSES* pBuses, u32 nStart, f64 fVelocity) {
    SPAN Span = NoteSpan(pBuses, nStart, 1.5);
    f64 fPhase = 0;
    f32* pOut = pBuses->pDry + 2 * (size_t)nStart;
    for (u32 i = 0; i < Span.nFrames; i++) {
        f64 fEnd = EndFade(i, Span.nLength);
        f64 t = i / RATE;
        f64 x = Sine(&fPhase, (40.0 + 70.0 * exp(-t / 0.12)) / RATE) * exp(-t / 0.35);
        f32 y = (f32)(x * fEnd * fVelocity * 0.3);
        pOut[2 * i] += y;
        pOut[2 * i + 1] += y;
    }
}

// A falling tone under band-passed noise.
static void PlaySnare(const BUSES* pBuses, u32 nStart, f64 fVelocity) {
    SPAN Span = NoteSpan(pBuses, nStart, 0.4);
    f64 fPhase = 0;
    u32 nSeed = nStart ^ 0x5EED;
    SVF Filter = {};
    SvfTune(&Filter, 1900.0, 0.8);
    f64 gl, gr;
    PanGains(-0.1, &gl, &gr);
    f32* pOut = pBuses->pDry + 2 * (size_t)nStart;
    for (u32 i = 0; i < Span.nFrames; i++) {
        f64 fEnd = EndFade(i, Span.nLength);
        f64 t = i / RATE;
        f64 x = 0.55 * Sine(&fPhase, (175.0 + 60.0 * exp(-t / 0.02)) / RATE) * exp(-t / 0.07);
        x += 1.1 * SvfRun(&Filter, Noise(&nSeed)).fBand * exp(-t / 0.13);
        f64 y = x * fEnd * fVelocity * 0.5;
        pOut[2 * i] += (f32)(y * gl);
        pOut[2 * i + 1] += (f32)(y * gr);
    }
}

// High-passed noise; fDecay in seconds tells a closed hat from an open one.
static void PlayHat(const BUSES* pBuses, u32 nStart, f64 fVelocity, f64 fDecay) {
    SPAN Span = NoteSpan(pBuses, nStart, 6 * fDecay);
    u32 nSeed = nStart ^ 0xA7A7;
    SVF Filter = {};
    SvfTune(&Filter, 7000.0, 0.7);
    f64 gl, gr;
    PanGains(0.3, &gl, &gr);
    f32* pOut = pBuses->pDry + 2 * (size_t)nStart;
    for (u32 i = 0; i < Span.nFrames; i++) {
        f64 fEnd = EndFade(i, Span.nLength);
        f64 y = SvfRun(&Filter, Noise(&nSeed)).fHigh * exp(-(f64)i / (fDecay * RATE)) * fEnd * fVelocity * 0.14;
        pOut[2 * i] += (f32)(y * gl);
        pOut[2 * i + 1] += (f32)(y * gr);
    }
}

// Long bright noise, different on each side.
static void PlayCrash(const BUSES* pBuses, u32 nStart, f64 fVelocity) {
    SPAN Span = NoteSpan(pBuses, nStart, 3.0);
    u32 nSeed[2] = {nStart ^ 0xC0DE, nStart ^ 0xBEEF};
    SVF Filter[2] = {};
    for (SVF& f : Filter) SvfTune(&f, 3800.0, 0.6);
    f32* pOut = pBuses->pDry + 2 * (size_t)nStart;
    for (u32 i = 0; i < Span.nFrames; i++) {
        f64 fEnd = EndFade(i, Span.nLength);
        f64 fEnv = exp(-(f64)i / (0.8 * RATE)) * fEnd * fVelocity * 0.1;
        for (u32 c = 0; c < 2; c++) pOut[2 * i + c] += (f32)(SvfRun(&Filter[c], Noise(&nSeed[c])).fHigh * fEnv);
    }
}

// Noise through a band-pass that sweeps up while it swells, over nFrames frames.
static void PlayRiser(const BUSES* pBuses, u32 nStart, u32 nLength, f64 fVelocity) {
    SPAN Span = NoteSpan(pBuses, nStart, nLength / RATE);
    u32 nSeed = nStart ^ 0x715E;
    SVF Filter = {};
    f32* pOut = pBuses->pDry + 2 * (size_t)nStart;
    for (u32 i = 0; i < Span.nFrames; i++) {
        f64 fEnd = EndFade(i, Span.nLength);
        f64 u = (f64)i / nLength;
        if (i % 16 == 0) SvfTune(&Filter, 350.0 * pow(14.0, u), 2.0);
        f64 y = SvfRun(&Filter, Noise(&nSeed)).fBand * u * u * fEnd * fVelocity * 0.22;
        f64 gl, gr;
        PanGains(0.6 * sin(2.0 * PI * 2.0 * u * u), &gl, &gr);
        pOut[2 * i] += (f32)(y * gl);
        pOut[2 * i + 1] += (f32)(y * gr);
    }
}

//------------------------------------------------------------------------------------------------
// The score
//------------------------------------------------------------------------------------------------

enum : u8 { AMIN, FMAJ, CMAJ, GMAJ, DMIN, EMAJ };

struct CHORD {
    u8 nBass;    // root, octave 2
    u8 nPad[4];  // four voices around middle C
};

static const CHORD CHORDS[] = {
    {45, {57, 60, 64, 69}},  // Am
    {41, {57, 60, 65, 69}},  // F
    {36, {55, 60, 64, 67}},  // C
    {43, {55, 59, 62, 67}},  // G
    {38, {57, 62, 65, 69}},  // Dm
    {40, {56, 59, 64, 68}},  // E
};

static const u8 BAR_CHORD[SONG_BARS] = {
    AMIN, FMAJ, CMAJ, GMAJ, EMAJ,                                // intro
    AMIN, FMAJ, CMAJ, GMAJ, AMIN, FMAJ, CMAJ, GMAJ,              // groove
    AMIN, FMAJ, CMAJ, GMAJ, AMIN, FMAJ, CMAJ, GMAJ, EMAJ,        // theme, then a break on E
    FMAJ, GMAJ, AMIN, AMIN, FMAJ, GMAJ, CMAJ, EMAJ,              // climax
    FMAJ, GMAJ, AMIN, CMAJ, DMIN, EMAJ,
    AMIN, FMAJ, DMIN, EMAJ, AMIN,                                // ending, resting on A minor
};

// The lead from bar 13 to the end: MIDI key (0 = rest) and length in sixteenths.
struct NOTE_STEP {
    u8 nKey, nSteps;
};

static const NOTE_STEP LEAD[] = {
    // theme
    {76, 6}, {74, 2}, {72, 4}, {76, 4},  {81, 6}, {79, 2}, {77, 4}, {72, 4},
    {76, 6}, {74, 2}, {72, 4}, {67, 4},  {74, 6}, {71, 2}, {67, 8},
    {76, 6}, {74, 2}, {72, 4}, {76, 4},  {81, 4}, {84, 4}, {81, 4}, {79, 4},
    {79, 6}, {76, 2}, {72, 4}, {74, 4},  {71, 6}, {72, 2}, {74, 8},
    {80, 8}, {83, 8},
    // climax
    {84, 6}, {81, 2}, {77, 4}, {81, 4},  {83, 6}, {79, 2}, {74, 4}, {79, 4},
    {81, 6}, {76, 2}, {72, 4}, {76, 4},  {81, 8}, {83, 4}, {84, 4},
    {84, 6}, {81, 2}, {77, 4}, {84, 4},  {86, 6}, {83, 2}, {79, 8},
    {79, 6}, {76, 2}, {84, 8},           {83, 6}, {80, 2}, {76, 8},
    {81, 4}, {84, 4}, {81, 4}, {77, 4},  {79, 4}, {83, 4}, {86, 8},
    {84, 6}, {83, 2}, {81, 8},           {76, 4}, {79, 4}, {84, 8},
    {86, 6}, {84, 2}, {81, 4}, {77, 4},  {80, 8}, {83, 8},
    // ending
    {76, 12}, {74, 4},  {72, 16},  {77, 8}, {76, 4}, {74, 4},  {71, 8}, {68, 8},  {69, 20},
};

static const u8 ARP_PATTERN[BAR_STEPS] = {0, 1, 2, 3, 1, 2, 3, 2, 0, 1, 2, 3, 2, 3, 1, 2};

static u32 SectionOf(u32 nBar) {
    u32 s = 0;
    while (s < 4 && nBar >= SECTION_FIRST_BAR[s + 1]) s++;
    return s;
}

static f64 Lerp(f64 a, f64 b, f64 u) { return a + (b - a) * u; }

static VOICE Voice(f64 fStep, f64 fSteps, f64 fKey, f64 fVelocity, f64 fPan) {
    u32 nStart = StepFrame(fStep);
    return VOICE{nStart, StepFrame(fStep + fSteps) - nStart, fKey, fVelocity, fPan};
}

// Pad chords, one note per voice for each run of bars on the same chord.
static void ArrangePad(const BUSES* pBuses) {
    for (u32 nBar = 0; nBar < SONG_BARS;) {
        u32 nEnd = nBar + 1;
        while (nEnd < SONG_BARS && BAR_CHORD[nEnd] == BAR_CHORD[nBar]) nEnd++;
        u32 s = SectionOf(nBar);
        static const f64 CUTOFF[5] = {0, 1800, 2200, 2800, 0};
        f64 fCutoff = CUTOFF[s], fVelocity = s == 3 ? 0.85 : 0.75, fRelease = 0.3;
        if (s == 0) fCutoff = Lerp(500.0, 2000.0, nBar / 4.0);
        if (s == 4) fCutoff = Lerp(2400.0, 900.0, (nBar - 36) / 4.0);
        if (nBar == 21) fCutoff = 3000.0, fVelocity = 1.0;
        f64 fHold = (nEnd - nBar) * BAR_STEPS;
        if (nEnd == SONG_BARS) fHold = 20, fRelease = 0.6;  // the final chord rings out
        for (u32 v = 0; v < 4; v++) {
            VOICE Note = Voice(nBar * BAR_STEPS, fHold, CHORDS[BAR_CHORD[nBar]].nPad[v], fVelocity, -0.6 + 0.4 * v);
            PlayPad(pBuses, &Note, fCutoff, fRelease);
        }
        nBar = nEnd;
    }
}

static void ArrangeBass(const BUSES* pBuses, u32 nBar) {
    u32 s = SectionOf(nBar);
    f64 fRoot = CHORDS[BAR_CHORD[nBar]].nBass, b = nBar * BAR_STEPS;
    if (s == 0 || nBar == 21) {
        VOICE Note = Voice(b, 15, fRoot, s == 0 ? Lerp(0.35, 0.6, nBar / 4.0) : 0.6, 0);
        PlayBass(pBuses, &Note, 300.0);
    } else if (s == 1 || s == 2) {
        static const u8 OCTAVE[8] = {0, 0, 12, 0, 0, 0, 12, 0};
        for (u32 k = 0; k < 8; k++) {
            VOICE Note = Voice(b + 2 * k, 1.6, fRoot + OCTAVE[k], k % 2 ? 0.65 : 0.8, 0);
            PlayBass(pBuses, &Note, s == 1 ? 700.0 : 1000.0);
        }
    } else if (s == 3) {
        // Rolling sixteenths between the kicks.
        static const u8 OCTAVE[3] = {0, 0, 12};
        static const f64 VELOCITY[3] = {0.9, 0.7, 0.8};
        for (u32 beat = 0; beat < 4; beat++)
            for (u32 k = 0; k < 3; k++) {
                VOICE Note = Voice(b + 4 * beat + 1 + k, 0.8, fRoot + OCTAVE[k], VELOCITY[k], 0);
                PlayBass(pBuses, &Note, 1300.0);
            }
    } else if (nBar < 40) {
        for (u32 k = 0; k < 2; k++) {
            VOICE Note = Voice(b + 8 * k, 7.5, fRoot, 0.6, 0);
            PlayBass(pBuses, &Note, 500.0);
        }
    } else if (nBar == 40) {
        VOICE Note = Voice(b, 20, fRoot, 0.6, 0);
        PlayBass(pBuses, &Note, 400.0);
    }
}

static void ArrangeArp(const BUSES* pBuses, u32 nBar) {
    u32 s = SectionOf(nBar);
    if (nBar >= 40) return;
    for (u32 k = 0; k < BAR_STEPS; k++) {
        f64 fStep = nBar * BAR_STEPS + k, fCutoff = 2500.0, fVelocity = 0.6;
        if (s == 0) fCutoff = Lerp(400.0, 2500.0, fStep / (5 * BAR_STEPS)), fVelocity = 0.75;
        if (s == 1) fCutoff = 1200.0 + 800.0 * (0.5 - 0.5 * cos(2.0 * PI * fStep / (4 * BAR_STEPS)));
        if (s == 2) fCutoff = nBar == 21 ? 2500.0 : 1800.0, fVelocity = 0.55;
        if (s == 4) fCutoff = Lerp(2000.0, 600.0, (fStep - 36 * BAR_STEPS) / (4 * BAR_STEPS)), fVelocity = 0.55;
        if (k % 4 == 0) fVelocity *= 1.2;
        f64 fKey = CHORDS[BAR_CHORD[nBar]].nPad[ARP_PATTERN[k]] + 12;
        VOICE Note = Voice(fStep, 0.9, fKey, fVelocity, k % 2 ? 0.35 : -0.35);
        PlayPluck(pBuses, &Note, fCutoff);
    }
}

static void ArrangeLead(const BUSES* pBuses) {
    f64 fStep = 13 * BAR_STEPS;
    for (const NOTE_STEP& n : LEAD) {
        u32 s = SectionOf((u32)(fStep / BAR_STEPS));
        f64 fVelocity = s == 2 ? 0.8 : (s == 3 ? 1.0 : 0.7);
        if (n.nKey) {
            VOICE Note = Voice(fStep, n.nSteps - 0.3, n.nKey, fVelocity, 0.15);
            PlayLead(pBuses, &Note);
        }
        fStep += n.nSteps;
    }
}

static bool IsSectionStart(u32 nBar) {
    for (u32 s = 1; s < 5; s++)
        if (nBar == SECTION_FIRST_BAR[s]) return true;
    return false;
}

static void ArrangeDrums(const BUSES* pBuses, u32 nBar) {
    u32 s = SectionOf(nBar);
    f64 b = nBar * BAR_STEPS;
    auto At = [&](f64 fStep) { return StepFrame(b + fStep); };
    // Every scene cut falls on a section's downbeat, marked by the hit: a hard kick, a boom and
    // a crash, right after the last sixteenth of the section before has been held back.
    bool bHit = IsSectionStart(nBar);
    if (bHit) {
        PlayKick(pBuses, At(0), 1.5);
        PlayBoom(pBuses, At(0), 1.0);
    }
    if (bHit || nBar == 30 || nBar == 40) PlayCrash(pBuses, At(0), bHit ? 1.4 : 1.0);
    // The risers stop short of the held-back sixteenth.
    if (nBar == 4 || nBar == 21) PlayRiser(pBuses, At(0), At(BAR_STEPS - 1) - At(0), 1.0);
    if (s == 0) return;
    if (nBar == 21) {
        // Break: a snare roll that swells into the climax.
        for (u32 k = 0; k < BAR_STEPS - 1; k += k < 8 ? 2 : 1) PlaySnare(pBuses, At(k), 0.2 + 0.8 * k / 15.0);
        return;
    }
    if (s == 4) {
        if (nBar < 40) {
            if (!bHit) PlayKick(pBuses, At(0), 0.8);
            PlayKick(pBuses, At(8), 0.7);
            if (nBar >= 38) PlaySnare(pBuses, At(12), 0.4);
        } else if (nBar == 40) {
            PlayKick(pBuses, At(0), 0.9);
        }
        return;
    }
    for (u32 beat = bHit ? 1 : 0; beat < 4; beat++) PlayKick(pBuses, At(4 * beat), 1.0);
    bool bFill = nBar == 29 || nBar == 35;
    if (s >= 2 || nBar >= 9) {
        PlaySnare(pBuses, At(4), 0.75);
        if (!bFill) PlaySnare(pBuses, At(12), 0.75);
    }
    if (bFill)
        for (u32 k = nBar == 35 ? 8 : 12; k < BAR_STEPS - 1; k++) PlaySnare(pBuses, At(k), 0.4 + 0.04 * k);
    for (u32 k = 0; k < BAR_STEPS; k++) {
        if (s == 1 && k % 4 == 2) PlayHat(pBuses, At(k), 0.9, 0.08);
        if (s == 2) PlayHat(pBuses, At(k), k % 4 == 2 ? 0.9 : 0.5, 0.035);
        if (s == 3) PlayHat(pBuses, At(k), k % 4 == 2 ? 0.8 : 0.5, k % 4 == 2 ? 0.12 : 0.035);
    }
}

//------------------------------------------------------------------------------------------------
// Master
//------------------------------------------------------------------------------------------------

// How much of the mix passes at frame i: the last sixteenth before each section's downbeat is
// held back to a tenth (in 10 ms, and back up in the 3 ms before the hit), so that the hit
// stands out; and the piece fades out over its last two seconds, silent well before the demo
// quits.
static f64 MasterGain(u32 i) {
    const f64 HELD = 0.1, DOWN = 0.010 * RATE, UP = 0.003 * RATE;
    const f64 FADE_START = 73.6 * RATE, FADE_END = 75.6 * RATE;
    f64 g = 1.0;
    for (u32 s = 1; s < 5; s++) {
        f64 fHit = floor(SECTION_SECONDS[s] * RATE + 0.5), fHold = fHit - StepSeconds(s - 1) * RATE;
        if (i < fHold || i >= fHit) continue;
        f64 fDown = (i - fHold) / DOWN, fUp = (fHit - i) / UP;
        f64 u = fDown < fUp ? fDown : fUp;
        g = u >= 1.0 ? HELD : 1.0 - (1.0 - HELD) * u;
    }
    if (i >= FADE_END) return 0.0;
    if (i > FADE_START) g *= 0.5 + 0.5 * cos(PI * (i - FADE_START) / (FADE_END - FADE_START));
    return g;
}

// Kick ducking of the bass and pad, the echo of the lead, a soft limiter and the master gain,
// into pMix.
static void Master(const BUSES* pBuses, f32* pMix) {
    memset(s_fEcho, 0, sizeof(s_fEcho));
    u32 nEcho = 0, nKick = 0;
    for (u32 i = 0; i < pBuses->nFrames; i++) {
        while (nKick + 1 < s_nKicks && s_nKick[nKick + 1] <= i) nKick++;
        f64 fDuck = 1.0;
        if (s_nKicks && s_nKick[nKick] <= i) {
            f64 t = (i - s_nKick[nKick]) / RATE;
            fDuck = 1.0 - 0.55 * (t < 0.005 ? t / 0.005 : exp(-(t - 0.005) / 0.1));
        }
        // Ping-pong: what comes back on one side goes out again on the other.
        f32 fBackL = s_fEcho[nEcho][0], fBackR = s_fEcho[nEcho][1];
        s_fEcho[nEcho][0] = pBuses->pSend[2 * i] + 0.4f * fBackR;
        s_fEcho[nEcho][1] = pBuses->pSend[2 * i + 1] + 0.4f * fBackL;
        nEcho = nEcho + 1 == ECHO_FRAMES ? 0 : nEcho + 1;
        f64 fGain = MasterGain(i);
        f64 fBack[2] = {fBackL, fBackR};
        for (u32 c = 0; c < 2; c++) {
            f64 x = pBuses->pDry[2 * i + c] + pBuses->pDucked[2 * i + c] * fDuck + fBack[c];
            pMix[2 * i + c] = (f32)(0.92 * tanh(1.5 * x) * fGain);
        }
    }
}

u32 SoundtrackSectionFrame(u32 nSection) {
    if (nSection >= SOUNDTRACK_SECTIONS) return SOUNDTRACK_FRAMES;
    return StepFrame(SECTION_FIRST_BAR[nSection] * (f64)BAR_STEPS);
}

u32 SoundtrackRender(f32** ppMix, u32 nFrames) {
    *ppMix = nullptr;
    if (nFrames > SOUNDTRACK_FRAMES) nFrames = SOUNDTRACK_FRAMES;
    size_t nBusBytes = (size_t)nFrames * 2 * sizeof(f32);
    f32* pMix = (f32*)MemAlloc((u32)nBusBytes, "soundtrack/mix");
    if (!pMix) return 1;
    f32* pBuses = (f32*)MemAlloc((u32)(3 * nBusBytes), "soundtrack/buses");
    if (!pBuses) {
        MemFree(pMix);
        return 1;
    }
    memset(pBuses, 0, 3 * nBusBytes);
    BUSES Buses = {pBuses, pBuses + 2 * (size_t)nFrames, pBuses + 4 * (size_t)nFrames, nFrames};
    s_nKicks = 0;
    ArrangePad(&Buses);
    ArrangeLead(&Buses);
    for (u32 nBar = 0; nBar < SONG_BARS; nBar++) {
        ArrangeBass(&Buses, nBar);
        ArrangeArp(&Buses, nBar);
        ArrangeDrums(&Buses, nBar);
    }
    Master(&Buses, pMix);
    MemFree(pBuses);
    *ppMix = pMix;
    return 0;
}
