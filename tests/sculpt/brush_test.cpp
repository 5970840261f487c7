// Brushes and the stroke, smooth and mask commands.
#include <gtest/gtest.h>

#include "sculpt/brush.h"
#include "sculpt/refine.h"
#include "tests/sculpt/command_fixtures.h"

#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace sculpt_fixtures;
using vorlik_sculpt::doc::Document;
namespace brush = vorlik_sculpt::brush;
using brush::BrushKind;

// A flat grid of n x n unit squares in z = 0, spacing h, centred on 0.
Mesh grid(int n, float h) {
    // Stored row by row: vertex (x, y) has index y * (n + 1) + x, which the tests use to pick
    // vertices. For n = 10 there are 121 vertices and the centre is 5 * 11 + 5 = 60; for n = 20
    // there are 441 and the centre is 220.
    std::vector<Vec3> p;
    std::vector<vorlik_sculpt::mesh::Triangle> t;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) p.push_back({(x - n / 2.0f) * h, (y - n / 2.0f) * h, 0});
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Lower left, lower right, upper left and upper right corner of the square. Both
            // triangles run counter-clockwise seen from +z, so the normals point up, and the
            // diagonals all run from a to d.
            const auto a = std::uint32_t(y * (n + 1) + x), b = a + 1, c = a + std::uint32_t(n) + 1, d = c + 1;
            t.push_back({a, b, d});
            t.push_back({a, d, c});
        }
    return Mesh(std::move(p), std::move(t));
}

// Symmetry is switched off here, so a dab falls only where the test puts it; tests that want
// mirroring set it afterwards. Fields not set keep the defaults of Stroke.
brush::Stroke make(BrushKind kind, float radius = 1.0f, float strength = 0.5f) {
    brush::Stroke s;
    s.kind = kind;
    s.radius = radius;
    s.strength = strength;
    s.symmetry = {false, false, false};
    return s;
}

// Pairs vertices by index, so b needs at least as many vertices as a, in the same order. An empty
// mesh gives 0. A distance that is not a number is passed over, because std::max(d, NaN) keeps d.
float farthest_move(const Mesh& a, const Mesh& b) {
    float d = 0;
    for (std::size_t i = 0; i < a.vertex_count(); ++i) d = std::max(d, vorlik_sculpt::length(a.positions[i] - b.positions[i]));
    return d;
}

TEST(SculptBrush, DabsAreSpacedAlongThePath) {
    Mesh m;  // nothing to move: only the spacing is watched
    brush::Stroke s = make(BrushKind::Draw);
    s.to(m, {0, 0, 0});
    // The step is 0.15 at radius 1. The last dab lies at 0.90, and the remaining 0.1 is carried
    // into the next call.
    s.to(m, {1, 0, 0});
    EXPECT_EQ(s.dab_count, 7u);  // 0, 0.15 ... 0.90
    EXPECT_NEAR(s.carried, 0.1f, 1e-5f);
    s.to(m, {1, 0, 0});  // a repeated point places nothing
    EXPECT_EQ(s.dab_count, 7u);
    EXPECT_NEAR(s.carried, 0.1f, 1e-5f);
    s.to(m, {1.06f, 0, 0});  // the carried 0.1 plus 0.06 reaches the next dab
    EXPECT_EQ(s.dab_count, 8u);
}

TEST(SculptBrush, FalloffEdgeCentreAndHardness) {
    // Vertices 0 to 3 lie at distances 0, 1, 0.5 and 0.99 from the origin, with the radius at 1.
    // Only vertex 1 drops out, so w[1] is vertex 2.
    Mesh m({{0, 0, 0}, {1, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.99f}}, {{{0, 1, 2}}, {{0, 2, 3}}});
    brush::Stroke s = make(BrushKind::Draw);
    auto w = s.falloff(m, {0, 0, 0});
    ASSERT_EQ(w.size(), 3u);  // the vertex at the radius takes no part
    EXPECT_EQ(w[0], (std::pair<std::uint32_t, float>{0, 1.0f}));
    EXPECT_FLOAT_EQ(w[1].second, 0.5f);  // smoothstep at half the radius
    struct Case {
        float hardness, same_as;
    };
    // Hardness is held to the range 0 to 0.95: 3 acts as 0.95 and -1 as 0.
    for (const Case c : {Case{0.95f, 0.95f}, Case{3.0f, 0.95f}, Case{-1.0f, 0.0f}}) {
        s.hardness = c.hardness;
        const auto a = s.falloff(m, {0, 0, 0});
        s.hardness = c.same_as;
        EXPECT_EQ(a, s.falloff(m, {0, 0, 0})) << c.hardness;
    }
    m.mask = {0, 0, 0.5f, 1};
    s.hardness = 0;
    w = s.weights(m, {0, 0, 0});
    ASSERT_EQ(w.size(), 2u);  // the fully masked vertex is not taken hold of
    // The falloff is scaled by one minus the mask: 0.5 * (1 - 0.5) = 0.25 for vertex 2.
    EXPECT_FLOAT_EQ(w[1].second, 0.25f);
}

