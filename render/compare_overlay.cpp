// The overlay proper: the work area resampled to a grid of about a thousand
// cells on its long side, the piece cut out on it, the closed outlines
// filled (an outline inside an odd number of others is a hole), and the two
// compared by area, by edge distance and, for open lines, point by point.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/image.h"
#include "render/compare_measure.h"
#include "render/compare_overlay.h"

namespace vorlik_render::compare {

using vorlik_engine::Error;
using nlohmann::json;

namespace {

struct Cell {
    double x, y;
};
using Polygon = std::vector<Cell>;

// The grid of one overlay: U x V cells of t picture pixels from (x0, y0).
struct Grid {
    std::size_t U = 1, V = 1;
    double t = 1, x0 = 0, y0 = 0;
    double K = 1;  // one cell in mm

    Grid(const Rect& area, double mmPerPx) : x0(area.x), y0(area.y) {
        const double w = area.width, h = area.height;
        t = std::max(std::max(w, h) / 1000, 0.2);
        U = std::max<std::size_t>(std::size_t(std::round(w / t)), 1);
        V = std::max<std::size_t>(std::size_t(std::round(h / t)), 1);
        K = mmPerPx * t;
    }
    std::size_t cells() const { return U * V; }
};

Polygon cellsOf(const OverlayCurve& curve, const OverlayOptions& o, const Grid& g) {
    Polygon out;
    out.reserve(curve.points.size());
    for (const auto& [x, y] : curve.points)
        out.push_back({(o.origin_x + x / o.mm_per_px - g.x0) / g.t, (o.origin_y - y / o.mm_per_px - g.y0) / g.t});
    return out;
}

// Even-odd crossings of a ray from (x, y) towards +x.
bool inside(const Polygon& poly, double x, double y) {
    bool in = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Cell& a = poly[i];
        const Cell& b = poly[j];
        if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x)) in = !in;
    }
    return in;
}

bool containedIn(const Polygon& inner, const Polygon& outer) {
    const std::size_t step = std::max<std::size_t>(inner.size() / 24, 1);
    for (std::size_t k = 0; k < inner.size(); k += step)
        if (!inside(outer, inner[k].x, inner[k].y)) return false;
    return true;
}

// The cells whose centres lie between pairs of the polygon's crossings of
// their row.
Mask scanFill(const Polygon& poly, const Grid& g) {
    Mask m(g.U, g.V);
    std::vector<double> xs;
    const double U = double(g.U);
    for (std::size_t r = 0; r < g.V; ++r) {
        const double y = double(r) + 0.5;
        xs.clear();
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const Cell& a = poly[i];
            const Cell& b = poly[(i + 1) % poly.size()];
            if ((y >= a.y) == (y >= b.y)) continue;
            const double x = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
            if (!std::isnan(x)) xs.push_back(x);
        }
        std::sort(xs.begin(), xs.end());
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
            // Bounded in floating point first: a far-off outline may cross
            // at a position no integer holds.
            const double lo = std::max(std::ceil(xs[k] - 0.5), 0.0);
            const double hi = std::min(std::floor(xs[k + 1] - 0.5) + 1, U);
            if (!(lo < hi)) continue;
            uint8_t* row = m.bits.data() + r * g.U;
            for (auto c = std::size_t(lo); c < std::size_t(hi); ++c) row[c] ^= 1;
        }
    }
    return m;
}

double percent(std::size_t count, std::size_t total) {
    return total ? round_to(double(count) * 1000 / double(total), 0) / 10 : 0.0;
}

// {"median_mm", "p95_mm"} of the distances, null without any.
json statistics(std::vector<double> values) {
    if (values.empty()) return nullptr;
    std::sort(values.begin(), values.end());
    const double last = double(values.size() - 1);
    auto at = [&](double index) { return round_to(values[std::size_t(round_to(index, 0))], 3); };
    return json{{"median_mm", at(last / 2)}, {"p95_mm", at(last * 0.95)}};
}

json edgeDistances(const Mask& from, const Mask& to, const Mask& ignored, double K) {
    if (to.count() == 0) return nullptr;  // nothing to measure to
    const std::vector<float> d = distance_to(to);
    std::vector<double> values;
    for (std::size_t k = 0; k < from.bits.size(); ++k)
        if (from.bits[k] && !ignored.bits[k]) values.push_back(K * double(d[k]));
    return statistics(std::move(values));
}

