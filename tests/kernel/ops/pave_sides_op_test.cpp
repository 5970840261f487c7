#include "kernel/ops/pave_sides_op.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/stone_record.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::kInf;
using testing::kNaN;
using testing::withMembers;

struct SidesBuild : testing::OpBuild {
    SidesBuild() { lendOpFunction("pave_sides", opPaveSides); }
};

// Tier "t" of a shape "c", `thickness` tall from z 0.
void tier(SidesBuild& b, const json& shape, double thickness) {
    ASSERT_TRUE(b.run(withMembers({{"id", "c"}, {"op", "shape"}}, shape)));
    ASSERT_TRUE(b.run(json{{"id", "t"}, {"op", "tier"}, {"profile", "c"}, {"thickness", thickness}}));
    ASSERT_TRUE(b.ctx.errors.empty());
}

void disc(SidesBuild& b, double thickness = 3, double width = 10) {
    tier(b, {{"type", "circle"}, {"width", width}}, thickness);
}

void square(SidesBuild& b, double thickness = 3, double width = 10) {
    tier(b, {{"type", "rect"}, {"width", width}}, thickness);
}

json sides(const json& extra = json::object()) {
    return withMembers({{"id", "s"}, {"op", "pave_sides"}, {"of", "t"}, {"size", 1.0}}, extra);
}

Point3 centreOf(const Stone& s) { return s.frame.apply(Point3::origin()); }
Vector3 axisOf(const Stone& s) { return s.frame.apply(Vector3{0, 0, 1}); }

// Stones per girdle height, heights rounded to 1e-6.
std::map<double, int> rowsByHeight(const Document& doc) {
    std::map<double, int> rows;
    for (const Stone& s : doc.stones) ++rows[std::round(centreOf(s).z * 1e6) / 1e6];
    return rows;
}

void expectNothingAdded(const SidesBuild& b) {
    EXPECT_TRUE(b.doc.stones.empty());
    EXPECT_TRUE(b.doc.prongs.empty());
    EXPECT_TRUE(b.ctx.seats.empty());
    EXPECT_TRUE(b.logOf("s").empty());
    EXPECT_EQ(b.ctx.entities.count("s"), 0u);
}

TEST(PaveSidesOp, RefusesWhatItCannotSet) {
    const struct {
        json extra;
        const char* error;
    } cases[] = {
        {{{"of", "nowhere"}}, "'of' must name an earlier tier"},
        {{{"of", "c"}}, "'of' must name an earlier tier"},  // a region has no walls
        {{{"size", 0.4}}, "size must be between 0.5 and 20 mm"},
        {{{"size", kNaN}}, "size must be between 0.5 and 20 mm"},
        {{{"gap", 0}}, "'gap' must be above 0"},
        {{{"gap", -2}}, "'gap' must be above 0"},
        {{{"margin", kInf}}, "'margin' must be a finite number"},
        {{{"rows", 1e12}}, "'rows' must be 1e+03 or less"},
        {{{"corner_angle", kNaN}}, "'corner_angle' must be a finite number"},
        {{{"from_top", kInf}}, "'from_top' must be a finite number"},
        {{{"fill_sizes", {0.9, -1}}}, "fill_sizes must be between 0.5 and 20 mm"},
        {{{"cut", "Oval"}}, "unknown cut 'Oval'"},
        {{{"girdle_depth", kNaN}}, "'girdle_depth' must be a finite number"},
        {{{"prongs", {{"angles", {10, "x"}}}}}, "'prongs.angles' must be a list of numbers (degrees)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        SidesBuild b;
        disc(b);
        EXPECT_FALSE(b.run(sides(c.extra)));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        expectNothingAdded(b);
    }
}

TEST(PaveSidesOp, ThreeMillimetreWallFitsTwoRowsCentred) {
    SidesBuild b;
    disc(b);
    ASSERT_TRUE(b.run(sides()));
    EXPECT_TRUE(b.ctx.errors.empty());
    EXPECT_TRUE(b.ctx.warnings.empty()) << b.ctx.warnings.dump();
    const std::map<double, int> rows = rowsByHeight(b.doc);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows.begin()->first, 1.5 - 0.575, 1e-9);
    EXPECT_NEAR(rows.rbegin()->first, 1.5 + 0.575, 1e-9);
    // A 10 mm disc: about 31.4 mm round, 1.15 mm pitch at the girdles.
    for (const auto& [z, count] : rows) {
        EXPECT_GE(count, 26);
        EXPECT_LE(count, 27);
    }
    for (const Stone& s : b.doc.stones) {
        const Vector3 axis = axisOf(s);
        const Point3 c = centreOf(s);
        EXPECT_NEAR(axis.z, 0, 1e-9);
        // Axis along the wall's outward normal, girdle 0.12 mm inside it.
        EXPECT_NEAR(std::hypot(c.x, c.y), 5 - 0.12, 0.02);
        EXPECT_GT(axis.x * c.x + axis.y * c.y, 0.99 * std::hypot(c.x, c.y));
    }
    // Neighbours in a ring keep the pitch, the last from the first as well.
    for (std::size_t i = 0; i < b.doc.stones.size(); ++i)
        for (std::size_t j = i + 1; j < b.doc.stones.size(); ++j)
            EXPECT_GE(distance(centreOf(b.doc.stones[i]), centreOf(b.doc.stones[j])), 1.15);
    EXPECT_EQ(b.ctx.seats.size(), b.doc.stones.size());
    const std::vector<json> log = b.logOf("s");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["stones"], b.doc.stones.size());
    EXPECT_EQ(log[0]["rows"], 2);
    EXPECT_EQ(b.ctx.entities.at("s").kind, "stones");
}

