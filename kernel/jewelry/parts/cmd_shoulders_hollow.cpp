// The hollow of necked shoulders with a wall: a cavity that follows the
// neck's inside leaving walls of the asked thickness, a liner left round
// the finger and pierced with a honeycomb of windows; or, when the neck does
// not allow that, a straight shaft under the head.
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include <polyclipping/clipper.hpp>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/parts/cmd_shoulders.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/regions/region.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Number of directions sampled round the neck. Index k stands for the angle 2*pi*k/192 in `lines`,
// `tops` and `innerTop` alike, so the three vectors must keep this same size.
constexpr int kDirections = 192;
// Clipper works on integers, so millimetres are scaled to a grid of 0.0001 mm: 1.23456 becomes
// 12346. Results are divided by the same factor on the way back.
constexpr double kClipperScale = 1e4;

// The inner walls of the neck: for each direction a line of points rising
// up the inside, the direction's top height and the point of the inner top
// outline it ends on.
struct InnerWalls {
    // Within a line z rises strictly, which the search and interpolation in `outlineAt` rely on. A
    // line may be empty, and its direction then falls back to `innerTop`.
    std::vector<std::vector<Point3>> lines;
    std::vector<double> tops;
    std::vector<Point2> innerTop;
    // Points per section. `buildHollow` sets it to the count `sectionCurve` uses for the neck's
    // own sections.
    int count = 96;

    // The cavity's outline at height z: `count` points evenly spaced (by
    // equal chords) round the outer loop of the directions' points at z;
    // empty when there is no inside.
    std::vector<Point2> outlineAt(double z) const {
        ClipperLib::Path path;
        path.reserve(lines.size());
        std::vector<Point2> raw(lines.size());
        for (size_t k = 0; k < lines.size(); ++k) {
            // The inner top point stands in wherever the direction has no line or z has reached
            // its top: from there up the inside is vertical.
            Point2 p = innerTop[k];
            const std::vector<Point3>& line = lines[k];
            if (z < tops[k] && !line.empty()) {
                // Starting at 1 makes i the upper end of a segment. Below the first point the
                // fraction clamps to 0 and gives that point, and past the last it clamps to 1. In
                // a line of one point the `min` brings i down to 0, which the next branch handles.
                size_t i = 1;
                while (i < line.size() && line[i].z < z) ++i;
                i = std::min(i, line.size() - 1);
                if (i == 0) {
                    p = {line[0].x, line[0].y};
                } else {
                    const Point3& a = line[i - 1];
                    const Point3& b = line[i];
                    // With a.z = 2.0, b.z = 2.4 and z = 2.1 the fraction is 0.25. The 1e-9 floor
                    // keeps the division finite if the two heights coincide.
                    const double f = std::clamp((z - a.z) / std::max(b.z - a.z, 1e-9), 0.0, 1.0);
                    p = {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
                }
            }
            raw[k] = p;
            path.push_back({ClipperLib::cInt(std::llround(p.x * kClipperScale)),
                            ClipperLib::cInt(std::llround(p.y * kClipperScale))});
        }
        ClipperLib::Clipper clipper;
        clipper.AddPath(path, ClipperLib::ptSubject, true);
        ClipperLib::Paths solution;
        // Offsetting inward can make the outline cross itself at tight bends. The union with
        // positive filling keeps the counterclockwise areas and drops the small loops that fold
        // back clockwise; the largest area left is taken as the outline.
        clipper.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftPositive, ClipperLib::pftPositive);
        const ClipperLib::Path* best = nullptr;
        double bestArea = -1;
        for (const ClipperLib::Path& p : solution) {
            const double a = std::fabs(ClipperLib::Area(p));
            if (a > bestArea) {
                bestArea = a;
                best = &p;
            }
        }
        // An outline of fewer than 8 corners counts as no inside. `buildHollow` turns the empty
        // result into an error for a section, while the window test reads it as solid metal.
        if (!best || best->size() < 8) return {};
        std::vector<Point2> loop;
        for (const ClipperLib::IntPoint& q : *best) loop.push_back({q.X / kClipperScale, q.Y / kClipperScale});
        if (ClipperLib::Area(*best) < 0) std::reverse(loop.begin(), loop.end());
        // Clipper may start its loop at any corner. Turning the loop to begin nearest direction 0
        // lines up the starts of all sections, so that the loft between them does not twist.
        size_t start = 0;
        double nearest = 1e300;
        for (size_t i = 0; i < loop.size(); ++i) {
            const double d = distance(loop[i], raw[0]);
            if (d < nearest) {
                nearest = d;
                start = i;
            }
        }
        std::rotate(loop.begin(), loop.begin() + std::ptrdiff_t(start), loop.end());
        // The first point is repeated to close the polygon, the same form in which `sectionCurve`
        // hands its polygon to `equalChordPoints`.
        loop.push_back(loop.front());
        // Equal chords: every section then has the same knots, and the
        // cavity's loft as few control points as one section.
        return equalChordPoints(loop, count);
    }
};

