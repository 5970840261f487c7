/*
 * Checks how seats and prongs are added to a recipe build's context and how blocked stone
 * positions are reported. The tests make literal calls to addSeat, addProng or warnBlocked on a
 * fixture, then read back what the context gathered: placements with a shape key, the profiles or
 * meshes behind those keys, warnings and log notes. Equal shapes share a key, while the turn about
 * the axis grows with the number already placed, so the order of calls matters and turnOf is used
 * to measure it.
 */
#include "kernel/recipe/recipe_seats.h"
#include "tests/kernel/recipe/build_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace gw {
namespace {

using nlohmann::json;

constexpr double kTwoPi = 2 * std::numbers::pi;

// The turn a placement applies about its own z axis, in [0, 2pi).
double turnOf(const Xform& xf, const Xform& frame) {
    // Undoing the frame leaves just the added turn, so the angle of the carried x axis is that
    // turn. atan2 answers in -pi to pi, hence the shift of negative angles.
    const Vector3 x = frame.inverse().apply(xf.apply(Vector3{1, 0, 0}));
    double a = std::atan2(x.y, x.x);
    if (a < 0) a += kTwoPi;
    return a;
}

struct Build : fixtures::RecipeBuild {
    // warnBlocked takes no op argument, so the op named in its messages has to come from the
    // context.
    Build() { ctx.currentOp = "pave2"; }
};

TEST(RecipeSeats, RoundSeatsShareOneKeyAndTurnByTheGoldenAngle) {
    Build b;
    const Xform frame = Xform::translation(1, 2, 3);
    const Stone stone = makeStone("round", 1, 2.0, frame, "pave2");
    for (int k = 0; k < 4; ++k) addSeat(b.ctx, stone, json::object(), 0.2, -2.0, "pave2");
    ASSERT_EQ(b.ctx.seats.size(), 4u);
    // Multiples of the golden angle, reduced by a full turn: the fourth is 3 x 2.39996323 =
    // 7.19988969, less 6.28318531, which gives 0.91670438.
    const double want[] = {0.0, 2.39996323, 4.79992646, 0.91670438};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(b.ctx.seats[k].key, b.ctx.seats[0].key);
        EXPECT_EQ(b.ctx.seats[k].op, "pave2");
        // A tiny negative angle can round up to exactly two pi inside turnOf; fmod brings that
        // back to 0.
        EXPECT_NEAR(std::fmod(turnOf(b.ctx.seats[k].xform, frame), kTwoPi), want[k], 1e-7);
    }
    // rfind with position 0 can match nowhere but at the start, so this tests the prefix.
    EXPECT_EQ(b.ctx.seats[0].key.rfind("seat ", 0), 0u);
    // A round seat is stored as one profile under the shared key, and no part mesh is made for it.
    EXPECT_EQ(b.ctx.profiles.count(b.ctx.seats[0].key), 1u);
    EXPECT_TRUE(b.ctx.partMeshes.empty());
}

TEST(RecipeSeats, OtherCutsShareOneSeatMesh) {
    Build b;
    b.ctx.part = 2;
    const Stone oval = makeStone("oval", 1.4, 4.0, Xform(), "pave2");
    addSeat(b.ctx, oval, json::object(), 0.2, -3.0, "pave2");
    // Asking for "blind" gives the same key as giving no options, so the second call reuses the
    // stored mesh instead of adding another.
    addSeat(b.ctx, oval, json{{"style", "blind"}}, 0.2, -3.0, "pave2");
    ASSERT_EQ(b.ctx.seats.size(), 2u);
    EXPECT_EQ(b.ctx.seats[0].key, "seatmesh oval_1.40 w4.000 h0.500 t0.800 b-3.000");
    EXPECT_EQ(b.ctx.seats[1].key, b.ctx.seats[0].key);
    EXPECT_EQ(b.ctx.seats[1].part, 2);
    ASSERT_EQ(b.ctx.partMeshes.size(), 1u);
    EXPECT_FALSE(b.ctx.partMeshes.begin()->second.empty());
    // The second seat turns by a thousandth of the golden angle only.
    EXPECT_NEAR(turnOf(b.ctx.seats[1].xform, Xform()), 2.39996323e-3, 1e-9);
    EXPECT_TRUE(b.ctx.warnings.empty());
}

TEST(RecipeSeats, SeatOptions) {
    struct Case {
        json seat;
        std::size_t seats;
    };
    const Case cases[] = {
        {json{{"style", "none"}}, 0},
        {json::object(), 1},
        {json{{"style", "through"}, {"hole_ratio", 0.5}}, 1},
        {json{{"style", 7}, {"hole_ratio", "wide"}}, 1},
    };
    // Kept across the cases: the first one that yields a seat sets the key that the later ones
    // must repeat.
    std::string firstKey;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seat.dump());
        Build b;
        addSeat(b.ctx, makeStone("round", 1, 2.0, Xform(), "p"), c.seat, 0.2, -2.0, "p");
        ASSERT_EQ(b.ctx.seats.size(), c.seats);
        if (c.seats == 0) continue;
        // {} and anything unreadable behave as a through seat with hole ratio 0.5.
        if (firstKey.empty()) firstKey = b.ctx.seats[0].key;
        EXPECT_EQ(b.ctx.seats[0].key, firstKey);
    }
    // "none" does not advance the count that drives the turns.
    Build b;
    // Had the "none" call been counted, the seat that follows would be turned by 2.39996 instead
    // of 0.
    const Stone stone = makeStone("round", 1, 2.0, Xform(), "p");
    addSeat(b.ctx, stone, json{{"style", "none"}}, 0.2, -2.0, "p");
    addSeat(b.ctx, stone, json::object(), 0.2, -2.0, "p");
    ASSERT_EQ(b.ctx.seats.size(), 1u);
    EXPECT_NEAR(turnOf(b.ctx.seats[0].xform, Xform()), 0.0, 1e-12);
}

