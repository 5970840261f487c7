/*
 * Lays pavé on the flat top of a tier and checks the stones, their seats and prongs, and what the
 * op logs, warns of or refuses. A small fixture builds disc "t" first, then runs the op as "p"
 * with a few members changed, and the tests read the results from the build context. Further tests
 * run the same op list twice, with and without layouts started ahead, and require equal builds.
 * The last test builds whole recipes to check the spacing of fancy cuts.
 */
#include "kernel/ops/pave_op.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/regions/region_islands.h"
#include "kernel/regions/region_mask.h"
#include "kernel/stones/gem_model.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::kInf;
using testing::kNaN;
using testing::OpBuild;
using testing::withMembers;

// A 10 mm disc, 1.5 mm thick tier "t" on it (top at z 1.5, back at 0).
void disc(OpBuild& b, double thickness = 1.5, double width = 10) {
    // The shape has to exist before the tier that names it as its profile. Later tests count on
    // the ids "c" and "t" and on the top lying at z = thickness.
    ASSERT_TRUE(b.run(json{{"id", "c"}, {"op", "shape"}, {"type", "circle"}, {"width", width}}));
    ASSERT_TRUE(b.run(json{{"id", "t"}, {"op", "tier"}, {"profile", "c"}, {"thickness", thickness}}));
    ASSERT_TRUE(b.ctx.errors.empty());
}

// The id "p" ties the helpers together: logOf, the entity lookups and the expected messages all
// use it.
json pave(const json& extra = json::object()) {
    return withMembers({{"id", "p"}, {"op", "pave"}, {"on", "t"}, {"size", 1.3}}, extra);
}

Point3 centreOf(const Stone& s) { return s.frame.apply(Point3::origin()); }

// Nothing of a refused op may stay in the build.
void expectNothingAdded(const OpBuild& b) {
    // These are separate stores, so each is looked at: an op that gave up halfway could leave a
    // seat or an entity behind with no stone to show for it.
    EXPECT_TRUE(b.doc.stones.empty());
    EXPECT_TRUE(b.doc.prongs.empty());
    EXPECT_TRUE(b.ctx.seats.empty());
    EXPECT_TRUE(b.logOf("p").empty());
    EXPECT_EQ(b.ctx.entities.count("p"), 0u);
}

TEST(PaveOp, SizeMustLieBetweenHalfAndTwentyMillimetres) {
    const struct {
        double size;
        // Both limits are themselves accepted. NaN is listed because it compares false with
        // everything, so a test for "below 0.5 or above 20" would let it through.
        bool accepted;
    } cases[] = {{0.49, false}, {0.5, true}, {20, true}, {20.01, false}, {0, false}, {-1, false},
                 {kNaN, false}, {kInf, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        OpBuild b;
        disc(b);
        EXPECT_EQ(b.run(pave({{"size", c.size}})), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(b.ctx.errors.empty());
        } else {
            EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"size must be between 0.5 and 20 mm"});
            expectNothingAdded(b);
        }
    }
}

