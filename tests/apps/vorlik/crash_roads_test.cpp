// A fault of the geometry library on any road a command takes answers with
// that command's failure (or, where the command has another road, its work
// done on that one), leaves the model as it was and the next command
// working: through the agent server, each road forced to fault by the test
// seam, and through `vorlik model` on a head whose shell faulted for real.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>
#include <string>

#include "apps/vorlik/mcp_server.h"
#include "tests/apps/vorlik/run_program.h"

namespace vorlik::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json value_of(const json& result) { return json::parse(result["content"][0]["text"].get<std::string>()); }

// The named road faults while it is set.
class ForcedFault {
public:
    explicit ForcedFault(const std::string& road) { setenv("VORLIK_TEST_FAULT", road.c_str(), 1); }
    ~ForcedFault() { unsetenv("VORLIK_TEST_FAULT"); }
};

const char* const kCrash = "the geometry library crashed with a memory fault (SIGSEGV)";

TEST(CrashRoads, AFaultOnEachRoadIsTheCommandsFailure) {
    Server server;
    auto command = [&](const json& c) { return value_of(server.model_tool("model_command", json{{"command", c}})); };
    const json a = command({{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 10, 10}}});
    const json b = command({{"command", "box"}, {"corner", {5, 5, 5}}, {"size", {10, 10, 10}}});
    const json low = command({{"command", "circle"}, {"center", {0, 0, 20}}, {"radius", 3}});
    const json high = command({{"command", "circle"}, {"center", {0, 0, 25}}, {"radius", 2}});
    const json path = command({{"command", "line"}, {"from", {0, 0, 20}}, {"to", {0, 0, 30}}});
    for (const json* made : {&a, &b, &low, &high, &path}) ASSERT_EQ((*made)["ok"], true) << made->dump();
    const std::string boxId = a["id"];
    struct Road {
        const char* road;
        json run;
        std::string error;
    };
    const std::string crash = kCrash;
    const Road roads[] = {
        {"shell", {{"command", "shell"}, {"id", boxId}, {"thickness", 1}, {"faces", {0}}}, "shell failed: " + crash},
        {"fillet", {{"command", "fillet_edges"}, {"id", boxId}, {"radius", 1}, {"edges", {0}}},
         "fillet failed: " + crash},
        {"chamfer", {{"command", "chamfer_edges"}, {"id", boxId}, {"distance", 1}, {"edges", {0}}},
         "chamfer failed: " + crash},
        {"loft", {{"command", "loft"}, {"ids", {low["id"], high["id"]}}}, "loft failed: " + crash},
        {"pipe", {{"command", "pipe"}, {"ids", path["id"]}, {"radius", 0.5}}, "pipe failed: " + crash},
        {"sweep", {{"command", "sweep"}, {"rail", path["id"]}, {"profiles", {low["id"]}}}, "sweep failed: " + crash},
        {"extrude", {{"command", "extrude"}, {"ids", low["id"]}, {"distance", 2}}, "extrude failed: " + crash},
        {"revolve",
         {{"command", "revolve"}, {"ids", low["id"]}, {"axis_start", {10, 0, 0}}, {"axis_end", {10, 1, 0}}},
         "revolve failed: " + crash},
        {"join", {{"command", "join_surfaces"}, {"ids", {a["id"], b["id"]}}}, "join failed: " + crash},
        {"cap", {{"command", "cap_holes"}, {"ids", {boxId}}}, "cap failed: " + crash},
        {"converting the object", {{"command", "measure"}, {"ids", boxId}}, "converting the object failed: " + crash},
        {"measuring", {{"command", "measure"}, {"ids", boxId}}, "measuring failed: " + crash},
        {"box", {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {1, 1, 1}}}, "box failed: " + crash},
        {"converting the result", {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {1, 1, 1}}},
         "converting the result failed: " + crash},
        {"converting the result to NURBS", {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {1, 1, 1}}},
         "converting the result to NURBS failed inside the geometry kernel (segmentation violation)"},
        {"command", {{"command", "union"}, {"ids", {a["id"], b["id"]}}}, "union failed: " + crash},
        // The mesher's own parallel steps on OpenCASCADE's pool, reached by
        // the check of a curved solid's conversion.
        {"meshing pool", {{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 2}},
         "the result could not be converted to NURBS without changing its geometry"},
    };
    const json before = value_of(server.model_tool("model_list", json::object()));
    for (const Road& r : roads) {
        json answer;
        {
            ForcedFault fault(r.road);
            answer = server.model_tool("model_command", json{{"command", r.run}});
        }
        EXPECT_EQ(answer["isError"], true) << r.road;
        const std::string text = answer["content"][0]["text"];
        EXPECT_NE(text.find(r.error), std::string::npos) << r.road << ": " << text;
        // The model as it was, and the next command at work.
        EXPECT_EQ(value_of(server.model_tool("model_list", json::object())), before) << r.road;
        const json measured = command({{"command", "measure"}, {"ids", boxId}});
        ASSERT_EQ(measured["ok"], true) << r.road << ": " << measured.dump();
        EXPECT_NEAR(measured["volume"].get<double>(), 1000.0, 1e-6) << r.road;
    }
    // A fault on the shell's first form leaves the turn to the next: the
    // box is shelled all the same, its top opened and walls 1 mm thick.
    json shelled;
    {
        ForcedFault fault("shell walls");
        shelled = command({{"command", "shell"}, {"id", boxId}, {"thickness", 1}, {"faces", {0}}});
    }
    ASSERT_EQ(shelled["ok"], true) << shelled.dump();
    const json walls = command({{"command", "measure"}, {"ids", shelled["id"]}});
    EXPECT_EQ(walls["objects"][0]["valid"], true);
    EXPECT_EQ(walls["objects"][0]["closed"], true);
    EXPECT_NEAR(walls["volume"].get<double>(), 1000.0 - 8 * 8 * 9, 1e-3);
}

