// pave: small round stones set close over chosen faces of a surface or
// solid (or a mesh's flat face), held by shared beads, each with a seat,
// added as one undo step. This file reads the keys, picks the faces and
// ends the field and rings roads with the objects and the result.
#include "kernel/jewelry/pave/cmd_pave.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/jewelry/common/small_math.h"
#include "kernel/jewelry/pave/pave_commands.h"
#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/jewelry/settings/ring_beads.h"
#include "kernel/jewelry/stones/footprints.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/surface.h"
#include "kernel/solid/kernel.h"
#include "kernel/stones/carat_ring_size.h"
#include "kernel/stones/gem_model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Holes through the metal under stones whose axes converge (a dome or a ball
// paved all over, its metal solid) run on until they meet their neighbours'
// deep inside: a bundle of holes that hollows the piece's core and that the
// casting's join labours over for minutes. Such a seat stays blind, as it
// does where the metal is thick: a hole is kept through only where it stays
// clear of every other through hole by a tenth of a millimetre.
void keepHolesApart(std::vector<FacePave::Seat>& seats, double holeRatio) {
    const GemCut* cut = gemCut("round", 1);
    struct Hole {
        Point3 from, to;  // along the axis, from the blind seat's bottom down
        double radius = 0;
        // The field wanted keeps the first verdict, that the seat was asked to go through, and
        // never changes afterwards. The field through is cleared when the hole comes too near
        // another. The pair test reads wanted, so a hole already turned blind still counts against
        // its neighbours.
        bool wanted = false, through = false;
    };
    std::vector<Hole> holes(seats.size());
    for (std::size_t i = 0; i < seats.size(); ++i) {
        const Stone& stone = seats[i].stone;
        // Depths run down the stone's own Z axis, so they are negative. A blind seat ends 0.3
        // below the girdle and pavilion: if the two proportions added up to 0.45, a 2 mm stone
        // would give -0.9 - 0.3 = -1.2. A seat whose bottom is no deeper than this is blind
        // already and takes no part.
        const double blind = -(cut->girdle + cut->pavilion) * stone.width - 0.3;
        Hole& h = holes[i];
        h.wanted = h.through = seats[i].bottom < blind - 1e-9;
        if (!h.through) continue;
        h.from = stone.frame * Point3(0, 0, blind);
        h.to = stone.frame * Point3(0, 0, seats[i].bottom);
        // The ratio is a share of the stone's width across the hole, hence the halving: ratio 0.5
        // under a 2 mm stone makes a hole 1 mm wide, radius 0.5.
        h.radius = holeRatio * stone.width / 2;
    }
    for (std::size_t i = 0; i < holes.size(); ++i) {
        if (!holes[i].through) continue;
        // Judged against every hole that was to go through, so that of two
        // holes that meet neither is kept, whichever comes first.
        const Hole& a = holes[i];
        const double lengthA = distance(a.from, a.to);
        // Sample points along this axis lie at most 0.1 apart: a length of 0.25 gives 3 steps and
        // 4 points. The floor of one step keeps the division by steps valid for a very short hole.
        const int steps = std::max(1, static_cast<int>(std::ceil(lengthA / 0.1)));
        for (std::size_t j = 0; j < holes.size() && holes[i].through; ++j) {
            if (j == i || !holes[j].wanted) continue;
            const Hole& b = holes[j];
            const double clear = a.radius + b.radius + 0.1;
            const Point3 midA = a.from + (a.to - a.from) * 0.5, midB = b.from + (b.to - b.from) * 0.5;
            // A quick way out before sampling. No point of an axis is further from its midpoint
            // than half its length, so midpoints further apart than the clearance plus both half
            // lengths rule out a meeting. Two holes 2 mm long with radius 0.5 have a clearance of
            // 1.1 and are skipped beyond 3.1.
            if (distance(midA, midB) > clear + lengthA / 2 + distance(b.from, b.to) / 2) continue;
            for (int k = 0; k <= steps; ++k) {
                const Point3 q = a.from + (a.to - a.from) * (static_cast<double>(k) / steps);
                if (segmentDistance(q, b.from, b.to) < clear) {
                    holes[i].through = false;
                    // This is the blind depth worked out in the first loop, so the seat ends where
                    // it would have without a hole. Clearing through also ends the loop over j,
                    // since one near neighbour is enough.
                    seats[i].bottom = -(cut->girdle + cut->pavilion) * seats[i].stone.width - 0.3;
                    break;
                }
            }
        }
    }
}

