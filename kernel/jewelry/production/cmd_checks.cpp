// The casting checks' rows: stones held, gold showing, pieces and parts,
// watertightness, beads on metal, bail swing, thin metal, the finger hole
// and overlapping stones.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "kernel/geometry/mesh_tree.h"
#include "kernel/geometry/wall_thickness.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/small_math.h"
#include "kernel/jewelry/parts/bail_swing.h"
#include "kernel/jewelry/production/cmd_production.h"
#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/recipe/file_validation.h"
#include "kernel/regions/region.h"
#include "kernel/stones/setting_analysis.h"
#include "kernel/stones/setting_records.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Rounds to the nearest multiple of `step`: 0.3456 with step 0.01 gives 0.35.
double roundTo(double value, double step) { return std::round(value / step) * step; }

json roundedPoint(const Point3& p) {
    return json::array({roundTo(p.x, 0.01), roundTo(p.y, 0.01), roundTo(p.z, 0.01)});
}

// Boxes that merely touch count as overlapping; an invalid box overlaps nothing.
bool boxesOverlap(const BoundingBox& a, const BoundingBox& b) {
    return a.isValid() && b.isValid() && a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y &&
           b.min.y <= a.max.y && a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// The wall numbers of the thin_metal detail: six decimals, first four
// characters (0.3 reads 0.30, 10 reads 10.0).
std::string fourCharacters(double value) {
    // The text is cut, not rounded: 0.309 reads 0.30.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return std::string(buffer).substr(0, 4);
}

// The gold showing of every paved area whose face and size are as paved.
json goldShowing(JewelryRun& run, const std::vector<ProngShape>& shapes) {
    // Each area is rebuilt from the outline stored on its object, then the stones and beads
    // standing on it are brought into the face's flat coordinates and measured there. An entry
    // that cannot be read or no longer fits is skipped without a message, so a missing row does
    // not mean that no gold shows.
    Model& model = run.model;
    json settings = json::array();
    for (const DisplayObject& row : model.display()) {
        if (row.hidden) continue;
        const ModelObject* object = model.component(row.id);
        if (!object) continue;
        const std::string areasText = object->attributes.userStrings.get("vorlik.pave_areas");
        if (areasText.empty()) continue;
        // With exceptions turned off, broken text gives a discarded value, which is not an array
        // and is skipped by the next test.
        const json areas = json::parse(areasText, nullptr, false);
        if (!areas.is_array() || areas.empty()) continue;
        const std::unique_ptr<Brep> brep = brepOf(object->geometry.get());
        if (!brep) continue;
        for (const json& entry : areas) {
            if (!entry.is_object() || !entry.contains("paths")) continue;
            const json faceValue = entry.value("face", json(-1));
            if (!faceValue.is_number()) continue;
            const long long face = faceValue.get<long long>();
            // The stored index may point past the end if the object's faces have changed since
            // paving.
            if (face < 0 || face >= static_cast<long long>(brep->faces.size())) continue;
            FaceMap map;
            try {
                // A face that cannot be flattened loses its own entry; the other areas are still
                // measured.
                map.build(*brep, brep->faces[std::size_t(face)]);
            } catch (const std::exception&) {
                continue;
            }
            Loops2 loops;
            if (!entry["paths"].is_array()) continue;
            for (const json& loop : entry["paths"]) {
                if (!loop.is_array()) continue;
                Loop2 points;
                for (const json& uv : loop)
                    if (uv.is_array() && uv.size() >= 2 && uv[0].is_number() && uv[1].is_number())
                        points.emplace_back(uv[0].get<double>(), uv[1].get<double>());
                if (!points.empty()) loops.push_back(std::move(points));
            }
            const Region region = regionFromPaths(loops, false);
            if (region.empty()) continue;
            const double stored = entry.value("area_mm2", 0.0);
            const double area = std::fabs(region.area());
            // The outline is laid on today's face and must still cover the stored area within 1%
            // plus 0.01 mm². A stored 50 mm² allows a difference of 0.51; beyond that the face is
            // taken as changed and the old outline no longer describes the pavé.
            if (std::fabs(area - stored) > 0.01 * stored + 0.01) continue;
            std::vector<Circle2> circles;
            for (const auto& [stoneId, stone] : run.stonesWithIds()) {
                const ModelObject* so = model.component(stoneId);
                // A stone belongs to this object by its stored link, not by being near it.
                if (!so || so->attributes.userStrings.get("vorlik.on") != row.id) continue;
                Point2 uv;
                // The stone enters as a circle of half its width round its centre; one that uvNear
                // cannot place on this face is left out.
                if (uvNear(map, stone.frame * Point3(0, 0, 0), 1.0, uv)) circles.push_back({uv.x, uv.y, stone.width / 2});
            }
            // With no stones found the figure would be a misleading 100% gold, so the area gets no
            // entry.
            if (circles.empty()) continue;
            std::vector<Prong2> beads;
            for (const ProngShape& shape : shapes) {
                // Just beads are counted as metal over the stones; other prong shapes are ignored
                // here.
                if (!shape.bead) continue;
                Point2 uv;
                if (!uvNear(map, shape.base, 0.3, uv)) continue;
                Prong2 bead;
                bead.x = uv.x, bead.y = uv.y, bead.d = shape.diameter;
                beads.push_back(bead);
            }
            const double diamond = diamondShowing(region, circles, beads);
            // What is not visible diamond counts as gold: 32.5 mm² of diamond on 50 mm² gives
            // 0.35. The floor on the area prevents a division by zero, and the clamp keeps
            // rounding errors in the areas from leaving 0 to 1.
            const double gold = roundTo(std::clamp(1 - diamond / std::max(area, 1e-9), 0.0, 1.0), 0.001);
            settings.push_back({{"id", row.id},
                                {"face", face},
                                {"stones", circles.size()},
                                {"set_area_mm2", roundTo(area, 0.01)},
                                {"diamond_mm2", roundTo(diamond, 0.01)},
                                {"gold_showing", gold}});
        }
    }
    return settings;
}

// The finger_clear row when the metal reads as a ring about Y. The shape is
// read on the metal before its seats are cut (shape), when there is one: a
// ray through a seat hole would otherwise take a ring for an open piece. A
// ring's finger hole goes right through it, which tells it from a hollow
// piece round the origin.
void fingerClear(JewelryRun& run, const Mesh& mesh, const MeshTree& shape, json& rows) {
    // The early returns below add no row at all: a missing finger_clear row means that the metal
    // did not read as a ring, not that it passed. Past those tests, metal and stones are measured
    // against the hole that was found.
    if (mesh.triangleCount() == 0) return;
    const bool shaped = shape.mesh.triangleCount() > 0;
    // Left empty when `shape` is used, so no second tree of the full mesh is built. It must stay
    // in scope as long as `tree` refers to it.
    const MeshTree own(shaped ? Mesh() : mesh);
    const MeshTree& tree = shaped ? shape : own;
    // The ring is expected round the Y axis through the origin. Metal within 60 mm either way
    // along Y closes the hole, so the piece is not a ring.
    for (const double side : {1.0, -1.0}) {
        MeshTree::Hit hit;
        if (tree.ray(Point3(0, 0, 0), Vector3(0, side, 0), 0, 60, hit)) return;
    }
    int hits = 0;
    std::vector<double> down;
    for (int k = 0; k < 24; ++k) {
        // The rays fan out in the XZ plane every 15°. The 0.37 offset starts them at 5.55° from
        // +Z, so none runs exactly along the X or Z axis.
        const double theta = (k + 0.37) * kTwoPi / 24;
        const Vector3 dir(std::sin(theta), 0, std::cos(theta));
        MeshTree::Hit hit;
        if (!tree.ray(Point3(0, 0, 0), dir, 0, 60, hit)) {
            // The 12 rays in the lower half must all hit metal. A miss in the upper half is
            // accepted, since a ring may be open there.
            if (dir.z <= 0) return;  // open below: no ring
            continue;
        }
        ++hits;
        // Keeps the rays steeply downward, seven of the 24 (k = 9 to 15), which read the inside of
        // the band where it should be plain and round.
        if (dir.z < -0.6) down.push_back(hit.distance);
    }
    // With the 12 lower rays hitting, at least 4 of the 12 upper ones must hit too.
    if (hits < 16) return;
    std::sort(down.begin(), down.end());
    // The median, the fourth of seven sorted distances, is the finger hole's radius; one odd ray
    // does not shift it much.
    const double median = down.empty() ? 0 : down[down.size() / 2];
    // A radius outside 3 to 20 mm is not taken as a finger hole.
    if (!(median > 3 && median < 20)) return;
    int far = 0;
    for (const double d : down)
        if (std::fabs(d - median) > 0.3) ++far;
    // One of the seven distances may be more than 0.3 mm off; two or more mean that the bottom is
    // not round about Y.
    if (far > 1) return;

    // The 0.1 mm margin keeps the band's own inner surface from counting as an intrusion. With a
    // median of 8.5 the limit is 8.4, and a vertex 8.3 from the axis reaches 0.1 deep, over the
    // 0.05 allowed below.
    const double radius = median - 0.1;
    double deepest = 0;
    Point3 deepestAt;
    // This measures the finished casting mesh rather than `tree`, so prongs that poke into the
    // hole are found although the ring was recognised without them.
    for (std::size_t v = 0; v < mesh.vertexCount(); ++v) {
        const Point3 p = mesh.vertex(std::uint32_t(v));
        const double reach = radius - std::hypot(p.x, p.z);
        if (reach > deepest) deepest = reach, deepestAt = p;
    }
    json inHole = json::array();
    std::size_t count = 0;
    for (const auto& [id, stone] : run.stonesWithIds()) {
        const Point3 c = stone.frame * Point3(0, 0, 0);
        const Vector3 a = (stone.frame * Vector3(0, 0, 1)).unitized();
        // The helper axis changes when the stone's axis is near Z, because a cross product of
        // nearly parallel vectors would give no usable direction.
        const Vector3 u = cross(a, std::fabs(a.z) >= 0.9 ? Vector3(1, 0, 0) : Vector3(0, 0, 1)).unitized();
        const Vector3 v = cross(a, u);
        // The first probe stands for the stone's tip: 0.72 of the depth below its centre, or 0.45
        // of its width when no depth is known. A stone 2 mm wide without a depth is probed 0.9 mm
        // down.
        std::vector<Point3> probes{c - a * (stone.depth > 0 ? 0.72 * stone.depth : 0.45 * stone.width)};
        // Twelve more probes, every 30°, follow the stone's real outline, so a long stone is
        // tested at its ends too.
        for (int k = 0; k < 12; ++k) {
            const double t = k * std::numbers::pi / 6;
            const Vector3 d = u * std::cos(t) + v * std::sin(t);
            probes.push_back(c + d * stone.extentToward(d));
        }
        if (std::none_of(probes.begin(), probes.end(), [&](const Point3& p) { return std::hypot(p.x, p.z) < radius; }))
            continue;
        // The count covers every stone inside the hole, but just the first 12 are listed.
        if (++count <= 12) inHole.push_back({{"at", cmd::pointJ(c)}, {"size", roundTo(stone.width, 0.01)}});
    }
    // Either metal or stones can fail the row. As its value counts stones alone, a failed row with
    // value 0 means metal in the hole.
    const bool ok = deepest < 0.05 && count == 0;
    addCheckRow(rows, "finger_clear", ok, count,
                "stones (value) or metal inside the ring's finger hole (inner diameter " + fmt2(2 * median) +
                    " mm, read under the band): they press on the finger; keep stones and their culets out of reach "
                    "of the finger, and the metal round it");
    if (!inHole.empty()) rows.back()["stones"] = inHole;
    if (deepest >= 0.05) rows.back()["metal"] = {{"deepest_mm", roundTo(deepest, 0.01)}, {"at", cmd::pointJ(deepestAt)}};
}

}  // namespace