// The enclosed volume of a binary STL: the sum over its triangles of a . (b x c) / 6.
double stlVolume(const std::string& bytes) {
    if (bytes.size() < 84) return 0;
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 80, 4);
    if (bytes.size() < 84 + std::size_t(count) * 50) return 0;
    double volume = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        float v[9];
        std::memcpy(v, bytes.data() + 84 + std::size_t(i) * 50 + 12, sizeof v);
        volume += (v[0] * (v[4] * v[8] - v[5] * v[7]) - v[1] * (v[3] * v[8] - v[5] * v[6]) +
                   v[2] * (v[3] * v[7] - v[4] * v[6])) /
                  6.0;
    }
    return std::fabs(volume);
}

// A fault inside OpenCASCADE's boolean, past the road's own entry (on the
// boolean's own thread, or on a thread of OpenCASCADE's pool that the build
// spreads over): a union and a difference of solids fall to the closed-mesh road, which does them
// and says so. A fault of the mesher while a solid is meshed for casting
// leaves the export to the (coarser) meshes the solid is shown with. Either way the
// result is the right metal, and the commands after it work.
TEST(CrashRoads, AFaultInsideTheBooleanOrTheMesherLeavesTheWorkToTheOtherRoad) {
    const fs::path dir = vorlik_test::makeTempFolder("crash_roads_mesh");
    ASSERT_FALSE(dir.empty());
    Server server;
    auto command = [&](const json& c) { return value_of(server.model_tool("model_command", json{{"command", c}})); };
    auto box = [&](double at) {
        return command({{"command", "box"}, {"corner", {at, at, at}}, {"size", {10, 10, 10}}})["id"];
    };
    const std::string meshNote =
        "the solid kernel could not join these into a closed solid, so they were joined as one closed mesh";
    struct Case {
        const char* road;
        json run;  // on two overlapping boxes, ids filled in below
        double volume;
    };
    const Case cases[] = {
        {"boolean build", {{"command", "union"}}, 2000 - 125},
        {"boolean build", {{"command", "difference"}}, 1000 - 125},
        {"boolean pool", {{"command", "union"}}, 2000 - 125},
        {"boolean pool", {{"command", "difference"}}, 1000 - 125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.road) + " " + c.run["command"].get<std::string>());
        const json a = box(0), b = box(5);
        json run = c.run;
        if (run["command"] == "union")
            run["ids"] = {a, b};
        else
            run["ids"] = {a}, run["cutters"] = {b};
        json answer;
        {
            ForcedFault fault(c.road);
            answer = command(run);
        }
        ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
        EXPECT_EQ(answer.value("mesh", false), true) << answer.dump();
        const json measured = command({{"command", "measure"}, {"ids", {answer["id"]}}});
        ASSERT_EQ(measured.value("ok", false), true) << measured.dump();
        EXPECT_EQ(measured["objects"][0]["closed"], true);
        EXPECT_NEAR(measured["volume"].get<double>(), c.volume, 1e-6);
        if (run["command"] == "union") EXPECT_EQ(answer.value("note", ""), meshNote);
        command({{"command", "delete"}, {"ids", json::array({answer["id"]})}});
    }

    const json ball = command({{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}})["id"];
    const double ballVolume = 4.0 / 3 * M_PI * 125;
    json exported;
    {
        ForcedFault fault("meshing");
        exported = command({{"command", "export_stl"}, {"path", (dir / "shown.stl").string()}, {"ids", {ball}}});
    }
    ASSERT_EQ(exported.value("ok", false), true) << exported.dump();
    EXPECT_NEAR(stlVolume(vorlik_test::slurp(dir / "shown.stl")), ballVolume, 0.01 * ballVolume);
    // Unforced, the casting mesh is the solid's own, finer than the shown one.
    const json cast = command({{"command", "export_stl"}, {"path", (dir / "cast.stl").string()}, {"ids", {ball}}});
    ASSERT_EQ(cast.value("ok", false), true) << cast.dump();
    EXPECT_GT(cast["triangles"].get<int>(), exported["triangles"].get<int>());
    EXPECT_NEAR(stlVolume(vorlik_test::slurp(dir / "cast.stl")), ballVolume, 0.01 * ballVolume);
    fs::remove_all(dir);
}

