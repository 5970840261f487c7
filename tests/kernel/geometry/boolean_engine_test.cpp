// Our boolean engine judged by CGAL's exact corefinement: the same volume
// (computed from the double positions both keep), closed and manifold by
// our own edge counts, the same number of pieces, and no fallback where
// the inputs are in general position.
#include "kernel/geometry/boolean_engine.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernel/base/plane.h"
#include "kernel/base/xform.h"
#include "kernel/geometry/solid.h"
#include "kernel/geometry/solid_impl.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

using boolean::Kind;

constexpr double kPi = 3.14159265358979323846;

// The enclosed volume from the double positions when the solid has them.
double exactVolume(const Solid& s) {
    const Solid::Impl& impl = s.impl();
    const Mesh& m = impl.mesh;
    const bool exact = impl.exact.size() == m.positions.size();
    // About the first vertex: far from the origin the products would lose
    // the digits the comparison needs.
    auto raw = [&](uint32_t v, int k) { return exact ? impl.exact[3 * v + k] : double(m.positions[3 * v + k]); };
    auto at = [&](uint32_t v, int k) { return raw(v, k) - raw(0, k); };
    if (m.vertexCount() == 0) return 0;
    double sum = 0;
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const uint32_t a = m.indices[3 * t], b = m.indices[3 * t + 1], c = m.indices[3 * t + 2];
        const double ax = at(a, 0), ay = at(a, 1), az = at(a, 2);
        const double bx = at(b, 0), by = at(b, 1), bz = at(b, 2);
        const double cx = at(c, 0), cy = at(c, 1), cz = at(c, 2);
        sum += ax * (by * cz - bz * cy) - ay * (bx * cz - bz * cx) + az * (bx * cy - by * cx);
    }
    return sum / 6;
}

// The surface area from the double positions: a skin of no thickness left
// where faces coincide shows here though the volume is right.
double exactArea(const Solid& s) {
    const Solid::Impl& impl = s.impl();
    const Mesh& m = impl.mesh;
    const bool exact = impl.exact.size() == m.positions.size();
    auto at = [&](uint32_t v, int k) { return exact ? impl.exact[3 * v + k] : double(m.positions[3 * v + k]); };
    double sum = 0;
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const uint32_t a = m.indices[3 * t], b = m.indices[3 * t + 1], c = m.indices[3 * t + 2];
        const double u[3] = {at(b, 0) - at(a, 0), at(b, 1) - at(a, 1), at(b, 2) - at(a, 2)};
        const double v[3] = {at(c, 0) - at(a, 0), at(c, 1) - at(a, 1), at(c, 2) - at(a, 2)};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        sum += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
    }
    return sum;
}

// No edge of no length and no face without width: what is left of a strip
// between coinciding faces, which a later boolean would refuse.
void expectNoNeedles(const Solid& s) {
    const Solid::Impl& impl = s.impl();
    const Mesh& m = impl.mesh;
    const bool exact = impl.exact.size() == m.positions.size();
    auto at = [&](uint32_t v, int k) { return exact ? impl.exact[3 * v + k] : double(m.positions[3 * v + k]); };
    const BoundingBox box = s.bbox();
    const double size = (box.max - box.min).length();
    size_t needles = 0;
    for (size_t t = 0; t < m.triangleCount(); ++t) {
        const uint32_t a = m.indices[3 * t], b = m.indices[3 * t + 1], c = m.indices[3 * t + 2];
        const double u[3] = {at(b, 0) - at(a, 0), at(b, 1) - at(a, 1), at(b, 2) - at(a, 2)};
        const double v[3] = {at(c, 0) - at(a, 0), at(c, 1) - at(a, 1), at(c, 2) - at(a, 2)};
        const double w[3] = {v[0] - u[0], v[1] - u[1], v[2] - u[2]};
        const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double longest = std::sqrt(std::max({u[0] * u[0] + u[1] * u[1] + u[2] * u[2],
                                                   v[0] * v[0] + v[1] * v[1] + v[2] * v[2],
                                                   w[0] * w[0] + w[1] * w[1] + w[2] * w[2]}));
        const double height = longest > 0 ? std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / longest : 0;
        if (!(height > 1e-7 * size)) ++needles;
    }
    EXPECT_EQ(needles, 0u);
}

void expectManifold(const Solid& s) {
    size_t open = 0, nonManifold = 0;
    s.mesh().edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
}

// `ours` is closed and as CGAL makes `base` with every tool applied in
// turn: the same volume and area to 1e-9 and as many pieces.
void expectAsCgalMakesIt(const Solid& ours, const Solid& base, const std::vector<Solid>& tools, Kind kind) {
    Solid judge = base;
    for (const Solid& t : tools) judge = boolean::cgalBoolean(judge, t, kind);
    ASSERT_TRUE(judge.ok());
    expectManifold(ours);
    EXPECT_NEAR(exactVolume(ours), exactVolume(judge), 1e-9 * exactVolume(judge));
    EXPECT_NEAR(exactArea(ours), exactArea(judge), 1e-9 * exactArea(judge));
    EXPECT_EQ(ours.pieces().size(), judge.pieces().size());
}

// A cylinder along z about (0, 0), turned and moved by xf.
Solid cylinder(double radius, double height, int segments, const Xform& xf) {
    Mesh m = test::cylinder(radius, height, segments);
    m.transform(xf);
    return Solid(m);
}

Solid cube(double x0, double y0, double z0, double x1, double y1, double z1) {
    return Solid(test::box({x0, y0, z0}, {x1, y1, z1}));
}

const char* kindName(Kind k) {
    return k == Kind::Union ? "union" : k == Kind::Difference ? "difference" : "intersection";
}

// Runs the engine alone and CGAL alone on a and b and compares them.
void expectAgreement(const Solid& a, const Solid& b, Kind kind, bool mustNotFallBack) {
    SCOPED_TRACE(kindName(kind));
    const Solid* inputs[2] = {&a, &b};
    Solid ours;
    boolean::Refusal why = boolean::Refusal::None;
    const bool done = boolean::run(inputs, kind, ours, &why);
    if (mustNotFallBack) {
        ASSERT_TRUE(done) << "refused: " << int(why);
    }
    if (!done) return;
    const Solid judge = boolean::cgalBoolean(a, b, kind);
    ASSERT_TRUE(judge.ok());
    ASSERT_TRUE(ours.ok());
    expectManifold(ours);
    const double v = exactVolume(judge);
    EXPECT_NEAR(exactVolume(ours), v, 1e-9 * std::max(1.0, std::abs(v)));
    const double area = exactArea(judge);
    EXPECT_NEAR(exactArea(ours), area, 1e-9 * std::max(1.0, area));
    EXPECT_EQ(ours.pieces().size(), judge.pieces().size());
}

// The operation on one thread and on eight; true when both were answered.
bool runOnOneAndEight(const std::vector<const Solid*>& inputs, Kind kind, Solid& one, Solid& eight) {
    bool serial = false, parallel = false;
    tbb::task_arena single(1);
    single.execute([&] { serial = boolean::run(inputs, kind, one); });
    tbb::task_arena many(8);
    many.execute([&] { parallel = boolean::run(inputs, kind, eight); });
    return serial && parallel;
}

