// The object commands: delete, visibility and lock, the "set" of name,
// layer, alloy, part label and colour, and the "list" and "info" queries.
// Every value is read and checked before the transaction opens, so only an
// unknown id can fail half-way, and the envelope's rollback undoes that.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/model/command_args.h"
#include "kernel/model/link_ids.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/model/model.h"
#include "kernel/model/object_alloy.h"
#include "kernel/stones/catalogue.h"
#include "kernel/stones/name_classifiers.h"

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

// The alloy an object casts in: its own, else the piece's.
std::string alloyOf(const ObjectAttributes& a, const std::string& pieceAlloy) {
    const Alloy* own = findAlloy(a.userStrings.get("vorlik.metal"));
    return own ? std::string(own->key) : pieceAlloy;
}

// The setting metal that casts with the objects `ids` and so takes the
// alloy set on them: every object that holds stones ("vorlik.holds":
// beads, claws, heads, rails), is not a seat cutter, is not itself given,
// and whose stones sit ("vorlik.on") on given objects only, at least one of
// them. Metal cast apart (another part label) and metal already of another
// alloy than what it sits on (a two-tone piece: white claws on yellow
// gold, made so on purpose) keep theirs.
std::vector<std::string> settingMetalOf(Model& model, const std::vector<std::string>& ids) {
    const std::set<std::string> given(ids.begin(), ids.end());
    const Model3dm& file = model.model3dm();
    const std::string pieceAlloy = model.doc.metal.empty() ? std::string("14k_yellow") : model.doc.metal;
    std::vector<std::string> out;
    for (const std::string& id : model.allObjectIds(true)) {
        if (given.count(id)) continue;
        const ModelObject* object = model.component(id);
        if (!listed(object)) continue;
        const std::vector<std::string> holds = splitIds(object->attributes.userStrings.get("vorlik.holds"));
        const Layer* layer = file.layer(object->attributes.layerIndex);
        if (layer && (looksLikeCutterName(layer->name) || looksLikeGemName(layer->name))) continue;
        const std::string ownAlloy = alloyOf(object->attributes, pieceAlloy);
        const std::string ownPart = object->attributes.userStrings.get("vorlik.part");
        if (object->geometry->objectType() == ObjectType::InstanceRef) {
            const auto& ref = static_cast<const InstanceRef&>(*object->geometry);
            const InstanceDefinition* def = file.instanceDefinition(ref.definition);
            if (!def || looksLikeCutterName(def->name) || def->name.starts_with("Seat cutter") ||
                looksLikeGemName(def->name))
                continue;
            // A bead that holds no stone (pavé lays some between the stones
            // and along the edges) stands on the metal its foot is on.
            if (holds.empty() && def->name.starts_with("Bead prong")) {
                const Point3 foot = ref.xform.apply(Point3::origin());
                for (const std::string& on : ids) {
                    const ModelObject* metal = model.component(on);
                    if (!metal || !metal->geometry || metal->geometry->objectType() == ObjectType::InstanceRef)
                        continue;
                    BoundingBox box = metal->geometry->boundingBox();
                    if (!box.isValid()) continue;
                    box.min = box.min - Vector3(0.05, 0.05, 0.05);
                    box.max = box.max + Vector3(0.05, 0.05, 0.05);
                    if (box.contains(foot) && alloyOf(metal->attributes, pieceAlloy) == ownAlloy &&
                        metal->attributes.userStrings.get("vorlik.part") == ownPart) {
                        out.push_back(id);
                        break;
                    }
                }
                continue;
            }
        }
        if (holds.empty()) continue;
        bool sits = false, apart = false;
        for (const std::string& stoneId : holds) {
            const ModelObject* stone = model.component(stoneId);
            const std::string on = stone ? stone->attributes.userStrings.get("vorlik.on") : std::string();
            if (on.empty()) continue;
            const ModelObject* metal = given.count(on) ? model.component(on) : nullptr;
            if (!metal || alloyOf(metal->attributes, pieceAlloy) != ownAlloy ||
                metal->attributes.userStrings.get("vorlik.part") != ownPart) {
                apart = true;
                break;
            }
            sits = true;
        }
        if (sits && !apart) out.push_back(id);
    }
    return out;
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

    // The setting metal casts with what its stones sit on, so it takes the
    // alloy set there; found before anything changes.
    std::vector<std::string> followers;
    if (name == "set" && values.metalGiven) {
        for (const std::string& id : ids)
            if (!listed(component(id))) noObject(id);
        followers = settingMetalOf(*this, ids);
    }

    begin(name);
    for (const std::string& id : followers) {
        touchBefore(id);
        ObjectAttributes& attrs = component(id)->attributes;
        SetValues metalOnly;
        metalOnly.metalGiven = true;
        metalOnly.alloy = values.alloy;
        apply(metalOnly, attrs);
        markChanged(id);
    }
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
