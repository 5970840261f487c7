// Surfaces and solids passed through cross-sections: lofts, sweeps along one
// or two rails, the rail revolve and round pipes.
//
// Every function here reports failure as gw::kernel::Error with a sentence a
// user can read; closed results come back as solids.
#pragma once

#include <string>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/solid/kernel.h"

namespace gw {
class Curve;
}

namespace gw::kernel {

// The profile turned about the axis so that its end nearer the rail's start
// runs along the rail, scaled by the rail's distance from the axis (its
// height too with scaleHeight). A closed rail gives a closed ring.
Shape railRevolve(const Curve& profile, const Curve& rail, const Point3& axisPoint, const Vector3& axisDirection,
                  bool scaleHeight);

// A loft through curve sections in order; a point may start or end it.
// closed runs the loft back to its first section; cap closes open planar (or
// fillable) ends when every curve is closed; ruled joins sections straight.
Shape loft(const std::vector<Shape>& sections, bool closed, bool cap, bool ruled);

// Profiles carried along the rail where they lie. frame is "frenet",
// "fixed" (the profile keeps its orientation) or anything else for the
// frame that turns as little as possible. cap closes the ends of an open
// rail's tube when every profile is closed.
Shape sweep(const Shape& rail, const std::vector<Shape>& profiles, bool cap, const std::string& frame);

// Profiles stretched between two rails, each spanning from rail 1 to rail 2;
// the height follows the width unless keepHeight.
Shape sweepTwoRails(const Curve& rail1, const Curve& rail2, const std::vector<const Curve*>& profiles, bool cap,
                    bool keepHeight);

// A round tube along the path, radius at its start and endRadius at its end
// (halfway round a closed path). cap closes an open path's ends; a closed
// path always gives a solid ring.
Shape pipe(const Shape& path, double radius, double endRadius, bool cap);

}  // namespace gw::kernel
