// Inserting whole documents: a recipe built aside, or another .3dm file,
// merged into the model as one undo step. Layers are matched by name, block
// definitions are copied once with their members (nested ones after the
// blocks they place), and every object gets a fresh id. Inserted top-level
// objects carry their source tag, so a later insert can replace them.
#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/docio/unmeshed_objects.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/threedm/codec.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr int kDefinitionPasses = 8;
constexpr const char* kSourceKey = "vorlik.source";
constexpr const char* kOlderSourceKey = "gondwin.source";

using DefinitionMap = std::unordered_map<Uuid, Uuid, UuidHash>;

// Source layer index to model layer index. Sorted pairs: every inserted
// object looks its layer up, and a file has few layers.
class LayerMap {
public:
    void set(int from, int to) {
        const auto at = std::lower_bound(pairs_.begin(), pairs_.end(), std::pair{from, 0}, before);
        if (at != pairs_.end() && at->first == from)
            at->second = to;
        else
            pairs_.insert(at, {from, to});
    }
    // The model's index, or `otherwise` for a layer the source lacks.
    int get(int from, int otherwise) const {
        const auto at = std::lower_bound(pairs_.begin(), pairs_.end(), std::pair{from, 0}, before);
        return at != pairs_.end() && at->first == from ? at->second : otherwise;
    }

private:
    static bool before(const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; }
    std::vector<std::pair<int, int>> pairs_;
};

struct MergeMaps {
    LayerMap layers;
    std::unordered_map<Uuid, Uuid, UuidHash> layerIds;
    DefinitionMap definitions;
};

// The source object's content for the model: its own when the source is
// thrown away afterwards (`owned`), so large meshes are not copied twice.
ModelObject takeOrClone(const ModelObject& object, Model3dm* owned) {
    ModelObject* source = owned ? owned->object(object.id()) : nullptr;
    if (!source) return object.clone();
    ModelObject taken;
    taken.geometry = std::move(source->geometry);
    taken.attributes = source->attributes;
    taken.geometryUserData = std::move(source->geometryUserData);
    taken.recordType = source->recordType;
    taken.extraChunks = std::move(source->extraChunks);
    return taken;
}

// A source object made ready for the model: the model's layer, and nothing
// that names the source's other tables.
void settle(ModelObject& object, bool member, const std::string& tag, const MergeMaps& maps, int currentLayer) {
    ObjectAttributes& a = object.attributes;
    a.layerIndex = maps.layers.get(a.layerIndex, currentLayer);
    // Indexes into the source's materials, groups and linetypes name
    // nothing here.
    a.materialIndex = -1;
    a.groupIndices.clear();
    a.linetypeIndex = -1;
    if (!member && !tag.empty()) a.userStrings.set(kSourceKey, tag);
    // Asked by type, not cast: settle runs once per inserted object.
    if (object.geometry && object.geometry->objectType() == ObjectType::InstanceRef) {
        auto* ref = static_cast<InstanceRef*>(object.geometry.get());
        const auto mapped = maps.definitions.find(ref->definition);
        if (mapped != maps.definitions.end()) ref->definition = mapped->second;
    }
}

// One source object copied into the model under a fresh id; null when it
// has no geometry or the model refused it.
ModelObject* copyObject(Model3dm& into, const ModelObject& object, Model3dm* owned, bool member,
                        const std::string& tag, const MergeMaps& maps, int currentLayer) {
    if (!object.geometry) return nullptr;
    ModelObject copy = takeOrClone(object, owned);
    copy.attributes.id = Uuid::nil();
    settle(copy, member, tag, maps, currentLayer);
    return into.addObject(std::move(copy), true);
}

// Any strict order serves a sorted search; two words compare cheaper than
// sixteen bytes.
bool idBefore(const Uuid& a, const Uuid& b) {
    return a.word(0) != b.word(0) ? a.word(0) < b.word(0) : a.word(8) < b.word(8);
}