// The distance in cells from (cx, cy) to the nearest piece cell, searched
// ring by ring out to `rings`; nothing when none lies that near.
std::optional<double> nearestPiece(const Mask& P, std::size_t cx, std::size_t cy, std::size_t rings) {
    const auto U = int64_t(P.width), V = int64_t(P.height), x = int64_t(cx), y = int64_t(cy);
    double best = std::numeric_limits<double>::infinity();
    auto look = [&](int64_t dx, int64_t dy) {
        if (P.bits[std::size_t((y + dy) * U + x + dx)]) best = std::min(best, std::sqrt(double(dx * dx + dy * dy)));
    };
    for (int64_t k = 1; k <= int64_t(rings); ++k) {
        const int64_t left = std::max(-k, -x), right = std::min(k, U - 1 - x);
        for (const int64_t dy : {-k, k})
            if (y + dy >= 0 && y + dy < V)
                for (int64_t dx = left; dx <= right; ++dx) look(dx, dy);
        const int64_t top = std::max(-k + 1, -y), bottom = std::min(k - 1, V - 1 - y);
        for (const int64_t dx : {-k, k})
            if (x + dx >= 0 && x + dx < U)
                for (int64_t dy = top; dy <= bottom; ++dy) look(dx, dy);
        if (best <= double(k)) break;
    }
    if (std::isinf(best)) return std::nullopt;
    return best;
}

json lineFigures(const Polygon& line, std::size_t index, const Mask& P, const Grid& g) {
    // Rings beyond the grid's size hold no cells, so a tiny scale cannot
    // ask for more than that.
    const auto rings = std::size_t(std::min(std::ceil(3 / g.K), double(std::max(g.U, g.V))));
    std::size_t on = 0;
    double worst = 0;
    for (const Cell& p : line) {
        if (!(p.x >= 0 && p.y >= 0 && p.x < double(g.U) && p.y < double(g.V))) continue;
        const auto cx = std::size_t(p.x), cy = std::size_t(p.y);
        if (P.at(cx, cy)) {
            ++on;
            continue;
        }
        const auto d = nearestPiece(P, cx, cy, rings);
        worst = std::max(worst, d ? g.K * *d : 3.0);
    }
    return json{{"curve", index}, {"on_piece_pct", percent(on, line.size())}, {"worst_off_mm", round_to(worst, 2)}};
}

using Rgb = std::array<uint8_t, 3>;

uint8_t channel(double v) { return uint8_t(std::clamp(round_to(v, 0), 0.0, 255.0)); }

void stamp(Picture& img, const Grid& g, double cx, double cy, int64_t b, const Rgb& colour) {
    for (int64_t dy = -b; dy <= b; ++dy)
        for (int64_t dx = -b; dx <= b; ++dx) {
            const double x = cx + double(dx), y = cy + double(dy);
            if (x < 0 || y < 0 || x >= double(g.U) || y >= double(g.V)) continue;
            std::memcpy(&img[(std::size_t(y) * g.U + std::size_t(x)) * 3], colour.data(), 3);
        }
}

// The part [t0, t1] of the segment a + (b - a) s that lies in the box
// [lo, hiX] x [lo, hiY]; nothing when it misses it.
std::optional<std::pair<double, double>> clipped(const Cell& a, const Cell& b, double lo, double hiX, double hiY) {
    double t0 = 0, t1 = 1;
    const double d[2] = {b.x - a.x, b.y - a.y}, s[2] = {a.x, a.y}, hi[2] = {hiX, hiY};
    for (int k = 0; k < 2; ++k) {
        if (d[k] == 0) {
            if (s[k] < lo || s[k] > hi[k]) return std::nullopt;
            continue;
        }
        double e0 = (lo - s[k]) / d[k], e1 = (hi[k] - s[k]) / d[k];
        if (e0 > e1) std::swap(e0, e1);
        t0 = std::max(t0, e0);
        t1 = std::min(t1, e1);
    }
    if (!(t0 <= t1)) return std::nullopt;
    return std::pair{t0, t1};
}

