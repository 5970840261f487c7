// The .3dm model of a recipe build: settings, properties, layers, blocks,
// objects with names and render meshes, and the document user strings.
// Other programs and our own model analysis recognise what an object is by
// its layer, block name and object name alone, so those texts live here
// once for the writer and the readers.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/base/color.h"
#include "kernel/base/uuid.h"
#include "kernel/geometry/mesh.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/geometry.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/catalogue.h"
#include "kernel/stones/gem_model.h"
#include "kernel/threedm/model.h"

namespace gw {

// Names readers match on; the analysis finds the production mesh by this
// object name and metal alloys by the user string key.
inline constexpr std::string_view kProductionMeshName = "Production mesh (watertight metal)";
inline constexpr std::string_view kRecipeUserString = "vorlik.recipe";
inline constexpr std::string_view kVersionUserString = "vorlik.version";
inline constexpr std::string_view kMetalUserString = "vorlik.metal";
// What holds a stone without prongs ("channel"), on the stone's object.
inline constexpr std::string_view kHolderUserString = "vorlik.holder";
inline constexpr std::string_view kApplicationName = "Brisolt Vorlik";
inline constexpr std::string_view kApplicationDetails = "Agent-driven jewelry CAD";
inline constexpr std::string_view kEngineVersion = "0.1.0";

// The .3dm model of a build, made in two steps: `fromOps` adds the layers,
// the metal bodies and the stones, reading nothing that joining the metal
// writes, so it may run while the metal is joined; `afterJoining` then adds
// the prongs (the join may carry some off with loose chips), the seat
// cutters, the creation curves, the production mesh and the stored recipe. What either step warns of is kept
// in `warnings`, in order, for the caller to add to the build's.
class ModelBuild {
public:
    explicit ModelBuild(const BuildCtx& ctx);
    ~ModelBuild();
    ModelBuild(const ModelBuild&) = delete;
    ModelBuild& operator=(const ModelBuild&) = delete;

    void fromOps();
    void afterJoining();

    nlohmann::json warnings = nlohmann::json::array();
    std::unique_ptr<Model3dm> model;

private:
    struct Steps;
    std::unique_ptr<Steps> steps_;
};

// Both steps at once: replaces the context's document model with the model
// of this build and adds its warnings to the build's.
void buildModel(BuildCtx& ctx);

// Adds a top-level layer whose plot colour is its colour, conflicts
// resolved; its index, or 0 (the Metal layer) when the model refuses it.
int addLayer(Model3dm& model, const std::string& name, Color colour, bool visible);

// Adds a copy of `object` on `layer`, named when `name` is not empty and in
// block-member mode when `member`; its id, or the nil id when refused.
Uuid addObject(Model3dm& model, const Geometry& object, int layer, const std::string& name,
               bool member);
// The same for an object the model takes as it is, with no copy made.
Uuid addObject(Model3dm& model, std::unique_ptr<Geometry> object, int layer, const std::string& name,
               bool member);

// Adds the (object, layer) members unnamed as block members, then the block
// definition; its id, or the nil id when refused.
Uuid addBlock(Model3dm& model, const std::string& name,
              const std::vector<std::pair<const Geometry*, int>>& members);

// A copy of `brep` whose first face carries `mesh` creased at 35 degrees as
// render mesh (other faces none), so readers can measure without meshing.
std::unique_ptr<Brep> withRenderMesh(const Brep& brep, const Mesh& mesh);

// The body's triangles shared out among its breps by smallest containing
// box (one sub-mesh per brep, positions only), so each brep shows its part:
// a connected shell that lies wholly in a box goes whole to the least such
// box, other triangles one by one by their centroids.
std::vector<Mesh> shareMeshAmongBreps(const Mesh& mesh,
                                      const std::vector<std::shared_ptr<Brep>>& breps);

// An alloy's (or a gem kind's) 0..1 colour as file bytes, truncated; the
// 14k_yellow colour when the metal names no alloy.
Color alloyLayerColour(std::string_view metalKey);
Color gemKindLayerColour(const GemKind& kind);

// "Vorlik_Diamond_Round_Brilliant", or "Vorlik_Diamond_<Cut>_<ratio %.2f>":
// the stone block name the model analysis parses back.
std::string stoneBlockName(const GemCut& cut);
// "Round %.2fmm" or "<cut> %.2fx%.2fmm": the stone object's name.
std::string stoneObjectName(const Stone& stone);

}  // namespace gw
