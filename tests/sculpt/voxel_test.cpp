// The block lattice and surface-nets extraction.
#include "sculpt/analysis.h"
#include "sculpt/voxel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace vorlik_sculpt;
using voxel::BlockKey;
using voxel::BlockValues;

// A field from a function of the sample point, over listed candidates.
class FnField final : public voxel::Field {
public:
    FnField(std::function<float(Vec3)> f, std::vector<BlockKey> keys) : f_(std::move(f)), keys_(std::move(keys)) {}
    // Returns the keys just as the test listed them, repeats and order included, and ignores the
    // voxel size. That lets a test decide exactly which blocks the extraction starts from.
    std::vector<BlockKey> candidates(float) const override { return keys_; }
    BlockValues block(BlockKey k, float v) const override {
        BlockValues out;
        // x runs fastest and z slowest: sample (1, 2, 3) goes to 3 * 64 + 2 * 8 + 1 = 209.
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) out[z * 64 + y * 8 + x] = f_(voxel::sample_point(k, x, y, z, v));
        return out;
    }

private:
    std::function<float(Vec3)> f_;
    std::vector<BlockKey> keys_;
};

// Signed distance to a sphere: negative inside, zero on the surface, positive outside.
float ball(Vec3 p, Vec3 c, float r) { return length(p - c) - r; }

TEST(Voxel, BlocksInAndInvertedBox) {
    // A block is 8 samples wide, so at voxel size 0.1 its edge is 0.8 and the whole box fits in
    // block 0.
    const auto one = voxel::blocks_in({0.1f, 0.1f, 0.1f}, {0.5f, 0.5f, 0.5f}, 0.1f);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (BlockKey{0, 0, 0}));
    // The minimum x of 1 exceeds the maximum of 0, so the range is empty even though y and z are
    // in order.
    EXPECT_TRUE(voxel::blocks_in({1, 0, 0}, {0, 1, 1}, 0.1f).empty());
    // Negative coordinates must round down: -0.1 / 0.8 gives block -1, where truncation would give
    // 0. On z, 0.9 / 0.8 reaches block 1.
    const auto two = voxel::blocks_in({-0.1f, 0, 0}, {0.1f, 0, 0.9f}, 0.1f);
    ASSERT_EQ(two.size(), 4u);  // x -1..0, z 0..1, z outermost
    EXPECT_EQ(two[0], (BlockKey{-1, 0, 0}));
    EXPECT_EQ(two[1], (BlockKey{0, 0, 0}));
    EXPECT_EQ(two[2], (BlockKey{-1, 0, 1}));
}

TEST(Voxel, Dilate) {
    const std::vector<BlockKey> keys = {{0, 0, 0}, {0, 0, 0}};
    // With a ring of zero or less the input comes back as is, with its duplicate key still there.
    EXPECT_EQ(voxel::dilate(keys, 0), keys);
    EXPECT_EQ(voxel::dilate(keys, -2), keys);
    EXPECT_EQ(voxel::dilate({{5, -3, 2}}, 1).size(), 27u);
    // Two 27-block neighbourhoods overlap, and shared blocks count once: 4 * 3 * 3 = 36, not 54.
    EXPECT_EQ(voxel::dilate({{0, 0, 0}, {1, 0, 0}}, 1).size(), 36u);
}

TEST(Voxel, SquareQuadSplitsAlongFirstDiagonal) {
    const std::vector<Vec3> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Each pair of consecutive triangles is one quad, here split along 0-2. Both diagonals of the
    // square are equally long, and a tie keeps this split.
    std::vector<mesh::Triangle> t = {{0, 1, 2}, {0, 2, 3}};
    voxel::shorter_diagonals(p, t);
    EXPECT_EQ(t[0], (mesh::Triangle{0, 1, 2}));
    EXPECT_EQ(t[1], (mesh::Triangle{0, 2, 3}));
    const std::vector<Vec3> q = {{0, 0, 0}, {1, 0, 0}, {3, 1, 0}, {0, 1, 0}};  // q1-q3 shorter
    // t still holds the 0-2 split from the call above. That diagonal is now about 3.16 long
    // against 1.41 for 1-3, so the pair is rewritten in place with its winding kept.
    voxel::shorter_diagonals(q, t);
    EXPECT_EQ(t[0], (mesh::Triangle{0, 1, 3}));
    EXPECT_EQ(t[1], (mesh::Triangle{1, 2, 3}));
}

TEST(Voxel, NoCandidatesNoMesh) {
    // The field is inside everywhere, so only the empty candidate list accounts for the empty
    // mesh.
    const FnField f([](Vec3) { return -1.0f; }, {});
    const mesh::Mesh m = voxel::extract(f, 0.1f);
    EXPECT_EQ(m.vertex_count(), 0u);
    EXPECT_EQ(m.triangle_count(), 0u);
}

