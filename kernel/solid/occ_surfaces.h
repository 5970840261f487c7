// The OpenCASCADE side of the surface queries, the deformation and the
// blend: routines the operations in surfaces.h are built from, shared with
// the kernel's tests. Only the kernel's .cpp files and its tests include it.
#pragma once

#include <vector>

#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>

#include "kernel/solid/occ.h"
#include "kernel/solid/surfaces.h"

namespace gw::kernel {

// --- surface queries ---
// The faces frame indices count in: a converted brep's own face list
// (entries lost in conversion left out), else the shape's distinct faces
// in part order. None for an empty shape.
std::vector<TopoDS_Face> facesOf(const Shape& shape);
// Fills point, normal and tangent of the frame at (u, v) of the face (its
// face index untouched). A pole or degenerate corner takes its normal from
// a point nudged towards the middle of the face; false when even that has
// none.
bool frameAt(const TopoDS_Face& face, double u, double v, SurfaceFrame& frame);

// --- deformation ---
// A copy with every pole moved by the map; knots, degrees and weights kept.
Handle(Geom_BSplineSurface) mapPoles(const Handle(Geom_BSplineSurface)& surface, const PointMap& map);
Handle(Geom_BSplineCurve) mapPoles(const Handle(Geom_BSplineCurve)& curve, const PointMap& map);

// --- network ---
// The network's curves sorted: the closed outer chain in loop order, and
// every other edge, in input order, to shape the inside.
struct Network {
    std::vector<TopoDS_Edge> boundary;
    std::vector<TopoDS_Edge> inner;
};
// Finds the first chain of at least three edges that closes end to end
// within tolerance; Error when none does.
Network sortNetwork(const std::vector<TopoDS_Edge>& edges);

// --- blend ---
// A picked edge as its surface sees it: the first face bounding it, and
// the edge with the orientation that face gives it.
struct Side {
    TopoDS_Edge edge;
    TopoDS_Face face;
};
Side sideOf(const TopoDS_Shape& shape, const TopoDS_Edge& edge);
// -1 when the face lies left of the edge in its parameter plane, else +1.
double sideSign(const Side& side);
// Point of station k of 25 along the edge (from its end when reversed) and
// the unit direction across the edge in the surface, times sign.
void crossDirection(const Side& side, double sign, int k, bool reversed, gp_Pnt& point, gp_Vec& direction);

}  // namespace gw::kernel
