// row_prongs: the row's order and closing, both styles' beads, beads
// shared with another row, seats and what is hidden, and the messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/solid/kernel.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Googletest calls SetUp before the first test of the program. The tests here drive a bare Model
// with no fixture, so the commands and meshers they rely on are lent to the kernel in this one
// place.
class RowProngsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lendJewelryCommands();
        lendCommandFamilies();
        kernel::lendObjectMeshers();
    }
};
const ::testing::Environment* const kRowProngsCommands =
    ::testing::AddGlobalTestEnvironment(new RowProngsEnvironment);

// Reports a refused command with its whole reply but does not stop the test. A caller that then
// converts a missing "id" to a string gets an exception from the json library.
json run(Model& model, const json& request) {
    const json r = model.command(request);
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r;
}

// A reply with no "ok" counts as an unexpected success. A refusal without a message returns an
// empty string, which then fails the caller's comparison.
std::string errorOf(Model& model, const json& request) {
    const json r = model.command(request);
    EXPECT_FALSE(r.value("ok", true)) << r.dump();
    return r.value("error", std::string());
}

// The id must name a placed instance, such as a bead or a stone: neither the lookup nor the cast
// is checked, so an unknown id or a plain solid must not be passed.
Point3 originOf(Model& model, const std::string& id) {
    const auto& ref = static_cast<const InstanceRef&>(*model.component(id)->geometry);
    return ref.xform * Point3(0, 0, 0);
}

// A plate 30 x 6 x 1 with its top at z = 0, and a row of `count` 1 mm
// stones along x from `from` to `to` seated on it (no beads yet).
struct Plate {
    Model model;
    std::string plate;
    Plate() {
        // From corner (-15, -3, -1) the plate reaches x = 15, y = 3 and z = 0; the trail test
        // counts on the edge at x = 15.
        plate = run(model, {{"command", "box"}, {"corner", {-15, -3, -1}}, {"size", {30, 6, 1}}})["id"];
    }
    // The guide line stays in the model beside the stones, so a test that counts objects has to
    // count after this call. Tests that use "keep_order" rely on the ids running from `from`
    // towards `to`.
    std::vector<std::string> row(double from, double to, int count, double size = 1.0) {
        const std::string line = run(model, {{"command", "line"}, {"from", {from, 0, 0}}, {"to", {to, 0, 0}}})["id"];
        // "prongs" must be false here: on metal the command otherwise sets the beads itself, and
        // the tests would then be measuring a row that is already set.
        const json r = run(model, {{"command", "gems_along_curve"}, {"curve", line}, {"size", size}, {"count", count},
                                   {"on", plate}, {"prongs", false}, {"gap", 0.1}});
        return r["ids"].get<std::vector<std::string>>();
    }
};

TEST(RowProngs, OrdersFromAnEndAndKeepsAGivenOrder) {
    Plate p;
    const std::vector<std::string> ids = p.row(-2, 2, 3);
    // The middle stone comes first, so taking the ids as given would not pass for a sorted row.
    const json shuffled{ids[1], ids[2], ids[0]};
    const json ordered = run(p.model, {{"command", "row_prongs"}, {"ids", shuffled}});
    const std::vector<std::string> back = ordered["ids"].get<std::vector<std::string>>();
    // A row can be read from either end, so 0, 1, 2 and 2, 1, 0 are both right; only a jumbled
    // order fails.
    EXPECT_TRUE(back == ids || back == std::vector<std::string>(ids.rbegin(), ids.rend())) << ordered["ids"].dump();
    EXPECT_FALSE(ordered["closed"].get<bool>());
    EXPECT_EQ(ordered["style"], "setter");
    EXPECT_EQ(ordered["seats"].size(), 3u);
    // Removes the beads and seats of the first run, so that the second one works on the same bare
    // row.
    p.model.undo();
    const json kept = run(p.model, {{"command", "row_prongs"}, {"ids", shuffled}, {"keep_order", true}});
    EXPECT_EQ(kept["ids"], shuffled);
}

