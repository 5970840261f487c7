// Solids whose surface crosses itself: resolved to the union of their
// overlapping parts, judged by CGAL's union of the parts as separate
// solids, and refused (never repaired by guesswork) where that cannot be
// settled.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <vector>

#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/solid.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A pipe of octagonal section along a path in the plane z = 0, mitred at
// its bends and capped at its ends. The section turns a little from ring
// to ring, so no two stretches of the pipe have edges at the same height.
// `from` and `to` pick the stretch of the path (rings from .. to); the
// whole path gives the pipe, one step of it one piece.
Mesh pipe(const std::vector<Point3>& path, double radius, size_t from, size_t to) {
    constexpr int kSides = 8;
    auto normal = [&](size_t i) {
        const double dx = path[i + 1].x - path[i].x, dy = path[i + 1].y - path[i].y, len = std::hypot(dx, dy);
        return Point3{-dy / len, dx / len, 0};
    };
    Mesh m;
    for (size_t i = from; i <= to; ++i) {
        Point3 mitre;
        if (i == 0) {
            mitre = normal(0);
        } else if (i + 1 == path.size()) {
            mitre = normal(i - 1);
        } else {
            const Point3 a = normal(i - 1), b = normal(i);
            const double k = 1 / (1 + a.x * b.x + a.y * b.y);
            mitre = {(a.x + b.x) * k, (a.y + b.y) * k, 0};
        }
        const double turn = (10 + 7 * double(i)) * kPi / 180;
        for (int s = 0; s < kSides; ++s) {
            const double t = turn + 2 * kPi * s / kSides;
            const double u = radius * std::cos(t), z = radius * std::sin(t);
            m.addVertex(path[i].x + u * mitre.x, path[i].y + u * mitre.y, z);
        }
    }
    const uint32_t rings = uint32_t(to - from + 1);
    for (uint32_t r = 0; r + 1 < rings; ++r)
        for (uint32_t s = 0; s < kSides; ++s) {
            const uint32_t a = r * kSides + s, b = r * kSides + (s + 1) % kSides;
            m.addTri(a, b + kSides, b);
            m.addTri(a, a + kSides, b + kSides);
        }
    for (uint32_t s = 1; s + 1 < kSides; ++s) {
        m.addTri(0, s, s + 1);
        const uint32_t last = (rings - 1) * kSides;
        m.addTri(last, last + s + 1, last + s);
    }
    if (m.signedVolume() < 0) m.flip();
    return m;
}

// A path whose last stretch runs back across its first.
const std::vector<Point3> kCrossingPath = {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {5, 5, 0}, {5, -5, 0}};

Solid cgalUnionOfPieces(const std::vector<Point3>& path, double radius) {
    Solid all;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        const Solid piece(pipe(path, radius, i, i + 1));
        EXPECT_FALSE(piece.crossesItself());
        all = all.empty() ? piece : boolean::cgalBoolean(all, piece, boolean::Kind::Union);
    }
    return all;
}

void expectClosedByIndex(const Solid& s) {
    ASSERT_TRUE(s.ok()) << s.statusText();
    size_t open = 0, nonManifold = 0;
    s.mesh().edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
}

TEST(SelfUnionTest, APipeCrossingItselfIsTheUnionOfItsPieces) {
    const Solid crossing(pipe(kCrossingPath, 1, 0, kCrossingPath.size() - 1));
    ASSERT_TRUE(crossing.ok());
    ASSERT_TRUE(crossing.crossesItself());
    const Solid judge = cgalUnionOfPieces(kCrossingPath, 1);
    ASSERT_TRUE(judge.ok());
    // Counted twice where the pipe crosses itself.
    ASSERT_GT(crossing.volume(), judge.volume() * (1 + 1e-3));

    Solid resolved;
    ASSERT_TRUE(boolean::resolveSelfCrossing(crossing, resolved));
    expectClosedByIndex(resolved);
    EXPECT_FALSE(resolved.crossesItself());
    EXPECT_NEAR(resolved.volume(), judge.volume(), 1e-9 * judge.volume());
}

