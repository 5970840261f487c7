// Metal replaced by a command that makes a new object of it (a union, a
// gallery, a joined bail): the stones on it, seats and all, sit on the new
// object, a setting joined into it keeps its stone, and a paved area keeps
// its measure of gold showing, also in the saved file.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/nurbs/point_objects.h"
#include "tests/kernel/jewelry/cmd_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A missing object reads as an empty string, so an expectation on a link fails as a plain mismatch
// instead of dereferencing null.
std::string link(const Model& model, const std::string& id, const char* key) {
    const ModelObject* object = model.component(id);
    return object ? object->attributes.userStrings.get(key) : std::string();
}

// The id must name a block instance that is in the model: the component is dereferenced and its
// geometry cast without a check. Applying the placement to the origin gives the stone's position
// in the model.
Point3 originOf(const Model& model, const std::string& id) {
    return static_cast<const InstanceRef&>(*model.component(id)->geometry).xform.apply(Point3::origin());
}

// Returns a reference into the given reply, so the reply must outlive it; a caller that passes a
// temporary has to copy the row in the same statement. A name that is not found gives the static
// null value, which callers detect with is_object().
const json& checkRow(const json& checks, const std::string& name) {
    static const json none;
    for (const json& row : checks["checks"])
        if (row["check"] == name) return row;
    return none;
}

// Stones of 1.5 mm on the 20 mm plate, each with its seat cut.
std::vector<std::string> seatedStones(Model& model, const std::string& plate, const std::vector<Point3>& at) {
    // The ids come back in the order of the points, which lets a test pair stones[i] with its own
    // starting position. The seats are cut by one command after the last stone is placed, so the
    // plate already carries all of them by then.
    std::vector<std::string> stones;
    for (const Point3& p : at)
        stones.push_back(must(model, {{"command", "gem"},
                                      {"at", {p.x, p.y, p.z}},
                                      {"size", 1.5},
                                      {"on", plate},
                                      {"prongs", false}})["id"]
                             .get<std::string>());
    must(model, {{"command", "seats"}, {"ids", stones}});
    return stones;
}

// The lambdas in the table capture nothing, so they convert to plain function pointers. What
// differs between commands is where the reply names the new object, and each run hides that from
// the test.
struct Replacement {
    const char* name;
    // Runs the command on the plate and gives the object it replaced the
    // plate with.
    std::string (*run)(Model& model, const std::string& plate);
};

const Replacement kReplacements[] = {
    {"union",
     [](Model& model, const std::string& plate) {
         // The box runs from x -12 to -9, well away from the stones, the nearest of which is
         // centred at x -5. The union therefore changes the metal without touching a seat.
         const std::string lump =
             must(model, {{"command", "box"}, {"corner", {-12, -1, 0}}, {"size", {3, 2, 2}}})["added"][0];
         return must(model, {{"command", "union"}, {"ids", {plate, lump}}})["id"].get<std::string>();
     }},
    {"union with the plate last",
     [](Model& model, const std::string& plate) {
         const std::string lump =
             must(model, {{"command", "box"}, {"corner", {-12, -1, 0}}, {"size", {3, 2, 2}}})["added"][0];
         // The same union with the operands swapped: the stones must find the new object even when
         // their plate is not the first id given.
         return must(model, {{"command", "union"}, {"ids", {lump, plate}}})["id"].get<std::string>();
     }},
    {"gallery",
     [](Model& model, const std::string& plate) {
         return must(model, {{"command", "gallery"}, {"id", plate}, {"z", -0.5}})["id"].get<std::string>();
     }},
    {"joined round bail",
     [](Model& model, const std::string& plate) {
         return must(model, {{"command", "bail"}, {"id", plate}, {"at", {0, 10, 1}}, {"hinged", false}})["id"]
             .get<std::string>();
     }},
    {"joined hinged bail",
     [](Model& model, const std::string& plate) {
         // A hinged bail answers with a list of lugs instead of a single id, and its first entry
         // is the object that took the plate's place.
         return must(model, {{"command", "bail"}, {"id", plate}, {"at", {0, 10, 1}}})["lugs"][0].get<std::string>();
     }},
};

