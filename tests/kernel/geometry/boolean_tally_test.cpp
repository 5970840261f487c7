// The counters a build reads to report what its booleans did: operations
// the engine finished, those it handed back (by reason) with the time the
// CGAL road then took, and operations that failed on every road, each
// counted once however deep the fallback nests.
#include <gtest/gtest.h>

#include <vector>

#include "kernel/base/xform.h"
#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/solid.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

using boolean::Refusal;

Solid cube(const Point3& lo, const Point3& hi) { return Solid(test::box(lo, hi)); }

// Switches the engine for one test and puts the setting back.
struct EngineSwitch {
    bool was = boolean::engineEnabled();
    explicit EngineSwitch(bool on) { boolean::setEngineEnabled(on); }
    ~EngineSwitch() { boolean::setEngineEnabled(was); }
};

TEST(BooleanTally, EngineOperationsAndHandBacksWithTheirReason) {
    const EngineSwitch engine(true);
    const Solid a = cube({0, 0, 0}, {2, 2, 2});
    const Solid b = cube({1, 1, 1}, {3, 3, 3}).transformed(Xform::rotation(0.1, {1, 2, 3}, {2, 2, 2}));

    boolean::Tally before = boolean::tally();
    ASSERT_TRUE(unite(a, b).ok());
    const std::vector<Solid> three{a, b, cube({-1, -1, -1}, {0.5, 0.5, 0.5})};
    ASSERT_TRUE(unite(three).ok());
    boolean::Tally d = boolean::tally() - before;
    EXPECT_EQ(d.engineOperations, 2u);
    EXPECT_EQ(d.handedBack, 0u);
    EXPECT_EQ(d.fallbackNs, 0u);
    EXPECT_EQ(d.failures, 0u);

    // An inside-out input is handed back under its own reason, and the time
    // CGAL then takes is counted.
    Mesh turned = test::box({0.5, 0.5, 0.5}, {1.5, 1.5, 1.5});
    turned.flip();
    const Solid insideOut(turned);
    ASSERT_LT(insideOut.volume(), 0);
    before = boolean::tally();
    (void)subtract(a, insideOut);
    d = boolean::tally() - before;
    EXPECT_EQ(d.engineOperations, 0u);
    EXPECT_EQ(d.handedBack, 1u);
    EXPECT_EQ(d.handedBackFor[size_t(Refusal::InsideOutInput)], 1u);
    EXPECT_GT(d.fallbackNs, 0u);
    EXPECT_STREQ(boolean::refusalName(Refusal::InsideOutInput), "inside_out_input");
    EXPECT_STREQ(boolean::refusalName(Refusal::SelfCrossingInput), "self_crossing_input");
}

TEST(BooleanTally, FailuresOnEveryRoadCountOnceAndNotForFailedInputs) {
    // With the engine off every operation takes the CGAL road. Two cubes
    // cut from a slab along the diagonal, one after the other, leave two
    // cubes touching along an edge, which CGAL's corefinement cannot make.
    const EngineSwitch engine(false);
    const Solid slab = cube({0, 0, 0}, {2, 2, 1});
    const Mesh first = test::box({1, 0, 0}, {2, 1, 1}), second = test::box({0, 1, 0}, {1, 2, 1});
    const Solid notched = subtract(slab, Solid(first));
    ASSERT_TRUE(notched.ok());

    boolean::Tally before = boolean::tally();
    const Solid cut = subtract(notched, Solid(second));
    ASSERT_FALSE(cut.ok());
    boolean::Tally d = boolean::tally() - before;
    EXPECT_EQ(d.failures, 1u);
    EXPECT_EQ(d.engineOperations, 0u);
    EXPECT_EQ(d.handedBack, 0u);
    EXPECT_GT(d.fallbackNs, 0u);

    // The list form's inner booleans run and fail too, but the operation
    // is one.
    before = boolean::tally();
    ASSERT_FALSE(subtract(slab, std::vector<Solid>{Solid(first), Solid(second)}).ok());
    EXPECT_EQ((boolean::tally() - before).failures, 1u);

    // A failed input fails the operation without a new failure.
    before = boolean::tally();
    EXPECT_FALSE(unite(cut, slab).ok());
    EXPECT_FALSE(intersect(std::vector<Solid>{slab, cut}).ok());
    EXPECT_EQ((boolean::tally() - before).failures, 0u);
}

}  // namespace
}  // namespace gw