TEST(PaveSidesOp, UnknownLayoutBuildsStraightRows) {
    auto centres = [](const char* layout) {
        SidesBuild b;
        disc(b);
        EXPECT_TRUE(b.run(sides({{"layout", layout}})));
        std::vector<Point3> out;
        for (const Stone& s : b.doc.stones) out.push_back(centreOf(s));
        return out;
    };
    const std::vector<Point3> rows = centres("rows");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(centres("grid"), rows);
}

TEST(PaveSidesOp, TooManyRowsAskedWarnsAndSetsTheRowsThatFit) {
    SidesBuild b;
    disc(b);
    ASSERT_TRUE(b.run(sides({{"rows", 5.7}})));
    EXPECT_EQ(b.warningTexts(),
              std::vector<std::string>{
                  "s: asked for 5 rows but a 3 mm wall fits 2 of 1 mm stones with margin 0.25 and gap 0.15"});
    EXPECT_EQ(rowsByHeight(b.doc).size(), 2u);
    EXPECT_EQ(b.logOf("s")[0]["rows"], 2);

    SidesBuild one;
    disc(one);
    ASSERT_TRUE(one.run(sides({{"rows", 1}})));
    EXPECT_TRUE(one.ctx.warnings.empty());
    const std::map<double, int> rows = rowsByHeight(one.doc);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows.begin()->first, 1.5, 1e-9);
}

TEST(PaveSidesOp, LowWallsGetNoStonesAndOneWarning) {
    SidesBuild b;
    disc(b, 1);
    ASSERT_TRUE(b.run(sides({{"size", 1.1}})));
    EXPECT_TRUE(b.ctx.errors.empty());
    EXPECT_EQ(b.warningTexts(), std::vector<std::string>{"walls are too low for 1.1 mm stones"});
    EXPECT_TRUE(b.doc.stones.empty());
    EXPECT_TRUE(b.doc.prongs.empty());
    const std::vector<json> log = b.logOf("s");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (json{{"op", "s"}, {"stones", 0}, {"rows", 0}}));
    EXPECT_EQ(b.ctx.entities.at("s").kind, "stones");
}

