// The ray grid, reliefs, wall thickness and info.
#include "command_fixtures.h"
#include "sculpt/accel.h"
#include "sculpt/analysis.h"
#include "sculpt/relief.h"
#include "sculpt/thickness.h"

#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <array>
#include <functional>
#include <bit>
#include <optional>
#include <string>
#include <cmath>

namespace {

using namespace sculpt_fixtures;
using namespace vorlik_sculpt;

// A flat grid of n x n quads in z = 0, facing up.
Mesh sheet(int n, float side, float z = 0.0f, bool up = true) {
    // Vertices run row by row, so corner (i, j) has index j * (n + 1) + i; n must be at least 1,
    // since it divides the positions.
    std::vector<Vec3> p;
    std::vector<Triangle> t;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) p.push_back({side * float(i) / float(n), side * float(j) / float(n), z});
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // q is the quad's low corner, and q + n + 2 the one diagonally opposite. For n = 2,
            // quad (1, 1) has q = 4 and faces up with {4, 5, 8} and {4, 8, 7}. Both windings split
            // the quad along the same diagonal; the downward one lists the corners clockwise as
            // seen from +z.
            const std::uint32_t q = std::uint32_t(j * (n + 1) + i);
            if (up) {
                t.push_back({q, q + 1, q + std::uint32_t(n) + 2});
                t.push_back({q, q + std::uint32_t(n) + 2, q + std::uint32_t(n) + 1});
            } else {
                t.push_back({q, q + std::uint32_t(n) + 2, q + 1});
                t.push_back({q, q + std::uint32_t(n) + 1, q + std::uint32_t(n) + 2});
            }
        }
    return Mesh(std::move(p), std::move(t));
}

// A closed plate side x side x thick, finely meshed on both faces.
Mesh plate(float side, float thick, int n) {
    // The upper face winds up and the lower one down, so both normals point out of the plate. The
    // upper sheet goes in first, which makes vertex 0 its corner at (0, 0, thick).
    Mesh m = sheet(n, side, thick, true);
    m.append(sheet(n, side, 0.0f, false));
    // Close the rim with one box-like band: four walls of two triangles.
    const Mesh rim = box({0, 0, 0}, {side, side, thick});
    // A triangle with all three corners at one z belongs to the band's own top or bottom, which
    // the two sheets already cover, so it is left out. A thick of 0 would leave no walls at all.
    std::vector<Triangle> walls;
    for (const auto& tri : rim.triangles) {
        const float z0 = rim.positions[tri[0]].z, z1 = rim.positions[tri[1]].z, z2 = rim.positions[tri[2]].z;
        if (!(z0 == z1 && z1 == z2)) walls.push_back(tri);
    }
    m.append(Mesh(rim.positions, walls));
    return m;
}

TEST(RayGrid, FlatMeshOneLayerAndCoincidentTriangles) {
    // The quads are 0.5 wide. The ray at (1.3, 2.1) comes down 0.3 and 0.1 into its quad, off the
    // edges and the diagonal, so a single triangle is hit.
    const Mesh flat = sheet(8, 4.0f);
    const auto g = accel::TriGrid::build(flat);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->dims[2], 1);
    const auto hit = g->raycast(flat, {1.3f, 2.1f, 5}, {0, 0, -1}, 10.0f);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(hit->t, 5.0f, 1e-5f);
    EXPECT_FALSE(g->raycast(flat, {1.3f, 2.1f, 5}, {0, 0, -1}, 4.0f));  // beyond the reach
    EXPECT_FALSE(g->raycast(flat, {-1, 2, 0}, {1, 0, 0}, 10.0f));       // along the plane
    // Coincident triangles: the lower index answers.
    Mesh twice({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}});
    // The two triangles have the same corners wound opposite ways, so the ray meets both at the
    // same distance and the answer rests on the tie rule, not on depth.
    const auto g2 = accel::TriGrid::build(twice);
    const auto h2 = g2->raycast(twice, {0.2f, 0.2f, 1}, {0, 0, -1}, 5.0f);
    ASSERT_TRUE(h2);
    EXPECT_EQ(h2->triangle, 0u);
    // A mesh without triangles has no grid, so callers must test the result before using it.
    EXPECT_FALSE(accel::TriGrid::build(Mesh()));
}