TEST(SculptBrush, FullyMaskedVerticesStayUnderEveryBrush) {
    for (std::size_t k = 0; k < brush::kBrushNames.size(); ++k) {
        const auto kind = BrushKind(k);
        Mesh m = grid(10, 0.2f);
        std::fill(m.mask.begin(), m.mask.end(), 1.0f);
        const Mesh before = m;
        brush::Stroke s = make(kind, 1.0f, 1.0f);
        // Several points are needed, because grab and pull move nothing until a second point gives
        // them an offset.
        for (float x : {-0.5f, 0.0f, 0.4f}) s.to(m, {x, 0.1f, 0.05f});
        EXPECT_EQ(farthest_move(m, before), 0.0f) << brush::kBrushNames[k];
    }
}

// The grid faces +z, so a rise along the normal is a positive z. Crease is the one kind here that
// sinks without invert.
TEST(SculptBrush, BrushesMoveTheFreeSurface) {
    struct Case {
        BrushKind kind;
        bool invert;
        float z_sign;  // the centre vertex rises (+1), sinks (-1)
    };
    for (const Case c : {Case{BrushKind::Draw, false, 1}, Case{BrushKind::Draw, true, -1}, Case{BrushKind::Clay, false, 1},
                         Case{BrushKind::Inflate, false, 1}, Case{BrushKind::Crease, false, -1},
                         Case{BrushKind::Layer, false, 1}, Case{BrushKind::Layer, true, -1}}) {
        Mesh m = grid(10, 0.2f);
        brush::Stroke s = make(c.kind);
        s.invert = c.invert;
        s.to(m, {0, 0, 0});
        const float z = m.positions[60].z;  // the centre vertex of the grid
        EXPECT_GT(z * c.z_sign, 0.0f) << int(c.kind) << " " << c.invert;
    }
}

TEST(SculptBrush, LayerNeverRisesPastItsHeight) {
    Mesh m = grid(20, 0.1f);
    brush::Stroke s = make(BrushKind::Layer, 1.0f, 0.8f);
    // Both calls belong to one stroke, so its path runs back and forth and crosses the same
    // vertices repeatedly.
    for (int pass = 0; pass < 5; ++pass) {
        s.to(m, {-0.5f, 0, 0});
        s.to(m, {0.5f, 0, 0});
    }
    float top = 0;
    for (const Vec3& p : m.positions) top = std::max(top, p.z);
    EXPECT_GT(top, 0.09f);
    // The height is 0.12 * radius * strength = 0.096; the 1e-6 allows for rounding.
    EXPECT_LE(top, 0.12f * 1.0f * 0.8f + 1e-6f);
    // A new stroke starts a fresh record and can raise it again.
    brush::Stroke again = make(BrushKind::Layer, 1.0f, 0.8f);
    again.to(m, {0, 0, 0});
    float next = 0;
    for (const Vec3& p : m.positions) next = std::max(next, p.z);
    EXPECT_GT(next, top + 0.05f);
}

TEST(SculptBrush, GrabAndPull) {
    Mesh m = grid(10, 0.2f);
    const Mesh before = m;
    // Strength 0 shows that grab ignores it. The first point only takes hold; after that the
    // vertices follow the offset times their falloff, so the centre with weight 1 moves the full
    // 0.5.
    brush::Stroke g = make(BrushKind::Grab, 1.0f, 0.0f);
    g.to(m, {0, 0, 0});
    EXPECT_EQ(g.dab_count, 0u);
    EXPECT_EQ(farthest_move(m, before), 0.0f);
    g.to(m, {0, 0, 0.5f});
    EXPECT_EQ(g.dab_count, 1u);
    EXPECT_FLOAT_EQ(m.positions[60].z, 0.5f);  // whatever the strength
    brush::Stroke p = make(BrushKind::Pull);
    Mesh n = before;
    p.to(n, {0, 0, 0});
    EXPECT_EQ(p.dab_count, 0u);
    p.to(n, {0, 0, 0.4f});
    // Pull scales the offset by the strength: 0.4 * 0.5 = 0.2 at the centre.
    EXPECT_FLOAT_EQ(n.positions[60].z, 0.2f);
}

