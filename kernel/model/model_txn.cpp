// Transactions, undo and redo. A step holds the snapshots of what it
// changed, before and after; undo and redo put one set back in place of the
// other, moving the objects between the model and the step, so they cost no
// copy of the touched objects and no geometry work.
#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/model/model_bound.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/recipe/built_document.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

namespace {

bool parseObjectId(const std::string& text, Uuid& id) { return Uuid::parse(text, id) && !id.isNil(); }

// Small steps are searched in place; a big one (an insert, a transform of
// many objects) through the step's set of ids, brought up to date first.
constexpr std::size_t kSearchedInPlace = 32;

// About what one saved object holds: the large arrays of meshes and point
// clouds, and a flat share for anything else.
std::uint64_t objectBytes(const ModelObject* object) {
    if (!object) return 0;
    std::uint64_t bytes = sizeof(ModelObject) + 256;
    if (const auto* mesh = dynamic_cast<const MeshRecord*>(object->geometry.get())) {
        bytes += mesh->vertices.capacity() * sizeof(mesh->vertices[0]) +
                 mesh->doubleVertices.capacity() * sizeof(Point3) + mesh->faces.capacity() * sizeof(MeshRecord::Face) +
                 mesh->normals.capacity() * sizeof(mesh->normals[0]) +
                 mesh->faceNormals.capacity() * sizeof(mesh->faceNormals[0]);
    } else if (const auto* cloud = dynamic_cast<const PointCloud*>(object->geometry.get())) {
        bytes += cloud->points.capacity() * sizeof(Point3) + cloud->normals.capacity() * sizeof(Vector3);
    } else if (object->geometry) {
        bytes += 1024;
    }
    return bytes;
}

}  // namespace

// What a step that kept a mesh's faces holds of it: the vertices and
// normals it changed and the object's attributes and file leftovers, each
// of the side not in the model. Exchanging them with the object in the
// model turns it into the other side.
struct MeshSwap {
    std::vector<std::uint32_t> vertexIds;
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<float, 3>> normals;  // empty when the mesh has none
    std::vector<std::uint32_t> faceIds;
    std::vector<std::array<float, 3>> faceNormals;
    ObjectAttributes attributes;
    std::vector<UserDataRecord> geometryUserData;
    std::uint32_t recordType = 0;
    std::vector<RawChunk> extraChunks;

    std::uint64_t bytes() const {
        return sizeof(MeshSwap) + 256 + vertexIds.capacity() * 4 + vertices.capacity() * 12 +
               normals.capacity() * 12 + faceIds.capacity() * 4 + faceNormals.capacity() * 12;
    }

    void exchange(ModelObject& object) {
        auto& mesh = static_cast<MeshRecord&>(*object.geometry);
        for (std::size_t k = 0; k < vertexIds.size(); ++k) {
            std::swap(mesh.vertices[vertexIds[k]], vertices[k]);
            if (!normals.empty()) std::swap(mesh.normals[vertexIds[k]], normals[k]);
        }
        for (std::size_t k = 0; k < faceIds.size(); ++k) std::swap(mesh.faceNormals[faceIds[k]], faceNormals[k]);
        std::swap(object.attributes, attributes);
        std::swap(object.geometryUserData, geometryUserData);
        std::swap(object.recordType, recordType);
        std::swap(object.extraChunks, extraChunks);
    }
};

