/*
 * Grows and shrinks byte masks, splits them into 4-connected regions and fills small enclosed
 * ones. regions() lists pixel indices with a plain flood fill, while label_regions() writes one
 * label a pixel and keeps only counts and boxes. A label is the region's position plus one, with 0
 * for pixels of the other value, and pixels_of() and fill_specks() both depend on that numbering.
 * A caller can label once and hand the same Labelled to the later steps.
 */
#include "render/spec_mask.h"

#include <algorithm>
#include <limits>

#include "kernel/base/large_buffer.h"

namespace vorlik_render::spec {

Mask Mask::edge() const { return Mask(compare::edge_of(*this)); }

Mask Mask::filter(bool grow) const {
    Mask out;
    filter_into(out, grow);
    return out;
}

// `out` must be a different mask from this one: each output row is written while the next row
// still has to read the input row above it.
void Mask::filter_into(Mask& out, bool grow) const {
    const std::size_t w = width, h = height;
    out.width = w;
    out.height = h;
    out.bits.resize(bits.size());
    // Down the columns first (three rows into one), then along the row;
    // outside the work area is unset, which only matters when shrinking.
    // The inner loops are branch-free so they run many pixels a step.
    std::vector<uint8_t> column(w);
    for (std::size_t y = 0; y < h; ++y) {
        const uint8_t* mid = bits.data() + y * w;
        uint8_t* dst = out.bits.data() + y * w;
        const bool top = y == 0, bottom = y + 1 == h;
        if (!grow && (top || bottom)) {
            std::fill(dst, dst + w, 0);
            continue;
        }
        const uint8_t* up = top ? mid : mid - w;  // a row's own values change nothing
        const uint8_t* down = bottom ? mid : mid + w;
        uint8_t* col = column.data();
        if (grow) {
            for (std::size_t x = 0; x < w; ++x) col[x] = mid[x] | up[x] | down[x];
            // The ends are done apart because x - 1 or x + 1 would leave the row there; w > 1
            // keeps a one-column mask from reading col[1].
            dst[0] = col[0] | (w > 1 ? col[1] : 0);
            for (std::size_t x = 1; x + 1 < w; ++x) dst[x] = col[x - 1] | col[x] | col[x + 1];
            if (w > 1) dst[w - 1] = col[w - 2] | col[w - 1];
        } else {
            for (std::size_t x = 0; x < w; ++x) col[x] = mid[x] & up[x] & down[x];
            dst[0] = 0;
            for (std::size_t x = 1; x + 1 < w; ++x) dst[x] = col[x - 1] & col[x] & col[x + 1];
            if (w > 1) dst[w - 1] = 0;
        }
    }
}

std::vector<Region> regions(const Mask& mask, bool value) {
    const std::size_t w = mask.width, h = mask.height;
    const uint8_t want = value ? 1 : 0;
    std::vector<uint8_t> seen(mask.bits.size(), 0);
    std::vector<std::size_t> stack;
    std::vector<Region> out;
    for (std::size_t start = 0; start < mask.bits.size(); ++start) {
        if (seen[start] || mask.bits[start] != want) continue;
        Region region;
        // Marked when pushed, not when popped, so an index enters the stack once even if several
        // neighbours reach it.
        seen[start] = 1;
        stack.assign(1, start);
        const auto visit = [&](std::size_t j) {
            if (!seen[j] && mask.bits[j] == want) {
                seen[j] = 1;
                stack.push_back(j);
            }
        };
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            region.pixels.push_back(i);
            const std::size_t c = i % w, r = i / w;
            if (c == 0 || r == 0 || c + 1 == w || r + 1 == h) region.touches_border = true;
            if (c > 0) visit(i - 1);
            if (c + 1 < w) visit(i + 1);
            if (r > 0) visit(i - w);
            if (r + 1 < h) visit(i + w);
        }
        out.push_back(std::move(region));
    }
    return out;
}

Labelled label_regions(const Mask& mask, bool value) {
    Labelled out;
    label_regions(mask, value, out);
    return out;
}

