/*
 * Finds connected pieces, grows or shrinks masks and measures distances by splitting each job into
 * runs, rows and columns, which keeps the cost independent of the radius. The thin-mark removal
 * builds on the others: one distance pass finds the pixels deep inside a shape, a second measures
 * how far every pixel lies from those, and label() groups what is too far away into marks. A
 * breadth-first walk from where the marks join the kept shape then decides which are cleared.
 */
#include "kernel/regions/pixel_mask.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "kernel/base/large_buffer.h"

namespace gw {

namespace {

// Stands for an infinite squared distance. Adding a squared offset such as 10000 * 10000 = 1e8
// rounds back to 1e20 in float, so a line without unset pixels keeps this value.
constexpr float kFar = 1e20f;

// Felzenszwalb and Huttenlocher's lower envelope of parabolas over one line
// of n samples; f is read from and written back to `line`.
void envelope(float* line, int64_t n, std::vector<int64_t>& v, std::vector<float>& z,
              std::vector<float>& f) {
    // The samples are copied because the second pass overwrites `line` while still reading the old
    // values.
    f.assign(line, line + n);
    int64_t k = 0;
    v[0] = 0;
    z[0] = -kFar;
    z[1] = kFar;
    const auto meet = [&](int64_t q, int64_t p) {
        return ((f[q] + static_cast<float>(q * q)) - (f[p] + static_cast<float>(p * p))) /
               static_cast<float>(2 * q - 2 * p);
    };
    // v holds the centres of the parabolas on the envelope, and parabola k is lowest from z[k] to
    // z[k + 1]. A new one that meets the last at or before z[k] hides it completely, so that one
    // is popped. The caller must give v at least n entries and z at least n + 1.
    for (int64_t q = 1; q < n; ++q) {
        float s = meet(q, v[k]);
        while (k > 0 && s <= z[k]) s = meet(q, v[--k]);
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = kFar;
    }
    // Sample positions only rise, so k never has to step back and the pass stays linear. Samples
    // 0, far, far, 0 become 0, 1, 1, 0.
    k = 0;
    for (int64_t q = 0; q < n; ++q) {
        while (z[k + 1] < static_cast<float>(q)) ++k;
        const float d = static_cast<float>(q - v[k]);
        line[q] = d * d + f[v[k]];
    }
}

}  // namespace

// Pieces are flooded a run of pixels at a time rather than pixel by pixel:
// the numbering (by each piece's first pixel in row order), sizes and border
// flags are those of a breadth-first flood, at a fraction of the cost on
// large pieces.
std::vector<int32_t> label(const Mask& mask, int32_t width, int32_t height, bool eight,
                           std::vector<uint64_t>& sizes, std::vector<bool>* touches) {
    const int64_t w = width, h = height, n = w * h;
    std::vector<int32_t> labels;
    assignLarge(labels, static_cast<std::size_t>(n), 0);
    sizes.assign(1, 0);
    if (touches) touches->assign(1, false);
    const auto open = [&](int64_t i) { return mask[i] && !labels[i]; };
    std::vector<int64_t> seeds;
    int32_t next = 0;
    for (int64_t start = 0; start < n; ++start) {
        if (!open(start)) continue;
        const int32_t id = ++next;
        uint64_t size = 0;
        bool edge = false;
        seeds.assign(1, start);
        while (!seeds.empty()) {
            const int64_t i = seeds.back();
            seeds.pop_back();
            // Several runs can seed the same stretch of a row, and the first seed popped labels it
            // whole.
            if (labels[i]) continue;
            const int64_t y = i / w, row = y * w;
            int64_t x0 = i - row, x1 = x0;
            while (x0 > 0 && open(row + x0 - 1)) --x0;
            while (x1 < w - 1 && open(row + x1 + 1)) ++x1;
            for (int64_t x = x0; x <= x1; ++x) labels[row + x] = id;
            size += static_cast<uint64_t>(x1 - x0 + 1);
            edge = edge || y == 0 || y == h - 1 || x0 == 0 || x1 == w - 1;
            // With eight neighbours the run also touches diagonally, so a run over x 3 to 5 looks
            // at 2 to 6 in the rows above and below.
            const int64_t a = eight ? std::max<int64_t>(0, x0 - 1) : x0;
            const int64_t b = eight ? std::min(w - 1, x1 + 1) : x1;
            for (const int64_t ny : {y - 1, y + 1}) {
                if (ny < 0 || ny >= h) continue;
                const int64_t nrow = ny * w;
                // One seed per open stretch is enough, because popping it widens the run both
                // ways, even beyond a and b.
                for (int64_t x = a; x <= b; ++x) {
                    if (!open(nrow + x)) continue;
                    seeds.push_back(nrow + x);
                    while (x <= b && open(nrow + x)) ++x;
                }
            }
        }
        sizes.push_back(size);
        if (touches) touches->push_back(edge);
    }
    return labels;
}

void morphSquare(Mask& mask, int32_t width, int32_t height, int32_t radius, bool grow) {
    const int64_t w = width, h = height;
    if (w <= 0 || h <= 0 || radius <= 0) {
        for (uint8_t& m : mask) m = m ? 1 : 0;
        return;
    }
    // A square wider than the picture acts as the picture.
    const int64_t r = std::min<int64_t>(radius, std::max(w, h));
    Mask scratch;
    assignLarge(scratch, mask.size(), uint8_t{0});
    // prefix[x] counts the set pixels left of x, so any window's count is one subtraction. The
    // square is applied as a row pass into scratch and then a column pass back into mask.
    std::vector<int32_t> prefix(static_cast<std::size_t>(w + 1));
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* src = &mask[y * w];
        uint8_t* dst = &scratch[y * w];
        for (int64_t x = 0; x < w; ++x) prefix[x + 1] = prefix[x] + (src[x] ? 1 : 0);
        for (int64_t x = 0; x < w; ++x) {
            // The window is cut at the border and shrinking asks only for the pixels left in it:
            // at x = 0 with r = 1 in a wider row, both pixels 0 and 1 must be set. A shape
            // touching the border is therefore not eaten from that side.
            const int64_t a = std::max<int64_t>(0, x - r), b = std::min(w - 1, x + r);
            const int32_t count = prefix[b + 1] - prefix[a];
            dst[x] = grow ? count > 0 : count == b - a + 1;
        }
    }
    // Columns a row at a time: a running count of set pixels per column in
    // the window [y - r, y + r].
    std::vector<int32_t> count(static_cast<std::size_t>(w), 0);
    // Loads rows 0 to r - 1 only; the main loop adds row y + r before it writes row y, which
    // completes the first window.
    for (int64_t y = 0; y < std::min(h, r); ++y)
        for (int64_t x = 0; x < w; ++x) count[x] += scratch[y * w + x];
    for (int64_t y = 0; y < h; ++y) {
        if (y + r < h)
            for (int64_t x = 0; x < w; ++x) count[x] += scratch[(y + r) * w + x];
        if (y - r - 1 >= 0)
            for (int64_t x = 0; x < w; ++x) count[x] -= scratch[(y - r - 1) * w + x];
        // Rows actually in the window: with h = 10, r = 2 and y = 1 these are rows 0 to 3, so a
        // shrunk pixel needs a count of 4.
        const int32_t full = static_cast<int32_t>(std::min(h - 1, y + r) - std::max<int64_t>(0, y - r) + 1);
        uint8_t* dst = &mask[y * w];
        for (int64_t x = 0; x < w; ++x) dst[x] = grow ? count[x] > 0 : count[x] == full;
    }
}