namespace {

bool sameBits(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return std::memcmp(a.data(), b.data(), sizeof a) == 0;
}

// The swap from `before` to `now`, or none when the faces differ or the
// swap would hold more than half of what the whole image does.
std::shared_ptr<MeshSwap> swapOf(ModelObject& before, const ModelObject& now) {
    const auto* was = dynamic_cast<const MeshRecord*>(before.geometry.get());
    const auto* is = dynamic_cast<const MeshRecord*>(now.geometry.get());
    if (!was || !is || typeid(*was) != typeid(MeshRecord) || typeid(*is) != typeid(MeshRecord)) return nullptr;
    const std::size_t nv = was->vertices.size(), nf = was->faces.size();
    if (is->vertices.size() != nv || is->faces.size() != nf || nv > std::size_t(UINT32_MAX) ||
        nf > std::size_t(UINT32_MAX) || !was->doubleVertices.empty() || !is->doubleVertices.empty() ||
        was->normals.size() != is->normals.size() || (!was->normals.empty() && was->normals.size() != nv) ||
        was->faceNormals.size() != is->faceNormals.size() ||
        (!was->faceNormals.empty() && was->faceNormals.size() != nf))
        return nullptr;
    if (nf != 0 && std::memcmp(was->faces.data(), is->faces.data(), nf * sizeof(MeshRecord::Face)) != 0) return nullptr;
    auto swap = std::make_shared<MeshSwap>();
    const bool normals = !was->normals.empty();
    for (std::size_t i = 0; i < nv; ++i)
        if (!sameBits(was->vertices[i], is->vertices[i]) || (normals && !sameBits(was->normals[i], is->normals[i])))
            swap->vertexIds.push_back(std::uint32_t(i));
    for (std::size_t f = 0; f < was->faceNormals.size(); ++f)
        if (!sameBits(was->faceNormals[f], is->faceNormals[f])) swap->faceIds.push_back(std::uint32_t(f));
    if (swap->bytes() > objectBytes(&before) / 2) return nullptr;
    swap->vertices.reserve(swap->vertexIds.size());
    if (normals) swap->normals.reserve(swap->vertexIds.size());
    for (const std::uint32_t i : swap->vertexIds) {
        swap->vertices.push_back(was->vertices[i]);
        if (normals) swap->normals.push_back(was->normals[i]);
    }
    swap->faceNormals.reserve(swap->faceIds.size());
    for (const std::uint32_t f : swap->faceIds) swap->faceNormals.push_back(was->faceNormals[f]);
    swap->attributes = std::move(before.attributes);
    swap->geometryUserData = std::move(before.geometryUserData);
    swap->recordType = before.recordType;
    swap->extraChunks = std::move(before.extraChunks);
    return swap;
}

// Steps that change nothing have no business on the undo stack.
bool changedSomething(const Model::Txn& t) {
    return !t.before.empty() || !t.after.empty() || !t.layersBefore.empty() || t.layerAfter != t.layerBefore ||
           !t.definitionIds.empty() || !t.memberIds.empty() || t.metalAfter != t.metalBefore;
}

const char* const kNoFollowLabels[] = {"reprong", "pave", "link_settings", "ring_size"};

// Commands that change what objects are called or how they show, never
// their shape: they change the metal only by moving an object onto or off
// a metal layer.
const char* const kAttributeLabels[] = {"hide", "show", "lock", "unlock", "set"};

// The keys that set how far each command carries or grows geometry, named
// when it would pass the bound; other commands are named themselves.
struct ReachKeys {
    const char* label;
    const char* keys;
};
const ReachKeys kReachKeys[] = {
    {"extend", "'length'"},
    {"blend", "'bulge'"},
    {"offset", "'distance'"},
    {"offset_surface", "'distance'"},
    {"extrude", "'distance' and 'direction'"},
    {"array_surface", "'scale'"},
    {"array_grid", "'spacing'"},
    {"array_polar", "'center'"},
    {"array_curve", "'base'"},
    {"move", "'by'"},
    {"copy", "'by'"},
    {"scale", "'factor' or 'factors'"},
    {"rotate", "'center'"},
    {"text", "'offset' and 'height'"},
    {"trace_image", "'width', 'height' or 'pixel_mm'"},
};

std::string pastBoundMessage(const std::string& label, const Uuid& id) {
    for (const ReachKeys& r : kReachKeys)
        if (label == r.label) return std::string(r.keys) + " must keep object " + id.toString() + " within 1000000 mm";
    return label + " would place object " + id.toString() + " past 1000000 mm: give values that keep it within 1000000 mm";
}

bool pastTheBound(const ModelObject* object) {
    return object && object->geometry && cmd::pastModelBound(*object->geometry);
}

// Steps that bring objects in from a file as the file has them.
const char* const kFileLabels[] = {"insert_recipe", "insert_file", "import_mesh"};

bool isProductionMesh(const ModelObject& object) {
    return object.geometry && object.geometry->objectType() == ObjectType::Mesh &&
           object.attributes.name == kProductionMeshName;
}

// Whether the model analysis weighs the object as metal: a solid kind or a
// placed block that is no stone, on a layer that holds neither stones nor
// cutters. The production mesh itself is not counted.
bool weighsAsMetal(const Model3dm& model, const ModelObject& object) {
    if (!object.geometry || object.attributes.isInstanceDefinitionObject()) return false;
    // The kind first: curves and points, most of what a drawing adds, are
    // never metal, and the layer's name is read only for the rest.
    const ObjectType kind = object.geometry->objectType();
    if (kind != ObjectType::Brep && kind != ObjectType::Extrusion && kind != ObjectType::Mesh &&
        kind != ObjectType::InstanceRef)
        return false;
    if (isProductionMesh(object)) return false;
    const Layer* layer = model.layer(object.attributes.layerIndex);
    const std::string_view layerName = layer ? std::string_view(layer->name) : std::string_view();
    if (looksLikeCutterName(layerName) || looksLikeGemName(layerName)) return false;
    if (kind != ObjectType::InstanceRef) return true;
    const auto* ref = static_cast<const InstanceRef*>(object.geometry.get());
    const InstanceDefinition* def = model.instanceDefinition(ref->definition);
    return def && !looksLikeGemName(def->name);
}

}  // namespace

