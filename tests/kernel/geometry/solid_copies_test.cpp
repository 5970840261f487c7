// Copies of a solid stacked or nudged in its place: a union takes them as
// one solid of one copy's volume, fast, and CGAL agrees; solids further
// apart than the modelling tolerance are still joined exactly.
#include "kernel/geometry/solid_copies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/base/xform.h"
#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/solid.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

// The box with the other diagonal across each face and its vertices
// numbered backwards: the same solid, meshed another way.
Mesh boxMeshedOtherwise(const Point3& lo, const Point3& hi) {
    const Mesh given = test::box(lo, hi);
    Mesh m;
    const uint32_t n = uint32_t(given.vertexCount());
    for (uint32_t v = n; v-- > 0;) {
        const Point3 p = given.vertex(v);
        m.addVertex(p.x, p.y, p.z);
    }
    for (size_t t = 0; t < given.triangleCount(); t += 2) {
        // Triangles q0 q1 q2 and q0 q2 q3 of one face become q0 q1 q3 and q1 q2 q3.
        const uint32_t q0 = given.indices[3 * t], q1 = given.indices[3 * t + 1], q2 = given.indices[3 * t + 2],
                       q3 = given.indices[3 * t + 5];
        auto back = [&](uint32_t v) { return n - 1 - v; };
        m.addTri(back(q0), back(q1), back(q3));
        m.addTri(back(q1), back(q2), back(q3));
    }
    return m;
}

// Copy i of n moved by `offset` along its own direction: every copy lies
// within the offset of the first.
Xform nudge(size_t i, double offset) {
    if (i == 0) return Xform::identity();
    const double a = 2.399963 * double(i), z = std::cos(1.1 * double(i));
    const double r = std::sqrt(1 - z * z);
    return Xform::translation(Vector3{r * std::cos(a), r * std::sin(a), z} * offset);
}

TEST(SolidCopies, StackedAndNudgedCopiesUniteAsOne) {
    struct Shape {
        const char* name;
        Solid solid;
    };
    const Shape shapes[] = {
        {"ball", Solid::sphere({0.3, -0.2, 0.1}, 1.5, 48)},
        {"plate", Solid(test::box({0, 0, 0}, {10, 10, 2}))},
        {"finely meshed plate", Solid(test::gridBox({0, 0, 0}, {10, 10, 2}, 20, 20, 4))},
    };
    for (const Shape& shape : shapes) {
        const double one = shape.solid.volume();
        const double area = shape.solid.mesh().area();
        for (const size_t count : {2, 30, 50})
            for (const double offset : {0.0, 1e-7, 1e-4, 1e-3}) {
                SCOPED_TRACE(std::string(shape.name) + " x" + std::to_string(count) + " offset " + std::to_string(offset));
                std::vector<Solid> copies;
                for (size_t i = 0; i < count; ++i) copies.push_back(shape.solid.transformed(nudge(i, offset)));
                const Solid joined = unite(std::span<const Solid>(copies));
                ASSERT_TRUE(joined.ok());
                EXPECT_EQ(joined.pieces().size(), 1u);
                EXPECT_NEAR(joined.volume(), one, offset * area + 1e-9 * one);
                EXPECT_EQ(joined.mesh().triangleCount(), shape.solid.mesh().triangleCount());
                size_t open = 0, over = 0;
                joined.mesh().edgeStats(open, over);
                EXPECT_EQ(open + over, 0u);
                // CGAL's exact union of two of them agrees to the offset.
                if (count == 2) {
                    const Solid judge = boolean::cgalBoolean(copies[0], copies[1], boolean::Kind::Union);
                    ASSERT_TRUE(judge.ok());
                    EXPECT_NEAR(joined.volume(), judge.volume(), offset * area + 1e-9 * one);
                }
            }
    }
}

TEST(SolidCopies, ACopyMeshedAnotherWayIsACopy) {
    const Solid box(test::box({0, 0, 0}, {4, 3, 2}));
    const Solid other(boxMeshedOtherwise({0, 0, 0}, {4, 3, 2}));
    const Solid nudged(boxMeshedOtherwise({5e-4, 0, -5e-4}, {4 + 5e-4, 3, 2 - 5e-4}));
    EXPECT_TRUE(copyInPlace(box, other));
    EXPECT_TRUE(copyInPlace(box, nudged));
    EXPECT_TRUE(copyInPlace(nudged, box));
    const Solid joined = unite(box, nudged);
    EXPECT_NEAR(joined.volume(), 24, 1e-9);
    EXPECT_EQ(joined.mesh().triangleCount(), 12u);
}

TEST(SolidCopies, SolidsApartOrUnlikeAreJoinedExactly) {
    const Solid plate(test::box({0, 0, 0}, {10, 10, 2}));
    const Solid inverted = [&] {
        Mesh m = test::box({0, 0, 0}, {10, 10, 2});
        m.flip();
        return Solid(m);
    }();
    struct Case {
        const char* name;
        Solid other;
        double volume;  // of the union with the plate
    } cases[] = {
        // Beyond the tolerance: the union is both, worked out exactly.
        {"moved 2e-3 along x", plate.transformed(Xform::translation({2e-3, 0, 0})), 200 + 2e-3 * 20},
        {"a thinner plate", Solid(test::box({0, 0, 0}, {10, 10, 1.998})), 200},
        {"a plate with a tall post", unite(plate, Solid(test::box({4, 4, 1}, {4.01, 4.01, 2.5}))),
         200 + 0.01 * 0.01 * 0.5},
        {"a finer mesh of a larger plate", Solid(test::gridBox({0, 0, 0}, {10, 10, 2.002}, 5, 5, 1)), 200.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(copyInPlace(plate, c.other));
        EXPECT_FALSE(copyInPlace(c.other, plate));
        const std::vector<Solid> both{plate, c.other};
        EXPECT_NEAR(unite(std::span<const Solid>(both)).volume(), c.volume, 2e-5);
    }
    EXPECT_FALSE(copyInPlace(plate, inverted));
}

TEST(SolidCopies, StackedCuttersCutOnce) {
    const Solid plate(test::box({0, 0, 0}, {10, 10, 2}));
    std::vector<Solid> cutters;
    for (size_t i = 0; i < 30; ++i)
        cutters.push_back(Solid::sphere({5, 5, 2}, 1, 40).transformed(nudge(i, i % 2 ? 1e-4 : 0)));
    const Solid one = subtract(plate, cutters[0]);
    const Solid all = subtract(plate, std::span<const Solid>(cutters));
    ASSERT_TRUE(all.ok());
    EXPECT_NEAR(all.volume(), one.volume(), 1e-9);
    EXPECT_EQ(all.mesh().triangleCount(), one.mesh().triangleCount());
    // CGAL's cut by the first cutter agrees.
    EXPECT_NEAR(all.volume(), boolean::cgalBoolean(plate, cutters[0], boolean::Kind::Difference).volume(), 1e-6);
}

}  // namespace
}  // namespace gw
