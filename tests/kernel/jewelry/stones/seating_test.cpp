/*
 * Checks how stones are measured against a bed, the surface they sit on. seatOnBed finds the
 * closest point of the bed and gives the stone's height, its radius and a normal on the stone's
 * own side. stonesNear applies this to the stones of a run and keeps those that sit on the same
 * bed within reach. Footprints are then taken in a tangent frame at a hit, and ClashFinder
 * compares stones pair by pair and words a message for the first clash.
 */
#include <cmath>
#include <numbers>

#include "kernel/base/frame.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

class MeshersEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kernel::lendObjectMeshers(); }
};
// Registered while the globals are initialised, which is before the tests start. GoogleTest takes
// over the pointer.
const ::testing::Environment* const kMeshers = ::testing::AddGlobalTestEnvironment(new MeshersEnvironment);

Stone roundAt(double x, double y, double z, double width = 1, bool upsideDown = false) {
    const Vector3 axis = upsideDown ? Vector3{0, 0, -1} : Vector3{0, 0, 1};
    return makeStone("round", 0, width, frameXform(Point3(x, y, z), axis, Vector3{1, 0, 0}), "gem");
}

// A flat face of 10 by 10 at height z. The mesh callback returns an empty mesh, so the distances
// tested have to come from the face itself.
std::shared_ptr<Bed> plateBed(double z) {
    auto brep = std::make_unique<Brep>();
    brep->newFace(PlaneSurface(Plane(Point3(0, 0, z), Vector3{0, 0, 1}), Interval(-5, 5), Interval(-5, 5)));
    auto bed = std::make_shared<Bed>();
    bed->build(*brep, [] { return Mesh(); });
    return bed;
}

TEST(Seating, UpsideDownStoneTurnsTheNormal) {
    auto bed = plateBed(0);
    const Sat up = seatOnBed(*bed, "a", roundAt(1, 1, 0.3, 1.2));
    ASSERT_TRUE(up.hit.valid);
    EXPECT_NEAR(up.height, 0.3, 1e-12);
    EXPECT_NEAR(up.radius, 0.6, 1e-12);
    // The stone hangs below the plate with its axis down. The normal is turned to match, so the
    // height stays positive: 0.4 and not -0.4.
    const Sat down = seatOnBed(*bed, "b", roundAt(1, 1, -0.4, 1, true));
    ASSERT_TRUE(down.hit.valid);
    EXPECT_NEAR(down.hit.normal.z, -1, 1e-12);
    EXPECT_NEAR(down.height, 0.4, 1e-12);
}

TEST_F(JewelryTest, StonesNearKeepToTheReachAndTheBed) {
    model.begin("gem");
    auto r = run();
    auto bed = plateBed(0);
    // The reach is inclusive: this stone at exactly 2 counts, while the next one is 1e-6 too far.
    const std::string atReach = r->addStone(roundAt(2, 0, 0.2), 0, "");
    const std::string beyond = r->addStone(roundAt(0, 2 + 1e-6, 0.2), 0, "");
    const std::string elsewhere = r->addStone(roundAt(0.5, 0.5, 5.2), 0, "");  // on metal 5 mm higher
    const std::string left = r->addStone(roundAt(-1, 0, 0.2), 0, "");
    // The point lies 0.2 below the stones' centres' plane, so measure the
    // reach in that plane.
    const auto near = stonesNear(*r, *bed, Point3(0, 0, 0.2), 2, {left});
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].id, atReach);
    EXPECT_NEAR(near[0].height, 0.2, 1e-12);
    // Within a reach of 10 the stone at z = 5.2 is near enough, yet it stays out because it does
    // not sit on this bed. The others come in the order they were added.
    const auto all = stonesNear(*r, *bed, Point3(0, 0, 0.2), 10, {});
    std::vector<std::string> ids;
    for (const Sat& s : all) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{atReach, beyond, left}));
    (void)elsewhere;
}

TEST_F(JewelryTest, StonesPastATrimmedEdge) {
    model.begin("gem");
    auto r = run();
    auto brep = brepTrimmedPlane(Plane::worldXY(), ArcCurve(Circle(Point3(0, 0, 0), 2)));
    ASSERT_TRUE(brep);
    Bed bed;
    bed.build(*brep, [] { return Mesh(); });
    // The cosine of 45 degrees, so 2.3 * c in x and y is a point 2.3 from the centre of a disc of
    // radius 2.
    const double c = std::sqrt(0.5);
    const std::string inside = r->addStone(roundAt(2.3 * c, 2.3 * c, 0.1), 0, "");   // 0.3 past, radius 0.5
    const std::string outside = r->addStone(roundAt(-2.6 * c, 2.6 * c, 0.1), 0, "");  // 0.6 past
    const auto near = stonesNear(*r, bed, Point3(0, 0, 0), 10, {});
    // A stone counts while it still overlaps the bed: 0.3 past the edge is less than its radius of
    // 0.5, and 0.6 is more.
    ASSERT_EQ(near.size(), 1u);
    EXPECT_EQ(near[0].id, inside);
    (void)outside;
}

