// Inputs that ask for unbounded work or make invalid geometry, run through
// the program: each ends with its status and message, inside a memory
// bound, and quickly when it is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/threedm/codec.h"
#include "tests/apps/vorlik/hostile_files.h"
#include "tests/apps/vorlik/run_program.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test of the fixture holds its runs to this limit with a strict "less than", so the peak has
// to stay below 500 * 1024 = 512000 in the unit of peakKilobytes. The comparison is left out when
// kSanitized is set.
constexpr long kMostKilobytes = 500 * 1024;
// Only the cases of the first test that are marked as refusals are held to this time. Work that
// succeeds is limited by the kill time given to runMeasured alone.
constexpr double kRefusalSeconds = 2.0;

using vorlik_test::Measured;

// The program with its peak resident memory and wall time; killed after a
// minute.
Measured runMeasured(const std::vector<std::string>& words, const fs::path& dir) {
    // The program's path goes first, so callers pass only the arguments that follow it. Unlike the
    // runs in bounded_batch_test.cpp, no address cap is put in front: a case that takes too much
    // shows up in the measured peak.
    std::vector<std::string> text = {VORLIK_EXE};
    text.insert(text.end(), words.begin(), words.end());
    return vorlik_test::runMeasured(std::move(text), dir, 60);
}

// The parsed text of each tools/call reply on the server's output, by
// request id (1 to `calls`; index 0 unused); null where none came.
std::vector<json> toolReplies(const std::string& output, std::size_t calls) {
    // One slot more than there are calls lets a reply be stored under its own request id. The
    // slots start as null, so a call that got no answer stays null and is told apart from a parsed
    // reply.
    std::vector<json> replies(calls + 1);
    std::istringstream out(output);
    for (std::string line; std::getline(out, line);) {
        // With exceptions turned off, a line that is not JSON becomes a discarded value. That is
        // no object, so the check below skips it and the scan goes on.
        const json answer = json::parse(line, nullptr, false);
        // A non-negative integer read from text counts as unsigned in this library, which is how
        // the ids sent by the tests come back. A string, a negative or a fractional id is skipped,
        // so the conversion below cannot meet another type.
        if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_number_unsigned()) continue;
        const std::size_t n = answer["id"].get<std::size_t>();
        // The range check keeps a foreign id from indexing outside the vector. An answer that
        // carries no "result", such as a JSON-RPC error, leaves its slot null.
        if (n < 1 || n > calls || !answer.contains("result")) continue;
        const json& content = answer["result"]["content"];
        // Only the first content item is read, and its text is parsed as JSON a second time. Text
        // that is plain prose gives a discarded value, not null; is_object() is false for both, so
        // callers test with that.
        if (content.is_array() && !content.empty())
            replies[n] = json::parse(content[0].value("text", std::string()), nullptr, false);
    }
    return replies;
}

// Fixture that gives each test its own folder for inputs, models and saved files. Tests put input
// there with file() or model(), run the program, and judge its status, output and peak memory.
class BoundedWork : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("bounded");
        // A fatal failure here makes GoogleTest skip the test body, so no test goes on to write
        // its files under an empty path.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        // The overload with an error code reports a failed deletion through it and does not throw,
        // so a leftover file does not turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path file(const std::string& name, const std::string& text) const {
        // A second call with the same name replaces the earlier text. The loops count on this:
        // they write one batch name again for each case, which works because the run before has
        // ended by then.
        const fs::path path = dir / name;
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before a child process is given the path. Binary mode keeps
        // the PNG bytes as they are.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The model is made and written by a child process: a peak resident
    // size is kept across exec, so every program this process starts would
    // otherwise report at least the memory the model took here.
    template <typename Make>
    fs::path model(const std::string& name, Make make) const {
        // The path is worked out before the fork, so parent and child agree on it: the child
        // writes there and the parent returns it.
        const fs::path path = dir / name;
        const pid_t pid = fork();
        if (pid == 0) {
            std::string error;
            // make() is called in the child only, so the parent never holds the model. _exit ends
            // the child without running the test program's exit handlers or flushing its copied
            // output buffers, which could otherwise print the same text twice. The exit code is
            // the one thing handed back.
            _exit(gw::write3dm(make(), path.string(), error) ? 0 : 1);
        }
        int raw = 0;
        // The order of the tests matters: waitpid runs only if the fork gave a child, and `raw` is
        // examined only once waitpid has filled it. A child ended by a signal fails WIFEXITED. It
        // is an EXPECT because ASSERT cannot be used in a function that returns a value, so the
        // path is returned even after a failure.
        EXPECT_TRUE(pid > 0 && waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << name;
        return path;
    }
    // Set in SetUp and removed with all its content in TearDown. The const helpers only read it.
    fs::path dir;
};

// The error of the failed command of a batch summary, or "" when none failed.
std::string batchError(const std::string& out) {
    // Only the last result is examined, so this finds a failure when the failed command is the
    // last one listed. Output that is no summary, or has no results, gives "<no summary>", and a
    // failure without a text gives "<no error>". Neither is empty, so broken output cannot pass as
    // success. A result without "ok" counts as failed.
    const json summary = json::parse(out, nullptr, false);
    if (!summary.is_object() || !summary.contains("results") || summary["results"].empty()) return "<no summary>";
    const json& last = summary["results"].back();
    return last.value("ok", false) ? std::string() : last.value("error", std::string("<no error>"));
}

// The whole text against a pattern in which one "*" stands for any text.
bool matches(const std::string& text, const std::string& pattern) {
    // Only the first star is special; a later one would be compared as a plain character. Without
    // a star the two texts must be equal.
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) return text == pattern;
    const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    // The length test stops head and tail from sharing characters: for the pattern "ab*ba" the
    // text "aba" starts and ends correctly but has 3 characters where 4 are needed, so it does not
    // match. It also keeps the start position of the tail from going below zero. The star may
    // stand for nothing at all.
    return text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs each case once. For `model` the error is taken from the JSON summary and compared whole;
