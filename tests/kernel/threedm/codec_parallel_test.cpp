// Object records are made on several threads: the file must not show it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"
#include "tests/kernel/threedm/sample_model.h"

namespace gw {
namespace {

std::vector<std::uint8_t> written(const Model3dm& model, std::size_t threads, int version) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_TRUE(write3dm(model, bytes, error, version, &warnings)) << error;
    return bytes;
}

TEST(CodecParallel, TheBytesDoNotDependOnTheNumberOfThreads) {
    Model3dm model;
    std::string error;
    ASSERT_TRUE(buildSampleModel(model, error)) << error;
    for (int version : {5, 8}) {
        SCOPED_TRACE(version);
        const std::vector<std::uint8_t> one = written(model, 1, version);
        ASSERT_FALSE(one.empty());
        EXPECT_TRUE(written(model, 8, version) == one);
        Model3dm back;
        EXPECT_TRUE(read3dm(one, back, error)) << error;
        EXPECT_EQ(back.objectCount(), model.objectCount());
    }
}

}  // namespace
}  // namespace gw