TEST(Seating, FootprintsInTheTangentFrame) {
    auto bed = plateBed(0);
    const Tangent t = hitTangent(bed->closest(Point3(1, 2, 0.5)));
    EXPECT_NEAR(t.origin.x, 1, 1e-12);
    EXPECT_NEAR(dot(t.xAxis, t.normal), 0, 1e-12);
    EXPECT_NEAR(cross(t.normal, t.xAxis).z, t.yAxis.z, 1e-12);
    const Footprint round = stoneFootprint(roundAt(2, 2, 0.1, 1.3), t);
    EXPECT_TRUE(round.outline.empty());
    EXPECT_NEAR(round.radius, 0.65, 1e-12);
    // Footprint centres are relative to the tangent's origin at x = 1, so the stone at x = 2 lands
    // at 1.
    EXPECT_NEAR(round.centre.x, 1, 1e-12);
    // An oval 1 wide, 1.5 long, turned a quarter: long along x.
    TrialStone oval{"oval", 1.5, 1, Vector3{1, 0, 0}, std::numbers::pi / 2};
    const Footprint f = oval.footprint(t);
    ASSERT_GE(f.outline.size(), 8u);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const Point2& p : f.outline) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    EXPECT_NEAR(maxX - minX, 1.5, 0.02);
    EXPECT_NEAR(maxY - minY, 1.0, 0.02);
    // For an outline the radius is the in-radius, here half the width of 1 and not half the
    // length.
    EXPECT_NEAR(f.radius, 0.5, 0.02);
}

TEST_F(JewelryTest, ClashRuleAndItsMessage) {
    model.begin("gem");
    const Stone at0 = roundAt(0, 0, 0);
    struct Case {
        double apart;
        bool clash;
    };
    // Two round stones 1 mm wide touch at centres 1 mm apart, so the cases lie just on either side
    // of that.
    for (const Case& c : {Case{0.99, true}, Case{1.01, false}}) {
        ClashFinder f{at0, 0};
        f(roundAt(c.apart, 0, 0), true);
        EXPECT_EQ(f.clashed, c.clash) << c.apart;
    }
    ClashFinder f{at0, 0};
    f(roundAt(3, 0, 0), true);
    f(roundAt(0.99, 0, 0), true);
    // The flag tells stones already there from those the command adds, which the message calls
    // "another new".
    f(roundAt(-0.5, 0, 0), false);  // only the first clash is named
    ASSERT_TRUE(f.clashed);
    EXPECT_EQ(f.message, "the round 1.00 mm stone at [0.99, 0.00, 0.00], centres 0.99 mm apart");
    ClashFinder g{at0, 0};
    g(roundAt(0, 0.5, 0), false);
    EXPECT_EQ(g.message, "another new round 1.00 mm stone at [0.00, 0.50, 0.00], centres 0.50 mm apart");

    // clashesAny: the stones already there, then those placed by the command.
    auto r = run();
    r->addStone(roundAt(0.9, 0, 0), 0, "");
    // A new run is needed to see the stone just added among stonesThere.
    auto withThere = run();
    ASSERT_EQ(withThere->stonesThere.size(), 1u);
    EXPECT_TRUE(clashesAny(*withThere, at0, {}));
    auto without = run(nlohmann::json{{"avoid_overlap", false}});
    // Switching avoid_overlap off ignores the stones already there, but the command's own stones
    // are still compared with one another.
    EXPECT_FALSE(clashesAny(*without, at0, {}));
    EXPECT_TRUE(clashesAny(*without, at0, {roundAt(-0.9, 0, 0)}));
    auto gapped = run(nlohmann::json{{"avoid_overlap", false}, {"clash_gap", 0.2}});
    // The stones are 1.1 apart and do not touch, but with the gap they need 1 + 0.2.
    EXPECT_TRUE(clashesAny(*gapped, at0, {roundAt(-1.1, 0, 0)}));
}

}  // namespace
}  // namespace gw::testing