TEST(SculptBrush, SymmetryMirrors) {
    EXPECT_EQ(brush::mirrors({true, true, true}).size(), 8u);
    // Index 3 has bits 0 and 1 set, so x and y are flipped and z is not. Element 0 is the
    // unmirrored dab, as the next case shows.
    EXPECT_EQ(brush::mirrors({true, true, true})[3], Vec3(-1, -1, 1));
    EXPECT_EQ(brush::mirrors({false, true, false}), (std::vector<Vec3>{{1, 1, 1}, {1, -1, 1}}));
    Mesh m = grid(20, 0.1f);
    brush::Stroke s = make(BrushKind::Draw);
    s.symmetry = {true, false, false};
    // The dab falls on row 13, column 15: x = (15 - 10) * 0.1 = 0.5 and y = (13 - 10) * 0.1 = 0.3.
    // Column 5 of that row is the mirror image. The image belongs to the same dab and is not
    // counted.
    s.to(m, {0.5f, 0.3f, 0});
    EXPECT_EQ(s.dab_count, 1u);
    // The vertex at (0.5, 0.3) and its image at (-0.5, 0.3) rise alike.
    EXPECT_GT(m.positions[13 * 21 + 15].z, 0.0f);
    // (The grid's diagonals are not mirrored, so the relax differs a little.)
    EXPECT_NEAR(m.positions[13 * 21 + 15].z, m.positions[13 * 21 + 5].z, 0.002f);
}

TEST(SculptBrush, SameResultOnAnyNumberOfThreads) {
    const auto sculpt = [] {
        Mesh m = sphere({0, 0, 0}, 5, 6);
        for (BrushKind kind : {BrushKind::Draw, BrushKind::Clay, BrushKind::Smooth, BrushKind::Crease}) {
            brush::Stroke s = make(kind, 2.0f, 0.7f);
            s.symmetry = {true, false, false};
            s.to(m, {1, -5, 0});
            s.to(m, {3, -4, 1});
        }
        return m;
    };
    const Mesh many = sculpt();
    // An arena of one slot runs the work on the calling thread alone, while the first run could
    // use the default number of threads.
    tbb::task_arena one(1);
    Mesh single;
    one.execute([&] { single = sculpt(); });
    ASSERT_EQ(many.vertex_count(), single.vertex_count());
    // Compares bytes, with 12 as the size of a Vec3 of three floats. The counts are asserted equal
    // first, so the read stays in bounds.
    EXPECT_EQ(std::memcmp(many.positions.data(), single.positions.data(), 12 * many.vertex_count()), 0);
    EXPECT_GT(farthest_move(many, sphere({0, 0, 0}, 5, 6)), 0.01f);
}

TEST(SculptBrush, ScanAfterMovesFindsWhatAFreshScanFinds) {
    // 40,000 vertices: several runs of the scan, whose boxes must follow
    // the vertices a stroke moves.
    Mesh m = grid(199, 0.05f);
    // Each kind works on the mesh the earlier kinds left, with a stroke of its own. The calls move
    // the surface after the stroke has first scanned it, so stale boxes would show as missing or
    // extra vertices below.
    for (BrushKind kind : {BrushKind::Draw, BrushKind::Pull, BrushKind::Grab, BrushKind::Layer}) {
        brush::Stroke s = make(kind, 1.5f, 1.0f);
        s.symmetry = {true, false, false};
        s.to(m, {2, 0.5f, 0});
        s.to(m, {2, 0.5f, 3});
        s.to(m, {2.5f, 2, 4});
        for (const Vec3 c : {Vec3(2, 0.5f, 3), Vec3(-2, 0.5f, 3), Vec3(2.5f, 2, 4.5f), Vec3(0, 4.9f, 0)}) {
            const brush::Stroke fresh = make(kind, 1.5f, 1.0f);
            EXPECT_EQ(s.falloff(m, c), fresh.falloff(m, c)) << int(kind);
        }
    }
}

