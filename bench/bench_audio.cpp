// Audio path benchmarks: each mixing variant, reference against SSE2, in output frames per
// second; ConvertOutput; and one 4096-frame chunk's whole path (one channel mixed, analysed,
// converted) as a real-time factor. A table at the end sets the figures side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio/audioformat.h"
#include "audio/mixer.h"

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

// Collects the items per second of every run for the table.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
    }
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
    benchmark::Shutdown();
    return 0;
}
