// Reference pictures: loading with the piece found against the backdrop,
// the plane operations (sample, blur, grow and narrow, outline distance)
// and placing a picture over an object.
#include "sculpt/picture.h"

#include "sculpt/picture_decode.h"

#include "kernel/base/file_input.h"
#include "kernel/base/large_buffer.h"
#include "kernel/picture/picture.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace vorlik_sculpt::project {

namespace {

// The k-th smallest value, counted from 0, found by partial ordering, so the caller's vector comes
// back rearranged. k must be below the size. For an even count, size / 2 picks the upper of the
// two middle values.
float nth(std::vector<float>& values, std::size_t k) {
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(k), values.end());
    return values[k];
}

using Bytes = std::vector<std::uint8_t>;

// Columns handled together by one task of a column pass: each walks the
// plane row by row with one running value per column.
constexpr std::size_t kColumnBlock = 256;

// Runs f(lo, hi) over row (or column) ranges on the pool.
template <typename F>
void over(std::size_t n, std::size_t grain, const F& f) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { f(r.begin(), r.end()); });
}

// One box pass of 2r + 1 values along a row of n values.
void box_row(const float* in, float* out, std::size_t n, std::size_t r) {
    // n must be at least 1, or this wraps round. `out` must not overlap `in`, since values leaving
    // the window are read again after their place in `out` has been written.
    const std::size_t last = n - 1;
    const auto at = [&](std::size_t i) { return in[std::min(i, last)]; };
    // The window at x = 0 holds r copies of the first value for the places left of the row, then
    // values 0 to r. With r = 1 and a row of 3, 6, 9 the sums are 3 + 3 + 6 = 12, then 18 and 24,
    // giving 4, 6, 8.
    double sum = double(r) * in[0];
    for (std::size_t i = 0; i <= r; ++i) sum += at(i);
    const double scale = 1.0 / double(2 * r + 1);
    for (std::size_t x = 0; x < n; ++x) {
        out[x] = float(sum * scale);
        sum += at(x + r + 1);
        sum -= in[x >= r ? x - r : 0];
    }
}

// The same pass along kRows rows of a w-wide plane at once: each row's sum
// takes the same additions in the same order as box_row, and the rows'
// chains of additions overlap.
constexpr std::size_t kRows = 8;
void box_rows(const float* in, float* out, std::size_t w, std::size_t r) {
    const std::size_t last = w - 1;
    double sum[kRows];
    for (std::size_t k = 0; k < kRows; ++k) {
        const float* row = in + k * w;
        sum[k] = double(r) * row[0];
        for (std::size_t i = 0; i <= r; ++i) sum[k] += row[std::min(i, last)];
    }
    const double scale = 1.0 / double(2 * r + 1);
    for (std::size_t x = 0; x < w; ++x) {
        // Both ends of the window clamp to the row, so the edge values repeat beyond it and the
        // divisor stays 2r + 1 throughout.
        const std::size_t add = std::min(x + r + 1, last), drop = x >= r ? x - r : 0;
        for (std::size_t k = 0; k < kRows; ++k) {
            out[k * w + x] = float(sum[k] * scale);
            sum[k] += in[k * w + add];
            sum[k] -= in[k * w + drop];
        }
    }
}