TEST(RecipeSeats, ProngsAreRecordedAndTurned) {
    Build b;
    b.ctx.part = 1;
    addProng(b.ctx, Point3{0, 0, 0}, Vector3{0, 0, 1}, 0.6, 1.2, 0.3, "pave2");
    addProng(b.ctx, Point3{0, 0, 0}, Vector3{0, 0, 1}, 0.6, 1.2, 0.3, "pave2");
    addProng(b.ctx, Point3{1, 2, 3}, Vector3{1, 0, 0}, 0.6, 1.2, 0.3, "head");
    ASSERT_EQ(b.doc.prongs.size(), 3u);
    const Prong& p = b.doc.prongs[2];
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(p.base, (Point3{1, 2, 3}));
    EXPECT_EQ(p.axis, (Vector3{1, 0, 0}));
    EXPECT_DOUBLE_EQ(p.diameter, 0.6);
    EXPECT_DOUBLE_EQ(p.height, 1.2);
    EXPECT_DOUBLE_EQ(p.embed, 0.3);
    EXPECT_EQ(p.op, "head");

    ASSERT_EQ(b.ctx.placedProngs.size(), 3u);
    // Prong turns start at 0.31 and then step by the golden angle: 0.31 + 2.39996323 = 2.70996323.
    EXPECT_NEAR(turnOf(b.ctx.placedProngs[0].xform, Xform()), 0.31, 1e-9);
    EXPECT_NEAR(turnOf(b.ctx.placedProngs[1].xform, Xform()), 2.70996323, 1e-9);
    // These two differ in op, position and direction but not in size, and still share one profile
    // key.
    EXPECT_EQ(b.ctx.placedProngs[0].key, b.ctx.placedProngs[2].key);
    EXPECT_EQ(b.ctx.placedProngs[0].key.rfind("prong ", 0), 0u);
    EXPECT_EQ(b.ctx.placedProngs[2].part, 1);
    // The profile's axis follows the direction and its foot sits on the position.
    const Xform& xf = b.ctx.placedProngs[2].xform;
    // A point is moved by the placement's translation while a vector is only turned, so the foot
    // and the axis are checked separately.
    const Point3 foot = xf.apply(Point3::origin());
    const Vector3 axis = xf.apply(Vector3{0, 0, 1});
    EXPECT_NEAR(distance(foot, Point3{1, 2, 3}), 0, 1e-12);
    EXPECT_NEAR((axis - Vector3{1, 0, 0}).length(), 0, 1e-12);
}

TEST(RecipeSeats, WarnBlocked) {
    struct Case {
        std::size_t dropped;
        std::size_t tried;
        std::map<std::string, std::int32_t> blockers;
        const char* warning;  // "" when none
        const char* note;     // "" when none
    };
    // Blockers from other ops lead to a warning that counts and lists just those, by name: 4 for
    // zeta and 1 for alpha make 5, leaving out pave2's own 4. Without them the drop is the op's
    // own doing, and its size decides between note and warning. 25 of 1000 stays a note and 26
    // warns, yet 3 of 100, a larger share, is still a note. With nothing dropped, blockers are
    // ignored.
    const Case cases[] = {
        {3, 100, {{"pave1", 2}, {"pave2", 1}},
         "pave2: skipped 2 of 100 stone positions because stones already placed are in the way: "
         "pave1 (2). Run this op first, or leave more room (margin, offsets).",
         ""},
        {9, 50, {{"zeta", 4}, {"alpha", 1}, {"pave2", 4}},
         "pave2: skipped 5 of 50 stone positions because stones already placed are in the way: "
         "alpha (1), zeta (4). Run this op first, or leave more room (margin, offsets).",
         ""},
        {3, 100, {{"pave2", 3}}, "", "dropped 3 positions where its own rows meet"},
        {3, 100, {}, "", "dropped 3 positions where its own rows meet"},
        {13, 100, {{"pave2", 13}},
         "pave2: dropped 13 of 100 positions where its own rows meet or overlap (sharp corners, a "
         "seam); check the renders there",
         ""},
        {26, 1000, {{"pave2", 26}},
         "pave2: dropped 26 of 1000 positions where its own rows meet or overlap (sharp corners, a "
         "seam); check the renders there",
         ""},
        {25, 1000, {}, "", "dropped 25 positions where its own rows meet"},
        {0, 100, {{"pave1", 5}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dropped << " of " << c.tried);
        Build b;
        warnBlocked(b.ctx, c.dropped, c.tried, c.blockers);
        // An empty expected text means that the list must stay empty, so the first character
        // decides which check runs.
        if (*c.warning) {
            ASSERT_EQ(b.ctx.warnings.size(), 1u);
            EXPECT_EQ(b.ctx.warnings[0], (json{{"op", "pave2"}, {"warning", c.warning}}));
        } else {
            EXPECT_TRUE(b.ctx.warnings.empty());
        }
        if (*c.note) {
            ASSERT_EQ(b.ctx.log.size(), 1u);
            EXPECT_EQ(b.ctx.log[0], (json{{"op", "pave2"}, {"note", c.note}}));
        } else {
            EXPECT_TRUE(b.ctx.log.empty());
        }
        EXPECT_TRUE(b.ctx.errors.empty());
    }
}

}  // namespace
}  // namespace gw
