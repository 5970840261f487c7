// Different solids whose faces lie a hair apart (nudged by far less than
// the modelling tolerance): the engine joins them itself into one closed
// solid of the right volume, with no hand-back to CGAL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/base/xform.h"
#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/solid.h"
#include "kernel/geometry/solid_impl.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

// Solid i moved by `offset` along its own direction.
Xform nudge(size_t i, double offset) {
    if (i == 0 || offset == 0) return Xform::identity();
    const double a = 2.399963 * double(i), z = std::cos(1.1 * double(i));
    const double r = std::sqrt(1 - z * z);
    return Xform::translation(Vector3{r * std::cos(a), r * std::sin(a), z} * offset);
}

// The solid with double positions, as the results of booleans and the
// solids of a model carry them: a nudge then moves every vertex, where
// float positions round most nudges away.
Solid inDoubles(const Solid& s) {
    const Solid::Impl& impl = s.impl();
    std::vector<double> exact(impl.mesh.positions.begin(), impl.mesh.positions.end());
    return makeSolid(impl.mesh, impl.triangleIds, impl.original, std::move(exact));
}

struct Family {
    const char* name;
    Solid (*make)(size_t i);
    // The volume of the union of solids 0 .. count - 1 as made (not nudged).
    double (*volume)(size_t count);
    double area;  // the largest one's surface: a nudge changes the union by at most area x offset
    // Whether the solids stand apart once nudged (solids that only touch
    // come apart by a gap, and stay apart).
    bool partOnNudge = false;
};

Solid plate(size_t i) { return Solid(test::box({0, 0, 0}, {10, 10, 2 + 0.1 * double(i)})); }
// The tallest holds the others.
double platesVolume(size_t count) { return plate(count - 1).volume(); }

// The same turned about the vertical: faces in no axis plane.
Solid turnedPlate(size_t i) { return plate(i).transformed(Xform::rotation(0.5, {0, 0, 1}, {5, 5, 0})); }
double turnedPlatesVolume(size_t count) { return turnedPlate(count - 1).volume(); }

// Balls a hundredth apart in radius: the largest holds the others.
Solid ball(size_t i) { return Solid::sphere({0.3, -0.2, 0.1}, 1.5 + 0.01 * double(i), 32); }
double ballsVolume(size_t count) { return ball(count - 1).volume(); }

// A plate with posts standing in it, the posts' tops a hair above its top.
Solid postInPlate(size_t i) {
    if (i == 0) return plate(0);
    const double x = 0.3 * double(i - 1);
    return Solid(test::box({x, x, 1}, {x + 1, x + 1, 2 + 1e-7}));
}
double postsVolume(size_t) { return plate(0).volume(); }

// Unit cubes in a row, each touching the last.
Solid cubeInRow(size_t i) { return Solid(test::box({double(i), 0, 0}, {double(i) + 1, 1, 1})); }
double cubesVolume(size_t count) { return double(count); }

const Family kFamilies[] = {
    {"plates of different heights", plate, platesVolume, 2 * 100 + 40 * 4.9},
    {"turned plates of different heights", turnedPlate, turnedPlatesVolume, 2 * 100 + 40 * 4.9},
    {"balls of different sizes", ball, ballsVolume, 4 * 3.15 * 1.8 * 1.8},
    {"posts in a plate a hair proud of it", postInPlate, postsVolume, 2 * 100 + 40 * 2 + 30 * 5},
    {"cubes in a row", cubeInRow, cubesVolume, 30 * 6, true},
};

TEST(BooleanNearFaces, DifferentSolidsNudgedByAHairJoinOnTheEngine) {
    for (const Family& family : kFamilies)
        for (const size_t count : {2, 5, 30})
            for (const double offset : {0.0, 1e-9, 1e-7, 1e-5}) {
                char trace[160];
                std::snprintf(trace, sizeof trace, "%s x%zu nudged %g", family.name, count, offset);
                SCOPED_TRACE(trace);
                std::vector<Solid> solids;
                for (size_t i = 0; i < count; ++i) solids.push_back(inDoubles(family.make(i)).transformed(nudge(i, offset)));
                const boolean::Tally t0 = boolean::tally();
                const Solid joined = unite(std::span<const Solid>(solids));
                const boolean::Tally t = boolean::tally() - t0;
                std::string reasons;
                for (size_t r = 0; r < size_t(boolean::Refusal::Count); ++r)
                    if (t.handedBackFor[r]) reasons += std::string(" ") + boolean::refusalName(boolean::Refusal(r));
                EXPECT_EQ(t.handedBack, 0u) << "handed back for" << reasons;
                EXPECT_TRUE(joined.ok());
                if (!joined.ok()) continue;
                if (!family.partOnNudge || offset == 0) EXPECT_EQ(joined.pieces().size(), 1u);
                size_t open = 0, over = 0;
                joined.mesh().edgeStats(open, over);
                EXPECT_EQ(open + over, 0u);
                const double slack = offset * family.area + 1e-8 * family.volume(count) + 1e-6;
                EXPECT_NEAR(joined.volume(), family.volume(count), slack);
                // CGAL's exact union of two agrees.
                if (count == 2) {
                    const Solid judge = boolean::cgalBoolean(solids[0], solids[1], boolean::Kind::Union);
                    if (judge.ok()) EXPECT_NEAR(joined.volume(), judge.volume(), slack);
                }
            }
}

}  // namespace
}  // namespace gw