TEST(PaveSidesOp, HeightBandHangsRowsFromTheTop) {
    const struct {
        json extra;
        std::vector<double> heights;  // girdle heights, lowest first
    } cases[] = {
        // 5 mm wall: top row at 5 - margin - size/2, then a pitch lower each
        // until a stone would come within the margin of the bottom.
        {{{"from_top", 0}}, {0.8, 1.95, 3.1, 4.25}},
        {{{"from_top", 0}, {"rows", 1}}, {0.8, 1.95, 3.1, 4.25}},
        {{{"from_top", 1}, {"to_top", 3}}, {3.25}},
        {{{"from_top", 1}, {"to_top", 4}}, {2.1, 3.25}},
        {{{"to_top", 2.5}}, {4.25}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        SidesBuild b;
        disc(b, 5);
        ASSERT_TRUE(b.run(sides(c.extra)));
        EXPECT_TRUE(b.ctx.warnings.empty()) << b.ctx.warnings.dump();
        std::vector<double> heights;
        for (const auto& [z, n] : rowsByHeight(b.doc)) heights.push_back(z);
        ASSERT_EQ(heights.size(), c.heights.size());
        for (std::size_t i = 0; i < heights.size(); ++i) EXPECT_NEAR(heights[i], c.heights[i], 1e-9);
    }
}

TEST(PaveSidesOp, SquareWallSkipsItsCornersAndProngsSnapToTheWall) {
    SidesBuild b;
    square(b);
    ASSERT_TRUE(b.run(sides()));
    ASSERT_FALSE(b.doc.stones.empty());
    for (const Stone& s : b.doc.stones) {
        const Point3 c = centreOf(s);
        // Each stone sits on one face, at least half a stone from a corner.
        const double fromCornerX = 5 - std::abs(c.x), fromCornerY = 5 - std::abs(c.y);
        EXPECT_GT(std::max(fromCornerX, fromCornerY), 0.5 + 0.12) << c.x << ", " << c.y;
    }
    ASSERT_FALSE(b.doc.prongs.empty());
    for (const Prong& p : b.doc.prongs) {
        const double onX = std::abs(std::abs(p.base.x) - 5), onY = std::abs(std::abs(p.base.y) - 5);
        EXPECT_LT(std::min(onX, onY), 1e-9) << p.base.x << ", " << p.base.y;
        EXPECT_LE(p.base.z, 3 + 1e-6);
        EXPECT_GE(p.base.z, -1e-6);
        EXPECT_NEAR(p.axis.z, 0, 1e-12);
        EXPECT_NEAR(std::hypot(p.axis.x, p.axis.y), 1, 1e-9);
    }
}

TEST(PaveSidesOp, LoopsAllSetsTheWallsOfHolesToo) {
    auto radii = [](const char* loops) {
        SidesBuild b;
        EXPECT_TRUE(b.run(json{{"id", "o"}, {"op", "shape"}, {"type", "circle"}, {"width", 14}}));
        EXPECT_TRUE(b.run(json{{"id", "i"}, {"op", "shape"}, {"type", "circle"}, {"width", 8}}));
        EXPECT_TRUE(b.run(json{{"id", "c"}, {"op", "boolean"}, {"operation", "difference"}, {"a", "o"}, {"b", "i"}}));
        EXPECT_TRUE(b.run(json{{"id", "t"}, {"op", "tier"}, {"profile", "c"}, {"thickness", 3}}));
        EXPECT_TRUE(b.run(sides({{"loops", loops}})));
        EXPECT_TRUE(b.ctx.errors.empty());
        std::set<int> out;  // girdle radii to 0.1 mm
        for (const Stone& s : b.doc.stones) {
            const Point3 c = centreOf(s);
            out.insert(static_cast<int>(std::lround(std::hypot(c.x, c.y) * 10)));
        }
        return out;
    };
    EXPECT_EQ(radii("outer"), (std::set<int>{69}));
    // The hole's wall faces in: its stones sit 0.12 mm into the metal, outside radius 4.
    EXPECT_EQ(radii("all"), (std::set<int>{41, 69}));
}

// A head conformed to a ring: a plan square 8 x 6 whose wall runs from z 7
// to 10 over a finger hole of radius 8 (arch at z 8 over x = 0).
void conformedHead(SidesBuild& b, double halfWidth = 4, double bottom = 7) {
    Entity head;
    head.kind = "solid";
    WallLoop wall;
    wall.points = {{-halfWidth, -3}, {halfWidth, -3}, {halfWidth, 3}, {-halfWidth, 3}};
    wall.z = bottom;
    wall.top = 10;
    wall.outer = true;
    wall.conformRadius = 8;
    head.walls.push_back(wall);
    b.ctx.entities["t"] = head;
}

TEST(PaveSidesOp, FingerHoleKeepsTheAskedRowsAndSkipsPlacesOverTheArch) {
    SidesBuild b;
    conformedHead(b);
    ASSERT_TRUE(b.run(sides({{"rows", 3}})));
    // Fits 2, but a conformed wall keeps the asked count without a word.
    EXPECT_TRUE(b.ctx.warnings.empty()) << b.ctx.warnings.dump();
    EXPECT_EQ(b.logOf("s")[0]["rows"], 3);
    const std::map<double, int> rows = rowsByHeight(b.doc);
    ASSERT_FALSE(rows.empty());
    // Rows hang from the top: 9.25, 8.1, 6.95 (below the wall: empty).
    EXPECT_NEAR(rows.rbegin()->first, 9.25, 1e-9);
    for (const auto& [z, n] : rows) EXPECT_TRUE(std::abs(z - 9.25) < 1e-9 || std::abs(z - 8.1) < 1e-9) << z;
    const double reach = (0.03 + 0.43 + 0.12) * 1 + 0.4;
    for (const Stone& s : b.doc.stones) {
        const Point3 c = centreOf(s);
        Vector3 n = axisOf(s);
        // The surface point, and the seat's depth behind it, stay 0.15 mm
        // clear of the finger hole.
        const double x = c.x + n.x * 0.12;
        for (const double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
            const double xs = x - f * reach * n.x;
            const double arch = std::abs(xs) < 8 ? std::sqrt(64 - xs * xs) : 0;
            EXPECT_GE(c.z - 0.5 - 0.25, std::max(7.0, arch + (f > 0 ? 0.15 : 0)) - 1e-9) << c.x << " " << c.z;
        }
    }
}

TEST(PaveSidesOp, HexOnRoundWallSpreadsStaggeredRows) {
    SidesBuild b;
    disc(b);
    ASSERT_TRUE(b.run(sides({{"layout", "hex"}})));
    EXPECT_TRUE(b.ctx.errors.empty());
    EXPECT_TRUE(b.ctx.warnings.empty()) << b.ctx.warnings.dump();
    // Row step 1.15 * sqrt(3) / 2 from 3 - 0.25 - 0.5: two rows fit.
    const std::map<double, int> rows = rowsByHeight(b.doc);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows.rbegin()->first, 2.25, 1e-6);
    EXPECT_NEAR(rows.begin()->first, 2.25 - 1.15 * std::sqrt(3.0) / 2, 1e-6);
    // Unrolled 0.15 mm inside the wall: about 30.47 mm, floor(L / 1.15) a row.
    for (const auto& [z, n] : rows) EXPECT_EQ(n, 26);
    const std::vector<json> log = b.logOf("s");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (json{{"op", "s"}, {"stones", 52}, {"layout", "hex"}, {"corners", json::array()}}));
    // Odd rows sit half a pitch round from the even rows.
    double lowest = 1e9, highest = 1e9;
    for (const Stone& s : b.doc.stones) {
        const Point3 c = centreOf(s);
        double a = std::atan2(c.y, c.x);
        if (a < 0) a += 2 * std::numbers::pi;
        if (c.z > 2) highest = std::min(highest, a);
        else lowest = std::min(lowest, a);
    }
    const double step = 2 * std::numbers::pi / 26;
    const double shift = std::fmod(std::abs(lowest - highest), step);
    EXPECT_NEAR(std::min(shift, step - shift), step / 2, 0.1 * step);
    EXPECT_FALSE(b.doc.prongs.empty());
    EXPECT_EQ(b.ctx.seats.size(), 52u);
}

