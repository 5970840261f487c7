#include "kernel/recipe/assembly.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "kernel/base/crash_guard.h"
#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/mesh_weld_key.h"
#include "kernel/geometry/solid.h"
#include "kernel/recipe/built_document.h"
#include "kernel/recipe/production_checks.h"
#include "kernel/recipe/region_ops.h"
#include "kernel/stones/gem_model.h"

namespace gw {

namespace {

constexpr double kDisplayCrease = 35.0;
constexpr double kBodyWeld = 1e-5;
constexpr double kPieceWeld = 1e-6;
constexpr double kSheetPush = 2e-4;

// A solid's mesh as the production files take it: its vertices welded, with
// sheets that touch kept apart. A sound solid uses every edge twice, once
// each way, which lets the weld look only where vertices share a cell.
Mesh weldedMesh(const Solid& solid) {
    Mesh mesh = solid.mesh();
    if (solid.ok()) weldSolidSurfaceKeepingSheetsApart(mesh, kPieceWeld, kSheetPush);
    else mesh.weldKeepingSheetsApart(kPieceWeld, kSheetPush);
    return mesh;
}

bool isPostHole(const std::string& key) { return key.rfind(kPostHolePrefix, 0) == 0; }

void warnAssemble(BuildCtx& ctx, const std::string& text) {
    ctx.warnings.push_back({{"op", "assemble"}, {"warning", text}});
}

// Runs one step so that a failure inside it becomes an error of the
// assembly, added to `errors`, and the later steps still run.
void guardedInto(nlohmann::json& errors, const char* step, const std::function<void()>& work) {
    try {
        runCrashGuarded(work);
    } catch (const std::exception& e) {
        errors.push_back({{"op", "assemble"}, {"error", std::string(step) + " failed: " + e.what()}});
    } catch (...) {
        errors.push_back({{"op", "assemble"}, {"error", std::string(step) + " failed"}});
    }
}

void guarded(BuildCtx& ctx, const char* step, const std::function<void()>& work) {
    guardedInto(ctx.errors, step, work);
}

// The per-call caches: each part key is meshed, made solid and measured once
// however often it is placed.
class PartCache {
public:
    explicit PartCache(const BuildCtx& ctx) : ctx_(ctx) {}

    // Safe from several threads at once (the joins of casting parts run
    // side by side); a solid once made stays where it is.
    const Solid& solid(const std::string& key) {
        const std::lock_guard<std::mutex> lock(solidsMutex_);
        auto it = solids_.find(key);
        if (it == solids_.end()) {
            it = solids_.emplace(key, Solid(ctx_.partMesh(key, kPartSegmentsSolid))).first;
            // Asked once here, the answer goes with every placed copy.
            it->second.crossesItself();
        }
        return it->second;
    }
    double volume(const std::string& key) {
        auto it = volumes_.find(key);
        if (it == volumes_.end())
            it = volumes_.emplace(key, std::abs(ctx_.partMesh(key, kPartSegmentsSolid).signedVolume())).first;
        return it->second;
    }
    const Mesh& displayMesh(const std::string& key) {
        auto it = display_.find(key);
        if (it == display_.end()) it = display_.emplace(key, ctx_.partMesh(key, kPartSegmentsDisplay)).first;
        return it->second;
    }

private:
    const BuildCtx& ctx_;
    std::mutex solidsMutex_;
    std::map<std::string, Solid> solids_;
    std::map<std::string, double> volumes_;
    std::map<std::string, Mesh> display_;
};

struct Assembly {
    BuildCtx& ctx;
    Document& doc;
    mutable PartCache parts;
    // Each body's solid, or none when the body is not closed.
    std::vector<std::optional<Solid>> bodySolids;
    // Per casting part, its metal joined with its own seats cut (post holes
    // left out) and its own prongs added, when shareParts found that the
    // piece is the union of these; empty otherwise. A part whose metal the
    // seats of another part cut into has those seats cut here as well, and
    // is then joined again on its own for casting (castAlone).
    std::vector<Solid> partJoins;
    std::vector<char> castAlone;
    // The production mesh's shells, measured when loose chips were looked
    // for; empty when chips were removed after.
    std::vector<ShellMeasure> pieceShells;

