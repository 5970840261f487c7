// The binary glTF preview of what a document shows. Written through a
// temporary file renamed over the target, so a failure leaves any old file
// as it was, and never over the .3dm file the document was read from.
#pragma once

#include <string>
#include <vector>

namespace gw {

struct Batch;
struct Document;
class Mesh;

// Binary glTF 2.0 of the display batches (a built document with a
// production mesh shows that mesh as its metal), one mesh and material per
// batch and one node per instance, under a root node that turns Z-up
// millimetres into Y-up metres. False with `error` set when the file cannot
// be written.
bool exportGLB(const Document& document, const std::string& path, std::string& error);

// A batch shown with a mesh held elsewhere (`batch->mesh` is not read),
// metal creased when `crease`.
struct ShownBatch {
    const Batch* batch;
    const Mesh* mesh;
    bool crease;
};

// The same file for batches whose meshes the caller already holds, so none
// is copied; `sourcePath` is the file the scene was read from, never
// written over.
bool exportGLB(const std::vector<ShownBatch>& batches, const std::string& sourcePath, const std::string& path,
               std::string& error);

}  // namespace gw