bool placesOnlyCopied(const Model3dm& source, const InstanceDefinition& def, const DefinitionMap& copied) {
    for (const Uuid& memberId : def.memberIds) {
        const ModelObject* member = source.object(memberId);
        const auto* ref = member ? dynamic_cast<const InstanceRef*>(member->geometry.get()) : nullptr;
        if (ref && !copied.count(ref->definition)) return false;
    }
    return true;
}

std::string sourceTagOf(const ObjectAttributes& a) {
    const std::string* tag = a.userStrings.find(kSourceKey);
    return tag ? *tag : a.userStrings.get(kOlderSourceKey);
}

}  // namespace

void Model::mergeFrom(const Model3dm& source, const std::string& tag) { merge(source, nullptr, tag); }

void Model::mergeFrom(Model3dm&& source, const std::string& tag) { merge(source, &source, tag); }

void Model::merge(const Model3dm& source, Model3dm* owned, const std::string& tag) {
    Model3dm& into = *doc.model;
    MergeMaps maps;

    touchLayers();
    for (const auto& layer : source.layers()) {
        if (const int found = layerIndex(layer->name); found >= 0) {
            maps.layers.set(layer->index, found);
            maps.layerIds[layer->id] = into.layer(found)->id;
            continue;
        }
        Layer copy = *layer;
        copy.id = Uuid::nil();
        copy.index = -1;
        copy.linetypeIndex = -1;
        copy.materialIndex = -1;
        if (!copy.parentId.isNil()) {
            const auto parent = maps.layerIds.find(layer->parentId);
            copy.parentId = parent == maps.layerIds.end() ? Uuid::nil() : parent->second;
        }
        if (const Layer* added = into.addLayer(std::move(copy), true)) {
            maps.layers.set(layer->index, added->index);
            maps.layerIds[layer->id] = added->id;
        }
    }

    // Sorted, searched once per placed object.
    std::vector<Uuid> members;
    for (const auto& def : source.instanceDefinitions())
        members.insert(members.end(), def->memberIds.begin(), def->memberIds.end());
    std::sort(members.begin(), members.end(), idBefore);

    const std::size_t total = source.instanceDefinitions().size();
    for (int pass = 1; pass <= kDefinitionPasses && maps.definitions.size() < total; ++pass) {
        for (const auto& def : source.instanceDefinitions()) {
            if (maps.definitions.count(def->id)) continue;
            if (pass < kDefinitionPasses && !placesOnlyCopied(source, *def, maps.definitions)) continue;
            InstanceDefinition copy = *def;
            copy.id = Uuid::nil();
            copy.index = -1;
            copy.memberIds.clear();
            for (const Uuid& memberId : def->memberIds) {
                const ModelObject* member = source.object(memberId);
                if (!member) continue;
                const ModelObject* added = copyObject(into, *member, owned, true, std::string(), maps, currentLayer);
                if (!added) continue;
                openTxn->memberIds.push_back(added->id());
                copy.memberIds.push_back(added->id());
            }
            const InstanceDefinition* added = into.addInstanceDefinition(std::move(copy), true);
            if (!added) continue;
            openTxn->definitionIds.push_back(added->id);
            maps.definitions[def->id] = added->id;
        }
    }

    // No revision stamps: the objects are new to the display, which stamps
    // an object the first time it shows it.
    const auto record = [&](const ModelObject* added) {
        if (!added) return;
        openTxn->added.push_back(added->id());
        ++revision;
    };
    const auto placed = [&](const ModelObject& object) {
        return object.geometry && !object.attributes.isInstanceDefinitionObject() &&
               !std::binary_search(members.begin(), members.end(), object.id(), idBefore);
    };
    // A source thrown away afterwards hands its objects over whole; only a
    // borrowed one is copied.
    if (owned) {
        const std::vector<ModelObject*> moved = into.takeObjectsFrom(*owned, [&](ModelObject& object) {
            if (!placed(object)) return false;
            settle(object, false, tag, maps, currentLayer);
            return true;
        });
        openTxn->added.reserve(openTxn->added.size() + moved.size());
        for (const ModelObject* added : moved) record(added);
    } else {
        for (const auto& object : source.objects())
            if (placed(*object)) record(copyObject(into, *object, nullptr, false, tag, maps, currentLayer));
    }
}

