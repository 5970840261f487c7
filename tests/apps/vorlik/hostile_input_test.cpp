// Inputs written to hurt: each must end quickly, inside a memory limit, with
// a plain message, and a refused recipe must leave nothing behind. The
// program runs under `timeout` and `prlimit` as a user would run it, so a
// hang or a runaway allocation fails the test instead of the machine.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/model.h"
#include "tests/apps/vorlik/hostile_files.h"
#include "tests/apps/vorlik/run_program.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vorlik_test::Outcome;

namespace {

// Far above what a refusal needs, far below what the faults took. A
// sanitized build runs several times slower, so its limit is wider.
constexpr int kSeconds = vorlik_test::kSanitized ? 120 : 30;
// 2 << 30 is 2147483648 bytes, or 2 GiB, one more than a 32-bit int can hold, hence the long long.
// It limits address space, so memory that is reserved but never touched counts as well.
constexpr long long kMemoryBytes = 2LL << 30;

// Gives each test a temporary folder of its own and one way to run the program: file writes an
// input, run starts the program on it under both limits, and build and errorsOf turn a recipe into
// a short list of errors to compare.
class HostileInput : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with an empty folder
    // path.
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("hostile");
        ASSERT_FALSE(dir.empty());
    }
    // The overload with an error code doesn't throw, so a folder that can't be removed doesn't
    // fail a test that has passed.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // The program under a wall-clock limit (killed past it) and an address
    // space limit.
    Outcome run(const std::vector<std::string>& words) const {
        // The order of the words matters: the signal and the seconds are for timeout, the words of
        // the address cap follow, then the program and its own arguments. KILL can't be caught, so
        // even a program stuck in a loop ends at the limit.
        std::vector<std::string> all = {"-s", "KILL", std::to_string(kSeconds)};
        for (std::string& w : vorlik_test::underAddressCap(kMemoryBytes)) all.push_back(std::move(w));
        all.push_back(VORLIK_EXE);
        all.insert(all.end(), words.begin(), words.end());
        return vorlik_test::runProgram("/usr/bin/timeout", all, dir);
    }

    // Binary mode keeps the bytes as given. The stream is a temporary that closes at the end of
    // its statement, so the text is on disk before the program is started. A second call with the
    // same name replaces the file.
    fs::path file(const std::string& name, const std::string& text) const {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A build into a folder of its own; its result JSON.
    json build(const std::string& recipe, Outcome* outcome = nullptr) const {
        // Each call in a test uses the same recipe file and output folder, so the tests read the
        // JSON from standard output and not the files written. Parsing doesn't throw: output that
        // isn't JSON gives a discarded value, which is no object and which errorsOf reports as
        // "<no result>".
        const fs::path input = file("recipe.json", recipe);
        const Outcome o = run({"build", input.string(), "-o", (dir / "out").string(), "--formats", "3dm"});
        if (outcome) *outcome = o;
        return json::parse(o.out, nullptr, false);
    }

    // Each error becomes "op|message". The "<no result>" entry keeps a run that printed nothing
    // useful apart from one without errors, which gives an empty list; otherwise a crash would
    // pass where no errors are expected.
    static std::vector<std::string> errorsOf(const json& result) {
        std::vector<std::string> out;
        if (!result.is_object() || !result.contains("errors")) return {"<no result>"};
        for (const json& e : result["errors"]) out.push_back(e.value("op", "") + "|" + e.value("error", ""));
        return out;
    }

    fs::path dir;
};

// Two levels give {"ops": [[]]}: the brackets are balanced, so the depth is the only thing unusual
// about the text.
std::string nested(std::size_t levels) {
    return "{\"ops\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST_F(HostileInput, DeeplyNestedRecipesAreRefusedWhileParsingAndWriteNothing) {
    // 60000 levels make a file of only about 120 KB, so it is the depth that has to be refused and
    // not the size.
    const fs::path deep = file("deep.json", nested(60000));
    for (const char* command : {"build", "report", "validate"}) {
        const fs::path out = dir / "out";
        const Outcome o = run({command, deep.string(), "-o", out.string()});
        // Status 1 stands for a recipe that could not be read. The reason goes to standard error,
        // and standard output stays empty, unlike a failed op, which ends with status 2 and still
        // prints its result.
        EXPECT_EQ(o.status, 1) << command << ": " << o.err;
        EXPECT_NE(o.err.find("recipe is not valid JSON: nested too deeply"), std::string::npos) << command << o.err;
        EXPECT_TRUE(o.out.empty()) << command;
        EXPECT_FALSE(fs::exists(out)) << command;
    }
    // Nesting a person would write is still read (and then refused by the
    // ops for what it is, not for its depth).
    const Outcome fine = run({"validate", file("fine.json", nested(400)).string()});
    EXPECT_EQ(fine.err.find("nested too deeply"), std::string::npos) << fine.err;
    EXPECT_EQ(fine.status, 0) << fine.err;
}