TEST(BooleanEngineTest, AgreesWithCorefinementInGeneralPosition) {
    const Xform tilt = Xform::rotation(0.37, {1, 2, 3}, {0, 0, 0});
    const struct {
        const char* name;
        Solid a, b;
    } cases[] = {
        {"overlapping cubes", cube(0, 0, 0, 1, 1, 1), cube(0.5, 0.3, 0.2, 1.5, 1.3, 1.2)},
        {"cube through a cube", cube(0, 0, 0, 3, 3, 3), cube(1, 1, -1, 2, 2, 4).transformed(tilt)},
        {"nested", cube(0, 0, 0, 3, 3, 3), cube(1, 1, 1, 2, 2, 2).transformed(Xform::rotation(0.2, {1, 1, 0}, {1.5, 1.5, 1.5}))},
        {"disjoint", cube(0, 0, 0, 1, 1, 1), cube(2, 2, 2, 3, 3, 3)},
        {"rotated cylinders", cylinder(1, 5, 40, Xform::rotation(0.3, {1, 0, 0}, {0, 0, 0})),
         cylinder(0.8, 5, 36, Xform::translation({0.2, 2.4, 0.1}) * Xform::rotation(1.4, {0, 1, 0.2}, {0, 0, 0}))},
        {"sliver 1e-6 thick", cube(0, 0, 0, 1, 1, 1),
         cube(0.3, 0.3, 1 - 1e-6, 0.7, 0.7, 2).transformed(Xform::rotation(1e-3, {0, 1, 0}, {0.5, 0.5, 1}))},
        {"far from the origin", cube(1e4, 1e4, 1e4, 1e4 + 1, 1e4 + 1, 1e4 + 1),
         cube(1e4 + 0.5, 1e4 + 0.25, 1e4 + 0.125, 1e4 + 2, 1e4 + 2, 1e4 + 2).transformed(
             Xform::rotation(0.1, {1, 1, 1}, {1e4, 1e4, 1e4}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Kind kind : {Kind::Union, Kind::Difference, Kind::Intersection}) expectAgreement(c.a, c.b, kind, true);
    }
}

TEST(BooleanEngineTest, CoincidingFacesAgreeWithCorefinementOrFallBack) {
    // Faces on one plane, shared edges and corners, touching solids and
    // copies. Where the engine answers, its answer is CGAL's: a skin of no
    // thickness or a strip a hair wide is never an answer. `decides`: the
    // engine must answer rather than hand the operation back.
    const Solid slab = cube(0, 0, 0, 2, 2, 1);
    const struct {
        const char* name;
        Solid a, b;
        bool decides;
    } cases[] = {
        {"tier stacked on a face", slab, cube(0.5, 0.5, 1, 1.5, 1.5, 2), true},
        {"pocket flush with the top", slab, cube(0.5, 0.5, 0.5, 1.5, 1.5, 1), true},
        {"hole flush with top and bottom", slab, cube(0.5, 0.5, 0, 1.5, 1.5, 1), true},
        {"side planes shared", cube(0, 0, 0, 1, 1, 1), cube(0.5, 0, 0, 1.5, 1, 1), true},
        {"one face shared", cube(0, 0, 0, 1, 1, 1), cube(1, 0, 0, 2, 1, 1), true},
        {"corner shared inside", cube(0, 0, 0, 1, 1, 1), cube(0.5, 0.5, 0.5, 1, 1, 1), true},
        {"touching along an edge", cube(0, 0, 0, 1, 1, 1), cube(1, 1, 0, 2, 2, 1), true},
        {"touching along part of an edge", cube(0, 0, 0, 1, 1, 1), cube(1, 1, 0.5, 2, 2, 2), true},
        {"touching at a point", cube(0, 0, 0, 1, 1, 1), cube(1, 1, 1, 2, 2, 2), true},
        {"identical solids", slab, cube(0, 0, 0, 2, 2, 1), true},
        {"prong standing on the top", slab, cylinder(0.3, 1.5, 20, Xform::translation({1, 1, 1})), true},
        {"seat flush with the top", slab, cylinder(0.4, 0.6, 24, Xform::translation({0.7, 1.1, 0.4})), true},
        {"hole through, flush both sides", slab, cylinder(0.4, 1, 24, Xform::translation({1.3, 0.9, 0})), true},
        {"prongs side by side on one plane", cylinder(0.3, 1, 20, Xform::translation({0, 0, 0})),
         cylinder(0.3, 1, 20, Xform::translation({0.45, 0.1, 0})), true},
        {"a solid with itself", slab, slab, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Kind kind : {Kind::Union, Kind::Difference, Kind::Intersection}) {
            SCOPED_TRACE(kindName(kind));
            const Solid* inputs[2] = {&c.a, &c.b};
            Solid ours;
            boolean::Refusal why{};
            if (!boolean::run(inputs, kind, ours, &why)) {
                EXPECT_FALSE(c.decides) << "refused: " << int(why);
                continue;
            }
            expectManifold(ours);
            expectNoNeedles(ours);
            const Solid judge = boolean::cgalBoolean(c.a, c.b, kind);
            // CGAL refuses a result with an edge of four faces (the union of
            // two solids touching along an edge).
            if (!judge.ok()) continue;
            const double v = exactVolume(judge), area = exactArea(judge);
            EXPECT_NEAR(exactVolume(ours), v, 1e-9 * std::max(1.0, std::abs(v)));
            EXPECT_NEAR(exactArea(ours), area, 1e-9 * std::max(1.0, area));
            EXPECT_EQ(ours.pieces().size(), judge.pieces().size());
        }
    }
}

// Pieces as a jeweler's recipe makes them, where faces coincide or solids
// touch: the engine answers every one in one pass, closed and manifold, and
// CGAL's chain of pairwise operations agrees on the volume. Where CGAL
// refuses (an edge of four faces), the volume is what the parts add up to.
TEST(BooleanEngineTest, CoincidingAndTouchingPiecesAgreeWithCorefinement) {
    const Solid base = cube(-6, -4, 0, 6, 4, 2);
    const Solid tier = cube(-4, -3, 2, 4, 3, 3.5);
    std::vector<Solid> seats, prongs;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 3; ++j) {
            const double x = -2.6 + 1.3 * i, y = -1.3 + 1.3 * j;
            // Seats whose tops lie exactly in the tier's top face, and
            // prongs standing on it between them.
            seats.push_back(cylinder(0.45, 0.9, 24, Xform::translation({x, y, 2.6})));
            prongs.push_back(cylinder(0.15, 0.8, 12, Xform::translation({x + 0.65, y + 0.65, 3.5})));
        }
    // A rim standing on the tier's top, flush with its sides.
    const Solid rim = boolean::cgalBoolean(cube(-4, -3, 3.5, 4, 3, 4.2), cube(-3.6, -2.6, 3.5, 3.6, 2.6, 4.2),
                                           Kind::Difference);
    // A sphere with its equator exactly at z = 0, and the same stretched
    // and squashed along z: the three share the equator's vertices.
    Mesh ball = Solid::sphere({0, 0, 0}, 1, 48).mesh();
    for (size_t i = 2; i < ball.positions.size(); i += 3)
        if (std::abs(ball.positions[i]) < 1e-6) ball.positions[i] = 0;
    const Solid sphere(ball);
    const Solid tall = sphere.transformed(Xform::scale({0, 0, 0}, 1, 1, 1.5));
    const Solid flat = sphere.transformed(Xform::scale({0, 0, 0}, 1, 1, 0.5));
    struct Case {
        const char* name;
        Kind kind;
        std::vector<Solid> inputs;
    };
    auto with = [](std::vector<Solid> first, const std::vector<Solid>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    const Case cases[] = {
        {"boxes sharing faces", Kind::Union,
         {cube(0, 0, 0, 2, 2, 1), cube(2, 0, 0, 4, 2, 1), cube(0, 2, 0, 4, 3, 1), cube(1, 1, 1, 3, 2, 2)}},
        {"stacked tiers", Kind::Union, {base, tier, cube(-2, -1.5, 3.5, 2, 1.5, 4.5)}},
        {"a tier on a base with a wall flush with its side", Kind::Union, {base, tier, cube(3.5, -3, 3.5, 4, 3, 4)}},
        {"seats cut at the tier's top face", Kind::Difference, with({tier}, seats)},
        {"prongs standing on the tier", Kind::Union, with({tier}, prongs)},
        {"solids touching along an edge", Kind::Union, {cube(0, 0, 0, 1, 1, 1), cube(1, 1, 0, 2, 2, 1)}},
        {"solids touching along an edge: intersection", Kind::Intersection,
         {cube(0, 0, 0, 1, 1, 1), cube(1, 1, 0, 2, 2, 1)}},
        {"solids touching at a point", Kind::Union, {cube(0, 0, 0, 1, 1, 1), cube(1, 1, 1, 2, 2, 2)}},
        {"a rimmed tier on a base", Kind::Union, {base, tier, rim}},
        {"spheres sharing an equator", Kind::Union, {sphere, tall}},
        {"spheres sharing an equator: intersection", Kind::Intersection, {sphere, flat}},
        {"spheres sharing an equator: difference", Kind::Difference, {sphere, flat}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const Solid*> inputs;
        for (const Solid& s : c.inputs) inputs.push_back(&s);
        Solid ours;
        boolean::Refusal why{};
        ASSERT_TRUE(boolean::run(inputs, c.kind, ours, &why)) << "refused: " << int(why);
        expectManifold(ours);
        expectNoNeedles(ours);
        Solid judge = c.inputs[0];
        double parts = exactVolume(judge);
        bool judged = true;
        for (size_t i = 1; i < c.inputs.size() && judged; ++i) {
            parts += (c.kind == Kind::Difference ? -1 : 1) * exactVolume(c.inputs[i]);
            judge = boolean::cgalBoolean(judge, c.inputs[i], c.kind);
            judged = judge.ok();
        }
        const double v = judged ? exactVolume(judge) : parts;
        if (!judged) {
            // Only a union of parts that merely touch, or a difference
            // whose cutter touches the first from inside, is refused by
            // CGAL.
            ASSERT_NE(c.kind, Kind::Intersection);
            EXPECT_NEAR(boolean::cgalBoolean(c.inputs[0], c.inputs[1], Kind::Intersection).volume(),
                        c.kind == Kind::Union ? 0 : c.inputs[1].volume(), 1e-12);
        }
        EXPECT_NEAR(exactVolume(ours), v, 1e-9 * std::max(1.0, std::abs(v)));
    }
}

// Boxes with corners on a coarse grid, two and three at a time, in one
// pass: the engine answers every pair and nearly every three, without a
// needle, and agrees with CGAL's chain of operations.
TEST(BooleanEngineTest, BoxesOnAGridInOnePassAreAnswered) {
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> at(0, 4);
    int judged = 0, threes = 0, threesRefused = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        auto randomBox = [&]() {
            int lo[3], hi[3];
            for (int k = 0; k < 3; ++k) {
                lo[k] = at(rng);
                do hi[k] = at(rng);
                while (hi[k] == lo[k]);
                if (hi[k] < lo[k]) std::swap(lo[k], hi[k]);
            }
            return cube(0.5 * lo[0], 0.5 * lo[1], 0.5 * lo[2], 0.5 * hi[0], 0.5 * hi[1], 0.5 * hi[2]);
        };
        std::vector<Solid> boxes{randomBox(), randomBox()};
        if (round % 3 == 2) boxes.push_back(randomBox());
        const Kind kind = Kind(round % 3);
        std::vector<const Solid*> inputs;
        for (const Solid& b : boxes) inputs.push_back(&b);
        Solid ours;
        boolean::Refusal why{};
        threes += boxes.size() == 3;
        if (!boolean::run(inputs, kind, ours, &why)) {
            EXPECT_EQ(boxes.size(), 3u) << "refused: " << boolean::refusalName(why);
            ++threesRefused;
            continue;
        }
        Solid judge = boxes[0];
        for (size_t i = 1; i < boxes.size() && judge.ok(); ++i) judge = boolean::cgalBoolean(judge, boxes[i], kind);
        // CGAL refuses results with an edge of four faces.
        if (!judge.ok()) continue;
        ++judged;
        expectManifold(ours);
        expectNoNeedles(ours);
        const double v = exactVolume(judge);
        EXPECT_NEAR(exactVolume(ours), v, 1e-9 * std::max(1.0, std::abs(v)));
        EXPECT_NEAR(exactArea(ours), exactArea(judge), 1e-9 * std::max(1.0, exactArea(judge)));
    }
    EXPECT_GT(judged, 150);
    EXPECT_LE(threesRefused * 20, threes);
}

TEST(BooleanEngineTest, RandomPrimitivesAgreeWithCorefinement) {
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<double> pos(-1, 1), angle(0, 2 * kPi), size(0.3, 1.2);
    int refused = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        auto randomSolid = [&]() {
            const Xform xf = Xform::translation({pos(rng), pos(rng), pos(rng)}) *
                             Xform::rotation(angle(rng), {pos(rng), pos(rng), pos(rng) + 2}, {0, 0, 0});
            if (rng() % 2) return cylinder(size(rng), 2 * size(rng), 8 + int(rng() % 24), xf);
            const double s = size(rng);
            return cube(0, 0, 0, s, size(rng), size(rng)).transformed(xf);
        };
        const Solid a = randomSolid(), b = randomSolid();
        const Kind kind = Kind(round % 3);
        const Solid* inputs[2] = {&a, &b};
        Solid ours;
        if (!boolean::run(inputs, kind, ours)) {
            ++refused;
            continue;
        }
        expectAgreement(a, b, kind, false);
    }
    // Random placements are in general position: the engine decides them.
    EXPECT_EQ(refused, 0);
}

TEST(BooleanEngineTest, BoxesOnAGridAgreeWithCorefinement) {
    // Boxes and prisms with corners on a coarse grid: faces on shared
    // planes, edges on shared lines and corners on shared points at every
    // turn. Whatever the engine answers is CGAL's answer.
    std::mt19937 rng(7321);
    auto at = [&](int n) { return 0.25 * double(rng() % unsigned(n)); };
    auto randomSolid = [&]() {
        const double x = at(8), y = at(8), z = at(8);
        if (rng() % 3 == 0)
            return cylinder(0.25 * double(1 + rng() % 4), 0.25 * double(1 + rng() % 8), 4 * int(1 + rng() % 4),
                            Xform::translation({x, y, z}));
        return cube(x, y, z, x + 0.25 + at(8), y + 0.25 + at(8), z + 0.25 + at(8));
    };
    int answered = 0;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        const Solid a = randomSolid(), b = randomSolid();
        const Kind kind = Kind(round % 3);
        SCOPED_TRACE(kindName(kind));
        const Solid* inputs[2] = {&a, &b};
        Solid ours;
        if (!boolean::run(inputs, kind, ours)) continue;
        ++answered;
        expectManifold(ours);
        const Solid judge = boolean::cgalBoolean(a, b, kind);
        if (!judge.ok()) continue;
        const double v = exactVolume(judge), area = exactArea(judge);
        EXPECT_NEAR(exactVolume(ours), v, 1e-9 * std::max(1.0, std::abs(v)));
        EXPECT_NEAR(exactArea(ours), area, 1e-9 * std::max(1.0, area));
        EXPECT_EQ(ours.pieces().size(), judge.pieces().size());
    }
    // Solids touching along an edge come out side by side, each with its
    // own copy of the edge, and a skin of no thickness where they touch
    // along a face goes; nearly everything is answered.
    EXPECT_GE(answered, 149);
}

