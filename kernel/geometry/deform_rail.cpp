// Rails and the flow of space from one rail onto another.
#include <algorithm>
#include <cmath>

#include "kernel/geometry/curve_internal.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/geometry/deform.h"
#include "kernel/geometry/deform_internal.h"

namespace gw::dfm {

using detail::perpendicularTo;

namespace {

// Chords per bounding box in closest(). Neighbouring blocks share their border point, so no chord
// is lost: 40 points give blocks 0-16, 16-32 and 32-39.
constexpr size_t kBlock = 16;

}  // namespace

// The rail keeps its own duplicate of the curve. Params, points, lengths, tangents and ups run in
// parallel, one entry per kept sample, and the other methods index them together.
Rail::Rail(const Curve& c, const Vector3& up) {
    curve = std::shared_ptr<const Curve>(c.duplicateCurve());
    closed = c.isClosed();
    const BoundingBox box = c.boundingBox();
    const double D = box.isValid() ? std::max(box.diagonal().length(), 0.001) : 1.0;
    for (const crv::Sample& s : crv::sample(c, std::max(2e-5 * D, 1e-4), 8)) {
        // The negated test drops a repeated point and also one whose distance is NaN.
        if (!points.empty() && !(distance(s.point, points.back()) > 1e-9)) continue;
        params.push_back(s.t);
        points.push_back(s.point);
    }
    // interp() and closest() read pairs of neighbouring entries, so there must be at least two.
    if (points.size() < 2) {
        const Interval d = c.domain();
        params = {d.t0, d.t1};
        points = {c.pointAtStart(), c.pointAtEnd()};
    }
    const size_t n = points.size();
    lengths.assign(n, 0.0);
    for (size_t i = 1; i < n; ++i) lengths[i] = lengths[i - 1] + distance(points[i - 1], points[i]);
    length = lengths.back();

    tangents.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // The tiny step forward takes the tangent at a kink from the piece after it; the last
        // sample has nothing ahead to step into.
        const double t = i + 1 < n ? params[i] + 1e-9 * (params[i + 1] - params[i]) : params[i];
        Vector3 tan = c.tangentAt(t);
        if (!tan.unitize()) tan = (i + 1 < n ? points[i + 1] - points[i] : points[i] - points[i - 1]).unitized();
        tangents[i] = tan;
    }

    ups.resize(n);
    const double eps = 1e-6 * D;
    Plane fitted;
    // A planar curve takes its ups from the plane's normal and ignores the up argument. A straight
    // one fixes no single plane, so it goes to the other branch.
    if (!crv::isStraight(c, eps) && crv::fitPlane(points, eps, Plane(), fitted)) {
        for (size_t i = 0; i < n; ++i) ups[i] = perpendicularTo(tangents[i], fitted.zaxis);
    } else {
        // Rotation-minimising frames by double reflection.
        ups[0] = perpendicularTo(tangents[0], up);
        for (size_t i = 1; i < n; ++i) {
            const Vector3 w1 = points[i] - points[i - 1];
            const double c1 = dot(w1, w1);
            if (c1 < 1e-24) {
                ups[i] = ups[i - 1];
                continue;
            }
            // The first reflection, across the plane square to the chord, carries the old up and
            // tangent over; the second turns the carried tangent onto the real one. With chord and
            // old tangent along x and the new tangent along y, an up of y becomes minus x.
            const Vector3 rL = ups[i - 1] - w1 * ((2 / c1) * dot(w1, ups[i - 1]));
            const Vector3 tL = tangents[i - 1] - w1 * ((2 / c1) * dot(w1, tangents[i - 1]));
            const Vector3 w2 = tangents[i] - tL;
            const double c2 = dot(w2, w2);
            const Vector3 r = c2 < 1e-24 ? rL : rL - w2 * ((2 / c2) * dot(w2, rL));
            ups[i] = perpendicularTo(tangents[i], r);
        }
    }

    for (size_t first = 0; first + 1 < n; first += kBlock) {
        Block b{first, std::min(first + kBlock, n - 1), BoundingBox()};
        for (size_t i = b.first; i <= b.last; ++i) b.box.grow(points[i]);
        blocks_.push_back(b);
    }
}