TEST(PaveOp, RefusesNumbersItCannotUse) {
    const struct {
        json extra;
        const char* error;
    } cases[] = {
        {{{"gap", 0}}, "'gap' must be above 0"},
        {{{"gap", -0.1}}, "'gap' must be above 0"},
        {{{"gap", kInf}}, "'gap' must be a finite number"},
        {{{"margin", -kInf}}, "'margin' must be a finite number"},
        {{{"grid_angle", kNaN}}, "'grid_angle' must be a finite number"},
        {{{"outline_rows", kInf}}, "'outline_rows' must be a finite number"},
        {{{"girdle_depth", kNaN}}, "'girdle_depth' must be a finite number"},
        {{{"fill_sizes", {0.9, 0}}}, "fill_sizes must be between 0.5 and 20 mm"},
        {{{"fill_sizes", {-0.9}}}, "fill_sizes must be between 0.5 and 20 mm"},
        {{{"fill_sizes", std::vector<double>(17, 0.9)}}, "fill_sizes takes at most 16 sizes"},
        {{{"prongs", {{"embed", -0.1}}}}, "'prongs.embed' must be 0 or more"},
        {{{"prongs", {{"height", kNaN}}}}, "'prongs.height' must be a finite number"},
        {{{"prongs", {{"count", 1e9}}}}, "'prongs.count' must be 64 or less"},
        {{{"seat", {{"hole_ratio", -1}}}}, "'seat.hole_ratio' must be 0 or more"},
        {{{"depth", kInf}}, "'depth' must be 0 (the cut's own depth) or 30 to 120 (per cent of the stone's width)"},
        {{{"depth", 1e9}}, "'depth' must be 0 (the cut's own depth) or 30 to 120 (per cent of the stone's width)"},
        {{{"depth", 120.5}}, "'depth' must be 0 (the cut's own depth) or 30 to 120 (per cent of the stone's width)"},
        {{{"depth", 29}}, "'depth' must be 0 (the cut's own depth) or 30 to 120 (per cent of the stone's width)"},
        {{{"depth", -61}}, "'depth' must be 0 (the cut's own depth) or 30 to 120 (per cent of the stone's width)"},
        {{{"fill_sizes", {0.9, 0.1}}}, "fill_sizes must be between 0.5 and 20 mm"},
        {{{"fill_sizes", {20.5}}}, "fill_sizes must be between 0.5 and 20 mm"},
        {{{"cut", "Round"}}, "unknown cut 'Round'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        OpBuild b;
        disc(b);
        // Each case starts from a new build, so the single error expected is the op's own. One bad
        // fill size among good ones refuses the whole op, and 17 sizes are one over the limit.
        EXPECT_FALSE(b.run(pave(c.extra)));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        expectNothingAdded(b);
    }
}

TEST(PaveOp, DownwardFaceIsRefused) {
    OpBuild b;
    disc(b);
    // A dotted name picks one face of the tier. The bottom faces down, which this op does not set.
    EXPECT_FALSE(b.run(pave({{"on", "t.bottom"}})));
    EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"pave currently supports upward faces (top/pave)"});
    expectNothingAdded(b);
}

TEST(PaveOp, BySizeCountsDiametersAsPrinted) {
    std::vector<Circle2> stones;
    for (int i = 0; i < 6; ++i) stones.push_back({i * 2.0, 0, 0.65});
    for (int i = 0; i < 4; ++i) stones.push_back({i * 2.0, 3, 0.45});
    // Radii go in and diameters come out: six of 0.65 are counted under "1.3" and four of 0.45
    // under "0.9". The keys must be printed short, with no rounding tail, and come in text order
    // because a json object sorts them.
    EXPECT_EQ(stoneCountsBySize(stones).dump(), R"({"0.9":4,"1.3":6})");
    // No stones must give an empty object, not null.
    EXPECT_EQ(stoneCountsBySize({}).dump(), "{}");
}

