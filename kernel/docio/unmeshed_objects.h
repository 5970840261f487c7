// Render meshes for the breps and extrusions a file brings without them.
//
// Files written without meshes, or by programs that drop them, would show
// and weigh nothing of their breps and extrusions. Right after a file is
// read (opened as a document or an editable model, or inserted into one)
// every such object is meshed through the solid kernel's lent mesher, on
// all cores, and the mesh is stored in the object itself, so a later save
// writes it. An object the mesher cannot mesh in time, or whose box is not
// a sane size, stays without a mesh and is reported by the display build.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "kernel/base/bbox.h"
#include "kernel/base/cores.h"

namespace gw {

class Model3dm;

struct UnmeshedMeshing {
    // The threads the process may run on (its affinity mask); 0 or 1
    // meshes everything on the calling thread.
    unsigned hardwareThreads = usableCores();
    // How long one object's meshing may take before it is given up.
    std::chrono::milliseconds perObject{30'000};
};

// Gives a render mesh to every brep and extrusion of the model (block
// members included) that lacks one, and returns how many received one.
// A brep counts as meshed when every face carries a mesh, or when its
// only mesh sits on its first face (the whole brep's mesh, as some writers
// store it). Each face of a brep that lacked a mesh gets its own, the
// faces' meshes it had stay (without a lent face mesher, a fresh mesh of the
// whole brep replaces them on its first face). Objects are meshed heaviest
// first; breps of 200 faces or more one at a time with their faces in
// parallel, the rest many at once on plain threads joined before this
// returns. Never fails on model content: an object that cannot be meshed
// keeps no mesh.
std::int32_t meshUnmeshedObjects(Model3dm& model, const UnmeshedMeshing& how = {});

// Whether an object of this box may be meshed: finite, and neither reaching
// nor spanning further than 1e6 mm (a mesher at a fixed deflection would
// run for hours on such a box).
bool meshableBox(const BoundingBox& box);

}  // namespace gw