// The engine's difference of the plate and all cutters in one pass, and
// CGAL's chain of pairwise differences to judge it.
void differenceInOnePass(const Solid& plate, const std::vector<Solid>& cutters, Solid& ours, Solid& judge) {
    std::vector<const Solid*> inputs{&plate};
    for (const Solid& c : cutters) inputs.push_back(&c);
    boolean::Refusal why{};
    ASSERT_TRUE(boolean::run(inputs, Kind::Difference, ours, &why)) << int(why);
    judge = plate;
    for (const Solid& c : cutters) judge = boolean::cgalBoolean(judge, c, Kind::Difference);
}

TEST(BooleanEngineTest, ManyRandomPrimitivesInOnePass) {
    // A few hundred cylinders and boxes at random places and angles, crossing
    // each other many times over: their union, and a slab with all of them
    // cut from it, each in one pass, judged by a chain of CGAL's pairwise
    // operations.
    std::mt19937 rng(1214);
    std::uniform_real_distribution<double> pos(0, 8), angle(0, 2 * kPi), axis(-1, 1), size(0.2, 0.9);
    std::vector<Solid> parts;
    for (int i = 0; i < 240; ++i) {
        const Xform xf = Xform::translation({pos(rng), pos(rng), pos(rng) / 4}) *
                         Xform::rotation(angle(rng), {axis(rng), axis(rng), axis(rng) + 2.5}, {0, 0, 0});
        if (i % 2)
            parts.push_back(cylinder(size(rng) / 2, 2 * size(rng), 6 + int(rng() % 8), xf));
        else
            parts.push_back(cube(0, 0, 0, size(rng), size(rng), size(rng)).transformed(xf));
    }
    std::vector<const Solid*> inputs;
    for (const Solid& p : parts) inputs.push_back(&p);
    Solid joined;
    boolean::Refusal why{};
    ASSERT_TRUE(boolean::run(inputs, Kind::Union, joined, &why)) << int(why);
    expectManifold(joined);
    // Thin faces are expected where so many surfaces cross; what matters is
    // that the result is sound input for the next boolean, CGAL's included.
    const Solid probe = cube(3.1, 3.2, -0.3, 5.3, 5.4, 2.7).transformed(Xform::rotation(0.3, {1, 1, 1}, {4, 4, 1}));
    const Solid further = boolean::cgalBoolean(joined, probe, Kind::Difference);
    EXPECT_TRUE(further.ok());
    Solid judge = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) judge = boolean::cgalBoolean(judge, parts[i], Kind::Union);
    ASSERT_TRUE(judge.ok());
    EXPECT_NEAR(exactVolume(joined), exactVolume(judge), 1e-9 * exactVolume(judge));
    EXPECT_EQ(joined.pieces().size(), judge.pieces().size());

    const Solid slab = cube(-1, -1, 0.5, 9.5, 9.5, 1.5);
    Solid ours, cut;
    differenceInOnePass(slab, parts, ours, cut);
    ASSERT_TRUE(cut.ok());
    expectManifold(ours);
    EXPECT_TRUE(boolean::cgalBoolean(ours, probe, Kind::Difference).ok());
    EXPECT_NEAR(exactVolume(ours), exactVolume(cut), 1e-9 * exactVolume(cut));
    EXPECT_EQ(ours.pieces().size(), cut.pieces().size());
}

