// Pavé on faces: see pave_faces.h.
#include "kernel/jewelry/pave/pave_faces.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernel/base/frame.h"
#include "kernel/jewelry/stones/footprints.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/pave/pave_layout.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/sharp_tips.h"

namespace gw {

namespace {

// Whether p lies inside the closed polygon or on its outline.
bool insideOrOn(const std::vector<Point2>& poly, Point2 p) {
    const std::size_t n = poly.size();
    // With no vertices, n - 1 would wrap round to a huge index, so the empty outline leaves here.
    if (n == 0) return false;
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point2 a = poly[j], b = poly[i];
        // On the edge a-b (within rounding)?
        const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        // The cross product is the distance from the edge's line times the edge length, so the
        // tolerance grows with len. The four bounds then keep p between the end points, since the
        // cross product alone accepts the whole infinite line.
        if (std::abs(cross) <= 1e-12 * std::max(1.0, len) &&
            p.x >= std::min(a.x, b.x) - 1e-12 && p.x <= std::max(a.x, b.x) + 1e-12 &&
            p.y >= std::min(a.y, b.y) - 1e-12 && p.y <= std::max(a.y, b.y) + 1e-12)
            return true;
        // A strict comparison on both ends counts a vertex at p's height once when the outline
        // passes through it. It also skips level edges, so the division below is never by zero.
        if ((a.y > p.y) != (b.y > p.y)) {
            const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (p.x < x) inside = !inside;
        }
    }
    return inside;
}

// Projects p on the segment and clamps to its ends. For p (3,4), a (0,0), b (2,0), t is 6/4,
// clamped to 1, and the distance is measured to b: about 4.12.
double segmentDistance(Point2 p, Point2 a, Point2 b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double l2 = dx * dx + dy * dy;
    if (l2 <= 0) return std::hypot(p.x - a.x, p.y - a.y);
    const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

void swapCircles(std::vector<Circle2>& circles) {
    for (Circle2& c : circles) std::swap(c.x, c.y);
}

}  // namespace

// Measures how long the closed direction really is at 25 positions across the face, by adding up
// 120 chords at each. An open face returns early, and layoutFace reads a negative around as no
// wrap.
FacePave::Wrap FacePave::sampleFace(const FaceMap& map) const {
    Wrap wrap;
    const bool cu = map.closedU(), cv = map.closedV();
    if (!cu && !cv) return wrap;
    const double uSpan = map.uLength(), vSpan = map.vLength();
    // When both directions close, the longer one is taken as the way round, and a tie goes to u.
    // Lengths of 20 in u and 60 in v give around = 1.
    if (cv && !cu) wrap.around = 1;
    else if (cu && !cv) wrap.around = 0;
    else wrap.around = uSpan < vSpan ? 1 : 0;
    const bool roundU = wrap.around == 0;
    wrap.start = roundU ? map.uLengths.front() : map.vLengths.front();
    wrap.span = roundU ? uSpan : vSpan;
    const double acrossStart = roundU ? map.vLengths.front() : map.uLengths.front();
    const double acrossSpan = roundU ? vSpan : uSpan;
    for (int i = 0; i <= 24; ++i) {
        const double a = acrossStart + acrossSpan * i / 24.0;
        double sum = 0;
        Point3 previous;
        for (int j = 0; j <= 120; ++j) {
            const double r = wrap.start + wrap.span * j / 120.0;
            Point3 p;
            Vector3 n, t;
            if (roundU) map.at(r, a, p, n, t);
            else map.at(a, r, p, n, t);
            if (j > 0) sum += distance(previous, p);
            previous = p;
        }
        wrap.samples.emplace_back(a, sum);
    }
    // The across direction repeats too, so the table is extended by one period on each side.
    // Neighbouring copies share an end position, which the 1e-9 test drops: 3 x 25 samples become
    // 73.
    if (cu && cv) {
        std::vector<std::pair<double, double>> three;
        for (int k = -1; k <= 1; ++k)
            for (const auto& [a, len] : wrap.samples) {
                const double c = a + k * acrossSpan;
                if (three.empty() || c > three.back().first + 1e-9) three.emplace_back(c, len);
            }
        wrap.samples = std::move(three);
    }
    return wrap;
}

// The wrap fields describe a period along x, so a face closed in v is laid out with x and y
// exchanged and the result turned back. Params arrive by value, which leaves the caller's set
// unchanged.
PaveResult FacePave::layoutFace(const Region& region, PaveParams copy, const Wrap& wrap) const {
    if (wrap.around < 0) return paveRegion(region, copy);
    copy.wrapPeriod = wrap.span;
    copy.wrapOrigin = wrap.start;
    copy.wrapLengths = wrap.samples;
    if (wrap.around == 0) return paveRegion(region, copy);
    // Stones already planned or placed must be in the same exchanged coordinates as the region, or
    // they would block the wrong spots.
    swapCircles(copy.plannedStones);
    swapCircles(copy.placed);
    PaveResult result = paveRegion(swapRegion(region), copy);
    swapCircles(result.stones);
    result.rowRegion = swapRegion(result.rowRegion);
    return result;
}

// Exchanging x and y mirrors a loop and reverses its winding. Reading the points backwards
// restores it, so outer loops and holes keep their direction.
Region FacePave::swapRegion(const Region& region) {
    Region out;
    out.paths.reserve(region.paths.size());
    for (const Loop2& loop : region.paths) {
        Loop2 swapped(loop.rbegin(), loop.rend());
        for (Point2& p : swapped) std::swap(p.x, p.y);
        out.paths.push_back(std::move(swapped));
    }
    return out;
}

Region FacePave::shiftRegion(const Region& region, double du, double dv) {
    Region out = region;
    for (Loop2& loop : out.paths)
        for (Point2& p : loop) {
            p.x += du;
            p.y += dv;
        }
    return out;
}

// The width passed on is a stone plus its margin on both sides: size 1.5 with margin 0.1 gives
// 1.7.
Region FacePave::trimSharpPoints(const Region& region, double size) const {
    if (!barePoints) return region;
    const Region sharp = sharpPoints(region, size + 2 * params.margin);
    if (sharp.empty()) return region;
    return differenceRegions(region, sharp);
}

// Returns filler sizes, largest first. A given list is used without the stock or minSize limits,
// dropping only non-numbers and values up to 0.3; if it isn't an array, there are no fillers.
// Otherwise each factor of the main size is matched to the nearest stock size.
std::vector<double> FacePave::fillSizesFor(double size) const {
    std::vector<double> sizes;
    if (fillSizesGiven) {
        if (args.is_object() && args.contains("fill_sizes") && args["fill_sizes"].is_array())
            for (const auto& v : args["fill_sizes"])
                if (v.is_number() && v.get<double>() > 0.3) sizes.push_back(v.get<double>());
    } else if (params.fillGaps) {
        const bool packedOrGrid = params.layout == "packed" || params.layout == "grid";
        std::vector<double> factors;
        if (params.layout == "mosaic") factors = {0.6, 0.45};
        else if (packedOrGrid) factors = {0.85, 0.7, 0.55};
        else factors = {0.85, 0.7};
        auto have = [&](double s) { return std::find(sizes.begin(), sizes.end(), s) != sizes.end(); };
        for (double f : factors) {
            const double want = size * f;
            double best = 0, bestDistance = std::numeric_limits<double>::infinity();
            bool found = false;
            for (double stock : stockSizeList()) {
                // A filler must be strictly smaller than the main stone and no smaller than
                // minSize. On equal distance the smaller stock wins, whatever the list order.
                if (stock >= size - 1e-9 || stock < minSize) continue;
                const double d = std::abs(stock - want);
                if (d < bestDistance || (d == bestDistance && stock < best)) {
                    best = stock;
                    bestDistance = d;
                    found = true;
                }
            }
            // Two factors can land on the same stock size, which is then kept once.
            if (found && !have(best)) sizes.push_back(best);
        }
        if (packedOrGrid && minSize < size - 1e-9 && !have(minSize)) sizes.push_back(minSize);
    }
    std::stable_sort(sizes.begin(), sizes.end(), [](double a, double b) { return a > b; });
    return sizes;
}

// Maps a circle in face coordinates to a stone in space. The frame origin is sunk by girdleDepth
// times the diameter, so the surface lies that far above it; seatFor relies on this. The normal
// handed back is the one already flipped to the facing side.
Stone FacePave::circleToStone(const Circle2& circle, Point3* point, Vector3* normal) const {
    Point3 p;
    Vector3 n, t;
    faceMap->at(circle.x, circle.y, p, n, t);
    if (facingSet && dot(n, facingDirection) < 0) n = -n;
    const double s = 2 * circle.r;
    if (point) *point = p;
    if (normal) *normal = n;
    return makeStone("round", 1, s, frameXform(p - n * (s * girdleDepth), n, t), "pave");
}

nlohmann::json FacePave::circlePointJson(const Circle2& circle) const {
    Point3 p;
    circleToStone(circle, &p);
    auto r2 = [](double v) { return std::round(v * 100) / 100; };
    return nlohmann::json::array({r2(p.x), r2(p.y), r2(p.z)});
}

// True when a single outline holds the whole circle of radius r around p, seen along that
// outline's plane normal. Parts of several outlines don't add up.
bool FacePave::insideWithin(const Point3& p, const Vector3& n, double r) const {
    for (const Seen& seen : within) {
        double s = 0, t = 0;
        seen.plane.closestPoint(p, &s, &t);
        Vector3 z = seen.plane.zaxis;
        // Turns z to point from p towards the plane, whichever way the plane was defined.
        if (dot(seen.plane.origin - p, z) < 0) z = -z;
        // The limit equals cos 75°, so surface tilted further than that from the viewing
        // direction, or facing away, doesn't count.
        if (dot(n, z) < 0.25881904510252074) continue;
        // A hit on the way out means other material hides p. The start is lifted 0.05 off the
        // surface so that the ray doesn't meet the surface it leaves.
        if (projector && !projector->empty() && projector->ray(p + n * 0.05, z, 0.02) > 0) continue;
        if (!insideOrOn(seen.outline, {s, t})) continue;
        double d = 1e300;
        const std::size_t m = seen.outline.size();
        for (std::size_t i = 0; i < m; ++i)
            d = std::min(d, segmentDistance({s, t}, seen.outline[i], seen.outline[(i + 1) % m]));
        if (d >= r) return true;
    }
    return false;
}

bool FacePave::nearBail(bool onBail, const nlohmann::json& entries, const Point3& p) {
    if (onBail || !entries.is_array()) return false;
    auto point = [](const nlohmann::json& v, Vector3& out) {
        if (!v.is_array() || v.size() != 3) return false;
        for (int i = 0; i < 3; ++i) {
            if (!v[i].is_number()) return false;
            out[i] = v[i].get<double>();
        }
        return true;
    };
    for (const auto& entry : entries) {
        if (!entry.is_object() || !entry.contains("centre") || !entry.contains("axis")) continue;
        Vector3 c, a;
        if (!point(entry["centre"], c) || !point(entry["axis"], a) || !a.unitize()) continue;
        const double width = entry.value("width", 2.4);
        const double outer = entry.value("outer", 3.0);
        const Vector3 d = Vector3(p.x, p.y, p.z) - c;
        const double w = dot(d, a);
        const double rho = (d - a * w).length();
        if (std::abs(w) <= width * 0.5 + 0.3 && rho <= outer + 0.6) return true;
    }
    return false;
}

// Takes away the part of p - centre along the axis, which leaves the outward radius; this needs a
// unit axis. A point on the axis has no radius and gets the axis itself.
Vector3 FacePave::radialDirection(const Point3& p) const {
    if (facing.empty()) return facingDirection;
    Vector3 v = p - centre;
    v -= axis * dot(v, axis);
    if (!v.unitize()) return axis;
    return facing == "inward" ? -v : v;
}

// Top and bottom are heights along the normal from the stone's frame origin, where the surface is
// at girdleDepth * s. Without a usable ray hit, the bottom is 0.3 below the pavilion.
FacePave::Seat FacePave::seatFor(const Stone& stone, const Point3& p, const Vector3& n) const {
    const GemCut* cut = gemCut("round", 1);
    const double s = stone.width;
    Seat seat;
    seat.stone = stone;
    seat.bottom = -(cut->girdle + cut->pavilion) * s - 0.3;
    if (projector && !projector->empty()) {
        const double d = projector->ray(p - n * 0.02, -n, 0.05);
        // With material ending within 8, the seat runs through the far side instead. If
        // girdleDepth * s is 0.1 and d is 1.5, the bottom is -1.7.
        if (d > 0 && d < 8) seat.bottom = girdleDepth * s - d - 0.3;
    }
    seat.top = girdleDepth * s + 0.6;
    return seat;
}

// Folds the steps made since floodMark into one, so a single undo removes them all, then throws;
// it never returns normally.
void FacePave::failFlooded(const std::string& reason) const {
    model->command({{"command", "merge_undo"}, {"since", floodMark}, {"name", "Pavé"}});
    // If nothing was recorded after the mark, the top step belongs to earlier work and must stay.
    if (!model->undoStack.empty() && model->undoStack.back().step > floodMark) model->undo();
    throw cmd::CommandError("flooded: " + reason);
}

// The direction follows the vertex order by the right-hand rule, so reversed winding flips the
// normal.
Vector3 FacePave::triangleNormal(const Mesh& mesh, int triangle) {
    auto vertex = [&](int k) {
        const std::uint32_t i = mesh.indices[3 * static_cast<std::size_t>(triangle) + k];
        return Point3(mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]);
    };
    const Point3 a = vertex(0), b = vertex(1), c = vertex(2);
    return cross(b - a, c - a).unitized();
}

// True when q is left of a to b with n pointing at the viewer; points on the line pass through the
// small tolerance. With n along z and the edge along x, q (0,1,0) gives 1 and q (0,-1,0) gives -1.
bool FacePave::onInnerSide(const Point3& q, const Vector3& n, const Point3& a, const Point3& b) {
    return dot(cross(b - a, q - a), n) >= -1e-9;
}

}  // namespace gw
