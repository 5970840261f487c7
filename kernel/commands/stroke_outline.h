// The stroke outliner: the flat outline of a band of a given width centred
// on a planar centre line. The width is constant, tapers linearly from a
// start width to an end width, or follows a smooth monotone profile through
// (fraction of length, width) pairs. An open centre line gives one closed
// outline with square or round ends; a closed one gives two loops, the
// longer first. Failures are gw::cmd::CommandError with the stroke
// command's own texts, naming the centre line.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/plane.h"
#include "kernel/nurbs/curve.h"

namespace gw::curves {

// How wide a stroke is along its centre line, read once per command.
struct WidthProfile {
    // (t, width) pairs sorted by t then width; empty for a constant or
    // linearly tapering width.
    std::vector<std::pair<double, double>> pairs;
    double startWidth = 0;
    double endWidth = 0;
    // One slope per pair (width per unit of t) of the monotone cubic
    // through the pairs.
    std::vector<double> slopes;
    double minWidth = 0;
    bool oneWidth = false;

    // From "widths", or "start_width" and "end_width" (each defaulting to
    // "width"); fails with the command's messages.
    static WidthProfile read(const nlohmann::json& args);
    // The width at fraction f (0 to 1) of the centre line's length.
    double widthAt(double f) const;
    // What the answer reports as "width": one number, [start, end], or the
    // sorted pairs.
    nlohmann::json reported() const;
};

// The end styles [start, end]: "square" or "round" each.
using EndStyles = std::array<std::string, 2>;
// "ends" as one text for both, or [first, last]; default "square".
EndStyles readEnds(const nlohmann::json& args);

// Two decimals, as stroke messages print millimetres.
std::string fmt2(double x);

// The outline group of one centre line (named id in messages) drawn in the
// plane: one closed outline for an open line, outer then inner loop for a
// closed one. roundCorners makes round joins at the kinks of a one-width
// stroke. The interpolated sides of a closed line may come back null when
// the points make no curve; the caller's curve check reports that.
std::vector<std::unique_ptr<Curve>> strokeOutline(const Curve& centre, const std::string& id, const Plane& plane,
                                                  const WidthProfile& widths, const EndStyles& ends,
                                                  bool roundCorners, double tolerance);

}  // namespace gw::curves
