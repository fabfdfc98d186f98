// Geometry costs of the shapes the scenes build every frame: the ten-corner star prism and a
// Blockword's box, each extruded and converted with SimplifyMesh; and DArray appends against
// std::vector push_back. After the runs, the ratios of paired figures are printed side by side.
#include <vector>

#include "benchratio.h"
#include "geometry/darray.h"
#include "geometry/extrude.h"
#include "geometry/simplifymesh.h"
#include "osal/memory.h"

namespace {

struct Outline {
    alignas(MESHPOLY) u8 bytes[sizeof(MESHPOLY) + 4 * 16];
    VEC3 points[16];
    MESHPOLY* Poly() { return (MESHPOLY*)bytes; }
};

// The scenes' ten-corner star (corner 0 at the top, clockwise seen from the viewer), 2 deep.
void TenStar(Outline* pOut) {
    const VEC3 U = {0, 1, 0}, V = {1, 0, 0};
    CreateStarPolygon(pOut->Poly(), 10, pOut->points, 2.0f, 1.2f, U, V);
}
constexpr f32 STAR_DEPTH = -2.0f;

// A Blockword box: a square of half-diagonal s extruded 2s deep, flat.
void BoxSquare(Outline* pOut, f32 s) {
    const VEC3 U = {0.707f, 0.707f, 0}, V = {0.707f, -0.707f, 0};
    CreateStarPolygon(pOut->Poly(), 4, pOut->points, s, s, U, V);
}
constexpr f32 BOX_S = 0.05f;

void BM_ExtrudeTenStar(benchmark::State& state) {
    Outline o;
    TenStar(&o);
    for (auto _ : state) {
        COMPLEXMESH* pMesh;
        if (CreateExtrudedPolygon(&pMesh, o.Poly(), o.points, 0, 0, STAR_DEPTH, 0)) state.SkipWithError("no memory");
        benchmark::DoNotOptimize(pMesh);
        MemFree(pMesh);
    }
}
BENCHMARK(BM_ExtrudeTenStar);

void BM_ExtrudeBlockwordBox(benchmark::State& state) {
    Outline o;
    BoxSquare(&o, BOX_S);
    for (auto _ : state) {
        COMPLEXMESH* pMesh;
        if (CreateExtrudedPolygon(&pMesh, o.Poly(), o.points, 0, 0, -2 * BOX_S, 0)) state.SkipWithError("no memory");
        benchmark::DoNotOptimize(pMesh);
        MemFree(pMesh);
    }
}
BENCHMARK(BM_ExtrudeBlockwordBox);

// SimplifyMesh of a prebuilt prism; state.range(0) = smooth side walls.
void SimplifyPrism(benchmark::State& state, Outline& o, f32 depth) {
    COMPLEXMESH* pPrism;
    if (CreateExtrudedPolygon(&pPrism, o.Poly(), o.points, 0, 0, depth, (u8)state.range(0))) {
        state.SkipWithError("no memory");
        return;
    }
    for (auto _ : state) {
        SIMPLEMESH* pMesh;
        if (SimplifyMesh(&pMesh, pPrism)) state.SkipWithError("no memory");
        benchmark::DoNotOptimize(pMesh);
        MemFree(pMesh);
    }
    MemFree(pPrism);
}

void BM_SimplifyTenStarPrism(benchmark::State& state) {
    Outline o;
    TenStar(&o);
    SimplifyPrism(state, o, STAR_DEPTH);
}
BENCHMARK(BM_SimplifyTenStarPrism)->Arg(0)->Arg(1);

void BM_SimplifyBlockwordBox(benchmark::State& state) {
    Outline o;
    BoxSquare(&o, BOX_S);
    SimplifyPrism(state, o, -2 * BOX_S);
}
BENCHMARK(BM_SimplifyBlockwordBox)->Arg(0);

struct Elem12 {
    f32 x, y, z;
};

// Appending state.range(0) twelve-byte elements one at a time, then releasing them.
void BM_DArrayAppend(benchmark::State& state) {
    const u32 n = (u32)state.range(0);
    for (auto _ : state) {
        DArray a;
        DArrayInit(&a, sizeof(Elem12));
        for (u32 i = 0; i < n; i++) {
            void* p;
            if (DArrayGet(&a, a.nCount, nullptr, &p)) state.SkipWithError("no memory");
            *(Elem12*)p = {(f32)i, 0, 0};
        }
        benchmark::DoNotOptimize(a.pLastBlock);
        DArrayFree(&a);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DArrayAppend)->Arg(300)->Arg(3000)->Arg(30000);

void BM_VectorPushBack(benchmark::State& state) {
    const u32 n = (u32)state.range(0);
    for (auto _ : state) {
        std::vector<Elem12> v;
        for (u32 i = 0; i < n; i++) v.push_back({(f32)i, 0, 0});
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorPushBack)->Arg(300)->Arg(3000)->Arg(30000);

}  // namespace

int main(int argc, char** argv) {
    if (MemInit()) return 1;
    return RunBenchmarksWithRatios(argc, argv,
                                   {
                                       {"BM_DArrayAppend/300", "BM_VectorPushBack/300"},
                                       {"BM_DArrayAppend/3000", "BM_VectorPushBack/3000"},
                                       {"BM_DArrayAppend/30000", "BM_VectorPushBack/30000"},
                                       {"BM_SimplifyTenStarPrism/0", "BM_ExtrudeTenStar"},
                                       {"BM_SimplifyTenStarPrism/1", "BM_SimplifyTenStarPrism/0"},
                                       {"BM_SimplifyBlockwordBox/0", "BM_ExtrudeBlockwordBox"},
                                   });
}
