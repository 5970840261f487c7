#include "render/compare_mask.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kernel/base/large_buffer.h"
#include "render/still_png.h"

namespace vorlik_render::compare {

Mask::Mask(std::size_t w, std::size_t h) : width(w), height(h) { gw::assignLarge(bits, w * h, uint8_t{0}); }

// The byte values summed eight at a time, in 16-bit lanes that cannot
// overflow within a block of 256 words.
std::size_t Mask::count() const {
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
    const uint8_t* data = bits.data();
    const std::size_t words = bits.size() / 8;
    std::size_t n = 0;
    for (std::size_t first = 0; first < words; first += 256) {
        uint64_t lanes = 0;
        for (std::size_t k = first; k < std::min(words, first + 256); ++k) {
            uint64_t v;
            std::memcpy(&v, data + 8 * k, 8);
            lanes += (v & kLow) + ((v >> 8) & kLow);
        }
        for (int shift = 0; shift < 64; shift += 16) n += (lanes >> shift) & 0xFFFF;
    }
    for (std::size_t i = 8 * words; i < bits.size(); ++i) n += data[i];
    return n;
}

namespace {

// The first and one past the last set pixel of a row; (0, 0) when none.
// Empty stretches are passed eight pixels at a time.
std::pair<std::size_t, std::size_t> setSpan(const uint8_t* row, std::size_t w) {
    auto emptyWord = [&](std::size_t at) {
        uint64_t v;
        std::memcpy(&v, row + at, 8);
        return v == 0;
    };
    std::size_t lo = 0;
    while (lo + 8 <= w && emptyWord(lo)) lo += 8;
    while (lo < w && !row[lo]) ++lo;
    if (lo == w) return {0, 0};
    std::size_t hi = w;
    while (hi >= lo + 8 && emptyWord(hi - 8)) hi -= 8;
    while (!row[hi - 1]) --hi;
    return {lo, hi};
}

}  // namespace

std::optional<std::array<double, 4>> Mask::bbox() const {
    std::size_t x0 = width, y0 = height, x1 = 0, y1 = 0;
    bool any = false;
    for (std::size_t y = 0; y < height; ++y) {
        const auto [lo, hi] = setSpan(bits.data() + y * width, width);
        if (lo == hi) continue;
        any = true;
        x0 = std::min(x0, lo);
        x1 = std::max(x1, hi - 1);
        y0 = std::min(y0, y);
        y1 = y;
    }
    if (!any) return std::nullopt;
    return std::array<double, 4>{double(x0), double(y0), double(x1 + 1), double(y1 + 1)};
}

// The sums run over each row's set span alone: the pixels left out add
// nothing, and the order of the additions stays the same.
Moments Mask::moments() const {
    std::vector<std::pair<std::size_t, std::size_t>> spans(height);
    for (std::size_t y = 0; y < height; ++y) spans[y] = setSpan(bits.data() + y * width, width);
    double n = 0, sx = 0, sy = 0;
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = spans[y].first; x < spans[y].second; ++x)
            if (bits[y * width + x]) {
                n += 1;
                sx += double(x) + 0.5;
                sy += double(y) + 0.5;
            }
    if (n == 0) return {};
    const double cx = sx / n, cy = sy / n;
    double m20 = 0, m02 = 0, m11 = 0;
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = spans[y].first; x < spans[y].second; ++x)
            if (bits[y * width + x]) {
                const double dx = double(x) + 0.5 - cx, dy = double(y) + 0.5 - cy;
                m20 += dx * dx;
                m02 += dy * dy;
                m11 += dx * dy;
            }
    return {n, cx, cy, 0.5 * std::atan2(2 * m11, m20 - m02)};
}

std::vector<std::size_t> border_pixels(std::size_t w, std::size_t h) {
    std::vector<std::size_t> out;
    out.reserve(2 * w + 2 * h);
    for (std::size_t x = 0; x < w; ++x) {
        out.push_back(x);
        out.push_back((h - 1) * w + x);
    }
    for (std::size_t y = 0; y < h; ++y) {
        out.push_back(y * w);
        out.push_back(y * w + w - 1);
    }
    return out;
}