TEST_F(HostileInput, LayoutsPastTheStoneBudgetEndWithTheOpsError) {
    const std::string plate = R"({"id":"disc","op":"shape","type":"circle","width":100},
        {"id":"plate","op":"tier","profile":"disc","thickness":1.5})";
    struct Case {
        std::string ops;
        std::string error;
    };
    // A disc 100 mm across has about 7854 square mm, and at one stone for each 0.5 x 0.5 mm that
    // is some 31400, past the 20000 allowed. The 1.5 mm wall would hold only about 1900 by the
    // same sum, so there it is the negative margin, which widens the area, that takes the layout
    // over.
    const Case cases[] = {
        {plate + R"(,{"id":"p","op":"pave","on":"plate","size":0.5})",
         "p|p: the layout would need more than 20000 stones"},
        {plate + R"(,{"id":"s","op":"pave_sides","of":"plate","size":0.5,"margin":-30})",
         "s|s: the layout would need more than 20000 stones"},
    };
    for (const Case& c : cases) {
        Outcome o;
        const json result = build("{\"ops\":[" + c.ops + "]}", &o);
        const std::vector<std::string> errors = errorsOf(result);
        // Fatal, because back() on an empty list is undefined.
        ASSERT_FALSE(errors.empty()) << c.ops << o.err;
        EXPECT_EQ(errors.back(), c.error) << c.ops;
        EXPECT_EQ(o.status, 2) << o.err;
        // The refused op set nothing; what came before it stands.
        const std::string refused = c.error.substr(0, c.error.find('|'));
        // The log entry is found by the op's id, the part of the expected error before the bar,
        // "p" or "s". An entry without a stone count reads as 0.
        for (const json& entry : result["log"]) {
            if (entry.value("op", "") == refused) {
                EXPECT_EQ(entry.value("stones", 0), 0) << entry.dump();
            }
        }
    }
}

TEST_F(HostileInput, LengthsFarBeyondThePieceAreRefused) {
    const std::string disc = R"({"id":"disc","op":"shape","type":"circle","width":10})";
    const std::string tier = R"({"id":"t","op":"tier","profile":"disc","thickness":1.5})";
    struct Case {
        std::string ops;
        std::string error;
    };
    // The profile is 10 mm across, so the limit is 10 * 10 + 10 = 110 mm either way. In the second
    // case the two offsets would cancel out, yet the first is refused by itself, since the large
    // region between them would have to be built.
    const Case cases[] = {
        {disc + R"(,{"id":"t","op":"tier","profile":"disc","thickness":1,"offset":100000})",
         "t|'offset' must be between -110 and 110 mm for the profile (10 mm across; at most ten times its size "
         "plus 10 mm)"},
        {disc + R"(,{"id":"o","op":"offset","of":"disc","distance":1e5},{"id":"back","op":"offset","of":"o","distance":-1e5})",
         "o|'distance' must be between -110 and 110 mm for the region (10 mm across; at most ten times its size "
         "plus 10 mm)"},
        {disc + "," + tier + R"(,{"id":"s","op":"pave_sides","of":"t","size":1,"margin":-1e9})",
         "s|'margin' must be between -110 and 110 mm for the walls of t (10 mm across; at most ten times its "
         "size plus 10 mm)"},
        {disc + "," + tier + R"(,{"id":"p","op":"pave","on":"t","size":1,"margin":-1e9})",
         "p|'margin' must be between -110 and 110 mm for the face (10 mm across; at most ten times its size "
         "plus 10 mm)"},
    };
    for (const Case& c : cases) {
        Outcome o;
        const std::vector<std::string> errors = errorsOf(build("{\"ops\":[" + c.ops + "]}", &o));
        ASSERT_FALSE(errors.empty()) << c.ops << o.err;
        // The first error is the one that counts: an op that builds on the refused one, such as
        // "back" on "o", may add an error of its own.
        EXPECT_EQ(errors.front(), c.error) << c.ops;
    }
}

TEST_F(HostileInput, TheWallsOfATierMayBeNamedWithSides) {
    // The op names "t.sides" where the other tests give the bare tier id, and both must reach the
    // walls.
    const std::string ops = R"({"ops":[{"id":"disc","op":"shape","type":"circle","width":12},
        {"id":"t","op":"tier","profile":"disc","thickness":2},
        {"id":"s","op":"pave_sides","of":"t.sides","size":1}]})";
    Outcome o;
    const json result = build(ops, &o);
    EXPECT_EQ(errorsOf(result), std::vector<std::string>{}) << o.out;
    // The wall is about 37.7 mm round, room for some 37 stones of 1 mm in a single row. More than
    // 10 shows that it was filled without fixing the exact layout.
    EXPECT_GT(result["report"]["stones"].value("count", 0), 10) << o.out;
}

