// Seating stones on metal: a ring band's bed, seeded nearest points and
// face map lookups on it, nearest points on a 20,000-triangle face (tree
// and walk), snapping among 200 stones, the largest room among 50
// footprints and on the band, and 500 stones spaced along a curve.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/curve_rows.h"
#include "kernel/jewelry/stones/footprints.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/nurbs/brep.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/solid/kernel.h"
#include "kernel/threedm/model.h"

namespace {

using nlohmann::json;

// The band of a size 7 ring_shank, as the recipe builds it.
std::unique_ptr<gw::Geometry> band() {
    gw::lendSettingAndPartOps();
    gw::kernel::lendObjectMeshers();
    json result;
    const json recipe{{"ops", json::parse(R"([{"id":"shank","op":"ring_shank","size":7,"width":2.2,"thickness":1.6}])")}};
    auto doc = gw::buildRecipe(recipe.dump(), "", result);
    // A failed build gives null rather than an abort; the benchmarks that use the band check for
    // it and skip themselves with an error.
    if (!doc || !doc->model) return nullptr;
    // Takes the first Brep among the objects and duplicates it, because the document is local and
    // the geometry has to outlive it.
    for (const auto& o : doc->model->objects())
        if (o->geometry && o->geometry->objectType() == gw::ObjectType::Brep) return o->geometry->duplicate();
    return nullptr;
}

const gw::Geometry* sharedBand() {
    // Built once and kept for the whole run. A null result is kept too, so a failed recipe is not
    // tried again by each benchmark. The static keeps ownership, and callers must not delete the
    // pointer.
    static std::unique_ptr<gw::Geometry> b = band();
    return b.get();
}

void BM_BandBed(benchmark::State& state) {
    const gw::Geometry* g = sharedBand();
    if (!g) {
        state.SkipWithError("no band");
        return;
    }
    for (auto _ : state) {
        gw::Bed bed;
        // The callback hands back an empty mesh, so no meshing of the band is done through it and
        // none enters the time.
        bed.build(*g, [] { return gw::Mesh(); });
        // Set inside the loop because the bed lives for one pass only; each pass overwrites the
        // value.
        state.counters["faces"] = double(bed.faces.size());
        benchmark::DoNotOptimize(bed);
    }
}
BENCHMARK(BM_BandBed)->Unit(benchmark::kMillisecond);

// Points walked round the band's outside, 0.2 mm off it, each query seeded
// by the hit before, as a slide or an edge function asks.
void BM_BedClosestSeeded(benchmark::State& state) {
    const gw::Geometry* g = sharedBand();
    if (!g) {
        state.SkipWithError("no band");
        return;
    }
    gw::Bed bed;
    bed.build(*g, [] { return gw::Mesh(); });
    const gw::BoundingBox box = g->boundingBox();
    // Half the box's height in z stands for the band's outer radius, which holds for a band
    // centred on the origin with its axis along y. The 0.2 lifts the points off the metal.
    const double r = (box.max.z - box.min.z) / 2 + 0.2;
    std::vector<gw::Point3> pts;
    for (int i = 0; i < 4096; ++i) {
        // The angle is measured from +z and runs from 0.4 to just under 1.0 radian in steps of
        // about 0.00015, while y sways by up to 0.3. Neighbouring queries are therefore very
        // close, which makes the previous hit a good seed.
        const double a = 0.4 + 0.6 * i / 4096.0;
        pts.emplace_back(r * std::sin(a), 0.3 * std::sin(i * 0.01), r * std::cos(a));
    }
    gw::Bed::Hit seed = bed.closest(pts[0]);
    bed.edgeDistance(seed.face, bed.layout(seed));  // outline made untimed
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask equals a modulo, as 4096 is a power of two: query 4096 goes back to point 0.
        // Only at that wrap does the seed come from the far end of the arc, once in 4096 queries.
        seed = bed.closest(pts[i++ & 4095], &seed);
        benchmark::DoNotOptimize(seed);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BedClosestSeeded);

void BM_FaceMapAt(benchmark::State& state) {
    const gw::Geometry* g = sharedBand();
    if (!g) {
        state.SkipWithError("no band");
        return;
    }
    gw::Bed bed;
    bed.build(*g, [] { return gw::Mesh(); });
    std::size_t best = 0;
    // Picks the face whose map covers the largest length times width; on a tie the earlier face
    // stays. The search starts from face 0, so the bed must have at least one face.
    for (std::size_t f = 0; f < bed.faces.size(); ++f)
        if (bed.faces[f].map.uLength() * bed.faces[f].map.vLength() >
            bed.faces[best].map.uLength() * bed.faces[best].map.vLength())
            best = f;
    const gw::FaceMap& map = bed.faces[best].map;
    double x = 0;
    gw::Point3 p;
    gw::Vector3 n, t;
    for (auto _ : state) {
        // Holds v at 37 percent of the face and moves x on after each call, so successive lookups
        // ask for different places instead of repeating one.
        map.at(x, 0.37 * map.vLength(), p, n, t);
        x += 0.013;
        benchmark::DoNotOptimize(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FaceMapAt);

gw::Projector sphereProjector() {
    gw::Projector p;
    p.build(gw::Solid::sphere(gw::Point3(0, 0, 0), 5, 142).mesh());
    return p;
}

template <bool Walk>
void BM_ProjectorClosest20k(benchmark::State& state) {
    // Each instantiation of the template has its own static, so the tree and walk versions build
    // one projector apiece, outside the timed loop.
    static const gw::Projector p = sphereProjector();
    // The fixed seed gives both versions the same 1024 points. They fill a cube of half side 6
    // around a sphere of radius 5, so some lie inside it and some outside.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-6, 6);
    std::vector<gw::Point3> pts;
    for (int i = 0; i < 1024; ++i) pts.emplace_back(d(rng), d(rng), d(rng));
    std::size_t i = 0;
    gw::SurfaceHit hit;
    for (auto _ : state) {
        // Only the chosen branch is evaluated, so i moves on by one per pass although it is
        // written twice.
        const bool ok = Walk ? p.closestScan(pts[i++ & 1023], hit) : p.closest(pts[i++ & 1023], hit);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["triangles"] = double(p.boxes.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_ProjectorClosest20k, false)->Name("BM_ProjectorClosest20k/tree");
BENCHMARK_TEMPLATE(BM_ProjectorClosest20k, true)->Name("BM_ProjectorClosest20k/walk");

// 200 stones of 1.0 to 1.6 mm in a loose grid; a new stone clicked in
// every gap in turn, at the gem command's default reach.
std::vector<gw::Footprint> field(int n) {
    std::vector<gw::Footprint> out;
    for (int i = 0; i < n; ++i) {
        // Sizes cycle through 1.0 to 1.6 while places fill rows of 20. Stone 27 sits in column 7,
        // row 1, at (13.3, 1.9), with size 1.6. Neighbours along a row or column never have a
        // combined radius above 1.55, so at a pitch of 1.9 at least 0.35 stays free.
        const double size = 1.0 + (i % 7) * 0.1;
        out.push_back(gw::circleFootprint({(i % 20) * 1.9, (i / 20) * 1.9}, size / 2));
    }
    return out;
}

template <bool Oval>
void BM_SnapShape200(benchmark::State& state) {
    const auto others = field(200);
    const double size = 1.2;
    // For a 1.2 mm stone this gives 0.72; the floor of 0.3 takes over only for sizes under 0.5 mm.
    const double reach = std::max(0.6 * size, 0.3);
    gw::Footprint f = gw::circleFootprint({0, 0}, size / 2);
    // Replaces the circle with a 1.5 by 1.0 mm ellipse of 64 points, centred on the origin so that
    // it can be shifted to each click.
    if (Oval) {
        std::vector<gw::Point2> pts;
        for (int k = 0; k < 64; ++k) {
            const double a = 2 * std::numbers::pi * k / 64;
            pts.push_back({0.75 * std::cos(a), 0.5 * std::sin(a)});
        }
        f = gw::outlineFootprint({0, 0}, pts);
    }
    int i = 0;
    for (auto _ : state) {
        // Half the pitch, 0.95, puts the click in the middle of four stones. The 20 by 10 grid has
        // 19 by 9 such gaps, so the clicks repeat after 171 passes; pass 20 gives (2.85, 2.85).
        const gw::Point2 click{(i % 19) * 1.9 + 0.95, ((i / 19) % 9) * 1.9 + 0.95};
        // Starts from the unmoved shape on each pass, so shifts do not add up. The centre and the
        // outline points are separate coordinates, and both have to move.
        gw::Footprint moved = f;
        moved.centre = click;
        for (gw::Point2& p : moved.outline) p += click.asVector();
        const auto r = gw::snapShape(click, moved, others, 0.05, reach);
        benchmark::DoNotOptimize(r);
        ++i;
    }
}
BENCHMARK_TEMPLATE(BM_SnapShape200, false)->Name("BM_SnapShape200/round")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_SnapShape200, true)->Name("BM_SnapShape200/oval")->Unit(benchmark::kMicrosecond);

void BM_LargestRoom50(benchmark::State& state) {
    const auto fps = field(50);
    int i = 0;
    for (auto _ : state) {
        // Fifty stones fill two rows and half of a third, which leaves 19 by 2 gaps with stones
        // below them. The offsets 0.7 and 0.8 put the click away from the gap's middle, so the
        // largest room is not simply centred on it.
        const gw::Point2 click{(i % 19) * 1.9 + 0.7, ((i / 19) % 2) * 1.9 + 0.8};
        const auto room = gw::largestRoom(click, fps, 0.05, nullptr, 0.02, 1.5);
        benchmark::DoNotOptimize(room);
        ++i;
    }
}
BENCHMARK(BM_LargestRoom50)->Unit(benchmark::kMicrosecond);

// The largest room on the band's top, bounded by its trimmed edge through
// the bed (a nearest-point search per edge call) and by two stones.
void BM_LargestRoomOnBed(benchmark::State& state) {
    const gw::Geometry* g = sharedBand();
    if (!g) {
        state.SkipWithError("no band");
        return;
    }
    gw::Bed bed;
    bed.build(*g, [] { return gw::Mesh(); });
    const gw::BoundingBox box = g->boundingBox();
    // Asks from 1 mm above the highest point and a little off centre in y, to land on the outside
    // of the band's top.
    const gw::Bed::Hit hit = bed.closest(gw::Point3(0, 0.3, box.max.z + 1));
    // The edge gets the hit point as origin and world x and y as its two directions, so the flat
    // coordinates of the click and the stones are offsets from that point.
    gw::BedEdgeDistance edge{&bed, hit.face, hit.point, {1, 0, 0}, {0, 1, 0}, hit};
    // Called before the loop so that preparing the face's outline is not charged to the first
    // timed search.
    bed.outlined(hit.face);
    // The stones' near sides are at x = -1.0 and x = 1.0, so a circle centred on the line between
    // them can have a radius of at most 1.0.
    const std::vector<gw::Footprint> fps{gw::circleFootprint({-1.6, 0}, 0.6), gw::circleFootprint({1.6, 0}, 0.6)};
    double radius = 0;
    for (auto _ : state) {
        // std::ref passes this edge object itself instead of a copy, so it must outlive the call,
        // and anything it changes carries over to the next search.
        const auto room = gw::largestRoom({0.1, 0.2}, fps, 0.05, std::ref(edge), 0.02, 1.5);
        radius = room.radius;
        benchmark::DoNotOptimize(room);
    }
    state.counters["radius"] = radius;
}
BENCHMARK(BM_LargestRoomOnBed)->Unit(benchmark::kMillisecond);

void BM_PlaceSizesAlong500(benchmark::State& state) {
    gw::CurveRow row;
    row.closed = true;
    double run = 0;
    // The loop takes 2001 points, the last falling on the first to close the circle. Each entry of
    // `lengths` is the distance run so far, from 0 up to about 376.99, so the two vectors must
    // stay the same length.
    for (int i = 0; i <= 2000; ++i) {
        const double a = 2 * std::numbers::pi * i / 2000;
        const gw::Point3 p(60 * std::cos(a), 60 * std::sin(a), 0);
        // The first point has no predecessor, and back() on an empty vector is undefined, so its
        // length stays 0.
        if (i) run += gw::distance(row.points.back(), p);
        row.points.push_back(p);
        row.lengths.push_back(run);
    }
    // The 500 extents add up to 350 and 500 gaps of 0.05 to 25. That is 375 against a curve of
    // about 376.99, a nearly full row.
    const std::vector<double> extents(500, 0.7);
    std::vector<double> centres;
    double slack = 0;
    for (auto _ : state) {
        slack = row.placeSizesAlong(extents, 0.05, &centres);
        benchmark::DoNotOptimize(centres);
    }
    state.counters["slack"] = slack;
}
BENCHMARK(BM_PlaceSizesAlong500)->Unit(benchmark::kMillisecond);

}  // namespace
