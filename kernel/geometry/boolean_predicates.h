// Exact orientation tests for the boolean engine, and the symbolic
// perturbation that settles every tie between two solids.
//
// Every topological decision the engine makes (which side of a triangle's
// plane a vertex lies, whether an edge passes through a triangle) is the sign
// of a determinant of input coordinates. Signs are exact: a floating-point
// filter answers almost every call, and the rare ones it cannot vouch for are
// computed in rational arithmetic. Where the exact value is zero between two
// solids, each solid is taken as moved by its own infinitesimal translation
// (solid k by e_k in x, e_k^2 in y, e_k^3 in z, with e_0 >> e_1 >> ...), so
// the answer is the one of a real, nearby, non-degenerate configuration and
// no two decisions can contradict each other.
#pragma once

namespace gw::boolean {

struct P3 {
    double x, y, z;
};

// Sign of det[a - d, b - d, c - d]: positive when d lies below the plane of
// a, b, c seen with a, b, c counter-clockwise (the side opposite its normal).
int orient3dExact(const P3& a, const P3& b, const P3& c, const P3& d);

// Sign of (b - a) x (c - a) in the plane: positive when a, b, c turn
// counter-clockwise.
int orient2dExact(double ax, double ay, double bx, double by, double cx, double cy);

// Sign of the first non-zero component of (b - a) x (d - c), or 0 when the
// two directions are parallel.
int crossLeadSign(const P3& a, const P3& b, const P3& c, const P3& d);

}  // namespace gw::boolean
