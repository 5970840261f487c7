// Woven bands: closed centre lines in one plane become flat bands that pass
// over and under each other, the lower band notched where the upper one
// crosses it, with the full-height stretches reported as rows for stones.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "kernel/base/xform.h"
#include "kernel/commands/modeling_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/curve.h"
#include "kernel/solid/shaping.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kPi = 3.14159265358979323846;

// One meeting point of two bands, seen from both sides. The value of over is a side number, 0 for
// a and 1 for b, not a band index, so it can be compared directly with the side a band has in the
// crossing.
struct Crossing {
    Point2 point;
    int a = 0, b = 0;    // band indices, a <= b
    double sa = 0, sb = 0;  // arc lengths along each band
    Vector2 da, db;      // unit directions of the crossed segments
    int over = -1;       // -1 unset, 0 band a passes over, 1 band b passes over
};

// The polygon does not repeat its first point; the last segment runs from the last point back to
// the first. So lengths has one entry more than polygon: a square of side 4 gives 0, 4, 8, 12, 16.
// The curve is borrowed from the run, not owned. The drops are the arc-length intervals taken up
// by notches, and they may start below 0 or end past the closed length.
struct Band {
    std::string id;
    const Curve* curve = nullptr;
    std::vector<Point2> polygon;
    std::vector<double> lengths;  // cumulative, first 0, last the closed length
    double width = 0;
    std::vector<std::pair<double, double>> drops;
    double closedLength() const { return lengths.back(); }
};

// Signed area of the parallelogram on a and b: 0 for parallel vectors, and for unit vectors the
// sine of the angle from a to b.
double cross2(const Vector2& a, const Vector2& b) { return a.x * b.y - a.y * b.x; }

// The plane must have its final orientation before any 2D point is taken, because polygons,
// crossings and lifted points all use its axes.
struct Weave {
    Plane plane;
    double thickness = 2;
    double tolerance = 0.001;

    // The flat face between the centre line offset both ways by h, moved by
    // shift.
    kernel::Shape ring(const Band& band, double h, const Vector3& shift) const {
        std::string error;
        // Which sign lies outside depends on the direction of the curve, so both offsets are made
        // and neither is assumed to be the outer one. Either one coming back empty means the band
        // cannot be built at this width.
        std::vector<crv::CurvePtr> plus = crv::offsetLoops(*band.curve, h, plane, false, tolerance, error);
        if (plus.empty()) throw kernel::Error("curve " + band.id + ": the band does not fit (" + error + ")");
        error.clear();
        std::vector<crv::CurvePtr> minus = crv::offsetLoops(*band.curve, -h, plane, false, tolerance, error);
        if (minus.empty()) throw kernel::Error("curve " + band.id + ": the band does not fit (" + error + ")");
        const Xform move = Xform::translation(shift);
        std::vector<kernel::Shape> loops;
        for (auto* side : {&plus, &minus})
            for (crv::CurvePtr& loop : *side) {
                loop->transform(move);
                loops.push_back(kernel::fromGeometry(*loop));
            }
        // planarSurface sorts outer loops from holes by containment, so the
        // larger offset bounds the face and the smaller one cuts it.
        return kernel::planarSurface(loops);
    }

    // Puts a 2D point on the top face of the bands, one thickness above the plane of the centre
    // lines.
    Point3 lifted(const Point2& p) const { return plane.pointAt(p.x, p.y) + plane.zaxis * thickness; }

    // Point at arc length s, for any s: values below 0 or past the end wrap round. On the square
    // with lengths 0, 4, 8, 12, 16, s = -1 becomes 15, which falls in segment 3, three quarters of
    // the way from the last corner to the first.
    Point2 at(const Band& band, double s) const {
        const double L = band.closedLength();
        s = std::fmod(s, L);
        if (s < 0) s += L;
        const auto& c = band.lengths;
        int k = int(std::upper_bound(c.begin(), c.end(), s) - c.begin()) - 1;
        // Adding L to a tiny negative s can round to L itself, and upper_bound then gives an index
        // one past the last segment. The clamp brings it back.
        k = std::clamp(k, 0, int(band.polygon.size()) - 1);
        const Point2& p = band.polygon[k];
        const Point2& q = band.polygon[(k + 1) % band.polygon.size()];
        const double seg = c[k + 1] - c[k];
        if (seg <= 0) return p;
        const double t = (s - c[k]) / seg;
        return Point2(p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t);
    }

