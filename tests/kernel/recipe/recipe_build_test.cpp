/*
 * Runs recipes given as JSON text through the whole build and checks what comes out: the result
 * record with its errors, warnings, log, report and validation, and the document holding meshes,
 * stones and model. Nearly every test goes through one helper that returns both halves, so a test
 * can compare what was reported with what was built. Two kinds of process-wide state are changed
 * along the way, the function behind an op name and the boolean engine's on/off setting. Each test
 * that changes one puts it back, since the tests share a process. The last test also writes a
 * built model to bytes, reads it into a fresh document and measures it there.
 */
#include "kernel/recipe/recipe_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/geometry/boolean_engine.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/file_validation.h"
#include "kernel/recipe/model_analysis.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/stones/catalogue.h"
#include "kernel/threedm/codec.h"

namespace gw {
namespace {

using nlohmann::json;

// Both outputs of one build. The document is null when the text could not be read as JSON; a
// recipe that parses but has errors still yields one, so tests assert on the pointer before
// following it.
struct Built {
    json result;
    std::unique_ptr<Document> doc;
};

// The result goes in already holding a key of its own. The tests that check the exact number of
// keys therefore also show that the build replaces the record instead of adding to it: a leftover
// key would make 3 where 2 are expected.
Built build(const std::string& text) {
    Built b;
    b.result = json{{"untouched", true}};
    b.doc = buildRecipe(text, "", b.result);
    return b;
}

// Keeps the order of the records, so comparing two lists also checks the order in which messages
// were raised. A record without the key makes at() throw, which gtest reports as a failure of the
// test.
std::vector<std::string> texts(const json& records, const char* key) {
    std::vector<std::string> out;
    for (const json& r : records) out.push_back(r.at(key).get<std::string>());
    return out;
}

// The separator is left out while the output is still empty, so "a" and "b" give "a, b" with
// nothing leading or trailing.
std::string joined(const std::vector<const char*>& keys) {
    std::string out;
    for (const char* k : keys) out += (out.empty() ? "" : ", ") + std::string(k);
    return out;
}

// Written out by hand in the order the error message lists the alloys. Adding or reordering an
// alloy in that message means changing this list too.
const std::string kAlloyKeys = joined({"24k_yellow", "22k_yellow", "18k_yellow", "18k_white", "18k_rose",
                                       "14k_yellow", "14k_white", "14k_rose", "10k_yellow", "10k_white",
                                       "silver_925", "platinum_950", "palladium_950", "brass"});

// Unlike the alloy list, this is read from the catalogue at the time of the call, so a new gem
// needs no change here.
std::string gemKeys() {
    std::string out;
    for (const GemKind& k : gemKinds()) out += (out.empty() ? "" : ", ") + std::string(k.key);
    return out;
}

// A name plate: a text outline and one tier under it.
const char* const kPlate = R"({"name": "plate", "metal": "18k_rose", "ops": [
    {"id": "name", "op": "text", "text": "Ana", "font": "DejaVu Sans Bold", "height": 8},
    {"id": "base", "op": "tier", "profile": "name", "offset": 1.0, "thickness": 2.0}]})";

TEST(RecipeBuild, KeptDotsAreWarnedAboutOnlyWhenThePieceHasALoosePart) {
    const std::string text = R"({"id": "txt", "op": "text", "text": "Mia", "font": "DejaVu Sans Bold", "height": 12, "tracking": -1.2, "dots": "keep"})";
    const std::string warning =
        "txt: 1 dot(s) stand apart from the letters and would cast loose; use \"dots\": \"join\"";
    struct Case {
        std::string ops;
        bool warned;
    };
    // The three cases differ only in what metal is built from the same text, so the expected
    // warning depends on the finished piece and not on the text op alone.
    const std::vector<Case> cases = {
        // The letters alone: the dot is a piece of its own.
        {text + R"(, {"id": "top", "op": "tier", "profile": "txt", "thickness": 0.8})", true},
        // A base grown round the letters holds the dot.
        {text + R"(, {"id": "base", "op": "tier", "profile": "txt", "offset": 1.2, "thickness": 1.4},
                   {"id": "top", "op": "tier", "profile": "txt", "on": "base", "thickness": 0.8})",
         false},
        // No metal at all: nothing shows the dot held, so it is warned about.
        {text, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        const Built b = build(R"({"ops": [)" + c.ops + "]}");
        const std::vector<std::string> warnings = texts(b.result.at("warnings"), "warning");
        // Counts exact matches, so a repeated warning fails as surely as a missing one, while
        // unrelated warnings are ignored.
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), warning), c.warned ? 1 : 0);
    }
}

