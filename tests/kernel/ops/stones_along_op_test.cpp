/*
 * Runs the stones_along op on small tiers and checks the stones, prongs, seats, log entries and
 * warnings it leaves. Most tests own a fresh OpBuild, lay a tier "t" in it, run the op with a few
 * members changed, then read the build's document and context. The tier has to come first, since
 * the op's "on" member names it. One test sends a whole recipe through buildRecipe instead, and
 * the last two exercise the loop sampling and the deferred prong flush without running an op.
 */
#include "kernel/ops/stones_along_op.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/bead_grips.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/regions/region_islands.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::kInf;
using testing::kNaN;
using testing::OpBuild;
using testing::withMembers;

// Tier "t", 1.5 mm thick, on a region "c": a disc, or a ring with a hole.
void tier(OpBuild& b, double width = 10, double hole = 0, const char* type = "circle") {
    // A fatal assertion needs a function that returns void, and it leaves only this helper, not
    // the test that called it. The width is a full diameter, so the default of 10 gives a circle
    // of radius 5.
    ASSERT_TRUE(b.run(json{{"id", "c"}, {"op", "shape"}, {"type", type}, {"width", width}}));
    std::string profile = "c";
    // Without a hole the tier stands directly on the outline "c"; with one it stands on the
    // difference "ring", so both cases end in a tier called "t".
    if (hole > 0) {
        ASSERT_TRUE(b.run(json{{"id", "h"}, {"op", "shape"}, {"type", "circle"}, {"width", hole}}));
        ASSERT_TRUE(b.run(json{{"id", "ring"}, {"op", "boolean"}, {"operation", "difference"}, {"a", "c"}, {"b", "h"}}));
        profile = "ring";
    }
    ASSERT_TRUE(b.run(json{{"id", "t"}, {"op", "tier"}, {"profile", profile}, {"thickness", 1.5}}));
    ASSERT_TRUE(b.ctx.errors.empty());
}

// The members every row here starts from. Those in `extra` are laid over them, so a case can
// replace "on" or "size" as well as add a new member.
json along(const json& extra = json::object()) {
    return withMembers({{"id", "s"}, {"op", "stones_along"}, {"on", "t"}, {"size", 1.0}}, extra);
}

// The frame carries the stone's own origin to its place on the tier; height is dropped because the
// tests measure distances in plan.
Point2 centre(const Stone& s) {
    const Point3 c = s.frame.apply(Point3::origin());
    return {c.x, c.y};
}

// Distance from the origin, which is also the middle of the circular tiers, so for a row round one
// of them this is the radius of its path.
double radiusOf(const Stone& s) { return std::hypot(centre(s).x, centre(s).y); }

// A refused op returns false, reports exactly one error and leaves no stone, prong or seat behind.
TEST(StonesAlongOp, RefusesWhatItCannotSet) {
    const struct {
        json extra;
        const char* error;
    } cases[] = {
        {{{"on", "t.bottom"}}, "stones_along supports upward faces (top/pave)"},
        {{{"cut", "rose"}}, "unknown cut 'rose'"},
        {{{"size", 0}}, "'size' must be above 0"},
        {{{"size", -1}}, "'size' must be above 0"},
        {{{"size", kNaN}}, "'size' must be a finite number"},
        {{{"gap", kInf}}, "'gap' must be a finite number"},
        {{{"inset", kNaN}}, "'inset' must be a finite number"},
        {{{"margin", -kInf}}, "'margin' must be a finite number"},
        {{{"count", 1e9}}, "'count' must be 5e+03 or less"},
        {{{"girdle_depth", kInf}}, "'girdle_depth' must be a finite number"},
        {{{"prongs", {{"embed", -1}}}}, "'prongs.embed' must be 0 or more"},
        {{{"prongs", {{"to_z", kNaN}}}}, "'prongs.to_z' must be a finite number"},
        {{{"prongs", {{"count", 65}}}}, "'prongs.count' must be 64 or less"},
        {{{"anchor", {kInf, 0}}}, "'anchor' must be finite numbers"},
        {{{"size", 0.005}, {"gap", 0}},
         "a row of 0.005 mm stones round this path would take more than 5e+03 stones; give larger "
         "stones or a shorter path"},
    };
    // The last case passes each check on a single member and fails on the sum: 0.005 mm stones run
    // at a radius of about 4.8 mm, a path of some 30.1 mm, which would take about 6030 stones
    // against a limit of 5000.
    for (const auto& c : cases) {
        // The dump tells which case failed, though JSON has no NaN or infinity and both print as
        // null.
        SCOPED_TRACE(c.extra.dump());
        // A new build for each case keeps one case's error out of the next one's list.
        OpBuild b;
        tier(b);
        EXPECT_FALSE(b.run(along(c.extra)));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        EXPECT_TRUE(b.doc.stones.empty());
        EXPECT_TRUE(b.doc.prongs.empty());
        EXPECT_TRUE(b.ctx.seats.empty());
    }
}

