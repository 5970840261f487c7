// The display list: one row per object with its meshes by material, wires,
// snap points, colour and visibility. Cached at three levels (the list by
// model revision, each row by object revision, each mesh by key) so that a
// request after an edit re-meshes only what changed.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <unordered_set>

#include <tbb/task_arena.h>

#include "kernel/docio/display_batches.h"
#include "kernel/geometry/solid.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/nurbs/surface.h"
#include "kernel/stones/catalogue.h"
#include "kernel/stones/name_classifiers.h"
#include "kernel/threedm/geometry_io.h"

namespace gw {

namespace {

constexpr int kMaxBlockDepth = 8;
// The block meshes collected in one display build hold at most this many
// times the model's block triangle cap all told.
constexpr std::size_t kWalkedCaps = 4;

struct LayerRecord {
    std::string fullName;
    Color color;
    bool visible = true;
    bool locked = false;
};

void setColour(float (&out)[4], float r, float g, float b) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = 1;
}

void addSnap(DisplayObject& row, const Point3& p, int kind) {
    row.snaps.push_back({float(p.x), float(p.y), float(p.z), kind});
}

void curveRow(const Curve& curve, DisplayObject& row) {
    std::vector<float> wire;
    cmd::tessellate(curve, wire);
    if (wire.size() >= 6) row.wires.push_back(std::move(wire));
    Arc arc;
    const bool isArc = curve.isArc(nullptr, &arc, 2.3283064365386963e-10);
    if (isArc) {
        addSnap(row, arc.center(), 2);
        if (arc.isCircle())
            for (int q = 0; q < 4; ++q) addSnap(row, arc.Circle::pointAt(q * 1.5707963267948966), 3);
    }
    if (const auto* pl = PolylineCurve::cast(&curve)) {
        for (const Point3& p : pl->points) addSnap(row, p, 0);
        if (pl->points.size() >= 2)
            for (std::size_t i = 0; i + 1 < pl->points.size(); ++i)
                addSnap(row, pl->points[i] + (pl->points[i + 1] - pl->points[i]) * 0.5, 1);
        if (pl->isClosed() && pl->points.size() > 3) {
            Point3 c;
            for (std::size_t i = 0; i + 1 < pl->points.size(); ++i) c += pl->points[i];
            addSnap(row, c / double(pl->points.size() - 1), 2);
        }
        return;
    }
    const bool circle = isArc && arc.isCircle();
    if (!curve.isClosed() && !circle) {
        addSnap(row, curve.pointAtStart(), 0);
        addSnap(row, curve.pointAtEnd(), 0);
    }
    Point3 mid;
    if (cmd::curveLength(curve, &mid) > 0) addSnap(row, mid, 1);
}

}  // namespace

int kindOf(const Geometry* g) {
    if (!g) return 6;
    switch (g->objectType()) {
        case ObjectType::Point:
        case ObjectType::PointCloud: return 0;
        case ObjectType::Curve: return 1;
        case ObjectType::InstanceRef: return 5;
        case ObjectType::Mesh: return 4;
        case ObjectType::Brep:
        case ObjectType::Extrusion: return 3;
        case ObjectType::Surface: return 2;
        default:
            // Only mesh records are left unread (Model::openToView).
            return dynamic_cast<const UnreadGeometry*>(g) ? 4 : 6;
    }
}

const Mesh* Model::mesh(const std::string& key) const {
    const auto it = meshCache.find(key);
    if (it == meshCache.end()) return nullptr;
    std::lock_guard<std::mutex> lock(*creaseLock);
    if (const auto due = creaseDue.find(key); due != creaseDue.end()) {
        // Creasing runs work on all threads. While this thread waits for it
        // with the lock held, it must not pick up other work of a caller's
        // parallel loop that asks for a mesh too: that would wait on this
        // very lock for ever.
        tbb::this_task_arena::isolate([&] { it->second = it->second.creased(35); });
        creaseDue.erase(due);
    }
    return &it->second;
}

std::size_t Model::displayCount() const {
    if (displayRevision == revision) return displayList.size();
    std::size_t n = 0;
    for (const auto& object : doc.model->objects())
        if (!object->attributes.isInstanceDefinitionObject() && object->geometry) ++n;
    return n;
}