// The largest and smallest main stone a pavé takes, and the most stones one
// call sets. Stones under half a millimetre are not set by hand, and the
// layout and beads slow sharply as the stones shrink against the face's
// mesh (0.2 mm stones on a 6 mm face ran for minutes); a 30 mm plate under
// 1 mm stones (some 900) takes seconds, so the count bound sits well above
// what real pieces ask.
constexpr double kLargestPaveStone = 50;
constexpr double kSmallestPaveStone = 0.5;
constexpr double kMostPaveStones = 5000;

// The error text in readKeys() spells these names out by hand, so a new layout has to be added in
// both places.
const char* const kLayouts[] = {"auto", "packed", "mosaic", "rows", "concentric", "grid", "single", "rings", "flooded"};

std::string lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes beyond ASCII.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The box axis of least extent: X when no wider than Y and Z, else Y when
// no wider than Z, else Z.
Vector3 leastAxis(const BoundingBox& box) {
    const Vector3 d = box.diagonal();
    if (d.x <= d.y && d.x <= d.z) return {1, 0, 0};
    if (d.y <= d.z) return {0, 1, 0};
    return {0, 0, 1};
}

double round3(double v) { return std::round(v * 1000) / 1000; }
double round2(double v) { return std::round(v * 100) / 100; }

}  // namespace

PaveCommand::PaveCommand(JewelryRun& r) : run(r), args(r.args) {}

// Packs the kept stones together in place and returns how many were dropped; keep[i] speaks of
// stone first + i. With first 3 and keep {true, false, true}, stone 5 moves to 4, the lists shrink
// to 5 and the result is 1. The flags must reach to the end of the lists, because the resize cuts
// off whatever follows. The lists run in parallel, so another per-stone list would have to be
// moved here too.
std::size_t PaveCommand::keepStonesFrom(std::size_t first, const std::vector<bool>& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (!keep[i]) continue;
        stones[first + kept] = stones[first + i];
        stoneFace[first + kept] = stoneFace[first + i];
        stonePoints[first + kept] = stonePoints[first + i];
        if (seatsOn) seats[first + kept] = seats[first + i];
        ++kept;
    }
    if (kept < keep.size()) {
        stones.resize(first + kept);
        stoneFace.resize(first + kept);
        stonePoints.resize(first + kept);
        if (seatsOn) seats.resize(first + kept);
    }
    return keep.size() - kept;
}

void PaveCommand::failWithNotes(const std::string& message) const {
    if (notes.empty()) throw CommandError(message);
    throw CommandError(message + " (" + notes.dump() + ")");
}

// Builds a face's map on first use and keeps it. The list is sized for all faces at the first
// call, so a reference handed out earlier stays valid when a later call builds another face. The
// index isn't checked here.
const FaceMap& PaveCommand::mapOf(int face) {
    if (maps.empty()) {
        maps.resize(brep->faces.size());
        mapBuilt.assign(brep->faces.size(), false);
    }
    if (!mapBuilt[face]) {
        maps[face].build(*brep, brep->faces[face]);
        mapBuilt[face] = true;
    }
    return maps[face];
}

// The centre is written only when the answer is true, and a caller that needs just the answer may
// leave the pointer null. The surface index is checked first because a face may carry none, or the
// slot may be empty.
bool PaveCommand::faceIsSphere(int face, Point3* at) const {
    const BrepFace& f = brep->faces[face];
    if (f.surface < 0 || f.surface >= static_cast<int>(brep->surfaces.size()) || !brep->surfaces[f.surface])
        return false;
    Sphere sphere;
    if (!brep->surfaces[f.surface]->isSphere(&sphere, 0.001)) return false;
    if (at) *at = sphere.center;
    return true;
}

// Without a given direction the normal comes back as it was. With one, it is flipped only when it
// points against that direction; a normal exactly square to it is left alone.
Vector3 PaveCommand::turned(Vector3 n) const {
    if (run.towardGiven && dot(n, run.toward) < 0) n = -n;
    return n;
}

// Takes the part of p - centre that is square to the axis, which relies on axis having unit
// length. With the centre at the origin and the axis along Z, the point (3, 0, 5) gives (1, 0, 0),
// or (-1, 0, 0) for "inward". A point on the axis has no such direction and gets the axis itself.
Vector3 PaveCommand::facingAt(const Point3& p) const {
    if (facing == "vector") return facingVector;
    Vector3 v = p - centre;
    v -= axis * dot(v, axis);
    if (!v.unitize()) return axis;
    return facing == "inward" ? -v : v;
}

