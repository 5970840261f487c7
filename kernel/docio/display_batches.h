// Display batches for whatever a .3dm model holds, whether this program
// built it or another one did: which objects show, whether each is metal or
// gem (from layer, block and material names and user strings, the only marks
// a foreign file carries), which colour it gets, and blocks as instanced
// batches so that a block placed a hundred times is meshed once.
#pragma once

#include <cstdint>
#include <string_view>

namespace gw {

class Geometry;
class Mesh;
struct Document;

// Replaces the document's batches by those of its model and appends the
// counts of what could not be shown to its warnings. Nothing in the model
// makes it fail.
void buildDisplayFromModel(Document& document);

// Appends the display mesh of one object (a B-rep's face meshes, a mesh)
// and returns true when something was appended. Faces and extrusions that
// carry no mesh add to `unmeshed`.
bool geometryMesh(const Geometry& geometry, Mesh& mesh, std::uint64_t& unmeshed);

// The display colour (alpha 1) of a metal described by `text`: a colour
// word in it ("white", "rose", "gold"...) picks the alloy, otherwise the
// alloy `alloyKey` names, or 14k yellow when the table lacks that key.
void metalColorFor(std::string_view text, std::string_view alloyKey, float (&rgba)[4]);

}  // namespace gw