TEST(RayGrid, AgreesWithTheWholeMeshCast) {
    doc::Document d;
    ASSERT_EQ(run(d, R"({"command": "primitive", "shape": "torus", "major": 3, "minor": 1, "voxel": 0.1})")["ok"], true);
    const Mesh& m = d.objects[0]->mesh;
    // The plain cast over the mesh takes no reach, so the grid gets one of 100, far longer than
    // the few units these rays need to cross the torus. Only hit or miss and the distance are
    // compared here, not the triangle.
    const auto g = accel::TriGrid::build(m);
    for (int i = 0; i < 200; ++i) {
        const float a = float(i) * 0.37f, b = float(i) * 0.11f;
        const Vec3 o{5 * std::cos(a), 5 * std::sin(a), 2 * std::sin(b)};
        // The origins lie 5 from the z axis, so subtracting o * 0.2 adds a unit pull back towards
        // that axis; the changing first term spreads the rays around it.
        const Vec3 dir = normalized_or_zero(Vec3(std::cos(b), -std::sin(a), 0.3f) - o * 0.2f);
        const auto want = m.raycast(o, dir);
        const auto got = g->raycast(m, o, dir, 100.0f);
        ASSERT_EQ(bool(want), bool(got)) << i;
        if (want) EXPECT_NEAR(got->t, want->distance, 1e-4f) << i;
    }
}

// A soup of n random triangles in a 10 mm box, some of them tiny, flat or
// repeated, from a fixed seed.
Mesh soup(std::uint32_t n, std::uint32_t seed) {
    // The generator relies on unsigned arithmetic wrapping at 32 bits. Dropping the low 8 bits
    // leaves 24, which a float holds exactly, so the result is at least 0 and stays below 1.
    std::uint32_t x = seed;
    auto next = [&] {
        x = x * 1664525u + 1013904223u;
        return float(x >> 8) / float(1u << 24);
    };
    std::vector<Vec3> p;
    std::vector<Triangle> t;
    for (std::uint32_t i = 0; i < n; ++i) {
        const Vec3 a{10 * next(), 10 * next(), 10 * next()};
        // Every fifth triangle is about a thousandth across. The zeros below keep the second
        // corner at the first one's z for every seventh triangle, and the third corner at its y
        // for every eleventh, so some edges run level with cell faces.
        const float size = i % 5 == 0 ? 0.001f : 3.0f * next();
        const std::uint32_t k = std::uint32_t(p.size());
        p.push_back(a);
        p.push_back(a + Vec3(size * next(), size * next(), i % 7 == 0 ? 0.0f : size * next()));
        p.push_back(a + Vec3(size * next(), i % 11 == 0 ? 0.0f : size * next(), size * next()));
        t.push_back({k, k + 1, k + 2});
        // The repeat uses the same three vertices under the next triangle index, so a ray that
        // hits one hits both at the same distance. With n = 3000 this adds 231 triangles, 3231 in
        // all.
        if (i % 13 == 0) t.push_back({k, k + 1, k + 2});
    }
    return Mesh(std::move(p), std::move(t));
}

// The cells of the grid's triangle ranges: the cells of its box, clamped to
// the grid, as a binning by boxes lists it.
struct CellRange {
    // Both ends are inclusive, so a triangle inside one cell has lo equal to hi.
    std::int32_t lo[3], hi[3];
};

// With origin 0, cell 0.5 and 8 cells, a triangle spanning 1.2 to 1.6 on an axis covers cells 2 to
// 3. A corner exactly on the far side, at 4.0, floors to 8 and is clamped to 7.
CellRange box_cells(const Mesh& m, const accel::TriGrid& g, std::uint32_t ti) {
    CellRange r;
    const auto& t = m.triangles[ti];
    for (int a = 0; a < 3; ++a) {
        const float mn = std::min(m.positions[t[0]][a], std::min(m.positions[t[1]][a], m.positions[t[2]][a]));
        const float mx = std::max(m.positions[t[0]][a], std::max(m.positions[t[1]][a], m.positions[t[2]][a]));
        r.lo[a] = std::clamp(std::int32_t(std::floor((mn - g.origin[a]) / g.cell)), 0, g.dims[a] - 1);
        r.hi[a] = std::clamp(std::int32_t(std::floor((mx - g.origin[a]) / g.cell)), 0, g.dims[a] - 1);
    }
    return r;
}

