// The OpenCASCADE side of the solid kernel: what a shape holds, and the
// lower-level routines the operations are built from. Only the kernel's own
// .cpp files and its tests include this header (OpenCASCADE is heavy to
// compile). Unless a comment says otherwise these routines let OpenCASCADE
// failures through to the operation that called them; the operations in
// kernel.h turn them into gw::kernel::Error.
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <Geom2d_BSplineCurve.hxx>
#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <NCollection_Array1.hxx>
#include <Standard_Failure.hxx>
#include <Standard_Handle.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax2.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include "kernel/solid/kernel.h"

class BRepAlgoAPI_BooleanOperation;
class IMeshTools_Context;

namespace gw {
struct Plane;
class Curve;
class NurbsCurve;
class NurbsSurface;
struct MeshRecord;
}  // namespace gw

namespace gw::kernel {

struct Shape::Impl {
    TopoDS_Shape shape;
    // Filled only for a shape converted from a brep: entry i is what brep
    // edge (face) i became, null where it had no curve or was lost healing.
    std::vector<TopoDS_Edge> edges;
    std::vector<TopoDS_Face> faces;
    // The shape as it stands passed the validity check when it was made
    // (a checked boolean's result): its NURBS copy need not check it again.
    bool checkedValid = false;
};

inline gp_Pnt toPnt(const Point3& p) { return gp_Pnt(p.x, p.y, p.z); }
inline gp_Vec toVec(const Vector3& v) { return gp_Vec(v.x, v.y, v.z); }
inline Point3 toPoint(const gp_Pnt& p) { return Point3(p.X(), p.Y(), p.Z()); }

// The shape a handle holds, or one process-wide null shape.
const TopoDS_Shape& occShape(const Shape& shape);
// A new record holding the shape, with empty edge and face lists.
Shape wrap(const TopoDS_Shape& shape);

// "<op> failed: " + the failure's text, or "geometry error" without one.
std::string failureText(const Standard_Failure& failure);
// Runs work, started on a thread running guarded work, that lets
// OpenCASCADE spread its own work over its pool. A memory fault on a thread
// of that pool while it runs, or on this thread where one of OpenCASCADE's
// own handlers stands nearer the fault than the guard (inside a piece of
// the work, whose other pieces are then waited for), goes to that handler
// as an OpenCASCADE failure; any other fault on this thread goes to the
// guard. Either way the work ends with CrashError. With the test seam for
// the road named `road` on a thread of the pool at its start.
void runOpenCascadeParallel(const char* road, const std::function<void()>& work);
// Runs work under the crash guard (kernel/base/crash_guard.h), with the
// test seam for the road named `road` at its start: a memory fault inside
// comes back as CrashError.
void runGuardedRoad(const char* road, const std::function<void()>& work);
// The same, handing back what body returns.
template <class F>
auto guardedRoad(const char* road, F&& body) -> decltype(body()) {
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
        runGuardedRoad(road, [&] { body(); });
    } else {
        std::optional<Result> result;
        runGuardedRoad(road, [&] { result.emplace(body()); });
        return std::move(*result);
    }
}
// Runs body under the crash guard and words what escapes it by the
// boundary rule: our Error passes unchanged; an OpenCASCADE failure, a
// memory fault or another exception becomes "<op> failed: <text>".
template <class F>
auto atBoundary(const char* op, F&& body) -> decltype(body()) {
    try {
        return guardedRoad(op, std::forward<F>(body));
    } catch (const Error&) {
        throw;
    } catch (const Standard_Failure& failure) {
        throw Error(std::string(op) + " failed: " + failureText(failure));
    } catch (const std::exception& e) {
        throw Error(std::string(op) + " failed: " + e.what());
    } catch (...) {
        throw Error(std::string(op) + " failed: geometry error");
    }
}

// --- our NURBS to OpenCASCADE ---
// Our knot vector (no end knots) as distinct knots and multiplicities.
void knotsToOcc(const double* knots, int count, NCollection_Array1<double>& occKnots,
                NCollection_Array1<int>& occMults);
Handle(Geom_BSplineCurve) toGeomCurve(const NurbsCurve& curve);
Handle(Geom2d_BSplineCurve) toGeom2dCurve(const NurbsCurve& curve);
Handle(Geom_BSplineSurface) toGeomSurface(const NurbsSurface& surface);
// The curve as edges in order, split at kinks; straight pieces become
// lines and circular ones circles.
std::vector<TopoDS_Edge> curveEdges(const Curve& curve);
// The curve as one wire; Error when it gives no edge or the edges gap.
Shape curveShape(const Curve& curve);
// One wire out of a shape; name is the argument's role in messages.
TopoDS_Wire wireOf(const Shape& shape, const char* name);
// A brep as a solid, shell or face, with its edge and face lists filled.
Shape brepShape(const Brep& brep);

