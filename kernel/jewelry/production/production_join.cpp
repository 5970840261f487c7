/*
 * Turns the shown metal, prongs and seat cutters of a model into closed solids and joins them into
 * one casting. joinFor drives the work: it answers from the model's cache when revision and key
 * match, else it gathers meshes, closes them, makes solids, unites the metal, subtracts the
 * cutters, adds the prongs and drops specks from the resulting mesh. castingLoss then compares
 * that mesh with the metal volume stored beside it, and piecesOf traces pieces of a joined solid
 * back to named parts through the input ids that solids carry. Display reading and meshing stay on
 * the calling thread, between parallel passes.
 */
#include "kernel/jewelry/production/production_join.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <tbb/parallel_for.h>

#include "kernel/geometry/union_find.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr int kStandardDensity = 0;
constexpr int kCastingDensity = 2;
// Above this count a fine mesh gives way to the standard density one, if that one can be made.
constexpr std::size_t kFineTriangleCap = 500000;
// In mm3. A loose cube of side 0.2 (0.008) falls under it, one of side 0.3 (0.027) does not.
constexpr double kSpeckVolume = 0.01;
// Seats take a share of a setting's metal, never most of it.
constexpr double kKeptShare = 0.5;
constexpr int kInstanceKind = 5;

// Bounds are inclusive, so boxes that just touch count: 0 to 2 and 2 to 5 overlap on an axis. An
// invalid box overlaps nothing.
bool boxesOverlap(const BoundingBox& a, const BoundingBox& b) {
    return a.isValid() && b.isValid() && a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y &&
           b.min.y <= a.max.y && a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// Objects that carry the same part label and run into each other are cast
// together, as one part: a tier and the posts it stands on, or the breps
// of one bail loop. Each group keeps the first object's id and the union of
// its solids; objects apart stay parts of their own.
void groupPartObjects(JoinCache& cache) {
    // parts, partBoxes and namedParts run parallel, one entry per labelled object, and must still
    // do so on return. Grouping is transitive: if A meets B and B meets C, all three become one
    // part even when A and C are apart.
    const std::size_t n = cache.namedParts.size();
    if (n < 2) return;
    UnionFind groups(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            if (cache.parts[i]["part"] != cache.parts[j]["part"]) continue;
            // Pairs already in one group skip the costly intersection, and so do pairs whose boxes
            // are apart.
            if (groups.root(uint32_t(i)) == groups.root(uint32_t(j))) continue;
            if (!boxesOverlap(cache.partBoxes[i], cache.partBoxes[j])) continue;
            // Sharing a face or an edge gives no common volume, so mere contact does not merge two
            // objects.
            if (intersect(cache.namedParts[i].second, cache.namedParts[j].second).volume() > 1e-6)
                groups.attach(uint32_t(j), groups.root(uint32_t(i)));
        }
    // Maps a group's root to its place in the new lists; n means the group has not been met yet.
    // Walking the objects in order makes the first one of a group supply its id and label.
    std::vector<std::size_t> firstOf(n, n);
    std::vector<std::vector<Solid>> members;
    nlohmann::json parts = nlohmann::json::array();
    std::vector<std::pair<std::string, Solid>> named;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t r = groups.root(uint32_t(i));
        if (firstOf[r] == n) {
            firstOf[r] = members.size();
            members.emplace_back();
            parts.push_back(cache.parts[i]);
            named.emplace_back(cache.namedParts[i].first, Solid());
        }
        members[firstOf[r]].push_back(std::move(cache.namedParts[i].second));
    }
    // Nothing merged, so group i holds just object i. The solids were moved out above and have to
    // be moved back before returning; the labels and boxes were not touched.
    if (members.size() == n) {
        for (std::size_t i = 0; i < n; ++i) cache.namedParts[i].second = std::move(members[i].front());
        return;
    }
    std::vector<BoundingBox> boxes;
    for (std::size_t k = 0; k < members.size(); ++k) {
        named[k].second = members[k].size() == 1 ? std::move(members[k].front())
                                                  : unite(std::span<const Solid>(members[k]));
        boxes.push_back(named[k].second.bbox());
    }
    // All three lists are replaced together, since piecesOf uses one index for both the named
    // solids and the boxes.
    cache.parts = std::move(parts);
    cache.partBoxes = std::move(boxes);
    cache.namedParts = std::move(named);
}

}  // namespace