// Even-odd inside test of a point against a closed outline.
bool insideOutline(const std::vector<Point2>& outline, double x, double y) {
    // Counts the edges crossed by a ray going from the point towards +x; an odd count means
    // inside. An empty outline skips the loop and gives false.
    bool inside = false;
    const size_t n = outline.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point2& a = outline[i];
        const Point2& b = outline[j];
        // Comparing both ends with the same strict test counts a corner lying on the ray once and
        // passes over horizontal edges, so the division below cannot be by zero.
        if ((a.y > y) != (b.y > y)) {
            const double at = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (x < at) inside = !inside;
        }
    }
    return inside;
}

// The volume and the highest z of an object by the triangles it carries;
// 0 and -1e300 when it has none.
struct Carried {
    double volume = 0;
    // Lower than any wall top, so an object without triangles fails the opening test in
    // `buildHollow`. Its volume of 0 still beats the starting -1 there, so it can be kept as a
    // last resort.
    double top = -1e300;
};
Carried carried(const Model& model, const std::string& id) {
    const ModelObject* object = model.component(id);
    Mesh mesh;
    if (!object || !object->geometry || !displayMesh(object->geometry.get(), mesh)) return {};
    return {std::fabs(mesh.signedVolume()), mesh.bbox().max.z};
}

// The given z is written to all points. `buildHollow` relies on this to place an outline at a
// height other than the one it was taken at, as for the cavity's lid.
json pointsAt(const std::vector<Point2>& outline, double z) {
    json points = json::array();
    for (const Point2& p : outline) points.push_back({p.x, p.y, z});
    return points;
}

}  // namespace

