/*
 * Checks the mask operations that the picture comparison builds on: bounding box, moments, growing
 * and shrinking, boundaries, distances, picture edges and the filling of thin holes. Masks hold
 * one entry per pixel in row order, so pixel (x, y) is bits[y * width + x]. Small hand-drawn masks
 * pin exact answers, while morph, count and edge_of are also compared with slow, plain loops over
 * pseudo-random masks. Those masks come from fixed seeds, so a failing case repeats on the next
 * run.
 */
#include "render/compare_mask.h"

#include <gtest/gtest.h>

#include "tests/render/picture_fixtures.h"

namespace {

using namespace vorlik_render::compare;
using vorlik_test::mask_of;

TEST(CompareMask, BoxOfEmptyAndSinglePixel) {
    Mask m(5, 4);
    EXPECT_FALSE(m.bbox().has_value());
    m.bits[2 * 5 + 3] = 1;
    const auto box = m.bbox();
    ASSERT_TRUE(box.has_value());
    // The box is half-open: right and bottom lie one past the last set pixel, so a single pixel
    // has width and height 1.
    EXPECT_EQ(*box, (std::array<double, 4>{3, 2, 4, 3}));
}

TEST(CompareMask, MomentsFindTheLongAxis) {
    // A bar lying along the diagonal from top-left to bottom-right.
    Mask m(20, 20);
    // Sixteen rows of two pixels give the area of 32. The second pixel makes the spread along x
    // slightly larger than along y (21.5 against 21.25), so the axis lies just under 45 degrees
    // and needs the tolerance.
    for (int i = 2; i < 18; ++i) m.bits[i * 20 + i] = m.bits[i * 20 + i + 1] = 1;
    const Moments mo = m.moments();
    EXPECT_EQ(mo.area, 32);
    EXPECT_NEAR(mo.angle, M_PI / 4, 0.05) << "the long axis points down to the right";
    EXPECT_EQ(Mask(3, 3).moments().area, 0);
}

TEST(CompareMask, MorphGrowsShrinksAndKeepsTheBorder) {
    Mask dot = mask_of(7, 7, {".......", ".......", ".......", "...#...", ".......", ".......", "......."});
    EXPECT_EQ(morph(dot, 0, true).bits, dot.bits) << "r = 0 is a copy";
    const Mask grown = morph(dot, 2, true);
    // The window is a square of side 2r + 1, so radius 2 turns one pixel into 5 x 5 = 25. The
    // result stops one pixel short of the border, and shrinking by the same radius restores the
    // dot exactly.
    EXPECT_EQ(grown.count(), 25u);
    EXPECT_EQ(morph(grown, 2, false).bits, dot.bits);
    Mask full(6, 4);
    std::fill(full.bits.begin(), full.bits.end(), 1);
    EXPECT_EQ(morph(full, 3, false).bits, full.bits) << "shrinking must not eat in from the picture's border";
    // Closing bridges a one-pixel gap.
    Mask gap = mask_of(9, 3, {".........", "###.#####", "........."});
    // Growing by 1 sets all 9 x 3 pixels, since the gap has set neighbours on both sides. The
    // shrink that follows does not eat in from the border, so the gap stays bridged.
    EXPECT_TRUE(closed(gap, 1).at(3, 1));
}

// Every window counted pixel by pixel, clipped to the picture, against
// random masks: narrow and wide pictures, radii from 1 to past both sides.
TEST(CompareMask, MorphMatchesTheWindowCountedByHand) {
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. Callers shift the
    // result right by 16 because the low bits of such a generator repeat after short periods.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    struct Case {
        std::size_t w, h, r;
    };
    for (const Case c : {Case{1, 1, 1}, {9, 1, 2}, {1, 9, 3}, {17, 13, 1}, {17, 13, 4}, {23, 7, 5}, {8, 30, 9},
                         {31, 29, 40}, {64, 5, 2}, {5, 64, 7}}) {
        for (const bool grow : {true, false}) {
            // Sparse pixels to grow, sparse holes to shrink.
            Mask m(c.w, c.h);
            // About one pixel in twelve is set when growing, and one in twelve is clear when
            // shrinking. At radius 1 an inner window of 9 pixels then has roughly a 46 percent
            // chance of holding none of them, so both answers occur.
            for (auto& b : m.bits) b = ((next() >> 16) % 12 == 0) == grow;
            Mask expected(c.w, c.h);
            for (std::size_t y = 0; y < c.h; ++y)
                for (std::size_t x = 0; x < c.w; ++x) {
                    std::size_t set = 0, all = 0;
                    // The lower bound is tested before subtracting because the coordinates are
                    // unsigned: y - r with y < r would wrap to a huge value and skip the window.
                    for (std::size_t v = y > c.r ? y - c.r : 0; v <= std::min(c.h - 1, y + c.r); ++v)
                        for (std::size_t u = x > c.r ? x - c.r : 0; u <= std::min(c.w - 1, x + c.r); ++u) {
                            set += m.at(u, v);
                            ++all;
                        }
                    // Shrinking compares with the number of pixels inside the picture, not with
                    // the full window area, so pixels beyond the border do not count as holes.
                    expected.bits[y * c.w + x] = grow ? set > 0 : set == all;
                }
            EXPECT_EQ(morph(m, c.r, grow).bits, expected.bits)
                << c.w << " x " << c.h << " r " << c.r << (grow ? " grow" : " shrink");
        }
    }
}