// The two keys add up: indices go in first, then the face nearest each point unless it is already
// listed. The points are measured against the faces' render meshes, so go() has to mesh the copy
// before calling this.
void PaveCommand::chooseFaces() {
    const int count = static_cast<int>(brep->faces.size());
    if (args.contains("faces") && args["faces"].is_array()) {
        for (const json& entry : args["faces"]) {
            // The range is tested on the 64-bit value, before the cast to int, so that a huge
            // number can't wrap round into a valid index.
            if (!entry.is_number_integer() || entry.get<long long>() < 0 || entry.get<long long>() >= count)
                throw CommandError("no face " + entry.dump());
            faces.push_back(static_cast<int>(entry.get<long long>()));
        }
    }
    if (args.contains("face_points") && args["face_points"].is_array()) {
        std::vector<std::unique_ptr<Projector>> meshes(brep->faces.size());
        for (int f = 0; f < count; ++f)
            if (brep->faces[f].renderMesh) {
                meshes[f] = std::make_unique<Projector>();
                meshes[f]->build(Mesh::fromRecord(*brep->faces[f].renderMesh));
            }
        for (const json& value : args["face_points"]) {
            const Point3 p = cmd::P(value, "face_points");
            int best = -1;
            double bestDistance = 1e300;
            for (int f = 0; f < count; ++f) {
                SurfaceHit hit;
                if (!meshes[f] || meshes[f]->empty() || !meshes[f]->closest(p, hit)) continue;
                const double d = distance(hit.point, p);
                // The strict comparison settles ties: a point on an edge shared by two faces, at
                // equal distance from both, goes to the face with the lower index.
                if (d < bestDistance) {
                    bestDistance = d;
                    best = f;
                }
            }
            // A point off every face (by more than half a millimetre) picks none.
            if (bestDistance > 0.5) best = -1;
            if (best >= 0 && std::find(faces.begin(), faces.end(), best) == faces.end()) faces.push_back(best);
        }
    }
    // This is also reached when every given point missed. On a one-face object such a call still
    // paves face 0, while with several faces it fails.
    if (faces.empty()) {
        if (count == 1) faces.push_back(0);
        else throw CommandError("say which faces to pavé: 'faces' (indices) or 'face_points' (points on them)");
    }
}

// Turns each closed curve into a plane and a 200-point outline in that plane's coordinates, the
// form in which the layout receives its limits.
void PaveCommand::readWithin() {
    withinIds = idsOf(args, "within");
    for (const std::string& wid : withinIds) {
        const ModelObject* object = run.model.component(wid);
        const auto* curve = object ? dynamic_cast<const Curve*>(object->geometry.get()) : nullptr;
        if (!curve || !curve->isClosed()) throw CommandError("'within' takes closed curves (" + wid + " is not one)");
        FacePave::Seen seen;
        Plane plane;
        if (curve->isPlanar(&plane, 0.01)) {
            seen.plane = plane;
        } else {
            const BoundingBox box = curve->boundingBox();
            // A curve that isn't flat within 0.01 is seen along the thinnest direction of its box:
            // its points are dropped square onto a plane through the box's centre, and their
            // heights are lost.
            seen.plane = Plane(box.center(), leastAxis(box));
        }
        const Interval d = curve->domain();
        // The fractions stop at 199/200, because on a closed curve the point at 1 would repeat the
        // one at 0.
        for (int i = 0; i < 200; ++i) {
            double s = 0, t = 0;
            seen.plane.closestPoint(curve->pointAt(d.parameterAt(i / 200.0)), &s, &t);
            seen.outline.push_back({s, t});
        }
        fp.within.push_back(std::move(seen));
    }
}