TEST(PaveOp, TopFaceGetsSpacedStonesWithSeatsAndProngs) {
    OpBuild b;
    disc(b);
    ASSERT_TRUE(b.run(pave({{"on", "t.top"}, {"fill_sizes", {0.9}}})));
    EXPECT_TRUE(b.ctx.errors.empty());
    EXPECT_TRUE(b.ctx.warnings.empty());

    const Entity& e = b.ctx.entities.at("p");
    EXPECT_EQ(e.kind, "stones");
    const std::vector<Stone>& stones = b.doc.stones;
    ASSERT_GT(stones.size(), 10u);
    ASSERT_EQ(e.stones.size(), stones.size());
    // The entity refers to its stones by index into the document's list. No earlier op has set any
    // here, so the indices run from 0.
    for (std::size_t i = 0; i < e.stones.size(); ++i) EXPECT_EQ(e.stones[i], i);

    // Inside the face (girdle at least the margin from its edge, within the
    // outline's polygon error) and never closer than the gap to a neighbour.
    const Region& face = b.ctx.entities.at("t").faces.at("top").region;
    BoundaryIndex edges;
    ASSERT_TRUE(edges.build(face, 1.0));
    for (std::size_t i = 0; i < stones.size(); ++i) {
        const Point3 c = centreOf(stones[i]);
        const double r = stones[i].width / 2;
        EXPECT_EQ(stones[i].op, "p");
        EXPECT_TRUE(regionContains(face, c.x, c.y));
        // 0.25 is the margin and 0.02 the allowance for the outline being a polygon. A 1.3 mm
        // stone must therefore keep its centre at least 0.88 mm from the edge.
        EXPECT_GE(edges.distance(c.x, c.y, 5), r + 0.25 - 0.02) << i;
        // The stone's origin is sunk below the face by 0.12 of its width: 0.156 mm for a 1.3 mm
        // stone, which puts it at z 1.344.
        EXPECT_NEAR(c.z, 1.5 - 0.12 * stones[i].width, 1e-9);
        for (std::size_t j = i + 1; j < stones.size(); ++j) {
            const Point3 d = centreOf(stones[j]);
            // Centres keep both radii plus the 0.15 mm gap apart: 1.45 mm for two 1.3 mm stones,
            // 1.25 mm for a 1.3 beside a 0.9.
            EXPECT_GE(std::hypot(c.x - d.x, c.y - d.y), r + stones[j].width / 2 + 0.15 - 1e-6)
                << i << " " << j;
        }
    }

    // One seat per stone, every prong on the face, each stone gripped.
    ASSERT_EQ(b.ctx.seats.size(), stones.size());
    for (const PlacedProfile& s : b.ctx.seats) EXPECT_EQ(s.op, "p");
    ASSERT_FALSE(b.doc.prongs.empty());
    EXPECT_EQ(b.ctx.placedProngs.size(), b.doc.prongs.size());
    for (const Prong& p : b.doc.prongs) {
        EXPECT_EQ(p.op, "p");
        // Prongs start on the face itself, not at the sunken girdle, and reach 0.4 mm down into
        // the metal.
        EXPECT_DOUBLE_EQ(p.base.z, 1.5);
        EXPECT_EQ(p.axis, (Vector3{0, 0, 1}));
        EXPECT_DOUBLE_EQ(p.embed, 0.4);
    }
    for (const Stone& s : stones) {
        const Point3 c = centreOf(s);
        // A prong grips a stone when its edge comes within 1.24 girdle radii plus 0.12 mm of the
        // centre, about 0.93 mm for a 1.3 mm stone. Neighbours may share a prong, so it is counted
        // for each stone it reaches, and two are the least that hold one.
        int grips = 0;
        for (const Prong& p : b.doc.prongs)
            if (std::hypot(p.base.x - c.x, p.base.y - c.y) <= 1.24 * s.width / 2 + p.diameter / 2 + 0.12) ++grips;
        EXPECT_GE(grips, 2);
    }

    const std::vector<json> log = b.logOf("p");
    ASSERT_FALSE(log.empty());
    // The totals are in the op's last record. The by_size counts must add up to the number of
    // stones, so no stone is lost or counted under two sizes.
    const json& record = log.back();
    EXPECT_EQ(record.at("stones"), stones.size());
    EXPECT_EQ(record.at("prongs"), b.doc.prongs.size());
    std::size_t counted = 0;
    for (const auto& [key, n] : record.at("by_size").items()) {
        EXPECT_TRUE(key == "1.3" || key == "0.9") << key;
        counted += n.get<std::size_t>();
    }
    EXPECT_EQ(counted, stones.size());
}

TEST(PaveOp, SameRecipeSameStones) {
    auto build = [](OpBuild& b) {
        disc(b);
        ASSERT_TRUE(b.run(pave({{"fill_sizes", {0.9, 1.1}}})));
    };
    OpBuild a, c;
    build(a);
    build(c);
    ASSERT_EQ(a.doc.stones.size(), c.doc.stones.size());
    for (std::size_t i = 0; i < a.doc.stones.size(); ++i) {
        // Compared exactly, not within a tolerance: the layout has to be repeatable to the last
        // bit, or saved recipes would not give the same piece again.
        EXPECT_TRUE(a.doc.stones[i].frame == c.doc.stones[i].frame);
        EXPECT_EQ(a.doc.stones[i].width, c.doc.stones[i].width);
    }
    ASSERT_EQ(a.doc.prongs.size(), c.doc.prongs.size());
    for (std::size_t i = 0; i < a.doc.prongs.size(); ++i) EXPECT_EQ(a.doc.prongs[i].base, c.doc.prongs[i].base);
    EXPECT_EQ(a.ctx.log.dump(), c.ctx.log.dump());
}

