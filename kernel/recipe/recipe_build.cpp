#include "kernel/recipe/recipe_build.h"

#include <chrono>
#include <cmath>
#include <set>
#include <utility>

#include "kernel/base/crash_guard.h"
#include "kernel/base/json_depth.h"
#include "kernel/geometry/boolean_engine.h"
#include "kernel/recipe/assembly.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/recipe/report.h"
#include "kernel/stones/catalogue.h"
#include "kernel/threedm/model.h"

namespace gw {

using nlohmann::json;

namespace {

std::string alloyKeys() {
    std::string keys;
    for (const Alloy& alloy : alloys()) {
        if (!keys.empty()) keys += ", ";
        keys += alloy.key;
    }
    return keys;
}

// The build log's record of what the build's booleans did: operations the
// engine finished, those it handed back to CGAL (in all and by reason),
// the milliseconds spent on the CGAL road (to a tenth), and operations that
// failed on every road.
json booleansRecord(const boolean::Tally& t) {
    json handedBack = {{"total", t.handedBack}};
    for (size_t r = 0; r < size_t(boolean::Refusal::Count); ++r)
        if (t.handedBackFor[r] > 0) handedBack[boolean::refusalName(boolean::Refusal(r))] = t.handedBackFor[r];
    return {{"booleans",
             {{"engine_operations", t.engineOperations},
              {"handed_back", std::move(handedBack)},
              {"fallback_ms", std::round(double(t.fallbackNs) / 1e5) / 10},
              {"failures", t.failures}}}};
}

std::string gemKindKeys() {
    std::string keys;
    for (const GemKind& kind : gemKinds()) {
        if (!keys.empty()) keys += ", ";
        keys += kind.key;
    }
    return keys;
}

void readMetal(BuildCtx& ctx, const json& recipe) {
    const auto it = recipe.find("metal");
    if (it != recipe.end() && !it->is_string()) {
        ctx.error("\"metal\" must be an alloy key (" + alloyKeys() + ")");
        return;
    }
    const std::string metal = it == recipe.end() ? std::string("14k_yellow") : it->get<std::string>();
    if (findAlloy(metal) != nullptr) ctx.doc.metal = metal;
    else ctx.error("unknown metal '" + metal + "' (" + alloyKeys() + ")");
}

void readGems(BuildCtx& ctx, const json& recipe) {
    const auto it = recipe.find("gems");
    if (it == recipe.end()) return;
    std::vector<std::string> names;
    if (it->is_string()) {
        names.push_back(it->get<std::string>());
    } else if (it->is_object()) {
        for (const auto& [key, value] : it->items()) {
            if (value.is_string()) names.push_back(value.get<std::string>());
            else ctx.error("\"gems\": the value for '" + key + "' must be a gem name");
        }
    } else {
        ctx.error("\"gems\" must be a gem name or an object {\"<op id>\": gem, \"*\": gem}");
    }
    for (const std::string& name : names) {
        if (findGemKind(name) == nullptr)
            ctx.error("unknown gem '" + name + "' (" + gemKindKeys() + ")");
    }

    // A key that names no op would silently leave that op's stones diamond.
    if (!it->is_object()) return;
    std::set<std::string> ids;
    if (const auto ops = recipe.find("ops"); ops != recipe.end() && ops->is_array()) {
        for (const json& op : *ops) {
            if (!op.is_object()) continue;
            if (const auto id = op.find("id"); id != op.end() && id->is_string())
                ids.insert(id->get<std::string>());
        }
    }
    for (const auto& [key, value] : it->items()) {
        if (key != "*" && ids.count(key) == 0)
            ctx.warn("\"gems\": no op has the id '" + key + "', so its gem is not used");
    }
}

void runOps(BuildCtx& ctx, const json& recipe) {
    if (const auto units = recipe.find("units");
        units != recipe.end() && !(units->is_string() && units->get<std::string>() == "mm")) {
        ctx.warn("only millimetres are supported; values are read as mm");
    }
    const auto ops = recipe.find("ops");
    if (ops == recipe.end() || !ops->is_array() || ops->empty()) {
        // Anything but a list is not run: its members have no order to run in.
        ctx.error("recipe has no \"ops\"");
        return;
    }
    // Ops that mostly run on one thread leave cores free: the next op's
    // work that they leave as it is (a pavé's layout) starts meanwhile.
    for (std::size_t i = 0; i < ops->size(); ++i) {
        const std::size_t before = ctx.errors.size();
        if (i + 1 < ops->size()) startOpAhead(ctx, (*ops)[i + 1]);
        runOp(ctx, (*ops)[i]);  // turns whatever the op throws into its own error
        // Work started for the op that it did not take is not for a later one.
        if (ctx.ahead && ctx.ahead->op == ctx.currentOp) ctx.ahead.reset();
        if (ctx.errors.size() > before) ctx.log.push_back({{"op", ctx.currentOp}, {"status", "failed"}});
    }
    ctx.ahead.reset();
}

json notJson(const std::string& why) {
    const std::string message = "recipe is not valid JSON: " + why;
    return {{"ok", false}, {"errors", json::array({{{"op", ""}, {"error", message}}})}};
}

}  // namespace

bool runGuarded(BuildCtx& ctx, const std::string& step, const std::function<void()>& work) {
    try {
        runCrashGuarded(work);
        return true;
    } catch (const std::exception& e) {
        ctx.error(step + " failed: " + e.what());
    } catch (...) {
        ctx.error(step + " failed: unknown error");
    }
    return false;
}

std::unique_ptr<Document> buildRecipe(const std::string& text, const std::string& baseDir,
                                      json& result) {
    const auto start = std::chrono::steady_clock::now();
    // The counters are process-wide: the difference is this build's while
    // no other build runs in the process at the same time.
    const boolean::Tally booleansBefore = boolean::tally();

    json recipe;
    try {
        recipe = parseJsonBounded(text, true);
    } catch (const json::exception& e) {
        result = notJson(e.what());
        return nullptr;
    } catch (const JsonTooDeep& e) {
        result = notJson(e.what());
        return nullptr;
    }

    auto doc = std::make_unique<Document>();
    doc->built = true;
    doc->recipe = recipe;
    doc->model = std::make_unique<Model3dm>();

    BuildCtx ctx(*doc);
    ctx.recipe = recipe;
    ctx.baseDir = baseDir;

    if (recipe.is_object()) {
        runGuarded(ctx, "recipe", [&] {
            readMetal(ctx, recipe);
            readGems(ctx, recipe);
            runOps(ctx, recipe);
        });
    } else {
        ctx.error("recipe must be a JSON object with an \"ops\" array");
    }

    ctx.currentOp = "assemble";
    runGuarded(ctx, "assembly", [&] { assemble(ctx); });
    ctx.log.push_back(booleansRecord(boolean::tally() - booleansBefore));

    // The report comes before the errors are copied, so a report that fails
    // is among them and the build is not ok.
    json report = json::object();
    runGuarded(ctx, "report", [&] { report = reportFor(*doc); });
    doc->buildErrors = ctx.errors;

    const json& validation = doc->validation;
    const bool checksOk = validation.is_object() && validation.contains("ok") &&
                          validation["ok"].is_boolean() && validation["ok"].get<bool>();
    result = json::object();
    result["ok"] = ctx.errors.empty() && checksOk;
    result["build_ok"] = ctx.errors.empty();
    result["errors"] = ctx.errors;
    result["warnings"] = ctx.warnings;
    result["log"] = ctx.log;
    result["report"] = std::move(report);
    result["validation"] = validation;
    result["build_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    return doc;
}

json opsSchema() { return makeOpsReference(); }

}  // namespace gw
