/*
 * Tests the sample mixer: the scalar reference variants against hand-worked fixed-point values,
 * the choice of variant from format and step, the SSE2 table against the reference bit for bit,
 * and the conversion of accumulated stereo frames into every output format. Each mixing variant
 * adds one pair of i32 values per output frame into an accumulation and returns its end position,
 * which steps through the source in units of 0x10000 per source frame.
 */
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio/audioformat.h"
#include "audio/mixer.h"

namespace {

// Variant indices: bit 0 selects 16-bit samples, bit 1 stereo, and bit 2 interpolation (the direct
// variants are 0 to 3).
enum : u32 { D8M = 0, D16M = 1, D8S = 2, D16S = 3, I8M = 4, I16M = 5, I8S = 6, I16S = 7 };

bool Is16(u32 nIndex) { return nIndex & 1; }
bool IsStereo(u32 nIndex) { return nIndex & 2; }

// Source samples in the variant's width (i8 or i16, native order, as the staging buffer holds them).
std::vector<u8> SourceBytes(u32 nIndex, const std::vector<i32>& samples) {
    // One byte per 8-bit sample, two per 16-bit sample; stereo needs no special case because the
    // samples arrive already interleaved.
    std::vector<u8> bytes(samples.size() * (Is16(nIndex) ? 2 : 1));
    for (size_t k = 0; k < samples.size(); k++) {
        if (Is16(nIndex)) {
            i16 s = (i16)samples[k];
            // memcpy writes the i16 in host byte order without an unaligned store.
            memcpy(&bytes[2 * k], &s, 2);
        } else {
            // Values are truncated to i8 first, so out-of-range inputs wrap rather than clip.
            bytes[k] = (u8)(i8)samples[k];
        }
    }
    return bytes;
}

struct MixCase {
    const char* pszName;
    u32 nIndex;
    std::vector<i32> source;  // samples, interleaved for stereo
    u64 qwPos;
    u32 nCount;
    u64 qwStep;
    u32 dwVolLeft, dwVolRight;
    // Both vectors hold two values (left, right) per output frame, even for mono sources.
    std::vector<i32> start;     // accumulation before the call (empty: zeros)
    std::vector<i32> expected;  // accumulation after it
};

// Hand-worked values of the reference arithmetic.
TEST(Mixer, ReferenceVariantsFollowTheFixedPointRules) {
    const i32 MAX = 0x7FFFFFFF;
    // Worked values: a 16-bit sample is multiplied by the volume and shifted right by 8, so 1000
    // at 0x10000 gives 256000; an 8-bit sample is not shifted, so -128 gives -2^23. At position
    // 0x1C000 the direct variant reads frame 1 (value 20, giving 5120) and drops the 0xC000
    // fraction, while the interpolating variants blend frame n with frame n+1. In the wrap case
    // MAX plus 255 overflows to 0x800000FF.
    const MixCase cases[] = {
        {"direct 16 unity: x256", D16M, {1000}, 0, 1, 0x10000, 0x10000, 0x10000, {}, {256000, 256000}},
        {"direct 16 stereo, half volume", D16S, {1000, -1000}, 0, 1, 0x10000, 0x8000, 0x8000, {}, {128000, -128000}},
        {"direct 16 floor of a negative", D16M, {-1}, 0, 1, 0x10000, 1, 0x80, {}, {-1, -1}},
        {"direct 8 full scale is 2^23", D8M, {-128, 100}, 0, 2, 0x10000, 0x10000, 0x10000, {},
         {-8388608, -8388608, 6553600, 6553600}},
        {"direct 8 stereo volumes", D8S, {2, -3}, 0, 1, 0x10000, 0x8000, 0x20000, {}, {65536, -393216}},
        {"direct 8 keeps the low 32 bits", D8M, {1}, 0, 1, 0x10000, 0xFFFFFFFF, 0x80000000, {}, {-1, (i32)0x80000000}},
        {"direct ignores the fraction", D16M, {10, 20}, 0x1C000, 1, 0x10000, 0x10000, 0x10000, {}, {5120, 5120}},
        {"interpolating 16 halfway 0..1000", I16M, {0, 1000}, 0x8000, 1, 0x8000, 0x10000, 0x10000, {}, {128000, 128000}},
        {"interpolating 16 floors", I16S, {0, 0, -1, 3}, 0x8000, 1, 0x8000, 0x10000, 0x10000, {}, {-256, 256}},
        {"interpolating 16 full swing", I16M, {-32768, 32767}, 0xFFFF, 1, 0x8000, 0x10000, 0x10000, {},
         {32766 * 256, 32766 * 256}},
        {"interpolating 16 steps and sums", I16M, {0, 100, 200, 300, 400, 500}, 0x10000, 3, 0x18000, 0x10000, 0x20000,
         {1, 2, 3, 4, 5, 6}, {1 + 25600, 2 + 51200, 3 + 64000, 4 + 128000, 5 + 102400, 6 + 204800}},
        {"interpolating 8 quarter 0..100", I8M, {0, 100}, 0x4000, 1, 0x8000, 0x10000, 0x10000, {}, {1638400, 1638400}},
        {"interpolating 8 floors", I8S, {0, 0, -1, 1}, 1, 1, 0x8000, 1, 1, {}, {-1, 0}},
        {"interpolating 8 stereo volumes", I8S, {-128, 127, 127, -128}, 0x8000, 1, 0x8000, 0x8000, 0x10000, {},
         {-16384, -32768}},
        {"sums wrap at 32 bits", D16M, {1}, 0, 1, 0x10000, 0x10000, 0x10000, {MAX, -MAX - 1}, {(i32)0x800000FF, (i32)0x80000100}},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<u8> source = SourceBytes(c.nIndex, c.source);
        // Zero accumulation sized for nCount stereo frames unless a start is given.
        std::vector<i32> acc = c.start.empty() ? std::vector<i32>(2 * c.nCount, 0) : c.start;
        u64 qwEnd = g_MixProcsReference[c.nIndex](acc.data(), source.data(), c.qwPos, c.nCount, c.qwStep, c.dwVolLeft,
                                                  c.dwVolRight);
        EXPECT_EQ(acc, c.expected);
        // The returned position must advance by exactly nCount steps, whatever the variant.
        EXPECT_EQ(qwEnd, c.qwPos + c.nCount * c.qwStep);
    }
}

// A step of exactly 0x10000 (one source frame per output frame) picks a direct variant; any other
// step, above or below, picks an interpolating one. The signed flag plays no part in the index.
TEST(Mixer, VariantIndexFollowsFormatAndStep) {
    EXPECT_EQ(MixerProcIndex(0, 0x10000), D8M);
    EXPECT_EQ(MixerProcIndex(AUDIO_FMT_16BIT, 0x10000), D16M);
    EXPECT_EQ(MixerProcIndex(AUDIO_FMT_STEREO, 0x10000), D8S);
    EXPECT_EQ(MixerProcIndex(AUDIO_FMT_STEREO | AUDIO_FMT_16BIT | AUDIO_FMT_SIGNED, 0x10000), D16S);
    EXPECT_EQ(MixerProcIndex(0, 0x8000), I8M);
    EXPECT_EQ(MixerProcIndex(AUDIO_FMT_16BIT, 0x10001), I16M);
    EXPECT_EQ(MixerProcIndex(AUDIO_FMT_STEREO, 0xFFFF), I8S);
    EXPECT_EQ(MixerProcIndex(AUDIO_FMT_STEREO | AUDIO_FMT_16BIT, 0x20000), I16S);
}

TEST(Mixer, InitInstallsTheSse2VariantsWhenThereIsSse2) {
    // Called twice: a second MixerInit must also succeed.
    ASSERT_EQ(MixerInit(), 0u);
    ASSERT_EQ(MixerInit(), 0u);
#if defined(__x86_64__)
    // On x86-64 the SSE2 table is expected to be the one installed.
    for (u32 n = 0; n < MIX_PROC_COUNT; n++) EXPECT_EQ(g_MixProcs[n], g_MixProcsSse2[n]) << n;
#endif
}

// Every SSE2 variant against its reference on random sources, positions, steps, volumes
// and counts, from 1 to 4096 frames, odd and even; the accumulation starts random too.
TEST(Mixer, Sse2VariantsAreBitIdenticalToTheReference) {
    std::mt19937_64 rng(20261213);
    auto Uniform = [&](u64 nLow, u64 nHigh) { return std::uniform_int_distribution<u64>(nLow, nHigh)(rng); };
    const u32 counts[] = {1, 2, 3, 4, 5, 7, 8, 1023, 1024, 4095, 4096};
    const u32 volumes[] = {0, 0x10000, 0x8000, 0xFFFF, 0x10001, 0xFFFF0000, 0xFFFFFFFF, 0x80008000};
    for (u32 nIndex = 0; nIndex < MIX_PROC_COUNT; nIndex++) {
        // Indices below MIX_GROUP_INTERPOLATING are the direct variants, which only ever receive a
        // step of 0x10000 in case 0.
        bool bDirect = nIndex < MIX_GROUP_INTERPOLATING;
        for (int nTrial = 0; nTrial < 120; nTrial++) {
            // The first 11 trials use the fixed counts, which cover lengths around vector widths
            // and block sizes; later trials draw a random count.
            u32 nCount = nTrial < 11 ? counts[nTrial] : (u32)Uniform(1, 4096);
            u64 qwStep;
            // Steps rotate between downsampling, upsampling and very small steps, including 0,
            // where the position never moves.
            switch (nTrial % 4) {
            case 0: qwStep = bDirect ? 0x10000 : Uniform(0x4000, 0xFFFF); break;  // the step the mixer uses
            case 1: qwStep = Uniform(1, 0x10000); break;
            case 2: qwStep = Uniform(0x10000, 0x50000); break;
            default: qwStep = Uniform(0, 0x3000); break;
            }
            u32 dwLeft, dwRight;
            // Every third trial takes edge volumes; otherwise volumes are drawn either near unity
            // or across the full u32 range, which exercises the 32-bit wrap of products.
            if (nTrial % 3 == 0) {
                dwLeft = volumes[Uniform(0, 7)];
                dwRight = volumes[Uniform(0, 7)];
            } else {
                dwLeft = (u32)Uniform(0, nTrial % 3 == 1 ? 0x20000 : 0xFFFFFFFF);
                dwRight = (u32)Uniform(0, nTrial % 3 == 1 ? 0x20000 : 0xFFFFFFFF);
            }
            u64 qwPos = Uniform(0, 0x3FFFF);
            // Highest frame read is at (qwPos + (nCount-1)*qwStep) >> 16; interpolation also reads
            // the frame after it, hence the +2 in the count. For example, qwPos 0x18000 with
            // nCount 1 reads frames 1 and 2, so 3 frames are allocated.
            u64 nFrames = ((qwPos + (u64)(nCount - 1) * qwStep) >> 16) + 2;
            std::vector<i32> samples(nFrames * (IsStereo(nIndex) ? 2 : 1));
            i32 nMax = Is16(nIndex) ? 32767 : 127;
            for (i32& s : samples) {
                // Mostly random; every so often a run at the extremes.
                u64 r = Uniform(0, 15);
                // One sample in sixteen is nMax and another is -nMax-1; the rest are uniform over
                // the full signed range.
                s = r == 0 ? nMax : r == 1 ? -nMax - 1 : (i32)Uniform(0, 2 * nMax + 1) - nMax - 1;
            }
            std::vector<u8> source = SourceBytes(nIndex, samples);
            std::vector<i32> accReference(2 * nCount);
            // A random starting accumulation checks that both implementations add and wrap
            // identically, rather than only store.
            for (i32& a : accReference) a = (i32)(u32)Uniform(0, 0xFFFFFFFF);
            std::vector<i32> accSse2 = accReference;

            u64 qwEndReference = g_MixProcsReference[nIndex](accReference.data(), source.data(), qwPos, nCount, qwStep,
                                                             dwLeft, dwRight);
            u64 qwEndSse2 = g_MixProcsSse2[nIndex](accSse2.data(), source.data(), qwPos, nCount, qwStep, dwLeft, dwRight);
            ASSERT_EQ(qwEndSse2, qwEndReference) << "variant " << nIndex << " trial " << nTrial;
            // memcmp compares the raw bytes so any divergence in wrapped values is caught.
            ASSERT_EQ(memcmp(accSse2.data(), accReference.data(), accSse2.size() * 4), 0)
                << "variant " << nIndex << " trial " << nTrial << " count " << nCount << " step " << qwStep
                << " volumes " << dwLeft << " " << dwRight;
        }
    }
}

// Hand-worked conversions, as signed sample values per output layout, then written out in
// each of the sixteen formats.
TEST(Mixer, ConvertOutputClipsScalesAndEncodes) {
    // Stereo i32 frames: 16-bit output shifts each side right by 8 (256000 gives 1000) and clips
    // at ±2^23; mono output adds the two sides and shifts by 9 (256000 and -512000 give -500). In
    // the last frame the 32-bit sum wraps to -2^31 and clips to the minimum. The 8-bit output
    // shifts by 16 (256000 gives 3, -512000 gives -8).
    const i32 frames[] = {
        256000,     -512000,     // plain values
        9000000,    -9000000,    // beyond +-2^23: clip
        0,          0,           // silence
        9000000,    9000000,     // mono sum beyond range
        0x7FFFFFFF, 1,           // mono sum wraps to -2^31
    };
    const std::vector<i32> stereo16 = {1000, -2000, 32767, -32768, 0, 0, 32767, 32767, 32767, 0};
    const std::vector<i32> mono16 = {-500, 0, 0, 32767, -32768};
    const std::vector<i32> stereo8 = {3, -8, 127, -128, 0, 0, 127, 127, 127, 0};
    const std::vector<i32> mono8 = {-2, 0, 0, 127, -128};

    // The four format bits give 16 layouts; the test builds each expected byte stream from signed
    // values, adding 128 or 32768 for unsigned output.
    for (u32 dwFormat = 0; dwFormat < 16; dwFormat++) {
        SCOPED_TRACE(dwFormat);
        bool b16 = dwFormat & AUDIO_FMT_16BIT, bStereo = dwFormat & AUDIO_FMT_STEREO;
        bool bSigned = dwFormat & AUDIO_FMT_SIGNED, bLittle = dwFormat & AUDIO_FMT_LITTLEENDIAN;
        const std::vector<i32>& values = b16 ? (bStereo ? stereo16 : mono16) : (bStereo ? stereo8 : mono8);
        std::vector<u8> expected;
        for (i32 v : values) {
            if (b16) {
                u16 w = (u16)(v + (bSigned ? 0 : 32768));
                expected.push_back(bLittle ? (u8)w : (u8)(w >> 8));
                expected.push_back(bLittle ? (u8)(w >> 8) : (u8)w);
            } else {
                expected.push_back((u8)(v + (bSigned ? 0 : 128)));
            }
        }
        // The guard byte shows ConvertOutput writes no more than nFrames frames.
        std::vector<u8> out(expected.size() + 1, 0xCD);  // one guard byte
        ConvertOutput(out.data() + 0, dwFormat, frames, 5);
        EXPECT_EQ(std::vector<u8>(out.begin(), out.end() - 1), expected);
        EXPECT_EQ(out.back(), 0xCD);
    }

    // A few encodings spelled out: 1000 big-endian, unsigned silence.
    const i32 one[] = {256000, 0};
    u8 out[4];
    // Signed big-endian 1000 is 0x03E8, high byte first.
    ConvertOutput(out, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO | AUDIO_FMT_SIGNED, one, 1);
    EXPECT_EQ(out[0], 0x03);
    EXPECT_EQ(out[1], 0xE8);
    // Unsigned little-endian: 1000+32768 is 0x83E8 and silence is 0x8000, both low byte first.
    ConvertOutput(out, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO | AUDIO_FMT_LITTLEENDIAN, one, 1);
    EXPECT_EQ(out[0], 0xE8);
    EXPECT_EQ(out[1], 0x83);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0x80);
    const i32 silence[] = {0, 0};
    // Format 0 is unsigned 8-bit mono, whose silence is the midpoint 128.
    ConvertOutput(out, 0, silence, 1);
    EXPECT_EQ(out[0], 128);
}

// Long runs convert as frame-by-frame calls do, in every format (the vector path of the
// usual format against its per-frame tail).
TEST(Mixer, ConvertOutputOfARunEqualsFrameByFrame) {
    std::mt19937 rng(21);
    std::vector<i32> frames(2 * 1001);
    // Random shifts spread the values from far beyond full scale down to small, so the test
    // exercises both clipping and plain scaling.
    for (i32& x : frames) x = (i32)rng() >> (rng() % 12);  // from far beyond full scale to small
    for (u32 dwFormat = 0; dwFormat < 16; dwFormat++) {
        // AudioFrameShift gives log2 of the bytes in one output frame.
        u32 nFrameBytes = 1u << AudioFrameShift(dwFormat);
        std::vector<u8> run(1001 * nFrameBytes), single(1001 * nFrameBytes);
        ConvertOutput(run.data(), dwFormat, frames.data(), 1001);
        for (u32 k = 0; k < 1001; k++) ConvertOutput(&single[k * nFrameBytes], dwFormat, &frames[2 * k], 1);
        EXPECT_EQ(run, single) << dwFormat;
    }
}

}  // namespace
