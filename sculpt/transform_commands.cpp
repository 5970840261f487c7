// Moving, turning and sizing one object: transform, scale_to and place.
// Each builds one affine matrix from the object's box and its parameters
// and moves the mesh by it; the mask and the remembered voxel size stay.
#include "sculpt/command_handlers.h"

#include <cmath>
#include <utility>

namespace vorlik_sculpt::commands::handlers {

namespace {

// The models the engine works for refuse coordinates past this, and an
// infinite one would poison voxel sizes and keys, so no command makes one.
constexpr float kFarthest = 1e6f;

// Moves object `index` by m, unless a vertex would land beyond the bound or
// on a value that is not finite; the mesh is read, not copied, to find out.
Outcome<json> move_object(doc::Document& document, std::size_t index, const Mat4& m) {
    for (const Vec3& p : document.objects[index]->mesh.positions) {
        const Vec3 q = m.transform_point(p);
        if (!(std::fabs(q.x) <= kFarthest && std::fabs(q.y) <= kFarthest && std::fabs(q.z) <= kFarthest))
            return Failure{"that would take the object beyond 1e6 mm"};
    }
    document.object_mut(index).mesh.transform(m);
    return report(document, index);
}

Outcome<mesh::Bounds> box_of(const doc::Document& document, std::size_t index) {
    const auto box = document.objects[index]->mesh.bounds();
    if (!box) return Failure{"the object is empty"};
    return *box;
}

Vec3 centre_of(const mesh::Bounds& box) { return (box.min + box.max) * 0.5f; }

// Cosine and sine of a turn in degrees; quarter turns are exact, so turning
// a box by 90 degrees keeps its sides and volume to the bit.
std::pair<float, float> cos_sin(float degrees) {
    const float quarters = degrees / 90.0f;
    if (std::fabs(quarters) < 1e7f && quarters == std::nearbyint(quarters)) {
        static constexpr float cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        const auto q = static_cast<long>(std::fmod(quarters, 4.0f) + 4.0f) % 4;
        return {cs[q][0], cs[q][1]};
    }
    const float radians = degrees * DEG_TO_RAD;
    return {std::cos(radians), std::sin(radians)};
}

// A turn by x degrees about the x axis, then y about y, then z about z
// (fixed axes, counter-clockwise seen from each axis' positive end).
Mat4 rotation(Vec3 degrees) {
    Mat4 rx = Mat4::identity(), ry = Mat4::identity(), rz = Mat4::identity();
    const auto [cx, sx] = cos_sin(degrees.x);
    const auto [cy, sy] = cos_sin(degrees.y);
    const auto [cz, sz] = cos_sin(degrees.z);
    rx.cols[1][1] = cx, rx.cols[1][2] = sx, rx.cols[2][1] = -sx, rx.cols[2][2] = cx;
    ry.cols[0][0] = cy, ry.cols[0][2] = -sy, ry.cols[2][0] = sy, ry.cols[2][2] = cy;
    rz.cols[0][0] = cz, rz.cols[0][1] = sz, rz.cols[1][0] = -sz, rz.cols[1][1] = cz;
    return rz * ry * rx;
}

}  // namespace

Outcome<json> transform(doc::Document& document, const json& command) {
    const auto i = target(document, command);
    if (!i) return i.failure();
    const auto box = box_of(document, *i);
    if (!box) return box.failure();
    const Vec3 pivot = text(command, "about") == "origin" ? Vec3() : centre_of(*box);
    const Vec3 move = v3(command, "translate").value_or(Vec3());
    const Mat4 turn = [&] {
        const auto degrees = v3(command, "rotate");
        return degrees ? rotation(*degrees) : Mat4::identity();
    }();
    const Vec3 scale = v3(command, "scale").value_or(Vec3(1.0f, 1.0f, 1.0f));
    // Also catches a scale that is not a number.
    for (int k = 0; k < 3; ++k)
        if (!(std::fabs(scale[k]) >= 0.000001f)) return Failure{"scale cannot be 0"};
    const Mat4 m = Mat4::translation(pivot + move) * turn * Mat4::scaling(scale) * Mat4::translation(-pivot);
    return move_object(document, *i, m);
}

Outcome<json> scale_to(doc::Document& document, const json& command) {
    const auto i = target(document, command);
    if (!i) return i.failure();
    const auto size = num(command, "size");
    if (!size) return Failure{"needs \"size\" in mm"};
    const auto box = box_of(document, *i);
    if (!box) return box.failure();
    const Vec3 extent = box->max - box->min;
    const std::string axis = text(command, "axis").value_or("z");
    float e;
    if (axis == "x") e = extent.x;
    else if (axis == "y") e = extent.y;
    else if (axis == "z") e = extent.z;
    else if (axis == "max") e = std::fmax(extent.x, std::fmax(extent.y, extent.z));
    else return Failure{"axis " + axis + ": x, y, z or max"};
    if (!(*size > 0.0f) || e < 0.000000001f) return Failure{"nothing to scale"};
    const float f = *size / e;
    const Vec3 c = centre_of(*box);
    return move_object(document, *i, Mat4::translation(c) * Mat4::scaling(Vec3::splat(f)) * Mat4::translation(-c));
}

Outcome<json> place(doc::Document& document, const json& command) {
    const auto i = target(document, command);
    if (!i) return i.failure();
    const auto box = box_of(document, *i);
    if (!box) return box.failure();
    const auto floor = command.find("floor");
    const bool on_floor = floor == command.end() || !floor->is_boolean() || floor->get<bool>();
    const Vec3 move(-(box->min.x + box->max.x) / 2.0f, -(box->min.y + box->max.y) / 2.0f,
                    on_floor ? -box->min.z : -(box->min.z + box->max.z) / 2.0f);
    return move_object(document, *i, Mat4::translation(move));
}

}  // namespace vorlik_sculpt::commands::handlers
