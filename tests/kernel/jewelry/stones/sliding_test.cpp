/*
 * Checks the steps behind sliding and resizing stones. stonesFromIds reads the chosen stones, and
 * surfaceUnder finds what they sit on. A Slide then tests fractions of a move against limits on
 * clearance, edge distance and turning, and furthest searches for the largest fraction that
 * passes. restampStone writes the result back into the same object, so its id and links survive.
 */
#include <cmath>

#include "kernel/base/frame.h"
#include "kernel/geometry/solid.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

class MeshersEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kernel::lendObjectMeshers(); }
};
// The initialiser has to run before the tests start, which a global at namespace scope ensures.
// GoogleTest deletes the environment.
const ::testing::Environment* const kMeshers = ::testing::AddGlobalTestEnvironment(new MeshersEnvironment);

Stone roundAt(double x, double y, double z, double width = 1) {
    return makeStone("round", 0, width, frameXform(Point3(x, y, z), Vector3{0, 0, 1}, Vector3{1, 0, 0}), "gem");
}

// The box is 1 thick and its upper face lies at top, so a stone's z less top is its height over
// the slab.
std::string addSlab(Model& model, double x0, double y0, double x1, double y1, double top) {
    const Mesh m = Solid::box(BoundingBox(Point3(x0, y0, top - 1), Point3(x1, y1, top))).mesh();
    return model.addObject(std::make_unique<MeshRecord>(toMeshRecord(m)), nullptr);
}

// Gives the text of the exception, or "no error" if none came, so a missing exception shows up as
// a readable mismatch.
std::string message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST_F(JewelryTest, StonesFromIdsAndTheirMessages) {
    model.begin("slide_stones");
    auto r = run();
    const std::string slab = addSlab(model, -5, -5, 5, 5, 0);
    const std::string a = r->addStone(roundAt(0, 0, 0.2), 0, slab);
    const std::string b = r->addStone(roundAt(2, 0, 0.2), 0, slab);
    const std::string curve = model.addObject(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 0, 0)), nullptr);

    // The ids are given in reverse order of adding, and the result must keep the order given.
    auto named = run(json{{"ids", {b, a}}});
    const auto stones = stonesFromIds(*named);
    ASSERT_EQ(stones.size(), 2u);
    EXPECT_EQ(stones[0].first, b);
    EXPECT_NEAR(stoneCentre(stones[0].second).x, 2, 1e-12);

    const std::string nowhere = "00000000-0000-0000-0000-0000000000ab";
    struct Case {
        json args;
        std::string message;
    };
    // A single id may stand without a list, and one wrong id in a list fails the whole call. An
    // absent, empty or non-text list gives the same message about needing ids.
    const Case cases[] = {
        {json{{"ids", curve}}, "object " + curve + " is not a stone"},
        {json{{"ids", {a, slab}}}, "object " + slab + " is not a stone"},
        {json{{"ids", nowhere}}, "no object " + nowhere},
        {json::object(), "'ids' needs stone ids"},
        {json{{"ids", json::array()}}, "'ids' needs stone ids"},
        {json{{"ids", {1, 2}}}, "'ids' needs stone ids"},
    };
    for (const Case& c : cases) {
        auto cr = run(c.args);
        EXPECT_EQ(message([&] { stonesFromIds(*cr); }), c.message) << c.args.dump();
    }
}

TEST_F(JewelryTest, SurfaceUnderTheStones) {
    model.begin("slide_stones");
    const std::string low = addSlab(model, -5, -5, 5, 5, 0);
    const std::string twin = addSlab(model, -5, -5, 5, 5, 0);  // same distance, later
    const std::string far = addSlab(model, 20, -5, 30, 5, 0);
    const std::vector<Point3> pts{Point3(0, 0, 0.3), Point3(1, 1, 0.5)};
    auto r = run();
    EXPECT_EQ(surfaceUnder(*r, pts), low);  // ties: the first
    // A surface named with 'on' is returned as it stands: no such object exists in this model, and
    // no distance is measured.
    auto given = run(json{{"on", "anything"}});
    EXPECT_EQ(surfaceUnder(*given, pts), "anything");
    // 2.5 mm above every surface: nothing under the stones.
    auto high = run();
    EXPECT_EQ(message([&] { surfaceUnder(*high, {Point3(0, 0, 2.5), Point3(1, 1, 2.5)}); }),
              "no surface under the stones: say which one with 'on'");
    // A surface whose box is 3.5 mm from every point is never measured,
    // even when nothing else is near.
    auto beside = run();
    EXPECT_EQ(message([&] { surfaceUnder(*beside, {Point3(16.5, 0, 0)}); }),
              "no surface under the stones: say which one with 'on'");
    (void)twin;
    (void)far;
}