// Every way of replacing the plate goes through the same two stages on a fresh model. First the
// stones must be linked to the new object without having moved, then a move of that object must
// carry them along, which shows that the link is used and not just written.
TEST(ReplacedMetal, SeatedStonesSitOnTheNewObjectAndFollowIt) {
    for (const Replacement& replacement : kReplacements) {
        SCOPED_TRACE(replacement.name);
        Model model;
        const std::string plate = addPlate(model);
        const std::vector<std::string> stones = seatedStones(model, plate, {{-5, -5, 2}, {5, -4, 2}, {1, 4, 2}});
        // Positions are taken before the replacement and serve both comparisons, so a small shift
        // in the first stage cannot hide in the second.
        std::vector<Point3> before;
        for (const std::string& s : stones) before.push_back(originOf(model, s));

        const std::string metal = replacement.run(model, plate);
        // The plate's id must be gone, or the links could still name it and the rest would prove
        // nothing about replacement.
        ASSERT_EQ(model.component(plate), nullptr);
        ASSERT_NE(model.component(metal), nullptr);
        for (std::size_t i = 0; i < stones.size(); ++i) {
            EXPECT_EQ(link(model, stones[i], "vorlik.on"), metal) << stones[i];
            EXPECT_NEAR(distance(originOf(model, stones[i]), before[i]), 0, 1e-6);
        }

        // The new metal moved: the stones on it go along.
        const json moved =
            must(model, {{"command", "move"}, {"ids", {metal}}, {"by", {0, 0, 1.5}}, {"settings", false}});
        ASSERT_TRUE(moved.contains("follow")) << moved.dump();
        for (std::size_t i = 0; i < stones.size(); ++i) {
            // Measured from the position before the replacement: a stone whose origin was at
            // height z must now be at z + 1.5. The tolerance is 1e-4 here, against 1e-6 for stones
            // that should not have moved at all.
            EXPECT_NEAR(distance(originOf(model, stones[i]), before[i] + Vector3{0, 0, 1.5}), 0, 1e-4) << stones[i];
            EXPECT_EQ(link(model, stones[i], "vorlik.on"), metal);
        }
    }
}

