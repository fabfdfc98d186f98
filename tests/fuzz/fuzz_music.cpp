// libFuzzer target: any bytes as the soundtrack's memory image, played the whole way the
// audio thread plays it: the decoder opened over the image, its channel mixed, analysed and
// converted in device-sized chunks until the channel frees itself (or a bound of output is
// reached), then everything closed. Every input must leave no memory-manager block live.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/analysis.h"
#include "audio/oggstream.h"
#include "audio/stream.h"
#include "audio/strout.h"
#include "osal/memory.h"

namespace {

const AUDIO_FORMAT OUTPUT = {44100, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO | AUDIO_FMT_SIGNED | AUDIO_FMT_LITTLEENDIAN};
// Half the device's 200 ms loop, as one refill asks for it.
const u32 REFILL_FRAMES = 4410;
// Output frames per input at most: a few links at the lowest rates stretch far.
const u32 MAX_OUTPUT_FRAMES = 1u << 20;

u32 LiveBlocks() {
    MEM_STATS stats;
    MemGetStats(&stats);
    return stats.nBlocksLive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* pData, size_t nSize) {
    if (nSize > 0xFFFFFFFFu) return 0;
    if (MemInit() != 0) abort();
    u32 nLive = LiveBlocks();
    // The image is a block of its own, as MusicStart holds it, so overreads are caught.
    u8* pImage = (u8*)MemAlloc((u32)nSize, "ogg");
    if (!pImage) abort();
    if (nSize) memcpy(pImage, pData, nSize);

    SpectrumStart(nullptr);
    StreamInit(OGG_STREAMS);
    AudioStrOutSetDevice(nullptr);
    AudioStrOutStart(false, SpectrumAnalyse);  // no device: this loop is the audio thread
    static std::vector<i16> s_Out(2 * REFILL_FRAMES);
    u32 nChannel;
    if (OggStreamOpen(&nChannel, pImage, (u32)nSize) == 0) {
        for (u32 nDone = 0; nDone < MAX_OUTPUT_FRAMES; nDone += REFILL_FRAMES) {
            AudioStrOutFill(s_Out.data(), 4 * REFILL_FRAMES, OUTPUT);
            if (!(g_pStreamChannel[nChannel].dwFlags & STREAM_CHANNEL_IN_USE)) break;
        }
    }
    AudioStrOutStop();
    StreamShutdown();
    SpectrumStop();
    MemFree(pImage);
    if (LiveBlocks() != nLive) {
        fprintf(stderr, "memory-manager blocks left live\n");
        abort();
    }
    return 0;
}
