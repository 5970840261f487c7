// Whether a mesh bounds a solid with its triangles facing out: the meshes
// whose faces turned away from the viewer can be left undrawn, since a
// face turned towards the viewer always hides them.
#pragma once

#include <array>

#include "engine/doc.h"

namespace vorlik_render {

// True when the mesh's triangles close up, each edge met as often in one
// direction as in the other (vertices at the same point count as one, so
// meshes split along their creases still close), and enclose a positive
// volume. False for an empty or unsound mesh (an index past its vertices),
// an open or inconsistently turned one, and one turned inside out.
bool closed_outward(const vorlik_engine::MeshView& mesh);

// Whether a placement (a column-major 4 x 4 matrix) keeps the turning
// sense of triangles, so that a mesh facing out still faces out: its
// determinant is positive.
bool keeps_turning(const std::array<float, 16>& m);

}  // namespace vorlik_render
