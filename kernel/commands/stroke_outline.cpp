// The stroke outliner: width profiles, end caps, the two sides of a band
// and their join into closed outlines.
#include "kernel/commands/stroke_outline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kernel/commands/curve_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"

namespace gw::curves {

using nlohmann::json;
using cmd::CommandError;

namespace {

const char* const kFewWidths =
    "'widths' is [[t, width], ...]: at least two, t from 0 (the start) to 1 (the end)";
const char* const kBadWidth = "'widths' is [[t, width], ...]: t from 0 to 1, each width more than 0";
const char* const kNoWidth =
    "give 'width' (mm), 'start_width' and 'end_width' for a taper, or 'widths' [[t, width], ...]";
const char* const kBadEnds = "'ends' is square or round, or [first, last]";

// Anything but an object counts as holding no keys, so args may be indexed with the key once this
// is true.
bool has(const json& args, const char* key) { return args.is_object() && args.contains(key); }

// The direction of travel at t, laid into the plane and made unit length
// (zero where the curve has no direction in the plane).
Vector3 flatTangent(const Curve& c, double t, const Vector3& normal) {
    Vector3 T = c.tangentAt(t);
    // Takes out the whole out-of-plane part only if normal has unit length.
    T -= normal * dot(T, normal);
    return T.unitized();
}

// The cap from a to b at one end of the centre line: straight, or a half
// circle bulging out along the line's direction there.
std::unique_ptr<Curve> endCap(const Curve& centre, const Vector3& normal, const std::string& style, const Point3& a,
                              const Point3& b, bool atEnd) {
    if (style == "round") {
        const Interval d = centre.domain();
        const Vector3 T = flatTangent(centre, atEnd ? d.t1 : d.t0, normal);
        const double half = 0.5 * distance(a, b);
        const Point3 mid = a + (b - a) * 0.5;
        // At the far end the line's direction points out of the stroke, but at the start it points
        // into it, hence the minus. With a and b 2 mm apart the apex lies 1 mm beyond their
        // midpoint.
        const Point3 apex = mid + T * (atEnd ? half : -half);
        Arc arc;
        if (Arc::fromThreePoints(a, apex, b, arc)) {
            auto cap = std::make_unique<ArcCurve>(arc);
            if (cap->isValid()) return cap;
        }
    }
    // Also reached by a round cap whose three points give no valid arc, so an end always gets some
    // cap.
    return std::make_unique<LineCurve>(a, b);
}

}  // namespace

std::string fmt2(double x) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", x);
    return buffer;
}

// --- widths ------------------------------------------------------------------

WidthProfile WidthProfile::read(const json& args) {
    WidthProfile p;
    if (has(args, "widths")) {
        const json& list = args["widths"];
        if (!list.is_array() || list.size() < 2) throw CommandError(kFewWidths);
        for (const json& e : list) {
            if (!e.is_array() || e.size() != 2 || !e[0].is_number() || !e[1].is_number())
                throw CommandError(kBadWidth);
            const double t = e[0].get<double>(), w = e[1].get<double>();
            // Stated as what must hold and then negated, so that a NaN, which fails every
            // comparison, is refused too.
            if (!(t >= 0 && t <= 1 && w > 0 && std::isfinite(w))) throw CommandError(kBadWidth);
            p.pairs.emplace_back(t, w);
        }
        // widthAt searches the pairs in order of t. Two pairs may share a t: sorting puts the
        // narrower first, and the width then jumps there.
        std::sort(p.pairs.begin(), p.pairs.end());
        p.startWidth = p.pairs.front().second;
        p.endWidth = p.pairs.back().second;
    } else {
        const double width = cmd::num(args, "width", 0);
        p.startWidth = cmd::num(args, "start_width", width);
        p.endWidth = cmd::num(args, "end_width", width);
    }
    // A missing 'width' leaves 0 here, so 'start_width' alone, without 'width' or 'end_width', is
    // refused.
    if (!(p.startWidth > 0) || !(p.endWidth > 0)) throw CommandError(kNoWidth);

    // Slopes of a monotone piecewise cubic: secants averaged where they
    // agree in sign, flat at a turn, and held within the circle of radius
    // 3 so no piece overshoots its two widths.
    const std::size_t n = p.pairs.size();
    if (n >= 2) {
        std::vector<double> secant(n - 1);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const double h = p.pairs[k + 1].first - p.pairs[k].first;
            // Pairs at practically the same t count as level, which avoids a division by zero and
            // makes the slopes on both sides of the jump flat.
            secant[k] = h < 1e-9 ? 0 : (p.pairs[k + 1].second - p.pairs[k].second) / h;
        }
        std::vector<double>& m = p.slopes;
        m.assign(n, 0);
        m[0] = secant[0];
        m[n - 1] = secant[n - 2];
        for (std::size_t k = 1; k + 1 < n; ++k)
            m[k] = secant[k - 1] * secant[k] <= 0 ? 0 : (secant[k - 1] + secant[k]) / 2;
        for (std::size_t k = 0; k + 1 < n; ++k) {
            if (secant[k] == 0) {
                // Between two equal widths any slope would make the cubic bulge past them, so both
                // ends are laid flat.
                m[k] = m[k + 1] = 0;
                continue;
            }
            // Slopes as multiples of the piece's secant. For pairs (0, 1), (0.5, 1.5), (1, 6) the
            // secants are 1 and 9 and the slopes start as 1, 5, 9. On the first piece a = 1 and b
            // = 5, so r2 = 26 and s is about 0.59, leaving slopes of about 0.59 and 2.94. A later
            // piece can only shrink a slope shared with an earlier one, so earlier pieces stay
            // within the circle.
            const double a = m[k] / secant[k], b = m[k + 1] / secant[k];
            const double r2 = a * a + b * b;
            if (r2 > 9) {
                const double s = 3 / std::sqrt(r2);
                m[k] = s * a * secant[k];
                m[k + 1] = s * b * secant[k];
            }
        }
    }
    p.minWidth = std::min(p.startWidth, p.endWidth);
    // No piece overshoots its two widths, so the least width among the pairs is the least along
    // the whole line.
    for (const auto& [t, w] : p.pairs) p.minWidth = std::min(p.minWidth, w);
    // Listed pairs never count as one width, even when all are equal, so they take the sampled
    // route in strokeOutline.
    p.oneWidth = p.pairs.empty() && std::abs(p.startWidth - p.endWidth) < 1e-9;
    return p;
}