    // What the piece's join left, before it is written to the document.
    struct PieceJoin {
        bool noMetal = false;
        Solid solid;
        std::string failure;
        Mesh mesh;  // welded, when the join is usable and not empty
        std::vector<ShellMeasure> shells;  // the welded mesh's
    } pieceJoin;
    // What each casting part's join left, before it is written to the
    // document.
    struct PartJoin {
        bool anyBody = false, hasMetal = false;
        bool prongsAfterPiece = false;  // joined with the placed prongs as they were before the piece's chips went
        std::string failure;
        Solid solid;
        Mesh mesh;  // welded, when the join is usable and not empty
        std::vector<ShellMeasure> shells;  // the welded mesh's
        // What the join threw: the casting parts end there, with this error.
        nlohmann::json errors = nlohmann::json::array();
    };
    std::vector<PartJoin> partResults;

    explicit Assembly(BuildCtx& c) : ctx(c), doc(c.doc), parts(c) {}

    void bodies();
    void nameCrossingBodies();
    void shareParts();
    void volumes();
    void joinPiece();
    void writePiece();
    void joinCastingParts();
    PartJoin joinCastingPart(std::size_t part) const;
    PartJoin guardedCastingPart(std::size_t part) const;
    void writeCastingParts();
    void batches();

    // Makes every seat's and prong's solid now, in list order, so that
    // later joins on several threads only read the cache.
    void makePartSolids();
    std::vector<Solid> placed(const std::vector<PlacedProfile>& list, bool postHoles, int part) const;
    std::vector<Solid> partMetal(std::size_t part) const;
    BoundingBox placedBox(const PlacedProfile& p);
    Solid joined(std::vector<Solid> metal, int part, bool postHoles, std::string& failure,
                 std::vector<Solid> extraCutters = {}) const;
};

void Assembly::bodies() {
    for (const MetalBody& body : ctx.bodies) {
        doc.bodyMeshes.push_back(body.mesh);
        doc.opVolumes[body.op] += std::abs(body.mesh.signedVolume());
        Solid solid(body.mesh);
        if (solid.ok()) {
            if (exactIsCurrent(body)) solid = *body.exact;
            bodySolids.emplace_back(std::move(solid));
            continue;
        }
        bodySolids.emplace_back();
        Mesh welded = body.mesh;
        welded.weld(kBodyWeld);
        std::size_t open = 0, nonManifold = 0;
        welded.edgeStats(open, nonManifold);
        ctx.warnings.push_back({{"op", body.op},
                                {"warning", "body is not watertight: " + std::string(solid.statusText()) +
                                                " (open edges " + std::to_string(open) +
                                                ", non-manifold edges " + std::to_string(nonManifold) + ")"}});
    }
}

// After a join refused for an input that crosses itself: each body whose
// overlapping parts cannot be joined is named, so the user knows which op
// to redraw.
void Assembly::nameCrossingBodies() {
    for (std::size_t i = 0; i < ctx.bodies.size() && i < bodySolids.size(); ++i) {
        if (!bodySolids[i] || !bodySolids[i]->crossesItself()) continue;
        Solid resolved;
        if (boolean::resolveSelfCrossing(*bodySolids[i], resolved)) continue;
        ctx.warnings.push_back(
            {{"op", ctx.bodies[i].op}, {"warning", "body crosses itself: its overlapping parts could not be joined"}});
    }
}

void Assembly::volumes() {
    for (const PlacedProfile& p : ctx.placedProngs) doc.prongVolume += parts.volume(p.key);
    for (const PlacedProfile& s : ctx.seats)
        if (!isPostHole(s.key)) doc.seatVolume += parts.volume(s.key);
}

// Placed solids of the list; part < 0 takes every part. Each key's solid is
// made once, in list order; the placed copies are then made on all threads,
// each into its own slot.
void Assembly::makePartSolids() {
    for (const PlacedProfile& s : ctx.seats) parts.solid(s.key);
    for (const PlacedProfile& p : ctx.placedProngs) parts.solid(p.key);
}

std::vector<Solid> Assembly::placed(const std::vector<PlacedProfile>& list, bool postHoles, int part) const {
    std::vector<std::pair<const Solid*, const Xform*>> chosen;
    for (const PlacedProfile& p : list) {
        if (part >= 0 && p.part != part) continue;
        if (!postHoles && isPostHole(p.key)) continue;
        chosen.emplace_back(&parts.solid(p.key), &p.xform);
    }
    std::vector<Solid> out(chosen.size());
    tbb::parallel_for(std::size_t(0), chosen.size(), guardedBody([&](std::size_t k) {
        out[k] = chosen[k].first->transformed(*chosen[k].second);
    }));
    return out;
}

// The box of a placed seat or prong: its part's box, corners placed.
BoundingBox Assembly::placedBox(const PlacedProfile& p) {
    const BoundingBox own = parts.solid(p.key).bbox();
    BoundingBox box;
    if (!own.isValid()) return box;
    for (int k = 0; k < 8; ++k)
        box.grow(p.xform.apply(Point3(k & 1 ? own.max.x : own.min.x, k & 2 ? own.max.y : own.min.y,
                                      k & 4 ? own.max.z : own.min.z)));
    return box;
}

bool boxesMeet(const BoundingBox& a, const BoundingBox& b) {
    return a.isValid() && b.isValid() && a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y &&
           b.min.y <= a.max.y && a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// A union that comes back empty from inputs with metal in them has failed,
// whatever its status says: that must never reach the user as "ok".
Solid uniteChecked(std::span<const Solid> solids, bool& lost) {
    Solid u = unite(solids);
    if (u.ok() && u.empty())
        for (const Solid& s : solids) lost = lost || !s.empty();
    return u;
}

// The metal united in one batch, the seats cut in one batch, the prongs
// and the metal that laps over the stones added in one batch. `failure` gets the status word when the result is
// unusable for a reason other than the seats cutting everything away.
Solid Assembly::joined(std::vector<Solid> metal, int part, bool postHoles, std::string& failure,
                       std::vector<Solid> extraCutters) const {
    bool lost = false;
    Solid u = uniteChecked(metal, lost);
    std::vector<Solid> cutters = placed(ctx.seats, postHoles, part);
    for (Solid& c : extraCutters) cutters.push_back(std::move(c));
    if (!lost && !cutters.empty()) u = subtract(u, cutters);
    std::vector<Solid> withProngs{u};
    for (Solid& p : placed(ctx.placedProngs, true, part)) withProngs.push_back(std::move(p));
    for (std::size_t b = 0; b < ctx.bodies.size(); ++b)
        if (ctx.bodies[b].overSeats && bodySolids[b] && (part < 0 || ctx.bodies[b].part == part))
            withProngs.push_back(*bodySolids[b]);
    if (!lost && withProngs.size() > 1) u = uniteChecked(withProngs, lost);
    failure = lost ? std::string(Solid::statusText(Solid::Status::Failed))
              : u.ok() ? std::string()
                       : std::string(u.statusText());
    return u;
}

// The metal bodies of one casting part that its seats cut, in body order.
std::vector<Solid> Assembly::partMetal(std::size_t part) const {
    std::vector<Solid> own;
    for (std::size_t b = 0; b < ctx.bodies.size(); ++b)
        if (bodySolids[b] && !ctx.bodies[b].overSeats && ctx.bodies[b].part >= 0 &&
            static_cast<std::size_t>(ctx.bodies[b].part) == part)
            own.push_back(*bodySolids[b]);
    return own;
}

// A piece of several casting parts is the parts' metal, seats and prongs
// joined twice: all at once for the piece, part by part for casting. The
// piece is also the union of the parts each joined without their post
// holes, when each part's join cuts, besides its own seats, the seats of
// other parts that reach into its metal: the piece cuts every seat from all
// the metal before any prong is added. Each cast part is then its join less
// its post holes, unless a seat of another part cut its metal or one of its
// prongs reaches into its post hole: such a part (a hinged bail under the
// stones beside it) is joined again on its own for casting. Every other
// part's seats and prongs go through the booleans once. Otherwise (a part
// out of range or without metal, a join that fails, or every part to be
// joined again) nothing is shared and the piece and the parts are joined
// each on their own.
void Assembly::shareParts() {
    const std::size_t n = ctx.partNames.size();
    if (n < 2) return;
    auto inRange = [&](int part) { return part >= 0 && static_cast<std::size_t>(part) < n; };
    std::vector<std::vector<BoundingBox>> metal(n);
    for (std::size_t b = 0; b < ctx.bodies.size(); ++b) {
        if (!inRange(ctx.bodies[b].part)) return;
        if (bodySolids[b]) metal[static_cast<std::size_t>(ctx.bodies[b].part)].push_back(bodySolids[b]->bbox());
    }
    for (const auto& boxes : metal)
        if (boxes.empty()) return;
    std::vector<std::vector<const PlacedProfile*>> holes(n);
    // Per part, the seats of other parts whose boxes meet its metal.
    std::vector<std::vector<const PlacedProfile*>> reaching(n);
    for (const PlacedProfile& s : ctx.seats) {
        if (!inRange(s.part)) return;
        if (isPostHole(s.key)) {
            holes[static_cast<std::size_t>(s.part)].push_back(&s);
            continue;
        }
        const BoundingBox box = placedBox(s);
        for (std::size_t other = 0; other < n; ++other) {
            if (other == static_cast<std::size_t>(s.part)) continue;
            for (const BoundingBox& m : metal[other])
                if (boxesMeet(box, m)) {
                    reaching[other].push_back(&s);
                    break;
                }
        }
    }
    for (const PlacedProfile& p : ctx.placedProngs)
        if (!inRange(p.part)) return;
    makePartSolids();
    // A seat beside another part's metal (the stones of a lower tier under
    // the one above) may well meet its box; only one that cuts into that
    // metal makes the part's join cut it too, and the part is then cast from
    // a join of its own. Those seats are cut from the part's metal once,
    // together, to tell.
    std::vector<char> alone(n, 0);
    std::vector<std::vector<Solid>> foreign(n);
    for (std::size_t other = 0; other < n; ++other) {
        if (reaching[other].empty()) continue;
        std::vector<Solid> cutters;
        for (const PlacedProfile* s : reaching[other]) cutters.push_back(parts.solid(s->key).transformed(s->xform));
        const Solid whole = unite(partMetal(other));
        const Solid common = intersect(whole, unite(cutters));
        if (!whole.ok() || !common.ok()) return;
        if (!common.empty() && std::abs(common.volume()) > 0) {
            alone[other] = 1;
            foreign[other] = std::move(cutters);
        }
    }
    // A prong beside a post hole (the beads round the lower tier's stones)
    // may well meet its box; only one that reaches into the hole itself
    // keeps its part from being cast from the shared join.
    for (const PlacedProfile& p : ctx.placedProngs) {
        const std::size_t part = static_cast<std::size_t>(p.part);
        if (alone[part]) continue;
        const BoundingBox box = placedBox(p);
        for (const PlacedProfile* h : holes[part]) {
            if (!boxesMeet(box, placedBox(*h))) continue;
            const Solid common = intersect(parts.solid(p.key).transformed(p.xform), parts.solid(h->key).transformed(h->xform));
            if (!common.ok()) return;
            if (!common.empty() && std::abs(common.volume()) > 0) {
                alone[part] = 1;
                break;
            }
        }
    }
    // Sharing pays while the parts cast from their shares outweigh those
    // joined again (a part joined again costs what the piece's join of it
    // saved, and the union of the joins comes on top), by their metal.
    std::size_t sharedMetal = 0, aloneMetal = 0;
    for (std::size_t b = 0; b < ctx.bodies.size(); ++b)
        if (bodySolids[b])
            (alone[static_cast<std::size_t>(ctx.bodies[b].part)] ? aloneMetal : sharedMetal) +=
                bodySolids[b]->triangleCount();
    if (sharedMetal <= aloneMetal) return;
    // The parts' joins do not depend on one another: they run side by side,
    // each into its own slot.
    std::vector<Solid> joins(n);
    std::vector<std::string> failures(n);
    tbb::parallel_for(std::size_t(0), n, guardedBody([&](std::size_t i) {
        joins[i] = joined(partMetal(i), static_cast<int>(i), false, failures[i], std::move(foreign[i]));
    }));
    for (std::size_t i = 0; i < n; ++i)
        if (!failures[i].empty() || joins[i].empty()) return;
    partJoins = std::move(joins);
    castAlone = std::move(alone);
}

// The piece's join: from the parts' joins when they are shared, else all
// the metal, seats and prongs at once. Writes only the piece's own fields.
void Assembly::joinPiece() {
    std::vector<Solid> kept;
    for (std::size_t b = 0; b < bodySolids.size(); ++b)
        if (bodySolids[b] && !ctx.bodies[b].overSeats) kept.push_back(*bodySolids[b]);
    if (kept.empty()) {
        pieceJoin.noMetal = true;
        return;
    }
    // Stays if a step below throws: the piece failed, it is not "ok".
    doc.productionStatus = Solid::statusText(Solid::Status::Failed);
    std::string failure;
    Solid u;
    if (partJoins.empty()) {
        u = joined(std::move(kept), -1, false, failure);
    } else {
        bool lost = false;
        u = uniteChecked(partJoins, lost);
        failure = lost ? std::string(Solid::statusText(Solid::Status::Failed))
                  : u.ok() ? std::string()
                           : std::string(u.statusText());
    }
    if (failure.empty() && !u.empty()) {
        pieceJoin.mesh = weldedMesh(u);
        pieceJoin.shells = shellMeasures(pieceJoin.mesh);
    }
    pieceJoin.failure = std::move(failure);
    pieceJoin.solid = std::move(u);
}

void Assembly::writePiece() {
    if (pieceJoin.noMetal) {
        doc.productionStatus = "no metal bodies";
        return;
    }
    const Solid& u = pieceJoin.solid;
    if (!pieceJoin.failure.empty()) {
        doc.productionStatus = pieceJoin.failure;
        if (u.status() == Solid::Status::SelfCrossing) nameCrossingBodies();
        return;
    }
    doc.productionStatus = std::string(u.statusText());
    if (u.empty()) return;
    Mesh mesh = std::move(pieceJoin.mesh);
    ctx.castPieces = stripLooseChips(ctx, mesh, "the piece", &pieceShells, &pieceJoin.shells);
    doc.productionMesh = std::move(mesh);
    doc.productionOk = true;
}

// One casting part's join: its share less its post holes, or its metal,
// seats (post holes too) and prongs joined on their own. Reads only.
Assembly::PartJoin Assembly::joinCastingPart(std::size_t i) const {
    PartJoin out;
    const int part = static_cast<int>(i);
    for (std::size_t b = 0; b < ctx.bodies.size(); ++b)
        if (ctx.bodies[b].part == part) out.anyBody = true;
    std::vector<Solid> metal = partMetal(i);
    out.hasMetal = !metal.empty();
    if (!out.hasMetal) return out;
    Solid p;
    if (partJoins.empty() || castAlone[i]) {
        out.prongsAfterPiece = true;
        p = joined(std::move(metal), part, true, out.failure);
    } else {
        p = partJoins[i];
        std::vector<Solid> holes;
        for (const PlacedProfile& s : ctx.seats)
            if (s.part == part && isPostHole(s.key)) holes.push_back(parts.solid(s.key).transformed(s.xform));
        if (!holes.empty()) p = subtract(p, holes);
        if (!p.ok()) out.failure = std::string(p.statusText());
    }
    if (out.failure.empty() && !p.empty()) {
        out.mesh = weldedMesh(p);
        out.shells = shellMeasures(out.mesh);
    }
    out.solid = std::move(p);
    return out;
}

Assembly::PartJoin Assembly::guardedCastingPart(std::size_t i) const {
    PartJoin out;
    nlohmann::json errors = nlohmann::json::array();
    guardedInto(errors, "the casting parts", [&] { out = joinCastingPart(i); });
    out.errors = std::move(errors);
    return out;
}

// The casting parts' joins, side by side, each into its own slot.
void Assembly::joinCastingParts() {
    const std::size_t n = ctx.partNames.size();
    if (n < 2) return;
    partResults.assign(n, PartJoin());
    tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) { partResults[i] = guardedCastingPart(i); });
}

void Assembly::writeCastingParts() {
    if (ctx.partNames.size() < 2) return;
    for (std::size_t i = 0; i < ctx.partNames.size(); ++i) {
        const std::string& name = ctx.partNames[i];
        PartJoin& r = partResults[i];
        if (!r.errors.empty()) {
            for (nlohmann::json& e : r.errors) ctx.errors.push_back(std::move(e));
            return;
        }
        if (!r.hasMetal) {
            warnAssemble(ctx, "casting part '" + name + "' is left out: " +
                                  (r.anyBody ? "none of its metal bodies is watertight" : "it has no metal body"));
            continue;
        }
        if (!r.failure.empty() || r.solid.empty()) {
            warnAssemble(ctx, "casting part '" + name + "' is left out: " +
                                  (r.failure.empty() ? std::string("nothing of its metal is left after the seats are cut")
                                                     : "joining its metal failed (" + r.failure + ")"));
            continue;
        }
        Mesh mesh = std::move(r.mesh);
        stripLooseChips(ctx, mesh, name, nullptr, &r.shells);
        doc.castingParts.emplace_back(name, std::move(mesh));
    }
}

void Assembly::batches() {
    doc.batches.clear();
    doc.creaseOnFirstUse(std::nullopt);

    Batch metal;
    metal.name = "metal";
    metal.kind = 0;
    if (const Alloy* alloy = findAlloy(doc.metal))
        metal.colour = {alloy->color[0], alloy->color[1], alloy->color[2], 1.0f};
    metal.addInstance(Xform::identity());
    if (doc.productionOk) {
        // Creasing keeps every triangle, so the batch draws something
        // exactly when the production mesh has a triangle; its mesh is made
        // when something first draws it.
        if (doc.productionMesh.triangleCount() >= 1) {
            doc.creaseOnFirstUse(doc.batches.size(), kDisplayCrease);
            doc.batches.push_back(std::move(metal));
        }
    } else {
        Mesh raw;
        for (const MetalBody& body : ctx.bodies) raw.append(body.mesh);
        for (const PlacedProfile& p : ctx.placedProngs) raw.append(parts.displayMesh(p.key), p.xform);
        metal.mesh = creaseNormals(raw, kDisplayCrease);
        if (metal.mesh.triangleCount() >= 1) doc.batches.push_back(std::move(metal));
    }

    std::map<std::string, Batch> stones;  // ascending byte order of batch keys
    std::map<std::string, std::size_t> notDrawn;
    std::map<std::string, std::string> why;
    for (const Stone& stone : doc.stones) {
        const GemKind& gem = stoneGem(doc.recipe, stone);
        const bool diamond = std::string_view(gem.key) == "diamond";
        const std::string key = diamond ? stone.key : stone.key + " " + gem.key;
        auto it = stones.find(key);
        if (it == stones.end()) {
            std::string error;
            const GemCut* cut = gemCut(stone.cut, stone.ratio, &error);
            if (!cut) {
                ++notDrawn[stone.key];
                why[stone.key] = error;
                continue;
            }
            Batch batch;
            batch.name = "stones " + key;
            batch.kind = 1;
            batch.colour = {gem.color[0], gem.color[1], gem.color[2], 1.0f};
            batch.mesh = cut->mesh.faceted();
            it = stones.emplace(key, std::move(batch)).first;
        }
        it->second.addInstance(stone.frame * Xform::scale(Point3(0, 0, 0), stone.width, stone.width,
                                                          stone.width * stone.depthScale));
    }
    for (auto& [key, batch] : stones) doc.batches.push_back(std::move(batch));
    for (const auto& [key, count] : notDrawn)
        warnAssemble(ctx, std::to_string(count) + " stone(s) of key '" + key +
                              "' are not drawn: their cut could not be made (" + why[key] + ")");
}

}  // namespace

