// Speed of the geometry core on meshes of the size a casting produces:
// welding, the closest-point tree, wall thickness, mesh gap and STL files.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_files.h"
#include "kernel/geometry/mesh_tree.h"
#include "kernel/geometry/wall_thickness.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A ring-like torus (major radius 10 mm, tube radius 3 mm) of nu x nv quads,
// two triangles each, facing out.
gw::Mesh torus(int nu, int nv, double major = 10, double minor = 3) {
    gw::Mesh m;
    m.positions.reserve(3 * size_t(nu) * nv);
    m.indices.reserve(6 * size_t(nu) * nv);
    for (int i = 0; i < nu; ++i) {
        const double u = 2 * kPi * i / nu;
        for (int j = 0; j < nv; ++j) {
            const double v = 2 * kPi * j / nv;
            const double r = major + minor * std::cos(v);
            m.addVertex(r * std::cos(u), r * std::sin(u), minor * std::sin(v));
        }
    }
    auto at = [nu, nv](int i, int j) { return uint32_t((i % nu) * nv + (j % nv)); };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            m.addTri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            m.addTri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    return m;
}

// Roughly `triangles` triangles, in a torus about twice as long around as across.
gw::Mesh torusOf(int64_t triangles) {
    const int nv = int(std::lround(std::sqrt(double(triangles) / 4)));
    const int nu = int(triangles / (2 * int64_t(nv)));
    return torus(nu, nv);
}

// Three own vertices per triangle, as an STL file delivers it.
gw::Mesh soupOf(const gw::Mesh& m) {
    gw::Mesh s;
    const size_t tris = m.triangleCount();
    s.positions.resize(9 * tris);
    s.indices.resize(3 * tris);
    for (size_t k = 0; k < 3 * tris; ++k) {
        const float* p = &m.positions[3 * size_t(m.indices[k])];
        s.positions[3 * k] = p[0];
        s.positions[3 * k + 1] = p[1];
        s.positions[3 * k + 2] = p[2];
        s.indices[k] = uint32_t(k);
    }
    return s;
}

struct Lcg {
    uint64_t state;
    double next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 11) * (1.0 / 9007199254740992.0);
    }
    double in(double lo, double hi) { return lo + (hi - lo) * next(); }
};

// Points within `offset` of the torus surface, on either side: at random
// over the whole ring, or in the order of a walk around it (as a row of
// stones or a mesh's vertices come), which keeps consecutive queries close.
std::vector<gw::Point3> pointsNearSurface(size_t count, double offset, bool walk = false) {
    Lcg rng{12345};
    std::vector<gw::Point3> pts;
    pts.reserve(count);
    const double turns = std::sqrt(double(count));
    for (size_t i = 0; i < count; ++i) {
        double u = rng.in(0, 2 * kPi), v = rng.in(0, 2 * kPi);
        if (walk) {
            u = 2 * kPi * double(i) / double(count);
            v = 2 * kPi * std::fmod(double(i) / turns, 1.0);
        }
        const double tube = 3 + rng.in(-offset, offset);
        const double r = 10 + tube * std::cos(v);
        pts.push_back({r * std::cos(u), r * std::sin(u), tube * std::sin(v)});
    }
    return pts;
}

// Points anywhere in the torus's box grown by 5 mm: mostly several mm away.
std::vector<gw::Point3> pointsAround(size_t count) {
    Lcg rng{777};
    std::vector<gw::Point3> pts;
    pts.reserve(count);
    for (size_t i = 0; i < count; ++i) pts.push_back({rng.in(-18, 18), rng.in(-18, 18), rng.in(-8, 8)});
    return pts;
}

const gw::Mesh& cachedTorus(int64_t triangles) {
    static int64_t size = -1;
    static gw::Mesh mesh;
    if (size != triangles) {
        mesh = torusOf(triangles);
        size = triangles;
    }
    return mesh;
}

void setTriangleCounters(benchmark::State& state, size_t triangles) {
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(triangles));
    state.counters["triangles"] = double(triangles);
}

