// What the comparison of one view and the view search share: the reference
// prepared once per call (a search compares up to 255 views against it).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "render/compare_silhouette.h"

namespace vorlik_render::compare::detail {

struct Reference {
    Picture working;  // the crop, resampled to at most about 1200 pixels a side
    std::size_t w = 0, h = 0;
    Mask piece;      // R, ignored pixels cleared
    Mask ignored;
    uint8_t threshold = 0;
    bool grid = false;
    std::size_t filled = 0;  // thin enclosed areas counted as piece
    double rw = 0, rh = 0, rcx = 0, rcy = 0;
    std::size_t rc = 2;  // closing radius at the working size
    Mask edges;          // P: the picture's inner edges
    Mask edgesGrown;     // P grown by rc
    Moments moments;
};

vorlik_engine::Result<Reference> prepare_reference(const std::string& picture, const CompareOptions& options);

enum class Placement { Boxes, Moments, Fixed };

// Steps from the render on. `view` is what the result's "view" says; the
// PNG is made only when asked (the search needs it for its final view only).
vorlik_engine::Result<Comparison> compare_prepared(const Reference& ref, const std::string& view, Placement placement,
                                                   const SizeCallback& render, bool with_png);

// Overlap of the two silhouettes on every second row and column, the
// model placed by moments and turned by `angle`.
struct Mapping {
    double s = 1, rcx = 0, rcy = 0, mcx = 0, mcy = 0, angle = 0;
};
// `box` is the model's (left, top, right, bottom) in render pixels: working
// pixels that map outside it can only count the reference's side.
double turn_score(const Reference& ref, const Mask& model, const std::array<double, 4>& box, const Mapping& m);

// The samples n of a line starting at `start` and moving `step` a sample
// whose position can lie within [lo, hi): [first, last) narrowed to them,
// with a margin far beyond any rounding of the walk's additions.
inline void samples_within(double start, double step, double lo, double hi, double& first, double& last) {
    constexpr double kMargin = 2;
    lo -= kMargin;
    hi += kMargin;
    if (step == 0) {
        if (!(start >= lo && start < hi)) first = last = 0;
        return;
    }
    double a = (lo - start) / step, b = (hi - start) / step;
    if (a > b) std::swap(a, b);
    first = std::max(first, std::floor(a) - 1);
    last = std::min(last, std::ceil(b) + 2);
}

// Calls visit(k, t) for the working pixels on every `step`-th row and
// column, k the working index and t the render pixel it looks at or -1
// outside the render. Positions advance by a constant step along a row.
// Pixels that map outside `box` (the model's, in render pixels) get -1
// without a look-up: nothing of the model lies there.
template <class Visit>
void map_pixels(const Mapping& m, std::size_t w, std::size_t h, std::size_t step, const std::array<double, 4>& box,
                Visit&& visit) {
    const double ca = std::cos(m.angle), sa = std::sin(m.angle), inv = 1 / m.s;
    const double stepX = double(step) * inv * ca, stepY = -double(step) * inv * sa;
    const double fw = double(w), fh = double(h);
    const std::size_t samples = (w + step - 1) / step;
    for (std::size_t j = 0; j < h; j += step) {
        const double dy = (double(j) + 0.5 - m.rcy) * inv, dx = (0.5 - m.rcx) * inv;
        double mx = m.mcx + dx * ca + dy * sa, my = m.mcy - dx * sa + dy * ca;
        double first = 0, last = double(samples);
        samples_within(mx, stepX, box[0], box[2], first, last);
        samples_within(my, stepY, box[1], box[3], first, last);
        const std::size_t from = first < last ? std::size_t(first) : samples;
        const std::size_t to = first < last ? std::size_t(last) : samples;
        const std::size_t row = j * w;
        std::size_t n = 0;
        for (; n < from; ++n, mx += stepX, my += stepY) visit(row + n * step, int32_t(-1));
        for (; n < to; ++n, mx += stepX, my += stepY) {
            const bool inside = mx >= 0 && my >= 0 && mx < fw && my < fh;
            visit(row + n * step, inside ? int32_t(std::size_t(my) * w + std::size_t(mx)) : int32_t(-1));
        }
        for (; n < samples; ++n) visit(row + n * step, int32_t(-1));
    }
}
double find_turn(const Reference& ref, const Mask& model, const std::array<double, 4>& box, Mapping m,
                 double modelAngle);

vorlik_engine::Result<Comparison> view_search(const std::string& picture, const CompareOptions& options,
                                              const RenderCallback& render);

}  // namespace vorlik_render::compare::detail