// for `render` and `report` the message only has to occur somewhere in what was written. The
// checks in the loop are EXPECTs, so one bad case does not hide the ones after it.
TEST_F(BoundedWork, RefusedAndBoundedCasesEndWithTheirStatusAndMessage) {
    // The models are built before the loop, so the time to make them is not part of a measured
    // run. Blocks nested 8 deep are used for the inserts that must succeed, and 12 deep for the
    // render that must find nothing to draw.
    const fs::path nested = model("nested.3dm", [] { return vorlik_test::nestedBlocks(8); });
    const fs::path deep = model("deep.3dm", [] { return vorlik_test::nestedBlocks(12); });
    const fs::path dense = model("dense.3dm", [] { return vorlik_test::denseSurface(400); });
    json inserts = json::array();
    // The same nested file is inserted ten times in one batch, so the memory limit is put to what
    // ten copies add up to.
    for (int i = 0; i < 10; ++i) inserts.push_back({{"command", "insert_file"}, {"path", nested.string()}});
    // A factor of 0 in y sends the points (0,0), (0,1), (1,1) to (0,0), (0,0), (1,0). The first
    // two then coincide, the same kind of curve that the repeated-point case is refused for, only
    // reached through a transform.
    const std::string flat =
        R"([{"command":"polyline","points":[[0,0],[0,1],[1,1]]},{"command":"scale","ids":"$1.id","center":[0,0],"factors":[1,0,1]}])";

    // One run of the program and what it must give. The struct is filled by position, so a new
    // field has to be added to each entry in the same place.
    struct Case {
        std::string what;
        std::vector<std::string> words;  // after the program; "@" is replaced by the batch file
        std::string batch;               // the batch for `model --run`, when one is run
        // The cases expect 2 where a command of a batch fails, 1 where the render itself fails,
        // and 0 for success.
        int status;
        // For a `model` run this is a pattern for the whole error, and an empty text demands that
        // no command failed. For the other runs it is a piece of text to find in either stream.
        std::string message;  // the failed command's error, or a text the program writes
        bool refusal;
    };
    // Several numbers sit just past a limit. A circle at x = 900000 with radius 200000 reaches
    // 1100000, past 1000000. Three copies spaced 9e5 put the last at 1800000, while a spacing of
    // 4e5 puts it at 800000 and is accepted. For the shank branch, 3240 degrees are 9 turns
    // against the 8 allowed on the finger, and 720 degrees are 2.
    const Case cases[] = {
        {"polyline with a repeated point", {"model", "--run", "@"},
         R"({"command":"polyline","points":[[0,0],[1,0],[1,0],[2,1]]})", 2,
         "command 1 (polyline): those points do not make a valid curve", true},
        {"circle of radius 1e-12", {"model", "--run", "@"}, R"({"command":"circle","center":[0,0],"radius":1e-12})",
         2, "command 1 (circle): those points do not make a valid curve", true},
        {"two-point curve_through 1e-13 long", {"model", "--run", "@"},
         R"({"command":"curve_through","points":[[1,1,1],[1,1,1.0000000000001]]})", 2,
         "command 1 (curve_through): those points do not make a valid curve", true},
        {"polyline scaled flat", {"model", "--run", "@"}, flat, 2,
         "command 2 (scale): object * cannot be transformed that way", true},
        {"circle of radius 1e300", {"model", "--run", "@"}, R"({"command":"circle","center":[0,0],"radius":1e300})",
         2, "command 1 (circle): radius must keep the circle within 1000000 mm", true},
        {"circle of radius 2e6", {"model", "--run", "@"}, R"({"command":"circle","center":[0,0],"radius":2e6})", 2,
         "command 1 (circle): radius must keep the circle within 1000000 mm", true},
        {"circle reaching past the bound", {"model", "--run", "@"},
         R"({"command":"circle","center":[900000,0],"radius":200000})", 2,
         "command 1 (circle): radius must keep the circle within 1000000 mm", true},
        {"ellipse of radius 1e300", {"model", "--run", "@"},
         R"({"command":"ellipse","center":[0,0],"x_radius":1e300,"y_radius":1})", 2,
         "command 1 (ellipse): radii must keep the ellipse within 1000000 mm", true},
        {"ellipse of radius 2e6", {"model", "--run", "@"},
         R"({"command":"ellipse","center":[0,0],"x_radius":1,"y_radius":2e6})", 2,
         "command 1 (ellipse): radii must keep the ellipse within 1000000 mm", true},
        {"blocks nested past the depth drawn", {"render", deep.string(), "-o", (dir / "pictures").string(),
                                                "--views", "top", "--size", "64x64"},
         "", 1, "render failed: nothing to render", true},
        {"one dense surface", {"report", dense.string()}, "", 0, "\"file_version\"", false},
        {"ten inserts of nested blocks", {"model", "--run", "@"}, inserts.dump(), 0, "", false},
        {"shank branch wound 28 times at one place", {"model", "--run", "@"},
         R"({"command":"shank_branch","path":[[0,0],[10000,1]]})", 2,
         "command 1 (shank_branch): the band runs over itself (between path points 0 and 1): give a 'path' that "
         "does not cross or come back over its own band",
         true},
        {"shank branch wound a million degrees", {"model", "--run", "@"},
         R"({"command":"shank_branch","path":[[0,0],[1000000,1]],"step":1000000})", 2,
         "command 1 (shank_branch): the path winds round the finger further than 5000 sections can follow "
         "(between points 0 and 1): shorten 'path'",
         true},
        {"shank branch coiled twice on the finger", {"model", "--run", "@"},
         R"([{"command":"shank_branch","path":[[0,-3],[360,0],[720,3]]},{"command":"measure","ids":"$1.id"}])", 0,
         "", false},
        {"shank branch coiled nine times on the finger", {"model", "--run", "@"},
         R"({"command":"shank_branch","path":[[0,0],[3240,27]]})", 2,
         "command 1 (shank_branch): the branch winds round the finger more than 8 times and lies on it: give a "
         "'lift' above 0 or a shorter 'path'",
         true},
        {"shank branch coiled 27 times off the finger", {"model", "--run", "@"},
         R"({"command":"shank_branch","path":[[0,0],[9720,81]],"lift":0.5})", 2,
         "command 1 (shank_branch): the branch has too many sections for the turns it makes round the finger: "
         "raise 'step' or shorten 'path'",
         true},
        {"sphere offset a million millimetres", {"model", "--run", "@"},
         R"([{"command":"sphere","center":[0,0,0],"radius":5},
             {"command":"offset_surface","ids":"$1.id","distance":1e6}])",
         2, "command 2 (offset_surface): 'distance' must keep object * within 1000000 mm", true},
        {"sphere shelled outwards 1e300", {"model", "--run", "@"},
         R"([{"command":"sphere","center":[0,0,0],"radius":5},
             {"command":"shell","id":"$1.id","thickness":1e300,"outward":true}])",
         2, "command 2 (shell): 'thickness' must keep object * within 1000000 mm", true},
        {"bar twisted a million degrees", {"model", "--run", "@"},
         R"([{"command":"box","corner":[-0.5,-0.5,0],"size":[1,1,20]},
             {"command":"twist","ids":"$1.id","axis_start":[0,0,0],"axis_end":[0,0,20],"angle":1000000}])",
         2,
         "command 2 (twist): object * is deformed more tightly than its surfaces can follow: deform it less, or "
         "along a longer axis",
         true},
        {"bar tapered ten million times", {"model", "--run", "@"},
         R"([{"command":"box","corner":[-0.5,-0.5,0],"size":[1,1,20]},
             {"command":"taper","ids":"$1.id","axis_start":[0,0,0],"axis_end":[0,0,20],"end_factor":1e7}])",
         2, "command 2 (taper): 'start_factor' and 'end_factor' must keep object * within 1000000 mm", true},
        {"line extended 1e300", {"model", "--run", "@"},
         R"([{"command":"line","from":[0,0,0],"to":[10,0,0]},{"command":"extend","id":"$1.id","length":1e300}])", 2,
         "command 2 (extend): 'length' must keep object * within 1000000 mm",
         true},
        {"blend of bulge 1e300", {"model", "--run", "@"},
         R"([{"command":"line","from":[0,0,0],"to":[10,0,0]},{"command":"line","from":[0,0,0],"to":[0,10,0]},
             {"command":"blend","ids":["$1.id","$2.id"],"ends":["end","end"],"bulge":1e300}])",
         2,
         "command 3 (blend): 'bulge' must keep object * within 1000000 mm",
         true},
        {"grid spaced 9e5", {"model", "--run", "@"},
         R"([{"command":"box","corner":[0,0,0],"size":[1,1,1]},
             {"command":"array_grid","ids":"$1.id","counts":[3,1],"spacing":[9e5,1]}])",
         2,
         "command 2 (array_grid): 'spacing' must keep object * within 1000000 mm",
         true},
        {"copies on a sphere scaled 1e300", {"model", "--run", "@"},
         R"([{"command":"sphere","center":[0,0,0],"radius":5},{"command":"box","corner":[0,0,0],"size":[1,1,1]},
             {"command":"array_surface","ids":"$2.id","surface":"$1.id","counts":[2,2],"scale":1e300}])",
         2,
         "command 3 (array_surface): 'scale' must keep object * within 1000000 mm",
         true},
        {"grid spaced 4e5, within the bound", {"model", "--run", "@"},
         R"([{"command":"box","corner":[0,0,0],"size":[1,1,1]},
             {"command":"array_grid","ids":"$1.id","counts":[3,1],"spacing":[4e5,1]}])",
         0, "", false},
        // Near the limits, still drawn.
        {"curves just above the readers' tolerance", {"model", "--run", "@"},
         R"([{"command":"circle","center":[0,0],"radius":1e-9},{"command":"polyline","points":[[0,0],[1e-9,0],[1,1]]},
             {"command":"ellipse","center":[0,0],"x_radius":1e6,"y_radius":1},{"command":"circle","center":[0,0],"radius":1e6}])",
         0, "", false},
    };
    for (const Case& c : cases) {
        // The words are copied because the table is const and "@" has to be replaced by a path
        // that is known only while the test runs.
        std::vector<std::string> words = c.words;
        for (std::string& w : words)
            if (w == "@") w = file("batch.json", c.batch).string();
        const Measured run = runMeasured(words, dir);
        // The exit status is checked apart from the message, since the right text with a wrong
        // status would still mislead a script. The start of the output is printed with a failure,
        // cut to 2000 characters.
        EXPECT_EQ(run.outcome.status, c.status) << c.what << "\n" << run.outcome.err << run.outcome.out.substr(0, 2000);
        // `model` reports a failed command inside the summary on its output stream, so the error
        // is taken from there. `render` and `report` have no such summary and go to the other
        // branch.
        if (c.words.front() == "model") {
            const std::string error = batchError(run.outcome.out);
            if (c.message.empty())
                EXPECT_EQ(error, "") << c.what;
            else
                EXPECT_TRUE(matches(error, c.message)) << c.what << ": " << error;
        } else {
            // Both streams are joined because the cases differ in where their text appears: one
            // expects a failure message, another a key of the report.
            const std::string said = run.outcome.err + run.outcome.out;
            EXPECT_NE(said.find(c.message), std::string::npos) << c.what << ": " << said.substr(0, 2000);
        }
        if (!vorlik_test::kSanitized) { EXPECT_LT(run.peakKilobytes, kMostKilobytes) << c.what; }
        // A refusal has to come early, so it must also be quick. Cases that are accepted may do
        // real work and are given no time here.
        if (c.refusal && !vorlik_test::kSanitized) {
            EXPECT_LT(run.seconds, kRefusalSeconds) << c.what;
        }
    }
}

