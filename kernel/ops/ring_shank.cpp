/*
 * Builds a ring shank as a closed surface round the y axis and answers questions about its
 * outside. shankSection gives the control polygon at one angle; buildShank turns these into a
 * periodic cubic surface, samples it on a grid and makes the mesh and brep. The ShankSampler
 * methods then work on that grid alone: rowPosition turns an angle into a fractional row, rowOuter
 * finds where a row's outside crosses a given y, and outer blends two neighbouring rows. Angles
 * run from +z towards +x, with 0 at the top of the ring.
 */
#include "kernel/ops/ring_shank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/nurbs_surface.h"

namespace gw {

namespace {

constexpr double kPi = std::numbers::pi;

// The % operator keeps the sign, so -1 with n = 72 gives -1 and needs n added to become 71.
int wrap(int i, int n) {
    const int m = i % n;
    return m < 0 ? m + n : m;
}

// Distance from the finger axis; sqrt rather than hypot, which costs several
// times more and guards against overflows no ring comes near.
double radial(const Point3& p) { return std::sqrt(p.x * p.x + p.z * p.z); }

// The four weights of a uniform cubic B-spline span at local parameter t
// in [0, 1).
std::array<double, 4> cubicWeights(double t) {
    // The weights add up to 1. At t = 0 they are 1/6, 4/6, 1/6 and 0, so the surface passes near
    // its control points rather than through them.
    const double t2 = t * t, t3 = t2 * t, s = 1 - t;
    return {s * s * s / 6, (3 * t3 - 6 * t2 + 4) / 6, (-3 * t3 + 3 * t2 + 3 * t + 1) / 6, t3 / 6};
}

// Span and weights of the parameter at `fraction` of a periodic uniform
// cubic direction with `spans` spans.
std::pair<int, std::array<double, 4>> periodicBasis(double fraction, int spans) {
    const double u = fraction * spans;
    // Rounding in the product could reach `spans` itself, so the span is held to the last one. The
    // caller reads four control points starting at this index.
    const int span = std::min(static_cast<int>(std::floor(u)), spans - 1);
    return {span, cubicWeights(u - span)};
}

}  // namespace

std::vector<Point2> shankSection(const ShankParams& p, double angle) {
    // Runs from 1 at the top to 0 at the bottom for a positive taper, and a larger taper shrinks
    // the shank sooner. The next line smooths it so that the sizes level off at both ends. At 90
    // degrees with taper 2, s = 0.5 and g = 0.5, midway between the top and bottom sizes.
    const double s = std::pow((std::cos(angle) + 1) / 2, p.taper / 2);
    const double g = s * s * (3 - 2 * s);
    const double h = (p.widthBottom + (p.widthTop - p.widthBottom) * g) / 2;
    const double thickness = p.thicknessBottom + (p.thicknessTop - p.thicknessBottom) * g;
    const double k = p.knifeBottom + (p.knifeTop - p.knifeBottom) * g;
    const double rIn = p.innerDiameter / 2;
    const double rOut = rIn + thickness;
    // Decided from both ends of the ring, not from the local k. All sections must have the same
    // number of points, since buildShank joins point k of one to point k of the next.
    const bool knife = std::max(p.knifeTop, p.knifeBottom) > 0;
    const bool stepped = !knife && p.step > 0 && p.stepWidth > 0;
    // Radius of the shoulder where the side face ends; the knife ridge or the step rises from it
    // to rOut.
    const double rSide = stepped ? rOut - p.step : rOut - k;
    const double t = rSide - rIn;
    // The edge and comfort roundings are held to a share of the side height t and, for the edge,
    // of the half width h. With t = 1.8 and h = 1.5 the edge is at most 0.675 and the comfort at
    // most 0.72.
    const double e = std::min(0.45 * std::min(t, h), p.edge);
    const double c = std::min(0.4 * t, p.comfort);

    // Points are (radius, y). The outline starts mid-bore, goes up the +y side, over the outside
    // and back down the -y side. The last point is not a repeat of the first, because the surface
    // wraps round by itself.
    std::vector<Point2> poly = {{rIn, 0},         {rIn, h - e - c}, {rIn + c, h},
                                {rIn + c + e, h}, {rSide - e, h},   {rSide, h}};
    if (knife) {
        poly.insert(poly.end(), {{rSide + 0.35 * k, 0.65 * h},
                                 {rSide + 0.7 * k, 0.3 * h},
                                 {rOut, 0.03 * h},
                                 {rOut, -0.03 * h},
                                 {rSide + 0.7 * k, -0.3 * h},
                                 {rSide + 0.35 * k, -0.65 * h}});
    } else if (stepped) {
        // Half width of the raised step, capped so that shoulders remain beside it. With h = 3, e
        // = 0.3 and stepWidth 6, the cap of 4.8 wins and a = 2.4.
        const double a = std::min(2 * h - 2 * e - 0.6, p.stepWidth) / 2;
        // Half the run of the step's sloping flank. Points lie at b and 2b from its middle, and
        // such close pairs pull the smooth surface tight at the corners. The run grows with the
        // step until it stops at 0.15.
        const double b = std::min(0.25 * p.step + 0.05, 0.15);
        poly.insert(poly.end(), {{rSide, h - e},
                                 {rSide, a + 2 * b},
                                 {rSide, a + b},
                                 {rOut, a - b},
                                 {rOut, a - 2 * b},
                                 {rOut + p.dome, 0},
                                 {rOut, -(a - 2 * b)},
                                 {rOut, -(a - b)},
                                 {rSide, -(a + b)},
                                 {rSide, -(a + 2 * b)},
                                 {rSide, -(h - e)}});
    } else {
        poly.insert(poly.end(), {{rOut + p.dome / 2, h - e}, {rOut + p.dome, 0}, {rOut + p.dome / 2, -(h - e)}});
    }
    poly.insert(poly.end(), {{rSide, -h}, {rSide - e, -h}, {rIn + c + e, -h}, {rIn + c, -h}, {rIn, -(h - e - c)}});
    // Shifts the whole section sideways, by the full centerTop at the top of the ring and fading
    // to none at the bottom.
    for (Point2& q : poly) q.y += p.centerTop * g;
    return poly;
}

Shank buildShank(const ShankParams& params) {
    // Sections 5 degrees apart from the bottom; each is one span of the
    // surface round the finger.
    std::vector<std::vector<Point2>> sections;
    std::vector<double> sectionAngles;
    for (int i = 0; i < kShankSections; ++i) {
        const double angle = -kPi + i * 2 * kPi / kShankSections;
        sectionAngles.push_back(angle);
        sections.push_back(shankSection(params, angle));
    }
    const int n = static_cast<int>(sections[0].size());
    // A periodic cubic repeats its first three control points at the end, in both directions. The
    // evaluation below relies on this: the last span plus 3 is still a valid index.
    const int cvU = kShankSections + 3, cvV = n + 3;

    NurbsSurface surface(3, false, 4, 4, cvU, cvV);
    std::vector<Point3> cvs(static_cast<std::size_t>(cvU) * cvV);
    for (int j = 0; j < cvU; ++j) {
        const int si = j % kShankSections;
        const double sn = std::sin(sectionAngles[si]), cs = std::cos(sectionAngles[si]);
        for (int k = 0; k < cvV; ++k) {
            const Point2& q = sections[si][k % n];
            // Turns the flat section to its angle about the y axis. Angle 0 points along +z, which
            // matches the atan2(x, z) used for lookups.
            const Point3 cv{q.x * sn, q.y, q.x * cs};
            surface.setCV(j, k, cv);
            // A plain copy of the control points, for the direct evaluation further down.
            cvs[static_cast<std::size_t>(j) * cvV + k] = cv;
        }
    }
    // Uniform periodic knots in both directions are what make cubicWeights valid for this surface.
    surface.makePeriodicUniformKnotVector(0);
    surface.makePeriodicUniformKnotVector(1);

    // The grid lands on fixed fractions of uniform spans, so the surface is
    // evaluated by its span weights directly: the same points as a general
    // evaluation, without its work per point.
    Shank shank;
    ShankSampler& sm = shank.sampler;
    sm.rows = kShankRows;
    sm.columns = kShankColumns;
    sm.innerRadius = params.innerDiameter / 2;
    shank.innerRadius = sm.innerRadius;
    sm.points.resize(static_cast<std::size_t>(kShankRows) * kShankColumns);
    std::vector<std::pair<int, std::array<double, 4>>> vBasis;
    // Column weights are the same for all rows, so they are worked out once.
    for (int k = 0; k < kShankColumns; ++k) vBasis.push_back(periodicBasis(double(k) / kShankColumns, n));
    for (int j = 0; j < kShankRows; ++j) {
        const auto [su, wu] = periodicBasis(double(j) / kShankRows, kShankSections);
        for (int k = 0; k < kShankColumns; ++k) {
            const auto& [sv, wv] = vBasis[k];
            Point3 p;
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b) {
                    const Point3& cv = cvs[static_cast<std::size_t>(su + a) * cvV + sv + b];
                    const double w = wu[a] * wv[b];
                    p.x += w * cv.x;
                    p.y += w * cv.y;
                    p.z += w * cv.z;
                }
            sm.points[static_cast<std::size_t>(j) * kShankColumns + k] = p;
        }
    }

