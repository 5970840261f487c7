#include "sculpt/analysis.h"
#include "sculpt/mesh.h"

#include "tests/sculpt/fixtures.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstring>
#include <map>

namespace {

using namespace sculpt_test;
namespace analysis = vorlik_sculpt::analysis;

/// Box [0,1]^3 and box [1,2]x[1,2]x[0,1], welded: they share the edge
/// x = 1, y = 1 (vertices 3 and 7), which four triangles use.
Mesh boxes_sharing_an_edge(bool swapped = false) {
    Mesh m = box_soup(swapped ? Vec3{1, 1, 0} : Vec3{0, 0, 0}, swapped ? Vec3{2, 2, 1} : Vec3{1, 1, 1});
    m.append(box_soup(swapped ? Vec3{0, 0, 0} : Vec3{1, 1, 0}, swapped ? Vec3{1, 1, 1} : Vec3{2, 2, 1}));
    m.weld_exact();
    return m;
}

/// A closed box without its top and its -y side: one hole of six vertices.
Mesh box_with_a_hole() {
    std::vector<Triangle> t = box_triangles();
    t.erase(t.begin() + 2, t.begin() + 6);  // top (2, 3) and -y (4, 5)
    return Mesh(box_corners({0, 0, 0}, {1, 1, 1}), t);
}

TEST(SculptRepair, WeldExactMergesOnlyIdenticalBits) {
    Mesh soup = box_soup();
    soup.mask.assign(soup.positions.size(), 0.7f);
    ASSERT_EQ(soup.positions.size(), 36u);
    soup.weld_exact();
    EXPECT_EQ(soup.positions.size(), 8u);
    EXPECT_EQ(soup.triangles.size(), 12u);
    EXPECT_EQ(soup.mask, std::vector<float>(8, 0.0f));
    EXPECT_TRUE(closed_and_consistent(soup));
    EXPECT_EQ(analysis::stats(soup).volume, 1.0f);
    // First seen, first numbered.
    EXPECT_EQ(soup.positions[0], (Vec3{0, 0, 0}));
    EXPECT_EQ(soup.positions[1], (Vec3{0, 1, 0}));

    // 0.0 and -0.0 stay apart; a triangle whose corners weld goes.
    Mesh m({{0, 0, 0}, {-0.0f, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}},
           {{0, 2, 3}, {1, 2, 3}, {2, 4, 5}});
    m.weld_exact();
    EXPECT_EQ(m.positions.size(), 5u);
    EXPECT_EQ(m.triangles, (std::vector<Triangle>{{0, 2, 3}, {1, 2, 3}}));
}

TEST(SculptRepair, WeldExactOfALargeSoupNumbersByFirstOccurrenceOnAnyThreadCount) {
    // A 150 x 150 grid as a soup of 135,000 positions: many hash buckets.
    constexpr std::uint32_t n = 150;
    std::vector<Vec3> grid;
    for (std::uint32_t i = 0; i <= n; ++i)
        for (std::uint32_t j = 0; j <= n; ++j) grid.push_back({0.1f * float(i), 0.1f * float(j), 0.0f});
    std::vector<Vec3> p;
    std::vector<Triangle> t;
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < n; ++j) {
            const std::uint32_t v = i * (n + 1) + j;
            for (const Triangle& tri : {Triangle{v, v + n + 1, v + 1}, Triangle{v + 1, v + n + 1, v + n + 2}}) {
                const auto k = static_cast<std::uint32_t>(p.size());
                for (std::uint32_t c : tri) p.push_back(grid[c]);
                t.push_back({k, k + 1, k + 2});
            }
        }
    // The plain serial reading of the rule.
    std::map<std::array<std::uint32_t, 3>, std::uint32_t> seen;
    std::vector<Vec3> want_positions;
    std::vector<std::uint32_t> remap;
    for (const Vec3& q : p) {
        std::array<std::uint32_t, 3> key;
        std::memcpy(key.data(), &q, sizeof key);
        const auto [it, fresh] = seen.emplace(key, static_cast<std::uint32_t>(want_positions.size()));
        if (fresh) want_positions.push_back(q);
        remap.push_back(it->second);
    }
    std::vector<Triangle> want_triangles;
    for (const Triangle& tri : t) want_triangles.push_back({remap[tri[0]], remap[tri[1]], remap[tri[2]]});