void PaveCommand::readKeys() {
    PaveParams& p = fp.params;
    // A 'size_range' overrules 'size': with both present no single size counts as given, and size
    // stays 0, which stands for "not given" from here on.
    sizeGiven = args.contains("size") && args["size"].is_number() && !args.contains("size_range");
    size = sizeGiven ? cmd::num(args, "size", 0) : 0;
    // Written as a negated range so that a value which compares false with everything, such as
    // NaN, is refused as well.
    if (sizeGiven && !(size > 0 && size <= kLargestPaveStone))
        throw CommandError("'size' must be a number above 0 and at most " + fmt2(kLargestPaveStone) +
                           " mm (the pavé stones' diameter)");
    if (sizeGiven && size < kSmallestPaveStone)
        throw CommandError("'size' must be at least " + fmt2(kSmallestPaveStone) +
                           " mm (the smallest pavé stone set by hand): give a larger 'size'");
    p.size = size;
    p.gap = cmd::num(args, "gap", 0.05);
    p.margin = cmd::num(args, "margin", 0.02);
    p.fillMargin = cmd::num(args, "fill_margin", p.margin);
    layout = text(args, "layout", "packed");
    if (std::find(std::begin(kLayouts), std::end(kLayouts), layout) == std::end(kLayouts))
        throw CommandError("'layout' must be auto, packed, mosaic, rows, concentric, grid, single, rings or flooded");
    // The automatic layout stops reading here, because go() hands the call to autoRoad(). go()
    // still runs makeJobs() first, so in this case the jobs are made before 'within', the
    // projector and the facing have been read. With '_trial' set, "auto" turns into "packed" and
    // reading goes on.
    if (layout == "auto" && !cmd::flag(args, "_trial", false)) return;
    if (layout == "auto") layout = "packed";
    p.layout = layout;
    p.gridAngle = cmd::num(args, "grid_angle", 0);
    p.withEdgeRow = cmd::flag(args, "edge_row", false);
    p.settleEdges = cmd::flag(args, "settle_edges", false);
    p.fillGaps = cmd::flag(args, "fill_gaps", true);
    rowsFitGiven = args.contains("fit_rows");
    fitRows = cmd::flag(args, "fit_rows", true);
    p.fitRows = fitRows;
    p.outlineRowCount = static_cast<std::int32_t>(
        cmd::wholeIn(cmd::num(args, "outline_rows", 2), -1000000, 1000000, "'outline_rows' is out of range"));
    const std::vector<double>& stock = stockSizeList();
    if (layout == "packed") {
        // The defaults hang together: without a single size the packed layout grades its stones,
        // and strokes follow grade. A call with just 'size' 1.5 therefore gets neither, unless
        // 'grade' or 'strokes' asks for it.
        const bool grade = cmd::flag(args, "grade", !sizeGiven);
        p.strokes = cmd::flag(args, "strokes", grade);
        if (p.strokes) {
            double lo = 1.1, hi = 2.2;
            if (args.contains("stroke_sizes") && args["stroke_sizes"].is_array() && args["stroke_sizes"].size() == 2 &&
                args["stroke_sizes"][0].is_number() && args["stroke_sizes"][1].is_number()) {
                lo = args["stroke_sizes"][0].get<double>();
                hi = args["stroke_sizes"][1].get<double>();
            }
            for (auto it = stock.rbegin(); it != stock.rend(); ++it)
                if (*it >= lo - 1e-9 && *it <= hi + 1e-9) p.strokeSizes.push_back(*it);
            // No stock size within the asked range turns strokes off. That also guarantees a
            // non-empty list wherever strokes is still true, which the call to back() further down
            // needs.
            if (p.strokeSizes.empty()) p.strokes = false;
            p.sizeSteps = static_cast<std::int32_t>(
                std::max<long long>(0, cmd::wholeIn(cmd::num(args, "size_steps", 2), -1000000, 1000000,
                                                    "'size_steps' is out of range")));
        }
    } else {
        p.strokes = false;
    }
    fp.fillSizesGiven = args.contains("fill_sizes") && args["fill_sizes"].is_array();
    fp.args = args;
    minSize = cmd::num(args, "min_size", 0.8);
    fp.minSize = minSize;
    if (p.strokes) {
        // Taking the last entry as the smallest depends on the stock list running upwards, since
        // strokeSizes was filled by walking it backwards. The fill sizes then lie strictly below
        // it and at or above both 'min_size' and 0.8: with 1.1 as the smallest stroke, stock sizes
        // from 0.8 up to but not including 1.1.
        const double smallest = p.strokeSizes.back();
        for (auto it = stock.rbegin(); it != stock.rend(); ++it)
            if (*it >= minSize - 1e-9 && *it >= 0.799999999 && *it < smallest - 1e-9) p.strokeFillSizes.push_back(*it);
    }
    const std::string bands = text(args, "bands", "row");
    if (bands != "row" && bands != "pave") throw CommandError("'bands' must be row or pave");
    bandsRow = bands == "row";
    if (layout == "packed" && bandsRow) {
        // Counts in whole tenths so that repeated steps of 0.1 can't drift. The default 'band_max'
        // of 4 with 'min_size' 0.8 runs from 40 down to 8, which makes 33 sizes from 4.0 to 0.8. A
        // 'band_max' below the lower end leaves the list empty.
        const long first = std::lround(cmd::num(args, "band_max", 4) * 10);
        const long last = std::lround(std::max(minSize, 0.8) * 10);
        for (long k = first; k >= last; --k) p.bandSizes.push_back(k / 10.0);
    }
    const std::string points = text(args, "points", "fill");
    if (points != "fill" && points != "bare") throw CommandError("'points' must be fill or bare");
    fp.barePoints = points == "bare";
    if (sizeGiven) p.fillSizes = fp.fillSizesFor(size);
    fp.girdleDepth = cmd::num(args, "girdle_depth", -0.05);
    // Beads are switched off either by false or by an object whose style is "none". Other kinds of
    // value are passed over, and the default beads stay.
    if (args.contains("prongs")) {
        if (args["prongs"] == json(false)) beadsOn = false;
        else if (args["prongs"].is_object()) prongs = args["prongs"];
    }
    if (beadsOn && prongs.is_object() && prongs.contains("style") && prongs["style"] == json("none")) beadsOn = false;
    seatsOn = cmd::flag(args, "seats", true);
    readWithin();
    try {
        projector = &projectorFor(run, id);
    } catch (const CommandError&) {
        projector = &projectorFor(run, id);  // the run keeps an empty one after a failure
    }
    fp.projector = projector;
    fp.facingSet = run.towardGiven;
    fp.facingDirection = run.toward;
    const BoundingBox box = brep->boundingBox();
    if (args.contains("facing")) {
        const json& f = args["facing"];
        if (f.is_string()) {
            facing = lower(f.get<std::string>());
            if (facing != "outward" && facing != "inward")
                throw CommandError("'facing' must be a direction [x, y, z], \"outward\" or \"inward\"");
        } else {
            facingVector = vec(args, "facing", {0, 0, 1});
            facing = "vector";
        }
    }
    axis = vec(args, "axis", leastAxis(box));
    centre = args.contains("center") ? cmd::P(args, "center", "center") : box.center();
    // Kept as a cosine, about 0.342 for the default 70 degrees. A wider angle gives a smaller
    // number, so comparisons against it run the other way round.
    cosMaxAngle = std::cos(cmd::num(args, "max_angle", 70) * std::numbers::pi / 180);
    fp.facing = facing == "vector" ? std::string() : facing;
    fp.centre = centre;
    fp.axis = axis;
}

