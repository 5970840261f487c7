// gw::Document: the kernel document. A recipe build makes one and fills it
// through its ops and assembly; opening a .3dm file makes one around the
// file's model. Everything the kernel derived or learned while making it
// (stones, prongs, production mesh, casting parts, display batches, stored
// checks) stays beside the model so the report, the checks and the exports
// read one place.
//
// Fill state: the ops fill `stones` and `prongs`; assembly fills every
// member from `bodyMeshes` down, replaces `model` and rebuilds `batches`;
// opening a .3dm (a later issue) fills `model`, `sourcePath`, `fileVersion`,
// `batches` and `warnings`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/bbox.h"
#include "kernel/base/xform.h"
#include "kernel/geometry/mesh.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/threedm/model.h"

namespace gw {

// One display batch: a mesh drawn once per instance with one colour and one
// material kind; what the renderer, the batch views and the GLB export use.
struct Batch {
    std::string name;                // "metal", "stones <key>[ <gem>]", or a block name
    Mesh mesh;                       // positions, one normal per vertex, triangles
    std::vector<float> instances;    // 16 floats per instance, column-major
    std::array<float, 4> colour{1, 1, 1, 1};  // RGBA in 0..1
    std::int32_t kind = 0;           // 0 metal, 1 gem, other: neither

    // Appends xf column by column, narrowed to float, as the readers expect.
    void addInstance(const Xform& xf);
    // Instance `i` read back (i below instances.size() / 16).
    Xform instance(std::size_t i) const;
};

struct Document {
    // --- kept from the build context's first needs ---
    bool built = false;                 // made by a recipe build
    nlohmann::json recipe;              // the parsed recipe of a build (null otherwise)
    std::string metal = "14k_yellow";  // alloy key of the piece
    std::vector<std::string> warnings;  // about the document itself, for the report

    // --- the model (the build gives a fresh one; opening a .3dm, later, the file's) ---
    std::unique_ptr<Model3dm> model;    // null until the creator supplies one
    std::string sourcePath;             // the .3dm read from; empty when built (later issue)
    std::int32_t fileVersion = 0;       // the read file's version; 0 when built (later issue)
    nlohmann::json buildErrors = nlohmann::json::array();  // the build's errors after assembly

    // --- placed by the ops ---
    std::vector<Stone> stones;          // every stone the build placed, in order
    std::vector<Prong> prongs;          // every prong; loose-chip removal prunes it

    // --- filled by assembly ---
    std::vector<Mesh> bodyMeshes;               // each metal body as its op built it
    std::map<std::string, double> opVolumes;    // op id -> mm3 of that op's bodies
    double prongVolume = 0;                     // mm3 of all placed prongs
    double seatVolume = 0;                      // mm3 upper bound removed by seats
    bool productionOk = false;                  // the union succeeded and is not empty
    std::string productionStatus;               // "ok", "no metal bodies" or a solid status word
    Mesh productionMesh;                        // watertight metal; empty unless productionOk
    std::vector<std::pair<std::string, Mesh>> castingParts;  // (name, mesh) cast separately
    std::vector<Batch> batches;                 // display batches in drawing order (see shownBatches)
    nlohmann::json validation;                  // the stored production checks; null until run

    Document() = default;
    Document(const Document&) = delete;             // no operation copies a whole document
    Document& operator=(const Document&) = delete;
    Document(Document&&) = default;
    Document& operator=(Document&&) = default;

    // The box of everything the batches draw; invalid when nothing is drawn.
    // A metal batch still waiting for its mesh counts with the box its mesh
    // will have, so asking never makes it.
    BoundingBox displayBox() const;

    // The display batches with every mesh made. A built piece's metal batch
    // is its production mesh creased for display: a build that only writes
    // files never draws it, so it is made here, on the first call. Safe to
    // call from several threads at once.
    const std::vector<Batch>& shownBatches();

    // Leaves the mesh of batches[index] to be made on first use, as the
    // production mesh creased at `angleDegrees` (creaseNormals); no index:
    // every batch holds its mesh.
    void creaseOnFirstUse(std::optional<std::size_t> index, double angleDegrees = 0);

private:
    struct DeferredCrease {
        std::size_t index = 0;
        double angleDegrees = 0;
        std::once_flag made;
    };
    std::unique_ptr<DeferredCrease> deferredCrease_;
};

}  // namespace gw