// Counts and boundaries against plain loops, on sizes that leave partial
// words and cross the counting blocks, and on pictures one or two pixels
// thin where every pixel lies on the border.
TEST(CompareMask, CountAndBoundaryMatchPixelByPixel) {
    uint32_t seed = 777;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    struct Case {
        std::size_t w, h;
    };
    for (const Case c : {Case{1, 1}, {2, 2}, {1, 9}, {9, 1}, {2, 17}, {13, 3}, {3001, 7}, {64, 64}}) {
        Mask m(c.w, c.h);
        for (auto& b : m.bits) b = (next() >> 16) % 3 != 0;
        std::size_t set = 0;
        Mask expected(c.w, c.h);
        for (std::size_t y = 0; y < c.h; ++y)
            for (std::size_t x = 0; x < c.w; ++x) {
                if (!m.at(x, y)) continue;
                ++set;
                // The border test has to come first in the condition below: it short-circuits the
                // neighbour reads, which would leave the picture at x - 1 or y + 1.
                const bool border = x == 0 || y == 0 || x + 1 == c.w || y + 1 == c.h;
                expected.bits[y * c.w + x] =
                    border || !m.at(x - 1, y) || !m.at(x + 1, y) || !m.at(x, y - 1) || !m.at(x, y + 1);
            }
        EXPECT_EQ(m.count(), set) << c.w << " x " << c.h;
        EXPECT_EQ(edge_of(m).bits, expected.bits) << c.w << " x " << c.h;
    }
}

TEST(CompareMask, DistanceFieldAndBoundary) {
    Mask m = mask_of(5, 5, {".....", ".....", "..#..", ".....", "....."});
    const auto d = distance_to(m);
    EXPECT_EQ(d[2 * 5 + 2], 0.0f);
    EXPECT_EQ(d[2 * 5 + 4], 2.0f);
    // Distances are sums of steps, 1 for a straight one and 1.4142 for a diagonal one. The corner
    // is two diagonal steps away, and the exact square root of 2 would miss this comparison.
    EXPECT_FLOAT_EQ(d[0], 2 * 1.4142f);
    Mask block = mask_of(5, 5, {".....", ".###.", ".###.", ".###.", "....."});
    const Mask edge = edge_of(block);
    // Only the four direct neighbours count, so of the 3 x 3 block just the centre is inner.
    EXPECT_EQ(edge.count(), 8u);
    EXPECT_FALSE(edge.at(2, 2));
}