// The steps depend on each other: meshing serves the choice of faces, and the jobs give the area
// for the stone limit. The field or rings road then fills the stone lists, holdOrLeaveOut() works
// on them, and tail() writes them to the model. Along that path model.begin() is called only in
// tail(), so the checks made here throw before the undo step is opened.
json PaveCommand::go() {
    id = text(args, "id", "");
    if (id.empty()) throw CommandError("missing 'id' (the surface or solid to pavé)");
    onBail = cmd::flag(args, "on_bail", false);
    const ModelObject* object = run.model.component(id);
    if (object) {
        try {
            // Text that can't be parsed, or that parses to something other than an array, counts
            // as an empty list rather than stopping the command.
            bails = json::parse(userString(&object->attributes, "vorlik.bails"));
        } catch (const json::exception&) {
            bails = json::array();
        }
        if (!bails.is_array()) bails = json::array();
        if (!onBail && lower(object->attributes.name) == "bail")
            throw CommandError("a bail's stones come from the Bail tool (its stones option), so its hook stays plain");
    }
    const Geometry& geometry = run.requireObject(id);
    if (geometry.objectType() == ObjectType::Mesh && !cmd::flag(args, "_from_mesh", false)) return meshFaceRoad();
    brep = brepOf(&geometry);
    if (!brep) throw CommandError("pavé needs a surface, a polysurface, or a mesh with face_points on a flat face of it");
    // The copy is meshed afresh; the model's object keeps its own meshes.
    for (BrepFace& face : brep->faces) face.renderMesh.reset();
    kernel::meshMissing(*brep, kernel::MeshDensity::Standard, false);
    chooseFaces();
    readKeys();
    makeJobs();
    // A size far too small for the faces would take the layout and the
    // beads hours: such a call is refused before any work, the automatic
    // layout's trials included.
    double area = 0;
    for (const FacePave::FaceJob& job : jobs) area += job.region.area();
    // Without a size the count is reckoned with 0.7 mm stones, or with the lower end of
    // 'size_range' when that is larger; a range from 0.5 still counts as 0.7.
    double smallest = sizeGiven ? size : 0.7;
    if (!sizeGiven && args.contains("size_range") && args["size_range"].is_array() &&
        args["size_range"].size() == 2 && args["size_range"][0].is_number())
        smallest = std::max(0.7, args["size_range"][0].get<double>());
    // The paved area divided by one stone's disc, with gaps ignored, so it leans high. For 1 mm
    // stones the limit of 5000 is reached at about 3927 square millimetres, for 0.5 mm stones at
    // about 982.
    const double most = area / (std::numbers::pi / 4 * smallest * smallest);
    if (most > kMostPaveStones)
        throw CommandError("too many stones: about " + std::to_string(static_cast<long long>(most)) + " of " +
                           fmt2(smallest) + " mm would cover these faces (one pavé sets at most " +
                           std::to_string(static_cast<long long>(kMostPaveStones)) + "): give a larger 'size'");
    if (layout == "auto" && !cmd::flag(args, "_trial", false)) {
        // The jobs were needed only for the area above; autoRoad() starts with empty lists.
        jobs.clear();
        jobs3d.clear();
        return autoRoad();
    }
    // This road returns its own result, so the check for empty jobs, holdOrLeaveOut() and tail()
    // below don't run for it.
    if (layout == "flooded") return floodedRoad();
    if (jobs.empty()) failWithNotes("nothing to set on those faces");
    // Rings are the default only when no 'layout' key is given and every job lies on a sphere.
    // Naming "packed" on a ball keeps the field road.
    bool allSpheres = !jobs.empty();
    for (const FacePave::FaceJob& job : jobs) allSpheres = allSpheres && faceIsSphere(job.faceIndex);
    if (layout == "rings" || (!args.contains("layout") && allSpheres)) ringsRoad_();
    else fieldRoad();
    holdOrLeaveOut();
    return tail();
}

