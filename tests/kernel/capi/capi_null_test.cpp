// Every function of the C interface given a NULL handle or a NULL output:
// an answer (0, NULL, "{}", "" or the message), never a crash.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/kernel/capi/capi_fixture.h"

namespace gw::capi_test {
namespace {

// Passes null handles, paths and outputs to the C functions and checks both the return value and
// whatever text or memory the call leaves behind. Returned text goes through takeText before it is
// compared. The last test builds a real document first, so that the bad index, path or output is
// the one thing wrong with each of its calls.
struct FailingCall {
    const char* name;
    std::function<int(char**)> call;
    const char* message;
};

// The same call once with an error out-parameter and once without one.
TEST(CapiNull, FailingCallsAnswerWithTheirMessage) {
    // Static storage lets the lambdas below name the array without capturing it.
    static char path[] = "x.out";
    const std::vector<FailingCall> table = {
        {"save_3dm", [](char** e) { return gw_doc_save_3dm(nullptr, path, 0, e); }, "no document or path"},
        {"export_stl", [](char** e) { return gw_doc_export_stl(nullptr, path, e); }, "no document or path"},
        {"export_glb", [](char** e) { return gw_doc_export_glb(nullptr, path, e); }, "no document or path"},
        {"export_part_stl", [](char** e) { return gw_doc_export_part_stl(nullptr, 0, path, e); }, "no such part"},
        {"export_part_stl -1", [](char** e) { return gw_doc_export_part_stl(nullptr, -1, path, e); }, "no such part"},
    };
    for (const FailingCall& row : table) {
        SCOPED_TRACE(row.name);
        // Reset for each row, so that a message from the row before cannot pass for this one.
        char* err = nullptr;
        EXPECT_EQ(row.call(&err), 0);
        EXPECT_EQ(takeText(err), row.message);
        // With no place for the message the call must still return 0.
        EXPECT_EQ(row.call(nullptr), 0);
    }
}

TEST(CapiNull, JsonCallsGiveEmptyObjects) {
    EXPECT_EQ(takeText(gw_doc_report_json(nullptr)), "{}");
    EXPECT_EQ(takeText(gw_doc_validate_json(nullptr)), "{}");
}

TEST(CapiNull, CountsNamesAndViewsAreEmpty) {
    EXPECT_EQ(gw_doc_part_count(nullptr), 0);
    EXPECT_EQ(gw_doc_batch_count(nullptr), 0);
    EXPECT_STREQ(gw_doc_part_name(nullptr, 0), "");

    gw_batch_view view{};
    // The 77 is a marker: a call that cleared the view before failing would leave 0 here.
    view.vertex_count = 77;
    EXPECT_EQ(gw_doc_get_batch(nullptr, 0, &view), 0);
    EXPECT_EQ(view.vertex_count, 77);  // untouched
    EXPECT_EQ(gw_doc_get_batch(nullptr, 0, nullptr), 0);

    // Unlike the batch view, the box is written on failure. Starting from non-zero values proves
    // that all six were set to 0.
    double box[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(gw_doc_bbox(nullptr, box), 0);
    for (double v : box) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(gw_doc_bbox(nullptr, nullptr), 0);
}

TEST(CapiNull, ReleasingNothingIsAllowed) {
    gw_free(nullptr);
    gw_doc_free(nullptr);
    // There is no result to compare; returning from both calls is the whole test.
    SUCCEED();
}

// NULL texts are taken as empty texts.
TEST(CapiNull, NullTextsAreEmptyTexts) {
    char* err = nullptr;
    EXPECT_EQ(gw_doc_open_3dm(nullptr, &err), nullptr);
    // The path ends the message, so a null path leaves nothing after the colon and space.
    EXPECT_EQ(takeText(err), "could not read .3dm file: ");
    EXPECT_EQ(gw_doc_open_3dm(nullptr, nullptr), nullptr);

    char* report = nullptr;
    EXPECT_EQ(gw_doc_build_recipe(nullptr, nullptr, &report), nullptr);
    const auto result = nlohmann::json::parse(takeText(report));
    EXPECT_EQ(result.at("ok"), false);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // parser's own wording open.
    EXPECT_EQ(result.at("errors").at(0).at("error").get<std::string>().rfind("recipe is not valid JSON: ", 0), 0u);
    EXPECT_EQ(gw_doc_build_recipe(nullptr, nullptr, nullptr), nullptr);

    const auto trip = nlohmann::json::parse(takeText(gw_roundtrip_3dm(nullptr, nullptr, 0)));
    EXPECT_EQ(trip, (nlohmann::json{{"input", ""}, {"output", ""}, {"ok", false}, {"error", "read failed"}}));
}

// A built document with a bad index or output answers like a NULL handle.
TEST(CapiNull, BadIndexAndOutputOnARealDocument) {
    gw_doc* h = gw_doc_build_recipe(kDiscRecipe, ".", nullptr);
    ASSERT_NE(h, nullptr);
    const int parts = gw_doc_part_count(h);
    const int batches = gw_doc_batch_count(h);
    // At least one part and one batch make index 0 valid, so the failures at index 0 below come
    // from the null output or path alone.
    ASSERT_GT(parts, 0);
    ASSERT_GT(batches, 0);

    EXPECT_STREQ(gw_doc_part_name(h, -1), "");
    // Valid indices run from 0 to parts - 1, so the count itself is the first one past the end.
    EXPECT_STREQ(gw_doc_part_name(h, parts), "");

    char* err = nullptr;
    // The part exists here, yet a null path gets the same message as a bad index.
    EXPECT_EQ(gw_doc_export_part_stl(h, 0, nullptr, &err), 0);
    EXPECT_EQ(takeText(err), "no such part");
    EXPECT_EQ(gw_doc_export_part_stl(h, parts, "x.stl", &err), 0);
    EXPECT_EQ(takeText(err), "no such part");
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and the list could not be deduced.
    for (auto call : {+[](gw_doc* d, char** e) { return gw_doc_save_3dm(d, nullptr, 0, e); },
                      +[](gw_doc* d, char** e) { return gw_doc_export_stl(d, nullptr, e); },
                      +[](gw_doc* d, char** e) { return gw_doc_export_glb(d, nullptr, e); }}) {
        EXPECT_EQ(call(h, &err), 0);
        EXPECT_EQ(takeText(err), "no document or path");
    }

    gw_batch_view view{};
    EXPECT_EQ(gw_doc_get_batch(h, batches, &view), 0);
    EXPECT_EQ(gw_doc_get_batch(h, -1, &view), 0);
    // The view started zeroed, and neither failed call may put a pointer in it.
    EXPECT_EQ(view.positions, nullptr);
    EXPECT_EQ(gw_doc_get_batch(h, 0, nullptr), 0);
    EXPECT_EQ(gw_doc_bbox(h, nullptr), 0);
    gw_doc_free(h);
}

}  // namespace
}  // namespace gw::capi_test
