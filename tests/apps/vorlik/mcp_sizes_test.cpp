// The size keys of the setting and modelling commands, sent through the
// agent server: each at its bound and inside it is built, and past it is
// refused at once naming the key and its range, the session's model left
// as it was.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "apps/vorlik/mcp_server.h"
#include "tests/apps/vorlik/run_program.h"

namespace vorlik::mcp {
namespace {

using nlohmann::json;

// The tool's answer travels as JSON text inside the first content item of the result, so the text
// has to be parsed again to reach the reply itself.
json valueOf(const json& result) { return json::parse(result["content"][0]["text"].get<std::string>()); }

// gtest makes a new fixture for each test, so both tests start from their own server and a freshly
// built scene, and nothing one does to the model reaches the other.
class McpSizes : public ::testing::Test {
protected:
    // A plate with a row of three 1.5 mm stones and a 4 mm stone on it, and
    // a square bar standing beside it.
    void SetUp() override {
        // The ids are kept because the commands under test name their targets by them. If a build
        // is refused and its reply has no id, turning the null into a string throws, so the test
        // body does not run on a half-built scene.
        plate = must({{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {20, 10, 2}}})["id"];
        // Centres 1.7 mm apart leave 0.2 mm between 1.5 mm stones, and z = 2 is the plate's top
        // face.
        for (const double x : {4.0, 5.7, 7.4})
            row.push_back(must({{"command", "gem"}, {"on", plate}, {"at", {x, 5, 2}}, {"size", 1.5}, {"prongs", false}})
                              ["id"]);
        centre = must({{"command", "gem"}, {"on", plate}, {"at", {14, 5, 2}}, {"size", 4}, {"prongs", false}})["id"];
        // It spans x 0 to 2, y 20 to 22 and z 0 to 20, clear of the plate, which ends at y = 10.
        // The line x = 1, y = 21 is therefore its centre axis, the one both tests twist it about.
        bar = must({{"command", "box"}, {"corner", {0, 20, 0}}, {"size", {2, 2, 20}}})["id"];
    }

    json send(const json& command) { return valueOf(server.model_tool("model_command", json{{"command", command}})); }
    // A refusal is recorded but does not stop the caller, which still gets the reply. A reply with
    // no "ok" counts as refused, since the default is false.
    json must(const json& command) {
        const json reply = send(command);
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump().substr(0, 600);
        return reply;
    }
    // The session's objects as the list tool gives them, by id.
    std::map<std::string, json> objects() {
        // Keying by id makes two snapshots compare equal whatever order the list came in, while a
        // change in any listed field of any object still shows.
        std::map<std::string, json> byId;
        for (const json& o : valueOf(server.model_tool("model_list", json::object()))["objects"]) byId[o["id"]] = o;
        return byId;
    }

