// link_settings: prongs, heads, bezels, channel rails and seats of a file
// drawn elsewhere recognised round its stones and linked to them.
#include <cmath>
#include <numbers>

#include "kernel/geometry/solid.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/nurbs/mesh_record.h"
#include "tests/kernel/jewelry/settings_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SettingsEnvironment);

// 1.5 mm stones on the plate, their girdles at z = 0.05.
class LinkSettings : public SettingsModel {
protected:
    // A box mesh object on the named layer (made when missing).
    std::string addBox(const Point3& lo, const Point3& hi, const std::string& layerName = "Metal") {
        model.begin("box");
        auto r = run();
        const int layer = r->ensureLayer(layerName, kMetalColour);
        auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
        attributes->layerIndex = layer;
        const std::string id = model.addObject(
            std::make_unique<MeshRecord>(toMeshRecord(Solid::box(BoundingBox(lo, hi)).mesh())), std::move(attributes));
        model.commit(json::object());
        return id;
    }
    // A tube of 48 sides round the z axis through `c`.
    std::string addTube(const Point3& c, double inner, double outer, double z0, double z1) {
        Mesh mesh;
        const int n = 48;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * std::numbers::pi * i / n;
            for (const double r : {inner, outer})
                for (const double z : {z0, z1}) mesh.addVertex(c.x + r * std::cos(a), c.y + r * std::sin(a), z);
        }
        // Vertex 4i + k: k = 0 inner low, 1 inner high, 2 outer low, 3 outer high.
        auto quad = [&](uint32_t a, uint32_t b, uint32_t c2, uint32_t d) {
            mesh.indices.insert(mesh.indices.end(), {a, b, c2, a, c2, d});
        };
        for (int i = 0; i < n; ++i) {
            const uint32_t p = 4 * i, q = 4 * ((i + 1) % n);
            quad(p + 0, p + 1, q + 1, q + 0);
            quad(p + 2, q + 2, q + 3, p + 3);
            quad(p + 1, p + 3, q + 3, q + 1);
            quad(p + 0, q + 0, q + 2, p + 2);
        }
        return addMetalMesh(mesh);
    }
    // A mesh object on the Metal layer, in its own undo step.
    std::string addMetalMesh(const Mesh& mesh) {
        model.begin("metal");
        auto r = run();
        auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
        attributes->layerIndex = r->ensureLayer("Metal", kMetalColour);
        const std::string id = model.addObject(std::make_unique<MeshRecord>(toMeshRecord(mesh)), std::move(attributes));
        model.commit(json::object());
        return id;
    }
    // A bar `width` wide from `a` to `b` (both at z = 0), standing from z0
    // to z1: slanting when a and b differ in both x and y.
    std::string addBar(const Point3& a, const Point3& b, double width, double z0, double z1) {
        Vector3 along = b - a;
        const double length = along.length();
        along.unitize();
        const Vector3 across{-along.y, along.x, 0};
        Mesh mesh = Solid::box(BoundingBox(Point3(0, -width / 2, z0), Point3(length, width / 2, z1))).mesh();
        for (std::size_t v = 0; v < mesh.vertexCount(); ++v) {
            const Point3 p = mesh.vertex(v);
            const Point3 q = a + along * p.x + across * p.y;
            mesh.positions[3 * v] = float(q.x);
            mesh.positions[3 * v + 1] = float(q.y);
            mesh.positions[3 * v + 2] = float(p.z);
        }
        return addMetalMesh(mesh);
    }
    // 1.5 mm stones round a circle of radius 12 about the z axis through
    // (40, 40), each facing out from it, their girdles at z = 0: a band's
    // row seen from the side, well off the plate.
    std::vector<std::string> addStonesRound(int count) {
        std::vector<Stone> ring;
        for (int i = 0; i < count; ++i) {
            const double a = 2 * std::numbers::pi * i / count;
            const Vector3 out{std::cos(a), std::sin(a), 0};
            ring.push_back(makeStone("round", 0, 1.5, frameXform(Point3(40, 40, 0) + out * 12, out, Vector3{0, 0, 1}),
                                     "gem"));
        }
        return addStones(ring, "");
    }
    // A 0.5 mm square claw 1 mm tall whose inner face bites 0.1 mm over
    // the girdle of the 1.5 mm stone at `c`, in the direction `degrees`.
    std::string addClaw(const Point3& c, double degrees) {
        const double a = degrees * std::numbers::pi / 180;
        const Point3 mid(c.x + 0.9 * std::cos(a), c.y + 0.9 * std::sin(a), c.z);
        return addBox(Point3(mid.x - 0.25, mid.y - 0.25, -0.5), Point3(mid.x + 0.25, mid.y + 0.25, 0.5));
    }
    json link(json extra = json::object()) {
        extra["command"] = "link_settings";
        const json result = command(extra);
        EXPECT_TRUE(result.value("ok", false)) << result.dump();
        return result;
    }
    using SettingsModel::link;
};