// Must run before `buildHollow`, which reads the flags and sizes set here. Without a wall top the
// argument is ignored, not even checked for its type; false means the same as leaving it out. A
// number 0 is a request and fails the thickness check below.
void Shoulders::readHollow() {
    const auto hollow = args.find("hollow");
    hollowRequested = wallTopGiven && hollow != args.end() && *hollow != json(false);
    // In plan mode the request is still checked, but nothing is built.
    hollowBuilt = hollowRequested && !planMode;
    if (!hollowRequested) return;
    if (!hollow->is_boolean() && !hollow->is_number() && !hollow->is_object())
        throw CommandError("'hollow' is true, false, the walls' thickness (mm) or an object");
    const json hollowObject = hollowBuilt && hollow->is_object() ? *hollow : json::object();
    // A bare number is the thickness itself; `true` leaves the object empty and so takes the
    // default of 0.8 mm.
    wall = hollow->is_number() ? hollow->get<double>() : cmd::num(hollowObject, "wall", 0.8);
    const bool linerNotOff = !(hollowObject.contains("liner") && hollowObject["liner"] == json(false));
    // This does not look at the profile: when `buildHollow` takes the straight shaft it returns
    // before the liner, whatever this flag says.
    linerOn = hollowBuilt && linerNotOff;
    linerExpected = linerNotOff && arc;
    if (linerOn) {
        const json liner = hollowObject.contains("liner") && hollowObject["liner"].is_object() ? hollowObject["liner"]
                                                                                                : json::object();
        linerThickness = cmd::num(liner, "thickness", 0.6);
        cell = cmd::num(liner, "cell", 2.8);
        rib = cmd::num(liner, "rib", 0.6);
        linerMargin = cmd::num(liner, "margin", 0.4);
    }
    // A cell of exactly rib + 0.3, as written, counts as equal: the sum in
    // binary lands a hair below the written value.
    if (!(wall >= 0.5)) throw CommandError("'hollow' (the walls' thickness) must be at least 0.5 mm");
    // The tests are written as negations so that a NaN is refused too. The defaults pass with room
    // to spare: a cell of 2.8 against a limit of 0.6 + 0.3 = 0.9.
    if (linerOn && (!(linerThickness >= 0.4) || !(rib >= 0.3) || !(cell > rib + 0.3 + 1e-9)))
        throw CommandError("hollow.liner: thickness at least 0.4, rib at least 0.3, cell bigger than rib + 0.3");
}

