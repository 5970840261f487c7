// The one entry of the recipe build: recipe text in, a new built document
// and a build result out. A failing op does not stop the build, so one
// result shows every problem of the recipe.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/recipe/document.h"

namespace gw {

class BuildCtx;

// Builds the recipe (comments allowed) with relative op paths taken against
// `baseDir` and replaces `result` with {ok, build_ok, errors, warnings, log,
// report, validation, build_ms}. Null, with only ok and errors in `result`,
// when the text is not JSON. Nothing thrown by an op, the assembly or the
// report leaves it: each becomes an error of the op that was running.
std::unique_ptr<Document> buildRecipe(const std::string& text, const std::string& baseDir,
                                      nlohmann::json& result);

// Runs one step of a build; whatever it throws becomes the error
// "<step> failed: <reason>" of the context's current op. False when it threw.
bool runGuarded(BuildCtx& ctx, const std::string& step, const std::function<void()>& work);

// The ops reference for the engine interface, made anew on each call.
nlohmann::json opsSchema();

}  // namespace gw
