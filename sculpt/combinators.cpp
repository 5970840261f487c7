// Field combinators.
#include "sculpt/combinators.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlik_sculpt::voxel {

namespace {

// Builds fields out of other fields, with negative values inside. Each combinator answers in two
// steps: candidates names the blocks worth sampling, and block fills one block's 512 values by
// asking the fields below for the same key and changing their values sample by sample. Candidates
// may name too many blocks, since block settles the actual shape.
float combine(float a, float b, float k, sdf::BlendOp op) {
    switch (op) {
        case sdf::BlendOp::Add: return sdf::blend_add(a, b, k);
        case sdf::BlendOp::Subtract: return sdf::blend_subtract(a, b, k);
        case sdf::BlendOp::Intersect: return sdf::blend_intersect(a, b, k);
    }
    return a;
}

std::vector<BlockKey> joined(std::vector<BlockKey> a, const std::vector<BlockKey>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end(), key_less);
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

}  // namespace

std::int64_t grow_blocks(float mm, float v) {
    // The size counts without its sign, and part of a block counts whole: 2 mm at voxel 0.1 is 2.5
    // blocks, so 3.
    const double blocks = std::ceil(std::fabs(double(mm)) / (8.0 * double(v)));
    // Past a quarter of the key range every grown key would leave it.
    constexpr double kMost = double(std::numeric_limits<std::int32_t>::max() / 4);
    // NaN, as from 0 / 0, is caught first because converting it to an integer is undefined. The
    // cap also lets callers narrow the result to int.
    return std::isnan(blocks) ? std::int64_t(kMost) : std::int64_t(std::min(blocks, kMost));
}

std::vector<BlockKey> Csg::candidates(float v) const { return joined(a->candidates(v), b->candidates(v)); }

BlockValues Csg::block(BlockKey key, float v) const {
    BlockValues A = a->block(key, v);
    const BlockValues B = b->block(key, v);
    for (int i = 0; i < 512; ++i) A[i] = combine(A[i], B[i], smooth, op);
    return A;
}

std::vector<BlockKey> Offset::candidates(float v) const { return dilate(inner->candidates(v), int(grow_blocks(amount, v))); }

BlockValues Offset::block(BlockKey key, float v) const {
    BlockValues out = inner->block(key, v);
    for (float& x : out) x -= amount;
    return out;
}

std::vector<BlockKey> Shell::candidates(float v) const { return dilate(inner->candidates(v), int(grow_blocks(thickness, v))); }

BlockValues Shell::block(BlockKey key, float v) const {
    BlockValues out = inner->block(key, v);
    // With thickness 2, d = -1 stays -1 (in the wall), d = -2 gives 0 (the inner surface) and d =
    // -3 gives 1 (the cavity).
    for (float& d : out) d = std::fmax(d, -d - thickness);
    return out;
}

BlockValues PlaneField::block(BlockKey key, float v) const {
    BlockValues out;
    // x runs fastest: sample (1, 2, 3) lies at 3 * 64 + 2 * 8 + 1 = 209. Values are true distances
    // only for a unit normal.
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) out[z * 64 + y * 8 + x] = dot(normal, sample_point(key, x, y, z, v)) - offset;
    return out;
}

std::vector<BlockKey> WithParts::candidates(float v) const {
    std::vector<sdf::Part> added = parts;
    // Cutting and intersecting parts must offer their blocks too; only the copy changes, so block
    // still applies the real ops.
    for (sdf::Part& p : added) p.op = sdf::BlendOp::Add;
    return joined(base->candidates(v), SdfField(std::move(added)).candidates(v));
}

BlockValues WithParts::block(BlockKey key, float v) const {
    BlockValues out = base->block(key, v);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const Vec3 p = sample_point(key, x, y, z, v);
                float& f = out[z * 64 + y * 8 + x];
                // Parts apply in list order, each to the result so far, so a cut also bites into
                // parts added before it but not after.
                for (const sdf::Part& part : parts) f = combine(f, part.distance(p), part.smooth, part.op);
            }
    return out;
}

}  // namespace vorlik_sculpt::voxel
