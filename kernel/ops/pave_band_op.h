// The pave_band op: stones in rows round a ring shank (eternity, half
// eternity, shoulders), on the band's outside or on its flat side faces,
// held by shared beads or between channel rails, with optional rails along
// the face's edges.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/recipe/op_dispatch.h"

namespace gw {

struct Shank;

// Most rows one op lays (by `rows` or `offsets`).
inline constexpr double kMaxBandRows = 100;

// One stretch of a row that took stones; rails follow it.
struct BandRun {
    double offset = 0;
    double side = 1;            // +1 or -1
    std::vector<double> angles; // radians, a quarter degree apart
    bool closed = false;        // the whole circle
};

// One rail across a face: its range across the face, the edge markers
// -1e9 and 1e9 standing for the face's own lower and upper edges.
struct BandRail {
    double side = 1;
    double lo = 0;
    double hi = 0;
    std::vector<double> angles;
    bool closed = false;
};

// The channel rails of the runs, merged where neighbouring rows meet;
// with `outer` false only the rails between rows. `extent` is the stones'
// extent across the row.
std::vector<BandRail> channelRails(const std::vector<BandRun>& runs, double extent, const nlohmann::json& channel);

// The rail bodies and their log record (nothing when `rails` is empty).
void addBandRails(BuildCtx& ctx, const Shank& shank, int part, const std::vector<BandRail>& rails, bool sideFaces,
                  double height);

// True when the rows were set (also when some stayed empty); false after an
// error, with nothing added to the build.
bool opPaveBand(BuildCtx& ctx, Params& params, Entity& entity);

}  // namespace gw
