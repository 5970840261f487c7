// gems_along_curve: counts, spacing, graduated widths, widths measured
// from the metal, closed curves and the messages.
#include <gtest/gtest.h>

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

// Sends gems_along_curve requests straight to a model and checks the reply's ids, sizes, gap and
// leftover length against the stones' real centres. The environment below registers the command
// families and object meshers before the first test runs; the tests rely on that. Curves are built
// by other model commands, mostly a straight line on the x axis, so a stone's x is its distance
// along the curve. Later tests add metal under the curve to check fill sizes and automatic prongs,
// and the last compares the prong reply with the checks command.
class RowsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lendJewelryCommands();
        lendCommandFamilies();
        kernel::lendObjectMeshers();
    }
};
// The initialiser runs before main, so the environment is registered in time for the test run.
// googletest takes ownership of the pointer and deletes it, so it must not be deleted here.
const ::testing::Environment* const kRowsCommands = ::testing::AddGlobalTestEnvironment(new RowsEnvironment);

// A failed command is recorded but does not stop the test; the caller then gets an empty id. A
// missing ok counts as failure.
std::string added(Model& model, const json& request) {
    const json r = model.command(request);
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("id", std::string());
}

// Starts at the origin and runs along +x, so positions along the curve can be read from x alone.
std::string line(Model& model, double length) {
    return added(model, {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {length, 0, 0}}});
}

// A stone is an instance of a block, and moving the block's origin by the instance transform gives
// its centre. The id must name an existing block instance, as neither the pointer nor the type is
// tested.
Point3 centreOf(Model& model, const std::string& id) {
    const auto& ref = static_cast<const InstanceRef&>(*model.component(id)->geometry);
    return ref.xform * Point3(0, 0, 0);
}

// Here a missing ok is read as true, the opposite of added, so a reply without the flag fails the
// expectation in both helpers.
std::string errorOf(Model& model, const json& request) {
    const json r = model.command(request);
    EXPECT_FALSE(r.value("ok", true)) << r.dump();
    return r.value("error", std::string());
}

TEST(GemsAlongCurve, AsManyAsFitSpreadOrKeepingTheGap) {
    Model model;
    const std::string curve = line(model, 10);
    // Nine 1 mm stones with eight gaps of 0.05 need 9.4 mm, and a tenth would need 10.45.
    // Spreading shares the free millimetre over the eight gaps, 1 / 8 = 0.125, so the row ends
    // flush with the curve and there is no spare length to report.
    const json spread = model.command({{"command", "gems_along_curve"}, {"curve", curve}, {"size", 1}});
    ASSERT_TRUE(spread.value("ok", false)) << spread.dump();
    ASSERT_EQ(spread["ids"].size(), 9u);
    EXPECT_NEAR(spread["gap"].get<double>(), 0.125, 1e-6);
    EXPECT_FALSE(spread.contains("spare_mm"));
    EXPECT_FALSE(spread.contains("prongs"));  // floating stones get no prongs
    EXPECT_NEAR(centreOf(model, spread["ids"].back()).x + 0.5, 10, 1e-6);
    EXPECT_NEAR(centreOf(model, spread["ids"].front()).x, 0.5, 1e-9);
    EXPECT_NEAR(spread["curve_length"].get<double>(), 10, 1e-9);

    // The first row is still on the curve, so overlaps must be allowed or stones would be skipped.
    // With the gap held at 0.05, the 10 - 9.4 = 0.6 mm left over is reported as spare, and the
    // second centre is at 0.5 + 1.05 = 1.55.
    const json kept =
        model.command({{"command", "gems_along_curve"}, {"curve", curve}, {"size", 1}, {"spread", false},
                       {"avoid_overlap", false}});
    ASSERT_TRUE(kept.value("ok", false)) << kept.dump();
    EXPECT_EQ(kept["ids"].size(), 9u);
    EXPECT_DOUBLE_EQ(kept["gap"].get<double>(), 0.05);
    EXPECT_DOUBLE_EQ(kept["spare_mm"].get<double>(), 0.6);
    EXPECT_NEAR(centreOf(model, kept["ids"][1]).x, 1.55, 1e-6);
}