TEST(SculptBrush, FalloffHoldsExactlyTheVerticesInsideTheSphere) {
    // The vertices whose distance to the centre is below the radius, found
    // one by one, against the grid's answer: radii far below and above the
    // cell size, centres inside, at the edge of and outside the mesh, and
    // a vertex that is not a number.
    Mesh flat = grid(199, 0.05f);
    Mesh ball = sphere({1, 2, 3}, 4, 5);
    // Comparisons with NaN are false, so this vertex must appear in no result, and the infinite
    // one after it lies beyond each radius.
    ball.positions[7] = Vec3(std::nanf(""), 0, 0);
    ball.positions[8] = Vec3(std::numeric_limits<float>::infinity(), 0, 0);
    Mesh wide = sphere({0, 0, 0}, 1, 3);  // a box too wide for its extent to be a number
    // 3e38 fits in a float, but the width of 6e38 between the two vertices overflows to infinity.
    wide.positions[3] = Vec3(3e38f, 0, 0);
    wide.positions[4] = Vec3(-3e38f, 0, 0);
    struct Case {
        const Mesh* mesh;
        float radius, hardness;
        Vec3 centre;
    };
    // Vertices of flat lie at odd multiples of 0.025 in x and y. Radius 0.07 at (1, -1) therefore
    // takes 4 vertices at distance 0.035, and the next at 0.079 stay out; radius 0.001 at (0.05,
    // 0.05) takes none. A centre that is NaN takes none either.
    for (const Case c : {Case{&flat, 1.5f, 0.0f, {0.3f, 0.2f, 0.1f}}, Case{&flat, 0.07f, 0.5f, {1.0f, -1.0f, 0.0f}},
                         Case{&flat, 30.0f, 0.0f, {0, 0, 0}}, Case{&flat, 1.0f, 0.0f, {5.0f, 5.0f, 0.0f}},
                         Case{&flat, 1.0f, 0.0f, {9.0f, 0.0f, 0.0f}}, Case{&flat, 0.001f, 0.0f, {0.05f, 0.05f, 0.0f}},
                         Case{&ball, 2.0f, 0.3f, {1, 2, 7}}, Case{&ball, 0.5f, 0.0f, {5, 2, 3}},
                         Case{&ball, 1.0f, 0.0f, {std::nanf(""), 0, 0}}, Case{&wide, 0.8f, 0.0f, {0, 0, 1}},
                         Case{&wide, 1.0f, 0.0f, {3e38f, 0, 0}}}) {
        brush::Stroke s = make(BrushKind::Draw, c.radius);
        s.hardness = c.hardness;
        const auto found = s.falloff(*c.mesh, c.centre);
        std::vector<std::uint32_t> inside, listed;
        // Walks the vertices in index order, so the comparison below also demands that falloff
        // lists them in ascending order and once each.
        for (std::size_t i = 0; i < c.mesh->vertex_count(); ++i) {
            const float d = vorlik_sculpt::length(c.mesh->positions[i] - c.centre);
            if (d < c.radius && d / c.radius < 1.0f) inside.push_back(std::uint32_t(i));
        }
        for (const auto& [i, w] : found) {
            listed.push_back(i);
            EXPECT_GT(w, 0.0f);
            EXPECT_LE(w, 1.0f);
        }
        EXPECT_EQ(listed, inside) << c.radius << " at " << c.centre.x << " " << c.centre.y << " " << c.centre.z;
    }
}

TEST(SculptBrush, FalloffFollowsMovedAndAddedVertices) {
    // A grab carries vertices farther than a cell, and live detail adds
    // vertices: each later falloff equals a fresh stroke's.
    for (const bool detail : {false, true}) {
        Mesh m = grid(120, 0.05f);
        brush::Stroke s = make(detail ? BrushKind::Draw : BrushKind::Grab, 0.25f, 1.0f);
        // 0.04 is shorter than the grid's sides of 0.05, so the dabs split edges and add vertices.
        if (detail) s.live_detail = 0.04f;
        // The points jump between x = 0 and 0.6 while rising by 0.1, so a grab drags its vertices
        // over twice the radius at each step.
        for (int k = 0; k < (detail ? 3 : 8); ++k) s.to(m, {k % 2 ? 0.6f : 0.0f, 0.1f, 0.1f * float(k)});
        // A Draw stroke is the reference in both rounds, since the falloff does not depend on the
        // kind.
        const brush::Stroke fresh = make(BrushKind::Draw, 0.25f, 1.0f);
        for (const Vec3 c : {Vec3(0.3f, 0.1f, 0.5f), Vec3(0.3f, 0.1f, 0.9f), Vec3(0.0f, 0.1f, 0.2f), Vec3(-2, -2, 0)})
            EXPECT_EQ(s.falloff(m, c), fresh.falloff(m, c)) << detail;
        if (detail) EXPECT_GT(m.vertex_count(), grid(120, 0.05f).vertex_count());
        else EXPECT_GT(farthest_move(m, grid(120, 0.05f)), 0.25f);  // past a cell
    }
}

