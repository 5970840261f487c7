/*
 * Checks the band geometry beneath the ring_shank op, from cross-section to lookup. `shankSection`
 * gives the outline at one angle, `buildShank` turns the parameters into a mesh, a NURBS face and
 * a sampler, and the sampler answers questions by angle and by position across the band. Angles
 * are in radians round the Y axis, from 0 at the top (+Z) towards +X, with the bottom at plus or
 * minus pi. Several tests compare these results with each other, so that the mesh grid, the face
 * and the lookups describe one surface.
 */
#include "kernel/ops/ring_shank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <utility>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/nurbs_surface.h"

namespace gw {
namespace {

constexpr double kPi = std::numbers::pi;

// Built on first use and then shared by the tests that need default parameters. It is const, so no
// test can change what another one sees.
const Shank& plainShank() {
    static const Shank shank = buildShank(ShankParams{});
    return shank;
}

TEST(ShankBand, MeshIsTheFixedGridClosedAndWoundOutwards) {
    const Mesh& mesh = plainShank().mesh;
    // The grid has 360 rows round the ring with 96 points each, which makes 34560 vertices. Rows
    // and points both wrap round, so there are as many cells as vertices, and two triangles a cell
    // make 69120.
    EXPECT_EQ(mesh.vertexCount(), 34560u);
    EXPECT_EQ(mesh.triangleCount(), 69120u);
    // The edge check below would also pass for a mesh turned inside out; the positive volume
    // settles that the triangles face outwards.
    EXPECT_GT(mesh.signedVolume(), 0);
    // Closed: every directed edge is met once, and its reverse once.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (std::size_t t = 0; t < mesh.triangleCount(); ++t)
        for (int e = 0; e < 3; ++e) ++edges[{mesh.indices[3 * t + e], mesh.indices[3 * t + (e + 1) % 3]}];
    for (const auto& [edge, count] : edges) {
        ASSERT_EQ(count, 1);
        ASSERT_EQ(edges.count({edge.second, edge.first}), 1u);
    }
}

TEST(ShankBand, SectionsHaveThePointsOfTheirMode) {
    struct Case {
        const char* name;
        ShankParams params;
        std::size_t points;
    };
    ShankParams knife, knifeTopOnly, stepped, both;
    knife.knifeTop = knife.knifeBottom = 0.5;
    knifeTopOnly.knifeTop = 0.5;
    stepped.step = 0.5;
    stepped.stepWidth = 2;
    // Copied after the step is set, so this case carries both a step and a knife, and its 17
    // points show that the step is ignored.
    both = stepped;
    both.knifeTop = 0.4;
    const Case cases[] = {{"plain", ShankParams{}, 14}, {"knife", knife, 17}, {"knife at the top only", knifeTopOnly, 17},
                          {"stepped", stepped, 22}, {"knife wins over step", both, 17}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count must be the same at top and bottom, even where a knife has faded to nothing,
        // because the sections are joined point by point into one surface.
        EXPECT_EQ(shankSection(c.params, 0).size(), c.points);
        EXPECT_EQ(shankSection(c.params, kPi).size(), c.points);
    }
    // The knife that fades out: at the bottom its flank points lie on the sides' top.
    const auto bottom = shankSection(knifeTopOnly, -kPi);
    EXPECT_NEAR(bottom[6].x, bottom[5].x, 1e-12);
    EXPECT_NEAR(bottom[8].x, bottom[5].x, 1e-12);
}

TEST(ShankBand, CenterTopMovesOnlyTheUpperSections) {
    ShankParams shifted;
    shifted.centerTop = 1.5;
    const auto top = shankSection(shifted, 0), top0 = shankSection(ShankParams{}, 0);
    const auto bottom = shankSection(shifted, -kPi), bottom0 = shankSection(ShankParams{}, -kPi);
    // One index serves all four outlines because a mode keeps its point count at every angle
    // tested above. The shift is the whole 1.5 mm at the top and nothing at the bottom.
    for (std::size_t i = 0; i < top.size(); ++i) {
        EXPECT_NEAR(top[i].y - top0[i].y, 1.5, 1e-12);
        EXPECT_NEAR(bottom[i].y, bottom0[i].y, 1e-12);
    }
}

TEST(ShankBand, SamplesLieOnTheNurbsFace) {
    const Shank& shank = plainShank();
    ASSERT_NE(shank.brep, nullptr);
    ASSERT_EQ(shank.brep->faces.size(), 1u);
    const auto* surface = NurbsSurface::cast(shank.brep->surfaces.at(0).get());
    ASSERT_NE(surface, nullptr);
    // Order is degree plus one, so 4 means cubic. A periodic cubic repeats its first three control
    // points at the end: 75 are 72 distinct ones round the ring, and 17 are the plain section's 14
    // points.
    EXPECT_EQ(surface->order(0), 4);
    EXPECT_EQ(surface->order(1), 4);
    EXPECT_EQ(surface->cvCount(0), 75);
    EXPECT_EQ(surface->cvCount(1), 17);
    EXPECT_TRUE(surface->isPeriodic(0));
    EXPECT_TRUE(surface->isPeriodic(1));
    const Interval du = surface->domain(0), dv = surface->domain(1);
    for (int j : {0, 7, 123, 359})
        for (int k : {0, 5, 50, 95}) {
            // Sample j sits at j / 360 of the domain, not j / 359, since a row 360 would be row 0
            // again; the same holds for k and 96.
            const Point3 p = surface->pointAt(du.parameterAt(j / 360.0), dv.parameterAt(k / 96.0));
            EXPECT_LT(distance(p, shank.sampler.at(j, k)), 1e-9) << j << " " << k;
        }
}

TEST(ShankBand, RowAnglesRiseOverOneTurnFromNearTheBottom) {
    const ShankSampler& s = plainShank().sampler;
    ASSERT_EQ(s.rowAngles.size(), 360u);
    EXPECT_NEAR(s.rowAngles.front(), -175 * kPi / 180, 0.02);
    // Strictly rising angles give each angle a single place between two rows. The span stays below
    // a full turn because the first row is not repeated at the end.
    for (std::size_t j = 1; j < s.rowAngles.size(); ++j) ASSERT_GT(s.rowAngles[j], s.rowAngles[j - 1]);
    EXPECT_LT(s.rowAngles.back() - s.rowAngles.front(), 2 * kPi);
}

TEST(ShankBand, LookupsWrapAcrossTheSeam) {
    const ShankSampler& s = plainShank().sampler;
    const double a0 = s.rowAngles.front();
    // Just below a turn past the first row: between the last row and row 0.
    const double seam = s.rowPosition(a0 + 2 * kPi - 1e-4);
    // Rows are numbered 0 to 359, so a position between 359 and 360 blends the last row with row
    // 0.
    EXPECT_GT(seam, 359);
    EXPECT_LT(seam, 360);
    for (double angle : {0.3, -2.0, 3.1}) {
        SCOPED_TRACE(angle);
        EXPECT_NEAR(s.rowPosition(angle + 4 * kPi), s.rowPosition(angle), 1e-9);
        EXPECT_NEAR(s.rowPosition(angle - 6 * kPi), s.rowPosition(angle), 1e-9);
        EXPECT_NEAR(s.outerRadius(angle + 2 * kPi), s.outerRadius(angle), 1e-9);
    }
    // The same place reached from either side of the bottom.
    Point3 a, b;
    Vector3 na, nb, ta, tb;
    // The two angles are 2e-6 radians apart across the bottom. At a radius of some 10 mm that is
    // about 2e-5 mm, well within the limit below.
    ASSERT_TRUE(s.outer(kPi - 1e-6, 0.3, a, na, ta));
    ASSERT_TRUE(s.outer(-kPi + 1e-6, 0.3, b, nb, tb));
    EXPECT_LT(distance(a, b), 1e-3);
}

TEST(ShankBand, OuterGivesTheOutsideWithItsFrame) {
    const Shank& shank = plainShank();
    const ShankSampler& s = shank.sampler;
    for (double angle : {0.0, 1.0, -1.7, 3.0}) {
        SCOPED_TRACE(angle);
        Point3 p;
        Vector3 n, t;
        ASSERT_TRUE(s.outer(angle, 0.4, p, n, t));
        EXPECT_NEAR(p.y, 0.4, 1e-9);
        EXPECT_NEAR(std::atan2(p.x, p.z), angle, 0.01);
        EXPECT_NEAR(n.length(), 1, 1e-9);
        EXPECT_NEAR(t.length(), 1, 1e-9);
        EXPECT_NEAR(dot(n, t), 0, 1e-9);
        EXPECT_GT(dot(n, Vector3{p.x, 0, p.z}), 0);
        // The tangent points the way the angle grows, the derivative of (sin a, 0, cos a); at the
        // top that is +X.
        EXPECT_GT(dot(t, Vector3{std::cos(angle), 0, -std::sin(angle)}), 0.99);
    }
    // Beyond the edge there is no outside; the radius falls back.
    Point3 p;
    Vector3 n, t;
    EXPECT_FALSE(s.outer(0.5, 5, p, n, t));
    // The top is measured on the smoothed surface: below the polygon's 8.66 + 1.7 + 0.25.
    EXPECT_GT(shank.topRadius, shank.innerRadius + 1.6);
    // The upper limit is the polygon's own height, 1.7 + 0.25 = 1.95 above the inner radius, which
    // the smoothed surface must stay under.
    EXPECT_LT(shank.topRadius, shank.innerRadius + 1.95);
    EXPECT_NEAR(s.outerRadius(0), shank.topRadius, 1e-12);
}

TEST(ShankBand, WidthLookupsFollowTheBlendedWidth) {
    ShankParams p;
    p.widthTop = 6;
    p.widthBottom = 2;
    p.centerTop = 1;
    const Shank shank = buildShank(p);
    const ShankSampler& s = shank.sampler;
    const double top = s.halfWidth(0), side = s.halfWidth(kPi / 2), bottom = s.halfWidth(kPi);
    EXPECT_GT(top, side);
    EXPECT_GT(side, bottom);
    // Half the top width is 3, and the bound adds the centre shift of 1 to allow for the edge on
    // the shifted side.
    EXPECT_LT(top, 3 + 1 + 1e-9);
    EXPECT_NEAR(bottom, 1, 0.2);
    double lo = 0, hi = 0;
    s.bandRange(0, lo, hi);
    // The top is shifted by center_top: its middle sits near y = 1.
    EXPECT_NEAR((lo + hi) / 2, 1, 0.05);
    s.bandRange(kPi, lo, hi);
    EXPECT_NEAR((lo + hi) / 2, 0, 0.05);
    // An empty grid answers 0.
    ShankSampler empty;
    EXPECT_EQ(empty.halfWidth(0), 0);
    // `lo` and `hi` still hold the bottom's range from the call above, so the zeros show that an
    // empty sampler writes both.
    empty.bandRange(0, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
}

}  // namespace
}  // namespace gw