// Shells by union-find over triangle corners; the triangles of every shell
// under the speck volume go when there is more than one shell.
std::size_t removeSpecks(Mesh& mesh) {
    // Corners count as joined when they share a vertex index, so vertices that merely coincide
    // leave shells apart. Vertices of dropped shells stay in the mesh, unreferenced.
    const std::size_t n = mesh.vertexCount();
    if (n == 0) return 0;
    UnionFind sets(n);
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t a = sets.root(mesh.indices[t]);
        sets.attach(mesh.indices[t + 1], a);
        sets.attach(mesh.indices[t + 2], sets.root(a));
    }
    std::unordered_map<std::uint32_t, double> volume;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const Point3 a = mesh.vertex(mesh.indices[t]), b = mesh.vertex(mesh.indices[t + 1]),
                     c = mesh.vertex(mesh.indices[t + 2]);
        const Vector3 va = a - Point3::origin(), vb = b - Point3::origin(), vc = c - Point3::origin();
        // Signed volume of the tetrahedron from the origin to the triangle. Over a closed shell
        // the parts outside it cancel, leaving the enclosed volume, negative when the shell faces
        // inward.
        volume[sets.root(mesh.indices[t])] += dot(va, cross(vb, vc)) / 6;
    }
    if (volume.size() < 2) return 0;
    std::size_t specks = 0;
    std::unordered_set<std::uint32_t> dropped;
    // The size is taken without its sign, so a large inner void, which counts negative, is kept.
    // If all shells are specks the mesh ends up with no triangles, which castingLoss reports as an
    // empty casting.
    for (const auto& [root, v] : volume)
        if (std::fabs(v) < kSpeckVolume) {
            dropped.insert(root);
            ++specks;
        }
    if (dropped.empty()) return 0;
    std::vector<std::uint32_t> kept;
    kept.reserve(mesh.indices.size());
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
        if (!dropped.count(sets.root(mesh.indices[t])))
            kept.insert(kept.end(), mesh.indices.begin() + std::ptrdiff_t(t), mesh.indices.begin() + std::ptrdiff_t(t + 3));
    mesh.indices = std::move(kept);
    return specks;
}

namespace {

// Welded and repaired; true when closed.
bool closeMesh(Mesh& mesh) {
    // An empty mesh has no bad edges either, so the triangle count is tested as well before the
    // mesh is called closed.
    mesh.normals.clear();
    mesh.weld(1e-5);
    std::size_t open = 0, over = 0;
    repairMesh(open, over, mesh);
    return mesh.triangleCount() > 0 && open == 0 && over == 0;
}

// One object on its way from display row to solid. It holds either its own mesh, already placed,
// or the index of a shared definition and a placement. The state decides what the next pass does
// with it, and the solid is usable at state 1 once its pass is over.
struct Gathered {
    std::string id;
    bool cutter = false;
    bool prong = false;
    std::string part;
    std::string alloy;
    // Null when the model has no component for the row; such an object cannot be meshed afresh and
    // carries no part label or alloy.
    const ModelObject* object = nullptr;
    Mesh mesh;
    int state = 0;  // 0 nothing, 1 closed, 2 open (to be meshed afresh), 3 failed
    Solid solid;
    // A block instance shown by its definition's meshes: the solid is made
    // once per definition and placed, so every placement shares its checks.
    int shared = -1;
    Xform xf;
};

}  // namespace

void StageTimer::lapMs(const std::string& name) {
    // The mark moves to now, so each stage is measured from the end of the one before. 12.34 ms is
    // stored as round(123.4) / 10 = 12.3. A repeated name overwrites its earlier time.
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
    timing[name] = std::round(ms * 10) / 10;
    mark = now;
}

void repairMesh(std::size_t& openEdges, std::size_t& overSharedEdges, Mesh& mesh) {
    // The counts are taken again after each change to the triangles, so the caller gets those of
    // the mesh as it is left.
    mesh.edgeStats(openEdges, overSharedEdges);
    if (overSharedEdges > 0 && mesh.removeDuplicateTriangles() > 0) mesh.edgeStats(openEdges, overSharedEdges);
    // The sign of the volume tells inside from outside just for a mesh without open edges, so an
    // open mesh is neither turned nor split.
    if (openEdges == 0 && overSharedEdges > 0) {
        if (mesh.signedVolume() < 0) mesh.flip();
        mesh.splitPinchedEdges();
        mesh.edgeStats(openEdges, overSharedEdges);
    }
}

