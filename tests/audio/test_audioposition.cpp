#include <gtest/gtest.h>

#include "audio/audioposition.h"

namespace {

struct AdvanceStep {
    u32 nFrames, dwRate;
    u64 qwFrames, qwScaled;  // after the step
};

// Positions count frames x 256; the scaled count follows the rate it was advanced at.
TEST(AudioPosition, AdvanceCountsAndRescales) {
    const AdvanceStep steps[] = {
        {100, 44100, 25600, 25600},
        {0, 22050, 25600, 12800},           // half the rate: half the scaled count
        {10, 44100, 28160, 28160},          // and back, plus 10 frames
        {5, 0, 28160, 28160},               // rate 0 changes nothing
        {0, 88200 * 3, 28160, 28160 * 6},  // a rise over 2^32 in the ratio
    };
    AUDIO_POSITION p;
    AudioPositionReset(&p);
    for (const AdvanceStep& s : steps) {
        EXPECT_EQ(AudioPositionAdvance(&p, s.nFrames, s.dwRate), 0u);
        EXPECT_EQ(p.qwFrames, s.qwFrames) << s.dwRate;
        EXPECT_EQ(p.qwScaled, s.qwScaled) << s.dwRate;
    }
    // A scaled count with all of its low 32 bits set doubles exactly.
    p = {0, 0xFFFFFFFFull, 1};
    AudioPositionAdvance(&p, 0, 2);
    EXPECT_EQ(p.qwScaled, 0x1FFFFFFFEull);
    AudioPositionReset(&p);
    EXPECT_EQ(p.qwFrames + p.qwScaled + p.dwRate, 0u);
}

}  // namespace
