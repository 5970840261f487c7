// The reader on damaged files: truncated at many offsets, bytes changed at
// random (fixed seed), chunk lengths made huge. It must come back every
// time with either a model or a message, never crash or hang; damage that
// the format makes detectable (a missing end-of-file chunk, a chunk running
// past its parent) must be reported as a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"
#include "tests/kernel/threedm/fuzz_mutations.h"
#include "tests/kernel/threedm/sample_model.h"

namespace {

using namespace gw;

struct Tally {
    int mutants = 0, read = 0, failed = 0;
};

void fuzzFile(const std::vector<std::uint8_t>& file, Tally& tally) {
    fuzz::forEachMutant(file, 20240817u, [&](const std::string& what, std::span<const std::uint8_t> bytes,
                                             fuzz::Expect expect) {
        ++tally.mutants;
        Model3dm model;
        std::string error;
        std::vector<std::string> warnings;
        const bool ok = read3dm(bytes, model, error, &warnings);
        if (ok) {
            ++tally.read;
            EXPECT_EQ(expect, fuzz::Expect::Any) << what << ": read as a valid file";
        } else {
            ++tally.failed;
            EXPECT_FALSE(error.empty()) << what << ": failed without a message";
            // A failed read leaves the model as it was: empty.
            EXPECT_EQ(model.objectCount(), 0u) << what;
        }
    });
}

class CodecFuzz : public testing::TestWithParam<int> {};

TEST_P(CodecFuzz, DamagedSampleFilesFailCleanly) {
    Model3dm sample;
    std::string error;
    ASSERT_TRUE(buildSampleModel(sample, error)) << error;
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(write3dm(sample, file, error, GetParam())) << error;

    // The undamaged file reads, or the mutants below prove nothing.
    Model3dm back;
    ASSERT_TRUE(read3dm(file, back, error)) << error;
    ASSERT_EQ(back.objectCount(), sample.objectCount());

    Tally tally;
    fuzzFile(file, tally);
    EXPECT_GT(tally.mutants, 3000);
    // Mutants that damage only unchecked data may read; most must not.
    EXPECT_GT(tally.failed, tally.mutants / 2);
}

INSTANTIATE_TEST_SUITE_P(Versions, CodecFuzz, testing::Values(5, 8),
                         [](const testing::TestParamInfo<int>& info) { return "V" + std::to_string(info.param); });

TEST(CodecFuzz, GarbageAndEmptyInputsFailWithAMessage) {
    const std::string signature = "3D Geometry File Format ";
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {},
        std::vector<std::uint8_t>(signature.begin(), signature.end()),
        std::vector<std::uint8_t>(4096, 0xFF),
        std::vector<std::uint8_t>(4096, 0x00),
    };
    for (const auto& bytes : inputs) {
        Model3dm model;
        std::string error;
        EXPECT_FALSE(read3dm(bytes, model, error)) << bytes.size() << " bytes";
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