TEST(RowProngs, SetterStyleHoldsEveryStoneOfAFlatRowInOneStretch) {
    Plate p;
    const std::vector<std::string> ids = p.row(-5, 5, 9);
    const json r = run(p.model, {{"command", "row_prongs"}, {"ids", ids}});
    EXPECT_EQ(r["stretches"], 1);
    EXPECT_EQ(r["not_held"].size(), 0u) << r.dump();
    const std::string summary = r["summary"];
    // rfind with position 0 can only match at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(summary.rfind("9 stones in an open row: ", 0), 0u) << summary;
    EXPECT_NE(summary.find(", 9 seat cutters; every stone held"), std::string::npos) << summary;
    ASSERT_FALSE(r["prongs"].empty());
    // Each bead holds stones by its link and stands on the plate's top.
    for (const json& id : r["prongs"]) {
        const ModelObject* bead = p.model.component(id);
        EXPECT_FALSE(bead->attributes.userStrings.get("vorlik.holds").empty());
        EXPECT_NEAR(originOf(p.model, id).z, 0, 1e-6);
    }
    for (const std::string& id : ids) {
        EXPECT_EQ(p.model.component(id)->attributes.userStrings.get("vorlik.on"), p.plate);
        // "grips" is keyed by stone id and lists what holds that stone; each stone of the row
        // needs at least two.
        EXPECT_GE(r["grips"][id].size(), 2u);
    }
}

TEST(RowProngs, ClassicStyleGapsEndsAndClosing) {
    struct Case {
        json ends;
        int beyondFirst, beyondLast;  // beads past the first and last stone
    };
    // "ends" takes one word for both ends or an array of first and last. The array case is
    // lopsided, 2 beads against 0, so "keep_order" is needed to fix which end is the first.
    for (const Case& c : {Case{"one", 1, 1}, Case{json::array({"two", "none"}), 2, 0}, Case{"none", 0, 0}}) {
        Plate p;
        const std::vector<std::string> ids = p.row(-2, 2, 3);
        const json r = run(p.model, {{"command", "row_prongs"}, {"ids", ids}, {"ends", c.ends}, {"keep_order", true},
                                     {"fill_later", true}});
        // The request names no style. With these options the reply says classic, where a plain
        // request says setter, and no stretches are counted.
        EXPECT_EQ(r["style"], "classic");
        EXPECT_EQ(r["stretches"], 0);
        const double firstX = originOf(p.model, ids.front()).x, lastX = originOf(p.model, ids.back()).x;
        int beyondFirst = 0, beyondLast = 0;
        for (const json& id : r["prongs"]) {
            const double x = originOf(p.model, id).x;
            // Only a bead more than 0.2 past the end stone's centre counts as beyond it, so beads
            // level with that centre are left out. The comparison adds 1 or 0.
            beyondFirst += x < firstX - 0.2;
            beyondLast += x > lastX + 0.2;
        }
        EXPECT_EQ(beyondFirst, c.beyondFirst) << c.ends.dump() << r.dump();
        EXPECT_EQ(beyondLast, c.beyondLast) << c.ends.dump();
    }
}

TEST(RowProngs, TrailEndsTaperAndStopAtTheMetalsEdge) {
    Plate p;
    const std::vector<std::string> ids = p.row(9, 13, 3);  // 2 mm of plate beyond the last stone
    const json r = run(p.model, {{"command", "row_prongs"}, {"ids", ids}, {"ends", "trail"}, {"keep_order", true}});
    // The number of trail beads depends on the room left, so only its bounds are checked: at least
    // 1 and at most 40.
    const int trail = r["trail_beads"];
    EXPECT_GT(trail, 0);
    EXPECT_LE(trail, 40);
    // The plate ends at x = 15 and every bead's centre must stay short of that. The check looks at
    // the centre and not at the bead's rim.
    for (const json& id : r["prongs"]) EXPECT_LT(originOf(p.model, id).x, 15) << id;
}

