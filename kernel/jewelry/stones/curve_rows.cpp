// Sizes and spacing of stones along a curve.
#include "kernel/jewelry/stones/curve_rows.h"

#include <algorithm>
#include <cmath>

#include "kernel/jewelry/stones/footprints.h"

namespace gw {

// Turns a polyline with cumulative lengths into stone positions and sizes. Lengths are looked up
// as points, wrapping round on a closed curve and held at the ends on an open one. Sizes come from
// a list, a graduation or one value, and placement spaces their extents by straight distance,
// returning the room left over.
Point3 CurveRow::pointAtLength(double s, Vector3& direction) const {
    const double L = total();
    s = std::clamp(s, 0.0, L);
    const std::size_t n = points.size();
    if (n < 2) {
        direction = {};
        return n ? points[0] : Point3();
    }
    std::size_t i = static_cast<std::size_t>(std::upper_bound(lengths.begin(), lengths.end(), s) - lengths.begin());
    // Keeps a segment on both sides of the index, since s at the full length would otherwise point
    // past the last entry.
    i = std::clamp<std::size_t>(i, 1, n - 1);
    const Vector3 seg = points[i] - points[i - 1];
    direction = seg;
    direction.unitize();
    return points[i - 1] + seg * ((s - lengths[i - 1]) / std::max(lengths[i] - lengths[i - 1], 1e-12));
}

Point3 CurveRow::wrappedPoint(double s) const {
    const double L = total();
    // The double remainder brings negative lengths into range too: with L at 10, -3 becomes 7.
    if (closed && L > 0) s = std::fmod(L + std::fmod(s, L), L);
    Vector3 d;
    return pointAtLength(s, d);
}

std::vector<double> CurveRow::graduatedFor(int n) const {
    if (!sizes.empty()) return sizes;
    if (midGiven && n > 1) {
        const int h = (n + 1) / 2;
        std::vector<double> out = graduatedSizes(startSize, midSize, h);
        const std::vector<double> second = graduatedSizes(midSize, endSize, h);
        // For odd n the middle size ends the first half and starts the second, so one copy is
        // dropped: n of 5 joins 3 and 2. For even n both copies stay.
        out.insert(out.end(), second.begin() + (n % 2 == 1 ? 1 : 0), second.end());
        return out;
    }
    return graduatedSizes(startSize, endSize, n);
}

std::vector<double> CurveRow::sizesForCount(int n) const {
    std::vector<double> out = graded ? graduatedFor(n) : std::vector<double>(std::max(n, 0), size);
    if (along)
        for (double& e : out) e *= ratio;
    return out;
}

// Returns the slack, negative when the row does not fit. If no next centre can be found, the
// centres are cleared; a row that merely overruns still delivers them.
double CurveRow::placeSizesAlong(const std::vector<double>& extents, double gap, std::vector<double>* centresOut) const {
    const double L = total();
    std::vector<double> centres;
    if (extents.empty()) {
        if (centresOut) centresOut->clear();
        return -1;
    }
    centres.reserve(extents.size());
    centres.push_back(start + (closed ? 0 : extents[0] / 2));
    bool fits = true;
    for (std::size_t i = 1; i < extents.size() && fits; ++i) {
        const double o = centres.back();
        // Extents 2 and 3 with gap 0.1 need centres 2.6 apart in a straight line. On a bend that
        // takes more curve length, so u advances by quarters of t until far enough.
        const double t = (extents[i - 1] + extents[i]) / 2 + gap;
        const Point3 po = wrappedPoint(o);
        double u = o + t;
        while (distance(po, wrappedPoint(u)) < t && u - o < 2 * L) u += t / 4;
        if (distance(po, wrappedPoint(u)) < t) {
            fits = false;
            break;
        }
        // Halving keeps hi far enough and lo too near, so taking hi does not undercut the gap.
        double lo = o, hi = u;
        for (int k = 0; k < 50; ++k) {
            const double m = (lo + hi) / 2;
            if (distance(po, wrappedPoint(m)) >= t) hi = m;
            else lo = m;
        }
        centres.push_back(hi);
    }
    if (!fits) {
        if (centresOut) centresOut->clear();
        return -1;
    }
    double slack;
    if (closed) {
        if (centres.size() == 1) {
            slack = L - extents[0] - gap;
        } else if (centres.back() - centres.front() >= L) {
            slack = -1;
        } else {
            // On a closed curve the gap between last and first stone decides, as the row meets
            // itself.
            slack = distance(wrappedPoint(centres.back()), wrappedPoint(centres.front() + L)) -
                    ((extents.back() + extents.front()) / 2 + gap);
        }
    } else {
        slack = L - end - (centres.back() + extents.back() / 2);
    }
    if (centresOut) *centresOut = std::move(centres);
    return slack;
}

}  // namespace gw