    json pointJ(const Band& band, double s) const {
        const Point3 p = lifted(at(band, s));
        return json::array({p.x, p.y, p.z});
    }

    // Polyline on the top face from a to b, with the polygon's corners in between. b may lie past
    // the closed length, so each corner is tried at s and at s + L: with L = 16, going from 15 to
    // 17 picks up the first corner at 16. Corners within 0.000001 of either end are left out so
    // that no point is doubled.
    json pointsBetween(const Band& band, double a, double b) const {
        json points = json::array({pointJ(band, a)});
        const double L = band.closedLength();
        std::vector<double> inner;
        for (size_t k = 0; k < band.polygon.size(); ++k)
            for (double s : {band.lengths[k], band.lengths[k] + L})
                if (s > a + 0.000001 && s < b - 0.000001) inner.push_back(s);
        std::sort(inner.begin(), inner.end());
        for (double s : inner) points.push_back(pointJ(band, s));
        points.push_back(pointJ(band, b));
        return points;
    }
};

// Every crossing of two different bands; a band crossing itself fails.
std::vector<Crossing> findCrossings(const std::vector<Band>& bands) {
    std::vector<Crossing> found;
    for (size_t i = 0; i < bands.size(); ++i)
        for (size_t j = i; j < bands.size(); ++j) {
            const Band& A = bands[i];
            const Band& B = bands[j];
            const size_t na = A.polygon.size(), nb = B.polygon.size();
            for (size_t k = 0; k < na; ++k) {
                const Point2& p = A.polygon[k];
                const Point2& p2 = A.polygon[(k + 1) % na];
                const Vector2 d1{p2.x - p.x, p2.y - p.y};
                // Within one band, segment k + 1 shares a corner with k and would count as a
                // crossing, so the search starts at k + 2. Starting past k also tests each pair
                // once.
                for (size_t m = (i == j ? k + 2 : 0); m < nb; ++m) {
                    if (i == j && k == 0 && m == nb - 1) continue;  // the segment just before
                    const Point2& q = B.polygon[m];
                    const Point2& q2 = B.polygon[(m + 1) % nb];
                    const Vector2 d2{q2.x - q.x, q2.y - q.y};
                    const double den = cross2(d1, d2);
                    // Parallel segments have no single meeting point, and the division below needs
                    // den to be nonzero. Segments of zero length drop out here too.
                    if (std::fabs(den) < 1e-12) continue;
                    const Vector2 w{q.x - p.x, q.y - p.y};
                    // Solves p + t * d1 = q + u * d2. For p = (0, 0), d1 = (4, 0), q = (1, -1), d2
                    // = (0, 2), den is 8, t is 2 / 8 = 0.25 and u is 4 / 8 = 0.5, so they meet at
                    // (1, 0).
                    const double t = cross2(w, d2) / den;
                    const double u = cross2(w, d1) / den;
                    // The ranges are half open, so a crossing exactly on a corner belongs to the
                    // segment that starts there and not also to the one that ends there.
                    if (t < 0 || t >= 1 || u < 0 || u >= 1) continue;
                    if (i == j)
                        throw kernel::Error("curve " + A.id +
                                            " crosses itself: draw a band that crosses itself as separate loops");
                    Crossing c;
                    c.point = Point2(p.x + d1.x * t, p.y + d1.y * t);
                    c.a = int(i);
                    c.b = int(j);
                    // The segment lengths turn t and u into arc lengths and scale the directions
                    // to unit length, which the sine in runInterlace depends on.
                    const double la = A.lengths[k + 1] - A.lengths[k];
                    const double lb = B.lengths[m + 1] - B.lengths[m];
                    c.sa = A.lengths[k] + t * la;
                    c.sb = B.lengths[m] + u * lb;
                    c.da = Vector2{d1.x / la, d1.y / la};
                    c.db = Vector2{d2.x / lb, d2.y / lb};
                    found.push_back(c);
                }
            }
        }
    return found;
}

