// Mesh files: binary STL written, STL (binary or ASCII) and OBJ read.
#pragma once

#include <string>

namespace gw {

class Mesh;

// Writes the mesh as binary STL through a temporary file renamed over the
// target, so a failed write leaves no partial file. False with error set on
// any failure.
bool writeBinarySTL(const Mesh& mesh, const std::string& path, std::string& error);

// Reads an .stl or .obj file into mesh (replaced) and welds it. False with
// error set on failure.
bool readMeshFile(const std::string& path, Mesh& mesh, std::string& error);

}  // namespace gw