TEST(GemsAlongCurve, GraduatedAndListedWidths) {
    struct Case {
        json keys;
        std::vector<double> widths;
    };
    // An odd count puts the middle width on one stone, an even count on the two middle ones.
    // Between 1 and 1.5 in four stones the even steps would be 1.167 and 1.333, and the expected
    // widths are those to a tenth, 1.2 and 1.3. A sizes list sets the count by its own length.
    const Case cases[] = {
        {{{"start_size", 1}, {"end_size", 1}, {"mid_size", 2}, {"count", 5}}, {1, 1.5, 2, 1.5, 1}},
        {{{"start_size", 1}, {"end_size", 1}, {"mid_size", 2}, {"count", 4}}, {1, 2, 2, 1}},
        {{{"start_size", 1}, {"end_size", 1.5}, {"count", 4}}, {1, 1.2, 1.3, 1.5}},
        {{{"sizes", {1, 2}}}, {1, 2}},
    };
    for (const Case& c : cases) {
        Model model;
        json request = c.keys;
        request["command"] = "gems_along_curve";
        // 20 mm leaves room for the longest case, whose widths add up to 7.5 mm, so no case fails
        // for lack of length.
        request["curve"] = line(model, 20);
        const json r = model.command(request);
        ASSERT_TRUE(r.value("ok", false)) << r.dump();
        ASSERT_EQ(r["sizes"].size(), c.widths.size()) << c.keys.dump();
        ASSERT_EQ(r["ids"].size(), c.widths.size());
        for (std::size_t i = 0; i < c.widths.size(); ++i)
            EXPECT_NEAR(r["sizes"][i].get<double>(), c.widths[i], 1e-9) << c.keys.dump();
    }
}

TEST(GemsAlongCurve, RefusesWithItsMessagesAndChangesNothing) {
    Model model;
    const std::string curve = line(model, 10);
    // A point is a real object but not a curve, so it gets past the id lookup and reaches the
    // check on the kind of object.
    const std::string point = added(model, {{"command", "point"}, {"at", {0, 0, 0}}});
    const json base{{"command", "gems_along_curve"}, {"curve", curve}, {"size", 1}};
    struct Case {
        json extra;
        std::string error;
    };
    // Twelve stones and eleven gaps need 12 + 0.55 = 12.55 mm. The count of 1e300 fits no integer
    // type, so it has to be met by the limit and its message. In the sizes list one bad width
    // among good ones is enough for a refusal.
    const Case cases[] = {
        {{{"count", 12}},
         "the curve is too short for 12 stones: they need about 12.55 mm at a gap of 0.05 mm, the curve is 10.00 mm"},
        {{{"count", 1e300}}, "'count' must be at most 100000"},
        {{{"size", 11}}, "the curve is too short for one stone"},
        {{{"curve", ""}}, "missing 'curve' (a curve id)"},
        {{{"curve", point}}, "object " + point + " is not a curve"},
        {{{"sizes", json::array()}}, "'sizes' is a list of stone widths in mm, in order along the curve"},
        {{{"sizes", {1, 0.2}}}, "'sizes' are stone widths in mm (0.3-60)"},
        {{{"sizes", {61}}}, "'sizes' are stone widths in mm (0.3-60)"},
        {{{"size", "big"}}, "'size' is a stone width in mm, or \"fill\" (the biggest the stroke takes)"},
        {{{"size", "fill"}, {"mid_size", 2}},
         "size \"fill\" sets one size: leave out sizes, start_size, end_size, mid_size and carats"},
        {{{"size", "fill"}},
         "size \"fill\" measures the metal under the curve: give 'on' (the surface the stones sit on)"},
        {{{"start_size", 0.2}, {"count", 3}}, "'start_size', 'mid_size' and 'end_size' must be stone widths in mm"},
    };
    const std::size_t objects = model.allObjectIds(true).size();
    for (const Case& c : cases) {
        json request = base;
        // The extra keys override those of the base request, so a case can replace the curve or
        // the size as well as add to it.
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) request[it.key()] = it.value();
        // The base request's single size would otherwise stand beside the graduated widths, and
        // the case is meant to test the latter.
        if (c.extra.contains("start_size")) request.erase("size");
        EXPECT_EQ(errorOf(model, request), c.error) << c.extra.dump();
    }
    // Counted with the curve and the point already in place, so any stone left by a refused
    // request would show.
    EXPECT_EQ(model.allObjectIds(true).size(), objects);
}

