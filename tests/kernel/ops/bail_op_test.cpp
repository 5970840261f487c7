/*
 * Tests the "bail" op, which builds a metal loop on the top edge of a tier, either standing or
 * lying flat, optionally hinged on lugs, hung through another bail's ring, or set with rows of
 * stones. The geometry helpers (loop centre line, arc-length lookup, stone spacing) are tested
 * first on bare points. The op itself is then run through BailBuild, which first lays a small tier
 * and afterwards looks up bodies, ring records, stones, warnings and log entries by op id. The
 * last two tests push complete recipes through buildRecipe and check the fused meshes. Expected
 * values are worked out by hand from the default loop: 5 mm hole, 1.6 mm thick, 4 mm wide, sunk
 * 1.2 mm, on an edge at y = 10 and a tier whose mid-height is z = 1.
 */
#include "kernel/ops/bail_op.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/geometry/solid.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/stone_record.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::kInf;
using testing::kNaN;
using testing::OpBuild;
using testing::withMembers;

constexpr double kPi = std::numbers::pi;

// One build per instance: ops run in sequence on the shared ctx and doc, so a test must lay its
// tier before a bail can name it in 'on'. Tests that compare settings use a fresh BailBuild per
// case, so that parts, warnings and stones from one case don't leak into the next.
struct BailBuild : OpBuild {
    // Puts opBail behind the op name "bail" before a test runs anything. The whole-recipe tests at
    // the end don't use this struct and so make the same call themselves.
    BailBuild() { lendOpFunction("bail", opBail); }

    // A tier "t" 2 mm thick (z 0 to 2) on the polygon `points`.
    void tier(const json& points) {
        // A failed ASSERT leaves just this helper, not the calling test, which then runs on
        // without its tier. The first failure reported is therefore the one to look at. The
        // polygon must run first because the tier names it as its profile.
        ASSERT_TRUE(run(json{{"id", "poly"}, {"op", "polygon"}, {"points", points}}));
        ASSERT_TRUE(run(json{{"id", "t"}, {"op", "tier"}, {"profile", "poly"}, {"thickness", 2}}));
        ASSERT_TRUE(ctx.errors.empty());
    }
    // A 20 mm wide tier whose top edge is the line y = 10.
    void flatTop() { tier(json{{-10, 0}, {10, 0}, {10, 10}, {-10, 10}}); }

    // Matches on the op's id from the recipe ("bail", "loop", "ring"), not on its kind. Bodies
    // keep their creation order, which the hinge tests index into. The pointers refer to elements
    // of ctx.bodies, so take them after the last run and don't keep them beyond the build.
    std::vector<const MetalBody*> bodiesOf(const std::string& op) const {
        std::vector<const MetalBody*> out;
        for (const MetalBody& b : ctx.bodies)
            if (b.op == op) out.push_back(&b);
        return out;
    }
    // The id must belong to an entity that carries a ring record, as a bail does; the pointer is
    // dereferenced without a check.
    const RingRecord& ring(const std::string& id) const { return *ctx.entities.at(id).ring; }
    // Returns copies in the order the stones were set. That order matters: the first half of a
    // two-row result is the first row, and the front and back of a single row are its two ends.
    std::vector<Stone> stonesOf(const std::string& op) const {
        std::vector<Stone> out;
        for (const Stone& s : doc.stones)
            if (s.op == op) out.push_back(s);
        return out;
    }
};

// The smallest valid bail, standing on tier "t". Members in extra replace those given here, so
// {{"id", "ring"}} builds a second loop beside "bail" and {{"on", "first"}} moves the loop to
// another host.
json bail(const json& extra = json::object()) {
    return withMembers({{"id", "bail"}, {"op", "bail"}, {"on", "t"}}, extra);
}

// The frame's origin is the middle of the hole, so this is the point the placement sums in the
// tests arrive at. For a stone, the overload below gives the middle of its girdle.
Point3 centreOf(const RingRecord& r) { return r.frame.apply(Point3::origin()); }
Point3 centreOf(const Stone& s) { return s.frame.apply(Point3::origin()); }

// Closed, outward and free of self-intersections: what the casting union
// takes.
void expectWatertight(const Mesh& mesh) {
    // An open edge is one lacking a second face and a non-manifold edge has too many. With both at
    // zero the signed volume is meaningful, and its sign then tells whether the faces point
    // outward.
    std::size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
    EXPECT_GT(mesh.signedVolume(), 0);
    // Correct edge counts alone don't prove that the solid kernel accepts the mesh, so it is also
    // converted, and the kernel's own status text is printed when it refuses.
    const Solid solid(mesh);
    EXPECT_TRUE(solid.ok()) << solid.statusText();
}

// The inside edge of a swept loop (its first vertex at every station) runs
// one way all round, without doubling back where the loop bends tightest.
void expectInsideRunsForward(const Mesh& mesh) {
    // Relies on the sweep's vertex layout of four corners per station, with the inside corner
    // first, so vertex 4 * i is the inside edge at station i. Use it just for swept (oval or
    // stadium) loops; a mesh laid out otherwise would be compared at unrelated points.
    const std::size_t n = mesh.vertexCount() / 4;
    for (std::size_t i = 0; i < n; ++i) {
        // Adding n before taking the remainder keeps the unsigned index from wrapping below zero
        // at station 0, whose predecessor is the last station.
        const Vector3 before = mesh.vertex(4 * i) - mesh.vertex(4 * ((i + n - 1) % n));
        const Vector3 after = mesh.vertex(4 * ((i + 1) % n)) - mesh.vertex(4 * i);
        // Two successive steps along the inside edge must point less than 90 degrees apart. If the
        // band is thicker than the bend allows, the inside edge runs backwards there and the
        // product turns negative.
        EXPECT_GT(dot(before, after), 0) << "station " << i;
    }
}

// The tolerance is absolute and applies to each coordinate separately. Unit normals are passed
// through here as well, wrapped in a Point3.
void expectNear(const Point3& p, const Point3& q, double tol = 1e-9) {
    EXPECT_NEAR(p.x, q.x, tol);
    EXPECT_NEAR(p.y, q.y, tol);
    EXPECT_NEAR(p.z, q.z, tol);
}

// --- the loop's centre line ---

TEST(BailLoop, CentreLineOfCircleEllipseAndStadium) {
    const Point3 c{1, 2, 3};
    // The loop is given by its centre, the two axes of its plane, the half lengths along them and
    // the stadium flag. Angle 0 lies on the first axis, here +Y, and the angle grows towards the
    // second, +Z; so angle 0 gives y = 2 + 3 = 5 and a quarter turn gives z = 3 + 3 = 6.
    const BailLoop circle{c, {0, 1, 0}, {0, 0, 1}, 3, 3, false};
    expectNear(loopPointAt(circle, 0), {1, 5, 3});
    expectNear(loopPointAt(circle, kPi / 2), {1, 2, 6});
    expectNear(Point3(loopNormalAt(circle, -kPi / 2)), {0, 0, -1});

    // A stadium 5 long and 2 wide: half circles of radius 2 centred 3 from
    // the centre, joined by straight sides 2 across.
    const BailLoop stadium{c, {0, 1, 0}, {0, 0, 1}, 5, 2, true};
    // The half circles are centred at y = 2 + 3 = 5 and 2 - 3 = -1, and each reaches 2 further, to
    // 7 and -3. At pi / 4 the point is 2 along and 2 across from the centre; 2 along is short of
    // the 3 where the cap begins, so it is on the straight side and its normal is exactly +Z.
    expectNear(loopPointAt(stadium, 0), {1, 7, 3});
    expectNear(loopPointAt(stadium, kPi), {1, -3, 3});
    expectNear(loopPointAt(stadium, kPi / 4), {1, 4, 5});  // on the straight side
    expectNear(Point3(loopNormalAt(stadium, kPi / 4)), {0, 0, 1});
    expectNear(loopPointAt(stadium, -kPi / 2), {1, 2, 1});
    expectNear(Point3(loopNormalAt(stadium, -kPi / 2)), {0, 0, -1});
    // On the cap the normal points away from the cap's centre (1, 5, 3).
    const double theta = 0.2;
    const Point3 p = loopPointAt(stadium, theta);
    EXPECT_NEAR(distance(p, Point3{1, 5, 3}), 2, 1e-9);
    const Vector3 n = loopNormalAt(stadium, theta);
    // The offset from the cap's centre has length 2, the cap's radius, so dividing by 2 gives the
    // unit normal to compare with.
    expectNear(Point3(n), Point3((p - Point3{1, 5, 3}) / 2));

    // A stadium no longer than it is wide is an ellipse.
    const BailLoop shortStadium{c, {0, 1, 0}, {0, 0, 1}, 2, 3, true};
    const BailLoop ellipse{c, {0, 1, 0}, {0, 0, 1}, 2, 3, false};
    for (double t : {0.0, 0.7, 2.0, -2.5}) {
        expectNear(loopPointAt(shortStadium, t), loopPointAt(ellipse, t));
        expectNear(Point3(loopNormalAt(shortStadium, t)), Point3(loopNormalAt(ellipse, t)));
    }
}

