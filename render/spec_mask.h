// The masks of the flat-piece picture spec and the few operations it needs
// beyond the comparison's toolkit: 4-connected regions of equal value, the
// filling of small enclosed specks, and points moved between coordinates.
// Plain computations on arrays: no state, safe on any thread.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/compare_mask.h"

namespace vorlik_render::spec {

// One byte a pixel (0 or 1), row-major over the work area.
struct Mask : compare::Mask {
    using compare::Mask::Mask;
    Mask() = default;
    explicit Mask(compare::Mask m) : compare::Mask(std::move(m)) {}

    // Set pixels on the work area's border or beside an unset side neighbour.
    Mask edge() const;
    // The 3 x 3 neighbourhood, outside the work area counting as unset:
    // grow sets a pixel when any of the nine is set, shrink only when all
    // are, so shrinking always clears the outermost rows and columns.
    Mask filter(bool grow) const;
};

struct Region {
    std::vector<std::size_t> pixels;  // indices r * w + c, in the order they were reached
    bool touches_border = false;
};

// The 4-connected regions of pixels equal to `value`, in the order of each
// region's first pixel in a row-major scan. Grown with an explicit stack so
// a region as large as the picture cannot exhaust the call stack.
std::vector<Region> regions(const Mask& mask, bool value);

// Sets every enclosed region of unset pixels smaller than share x the work
// area (a speck of background inside the piece).
void fill_specks(Mask& mask, double share);

// [x, y] becomes [x + dx, y + dy] to one decimal; anything other than a
// pair is left as it is.
void shift(nlohmann::json& point, double dx, double dy);

}  // namespace vorlik_render::spec