TEST_F(LinkSettings, OneClawGripsWithoutHoldingTwoFacingClawsHold) {
    const std::string stone = addStones({roundStoneAt(10, 5, 1.5)}).front();
    const std::string claw = addClaw(Point3(10, 5, 0.05), 0);
    const json one = link();
    EXPECT_EQ(one["prongs"], 1);
    EXPECT_EQ(one["held"], 0);
    ASSERT_EQ(one["not_held"].size(), 1u);
    EXPECT_EQ(one["not_held"][0],
              json({{"id", stone}, {"at", json::array({10, 5, 0.05})}, {"size", 1.5}, {"grips", 1}}));
    EXPECT_EQ(one["summary"],
              "linked 1 prong, 0 heads, 0 bezels, 0 channel rails and 0 seats to 1 stones; 0 put on their surface; "
              "0 held, 1 not held (not_held says where)");
    EXPECT_EQ(link(claw, "vorlik.holds"), stone);
    ASSERT_TRUE(undo());

    const std::string facing = addClaw(Point3(10, 5, 0.05), 180);
    const json two = link();
    EXPECT_EQ(two["prongs"], 2);
    EXPECT_EQ(two["held"], 1);
    EXPECT_TRUE(two["not_held"].empty());
    EXPECT_EQ(link(facing, "vorlik.holds"), stone);
    EXPECT_EQ(model.undoStack.back().label, "link_settings");

    // A second run finds both claws linked and links nothing new; the
    // stone stays held by them.
    const std::size_t steps = model.undoStack.size();
    const json again = link();
    EXPECT_EQ(again["prongs"], 0);
    EXPECT_EQ(again["linked_already"], 2);
    EXPECT_EQ(again["held"], 1);
    const std::string summary = again["summary"];
    EXPECT_EQ(summary.substr(summary.size() - 18), "; 2 linked already");
    EXPECT_TRUE(again["changed"].empty());
    EXPECT_LE(model.undoStack.size(), steps + 1);
}

TEST_F(LinkSettings, ADryRunReportsTheSameAndChangesNothing) {
    const std::string stone = addStones({roundStoneAt(10, 5, 1.5)}, "").front();
    const std::string claw = addClaw(Point3(10, 5, 0.05), 90);
    const std::size_t steps = model.undoStack.size();
    const json dry = link({{"dry_run", true}});
    EXPECT_EQ(dry["dry_run"], true);
    EXPECT_EQ(dry["summary"].get<std::string>().rfind("would link 1 prong, ", 0), 0u) << dry["summary"];
    EXPECT_EQ(model.undoStack.size(), steps);
    EXPECT_EQ(link(claw, "vorlik.holds"), "");
    EXPECT_EQ(link(stone, "vorlik.on"), "");

    const json real = link();
    EXPECT_EQ(real["summary"].get<std::string>().rfind("linked 1 prong, ", 0), 0u) << real["summary"];
    for (const char* key : {"prongs", "heads", "bezels", "channel_rails", "seats", "walls", "linked_already",
                            "stones", "on_surface", "held", "not_held"})
        EXPECT_EQ(dry[key], real[key]) << key;
    // The stone had no surface: the plate under it is linked.
    EXPECT_EQ(real["on_surface"], 1);
    EXPECT_EQ(link(stone, "vorlik.on"), plate);
}

