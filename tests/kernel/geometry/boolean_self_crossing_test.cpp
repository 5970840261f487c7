// The exact proof that a surface does not cross itself, judged by CGAL's
// full check: a sound surface must be proved sound (that is what saves the
// full check's time), and a surface that crosses or touches itself must
// never be.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/solid.h"
#include "kernel/geometry/solid_impl.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A ring torus: saddle-shaped on its inner side, where triangles round a
// vertex lie on both sides of each other's planes.
Mesh torus(double major, double minor, int around, int across) {
    Mesh m;
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            const double u = 2 * kPi * i / around, v = 2 * kPi * j / across;
            const double r = major + minor * std::cos(v);
            m.addVertex(r * std::cos(u), r * std::sin(u), minor * std::sin(v));
        }
    auto at = [&](int i, int j) { return uint32_t((i % around) * across + (j % across)); };
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            m.addTri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            m.addTri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    return m;
}

// An L-shaped prism: a concave edge where two faces meet inside.
Mesh lPrism() {
    const double xy[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    Mesh m;
    for (int z = 0; z < 2; ++z)
        for (const auto& p : xy) m.addVertex(p[0], p[1], z);
    const int fan[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}};
    for (const auto& f : fan) {
        m.addTri(uint32_t(f[0]), uint32_t(f[2]), uint32_t(f[1]));
        m.addTri(uint32_t(6 + f[0]), uint32_t(6 + f[1]), uint32_t(6 + f[2]));
    }
    for (uint32_t k = 0; k < 6; ++k) {
        const uint32_t n = (k + 1) % 6;
        m.addTri(k, n, 6 + n);
        m.addTri(k, 6 + n, 6 + k);
    }
    return m;
}

Mesh joined(const Mesh& a, const Mesh& b) {
    Mesh m = a;
    const uint32_t base = uint32_t(m.vertexCount());
    for (size_t v = 0; v < b.vertexCount(); ++v)
        m.addVertex(b.positions[3 * v], b.positions[3 * v + 1], b.positions[3 * v + 2]);
    for (size_t t = 0; t < b.triangleCount(); ++t)
        m.addTri(base + b.indices[3 * t], base + b.indices[3 * t + 1], base + b.indices[3 * t + 2]);
    return m;
}

struct Case {
    const char* what;
    std::function<Solid()> make;
    bool crosses;
};

TEST(SelfCrossingTest, SoundSurfacesAreProvedAndCrossingOnesNeverAre) {
    const Case cases[] = {
        {"a box", [] { return Solid(test::unitCube()); }, false},
        {"a box of grids", [] { return Solid(test::gridBox({0, 0, 0}, {4, 2, 1}, 6, 6, 6)); }, false},
        {"a sphere", [] { return Solid::sphere({1, 2, 3}, 5, 48); }, false},
        {"a cylinder", [] { return Solid(test::cylinder(0.5, 2, 24)); }, false},
        {"a torus", [] { return Solid(torus(3, 1, 40, 24)); }, false},
        {"an L-shaped prism", [] { return Solid(lPrism()); }, false},
        {"two overlapping boxes as one surface",
         [] { return Solid(joined(test::box({0, 0, 0}, {1, 1, 1}), test::box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}))); },
         true},
        {"two boxes face to face as one surface",
         [] { return Solid(joined(test::box({0, 0, 0}, {1, 1, 1}), test::box({1, 0, 0}, {2, 1, 1}))); }, true},
        {"two boxes edge to edge as one surface",
         [] { return Solid(joined(test::box({0, 0, 0}, {1, 1, 1}), test::box({1, 1, 0}, {2, 2, 1}))); }, true},
        {"a box with a corner pushed through its far side",
         [] {
             Mesh m = test::gridBox({0, 0, 0}, {1, 1, 1}, 2, 2, 2);
             // The middle vertex of the top face goes below the bottom.
             for (size_t v = 0; v < m.vertexCount(); ++v)
                 if (m.positions[3 * v] == 0.5f && m.positions[3 * v + 1] == 0.5f && m.positions[3 * v + 2] == 1.0f)
                     m.positions[3 * v + 2] = -0.5f;
             return Solid(m);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Solid s = c.make();
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(boolean::mayCrossItself(s), c.crosses);
        // The full answer still comes out right through the solid.
        EXPECT_EQ(s.crossesItself(), c.crosses);
    }
}

TEST(SelfCrossingTest, ResultsOfBooleansWithSharedCornersAreProved) {
    // A plate with seats cut in one difference: many thin triangles round
    // the cut rims, which meet their neighbours at shared corners only.
    const Solid plate(test::gridBox({0, 0, 0}, {10, 4, 1}, 8, 8, 8));
    std::vector<Solid> cutters;
    for (int i = 0; i < 8; ++i) {
        Mesh c = test::cylinder(0.45, 1.0, 16 + 2 * i);
        c.transform(Xform::translation({0.8 + 1.1 * i, 2, 0.4}));
        cutters.push_back(Solid(c));
    }
    const Solid cut = subtract(plate, cutters);
    ASSERT_TRUE(cut.ok());
    // A fresh copy, so nothing is known of it yet.
    const Solid copy(cut.mesh());
    ASSERT_TRUE(copy.ok());
    EXPECT_FALSE(boolean::mayCrossItself(copy));
}

}  // namespace
}  // namespace gw