TEST(GemsAlongCurve, ClosedCurveGetsEqualChordsAllRound) {
    Model model;
    const std::string circle = added(model, {{"command", "circle"}, {"center", {0, 0, 0}}, {"radius", 5}});
    const json r = model.command({{"command", "gems_along_curve"}, {"curve", circle}, {"size", 1.5}, {"start", 1}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    const std::size_t n = r["ids"].size();
    ASSERT_GE(n, 15u);
    std::vector<Point3> c;
    for (const json& id : r["ids"]) c.push_back(centreOf(model, id));
    const double chord = distance(c[0], c[1]);
    // The index wraps round, so the chord from the last stone back to the first is compared too. A
    // row that treated the circle as open would show an odd gap there.
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(distance(c[i], c[(i + 1) % n]), chord, 1e-4) << i;
    // The stones may stand further apart than width plus gap, 1.55 mm, since a whole number of
    // them has to close the ring, but not nearer.
    EXPECT_GE(chord, 1.5 + 0.05 - 1e-9);
    // The first centre lies 1 mm along the circle from its start.
    const Point3 start = centreOf(model, r["ids"][0]);
    EXPECT_NEAR(std::hypot(start.x, start.y), 5, 1e-3);
}

TEST(GemsAlongCurve, FillTakesTheBiggestStoneTheMetalTakes) {
    struct Case {
        double width;
        double stone;  // 0: refused
    };
    // A rim of 0.1 mm on each side takes 0.2 from the stroke. 2.5 leaves 2.3, and the stone chosen
    // is 2.2, within that; 1.0 leaves exactly the 0.8 mm named in the refusal; 0.95 leaves 0.75
    // and is refused.
    for (const Case c : {Case{2.5, 2.2}, Case{1.0, 0.8}, Case{0.95, 0}}) {
        Model model;
        // The box has its top at z = 0 and is centred on the x axis, so the line runs down the
        // middle and the stroke measures the full width. The line stops 1 mm short of the box at
        // both ends.
        const std::string strip =
            added(model, {{"command", "box"}, {"corner", {0, -c.width / 2, -1}}, {"size", {12, c.width, 1}}});
        const std::string curve = added(model, {{"command", "line"}, {"from", {1, 0, 0}}, {"to", {11, 0, 0}}});
        const json request{{"command", "gems_along_curve"}, {"curve", curve}, {"size", "fill"}, {"on", strip},
                           {"prongs", false}};
        if (c.stone == 0) {
            EXPECT_EQ(errorOf(model, request),
                      "size \"fill\": the stroke is 0.95 mm wide, too narrow for a 0.80 mm stone with 0.10 mm rim "
                      "each side");
            continue;
        }
        const json r = model.command(request);
        ASSERT_TRUE(r.value("ok", false)) << r.dump();
        EXPECT_DOUBLE_EQ(r["fill"]["size"].get<double>(), c.stone);
        EXPECT_NEAR(r["fill"]["stroke_width"].get<double>(), c.width, 1e-9);
        EXPECT_DOUBLE_EQ(r["fill"]["rim"].get<double>(), 0.1);
        EXPECT_TRUE(r.contains("spare_mm"));
        // Centred, 0.45 of a stone free at each end at least.
        const Point3 first = centreOf(model, r["ids"].front()), last = centreOf(model, r["ids"].back());
        // Compares the free length before the first centre with that after the last, both measured
        // from the ends of the line at x = 1 and x = 11.
        EXPECT_NEAR((first.x - 1) - (11 - last.x), 0, 1e-6);
        // Taking off half the stone gives the free length from the line's end to its edge. For a
        // 2.2 mm stone that is at least 0.99 mm, so the first centre is at x = 3.09 or beyond.
        EXPECT_GE(first.x - 1 - c.stone / 2, 0.45 * c.stone - 1e-6);
        // Seated with the girdle 0.05 of the width above the top.
        EXPECT_NEAR(first.z, 0.05 * c.stone, 1e-6);
        const ModelObject* stone = model.component(r["ids"][0]);
        EXPECT_EQ(stone->attributes.userStrings.get("vorlik.on"), strip);
    }
}

TEST(GemsAlongCurve, OverlapsAreSkippedAndADryRunChangesNothing) {
    Model model;
    const std::string curve = line(model, 10);
    // Three stones spread over 10 mm have their centres at 0.5, 5 and 9.5. The same request again
    // meets all three and has nothing to place, which is an error and not an empty success.
    const json first =
        model.command({{"command", "gems_along_curve"}, {"curve", curve}, {"size", 1}, {"count", 3}});
    ASSERT_TRUE(first.value("ok", false));
    EXPECT_EQ(errorOf(model, {{"command", "gems_along_curve"}, {"curve", curve}, {"size", 1}, {"count", 3}}),
              "no stones fit along the curve");
    // Five stones fall at 0.5, 2.75, 5, 7.25 and 9.5. The first, third and last meet the stones
    // already there, which leaves two placed and three skipped.
    const json some = model.command({{"command", "gems_along_curve"}, {"curve", curve}, {"size", 1}, {"count", 5}});
    ASSERT_TRUE(some.value("ok", false)) << some.dump();
    EXPECT_EQ(some["ids"].size(), 2u);
    EXPECT_EQ(some["skipped"], 3);
    const std::size_t objects = model.allObjectIds(true).size();
    const std::size_t steps = model.undoStack.size();
    // With overlaps allowed the dry run reports all three stones, although the places are taken,
    // so the unchanged counts below are not due to a refusal.
    const json dry = model.command(
        {{"command", "gems_along_curve"}, {"curve", curve}, {"size", 1}, {"count", 3}, {"avoid_overlap", false},
         {"dry_run", true}});
    ASSERT_TRUE(dry.value("ok", false)) << dry.dump();
    EXPECT_TRUE(dry["dry_run"].get<bool>());
    EXPECT_EQ(dry["ids"].size(), 3u);
    EXPECT_FALSE(dry.contains("prongs"));
    EXPECT_EQ(model.allObjectIds(true).size(), objects);
    EXPECT_EQ(model.undoStack.size(), steps);
}

}  // namespace
}  // namespace gw::testing