std::vector<float> distanceInside(const Mask& mask, int32_t width, int32_t height) {
    const int64_t w = width, h = height;
    std::vector<float> d;
    assignLarge(d, mask.size(), 0.0f);
    for (std::size_t i = 0; i < mask.size(); ++i) d[i] = mask[i] ? kFar : 0.0f;
    const int64_t longest = std::max(w, h);
    std::vector<int64_t> v(static_cast<std::size_t>(longest) + 1);
    std::vector<float> z(static_cast<std::size_t>(longest) + 2), f, line;
    // Columns in blocks copied out and back, so the strided reads stay few.
    constexpr int64_t kBlock = 16;
    std::vector<float> block(static_cast<std::size_t>(h * kBlock));
    for (int64_t x0 = 0; x0 < w; x0 += kBlock) {
        const int64_t bw = std::min(kBlock, w - x0);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t b = 0; b < bw; ++b) block[b * h + y] = d[y * w + x0 + b];
        for (int64_t b = 0; b < bw; ++b) envelope(&block[b * h], h, v, z, f);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t b = 0; b < bw; ++b) d[y * w + x0 + b] = block[b * h + y];
    }
    // The column pass left each pixel its squared vertical distance. This pass adds the squared
    // horizontal offset and takes the least sum, which gives the true squared distance in the
    // plane.
    for (int64_t y = 0; y < h; ++y) envelope(&d[y * w], w, v, z, f);
    return d;
}

