#include "kernel/ops/lend_ops.h"

#include <gtest/gtest.h>

#include <string>

#include "op_test_build.h"

namespace gw {
namespace {

TEST(LendOps, PaveAndStonesAlongAreBuiltOnceLent) {
    for (const char* name : {"pave", "stones_along"}) {
        SCOPED_TRACE(name);
        testing::OpBuild b;
        // The face does not exist: a built op reports that, not that it is missing.
        nlohmann::json op = {{"id", "p"}, {"op", name}, {"on", "nowhere"}, {"size", 1.0}};
        EXPECT_FALSE(b.run(op));
        ASSERT_EQ(b.errorTexts().size(), 1u);
        EXPECT_EQ(b.errorTexts()[0], "unknown reference 'nowhere'");
    }
}

}  // namespace
}  // namespace gw
