/*
 * Checks the measurements taken of a mesh (edge counts, pieces, area, signed volume, and the
 * report with a weight per material) and the removal of small pieces. Boxes with known values
 * serve for exact comparisons, small hand-made meshes for open, branching and empty surfaces. The
 * last test compares a run on the default number of threads with one on a single thread, bit for
 * bit.
 */
#include "sculpt/analysis.h"

#include "tests/sculpt/fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tbb/global_control.h>

#include <cmath>

namespace {

using namespace sculpt_test;
namespace analysis = vorlik_sculpt::analysis;

// Reversing the triangles flips the sign of the volume but leaves the surface closed. The weights
// agree, so they must come from the size of the volume without its sign.
TEST(SculptStats, ClosedCubeAndTheSameCubeTurnedInsideOut) {
    const auto out = analysis::stats(box({0, 0, 0}, {10, 10, 10}));
    EXPECT_TRUE(out.closed());
    EXPECT_EQ(out.boundary_edge_count, 0u);
    EXPECT_EQ(out.nonmanifold_edge_count, 0u);
    EXPECT_EQ(out.shell_count, 1u);
    EXPECT_EQ(out.volume, 1000.0f);
    EXPECT_EQ(out.area, 600.0f);

    const auto in = analysis::stats(reversed(box({0, 0, 0}, {10, 10, 10})));
    EXPECT_TRUE(in.closed());
    EXPECT_EQ(in.volume, -1000.0f);
    const nlohmann::json jo = out.to_json(), ji = in.to_json();
    EXPECT_EQ(ji["volume_mm3"], -1000.0);
    EXPECT_EQ(jo["weight_grams"], ji["weight_grams"]);
}

TEST(SculptStats, TenMillimetreCubeReport) {
    // 1000 mm3 is 1 cm3, so each weight equals the density in grams per cm3, rounded: 19.32 for
    // 24k_yellow.
    const nlohmann::json j = analysis::stats(box({-5, -5, 0}, {5, 5, 10})).to_json();
    const nlohmann::json want = {
        {"vertices", 8},
        {"triangles", 12},
        {"size_mm", {10.0, 10.0, 10.0}},
        {"bounds_min", {-5.0, -5.0, 0.0}},
        {"bounds_max", {5.0, 5.0, 10.0}},
        {"area_mm2", 600.0},
        {"volume_mm3", 1000.0},
        {"closed", true},
        {"boundary_edges", 0},
        {"nonmanifold_edges", 0},
        {"shells", 1},
        {"mean_edge_mm", std::round(static_cast<double>(box({-5, -5, 0}, {5, 5, 10}).mean_edge()) * 1000) / 1000},
        {"weight_grams",
         {{"24k_yellow", 19.32}, {"22k_yellow", 17.8}, {"18k_yellow", 15.5}, {"18k_white", 14.7},
          {"18k_rose", 15.1}, {"14k_yellow", 13.1}, {"14k_white", 12.6}, {"14k_rose", 13.0},
          {"10k_yellow", 11.6}, {"10k_white", 11.1}, {"silver_925", 10.36}, {"platinum_950", 20.7},
          {"palladium_950", 12.0}, {"brass", 8.5}, {"bronze", 8.8}, {"castable_resin", 1.1},
          {"casting_wax", 0.95}}},
    };
    EXPECT_EQ(j, want) << j.dump(1);
    // Keys come out in byte order.
    EXPECT_EQ(j.dump().substr(0, 14), "{\"area_mm2\":60");
}

// For example, 1.0049 to 2 places is 100.49 after scaling, which rounds to 100 and gives 1.0.
TEST(SculptStats, RoundingIsHalfAwayFromZeroOfTheWidenedValue) {
    EXPECT_EQ(analysis::round_to(2.5f, 0), 3.0);
    EXPECT_EQ(analysis::round_to(-2.5f, 0), -3.0);
    EXPECT_EQ(analysis::round_to(0.125f, 2), 0.13);   // 0.125 is exact in f32
    EXPECT_EQ(analysis::round_to(-0.125f, 2), -0.13);
    EXPECT_EQ(analysis::round_to(1.0049f, 2), 1.0);
    EXPECT_EQ(analysis::MATERIALS[0].density, 19.32f);
    EXPECT_EQ(static_cast<double>(analysis::MATERIALS[0].density), 19.31999969482422);
}

TEST(SculptStats, OpenAndNonManifoldSurfaces) {
    const Vec3 A{1, 2, 3}, B{4, 1, 2}, C{2, 5, 1};
    const auto lone = analysis::stats(Mesh({A, B, C}, {{0, 1, 2}}));
    EXPECT_EQ(lone.boundary_edge_count, 3u);
    EXPECT_FALSE(lone.closed());
    EXPECT_EQ(lone.shell_count, 1u);
    // The volume is the signed tetrahedron from the origin: B x C = (-9, 0, 18), A dot that is 45,
    // and 45 / 6 = 7.5. An open surface gets a figure too, but it depends on where the origin
    // lies.
    EXPECT_FLOAT_EQ(lone.volume, dot(A, cross(B, C)) / 6.0f);

    // A fin: three triangles on the edge 0-1.
    const auto fin = analysis::stats(Mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}},
                                          {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}}));
    // The edge 0-1 has three triangles and counts as non-manifold only; each triangle adds two
    // free edges, 3 * 2 = 6.
    EXPECT_EQ(fin.nonmanifold_edge_count, 1u);
    EXPECT_EQ(fin.boundary_edge_count, 6u);
    EXPECT_FALSE(fin.closed());

    const auto empty = analysis::stats(Mesh({}, {}));
    // Having no free edges is not enough to be closed: a mesh without triangles is open, with zero
    // bounds and zero weight.
    EXPECT_FALSE(empty.closed());
    EXPECT_EQ(empty.bounds_min, (Vec3{0, 0, 0}));
    EXPECT_EQ(empty.to_json()["weight_grams"]["24k_yellow"], 0.0);
}

