// The object commands: delete, visibility and lock, the "set" of name,
// layer, alloy, part label and colour, and the "list" and "info" queries.
// Every value is read and checked before the transaction opens, so only an
// unknown id can fail half-way, and the envelope's rollback undoes that.
#include <optional>

#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/model/object_alloy.h"
#include "kernel/stones/catalogue.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

[[noreturn]] void noObject(const std::string& id) { throw CommandError("no object " + id); }

// Members of block definitions are no objects of their own here: hiding or
// deleting one would quietly break every instance of its block.
bool listed(const ModelObject* object) {
    return object && object->geometry && !object->attributes.isInstanceDefinitionObject();
}

// What "set" writes, read once for all its objects.
struct SetValues {
    std::optional<int> layer;
    std::optional<std::string> name;  // empty clears
    bool metalGiven = false;
    const Alloy* alloy = nullptr;  // null with metalGiven: back to the layer's colour
    std::optional<std::string> part;  // empty removes
    bool colorGiven = false;
    std::optional<Color> color;  // none with colorGiven: back to the layer's colour
};

const Alloy* readMetal(const json& value) {
    if (!value.is_string()) throw CommandError("'metal' must be text (see the report's weight_grams keys)");
    const Alloy* alloy = findAlloy(value.get<std::string>());
    if (!alloy) throw CommandError("unknown metal " + value.dump() + " (see the report's weight_grams keys)");
    return alloy;
}

void apply(const SetValues& v, ObjectAttributes& a) {
    if (v.layer) a.layerIndex = *v.layer;
    if (v.name) a.name = *v.name;
    if (v.metalGiven) {
        if (v.alloy) {
            giveAlloy(a, *v.alloy);
        } else {
            a.userStrings.remove("vorlik.metal");
            a.colorSource = ColorSource::FromLayer;
        }
    }
    if (v.part) {
        if (v.part->empty()) a.userStrings.remove("vorlik.part");
        else a.userStrings.set("vorlik.part", *v.part);
    }
    if (v.colorGiven) {
        if (v.color) {
            a.color = *v.color;
            a.colorSource = ColorSource::FromObject;
        } else {
            a.colorSource = ColorSource::FromLayer;
        }
    }
}

}  // namespace

void giveAlloy(ObjectAttributes& attributes, const Alloy& alloy) {
    attributes.userStrings.set("vorlik.metal", alloy.key);
    attributes.color = Color::fromFloat(alloy.color[0], alloy.color[1], alloy.color[2]);
    attributes.colorSource = ColorSource::FromObject;
}

json Model::objectCommand(const std::string& name, const json& args) {
    if (name == "list") {
        json objects = json::array();
        for (const std::string& id : allObjectIds(true)) objects.push_back(objectJson(id));
        return json{{"ok", true}, {"objects", std::move(objects)}};
    }
    if (name == "info") {
        json objects = json::array();
        for (const std::string& id : cmd::idList(args)) objects.push_back(objectJson(id));
        return json{{"ok", true}, {"objects", std::move(objects)}};
    }
    if (name == "delete") {
        const std::vector<std::string> ids = cmd::idList(args);
        begin(name);
        for (const std::string& id : ids)
            if (!listed(component(id)) || !removeObject(id)) noObject(id);
        return commit(json{{"command", name}});
    }

    std::vector<std::string> ids;
    if (args.is_object() && args.contains("ids")) ids = cmd::idList(args);
    else if (name == "show" || name == "unlock") ids = allObjectIds(true);
    else throw CommandError("missing 'ids'");

    SetValues values;
    if (name == "set") {
        if (args.contains("layer")) {
            const int layer = layerIndex(args["layer"]);
            if (layer < 0) throw CommandError(noLayer(args["layer"]));
            values.layer = layer;
        }
        if (args.contains("name")) values.name = args["name"].is_string() ? args["name"].get<std::string>() : "";
        if (args.contains("metal")) {
            values.metalGiven = true;
            if (!args["metal"].is_null()) values.alloy = readMetal(args["metal"]);
        }
        if (args.contains("part")) values.part = args["part"].is_string() ? args["part"].get<std::string>() : "";
        if (args.contains("color")) {
            values.colorGiven = true;
            if (!args["color"].is_null()) values.color = cmd::rgb(args["color"], "color");
        }
    }

    begin(name);
    for (const std::string& id : ids) {
        ModelObject* object = component(id);
        if (!listed(object)) noObject(id);
        ObjectAttributes attrs = object->attributes;
        const ObjectMode was = attrs.mode;
        if (name == "hide") attrs.mode = ObjectMode::Hidden;
        else if (name == "lock") attrs.mode = ObjectMode::Locked;
        else if (name == "show" && was == ObjectMode::Hidden) attrs.mode = ObjectMode::Normal;
        else if (name == "unlock" && was == ObjectMode::Locked) attrs.mode = ObjectMode::Normal;
        else if (name == "set") apply(values, attrs);
        if (attrs.mode == was && name != "set") continue;
        // Files mark a hidden object twice; keep the second mark in step.
        if (attrs.mode != was) attrs.visible = attrs.mode != ObjectMode::Hidden;
        touchBefore(id);
        component(id)->attributes = std::move(attrs);
        markChanged(id);
    }
    return commit(json{{"command", name}});
}

}  // namespace gw