// Live detail refines the brush's sphere before each dab. Whatever the
// stroke skips looking at, its mesh must equal refining the whole mesh in
// that sphere and then dabbing without detail: on edges far longer than
// the brush (a midpoint under the brush, both ends far off), on edges the
// stroke itself stretches past the length, and where nothing splits.
TEST(SculptBrush, LiveDetailEqualsRefiningBeforeEachDab) {
    struct Case {
        const char* name;
        Mesh mesh;
        BrushKind kind;
        float radius, strength, detail;
        std::vector<Vec3> centres;
    };
    std::vector<Vec3> path, spot, across;
    for (int k = 0; k < 12; ++k) path.push_back({-0.6f + 0.1f * float(k), 0.05f * float(k % 3), 0.0f});
    // Short steps keep working the same spot. The sides of 0.05 and diagonals of 0.0707 start
    // below the target of 0.075, so a split needs the stroke to stretch them first.
    for (int k = 0; k < 10; ++k) spot.push_back({0.01f * float(k), 0.0f, 0.0f});
    // The vertices of the coarse grid are 10 apart, so dabs near x = 5 with radius 0.5 reach none
    // of them until an edge crossing x = 5 is split.
    for (int k = 0; k < 6; ++k) across.push_back({5.0f, -0.4f + 0.15f * float(k), 0.0f});
    std::vector<Vec3> on_sphere;
    for (int k = 0; k < 8; ++k) {
        const float a = 0.3f * float(k);
        on_sphere.push_back({std::cos(a), std::sin(a), 0.2f});
    }
    const std::vector<Case> cases = {
        {"splits along a path", grid(40, 0.05f), BrushKind::Draw, 0.3f, 0.5f, 0.04f, path},
        {"nothing to split", grid(40, 0.05f), BrushKind::Draw, 0.3f, 0.5f, 0.2f, path},
        {"edges stretched by the stroke", grid(40, 0.05f), BrushKind::Draw, 0.2f, 1.0f, 0.075f, spot},
        {"edges far longer than the brush", grid(4, 10.0f), BrushKind::Inflate, 0.5f, 0.5f, 1.0f, across},
        {"smooth on a sphere", sphere({0, 0, 0}, 1.0f, 4), BrushKind::Smooth, 0.4f, 0.8f, 0.1f, on_sphere},
        {"layer on a sphere, nothing to split", sphere({0, 0, 0}, 1.0f, 4), BrushKind::Layer, 0.4f, 0.8f, 0.5f, on_sphere},
    };
    for (const Case& c : cases) {
        Mesh live = c.mesh, reference = c.mesh;
        brush::Stroke s = make(c.kind, c.radius, c.strength), plain = make(c.kind, c.radius, c.strength);
        s.live_detail = c.detail;
        for (const Vec3 centre : c.centres) {
            // Calling dab directly instead of to makes both strokes place their dabs at exactly
            // these centres, without spacing.
            s.dab(live, centre);
            // The sphere of 1.1 times the radius and the argument 3 have to agree with what live
            // detail does inside dab, or the exact comparisons below fail.
            vorlik_sculpt::refine::refine(reference, vorlik_sculpt::refine::Region{centre, 1.1f * c.radius}, 3, c.detail);
            plain.dab(reference, centre);
        }
        // Exact equality includes the order of vertices and triangles, so the splits must also be
        // numbered alike.
        EXPECT_EQ(live.triangles, reference.triangles) << c.name;
        EXPECT_EQ(live.positions, reference.positions) << c.name;
        EXPECT_EQ(live.normals, reference.normals) << c.name;
        EXPECT_EQ(live.mask, reference.mask) << c.name;
    }
}

