// The production checks on the metal itself: watertight, thick enough, in
// one piece, and clear of what is set under raised parts.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kernel/geometry/mesh_measures.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/recipe/production_checks.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/regions/region_islands.h"
#include "kernel/stones/gem_model.h"

namespace gw {

namespace {

using nlohmann::json;

json roundedPoint(const Point3& p, int decimals) {
    return json::array({roundDecimals(p.x, decimals), roundDecimals(p.y, decimals),
                        roundDecimals(p.z, decimals)});
}

json roundedVector(const Vector3& v, int decimals) {
    return json::array({roundDecimals(v.x, decimals), roundDecimals(v.y, decimals),
                        roundDecimals(v.z, decimals)});
}

// The wall a recipe op asks for, or a negative number when the op makes no
// wall the check looks at. Values that are not numbers count as their
// defaults: the op itself reports them, and this check still covers the op.
double candidateWall(const json& op, const std::string& name) {
    // Only a tier with a `hollow` object has a wall here; a solid one gives -1. The thinner of
    // wall and top counts: a hollow with wall 0.7 and no top gives min(0.7, 1.0) = 0.7.
    if (name == "tier") {
        const auto hollow = op.find("hollow");
        if (hollow == op.end() || !hollow->is_object()) return -1;
        return std::min(jnum(*hollow, "wall", 0.8), jnum(*hollow, "top", 1.0));
    }
    if (name == "gallery") return std::min(jnum(op, "rib", 0.6), jnum(op, "thickness", 0.8));
    if (name == "bail") return jnum(op, "thickness", 1.6);
    return -1;
}

}  // namespace

void checkProductionWatertight(const Document& doc, json& checks) {
    std::size_t open = 0;
    std::size_t nonManifold = 0;
    json at = json::array();
    if (!doc.productionMesh.empty()) {
        // Welding closes seams the boolean wrote as separate vertices, so
        // only real holes and fins are counted. The welded copy is made
        // only to show where the fins are.
        weldedEdgeStats(doc.productionMesh, 1e-6, open, nonManifold);
        if (nonManifold > 0) {
            Mesh welded = doc.productionMesh;
            // The tolerance must stay the one given to weldedEdgeStats above, or the points shown
            // could belong to other fins than those counted.
            welded.weld(1e-6);
            for (const Point3& p : welded.nonManifoldEdgeMidpoints(5)) at.push_back(roundedPoint(p, 2));
        }
    }
    json value = {{"boundary_edges", open}, {"non_manifold_edges", nonManifold}};
    if (nonManifold > 0) value["at"] = std::move(at);
    // Zero counts alone are not enough: an empty mesh is not measured and leaves both at 0, so
    // `productionOk` must hold too.
    checks.push_back(checkRecord("production_watertight",
                                 doc.productionOk && open == 0 && nonManifold == 0, std::move(value),
                                 doc.productionStatus, "error"));
}

// Judges the walls the recipe asks for, not those of the finished mesh. `ops` may be an array or
// an object, whose values are then walked; a recipe of another shape adds no record.
void checkMinWall(const json& recipe, json& checks) {
    if (!recipe.is_object()) return;
    const auto ops = recipe.find("ops");
    if (ops == recipe.end() || !(ops->is_array() || ops->is_object())) return;

    double smallest = 1e9;
    std::string smallestOp;
    for (const json& op : *ops) {
        if (!op.is_object()) continue;
        const double wall = candidateWall(op, jstr(op, "op", ""));
        // The -1 of an op without a wall is skipped here, and the strict comparison keeps the
        // first op when two ask for the same thinnest wall.
        if (wall >= 0 && wall < smallest) {
            smallest = wall;
            smallestOp = jstr(op, "id", "");
        }
    }
    if (!(smallest < 1e8)) return;
    // The limit sits a hair under 0.6 so that a 0.6 carrying floating-point error passes, while
    // 0.59 fails.
    checks.push_back(checkRecord("min_wall", smallest >= 0.599999999,
                                 {{"min_mm", roundDecimals(smallest, 3)}, {"op", smallestOp}},
                                 "casting needs walls of at least 0.6 mm", "error"));
}

// Appends one record for the part, pass or fail, and returns whether it holds together. A shell is
// too small below 1 % of the largest or below 1 mm3, whichever is greater: with a largest of 300
// mm3 the limit is 3, with 50 it stays at 1. The main part must not have two shells at all;
// another part may have several if each reaches the limit.
bool partPieces(const Document& doc, const std::string& name, const std::vector<ShellMeasure>& shells, bool isMain,
                json& partRecords) {
    std::vector<double> volumes;
    volumes.reserve(shells.size());
    double largest = 0;
    for (const ShellMeasure& shell : shells) {
        volumes.push_back(std::abs(shell.volume));
        largest = std::max(largest, volumes.back());
    }
    const double small = std::max(0.01 * largest, 1.0);

    bool passes = !isMain || shells.size() < 2;
    // Written as a negation so that a NaN volume fails as well. A lone shell is tested too, so a
    // single piece under 1 mm3 does not pass.
    for (const double v : volumes)
        if (!(v >= small)) passes = false;

    json record = {{"part", name}, {"pieces", shells.size()}};
    if (shells.size() >= 2) {
        json pieces = json::array();
        for (std::size_t k = 0; k < shells.size(); ++k) {
            const Point3 centre = shells[k].box.center();
            json piece = {{"volume_mm3", roundDecimals(volumes[k], 2)}, {"at", roundedPoint(centre, 2)}};
            if (!(volumes[k] >= small)) {
                // A loose chip is most often the tip of a prong that missed
                // the metal; naming it tells the user which op to look at.
                const Prong* nearest = nullptr;
                double best = std::numeric_limits<double>::infinity();
                for (const Prong& p : doc.prongs) {
                    // Measured from the prong's base to the centre of the chip's box; a chip with
                    // no base within 1.5 mm is listed without a prong.
                    const double d = distance(p.base, centre);
                    if (d < best) {
                        best = d;
                        nearest = &p;
                    }
                }
                if (nearest && best < 1.5) {
                    piece["prong_of"] = nearest->op;
                    piece["prong_base"] = roundedPoint(nearest->base, 2);
                    piece["prong_axis"] = roundedVector(nearest->axis, 2);
                }
            }
            pieces.push_back(std::move(piece));
        }
        record["piece_list"] = std::move(pieces);
    }
    partRecords.push_back(std::move(record));
    return passes;
}

// With two or more part names each casting part is judged alone, the first in `castingParts` as
// the main one; otherwise the whole production mesh is judged as one main part. `pieceShells` must
// hold the shells of that production mesh; when null or empty, they are measured here.
void checkOnePiece(const BuildCtx& ctx, json& checks, const std::vector<ShellMeasure>* pieceShells) {
    const Document& doc = ctx.doc;
    json parts = json::array();
    bool ok = true;
    if (ctx.partNames.size() >= 2) {
        for (std::size_t k = 0; k < doc.castingParts.size(); ++k) {
            const auto& [name, mesh] = doc.castingParts[k];
            if (!partPieces(doc, name, shellMeasures(mesh), k == 0, parts)) ok = false;
        }
    } else if (!doc.productionMesh.empty()) {
        const bool measured = pieceShells && !pieceShells->empty();
        ok = partPieces(doc, "all", measured ? *pieceShells : shellMeasures(doc.productionMesh), true, parts);
    }
    if (parts.empty()) return;
    checks.push_back(checkRecord(
        "one_piece", ok, std::move(parts),
        "the main casting is one connected piece and nothing small floats loose (parts on posts may "
        "be several pieces)",
        "error"));
}

void checkCastingPartsWatertight(const BuildCtx& ctx, json& checks) {
    if (ctx.partNames.size() < 2) return;
    const Document& doc = ctx.doc;
    // A part whose metal failed to join is missing here, and fails the check.
    bool ok = doc.castingParts.size() == ctx.partNames.size();
    json parts = json::array();
    for (const auto& [name, mesh] : doc.castingParts) {
        std::size_t open = 0;
        std::size_t nonManifold = 0;
        mesh.edgeStats(open, nonManifold);
        if (open > 0 || nonManifold > 0) ok = false;
        parts.push_back({{"part", name},
                         {"open_edges", open},
                         {"non_manifold_edges", nonManifold},
                         {"volume_mm3", roundDecimals(std::abs(mesh.signedVolume()), 1)}});
    }
    checks.push_back(checkRecord("casting_parts_watertight", ok, std::move(parts),
                                 "each separately cast part is watertight", "error"));
}

// For each part footprint, finds the highest top among the prongs and stones that start below its
// underside and inside its outline, and compares the two heights. With an underside at 5.0 and a 5
// mm wide stone at z 3.2 whose crown is 0.16 of its width, the top is 3.2 + 0.8 = 4.0 and the
// clearance 1.0.
void checkLayerClearance(const BuildCtx& ctx, json& checks) {
    if (ctx.partNames.size() < 2) return;
    const Document& doc = ctx.doc;
    for (const auto& [index, footprint] : ctx.partFootprints) {
        const auto& [outline, underside] = footprint;
        double top = -1e9;
        for (const Prong& p : doc.prongs) {
            // 0.9 is the cosine of about 26 degrees from upright; prongs pointing down have a
            // negative z and drop out too.
            if (!(p.axis.unitized().z > 0.9)) continue;  // leaning prongs do not reach up
            if (!(p.base.z < underside) || !regionContains(outline, p.base.x, p.base.y)) continue;
            top = std::max(top, p.base.z + p.height);
        }
        for (const Stone& s : doc.stones) {
            const Point3 c = s.frame.apply(Point3::origin());
            if (!(c.z < underside) || !regionContains(outline, c.x, c.y)) continue;
            const GemCut* cut = gemCut(s.cut, s.ratio);
            if (!cut) cut = gemCut(s.cut, 0);
            top = std::max(top, c.z + cut->crown * s.width);
        }
        // Still at the start value: nothing is set under this part, so it gets no record.
        if (top < -1e8) continue;
        const std::string part = index >= 0 && static_cast<std::size_t>(index) < ctx.partNames.size()
                                     ? ctx.partNames[static_cast<std::size_t>(index)]
                                     : std::to_string(index);
        // Negative when something reaches into the part: a top at 5.2 under an underside at 5.0
        // gives -0.2 and fails, as does a gap of 0.04.
        const double clearance = underside - top;
        checks.push_back(checkRecord(
            "layer_clearance", clearance >= 0.05,
            {{"part", part}, {"clearance_mm", roundDecimals(clearance, 3)}},
            "a part on posts must clear the stones and prongs set underneath it (raise `standoff`)",
            "error"));
    }
}

}  // namespace gw
