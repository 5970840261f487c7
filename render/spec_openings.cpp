/*
 * Turns enclosed unset regions of a mask into JSON measurements. openings() picks regions from a
 * labelling by size and border contact, and opening() measures each from its pixel indices. It
 * takes the centroid first, then a radius for each whole degree from the boundary, which gives
 * perimeter and roundness. The farthest boundary pixel is treated as a possible point, and the
 * width a little way in from it decides whether the shape is pointed.
 */
#include "render/spec_openings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace vorlik_render::spec {

namespace {

using nlohmann::json;
using compare::round_to;

constexpr double kDegrees = 57.29577951308232;
constexpr double kPi = 3.141592653589793;

// The opening on its bounding box grown by one pixel (clipped to the area):
// the ring of margin makes the box's edge the same as the whole area's.
struct Local {
    std::size_t x0 = 0, y0 = 0;
    Mask mask;

    // Takes coordinates of the whole area. The comparisons come before the casts because a
    // negative double must not be turned into an index.
    bool holds(double c, double r) const {
        if (c < double(x0) || r < double(y0)) return false;
        const double lc = c - double(x0), lr = r - double(y0);
        if (lc >= double(mask.width) || lr >= double(mask.height)) return false;
        return mask.bits[std::size_t(lr) * mask.width + std::size_t(lc)] != 0;
    }
};

// Empty bins take values between their filled neighbours, round the circle.
void fillBins(std::array<double, 360>& radius) {
    std::array<int, 360> prev{}, next{};
    int firstFilled = -1, lastFilled = -1;
    for (int k = 0; k < 360; ++k)
        if (radius[std::size_t(k)] != 0) {
            if (firstFilled < 0) firstFilled = k;
            lastFilled = k;
        }
    // Starting from the last filled bin lets bin 0 look back across the wrap. At least one bin
    // must be filled, or p would stay -1 and index outside the array; opening() checks this before
    // calling.
    for (int k = 0, p = lastFilled; k < 360; ++k) {
        prev[std::size_t(k)] = p;
        if (radius[std::size_t(k)] != 0) p = k;
    }
    for (int k = 359, n = firstFilled; k >= 0; --k) {
        next[std::size_t(k)] = n;
        if (radius[std::size_t(k)] != 0) n = k;
    }
    const std::array<double, 360> filled = radius;
    for (int i = 0; i < 360; ++i) {
        if (filled[std::size_t(i)] != 0) continue;
        const int p = prev[std::size_t(i)], n = next[std::size_t(i)];
        // With bins 350 and 10 holding 4 and 8, bin 0 has span 20 and t = 10 / 20, so it gets 6. A
        // span of 0 means a single filled bin, whose value is copied.
        const int span = (n - p + 360) % 360;
        const double t = span == 0 ? 0.0 : double((i - p + 360) % 360) / double(span);
        radius[std::size_t(i)] = (1 - t) * filled[std::size_t(p)] + t * filled[std::size_t(n)];
    }
}

}  // namespace

