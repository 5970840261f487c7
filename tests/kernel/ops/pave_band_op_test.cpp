/*
 * Builds a ring_shank, sets a pave_band on it and checks where the stones, prongs and rails end
 * up. Most tests share one fixture: the ring is run first as "s", the band then names it and is
 * run as "b", and the test reads the stones, bodies, log and messages left in the build context.
 * Tests that need the finished casting build a whole recipe instead and look at its production
 * mesh. One test calls the rail layout directly, with rows given by hand.
 */
#include "kernel/ops/pave_band_op.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/geometry/mesh_tree.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/ops/ring_shank.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/stone_record.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::OpBuild;
using testing::withMembers;

struct BandBuild : OpBuild {
    // The ring must run before the band, whose "on" looks up "s". An ASSERT in here ends only this
    // helper, so a failed ring lets the test go on to its own checks.
    void ring(const json& extra = json::object()) {
        ASSERT_TRUE(run(withMembers({{"id", "s"}, {"op", "ring_shank"}, {"size", 7}}, extra)));
    }
    // The pointers lead into the document's own stone vector, so take them after the last op has
    // run; another op that adds stones may move the storage.
    std::vector<const Stone*> stones() const {
        std::vector<const Stone*> out;
        for (const Stone& s : ctx.doc.stones)
            if (s.op == "b") out.push_back(&s);
        return out;
    }
    int bodies(const std::string& name) const {
        int n = 0;
        for (const MetalBody& body : ctx.bodies) n += body.name == name;
        return n;
    }
};

// Members in extra have to replace the defaults, since the refusal cases hand in their own "on"
// and "size".
json band(const json& extra = json::object()) {
    return withMembers({{"id", "b"}, {"op", "pave_band"}, {"on", "s"}, {"size", 1.3}}, extra);
}

// Angle about the finger axis Y, zero at +Z and growing towards +X, in radians from -pi to pi. Y
// is left out because it only says where across the band the stone sits.
double angleOf(const Stone& s) { return std::atan2(s.frame.m[0][3], s.frame.m[2][3]); }

TEST(PaveBandOp, RowsAreCentredAcrossTheBand) {
    BandBuild b;
    b.ring({{"width", 6}});
    ASSERT_TRUE(b.run(band({{"size", 1.5}, {"rows", 3}, {"arc", {-30, 30}}})));
    std::vector<double> ys;
    for (const Stone* s : b.stones()) ys.push_back(s->frame.m[1][3]);
    ASSERT_FALSE(ys.empty());
    // The rows are 1.65 mm apart: 1.5 mm of stone and 0.15 mm between girdles. This loop finds a
    // stone in each expected row; the next one finds no stone outside them. Either alone would
    // pass with a row missing or a stray one added.
    for (const double expected : {-1.65, 0.0, 1.65})
        EXPECT_TRUE(std::any_of(ys.begin(), ys.end(), [&](double y) { return std::abs(y - expected) < 0.1; }))
            << expected;
    for (const double y : ys) EXPECT_LT(std::min({std::abs(y + 1.65), std::abs(y), std::abs(y - 1.65)}), 0.1) << y;
}

TEST(PaveBandOp, AFullArcStartsAtItsFromAndAShortOneIsCentred) {
    struct Case {
        json arc;
        bool full;
    };
    // 359.9 and 359.8 degrees stand on either side of the point where an arc counts as the full
    // ring. The third case starts at -180, where the angle wraps.
    for (const Case& c : {Case{{0, 359.9}, true}, Case{{0, 359.8}, false}, Case{{-180, 180}, true}}) {
        SCOPED_TRACE(c.arc.dump());
        BandBuild b;
        b.ring();
        ASSERT_TRUE(b.run(band({{"arc", c.arc}})));
        const auto stones = b.stones();
        ASSERT_GT(stones.size(), 20u);
        const double from = c.arc[0].get<double>() * 3.141592653589793 / 180;
        // remainder brings the difference into -pi to pi. A first stone read as +pi against a
        // start of -pi differs by a whole turn, which becomes 0.
        const double first = std::remainder(angleOf(*stones.front()) - from, 2 * 3.141592653589793);
        // A full ring has no ends, so its first stone sits on "from". A short arc shares its spare
        // length between both ends, which puts the first stone more than 0.03 rad, about 1.7
        // degrees, inside.
        if (c.full)
            EXPECT_NEAR(first, 0, 1e-3);
        else
            EXPECT_GT(first, 0.03);
    }
}