// The same box pass down columns [x0, x1) of a w-wide plane of h rows,
// walking rows so every read is contiguous; each column's sum takes the
// same additions in the same order as a pass along it would.
void box_columns(const float* in, float* out, std::size_t w, std::size_t h, std::size_t r, std::size_t x0,
                 std::size_t x1, std::vector<double>& sum) {
    const std::size_t m = x1 - x0, last = h - 1;
    sum.assign(m, 0.0);
    // Rows past the bottom read as the last row. The rows above the top are covered by the r
    // copies of row 0 put into the sums below.
    const auto row = [&](std::size_t y) { return in + std::min(y, last) * w + x0; };
    for (std::size_t k = 0; k < m; ++k) sum[k] = double(r) * row(0)[k];
    for (std::size_t i = 0; i <= r; ++i) {
        const float* a = row(i);
        for (std::size_t k = 0; k < m; ++k) sum[k] += a[k];
    }
    const double scale = 1.0 / double(2 * r + 1);
    for (std::size_t y = 0; y < h; ++y) {
        float* o = out + y * w + x0;
        const float* add = row(y + r + 1);
        const float* drop = row(y >= r ? y - r : 0);
        for (std::size_t k = 0; k < m; ++k) {
            o[k] = float(sum[k] * scale);
            sum[k] += add[k];
            sum[k] -= drop[k];
        }
    }
}

// One pass of grow or narrow along a row: a running count of set pixels
// in the window, which holds only pixels inside the picture.
void morph_row(const std::uint8_t* in, std::uint8_t* out, std::size_t n, std::size_t r, bool grow) {
    std::size_t count = 0;
    // Input bytes must be 0 or 1, because they are added up as a count.
    for (std::size_t i = 0; i <= std::min(r, n - 1); ++i) count += in[i];
    for (std::size_t x = 0; x < n; ++x) {
        const std::size_t lo = x >= r ? x - r : 0, hi = std::min(n - 1, x + r);
        // Grow needs one set pixel in the window, narrow needs a full one. As the window is
        // clipped to the picture, narrowing does not eat inward from the border. With r = 1, the
        // row 0 1 0 0 0 grows to 1 1 1 0 0 and narrows to 1 1 0 0 0, so the first pixel stays set.
        out[x] = grow ? count > 0 : count == hi - lo + 1;
        if (x + r + 1 < n) count += in[x + r + 1];
        if (x >= r) count -= in[x - r];
    }
}

// The same pass down columns [x0, x1), walking rows.
void morph_columns(const std::uint8_t* in, std::uint8_t* out, std::size_t w, std::size_t h, std::size_t r, bool grow,
                   std::size_t x0, std::size_t x1, std::vector<std::uint32_t>& count) {
    const std::size_t m = x1 - x0;
    count.assign(m, 0);
    for (std::size_t i = 0; i <= std::min(r, h - 1); ++i) {
        const std::uint8_t* a = in + i * w + x0;
        for (std::size_t k = 0; k < m; ++k) count[k] += a[k];
    }
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t lo = y >= r ? y - r : 0, hi = std::min(h - 1, y + r);
        const auto full = std::uint32_t(hi - lo + 1);
        std::uint8_t* o = out + y * w + x0;
        for (std::size_t k = 0; k < m; ++k) o[k] = grow ? count[k] > 0 : count[k] == full;
        // A row enters or leaves the counts only if it exists, which keeps them in step with the
        // clipped window that `full` measures.
        if (y + r + 1 < h) {
            const std::uint8_t* a = in + (y + r + 1) * w + x0;
            for (std::size_t k = 0; k < m; ++k) count[k] += a[k];
        }
        if (y >= r) {
            const std::uint8_t* a = in + (y - r) * w + x0;
            for (std::size_t k = 0; k < m; ++k) count[k] -= a[k];
        }
    }
}

// Grow or narrow of a byte mask in place; `scratch` holds the row pass.
void morph_in_place(Bytes& mask, Bytes& scratch, std::size_t w, std::size_t h, unsigned radius, bool grow) {
    if (radius == 0 || w == 0 || h == 0) return;
    // Sized on the first call and reused when the same scratch is passed again for a mask of equal
    // size.
    if (scratch.size() != mask.size()) {
        gw::reserveLarge(scratch, mask.size());
        scratch.resize(mask.size());
    }
    // Rows go from mask to scratch, then columns from scratch back to mask, which together give a
    // square window of 2r + 1 pixels. The row pass must be complete first, since a column reads
    // rows written by other tasks.
    over(h, 16, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) morph_row(mask.data() + y * w, scratch.data() + y * w, w, radius, grow);
    });
    // Rounded up so that a partial block is covered: 600 columns make three blocks, the last from
    // 512 to 600.
    const std::size_t blocks = (w + kColumnBlock - 1) / kColumnBlock;
    over(blocks, 1, [&](std::size_t b0, std::size_t b1) {
        std::vector<std::uint32_t> count;
        for (std::size_t b = b0; b < b1; ++b)
            morph_columns(scratch.data(), mask.data(), w, h, radius, grow, b * kColumnBlock,
                          std::min(w, (b + 1) * kColumnBlock), count);
    });
}

