#include "kernel/docio/display_batches.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/recipe/document.h"
#include "kernel/stones/catalogue.h"
#include "kernel/stones/name_classifiers.h"
#include "kernel/threedm/class_ids.h"
#include "kernel/threedm/model.h"

namespace gw {

namespace {

struct LayerInfo {
    std::string fullPath;
    bool visible = true;
    bool gem = false;  // the path names stones: decided once per layer, not per object
};

// Deeper nesting than this is taken for a loop in a damaged file.
constexpr int kMaxBlockDepth = 8;
// Blocks placed inside blocks are copied into one mesh per definition, so a
// few kilobytes of nested instances can ask for billions of triangles; the
// depth limit alone does not stop that. These bound the triangles copied
// into nested blocks, and those placed in the view all told.
constexpr std::uint64_t kMaxNestedTriangles = 4'000'000;
constexpr std::uint64_t kMaxPlacedTriangles = 50'000'000;

struct BlockMesh {
    Mesh metal;
    Mesh gem;
    std::string context;  // of the first metal member: decides the metal colour
    bool built = false;
    bool haveContext = false;
};

struct BlockBatches {
    Batch metal;
    Batch gem;
};

bool isSubD(const Geometry& geometry) {
    if (geometry.objectType() != ObjectType::Other) return false;
    const FileClassInfo* info = fileClassOf(geometry);
    return info && info->cls == FileClass::SubD;
}

void appendRecord(const MeshRecord& record, Mesh& mesh) { mesh.append(Mesh::fromRecord(record)); }

// Everything one build reads more than once, gathered up front.
class DisplayBuild {
public:
    explicit DisplayBuild(Document& document) : doc_(document), model_(*document.model) {
        for (const auto& layer : model_.layers()) {
            std::string path = model_.layerFullPath(*layer, 32);
            const bool gem = looksLikeGemName(path);
            layers_[layer->index] = {std::move(path), model_.layerShown(*layer, 32), gem};
        }
        for (const auto& material : model_.materials()) materialNames_[material->index] = material->name;
    }

    void run();

private:
    const LayerInfo* layerOf(const ObjectAttributes& attributes) const {
        const auto it = layers_.find(attributes.layerIndex);
        return it == layers_.end() ? nullptr : &it->second;
    }

    // Material name and layer path: the words a foreign file uses to say
    // what an object is made of ("Gold Metal::Band").
    std::string contextOf(const ObjectAttributes& attributes) const {
        std::string text;
        if (const auto it = materialNames_.find(attributes.materialIndex); it != materialNames_.end())
            text = it->second + " ";
        if (const LayerInfo* layer = layerOf(attributes)) text += layer->fullPath;
        return text;
    }

    // Bare surfaces need the solid kernel's mesher, which is not there yet:
    // they are counted with the unmeshed faces so that they are reported
    // rather than dropped without a word.
    bool meshOf(const Geometry& geometry, Mesh& mesh) {
        if (geometry.objectType() == ObjectType::Surface) {
            ++unmeshed_;
            return false;
        }
        return geometryMesh(geometry, mesh, unmeshed_);
    }

    BlockMesh& blockMesh(const Uuid& id, int depth);
    void addInstance(const ModelObject& object, const InstanceRef& ref);
    void addPlain(const ModelObject& object, const LayerInfo* layer, Mesh mesh);

