// `vorlik model`, run as a user runs it, and its command-list reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/model_runner.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// Drives the `model` command from the outside: each fixture test writes a command file into its
// own temporary folder, runs the program on it, and checks the exit status, the JSON summary on
// standard output and the messages on standard error. Saved models are fed to later runs, so what
// survives in the file is tested as well as what one run reports. The tests expect status 0 for
// success, 2 when a command in the batch fails and 1 when the input cannot be read. The two plain
// tests at the end call the command reader and the reply check directly and need no folder.
class ModelRunner : public ::testing::Test {
protected:
    // A failed assertion here makes GoogleTest skip the test body but still call TearDown, which
    // then finds `dir` empty and removes nothing.
    void SetUp() override {
        const char* tmp = std::getenv("VORLIK_TEST_TMP");
        // The path from temp_directory_path() is a temporary, but it lives to the end of this
        // statement, after its characters have been copied. The six X's must stay last, because
        // mkdtemp replaces them in place and needs a writable buffer.
        std::string pattern = (fs::path(tmp ? tmp : fs::temp_directory_path().c_str()) / "model_run_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown and failing
        // a test that passed.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path file(const std::string& name, const std::string& text) const {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed to a program that reads it. Binary mode writes line
        // endings exactly as given, which the \r\n case relies on.
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    vorlik_test::Outcome run(const std::vector<std::string>& words) const {
        return vorlik_test::runProgram(VORLIK_EXE, words, dir);
    }
    fs::path dir;
};

// Twelve commands, of which ten draw one object each. The opening `history` supplies the mark that
// the closing `merge_undo` refers to as `$1.mark`, so it has to stay first: references count
// results from 1.
const char* const kAllDrawing = R"([
  {"command": "history"},
  {"command": "point", "at": [1, 2, 3], "layer": "Gems"},
  {"command": "line", "from": [0, 0], "to": [10, 0], "name": "base"},
  {"command": "polyline", "points": [[0, 0], [1, 0], [1, 1]], "closed": true, "layer": 2},
  {"command": "rectangle", "corner": [0, 0], "opposite": [4, 3], "layer": "Prongs"},
  {"command": "circle", "center": [0, 0], "radius": 8, "layer": "Metal"},
  {"command": "arc", "center": [0, 0], "start": [2, 0], "end": [0, 5], "layer": "Cutters"},
  {"command": "ellipse", "center": [0, 0], "x_radius": 4, "y_radius": 2, "angle": 30, "layer": "Curves"},
  {"command": "polygon", "center": [0, 0], "corner": [3, 0], "sides": 8},
  {"command": "curve_through", "points": [[0, 0], [1, 2], [3, 1], [4, 4]]},
  {"command": "curve", "points": [[0, 0], [1, 2], [3, 1], [4, 4]], "degree": 3, "closed": true},
  {"command": "merge_undo", "since": "$1.mark", "name": "drawing"}
])";