// Steps of one cell along the longer axis, each stamping the brush. Only
// the steps near the grid are taken, so a far-off point costs nothing.
void drawSegment(Picture& img, const Grid& g, const Cell& a, const Cell& b, int64_t brush, const Rgb& colour) {
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return;
    const double margin = double(brush) + 1;
    const auto part = clipped(a, b, -margin, double(g.U) + margin, double(g.V) + margin);
    if (!part) return;
    Cell from = a;
    double dx = b.x - a.x, dy = b.y - a.y;
    double n = std::max(std::ceil(std::max(std::abs(dx), std::abs(dy))), 1.0);
    std::pair<double, double> range = *part;
    if (n > 1e12) {  // longer than any grid by far: step the visible part alone
        from = {a.x + dx * part->first, a.y + dy * part->first};
        dx *= part->second - part->first, dy *= part->second - part->first;
        n = std::max(std::ceil(std::max(std::abs(dx), std::abs(dy))), 1.0);
        range = {0, 1};
    }
    const double first = std::max(std::floor(range.first * n) - 1, 0.0);
    const double last = std::min(std::ceil(range.second * n) + 1, n);
    for (double s = first; s <= last; ++s)
        stamp(img, g, std::round(from.x + dx * s / n), std::round(from.y + dy * s / n), brush, colour);
}

}  // namespace

