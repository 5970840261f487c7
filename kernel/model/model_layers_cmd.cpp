// The layer commands: add, change, delete and list layers. Each takes the
// whole layer table into its step before the first layer change, so undo
// brings back deleted layers together with their objects.
#include <optional>

#include "kernel/model/command_args.h"
#include "kernel/model/model.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Throws for both a missing and an unknown layer, so the index returned is never negative. It runs
// before begin, so a bad argument opens no step.
int requiredLayer(const Model& m, const json& args) {
    if (!args.is_object() || !args.contains("layer")) throw CommandError("missing 'layer'");
    const int index = m.layerIndex(args["layer"]);
    if (index < 0) throw CommandError(m.noLayer(args["layer"]));
    return index;
}

// No colour given is kept apart from any real colour: layer_add then leaves the new layer's
// default, and layer_set leaves the layer's colour alone.
std::optional<Color> colorArg(const json& args) {
    if (!args.contains("color")) return std::nullopt;
    return cmd::rgb(args["color"], "color");
}

// Returns a list of ids rather than walking the model for the caller, so layer_delete can remove
// objects while it goes through them.
std::vector<std::string> objectsOn(const Model& m, int layer) {
    std::vector<std::string> ids;
    for (const std::string& id : m.allObjectIds(true))
        if (m.component(id)->attributes.layerIndex == layer) ids.push_back(id);
    return ids;
}

}  // namespace

// Listing opens no step. Any name other than layers, layer_add and layer_delete is handled as
// layer_set. Nothing here rolls back when a throw follows begin, so the open step is left to the
// caller.
json Model::layerCommand(const std::string& name, const json& args) {
    if (name == "layers") return json{{"ok", true}, {"layers", layersJson()}};

    if (name == "layer_add") {
        if (!args.is_object() || !args.contains("name") || !args["name"].is_string())
            throw CommandError("missing 'name'");
        const std::string layerName = args["name"].get<std::string>();
        // The lookup also matches ids, so a name equal to the text of an existing layer's id is
        // refused too.
        if (layerIndex(args["name"]) >= 0) throw CommandError("a layer called " + layerName + " already exists");
        const std::optional<Color> color = colorArg(args);
        const bool current = cmd::flag(args, "current", false);
        begin(name);
        touchLayers();
        Layer layer;
        layer.name = layerName;
        if (color) layer.color = *color;
        if (args.contains("parent")) {
            const int parent = layerIndex(args["parent"]);
            if (parent < 0) throw CommandError(noLayer(args["parent"]));
            // The parent is held by id, not index, so the link does not depend on the parent's
            // index staying the same.
            layer.parentId = doc.model->layer(parent)->id;
        }
        const Layer* added = doc.model->addLayer(std::move(layer), true);
        // If the model refuses the layer, the step is still committed, the result reports layer -1
        // and the current layer stays as it was.
        const int index = added ? added->index : -1;
        if (current && index >= 0) currentLayer = index;
        return commit(json{{"command", name}, {"layer", index}});
    }

    const int index = requiredLayer(*this, args);
    if (name == "layer_delete") {
        // The current layer must stay in the table: merged objects whose source layer has no match
        // are put on it.
        if (index == currentLayer)
            throw CommandError("the current layer cannot be deleted; make another layer current first");
        begin(name);
        touchLayers();
        // Objects go before their layer, so none is left with an index that names no layer.
        for (const std::string& id : objectsOn(*this, index)) removeObject(id);
        doc.model->removeLayer(doc.model->layer(index)->id);
        return commit(json{{"command", name}});
    }

    // layer_set
    const std::optional<Color> color = colorArg(args);
    const bool hasName = args.contains("name") && args["name"].is_string();
    // Presence is noted apart from the value. Without it, the default of true for visible would
    // show a hidden layer when a call only changes its colour.
    const bool hasVisible = args.contains("visible"), hasLocked = args.contains("locked");
    const bool visible = cmd::flag(args, "visible", true), locked = cmd::flag(args, "locked", false);
    const bool current = cmd::flag(args, "current", false);
    begin(name);
    // A call that gives only 'current' skips the table snapshot, since the current layer is a
    // member of the model and not part of the table.
    if (args.contains("name") || color || hasVisible || hasLocked) {
        touchLayers();
        Layer* layer = exclusiveLayer(index);
        if (!layer) throw CommandError("the layer is in use and cannot be changed right now");
        if (hasName) {
            const std::string newName = args["name"].get<std::string>();
            // The layer itself is passed over, so setting the name it already has is accepted.
            // Unlike layer_add, only names are compared here, not ids.
            for (const auto& other : doc.model->layers())
                if (other->index != index && other->name == newName)
                    throw CommandError("a layer with that name exists");
            layer->name = newName;
        }
        if (color) layer->color = *color;
        if (hasVisible) layer->visible = visible;
        if (hasLocked) layer->locked = locked;
    }
    if (current) currentLayer = index;
    // Rows take their colour and visibility from the layer when built.
    for (const std::string& id : objectsOn(*this, index)) markChanged(id);
    return commit(json{{"command", name}});
}

}  // namespace gw
