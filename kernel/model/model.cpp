// The editable document: construction, opening, saving, the report and the
// object store with its bookkeeping.
#include "kernel/model/model.h"

#include <iostream>
#include <stdexcept>

#include "kernel/base/json_depth.h"
#include "kernel/docio/document_io.h"
#include "kernel/docio/unmeshed_objects.h"
#include "kernel/geometry/mesh.h"
#include "kernel/recipe/built_document.h"
#include "kernel/recipe/report.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/name_classifiers.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/geometry_io.h"

namespace gw {

namespace {

struct DefaultLayer {
    const char* name;
    std::uint8_t r, g, b;
};

constexpr DefaultLayer kDefaultLayers[] = {
    {"Default", 0, 0, 0},      {"Curves", 40, 40, 40}, {"Metal", 214, 168, 66},
    {"Gems", 120, 170, 230},   {"Prongs", 190, 140, 50}, {"Cutters", 220, 60, 60},
};

bool parseId(const std::string& text, Uuid& id) { return Uuid::parse(text, id) && !id.isNil(); }

// Opening a file takes its metal from the recipe stored in it, so the
// model's metal (an inserted recipe's, say) is written there: as the stored
// recipe's "metal", or as a recipe holding only that when the file has
// none. A file that would open with the same metal is left as it is, and so
// is a stored recipe that is not a JSON object.
void keepMetalInFile(Model3dm& model, const std::string& metal) {
    const Alloy* alloy = findAlloy(metal);
    if (!alloy) return;
    const Alloy* stored = findAlloy(storedRecipeAlloy(model));
    static const std::string kOpenedMetal = Document().metal;
    if (stored == alloy || (!stored && findAlloy(kOpenedMetal) == alloy)) return;
    const std::string text = storedRecipeText(model);
    nlohmann::json recipe = nlohmann::json::object();
    if (!text.empty()) {
        try {
            recipe = parseJsonBounded(text);
        } catch (...) {
            return;
        }
        if (!recipe.is_object()) return;
    }
    recipe["metal"] = alloy->key;
    model.documentUserStrings.set(kRecipeUserString,
                                  recipe.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

Model::Model() {
    doc.model = std::make_unique<Model3dm>();
    doc.fileVersion = 80;
    Model3dm& m = *doc.model;
    m.settings.units = UnitSystem{LengthUnit::Millimeters, 0.001, {}};
    m.settings.absoluteTolerance = 0.001;
    for (const DefaultLayer& d : kDefaultLayers) {
        Layer layer;
        layer.name = d.name;
        layer.color = Color(d.r, d.g, d.b);
        layer.plotColor = layer.color;
        m.addLayer(std::move(layer), true);
    }
}

Model::~Model() = default;

namespace {

// What a picture of the model never draws, among mesh objects: hidden ones
// and those on a layer not shown, as the display list tells them, but not
// block members (drawn through their instances) nor seat cutters (the
// display cuts the metal with them).
bool neverDrawn(const Model3dm& m, const ObjectAttributes& a) {
    if (a.isInstanceDefinitionObject()) return false;
    const Layer* layer = m.layer(a.layerIndex);
    if (layer && looksLikeCutterName(m.layerFullPath(*layer, 32))) return false;
    return a.isHidden() || (layer && !m.layerShown(*layer, 32));
}

}  // namespace

bool builtWithoutLinks(const Model3dm& model) {
    if (storedRecipeText(model).empty()) return false;
    // The holder kind is left out: the build writes it itself on the stones
    // its channels hold, and what the commands link carries the others.
    static const char* const links[] = {"vorlik.holds", "vorlik.on", "vorlik.setting"};
    for (const auto& object : model.objects())
        for (const char* key : links)
            if (!object->attributes.userStrings.get(key).empty()) return false;
    return true;
}

std::unique_ptr<Model> Model::open(const std::string& path, std::string& error) {
    std::unique_ptr<Model> model = openWith(path, error, {});
    // A piece as its recipe built it is edited as one the commands made:
    // its prongs and seats follow their stones.
    if (model && builtWithoutLinks(*model->doc.model))
        if (const auto& link = modelFamilies().linkBuiltObjects) link(*model, {});
    return model;
}

std::unique_ptr<Model> Model::openToView(const std::string& path, std::string& error) {
    Read3dmOptions options;
    options.leaveMeshUnread = neverDrawn;
    return openWith(path, error, options);
}

std::unique_ptr<Model> Model::openWith(const std::string& path, std::string& error, const Read3dmOptions& options) {
    auto model = std::make_unique<Model>();
    auto read = std::make_unique<Model3dm>();
    std::string why;
    std::vector<std::string> remarks;
    bool ok = false;
    try {
        ok = read3dm(path, *read, why, &remarks, options);
    } catch (const std::exception& e) {
        why = e.what();
    }
    if (!ok) {
        if (!why.empty()) std::cerr << path << ": " << why << '\n';
        error = "could not read .3dm file: " + path;
        return nullptr;
    }
    for (const std::string& remark : remarks) std::cerr << path << ": " << remark << '\n';
    meshUnmeshedObjects(*read);
    model->unreadLeft = hasUnreadObjects(*read);
    model->doc.model = std::move(read);
    model->doc.sourcePath = path;
    model->doc.fileVersion = model->doc.model->archiveVersion;
    if (std::string alloy = storedRecipeAlloy(*model->doc.model); !alloy.empty()) model->doc.metal = alloy;
    const auto& layers = model->doc.model->layers();
    model->currentLayer = layers.empty() ? 0 : layers.front()->index;
    return model;
}

void Model::readUnread() {
    if (!unreadLeft) return;
    std::vector<std::string> ids;
    for (const auto& o : doc.model->objects())
        if (dynamic_cast<const UnreadGeometry*>(o->geometry.get())) ids.push_back(o->id().toString());
    std::string why;
    std::vector<std::string> remarks;
    if (!readUnreadObjects(*doc.model, why, &remarks)) {
        const std::string& path = doc.sourcePath;
        std::cerr << path << ": " << why << '\n';
        throw std::runtime_error("could not read .3dm file: " + path);
    }
    for (const std::string& remark : remarks) std::cerr << doc.sourcePath << ": " << remark << '\n';
    unreadLeft = false;
    // Rows built while the objects were unread are built again.
    for (const std::string& id : ids) stamp(id);
    ++revision;
}

bool Model::save(const std::string& path, int version, std::string& error) {
    if (std::string why = overReadFile(path, "the .3dm"); !why.empty()) {
        error = why;
        return false;
    }
    keepMetalInFile(*doc.model, doc.metal);
    if (!save3dm(doc, path, version, error)) return false;
    doc.sourcePath = path;
    return true;
}

nlohmann::json Model::report() {
    // A model whose production mesh went stale is weighed as it casts.
    nlohmann::json result = reportFor(doc, [this]() -> std::optional<double> {
        const auto& measure = modelFamilies().castingVolume;
        return measure ? measure(*this) : std::nullopt;
    });
    if (result.is_object() && result.contains("size_mm")) return result;
    std::unordered_map<int, std::string> names;
    for (const auto& row : layersJson()) names[row["index"].get<int>()] = row["name"].get<std::string>();
    BoundingBox box;
    for (const DisplayObject& row : display()) {
        if (row.hidden || row.parts.empty() || !row.box.isValid()) continue;
        const auto it = names.find(row.layer);
        const std::string name = it == names.end() ? std::string() : it->second;
        if (looksLikeCutterName(name) || looksLikeHelperName(name)) continue;
        // A row's own box is its geometry's, which for a surface is the hull
        // of its control points (a ball's reaches past the ball); the meshes
        // shown are the piece. A block instance's row box is already made
        // from its meshes, which sit in the definition's frame.
        BoundingBox shown;
        if (row.kind != 5)
            for (const DisplayObject::Part& part : row.parts)
                if (const Mesh* mesh = this->mesh(part.key)) shown.grow(mesh->bbox());
        box.grow(shown.isValid() ? shown : row.box);
    }
    if (box.isValid()) {
        const Vector3 d = box.max - box.min;
        result["size_mm"] = nlohmann::json::array({roundDecimals(d.x, 2), roundDecimals(d.y, 2), roundDecimals(d.z, 2)});
    }
    return result;
}

// --- objects ---------------------------------------------------------------

ModelObject* Model::component(const std::string& id) {
    Uuid uuid;
    return parseId(id, uuid) ? doc.model->object(uuid) : nullptr;
}

const ModelObject* Model::component(const std::string& id) const {
    Uuid uuid;
    return parseId(id, uuid) ? doc.model->object(uuid) : nullptr;
}

Model::Saved Model::copyOf(const std::string& id) const {
    Uuid uuid;
    return parseId(id, uuid) ? copyOf(uuid) : Saved{};
}

Model::Saved Model::copyOf(const Uuid& id) const {
    Saved saved;
    saved.id = id;
    if (const ModelObject* object = doc.model->object(id)) saved.object = std::make_shared<ModelObject>(object->clone());
    return saved;
}

void Model::stamp(const std::string& id) {
    ++objectClock;
    objectRevisions[id] = objectClock;
}

std::string Model::addObject(std::unique_ptr<Geometry> geometry, std::unique_ptr<ObjectAttributes> attributes) {
    if (!geometry) return {};
    ObjectAttributes attrs = attributes ? std::move(*attributes) : newAttributes();
    attrs.id = Uuid::nil();
    ModelObject* added = doc.model->addObject(std::move(geometry), std::move(attrs), true);
    if (!added) return {};
    std::string id = added->id().toString();
    if (openTxn) openTxn->added.push_back(added->id());
    stamp(id);
    ++revision;
    return id;
}

ObjectAttributes Model::newAttributes() const {
    ObjectAttributes attrs;
    attrs.layerIndex = currentLayer;
    return attrs;
}

void Model::markChanged(const std::string& id) {
    stamp(id);
    ++revision;
}

bool Model::removeObject(const std::string& id) {
    const ModelObject* object = component(id);
    if (!object) return false;
    if (openTxn) {
        openTxn->removed.push_back(id);
        if (takeBefore(id)) {
            objectRevisions.erase(id);
            ++revision;
            return true;
        }
    }
    doc.model->removeObject(object->id());
    objectRevisions.erase(id);
    ++revision;
    return true;
}

void Model::restore(const Saved& snapshot) {
    if (!snapshot.geometry()) return;
    putBack(snapshot.id, snapshot.object->clone());
}

void Model::restoreOwned(Saved& snapshot) {
    if (!snapshot.geometry()) return;
    ModelObject object = std::move(*snapshot.object);
    snapshot.object.reset();
    putBack(snapshot.id, std::move(object));
}

void Model::putBack(const Uuid& id, ModelObject object) {
    doc.model->removeObject(id);
    object.attributes.layerIndex = layerNow(object.attributes.layerIndex);
    object.attributes.id = id;
    doc.model->addObject(std::move(object), false);
    stamp(id.toString());
    ++revision;
}

std::vector<std::string> Model::allObjectIds(bool includeHidden) const {
    std::vector<std::string> ids;
    for (const auto& object : doc.model->objects()) {
        const ObjectAttributes& a = object->attributes;
        if (a.isInstanceDefinitionObject()) continue;
        if (a.isHidden() && !includeHidden) continue;
        ids.push_back(object->id().toString());
    }
    return ids;
}

}  // namespace gw
