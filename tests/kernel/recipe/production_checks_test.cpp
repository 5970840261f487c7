/*
 * Sets up small scenes of stones, prongs and metal by hand and checks the validation records made
 * from them. Build puts stones and prongs straight into the document, so most tests skip the
 * recipe text and go to validateBuild(); the casting tests call single checks, which append to an
 * array passed in. A record holds check, ok, value, detail and severity, and several checks leave
 * theirs out when they have nothing to examine, which the tests tell apart from a failure.
 * Positions are chosen so that the expected figure follows by simple arithmetic, often just either
 * side of a limit.
 */
#include "kernel/recipe/production_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <tbb/global_control.h>

#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/regions/region.h"
#include "kernel/stones/gem_model.h"
#include "tests/kernel/recipe/build_fixture.h"

namespace gw {
namespace {

using nlohmann::json;

struct Build : fixtures::RecipeBuild {
    // Turns the stone about its own origin first and then moves it, so x, y and z stay its
    // position whatever the turn. That origin lies at the top of the girdle: the crown is above
    // it, the girdle band and pavilion below. The returned reference is the stored stone, so a
    // caller can still set fields such as holder.
    Stone& stone(double x, double y, double z, double width = 2.0, const std::string& op = "pave1",
                 const Xform& turn = Xform()) {
        doc.stones.push_back(makeStone("round", 1, width, Xform::translation(x, y, z) * turn, op));
        return doc.stones.back();
    }
    // The default thickness of 0.6 matters in the distance tests: a prong's near side lies 0.3
    // closer to the stone than its centre.
    void prong(const Point3& base, double diameter = 0.6, const std::string& op = "claws",
               const Vector3& axis = {0, 0, 1}, double height = 1.0) {
        doc.prongs.push_back(Prong{base, axis, diameter, height, 0.3, op});
    }
    json validate() { return validateBuild(ctx); }
};

// The record of `name`, or null when the check is absent.
json record(const json& validation, const std::string& name) {
    for (const json& r : validation.at("checks"))
        if (r.at("check") == name) return r;
    // A null value lets a test state with is_null() that a check left no record. Records are
    // returned as copies, so callers may pass the temporary from validate() directly.
    return nullptr;
}

std::vector<std::string> names(const json& validation) {
    std::vector<std::string> out;
    for (const json& r : validation.at("checks")) out.push_back(r.at("check"));
    return out;
}

// An axis-aligned box, closed and wound outwards.
Mesh box(const Point3& centre, double sx, double sy, double sz) {
    Mesh m;
    // The bits of k pick the corner: bit 0 the sign of x, bit 1 of y, bit 2 of z. Corner 5, binary
    // 101, is at +x, -y, +z.
    for (int k = 0; k < 8; ++k)
        m.addVertex(centre.x + ((k & 1) ? 0.5 : -0.5) * sx, centre.y + ((k & 2) ? 0.5 : -0.5) * sy,
                    centre.z + ((k & 4) ? 0.5 : -0.5) * sz);
    // Indices are the corner numbers from the loop above. Triangle 0, 2, 1 lies on the -z side,
    // and its turn from +y to +x makes the normal point to -z, out of the box. Swapping two
    // indices would turn a face inwards.
    const std::uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : faces) m.addTri(f[0], f[1], f[2]);
    return m;
}

// Takes the volume because the one-piece check judges shells by volume; a volume of 0.4 gives
// sides of about 0.74.
Mesh cube(const Point3& centre, double volume) {
    const double a = std::cbrt(volume);
    return box(centre, a, a, a);
}

// The identity transform leaves the vertices where they are, so boxes that stand apart remain
// separate shells.
void append(Mesh& to, const Mesh& from) { to.append(from, Xform()); }

// `count` fins, each an edge shared by three triangles, 10 mm apart.
Mesh fins(int count) {
    Mesh m;
    for (int k = 0; k < count; ++k) {
        const double x = 10.0 * k;
        const auto a = m.addVertex(x, 0, 0);
        const auto b = m.addVertex(x, 1, 0);
        // Each triangle gets an apex of its own, so its two other edges belong to it alone. One
        // fin therefore has one edge with three triangles and 3 x 2 = 6 open edges.
        for (const Point3 apex : {Point3{x + 1, 0.5, 0}, Point3{x - 1, 0.5, 0}, Point3{x, 0.5, 1}})
            m.addTri(a, b, m.addVertex(apex.x, apex.y, apex.z));
    }
    return m;
}

// Crown height as a fraction of the stone's width: the table of a stone 2 mm wide stands kCrown *
// 2, about 0.3 mm, above its origin.
const double kCrown = gemCut("round", 1)->crown;

// --- validation document ---

TEST(ProductionChecks, EmptyBuild) {
    Build b;
    const json v = b.validate();
    // These three checks leave a record even for an empty scene; the others stay out when they
    // have nothing to judge.
    EXPECT_EQ(names(v), (std::vector<std::string>{"production_watertight", "stone_spacing", "seat_cutters"}));
    EXPECT_EQ(record(v, "stone_spacing"),
              (json{{"check", "stone_spacing"},
                    {"ok", true},
                    {"value", {{"min_gap_mm", 0.0}, {"overlapping", 0}, {"touching", 0}}},
                    {"detail", "stones may touch but must not overlap (girdle to girdle)"},
                    {"severity", "error"}}));
    EXPECT_EQ(record(v, "seat_cutters"),
              (json{{"check", "seat_cutters"},
                    {"ok", true},
                    {"value", {{"stones", 0}, {"seat_cutters", 0}}},
                    {"detail", "every stone has a seat cut into the metal"},
                    {"severity", "warning"}}));
    EXPECT_FALSE(v.at("ok"));  // no metal: production_watertight fails
}

TEST(ProductionChecks, RecipeWithoutMetalFailsWatertight) {
    for (const char* text : {"{}", R"({"ops": []})"}) {
        SCOPED_TRACE(text);
        json result;
        // The build still returns a document; the lack of metal shows only in the validation.
        const auto doc = buildRecipe(text, "", result);
        ASSERT_TRUE(doc);
        const json watertight = record(result.at("validation"), "production_watertight");
        ASSERT_TRUE(watertight.is_object());
        EXPECT_FALSE(watertight.at("ok"));
        EXPECT_EQ(watertight.at("detail"), "no metal bodies");
        EXPECT_EQ(watertight.at("value"), (json{{"boundary_edges", 0}, {"non_manifold_edges", 0}}));
        EXPECT_EQ(watertight.at("severity"), "error");
        EXPECT_TRUE(record(result.at("validation"), "one_piece").is_null());
        EXPECT_FALSE(result.at("validation").at("ok"));
    }
}

// --- stone_spacing ---

TEST(ProductionChecks, StoneSpacingFigures) {
    struct Case {
        const char* what;
        std::vector<double> xs;  // round stones of width 2 on the x axis
        // Centre distance less the width, rounded to three decimals. Unrounded, 2.01 - 2 would
        // miss 0.01 by more than EXPECT_DOUBLE_EQ allows.
        double minGap;
        int overlapping;
        int touching;
        bool ok;
    };
    // A lone stone has no pair and reports 0.0, while two stones too far apart to be compared
    // report 1e9. A gap of 0.01 counts as touching and 0.03 does not; an overlap of 0.005 still
    // counts as touching and passes, while 0.02 fails.
    const Case cases[] = {
        {"one stone", {0}, 0.0, 0, 0, true},
        {"cells apart", {0, 10}, 1e9, 0, 0, true},
        {"girdles 0.01 apart", {0, 2.01}, 0.01, 0, 1, true},
        {"girdles 0.03 apart", {0, 2.03}, 0.03, 0, 0, true},
        {"overlap 0.005", {0, 1.995}, -0.005, 0, 1, true},
        {"overlap 0.02", {0, 1.98}, -0.02, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build b;
        for (const double x : c.xs) b.stone(x, 0, 0);
        const json v = b.validate();
        const json r = record(v, "stone_spacing");
        EXPECT_DOUBLE_EQ(r["value"]["min_gap_mm"].get<double>(), c.minGap);
        EXPECT_EQ(r["value"]["overlapping"], c.overlapping);
        EXPECT_EQ(r["value"]["touching"], c.touching);
        EXPECT_EQ(r["ok"], c.ok);
        // The list of pairs exists only when something overlaps, so a reader of the record has to
        // test for it first.
        EXPECT_EQ(r["value"].contains("worst"), c.overlapping > 0);
        if (!c.ok) {
            EXPECT_FALSE(v["ok"]);
        }
    }
}

TEST(ProductionChecks, StoneSpacingWorstPair) {
    Build b;
    b.stone(0, 0, 0, 2.0, "pave1");
    b.stone(1.98, 0, 0, 2.0, "pave2");
    const json r = record(b.validate(), "stone_spacing");
    ASSERT_EQ(r["value"]["worst"].size(), 1u);
    const json& w = r["value"]["worst"][0];
    // The centres are 1.98 apart and the radii add up to 2, hence -0.02. The place reported is
    // halfway between the centres, at 1.98 / 2 = 0.99.
    EXPECT_DOUBLE_EQ(w["gap_mm"].get<double>(), -0.02);
    EXPECT_EQ(w["at"], (json{0.99, 0.0, 0.0}));
    EXPECT_EQ(w["ops"], (json{"pave1", "pave2"}));
}

TEST(ProductionChecks, StoneSpacingCrossedStonesThatMeet) {
    Build b;
    b.stone(0, 0, 0);
    // Lying on its side with its culet in the first stone's girdle: the
    // outlines stand 0.85 apart, the bodies still meet.
    b.stone(1.85, 0, 0, 2.0, "side", Xform::rotation(std::numbers::pi / 2, {0, 1, 0}));
    const json r = record(b.validate(), "stone_spacing");
    EXPECT_EQ(r["value"]["overlapping"], 1);
    EXPECT_LE(r["value"]["worst"][0]["gap_mm"].get<double>(), -0.01);
    EXPECT_FALSE(r["ok"]);
}

TEST(ProductionChecks, StoneSpacingKeepsTheFiveWorst) {
    Build b;
    // The overlaps are out of order, so the record can list them from worst to least only by
    // sorting. The smallest, 0.1 between a2 and b2, is counted but dropped from the list.
    const double overlaps[] = {0.2, 0.6, 0.1, 0.4, 0.5, 0.3};
    for (int k = 0; k < 6; ++k) {
        b.stone(20.0 * k, 0, 0, 2.0, "a" + std::to_string(k));
        // Pulls the second stone in from the touching distance of 2: for k = 1 it stands at 21.4,
        // which is 1.4 from its partner, a gap of -0.6.
        b.stone(20.0 * k + 2 - overlaps[k], 0, 0, 2.0, "b" + std::to_string(k));
    }
    const json r = record(b.validate(), "stone_spacing");
    EXPECT_EQ(r["value"]["overlapping"], 6);
    ASSERT_EQ(r["value"]["worst"].size(), 5u);
    const double want[] = {-0.6, -0.5, -0.4, -0.3, -0.2};
    for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(r["value"]["worst"][k]["gap_mm"].get<double>(), want[k]);
    EXPECT_EQ(r["value"]["worst"][0]["ops"], (json{"a1", "b1"}));
    EXPECT_DOUBLE_EQ(r["value"]["min_gap_mm"].get<double>(), -0.6);
}

TEST(ProductionChecks, StoneSpacingFindsLargeOverlappingStones) {
    // Centres many small cells apart: the grid must be sized from the largest stone.
    struct Case {
        double x0, x1, width;
    };
    // The gaps are 19.5 - 20 = -0.5, twice, then 12 - 12.5 = -0.5 and 11 - 12 = -1. The cases
    // cover negative coordinates, a pair on both sides of zero and one far from the origin.
    const Case cases[] = {{0, 19.5, 20}, {-19.5, 0, 20}, {-3, 9, 12.5}, {1000, 1011, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << " " << c.x1);
        Build b;
        b.stone(c.x0, 0, 0, c.width);
        b.stone(c.x1, 0, 0, c.width);
        const json r = record(b.validate(), "stone_spacing");
        EXPECT_EQ(r["value"]["overlapping"], 1);
        EXPECT_DOUBLE_EQ(r["value"]["min_gap_mm"].get<double>(), roundDecimals(c.x1 - c.x0 - c.width, 3));
    }
}

// --- prongs ---

TEST(ProductionChecks, ProngsPerStone) {
    Build b;
    b.stone(0, 0, 0);
    b.stone(30, 0, 0).holder = "head1";  // held by its setting: not examined, still counted
    b.prong({1.1, 0, 0});  // reaches 0.3 - 0.1 = 0.2 mm over the girdle
    json v = b.validate();
    json r = record(v, "prongs_per_stone");
    // One grip over two stones gives the average of 0.5: the stone with a holder still counts in
    // the divisor.
    EXPECT_EQ(r, (json{{"check", "prongs_per_stone"},
                       {"ok", false},
                       {"value", {{"average_grips", 0.5}, {"stones_not_held", 1}}},
                       {"detail",
                        "every stone should be held by its prongs: 3 reaching 0.1 mm over the girdle with no "
                        "opening over 150\u00b0, or 2 facing each other (shared prongs count for each stone they "
                        "grip)"},
                       {"severity", "warning"}}));

    // This makes two grips over two stones, an average of 1.0. The next two prongs must add
    // nothing, as a third grip would give 1.5.
    b.prong({-1.1, 0, 0});    // facing the first
    b.prong({0, 1.7, 0});     // beyond reach
    b.prong({0.5, 0, 2.01});  // above the stone by more than its width
    r = record(b.validate(), "prongs_per_stone");
    EXPECT_TRUE(r["ok"]);
    EXPECT_EQ(r["value"]["stones_not_held"], 0);
    EXPECT_DOUBLE_EQ(r["value"]["average_grips"].get<double>(), 1.0);
}

TEST(ProductionChecks, ProngsPerStoneJudgesByTheGrips) {
    // A stone 2 mm wide and prongs 0.6 mm thick standing at its girdle's
    // height: a prong grips when its centre is at most 1.2 mm from the
    // stone's, reaching 0.1 mm or more over the girdle.
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> prongs;  // degrees round the stone, distance from its centre
        bool held;
    };
    // Reach over the girdle is 1 + 0.3 less the distance: 1.1 gives 0.2, 1.25 only 0.05, and 1.5
    // stays 0.2 outside. Prongs at 0, 60 and 120 degrees leave an opening of 240, over the 150
    // allowed; at 0, 120 and 240 the widest is 120. Two prongs still count as facing at 150 apart.
    const Case cases[] = {
        {"two facing", {{0, 1.1}, {180, 1.1}}, true},
        {"two 150 apart", {{0, 1.1}, {150, 1.1}}, true},
        {"two 120 apart", {{0, 1.1}, {120, 1.1}}, false},
        {"three round", {{0, 1.1}, {120, 1.1}, {240, 1.1}}, true},
        {"three on one side", {{0, 1.1}, {60, 1.1}, {120, 1.1}}, false},
        {"facing but one short of the girdle", {{0, 1.1}, {180, 1.25}}, false},
        {"near but neither over the girdle", {{0, 1.5}, {180, 1.5}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build b;
        b.stone(0, 0, 0);
        for (const auto& [degrees, rho] : c.prongs) {
            const double a = degrees * std::numbers::pi / 180;
            b.prong({rho * std::cos(a), rho * std::sin(a), 0});
        }
        const json r = record(b.validate(), "prongs_per_stone");
        EXPECT_EQ(r["ok"], c.held) << r.dump();
        EXPECT_EQ(r["value"]["stones_not_held"], c.held ? 0 : 1);
    }
}

TEST(ProductionChecks, ProngDiameter) {
    struct Case {
        double diameter;
        bool ok;
    };
    // The limit is inclusive: 0.5 passes and 0.49 fails. The 0.9 prong is added first and is
    // thicker than each case's own, so looking at the first prong alone would report the wrong
    // minimum.
    for (const Case c : {Case{0.5, true}, Case{0.49, false}, Case{0.8, true}}) {
        SCOPED_TRACE(c.diameter);
        Build b;
        b.prong({0, 0, 0}, 0.9);
        b.prong({5, 0, 0}, c.diameter);
        const json v = b.validate();
        EXPECT_EQ(record(v, "prong_diameter"),
                  (json{{"check", "prong_diameter"},
                        {"ok", c.ok},
                        {"value", {{"min_mm", std::min(c.diameter, 0.9)}}},
                        {"detail", "castable prongs need >= 0.5 mm"},
                        {"severity", "error"}}));
        // Prongs and no stones: the diameter and access checks only.
        EXPECT_TRUE(record(v, "prongs_per_stone").is_null());
        EXPECT_TRUE(record(v, "prong_access").is_object());
        if (!c.ok) {
            EXPECT_FALSE(v["ok"]);
        }
    }
}

TEST(ProductionChecks, ProngAccess) {
    Build b;
    b.stone(0, 0, 0, 2.0, "pave1");
    b.prong({0.9, 0, 0.05}, 0.6, "claws");  // on the crown, 0.1 inside the girdle
    b.prong({0.96, 0, 0.05});               // within 0.05 of the girdle: reachable
    b.prong({0, 0, 0.6});                   // above the table
    json v = b.validate();
    EXPECT_EQ(record(v, "prong_access"),
              (json{{"check", "prong_access"},
                    {"ok", false},
                    {"value",
                     {{"prongs_under_stones", 1},
                      {"examples", {{{"at", {0.9, 0.0, 0.05}}, {"op", "claws"}, {"under", "pave1"}}}}}},
                    {"detail", "every prong must be reachable to bend over its stones (none may sit under a stone)"},
                    {"severity", "error"}}));
    EXPECT_FALSE(v["ok"]);
    // Guards the scene itself: if the cut's crown grew past 0.6 / 2 of the width, the third prong
    // would no longer be above the table.
    EXPECT_GT(0.6, kCrown * 2);  // the third prong stands above the table indeed
}

// Under the girdle a stone narrows to its culet: a prong beside the
// pavilion, as a collar tucked under a stone carries them, stands in metal
// and can be bent; one within the pavilion's cone cannot.
TEST(ProductionChecks, ProngAccessFollowsThePavilionDownToTheCulet) {
    // The heights are taken from the cut, so they follow its proportions. With the girdle 0.03 and
    // the pavilion about 0.43 of the width, w = 4 puts the girdle's lower edge at -0.12, the culet
    // near -1.84 and the halfway height near -0.98.
    const GemCut& cut = *gemCut("round", 1);
    const double w = 4.0;
    const double girdleBottom = -cut.girdle * w;
    const double pavilion = cut.pavilion * w;
    const double culet = girdleBottom - pavilion;
    const double half = girdleBottom - pavilion / 2;  // the cone is half the girdle wide here
    // Halfway down the cone's radius is 1, so 0.8 is inside and 1.3 outside, along x and along y.
    // At 0.05 above the culet the radius is only about 0.06, which leaves 0.3 clear. In the girdle
    // band the full radius of 2 counts, and 1.8 is inside it.
    const struct {
        const char* name;
        Point3 base;
        bool under;
    } cases[] = {
        {"in the girdle band, inside the outline", {1.8, 0, girdleBottom + 0.01}, true},
        {"halfway down, inside the cone", {0.8, 0, half}, true},
        {"halfway down, beside the cone", {1.3, 0, half}, false},
        {"halfway down, beside the cone, across", {0, -1.3, half}, false},
        {"near the culet, off the axis", {0.3, 0, culet + 0.05}, false},
        {"below the culet", {0, 0, culet - 0.01}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build b;
        b.stone(0, 0, 0, w, "centre");
        b.prong(c.base, 0.6, "collar");
        const json r = record(b.validate(), "prong_access");
        EXPECT_EQ(r["value"]["prongs_under_stones"], c.under ? 1 : 0) << r.dump();
        EXPECT_EQ(r["ok"], !c.under);
    }
}

TEST(ProductionChecks, ProngAccessListsFiveExamples) {
    Build b;
    b.stone(0, 0, 0, 3.0);
    // The prongs stand 0.1 to 0.7 from the axis and 0.2 below the origin, where a stone 3 mm wide
    // still has a radius of about 1.37, so the seven are under it. The examples stop at five, in
    // the order the prongs were added, which makes p4 the last.
    for (int k = 0; k < 7; ++k) b.prong({0.1 * (k + 1), 0, -0.2}, 0.6, "p" + std::to_string(k));
    const json r = record(b.validate(), "prong_access");
    EXPECT_EQ(r["value"]["prongs_under_stones"], 7);
    ASSERT_EQ(r["value"]["examples"].size(), 5u);
    EXPECT_EQ(r["value"]["examples"][4]["op"], "p4");
}

TEST(ProductionChecks, SeatCuttersWarnOnly) {
    Build b;
    b.stone(0, 0, 0);
    b.stone(10, 0, 0);
    b.ctx.seats.push_back(PlacedProfile{"seat", Xform(), "pave1", 0});
    // An empty scene fails production_watertight, which is an error. Marking the metal as joined
    // takes that failure away, so the overall result shows what a failed warning does on its own.
    b.doc.productionOk = true;
    b.doc.productionStatus = "ok";
    const json v = b.validate();
    const json r = record(v, "seat_cutters");
    EXPECT_FALSE(r["ok"]);
    EXPECT_EQ(r["value"], (json{{"stones", 2}, {"seat_cutters", 1}}));
    EXPECT_EQ(r["severity"], "warning");
    EXPECT_TRUE(v["ok"]);  // warnings never fail the piece
    EXPECT_EQ(names(v).back(), "seat_cutters");
}

// A field of stones, some overlapping, some crossed, with prongs beside and
// under them: the checks share the stones and prongs out over threads, and
// the records must be the same on one thread as on many.
TEST(ProductionChecks, TheRecordsDoNotDependOnTheNumberOfThreads) {
    Build b;
    const Xform tilted = Xform::rotation(0.6, Vector3(1, 0, 0));
    for (int i = 0; i < 24; ++i)
        for (int j = 0; j < 24; ++j) {
            // Every seventh stone sits a little too close to its neighbour,
            // every eleventh is crossed.
            const double squeeze = (i * 24 + j) % 7 == 0 ? 0.35 : 0.0;
            b.stone(2.05 * i - squeeze, 2.05 * j + (i % 2) * 1.0, 0.01 * i, 2.0, "f" + std::to_string(i % 3),
                    (i * 24 + j) % 11 == 0 ? tilted : Xform());
            b.prong({2.05 * i + 1.0, 2.05 * j + (i % 2) * 1.0 + 1.0, 0.01 * i}, 0.6, "p" + std::to_string(j % 4));
            // The extra prong stands near the stone's axis and 0.2 below its origin, inside the
            // pavilion, so prong_access has something to count.
            if ((i + j) % 13 == 0) b.prong({2.05 * i + 0.2, 2.05 * j + (i % 2) * 1.0, 0.01 * i - 0.2});
        }
    // The plate and the tiny cube far beside it give one_piece two shells to report.
    b.doc.productionMesh = box({24, 24, -2}, 50, 50, 1);
    append(b.doc.productionMesh, cube({80, 0, -2}, 0.5));
    b.doc.productionOk = true;
    b.doc.productionStatus = "ok";

    const auto validated = [&](std::size_t threads) {
        // The limit holds only while this object lives, so it has to stay in scope across the
        // validate() call.
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        return b.validate();
    };
    // The single-threaded run is the reference. The expectations after it make sure the lists are
    // filled, since an order that varied with the threads could not show in empty ones.
    const json one = validated(1);
    // The field has something to report in every check that looks at it.
    EXPECT_GT(record(one, "stone_spacing")["value"]["overlapping"].get<int>(), 5);
    EXPECT_EQ(record(one, "stone_spacing")["value"]["worst"].size(), 5u);
    EXPECT_GT(record(one, "prong_access")["value"]["prongs_under_stones"].get<int>(), 5);
    EXPECT_EQ(record(one, "one_piece")["value"][0]["pieces"], 2);
    for (std::size_t threads : {2, 8}) EXPECT_EQ(validated(threads).dump(), one.dump()) << threads << " threads";
}

// --- casting checks ---

TEST(CastingChecks, ProductionWatertightCountsAndPlaces) {
    struct Case {
        int fins;
        std::size_t at;
    };
    // The list of places stops at five: 3 fins give 3 places and 7 give 5. It holds the
    // non-manifold edges only, as 3 fins also have 18 open edges and still yield 3 places.
    for (const Case c : {Case{3, 3}, Case{7, 5}}) {
        Document doc;
        doc.productionMesh = fins(c.fins);
        doc.productionOk = true;
        doc.productionStatus = "ok";
        json checks = json::array();
        checkProductionWatertight(doc, checks);
        ASSERT_EQ(checks.size(), 1u);
        const json& r = checks[0];
        EXPECT_FALSE(r["ok"]);
        EXPECT_EQ(r["value"]["non_manifold_edges"], c.fins);
        EXPECT_EQ(r["value"]["boundary_edges"], 6 * c.fins);
        EXPECT_EQ(r["value"]["at"].size(), c.at);
        EXPECT_EQ(r["value"]["at"][0], (json{0.0, 0.5, 0.0}));
        // The detail passes on productionStatus, so it can read "ok" beside a failed record; the
        // edges counted in the mesh decide.
        EXPECT_EQ(r["detail"], "ok");
    }
    Document closed;
    closed.productionMesh = box({0, 0, 0}, 1, 2, 3);
    closed.productionOk = true;
    closed.productionStatus = "ok";
    json checks = json::array();
    checkProductionWatertight(closed, checks);
    EXPECT_TRUE(checks[0]["ok"]);
    EXPECT_FALSE(checks[0]["value"].contains("at"));
}

TEST(CastingChecks, MinWall) {
    struct Case {
        const char* recipe;
        bool present;
        double min;
        const char* op;
        bool ok;
    };
    // The limit is inclusive, so a rib of 0.6 passes. A solid tier's thickness and a hollow given
    // as true are not measured, whereas an empty hollow object counts as 0.8. On a tie the first
    // op is named. Ops given as an object are walked by value, and entries that are not objects
    // are skipped, so such recipes give no record instead of an exception.
    const Case cases[] = {
        {R"({"ops": [{"id": "t1", "op": "tier", "hollow": {"wall": 0.5}}]})", true, 0.5, "t1", false},
        {R"({"ops": [{"id": "g", "op": "gallery", "rib": 0.6}]})", true, 0.6, "g", true},
        {R"({"ops": [{"id": "t", "op": "tier", "thickness": 0.3}]})", false, 0, "", true},
        {R"({"ops": [{"id": "t", "op": "tier", "hollow": true}]})", false, 0, "", true},
        {R"({"ops": [{"id": "a", "op": "bail", "thickness": 0.7}, {"id": "b", "op": "gallery", "rib": 0.7}]})",
         true, 0.7, "a", true},
        {R"({"ops": [{"id": "b", "op": "bail"}, {"id": "t", "op": "tier", "hollow": {}}]})", true, 0.8, "t", true},
        {R"({"ops": {"x": {"id": "h", "op": "tier", "hollow": {"top": 0.55}}}})", true, 0.55, "h", false},
        {R"({"ops": [3, "tier", {"id": "t", "op": "text"}]})", false, 0, "", true},
        {R"({"name": "no ops"})", false, 0, "", true},
        {R"([1, 2])", false, 0, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        json checks = json::array();
        checkMinWall(json::parse(c.recipe), checks);
        ASSERT_EQ(checks.size(), c.present ? 1u : 0u);
        if (!c.present) continue;
        EXPECT_EQ(checks[0], (json{{"check", "min_wall"},
                                   {"ok", c.ok},
                                   {"value", {{"min_mm", c.min}, {"op", c.op}}},
                                   {"detail", "casting needs walls of at least 0.6 mm"},
                                   {"severity", "error"}}));
    }
}

TEST(CastingChecks, OnePieceOfTheWholePiece) {
    Build b;
    // With no castingParts the whole mesh is judged as one part called "all", and there a second
    // large shell is enough to fail.
    b.doc.productionMesh = cube({0, 0, 0}, 120);
    append(b.doc.productionMesh, cube({10, 0, 0}, 80));
    b.doc.productionOk = true;
    json checks = json::array();
    checkOnePiece(b.ctx, checks);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_FALSE(checks[0]["ok"]);
    const json& part = checks[0]["value"][0];
    EXPECT_EQ(part["part"], "all");
    EXPECT_EQ(part["pieces"], 2);
    ASSERT_EQ(part["piece_list"].size(), 2u);
    EXPECT_DOUBLE_EQ(part["piece_list"][0]["volume_mm3"].get<double>(), 120.0);
    EXPECT_EQ(part["piece_list"][1]["at"], (json{10.0, 0.0, 0.0}));
    for (const json& piece : part["piece_list"]) EXPECT_FALSE(piece.contains("prong_of"));
    EXPECT_EQ(checks[0]["detail"],
              "the main casting is one connected piece and nothing small floats loose (parts on posts "
              "may be several pieces)");

    Build single;
    single.doc.productionMesh = cube({0, 0, 0}, 50);
    checks = json::array();
    checkOnePiece(single.ctx, checks);
    EXPECT_TRUE(checks[0]["ok"]);
    // A part in one piece has no piece_list. The extra braces make the expected value an array
    // holding one object.
    EXPECT_EQ(checks[0]["value"], (json{{{"part", "all"}, {"pieces", 1}}}));

    Build crumb;  // one shell below 1 mm3
    crumb.doc.productionMesh = cube({0, 0, 0}, 0.5);
    checks = json::array();
    checkOnePiece(crumb.ctx, checks);
    // Being one piece is not enough: a lone shell this small still fails.
    EXPECT_FALSE(checks[0]["ok"]);

    Build none;
    checks = json::array();
    checkOnePiece(none.ctx, checks);
    EXPECT_TRUE(checks.empty());
}

TEST(CastingChecks, LoosePiecesOfARaisedPart) {
    struct Case {
        bool chip;
        double prongDistance;
        bool ok;
        bool named;
    };
    // A part above the base may have several large shells, so 60 and 50 mm³ pass together. The 0.4
    // mm³ chip fails both other cases; the distance decides only whether it is traced to a prong,
    // which works at 1.2 mm from its centre and no longer at 1.6.
    for (const Case c : {Case{false, 0, true, false}, Case{true, 1.2, false, true}, Case{true, 1.6, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.chip << " " << c.prongDistance);
        Build b;
        b.ctx.partNames = {"base", "top"};
        Mesh raised = cube({0, 0, 5}, 60);
        append(raised, cube({10, 0, 5}, 50));
        if (c.chip) append(raised, cube({20, 0, 5}, 0.4));
        b.doc.castingParts = {{"base", cube({0, 0, 0}, 200)}, {"top", raised}};
        // Comes first in the list but stands far from the shells, so naming the first prong
        // instead of a near one would show.
        b.prong({30, 0, 0}, 0.6, "far");
        // The axis has length 1, as 0.36 + 0.64 = 1, and comes back unchanged in prong_axis.
        if (c.chip) b.prong({20, c.prongDistance, 5}, 0.6, "claws", {0, 0.6, 0.8});
        json checks = json::array();
        checkOnePiece(b.ctx, checks);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0]["ok"], c.ok);
        const json& parts = checks[0]["value"];
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0], (json{{"part", "base"}, {"pieces", 1}}));
        EXPECT_EQ(parts[1]["pieces"], c.chip ? 3 : 2);
        const json& last = parts[1]["piece_list"].back();
        EXPECT_EQ(last.contains("prong_of"), c.named);
        if (c.named) {
            EXPECT_EQ(last["prong_of"], "claws");
            EXPECT_EQ(last["prong_base"], (json{20.0, 1.2, 5.0}));
            EXPECT_EQ(last["prong_axis"], (json{0.0, 0.6, 0.8}));
        }
    }
}

TEST(CastingChecks, CastingPartsWatertight) {
    Build b;
    b.ctx.partNames = {"base", "top"};
    b.doc.castingParts = {{"base", box({0, 0, 0}, 2, 2, 2)}, {"top", box({0, 0, 5}, 1, 1, 1)}};
    json checks = json::array();
    checkCastingPartsWatertight(b.ctx, checks);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0]["ok"]);
    EXPECT_EQ(checks[0]["value"][0],
              (json{{"part", "base"}, {"open_edges", 0}, {"non_manifold_edges", 0}, {"volume_mm3", 8.0}}));
    EXPECT_EQ(checks[0]["detail"], "each separately cast part is watertight");

