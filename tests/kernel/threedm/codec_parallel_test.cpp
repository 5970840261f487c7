// Object records are made and read on several threads: neither the file
// nor the model read from it may show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "kernel/nurbs/mesh_record.h"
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

// The sample model and forty meshes named "mesh 0" to "mesh 39", each of
// its own size, written as version 8. With `large`, every eighth mesh from
// "mesh 3" on has thousands of scattered vertices, which compress to a
// record of well over a hundred kilobytes.
std::vector<std::uint8_t> manyObjects(bool large = false) {
    Model3dm model;
    std::string error;
    EXPECT_TRUE(buildSampleModel(model, error)) << error;
    std::uint32_t scatter = 12345;
    const auto next = [&] {
        scatter = scatter * 1664525u + 1013904223u;
        return double(scatter >> 8) / double(1u << 24);
    };
    for (int k = 0; k < 40; ++k) {
        auto mesh = std::make_unique<MeshRecord>();
        if (large && k % 8 == 3) {
            for (int i = 0; i < 12000; ++i) mesh->addVertex(Point3(next(), next(), next()));
            for (int i = 0; i + 2 < 12000; ++i) mesh->addTriangle(i, i + 1, i + 2);
        } else {
            for (int i = 0; i <= 10 * k + 2; ++i) mesh->addVertex(Point3(i, (i * k) % 7, 0.5 * k));
            for (int i = 0; i + 2 <= 10 * k + 2; ++i) mesh->addTriangle(i, i + 1, i + 2);
        }
        ObjectAttributes a;
        a.name = "mesh " + std::to_string(k);
        EXPECT_NE(model.addObject(std::move(mesh), a, true), nullptr);
    }
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(write3dm(model, bytes, error, 8)) << error;
    return bytes;
}

struct ReadBack {
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    std::vector<std::uint8_t> rewritten;
};

ReadBack readOn(const std::vector<std::uint8_t>& bytes, std::size_t threads) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    ReadBack back;
    Model3dm model;
    back.ok = read3dm(bytes, model, back.error, &back.warnings);
    if (back.ok) {
        EXPECT_TRUE(write3dm(model, back.rewritten, back.error, 8)) << back.error;
    }
    return back;
}

// Damages the name of "mesh <k>" (UTF-16 in its attributes), which breaks
// that record's attributes CRC.
void damageName(std::vector<std::uint8_t>& bytes, int k) {
    std::vector<std::uint8_t> name;
    for (char c : "mesh " + std::to_string(k) + std::string(1, '\0')) {
        name.push_back(static_cast<std::uint8_t>(c));
        name.push_back(0);
    }
    const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end()) << k;
    *at = 'n';
}

TEST(CodecParallel, AFileReadsTheSameOnOneThreadAndOnMany) {
    const std::vector<std::uint8_t> bytes = manyObjects();
    const ReadBack one = readOn(bytes, 1);
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_TRUE(one.rewritten == bytes);
    const ReadBack many = readOn(bytes, 8);
    ASSERT_TRUE(many.ok) << many.error;
    EXPECT_TRUE(many.rewritten == bytes);
    EXPECT_EQ(many.warnings, one.warnings);
}

// Records are read ahead out of order, but a file with several damaged
// records fails at the first of them, as a read in file order does.
TEST(CodecParallel, TheFirstDamagedRecordIsTheOneReported) {
    const std::vector<std::uint8_t> good = manyObjects();
    auto damaged = [&](std::initializer_list<int> meshes) {
        std::vector<std::uint8_t> bytes = good;
        for (int k : meshes) damageName(bytes, k);
        return bytes;
    };
    const ReadBack early = readOn(damaged({12}), 8);
    ASSERT_FALSE(early.ok);
    EXPECT_NE(early.error.find("chunk CRC mismatch in chunk 0x02008072 at byte"), std::string::npos) << early.error;
    const ReadBack late = readOn(damaged({33}), 8);
    ASSERT_FALSE(late.ok);
    EXPECT_NE(late.error, early.error);
    for (std::size_t threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        const ReadBack both = readOn(damaged({33, 12, 20}), threads);
        EXPECT_FALSE(both.ok);
        EXPECT_EQ(both.error, early.error);
    }
}

// Records of many bytes are read ahead each on a thread of its own, the
// largest first, the small ones between in runs: still the model, the
// warnings and the first failure are those of reading in file order.
TEST(CodecParallel, LargeRecordsAmongSmallOnesReadAsInFileOrder) {
    const std::vector<std::uint8_t> good = manyObjects(true);
    ASSERT_GT(good.size(), std::size_t{5} * 100000);
    const ReadBack one = readOn(good, 1);
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_TRUE(one.rewritten == good);
    auto damaged = [&](std::initializer_list<int> meshes) {
        std::vector<std::uint8_t> bytes = good;
        for (int k : meshes) damageName(bytes, k);
        return bytes;
    };
    // Mesh 11 and mesh 35 are large ones, mesh 20 a small one.
    const ReadBack firstLarge = readOn(damaged({35, 11, 20}), 1);
    ASSERT_FALSE(firstLarge.ok);
    const ReadBack firstSmall = readOn(damaged({35, 20}), 1);
    ASSERT_FALSE(firstSmall.ok);
    EXPECT_NE(firstSmall.error, firstLarge.error);
    for (std::size_t threads : {2, 8}) {
        SCOPED_TRACE(threads);
        const ReadBack many = readOn(good, threads);
        ASSERT_TRUE(many.ok) << many.error;
        EXPECT_TRUE(many.rewritten == good);
        EXPECT_EQ(many.warnings, one.warnings);
        EXPECT_EQ(readOn(damaged({35, 11, 20}), threads).error, firstLarge.error);
        EXPECT_EQ(readOn(damaged({35, 20}), threads).error, firstSmall.error);
    }
}

}  // namespace
}  // namespace gw
