#pragma once
// Fields made of other fields: booleans with a smooth blend, offsets,
// walls, half spaces and shape parts on top of a field. A combinator owns
// the fields below it.

#include "sculpt/sdf.h"
#include "sculpt/voxel.h"

#include <memory>
#include <vector>

namespace vorlik_sculpt::voxel {

using FieldPtr = std::unique_ptr<Field>;

/// The blocks an offset or a wall of `mm` grows its inner field's blocks
/// by at voxel v: ceil(|mm| / 8v), held to the key range.
std::int64_t grow_blocks(float mm, float v);

/// a op b (Add: union, Subtract: a minus b, Intersect), blended over `smooth` mm.
class Csg final : public Field {
public:
    Csg(FieldPtr a, FieldPtr b, float smooth, sdf::BlendOp op)
        : a(std::move(a)), b(std::move(b)), smooth(smooth), op(op) {}
    std::vector<BlockKey> candidates(float v) const override;
    BlockValues block(BlockKey key, float v) const override;

    FieldPtr a, b;
    float smooth;
    sdf::BlendOp op;
};

/// The inner surface moved outward by `amount` mm (inward when negative).
class Offset final : public Field {
public:
    Offset(FieldPtr inner, float amount) : inner(std::move(inner)), amount(amount) {}
    std::vector<BlockKey> candidates(float v) const override;
    BlockValues block(BlockKey key, float v) const override;

    FieldPtr inner;
    float amount;
};

/// A wall of `thickness` mm inside the inner surface.
class Shell final : public Field {
public:
    Shell(FieldPtr inner, float thickness) : inner(std::move(inner)), thickness(thickness) {}
    std::vector<BlockKey> candidates(float v) const override;
    BlockValues block(BlockKey key, float v) const override;

    FieldPtr inner;
    float thickness;
};

/// The half space normal . p < offset; adds no blocks of its own.
class PlaneField final : public Field {
public:
    PlaneField(Vec3 normal, float offset) : normal(normal), offset(offset) {}
    std::vector<BlockKey> candidates(float) const override { return {}; }
    BlockValues block(BlockKey key, float v) const override;

    Vec3 normal;
    float offset;
};

/// Shape parts added, cut or intersected into a base field.
class WithParts final : public Field {
public:
    WithParts(std::vector<sdf::Part> parts, FieldPtr base) : parts(std::move(parts)), base(std::move(base)) {}
    std::vector<BlockKey> candidates(float v) const override;
    BlockValues block(BlockKey key, float v) const override;

    std::vector<sdf::Part> parts;
    FieldPtr base;
};

}  // namespace vorlik_sculpt::voxel