std::array<uint8_t, 3> border_median(const Picture& rgb, std::size_t w, std::size_t h) {
    const auto border = border_pixels(w, h);
    std::array<uint8_t, 3> out{};
    std::vector<uint8_t> values(border.size());
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < border.size(); ++i) values[i] = rgb[border[i] * 3 + c];
        const std::size_t mid = values.size() / 2;
        std::nth_element(values.begin(), values.begin() + mid, values.end());
        out[c] = values[mid];
    }
    return out;
}

namespace {

// Windows of any size by doubling: after the passes with shifts 1, 2, 4, ...
// each byte holds the OR (grow) or AND (shrink) of the next 2^k bytes, and
// two such spans overlap to cover the window. Eight bytes go at a time,
// and the column pass is the same operation with a whole row as the shift.
// A pixel's window is clipped to the picture: outside counts as unset when
// growing and as set when shrinking.
void combineAhead(uint8_t* data, std::size_t count, std::size_t shift, bool grow) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, data + i, 8);
        std::memcpy(&b, data + i + shift, 8);
        a = grow ? a | b : a & b;
        std::memcpy(data + i, &a, 8);
    }
    for (; i < count; ++i) data[i] = grow ? data[i] | data[i + shift] : data[i] & data[i + shift];
}

void combineInto(uint8_t* dst, const uint8_t* a, const uint8_t* b, std::size_t count, bool grow) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        x = grow ? x | y : x & y;
        std::memcpy(dst + i, &x, 8);
    }
    for (; i < count; ++i) dst[i] = grow ? a[i] | b[i] : a[i] & b[i];
}

// `lines` lines of `unit` bytes from data, padded: the window of `window`
// lines starting at line i is combined into dst's line i, for `out` lines.
void windowed(uint8_t* data, std::size_t lines, std::size_t unit, std::size_t window, std::size_t out,
              uint8_t* dst, bool grow) {
    std::size_t span = 1;
    for (; 2 * span <= window; span *= 2) combineAhead(data, (lines - span) * unit, span * unit, grow);
    combineInto(dst, data, data + (window - span) * unit, out * unit, grow);
}

template <class T>
void chamfer(std::vector<T>& d, std::size_t w, std::size_t h, T diagonal) {
    auto relax = [&](std::size_t i, std::size_t j, T weight) {
        const T v = d[j] + weight;
        if (v < d[i]) d[i] = v;
    };
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            if (x > 0) relax(i, i - 1, T(1));
            if (y > 0) {
                if (x > 0) relax(i, i - w - 1, diagonal);
                relax(i, i - w, T(1));
                if (x + 1 < w) relax(i, i - w + 1, diagonal);
            }
        }
    for (std::size_t y = h; y-- > 0;)
        for (std::size_t x = w; x-- > 0;) {
            const std::size_t i = y * w + x;
            if (x + 1 < w) relax(i, i + 1, T(1));
            if (y + 1 < h) {
                if (x + 1 < w) relax(i, i + w + 1, diagonal);
                relax(i, i + w, T(1));
                if (x > 0) relax(i, i + w - 1, diagonal);
            }
        }
}

}  // namespace

bool inside_any(const std::vector<Rect>& rects, double px, double py) {
    for (const Rect& r : rects)
        if (double(r.x) <= px && px < double(r.x) + double(r.width) && double(r.y) <= py &&
            py < double(r.y) + double(r.height))
            return true;
    return false;
}

Mask morph(const Mask& mask, std::size_t r, bool grow) {
    if (r == 0 || mask.bits.empty()) return mask;
    const std::size_t w = mask.width, h = mask.height;
    const uint8_t outside = grow ? 0 : 1;
    // A window reaching past the whole line sees the same pixels as one
    // reaching just to its ends.
    const std::size_t rx = std::min(r, w), ry = std::min(r, h);
    // The rows' results, with ry lines of padding above and below.
    std::vector<uint8_t> rows((h + 2 * ry) * w, outside);
    std::vector<uint8_t> line(w + 2 * rx, outside);
    for (std::size_t y = 0; y < h; ++y) {
        std::memcpy(line.data() + rx, mask.bits.data() + y * w, w);
        std::fill(line.begin(), line.begin() + std::ptrdiff_t(rx), outside);
        std::fill(line.end() - std::ptrdiff_t(rx), line.end(), outside);
        windowed(line.data(), w + 2 * rx, 1, 2 * rx + 1, w, rows.data() + (y + ry) * w, grow);
    }
    Mask out(mask.width, mask.height);
    windowed(rows.data(), h + 2 * ry, w, 2 * ry + 1, h, out.bits.data(), grow);
    return out;
}

