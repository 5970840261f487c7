/*
 * Checks how JSON results are kept near a character budget, by cutting a long list and by
 * filtering and paging a model's objects. The expected cuts are computed from the measured size of
 * uniform items, while the filter and paging checks run on a five-object model whose records leave
 * out different keys. The lazy source is compared with the whole list on the same arguments, so
 * both paths must give equal JSON. The tests share no changing state and can run in any order.
 */
#include "apps/vorlik/mcp_budget.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vorlik::cap {
namespace {

using nlohmann::json;

const std::string kHint = "vorlik_report and vorlik_validate give the whole report and checks of the .3dm written";

// Stones of one size each in compact JSON, so the count that fits can be
// worked out by hand.
json stones(int n) {
    // An explicit array, so that zero stones would give [] and not null.
    json list = json::array();
    for (int i = 0; i < n; ++i) {
        char id[16];
        // Padding to three digits keeps each stone at 43 characters up to s999; a fourth digit
        // would break the size arithmetic of the cut test.
        std::snprintf(id, sizeof id, "s%03d", i);
        list.push_back(json{{"at", {1.5, 2.5, 0.5}}, {"size", 1.3}, {"id", id}});
    }
    return list;
}

TEST(McpBudget, ResultWithinBudgetComesBackUnchanged) {
    const json small{{"ok", true}, {"report", {{"stones", stones(10)}}}};
    EXPECT_EQ(fit(small, kBudget, kHint), small);
    // Over the budget but with no list of two or more to cut.
    const json flat{{"text", std::string(9000, 'x')}, {"one", json::array({std::string(100, 'y')})}};
    EXPECT_EQ(fit(flat, kBudget, kHint), flat);
}

TEST(McpBudget, LargestListIsCutWithMarkerAndNote) {
    const json result{{"ok", true}, {"build_ok", true}, {"report", {{"stones", stones(300)}, {"count", 300}}}};
    const std::size_t whole = size(result);
    const std::size_t item = size(result["report"]["stones"][0]);
    // The list may keep its own size less the excess over the budget, with 80 characters more held
    // back. 300 stones take 300 * 43 + 299 commas + 2 brackets = 13201 characters and the whole
    // result 13261, so a budget of 8000 would leave 13201 - 5261 - 80 = 7860.
    const std::size_t room = size(result["report"]["stones"]) - (whole - kBudget) - 80;
    // The 3 stands for two brackets and the comma before the marker; the first stone costs 43 and
    // each later one 44 with its comma. With 7860 of room that is 7814 / 44 + 1 = 178 stones.
    const std::size_t kept = (room - 3 - item) / (item + 1) + 1;

    const json cut = fit(result, kBudget, kHint);
    const json& list = cut["report"]["stones"];
    ASSERT_EQ(list.size(), kept + 1);
    // The marker is a string at the end of the list itself, hence kept + 1 entries above.
    EXPECT_EQ(list.back(), "\u2026 and " + std::to_string(300 - kept) + " more");
    EXPECT_EQ(cut["left_out"],
              "cut to about 8000 characters: report.stones (" + std::to_string(kept) + " of 300); " + kHint);
    EXPECT_LE(size(cut), kBudget + 200);
    EXPECT_EQ(cut["report"]["count"], 300);
}

// An array has no key to hold left_out, so the marker is the one sign of the cut. It is an entry
// too, so one is taken off the size to count the stones kept.
TEST(McpBudget, TopLevelArrayGetsMarkerButNoNote) {
    const json cut = fit(stones(300), kBudget, kHint);
    ASSERT_TRUE(cut.is_array());
    EXPECT_LT(cut.size(), 300u);
    EXPECT_EQ(cut.back(), "\u2026 and " + std::to_string(300 - (cut.size() - 1)) + " more");
}

// The first item is kept even though its 9000 characters alone pass the budget, so a cut result
// can still be over it.
TEST(McpBudget, FirstItemStaysWhenAloneTooLarge) {
    const json result{{"a", json::array({std::string(9000, 'x'), std::string(9000, 'y')})}};
    const json cut = fit(result, kBudget, "h");
    ASSERT_EQ(cut["a"].size(), 2u);
    EXPECT_EQ(cut["a"][0], std::string(9000, 'x'));
    EXPECT_EQ(cut["a"][1], "\u2026 and 1 more");
    EXPECT_EQ(cut["left_out"], "cut to about 8000 characters: a (1 of 2); h");
}

TEST(McpBudget, OfEqualListsTheFirstMetIsCut) {
    // Each list takes 4401 characters and the object 8813, so shortening one of them is enough.
    const json result{{"a", stones(100)}, {"b", stones(100)}};
    const json cut = fit(result, kBudget, "h");
    EXPECT_LT(cut["a"].size(), 101u);
    EXPECT_EQ(cut["b"].size(), 100u);
}

// A null pointer leaves its key out of the record instead of storing a JSON null; the filter and
// census tests rely on such absent keys.
json object_record(int i, json layer, const char* layer_name, const char* type, const char* name) {
    json o{{"id", "o" + std::to_string(i)}, {"layer", std::move(layer)}};
    if (layer_name) o["layer_name"] = layer_name;
    if (type) o["type"] = type;
    if (name) o["name"] = name;
    return o;
}

// The layer at index 3 is named "2", so a filter on 2 can mean an index or a name. o2 has no name,
// o3 no type and o4 no layer name.
json model_objects() {
    return json{{"ok", true},
                {"objects",
                 {object_record(0, 2, "Metal", "polysurface", "Étoile band"), object_record(1, 3, "2", "curve", "rail"),
                  object_record(2, 5, "Gem", "block", nullptr), object_record(3, 2, "Metal", nullptr, "plain"),
                  object_record(4, 7, nullptr, "mesh", "étoile")}}};
}

// Keeps the order of the result, so comparing ids also checks that filtering and paging do not
// reorder.
std::vector<std::string> ids_of(const json& result) {
    std::vector<std::string> ids;
    for (const json& o : result["objects"]) ids.push_back(o["id"]);
    return ids;
}

TEST(McpBudget, ObjectsFilterByLayerTypeAndName) {
    struct Case {
        json args;
        std::vector<std::string> ids;
    };
    // A layer given as text matches an index or a name in any case, an integer matches the index
    // alone, and 2.0 or true match nothing. A name matches as a part of the object's name; an
    // empty one still drops o2, which has no name, while a name that is not text is ignored.
    const std::vector<Case> cases = {
        {json{{"layer", "2"}}, {"o0", "o1", "o3"}},  // index 2 and the layer named "2"
        {json{{"layer", 2}}, {"o0", "o3"}},
        {json{{"layer", 2.0}}, {}},
        {json{{"layer", "metal"}}, {"o0", "o3"}},
        {json{{"layer", true}}, {}},
        {json{{"type", "CURVE"}}, {"o1"}},
        {json{{"name", "ÉTOILE"}}, {"o0", "o4"}},
        {json{{"name", ""}}, {"o0", "o1", "o3", "o4"}},
        {json{{"name", 5}}, {"o0", "o1", "o2", "o3", "o4"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids_of(objects(model_objects(), c.args, "model_list")), c.ids) << c.args;
    // Unpaged: nothing else is added.
    EXPECT_FALSE(objects(model_objects(), json::object(), "model_list").contains("count"));
}

TEST(McpBudget, ObjectsPagesWithCensusAndNextOffset) {
    const json zero = objects(model_objects(), json{{"limit", 0}}, "model_list");
    EXPECT_TRUE(zero["objects"].empty());
    EXPECT_EQ(zero["count"], 5);
    // The census covers all five objects though none is shown. o3 without a type counts as
    // "other", and o4 without a layer name goes under its index, "7".
    EXPECT_EQ(zero["by_layer"], (json{{"Metal", {{"polysurface", 1}, {"other", 1}}},
                                      {"2", {{"curve", 1}}},
                                      {"Gem", {{"block", 1}}},
                                      {"7", {{"mesh", 1}}}}));
    EXPECT_EQ(zero["left_out"],
              "objects 0-0 of 5 shown (a result keeps about 8000 characters): model_list offset 0 for the next ones, "
              "or layer / type / name to pick some");

    // Offsets count from 0 but the note counts from 1: offset 1 with limit 2 shows objects 2-3,
    // and the next offset is 1 + 2 = 3.
    const json page = objects(model_objects(), json{{"offset", 1}, {"limit", 2}}, "model_list");
    EXPECT_EQ(ids_of(page), (std::vector<std::string>{"o1", "o2"}));
    EXPECT_EQ(page["left_out"],
              "objects 2-3 of 5 shown (a result keeps about 8000 characters): model_list offset 3 for the next ones, "
              "or layer / type / name to pick some");

    const json past = objects(model_objects(), json{{"offset", 9}}, "model_list");
    EXPECT_TRUE(past["objects"].empty());
    EXPECT_EQ(past["count"], 5);
    // Nothing follows an offset past the end, so there is no next page to name.
    EXPECT_FALSE(past.contains("left_out"));

    // A negative or fractional offset counts as 0, such a limit as none.
    EXPECT_EQ(objects(model_objects(), json{{"offset", -3}, {"limit", 1.5}}, "x"),
              objects(model_objects(), json::object(), "x"));
}

TEST(McpBudget, LongObjectListsArePagedUnasked) {
    json many{{"objects", json::array()}};
    for (int i = 0; i < 400; ++i) many["objects"].push_back(object_record(i, 1, "Metal", "curve", "c"));
    const json paged = objects(many, json::object(), "model_list");
    EXPECT_EQ(paged["count"], 400);
    EXPECT_LT(paged["objects"].size(), 400u);
    EXPECT_LE(size(paged), kBudget);
}

// The lazy list gives the answer the whole list gives, asking for few
// records: those shown and those measured to decide on paging.
TEST(McpBudget, LazyObjectsAnswerAsTheWholeListFromFewRecords) {
    json whole{{"ok", true}, {"objects", json::array()}};
    const char* const layers[] = {"Metal", "Gem", nullptr};
    const char* const types[] = {"curve", "point", "polysurface"};
    // The differing divisors mix the fields: index, layer name, type and name repeat at different
    // steps, and i % 5 % 3 runs 0, 1, 2, 0, 1. Every third record has no layer name.
    for (int i = 0; i < 10000; ++i)
        whole["objects"].push_back(object_record(i, i % 4, layers[i % 3], types[i % 5 % 3], i % 11 ? "c" : "Étoile"));
    std::size_t asked = 0;
    LazyObjects lazy;
    lazy.count = whole["objects"].size();
    lazy.brief = [&](std::size_t place) { return brief_of(whole["objects"][place]); };
    lazy.records = [&](const std::vector<std::size_t>& places) {
        // Counts full records only; calls to brief are not limited by this test.
        asked += places.size();
        std::vector<json> out;
        for (const std::size_t p : places) out.push_back(whole["objects"][p]);
        return out;
    };
    for (const json& args : {json::object(), json{{"offset", 9990}}, json{{"layer", "gem"}, {"offset", 40}},
                             json{{"name", "étoile"}, {"type", "point"}}, json{{"layer", 3}, {"limit", 2}},
                             json{{"name", "Étoile"}, {"layer", "1"}, {"type", "curve"}}}) {
        asked = 0;
        // The base has no objects key, so the lazy form must add the list itself to equal the
        // other answer.
        json base{{"ok", true}};
        EXPECT_EQ(objects(base, lazy, args, "model_list"), objects(whole, args, "model_list")) << args;
        EXPECT_LT(asked, 400u) << args;
    }
    // A short list comes back whole, unpaged.
    json few{{"ok", true}, {"objects", json::array({whole["objects"][0], whole["objects"][1]})}};
    LazyObjects two;
    two.count = 2;
    two.brief = [&](std::size_t place) { return brief_of(few["objects"][place]); };
    two.records = [&](const std::vector<std::size_t>& places) {
        std::vector<json> out;
        for (const std::size_t p : places) out.push_back(few["objects"][p]);
        return out;
    };
    EXPECT_EQ(objects(json{{"ok", true}}, two, json::object(), "model_list"), objects(few, json::object(), "model_list"));
}

TEST(McpBudget, QueryPagesOnlyOneListOrInfoCommand) {
    const json list{{"command", "list"}, {"limit", 1}};
    auto [paged, was_paged] = query({list}, model_objects());
    EXPECT_TRUE(was_paged);
    EXPECT_EQ(paged["objects"].size(), 1u);
    EXPECT_EQ(paged["left_out"],
              "objects 1-1 of 5 shown (a result keeps about 8000 characters): the list command with offset 1 for the "
              "next ones, or layer / type / name to pick some");
    // Two commands, even the same one twice, are not paged, and the command word is matched with
    // its case: "List" is not "list".
    EXPECT_FALSE(query({list, list}, model_objects()).second);
    EXPECT_FALSE(query({json{{"command", "List"}, {"limit", 1}}}, model_objects()).second);
}

}  // namespace
}  // namespace vorlik::cap