TEST(RecipeBuild, TextThatIsNotJson) {
    Built b = build("not json");
    EXPECT_EQ(b.doc, nullptr);
    // Just "ok" and "errors": a text that cannot be parsed gets no log, report or validation.
    ASSERT_EQ(b.result.size(), 2u);
    EXPECT_EQ(b.result.at("ok"), false);
    ASSERT_EQ(b.result.at("errors").size(), 1u);
    const json& e = b.result.at("errors")[0];
    EXPECT_EQ(e.size(), 2u);
    // An empty op marks an error that belongs to the recipe as a whole and not to one op.
    EXPECT_EQ(e.at("op"), "");
    // Only the beginning is fixed, as the rest is the parser's own description of the fault.
    EXPECT_TRUE(e.at("error").get<std::string>().starts_with("recipe is not valid JSON: ")) << e;
}

TEST(RecipeBuild, EmptyObjectAssemblesNothing) {
    Built b = build("{}");
    ASSERT_NE(b.doc, nullptr);
    EXPECT_EQ(b.result.at("errors"), json::parse(R"([{"op": "", "error": "recipe has no \"ops\""}])"));
    EXPECT_EQ(b.result.at("build_ok"), false);
    EXPECT_EQ(b.result.at("ok"), false);
    EXPECT_TRUE(b.result.at("build_ms").is_number_integer());
    for (const char* key : {"warnings", "log", "report", "validation"}) EXPECT_TRUE(b.result.contains(key)) << key;
    // The five keys looked up above by name or in the loop, together with "errors", "build_ok" and
    // "ok", make up the whole record.
    EXPECT_EQ(b.result.size(), 8u);
    // Without this flag the loop would pass silently if the named check were absent from the list.
    bool found = false;
    for (const json& check : b.result.at("validation").at("checks")) {
        if (check.at("check") != "production_watertight") continue;
        found = true;
        EXPECT_EQ(check.at("ok"), false);
        EXPECT_EQ(check.at("detail"), "no metal bodies");
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(b.doc->built);
    EXPECT_EQ(b.doc->buildErrors, b.result.at("errors"));
    EXPECT_EQ(b.result.at("report").at("source"), "recipe");
}