// The (a, b) distance transform toward the pixels where `target` is set;
// each pixel's two steps lie side by side.
std::vector<float> distance_to(const Bytes& target, std::size_t w, std::size_t h) {
    // More than any real step count on either axis, so a real offer beats it. If no pixel is a
    // target, all keep (far, far) and end at a finite length: about 212 for a 100 by 50 plane.
    const auto far = std::uint32_t(w + h);
    struct Steps {
        std::uint32_t a, b;
    };
    std::vector<Steps> s;
    gw::reserveLarge(s, w * h);
    s.resize(w * h);
    over(h, 16, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) s[i].a = s[i].b = target[i] ? 0 : far;
    });
    // The squared length as a float, whose square root is the length.
    const auto square = [](std::uint64_t x, std::uint64_t y) { return float(x * x + y * y); };
    const auto offer = [&](std::size_t to, std::size_t from, std::uint32_t da, std::uint32_t db) {
        // A neighbour's steps plus the move to it make the candidate. Keeping the two counts
        // rather than a length lets the straight-line distance be worked out afresh at each offer,
        // instead of adding up step lengths.
        const std::uint32_t na = s[from].a + da, nb = s[from].b + db;
        // sqrt(p) < sqrt(q) only when p < q: the roots are taken only then.
        const float p = square(na, nb), q = square(s[to].a, s[to].b);
        // Two different squares can round to the same root. Such a tie keeps the steps already
        // there, as does an equal square.
        if (p < q && std::sqrt(p) < std::sqrt(q)) s[to] = {na, nb};
    };
    // The sweep down carries steps from the left and from the row above, and the sweep up does the
    // same from the right and below. Each offer uses results from the ones before it, so these
    // loops must stay in order and cannot be split among threads as the others are.
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t i = y * w + x;
            if (x > 0) offer(i, i - 1, 1, 0);
            if (y > 0) {
                offer(i, i - w, 0, 1);
                if (x > 0) offer(i, i - w - 1, 1, 1);
                if (x + 1 < w) offer(i, i - w + 1, 1, 1);
            }
        }
        // The pass back along the row starts at w - 2, the last pixel with a right neighbour, and
        // must finish before the next row reads this one.
        for (std::size_t x = w - 1; x-- > 0;) offer(y * w + x, y * w + x + 1, 1, 0);
    }
    for (std::size_t y = h; y-- > 0;) {
        for (std::size_t x = w; x-- > 0;) {
            const std::size_t i = y * w + x;
            if (x + 1 < w) offer(i, i + 1, 1, 0);
            if (y + 1 < h) {
                offer(i, i + w, 0, 1);
                if (x + 1 < w) offer(i, i + w + 1, 1, 1);
                if (x > 0) offer(i, i + w - 1, 1, 1);
            }
        }
        for (std::size_t x = 1; x < w; ++x) offer(y * w + x, y * w + x - 1, 1, 0);
    }
    std::vector<float> d;
    gw::reserveLarge(d, w * h);
    d.resize(w * h);
    const float cap = 4.0f * float(w + h);
    over(h, 16, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) d[i] = std::min(std::sqrt(square(s[i].a, s[i].b)), cap);
    });
    return d;
}

}  // namespace

