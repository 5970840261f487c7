#include "render/spec_mask.h"

#include <algorithm>

namespace vorlik_render::spec {

Mask Mask::edge() const { return Mask(compare::edge_of(*this)); }

Mask Mask::filter(bool grow) const {
    Mask out(compare::morph(*this, 1, grow));
    if (grow || out.bits.empty()) return out;
    // The comparison's shrinking clips its window at the border; here the
    // outside is background, so the outermost ring never survives.
    const std::size_t w = out.width, h = out.height;
    std::fill(out.bits.begin(), out.bits.begin() + w, 0);
    std::fill(out.bits.end() - std::ptrdiff_t(w), out.bits.end(), 0);
    for (std::size_t y = 0; y < h; ++y) {
        out.bits[y * w] = 0;
        out.bits[y * w + w - 1] = 0;
    }
    return out;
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

void fill_specks(Mask& mask, double share) {
    const double limit = share * double(mask.width) * double(mask.height);
    for (const Region& region : regions(mask, false)) {
        if (region.touches_border || region.pixels.empty() || !(double(region.pixels.size()) < limit)) continue;
        for (std::size_t i : region.pixels) mask.bits[i] = 1;
    }
}

void shift(nlohmann::json& point, double dx, double dy) {
    if (!point.is_array() || point.size() != 2) return;
    const auto number = [](const nlohmann::json& v) { return v.is_number() ? v.get<double>() : 0.0; };
    point = nlohmann::json::array(
        {compare::round_to(number(point[0]) + dx, 1), compare::round_to(number(point[1]) + dy, 1)});
}

}  // namespace vorlik_render::spec
