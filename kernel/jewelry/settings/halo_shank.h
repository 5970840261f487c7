// The path a halo's stones follow round a centre stone, and the metal of a
// ring shank built by the recipe builder in a document of its own.
#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"

namespace gw {

class Brep;

// A closed loop of 2-D points with its cumulative lengths, the closing
// edge included.
class HaloPath {
public:
    explicit HaloPath(std::vector<Point2> points);
    double length() const { return cum_.empty() ? 0 : cum_.back(); }
    // The point at arc length s (any s from -length on wraps into the loop)
    // and the unit direction of its edge.
    Point2 pointAt(double s, Vector2* direction = nullptr) const;

private:
    std::vector<Point2> points_;
    std::vector<double> cum_;  // n + 1 entries
};

// Runs the op through the recipe builder as {"name": "ring shank", "metal":
// metal, "ops": [op]} and returns copies of the B-reps on its "Metal"
// layers, in the document's order; `result` gets the build's result. Fails
// with "the ring shank could not be built: <error>" when no model comes
// back and with "ring shank: <errors>" when the op reports errors.
std::vector<std::unique_ptr<Brep>> buildRingShank(const nlohmann::json& op, const std::string& metal,
                                                  nlohmann::json& result);

}  // namespace gw