// Three 1 mm stones spread evenly on a circle of radius 1.2 stand about 1.2 x 1.73 = 2.08 apart,
// so the row closes even with gaps as wide as a stone. Two of the same stones stay an open row,
// since there is no way round through only two.
TEST(RowProngs, ThreeStonesRoundARingCloseTwoNever) {
    Model model;
    const std::string disc =
        run(model, {{"command", "cylinder"}, {"center", {0, 0, -1}}, {"radius", 6}, {"height", 1}})["id"];
    const std::string circle = run(model, {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 1.2}})["id"];
    const json three = run(model, {{"command", "gems_along_curve"}, {"curve", circle}, {"size", 1}, {"count", 3},
                                   {"on", disc}, {"prongs", false}});
    const json r = run(model, {{"command", "row_prongs"}, {"ids", three["ids"]}, {"style", "classic"}});
    EXPECT_TRUE(r["closed"].get<bool>());
    EXPECT_NE(r["summary"].get<std::string>().find("3 stones in a closed row"), std::string::npos);
    // The second run needs the stones bare again, so the beads and seats of the closed row go
    // first.
    model.undo();
    const json two{three["ids"][0], three["ids"][1]};
    EXPECT_FALSE(run(model, {{"command", "row_prongs"}, {"ids", two}})["closed"].get<bool>());
}

TEST(RowProngs, StonesRoundABandMakeOneStretchEach) {
    Model model;
    const std::string band =
        run(model, {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 8}, {"height", 3}})["id"];
    const std::string circle = run(model, {{"command", "circle"}, {"center", {0, 0, 1.5}}, {"radius", 8}})["id"];
    const std::string arc = run(model, {{"command", "arc"}, {"center", {0, 0, 1.5}}, {"start", {8, 0, 1.5}},
                                        {"end", {0, 8, 1.5}}})["id"];
    (void)circle;
    const json placed = run(model, {{"command", "gems_along_curve"}, {"curve", arc}, {"size", 1.2}, {"count", 4},
                                    {"on", band}, {"prongs", false}});
    const json r = run(model, {{"command", "row_prongs"}, {"ids", placed["ids"]}});
    // A stretch takes in stones that face the same way. On the band each stone leans away from the
    // next, so four stones make four stretches, while nine on the flat plate make one.
    EXPECT_EQ(r["stretches"], 4);
    EXPECT_FALSE(r["prongs"].empty());
}

// Stones all round a ring 16 mm across: with an odd count every gap
// between two stones faces a stone across the ring, whose axis runs
// through the gap. Each gap takes its beads and every stone is held, on
// either count and in either style, and no stone counts a bead across the
// ring among its grips.
TEST(RowProngs, AClosedRowRoundARingHoldsEveryStoneWhateverItsCount) {
    // The circle is 2 x pi x 8 = 50.3 mm round, so 30 stones stand about 1.68 apart and 31 about
    // 1.62. At 1.4 mm a stone, that leaves narrow gaps of roughly 0.28 and 0.22.
    for (const int count : {30, 31})
        for (const char* style : {"setter", "classic"}) {
            SCOPED_TRACE(std::to_string(count) + " stones, " + style);
            Model model;
            const std::string band =
                run(model, {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 8}, {"height", 3}})["id"];
            const std::string circle =
                run(model, {{"command", "circle"}, {"center", {0, 0, 1.5}}, {"radius", 8}})["id"];
            const json placed = run(model, {{"command", "gems_along_curve"}, {"curve", circle}, {"size", 1.4},
                                            {"count", count}, {"on", band}, {"prongs", false}});
            // The comparisons below use `count`, so the test stops here if the ring did not take
            // that many stones.
            ASSERT_EQ(placed["ids"].size(), std::size_t(count));
            const json r = run(model, {{"command", "row_prongs"}, {"ids", placed["ids"]}, {"style", style}});
            EXPECT_TRUE(r["closed"].get<bool>());
            EXPECT_TRUE(r["not_held"].empty()) << r["summary"];
            // A closed row has as many gaps as stones, so one bead for each gap already gives
            // `count` beads.
            EXPECT_GE(r["prongs"].size(), std::size_t(count)) << r["summary"];
            for (const auto& [id, grips] : r["grips"].items()) {
                EXPECT_GE(grips.size(), 2u) << id;
                // The upper bound is what catches beads from across the ring being counted as
                // grips; the lower one only shows that the stone is held.
                EXPECT_LE(grips.size(), 6u) << id << " " << grips.dump();
            }
        }
}