// Messages about the recipe itself. Several can come from one text, and the order is part of the
// expectation: for "gold" without ops, the metal error precedes the one about the missing ops. The
// accepted spellings "Platinum_950", "White Sapphire" and "blue-sapphire" show that case, spaces
// and hyphens do not stop a key from being recognised.
TEST(RecipeBuild, TopLevelMessages) {
    struct Case {
        const char* recipe;
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    } cases[] = {
        {"[]", {"recipe must be a JSON object with an \"ops\" array"}, {}},
        {R"({"metal": "gold", "units": "in"})",
         {"unknown metal 'gold' (" + kAlloyKeys + ")", "recipe has no \"ops\""},
         {"only millimetres are supported; values are read as mm"}},
        {R"({"metal": 5, "ops": []})", {"\"metal\" must be an alloy key (" + kAlloyKeys + ")", "recipe has no \"ops\""}, {}},
        {R"({"metal": "Platinum_950", "units": "mm", "ops": {}})", {"recipe has no \"ops\""}, {}},
        {R"({"units": null, "ops": 3})", {"recipe has no \"ops\""},
         {"only millimetres are supported; values are read as mm"}},
        {R"({"gems": {"a": "ruby", "*": 5}, "ops": [{"id": "a", "op": "pave"}]})",
         {"\"gems\": the value for '*' must be a gem name", "missing required parameter 'on'"},
         {}},
        {R"({"gems": {"b": "opal", "*": "White Sapphire"}, "ops": []})",
         {"unknown gem 'opal' (" + gemKeys() + ")", "recipe has no \"ops\""},
         {"\"gems\": no op has the id 'b', so its gem is not used"}},
        {R"({"gems": null, "ops": []})",
         {"\"gems\" must be a gem name or an object {\"<op id>\": gem, \"*\": gem}", "recipe has no \"ops\""},
         {}},
        {R"({"gems": "blue-sapphire", "ops": []})", {"recipe has no \"ops\""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        Built b = build(c.recipe);
        ASSERT_NE(b.doc, nullptr);
        std::vector<std::string> errors = texts(b.result.at("errors"), "error");
        // Only the first error of an op matters here; the rest are the op's own.
        if (errors.size() > c.errors.size()) errors.resize(c.errors.size());
        EXPECT_EQ(errors, c.errors);
        // Warnings are not trimmed as the errors are, so this list must match in full.
        EXPECT_EQ(texts(b.result.at("warnings"), "warning"), c.warnings);
    }
}

// An unknown or absent metal leaves the document at 14k_yellow. A known one is stored as the
// recipe spelled it, capitals included.
TEST(RecipeBuild, MetalIsKeptOnlyWhenKnown) {
    EXPECT_EQ(build(R"({"metal": "gold", "ops": []})").doc->metal, "14k_yellow");
    EXPECT_EQ(build(R"({"metal": "Platinum_950", "ops": []})").doc->metal, "Platinum_950");
    EXPECT_EQ(build(R"({"ops": []})").doc->metal, "14k_yellow");
}

TEST(RecipeBuild, FailedOpsAreLoggedOnceAndLaterOpsStillRun) {
    Built b = build(R"({"metal": "gold", "ops": [
        {"id": "sq", "op": "polygon", "points": [[0, 0], [10, 0], [10, 10], [0, 10]]},
        {"id": "bad", "op": "tier", "colour": 3},
        {"id": "t", "op": "tier", "profile": "sq", "thickness": 1.5}]})");
    ASSERT_NE(b.doc, nullptr);
    int badErrors = 0;
    // Adds one for each match. The filter is needed because the unknown metal "gold" puts an error
    // of its own in the same list.
    for (const json& e : b.result.at("errors")) badErrors += e.at("op") == "bad";
    EXPECT_EQ(badErrors, 2);  // profile and thickness both missing
    int failed = 0;
    for (const json& entry : b.result.at("log")) {
        if (entry.contains("status")) {
            // Compares the whole entry, so a failed op's log record holds its id and status and
            // nothing more. Two errors in the op still make one such record.
            EXPECT_EQ(entry, json({{"op", "bad"}, {"status", "failed"}}));
            ++failed;
        }
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(b.result.at("build_ok"), false);
    EXPECT_EQ(b.result.at("ok"), false);
    EXPECT_FALSE(b.doc->bodyMeshes.empty());  // the ops after the failed one were built
}

TEST(RecipeBuild, APieceFailingItsChecksBuildsButIsNotOk) {
    // Two plates that never touch: the casting is not one piece.
    Built b = build(R"({"ops": [
        {"id": "a", "op": "polygon", "points": [[0, 0], [5, 0], [5, 5], [0, 5]]},
        {"id": "b", "op": "polygon", "points": [[10, 0], [15, 0], [15, 5], [10, 5]]},
        {"id": "ta", "op": "tier", "profile": "a", "thickness": 1},
        {"id": "tb", "op": "tier", "profile": "b", "thickness": 1}]})");
    ASSERT_NE(b.doc, nullptr);
    // The build and the checks are judged apart: "build_ok" stays true because no op failed, while
    // "ok" also needs the validation to pass.
    EXPECT_EQ(b.result.at("build_ok"), true);
    EXPECT_EQ(b.result.at("validation").at("ok"), false);
    EXPECT_EQ(b.result.at("ok"), false);
}

TEST(RecipeBuild, CommentsAreSkipped) {
    const char* plain = R"({"ops": [{"id": "sq", "op": "polygon", "points": [[0, 0], [4, 0], [4, 4]]}]})";
    const char* commented = R"({"ops": [
        // the outline first
        /* a triangle */ {"id": "sq", "op": "polygon", "points": [[0, 0], [4, 0], [4, 4]]}]})";
    Built a = build(plain), b = build(commented);
    ASSERT_NE(b.doc, nullptr);
    // Timings differ from run to run; everything else must match.
    for (Built* built : {&a, &b})
        for (auto& entry : built->result.at("log"))
            if (entry.is_object()) entry.erase("timing_ms");
    for (const char* key : {"errors", "warnings", "log", "validation", "report"})
        EXPECT_EQ(a.result.at(key), b.result.at(key)) << key;
}