    // The angle of a row is taken at its outermost sample. atan2 jumps by a full turn at the
    // bottom of the ring, so turns are added until the angles never fall from row to row, as the
    // binary search in rowPosition needs.
    sm.rowAngles.resize(kShankRows);
    for (int j = 0; j < kShankRows; ++j) {
        const Point3* row = &sm.points[static_cast<std::size_t>(j) * kShankColumns];
        int best = 0;
        for (int k = 1; k < kShankColumns; ++k)
            if (radial(row[k]) > radial(row[best])) best = k;
        sm.rowAngles[j] = std::atan2(row[best].x, row[best].z);
        if (j > 0)
            while (sm.rowAngles[j] < sm.rowAngles[j - 1]) sm.rowAngles[j] += 2 * kPi;
    }

    // resize() fills the cache with zeros, and rowMid computes a value whenever it finds one that
    // is not positive, so the cache can be filled through rowMid itself.
    sm.rowMids.resize(kShankRows);
    for (int j = 0; j < kShankRows; ++j) sm.rowMids[j] = sm.rowMid(j);

    Mesh& mesh = shank.mesh;
    mesh.positions.reserve(sm.points.size() * 3);
    mesh.indices.reserve(sm.points.size() * 6);
    for (const Point3& p : sm.points) mesh.addVertex(p);
    for (int j = 0; j < kShankRows; ++j) {
        // Rows and columns both wrap, so the grid closes into a ring-shaped skin with no open
        // edge.
        const int j1 = (j + 1) % kShankRows;
        for (int k = 0; k < kShankColumns; ++k) {
            const int k1 = (k + 1) % kShankColumns;
            const auto v = [](int r, int c) { return static_cast<std::uint32_t>(r * kShankColumns + c); };
            mesh.addTri(v(j, k), v(j1, k), v(j1, k1));
            mesh.addTri(v(j, k), v(j1, k1), v(j, k1));
        }
    }
    // A negative volume means the triangles face inwards. The same answer is used to flip the
    // brep, which keeps the two facing the same way.
    const bool flipped = mesh.signedVolume() < 0;
    if (flipped) mesh.flip();

