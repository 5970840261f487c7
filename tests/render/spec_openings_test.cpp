/*
 * Checks the measuring of holes in a metal mask and the mask operations beneath it. The opening
 * tests draw a plate from a predicate, pass it through openings and compare the returned JSON with
 * numbers worked out from the drawn shape. The mask tests set bits by hand and check region
 * finding, speck filling, shrinking, growing and point shifting. Bits are stored row by row, so a
 * pixel's index is row times width plus column.
 */
#include "render/spec_openings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace vorlik_render::spec;
using nlohmann::json;

// A w x h plate of metal with the pixels where `hole` holds cleared.
Mask plate(std::size_t w, std::size_t h, const std::function<bool(double, double)>& hole) {
    // A new mask starts cleared and a set bit is metal, so the predicate is negated.
    Mask m(w, h);
    for (std::size_t r = 0; r < h; ++r)
        for (std::size_t c = 0; c < w; ++c) m.bits[r * w + c] = !hole(double(c), double(r));
    return m;
}

json onlyOpening(const Mask& m) {
    const auto found = openings(m, 30);
    // A non-fatal check, because gtest's ASSERT macros need a function returning void; the next
    // line therefore has to cope with an empty list.
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? json{} : found[0];
}

TEST(SpecOpenings, SquareHoleIsPointedAtItsTopLeftCorner) {
    // Columns and rows 20 .. 49: its four corners are equally far from the
    // centre, and the first of them in row-major order is the point.
    const json o = onlyOpening(plate(80, 80, [](double c, double r) { return c >= 20 && c < 50 && r >= 20 && r < 50; }));
    EXPECT_EQ(o["shape"], "pointed");
    EXPECT_EQ(o["apex_px"], json::parse("[20.0, 20.0]"));
    // Angles run counter-clockwise from the right with up as positive, although rows grow
    // downwards: from (34.5, 34.5) to (20, 20) is left and up, hence 135.
    EXPECT_EQ(o["points_to_deg"].get<double>(), 135);
    EXPECT_NEAR(o["apex_angle_deg"].get<double>(), 90, 3);
    EXPECT_NEAR(o["narrowing"].get<double>(), 0.33, 0.02);
    // The centre is the mean of the first and last pixel, (20 + 49) / 2 = 34.5, while the size
    // counts both ends, 49 - 20 + 1 = 30.
    EXPECT_EQ(o["centre_px"], json::parse("[34.5, 34.5]"));
    EXPECT_EQ(o["size_px"], json::parse("[30, 30]"));
    EXPECT_EQ(o["area_px"], 900);
}

TEST(SpecOpenings, ShapesOfDiscsEllipsesAndTeardrops) {
    // A narrowing of 0 or less, or a negative points_to, switches off the matching check for a
    // pointed case.
    struct Case {
        const char* what;
        std::function<bool(double, double)> hole;
        const char* shape;
        double narrowing;     // when pointed
        double points_to;     // when pointed
    } cases[] = {
        {"disc of radius 20", [](double c, double r) { return std::hypot(c - 50, r - 50) <= 20; }, "round", 0, 0},
        {"disc of radius 8, pointed by its pixel steps", [](double c, double r) { return std::hypot(c - 50, r - 50) <= 8; },
         "pointed", 0.68, -1},
        {"ellipse 60 x 24 lying along x",
         [](double c, double r) { return std::pow((c - 50) / 30, 2) + std::pow((r - 50) / 12, 2) <= 1; }, "pointed",
         0.4, -1},
        {"teardrop with its tip straight up",
         [](double c, double r) {
             // A disc of radius 15 at (50, 60) and the 60-degree wedge from (50, 30) tangent to it.
             const double dx = c - 50, dy = r - 30;
             // The sides leave the tip 30 degrees off the vertical and touch the disc 30 * cos(30)
             // = 25.98 along, which is 30 * cos(30)^2 = 22.5 rows down. Ending the wedge there
             // joins it to the disc without a step.
             const bool wedge = dy >= 0 && dy <= 30 * std::cos(M_PI / 6) * std::cos(M_PI / 6) &&
                                std::abs(dx) <= dy * std::tan(M_PI / 6);
             return std::hypot(c - 50, r - 60) <= 15 || wedge;
         },
         "pointed", -1, 90},
    };
    for (const Case& k : cases) {
        const json o = onlyOpening(plate(100, 100, k.hole));
        EXPECT_EQ(o["shape"], k.shape) << k.what << ": " << o.dump();
        // Wrapped in std::string so that the text is compared and not two pointers.
        if (std::string(k.shape) != "pointed") {
            EXPECT_GT(o["roundness"].get<double>(), 0.85) << k.what;
            EXPECT_FALSE(o.contains("apex_px")) << k.what;
            continue;
        }
        if (k.narrowing > 0) {
            EXPECT_NEAR(o["narrowing"].get<double>(), k.narrowing, 0.05) << k.what;
        }
        // The tip and angle below are the teardrop's, so another case with a points_to of 0 or
        // more must share them.
        if (k.points_to >= 0) {
            EXPECT_EQ(o["points_to_deg"].get<double>(), k.points_to) << k.what;
            EXPECT_EQ(o["apex_px"], json::parse("[50.0, 30.0]")) << k.what;
            EXPECT_NEAR(o["apex_angle_deg"].get<double>(), 57, 6) << k.what;
        }
    }
}

