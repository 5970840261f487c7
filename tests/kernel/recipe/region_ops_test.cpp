/*
 * Runs region ops given as JSON text and checks the regions, log entries, warnings and errors they
 * leave behind. A test passes an op to run, which tells whether it succeeded, and then fetches the
 * result by the op's id; ops that refer to others, such as offset, boolean and side_loops, need
 * those run earlier on the same Build. Geometry is judged by area, bounding box, island count and
 * point tests rather than by vertex lists, so the checks do not depend on how a loop is cut into
 * points. Failed ops are compared by their exact error text.
 */
#include "kernel/recipe/region_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kernel/recipe/op_dispatch.h"
#include "kernel/regions/region_islands.h"
#include "tests/kernel/recipe/build_fixture.h"

namespace gw {
namespace {

using nlohmann::json;

struct Build : fixtures::RecipeBuild {
    // The lookup throws for an id that no op has stored, so tests assert that the op ran before
    // they call this. The reference points into the context and lives no longer than the Build.
    const Region& region(const std::string& id) const { return ctx.entities.at(id).region; }
    // Log entries of one op that carry `key`.
    std::vector<json> logWith(const char* key) const {
        // Entries are picked by key alone, whichever op wrote them, and keep the order of the log.
        std::vector<json> out;
        for (const json& e : ctx.log) {
            if (e.contains(key)) out.push_back(e);
        }
        return out;
    }
};

struct Box {
    double minX, minY, maxX, maxY;
};

Box boxOf(const Region& r) {
    Box b;
    r.bounds(b.minX, b.minY, b.maxX, b.maxY);
    return b;
}

// --- text ----------------------------------------------------------------

const char* const kTextOp = R"({"op": "text", "id": "t", "text": "ii", "font": "DejaVu Sans", "height": 20)";

TEST(TextOp, JoinsDropsOrKeepsTheDotsOfLetters) {
    Build keep, join, drop;
    // kTextOp lacks its closing brace so that each run can append its options and close it. The
    // join build passes no "dots" at all, which makes joining the default under test.
    ASSERT_TRUE(keep.run(std::string(kTextOp) + R"(, "dots": "keep"})"));
    ASSERT_TRUE(join.run(std::string(kTextOp) + "}"));
    ASSERT_TRUE(drop.run(std::string(kTextOp) + R"(, "dots": "drop"})"));

    // Two stems and two separate dots.
    EXPECT_EQ(islands(keep.region("t")).size(), 4u);
    // Kept marks are warned about once the piece is assembled (below).
    EXPECT_TRUE(keep.warningTexts().empty());
    // Kept marks are stored as the op's id with their number, ready for the later warning.
    EXPECT_EQ(keep.ctx.keptMarks, (std::vector<std::pair<std::string, std::size_t>>{{"t", 2}}));
    EXPECT_TRUE(keep.logWith("dots").empty());

    EXPECT_EQ(islands(join.region("t")).size(), 2u);
    EXPECT_TRUE(join.warningTexts().empty());
    // Guards the two indexed reads that follow.
    ASSERT_GE(join.ctx.log.size(), 2u);
    EXPECT_EQ(join.ctx.log[0], (json{{"op", "t"}, {"dots", "joined to their letters"}, {"count", 2}}));
    EXPECT_EQ(join.ctx.log[1].at("font_used"), "DejaVu Sans (DejaVuSans)");

    EXPECT_EQ(islands(drop.region("t")).size(), 2u);
    EXPECT_EQ(drop.ctx.log[0], (json{{"op", "t"}, {"dots", "dropped"}, {"count", 2}}));
    // The joined dots stay whole where they were, and their bridges add
    // the gap's metal.
    const double all = keep.region("t").area();
    EXPECT_GT(join.region("t").area(), all + 0.1);
    // The overlap equals the whole area of the kept version, so joining took nothing away from
    // letters or dots.
    EXPECT_NEAR(intersectRegions(join.region("t"), keep.region("t")).area(), all, 1e-3);
}

// The leftmost island, the smallest one (the i's dot) and the island
// right below the dot (its stem).
struct MiaParts {
    Region m, dot, stem;
};

// Turns one island back into a region, the outer loop first and its holes after it, so that areas
// and intersections still account for the openings in a letter.
Region islandRegion(const Island& island) {
    Region r;
    r.paths.push_back(island.outer);
    r.paths.insert(r.paths.end(), island.holes.begin(), island.holes.end());
    return r;
}

// Finds the pieces by size and position, since the order in which islands come out is not relied
// on. At least one island is needed, because front() is taken from the sorted lists; the caller
// asserts four beforehand.
MiaParts miaParts(const Region& lettering) {
    std::vector<Region> parts;
    for (const Island& island : islands(lettering)) parts.push_back(islandRegion(island));
    MiaParts out;
    // Sorting is done on copies; the loop at the end goes through the unsorted list.
    auto byArea = parts;
    std::sort(byArea.begin(), byArea.end(), [](const Region& a, const Region& b) { return a.area() < b.area(); });
    out.dot = byArea.front();
    auto byLeft = parts;
    std::sort(byLeft.begin(), byLeft.end(), [](const Region& a, const Region& b) { return boxOf(a).minX < boxOf(b).minX; });
    out.m = byLeft.front();
    const Box dot = boxOf(out.dot);
    for (const Region& r : parts) {
        const Box b = boxOf(r);
        // The stem must end below the dot's lower edge and overlap it sideways. The dot fails the
        // first test against itself. If no island fits, stem stays empty, which the caller asserts
        // against.
        if (b.maxY < dot.minY && b.minX < dot.maxX && dot.minX < b.maxX) out.stem = r;
    }
    return out;
}

TEST(TextOp, AnIsDotIsBridgedStraightDownToItsOwnStem) {
    // In this font the nearest letter corner to the i's dot is the M's.
    const std::string op = R"({"op": "text", "id": "t", "text": "Mia", "font": "DejaVu Sans Bold", "height": 20)";
    Build keep, join;
    ASSERT_TRUE(keep.run(op + R"(, "dots": "keep"})"));
    ASSERT_TRUE(join.run(op + "}"));
    // M, the stem of the i, its dot, and a.
    ASSERT_EQ(islands(keep.region("t")).size(), 4u);
    const MiaParts parts = miaParts(keep.region("t"));
    ASSERT_FALSE(parts.stem.empty());

    const std::vector<Island> joined = islands(join.region("t"));
    ASSERT_EQ(joined.size(), 3u);
    // The M is untouched; the i is its stem, its dot where it was and a
    // bar between them no wider than the dot.
    const Region bridge = differenceRegions(join.region("t"), keep.region("t"));
    EXPECT_GT(bridge.area(), 0.1);
    // The first check shows that the M lost nothing, the second that no added metal runs over it.
    EXPECT_NEAR(intersectRegions(join.region("t"), parts.m).area(), parts.m.area(), 1e-3);
    EXPECT_NEAR(intersectRegions(bridge, parts.m).area(), 0, 1e-9);
    const Box b = boxOf(bridge), dot = boxOf(parts.dot), stem = boxOf(parts.stem);
    EXPECT_GE(b.minX, dot.minX);
    EXPECT_LE(b.maxX, dot.maxX);
    // The bar may reach up to 1 mm into the stem and, at its other end, up to 1 mm into the dot;
    // that overlap is what fuses them.
    EXPECT_GE(b.minY, stem.maxY - 1.0);
    EXPECT_LE(b.maxY, dot.minY + 1.0);
    std::size_t withDot = 0;
    for (const Island& island : joined) {
        const Region r = islandRegion(island);
        // Letters that do not touch the dot are passed over. The count after the loop makes sure
        // that the area check ran, and ran for one island only.
        if (intersectRegions(r, parts.dot).area() == 0) continue;
        ++withDot;
        // The areas add up exactly when this island is dot, stem and bar and nothing else.
        EXPECT_NEAR(r.area(), parts.dot.area() + parts.stem.area() + bridge.area(), 1e-3);
    }
    EXPECT_EQ(withDot, 1u);
}

TEST(TextOp, AFullStopStillMovesOntoTheNearestLetter) {
    Build b;
    ASSERT_TRUE(b.run(R"({"op": "text", "id": "t", "text": "A.", "font": "DejaVu Sans Bold", "height": 20})"));
    // The letter and its stop come out as a single island, and the log counts one joined mark.
    EXPECT_EQ(islands(b.region("t")).size(), 1u);
    EXPECT_EQ(b.logWith("dots").at(0).at("count"), 1);
}

TEST(TextOp, ReportsOnlyFontsThatWereReallyReplaced) {
    struct Case {
        std::string font;
        bool warned;
    };
    const std::vector<Case> cases = {
        {"DejaVu Sans", false},
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", false},  // that very file is used
        {"NoSuchFontAnywhere", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.font);
        Build b;
        // Dumping a json object takes care of quoting the font name inside the op text.
        ASSERT_TRUE(b.run(json{{"op", "text"}, {"id", "t"}, {"text", "H"}, {"font", c.font}}.dump()));
        // The substitute depends on the machine, so its name is read from the log and put into the
        // expected warning.
        const std::string used = b.logWith("font_used").at(0).at("font_used");
        if (c.warned) {
            EXPECT_EQ(b.warningTexts(), std::vector<std::string>{"font '" + c.font + "' is not installed; used " + used});
        } else {
            EXPECT_TRUE(b.warningTexts().empty());
        }
    }
}

// --- shape, polygon, svg_path ------------------------------------------------

TEST(ShapeOp, BoundsPointCountsBeforeBuilding) {
    // One value far beyond any integer type and one just past the limit must fail alike; 10000
    // itself is accepted below.
    for (const char* op : {R"({"op": "shape", "id": "s", "type": "star", "sides": 1e300})",
                           R"({"op": "shape", "id": "s", "type": "polygon", "sides": 10001})"}) {
        SCOPED_TRACE(op);
        Build b;
        EXPECT_FALSE(b.run(op));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"'sides' is too large (at most 10000)"});
    }
    Build b;
    EXPECT_TRUE(b.run(R"({"op": "shape", "id": "s", "type": "polygon", "sides": 10000, "width": 2})"));
}