    Mesh many(p, t);
    many.weld_exact();
    EXPECT_EQ(many.positions.size(), std::size_t(n + 1) * (n + 1));
    EXPECT_EQ(many.positions, want_positions);
    EXPECT_EQ(many.triangles, want_triangles);
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    Mesh single(p, t);
    single.weld_exact();
    EXPECT_EQ(single.positions, want_positions);
    EXPECT_EQ(single.triangles, want_triangles);
}

TEST(SculptRepair, DropDoubledRemovesEveryCopyOfARepeatedVertexSet) {
    Mesh fin({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {2, 1, 0}, {0, 1, 3}});
    EXPECT_EQ(fin.drop_doubled(), 2u);
    EXPECT_EQ(fin.triangles, (std::vector<Triangle>{{0, 1, 3}}));
    EXPECT_FALSE(fin.topology_cache);

    Mesh clean = box();
    const auto cache = clean.topology_cache;
    EXPECT_EQ(clean.drop_doubled(), 0u);
    EXPECT_EQ(clean.topology_cache, cache);
    EXPECT_EQ(clean.triangles, box().triangles);
}

TEST(SculptRepair, CutNonManifoldRemovesEveryTriangleOnAnOverusedEdge) {
    Mesh fin({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}},
             {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {5, 6, 7}});
    EXPECT_EQ(fin.cut_nonmanifold(), 3u);
    EXPECT_EQ(fin.triangles, (std::vector<Triangle>{{5, 6, 7}}));
    EXPECT_EQ(fin.normals.size(), 8u);

    Mesh clean = box();
    EXPECT_EQ(clean.cut_nonmanifold(), 0u);
    EXPECT_EQ(clean.triangles.size(), 12u);
}

TEST(SculptRepair, SplitPinchesSeparatesTwoBoxesSharingAnEdge) {
    // Either box first: which face on the edge has the lowest index must
    // not decide whether the boxes come apart.
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        Mesh m = boxes_sharing_an_edge(swapped);
        ASSERT_EQ(m.positions.size(), 14u);
        ASSERT_EQ(analysis::stats(m).nonmanifold_edge_count, 1u);
        EXPECT_EQ(m.split_pinches(), 2u);
        EXPECT_EQ(m.positions.size(), 16u);
        const auto s = analysis::stats(m);
        EXPECT_EQ(s.nonmanifold_edge_count, 0u);
        EXPECT_TRUE(s.closed());
        EXPECT_EQ(s.shell_count, 2u);
        EXPECT_EQ(s.volume, 2.0f);
        EXPECT_TRUE(closed_and_consistent(m));
        EXPECT_EQ(m.normals.size(), 16u);
    }

    Mesh clean = box();
    EXPECT_EQ(clean.split_pinches(), 0u);
    EXPECT_EQ(clean.positions.size(), 8u);
}

TEST(SculptRepair, SplitPinchesPairsTheTwoSidesOfASolidOnly) {
    // Three sheets on the edge 0 -> 1 (the z axis), third corners at angles
    // 0 (+x), 90 (+y) and 180 (-x) degrees. Only the first has 0 -> 1, so it
    // ends a wedge and the other two start one: the wedge from 180 round to
    // 360 degrees pairs triangles 2 and 0; triangle 1 goes its own way.
    Mesh m({{0, 0, 0}, {0, 0, 1}, {1, 0, 0.5f}, {0, 1, 0.5f}, {-1, 0, 0.5f}},
           {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}});
    EXPECT_EQ(m.split_pinches(), 2u);
    EXPECT_EQ(analysis::stats(m).nonmanifold_edge_count, 0u);
    EXPECT_EQ(m.triangles, (std::vector<Triangle>{{0, 1, 2}, {6, 5, 3}, {1, 0, 4}}));
    EXPECT_EQ(m.positions[5], m.positions[0]);
    EXPECT_EQ(m.positions[6], m.positions[1]);
}