TEST(Slide, StepsStopAtStonesEdgesAndTurns) {
    auto brep = std::make_unique<Brep>();
    brep->newFace(PlaneSurface(Plane::worldXY(), Interval(-5, 5), Interval(-5, 5)));
    auto bed = std::make_shared<Bed>();
    bed->build(*brep, [] { return Mesh(); });

    Slide slide;
    slide.bed = bed;
    slide.move = Vector3{4, 0, 0};
    // With no moving stones a step passes, even though the limit lists are still empty.
    EXPECT_TRUE(slide.step(1));  // nothing moves

    slide.moving = {seatOnBed(*bed, "m", roundAt(0, 0, 0.2))};
    slide.neighbours = {seatOnBed(*bed, "n", roundAt(3, 0, 0.2))};
    // One moving stone and one neighbour need one entry in each of these lists, which are indexed
    // alongside moving and neighbours.
    slide.leastClearance = {{0.05}};
    slide.leastEdge = {-1};
    slide.leastCosine = {std::cos(70 * 3.141592653589793 / 180)};
    Bed::Hit hit;
    // Half of the move of 4 puts the stone at x = 2. It keeps the height of 0.2 it had over the
    // bed.
    const Point3 half = slide.targetAt(0, hit, 0.5);
    EXPECT_NEAR(half.x, 2, 1e-9);
    EXPECT_NEAR(half.z, 0.2, 1e-9);
    // At 0.45 the centre is at 1.8, which leaves 3 - 1.8 - 1 = 0.2 to the neighbour. At 0.5
    // nothing is left, less than the 0.05 required, and the neighbour's id is given as the reason.
    EXPECT_TRUE(slide.step(0.45));
    EXPECT_FALSE(slide.step(0.5));
    EXPECT_EQ(slide.stopReason, "n");
    const double f = furthest([&](double t) { return slide.step(t); }, 80, 24);
    // The stone may travel until the gap shrinks to 0.05, that is 3 - 1 - 0.05 = 1.95 of the 4.
    EXPECT_NEAR(4 * f, 3 - 1 - 0.05, 1e-5);
    // Already overlapping: no limit.
    slide.leastClearance = {{-1e9}};
    EXPECT_TRUE(slide.step(0.75));
    // The edge: the face ends at x = 5.
    slide.neighbours.clear();
    slide.leastEdge = {0.02};
    slide.move = Vector3{6, 0, 0};
    // At x = 4.4 the stone's rim is at 4.9, 0.1 short of the edge. At 4.5 it reaches the edge and
    // breaks the limit of 0.02.
    EXPECT_TRUE(slide.step(4.4 / 6));
    EXPECT_FALSE(slide.step(4.5 / 6));
    EXPECT_EQ(slide.stopReason, "edge");
    // A turn: against a fixed reference 80 degrees off the plate's normal.
    slide.leastEdge = {-1};
    slide.fixedReference = true;
    // 1.4 radians is about 80 degrees, with a cosine of 0.17. That is below the cosine of 70
    // degrees, 0.34, so the step fails although neighbours and edge no longer limit it.
    slide.reference = Vector3{std::sin(1.4), 0, std::cos(1.4)};
    EXPECT_FALSE(slide.step(0.1));
    EXPECT_EQ(slide.stopReason, "turn");
}

TEST_F(JewelryTest, RestampKeepsIdAndLinksAndRenames) {
    model.begin("resize_stones");
    auto r = run();
    const std::string slab = addSlab(model, -5, -5, 5, 5, 0);
    const Xform at = frameXform(Point3(1, 1, 0.3), Vector3{0, 0, 1}, Vector3{1, 0, 0});
    // The ratio of 1.5 times the width of 4 gives the length of 6 that appears in the name.
    const Stone oval = makeStone("oval", 1.5, 4, at, "gem");
    const std::string id = r->addStone(oval, 0, slab);
    ASSERT_NEAR(oval.length, 6, 1e-9);
    EXPECT_EQ(object(id)->attributes.name, "oval 6.00x4.00 mm");

    restampStone(*r, id, oval, at, 1.0);
    EXPECT_EQ(object(id)->attributes.name, "oval 6.00x4.00 mm");

    const Xform moved = frameXform(Point3(-1, 2, 0.4), Vector3{0, 0, 1}, Vector3{0, 1, 0});
    // The scale applies to both measures: 6 * 1.2 = 7.2 and 4 * 1.2 = 4.8, and the name is
    // rewritten to match.
    restampStone(*r, id, oval, moved, 1.2);
    EXPECT_EQ(object(id)->attributes.name, "oval 7.20x4.80 mm");
    EXPECT_EQ(link(id, "vorlik.on"), slab);
    // Forget the run's stones before listing them, so the checks read the restamped object and not
    // an earlier state.
    r->forgetStones();
    // Without this flag the loop would pass silently if the id were gone from the list.
    bool seen = false;
    for (const auto& [sid, s] : r->stonesWithIds()) {
        if (sid != id) continue;
        seen = true;
        EXPECT_NEAR(s.width, 4.8, 1e-9);
        EXPECT_NEAR(s.length, 7.2, 1e-9);
        EXPECT_NEAR(stoneCentre(s).x, -1, 1e-9);
        EXPECT_NEAR((s.frame * Vector3{1, 0, 0}).y, 1, 1e-9);  // turned with the new frame
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(message([&] { restampStone(*r, slab, oval, at, 1); }), "object " + slab + " is not a stone");

    ResizeItem item{id, oval, Point3(0, 0, 1), Vector3{0, 0, 1}};
    // The frame takes its origin from the item's point and its z from the item's normal, while x
    // stays in line with the oval's own x axis.
    const Xform f = resizeItemFrame(item);
    EXPECT_NEAR((f * Point3(0, 0, 0)).z, 1, 1e-12);
    EXPECT_NEAR((f * Vector3{1, 0, 0}).x, 1, 1e-12);
}

}  // namespace
}  // namespace gw::testing