namespace gw::testing {
namespace {

// A row laid on metal is pronged at once; stones the row's beads leave
// loose are re-pronged. The reply's prongs then tell what the piece is:
// its summary ends as its not_held list says, and checks calls loose the
// same stones.
TEST(GemsAlongCurve, TheProngReplyAgreesWithChecks) {
    struct Case {
        const char* piece;
        double size;
    };
    // 2 mm stones on the band are left loose by the row's beads and held
    // by the re-prong; 1.5 mm stones on the plate are held by the row's.
    const Case cases[] = {{"band", 2.0}, {"plate", 1.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.piece) + " " + std::to_string(c.size));
        Model model;
        std::string metal, curve;
        if (std::string(c.piece) == "plate") {
            // The top of the plate is at z = 2, and the arc through its three points lies on that
            // top, bending 2 mm sideways at the middle.
            metal = added(model, {{"command", "box"}, {"corner", {-10, -4, 0}}, {"size", {20, 8, 2}}});
            curve = added(model, {{"command", "arc"}, {"points", {{-8, 0, 2}, {0, 2, 2}, {8, 0, 2}}}});
        } else {
            const std::string outer =
                added(model, {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 10}, {"height", 3}});
            // The cutter runs from z = -1 to 4 and so passes 1 mm beyond the outer cylinder at
            // both ends, which makes the cut go right through. What remains is a ring 1.5 mm
            // thick.
            const std::string inner =
                added(model, {{"command", "cylinder"}, {"center", {0, 0, -1}}, {"radius", 8.5}, {"height", 5}});
            const json band = model.command({{"command", "difference"}, {"ids", outer}, {"cutters", inner}});
            // The result's id is taken from either form of the reply: id where it is given,
            // otherwise the first entry of added.
            metal = band.contains("id") ? band["id"] : band["added"][0];
            // A quarter circle at half the band's height on its outer surface, so the stones sit
            // on curved metal, unlike those on the plate.
            curve = added(model, {{"command", "arc"}, {"center", {0, 0, 1.5}}, {"start", {10, 0, 1.5}},
                                  {"end", {0, 10, 1.5}}});
        }
        const json r =
            model.command({{"command", "gems_along_curve"}, {"curve", curve}, {"size", c.size}, {"on", metal}});
        ASSERT_TRUE(r.value("ok", false)) << r.dump().substr(0, 600);
        const json& prongs = r["prongs"];
        // Checked first because everything below reads not_held; a prong step that failed would
        // have another shape.
        ASSERT_TRUE(prongs.is_object() && prongs["not_held"].is_array()) << r.dump().substr(0, 600);
        const std::string summary = prongs.value("summary", std::string());
        const std::size_t loose = prongs["not_held"].size();
        const std::string ending = loose == 0 ? "; every stone held" : "; " + std::to_string(loose) + " not held";
        // Keeps the subtraction in the next line from wrapping round: the sizes are unsigned, and
        // a summary shorter than the ending would give a huge start position.
        ASSERT_GE(summary.size(), ending.size()) << summary;
        EXPECT_EQ(summary.substr(summary.size() - ending.size()), ending) << summary;
        // The phrase may appear anywhere in the summary only when stones are loose, so the text
        // cannot contradict itself further up.
        EXPECT_EQ(summary.find(" not held") == std::string::npos, loose == 0) << summary;

        const json checks = model.command({{"command", "checks"}});
        // Sets, because the two replies may list the same stones in different order.
        std::set<std::string> looseByChecks, looseByReply;
        for (const json& row : checks["checks"])
            if (row["check"] == "stones_held")
                for (const json& s : row.value("stones", json::array()))
                    looseByChecks.insert(s["id"].get<std::string>());
        for (const json& id : prongs["not_held"]) looseByReply.insert(id.get<std::string>());
        // Also holds when both are empty, which is the result wanted when every stone is held.
        EXPECT_EQ(looseByReply, looseByChecks) << summary;
        // Every bead the reply names stands in the piece.
        for (const json& id : prongs["prongs"]) EXPECT_NE(model.component(id.get<std::string>()), nullptr) << id;
    }
}

}  // namespace
}  // namespace gw::testing