Mask closed(Mask mask, std::size_t r) { return morph(morph(mask, r, true), r, false); }

std::vector<float> distance_to(const Mask& mask) {
    std::vector<float> d(mask.bits.size());
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = mask.bits[i] ? 0.0f : 1e9f;
    chamfer<float>(d, mask.width, mask.height, 1.4142f);
    return d;
}

Mask edge_of(const Mask& mask) {
    const std::size_t w = mask.width, h = mask.height;
    Mask out(w, h);
    if (w == 0 || h == 0) return out;
    for (std::size_t y = 0; y < h; ++y) {
        const uint8_t* row = mask.bits.data() + y * w;
        uint8_t* dst = out.bits.data() + y * w;
        if (y == 0 || y + 1 == h || w < 3) {
            for (std::size_t x = 0; x < w; ++x) dst[x] = row[x] != 0;
            continue;
        }
        const uint8_t* up = row - w;
        const uint8_t* down = row + w;
        dst[0] = row[0] != 0;
        for (std::size_t x = 1; x + 1 < w; ++x)
            dst[x] = (row[x] != 0) & ((row[x - 1] == 0) | (row[x + 1] == 0) | (up[x] == 0) | (down[x] == 0));
        dst[w - 1] = row[w - 1] != 0;
    }
    return out;
}

Mask edges(const Picture& rgb, std::size_t w, std::size_t h, const Mask& inside) {
    Mask out(w, h);
    if (w < 3 || h < 3) return out;
    // Each pixel's luminance once, three rows kept: the window reads every
    // value up to eight times.
    std::vector<double> rows(3 * w);
    auto lumaRow = [&](std::size_t y) {
        double* dst = rows.data() + (y % 3) * w;
        const uint8_t* p = rgb.data() + 3 * y * w;
        for (std::size_t x = 0; x < w; ++x) dst[x] = 0.3 * p[3 * x] + 0.59 * p[3 * x + 1] + 0.11 * p[3 * x + 2];
    };
    std::size_t ready = 0;  // the rows before it are made, the last three kept
    for (std::size_t y = 1; y + 1 < h; ++y) {
        const uint8_t* in = inside.bits.data() + y * w;
        const auto [lo, hi] = setSpan(in, w);
        const std::size_t x0 = std::max<std::size_t>(lo, 1), x1 = std::min(hi, w - 1);
        if (x0 >= x1) continue;
        for (std::size_t row = std::max(ready, y - 1); row <= y + 1; ++row) lumaRow(row);
        ready = y + 2;
        const double* up = rows.data() + ((y - 1) % 3) * w;
        const double* mid = rows.data() + (y % 3) * w;
        const double* down = rows.data() + ((y + 1) % 3) * w;
        uint8_t* dst = out.bits.data() + y * w;
        for (std::size_t x = x0; x < x1; ++x) {
            if (!in[x]) continue;
            const double tl = up[x - 1], t = up[x], tr = up[x + 1];
            const double l = mid[x - 1], r = mid[x + 1];
            const double bl = down[x - 1], b = down[x], br = down[x + 1];
            const double gx = (tr + 2 * r + br) - (tl + 2 * l + bl);
            const double gy = (bl + 2 * b + br) - (tl + 2 * t + tr);
            dst[x] = std::sqrt(gx * gx + gy * gy) > 90;
        }
    }
    return out;
}

namespace {

struct Span {
    std::size_t y, x0, x1;  // [x0, x1)
};

// Scanline flood over the 4-connected pixels of value `from`, turning them
// into `to`; hands each horizontal span to `visit`. Explicit stack.
template <class Visit>
void floodSpans(std::vector<uint8_t>& state, std::size_t w, std::size_t h, std::size_t sx, std::size_t sy,
                uint8_t from, uint8_t to, std::vector<std::pair<std::size_t, std::size_t>>& stack, Visit&& visit) {
    stack.assign(1, {sx, sy});
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        uint8_t* row = state.data() + y * w;
        if (row[x] != from) continue;
        std::size_t l = x, r = x + 1;
        while (l > 0 && row[l - 1] == from) --l;
        while (r < w && row[r] == from) ++r;
        std::fill(row + l, row + r, to);
        visit(Span{y, l, r});
        for (const std::size_t ny : {y - 1, y + 1}) {
            if ((ny == y - 1 && y == 0) || ny >= h) continue;
            const uint8_t* next = state.data() + ny * w;
            bool inRun = false;
            for (std::size_t k = l; k < r; ++k) {
                const bool open = next[k] == from;
                if (open && !inRun) stack.push_back({k, ny});
                inRun = open;
            }
        }
    }
}

