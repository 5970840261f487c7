// The build's stone budget, asked by every layout before it grows: an op
// that would pass it ends with its error and sets nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/stone_record.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::OpBuild;

// A round tier "t" of `width` mm, 1.5 mm thick, and `earlier` stones of
// other ops far above it, standing in for what earlier ops set.
void setUp(OpBuild& b, double width, std::size_t earlier) {
    ASSERT_TRUE(b.run(json{{"id", "c"}, {"op", "shape"}, {"type", "circle"}, {"width", width}}));
    ASSERT_TRUE(b.run(json{{"id", "t"}, {"op", "tier"}, {"profile", "c"}, {"thickness", 1.5}}));
    for (std::size_t i = 0; i < earlier; ++i)
        b.doc.stones.push_back(makeStone("round", 1, 1, Xform::translation(double(i % 100), double(i / 100), 500), "old"));
}

TEST(StoneBudget, LayoutsPastTheBudgetAreRefusedBeforeTheyGrow) {
    struct Case {
        double width;
        std::size_t earlier;
        json op;
        bool refused;
    };
    const Case cases[] = {
        {500, 16000, {{"op", "stones_along"}, {"on", "t"}, {"size", 0.3}, {"gap", 0}, {"count", 5000}}, true},
        {100, 0, {{"op", "pave"}, {"on", "t"}, {"size", 0.5}}, true},
        {100, 0, {{"op", "pave_sides"}, {"of", "t"}, {"size", 0.5}, {"margin", -30}}, true},
        {100, 0, {{"op", "pave_sides"}, {"of", "t"}, {"size", 0.5}, {"margin", -30}, {"layout", "hex"}}, true},
        {12, 19990, {{"op", "pave_sides"}, {"of", "t"}, {"size", 1}}, true},
        {12, 19000, {{"op", "pave_sides"}, {"of", "t"}, {"size", 1}}, false},
        {12, 19000, {{"op", "pave"}, {"on", "t"}, {"size", 1}}, false},
    };
    for (const Case& c : cases) {
        OpBuild b;
        setUp(b, c.width, c.earlier);
        json op = c.op;
        op["id"] = "s";
        const bool ran = b.run(op);
        EXPECT_EQ(ran, !c.refused) << op;
        if (c.refused) {
            EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"s: the layout would need more than 20000 stones"})
                << op;
            EXPECT_EQ(b.doc.stones.size(), c.earlier) << op;
        } else {
            EXPECT_TRUE(b.errorTexts().empty()) << op;
            EXPECT_GT(b.doc.stones.size(), c.earlier) << op;
            EXPECT_LE(b.doc.stones.size(), kMaxBuildStones) << op;
        }
    }
}

}  // namespace
}  // namespace gw