TEST_F(LinkSettings, ABezelAChannelAndASeatAreRecognised) {
    const std::vector<std::string> stones = addStones({roundStoneAt(3, 5, 1.5), roundStoneAt(4.6, 5, 1.5),
                                                       roundStoneAt(6.2, 5, 1.5), roundStoneAt(14, 5, 1.5)});
    // Two thin rails along the row, each biting 0.1 mm over the girdles.
    const std::string rail1 = addBox(Point3(1.8, 5.65, -0.05), Point3(7.4, 6.15, 0.15));
    const std::string rail2 = addBox(Point3(1.8, 3.85, -0.05), Point3(7.4, 4.35, 0.15));
    const std::string bezel = addTube(Point3(14, 5, 0), 0.68, 1.1, -0.3, 0.15);
    const std::string seat = addBox(Point3(13.2, 4.2, -1), Point3(14.8, 5.8, 0.8), "Cutters");

    const json result = link();
    EXPECT_EQ(result["channel_rails"], 2);
    EXPECT_EQ(result["bezels"], 1);
    EXPECT_EQ(result["seats"], 1);
    EXPECT_EQ(result["held"], 4) << result.dump();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(link(stones[std::size_t(i)], "vorlik.holder"), "channel");
    EXPECT_EQ(link(rail1, "vorlik.holds"), joinIds({stones[0], stones[1], stones[2]}));
    EXPECT_EQ(link(rail2, "vorlik.holds"), joinIds({stones[0], stones[1], stones[2]}));
    EXPECT_EQ(link(stones[3], "vorlik.holder"), "bezel");
    EXPECT_EQ(link(bezel, "vorlik.holds"), stones[3]);
    EXPECT_EQ(link(seat, "vorlik.holds"), stones[3]);
}

// Rails whose boxes are not long: two rings round a band's row of stones,
// and two straight rails running slantwise along a row. Each pair grips
// its stones from opposite sides and so holds them as a channel.
TEST_F(LinkSettings, RailsRoundABandAndSlantingRailsAreChannelRails) {
    const std::vector<std::string> round = addStonesRound(12);
    // Rings 0.2 deep round the girdles, 0.5 wide, lapping 0.12 over them.
    const std::string ringA = addTube(Point3(40, 40, 0), 11.9, 12.1, 0.63, 1.13);
    const std::string ringB = addTube(Point3(40, 40, 0), 11.9, 12.1, -1.13, -0.63);
    // Three stones along the plate's diagonal, 1.6 mm apart.
    const double step = 1.6 / std::sqrt(2.0);
    const std::vector<std::string> slant = addStones(
        {roundStoneAt(3, 3, 1.5), roundStoneAt(3 + step, 3 + step, 1.5), roundStoneAt(3 + 2 * step, 3 + 2 * step, 1.5)});
    const Vector3 across = Vector3{-1, 1, 0} * (0.88 / std::sqrt(2.0));
    const Point3 from(3 - 0.9, 3 - 0.9, 0), to(3 + 2 * step + 0.9, 3 + 2 * step + 0.9, 0);
    const std::string slantA = addBar(from + across, to + across, 0.5, -0.05, 0.15);
    const std::string slantB = addBar(from - across, to - across, 0.5, -0.05, 0.15);

    const json result = link();
    EXPECT_EQ(result["channel_rails"], 4) << result.dump();
    EXPECT_EQ(result["held"], 15) << result.dump();
    EXPECT_TRUE(result["not_held"].empty()) << result.dump();
    for (const std::string& stone : round) EXPECT_EQ(link(stone, "vorlik.holder"), "channel");
    for (const std::string& stone : slant) EXPECT_EQ(link(stone, "vorlik.holder"), "channel");
    EXPECT_EQ(link(ringA, "vorlik.holds"), joinIds(round));
    EXPECT_EQ(link(ringB, "vorlik.holds"), joinIds(round));
    EXPECT_EQ(link(slantA, "vorlik.holds"), joinIds(slant));
    EXPECT_EQ(link(slantB, "vorlik.holds"), joinIds(slant));
}