json opening(std::span<const std::size_t> pixels, std::size_t w, std::size_t h) {
    if (pixels.empty() || w == 0 || h == 0) return json::object();
    // Row and column of each pixel; the division is made only when the row
    // changes (the pixels usually come row by row).
    std::size_t rowStart = 0, row = 0;
    const auto place = [&](std::size_t i) {
        if (i < rowStart || i - rowStart >= w) {
            row = i / w;
            rowStart = row * w;
        }
        return std::pair<std::size_t, std::size_t>{i - rowStart, row};
    };
    std::size_t minC = w, maxC = 0, minR = h, maxR = 0;
    double sumC = 0, sumR = 0;
    for (std::size_t i : pixels) {
        const auto [c, r] = place(i);
        minC = std::min(minC, c);
        maxC = std::max(maxC, c);
        minR = std::min(minR, r);
        maxR = std::max(maxR, r);
        sumC += double(c);
        sumR += double(r);
    }
    const double n = double(pixels.size());
    const double cx = sumC / n, cy = sumR / n;

    Local local;
    local.x0 = minC > 0 ? minC - 1 : 0;
    local.y0 = minR > 0 ? minR - 1 : 0;
    // Exclusive ends, one past the margin: columns 10 to 14 give x0 = 9 and x1 = 16, a box 7 wide.
    const std::size_t x1 = std::min(w, maxC + 2), y1 = std::min(h, maxR + 2);
    local.mask = Mask(x1 - local.x0, y1 - local.y0);
    for (std::size_t i : pixels) {
        const auto [c, r] = place(i);
        local.mask.bits[(r - local.y0) * local.mask.width + (c - local.x0)] = 1;
    }
    const Mask boundary = local.mask.edge();

    std::array<double, 360> radius{};
    double xf = cx, yf = cy, far = 0;
    for (std::size_t k = 0; k < boundary.bits.size(); ++k) {
        if (!boundary.bits[k]) continue;
        const double c = double(k % boundary.width + local.x0), r = double(k / boundary.width + local.y0);
        const double dx = c - cx, dy = r - cy;
        const double rho = std::hypot(dx, dy);
        const double alpha = std::fmod(std::atan2(dy, dx) * kDegrees + 360, 360.0);
        const auto bin = std::size_t(int(std::trunc(alpha)) % 360);
        // The outermost boundary pixel wins its degree. A pixel exactly at the centroid leaves 0,
        // which reads as an empty bin.
        radius[bin] = std::max(radius[bin], rho);
        if (rho > far) {
            far = rho;
            xf = c;
            yf = r;
        }
    }
    // A single pixel ends here: it is its own centre, so no radius is positive.
    if (std::none_of(radius.begin(), radius.end(), [](double v) { return v > 0; })) return json::object();
    fillBins(radius);

    const auto point = [&](std::size_t k) {
        const double a = double(k) * kPi / 180;
        return std::array<double, 2>{cx + radius[k] * std::cos(a), cy + radius[k] * std::sin(a)};
    };
    double perimeter = 0;
    for (std::size_t k = 1; k <= 360; ++k) {
        const auto a = point(k - 1), b = point(k % 360);
        perimeter += std::hypot(b[0] - a[0], b[1] - a[1]);
    }
    // 4 pi x area / perimeter squared, 1 for a circle. Radii run to pixel centres while n counts
    // whole pixels, so tiny openings can exceed 1: a 2 x 2 block gives about 2.5.
    const double roundness = 12.566370614359172 * n / std::max(perimeter * perimeter, 1.0);

    const double m = std::max(far, 1e-9);
    const double ux = (xf - cx) / m, uy = (yf - cy) / m;
    // Rounded degrees plus 180, brought into 0..359: a point at -90 looks up bin 90, one at 180
    // looks up bin 0. D is then the length from the point through the centre to the far side.
    const long opposite = ((std::lround(std::atan2(uy, ux) * kDegrees) + 180) % 360 + 360) % 360;
    const double D = far + radius[std::size_t(opposite)];

    // The width is taken on a line across the axis, a tenth of D in from the point.
    const double s = 0.1 * D;
    double hw = 0;
    if (D > 0) {
        double lo = 0, hi = 0;
        bool any = false;
        const double bx = xf - ux * s, by = yf - uy * s;
        // Whole steps of 0.5 from -D, so no rounding builds up along the line.
        for (long k = 0;; ++k) {
            const double tau = -D + 0.5 * double(k);
            if (!(tau < D)) break;
            const double px = std::trunc(bx - uy * tau), py = std::trunc(by + ux * tau);
            if (px < 0 || py < 0 || px >= double(w) || py >= double(h) || !local.holds(px, py)) continue;
            // Only the outermost hits count, so a gap along the line does not shorten the width.
            if (!any) lo = tau;
            hi = tau;
            any = true;
        }
        if (any) hw = (hi - lo) / 2;
    }
    // In a circle of diameter D the half chord at depth 0.1 D is sqrt(0.1 x 0.9) D = 0.3 D.
    // Narrowing is the measured half width against that: about 1 when round, smaller towards a
    // point.
    const double narrowing = hw / std::max(0.1 * 3 * D, 1e-9);
    const char* shape = narrowing < 0.7 ? "pointed" : roundness > 0.85 ? "round" : "oval";

    json out{{"centre_px", json::array({round_to(cx, 1), round_to(cy, 1)})},
             {"size_px", json::array({maxC - minC + 1, maxR - minR + 1})},
             {"area_px", pixels.size()},
             {"roundness", round_to(roundness, 3)},
             {"shape", shape}};
    if (narrowing < 0.7) {
        out["apex_px"] = json::array({round_to(xf, 1), round_to(yf, 1)});
        // A half width equal to the depth s gives 90 degrees.
        out["apex_angle_deg"] = double(std::lround(2 * std::atan2(hw, s) * kDegrees));
        out["narrowing"] = round_to(narrowing, 2);
        // Rows grow downwards, so uy is negated: a point at the top reads 90.
        out["points_to_deg"] = double(std::lround(std::atan2(-uy, ux) * kDegrees));
    }
    return out;
}

std::vector<json> openings(const Mask& mask, double minimum_area) {
    return openings(mask, label_regions(mask, false), minimum_area);
}

std::vector<json> openings(const Mask& mask, const Labelled& found, double minimum_area) {
    std::vector<json> out;
    for (std::size_t k = 0; k < found.regions.size(); ++k) {
        const auto& info = found.regions[k];
        if (info.touches_border || !(double(info.count) >= minimum_area)) continue;
        const std::size_t row = info.min_r * mask.width;
        // The box's top row holds at least one pixel of the region, so this search ends inside it.
        // One pixel is enough to tell whether fill_specks() has since set the region, because it
        // sets regions whole.
        std::size_t c = info.min_c;
        while (found.label[row + c] != k + 1) ++c;
        if (mask.bits[row + c]) continue;  // filled since it was labelled
        json measured = opening(found.pixels_of(k, mask.width), mask.width, mask.height);
        if (measured.contains("shape")) out.push_back(std::move(measured));
    }
    return out;
}

}  // namespace vorlik_render::spec
