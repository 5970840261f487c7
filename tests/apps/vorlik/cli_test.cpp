// Reading the command line, naming output files and printing JSON.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "apps/vorlik/args.h"
#include "apps/vorlik/cli.h"

namespace {

using Options = std::map<std::string, std::string, std::less<>>;

// One command line without the program's name, and the two halves it must be read into; both are
// compared whole, so a stray word or an extra option fails the case too.
struct ReadCase {
    std::vector<std::string> words;
    std::vector<std::string> positional;
    Options options;
};

// An option takes the word after it as its value, even one that starts with dashes: "-o --views"
// gives out = "--views". At the end of the line it gets an empty value. "-o" is stored as "out", a
// repeated option keeps its last value, and "--" is an option whose name is empty.
TEST(ReadArgs, TableOfWords) {
    const std::vector<ReadCase> cases = {
        {{"recipe.json", "--formats"}, {"recipe.json"}, {{"formats", ""}}},
        {{"--formats", "stl", "recipe.json"}, {"recipe.json"}, {{"formats", "stl"}}},
        {{"a.3dm", "--views", "top", "--views", "iso"}, {"a.3dm"}, {{"views", "iso"}}},
        {{"a.3dm", "-o", "--views"}, {"a.3dm"}, {{"out", "--views"}}},
        {{"-o", "dir", "recipe.json"}, {"recipe.json"}, {{"out", "dir"}}},
        {{"recipe.json", "-o", "dir"}, {"recipe.json"}, {{"out", "dir"}}},
        {{"--", "x", "y"}, {"y"}, {{"", "x"}}},
        {{"-", "-x", "-out", "--"}, {"-", "-x", "-out"}, {{"", ""}}},
        {{"--out", "a", "-o", "b"}, {}, {{"out", "b"}}},
        {{"--attach"}, {}, {{"attach", ""}}},
        {{}, {}, {}},
    };
    for (const ReadCase& c : cases) {
        const vorlik::Args args = vorlik::read_args(c.words);
        EXPECT_EQ(args.positional, c.positional) << testing::PrintToString(c.words);
        EXPECT_EQ(args.options, c.options) << testing::PrintToString(c.words);
    }
}

// Both calls would look alike if opt returned a plain string; a flag given without a value must
// stay distinguishable from one not given.
TEST(ReadArgs, OptTellsEmptyValueFromAbsent) {
    const std::vector<std::string> words = {"--attach"};
    const vorlik::Args args = vorlik::read_args(words);
    EXPECT_EQ(args.opt("attach"), std::optional<std::string>(""));
    EXPECT_EQ(args.opt("out"), std::nullopt);
}

// The last named part of the path loses its last extension only, so "ring.recipe.json" keeps
// "ring.recipe". A leading dot starts no extension, a closing slash is passed over, and a path
// that names nothing gives "design". A byte that is no UTF-8 becomes the replacement character, so
// the name can still be printed as JSON.
TEST(Stem, TableOfPaths) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/ring.recipe.json", "ring.recipe"},
        {".hidden", ".hidden"},
        {"dir/.hidden", ".hidden"},
        {"", "design"},
        {"/", "design"},
        {"a/..", "design"},
        {"..", "design"},
        {".", "design"},
        {"ring", "ring"},
        {"a/b.c/", "b"},
        {"a/b.3dm/.", "b"},
        {"ring.", "ring"},
        {"...", ".."},
        {"\xff.json", "\xEF\xBF\xBD"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(vorlik::stem(path), expected) << path;
}

TEST(Pretty, TwoBlankIndentSortedKeysNoLineFeed) {
    const nlohmann::json value = {{"b", 1}, {"a", {1}}};
    EXPECT_EQ(vorlik::pretty(value), "{\n  \"a\": [\n    1\n  ],\n  \"b\": 1\n}");
}

// The lone byte 0xff is not UTF-8, which the JSON library refuses to print by throwing; pretty
// must turn that into an empty text.
TEST(Pretty, UnwritableValueGivesEmptyText) {
    EXPECT_EQ(vorlik::pretty(nlohmann::json("\xff")), "");
}

// Commands that read, build or draw models start again with huge pages;
// those that print a text they hold, and words that are no command, do not.
TEST(HugePagesFor, CommandsThatAllocateMuch) {
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"vorlik", "render", "a.3dm"}, true},  // Rendered, the default mode
        {{"vorlik", "render", "a.3dm", "--mode", "rendered"}, true},
        {{"vorlik", "render", "a.3dm", "--mode", "Shaded"}, false},  // its heap is advised instead
        {{"vorlik", "render", "a.3dm", "--mode", "shaded", "--mode", "rendered"}, true},  // the last one counts
        {{"vorlik", "render", "a.3dm", "--views", "iso", "--mode", "wireframe", "--size", "64x48"}, false},
        {{"vorlik", "render", "a.3dm", "--mode", "xray"}, false},
        {{"vorlik", "render", "a.3dm", "--mode", "bogus"}, false},  // fails reading its options
        {{"vorlik", "render", "a.3dm", "-o", "--mode", "shaded"}, true},  // "-o" takes "--mode" as its folder
        {{"vorlik", "build", "r.json"}, true},
        {{"vorlik", "model"}, true},
        {{"vorlik", "mcp"}, false},  // its client waits on the start
        {{"vorlik", "mcp", "--attach"}, false},
        {{"vorlik", "ops"}, false},
        {{"vorlik", "export", "a.3dm", "--stl", "a.stl"}, true},
        {{"vorlik", "compare", "a.3dm"}, true},
        {{"vorlik", "report", "a.3dm"}, true},
        {{"vorlik", "--help"}, false},
        {{"vorlik", "-h"}, false},
        {{"vorlik", "--version"}, false},
        {{"vorlik", "guide", "rings"}, false},
        {{"vorlik", "commands"}, false},
        {{"vorlik", "no-such-command"}, false},
        {{"vorlik"}, false},
    };
    for (const auto& [words, wanted] : cases) {
        // The pointers lead into the strings of this case, which outlive the call. The closing
        // null is there as in main's own argv, but is not counted: {"vorlik", "ops"} passes 2 with
        // three pointers.
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(vorlik::wants_huge_pages(int(words.size()), argv.data()), wanted) << words.back();
    }
}

}  // namespace
