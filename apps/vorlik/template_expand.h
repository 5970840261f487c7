// Expansion: a template and the caller's settings become plain model
// commands. Defaults are applied, unknown and untested settings refused,
// derived values computed, steps whose condition is false dropped, formulas
// substituted and named step references renumbered. Nothing is run.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/result.h"

namespace vorlik::templates {

struct Expansion {
    nlohmann::json commands;  // an array of command objects, in step order
    nlohmann::json values;    // every setting and derived value by name
};

// The named steps that take part, each name with the number of its first
// step among those that do (from 1): "$N" finds that command's result.
struct StepNames {
    std::map<std::string, std::size_t, std::less<>> first;

    // The number of the step so named, when it comes before step `before`.
    std::optional<std::size_t> before(std::string_view name, std::size_t before) const;
};

vorlik_engine::Result<Expansion> expand(const nlohmann::json& tmpl, const nlohmann::json& settings);

// The value with every "=formula" string (at any depth) replaced by what
// it gives; keys are never touched.
vorlik_engine::Result<nlohmann::json> fill(const nlohmann::json& value, const nlohmann::json& values);

// The value with "$name" and "$name.field" references to steps before
// step `before` turned into the numbered "$N" the model runner understands.
vorlik_engine::Result<nlohmann::json> rename_refs(const nlohmann::json& value, const StepNames& names,
                                                  std::size_t before, bool some_left_out);

}  // namespace vorlik::templates
