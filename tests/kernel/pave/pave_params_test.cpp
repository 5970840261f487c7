/*
 * Pins the default parameters. The layout tests set only a few fields and take the rest from here,
 * so changing a default also shifts the worked numbers and notes they expect.
 */
#include <gtest/gtest.h>

#include "kernel/pave/pave_records.h"

namespace {

TEST(PaveParams, Defaults) {
    const gw::PaveParams p;
    EXPECT_DOUBLE_EQ(p.size, 1.3);
    EXPECT_DOUBLE_EQ(p.gap, 0.15);
    EXPECT_DOUBLE_EQ(p.margin, 0.3);
    EXPECT_DOUBLE_EQ(p.fillMargin, -1);
    EXPECT_EQ(p.layout, "rows");
    EXPECT_EQ(p.outlineRowCount, 2);
    EXPECT_EQ(p.sizeSteps, 2);
    EXPECT_TRUE(p.fillGaps);
    EXPECT_TRUE(p.fitRows);
    EXPECT_FALSE(p.strokes);
    EXPECT_DOUBLE_EQ(p.wrapPeriod, 0);
    EXPECT_TRUE(p.fillSizes.empty() && p.placed.empty() && p.bandSizes.empty() && p.plannedStones.empty());
}

}  // namespace