// --- spacing along a polyline ---

TEST(BailSpacing, PointAtArcLengthWrapsClosedAndClampsOpen) {
    // A square of side 2: corners at arc lengths 0, 2, 4, 6; whole length 8.
    const std::vector<Point3> square{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    // Holds the arc length at each corner but not the closing side. A closed path is therefore
    // asked with the whole length 8, an open one with 6, the length at its last point.
    const std::vector<double> c{0, 2, 4, 6};
    // Closed lengths are taken modulo 8: -17 + 3 * 8 = 7, halfway down the closing side from (0,
    // 2) to (0, 0), hence (0, 1). Open lengths are clamped to 0 to 6, so -1 gives the first corner
    // and 9 the last.
    const struct {
        double s;
        bool closed;
        Point3 expected;
    } cases[] = {
        {1, true, {1, 0, 0}},    {7, true, {0, 1, 0}},  // on the closing side
        {-1, true, {0, 1, 0}},   {9, true, {1, 0, 0}},   {-17, true, {0, 1, 0}},
        {-1, false, {0, 0, 0}},  {9, false, {0, 2, 0}},  {6, false, {0, 2, 0}},
        {3, false, {2, 1, 0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.s) + (k.closed ? " closed" : " open"));
        expectNear(pointAtArcLength(square, c, k.closed ? 8 : 6, k.closed, k.s), k.expected);
    }
    EXPECT_EQ(pointAtArcLength({}, {}, 0, true, 3), Point3::origin());
}

// A straight run along X cut into 100 equal steps, so that arc length equals x and the expected
// positions can be read off directly.
std::vector<Point3> line(double length) {
    std::vector<Point3> pts;
    for (int i = 0; i <= 100; ++i) pts.push_back({length * i / 100, 0, 0});
    return pts;
}

TEST(BailSpacing, OpenRunsAreCentredAndAtMostAPitchAndAQuarterApart) {
    const double p = 1.25;
    // 3.5 pitches hold 3 whole gaps, so 4 stones. Spreading them to both ends makes each gap 3.5 /
    // 3 = 1.17 pitches, which is under the limit of 1.25, so the first stone sits at 0 and the
    // last at the end.
    const std::vector<double> four = spacedAlong(line(3.5 * p), p, 1.1, false);
    ASSERT_EQ(four.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(four[k], k * 3.5 * p / 3, 1e-9);

    // 1.9 pitches hold one gap, so 2 stones. Reaching both ends would put them 1.9 pitches apart;
    // the gap stops at 1.25 and the remaining 0.65 is shared between the ends. The two positions
    // adding up to the whole length is what shows the pair is centred.
    const std::vector<double> two = spacedAlong(line(1.9 * p), p, 1.1, false);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NEAR(two[1] - two[0], 1.25 * p, 1e-9);
    EXPECT_NEAR(two[0] + two[1], 1.9 * p, 1e-9);

    // A run shorter than one pitch still takes a stone, in its middle: 0.5 / 2 = 0.25. A path
    // without points takes none.
    const std::vector<double> one = spacedAlong(line(0.5), p, 1.1, false);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(one[0], 0.25, 1e-9);
    EXPECT_TRUE(spacedAlong({}, p, 1.1, false).empty());
}

TEST(BailSpacing, ClosedLoopsStartAtTheirFirstPointAndTightTurnsDropStones) {
    // A circle of 240 points, circumference about 10: 8 stones at 1.25.
    std::vector<Point3> circle;
    const double r = 10 / (2 * kPi);
    for (int i = 0; i < 240; ++i) {
        const double phi = i * 2 * kPi / 240;
        circle.push_back({r * std::cos(phi), r * std::sin(phi), 0});
    }
    // The 240 chords add up to about 9.9997 mm, and 9.9997 / 1.25 = 7.9998 rounds down to 7. On a
    // closed loop the last stone's gap runs back to the first, so n gaps carry n stones, not n +
    // 1.
    const std::vector<double> spaced = spacedAlong(circle, 1.25, 1.1, true);
    ASSERT_EQ(spaced.size(), 7u);  // the polygon is a little short of 10
    EXPECT_EQ(spaced[0], 0);

    // A hairpin: two 3 mm legs 0.5 apart. Along the path 1.25 apart, but
    // across the turn the stones would touch, so fewer are laid.
    std::vector<Point3> hairpin;
    for (int i = 0; i <= 30; ++i) hairpin.push_back({i * 0.1, 0, 0});
    for (int i = 30; i >= 0; --i) hairpin.push_back({i * 0.1, 0.5, 0});
    // The path is 3 + 0.5 + 3 = 6.5 mm long, and 6.5 / 1.25 = 5.2 would allow 6 stones by arc
    // length alone. The third argument, 1.1, is the least straight-line distance between
    // neighbours, and it is what lowers the count here.
    const std::vector<double> kept = spacedAlong(hairpin, 1.25, 1.1, false);
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), 6u);
    // Arc lengths are summed again so that the kept positions can be turned back into points and
    // measured straight across the turn, where distance along the path says nothing about stones
    // touching.
    std::vector<double> c{0};
    for (std::size_t i = 1; i < hairpin.size(); ++i) c.push_back(c.back() + distance(hairpin[i - 1], hairpin[i]));
    for (std::size_t i = 1; i < kept.size(); ++i)
        EXPECT_GE(distance(pointAtArcLength(hairpin, c, c.back(), false, kept[i - 1]),
                           pointAtArcLength(hairpin, c, c.back(), false, kept[i])),
                  1.1 - 1e-6);
}

// --- refusals ---

