#include "kernel/recipe/built_document.h"

#include <chrono>
#include <functional>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <numbers>

#include <tbb/parallel_for.h>

#include "kernel/base/crash_guard.h"
#include "kernel/geometry/mesh_measures.h"
#include "kernel/geometry/solid.h"
#include "kernel/geometry/union_find.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/recipe/assembly.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

namespace {

constexpr double kRenderCrease = 35.0;
// Brep boxes are grown so triangles on a face still land in its brep.
constexpr double kShareBoxGrowth = 0.001;
constexpr std::size_t kStoneBlockNameMax = 95;
constexpr std::size_t kStoneObjectNameMax = 79;

std::string clipped(std::string text, std::size_t max) {
    if (text.size() > max) text.resize(max);
    return text;
}

FileTime nowUtc() {
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    FileTime f;
    f.second = tm.tm_sec;
    f.minute = tm.tm_min;
    f.hour = tm.tm_hour;
    f.dayOfMonth = tm.tm_mday;
    f.month = tm.tm_mon;
    f.yearsSince1900 = tm.tm_year;
    f.dayOfWeek = tm.tm_wday;
    f.dayOfYear = tm.tm_yday;
    return f;
}

// The triangles of `mesh` dealt out to the breps' grown boxes; `outside`
// counts those no box holds (they go to the first brep), which is metal
// whose own brep could not be made. A connected shell of the mesh that lies
// wholly in some box goes whole to the least such box, so each island's
// render mesh is its own closed surface even where the islands' boxes
// overlap (letters set close); the triangles of any other shell go one by
// one to the least box holding their centroid.
std::vector<Mesh> shareMesh(const Mesh& mesh, const std::vector<std::shared_ptr<Brep>>& breps,
                            std::size_t& outside) {
    outside = 0;
    const std::size_t n = breps.size();
    std::vector<BoundingBox> boxes(n);
    std::vector<double> volumes(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!breps[i]) continue;
        BoundingBox b = breps[i]->boundingBox();
        if (!b.isValid()) continue;
        const Vector3 g(kShareBoxGrowth, kShareBoxGrowth, kShareBoxGrowth);
        b = BoundingBox(b.min - g, b.max + g);
        boxes[i] = b;
        const Vector3 d = b.diagonal();
        volumes[i] = d.x * d.y * d.z;
    }
    std::vector<Mesh> subs(n);
    if (n == 0) return subs;
    // Triangles no box holds go to the first brep that exists, so they are
    // still written somewhere.
    std::size_t fallback = 0;
    while (fallback + 1 < n && !breps[fallback]) ++fallback;
    // Each shell's box, then the least brep box holding it whole (n: none).
    const std::size_t nv = mesh.vertexCount();
    const std::size_t nt = mesh.triangleCount();
    UnionFind forest(nv);
    for (std::size_t t = 0; t < nt; ++t)
        forest.joinTriangle(mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]);
    std::vector<BoundingBox> shellBoxes(nv);
    for (std::size_t t = 0; t < nt; ++t)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = mesh.indices[3 * t + k];
            shellBoxes[forest.root(v)].grow(mesh.vertex(v));
        }
    std::vector<std::size_t> shellBrep(nv, n);
    for (std::size_t r = 0; r < nv; ++r) {
        if (!forest.isRoot(std::uint32_t(r)) || !shellBoxes[r].isValid()) continue;
        for (std::size_t i = 0; i < n; ++i) {
            if (!boxes[i].isValid() || !boxes[i].contains(shellBoxes[r].min) || !boxes[i].contains(shellBoxes[r].max))
                continue;
            if (shellBrep[r] == n || volumes[i] < volumes[shellBrep[r]]) shellBrep[r] = i;
        }
    }
    std::vector<std::vector<std::int64_t>> maps(n, std::vector<std::int64_t>(nv, -1));
    for (std::size_t t = 0; t < nt; ++t) {
        const std::uint32_t* tri = &mesh.indices[3 * t];
        std::size_t chosen = shellBrep[forest.root(tri[0])];
        if (chosen == n) {
            const Point3 a = mesh.vertex(tri[0]), b = mesh.vertex(tri[1]), c = mesh.vertex(tri[2]);
            const Point3 centroid((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3);
            for (std::size_t i = 0; i < n; ++i) {
                if (!boxes[i].contains(centroid)) continue;
                if (chosen == n || volumes[i] < volumes[chosen]) chosen = i;
            }
        }
        if (chosen == n) {
            chosen = fallback;
            ++outside;
        }
        std::uint32_t mapped[3];
        for (int k = 0; k < 3; ++k) {
            std::int64_t& m = maps[chosen][tri[k]];
            if (m < 0) m = subs[chosen].addVertex(mesh.vertex(tri[k]));
            mapped[k] = static_cast<std::uint32_t>(m);
        }
        subs[chosen].addTri(mapped[0], mapped[1], mapped[2]);
    }
    return subs;
}

