/*
 * Checks the helpers that let objects follow stones when a command moves them. The first tests
 * cover plain geometry: comparing placements, judging whether grips surround a stone, and scaling.
 * The rest use a model in which two slabs are committed by one command while a second command
 * stays open. Follow can therefore tell the surface as it was before the open command from what
 * that command added, and it remembers its answers for the length of a run.
 */
#include <cmath>
#include <numbers>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/stones/following.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

constexpr double kDeg = std::numbers::pi / 180;

class MeshersEnvironment : public ::testing::Environment {
public:
    // GoogleTest calls this once before the first test, so the meshers are in place before a slab
    // is built.
    void SetUp() override { kernel::lendObjectMeshers(); }
};
// Initialising this constant registers the environment before RUN_ALL_TESTS. GoogleTest owns the
// object and deletes it.
const ::testing::Environment* const kMeshers = ::testing::AddGlobalTestEnvironment(new MeshersEnvironment);

// A box 1 thick whose upper face lies at z = top, so a test can tell slabs apart by height alone.
std::unique_ptr<MeshRecord> slab(double x0, double x1, double top) {
    return std::make_unique<MeshRecord>(
        toMeshRecord(Solid::box(BoundingBox(Point3(x0, -3, top - 1), Point3(x1, 3, top))).mesh()));
}

TEST(Follow, SameXformComparesThreeRows) {
    Xform a = Xform::translation(1, 2, 3);
    Xform b = a;
    b(3, 0) = 0.5;  // the bottom row does not count
    EXPECT_TRUE(sameXform(a, b));
    b = a;
    // A shift of 0.9e-5 still counts as equal and 2e-5 does not, so the tolerance lies between
    // them.
    b(0, 3) += 1e-5 * 0.9;
    EXPECT_TRUE(sameXform(a, b));
    b(0, 3) = a(0, 3) + 2e-5;
    EXPECT_FALSE(sameXform(a, b));
}

TEST(Follow, GripsSurround) {
    struct Case {
        std::vector<double> degrees;
        bool surround;
    };
    // What decides is the widest gap between neighbouring grips, counted round the full turn.
    // Grips at 0 and 140 leave 220 degrees open and pass, while 0 and 139 leave 221 and fail.
    const Case cases[] = {
        {{}, false},           {{30}, false},          {{0, 140}, true},     {{0, 220}, true},
        {{0, 230}, false},     {{0, 139}, false},      {{0, 120, 240}, true}, {{0, 30, 60}, false},
        {{10, 100, 190, 280}, true}, {{0, 100, 200}, true}, {{0, 50, 100, 150}, true},
    };
    for (const Case& c : cases) {
        std::vector<double> rad;
        for (double d : c.degrees) rad.push_back(d * kDeg);
        EXPECT_EQ(gripsSurround(rad), c.surround) << ::testing::PrintToString(c.degrees);
    }
}

TEST(Follow, StoneScaleXform) {
    Stone s = makeStone("round", 0, 2, Xform::translation(1, 0, 0), "gem");
    s.depthScale = 1.5;
    const Xform x = stoneScaleXform(s);
    // The width of 2 scales x, so 1 becomes 2 and the translation adds 1. In z the depth scale
    // joins in: 1 * 2 * 1.5 = 3.
    EXPECT_NEAR((x * Point3(1, 1, 1)).x, 3, 1e-12);
    EXPECT_NEAR((x * Point3(1, 1, 1)).z, 3, 1e-12);
}

class FollowModel : public JewelryTest {
protected:
    std::string old, other;
    void SetUp() override {
        model.begin("build");
        old = model.addObject(slab(-3, 3, 0), nullptr);
        other = model.addObject(slab(10, 16, 0), nullptr);
        model.commit(nlohmann::json::object());
        // This command is left open, so whatever a test changes belongs to it, while old and other
        // date from before.
        model.begin("move");
    }
};

TEST_F(FollowModel, BedByIdIsTheSurfaceBeforeTheCommand) {
    // The top rises from 0 to 1 within the open command, yet the bed must still answer with z = 0.
    model.replaceGeometry(old, slab(-3, 3, 1));
    auto r = run(nlohmann::json::object(), "_follow");
    Follow f(*r);
    auto before = f.bedById(old);
    ASSERT_TRUE(before);
    EXPECT_NEAR(before->closest(Point3(0, 0, 3)).point.z, 0, 1e-6);
    EXPECT_EQ(f.bedById(old), before);  // once per run
    auto now = f.bedById(other);
    ASSERT_TRUE(now);
    EXPECT_FALSE(f.bedById("00000000-0000-0000-0000-0000000000cd"));
}

TEST_F(FollowModel, FollowSurfaceTakesOnlyNewObjectsNearby) {
    const std::string fresh = model.addObject(slab(-3, 3, 0.3), nullptr);
    // This slab would be nearer to the point than the fresh one, but it is removed again and must
    // not be chosen.
    const std::string gone = model.addObject(slab(-3, 3, 0.1), nullptr);
    model.removeObject(gone);
    auto r = run(nlohmann::json::object(), "_follow");
    Follow f(*r);
    // The old slab lies at the point itself, the new one 0.3 above: only
    // the new one counts.
    EXPECT_EQ(f.followSurface("s1", Point3(0, 0, 0)), fresh);
    // Beyond 0.5 mm from anything new: none.
    EXPECT_EQ(f.followSurface("s2", Point3(13, 0, 0)), "");
    // A second call answers as the first without searching again.
    model.removeObject(fresh);
    EXPECT_EQ(f.followSurface("s1", Point3(13, 0, 0)), fresh);
}

TEST_F(FollowModel, HeldObjectsAreCarriedOnce) {
    const std::string bead = model.addObject(slab(0, 1, 2), nullptr);
    auto r = run(nlohmann::json::object(), "_follow");
    Follow f(*r);
    const Xform motion = Xform::translation(0.5, 0, 0);

    // A block holder already at the motion times its former placement.
    HeldObject prong;
    prong.id = "p";
    prong.was = Xform::translation(1, 1, 0);
    prong.xform = motion * prong.was;
    EXPECT_TRUE(f.heldMoved(prong, motion));
    prong.xform = prong.was;
    EXPECT_FALSE(f.heldMoved(prong, motion));
    prong.gone = true;
    EXPECT_FALSE(f.heldMoved(prong, motion));

    // A boxed holder the command did not touch is carried, then counts as
    // moved.
    HeldObject box;
    box.id = old;
    box.boxed = true;
    EXPECT_FALSE(f.heldMoved(box, motion));
    // Carrying shifts the object's own geometry, so its box starts at -3 + 0.5 = -2.5. Since
    // heldMoved then answers true, a caller that asks first does not carry it twice.
    ASSERT_TRUE(f.transformHeld(box, motion));
    EXPECT_EQ(f.carriedCount, 1);
    EXPECT_TRUE(f.heldMoved(box, motion));
    EXPECT_NEAR(object(old)->geometry->boundingBox().min.x, -2.5, 1e-6);
    (void)bead;
}

}  // namespace
}  // namespace gw::testing
