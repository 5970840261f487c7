// The session tools: each names the session's editable model it works on.
#include "apps/vorlik/mcp_results.h"
#include "apps/vorlik/mcp_server.h"

namespace vorlik::mcp {

nlohmann::json Server::model_tool(std::string_view name, const nlohmann::json& /*arguments*/) {
    return error_result("tool '" + std::string(name) + "' is not built yet");
}

}  // namespace vorlik::mcp