    Point3 top;
    Vector3 normal, tangent;
    // Must follow the filling of rowAngles and rowMids, which outer() reads through rowPosition
    // and rowOuter.
    shank.topRadius = sm.outer(0, 0, top, normal, tangent) ? radial(top) : shank.innerRadius;

    auto brep = std::make_shared<Brep>();
    // If the face cannot be added, shank.brep stays unset and the caller still gets the mesh and
    // sampler.
    if (brep->newFace(surface) >= 0) {
        if (flipped) brep->flip();
        shank.brep = std::move(brep);
    }
    return shank;
}

// --- sampler ---

const Point3& ShankSampler::at(int row, int column) const {
    return points[static_cast<std::size_t>(wrap(row, rows)) * columns + wrap(column, columns)];
}

// The radius halfway between a row's nearest and farthest samples, used to tell outside from bore:
// a row from 8.5 to 10.5 gives 9.5, and samples beyond that count as outside.
double ShankSampler::rowMid(int row) const {
    const int r = wrap(row, rows);
    if (rowMids.size() == static_cast<std::size_t>(rows) && rowMids[r] > 0) return rowMids[r];
    const Point3* samples = &points[static_cast<std::size_t>(r) * columns];
    double least = 1e300, most = -1e300;
    for (int k = 0; k < columns; ++k) {
        const double w = radial(samples[k]);
        least = std::min(least, w);
        most = std::max(most, w);
    }
    return (least + most) / 2;
}

double ShankSampler::rowPosition(double angle) const {
    const int n = rows;
    if (n < 1 || !std::isfinite(angle)) return 0;
    const double a0 = rowAngles[0];
    // Whole turns first, so a far angle costs no long loop.
    if (angle < a0 || angle >= a0 + 2 * kPi) angle -= std::floor((angle - a0) / (2 * kPi)) * 2 * kPi;
    while (angle < a0) angle += 2 * kPi;
    while (angle >= a0 + 2 * kPi) angle -= 2 * kPi;
    const double last = rowAngles[n - 1];
    // Past the last row the next one is row 0 a full turn later, so the result runs from n - 1
    // towards n. Callers wrap the row number.
    if (angle >= last) {
        const double span = a0 + 2 * kPi - last;
        return (n - 1) + (span > 0 ? (angle - last) / span : 0);
    }
    // Keeps rowAngles[lo] <= angle < rowAngles[hi] while the range halves. The end case above has
    // already made sure that the last angle is greater.
    int lo = 0, hi = n - 1;
    if (n >= 3)
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            if (rowAngles[mid] <= angle)
                lo = mid;
            else
                hi = mid;
        }
    const double span = rowAngles[hi] - rowAngles[lo];
    // With rows at 0.10 and 0.20 and an angle of 0.13, this returns lo + 0.3. Two rows with equal
    // angles would divide by zero, hence the span check.
    return lo + (span > 0 ? (angle - rowAngles[lo]) / span : 0);
}

