// `vorlik mcp`: the agent server. It reads JSON-RPC 2.0 requests, one per
// line, from standard input and answers each on one line of standard
// output; it keeps the sessions' models, the attachments to desktop
// windows, the one renderer and whether the client is codex between
// requests. One thread: each request is handled to its end before the next
// line is read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/args.h"
#include "apps/vorlik/attach.h"
#include "engine/doc.h"
#include "engine/model.h"
#include "engine/result.h"
#include "render/options.h"
#include "render/renderer.h"

namespace vorlik::mcp {

// One editable model kept between requests.
struct Session {
    vorlik_engine::Model model;
    std::optional<std::filesystem::path> path;  // opened from or last saved to
    std::optional<vorlik_render::Scene> scene;  // of its last render, reused by the next
};

// How the server makes its one renderer; tests hand in one that fails.
using RendererFactory = std::function<vorlik_engine::Result<vorlik_render::Renderer>()>;

class Server {
public:
    Server();
    explicit Server(RendererFactory factory);

    // Records a pending attachment of session "default" (a blank target
    // counts as none); connects to nothing.
    Server& attach_default(std::optional<std::string> target);

    // Serves standard input until it ends.
    void run();
    // Serves the lines read from `in` onto `out` until `in` ends.
    void serve(int in, std::FILE* out);

    // The answer to one request, or nothing for a notification or a value
    // that is no request.
    std::optional<nlohmann::json> handle(nlohmann::json request);

    // The renderer, made on the first call; a failure is kept and given to
    // every later caller without a second attempt.
    vorlik_engine::Result<vorlik_render::Renderer*> renderer();

    // A tool call's result; never throws.
    nlohmann::json call(std::string_view name, nlohmann::json arguments);
    // The session tools (model_* and picture_overlay).
    nlohmann::json model_tool(std::string_view name, nlohmann::json arguments);

    // The JSON summary of a session's model: path, objects, layers,
    // revision and the next undo and redo labels.
    static nlohmann::json summary(const std::string& id, Session& session);
    // The pictures of a session's model asked for by `mode`, `views`,
    // `image_size`, `out_dir` and `name`; the session must exist.
    std::vector<nlohmann::json> model_images(const std::string& id, const nlohmann::json& arguments);

    // A caption and a PNG per view of a built scene, a message in place of a
    // view that cannot be drawn, or "(nothing to render)".
    static std::vector<nlohmann::json> images_with(const vorlik_render::Renderer& renderer,
                                                   const vorlik_render::Scene& scene,
                                                   const std::vector<std::string>& views, std::uint32_t width,
                                                   const render::Options& options);
    // The same for a document, with the server's renderer.
    std::vector<nlohmann::json> doc_images_with(const vorlik_engine::Doc& document,
                                                const std::vector<std::string>& views, std::uint32_t width,
                                                const render::Options& options);

    bool codex_client() const { return codex_client_; }
    const std::unordered_map<std::string, Session>& sessions() const { return sessions_; }
    const attach::Table& attached() const { return attached_; }

private:
    nlohmann::json initialize(const nlohmann::json& params);
    nlohmann::json tools_call(nlohmann::json params);

    nlohmann::json vorlik_build(const nlohmann::json& arguments);
    nlohmann::json vorlik_render(const nlohmann::json& arguments);
    nlohmann::json stone_map(const nlohmann::json& arguments);
    nlohmann::json template_build(const nlohmann::json& arguments);
    nlohmann::json model_render(const std::string& id, const nlohmann::json& arguments);
    nlohmann::json model_compare(const std::string& id, const nlohmann::json& arguments);
    nlohmann::json picture_overlay(const std::string& id, const nlohmann::json& arguments);

    std::unordered_map<std::string, Session> sessions_;
    attach::Table attached_;
    RendererFactory factory_;
    std::variant<std::monostate, vorlik_render::Renderer, std::string> renderer_;
    bool codex_client_ = false;
};

// The session a tool call names: `session` when it is a string, else
// "default".
std::string session_id(const nlohmann::json& arguments);

// `vorlik mcp [--attach [pid|title]]`.
int run_mcp(const Args& args);

}  // namespace vorlik::mcp