TEST(PaveBandOp, TooManyStonesAskedWarnsAndTouch) {
    BandBuild b;
    b.ring();
    // 400 stones of 1.3 mm would need 520 mm of row, far more than a finger ring has. The op still
    // succeeds, with fewer stones and a warning.
    ASSERT_TRUE(b.run(band({{"count", 400}})));
    EXPECT_EQ(b.warningTexts(), std::vector<std::string>{
                                    "b: 400 stones do not fit in 1 row(s) without overlapping; those rows hold as many "
                                    "as fit touching"});
    EXPECT_GT(b.stones().size(), 30u);
    EXPECT_LT(b.stones().size(), 400u);
}

TEST(PaveBandOp, ChannelStonesSitBetweenRailsWithoutProngs) {
    BandBuild b;
    b.ring({{"width", 4}});
    ASSERT_TRUE(b.run(band({{"setting", "channel"}, {"arc", {-60, 60}}})));
    ASSERT_FALSE(b.stones().empty());
    for (const Stone* s : b.stones()) EXPECT_EQ(s->holder, "channel");
    for (const Prong& p : b.ctx.doc.prongs) EXPECT_NE(p.op, "b");
    EXPECT_EQ(b.bodies("b rail"), 2);
    bool logged = false;
    // The log may hold several records for the op, and at() throws on a missing key, so contains
    // is asked first and one matching record is enough.
    for (const json& r : b.logOf("b")) logged = logged || (r.contains("rails") && r.at("rails") == 2);
    EXPECT_TRUE(logged);
}