TEST(SpecOpenings, BorderAndMinimumArea) {
    // A 6 x 5 hole of 30 pixels inside, and a large bite out of the border.
    const Mask m = plate(60, 40, [](double c, double r) {
        // The bite covers columns 40 .. 59, 600 pixels, so only its contact with the right border
        // can rule it out.
        return (c >= 10 && c < 16 && r >= 10 && r < 15) || (c >= 40 && r >= 5 && r < 35);
    });
    EXPECT_EQ(openings(m, 30).size(), 1u) << "exactly the minimum area is an opening; a hole open to the border never";
    EXPECT_EQ(openings(m, 30.5).size(), 0u);
    EXPECT_TRUE(opening({}, 10, 10).empty());
}

TEST(SpecMask, RegionsFilterSpecksAndShift) {
    Mask m(10, 10);
    for (std::size_t r = 1; r < 9; ++r)
        for (std::size_t c = 1; c < 9; ++c) m.bits[r * 10 + c] = 1;
    m.bits[4 * 10 + 4] = 0;  // a speck of one pixel
    const auto false_regions = regions(m, false);
    ASSERT_EQ(false_regions.size(), 2u);
    EXPECT_TRUE(false_regions[0].touches_border);
    EXPECT_EQ(false_regions[0].pixels.front(), 0u);
    EXPECT_FALSE(false_regions[1].touches_border);
    // Row 4, column 4 is index 4 * 10 + 4 = 44.
    EXPECT_EQ(false_regions[1].pixels, std::vector<std::size_t>{44});

    Mask specks = m;
    fill_specks(specks, 0.01);  // limit one pixel: a speck of one is not under it
    EXPECT_EQ(specks.bits[44], 0);
    // The limit is a share of all 100 pixels: 0.011 makes it 1.1, and one pixel is now under it.
    fill_specks(specks, 0.011);
    EXPECT_EQ(specks.bits[44], 1);

    Mask full(10, 10);
    std::fill(full.bits.begin(), full.bits.end(), 1);
    const Mask shrunk = full.filter(false);
    EXPECT_EQ(shrunk.count(), 64u) << "shrinking clears the outermost ring";
    EXPECT_EQ(shrunk.filter(true).count(), 100u);
    // The edge is what shrinking removes: 100 - 64 = 36.
    EXPECT_EQ(full.edge().count(), 36u);

    json p = json::array({10.04, "x"}), other = json::array({1, 2, 3}), none;
    // Sums are rounded to one decimal and an entry that is not a number counts as 0: 10.04 + 5
    // gives 15.0, and "x" gives 0 + 2.25, so 2.3. Only an array of two is shifted.
    shift(p, 5, 2.25);
    shift(other, 5, 5);
    shift(none, 5, 5);
    EXPECT_EQ(p, json::parse("[15.0, 2.3]"));
    EXPECT_EQ(other, json::parse("[1, 2, 3]"));
    EXPECT_TRUE(none.is_null());
}

TEST(SpecMask, RegionAsLargeAsThePictureNeedsNoDeepCallStack) {
    // A fill that called itself for each neighbour could nest millions of calls here and overflow
    // the stack.
    Mask m(3000, 3000);
    const auto found = regions(m, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pixels.size(), 9000000u);
}

}  // namespace
