// `vorlik template`: list, show, expand or build a parametric template.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/vorlik/args.h"

namespace vorlik {

// The usage line the command prints when it is called wrongly.
extern const std::string_view kTemplateUsage;

// The settings from --params (a JSON object) and --set (name=value pieces,
// each value JSON when it reads as JSON, else the text); a bad option ends
// through fail.
nlohmann::json template_settings(const Args& args);

int run_template(const Args& args);

}  // namespace vorlik