// Two vertices moved by less than a cell of the stroke's grid (wide here:
// a tiny brush on a small mesh) keep the grid, yet lengthen their edge past
// the target; a later dab at that edge's midpoint, farther from every
// vertex than the brush plus half the longest edge the grid measured,
// still splits it.
TEST(SculptBrush, LiveDetailFindsEdgesStretchedByMovedVertices) {
    // Six equilateral triangles round vertex 0, sides h.
    const float h = 0.05f;
    std::vector<Vec3> p = {{0, 0, 0}};
    for (int i = 0; i < 6; ++i) p.push_back({h * std::cos(1.0471976f * float(i)), h * std::sin(1.0471976f * float(i)), 0});
    std::vector<vorlik_sculpt::mesh::Triangle> t;
    // i % 6 + 1 closes the ring: after vertex 6 comes vertex 1.
    for (std::uint32_t i = 1; i <= 6; ++i) t.push_back({0, i, i % 6 + 1});
    Mesh live(p, t), reference(p, t);
    // Moving both ends outward by d lengthens the edge 0-1 to 0.05 + 2 * 0.0014 = 0.0528, past the
    // target of 0.0515. The other edges at these two vertices stay at 0.0507 or less, so this is
    // the only one past it.
    const float radius = 0.001f, target = 0.0515f, d = 0.0014f;
    brush::Stroke s = make(BrushKind::Draw, radius, 0.5f), plain = make(BrushKind::Draw, radius, 0.5f);
    s.live_detail = target;
    const auto dab = [&](Vec3 centre) {
        s.dab(live, centre);
        vorlik_sculpt::refine::refine(reference, vorlik_sculpt::refine::Region{centre, 1.1f * radius}, 3, target);
        plain.dab(reference, centre);
    };
    // Makes the stroke's grid while each edge is still 0.05, below the target. The nearest vertex
    // is 0.01 away and the radius 0.001, so nothing moves or splits.
    dab({-0.04f, 0.0f, 0.0f});
    ASSERT_EQ(live.vertex_count(), 7u);
    for (Mesh* m : {&live, &reference}) {
        m->positions[0] = {-d, 0, 0};
        m->positions[1] = {h + d, 0, 0};
    }
    // The positions were written directly, so the strokes must be told which vertices moved; a
    // grid would otherwise describe the old places.
    s.moved_to(live, {0, 1});
    plain.moved_to(reference, {0, 1});
    ASSERT_TRUE(s.grid.made);
    ASSERT_LT(s.grid.drift, s.grid.cell);  // the grid is kept
    // The ends are now 0.025 + 0.0014 = 0.0264 from the midpoint, while the brush and half the
    // measured edge reach only 0.001 + 0.025 = 0.026.
    dab({h / 2, 0.0f, 0.0f});
    EXPECT_GT(reference.vertex_count(), 7u);
    EXPECT_EQ(live.triangles, reference.triangles);
    EXPECT_EQ(live.positions, reference.positions);
    EXPECT_EQ(live.normals, reference.normals);
}

// The cases above reach both sides: some strokes split, others do not.
TEST(SculptBrush, LiveDetailSplitsOnlyWhereEdgesAreLong) {
    struct Case {
        Mesh mesh;
        float radius, detail;
        Vec3 centre;
        bool grows;
    };
    // The fine grid has sides of 0.05 and diagonals of 0.071, so 0.04 splits and 0.2 does not. The
    // coarse one has 10 and 14.1, so 1 splits and 20 does not.
    const Case cases[] = {
        {grid(40, 0.05f), 0.3f, 0.04f, {0, 0, 0}, true},
        {grid(40, 0.05f), 0.3f, 0.2f, {0, 0, 0}, false},
        // The only vertices lie 5 mm away; the edge's midpoint is the centre.
        {grid(4, 10.0f), 0.5f, 1.0f, {5, 0, 0}, true},
        {grid(4, 10.0f), 0.5f, 20.0f, {5, 0, 0}, false},
    };
    for (const Case& c : cases) {
        Mesh m = c.mesh;
        brush::Stroke s = make(BrushKind::Draw, c.radius);
        s.live_detail = c.detail;
        s.dab(m, c.centre);
        EXPECT_EQ(m.vertex_count() > c.mesh.vertex_count(), c.grows) << c.detail;
    }
}

// Where no edge is long enough, a stroke with live detail leaves the very
// mesh the same stroke without it does, for every kind of dab, mirrored.
TEST(SculptBrush, LiveDetailWithNothingToSplitChangesNothing) {
    for (const BrushKind kind : {BrushKind::Draw, BrushKind::Clay, BrushKind::Smooth, BrushKind::Layer,
                                 BrushKind::Pinch, BrushKind::Mask, BrushKind::Grab, BrushKind::Pull}) {
        const Mesh start = sphere({0, 0, 0}, 1.0f, 4);
        Mesh with = start, without = start;
        brush::Stroke a = make(kind, 0.3f, 0.7f), b = make(kind, 0.3f, 0.7f);
        a.symmetry = b.symmetry = {true, false, false};
        a.live_detail = 0.5f;  // the sphere's edges are about 0.1
        // Going through to covers the spacing, the mirroring and the offsets of grab and pull as
        // well.
        for (int k = 0; k < 10; ++k) {
            const Vec3 p(0.5f + 0.05f * float(k), 0.6f, 0.62f);
            a.to(with, p);
            b.to(without, p);
        }
        EXPECT_EQ(with.triangles, start.triangles) << int(kind);
        EXPECT_EQ(with.positions, without.positions) << int(kind);
        EXPECT_EQ(with.normals, without.normals) << int(kind);
        EXPECT_EQ(with.mask, without.mask) << int(kind);
        EXPECT_EQ(a.dab_count, b.dab_count) << int(kind);
    }
}

