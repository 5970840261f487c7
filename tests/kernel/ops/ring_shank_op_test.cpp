/*
 * Runs ring_shank ops from JSON parameters through OpBuild and checks what they leave in the build
 * context: entity, metal body, part name, log and the error or warning texts. `shank` merges a
 * case's parameters into a base op with id "s", and the tests find the entity and log by that id.
 * Accepted parameters must give a shank of the right inner radius, while refused ones must leave
 * the context empty. Each table case gets its own OpBuild, because bodies pile up when one context
 * runs several ops.
 */
#include "kernel/ops/ring_shank_op.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/ops/ring_shank.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::OpBuild;
using testing::withMembers;

json shank(const json& extra) { return withMembers({{"id", "s"}, {"op", "ring_shank"}}, extra); }

TEST(RingShankOp, SizesGiveTheInnerDiameterAndItsLog) {
    struct Case {
        json params;
        double diameter;
    };
    // A European size is the inner circumference in mm, so 54 gives 54 / pi = 17.19 mm. UK sizes
    // start from 11.63 mm and add 0.8128 mm per unit, half a unit a letter: A counts 0.5, and N,
    // the 14th letter, counts 7, to which 1/2 adds 0.25, giving 17.52 mm. The diameters 10 and 30
    // are the ends of the accepted range.
    const std::vector<Case> cases = {
        {{{"size", 7}}, 17.3196},
        {{{"size_eu", 54}}, 54 / 3.141592653589793},
        {{{"size_uk", "N 1/2"}}, 11.63 + 0.8128 * 7.25},
        {{{"inner_diameter", 10}}, 10},
        {{{"inner_diameter", 30}}, 30},
        // The first given wins: inner_diameter, size_eu, size_uk, size.
        {{{"inner_diameter", 20}, {"size_eu", 54}, {"size_uk", "N"}, {"size", 7}}, 20},
        {{{"size_eu", 54}, {"size_uk", "N"}, {"size", 7}}, 54 / 3.141592653589793},
        {{{"size_uk", "A"}, {"size", 7}}, 11.63 + 0.8128 * 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        OpBuild b;
        // A failed run adds no entity, and the lookup of "s" below would then throw, so the test
        // stops here instead.
        ASSERT_TRUE(b.run(shank(c.params)));
        EXPECT_TRUE(b.errorTexts().empty());
        const Entity& e = b.ctx.entities.at("s");
        ASSERT_NE(e.shank, nullptr);
        EXPECT_NEAR(e.shank->innerRadius * 2, c.diameter, 1e-9);
        EXPECT_EQ(e.kind, "solid");
        // The ring stands round the Y axis with its centre at the origin, so its height runs from
        // minus to plus the top radius.
        EXPECT_NEAR(e.z1, e.shank->topRadius, 1e-12);
        EXPECT_NEAR(e.z0, -e.shank->topRadius, 1e-12);
    }
    OpBuild b;
    ASSERT_TRUE(b.run(shank({{"size", 7}})));
    const std::vector<json> log = b.logOf("s");
    ASSERT_EQ(log.size(), 1u);
    // The log holds rounded figures: 17.3196 mm is written as 17.32. The outer top is compared
    // within 0.005, the most that rounding to two decimals can shift it.
    EXPECT_EQ(log[0].at("inner_diameter_mm"), 17.32);
    EXPECT_EQ(log[0].at("us_size"), 7.0);
    EXPECT_NEAR(log[0].at("outer_top_z").get<double>(), b.ctx.entities.at("s").shank->topRadius, 0.005);
}

TEST(RingShankOp, RefusesWhatIsNoSoundBand) {
    struct Case {
        json params;
        std::string error;
    };
    // Messages show three significant digits but the check uses the full value, so 30.01 is
    // refused although its text says 30. An unreadable UK size comes out as diameter 0 and fails
    // the same range check. The step limit looks at what is left: 0.5 off a thickness of 1.2
    // leaves 0.7 mm, under the 0.8 needed.
    const std::vector<Case> cases = {
        {json::object(), "give size, size_eu, size_uk or inner_diameter"},
        {{{"inner_diameter", 9.99}}, "inner diameter 9.99 mm is not a ring size"},
        {{{"inner_diameter", 30.01}}, "inner diameter 30 mm is not a ring size"},
        {{{"size_uk", "?"}}, "inner diameter 0 mm is not a ring size"},
        {{{"size", 7}, {"knife", -0.1}}, "knife must not be negative"},
        {{{"size", 7}, {"thickness", 0.5}},
         "a knife edge needs at least 0.6 mm of band under its ridge: lower knife or raise thickness"},
        {{{"size", 7}, {"knife", 1.2}},
         "a knife edge needs at least 0.6 mm of band under its ridge: lower knife or raise thickness"},
        {{{"size", 7}, {"step", -0.5}, {"step_width", 2}}, "step and step_width must not be negative"},
        {{{"size", 7}, {"step", 0.5}}, "a stepped band needs step_width (the raised middle's width)"},
        {{{"size", 7}, {"step", 0.5}, {"step_width", 2}, {"thickness", 1.2}},
         "a stepped band needs at least 0.8 mm of band under its sides: lower step or raise thickness"},
        // Numbers no band can be made of.
        {{{"size", 7}, {"width", 0}}, "'width_bottom' must be above 0"},
        {{{"size", 7}, {"width_top", -2}}, "'width_top' must be above 0"},
        {{{"size", 7}, {"comfort", -0.1}}, "'comfort' must be 0 or more"},
        {{{"size", 7}, {"edge", -0.1}}, "'edge' must be 0 or more"},
        {{{"size", 7}, {"taper", 0}}, "'taper' must be above 0"},
        {{{"size", 7}, {"taper", 1e6}}, "'taper' must be at most 1000"},
        {{{"size", 7}, {"width", 1e300}},
         "'width_bottom' must be between -184 and 184 mm for the ring (17.3 mm across; at most ten times its size "
         "plus 10 mm)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        OpBuild b;
        EXPECT_FALSE(b.run(shank(c.params)));
        // Comparing with a list of one text also demands that a refusal reports a single problem,
        // with no follow-on errors.
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        EXPECT_TRUE(b.ctx.bodies.empty());
        EXPECT_TRUE(b.ctx.partNames.empty());
        EXPECT_TRUE(b.ctx.log.empty());
        EXPECT_EQ(b.ctx.entities.count("s"), 0u);
    }
}

TEST(RingShankOp, BuildsWithWarningsWhereTheBandIsOnlyWeak) {
    struct Case {
        json params;
        std::vector<std::string> warnings;
    };
    // Thickness 0.7 lies between two limits: enough for the 0.6 mm the op insists on, but under
    // the 0.8 mm that avoids the warning. A step of 0.5 at thickness 1.4 leaves 0.9 mm at the
    // sides, so nothing is said.
    const std::vector<Case> cases = {
        {{{"size", 7}, {"thickness", 0.7}}, {"shank thinner than 0.8 mm will be weak"}},
        {{{"size", 7}, {"knife", 0.5}}, {}},
        {{{"size", 7}, {"step", 0.5}, {"step_width", 2}, {"thickness", 1.4}}, {}},
        {{{"size", 7}, {"step", 0.5}, {"step_width", 2}, {"knife", 0.4}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        OpBuild b;
        ASSERT_TRUE(b.run(shank(c.params)));
        EXPECT_EQ(b.warningTexts(), c.warnings);
        ASSERT_EQ(b.ctx.bodies.size(), 1u);
        EXPECT_EQ(b.ctx.bodies[0].breps.size(), 1u);
    }
}

TEST(RingShankOp, TheFirstShankStartsTheMainCasting) {
    OpBuild b;
    ASSERT_TRUE(b.run(shank({{"size", 7}})));
    // The outer merge replaces id "s" with "t", so the same context receives a second shank of
    // another size.
    ASSERT_TRUE(b.run(withMembers(shank({{"size", 8}}), {{"id", "t"}})));
    EXPECT_EQ(b.ctx.partNames, std::vector<std::string>{"s"});
    ASSERT_EQ(b.ctx.bodies.size(), 2u);
    // Both bodies belong to part 0, the one "s" started, and the second shank adds no part name.
    // Sizes 7 and 8 have equal triangle counts because the grid does not depend on size.
    for (const MetalBody& body : b.ctx.bodies) {
        EXPECT_EQ(body.part, 0);
        EXPECT_EQ(body.mesh.triangleCount(), 69120u);
    }
    EXPECT_EQ(b.ctx.bodies[1].name, "t");
}

TEST(RingShankOp, AWronglyTypedParameterAddsNothing) {
    // Values are not converted: "7" does not pass for 7, nor true for a height of 1. The valid
    // size beside a bad width does not save the op.
    for (const json& params : {json{{"size", 7}, {"width", "wide"}}, json{{"size", "7"}},
                               json{{"size_uk", 14}}, json{{"size", 7}, {"knife_top", true}}}) {
        SCOPED_TRACE(params.dump());
        OpBuild b;
        EXPECT_FALSE(b.run(shank(params)));
        EXPECT_FALSE(b.errorTexts().empty());
        EXPECT_TRUE(b.ctx.bodies.empty());
        EXPECT_TRUE(b.ctx.partNames.empty());
        EXPECT_TRUE(b.ctx.log.empty());
    }
}

}  // namespace
}  // namespace gw
