#include <set>
#include <string>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/jewelry/settings/reprong.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

class MeshersEnvironment : public ::testing::Environment {
public:
    void SetUp() override { kernel::lendObjectMeshers(); }
};
const ::testing::Environment* const kMeshers = ::testing::AddGlobalTestEnvironment(new MeshersEnvironment);

Stone roundAt(double x, double y, double z = 0.05, double width = 1) {
    return makeStone("round", 0, width, frameXform(Point3(x, y, z), Vector3{0, 0, 1}, Vector3{1, 0, 0}), "gem");
}

// A plate 1.2 mm thick: its top face z = 0 over [0, 20] x [0, 10] and the
// face of its back 1.2 below.
class Reprong : public JewelryTest {
protected:
    std::string plate;
    std::unique_ptr<JewelryRun> r;

    void SetUp() override {
        auto brep = std::make_unique<Brep>();
        brep->newFace(PlaneSurface(Plane::worldXY(), Interval(0, 20), Interval(0, 10)));
        Plane back;
        back.origin = Point3(0, 0, -1.2);
        brep->newFace(PlaneSurface(back, Interval(0, 20), Interval(0, 10)));
        plate = model.addObject(std::move(brep), nullptr);
        r = run();
    }
    // Stones of 1 mm in rows of `columns` at a 1.1 mm pitch from (3, 3).
    std::vector<std::string> field(int columns, int rows) {
        std::vector<std::string> ids;
        for (int j = 0; j < rows; ++j)
            for (int i = 0; i < columns; ++i) ids.push_back(r->addStone(roundAt(3 + 1.1 * i, 3 + 1.1 * j), 0, ""));
        return ids;
    }
    nlohmann::json reprong(const std::set<std::string>& ids, bool all, bool strict, bool replaceOld) {
        return reprongStones(*r, plate, ids, std::nullopt, all, strict, replaceOld, nlohmann::json::object());
    }
};