// The deepest chamfer distance from the piece over one enclosed area. Its
// nearest piece pixels lie within its box grown by one, so the field is
// made over that box alone: an opening costs its own size, not the picture's.
double deepestInside(const Mask& mask, const std::vector<Span>& spans) {
    std::size_t x0 = mask.width, y0 = mask.height, x1 = 0, y1 = 0;
    for (const Span& s : spans) {
        x0 = std::min(x0, s.x0);
        x1 = std::max(x1, s.x1);
        y0 = std::min(y0, s.y);
        y1 = std::max(y1, s.y + 1);
    }
    x0 = x0 > 0 ? x0 - 1 : 0;
    y0 = y0 > 0 ? y0 - 1 : 0;
    x1 = std::min(mask.width, x1 + 1);
    y1 = std::min(mask.height, y1 + 1);
    const std::size_t bw = x1 - x0, bh = y1 - y0;
    std::vector<double> d(bw * bh);
    for (std::size_t y = 0; y < bh; ++y)
        for (std::size_t x = 0; x < bw; ++x) d[y * bw + x] = mask.bits[(y + y0) * mask.width + x + x0] ? 0.0 : 1e9;
    chamfer<double>(d, bw, bh, std::sqrt(2.0));
    double deepest = 0;
    for (const Span& s : spans)
        for (std::size_t x = s.x0; x < s.x1; ++x) deepest = std::max(deepest, d[(s.y - y0) * bw + x - x0]);
    return deepest;
}

}  // namespace

std::size_t fill_thin_holes(Mask& mask, double amount) {
    const auto box = mask.bbox();
    if (!box) return 0;
    const std::size_t w = mask.width, h = mask.height;
    const double limit = amount * std::max((*box)[2] - (*box)[0], (*box)[3] - (*box)[1]);
    // 0 background not yet reached, 1 piece, 2 reached.
    std::vector<uint8_t> state(mask.bits);
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    const auto nothing = [](const Span&) {};
    for (std::size_t x = 0; x < w; ++x) {
        floodSpans(state, w, h, x, 0, 0, 2, stack, nothing);
        floodSpans(state, w, h, x, h - 1, 0, 2, stack, nothing);
    }
    for (std::size_t y = 0; y < h; ++y) {
        floodSpans(state, w, h, 0, y, 0, 2, stack, nothing);
        floodSpans(state, w, h, w - 1, y, 0, 2, stack, nothing);
    }
    // What is left unreached is enclosed; each area is judged against the
    // piece as it was, and filled only once all are judged.
    std::vector<Span> spans, toFill;
    std::size_t filled = 0;
    for (std::size_t i = 0; i < state.size(); ++i) {
        if (state[i] != 0) continue;
        spans.clear();
        floodSpans(state, w, h, i % w, i / w, 0, 2, stack, [&](const Span& s) { spans.push_back(s); });
        if (!(deepestInside(mask, spans) < limit)) continue;
        toFill.insert(toFill.end(), spans.begin(), spans.end());
        ++filled;
    }
    for (const Span& s : toFill) std::fill(mask.bits.begin() + s.y * w + s.x0, mask.bits.begin() + s.y * w + s.x1, 1);
    return filled;
}

double default_thin_amount(const Picture& rgb, std::size_t w, std::size_t h, bool grid) {
    if (grid || w == 0 || h == 0) return 0;
    for (std::size_t i : border_pixels(w, h))
        if (rgb[3 * i] < 250 || rgb[3 * i + 1] < 250 || rgb[3 * i + 2] < 250) return 0;
    return 0.035;
}

vorlik_engine::Result<std::vector<uint8_t>> png(const Picture& rgb, std::size_t w, std::size_t h) {
    if (w > std::numeric_limits<uint32_t>::max() || h > std::numeric_limits<uint32_t>::max())
        return vorlik_engine::Error{"png: the picture is too large"};
    return still::encode_png_rgb(rgb, uint32_t(w), uint32_t(h));
}

double round_to(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

}  // namespace vorlik_render::compare