TEST(PaveOp, WithinMissingTheFaceWarnsOnceAndSetsNothing) {
    OpBuild b;
    disc(b);
    // This circle spans x 39 to 41 while the disc ends at 5, so no part of the face is left to
    // fill. The op still succeeds, but writes no log record.
    ASSERT_TRUE(b.run(json{{"id", "far"}, {"op", "shape"}, {"type", "circle"}, {"width", 2}, {"at", {40, 0}}}));
    EXPECT_TRUE(b.run(pave({{"within", "far"}})));
    EXPECT_EQ(b.warningTexts(), std::vector<std::string>{"p: 'within' does not overlap t"});
    EXPECT_TRUE(b.doc.stones.empty());
    EXPECT_TRUE(b.logOf("p").empty());
}

TEST(PaveOp, ProngsNoneStillCutsSeats) {
    OpBuild b;
    disc(b);
    ASSERT_TRUE(b.run(pave({{"prongs", {{"style", "none"}}}})));
    EXPECT_FALSE(b.doc.stones.empty());
    // Seats belong to the stones, not to the prongs, so leaving out the prongs must not leave out
    // the cutting.
    EXPECT_EQ(b.ctx.seats.size(), b.doc.stones.size());
    EXPECT_TRUE(b.doc.prongs.empty());
    EXPECT_EQ(b.logOf("p").back().at("prongs"), 0);
}

TEST(PaveOp, DepthOverrideSetsDepthFromWidth) {
    // The ends of the range a stone's depth may take are set as given.
    for (const double depth : {61.0, 30.0, 120.0}) {
        SCOPED_TRACE(depth);
        OpBuild b;
        disc(b);
        ASSERT_TRUE(b.run(pave({{"depth", depth}})));
        ASSERT_FALSE(b.doc.stones.empty());
        // Depth is given in per cent of the width: 61 on a 1.3 mm stone makes it 0.793 mm deep.
        for (const Stone& s : b.doc.stones) EXPECT_NEAR(s.depth, depth / 100 * s.width, 1e-12);
    }
}

TEST(PaveOp, OvalLiesAlongXWithItsLongerSideTheCircle) {
    OpBuild b;
    disc(b);
    ASSERT_TRUE(b.run(pave({{"cut", "oval"}, {"ratio", 1.4}, {"size", 2}, {"fill_gaps", false}})));
    ASSERT_FALSE(b.doc.stones.empty());
    for (const Stone& s : b.doc.stones) {
        // For a long cut, size means the longer side. A size of 2 with ratio 1.4 gives a length of
        // 2 mm and a width of about 1.43 mm.
        EXPECT_NEAR(s.length, 2, 1e-9);
        EXPECT_NEAR(s.width, 2 / 1.4, 1e-9);
        // The length runs along the stone's own Y axis, which the frame must turn onto X. Either
        // direction along X will do, hence the absolute value.
        const Vector3 lengthAxis = s.frame.apply(Vector3{0, 1, 0});
        EXPECT_NEAR(std::abs(lengthAxis.x), 1, 1e-12);
    }
}

TEST(PaveOp, ThroughSeatReachesPastTheBackOfPartZero) {
    OpBuild b;
    disc(b);
    ASSERT_TRUE(b.run(pave()));
    ASSERT_FALSE(b.ctx.seats.empty());
    const Stone& s = b.doc.stones[0];
    // A seat holds only the key of its cutter's profile; the points themselves are kept in the
    // context.
    const Profile& cutter = b.ctx.profiles.at(b.ctx.seats[0].key);
    double lowest = 1e9;
    for (const Point2& p : cutter.points) lowest = std::min(lowest, p.y);
    // The profile's heights are in the stone's frame; the tier's back is 0.
    EXPECT_NEAR(centreOf(s).z + lowest, -0.5, 1e-9);
}