TEST(BeadHolds, EarlierStonesOutsideTheFaceFirstThenTheGrippedMembers) {
    Prong2 bead;
    bead.stones = {2, 0};
    const std::vector<std::string> members = {"a", "b", "c"};
    struct Case {
        std::vector<std::string> earlier, expected;
    };
    const std::vector<Case> cases = {
        {{}, {"c", "a"}},
        {{"x", "b", "y"}, {"x", "y", "c", "a"}},  // b is a member: its place is now the grip list's
        {{"a", "c"}, {"c", "a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(beadHoldsFor(bead, members, c.earlier), c.expected);
}

// Two faces side by side meeting at x = 10: each face's stones are laid out
// on their own, so no bead holds stones of both.
TEST_F(Reprong, FacesShareNoBead) {
    auto brep = std::make_unique<Brep>();
    brep->newFace(PlaneSurface(Plane::worldXY(), Interval(0, 10), Interval(0, 10)));
    brep->newFace(PlaneSurface(Plane::worldXY(), Interval(10, 20), Interval(0, 10)));
    const std::string twin = model.addObject(std::move(brep), nullptr);
    std::set<std::string> left, right;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            left.insert(r->addStone(roundAt(7.2 + 1.1 * i, 4 + 1.1 * j), 0, ""));
            right.insert(r->addStone(roundAt(10.6 + 1.1 * i, 4 + 1.1 * j), 0, ""));
        }
    std::set<std::string> all = left;
    all.insert(right.begin(), right.end());
    const nlohmann::json out = reprongStones(*r, twin, all, std::nullopt, false, true, true, nlohmann::json::object());
    EXPECT_EQ(out["ids"].size(), 18u);
    ASSERT_FALSE(out["prongs"].empty());
    for (const auto& bead : out["prongs"]) {
        bool onLeft = false, onRight = false;
        for (const std::string& id : splitIds(link(bead, "vorlik.holds"))) {
            onLeft = onLeft || left.count(id);
            onRight = onRight || right.count(id);
        }
        EXPECT_FALSE(onLeft && onRight) << link(bead, "vorlik.holds");
    }
}

TEST_F(Reprong, NamedStonesOffTheSurfaceOrHeldByASetting) {
    const std::vector<std::string> ids = field(2, 1);
    const std::string away = r->addStone(roundAt(60, 60, 9), 0, "");
    r->writeUserString(ids[0], "vorlik.holder", "channel-1");
    r->writeUserString(ids[1], "vorlik.holder", "channel-1");
    struct Case {
        std::set<std::string> ids;
        bool strict;
        std::string error;  // empty: the short result
    };
    const std::vector<Case> cases = {
        {{away, ids[0]}, true, "stone " + away + " is not on " + plate},
        {{ids[0], ids[1]}, true, "those stones are held by a channel, not prongs"},
        {{away, ids[0]}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const std::size_t before = model.model3dm().objectCount();
        if (!c.error.empty()) {
            try {
                reprong(c.ids, false, c.strict, true);
                ADD_FAILURE() << "no error";
            } catch (const cmd::CommandError& e) {
                EXPECT_EQ(e.what(), c.error);
            }
        } else {
            const nlohmann::json out = reprong(c.ids, false, c.strict, true);
            EXPECT_EQ(out["off_surface"], nlohmann::json::array({away}));
            EXPECT_TRUE(out["ids"].empty());
            EXPECT_FALSE(out.contains("channel_set"));
        }
        EXPECT_EQ(model.model3dm().objectCount(), before);
    }
}

TEST_F(Reprong, EveryStoneOfAFieldGetsBeadsAndASeatThroughTheMetal) {
    const std::vector<std::string> ids = field(4, 3);
    const nlohmann::json out = reprong({}, true, true, true);
    EXPECT_EQ(out["ids"].size(), ids.size());
    EXPECT_EQ(out["seats"].size(), ids.size());
    ASSERT_FALSE(out["prongs"].empty());
    const std::string summary = out["summary"];
    EXPECT_EQ(summary.rfind("Re-pronged 12 stones: ", 0), 0u) << summary;
    const std::string ending = out["not_held"].empty() ? "every stone held (3+ grips or 2 facing)"
                                                       : std::to_string(out["not_held"].size()) + " not held (selected)";
    EXPECT_EQ(summary.substr(summary.size() - ending.size()), ending);
    // 0.05 over metal 1.2 thick: the ray meets the back at 1.18, the bottom
    // -1.53 is stored on the quarter below.
    for (const auto& seat : out["seats"])
        EXPECT_NE(definitionName(seat).find(" b-1.75 "), std::string::npos) << definitionName(seat);
    const std::set<std::string> stones(ids.begin(), ids.end());
    std::size_t holding = 0;  // gap beads in the holes may grip none
    for (const auto& bead : out["prongs"]) {
        const std::vector<std::string> holds = splitIds(link(bead, "vorlik.holds"));
        holding += !holds.empty();
        for (const std::string& id : holds) EXPECT_TRUE(stones.count(id)) << id;
    }
    EXPECT_GE(holding, ids.size() / 2);
    for (const std::string& id : ids) EXPECT_EQ(link(id, "vorlik.on"), plate);
}

// The seat goes 0.3 past the metal's back when the metal is thinner than
// "through_max", else 0.3 below the culet; its top stands 0.6 above the metal.
TEST_F(Reprong, SeatBottomThroughTheMetalOrBelowTheCulet) {
    struct Case {
        double z;
        double throughMax;
        std::string sizes;
    };
    const std::vector<Case> cases = {
        {0.4, 8, " t0.20 b-2.00 "},   // -0.4 - 1.18 - 0.3 = -1.88
        {0.05, 8, " t0.55 b-1.75 "},  // -1.53
        {0.4, 1.0, " t0.20 b-1.00 "}, // blind: -0.3 - (girdle + pavilion) x 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizes);
        JewelryTest::model.removeObject(plate);
        SetUp();
        r->args["through_max"] = c.throughMax;
        const std::string stone = r->addStone(roundAt(5, 5, c.z), 0, "");
        const nlohmann::json out = reprong({stone}, false, true, true);
        ASSERT_EQ(out["seats"].size(), 1u);
        EXPECT_NE(definitionName(out["seats"][0]).find(c.sizes), std::string::npos)
            << definitionName(out["seats"][0]);
        EXPECT_EQ(link(out["seats"][0], "vorlik.holds"), stone);
        model.removeObject(stone);
        for (const auto& id : out["prongs"]) model.removeObject(id);
        model.removeObject(out["seats"][0]);
    }
}

TEST_F(Reprong, OneStoneAgainKeepsTheBeadsFarFromIt) {
    const std::vector<std::string> ids = field(8, 2);
    const nlohmann::json first = reprong({}, true, true, true);
    const nlohmann::json again = reprongStones(*r, plate, {ids[0]}, std::nullopt, false, true, true,
                                               nlohmann::json::object());
    const std::string summary = again["summary"];
    EXPECT_EQ(summary.rfind("Re-pronged 1 stone: ", 0), 0u) << summary;
    EXPECT_GT(again["kept_prongs"].get<int>(), 0);
    EXPECT_GT(again["removed_prongs"].get<int>(), 0);
    EXPECT_EQ(again["removed_seats"], 1);
    EXPECT_EQ(again["seats"].size(), 1u);
    // Beads at the far end are the same objects as before.
    unsigned survivors = 0;
    for (const auto& bead : first["prongs"]) survivors += object(bead) != nullptr;
    EXPECT_GE(survivors, again["kept_prongs"].get<unsigned>());
    EXPECT_GT(survivors, 0u);
    for (const auto& bead : first["prongs"])
        if (object(bead))
            for (const std::string& id : splitIds(link(bead, "vorlik.holds"))) EXPECT_TRUE(object(id)) << id;
}

// Without replacing old beads at once, a bead is taken when it overlaps a
// target (closer than d/2 + 0.1 + R) or touches no stone within R + 2.5.
TEST_F(Reprong, OldBeadsRemovedByTheirDistanceFromTheTarget) {
    const std::vector<std::string> ids = field(1, 1);  // centre (3, 3), R 0.5
    struct Case {
        double x;
        bool removed;
    };
    const double d = 0.5;
    const std::vector<Case> cases = {
        {3 + d / 2 + 0.1 + 0.5 - 0.02, true},
        {3 + 0.5 + 2.5 - 0.1, true},
        {3 + 0.5 + 2.5 + 0.3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        JewelryRun::Bead bead;
        bead.at = Point3(c.x, 3, 0);
        bead.diameter = d;
        bead.height = 0.3;
        const std::string id = r->addBeadProng(bead, 0);
        const nlohmann::json out = reprong({ids[0]}, false, false, false);
        EXPECT_EQ(object(id) == nullptr, c.removed);
    }
}

// A bead left holding only deleted stones is taken like any bead of the
// face (beside a target, or with every bead of the surface).
TEST_F(Reprong, BeadsOfDeletedStonesAreTaken) {
    const std::vector<std::string> ids = field(1, 1);  // centre (3, 3), R 0.5
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all);
        const std::string goneId = r->addStone(roundAt(4.2, 3), 0, "");
        JewelryRun::Bead bead;
        bead.at = Point3(3.75, 3.6, 0);
        bead.diameter = 0.5;
        bead.height = 0.3;
        bead.holds = {goneId};
        const std::string id = r->addBeadProng(bead, 0);
        model.removeObject(goneId);
        reprong({ids[0]}, all, false, true);
        EXPECT_FALSE(object(id));
    }
}

// The seat cutter of a deleted stone is taken when it lies within 2.5 of a
// target's girdle; a cutter over a setting's stone not being re-seated stays.
TEST_F(Reprong, OldSeatCuttersOfDeletedOrSetStones) {
    const std::vector<std::string> ids = field(1, 1);  // centre (3, 3), R 0.5
    const std::string setStone = r->addStone(roundAt(3, 7), 0, "");
    r->writeUserString(setStone, "vorlik.holder", "bezel-1");
    const std::string setSeat = r->addSeatCutter(roundAt(3, 7), 0.55, -1, 0.5, 0, setStone);
    struct Case {
        double girdleGap;
        bool removed;
    };
    for (const Case c : {Case{2.0, true}, Case{3.0, false}}) {
        SCOPED_TRACE(c.girdleGap);
        const Stone gone = roundAt(3 + 0.5 + c.girdleGap, 3);
        const std::string goneId = r->addStone(gone, 0, "");
        const std::string seat = r->addSeatCutter(gone, 0.55, -1, 0.5, 0, goneId);
        model.removeObject(goneId);
        reprong({ids[0]}, false, false, false);
        EXPECT_EQ(object(seat) == nullptr, c.removed);
        EXPECT_TRUE(object(setSeat));
    }
}

}  // namespace
}  // namespace gw::testing