TEST_F(ModelRunner, DrawsEverythingMergesAndSaves) {
    const fs::path out = dir / "drawn.3dm";
    const auto r = run({"model", "--run", file("all.json", kAllDrawing).string(), "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const json summary = json::parse(r.out);
    EXPECT_EQ(summary["ok"], true);
    // Twelve commands less `history` and `merge_undo` leave ten objects.
    EXPECT_EQ(summary["objects"], 10);
    EXPECT_EQ(summary["undo"], "drawing");
    EXPECT_TRUE(summary["redo"].is_null());
    EXPECT_EQ(summary["outputs"], json({out.string()}));
    EXPECT_EQ(summary["results"].size(), 12u);
    // The JSON array counts from 0, so [11] is the twelfth result, that of `merge_undo`. The ten
    // drawing steps become one undo entry, named "drawing" above.
    EXPECT_EQ(summary["results"][11]["merged"], 10);
    ASSERT_TRUE(fs::exists(out));

    // --open continues the saved model; --version 5 writes version 5.
    const fs::path again = dir / "again.3dm";
    // The command file holds a bare object instead of an array, which counts as a batch of one.
    // Its point joins the ten objects read from the first file, giving 11.
    const auto more = run({"model", "--open", out.string(), "--run", file("one.json", R"({"command": "point", "at": [5, 5]})").string(),
                           "-o", again.string(), "--version", "5"});
    ASSERT_EQ(more.status, 0) << more.err;
    EXPECT_EQ(json::parse(more.out)["objects"], 11);
    std::ifstream in(again, std::ios::binary);
    std::string head(32, '\0');
    in.read(head.data(), 32);
    // A .3dm file starts with 24 characters of fixed text and then the version, right-aligned in 8
    // characters; stoi skips the leading spaces. If the file is missing or too short, the NULs
    // filling the buffer make stoi throw, which fails the test.
    const int written = std::stoi(head.substr(24, 8));
    // The header of a version 5 file may carry the number as 5 or as 50, so both are accepted.
    EXPECT_TRUE(written == 5 || written == 50) << head;
}

// A recipe inserted into a model brings its metal: the saved file reports
// and weighs in it. Opened, edited and saved again it keeps it; a recipe of
// another metal inserted into it makes that the model's metal.
TEST_F(ModelRunner, InsertedRecipeMetalIsTheSavedModelsMetal) {
    // Builds the text of one `insert_recipe` command. The disc and slab are the same in each call,
    // so any difference between the reports comes from the metal alone.
    const auto insert = [](const std::string& metal) {
        return json{{"command", "insert_recipe"},
                    {"recipe", {{"metal", metal},
                                {"ops", json::parse(R"([
                                    {"op": "shape", "id": "disc", "type": "circle", "width": 10, "height": 10},
                                    {"op": "tier", "id": "slab", "profile": "disc", "thickness": 2}])")}}}}
            .dump();
    };
    // Asks a separate `report` run about the saved file, so the metal can only have come from the
    // file. The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function
    // that returns a value.
    const auto reportedMetal = [&](const fs::path& path) {
        const auto r = run({"report", path.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return json::parse(r.out)["metal"];
    };
    const fs::path platinum = dir / "platinum.3dm";
    const auto built = run({"model", "--run", file("platinum.json", insert("platinum_950")).string(), "-o",
                            platinum.string()});
    ASSERT_EQ(built.status, 0) << built.err << built.out;
    const json metal = reportedMetal(platinum);
    EXPECT_EQ(metal["alloy"], "platinum_950");
    EXPECT_GT(metal["weight_grams_selected"].get<double>(), 0);
    // The selected weight has to be the table's entry for the reported alloy, which ties the two
    // figures together.
    EXPECT_EQ(metal["weight_grams_selected"], metal["weight_grams"]["platinum_950"]);

    const fs::path edited = dir / "edited.3dm";
    // The point command names no metal, so the platinum reported afterwards must have been carried
    // over from the opened file.
    const auto point = run({"model", "--open", platinum.string(), "--run",
                            file("point.json", R"({"command": "point", "at": [5, 5]})").string(), "-o",
                            edited.string()});
    ASSERT_EQ(point.status, 0) << point.err;
    EXPECT_EQ(reportedMetal(edited)["alloy"], "platinum_950");

    const fs::path rose = dir / "rose.3dm";
    // This starts from the edited platinum model, so the test shows the newly inserted recipe
    // replacing a metal that is already set.
    const auto again = run({"model", "--open", edited.string(), "--run",
                            file("rose.json", insert("18k_rose")).string(), "-o", rose.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(reportedMetal(rose)["alloy"], "18k_rose");
}

TEST_F(ModelRunner, LineModeAndReferences) {
    // One command to a line, mixed with both comment styles, an indented comment, a blank line and
    // a \r\n ending. Skipped lines take no result number, so `$2` is the second circle even though
    // it stands on the fifth line.
    const char* lines =
        "// two circles and a reference\n"
        "  # a comment\n"
        "\n"
        "{\"command\": \"circle\", \"center\": [0, 0], \"radius\": 1}\r\n"
        "{\"command\": \"circle\", \"center\": [5, 0], \"radius\": 1, \"preview\": true}\n"
        "{\"command\": \"merge_undo\", \"since\": 0, \"name\": \"$2\"}\n";
    const auto r = run({"model", file("lines.txt", lines).string()});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const json summary = json::parse(r.out);
    EXPECT_EQ(summary["objects"], 2);  // the preview inside a batch ran for real
    // A reference without a field name stands for the result's id, so the merged undo entry is
    // named after the second circle's id.
    EXPECT_EQ(summary["undo"], summary["results"][1]["id"]);
}

TEST_F(ModelRunner, SecondOfThreeFailingStopsTheBatch) {
    const fs::path out = dir / "never.3dm";
    const auto r = run({"model", "--run",
                        file("bad.json", R"([{"command": "point", "at": [0, 0]},
                                             {"command": "line", "from": [0, 0], "to": [0, 0]},
                                             {"command": "point", "at": [1, 1]}])")
                            .string(),
                        "-o", out.string()});
    EXPECT_EQ(r.status, 2);
    const json summary = json::parse(r.out);
    EXPECT_EQ(summary["ok"], false);
    // The failed command gets a result too, but the third never runs: two results from three
    // commands.
    ASSERT_EQ(summary["results"].size(), 2u);
    // `index` counts from 1 as the error text does, while the JSON array counts from 0.
    EXPECT_EQ(summary["results"][1]["index"], 2);
    EXPECT_EQ(summary["results"][1]["error"], "command 2 (line): the line has no length");
    // The batch is not rolled back: the point drawn before the failure still counts in the model,
    // although nothing is saved.
    EXPECT_EQ(summary["objects"], 1);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_NE(r.err.find("not saved to " + out.string() + ": a command failed"), std::string::npos);
}

TEST_F(ModelRunner, ReferenceFailureAndBadInput) {
    // `$3` points past the only result there is when the second command runs. The file itself
    // reads well, so this is a failed command with status 2, unlike the unreadable inputs below
    // with status 1.
    const auto r = run({"model", file("ref.json", R"([{"command": "point", "at": [0, 0]},
                                                      {"command": "info", "ids": ["$3"]}])").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(json::parse(r.out)["results"][1]["error"],
              "command 2 (info): $3: there is no result 3 yet (results count from 1)");

    const auto scalar = run({"model", file("num.json", "42").string()});
    EXPECT_EQ(scalar.status, 1);
    EXPECT_EQ(scalar.err, "expected a command object or an array of them\n");

    // The note keeps the text from being valid JSON as a whole, so it is read line by line, and
    // the first line, a lone bracket, is reported. rfind with position 0 tests only for a prefix,
    // leaving the JSON library's wording free.
    const auto badLine = run({"model", file("multi.txt", "[\n// note\n{\"command\": \"history\"}\n]").string()});
    EXPECT_EQ(badLine.status, 1);
    EXPECT_EQ(badLine.err.rfind("[: ", 0), 0u) << badLine.err;

    const auto missing = run({"model", "--open", (dir / "none.3dm").string()});
    EXPECT_EQ(missing.status, 1);
    const std::string last = "could not read .3dm file: " + (dir / "none.3dm").string() + "\n";
    // Only the end of standard error is compared, since other output may come before it. Without
    // this guard a shorter text would make the unsigned subtraction below wrap round and substr
    // throw.
    ASSERT_GE(missing.err.size(), last.size());
    EXPECT_EQ(missing.err.substr(missing.err.size() - last.size()), last);

    // An empty model has nothing to draw: said on standard error, while the
    // run itself stays a success.
    const auto render = run({"model", "-o", (dir / "empty.3dm").string(), "--render", "top"});
    EXPECT_EQ(render.status, 0);
    // On a machine without a GPU the program reports that instead, so the exact message is checked
    // only where rendering can start; the status must be 0 either way.
    if (render.err.rfind("render: no GPU", 0) != 0) {
        EXPECT_EQ(render.err, "render: nothing to render\n");
    }
}

// The summary is written a result at a time from each result's compact
// text; it must read exactly as the whole summary pretty-printed does:
// nested objects and arrays, empty ones, numbers, names with quotes,
// backslashes, braces, commas and letters beyond ASCII, and a failure.
TEST_F(ModelRunner, SummaryIsLaidOutAsItsPrettyPrint) {
    const auto r = run({"model", file("mixed.json", R"([
        {"command": "point", "at": [0.1, -2e-7, 1e6], "name": "a \"quoted\", {braced} [name]: back\\slash ÄÖ ✓"},
        {"command": "circle", "center": [0, 0], "radius": 2.5, "layer": "Metal", "name": "tab\tnew\nline"},
        {"command": "history"},
        {"command": "info", "ids": ["$1", "$2"]},
        {"command": "measure", "ids": ["$2"]},
        {"command": "line", "from": [0, 0], "to": [0, 0]}
    ])").string()});
    // Status 2 is expected: the last line has no length, which puts a failure into the summary
    // beside five successes.
    ASSERT_EQ(r.status, 2) << r.err;
    const json summary = json::parse(r.out);
    ASSERT_EQ(summary["results"].size(), 6u) << r.out;
    // Parsing the output and printing it again gives the reference, compared byte for byte. The
    // library's json type sorts object keys, so this also holds the program to sorted keys,
    // two-space indents and one final newline.
    EXPECT_EQ(r.out, summary.dump(2) + "\n");
    EXPECT_EQ(summary["results"][3]["objects"][0]["name"], "a \"quoted\", {braced} [name]: back\\slash ÄÖ ✓");
    EXPECT_EQ(summary["results"][3]["objects"][1]["name"], "tab\tnew\nline");
    EXPECT_EQ(summary["results"][5]["error"], "command 6 (line): the line has no length");

    // No results at all: the frame alone.
    const auto none = run({"model"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, json::parse(none.out).dump(2) + "\n");
    // With no commands the results must be an empty array; null or a missing key would not compare
    // equal.
    EXPECT_EQ(json::parse(none.out)["results"], json::array());
}

TEST(ModelRunnerParse, LinesSkipCommentsAndReportTheBadLine) {
    auto parsed = vorlik::parse_commands("  # x\n#\n// y\n\n  {\"a\": 1}  \r\n[2]\n");
    ASSERT_TRUE(std::holds_alternative<std::vector<json>>(parsed));
    // A line may hold any JSON value here: `[2]` stays one element, an array, and is not spread
    // into the list. The spaces and the \r round the first command are dropped.
    EXPECT_EQ(std::get<std::vector<json>>(parsed), (std::vector<json>{json{{"a", 1}}, json({2})}));
    // One bad line turns the whole answer into an error string, even after a good line. The
    // message starts with the line's text trimmed of its indent.
    auto bad = vorlik::parse_commands("{\"a\": 1}\n  nope  \n");
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    EXPECT_EQ(std::get<std::string>(bad).rfind("nope: ", 0), 0u);
}

// A batch keeps a reply that succeeded as text, judged by its outer "ok"
// alone; anything the quick reading is not sure of is read whole, so a
// "yes" here must never be wrong. Each row: text, then what it says.
TEST(ModelRunnerReplies, OnlyTheOuterOkTrueSaysTheReplySucceeded) {
    const std::vector<std::pair<std::string, bool>> rows = {
        {R"({"added":["x"],"command":"point","ok":true,"removed":[]})", true},
        {R"({"ok":true})", true},
        {json{{"ok", true}, {"follow", {{"ok", false}}}}.dump(2), true},
        {R"(  {"a" : {"ok":false} , "ok" :	true }  )", true},
        {R"({"ok":false})", false},
        {R"({"error":"x","follow":{"ok":true},"ok":false})", false},
        {R"({"error":"x","steps":[{"ok":true}]})", false},
        {R"({"note":"\"ok\":true","ok":false})", false},
        {R"({"note":"a \\\" {[ok]} \\\\","ok":false})", false},
        {R"({"ok":"true"})", false},
        {R"({"ok":1})", false},
        {R"({"ok":trueish})", false},
        {R"({"\u006fk":true})", false},
        {R"({"ok":true)", false},
        {R"({"ok":true,"rest":[1,2)", false},
        {R"([{"ok":true}])", false},
        {R"("ok")", false},
        {"", false},
        {R"({"ok":true,"ok":false})", false},
    };
    for (const auto& [text, ok] : rows) EXPECT_EQ(vorlik::reply_text_ok(text), ok) << text;
}

}  // namespace