// Sizes past what a stone or the model allows are refused with the key and
// its range, inside the memory bound; the same command a step inside the
// range still builds, and what it built is what the next command reads.
TEST_F(BoundedWork, SizeKeysPastTheirBoundAreRefusedAndInsideStillBuild) {
    // A stone of size 5 sets the limits that the messages below quote: the claw may be up to 1.6 ×
    // 5 = 8 mm, and prongs and bezel wall up to 5 mm. A change of this size means a change of
    // those texts.
    const std::string stone = R"({"command":"gem","at":[0,0,0],"size":5})";
    // The plate spans -5 to 5 in x and y and -1 to 0 in z, a volume of 100. The other box spans 2
    // to 8 and -2 to 1, a volume of 108. They share 3 × 3 × 1 = 9, so their union is 100 + 108 - 9
    // = 199 and the plate less the other box is 91, the volumes expected below.
    const std::string plate = R"({"command":"box","corner":[-5,-5,-1],"size":[10,10,1]})";
    const std::string other = R"({"command":"box","corner":[2,2,-2],"size":[6,6,3]})";
    // Gives a whole batch of two commands: the stone, then a head on it with the given keys. The
    // head is therefore command 2 in the messages and "$2" in a later reference.
    auto setting = [&](const std::string& keys) {
        return "[" + stone + R"(,{"command":"head","ids":["$1.id"],)" + keys + "}]";
    };
    // A box of surfaces without its top.
    const std::string openBox =
        R"([{"command":"rectangle","corner":[0,0,0],"opposite":[10,10,0]},
            {"command":"extrude","ids":"$1.id","distance":10,"cap":false},
            {"command":"planar_surface","ids":["$1.id"]},{"command":"join_surfaces","ids":["$2.id","$3.id"]})";
    // Writes the whole list of ids `times` times over as a JSON array: two ids and 100 give 200
    // entries, in the order first, second, first, second. Naming a body again must not change the
    // result.
    auto named = [](const std::vector<std::string>& ids, int times) {
        json list = json::array();
        for (int i = 0; i < times; ++i)
            for (const std::string& id : ids) list.push_back(id);
        return list.dump();
    };
    // One batch, its expected end, and optionally a command that reads the result. The last two
    // fields may be left out, and are then an empty text and 0.
    struct Case {
        std::string what;
        // With `readBack` set this must be a JSON array, because the extra command is put in
        // before its closing bracket.
        std::string batch;
        int status;
        std::string message;  // the failed command's error, "" when every command succeeded
        // References in it count the batch's own commands, so "$3.id" is the result of the third.
        // It also becomes the last result, the one examined after the run.
        std::string readBack;  // when set: a command appended after the batch that must succeed
        double volume = 0;     // a measure read back: the volume it finds, when not 0
    };
    // openBox leaves its array open, so its cases append the fifth command and the bracket. The
    // sphere at x = -600000 with radius 250000 is refused because twice the radius reaches
    // -1100000, while radius 499999 reaches 999998 and fits. The bar tapered to a hundredth has
    // end areas 1 and 0.0001, whose root product is 0.01, so its volume is 20 × (1 + 0.01 +
    // 0.0001) / 3, about 6.734.
    const Case cases[] = {
        {"claw thicker than the stone allows", setting(R"("claw":12)"), 2,
         "command 2 (head): 'claw' must be more than 0 and at most 8 mm (1.6 × the stone's width)", ""},
        {"claw of nothing", setting(R"("claw":0)"), 2,
         "command 2 (head): 'claw' must be more than 0 and at most 8 mm (1.6 × the stone's width)", ""},
        {"claw at the bound's edge", setting(R"("claw":8)"), 0, "", R"({"command":"checks"})"},
        {"rail fatter than the claws", setting(R"("rail":2)"), 2,
         "command 2 (head): 'rail' must be more than 0 and at most 0.55 mm (the claw's thickness)", ""},
        {"prongs of diameter 0", "[" + stone + R"(,{"command":"prongs","ids":["$1.id"],"diameter":0}])", 2,
         "command 2 (prongs): 'diameter' must be more than 0 and at most 5 mm (the stone's width, or 1 mm)", ""},
        {"prongs of diameter -1", "[" + stone + R"(,{"command":"prongs","ids":["$1.id"],"diameter":-1}])", 2,
         "command 2 (prongs): 'diameter' must be more than 0 and at most 5 mm (the stone's width, or 1 mm)", ""},
        {"prongs of diameter 1", "[" + stone + R"(,{"command":"prongs","ids":["$1.id"],"diameter":1}])", 0, "",
         R"({"command":"stones"})"},
        {"bezel wall of 1e6", "[" + stone + R"(,{"command":"bezel","ids":["$1.id"],"wall":1e6}])", 2,
         "command 2 (bezel): 'wall' must be more than -0.02 and at most 5 mm (the stone's width, or 1 mm)", ""},
        {"bezel wall inside the seat's clearance", "[" + stone + R"(,{"command":"bezel","ids":["$1.id"],"wall":-0.5}])",
         2, "command 2 (bezel): 'wall' must be more than -0.02 and at most 5 mm (the stone's width, or 1 mm)", ""},
        {"bezel wall of 1", "[" + stone + R"(,{"command":"bezel","ids":["$1.id"],"wall":1}])", 0, "",
         R"({"command":"measure","ids":"$2.id"})"},
        {"stone sunk 1e308 widths", "[" + plate + R"(,{"command":"gem","on":"$1.id","at":[0,0,0],"size":1.5,)"
                                                  R"("girdle_depth":1e308}])",
         2, "command 2 (gem): 'girdle_depth' must be -1 to 1 (a fraction of the stone's width)", ""},
        {"stone sunk a fifth of its width", "[" + plate + R"(,{"command":"gem","on":"$1.id","at":[0,0,0],)"
                                                          R"("size":1.5,"girdle_depth":0.2}])",
         0, "", R"({"command":"stones"})"},
        {"union naming each body a hundred times",
         "[" + plate + "," + other + R"(,{"command":"union","ids":)" + named({"$1.id", "$2.id"}, 100) + "}]", 0, "",
         R"({"command":"measure","ids":"$3.id"})", 199},
        {"difference with one cutter named a hundred times",
         "[" + plate + "," + other + R"(,{"command":"difference","ids":"$1.id","cutters":)" + named({"$2.id"}, 100) +
             "}]",
         0, "", R"({"command":"measure","ids":"$3.id"})", 91},
        {"union naming one body only, twice", "[" + plate + R"(,{"command":"union","ids":)" + named({"$1.id"}, 2) + "}]",
         2, "command 2 (union): 'ids' needs at least 2 object ids", ""},
        {"pave of 0.2 mm stones on a 6 mm face",
         R"([{"command":"cylinder","center":[0,0,0],"radius":3,"height":1},
             {"command":"pave","id":"$1.id","face_points":[[0,0,1]],"size":0.2}])",
         2,
         "command 2 (pave): 'size' must be at least 0.50 mm (the smallest pavé stone set by hand): give a larger "
         "'size'",
         ""},
        {"pave of 0.5 mm stones on a 100 mm plate",
         R"([{"command":"box","corner":[0,0,0],"size":[100,100,1]},
             {"command":"pave","id":"$1.id","face_points":[[50,50,1]],"size":0.5}])",
         2,
         "command 2 (pave): too many stones: about * of 0.50 mm would cover these faces (one pavé sets at most 5000): "
         "give a larger 'size'",
         ""},
        {"pave of 1 mm stones on a 6 mm face",
         R"([{"command":"cylinder","center":[0,0,0],"radius":3,"height":1},
             {"command":"pave","id":"$1.id","face_points":[[0,0,1]],"size":1}])",
         0, "", R"({"command":"stones"})"},
        {"sphere of radius 1e9", R"([{"command":"sphere","center":[0,0,0],"radius":1e9}])", 2,
         "command 1 (sphere): 'radius' must keep the sphere within 1000000 mm", ""},
        {"cylinder of height 2^64", R"([{"command":"cylinder","center":[0,0,0],"radius":1,"height":1.8446744073709552e19}])",
         2, "command 1 (cylinder): 'radius' and 'height' must keep the cylinder within 1000000 mm", ""},
        {"torus reaching past the bound", R"([{"command":"torus","center":[999000,0,0],"major_radius":2000,"minor_radius":1}])",
         2, "command 1 (torus): 'major_radius' and 'minor_radius' must keep the torus within 1000000 mm", ""},
        {"sphere of radius 10", R"([{"command":"sphere","center":[0,0,0],"radius":10}])", 0, "",
         R"({"command":"measure","ids":"$1.id"})"},
        // A full turn keeps control points out to twice its radius: round
        // solids and faces grown past half the bound are refused by the key
        // that sized them, before anything is built or meshed.
        {"sphere of radius 999999", R"([{"command":"sphere","center":[0,0,0],"radius":999999}])", 2,
         "command 1 (sphere): 'radius' must keep the sphere within 1000000 mm", ""},
        {"sphere of radius 250000 a little off the origin",
         R"([{"command":"sphere","center":[-600000,0,0],"radius":250000}])", 2,
         "command 1 (sphere): 'radius' must keep the sphere within 1000000 mm", ""},
        {"sphere of radius 499999", R"([{"command":"sphere","center":[0,0,0],"radius":499999}])", 0, "",
         R"({"command":"measure","ids":"$1.id"})"},
        {"cylinder of radius 600000", R"([{"command":"cylinder","center":[0,0,0],"radius":600000,"height":1}])", 2,
         "command 1 (cylinder): 'radius' and 'height' must keep the cylinder within 1000000 mm", ""},
        {"cone of radius 600000", R"([{"command":"cone","center":[0,0,0],"radius":600000,"height":1}])", 2,
         "command 1 (cone): 'radius', 'top_radius' and 'height' must keep the cone within 1000000 mm", ""},
        {"sphere shelled outwards 999990",
         R"([{"command":"sphere","center":[0,0,0],"radius":5},
             {"command":"shell","id":"$1.id","thickness":999990,"outward":true}])",
         2, "command 2 (shell): 'thickness' must keep object * within 1000000 mm", ""},
        {"sphere offset 999990",
         R"([{"command":"sphere","center":[0,0,0],"radius":5},
             {"command":"offset_surface","ids":"$1.id","distance":999990}])",
         2, "command 2 (offset_surface): 'distance' must keep object * within 1000000 mm", ""},
        {"sphere shelled outwards 0.01",
         R"([{"command":"sphere","center":[0,0,0],"radius":5},
             {"command":"shell","id":"$1.id","thickness":0.01,"outward":true}])",
         0, "", R"({"command":"measure","ids":"$2.id"})"},
        {"sphere shelled outwards 1",
         R"([{"command":"sphere","center":[0,0,0],"radius":5},
             {"command":"shell","id":"$1.id","thickness":1,"outward":true}])",
         0, "", R"({"command":"measure","ids":"$2.id"})"},
        // A taper factor at or next to 0 draws the bar's end to a line.
        {"bar tapered to nothing",
         R"([{"command":"box","corner":[-0.5,-0.5,0],"size":[1,1,20]},
             {"command":"taper","ids":"$1.id","axis_start":[0,0,0],"axis_end":[0,0,20],"end_factor":0}])",
         2,
         "command 2 (taper): object * shrinks to nothing at the end of the axis: give 'end_factor' a value further "
         "from 0",
         ""},
        {"bar tapered to 1e-300",
         R"([{"command":"box","corner":[-0.5,-0.5,0],"size":[1,1,20]},
             {"command":"taper","ids":"$1.id","axis_start":[0,0,0],"axis_end":[0,0,20],"end_factor":1e-300}])",
         2,
         "command 2 (taper): object * shrinks to nothing at the end of the axis: give 'end_factor' a value further "
         "from 0",
         ""},
        {"bar tapered from nothing",
         R"([{"command":"box","corner":[-0.5,-0.5,0],"size":[1,1,20]},
             {"command":"taper","ids":"$1.id","axis_start":[0,0,0],"axis_end":[0,0,20],"start_factor":0,
              "end_factor":2}])",
         2,
         "command 2 (taper): object * shrinks to nothing at the start of the axis: give 'start_factor' a value "
         "further from 0",
         ""},
        {"bar tapered to a hundredth",
         R"([{"command":"box","corner":[-0.5,-0.5,0],"size":[1,1,20]},
             {"command":"taper","ids":"$1.id","axis_start":[0,0,0],"axis_end":[0,0,20],"end_factor":0.01}])",
         0, "", R"({"command":"measure","ids":"$2.ids"})", 20.0 * (1 + 0.01 + 0.0001) / 3},
        // A box without its top: the remesh at the piece's own voxel leaves
        // it open, and thickening rebuilds it through that same field.
        {"open box thickened", openBox + R"(,{"command":"sculpt","id":"$4.id","ops":[{"command":"thicken","amount":0.5}]}])",
         2,
         "command 5 (sculpt): the object could not be made a closed sculpt: the mesh had holes (* open columns): "
         "the remesh may show streaks; close it with add_shapes or remesh a closed copy, or give a larger 'voxel'",
         ""},
        {"open box symmetrized", openBox + R"(,{"command":"sculpt","id":"$4.id","ops":[{"command":"symmetrize"}]}])",
         2,
         "command 5 (sculpt): the object could not be made a closed sculpt: the mesh had holes (* open columns): "
         "the remesh may show streaks; close it with add_shapes or remesh a closed copy, or give a larger 'voxel'",
         ""},
        {"open box thickened at a larger voxel",
         openBox + R"(,{"command":"sculpt","id":"$4.id","voxel":0.15,"ops":[{"command":"thicken","amount":0.5}]}])",
         0, "", R"({"command":"measure","ids":"$5.id"})"},
    };
    for (const Case& c : cases) {
        std::string batch = c.batch;
        // Cuts the batch at its last bracket and closes it again after the added command: "[A]"
        // with the command R becomes "[A,R]". A batch without a command to add is run as it is
        // written.
        if (!c.readBack.empty()) batch = batch.substr(0, batch.rfind(']')) + "," + c.readBack + "]";
        const Measured run = runMeasured({"model", "--run", file("sizes.json", batch).string()}, dir);
        EXPECT_EQ(run.outcome.status, c.status) << c.what << "\n" << run.outcome.err << run.outcome.out.substr(0, 2000);
        const std::string error = batchError(run.outcome.out);
        // An empty message asks for no error at all. It cannot be given to matches() as a pattern
        // for "anything", so the two meanings are kept apart here.
        EXPECT_TRUE(c.message.empty() ? error.empty() : matches(error, c.message)) << c.what << ": " << error;
        if (!vorlik_test::kSanitized) { EXPECT_LT(run.peakKilobytes, kMostKilobytes) << c.what; }
        // A refused case ends here, as its batch made nothing to read. What follows takes the last
        // result to be that of the command added to the batch.
        if (c.readBack.empty()) continue;
        const json summary = json::parse(run.outcome.out, nullptr, false);
        // Fatal, unlike the checks above, because the next lines index into "results". It ends the
        // whole test, not only this case.
        ASSERT_TRUE(summary.is_object() && summary.contains("results")) << c.what;
        const json last = summary["results"].back();
        EXPECT_EQ(last.value("ok", false), true) << c.what << ": " << last.dump().substr(0, 1000);
        // Which checks apply depends on the command that read the result back, so a new kind of
        // `readBack` gets only the "ok" check above until a branch is added for it.
        if (last.value("command", "") == "measure") {
            for (const json& o : last["objects"]) {
                // Missing fields fall back to false, so an object that does not report itself
                // closed and valid fails.
                EXPECT_EQ(o.value("closed", false), true) << c.what;
                EXPECT_EQ(o.value("valid", false), true) << c.what;
            }
            // Applies to each measured case, with or without a known volume, so an empty or
            // inside-out solid is caught where no exact number is given.
            EXPECT_GT(last.value("volume", 0.0), 0.0) << c.what;
            // The tolerance is relative: one millionth of the expected volume, which for 199 is
            // about 0.0002.
            if (c.volume != 0) { EXPECT_NEAR(last.value("volume", 0.0), c.volume, 1e-6 * c.volume) << c.what; }
        }
        // Of the checks listed, only "closed_metal" has to be ok. The others may report what they
        // like about a lone head without failing this case.
        if (last.value("command", "") == "checks")
            for (const json& check : last["checks"])
                if (check.value("check", "") == "closed_metal") EXPECT_EQ(check.value("ok", false), true) << c.what;
        // The stones must still be found after the command that worked on them or placed them, so
        // an empty list is a failure.
        if (last.value("command", "") == "stones") EXPECT_FALSE(last["stones"].empty()) << c.what;
    }
}

