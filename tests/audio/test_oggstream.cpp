// The Ogg Vorbis source: its memory callbacks and the links it delivers from files made by
// the fixture writer, whole and damaged.
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio/oggstream.h"
#include "audio/stream.h"
#include "support/hostfake.h"
#include "support/oggfixture.h"

namespace {

// The memory callbacks behave like fread, fseek and ftell on a 10-byte file.
TEST(OggMemory, CallbacksActLikeStdio) {
    const u8 data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    OGG_STREAM s{};
    s.pData = data;
    s.dwSize = sizeof data;
    enum Op { READ, SEEK };
    struct Step {
        Op op;
        i64 a;           // READ: item size; SEEK: offset
        i64 b;           // READ: item count; SEEK: whence
        i64 nResult;     // items read, or the seek's result
        u32 dwOffset;    // the offset afterwards (also what tell gives)
    };
    const Step steps[] = {
        {READ, 1, 4, 4, 4},
        {READ, 3, 4, 2, 10},  // whole items only: 6 bytes left hold two
        {READ, 1, 5, 0, 10},  // at the end
        {SEEK, 3, SEEK_SET, 0, 3},
        {READ, 1, 0, 0, 3},  // nothing asked, nothing moves
        {READ, 0, 7, 0, 3},
        {READ, 4, 1, 1, 7},
        {SEEK, -8, SEEK_CUR, -1, 7},  // before the start
        {SEEK, -7, SEEK_CUR, 0, 0},
        {SEEK, 0, SEEK_END, 0, 10},
        {SEEK, 1, SEEK_END, 0, 11},  // past the end, as fseek allows ...
        {READ, 1, 1, 0, 11},         // ... where reads find the end
        {SEEK, -1, SEEK_SET, -1, 11},
        {SEEK, 0, 7, -1, 11},  // no such whence
        {SEEK, LLONG_MAX, SEEK_CUR, -1, 11},
        {SEEK, (i64)1 << 32, SEEK_SET, -1, 11},  // beyond what the offset holds
        {SEEK, 10, SEEK_SET, 0, 10},
    };
    u8 buffer[16];
    for (size_t k = 0; k < sizeof steps / sizeof steps[0]; k++) {
        const Step& step = steps[k];
        SCOPED_TRACE(k);
        u32 dwBefore = s.dwOffset;
        if (step.op == READ) {
            errno = 0;
            memset(buffer, 0xEE, sizeof buffer);
            EXPECT_EQ((i64)OggMemRead(buffer, (size_t)step.a, (size_t)step.b, &s), step.nResult);
            EXPECT_EQ(errno, 0);  // 0 with errno set would be a read error
            size_t nBytes = (size_t)(step.nResult * step.a);
            EXPECT_EQ(memcmp(buffer, data + dwBefore, nBytes), 0);
            EXPECT_EQ(buffer[nBytes], 0xEE);
        } else {
            EXPECT_EQ(OggMemSeek(&s, step.a, (int)step.b), step.nResult);
        }
        EXPECT_EQ(s.dwOffset, step.dwOffset);
        EXPECT_EQ(OggMemTell(&s), (long)step.dwOffset);
    }
    EXPECT_EQ(OggMemClose(&s), 0);
}

// What the source delivered for one link: its format and its frames.
struct Played {
    u32 dwRate;
    bool bStereo;
    std::vector<i16> samples;
};

class OggSource : public ::testing::Test {
  protected:
    HostGuard guard;
    u32 nLiveBefore = 0;
    void SetUp() override {
        ASSERT_EQ(MemInit(), 0u);
        nLiveBefore = LiveBlocks();
        ASSERT_EQ(StreamInit(OGG_STREAMS), 0u);
    }
    void TearDown() override {
        StreamShutdown();
        EXPECT_EQ(LiveBlocks(), nLiveBefore);
    }
    // Runs the source procedures by hand, with reads of random sizes, until the source says
    // it is finished (at most nMaxCalls format calls); one entry per link entered.
    static std::vector<Played> Drain(OGG_STREAM* s, u32 nSeed, u32 nMaxCalls = 100000) {
        std::vector<Played> links;
        std::mt19937 rng(nSeed);
        std::vector<i16> buffer(2 * 4096);
        STREAM_FORMAT format{0, 0};
        i32 nLink = -2;
        for (u32 nCalls = 0; nCalls < nMaxCalls; nCalls++) {
            if (OggStreamFormat(&format, s)) return links;
            if (s->nLink != nLink) {
                links.push_back({format.dwRate, (format.dwFormat & AUDIO_FMT_STEREO) != 0, {}});
                nLink = s->nLink;
            }
            EXPECT_TRUE(format.dwFormat & AUDIO_FMT_16BIT);
            u32 n = OggStreamRead(buffer.data(), s, 1 + rng() % 4096);
            links.back().samples.insert(links.back().samples.end(), buffer.begin(),
                                        buffer.begin() + n * (links.back().bStereo ? 2 : 1));
        }
        ADD_FAILURE() << "the source never finished";
        return links;
    }
};

// Each link of 1 or 2 channels comes out as vorbisfile decodes it, in order, at its own rate;
// links of 3 channels are skipped wherever they are.
TEST_F(OggSource, DeliversThePlayableLinksAsVorbisfileDecodesThem) {
    struct Case {
        const char* pszName;
        std::vector<OGG_FIXTURE_LINK> links;
        int nPageBytes;
    };
    const Case cases[] = {
        {"mono 22050", {{1, 22050, 3000}}, 256},
        {"stereo 44100", {{2, 44100, 9000}}, 256},
        {"stereo 48000", {{2, 48000, 5000}}, 256},
        {"rate and channels change, 3 channels between", {{2, 44100, 6000}, {3, 32000, 4000}, {1, 22050, 3000}}, 256},
        {"3 channels first and last", {{3, 44100, 2000}, {1, 48000, 4000}, {2, 22050, 2500}, {3, 22050, 2000}}, 256},
        // vorbisfile opens this one positioned at the second link: the first still plays.
        {"first link in one page", {{1, 22050, 3000}, {2, 44100, 6000}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<u8> file = MakeOgg(c.links, 0.2f, c.nPageBytes);
        ASSERT_FALSE(file.empty());
        // The same packets in small pages, which vorbisfile decodes from the start.
        std::vector<OGG_DECODED_LINK> reference = DecodeOgg(MakeOgg(c.links));
        ASSERT_EQ(reference.size(), c.links.size());

        u32 nIndex = 99;
        ASSERT_EQ(OggStreamOpen(&nIndex, file.data(), (u32)file.size()), 0u);
        OGG_STREAM* s = &g_OggStreams[nIndex];
        EXPECT_EQ(s->nChannel, nIndex);
        EXPECT_TRUE(s->dwFlags & OGG_STREAM_OPEN);
        std::vector<Played> played = Drain(s, 5);

        size_t j = 0;
        for (const OGG_DECODED_LINK& ref : reference) {
            if (ref.nChannels > 2) continue;
            ASSERT_LT(j, played.size());
            EXPECT_EQ(played[j].dwRate, (u32)ref.nRate * 256);
            EXPECT_EQ(played[j].bStereo, ref.nChannels == 2);
            EXPECT_GT(ref.Frames(), 1000u);
            EXPECT_TRUE(played[j].samples == ref.samples) << "link " << j;
            j++;
        }
        EXPECT_EQ(j, played.size());
        StreamShutdown();  // closes the decoder
        EXPECT_FALSE(s->dwFlags & OGG_STREAM_OPEN);
        ASSERT_EQ(StreamInit(OGG_STREAMS), 0u);
    }
}

// Data vorbisfile does not take leaves no stream open and no channel in use; damaged data
// that opens plays what it can and finishes.
TEST_F(OggSource, DamagedDataOpensNothingOrFinishes) {
    std::vector<u8> good = MakeOgg({{2, 44100, 30000}});
    ASSERT_FALSE(good.empty());
    struct Case {
        const char* pszName;
        std::vector<u8> data;
        bool bOpens;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"not Ogg", NotOgg(5000, 1), false},
        {"headers cut", Truncated(good, 200), false},
        {"cut in the audio", Truncated(good, good.size() * 4 / 5), true},
        {"audio pages corrupted", Corrupted(good, 40, 2, good.size() * 4 / 5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        u32 nIndex = 99;
        u32 nResult = OggStreamOpen(&nIndex, c.data.data(), (u32)c.data.size());
        EXPECT_EQ(nResult, c.bOpens ? 0u : 1u);
        if (nResult != 0) {
            EXPECT_EQ(nIndex, 99u);
            for (u32 i = 0; i < OGG_STREAMS; i++) EXPECT_FALSE(g_pStreamChannel[i].dwFlags & STREAM_CHANNEL_IN_USE);
            continue;
        }
        std::vector<Played> played = Drain(&g_OggStreams[nIndex], 6);
        ASSERT_EQ(played.size(), 1u);
        size_t nFrames = played[0].samples.size() / 2;
        EXPECT_GT(nFrames, 1000u);
        EXPECT_LE(nFrames, 30000u);
        // What played is what the file holds up to the damage.
        std::vector<OGG_DECODED_LINK> reference = DecodeOgg(good);
        EXPECT_EQ(memcmp(played[0].samples.data(), reference[0].samples.data(), 2 * 1000 * sizeof(i16)), 0);
        StreamShutdown();
        ASSERT_EQ(StreamInit(OGG_STREAMS), 0u);
    }
}

}  // namespace