void Rail::interp(double s, double& t, Vector3& tangent, Vector3& up) const {
    const size_t n = lengths.size();
    // Finds the chord holding s: lengths 0, 2, 5 and s = 3 give i = 2 and f = 1/3. The clamp keeps
    // both i - 1 and i valid.
    size_t i = size_t(std::upper_bound(lengths.begin(), lengths.end(), s) - lengths.begin());
    i = std::clamp<size_t>(i, 1, n - 1);
    const double gap = lengths[i] - lengths[i - 1];
    const double f = gap > 0 ? std::clamp((s - lengths[i - 1]) / gap, 0.0, 1.0) : 0.0;
    t = params[i - 1] + f * (params[i] - params[i - 1]);
    tangent = curve->tangentAt(t);
    if (!tangent.unitize()) tangent = tangents[i - 1];
    up = perpendicularTo(tangent, ups[i - 1] * (1 - f) + ups[i] * f);
}

// Distances outside the rail wrap when it is closed and run straight along the end tangent when
// open. With length 10, s = -3 means 7 on a closed rail, or 3 units behind the start on an open
// one.
void Rail::frame(double s, Point3& point, Vector3& tangent, Vector3& side, Vector3& up) const {
    double pos = s, over = 0;
    if (closed && length > 0) {
        pos = std::fmod(s, length);
        if (pos < 0) pos += length;
        // Adding length to a tiny negative remainder can round to length itself.
        if (pos >= length) pos = 0;
    } else if (s < 0) {
        pos = 0;
        over = s;
    } else if (s > length) {
        pos = length;
        over = s - length;
    }
    double t;
    if (pos <= 0) {
        t = params.front();
        tangent = tangents.front();
        up = ups.front();
    } else if (pos >= length) {
        t = params.back();
        tangent = tangents.back();
        up = ups.back();
    } else {
        interp(pos, t, tangent, up);
    }
    point = curve->pointAt(t) + tangent * over;
    side = cross(up, tangent);
}

double Rail::closest(const Point3& p) const {
    // The same chord as a plain scan in order (the first of equally near
    // ones): a block is skipped only when its box is farther than the best.
    size_t best = 0;
    double bestD = 1e300, bestU = 0;
    auto scan = [&](const Block& b) {
        for (size_t i = b.first; i < b.last; ++i) {
            double u;
            const double d = crv::detail::segDistance(p, points[i], points[i + 1], &u);
            // The seed block is scanned out of order, so ties must compare chord numbers.
            if (d < bestD || (d == bestD && i < best)) {
                bestD = d;
                best = i;
                bestU = u;
            }
        }
    };
    size_t seed = 0;
    double seedD = 1e300;
    for (size_t k = 0; k < blocks_.size(); ++k) {
        const double d = blocks_[k].box.distanceTo(p);
        if (d < seedD) {
            seedD = d;
            seed = k;
        }
    }
    if (!blocks_.empty()) scan(blocks_[seed]);
    for (size_t k = 0; k < blocks_.size(); ++k)
        if (k != seed && !(blocks_[k].box.distanceTo(p) > bestD)) scan(blocks_[k]);
    double s = lengths[best] + bestU * (lengths[best + 1] - lengths[best]);
    if (closed) return s;
    // Off an open end, s becomes the signed distance along the end tangent, which frame() turns
    // back into the same overrun.
    if (best == 0 && bestU <= 0) s = std::min(dot(p - points.front(), tangents.front()), 0.0);
    if (best + 2 == points.size() && bestU >= 1) s = length + std::max(dot(p - points.back(), tangents.back()), 0.0);
    return s;
}

PointMap flow(const Rail& base, const Rail& target, bool stretch, double angle) {
    // Stretch scales only the position along the rail: from length 10 to 25, s = 4 lands at 10,
    // while offsets keep their size.
    const double k = stretch && base.length > 0 ? target.length / base.length : 1.0;
    const double ca = std::cos(angle), sa = std::sin(angle);
    // Both rails are captured by value, so the map may outlive the arguments.
    return [base, target, k, ca, sa](const Point3& p) {
        const double s = base.closest(p);
        Point3 O;
        Vector3 T, S, N;
        base.frame(s, O, T, S, N);
        const Vector3 q = p - O;
        const double x = dot(q, T), y = dot(q, S), z = dot(q, N);
        Point3 O2;
        Vector3 T2, S2, N2;
        target.frame(k * s, O2, T2, S2, N2);
        // The angle turns side towards up: at a quarter turn, an offset purely along S comes out
        // along N2.
        return O2 + T2 * x + S2 * (y * ca - z * sa) + N2 * (y * sa + z * ca);
    };
}

}  // namespace gw::dfm