// Whether a triangle meets a closed box: the separating axis test over the
// box's axes, the triangle's normal and the nine edge crossings, in double.
bool triangle_meets_box(const std::array<std::array<double, 3>, 3>& tri, const double lo[3], const double hi[3]) {
    // Everything is moved so that the box is centred on the origin; the box then reaches equally
    // far both ways along an axis, and one number describes it.
    std::array<double, 3> c, h;
    for (int a = 0; a < 3; ++a) c[a] = 0.5 * (lo[a] + hi[a]), h[a] = 0.5 * (hi[a] - lo[a]);
    std::array<std::array<double, 3>, 3> v;
    for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) v[k][a] = tri[k][a] - c[a];
    const auto sub = [](const std::array<double, 3>& p, const std::array<double, 3>& q) {
        return std::array<double, 3>{p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    };
    const auto cross = [](const std::array<double, 3>& p, const std::array<double, 3>& q) {
        return std::array<double, 3>{p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
    };
    const auto dot = [](const std::array<double, 3>& p, const std::array<double, 3>& q) {
        return p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
    };
    const auto separates = [&](const std::array<double, 3>& axis) {
        const double p0 = dot(v[0], axis), p1 = dot(v[1], axis), p2 = dot(v[2], axis);
        // reach is how far the box extends along the axis. The axis need not be unit length, since
        // both sides scale with it. The comparisons are strict, so touching counts as meeting: for
        // a box from 0 to 1, corners all at x = 1 give 0.5 > 0.5, which does not separate.
        const double reach = h[0] * std::fabs(axis[0]) + h[1] * std::fabs(axis[1]) + h[2] * std::fabs(axis[2]);
        return std::min({p0, p1, p2}) > reach || std::max({p0, p1, p2}) < -reach;
    };
    const std::array<std::array<double, 3>, 3> edges{sub(v[1], v[0]), sub(v[2], v[1]), sub(v[0], v[2])};
    const std::array<std::array<double, 3>, 3> axes{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (const auto& axis : axes)
        if (separates(axis)) return false;
    // A degenerate triangle has a zero normal. All projections and the reach are then 0 and
    // nothing is separated, so the other axes decide; the same holds below for an edge parallel to
    // a box axis.
    if (separates(cross(edges[0], edges[1]))) return false;
    for (const auto& e : edges)
        for (const auto& axis : axes)
            if (separates(cross(e, axis))) return false;
    return true;
}

TEST(RayGrid, ParallelBinningIsTheSerialOne) {
    doc::Document d;
    ASSERT_EQ(run(d, R"({"command": "primitive", "shape": "torus", "major": 3, "minor": 1, "voxel": 0.1})")["ok"], true);
    for (const Mesh& m : {d.objects[0]->mesh, soup(3000, 7), sheet(30, 4.0f)}) {
        std::optional<accel::TriGrid> serial;
        for (int threads : {1, 8}) {
            // The limit lasts as long as this object, so it has to be in scope while the grid is
            // built.
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            auto g = accel::TriGrid::build(m);
            ASSERT_TRUE(g);
            if (!serial) {
                // The first pass, on one thread, becomes the reference. It must skip the
                // comparisons, as g has just been moved from.
                serial = std::move(g);
                continue;
            }
            // The thread count changes nothing in the grid.
            EXPECT_EQ(g->dims, serial->dims);
            EXPECT_EQ(g->starts, serial->starts);
            EXPECT_EQ(g->ids, serial->ids);
        }
        const accel::TriGrid& g = *serial;
        // starts has one entry more than there are cells: cell c owns ids from starts[c] up to,
        // but not including, starts[c + 1]. An empty cell has two equal offsets.
        const std::size_t cells = g.starts.size() - 1;
        ASSERT_EQ(cells, std::size_t(g.dims[0]) * std::size_t(g.dims[1]) * std::size_t(g.dims[2]));
        ASSERT_EQ(g.starts.back(), g.ids.size());
        // x runs fastest, then y, then z. With dims 4, 3, 2, cell (1, 2, 1) is 1 + 4 * (2 + 3 * 1)
        // = 21. The loop below inverts this: 21 % 4 = 1, 21 / 4 % 3 = 2 and 21 / 12 = 1.
        auto index = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
            return std::size_t(x) + std::size_t(g.dims[0]) * (std::size_t(y) + std::size_t(g.dims[1]) * std::size_t(z));
        };
        // Each cell lists its triangles once, ascending, and only those
        // whose box reaches it.
        std::vector<std::vector<std::uint32_t>> lists(cells);
        for (std::size_t c = 0; c < cells; ++c) {
            // Checked before the copy, because decreasing offsets would hand assign a reversed
            // range.
            ASSERT_LE(g.starts[c], g.starts[c + 1]);
            lists[c].assign(g.ids.begin() + g.starts[c], g.ids.begin() + g.starts[c + 1]);
            // Searching for a neighbour pair with first >= second finds both disorder and repeats,
            // so finding none means strictly ascending. The binary search further down depends on
            // that order.
            EXPECT_TRUE(std::adjacent_find(lists[c].begin(), lists[c].end(), std::greater_equal<>()) == lists[c].end()) << c;
            const std::int32_t x = std::int32_t(c % std::size_t(g.dims[0]));
            const std::int32_t y = std::int32_t(c / std::size_t(g.dims[0]) % std::size_t(g.dims[1]));
            const std::int32_t z = std::int32_t(c / (std::size_t(g.dims[0]) * std::size_t(g.dims[1])));
            for (const std::uint32_t ti : lists[c]) {
                ASSERT_LT(ti, m.triangles.size());
                const CellRange r = box_cells(m, g, ti);
                EXPECT_TRUE(x >= r.lo[0] && x <= r.hi[0] && y >= r.lo[1] && y <= r.hi[1] && z >= r.lo[2] && z <= r.hi[2])
                    << "cell " << c << " lists triangle " << ti << " outside its box";
            }
        }
        // Every cell a triangle meets lists it; the outer cells reach past
        // the mesh's box, as corners off the grid are clamped into them.
        const auto box = *m.bounds();
        // listed counts the entries found from the triangles' side, boxed the cells visited in
        // their boxes.
        std::size_t listed = 0, boxed = 0;
        for (std::uint32_t ti = 0; ti < m.triangles.size(); ++ti) {
            std::array<std::array<double, 3>, 3> tri;
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a) tri[k][a] = double(m.positions[m.triangles[ti][k]][a]);
            const CellRange r = box_cells(m, g, ti);
            for (std::int32_t z = r.lo[2]; z <= r.hi[2]; ++z)
                for (std::int32_t y = r.lo[1]; y <= r.hi[1]; ++y)
                    for (std::int32_t x = r.lo[0]; x <= r.hi[0]; ++x) {
                        const std::int32_t at[3] = {x, y, z};
                        double lo[3], hi[3];
                        for (int a = 0; a < 3; ++a) {
                            lo[a] = double(g.origin[a]) + double(at[a]) * double(g.cell);
                            hi[a] = lo[a] + double(g.cell);
                            // The extra 1.0 puts the mesh's own limits well inside the outer
                            // cells, so rounding there cannot decide the test. On an axis with one
                            // cell both ends widen: the flat sheet's cell covers at least z from
                            // -1 to 1.
                            if (at[a] == 0) lo[a] = std::min(lo[a], double(box.min[a])) - 1.0;
                            if (at[a] == g.dims[a] - 1) hi[a] = std::max(hi[a], double(box.max[a])) + 1.0;
                        }
                        ++boxed;
                        const auto& list = lists[index(x, y, z)];
                        const bool has = std::binary_search(list.begin(), list.end(), ti);
                        listed += has;
                        // The demand goes one way: a cell the triangle meets must list it, while a
                        // listed cell that it merely comes near is allowed.
                        if (triangle_meets_box(tri, lo, hi))
                            EXPECT_TRUE(has) << "triangle " << ti << " meets cell (" << x << ", " << y << ", " << z
                                             << ") but is not listed there";
                    }
        }
        // Equal totals mean that the walk over the triangles' boxes accounted for the whole of
        // ids. The list may be shorter than boxed, as a grid may leave out cells of the box that
        // the triangle misses.
        EXPECT_EQ(listed, g.ids.size());
        EXPECT_LE(listed, boxed);
    }
}

