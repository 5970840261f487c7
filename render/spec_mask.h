// The masks of the flat-piece picture spec and the few operations it needs
// beyond the comparison's toolkit: 4-connected regions of equal value, the
// filling of small enclosed specks, and points moved between coordinates.
// Plain computations on arrays: no state, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // The same into `out`, whose buffer is reused when it has the size.
    void filter_into(Mask& out, bool grow) const;
};

struct Region {
    std::vector<std::size_t> pixels;  // indices r * w + c, in the order they were reached
    bool touches_border = false;
};

// The 4-connected regions of pixels equal to `value`, in the order of each
// region's first pixel in a row-major scan. Grown with an explicit stack so
// a region as large as the picture cannot exhaust the call stack.
std::vector<Region> regions(const Mask& mask, bool value);

// Every region of pixels equal to `value` labelled at once, with its size,
// box and whether it touches the border, the pixels themselves not listed:
// what the spec needs of the large regions (the background around the
// piece) without collecting millions of indices. Masks of fewer than 2^32
// pixels; labels follow the order of regions().
struct Labelled {
    struct Info {
        std::size_t count = 0;
        bool touches_border = false;
        std::size_t min_c = 0, max_c = 0, min_r = 0, max_r = 0;
    };
    std::vector<uint32_t> label;  // 0: the other value; k + 1: region k
    std::vector<Info> regions;

    // The pixels of region k in row-major order, found within its box.
    std::vector<std::size_t> pixels_of(std::size_t k, std::size_t width) const;
};
Labelled label_regions(const Mask& mask, bool value);
// The same into `out`, reusing its buffers: a run labels several masks of
// one size, and fresh picture-sized buffers cost more than the labelling.
void label_regions(const Mask& mask, bool value, Labelled& out);

// Sets every enclosed region of unset pixels smaller than share x the work
// area (a speck of background inside the piece).
void fill_specks(Mask& mask, double share);
// The same with the mask's unset regions labelled already; they stay valid
// for the regions left unset.
void fill_specks(Mask& mask, double share, const Labelled& unset);

// [x, y] becomes [x + dx, y + dy] to one decimal; anything other than a
// pair is left as it is.
void shift(nlohmann::json& point, double dx, double dy);

}  // namespace vorlik_render::spec
