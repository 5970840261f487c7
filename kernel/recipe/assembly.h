// The last step of a recipe build: what the ops left in the build context
// becomes the finished document (production mesh, casting parts, display
// batches, the .3dm model, the stored checks). All solid work goes through
// gw::Solid batch booleans on closed meshes; B-reps only feed the model.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_measures.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/catalogue.h"

namespace gw {

// Segment counts of revolved parts: enough for clean booleans and volumes,
// fewer for the fallback display, more for the blocks a user may edit.
inline constexpr int kPartSegmentsSolid = 20;
inline constexpr int kPartSegmentsDisplay = 16;
inline constexpr int kPartSegmentsBlock = 24;

// Seat cutters whose key starts so are tier-on-post sockets: cut only into
// their own casting part and left out of the seat volume.
inline constexpr const char* kPostHolePrefix = "post_hole";

// Runs once after every op, failed or not; problems become status words,
// warnings or missing items, never exceptions of its own.
void assemble(BuildCtx& ctx);

// The gem kind of a stone from the recipe's "gems" (per op id, then "*"),
// diamond whenever nothing usable is given; never null.
const GemKind& stoneGem(const nlohmann::json& recipe, const Stone& stone);

// Removes shells too small to stay in a casting from `mesh`, the short
// prongs standing on them, and says so once; `partName` names the part in
// the warning ("the piece" for the whole production mesh). Gives the
// number of pieces the mesh came in, chips included. `shells`, when given,
// receives the measures of the mesh's shells when the mesh is left as it
// was measured (no chip removed), and is emptied otherwise. `measured`,
// when given, holds shellMeasures(mesh) taken before (on another thread).
std::size_t stripLooseChips(BuildCtx& ctx, Mesh& mesh, const std::string& partName,
                            std::vector<ShellMeasure>* shells = nullptr,
                            std::vector<ShellMeasure>* measured = nullptr);

}  // namespace gw
