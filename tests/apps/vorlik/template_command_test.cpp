// `vorlik template` as a user runs it: what it prints where, and its exit
// status. The program is run from a folder of its own (a hard link) so a
// templates folder can stand beside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/apps/vorlik/run_program.h"

namespace {

namespace fs = std::filesystem;
using vorlik_test::Outcome;

// The settings cover a range, a list of options, free text and an array. The second step stays
// while half is above 1, that is while width is above 2. The raw string needs the J delimiter
// because the formula for r contains a closing parenthesis followed by a quote, which would end a
// plain one.
const char* kBand = R"J({
  "name": "Band Ring",
  "family": "band",
  "params": {
    "width": {"default": 6, "min": 2, "max": 10},
    "finish": {"default": "polished", "options": ["polished", "matte"]},
    "note": {"default": ""},
    "sizes": {"default": [1]}
  },
  "derived": {"half": "=width / 2"},
  "steps": [
    {"command": "ring", "step": "ring", "width": "=width", "finish": "=finish"},
    {"command": "round", "r": "=round(width / 2.4567, 2)", "on": "$ring.id", "when": "=half > 1"}
  ]
})J";

// Sets up two template folders, `mine` named by the environment and `templates` beside the
// program, with a band.json in both so a test can tell which one was used.
class TemplateCommand : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("VORLIK_TEST_TMP");
        // The process id and the test's name keep test processes running at the same time out of
        // each other's folders.
        root_ = fs::path(tmp ? tmp : fs::temp_directory_path().string()) /
                ("template_command_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left a folder with the same name, and its files would
        // show up in the listings.
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin" / "templates");
        fs::create_directories(root_ / "mine");
        exe_ = root_ / "bin" / "vorlik";
        std::error_code error;
        // A hard link has no target to resolve, so the program's canonical path stays in
        // root_/bin, next to the templates folder. Linking fails across file systems, and then a
        // copy does the same job.
        fs::create_hard_link(VORLIK_EXE, exe_, error);
        if (error) fs::copy_file(VORLIK_EXE, exe_);
        write(root_ / "mine" / "band.json", kBand);
        // Three steps here against two in kBand: the step count in a listing shows which file won.
        write(root_ / "bin" / "templates" / "band.json", R"({"name": "Band Ring", "steps": [{}, {}, {}]})");
        write(root_ / "bin" / "templates" / "halo.json", R"({"name": "Halo", "steps": []})");
        // Set in the test's own environment, which a child process inherits by default. TearDown
        // removes it again so it does not reach the next test.
        setenv("VORLIK_TEMPLATES", (root_ / "mine").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VORLIK_TEMPLATES");
        fs::remove_all(root_);
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program is started.
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    // Leaving exe out runs the linked program, which has a templates folder beside it.
    Outcome run(std::vector<std::string> words, const fs::path& exe = {}) const {
        words.insert(words.begin(), "template");
        return vorlik_test::runProgram(exe.empty() ? exe_.string() : exe.string(), words, root_);
    }
    fs::path root_, exe_;
};

TEST_F(TemplateCommand, ListWithNoFolders) {
    unsetenv("VORLIK_TEMPLATES");
    // Runs the program from where it was built, with no folder named in the environment, so the
    // expected list is empty. `list` ignores surplus words, and even a --set that other
    // subcommands would refuse.
    const Outcome got = run({"list", "extra", "--set", "x"}, VORLIK_EXE);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, "{\n  \"folders\": [],\n  \"ok\": true,\n  \"templates\": []\n}\n");
    EXPECT_EQ(got.err, "");
}

TEST_F(TemplateCommand, ListShowsBothFoldersAndTheFirstWins) {
    const Outcome got = run({"list"});
    ASSERT_EQ(got.status, 0) << got.err;
    const auto printed = nlohmann::json::parse(got.out);
    // The program reports its own folder in canonical form, so the expected path must be resolved
    // too in case the temporary folder lies behind a symbolic link. The folder from the
    // environment is reported as it was set.
    const std::string beside = (fs::canonical(exe_).parent_path() / "templates").string();
    EXPECT_EQ(printed["folders"], nlohmann::json({(root_ / "mine").string(), beside}));
    // Three files lie in the two folders, but both band.json files are named Band Ring and the one
    // from the environment's folder hides the other. Its two steps and its family prove it.
    ASSERT_EQ(printed["templates"].size(), 2u);
    EXPECT_EQ(printed["templates"][0]["name"], "Band Ring");
    EXPECT_EQ(printed["templates"][0]["steps"], 2);
    EXPECT_EQ(printed["templates"][0]["family"], "band");
    // Members a template lacks are left out of its entry rather than shown as null.
    EXPECT_EQ(printed["templates"][1].dump(), R"({"name":"Halo","steps":0})");
}

