// Meshing shapes and breps, the faces' triangulations as render meshes,
// and the quick size measure read off a triangulation.
#include <BRepBndLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Geom_Line.hxx>
#include <Geom_Plane.hxx>
#include <Geom_TrimmedCurve.hxx>
#include <IMeshTools_Context.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message_ProgressIndicator.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>

#include "kernel/base/crash_guard.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/surface.h"
#include "kernel/solid/face_grid.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

// Stops a meshing run once the steady clock passes its limit, or once the
// stop flag (when there is one) is raised.
class MeshDeadline : public Message_ProgressIndicator {
public:
    MeshDeadline(std::chrono::steady_clock::time_point limit, const std::atomic<bool>* stop)
        : limit_(limit), stop_(stop) {}
    Standard_Boolean UserBreak() override {
        return (stop_ != nullptr && stop_->load()) || std::chrono::steady_clock::now() > limit_;
    }
    void Show(const Message_ProgressScope&, const Standard_Boolean) override {}

private:
    std::chrono::steady_clock::time_point limit_;
    const std::atomic<bool>* stop_;
};

double boxDiagonal(const TopoDS_Shape& shape) {
    Bnd_Box box;
    BRepBndLib::Add(shape, box, true);
    if (box.IsVoid()) return 10;
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    return std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0) + (z1 - z0) * (z1 - z0));
}

using Deadline = std::chrono::steady_clock::time_point;

void meshWithin(const TopoDS_Shape& shape, MeshDensity density, bool inParallel, Deadline deadline,
                const std::atomic<bool>* stop = nullptr) {
    const MeshParameters mp = meshParameters(density, boxDiagonal(shape));
    IMeshTools_Parameters params;
    params.Angle = params.AngleInterior = mp.angle;
    params.Deflection = params.DeflectionInterior = mp.deflection;
    params.MinSize = mp.minSize;
    // The faces go to our pool either way, each guarded there when the
    // caller runs guarded.
    params.InParallel = inParallel;
    BRepMesh_IncrementalMesh mesher;
    mesher.SetShape(shape);
    mesher.ChangeParameters() = params;
    const Handle(IMeshTools_Context) context = meshContext(GridNodes::AskedByStretch, inParallel);
    const auto run = [&] {
        if (deadline != Deadline::max() || stop != nullptr) {
            Handle(MeshDeadline) progress = new MeshDeadline(deadline, stop);
            mesher.Perform(context, progress->Start());
        } else {
            mesher.Perform(context);
        }
    };
    // Under a crash guard OpenCASCADE's own parallel work (the edges, the
    // model's checks) runs on its pool, where a fault becomes the meshing's
    // failure (runOpenCascadeParallel).
    if (inParallel && threadIsGuarded()) runOpenCascadeParallel("meshing pool", run);
    else run();
}

bool finiteAndModest(const BoundingBox& box) {
    return box.isValid() && box.min.isFinite() && box.max.isFinite() && box.diagonal().length() <= 1e6;
}

}  // namespace

namespace {

// The deflections below are fixed lengths fit for pieces of jewelry; past
// about 100 mm they would give a large solid millions of triangles (a
// 1000 mm sphere several million). Beyond that size the deflection grows
// with the piece instead, which keeps its triangle count about that of a
// 100 mm piece.
constexpr double kLargestRelativeDeflection = 5e-5;

MeshParameters fixedMeshParameters(MeshDensity density, double d) {
    switch (density) {
        case MeshDensity::Casting: return {0.005, 0.06, 0.02};
        case MeshDensity::Coarse: {
            const double deflection = std::clamp(0.001 * d, 0.005, 0.05);
            return {deflection, 0.2, std::max(2 * deflection, 0.01)};
        }
        default: return {std::clamp(0.0005 * d, 0.001, 0.008), 0.09, 0.02};
    }
}

}  // namespace

MeshParameters meshParameters(MeshDensity density, double d) {
    MeshParameters p = fixedMeshParameters(density, d);
    if (std::isfinite(d)) p.deflection = std::max(p.deflection, kLargestRelativeDeflection * d);
    return p;
}

void meshShape(const TopoDS_Shape& shape, MeshDensity density, bool inParallel) {
    meshWithin(shape, density, inParallel, Deadline::max());
}