TEST(ShapeOp, RoundEndedCrossAndRotatedShapesLandOnAt) {
    Build b;
    ASSERT_TRUE(b.run(R"({"op": "shape", "id": "c", "type": "cross", "tips": "round", "width": 20, "height": 30})"));
    // The shape is centred on the origin and the rounded tips stay within the given size: 20 by 30
    // gives 10 and 15 to either side.
    const Box c = boxOf(b.region("c"));
    EXPECT_NEAR(c.minX, -10, 1e-3);
    EXPECT_NEAR(c.maxX, 10, 1e-3);
    EXPECT_NEAR(c.minY, -15, 1e-3);
    EXPECT_NEAR(c.maxY, 15, 1e-3);

    // A quarter turn makes the 10 by 4 rectangle 4 wide and 10 high. Centred on (5, 5) it spans 3
    // to 7 and 0 to 10, so the turn happens about the shape's own middle and not about the origin.
    ASSERT_TRUE(b.run(R"({"op": "shape", "id": "r", "type": "rect", "width": 10, "height": 4, "rotate": 90, "at": [5, 5]})"));
    const Box r = boxOf(b.region("r"));
    EXPECT_NEAR(r.minX, 3, 1e-3);
    EXPECT_NEAR(r.maxX, 7, 1e-3);
    EXPECT_NEAR(r.minY, 0, 1e-3);
    EXPECT_NEAR(r.maxY, 10, 1e-3);

    // Even without any bulge the heart has to fill its full height of 18, from -9 to 9.
    ASSERT_TRUE(b.run(R"({"op": "shape", "id": "h", "type": "heart", "width": 20, "height": 18, "bulge": 0})"));
    const Box h = boxOf(b.region("h"));
    EXPECT_NEAR(h.minY, -9, 1e-3);
    EXPECT_NEAR(h.maxY, 9, 1e-3);
}

