// MemAlloc + MemFree against malloc + free with 100, 10,000 and 1,000,000 blocks live, sizes
// from 16 to 4096 bytes; every iteration frees one block and allocates another in its place.
// The ratios show whether the manager's bookkeeping costs more as blocks accumulate.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "benchratio.h"
#include "osal/memory.h"

namespace {

const u32 LOADS[] = {100, 10000, 1000000};
const u32 SCRIPT_LENGTH = 1 << 20;

// Block sizes, and random numbers that pick the block to replace.
struct Script {
    std::vector<u32> sizes, picks;
    Script() {
        std::mt19937 rng(1);
        for (u32 i = 0; i < SCRIPT_LENGTH; i++) {
            sizes.push_back(16 + rng() % (4096 - 16 + 1));
            picks.push_back(rng());
        }
    }
};
const Script g_Script;

template <class Alloc, class Free>
void Churn(benchmark::State& state, Alloc fnAlloc, Free fnFree) {
    const u32 nLive = (u32)state.range(0);
    std::vector<void*> live(nLive);
    for (u32 i = 0; i < nLive; i++) live[i] = fnAlloc(g_Script.sizes[i % SCRIPT_LENGTH]);
    u32 i = 0;
    for (auto _ : state) {
        u32 k = g_Script.picks[i] % nLive;
        fnFree(live[k]);
        live[k] = fnAlloc(g_Script.sizes[i]);
        benchmark::DoNotOptimize(live[k]);
        i = (i + 1) & (SCRIPT_LENGTH - 1);
    }
    for (void* p : live) fnFree(p);
    state.SetItemsProcessed(state.iterations());
}

void BM_MemAllocFree(benchmark::State& state) {
    MemInit();
    Churn(state, [](u32 n) { return MemAlloc(n, "bench"); }, [](void* p) { MemFree(p); });
}

void BM_MallocFree(benchmark::State& state) {
    Churn(state, [](u32 n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}

}  // namespace

int main(int argc, char** argv) {
    // Nine runs of each, in random order, and the ratio of the medians: a busy machine slows
    // both sides of a pair alike. Flags given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    char szRepetitions[] = "--benchmark_repetitions=9", szInterleave[] = "--benchmark_enable_random_interleaving=true",
         szMinTime[] = "--benchmark_min_time=0.2";
    args.insert(args.begin() + 1, {szRepetitions, szInterleave, szMinTime});
    argc = (int)args.size();
    argv = args.data();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (u32 nLive : LOADS) {
        benchmark::RegisterBenchmark("BM_MemAllocFree", BM_MemAllocFree)->Arg(nLive);
        benchmark::RegisterBenchmark("BM_MallocFree", BM_MallocFree)->Arg(nLive);
        char szMeasured[64], szBaseline[64];
        std::snprintf(szMeasured, sizeof szMeasured, "BM_MemAllocFree/%u", nLive);
        std::snprintf(szBaseline, sizeof szBaseline, "BM_MallocFree/%u", nLive);
        pairs.push_back({szMeasured, szBaseline});
    }
    return RunBenchmarksWithRatios(argc, argv, pairs);
}