const GemKind& stoneGem(const nlohmann::json& recipe, const Stone& stone) {
    const GemKind& diamond = gemKinds().front();
    const auto named = [&](const nlohmann::json& v) -> const GemKind& {
        const GemKind* kind = findGemKind(v.get<std::string>());
        return kind ? *kind : diamond;
    };
    if (!recipe.is_object()) return diamond;
    const auto gems = recipe.find("gems");
    if (gems == recipe.end()) return diamond;
    if (gems->is_string()) return named(*gems);
    if (!gems->is_object()) return diamond;
    if (const auto own = gems->find(stone.op); own != gems->end() && own->is_string()) return named(*own);
    if (const auto all = gems->find("*"); all != gems->end() && all->is_string()) return named(*all);
    return diamond;
}

void assemble(BuildCtx& ctx) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    Assembly a(ctx);
    // The .3dm model's layers, metal bodies and stones read nothing the
    // steps below write, so they are made on a thread of its own while
    // they join the metal; its warnings and errors are added where a model made after
    // them would have added its own.
    ModelBuild model(ctx);
    nlohmann::json modelErrors = nlohmann::json::array(), checkErrors = nlohmann::json::array();
    const auto modelOfOps = [&] { guardedInto(modelErrors, "the .3dm model", [&] { model.fromOps(); }); };
    std::optional<std::jthread> modelThread;
    try {
        modelThread.emplace(modelOfOps);
    } catch (...) {
        modelOfOps();
    }
    guarded(ctx, "joining the metal bodies", [&] { a.bodies(); });
    // A failed first step may leave fewer solids than bodies.
    a.bodySolids.resize(ctx.bodies.size());
    guarded(ctx, "measuring prongs and seats", [&] { a.volumes(); });
    // The piece's join and the casting parts' joins only read what the
    // steps before made, so they run side by side; what they leave is then
    // written in order, the piece first, as one after the other would.
    nlohmann::json pieceErrors = nlohmann::json::array();
    bool shared = false, pieceJoined = false;
    guardedInto(pieceErrors, "the production mesh", [&] {
        a.shareParts();
        shared = true;
    });
    tbb::parallel_invoke(
        [&] {
            if (!shared) return;
            guardedInto(pieceErrors, "the production mesh", [&] {
                a.joinPiece();
                pieceJoined = true;
            });
        },
        [&] { a.joinCastingParts(); });
    const std::size_t prongsBefore = ctx.placedProngs.size();
    if (pieceJoined) guardedInto(pieceErrors, "the production mesh", [&] { a.writePiece(); });
    for (nlohmann::json& e : pieceErrors) ctx.errors.push_back(std::move(e));
    // Prongs the piece lost as loose chips are left out of the parts joined
    // on their own, as they would be joined after the piece.
    if (ctx.placedProngs.size() != prongsBefore)
        for (std::size_t i = 0; i < a.partResults.size(); ++i)
            if (a.partResults[i].prongsAfterPiece) a.partResults[i] = a.guardedCastingPart(i);
    a.writeCastingParts();
    warnKeptMarks(ctx);
    const Clock::time_point t1 = Clock::now();
    guarded(ctx, "the display batches", [&] { a.batches(); });
    modelThread.reset();  // joins it
    const auto takeModelWarnings = [&] {
        for (nlohmann::json& w : model.warnings) ctx.warnings.push_back(std::move(w));
        model.warnings = nlohmann::json::array();
    };
    takeModelWarnings();
    // The rest of the model (prongs, cutters, curves, the production mesh)
    // and the production checks
    // only read what the steps above made, each writing its own result (the
    // model its warnings, the checks nothing else), so they run side by
    // side; their errors are added in this order whichever failed first.
    tbb::parallel_invoke(
        [&] {
            if (modelErrors.empty())
                guardedInto(modelErrors, "the .3dm model", [&] { model.afterJoining(); });
        },
        [&] {
            guardedInto(checkErrors, "the production checks",
                        [&] { ctx.doc.validation = validateBuild(ctx, &a.pieceShells); });
        });
    takeModelWarnings();
    ctx.doc.model = std::move(model.model);
    for (nlohmann::json* errors : {&modelErrors, &checkErrors})
        for (nlohmann::json& e : *errors) ctx.errors.push_back(std::move(e));
    const Clock::time_point t2 = Clock::now();
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / 1000000;
    };
    ctx.log.push_back({{"timing_ms", {{"production", ms(t1 - t0)}, {"model_and_validation", ms(t2 - t1)}}}});
}

}  // namespace gw
