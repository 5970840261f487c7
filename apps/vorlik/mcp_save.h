// Writing a model as a casting STL through model commands: the production
// mesh when it can be built, else the metal surfaces as they are, with a
// note saying why. The caller supplies how commands run, so a session's
// model and the command line share it.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorlik::mcp {

using CommandRunner = std::function<nlohmann::json(nlohmann::json)>;

nlohmann::json save_stl(const CommandRunner& run, const std::string& path, const nlohmann::json& ids);

}  // namespace vorlik::mcp