TEST(BailOp, RefusesWhatItCannotBuildAndAddsNothing) {
    // The tier ends at x = 10 and the default band reaches 2 mm to either side, so at x = 12.1 the
    // band starts at 10.1, just past the metal. 'through' is tried with a tier ("t") and with a
    // standing loop ("up"); both get the same message, since a flat ring is required.
    const struct {
        json extra;
        const char* error;
    } cases[] = {
        {{{"on", "nothing"}}, "'on' must name an earlier tier"},
        {{{"on", "poly"}}, "'on' must name an earlier tier"},  // a region
        {{{"x", 30}}, "no part of the tier under x = 30"},
        {{{"x", 12.1}}, "no part of the tier under x = 12.1"},
        {{{"through", "t"}}, "'through' must name a flat jump ring (a bail with hole_axis z)"},
        {{{"through", "up"}}, "'through' must name a flat jump ring (a bail with hole_axis z)"},
        {{{"through", "ring"}, {"hole_axis", "z"}}, "a loop hung through a ring must stand up (hole_axis x)"},
        {{{"width", 0}}, "'width' must be above 0"},
        {{{"thickness", -1}}, "'thickness' must be above 0"},
        {{{"inner_diameter", 0}}, "'inner_diameter' must be above 0"},
        {{{"shape", "oval"}, {"inner_length", -2}}, "'inner_length' must be above 0"},
        {{{"embed", kInf}}, "'embed' must be a finite number"},
        // Half axes 5.8 and 1.05 bend at radius 0.19 at the ends: less than
        // half the band.
        {{{"shape", "oval"}, {"inner_length", 10}, {"inner_height", 0.5}},
         "an oval hole of 10 x 0.5 mm is too narrow for a 1.6 mm band: its inside would fold over at the hole's "
         "narrow ends; make the hole rounder or the band thinner, or use shape 'stadium'"},
        // A stadium wider than long is an oval.
        {{{"shape", "stadium"}, {"inner_length", 0.5}, {"inner_height", 10}},
         "an oval hole of 0.5 x 10 mm is too narrow for a 1.6 mm band: its inside would fold over at the hole's "
         "narrow ends; make the hole rounder or the band thinner"},
        {{{"z", kNaN}}, "'z' must be a finite number"},
        {{{"lugs", {{"pin", 0}}}}, "'lugs.pin' must be above 0"},
        {{{"lugs", {{"gap", -0.1}}}}, "'lugs.gap' must be 0 or more"},
        {{{"pave", {{"size", 0}}}}, "'pave.size' must be above 0"},
        {{{"pave", {{"gap", -1}}}}, "'pave.gap' must be 0 or more"},
        {{{"pave", {{"count", 1e9}}}}, "'pave.count' must be 5000 or less"},
        {{{"pave", {{"arc", {0, kInf}}}}}, "'pave.arc' must be finite numbers"},
        {{{"pave", {{"cut", "Round"}}}}, "unknown cut 'Round'"},
        {{{"pave", {{"prongs", {{"embed", -1}}}}}}, "'pave.prongs.embed' must be 0 or more"},
        {{{"pave", {{"prongs", {{"angles", {"a"}}}}}}}, "'pave.prongs.angles' must be a list of numbers (degrees)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        BailBuild b;
        b.flatTop();
        ASSERT_TRUE(b.run(bail({{"id", "up"}})));
        ASSERT_TRUE(b.run(bail({{"id", "ring"}, {"hole_axis", "z"}})));
        // Counted after the two helper bails are in place, so that a difference can come just from
        // the refused run. Part names are counted as well because a linked or hinged loop adds
        // one, and a refusal must come before that happens.
        const std::size_t bodies = b.ctx.bodies.size();
        const std::size_t parts = b.ctx.partNames.size();
        EXPECT_FALSE(b.run(bail(c.extra)));
        // Comparing the whole list also requires that exactly one error is reported, with no
        // follow-up errors from later checks.
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        EXPECT_EQ(b.ctx.bodies.size(), bodies);
        EXPECT_EQ(b.ctx.partNames.size(), parts);
        EXPECT_TRUE(b.doc.stones.empty());
        EXPECT_EQ(b.ctx.entities.count("bail"), 0u);
    }
}

TEST(BailOp, WronglyTypedValueIsReportedOnceAndNothingIsBuilt) {
    const struct {
        json extra;
        const char* error;
    } cases[] = {
        {{{"width", "wide"}}, "parameter 'width' must be a number"},
        {{{"lugs", 3}}, "parameter 'lugs' must be an object"},
        {{{"pave", "yes"}}, "parameter 'pave' must be an object"},
        {{{"through", 4}}, "parameter 'through' must be a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        BailBuild b;
        b.flatTop();
        const std::size_t bodies = b.ctx.bodies.size();
        EXPECT_FALSE(b.run(bail(c.extra)));
        // The list must hold a single entry: a parameter of the wrong type must not be reported
        // again by a later read or by a range check on its fallback value.
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        EXPECT_EQ(b.ctx.bodies.size(), bodies);
        EXPECT_EQ(b.ctx.entities.count("bail"), 0u);
    }
}

TEST(BailOp, OnASolidWithoutAnOutlineNamesTheMiddleOfNothing) {
    BailBuild b;
    b.flatTop();
    ASSERT_TRUE(b.run(bail({{"id", "first"}})));
    // A bail is itself a solid, so it passes the check on 'on' that a region fails. It offers no
    // outline in which to find a top edge, so the refusal comes from the search under x and names
    // the x asked for, here the default 0.
    EXPECT_FALSE(b.run(bail({{"on", "first"}})));
    EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"no part of the tier under x = 0"});
}

// --- the loop ---

TEST(BailOp, DefaultLoopSinksIntoTheTopEdge) {
    BailBuild b;
    b.flatTop();
    ASSERT_TRUE(b.run(bail()));
    EXPECT_TRUE(b.ctx.errors.empty());
    EXPECT_TRUE(b.ctx.warnings.empty());
    EXPECT_TRUE(b.logOf("bail").empty());

    // Centre 10 - 1.2 + 1.6 + 2.5 above the edge, outside bottom at 8.8.
    const RingRecord& r = b.ring("bail");
    expectNear(centreOf(r), {0, 12.9, 1}, 1e-12);
    // Outside radius: hole radius 2.5 plus thickness 1.6. The stone floor checked below is 0.4
    // above the edge at y = 10; stones are later held half their width above that floor.
    EXPECT_NEAR(r.outside, 4.1, 1e-12);
    EXPECT_EQ(r.wire, 1.6);
    EXPECT_EQ(r.width, 4);
    EXPECT_FALSE(r.flat);
    EXPECT_NEAR(r.stoneFloor, 10.4, 1e-12);

    const Entity& e = b.ctx.entities.at("bail");
    EXPECT_EQ(e.kind, "solid");
    // The hole's axis runs along X, so the loop's extent in Z is its full outside radius on both
    // sides of the tier's mid-height, far beyond the tier's own 0 to 2. The band's width plays no
    // part here.
    EXPECT_NEAR(e.z0, 1 - 4.1, 1e-12);
    EXPECT_NEAR(e.z1, 1 + 4.1, 1e-12);
    // A plain loop is cast in one piece with its tier, so it shares the tier's part and opens none
    // of its own. Faces are offered just when there are lugs.
    EXPECT_EQ(e.part, b.ctx.entities.at("t").part);
    EXPECT_TRUE(e.faces.empty());

    const auto bodies = b.bodiesOf("bail");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]->name, "bail");
    EXPECT_EQ(bodies[0]->part, e.part);
    EXPECT_FALSE(bodies[0]->breps.empty());
    expectWatertight(bodies[0]->mesh);
    const BoundingBox box = bodies[0]->mesh.bbox();
    EXPECT_NEAR(box.min.y, 8.8, 1e-5);
    EXPECT_NEAR(box.max.y, 17.0, 1e-5);
    EXPECT_NEAR(box.min.x, -2, 1e-5);
    EXPECT_NEAR(box.max.x, 2, 1e-5);
    // A band 1.6 thick and 4 wide round a 5 mm hole.
    const double volume = kPi * (4.1 * 4.1 - 2.5 * 2.5) * 4;
    // The mesh has flat facets in place of round walls, so its volume is compared within half a
    // percent: about 132.7, give or take 0.7 cubic mm. The bounding box above can be held far
    // tighter.
    EXPECT_NEAR(bodies[0]->mesh.signedVolume(), volume, 0.005 * volume);
}

TEST(BailOp, LoopOverASlopingEdgeSitsOnTheHighestPointUnderItsBand) {
    BailBuild b;
    // The top edge runs from (10, 12) down to (-10, 8); under the band
    // (|x| <= 2) its highest sample is at x = 2, y = 10.4.
    b.tier(json{{-10, 0}, {10, 0}, {10, 12}, {-10, 8}});
    ASSERT_TRUE(b.run(bail()));
    // The edge rises 4 over 20 mm, 0.2 per mm, and passes y = 10 at x = 0, so at x = 2 it stands
    // at 10.4. Resting on the highest point keeps the loop from sinking deeper than 'embed' at the
    // high side. The stone floor follows the same point: 10.4 + 0.4 = 10.8.
    expectNear(centreOf(b.ring("bail")), {0, 10.4 - 1.2 + 1.6 + 2.5, 1}, 1e-12);
    EXPECT_NEAR(b.ring("bail").stoneFloor, 10.8, 1e-12);
}

TEST(BailOp, PlacementFollowsXZAndRise) {
    BailBuild b;
    b.flatTop();
    // 'x' slides the loop along the edge, 'z' replaces the tier's mid-height of 1 outright, and
    // 'rise' is added to the usual centre height: 12.9 + 0.5 = 13.4.
    ASSERT_TRUE(b.run(bail({{"x", 3}, {"z", 5}, {"rise", 0.5}})));
    expectNear(centreOf(b.ring("bail")), {3, 13.4, 5}, 1e-12);
}

