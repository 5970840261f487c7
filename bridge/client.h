// The client side of the bridge to the running windows of the desktop
// design application: the info files in the bridge folder, the probe and
// the choice of a window, and one JSON-RPC connection per window on
// 127.0.0.1, one request at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlik_bridge {

// One window as its info file describes it.
struct Info {
    std::string token;  // the window's secret; never shown
    std::string title;
    std::optional<std::string> path;
    std::uint64_t started = 0;
    std::uint32_t pid = 0;
    std::uint16_t port = 0;

    // Nothing when pid, port or token is missing, of another kind or (pid
    // and port) too large for its width.
    static std::optional<Info> from_json(const nlohmann::json& value);
    // {pid, title, path, started}: never the token or the port.
    nlohmann::json public_form() const;
};

// How long the bridge waits: a probe, a connection, a whole call.
struct Limits {
    std::chrono::milliseconds probe{400};
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds answer{900'000};
    std::size_t longest_line = std::size_t{256} << 20;
};
// The limits in force; tests shorten them.
Limits& limits();

// VORLIK_BRIDGE_DIR when set and not empty, else the application's folder
// under HOME (or USERPROFILE, or the temporary folder).
std::filesystem::path dir();

// The info file at the path; nothing when unreadable, not JSON, not a
// valid info file, or not owned by this user.
std::optional<Info> read_info(const std::filesystem::path& path);

// The windows that accept a connection, newest first (larger `started`,
// then larger pid). The file of a window found gone is deleted when its
// port refused outright and no process has its pid.
std::vector<Info> list();

// The window a selector names: blank for the newest, a process id, or
// part of a title or document path (any case).
std::variant<Info, std::string> find(const std::optional<std::string>& selector);

class Client {
public:
    Client(Client&& other) noexcept;
    Client& operator=(Client&& other) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    // A connection that has passed `hello`, or the message why not.
    static std::variant<Client, std::string> connect(const Info& info);
    static std::variant<Client, std::string> attach(const std::optional<std::string>& selector);

    // One request: the window's result, or a message. The connection's own
    // failures say "went away", "closed the connection" or "no answer".
    std::variant<nlohmann::json, std::string> call(const std::string& method, nlohmann::json params);

    const Info& info() const { return info_; }
    const nlohmann::json& hello() const { return hello_; }

private:
    Client(Info info, int writer, int reader);
    void close_all();

    Info info_;
    int writer_ = -1;
    int reader_ = -1;
    std::string buffer_;  // read but not yet taken
    std::uint64_t next_id_ = 1;
    nlohmann::json hello_;
};

}  // namespace vorlik_bridge