// Here the centre stone is held by a head, and the head itself goes into the union. The stone must
// still count as held afterwards, whether or not the band carries other seated stones and
// whichever operand comes first.
TEST(ReplacedMetal, AHeadUnitedIntoTheBandKeepsItsStone) {
    const struct {
        const char* name;
        std::vector<Point3> others;
        bool headFirst;
    } cases[] = {
        {"band alone", {}, false},
        {"band with seated stones", {{-6, -6, 2}, {6, -6, 2}, {-6, 6, 2}}, false},
        {"head named first, band with seated stones", {{-6, -6, 2}, {6, -6, 2}, {-6, 6, 2}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Model model;
        const std::string band = addPlate(model);
        std::vector<std::string> others;
        if (!c.others.empty()) others = seatedStones(model, band, c.others);
        // The centre stone is placed without prongs and gets no seat, so the head made next is
        // what holds it.
        const std::string centre = must(model, {{"command", "gem"},
                                                {"at", {0, 0, 2}},
                                                {"size", 3},
                                                {"on", band},
                                                {"prongs", false}})["id"];
        const json head = must(model, {{"command", "head"}, {"ids", {centre}}});
        // Checked before the union, since the same expectation afterwards means something only if
        // the link was there to begin with.
        ASSERT_EQ(link(model, centre, "vorlik.holder"), "head");
        json ids = json::array({band});
        for (const json& id : head["ids"]) ids.push_back(id);
        // Rotating by one moves the band from the front to the back: band, h1, h2 becomes h1, h2,
        // band.
        if (c.headFirst) std::rotate(ids.begin(), ids.begin() + 1, ids.end());

        const Point3 centreWas = originOf(model, centre);
        const json united = must(model, {{"command", "union"}, {"ids", ids}});
        const std::string metal = united["id"];
        EXPECT_EQ(link(model, centre, "vorlik.holder"), "head");
        EXPECT_NEAR(distance(originOf(model, centre), centreWas), 0, 1e-6);
        ASSERT_NE(model.component(metal), nullptr) << united.dump();
        for (const std::string& s : others) EXPECT_EQ(link(model, s, "vorlik.on"), metal);
        // Held by its head, the stone is not reported as loose.
        const json held = checkRow(must(model, {{"command", "checks"}}), "stones_held");
        ASSERT_TRUE(held.is_object());
        // A row without a "stones" list counts as no loose stones, so the loop then has nothing to
        // check.
        for (const json& loose : held.value("stones", json::array())) EXPECT_NE(loose["id"], centre);
    }
}

// Builds one paved disc for each test, with a scratch folder for files saved from it.
class PavedDisc : public ::testing::Test {
protected:
    Model model;
    std::string disc;
    fs::path folder;

    // A disc 12 mm across and 2 mm thick, its top at z = 2, paved with
    // 1 mm stones.
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folder,
        // which TearDown deletes whole.
        folder = fs::temp_directory_path() / ("vorlik_paved_disc_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        disc = must(model, {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 6}, {"height", 2}})["id"];
        const json paved =
            must(model, {{"command", "pave"}, {"id", disc}, {"face_points", {{0, 0, 2}}}, {"size", 1.0}});
        ASSERT_GT(paved["ids"].size(), 40u) << paved.dump().substr(0, 400);
    }
    void TearDown() override { fs::remove_all(folder); }
};

// The measure is taken once on the plain disc and then compared after each kind of bail, both in
// the live model and in a copy saved and opened again. The copy shows that what the measure needs
// is written to the file.
TEST_F(PavedDisc, GoldShowingHoldsAfterABailIsJoined) {
    const json before = must(model, {{"command", "checks"}});
    // This row refers into the reply above, which has to stay alive as long as the row is read.
    const json& row = checkRow(before, "gold_showing");
    ASSERT_TRUE(row.is_object()) << before.dump().substr(0, 400);
    const double gold = row["value"].get<double>();
    ASSERT_EQ(row["settings"].size(), 1u);
    const json area = row["settings"][0];
    // With a starting value under 0.9, a measure that went to 1 after the join could not pass the
    // 1% comparison below.
    ASSERT_LT(gold, 0.9);

    const struct {
        const char* name;
        json bail;
    } cases[] = {
        {"hinged", {{"command", "bail"}, {"at", {0, 6, 1}}}},
        {"round loop", {{"command", "bail"}, {"at", {0, 6, 1}}, {"hinged", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json request = c.bail;
        request["id"] = disc;
        const json joined = must(model, request);
        // The hinged bail names the new piece as its first lug, the round loop as its id.
        const std::string piece = joined.contains("lugs") ? joined["lugs"][0] : joined["id"];
        ASSERT_EQ(model.component(disc), nullptr);

        // In the model and in the file saved from it.
        const fs::path path = folder / "joined.3dm";
        std::string error;
        ASSERT_TRUE(model.save(path.string(), 8, error)) << error;
        std::unique_ptr<Model> reopened = Model::open(path.string(), error);
        ASSERT_TRUE(reopened) << error;
        for (Model* m : {&model, reopened.get()}) {
            const json after = must(*m, {{"command", "checks"}});
            const json& now = checkRow(after, "gold_showing");
            ASSERT_TRUE(now.is_object()) << after.dump().substr(0, 400);
            // The margin is relative: for a value of 0.50 it is 0.005 either way.
            EXPECT_NEAR(now["value"].get<double>(), gold, 0.01 * gold);
            ASSERT_EQ(now["settings"].size(), 1u) << now.dump();
            // The area must now name the joined piece, as the disc's id no longer exists.
            EXPECT_EQ(now["settings"][0]["id"], piece);
            EXPECT_EQ(now["settings"][0]["stones"], area["stones"]);
            EXPECT_NEAR(now["settings"][0]["diamond_mm2"].get<double>(), area["diamond_mm2"].get<double>(),
                        0.01 * area["diamond_mm2"].get<double>());
        }
        // Undo brings the disc back under its old id, so the next case can join its own bail to
        // it. One step is enough because neither the checks nor the save adds a step.
        ASSERT_TRUE(model.undo());
        ASSERT_NE(model.component(disc), nullptr);
    }
}

}  // namespace
}  // namespace gw::testing