TEST(PolygonOp, ChecksItsPoints) {
    struct Case {
        const char* points;
        const char* error;
    };
    // Too few entries, or a value that is no list, give the first message. A list that is long
    // enough but holds a triple or a text coordinate gives the second.
    const std::vector<Case> cases = {
        {"[[0, 0], [1, 0]]", "points needs at least 3 [x, y] pairs"},
        {"\"0 0 1 0 1 1\"", "points needs at least 3 [x, y] pairs"},
        {"[[0, 0], [10, 0], [10, 10, 1]]", "points must be [x, y] pairs"},
        {"[[0, 0], [10, \"0\"], [10, 10]]", "points must be [x, y] pairs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        Build b;
        EXPECT_FALSE(b.run(std::string(R"({"op": "polygon", "id": "p", "points": )") + c.points + "}"));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
    }
    Build b;
    // In the order given these corners run clockwise, with a signed area of -50.
    ASSERT_TRUE(b.run(R"({"op": "polygon", "id": "p", "points": [[0, 0], [0, 10], [10, 0]]})"));
    EXPECT_EQ(b.region("p").area(), 50);  // turned counter-clockwise, not centred
    EXPECT_EQ(boxOf(b.region("p")).minX, 0);
}

TEST(SvgPathOp, ScalesCentresAndRefusesEmptyPaths) {
    Build b;
    // The path is 10 wide, so a width of 50 scales it by 5, and the middle of its box lands on
    // "at".
    ASSERT_TRUE(b.run(R"({"op": "svg_path", "id": "w", "d": "M0 0 L10 0 L10 10 Z", "width": 50, "at": [3, 4]})"));
    const Box w = boxOf(b.region("w"));
    EXPECT_DOUBLE_EQ(w.maxX - w.minX, 50);
    EXPECT_DOUBLE_EQ((w.minX + w.maxX) / 2, 3);
    EXPECT_DOUBLE_EQ((w.minY + w.maxY) / 2, 4);
    // The triangle covers 50, and doubling its sides makes that 200.
    ASSERT_TRUE(b.run(R"({"op": "svg_path", "id": "s", "d": "M0 0 L10 0 L10 10 Z", "scale": 2})"));
    EXPECT_EQ(b.region("s").area(), 200);

    Build open;
    // A single line encloses no area, which this op treats as an error. The offset op, by
    // contrast, succeeds with a warning when its result is empty.
    EXPECT_FALSE(open.run(R"({"op": "svg_path", "id": "o", "d": "M0 0 L10 0"})"));
    EXPECT_EQ(open.errorTexts(), std::vector<std::string>{"path produced an empty region"});
}

TEST(SvgPathOp, FlattensCurvesFinelyAfterScaling) {
    // A unit circle of four cubic curves, scaled to 20 mm: every chord must
    // stay within 0.01 mm of the circle (the cubic itself strays 0.0054).
    const char* circle =
        "M1 0 C1 0.5523 0.5523 1 0 1 C-0.5523 1 -1 0.5523 -1 0 "
        "C-1 -0.5523 -0.5523 -1 0 -1 C0.5523 -1 1 -0.5523 1 0 Z";
    // The path has radius 1 and width 2, so both options lead to a radius of 20. Flattening to a
    // fixed tolerance before scaling would enlarge the error twentyfold.
    for (const char* size : {R"("scale": 20)", R"("width": 40)"}) {
        SCOPED_TRACE(size);
        Build b;
        ASSERT_TRUE(b.run(std::string(R"({"op": "svg_path", "id": "c", "d": ")") + circle + "\", " + size + "}"));
        const Region& r = b.region("c");
        ASSERT_EQ(r.paths.size(), 1u);
        double worst = 0;
        const Loop2& loop = r.paths[0];
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const Point2& p = loop[i];
            // The index wraps round so that the closing edge is measured as well.
            const Point2& q = loop[(i + 1) % loop.size()];
            // A chord lies deepest inside the circle at its midpoint, so the distance there is its
            // largest error.
            worst = std::max(worst, 20 - std::hypot((p.x + q.x) / 2, (p.y + q.y) / 2));
        }
        EXPECT_LT(worst, 0.01);
    }
}