TEST_F(TemplateCommand, Show) {
    // `show` prints the template as it stands in the file, so a --set for an unknown name does no
    // harm.
    const Outcome got = run({"show", "band", "--set", "ignored=1"});
    ASSERT_EQ(got.status, 0) << got.err;
    const auto printed = nlohmann::json::parse(got.out);
    EXPECT_EQ(printed["ok"], true);
    EXPECT_EQ(printed["path"], (root_ / "mine" / "band.json").string());
    EXPECT_EQ(printed["template"], nlohmann::json::parse(kBand));
    EXPECT_EQ(got.out, nlohmann::json::parse(got.out).dump(2) + "\n");
}

TEST_F(TemplateCommand, ExpandPrintsTypedValues) {
    struct Case {
        std::vector<std::string> options;
        std::string commands, values;
    };
    // Traced for width 6: 6 / 2.4567 = 2.442 gives r 2.44, half is 3, and "$ring.id" becomes
    // "$1.id". In the third case names and values are trimmed, an item is split at its first
    // equals sign and empty items are skipped. In the fourth --set overrides --params, and a half
    // of exactly 1 drops the round step. In the last, true and null become JSON values, not text.
    const std::vector<Case> cases = {
        {{},
         R"([{"command":"ring","finish":"polished","width":6},{"command":"round","on":"$1.id","r":2.44}])",
         R"({"finish":"polished","half":3,"note":"","sizes":[1],"width":6})"},
        {{"--set", "width=8,finish=matte"},
         R"([{"command":"ring","finish":"matte","width":8},{"command":"round","on":"$1.id","r":3.26}])",
         R"({"finish":"matte","half":4,"note":"","sizes":[1],"width":8})"},
        {{"--set", " width = 2.5 , note=a=b,, "},
         R"([{"command":"ring","finish":"polished","width":2.5},{"command":"round","on":"$1.id","r":1.02}])",
         R"({"finish":"polished","half":1.25,"note":"a=b","sizes":[1],"width":2.5})"},
        {{"--params", R"({"width": 10, "sizes": [1, 2]})", "--set", "width=2,note="},
         R"([{"command":"ring","finish":"polished","width":2}])",
         R"({"finish":"polished","half":1,"note":"","sizes":[1,2],"width":2})"},
        {{"--set", "note=true,sizes=null"},
         R"([{"command":"ring","finish":"polished","width":6},{"command":"round","on":"$1.id","r":2.44}])",
         R"({"finish":"polished","half":3,"note":true,"sizes":null,"width":6})"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"expand", "band"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        const Outcome got = run(words);
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.err, "");
        const auto printed = nlohmann::json::parse(got.out);
        EXPECT_EQ(printed["ok"], true);
        // Comparing the dumped text tells 3 from 3.0, which nlohmann::json's own comparison treats
        // as equal.
        EXPECT_EQ(printed["commands"].dump(), c.commands);
        EXPECT_EQ(printed["values"].dump(), c.values);
        // Parsing and dumping again gives the same bytes, which fixes the two-space indent, the
        // sorted keys and the single newline at the end.
        EXPECT_EQ(got.out, printed.dump(2) + "\n");
    }
}