TEST(BailOp, FlatRingLiesInThePendantsPlane) {
    BailBuild b;
    b.flatTop();
    // Lugs are given on purpose: a hinge needs a standing loop, and for a flat ring they must be
    // dropped without a warning, a face or a second part.
    ASSERT_TRUE(b.run(bail({{"hole_axis", "z"}, {"lugs", {{"pin", 1}}}, {"width", 3}})));
    EXPECT_TRUE(b.ctx.warnings.empty());
    const RingRecord& r = b.ring("bail");
    EXPECT_TRUE(r.flat);
    // The hole's axis is the model's z.
    expectNear(Point3(r.frame.apply(Vector3{0, 0, 1})), {0, 0, 1});
    const Entity& e = b.ctx.entities.at("bail");
    // With the hole's axis along Z, it is the band's width that spans Z: 1 - 3 / 2 = -0.5 to 1 + 3
    // / 2 = 2.5.
    EXPECT_NEAR(e.z0, -0.5, 1e-12);
    EXPECT_NEAR(e.z1, 2.5, 1e-12);
    EXPECT_TRUE(e.faces.empty());  // the lugs are ignored
    const auto bodies = b.bodiesOf("bail");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(b.ctx.partNames.size(), 1u);
    expectWatertight(bodies[0]->mesh);
    const BoundingBox box = bodies[0]->mesh.bbox();
    EXPECT_NEAR(box.min.z, -0.5, 1e-5);
    EXPECT_NEAR(box.max.z, 2.5, 1e-5);
    EXPECT_NEAR(box.min.x, -4.1, 1e-5);
    EXPECT_NEAR(box.max.x, 4.1, 1e-5);
}

TEST(BailOp, ElongatedLoopsAreSweptWatertightBands) {
    const struct {
        const char* shape;
        double length, height;
        double centreLine;  // the band's centre line length
    } cases[] = {
        // Half circles of radius 2.8 joined by straight sides 2 long.
        {"stadium", 8, 4, 2 * kPi * 2.8 + 4 * 2},
        // An ellipse of half axes 4.8 and 2.8 (Ramanujan).
        {"oval", 8, 4,
         kPi * (3 * (4.8 + 2.8) - std::sqrt((3 * 4.8 + 2.8) * (4.8 + 3 * 2.8)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        BailBuild b;
        b.flatTop();
        ASSERT_TRUE(b.run(bail({{"shape", c.shape}, {"inner_length", c.length}, {"inner_height", c.height}})));
        const auto bodies = b.bodiesOf("bail");
        ASSERT_EQ(bodies.size(), 1u);
        expectWatertight(bodies[0]->mesh);
        // 160 stations with four corners each. The divisor in expectInsideRunsForward depends on
        // this layout, so a change to the section of the band has to be made in both places.
        EXPECT_EQ(bodies[0]->mesh.vertexCount(), 640u);
        expectInsideRunsForward(bodies[0]->mesh);
        const BoundingBox box = bodies[0]->mesh.bbox();
        // Outside bottom `embed` below the edge, the hole 8 up and 4 across.
        EXPECT_NEAR(box.min.y, 8.8, 1e-4);
        // From the outside bottom, the hole's 8 and twice the thickness of 1.6 lead to 20. Across,
        // half of 4 plus 1.6 gives 3.6 on either side of z = 1.
        EXPECT_NEAR(box.max.y, 8.8 + 8 + 3.2, 1e-4);
        EXPECT_NEAR(box.min.z, 1 - 3.6, 1e-4);
        EXPECT_NEAR(box.max.z, 1 + 3.6, 1e-4);
        // A section swept with its middle on the centre line has the volume of section times path
        // length. For the stadium the cap centres lie 4.8 - 2.8 = 2 to either side of the middle,
        // so there are two straight runs of 4: 6.4 * (2 * pi * 2.8 + 8) is about 163.8.
        const double volume = 1.6 * 4 * c.centreLine;
        EXPECT_NEAR(bodies[0]->mesh.signedVolume(), volume, 0.005 * volume);
        const Entity& e = b.ctx.entities.at("bail");
        EXPECT_NEAR(e.z1 - e.z0, 4 + 3.2, 1e-12);
    }
}

TEST(BailOp, NarrowOvalsThatHoldTheirBandAndStadiumsBuildSoundSolids) {
    for (const char* shape : {"oval", "stadium"}) {
        SCOPED_TRACE(shape);
        BailBuild b;
        b.flatTop();
        // An oval bending at radius 2^2 / 4.3 = 0.93, a little above half the band.
        ASSERT_TRUE(b.run(bail({{"shape", shape}, {"inner_length", 7}, {"inner_height", 2.4}})));
        expectWatertight(b.bodiesOf("bail").at(0)->mesh);
        expectInsideRunsForward(b.bodiesOf("bail").at(0)->mesh);
    }
    BailBuild b;
    b.flatTop();
    // The same hole is refused as an oval. As a stadium its ends are half circles with a
    // centre-line radius of 0.25 + 0.8 = 1.05, more than half the band's 1.6, so the inside
    // doesn't fold.
    ASSERT_TRUE(b.run(bail({{"shape", "stadium"}, {"inner_length", 10}, {"inner_height", 0.5}})));
    expectWatertight(b.bodiesOf("bail").at(0)->mesh);
    expectInsideRunsForward(b.bodiesOf("bail").at(0)->mesh);
}

TEST(BailOp, StadiumNoLongerThanWideAndRoundLoopsWithSizesAreBuiltAlike) {
    // Returns the positions by value, so they outlive the build that is destroyed at the end of
    // the call. EXPECT is used because ASSERT can't return from a function that yields a value.
    auto mesh = [](const json& extra) {
        BailBuild b;
        b.flatTop();
        EXPECT_TRUE(b.run(bail(extra)));
        return b.bodiesOf("bail").at(0)->mesh.positions;
    };
    // Compared exactly, without a tolerance: a stadium shorter than it is wide must be built as
    // the oval, not merely come close to it. The next check requires a round loop to ignore
    // inner_length and inner_height altogether.
    EXPECT_EQ(mesh({{"shape", "stadium"}, {"inner_length", 4}, {"inner_height", 6}}),
              mesh({{"shape", "oval"}, {"inner_length", 4}, {"inner_height", 6}}));
    EXPECT_EQ(mesh({{"inner_length", 9}, {"inner_height", 2}}), mesh(json::object()));
}

// --- the hinge ---

const MetalBody* named(const std::vector<const MetalBody*>& bodies, const std::string& name, int nth = 0) {
    for (const MetalBody* b : bodies)
        if (b->name == name && nth-- == 0) return b;
    return nullptr;
}

TEST(BailOp, HingedBailWithDefaults) {
    BailBuild b;
    b.flatTop();
    ASSERT_TRUE(b.run(bail({{"lugs", {{"pin", 0.8}}}})));
    EXPECT_TRUE(b.ctx.errors.empty());
    const int tierPart = b.ctx.entities.at("t").part;
    // The loop has to swing, so it and its knuckle go into a new part 1, while the lugs stay with
    // the tier in part 0. The current part must be put back afterwards, or ops that follow would
    // land in the hinged piece.
    ASSERT_EQ(b.ctx.partNames.size(), 2u);
    EXPECT_EQ(b.ctx.partNames[1], "bail (hinged bail)");
    EXPECT_EQ(b.ctx.part, tierPart);

    // Knuckle radius 1, pivot 1.25 above the edge, centre 3.3 above that.
    expectNear(centreOf(b.ring("bail")), {0, 14.55, 1}, 1e-12);

    const auto bodies = b.bodiesOf("bail");
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0]->name, "bail");
    EXPECT_EQ(bodies[1]->name, "bail knuckle");
    EXPECT_EQ(bodies[2]->name, "bail lug");
    EXPECT_EQ(bodies[3]->name, "bail lug");
    EXPECT_EQ(bodies[0]->part, 1);
    EXPECT_EQ(bodies[1]->part, 1);
    EXPECT_EQ(bodies[2]->part, tierPart);
    EXPECT_EQ(bodies[3]->part, tierPart);
    for (const MetalBody* body : bodies) {
        SCOPED_TRACE(body->name);
        expectWatertight(body->mesh);
    }

    // The knuckle: a tube of radius 1 along X round the pivot (0, 11.25, 1).
    const BoundingBox knuckle = bodies[1]->mesh.bbox();
    expectNear(knuckle.min, {-2, 10.25, 0}, 1e-5);
    expectNear(knuckle.max, {2, 12.25, 2}, 1e-5);
    // The bore has a radius of 0.43, slightly more than the 0.4 of the 0.8 mm pin, so that the pin
    // can turn. Knuckle and lugs are bored to the same size.
    const double tube = kPi * (1 - 0.43 * 0.43) * 4;
    EXPECT_NEAR(bodies[1]->mesh.signedVolume(), tube, 0.01 * tube);

    // The lugs: 0.8 thick, 0.15 clear of the band, from `embed` below the
    // edge to the top of their round end, bored for the pin.
    const BoundingBox left = bodies[2]->mesh.bbox();
    // Half the band, 2, plus the gap of 0.15 puts the inner sides at 2.15; adding the 0.8
    // thickness gives 2.95. The bottom is 'embed' under the edge, 10 - 1.2 = 8.8, and the top is
    // the pivot plus the end radius, 11.25 + 1 = 12.25.
    const BoundingBox right = bodies[3]->mesh.bbox();
    // (The lugs' outlines are regions, kept to 1e-4 mm.)
    expectNear(left.min, {-2.95, 8.8, 0}, 1e-4);
    expectNear(left.max, {-2.15, 12.25, 2}, 1e-4);
    expectNear(right.min, {2.15, 8.8, 0}, 1e-4);
    expectNear(right.max, {2.95, 12.25, 2}, 1e-4);
    // Half disc of radius 1 on a 2 x 2.45 block, less the 0.43 pin hole.
    const double lug = (kPi / 2 + 2 * 2.45 - kPi * 0.43 * 0.43) * 0.8;
    EXPECT_NEAR(bodies[2]->mesh.signedVolume(), lug, 0.01 * lug);

    // The front of both lugs as one face for other ops to work on. It covers just the straight
    // part that shows, from the edge at y = 10 to the pivot at 11.25, so its area is two strips of
    // 0.8 by 1.25. It lies at z = 1 + 1 = 2 with the back at 0, and belongs to the tier's part.
    const Face& face = b.ctx.entities.at("bail").faces.at("lugs");
    EXPECT_NEAR(face.region.area(), 2 * 0.8 * 1.25, 1e-4);
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    face.region.bounds(minX, minY, maxX, maxY);
    EXPECT_NEAR(minX, -2.95, 1e-4);
    EXPECT_NEAR(maxX, 2.95, 1e-4);
    EXPECT_NEAR(minY, 10, 1e-4);
    EXPECT_NEAR(maxY, 11.25, 1e-4);
    EXPECT_EQ(face.z, 2);
    EXPECT_EQ(face.base, 0);
    EXPECT_EQ(face.facing, 1);
    EXPECT_TRUE(face.onMetal);
    EXPECT_EQ(face.part, tierPart);

    const auto log = b.logOf("bail");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (json{{"op", "bail"},
                            {"hinged", true},
                            {"pin_mm", 0.8},
                            {"note", "cast the bail separately; fit a 0.8 mm pin through lugs and knuckle"}}));
}