// Everything the two steps of one ModelBuild share.
struct ModelWriter {
    const BuildCtx& ctx;
    Model3dm& model;
    nlohmann::json& warnings;
    Color alloy;
    int metalLayer = 0, gemLayer = 0, prongLayer = 0, cutterLayer = 0, curveLayer = 0,
        productionLayer = 0;
    std::vector<int> partLayers;
    std::map<std::string, int> gemLayers;          // non-diamond gem key -> layer
    std::map<std::string, Uuid> stoneBlocks;       // stone key -> block (nil: none)
    std::map<std::string, std::size_t> stonesLeftOut;  // stone key -> stones not written
    std::map<std::string, std::string> stoneWhy;   // stone key -> why it has no block
    std::map<std::string, Uuid> profileBlocks;     // part key -> block (nil: none)

    void layers();
    void metal();
    void stones();
    Uuid stoneBlock(const Stone& stone);
    Uuid profileBlock(const std::string& key, const char* base, int layer);
    void placed(const std::vector<PlacedProfile>& list, const char* base, int layer, const char* name,
                const char* what);
    void curves();
    void production();

    void warn(const std::string& text) { warnings.push_back({{"op", "assemble"}, {"warning", text}}); }
};

void ModelWriter::layers() {
    metalLayer = addLayer(model, "Metal", alloy, true);
    gemLayer = addLayer(model, "Gem", Color(235, 240, 250), true);
    prongLayer = addLayer(model, "Prongs", alloy, true);
    cutterLayer = addLayer(model, "Cutting Objects", Color(220, 60, 60), false);
    curveLayer = addLayer(model, "Creation Curves", Color(40, 40, 40), false);
    productionLayer = addLayer(model, "Production", Color(150, 150, 150), false);
    if (ctx.partNames.size() >= 2)
        for (std::size_t i = 0; i < ctx.partNames.size(); ++i)
            partLayers.push_back(addLayer(
                model, "Metal - part " + std::to_string(i + 1) + " (" + ctx.partNames[i] + ")", alloy, true));
}