TEST(SelfUnionTest, BooleansResolveACrossingInputWithoutHandingItBack) {
    const Solid crossing(pipe(kCrossingPath, 1, 0, kCrossingPath.size() - 1));
    const Solid judge = cgalUnionOfPieces(kCrossingPath, 1);
    // A bar through the crossing, and one away from the pipe.
    const Solid bar(test::box({4.5, -0.5, -3}, {5.5, 0.5, 3}));
    const Solid apart(test::box({20, 0, 0}, {21, 1, 1}));
    boolean::setEngineEnabled(true);
    const uint64_t before = boolean::fallbackCount();
    const Solid u = unite(crossing, bar), d = subtract(crossing, bar), i = intersect(crossing, bar);
    const Solid batch = unite(std::vector<Solid>{crossing, bar, apart});
    EXPECT_EQ(boolean::fallbackCount(), before);
    for (const Solid* s : {&u, &d, &i, &batch}) expectClosedByIndex(*s);
    const Solid* ours[3] = {&u, &d, &i};
    const boolean::Kind kinds[3] = {boolean::Kind::Union, boolean::Kind::Difference, boolean::Kind::Intersection};
    for (int k = 0; k < 3; ++k) {
        const Solid expected = boolean::cgalBoolean(judge, bar, kinds[k]);
        ASSERT_TRUE(expected.ok());
        EXPECT_NEAR(ours[k]->volume(), expected.volume(), 1e-9 * judge.volume()) << k;
    }
    EXPECT_GT(i.volume(), 0);
    EXPECT_NEAR(batch.volume(), u.volume() + apart.volume(), 1e-9 * judge.volume());
}

TEST(SelfUnionTest, ListsWithCrossingInputsDoNotDependOnThreads) {
    // Two pipes that cross themselves among plain bars, checked side by
    // side: the same solid on one thread and on several. Each run makes its
    // inputs afresh, so that no answer is known beforehand.
    auto run = [](int threads) {
        Solid result;
        tbb::task_arena arena(threads);
        arena.execute([&] {
            std::vector<Solid> inputs;
            for (int k = 0; k < 2; ++k) {
                const Vector3 shift(0, 12.0 * k, 0);
                std::vector<Point3> path;
                for (const Point3& p : kCrossingPath) path.push_back(p + shift);
                inputs.emplace_back(pipe(path, 1, 0, path.size() - 1));
                inputs.emplace_back(test::box(Point3(4.5, -0.5, -3) + shift, Point3(5.5, 0.5, 3) + shift));
            }
            result = unite(inputs);
        });
        return result;
    };
    const Solid one = run(1), many = run(4);
    expectClosedByIndex(one);
    EXPECT_EQ(one.pieces().size(), 2u);
    EXPECT_EQ(one.impl().exact, many.impl().exact);
    // (The triangles' ids name the fresh inputs, so they differ by run.)
    EXPECT_EQ(one.mesh().indices, many.mesh().indices);
}

TEST(SelfUnionTest, OverlapsThatCannotBeSettledAreRefused) {
    // Two boxes in one mesh sharing the planes of four faces: where those
    // faces overlap no ray tells which sheet bounds the metal.
    Mesh flush = test::box({0, 0, 0}, {2, 2, 2});
    flush.append(test::box({1, 0, 0}, {3, 2, 2}));
    const Solid s(flush);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.crossesItself());
    Solid resolved;
    EXPECT_FALSE(boolean::resolveSelfCrossing(s, resolved));
    const Solid bar(test::box({0.5, 0.5, -1}, {1.5, 1.5, 3}));
    for (const bool engine : {true, false}) {
        boolean::setEngineEnabled(engine);
        const Solid u = unite(s, bar);
        EXPECT_EQ(u.status(), Solid::Status::SelfCrossing);
        EXPECT_EQ(u.statusText(), "input crosses itself");
        EXPECT_EQ(subtract(bar, std::vector<Solid>{s}).status(), Solid::Status::SelfCrossing);
    }
    boolean::setEngineEnabled(true);
}

}  // namespace
}  // namespace gw