std::uint64_t Model::heldBytes(const Txn& step) {
    std::uint64_t bytes = 0;
    for (const std::vector<Saved>* images : {&step.before, &step.after, &step.membersTaken})
        for (const Saved& s : *images) bytes += objectBytes(s.object.get());
    for (const Saved& s : step.before)
        if (s.swap) bytes += s.swap->bytes();
    return bytes;
}

void Model::begin(const std::string& label) {
    pointMap = nullptr;
    openTxn = std::make_unique<Txn>();
    openTxn->label = label;
    openTxn->layerBefore = currentLayer;
    openTxn->metalBefore = doc.metal;
}

bool Model::inOpenStep(const Uuid& id) {
    Txn& t = *openTxn;
    if (t.before.size() + t.added.size() <= kSearchedInPlace) {
        for (const Saved& s : t.before)
            if (s.id == id) return true;
        return std::find(t.added.begin(), t.added.end(), id) != t.added.end();
    }
    for (; t.knownBefore < t.before.size(); ++t.knownBefore) t.known.insert(t.before[t.knownBefore].id);
    for (; t.knownAdded < t.added.size(); ++t.knownAdded) t.known.insert(t.added[t.knownAdded]);
    return t.known.count(id) != 0;
}

void Model::touchBefore(const std::string& id) {
    Uuid uuid;
    if (!openTxn || !parseObjectId(id, uuid) || inOpenStep(uuid)) return;
    Saved saved = copyOf(uuid);
    if (saved.geometry()) openTxn->before.push_back(std::move(saved));
}

bool Model::takeBefore(const std::string& id) {
    Uuid uuid;
    if (!openTxn || !parseObjectId(id, uuid) || inOpenStep(uuid)) return false;
    std::unique_ptr<ModelObject> taken = doc.model->takeObject(uuid);
    if (!taken) return false;
    if (taken->geometry) openTxn->before.push_back({uuid, std::shared_ptr<ModelObject>(std::move(taken))});
    return true;
}

void Model::touchLayers() {
    if (openTxn && openTxn->layersBefore.empty()) openTxn->layersBefore = layerSnapshot();
}

bool Model::stonesMayFollow() const {
    const auto& hook = modelFamilies().stonesMayFollow;
    return hook && hook(*this);
}

