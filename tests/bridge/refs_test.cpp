// References between the commands of one batch.
#include <gtest/gtest.h>

#include "bridge/refs.h"

namespace {

using nlohmann::json;

json resolved(const json& command, const std::vector<json>& results) {
    auto r = vorlik_bridge::resolve_refs(command, results);
    return std::holds_alternative<json>(r) ? std::get<json>(r) : json("FAILED: " + std::get<std::string>(r));
}

const std::vector<json> kResults = {
    json{{"ok", true}, {"id", "A"}, {"0", "zero"}},
    json{{"ok", true}, {"id", "B"}, {"ids", {"b1", "b2"}}, {"nothing", nullptr}},
    json{{"ok", true}, {"id", "C"}, {"copies", {"c0", "c1"}}},
};

TEST(Refs, Cases) {
    struct Case {
        json in;
        json out;
    } cases[] = {
        {"$1", "A"},
        {"$01", "A"},
        {"$+1", "A"},
        {"$2.ids.0", "b1"},
        {"$3.copies.1", "c1"},
        {"$1.0", "zero"},
        {"$", "$"},
        {"$x", "$x"},
        {"$-1", "$-1"},
        {"$1x", "$1x"},
        {"$.id", "$.id"},
        {"a$1", "a$1"},
        {"$4", "FAILED: $4: there is no result 4 yet (results count from 1)"},
        {"$0", "FAILED: $0: there is no result 0 yet (results count from 1)"},
        {"$01.nope", "FAILED: $01.nope: result 1 has no nope"},
        {"$2.nothing", "FAILED: $2.nothing: result 2 has no nothing"},
        {"$3.copies.9", "FAILED: $3.copies.9: result 3 has no copies.9"},
        {"$1.", "FAILED: $1.: result 1 has no "},
        {json{{"ids", {"$2.ids", "$3"}}}, json{{"ids", {"b1", "b2", "C"}}}},
        {json{{"ids", {"$1", "$2.ids"}}}, json{{"ids", {"A", "b1", "b2"}}}},
        {json{{"deep", {{"x", {1, {{"y", "$2"}}}}}}}, json{{"deep", {{"x", {1, {{"y", "B"}}}}}}}},
        {json{{"$1", 5}}, json{{"$1", 5}}},
        {json{{"list", {"$2.ids"}}, {"a", "$9"}}, "FAILED: $9: there is no result 9 yet (results count from 1)"},
        {json{{"from", "$2.ids"}}, json{{"from", {"b1", "b2"}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(resolved(c.in, kResults), c.out) << c.in.dump();
}

// Built from the outside in: wrapping a value would copy it once per level.
json nestedArrays(int levels, const json& inner) {
    json outer = json::array();
    json* at = &outer;
    for (int i = 1; i < levels; ++i) {
        at->push_back(json::array());
        at = &at->back();
    }
    at->push_back(inner);
    return outer;
}

// Nesting as deep as the JSON reader reads is resolved; deeper is refused
// before the walk could run out of stack.
TEST(Refs, NestingIsBounded) {
    const json fine = resolved(nestedArrays(512, "$1"), kResults);
    EXPECT_EQ(fine, nestedArrays(512, "A"));
    EXPECT_EQ(resolved(nestedArrays(513, "$1"), kResults),
              "FAILED: the command is nested more than 512 levels deep");
    EXPECT_EQ(resolved(nestedArrays(100000, 1), kResults),
              "FAILED: the command is nested more than 512 levels deep");
}

// A command that cannot hold a reference is used as it stands: it must
// resolve to itself. Past a few levels of nesting a command is taken to
// hold one, so that the resolution's own bounds still judge it.
TEST(Refs, OnlyACommandThatMayHoldAReferenceNeedsResolving) {
    struct Case {
        json command;
        bool may;
    } cases[] = {
        {json{{"command", "point"}, {"at", {1, 2, 3}}}, false},
        {json{{"command", "move"}, {"ids", {"$1"}}}, true},
        {json{{"command", "move"}, {"ids", {{{"of", "$2.ids"}}}}}, true},
        {json{{"command", "text"}, {"text", "$"}}, false},
        {json{{"command", "text"}, {"text", "a$1"}}, false},
        {json{{"command", "text"}, {"$1", "a key is no reference"}}, false},
        {"$3", true},
        {json::array(), false},
        {nestedArrays(7, "plain"), false},
        {nestedArrays(9, "plain"), true},
        {nestedArrays(100000, 1), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vorlik_bridge::may_hold_refs(c.command), c.may) << c.command.dump().substr(0, 80);
        if (!c.may) {
            EXPECT_EQ(resolved(c.command, kResults), c.command) << c.command.dump();
        }
    }
}

// A result of 1,000 ids is 1,001 values: 999 copies of it fit in a
// million, 1,000 do not.
TEST(Refs, CopiesAreBounded) {
    const std::vector<json> results = {json{{"ok", true}, {"ids", std::vector<int>(1000, 7)}}};
    for (const std::size_t refs : {999u, 1000u}) {
        const json command{{"ids", std::vector<std::string>(refs, "$1.ids")}};
        const json got = resolved(command, results);
        if (refs == 999)
            EXPECT_EQ(got["ids"].size(), 999000u);
        else
            EXPECT_EQ(got, "FAILED: $1.ids: the references of this command copy more than 1000000 values");
    }
}

}  // namespace
