// Writing a model as a casting STL through model commands: the production
// command's casting (the metal joined, the seats cut, the prongs added),
// or its refusal as it came, with nothing written. The metal as it stands
// (loose shells, seats uncut) is no casting and is never written in its
// place. The caller supplies how commands run, so a session's model, an
// attached window and the command line share it.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorlik::mcp {

using CommandRunner = std::function<nlohmann::json(nlohmann::json)>;

nlohmann::json save_stl(const CommandRunner& run, const std::string& path, const nlohmann::json& ids);

}  // namespace vorlik::mcp