const std::vector<DisplayObject>& Model::display() {
    if (displayRevision == revision) return displayList;
    displayRevision = revision;
    ++displayBuilds;
    displayList.clear();
    const Model3dm& m = *doc.model;

    std::unordered_map<int, LayerRecord> layers;
    for (const auto& layer : m.layers())
        layers[layer->index] = {m.layerFullPath(*layer, 32), layer->color, m.layerShown(*layer, 32), [&] {
                                    bool locked = layer->locked;
                                    const Layer* at = layer.get();
                                    for (int s = 0; s < 32 && !at->parentId.isNil(); ++s) {
                                        at = m.layer(at->parentId);
                                        if (!at) break;
                                        locked = locked || at->locked;
                                    }
                                    return locked;
                                }()};

    // Block definitions: collected once per definition id, into a metal and
    // a gem mesh, nested instances followed to a bounded depth. Each
    // (definition, depth) is walked once, and a collected mesh stops growing
    // at the cap, since nesting multiplies triangles without bound. The cap
    // is shared with the block meshes the model already holds, so that
    // inserting the same nested blocks again and again cannot take more
    // than one cap of triangles for them all.
    struct Collected {
        Mesh metal, gem;
    };
    std::map<std::pair<Uuid, int>, Collected> walked;
    const std::size_t cap = blockTriangleCap;
    std::size_t held = 0;
    for (const auto& [key, cached] : meshCache) {
        // "def:<definition id>:metal" or ":gem"; one of a definition since
        // removed (an undone insert) holds nothing any more.
        Uuid defId;
        if (key.rfind("def:", 0) == 0 && key.size() > 4 &&
            Uuid::parse(std::string_view(key).substr(4, key.rfind(':') - 4), defId) && m.instanceDefinition(defId))
            held += cached.triangleCount();
    }
    // The meshes collected on the way (the levels below the placed ones)
    // are dropped after the build, but live together during it: their sum
    // is bounded too, by room for a few levels of capped meshes.
    const std::size_t walkedCap = kWalkedCaps * cap;
    std::size_t collected = 0;
    auto appendCapped = [&](Mesh& into, const Mesh& part, const Xform& xf) {
        const std::size_t triangles = part.triangleCount();
        if (into.triangleCount() + triangles > cap - std::min(held, cap)) return;
        if (triangles > walkedCap - std::min(collected, walkedCap)) return;
        collected += triangles;
        into.append(part, xf);
    };
    std::function<Collected*(const Uuid&, int)> collect = [&](const Uuid& defId, int depth) -> Collected* {
        if (depth > kMaxBlockDepth) return nullptr;
        const auto key = std::make_pair(defId, depth);
        if (const auto it = walked.find(key); it != walked.end()) return &it->second;
        Collected out;
        if (const InstanceDefinition* def = m.instanceDefinition(defId)) {
            const bool gemDef = looksLikeGemName(def->name);
            for (const Uuid& memberId : def->memberIds) {
                const ModelObject* member = m.object(memberId);
                if (!member || !member->geometry) continue;
                if (const auto* ref = dynamic_cast<const InstanceRef*>(member->geometry.get())) {
                    if (const Collected* sub = collect(ref->definition, depth + 1)) {
                        appendCapped(out.metal, sub->metal, ref->xform);
                        appendCapped(out.gem, sub->gem, ref->xform);
                    }
                    continue;
                }
                Mesh part;
                if (!displayMesh(member->geometry.get(), part)) continue;
                const auto rec = layers.find(member->attributes.layerIndex);
                const bool gemLayer = rec != layers.end() && looksLikeGemName(rec->second.fullName);
                appendCapped(gemDef || gemLayer ? out.gem : out.metal, part, Xform::identity());
            }
        }
        return &walked.emplace(key, std::move(out)).first->second;
    };

    // The box of each block mesh, taken once for all the instances placing it.
    std::unordered_map<std::string, BoundingBox> blockBoxes;
    std::unordered_set<std::string> used;
    for (const auto& object : m.objects()) {
        if (object->attributes.isInstanceDefinitionObject() || !object->geometry) continue;
        const std::string id = object->id().toString();
        auto rev = objectRevisions.find(id);
        if (rev == objectRevisions.end()) rev = objectRevisions.emplace(id, ++objectClock).first;
        const auto rec = layers.find(object->attributes.layerIndex);
        const LayerRecord* layer = rec == layers.end() ? nullptr : &rec->second;

        auto cached = displayCache.find(id);
        if (cached == displayCache.end() || cached->second.revision != rev->second) {
            DisplayObject built;
            built.id = id;
            built.revision = rev->second;
            buildRow(*object, built, layer ? layer->fullName : std::string());
            if (const auto* ref = dynamic_cast<const InstanceRef*>(object->geometry.get())) {
                const std::string d = ref->definition.toString();
                const std::string metalKey = "def:" + d + ":metal", gemKey = "def:" + d + ":gem";
                if (!meshCache.count(metalKey)) {
                    // Only top-level instances ask for depth 0, and they ask
                    // the cache from now on: the collected meshes move there.
                    Collected* c = collect(ref->definition, 0);
                    Mesh metal = c ? std::move(c->metal) : Mesh(), gem = c ? std::move(c->gem) : Mesh();
                    meshCache[metalKey] = metal.hasNormals() ? std::move(metal) : metal.creased(35);
                    meshCache[gemKey] = gem.faceted();
                    held += meshCache[metalKey].triangleCount() + meshCache[gemKey].triangleCount();
                }
                const bool cutter = looksLikeCutterName(layer ? layer->fullName : std::string());
                for (const std::string* key : {&metalKey, &gemKey}) {
                    const Mesh& mesh = meshCache[*key];
                    if (mesh.empty()) continue;
                    DisplayObject::Part part;
                    part.key = *key;
                    part.kind = key == &gemKey ? 1 : (cutter ? 2 : 0);
                    built.parts.push_back(part);
                    const auto [known, first] = blockBoxes.try_emplace(*key);
                    if (first) known->second = mesh.bbox();
                    const BoundingBox& mb = known->second;
                    for (int c = 0; c < 8; ++c)
                        built.box.grow(ref->xform.apply(
                            Point3(c & 1 ? mb.max.x : mb.min.x, c & 2 ? mb.max.y : mb.min.y, c & 4 ? mb.max.z : mb.min.z)));
                }
                for (int col = 0; col < 4; ++col)
                    for (int r = 0; r < 4; ++r) built.transform[col * 4 + r] = float(ref->xform(r, col));
                addSnap(built, ref->xform.apply(Point3::origin()), 2);
            }
            // Part colours follow the names at build time.
            for (DisplayObject::Part& part : built.parts) {
                if (part.kind == 2) {
                    setColour(part.colour, 0.85f, 0.30f, 0.25f);
                } else if (part.kind == 1) {
                    gemColorFor((layer ? layer->fullName : std::string()) + " " + object->attributes.name, part.colour);
                } else {
                    const Alloy* alloy = findAlloy(object->attributes.userStrings.get("vorlik.metal"));
                    if (alloy) setColour(part.colour, alloy->color[0], alloy->color[1], alloy->color[2]);
                    else metalColorFor(layer ? layer->fullName : std::string(), doc.metal, part.colour);
                }
            }
            cached = displayCache.insert_or_assign(id, std::move(built)).first;
        }
        DisplayObject row = cached->second;
        const ObjectAttributes& a = object->attributes;
        row.layer = a.layerIndex;
        row.hidden = a.isHidden() || (layer && !layer->visible);
        row.locked = a.isLocked() || (layer && layer->locked);
        const Color c = a.colorSource == ColorSource::FromObject ? a.color : (layer ? layer->color : Color());
        setColour(row.colour, c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f);
        for (const auto& part : row.parts) used.insert(part.key);
        displayList.push_back(std::move(row));
    }
    if (const auto& cut = modelFamilies().cutSeatsForDisplay) cut(*this, used);
    for (auto it = meshCache.begin(); it != meshCache.end();) {
        const std::string& key = it->first;
        const bool pruned = (key.rfind("obj:", 0) == 0 || key.rfind("cut:", 0) == 0) && !used.count(key);
        if (pruned) creaseDue.erase(key);
        it = pruned ? meshCache.erase(it) : std::next(it);
    }
    std::unordered_set<std::string> present;
    for (const DisplayObject& row : displayList) present.insert(row.id);
    for (auto it = displayCache.begin(); it != displayCache.end();)
        it = present.count(it->first) ? std::next(it) : displayCache.erase(it);
    return displayList;
}

