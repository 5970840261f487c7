#pragma once
// Reference pictures: a photograph or drawing of the piece taken straight
// along a named view, loaded into grey values and a mask of where the
// piece is; the plane operations projection and outline share; and where
// a picture lies in the world.

#include "sculpt/commands.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vorlik_sculpt::project {

/// The most pixels a picture may have.
inline constexpr std::uint64_t kMostPixels = 100'000'000;

struct Picture {
    std::vector<float> grey;       // 0 black .. 1 white, row by row from the top
    std::vector<bool> piece_mask;  // true where the picture shows the piece
    std::size_t width = 0;
    std::size_t height = 0;

    /// Reads and analyses a PNG or JPEG file.
    static commands::Outcome<Picture> load(const std::string& path);
    /// Bilinear value of a plane laid out like `grey` at picture
    /// coordinates (u, v); the edge pixels continue outside.
    static float sample(const std::vector<float>& values, std::size_t width, std::size_t height, float u, float v);
    /// The same on a plane held as a bare array.
    static float sample(const float* values, std::size_t width, std::size_t height, float u, float v);
};

/// A plane of picture size held as a bare array, in huge pages where the
/// system gives them; its values are unset until written.
using PlaneBuffer = std::unique_ptr<float[], decltype(&std::free)>;
PlaneBuffer plane_buffer(std::size_t count);

/// Three rounds of box means of 2r + 1 values across rows, then columns.
std::vector<float> blur(const std::vector<float>& values, std::size_t width, std::size_t height, unsigned radius);
/// The same from `in` into `out` (which may be `in`), with `room` for one
/// more plane.
void blur_into(const float* in, float* out, float* room, std::size_t width, std::size_t height, unsigned radius);
/// Grows (or narrows) a mask by a square of 2r + 1 pixels.
std::vector<bool> morph(const std::vector<bool>& mask, std::size_t width, std::size_t height, unsigned radius,
                        bool grow);
/// Signed distance of every pixel to the piece's outline, in pixels,
/// negative inside the piece.
std::vector<float> outline_distance(const Picture& picture);

/// Where a picture lies in the world.
struct Placement {
    Vec3 center;
    Vec3 forward;
    Vec3 right;
    Vec3 up;
    float width = 1.0f;
    float height = 1.0f;
};

struct PlacedPicture {
    Picture picture;
    Placement placement;
    float front = 0.0f;  // toward the viewer from the centre: the object's nearest corner
    float back = 0.0f;   // its farthest
};

struct ProjectOptions {
    bool depth = false;  // detail mode otherwise
    float band = 0.5f, soften = 0.0f, amount = 0.15f;
    float front = 0.0f, back = 0.0f, strength = 1.0f;
    float facing = 0.15f;
    bool invert = false;
    bool piece_only = true;
};

struct ProjectResult {
    std::uint64_t moved = 0;
    float largest_move = 0.0f;
    float mm_per_pixel = 0.0f;
};

/// Presses the picture's detail (or depth) onto the mesh; vertices only.
ProjectResult project(mesh::Mesh& m, const Picture& picture, const Placement& placement, const ProjectOptions& options);

}  // namespace vorlik_sculpt::project

namespace vorlik_sculpt::commands {

/// The picture of a command's "image", placed over object `index` by its
/// "view", "center" and "width".
Outcome<project::PlacedPicture> picture_at(const doc::Document& document, std::size_t index, const json& params);

}  // namespace vorlik_sculpt::commands