vorlik_engine::Result<Comparison> overlay(const std::string& path, const OverlayOptions& o,
                                          const std::vector<OverlayCurve>& curves) {
    if (!(std::isfinite(o.mm_per_px) && o.mm_per_px > 0))
        return Error{"mm_per_px must be more than 0 (picture_measure gives it)"};
    if (!std::isfinite(o.origin_x) || !std::isfinite(o.origin_y))
        return Error{"origin is [x, y] in the picture's pixels"};
    auto image = vorlik_engine::read_image_rgb(path);
    if (!image) return image.error();
    const auto W = std::size_t(image.value().width), H = std::size_t(image.value().height);
    const Rect area = o.crop.value_or(Rect{0, 0, uint32_t(W), uint32_t(H)});
    if (auto outside = crop_outside(area, W, H)) return Error{*outside};
    const Picture& src = image.value().rgb;

    const Grid g(area, o.mm_per_px);
    const std::size_t U = g.U, V = g.V, n = g.cells();
    Picture cells(n * 3);
    Mask ignored(U, V);
    for (std::size_t r = 0; r < V; ++r) {
        const std::size_t py = std::min(std::size_t(g.y0) + std::size_t((double(r) + 0.5) * g.t), H - 1);
        for (std::size_t c = 0; c < U; ++c) {
            const std::size_t px = std::min(std::size_t(g.x0) + std::size_t((double(c) + 0.5) * g.t), W - 1);
            std::memcpy(&cells[(r * U + c) * 3], &src[(py * W + px) * 3], 3);
            ignored.bits[r * U + c] =
                inside_any(o.ignore, g.x0 + g.t * (double(c) + 0.5), g.y0 + g.t * (double(r) + 0.5));
        }
    }

    const bool grid = o.background == Background::Grid ||
                      (o.background == Background::Auto && looks_like_grid(cells, U, V));
    Mask P = cut_out(cells, U, V, o.threshold, grid).mask;
    for (std::size_t k = 0; k < n; ++k)
        if (ignored.bits[k]) P.bits[k] = 0;
    const double amount = o.fill_thin.value_or(default_thin_amount(cells, U, V, grid));
    if (amount > 0) fill_thin_holes(P, amount);

    // Closed outlines, each a hole when an odd number of others hold it. The
    // innermost outline over a cell decides, so an island drawn inside an
    // opening is metal again while overlapping strokes stay one area.
    std::vector<std::size_t> outlineIndex;
    std::vector<Polygon> outlines;
    for (std::size_t i = 0; i < curves.size(); ++i)
        if (curves[i].closed && curves[i].points.size() > 2) {
            outlineIndex.push_back(i);
            outlines.push_back(cellsOf(curves[i], o, g));
        }
    std::vector<int32_t> depth(n, -1);
    json outlineFigures = json::array();
    for (std::size_t i = 0; i < outlines.size(); ++i) {
        int32_t holders = 0;
        for (std::size_t j = 0; j < outlines.size(); ++j)
            if (j != i && containedIn(outlines[i], outlines[j])) ++holders;
        const Mask fill = scanFill(outlines[i], g);
        std::size_t filled = 0, onPiece = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (!fill.bits[k]) continue;
            depth[k] = std::max(depth[k], holders);
            ++filled;
            onPiece += P.bits[k];
        }
        outlineFigures.push_back(json{{"curve", outlineIndex[i]}, {"on_piece_pct", percent(onPiece, filled)}});
    }
    Mask O(U, V);
    for (std::size_t k = 0; k < n; ++k) O.bits[k] = depth[k] >= 0 && depth[k] % 2 == 0;

    const std::size_t r = std::max<std::size_t>(std::max(U, V) / 200, 2);
    const Mask dO = morph(O, r, true), dP = morph(P, r, true);
    std::size_t piece = 0, both = 0, outlineOnly = 0, pictureOnly = 0;
    const double fadedBy = 0.45, fadedAdd = 140.25;
    Picture img(n * 3);
    for (std::size_t k = 0; k < n; ++k) {
        double f[3];
        for (int c = 0; c < 3; ++c) f[c] = fadedBy * cells[3 * k + c] + fadedAdd;
        if (!ignored.bits[k]) {
            piece += P.bits[k];
            both += O.bits[k] & P.bits[k];
            if (O.bits[k] && !dP.bits[k]) {
                ++outlineOnly;
                f[0] = 0.5 * f[0] + 117.5, f[1] = 0.5 * f[1] + 30, f[2] = 0.5 * f[2] + 30;
            } else if (P.bits[k] && !dO.bits[k]) {
                ++pictureOnly;
                f[0] = 0.55 * f[0] + 27, f[1] = 0.55 * f[1] + 54, f[2] = 0.55 * f[2] + 105.75;
            }
        }
        for (int c = 0; c < 3; ++c) img[3 * k + c] = channel(f[c]);
    }

    json lines = json::array();
    for (std::size_t i = 0; i < curves.size(); ++i)
        if (!curves[i].closed) lines.push_back(lineFigures(cellsOf(curves[i], o, g), i, P, g));

    const Mask EO = edge_of(O), EP = edge_of(P);
    json outlineToPicture = edgeDistances(EO, EP, ignored, g.K);
    json pictureToOutline = edgeDistances(EP, EO, ignored, g.K);

    const auto brush = int64_t(std::max(round_to(double(std::max(U, V)) / 450, 0), 1.0)) / 2;
    for (const OverlayCurve& curve : curves) {
        const Polygon p = cellsOf(curve, o, g);
        const Rgb colour = curve.closed ? Rgb{20, 40, 160} : Rgb{210, 20, 20};
        for (std::size_t i = 0; i + 1 < p.size(); ++i) drawSegment(img, g, p[i], p[i + 1], brush, colour);
        if (curve.closed && !p.empty()) drawSegment(img, g, p.back(), p.front(), brush, colour);
    }
    auto encoded = png(img, U, V);
    if (!encoded) return encoded.error();

    const std::size_t either = both + outlineOnly + pictureOnly;
    json result{
        {"overlap", either ? round_to(double(both) / double(either), 3) : 0.0},
        {"outline_only_pct", percent(outlineOnly, piece)},
        {"picture_only_pct", percent(pictureOnly, piece)},
        {"outline_to_picture_edge", std::move(outlineToPicture)},
        {"picture_to_outline_edge", std::move(pictureToOutline)},
        {"outlines", std::move(outlineFigures)},
        {"lines", std::move(lines)},
        {"mm_per_image_px", round_to(g.K, 4)},
        {"edge_tolerance_mm", round_to(g.K * double(r), 3)},
        {"note", outlines.empty() ? "no closed outlines: only the centre lines are drawn (stroke them without a "
                                    "thickness to see the strokes' outlines)"
                                  : ""},
    };
    return Comparison{std::move(result), std::move(encoded.value())};
}

}  // namespace vorlik_render::compare