    // A part whose metal failed to join is missing: the check fails.
    b.ctx.partNames.push_back("bail");
    // The checks append, so without a new array checks[0] would still be the earlier, passing
    // record.
    checks = json::array();
    checkCastingPartsWatertight(b.ctx, checks);
    EXPECT_FALSE(checks[0]["ok"]);

    Build single;
    single.ctx.partNames = {"base"};
    checks = json::array();
    // With a single part name neither check appends a record, so one array serves for both.
    checkCastingPartsWatertight(single.ctx, checks);
    checkLayerClearance(single.ctx, checks);
    EXPECT_TRUE(checks.empty());
}

TEST(CastingChecks, LayerClearance) {
    const Loops2 square = {{{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}};
    struct Case {
        const char* what;
        double tableGap;  // underside minus the stone's table; NaN for no stone
        bool leaningProng;
        bool present;
        double clearance;
        bool ok;
    };
    // The limit lies between 0.04, which fails, and 0.06, which passes.
    const Case cases[] = {
        {"table 0.04 under", 0.04, false, true, 0.04, false},
        {"table 0.06 under", 0.06, false, true, 0.06, true},
        {"only a leaning prong", NAN, true, false, 0, true},
        {"leaning prong ignored", 0.06, true, true, 0.06, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build b;
        b.ctx.partNames = {"base", "top"};
        const double underside = 4.0;
        // Key 1 is the position of "top" in partNames. The square reaches 5 mm from the origin on
        // each side, and the second value is the height of the part's underside.
        b.ctx.partFootprints[1] = {regionFromPaths(square, false), underside};
        // Lowers the stone until its table, kCrown * 2 above its origin, ends tableGap below the
        // underside. NaN needs isnan(), as it compares unequal even to itself.
        if (!std::isnan(c.tableGap)) b.stone(1, 1, underside - c.tableGap - kCrown * 2.0);
        b.stone(20, 0, 0);  // outside the footprint
        if (c.leaningProng)
            b.prong({0, 0, 3}, 0.6, "claws", {std::sin(std::numbers::pi / 6), 0, std::cos(std::numbers::pi / 6)}, 0.99);
        b.prong({0, 0, 5}, 0.6, "above");  // above the underside
        json checks = json::array();
        checkLayerClearance(b.ctx, checks);
        // The prong leaning 30 degrees has its tip at about 3 + 0.99 * 0.866 = 3.86, below the
        // underside, yet the case with that prong alone expects no record: a prong leaning this
        // far is not measured.
        ASSERT_EQ(checks.size(), c.present ? 1u : 0u);
        if (!c.present) continue;
        EXPECT_EQ(checks[0], (json{{"check", "layer_clearance"},
                                   {"ok", c.ok},
                                   {"value", {{"part", "top"}, {"clearance_mm", c.clearance}}},
                                   {"detail",
                                    "a part on posts must clear the stones and prongs set underneath it "
                                    "(raise `standoff`)"},
                                   {"severity", "error"}}));
    }
    // An upright prong under the part counts with its tip.
    Build b;
    b.ctx.partNames = {"base", "top"};
    b.ctx.partFootprints[1] = {regionFromPaths(square, false), 4.0};
    b.prong({0, 0, 2}, 0.6, "claws", {0, 0, 1}, 1.5);
    json checks = json::array();
    checkLayerClearance(b.ctx, checks);
    ASSERT_EQ(checks.size(), 1u);
    // Base 2 plus height 1.5 puts the tip at 3.5, which leaves 4.0 - 3.5 = 0.5.
    EXPECT_DOUBLE_EQ(checks[0]["value"]["clearance_mm"].get<double>(), 0.5);
}

}  // namespace
}  // namespace gw
