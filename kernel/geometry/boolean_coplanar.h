// Triangles of two inputs that lie exactly in one plane, worked out
// exactly.
//
// Where faces of two solids coincide (tiers stacked on one plane, seats
// flush with a face, prongs standing on it), their triangles lie in one
// plane. Their overlap is found in that plane by exact turns of the
// corners' projections alone, and every point of it is named by the input
// points it is made of: a corner of either triangle, or the point where an
// edge of one crosses an edge of the other. Triangles that share a corner
// or an edge therefore name the points on it the same way, and their splits
// meet edge to edge. Which copy of a shared patch an operation keeps
// follows from how the two faces are turned, not from moving them apart.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

// Whether the six corners of two triangles lie in one plane, exactly.
bool inOnePlane(const P3 a[3], const P3 b[3]);

// A point of two triangles in one plane: corner i of the first or of the
// second triangle, or the point where edge i of the first crosses edge j
// of the second inside both (edge k runs from corner k to corner k + 1).
// A corner of the second triangle that is also a corner of the first is
// named as the first's.
struct PlanePoint {
    enum Of : uint8_t { FirstCorner, SecondCorner, EdgeCrossing };
    Of of = FirstCorner;
    uint8_t i = 0, j = 0;
    bool operator==(const PlanePoint& o) const { return of == o.of && i == o.i && (of != EdgeCrossing || j == o.j); }
};

// What one of the two triangles needs from the other to be split along
// their overlap.
struct PlaneSide {
    // Points strictly inside the triangle.
    std::vector<PlanePoint> inner;
    // Points strictly inside edge k of the triangle, in no order.
    std::array<std::vector<PlanePoint>, 3> onEdge;
    // The pieces of the other triangle's edges that run through the
    // triangle (pieces along its own rim are left out: its edges hold them).
    std::vector<std::pair<PlanePoint, PlanePoint>> cuts;
    // The pieces of the other triangle's edges that run along the
    // triangle's rim: where the other's face ends, or goes on, at its edge.
    std::vector<std::pair<PlanePoint, PlanePoint>> alongRim;
    // The corner of the other triangle at the same place as each corner,
    // or -1.
    std::array<int8_t, 3> same{-1, -1, -1};
};

struct PlaneOverlap {
    PlaneSide first, second;
    // The triangles share an area, not only points or pieces of edges.
    bool shareArea = false;
    // Their normals point the same way.
    bool sameFacing = false;
};

// The overlap of triangles a and b, which lie in one plane; false when
// either has no area.
bool overlapInPlane(const P3 a[3], const P3 b[3], PlaneOverlap& out);

// Whether triangles a and b, which have one or two corners at the same
// places, meet nowhere else, shown exactly: solids that touch where their
// meshes share points (two spheres round one equator, boxes with a corner
// in common) then need no cut there. False when they share no corner or
// all three, meet anywhere else, or meet in a way the proof does not cover.
bool meetOnlyAtSharedCorners(const P3 a[3], const P3 b[3]);

// Whether an operation counts a point inside, given which inputs hold it
// (1) and which do not (0).
bool insideResult(Kind kind, std::span<const uint8_t> in);

// An input whose surface a face lies on, and whether its normal there
// points the face's way.
struct Coinciding {
    uint32_t input;
    bool sameFacing;
};

// What the operation does with a face of input `own` that lies on the
// surfaces of the inputs in `coinciding`: 0 drop, 1 keep, 2 keep turned.
// `in` holds whether each other input holds the points beside the face
// (its own entry and those of the coinciding inputs are not read). The
// side in front of the face lies outside its own input and outside a
// coinciding one that faces the same way, inside one that faces the other
// way; the side behind it the reverse. The face is kept where the two
// sides differ in the result. Every copy of a shared patch sees the same
// two sides, so all copies are kept or none, turned alike: only the copy of
// the first input is kept.
uint8_t keepCoinciding(Kind kind, std::vector<uint8_t> in, uint32_t own, std::span<const Coinciding> coinciding);

}  // namespace gw::boolean