// Gathers what addCastingRows later reports as stones_held and gold_showing. Stones that the judge
// finds in a setting are passed over; the others are judged by the angles of their grips. The same
// prong shapes are then reused for the gold measure.
StoneChecks checkStones(JewelryRun& run) {
    StoneChecks out;
    const GripJudge judge(run);
    // Kept apart from the list of loose stones, so the report can tell "no prongs known at all"
    // from "prongs that do not hold".
    out.anyProngShape = !judge.shapes.empty();
    for (const auto& [id, stone] : run.stonesWithIds()) {
        if (judge.inSetting(id, stone)) continue;
        const Point3 c = stone.frame * Point3(0, 0, 0);
        std::vector<double> angles = judge.angles(id, stone);
        if (gripsHold(angles)) continue;
        // The opening is in radians here and is reported in whole degrees.
        const double opening = widestOpening(angles);
        out.notHeld.push_back({{"at", roundedPoint(c)},
                               {"size", stone.width},
                               {"grips", angles.size()},
                               {"opening_deg", std::round(opening * 180 / std::numbers::pi)},
                               {"id", id}});
    }
    out.settings = goldShowing(run, judge.shapes);
    return out;
}

// Appends the rows in a fixed order from one joined casting. Extra details go onto `rows.back()`,
// so such a line must come right after its own addCheckRow; a row added in between would receive
// them instead. Some rows appear only when there is something to measure, such as parts, metal,
// paved areas or bails.
void addCastingRows(JewelryRun& run, const JoinCache& join, const StoneChecks& stones, StageTimer& timer,
                    json& rows) {
    Model& model = run.model;
    const json& args = run.args;
    const double minWall = cmd::num(args, "min_wall", 0.3);
    const double maxThinArea = cmd::num(args, "max_thin_area", 10);
    const bool cutOn = cmd::flag(args, "cut_seats", true);

    // closed_metal: open metal and, beside it, seat cutters that could not
    // be closed (their seats are missing from the casting).
    {
        // Open objects and dropped cutters are added together in the row's value, and either one
        // fails it.
        const std::size_t open = join.openObjects.size(), openCutters = join.droppedCutters.size();
        std::string detail = open == 0 ? "every metal object is a closed solid" : "open objects are left out of the metal";
        if (openCutters > 0)
            detail += "; " + std::to_string(openCutters) +
                      " seat cutter(s) could not be closed: their seats are not cut (open_cutters lists them)";
        addCheckRow(rows, "closed_metal", open == 0 && openCutters == 0, open + openCutters, detail);
        if (openCutters > 0) rows.back()["open_cutters"] = join.droppedCutters;
    }

    // Pieces: the shells of the casting, or the main pieces beside the parts.
    const std::vector<Mesh::Shell> shells = join.productionMesh.shellVolumes();
    std::size_t mainPieces = 0;
    if (join.parts.empty()) {
        for (const Mesh::Shell& s : shells)
            if (s.volume > 1e-9) ++mainPieces;
    } else {
        // With parts present the shells alone cannot say which piece is which, so piecesOf assigns
        // them; a negative `part` marks a piece of the main metal.
        const std::vector<PieceOf> pieces = piecesOf(join.productionSolid, join.namedParts, join.mainMetal, join.partBoxes);
        const bool fused = std::any_of(pieces.begin(), pieces.end(), [](const PieceOf& p) { return p.fused; });
        // Once a piece is fused with a part, the assignment no longer gives the main count, so it
        // is worked out again below from the main metal and prongs without the parts.
        if (!fused) {
            for (const PieceOf& p : pieces)
                if (p.part < 0) ++mainPieces;
        } else {
            const Solid seated = cutSeats(std::span<const Solid>(join.mainMetal), std::span<const Solid>(join.cutters),
                                          json{{"cut_seats", cutOn}}, {});
            std::vector<Solid> all = join.prongs;
            all.push_back(seated);
            for (const Solid& piece : unite(std::span<const Solid>(all)).pieces()) {
                // Crumbs under 0.01 mm³ are not counted as pieces.
                if (piece.volume() < 0.01) continue;
                const BoundingBox box = piece.bbox();
                const bool onPart = std::any_of(join.partBoxes.begin(), join.partBoxes.end(),
                                                [&](const BoundingBox& b) { return boxesOverlap(box, b); });
                // A piece counts when it shares volume with the main metal, or when it lies away
                // from every part's box. What remains, such as loose prongs beside a part, is
                // taken to belong to that part.
                if (intersect(piece, seated).volume() >= 1e-6 || !onPart) ++mainPieces;
            }
        }
    }
    timer.lapMs("main_pieces");

    if (!join.parts.empty()) {
        // The piece and the parts as cast, their seats cut: a post hole cut
        // for a part's post is room for it, not metal the post runs into.
        const json cutArgs{{"cut_seats", cutOn}};
        const std::span<const Solid> cutters(join.cutters);
        const Solid mainUnion = cutSeats(std::span<const Solid>(join.mainMetal), cutters, cutArgs, {});
        std::vector<std::pair<std::string, Solid>> parts;
        for (const auto& [id, solid] : join.namedParts)
            parts.emplace_back(id, cutters.empty() || !cutOn
                                       ? solid
                                       : cutSeats(std::span<const Solid>(&solid, 1), cutters, cutArgs, {}));
        json overlaps = json::array();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (!join.mainMetal.empty()) {
                // Volume is compared, not contact: parts that just touch share no volume and stay
                // under the 0.001 mm³ limit.
                const double v = intersect(parts[i].second, mainUnion).volume();
                if (v > 0.001)
                    overlaps.push_back({{"part", parts[i].first}, {"with", "the piece"}, {"overlap_mm3", roundTo(v, 0.001)}});
            }
            // Starting at i + 1 compares each pair of parts once and no part with itself.
            for (std::size_t j = i + 1; j < parts.size(); ++j) {
                const double v = intersect(parts[i].second, parts[j].second).volume();
                if (v > 0.001)
                    overlaps.push_back(
                        {{"part", parts[i].first}, {"with", parts[j].first}, {"overlap_mm3", roundTo(v, 0.001)}});
            }
        }
        addCheckRow(rows, "parts_apart", overlaps.empty(), overlaps.size(),
                    overlaps.empty() ? "every part cast on its own stands clear of the piece and the other parts"
                                     : "parts cast on their own overlap the piece or each other: cast like that they "
                                       "would be one; leave a gap (clearance measures it)");
        if (!overlaps.empty()) rows.back()["overlaps"] = overlaps;
    }

    std::size_t pieceShells = 0;
    json voids = json::array();
    for (const Mesh::Shell& s : shells) {
        // The sign tells the shells apart: a positive volume is an outer skin, a negative one a
        // hollow inside. Shells within 1e-9 of zero are neither and are ignored.
        if (s.volume > 1e-9) ++pieceShells;
        else if (s.volume < -1e-9)
            voids.push_back({{"volume_mm3", roundTo(std::fabs(s.volume), 0.0001)}, {"at", roundedPoint(s.point)}});
    }
    timer.lapMs("parts_apart");

    // No piece at all is no casting, as much as two pieces are not one.
    if (join.parts.empty())
        addCheckRow(rows, "one_piece", pieceShells == 1, pieceShells,
                    "separate metal pieces after joining (more than one will not cast as one part)");
    else
        addCheckRow(rows, "one_piece", mainPieces < 2 && (mainPieces == 1 || join.mainMetal.empty()),
                    join.productionMesh.shellCount(),
                    "metal pieces after joining: the piece and " + std::to_string(join.parts.size()) +
                        " part(s) cast on their own (a hinged bail, an earring back, any object `set` with a part)");
    // Hollows are reported on the one_piece row without changing whether it passes.
    if (!voids.empty()) {
        rows.back()["voids"] = voids;
        rows.back()["detail"] = rows.back()["detail"].get<std::string>() + "; " + std::to_string(voids.size()) +
                                " sealed hollow(s) inside the metal (not pieces: they fill with metal when cast; see "
                                "voids)";
    }

    // An empty mesh has no bad edges either, so the triangle count is tested as well to keep it
    // from passing.
    addCheckRow(rows, "watertight",
                join.openEdges == 0 && join.overSharedEdges == 0 && join.productionMesh.triangleCount() > 0,
                join.openEdges + join.overSharedEdges, "the joined metal has no holes or touching sheets");
    {
        // An empty text from castingLoss means that the row passes; otherwise the text itself
        // becomes the detail.
        const std::string loss = castingLoss(join);
        // For example, 12 mm³ left of 15 mm³ gives 0.8. Without any metal the share is 0 rather
        // than a division by zero.
        const double kept = join.metalVolume > 0
                                ? std::fabs(join.productionMesh.signedVolume()) / join.metalVolume
                                : 0.0;
        addCheckRow(rows, "metal_kept", loss.empty(), roundTo(kept, 0.001),
                    loss.empty() ? "the casting keeps its metal: what is left after the seats are cut, as a share of "
                                   "the metal before"
                                 : loss);
    }

    {
        std::string detail =
            "stones not held: fewer than 3 prongs reaching 0.1 mm over the girdle, or an opening over 150° between "
            "them (heads, bezels and channels hold their stones without prongs)";
        // With no prong shape known at all, the likely cause is missing links rather than loose
        // stones, so the detail points to the command that makes them.
        if (!stones.notHeld.empty() && !stones.anyProngShape)
            detail += "; no prongs are linked to the stones here: Link settings (link_settings) recognises a file's own";
        addCheckRow(rows, "stones_held", stones.notHeld.empty(), stones.notHeld.size(), detail);
        if (!stones.notHeld.empty()) rows.back()["stones"] = stones.notHeld;
    }

    // One closest-point tree of the metal (seats not cut, prongs not added)
    // serves the bead feet and the wall thickness.
    const MeshTree metalTree(join.metal.empty() ? Mesh() : join.joinedMetal.mesh());
    if (!join.metal.empty()) {
        const MeshTree& tree = metalTree;
        std::size_t offEdge = 0;
        json listed = json::array();
        for (const JewelryRun::Holder& h : run.findHolders()) {
            // Cutters and holders inside a setting or marked boxed are not tested for footing, nor
            // is one without a diameter, which has no rim to probe.
            if (h.cutter || h.inSetting || h.boxed || h.d <= 0) continue;
            const Vector3 axis = (h.xform * Vector3(0, 0, 1)).unitized();
            // Taking the axis part out of x keeps the rim circle square to the bead even if its
            // transform is skewed.
            const Vector3 x = without(h.xform * Vector3(1, 0, 0), axis).unitized();
            // A proper unit vector has length 1; a shorter one here means a collapsed transform
            // with no usable direction.
            if (axis.length() < 0.5 || x.length() < 0.5) continue;
            const Vector3 y = cross(axis, x);
            const Point3 foot = h.xform * Point3(0, 0, 0);
            // The bead's stem runs its embedding below the foot: metal it
            // reaches there holds it as much as metal at the foot does (a
            // halo's beads stand over a collar laid under the stones' girdles).
            const double reach = 1.5 + std::max(h.e, 0.2);
            int misses = 0;
            for (int k = 0; k < 24; ++k) {
                const double t = k * std::numbers::pi / 12;
                // The 24 rays run just inside the rim, by 0.005 mm, so a bead exactly flush with
                // an edge does not miss through rounding. A bead of 0.5 mm is probed at radius
                // 0.245.
                const Point3 start = foot + (x * std::cos(t) + y * std::sin(t)) * (h.d / 2 - 0.005) + axis * 1.5;
                MeshTree::Hit hit;
                if (!tree.ray(start, axis * -1.0, 0, reach, hit)) ++misses;
            }
            // One missed ray is enough to report the bead. Six misses of 24 give an off_edge of
            // 0.25.
            if (misses == 0) continue;
            if (++offEdge <= 12)
                listed.push_back({{"at", cmd::pointJ(foot)}, {"d", h.d}, {"off_edge", roundTo(misses / 24.0, 0.001)}});
        }
        addCheckRow(rows, "prongs_on_metal", offEdge == 0, offEdge,
                    "beads whose foot hangs off the metal's edge (a band too narrow for its stones' beads); move the "
                    "stones in, use smaller stones or beads, or leave room with rails; prongs lists where (off_edge: "
                    "the share of the foot's rim with no metal under it)");
        if (!listed.empty()) rows.back()["prongs"] = listed;
    }

    if (!stones.settings.empty()) {
        double setArea = 0, diamond = 0;
        // The areas are summed before dividing, so large fields weigh more than small ones. 6 of
        // 10 mm² and 21 of 30 mm² give 1 - 27/40 = 0.325, not the mean of the two shares.
        for (const json& s : stones.settings) setArea += s["set_area_mm2"].get<double>(), diamond += s["diamond_mm2"].get<double>();
        // Passed as true whatever the figure: this row informs and cannot fail the casting.
        addCheckRow(rows, "gold_showing", true, roundTo(std::clamp(1 - diamond / std::max(setArea, 1e-9), 0.0, 1.0), 0.001),
                    "the share of the paved area that shows gold from the front: metal between the stones and the "
                    "beads over them, measured over the area pavé set (a bail or wall standing over it left out); "
                    "less is more diamond. A field of 1.2 mm stones in straight rows shows about 0.35 in its middle, "
                    "a designer's flooded heart about 0.4; settings lists each area");
        rows.back()["settings"] = stones.settings;
    }

    const json bails = measureBailSwing(model);
    if (bails.is_array() && !bails.empty()) {
        // The worst direction of the worst bail decides. An angle that is missing or not a number
        // counts as 0, so an unmeasured swing fails the row instead of passing unseen.
        double least = 180;
        for (const json& b : bails)
            for (const char* key : {"front_deg", "back_deg"})
                least = std::min(least, b.contains(key) && b[key].is_number() ? b[key].get<double>() : 0.0);
        addCheckRow(rows, "bail_swing", least >= 30, least,
                    "how far each hinged bail swings on its pin, to the front and back, before it meets the pendant "
                    "(lugs, a flame beside the loop); at least 30° each way, 90 means free");
        rows.back()["bails"] = bails;
    }
    timer.lapMs("bail_swing");

    if (!join.metal.empty()) {
        const WallThicknessResult walls = wallThickness(metalTree, minWall, nullptr);
        double value = walls.thinnest;
        // Starting from `minWall` and taking just regions of 0.05 mm² or more keeps specks out.
        // With a limit of 0.3, a 0.02 mm² speck at 0.05 mm is ignored and a 1.5 mm² region at 0.22
        // mm gives 0.22; specks alone give 0.3.
        if (!walls.regions.empty()) {
            value = minWall;
            for (const ThinRegion& r : walls.regions)
                if (r.area >= 0.05) value = std::min(value, r.thinnest);
        }
        // The first region is read as the largest, so this relies on wallThickness listing them by
        // falling area.
        const double largest = walls.regions.empty() ? 0 : walls.regions.front().area;
        // The area decides, not the thickness shown: a very thin but small edge still passes.
        addCheckRow(rows, "thin_metal", largest <= maxThinArea, roundTo(value, 0.001),
                    "the thinnest metal (mm, specks under 0.05 mm² left out); fails where one area thinner than " +
                        fourCharacters(minWall) + " mm is over " + fourCharacters(maxThinArea) +
                        " mm² (fine edges and tips are normal); regions lists the thin areas over 0.5 mm²");
        json regions = json::array();
        for (const ThinRegion& r : walls.regions) {
            // At most eight regions are listed, while thin_area below comes from the whole
            // measurement.
            if (regions.size() >= 8) break;
            if (r.area < 0.5) continue;
            regions.push_back({{"area", roundTo(r.area, 0.01)}, {"thinnest", roundTo(r.thinnest, 0.001)}, {"at", cmd::pointJ(r.at)}});
        }
        rows.back()["regions"] = regions;
        rows.back()["thin_area"] = roundTo(walls.thinArea, 0.01);
    }
    timer.lapMs("thin_metal");

    // The second mesh is the metal before seats and prongs, used to recognise the ring; it is
    // empty when there is no metal, and the casting mesh then serves for both.
    fingerClear(run, join.productionMesh, metalTree, rows);
    timer.lapMs("finger_clear");

    // Of the file's own checks, just the overlapping stones matter for casting and are copied
    // over; the others are left out of these rows.
    const json file = validateFile(model.doc);
    if (file.contains("checks") && file["checks"].is_array())
        for (const json& row : file["checks"])
            if (row.is_object() && row.value("check", std::string()) == "overlapping_stones") {
                // The file checks count; a casting check row reads like every
                // other one, so the count is also its value.
                json kept = row;
                kept["value"] = row.value("count", json(0));
                kept["detail"] = "pairs of stones that overlap each other (they cannot both be set)";
                rows.push_back(std::move(kept));
            }
    timer.lapMs("file_checks");
}

}  // namespace gw