// Where one shell of a body spans several of its breps, no brep's share of
// the body's triangles closes. Such a brep gets its own mesh instead, the
// closed mesh its op kept for it or one made afresh as a closed solid, so
// its render mesh is the whole surface it bounds (what a viewer cutting its
// seats needs); its share stays where the brep is no closed solid or the
// fresh mesh does not close either. The meshes are made on all threads,
// each one's result its own.
void closeOpenShares(const std::vector<const Brep*>& breps, std::vector<Mesh>& subs,
                     const std::vector<KnownBrepMesh>& known) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < breps.size(); ++i) {
        if (!breps[i] || subs[i].triangleCount() == 0) continue;
        std::size_t edges = 0, over = 0;
        weldedEdgeStats(subs[i], 1e-5, edges, over);
        if (edges > 0 || over > 0) open.push_back(i);
    }
    if (open.empty()) return;
    std::vector<Mesh> made(open.size());
    const auto meshOne = [&](std::size_t k) {
        // A mesh the op made with the brep is taken as it is (still checked
        // to close): meshing the brep afresh costs far more.
        Mesh fresh;
        for (const KnownBrepMesh& m : known)
            if (knownMeshOf(m, *breps[open[k]])) {
                fresh = m.mesh;
                break;
            }
        if (fresh.triangleCount() == 0 && !solidMesh(breps[open[k]], fresh, 0)) return;
        std::size_t edges = 0, over = 0;
        weldedEdgeStats(fresh, 1e-5, edges, over);
        if (edges == 0 && over == 0 && fresh.triangleCount() > 0) made[k] = std::move(fresh);
    };
    if (threadIsGuarded())
        tbb::parallel_for(std::size_t(0), open.size(), guardedBody(meshOne));
    else
        tbb::parallel_for(std::size_t(0), open.size(), meshOne);
    for (std::size_t k = 0; k < open.size(); ++k)
        if (made[k].triangleCount() > 0) subs[open[k]] = std::move(made[k]);
}

void ModelWriter::metal() {
    for (const MetalBody& body : ctx.bodies) {
        int layer = metalLayer;
        // Metal joined after the seats are cut goes where the prongs go, so
        // the opened file joins it after its seats as the build did.
        if (body.overSeats) {
            layer = prongLayer;
        } else if (!partLayers.empty()) {
            const std::size_t last = partLayers.size() - 1;
            const std::size_t i = body.part < 0 ? 0 : std::min(static_cast<std::size_t>(body.part), last);
            layer = partLayers[i];
        }
        // Each bar or rail of such metal is an object of its own, as each
        // prong is, so what holds a stone is told by its own size and place.
        if (body.overSeats && body.mesh.shellCount() > 1) {
            for (const Mesh& shell : body.mesh.shells()) {
                if (std::shared_ptr<Brep> brep = meshToBrep(shell))
                    addObject(model, withRenderMesh(*brep, shell), layer, body.name, false);
                else
                    addObject(model, toMeshRecord(shell), layer, body.name + " (mesh)", false);
            }
            continue;
        }
        std::size_t missing = 0;
        for (const auto& b : body.breps) missing += b ? 0 : 1;
        if (missing == body.breps.size()) {
            // No brep to carry it: the mesh itself keeps the metal in the file.
            if (body.mesh.triangleCount() >= 1) {
                const MeshRecord record = toMeshRecord(body.mesh);
                addObject(model, record, layer, body.name + " (mesh)", false);
                if (!body.breps.empty())
                    warn("body '" + body.name + "' of op '" + body.op +
                                          "' is written as a mesh: none of its breps could be made");
            }
            continue;
        }
        std::size_t outside = 0;
        std::vector<Mesh> subs;
        if (body.breps.size() == 1) {
            // One brep shows the whole body; still find metal outside it.
            subs = shareMesh(body.mesh, body.breps, outside);
            subs[0] = body.mesh;
        } else {
            subs = shareMesh(body.mesh, body.breps, outside);
            std::vector<const Brep*> breps;
            for (const auto& b : body.breps) breps.push_back(b.get());
            closeOpenShares(breps, subs, body.brepMeshes);
        }
        for (std::size_t i = 0; i < body.breps.size(); ++i) {
            if (!body.breps[i]) continue;
            addObject(model, withRenderMesh(*body.breps[i], subs[i]), layer, body.name, false);
        }
        if (missing > 0 || outside > 0)
            warn("body '" + body.name + "' of op '" + body.op +
                                  "' is written without a brep for part of its metal: the surfaces of an island "
                                  "could not be made, so that metal is only in the render mesh of another brep");
    }
}