// This and the two functions below stand in for a real op, each failing in its own way: by an
// exception, a memory fault and an abort.
bool throwingOp(BuildCtx&, Params&, Entity&) { throw std::runtime_error("boom"); }

bool faultingOp(BuildCtx&, Params&, Entity&) {
    // The signal is handled before raise() returns, so the return below is reached only if a
    // handler comes back. The op would then count as a success and the test would fail for want of
    // an error.
    std::raise(SIGSEGV);
    return true;
}

// When a SIGABRT handler returns, abort() still ends the process. Surviving this op therefore
// requires leaving it without returning to it.
bool abortingOp(BuildCtx&, Params&, Entity&) { std::abort(); }

TEST(RecipeBuild, AnOpThatThrowsOrCrashesIsAnErrorOfThatOpAndTheBuildGoesOn) {
    struct Case {
        OpFunction op;
        const char* error;  // how the op's error begins
    };
    const Case cases[] = {
        {throwingOp, "op failed: boom"},
        {faultingOp, "op failed: the geometry library crashed with a memory fault (SIGSEGV)"},
        {abortingOp, "op failed: the geometry library crashed with an abort (SIGABRT)"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(lendOpFunction("gallery", c.op));
        Built b = build(R"({"ops": [
            {"id": "sq", "op": "polygon", "points": [[0, 0], [10, 0], [10, 10], [0, 10]]},
            {"id": "t", "op": "tier", "profile": "sq", "thickness": 1.5},
            {"id": "g", "op": "gallery", "of": "t"},
            {"id": "t2", "op": "tier", "profile": "sq", "thickness": 1, "on": "t"}]})");
        lendOpFunction("gallery", nullptr);
        ASSERT_NE(b.doc, nullptr);
        ASSERT_EQ(b.result.at("errors").size(), 1u);
        EXPECT_EQ(b.result.at("errors")[0].at("op"), "g");
        // The message is compared whole, so nothing may follow the text given in the table.
        EXPECT_EQ(b.result.at("errors")[0].at("error"), c.error);
        // "t2" comes after the failing op and rests on "t", so its volume shows both that the
        // build went on and that earlier results survived the crash.
        EXPECT_EQ(b.doc->opVolumes.count("t2"), 1u);
    }
}