TEST(BooleanEngineTest, ListOperationsInOnePass) {
    // A plate with a row of turned cutters, each crossing the plate's top and
    // its neighbours: one difference, judged by the pairwise CGAL chain.
    const Solid plate = cube(0, 0, 0, 10, 4, 1);
    std::vector<Solid> cutters;
    for (int i = 0; i < 12; ++i)
        cutters.push_back(cylinder(0.5, 2, 24, Xform::translation({0.6 + 0.8 * i, 2, 0.3}) *
                                                   Xform::rotation(0.05 * i + 0.01, {1, 0.3, 0}, {0, 0, 0})));
    std::vector<const Solid*> inputs{&plate};
    for (const Solid& c : cutters) inputs.push_back(&c);
    Solid ours, judge;
    differenceInOnePass(plate, cutters, ours, judge);
    expectManifold(ours);
    EXPECT_NEAR(exactVolume(ours), exactVolume(judge), 1e-9 * exactVolume(judge));

    boolean::Refusal why{};
    Solid joined;
    ASSERT_TRUE(boolean::run(inputs, Kind::Union, joined, &why)) << int(why);
    Solid judgeUnion = plate;
    for (const Solid& c : cutters) judgeUnion = boolean::cgalBoolean(judgeUnion, c, Kind::Union);
    expectManifold(joined);
    EXPECT_NEAR(exactVolume(joined), exactVolume(judgeUnion), 1e-9 * exactVolume(judgeUnion));
    EXPECT_EQ(joined.pieces().size(), judgeUnion.pieces().size());
}

