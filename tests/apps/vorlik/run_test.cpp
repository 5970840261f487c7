// The program as a user meets it: what each word prints where, and the
// exit status.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/cli.h"
#include "apps/vorlik/guide.h"
#include "apps/vorlik/model_commands.h"
#include "engine/text.h"
#include "kernel/capi/gw.h"
#include "tests/apps/vorlik/run_program.h"

namespace {

using vorlik_test::Outcome;

// Runs the program with these words and waits for it, giving back its exit status and both
// streams. The temporary folder only holds the capture files and must already exist. The child
// keeps the test's own working directory, so relative names such as a.3dm are looked up there. A
// run that could not start or did not exit normally leaves the status at -1, which no test here
// accepts.
Outcome run(const std::vector<std::string>& words) {
    const char* tmp = std::getenv("VORLIK_TEST_TMP");
    return vorlik_test::runProgram(VORLIK_EXE, words, tmp ? tmp : std::filesystem::temp_directory_path());
}

// Starts a new process on each call and drops the status, so a failed start shows up only as an
// empty text.
std::string usage() { return run({}).out; }

TEST(Vorlik, UsageHasItsThirtyNineLines) {
    const std::string text = usage();
    // Stops here on an empty text, because back() below needs at least one character.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline gives no extra empty line after the final newline, so 39 newline-ended lines count
    // as 39, blank ones included.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Must stop the test on a mismatch, since the indexes below, counted from zero, go up to 38.
    ASSERT_EQ(lines.size(), 39u);
    EXPECT_EQ(lines[0], "vorlik — jewelry CAD engine (millimetres)");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[3],
              "  vorlik build <recipe.json> [-o <dir>] [--formats 3dm,stl,glb] [--render top,front,iso] "
              "[--size WxH]");
    EXPECT_EQ(lines[17],
              "                 --known '{from:[x,y],to:[x,y],mm:n}' as JSON) [--crop x,y,w,h] [--samples 12] "
              "[--between '[[x0,y0,x1,y1]]']");
    EXPECT_EQ(lines[24], "  vorlik ops                      print the recipe operation reference (JSON)");
    EXPECT_EQ(lines[34], "                                   the document open in a running Vorlik window");
    EXPECT_EQ(lines[35], "");
    EXPECT_EQ(lines[38], "named views take roll and fov too: bottom,roll:180)");
}

