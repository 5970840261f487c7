/*
 * Reads SVG path strings with svgPathRegion and compares the resulting regions. Many tests write
 * one outline in two ways, a short or relative form and a spelled-out one, and require identical
 * paths, so the parser is checked without listing flattened points. Valid and degenerate strings
 * go through the read helper, while the error cases call the parser directly to see its message.
 */
#include "kernel/regions/svg_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace gw {
namespace {

Region read(const std::string& d, bool flipY = false, bool evenOdd = false, double scale = 1) {
    // A marker and not an empty string, so the check also catches a successful read that clears or
    // overwrites the caller's text.
    std::string error = "untouched";
    Region r = svgPathRegion(d, scale, flipY, evenOdd, error);
    EXPECT_EQ(error, "untouched") << d;
    return r;
}

TEST(SvgPath, TriangleSpellingsReadTheSame) {
    const Region reference = read("M 0 0 L 10 0 L 10 10");  // no Z: closed anyway
    ASSERT_EQ(reference.paths.size(), 1u);
    EXPECT_DOUBLE_EQ(reference.area(), 50);
    // Covers extra pairs after a move as lines, H and V, a sign or a second command as separator,
    // tabs and newlines, and numbers such as .0 and 1e1. In lower case each pair counts from the
    // pen: 0 10 after reaching (10, 0) means (10, 10).
    for (const char* d : {"M0,0,10,0,10,10z", "m 0 0 10 0 0 10", "M0 0H10V10Z", "m0 0h10v10z",
                          "M0-0L10,0 10\t10\nZ", "M.0 0 L1e1 0 L+10 10"}) {
        EXPECT_EQ(read(d).paths, reference.paths) << d;
    }
}

TEST(SvgPath, FlipYAndScale) {
    const Region flipped = read("M0 0 L10 0 L10 10", true);
    double x0, y0, x1, y1;
    flipped.bounds(x0, y0, x1, y1);
    EXPECT_DOUBLE_EQ(y0, -10);
    EXPECT_DOUBLE_EQ(y1, 0);
    EXPECT_GT(flipped.area(), 0);  // the engine turns the mirrored loop round
    // The scale acts on both axes, so the area grows by its square: 0.5 * 10 * 10 = 50.
    EXPECT_DOUBLE_EQ(read("M0 0 L1 0 L1 1 Z", false, false, 10).area(), 50);
}

TEST(SvgPath, SmoothCurvesReflectTheLastControl) {
    // S mirrors the last control point through the pen: (10, 10) about (10, 0) becomes (10, -10).
    // T does the same with (5, 10), giving (15, -10).
    EXPECT_EQ(read("M0 0 C0 10 10 10 10 0 S20 -10 20 0 Z").paths,
              read("M0 0 C0 10 10 10 10 0 C10 -10 20 -10 20 0 Z").paths);
    EXPECT_EQ(read("M0 0 Q5 10 10 0 T20 0 Z").paths, read("M0 0 Q5 10 10 0 Q15 -10 20 0 Z").paths);
    // Relative forms, and S after a line starts at the pen.
    EXPECT_EQ(read("m0 0 c0 10 10 10 10 0 s10 -10 10 0 z").paths,
              read("M0 0 C0 10 10 10 10 0 S20 -10 20 0 Z").paths);
    EXPECT_EQ(read("M0 0 L10 0 S20 10 20 0 Z").paths, read("M0 0 L10 0 C10 0 20 10 20 0 Z").paths);
}

TEST(SvgPath, TwoArcsMakeACircle) {
    const Region circle = read("M10 0 A10 10 0 1 1 -10 0 A10 10 0 1 1 10 0 Z");
    ASSERT_EQ(circle.paths.size(), 1u);
    // 36 steps of 5 degrees per half: a regular 72-gon of radius 10.
    EXPECT_NEAR(circle.area(), 0.5 * 72 * 100 * std::sin(2 * std::numbers::pi / 72), 1e-3);
    EXPECT_EQ(circle.paths[0].size(), 72u);
    // Flags written together, with no separator after them.
    EXPECT_EQ(read("M10 0A10,10,0,11-10,0A10 10 0 11 10 0z").paths, circle.paths);
}

TEST(SvgPath, ArcSpecialCases) {
    // rx 0: a straight line.
    EXPECT_EQ(read("M0 0 L10 0 A0 5 0 0 1 10 10 Z").paths, read("M0 0 L10 0 L10 10 Z").paths);
    // Radii too small to reach: scaled up to a half ellipse of radius 5.
    const Region half = read("M0 0 A1 1 0 0 1 10 0 Z");
    // The chord is 10, so radius 1 must grow to 5. The half is drawn in 36 steps of 5 degrees,
    // each a triangle of 0.5 * 25 * sin(5 degrees): 39.22 in all.
    EXPECT_NEAR(half.area(), 0.5 * 36 * 25 * std::sin(std::numbers::pi / 36), 1e-3);
    double x0, y0, x1, y1;
    half.bounds(x0, y0, x1, y1);
    EXPECT_NEAR(y1, 0, 1e-9);  // sweep 1 from (0,0) to (10,0) runs below (y down in SVG terms)
    EXPECT_NEAR(y0, -5, 1e-3);
    // An arc to its own start adds nothing.
    const Region square = read("M0 0 L10 0 A5 5 0 0 1 10 0 L10 10 L0 10 Z");
    EXPECT_EQ(square.paths, read("M0 0 L10 0 L10 10 L0 10 Z").paths);
}

TEST(SvgPath, FillRules) {
    // Both squares run the same way round, so the inner one has winding number 2. Nonzero fill
    // keeps it, 100; even-odd makes it a hole, 100 - 16 = 84.
    const std::string nested = "M0 0 L10 0 L10 10 L0 10 Z M3 3 L7 3 L7 7 L3 7 Z";
    EXPECT_DOUBLE_EQ(read(nested, false, true).area(), 84);
    EXPECT_DOUBLE_EQ(read(nested, false, false).area(), 100);
}

TEST(SvgPath, DegenerateInputGivesEmptyRegionWithoutError) {
    // Nothing at all, a lone move, sub-paths of two points, and three points on one line: none
    // encloses an area.
    for (const char* d : {"", "   ", "M5 5", "M0 0 L1 1 M2 2 L3 3 Z", "M0 0 L1 1 L2 2 Z"}) {
        EXPECT_TRUE(read(d).empty()) << d;
    }
}

TEST(SvgPath, Errors) {
    // The message names the command in force, which after a move is L or l. Arc faults share one
    // message, including a flag of 2. In the last row each number is under 1e9 but the pen reaches
    // 1.8e9, so the limit applies to the summed position.
    const struct {
        const char* data;
        const char* message;
    } cases[] = {
        {"10 0 L 5 5", "path data must start with a command"},
        {"M0 0 L10 0 L10 10 Z 5", "numbers after Z"},
        {"M0 0 L10 0 L10 10 z,5 5", "numbers after Z"},
        {"M0 0 L 5", "bad number after 'L'"},
        {"M0 0 L10 0 L10 10 l 1", "bad number after 'l'"},
        {"M 0 0 5", "bad number after 'L'"},  // pairs after a move are lines
        {"m 0 0 5", "bad number after 'l'"},
        {"M", "bad number after 'M'"},
        {"M0 0 L nan 4", "bad number after 'L'"},
        {"M0 0 L 1e999 4", "bad number after 'L'"},
        {"M0 0 C 1 2 3 4 5", "bad number after 'C'"},
        {"M0 0 L10 0 B 1 1", "unsupported path command 'B'"},
        {"M0 0 A 10 10 0 2 0 5 5", "bad arc command"},
        {"M0 0 A 10 10 0 1", "bad arc command"},
        {"M0 0 A 10 x 0 1 1 5 5", "bad arc command"},
        {"M0 0 L 9e8 0 l 9e8 0 l 0 1", "path data reaches beyond 1e9 mm"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(svgPathRegion(c.data, 1, false, false, error).empty()) << c.data;
        EXPECT_EQ(error, c.message) << c.data;
    }
    std::string error;
    EXPECT_TRUE(svgPathRegion("M0 0 L1 0 L1 1", std::nan(""), false, false, error).empty());
    EXPECT_EQ(error, "'scale' must be a finite number");
}

}  // namespace
}  // namespace gw
