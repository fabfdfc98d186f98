// MemAlloc + MemFree against malloc + free: 10,000 blocks live, sizes from 16 to 4096 bytes;
// every iteration frees one block and allocates another in its place.
#include <cstdlib>
#include <random>
#include <vector>

#include "benchratio.h"
#include "osal/memory.h"

namespace {

const u32 LIVE_BLOCKS = 10000;
const u32 SCRIPT_LENGTH = 1 << 16;

struct Script {
    std::vector<u32> sizes, slots;
    Script() {
        std::mt19937 rng(1);
        for (u32 i = 0; i < SCRIPT_LENGTH; i++) {
            sizes.push_back(16 + rng() % (4096 - 16 + 1));
            slots.push_back(rng() % LIVE_BLOCKS);
        }
    }
};
const Script g_Script;

template <class Alloc, class Free>
void Churn(benchmark::State& state, Alloc fnAlloc, Free fnFree) {
    std::vector<void*> live(LIVE_BLOCKS);
    for (u32 i = 0; i < LIVE_BLOCKS; i++) live[i] = fnAlloc(g_Script.sizes[i]);
    u32 i = 0;
    for (auto _ : state) {
        u32 k = g_Script.slots[i];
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
BENCHMARK(BM_MemAllocFree);

void BM_MallocFree(benchmark::State& state) {
    Churn(state, [](u32 n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_MallocFree);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, {{"BM_MemAllocFree", "BM_MallocFree"}});
}
