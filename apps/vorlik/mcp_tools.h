// The tool table: every tool the agent server offers, with its description,
// the schema of its arguments and, for some, the schema of its structured
// result and a hint whether it changes anything. Built anew for every
// tools/list from constants and VORLIK_TEMPLATE_TOOLS.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlik::mcp {

// The tools in the order tools/list gives them: 29, or 31 with the
// template tools on.
std::vector<nlohmann::json> tools();

// {name, description, inputSchema}.
nlohmann::json tool(std::string_view name, std::string_view description, const nlohmann::json& input_schema);

// {type: object, properties} with `required` only when some are.
nlohmann::json object(nlohmann::json properties, const std::vector<std::string>& required);

nlohmann::json session_schema();
nlohmann::json views_schema(std::string_view default_text);
nlohmann::json paging_schema();

// The schema of a tool's structured result, for the tools that have one.
std::optional<nlohmann::json> output_schema(std::string_view name);

// Whether VORLIK_TEMPLATE_TOOLS is exactly "1"; read at every call.
bool template_tools();

}  // namespace vorlik::mcp

namespace vorlik::attach {

// The entries of model_attach, model_detach, model_state and model_select,
// each taking the given session property.
std::vector<nlohmann::json> tool_schemas(const nlohmann::json& session);

}  // namespace vorlik::attach