Uuid ModelWriter::stoneBlock(const Stone& stone) {
    if (auto it = stoneBlocks.find(stone.key); it != stoneBlocks.end()) return it->second;
    Uuid id;
    std::string error;
    const GemCut* cut = gemCut(stone.cut, stone.ratio, &error);
    if (!cut) {
        stoneWhy[stone.key] = "its cut could not be made (" + error + ")";
    } else if (std::shared_ptr<Brep> brep = meshToBrep(cut->mesh); !brep) {
        stoneWhy[stone.key] = "its facet mesh gave no brep";
    } else {
        const std::unique_ptr<Brep> member = withRenderMesh(*brep, cut->mesh);
        id = addBlock(model, stoneBlockName(*cut), {{member.get(), gemLayer}});
        if (id.isNil()) stoneWhy[stone.key] = "the model refused its block";
    }
    stoneBlocks.emplace(stone.key, id);
    return id;
}

void ModelWriter::stones() {
    const nlohmann::json& recipe = ctx.doc.recipe;
    for (const Stone& stone : ctx.doc.stones) {
        const Uuid block = stoneBlock(stone);
        if (block.isNil()) {
            ++stonesLeftOut[stone.key];
            continue;
        }
        const GemKind& gem = stoneGem(recipe, stone);
        int layer = gemLayer;
        if (std::string_view(gem.key) != "diamond") {
            auto it = gemLayers.find(gem.key);
            if (it == gemLayers.end())
                it = gemLayers
                         .emplace(gem.key, addLayer(model, std::string("Gem ") + gem.name,
                                                    gemKindLayerColour(gem), true))
                         .first;
            layer = it->second;
        }
        InstanceRef ref;
        ref.definition = block;
        ref.xform = stone.frame *
                    Xform::scale(Point3(0, 0, 0), stone.width, stone.width, stone.width * stone.depthScale);
        ref.definitionBox = model.definitionBox(block);
        const Uuid id = addObject(model, ref, layer, stoneObjectName(stone), false);
        // A stone its setting holds without prongs (a channel's) says so,
        // as the model's own settings mark theirs: the checks and the links
        // of the opened file then know it is held.
        if (!stone.holder.empty())
            if (ModelObject* added = id.isNil() ? nullptr : model.object(id))
                added->attributes.userStrings.set(kHolderUserString, stone.holder);
    }
    for (const auto& [key, count] : stonesLeftOut)
        warn(std::to_string(count) + " stone(s) of key '" + key +
                              "' left out of the model: " + stoneWhy[key]);
}

Uuid ModelWriter::profileBlock(const std::string& key, const char* base, int layer) {
    if (auto it = profileBlocks.find(key); it != profileBlocks.end()) return it->second;
    const Mesh mesh = ctx.partMesh(key, kPartSegmentsBlock);
    std::shared_ptr<Brep> brep;
    if (auto it = ctx.profiles.find(key); it != ctx.profiles.end())
        brep = revolveBrep(it->second);
    else
        brep = meshToBrep(mesh);
    Uuid id;
    if (brep) {
        const std::unique_ptr<Brep> member = withRenderMesh(*brep, mesh);
        id = addBlock(model, std::string(base) + " " + std::to_string(profileBlocks.size() + 1),
                      {{member.get(), layer}});
    }
    profileBlocks.emplace(key, id);
    return id;
}

void ModelWriter::placed(const std::vector<PlacedProfile>& list, const char* base, int layer, const char* name,
                         const char* what) {
    std::map<std::string, std::size_t> leftOut;
    for (const PlacedProfile& p : list) {
        const Uuid block = profileBlock(p.key, base, layer);
        if (block.isNil()) {
            ++leftOut[p.key];
            continue;
        }
        InstanceRef ref;
        ref.definition = block;
        ref.xform = p.xform;
        ref.definitionBox = model.definitionBox(block);
        addObject(model, ref, layer, name, false);
    }
    for (const auto& [key, count] : leftOut)
        warn(std::to_string(count) + " " + what + " of part '" + key +
                              "' left out of the model: the part gave no brep");
}

