// Free-form deformation by a cage: a trivariate B-spline lattice over a box.
#include <algorithm>
#include <cmath>

#include "kernel/geometry/deform.h"

namespace gw::dfm {

namespace {

// Greville abscissa of control point i of a full (clamped) knot vector.
double greville(const std::vector<double>& knots, int i, int p) {
    // The mean of the p knots after knot i. With 4 points of degree 2 the knots are 0 0 0 0.5 1 1
    // 1, and the abscissae 0, 0.25, 0.75, 1.
    double s = 0;
    for (int m = i + 1; m <= i + p; ++m) s += knots[size_t(m)];
    return s / p;
}

// The span of u and the p + 1 basis values non-zero there.
int basisAt(const std::vector<double>& U, int n, int p, double u, double* N) {
    int span = p;
    // Stopping at n - 1 keeps u = 1 in the last non-empty span; otherwise the search would walk on
    // into the repeated end knots.
    const int top = std::max(n - 1, p);
    while (span < top && u >= U[size_t(span) + 1]) ++span;
    // Indices run from 0 to p, and p is at most 15 because usable() limits counts to 16.
    double left[17], right[17];
    N[0] = 1;
    // The Cox-de Boor recurrence, raising the degree in place; saved carries the share each old
    // value passes to its right neighbour. For degree 1 on knots 0 0 1 1, u = 0.25 gives 0.75 and
    // 0.25.
    for (int j = 1; j <= p; ++j) {
        left[j] = u - U[size_t(span + 1 - j)];
        right[j] = U[size_t(span + j)] - u;
        double saved = 0;
        for (int r = 0; r < j; ++r) {
            const double den = right[r + 1] + left[j - r];
            // Repeated knots can make the denominator zero; such a term counts as 0.
            const double temp = den == 0 ? 0 : N[r] / den;
            N[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        N[j] = saved;
    }
    return span;
}

// The cage's fields are public and may have changed since init(), so list sizes and ranges are
// checked once here; the map then indexes without further tests.
bool usable(const Cage& c) {
    if (!c.plane.origin.isFinite() || !c.plane.xaxis.isFinite() || !c.plane.yaxis.isFinite() ||
        !c.plane.zaxis.isFinite() || !c.size.isFinite())
        return false;
    size_t total = 1;
    for (int a = 0; a < 3; ++a) {
        const int n = c.counts[size_t(a)], p = c.degrees[size_t(a)];
        if (n < 2 || n > 16 || p < 1 || p > n - 1 || !(c.size[a] > 1e-9)) return false;
        const std::vector<double>& k = c.knots[size_t(a)];
        if (k.size() != size_t(n + p + 1)) return false;
        for (double v : k)
            if (!std::isfinite(v)) return false;
        total *= size_t(n);
    }
    if (c.points.size() != total) return false;
    for (const Point3& q : c.points)
        if (!q.isFinite()) return false;
    return true;
}

}  // namespace

bool Cage::init(const Plane& pl, const Vector3& sz, const std::array<int, 3>& wantCounts,
                const std::array<int, 3>& wantDegrees) {
    plane = pl;
    size = sz;
    for (int a = 0; a < 3; ++a) {
        if (!(size[a] > 1e-9)) return false;
        const int n = std::clamp(wantCounts[size_t(a)], 2, 16);
        // The count is clamped first because it bounds the degree.
        const int p = std::clamp(wantDegrees[size_t(a)], 1, n - 1);
        counts[size_t(a)] = n;
        degrees[size_t(a)] = p;
        std::vector<double>& k = knots[size_t(a)];
        k.assign(size_t(n + p + 1), 0.0);
        // p + 1 zeros, evenly spaced interior knots, then p + 1 ones. The division is reached only
        // for p < m < n, so n - p is not zero there; with n = p + 1 there are no interior knots.
        for (int m = 0; m <= n + p; ++m) k[size_t(m)] = m <= p ? 0.0 : (m >= n ? 1.0 : double(m - p) / (n - p));
    }
    points.clear();
    points.reserve(size_t(counts[0] * counts[1] * counts[2]));
    // i runs fastest, then j, then k, matching the index formula used by the map. Greville
    // positions make the spline reproduce straight coordinates, which is what keeps the unmoved
    // lattice an identity; even spacing would not do so for higher degrees with interior knots.
    for (int k = 0; k < counts[2]; ++k)
        for (int j = 0; j < counts[1]; ++j)
            for (int i = 0; i < counts[0]; ++i)
                points.push_back(plane.origin + plane.xaxis * (greville(knots[0], i, degrees[0]) * size.x) +
                                 plane.yaxis * (greville(knots[1], j, degrees[1]) * size.y) +
                                 plane.zaxis * (greville(knots[2], k, degrees[2]) * size.z));
    return true;
}

PointMap cage(const Cage& c) {
    // deformCurve() and deformMesh() test for this empty map and report failure.
    if (!usable(c)) return {};
    return [c](const Point3& P) {
        const Vector3 q = P - c.plane.origin;
        // Clamping picks the nearest box point and also keeps the parameters within the knot range
        // basisAt() expects.
        const double uvw[3] = {std::clamp(dot(q, c.plane.xaxis) / c.size.x, 0.0, 1.0),
                               std::clamp(dot(q, c.plane.yaxis) / c.size.y, 0.0, 1.0),
                               std::clamp(dot(q, c.plane.zaxis) / c.size.z, 0.0, 1.0)};
        double N[3][17];
        int span[3];
        for (int a = 0; a < 3; ++a)
            span[a] = basisAt(c.knots[size_t(a)], c.counts[size_t(a)], c.degrees[size_t(a)], uvw[a], N[a]);
        // The basis weights sum to 1, so this sum of position vectors is itself a position.
        Vector3 S;
        const int px = c.degrees[0], py = c.degrees[1], pz = c.degrees[2];
        for (int cz = 0; cz <= pz; ++cz)
            for (int b = 0; b <= py; ++b)
                for (int a = 0; a <= px; ++a) {
                    const double w = N[0][a] * N[1][b] * N[2][cz];
                    if (w == 0) continue;
                    // The basis values belong to the p + 1 control points ending at the span
                    // index, hence the start at span - p.
                    const int i = span[0] - px + a, j = span[1] - py + b, k = span[2] - pz + cz;
                    S += c.points[size_t(i + c.counts[0] * (j + c.counts[1] * k))].asVector() * w;
                }
        // B is the clamped point before deformation. Inside the box P - B vanishes up to rounding;
        // outside, it is added back unchanged: with size.x = 10, a point at x = 12 follows the
        // face point at 10 and stays 2 away from it along the same axis.
        const Point3 B = c.plane.origin + c.plane.xaxis * (uvw[0] * c.size.x) + c.plane.yaxis * (uvw[1] * c.size.y) +
                         c.plane.zaxis * (uvw[2] * c.size.z);
        return Point3(S) + (P - B);
    };
}

}  // namespace gw::dfm