// Cuts the closed outline of one row at y = `across` and keeps the crossing farthest from the
// axis, with its segment and the fraction along it. False, with the outputs untouched, when there
// is no crossing beyond the mid radius.
bool rowOuter(const ShankSampler& sm, int row, double across, Point3& point, int& segment, double& fraction) {
    if (sm.columns < 1 || sm.rows < 1) return false;
    const Point3* samples = &sm.points[static_cast<std::size_t>(wrap(row, sm.rows)) * sm.columns];
    const double mid = sm.rowMid(row);
    double best = -1;
    bool found = false;
    for (int k = 0; k < sm.columns; ++k) {
        const Point3& a = samples[k];
        const Point3& b = samples[(k + 1) % sm.columns];
        // Skips segments lying wholly on one side of the cut, and nearly level ones, whose tiny y
        // difference would spoil the division below. An end exactly on the cut still counts.
        if ((a.y - across) * (b.y - across) > 0 || std::abs(a.y - b.y) < 1e-12) continue;
        const double t = (across - a.y) / (b.y - a.y);
        const Point3 x = a + (b - a) * t;
        const double w = radial(x);
        if (w > mid && w > best) {
            best = w;
            point = x;
            segment = k;
            fraction = t;
            found = true;
        }
    }
    return found;
}

// Blends the crossings of the two rows either side of the angle. Both rows must have one, so a y
// beyond the band's edge gives false.
bool ShankSampler::outer(double angle, double across, Point3& point, Vector3& normal, Vector3& tangent) const {
    if (rows < 1 || columns < 1) return false;
    const double b = rowPosition(angle);
    const int r = static_cast<int>(std::floor(b));
    Point3 pa, pb;
    int sa = 0, sb = 0;
    double fa = 0, fb = 0;
    if (!rowOuter(*this, r, across, pa, sa, fa) || !rowOuter(*this, r + 1, across, pb, sb, fb)) return false;
    point = pa + (pb - pa) * (b - r);
    tangent = pb - pa;
    // The direction across the band comes from the crossed segment of the first row; its cross
    // product with the direction round the ring gives the normal.
    const Vector3 d = at(r, sa + 1) - at(r, sa);
    normal = cross(tangent, d);
    // The sign of the cross product depends on the grid's order, so the normal is turned to point
    // away from the finger axis.
    if (dot(normal, Vector3{point.x, 0, point.z}) < 0) normal = -normal;
    normal.unitize();
    // Removes what is left of the normal from the tangent, which is correct only once the normal
    // has unit length.
    tangent = tangent - normal * dot(tangent, normal);
    tangent.unitize();
    return true;
}

// Measured at y = 0; where the shank has no outside there, the bore radius is returned.
double ShankSampler::outerRadius(double angle) const {
    Point3 p;
    Vector3 n, t;
    return outer(angle, 0, p, n, t) ? radial(p) : innerRadius;
}

namespace {

// The outside samples of the row nearest `angle`, as the y range they span;
// false when there are none.
bool outsideRange(const ShankSampler& sm, double angle, double& lo, double& hi) {
    // On false, these inside-out limits are left in lo and hi, so callers must replace them, as
    // halfWidth and bandRange do.
    lo = 1e300;
    hi = -1e300;
    if (sm.columns < 1 || sm.rows < 1) return false;
    // Rounding may give the row count itself, just before a full turn; wrap() brings that back to
    // row 0.
    const int row = static_cast<int>(std::round(sm.rowPosition(angle)));
    const Point3* samples = &sm.points[static_cast<std::size_t>(wrap(row, sm.rows)) * sm.columns];
    const double mid = sm.rowMid(row);
    for (int k = 0; k < sm.columns; ++k) {
        if (!(radial(samples[k]) > mid)) continue;
        lo = std::min(lo, samples[k].y);
        hi = std::max(hi, samples[k].y);
    }
    return lo <= hi;
}

}  // namespace

double ShankSampler::halfWidth(double angle) const {
    double lo = 0, hi = 0;
    if (!outsideRange(*this, angle, lo, hi)) return 0;
    // The farthest reach from y = 0, not half the band's width: a band from -1 to 2 gives 2.
    // bandRange keeps the two edges apart.
    return std::max(std::abs(lo), std::abs(hi));
}

void ShankSampler::bandRange(double angle, double& lo, double& hi) const {
    if (!outsideRange(*this, angle, lo, hi)) lo = hi = 0;
}

}  // namespace gw