nlohmann::json Model::commit(nlohmann::json result) {
    if (!result.is_object()) result = nlohmann::json::object();
    if (!openTxn) {
        result["ok"] = true;
        result["added"] = result["changed"] = result["removed"] = nlohmann::json::array();
        return result;
    }
    // Lengths, factors and spacings too large for the model are refused
    // here whichever command took them: the step is rolled back and no
    // object is stored past the bound (a length of 1e300 reads back as
    // null, a box that size as nothing). What a file brings in is the
    // file's, and an object that already lay past the bound may still be
    // named, hidden or moved back.
    if (std::none_of(std::begin(kFileLabels), std::end(kFileLabels),
                     [&](const char* l) { return openTxn->label == l; })) {
        auto refusePast = [&](const Uuid& id) { throw cmd::CommandError(pastBoundMessage(openTxn->label, id)); };
        for (const Saved& b : openTxn->before)
            if (!pastTheBound(b.object.get()) && pastTheBound(doc.model->object(b.id))) refusePast(b.id);
        for (const Uuid& id : openTxn->added)
            if (pastTheBound(doc.model->object(id))) refusePast(id);
    }
    const bool followLabel = std::none_of(std::begin(kNoFollowLabels), std::end(kNoFollowLabels),
                                          [&](const char* l) { return openTxn->label == l; });
    const auto& jewelry = modelFamilies().jewelry;
    if (!previewing && !inFollow && followLabel && jewelry && stonesMayFollow()) {
        inFollow = true;
        bool handled = false;
        nlohmann::json follow;
        try {
            follow = jewelry(*this, "_follow", nlohmann::json::object(), handled);
        } catch (...) {
            inFollow = false;
            throw;
        }
        inFollow = false;
        if (follow.is_object()) {
            const auto s = follow.find("summary");
            const std::string summary = s != follow.end() && s->is_string() ? s->get<std::string>() : std::string();
            if (!summary.empty()) {
                const auto own = result.find("summary");
                result["summary"] = own != result.end() && own->is_string() ? own->get<std::string>() + "; " + summary
                                                                           : summary;
            }
            result["follow"] = follow;
        }
    }

    dropStaleProduction(result);

    pointMap = nullptr;
    std::unique_ptr<Txn> txn = std::move(openTxn);
    txn->known = {};
    std::unordered_set<Uuid, UuidHash> removedSet;
    for (const std::string& id : txn->removed)
        if (Uuid uuid; parseObjectId(id, uuid)) removedSet.insert(uuid);
    nlohmann::json added = nlohmann::json::array(), changed = nlohmann::json::array(),
                   removed = nlohmann::json::array();
    // The after images stay empty: until this step is undone its objects in
    // the model are exactly those images, and undo takes them out of the
    // model into the step instead of copying them here (an insert adds
    // thousands of objects, an import millions of triangles).
    for (Saved& b : txn->before) {
        if (removedSet.count(b.id)) continue;
        // A mesh whose faces stayed (a sculpt stroke, a smoothing) keeps
        // only what moved.
        std::shared_ptr<MeshSwap> swap;
        if (b.object && b.object.use_count() == 1)
            if (const ModelObject* now = doc.model->object(b.id)) swap = swapOf(*b.object, *now);
        if (swap) {
            b.object.reset();
            b.swap = swap;
        }
        txn->after.push_back(Saved{b.id, nullptr, std::move(swap)});
        changed.push_back(b.id.toString());
    }
    if (!txn->removed.empty()) {
        const std::unordered_set<Uuid, UuidHash> addedSet(txn->added.begin(), txn->added.end());
        for (const std::string& id : txn->removed)
            if (Uuid uuid; !parseObjectId(id, uuid) || !addedSet.count(uuid)) removed.push_back(id);
    }
    // The added ids move on into the after images: the step keeps no other
    // list of them (an insert adds thousands).
    txn->after.reserve(txn->after.size() + txn->added.size());
    added.get_ref<nlohmann::json::array_t&>().reserve(txn->added.size());
    for (const Uuid& id : txn->added) {
        if (!removedSet.empty() && removedSet.count(id)) continue;
        added.push_back(id.toString());
        txn->after.push_back(Saved{id, nullptr});
    }
    txn->added = {};
    // An object born and removed in this step leaves a before-image nowhere
    // (touchBefore skips added ids), so it is listed nowhere.
    if (!txn->layersBefore.empty()) txn->layersAfter = layerSnapshot();
    txn->layerAfter = currentLayer;
    txn->metalAfter = doc.metal;

    if (changedSomething(*txn)) {
        ++revision;
        txn->step = ++stepCounter;
        txn->bytes = heldBytes(*txn);
        undoStack.push_back(std::move(*txn));
        if (!previewing && !planning) {
            if (undoStack.size() > kMaxUndoSteps) undoStack.pop_front();
            std::uint64_t held = 0;
            for (const Txn& step : undoStack) held += step.bytes;
            while (held > undoBudgetBytes && undoStack.size() > 1) {
                held -= undoStack.front().bytes;
                undoStack.pop_front();
            }
        }
        redoStack.clear();
    }
    result["ok"] = true;
    result["added"] = std::move(added);
    result["changed"] = std::move(changed);
    result["removed"] = std::move(removed);
    return result;
}