// A PNG of grey pixels, stored without compression; with `headerOnly` the
// header claims the size but the pixel data is cut short, so only a reader
// that decodes notices.
std::string greyPng(std::uint32_t width, std::uint32_t height, bool headerOnly,
                    const std::function<bool(std::uint32_t, std::uint32_t)>& dark = {}) {
    // The CRC-32 that PNG requires for its chunks, computed bit by bit. `0u - (c & 1u)` is all
    // ones when the lowest bit is set and 0 otherwise, so the polynomial is mixed in only for a
    // set bit. Starting from all ones and inverting at the end are part of the definition; without
    // them a decoder rejects the chunk.
    auto crc = [](const std::string& bytes) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (const unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // PNG stores its integers with the highest byte first, whatever the machine's own order: 600
    // becomes 00 00 02 58.
    auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // The length counts the data alone, but the checksum covers the type and the data. Mixing up
    // the two would make the file unreadable for the wrong reason.
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(std::uint32_t(data.size())) + type + data + be32(crc(type + data));
    };
    // White with dark pixels where asked, else a dark square in the middle
    // third.
    std::string raw;
    // With `headerOnly` a single row is made, so a picture of 10000 x 10000 costs about ten
    // thousand bytes here and not a hundred million.
    for (std::uint32_t y = 0; y < (headerOnly ? 1 : height); ++y) {
        // Each row starts with its filter byte, where 0 means the pixels are stored unfiltered. A
        // row is therefore width + 1 bytes long.
        raw += '\0';
        for (std::uint32_t x = 0; x < width; ++x) {
            // Without a function the middle third is dark in integer arithmetic: for 60 x 40
            // pixels, x from 20 to 39 and y from 13 to 25.
            const bool inside = dark ? dark(x, y)
                                     : x >= width / 3 && x < 2 * width / 3 && y >= height / 3 && y < 2 * height / 3;
            raw += char(inside ? 0 : 255);
        }
    }
    // The Adler-32 checksum that ends a zlib stream, taken over the uncompressed bytes including
    // the filter bytes. The sum `a` starts at 1 and `b` adds up the values of `a`.
    std::uint32_t a = 1, b = 0;
    for (const unsigned char v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    // The zlib header. Read as one number its two bytes are 30721 = 31 × 991, and a decoder checks
    // that it divides by 31.
    std::string z = "\x78\x01";
    // A stored block has a 16-bit length, so it holds 65535 bytes at most and longer data is
    // split: 600 rows of 601 bytes are 360600 bytes in 6 blocks. The test for `at == 0` gives even
    // empty data one block, which the format needs.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // The first byte of a block is 1 for the last one and 0 before it; its type bits stay 0,
        // meaning "stored". Length and complement follow, low byte first. For the 60 x 40 picture,
        // 40 × 61 = 2440 bytes are 0x0988, so the block starts 01 88 09 77 F6.
        z += char(at + n >= raw.size() ? 1 : 0);
        z += char(n & 0xFF);
        z += char(n >> 8);
        z += char(~n & 0xFF);
        z += char((~n >> 8) & 0xFF);
        z += raw.substr(at, n);
        if (at + n >= raw.size()) break;
    }
    z += be32((b << 16) | a);
    // After the size come 8 bits a sample, colour type 0 for grey, and 0 for compression, filter
    // and interlacing. The row layout above depends on these: one byte a pixel and rows from top
    // to bottom.
    const std::string header = be32(width) + be32(height) + std::string{8, 0, 0, 0, 0};
    // The cut to 40 bytes is made before the chunk is wrapped, so its length and checksum agree
    // with the short data. The damage comes to light only when the pixels are unpacked, which is
    // what tells a reader of the header from a reader of the picture.
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", headerOnly ? z.substr(0, 40) : z) +
           chunk("IEND", "");
}