commands::Outcome<Picture> Picture::load(const std::string& path) {
    // Read once, as a regular file within the picture cap: a FIFO would hold
    // the decoder for ever and a device such as /dev/zero never ends.
    std::string bytes, reason;
    if (!gw::readInputFile(path, std::uint64_t(gw::kMaxPictureFileBytes), bytes, reason))
        return commands::Failure{path + ": " + reason};
    std::size_t w = 0, h = 0;
    if (!decode_header(bytes, w, h, reason)) return commands::Failure{path + ": " + reason};
    if (w < 2 || h < 2) return commands::Failure{path + ": the picture is too small"};
    // Tested on the header's size, before the pixels are decoded, and multiplied in 64 bits so
    // that the product cannot wrap where size_t is narrower.
    if (std::uint64_t(w) * std::uint64_t(h) > kMostPixels)
        return commands::Failure{path + ": the picture is too large (at most 100 million pixels)"};
    RgbPixels rgb;
    if (!decode_rgb(bytes, rgb, w, h, reason)) return commands::Failure{path + ": " + reason};
    if (w < 2 || h < 2) return commands::Failure{path + ": the picture is too small"};
    // A borrowed pointer: it and `chroma`, which captures it, may be used only until `rgb` is
    // reset below.
    const unsigned char* px = rgb.get();
    // How coloured a pixel is: its largest channel less its smallest.
    const auto chroma = [px](std::size_t i) {
        const unsigned char* c = px + 3 * i;
        return float(std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]})) / 255.0f;
    };

    Picture p;
    p.width = w;
    p.height = h;
    const std::size_t n = w * h;
    gw::reserveLarge(p.grey, n);
    p.grey.resize(n);
    over(h, 16, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) {
            const float r = px[3 * i], g = px[3 * i + 1], b = px[3 * i + 2];
            p.grey[i] = (0.299f * r + 0.587f * g + 0.114f * b) / 255.0f;
        }
    });

    // Backdrop brightness per row from the bands at the left and right edges.
    const std::size_t band = std::max<std::size_t>(1, w / 60);
    std::vector<float> edge(h);
    over(h, 64, [&](std::size_t y0, std::size_t y1) {
        std::vector<float> values;
        for (std::size_t y = y0; y < y1; ++y) {
            values.clear();
            for (std::size_t x = 0; x < band; ++x) {
                values.push_back(p.grey[y * w + x]);
                values.push_back(p.grey[y * w + (w - 1 - x)]);
            }
            edge[y] = nth(values, values.size() / 2);
        }
    });
    const std::size_t s = std::max<std::size_t>(1, h / 40);
    std::vector<float> backdrop(h);
    for (std::size_t y = 0; y < h; ++y) {
        // The window shrinks at the top and bottom and the sum is divided by the rows really in
        // it. With 800 rows s is 20: a middle row averages 41 values, row 0 averages 21.
        const std::size_t lo = y >= s ? y - s : 0, hi = std::min(h - 1, y + s);
        double sum = 0;
        for (std::size_t k = lo; k <= hi; ++k) sum += edge[k];
        backdrop[y] = float(sum / double(hi - lo + 1));
    }

    // The border pixels, corners twice.
    std::vector<std::size_t> border;
    border.reserve(2 * w + 2 * h);
    for (std::size_t x = 0; x < w; ++x) border.push_back(x), border.push_back((h - 1) * w + x);
    for (std::size_t y = 0; y < h; ++y) border.push_back(y * w), border.push_back(y * w + w - 1);
    std::vector<float> diffs, chromas;
    for (const std::size_t i : border) {
        diffs.push_back(std::fabs(p.grey[i] - backdrop[i / w]));
        chromas.push_back(chroma(i));
    }
    // Nine tenths of the border pixels differ from the backdrop by no more than about this, so a
    // piece touching a small part of the border does not raise the threshold.
    const float v = nth(diffs, (9 * diffs.size()) / 10);
    // Twice the border's own spread plus a margin, held within limits: v = 0.04 gives 0.13, while
    // v = 0.2 would give 0.45 and is cut to 0.3.
    const float t = std::clamp(2.0f * v + 0.05f, 0.05f, 0.3f);
    // Colour counts as a sign of the piece only when the border's median is nearly grey. On a
    // tinted backdrop the test on chroma would mark the backdrop itself.
    const bool colourless = nth(chromas, chromas.size() / 2) < 0.04f;

    Bytes mask, scratch;
    gw::reserveLarge(mask, n);
    mask.resize(n);
    over(h, 16, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            const float b = backdrop[y];
            for (std::size_t i = y * w; i < (y + 1) * w; ++i)
                mask[i] = std::fabs(p.grey[i] - b) > t || (colourless && chroma(i) > 0.08f);
        }
    });
    rgb.reset();
    const unsigned r = unsigned(std::max<std::size_t>(2, std::max(w, h) / 90));
    // Growing first closes narrow breaks in the piece's edge, through which the fill below could
    // leak in, and narrowing then restores the size. The other order would erase thin parts
    // instead. For a longer side of 1800 pixels r is 20.
    morph_in_place(mask, scratch, w, h, r, true);
    morph_in_place(mask, scratch, w, h, r, false);

    // Backdrop is what the border reaches through pixels that are not piece
    // (four-way steps), filled a row run at a time.
    Bytes& reached = scratch;  // the morph's room, no longer needed
    // This wipes the scratch plane, so it has to follow the second morph, which still writes its
    // row pass there.
    reached.assign(n, 0);
    const auto free_at = [&](std::size_t i) { return !mask[i] && !reached[i]; };
    std::vector<std::size_t> seeds;
    for (const std::size_t i : border)
        if (free_at(i)) seeds.push_back(i);
    // Pushes the start of every run of free pixels of row y within [x0, x1].
    const auto seed_row = [&](std::size_t y, std::size_t x0, std::size_t x1) {
        const std::size_t row = y * w;
        for (std::size_t x = x0; x <= x1; ++x) {
            if (!free_at(row + x)) continue;
            seeds.push_back(row + x);
            while (x + 1 <= x1 && free_at(row + x + 1)) ++x;
        }
    };
    while (!seeds.empty()) {
        const std::size_t i = seeds.back();
        seeds.pop_back();
        // The same run can be seeded from several neighbouring runs, so a seed may have been
        // filled since it was pushed.
        if (!free_at(i)) continue;
        const std::size_t y = i / w, row = y * w;
        std::size_t x0 = i - row, x1 = x0;
        while (x0 > 0 && free_at(row + x0 - 1)) --x0;
        while (x1 + 1 < w && free_at(row + x1 + 1)) ++x1;
        std::fill(reached.begin() + std::ptrdiff_t(row + x0), reached.begin() + std::ptrdiff_t(row + x1 + 1),
                  std::uint8_t(1));
        // Looking only at the columns of this run, without one more at either end, is what keeps
        // the steps four-way: the fill cannot slip diagonally between two piece pixels.
        if (y > 0) seed_row(y - 1, x0, x1);
        if (y + 1 < h) seed_row(y + 1, x0, x1);
    }
    p.piece_mask.resize(n);
    // Whatever the border could not reach is piece, including backdrop seen through a closed hole
    // such as the inside of a ring.
    for (std::size_t i = 0; i < n; ++i) p.piece_mask[i] = !reached[i];
    return p;
}

