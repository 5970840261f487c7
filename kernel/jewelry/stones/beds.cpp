// Beds and face maps.
#include "kernel/jewelry/stones/beds.h"

#include <algorithm>
#include <cmath>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/small_math.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/surface.h"
#include "kernel/regions/region_islands.h"
#include "kernel/solid/kernel.h"

namespace gw {

namespace {

using Table = std::array<double, FaceMap::kSteps + 1>;


// Brings x into the period that starts at first. The inner fmod keeps the sign of its argument, so
// a period is added before the second one: x = -1 with first 0 and period 10 goes through -1 and 9
// to 9. The period must be more than zero.
double wrapInto(double x, double first, double period) {
    return first + std::fmod(period + std::fmod(x - first, period), period);
}

}  // namespace

// --- face maps -----------------------------------------------------------------

void FaceMap::table(const Surface& s, bool alongU, Interval interval, Interval other, Table& params,
                    Table& lengths) {
    // The parameters are evenly spaced; the lengths start at zero because the loop below adds a
    // third of each measured line to them.
    for (int i = 0; i <= kSteps; ++i) {
        params[i] = interval.parameterAt(static_cast<double>(i) / kSteps);
        lengths[i] = 0;
    }
    // Lengths are chord sums averaged over three lines across the other direction, so a tapering
    // face gets a middle scale: lines of 10, 20 and 30 give 20.
    for (double f : {0.25, 0.5, 0.75}) {
        const double o = other.parameterAt(f);
        double running = 0;
        Point3 prev = alongU ? s.pointAt(params[0], o) : s.pointAt(o, params[0]);
        for (int i = 1; i <= kSteps; ++i) {
            const Point3 p = alongU ? s.pointAt(params[i], o) : s.pointAt(o, params[i]);
            running += (p - prev).length();
            lengths[i] += running / 3;
            prev = p;
        }
    }
    // Lengths must strictly increase because at() reads the table backwards, from length to
    // parameter. Where the surface collapses and adds no length, each entry still gains 1e-9.
    for (int i = 1; i <= kSteps; ++i) lengths[i] = std::max(lengths[i], lengths[i - 1] + 1e-9);
}

void FaceMap::build(const Brep& brep, const BrepFace& face) {
    if (face.surface < 0 || face.surface >= static_cast<int>(brep.surfaces.size()) || !brep.surfaces[face.surface])
        throw cmd::CommandError("a face has no surface");
    // The map keeps a bare pointer into the brep, which must outlive it.
    surface = brep.surfaces[face.surface].get();
    reversed = face.reversed;
    closed_[0] = surface->isClosed(0);
    closed_[1] = surface->isClosed(1);
    const Interval du = surface->domain(0), dv = surface->domain(1);
    table(*surface, true, du, dv, uParams, uLengths);
    table(*surface, false, dv, du, vParams, vLengths);
    // The samples belong to the surface mapped before; closestUV fills the grid again when it next
    // needs it.
    grid_.clear();
}


// Takes layout lengths, turns them into surface parameters through the tables and evaluates there.
// In a closed direction a length past the end comes round again, so callers may step over the
// seam.
void FaceMap::at(double x, double y, Point3& point, Vector3& normal, Vector3& tangent) const {
    if (closedU() && uLength() > 0) x = wrapInto(x, uLengths.front(), uLength());
    if (closedV() && vLength() > 0) y = wrapInto(y, vLengths.front(), vLength());
    const double u = throughTable(uLengths, uParams, x);
    const double v = throughTable(vLengths, vParams, y);
    Vector3 du, dv;
    surface->ev1Der(u, v, point, du, dv);
    normal = cross(du, dv);
    // Where the derivatives are parallel or vanish, as at a pole, their cross product has no
    // direction and the surface is asked for its normal instead.
    if (!normal.unitize()) normal = surface->normalAt(u, v);
    if (reversed) normal = -normal;
    tangent = du;
    if (!tangent.unitize()) tangent = {1, 0, 0};
}

// The way back from at(): parameters to lengths, without wrapping.
Point2 FaceMap::layout(double u, double v) const {
    return {throughTable(uParams, uLengths, u), throughTable(vParams, vLengths, v)};
}

// Picks the nearest of a grid of surface samples as a start, then lets refineUV close in. Without
// a start near the answer the iteration could settle on another part of a curved surface.
bool FaceMap::closestUV(const Point3& point, double& u, double& v) const {
    const Interval du = surface->domain(0), dv = surface->domain(1);
    if (grid_.empty()) {
        grid_.reserve((kGrid + 1) * (kGrid + 1));
        for (int i = 0; i <= kGrid; ++i)
            for (int j = 0; j <= kGrid; ++j)
                grid_.push_back(surface->pointAt(du.parameterAt(static_cast<double>(i) / kGrid),
                                                 dv.parameterAt(static_cast<double>(j) / kGrid)));
    }
    std::size_t best = 0;
    double bestD = (grid_[0] - point).lengthSquared();
    for (std::size_t k = 1; k < grid_.size(); ++k) {
        const double d = (grid_[k] - point).lengthSquared();
        if (d < bestD) {
            bestD = d;
            best = k;
        }
    }
    // Samples were stored with j running fastest, so k = i * (kGrid + 1) + j; the quotient gives i
    // and the remainder j.
    u = du.parameterAt(static_cast<double>(best / (kGrid + 1)) / kGrid);
    v = dv.parameterAt(static_cast<double>(best % (kGrid + 1)) / kGrid);
    return refineUV(point, u, v);
}

// Gauss-Newton steps: the offset to the point is projected on both derivatives and the 2 by 2
// system solved for the parameter step. u and v are changed in place even when the result is
// false.
bool FaceMap::refineUV(const Point3& point, double& u, double& v) const {
    const Interval du = surface->domain(0), dv = surface->domain(1);
    const bool cu = closedU(), cv = closedV();
    double step = 1e300;
    for (int it = 0; it < 16; ++it) {
        Point3 p;
        Vector3 su, sv;
        if (!surface->ev1Der(u, v, p, su, sv)) return false;
        const Vector3 d = point - p;
        const double E = dot(su, su), F = dot(su, sv), G = dot(sv, sv);
        const double a = dot(d, su), b = dot(d, sv);
        const double det = E * G - F * F;
        // The derivatives no longer span a plane, so the step cannot be solved.
        if (std::abs(det) < 1e-18) return false;
        const double stepU = (a * G - b * F) / det;
        const double stepV = (E * b - a * F) / det;
        u += stepU;
        v += stepV;
        // A closed direction carries on across its seam; an open one stops at the border.
        u = cu && du.length() > 0 ? wrapInto(u, du.min(), du.length()) : std::clamp(u, du.min(), du.max());
        v = cv && dv.length() > 0 ? wrapInto(v, dv.min(), dv.length()) : std::clamp(v, dv.min(), dv.max());
        // The step is measured in model length and before clamping. A point whose foot lies beyond
        // an open border therefore keeps a long step and ends as false, with u and v resting on
        // that border.
        step = std::abs(stepU) * std::sqrt(E) + std::abs(stepV) * std::sqrt(G);
        if (step < 1e-7) return true;
    }
    return step < 1e-4;
}

// Samples the trims' parameter curves and carries them through the map's layout, so the outline is
// in lengths rather than in surface parameters.
Region faceOutline(const Brep& brep, int faceIndex, const FaceMap& map) {
    Loops2 paths;
    const BrepFace& face = brep.faces[faceIndex];
    for (int li : face.loops) {
        Loop2 loop;
        for (int ti : brep.loops[li].trims) {
            const BrepTrim& trim = brep.trims[ti];
            if (trim.type == TrimType::Singular) continue;
            if (trim.curve2d < 0 || !brep.curves2d[trim.curve2d]) continue;
            const Curve& c = *brep.curves2d[trim.curve2d];
            auto flat = [&](double s) {
                const Point3 p = c.pointAt(trim.domain.parameterAt(s));
                return map.layout(p.x, p.y);
            };
            double len = 0;
            Point2 prev = flat(0);
            for (int k = 1; k <= 200; ++k) {
                const Point2 q = flat(k / 200.0);
                len += distance(prev, q);
                prev = q;
            }
            // One sample per 0.05 of length, but at least 12 per span and 64 per trim, and at most
            // 40000. A one-span trim 2 long would get 40 and is raised to 64.
            long n = std::max<long>({static_cast<long>(std::floor(len / 0.05)), 12L * c.spanCount(), 64L});
            n = std::min<long>(n, 40000);
            // The end point is left out because the next trim starts there.
            for (long j = 0; j < n; ++j) loop.push_back(flat(static_cast<double>(j) / n));
        }
        if (loop.size() >= 3) paths.push_back(std::move(loop));
    }
    return simplifyRegion(regionFromPaths(paths, true), 0.004);
}

Region regionLoops(const Region& region, double du, double dv) {
    Region out = region;
    for (Loop2& loop : out.paths)
        for (Point2& p : loop) p += Vector2{du, dv};
    return out;
}

// --- beds ----------------------------------------------------------------------

Bed::Bed() = default;
Bed::~Bed() = default;

void Bed::build(const Geometry& geometry, const MeshMaker& meshMaker) {
    brep = brepOf(&geometry);
    faces.clear();
    projector = Projector();
    if (brep) {
        // Dropping the meshes already there makes meshMissing mesh every face anew, at the one
        // density asked for.
        for (BrepFace& f : brep->faces) f.renderMesh.reset();
        kernel::meshMissing(*brep, kernel::MeshDensity::Standard, true);
        faces.resize(brep->faces.size());
        for (std::size_t i = 0; i < faces.size(); ++i) {
            faces[i].map.build(*brep, brep->faces[i]);
            // A face left without a mesh keeps an empty projector, which closest() and facing()
            // pass over; faces stay numbered as in the brep.
            if (brep->faces[i].renderMesh) faces[i].projector.build(Mesh::fromRecord(*brep->faces[i].renderMesh));
        }
        return;
    }
    projector.build(meshMaker());
}

Bed::Hit Bed::faceHit(int fi, double u, double v) const {
    const FaceMap& map = faces[fi].map;
    const Surface& s = *map.surface;
    Hit h;
    Vector3 du, dv;
    s.ev1Der(u, v, h.point, du, dv);
    Vector3 n = cross(du, dv);
    // At a pole the normal is taken a millionth of the domain away, towards the middle so that the
    // sample stays inside. The point and the tangent remain those of the exact place.
    if (n.length() < 1e-12) {
        const Interval iu = s.domain(0), iv = s.domain(1);
        const double u2 = u + (u < iu.mid() ? 1 : -1) * 1e-6 * iu.length();
        const double v2 = v + (v < iv.mid() ? 1 : -1) * 1e-6 * iv.length();
        Point3 p2;
        Vector3 du2, dv2;
        s.ev1Der(u2, v2, p2, du2, dv2);
        n = cross(du2, dv2);
    }
    if (!n.unitize()) n = s.normalAt(u, v);
    if (map.reversed) n = -n;
    h.normal = n;
    h.tangent = du;
    if (!h.tangent.unitize()) h.tangent = {1, 0, 0};
    h.face = fi;
    h.u = u;
    h.v = v;
    h.valid = true;
    return h;
}

Point2 Bed::layout(const Hit& hit) const { return faces[hit.face].map.layout(hit.u, hit.v); }

// The outline and its index are made at the first question about this face's edges and kept, which
// is why a const method writes to the face.
Bed::Face& Bed::outlined(int fi) const {
    Face& f = const_cast<Face&>(faces[fi]);
    if (f.outlined) return f;
    f.outline = faceOutline(*brep, fi, f.map);
    f.index.build(f.outline, 1);
    // Seams are no edges: segments lying along one are moved out of reach.
    for (int li : brep->faces[fi].loops) {
        for (int ti : brep->loops[li].trims) {
            const BrepTrim& trim = brep->trims[ti];
            if (trim.type != TrimType::Seam || trim.curve2d < 0 || !brep->curves2d[trim.curve2d]) continue;
            const Curve& c = *brep->curves2d[trim.curve2d];
            std::vector<Point2> line;
            line.reserve(401);
            for (int k = 0; k <= 400; ++k) {
                const Point3 p = c.pointAt(trim.domain.parameterAt(k / 400.0));
                line.push_back(f.map.layout(p.x, p.y));
            }
            for (BoundaryIndex::Seg& seg : f.index.segs) {
                // A segment counts as lying on the seam when its midpoint is within 0.02 of the
                // sampled seam line.
                const Point2 m{(seg.a.x + seg.b.x) / 2, (seg.a.y + seg.b.y) / 2};
                double best = 1e300;
                for (std::size_t k = 0; k + 1 < line.size(); ++k) {
                    const Vector2 e = line[k + 1] - line[k];
                    const double l2 = dot(e, e);
                    const double t = l2 > 0 ? std::clamp(dot(m - line[k], e) / l2, 0.0, 1.0) : 0.0;
                    best = std::min(best, distance(m, line[k] + e * t));
                }
                // Only the index loses the segment. The outline keeps it, so the inside test in
                // edgeDistance still has a closed loop.
                if (best <= 0.02) seg.a = seg.b = Point2{1e9, 1e9};
            }
        }
    }
    f.outlined = true;
    return f;
}

// Positive inside the outline, negative outside.
double Bed::edgeDistance(int fi, Point2 at) const {
    const Face& f = outlined(fi);
    const double d = f.index.distance(at.x, at.y, 5);
    return regionContains(f.outline, at.x, at.y) ? d : -d;
}

Bed::Hit Bed::closest(const Point3& point, const Hit* seed) const {
    Hit h;
    if (!brep) {
        SurfaceHit s;
        if (!projector.closest(point, s)) return h;
        h.point = s.point;
        h.normal = s.normal;
        h.tangent = s.normal.perpendicular();
        h.valid = true;
        return h;
    }
    // A seed saves the search over all faces: the iteration starts from the earlier hit and its
    // answer is taken if it lies at most about 0.05 outside that face's outline. Another face that
    // is nearer is then not looked for.
    if (seed && seed->valid && seed->face >= 0 && seed->face < static_cast<int>(faces.size())) {
        double u = seed->u, v = seed->v;
        if (faces[seed->face].map.refineUV(point, u, v)) {
            Hit s = faceHit(seed->face, u, v);
            if (edgeDistance(seed->face, layout(s)) > -0.05) return s;
        }
    }
    int bestFace = -1;
    SurfaceHit best;
    best.distance = 1e300;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (faces[i].projector.empty()) continue;
        SurfaceHit s;
        if (!faces[i].projector.closest(point, s)) continue;
        if (bestFace < 0 || s.distance < best.distance) {
            best = s;
            bestFace = static_cast<int>(i);
        }
    }
    if (bestFace < 0) return h;
    const FaceMap& map = faces[bestFace].map;
    double u = 0, v = 0;
    // The meshes only choose the face and a start. The nearest mesh point seeds the search and the
    // second call moves on towards the real point. Both results can be ignored, since u and v stay
    // within the domain even when the iteration does not settle.
    map.closestUV(best.point, u, v);
    map.refineUV(point, u, v);
    return faceHit(bestFace, u, v);
}