// Holes bored from all over a ball's top half to past its centre, as the
// through seats of a paved ball run: deep inside, every hole crosses nearly
// every other, and most of what they cut there lies inside several holes at
// once. Each operation in one pass agrees with CGAL's chain of pairwise ones.
TEST(BooleanEngineTest, HolesMeetingDeepInABallInOnePass) {
    const Solid ball = Solid::sphere({0, 0, 0}, 5, 48);
    std::vector<Solid> holes;
    const int count = 14;
    for (int i = 0; i < count; ++i) {
        // Directions spread over the top half, each hole a little off the
        // centre so that no three axes meet in one point.
        const double z = 1 - (i + 0.5) / count, r = std::sqrt(1 - z * z), a = i * 2.39996323;
        const Vector3 d(r * std::cos(a), r * std::sin(a), z);
        Vector3 turn = cross(Vector3(0, 0, 1), d * -1.0);
        const double angle = std::acos(std::clamp(dot(Vector3(0, 0, 1), d * -1.0), -1.0, 1.0));
        if (!turn.unitize()) turn = Vector3(1, 0, 0);
        const Point3 top = Point3(0, 0, 0) + d * 5.4 + Vector3(0.013 * i, -0.007 * i, 0.011 * (i % 3));
        holes.push_back(cylinder(0.45, 6.6, 20, Xform::translation(top - Point3(0, 0, 0)) *
                                                    Xform::rotation(angle, turn, {0, 0, 0})));
    }
    struct Case {
        const char* name;
        Kind kind;
        std::vector<Solid> inputs;
    };
    std::vector<Solid> ballAndHoles{ball};
    ballAndHoles.insert(ballAndHoles.end(), holes.begin(), holes.end());
    const Case cases[] = {
        {"the holes cut from the ball", Kind::Difference, ballAndHoles},
        {"the holes joined", Kind::Union, holes},
        {"what the ball and the first holes share", Kind::Intersection,
         {ball, holes[0], holes[1].transformed(Xform::translation({0.1, 0, 0}))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const Solid*> inputs;
        for (const Solid& s : c.inputs) inputs.push_back(&s);
        Solid ours;
        boolean::Refusal why{};
        ASSERT_TRUE(boolean::run(inputs, c.kind, ours, &why)) << boolean::refusalName(why);
        Solid judge = c.inputs[0];
        for (size_t i = 1; i < c.inputs.size(); ++i) judge = boolean::cgalBoolean(judge, c.inputs[i], c.kind);
        ASSERT_TRUE(judge.ok());
        expectManifold(ours);
        const double v = exactVolume(judge);
        ASSERT_GT(v, 0.1);
        EXPECT_NEAR(exactVolume(ours), v, 1e-9 * v);
        EXPECT_NEAR(exactArea(ours), exactArea(judge), 1e-9 * exactArea(judge));
        EXPECT_EQ(ours.pieces().size(), judge.pieces().size());
    }
}

TEST(BooleanEngineTest, CuttersFlushWithTheMetalInOnePass) {
    // Seats cut from a plate in one difference, their tops on the plate's
    // top and some through its bottom, two of them overlapping: the faces
    // they share with the plate open as they would in the limit.
    const Solid plate = cube(0, 0, 0, 10, 4, 1);
    std::vector<Solid> cutters;
    for (int i = 0; i < 8; ++i) {
        const double depth = i % 2 ? 1.0 : 0.6;
        cutters.push_back(cylinder(0.45, depth, 16 + 2 * i, Xform::translation({0.8 + 1.1 * i, 2, 1 - depth})));
    }
    cutters.push_back(cylinder(0.45, 0.6, 20, Xform::translation({1.3, 2.2, 0.4})));
    Solid ours, judge;
    differenceInOnePass(plate, cutters, ours, judge);
    ASSERT_TRUE(judge.ok());
    expectManifold(ours);
    expectNoNeedles(ours);
    EXPECT_NEAR(exactVolume(ours), exactVolume(judge), 1e-9 * exactVolume(judge));
    EXPECT_NEAR(exactArea(ours), exactArea(judge), 1e-9 * exactArea(judge));
    EXPECT_EQ(ours.pieces().size(), judge.pieces().size());
}

TEST(BooleanEngineTest, ManyPartsInOnePassKeepStepsFarBelowAMicron) {
    // A row of 2,000 blocks side by side on a plate, like a row of settings
    // without gaps: every block shares faces with the plate and with its
    // neighbours, so the inputs are moved apart. One block stands 20 nm
    // taller than the rest. How far the inputs move apart, and so what the
    // fold takes for a strip of no width, must not grow with their number:
    // the step is the shape's own and stays.
    constexpr int kBlocks = 2000;
    constexpr double kSide = 0.3, kTaller = 2e-5;
    const Solid plate = cube(0, 0, -1, kSide * kBlocks, 1, 0);
    std::vector<Solid> blocks;
    for (int i = 0; i < kBlocks; ++i)
        blocks.push_back(cube(kSide * i, 0.2, 0, kSide * (i + 1), 0.5, i == kBlocks / 2 ? kSide + kTaller : kSide));
    std::vector<const Solid*> inputs{&plate};
    for (const Solid& b : blocks) inputs.push_back(&b);
    Solid joined;
    boolean::Refusal why{};
    ASSERT_TRUE(boolean::run(inputs, Kind::Union, joined, &why)) << "refused: " << int(why);
    expectManifold(joined);
    EXPECT_EQ(joined.pieces().size(), 1u);
    // The parts only touch, so their volumes add up.
    double volume = 0;
    for (const Solid* s : inputs) volume += exactVolume(*s);
    EXPECT_NEAR(exactVolume(joined), volume, 1e-11 * volume);
    const std::vector<double>& exact = joined.impl().exact;
    size_t onTop = 0;
    for (size_t v = 2; v < exact.size(); v += 3) onTop += exact[v] == double(float(kSide + kTaller));
    EXPECT_EQ(onTop, 4u);
}

// One large face crossed many times over: rods lying across a slab's top
// put several curves from rim to rim into each of its two triangles, a rod
// across the diagonal bends a curve through both, and posts standing in
// the face leave closed curves inside one triangle or across both.
TEST(BooleanEngineTest, ManyCurvesAcrossOneFaceAreCutRight) {
    const Solid slab = cube(0, 0, 0, 10, 10, 2);
    const Xform alongX = Xform::rotation(kPi / 2, {0, 1, 0}, {0, 0, 0});
    std::vector<Solid> tools;
    for (int i = 0; i < 5; ++i)
        tools.push_back(cylinder(0.31 + 0.047 * i, 12.3, 12 + 2 * i,
                                 Xform::translation({-1.1, 1.3 + 1.7 * i, 2.13 - 0.097 * i}) * alongX *
                                     Xform::rotation(0.1 * i + 0.05, {0, 0, 1}, {0, 0, 0})));
    tools.push_back(cylinder(0.35, 16, 18,
                             Xform::translation({-1.03, -0.98, 1.93}) *
                                 Xform::rotation(kPi / 4, {0, 0, 1}, {0, 0, 0}) * alongX));
    tools.push_back(cylinder(0.25, 1.07, 10, Xform::translation({7.03, 2.21, 1.53})));
    tools.push_back(cylinder(0.26, 1.03, 11, Xform::translation({2.41, 7.12, 1.61})));
    tools.push_back(cylinder(0.21, 1.05, 9, Xform::translation({5.13, 5.07, 1.47})));
    for (Kind kind : {Kind::Difference, Kind::Union}) {
        SCOPED_TRACE(kindName(kind));
        std::vector<const Solid*> inputs{&slab};
        for (const Solid& t : tools) inputs.push_back(&t);
        Solid ours;
        boolean::Refusal why{};
        ASSERT_TRUE(boolean::run(inputs, kind, ours, &why)) << int(why);
        expectAsCgalMakesIt(ours, slab, tools, kind);
    }
}

// Seats crowded into one triangle of a slab's top face, each overlapping
// its neighbours, as a pavé's cutters are: that one triangle is crossed by
// hundreds of segments, and where two seats' walls cross inside it their
// curves meet at points shared by three surfaces, every one of which must
// be found once. Cut and joined, the engine agrees with CGAL and gives the
// same result on one thread and on eight.
TEST(BooleanEngineTest, SeatsCrowdedIntoOneTriangleAreCutRight) {
    const Solid slab = cube(0, 0, 0, 10, 10, 2);
    std::vector<Solid> seats;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int k = 3 * i + j;
            seats.push_back(cylinder(0.45 + 0.003 * k, 1.7 + 0.011 * k, 24,
                                     Xform::translation({1.2 + 0.7 * i + 0.017 * j, 5.0 + 0.7 * j + 0.013 * i,
                                                         0.9 + 0.007 * k}) *
                                         Xform::rotation(0.05 + 0.09 * k, {0, 0, 1}, {0, 0, 0})));
        }
    for (Kind kind : {Kind::Difference, Kind::Union}) {
        SCOPED_TRACE(kindName(kind));
        std::vector<const Solid*> inputs{&slab};
        for (const Solid& s : seats) inputs.push_back(&s);
        Solid one, eight;
        ASSERT_TRUE(runOnOneAndEight(inputs, kind, one, eight));
        EXPECT_EQ(one.impl().exact, eight.impl().exact);
        EXPECT_EQ(one.mesh().indices, eight.mesh().indices);
        expectAsCgalMakesIt(eight, slab, seats, kind);
    }
}

// Two cubes of one solid that share a single corner vertex: the faces
// round that vertex form two fans, one per cube. A cutter that takes a
// piece off one cube, or the shared corner off both, leaves exactly what
// it should of each.
TEST(BooleanEngineTest, CubesTouchingAtOneSharedVertexAreCutRight) {
    Mesh pinched = test::box({0, 0, 0}, {1, 1, 1});
    const Mesh second = test::box({1, 1, 1}, {2, 2, 2});
    std::vector<uint32_t> to(second.vertexCount());
    for (uint32_t v = 0; v < second.vertexCount(); ++v) {
        const float* p = &second.positions[3 * v];
        to[v] = UINT32_MAX;
        for (uint32_t u = 0; u < 8 && to[v] == UINT32_MAX; ++u)
            if (std::equal(p, p + 3, &pinched.positions[3 * u])) to[v] = u;
        if (to[v] == UINT32_MAX) to[v] = pinched.addVertex(p[0], p[1], p[2]);
    }
    for (size_t t = 0; t < second.triangleCount(); ++t)
        pinched.addTri(to[second.indices[3 * t]], to[second.indices[3 * t + 1]], to[second.indices[3 * t + 2]]);
    ASSERT_EQ(pinched.vertexCount(), 15u);
    const Solid a(pinched);
    ASSERT_TRUE(a.ok());
    struct Case {
        const char* what;
        BoundingBox cutter;
        double volume;
    };
    const Case cases[] = {
        {"a notch in the first cube", {{0.5, -1, -1}, {3, 0.5, 3}}, 2 - 0.25},
        {"the shared corner off both", {{0.75, 0.75, 0.75}, {1.25, 1.25, 1.25}}, 2 - 2 * 0.015625},
        {"half of the second cube", {{1.5, -1, -1}, {3, 3, 3}}, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Solid b = cube(c.cutter.min.x, c.cutter.min.y, c.cutter.min.z, c.cutter.max.x, c.cutter.max.y,
                             c.cutter.max.z);
        const Solid* inputs[2] = {&a, &b};
        Solid ours;
        boolean::Refusal why = boolean::Refusal::None;
        ASSERT_TRUE(boolean::run(inputs, Kind::Difference, ours, &why)) << "refused: " << int(why);
        expectManifold(ours);
        EXPECT_NEAR(exactVolume(ours), c.volume, 1e-9);
    }
}

// Two corners of a turned head, each a pair of faces closed into a
// tetrahedron: an edge of one passes an edge of the other less than a
// micron's billionth away, where the faces of the second stand at 45° to
// the axes. Where the first edge crosses a face of the second and where
// the second edge crosses a face of the first are two points apart only
// in the coordinate the split of that face projects away; the face is
// split in another projection, and the result is the one corefinement
// gives.
TEST(BooleanEngineTest, CrossingPointsThatProjectToOneAreKeptApart) {
    struct Corner {
        float a[4][3];  // the tetrahedron the faces along one edge close into
        float b[4][3];
    };
    // Faces (0, 1, 3), (2, 0, 3) of a and (0, 1, 2), (1, 3, 2) of b are
    // the ones of the head; the other two close them.
    const Corner corners[] = {
        {{{0x1.0f87ap-52f, 0x1.d8b9d6p+1f, 0x1.e7d3e4p+3f},
          {-0x1.6600e8p-4f, 0x1.c9e32cp+1f, 0x1.e50d92p+3f},
          {0x1.83800ep-5f, 0x1.d9af54p+1f, 0x1.e7d3e4p+3f},
          {0x1.0f87ap-52f, 0x1.c81d8ep+1f, 0x1.e50d92p+3f}},
         {{0x1.b632eep-2f, 0x1.a00e72p+1f, 0x1.ce214ap+3f},
          {0x1p-51f, 0x1.d6d4dp+1f, 0x1.ce214ap+3f},
          {0x1p-51f, 0x1.d6d4dp+1f, 0x1.e7d378p+3f},
          {-0x1.b632eep-2f, 0x1.a00e72p+1f, 0x1.e7d378p+3f}}},
        {{{0x1.5116dcp-53f, 0x1.1abbcep+1f, 0x1.700f3ep+3f},
          {-0x1.fa4b2p-4f, 0x1.eebc7ap+0f, 0x1.6c1b5cp+3f},
          {0x1.fa4b2p-4f, 0x1.1b9b28p+1f, 0x1.6f78e6p+3f},
          {0x1.1fa822p-53f, 0x1.ecf162p+0f, 0x1.6cb11ep+3f}},
         {{0x1.d8914ep-3f, 0x1.c0b034p+0f, 0x1.5f5896p+3f},
          {0x1p-52f, 0x1.fbc25ep+0f, 0x1.5f5896p+3f},
          {0x1p-52f, 0x1.fbc25ep+0f, 0x1.9e92d4p+3f},
          {-0x1.d8914ep-3f, 0x1.c0b034p+0f, 0x1.9e92d4p+3f}}},
    };
    auto tetrahedron = [](const float (&at)[4][3], std::vector<uint32_t> indices) {
        Mesh m;
        for (const auto& p : at) m.positions.insert(m.positions.end(), p, p + 3);
        m.indices = std::move(indices);
        return Solid(m);
    };
    for (const Corner& c : corners) {
        const Solid a = tetrahedron(c.a, {0, 1, 3, 2, 0, 3, 1, 0, 2, 1, 2, 3});
        const Solid b = tetrahedron(c.b, {0, 1, 2, 1, 3, 2, 0, 3, 1, 0, 2, 3});
        ASSERT_GT(a.volume(), 0);
        ASSERT_GT(b.volume(), 0);
        for (Kind kind : {Kind::Difference, Kind::Union, Kind::Intersection}) {
            SCOPED_TRACE(kindName(kind));
            const Solid* inputs[2] = {&a, &b};
            Solid ours;
            boolean::Refusal why{};
            ASSERT_TRUE(boolean::run(inputs, kind, ours, &why)) << boolean::refusalName(why);
            const Solid judge = boolean::cgalBoolean(a, b, kind);
            ASSERT_TRUE(judge.ok());
            expectManifold(ours);
            EXPECT_NEAR(exactVolume(ours), exactVolume(judge), 1e-9 * exactVolume(judge));
            EXPECT_EQ(ours.pieces().size(), judge.pieces().size());
        }
    }
}

// A plate with a grid of blocks resting flush on it: the plate's two top
// triangles are cut into a hundred and more patches by the blocks' footprints,
// all within one block of faces. Joined and cut, the engine agrees with
// CGAL, without handing back, and alike on one thread and on four.
TEST(BooleanEngineTest, AFaceCutIntoManyPatchesAgreesAndDoesNotDependOnThreads) {
    const Solid plate = cube(0, 0, 0, 12, 12, 1);
    std::vector<Solid> blocks;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) blocks.push_back(cube(i + 0.2, j + 0.3, 1, i + 0.8, j + 0.7, 1.6));
    const Solid grid = compose(blocks);
    ASSERT_TRUE(grid.ok());
    for (Kind kind : {Kind::Union, Kind::Difference}) {
        expectAgreement(plate, grid, kind, true);
        const Solid* inputs[2] = {&plate, &grid};
        Solid first, second;
        bool serial = false, parallel = false;
        tbb::task_arena one(1);
        one.execute([&] { serial = boolean::run(inputs, kind, first); });
        tbb::task_arena four(4);
        four.execute([&] { parallel = boolean::run(inputs, kind, second); });
        ASSERT_TRUE(serial && parallel);
        EXPECT_EQ(first.impl().exact, second.impl().exact);
        EXPECT_EQ(first.mesh().indices, second.mesh().indices);
    }
}

TEST(BooleanEngineTest, FinelyMeshedFacesInOnePlaneAgreeAndDoNotDependOnThreads) {
    // A block standing on a plate, both finely meshed on grids that do not
    // line up, so that thousands of triangles lie in one plane with others
    // and cross there, as the caps of stacked tiers do.
    const Solid plate(test::gridBox({0, 0, 0}, {12, 12, 1}, 48, 48, 4));
    const Solid block(test::gridBox({2.13, 3.07, 1}, {9.71, 8.93, 2.5}, 37, 29, 6));
    for (Kind kind : {Kind::Union, Kind::Difference}) {
        SCOPED_TRACE(kindName(kind));
        expectAgreement(plate, block, kind, true);
        const std::vector<const Solid*> inputs{&plate, &block};
        Solid one, eight;
        ASSERT_TRUE(runOnOneAndEight(inputs, kind, one, eight));
        EXPECT_EQ(one.impl().exact, eight.impl().exact);
        EXPECT_EQ(one.mesh().indices, eight.mesh().indices);
        EXPECT_EQ(one.impl().triangleIds, eight.impl().triangleIds);
    }
}

TEST(BooleanEngineTest, ResultsDoNotDependOnThreads) {
    // Two spheres joined, and a plate with a grid of seats cut from it in
    // one pass (many cut triangles, whose edges are matched across).
    const Solid a = Solid::sphere({0, 0, 0}, 5, 120);
    const Solid b = Solid::sphere({3.1, 0.2, 0.3}, 4, 100);
    const Solid plate = cube(0, 0, 0, 12, 6, 1.5);
    std::vector<Solid> seats;
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 3; ++j)
            seats.push_back(cylinder(0.7, 1.2, 24, Xform::translation({1.1 + 1.95 * i, 1.05 + 1.9 * j, 0.9})));
    std::vector<const Solid*> cut{&plate};
    for (const Solid& s : seats) cut.push_back(&s);
    const std::vector<const Solid*> joined{&a, &b};
    // A grid of separate stacks, each a cube resting on another and a third
    // across their shared face: a result of many pieces, more than a block
    // of vertices holds, each measured for flatness on its own.
    std::vector<Solid> stacks;
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 20; ++j) {
            const double x = 3.0 * i, y = 3.0 * j;
            stacks.push_back(cube(x, y, 0, x + 1, y + 1, 1));
            stacks.push_back(cube(x, y, 1, x + 1, y + 1, 2));
            stacks.push_back(cube(x + 0.5, y + 0.25, 0.5, x + 1.5, y + 0.75, 1.5));
        }
    std::vector<const Solid*> stacked;
    for (const Solid& s : stacks) stacked.push_back(&s);
    for (const auto& [inputs, kind] :
         {std::pair{joined, Kind::Union}, std::pair{cut, Kind::Difference}, std::pair{stacked, Kind::Union}}) {
        SCOPED_TRACE(kindName(kind));
        Solid first, second;
        bool serial = false;
        tbb::task_arena one(1);
        one.execute([&] { serial = boolean::run(inputs, kind, first); });
        ASSERT_TRUE(serial);
        tbb::task_arena all(4);
        bool parallel = false;
        all.execute([&] { parallel = boolean::run(inputs, kind, second); });
        ASSERT_TRUE(parallel);
        EXPECT_EQ(first.impl().exact, second.impl().exact);
        EXPECT_EQ(first.mesh().indices, second.mesh().indices);
        EXPECT_EQ(first.impl().triangleIds, second.impl().triangleIds);
        if (inputs.size() == stacked.size()) {
            EXPECT_EQ(first.pieces().size(), 480u);
            EXPECT_GT(first.impl().exact.size() / 3, 3 * 4096u);  // several blocks of vertices
        }
    }
}