// A relief of a picture whose grid would pass the mesher's cap is refused
// from the picture's header, before its pixels are read; a picture that
// fits is still read in full, and what it makes is measured.
TEST_F(BoundedWork, AReliefTooFineForItsPictureIsRefusedBeforeThePictureIsRead) {
    // The large picture has a true header but no usable pixels. If the program read the pixels
    // before checking the grid, it would report an unreadable image and not too many cells, so the
    // message shows the order of the two steps.
    const fs::path huge = file("huge.png", greyPng(10000, 10000, true));
    const fs::path small = file("small.png", greyPng(60, 40, false));
    struct Case {
        std::string what;
        std::string batch;
        int status;
        std::string message;
    };
    const std::string tooMany =
        "command 1 (relief): relief: too many cells at this resolution (raise 'resolution' or crop the picture or "
        "lower 'width')";
    // The grid follows from width over resolution: 100 / 0.01 is 10000 cells a side for the square
    // picture, and 60 / 0.001 by 40 / 0.001 is 60000 x 40000 for the small one. At width 10 and
    // resolution 0.2 the grid is only 50 x 50, so the size check passes and the cut-off pixels are
    // what stops the command.
    const Case cases[] = {
        {"100 million pixels at 0.01 mm",
         R"({"command":"relief","image":")" + huge.string() + R"(","width":100,"resolution":0.01})", 2, tooMany},
        {"100 million pixels, no mask, at 0.01 mm",
         R"({"command":"relief","image":")" + huge.string() + R"(","width":100,"resolution":0.01,"mask":"none"})", 2,
         tooMany},
        {"a small picture relieved at 0.001 mm",
         R"({"command":"relief","image":")" + small.string() + R"(","width":60,"resolution":0.001})", 2, tooMany},
        // The header's size alone does not pass a picture: its pixels are
        // still read, and a cut-off picture is reported as unreadable.
        {"100 million pixels at a grid that fits",
         R"({"command":"relief","image":")" + huge.string() + R"(","width":10,"resolution":0.2})", 2,
         "command 1 (relief): cannot read the image '" + huge.string() + "' (*); use a PNG or JPEG"},
        {"a small picture, then measured",
         R"([{"command":"relief","image":")" + small.string() +
             R"(","width":12,"depth":1,"mask":"none"},{"command":"measure","ids":"$1.id"}])",
         0, ""},
    };
    for (const Case& c : cases) {
        // Some cases give a lone command object and one an array. Both are passed to --run as they
        // stand, and the message calls the lone one command 1.
        const Measured run = runMeasured({"model", "--run", file("batch.json", c.batch).string()}, dir);
        EXPECT_EQ(run.outcome.status, c.status) << c.what << "\n" << run.outcome.err << run.outcome.out.substr(0, 2000);
        const std::string error = batchError(run.outcome.out);
        EXPECT_TRUE(c.message.empty() ? error.empty() : matches(error, c.message)) << c.what << ": " << error;
        // Only the successful case has a second result to read, and it is the measure. Its volume
        // has to exceed 12 × 8 × 0.5 = 48 mm³, so a relief that lost its base would fail.
        if (c.status == 0) {
            const json summary = json::parse(run.outcome.out);
            // At least the 0.5 mm base under the 12 x 8 mm picture.
            EXPECT_GT(summary["results"][1].value("volume", 0.0), 12.0 * 8.0 * 0.5) << c.what;
        }
        if (!vorlik_test::kSanitized) { EXPECT_LT(run.peakKilobytes, kMostKilobytes) << c.what; }
    }
}

// Tracing every piece of a speckled picture: every piece larger than
// 'min_hole' in mm² is kept however few pixels it has, and a picture that
// traces into more pieces than a trace may give is refused with the key to
// change.
TEST_F(BoundedWork, TracingEveryPieceKeepsWhatMinHoleKeepsAndRefusesPastTheMostPieces) {
    // 3 x 3 dots every 6 pixels: 10,000 pieces.
    const fs::path dots = file("dots.png", greyPng(600, 600, false, [](std::uint32_t x, std::uint32_t y) {
        // The pattern repeats every 6 pixels, 100 times across and 100 times down, which gives the
        // 10000 pieces the message must name. The gap of 3 pixels keeps neighbours apart.
        return x % 6 < 3 && y % 6 < 3;
    }));
    // Single-pixel noise every third pixel round a 40 x 40 square.
    const fs::path noisy = file("noisy.png", greyPng(600, 600, false, [](std::uint32_t x, std::uint32_t y) {
        const bool square = x >= 280 && x < 320 && y >= 280 && y < 320;
        // The sum with 7 * y drops one in five of the 200 x 200 grid places, which leaves about
        // 32000 specks, far more than the 2000 allowed. The square is the one piece that has to
        // survive when 'min_hole' removes the noise.
        return square || (x % 3 == 0 && y % 3 == 0 && (x + 7 * y) % 5 != 0);
    }));
    // Thirty 5 x 5 squares.
    const fs::path few = file("few.png", greyPng(600, 600, false, [](std::uint32_t x, std::uint32_t y) {
        // Squares start at x = 40, 140 and so on to 540, and at y = 40, 160 and so on to 520: 6
        // columns by 5 rows.
        return x % 100 >= 40 && x % 100 < 45 && y % 120 >= 40 && y % 120 < 45;
    }));
    // A 40 x 40 square and four 2 x 2 dots well clear of it.
    const fs::path specks = file("specks.png", greyPng(200, 200, false, [](std::uint32_t x, std::uint32_t y) {
        const bool square = x >= 80 && x < 120 && y >= 80 && y < 120;
        // The two column pairs and two row pairs cross at four places, so there are four dots.
        // With the square that makes the 5 pieces expected when 'min_hole' keeps them all.
        const bool dot = (x == 20 || x == 21 || x == 170 || x == 171) && (y == 20 || y == 21 || y == 170 || y == 171);
        return square || dot;
    }));
    struct Case {
        std::string what;
        fs::path picture;
        std::string scale;  // the trace's scale and 'min_hole'
        int status;
        std::string message;
        // Compared only when the case succeeds; refused cases carry 0 as a filler.
        int pieces;
    };
    // The pairs use one picture with different settings, so only 'min_hole' can explain the
    // difference. A dot of 2 x 2 pixels at 0.5 mm is 1 mm²: above 0.05, so 5 pieces remain, and
    // below 3, so only the square does.
    const Case cases[] = {
        {"10,000 dots", dots, R"("width":30)", 2,
         "command 1 (trace_image): the picture traces into 10000 pieces, more than 2000 (each at least * mm²): give "
         "'pieces' largest, a larger 'min_hole', or erase the clutter",
         0},
        // Each noise pixel is about 0.56 mm² at 0.75 mm a pixel (a little
        // more once the picture is enlarged and smoothed for tracing).
        {"a square in single-pixel noise", noisy, R"("width":30)", 2,
         "command 1 (trace_image): the picture traces into * pieces, more than 2000 (each at least 0.4 mm²): give "
         "'pieces' largest, a larger 'min_hole', or erase the clutter",
         0},
        {"a square in single-pixel noise under 'min_hole'", noisy, R"("width":30,"min_hole":2)", 0, "", 1},
        {"thirty small squares", few, R"("width":30)", 0, "", 30},
        // 2 x 2 pixels at 0.5 mm a pixel: 1 mm² each (under 2 mm² as the
        // enlarged picture traces them).
        {"2 x 2 pixel dots of 1 mm²", specks, R"("pixel_mm":0.5,"min_hole":0.05)", 0, "", 5},
        {"2 x 2 pixel dots under 'min_hole'", specks, R"("pixel_mm":0.5,"min_hole":3)", 0, "", 1},
    };
    for (const Case& c : cases) {
        // Each case asks for all pieces, since taking the largest would avoid both the limit and
        // the small pieces under test. The second command measures every curve that the first one
        // made.
        const std::string batch = R"([{"command":"trace_image","path":")" + c.picture.string() + R"(",)" + c.scale +
                                  R"(,"pieces":"all"},{"command":"measure","ids":"$1.ids"}])";
        const Measured run = runMeasured({"model", "--run", file("batch.json", batch).string()}, dir);
        EXPECT_EQ(run.outcome.status, c.status) << c.what << "\n" << run.outcome.err << run.outcome.out.substr(0, 2000);
        const std::string error = batchError(run.outcome.out);
        EXPECT_TRUE(c.message.empty() ? error.empty() : matches(error, c.message)) << c.what << ": " << error;
        // The results are opened only after a success, because a refused trace leaves no second
        // result to index. The failure itself has been recorded above.
        if (c.status == 0 && error.empty()) {
            const json summary = json::parse(run.outcome.out);
            // The default of -1 can equal no expected count, so a result that lacks the field
            // fails.
            EXPECT_EQ(summary["results"][0].value("pieces", -1), c.pieces) << c.what;
            // The next command reads every traced curve.
            EXPECT_EQ(summary["results"][1]["objects"].size(), summary["results"][0]["ids"].size()) << c.what;
        }
        if (!vorlik_test::kSanitized) { EXPECT_LT(run.peakKilobytes, kMostKilobytes) << c.what; }
    }
}