TEST(PaveSidesOp, HexOnSquareWallAnchorsRowsAtTheCornersUnderBeadColumns) {
    SidesBuild b;
    square(b);
    ASSERT_TRUE(b.run(sides({{"layout", "hex"}})));
    EXPECT_TRUE(b.ctx.errors.empty());
    const std::vector<json> log = b.logOf("s");
    ASSERT_EQ(log.size(), 1u);
    const json& corners = log[0]["corners"];
    ASSERT_EQ(corners.size(), 4u);
    std::set<std::pair<double, double>> at;
    for (const json& c : corners) {
        EXPECT_EQ(c["turn_deg"], 90);
        const double x = c["at"][0], y = c["at"][1];
        // Logged at the corner itself (within a sample), to two decimals.
        EXPECT_NEAR(std::abs(x), 5, 0.021);
        EXPECT_NEAR(std::abs(y), 5, 0.021);
        EXPECT_EQ(x, std::round(x * 100) / 100);
        at.insert({x > 0 ? 1 : -1, y > 0 ? 1 : -1});
    }
    EXPECT_EQ(at.size(), 4u);

    // The top row (even) ends in a stone on each face near every corner, set
    // back by about (P/2)/cos(45 deg) = 0.81 mm along the unrolled wall.
    for (const double cx : {-5.0, 5.0})
        for (const double cy : {-5.0, 5.0}) {
            double nearestOnX = 1e9, nearestOnY = 1e9;
            for (const Stone& s : b.doc.stones) {
                const Point3 c = centreOf(s);
                if (std::abs(c.z - 2.25) > 1e-9) continue;
                if (std::abs(c.x - cx) < 0.2) nearestOnX = std::min(nearestOnX, std::abs(c.y - cy));
                if (std::abs(c.y - cy) < 0.2) nearestOnY = std::min(nearestOnY, std::abs(c.x - cx));
            }
            SCOPED_TRACE(std::to_string(cx) + ", " + std::to_string(cy));
            EXPECT_GT(nearestOnX, 0.55);
            EXPECT_LT(nearestOnX, 0.9);
            EXPECT_GT(nearestOnY, 0.55);
            EXPECT_LT(nearestOnY, 0.9);
        }

    // Prongs at a corner are at least 0.5 mm: the column beads on the
    // corner itself, and beside it, on either face, the one bead that
    // closes the corner side of the top stone there, which the column
    // stands too far off to grip.
    int column = 0, beside = 0;
    for (const Prong& p : b.doc.prongs) {
        const double dx = 5 - std::abs(p.base.x), dy = 5 - std::abs(p.base.y);
        if (dx < 0.5 && dy < 0.5) {
            EXPECT_GE(p.diameter, 0.5);
            if (std::max(dx, dy) < 0.05) {
                ++column;
                continue;
            }
            ++beside;
            EXPECT_LT(std::min(dx, dy), 0.05) << p.base.x << ", " << p.base.y;
            EXPECT_LT(std::max(dx, dy), 0.4) << p.base.x << ", " << p.base.y;
            EXPECT_GT(p.base.z, 2.25) << "above the top row's girdles, toward the corner's open side";
        }
    }
    // Two rows give three column places per corner: above the top row and
    // half a step below each row. The lowest has no stone within 0.8 mm up
    // or down and 1.3 mm along (the odd row starts half a step further in),
    // so each corner gets two beads.
    EXPECT_EQ(column, 4 * 2);
    EXPECT_EQ(beside, 4 * 2);
    for (std::size_t k = 0; k < b.doc.stones.size(); ++k)
        EXPECT_TRUE(gripsHold(prongGripAngles(b.doc.stones[k], b.doc.prongs))) << "stone " << k;
}