void label_regions(const Mask& mask, bool value, Labelled& out) {
    const std::size_t w = mask.width, h = mask.height;
    const uint8_t want = value ? 1 : 0;
    out.regions.clear();
    // Pixels of the value start as "not reached" and each gets its region's
    // label; the others keep 0. One load tells whether a pixel is open.
    constexpr uint32_t kOpen = std::numeric_limits<uint32_t>::max();
    gw::reserveLarge(out.label, mask.bits.size());
    out.label.resize(mask.bits.size());
    for (std::size_t i = 0; i < mask.bits.size(); ++i) out.label[i] = mask.bits[i] == want ? kOpen : 0;
    uint32_t* label = out.label.data();
    const auto open = [&](std::size_t i) { return label[i] == kOpen; };
    std::vector<std::size_t> stack;
    // Whole runs of a row at a time: far fewer stack entries than pixels.
    for (std::size_t start = 0; start < mask.bits.size(); ++start) {
        if (!open(start)) continue;
        const auto id = uint32_t(out.regions.size() + 1);
        Labelled::Info info;
        // The minima start past the last column and row, so the first run replaces them.
        info.min_c = w;
        info.min_r = h;
        stack.assign(1, start);
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            // An entry can be stale: two runs touching this one may each have pushed a start in
            // it, and the first one popped labels the whole run.
            if (!open(i)) continue;
            const std::size_t y = i / w, row = y * w;
            // The entry may lie anywhere in its run, so the run is widened both ways to l..r, with
            // r one past the end. Labelling it also closes it, which is what lets the loop end.
            std::size_t l = i % w, r = l + 1;
            while (l > 0 && open(row + l - 1)) --l;
            while (r < w && open(row + r)) ++r;
            std::fill(label + row + l, label + row + r, id);
            info.count += r - l;
            info.min_c = std::min(info.min_c, l);
            info.max_c = std::max(info.max_c, r - 1);
            info.min_r = std::min(info.min_r, y);
            info.max_r = std::max(info.max_r, y);
            if (y == 0 || y + 1 == h || l == 0 || r == w) info.touches_border = true;
            // For y = 0, y - 1 wraps to a huge unsigned value, hence the test that skips it.
            for (const std::size_t ny : {y - 1, y + 1}) {
                if ((y == 0 && ny == y - 1) || ny >= h) continue;
                bool inRun = false;
                for (std::size_t k = l; k < r; ++k) {
                    const bool o = open(ny * w + k);
                    // One entry for each open stretch beside l..r: if five columns read open,
                    // open, closed, open, open, only the first and fourth are pushed. Parts
                    // reaching beyond l or r are picked up by the widening.
                    if (o && !inRun) stack.push_back(ny * w + k);
                    inRun = o;
                }
            }
        }
        out.regions.push_back(info);
    }
}

// `w` must be the width of the labelled mask. Other regions can lie inside the box, so each label
// is compared; a k past the last region throws from at().
std::vector<std::size_t> Labelled::pixels_of(std::size_t k, std::size_t w) const {
    const Info& info = regions.at(k);
    std::vector<std::size_t> out;
    gw::reserveLarge(out, info.count);
    const auto id = uint32_t(k + 1);
    for (std::size_t r = info.min_r; r <= info.max_r; ++r)
        for (std::size_t c = info.min_c; c <= info.max_c; ++c)
            if (label[r * w + c] == id) out.push_back(r * w + c);
    return out;
}

void fill_specks(Mask& mask, double share) { fill_specks(mask, share, label_regions(mask, false)); }

void fill_specks(Mask& mask, double share, const Labelled& found) {
    const double limit = share * double(mask.width) * double(mask.height);
    // Slot 0 stays 0, so pixels that were already set are passed over.
    std::vector<uint8_t> speck(found.regions.size() + 1, 0);
    bool any = false;
    for (std::size_t k = 0; k < found.regions.size(); ++k) {
        const auto& info = found.regions[k];
        // With share 0.004 on 1000 x 500 pixels the limit is 2000: an enclosed region of 1999 is
        // filled, one of 2001 stays.
        speck[k + 1] = !info.touches_border && double(info.count) < limit;
        any = any || speck[k + 1];
    }
    if (!any) return;
    for (std::size_t i = 0; i < mask.bits.size(); ++i)
        if (speck[found.label[i]]) mask.bits[i] = 1;
}

void shift(nlohmann::json& point, double dx, double dy) {
    if (!point.is_array() || point.size() != 2) return;
    // A coordinate that is not a number counts as 0.
    const auto number = [](const nlohmann::json& v) { return v.is_number() ? v.get<double>() : 0.0; };
    point = nlohmann::json::array(
        {compare::round_to(number(point[0]) + dx, 1), compare::round_to(number(point[1]) + dy, 1)});
}

}  // namespace vorlik_render::spec