// Usage asked for goes to standard output with status 0. Usage shown for a wrong call goes to
// standard error with status 1 and one more newline, so it ends in a blank line.
TEST(Vorlik, WordsAndWhereTheyPrint) {
    const std::string u = usage();
    struct Case {
        std::vector<std::string> words;
        std::string out, err;
        int status;
    };
    // Streams are compared whole, so an empty string means nothing may be printed there. The
    // commands and guide texts come from the same functions called in this process, so those rows
    // check the routing and not the wording. Word order matters: "--core rings" gives the core
    // text, while "rings --core" looks up both words. The mcp row ends by itself because standard
    // input is /dev/null.
    const std::vector<Case> cases = {
        {{}, u, "", 0},
        {{"help"}, u, "", 0},
        {{"--help"}, u, "", 0},
        {{"-h"}, u, "", 0},
        {{"help", "extra", "--x", "y"}, u, "", 0},
        {{"Help"}, "", u + "\n", 1},
        {{"-help"}, "", u + "\n", 1},
        {{""}, "", u + "\n", 1},
        {{"no-such-command"}, "", u + "\n", 1},
        {{"version"}, "vorlik 1.0.9 (engine 0.1.0)\n", "", 0},
        {{"--version"}, "vorlik 1.0.9 (engine 0.1.0)\n", "", 0},
        {{"report"}, "", u + "\n", 1},
        {{"validate", "--out", "x.json"}, "", u + "\n", 1},
        {{"build", "-o", "dir"}, "", u + "\n", 1},
        {{"roundtrip", "in.3dm"}, "", u + "\n", 1},
        {{"render"}, "", u + "\n", 1},
        {{"stone-map"}, "", u + "\n", 1},
        {{"render", "a.3dm"}, "", "a.3dm: cannot open 'a.3dm': No such file or directory\ncould not read .3dm file: a.3dm\n", 1},
        {{"compare", "a.3dm"}, "", "a.3dm: cannot open 'a.3dm': No such file or directory\ncould not read .3dm file: a.3dm\n", 1},
        {{"measure-picture", "p.png"}, "", "measure-picture: cannot read the image 'p.png'\n", 1},
        {{"picture-spec", "p.png"}, "", "picture-spec: cannot read the image 'p.png'\n", 1},
        {{"stone-map", "r.json"}, "", "r.json: No such file or directory\n", 1},
        {{"model"},
         "{\n  \"objects\": 0,\n  \"ok\": true,\n  \"outputs\": [],\n  \"redo\": null,\n  \"results\": [],\n"
         "  \"undo\": null\n}\n",
         "", 0},
        {{"template"}, "", u + "\n", 1},
        {{"commands"}, vorlik::pretty(vorlik::commands::reference()) + "\n", "", 0},
        {{"commands", "--x", "y", "extra"}, vorlik::pretty(vorlik::commands::reference()) + "\n", "", 0},
        {{"guide"}, vorlik::guide::core(), "", 0},
        {{"guide", "--core"}, vorlik::guide::core(), "", 0},
        {{"guide", "--core", "rings"}, vorlik::guide::core(), "", 0},
        {{"guide", "--contents", "extra"}, vorlik::guide::contents(), "", 0},
        {{"guide", "pave", "halo"}, vorlik::guide::lookup({"pave", "halo"}), "", 0},
        {{"guide", "rings", "--core"}, vorlik::guide::lookup({"rings", "--core"}), "", 0},
        {{"guide", "xyz"}, "Nothing in the guide matches [\"xyz\"].\n\n" + vorlik::guide::contents(), "", 0},
        {{"mcp", "--attach"}, "", "", 0},
    };
    for (const Case& c : cases) {
        const Outcome got = run(c.words);
        // Names the failing row by its words, since the checks below let the loop go on to the
        // remaining rows.
        const std::string label = testing::PrintToString(c.words);
        EXPECT_EQ(got.status, c.status) << label;
        EXPECT_EQ(got.out, c.out) << label;
        EXPECT_EQ(got.err, c.err) << label;
    }
}

TEST(Vorlik, OpsPrintsTheKernelTextAsItComes) {
    const Outcome got = run({"ops"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, "");
    // Compared as text and not as parsed JSON, so key order and spacing count too.
    EXPECT_EQ(got.out, vorlik_engine::take(gw_ops_schema_json()) + "\n");
}

TEST(Vorlik, OpsWithNamesPrintsTheirEntries) {
    const nlohmann::json schema = nlohmann::json::parse(vorlik_engine::take(gw_ops_schema_json()));
    const Outcome tier = run({"ops", "tier"});
    EXPECT_EQ(tier.status, 0);
    // Exact text again: two-space indent and no keys beside "ops", so a request whose names are
    // all found carries no "unknown" or "known".
    EXPECT_EQ(tier.out, nlohmann::json({{"ops", {{"tier", schema["ops"]["tier"]}}}}).dump(2) + "\n");

    // Operation names match whatever their case, unlike command words, where "Help" is refused. A
    // name that matches nothing still exits with 0.
    const Outcome nope = run({"ops", "Tier", "nope"});
    EXPECT_EQ(nope.status, 0);
    const nlohmann::json view = nlohmann::json::parse(nope.out);
    EXPECT_EQ(view["ops"].size(), 1u);
    EXPECT_TRUE(view["ops"].contains("tier"));
    EXPECT_EQ(view["unknown"], nlohmann::json({"nope"}));
    // One unmatched name is enough to bring a "known" list as long as the whole schema, even
    // though "tier" was found.
    EXPECT_EQ(view["known"].size(), schema["ops"].size());
}

}  // namespace