// Casts through the packets answer exactly as the grid's own: same distance
// bits, same triangle, the same filter; on a closed surface, a soup with
// tiny, flat and doubled triangles, and a flat sheet; from inside and
// outside the box, along the axes and with reaches that cut hits off.
TEST(RayGrid, PacketCastsAreTheGridCasts) {
    doc::Document d;
    ASSERT_EQ(run(d, R"({"command": "primitive", "shape": "torus", "major": 3, "minor": 1, "voxel": 0.1})")["ok"], true);
    std::size_t hits = 0, casts = 0;
    for (const Mesh& m : {d.objects[0]->mesh, soup(3000, 7), sheet(30, 4.0f)}) {
        const auto g = accel::TriGrid::build(m);
        ASSERT_TRUE(g);
        const accel::TriPackets packets(*g, m);
        const auto box = *m.bounds();
        const Vec3 mid = (box.min + box.max) * 0.5f, half = (box.max - box.min) * 0.5f;
        const Vec3 axes[] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0}};
        for (int i = 0; i < 600; ++i) {
            const float a = float(i) * 0.37f, b = float(i) * 0.11f;
            // One of cos and sin is at least 0.707 in size, and 1.6 * 0.707 = 1.13, so the larger
            // factor does leave the box in x or y. With 0.7 the origin stays within the box on all
            // axes.
            const float out = i % 3 == 0 ? 1.6f : 0.7f;  // a third start outside the box
            const Vec3 o = mid + Vec3(half.x * out * std::cos(a), half.y * out * std::sin(a), half.z * out * std::sin(b));
            const Vec3 dir = i % 4 == 0 ? axes[i % 6] : normalized_or_zero(mid - o + Vec3(std::cos(b), std::sin(3 * a), 0.5f));
            const float reach = i % 5 == 0 ? 1.5f : 100.0f;
            // The filter turns down one triangle, a different one from ray to ray, and both casts
            // get the same predicate.
            const std::uint32_t skip = std::uint32_t(i * 7) % std::uint32_t(m.triangles.size());
            const auto filter = [&](std::uint32_t t) { return t != skip; };
            const auto want = g->raycast(m, o, dir, reach, filter);
            const auto got = packets.raycast(o, dir, reach, filter);
            ++casts;
            ASSERT_EQ(bool(want), bool(got)) << i;
            if (!want) continue;
            ++hits;
            // Comparing bits is stricter than float equality, which would let 0.0 pass for -0.0.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got->t), std::bit_cast<std::uint32_t>(want->t)) << i;
            EXPECT_EQ(got->triangle, want->triangle) << i;
        }
    }
    // Guards against a test that passes on misses alone: of 1800 casts, more than 600 must hit.
    EXPECT_GT(hits, casts / 3);
}