// Over and under alternating along each band in turn; a crossing already
// decided by an earlier band keeps its state. Returns the conflicts.
int alternate(std::vector<Crossing>& crossings, size_t bandCount) {
    int conflicts = 0;
    for (size_t band = 0; band < bandCount; ++band) {
        // The crossings of this band in the order it meets them. The third entry tells whether the
        // band is a (0) or b (1) in that crossing.
        std::vector<std::tuple<double, int, int>> list;  // arc length, crossing, side
        for (size_t c = 0; c < crossings.size(); ++c) {
            if (crossings[c].a == int(band)) list.emplace_back(crossings[c].sa, int(c), 0);
            if (crossings[c].b == int(band)) list.emplace_back(crossings[c].sb, int(c), 1);
        }
        if (list.empty()) continue;
        std::sort(list.begin(), list.end());
        // The walk starts at the first crossing an earlier band has settled and takes its state
        // from there, so this band continues the existing pattern. With none settled it starts at
        // its first crossing, passing over.
        size_t start = 0;
        bool over = true;
        for (size_t k = 0; k < list.size(); ++k) {
            const auto& [s, c, side] = list[k];
            if (crossings[c].over >= 0) {
                start = k;
                over = crossings[c].over == side;
                break;
            }
        }
        // Goes once round the closed band from start, flipping at each step. If two bands cross
        // twice, the first goes over, then under; the second finds both settled, starts under and
        // agrees at both, so there is no conflict.
        for (size_t step = 0; step < list.size(); ++step, over = !over) {
            const auto& [s, c, side] = list[(start + step) % list.size()];
            Crossing& x = crossings[c];
            // Translates "this band is over" into a side: band b passing under stores 0, meaning
            // that a is on top. A settled crossing that disagrees is counted but not changed,
            // since the earlier band was laid out with it.
            if (x.over < 0)
                x.over = over ? side : 1 - side;
            else if ((x.over == side) != over)
                ++conflicts;
        }
    }
    return conflicts;
}

}  // namespace