// --- OpenCASCADE to our NURBS ---
// The part of c between the parameters as a 3-D NURBS curve.
std::unique_ptr<NurbsCurve> toNurbsCurve(const Handle(Geom_Curve)& c, double first, double last);
// One solid, shell or face as a brep with render meshes.
std::unique_ptr<Brep> bodyBrep(const TopoDS_Shape& body, NurbsRoad road = NurbsRoad::Full,
                               bool knownValid = false);
// Whether every face carries a triangulation with at least one triangle.
bool everyFaceMeshed(const TopoDS_Shape& shape);
// Edges used by exactly one face (a seam counts twice).
int freeEdges(const TopoDS_Shape& shape);
// Some face lacks a curve for one of its edges.
bool missingPCurve(const TopoDS_Shape& shape);
// Raises first and last to the curve's own range where that is bounded
// (periodic curves are left alone).
void clampRange(const Handle(Geom_Curve)& curve, double& first, double& last);
void clampRange(const Handle(Geom2d_Curve)& curve, double& first, double& last);

// --- picking and measuring ---
// One part per reference, in order, each at most once; no references give
// every non-degenerate edge (and no face).
std::vector<TopoDS_Edge> resolveEdges(const Shape& shape, const std::vector<PartRef>& refs);
std::vector<TopoDS_Face> resolveFaces(const Shape& shape, const std::vector<PartRef>& refs);
// The shortest distance, 1e300 when none can be had.
double distanceTo(const TopoDS_Shape& shape, const Point3& point);

// --- meshing ---
// The deflection, angle and smallest element a density gives a shape
// whose box diagonal is diagonal.
struct MeshParameters {
    double deflection = 0;
    double angle = 0;
    double minSize = 0;
};
MeshParameters meshParameters(MeshDensity density, double diagonal);
// The mesher's context: Delabella's triangulation for every face, and
// free-form faces seeded with a grid as fine as the deflection and angle
// ask, so they are not refined node by node. Which grid nodes lie inside a
// face is asked of the classifier once per stretch of a grid line away
// from the boundary, or for each node with EachAsked: the same mesh. Faces
// are meshed side by side on the pool when asked, each under the crash
// guard when the caller runs under one.
enum class GridNodes { AskedByStretch, EachAsked };
Handle(IMeshTools_Context) meshContext(GridNodes nodes = GridNodes::AskedByStretch, bool facesInParallel = false);
void meshShape(const TopoDS_Shape& shape, MeshDensity density, bool inParallel);
// The face's triangulation as a mesh record, or null without one.
std::unique_ptr<MeshRecord> faceMesh(const TopoDS_Face& face);
ShapeMeshMeasure shapeMeshMeasure(const TopoDS_Shape& shape);
// The same, its meshing given up as soon as stop is raised; a measure
// given up is not complete.
ShapeMeshMeasure shapeMeshMeasure(const TopoDS_Shape& shape, const std::atomic<bool>* stop);
// The measure any triangulation of the shape gives when every face is a
// plane bounded by straight edges (read off the edges, the shape left
// unmeshed); nothing for any other shape, or one with a sliver of a face.
std::optional<ShapeMeshMeasure> flatMeshMeasure(const TopoDS_Shape& shape);

// --- crash guard and the NURBS copy ---
// Runs one step so that an OpenCASCADE failure or a memory fault on this
// thread comes back as Error "<what> failed inside the geometry kernel
// (<text>)". Guarded steps are serialised by one process-wide lock and must
// not nest. Other exceptions pass through.
void crashGuard(const char* what, const std::function<void()>& step);
// The fault action of a step: on a thread running guarded work the fault
// ends that work; elsewhere the action in force before the step takes it.
void crashToFailure(int signal, siginfo_t* information, void* context);
template <class F>
auto crashGuarded(const char* what, F&& step) -> decltype(step()) {
    if constexpr (std::is_void_v<decltype(step())>) {
        crashGuard(what, step);
    } else {
        decltype(step()) result{};
        crashGuard(what, [&] { result = step(); });
        return result;
    }
}
// OpenCASCADE's conversion of the shape's geometry to B-splines (a copy),
// its face curves worked out in parallel beforehand unless inParallel is false
// (the same shape either way), or null when that is not done. Straight
// edges on planes keep their own face curves, exactly (see the source).
TopoDS_Shape nurbsConverted(const TopoDS_Shape& shape, bool inParallel = true);
// A copy of the shape with B-spline geometry throughout that measures like
// the source. The second conversion can be worked out beside the first:
// the same copy either way, only sooner when the first conversion's
// candidate fails. By default that is done where it pays: when the check
// meshes the shape (a curved one, whatever its size: the meshing is most
// of the check's time), or for a shape of at least kSecondBesideFrom faces.
enum class SecondBeside { WhereItPays, Always, Never };
constexpr int kSecondBesideFrom = 100;
// A source known to be valid (just checked) is not checked again.
TopoDS_Shape nurbsCopy(const TopoDS_Shape& source, SecondBeside beside = SecondBeside::WhereItPays,
                       NurbsRoad road = NurbsRoad::Full, bool sourceKnownValid = false);