float Picture::sample(const std::vector<float>& a, std::size_t w, std::size_t h, float u, float v) {
    return sample(a.data(), w, h, u, v);
}

float Picture::sample(const float* a, std::size_t w, std::size_t h, float u, float v) {
    // Pixel centres sit at (i + 0.5) / w, hence the half pixel taken off. At w = 4, u = 0.5 gives
    // 1.5, an even mix of columns 1 and 2. The clamp repeats the edge pixel over the outer half
    // pixel.
    const float px = std::clamp(u * float(w) - 0.5f, 0.0f, float(w - 1));
    const float py = std::clamp(v * float(h) - 0.5f, 0.0f, float(h - 1));
    const auto x0 = std::size_t(std::floor(px)), y0 = std::size_t(std::floor(py));
    const std::size_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const float fx = px - float(x0), fy = py - float(y0);
    return (1 - fy) * ((1 - fx) * a[x0 + y0 * w] + fx * a[x1 + y0 * w]) +
           fy * ((1 - fx) * a[x0 + y1 * w] + fx * a[x1 + y1 * w]);
}

PlaneBuffer plane_buffer(std::size_t count) {
    // At least one value is asked for, so that a count of zero does not risk a null result being
    // taken for a failed allocation.
    void* p = gw::mallocLarge(std::max<std::size_t>(count, 1) * sizeof(float));
    if (!p) throw std::bad_alloc();
    return PlaneBuffer(static_cast<float*>(p), &std::free);
}