// Primitives as large as the model holds comfortably are meshed within the
// memory bound, and what they make measures as the shape it is.
TEST_F(BoundedWork, PrimitivesOfAMetreAreMeshedWithinTheMemoryBound) {
    constexpr double kPi = 3.14159265358979323846;
    struct Case {
        std::string what;
        std::string make;
        double volume;
    };
    // The expected volumes are the exact formulas: 4/3 π r³ with r = 1000 gives 4/3 π × 1e9, the
    // cylinder's π × 1000² × 1000 gives π × 1e9, and the sphere of radius 2 gives 4/3 π × 8, about
    // 33.5.
    const Case cases[] = {
        {"sphere of radius 1000", R"({"command":"sphere","center":[0,0,0],"radius":1000})", 4.0 / 3.0 * kPi * 1e9},
        {"cylinder of radius 1000", R"({"command":"cylinder","center":[5,0,0],"radius":1000,"height":1000})",
         kPi * 1e9},
        {"small sphere beside a large one",
         R"({"command":"sphere","center":[3000,0,0],"radius":2})", 4.0 / 3.0 * kPi * 8},
    };
    for (const Case& c : cases) {
        const std::string batch = "[" + c.make + R"(,{"command":"measure","ids":"$1.id"}])";
        const Measured run = runMeasured({"model", "--run", file("batch.json", batch).string()}, dir);
        EXPECT_EQ(run.outcome.status, 0) << c.what << "\n" << run.outcome.err << run.outcome.out.substr(0, 2000);
        EXPECT_EQ(batchError(run.outcome.out), "") << c.what;
        const json summary = json::parse(run.outcome.out, nullptr, false);
        // Both results must be there before the second is indexed, so a shorter summary ends the
        // test at this point.
        ASSERT_TRUE(summary.is_object() && summary["results"].size() == 2) << c.what;
        // One part in a thousand, relative to the shape, so the same check suits a volume of 33.5
        // and one of four thousand million.
        EXPECT_NEAR(summary["results"][1].value("volume", 0.0), c.volume, 1e-3 * c.volume) << c.what;
        if (!vorlik_test::kSanitized) { EXPECT_LT(run.peakKilobytes, kMostKilobytes) << c.what; }
    }
}


}  // namespace

namespace {

// A binary STL of the triangles, each three corners.
std::string stlOf(const std::vector<std::array<std::array<float, 3>, 3>>& triangles) {
    // Binary STL starts with 80 header bytes, which are left zero here, then a 4-byte count, then
    // 50 bytes a triangle: 12 for the normal, 36 for the corners and 2 for the attribute. Four
    // triangles make 84 + 200 = 284 bytes.
    std::string bytes(80, '\0');
    // Copies the values as they lie in memory. STL is little-endian, so this gives a correct file
    // on a little-endian machine.
    const auto put = [&](const void* p, std::size_t n) { bytes.append(static_cast<const char*>(p), n); };
    const std::uint32_t count = std::uint32_t(triangles.size());
    put(&count, 4);
    for (const auto& t : triangles) {
        // The normal is left at zero, so the facing of a triangle is given by the order of its
        // corners alone.
        const float normal[3] = {0, 0, 0};
        put(normal, 12);
        for (const auto& corner : t) put(corner.data(), 12);
        const std::uint16_t attribute = 0;
        put(&attribute, 2);
    }
    return bytes;
}

// The error a failed sculpt reply or batch result carries, "" when it
// succeeded.
std::string errorOf(const json& reply) {
    // Follows the same rule as batchError: only an explicit true counts as success. A null or
    // unparsed reply gives "<no reply>", so a call that was never answered is not taken for one
    // that worked.
    if (reply.is_object() && reply.value("ok", false) == true) return {};
    return reply.is_object() ? reply.value("error", std::string("<no error>")) : std::string("<no reply>");
}

}  // namespace