TEST(PaveOp, BlindSeatsDeeperThanTheMetalWarn) {
    OpBuild b;
    disc(b, 1.0);
    ASSERT_TRUE(b.run(pave({{"seat", {{"style", "blind"}}}})));
    const GemCut& round = *gemCut("round", 0);
    // The seat's depth below the face: the sunk 0.12, the girdle and the pavilion, all as parts of
    // the width, and 0.3 mm more under the point.
    const double deep = 1.3 * (0.12 + round.girdle + round.pavilion) + 0.3;
    ASSERT_GT(deep, 0.8);
    const std::vector<std::string> warnings = b.warningTexts();
    // Counted rather than searched for, because the op must say this once and not once for each
    // stone.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "p: blind seats " + fmt(deep) +
                             " mm deep go through metal only 1 mm thick, so they open at the back; "
                             "use thicker metal or smaller stones"),
              1);
}

TEST(PaveOp, SecondPaveKeepsClearOfTheFirstAndNamesIt) {
    OpBuild b;
    disc(b);
    // The rectangle covers x -5 to 0, the left half of the disc. The second pavé has no "within"
    // and is offered the whole face, so it would run into the first if it did not look for stones
    // already set.
    ASSERT_TRUE(b.run(json{{"id", "left"}, {"op", "shape"}, {"type", "rect"}, {"width", 5}, {"height", 10}, {"at", {-2.5, 0}}}));
    ASSERT_TRUE(b.run(json{{"id", "p1"}, {"op", "pave"}, {"on", "t"}, {"size", 1.3}, {"within", "left"}}));
    const std::size_t first = b.doc.stones.size();
    ASSERT_GT(first, 0u);
    ASSERT_TRUE(b.run(pave()));
    ASSERT_GT(b.doc.stones.size(), first);

    bool named = false;
    // rfind from position 0 tests how the text begins. The match stops at the bracket, so what
    // follows it may change.
    for (const std::string& w : b.warningTexts())
        named = named || w.rfind("p: laid out around stones already set on or beside this face by p1 (", 0) == 0;
    EXPECT_TRUE(named);
    // Only pairs across the two ops are compared. A gap of 0 asks merely that the stones do not
    // overlap.
    for (std::size_t i = first; i < b.doc.stones.size(); ++i)
        for (std::size_t j = 0; j < first; ++j)
            EXPECT_FALSE(stonesClash(b.doc.stones[i], b.doc.stones[j], 0)) << i << " " << j;
}

// Runs `ops` as a build does, each pave's layout started while the op
// before it runs, or (`ahead` false) each op on its own.
void runAll(OpBuild& b, const std::vector<json>& ops, bool ahead, std::vector<bool>* started = nullptr) {
    for (std::size_t i = 0; i < ops.size(); ++i) {
        // The next op's layout is started before this op has run, so it sees the build as it was
        // then. If this op changes the face, that layout no longer fits and must not be used.
        if (ahead && i + 1 < ops.size()) startOpAhead(b.ctx, ops[i + 1]);
        // Noted before op i runs, so entry i tells whether a layout is under way at that moment,
        // normally the one for op i + 1.
        if (started) started->push_back(b.ctx.ahead != nullptr);
        // The result is not checked because some lists contain an op that is meant to be refused;
        // the errors are compared afterwards.
        b.run(ops[i]);
        // A layout is dropped once the op it was made for has run. One that belongs to a later op
        // stays.
        if (b.ctx.ahead && b.ctx.ahead->op == b.ctx.currentOp) b.ctx.ahead.reset();
    }
    b.ctx.ahead.reset();
}