// An oval signet head (an ellipse extruded, cut by the finger) whose shell
// with its top opened made OpenCASCADE's offset fault: through `vorlik
// model` the batch ends in the shell's failure, not in a signal.
TEST(CrashRoads, SignetHeadShellEndsWithoutASignal) {
    const fs::path dir = vorlik_test::makeTempFolder("crash_roads");
    ASSERT_FALSE(dir.empty());
    const json batch = json::array({
        {{"command", "ellipse"}, {"center", {0, 0, 0}}, {"x_radius", 6}, {"y_radius", 4.5}},
        {{"command", "extrude"}, {"ids", "$1"}, {"distance", 5}},
        {{"command", "cylinder"}, {"center", {-15, 0, -7}}, {"axis", {1, 0, 0}}, {"radius", 8.5}, {"height", 30}},
        {{"command", "difference"}, {"ids", "$2"}, {"cutters", "$3"}},
        {{"command", "shell"}, {"id", "$4"}, {"thickness", 0.3}, {"face_points", {{0, 0, 5}}}},
        {{"command", "measure"}, {"ids", "$5"}},
    });
    vorlik_test::writeFile(dir / "signet.json", batch.dump());
    const vorlik_test::Outcome r =
        vorlik_test::runProgram(VORLIK_EXE, {"model", "--run", (dir / "signet.json").string()}, dir);
    ASSERT_EQ(r.status, 0) << r.err << r.out.substr(0, 2000);
    const json summary = json::parse(r.out);
    const json& last = summary["results"].back();
    ASSERT_EQ(last.value("ok", false), true) << last.dump();
    EXPECT_EQ(last["objects"][0]["valid"], true);
    EXPECT_EQ(last["objects"][0]["closed"], true);
    // The head less the cavity: the oval offset inward by 0.3, above the
    // finger's cylinder grown by 0.3 (measured so on those roads).
    EXPECT_NEAR(last["volume"].get<double>(), 63.206, 0.07);
    fs::remove_all(dir);
}

// The forced fault through a real `vorlik mcp` process: the faulting call
// is answered with the command's failure, and the server answers the calls
// after it.
TEST(CrashRoads, AFaultInTheServerProcessIsAnsweredAndServingGoesOn) {
    const fs::path dir = vorlik_test::makeTempFolder("crash_roads_mcp");
    ASSERT_FALSE(dir.empty());
    const json commands[] = {
        {{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 2}},
        {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 10, 10}}},
        {{"command", "union"}, {"ids", {"nothing"}}},
        {{"command", "list"}},
    };
    std::string lines;
    int id = 0;
    for (const json& c : commands)
        lines += json{{"jsonrpc", "2.0"},
                      {"id", ++id},
                      {"method", "tools/call"},
                      {"params", {{"name", "model_command"}, {"arguments", {{"command", c}}}}}}
                     .dump() +
                 "\n";
    vorlik_test::writeFile(dir / "calls.jsonl", lines);
    const std::string exe = VORLIK_EXE;
    const vorlik_test::Outcome r = vorlik_test::runProgram(
        "/bin/sh", {"-c", "VORLIK_TEST_FAULT=box '" + exe + "' mcp < '" + (dir / "calls.jsonl").string() + "'"}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> answers;
    std::istringstream said(r.out);
    for (std::string line; std::getline(said, line);)
        if (!line.empty()) answers.push_back(json::parse(line));
    ASSERT_EQ(answers.size(), 4u) << r.out.substr(0, 2000);
    EXPECT_EQ(answers[0]["result"].value("isError", false), false) << answers[0].dump();
    EXPECT_EQ(answers[1]["result"].value("isError", false), true) << answers[1].dump();
    const std::string text = answers[1]["result"]["content"][0]["text"];
    EXPECT_NE(text.find(std::string("box failed: ") + kCrash), std::string::npos) << text;
    // The call after the fault is read and answered (here with its own
    // failure), and so is the one after that.
    EXPECT_EQ(answers[2]["result"].value("isError", false), true) << answers[2].dump();
    EXPECT_EQ(answers[3]["result"].value("isError", false), false) << answers[3].dump();
    const json listed = value_of(answers[3]["result"]);
    EXPECT_EQ(listed["objects"].size(), 1u) << "the ball alone" << listed.dump().substr(0, 1000);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vorlik::mcp