// --- side loops --------------------------------------------------------------

const char* const kBar = R"({"op": "shape", "id": "bar", "type": "rect", "width": 40, "height": 8})";

TEST(SideLoopsOp, RingsOnASymmetricBarSitLevelAndSunk) {
    Build b;
    ASSERT_TRUE(b.run(kBar));
    ASSERT_TRUE(b.run(R"({"op": "side_loops", "id": "loops", "of": "bar"})"));
    EXPECT_TRUE(b.warningTexts().empty());
    EXPECT_TRUE(b.logWith("note").empty());
    const std::vector<json> summary = b.logWith("rings");
    ASSERT_EQ(summary.size(), 1u);
    // R = 1.6 sunk 0.35 into the ends at x = -20 and 20; y a fifth of the
    // way from the centre of gravity (0) to the top (4).
    EXPECT_EQ(summary[0].at("rings"), json::parse("[[-21.25, 0.8], [21.25, 0.8]]"));
    // The bar is the same on both sides, so the rings balance without a neck.
    EXPECT_EQ(summary[0].at("off_balance_mm"), 0.0);
    EXPECT_EQ(summary[0].at("neck_mm"), 0.0);
    EXPECT_EQ(summary[0].at("op"), "loops");
    EXPECT_EQ(summary[0].at("centre_of_gravity")[0], 0.0);
    // Two rings of outer radius 1.6, each with a clear hole of radius 0.75.
    const Region& r = b.region("loops");
    // One island means that both rings are fused to the bar, which is part of the result.
    EXPECT_EQ(islands(r).size(), 1u);
    // The centres of the rings must be open. The last point lies 1.45 from the left centre,
    // between the hole's 0.75 and the outer 1.6, and must be metal.
    EXPECT_FALSE(regionContains(r, -21.25, 0.8));
    EXPECT_FALSE(regionContains(r, 21.25, 0.8));
    EXPECT_TRUE(regionContains(r, -22.7, 0.8));
}