// A stone is called held by its channel only where rails lap over it on
// both sides across its row: with the outer rails left off, the outer rows
// are held by nothing unless edge rails stand beside them.
TEST(PaveBandOp, OnlyStonesWithARailOnEachSideAreChannelSet) {
    struct Case {
        const char* name;
        json ring, band;
        double heldWithin;  // rows this far from the band's middle are held (-1: none)
    };
    const json inner = {{"outer", false}};
    // Without outer rails, metal stands only between rows. Rows at -2.05, -0.7, 0.7 and 2.05 then
    // get three rails: the two middle rows have one on each side and are held, the outer two have
    // one and are not, hence the limit of 1. Edge rails supply the missing side, so all four
    // count.
    const Case cases[] = {
        {"three rows", {{"width", 6}}, {{"rows", 3}}, 10},
        {"three rows, no outer rails", {{"width", 6}}, {{"rows", 3}, {"channel", inner}}, 0.5},
        {"four rows, no outer rails, edge rails beside them",
         {{"width", 6}},
         {{"offsets", {-2.05, -0.7, 0.7, 2.05}}, {"channel", inner}, {"edge_rails", {{"wall", 0.4}}}},
         10},
        {"four rows, no outer rails, no edge rails",
         {{"width", 6}},
         {{"offsets", {-2.05, -0.7, 0.7, 2.05}}, {"channel", inner}},
         1},
        {"one row on each side face, no outer rails",
         {{"width", 3}, {"thickness", 3}},
         {{"face", "sides"}, {"size", 1.2}, {"channel", inner}},
         -1},
        {"one row on each side face", {{"width", 3}, {"thickness", 3}}, {{"face", "sides"}, {"size", 1.2}}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandBuild b;
        b.ring(c.ring);
        json params = band(c.band);
        params["setting"] = "channel";
        params["arc"] = {-50, 50};
        ASSERT_TRUE(b.run(params));
        ASSERT_FALSE(b.stones().empty());
        std::size_t held = 0;
        for (const Stone* s : b.stones()) {
            // Outside, y runs across the band; the side faces hold one row.
            const double x = s->frame.m[0][3], y = s->frame.m[1][3], z = s->frame.m[2][3];
            const bool sides = c.band.value("face", "outside") == "sides";
            // On the side faces y no longer tells rows apart, so there heldWithin only says held
            // or not. On the outside a limit of 10 takes in each row of a 6 mm band.
            const bool expected = sides ? c.heldWithin > 0 : std::abs(y) < c.heldWithin;
            EXPECT_EQ(s->holder, expected ? "channel" : "") << "stone at " << x << ", " << y << ", " << z;
            held += !s->holder.empty();
        }
        // Guards the cases that expect held stones against passing without a single one.
        if (c.heldWithin > 0) EXPECT_GT(held, 0u);
    }
}

// Rails and bars hold their stones by lapping over the girdles; the seats
// cut after them would take those lips away again. In the casting, metal
// stands over the girdle of a stone, inside the girdle's own radius.
TEST(PaveBandOp, RailsAndBarsKeepTheirLipsOverTheStonesInTheCasting) {
    lendSettingAndPartOps();
    const json channel = {{"setting", "channel"}};
    const json bars = {{"prongs", {{"style", "bar"}}}};
    for (const json& keys : {channel, bars}) {
        SCOPED_TRACE(keys.dump());
        json row = {{"id", "row"}, {"op", "pave_band"}, {"on", "band"}, {"size", 1.5}};
        for (const auto& [key, value] : keys.items()) row[key] = value;
        const json recipe = {
            {"name", "band"},
            {"metal", "18k_white"},
            {"ops", {{{"id", "band"}, {"op", "ring_shank"}, {"size", 7}, {"width", 3.5}, {"thickness", 1.8}, {"dome", 0}},
                     row}}};
        json result;
        const std::unique_ptr<Document> doc = buildRecipe(recipe.dump(), "", result);
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(doc->productionOk) << doc->productionStatus;
        ASSERT_FALSE(doc->stones.empty());
        // A rail or bar that failed to join the ring would show up as a second shell.
        EXPECT_EQ(doc->productionMesh.shellCount(), 1u);
        const MeshTree metal(doc->productionMesh);
        // Inside the metal when the first face met going up is left by it.
        const auto inside = [&](const Point3& p, const Vector3& up) {
            MeshTree::Hit hit;
            // Face normals point out of the metal, so a positive dot product means the ray is
            // leaving it. A ray that meets nothing within 10 mm counts as outside.
            return metal.ray(p, up, 0, 10, hit) && dot(metal.faceNormal(hit.tri), up) > 0;
        };
        std::size_t covered = 0;
        for (const Stone& stone : doc->stones) {
            // Just over the girdle's top (the stone's origin), inside its
            // 0.75 mm radius, all round.
            const Point3 c = stone.frame.apply(Point3::origin());
            const Vector3 a = stone.frame.apply(Vector3{0, 0, 1}).unitized();
            bool over = false;
            // Steps of 15 degrees round the girdle. One covered direction is enough, because rails
            // and bars lap over only part of it.
            for (int k = 0; k < 24 && !over; ++k) {
                const double t = k * 3.141592653589793 / 12;
                const Vector3 out = stone.frame.apply(Vector3{std::cos(t), std::sin(t), 0}).unitized();
                // 0.7 mm out is 0.05 mm inside the girdle's radius, and 0.08 mm up is just clear
                // of its top, so only a lip left standing there can be hit.
                over = inside(c + a * 0.08 + out * 0.7, a);
            }
            covered += over;
        }
        EXPECT_EQ(covered, doc->stones.size());
    }
}

TEST(PaveBandOp, RejectsWhatItCannotSet) {
    struct Case {
        json params;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{{"on", "nowhere"}}, "'on' must name a ring_shank"},
        {{{"arc", {30, 30}}}, "arc must be [from, to] with to > from"},
        {{{"arc", {40, 30}}}, "arc must be [from, to] with to > from"},
        {{{"face", "inside"}}, "face must be outside, sides, side+ or side-"},
        {{{"cut", "rose"}}, "unknown cut 'rose'"},
        {{{"size", 0}}, "size must be between 0.5 and 20 mm"},
        {{{"size", 25}}, "size must be between 0.5 and 20 mm"},
        {{{"rows", 1e9}}, "'rows' must be 100 or less"},
        {{{"count", 1e12}}, "'count' must be 5000 or less"},
        {{{"gap", "wide"}}, "parameter 'gap' must be a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        BandBuild b;
        b.ring();
        // Counted after the ring is built, so that its own metal is not taken for something the
        // refused band left behind.
        const std::size_t bodies = b.ctx.bodies.size();
        EXPECT_FALSE(b.run(band(c.params)));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        EXPECT_TRUE(b.ctx.doc.stones.empty());
        EXPECT_EQ(b.ctx.bodies.size(), bodies);
    }
}

TEST(PaveBandOp, RowsFollowABandShiftedAlongTheFinger) {
    // The top of this band is moved 1.2 mm along +Y; a 2.6 mm band holds a
    // 1.3 mm row only where the row follows it.
    BandBuild b;
    b.ring({{"center_top", 1.2}, {"width", 2.6}});
    ASSERT_TRUE(b.run(band({{"arc", {-40, 40}}})));
    const auto stones = b.stones();
    ASSERT_FALSE(stones.empty());
    // The shank's sampler gives the band's edges at each stone's own angle. At the top they are
    // about -0.1 and 2.5, so a row left at y 0 would reach to -0.65 and hang over.
    const Shank& shank = *b.ctx.entities.at("s").shank;
    for (const Stone* s : stones) {
        double lo = 0, hi = 0;
        shank.sampler.bandRange(angleOf(*s), lo, hi);
        EXPECT_GE(s->frame.m[1][3] - 0.65, lo - 1e-3);
        EXPECT_LE(s->frame.m[1][3] + 0.65, hi + 1e-3);
    }
}

TEST(BandRails, NeighbouringChannelRailsMerge) {
    std::vector<BandRun> runs;
    for (const double o : {-1.45, 0.0, 1.45}) runs.push_back({o, 1, {0, 0.1, 0.2, 0.3, 0.4}, false});
    const json channel = {{"wall", 0.5}, {"height", 0.35}, {"lip", 0.12}, {"outer", true}};
    // Each rail starts 0.65 - 0.12 = 0.53 mm from its row and is 0.5 mm wide. The row at 0 asks
    // for 0.53 to 1.03 and the row at 1.45 for 0.42 to 0.92; they overlap and become one rail from
    // 0.42 to 1.03. Six rails shrink to four.
    const std::vector<BandRail> rails = channelRails(runs, 1.3, channel);
    ASSERT_EQ(rails.size(), 4u);
    EXPECT_NEAR(rails[1].lo, -1.03, 1e-9);
    EXPECT_NEAR(rails[1].hi, -0.42, 1e-9);
    EXPECT_NEAR(rails[2].lo, 0.42, 1e-9);
    EXPECT_NEAR(rails[2].hi, 1.03, 1e-9);
    json inner = channel;
    inner["outer"] = false;
    const std::vector<BandRail> middle = channelRails(runs, 1.3, inner);
    ASSERT_EQ(middle.size(), 2u);
    EXPECT_NEAR(middle[0].lo, -1.03, 1e-9);
    EXPECT_NEAR(middle[1].hi, 1.03, 1e-9);
    // Stretches of different lengths never merge.
    runs[1].angles.push_back(0.5);
    // The middle row now has one angle more than its neighbours, so all three rows keep both their
    // own rails.
    EXPECT_EQ(channelRails(runs, 1.3, channel).size(), 6u);
}

TEST(PaveBandOp, EdgeRailsOfAnArcJoinThePiece) {
    // Rails over part of the ring are open bars with an end cap at each
    // end; they are sound bodies and go into the casting.
    lendSettingAndPartOps();
    // The two recipes differ only in edge_rails: null for the plain ring, an empty object for
    // rails of the op's default form. Any difference in volume therefore comes from the rails.
    auto build = [](const json& rails, json& result) {
        const json recipe = {
            {"name", "shoulders"},
            {"ops",
             {{{"id", "band"}, {"op", "ring_shank"}, {"size", 7}, {"width", 2.2}, {"width_top", 2.8},
               {"thickness", 1.6}, {"thickness_top", 1.9}},
              {{"id", "row"}, {"op", "pave_band"}, {"on", "band"}, {"size", 1.2}, {"arc", {42, 110}},
               {"edge_rails", rails}}}}};
        return buildRecipe(recipe.dump(), "", result);
    };
    json plain, railed;
    const std::unique_ptr<Document> without = build(nullptr, plain);
    const std::unique_ptr<Document> with = build(json::object(), railed);
    ASSERT_NE(without, nullptr);
    ASSERT_NE(with, nullptr);
    EXPECT_EQ(railed.at("errors"), json::array());
    EXPECT_EQ(railed.at("warnings"), json::array());
    ASSERT_TRUE(with->productionOk) << with->productionStatus;
    for (const json& c : railed.at("validation").at("checks")) EXPECT_TRUE(c.at("ok").get<bool>()) << c.dump();
    // Two rails 0.4 mm wide over about 68 degrees of the band add metal.
    EXPECT_GT(std::abs(with->productionMesh.signedVolume()), std::abs(without->productionMesh.signedVolume()) + 1.0);
}

}  // namespace
}  // namespace gw