void blur_into(const float* in, float* out, float* room, std::size_t w, std::size_t h, unsigned radius) {
    if (w == 0 || h == 0) return;
    if (radius == 0) {
        if (out != in)
            over(h, 16, [&](std::size_t y0, std::size_t y1) { std::copy(in + y0 * w, in + y1 * w, out + y0 * w); });
        return;
    }
    const std::size_t blocks = (w + kColumnBlock - 1) / kColumnBlock;
    // Three box passes in a row come close to a Gaussian. Each round goes through `room` and only
    // then writes `out`, so `in` and `out` may be the same plane, but `room` must be a separate
    // one of w * h values.
    for (int round = 0; round < 3; ++round) {
        const float* from = round == 0 ? in : out;
        over(h, 16, [&](std::size_t y0, std::size_t y1) {
            std::size_t y = y0;
            for (; y + kRows <= y1; y += kRows) box_rows(from + y * w, room + y * w, w, radius);
            for (; y < y1; ++y) box_row(from + y * w, room + y * w, w, radius);
        });
        over(blocks, 1, [&](std::size_t b0, std::size_t b1) {
            std::vector<double> sum;
            for (std::size_t k = b0; k < b1; ++k)
                box_columns(room, out, w, h, radius, k * kColumnBlock, std::min(w, (k + 1) * kColumnBlock), sum);
        });
    }
}

std::vector<float> blur(const std::vector<float>& values, std::size_t w, std::size_t h, unsigned radius) {
    if (radius == 0 || w == 0 || h == 0) return values;
    std::vector<float> out;
    gw::reserveLarge(out, values.size());
    out.resize(values.size());
    const PlaneBuffer room = plane_buffer(values.size());
    blur_into(values.data(), out.data(), room.get(), w, h, radius);
    return out;
}

std::vector<bool> morph(const std::vector<bool>& mask, std::size_t w, std::size_t h, unsigned radius, bool grow) {
    if (radius == 0 || w == 0 || h == 0) return mask;
    // Packed bits share bytes, so threads could not write neighbouring pixels independently. The
    // work is done on one byte per pixel and packed again at the end.
    Bytes out(mask.begin(), mask.end()), scratch;
    morph_in_place(out, scratch, w, h, radius, grow);
    return std::vector<bool>(out.begin(), out.end());
}

std::vector<float> outline_distance(const Picture& picture) {
    const std::size_t w = picture.width, h = picture.height;
    Bytes inside(w * h), outside(w * h);
    over(h, 16, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t i = y0 * w; i < y1 * w; ++i) inside[i] = picture.piece_mask[i], outside[i] = !inside[i];
    });
    // The two transforms are independent: one each on two threads.
    std::vector<float> din, dout;
    tbb::parallel_invoke([&] { din = distance_to(inside, w, h); }, [&] { dout = distance_to(outside, w, h); });
    std::vector<float>& out = din;  // written in place, each pixel from itself
    over(h, 16, [&](std::size_t y0, std::size_t y1) {
        // The outline lies halfway between the centres of a piece pixel and its backdrop
        // neighbour. Both are 1 from the other kind, so they become -0.5 and 0.5, with zero
        // between them.
        for (std::size_t i = y0 * w; i < y1 * w; ++i) out[i] = inside[i] ? 0.5f - dout[i] : din[i] - 0.5f;
    });
    // `out` is a reference, so a plain return could copy the whole plane; the move hands over the
    // storage of `din`.
    return std::move(out);
}

}  // namespace vorlik_sculpt::project

