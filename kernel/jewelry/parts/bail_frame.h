// Measuring a pendant before a bail is built on it: the bail's frame, the
// section of the pendant's metal through the bail's place, where a knuckle
// and its lugs can sit, how wide the metal is either side of a gap, how
// deep the pendant is and how far metal carries on along the pin; and the
// slab that fills a lug between two traced faces.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/geometry/mesh.h"
#include "kernel/solid/kernel.h"

namespace gw {

struct BailFrame {
    Point3 origin;
    Vector3 across{1, 0, 0};  // A: x runs across the pendant
    Vector3 up{0, 1, 0};      // B: y runs up it

    Point2 toFrame(const Point3& p) const { return {dot(p - origin, across), dot(p - origin, up)}; }
    Point3 fromFrame(double x, double y) const { return origin + across * x + up * y; }
    // The frame coordinates of a JSON point [x, y, z]; anything else fails
    // with "<label> must be a point [x, y, z]" (nothing past an array's end
    // is read).
    Point2 planeCoords(const nlohmann::json& point, const std::string& label) const;
    nlohmann::json pointJson(double x, double y) const;
};

// One segment of the section, its ends in frame coordinates.
struct BailSeg {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// Where the plane through the frame's origin with the pendant's normal
// cuts the mesh's triangles, as unjoined segments.
std::vector<BailSeg> bailSectionSegs(const Mesh& mesh, const BailFrame& frame, const Vector3& normal);

struct NotchSeat {
    bool ok = false;
    double knuckleTop = 0, lugTop = 0, depth = 0;
};
struct BailNotch {
    double knuckleWidth = 0, lugGap = 0, lug = 0, endRadius = 0, embed = 0;
};
// A knuckle centred at x between two lugs: where the metal under each
// stands.
NotchSeat bailSection(const std::vector<BailSeg>& section, const BailNotch& notch, double x);

struct SideSpans {
    double leftInner = 0, leftWidth = 0, rightInner = 0, rightWidth = 0;
    bool ok = false;
};
struct SpanEdge {
    double inner = 0, outer = 0;
    bool ok = false;
};
// The nearest metal spans left and right of the centre line c at height y
// (a span holding c is ignored).
SideSpans bailSpan(const std::vector<BailSeg>& section, double c, double y);
// The nearest span on one side (negative: left, positive: right).
SpanEdge bailSpanPair(const std::vector<BailSeg>& section, double c, int side, double y);

// The mesh's extent along the direction; -2e300 without a vertex.
double pieceDepthAlong(const Mesh& mesh, const Point3& point, const Vector3& direction);

// How far metal carries on from the pin centre C along sign x the pin
// direction, starting from T: the largest of five rays (the centre and four
// points 0.9 w out along A and B), never below T nor above T + 8.
double rayReach(const Mesh& mesh, const Vector3& A, const Vector3& B, double w, const Vector3& pin, double T,
                const Point3& C, int sign);

// How far from `from` along the unit `direction` the metal of the closed
// mesh begins: 0 when `from` lies in it, -1 when no metal is met within
// `limit`.
double metalAlong(const Mesh& mesh, const Point3& from, const Vector3& direction, double limit);

// The slab filling a lug between an inner and an outer traced face from
// height lo to hi, halfThickness either side of the slab plane.
struct SlabFrame {
    Point3 origin;
    Vector3 u{1, 0, 0}, v{0, 1, 0}, n{0, 0, 1};
};
kernel::Shape profileSlab(const std::vector<Point2>& inner, const std::vector<Point2>& outer, double innerSlope,
                          int side, double width, const SlabFrame& frame, double lo, double hi,
                          double halfThickness);

}  // namespace gw