TEST(SculptStats, ShellsLabelPiecesInVertexOrderAndSkipUnusedVertices) {
    // Vertices 0 and 5 are unused; the second box is met first at vertex 1.
    std::vector<Vec3> p(2 + 8 + 8);
    const auto far = box_corners({5, 5, 5}, {6, 6, 6});
    const auto near = box_corners({0, 0, 0}, {1, 1, 1});
    // far box on vertices 1..4 and 6..9, near box on 10..17.
    const std::uint32_t far_index[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    for (int i = 0; i < 8; ++i) {
        p[far_index[i]] = far[i];
        p[10 + i] = near[i];
    }
    // The near box's triangles come first in the list, yet the far box gets label 0 because it
    // holds the lowest used vertex.
    std::vector<Triangle> t = box_triangles(10);
    for (Triangle tri : box_triangles()) t.push_back({far_index[tri[0]], far_index[tri[1]], far_index[tri[2]]});
    const Mesh m(p, t);
    const auto labels = analysis::shells(m);
    EXPECT_EQ(labels.count, 2u);
    EXPECT_EQ(labels.labels[0], analysis::NO_SHELL);
    EXPECT_EQ(labels.labels[5], analysis::NO_SHELL);
    EXPECT_EQ(labels.labels[1], 0u);
    EXPECT_EQ(labels.labels[9], 0u);
    EXPECT_EQ(labels.labels[10], 1u);
    EXPECT_EQ(analysis::stats(m).shell_count, 2u);
}

TEST(SculptStats, DropCrumbsRemovesPiecesUnderTheFractionOfTheLargest) {
    Mesh m = box({0, 0, 0}, {10, 10, 10});
    Mesh crumb = box({20, 0, 0}, {21, 1, 1});  // 1 mm^3 of 1000
    m.append(crumb);
    m.update_normals();
    for (std::size_t i = 0; i < m.mask.size(); ++i) m.mask[i] = 0.05f * float(i);
    // The limit is 0.01 * 1000 = 10 mm3, and the crumb has 1.
    EXPECT_EQ(analysis::drop_crumbs(m, 0.01f), 1u);
    EXPECT_EQ(m.positions.size(), 8u);
    EXPECT_EQ(m.triangles.size(), 12u);
    // Vertices that stay keep their own mask: 0.05 * 7 = 0.35.
    EXPECT_FLOAT_EQ(m.mask[7], 0.35f);
    EXPECT_EQ(analysis::stats(m).volume, 1000.0f);

    Mesh single = box();
    single.mask.assign(8, 0.5f);
    const auto before = single.positions;
    EXPECT_EQ(analysis::drop_crumbs(single, 0.01f), 0u);
    EXPECT_EQ(single.positions, before);
    EXPECT_EQ(single.mask, std::vector<float>(8, 0.5f));

    // Two sheets without volume: the threshold is 0 and both stay.
    Mesh sheets({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {{0, 1, 2}, {3, 4, 5}});
    // Only a piece strictly below the limit goes, and 0 is not below 0.
    EXPECT_EQ(analysis::drop_crumbs(sheets, 0.01f), 0u);
}

// Float sums depend on the order of addition, so equal bits require that the work is divided and
// joined the same way whatever the number of threads.
TEST(SculptStats, AreaAndVolumeKeepTheirBitsOnAnyThreadCount) {
    std::vector<Vec3> p;
    std::vector<Triangle> t;
    constexpr std::uint32_t n = 300;
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = 0; j < n; ++j)
            p.push_back({0.37f * float(i), 0.41f * float(j), std::cos(0.05f * float(i)) * std::sin(0.07f * float(j))});
    for (std::uint32_t i = 0; i + 1 < n; ++i)
        for (std::uint32_t j = 0; j + 1 < n; ++j) {
            const std::uint32_t v = i * n + j;
            t.push_back({v, v + n, v + 1});
            t.push_back({v + 1, v + n, v + n + 1});
        }
    const Mesh m(p, t);
    const auto many = analysis::stats(m);
    // The limit holds until this object is destroyed, so the run on many threads has to come
    // first.
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const auto single = analysis::stats(m);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(many.area), std::bit_cast<std::uint32_t>(single.area));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(many.volume), std::bit_cast<std::uint32_t>(single.volume));
    EXPECT_EQ(many.boundary_edge_count, 4u * (n - 1));
}

}  // namespace