    Document& doc_;
    const Model3dm& model_;
    std::unordered_map<int, LayerInfo> layers_;
    std::unordered_map<int, std::string> materialNames_;
    std::unordered_map<Uuid, BlockMesh, UuidHash> blockMeshes_;
    // By definition and the alloy the instances carry ("" for none): a
    // block's instances of another alloy are a batch of their own.
    std::map<std::pair<Uuid, std::string>, BlockBatches> blockBatches_;
    std::vector<std::pair<Uuid, std::string>> blockOrder_;
    std::map<std::string, Batch> plain_;
    std::uint64_t unmeshed_ = 0;
    std::uint64_t subds_ = 0;
    std::uint64_t nested_ = 0;       // triangles copied into nested blocks
    std::uint64_t placed_ = 0;       // triangles of the block instances shown
    std::uint64_t notExpanded_ = 0;  // nested instances left out for the budget
    std::uint64_t notPlaced_ = 0;    // block instances left out for the budget
};

BlockMesh& DisplayBuild::blockMesh(const Uuid& id, int depth) {
    BlockMesh& entry = blockMeshes_[id];  // references survive rehashing
    if (depth > kMaxBlockDepth || entry.built) return entry;
    entry.built = true;
    const InstanceDefinition* definition = model_.instanceDefinition(id);
    if (!definition) return entry;
    const bool gemBlock = looksLikeGemName(definition->name);
    for (const Uuid& memberId : definition->memberIds) {
        const ModelObject* member = model_.object(memberId);
        if (!member) continue;
        if (const auto* ref = dynamic_cast<const InstanceRef*>(member->geometry.get())) {
            const BlockMesh& nested = blockMesh(ref->definition, depth + 1);
            const std::uint64_t triangles = nested.metal.triangleCount() + nested.gem.triangleCount();
            if (triangles > kMaxNestedTriangles - std::min(nested_, kMaxNestedTriangles)) {
                ++notExpanded_;
                continue;
            }
            nested_ += triangles;
            // A definition that contains itself hands back the entry being
            // filled, which must not read arrays while they grow.
            if (&nested == &entry) {
                const Mesh metal = nested.metal, gem = nested.gem;
                entry.metal.append(metal, ref->xform);
                entry.gem.append(gem, ref->xform);
            } else {
                if (!nested.metal.positions.empty()) entry.metal.append(nested.metal, ref->xform);
                if (!nested.gem.positions.empty()) entry.gem.append(nested.gem, ref->xform);
            }
            continue;
        }
        Mesh mesh;
        if (!meshOf(*member->geometry, mesh)) continue;
        const LayerInfo* layer = layerOf(member->attributes);
        if (gemBlock || (layer && layer->gem)) {
            entry.gem.append(mesh);
        } else {
            entry.metal.append(mesh);
            if (!entry.haveContext) {
                entry.context = contextOf(member->attributes);
                entry.haveContext = true;
            }
        }
    }
    return entry;
}

void DisplayBuild::addInstance(const ModelObject& object, const InstanceRef& ref) {
    const BlockMesh& block = blockMesh(ref.definition, 0);
    const std::uint64_t triangles = block.metal.triangleCount() + block.gem.triangleCount();
    if (triangles > kMaxPlacedTriangles - std::min(placed_, kMaxPlacedTriangles)) {
        ++notPlaced_;
        return;
    }
    placed_ += triangles;
    // An instance that carries its own alloy (beads set with the metal
    // they stand on) shows it, as a plain object does.
    const Alloy* own = findAlloy(object.attributes.userStrings.get("vorlik.metal"));
    const std::pair<Uuid, std::string> key{ref.definition, own ? std::string(own->key) : std::string()};
    auto [it, fresh] = blockBatches_.try_emplace(key);
    BlockBatches& pair = it->second;
    if (fresh) {
        blockOrder_.push_back(key);
        const InstanceDefinition* definition = model_.instanceDefinition(ref.definition);
        const std::string base = definition ? definition->name : ref.definition.toString();
        const std::string context = contextOf(object.attributes);
        float rgba[4];
        pair.metal.name = base + " (metal)";
        pair.metal.mesh = block.metal;
        pair.metal.kind = 0;
        if (own) {
            rgba[0] = own->color[0], rgba[1] = own->color[1], rgba[2] = own->color[2], rgba[3] = 1.0f;
        } else {
            metalColorFor(block.context + " " + context, doc_.metal, rgba);
        }
        pair.metal.colour = {rgba[0], rgba[1], rgba[2], rgba[3]};
        pair.gem.name = base;
        pair.gem.mesh = block.gem.faceted();
        pair.gem.kind = 1;
        gemColorFor(context + " " + object.attributes.name, rgba);
        pair.gem.colour = {rgba[0], rgba[1], rgba[2], rgba[3]};
    }
    pair.metal.addInstance(ref.xform);
    pair.gem.addInstance(ref.xform);
}

// "metal r g b" with two decimals: the batch of every object of one colour.
// Written without printf: a file of a million objects asks for a million.
std::string metalKey(const float (&rgba)[4]) {
    char text[96] = "metal";
    char* at = text + 5;
    for (int i = 0; i < 3; ++i) {
        *at++ = ' ';
        at = std::to_chars(at, text + sizeof text, double(rgba[i]), std::chars_format::fixed, 2).ptr;
    }
    return std::string(text, at);
}

void DisplayBuild::addPlain(const ModelObject& object, const LayerInfo* layer, Mesh mesh) {
    const bool gem = layer && layer->gem;
    float rgba[4];
    std::string key;
    if (gem) {
        const std::string text = contextOf(object.attributes) + " " + object.attributes.name;
        gemColorFor(text, rgba);
        const GemKind* kind = gemKindInName(text);
        key = std::string("gem ") + (kind ? kind->key : "diamond");
    } else {
        const Alloy* own = findAlloy(object.attributes.userStrings.get("vorlik.metal"));
        if (own) {
            rgba[0] = own->color[0], rgba[1] = own->color[1], rgba[2] = own->color[2], rgba[3] = 1.0f;
        } else {
            metalColorFor(contextOf(object.attributes), doc_.metal, rgba);
        }
        key = metalKey(rgba);
    }
    auto [it, fresh] = plain_.try_emplace(key);
    Batch& batch = it->second;
    if (fresh) {
        batch.name = key;
        batch.kind = gem ? 1 : 0;
        batch.colour = {rgba[0], rgba[1], rgba[2], rgba[3]};
    }
    batch.mesh.append(gem ? mesh.faceted() : mesh);
}

// Every batch that reaches a reader carries one normal per vertex.
void repairNormals(Batch& batch) {
    if (batch.mesh.normals.size() != batch.mesh.positions.size()) batch.mesh.computeSmoothNormals();
}

void DisplayBuild::run() {
    // Model order: the same file always gives the same batches.
    for (const auto& object : model_.objects()) {
        const ObjectAttributes& attributes = object->attributes;
        if (attributes.isInstanceDefinitionObject() || attributes.isHidden()) continue;
        const LayerInfo* layer = layerOf(attributes);
        if (layer && (!layer->visible || looksLikeCutterName(layer->fullPath))) continue;
        const Geometry& geometry = *object->geometry;
        if (const auto* ref = dynamic_cast<const InstanceRef*>(&geometry)) {
            addInstance(*object, *ref);
            continue;
        }
        if (isSubD(geometry)) {
            ++subds_;
            continue;
        }
        Mesh mesh;
        if (!meshOf(geometry, mesh)) continue;
        addPlain(*object, layer, std::move(mesh));
    }

    for (auto& [key, batch] : plain_) {
        if (batch.mesh.triangleCount() == 0) continue;
        repairNormals(batch);
        batch.addInstance(Xform::identity());
        doc_.batches.push_back(std::move(batch));
    }
    for (const auto& key : blockOrder_) {
        BlockBatches& pair = blockBatches_[key];
        for (Batch* batch : {&pair.metal, &pair.gem}) {
            if (batch->mesh.triangleCount() == 0 || batch->instances.size() < 16) continue;
            repairNormals(*batch);
            doc_.batches.push_back(std::move(*batch));
        }
    }
    if (unmeshed_ > 0)
        doc_.warnings.push_back(std::to_string(unmeshed_) + " surfaces could not be meshed and are not displayed");
    if (subds_ > 0) doc_.warnings.push_back(std::to_string(subds_) + " SubD objects are not displayed yet");
    if (notExpanded_ > 0)
        doc_.warnings.push_back(std::to_string(notExpanded_) +
                                " block instance(s) inside other blocks are not displayed: nested blocks would "
                                "copy more than " + std::to_string(kMaxNestedTriangles) + " triangles");
    if (notPlaced_ > 0)
        doc_.warnings.push_back(std::to_string(notPlaced_) + " block instance(s) are not displayed: the blocks "
                                "would place more than " + std::to_string(kMaxPlacedTriangles) + " triangles");
}

}  // namespace

bool geometryMesh(const Geometry& geometry, Mesh& mesh, std::uint64_t& unmeshed) {
    switch (geometry.objectType()) {
        case ObjectType::Brep: {
            const auto& brep = static_cast<const Brep&>(geometry);
            if (brep.faces.empty()) return false;
            std::size_t withMesh = 0;
            for (const BrepFace& face : brep.faces) withMesh += face.renderMesh ? 1 : 0;
            // Some writers hang the whole B-rep's mesh on its first face.
            if (withMesh == 1 && brep.faces.front().renderMesh) {
                appendRecord(*brep.faces.front().renderMesh, mesh);
                return true;
            }
            bool appended = false;
            for (const BrepFace& face : brep.faces) {
                if (face.renderMesh) {
                    appendRecord(*face.renderMesh, mesh);
                    appended = true;
                } else {
                    ++unmeshed;
                }
            }
            return appended;
        }
        case ObjectType::Extrusion: {
            const auto& extrusion = static_cast<const Extrusion&>(geometry);
            if (!extrusion.renderMesh) {
                ++unmeshed;
                return false;
            }
            appendRecord(*extrusion.renderMesh, mesh);
            return true;
        }
        case ObjectType::Mesh:
            appendRecord(static_cast<const MeshRecord&>(geometry), mesh);
            return true;
        default:
            return false;
    }
}

void metalColorFor(std::string_view text, std::string_view alloyKey, float (&rgba)[4]) {
    const std::string words = lower(std::string(text));
    const Alloy* alloy = findAlloy(alloyKey);
    if (!alloy) alloy = findAlloy("14k_yellow");
    const auto has = [&](const char* word) { return words.find(word) != std::string::npos; };
    if (has("white") || has("platinum") || has("silver") || has("rhodium"))
        alloy = findAlloy("14k_white");
    else if (has("rose") || has("pink"))
        alloy = findAlloy("14k_rose");
    else if (has("yellow") || has("gold"))
        alloy = findAlloy("14k_yellow");
    rgba[0] = alloy->color[0];
    rgba[1] = alloy->color[1];
    rgba[2] = alloy->color[2];
    rgba[3] = 1.0f;
}

void buildDisplayFromModel(Document& document) {
    document.batches.clear();
    if (!document.model) return;
    DisplayBuild(document).run();
}

}  // namespace gw
