/*
 * Checks the helpers behind the casting checks: the rows of a report, the test for a point lying
 * near a face, the reading of bead prong names, and the gathering of prong shapes from a model.
 * The first three work on values built in place. The last commits a small model and sorts what
 * gatherProngShapes returns into beads, linked metal and bare objects.
 */
#include <cmath>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

// Lends the meshers once, before the first test of the program runs, so the tests here need no
// setup of their own for it.
class CastingMeshers : public ::testing::Environment {
public:
    void SetUp() override { kernel::lendObjectMeshers(); }
};
// The variable exists so that registration happens during static initialization, ahead of the test
// run. GoogleTest takes ownership of the environment and deletes it.
const ::testing::Environment* const kMeshers = ::testing::AddGlobalTestEnvironment(new CastingMeshers);

TEST(CastingChecks, RowsAlwaysHaveFourKeys) {
    nlohmann::json checks;
    // checks is still a null json here; the first row turns it into an array. A null value must
    // keep its key, so that readers can rely on all four.
    addCheckRow(checks, "stones_held", true, nullptr, "every stone held");
    addCheckRow(checks, "prongs_on_metal", false, nlohmann::json::array({1, 2}), "2 prongs off the metal");
    ASSERT_EQ(checks.size(), 2u);
    for (const auto& row : checks) {
        EXPECT_EQ(row.size(), 4u);
        for (const char* key : {"check", "ok", "value", "detail"}) EXPECT_TRUE(row.contains(key)) << key;
    }
    EXPECT_TRUE(checks[0]["value"].is_null());
    EXPECT_EQ(checks[1]["check"], "prongs_on_metal");
    EXPECT_EQ(checks[1]["ok"], false);
    EXPECT_EQ(checks[1]["value"], nlohmann::json::array({1, 2}));
}

TEST(CastingChecks, UvNearCountsTheToleranceAsNear) {
    auto brep = std::make_unique<Brep>();
    brep->newFace(PlaneSurface(Plane::worldXY(), Interval(0, 10), Interval(0, 4)));
    Bed bed;
    // The callback's mesh is empty, so the positions found below cannot come from it.
    bed.build(*brep, [] { return Mesh(); });
    const FaceMap& map = bed.faces[0].map;
    // -7 lies outside both intervals of the face, so a write to the point cannot go unnoticed.
    Point2 at(-7, -7);
    // The point is exactly 0.5 above the plane, equal to the tolerance. With 1e-6 more it is
    // refused, and the output must stay as it was.
    EXPECT_TRUE(uvNear(map, {3, 1, 0.5}, 0.5, at));
    EXPECT_NEAR(at.x, 3, 1e-9);
    EXPECT_NEAR(at.y, 1, 1e-9);
    Point2 untouched(-7, -7);
    EXPECT_FALSE(uvNear(map, {3, 1, 0.5 + 1e-6}, 0.5, untouched));
    EXPECT_EQ(untouched.x, -7);
    EXPECT_EQ(untouched.y, -7);
}

TEST(CastingChecks, BeadProngNames) {
    double d = 0, h = 0, e = 0;
    EXPECT_TRUE(readBeadProngName("Bead prong d0.80 h0.50 e0.20", d, h, e));
    EXPECT_DOUBLE_EQ(d, 0.8);
    EXPECT_DOUBLE_EQ(h, 0.5);
    EXPECT_DOUBLE_EQ(e, 0.2);
    // The whole name has to match: a missing field or trailing text is refused.
    EXPECT_FALSE(readBeadProngName("Bead prong d0.80 h0.50", d, h, e));
    EXPECT_FALSE(readBeadProngName("Bead prong d0.80 h0.50 e0.20 x", d, h, e));
    EXPECT_FALSE(readBeadProngName("Seat cutter", d, h, e));
}

std::string addBox(Model& model, const Point3& lo, const Point3& hi, int layer) {
    auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
    attributes->layerIndex = layer;
    return model.addObject(std::make_unique<MeshRecord>(toMeshRecord(Solid::box(BoundingBox(lo, hi)).mesh())),
                           std::move(attributes));
}

class ProngShapes : public JewelryTest {};

TEST_F(ProngShapes, BeadsAndLinkedMetal) {
    model.begin("checks");
    auto r = run();
    const int prongs = r->ensureLayer("Prongs", kProngsColour);
    JewelryRun::Bead bead;
    bead.at = Point3(1, 2, 3);
    bead.diameter = 0.8;
    bead.height = 0.5;
    bead.embed = 0.2;
    // Set so that the empty holds expected of the bead's shape below means something.
    bead.holds = {"s1"};
    r->addBeadProng(bead, prongs);
    const std::string metal = addBox(model, Point3(0, 0, 0), Point3(1, 1, 1), 0);
    // On the prongs layer but without a link: it still yields a shape, only one with no mesh and
    // no size.
    const std::string bare = addBox(model, Point3(5, 0, 0), Point3(6, 1, 1), prongs);
    r->writeUserString(metal, "vorlik.holds", "s1,s2");
    model.commit(nlohmann::json::object());

    const std::vector<ProngShape> shapes = gatherProngShapes(*r);
    ASSERT_EQ(shapes.size(), 3u);
    int beads = 0, linked = 0, empty = 0;
    for (const ProngShape& s : shapes) {
        // Beads are tested first: their holds is empty too, so in a later branch they would be
        // counted as bare objects.
        if (s.bead) {
            ++beads;
            EXPECT_TRUE(s.holds.empty());  // a bead's link is read elsewhere
            EXPECT_TRUE(s.mesh.empty());
            EXPECT_NEAR(distance(s.base, Point3(1, 2, 3)), 0, 1e-6);
            EXPECT_NEAR(s.axis.z, 1, 1e-9);
            EXPECT_DOUBLE_EQ(s.diameter, 0.8);
            EXPECT_DOUBLE_EQ(s.height, 0.5);
            EXPECT_DOUBLE_EQ(s.embed, 0.2);
        } else if (!s.holds.empty()) {
            ++linked;
            // The comma-separated link text arrives split into a set of ids.
            EXPECT_EQ(s.holds, (std::set<std::string>{"s1", "s2"}));
            EXPECT_GT(s.mesh.triangleCount(), 0u);
        } else {
            ++empty;
            EXPECT_TRUE(s.mesh.empty());
            EXPECT_EQ(s.diameter, 0);
        }
    }
    EXPECT_EQ(beads, 1);
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(empty, 1);
    (void)bare;
}

}  // namespace
}  // namespace gw::testing