// A large plate with a few posts standing on its top face, or cut flush
// with it: the triangles whose faces coincide, or rest on the plate's plane,
// are a few among many. Every triangle the planes give points or cuts
// must be split, the results agree with corefinement, and they do not
// depend on the number of threads.
TEST(BooleanEngineTest, FewPostsOnALargeFaceAreFoundAmongManyTriangles) {
    const Solid plate(test::gridBox({0, 0, 0}, {24, 12, 2}, 96, 48, 4));
    std::vector<Solid> standing, flush, through;
    for (int i = 0; i < 5; ++i) {
        const double x = 2.31 + 4.4 * i, y = 2.13 + 1.9 * i;
        standing.push_back(cylinder(0.45, 1.5, 24, Xform::translation({x, y, 2})));
        flush.push_back(cylinder(0.45, 0.8, 24, Xform::translation({x, y, 1.2})));
        through.push_back(cylinder(0.45, 2.0, 24, Xform::translation({x, y, 1.1})));
    }
    struct Case {
        const char* name;
        const std::vector<Solid>* others;
        Kind kind;
    };
    int inPlane = 0;
    for (const Case& c : {Case{"posts on the top face", &standing, Kind::Union},
                          Case{"holes flush with the top face", &flush, Kind::Difference},
                          Case{"posts through the top face", &through, Kind::Union},
                          Case{"posts through, cut", &through, Kind::Difference}}) {
        SCOPED_TRACE(c.name);
        std::vector<const Solid*> inputs{&plate};
        for (const Solid& s : *c.others) inputs.push_back(&s);
        // Every triangle with plane data is among the split ones.
        boolean::Work w;
        w.stopAtTie = true;
        ASSERT_TRUE(boolean::loadInputs(inputs, c.kind, w, false));
        boolean::findPairs(w);
        ASSERT_TRUE(boolean::findCrossings(w));
        if (w.inPlane && !w.tied && boolean::findPlanePoints(w)) {
            ASSERT_TRUE(boolean::findTriplePoints(w));
            ++inPlane;
            size_t withData = 0;
            for (uint32_t t = 0; t < w.triInput.size(); ++t) {
                if (!boolean::hasPlaneData(w, t)) continue;
                ++withData;
                EXPECT_TRUE(std::binary_search(w.cutTriangles.begin(), w.cutTriangles.end(), t)) << t;
            }
            EXPECT_GT(withData, 0u);
            EXPECT_LT(withData, w.triInput.size() / 20);
        }
        // The whole operation: as corefinement has it, on one thread and
        // on eight alike.
        Solid one, eight;
        ASSERT_TRUE(runOnOneAndEight(inputs, c.kind, one, eight));
        EXPECT_EQ(one.impl().exact, eight.impl().exact);
        EXPECT_EQ(one.mesh().indices, eight.mesh().indices);
        EXPECT_EQ(one.impl().triangleIds, eight.impl().triangleIds);
        expectManifold(one);
        Solid judge = plate;
        for (const Solid& s : *c.others) {
            judge = boolean::cgalBoolean(judge, s, c.kind);
            ASSERT_TRUE(judge.ok());
        }
        const double v = exactVolume(judge);
        EXPECT_NEAR(exactVolume(one), v, 1e-9 * std::max(1.0, std::abs(v)));
    }
    // The posts on the face and the flush holes take the exact road.
    EXPECT_EQ(inPlane, 2);
}