std::unique_ptr<MeshRecord> faceMesh(const TopoDS_Face& face) {
    TopLoc_Location location;
    const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, location);
    if (tri.IsNull() || tri->NbTriangles() == 0) return nullptr;
    if (!tri->HasNormals()) tri->ComputeNormals();
    const gp_Trsf trsf = location.Transformation();
    const bool reversed = face.Orientation() == TopAbs_REVERSED;

    auto mesh = std::make_unique<MeshRecord>();
    const int nodes = tri->NbNodes(), triangles = tri->NbTriangles();
    mesh->vertices.reserve(size_t(nodes));
    mesh->doubleVertices.reserve(size_t(nodes));
    for (int i = 1; i <= nodes; ++i) mesh->addVertex(toPoint(tri->Node(i).Transformed(trsf)));
    mesh->faces.reserve(size_t(triangles));
    for (int i = 1; i <= triangles; ++i) {
        int a, b, c;
        tri->Triangle(i).Get(a, b, c);
        if (reversed) std::swap(b, c);
        mesh->addTriangle(a - 1, b - 1, c - 1);
    }
    if (tri->HasNormals()) {
        // Stored normals follow the surface; the sign makes them agree with
        // the winding whatever the face's orientation.
        double s = 0;
        for (const MeshRecord::Face& f : mesh->faces) {
            const Point3 p = mesh->vertex(size_t(f.vi[0]));
            const Vector3 n = cross(mesh->vertex(size_t(f.vi[1])) - p, mesh->vertex(size_t(f.vi[2])) - p);
            const gp_Dir stored = tri->Normal(f.vi[0] + 1).Transformed(trsf);
            s += n.x * stored.X() + n.y * stored.Y() + n.z * stored.Z();
        }
        const double sign = s < 0 ? -1.0 : 1.0;
        mesh->normals.reserve(size_t(nodes));
        for (int i = 1; i <= nodes; ++i) {
            const gp_Dir n = tri->Normal(i).Transformed(trsf);
            mesh->normals.push_back({float(sign * n.X()), float(sign * n.Y()), float(sign * n.Z())});
        }
    } else {
        mesh->computeVertexNormals();
    }
    mesh->computeFaceNormals();
    return mesh;
}

ShapeMeshMeasure shapeMeshMeasure(const TopoDS_Shape& shape) { return shapeMeshMeasure(shape, nullptr); }

ShapeMeshMeasure shapeMeshMeasure(const TopoDS_Shape& shape, const std::atomic<bool>* stop) {
    meshWithin(shape, MeshDensity::Standard, true, Deadline::max(), stop);
    ShapeMeshMeasure m;
    // A run stopped part way leaves faces unmeshed: never a complete measure.
    if (stop != nullptr && stop->load()) return m;
    m.complete = true;
    m.deflection = meshParameters(MeshDensity::Standard, boxDiagonal(shape)).deflection;
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
        const TopoDS_Face& face = TopoDS::Face(e.Current());
        TopLoc_Location location;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, location);
        if (tri.IsNull() || tri->NbTriangles() == 0) {
            m.complete = false;
            continue;
        }
        const gp_Trsf trsf = location.Transformation();
        const bool reversed = face.Orientation() == TopAbs_REVERSED;
        for (int i = 1; i <= tri->NbTriangles(); ++i) {
            int a, b, c;
            tri->Triangle(i).Get(a, b, c);
            if (reversed) std::swap(b, c);
            const gp_XYZ p1 = tri->Node(a).Transformed(trsf).XYZ();
            const gp_XYZ p2 = tri->Node(b).Transformed(trsf).XYZ();
            const gp_XYZ p3 = tri->Node(c).Transformed(trsf).XYZ();
            m.area += 0.5 * ((p2 - p1) ^ (p3 - p1)).Modulus();
            m.volume += p1 * (p2 ^ p3) / 6.0;
        }
    }
    return m;
}

