#include "apps/vorlik/mcp_save.h"

namespace vorlik::mcp {

namespace {

bool succeeded(const nlohmann::json& result) {
    return result.is_object() && result.contains("ok") && result["ok"].is_boolean() && result["ok"].get<bool>();
}

}  // namespace

nlohmann::json save_stl(const CommandRunner& run, const std::string& path, const nlohmann::json& ids) {
    nlohmann::json command{{"command", "production"}, {"path", path}};
    if (ids.is_array()) command["ids"] = ids;
    const nlohmann::json first = run(command);
    if (succeeded(first)) return first;
    command["command"] = "export_stl";
    nlohmann::json second = run(command);
    if (succeeded(second)) {
        const std::string why = first.is_object() && first.contains("error") && first["error"].is_string()
                                    ? first["error"].get<std::string>()
                                    : std::string("production failed");
        second["note"] = "not written as one casting (" + why +
                         "): these are the metal surfaces as they are, not joined and without the seats cut";
    }
    return second;
}

}  // namespace vorlik::mcp