void expectSameBuild(const OpBuild& a, const OpBuild& c) {
    // The sizes are asserted first, since the loop indexes both lists and would run past the
    // shorter one.
    ASSERT_EQ(a.doc.stones.size(), c.doc.stones.size());
    for (std::size_t i = 0; i < a.doc.stones.size(); ++i) {
        EXPECT_TRUE(a.doc.stones[i].frame == c.doc.stones[i].frame) << i;
        EXPECT_EQ(a.doc.stones[i].width, c.doc.stones[i].width) << i;
        EXPECT_EQ(a.doc.stones[i].op, c.doc.stones[i].op) << i;
    }
    ASSERT_EQ(a.doc.prongs.size(), c.doc.prongs.size());
    for (std::size_t i = 0; i < a.doc.prongs.size(); ++i) EXPECT_EQ(a.doc.prongs[i].base, c.doc.prongs[i].base) << i;
    EXPECT_EQ(a.ctx.seats.size(), c.ctx.seats.size());
    EXPECT_EQ(a.ctx.log.dump(), c.ctx.log.dump());
    // Warnings and errors are compared as whole text, so their order and wording must match as
    // well.
    EXPECT_EQ(a.ctx.warnings.dump(), c.ctx.warnings.dump());
    EXPECT_EQ(a.ctx.errors.dump(), c.ctx.errors.dump());
}

// A disc tier "t" with a smaller tier "u" standing on it, as a pendant's
// two tiers are.
std::vector<json> twoTiers() {
    // The offset of -3 brings the 14 mm disc down to 8 mm for "u", which leaves a ring 3 mm wide
    // of the top of "t" uncovered around it.
    return {json{{"id", "c"}, {"op", "shape"}, {"type", "circle"}, {"width", 14}},
            json{{"id", "t"}, {"op", "tier"}, {"profile", "c"}, {"thickness", 1.5}},
            json{{"id", "u"}, {"op", "tier"}, {"profile", "c"}, {"offset", -3}, {"on", "t"}, {"thickness", 1}}};
}

