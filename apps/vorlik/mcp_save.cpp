/*
 * Turns a path and an optional array of ids into one production command and returns the runner's
 * answer unchanged.
 */
#include "apps/vorlik/mcp_save.h"

namespace vorlik::mcp {

nlohmann::json save_stl(const CommandRunner& run, const std::string& path, const nlohmann::json& ids) {
    nlohmann::json command{{"command", "production"}, {"path", path}};
    if (ids.is_array()) command["ids"] = ids;
    return run(std::move(command));
}

}  // namespace vorlik::mcp