TEST(RecipeBuild, NestingIsRefusedPastItsBoundAndReadUpToIt) {
    // Gives the ops value the asked number of nested arrays. With the enclosing object, 511 arrays
    // make 512 levels and are read, while 512 make 513 and are refused.
    const auto nested = [](std::size_t levels) {
        return "{\"ops\": " + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    Built deep = build(nested(100000));
    EXPECT_EQ(deep.doc, nullptr);
    EXPECT_EQ(deep.result.at("errors"),
              json::parse(R"([{"op": "", "error": "recipe is not valid JSON: nested too deeply"}])"));
    // The object around the ops is a level of its own.
    EXPECT_EQ(build(nested(512)).doc, nullptr);
    // Only the reading is tested here; the nested arrays are not valid ops, yet a document is
    // still returned.
    EXPECT_NE(build(nested(511)).doc, nullptr);
}

TEST(RecipeBuild, GuardedStepsRecordWhatTheyThrow) {
    Document doc;
    BuildCtx ctx(doc);
    // Guarded steps file their errors under this id, and the label passed to each call begins the
    // message.
    ctx.currentOp = "assemble";
    EXPECT_TRUE(runGuarded(ctx, "assembly", [] {}));
    EXPECT_FALSE(runGuarded(ctx, "assembly", [] { throw std::runtime_error("out of cells"); }));
    // An int is not a std::exception and carries no message, hence "unknown error" in the record.
    EXPECT_FALSE(runGuarded(ctx, "report", [] { throw 7; }));
    EXPECT_EQ(ctx.errors, json::parse(R"([{"op": "assemble", "error": "assembly failed: out of cells"},
                                          {"op": "assemble", "error": "report failed: unknown error"}])"));
}

TEST(RecipeBuild, NamePlateBuildsWatertightAndWeighsByItsAlloy) {
    Built b = build(kPlate);
    ASSERT_NE(b.doc, nullptr);
    EXPECT_EQ(b.result.at("errors"), json::array());
    EXPECT_EQ(b.result.at("build_ok"), true);
    EXPECT_EQ(b.result.at("ok"), true) << b.result.at("validation").dump(1);
    const json& report = b.result.at("report");
    EXPECT_EQ(report.at("production_mesh").at("ok"), true);
    EXPECT_TRUE(b.doc->productionOk);
    size_t open = 0, nonManifold = 0;
    b.doc->productionMesh.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);

    const double volume = std::abs(b.doc->productionMesh.signedVolume());
    // A floor that keeps the comparisons below from passing on an empty mesh, where volume and
    // weight would both be zero.
    EXPECT_GT(volume, 50);
    const json& metal = report.at("metal");
    EXPECT_EQ(metal.at("alloy"), "18k_rose");
    // The report rounds to two decimals, so 123.456 would be shown as 123.46. The weight is worked
    // out from the unrounded volume: dividing by 1000 turns cubic millimetres into cubic
    // centimetres, and the density then gives grams.
    EXPECT_DOUBLE_EQ(metal.at("volume_mm3").get<double>(), std::round(volume * 100) / 100);
    EXPECT_DOUBLE_EQ(metal.at("weight_grams_selected").get<double>(),
                     std::round(volume / 1000 * findAlloy("18k_rose")->density * 100) / 100);
    EXPECT_EQ(b.doc->metal, "18k_rose");
    EXPECT_EQ(b.doc->recipe, json::parse(kPlate));
}

// A hollow disc with a star fused on top: the hollow is cut and the two
// tiers joined by booleans.
const char* kStackedDiscs = R"({"ops": [
    {"id": "disc", "op": "shape", "type": "circle", "width": 12},
    {"id": "base", "op": "tier", "profile": "disc", "thickness": 2.5, "hollow": {"wall": 0.8, "top": 1.0}},
    {"id": "star", "op": "shape", "type": "star", "width": 9, "sides": 5, "rotate": 7},
    {"id": "top", "op": "tier", "profile": "star", "on": "base", "thickness": 1}]})";

// The log's record of the booleans, found by its key.
json booleansOf(const json& result) {
    for (const json& entry : result.at("log"))
        if (entry.is_object() && entry.contains("booleans")) return entry.at("booleans");
    // Becomes a JSON null, which is why callers assert is_object() before reading fields from it.
    return nullptr;
}

// Sets the boolean engine for one scope. The old setting is read by the member initialiser, which
// runs before the constructor body changes it, and the destructor restores it even when an ASSERT
// leaves the test early.
struct EngineSwitch {
    bool was = boolean::engineEnabled();
    explicit EngineSwitch(bool on) { boolean::setEngineEnabled(on); }
    ~EngineSwitch() { boolean::setEngineEnabled(was); }
};

TEST(RecipeBuild, TheLogSaysWhatTheBuildsBooleansDid) {
    const EngineSwitch engine(true);
    Built first = build(kStackedDiscs);
    ASSERT_EQ(first.result.at("ok"), true) << first.result.dump(1);
    const json record = booleansOf(first.result);
    ASSERT_TRUE(record.is_object()) << first.result.at("log").dump(1);
    EXPECT_GT(record.at("engine_operations").get<int>(), 0);
    // Compared as a whole object: with nothing handed back, the total is the only key.
    EXPECT_EQ(record.at("handed_back"), json({{"total", 0}}));
    EXPECT_EQ(record.at("fallback_ms"), 0);
    EXPECT_EQ(record.at("failures"), 0);
    // It sits beside the timing record, and a second build in the same
    // process counts its own operations, not the first's as well.
    const json& log = first.result.at("log");
    // Must come first, since log.size() - 2 is unsigned and would wrap round on a shorter log.
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(log[log.size() - 2].contains("timing_ms"));
    EXPECT_TRUE(log.back().contains("booleans"));
    Built second = build(kStackedDiscs);
    // The whole records can be compared because the only time in them, fallback_ms, is zero when
    // the engine does all the work.
    EXPECT_EQ(booleansOf(second.result), record);
}