std::optional<ShapeMeshMeasure> flatMeshMeasure(const TopoDS_Shape& shape) {
    // Triangles lying in one plane sum, whatever their shapes, to half the
    // sum of a x b over the directed sides of the region's loops (area) and
    // to a third of any point of the plane dotted with that (volume). With
    // straight edges the loops are exact: the mesher's boundary nodes lie
    // on them.
    ShapeMeshMeasure m;
    m.complete = true;
    bool any = false;
    for (TopExp_Explorer e(shape, TopAbs_FACE); e.More(); e.Next()) {
        const TopoDS_Face& face = TopoDS::Face(e.Current());
        TopLoc_Location at;
        if (Handle(Geom_Plane)::DownCast(BRep_Tool::Surface(face, at)).IsNull()) return std::nullopt;
        gp_XYZ twice(0, 0, 0), point(0, 0, 0);
        double size = 0;
        int sides = 0;
        for (TopExp_Explorer w(face, TopAbs_EDGE); w.More(); w.Next()) {
            const TopoDS_Edge& edge = TopoDS::Edge(w.Current());
            const TopAbs_Orientation o = edge.Orientation();
            if ((o != TopAbs_FORWARD && o != TopAbs_REVERSED) || BRep_Tool::Degenerated(edge)) return std::nullopt;
            TopLoc_Location placed;
            double first = 0, last = 0;
            Handle(Geom_Curve) curve = BRep_Tool::Curve(edge, placed, first, last);
            while (!curve.IsNull() && curve->IsKind(STANDARD_TYPE(Geom_TrimmedCurve)))
                curve = Handle(Geom_TrimmedCurve)::DownCast(curve)->BasisCurve();
            if (curve.IsNull() || !curve->IsKind(STANDARD_TYPE(Geom_Line))) return std::nullopt;
            gp_Pnt a = curve->Value(first), b = curve->Value(last);
            if (!placed.IsIdentity()) {
                a.Transform(placed.Transformation());
                b.Transform(placed.Transformation());
            }
            if (o == TopAbs_REVERSED) std::swap(a, b);
            twice += a.XYZ() ^ b.XYZ();
            point = a.XYZ();
            size = std::max(size, a.XYZ().Modulus());
            ++sides;
        }
        const double area = 0.5 * twice.Modulus();
        // A sliver the mesher might leave without triangles is measured by
        // meshing.
        if (sides < 3 || !(area > 1e-12 * std::max(1.0, size * size))) return std::nullopt;
        m.area += area;
        m.volume += point * twice / 6.0;
        any = true;
    }
    if (!any) return std::nullopt;
    return m;
}

ShapeMeshMeasure shapeMeshMeasure(const Shape& shape) {
    return atBoundary("measuring", [&] { return shapeMeshMeasure(occShape(shape)); });
}

bool sameMeshMeasure(const ShapeMeshMeasure& a, const ShapeMeshMeasure& b, bool compareVolume) {
    if (!a.complete || !b.complete || !std::isfinite(a.area) || !std::isfinite(b.area)) return false;
    auto agree = [](double x, double y, double floor) {
        return std::fabs(x - y) <= 0.005 * std::max(std::fabs(x), std::fabs(y)) + floor;
    };
    if (!agree(a.area, b.area, 0.02)) return false;
    if (!compareVolume) return true;
    return std::isfinite(a.volume) && std::isfinite(b.volume) && agree(a.volume, b.volume, 0.005);
}

namespace {

// Opened files are untrusted: an object whose box is not finite or is
// larger than a kilometre is left alone, and one object's meshing stops
// after this many seconds.
constexpr double kMeshSeconds = 30;

int meshMissingGuarded(Brep& brep, MeshDensity density, bool inParallel, Deadline deadline);

int meshMissingUntil(Brep& brep, MeshDensity density, bool inParallel, Deadline deadline) {
    // The display meshes objects outside any command; a fault of the
    // library leaves the object without a mesh.
    int meshed = 0;
    try {
        runGuardedRoad("meshing", [&] { meshed = meshMissingGuarded(brep, density, inParallel, deadline); });
    } catch (...) {
    }
    return meshed;
}

int meshMissingGuarded(Brep& brep, MeshDensity density, bool inParallel, Deadline deadline) {
    {
        size_t missing = 0;
        for (const BrepFace& f : brep.faces)
            if (!f.renderMesh) ++missing;
        if (missing == 0) return 0;
        const BoundingBox box = brep.boundingBox();
        if (!finiteAndModest(box)) return 0;
        // Faces bounded by their own parameter rectangle are meshed off
        // their surface's grid; the others (and any the grid could not
        // mesh) through the solid kernel's mesher.
        int count = 0;
        const MeshParameters mp = meshParameters(density, box.diagonal().length());
        const GridTolerances tolerances{mp.deflection, mp.angle, mp.minSize};
        const bool parallel = inParallel;
        for (size_t k = 0; k < brep.faces.size(); ++k) {
            if (brep.faces[k].renderMesh || !gridMeshable(brep, int(k))) continue;
            if (std::chrono::steady_clock::now() > deadline) break;
            if (std::unique_ptr<MeshRecord> mesh = gridFaceMesh(brep, int(k), tolerances, parallel)) {
                brep.faces[k].renderMesh = std::move(mesh);
                ++count;
                --missing;
            }
        }
        if (missing == 0) return count;
        const Shape shape = brepShape(brep);
        meshWithin(occShape(shape), density, inParallel, deadline);
        for (size_t k = 0; k < brep.faces.size() && k < shape.impl->faces.size(); ++k) {
            if (brep.faces[k].renderMesh || shape.impl->faces[k].IsNull()) continue;
            if (std::unique_ptr<MeshRecord> mesh = faceMesh(shape.impl->faces[k])) {
                brep.faces[k].renderMesh = std::move(mesh);
                ++count;
            }
        }
        return count;
    }
}

// A brep copy of a brep, an extrusion or another surface; null for anything
// else or when the form cannot be had.
std::unique_ptr<Brep> brepCopy(const Geometry& g) {
    try {
        if (const Brep* b = Brep::cast(&g)) return std::make_unique<Brep>(*b);
        if (const Surface* s = Surface::cast(&g)) return s->brepForm();
    } catch (...) {
    }
    return nullptr;
}

Deadline meshDeadline() {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kMeshSeconds));
}

}  // namespace