// For a point inside a band but nearer its inner wall, with an outward direction, the nearest
// normal points the wrong way. A ray along the direction then finds the outer wall, and the first
// hit stands if that fails.
Bed::Hit Bed::facing(const Point3& point, const Vector3& direction) const {
    const Hit h = closest(point);
    if (!h.valid || dot(h.normal, direction) >= 0) return h;
    double t = -1;
    auto consider = [&](const Projector& p) {
        if (p.empty()) return;
        const double r = p.ray(point, direction, 1e-6);
        if (r > 0 && (t < 0 || r < t)) t = r;
    };
    if (brep)
        for (const Face& f : faces) consider(f.projector);
    else
        consider(projector);
    if (t > 0) {
        const Hit h2 = closest(point + direction * t);
        if (h2.valid && dot(h2.normal, direction) > 0) return h2;
    }
    return h;
}

std::shared_ptr<Bed> bedFor(JewelryRun& run, const std::string& id) {
    Model& model = run.model;
    auto rev = model.objectRevisions.find(id);
    // An object without a revision gets a fresh clock value, so the cache entry below has
    // something to be compared with.
    if (rev == model.objectRevisions.end()) rev = model.objectRevisions.emplace(id, ++model.objectClock).first;
    auto cached = model.objectCache.find(id);
    // The bed is reused only while its revision matches. The cast checks no type, so what is
    // cached under an id here has to be a Bed.
    if (cached != model.objectCache.end() && cached->second.first == rev->second && cached->second.second)
        return std::static_pointer_cast<Bed>(cached->second.second);
    const Geometry& geometry = run.requireObject(id);
    auto bed = std::make_shared<Bed>();
    // A mesh bed is the metal as drawn: the display list shows it with the
    // seats of its stones cut out, and a stone sitting in its seat would
    // find the seat's wall nearer than the metal it sits on.
    bed->build(geometry, [&] {
        Mesh own;
        // Its normals are split at creases as the display list splits them.
        if (geometry.objectType() == ObjectType::Mesh && displayMesh(&geometry, own) && !own.empty())
            if (const auto shown = shownMesh(own)) return Mesh::fromRecord(*shown);
        return metalMeshOf(run, id);
    });
    // The cache is emptied whole once it holds more than 16 entries; beds still in use live on
    // through their shared pointers.
    if (model.objectCache.size() > 16) model.objectCache.clear();
    model.objectCache[id] = {rev->second, bed};
    return bed;
}