TEST(PaveSidesOp, CornerAngleDecidesWhatIsACorner) {
    // A regular 18-gon turns 20 degrees at each vertex.
    SidesBuild b;
    tier(b, {{"type", "polygon"}, {"sides", 18}, {"width", 12}}, 3);
    ASSERT_TRUE(b.run(sides({{"layout", "hex"}})));
    EXPECT_EQ(b.logOf("s")[0]["corners"], json::array());
    SidesBuild low;
    tier(low, {{"type", "polygon"}, {"sides", 18}, {"width", 12}}, 3);
    ASSERT_TRUE(low.run(sides({{"layout", "hex"}, {"corner_angle", 15}})));
    const json corners = low.logOf("s")[0]["corners"];
    EXPECT_EQ(corners.size(), 18u);
    for (const json& c : corners) EXPECT_EQ(c["turn_deg"], 20);
}

TEST(PaveSidesOp, HexFillSizesUseTheRoomTheMainStonesLeave) {
    SidesBuild plain;
    square(plain, 3.3);
    ASSERT_TRUE(plain.run(sides({{"layout", "hex"}})));
    SidesBuild filled;
    square(filled, 3.3);
    ASSERT_TRUE(filled.run(sides({{"layout", "hex"}, {"fill_sizes", {0.6, 0.8}}})));
    std::map<double, int> bySize;
    for (const Stone& s : filled.doc.stones) ++bySize[std::round(s.width * 100) / 100];
    EXPECT_EQ(bySize[1.0], static_cast<int>(plain.doc.stones.size()));
    EXPECT_GT(bySize[0.8] + bySize[0.6], 0);
    // No two stones of the wall overlap.
    for (std::size_t i = 0; i < filled.doc.stones.size(); ++i)
        for (std::size_t j = i + 1; j < filled.doc.stones.size(); ++j)
            EXPECT_FALSE(stonesClash(filled.doc.stones[i], filled.doc.stones[j], 0)) << i << " " << j;
}