void ModelWriter::curves() {
    for (const CreationCurve& curve : ctx.creationCurves)
        for (const Loop2& loop : curve.loops) {
            const std::unique_ptr<PolylineCurve> line = polylineCurve(loop, 0, true);
            if (line) addObject(model, *line, curveLayer, curve.op, false);
        }
}

void ModelWriter::production() {
    const Mesh& mesh = ctx.doc.productionMesh;
    if (mesh.triangleCount() < 1) return;
    // Handed to the model as made: a copy of a production mesh's record
    // would cost as much as making it.
    addObject(model, std::make_unique<MeshRecord>(toMeshRecord(mesh)), productionLayer,
              std::string(kProductionMeshName), false);
}

}  // namespace

int addLayer(Model3dm& model, const std::string& name, Color colour, bool visible) {
    Layer layer;
    layer.name = name;
    layer.color = colour;
    layer.plotColor = colour;
    layer.visible = visible;
    const Layer* added = model.addLayer(std::move(layer), true);
    return added ? added->index : 0;
}

Uuid addObject(Model3dm& model, const Geometry& object, int layer, const std::string& name, bool member) {
    return addObject(model, object.duplicate(), layer, name, member);
}

Uuid addObject(Model3dm& model, std::unique_ptr<Geometry> object, int layer, const std::string& name, bool member) {
    ObjectAttributes attributes;
    attributes.layerIndex = layer;
    if (!name.empty()) attributes.name = name;
    if (member) attributes.mode = ObjectMode::InstanceDefinitionObject;
    const ModelObject* added = model.addObject(std::move(object), std::move(attributes), true);
    return added ? added->id() : Uuid();
}

Uuid addBlock(Model3dm& model, const std::string& name,
              const std::vector<std::pair<const Geometry*, int>>& members) {
    InstanceDefinition definition;
    definition.name = name;
    for (const auto& [object, layer] : members) {
        if (!object) continue;
        const Uuid id = addObject(model, *object, layer, "", true);
        if (!id.isNil()) {
            definition.memberIds.push_back(id);
            definition.box.grow(object->boundingBox());
        }
    }
    const InstanceDefinition* added = model.addInstanceDefinition(std::move(definition), true);
    return added ? added->id : Uuid();
}

std::unique_ptr<Brep> withRenderMesh(const Brep& brep, const Mesh& mesh) {
    auto copy = std::make_unique<Brep>(brep);
    for (BrepFace& face : copy->faces) face.renderMesh.reset();
    if (mesh.triangleCount() >= 1 && !copy->faces.empty())
        copy->faces[0].renderMesh = std::make_shared<MeshRecord>(toMeshRecord(creaseNormals(mesh, kRenderCrease)));
    return copy;
}

std::vector<Mesh> shareMeshAmongBreps(const Mesh& mesh, const std::vector<std::shared_ptr<Brep>>& breps) {
    std::size_t outside = 0;
    return shareMesh(mesh, breps, outside);
}

Color alloyLayerColour(std::string_view metalKey) {
    const Alloy* alloy = findAlloy(metalKey);
    if (!alloy) return Color(249, 193, 107);
    return Color::fromFloat(alloy->color[0], alloy->color[1], alloy->color[2]);
}

Color gemKindLayerColour(const GemKind& kind) {
    return Color::fromFloat(kind.color[0], kind.color[1], kind.color[2]);
}

std::string stoneBlockName(const GemCut& cut) {
    if (cut.name == "round") return "Vorlik_Diamond_Round_Brilliant";
    std::string name = cut.name;
    if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "Vorlik_Diamond_%s_%.2f", name.c_str(), cut.ratio);
    return clipped(buffer, kStoneBlockNameMax);
}