TEST(PaveOp, ALayoutStartedAheadGivesTheStonesTheOpMakesItself) {
    // Covers x -7 to 0, half of the 14 mm tier, so the other half stays free for the second pavé.
    const json left = {{"id", "left"}, {"op", "shape"}, {"type", "rect"}, {"width", 7}, {"height", 14}, {"at", {-3.5, 0}}};
    const struct {
        const char* what;
        std::vector<json> last;  // after the two tiers
        bool startedForLast;     // a layout is started for the last op
    } cases[] = {
        // The first pave leaves the second's face as it was: the layout
        // started ahead is the one the op takes.
        {"each on a face of its own",
         {json{{"id", "p1"}, {"op", "pave"}, {"on", "u"}, {"size", 1.3}},
          json{{"id", "p2"}, {"op", "pave"}, {"on", "t"}, {"size", 1.1}, {"fill_sizes", {0.9}}}},
         true},
        // The first pave's stones stand on the second's face: the layout
        // started before they were set is not the op's.
        {"both on one face",
         {left, json{{"id", "p1"}, {"op", "pave"}, {"on", "t"}, {"size", 1.3}, {"within", "left"}},
          json{{"id", "p2"}, {"op", "pave"}, {"on", "t"}, {"size", 1.3}}},
         true},
        // A pave the op would refuse starts no layout and is refused as ever.
        {"a refused pave",
         {json{{"id", "p1"}, {"op", "pave"}, {"on", "u"}, {"size", 1.3}},
          json{{"id", "p2"}, {"op", "pave"}, {"on", "t"}, {"size", 0.2}}},
         false},
        {"a pave on a face not made yet",
         {json{{"id", "p1"}, {"op", "pave"}, {"on", "u"}, {"size", 1.3}}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<json> ops = twoTiers();
        ops.insert(ops.end(), c.last.begin(), c.last.end());
        OpBuild alone, ahead;
        runAll(alone, ops, false);
        std::vector<bool> started;
        runAll(ahead, ops, true, &started);
        // The entry before the last was noted just before the last op but one ran, when the last
        // op was next in line. In the final case that is the moment before "u" is built, so the
        // pavé on it has no face to start from.
        EXPECT_EQ(started[ops.size() - 2], c.startedForLast);
        // Two empty builds would also be equal, so some stones have to be there.
        EXPECT_GT(ahead.doc.stones.size(), 0u);
        expectSameBuild(alone, ahead);
    }
}

TEST(PaveOp, AFaultInALayoutStartedAheadIsTheOpsOwnError) {
    std::vector<json> ops = twoTiers();
    ops.push_back(json{{"id", "p1"}, {"op", "pave"}, {"on", "u"}, {"size", 1.3}});
    ops.push_back(json{{"id", "p2"}, {"op", "pave"}, {"on", "t"}, {"size", 1.1}});
    OpBuild alone, ahead;
    setenv("VORLIK_TEST_FAULT", "pave layout", 1);
    runAll(alone, ops, false);
    runAll(ahead, ops, true);
    // Cleared before anything is checked, so that a failed assertion cannot leave the fault
    // switched on for later tests.
    unsetenv("VORLIK_TEST_FAULT");
    std::vector<std::string> failed;
    for (const json& e : ahead.ctx.errors) failed.push_back(e.at("op").get<std::string>());
    // Both ops fail, each once and in order: the first failure does not stop the second op, and a
    // fault in work started early is reported under the op it was for.
    EXPECT_EQ(failed, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_TRUE(ahead.doc.stones.empty());
    expectSameBuild(alone, ahead);
}

TEST(PaveOp, NothingFitsWarnsAndLogsNoStones) {
    OpBuild b;
    disc(b, 1.5, 3);
    ASSERT_TRUE(b.run(pave({{"size", 5}})));
    const std::vector<std::string> warnings = b.warningTexts();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "no stones fit on t"), warnings.end());
    // Unlike a "within" that misses the face, a layout that finds no room still writes its record,
    // with a count of 0.
    EXPECT_EQ(b.logOf("p").back().at("stones"), 0);
}

TEST(PaveOp, FancyStonesInATurnedRowKeepTheGap) {
    // A strip turned off the X axis holds one row; the stones keep lying
    // along X, so the row must space them by how far each outline reaches
    // along it, not by their width.
    lendSettingAndPartOps();
    const struct {
        const char* cut;
        // A square 1.5 mm stone lying along X in a row turned 45 degrees needs 1.5 / cos 45, about
        // 2.12 mm, from centre to centre before the gap. Spacing by width alone would make such
        // stones overlap.
        double turn;
    } cases[] = {{"princess", 30}, {"princess", 45}, {"emerald", 30}, {"baguette", 70}, {"cushion", 45},
                 {"marquise", 30}, {"oval", 45}, {"pear", 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cut) + " " + std::to_string(c.turn));
        const json recipe = {
            {"name", "row"},
            {"ops",
             {{{"id", "s"}, {"op", "shape"}, {"type", "rect"}, {"width", 30}, {"height", 2.6}},
              {{"id", "r"}, {"op", "transform"}, {"of", "s"}, {"rotate", c.turn}},
              {{"id", "t"}, {"op", "tier"}, {"profile", "r"}, {"thickness", 1.5}},
              {{"id", "p"}, {"op", "pave"}, {"on", "t"}, {"size", 1.5}, {"cut", c.cut}, {"gap", 0.05},
               {"margin", 0.1}}}}};
        json result;
        const std::unique_ptr<Document> doc = buildRecipe(recipe.dump(), "", result);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(result.at("errors"), json::array());
        const std::vector<Stone>& stones = doc->stones;
        // Keeps the spacing from being met by setting only a few stones: twelve on a 30 mm strip
        // allow 2.5 mm for each.
        EXPECT_GE(stones.size(), 12u);
        // Each pair is tested once, against the 0.05 mm gap less 0.001 mm for rounding.
        for (std::size_t i = 0; i < stones.size(); ++i)
            for (std::size_t j = i + 1; j < stones.size(); ++j)
                EXPECT_FALSE(stonesClash(stones[i], stones[j], 0.05 - 1e-3)) << i << " and " << j;
        for (const json& check : result.at("validation").at("checks"))
            if (check.at("check") == "stone_spacing") { EXPECT_TRUE(check.at("ok").get<bool>()) << check.dump(); }
    }
}

}  // namespace
}  // namespace gw
