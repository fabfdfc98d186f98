// Audio path benchmarks: each mixing variant, reference against SSE2, in output frames per
// second; ConvertOutput; and one 4096-frame chunk's whole path (one channel mixed, analysed,
// converted) as a real-time factor. A table at the end sets the figures side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio/audioformat.h"
#include "audio/mixer.h"
#include "audio/analysis.h"
#include "audio/stream.h"
#include "audio/strout.h"
#include "osal/memory.h"

namespace {

const u32 CHUNK = 4096;
const char* const s_VariantNames[MIX_PROC_COUNT] = {"direct 8-bit mono",   "direct 16-bit mono",
                                                    "direct 8-bit stereo", "direct 16-bit stereo",
                                                    "interp 8-bit mono",   "interp 16-bit mono",
                                                    "interp 8-bit stereo", "interp 16-bit stereo"};

std::vector<u8> RandomBytes(size_t n, u32 nSeed) {
    std::mt19937 rng(nSeed);
    std::vector<u8> bytes(n);
    for (u8& b : bytes) b = (u8)rng();
    return bytes;
}

// Mixes one chunk of 4096 output frames; interpolating variants resample 22050 Hz to
// 44100 Hz (step 0x8000), direct ones copy at step 0x10000. Volumes: unity (what every
// channel of the demo plays at) or any other (0.75 left, 0.5625 right).
void BM_Mix(benchmark::State& state) {
    u32 nIndex = (u32)state.range(0);
    const MIX_PROC* pProcs = state.range(1) ? g_MixProcsSse2 : g_MixProcsReference;
    u32 dwLeft = state.range(2) ? 0x10000 : 0xC000, dwRight = state.range(2) ? 0x10000 : 0x9000;
    u64 qwStep = nIndex >= MIX_GROUP_INTERPOLATING ? 0x8000 : 0x10000;
    std::vector<u8> source = RandomBytes(16392, 7);
    std::vector<i32> acc(2 * CHUNK, 0);
    for (auto _ : state) {
        u64 qwEnd = pProcs[nIndex](acc.data(), source.data(), 0x10000, CHUNK, qwStep, dwLeft, dwRight);
        benchmark::DoNotOptimize(qwEnd);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((i64)state.iterations() * CHUNK);
}

void MixArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"variant", "sse2", "unity"});
    for (int bUnity = 1; bUnity >= 0; bUnity--)
        for (int nIndex = 0; nIndex < (int)MIX_PROC_COUNT; nIndex++)
            for (int bSse2 = 0; bSse2 < 2; bSse2++) b->Args({nIndex, bSse2, bUnity});
}
BENCHMARK(BM_Mix)->Apply(MixArguments);

