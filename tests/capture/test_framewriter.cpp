#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "capture/framewriter.h"
#include "osal/memory.h"

// The frame writer's thread and the main thread share two buffers: these tests run under
// ThreadSanitizer, which sees any access the hand-over does not order.
namespace {

const u32 FRAME_BYTES = 4096;

u8 PatternByte(u64 nFrame, u32 i) { return (u8)(nFrame * 31 + i * 7); }

// What the writer thread saw; only it writes here until the writer stops.
struct SEEN {
    std::vector<u64> frames;  // frames written, in order
    u64 nWrong;               // frames whose bytes were not the ones handed over
    u64 nFailAt;              // the frame whose write fails (~0: none)
};

u32 CheckFrame(void* pContext, const u8* pPixels, u64 nFrame, CAPTURE_ERROR* pError) {
    SEEN* pSeen = (SEEN*)pContext;
    if (nFrame == pSeen->nFailAt) {
        CaptureSetError(pError, "frame %llu failed", (unsigned long long)nFrame);
        return 1;
    }
    for (u32 i = 0; i < FRAME_BYTES; i++) {
        if (pPixels[i] != PatternByte(nFrame, i)) {
            pSeen->nWrong++;
            break;
        }
    }
    pSeen->frames.push_back(nFrame);
    return 0;
}

// Fills the next buffer with frame n's bytes and hands it over.
u32 HandOver(FRAME_WRITER* pWriter, u64 n, CAPTURE_ERROR* pError) {
    u8* pPixels = FrameWriterBuffer(pWriter);
    for (u32 i = 0; i < FRAME_BYTES; i++) pPixels[i] = PatternByte(n, i);
    return FrameWriterHandOver(pWriter, n, pError);
}

TEST(FrameWriterThreads, EveryFrameHandedOverIsWrittenOnceInOrderWithItsOwnBytes) {
    ASSERT_EQ(MemInit(), 0u);
    SEEN seen = {{}, 0, ~0ull};
    FRAME_WRITER writer;
    ASSERT_EQ(FrameWriterStart(&writer, FRAME_BYTES, CheckFrame, &seen), 0u);
    CAPTURE_ERROR error = {};
    const u64 nFrames = 300;
    for (u64 n = 0; n < nFrames; n++) ASSERT_EQ(HandOver(&writer, n, &error), 0u) << n;
    EXPECT_EQ(FrameWriterFinish(&writer, &error), 0u);
    EXPECT_EQ(writer.nWritten, nFrames);
    EXPECT_EQ(FrameWriterStop(&writer, &error), 0u);
    EXPECT_EQ(writer.nWritten, nFrames) << "the count outlives the thread";
    EXPECT_EQ(seen.nWrong, 0u);
    ASSERT_EQ(seen.frames.size(), nFrames);
    for (u64 n = 0; n < nFrames; n++) EXPECT_EQ(seen.frames[n], n);
}

TEST(FrameWriterThreads, AFailedFrameStopsTheNextHandOverWithItsReason) {
    ASSERT_EQ(MemInit(), 0u);
    MEM_STATS before;
    MemGetStats(&before);
    SEEN seen = {{}, 0, 5};
    FRAME_WRITER writer;
    ASSERT_EQ(FrameWriterStart(&writer, FRAME_BYTES, CheckFrame, &seen), 0u);
    CAPTURE_ERROR error = {};
    for (u64 n = 0; n <= 5; n++) ASSERT_EQ(HandOver(&writer, n, &error), 0u) << n;
    // The hand-over of frame 6 waits for frame 5, which failed: frame 6 is not handed over.
    EXPECT_EQ(HandOver(&writer, 6, &error), 1u);
    EXPECT_STREQ(error.szText, "frame 5 failed");
    error = {};
    EXPECT_EQ(FrameWriterStop(&writer, &error), 1u) << "the failure sticks";
    EXPECT_STREQ(error.szText, "frame 5 failed");
    EXPECT_EQ(writer.nWritten, 5u);
    EXPECT_EQ(seen.frames, (std::vector<u64>{0, 1, 2, 3, 4}));
    MEM_STATS after;
    MemGetStats(&after);
    EXPECT_EQ(after.nBlocksLive, before.nBlocksLive) << "the buffers are freed";
}

}  // namespace
