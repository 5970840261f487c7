// The binary glTF preview of what a document shows. Written through a
// temporary file renamed over the target, so a failure leaves any old file
// as it was, and never over the .3dm file the document was read from.
#pragma once

#include <string>

namespace gw {

struct Document;

// Binary glTF 2.0 of the display batches (a built document with a
// production mesh shows that mesh as its metal), one mesh and material per
// batch and one node per instance, under a root node that turns Z-up
// millimetres into Y-up metres. False with `error` set when the file cannot
// be written.
bool exportGLB(const Document& document, const std::string& path, std::string& error);

}  // namespace gw