// Sculpt calls that ran for minutes or took gigabytes answer inside the
// bounds, through the command line and through the agent server, and the
// session's next call still works.
TEST_F(BoundedWork, SculptCasesAnswerInsideTheBoundsAndTheNextCallWorks) {
    // Still an ordinary non-zero float, so the corners stay distinct in the file. Products of two
    // edges, about 1e-60, are too small for a float, which makes the shape hard on code that
    // divides by an area.
    constexpr float kTiny = 1e-30f;
    const fs::path tetrahedron = dir / "tetrahedron.stl";
    {
        const std::array<float, 3> a{0, 0, 0}, b{kTiny, 0, 0}, c{0, kTiny, 0}, d{0, 0, kTiny};
        // The corners run counter-clockwise seen from outside, and each edge is used once in
        // either direction by two faces. The solid is therefore closed, and its size is the only
        // unusual thing about it.
        std::ofstream(tetrahedron, std::ios::binary) << stlOf({{a, c, b}, {a, b, d}, {a, d, c}, {b, c, d}});
    }
    const fs::path fan = dir / "fan.stl";
    {
        std::vector<std::array<std::array<float, 3>, 3>> triangles;
        constexpr int kFan = 10000;
        for (int i = 0; i < kFan; ++i) {
            // The end angle of one triangle is computed by the same expression as the start angle
            // of the next, so the shared corners are equal bit for bit. All 10000 triangles meet
            // in the corner at the origin, which makes that one vertex very costly for work done
            // per neighbour.
            const double t0 = 2 * M_PI * i / kFan, t1 = 2 * M_PI * (i + 1) / kFan;
            triangles.push_back({{{0, 0, 0},
                                  {float(10 * std::cos(t0)), float(10 * std::sin(t0)), 0},
                                  {float(10 * std::cos(t1)), float(10 * std::sin(t1)), 0}}});
        }
        std::ofstream(fan, std::ios::binary) << stlOf(triangles);
    }
    json crowd = json::array();
    // The centres run from 0 to 199.99 mm in steps of 0.01, and each sphere is 1 mm across, so a
    // place on the axis away from the ends lies inside about 100 of them.
    for (int i = 0; i < 20000; ++i) crowd.push_back({{"shape", "sphere"}, {"radius", 0.5}, {"center", {i * 0.01, 0, 0}}});

    struct Case {
        std::string what;
        json ops;
        // Written without the "command 1 (sculpt): " in front, which both checks below add, so one
        // text serves the command line and the server.
        std::string error;  // "" when the call succeeds; one "*" stands for any text
    };
    // The depth of the braces matters: the JSON library turns a list of pairs that start with a
    // string into an object, and other lists into an array. The outer pair of braces is what keeps
    // a single operation an array of one object.
    const Case cases[] = {
        {"hollow of a tetrahedron 1e-30 mm across",
         {{{"command", "import"}, {"path", tetrahedron.string()}}, {{"command", "hollow"}, {"thickness", 0.3}}},
         "op 2 (hollow): the object is only 1e-30 mm across, smaller than one voxel of 0.002 mm: scale it up, or "
         "give a smaller 'voxel'"},
        {"thicken of a 10 mm sphere by 10000",
         {{{"command", "primitive"}, {"shape", "sphere"}, {"radius", 5}}, {{"command", "thicken"}, {"amount", 10000}}},
         "op 2 (thicken): a band of * mm at a voxel of 0.0625 mm is too much work for this object: give a smaller "
         "'amount' or a larger 'voxel'"},
        {"blockout of 20000 spheres heaped 0.01 mm apart",
         {{{"command", "blockout"}, {"parts", crowd}, {"voxel", 0.1}}},
         "op 1 (blockout): the shapes' 20000 parts crowd too thickly round their surface to sample at a voxel of 0.1 "
         "mm: give fewer 'parts' or a larger 'voxel'"},
        {"wall thickness of a fan of 10000 triangles round one vertex",
         {{{"command", "import"}, {"path", fan.string()}}, {{"command", "thickness"}}}, ""},
    };
    // A small call with a known good outcome, sent after each case. It shows that the session is
    // still usable after a refusal as well as after a success.
    const json next = {{"command", "sculpt"}, {"ops", {{{"command", "primitive"}, {"shape", "sphere"}, {"radius", 2}}}}};
    for (const Case& c : cases) {
        const json call = {{"command", "sculpt"}, {"ops", c.ops}};
        // The command line: the call alone, its status, message and peak.
        const fs::path batch = file("sculpt.json", json::array({call}).dump());
        const Measured run = runMeasured({"model", "--run", batch.string()}, dir);
        // On the command line a refused operation is a failed command, so the status is 2; the
        // operation's own number appears only inside the message.
        EXPECT_EQ(run.outcome.status, c.error.empty() ? 0 : 2) << c.what << "\n" << run.outcome.err;
        const std::string said = batchError(run.outcome.out);
        if (c.error.empty())
            EXPECT_EQ(said, "") << c.what;
        else
            EXPECT_TRUE(matches(said, "command 1 (sculpt): " + c.error)) << c.what << ": " << said;
        if (!vorlik_test::kSanitized) EXPECT_LT(run.peakKilobytes, kMostKilobytes) << c.what << " (model)";

        // The agent server: the call and then another in the same session.
        std::string lines;
        // Raised before use, so the two requests get the ids 1 and 2 that toolReplies expects.
        int id = 0;
        for (const json& command : {call, next})
            lines += json{{"jsonrpc", "2.0"},
                          {"id", ++id},
                          {"method", "tools/call"},
                          {"params", {{"name", "model_command"}, {"arguments", {{"command", command}}}}}}
                         .dump() +
                     "\n";
        const fs::path in = file("calls.jsonl", lines);
        // `exec` puts the program in the place of the shell, so the process that is timed and
        // measured is the server. Its requests come from the file, and the end of the file ends
        // its input.
        const Measured served = vorlik_test::runMeasured(
            {"sh", "-c", "exec '" + std::string(VORLIK_EXE) + "' mcp < '" + in.string() + "'"}, dir, 60);
        std::vector<json> replies = toolReplies(served.outcome.out, 2);
        // Drops the unused slot 0, so from here replies[0] belongs to the case's call and
        // replies[1] to the one after it.
        replies.erase(replies.begin());
        if (c.error.empty())
            EXPECT_EQ(errorOf(replies[0]), "") << c.what << " (mcp)";
        else
            EXPECT_TRUE(matches(errorOf(replies[0]), "command 1 (sculpt): " + c.error)) << c.what << " (mcp): " << replies[0].dump().substr(0, 400);
        EXPECT_EQ(errorOf(replies[1]), "") << c.what << ": the next call (mcp)";
        // The object made by the second call must be a closed one: a reply that says ok but
        // carries no such result is not enough.
        EXPECT_EQ(replies[1].value("closed", false), true) << c.what << ": the next call (mcp)";
        if (!vorlik_test::kSanitized) EXPECT_LT(served.peakKilobytes, kMostKilobytes) << c.what << " (mcp)";
    }
}