// The geometry-derived part of a row (everything but block instances,
// which need the definition collection of display()).
void Model::buildRow(const ModelObject& object, DisplayObject& row, const std::string& fullLayerName) {
    const Geometry* g = object.geometry.get();
    row.kind = kindOf(g);
    if (g->objectType() == ObjectType::InstanceRef) return;
    const bool gemLayer = looksLikeGemName(fullLayerName);
    const int baseKind = looksLikeCutterName(fullLayerName) ? 2 : 0;
    row.box = g->boundingBox();
    bool meshPart = true;
    if (const Curve* curve = Curve::cast(g)) {
        curveRow(*curve, row);
        meshPart = false;
    } else if (const auto* point = dynamic_cast<const PointObject*>(g)) {
        addSnap(row, point->point, 4);
        meshPart = false;
    } else if (const auto* cloud = dynamic_cast<const PointCloud*>(g)) {
        for (std::size_t i = 0; i < cloud->points.size() && i < 5000; ++i) addSnap(row, cloud->points[i], 4);
        meshPart = false;
    } else {
        std::unique_ptr<Brep> owned;
        const Brep* brep = dynamic_cast<const Brep*>(g);
        if (!brep)
            if (const auto* surface = dynamic_cast<const Surface*>(g)) {
                owned = surface->brepForm();
                brep = owned.get();
            }
        if (brep) {
            for (const BrepEdge& e : brep->edges) {
                if (e.curve3d < 0 || std::size_t(e.curve3d) >= brep->curves3d.size() || !brep->curves3d[e.curve3d])
                    continue;
                std::vector<float> wire;
                cmd::tessellate(*brep->curves3d[e.curve3d], wire);
                if (wire.size() >= 6) row.wires.push_back(std::move(wire));
            }
            for (std::size_t i = 0; i < brep->vertices.size() && i < 4000; ++i)
                addSnap(row, brep->vertices[i].point, 5);
        }
    }
    if (!meshPart) return;
    Mesh mesh;
    if (!displayMesh(g, mesh) || mesh.empty()) return;
    const std::string key = "obj:" + row.id + ":" + std::to_string(row.revision);
    if (gemLayer) mesh = mesh.faceted();
    else if (g->objectType() == ObjectType::Mesh || !mesh.hasNormals()) creaseDue.insert(key);
    meshCache[key] = std::move(mesh);
    DisplayObject::Part part;
    part.key = key;
    part.kind = gemLayer ? 1 : baseKind;
    row.parts.push_back(part);
}

}  // namespace gw