double WidthProfile::widthAt(double f) const {
    if (pairs.empty()) return startWidth + (endWidth - startWidth) * f;
    if (f <= pairs.front().first) return pairs.front().second;
    for (std::size_t k = 1; k < pairs.size(); ++k) {
        // Stops at the first pair whose t is not below f. Where two pairs share a t, the first
        // one's width holds up to and including it, and the second's from just after.
        if (f > pairs[k].first) continue;
        const double t0 = pairs[k - 1].first, w0 = pairs[k - 1].second;
        const double h = pairs[k].first - t0;
        if (h < 1e-9) return pairs[k].second;
        // Cubic Hermite form: s runs from 0 to 1 over the piece, and h turns slopes per unit of t
        // into slopes per unit of s. For pairs (0, 1) and (1, 3) both slopes are 2, and f = 0.5
        // gives 0.5 + 0.25 + 1.5 - 0.25 = 2.
        const double s = (f - t0) / h, s2 = s * s, s3 = s2 * s;
        return (2 * s3 - 3 * s2 + 1) * w0 + h * (s3 - 2 * s2 + s) * slopes[k - 1] + (-2 * s3 + 3 * s2) * pairs[k].second +
               h * (s3 - s2) * slopes[k];
    }
    return pairs.back().second;
}

json WidthProfile::reported() const {
    if (!pairs.empty()) {
        json list = json::array();
        for (const auto& [t, w] : pairs) list.push_back(json::array({t, w}));
        return list;
    }
    if (oneWidth) return startWidth;
    return json::array({startWidth, endWidth});
}

EndStyles readEnds(const json& args) {
    EndStyles ends;
    if (has(args, "ends") && args["ends"].is_array()) {
        const json& list = args["ends"];
        if (list.size() != 2 || !list[0].is_string() || !list[1].is_string()) throw CommandError(kBadEnds);
        ends = {list[0].get<std::string>(), list[1].get<std::string>()};
    } else {
        const std::string both = str(args, "ends", "square");
        ends = {both, both};
    }
    // endCap draws anything but "round" as a straight line, so unknown styles have to be stopped
    // here.
    for (const std::string& e : ends)
        if (e != "square" && e != "round") throw CommandError(kBadEnds);
    return ends;
}

// --- the outline ------------------------------------------------------------