std::string stoneObjectName(const Stone& stone) {
    char buffer[160];
    if (stone.cut == "round")
        std::snprintf(buffer, sizeof buffer, "Round %.2fmm", stone.width);
    else
        std::snprintf(buffer, sizeof buffer, "%s %.2fx%.2fmm", stone.cut.c_str(), stone.length, stone.width);
    std::string name = buffer;
    // A coloured stone carries its kind in front, in words that reading
    // the file back finds again ("Emerald" alone would name the cut).
    if (const GemKind* kind = stone.kind.empty() ? nullptr : findGemKind(stone.kind);
        kind != nullptr && std::string_view(kind->key) != "diamond") {
        std::string prefix = kind->name;
        if (gemKindInName(prefix) != kind) prefix += " gem";
        if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
        name = prefix + " " + name;
    }
    return clipped(name, kStoneObjectNameMax);
}

namespace {

// Ids drawn from a sequence seeded by the recipe text, so building the same
// recipe twice gives the same layers, blocks and objects with the same ids
// (version-4 form, so other programs take them for random ones).
std::function<Uuid()> recipeIdSource(const nlohmann::json& recipe) {
    std::uint64_t state = 0xcbf29ce484222325ULL;  // FNV-1a over the recipe text
    for (const unsigned char c : recipe.dump()) {
        state ^= c;
        state *= 0x100000001b3ULL;
    }
    return [state]() mutable {
        Uuid id;
        for (int half = 0; half < 2; ++half) {
            state += 0x9e3779b97f4a7c15ULL;  // splitmix64 step
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            for (int k = 0; k < 8; ++k) id.bytes[std::size_t(half * 8 + k)] = std::uint8_t(z >> (8 * k));
        }
        id.bytes[6] = std::uint8_t((id.bytes[6] & 0x0f) | 0x40);
        id.bytes[8] = std::uint8_t((id.bytes[8] & 0x3f) | 0x80);
        return id;
    };
}

}  // namespace

struct ModelBuild::Steps {
    ModelWriter writer;
};

ModelBuild::ModelBuild(const BuildCtx& ctx) : model(std::make_unique<Model3dm>()) {
    Model3dm& m = *model;
    m.setIdSource(recipeIdSource(ctx.doc.recipe));
    m.settings.units = UnitSystem{LengthUnit::Millimeters, 0.001, {}};
    m.settings.absoluteTolerance = 0.001;
    m.settings.angleToleranceRadians = std::numbers::pi / 180;
    m.properties.application.name = std::string(kApplicationName);
    m.properties.application.details = std::string(kApplicationDetails);
    m.properties.application.url.clear();
    m.properties.revisionHistory.newRevision(nowUtc(), kApplicationName);
    steps_ = std::make_unique<Steps>(Steps{ModelWriter{ctx, m, warnings, alloyLayerColour(ctx.doc.metal)}});
}

ModelBuild::~ModelBuild() = default;

void ModelBuild::fromOps() {
    ModelWriter& w = steps_->writer;
    w.layers();
    w.metal();
    w.stones();
}

void ModelBuild::afterJoining() {
    ModelWriter& w = steps_->writer;
    // Joining the metal may carry prongs off with loose chips; the seat
    // cutters and curves follow the prongs, as in a model made in one go.
    w.placed(w.ctx.placedProngs, "Vorlik_Prong", w.prongLayer, "Prong", "prong(s)");
    w.placed(w.ctx.seats, "Vorlik_Seat_Cutter", w.cutterLayer, "Seat cutter", "seat cutter(s)");
    w.curves();
    w.production();
    const nlohmann::json& recipe = w.ctx.doc.recipe;
    model->documentUserStrings.set(kRecipeUserString,
                                   recipe.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    model->documentUserStrings.set(kVersionUserString, kEngineVersion);
}

void buildModel(BuildCtx& ctx) {
    ModelBuild build(ctx);
    // What was made is the document's model and its warnings are the
    // build's even when a step fails part way.
    struct HandOver {
        BuildCtx& ctx;
        ModelBuild& build;
        ~HandOver() {
            for (nlohmann::json& w : build.warnings) ctx.warnings.push_back(std::move(w));
            ctx.doc.model = std::move(build.model);
        }
    } handOver{ctx, build};
    build.fromOps();
    build.afterJoining();
}

}  // namespace gw