// A production mesh is the joined metal as it was when it was made; after
// a change to the metal it would weigh, and cast, a piece that no longer
// exists. The step that changes the metal takes it out of the model (undo
// brings both back), so the report weighs the metal as it is now. A
// production mesh that this step added itself is the new one and stays.
void Model::dropStaleProduction(nlohmann::json& result) {
    const Txn& t = *openTxn;
    const Model3dm& model = *doc.model;
    const bool attributesOnly = std::any_of(std::begin(kAttributeLabels), std::end(kAttributeLabels),
                                            [&](const char* l) { return t.label == l; });
    bool changed = false;
    for (const Saved& s : t.before) {
        const bool was = s.object && weighsAsMetal(model, *s.object);
        const ModelObject* now = model.object(s.id);
        const bool is = now && weighsAsMetal(model, *now);
        if (attributesOnly ? was != is : was || is) {
            changed = true;
            break;
        }
    }
    for (std::size_t i = 0; !changed && i < t.added.size(); ++i) {
        const ModelObject* added = model.object(t.added[i]);
        changed = added && weighsAsMetal(model, *added);
    }
    if (!changed) return;
    std::vector<std::string> stale;
    for (const auto& object : model.objects())
        if (isProductionMesh(*object) && std::find(t.added.begin(), t.added.end(), object->id()) == t.added.end())
            stale.push_back(object->id().toString());
    if (stale.empty()) return;
    for (const std::string& id : stale) removeObject(id);
    const std::string note =
        "the production mesh was made before this change to the metal and was removed; the report now weighs "
        "the metal parts as they are";
    const auto own = result.find("summary");
    result["summary"] = own != result.end() && own->is_string() ? own->get<std::string>() + "; " + note : note;
}

void Model::rollback() {
    pointMap = nullptr;
    inFollow = false;
    if (!openTxn) return;
    std::unique_ptr<Txn> txn = std::move(openTxn);
    for (const std::vector<Uuid>* ids : {&txn->added, &txn->memberIds}) {
        const std::vector<std::unique_ptr<ModelObject>> gone = doc.model->takeObjects(*ids);
        for (std::size_t i = 0; i < gone.size(); ++i)
            if (gone[i]) objectRevisions.erase((*ids)[i].toString());
    }
    for (const Uuid& id : txn->definitionIds) doc.model->removeInstanceDefinition(id);
    if (!txn->layersBefore.empty()) applyLayers(txn->layersBefore);
    for (const Saved& s : txn->before) restore(s);
    currentLayer = layerNow(txn->layerBefore);
    doc.metal = txn->metalBefore;
    ++revision;
}

