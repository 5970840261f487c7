// Extrusions: profiles in their own plane swept along a straight path.
//
// The profile frame sits at pathStart with z along the path, y along `up`
// made perpendicular to the path and x = y cross z (= up cross path
// direction), so profile coordinates (x, y, 0) land in the plane through
// pathStart square to the path.
#include "kernel/nurbs/extrusion.h"

#include <cmath>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/poly_curve.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {

namespace {

// The profile plane in world coordinates; false when the path is empty or
// `up` runs along it.
bool profilePlane(const Point3& start, const Point3& end, const Vector3& up, Plane& out) {
    Vector3 z = end - start;
    if (!z.unitize()) return false;
    Vector3 y = up - z * dot(up, z);
    if (!y.unitize() || !(y.length() > 0) || std::fabs(dot(up.unitized(), z)) > 1 - 1e-12) return false;
    Vector3 x = cross(y, z);
    if (!x.unitize()) return false;
    out.origin = start;
    out.xaxis = x;
    out.yaxis = y;
    out.zaxis = z;
    return true;
}

// The swept surface of one profile (already in world coordinates).
bool sweptNurbs(const Curve& worldProfile, const Vector3& path, NurbsSurface& out) {
    NurbsCurve nc;
    if (!worldProfile.nurbsForm(nc)) return false;
    out = NurbsSurface(3, nc.isRational(), nc.order(), 2, nc.cvCount(), 2);
    out.knots(0) = nc.knots();
    out.knots(1) = {0.0, path.length()};
    for (int i = 0; i < nc.cvCount(); ++i) {
        double hw[4];
        nc.cvHomogeneous(i, hw);
        out.setCVHomogeneous(i, 0, hw);
        const double top[4] = {hw[0] + path.x * hw[3], hw[1] + path.y * hw[3], hw[2] + path.z * hw[3], hw[3]};
        out.setCVHomogeneous(i, 1, top);
    }
    return true;
}

// A copy of a curve as a three-dimensional one. Files keep profiles as
// two-dimensional curves, which refuse a transform that takes them out of
// their plane (as an arc does) or drop the z it gives (as a NURBS curve
// does): before the profile frame moves them into space they are lifted.
std::unique_ptr<Curve> lifted(const Curve& c) {
    if (c.dimension() == 3) return c.duplicateCurve();
    if (const auto* l = LineCurve::cast(&c)) {
        auto r = std::make_unique<LineCurve>(*l);
        r->dim = 3;
        return r;
    }
    if (const auto* a = ArcCurve::cast(&c)) {
        auto r = std::make_unique<ArcCurve>(*a);
        r->dim = 3;
        return r;
    }
    if (const auto* p = PolylineCurve::cast(&c)) {
        auto r = std::make_unique<PolylineCurve>(*p);
        r->dim = 3;
        return r;
    }
    if (const auto* n = NurbsCurve::cast(&c)) {
        auto r = std::make_unique<NurbsCurve>(3, n->isRational(), n->order(), n->cvCount());
        r->knots() = n->knots();
        for (int i = 0; i < n->cvCount(); ++i) {
            double hw[4];
            n->cvHomogeneous(i, hw);
            r->setCVHomogeneous(i, hw);
        }
        return r;
    }
    if (const auto* pc = PolyCurve::cast(&c)) {
        auto r = std::make_unique<PolyCurve>();
        for (int i = 0; i < pc->count(); ++i) {
            const Curve* segment = pc->segmentCurve(i);
            std::unique_ptr<Curve> up = segment ? lifted(*segment) : nullptr;
            if (!up || !r->append(std::move(up))) return nullptr;
        }
        return r;
    }
    return c.duplicateCurve();
}

// A profile moved from profile coordinates into space; null when it cannot be.
std::unique_ptr<Curve> worldProfile(const Curve* profile, const Xform& frame) {
    std::unique_ptr<Curve> c = profile ? lifted(*profile) : nullptr;
    if (!c || !c->transform(frame)) return nullptr;
    return c;
}

}  // namespace