namespace vorlik_sculpt::commands {

namespace {

struct ViewAxes {
    std::string_view name;
    Vec3 forward, up;
};

// `forward` points away from the viewer. Right is forward x up, so the front view, with forward +y
// and up +z, has +x on the right.
constexpr ViewAxes kViews[] = {
    {"front", {0, 1, 0}, {0, 0, 1}}, {"back", {0, -1, 0}, {0, 0, 1}}, {"left", {1, 0, 0}, {0, 0, 1}},
    {"right", {-1, 0, 0}, {0, 0, 1}}, {"top", {0, 0, -1}, {0, 1, 0}}, {"bottom", {0, 0, 1}, {0, -1, 0}},
};

}  // namespace

Outcome<project::PlacedPicture> picture_at(const doc::Document& document, std::size_t index, const json& params) {
    const auto image = text(params, "image");
    if (!image) return Failure{"needs \"image\": the picture's path"};
    auto picture = project::Picture::load(*image);
    if (!picture) return picture.failure();
    const ViewAxes* view = &kViews[0];
    if (const auto name = text(params, "view")) {
        view = nullptr;
        for (const ViewAxes& v : kViews)
            if (v.name == *name) view = &v;
        if (!view) return Failure{"view is front, back, left, right, top or bottom"};
    }
    const auto box = document.objects[index]->mesh.bounds();
    if (!box) return Failure{"the object is empty"};
    project::PlacedPicture placed;
    project::Placement& pl = placed.placement;
    pl.forward = view->forward;
    pl.up = view->up;
    pl.right = normalized_or_zero(cross(pl.forward, pl.up));
    const Vec3 middle = (box->min + box->max) * 0.5f;
    pl.center = v3(params, "center").value_or(middle);
    Vec3 corners[8];
    // The bits of k choose the minimum or maximum per axis: k = 5 is maximum x, minimum y, maximum
    // z.
    for (int k = 0; k < 8; ++k)
        corners[k] = {k & 1 ? box->max.x : box->min.x, k & 2 ? box->max.y : box->min.y, k & 4 ? box->max.z : box->min.z};
    float width = 0.0f;
    if (const auto given = num(params, "width")) {
        width = *given;
    } else {
        // Measured from the box's middle even when another centre is given, so the default is the
        // object's full width as seen in this view: x from -10 to 30 gives 40.
        for (const Vec3& k : corners) width = std::max(width, 2.0f * std::fabs(dot(pl.right, k - middle)));
    }
    // Kept above zero because Silhouette::value divides by both the width and the height derived
    // from it.
    pl.width = std::max(width, 0.001f);
    pl.height = pl.width * float(picture->height) / float(picture->width);
    placed.front = -std::numeric_limits<float>::infinity();
    placed.back = std::numeric_limits<float>::infinity();
    for (const Vec3& k : corners) {
        // Depth counts toward the viewer from the placement's centre, the same measure
        // Pillow::value uses, so `front` is the largest value and `back` the smallest. In the
        // front view with the centre at y = 0, a corner at y = -5 has depth 5.
        const float z = -dot(pl.forward, k - pl.center);
        placed.front = std::max(placed.front, z);
        placed.back = std::min(placed.back, z);
    }
    placed.picture = std::move(*picture);
    return placed;
}

}  // namespace vorlik_sculpt::commands