TEST(RecipeBuild, TheLogTimesTheCgalRoad) {
    // With the engine off, its count stays at zero and the time goes to fallback_ms. Nothing
    // counts as handed back, as the engine was never given the work.
    const EngineSwitch engine(false);
    Built b = build(kStackedDiscs);
    ASSERT_EQ(b.result.at("build_ok"), true) << b.result.dump(1);
    const json record = booleansOf(b.result);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record.at("engine_operations"), 0);
    EXPECT_EQ(record.at("handed_back").at("total"), 0);
    EXPECT_GT(record.at("fallback_ms").get<double>(), 0);
    EXPECT_EQ(record.at("failures"), 0);
}

TEST(RecipeBuild, OpsSchemaIsTheReference) { EXPECT_EQ(opsSchema(), opsReference()); }

// Stones laid by a stand-in for the stone-laying ops: one row of round
// stones along x on the tier's top.
bool rowOfStones(BuildCtx& ctx, Params& params, Entity& entity) {
    const double size = params.num("size");
    // For size 1.5 the centres fall at x = 0, 1.2 and 2.4. The height of 2 is fixed here and
    // matches the thickness of the tier in the recipe below, so the two must change together.
    for (int i = 0; i < 3; ++i)
        addStone(ctx, entity, makeStone("round", 1, size, Xform::translation(i * size * 0.8, 0, 2), ctx.currentOp));
    entity.kind = "stones";
    return true;
}

TEST(RecipeBuild, WrittenFileReadsBackWithItsStones) {
    ASSERT_TRUE(lendOpFunction("pave", rowOfStones));
    Built b = build(R"({"gems": {"row": "ruby"}, "ops": [
        {"id": "sq", "op": "polygon", "points": [[-3, -3], [6, -3], [6, 3], [-3, 3]]},
        {"id": "t", "op": "tier", "profile": "sq", "thickness": 2},
        {"id": "row", "op": "pave", "on": "t", "size": 1.5}]})");
    lendOpFunction("pave", nullptr);
    ASSERT_NE(b.doc, nullptr);
    ASSERT_EQ(b.doc->stones.size(), 3u);

    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(write3dm(*b.doc->model, bytes, error)) << error;
    Document opened;
    // The reader fills a model that already exists, so one has to be made first. Nothing else is
    // carried over from the built document, so what follows rests on the written bytes alone.
    opened.model = std::make_unique<Model3dm>();
    ASSERT_TRUE(read3dm(bytes, *opened.model, error)) << error;

    std::vector<Stone> stones;
    double volume = 0;
    std::int64_t closed = 0, open = 0;
    json other = json::object();
    analyseModel(opened, stones, volume, closed, open, other);
    ASSERT_EQ(stones.size(), 3u);
    for (const Stone& s : stones) {
        EXPECT_EQ(s.cut, "round");
        EXPECT_NEAR(s.width, 1.5, 1e-6);
        EXPECT_NEAR(s.length, 1.5, 1e-6);
    }
    EXPECT_EQ(other.at("metal_measured_from"), "production mesh");
    // The tolerance is relative, a thousandth of the volume, to allow for what writing and reading
    // back may change.
    EXPECT_NEAR(volume, std::abs(b.doc->productionMesh.signedVolume()), 1e-3 * volume);
    EXPECT_EQ(closed, 1);

    // Centres 1.2 apart with width 1.5: each neighbouring pair overlaps.
    const json checks = validateFile(opened);
    // Three stones give two neighbouring pairs. The outer two are 2.4 apart, more than the width
    // of 1.5, so they do not count as a third. The checks are picked by position, so their order
    // in the list matters here.
    EXPECT_EQ(checks.at("checks")[3].at("count"), 2) << checks.dump(1);
    EXPECT_EQ(checks.at("checks")[1].at("count"), 0) << checks.dump(1);
    EXPECT_EQ(checks.at("ok"), false);
}

}  // namespace
}  // namespace gw
