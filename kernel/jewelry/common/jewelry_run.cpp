// The run record, the argument readers, block definitions and instances,
// and the layers jewelry objects go on.
#include "kernel/jewelry/common/jewelry_run.h"

#include <algorithm>
#include <cstdio>

#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/surface.h"
#include "kernel/stones/catalogue.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

// --- readers -------------------------------------------------------------------

Vector3 vec(const json& args, const std::string& key, const Vector3& fallback) {
    if (!args.is_object()) return fallback;
    const auto it = args.find(key);
    if (it == args.end()) return fallback;
    // The point is read as a displacement from the origin, so 0, 0, 5 comes back as the unit
    // vector 0, 0, 1.
    const Point3 p = cmd::P(*it, "'" + key + "'");
    Vector3 v = p - Point3::origin();
    if (!v.unitize()) throw CommandError("'" + key + "' has no direction");
    return v;
}

// Array entries that are not strings are skipped without an error, so the result can be shorter
// than the array.
std::vector<std::string> idsOf(const json& args, const std::string& key) {
    std::vector<std::string> out;
    if (!args.is_object()) return out;
    const auto it = args.find(key);
    if (it == args.end()) return out;
    if (it->is_string()) return {it->get<std::string>()};
    if (it->is_array())
        for (const json& e : *it)
            if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

std::string fmt2(double value) {
    // snprintf cuts what does not fit, so a huge value loses its tail after 63 characters instead
    // of running past the buffer; 2.5 gives "2.50".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

std::string userString(const ObjectAttributes* attributes, std::string_view key) {
    return attributes ? attributes->userStrings.get(key) : std::string();
}

// The form stored under "vorlik.holds", which readHolder takes apart again with splitIds: a and b
// give "a,b".
std::string joinIds(const std::vector<std::string>& ids) {
    std::string out;
    for (const std::string& id : ids) {
        if (!out.empty()) out += ',';
        out += id;
    }
    return out;
}

std::string jewelry::cutBetweenCharacters(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte to be dropped, and it exists because the text is longer than the
    // limit. With "aé" (bytes 61 C3 A9) and a limit of 2, text[2] is a continuation byte, so end
    // steps back to 1 and "a" is left.
    std::size_t end = limit;
    // Step back over continuation bytes to the start of the character the
    // cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// --- display geometry ----------------------------------------------------------

std::unique_ptr<Geometry> brepShowing(const std::shared_ptr<Brep>& brep, const Mesh& mesh) {
    if (!brep) return std::make_unique<MeshRecord>(toMeshRecord(mesh));
    // The shared brep may have other users, so the mesh is hung on a copy. With an empty mesh or a
    // brep without faces the copy goes back as it was made.
    auto copy = std::make_unique<Brep>(*brep);
    if (mesh.triangleCount() > 0 && !copy->faces.empty())
        copy->faces.front().renderMesh = std::make_shared<MeshRecord>(toMeshRecord(mesh));
    return copy;
}

std::unique_ptr<Brep> brepOf(const Geometry* geometry) {
    if (!geometry) return nullptr;
    // A copy, so the caller owns the result and can change it without touching the object in the
    // model.
    if (const auto* brep = dynamic_cast<const Brep*>(geometry)) return std::make_unique<Brep>(*brep);
    if (const auto* surface = dynamic_cast<const Surface*>(geometry)) return surface->brepForm();
    return nullptr;
}

std::string blockName(const Model3dm& model, const std::string& definitionId) {
    Uuid id;
    if (!Uuid::parse(definitionId, id)) return {};
    const InstanceDefinition* def = model.instanceDefinition(id);
    return def ? def->name : std::string();
}

// --- the run -------------------------------------------------------------------

JewelryRun::JewelryRun(Model& m, json a, std::string n) : JewelryRun(m, std::move(a), std::move(n), FirstReads{}) {
    // Runs after the delegated constructor, since it reads the args and name set there.
    readPlacing();
}

JewelryRun::JewelryRun(Model& m, json a, std::string n, FirstReads)
    : model(m), args(std::move(a)), name(std::move(n)) {
    // Kept apart from the value, because a given 0, 0, 1 and the default look the same in
    // `toward`.
    towardGiven = args.is_object() && args.contains("toward");
    toward = vec(args, "toward", Vector3{0, 0, 1});
    // A kind that is no string is passed over and leaves gemKind null; only a string that names no
    // known kind fails.
    if (args.is_object() && args.contains("kind") && args["kind"].is_string()) {
        gemKind = findGemKind(args["kind"].get<std::string>());
        if (!gemKind) {
            std::string keys;
            for (const GemKind& k : gemKinds()) keys += (keys.empty() ? "" : ", ") + std::string(k.key);
            // The replace handler matters here: dump throws its own exception on invalid UTF-8,
            // which would hide the CommandError meant for the user.
            throw CommandError("unknown kind " + args["kind"].dump(-1, ' ', false, json::error_handler_t::replace) +
                               " (" + keys + ")");
        }
    }
    if (args.is_object()) {
        Point3 origin{0, 0, 0};
        // An origin inside a plane object is read first and handed to planeOf as the origin to
        // use; otherwise that is 0, 0, 0.
        if (const auto p = args.find("plane"); p != args.end() && p->is_object() && p->contains("origin"))
            origin = cmd::P((*p)["origin"], "plane.origin");
        plane = cmd::planeOf(args, origin);
    }
}

void JewelryRun::readPlacing() {
    // Arguments that are no object read as the defaults.
    const bool given = args.is_object();
    clashGap = given ? cmd::num(args, "clash_gap", 0) : 0;
    // stonesThere stays empty for "_follow" and when avoid_overlap is false. Arguments that are no
    // object count as avoid_overlap true.
    if (name != "_follow" && (!given || cmd::flag(args, "avoid_overlap", true))) stonesThere = allStones();
    dryRun = given && cmd::flag(args, "dry_run", false);
}

// Definitions are shared by name: when the name is taken, its id is returned, the maker is not
// called and `layer` is ignored. The name must therefore tell apart everything that shapes the
// geometry. Otherwise the member object is added first, since the definition lists its id.
std::string JewelryRun::makeBlockDefinition(const std::string& defName, int layer, const GeometryMaker& maker) {
    Model3dm& m = model.model3dm();
    for (const auto& def : m.instanceDefinitions())
        if (def->name == defName) return def->id.toString();
    std::unique_ptr<Geometry> geometry = maker ? maker() : nullptr;
    if (!geometry) throw CommandError("could not make the block " + defName);
    // Must be read before the geometry is moved into the model, which leaves this pointer null.
    const BoundingBox box = geometry->boundingBox();
    ObjectAttributes attributes;
    attributes.layerIndex = layer;
    // Marks the object as a block's part, which findHolders skips when it walks the model.
    attributes.mode = ObjectMode::InstanceDefinitionObject;
    ModelObject* member = m.addObject(std::move(geometry), std::move(attributes), true);
    if (!member) throw CommandError("could not make the block " + defName);
    const Uuid memberId = member->id();
    InstanceDefinition definition;
    definition.name = defName;
    definition.memberIds = {memberId};
    definition.box = box;
    const InstanceDefinition* added = m.addInstanceDefinition(std::move(definition), true);
    if (!added) {
        // Takes the member back out, or it would stay in the model with no definition listing it.
        m.removeObject(memberId);
        throw CommandError("could not make the block " + defName);
    }
    // Definitions stay in the file when their command is undone, but never
    // with a member on a layer that goes with the undo: when the open step
    // made the member's layer, the definition and its member go and come
    // back with that step.
    if (Model::Txn* txn = model.openTxn.get(); txn && !txn->layersBefore.empty()) {
        // The layer counts as new when its id is not among those the step recorded in
        // layersBefore.
        const Layer* memberLayer = m.layer(layer);
        const bool layerIsNew =
            memberLayer && std::none_of(txn->layersBefore.begin(), txn->layersBefore.end(),
                                        [&](const auto& l) { return l->id == memberLayer->id; });
        if (layerIsNew) {
            txn->definitionIds.push_back(added->id);
            txn->memberIds.push_back(memberId);
        }
    }
    return added->id.toString();
}

// Returns the id of the new instance. Each link is written only when both its key and its value
// are non-empty, so callers can pass an empty value to leave one out.
std::string JewelryRun::placeBlockInstance(const std::string& definitionId, const Xform& xf, int layer,
                                           const std::string& objectName, std::string_view key1,
                                           const std::string& value1, std::string_view key2,
                                           const std::string& value2) {
    auto ref = std::make_unique<InstanceRef>();
    Uuid::parse(definitionId, ref->definition);
    ref->xform = xf;
    const BoundingBox box = blockBounds(definitionId);
    // For a definition with no usable bounds the reference keeps its default box.
    if (box.isValid()) ref->definitionBox = box;
    auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
    attributes->layerIndex = layer;
    if (!objectName.empty()) attributes->name = objectName;
    if (!key1.empty() && !value1.empty()) attributes->userStrings.set(key1, value1);
    if (!key2.empty() && !value2.empty()) attributes->userStrings.set(key2, value2);
    return model.addObject(std::move(ref), std::move(attributes));
}

// The result is kept for the whole run, an invalid box for an unknown id included, so ask only
// once the definition and its members are in the model.
BoundingBox JewelryRun::blockBounds(const std::string& definitionId) {
    if (const auto it = boundsCache_.find(definitionId); it != boundsCache_.end()) return it->second;
    BoundingBox box;
    const Model3dm& m = model.model3dm();
    Uuid id;
    if (Uuid::parse(definitionId, id))
        if (const InstanceDefinition* def = m.instanceDefinition(id))
            for (const Uuid& memberId : def->memberIds) {
                const ModelObject* member = m.object(memberId);
                if (!member || !member->geometry) continue;
                BoundingBox tight;
                const Geometry* g = member->geometry.get();
                bool got = false;
                if (const auto* surface = dynamic_cast<const Surface*>(g)) got = surface->tightBoundingBox(tight);
                else if (const auto* curve = dynamic_cast<const Curve*>(g)) got = curve->tightBoundingBox(tight);
                // Used for geometry that is neither surface nor curve, such as a mesh, and when
                // the tight box could not be worked out.
                if (!got || !tight.isValid()) tight = g->boundingBox();
                if (tight.isValid()) box.grow(tight);
            }
    boundsCache_.emplace(definitionId, box);
    return box;
}

// A layer named in the arguments must already exist and fails otherwise; only the default layer is
// created on demand, and `colour` matters only then.
int JewelryRun::targetLayer(const std::string& defaultName, const Color& colour) {
    if (args.is_object() && args.contains("layer")) {
        const int index = model.layerIndex(args["layer"]);
        if (index < 0) throw CommandError(model.noLayer(args["layer"]));
        return index;
    }
    return ensureLayer(defaultName, colour);
}

// A layer found by name keeps its own colours. touchLayers comes before the add so that the open
// step knows the layers as they were.
int JewelryRun::ensureLayer(const std::string& layerName, const Color& colour) {
    Model3dm& m = model.model3dm();
    if (const Layer* layer = m.findLayer(layerName)) return layer->index;
    model.touchLayers();
    Layer layer;
    layer.name = layerName;
    layer.color = colour;
    layer.plotColor = colour;
    const Layer* added = m.addLayer(std::move(layer), true);
    // The name table no longer covers all layers, so the next layerName call reads it again.
    layerNamesRead_ = false;
    return added ? added->index : 0;
}

void JewelryRun::hideLayer(int index) {
    model.touchLayers();
    if (Layer* layer = model.exclusiveLayer(index)) layer->visible = false;
}

// The reference points into the model's object, so finish with it before that object is removed or
// replaced.
const Geometry& JewelryRun::requireObject(const std::string& id) const {
    const ModelObject* object = model.component(id);
    if (!object || !object->geometry) throw CommandError("no object " + id);
    return *object->geometry;
}

// The whole table is read on the first call and after ensureLayer has added a layer. That reread
// clears it, so do not hold a returned reference across such a call.
const std::string& JewelryRun::layerName(int index) {
    if (!layerNamesRead_) {
        layerNames_.clear();
        for (const auto& layer : model.model3dm().layers()) layerNames_[layer->index] = layer->name;
        layerNamesRead_ = true;
    }
    // Static, because the function returns a reference that must outlive the call when the index
    // is unknown.
    static const std::string kNone;
    const auto it = layerNames_.find(index);
    return it == layerNames_.end() ? kNone : it->second;
}

}  // namespace gw