TEST(BailOp, RiseMovesTheHingeButNotTheLugsBottoms) {
    BailBuild b;
    b.flatTop();
    ASSERT_TRUE(b.run(bail({{"lugs", {{"length", 3}, {"depth", 3}}}, {"rise", 1}})));
    // Half depth 1.5, pivot 3 - 1.5 above the edge, then 1 higher.
    expectNear(centreOf(b.ring("bail")), {0, 12.5 + 3.3, 1}, 1e-12);
    const MetalBody* lug = named(b.bodiesOf("bail"), "bail lug");
    ASSERT_NE(lug, nullptr);
    expectWatertight(lug->mesh);
    const BoundingBox box = lug->mesh.bbox();
    // The rise lifts the pivot and the round end to 12.5 + 1.5 = 14, but the bottom stays at 8.8.
    // If the bottom rose as well, the lugs would lose their hold in the tier.
    EXPECT_NEAR(box.min.y, 8.8, 1e-4);
    EXPECT_NEAR(box.max.y, 14, 1e-4);
    EXPECT_NEAR(box.min.z, -0.5, 1e-4);
    EXPECT_NEAR(box.max.z, 2.5, 1e-4);
    const MetalBody* knuckle = named(b.bodiesOf("bail"), "bail knuckle");
    ASSERT_NE(knuckle, nullptr);
    EXPECT_NEAR((knuckle->mesh.bbox().min.y + knuckle->mesh.bbox().max.y) / 2, 12.5, 1e-5);
}

TEST(BailOp, DeepLugsStillHoldTheKnuckleClearOfTheTier) {
    // By default the lug is as long as its half depth plus 1.25, so the pivot is 1.25 above the
    // edge for half depths of both 1 and 1.5. A given length of 4 with half depth 1.5 puts it at
    // 10 + 4 - 1.5 = 12.5. In the last case half the pin, 0.5, plus the raised wall of 0.5 gives a
    // half depth of 1 again.
    const struct {
        json lugs;
        double pivotY;
    } cases[] = {
        {{{"pin", 0.8}}, 11.25},                   // half depth 1: length 2.25
        {{{"depth", 3}}, 11.25},                   // half depth 1.5: length 2.75
        {{{"depth", 3}, {"length", 4}}, 12.5},     // a longer length is kept
        {{{"wall", 0.2}, {"pin", 1}}, 11.25},      // the wall is taken as 0.5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lugs.dump());
        BailBuild b;
        b.flatTop();
        ASSERT_TRUE(b.run(bail({{"lugs", c.lugs}})));
        const MetalBody* knuckle = named(b.bodiesOf("bail"), "bail knuckle");
        ASSERT_NE(knuckle, nullptr);
        const BoundingBox box = knuckle->mesh.bbox();
        EXPECT_NEAR((box.min.y + box.max.y) / 2, c.pivotY, 1e-5);
        // Leaves 0.25 between the knuckle and the edge at y = 10, without which the loop couldn't
        // turn.
        EXPECT_GE(box.min.y, 10.25 - 1e-5);
    }
}

// --- hung through a ring ---

