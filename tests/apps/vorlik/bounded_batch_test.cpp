// Batches and templates written to make the program work without end: deep
// nesting, references that fan one result out many times, templates that
// copy a big setting over and over, long chains listed against their
// order. Each runs through the program under a memory cap, and each must
// end with its status and message quickly and in little memory.
#include <gtest/gtest.h>


#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/apps/vorlik/run_program.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The cap the program runs under (a runaway allocation fails instead of
// taking the machine), the peak it must stay under, and the wall time a
// case may take before it is killed.
constexpr unsigned long long kAddressCap = 4294967296ull;  // 4 GB
constexpr long kPeakKilobytes = 500 * 1024;
constexpr double kKillSeconds = 60;

using vorlik_test::Measured;

class BoundedBatch : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("bounded");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    fs::path file(const std::string& name, const std::string& text) const {
        vorlik_test::writeFile(dir / name, text);
        return dir / name;
    }

    // The program under the address cap (prlimit sets it and becomes the
    // program).
    Measured run(const std::vector<std::string>& words) const {
        std::vector<std::string> text = vorlik_test::underAddressCap(kAddressCap);
        text.push_back(VORLIK_EXE);
        text.insert(text.end(), words.begin(), words.end());
        return vorlik_test::runMeasured(std::move(text), dir, kKillSeconds);
    }

    fs::path dir;
};

std::string repeated(const std::string& piece, std::size_t n, const std::string& between = ",") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? between : "") + piece;
    return out;
}

// A point command whose `at` holds `levels` nested arrays.
std::string deepPoint(std::size_t levels) {
    return R"({"command": "point", "at": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// `count` points, each folded into the first step by merge_undo.
std::string pointsMerged(std::size_t count) {
    std::string batch = R"([{"command": "point", "at": [0, 0, 0]}, {"command": "history"})";
    for (std::size_t i = 1; i <= count; ++i)
        batch += R"(, {"command": "point", "at": [)" + std::to_string(i) +
                 R"(, 0, 0]}, {"command": "merge_undo", "since": "$2.mark", "name": "all points"})";
    return batch + "]";
}

// A template whose derived values d0 .. d<count-1> each use the next one,
// the last using the setting: key order is against the order they can be
// computed in.
std::string chainTemplate(std::size_t count) {
    json derived = json::object();
    const auto name = [](std::size_t i) {
        std::string digits = std::to_string(i);
        return "d" + std::string(6 - digits.size(), '0') + digits;
    };
    for (std::size_t i = 0; i + 1 < count; ++i) derived[name(i)] = "=" + name(i + 1) + " + 1";
    derived[name(count - 1)] = "=width";
    return json{{"name", "chain"},
                {"params", {{"width", {{"default", 2}}}}},
                {"derived", derived},
                {"steps", json::array({{{"command", "point"}, {"at", {"=d000000", 0, 0}}}})}}
        .dump();
}

// A template whose `copies` derived values each copy the setting `big` of
// `numbers` numbers.
std::string copyingTemplate(std::size_t copies, std::size_t numbers) {
    json derived = json::object();
    for (std::size_t i = 0; i < copies; ++i) derived["c" + std::to_string(i)] = "=big";
    return json{{"name", "copies"},
                {"params", {{"big", {{"default", std::vector<int>(numbers, 7)}}}}},
                {"derived", derived},
                {"steps", json::array({{{"command", "point"}, {"at", {0, 0, 0}}}})}}
        .dump();
}

TEST_F(BoundedBatch, HostileBatchesAndTemplatesEndQuicklyInLittleMemory) {
    // Result 201 lists 200 objects; command 202 splices that list in
    // 20,000 times.
    const std::string fanOut = "[" + repeated(R"({"command": "point", "at": [1, 2, 3]})", 200) +
                               R"(, {"command": "list"}, {"command": "hide", "ids": [)" +
                               repeated(R"("$201.objects")", 20000) + "]}]";
    struct Case {
        std::string what;
        std::vector<std::string> words;  // "FILE" stands for the case's input file
        std::string input;
        int status;
        std::string message;  // found in the error stream, or in the summary
        bool refusal;
    };
    const Case cases[] = {
        {"a command nested 30,000 levels deep", {"model", "--run", "FILE"}, deepPoint(30000), 1,
         "nested more than 512 levels deep", true},
        {"one line of several nested too deeply", {"model", "--run", "FILE"},
         R"({"command": "history"})" "\n" + deepPoint(600), 1,
         R"({"command": "point", "at": )" + std::string(13, '[') + "...: nested more than 512 levels deep", true},
        {"a reference spliced 20,000 times", {"model", "--run", "FILE"}, fanOut, 2,
         "command 202 (hide): $201.objects: the references of this command copy more than 1000000 values",
         true},
        {"2,000 copies of a 20,000-number setting", {"template", "expand", "FILE"}, copyingTemplate(2000, 20000), 1,
         "template FILE: the template expands to more than 1000000 values (a setting copied too often?)", true},
        {"20,000 derived values against their order", {"template", "expand", "FILE"}, chainTemplate(20000), 0,
         R"("d000000": 20001)", false},
        {"merging after each of 8,000 points", {"model", "--run", "FILE"}, pointsMerged(8000), 0,
         R"("undo": "all points")", false},
    };
    for (const Case& c : cases) {
        const fs::path input = file("case.json", c.input);
        std::vector<std::string> words = c.words;
        for (std::string& w : words)
            if (w == "FILE") w = input.string();
        std::string message = c.message;
        if (const auto at = message.find("FILE"); at != std::string::npos) message.replace(at, 4, input.string());
        const Measured r = run(words);
        EXPECT_EQ(r.outcome.status, c.status) << c.what << ": " << r.outcome.err.substr(0, 500);
        EXPECT_NE((r.outcome.err + r.outcome.out).find(message), std::string::npos)
            << c.what << ": " << r.outcome.err.substr(0, 500) << r.outcome.out.substr(0, 500);
        if (!vorlik_test::kSanitized) { EXPECT_LT(r.peakKilobytes, kPeakKilobytes) << c.what; }
        // Every refusal comes within 2 s; the work that succeeds is bounded
        // by the kill limit and measured in the benchmarks.
        if (c.refusal && !vorlik_test::kSanitized) { EXPECT_LT(r.seconds, 2.0) << c.what; }
    }
}

}  // namespace
