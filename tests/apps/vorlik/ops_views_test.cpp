// The cut-down views of the recipe op reference that agents ask for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/vorlik/ops_views.h"

namespace {

using nlohmann::json;
using vorlik::commands::recipe_ops;

// Fixture shared by most tests. "version" is there to show that the overview drops keys it doesn't
// name, and "halo" has a number as its description to exercise the non-string case.
json schema() {
    return {
        {"format", {{"units", "mm"}}},
        {"example", {{"ops", json::array()}}},
        {"version", 3},
        {"ops",
         {{"tier", {{"description", "A stepped band. Second sentence."}, {"params", {"offset"}}}},
          {"pave", {{"description", "Stones over a region."}}},
          {"halo", {{"description", 7}}}}},
    };
}

// Compared verbatim with the overview's "parameters" value, so a rewording of that text has to be
// made here too.
const std::string kParameters =
    "Each op's parameters, defaults and outputs: ops [\"<op>\", ...] (e.g. [\"tier\", \"pave\"]); "
    "ops [\"all\"] gives every op (about 40 KB).";

// An empty name list selects the overview. A description that isn't a string becomes "" and its op
// stays listed.
TEST(RecipeOps, OverviewHasFirstSentencesFormatAndExample) {
    const json expected = {
        {"example", {{"ops", json::array()}}},
        {"format", {{"units", "mm"}}},
        {"ops", {{"halo", ""}, {"pave", "Stones over a region."}, {"tier", "A stepped band."}}},
        {"parameters", kParameters},
    };
    EXPECT_EQ(recipe_ops(schema(), {}), expected);
}

// Matching ignores case, but the result is keyed "tier" and "pave" as in the schema, not as typed.
TEST(RecipeOps, NamesIgnoreAsciiCaseAndKeepSchemaKeys) {
    const json out = recipe_ops(schema(), {"Tier", "PAVE"});
    EXPECT_EQ(out, json({{"ops", {{"tier", schema()["ops"]["tier"]}, {"pave", schema()["ops"]["pave"]}}}}));
}

// One bad name doesn't discard the good ones. "known" is an array, so its sorted order is part of
// the check.
TEST(RecipeOps, UnknownNamesListedWithKnownOps) {
    EXPECT_EQ(recipe_ops(schema(), {"tier", "nope"}),
              json({{"ops", {{"tier", schema()["ops"]["tier"]}}},
                    {"unknown", {"nope"}},
                    {"known", {"halo", "pave", "tier"}}}));
    EXPECT_EQ(recipe_ops(schema(), {"nope"}),
              json({{"ops", json::object()}, {"unknown", {"nope"}}, {"known", {"halo", "pave", "tier"}}}));
}

// "ALL" wins in any case and position, even beside a valid name, and brings back "version" too.
TEST(RecipeOps, AllAnywhereGivesWholeSchema) {
    EXPECT_EQ(recipe_ops(schema(), {"pave", "ALL"}), schema());
}

// A missing "example" comes out as null, and unknown names keep the caller's order and spelling
// ("Pave").
TEST(RecipeOps, SchemaWithoutOps) {
    const json bare = {{"format", "f"}};
    EXPECT_EQ(recipe_ops(bare, {}),
              json({{"example", nullptr}, {"format", "f"}, {"ops", json::object()}, {"parameters", kParameters}}));
    EXPECT_EQ(recipe_ops(bare, {"tier", "Pave"}),
              json({{"ops", json::object()}, {"unknown", {"tier", "Pave"}}, {"known", json::array()}}));
}

// A sentence ends at a stop followed by a space, so "v1.5 rings.Then more" stays whole. Beyond 220
// characters the text is cut to 220 plus an ellipsis.
TEST(RecipeOps, FirstSentenceCases) {
    const std::string a220(220, 'a');
    // Two-byte letters at the end make a limit counted in bytes fail: 222 bytes must still pass
    // uncut.
    const std::string e220 = std::string(218, 'e') + "\u00e9\u00e9";  // 220 characters, 222 bytes
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"One. Two. Three.", "One."},
        {"Only one sentence.", "Only one sentence."},
        {"No stop at all", "No stop at all"},
        {"v1.5 rings.Then more", "v1.5 rings.Then more"},
        {a220 + "b. More.", a220 + "\u2026"},
        {a220, a220},
        {e220 + ". Next.", e220 + "\u2026"},
        {e220, e220},
    };
    for (const auto& [description, expected] : cases) {
        const json one = {{"ops", {{"x", {{"description", description}}}}}};
        EXPECT_EQ(recipe_ops(one, {})["ops"]["x"], expected) << description;
    }
}

}  // namespace