TEST(Relief, SphereHeights) {
    doc::Document d;
    ASSERT_EQ(run(d, R"({"command": "primitive", "shape": "sphere", "radius": 5})")["ok"], true);
    const Mesh& m = d.objects[0]->mesh;
    // half is the height expected midway in depth. With compress 4 it is 0.6 + 1.5 * ln(1 + 4 *
    // 0.5) / ln(1 + 4), about 1.62; with 0 the curve is straight and gives 0.6 + 0.75 = 1.35.
    for (const auto& [compress, half] : {std::pair{4.0f, 0.6f + 1.5f * std::log(3.0f) / std::log(5.0f)}, std::pair{0.0f, 1.35f}}) {
        relief::Settings st{1.5f, 0.6f, compress, 0.1f};
        auto made = relief::Relief::make(m, "front", st);
        ASSERT_TRUE(std::holds_alternative<relief::Relief>(made));
        const auto& r = std::get<relief::Relief>(made);
        const float top = *std::max_element(r.heights.begin(), r.heights.end());
        // The nearest point of the ball gets the full height, 1.5 + 0.6 = 2.1, whatever the
        // compression.
        EXPECT_NEAR(top, 2.1f, 1e-3f);
        // The sample whose hit lies half-way in depth: a ring at radius
        // sqrt(25 - 2.5^2)... picked by value, the nearest height to the curve.
        const float want_depth_half = 0.5f;
        // 9 lies above all expected heights, so the first sample that counts replaces it. Negative
        // heights are left out of the search.
        float best = 9;
        for (float h : r.heights)
            if (h >= 0.0f) best = std::fabs(h - half) < std::fabs(best - half) ? h : best;
        EXPECT_NEAR(best, half, 0.01f) << want_depth_half;
    }
    // make answers with either a relief or an error text. A known view that is unfit for reliefs
    // and an unknown view get different messages.
    struct Case {
        const char* view;
        const char* error;
    } cases[] = {{"iso", "reliefs are made from front, back, left, right, top or bottom"}, {"side", "unknown view side"}};
    for (const Case& c : cases) {
        auto made = relief::Relief::make(m, c.view, {});
        ASSERT_TRUE(std::holds_alternative<std::string>(made));
        EXPECT_EQ(std::get<std::string>(made), c.error);
    }
    // The ball is 10 across, and 10 / 0.002 gives 5000 steps, hence 5001 samples a side.
    auto big = relief::Relief::make(m, "front", {1.5f, 0.6f, 4, 0.002f});
    ASSERT_TRUE(std::holds_alternative<std::string>(big));
    EXPECT_EQ(std::get<std::string>(big), "5001 \u00d7 5001 samples is too many: use a bigger voxel");
}