TEST(RowProngs, BeadsBesideAnotherRowsBeadAreShared) {
    Plate p;
    // The two lines lie 0.175 apart, from -1 to -0.825, which brings the end beads of the two rows
    // close enough to share.
    const std::vector<std::string> first = p.row(-5, -1, 3);
    const json a =
        run(p.model, {{"command", "row_prongs"}, {"ids", first}, {"keep_order", true}, {"ends", "one"}});
    // A second row starting right after: its end bead falls beside the
    // first row's end bead, which takes the new stone too.
    const std::vector<std::string> second = p.row(-0.825, 2.375, 3);
    const json b = run(p.model, {{"command", "row_prongs"}, {"ids", second}, {"keep_order", true}, {"ends", "one"}});
    const int shared = b["shared_with_rows"];
    EXPECT_GT(shared, 0) << b.dump();
    int holdingBoth = 0;
    // The beads are looked up by the ids from the first reply, so a shared bead has to keep its id
    // and gain the new stones in its link. A new bead put in its place would not do.
    for (const json& id : a["prongs"]) {
        const std::string holds = p.model.component(id)->attributes.userStrings.get("vorlik.holds");
        bool firstRow = false, secondRow = false;
        // The link is one text listing several ids, so each id is searched for within it.
        for (const std::string& s : first) firstRow = firstRow || holds.find(s) != std::string::npos;
        for (const std::string& s : second) secondRow = secondRow || holds.find(s) != std::string::npos;
        // Adds 1 only for a bead whose link names stones of both rows.
        holdingBoth += firstRow && secondRow;
    }
    EXPECT_GT(holdingBoth, 0);
}

TEST(RowProngs, ALayerGivenKeepsTheStonesInSight) {
    Plate p;
    const std::vector<std::string> ids = p.row(-2, 2, 3);
    run(p.model, {{"command", "layer_add"}, {"name", "Row"}});
    const json r = run(p.model, {{"command", "row_prongs"}, {"ids", ids}, {"layer", "Row"}});
    ASSERT_EQ(r["seats"].size(), 3u);
    const int layer = p.model.component(r["seats"][0])->attributes.layerIndex;
    for (const auto& l : p.model.model3dm().layers())
        if (l->index == layer) EXPECT_TRUE(l->visible);
    // On a layer the caller chose, the cutters are hidden one by one, since hiding the layer would
    // take everything else on it out of sight.
    for (const json& id : r["seats"]) EXPECT_FALSE(p.model.component(id)->attributes.visible);
    for (const json& id : r["prongs"]) EXPECT_TRUE(p.model.component(id)->attributes.visible);

    // Without a layer the cutters' own layer is hidden.
    p.model.undo();
    const json plain = run(p.model, {{"command", "row_prongs"}, {"ids", ids}, {"seats", true}});
    const int cutters = p.model.component(plain["seats"][0])->attributes.layerIndex;
    for (const auto& l : p.model.model3dm().layers())
        if (l->index == cutters) EXPECT_FALSE(l->visible);
    // Without this undo the cutters of the previous run would still be there when the next one is
    // told to make none.
    p.model.undo();
    const json none = run(p.model, {{"command", "row_prongs"}, {"ids", ids}, {"seats", false}});
    EXPECT_TRUE(none["seats"].empty());
}