void BM_WeldSoup(benchmark::State& state) {
    const gw::Mesh soup = soupOf(cachedTorus(state.range(0)));
    size_t vertices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        gw::Mesh m = soup;
        state.ResumeTiming();
        m.weld(1e-6);
        vertices = m.vertexCount();
        benchmark::DoNotOptimize(m.indices.data());
    }
    setTriangleCounters(state, soup.triangleCount());
    state.counters["welded_vertices"] = double(vertices);
}
BENCHMARK(BM_WeldSoup)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_MeshTreeBuild(benchmark::State& state) {
    const gw::Mesh& mesh = cachedTorus(state.range(0));
    gw::MeshTree tree;
    for (auto _ : state) {
        state.PauseTiming();
        gw::Mesh copy = mesh;
        state.ResumeTiming();
        tree.build(std::move(copy));
        benchmark::DoNotOptimize(tree.nodes.data());
    }
    setTriangleCounters(state, mesh.triangleCount());
    state.counters["nodes"] = double(tree.nodes.size());
}
BENCHMARK(BM_MeshTreeBuild)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void runClosest(benchmark::State& state, const std::vector<gw::Point3>& pts, double reach) {
    const gw::MeshTree tree(cachedTorus(state.range(0)));
    size_t i = 0, found = 0;
    gw::MeshTree::Hit hit;
    for (auto _ : state) {
        found += tree.closest(pts[i], reach, hit);
        benchmark::DoNotOptimize(hit);
        if (++i == pts.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["found"] = double(found) / double(state.iterations());
}

// Arguments: triangles, largest offset from the surface in micrometres, and
// 1 for queries in walking order (0: at random over the ring). The reach is
// 1 mm, as when seating stones and beads on the metal.
void BM_ClosestNear(benchmark::State& state) {
    runClosest(state, pointsNearSurface(1 << 16, double(state.range(1)) * 1e-3, state.range(2) != 0), 1.0);
}
BENCHMARK(BM_ClosestNear)
    ->ArgNames({"tris", "offset_um", "walk"})
    ->Args({100'000, 50, 0})
    ->Args({100'000, 100, 0})
    ->Args({100'000, 500, 0})
    ->Args({100'000, 100, 1})
    ->Args({100'000, 500, 1})
    ->Args({1'000'000, 100, 0});

// Points up to about 15 mm from the ring, with a reach that finds them all.
void BM_ClosestFar(benchmark::State& state) {
    runClosest(state, pointsAround(1 << 16), 20.0);
}
BENCHMARK(BM_ClosestFar)->Arg(100'000);

void BM_RayFromInside(benchmark::State& state) {
    const gw::MeshTree tree(cachedTorus(state.range(0)));
    const std::vector<gw::Point3> origins = pointsNearSurface(1 << 16, 0.0);
    Lcg rng{9};
    std::vector<gw::Vector3> dirs;
    dirs.reserve(origins.size());
    for (size_t i = 0; i < origins.size(); ++i)
        dirs.push_back(gw::Vector3{rng.in(-1, 1), rng.in(-1, 1), rng.in(-1, 1)}.unitized());
    size_t i = 0, found = 0;
    gw::MeshTree::Hit hit;
    for (auto _ : state) {
        found += tree.ray(origins[i], dirs[i], 1e-5, 50, hit);
        benchmark::DoNotOptimize(hit);
        if (++i == origins.size()) i = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["found"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_RayFromInside)->Arg(100'000);

void BM_WallThickness(benchmark::State& state) {
    const gw::MeshTree tree(cachedTorus(state.range(0)));
    for (auto _ : state) {
        const gw::WallThicknessResult r = gw::wallThickness(tree, 1.0, nullptr);
        benchmark::DoNotOptimize(r.thinnest);
    }
    setTriangleCounters(state, tree.mesh.triangleCount());
}
BENCHMARK(BM_WallThickness)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_MeshGap(benchmark::State& state) {
    // Two rings side by side, 0.2 mm apart at their nearest.
    gw::Mesh second = cachedTorus(state.range(0));
    for (size_t k = 0; k < second.positions.size(); k += 3) second.positions[k] += 26.2f;
    const gw::MeshTree a(cachedTorus(state.range(0)));
    const gw::MeshTree b(std::move(second));
    for (auto _ : state) {
        const gw::MeshGapResult r = gw::meshGap(a, b, 5.0);
        benchmark::DoNotOptimize(r.gap);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(a.mesh.vertexCount() + b.mesh.vertexCount()));
}
BENCHMARK(BM_MeshGap)->Arg(100'000)->Unit(benchmark::kMillisecond);

std::string benchPath() { return "/tmp/vorlik_bench_" + std::to_string(getpid()) + ".stl"; }

void BM_WriteBinarySTL(benchmark::State& state) {
    const gw::Mesh& mesh = cachedTorus(state.range(0));
    const std::string path = benchPath();
    std::string error;
    for (auto _ : state) {
        if (!gw::writeBinarySTL(mesh, path, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::remove(path.c_str());
    setTriangleCounters(state, mesh.triangleCount());
}
BENCHMARK(BM_WriteBinarySTL)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ReadBinarySTL(benchmark::State& state) {
    const gw::Mesh& mesh = cachedTorus(state.range(0));
    const std::string path = benchPath();
    std::string error;
    if (!gw::writeBinarySTL(mesh, path, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    gw::Mesh read;
    for (auto _ : state) {
        if (!gw::readMeshFile(path, read, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(read.indices.data());
    }
    std::remove(path.c_str());
    setTriangleCounters(state, mesh.triangleCount());
    state.counters["read_triangles"] = double(read.triangleCount());
}
BENCHMARK(BM_ReadBinarySTL)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
