// The soundtrack's cost on the audio thread: one 4096-frame chunk of the whole play path
// (decode, mix, analyse, convert, as the stream output fills the device) against vorbisfile
// decoding the same frames alone. Beside it, for the breakdown: the music source's
// procedures alone, and the whole path without the analysis. A stereo file made by the test
// fixture writer at a usual music quality stands in for the soundtrack; it is decoded from
// memory through the music module's callbacks, and opened again from the start whenever it
// ends, in every run. Run from the folder that holds SOUNDTRACK_MAINTHEMEVERSION.ogg (the
// build folder renders one), the interleaved run also plays the soundtrack itself.
//
// On a shared machine the load drifts between runs, which moves the ratios of the table at
// the end; BM_Interleaved times both workloads chunk by chunk in the same run (thread CPU
// time) and gives their ratio as a counter, the figure to go by.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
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
const ov_callbacks MEMORY_CALLBACKS = {OggMemRead, OggMemSeek, OggMemClose, OggMemTell};

// Rate 0: the soundtrack in the working directory, when there is one (empty otherwise).
// Else three seconds of stereo at the given rate, quality 0.4 (about 128 kbit/s).
const std::vector<u8>& Soundtrack(u32 nRate) {
    static std::vector<u8> s_Real, s_File44, s_File48;
    if (nRate == 0) {
        if (FILE* f = s_Real.empty() ? fopen("SOUNDTRACK_MAINTHEMEVERSION.ogg", "rb") : nullptr) {
            u8 buffer[65536];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) s_Real.insert(s_Real.end(), buffer, buffer + n);
            fclose(f);
        }
        return s_Real;
    }
    std::vector<u8>& file = nRate == 44100 ? s_File44 : s_File48;
    if (file.empty()) file = MakeOgg({{2, nRate, 3 * nRate}}, 0.4f);
    return file;
}

// Source frames one output chunk takes from an open decoder.
u32 ChunkSourceFrames(OggVorbis_File* pVf) { return (u32)((u64)CHUNK * (u64)ov_info(pVf, -1)->rate / 44100); }

// vorbisfile alone over the memory image.
struct Decoder {
    const std::vector<u8>& file;
    OGG_STREAM s{};
    std::vector<char> pcm;
    bool bOpen = false;

    Decoder(u32 nRate) : file(Soundtrack(nRate)) {
        Open();
        if (bOpen) pcm.resize(4 * (size_t)ChunkSourceFrames(&s.vf));
    }
    ~Decoder() {
        if (bOpen) ov_clear(&s.vf);
    }
    void Open() {
        s.pData = file.data();
        s.dwSize = (u32)file.size();
        s.dwOffset = 0;
        bOpen = ov_open_callbacks(&s, &s.vf, nullptr, 0, MEMORY_CALLBACKS) == 0;
    }
    // Decodes one chunk's source frames; false when the file cannot be opened again.
    bool Chunk() {
        for (size_t nDone = 0; nDone < pcm.size();) {
            int nLink;
            long r = ov_read(&s.vf, pcm.data() + nDone, (int)(pcm.size() - nDone), 0, 2, 1, &nLink);
            if (r > 0) {
                nDone += (size_t)r;
                continue;
            }
            ov_clear(&s.vf);  // the end: from the start again
            Open();
            if (!bOpen) return false;
        }
        benchmark::DoNotOptimize(pcm.data());
        return true;
    }
};

// The whole path: the soundtrack on a stream channel, filled through the stream output
// as the device asks (no device: the benchmark is the audio thread), with or without the
// analysis.
struct Player {
    const std::vector<u8>& file;
    std::vector<u8> out;
    u32 nChannel = 0;
    bool bOpen = false;

