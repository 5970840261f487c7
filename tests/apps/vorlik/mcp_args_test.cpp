/*
 * Checks how tool arguments, which an agent may send in the wrong kind or shape, are read, and how
 * long answers are shortened. The readers don't fail on a wrong kind: they treat the value as
 * absent, skip it or fall back to a default. The second half feeds compact with lists right at and
 * just past its limits, using ids and records to make them.
 */
#include "apps/vorlik/mcp_args.h"

#include <gtest/gtest.h>

namespace vorlik::mcp {
namespace {

using nlohmann::json;

// None of the values of another kind is turned into text: 5 doesn't become "5", and null reads
// like a missing key.
TEST(McpArgs, TextArgumentsOfAnotherKindCountAsAbsent) {
    const json args{{"n", 5}, {"t", true}, {"a", json::array({"x"})}, {"z", nullptr}, {"s", "path"}};
    for (const char* key : {"n", "t", "a", "z", "missing"}) EXPECT_FALSE(str_arg(args, key)) << key;
    EXPECT_EQ(str_arg(args, "s"), "path");
}

TEST(McpArgs, JsonArgumentsReadTextHoldingJson) {
    const json args{{"obj", "{\"a\": 1}"},   {"null_text", "null"}, {"word", "hello"},
                    {"junk", "{\"a\":1} x"}, {"null", nullptr},     {"arr", json::array({1})}};
    EXPECT_EQ(json_arg(args, "obj"), (json{{"a", 1}}));
    // The text "null" is a value that is present and holds JSON null, whereas a real null below
    // counts as absent. The fatal check guards the dereference.
    const auto null_text = json_arg(args, "null_text");
    ASSERT_TRUE(null_text);
    EXPECT_TRUE(null_text->is_null());
    EXPECT_EQ(json_arg(args, "word"), json("hello"));
    // Valid JSON followed by more text is not JSON as a whole, so the string comes back unchanged.
    EXPECT_EQ(json_arg(args, "junk"), json("{\"a\":1} x"));
    EXPECT_FALSE(json_arg(args, "null"));
    EXPECT_FALSE(json_arg(args, "missing"));
    EXPECT_EQ(json_arg(args, "arr"), json::array({1}));
}

TEST(McpArgs, NamesComeAsOneNameOrAList) {
    // A single text of blanks gives no names, but other text keeps its blanks. In a list, entries
    // that aren't text are dropped and an empty string stays.
    const json args{{"blank", "   "}, {"spaced", " bails "}, {"mixed", json::array({1, "a", "", "b"})}, {"n", 3}};
    EXPECT_TRUE(names_arg(args, "blank").empty());
    EXPECT_EQ(names_arg(args, "spaced"), std::vector<std::string>{" bails "});
    EXPECT_EQ(names_arg(args, "mixed"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(names_arg(args, "n").empty());
}

TEST(McpArgs, ViewsFallBackToTheDefaults) {
    const std::vector<std::string> defaults{"iso", "top", "front"};
    for (const json& given : {json(""), json::array(), json::array({1, 2}), json(5)})
        EXPECT_EQ(views(json{{"views", given}}, defaults), defaults) << given;
    EXPECT_EQ(views(json::object(), defaults), defaults);
    EXPECT_EQ(views(json{{"views", "top, front"}}, defaults), (std::vector<std::string>{"top", "front"}));
    // The comma inside "az:30,el:20" belongs to one view and must not split it.
    EXPECT_EQ(views(json{{"views", "az:30,el:20, top"}}, defaults), (std::vector<std::string>{"az:30,el:20", "top"}));
}

json ids(std::size_t n) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back("id" + std::to_string(i));
    return list;
}

json records(std::size_t n) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(json{{"i", i}});
    return list;
}

TEST(McpArgs, CompactCutsIdListsPast40To12) {
    EXPECT_EQ(compact(ids(40)), ids(40));
    // 41 ids leave the first 12 and a note that counts the other 29, so 13 entries.
    const json cut = compact(ids(41));
    ASSERT_EQ(cut.size(), 13u);
    EXPECT_EQ(cut[11], "id11");
    EXPECT_EQ(cut[12], "\u2026 and 29 more ids (full: true lists them all)");
}

TEST(McpArgs, CompactCutsRecordListsPast60To40) {
    EXPECT_EQ(compact(records(60)), records(60));
    // 61 records leave 40 and a note for the other 21.
    const json cut = compact(records(61));
    ASSERT_EQ(cut.size(), 41u);
    EXPECT_EQ(cut[39], (json{{"i", 39}}));
    EXPECT_EQ(cut[40],
              "\u2026 and 21 more (full: true lists them all; stones near [x,y,z] finds the ones round a point)");
    // 50 entries are past the limit for ids, but half of them are numbers, so the limit of 60
    // applies and nothing is cut.
    json mixed = json::array();
    for (int i = 0; i < 50; ++i) mixed.push_back(i % 2 ? json(i) : json("s"));
    EXPECT_EQ(compact(mixed), mixed);
}

TEST(McpArgs, CompactShortensListsInsideLists) {
    // Both cuts apply at once: 100 results leave 40 and a note for 60, and within each result 50
    // ids leave 12 and a note for 38.
    json outer = json::array();
    for (int i = 0; i < 100; ++i) outer.push_back(json{{"ids", ids(50)}});
    const json cut = compact(json{{"results", outer}, {"ok", true}});
    ASSERT_EQ(cut["results"].size(), 41u);
    EXPECT_EQ(cut["ok"], true);
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(cut["results"][i]["ids"].size(), 13u);
        EXPECT_EQ(cut["results"][i]["ids"][12], "\u2026 and 38 more ids (full: true lists them all)");
    }
    EXPECT_EQ(cut["results"][40],
              "\u2026 and 60 more (full: true lists them all; stones near [x,y,z] finds the ones round a point)");
}

}  // namespace
}  // namespace vorlik::mcp