TEST(PaveSidesOp, MarginBottomKeepsHexRowsOffTheFingerHole) {
    // A wider, taller conformed head: plan 12 x 6, wall from z 6 to 10 over
    // a finger hole of radius 8, so the lower rows run into the arch.
    auto clearance = [](const json& extra, std::size_t& count) {
        SidesBuild b;
        conformedHead(b, 6, 6);
        EXPECT_TRUE(b.run(sides(withMembers({{"layout", "hex"}}, extra))));
        count = b.doc.stones.size();
        double least = 1e9;
        for (const Stone& s : b.doc.stones) {
            // The girdle circle in the wall's plane, against the wall's usable bottom.
            for (int q = 0; q < 64; ++q) {
                const double phi = q * 2 * std::numbers::pi / 64;
                const Point3 p = s.frame.apply(Point3{0.5 * std::cos(phi), 0.5 * std::sin(phi), 0});
                const double arch = std::abs(p.x) < 8 ? std::sqrt(64 - p.x * p.x) : 0;
                least = std::min(least, p.z - std::max(6.0, arch));
            }
        }
        return least;
    };
    const struct {
        json extra;
        double margin;
    } cases[] = {{json::object(), 0.25}, {{{"margin_bottom", 0.4}}, 0.4}, {{{"margin_bottom", 0.8}}, 0.8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        std::size_t count = 0;
        const double least = clearance(c.extra, count);
        EXPECT_GT(count, 20u);
        // Kept to within the 0.02 mm tolerance (and the 16 probes of a circle).
        EXPECT_GE(least, c.margin - 0.02 - 0.03);
        EXPECT_LT(least, c.margin + 0.25);
    }
}

TEST(PaveSidesOp, FillLayoutPavesTheUnrolledWall) {
    SidesBuild b;
    square(b);
    ASSERT_TRUE(b.run(sides({{"layout", "fill"}, {"fit_rows", false}})));
    EXPECT_TRUE(b.ctx.errors.empty());
    EXPECT_TRUE(b.ctx.warnings.empty()) << b.ctx.warnings.dump();
    const std::vector<json> log = b.logOf("s");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["layout"], "fill");
    EXPECT_FALSE(log[0].contains("corners"));
    EXPECT_EQ(log[0]["stones"], b.doc.stones.size());
    ASSERT_GT(b.doc.stones.size(), 40u);
    for (const Stone& s : b.doc.stones) {
        const Point3 c = centreOf(s);
        EXPECT_GE(c.z - 0.5, 0.25 - 1e-6);
        EXPECT_LE(c.z + 0.5, 3 - 0.25 + 1e-6);
        // No stone straddles a corner: the wall is cut apart there.
        EXPECT_GT(std::max(5 - std::abs(c.x), 5 - std::abs(c.y)), 0.5);
    }
}

TEST(PaveSidesOp, FitRowsResizingIsAWarningUnlessAsked) {
    // A wall 1.6 mm tall: 1.1 mm stones fit one row badly, 0.9 mm better.
    auto run = [](const json& extra, SidesBuild& b) {
        disc(b, 1.6, 12);
        ASSERT_TRUE(b.run(sides(withMembers({{"layout", "fill"}, {"size", 1.1}, {"fill_sizes", {0.9}}}, extra))));
    };
    SidesBuild quiet;
    run({{"fit_rows", true}}, quiet);
    std::vector<std::string> notes;
    for (const json& r : quiet.logOf("s"))
        if (r.contains("note")) notes.push_back(r["note"]);
    ASSERT_EQ(notes.size(), 1u) << quiet.ctx.log.dump();
    EXPECT_EQ(notes[0].rfind("fit_rows changed the stone size on part of the wall (", 0), 0u) << notes[0];
    EXPECT_TRUE(quiet.ctx.warnings.empty()) << quiet.ctx.warnings.dump();

    SidesBuild loud;
    run(json::object(), loud);
    ASSERT_EQ(loud.warningTexts().size(), 1u);
    EXPECT_EQ(loud.warningTexts()[0], "s: " + notes[0] +
                                          "; set \"fit_rows\": false to keep 1.1 mm, or true to accept it quietly");
}