TEST(BailOp, LoopHungThroughAFlatRing) {
    // The loop's inside must stay 0.15 under the ring's hole where the two come closest, at the
    // corners of both bands. For the defaults its outside bottom is then 1.5 - 0.15 - 1 - 1.6 =
    // -1.25 from the ring's centre, inside the hole's lower limit of -1.5. With a 4.8 wide band it
    // is -2.05 against -0.7, hence the warning. Neither warning stops the loop from being built.
    const struct {
        json extra;
        double y;
        std::vector<std::string> warnings;
    } cases[] = {
        // k = 2 / 2.5: the hole's corners lie 2.5 (1 - 0.6) above its middle.
        // Under the loop's sides, 2 mm out, the ring's 2.5 mm hole has its
        // top at 1.5 over the ring's centre.
        {json::object(), 12.9 + 1.5 + 2.5 - 0.15 - 1, {}},
        {{{"inner_diameter", 3}},
         12.9 + 1.5 + 1.5 - 0.15 - 1.5,
         {"loop: the loop's hole (3 x 3 mm) is too small for the ring's band (1.6 x 4 mm) to pass through; "
          "enlarge inner_length / inner_height"}},
        // 2.4 mm out: 2.5 √(1 − 0.96²) = 0.7.
        {{{"width", 4.8}},
         12.9 + 0.7 + 2.5 - 0.15 - 1,
         {"loop: the loop's band does not clear the ring's hole (hole 5 mm); make the ring's hole bigger or "
          "the loop thinner"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        BailBuild b;
        b.flatTop();
        ASSERT_TRUE(b.run(bail({{"id", "ring"}, {"hole_axis", "z"}})));
        // The x, z and embed values are there to be ignored: a loop hung through a ring takes its
        // whole position from the ring, so its centre stays at x = 0 and z = 1.
        ASSERT_TRUE(b.run(bail(withMembers(
            {{"id", "loop"}, {"through", "ring"}, {"x", 7}, {"z", 9}, {"embed", 3}}, c.extra))));
        EXPECT_EQ(b.warningTexts(), c.warnings);
        expectNear(centreOf(b.ring("loop")), {0, c.y, 1}, 1e-12);
        ASSERT_EQ(b.ctx.partNames.size(), 2u);
        EXPECT_EQ(b.ctx.partNames[1], "loop (linked loop)");
        const auto bodies = b.bodiesOf("loop");
        ASSERT_EQ(bodies.size(), 1u);
        // The linked loop's metal goes into a part of its own, since it has to move freely, while
        // its entity still reports the tier's part.
        EXPECT_EQ(bodies[0]->part, 1);
        EXPECT_EQ(b.ctx.entities.at("loop").part, b.ctx.entities.at("t").part);
    }
}

// The loop and the ring it hangs through are cast apart and linked after:
// they must not share metal anywhere, over the ring's whole band, whatever
// the shapes of the ring and the loop.
TEST(BailOp, ALoopHungThroughARingClearsItsBand) {
    const struct {
        const char* name;
        json ring;
        json loop;
    } cases[] = {
        {"round", json::object(), json::object()},
        {"round, large loop", json::object(), {{"inner_diameter", 8}}},
        {"round, narrow loop", {{"inner_diameter", 7}}, {{"width", 3}}},
        {"oval ring", {{"shape", "oval"}, {"inner_length", 8}, {"inner_height", 6}}, json::object()},
        {"stadium ring", {{"shape", "stadium"}, {"inner_length", 9}, {"inner_height", 6}}, json::object()},
        {"oval loop", json::object(), {{"shape", "oval"}, {"inner_length", 6}, {"inner_height", 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BailBuild b;
        b.flatTop();
        ASSERT_TRUE(b.run(bail(withMembers({{"id", "ring"}, {"hole_axis", "z"}}, c.ring))));
        ASSERT_TRUE(b.run(bail(withMembers({{"id", "loop"}, {"through", "ring"}}, c.loop))));
        EXPECT_TRUE(b.ctx.warnings.empty()) << b.ctx.warnings.dump();
        const auto ring = b.bodiesOf("ring");
        const auto loop = b.bodiesOf("loop");
        ASSERT_EQ(ring.size(), 1u);
        ASSERT_EQ(loop.size(), 1u);
        const Solid ringSolid(ring[0]->mesh), loopSolid(loop[0]->mesh);
        ASSERT_TRUE(ringSolid.ok());
        ASSERT_TRUE(loopSolid.ok());
        // The limit is slightly above zero to allow for rounding in the boolean; real contact
        // between the bands would give far more. Having no overlap isn't enough by itself, as a
        // loop floating above the ring would pass too, so the next check is needed.
        EXPECT_LT(intersect(ringSolid, loopSolid).volume(), 1e-6);
        // Hooked over the band, not lying clear of it: the loop's hole
        // reaches under the band's top.
        EXPECT_LT(loopSolid.bbox().min.y, ringSolid.bbox().max.y - 1.6);
    }
}

TEST(BailOp, HingedLoopThroughARingIsCastWithTheHinge) {
    BailBuild b;
    b.flatTop();
    ASSERT_TRUE(b.run(bail({{"id", "ring"}, {"hole_axis", "z"}})));
    ASSERT_TRUE(b.run(bail({{"id", "loop"}, {"through", "ring"}, {"x", 2}, {"lugs", {{"gap", 0.2}}}})));
    // The linked part is opened first and the hinged part after it, so both names appear. The loop
    // and knuckle must end up in the later one, index 2, and the lugs in the tier's part 0.
    ASSERT_EQ(b.ctx.partNames, (std::vector<std::string>{"t", "loop (linked loop)", "loop (hinged bail)"}));
    const auto bodies = b.bodiesOf("loop");
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[0]->part, 2);
    EXPECT_EQ(bodies[1]->part, 2);
    EXPECT_EQ(bodies[2]->part, 0);
    // The lugs stay on the tier at x = 2.
    EXPECT_NEAR(bodies[2]->mesh.bbox().max.x, 2 - 2.2, 1e-4);
    EXPECT_NEAR(bodies[3]->mesh.bbox().min.x, 2 + 2.2, 1e-4);
    EXPECT_NEAR(centreOf(b.ring("loop")).x, 0, 1e-12);
}

// --- stones round the loop ---

// Angle of a stone round the loop from its far end, towards +Z.
double angleRound(const Stone& s, const Point3& centre) {
    const Vector3 v = centreOf(s) - centre;
    return std::atan2(v.z, v.y);
}

TEST(BailOp, DefaultStonesLieInTwoRowsAcrossTheBand) {
    BailBuild b;
    b.flatTop();
    ASSERT_TRUE(b.run(bail({{"pave", json::object()}})));
    EXPECT_TRUE(b.ctx.errors.empty());
    EXPECT_TRUE(b.ctx.warnings.empty()) << b.ctx.warnings.dump();
    // Rows at x = -0.625 and 0.625. Each row's girdle line (radius
    // 3.3 + 0.8 - 0.132) stays 0.95 above the edge over 238 degrees: 16.48
    // mm, which takes 14 stones 1.27 mm apart.
    const std::vector<Stone> stones = b.stonesOf("bail");
    // The pitch is 1.1 + 0.15 = 1.25. Across the band, floor((0.15 + 4 - 0.6) / 1.25) = 2 rows,
    // half a pitch to either side of the middle. Along a row, 16.48 / 1.25 holds 13 whole gaps,
    // hence 14 stones.
    ASSERT_EQ(stones.size(), 28u);
    EXPECT_EQ(b.ctx.entities.at("bail").stones.size(), 28u);
    const Point3 centre{0, 12.9, 1};
    for (std::size_t i = 0; i < stones.size(); ++i) {
        SCOPED_TRACE(i);
        const Point3 c = centreOf(stones[i]);
        EXPECT_NEAR(c.x, i < 14 ? -0.625 : 0.625, 1e-9);
        EXPECT_NEAR(std::hypot(c.y - centre.y, c.z - centre.z), 3.3 + 0.8 - 0.132, 1e-9);
        // The stone's centre stays half its width, 0.55, above the ring record's stone floor of
        // 10.4, so the stone as a whole clears the floor.
        EXPECT_GE(c.y, 10 + 0.4 + 0.55 - 1e-9);
        EXPECT_EQ(stones[i].width, 1.1);
        // Facing out of the band.
        const Vector3 axis = stones[i].frame.apply(Vector3{0, 0, 1});
        EXPECT_NEAR(axis.x, 0, 1e-9);
        EXPECT_NEAR(dot(axis, Vector3{0, c.y - centre.y, c.z - centre.z}.unitized()), 1, 1e-9);
    }
    // Centred on the top of the loop.
    EXPECT_NEAR(angleRound(stones[0], centre), -angleRound(stones[13], centre), 1e-6);
    EXPECT_GT(b.doc.prongs.size(), 0u);
    // Seats are cut from the metal that carries the stones. A plain loop is part of the tier, so
    // they belong to part 0; the hinged and linked loops further down need part 1.
    for (const PlacedProfile& seat : b.ctx.seats) EXPECT_EQ(seat.part, 0);
    const auto log = b.logOf("bail");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("stones"), 28);
    EXPECT_EQ(log[0].at("rows"), 2);
}

TEST(BailOp, FlatRingStonesFaceTheFront) {
    BailBuild b;
    b.flatTop();
    // On a flat ring the rows lie on the wall's front, so it is the thickness and not the width
    // that limits them. The default 1.6 leaves no room for a row; 3 mm does.
    ASSERT_TRUE(b.run(bail({{"hole_axis", "z"}, {"thickness", 3}, {"pave", {{"rows", 1}}}})));
    EXPECT_TRUE(b.ctx.warnings.empty()) << b.ctx.warnings.dump();
    const std::vector<Stone> stones = b.stonesOf("bail");
    ASSERT_FALSE(stones.empty());
    // Centre (0, 10 - 1.2 + 3 + 2.5, 1); one row on the middle of the wall,
    // 2.5 + 1.5 from the centre, the girdles 0.132 under the front at z 3.
    const Point3 centre{0, 14.3, 1};
    for (const Stone& s : stones) {
        const Point3 c = centreOf(s);
        EXPECT_NEAR(c.z, 3 - 0.132, 1e-9);
        EXPECT_NEAR(std::hypot(c.x - centre.x, c.y - centre.y), 4, 1e-9);
        EXPECT_GE(c.y, 10 + 0.4 + 0.55 - 1e-9);
        expectNear(Point3(s.frame.apply(Vector3{0, 0, 1})), {0, 0, 1});
    }
}

TEST(BailOp, RowsAskedForAndRowsThatFit) {
    // A count of zero or less asks for as many rows as fit and so gives no warning. Asking for
    // more than fit reduces the number and says so.
    const struct {
        json rows;
        std::size_t set;
        std::vector<std::string> warnings;
    } cases[] = {
        {3, 2, {"bail: asked for 3 rows of stones but the bail fits 2"}},
        {2, 2, {}},
        {1, 1, {}},
        {0, 2, {}},
        {-4, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows.dump());
        BailBuild b;
        b.flatTop();
        ASSERT_TRUE(b.run(bail({{"pave", {{"rows", c.rows}}}})));
        EXPECT_EQ(b.warningTexts(), c.warnings);
        std::vector<double> xs;
        for (const Stone& s : b.stonesOf("bail")) {
            const double x = centreOf(s).x;
            // Collects the distinct x positions, treating values within 1e-9 as the same row
            // because the coordinates carry rounding. Its size is the number of rows really set.
            if (std::none_of(xs.begin(), xs.end(), [&](double o) { return std::abs(o - x) < 1e-9; }))
                xs.push_back(x);
        }
        EXPECT_EQ(xs.size(), c.set);
        if (c.set == 1) {
            EXPECT_NEAR(xs[0], 0, 1e-9);
        }
    }
}

TEST(BailOp, TooNarrowForStonesWarnsAndSetsNone) {
    // The warning about the number of rows appears just when a number was asked for, and comes
    // before the one about the narrow band. The loop is built either way, so run still succeeds.
    const struct {
        json extra;
        std::vector<std::string> warnings;
    } cases[] = {
        // A flat ring's face is its wall: floor((0.15 + 1.6 - 0.6) / 1.25) = 0.
        {{{"hole_axis", "z"}, {"pave", json::object()}}, {"bail too narrow for 1.1 mm stones"}},
        // floor((0.15 + 1 - 2) / 1.25) = -1 rows fit.
        {{{"width", 1}, {"pave", {{"margin", 1}, {"rows", 2}}}},
         {"bail: asked for 2 rows of stones but the bail fits 0", "bail too narrow for 1.1 mm stones"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        BailBuild b;
        b.flatTop();
        ASSERT_TRUE(b.run(bail(c.extra)));
        EXPECT_EQ(b.warningTexts(), c.warnings);
        EXPECT_TRUE(b.doc.stones.empty());
        EXPECT_TRUE(b.logOf("bail").empty());
    }
}

TEST(BailOp, ArcLimitsTheStonesAndOddArcsMeanTheWholeLoop) {
    const Point3 centre{0, 12.9, 1};
    BailBuild top;
    top.flatTop();
    ASSERT_TRUE(top.run(bail({{"pave", {{"arc", {-60, 60}}, {"rows", 1}}}})));
    const std::vector<Stone> stones = top.stonesOf("bail");
    // 120 degrees at radius 3.968: 8.31 mm, 7 stones.
    ASSERT_EQ(stones.size(), 7u);
    for (const Stone& s : stones) EXPECT_LE(std::abs(angleRound(s, centre)), kPi / 3 + 1e-9);
    EXPECT_NEAR(angleRound(stones[0], centre), -kPi / 3, 1e-9);
    EXPECT_NEAR(angleRound(stones[6], centre), kPi / 3, 1e-9);

    // A list that isn't exactly two numbers is taken as no limit, and the row gets the same 14
    // stones as without an arc. A pair holding an infinite value is treated differently: it is
    // refused with an error.
    for (const json& arc : {json{10}, json{-60, 0, 60}, json{"a", 3}}) {
        SCOPED_TRACE(arc.dump());
        BailBuild b;
        b.flatTop();
        ASSERT_TRUE(b.run(bail({{"pave", {{"arc", arc}, {"rows", 1}}}})));
        EXPECT_EQ(b.stonesOf("bail").size(), 14u);
    }
}

TEST(BailOp, ARunKeepsOnlyItsFirstStretchAboveTheFloor) {
    // From the bottom of the loop round to past the top and down again:
    // sampling starts below the floor, so the run is the stretch over the
    // top; sampling on round to the bottom ends it.
    BailBuild b;
    b.flatTop();
    ASSERT_TRUE(b.run(bail({{"pave", {{"arc", {-180, 180}}, {"rows", 1}}}})));
    const std::size_t whole = b.stonesOf("bail").size();
    BailBuild twice;
    twice.flatTop();
    // One and a half extra half-turns would cross the top a second time. Taking that stretch too
    // would set stones on top of those already there, so the number must equal that of a single
    // turn.
    ASSERT_TRUE(twice.run(bail({{"pave", {{"arc", {-180, 540}}, {"rows", 1}}}})));
    EXPECT_EQ(twice.stonesOf("bail").size(), whole);
}

TEST(BailOp, ExactCountOrTheSpacedNumberWithAWarning) {
    const Point3 centre{0, 12.9, 1};
    BailBuild one;
    one.flatTop();
    ASSERT_TRUE(one.run(bail({{"pave", {{"count", 1}}}})));
    ASSERT_EQ(one.stonesOf("bail").size(), 2u);
    // A single stone goes to the middle of the run, which is the top of the loop, and not to its
    // start. The count is per row, so two rows give two stones.
    for (const Stone& s : one.stonesOf("bail")) EXPECT_NEAR(angleRound(s, centre), 0, 1e-9);

    BailBuild five;
    five.flatTop();
    ASSERT_TRUE(five.run(bail({{"pave", {{"count", 5}, {"rows", 1}}}})));
    EXPECT_TRUE(five.ctx.warnings.empty());
    ASSERT_EQ(five.stonesOf("bail").size(), 5u);

    BailBuild many;
    many.flatTop();
    ASSERT_TRUE(many.run(bail({{"pave", {{"count", 30}}}})));
    const std::string w = "bail: 30 stones of 1.1 mm do not fit on the bail's arc; placed 14";
    // Each row is spaced separately and reports its own shortfall, so the same text appears twice.
    // When the count doesn't fit, the row falls back to the number that normal spacing gives.
    EXPECT_EQ(many.warningTexts(), (std::vector<std::string>{w, w}));
    EXPECT_EQ(many.stonesOf("bail").size(), 28u);
}

TEST(BailOp, FloorFollowsToBodyHingeAndRing) {
    // Returns 1e300 when there are no stones, which a lower bound would accept. Where an upper
    // bound is checked as well, it also shows that stones were set.
    auto lowest = [](BailBuild& b, const std::string& id) {
        double y = 1e300;
        for (const Stone& s : b.stonesOf(id)) y = std::min(y, centreOf(s).y);
        return y;
    };
    {
        BailBuild b;
        b.flatTop();
        // With 'to_body' the stones may run 0.9 further down towards the tier than the usual limit
        // of 10 + 0.4 + 0.55 = 10.95, and the upper check shows that they make use of it.
        ASSERT_TRUE(b.run(bail({{"pave", {{"to_body", true}}}})));
        EXPECT_GE(lowest(b, "bail"), 10.05 - 1e-9);
        EXPECT_LT(lowest(b, "bail"), 10.95);
    }
    {
        // Only a JSON boolean counts.
        BailBuild b;
        b.flatTop();
        ASSERT_TRUE(b.run(bail({{"pave", {{"to_body", 1}}}})));
        EXPECT_GE(lowest(b, "bail"), 10.95 - 1e-9);
    }
    {
        // Above the knuckle's outside (pivot 11.25 + radius 1) by half a stone.
        BailBuild b;
        b.flatTop();
        ASSERT_TRUE(b.run(bail({{"lugs", {{"pin", 0.8}}}, {"pave", json::object()}})));
        EXPECT_GE(lowest(b, "bail"), 12.25 + 0.55 - 1e-9);
        EXPECT_LT(lowest(b, "bail"), 12.25 + 0.55 + 0.5);
        // Set under the hinged part, and the hinge is still noted.
        for (const PlacedProfile& seat : b.ctx.seats) EXPECT_EQ(seat.part, 1);
        EXPECT_EQ(b.ctx.part, 0);
        bool noted = false;
        // Both the stones and the hinge write a log entry under this id, so the note is searched
        // for and not expected at a fixed place.
        for (const json& r : b.logOf("bail")) noted = noted || r.contains("hinged");
        EXPECT_TRUE(noted);
    }
    {
        // Above the ring's outside (12.9 + 4.1) by half a stone and 0.2.
        BailBuild b;
        b.flatTop();
        ASSERT_TRUE(b.run(bail({{"id", "ring"}, {"hole_axis", "z"}})));
        ASSERT_TRUE(b.run(bail({{"id", "loop"}, {"through", "ring"}, {"pave", json::object()}})));
        EXPECT_GE(lowest(b, "loop"), 17 + 0.55 + 0.2 - 1e-9);
        for (const PlacedProfile& seat : b.ctx.seats) EXPECT_EQ(seat.part, 1);
    }
}

TEST(BailOp, HingedBailWhoseStonesFindNoRoomLogsNoHingeNote) {
    BailBuild b;
    b.flatTop();
    ASSERT_TRUE(b.run(bail({{"lugs", {{"pin", 0.8}}}, {"pave", {{"size", 5}}}})));
    // The pitch is 5.15, and (0.15 + 4 - 0.6) / 5.15 is below 1, so no row fits. The op ends there
    // with the warning alone and the log stays empty.
    EXPECT_EQ(b.warningTexts(), std::vector<std::string>{"bail too narrow for 5 mm stones"});
    EXPECT_TRUE(b.logOf("bail").empty());
}

TEST(BailOp, StoneDepthAppliesWhileTheseStonesAreSet) {
    BailBuild b;
    b.flatTop();
    ASSERT_TRUE(b.run(bail({{"pave", {{"depth", 60}, {"rows", 1}}}})));
    ASSERT_FALSE(b.doc.stones.empty());
    // The depth is a percentage of the stone's width: 60 percent of 1.1 is 0.66. The build-wide
    // setting must be back at its old value of 0 afterwards, or stones set by later ops would take
    // on this depth.
    for (const Stone& s : b.doc.stones) EXPECT_NEAR(s.depth, 0.66, 1e-9);
    EXPECT_EQ(b.ctx.stoneDepth, 0);
}

TEST(BailOp, HugeLoopWithTinyStonesIsRefusedWithAWarning) {
    BailBuild b;
    b.flatTop();
    // The loop would ask for roughly pi * 1e6 / 0.01, some 300 million stones. The limit must
    // therefore act on the estimated number, before stones are laid out, and it sets none instead
    // of the first 5000.
    ASSERT_TRUE(b.run(bail({{"inner_diameter", 1e6}, {"pave", {{"size", 0.01}, {"gap", 0}, {"rows", 1}}}})));
    EXPECT_EQ(b.warningTexts(),
              std::vector<std::string>{"bail: the rows round this bail would take more than 5000 stones; no stones "
                                       "were set (give larger stones or a smaller bail)"});
    EXPECT_TRUE(b.doc.stones.empty());
}

// --- a whole build ---

// The example's bail on its lettering: a loop with three rows of stones
// that fuses with the letters under it and leaves no loose piece (the
// lettering itself may be more than one piece with the fonts at hand).
TEST(BailOp, ReferenceExampleBailBuildsOnItsLettering) {
    lendOpFunction("bail", opBail);
    auto build = [](bool withBail, json& result) {
        // Takes a copy, so that trimming the op list doesn't alter the shared reference. Just the
        // lettering, its base and, if asked for, the bail are kept, in their original order
        // because later ops refer to earlier ones.
        json recipe = opsReference().at("example");
        json ops = json::array();
        for (const json& op : recipe.at("ops"))
            if (op.at("id") == "txt" || op.at("id") == "base" || (withBail && op.at("id") == "bail")) ops.push_back(op);
        recipe["ops"] = ops;
        return buildRecipe(recipe.dump(), "", result);
    };
    json plain;
    // Built without the bail first, to give a baseline: the number of separate pieces depends on
    // the installed fonts, so it can be compared but not fixed in the test.
    const std::unique_ptr<Document> lettering = build(false, plain);
    ASSERT_NE(lettering, nullptr);
    json result;
    const std::unique_ptr<Document> doc = build(true, result);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(result.at("errors").empty()) << result.at("errors").dump();
    // Warnings from the lettering are allowed, as they too may depend on the fonts; just those
    // raised by the bail count as a failure.
    for (const json& w : result.at("warnings")) EXPECT_NE(w.value("op", ""), "bail") << w.dump();
    std::size_t stones = 0;
    for (const Stone& s : doc->stones) stones += s.op == "bail" ? 1 : 0;
    EXPECT_EQ(stones, 42u);  // three rows of 14
    ASSERT_TRUE(doc->productionOk) << doc->productionStatus;
    expectWatertight(doc->productionMesh);
    // An equal shell count means the bail has fused with the letters, since a loose loop would add
    // a shell. The volume check below guards against the opposite error, a bail that is missing
    // from the production mesh.
    EXPECT_EQ(doc->productionMesh.shellCount(), lettering->productionMesh.shellCount());
    EXPECT_GT(doc->productionMesh.signedVolume(), lettering->productionMesh.signedVolume() + 50);
}

// A loop hung through a flat ring, and a hinged stadium loop with stones:
// every casting part comes out of the booleans as one watertight piece.
TEST(BailOp, HingedAndLinkedLoopsCastAsWatertightParts) {
    lendOpFunction("bail", opBail);
    // The loop "link" gives no x and takes its place from "ring", while "hook" stands at the other
    // end of the tier, so the two groups stay apart and each can be checked as a piece of its own.
    const char* recipe = R"({"name": "hinge", "metal": "14k_yellow", "ops": [
        {"id": "r", "op": "shape", "type": "rect", "width": 20, "height": 10},
        {"id": "t", "op": "tier", "profile": "r", "thickness": 2},
        {"id": "ring", "op": "bail", "on": "t", "x": -5, "hole_axis": "z", "inner_diameter": 6, "width": 2},
        {"id": "link", "op": "bail", "on": "t", "through": "ring", "width": 2},
        {"id": "hook", "op": "bail", "on": "t", "x": 5, "shape": "stadium", "inner_length": 9,
         "inner_height": 4, "lugs": {"pin": 0.8}, "pave": {"size": 1.1}}]})";
    json result;
    const std::unique_ptr<Document> doc = buildRecipe(recipe, "", result);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(result.at("errors").empty()) << result.at("errors").dump();
    EXPECT_TRUE(result.at("warnings").empty()) << result.at("warnings").dump();
    std::vector<std::string> names;
    for (const auto& [name, mesh] : doc->castingParts) {
        SCOPED_TRACE(name);
        names.push_back(name);
        expectWatertight(mesh);
        // One shell per part proves the joins: the flat ring and the lugs must have fused with the
        // tier, and the knuckle with its loop.
        EXPECT_EQ(mesh.shellCount(), 1u);
    }
    // The tier comes first and the others follow in the order in which their ops opened them.
    // "ring" has no entry because its metal belongs to "t".
    EXPECT_EQ(names, (std::vector<std::string>{"t", "link (linked loop)", "hook (hinged bail)"}));
    std::size_t stones = 0;
    for (const Stone& s : doc->stones) stones += s.op == "hook" ? 1 : 0;
    EXPECT_GT(stones, 0u);
}

}  // namespace
}  // namespace gw
