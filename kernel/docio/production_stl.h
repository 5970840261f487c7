// The casting STL of a document: a built document's watertight production
// mesh, or an opened document's metal batches placed by their instances.
#pragma once

#include <string>

namespace gw {

struct Document;

// False with `error` set: "no production mesh (build failed?)", "no metal
// meshes to export", the STL writer's own messages, or a refusal to write
// over the .3dm file the document was read from.
bool exportProductionSTL(const Document& document, const std::string& path, std::string& error);

}  // namespace gw