TEST(PaveSidesOp, NoStoneOnAnyWallIsReported) {
    for (const char* layout : {"hex", "fill"}) {
        SCOPED_TRACE(layout);
        SidesBuild b;
        disc(b, 1);
        ASSERT_TRUE(b.run(sides({{"layout", layout}, {"size", 1.1}})));
        EXPECT_EQ(b.warningTexts(), std::vector<std::string>{"s: no stones fit on the walls of t"});
        EXPECT_TRUE(b.doc.stones.empty());
        EXPECT_EQ(b.logOf("s")[0]["stones"], 0);
    }
}

TEST(PaveSidesOp, StonesOfAnEarlierOpBlockTheirPlaces) {
    for (const char* layout : {"rows", "hex"}) {
        SCOPED_TRACE(layout);
        SidesBuild b;
        disc(b);
        ASSERT_TRUE(b.run(sides({{"id", "first"}, {"layout", layout}, {"to_top", 1.5}})));
        const std::size_t first = b.doc.stones.size();
        ASSERT_GT(first, 0u);
        ASSERT_TRUE(b.run(sides({{"layout", layout}})));
        bool named = false;
        for (const std::string& w : b.warningTexts())
            named = named || (w.rfind("s: skipped ", 0) == 0 && w.find("first (") != std::string::npos);
        EXPECT_TRUE(named) << b.ctx.warnings.dump();
        for (std::size_t i = first; i < b.doc.stones.size(); ++i)
            for (std::size_t j = 0; j < first; ++j)
                EXPECT_FALSE(stonesClash(b.doc.stones[i], b.doc.stones[j], 0));
    }
}

TEST(PaveSidesOp, SameRecipeSameStones) {
    auto build = [] {
        SidesBuild b;
        square(b);
        EXPECT_TRUE(b.run(sides({{"layout", "hex"}, {"fill_sizes", {0.8}}})));
        json out = json::array();
        for (const Stone& s : b.doc.stones) {
            const Point3 c = centreOf(s);
            out.push_back({c.x, c.y, c.z, s.width});
        }
        for (const Prong& p : b.doc.prongs) out.push_back({p.base.x, p.base.y, p.base.z, p.diameter});
        return out.dump();
    };
    EXPECT_EQ(build(), build());
}

TEST(PaveSidesOp, BuiltWallsPassTheStoneChecks) {
    lendOpFunction("pave_sides", opPaveSides);
    for (const char* layout : {"rows", "hex", "fill"}) {
        SCOPED_TRACE(layout);
        const json recipe = {{"name", "walls"},
                             {"metal", "14k_yellow"},
                             {"ops",
                              {{{"id", "c"}, {"op", "shape"}, {"type", "rect"}, {"width", 10}},
                               {{"id", "t"}, {"op", "tier"}, {"profile", "c"}, {"thickness", 3}},
                               sides({{"layout", layout}})}}};
        json result;
        const auto doc = buildRecipe(recipe.dump(), ".", result);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(result["errors"], json::array());
        EXPECT_EQ(result["warnings"], json::array());
        for (const json& check : result["validation"]["checks"]) {
            // The top stones beside the square's corners, where the hex
            // layout's corner columns stand off the row, are held too.
            if (check["check"] == "prongs_per_stone") {
                EXPECT_EQ(check["value"]["stones_not_held"], 0) << check.dump();
            }
            EXPECT_TRUE(check["ok"].get<bool>()) << check.dump();
        }
    }
}

TEST(PaveSidesOp, ReferenceExampleSetsTheLetteringWalls) {
    // The example's ops up to pave_sides (the later ones are other ops').
    SidesBuild b;
    for (const json& op : opsReference().at("example").at("ops")) {
        b.run(op);
        if (op["id"] == "s1") break;
    }
    EXPECT_TRUE(b.ctx.errors.empty()) << b.ctx.errors.dump();
    ASSERT_EQ(b.ctx.entities.count("s1"), 1u);
    EXPECT_GT(b.ctx.entities.at("s1").stones.size(), 20u);
    for (const json& w : b.ctx.warnings) EXPECT_NE(w["op"], "s1") << w.dump();
}

}  // namespace
}  // namespace gw