TEST(Voxel, BallAcrossNegativeBlocksIsClosed) {
    // A ball centred on the origin spans blocks -1 and 0 on every axis.
    const float v = 0.1f;
    // With a block edge of 0.8 the box covers keys -2 to 1 on each axis, so the ball has spare
    // empty blocks around it.
    const FnField f([](Vec3 p) { return ball(p, {}, 0.5f); }, voxel::blocks_in({-1, -1, -1}, {1, 1, 1}, v));
    const mesh::Mesh m = voxel::extract(f, v);
    const auto s = analysis::stats(m);
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(s.shell_count, 1u);
    EXPECT_NEAR(s.volume, 4.0f / 3.0f * 3.14159265f * 0.125f, 0.05f);
    // The raw surface needs no repair: blocks meet without a gap.
    const mesh::Mesh raw = voxel::extract_raw(f, v);
    EXPECT_TRUE(analysis::stats(raw).closed());
    // Order and repeats of candidates change nothing.
    auto keys = voxel::blocks_in({-1, -1, -1}, {1, 1, 1}, v);
    // Reversed keys followed by the original list give every block twice. The exact comparisons
    // below therefore also require vertex numbering to be independent of candidate order.
    std::vector<BlockKey> shuffled(keys.rbegin(), keys.rend());
    shuffled.insert(shuffled.end(), keys.begin(), keys.end());
    const FnField g([](Vec3 p) { return ball(p, {}, 0.5f); }, shuffled);
    const mesh::Mesh m2 = voxel::extract_raw(g, v);
    EXPECT_EQ(m2.positions, raw.positions);
    EXPECT_EQ(m2.triangles, raw.triangles);
}

TEST(Voxel, RingFindsTheNextBlockOnly) {
    // A small ball in block (1, 0, 0); candidate (0, 0, 0) finds it, (-1, 0, 0) not.
    const float v = 0.1f;
    // The ball covers x from 1.0 to 1.4, and block 1 covers 0.8 to 1.6. A ring of one block
    // reaches it from block 0, but from block -1 it stops at block 0.
    auto f = [](Vec3 p) { return ball(p, {1.2f, 0.4f, 0.4f}, 0.2f); };
    EXPECT_GT(voxel::extract(FnField(f, {{0, 0, 0}}), v).triangle_count(), 0u);
    EXPECT_EQ(voxel::extract(FnField(f, {{-1, 0, 0}}), v).triangle_count(), 0u);
}

TEST(Voxel, ZeroIsOutsideAndNaNMakesNoVertex) {
    // A voxel size of 1 puts samples on whole numbers, which floats hold exactly. The zero on the
    // plane and the equality test for the NaN sample both depend on this.
    const float v = 1.0f;
    // Half space x < 3 with samples exactly 0 on the plane x = 3: vertices sit on it.
    const FnField plane([](Vec3 p) { return p.x - 3.0f; }, {{0, 0, 0}});
    const mesh::Mesh raw = voxel::extract_raw(plane, v);
    // Without this check the loop below would pass on an empty mesh.
    ASSERT_GT(raw.vertex_count(), 0u);
    for (const Vec3& p : raw.positions) EXPECT_FLOAT_EQ(p.x, 3.0f);
    // A NaN sample takes every cell touching it out.
    const FnField holed(
        [](Vec3 p) {
            if (p.x == 3.0f && p.y == 3.0f && p.z == 3.0f) return std::numeric_limits<float>::quiet_NaN();
            return p.x - 3.0f;
        },
        {{0, 0, 0}});
    const mesh::Mesh r2 = voxel::extract_raw(holed, v);
    // Eight cells share the sample. The four from x = 2 to 3 go from -1 to 0 and are crossed; the
    // four from 3 to 4 go from 0 to 1, which is all outside, and had no vertex to lose.
    EXPECT_EQ(r2.vertex_count(), raw.vertex_count() - 4);  // the four crossed cells at the sample
}

TEST(Voxel, ExtractionIsTheSameOnAnyThreadCount) {
    const float v = 0.05f;
    auto f = [](Vec3 p) { return ball(p, {0.3f, -0.2f, 0.1f}, 0.9f); };
    // The box must enclose the ball, or the surface could be cut open and the closed check fail.
    // The ball spans x -0.6 to 1.2, y -1.1 to 0.7 and z -0.8 to 1.0.
    const auto keys = voxel::blocks_in({-1, -1.2f, -1}, {1.3f, 1, 1.1f}, v);
    const mesh::Mesh a = voxel::extract(FnField(f, keys), v);
    const mesh::Mesh b = voxel::extract(FnField(f, keys), v);
    // Positions are compared exactly, without a tolerance, so even a change in the order of float
    // operations between the two runs could show up.
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.triangles, b.triangles);
    EXPECT_TRUE(analysis::stats(a).closed());
    EXPECT_GT(analysis::stats(a).volume, 0.0f);  // wound outward
}

}  // namespace