TEST(CompareMask, EdgesFindStrongStepsInsideOnly) {
    vorlik_test::Canvas c(12, 8, {40, 40, 40});
    c.rect(6, 0, 6, 8, {240, 240, 240});
    Mask inside(12, 8);
    std::fill(inside.bits.begin(), inside.bits.end(), 1);
    const Mask e = edges(c.rgb, 12, 8, inside);
    // The step from 40 to 240 lies between columns 5 and 6, and the pixels on both sides of it are
    // marked.
    EXPECT_TRUE(e.at(5, 4));
    EXPECT_TRUE(e.at(6, 4));
    EXPECT_FALSE(e.at(2, 4));
    EXPECT_FALSE(e.at(0, 4)) << "the outermost ring is never an edge";
    EXPECT_EQ(edges(c.rgb, 12, 8, Mask(12, 8)).count(), 0u);
}

// A square ring with an enclosed hole of half-thickness about h / 2.
Mask ring(std::size_t size, std::size_t wall, std::size_t offset) {
    // The offset leaves an empty margin around the ring. The hole is size - 2 * wall wide, so a
    // wall of 47 in a size of 100 leaves 6 pixels.
    Mask m(size + 2 * offset, size + 2 * offset);
    for (std::size_t y = 0; y < size; ++y)
        for (std::size_t x = 0; x < size; ++x)
            if (x < wall || y < wall || x >= size - wall || y >= size - wall)
                m.bits[(y + offset) * m.width + x + offset] = 1;
    return m;
}

TEST(CompareMask, ThinHolesFillBelowTheLimitOnly) {
    // 100-pixel ring: limit 0.035 x 100 = 3.5; hole of 6 px has depth 3,
    // a hole of 10 px depth 5.
    struct Case {
        std::size_t wall;
        double amount;
        std::size_t filled;
    } cases[] = {{47, 0.035, 1}, {45, 0.035, 0}, {45, 0.06, 1}, {45, 0, 0}};
    for (const auto& c : cases) {
        Mask m = ring(100, c.wall, 5);
        const std::size_t before = m.count();
        // The return value counts holes, not pixels. With an amount of 0.06 the limit is 6, so the
        // hole of depth 5 is filled too.
        EXPECT_EQ(fill_thin_holes(m, c.amount), c.filled) << c.wall << " " << c.amount;
        EXPECT_EQ(m.count() > before, c.filled > 0);
    }
    // The same thin gap cut open to the picture's border is never filled.
    Mask open = ring(100, 47, 0);
    for (std::size_t y = 0; y < 47; ++y)
        for (std::size_t x = 48; x < 52; ++x) open.bits[y * 100 + x] = 0;
    // The limit is 50 pixels here, far above the gap's depth, so only its link to the border keeps
    // it open.
    EXPECT_EQ(fill_thin_holes(open, 0.5), 0u);
    Mask empty(4, 4);
    EXPECT_EQ(fill_thin_holes(empty, 1), 0u);
}

TEST(CompareMask, DefaultThinAmountOnlyOnWhitePaper) {
    vorlik_test::Canvas white(10, 10, vorlik_test::kWhite);
    EXPECT_EQ(default_thin_amount(white.rgb, 10, 10, false), 0.035);
    EXPECT_EQ(default_thin_amount(white.rgb, 10, 10, true), 0);
    // One border pixel with a single channel at 249 is enough to stop the paper from counting as
    // white.
    white.set(0, 5, {249, 255, 255});
    EXPECT_EQ(default_thin_amount(white.rgb, 10, 10, false), 0);
}

TEST(CompareMask, RoundsHalfAwayFromZero) {
    // Rounding half to even would give 2 and -2 in these first two cases.
    EXPECT_EQ(round_to(2.5, 0), 3);
    EXPECT_EQ(round_to(-2.5, 0), -3);
    EXPECT_EQ(round_to(0.1235, 3), 0.124);
}

}  // namespace
