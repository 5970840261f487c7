// The quickhull against the general hull as the judge, on point sets full
// of the ties meshes bring: grids on spheres and rings, lattices, repeats.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"

namespace gw {
namespace {

constexpr double kPi = 3.14159265358979323846;

// One input with a label, which the checks print so that a failure inside the loops names its
// point set.
struct Set {
    std::string what;
    std::vector<Point3> points;
};

// Builds the sets that must give a real solid. The generators have fixed seeds, so each run sees
// the same points.
std::vector<Set> solidSets() {
    std::vector<Set> sets;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-3, 3);
    {
        Set s{"random in a box", {}};
        for (int i = 0; i < 3000; ++i) s.points.push_back({u(rng), u(rng), u(rng)});
        sets.push_back(s);
    }
    {
        Set s{"a ball's grid, float", {}};
        for (int k = 1; k < 40; ++k)
            for (int i = 0; i < 60; ++i) {
                // k runs from 1 to 39, so the latitudes go from -85.5 to 85.5 degrees. The poles
                // are added once each below, instead of 60 times as a full ring.
                const double t = kPi * k / 40 - kPi / 2, a = 2 * kPi * i / 60;
                // Rounding to float pushes the points slightly off the sphere, so the four corners
                // of a grid cell are only nearly in one plane.
                s.points.push_back({float(5 * std::cos(t) * std::cos(a)), float(5 * std::cos(t) * std::sin(a)),
                                    float(5 * std::sin(t))});
            }
        s.points.push_back({0, 0, 5});
        s.points.push_back({0, 0, -5});
        sets.push_back(s);
    }
    {
        Set s{"a ring's grid", {}};
        for (int i = 0; i < 120; ++i)
            for (int j = 0; j < 24; ++j) {
                const double a = 2 * kPi * i / 120, w = 2 * kPi * j / 24;
                // A tube of radius 1 around a circle of radius 9. The inner half of the tube lies
                // inside the hull, so many points must be dropped.
                s.points.push_back({(9 + std::cos(w)) * std::cos(a), (9 + std::cos(w)) * std::sin(a), std::sin(w)});
            }
        sets.push_back(s);
    }
    {
        Set s{"a lattice, every point twice", {}};
        // 120 positions, each given twice, fill a box of 2.5 by 2 by 1.5. Only the eight corners
        // are extreme; the other points on the surface lie flat in a face or along an edge.
        for (int x = 0; x < 6; ++x)
            for (int y = 0; y < 5; ++y)
                for (int z = 0; z < 4; ++z)
                    for (int r = 0; r < 2; ++r) s.points.push_back({x * 0.5, y * 0.5, z * 0.5});
        sets.push_back(s);
    }
    {
        Set s{"a cube's faces as grids", {}};
        for (int a = 0; a <= 10; ++a)
            for (int b = 0; b <= 10; ++b)
                for (int f = 0; f < 6; ++f) {
                    // f / 2 picks the axis and the parity of f the side, so f = 3 is the face y =
                    // 1. Points on the cube's edges turn up in more than one face.
                    const double p = f % 2 ? 1.0 : 0.0, x = a * 0.1, y = b * 0.1;
                    s.points.push_back(f < 2 ? Point3{p, x, y} : f < 4 ? Point3{x, p, y} : Point3{x, y, p});
                }
        sets.push_back(s);
    }
    {
        // Large enough for the interior points to be cut away first: a ball
        // with a second shell a hair inside it and a core of points, off
        // the origin.
        Set s{"a ball with a shell just inside", {}};
        std::mt19937 inner(11);
        std::uniform_real_distribution<double> core(-3, 3);
        for (int k = 1; k < 40; ++k)
            for (int i = 0; i < 60; ++i) {
                const double t = kPi * k / 40 - kPi / 2, a = 2 * kPi * i / 60;
                // The second radius is only 5e-9 less than the first, so each surface point has a
                // near twin just beneath it.
                for (double r : {5.0, 5.0 * (1 - 1e-9), 4.9}) {
                    s.points.push_back({1 + r * std::cos(t) * std::cos(a), -2 + r * std::cos(t) * std::sin(a),
                                        0.5 + r * std::sin(t)});
                }
            }
        for (int i = 0; i < 2000; ++i) s.points.push_back({1 + core(inner), -2 + core(inner), 0.5 + core(inner)});
        // The two poles of the ball, 5 above and below its centre at (1, -2, 0.5).
        s.points.push_back({1, -2, 5.5});
        s.points.push_back({1, -2, -4.5});
        sets.push_back(s);
    }
    {
        // The top is 1e-6 above a 10 by 10 base, a volume of about 3.3e-5. It has to count as a
        // solid and not as flat, and (3, 3, 0) lies within the base.
        Set s{"a thin sliver", {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}, {5, 5, 1e-6}, {3, 3, 0}}};
        sets.push_back(s);
    }
    {
        // The fewest points that can enclose a volume, with none to spare.
        Set s{"a tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        sets.push_back(s);
    }
    return sets;
}

TEST(QuickHull, MatchesTheGeneralHull) {
    for (const Set& set : solidSets()) {
        const Solid judge = hull(set.points);
        const Solid quick = quickHull(set.points);
        ASSERT_TRUE(judge.ok() && !judge.empty()) << set.what;
        ASSERT_TRUE(quick.ok()) << set.what;
        ASSERT_FALSE(quick.empty()) << set.what;
        // The tolerance is relative for volumes above 1 and stays at 1e-9 below that, so small
        // solids are not held to less than rounding allows.
        EXPECT_NEAR(quick.volume(), judge.volume(), 1e-9 * std::max(1.0, judge.volume())) << set.what;
        const BoundingBox a = quick.bbox(), b = judge.bbox();
        // Exact, since the corners of a hull are input points and both hulls must keep the same
        // extreme coordinates.
        EXPECT_EQ(a.min, b.min) << set.what;
        EXPECT_EQ(a.max, b.max) << set.what;

        // Closed, every edge shared by two triangles, facing outward.
        const Mesh m = quick.mesh();
        // Both start at 1 so that the zeros checked below must have been written by the call.
        std::size_t open = 1, over = 1;
        m.edgeStats(open, over);
        EXPECT_EQ(open, 0u) << set.what;
        EXPECT_EQ(over, 0u) << set.what;
        EXPECT_EQ(Solid(m).status(), Solid::Status::Ok) << set.what;

        // Every input point lies inside or on every triangle's plane.
        double worst = 0;
        for (std::size_t t = 0; t < m.triangleCount(); ++t) {
            const Point3 p0 = m.vertex(m.indices[3 * t]), p1 = m.vertex(m.indices[3 * t + 1]),
                         p2 = m.vertex(m.indices[3 * t + 2]);
            // The cross product points outward for a triangle facing out, so dot(n, p - p0) / len
            // is the signed distance of p from the plane, positive outside.
            Vector3 n = cross(p1 - p0, p2 - p0);
            const double len = std::sqrt(dot(n, n));
            // A triangle without area has no direction, and dividing by its zero length would give
            // NaN.
            if (len == 0) continue;
            // Starting from 0, worst ignores points behind the plane and keeps the largest
            // distance in front of it.
            for (const Point3& p : set.points) worst = std::max(worst, dot(n, p - p0) / len);
        }
        EXPECT_LT(worst, 1e-5) << set.what;  // the mesh keeps floats: 1 ulp at 10 mm

        // The corners handed out without a solid are the solid's triangles,
        // in the same order, corner for corner.
        std::vector<std::array<float, 3>> corners{{9, 9, 9}};
        ASSERT_EQ(quickHullCorners(set.points, corners), Solid::Status::Ok) << set.what;
        ASSERT_EQ(corners.size(), m.indices.size()) << set.what;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const uint32_t v = m.indices[i];
            const std::array<float, 3> want{m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
            // The comparison adds 0 or 1. Counting first gives a single failure line for a set
            // instead of one for each corner.
            differ += corners[i] != want;
        }
        EXPECT_EQ(differ, 0u) << set.what;
    }
}

TEST(QuickHull, FlatAndFailedSets) {
    // Sets without volume are a valid input: the status is Ok and the result is empty. The tilted
    // plane satisfies z = x + y at each point, for example 5 + 2 = 7, and is not aligned with any
    // coordinate plane.
    const std::vector<Set> flat = {
        {"nothing", {}},
        {"three points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        {"a square", {{0, 0, 1}, {3, 0, 1}, {3, 3, 1}, {0, 3, 1}, {1, 1, 1}}},
        {"a tilted plane", {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}, {5, 2, 7}, {2, 2, 4}}},
        {"a line", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {-1, -1, -1}}},
        {"one point repeated", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
    };
    for (const Set& set : flat) {
        const Solid quick = quickHull(set.points);
        EXPECT_TRUE(quick.ok()) << set.what;
        EXPECT_TRUE(quick.empty()) << set.what;
        std::vector<std::array<float, 3>> corners{{1, 2, 3}};
        EXPECT_EQ(quickHullCorners(set.points, corners), Solid::Status::Ok) << set.what;
        EXPECT_TRUE(corners.empty()) << set.what;
    }
    // Three finite points and one with a NaN. It must be reported by its status and not pass for a
    // flat set, and the corner list is emptied on this failure too.
    const std::vector<Point3> bad = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, NAN}};
    EXPECT_EQ(quickHull(bad).status(), Solid::Status::NonFiniteVertex);
    std::vector<std::array<float, 3>> corners{{1, 2, 3}};
    EXPECT_EQ(quickHullCorners(bad, corners), Solid::Status::NonFiniteVertex);
    EXPECT_TRUE(corners.empty());
}

}  // namespace
}  // namespace gw