TEST(RowProngs, RefusesWithItsMessagesAndLeavesTheModelAsItWas) {
    Plate p;
    const std::vector<std::string> ids = p.row(-2, 2, 3);
    // Counted after the row is laid, so the plate, the guide line and the stones are all included.
    const std::size_t objects = p.model.allObjectIds(true).size();
    struct Case {
        json request;
        std::string error;
    };
    // The last case also gives a single id, yet its message is about the object not being a stone:
    // what each id names is checked before how many there are.
    const Case cases[] = {
        {{{"ids", {ids[0]}}}, "row_prongs needs at least 2 stones in a row"},
        {{{"ids", ids}, {"style", "fancy"}}, "row_prongs: style is setter or classic"},
        {{{"ids", ids}, {"ends", "three"}}, "ends is one, two, trail or none (or [first, last])"},
        {{{"ids", ids}, {"on", ""}}, "row_prongs: give 'on' (the metal the beads stand on)"},
        {{{"ids", ids}, {"prongs", {{"look", "huge"}}}}, "prongs 'look' must be bold or fine"},
        {{{"ids", {p.plate}}}, "object " + p.plate + " is not a stone"},
    };
    for (const Case& c : cases) {
        json request = c.request;
        request["command"] = "row_prongs";
        EXPECT_EQ(errorOf(p.model, request), c.error) << c.request.dump();
    }
    // Compared once after all the refusals, so an object left behind by any one of them shows
    // here.
    EXPECT_EQ(p.model.allObjectIds(true).size(), objects);
    // One stone is enough to close its open side.
    const json one = run(p.model, {{"command", "row_prongs"}, {"ids", {ids[0]}}, {"fill_only", true}});
    EXPECT_EQ(one["style"], "classic");
}

TEST(RowProngs, BareMetalBeadsStayClearOfTheStones) {
    Plate p;
    const std::vector<std::string> ids = p.row(-1.6, 1.6, 3);
    // "bare_metal" asks for beads on the open plate as well; these hold no stone, which is how the
    // loop below tells them from the rest.
    const json r = run(p.model, {{"command", "row_prongs"}, {"ids", ids}, {"fill_only", true}, {"bare_metal", true},
                                 {"bare_max_diameter", 0.5}});
    const int bare = r["bare_metal_beads"];
    EXPECT_GT(bare, 10);
    std::vector<Point3> stones;
    for (const std::string& id : ids) stones.push_back(originOf(p.model, id));
    for (const json& id : r["prongs"]) {
        const ModelObject* bead = p.model.component(id);
        // Beads that grip a stone have to reach its edge, so the clearance applies only to those
        // with an empty link.
        if (!bead->attributes.userStrings.get("vorlik.holds").empty()) continue;
        const Point3 at = originOf(p.model, id);
        // The distance is measured in plan, centre to centre: 0.5 is the radius of a 1 mm stone,
        // 0.03 the clearance, and 1e-6 allows for rounding.
        for (const Point3& s : stones)
            EXPECT_GE(std::hypot(at.x - s.x, at.y - s.y), 0.5 + 0.03 - 1e-6);
    }
}

}  // namespace
}  // namespace gw::testing

namespace gw::testing {
namespace {

TEST(RowProngs, PlacingARowOnMetalSetsItsBeadsInTheSameUndoStep) {
    Plate p;
    // Taken before the line is drawn, which is why one object more is expected after the undo.
    const std::size_t before = p.model.allObjectIds(true).size();
    const std::string line = run(p.model, {{"command", "line"}, {"from", {-5, 0, 0}}, {"to", {5, 0, 0}}})["id"];
    // "prongs" is left out, so the command sets the row itself and puts the whole row_prongs reply
    // under that key.
    const json r = run(p.model, {{"command", "gems_along_curve"}, {"curve", line}, {"size", 1}, {"on", p.plate}});
    ASSERT_TRUE(r.contains("prongs")) << r.dump();
    EXPECT_TRUE(r["prongs"]["ok"].get<bool>()) << r["prongs"].dump();
    EXPECT_EQ(r["prongs"]["command"], "row_prongs");
    EXPECT_EQ(r["prongs"]["seats"].size(), r["ids"].size());
    EXPECT_TRUE(r["prongs"]["not_held"].empty());
    // One undo must remove stones, beads and seats together, although two commands had a part in
    // making them.
    ASSERT_TRUE(p.model.undo());
    EXPECT_EQ(p.model.allObjectIds(true).size(), before + 1);  // the line stays
}

}  // namespace
}  // namespace gw::testing