// The stones, prongs and seats a recipe build wrote, just inserted from
// index `first` of the open step's added objects on, linked as the
// commands link theirs, inside the same step.
void Model::linkInserted(std::size_t first) {
    const auto& link = modelFamilies().linkBuiltObjects;
    if (!link || !openTxn || first >= openTxn->added.size()) return;
    std::vector<std::string> ids;
    ids.reserve(openTxn->added.size() - first);
    for (std::size_t i = first; i < openTxn->added.size(); ++i) ids.push_back(openTxn->added[i].toString());
    link(*this, ids);
}

json Model::insertRecipe(const json& args) {
    if (!args.is_object() || !args.contains("recipe"))
        throw CommandError("missing 'recipe' (a recipe object or its JSON text)");
    const json& recipe = args["recipe"];
    const std::string text =
        recipe.is_string() ? recipe.get<std::string>() : recipe.dump(-1, ' ', false, json::error_handler_t::replace);
    const std::string baseDir = args.contains("base_dir") && args["base_dir"].is_string()
                                    ? args["base_dir"].get<std::string>()
                                    : std::string();
    const std::string tag = args.contains("tag") && args["tag"].is_string() ? args["tag"].get<std::string>() : "recipe";
    const bool replace = cmd::flag(args, "replace", false);

    json built;
    std::unique_ptr<Document> document = buildRecipe(text, baseDir, built);
    if (!document || !document->model) {
        const auto error = built.is_object() ? built.find("error") : built.end();
        throw CommandError("the recipe could not be read: " +
                           (error != built.end() && error->is_string()
                                ? error->get<std::string>()
                                : built.dump(-1, ' ', false, json::error_handler_t::replace)));
    }
    if (built.is_object()) {
        const auto errors = built.find("errors");
        if (errors != built.end() && errors->is_array() && !errors->empty())
            throw CommandError("the recipe has errors: " + errors->dump(-1, ' ', false, json::error_handler_t::replace));
    }

    begin("insert_recipe");
    // Set inside the step, so that undoing the insert gives the old metal back.
    if (!document->metal.empty()) doc.metal = document->metal;
    if (replace)
        for (const std::string& id : allObjectIds(true)) {
            const ModelObject* object = component(id);
            if (object && sourceTagOf(object->attributes) == tag) removeObject(id);
        }
    const std::size_t before = openTxn->added.size();
    mergeFrom(std::move(*document->model), tag);
    linkInserted(before);
    json result = commit(json{{"command", "insert_recipe"}, {"tag", tag}});
    auto part = [&](const char* key, json fallback) {
        return built.is_object() && built.contains(key) ? built[key] : fallback;
    };
    result["build"] = json{{"report", part("report", json::object())},
                           {"validation", part("validation", json::object())},
                           {"warnings", part("warnings", json::array())}};
    return result;
}

json Model::insertFile(const std::string& path) {
    Model3dm source;
    std::string why;
    bool read = false;
    try {
        read = read3dm(path, source, why);
    } catch (const std::exception&) {
        read = false;
    }
    if (!read) throw CommandError("could not read " + path);
    readFiles.emplace_back(path, "insert_file");
    // B-reps and extrusions that arrive without render meshes get them as
    // an opened file's do, before they join the model.
    meshUnmeshedObjects(source);
    const bool built = builtWithoutLinks(source);
    begin("insert_file");
    mergeFrom(std::move(source), std::string());
    if (built) linkInserted(0);
    return commit(json{{"command", "insert_file"}, {"path", path}});
}

}  // namespace gw
