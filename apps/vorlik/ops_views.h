// The recipe op reference, whole or cut down to what an agent asked for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/args.h"

namespace vorlik {

namespace commands {

// Whether the texts are equal when ASCII letters are compared without case.
bool same_ascii_case(std::string_view a, std::string_view b);

// With no names: the format, the example and each op's first sentence.
// With a name equal to "all" (any case): the whole schema. Otherwise the
// named ops' full entries (names match ignoring ASCII case), plus `unknown`
// and `known` when a name matches no op. Never fails.
nlohmann::json recipe_ops(const nlohmann::json& schema, const std::vector<std::string>& names);

}  // namespace commands

// `vorlik ops`: the kernel's reference as it comes; with op names, their
// view through recipe_ops.
int run_ops(const Args& args);

}  // namespace vorlik
