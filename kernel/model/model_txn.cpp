// Transactions, undo and redo. A step holds the snapshots of what it
// changed, before and after; undo and redo put one set back in place of the
// other, moving the objects between the model and the step, so they cost no
// copy of the touched objects and no geometry work.
#include <algorithm>
#include <unordered_set>

#include "kernel/model/model.h"

namespace gw {

namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Steps that change nothing have no business on the undo stack.
bool changedSomething(const Model::Txn& t) {
    return !t.before.empty() || !t.after.empty() || !t.layersBefore.empty() || t.layerAfter != t.layerBefore ||
           !t.definitionIds.empty() || !t.memberIds.empty() || t.metalAfter != t.metalBefore;
}

const char* const kNoFollowLabels[] = {"reprong", "pave", "link_settings", "ring_size"};

}  // namespace

void Model::begin(const std::string& label) {
    pointMap = nullptr;
    openTxn = std::make_unique<Txn>();
    openTxn->label = label;
    openTxn->layerBefore = currentLayer;
    openTxn->metalBefore = doc.metal;
}

void Model::touchBefore(const std::string& id) {
    if (!openTxn) return;
    for (const Saved& s : openTxn->before)
        if (s.id == id) return;
    if (contains(openTxn->added, id)) return;
    Saved saved = copyOf(id);
    if (saved.geometry()) openTxn->before.push_back(std::move(saved));
}

bool Model::takeBefore(const std::string& id) {
    if (!openTxn || contains(openTxn->added, id)) return false;
    for (const Saved& s : openTxn->before)
        if (s.id == id) return false;
    const ModelObject* present = component(id);
    if (!present) return false;
    std::unique_ptr<ModelObject> taken = doc.model->takeObject(present->id());
    if (taken && taken->geometry) openTxn->before.push_back({id, std::shared_ptr<ModelObject>(std::move(taken))});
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

    pointMap = nullptr;
    std::unique_ptr<Txn> txn = std::move(openTxn);
    const std::unordered_set<std::string> removedSet(txn->removed.begin(), txn->removed.end());
    nlohmann::json added = nlohmann::json::array(), changed = nlohmann::json::array(),
                   removed = nlohmann::json::array();
    // The after images stay empty: until this step is undone its objects in
    // the model are exactly those images, and undo takes them out of the
    // model into the step instead of copying them here (an insert adds
    // thousands of objects, an import millions of triangles).
    for (const Saved& b : txn->before) {
        if (removedSet.count(b.id)) continue;
        txn->after.push_back(Saved{b.id, nullptr});
        changed.push_back(b.id);
    }
    for (const std::string& id : txn->removed)
        if (!contains(txn->added, id)) removed.push_back(id);
    // The added ids move on into the after images: the step keeps no other
    // list of them (an insert adds thousands).
    txn->after.reserve(txn->after.size() + txn->added.size());
    added.get_ref<nlohmann::json::array_t&>().reserve(txn->added.size());
    for (std::string& id : txn->added) {
        if (!removedSet.empty() && removedSet.count(id)) continue;
        added.push_back(id);
        txn->after.push_back(Saved{std::move(id), nullptr});
    }
    txn->added.clear();
    // An object born and removed in this step leaves a before-image nowhere
    // (touchBefore skips added ids), so it is listed nowhere.
    if (!txn->layersBefore.empty()) txn->layersAfter = layerSnapshot();
    txn->layerAfter = currentLayer;
    txn->metalAfter = doc.metal;

    if (changedSomething(*txn)) {
        ++revision;
        txn->step = ++stepCounter;
        undoStack.push_back(std::move(*txn));
        if (undoStack.size() > kMaxUndoSteps && !previewing && !planning) undoStack.pop_front();
        redoStack.clear();
    }
    result["ok"] = true;
    result["added"] = std::move(added);
    result["changed"] = std::move(changed);
    result["removed"] = std::move(removed);
    return result;
}

void Model::rollback() {
    pointMap = nullptr;
    inFollow = false;
    if (!openTxn) return;
    std::unique_ptr<Txn> txn = std::move(openTxn);
    for (const std::string& id : txn->added)
        if (const ModelObject* object = component(id)) {
            doc.model->removeObject(object->id());
            objectRevisions.erase(id);
        }
    for (const std::string& id : txn->memberIds)
        if (const ModelObject* object = component(id)) {
            doc.model->removeObject(object->id());
            objectRevisions.erase(id);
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
// so the image takes that object back instead of keeping a copy.
void swapImages(Model& m, std::vector<Model::Saved>& out, const Model::LayerSnapshot& layers,
                std::vector<Model::Saved>& in, int layer) {
    for (Model::Saved& s : out) {
        const ModelObject* present = m.component(s.id);
        if (!present) continue;
        std::unique_ptr<ModelObject> taken = m.model3dm().takeObject(present->id());
        m.objectRevisions.erase(s.id);
        if (taken && (!s.object || s.object.use_count() == 1)) s.object = std::shared_ptr<ModelObject>(std::move(taken));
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
    for (const std::string& id : step.memberIds) {
        const ModelObject* present = m.component(id);
        if (!present) continue;
        std::unique_ptr<ModelObject> taken = m.model3dm().takeObject(present->id());
        m.objectRevisions.erase(id);
        if (taken) step.membersTaken.push_back({id, std::shared_ptr<ModelObject>(std::move(taken))});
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