TEST(SideLoopsOp, FailsWithItsMessages) {
    struct Case {
        const char* op;
        const char* error;
    };
    // Ring and hole are diameters: 3.2 less 2.7 leaves 0.25 mm on each side, below the 0.3 needed.
    // In the second case the height of 5 lies above the bar's top edge at 4.
    const std::vector<Case> cases = {
        {R"({"op": "side_loops", "id": "l", "of": "bar", "ring": 3.2, "hole": 2.7})",
         "side_loops: the hole must leave at least 0.3 mm of ring"},
        {R"({"op": "side_loops", "id": "l", "of": "bar", "height": 5})",
         "side_loops: no height where both rings can be fused to the outline with their holes clear "
         "(try a smaller ring or hole)"},
        {R"({"op": "side_loops", "id": "l", "of": "nothing"})", "side_loops: the outline is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        Build b;
        ASSERT_TRUE(b.run(kBar));
        // Three points on one line enclose nothing, yet the op succeeds, which supplies an outline
        // that exists but is empty.
        ASSERT_TRUE(b.run(R"({"op": "polygon", "id": "nothing", "points": [[0, 0], [1, 0], [2, 0]]})"));
        EXPECT_FALSE(b.run(c.op));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
    }
}

TEST(SideLoopsOp, AGivenHeightIsTheOnlyOneTried) {
    Build b;
    ASSERT_TRUE(b.run(kBar));
    ASSERT_TRUE(b.run(R"({"op": "side_loops", "id": "l", "of": "bar", "height": 1.5})"));
    // The height given replaces the 0.8 that would be chosen. The bar's ends are upright, so x
    // stays at 21.25 to either side.
    EXPECT_EQ(b.logWith("rings").at(0).at("rings"), json::parse("[[-21.25, 1.5], [21.25, 1.5]]"));
}

TEST(SideLoopsOp, ALopsidedPieceGetsANeckUnlessBalanceIsOff) {
    // A bar with a heavy block hanging under its right end.
    const char* outline =
        R"({"op": "polygon", "id": "o", "points": [[-20, -4], [10, -4], [10, -30], [20, -30], [20, 4], [-20, 4]]})";
    // The bar covers 320 around x = 0 and the block 260 around x = 15, which puts the centre of
    // gravity near x = 6.7. Rings set alike at both ends would hang far from level.
    Build b;
    ASSERT_TRUE(b.run(outline));
    ASSERT_TRUE(b.run(R"({"op": "side_loops", "id": "l", "of": "o"})"));
    const std::vector<json> notes = b.logWith("note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].at("note"), "too lopsided for fused rings to hang level: a neck of 14.1 mm on the right ring balances it");
    const json summary = b.logWith("rings").at(0);
    // With the neck in place the remaining error has to be within 0.05 mm.
    EXPECT_LE(std::fabs(summary.at("off_balance_mm").get<double>()), 0.05);
    EXPECT_EQ(summary.at("neck_mm"), 14.19);
    EXPECT_EQ(summary.at("rings")[0][0], -21.0);  // the light side sunk by the most it may (0.25 more)
    EXPECT_TRUE(b.warningTexts().empty());
    EXPECT_EQ(islands(b.region("l")).size(), 1u);

    // A separate Build keeps the first run's notes and summary out of these lookups.
    Build level;
    ASSERT_TRUE(level.run(outline));
    ASSERT_TRUE(level.run(R"({"op": "side_loops", "id": "l", "of": "o", "balance": false})"));
    EXPECT_TRUE(level.logWith("note").empty());
    EXPECT_TRUE(level.warningTexts().empty());
    const json plain = level.logWith("rings").at(0);
    EXPECT_GT(std::fabs(plain.at("off_balance_mm").get<double>()), 5);  // reported all the same
    EXPECT_EQ(plain.at("neck_mm"), 0.0);
}

// --- offset, boolean, transform ---------------------------------------------

const char* const kSquares[] = {
    R"({"op": "polygon", "id": "a", "points": [[0, 0], [10, 0], [10, 10], [0, 10]]})",
    R"({"op": "polygon", "id": "b", "points": [[5, 0], [15, 0], [15, 10], [5, 10]]})",
    R"({"op": "polygon", "id": "c", "points": [[0, 8], [10, 8], [10, 20], [0, 20]]})",
};

// The three squares and rectangles below serve as shared input: a and b overlap in a 5 by 10
// strip, and c covers the top 2 mm of a.
struct Squares : Build {
    Squares() {
        // A fatal ASSERT returns from its function and cannot be used in a constructor, so a
        // failed op is only recorded here.
        for (const char* op : kSquares) EXPECT_TRUE(run(op));
    }
};

TEST(OffsetOp, GrowsShrinksAndKeepsAnEmptyResult) {
    Squares b;
    // Mitred corners stay sharp, so the 10 mm square becomes 12 by 12, exactly 144.
    ASSERT_TRUE(b.run(R"({"op": "offset", "id": "o", "of": "a", "distance": 1, "join": "miter"})"));
    EXPECT_EQ(b.region("o").area(), 144);
    // Shrinking by half the width leaves nothing. The op still succeeds and stores its empty
    // region, with the trouble reported as two warnings.
    ASSERT_TRUE(b.run(R"({"op": "offset", "id": "e", "of": "a", "distance": -5})"));
    EXPECT_TRUE(b.region("e").empty());
    EXPECT_EQ(b.warningTexts(), (std::vector<std::string>{"offset produced an empty region", "region is empty"}));
}

TEST(BooleanOp, CombinesRegionsExactly) {
    struct Case {
        const char* operation;
        const char* b;
        double area;
    };
    // The areas follow from the overlaps. For the list, b removes the right half of a and c the
    // top 2 mm of the rest, leaving 5 x 8 = 40. An empty list acts as an empty second region, so
    // union and xor return a and intersection returns nothing.
    const std::vector<Case> cases = {
        {"union", "\"b\"", 150},
        {"difference", "\"b\"", 50},
        {"intersection", "\"b\"", 50},
        {"xor", "\"b\"", 100},
        {"difference", "[\"b\", \"c\"]", 40},  // a minus (b and c together)
        {"union", "[]", 100},
        {"intersection", "[]", 0},
        {"xor", "[]", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.b);
        Squares s;
        // The second operand is spliced in as raw JSON, which lets the table hold either one id or
        // a list.
        ASSERT_TRUE(s.run(std::string(R"({"op": "boolean", "id": "r", "a": "a", "operation": ")") + c.operation +
                          "\", \"b\": " + c.b + "}"));
        EXPECT_EQ(s.region("r").area(), c.area);
    }
    // Operation names are case-sensitive, and one unknown id in a list fails the whole op. Errors
    // pile up in the order of the runs.
    Squares s;
    EXPECT_FALSE(s.run(R"({"op": "boolean", "id": "r", "a": "a", "b": "b", "operation": "Union"})"));
    EXPECT_FALSE(s.run(R"({"op": "boolean", "id": "r", "a": "a", "b": ["b", "zz"], "operation": "union"})"));
    EXPECT_EQ(s.errorTexts(), (std::vector<std::string>{"operation must be union, difference, intersection or xor",
                                                        "unknown reference 'zz'"}));
}

TEST(TransformOp, ScalesTurnsAndMirrorsAboutTheMiddle) {
    Squares b;
    // The middle of a is at x = 5, so doubling the width stretches 0..10 to -5..15, while y keeps
    // its range.
    ASSERT_TRUE(b.run(R"({"op": "transform", "id": "s", "of": "a", "scale": [2, 1]})"));
    const Box s = boxOf(b.region("s"));
    EXPECT_EQ(b.region("s").area(), 200);
    EXPECT_EQ(s.minX, -5);
    EXPECT_EQ(s.maxX, 15);
    EXPECT_EQ(s.minY, 0);

    // A scale given as text does not scale: the area stays 100 and just the move shows. Text
    // inside a list, as tried at the end, is an error instead.
    ASSERT_TRUE(b.run(R"({"op": "transform", "id": "t", "of": "a", "scale": "2", "move": [1, 2]})"));
    EXPECT_EQ(b.region("t").area(), 100);
    EXPECT_EQ(boxOf(b.region("t")).minX, 1);

    // A thin wedge with its tip at the right, whose box is centred on the origin. Turned by 90
    // degrees, the tip goes from (10, 0) to (0, 10).
    ASSERT_TRUE(b.run(R"({"op": "polygon", "id": "p", "points": [[-10, -1], [10, 0], [-10, 1]]})"));
    ASSERT_TRUE(b.run(R"({"op": "transform", "id": "r", "of": "p", "rotate": 90})"));
    const Box r = boxOf(b.region("r"));
    EXPECT_NEAR(r.maxY, 10, 1e-4);
    EXPECT_NEAR(r.minX, -1, 1e-4);
    ASSERT_TRUE(b.run(R"({"op": "transform", "id": "m", "of": "p", "mirror": "x"})"));
    // The box is the same before and after mirroring, so points have to tell the two apart. At x =
    // 9.5 the original is only 0.025 high on either side of the axis, whereas the mirrored wedge
    // reaches 0.975 and contains y = 0.5.
    const Box m = boxOf(b.region("m"));
    EXPECT_EQ(m.minX, -10);
    EXPECT_EQ(m.maxX, 10);
    EXPECT_TRUE(regionContains(b.region("m"), -9.5, 0));
    EXPECT_TRUE(regionContains(b.region("m"), 9.5, 0.5));
    EXPECT_FALSE(regionContains(b.region("p"), 9.5, 0.5));
    EXPECT_TRUE(b.errorTexts().empty());

    EXPECT_FALSE(b.run(R"({"op": "transform", "id": "bad", "of": "a", "scale": ["2", "1"]})"));
    EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"parameter 'scale' must be a number or [sx, sy]"});
}

}  // namespace
}  // namespace gw