int32_t removeThinMarks(Mask& mask, int32_t width, int32_t height, double radius, bool stubs) {
    const int64_t w = width, h = height, n = w * h;
    const double r = std::max(0.0, radius);
    const std::vector<float> depth = distanceInside(mask, width, height);
    Mask nearEdge(mask.size());
    for (int64_t i = 0; i < n; ++i) nearEdge[i] = depth[i] <= r * r;
    const std::vector<float> toCore = distanceInside(nearEdge, width, height);
    const double reach = (r + 0.5) * (r + 0.5);
    Mask thin(mask.size());
    bool any = false;
    for (int64_t i = 0; i < n; ++i) {
        thin[i] = mask[i] && toCore[i] > reach;
        any = any || thin[i];
    }
    if (!any) return 0;

    std::vector<uint64_t> sizes;
    const std::vector<int32_t> marks = label(thin, width, height, true, sizes);
    const std::size_t markCount = sizes.size() - 1;
    // Indexed by mark number, with slot 0 unused because label() counts from 1.
    std::vector<int64_t> contacts(markCount + 1, 0), length(markCount + 1, 0);
    std::vector<int32_t> step(static_cast<std::size_t>(n), -1);
    std::vector<int64_t> queue;
    const auto forNeighbours = [&](int64_t i, auto&& fn) {
        const int64_t x = i % w, y = i / w;
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx) {
                if ((dx || dy) && x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                    fn(i + dy * w + dx);
            }
    };
    // Thin pixels that touch a kept pixel are the contacts, and all of them start the walk at step
    // 0.
    for (int64_t i = 0; i < n; ++i) {
        if (!thin[i]) continue;
        bool attached = false;
        forNeighbours(i, [&](int64_t j) { attached = attached || (mask[j] && !thin[j]); });
        if (attached) {
            step[i] = 0;
            ++contacts[marks[i]];
            queue.push_back(i);
        }
    }
    // Pixels leave the queue in order of step, so each gets its shortest way to a contact and
    // length ends as the mark's farthest step. A bridge held at both ends thus measures about half
    // its span.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int64_t i = queue[head];
        length[marks[i]] = std::max<int64_t>(length[marks[i]], step[i]);
        forNeighbours(i, [&](int64_t j) {
            if (thin[j] && step[j] < 0) {
                step[j] = step[i] + 1;
                queue.push_back(j);
            }
        });
    }
    // Marks and walk both use eight neighbours, so a pixel left without a step means its whole
    // mark touches nothing that is kept.
    std::vector<bool> unreached(markCount + 1, false);
    for (int64_t i = 0; i < n; ++i)
        if (thin[i] && step[i] < 0) unreached[marks[i]] = true;

    // With r = 2 the limit is ceil(7) + 2 = 9 steps.
    const double longest = std::ceil(3.5 * r) + 2;
    std::vector<bool> off(markCount + 1, false);
    int32_t removed = 0;
    for (std::size_t m = 1; m <= markCount; ++m) {
        const double len = static_cast<double>(length[m]);
        // A spur must be long for its width at the join: 6 steps on 2 contacts goes, since 6 > 4,
        // but on 3 contacts it stays. The minimum of 4 steps spares small leftovers such as the
        // corner pixel of a large square, which counts as thin at r = 2 but has length 0.
        off[m] = unreached[m] || len > longest ||
                 (stubs && len >= 4 && len > 2.0 * static_cast<double>(contacts[m]));
        removed += off[m] ? 1 : 0;
    }
    for (int64_t i = 0; i < n; ++i)
        if (thin[i] && off[marks[i]]) mask[i] = 0;
    for (uint8_t& m : mask) m = m ? 1 : 0;
    return removed;
}

}  // namespace gw