TEST(StonesAlongOp, CountTwelveRoundAHeartStartsAtItsPoint) {
    OpBuild b;
    tier(b, 12, 0, "heart");
    ASSERT_TRUE(b.run(along({{"count", 12}})));
    EXPECT_TRUE(b.ctx.errors.empty());
    const std::vector<Stone>& stones = b.doc.stones;
    // Fatal, because the lines below index stones 0 to 11.
    ASSERT_EQ(stones.size(), 12u);
    // Equal straight-line spacing all the way round, the last back to the first.
    const double step = distance(centre(stones[0]), centre(stones[1]));
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_NEAR(distance(centre(stones[k]), centre(stones[(k + 1) % 12])), step, 2e-3) << k;
    // The first sits on the heart's point, the lowest place of the row.
    for (std::size_t k = 1; k < 12; ++k) EXPECT_LT(centre(stones[0]).y, centre(stones[k]).y);
    // Every sample within ten of the tip sees the same turn; the first wins.
    EXPECT_NEAR(centre(stones[0]).x, 0, 0.2);
}

TEST(StonesAlongOp, AsManyAsFitAreAtLeastThePitchApart) {
    OpBuild b;
    tier(b);
    ASSERT_TRUE(b.run(along()));
    const std::vector<Stone>& stones = b.doc.stones;
    // Centres 0.2 + 0.5 inside a 5 mm circle: a path of about 2 pi 4.3.
    const double path = 2 * std::numbers::pi * 4.3;
    ASSERT_GE(stones.size(), 20u);
    // The path of about 27.02 mm divided by 1.1 is 24.6, so at most 24 stones pass this bound.
    EXPECT_LE(stones.size() * 1.1, path);
    for (std::size_t k = 0; k < stones.size(); ++k) {
        EXPECT_NEAR(radiusOf(stones[k]), 4.3, 0.01);
        // This is the straight distance between neighbours, a little shorter than the arc. On a
        // radius of 4.3 mm, 24 stones stand 1.12 mm apart, while 25 would stand only 1.08 mm
        // apart. The modulo also checks the gap that closes the row.
        EXPECT_GE(distance(centre(stones[k]), centre(stones[(k + 1) % stones.size()])), 1.1 - 1e-6);
    }
    // The seats, the entity's own list and the last log entry must all agree with the document on
    // the number of stones.
    EXPECT_EQ(b.ctx.seats.size(), stones.size());
    EXPECT_EQ(b.ctx.entities.at("s").stones.size(), stones.size());
    EXPECT_EQ(b.logOf("s").back().at("stones"), stones.size());
}