std::vector<std::unique_ptr<Curve>> strokeOutline(const Curve& centre, const std::string& id, const Plane& plane,
                                                  const WidthProfile& widths, const EndStyles& ends,
                                                  bool roundCorners, double tolerance) {
    const Vector3 normal = plane.zaxis;
    const double length = crv::length(centre);
    const bool closed = centre.isClosed();
    std::unique_ptr<Curve> left, right;

    if (widths.oneWidth) {
        const double half = widths.startWidth / 2;
        auto side = [&](double distance) {
            std::string error;
            std::vector<crv::CurvePtr> loops = crv::offsetLoops(centre, distance, plane, roundCorners, tolerance, error);
            // Each side must come back as exactly one loop; none or several is reported as too
            // tight a bend.
            if (loops.size() != 1 || !loops[0])
                throw CommandError("curve " + id + " bends tighter than half the stroke's width (" + fmt2(half) +
                                   " mm): a narrower stroke or a gentler bend" +
                                   (error.empty() ? std::string() : " (" + error + ")"));
            return std::move(loops[0]);
        };
        left = side(half);
        right = side(-half);
    } else {
        // At a corner the direction across the line jumps, and a curve interpolated through the
        // samples could not follow it.
        if (!crv::kinks(centre, 0.02).empty())
            throw CommandError("curve " + id +
                               " has corners: a stroke whose width changes needs a smooth centre line (or one width)");
        // About one step per 0.15 of length, within 24 to 600: a length of 10 gives 67 steps, 3
        // gives 24 and 200 gives 600.
        const int steps = int(std::min(600.0, std::max(24.0, std::ceil(length / 0.15))));
        std::vector<Point3> leftPoints, rightPoints;
        leftPoints.reserve(steps + 1);
        rightPoints.reserve(steps + 1);
        for (int i = 0; i <= steps; ++i) {
            const double f = double(i) / steps;
            const double along = length * f;
            // Widths go by fraction of length, which need not match the curve's own parameter, so
            // each sample is found by distance.
            const double t = crv::paramAtLength(centre, along);
            const double w = widths.widthAt(f);
            const Vector3 T = flatTangent(centre, t, normal);
            const Vector3 across = cross(normal, T);
            // Curvature within the plane, so k * w / 2 is half the width over the bend's radius.
            // At 1 the inner side shrinks to the bend's centre, and beyond that it folds back.
            // With radius 2, width 3 gives 0.75 and passes, while width 4 gives 1 and is refused.
            // The error can divide by k, since k is above zero whenever this test succeeds.
            const double k = std::abs(dot(centre.curvatureAt(t), across));
            if (k * w / 2 > 0.98)
                throw CommandError("curve " + id + " bends tighter than half the stroke's width (radius " +
                                   fmt2(1 / k) + " mm at " + fmt2(along) +
                                   " mm along it): a narrower stroke or a gentler bend");
            const Point3 p = centre.pointAt(t);
            leftPoints.push_back(p + across * (w / 2));
            rightPoints.push_back(p - across * (w / 2));
        }
        // The last sample stands on the same centre point as the first, and the closed
        // interpolation joins back to the start by itself.
        if (closed) {
            leftPoints.pop_back();
            rightPoints.pop_back();
        }
        left = cmd::interpolate(std::move(leftPoints), closed);
        right = cmd::interpolate(std::move(rightPoints), closed);
    }

    std::vector<std::unique_ptr<Curve>> group;
    if (closed) {
        // Which side is the outer one depends on the direction of travel, so length decides. A
        // null side counts as 0.
        const double a = left ? crv::length(*left) : 0, b = right ? crv::length(*right) : 0;
        if (b > a) std::swap(left, right);
        group.push_back(std::move(left));
        group.push_back(std::move(right));
        return group;
    }

    const std::string notClosed = "curve " + id + ": the stroke's outline did not close";
    // The caps read the end points of both sides, so neither may be null from here on.
    if (!left || !right) throw CommandError(notClosed);
    std::vector<crv::CurvePtr> pieces;
    // The pieces run head to tail: left side, far cap, right side backwards, near cap. This cap is
    // built before left is moved away, because it reads left's end point.
    pieces.push_back(endCap(centre, normal, ends[1], left->pointAtEnd(), right->pointAtEnd(), true));
    pieces.insert(pieces.begin(), std::move(left));
    // Read before the reversal, after which this point is the right side's end.
    const Point3 rightStart = right->pointAtStart();
    right->reverse();
    pieces.push_back(std::move(right));
    // The left side now belongs to pieces, so its start is read from there.
    pieces.push_back(endCap(centre, normal, ends[0], rightStart, pieces[0]->pointAtStart(), false));
    // Joins are allowed a gap of at least 1e-4, however fine the caller's tolerance.
    crv::CurvePtr outline = crv::joinChain(std::move(pieces), std::max(tolerance, 1e-4));
    if (!outline || !outline->isClosed()) throw CommandError(notClosed);
    group.push_back(std::move(outline));
    return group;
}

}  // namespace gw::curves