TEST(SculptStrokeCommand, Messages) {
    Document d;
    d.add("g", grid(10, 0.2f));
    struct Case {
        const char* command;
        const char* error;
    };
    for (const Case c : {
             Case{R"({"command": "stroke", "brush": "x", "points": [[0,0,0]]})",
                  "unknown brush x; brushes: draw, clay, inflate, smooth, flatten, scrape, pinch, crease, layer, grab, pull, mask"},
             Case{R"({"command": "stroke", "symmetry": "w", "points": [[0,0,0]]})",
                  "symmetry \"w\": none, x, y, z or a combination like xy"},
             Case{R"({"command": "stroke", "symmetry": 3, "points": [[0,0,0]]})",
                  "symmetry is a string such as \"x\" or \"none\""},
             Case{R"({"command": "stroke", "points": []})", "no stroke point lands on the object"},
             Case{R"({"command": "stroke", "points": [[], []]})", "a point has 3 numbers"},
             Case{R"({"command": "stroke", "points": [[0, 0]]})", "a point has 3 numbers"},
             Case{R"({"command": "stroke", "points": 5})", "points are an array"},
             Case{R"({"command": "stroke", "screen": [[0.5, 0.5]], "points": [[0,0,0]]})", "screen points need a \"view\""},
             Case{R"({"command": "stroke"})", "needs \"points\" (world) or \"view\" and \"screen\""},
             Case{R"({"command": "mask", "action": "Clear"})", "unknown mask action Clear: clear, all, invert, sphere, plane, blur"},
             Case{R"({"command": "mask"})", "needs \"action\": clear, all, invert, sphere, plane or blur"},
             Case{R"({"command": "mask", "action": "sphere", "radius": 1})", "sphere needs \"center\""},
             Case{R"({"command": "mask", "action": "sphere", "center": 0})", "sphere needs \"radius\""},
             Case{R"({"command": "mask", "action": "plane"})", "plane needs \"normal\""},
         }) {
        EXPECT_EQ(run(d, c.command)["error"], c.error) << c.command;
    }
    // A refused command must not leave an undo step behind.
    EXPECT_EQ(d.undo_stack.size(), 0u);
}

TEST(SculptStrokeCommand, RepliesAndSymmetryTexts) {
    Document d;
    d.add("g", grid(20, 0.1f));
    json r = run(d, R"({"command": "stroke", "points": [[0.5, 0.5, 0], [0.5, -0.5, 0]], "symmetry": "XY"})");
    // The path is 1 long and gives 7 dabs as in DabsAreSpacedAlongThePath; the mirrored images are
    // not counted. Capital letters are accepted in the symmetry.
    EXPECT_EQ(r["dabs"], 7) << r;
    EXPECT_FALSE(r.contains("triangles_added"));
    EXPECT_FALSE(r.contains("missed_points"));
    const auto& p = d.objects[0]->mesh.positions;
    EXPECT_NEAR(p[5 * 21 + 5].z, p[15 * 21 + 15].z, 0.002f);  // mirrored across x = 0 and y = 0
    EXPECT_GT(p[5 * 21 + 5].z, 0.01f);
    r = run(d, R"({"command": "stroke", "brush": "grab", "points": [[0, 0, 0]]})");
    // One point gives a grab no offset, which makes a valid stroke with 0 dabs rather than an
    // error.
    EXPECT_EQ(r["dabs"], 0);
    Document fresh;
    fresh.add("g", grid(20, 0.1f));
    r = run(fresh, R"({"command": "stroke", "points": [[0, 0, 0]], "detail": 0.05, "radius": 0.3})");
    ASSERT_TRUE(r.contains("triangles_added")) << r;
    EXPECT_GT(r["triangles_added"].get<int>(), 0) << r;
    EXPECT_EQ(r["triangles"], fresh.objects[0]->mesh.triangle_count());
    // Points may also be grouped into several paths, and an empty path beside a filled one is
    // passed over. Radius 0 and spacing 5 are accepted and still give one dab.
    r = run(d, R"({"command": "stroke", "points": [[[0, 0, 0]], []], "radius": 0, "spacing": 5})");
    EXPECT_EQ(r["dabs"], 1) << r;
}

