// Layers of the editable model: finding a layer from a command argument,
// the unknown-layer message, whole-table snapshots for undo, and keeping
// old layer indexes pointing at the layer that replaced them.
#include <unordered_set>

#include "kernel/model/model.h"

namespace gw {

// An integer is matched against layer indexes and a string against names and ids; anything else,
// such as 2.0, gives -1, which callers test for. The first match in table order wins.
int Model::layerIndex(const nlohmann::json& value) const {
    const bool integer = value.is_number_integer();
    const bool text = value.is_string();
    if (!integer && !text) return -1;
    for (const auto& layer : doc.model->layers()) {
        if (integer) {
            // Compared at 64 bits in the value's own signedness. Narrowed to int, 4294967296 would
            // become 0 and match the layer with index 0.
            if (value.is_number_unsigned() ? value.get<std::uint64_t>() == std::uint64_t(layer->index)
                                           : value.get<std::int64_t>() == layer->index)
                return layer->index;
        } else {
            const std::string& s = value.get_ref<const std::string&>();
            // Names match exactly, letter case included, and digits in a string are not read as an
            // index: "3" finds only a layer named 3.
            if (s == layer->name || s == layer->id.toString()) return layer->index;
        }
    }
    return -1;
}

std::string Model::noLayer(const nlohmann::json& value) const {
    std::string names;
    for (const auto& layer : doc.model->layers()) {
        if (!names.empty()) names += ", ";
        names += layer->name;
    }
    // The replace handler keeps dump from throwing on invalid UTF-8 in the argument, so the caller
    // still gets this message.
    return "no layer " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + " (the layers are " +
           names + "; layer_add makes a new one)";
}

// Follows the remap entry by entry: with 4 to 7 and 7 to 9 stored, 4 gives 9. An index with no
// entry comes back unchanged, and the step limit ends the walk if entries ever form a loop.
int Model::layerNow(int index) const {
    for (int steps = 0; steps < 10000; ++steps) {
        const auto it = layerRemap.find(index);
        if (it == layerRemap.end() || it->second == index) break;
        index = it->second;
    }
    return index;
}

// Gives the table's own layer, not a copy, so edits through it take effect at once; touchLayers
// has to run before them. The result can be null.
Layer* Model::exclusiveLayer(int index) { return doc.model->layer(index); }

// Each layer is copied, because layer_set edits the live ones in place and a snapshot of pointers
// to those would change with them.
Model::LayerSnapshot Model::layerSnapshot() const {
    LayerSnapshot snapshot;
    snapshot.reserve(doc.model->layerCount());
    for (const auto& layer : doc.model->layers()) snapshot.push_back(std::make_shared<const Layer>(*layer));
    return snapshot;
}

// Layers are matched by id, so a renamed or reordered layer is still recognised. Layers the
// snapshot lacks go first, then the saved ones are written back or restored, and the order is set
// last, once they are in the table.
void Model::applyLayers(const LayerSnapshot& snapshot) {
    std::unordered_set<Uuid, UuidHash> keep;
    for (const auto& layer : snapshot) keep.insert(layer->id);
    std::vector<Uuid> gone;
    for (const auto& layer : doc.model->layers())
        if (!keep.count(layer->id)) gone.push_back(layer->id);
    // The ids were gathered beforehand because removing a layer changes the table that loop walks.
    for (const Uuid& id : gone) doc.model->removeLayer(id);
    for (const auto& saved : snapshot) {
        // A layer still present keeps its index and gets back only the fields listed here. A
        // command that starts editing another layer field in place must add it here, or undo will
        // not restore it.
        if (Layer* present = doc.model->layer(saved->id)) {
            present->name = saved->name;
            present->color = saved->color;
            present->plotColor = saved->plotColor;
            present->visible = saved->visible;
            present->locked = saved->locked;
            present->parentId = saved->parentId;
            continue;
        }
        // Back under its own index where it can, so indices stay as they
        // were; the remap covers a layer that cannot.
        const Layer* added = doc.model->restoreLayer(*saved);
        if (!added) continue;
        // The entry goes at the end of the existing chain. If 4 already leads to 7 and the layer
        // returns as 9, 7 to 9 is stored, so both 4 and 7 reach 9.
        const int old = layerNow(saved->index);
        if (added->index != old) layerRemap[old] = added->index;
    }
    // The table in the snapshot's order, not with the returned layers last.
    std::vector<Uuid> order;
    order.reserve(snapshot.size());
    for (const auto& saved : snapshot) order.push_back(saved->id);
    doc.model->orderLayers(order);
}

nlohmann::json Model::layersJson() const {
    // Counted in one pass over the objects instead of one per layer. Members of block definitions
    // are left out, so a layer holding only those reports 0.
    std::unordered_map<int, int> counts;
    for (const auto& object : doc.model->objects())
        if (!object->attributes.isInstanceDefinitionObject()) ++counts[object->attributes.layerIndex];
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& layer : doc.model->layers()) {
        const auto count = counts.find(layer->index);
        rows.push_back({{"index", layer->index},
                        {"id", layer->id.toString()},
                        {"name", layer->name},
                        {"color", {layer->color.red, layer->color.green, layer->color.blue}},
                        {"visible", layer->visible},
                        {"locked", layer->locked},
                        {"current", layer->index == currentLayer},
                        {"objects", count == counts.end() ? 0 : count->second},
                        {"parent", layer->parentId.isNil() ? nlohmann::json(nullptr)
                                                           : nlohmann::json(layer->parentId.toString())}});
    }
    return rows;
}

}  // namespace gw