// --- edge distances --------------------------------------------------------------

bool Bed::layoutNear(int face, const Point3& q, const Hit& hint, Point2& at) const {
    const Hit h = closest(q, &hint);
    if (!h.valid) return false;
    const FaceMap& map = faces[face].map;
    if (h.face == face) {
        at = layout(h);
    } else {
        // The nearest metal is on another face, so the point is followed on the hint's own surface
        // instead, to keep the layout in this face's lengths.
        double u = hint.u, v = hint.v;
        map.refineUV(q, u, v);
        at = map.layout(u, v);
    }
    const Point2 ref = map.layout(hint.u, hint.v);
    // Whole turns are added to bring the result next to the hint: with a length of 60 round, a
    // hint at 59 and a result of 1, one turn gives 61. Neighbouring points thus stay neighbours
    // across the seam.
    if (map.closedU() && map.uLength() > 0) at.x += map.uLength() * std::round((ref.x - at.x) / map.uLength());
    if (map.closedV() && map.vLength() > 0) at.y += map.vLength() * std::round((ref.y - at.y) / map.vLength());
    return true;
}

// Lifts the plane point into space by the origin and axes before asking the bed; where no metal is
// found, -1 reads as outside.
double BedEdgeDistance::operator()(Point2 p) const {
    Point2 at;
    if (!bed->layoutNear(face, origin + xAxis * p.x + yAxis * p.y, hint, at)) return -1;
    return bed->edgeDistance(face, at);
}

double RegionEdgeDistance::operator()(Point2 p) const {
    const double d = index->distance(p.x, p.y, 5);
    return regionContains(*region, p.x, p.y) ? d : -d;
}

double Bed::edgeAt(const Hit& hit) const {
    // A mesh bed has no face outlines, so it answers as if the edge were very far away.
    if (!brep || hit.face < 0) return 1e9;
    return edgeDistance(hit.face, layout(hit));
}

}  // namespace gw
