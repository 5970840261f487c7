// Sessions attached to a window of the desktop design application: the
// attachment and its connection (made on first use, made again after it
// breaks), the attach tools, and every other model tool of an attached
// session forwarded to the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/client.h"

namespace vorlik::attach {

// One session's attachment to one window.
struct Attached {
    // The window asked for: blank for the newest, a pid or part of a title.
    std::optional<std::string> target;
    // Once a connection was made, the window's process: later connections
    // go to that process only.
    std::optional<std::uint32_t> pid;
    std::optional<vorlik_bridge::Client> client;

    // One request; connects first when not connected, and drops the
    // connection when it broke.
    std::variant<nlohmann::json, std::string> call(const std::string& method, nlohmann::json params);
    // The window's state with `attached` (its public form) in place of
    // `selected`, or {ok: false, error}.
    nlohmann::json describe();
};

using Table = std::unordered_map<std::string, Attached>;

// The public form of every running window, newest first.
nlohmann::json windows();

// model_attach and model_detach of the session.
nlohmann::json attach_tool(Table& table, std::string_view name, const std::string& id,
                           const nlohmann::json& arguments);

// Every other tool of an attached session.
nlohmann::json tool(Attached& window, std::string_view name, const nlohmann::json& arguments);

// The params of the window's `render` request.
nlohmann::json render_params(const nlohmann::json& arguments);
// The window's pictures as content items, written as PNG files with
// `out_dir`.
std::vector<nlohmann::json> images(const nlohmann::json& answer, const nlohmann::json& arguments);

}  // namespace vorlik::attach