// --- primitives and booleans ---
// The plane's frame: origin, z axis as main direction, x axis as X
// direction; a zero axis raises OpenCASCADE's construction error.
gp_Ax2 axesOf(const Plane& plane);
// The shapes in order, empty ones left out.
TopTools_ListOfShape listOf(const std::vector<Shape>& shapes);
// Runs a boolean with fuzzy value 1e-5, in parallel, leaving its arguments
// untouched; Error "the <name> failed (do the objects overlap?)" when it is
// not done or reports a failure.
TopoDS_Shape runBoolean(BRepAlgoAPI_BooleanOperation& op, const TopTools_ListOfShape& arguments,
                        const TopTools_ListOfShape& tools, const char* name);
// The outward normal of the face at (the projection of) the point.
bool faceNormal(const TopoDS_Face& face, const gp_Pnt& point, gp_Vec& normal);

// --- shared modelling helpers ---
// All values are finite numbers (a NaN passes every "below" test).
bool finiteAll(std::initializer_list<double> values);
// A planar face bounded by the wire, on a plane within 0.005 of it when it
// is not exactly planar; a null face for an open wire or when no plane fits.
// Never throws.
TopoDS_Face planarFace(const TopoDS_Wire& wire);
// A surface filled into the boundary edges, through the guide edges and
// points; Error "the surface could not be fitted to these curves".
TopoDS_Face fill(const std::vector<TopoDS_Edge>& boundary, const std::vector<TopoDS_Edge>& guides,
                 const std::vector<Point3>& points);
// Every edge of the shape in exploration order, repeats included.
std::vector<TopoDS_Edge> edgesOf(const Shape& shape);
// The wire's edges in the order they follow each other, each with its
// orientation in the wire.
std::vector<TopoDS_Edge> orderedEdges(const TopoDS_Wire& wire);
// The wire's first (or last) point and its direction of travel there, not
// normalised; Error "the curve has no pieces" for a wire without edges.
void wireStart(const TopoDS_Wire& wire, gp_Pnt& point, gp_Vec& direction, bool atEnd);
// The curve's edges joined into one wire; Error "a section curve could not
// be made" when they do not join.
TopoDS_Wire wireFromCurve(const Curve& curve);
// A loft through wires (vertices allowed at either end), the first wire
// repeated at the end when closed; with check, an attempt with the
// compatibility check that fails is retried once without it. Error "the
// loft could not be built through these curves". `maxDegree` caps the
// surface's degree across the sections (8, the approximation's own limit,
// unless asked).
TopoDS_Shape loftWires(const std::vector<TopoDS_Shape>& sections, bool closed, bool solid, bool ruled,
                       bool check, int maxDegree = 8);
// Whether offsetting the shape's faces by the distance (toward their
// outside when positive) would take some face past a centre of its
// curvature, where the offset turns inside out. The faces in `skipped` are
// not offset.
bool offsetPastCurvature(const TopoDS_Shape& shape, double distance, const TopTools_ListOfShape& skipped = {});
// The shape with edges and faces divided where they are not tangent
// continuous; the shape itself when nothing divides. Never throws. Faces
// of the shape given in `faces` are replaced there by what they became.
TopoDS_Shape splitKinks(const TopoDS_Shape& shape, TopTools_ListOfShape* faces = nullptr);

// --- checks and healing ---
// BRepCheck_Analyzer's verdict with geometry checks on, on all cores. A face
// with more than holesPerPiece holes is checked as pieces (its outer wire
// with groups of holes whose parameter boxes meet no other group's), and
// the shells and solids beside them.
bool validShape(const TopoDS_Shape& shape, int holesPerPiece = 16);
TopoDS_Shape checked(const TopoDS_Shape& shape, const std::string& what, bool validate);
TopoDS_Shape solidify(const TopoDS_Shape& shape);
TopoDS_Shape unify(const TopoDS_Shape& shape);
TopoDS_Shape finish(TopoDS_Shape shape, const std::string& what, bool makeSolid);

}  // namespace gw::kernel