Extrusion::Extrusion(const Extrusion& other)
    : Surface(other), pathStart(other.pathStart), pathEnd(other.pathEnd), up(other.up), capStart(other.capStart),
      capEnd(other.capEnd), renderMesh(other.renderMesh) {
    for (const auto& p : other.profiles) profiles.push_back(p ? p->duplicateCurve() : nullptr);
}

Extrusion& Extrusion::operator=(const Extrusion& other) {
    if (this != &other) {
        Extrusion copy(other);
        profiles = std::move(copy.profiles);
        pathStart = copy.pathStart;
        pathEnd = copy.pathEnd;
        up = copy.up;
        capStart = copy.capStart;
        capEnd = copy.capEnd;
        renderMesh = std::move(copy.renderMesh);
    }
    return *this;
}

Xform Extrusion::profileFrame() const {
    Plane pl;
    if (!profilePlane(pathStart, pathEnd, up, pl)) return Xform::zero();
    return Xform::frame(pl);
}

bool Extrusion::isValid() const {
    if (profiles.empty() || !pathStart.isFinite() || !pathEnd.isFinite() || !up.isFinite()) return false;
    Plane pl;
    if (!profilePlane(pathStart, pathEnd, up, pl)) return false;
    for (const auto& p : profiles)
        if (!p || !p->isValid()) return false;
    return true;
}

bool Extrusion::isSolid() const {
    if (!capStart || !capEnd || !isValid()) return false;
    for (const auto& p : profiles)
        if (!p->isClosed()) return false;
    return true;
}

bool Extrusion::transform(const Xform& xf) {
    if (!xf.isFinite() || !isValid()) return false;
    const Xform from = profileFrame();
    const Point3 s = xf * pathStart, e = xf * pathEnd;
    const Vector3 u = xf * up;
    Plane pl;
    if (!profilePlane(s, e, u, pl)) return false;
    // Profile coordinates before, through the world map, to profile
    // coordinates after: it must keep the profile plane z = 0 in place.
    Xform m = Xform::frame(pl).inverse() * xf * from;
    constexpr double tol = 1e-9;
    if (std::fabs(m(2, 0)) > tol || std::fabs(m(2, 1)) > tol || std::fabs(m(2, 3)) > tol * (1 + pathStart.asVector().length()))
        return false;
    // z of profile points is zero: keep it so.
    m(2, 0) = m(2, 1) = m(2, 3) = 0;
    m(0, 2) = m(1, 2) = 0;
    m(2, 2) = 1;
    std::vector<std::unique_ptr<Curve>> moved;
    for (const auto& p : profiles) {
        auto c = p->duplicateCurve();
        if (!c || !c->transform(m)) return false;
        moved.push_back(std::move(c));
    }
    profiles = std::move(moved);
    pathStart = s;
    pathEnd = e;
    up = u;
    renderMesh = movedMesh(renderMesh, xf);
    return true;
}

BoundingBox Extrusion::boundingBox() const {
    BoundingBox box;
    const Xform f = profileFrame();
    const Vector3 path = pathEnd - pathStart;
    for (const auto& p : profiles) {
        const auto c = worldProfile(p.get(), f);
        if (!c) continue;
        const BoundingBox b = c->boundingBox();
        if (!b.isValid()) continue;
        box.grow(b);
        box.grow(BoundingBox(b.min + path, b.max + path));
    }
    return box;
}

Interval Extrusion::domain(int dir) const {
    if (dir == 0) return profiles.empty() || !profiles[0] ? Interval() : profiles[0]->domain();
    return Interval(0, distance(pathStart, pathEnd));
}

bool Extrusion::setDomain(int dir, double t0, double t1) {
    // The path direction is always parameterized by length.
    if (dir != 0 || profiles.empty() || !profiles[0]) return false;
    return profiles[0]->setDomain(t0, t1);
}

