// Shape tests shared by all curve kinds: closed, linear, arc, planar.
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/curve.h"

namespace gw {

// Placeholder answers until the shape tests land; they claim nothing.
bool Curve::isClosed() const { return false; }
bool Curve::isLinear(double) const { return false; }
bool Curve::isArc(const Plane*, Arc*, double) const { return false; }
bool Curve::isPlanar(Plane*, double) const { return false; }

}  // namespace gw