TEST(SculptRepair, FillHolesClosesLoopsUpToTheLargestSize) {
    Mesh m = box_with_a_hole();
    Mesh small = m;
    EXPECT_EQ(small.fill_holes(5), 0u);
    EXPECT_EQ(small.positions.size(), 8u);
    EXPECT_EQ(small.triangles.size(), 8u);

    EXPECT_EQ(m.fill_holes(6), 1u);
    EXPECT_EQ(m.positions.size(), 9u);
    EXPECT_EQ(m.triangles.size(), 14u);
    EXPECT_TRUE(closed_and_consistent(m));  // the fan winds like its neighbours
    EXPECT_GT(analysis::stats(m).volume, 0.0f);
    EXPECT_EQ(m.mask.size(), 9u);
    // The centre is the mean of the six loop vertices 0, 1, 5, 7, 6, 4.
    EXPECT_FLOAT_EQ(m.positions[8].x, 0.5f);
    EXPECT_FLOAT_EQ(m.positions[8].y, 2.0f / 6.0f);
    EXPECT_FLOAT_EQ(m.positions[8].z, 4.0f / 6.0f);

    Mesh closed = box();
    EXPECT_EQ(closed.fill_holes(400), 0u);
}

TEST(SculptRepair, FillHolesFillsAFigureOfEightEitherWayRound) {
    // Two boxes touching at one corner, each missing a triangle at that
    // corner: two 3-loops through the shared vertex.
    for (bool far_first : {false, true}) {
        SCOPED_TRACE(far_first);
        Mesh near = box_soup({0, 0, 0}, {1, 1, 1});
        Mesh far = box_soup({1, 1, 1}, {2, 2, 2});
        Mesh m = far_first ? far : near;
        m.append(far_first ? near : far);
        m.weld_exact();
        ASSERT_EQ(m.positions.size(), 15u);
        std::vector<Triangle> kept;
        const std::uint32_t shared = static_cast<std::uint32_t>(
            std::find(m.positions.begin(), m.positions.end(), Vec3{1, 1, 1}) - m.positions.begin());
        bool dropped_near = false, dropped_far = false;
        for (const Triangle& t : m.triangles) {
            const bool at_shared = std::find(t.begin(), t.end(), shared) != t.end();
            const bool in_far = m.positions[t[0]].x + m.positions[t[1]].x + m.positions[t[2]].x > 3.0f;
            bool& dropped = in_far ? dropped_far : dropped_near;
            if (at_shared && !dropped) {
                dropped = true;
                continue;
            }
            kept.push_back(t);
        }
        m = Mesh(m.positions, kept);
        ASSERT_EQ(analysis::stats(m).boundary_edge_count, 6u);
        EXPECT_EQ(m.fill_holes(200), 2u);
        const auto s = analysis::stats(m);
        EXPECT_EQ(s.boundary_edge_count, 0u);
        EXPECT_EQ(s.nonmanifold_edge_count, 0u);
        EXPECT_FLOAT_EQ(s.volume, 2.0f);
    }
}

TEST(SculptRepair, ExtractionSequenceLeavesAClosedSurfaceAsItWas) {
    Mesh m = box();
    const auto positions = m.positions;
    const auto triangles = m.triangles;
    EXPECT_EQ(m.drop_doubled(), 0u);
    EXPECT_EQ(m.split_pinches(), 0u);
    EXPECT_EQ(m.cut_nonmanifold(), 0u);
    EXPECT_EQ(m.fill_holes(200), 0u);
    EXPECT_EQ(m.fill_holes(400), 0u);
    EXPECT_EQ(m.positions, positions);
    EXPECT_EQ(m.triangles, triangles);
}

}  // namespace