// Called by `buildNeckedBody` once the neck and wall are joined into `bodyId` and before the
// section curves are deleted, since the shaft starts from the last of them. Each cut yields a new
// body, so `bodyId` is replaced. `linerWindows` ends at -1 when there is no liner and at 0 or more
// when there is one; `hollowFromZ` of 0 means solid.
void Shoulders::buildHollow() {
    if (!hollowBuilt) {
        hollowFromZ = 0;
        linerWindows = -1;
        return;
    }
    // The cavity follows the neck just for the arc profile, and when the wall rises more than
    // `wall` + 0.3 above the neck: over 1.1 mm for walls of 0.8. Anything else gets the shaft.
    if (!(arc && wallTop - topZ > wall + 0.3)) {
        // The straight shaft under the head.
        const double z = std::max(topZ, innerRadius + wall + 0.3);
        // The shaft's floor stays at least `wall` + 0.3 above the finger hole's radius: 8.5 + 0.8
        // + 0.3 = 9.6. If that leaves a depth of 0.5 mm or less, the head stays solid and this is
        // not an error.
        if (z >= wallTop - 0.5) {
            hollowFromZ = 0;
            linerWindows = -1;
            return;
        }
        hollowFromZ = z;
        // The last section is the outline drawn at the wall's top, so the offset curve lies at
        // `wallTop` and has to be moved down to the floor before it is extruded.
        const json offset = step(json{{"command", "offset"},
                                      {"ids", {sections.back()}},
                                      {"side", "inward"},
                                      {"distance", wall},
                                      {"corners", "round"}},
                                 "the hollow's outline");
        const std::string outlineId = offset.contains("id") && offset["id"].is_string() ? offset["id"].get<std::string>()
                                                                                        : firstId(offset);
        step(json{{"command", "move"}, {"ids", {outlineId}}, {"by", {0, 0, z - wallTop}}}, "the hollow's outline");
        // The extra 1 mm carries the shaft through the wall's top, so the cutter's end does not
        // coincide with the face it has to open.
        const json shaft = step(json{{"command", "extrude"},
                                     {"ids", {outlineId}},
                                     {"direction", {0, 0, 1}},
                                     {"distance", wallTop - z + 1},
                                     {"cap", true}},
                                "the hollow");
        const json cut = step(json{{"command", "difference"},
                                   {"ids", {bodyId}},
                                   {"cutters", {shaft.value("id", std::string())}}},
                              "hollowing the head");
        bodyId = firstId(cut);
        step(json{{"command", "delete"}, {"ids", {outlineId}}});
        linerWindows = -1;
        return;
    }

    // 1. The inner walls, `wall` inside the neck.
    InnerWalls walls;
    walls.count = arc ? 96 : 72;
    walls.lines.resize(kDirections);
    walls.tops.resize(kDirections);
    walls.innerTop.resize(kDirections);
    const NeckSurface& S = *neck;
    for (int k = 0; k < kDirections; ++k) {
        const double a = 2 * std::numbers::pi * k / kDirections;
        const Point3 P = S.at(a, 1), Pm = S.at(a - 0.001, 1), Pp = S.at(a + 0.001, 1);
        // The tangent of the top outline, from points 0.001 rad either side, turned a quarter
        // clockwise. For a counterclockwise outline that points outward: the tangent (0, 1) at
        // angle 0 gives (1, 0). Where the points coincide the plain radial direction is used.
        Vector2 n{Pp.y - Pm.y, -(Pp.x - Pm.x)};
        if (!n.unitize()) n = {std::cos(a), std::sin(a)};
        const Point2 inner{P.x - wall * n.x, P.y - wall * n.y};
        walls.innerTop[size_t(k)] = inner;
        std::vector<Point3> line;
        std::vector<double> overhang;
        for (int j = 0; j <= 400; ++j) {
            const double t = j / 400.0;
            const Vector3 u = S.at(a + 0.001, t) - S.at(a - 0.001, t);
            const Vector3 v = S.at(a, std::min(t + 0.001, 1.0)) - S.at(a, std::max(t - 0.001, 0.0));
            // The derivative round the neck crossed with the one up it gives the outward normal,
            // so subtracting `m * wall` moves into the metal. At t = 0 and 1 the upward difference
            // is one-sided, to stay on the surface.
            Vector3 m = cross(u, v);
            if (!m.unitize()) continue;
            const Point3 E = S.at(a, t) - m * wall;
            // Where the offset surface folds back or runs level, its points are skipped. This is
            // what keeps z strictly rising in the line.
            if (!line.empty() && !(E.z > line.back().z)) continue;
            line.push_back(E);
            // Signed distance along the outward normal from the inner top point: negative where
            // the offset surface lies further in than the wall above.
            overhang.push_back((E.x - inner.x) * n.x + (E.y - inner.y) * n.y);
        }
        double top = line.empty() ? topZ : line.back().z;
        // Searches from the top down for the highest point more than 0.02 mm inside the inner top
        // outline and ends the line where it meets that outline. With -0.1 at z 5.0 and +0.1 at z
        // 5.2 the line ends at 5.1. Without this the cavity would bulge out beyond the wall above
        // it. If that point is the line's last, or there is none, the line stays whole.
        for (size_t i = line.size(); i-- > 0;) {
            if (!(overhang[i] < -0.02)) continue;
            if (i + 1 < line.size()) {
                const double z = line[i].z - (line[i + 1].z - line[i].z) * overhang[i] /
                                                 std::max(overhang[i + 1] - overhang[i], 1e-9);
                line.resize(i + 1);
                line.push_back({inner.x, inner.y, z});
                top = z;
            }
            break;
        }
        walls.lines[size_t(k)] = std::move(line);
        walls.tops[size_t(k)] = top;
    }

    // 2. Where the cavity begins and ends.
    const double hz = *std::min_element(walls.tops.begin(), walls.tops.end()) + 0.05;
    // The cavity starts 12% of the neck's height above its foot: for a neck from 9 to 14 that is
    // 9.6.
    const double z0 = bottomZ + 0.12 * (topZ - bottomZ);
    hollowFromZ = z0;

    // 3. The heights of its sections.
    std::vector<double> heights{z0,
                                z0 + (topZ - 1 - z0) / 3,
                                z0 + 2 * (topZ - 1 - z0) / 3,
                                topZ - 1,
                                topZ - 0.6,
                                topZ - 0.3,
                                topZ - 0.1,
                                topZ + 0.1,
                                topZ + 0.1 + 0.35 * (hz - topZ - 0.1),
                                topZ + 0.1 + 0.7 * (hz - topZ - 0.1),
                                hz};
    // The list is not sure to rise as written: `hz` can fall below `topZ` + 0.1, and on a short
    // neck `topZ` - 1 can fall below `z0`. The loft takes the curves in list order, so they are
    // sorted and heights that count as the same are merged.
    std::sort(heights.begin(), heights.end());
    heights.erase(std::unique(heights.begin(), heights.end(), sameHeight), heights.end());

    // 4. The sections.
    json hollowSections = json::array();
    std::vector<Point2> lastOutline;
    for (double h : heights) {
        // A height above `hz` takes the outline of `hz` but is drawn at its own height.
        std::vector<Point2> outlineHere = walls.outlineAt(std::min(h, hz));
        if (outlineHere.empty())
            throw CommandError("shoulders: the hollow has no inside at z " + fmt2(h) + " (walls too thick?)");
        const json curve = step(json{{"command", "curve_through"}, {"points", pointsAt(outlineHere, h)}, {"closed", true}},
                                "the hollow's section");
        hollowSections.push_back(curve.value("id", std::string()));
        lastOutline = std::move(outlineHere);
    }

    // 5. The cavity, open up through the wall's top: the top section's
    // outline carried up by the extrusion and closed there.
    const double rise = wallTop + 1 - hz;
    const json loft = step(json{{"command", "loft"}, {"ids", hollowSections}}, "the hollow");
    // Left uncapped: its lower end meets the loft and its upper end the lid. It must be made
    // before the lid joins the list, while the last entry is still the top section.
    const json tube = step(json{{"command", "extrude"},
                                {"ids", {hollowSections.back()}},
                                {"direction", {0, 0, 1}},
                                {"distance", rise},
                                {"cap", false}},
                           "the hollow");
    const json lid = step(
        json{{"command", "curve_through"}, {"points", pointsAt(lastOutline, heights.back() + rise)}, {"closed", true}},
        "the hollow");
    // Added after the loft, which would otherwise run through the lid as one more section. From
    // here the last entry is the lid, which the top cap uses, and the final delete removes it with
    // the rest.
    hollowSections.push_back(lid.value("id", std::string()));
    const json bottomCap =
        step(json{{"command", "planar_surface"}, {"ids", {hollowSections.front()}}}, "the hollow");
    const json topCap = step(json{{"command", "planar_surface"}, {"ids", {hollowSections.back()}}}, "the hollow");
    const json cavity = step(json{{"command", "join_surfaces"},
                                  {"ids",
                                   {loft.value("id", std::string()), tube.value("id", std::string()),
                                    bottomCap.value("id", std::string()), topCap.value("id", std::string())}}},
                             "the hollow");
    std::string hollowId = cavity.value("id", std::string());
    json hollowIds = json::array({hollowId});
    step(json{{"command", "delete"}, {"ids", hollowSections}});

    // 6. The liner: the cavity stops `thickness` short of the finger hole.
    if (linerOn) {
        hollowIds = json::array();
        // The cylinder lies along the finger's axis from y = -40 to 40. Taking it out of the
        // cavity, not out of the body, leaves metal there: for a hole of radius 8.5 and a liner of
        // 0.6 the cavity stops at 9.1.
        const json cylinder = step(json{{"command", "cylinder"},
                                        {"center", {0, -40, 0}},
                                        {"radius", innerRadius + linerThickness},
                                        {"height", 80},
                                        {"axis", {0, 1, 0}}},
                                   "the liner");
        const json cut = step(json{{"command", "difference"},
                                   {"ids", {hollowId}},
                                   {"cutters", {cylinder.value("id", std::string())}}},
                              "the liner");
        // Where the cavity's foot reaches past the liner's round, the cut
        // leaves slivers beside the cavity, in any order. The cavity opens
        // through the wall's top; a piece that does not would be a closed
        // void inside the metal, so it is dropped (when no piece opens, the
        // biggest is kept).
        const json pieces = cut.value("ids", json::array());
        if (pieces.is_array() && pieces.size() > 1) {
            std::string biggestId;
            double biggest = -1;
            for (const json& piece : pieces) {
                if (!piece.is_string()) continue;
                const Carried c = carried(model, piece.get<std::string>());
                // The cavity was carried about 1 mm past the wall's top, so small errors of the
                // triangles do not decide this test.
                if (c.top >= wallTop) hollowIds.push_back(piece);
                if (c.volume > biggest) {
                    biggest = c.volume;
                    biggestId = piece.get<std::string>();
                }
            }
            if (hollowIds.empty() && !biggestId.empty()) hollowIds.push_back(biggestId);
            json slivers = json::array();
            for (const json& piece : pieces)
                if (piece.is_string() && std::find(hollowIds.begin(), hollowIds.end(), piece) == hollowIds.end())
                    slivers.push_back(piece);
            if (!slivers.empty()) step(json{{"command", "delete"}, {"ids", slivers}});
        } else {
            hollowIds = json::array({firstId(cut)});
        }
    }

    // 7. Hollowing.
    const json hollowed =
        step(json{{"command", "difference"}, {"ids", {bodyId}}, {"cutters", hollowIds}}, "hollowing the shoulders");
    bodyId = firstId(hollowed);

    // 8. The liner's windows.
    if (!linerOn) {
        linerWindows = -1;
        return;
    }
    // Building an outline is costly and the scan below asks for a great many points, so outlines
    // are kept per step of 0.05 mm in height: z 10.03 gives key 201, the outline at 10.05. Empty
    // outlines are kept as well.
    std::map<long long, std::vector<Point2>> cache;
    auto hollowTest = [&](const Point3& p) {
        if (p.z < z0) return false;
        // Above `hz` the cavity is a straight tube, so the outline at `hz` answers for all greater
        // heights.
        const long long key = std::llround(20 * std::min(p.z, hz));
        auto it = cache.find(key);
        if (it == cache.end()) it = cache.emplace(key, walls.outlineAt(double(key) / 20)).first;
        return !it->second.empty() && insideOutline(it->second, p.x, p.y);
    };

    // 10. Unrolled coordinates on the liner.
    const double rm = innerRadius + linerThickness / 2;
    const double quarter = rm * std::numbers::pi / 2;
    double ymin = 1e9, ymax = -1e9;
    for (const Point2& p : walls.innerTop) {
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
    }

    // 11. The area the windows may take.
    const double R = innerRadius + linerThickness + 0.05;
    Loops2 rectangles;
    // Scans rows 0.1 mm apart in steps of 0.05 mm and turns each unbroken run of hollow into a
    // rectangle. The rectangles are 0.12 mm high, so those of neighbouring rows overlap by 0.02
    // and merge into one area.
    for (int iy = 0;; ++iy) {
        const double y = ymin - 0.05 + 0.1 * iy;
        if (!(y <= ymax + 0.05)) break;
        bool inRun = false;
        double s1 = 0, sLast = 0;
        for (int is = 0;; ++is) {
            const double s = -quarter + 0.05 * is;
            if (!(s <= quarter + 0.025)) break;
            const bool inside =
                s <= quarter && hollowTest({R * std::sin(s / rm), y, R * std::cos(s / rm)});
            if (inside) {
                if (!inRun) s1 = s;
                inRun = true;
                sLast = s;
            } else if (inRun) {
                rectangles.push_back({{s1, y - 0.06}, {sLast, y - 0.06}, {sLast, y + 0.06}, {s1, y + 0.06}});
                inRun = false;
            }
        }
        // Closes a run still open when the row ends.
        if (inRun) rectangles.push_back({{s1, y - 0.06}, {sLast, y - 0.06}, {sLast, y + 0.06}, {s1, y + 0.06}});
    }
    // Shrinking by the margin keeps the windows that far from the cavity's edge, where the liner
    // joins the walls.
    const Region area =
        offsetRegion(simplifyRegion(regionFromPaths(rectangles, false), 0.01), -linerMargin, "round");

    // 12, 13. The honeycomb cut to the area.
    const double rh = (cell - rib) / std::sqrt(3.0);
    const double rowPitch = cell * std::sqrt(3.0) / 2;
    const int K = int(std::floor(quarter / cell));
    linerWindows = 0;
    json curves = json::array(), cutters = json::array();
    if (!area.empty()) {
        for (int r = 0;; ++r) {
            const double y = ymin + r * rowPitch;
            if (!(y <= ymax + rh)) break;
            // One column more than fits on either side, so hexagons cut by the area's edge are
            // included: with a quarter of 13.82 and cells of 2.8, K is 4 and c runs from -5 to 5.
            for (int c = -(K + 1); c <= K + 1; ++c) {
                const double s = c * cell + (r % 2 == 1 ? cell / 2 : 0);
                Loop2 hexagon;
                for (int corner = 0; corner < 6; ++corner) {
                    const double angle = (30 + 60 * corner) * std::numbers::pi / 180;
                    hexagon.push_back({s + rh * std::cos(angle), y + rh * std::sin(angle)});
                }
                const Region cut = intersectRegions(regionFromPaths({hexagon}, false), area);
                if (cut.empty()) continue;
                // Shrinking and growing back by 0.25 removes parts narrower than 0.5 mm; mitred
                // joins keep the corners sharp.
                const Region clean = offsetRegion(offsetRegion(cut, -0.25, "miter"), 0.25, "miter");
                const double theta = s / rm;
                const Vector3 radial{std::sin(theta), 0, std::cos(theta)};
                const Vector3 tangent{std::cos(theta), 0, -std::sin(theta)};
                bool any = false;
                for (const Loop2& loop : clean.paths) {
                    // Scraps under 0.4 mm² are not worth a window; a whole hexagon of the default
                    // size has about 4.2.
                    if (std::fabs(Region{{loop}}.area()) < 0.4) continue;
                    json points = json::array();
                    for (const Point2& q : loop) {
                        // The window is laid flat on the plane square to the radius at the
                        // hexagon's centre, so its sides run parallel and do not fan out. It
                        // starts 0.4 mm inside the finger hole and the extrusion ends 0.4 mm
                        // beyond the liner: from 8.1 to 9.5 for a liner between 8.5 and 9.1.
                        const Point3 p = Point3{0, y, 0} + radial * (innerRadius - 0.4) + tangent * (q.x - s) +
                                         Vector3{0, 1, 0} * (q.y - y);
                        points.push_back({p.x, p.y, p.z});
                    }
                    const json curve =
                        step(json{{"command", "polyline"}, {"points", points}, {"closed", true}}, "a window");
                    const json cutter = step(json{{"command", "extrude"},
                                                  {"ids", {curve.value("id", std::string())}},
                                                  {"direction", {radial.x, radial.y, radial.z}},
                                                  {"distance", linerThickness + 0.8},
                                                  {"cap", true}},
                                             "a window");
                    curves.push_back(curve.value("id", std::string()));
                    cutters.push_back(cutter.value("id", std::string()));
                    any = true;
                }
                // Counts cells, not cutters: a hexagon the area splits in two adds two cutters but
                // one window.
                if (any) ++linerWindows;
            }
        }
    }

    // 14. The windows are cut once the finger hole is: they pierce the
    // liner into the hole, and a body already pierced would be cut again
    // through its windows.
    windowCutters = cutters;
    // The drawn outlines go, while the solids extruded from them must stay in the model until the
    // later cut that uses `windowCutters`.
    step(json{{"command", "delete"}, {"ids", curves}});
}

}  // namespace gw::jewelry
