/*
 * Checks the pixel mask functions on small pictures: labelling connected pieces, squared
 * distances, growing and shrinking by a square, and removing thin marks. Masks are flat arrays
 * stored row by row, so the width and height travel beside them and pixel (x, y) sits at y * width
 * + x. Expected results are written out by hand, built with the helpers, or, for labelling,
 * computed by a slower flood fill that must agree number for number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <queue>
#include <random>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/regions/pixel_mask.h"

namespace {

using gw::Mask;

// A mask from rows of '#' (set) and '.' (unset).
Mask maskOf(const std::vector<std::string>& rows) {
    // The width is not kept, so rows must be equally long and the caller passes the matching size
    // on.
    Mask mask;
    for (const std::string& row : rows)
        for (char c : row) mask.push_back(c == '#');
    return mask;
}

// The rectangle is half open: 2, 2, 7, 7 sets columns and rows 2 to 6, a 5 x 5 square. Nothing is
// clipped, so it must lie within w x h.
Mask block(int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Mask mask(static_cast<std::size_t>(w) * h, 0);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) mask[y * w + x] = 1;
    return mask;
}

int64_t setCount(const Mask& mask) {
    int64_t n = 0;
    for (uint8_t m : mask) n += m != 0;
    return n;
}

TEST(PixelMask, LabelCountsPiecesByTheChosenNeighbours) {
    const Mask diagonal = maskOf({"#..", ".#.", "..."});
    std::vector<uint64_t> sizes;
    std::vector<bool> touches;
    const std::vector<int32_t> four = gw::label(diagonal, 3, 3, false, sizes, &touches);
    // Entry 0 belongs to the unset pixels and stays 0, so a label indexes sizes and touches
    // directly.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{0, 1, 1}));
    // The corner pixel lies on the picture's border, the centre pixel does not.
    EXPECT_EQ(touches, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(four, (std::vector<int32_t>{1, 0, 0, 0, 2, 0, 0, 0, 0}));
    // The same vectors are passed again: results must replace the old entries, not follow them.
    gw::label(diagonal, 3, 3, true, sizes, &touches);
    EXPECT_EQ(sizes, (std::vector<uint64_t>{0, 2}));

    const std::vector<int32_t> none = gw::label(Mask(12, 0), 4, 3, true, sizes, &touches);
    EXPECT_EQ(none, std::vector<int32_t>(12, 0));
    EXPECT_EQ(sizes, std::vector<uint64_t>{0});
    EXPECT_EQ(touches, std::vector<bool>{false});
}

// The pieces as a plain breadth-first flood numbers them, pixel by pixel.
std::vector<int32_t> floodLabels(const Mask& m, int w, int h, bool eight, std::vector<uint64_t>& sizes,
                                 std::vector<bool>& touches) {
    std::vector<int32_t> labels(m.size(), 0);
    sizes = {0};
    touches = {false};
    // Scanning in reading order numbers each piece by its first pixel, which makes labels
    // comparable one to one with those of gw::label.
    for (int start = 0; start < w * h; ++start) {
        if (!m[start] || labels[start]) continue;
        const int32_t id = static_cast<int32_t>(sizes.size());
        std::queue<int> q;
        q.push(start);
        // Marked when queued, not when taken out, so a pixel reached from two neighbours is
        // counted once.
        labels[start] = id;
        uint64_t size = 0;
        bool edge = false;
        while (!q.empty()) {
            const int i = q.front(), x = i % w, y = i / w;
            q.pop();
            ++size;
            edge = edge || x == 0 || y == 0 || x == w - 1 || y == h - 1;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // Skips the pixel itself and, with four neighbours, the diagonal steps.
                    if ((!dx && !dy) || (!eight && dx && dy)) continue;
                    const int nx = x + dx, ny = y + dy, j = ny * w + nx;
                    // The range tests come first because j is no valid index for a neighbour
                    // outside the picture; at x = 0 it would name a pixel of another row.
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h || !m[j] || labels[j]) continue;
                    labels[j] = id;
                    q.push(j);
                }
        }
        sizes.push_back(size);
        touches.push_back(edge);
    }
    return labels;
}

// Spirals, combs and noise: pieces whose runs meet only rows later.
TEST(PixelMask, LabelMatchesAPixelByPixelFlood) {
    // A fixed seed gives the same masks on every run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const int w = 5 + round % 37, h = 3 + (round * 7) % 29;
        Mask m(static_cast<std::size_t>(w) * h);
        // Between 30 and 70 percent of the pixels are set, from scattered specks to large joined
        // pieces.
        const int fill = 30 + (round % 5) * 10;
        for (uint8_t& v : m) v = static_cast<int>(random() % 100) < fill;
        for (const bool eight : {false, true}) {
            SCOPED_TRACE(std::to_string(round) + (eight ? " eight" : " four"));
            std::vector<uint64_t> sizes, expectedSizes;
            std::vector<bool> touches, expectedTouches;
            const std::vector<int32_t> labels = gw::label(m, w, h, eight, sizes, &touches);
            EXPECT_EQ(labels, floodLabels(m, w, h, eight, expectedSizes, expectedTouches));
            EXPECT_EQ(sizes, expectedSizes);
            EXPECT_EQ(touches, expectedTouches);
        }
    }
}

TEST(PixelMask, SquaredDistanceToTheNearestUnsetPixel) {
    const std::vector<float> d = gw::distanceInside(block(9, 9, 2, 2, 7, 7), 9, 9);
    // From the centre (4, 4) the nearest unset pixel is in column 1, three away: 3 x 3 = 9.
    EXPECT_EQ(d[4 * 9 + 4], 9.0f);
    EXPECT_EQ(d[2 * 9 + 4], 1.0f);
    EXPECT_EQ(d[3 * 9 + 3], 4.0f);
    EXPECT_EQ(d[0], 0.0f);
    const std::vector<float> full = gw::distanceInside(Mask(20, 1), 5, 4);
    // With no unset pixel there is no distance to measure, and the picture's border does not stand
    // in for one; 1e20 marks this.
    EXPECT_EQ(full[7], 1e20f);
}

TEST(PixelMask, SquareGrowthAndShrinking) {
    struct Case {
        Mask mask;
        int32_t radius;
        bool grow;
        Mask expected;
    };
    const std::vector<Case> cases = {
        {block(9, 9, 4, 4, 5, 5), 2, true, block(9, 9, 2, 2, 7, 7)},
        {block(9, 9, 0, 0, 1, 1), 2, true, block(9, 9, 0, 0, 3, 3)},  // cut off at the border
        {block(9, 9, 2, 2, 7, 7), 2, false, block(9, 9, 4, 4, 5, 5)},
        {Mask(81, 1), 3, false, Mask(81, 1)},  // the border does not eat in
        // A square far wider than the picture acts as the picture.
        {block(9, 9, 4, 4, 5, 5), INT32_MAX, true, Mask(81, 1)},
        {block(9, 9, 0, 0, 9, 8), INT32_MAX, false, Mask(81, 0)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // morphSquare works in place, hence the copy of the constant case.
        Mask m = cases[i].mask;
        gw::morphSquare(m, 9, 9, cases[i].radius, cases[i].grow);
        EXPECT_EQ(m, cases[i].expected);
    }
}

// A disc of radius 20 in a 100 x 60 picture with thin lines added.
Mask discWith(const std::vector<std::array<int32_t, 4>>& lines) {
    Mask m(100 * 60, 0);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 100; ++x)
            m[y * 100 + x] = (x - 30) * (x - 30) + (y - 30) * (y - 30) <= 400;
    // Lines are half open like block: 50, 30, 90, 31 sets columns 50 to 89 of row 30. The disc
    // ends at column 50 there, so this line overlaps it by one pixel and is joined to it.
    for (const auto& [x0, y0, x1, y1] : lines)
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) m[y * 100 + x] = 1;
    return m;
}

TEST(PixelMask, ThinMarksGoAndThickPartsStay) {
    struct Case {
        const char* what;
        Mask mask;
        bool stubs;
        int32_t removed;
        int64_t setAfter;  // -1: the disc alone
    };
    const Mask disc = discWith({});
    // Counted rather than worked out, as the expected totals build on the disc's exact pixels.
    const int64_t discPixels = setCount(disc);
    const std::vector<Case> cases = {
        {"a 40-pixel line off the disc", discWith({{50, 30, 90, 31}}), true, 1, discPixels},
        {"a spur sticking out 2 pixels", discWith({{51, 30, 53, 31}}), true, 0, discPixels + 2},
        {"a line touching nothing", discWith({{60, 5, 64, 6}}), false, 1, discPixels},
        {"the disc alone", disc, true, 0, discPixels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mask m = c.mask;
        EXPECT_EQ(gw::removeThinMarks(m, 100, 60, 2, c.stubs), c.removed);
        EXPECT_EQ(setCount(m), c.setAfter);
        // A matching count does not show which pixels survived, so the disc's centre is checked
        // too.
        EXPECT_EQ(m[30 * 100 + 30], 1);
    }
}

}  // namespace