// The band lies between radius 3 and radius 5, so its middle is at 4. A given inset is measured
// from the outer edge to the stones' centres: 0 puts them on the edge itself, 0.7 at 4.3.
TEST(StonesAlongOp, BandRowRunsMidwayUnlessAnInsetIsGiven) {
    const struct {
        json extra;
        double radius;
    } cases[] = {{json::object(), 4}, {{{"inset", 0}}, 5}, {{{"inset", 0.7}}, 4.3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        OpBuild b;
        tier(b, 10, 6);
        ASSERT_TRUE(b.run(along(c.extra)));
        ASSERT_FALSE(b.doc.stones.empty());
        for (const Stone& s : b.doc.stones) EXPECT_NEAR(radiusOf(s), c.radius, 0.02);
    }
}

TEST(StonesAlongOp, AllLoopsAlsoFollowsTheHole) {
    OpBuild b;
    tier(b, 10, 4);
    ASSERT_TRUE(b.run(along({{"inset", 0.7}, {"loops", "all"}})));
    std::size_t outer = 0, inner = 0;
    for (const Stone& s : b.doc.stones) {
        const double r = radiusOf(s);
        if (std::abs(r - 4.3) < 0.02) ++outer;
        if (std::abs(r - 2.7) < 0.02) ++inner;
    }
    EXPECT_GT(outer, 0u);
    EXPECT_GT(inner, 0u);
    // The two radius windows do not overlap, so the sum equals the total only if no stone lies off
    // both rows.
    EXPECT_EQ(outer + inner, b.doc.stones.size());
}

// Forty 1 mm stones cannot go round a path of about 27 mm. The op still succeeds, with fewer
// stones and a single warning.
TEST(StonesAlongOp, TooManyAskedWarnsOnceAndSpreadsTheRest) {
    OpBuild b;
    tier(b);
    ASSERT_TRUE(b.run(along({{"count", 40}})));
    const std::vector<Stone>& stones = b.doc.stones;
    ASSERT_GE(stones.size(), 20u);
    ASSERT_LT(stones.size(), 40u);
    const std::vector<std::string> warnings = b.warningTexts();
    ASSERT_EQ(warnings.size(), 1u);
    // rfind from position 0 is a test for a prefix. The text stops after "27" so that the decimals
    // of the path length do not matter.
    EXPECT_EQ(warnings[0].rfind("s: 40 stones of 1 mm do not fit round a 27", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("; placed " + std::to_string(stones.size()) +
                               " (make the path longer, the inset smaller or the stones smaller)"),
              std::string::npos);
    // The bound is the 1 mm stone itself, not the 1.1 mm pitch used when no count is given.
    for (std::size_t k = 0; k < stones.size(); ++k)
        EXPECT_GE(distance(centre(stones[k]), centre(stones[(k + 1) % stones.size()])), 1 - 1e-6);
}

TEST(StonesAlongOp, OneStoneSitsAtTheAnchorFacingX) {
    OpBuild b;
    // A path of 2 pi 0.4 mm holds one pitch of 1.5 mm.
    tier(b, 2.2);
    // The path radius is 1.1 - 0.2 - 0.5 = 0.4 mm. The anchor lies well outside the shape, and the
    // stone goes to the point of the path nearest to it, (0, -0.4).
    ASSERT_TRUE(b.run(along({{"anchor", {0, -5}}, {"gap", 0.5}, {"prongs", {{"style", "none"}}}})));
    ASSERT_EQ(b.doc.stones.size(), 1u);
    const Stone& s = b.doc.stones[0];
    EXPECT_NEAR(centre(s).x, 0, 0.02);
    EXPECT_NEAR(centre(s).y, -0.4, 0.02);
    // Length (local Y) along the direction +X.
    const Vector3 y = s.frame.apply(Vector3{0, 1, 0});
    EXPECT_NEAR(y.x, 1, 1e-9);
}

// Turned across the path, the oval reaches half its length towards the edge, 1.4 / 2 = 0.7 mm, and
// the inset has to grow from 0.7 to 0.9 mm to keep the 0.2 mm margin.
TEST(StonesAlongOp, AcrossOvalTurnsAndGrowsTheInset) {
    OpBuild b;
    tier(b);
    ASSERT_TRUE(b.run(along({{"cut", "oval"}, {"ratio", 1.4}, {"orient", "across"}, {"count", 8}})));
    ASSERT_EQ(b.doc.stones.size(), 8u);
    for (const Stone& s : b.doc.stones) {
        EXPECT_NEAR(radiusOf(s), 5 - 0.2 - 0.7, 0.01);
        // The length points at the centre, across the path.
        const Vector3 y = s.frame.apply(Vector3{0, 1, 0});
        const Point2 c = centre(s);
        // The dot product with the outward unit direction is 1 or -1 when the length lies along
        // the radius; the absolute value accepts a stone facing in or out.
        EXPECT_NEAR(std::abs(y.x * c.x + y.y * c.y) / radiusOf(s), 1, 1e-3);
    }
}

TEST(StonesAlongOp, SharedProngsSitOnTheMetalEitherSideOfEachGap) {
    OpBuild b;
    tier(b);
    ASSERT_TRUE(b.run(along()));
    const std::size_t n = b.doc.stones.size();
    ASSERT_GE(n, 20u);
    // A closed row has as many gaps as stones, and each gap gets a pair of prongs.
    ASSERT_EQ(b.doc.prongs.size(), 2 * n);
    const Region& face = b.ctx.entities.at("t").faces.at("pave").region;
    std::size_t outside = 0;
    for (const Prong& p : b.doc.prongs) {
        EXPECT_TRUE(regionContains(face, p.base.x, p.base.y));
        EXPECT_DOUBLE_EQ(p.base.z, 1.5);
        EXPECT_DOUBLE_EQ(p.diameter, 0.5);  // 0.45 mm raised to the least
        if (std::hypot(p.base.x, p.base.y) > 4.3) ++outside;
    }
    // One prong of each pair stands beyond the row's radius of 4.3 mm, which leaves the other n on
    // the inner side.
    EXPECT_EQ(outside, n);
    EXPECT_EQ(b.logOf("s").back().at("prongs"), 2 * n);
}

TEST(StonesAlongOp, PostsRunThePillarOutsideTheRowDownToTheBack) {
    OpBuild b;
    tier(b);
    ASSERT_TRUE(b.run(along({{"count", 12}, {"inset", 1.5}, {"prongs", {{"style", "post"}}}})));
    ASSERT_EQ(b.doc.stones.size(), 12u);
    std::size_t pillars = 0, inside = 0, outside = 0;
    for (const Prong& p : b.doc.prongs) {
        const double r = std::hypot(p.base.x, p.base.y);
        // An embed equal to the tier's 1.5 mm thickness reaches the back, and that is what tells a
        // pillar from an ordinary prong. The row itself runs at radius 5 - 1.5 = 3.5.
        if (p.embed == 1.5) {
            ++pillars;
            EXPECT_GT(r, 3.5);
        } else {
            EXPECT_DOUBLE_EQ(p.embed, 0.4);
            ++(r < 3.5 ? inside : outside);
        }
    }
    EXPECT_EQ(pillars, 12u);
    // Twelve stones round the circle stand farther apart than a gap's
    // pillar and prong reach across: beside the twelve gap prongs inside
    // the row, each stone gets a bead on either side of it, facing each
    // other, that holds it by the grips the checks count.
    EXPECT_EQ(inside, 12u + 12u);
    // Pillars are not in this count, so these twelve are the outer beads, one for each stone.
    EXPECT_EQ(outside, 12u);
    for (std::size_t k = 0; k < b.doc.stones.size(); ++k)
        EXPECT_TRUE(gripsHold(prongGripAngles(b.doc.stones[k], b.doc.prongs))) << "stone " << k;
}

TEST(StonesAlongOp, OtherOpsStonesBlockAndAreNamed) {
    OpBuild b;
    tier(b);
    ASSERT_TRUE(b.run(json{{"id", "p"}, {"op", "pave"}, {"on", "t"}, {"size", 1.3}}));
    // Stones are appended in op order, so this count divides the paved stones from those the row
    // adds after them.
    const std::size_t paved = b.doc.stones.size();
    ASSERT_TRUE(b.run(along({{"count", 12}, {"inset", 0.9}})));
    const std::vector<std::string> warnings = b.warningTexts();
    bool named = false;
    for (const std::string& w : warnings)
        named = named || (w.rfind("s: skipped ", 0) == 0 && w.find("in the way: p (") != std::string::npos);
    EXPECT_TRUE(named);
    for (std::size_t i = paved; i < b.doc.stones.size(); ++i)
        for (std::size_t j = 0; j < paved; ++j) EXPECT_FALSE(stonesClash(b.doc.stones[i], b.doc.stones[j], 0));
}

// An inset of 1.2 mm is more than the disc's 1 mm radius. That is a warning and not an error: the
// op returns true and sets nothing.
TEST(StonesAlongOp, NoPathLeftWarnsAndSucceeds) {
    OpBuild b;
    tier(b, 2);
    EXPECT_TRUE(b.run(along({{"inset", 1.2}})));
    EXPECT_EQ(b.warningTexts(),
              std::vector<std::string>{"s: no path left at inset 1.2 mm (the shape is narrower than twice the inset)"});
    EXPECT_TRUE(b.doc.stones.empty());
}

TEST(StonesAlongOp, AnInsetThatTakesTheBandSaysHowFewStonesFit) {
    // A picture frame 2 mm wide: an inset of half its width leaves only
    // slivers at the corners to follow, one stone in each.
    lendSettingAndPartOps();
    const struct {
        json row;
        std::size_t fewest;
        const char* warning;
    } cases[] = {
        {{{"inset", 1.0}}, 4,
         "row: an inset of 1 mm leaves room for only 4 stones (the shape is little wider than twice the inset; "
         "give a smaller inset, or leave inset out to run the row down the middle of a band)"},
        {{{"inset", 0.7}}, 30, nullptr},
        {json::object(), 30, nullptr},
    };
    // Down the middle of the frame the path is a rectangle of 28 by 22 mm, about 100 mm round,
    // with room for around 60 stones. Thirty is therefore a loose floor that only has to tell a
    // real row from a few corner stones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.dump());
        const json recipe = {
            {"name", "frame"},
            {"ops",
             {{{"id", "out"}, {"op", "shape"}, {"type", "rect"}, {"width", 30}, {"height", 24}},
              {{"id", "in"}, {"op", "shape"}, {"type", "rect"}, {"width", 26}, {"height", 20}},
              {{"id", "frame"}, {"op", "boolean"}, {"operation", "difference"}, {"a", "out"}, {"b", "in"}},
              {{"id", "t"}, {"op", "tier"}, {"profile", "frame"}, {"thickness", 1.5}},
              withMembers({{"id", "row"}, {"op", "stones_along"}, {"on", "t"}, {"size", 1.5}}, c.row)}}};
        json result;
        const std::unique_ptr<Document> doc = buildRecipe(recipe.dump(), "", result);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(result.at("errors"), json::array());
        std::vector<std::string> warnings;
        for (const json& w : result.at("warnings")) warnings.push_back(w.at("warning").get<std::string>());
        // With a warning expected, `fewest` is the exact number of stones; without one it is only
        // a lower bound.
        if (c.warning != nullptr) {
            EXPECT_EQ(doc->stones.size(), c.fewest);
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        } else {
            EXPECT_GE(doc->stones.size(), c.fewest);
            EXPECT_EQ(warnings, std::vector<std::string>{});
        }
    }
}

// Two separate builds of the same ops must agree exactly, so frames and prong bases are compared
// without a tolerance.
TEST(StonesAlongOp, SameRecipeSameStones) {
    auto build = [](OpBuild& b) {
        tier(b, 12, 0, "heart");
        ASSERT_TRUE(b.run(along({{"prongs", {{"style", "individual"}, {"count", 4}}}})));
    };
    OpBuild a, c;
    build(a);
    build(c);
    // Two empty builds would also be equal, so there must be something to compare.
    ASSERT_FALSE(a.doc.stones.empty());
    ASSERT_EQ(a.doc.stones.size(), c.doc.stones.size());
    for (std::size_t i = 0; i < a.doc.stones.size(); ++i)
        EXPECT_TRUE(a.doc.stones[i].frame == c.doc.stones[i].frame);
    ASSERT_EQ(a.doc.prongs.size(), c.doc.prongs.size());
    for (std::size_t i = 0; i < a.doc.prongs.size(); ++i) EXPECT_EQ(a.doc.prongs[i].base, c.doc.prongs[i].base);
}

// The square is 16 mm round, and distances wrap by that length in both directions. For example,
// -0.5 becomes 15.5, which lies on the last side, half a millimetre before the start, at (0, 0.5).
TEST(StonesAlongOp, SamplePointWrapsRoundTheLoop) {
    const LoopSample sample = sampleLoop(Loop2{{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 1);
    ASSERT_DOUBLE_EQ(sample.length, 16);
    const struct {
        double s;
        Point2 at;
    } cases[] = {{0, {0, 0}}, {2.5, {2.5, 0}}, {-0.5, {0, 0.5}}, {16.5, {0.5, 0}}, {15.5, {0, 0.5}}, {-32, {0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        const Point2 p = samplePointAt(sample, c.s);
        EXPECT_NEAR(p.x, c.at.x, 1e-12);
        EXPECT_NEAR(p.y, c.at.y, 1e-12);
    }
}

// The function runs when the guard goes out of scope, unless close() has already run it or an
// exception is unwinding the scope.
TEST(ProngFlush, FlushesOnceOnLeavingButNotWhenThePassFailed) {
    int runs = 0;
    {
        ProngFlush flush([&] { ++runs; });
    }
    EXPECT_EQ(runs, 1);
    {
        ProngFlush flush([&] { ++runs; });
        flush.close();
    }
    // close() made the second run; the destructor that followed must not add a third.
    EXPECT_EQ(runs, 2);

    try {
        ProngFlush flush([&] { ++runs; });
        throw std::runtime_error("pass failed");
    } catch (const std::runtime_error&) {
    }
    // The count stays at 2 because the guard was destroyed by the exception, and a failed pass
    // must not flush its prongs.
    EXPECT_EQ(runs, 2);

    // A flush that fails from the destructor must not end the program.
    EXPECT_NO_THROW({ ProngFlush flush([] { throw std::runtime_error("no room"); }); });
    ProngFlush explicitClose([] { throw std::runtime_error("no room"); });
    // close() passes the failure on to its caller. The destructor has to swallow it, since an
    // exception that escapes a destructor ends the program by default.
    EXPECT_THROW(explicitClose.close(), std::runtime_error);
}

}  // namespace
}  // namespace gw