// Many small sculpt calls on one large object (a stroke each, as a session
// sculpts) stay inside the memory bound through the command line and the
// agent server: each call's undo step holds what the stroke moved and the
// kept sculpt document no history of whole meshes. Undo and redo of a call
// give back its meshes exactly, and the next command reads the result.
TEST_F(BoundedWork, ManySmallSculptCallsOnOneLargeObjectStayInsideTheBound) {
    constexpr int kStrokes = 30;
    json calls = json::array();
    // Makes the one object that the whole test works on. Each stroke names it as "$1.id", so this
    // has to stay the first command.
    calls.push_back({{"command", "sculpt"},
                     {"name", "blob"},
                     {"ops", {{{"command", "primitive"}, {"shape", "sphere"}, {"radius", 5}, {"voxel", 0.056}}}}});
    const auto stroke = [&](int i) {
        // The strokes start 12 degrees apart on the sphere's equator, about 1.05 mm from each
        // other. Each runs 0.05 radians, or 0.25 mm, along it and 0.2 mm upwards, so it touches a
        // small part of the mesh only.
        const double a = 2 * M_PI * i / kStrokes;
        return json{{"command", "sculpt"},
                    {"id", "$1.id"},
                    {"ops",
                     {{{"command", "stroke"},
                       {"points", {{5 * std::cos(a), 5 * std::sin(a), 0}, {5 * std::cos(a + 0.05), 5 * std::sin(a + 0.05), 0.2}}},
                       {"radius", 0.5},
                       {"strength", 0.3},
                       {"symmetry", "none"}}}}};
    };
    const auto exported = [&](const std::string& name) {
        return json{{"command", "export_stl"}, {"path", (dir / name).string()}, {"quality", "display"}};
    };
    // Adds 29 of the 30 strokes, numbers 0 to 28. The last is held back so that it can stand
    // between the two exports, which makes "before" and "after" differ by exactly one call.
    for (int i = 0; i + 1 < kStrokes; ++i) calls.push_back(stroke(i));
    calls.push_back(exported("before.stl"));
    calls.push_back(stroke(kStrokes - 1));
    calls.push_back(exported("after.stl"));
    calls.push_back({{"command", "measure"}, {"ids", "$1.id"}});
    // Reads a whole file. One that cannot be opened gives an empty text, which is why the size is
    // checked before any two files are compared.
    const auto bytes = [&](const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    const Measured run = runMeasured({"model", "--run", file("strokes.json", calls.dump()).string()}, dir);
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err << run.outcome.out.substr(0, 2000);
    EXPECT_EQ(batchError(run.outcome.out), "");
    const json summary = json::parse(run.outcome.out);
    // Makes sure that the object is large enough for the test to mean something: with a small
    // mesh, even a full copy for each stroke would fit in the memory limit.
    EXPECT_GT(summary["results"][0].value("triangles", 0), 300000);
    const json& measured = summary["results"].back()["objects"][0];
    EXPECT_EQ(measured.value("closed", false), true);
    // The sphere's volume is about 523.6 mm³ and the strokes may change it by 2 %, about 10.5. The
    // check is for a mesh that was spoilt, not for an exact shape.
    EXPECT_NEAR(measured.value("volume", 0.0), 4.0 / 3.0 * M_PI * 125, 0.02 * 4.0 / 3.0 * M_PI * 125);
    if (!vorlik_test::kSanitized) { EXPECT_LT(run.peakKilobytes, kMostKilobytes) << "(model)"; }

    // The agent server: the same calls as one batch of a session, the last
    // call undone and redone, each state written out, then the session's
    // next call.
    const json next = {{"command", "sculpt"}, {"ops", {{{"command", "primitive"}, {"shape", "sphere"}, {"radius", 2}}}}};
    // Takes the measure off the end, so that the server's batch closes with the last stroke and
    // its export. One undo then has to go back over that stroke alone.
    calls.erase(calls.end() - 1);
    // The order is the test: the batch, an undo and an export of that state, a redo and an export
    // of that one, then an unrelated call. The batch writes before.stl and after.stl again, so the
    // comparisons below are all between files of the server's own session.
    const std::vector<std::pair<std::string, json>> session = {
        {"model_command", {{"batch", calls}}}, {"model_undo", json::object()},
        {"model_command", {{"command", exported("undone.stl")}}}, {"model_redo", json::object()},
        {"model_command", {{"command", exported("redone.stl")}}}, {"model_command", {{"command", next}}}};
    std::string lines;
    int id = 0;
    for (const auto& [tool, arguments] : session)
        lines += json{{"jsonrpc", "2.0"},
                      {"id", ++id},
                      {"method", "tools/call"},
                      {"params", {{"name", tool}, {"arguments", arguments}}}}
                     .dump() +
                 "\n";
    const fs::path in = file("calls.jsonl", lines);
    const Measured served = vorlik_test::runMeasured(
        {"sh", "-c", "exec '" + std::string(VORLIK_EXE) + "' mcp < '" + in.string() + "'"}, dir, 120);
    const std::vector<json> replies = toolReplies(served.outcome.out, session.size());
    // Replies are counted from 1, as the ids are. Only an explicit "ok": false fails, so a reply
    // that does not carry the field is accepted.
    for (std::size_t n = 1; n <= session.size(); ++n)
        EXPECT_FALSE(replies[n].is_object() && replies[n].value("ok", true) == false)
            << "call " << n << " (mcp): " << replies[n].dump().substr(0, 400);
    EXPECT_EQ(replies.back().value("closed", false), true) << "the next call (mcp)";
    // An STL without triangles is 84 bytes long: 80 for the header and 4 for the count. More than
    // that proves the exports hold a mesh, so the equalities below do not compare empty files.
    EXPECT_GT(bytes("before.stl").size(), 84u);
    EXPECT_NE(bytes("before.stl"), bytes("after.stl"));
    // The texts are compared inside EXPECT_TRUE, because EXPECT_EQ would print both meshes in full
    // when they differ.
    EXPECT_TRUE(bytes("undone.stl") == bytes("before.stl")) << "undo gives back the mesh before the call";
    EXPECT_TRUE(bytes("redone.stl") == bytes("after.stl")) << "redo gives back the mesh the call made";
    if (!vorlik_test::kSanitized) { EXPECT_LT(served.peakKilobytes, kMostKilobytes) << "(mcp)"; }
}

// A long batch of small commands: on the command line one a line, saved
// with -o; on the agent server one batch call, then a save and another
// call. The longest batch a run takes keeps inside the memory bound (the
// replies are kept as text, the records wait for the file in their own
// size, the summary is written as it is made and the server reads back
// only the results its reply shows); the saved files hold every object and
// the next run that opens one works. A longer batch, the 300,000 points of
// a script run away, is refused before any command runs, naming where the
// commands came from, and writes nothing. The commands are made as text
// and the runs go before any output is read: a child shares this process's
// memory until it starts the program, and its peak would count what this
// holds.
TEST_F(BoundedWork, ALongBatchOfPointsStaysInsideTheBound) {
    constexpr int kLongest = 50000;  // the most commands one batch runs
    constexpr int kRunaway = 300000;
    // Spreads the points over a grid 1000 wide so that no two coincide: number 12345 lies at [345,
    // 12, 0].
    const auto pointAt = [](int i) {
        return R"({"command":"point","at":[)" + std::to_string(i % 1000) + "," + std::to_string(i / 1000) + ",0]}";
    };
    const auto asLines = [&](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += pointAt(i) + "\n";
        return text;
    };
    const auto asArray = [&](int n) {
        std::string text = "[";
        for (int i = 0; i < n; ++i) text += (i == 0 ? "" : ",") + pointAt(i);
        return text + "]";
    };
    const fs::path saved = dir / "points.3dm", served_file = dir / "served.3dm", refused_file = dir / "refused.3dm";
    // Joins the request from text and puts `arguments` in unchanged, so that has to be valid JSON
    // already. Building the batch as a JSON tree would raise this process's own memory, which the
    // children's peaks would then include.
    const auto call = [](int id, const std::string& tool, const std::string& arguments) {
        return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
               R"(","arguments":)" + arguments + "}}\n";
    };
    // The oversized batch goes first, so the calls after it also show that the server survived the
    // refusal. The save comes before the last point, so the saved file holds 50000 objects and not
    // 50001.
    const fs::path in = file("calls.jsonl", call(1, "model_command", R"({"batch":)" + asArray(kRunaway) + "}") +
                                                call(2, "model_command", R"({"batch":)" + asArray(kLongest) + "}") +
                                                call(3, "model_save", json{{"path", served_file.string()}}.dump()) +
                                                call(4, "model_command", R"({"command":{"command":"point","at":[5,5,5]}})"));
    const fs::path commands = file("points.txt", asLines(kLongest));
    const fs::path runaway = file("runaway.txt", asLines(kRunaway));

    // The three runs follow each other before any output is parsed, for the reason given above the
    // test. Moving the checks up between them would falsify the later peaks.
    const Measured run = runMeasured({"model", "--run", commands.string(), "-o", saved.string()}, dir);
    const Measured refused = runMeasured({"model", "--run", runaway.string(), "-o", refused_file.string()}, dir);
    const Measured served = vorlik_test::runMeasured(
        {"sh", "-c", "exec '" + std::string(VORLIK_EXE) + "' mcp < '" + in.string() + "'"}, dir, 120);

    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    if (!vorlik_test::kSanitized) { EXPECT_LT(run.peakKilobytes, kMostKilobytes) << "(model)"; }
    {
        // The summary of 50000 results lives only in this block and is released before the next
        // outputs are read.
        const json summary = json::parse(run.outcome.out, nullptr, false);
        ASSERT_TRUE(summary.is_object());
        EXPECT_EQ(summary.value("objects", 0), kLongest);
        EXPECT_EQ(summary["results"].size(), std::size_t(kLongest));
        EXPECT_EQ(summary["results"].back().value("command", std::string()), "point");
        // Compares the whole list, so an extra output fails as well as a missing one.
        EXPECT_EQ(summary["outputs"], json::array({saved.string()}));
    }
    // The status is 1 and not the 2 of a failed command, because no command was started. For the
    // same reason the output stream must be empty and the file given with -o must not exist.
    EXPECT_EQ(refused.outcome.status, 1) << refused.outcome.err;
    EXPECT_NE(refused.outcome.err.find("'" + runaway.string() +
                                       "' holds 300000 commands, more than the 50000 one batch runs"),
              std::string::npos)
        << refused.outcome.err;
    EXPECT_TRUE(refused.outcome.out.empty()) << refused.outcome.out.substr(0, 400);
    EXPECT_FALSE(fs::exists(refused_file));

    // The runaway batch is refused as the call's error; the server goes on.
    {
        // This reply is looked up by hand because its text is a plain sentence: toolReplies would
        // parse it as JSON and keep only a discarded value.
        std::istringstream lines(served.outcome.out);
        json first;
        for (std::string line; std::getline(lines, line);)
            if (const json answer = json::parse(line, nullptr, false); answer.is_object() && answer.value("id", 0) == 1)
                first = answer;
        ASSERT_TRUE(first.is_object()) << served.outcome.err.substr(0, 400);
        EXPECT_EQ(first["result"].value("isError", false), true);
        EXPECT_EQ(first["result"]["content"][0].value("text", std::string()),
                  "'batch' holds 300000 commands, more than the 50000 one batch runs: send at most that many a "
                  "call, and the rest in further calls");
    }
    const std::vector<json> replies = toolReplies(served.outcome.out, 4);
    if (!vorlik_test::kSanitized) { EXPECT_LT(served.peakKilobytes, kMostKilobytes) << "(mcp)"; }
    ASSERT_TRUE(replies[2].is_object()) << served.outcome.err.substr(0, 400);
    EXPECT_EQ(replies[2].value("ok", false), true);
    // The default of -1 makes a reply without the field fail; 0 means that each command of the
    // batch was run.
    EXPECT_EQ(replies[2].value("skipped", -1), 0);
    const json& shown = replies[2]["results"];
    ASSERT_TRUE(shown.is_array() && !shown.empty());
    EXPECT_EQ(shown[0].value("command", std::string()), "point");
    // The last entry is a sentence standing for the results left out, so size() - 1 are really
    // shown. With 21 entries it would have to say 49980 more. The count is taken from the reply,
    // so the test does not fix how many are listed.
    EXPECT_EQ(shown.back(), "\u2026 and " + std::to_string(kLongest - (shown.size() - 1)) +
                                " more (full: true lists them all; stones near [x,y,z] finds the ones round a point)");
    EXPECT_EQ(replies[3].value("ok", false), true) << replies[3].dump().substr(0, 400);
    EXPECT_EQ(replies[4].value("ok", false), true) << replies[4].dump().substr(0, 400);

    // The next runs open the files and add to them.
    for (const fs::path& opened : {saved, served_file}) {
        // Opens the file from the command line and the one from the server in turn. One more point
        // must give 50001 objects, which shows that the file kept them all and can still be added
        // to.
        const Measured next = runMeasured(
            {"model", "--open", opened.string(), "--run", file("next.json", R"({"command":"point","at":[5,5,5]})").string()},
            dir);
        ASSERT_EQ(next.outcome.status, 0) << next.outcome.err;
        EXPECT_EQ(json::parse(next.outcome.out, nullptr, false).value("objects", 0), kLongest + 1) << opened;
    }
}