// Builds the one-line text of the result. The list of sizes is appended to the string directly
// because it can grow to any length, while the formatted pieces go through fixed buffers. The gold
// part appears only for a number, so the null of a rings layout leaves it out, and no stones gives
// 0.0 prongs per stone.
std::string paveSummary(const json& bySize, double coverage, double area, double carats, std::size_t stoneCount,
                        std::size_t prongCount, const json& goldShowing, bool beadsSet, std::size_t held,
                        std::size_t repaired) {
    std::string sizes;
    for (const auto& [key, count] : bySize.items()) {
        if (!sizes.empty()) sizes += ", ";
        sizes += key + " mm \u00d7" + std::to_string(count.get<long long>());
    }
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%zu stones (", stoneCount);
    std::string out = buffer;
    out += sizes;
    std::snprintf(buffer, sizeof buffer, ") cover %.0f%% of %.0f mm\u00b2, %.2f ct; %zu prongs (%.1f per stone)",
                  coverage * 100, area, carats, prongCount,
                  stoneCount ? static_cast<double>(prongCount) / stoneCount : 0.0);
    out += buffer;
    if (goldShowing.is_number()) {
        std::snprintf(buffer, sizeof buffer, "; %.0f%% gold showing", goldShowing.get<double>() * 100);
        out += buffer;
    }
    if (beadsSet) {
        std::snprintf(buffer, sizeof buffer, "; %zu of %zu held (3+ grips or 2 facing), %zu repaired", held,
                      stoneCount, repaired);
        out += buffer;
    }
    return out;
}

json PaveCommand::tail() {
    // Has to come before begin(), so that a failure opens no undo step. It also guarantees at
    // least one stone for the division that gives prongs_per_stone.
    if (stones.empty()) failWithNotes("no stones fit: try a smaller size, gap or margin");
    Model& model = run.model;
    model.begin(run.name);
    if (!pavedAreas.empty()) {
        json stored = json::array();
        if (const ModelObject* object = model.component(id)) {
            try {
                stored = json::parse(userString(&object->attributes, "vorlik.pave_areas"));
            } catch (const json::exception&) {
                stored = json::array();
            }
        }
        if (!stored.is_array()) stored = json::array();
        json merged = json::array();
        auto faceOf = [](const json& e, long long missing) {
            return e.is_object() && e.contains("face") && e["face"].is_number_integer() ? e["face"].get<long long>()
                                                                                         : missing;
        };
        for (const json& old : stored) {
            bool replaced = false;
            for (const json& entry : pavedAreas) replaced = replaced || faceOf(entry, -2) == faceOf(old, -1);
            if (!replaced) merged.push_back(old);
        }
        for (const json& entry : pavedAreas) merged.push_back(entry);
        run.writeUserString(id, "vorlik.pave_areas", merged.dump());
    }
    const int gemLayer = run.targetLayer("Gems", kGemsColour);
    json ids = json::array();
    std::vector<std::string> stoneIds;
    for (const Stone& stone : stones) {
        stoneIds.push_back(run.addStone(stone, gemLayer, id));
        ids.push_back(stoneIds.back());
    }
    json prongIds = json::array();
    if (!beads.empty()) {
        const int layer = run.targetLayer("Prongs", kProngsColour);
        for (JewelryRun::Bead& bead : beads) {
            // Beads know their stones by index until now; the model's ids exist only once the
            // stones have been added above. Indexes outside the list are skipped.
            bead.holds.clear();
            for (int s : bead.stoneIndexes)
                if (s >= 0 && s < static_cast<int>(stoneIds.size())) bead.holds.push_back(stoneIds[s]);
            prongIds.push_back(run.addBeadProng(bead, layer));
        }
    }
    if (beadsOn) judgeHeld(stoneIds);
    json seatIds = json::array();
    if (!seats.empty()) {
        // Cutters always go to their own layer, which is then hidden: a
        // 'layer' given for the stones must not hide them with the cutters.
        const int layer = run.ensureLayer("Cutters", kCuttersColour);
        const double holeRatio = cmd::num(args, "hole_ratio", 0.5);
        // Must run before the cutters are added, as it may raise a seat's bottom, and with the
        // same ratio, so that the holes it judges are the ones cut. Seat i belongs to stone i in
        // the loop below, so the two lists must have kept the same order.
        keepHolesApart(seats, holeRatio);
        for (std::size_t i = 0; i < seats.size(); ++i)
            seatIds.push_back(run.addSeatCutter(seats[i].stone, seats[i].top, seats[i].bottom, holeRatio, layer,
                                                stoneIds[i]));
        run.hideLayer(layer);
    }

    json bySize = json::object();
    double stoneArea = 0, carats = 0;
    const GemCut* cut = gemCut("round", 1);
    for (const Stone& stone : stones) {
        // Stones are counted under the formatted width, so widths that print alike share one
        // entry.
        const std::string key = fmt2(stone.width);
        bySize[key] = bySize.value(key, 0LL) + 1;
        stoneArea += std::numbers::pi / 4 * stone.width * stone.width;
        // A stone without a depth of its own gets the cut's full height for its width, or 0.6 of
        // the width when the cut isn't found: 1.2 mm for a 2 mm stone.
        carats += estimateCarats("round", stone.width, stone.width, stone.depth > 0 ? stone.depth
                                 : (cut ? (cut->crown + cut->girdle + cut->pavilion) * stone.width : 0.6 * stone.width));
    }
    const double area = pavedTotal > 0 ? pavedTotal : jobsArea;
    const double coverage = stoneArea / std::max(area, 1e-9);
    double sizeJump = 0;
    const double gap = fp.params.gap;
    // The largest difference in width between neighbours. Two stones count as neighbours when
    // their centres are no further apart than touching girdles plus the gap and 0.1. For 1.5 and
    // 1.2 mm stones at gap 0.05 that is 1.35 + 0.15 = 1.5 mm, and the jump is 0.3.
    for (std::size_t i = 0; i < stones.size(); ++i)
        for (std::size_t j = i + 1; j < stones.size(); ++j) {
            const double a = stones[i].width, b = stones[j].width;
            if (a == b) continue;
            if (distance(stones[i].frame * Point3(0, 0, 0), stones[j].frame * Point3(0, 0, 0)) <=
                (a + b) / 2 + gap + 0.1)
                sizeJump = std::max(sizeJump, std::abs(a - b));
        }
    // These stay null for a rings layout, whose result doesn't report them. Elsewhere the gold
    // share is what the showing diamond leaves of the area, clamped because the two figures are
    // summed separately and needn't agree exactly.
    json gold = nullptr, showing = nullptr, bare = nullptr;
    if (!ringsRoad) {
        gold = round3(std::clamp(1 - diamondShowingSum / std::max(area, 1e-9), 0.0, 1.0));
        showing = round2(diamondShowingSum);
        bare = round2(largestBareMax);
    }
    json support = json::object();
    std::size_t held = 0;
    if (beadsOn) {
        // Relies on judgeHeld() having run, since it leaves at most one failure per stone. With
        // beads off nothing is judged: held stays 0 and support stays an empty object.
        held = stones.size() - failures.size();
        json grips = json::object();
        for (const auto& [g, n] : gripCounts) grips[std::to_string(g)] = n;
        std::size_t removedCount = 0;
        for (const json& r : repairs)
            if (r.value("action", std::string()) == "removed") ++removedCount;
        // Read here only for the bite limits quoted in the rule text. The depth changes sign on
        // the way: the default 'girdle_depth' of -0.05 is passed as 0.05.
        const ProngParams rules = prongLook(prongs, gap, -fp.girdleDepth, minSize);
        char rule[200];
        std::snprintf(rule, sizeof rule,
                      "at least 3 beads per stone biting %.2f-%.2f mm over its girdle at girdle height, no opening "
                      "over 150\u00b0, each rooted on metal",
                      rules.minBite, rules.maxBite);
        support = json{{"held", held},
                       {"not_held", failures.size()},
                       {"grips", grips},
                       {"rule", rule},
                       {"repairs", repairs},
                       {"removed", removedCount},
                       {"beads_dropped", beadsDropped},
                       {"failures", failures}};
    }
    const std::string summary = paveSummary(bySize, coverage, area, carats, stones.size(), prongIds.size(), gold,
                                            beadsOn, held, repairs.size());
    json details{{"command", run.name},
                 {"id", ids.empty() ? json(nullptr) : ids[0]},
                 {"ids", ids},
                 {"prongs", prongIds},
                 {"seats", seatIds},
                 {"by_size", bySize},
                 {"faces", faces},
                 {"dropped_for_overlap", droppedForOverlap},
                 {"notes", notes},
                 {"size", size},
                 {"fill_sizes", fp.params.fillSizes},
                 {"gap", gap},
                 {"margin", fp.params.margin},
                 {"fit_rows", fitRows},
                 {"area_mm2", area},
                 {"stone_area_mm2", stoneArea},
                 {"coverage", coverage},
                 {"bare_metal_mm2", std::max(0.0, area - stoneArea)},
                 {"carats", carats},
                 {"gold_showing", gold},
                 {"size_jump", round2(sizeJump)},
                 {"diamond_showing_mm2", showing},
                 {"largest_bare_mm", bare},
                 {"prongs_per_stone", static_cast<double>(prongIds.size()) / stones.size()},
                 {"gap_beads", extraBeads},
                 {"candidates", candidates},
                 {"support", support},
                 {"summary", summary}};
    run.forgetStones();
    return model.commit(details);
}

void PaveCommand::judgeHeld(const std::vector<std::string>& stoneIds) {
    // The layout plans its beads in the face's flat map, which a curved face
    // stretches; whether a stone is held is told by the beads as they stand
    // on the metal, measured as the casting checks measure them, so that the
    // two never disagree.
    std::vector<ProngShape> shapes;
    shapes.reserve(beads.size());
    for (const JewelryRun::Bead& bead : beads)
        shapes.push_back(beadProngShape(bead.at, bead.axis, bead.diameter, bead.height, bead.embed));
    // Both results are rebuilt from nothing, so whatever an earlier step left in them doesn't
    // reach the report.
    failures = json::array();
    gripCounts.clear();
    for (std::size_t i = 0; i < stones.size() && i < stoneIds.size(); ++i) {
        const std::vector<double> angles = gripAngles(stoneIds[i], stones[i], shapes);
        const int grips = static_cast<int>(angles.size());
        // Counted before the problems are looked at, so the tally covers held and unheld stones
        // alike, while failures below receives only stones with a problem.
        ++gripCounts[grips];
        const std::vector<std::string> problems = gripProblems(angles);
        if (problems.empty()) continue;
        const double opening = widestOpening(angles) * 180 / std::numbers::pi;
        const Point3 at = i < stonePoints.size() ? stonePoints[i] : stones[i].frame * Point3(0, 0, 0);
        failures.push_back({{"face", i < stoneFace.size() ? stoneFace[i] : -1},
                            {"at", json::array({round2(at.x), round2(at.y), round2(at.z)})},
                            {"size", stones[i].width},
                            {"grips", grips},
                            {"opening", static_cast<long long>(std::round(opening))},
                            {"failures", problems}});
    }
}

json pave(JewelryRun& run) {
    PaveCommand command(run);
    return command.go();
}

}  // namespace gw::jewelry
