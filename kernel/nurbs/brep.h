// Boundary representations as model files store them: 3-D edge curves,
// 2-D trim curves in face parameter space and surfaces in three pools,
// with vertices, edges, trims, loops and faces naming them by index.
//
// A face lies on a surface (reversed when its normal is the surface's
// turned over); its loops (outer first, then inner) are chains of trims;
// each trim runs along a 2-D curve over part of its domain and uses an
// edge (none for a singular trim at a pole), in the edge's direction or
// reversed. A closed solid has every edge used by exactly two trims whose
// faces meet there with opposite directions.
#pragma once

#include <memory>
#include <vector>

#include "kernel/base/interval.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/geometry.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/surface.h"

namespace gw {

struct BrepVertex {
    Point3 point;
    double tolerance = 0;
    std::vector<int> edges;
};

struct BrepEdge {
    int curve3d = -1;
    Interval domain;          // the part of the 3-D curve the edge uses
    int vertex[2] = {-1, -1};  // start and end
    std::vector<int> trims;
    double tolerance = 0;
};

enum class TrimType { Unknown, Boundary, Mated, Seam, Singular, CurveOnSurface, PointOnSurface, Slit };

struct BrepTrim {
    int curve2d = -1;
    Interval domain;  // the part of the 2-D curve the trim uses
    int edge = -1;    // -1 for a singular trim
    int loop = -1;
    bool reversed3d = false;  // runs against its edge's direction
    TrimType type = TrimType::Unknown;
    TrimIso iso = TrimIso::None;
    int vertex[2] = {-1, -1};
    double tolerance[2] = {0, 0};
};

enum class LoopType { Unknown, Outer, Inner, Slit, PointOnSurface };

struct BrepLoop {
    int face = -1;
    LoopType type = LoopType::Unknown;
    std::vector<int> trims;  // in order round the loop
};

struct BrepFace {
    int surface = -1;
    bool reversed = false;
    std::vector<int> loops;  // outer first
    // The render mesh a file carries for the face (optional).
    std::shared_ptr<MeshRecord> renderMesh;
};

class Brep : public Geometry {
public:
    std::vector<std::unique_ptr<Curve>> curves3d;
    std::vector<std::unique_ptr<Curve>> curves2d;
    std::vector<std::unique_ptr<Surface>> surfaces;
    std::vector<BrepVertex> vertices;
    std::vector<BrepEdge> edges;
    std::vector<BrepTrim> trims;
    std::vector<BrepLoop> loops;
    std::vector<BrepFace> faces;

    Brep() = default;
    Brep(const Brep& other);
    Brep& operator=(const Brep& other);
    Brep(Brep&&) = default;
    Brep& operator=(Brep&&) = default;

    ObjectType objectType() const override { return ObjectType::Brep; }
    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<Brep>(*this); }
    bool transform(const Xform& xf) override;
    BoundingBox boundingBox() const override;
    // Indices in range, every loop closed in parameter space and in space
    // (within tolerances), trims and edges agreeing at their vertices.
    bool isValid() const override;

    // --- building, step by step ---
    int addCurve3d(std::unique_ptr<Curve> c);
    int addCurve2d(std::unique_ptr<Curve> c);
    int addSurface(std::unique_ptr<Surface> s);
    int newVertex(const Point3& p, double tolerance = 0);
    // An edge over the whole domain of 3-D curve curve3d (or a sub-interval).
    int newEdge(int v0, int v1, int curve3d, const Interval* sub = nullptr, double tolerance = 0);
    int newFace(int surface, bool reversed = false);
    int newLoop(LoopType type, int face);
    int newTrim(int edge, bool reversed3d, int loop, int curve2d);
    int newSingularTrim(int vertex, int loop, TrimIso iso, int curve2d);
    // A face on a copy of the surface, bounded by its parameter rectangle
    // (four trims and their edges, singular trims at collapsed sides).
    int newFace(const Surface& surface);
    // Adds a loop to a planar face from closed 3-D boundary curves in order
    // (each becomes an edge; its trim is the curve in the face's plane
    // coordinates). False when the curves do not form a closed chain.
    bool newPlanarFaceLoop(int face, LoopType type, const std::vector<const Curve*>& boundary);
    // Fills in trim iso flags, trim types (boundary, mated, seam, singular)
    // and vertex and edge tolerances from the geometry.
    void setTrimIsoFlags();
    void setTrimTypeFlags();
    void setTolerancesAndFlags();

    // --- queries and edits ---
    // Closed and manifold: every edge used by exactly two trims (or one seam
    // pair), with consistent orientation.
    bool isSolid() const;
    // +1 when a solid's faces point outward, -1 when inward, 0 when not a solid.
    int solidOrientation() const;
    // Enclosed volume of a solid (negative when inside out); NaN when it
    // cannot be measured.
    double volume() const;
    // Turns every face over.
    void flip();
    // Drops unused curves, surfaces and components, keeping indices dense.
    bool compact();

    static const Brep* cast(const Geometry* g) { return dynamic_cast<const Brep*>(g); }
};

}  // namespace gw
