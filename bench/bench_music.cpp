// The soundtrack's cost on the audio thread: one 4096-frame chunk of the whole play path
// (decode, mix, analyse, convert, as the stream output fills the device) against vorbisfile
// decoding the same frames alone. Beside it, for the breakdown: the music source's
// procedures alone, and the whole path without the analysis. A stereo file made by the test
// fixture writer at a usual music quality stands in for the soundtrack; it is decoded from
// memory through the music module's callbacks, and opened again from the start whenever it
// ends, in every run.
#include <benchmark/benchmark.h>

#include <vector>

#include "audio/analysis.h"
#include "audio/music.h"
#include "audio/stream.h"
#include "audio/strout.h"
#include "benchratio.h"
#include "osal/memory.h"
#include "tests/support/oggfixture.h"

namespace {

const u32 CHUNK = 4096;
const AUDIO_FORMAT OUTPUT = {44100, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO | AUDIO_FMT_SIGNED | AUDIO_FMT_LITTLEENDIAN};

// Three seconds of stereo at the given rate, quality 0.4 (about 128 kbit/s).
const std::vector<u8>& Soundtrack(u32 nRate) {
    static std::vector<u8> s_File44, s_File48;
    std::vector<u8>& file = nRate == 44100 ? s_File44 : s_File48;
    if (file.empty()) file = MakeOgg({{2, nRate, 3 * nRate}}, 0.4f);
    return file;
}

const ov_callbacks MEMORY_CALLBACKS = {OggMemRead, OggMemSeek, OggMemClose, OggMemTell};

// vorbisfile alone: as many frames as one output chunk takes from the source.
void BM_DecodeOnly(benchmark::State& state) {
    u32 nRate = (u32)state.range(0);
    const std::vector<u8>& file = Soundtrack(nRate);
    u32 nFrames = (u32)((u64)CHUNK * nRate / 44100);
    std::vector<char> pcm(4 * (size_t)nFrames);
    OGG_STREAM s{};
    s.pData = file.data();
    s.dwSize = (u32)file.size();
    if (ov_open_callbacks(&s, &s.vf, nullptr, 0, MEMORY_CALLBACKS) != 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    for (auto _ : state) {
        size_t nDone = 0;
        while (nDone < pcm.size()) {
            int nLink;
            long r = ov_read(&s.vf, pcm.data() + nDone, (int)(pcm.size() - nDone), 0, 2, 1, &nLink);
            if (r > 0) {
                nDone += (size_t)r;
                continue;
            }
            ov_clear(&s.vf);  // the end: from the start again
            s.dwOffset = 0;
            if (ov_open_callbacks(&s, &s.vf, nullptr, 0, MEMORY_CALLBACKS) != 0) return;
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    ov_clear(&s.vf);
    state.SetItemsProcessed((i64)state.iterations() * CHUNK);
}

// The music source's procedures as the channel calls them, for one chunk's source frames.
void BM_SourceOnly(benchmark::State& state) {
    u32 nRate = (u32)state.range(0);
    const std::vector<u8>& file = Soundtrack(nRate);
    u32 nFrames = (u32)((u64)CHUNK * nRate / 44100);
    std::vector<i16> pcm(2 * (size_t)nFrames);
    MemInit();
    StreamInit(MUSIC_CHANNELS);
    u32 nChannel = 0;
    if (OggStreamOpen(&nChannel, file.data(), (u32)file.size()) != 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    OGG_STREAM* s = &g_OggStreams[nChannel];
    for (auto _ : state) {
        u32 nDone = 0;
        while (nDone < nFrames) {
            STREAM_FORMAT format;
            if (OggStreamFormat(&format, s)) {
                StreamShutdown();  // the end: from the start again
                StreamInit(MUSIC_CHANNELS);
                if (OggStreamOpen(&nChannel, file.data(), (u32)file.size()) != 0) return;
                s = &g_OggStreams[nChannel];
                continue;
            }
            nDone += OggStreamRead(&pcm[2 * (size_t)nDone], s, nFrames - nDone);
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    StreamShutdown();
    state.SetItemsProcessed((i64)state.iterations() * CHUNK);
}

// The whole path: one stream output fill of a chunk with the soundtrack on its channel,
// analysed or not.
void BM_WholePath(benchmark::State& state) {
    u32 nRate = (u32)state.range(0);
    const std::vector<u8>& file = Soundtrack(nRate);
    MemInit();
    SpectrumStart(nullptr);
    StreamInit(MUSIC_CHANNELS);
    AudioStrOutSetDevice(nullptr);
    // No device: the benchmark is the audio thread.
    AudioStrOutStart(false, state.range(1) ? SpectrumAnalyse : nullptr);
    std::vector<u8> out(4 * CHUNK);
    u32 nChannel = 0;
    if (OggStreamOpen(&nChannel, file.data(), (u32)file.size()) != 0) {
        state.SkipWithError("cannot open the file");
        return;
    }
    for (auto _ : state) {
        AudioStrOutFill(out.data(), 4 * CHUNK, OUTPUT);
        // The end: from the start again (the channel freed itself).
        if (!(g_pStreamChannel[nChannel].dwFlags & STREAM_CHANNEL_IN_USE))
            OggStreamOpen(&nChannel, file.data(), (u32)file.size());
        benchmark::DoNotOptimize(out.data());
    }
    AudioStrOutStop();
    StreamShutdown();
    SpectrumStop();
    state.SetItemsProcessed((i64)state.iterations() * CHUNK);
}

BENCHMARK(BM_DecodeOnly)->ArgName("rate")->Arg(44100)->Arg(48000);
BENCHMARK(BM_SourceOnly)->ArgName("rate")->Arg(44100)->Arg(48000);
BENCHMARK(BM_WholePath)->ArgNames({"rate", "analysis"})->Args({44100, 1})->Args({48000, 1})->Args({44100, 0});

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_WholePath/rate:44100/analysis:1", "BM_DecodeOnly/rate:44100"},
                                    {"BM_WholePath/rate:48000/analysis:1", "BM_DecodeOnly/rate:48000"},
                                    {"BM_SourceOnly/rate:44100", "BM_DecodeOnly/rate:44100"},
                                    {"BM_WholePath/rate:44100/analysis:0", "BM_DecodeOnly/rate:44100"}});
}