namespace gw::testing {
namespace {

// An id for which component() returns null is skipped, as is an object under another name.
std::size_t objectsNamed(const Model& model, const std::string& name) {
    std::size_t n = 0;
    for (const std::string& id : model.allObjectIds(true))
        if (const ModelObject* o = model.component(id); o && o->attributes.name == name) ++n;
    return n;
}

// Returns a reference into `checks`, so that document has to outlive the result. A check that is
// not listed gives the static null value, so callers assert is_object() before reading from it.
const json& checkRow(const json& checks, const std::string& name) {
    static const json none;
    for (const json& r : checks["checks"])
        if (r["check"] == name) return r;
    return none;
}

// Stones laid on metal get their beads and seats with them; row_prongs on
// the same stones afterwards (as an agent following the guide does) must
// find them set: one seat each, held as checks finds them, the casting
// whole.
TEST(RowProngs, SettingARowAlreadySetSeesItsBeadsAndSeats) {
    struct Case {
        const char* piece;
        double size;
    };
    // Stones 2 mm across on the band stand tilted apart by a tenth of a
    // radian: a bead between two of them bites less at their girdles than
    // across their axes, and must be judged where it grips.
    const Case cases[] = {{"plate", 1.5}, {"band", 1.3}, {"plate", 1.0}, {"band", 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.piece) + " " + std::to_string(c.size));
        // A fresh model for each case keeps the counts by name and the volumes free of the
        // previous piece.
        Model model;
        std::string metal, curve;
        if (std::string(c.piece) == "plate") {
            metal = run(model, {{"command", "box"}, {"corner", {-10, -4, 0}}, {"size", {20, 8, 2}}})["id"];
            curve = run(model, {{"command", "arc"}, {"points", {{-8, 0, 2}, {0, 2, 2}, {8, 0, 2}}}})["id"];
        } else {
            const std::string outer =
                run(model, {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 10}, {"height", 3}})["id"];
            // The inner cylinder runs from z = -1 to 4 and so sticks out 1 mm past both faces of
            // the 3 mm band. The cut goes clean through with no faces lying on each other, and
            // leaves a wall of 1.5 mm.
            const std::string inner =
                run(model, {{"command", "cylinder"}, {"center", {0, 0, -1}}, {"radius", 8.5}, {"height", 5}})["id"];
            const json band = run(model, {{"command", "difference"}, {"ids", outer}, {"cutters", inner}});
            // The reply gives the cut body either as "id" or as the first entry of "added", so
            // both forms are read.
            metal = band.contains("id") ? band["id"] : band["added"][0];
            curve = run(model, {{"command", "arc"}, {"center", {0, 0, 1.5}}, {"start", {10, 0, 1.5}},
                                {"end", {0, 10, 1.5}}})["id"];
        }
        // "prongs" is not switched off, so the row arrives with beads and seats, and the
        // row_prongs call further down is the second pass.
        const json placed =
            run(model, {{"command", "gems_along_curve"}, {"curve", curve}, {"size", c.size}, {"on", metal}});
        const std::size_t stones = placed["ids"].size();
        ASSERT_GE(stones, 3u);
        ASSERT_EQ(objectsNamed(model, "Seat cutter"), stones);
        // The bare metal without its seats cut is the yardstick for both volume checks.
        const double solo = run(model, {{"command", "production"}, {"ids", {metal}}, {"cut_seats", false}})["volume_mm3"];
        const double once = run(model, {{"command", "production"}})["volume_mm3"];
        const std::size_t beads = objectsNamed(model, "Prong");

        const json r = run(model, {{"command", "row_prongs"}, {"ids", placed["ids"]}});
        EXPECT_EQ(objectsNamed(model, "Seat cutter"), stones);
        // The seats of the first pass are reused, so the reply has no new ones to list and the
        // count by name stays at one for each stone.
        EXPECT_TRUE(r["seats"].empty()) << r["seats"].dump();
        const json checks = run(model, {{"command", "checks"}});
        const json& held = checkRow(checks, "stones_held");
        ASSERT_TRUE(held.is_object()) << checks.dump().substr(0, 600);
        // The reply and checks tell the same story, stone by stone.
        std::set<std::string> loose;
        // The list of loose stones may be missing when all are held; the empty array stands in for
        // it, and both sets then compare as empty.
        for (const json& s : held.value("stones", json::array())) loose.insert(s["id"].get<std::string>());
        std::set<std::string> replied;
        for (const json& id : r["not_held"]) replied.insert(id.get<std::string>());
        EXPECT_EQ(replied, loose) << r["summary"] << " / " << held.dump();
        EXPECT_TRUE(held["ok"].get<bool>()) << held.dump();