json runInterlace(ModelingRun& run) {
    const json& r = run.request;
    const std::vector<std::string> ids = idsOf(r, "ids", 1);
    Weave weave;
    weave.tolerance = number(r, "tolerance", 0.001);
    weave.thickness = number(r, "thickness", 2.0);
    const double gap = number(r, "gap", 0.12);
    const double rail = number(r, "rail", 0.0);
    const double channelDepth = number(r, "channel_depth", 0.6);
    // The drop is the notch's depth below the top face. With rails the default goes 0.15 deeper
    // than the channel floor, so a channel depth of 0.6 gives 0.75.
    const double drop = number(r, "drop", rail > 0 ? channelDepth + 0.15 : 0.35);
    const std::string pattern = text(r, "pattern", "alternate");
    const double width = number(r, "width", 2.0);
    const double thickness = weave.thickness;
    // The tests are written as negated conditions so that a NaN, for which every comparison is
    // false, is refused as well.
    if (!(thickness > 0)) throw kernel::Error("'thickness' must be more than 0");
    if (!(gap >= 0)) throw kernel::Error("'gap' must not be negative");
    if (!(drop > 0 && drop < thickness)) throw kernel::Error("'drop' must be more than 0 and less than the thickness");
    if (pattern != "alternate" && pattern != "first_over")
        throw kernel::Error("'pattern' is alternate or first_over");
    std::vector<double> widths(ids.size(), width);
    if (hasKey(r, "widths")) {
        const json& w = r["widths"];
        if (!w.is_array() || w.size() != ids.size()) throw kernel::Error("'widths' needs one width per band");
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!w[i].is_number()) throw kernel::Error("'widths' must hold numbers");
            widths[i] = w[i].get<double>();
        }
    }
    for (double w : widths) {
        if (!(w > 0)) throw kernel::Error("a band's width must be more than 0");
        // The channel is built with half-width w / 2 - rail, which must stay positive: a width of
        // 2 with a rail of 1 would leave 0.
        if (rail > 0 && !(w > 2 * rail))
            throw kernel::Error("two rails must leave a channel: 'rail' less than half the width");
    }

    std::vector<Band> bands(ids.size());
    std::vector<const Curve*> curves;
    for (size_t i = 0; i < ids.size(); ++i) {
        bands[i].id = ids[i];
        bands[i].curve = &run.curveOf(ids[i]);
        bands[i].width = widths[i];
        if (!bands[i].curve->isClosed())
            throw kernel::Error("curve " + ids[i] + " is not closed: each band runs round a closed centre line");
        curves.push_back(bands[i].curve);
    }
    if (!crv::planeOfCurves(curves, std::max(weave.tolerance, 0.01), Plane::worldXY(), weave.plane))
        throw kernel::Error("the centre lines must lie in one plane");
    // Turns the normal to the upper side of the world, so that thickness, channels and notches are
    // measured upwards whichever way the curves were drawn.
    if (dot(weave.plane.zaxis, Vector3{0, 0, 1}) < 0) weave.plane.flip();
    const Vector3 n = weave.plane.zaxis;

    for (Band& band : bands) {
        band.polygon = crv::polygon2(*band.curve, weave.plane, 0.001);
        if (band.polygon.size() > 1) {
            const Point2& f = band.polygon.front();
            const Point2& l = band.polygon.back();
            // A closing point equal to the first would add a segment of zero length, since the
            // code already joins the last point to the first.
            if (std::hypot(l.x - f.x, l.y - f.y) <= 1e-9) band.polygon.pop_back();
        }
        if (band.polygon.size() < 3) throw kernel::Error("curve " + band.id + " is too small to carry a band");
        band.lengths.assign(1, 0.0);
        for (size_t k = 0; k < band.polygon.size(); ++k) {
            const Point2& p = band.polygon[k];
            const Point2& q = band.polygon[(k + 1) % band.polygon.size()];
            band.lengths.push_back(band.lengths.back() + std::hypot(q.x - p.x, q.y - p.y));
        }
    }

    std::vector<Crossing> crossings = findCrossings(bands);
    // A single band ends here as well, because findCrossings throws on a self-crossing and has no
    // other pair to test.
    if (crossings.empty()) throw kernel::Error("the bands do not cross: nothing to weave");
    int conflicts = 0;
    if (pattern == "first_over")
        for (Crossing& c : crossings) c.over = 0;  // band a has the lower index
    else
        conflicts = alternate(crossings, bands.size());

    // The bands, with their channels.
    std::vector<kernel::Shape> solids;
    for (const Band& band : bands) {
        kernel::Shape solid =
            kernel::extrude(weave.ring(band, band.width / 2, Vector3{0, 0, 0}), n * thickness, true, 0.0, false);
        if (rail > 0) {
            // The cutter starts 1 above the top face and goes down channelDepth + 1, so the floor
            // lies at thickness - channelDepth: for 2 and 0.6, it runs from 3 down to 1.4. The
            // extra height keeps its upper face from coinciding with the band's.
            const kernel::Shape channel = kernel::extrude(weave.ring(band, band.width / 2 - rail, n * (thickness + 1)),
                                                          n * -(channelDepth + 1), true, 0.0, false);
            solid = kernel::boolean(kernel::BoolOp::Difference, {solid}, {channel});
        }
        solids.push_back(std::move(solid));
    }

    // Notches: the slab round each upper band is the same at every one of
    // its crossings, so it is made once.
    std::vector<kernel::Shape> slabs(bands.size());
    std::vector<std::vector<kernel::Shape>> notches(bands.size());
    json crossingsJ = json::array();
    for (const Crossing& c : crossings) {
        // O is the upper band and U the lower; sU is where the crossing lies along the lower one,
        // which is the band that gets cut.
        const int O = c.over == 0 ? c.a : c.b;
        const int U = c.over == 0 ? c.b : c.a;
        const double sU = c.over == 0 ? c.sb : c.sa;
        const double sine = std::fabs(cross2(c.da, c.db));
        // Sizes along a band grow by 1 / sine as the crossing gets flatter. The floor of 0.2,
        // about 11.5 degrees, limits that growth to a factor of 5.
        const double s = std::max(sine, 0.2);
        const double wO = bands[O].width, wU = bands[U].width;
        // The upper band widened by the gap on each side, from thickness - drop to 1 above the
        // top. With the defaults the half-width is 1.12 and the slab spans heights 1.65 to 3.
        if (slabs[O].empty())
            slabs[O] = kernel::extrude(weave.ring(bands[O], gap + wO / 2, n * (thickness - drop)), n * (drop + 1),
                                       true, 0.0, false);
        // The post confines the slab to this one crossing; the whole slab would also cut the lower
        // band where it passes over the same band elsewhere. It reaches from 1 below the plane to
        // thickness + 2, beyond the slab at both ends.
        const Plane base(weave.plane.pointAt(c.point.x, c.point.y) - n, n);
        const kernel::Shape post = kernel::cylinder(base, (gap + wU / 2 + wO / 2) / s + 0.2, thickness + 3);
        notches[U].push_back(kernel::boolean(kernel::BoolOp::Intersection, {slabs[O]}, {post}));
        // Half the notch's length along the lower band, plus a margin of 0.1. With widths of 2 and
        // a gap of 0.12 it is 1.22 at a right angle and 2.34 at 30 degrees.
        const double d = (gap + wO / 2) / s + 0.1;
        bands[U].drops.emplace_back(sU - d, sU + d);

        const Point3 at = weave.lifted(c.point);
        crossingsJ.push_back({{"at", json::array({at.x, at.y, at.z})},
                              {"over", bands[O].id},
                              {"under", bands[U].id},
                              {"angle", std::asin(std::min(s, 1.0)) * 180 / kPi}});
    }
    for (size_t i = 0; i < bands.size(); ++i)
        if (!notches[i].empty()) solids[i] = kernel::boolean(kernel::BoolOp::Difference, {solids[i]}, notches[i]);

    // Rows: the stretches between notches that keep the full height.
    json rows = json::array();
    for (Band& band : bands) {
        // A band that is on top at each of its crossings has no notch, so its whole loop is one
        // closed row; the first point is not repeated.
        if (band.drops.empty()) {
            json points = json::array();
            for (size_t k = 0; k < band.polygon.size(); ++k) points.push_back(weave.pointJ(band, band.lengths[k]));
            rows.push_back({{"band", band.id}, {"closed", true}, {"points", std::move(points)}});
            continue;
        }
        // Drops were added in the order of the crossings, not along the band, and the stretches
        // below are taken between neighbours.
        std::sort(band.drops.begin(), band.drops.end());
        const double L = band.closedLength();
        for (size_t k = 0; k < band.drops.size(); ++k) {
            const double from = band.drops[k].second;
            // The last stretch wraps past the start of the band. With L = 16 and drops 2.78 to
            // 5.22 and 10.78 to 13.22, the rows run from 5.22 to 10.78 and from 13.22 to 18.78.
            const double to = k + 1 < band.drops.size() ? band.drops[k + 1].first : band.drops.front().first + L;
            // Overlapping notches make the difference negative, so this test drops them along with
            // stretches too short to report.
            if (to - from > 0.3)
                rows.push_back(
                    {{"band", band.id}, {"closed", false}, {"points", weave.pointsBetween(band, from, to)}});
        }
    }

    // Below the notch the lower band keeps its material and the upper band has its full thickness,
    // so the two overlap at a crossing and the union fuses them there.
    kernel::Shape woven = solids.size() == 1 ? solids.front() : kernel::boolean(kernel::BoolOp::Union, solids, {});
    run.outputs.push_back(Out{std::move(woven), "", {}});
    json extra = {{"crossings", std::move(crossingsJ)}, {"rows", std::move(rows)}, {"alternating", conflicts == 0}};
    if (conflicts > 0)
        extra["note"] = std::to_string(conflicts) +
                        " crossing(s) could not alternate (an odd count along a band); they keep the first band's choice";
    return run.finishOutputs(std::move(extra));
}

}  // namespace gw
