// The stones_along op: one row of stones spaced evenly all the way round a
// path on an upward face (a border round a heart, a frame's rim, a line down
// the middle of a band), held by shared prongs, individual prongs or posts.
#pragma once

#include <functional>
#include <utility>

#include "kernel/base/vec.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/regions/region_islands.h"

namespace gw {

// True when the op ran (warnings included); false after an error that
// stopped it before any stone was placed.
bool opStonesAlong(BuildCtx& ctx, Params& params, Entity& entity);

// The point at arc length s (wrapped into one turn) of a sampled loop,
// interpolated between the samples round it; the first sample when the
// sample has no arc lengths, the origin when it has no points.
Point2 samplePointAt(const LoopSample& sample, double s);

// Closes a loop's prong pass: the pending prongs are added when the pass
// ends, by its last statement or by an early way out. When the pass is left
// by an exception the op has failed, so nothing is added, and a destructor
// never throws: a failure while closing from the destructor is swallowed
// (call close() to see it).
class ProngFlush {
public:
    explicit ProngFlush(std::function<void()> flush);
    ProngFlush(const ProngFlush&) = delete;
    ProngFlush& operator=(const ProngFlush&) = delete;
    ~ProngFlush();

    // Runs the flush now, once; what it throws reaches the caller.
    void close();

private:
    std::function<void()> flush_;
    int unwinding_;  // exceptions in flight when the pass began
    bool done_ = false;
};

}  // namespace gw
