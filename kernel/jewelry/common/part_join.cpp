// Parts joined to their piece or added on their own.
#include "kernel/jewelry/common/part_join.h"

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/threedm/model.h"

namespace gw {

using cmd::CommandError;
using nlohmann::json;

// Adds to the list already on the object, so a piece with one record ends up with both. A null
// record means there is nothing to note.
void appendBailRecord(const json& record, ObjectAttributes& attributes) {
    if (record.is_null()) return;
    // Parsing without exceptions turns absent or malformed text into a discarded value, and the
    // list then starts afresh.
    json list = json::parse(attributes.userStrings.get("vorlik.bails"), nullptr, false);
    if (list.is_discarded() || !list.is_array()) list = json::array();
    list.push_back(record);
    attributes.userStrings.set("vorlik.bails", list.dump());
}

std::unique_ptr<ObjectAttributes> namedAttributes(JewelryRun& run, int layer, const std::string& name) {
    auto attributes = std::make_unique<ObjectAttributes>(run.model.newAttributes());
    attributes->layerIndex = layer;
    if (!name.empty()) attributes->name = name;
    return attributes;
}

std::vector<std::unique_ptr<Brep>> solidBrepOf(const kernel::Shape& shape, const std::string& what) {
    std::vector<std::unique_ptr<Brep>> breps = kernel::toBreps(shape);
    if (breps.empty()) throw CommandError(what + " produced nothing");
    // Only closed breps reporting orientation -1 are turned round; an open one has no inside to
    // face away from.
    for (std::unique_ptr<Brep>& b : breps)
        if (b->isSolid() && b->solidOrientation() == -1) b->flip();
    return breps;
}

// Joining does all its boolean work before model.begin, so a failed join throws with the model
// unchanged. Without `join` or a piece id the part is added on its own, and `cutters` are not
// used. Returns the ids of the new objects.
std::vector<std::string> joinPartToPiece(JewelryRun& run, const kernel::Shape& part, const std::string& pieceId,
                                         bool join, const std::string& name, const json& bailRecord,
                                         const std::vector<kernel::Shape>& cutters) {
    Model& model = run.model;
    std::vector<std::string> ids;
    if (join && !pieceId.empty()) {
        const Geometry& piece = run.requireObject(pieceId);
        std::vector<std::unique_ptr<Geometry>> results;
        if (dynamic_cast<const MeshRecord*>(&piece)) {
            const std::string notClosed =
                name + ": could not join it to the piece (its mesh is not a closed solid: checks shows why)";
            std::vector<std::unique_ptr<Brep>> partBreps = kernel::toBreps(part);
            // Holds borrowed pointers only; partBreps owns the shapes and must live until the
            // boolean is done.
            std::vector<const Geometry*> b;
            for (const auto& brep : partBreps) b.push_back(brep.get());
            const Geometry* a[] = {&piece};
            std::unique_ptr<MeshRecord> joined = booleanMeshes(a, b, MeshBool::Union);
            if (!joined) throw CommandError(notClosed);
            // The cutters are taken out after the union, so they cut through the part as well as
            // the piece.
            if (!cutters.empty()) {
                std::vector<std::unique_ptr<Brep>> cutterBreps;
                std::vector<const Geometry*> c;
                for (const kernel::Shape& cutter : cutters)
                    for (auto& brep : kernel::toBreps(cutter)) cutterBreps.push_back(std::move(brep));
                for (const auto& brep : cutterBreps) c.push_back(brep.get());
                const Geometry* j[] = {joined.get()};
                joined = booleanMeshes(j, c, MeshBool::Difference);
                if (!joined) throw CommandError(notClosed);
            }
            results.push_back(std::move(joined));
        } else {
            kernel::Shape fused =
                kernel::boolean(kernel::BoolOp::Union, {kernel::fromGeometry(piece), part}, {});
            if (!cutters.empty()) fused = kernel::boolean(kernel::BoolOp::Difference, {fused}, cutters);
            // The result can fall into several breps, and each becomes an object of its own.
            for (auto& brep : kernel::toBreps(fused)) results.push_back(std::move(brep));
            if (results.empty()) throw CommandError(name + ": could not join it to the piece");
        }
        // Taken before the step changes anything, since each result copies the piece's attributes
        // from it.
        const Model::Saved before = model.copyOf(pieceId);
        model.begin(run.name);
        for (std::unique_ptr<Geometry>& g : results) {
            auto attributes = std::make_unique<ObjectAttributes>(*before.attributes());
            // The copied attributes carry the piece's id, which is still in use until the removal
            // below and could not be shared by several results.
            attributes->id = Uuid();
            appendBailRecord(bailRecord, *attributes);
            ids.push_back(model.addObject(std::move(g), std::move(attributes)));
        }
        // Comes last, once the replacements are in the model; `piece` must not be used after this.
        model.removeObject(pieceId);
        return ids;
    }
    std::vector<std::unique_ptr<Brep>> breps = kernel::toBreps(part);
    if (breps.empty()) throw CommandError(name + " produced nothing");
    // Must come before targetLayer, which may create the "Metal" layer, so that the layer belongs
    // to the same step as the part.
    model.begin(run.name);
    const int layer = run.targetLayer("Metal", kMetalColour);
    for (std::unique_ptr<Brep>& brep : breps) {
        std::unique_ptr<ObjectAttributes> attributes = namedAttributes(run, layer, name);
        appendBailRecord(bailRecord, *attributes);
        ids.push_back(model.addObject(std::move(brep), std::move(attributes)));
    }
    return ids;
}

}  // namespace gw