Solid cutSeats(std::span<const Solid> metal, std::span<const Solid> cutters, const json& args,
               std::span<const Solid> extra) {
    Solid result = unite(metal);
    const bool cutOn = args.is_object() ? cmd::flag(args, "cut_seats", true) : true;
    if (!cutters.empty() && cutOn) result = subtract(result, cutters);
    // The extra solids join after the cut, so the cutters take nothing from them.
    if (!extra.empty()) {
        std::vector<Solid> all(extra.begin(), extra.end());
        all.push_back(result);
        result = unite(std::span<const Solid>(all));
    }
    return result;
}

std::set<SolidId> inputIdsOf(const Solid& solid) {
    const std::vector<SolidId> ids = solid.inputIds();
    return {ids.begin(), ids.end()};
}

std::vector<PieceOf> piecesOf(const Solid& joined, const std::vector<std::pair<std::string, Solid>>& parts,
                              std::span<const Solid> mainMetal, const std::vector<BoundingBox>& partBoxes) {
    // Input ids survive the join, so the ids found in a piece tell which solids went into it.
    std::map<SolidId, int> partOf;
    for (std::size_t p = 0; p < parts.size(); ++p)
        for (const SolidId id : inputIdsOf(parts[p].second)) partOf[id] = int(p);  // later parts win
    std::set<SolidId> main;
    for (const Solid& s : mainMetal)
        for (const SolidId id : inputIdsOf(s)) main.insert(id);
    std::vector<PieceOf> out;
    for (Solid& piece : joined.pieces()) {
        // The same limit as in removeSpecks, so crumbs of the solid are not listed as pieces.
        if (piece.volume() < kSpeckVolume) continue;
        PieceOf entry;
        bool mainFound = false;
        for (const SolidId id : inputIdsOf(piece)) {
            // The ids are walked in ascending order and the first one known to a part decides. A
            // piece holding several parts is thus listed under one of them.
            if (entry.part < 0)
                if (const auto it = partOf.find(id); it != partOf.end()) entry.part = it->second;
            if (main.count(id)) mainFound = true;
        }
        entry.fused = entry.part >= 0 && mainFound;
        // With no known id at all, the piece goes to the first part whose box it overlaps, or
        // keeps part -1. Being fused was settled above from ids alone, so a part guessed by box is
        // never marked fused.
        if (entry.part < 0 && !mainFound) {
            const BoundingBox box = piece.bbox();
            for (std::size_t b = 0; b < partBoxes.size(); ++b)
                if (boxesOverlap(box, partBoxes[b])) {
                    entry.part = int(b);
                    break;
                }
        }
        // The piece is moved out last, since its volume, ids and box are read before.
        entry.piece = std::move(piece);
        out.push_back(std::move(entry));
    }
    return out;
}

std::string castingLoss(const JoinCache& join) {
    const double volume = std::fabs(join.productionMesh.signedVolume());
    char text[200];
    if (join.productionMesh.triangleCount() == 0 || volume < kSpeckVolume) {
        std::snprintf(text, sizeof text,
                      "the casting came out empty: the joined metal has no volume though the metal is %.2f mm3",
                      join.metalVolume);
        return text;
    }
    // With 400 mm3 of metal the limit is 200: a casting of 180 is reported, one of exactly 200
    // passes.
    if (volume < kKeptShare * join.metalVolume) {
        std::snprintf(text, sizeof text,
                      "the casting lost most of its metal: %.2f of %.2f mm3 is left after the seats are cut",
                      volume, join.metalVolume);
        return text;
    }
    return {};
}

std::string joinKey(const std::string& quality, bool cutSeatsOn, std::vector<std::string> ids) {
    // Sorted so that the order of the ids does not matter: casting, cut, with ids b and a gives
    // "casting|cut|a,b,".
    std::sort(ids.begin(), ids.end());
    std::string key = quality + (cutSeatsOn ? "|cut|" : "|uncut|");
    for (const std::string& id : ids) key += id + ",";
    return key;
}

