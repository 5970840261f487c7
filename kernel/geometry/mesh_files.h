// Mesh files: binary STL written, STL (binary or ASCII) and OBJ read.
#pragma once

#include <string>
#include <vector>

#include "kernel/base/xform.h"

namespace gw {

class Mesh;

// Writes the mesh as binary STL through a temporary file renamed over the
// target, so a failed write leaves no partial file. False with error set on
// any failure.
bool writeBinarySTL(const Mesh& mesh, const std::string& path, std::string& error);

// A mesh where a file puts it.
struct PlacedMesh {
    const Mesh* mesh = nullptr;
    Xform xf = Xform::identity();
};

// The meshes, each moved by its transform, as one binary STL: the bytes of
// writeBinarySTL of all of them appended into one mesh, streamed to the
// file in blocks so that no joined mesh or whole file is ever held.
bool writeBinarySTL(const std::vector<PlacedMesh>& meshes, const std::string& path, std::string& error);

// Reads an .stl or .obj file into mesh (replaced) and welds it. False with
// error set on failure.
bool readMeshFile(const std::string& path, Mesh& mesh, std::string& error);

}  // namespace gw