TEST(SculptStrokeCommand, ScreenPointsOfAView) {
    Document d;
    d.add("s", sphere({0, 0, 0}, 5, 4));
    // The middle of the front view lands on the sphere; a corner misses.
    json r = run(d, R"({"command": "stroke", "view": "front", "screen": [[0.5, 0.5], [0.52, 0.5], [0.0, 0.0]],
                       "points": "ignored", "symmetry": "none"})");
    // Only the corner misses. The text in "points" would be refused by itself, but it is not read
    // when a view is given.
    EXPECT_EQ(r["missed_points"], 1) << r;
    EXPECT_GT(r["dabs"].get<int>(), 0);
    r = run(d, R"({"command": "stroke", "view": "front", "screen": [[0.0, 0.0]]})");
    EXPECT_EQ(r["error"], "no stroke point lands on the object");
}

TEST(SculptStrokeCommand, UnmaskLowersTheMaskAndMaskedRegionStays) {
    Document d;
    d.add("g", grid(20, 0.1f));
    json r = run(d, R"({"command": "mask", "action": "sphere", "center": [0, 0, 0], "radius": 0.5, "hardness": 0.9})");
    const int masked = r["masked_points"];
    EXPECT_GT(masked, 0);
    EXPECT_EQ(r["points"], 441);
    const Mesh before = d.objects[0]->mesh;
    // Vertex 220 is the grid's centre and fully masked, so even a stroke right on it must not move
    // it.
    run(d, R"({"command": "stroke", "points": [[0, 0, 0]], "radius": 0.3, "strength": 1})");
    EXPECT_EQ(d.objects[0]->mesh.positions[220], before.positions[220]);
    r = run(d, R"({"command": "stroke", "brush": "Unmask", "points": [[0, 0, 0]], "radius": 0.3, "strength": 1})");
    EXPECT_LT(d.objects[0]->mesh.mask[220], before.mask[220]);
    r = run(d, R"({"command": "mask", "action": "invert"})");
    EXPECT_EQ(r["object"], "g");
    // A zero normal is not refused; with offset -1 it masks the whole grid, 21 * 21 = 441
    // vertices.
    r = run(d, R"({"command": "mask", "action": "plane", "normal": [0, 0, 0], "offset": -1})");
    EXPECT_EQ(r["masked_points"], 441);
    r = run(d, R"({"command": "mask", "action": "blur", "iterations": 3})");
    EXPECT_EQ(r["masked_points"], 441);  // all 1 stays all 1
    r = run(d, R"({"command": "mask", "action": "clear"})");
    EXPECT_EQ(r["masked_points"], 0);
}

TEST(SculptSmoothCommand, IterationsAndRegion) {
    // Each call makes its own document with the same rippled sphere, so results differ only
    // through the command. The ripple gives the smoothing something to work on.
    const auto smoothed = [](const char* command) {
        Document d;
        d.add("s", sphere({0, 0, 0}, 5, 3));
        for (Vec3& p : d.object_mut(0).mesh.positions) p.z *= 1.0f + 0.1f * std::sin(7 * p.x);
        run(d, command);
        return d.objects[0]->mesh;
    };
    const auto same = [](const Mesh& a, const Mesh& b) {
        return std::memcmp(a.positions.data(), b.positions.data(), 12 * a.vertex_count()) == 0;
    };
    // The count is held to the range 1 to 500, and a fraction is not rounded up: 2.9 differs from
    // 3.
    EXPECT_TRUE(same(smoothed(R"({"command": "smooth", "iterations": 0})"),
                     smoothed(R"({"command": "smooth", "iterations": 1})")));
    EXPECT_TRUE(same(smoothed(R"({"command": "smooth", "iterations": 1000})"),
                     smoothed(R"({"command": "smooth", "iterations": 500})")));
    EXPECT_FALSE(same(smoothed(R"({"command": "smooth", "iterations": 2.9})"),
                      smoothed(R"({"command": "smooth", "iterations": 3})")));
    const Mesh local = smoothed(R"({"command": "smooth", "center": [0, 0, 5], "radius": 2})");
    // Strength 0 gives the unsmoothed shape, which serves as the baseline for vertices outside the
    // region.
    const Mesh none = smoothed(R"({"command": "smooth", "strength": 0})");
    for (std::size_t i = 0; i < local.vertex_count(); ++i)
        if (vorlik_sculpt::length(none.positions[i] - Vec3(0, 0, 5)) >= 2.0f) EXPECT_EQ(local.positions[i], none.positions[i]);
    EXPECT_FALSE(same(local, none));
}

}  // namespace
