// The one entry of the recipe build: recipe text in, a new built document
// and a build result out. A failing op does not stop the build, so one
// result shows every problem of the recipe.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/recipe/document.h"

namespace gw {

// Builds the recipe (comments allowed) with relative op paths taken against
// `baseDir` and replaces `result` with {ok, build_ok, errors, warnings, log,
// report, validation, build_ms}. Null, with only ok and errors in `result`,
// when the text is not JSON; later exceptions reach the caller, `result`
// untouched.
std::unique_ptr<Document> buildRecipe(const std::string& text, const std::string& baseDir,
                                      nlohmann::json& result);

// The ops reference for the engine interface, made anew on each call.
nlohmann::json opsSchema();

}  // namespace gw