// Undo and redo are mirror images: take out the images of one side, put
// the layers and the images of the other side back.
namespace {

// The object in the model is in the state of the image being swapped out,
// so the image takes that object back instead of keeping a copy. The
// objects leave the model in one pass, so a step of thousands (an insert)
// is undone in time linear in its size.
void swapImages(Model& m, std::vector<Model::Saved>& out, const Model::LayerSnapshot& layers,
                std::vector<Model::Saved>& in, int layer) {
    std::vector<Uuid> ids;
    ids.reserve(out.size());
    for (const Model::Saved& s : out) ids.push_back(s.id);
    std::vector<std::unique_ptr<ModelObject>> taken = m.model3dm().takeObjects(ids);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!taken[i]) continue;
        Model::Saved& s = out[i];
        m.objectRevisions.erase(s.id.toString());
        if (!s.object || s.object.use_count() == 1) s.object = std::shared_ptr<ModelObject>(std::move(taken[i]));
    }
    // A swapped mesh: the object taken out becomes the image put back.
    std::unordered_map<Uuid, std::size_t, UuidHash> swapped;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i].swap && out[i].object) swapped.emplace(out[i].id, i);
    if (!swapped.empty())
        for (Model::Saved& s : in) {
            const auto it = s.swap ? swapped.find(s.id) : swapped.end();
            if (it == swapped.end() || out[it->second].swap != s.swap) continue;
            Model::Saved& o = out[it->second];
            s.swap->exchange(*o.object);
            s.object = std::move(o.object);
        }
    if (!layers.empty()) m.applyLayers(layers);
    for (Model::Saved& s : in) {
        if (s.object && s.object.use_count() == 1) {
            m.restoreOwned(s);
        } else {
            m.restore(s);
        }
    }
    m.currentLayer = m.layerNow(layer);
    ++m.revision;
}

// The block definitions and members an insert added leave the model with
// its undo and come back with its redo, under their own ids.
void takeBlocks(Model& m, Model::Txn& step) {
    std::vector<std::unique_ptr<ModelObject>> taken = m.model3dm().takeObjects(step.memberIds);
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (!taken[i]) continue;
        const Uuid& id = step.memberIds[i];
        m.objectRevisions.erase(id.toString());
        step.membersTaken.push_back({id, std::shared_ptr<ModelObject>(std::move(taken[i]))});
    }
    for (const Uuid& id : step.definitionIds) {
        const InstanceDefinition* def = m.model3dm().instanceDefinition(id);
        if (!def) continue;
        step.definitionsTaken.push_back(std::make_shared<InstanceDefinition>(*def));
        m.model3dm().removeInstanceDefinition(id);
    }
}

void putBlocksBack(Model& m, Model::Txn& step) {
    for (const auto& def : step.definitionsTaken)
        if (!m.model3dm().addInstanceDefinition(*def, false)) m.model3dm().addInstanceDefinition(*def, true);
    step.definitionsTaken.clear();
    for (Model::Saved& s : step.membersTaken) m.restoreOwned(s);
    step.membersTaken.clear();
}

}  // namespace

void Model::expandSwaps(std::size_t first) {
    bool any = false;
    for (std::size_t i = first; i < undoStack.size() && !any; ++i)
        for (const Saved& b : undoStack[i].before) any = any || b.swap;
    if (!any) return;
    // From the newest step back: each step's before image is the state the
    // older steps' images follow from.
    std::unordered_map<Uuid, std::shared_ptr<const ModelObject>, UuidHash> state;
    for (std::size_t i = undoStack.size(); i-- > first;) {
        Txn& step = undoStack[i];
        for (Saved& b : step.before) {
            if (b.swap) {
                const auto it = state.find(b.id);
                const ModelObject* base = it != state.end() ? it->second.get() : doc.model->object(b.id);
                if (!base) continue;
                auto object = std::make_shared<ModelObject>(base->clone());
                MeshSwap copy = *b.swap;
                copy.exchange(*object);
                for (Saved& a : step.after)
                    if (a.swap == b.swap) a.swap.reset();
                b.swap.reset();
                b.object = std::move(object);
            }
            if (b.object) state[b.id] = b.object;
        }
        step.bytes = heldBytes(step);
    }
}

bool Model::undo() {
    if (undoStack.empty()) return false;
    Txn step = std::move(undoStack.back());
    undoStack.pop_back();
    swapImages(*this, step.after, step.layersBefore, step.before, step.layerBefore);
    takeBlocks(*this, step);
    doc.metal = step.metalBefore;
    redoStack.push_back(std::move(step));
    return true;
}

bool Model::redo() {
    if (redoStack.empty()) return false;
    Txn step = std::move(redoStack.back());
    redoStack.pop_back();
    swapImages(*this, step.before, step.layersAfter, step.after, step.layerAfter);
    putBlocksBack(*this, step);
    doc.metal = step.metalAfter;
    undoStack.push_back(std::move(step));
    return true;
}

}  // namespace gw