// One ring alone grips every stone from one side only: it is a rail, but
// holds nothing. A band the stones sink into, thin as it is, grips them
// from every side and is no rail either.
TEST_F(LinkSettings, OneRingOrABandRoundTheStonesIsNoChannel) {
    const std::vector<std::string> round = addStonesRound(10);
    const std::string ring = addTube(Point3(40, 40, 0), 11.9, 12.1, 0.63, 1.13);
    const json one = link({{"dry_run", true}});
    EXPECT_EQ(one["channel_rails"], 0) << one.dump();
    EXPECT_EQ(one["held"], 0) << one.dump();
    EXPECT_EQ(one["not_held"].size(), 10u);

    model.begin("gone");
    ASSERT_TRUE(model.removeObject(ring));
    model.commit(json::object());
    addTube(Point3(40, 40, 0), 11.9, 12.1, -1.5, 1.5);
    const json band = link({{"dry_run", true}});
    EXPECT_EQ(band["channel_rails"], 0) << band.dump();
    EXPECT_EQ(band["walls"], 1) << band.dump();
    EXPECT_EQ(band["held"], 0) << band.dump();
}

TEST_F(LinkSettings, BeadsOfTheProngCommandsAreNeverRecognisedAgain) {
    const std::string stone = addStones({roundStoneAt(10, 5, 1.5)}).front();
    ASSERT_TRUE(command({{"command", "prongs"}, {"ids", json::array({stone})}}).value("ok", false));
    const json result = link();
    EXPECT_EQ(result["prongs"], 0);
    EXPECT_EQ(result["linked_already"], 4);
    EXPECT_EQ(result["held"], 1);
}

TEST_F(LinkSettings, IdsRestrictTheWorkRelinkLooksAgainAndBigMetalIsAWall) {
    // Off the lines where the plate's top triangles meet, which would bite
    // over a girdle they ran under.
    const std::vector<std::string> stones =
        addStones({roundStoneAt(4, 3, 1.5), roundStoneAt(10, 3, 1.5), roundStoneAt(16, 3, 1.5)}, "");
    const std::string clawA = addClaw(Point3(4, 3, 0.05), 0);
    const std::string clawB = addClaw(Point3(10, 3, 0.05), 0);
    // A block of metal 5 mm long biting over the third stone.
    const std::string wall = addBox(Point3(16.65, 0.5, -0.5), Point3(18, 5.5, 0.5));

    // Only the first stone and the objects round it.
    const json first = link({{"ids", json::array({stones[0]})}});
    EXPECT_EQ(first["prongs"], 1);
    EXPECT_EQ(first["on_surface"], 1);
    EXPECT_EQ(link(clawA, "vorlik.holds"), stones[0]);
    EXPECT_EQ(link(clawB, "vorlik.holds"), "");
    EXPECT_EQ(link(stones[1], "vorlik.on"), "");

    const json rest = link();
    EXPECT_EQ(rest["prongs"], 1);
    EXPECT_EQ(rest["linked_already"], 1);
    EXPECT_EQ(rest["walls"], 1);
    EXPECT_EQ(link(wall, "vorlik.holds"), "");
    EXPECT_EQ(link(stones[2], "vorlik.on"), plate);

    const json again = link({{"relink", true}});
    EXPECT_EQ(again["prongs"], 2);
    EXPECT_EQ(again["linked_already"], 0);
    EXPECT_EQ(link(clawB, "vorlik.holds"), stones[1]);
}

TEST_F(LinkSettings, NoStonesIsRefused) {
    addBox(Point3(0, 0, 0), Point3(1, 1, 1));
    EXPECT_EQ(failure({{"command", "link_settings"}}), "link settings: the model has no stones");
}

TEST(CutBetweenCharacters, NeverSplitsACharacter) {
    // "é" is two bytes, "€" three.
    const struct {
        std::string text;
        std::size_t limit;
        std::string cut;
    } cases[] = {
        {"abc", 5, "abc"},      {"abcdef", 3, "abc"},         {"ab\xC3\xA9", 3, "ab"},
        {"ab\xC3\xA9z", 4, "ab\xC3\xA9"}, {"a\xE2\x82\xAC", 3, "a"}, {"a\xE2\x82\xAC", 2, "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(jewelry::cutBetweenCharacters(c.text, c.limit), c.cut) << c.text;
}

}  // namespace
}  // namespace gw::testing