    Player(u32 nRate, bool bAnalysis) : file(Soundtrack(nRate)), out(4 * CHUNK) {
        MemInit();
        SpectrumStart(nullptr);
        StreamInit(MUSIC_CHANNELS);
        AudioStrOutSetDevice(nullptr);
        AudioStrOutStart(false, bAnalysis ? SpectrumAnalyse : nullptr);
        bOpen = OggStreamOpen(&nChannel, file.data(), (u32)file.size()) == 0;
    }
    ~Player() {
        AudioStrOutStop();
        StreamShutdown();
        SpectrumStop();
    }
    void Chunk() {
        AudioStrOutFill(out.data(), 4 * CHUNK, OUTPUT);
        while (FifoPop(nullptr, nullptr, SpectrumFifo()) == 0) {
        }  // the display side takes the spectra
        // The end (the channel freed itself): from the start again.
        if (!(g_pStreamChannel[nChannel].dwFlags & STREAM_CHANNEL_IN_USE))
            OggStreamOpen(&nChannel, file.data(), (u32)file.size());
        benchmark::DoNotOptimize(out.data());
    }
};

void BM_DecodeOnly(benchmark::State& state) {
    Decoder decoder((u32)state.range(0));
    if (!decoder.bOpen) return state.SkipWithError("cannot open the file");
    for (auto _ : state)
        if (!decoder.Chunk()) return state.SkipWithError("cannot open the file again");
    state.SetItemsProcessed((i64)state.iterations() * CHUNK);
}

// The music source's procedures as the channel calls them, for one chunk's source frames.
void BM_SourceOnly(benchmark::State& state) {
    const std::vector<u8>& file = Soundtrack((u32)state.range(0));
    MemInit();
    StreamInit(MUSIC_CHANNELS);
    u32 nChannel = 0;
    if (OggStreamOpen(&nChannel, file.data(), (u32)file.size()) != 0) return state.SkipWithError("cannot open the file");
    OGG_STREAM* s = &g_OggStreams[nChannel];
    u32 nFrames = ChunkSourceFrames(&s->vf);
    std::vector<i16> pcm(2 * (size_t)nFrames);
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

void BM_WholePath(benchmark::State& state) {
    Player player((u32)state.range(0), state.range(1) != 0);
    if (!player.bOpen) return state.SkipWithError("cannot open the file");
    for (auto _ : state) player.Chunk();
    state.SetItemsProcessed((i64)state.iterations() * CHUNK);
}

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// Both workloads chunk by chunk, each timed on its own: counters whole_us and decode_us
// (CPU microseconds per chunk) and their ratio; the whole path with or without analysis.
void BM_Interleaved(benchmark::State& state) {
    Decoder decoder((u32)state.range(0));
    Player player((u32)state.range(0), state.range(1) != 0);
    if (!decoder.bOpen || !player.bOpen) return state.SkipWithError("cannot open the file");
    double fDecode = 0, fWhole = 0;
    for (auto _ : state) {
        double t0 = ThreadSeconds();
        decoder.Chunk();
        double t1 = ThreadSeconds();
        player.Chunk();
        double t2 = ThreadSeconds();
        fDecode += t1 - t0;
        fWhole += t2 - t1;
    }
    double n = (double)state.iterations();
    state.counters["decode_us"] = 1e6 * fDecode / n;
    state.counters["whole_us"] = 1e6 * fWhole / n;
    state.counters["ratio"] = fDecode > 0 ? fWhole / fDecode : 0;
}

BENCHMARK(BM_DecodeOnly)->ArgName("rate")->Arg(44100)->Arg(48000);
BENCHMARK(BM_SourceOnly)->ArgName("rate")->Arg(44100)->Arg(48000);
BENCHMARK(BM_WholePath)->ArgNames({"rate", "analysis"})->Args({44100, 1})->Args({48000, 1})->Args({44100, 0});
BENCHMARK(BM_Interleaved)->ArgNames({"rate", "analysis"})->Args({44100, 1})->Args({48000, 1})->Args({44100, 0});
// The soundtrack itself, when the working directory holds it (rate 0).
BENCHMARK(BM_Interleaved)->ArgNames({"soundtrack", "analysis"})->Args({0, 1})->Args({0, 0});

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv,
                                   {{"BM_WholePath/rate:44100/analysis:1", "BM_DecodeOnly/rate:44100"},
                                    {"BM_WholePath/rate:48000/analysis:1", "BM_DecodeOnly/rate:48000"}});
}