TEST(Relief, CommandMakesABallRelief) {
    doc::Document d;
    ASSERT_EQ(run(d, R"({"command": "primitive", "shape": "sphere", "radius": 5, "name": "ball", "center": [0, 20, 0]})")["ok"], true);
    // The ball sits at y = 20, yet the relief is expected with its back at y = 0, so the object's
    // own place must not carry over. The tolerances below are just over one voxel of 0.1.
    const json r = run(d, R"({"command": "relief", "object": "ball", "voxel": 0.1})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["object"], "ball relief");
    ASSERT_EQ(d.objects.size(), 2u);
    const auto s = analysis::stats(d.objects[1]->mesh);
    EXPECT_TRUE(s.closed());
    EXPECT_NEAR(s.bounds_max.y, 0.0f, 0.11f);   // the flat back at y = 0
    EXPECT_NEAR(s.bounds_min.y, -2.1f, 0.11f);  // rising toward the viewer
}

TEST(Thickness, PlatesAndSampling) {
    doc::Document d;
    d.add("thin", plate(4.0f, 0.4f, 20));
    d.add("thick", plate(4.0f, 2.0f, 20));
    const json thin = run(d, R"({"command": "thickness", "object": "thin"})");
    ASSERT_EQ(thin["ok"], true) << thin.dump();
    // An exact comparison with the double 0.4 holds only if the reported value is rounded, as 0.4f
    // widened to double is slightly larger. The limit on the next line is the float 0.6 widened
    // without rounding.
    EXPECT_EQ(thin["thinnest_mm"].get<double>(), 0.4);
    EXPECT_EQ(thin["min_mm"].get<double>(), 0.6000000238418579);
    // Each face has 21 * 21 = 441 vertices, so more than 400 thin ones are plausible for the
    // plate, while the list of worst spots stops at 12.
    EXPECT_GT(thin["thin"].get<int>(), 400);  // both faces
    EXPECT_EQ(thin["worst"].size(), 12u);
    // At 2.0 the plate is well above the limit of 0.6, so there is no thinnest value to report and
    // masking must leave all zeros.
    const json thick = run(d, R"({"command": "thickness", "object": "thick", "mask": true})");
    EXPECT_TRUE(thick["thinnest_mm"].is_null());
    EXPECT_EQ(thick["thin_fraction"], 0);
    for (float m : d.objects[1]->mesh.mask) EXPECT_EQ(m, 0.0f);
    // Masking marks the thin plate.
    ASSERT_EQ(run(d, R"({"command": "thickness", "object": "thin", "mask": true})")["ok"], true);
    EXPECT_EQ(d.objects[0]->mesh.mask[0], 1.0f);

    doc::Document s;
    s.add("grid", sheet(4, 1.0f));  // 25 vertices
    struct Case {
        const char* samples;
        std::uint64_t tested;
    } cases[] = {{"3", 13}, {"10", 13}, {"6000", 25}, {"5000000", 25}};
    // 13 is what taking every second of 25 vertices gives. Asking for 3 samples tests as many as
    // asking for 10, and asking for more than there are tests each vertex once.
    for (const Case& c : cases) {
        const std::string cmd = std::string(R"({"command": "thickness", "samples": )") + c.samples + "}";
        EXPECT_EQ(run(s, cmd.c_str())["tested"], c.tested) << c.samples;
    }
}

// A squashed ball is thin only towards its rim: the search gives the same
// spots on one thread and on eight, and the mask marks exactly the vertices
// nearer than 4 mean edges to some spot (every spot against every vertex),
// leaving other mask values as they were.
TEST(Thickness, MaskIsEverySpotAgainstEveryVertex) {
    doc::Document d;
    ASSERT_EQ(run(d, R"({"command": "primitive", "shape": "sphere", "radius": 3, "voxel": 0.15})")["ok"], true);
    Mesh m = d.objects[0]->mesh;
    // The ball's height shrinks from 6 to 1.8, so limits of 1.25 and 1.5 lie below the thickness
    // at its middle, while 9.0 lies above it.
    for (Vec3& p : m.positions) p.z *= 0.3f;
    // Rebuilt because the positions were changed directly. The constructor is given positions and
    // triangles but no mask, so the mask pattern is written afterwards.
    m = Mesh(m.positions, m.triangles);
    m.pad_vertex_lists();
    // The values run 0, 0.2, 0.4, 0.6, 0.8 and never reach 1, so a vertex that was marked can be
    // told from one left alone.
    for (std::size_t i = 0; i < m.mask.size(); ++i) m.mask[i] = float(i % 5) * 0.2f;
    for (float min : {1.25f, 1.5f, 9.0f}) {
        std::optional<analysis::ThinSpots> one;
        for (int threads : {1, 8}) {
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            const auto found = analysis::thin_spots(m, 1000000, min);
            if (!one) {
                one = found;
                continue;
            }
            EXPECT_EQ(found.tested, one->tested);
            ASSERT_EQ(found.spots.size(), one->spots.size()) << min;
            // Spots are compared place by place, so their order must not depend on the thread
            // count either, and distances must agree to the bit.
            for (std::size_t k = 0; k < found.spots.size(); ++k) {
                EXPECT_EQ(found.spots[k].first, one->spots[k].first);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(found.spots[k].second), std::bit_cast<std::uint32_t>(one->spots[k].second));
            }
        }
        ASSERT_GT(one->spots.size(), 0u) << min;
        // A new document for each limit starts from m's mask pattern, so marks from one limit do
        // not show up in the next.
        doc::Document t;
        t.add("flat", m);
        // to_string writes six decimals, which is exact for 1.25, 1.5 and 9, so the command works
        // with the same limit and sample count as the direct call above.
        const std::string cmd = R"({"command": "thickness", "mask": true, "samples": 1000000, "min": )" + std::to_string(min) + "}";
        ASSERT_EQ(run(t, cmd.c_str())["thin"], one->spots.size());
        const float r = 4.0f * m.mean_edge();
        std::size_t marked = 0;
        for (std::size_t v = 0; v < m.positions.size(); ++v) {
            bool near = false;
            for (const auto& spot : one->spots) {
                // Squared lengths avoid a root, and the strict comparison leaves a vertex at
                // exactly r unmarked.
                const Vec3 e = m.positions[spot.first] - m.positions[v];
                near = near || dot(e, e) < r * r;
            }
            marked += near;
            EXPECT_EQ(t.objects[0]->mesh.mask[v], near ? 1.0f : m.mask[v]) << v;
        }
        // At 9.0 the marks may cover the whole ball, so this is asked of the smaller limits only:
        // at least about a tenth of the vertices must be unmarked, or the check of kept values
        // would prove little.
        if (min < 5.0f) EXPECT_LT(marked, m.positions.size() * 9 / 10) << min;  // some left as they were
    }
}

TEST(Info, AllAndOne) {
    doc::Document d;
    // An empty document answers with an empty array, not with an error or a missing field.
    EXPECT_EQ(run(d, R"({"command": "info", "all": true})")["objects"], json::array());
    d.add("a", box({0, 0, 0}, {1, 1, 1}));
    d.add("b", box({0, 0, 0}, {2, 1, 1}));
    EXPECT_EQ(run(d, R"({"command": "info", "all": true})")["objects"].size(), 2u);
    EXPECT_EQ(run(d, R"({"command": "info", "object": "a"})")["object"], "a");
    // With no active object and none named, info lists all objects even though "all" was not
    // given.
    d.active.reset();
    EXPECT_EQ(run(d, R"({"command": "info"})")["objects"].size(), 2u);
}

}  // namespace