int Extrusion::degree(int dir) const {
    if (dir == 0) return profiles.empty() || !profiles[0] ? 0 : profiles[0]->degree();
    return 1;
}

int Extrusion::spanCount(int dir) const {
    if (dir == 0) return profiles.empty() || !profiles[0] ? 0 : profiles[0]->spanCount();
    return 1;
}

std::vector<double> Extrusion::spanVector(int dir) const {
    if (dir == 0) return profiles.empty() || !profiles[0] ? std::vector<double>{} : profiles[0]->spanVector();
    const Interval d = domain(1);
    return {d.t0, d.t1};
}

bool Extrusion::evaluate(double u, double v, int derivatives, int side, Vector3* out) const {
    constexpr int kMaxDerivatives = 7;
    if (profiles.empty() || !profiles[0] || derivatives < 0 || derivatives > kMaxDerivatives) return false;
    Plane pl;
    if (!profilePlane(pathStart, pathEnd, up, pl)) return false;
    Vector3 c[kMaxDerivatives + 1];
    if (!profiles[0]->evaluate(u, derivatives, (side == 2 || side == 3) ? -1 : 0, c)) return false;
    auto toWorld = [&](const Vector3& w) { return pl.xaxis * w.x + pl.yaxis * w.y + pl.zaxis * w.z; };
    out[0] = pl.origin.asVector() + toWorld(c[0]) + pl.zaxis * v;
    int k = 1;
    for (int order = 1; order <= derivatives; ++order) {
        for (int i = 0; i <= order; ++i, ++k) {
            if (i == 0)
                out[k] = toWorld(c[order]);
            else if (order == 1)
                out[k] = pl.zaxis;  // v runs at unit speed along the path
            else
                out[k] = Vector3::zero();
        }
    }
    return true;
}

bool Extrusion::nurbsForm(NurbsSurface& out) const {
    if (!isValid()) return false;
    const auto c = worldProfile(profiles[0].get(), profileFrame());
    if (!c) return false;
    return sweptNurbs(*c, pathEnd - pathStart, out);
}

std::unique_ptr<Brep> Extrusion::brepForm() const {
    if (!isValid()) return nullptr;
    const Xform f = profileFrame();
    const Vector3 path = pathEnd - pathStart;
    std::vector<std::unique_ptr<Curve>> world;
    bool allClosed = true;
    for (const auto& p : profiles) {
        auto c = worldProfile(p.get(), f);
        if (!c) return nullptr;
        allClosed = allClosed && c->isClosed();
        world.push_back(std::move(c));
    }

    if (!allClosed) {
        // Open profiles give bare side faces, one per profile.
        auto b = std::make_unique<Brep>();
        for (const auto& c : world) {
            NurbsSurface ns;
            if (!sweptNurbs(*c, path, ns) || b->newFace(ns) < 0) return nullptr;
        }
        b->setTrimIsoFlags();
        b->setTrimTypeFlags();
        return b;
    }

    // Closed profiles: the planar region at the path's start (outer loop and
    // holes), extruded with caps; then the caps not asked for are dropped.
    Plane pl;
    profilePlane(pathStart, pathEnd, up, pl);
    auto region = brepTrimmedPlane(pl, *world[0]);
    if (!region) return nullptr;
    for (size_t i = 1; i < world.size(); ++i)
        if (!region->newPlanarFaceLoop(0, LoopType::Inner, {world[i].get()})) return nullptr;
    auto b = brepExtrude(*region, path, true);
    if (!b) return nullptr;
    // The extruded brep keeps the region's face first and puts its moved
    // copy second.
    bool dropped = false;
    if (!capStart) {
        b->faces[0].surface = -1;
        dropped = true;
    }
    if (!capEnd) {
        b->faces[1].surface = -1;
        dropped = true;
    }
    if (dropped) {
        b->compact();
        b->setTrimTypeFlags();
    }
    return b;
}

}  // namespace gw