std::shared_ptr<const JoinCache> joinFor(JewelryRun& run, StageTimer& timer, const std::string& defaultQuality) {
    Model& model = run.model;
    // Arguments that are not an object count as empty, so the defaults apply.
    const json& args = run.args.is_object() ? run.args : json::object();
    const std::string quality = text(args, "quality", defaultQuality);
    if (quality != "casting" && quality != "display") throw cmd::CommandError("quality must be casting or display");
    const bool cutOn = cmd::flag(args, "cut_seats", true);
    const bool limited = args.contains("ids");
    const std::vector<std::string> ids = idsOf(args, "ids");
    const std::string key = joinKey(quality, cutOn, ids);

    // The cast is unchecked, so nothing but a JoinCache may be stored in the model's joinCache.
    // Both stage names are still timed, to show that the work was reused.
    if (const auto cached = std::static_pointer_cast<const JoinCache>(model.joinCache);
        cached && cached->revision == model.revision && cached->key == key) {
        timer.lapMs("gather_reused");
        timer.lapMs("join_reused");
        return cached;
    }

    // Gathering: meshes from the display list on this thread (the meshers
    // and the display are not shared), closing and solids in parallel.
    const std::unordered_set<std::string> only(ids.begin(), ids.end());
    const std::vector<DisplayObject>& rows = model.display();
    std::deque<Gathered> items;
    std::deque<Gathered> sharedItems;
    std::unordered_map<std::string, int> sharedIndex;
    for (const DisplayObject& row : rows) {
        const std::string& layer = run.layerName(row.layer);
        // The layer name alone makes a cutter. Cutters pass by the filters below, so a hidden
        // cutter still cuts, and a join limited to some ids still gathers all of them.
        const bool cutter = looksLikeCutterName(layer);
        if (!cutter) {
            // When ids are given they replace the visibility test: a hidden object that is named
            // is joined.
            if (limited ? !only.count(row.id) : row.hidden) continue;
            if (looksLikeHelperName(layer) || layer == "Production") continue;
        }
        Gathered g;
        g.id = row.id;
        g.cutter = cutter;
        g.object = model.component(row.id);
        const Xform xf = displayXform(row);
        // Casting quality meshes the geometry itself. Block instances, and objects that give no
        // solid mesh here, fall through to their display meshes below.
        if (quality == "casting" && g.object && g.object->geometry &&
            g.object->geometry->objectType() != ObjectType::InstanceRef) {
            Mesh fine;
            if (solidMesh(g.object->geometry.get(), fine, kCastingDensity)) {
                if (fine.triangleCount() > kFineTriangleCap) {
                    Mesh coarse;
                    if (solidMesh(g.object->geometry.get(), coarse, kStandardDensity)) fine = std::move(coarse);
                }
                g.mesh.append(fine, xf);
            }
        }
        if (g.mesh.triangleCount() == 0) {
            // Parts that already show their seats cut are gathered whole.
            std::vector<std::string> keys;
            for (const DisplayObject::Part& part : row.parts) {
                // Metal takes parts of kind 0; a cutter takes whatever parts have a mesh.
                if (!cutter && part.kind != 0) continue;
                const std::string partKey = uncutPartKey(row, part.key);
                if (model.mesh(partKey)) keys.push_back(partKey);
            }
            if (row.kind == kInstanceKind && !keys.empty()) {
                // Two placements showing the same meshes in the same order get the same key and so
                // one shared entry. Its mesh is kept unplaced, and the placement is applied to the
                // finished solid.
                std::string sharedKey;
                for (const std::string& k : keys) sharedKey += k + "|";
                auto it = sharedIndex.find(sharedKey);
                if (it == sharedIndex.end()) {
                    Gathered& first = sharedItems.emplace_back();
                    for (const std::string& k : keys) first.mesh.append(*model.mesh(k));
                    it = sharedIndex.emplace(sharedKey, int(sharedItems.size() - 1)).first;
                }
                g.shared = it->second;
                g.xf = xf;
            } else {
                for (const std::string& k : keys) g.mesh.append(*model.mesh(k), xf);
            }
        }
        // Rows without any mesh are left out silently; they are not reported among the open
        // objects.
        if (g.shared < 0 && g.mesh.triangleCount() == 0) continue;
        g.prong = !cutter && isProngObject(model, row, layer);
        if (!cutter && g.object) {
            g.part = g.object->attributes.userStrings.get("vorlik.part");
            g.alloy = g.object->attributes.userStrings.get("vorlik.metal");
        }
        items.push_back(std::move(g));
    }
    // Expects a closed mesh. It is turned outward before the solid is made, a refused solid sets
    // state 3, and the mesh is released either way.
    auto toSolid = [](Gathered& g) {
        if (g.state != 1) return;
        if (g.mesh.signedVolume() < 0) g.mesh.flip();
        g.solid = Solid(g.mesh);
        if (!g.solid.ok()) g.state = 3;
        g.mesh = Mesh();
    };
    // Shared definitions must be finished first, because the next pass copies their solids. One
    // that fails gets 3, not 2, so it is not meshed afresh, and all its placements fail with it.
    tbb::parallel_for(std::size_t(0), sharedItems.size(), [&](std::size_t i) {
        sharedItems[i].state = closeMesh(sharedItems[i].mesh) ? 1 : 3;
        toSolid(sharedItems[i]);
    });
    tbb::parallel_for(std::size_t(0), items.size(), [&](std::size_t i) {
        Gathered& g = items[i];
        if (g.shared >= 0) {
            const Gathered& def = sharedItems[std::size_t(g.shared)];
            g.state = def.state == 1 ? 1 : 3;
            if (g.state == 1) g.solid = def.solid.transformed(g.xf);
            return;
        }
        g.state = closeMesh(g.mesh) ? 1 : 2;
    });
    // Second chance for objects that did not close, with a new mesh at standard density. The state
    // is set to failed beforehand, so any step that fails leaves it there.
    for (Gathered& g : items) {
        if (g.state != 2) continue;
        Mesh fresh;
        g.state = 3;
        if (g.object && solidMesh(g.object->geometry.get(), fresh, kStandardDensity) && closeMesh(fresh)) {
            g.mesh = std::move(fresh);
            g.state = 1;
        }
    }
    // Placed instances already have their solids and no mesh of their own, so they are passed
    // over.
    tbb::parallel_for(std::size_t(0), items.size(), [&](std::size_t i) {
        if (items[i].shared < 0) toSolid(items[i]);
    });

    auto cache = std::make_shared<JoinCache>();
    cache->key = key;
    // Runs on one thread in display order, which keeps the lists in a steady order and the three
    // part lists parallel.
    for (Gathered& g : items) {
        if (g.state != 1) {
            (g.cutter ? cache->droppedCutters : cache->openObjects).push_back(g.id);
            continue;
        }
        if (g.cutter) {
            cache->cutters.push_back(std::move(g.solid));
            continue;
        }
        // A labelled object is recorded as a part and also joined as metal or prong, so its solid
        // is copied here before the last line of the loop moves it away.
        if (!g.part.empty()) {
            cache->parts.push_back({{"id", g.id}, {"part", g.part}});
            cache->partBoxes.push_back(g.solid.bbox());
            cache->namedParts.emplace_back(g.id, g.solid);
        }
        ++cache->metalObjects;
        cache->alloyTags.insert(g.alloy);
        // Main metal is what is neither prong nor labelled part; piecesOf needs that split to tell
        // a part fused to the body from a loose one.
        if (!g.prong && g.part.empty()) cache->mainMetal.push_back(g.solid);
        (g.prong ? cache->prongs : cache->metal).push_back(std::move(g.solid));
    }
    // Merges the part records alone; the metal and prong lists keep one solid per object.
    groupPartObjects(*cache);
    timer.lapMs("gather");
    if (cache->metal.empty() && cache->prongs.empty())
        throw cmd::CommandError("no closed metal objects" +
                                (cache->openObjects.empty() ? std::string() : " (open: " + cache->openObjects.dump() + ")"));

    cache->joinedMetal = unite(std::span<const Solid>(cache->metal));
    // The union holds at least its largest solid, so a union that failed
    // still shows against the metal it was given.
    if (cache->metal.empty())
        for (const Solid& prong : cache->prongs) cache->metalVolume += std::fabs(prong.volume());
    else
        cache->metalVolume = std::fabs(cache->joinedMetal.volume());
    for (const Solid& solid : cache->metal) cache->metalVolume = std::max(cache->metalVolume, std::fabs(solid.volume()));
    Solid joined = cache->joinedMetal;
    // The cut comes before the prongs are added. The other way round, cutters reaching into the
    // prongs would take metal from them.
    if (!cache->cutters.empty() && cutOn) joined = subtract(joined, std::span<const Solid>(cache->cutters));
    if (!cache->prongs.empty()) {
        std::vector<Solid> all = cache->prongs;
        all.push_back(joined);
        joined = unite(std::span<const Solid>(all));
    }
    cache->productionSolid = joined;
    cache->productionMesh = joined.mesh();
    // Specks leave the mesh but stay in productionSolid, so the two can differ. The edge counts
    // are taken afterwards to describe the final mesh.
    cache->specksRemoved = removeSpecks(cache->productionMesh);
    cache->productionMesh.edgeStats(cache->openEdges, cache->overSharedEdges);
    cache->revision = model.revision;
    timer.lapMs("join");
    // The model keeps a single join, so one with another key replaces it. A failed join throws
    // earlier and leaves the stored one in place.
    model.joinCache = cache;
    return cache;
}

}  // namespace gw
