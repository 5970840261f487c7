// The bail command's kinds and the steps they share: the frame every kind
// reads, the band a kind leaves for stones, and taking a half-made bail
// back when a later step fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/base/xform.h"
#include "kernel/jewelry/settings/loop_outlines.h"
#include "kernel/regions/region.h"

namespace gw {

class Model;
class JewelryRun;

namespace bails {

// `at`, `up`, `normal` (unit, normal square to up), across = up x normal,
// `flat` and the piece `id` ("" when none or not a string).
struct BailBase {
    nlohmann::json atJson;
    Point3 at;
    Vector3 up{0, 1, 0}, normal{0, 0, 1}, across{1, 0, 0};
    bool flat = false;
    std::string id;
};

// Reads `at`, `up` and `normal` (the messages every kind shares).
void readFrame(const nlohmann::json& args, BailBase& base);

// What a committed bail leaves for the stones on its band.
struct BailBand {
    enum class Kind { Loop, Hanging, Hinged } kind = Kind::Loop;
    std::string on;  // the object carrying the band
    // loop bail
    std::string style;
    std::string shape;
    Point3 centre;
    Vector3 axis{1, 0, 0};
    double outer = 0, innerDiameter = 5, width = 2.4;
    // hanging bail
    Point3 hook;
    TwoCircles circles;
    double hang = 0, straight = 0, length = 0, depth = 0, endWidth = 0, thickness = 0;
    // hinged bail
    Point3 pin;
    Xform frame;       // the bail frame: x along up, y along normal, z along across
    Outline2 outline;  // the loop's outline, resampled, in the bail frame
    double endRadius = 0, clearance = 0;
};

std::string errorOf(const nlohmann::json& reply);
double round2(double value);
nlohmann::json vectorJson(const Vector3& v);

// Folds the steps made since the mark into one and takes it back, so the
// model is as it was before the bail began, then fails with the message.
[[noreturn]] void failBack(Model& model, std::uint64_t mark, const std::string& message);

// Appends the reply's added, changed and removed ids to the result's lists,
// each id listed once.
void takeIds(nlohmann::json& result, const nlohmann::json& reply);

nlohmann::json loopBail(JewelryRun& run, const BailBase& base, BailBand& band);
nlohmann::json hangingBail(JewelryRun& run, const BailBase& base, BailBand& band);
nlohmann::json hingedBail(JewelryRun& run, const BailBase& base, BailBand& band);
nlohmann::json notchSeat(JewelryRun& run);

// The largest loop of the region by area; empty when it has none.
Outline2 largestLoop(const Region& region);

// Sets the stones asked for on the committed bail's band; the result gains
// the stones' keys or a warning. Fails (after taking the bail back) on a
// refused layout or a failed sub-step.
void setBailStones(JewelryRun& run, const BailBase& base, const BailBand& band, nlohmann::json& result,
                   std::uint64_t mark);

}  // namespace bails
}  // namespace gw