// A result of the engine is known closed with one fan of faces round every
// vertex, and a later operation on it looks again only at the vertices
// whose faces it changed. Here large results of the engine take a few
// posts, holes, a hollow that another result of the engine leaves (its
// faces all kept, turned), half of them cut away, and solids touching at a
// corner beside them: each comes out as from inputs not so marked, as
// corefinement has it, closed, and alike on one thread and on eight.
TEST(BooleanEngineTest, ResultsOfTheEngineAreLookedAtOnlyWhereTheyChange) {
    const Solid plate(test::gridBox({0, 0, 0}, {24, 12, 2}, 96, 48, 4));
    auto engine = [](std::vector<const Solid*> inputs, Kind kind) {
        Solid out;
        EXPECT_TRUE(boolean::run(inputs, kind, out));
        return out;
    };
    const Solid corner = cube(23.5, 11.5, 1.5, 24.5, 12.5, 2.5);
    const Solid made = engine({&plate, &corner}, Kind::Union);
    const Solid inner1 = cube(10.2, 4.1, 0.6, 11.3, 5.2, 1.3), inner2 = cube(10.9, 4.7, 0.9, 12.1, 5.9, 1.6);
    const Solid hollow = engine({&inner1, &inner2}, Kind::Union);
    const Solid touchA = cube(30, 0, 0, 31, 1, 1), touchB = cube(31, 1, 1, 32, 2, 2);
    const Solid touching = engine({&touchA, &touchB}, Kind::Union);
    ASSERT_TRUE(made.impl().fansChecked.load());
    ASSERT_TRUE(hollow.impl().fansChecked.load());
    ASSERT_TRUE(touching.impl().fansChecked.load());
    std::vector<Solid> posts;
    for (int i = 0; i < 5; ++i)
        posts.push_back(cylinder(0.45, 2.0, 24, Xform::translation({2.31 + 4.4 * i, 2.13 + 1.9 * i, 1.1})));
    const Solid half = cube(-1, -1, -1, 12.37, 13, 3);
    // Meets the plate in one point, or along its edge: the result is split
    // there.
    const Solid atCorner = cube(-1, -1, -1, 0, 0, 0), alongEdge = cube(-1, -1, 0, 0, 0, 2);
    struct Case {
        const char* name;
        std::vector<const Solid*> others;
        Kind kind;
    };
    std::vector<const Solid*> postsAndHollow{&hollow};
    for (const Solid& p : posts) postsAndHollow.push_back(&p);
    std::vector<const Solid*> justPosts;
    for (const Solid& p : posts) justPosts.push_back(&p);
    std::vector<const Solid*> postsAndTouching = justPosts;
    postsAndTouching.push_back(&touching);
    for (const Case& c : {Case{"posts", justPosts, Kind::Union}, Case{"holes", justPosts, Kind::Difference},
                          Case{"holes and a hollow", postsAndHollow, Kind::Difference},
                          Case{"half cut away", {&half}, Kind::Intersection},
                          Case{"posts and solids touching at a corner", postsAndTouching, Kind::Union},
                          Case{"a cube meeting it in one point", {&atCorner}, Kind::Union},
                          Case{"a cube meeting it along an edge", {&alongEdge}, Kind::Union}}) {
        SCOPED_TRACE(c.name);
        std::vector<const Solid*> inputs{&made};
        inputs.insert(inputs.end(), c.others.begin(), c.others.end());
        Solid one, eight, unmarked;
        ASSERT_TRUE(runOnOneAndEight(inputs, c.kind, one, eight));
        // The same inputs, none of them marked: every vertex looked at.
        std::vector<bool> marked;
        for (const Solid* s : inputs) {
            marked.push_back(s->impl().fansChecked.load());
            s->impl().fansChecked.store(false);
        }
        const bool full = boolean::run(inputs, c.kind, unmarked);
        for (size_t i = 0; i < inputs.size(); ++i) inputs[i]->impl().fansChecked.store(marked[i]);
        ASSERT_TRUE(full);
        for (const Solid* other : {&eight, &unmarked}) {
            EXPECT_EQ(one.impl().exact, other->impl().exact);
            EXPECT_EQ(one.mesh().indices, other->mesh().indices);
            EXPECT_EQ(one.impl().triangleIds, other->impl().triangleIds);
        }
        EXPECT_TRUE(one.impl().fansChecked.load());
        expectManifold(one);
        EXPECT_TRUE(closedByIndex(one.impl().mesh.indices));
        // The solids that only touch the rest at a point add their own
        // volume and pieces.
        Solid judge = made;
        double apart = 0;
        size_t apartPieces = 0;
        for (const Solid* s : c.others) {
            if (s == &touching || s == &atCorner || s == &alongEdge) {
                apart += exactVolume(*s);
                apartPieces += s->pieces().size();
                continue;
            }
            judge = boolean::cgalBoolean(judge, *s, c.kind);
            ASSERT_TRUE(judge.ok());
        }
        const double v = exactVolume(judge) + apart;
        EXPECT_NEAR(exactVolume(one), v, 1e-9 * std::max(1.0, std::abs(v)));
        EXPECT_EQ(one.pieces().size(), judge.pieces().size() + apartPieces);
    }
    EXPECT_EQ(touching.pieces().size(), 2u);
}

TEST(BooleanEngineTest, TrimsCutByThePlaneAsOneMoreSolid) {
    // A dense sphere cut by a tilted plane: the engine does it (no fallback),
    // and the two sides add up to the whole.
    const Solid s = Solid::sphere({0, 0, 0}, 5, 160);
    const Plane plane({0.1, 0.2, 0.3}, {1, 2, 3});
    Plane flipped = plane;
    flipped.flip();
    const uint64_t before = boolean::fallbackCount();
    const Solid below = s.trimmed(plane), above = s.trimmed(flipped);
    EXPECT_EQ(boolean::fallbackCount(), before);
    expectManifold(below);
    expectManifold(above);
    EXPECT_NEAR(exactVolume(below) + exactVolume(above), exactVolume(s), 1e-9 * exactVolume(s));
    EXPECT_LT(below.bbox().max.z, 5.0);
    EXPECT_EQ(below.inputIds(), std::vector<SolidId>{s.originalId()});
}

// The double positions of every vertex: the exact ones where the solid
// keeps them, its float positions otherwise.
std::vector<double> positionsOf(const Solid& s) {
    const Solid::Impl& impl = s.impl();
    if (impl.exact.size() == impl.mesh.positions.size()) return impl.exact;
    return {impl.mesh.positions.begin(), impl.mesh.positions.end()};
}

TEST(BooleanEngineTest, ListUnionOfSolidsWhoseBoxesAreApartIsTheEnginesOwn) {
    const bool was = boolean::engineEnabled();
    boolean::setEngineEnabled(true);
    const Solid plate(test::gridBox({0, 0, 0}, {24, 12, 2}, 48, 24, 4));
    const Solid corner = cube(23.5, 11.5, 1.5, 24.5, 12.5, 2.5);
    Solid made;
    {
        const Solid* both[2] = {&plate, &corner};
        ASSERT_TRUE(boolean::run(both, Kind::Union, made));
    }
    const Solid above = cube(2, 2, 3.5, 20, 9, 4.5);
    const Solid post = cylinder(0.45, 2.0, 24, Xform::translation({30.2, 3.1, 0.4}));
    const Solid far = cube(-9, -9, -9, -8, -8, -8);
    // Inside the box of the plate and its corner block, above the plate.
    const Solid overPlate = cube(2, 2, 2.2, 3, 3, 2.4);
    // Its box shares the plate's top plane.
    const Solid onTop = cube(5, 5, 2, 6, 6, 3);
    struct Case {
        const char* name;
        std::vector<const Solid*> inputs;
        uint64_t engineOperations;
    };
    for (const Case& c : {Case{"two blocks apart", {&far, &above}, 0},
                          Case{"an engine result, a block above it and a post beside it", {&made, &above, &post}, 0},
                          Case{"a block apart before the engine result", {&far, &made, &post}, 0},
                          Case{"a block apart whose box meets the plate's", {&made, &overPlate, &far}, 1},
                          Case{"a block whose box shares the plate's top", {&made, &onTop}, 1}}) {
        SCOPED_TRACE(c.name);
        std::vector<Solid> given;
        for (const Solid* s : c.inputs) given.push_back(*s);
        const boolean::Tally before = boolean::tally();
        const Solid listed = unite(given);
        EXPECT_EQ((boolean::tally() - before).engineOperations, c.engineOperations);
        Solid full;
        ASSERT_TRUE(boolean::run(c.inputs, Kind::Union, full));
        ASSERT_TRUE(listed.ok());
        EXPECT_EQ(positionsOf(listed), positionsOf(full));
        EXPECT_EQ(listed.mesh().positions, full.mesh().positions);
        EXPECT_EQ(listed.mesh().indices, full.mesh().indices);
        EXPECT_EQ(listed.impl().triangleIds, full.impl().triangleIds);
        EXPECT_FALSE(listed.crossesItself());
        expectManifold(listed);
    }
    boolean::setEngineEnabled(was);
}