TEST_F(HostileInput, LongTextsWithManyDotsFinish) {
    struct Case {
        std::string text;
        int dots;
        std::vector<std::string> errors;
    };
    // The 3200 letters "i" have one dot each and all must be joined, while "W" has none, so its
    // count stays 0. With 60000 characters, about 67 outline points for each are enough to pass
    // the cap of 4000000.
    const Case cases[] = {
        {std::string(3200, 'i'), 3200, {}},
        {std::string(3200, 'W'), 0, {}},
        // At the text's length limit the outline's own cap ends it.
        {std::string(60000, '@'), 0, {"name|text makes more than 4000000 outline points"}},
    };
    for (const Case& c : cases) {
        // The recipe is built as JSON and dumped, so the text gets its quotes and escapes from the
        // library.
        const json recipe = {{"ops", json::array({{{"id", "name"}, {"op", "text"}, {"text", c.text}, {"height", 4}}})}};
        Outcome o;
        const json result = build(recipe.dump(), &o);
        ASSERT_TRUE(result.is_object()) << o.status << o.err;
        EXPECT_EQ(errorsOf(result), c.errors) << o.err;
        // Stays 0 if no log entry speaks of joined dots, which is what the cases without dots
        // expect.
        int joined = 0;
        for (const json& entry : result["log"])
            if (entry.value("dots", "") == "joined to their letters") joined = entry.value("count", 0);
        EXPECT_EQ(joined, c.dots);
    }
}

TEST_F(HostileInput, RecipeStonesKeepTheirGemKind) {
    const std::string ops = R"([{"id":"disc","op":"shape","type":"circle","width":12},
        {"id":"t","op":"tier","profile":"disc","thickness":2},
        {"id":"p","op":"pave","on":"t","size":2}])";
    Outcome o;
    // The same ops run twice, and only the "gems" entry at the top of the recipe differs, so any
    // difference in the rows comes from the gem kind.
    const json ruby = build(R"({"gems":"ruby","ops":)" + ops + "}", &o);
    const json diamond = build(R"({"ops":)" + ops + "}");
    ASSERT_TRUE(ruby.is_object() && diamond.is_object()) << o.err;
    const json& rows = ruby["report"]["stones"]["by_size"];
    const json& plain = diamond["report"]["stones"]["by_size"];
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    ASSERT_EQ(plain.size(), 1u) << plain.dump();
    EXPECT_EQ(rows[0].value("stone", ""), "ruby round 2.00mm");
    EXPECT_EQ(plain[0].value("stone", ""), "round 2.00mm");
    // The two defaults differ, 0 and -1, so counts missing from both rows don't pass as equal.
    EXPECT_EQ(rows[0].value("count", 0), plain[0].value("count", -1));
    // A ruby weighs 4.00 / 3.52 of a diamond of the same cut.
    EXPECT_NEAR(rows[0].value("carats_each", 0.0), plain[0].value("carats_each", 0.0) * 4.0 / 3.52, 0.002);
}

TEST_F(HostileInput, NestedBlocksAreExpandedOnlyWithinTheBudget) {
    std::string error;
    const fs::path path = dir / "nested.3dm";
    // Nine levels of eight copies make 8^8 = 16777216 boxes. A box has six four-sided faces, or 12
    // triangles, so full expansion would give about 201 million triangles against a budget of 4
    // million.
    ASSERT_TRUE(gw::write3dm(vorlik_test::nestedBlocks(9), path.string(), error)) << error;
    EXPECT_LT(fs::file_size(path), 64u * 1024);
    const Outcome o = run({"report", path.string()});
    // Going over the budget is no error: the report is still made, and its warnings say what was
    // left out.
    ASSERT_EQ(o.status, 0) << o.err;
    const json report = json::parse(o.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << o.out;
    std::string warnings = report["warnings"].dump();
    EXPECT_NE(warnings.find("block instance(s) inside other blocks are not displayed: nested blocks would copy "
                            "more than 4000000 triangles"),
              std::string::npos)
        << warnings;
}

TEST_F(HostileInput, CompressedDataPastTheFilesBudgetIsNotInflated) {
    // Meshes of zeros pack about a thousand to one: a few hundred kilobytes
    // of file would otherwise unpack to hundreds of megabytes.
    gw::Model3dm model;
    gw::Layer layer;
    layer.name = "Metal";
    const int metal = model.addLayer(layer, true)->index;
    // 2000000 vertices of three floats are 24 MB a mesh. Two meshes fit in the 64 MiB, about 67
    // MB, and the vertices of the third would take the total to 72 MB.
    for (int i = 0; i < 4; ++i) {
        auto mesh = std::make_unique<gw::MeshRecord>();
        mesh->vertices.assign(2'000'000, {0.0f, 0.0f, 0.0f});
        // The last index is given twice, which makes the four-cornered face a triangle.
        mesh->faces.push_back({{0, 1, 2, 2}});
        gw::ObjectAttributes a;
        a.layerIndex = metal;
        model.addObject(std::move(mesh), a, true);
    }
    std::string error;
    const fs::path path = dir / "zeros.3dm";
    ASSERT_TRUE(gw::write3dm(model, path.string(), error)) << error;
    // Frees the four meshes in the test's own process before the program is started.
    model = gw::Model3dm();
    EXPECT_LT(fs::file_size(path), 1u << 20);
    // As with the blocks, the run still ends with status 0 and a report; the refusal to unpack is
    // told on standard error.
    const Outcome o = run({"report", path.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("would take the file past the 64 MiB its compressed data may inflate to"), std::string::npos)
        << o.err;
    const json report = json::parse(o.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << o.out;
}

}  // namespace
