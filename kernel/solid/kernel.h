// gw::kernel: the solid kernel, our B-reps modelled through OpenCASCADE.
//
// Callers see OpenCASCADE only through the value types here: the shape
// handle every operation takes and returns, the meshing densities, part
// references, measures and the one exception type. Every function declared
// in this header reports failure as gw::kernel::Error (a std::exception)
// with a sentence a user can read; nothing OpenCASCADE throws gets past it.
// The OpenCASCADE side of a shape lives in kernel/solid/occ.h, which only
// the kernel's own .cpp files (and its tests) include.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/vec.h"

namespace gw {
struct Plane;
struct Xform;
class Brep;
class Geometry;
}  // namespace gw

namespace gw::kernel {

// The kernel's exception: the message is the whole story.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Meshing densities; any value other than Coarse and Casting meshes like
// Standard.
enum class MeshDensity : int {
    Standard = 0,  // 1/2000 of the box diagonal within 0.001..0.008 mm, 0.09 rad
    Coarse = 1,    // 1/1000 of the diagonal within 0.005..0.05 mm, 0.2 rad
    Casting = 2,   // 0.005 mm whatever the size, 0.06 rad, elements from 0.02 mm
};

// Any value other than Union and Difference acts as Intersection.
enum class BoolOp : int { Union = 0, Difference = 1, Intersection = 2 };

// One edge or face a command picked: by its index in the brep the shape
// came from, or as the part nearest a point. The index wins when it is 0
// or more.
struct PartRef {
    int index = -1;
    bool byPoint = false;
    Point3 point;
};

// The size of a shape read off its triangulation.
struct ShapeMeshMeasure {
    double area = 0;    // mm2
    double volume = 0;  // signed, mm3; meaningful for closed shapes only
    bool complete = false;  // every face had at least one triangle
    double deflection = 0;  // how far the mesh may stand off the faces, mm; 0 when exact
};

// What the measure command reports of a shape.
struct Measure {
    double volume = 0;  // absolute, 0 without a solid
    double area = 0;
    bool closed = false;  // a solid and no naked edge
    bool valid = false;
    int solids = 0;
    int faces = 0;
    int edges = 0;  // distinct, not degenerate
    int nakedEdges = 0;
};

// A shared handle on an immutable B-rep. Copies share one record; a moved
// from handle holds nothing. A handle without a record reads everywhere as
// a null shape.
class Shape {
public:
    struct Impl;

    Shape() = default;
    explicit Shape(std::shared_ptr<Impl> impl) : impl(std::move(impl)) {}
    Shape(const Shape&) = default;
    Shape& operator=(const Shape&) = default;
    Shape(Shape&& other) noexcept : impl(std::move(other.impl)) {}
    Shape& operator=(Shape&& other) noexcept {
        impl = std::move(other.impl);
        other.impl.reset();
        return *this;
    }

    // No record, or a record holding a null shape.
    bool empty() const;
    // Has an edge and no face (a lone vertex is no curve).
    bool isCurve() const;
    // Holds at least one solid.
    bool isSolid() const;

    std::shared_ptr<Impl> impl;
};

// --- conversions ---
// A vertex at the point.
Shape fromPoint(const Point3& point);
// Any model object handed to the kernel: curves become one wire, breps,
// extrusions and surfaces a solid, shell or face, points a vertex. Breps
// keep their edge and face indices (for PartRef).
Shape fromGeometry(const Geometry& geometry);
// One brep per solid, loose shell and loose face of the shape, in that
// order, each with render meshes on its faces. Empty for a shape without
// faces.
//
// Two conversions make the B-spline copy the breps are read from: the full
// one turns every surface into a B-spline and works each face's curves out
// again on it (costly on a shape of many curved faces); the other turns
// planes and swept surfaces into B-splines and leaves cones, cylinders and
// spheres as they are, each such face converted on its own as it is read.
// Either copy is taken only when it is valid and measures like the shape;
// the full conversion is tried first unless the caller knows its shapes
// (cups, claws and balls: many seams running into the poles of spheres and
// the tips of cones) to fail it, and then the other goes first.
enum class NurbsRoad { Full, QuadricsKeptFirst };
std::vector<std::unique_ptr<Brep>> toBreps(const Shape& shape, NurbsRoad road = NurbsRoad::Full);

// A copy of the shape moved by a rigid transform (a rotation and a move,
// as a frame's placement); its geometry is the source's moved (to within
// rounding) and shares nothing with it. Any other transform is refused.
Shape placed(const Shape& shape, const Xform& rigid);

// --- primitive solids ---
// Sizes are signed where a direction is meant; a size that is not a finite
// number is refused like a zero one.
// A box from the plane's origin by x, y and z along its axes.
Shape box(const Plane& plane, double x, double y, double z);
// Base circle centred on the plane's origin, along the normal (against it
// for a negative height).
Shape cylinder(const Plane& plane, double radius, double height);
// A cone or frustum; equal radii give the cylinder.
Shape cone(const Plane& plane, double baseRadius, double topRadius, double height);
Shape sphere(const Point3& centre, double radius);
// The ring lies in the plane around its origin.
Shape torus(const Plane& plane, double ringRadius, double tubeRadius);

// --- booleans ---
// Union fuses all objects (tools unread); difference cuts the tools from
// the objects; intersection keeps what all of objects then tools share,
// taken pairwise in order.
Shape boolean(BoolOp op, const std::vector<Shape>& objects, const std::vector<Shape>& tools);
// The same for a step whose result only feeds further booleans that are
// checked in their turn: its own validity check (and healing) is left out.
Shape booleanStep(BoolOp op, const std::vector<Shape>& objects, const std::vector<Shape>& tools);
// The union with its concave seam filleted at radius, or at 0.7 or 0.5 of it
// when the full radius fails; the radius used is written to radiusUsed.
Shape unionRounded(const std::vector<Shape>& objects, double radius, double* radiusUsed = nullptr);

// --- measuring ---
// Volume, area, validity and counts of the shape; all zero for an empty one.
Measure measure(const Shape& shape);
// A box that holds the shape (it may reach a little beyond it); not valid
// for an empty shape.
BoundingBox boundingBox(const Shape& shape);

// --- meshing ---
// Gives every face of the brep that has no render mesh one at the density;
// returns how many faces got one. Never throws: a brep that cannot be
// converted gets none.
int meshMissing(Brep& brep, MeshDensity density, bool inParallel);
// A copy of a brep, or the brep form of an extrusion or surface, with
// render meshes; null for anything else.
std::unique_ptr<Brep> meshedBrepForm(const Geometry& geometry, MeshDensity density);
// Meshes the shape at the standard density and measures its triangles.
ShapeMeshMeasure shapeMeshMeasure(const Shape& shape);
// Areas agree within 0.5 % + 0.02 mm2, volumes (when asked) within
// 0.5 % + 0.005 mm3; an incomplete or non-finite measure never agrees.
bool sameMeshMeasure(const ShapeMeshMeasure& a, const ShapeMeshMeasure& b, bool compareVolume);
// Lends the kernel's brep and extrusion meshing to the mesh layer below
// (gw::setObjectMeshers). Idempotent; the program and the C interface call
// it once before they read or mesh objects.
void lendObjectMeshers();

}  // namespace gw::kernel