    Server server;
    std::string plate, centre, bar;
    std::vector<std::string> row;
};

TEST_F(McpSizes, EverySizeKeyAtItsBoundInsideItAndPastIt) {
    // Three points, so a per-point 'lift' list has three entries and the errors count them from 0.
    const json path = {{-40, -1}, {0, 0}, {40, 1}};
    const json channel = {{"command", "channel"}, {"ids", row}};
    const json prongs = {{"command", "prongs"}, {"ids", {row[0]}}};
    const json halo = {{"command", "halo"}, {"ids", {centre}}};
    const json branch = {{"command", "shank_branch"}, {"path", path}};
    const json twist = {{"command", "twist"}, {"ids", {bar}}, {"axis_start", {1, 21, 0}}, {"axis_end", {1, 21, 20}},
                        {"angle", 90}};
    // Shared ending of the 'height' and 'wall' errors of the channel; the limit before it is 1.5
    // because the widest stone in the row, 1.5 mm, exceeds the 1 mm floor.
    const std::string railBound = " mm (the widest stone's width, or 1 mm)";
    // The base command is held apart from the keys under test, so one base serves many rows. The
    // error leaves out the prefix that the server puts before it.
    struct Case {
        json command;
        json keys;
        std::string error;  // empty: built
    };
    // The limits follow from the scene: for the 1.5 mm row, 'below' reaches 2 × 1.5 = 3 and 'lip'
    // 1.5 / 4 = 0.375, while the halo's 'size' stops at the 4 mm centre stone. Changing a stone in
    // SetUp moves these limits and the numbers in the error texts with them.
    const Case cases[] = {
        {channel, {{"height", 1.5}}, ""},
        {channel, {{"height", 0.8}}, ""},
        {channel, {{"height", 1000}}, "'height' must be more than 0 and at most 1.5" + railBound},
        {channel, {{"height", 1e9}}, "'height' must be more than 0 and at most 1.5" + railBound},
        {channel, {{"below", 3}}, ""},
        {channel, {{"below", 1000}},
         "'below' must be more than 0 and at most 3 mm (twice the widest stone's width, or 2 mm)"},
        {channel, {{"wall", 1.5}}, ""},
        {channel, {{"wall", 1.6}}, "'wall' must be more than 0 and at most 1.5" + railBound},
        {channel, {{"lip", 0}}, ""},
        {channel, {{"lip", 0.375}}, ""},
        {channel, {{"lip", -1}}, "'lip' must be 0 to 0.375 mm (a quarter of the narrowest stone's width)"},
        {channel, {{"lip", 0.4}}, "'lip' must be 0 to 0.375 mm (a quarter of the narrowest stone's width)"},
        {prongs, {{"height", 1.5}}, ""},
        {prongs, {{"height", 1e5}}, "'height' must be more than 0 and at most 1.5 mm (the stone's width, or 1 mm)"},
        {prongs, {{"embed", 1.5}}, ""},
        {prongs, {{"embed", 0}}, ""},
        {prongs, {{"embed", 1e5}}, "'embed' must be 0 to 1.5 mm (the stone's width, or 1 mm)"},
        {prongs, {{"embed", -0.1}}, "'embed' must be 0 to 1.5 mm (the stone's width, or 1 mm)"},
        {prongs, {{"diameter", 1e5}}, "'diameter' must be more than 0 and at most 1.5 mm (the stone's width, or 1 mm)"},
        {{{"command", "reprong"}, {"ids", row}}, {{"prongs", {{"height", 1.5}}}}, ""},
        {{{"command", "reprong"}, {"ids", row}}, {{"prongs", {{"height", 1e5}}}},
         "prongs 'height' must be 0 to 1.5 mm (the widest stone's width, or 1 mm; 0: from 'height_ratio')"},
        {{{"command", "reprong"}, {"ids", row}}, {{"prongs", {{"embed", 1e5}}}},
         "prongs 'embed' must be 0 to 1.5 mm (the widest stone's width, or 1 mm)"},
        {halo, {{"size", 0.5}}, ""},
        {halo, {{"size", 1.2}}, ""},
        {halo, {{"size", 0.01}},
         "'size' must be 0.50 to 4.00 mm (from the smallest stone set by hand to the centre stone's width, or 1 mm)"},
        {halo, {{"size", 40}},
         "'size' must be 0.50 to 4.00 mm (from the smallest stone set by hand to the centre stone's width, or 1 mm)"},
        {halo, {{"prong", 1}}, ""},
        {halo, {{"prong", 50}}, "'prong' must be more than 0 and at most 1 mm (the halo stones' size, or 1 mm)"},
        {{{"command", "gallery"}, {"id", plate}, {"join", false}}, {{"thickness", 5}}, ""},
        {{{"command", "gallery"}, {"id", plate}, {"join", false}}, {{"thickness", 1e5}},
         "'thickness' must be more than 0 and at most 5 mm (a gallery plate)"},
        {branch, {{"lift", -0.75}}, ""},
        {branch, {{"lift", 17.3}}, ""},
        {branch, {{"lift", -100}},
         "'lift' must be -0.75 to 17.32 mm at path point 0 (half the band's thickness into the finger, to the "
         "finger's diameter off it)"},
        {branch, {{"lift", -1000}},
         "'lift' must be -0.75 to 17.32 mm at path point 0 (half the band's thickness into the finger, to the "
         "finger's diameter off it)"},
        {branch, {{"lift", {0.5, 0.5, 40}}},
         "'lift' must be -0.75 to 17.32 mm at path point 2 (half the band's thickness into the finger, to the "
         "finger's diameter off it)"},
        {twist, {{"tolerance", 0.1}}, ""},
        {twist, {{"tolerance", 1e9}},
         "'tolerance' must be at most 0.1 mm (how far the deformed shape may stray from the exact deformation; "
         "anything under 0.00001 counts as 0.00001)"},
    };
    for (const Case& c : cases) {
        json command = c.command;
        // A key replaces the whole value of that name, so reprong's "prongs" object goes in as one
        // piece. The copy keeps the shared base unchanged.
        for (const auto& [key, value] : c.keys.items()) command[key] = value;
        SCOPED_TRACE(command.dump());
        const std::map<std::string, json> before = objects();
        const json reply = send(command);
        if (c.error.empty()) {
            // This must stop the test: after an unexpected refusal, the undo below would take back
            // a step of SetUp instead, and the later rows would run on a different scene.
            ASSERT_EQ(reply.value("ok", false), true) << reply.dump().substr(0, 600);
            EXPECT_EQ(valueOf(server.model_tool("model_undo", json::object())).value("ok", false), true);
        } else {
            // The default is true here, so a reply with no "ok" fails this check too.
            EXPECT_EQ(reply.value("ok", true), false) << reply.dump().substr(0, 600);
            // The server counts commands from 1 and names the one that failed, as in "command 1
            // (channel): 'wall' must be ...".
            EXPECT_EQ(reply.value("error", ""), "command 1 (" + c.command["command"].get<std::string>() + "): " + c.error);
        }
        // Refused or undone, the model is as it was.
        EXPECT_EQ(objects(), before);
    }
}

// A twist within the coarsest tolerance still turns the bar: its top
// corner is carried a quarter turn round the axis.
TEST_F(McpSizes, ABarTwistedAtTheCoarsestToleranceIsTwisted) {
    must({{"command", "twist"},
          {"ids", {bar}},
          {"axis_start", {1, 21, 0}},
          {"axis_end", {1, 21, 20}},
          {"angle", 90},
          {"tolerance", 0.1}});
    // Asks by the id the bar had before the twist, so the twisted shape must still answer to it.
    const json info = must({{"command", "info"}, {"ids", {bar}}});
    const json box = info["objects"][0]["bbox"];
    ASSERT_EQ(box.size(), 6u) << info.dump().substr(0, 400);
    // Untwisted, the bar is 2 mm wide; turned a quarter over its height,
    // its middle stands at 45 degrees and reaches out to its diagonal.
    EXPECT_GT(box[3].get<double>() - box[0].get<double>(), 2.6);
    // The box lists its low corner, then its high one, so 4 and 1 are the y extent. The limit 2.6
    // lies between the plain width of 2 and the diagonal of about 2.83; even 0.1 mm lost on both
    // sides leaves 2.63.
    EXPECT_GT(box[4].get<double>() - box[1].get<double>(), 2.6);
}

}  // namespace
}  // namespace vorlik::mcp
