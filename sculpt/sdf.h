#pragma once
// Shape parts: six primitive shapes, each placed, turned and combined with
// the running result by add, subtract or intersect, optionally blended. A
// list of parts is a signed distance function (mm, negative inside).

#include "sculpt/math.h"
#include "sculpt/voxel.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vorlik_sculpt::sdf {

using nlohmann::json;

enum class BlendOp : std::uint8_t { Add = 0, Subtract = 1, Intersect = 2 };

struct Sphere { float radius; };
struct Ellipsoid { Vec3 radii; };
struct Box { Vec3 size; float round; };
struct Capsule { Vec3 a, b; float ra, rb; };
struct Torus { float major, minor; };
struct Cylinder { float radius, height, round; };
using PartShape = std::variant<Sphere, Ellipsoid, Box, Capsule, Torus, Cylinder>;

/// The value of a blend with nothing in it: no solid near here.
constexpr float EMPTY = 3.4028235e38f;

struct Part {
    Quat rotation;  // identity when not turned
    PartShape shape = Sphere{1.0f};
    float smooth = 0.0f;
    Vec3 center;
    BlendOp op = BlendOp::Add;

    /// Signed distance of a world point (an estimate for the ellipsoid).
    float distance(Vec3 p) const;
    /// A world box holding the shape.
    std::pair<Vec3, Vec3> bounds() const;
    /// The point in the part's own frame.
    Vec3 local(Vec3 p) const;
};

/// The key's number as f32; none when absent or not a number.
std::optional<float> num(const json& value, std::string_view key);
/// Three numbers, or one number for all three; none otherwise.
std::optional<Vec3> vec3(const json& value);

/// Reads one part from a JSON object, or the message saying what is wrong.
std::variant<Part, std::string> part_from_json(const json& value);
/// The blended value of the parts at a point.
float eval(const std::vector<Part>& parts, Vec3 p);
/// The box holding every added part grown by its blend; none when every
/// part is a cut.
std::optional<std::pair<Vec3, Vec3>> added_bounds(const std::vector<Part>& parts);
/// The quadratic blends shared with the field combinators.
float blend_add(float f, float d, float k);
float blend_subtract(float f, float d, float k);
float blend_intersect(float f, float d, float k);

}  // namespace vorlik_sculpt::sdf

namespace vorlik_sculpt::voxel {

/// A list of shape parts as a field.
class SdfField final : public Field {
public:
    explicit SdfField(std::vector<sdf::Part> parts);
    std::vector<BlockKey> candidates(float v) const override;
    BlockValues block(BlockKey key, float v) const override;

    std::vector<sdf::Part> parts;

private:
    // Each part's box, and whether its distance is exact so that the box
    // bounds it from both sides (not so for the ellipsoid's estimate).
    struct Reach {
        Vec3 lo, hi;
        bool exact = false;
    };
    std::vector<Reach> reach_;
    /// The parts that can change a value anywhere in [lo, hi], in order: an
    /// added part too far off to reach the running value is left out, which
    /// gives the values of all the parts to the bit.
    std::vector<std::uint32_t> parts_near(Vec3 lo, Vec3 hi) const;
    float eval_listed(const std::vector<std::uint32_t>& listed, Vec3 p) const;
};

}  // namespace vorlik_sculpt::voxel