int meshMissing(Brep& brep, MeshDensity density, bool inParallel) {
    return meshMissingUntil(brep, density, inParallel, meshDeadline());
}

std::unique_ptr<Brep> meshedBrepForm(const Geometry& g, MeshDensity density) {
    std::unique_ptr<Brep> brep = brepCopy(g);
    if (brep) meshMissing(*brep, density, true);
    return brep;
}

namespace {

bool appendFaceMeshes(const Brep& brep, Mesh& mesh) {
    for (const BrepFace& f : brep.faces)
        if (f.renderMesh && !f.renderMesh->faces.empty()) mesh.append(Mesh::fromRecord(*f.renderMesh));
    return !mesh.empty();
}

bool displayMesher(const Geometry& object, Mesh& mesh) {
    const std::unique_ptr<Brep> brep = meshedBrepForm(object, MeshDensity::Standard);
    return brep && appendFaceMeshes(*brep, mesh);
}

// Objects of an opened file mesh at the coarse density, each within its
// deadline, its faces in parallel when the caller says so.
bool openingMesher(const Geometry& object, Mesh& mesh, const DisplayMeshing& how) {
    const std::unique_ptr<Brep> brep = brepCopy(object);
    if (!brep) return false;
    const bool parallel = how.parallelFaces || Brep::cast(&object) == nullptr;
    meshMissingUntil(*brep, MeshDensity::Coarse, parallel, std::min(how.deadline, meshDeadline()));
    return appendFaceMeshes(*brep, mesh);
}

// A brep of an opened file meshed face by face, as `openingMesher` meshes
// it whole: each face that lacked a mesh gets its own.
bool openingFaceMesher(const Brep& brep, std::vector<std::shared_ptr<MeshRecord>>& faces, const DisplayMeshing& how) {
    Brep copy(brep);
    if (meshMissingUntil(copy, MeshDensity::Coarse, how.parallelFaces, std::min(how.deadline, meshDeadline())) < 1)
        return false;
    faces.assign(brep.faces.size(), nullptr);
    for (std::size_t k = 0; k < faces.size() && k < copy.faces.size(); ++k)
        if (!brep.faces[k].renderMesh) faces[k] = copy.faces[k].renderMesh;
    return true;
}

bool solidMesher(const Geometry& object, Mesh& mesh, int density) {
    std::unique_ptr<Brep> brep;
    if (const Brep* b = Brep::cast(&object)) {
        if (!b->isSolid()) return false;
        brep = std::make_unique<Brep>(*b);
    } else if (const Extrusion* e = Extrusion::cast(&object)) {
        if (!e->isSolid()) return false;
        brep = e->brepForm();
    }
    if (!brep) return false;
    for (BrepFace& f : brep->faces) f.renderMesh.reset();
    if (meshMissing(*brep, MeshDensity(density), true) < 1) return false;
    for (const BrepFace& f : brep->faces)
        if (!f.renderMesh) return false;
    return appendFaceMeshes(*brep, mesh);
}

}  // namespace

void lendObjectMeshers() {
    ObjectMeshers meshers;
    meshers.display = displayMesher;
    meshers.solid = solidMesher;
    meshers.displayWith = openingMesher;
    meshers.facesWith = openingFaceMesher;
    setObjectMeshers(meshers);
}

}  // namespace gw::kernel
