// Where a shape's faces are: the nearest point with its frame, the nearest
// face, and a grid of frames over one face, for commands that place or
// project things onto a surface.
#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepClass_FaceClassifier.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepGProp_Face.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <ShapeAnalysis_Surface.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Pnt2d.hxx>

#include <cmath>

#include "kernel/solid/occ_surfaces.h"

namespace gw::kernel {

namespace {

// Vectors shorter than this count as zero and are not normalized, since OpenCASCADE throws on
// normalizing a null vector.
constexpr double kTiny = 1e-12;

Vector3 toVector(const gp_Vec& v) { return Vector3(v.X(), v.Y(), v.Z()); }

// Parameters of a point on the face's surface found by projection, for a
// nearest point that lies on an edge or corner of the face.
bool surfaceParameters(const TopoDS_Face& face, const gp_Pnt& point, double& u, double& v) {
    const Handle(Geom_Surface) surface = BRep_Tool::Surface(face);
    if (surface.IsNull()) return false;
    GeomAPI_ProjectPointOnSurf projection(point, surface);
    // A projection can come back without any point, as it looks for perpendicular feet on the
    // surface. The analysis below then supplies parameters, which are accepted only if the surface
    // there lies within 0.0001 of the point.
    if (projection.NbPoints() > 0) {
        projection.LowerDistanceParameters(u, v);
        return true;
    }
    const gp_Pnt2d uv = ShapeAnalysis_Surface(surface).ValueOfUV(point, 1e-7);
    u = uv.X();
    v = uv.Y();
    return surface->Value(u, v).Distance(point) < 0.0001;
}

// Whether sampling may stop one step short of the upper bound because the
// face wraps round to meet itself there. A periodic surface whose face
// covers only part of a period (half a cylinder) does not wrap: its two
// ends are distinct edges and both get their points.
bool wraps(bool closed, bool periodic, double period, double low, double high) {
    if (closed) return true;
    // The slack absorbs rounding in the face's bounds. With a period of 6.283, a full cylinder
    // passes and a half one, spanning 3.142, does not.
    return periodic && high - low >= period - 1e-9;
}

double gridParameter(int i, int count, double low, double high, bool wrap) {
    // Handled first because a single sample without wrapping would divide by zero below.
    if (count == 1) return (low + high) / 2;
    // From 0 to 10 with 5 samples this gives 0, 2.5, 5, 7.5, 10, or 0, 2, 4, 6, 8 when wrapping,
    // where 10 would repeat 0.
    return low + (high - low) * i / (wrap ? count : count - 1);
}

}  // namespace

// The order of this list defines the face index used by closestOnSurface and surfaceGrid. The
// faces stored with the shape come first; only when there are none are they gathered from the
// topology, each shared face once.
std::vector<TopoDS_Face> facesOf(const Shape& shape) {
    std::vector<TopoDS_Face> faces;
    if (shape.empty()) return faces;
    for (const TopoDS_Face& f : shape.impl->faces)
        if (!f.IsNull()) faces.push_back(f);
    if (!faces.empty()) return faces;
    TopTools_IndexedMapOfShape all;
    TopExp::MapShapes(occShape(shape), TopAbs_FACE, all);
    for (int i = 1; i <= all.Extent(); ++i) faces.push_back(TopoDS::Face(all(i)));
    return faces;
}

// Fills frame except for its face index, which the caller sets. Returns false, leaving frame
// untouched, when no normal can be found.
bool frameAt(const TopoDS_Face& face, double u, double v, SurfaceFrame& frame) {
    BRepGProp_Face oriented(face);
    gp_Pnt point;
    gp_Vec normal;
    oriented.Normal(u, v, point, normal);
    // The normal vanishes where the surface degenerates, as at a sphere's pole. It is then taken a
    // hundred-thousandth of the way towards the middle of the parameter box, while the frame's
    // point stays at the original parameters.
    if (normal.Magnitude() < kTiny) {
        double umin, umax, vmin, vmax;
        BRepTools::UVBounds(face, umin, umax, vmin, vmax);
        gp_Pnt nudged;
        oriented.Normal(u + ((umin + umax) / 2 - u) * 1e-5, v + ((vmin + vmax) / 2 - v) * 1e-5, nudged, normal);
        if (normal.Magnitude() < kTiny) return false;
    }
    BRepAdaptor_Surface surface(face, true);
    gp_Pnt at;
    gp_Vec du, dv;
    surface.D1(u, v, at, du, dv);
    frame.point = toPoint(point);
    frame.normal = toVector(normal.Normalized());
    // At a sphere's pole the u direction has no length, so the v direction steps in; with neither,
    // the tangent is zero and callers must not assume unit length.
    frame.tangent = du.Magnitude() >= kTiny ? toVector(du.Normalized())
                    : dv.Magnitude() >= kTiny ? toVector(dv.Normalized())
                                              : Vector3::zero();
    return true;
}

SurfaceFrame closestOnSurface(const Shape& shape, const Point3& point) {
    return atBoundary("finding the surface point", [&] {
        const std::vector<TopoDS_Face> faces = facesOf(shape);
        if (faces.empty()) throw Error("the object has no surfaces");
        const TopoDS_Vertex vertex = BRepBuilderAPI_MakeVertex(toPnt(point));
        double best = 1e300;
        SurfaceFrame result;
        for (size_t i = 0; i < faces.size(); ++i) {
            BRepExtrema_DistShapeShape distance(vertex, faces[i]);
            // The strict comparison keeps the earlier of two equally near faces, and written as a
            // negation it also turns away a distance that is not a number.
            if (!distance.IsDone() || distance.NbSolution() < 1 || !(distance.Value() < best)) continue;
            const gp_Pnt nearest = distance.PointOnShape2(1);
            double u = 0, v = 0;
            // Face parameters are available only when the nearest point lies inside the face; on
            // an edge or vertex they have to be recovered by projection.
            if (distance.SupportTypeShape2(1) == BRepExtrema_IsInFace)
                distance.ParOnFaceS2(1, u, v);
            else if (!surfaceParameters(faces[i], nearest, u, v))
                continue;
            SurfaceFrame frame;
            if (!frameAt(faces[i], u, v, frame)) continue;
            // The measured nearest point replaces the one evaluated from u and v, which may differ
            // slightly after projection.
            frame.point = toPoint(nearest);
            frame.face = int(i);
            result = frame;
            // Updated only once the frame is complete, so a nearer face that yields no frame does
            // not shut out a farther one that does.
            best = distance.Value();
        }
        if (result.face < 0) throw Error("no point on the surface was found");
        return result;
    });
}

// Throws as closestOnSurface does when there are no faces or no point is found.
int faceNear(const Shape& shape, const Point3& point) { return closestOnSurface(shape, point).face; }

std::vector<SurfaceFrame> surfaceGrid(const Shape& shape, int face, int countU, int countV) {
    return atBoundary("placing points on the surface", [&] {
        const std::vector<TopoDS_Face> faces = facesOf(shape);
        // The negative test must come first, as the cast would turn -1 into a huge index.
        if (face < 0 || size_t(face) >= faces.size()) throw Error("the object has no face " + std::to_string(face));
        const TopoDS_Face& f = faces[size_t(face)];
        double umin, umax, vmin, vmax;
        BRepTools::UVBounds(f, umin, umax, vmin, vmax);
        BRepAdaptor_Surface surface(f, true);
        // The period is asked for only on a periodic surface, because OpenCASCADE throws for
        // others.
        const bool wrapU = wraps(surface.IsUClosed(), surface.IsUPeriodic(),
                                 surface.IsUPeriodic() ? surface.UPeriod() : 0, umin, umax);
        const bool wrapV = wraps(surface.IsVClosed(), surface.IsVPeriodic(),
                                 surface.IsVPeriodic() ? surface.VPeriod() : 0, vmin, vmax);
        std::vector<SurfaceFrame> frames;
        for (int j = 0; j < countV; ++j)
            for (int i = 0; i < countU; ++i) {
                const double u = gridParameter(i, countU, umin, umax, wrapU);
                const double v = gridParameter(j, countV, vmin, vmax, wrapV);
                const TopAbs_State state = BRepClass_FaceClassifier(f, gp_Pnt2d(u, v), 1e-7).State();
                // Points on the boundary are kept, so the outer rows of an untrimmed face survive.
                if (state != TopAbs_IN && state != TopAbs_ON) continue;
                SurfaceFrame frame;
                // Points without a normal are dropped as well, so the list can be shorter than
                // countU times countV and a frame's position in it does not give its row and
                // column.
                if (!frameAt(f, u, v, frame)) continue;
                frame.face = face;
                frames.push_back(frame);
            }
        return frames;
    });
}

}  // namespace gw::kernel
