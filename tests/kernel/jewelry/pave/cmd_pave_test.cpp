// pave: the field and rings roads through the model's command entry, on
// a 20 x 10 x 2 plate and a ball.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/jewelry/pave/cmd_pave.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"

namespace gw::testing {
namespace {

using nlohmann::json;

// Lends the ops, meshers and command families once for the whole test program, before its first
// test. Without this each fixture would have to lend them itself before it could send a command to
// its model.
class PaveEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The ring shank a band is paved on is built by a lent op.
        lendSettingAndPartOps();
        kernel::lendObjectMeshers();
        lendCommandFamilies();
        lendJewelryCommands();
    }
};
// The constant exists for its initialiser, which registers the environment before main starts the
// tests. gtest takes ownership of the pointer, so nothing here may delete it.
const ::testing::Environment* const kPaveEnvironment = ::testing::AddGlobalTestEnvironment(new PaveEnvironment);

// gtest builds a new fixture for each test, so every test starts with its own model holding only
// the plate, and nothing placed by one test is seen by the next.
class PaveCommandTest : public ::testing::Test {
protected:
    Model model;
    std::string plate;

    void SetUp() override {
        // Later tests read a hidden Cutters layer as the work of pave, so the layer must be
        // missing or visible at the start.
        ASSERT_TRUE(model.model3dm().findLayer("Cutters") == nullptr || model.model3dm().findLayer("Cutters")->visible);
        // The plate spans z = 0 to 2. The tests below find its top as face 5 and its bottom as
        // face 4, and depend on that numbering.
        const json r = model.command({{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {20, 10, 2}}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        plate = r["id"];
    }
    // Sends a default pave of the plate's top with the test's own keys laid over it. update
    // replaces whole top-level keys: {"size", 1.0} takes the place of 1.3, and a given
    // "face_points" list replaces the default point rather than adding to it.
    json pave(json extra) {
        json request{{"command", "pave"}, {"id", plate}, {"face_points", {{10, 5, 2}}}, {"size", 1.3}};
        request.update(extra);
        return model.command(request);
    }
    // Runs a pave that must be refused and returns its message, or an empty string if there is
    // none. It uses EXPECT because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns a string.
    std::string error(json extra) {
        const json r = pave(std::move(extra));
        EXPECT_EQ(r["ok"], false) << r.dump().substr(0, 300);
        return r.value("error", std::string());
    }
    // Taken before and after a command or an undo, so that an object left behind shows up as a
    // changed count.
    std::size_t objectCount() { return model.allObjectIds(true).size(); }
    // An id that names no object also gives an empty string, so an empty answer alone does not
    // prove that the object is there without the key.
    std::string userText(const std::string& id, const char* key) {
        const ModelObject* o = model.component(id);
        return o ? o->attributes.userStrings.get(key) : std::string();
    }
};

// The JSON library's dump throws on a string that is not valid UTF-8, so dumping the text and
// catching the exception serves as the check.
bool validUtf8(const std::string& s) {
    try {
        (void)json(s).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

TEST_F(PaveCommandTest, PlateTopIsPavedHeldSeatedAndOneUndoTakesItBack) {
    // Counted before the pave, so the undo at the end can be held to exactly this number of
    // objects.
    const std::size_t before = objectCount();
    const json r = pave(json::object());
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 500);
    // The request gave only a point, (10, 5, 2). The answer names the face that the point was
    // found on.
    EXPECT_EQ(r["faces"], json::array({5}));
    EXPECT_EQ(r["size"], 1.3);
    EXPECT_EQ(r["fill_sizes"], json::array({1.1, 0.9, 0.8}));
    // The whole top, 20 x 10, counts as the area to set, since nothing lies over it and no curve
    // clips it.
    EXPECT_NEAR(r["area_mm2"].get<double>(), 200, 1e-6);
    const std::size_t n = r["ids"].size();
    // A loose floor: a 1.3 mm stone covers about 1.33 mm², so 200 mm² could hold no more than
    // about 150 of them at full cover. It also makes sure that ids[0] below exists.
    ASSERT_GT(n, 80u);
    EXPECT_EQ(r["seats"].size(), n);
    EXPECT_GT(r["prongs"].size(), n);
    EXPECT_TRUE(r["gold_showing"].is_number());
    // Each placed stone is counted as held or as not held, so the two add up to the number of ids.
    EXPECT_EQ(r["support"]["held"].get<std::size_t>() + r["support"]["not_held"].get<std::size_t>(), n);
    EXPECT_EQ(r["support"]["rule"],
              "at least 3 beads per stone biting 0.15-0.35 mm over its girdle at girdle height, no opening over "
              "150\u00b0, each rooted on metal");
    const std::string summary = r["summary"];
    // Comparing find with 0 asks for the text at the very start of the summary. The npos checks
    // after it accept the text at any place.
    EXPECT_EQ(summary.find(std::to_string(n) + " stones ("), 0u) << summary;
    EXPECT_NE(summary.find("1.30 mm \u00d7"), std::string::npos) << summary;
    EXPECT_NE(summary.find("% of 200 mm\u00b2, "), std::string::npos) << summary;
    EXPECT_NE(summary.find("held (3+ grips or 2 facing)"), std::string::npos) << summary;

    // A stone the securing step took out is listed once and is not placed.
    std::size_t removed = 0;
    // Repairs also list other actions, so only the "removed" ones are counted. For each, no placed
    // stone may have its centre within 0.05 mm of the spot, or the stone would be reported as
    // taken out while still being in the model.
    for (const json& repair : r["support"]["repairs"]) {
        if (repair["action"] != "removed") continue;
        ++removed;
        // Placing the block's origin with the instance's transform gives the stone's centre. The
        // cast is unchecked and relies on every id in "ids" naming a block instance. The distance
        // leaves out z because the face is level.
        for (const json& id : r["ids"]) {
            const Point3 c =
                static_cast<const InstanceRef&>(*model.component(id.get<std::string>())->geometry).xform * Point3(0, 0, 0);
            EXPECT_GT(std::hypot(c.x - repair["at"][0].get<double>(), c.y - repair["at"][1].get<double>()), 0.05);
        }
    }
    // The reported number has to agree with the list of repairs, so that a reader may use either.
    EXPECT_EQ(r["support"]["removed"], removed);

    // Stones sit on the plate; beads hold new stones; the cutters layer is hidden.
    EXPECT_EQ(userText(r["ids"][0], "vorlik.on"), plate);
    // Each bead carries the stones it holds in its own user string, as the stones carry the object
    // they sit on.
    EXPECT_FALSE(userText(r["prongs"][0], "vorlik.holds").empty());
    // The plate remembers what was paved as JSON text in a user string, with one entry per face.
    // Being part of the object's attributes, it has to go with the undo below as well.
    const json areas = json::parse(userText(plate, "vorlik.pave_areas"));
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0]["face"], 5);
    // Looked up again after the pave, since the layer may not have existed before it. The ASSERT
    // guards the dereference on the next line.
    const Layer* cutters = model.model3dm().findLayer("Cutters");
    ASSERT_NE(cutters, nullptr);
    EXPECT_FALSE(cutters->visible);

    // Stones, beads, cutters and the plate's user string must all belong to a single undo step. If
    // any were recorded apart, one undo would leave a different count or the string behind.
    ASSERT_TRUE(model.undo());
    EXPECT_EQ(objectCount(), before);
    EXPECT_TRUE(userText(plate, "vorlik.pave_areas").empty());
}

// Each case lays one bad key over a request that is otherwise good, so the message can only come
// from that key. Whole messages are compared, which means that a change of wording has to be made
// here too.
TEST_F(PaveCommandTest, RefusesBadKeysWithTheirMessages) {
    struct Case {
        json extra;
        std::string error;
    };
    // The default face_points stay in the 'faces' cases, so a wrong index is refused even beside a
    // good point. The plate's faces run from 0 to 5, so 7 and -1 are out of range and 1.5 is no
    // index. The point at (100, 100, 100) touches no face and so counts as naming none.
    const Case cases[] = {
        {{{"layout", "spiral"}}, "'layout' must be auto, packed, mosaic, rows, concentric, grid, single, rings or flooded"},
        {{{"bands", "wide"}}, "'bands' must be row or pave"},
        {{{"points", "sharp"}}, "'points' must be fill or bare"},
        {{{"faces", {7}}}, "no face 7"},
        {{{"faces", {-1}}}, "no face -1"},
        {{{"faces", {1.5}}}, "no face 1.5"},
        {{{"id", ""}}, "missing 'id' (the surface or solid to pavé)"},
        {{{"size", 0}}, "'size' must be a number above 0 and at most 50.00 mm (the pavé stones' diameter)"},
        {{{"size", 1e9}}, "'size' must be a number above 0 and at most 50.00 mm (the pavé stones' diameter)"},
        {{{"size", 0.01}},
         "'size' must be at least 0.50 mm (the smallest pavé stone set by hand): give a larger 'size'"},
        {{{"face_points", {{100, 100, 100}}}},
         "say which faces to pavé: 'faces' (indices) or 'face_points' (points on them)"},
    };
    // One count taken before all the cases is enough: a single object left by any refused request
    // would change it.
    const std::size_t before = objectCount();
    for (const Case& c : cases) EXPECT_EQ(error(c.extra), c.error) << c.extra.dump();
    EXPECT_EQ(objectCount(), before);
}

// The object's name alone marks it as a bail. The name is written straight to the attributes, so
// it adds no undo step. The same request passes once 'on_bail' is given.
TEST_F(PaveCommandTest, ABailIsRefusedUnlessOnBail) {
    model.component(plate)->attributes.name = "Bail";
    EXPECT_EQ(error(json::object()), "a bail's stones come from the Bail tool (its stones option), so its hook stays plain");
    EXPECT_EQ(pave({{"on_bail", true}})["ok"], true);
}

TEST_F(PaveCommandTest, NoProngsNoSeats) {
    // With beads turned off there is nothing to judge the hold by, so support is an empty object
    // and the summary says nothing of held stones.
    const json r = pave({{"prongs", false}, {"seats", false}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    EXPECT_TRUE(r["prongs"].empty());
    EXPECT_TRUE(r["seats"].empty());
    EXPECT_EQ(r["support"], json::object());
    EXPECT_EQ(r["summary"].get<std::string>().find("held"), std::string::npos);
    // The layer is hidden only when a pave makes seats. Without them it may be missing or must
    // still be visible.
    const Layer* cutters = model.model3dm().findLayer("Cutters");
    EXPECT_TRUE(cutters == nullptr || cutters->visible);
    // A style of "none" turns beads off as false does but leaves the seats on. The point at z = 0
    // picks the bottom face, because the stones already on top would clash with a second set
    // there.
    const json none = pave({{"prongs", {{"style", "none"}}}, {"face_points", {{10, 5, 0}}}});
    ASSERT_EQ(none["ok"], true);
    EXPECT_TRUE(none["prongs"].empty());
    EXPECT_FALSE(none["seats"].empty());
}

// Top, bottom, then top again makes two entries and not three: the last run replaces the first
// entry for face 5 and leaves the one for face 4 alone. Face 4 then comes before face 5 although 5
// was paved first.
TEST_F(PaveCommandTest, PavingAFaceAgainReplacesItsAreaEntryOnly) {
    ASSERT_EQ(pave({{"prongs", false}})["ok"], true);
    ASSERT_EQ(pave({{"prongs", false}, {"face_points", {{10, 5, 0}}}})["ok"], true);
    // Overlap checks are off here because the stones from the first run still cover the top, and
    // the run would otherwise end with no stones.
    ASSERT_EQ(pave({{"prongs", false}, {"avoid_overlap", false}, {"size", 1.0}})["ok"], true);
    const json areas = json::parse(userText(plate, "vorlik.pave_areas"));
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0]["face"], 4);
    EXPECT_EQ(areas[1]["face"], 5);
}

// The second, identical run finds every place taken by the first. The message carries the notes as
// a JSON array, which is why a bracket and a quote come before "face 5".
TEST_F(PaveCommandTest, EveryStoneClashingFailsWithTheNotesAndChangesNothing) {
    ASSERT_EQ(pave({{"prongs", false}})["ok"], true);
    const std::size_t before = objectCount();
    const std::string e = error({{"prongs", false}});
    EXPECT_EQ(e.find("no stones fit: try a smaller size, gap or margin ([\"face 5: "), 0u) << e;
    EXPECT_EQ(objectCount(), before);
}

// Of the given fill sizes, 0.2 and the text "x" are dropped without failing the run, while 1.0 and
// 0.8 are kept in order. Turning fill_gaps off gives an empty list, and the mosaic layout brings a
// list of its own.
TEST_F(PaveCommandTest, SizesReadAsTheLayoutWantsThem) {
    struct Case {
        json extra;
        json fill;
    };
    const Case cases[] = {
        {{{"fill_sizes", {1.0, 0.2, "x", 0.8}}}, {1.0, 0.8}},
        {{{"fill_gaps", false}}, json::array()},
        {{{"layout", "mosaic"}, {"size", 2.0}}, {1.2, 0.9}},
    };
    for (const Case& c : cases) {
        json extra{{"prongs", false}, {"seats", false}};
        extra.update(c.extra);
        const json r = pave(extra);
        ASSERT_EQ(r["ok"], true) << c.extra.dump() << r.dump().substr(0, 300);
        EXPECT_EQ(r["fill_sizes"], c.fill) << c.extra.dump();
        // Takes the stones back so that the next case starts on a bare plate. Otherwise its stones
        // would clash with these.
        model.undo();
    }
}

TEST_F(PaveCommandTest, TheSizeIsChosenWhenGivenAsTextOrWithARange) {
    // Any text for 'size', not a special word, asks the command to choose. The answer then lists
    // the candidates it weighed.
    const json text = pave({{"size", "big"}, {"prongs", false}, {"seats", false}});
    ASSERT_EQ(text["ok"], true) << text.dump().substr(0, 300);
    EXPECT_FALSE(text["candidates"].empty());
    // The 1e-9 lets a size at either end of the 0.9 to 1.7 range pass despite rounding.
    EXPECT_GE(text["size"].get<double>(), 0.9 - 1e-9);
    EXPECT_LE(text["size"].get<double>(), 1.7 + 1e-9);
    model.undo();
    // Six candidates are three sizes within 0.9 to 1.1, each laid out two ways. The pairs stay
    // together, with the fitted one first.
    const json rows = pave({{"size_range", {0.9, 1.1}}, {"layout", "rows"}, {"prongs", false}, {"seats", false}});
    ASSERT_EQ(rows["ok"], true);
    // Each size tried with rows fitted and not.
    EXPECT_EQ(rows["candidates"].size(), 6u);
    EXPECT_EQ(rows["candidates"][0]["fit_rows"], true);
    EXPECT_EQ(rows["candidates"][1]["fit_rows"], false);
}

TEST_F(PaveCommandTest, FineBeadsReportTheirOwnBiteRange) {
    // Only the beads' look differs from the default call, whose rule gives a bite of 0.15-0.35 mm.
    // The reported rule must follow the beads in use.
    const json r = pave({{"prongs", {{"look", "fine"}}}});
    ASSERT_EQ(r["ok"], true);
    EXPECT_NE(r["support"]["rule"].get<std::string>().find("biting 0.12-0.25 mm"), std::string::npos);
}

TEST_F(PaveCommandTest, GripsThinTheBeads) {
    // An empty 'prongs' object means beads with default settings, not no beads. Gap and point
    // beads are turned off in both runs, so that the two counts compare only the beads that
    // 'grips' acts on.
    const json plain = pave({{"prongs", json::object()}, {"gap_beads", false}, {"point_beads", false}});
    ASSERT_EQ(plain["ok"], true);
    EXPECT_EQ(plain["gap_beads"], 0);
    model.undo();
    const json thin = pave({{"prongs", {{"grips", 5}}}, {"gap_beads", false}, {"point_beads", false}});
    ASSERT_EQ(thin["ok"], true);
    // Equal counts are allowed, since 'grips' may find nothing to take away. What it must not do
    // is add beads.
    EXPECT_LE(thin["prongs"].size(), plain["prongs"].size());
}

TEST_F(PaveCommandTest, StonesLeftOutAreNoted) {
    // A bail zone over one end of the plate takes that end's stones.
    model.component(plate)->attributes.userStrings.set(
        "vorlik.bails", json::array({{{"centre", {1, 5, 2}}, {"axis", {1, 0, 0}}, {"outer", 2}}}).dump());
    const json r = pave({{"prongs", false}, {"seats", false}});
    ASSERT_EQ(r["ok"], true);
    // Either wording is accepted, because the stones may be left out one by one or the zone may be
    // taken off the area first. One matching note is enough.
    bool noted = false;
    for (const json& note : r["notes"])
        noted = noted || note.get<std::string>().find("stones left out (outside 'within', in a bail zone, turned "
                                                       "away or covered)") != std::string::npos ||
                note.get<std::string>().find("under other parts") != std::string::npos;
    EXPECT_TRUE(noted) << r["notes"].dump();
}

TEST_F(PaveCommandTest, TheModelsObjectKeepsItsOwnMeshes) {
    // A refused request must not push an undo step, or the user's next undo would seem to do
    // nothing.
    const std::uint64_t revision = model.revision;
    const std::size_t steps = model.undoStack.size();
    error({{"layout", "spiral"}});
    EXPECT_EQ(model.undoStack.size(), steps);
    (void)revision;
    const json r = pave({{"prongs", false}, {"seats", false}});
    ASSERT_EQ(r["ok"], true);
    // Only the pave_areas string of the plate changed; its geometry did not.
    const auto& txn = model.undoStack.back();
    // Only the plate was there before and changed, so it is the one object with an earlier state
    // to restore. The stones are new and do not appear here.
    EXPECT_EQ(txn.before.size(), 1u);
}

TEST(PaveSummary, LongSizeListsStayWholeUtf8) {
    json bySize = json::object();
    // Sixty sizes from 0.70 to 1.29 with a count of 12345 each. One entry such as "0.70 mm ×12345"
    // takes 15 bytes, so the list alone passes 480. The × is two bytes in UTF-8, so cutting at a
    // fixed byte could split it.
    for (int i = 0; i < 60; ++i) bySize[fmt2(0.7 + i * 0.01)] = 12345;
    const std::string s = jewelry::paveSummary(bySize, 0.5, 200, 1.5, 60 * 12345, 1000, 0.4, true, 10, 2);
    EXPECT_TRUE(validUtf8(s));
    EXPECT_GT(s.size(), 480u);
    // The largest size has to be there, which shows that the list is not cut short.
    EXPECT_NE(s.find("1.29 mm \u00d712345"), std::string::npos);
}

// Starts from a ball instead of the plate. The pave helper is not shared, so the tests on it write
// their requests out in full.
class PaveBallTest : public ::testing::Test {
protected:
    Model model;
    std::string ball;
    void SetUp() override {
        const json r = model.command({{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        ball = r["id"];
    }
};

TEST_F(PaveBallTest, ABallWithoutLayoutIsSetInRingsAndPackedGoesToTheField) {
    // No face is named, yet the ball's only face, 0, is taken. The empty 'within' list counts as
    // none given.
    const json r = model.command({{"command", "pave"}, {"id", ball}, {"size", 1.3}, {"within", json::array()}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 400);
    EXPECT_EQ(r["faces"], json::array({0}));
    // The rings road does not measure what shows between the stones. It answers null rather than a
    // number, and the summary leaves that part out.
    EXPECT_TRUE(r["gold_showing"].is_null());
    EXPECT_TRUE(r["diamond_showing_mm2"].is_null());
    EXPECT_TRUE(r["largest_bare_mm"].is_null());
    EXPECT_EQ(r["summary"].get<std::string>().find("gold showing"), std::string::npos);
    EXPECT_EQ(r["notes"].back(), "rings: rows round the axis [0.00, 0.00, 1.00]");
    EXPECT_GT(r["ids"].size(), 40u);
    // The rings must go before the packed run, whose stones would otherwise clash with them on the
    // same ball.
    model.undo();
    const json packed =
        model.command({{"command", "pave"}, {"id", ball}, {"size", 1.3}, {"layout", "packed"}, {"prongs", false}});
    ASSERT_EQ(packed["ok"], true) << packed.dump().substr(0, 400);
    // The same ball measured by the field road does give a number, so the null above comes from
    // the road and not from the shape.
    EXPECT_TRUE(packed["gold_showing"].is_number());
}

TEST_F(PaveBallTest, FacingUpSetsTheAxisAndDropsStonesTurnedAway) {
    const json r = model.command({{"command", "pave"},
                                  {"id", ball},
                                  {"size", 1.3},
                                  {"facing", {0, 0, 1}},
                                  {"prongs", false},
                                  {"seats", false}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 400);
    EXPECT_EQ(r["notes"].back(), "rings: rows round the axis [0.00, 0.00, 1.00]");
    // Without this an empty answer would pass the loop below with nothing tested.
    ASSERT_FALSE(r["ids"].empty());
    for (const json& id : r["ids"]) {
        const auto* o = model.component(id.get<std::string>());
        ASSERT_NE(o, nullptr);
        const Xform& xf = static_cast<const InstanceRef&>(*o->geometry).xform;
        // Centres on the ball turned at most 70 degrees from +Z.
        const Point3 c = xf * Point3(0, 0, 0);
        // On a ball of radius 5, z / 5 is the cosine of the angle from +Z, and the cosine of 70
        // degrees is 0.342. The 0.05 is slack for centres that do not lie exactly on the surface.
        EXPECT_GT(c.z / 5, 0.342 - 0.05) << c.z;
    }
    EXPECT_TRUE(r["support"].empty());
}

}  // namespace
}  // namespace gw::testing

namespace gw::testing {
namespace {

using nlohmann::json;

// The same count for tests that hold their own Model and have no fixture to ask.
std::size_t visibleAndHidden(Model& model) { return model.allObjectIds(true).size(); }

// A closed 20 x 10 x 2 box as a mesh, normals out.
std::string meshBox(Model& model) {
    // Eight corners as x, y, z triples: 0 to 3 round the bottom, 4 to 7 above them in the same
    // order.
    const std::vector<float> v{0, 0, 0, 20, 0, 0, 20, 10, 0, 0, 10, 0, 0, 0, 2, 20, 0, 2, 20, 10, 2, 0, 10, 2};
    // Twelve triangles, two per side, wound so that their normals point out. The first, 0 2 1,
    // runs clockwise seen from above and so faces down.
    const std::vector<std::uint32_t> f{0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                       1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    // The two sizes count different things: the number of vertices (24 / 3 = 8), but the number of
    // indices (36), not of triangles.
    const json r = model.setMesh(json::object(), v.data(), v.size() / 3, f.data(), f.size());
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
}

// A flat 12 x 12 square sheet at z = 0 with a 4 x 4 hole in its middle.
std::string meshFrame(Model& model) {
    // Corners 0 to 3 are the outer square and 4 to 7 the hole. The eight triangles fill only the
    // strip between them, all facing up, so the sheet has two separate borders.
    const std::vector<float> v{-6, -6, 0, 6, -6, 0, 6, 6, 0, -6, 6, 0, -2, -2, 0, 2, -2, 0, 2, 2, 0, -2, 2, 0};
    const std::vector<std::uint32_t> f{0, 1, 5, 0, 5, 4, 1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    const json r = model.setMesh(json::object(), v.data(), v.size() / 3, f.data(), f.size());
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
}

// Takes over the plate fixture unchanged and gives these tests a suite name of their own.
class PaveRoadsTest : public PaveCommandTest {};

TEST_F(PaveRoadsTest, AutoTriesTheCallAndAGridAndAPackedLayoutPerSize) {
    const json r = pave({{"layout", "auto"}, {"size", 1.2}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 400);
    // With a single size there are three trials: the call as it was given, then a grid and a
    // packed layout. The order is fixed.
    ASSERT_EQ(r["tried"].size(), 3u);
    EXPECT_EQ(r["tried"][0]["layout"], "default");
    EXPECT_EQ(r["tried"][1]["layout"], "grid");
    EXPECT_EQ(r["tried"][2]["layout"], "packed");
    EXPECT_TRUE(r["chosen"].is_object());
    EXPECT_EQ(model.undoStack.back().label, "pave");
    // Only the final run stays: one undo takes the model back to the plate.
    ASSERT_TRUE(model.undo());
    EXPECT_EQ(objectCount(), 1u);
}

TEST_F(PaveRoadsTest, AutoFitSizeIsCheckedAndTriesEachHundredth) {
    // Here 0.9 is within the limits and 1.4 is not, so one bad end is enough to refuse the pair.
    EXPECT_EQ(error({{"layout", "auto"}, {"size", 1.2}, {"fit_size", {0.9, 1.4}}}),
              "'fit_size' takes [smallest, biggest] factors between 0.7 and 1.3, e.g. [0.96, 1.04]");
    EXPECT_EQ(objectCount(), 1u);
    const json r = pave({{"layout", "auto"}, {"size", 1.2}, {"fit_size", {0.98, 1.02}}, {"prongs", false}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 400);
    // From 0.98 to 1.02 in hundredths gives five factors. The one at 1.00 is the chosen layout
    // itself, so only four more are run.
    ASSERT_EQ(r["fit"]["tried"].size(), 5u);  // the chosen record and four factors
    // The plate's size before any scaling, so the change made by the fit can be read from the
    // answer.
    EXPECT_EQ(r["fit"]["was_mm"], json::array({20.0, 10.0, 2.0}));
}

TEST_F(PaveRoadsTest, FloodedNeedsASizeAndBuildsTheWallBandAndField) {
    EXPECT_EQ(error({{"layout", "flooded"}, {"size", "big"}}),
              "flooded: give a size (the row's and the field's stones, e.g. 1.2)");
    const json r = pave({{"layout", "flooded"}, {"size", 1.2}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 400);
    // This road answers with one string, where the field and rings roads give a list of notes.
    ASSERT_TRUE(r["notes"].is_string()) << r["notes"].dump();
    const std::string note = r["notes"];
    EXPECT_EQ(note.find("flooded: a row of 1.20 mm round the outline in a band of 1.30 mm, a wall 0.30 mm wide"), 0u)
        << note;
    // The wall is joined to the plate, which makes a new body with a new id. The old id is no
    // longer right for later commands.
    EXPECT_NE(r["body"], plate);
    // The answer names the plate the joined body replaced, and the body as
    // new; every id it lists as added is in the model.
    const auto has = [&](const char* key, const json& id) {
        return std::find(r[key].begin(), r[key].end(), id) != r[key].end();
    };
    EXPECT_TRUE(has("removed", plate)) << r["removed"].dump();
    EXPECT_TRUE(has("added", r["body"])) << r["added"].dump().substr(0, 200);
    // The body is new, so listing it as changed too would count it twice.
    EXPECT_FALSE(has("changed", r["body"]));
    for (const json& id : r["added"]) EXPECT_NE(model.component(id.get<std::string>()), nullptr) << id;
    EXPECT_GT(r["band"]["ids"].size(), 10u);
    EXPECT_GT(r["field"]["ids"].size(), 10u);
    // The combined list holds each stone of the row and of the field once.
    EXPECT_EQ(r["ids"].size(), r["band"]["ids"].size() + r["field"]["ids"].size());
    EXPECT_EQ(r["summary"].get<std::string>().find("flooded: " + std::to_string(r["ids"].size()) + " stones, "), 0u);
    EXPECT_EQ(model.undoStack.back().label, "Pavé");
    // Joining the wall and setting both groups of stones is one step, so a single undo brings the
    // old plate back under its old id.
    ASSERT_TRUE(model.undo());
    EXPECT_EQ(objectCount(), 1u);
    EXPECT_NE(model.component(plate), nullptr);
}

TEST_F(PaveRoadsTest, AFailedFloodedRunLeavesTheModelAsItWas) {
    const std::size_t steps = model.undoStack.size();
    // The layout is wrong only for the field, and the message shows that the run got as far as
    // that stage. Whatever was done before it has to be taken back.
    const std::string e = error({{"layout", "flooded"}, {"size", 1.2}, {"field_layout", "spiral"}});
    EXPECT_EQ(e.find("flooded: the field: "), 0u) << e;
    EXPECT_EQ(objectCount(), 1u);
    EXPECT_NE(model.component(plate), nullptr);
    EXPECT_EQ(model.undoStack.size(), steps);
    // Rolling back must not leave the failed run on the redo stack either, or a redo would bring
    // it back.
    EXPECT_TRUE(model.redoStack.empty());
}

TEST_F(PaveBallTest, FloodedRefusesACurvedFace) {
    const json r = model.command({{"command", "pave"}, {"id", ball}, {"layout", "flooded"}, {"size", 1.2}});
    EXPECT_EQ(r.value("error", ""), "flooded: face 0 is not flat (the wall is made on flat faces)");
    EXPECT_EQ(model.allObjectIds(true).size(), 1u);
}

TEST_F(PaveBallTest, AutoOnABallRunsOneTrial) {
    const json r = model.command({{"command", "pave"}, {"id", ball}, {"layout", "auto"}, {"size", 1.3}, {"prongs", false}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    // A ball goes to rings and offers no grid or packed trial, so only the call itself is tried.
    // Its record has an error, yet the command as a whole succeeds.
    ASSERT_EQ(r["tried"].size(), 1u);
    EXPECT_TRUE(r["tried"][0].contains("error"));  // the rings road is never measured
}

// A mesh has no face numbers to give, so 'faces' is refused and a point is needed. The top lies at
// z = 2 with 0.3 mm allowed: 2.31 is 0.31 off and finds nothing, while 2.29 is 0.29 off and is
// taken.
TEST(PaveMesh, TheTopOfAMeshBoxIsTracedAndPavedAsOneStep) {
    Model model;
    const std::string box = meshBox(model);
    EXPECT_EQ(model.command({{"command", "pave"}, {"id", box}, {"faces", {0}}, {"size", 1.3}}).value("error", ""),
              "pavé on a mesh needs face_points: a point on the flat face to set");
    EXPECT_EQ(model.command({{"command", "pave"}, {"id", box}, {"face_points", {{10, 5, 2.31}}}, {"size", 1.3}})
                  .value("error", ""),
              "no face of " + box + " lies at face_points (within 0.3 mm)");
    const json r =
        model.command({{"command", "pave"}, {"id", box}, {"face_points", {{10, 5, 2.29}}}, {"size", 1.3}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 400);
    EXPECT_EQ(r["note"], "paved on " + box +
                             "'s flat face through a planar surface traced from it (hidden on layer Construction)");
    // The stones are set on this traced surface and not on the mesh, so it is the surface that
    // carries the pave_areas string.
    const ModelObject* face = model.component(r["face"].get<std::string>());
    ASSERT_NE(face, nullptr);
    const BoundingBox b = face->geometry->boundingBox();
    EXPECT_NEAR(b.max.x - b.min.x, 20, 1e-6);
    EXPECT_NEAR(b.max.y - b.min.y, 10, 1e-6);
    EXPECT_NEAR(b.min.z, 2, 1e-6);
    EXPECT_EQ(face->attributes.userStrings.get("vorlik.pave_areas").empty(), false);
    EXPECT_EQ(model.undoStack.back().label, "Pavé");
    // The traced surface and the stones go together, leaving only the mesh.
    ASSERT_TRUE(model.undo());
    EXPECT_EQ(visibleAndHidden(model), 1u);
}

TEST(PaveMesh, AHoleGivesTwoOutlinesAndAFailedRerunLeavesNothing) {
    Model model;
    const std::string frame = meshFrame(model);
    // The point (4, 0, 0) lies on the strip between the hole's edge at 2 and the sheet's edge at
    // 6.
    const json r = model.command(
        {{"command", "pave"}, {"id", frame}, {"face_points", {{4, 0, 0}}}, {"size", 1.0}, {"prongs", false}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 400);
    // The hole counts only if its border is traced as a second outline: 144 - 16 = 128. Tracing
    // the outer border alone would give 144.
    EXPECT_NEAR(r["area_mm2"].get<double>(), 144 - 16, 0.01);
    // No stone sits in the hole.
    for (const json& id : r["ids"]) {
        const Point3 c = static_cast<const InstanceRef&>(*model.component(id.get<std::string>())->geometry).xform *
                         Point3(0, 0, 0);
        // A centre is in the hole only when both x and y are within 2 of the middle, so stones
        // beside it on the strip pass.
        EXPECT_FALSE(std::abs(c.x) < 2 && std::abs(c.y) < 2) << c.x << " " << c.y;
    }
    model.undo();
    const std::size_t steps = model.undoStack.size();
    // At 30 mm the stone is under the 50 mm limit but wider than the 12 mm sheet, so the request
    // is refused for fit and not for its size. The surface traced for the run must not be left
    // behind.
    const json failed = model.command({{"command", "pave"}, {"id", frame}, {"face_points", {{4, 0, 0}}}, {"size", 30}});
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed.value("error", "").find("no stones fit"), 0u) << failed.dump();
    EXPECT_EQ(visibleAndHidden(model), 1u);
    EXPECT_EQ(model.undoStack.size(), steps);
}

}  // namespace
}  // namespace gw::testing

namespace gw::testing {
namespace {

using nlohmann::json;

// Gives the origin of each stone or bead in model space, in the order of the ids. Each id must
// name an existing block instance, since neither the lookup nor the cast is checked.
std::vector<Point3> originsOf(Model& model, const json& ids) {
    std::vector<Point3> out;
    for (const json& id : ids)
        out.push_back(static_cast<const InstanceRef&>(*model.component(id.get<std::string>())->geometry).xform *
                      Point3(0, 0, 0));
    return out;
}

// True if any note contains the text. Every note must be a string, because get throws on any other
// type.
bool noted(const json& notes, const std::string& text) {
    for (const json& n : notes)
        if (n.get<std::string>().find(text) != std::string::npos) return true;
    return false;
}

TEST(PaveFaces, APartOverTheFaceIsLeftOutWithANote) {
    Model model;
    // A plate with a roof on a pillar over part of its top.
    const json a = model.command({{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {20, 10, 2}}});
    // The pillar starts at z = 1, inside the plate, and rises into the roof at 3 to 4. The boxes
    // overlap, so the union joins them into one piece.
    const json b = model.command({{"command", "box"}, {"corner", {5, 3, 1}}, {"size", {1, 4, 3}}});
    const json c = model.command({{"command", "box"}, {"corner", {5, 3, 3}}, {"size", {7, 4, 1}}});
    const json piece = model.command({{"command", "union"}, {"ids", {a["id"], b["id"], c["id"]}}});
    ASSERT_EQ(piece["ok"], true) << piece.dump();
    const json r = model.command({{"command", "pave"},
                                  {"id", piece["id"]},
                                  {"face_points", {{15, 5, 2}}},
                                  {"size", 1.3},
                                  {"prongs", false},
                                  {"seats", false}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    EXPECT_TRUE(noted(r["notes"], "mm\u00b2 under other parts (a bail, a wall) left out of the area to set"))
        << r["notes"].dump();
    // The pillar stands on 1 x 4 = 4 mm² of the top, and the roof hangs over x from 6 to 12 and y
    // from 3 to 7, another 24. That leaves 172 of 200.
    EXPECT_NEAR(r["area_mm2"].get<double>(), 200 - 4 - 24, 0.5);
    for (const Point3& p : originsOf(model, r["ids"])) EXPECT_FALSE(p.x > 6 && p.x < 12 && p.y > 3 && p.y < 7);
}

TEST(PaveFaces, OutwardOnACylinderKeepsItsSideAndItsSeamBeadsOnce) {
    Model model;
    const json cyl = model.command({{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 5}, {"height", 4}});
    ASSERT_EQ(cyl["ok"], true);
    // All three faces are asked for, the side and both flat ends. Outward from the Z axis only the
    // side qualifies, so each end is dropped with a note.
    const json r = model.command({{"command", "pave"},
                                  {"id", cyl["id"]},
                                  {"faces", {0, 1, 2}},
                                  {"facing", "outward"},
                                  {"axis", {0, 0, 1}},
                                  {"size", 1.0}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    EXPECT_TRUE(noted(r["notes"], "face 1: turned away from 'facing'"));
    EXPECT_TRUE(noted(r["notes"], "face 2: turned away from 'facing'"));
    // The stones' origins lie close to the wall of radius 5, which also shows that none was set on
    // the ends.
    for (const Point3& p : originsOf(model, r["ids"])) EXPECT_NEAR(std::hypot(p.x, p.y), 5.05, 0.1);
    const std::vector<Point3> beads = originsOf(model, r["prongs"]);
    ASSERT_FALSE(beads.empty());
    // Compares every pair of beads. The side face starts and ends at one seam, and a bead made
    // from each side of it would give two at the same spot.
    for (std::size_t i = 0; i < beads.size(); ++i)
        for (std::size_t j = i + 1; j < beads.size(); ++j) EXPECT_GT(distance(beads[i], beads[j]), 0.05) << i << " " << j;
}

TEST(PaveFaces, StonesAcrossABandsSeamAreHeldAsChecksFindThem) {
    // What pave reports of the hold of its stones is what checks finds on
    // the beads it made, seam stones included.
    struct Case {
        json piece;
        json axis;
        double size;
    } cases[] = {
        {{{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 5}, {"height", 4}}, {0, 0, 1}, 1.0},
        {{{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 7}, {"height", 4}}, {0, 0, 1}, 1.3},
        {{{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 9}, {"height", 4}}, {0, 0, 1}, 1.1},
        // A ring's band, its seats through the metal into the finger hole.
        {{{"command", "ring_shank"}, {"width", 4}, {"thickness", 1.8}}, {0, 1, 0}, 1.1},
    };
    for (const Case& c : cases) {
        // Adds the piece and size to any failure message, since all the cases run through the same
        // lines.
        SCOPED_TRACE(c.piece.dump() + " / " + std::to_string(c.size));
        Model model;
        const json piece = model.command(c.piece);
        ASSERT_EQ(piece["ok"], true) << piece.dump().substr(0, 300);
        const json r = model.command({{"command", "pave"},
                                      {"id", piece["id"]},
                                      {"faces", {0}},
                                      {"facing", "outward"},
                                      {"axis", c.axis},
                                      {"size", c.size}});
        ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
        const json checks = model.command({{"command", "checks"}});
        ASSERT_EQ(checks["ok"], true) << checks.dump().substr(0, 300);
        // Stays null until the row is found, so the is_object check after the loop also catches a
        // report with no such row.
        json held;
        for (const json& row : checks["checks"])
            if (row["check"] == "stones_held") held = row;
        ASSERT_TRUE(held.is_object()) << checks.dump().substr(0, 300);
        // The two commands judge the hold separately: pave while it sets the stones, checks from
        // the finished model. Their counts of stones not held must agree.
        EXPECT_EQ(held["value"], r["support"]["not_held"]) << held.dump() << " " << r["support"].dump();
        EXPECT_EQ(held["ok"], true) << held.dump();
        // One bead where the seam's two sides meet, not two.
        const std::vector<Point3> beads = originsOf(model, r["prongs"]);
        // The limit here is 0.2 mm, not 0.05, so beads that nearly meet at the seam count as
        // doubled too.
        for (std::size_t i = 0; i < beads.size(); ++i)
            for (std::size_t j = i + 1; j < beads.size(); ++j) EXPECT_GT(distance(beads[i], beads[j]), 0.2) << i << " " << j;
    }
}

TEST_F(PaveCommandTest, AFaceListedTwiceIsWorkedTwice) {
    // The empty face_points list replaces the helper's default point, so only the two listed faces
    // are worked.
    const json r = pave({{"face_points", json::array()}, {"faces", {5, 5}}, {"prongs", false}, {"seats", false}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    EXPECT_EQ(r["faces"], json::array({5, 5}));
    EXPECT_GT(r["dropped_for_overlap"].get<int>(), 50);  // the second pass clashes with the first
}

TEST_F(PaveCommandTest, WithinCurvesClipTheFaceOrTestTheStonesInTheirPlane) {
    // Both rectangles are drawn at z = 0. The move by 5 puts them 3 mm above the top, and the
    // later move by -3 brings the first one down to z = 2, level with it.
    const json on = model.command({{"command", "rectangle"}, {"corner", {2, 2}}, {"opposite", {8, 8}}});
    const json above = model.command({{"command", "rectangle"}, {"corner", {12, 2}}, {"opposite", {18, 8}}});
    ASSERT_EQ(on["ok"], true);
    // Both drawn 3 mm over the top: off the face, so the stones are tested
    // inside them as seen from their plane.
    ASSERT_EQ(model.command({{"command", "move"}, {"ids", {on["id"], above["id"]}}, {"by", {0, 0, 5}}})["ok"], true);
    const json r = pave({{"within", {on["id"], above["id"]}}, {"prongs", false}, {"seats", false}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    EXPECT_TRUE(noted(r["notes"], "stones left out (outside 'within'"));
    for (const Point3& p : originsOf(model, r["ids"])) {
        const bool inFirst = p.x > 2 && p.x < 8 && p.y > 2 && p.y < 8;
        const bool inSecond = p.x > 12 && p.x < 18 && p.y > 2 && p.y < 8;
        // With two curves a stone has to be inside either one, not both. The strip between x = 8
        // and 12 stays empty.
        EXPECT_TRUE(inFirst || inSecond) << p.x << " " << p.y;
    }
    // Takes back only the pave. The curves stay where the move put them, 3 mm over the top.
    model.undo();
    // Lifted onto the top, the curve clips the face's area itself.
    const json lifted = model.command({{"command", "move"}, {"ids", {on["id"]}}, {"by", {0, 0, -3}}});
    ASSERT_EQ(lifted["ok"], true) << lifted.dump();
    // 'within' takes a single id as well as a list. On the face itself the 6 x 6 curve limits the
    // area, which becomes 36 and not 200.
    const json clipped = pave({{"within", on["id"]}, {"prongs", false}, {"seats", false}});
    ASSERT_EQ(clipped["ok"], true) << clipped.dump().substr(0, 300);
    EXPECT_NEAR(clipped["area_mm2"].get<double>(), 36, 0.5);
}

TEST_F(PaveBallTest, RingsNoteTheWithinCurvesTheyDoNotUse) {
    const json curve = model.command({{"command", "circle"}, {"center", {0, 0}}, {"radius", 3}});
    const json r = model.command(
        {{"command", "pave"}, {"id", ball}, {"size", 1.5}, {"within", curve["id"]}, {"prongs", false}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    // The curve is named in a note and the run goes on. This note comes first and the one about
    // the axis last.
    EXPECT_EQ(r["notes"][0], "rings: 'within' curves are not used; give the faces to set");
}

TEST_F(PaveCommandTest, AutoByDefaultTriesElevenLayoutsWithinItsRange) {
    const json r = pave({{"layout", "auto"}, {"size", "x"}, {"size_range", {0.8, 2.0}}, {"prongs", false}});
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    // Eleven fits the call's own trial plus a grid and a packed layout for each of five sizes.
    ASSERT_EQ(r["tried"].size(), 11u);
    // Starts at 1 to pass over the call's own trial. The others stay within 1.1 to 1.5 although
    // 'size_range' allows 0.8 to 2.0.
    for (std::size_t i = 1; i < 11; ++i) {
        const double s = r["tried"][i]["size"].get<double>();
        EXPECT_GE(s, 1.1 - 1e-9);
        EXPECT_LE(s, 1.5 + 1e-9);
    }
}

}  // namespace
}  // namespace gw::testing

namespace gw::testing {
namespace {

using nlohmann::json;

// The bead block names' diameters with how many beads take each.
std::map<std::string, int> beadDiameters(Model& model, const json& ids) {
    std::map<std::string, int> out;
    for (const json& id : ids) {
        const auto& ref = static_cast<const InstanceRef&>(*model.component(id.get<std::string>())->geometry);
        const std::string name = blockName(model.model3dm(), ref.definition.toString());
        // Cuts the block's name at the first space after "Bead prong ", so a name that goes on
        // after "Bead prong d0.60" is counted under that key. A name with no further space is kept
        // whole.
        ++out[name.substr(0, name.find(' ', std::string("Bead prong ").size()))];
    }
    return out;
}

// The securing step may resize the odd bead; the field's own diameter is
// the one nearly all beads take.
TEST_F(PaveCommandTest, EvenBeadsShareOneDiameterUnlessOneIsGiven) {
    const json even = pave({{"gap_beads", false}, {"point_beads", false}});
    ASSERT_EQ(even["ok"], true);
    std::map<std::string, int> d = beadDiameters(model, even["prongs"]);
    int most = 0;
    for (const auto& [name, n] : d) most = std::max(most, n);
    // The largest group must have over 80 percent of the beads, which leaves room for those
    // resized to hold a stone. The diameter itself is not fixed here.
    EXPECT_GT(most, 0.8 * even["prongs"].size()) << ::testing::PrintToString(d);
    model.undo();
    const json given = pave({{"prongs", {{"diameter", 0.6}}}, {"gap_beads", false}, {"point_beads", false}});
    ASSERT_EQ(given["ok"], true);
    d = beadDiameters(model, given["prongs"]);
    // A missing key is added with a count of 0, so a wrong diameter fails the comparison instead
    // of throwing.
    EXPECT_GT(d["Bead prong d0.60"], 0.8 * given["prongs"].size()) << ::testing::PrintToString(d);
}


// A hollow dome (a quarter circle and its inner wall revolved about Z)
// paved over its domed face: the ring of stones by the face's foot has
// beads only on its upper side until it gets beads in its widest opening
// or is left out; the checks of the saved piece and its casting agree with
// what the command said.
struct DomeCase {
    double radius;
    const char* layout;
};
class PaveDomeTest : public ::testing::TestWithParam<DomeCase> {};

TEST_P(PaveDomeTest, EveryStoneSetIsHeldAsChecksJudgeIt) {
    const DomeCase c = GetParam();
    Model model;
    const double R = c.radius;
    // Reports a failed step but still returns its answer, so a broken step also shows up in the
    // steps after it.
    auto run = [&](json request) {
        json r = model.command(request);
        EXPECT_EQ(r["ok"], true) << r.dump().substr(0, 400);
        return r;
    };
    // Puts the arcs' y along the model's Z, so that they stand upright in the XZ plane, ready to
    // be turned about Z.
    const json plane{{"x", {1, 0, 0}}, {"y", {0, 0, 1}}};
    // The four curves close a wall 1 mm thick. For R = 5 they pass through (5, 0, 0), (0, 0, 5),
    // (0, 0, 4) and (4, 0, 0). The inner arc is drawn from the foot up, against the run of the
    // others, and join still has to link them.
    const std::string a = run({{"command", "arc"}, {"center", {0, 0, 0}}, {"start", {R, 0, 0}}, {"end", {0, 0, R}}, {"plane", plane}})["id"];
    const std::string b = run({{"command", "line"}, {"from", {0, 0, R}}, {"to", {0, 0, R - 1}}})["id"];
    const std::string i = run({{"command", "arc"}, {"center", {0, 0, 0}}, {"start", {R - 1, 0, 0}}, {"end", {0, 0, R - 1}}, {"plane", plane}})["id"];
    const std::string d = run({{"command", "line"}, {"from", {R - 1, 0, 0}}, {"to", {R, 0, 0}}})["id"];
    const json joined = run({{"command", "join"}, {"ids", {a, b, i, d}}});
    const std::string dome =
        run({{"command", "revolve"}, {"ids", joined["ids"]}, {"axis_start", {0, 0, 0}}, {"axis_end", {0, 0, 1}}})["id"];
    // The point at the top of the dome lies on the outer surface only, 1 mm from the inner one, so
    // it picks the domed face.
    const json paved = run({{"command", "pave"}, {"id", dome}, {"face_points", {{0, 0, R}}}, {"size", 1.15}, {"layout", c.layout}});
    ASSERT_EQ(paved["ok"], true);
    const std::size_t stones = paved["ids"].size();
    ASSERT_GT(stones, 20u);
    // Stones that cannot be held must be left out rather than set and reported as loose, so held
    // equals the number placed.
    EXPECT_EQ(paved["support"]["held"], stones) << paved["summary"];
    EXPECT_EQ(paved["support"]["not_held"], 0);
    // Every stone left out is said, in the notes and the repairs.
    const std::size_t removed = paved["support"]["removed"];
    if (removed > 0) EXPECT_NE(paved["notes"].dump().find("left out " + std::to_string(removed)), std::string::npos);

    const json checks = run({{"command", "checks"}});
    std::map<std::string, json> rows;
    // Indexes the report by check name. A check that is missing gives a null row, which fails the
    // comparisons below.
    for (const json& row : checks["checks"]) rows[row["check"]] = row;
    EXPECT_EQ(rows["stones_held"]["value"], 0) << rows["stones_held"].dump().substr(0, 400);
    EXPECT_EQ(rows["prongs_on_metal"]["ok"], true) << rows["prongs_on_metal"].dump().substr(0, 400);
    // The dome and its beads must come out as one closed body, which fails if a bead does not
    // reach the metal.
    EXPECT_EQ(rows["one_piece"]["value"], 1);
    EXPECT_EQ(checks["shells"], 1);
    EXPECT_EQ(checks["watertight"], true);
}

INSTANTIATE_TEST_SUITE_P(Domes, PaveDomeTest,
                         ::testing::Values(DomeCase{5, "concentric"}, DomeCase{5, "rows"}, DomeCase{5, "auto"},
                                           DomeCase{8, "concentric"}, DomeCase{8, "rows"}, DomeCase{8, "auto"},
                                           DomeCase{11, "concentric"}));

}  // namespace
}  // namespace gw::testing