TEST_F(TemplateCommand, FailuresPrintNothingOnStandardOutput) {
    // Called without words the program prints its usage on standard output; a bare `template` must
    // send the same text and one more newline to the error stream.
    const std::string usage = vorlik_test::runProgram(VORLIK_EXE, {}, root_).out;
    const std::string line =
        "vorlik template list | show <name> | expand <name> | build <name> [--params JSON] [--set k=v,...] "
        "[-o out.3dm]";
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    // The template is looked up before the subcommand is judged, so `frobnicate ring` complains
    // about ring and `frobnicate band` gets the usage line. --set is cut at commas before values
    // are read, which leaves "2]" as an item without a name. The message repeats a faulty item
    // with its spaces.
    const std::vector<Case> cases = {
        {{}, usage + "\n"},
        {{"show"}, line + "\n"},
        {{"frobnicate", "ring"}, "no template ring (there are: Band Ring, Halo)\n"},
        {{"frobnicate", "band"}, "vorlik template list | show <name> | expand <name> | build <name>\n"},
        {{"expand", "../mine/band"}, "no template ../mine/band (there are: Band Ring, Halo)\n"},
        {{"expand", "band", "--set", "sizes=[1,2]"}, "--set 2]: use name=value\n"},
        {{"expand", "band", "--set", "width=3, polished "}, "--set  polished : use name=value\n"},
        {{"expand", "band", "--params", "[1]"}, "--params: give a JSON object of settings, not array\n"},
        {{"expand", "band", "--set", "depth=3"},
         "template band: no setting depth (the settings are: finish, note, sizes, width)\n"},
        {{"expand", "band", "--set", "width=10.00001"},
         "template band: width 10.00001 is outside the range this template was tested over (2..10)\n"},
        {{"expand", "band", "--set", "finish=Matte"},
         "template band: finish must be one of [\"polished\",\"matte\"]\n"},
        {{"build", "band", "--set", "depth=3"},
         "template band: no setting depth (the settings are: finish, note, sizes, width)\n"},
        {{"build", "ring"}, "no template ring (there are: Band Ring, Halo)\n"},
    };
    for (const Case& c : cases) {
        const Outcome got = run(c.words);
        // The words of the case, joined to identify it in a failure message.
        std::string shown;
        for (const std::string& w : c.words) shown += w + " ";
        EXPECT_EQ(got.status, 1) << shown;
        EXPECT_EQ(got.out, "") << shown;
        EXPECT_EQ(got.err, c.err) << shown;
    }
    // An empty --params is not taken as absent: it goes to the JSON parser and fails there. It
    // stands apart from the table because just the start of the parser's message is compared.
    const Outcome empty_params = run({"expand", "band", "--params", ""});
    EXPECT_EQ(empty_params.status, 1);
    EXPECT_EQ(empty_params.out, "");
    EXPECT_EQ(empty_params.err.rfind("--params: [json.exception.parse_error", 0), 0u) << empty_params.err;
}

TEST_F(TemplateCommand, BuildRunsTheCommandsOnANewModel) {
    write(root_ / "mine" / "rings.json", R"J({
      "name": "Two Rings",
      "params": {"r": {"default": 3, "min": 1, "max": 9}},
      "steps": [
        {"command": "circle", "step": "outer", "center": [0, 0, 0], "radius": "=r"},
        {"command": "circle", "center": [0, 0, 0], "radius": "=r / 2"}
      ]
    })J");
    const fs::path saved = root_ / "rings.3dm";
    // The template is found by its file name, rings, while the summary below shows the name inside
    // it, Two Rings. With r = 4 the steps draw circles of radius 4 and 2, which are the two
    // objects counted.
    const Outcome got = run({"build", "rings", "--set", "r=4", "-o", saved.string()});
    ASSERT_EQ(got.status, 0) << got.err;
    const auto summary = nlohmann::json::parse(got.out);
    EXPECT_EQ(summary["ok"], true);
    EXPECT_EQ(summary["template"], "Two Rings");
    EXPECT_EQ(summary["values"]["r"], 4);
    EXPECT_EQ(summary["objects"], 2);
    EXPECT_EQ(summary["outputs"], nlohmann::json::array({saved.string()}));
    EXPECT_TRUE(fs::exists(saved));

    // A step the model cannot run fails the build with status 2 and saves
    // nothing; the band's "ring" command is not one the model has.
    const fs::path unsaved = root_ / "band.3dm";
    const Outcome failed = run({"build", "band", "-o", unsaved.string()});
    EXPECT_EQ(failed.status, 2) << failed.err;
    // Unlike the refusals tested above, which end with status 1 and leave standard output empty, a
    // build that got as far as the model still prints its JSON summary.
    EXPECT_EQ(nlohmann::json::parse(failed.out)["ok"], false);
    EXPECT_FALSE(fs::exists(unsaved));
}

}  // namespace
