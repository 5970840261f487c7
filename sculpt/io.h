#pragma once
// Sculpt files: the native document file (.vsculpt), and STL and OBJ for
// one mesh at a time. Lengths are millimetres in every format.

#include "sculpt/commands.h"

#include <string>
#include <vector>

namespace vorlik_sculpt::io {

/// One object as read from a native file.
struct Saved {
    std::string name;
    mesh::Mesh mesh;
    Vec3 colour;
    bool visible = true;
};

/// One object as handed to the native writer.
struct Saving {
    std::string_view name;
    Vec3 colour;
    bool visible = true;
    const mesh::Mesh* mesh = nullptr;
};

/// The largest coordinate any file may hold, in mm.
inline constexpr float kFarthest = 1e6f;

commands::Outcome<std::vector<Saved>> read_native(const std::string& path);
/// Writes the whole file aside and puts it in place at the end, so a
/// failure leaves an earlier file as it was.
commands::Check write_native(const std::string& path, const std::vector<Saving>& objects);
/// A mesh from an STL or OBJ file, chosen by the extension.
commands::Outcome<mesh::Mesh> read(const std::string& path);
/// Writes binary STL or OBJ, chosen by the extension.
commands::Check write(const std::string& path, const mesh::Mesh& m);

/// The message of a coordinate that is not finite or too far out.
std::string far_coordinate(const std::string& path);
/// Whether every coordinate is finite and within kFarthest.
bool coordinates_sound(const std::vector<Vec3>& positions);

}  // namespace vorlik_sculpt::io