        const double twice = run(model, {{"command", "production"}})["volume_mm3"];
        // The finished casting must stay within a tenth of the bare metal's volume, so losing much
        // of the body to the seat cuts, or counting metal twice, would fail here.
        EXPECT_GT(twice, 0.9 * solo);
        EXPECT_LT(twice, 1.1 * solo);
        // Beads added for gaps the first pass left can only add metal.
        EXPECT_NEAR(twice, once, 0.02 * solo) << beads << " beads before, " << objectsNamed(model, "Prong") << " after";
    }
}

// 2 mm stones round the outside of a band, 0.08 mm apart: every classic
// gap bead would sit on a stone, so the classic style leaves the row
// loose, and its reply says so and turns to the setter style, whose beads
// stand out beside the gaps. The summary still ends with what checks sees.
TEST(RowProngs, AClassicRowWithNoRoomForBeadsSaysToUseTheSetterStyle) {
    // The text ends with "; " because the held count follows it directly; the check for the
    // classic style joins the two and looks for them as one piece.
    const std::string hint = "the classic style has no room for beads between these stones (give style setter); ";
    for (const char* style : {"classic", "setter"}) {
        SCOPED_TRACE(style);
        Model model;
        const std::string outer =
            run(model, {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 10}, {"height", 3}})["id"];
        const std::string inner =
            run(model, {{"command", "cylinder"}, {"center", {0, 0, -1}}, {"radius", 8.5}, {"height", 5}})["id"];
        const json band = run(model, {{"command", "difference"}, {"ids", outer}, {"cutters", inner}});
        const std::string metal = band.contains("id") ? band["id"] : band["added"][0];
        const std::string ring =
            run(model, {{"command", "circle"}, {"center", {0, 0, 1.5}}, {"radius", 10}})["id"];
        // No count is given, so it follows from size and gap: a circle of radius 10 is 62.8 mm
        // round, and at about 2.08 mm a stone that is room for roughly 30.
        const json placed = run(model, {{"command", "gems_along_curve"}, {"curve", ring}, {"size", 2.0}, {"gap", 0.08},
                                        {"on", metal}, {"prongs", false}});
        const json r = run(model, {{"command", "row_prongs"}, {"ids", placed["ids"]}, {"style", style}});
        ASSERT_TRUE(r["closed"].get<bool>());
        const std::string summary = r["summary"];
        const json checks = run(model, {{"command", "checks"}});
        const json& held = checkRow(checks, "stones_held");
        ASSERT_TRUE(held.is_object()) << checks.dump().substr(0, 600);
        const std::size_t loose = held.value("stones", json::array()).size();
        EXPECT_EQ(r["not_held"].size(), loose) << summary;
        const std::string ending = loose == 0 ? "every stone held" : std::to_string(loose) + " not held";
        // If the summary were shorter than the ending, the subtraction below would wrap round and
        // substr would throw.
        ASSERT_GE(summary.size(), ending.size()) << summary;
        EXPECT_EQ(summary.substr(summary.size() - ending.size()), ending) << summary;
        if (std::string(style) == "classic") {
            EXPECT_EQ(r["prongs"].size(), 0u) << summary;
            // With no beads at all, every stone placed must be reported loose.
            EXPECT_EQ(loose, placed["ids"].size()) << summary;
            EXPECT_NE(summary.find(hint + ending), std::string::npos) << summary;
        } else {
            // The setter style holds all but a few of the stones the classic
            // style left loose, and has no reason to point elsewhere.
            EXPECT_LT(loose * 4, placed["ids"].size()) << summary;
            EXPECT_EQ(summary.find(hint), std::string::npos) << summary;
        }
    }
}

}  // namespace
}  // namespace gw::testing