TEST(BooleanEngineTest, SolidsUseItWhenSwitchedOnAndFallBackOnTies) {
    boolean::setEngineEnabled(true);
    const uint64_t before = boolean::fallbackCount();
    // General position: the engine answers, nothing falls back.
    const Solid a = cube(0, 0, 0, 2, 2, 2);
    const Solid b = cube(1, 1, 1, 3, 3, 3).transformed(Xform::rotation(0.1, {1, 2, 3}, {2, 2, 2}));
    const Solid u = unite(a, b);
    EXPECT_EQ(boolean::fallbackCount(), before);
    const Solid judge = boolean::cgalBoolean(a, b, Kind::Union);
    EXPECT_NEAR(exactVolume(u), exactVolume(judge), 1e-9 * exactVolume(judge));
    // Two cubes sharing their side planes: the strips between the
    // coinciding faces fold away and the engine answers.
    const Solid d = subtract(cube(0, 0, 0, 1, 1, 1), cube(0.5, 0, 0, 1.5, 1, 1));
    EXPECT_EQ(boolean::fallbackCount(), before);
    EXPECT_NEAR(d.volume(), 0.5, 1e-9);
    EXPECT_EQ(d.bbox(), BoundingBox({0, 0, 0}, {0.5, 1, 1}));
    // Two cubes touching along an edge: the engine answers, and the two
    // come out side by side, each with its own copy of the edge.
    const Solid touching = unite(cube(0, 0, 0, 1, 1, 1), cube(1, 1, 0, 2, 2, 1));
    EXPECT_EQ(boolean::fallbackCount(), before);
    EXPECT_NEAR(touching.volume(), 2, 1e-9);
    EXPECT_EQ(touching.pieces().size(), 2u);
    // A fallback (an input turned inside out) is counted under the reason
    // the engine gave.
    uint64_t byReasonBefore = 0;
    for (int r = 0; r < int(boolean::Refusal::Count); ++r) byReasonBefore += boolean::fallbackCount(boolean::Refusal(r));
    const uint64_t insideOutBefore = boolean::fallbackCount(boolean::Refusal::InsideOutInput);
    Mesh insideOut = test::box({0, 0, 0}, {2, 2, 2});
    insideOut.flip();
    (void)unite(Solid(insideOut), cube(-1, -1, -1, 0.5, 0.5, 0.5));
    EXPECT_GT(boolean::fallbackCount(), before);
    EXPECT_GT(boolean::fallbackCount(boolean::Refusal::InsideOutInput), insideOutBefore);
    uint64_t byReason = 0;
    for (int r = 0; r < int(boolean::Refusal::Count); ++r) byReason += boolean::fallbackCount(boolean::Refusal(r));
    EXPECT_EQ(byReason - byReasonBefore, boolean::fallbackCount() - before);
    EXPECT_EQ(boolean::fallbackCount(boolean::Refusal::None), 0u);
    boolean::setEngineEnabled(false);
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

// Runs the stages one by one and notes which inputs had trees over only
// their triangles near the others, after loading and after classifying.
struct TreeUse {
    std::vector<uint8_t> loaded, classified;
};
bool runNoting(const std::vector<const Solid*>& inputs, Kind kind, Solid& result, TreeUse& use) {
    boolean::Work w;
    w.stopAtTie = true;
    if (!boolean::loadInputs(inputs, kind, w, false)) return false;
    use.loaded = w.nearOnlyTree;
    boolean::findPairs(w);
    if (!boolean::findCrossings(w) || w.tied || w.inPlane) return false;
    if (!boolean::findTriplePoints(w) || !boolean::retriangulate(w) || !boolean::classify(w)) return false;
    use.classified = w.nearOnlyTree;
    return boolean::assemble(w, result);
}

TEST(BooleanEngineTest, LargeInputsReachedInASmallPartGiveTheWholeTreesResult) {
    // Finely meshed plates (over 32k triangles each): a tree over all of a
    // plate's triangles serves the broad phase and the rays; where the
    // other inputs reach only a small part of it, the tree holds that part
    // and rays through the plate look at every triangle's box.
    const Solid plate(test::gridBox({0, 0, 0}, {24, 24, 2}, 96, 96, 4));
    const Solid beside(test::gridBox({0.0131, 0.0117, 0.0173}, {24.0131, 24.0117, 2.0173}, 96, 96, 4));
    const Solid upper(test::gridBox({20.3, 20.7, 1.1}, {44.3, 44.7, 3.1}, 96, 96, 4));
    const Xform lean = Xform::rotation(0.13, {1, 2, 0}, {0, 0, 0});
    const Solid loop = cylinder(0.8, 6, 40, Xform::translation({23.613, 11.287, -2.031}) * lean);
    std::vector<Solid> holes;
    for (int i = 0; i < 20; ++i)
        holes.push_back(cylinder(0.45, 3, 24, Xform::translation({2.113 + 3.1 * (i % 7), 4.331 + 0.7 * i, -0.5}) * lean));
    // Eighty small blocks through the plate's top: each leaves a patch
    // inside the plate whose ray crosses it, more than rays alone should
    // serve.
    std::vector<Solid> blocks;
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 8; ++j) {
            const double x = 1.071 + 2.3 * i, y = 1.133 + 2.9 * j, z = 1.61 + 0.1 * ((i + j) % 3);
            blocks.push_back(cube(x, y, z, x + 0.4, y + 0.4, z + 0.5));
        }
    const Solid scattered = compose(blocks);
    // Over two thirds of the plate: its surface comes near the plate only
    // where it cuts it.
    const Solid cover = cube(-1, -1, -1, 25, 16.113, 3).transformed(Xform::rotation(0.05, {0.1, 0.2, 1}, {12, 8, 1}));
    struct Case {
        const char* name;
        std::vector<const Solid*> inputs;
        Kind kind;
        std::vector<uint8_t> loaded, classified;
    };
    std::vector<Case> cases{
        {"a loop through the plate's edge", {&plate, &loop}, Kind::Union, {1, 0}, {1, 0}},
        {"a plate over another's corner", {&plate, &upper}, Kind::Union, {1, 1}, {1, 1}},
        {"scattered blocks, many rays", {&plate, &scattered}, Kind::Union, {1, 0}, {0, 0}},
        {"a block over most of the plate", {&plate, &cover}, Kind::Difference, {1, 0}, {1, 0}},
        {"a plate a hair beside another", {&plate, &beside}, Kind::Union, {0, 0}, {0, 0}},
    };
    // Seven post holes reach the plate in a small part; twenty are more
    // inputs than are looked at one by one.
    for (const size_t count : {size_t(7), size_t(20)}) {
        Case c{count == 7 ? "seven post holes" : "twenty post holes", {&plate}, Kind::Difference, {}, {}};
        for (size_t i = 0; i < count; ++i) c.inputs.push_back(&holes[i]);
        c.loaded.assign(count + 1, 0);
        c.loaded[0] = count == 7;
        c.classified = c.loaded;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boolean::setNearTreesEnabled(true);
        Solid near;
        TreeUse use;
        ASSERT_TRUE(runNoting(c.inputs, c.kind, near, use));
        EXPECT_EQ(use.loaded, c.loaded);
        EXPECT_EQ(use.classified, c.classified);
        Solid one, eight;
        ASSERT_TRUE(runOnOneAndEight(c.inputs, c.kind, one, eight));
        boolean::setNearTreesEnabled(false);
        Solid whole;
        TreeUse none;
        const bool ran = runNoting(c.inputs, c.kind, whole, none);
        boolean::setNearTreesEnabled(true);
        ASSERT_TRUE(ran);
        EXPECT_EQ(none.loaded, std::vector<uint8_t>(c.inputs.size(), 0));
        EXPECT_EQ(near.impl().exact, whole.impl().exact);
        EXPECT_EQ(near.mesh().indices, whole.mesh().indices);
        EXPECT_EQ(near.impl().triangleIds, whole.impl().triangleIds);
        for (const Solid* s : {&one, &eight}) {
            EXPECT_EQ(s->impl().exact, whole.impl().exact);
            EXPECT_EQ(s->mesh().indices, whole.mesh().indices);
        }
        expectManifold(near);
        EXPECT_GT(near.mesh().triangleCount(), 0u);
    }
}

}  // namespace
}  // namespace gw
