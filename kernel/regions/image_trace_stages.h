// The two halves of traceImage and what they hand each other: the first
// finds the metal in the picture, the second turns that mask into outlines.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kernel/regions/image_trace.h"
#include "kernel/regions/pixel_mask.h"

namespace gw::trace {

struct Work {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the crop in picture pixels
    std::array<double, 3> bg{255, 255, 255};  // background colour
    bool grid = false;
    bool coloursOrSeeds = false;
    int32_t up = 1;
    int32_t W = 0, H = 0;          // working picture size
    // The working picture, W * H * 3 channels: enlarged in floats, or at
    // `up` 1 the crop's own bytes (the same values, in a quarter of the
    // memory a large photo would need).
    std::vector<float> picture;
    std::vector<uint8_t> bytes;
    Mask mask;  // W * H, set where metal

    double channel(int64_t i) const { return up == 1 ? double(bytes[i]) : double(picture[i]); }
};

// Loading to the metal mask; false (with result.error set) when the trace
// must stop.
bool findMetal(const ImageTraceOptions& options, ImageTraceResult& result, Work& work);

// Tidying, pieces and holes, then outlines in millimetres.
void outlineMetal(const ImageTraceOptions& options, ImageTraceResult& result, Work& work);

// Pixel loops along the mask's pixel edges, metal on the right of travel.
std::vector<std::vector<std::array<int32_t, 2>>> boundaryLoops(const Mask& mask, int32_t width,
                                                                int32_t height);

// Rounds halves away from zero after clamping to a range an int32 holds.
int32_t clampRound(double v, double lo, double hi);

}  // namespace gw::trace
