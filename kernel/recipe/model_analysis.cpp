#include "kernel/recipe/model_analysis.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/recipe/built_document.h"
#include "kernel/stones/catalogue.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/name_classifiers.h"
#include "kernel/threedm/class_ids.h"
#include "kernel/threedm/model.h"

namespace gw {

namespace {

// One block definition as the walk needs it; its metal volume is summed on
// the first instance and reused for every further one.
struct Idef {
    std::string name;
    std::vector<Uuid> memberIds;
    BoundingBox box;
    double volume = -1;
    bool isGem = false;
};

// A file's mesh as our mesh, or false when a face names a vertex that is not
// there (files are outside input; such a mesh is not measured).
bool fileMesh(const MeshRecord& record, Mesh& out) {
    if (record.faces.empty()) return true;
    if (!record.isValid()) return false;
    out.append(Mesh::fromRecord(record));
    return true;
}

double columnLength(const Xform& xf, int c) { return std::hypot(xf(0, c), xf(1, c), xf(2, c)); }

// The ratio written after the last '_' or ' ' of our own stone block names
// ("Vorlik_Diamond_Oval_1.40"); 0 (the cut's default) when that text is not a
// plain number strictly between 0.2 and 6.
double ratioFromBlockName(const std::string& name) {
    const std::size_t cut = name.find_last_of("_ ");
    const std::string tail = cut == std::string::npos ? name : name.substr(cut + 1);
    double value = 0;
    // from_chars, not strtod: a file reads the same whatever the locale.
    const auto [end, status] = std::from_chars(tail.data(), tail.data() + tail.size(), value);
    if (status != std::errc() || end != tail.data() + tail.size()) return 0;
    return value > 0.2 && value < 6 ? value : 0;
}

bool ownStoneBlock(const std::string& name) {
    return name.starts_with("Gem ") || name.starts_with("Vorlik_Diamond") ||
           name.starts_with("Gondwin_Diamond");
}

Stone stoneFromInstance(const Idef& def, const InstanceRef& ref, const ModelObject& object) {
    const Xform& xf = ref.xform;
    const double sx = columnLength(xf, 0), sy = columnLength(xf, 1), sz = columnLength(xf, 2);
    std::string cut = cutFromName(def.name);
    if (cut.empty()) cut = "round";

    double a = 0, b = 0, h = 0;
    const GemCut* record = nullptr;
    if (ownStoneBlock(def.name)) {
        record = gemCut(cut, ratioFromBlockName(def.name));
        // A ratio the cut cannot be built at still names the cut: measure it at
        // the cut's own default rather than fall back to the box.
        if (record == nullptr) record = gemCut(cut, 0);
    }
    if (record != nullptr) {
        a = sx;
        b = sx * record->ratio;
        h = sz * (record->crown + record->girdle + record->pavilion);
    } else {
        const Vector3 size = def.box.diagonal();
        a = sx * size.x;
        b = sy * size.y;
        h = sz * size.z;
    }

    Stone stone;
    stone.cut = cut;
    stone.length = std::max(a, b);
    stone.width = std::min(a, b);
    stone.depth = h;
    stone.frame = xf;
    stone.op = def.name;
    if (const GemKind* kind = gemKindInName(object.attributes.name)) stone.kind = kind->key;
    return stone;
}

Stone looseStone(const Geometry& geometry, const std::string& layerName) {
    const BoundingBox box = geometry.boundingBox();
    const Vector3 size = box.diagonal();
    std::array<double, 3> extents{size.x, size.y, size.z};
    std::sort(extents.begin(), extents.end());
    Stone stone;
    stone.length = extents[2];
    stone.width = extents[1];
    stone.depth = extents[0];
    stone.frame = Xform::translation(box.center() - Point3::origin());
    stone.op = "layer " + layerName;
    return stone;
}

// Curves, points and annotations count together: the report lists them as
// construction, never as metal.
bool isCurveLike(const ModelObject& object) {
    switch (object.geometry->objectType()) {
        case ObjectType::Curve:
        case ObjectType::Point:
        case ObjectType::PointCloud:
            return true;
        case ObjectType::Other:
            return object.recordType == object_type::kAnnotation ||
                   object.recordType == object_type::kTextDot ||
                   fileClassName(*object.geometry) == "ON_TextDot";
        default:
            return false;
    }
}

}  // namespace

bool meshClosed(const MeshRecord& mesh) {
    // Nothing with fewer than four triangles encloses a volume, and repair
    // only welds and drops: it never adds a face.
    if (mesh.triangleCount() < 4) return false;
    Mesh copy;
    if (!fileMesh(mesh, copy)) return false;
    return copy.closedAfterRepair();
}

bool isClosedSolid(const Geometry& geometry) {
    switch (geometry.objectType()) {
        case ObjectType::Brep:
            return static_cast<const Brep&>(geometry).isSolid();
        case ObjectType::Extrusion: {
            const auto& extrusion = static_cast<const Extrusion&>(geometry);
            return extrusion.isCapped() == 3 || extrusion.isSolid();
        }
        case ObjectType::Mesh:
            return meshClosed(static_cast<const MeshRecord&>(geometry));
        default:
            return false;
    }
}

bool cachedMesh(const Geometry& geometry, Mesh& mesh) {
    switch (geometry.objectType()) {
        case ObjectType::Brep: {
            const auto& brep = static_cast<const Brep&>(geometry);
            if (brep.faces.empty()) return true;
            std::size_t carrying = 0;
            for (const BrepFace& face : brep.faces)
                if (face.renderMesh) ++carrying;
            // Our own builds (and some other writers) hang the whole body's mesh
            // on the first face and leave the others bare.
            if (carrying == 1 && brep.faces.front().renderMesh)
                return fileMesh(*brep.faces.front().renderMesh, mesh);
            for (const BrepFace& face : brep.faces) {
                if (!face.renderMesh || !fileMesh(*face.renderMesh, mesh)) return false;
            }
            return true;
        }
        case ObjectType::Mesh:
            return fileMesh(static_cast<const MeshRecord&>(geometry), mesh);
        case ObjectType::Extrusion: {
            const auto& extrusion = static_cast<const Extrusion&>(geometry);
            return extrusion.renderMesh && fileMesh(*extrusion.renderMesh, mesh);
        }
        default:
            // The analysis never meshes anything itself.
            return false;
    }
}

void analyseModel(const Document& doc, std::vector<Stone>& stones, double& volume,
                  std::int64_t& closed, std::int64_t& open, nlohmann::json& other,
                  const CastingVolume& casting) {
    std::int64_t curves = 0, cutters = 0;
    if (!doc.model) {
        other["curves_points_annotations"] = curves;
        other["cutter_objects"] = cutters;
        return;
    }
    const Model3dm& model = *doc.model;

    std::unordered_map<int, std::string> layerNames;
    // What a layer's name says is decided once per layer, not per object.
    std::unordered_map<int, std::pair<bool, bool>> layerKinds;  // gem, cutter
    for (const auto& layer : model.layers()) {
        layerNames[layer->index] = layer->name;
        layerKinds[layer->index] = {looksLikeGemName(layer->name), looksLikeCutterName(layer->name)};
    }
    auto layerKindOf = [&](const ModelObject& object) {
        const auto it = layerKinds.find(object.attributes.layerIndex);
        return it == layerKinds.end() ? std::pair{looksLikeGemName(""), looksLikeCutterName("")} : it->second;
    };
    auto layerNameOf = [&](const ModelObject& object) -> std::string {
        const auto it = layerNames.find(object.attributes.layerIndex);
        return it == layerNames.end() ? std::string() : it->second;
    };

    std::unordered_map<Uuid, Idef, UuidHash> defs;
    for (const auto& definition : model.instanceDefinitions()) {
        Idef def;
        def.name = definition->name;
        def.isGem = looksLikeGemName(def.name);
        def.memberIds = definition->memberIds;
        for (const Uuid& id : def.memberIds) {
            const ModelObject* member = model.object(id);
            if (member == nullptr || !member->geometry) continue;
            const BoundingBox box = member->geometry->boundingBox();
            if (box.isValid()) def.box.grow(box);
            if (looksLikeGemName(layerNameOf(*member))) def.isGem = true;
        }
        defs.emplace(definition->id, std::move(def));
    }

    double measured = 0;
    double production = -1;
    std::int64_t closedHere = 0, openHere = 0;
    std::map<std::string, double> byAlloy;
    auto addMetal = [&](const ModelObject& object, double v) {
        measured += v;
        byAlloy[object.attributes.userStrings.get(kMetalUserString)] += v;
        ++closedHere;
    };

    // Model order, so stones come out the same way on every run.
    for (const auto& owned : model.objects()) {
        const ModelObject& object = *owned;
        if (!object.geometry) continue;
        const Geometry& geometry = *object.geometry;
        if (object.attributes.isInstanceDefinitionObject()) continue;

        if (object.attributes.name == kProductionMeshName) {
            if (geometry.objectType() == ObjectType::Mesh) {
                Mesh mesh;
                if (fileMesh(static_cast<const MeshRecord&>(geometry), mesh))
                    production = std::abs(mesh.signedVolume());
            }
            continue;
        }

        const std::string layerName = layerNameOf(object);
        const auto [gemLayer, cutterLayer] = layerKindOf(object);
        if (cutterLayer) {
            ++cutters;
            continue;
        }

        if (geometry.objectType() == ObjectType::InstanceRef) {
            const auto& ref = static_cast<const InstanceRef&>(geometry);
            const auto it = defs.find(ref.definition);
            if (it == defs.end()) continue;
            Idef& def = it->second;
            if (def.isGem || gemLayer) {
                if (def.box.isValid()) stones.push_back(stoneFromInstance(def, ref, object));
                continue;
            }
            if (def.volume < 0) {
                def.volume = 0;
                for (const Uuid& id : def.memberIds) {
                    const ModelObject* member = model.object(id);
                    if (member == nullptr || !member->geometry || !isClosedSolid(*member->geometry))
                        continue;
                    Mesh mesh;
                    if (cachedMesh(*member->geometry, mesh)) def.volume += std::abs(mesh.signedVolume());
                }
            }
            const double v = std::abs(ref.xform.determinant()) * def.volume;
            // A broken transform in a file must not turn the whole weight into nonsense.
            if (std::isfinite(v)) addMetal(object, v);
            else ++openHere;
            continue;
        }

        if (isCurveLike(object)) {
            ++curves;
            continue;
        }
        if (gemLayer) {
            stones.push_back(looseStone(geometry, layerName));
            continue;
        }
        if (object.attributes.isHidden()) continue;
        if (isClosedSolid(geometry)) {
            Mesh mesh;
            if (cachedMesh(geometry, mesh) && std::isfinite(mesh.signedVolume())) {
                addMetal(object, std::abs(mesh.signedVolume()));
                continue;
            }
        }
        ++openHere;
    }

    const char* measuredFrom = "production mesh";
    // Without a production mesh (an edit removed it as stale) the metal is
    // weighed as it casts, joined with its seats cut, not as its parts
    // added up, which count overlaps twice and seats not at all.
    if (!(production > 0) && casting && (closedHere > 0 || openHere > 0)) {
        if (const std::optional<double> cast = casting(); cast && *cast > 0) {
            production = *cast;
            measuredFrom = "casting";
        }
    }
    if (production > 0) {
        volume += production;
        closed += 1;
        other["metal_measured_from"] = measuredFrom;
        // The joined mesh carries no alloy of its own: when every metal
        // object carries the same one (untagged metal being the piece's),
        // the mesh is of that alloy, as production and checks weigh it.
        std::set<std::string> tagged;
        for (const auto& [alloy, v] : byAlloy) tagged.insert(alloy.empty() ? doc.metal : alloy);
        if (tagged.size() == 1 && byAlloy.count("") == 0) {
            other["metal_by_alloy_mm3"] = nlohmann::json{{*tagged.begin(), production}};
        } else if (measuredFrom != std::string_view("production mesh") && tagged.size() >= 2 && measured > 0) {
            // Metal of several alloys: the casting shared out as the parts
            // of each alloy share the metal, so the alloys still show.
            nlohmann::json split = nlohmann::json::object();
            for (const auto& [alloy, v] : byAlloy) split[alloy] = v / measured * production;
            other["metal_by_alloy_mm3"] = std::move(split);
        }
    } else {
        volume += measured;
        closed += closedHere;
        open += openHere;
        if (byAlloy.size() >= 2 || (byAlloy.size() == 1 && !byAlloy.begin()->first.empty())) {
            nlohmann::json split = nlohmann::json::object();
            for (const auto& [alloy, v] : byAlloy) split[alloy] = v;
            other["metal_by_alloy_mm3"] = std::move(split);
        }
    }
    other["curves_points_annotations"] = curves;
    other["cutter_objects"] = cutters;
}

}  // namespace gw