// Converts one chunk to the device's usual format: stereo, 16-bit, signed, little-endian.
void BM_ConvertOutput(benchmark::State& state) {
    std::vector<u8> bytes = RandomBytes(8 * CHUNK, 9);
    std::vector<i32> acc(2 * CHUNK);
    memcpy(acc.data(), bytes.data(), bytes.size());
    for (i32& a : acc) a >>= 7;  // around full scale, some clipping
    std::vector<u8> out(4 * CHUNK);
    u32 dwFormat = (u32)state.range(0);
    for (auto _ : state) {
        ConvertOutput(out.data(), dwFormat, acc.data(), CHUNK);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((i64)state.iterations() * CHUNK);
}
BENCHMARK(BM_ConvertOutput)
    ->Arg(AUDIO_FMT_16BIT | AUDIO_FMT_STEREO | AUDIO_FMT_SIGNED | AUDIO_FMT_LITTLEENDIAN)
    ->Arg(AUDIO_FMT_STEREO);

// A 44100 Hz 16-bit stereo source that loops over random samples.
struct LoopSource {
    std::vector<u8> data = RandomBytes(4 * 44100, 11);
    size_t nPos = 0;
    static bool Format(STREAM_FORMAT* pFormat, void*) {
        pFormat->dwRate = 44100 * 256;
        pFormat->dwFormat = AUDIO_FMT_16BIT | AUDIO_FMT_STEREO;
        return false;
    }
    static u32 Read(void* pDest, void* pContext, u32 nFrames) {
        LoopSource* s = (LoopSource*)pContext;
        u8* p = (u8*)pDest;
        for (u32 nLeft = 4 * nFrames; nLeft > 0;) {
            size_t n = std::min<size_t>(nLeft, s->data.size() - s->nPos);
            memcpy(p, &s->data[s->nPos], n);
            p += n;
            nLeft -= (u32)n;
            s->nPos = (s->nPos + n) % s->data.size();
        }
        return nFrames;
    }
};

// One chunk's whole path, as the audio thread runs it: one channel of 44100 Hz stereo
// mixed, analysed and converted to the device format. Reported as a real-time factor:
// seconds of audio made per second of CPU. range(0): the SSE2 variants, else the reference.
void BM_ChunkPath(benchmark::State& state) {
    static LoopSource source;
    if (MemInit() != 0 || StreamInit(1) != 0 || SpectrumStart(nullptr) != 0 || AudioStrOutStart(false, SpectrumAnalyse) != 0) {
        state.SkipWithError("audio start failed");
        return;
    }
    StreamChannelAttach(0, LoopSource::Format, LoopSource::Read, nullptr, &source);
    MIX_PROC saved[MIX_PROC_COUNT];
    memcpy(saved, g_MixProcs, sizeof(saved));
    memcpy(g_MixProcs, state.range(0) ? g_MixProcsSse2 : g_MixProcsReference, sizeof(saved));
    const AUDIO_FORMAT format = {44100, AUDIO_FMT_16BIT | AUDIO_FMT_STEREO | AUDIO_FMT_SIGNED | AUDIO_FMT_LITTLEENDIAN};
    std::vector<u8> out(4 * CHUNK);
    for (auto _ : state) {
        AudioStrOutFill(out.data(), 4 * CHUNK, format);
        while (FifoPop(nullptr, nullptr, SpectrumFifo()) == 0) {
        }  // the display side takes the spectra
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((i64)state.iterations() * CHUNK);
    state.counters["realtime"] = benchmark::Counter((double)state.iterations() * CHUNK / 44100.0, benchmark::Counter::kIsRate);
    memcpy(g_MixProcs, saved, sizeof(saved));
    AudioStrOutStop();
    SpectrumStop();
    StreamShutdown();
}
BENCHMARK(BM_ChunkPath)->ArgName("sse2")->Arg(0)->Arg(1);

// Collects the items per second and real-time factors for the table: with repetitions,
// their medians.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> rates, realtime;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            bool bMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !bMedian) continue;
            std::string name = run.run_name.str();
            if (!bMedian && medians.count(name)) continue;
            if (bMedian) medians[name] = true;
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates[name] = it->second.value;
            it = run.counters.find("realtime");
            if (it != run.counters.end()) realtime[name] = it->second.value;
        }
    }

  private:
    std::map<std::string, bool> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (int bUnity = 1; bUnity >= 0; bUnity--) {
        printf("\nMixing 4096 output frames a call, %s volumes (million output frames/s)\n",
               bUnity ? "unity" : "non-unity");
        printf("%-24s %12s %12s %8s\n", "variant", "reference", "SSE2", "ratio");
        for (u32 n = 0; n < MIX_PROC_COUNT; n++) {
            char szRef[64], szSse2[64];
            snprintf(szRef, sizeof(szRef), "BM_Mix/variant:%u/sse2:0/unity:%d", n, bUnity);
            snprintf(szSse2, sizeof(szSse2), "BM_Mix/variant:%u/sse2:1/unity:%d", n, bUnity);
            if (!reporter.rates.count(szRef) || !reporter.rates.count(szSse2)) continue;
            double r = reporter.rates[szRef], s = reporter.rates[szSse2];
            printf("%-24s %12.1f %12.1f %7.2fx\n", s_VariantNames[n], r / 1e6, s / 1e6, s / r);
        }
    }
    printf("\nConvertOutput, 4096 frames a call (million frames/s)\n");
    for (const char* pszName : {"BM_ConvertOutput/15", "BM_ConvertOutput/2"})
        if (reporter.rates.count(pszName))
            printf("%-24s %12.1f\n", strcmp(pszName, "BM_ConvertOutput/15") == 0 ? "stereo 16-bit signed LE" : "stereo 8-bit unsigned",
                   reporter.rates[pszName] / 1e6);
    if (reporter.realtime.count("BM_ChunkPath/sse2:0") && reporter.realtime.count("BM_ChunkPath/sse2:1")) {
        double r = reporter.realtime["BM_ChunkPath/sse2:0"], s = reporter.realtime["BM_ChunkPath/sse2:1"];
        printf("\nOne chunk's path: mix one 44.1 kHz stereo channel, analyse, convert\n");
        printf("(seconds of audio made per second of CPU)\n");
        printf("%-24s %12s %12s %8s\n", "", "reference", "SSE2", "ratio");
        printf("%-24s %12.0f %12.0f %7.2fx\n", "real-time factor", r, s, s / r);
    }
    benchmark::Shutdown();
    return 0;
}
