// Rectangles of planes: evaluation, the bilinear NURBS form, and the
// transforms that keep a rectangle a rectangle.
#include "kernel/nurbs/plane_surface.h"

#include <cmath>
#include <utility>

#include "kernel/nurbs/nurbs_surface.h"

namespace gw {

namespace {

bool finiteIncreasing(const Interval& i) { return std::isfinite(i.t0) && std::isfinite(i.t1) && i.t0 < i.t1; }

}  // namespace

bool PlaneSurface::isValid() const {
    return plane.isValid() && finiteIncreasing(extents[0]) && finiteIncreasing(extents[1]) &&
           finiteIncreasing(domains[0]) && finiteIncreasing(domains[1]);
}

bool PlaneSurface::setDomain(int dir, double t0, double t1) {
    if ((dir != 0 && dir != 1) || !finiteIncreasing({t0, t1})) return false;
    domains[dir] = {t0, t1};
    return true;
}

bool PlaneSurface::evaluate(double u, double v, int derivatives, int, Vector3* out) const {
    if (derivatives < 0 || !std::isfinite(u) || !std::isfinite(v)) return false;
    if (domains[0].length() == 0 || domains[1].length() == 0) return false;
    const double su = extents[0].length() / domains[0].length();
    const double sv = extents[1].length() / domains[1].length();
    const double x = extents[0].t0 + (u - domains[0].t0) * su;
    const double y = extents[1].t0 + (v - domains[1].t0) * sv;
    out[0] = plane.pointAt(x, y).asVector();
    if (derivatives >= 1) {
        out[1] = plane.xaxis * su;
        out[2] = plane.yaxis * sv;
    }
    const int count = (derivatives + 1) * (derivatives + 2) / 2;
    for (int i = 3; i < count; ++i) out[i] = Vector3::zero();
    return true;
}

BoundingBox PlaneSurface::boundingBox() const {
    BoundingBox box;
    for (double x : {extents[0].t0, extents[0].t1})
        for (double y : {extents[1].t0, extents[1].t1}) box.grow(plane.pointAt(x, y));
    return box;
}

bool PlaneSurface::isPlanar(Plane* out, double) const {
    if (!isValid()) return false;
    if (out) {
        // Su x Sv points along the plane's normal whenever the extents and
        // domains both increase, which isValid demands.
        *out = plane;
    }
    return true;
}

bool PlaneSurface::nurbsForm(NurbsSurface& out) const {
    if (!isValid()) return false;
    NurbsSurface s(3, false, 2, 2, 2, 2);
    for (int d = 0; d < 2; ++d) s.knots(d) = {domains[d].t0, domains[d].t1};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            s.setCV(i, j, plane.pointAt(i ? extents[0].t1 : extents[0].t0, j ? extents[1].t1 : extents[1].t0));
    out = std::move(s);
    return true;
}

// An affine map sends the rectangle to a parallelogram; it stays a
// rectangle when the images of the plane's x and y axes stay perpendicular.
// Their lengths scale the extents (so a scale along the rectangle's own
// sides is exact); a shear, or a non-uniform scale oblique to the sides,
// would make a parallelogram and is refused.
bool PlaneSurface::transform(const Xform& xf) {
    if (!xf.isFinite() || !isValid()) return false;
    if (xf.m[3][0] != 0 || xf.m[3][1] != 0 || xf.m[3][2] != 0 || xf.m[3][3] != 1) return false;
    const Vector3 x = xf.apply(plane.xaxis), y = xf.apply(plane.yaxis);
    const double lx = x.length(), ly = y.length();
    if (!(lx > 0) || !(ly > 0) || !std::isfinite(lx) || !std::isfinite(ly)) return false;
    if (!(std::fabs(dot(x, y)) <= 1e-12 * lx * ly)) return false;
    Plane p;
    p.origin = xf.apply(plane.origin);
    p.xaxis = x / lx;
    p.zaxis = cross(x, y).unitized();
    if (p.zaxis.isZero()) return false;
    // y exactly perpendicular to the others, as Plane keeps its frame.
    p.yaxis = cross(p.zaxis, p.xaxis);
    plane = p;
    extents[0] = {extents[0].t0 * lx, extents[0].t1 * lx};
    extents[1] = {extents[1].t0 * ly, extents[1].t1 * ly};
    return true;
}

// Swapping x and y turns the plane over, which is what swapping u and v does
// to the normal Su x Sv.
bool PlaneSurface::transpose() {
    std::swap(plane.xaxis, plane.yaxis);
    plane.zaxis = -plane.zaxis;
    std::swap(extents[0], extents[1]);
    std::swap(domains[0], domains[1]);
    return true;
}

// S'(t) = S(-t) over the mirrored domain: the plane's axis along dir and its
// normal turn round and the extents are mirrored with them, so the extents
// still increase.
bool PlaneSurface::reverse(int dir) {
    if (dir != 0 && dir != 1) return false;
    Vector3& axis = dir == 0 ? plane.xaxis : plane.yaxis;
    axis = -axis;
    plane.zaxis = -plane.zaxis;
    extents[dir] = {-extents[dir].t1, -extents[dir].t0};
    domains[dir] = {-domains[dir].t1, -domains[dir].t0};
    return true;
}

}  // namespace gw
