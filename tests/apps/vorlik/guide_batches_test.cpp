// Every batch of model commands the guide shows, run through `vorlik model`
// as an agent would copy it: each command succeeds and the piece it leaves
// casts sound (checks: closed metal, one piece, watertight).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/guide.h"
#include "check_rows.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// The guide's ```json blocks that are lists of model commands.
std::vector<json> guideBatches() {
    const std::string text(vorlik::guide::text());
    std::vector<json> batches;
    const std::string open = "```json\n", close = "\n```";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        const std::size_t end = text.find(close, start);
        if (end == std::string::npos) break;
        const json block = json::parse(text.substr(start, end - start), nullptr, false);
        if (block.is_array() && !block.empty() && block[0].is_object() && block[0].contains("command"))
            batches.push_back(block);
    }
    return batches;
}

// "$N" references in a batch moved on by `by` places.
void shiftReferences(json& value, int by) {
    if (value.is_string()) {
        const std::string s = value.get<std::string>();
        if (s.size() > 1 && s[0] == '$' && std::isdigit(static_cast<unsigned char>(s[1]))) {
            std::size_t digits = 1;
            while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
            value = "$" + std::to_string(std::stoi(s.substr(1, digits - 1)) + by) + s.substr(digits);
        }
    } else if (value.is_structured()) {
        for (json& item : value) shiftReferences(item, by);
    }
}

// Ids the guide writes as "<...>" taken from commands run first: the metal
// a batch works on is a plate under its curve.
json runnable(json batch) {
    if (batch.dump().find("\"<metal id>\"") == std::string::npos) return batch;
    shiftReferences(batch, 1);
    json out = json::array({{{"command", "box"}, {"corner", {-10, -3, 0}}, {"size", {20, 10, 2}}}});
    for (json command : batch) {
        for (auto& [key, value] : command.items())
            if (value == "<metal id>") value = "$1.id";
        out.push_back(command);
    }
    return out;
}

TEST(GuideBatches, EveryBatchRunsAndCastsSound) {
    const std::vector<json> batches = guideBatches();
    ASSERT_GE(batches.size(), 4u) << "the guide's batches were not found";
    const fs::path dir = vorlik_test::makeTempFolder("guide_batches");
    ASSERT_FALSE(dir.empty());
    for (const json& shown : batches) {
        const json batch = runnable(shown);
        SCOPED_TRACE(shown.dump().substr(0, 200));
        ASSERT_EQ(batch.dump().find("\"<"), std::string::npos) << "a placeholder the test does not fill";
        json commands = batch;
        if (commands.back().value("command", "") != "checks") commands.push_back({{"command", "checks"}});
        const fs::path file = dir / "batch.json";
        vorlik_test::writeFile(file, commands.dump());
        const vorlik_test::Outcome ran = vorlik_test::runProgram(
            VORLIK_EXE, {"model", "--run", file.string(), "-o", (dir / "batch.3dm").string()}, dir);
        EXPECT_EQ(ran.status, 0) << ran.err;
        const json summary = json::parse(ran.out, nullptr, false);
        ASSERT_TRUE(summary.is_object() && summary.contains("results")) << ran.out.substr(0, 500);
        const json& results = summary["results"];
        ASSERT_EQ(results.size(), commands.size()) << results.dump().substr(0, 1500);
        for (const json& r : results) EXPECT_TRUE(r.value("ok", false)) << r.dump().substr(0, 800);
        const json& checks = results.back();
        for (const char* row : {"closed_metal", "one_piece", "watertight"}) {
            const json& r = vorlik_test::checkRow(checks, row);
            EXPECT_TRUE(r.value("ok", false)) << r.dump();
        }
        EXPECT_TRUE(fs::exists(dir / "batch.3dm"));
        std::error_code ignored;
        fs::remove(dir / "batch.3dm", ignored);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
