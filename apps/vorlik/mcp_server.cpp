#include "apps/vorlik/mcp_server.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "apps/vorlik/ascii_text.h"
#include "apps/vorlik/cli.h"
#include "apps/vorlik/mcp_results.h"
#include "apps/vorlik/mcp_tools.h"
#include "kernel/base/json_depth.h"

namespace vorlik::mcp {

using json = nlohmann::json;

namespace {

// A request is a few kilobytes (a recipe, a batch of commands); a line
// longer than this is skipped as it arrives, never held whole.
constexpr std::size_t kMaxLine = std::size_t{64} << 20;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// A line is held in memory up to this length; the rest of a longer one is
// kept in a temporary file until it ends (and is served) or passes the
// limit (and is dropped as it streams by).
constexpr std::size_t kHeldLine = std::size_t{1} << 20;

constexpr std::string_view kInstructions =
    "Vorlik (Brisolt Vorlik) builds jewelry CAD in millimetres, Z up.\n"
    "- Direct modelling: model_new or model_open, then model_command (one command or a batch; model_commands with "
    "commands [names] gives just their parameters), model_render, model_compare (against a picture), model_save. "
    "model_attach (or `vorlik mcp --attach`) works on a designer's open Vorlik window instead.\n"
    "- Recipes: vorlik_ops (the format and ops), vorlik_build (builds, checks, renders); vorlik_report and "
    "vorlik_render study .3dm files.\n"
    "Read vorlik_guide first (its core and contents), then the parts a job needs (topics [...]): a picture to "
    "recreate (\"Working from a reference picture\"), lettering (set_rows), pavé, rings, bails.\n"
    "A brief from a person: first ask for what they have not said (the piece and its size, metal, stones, a "
    "pendant's bail opening), offer 2 or 3 options with their key numbers, and build the one they pick.\n"
    "Scope: jewelry that can be finished in the app. Flat outlines and symbols (a butterfly, a paw print, an emoji "
    "silhouette as a plate, set or plain) are jewelry: build them. Sculpted figures (people, faces, animals, "
    "characters, figurines or religious figures in the round or in relief) are not supported: build nothing and "
    "say this version of Vorlik doesn't support creating sculpted figures with AI.";

void write_line(std::FILE* out, const json& response) {
    const std::string text = response.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) std::clearerr(out);
}

}  // namespace

std::string session_id(const json& arguments) {
    if (arguments.is_object())
        if (const auto it = arguments.find("session"); it != arguments.end() && it->is_string())
            return it->get<std::string>();
    return "default";
}

Server::Server() : Server(RendererFactory(&vorlik_render::Renderer::headless)) {}

Server::Server(RendererFactory factory) : factory_(std::move(factory)) {}

Server& Server::attach_default(std::optional<std::string> target) {
    if (target && trimmed_ascii(*target).empty()) target.reset();
    attached_.erase("default");
    attach::Attached pending;
    pending.target = std::move(target);
    attached_.emplace("default", std::move(pending));
    return *this;
}

vorlik_engine::Result<vorlik_render::Renderer*> Server::renderer() {
    if (std::holds_alternative<std::monostate>(renderer_)) {
        try {
            auto made = factory_ ? factory_()
                                 : vorlik_engine::Result<vorlik_render::Renderer>(vorlik_engine::Error{"no renderer"});
            if (made)
                renderer_.emplace<vorlik_render::Renderer>(std::move(made).value());
            else
                renderer_.emplace<std::string>(made.error().message);
        } catch (const std::exception& e) {
            renderer_.emplace<std::string>(e.what());
        }
    }
    if (auto* made = std::get_if<vorlik_render::Renderer>(&renderer_)) return made;
    return vorlik_engine::Error{std::get<std::string>(renderer_)};
}

std::optional<json> Server::handle(json request) {
    if (!request.is_object()) return std::nullopt;
    const auto id = request.find("id");
    if (id == request.end()) return std::nullopt;
    json answer{{"jsonrpc", "2.0"}, {"id", *id}};
    const auto method_member = request.find("method");
    const std::string method =
        method_member != request.end() && method_member->is_string() ? method_member->get<std::string>() : "";
    const auto params_member = request.find("params");
    // Moved out: a call's arguments can be a batch of many thousand commands.
    json params = params_member != request.end() ? std::move(*params_member) : json::object();

    if (method == "ping")
        answer["result"] = json::object();
    else if (method == "initialize")
        answer["result"] = initialize(params);
    else if (method == "tools/list")
        answer["result"] = json{{"tools", tools()}};
    else if (method == "tools/call")
        answer["result"] = tools_call(std::move(params));
    else
        answer["error"] = json{{"code", -32601}, {"message", "method not found: " + method}};
    return answer;
}

json Server::initialize(const json& params) {
    std::string version = "2025-11-25";
    if (params.is_object())
        if (const auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string())
            for (const char* known : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"})
                if (*asked == known) version = known;
    codex_client_ = false;
    if (params.is_object())
        if (const auto client = params.find("clientInfo"); client != params.end() && client->is_object())
            if (const auto name = client->find("name"); name != client->end() && name->is_string())
                codex_client_ = lower_ascii(name->get<std::string>()).find("codex") != std::string::npos;
    return json{{"protocolVersion", version},
                {"capabilities", json{{"tools", json{{"listChanged", false}}}}},
                {"serverInfo", json{{"name", "vorlik"}, {"version", "1.0.9"}}},
                {"instructions", std::string(kInstructions)}};
}

json Server::tools_call(json params) {
    std::string name;
    json arguments = json::object();
    if (params.is_object()) {
        if (const auto n = params.find("name"); n != params.end() && n->is_string()) name = n->get<std::string>();
        if (const auto a = params.find("arguments"); a != params.end()) {
            if (a->is_object()) {
                arguments = std::move(*a);
            } else if (a->is_string()) {
                // Some clients send the arguments as their JSON text.
                try {
                    json parsed = gw::parseJsonBounded(a->get_ref<const std::string&>());
                    if (parsed.is_object()) arguments = std::move(parsed);
                } catch (const std::exception&) {
                }
            }
        }
    }
    // What finishing the result reads of the arguments; the call may take
    // them apart.
    const json asked = arguments.is_object() && arguments.contains("image_size")
                           ? json{{"image_size", arguments["image_size"]}}
                           : json::object();
    json result = call(name, std::move(arguments));
    finish(name, asked, result, codex_client_);
    return result;
}

namespace {

// The bytes read and not yet served: grown with realloc, which moves a
// large block by remapping its pages rather than copying them, and read
// into directly.
class LineBuffer {
public:
    LineBuffer() = default;
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;
    ~LineBuffer() { std::free(data_); }

    char* data() { return data_; }
    std::size_t size() const { return size_; }
    void resize(std::size_t size) { size_ = size; }

    // Room for `more` bytes after the end; false when memory runs out.
    bool reserve_more(std::size_t more) {
        if (capacity_ - size_ >= more) return true;
        // Never past what the longest line served needs.
        const std::size_t wanted = std::min(std::max(capacity_ * 2, size_ + more), kMaxLine + 2 * kReadChunk);
        if (wanted < size_ + more) return false;
        void* grown = std::realloc(data_, wanted);
        if (!grown) return false;
        data_ = static_cast<char*>(grown);
        capacity_ = wanted;
        return true;
    }

    // Drops everything, giving a large block back.
    void release() {
        size_ = 0;
        if (capacity_ > 2 * kReadChunk) {
            std::free(data_);
            data_ = nullptr;
            capacity_ = 0;
        }
    }

    // Keeps only the bytes from `from` on, moved to the front.
    void drop_front(std::size_t from) {
        if (from == 0) return;
        std::memmove(data_, data_ + from, size_ - from);
        size_ -= from;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The head of a long line, in an unnamed temporary file: the file system
// keeps it, not this process's memory. Once a write fails the spool is
// not used again.
class Spool {
public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool() {
        if (fd_ >= 0) ::close(fd_);
    }

    std::size_t size() const { return size_; }

    // Adds the bytes at the end; false when they could not all be kept.
    bool append(const char* data, std::size_t size) {
        if (broken_ || (fd_ < 0 && !open())) return false;
        while (size > 0) {
            const ssize_t put = ::pwrite(fd_, data, size, static_cast<off_t>(size_));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                broken_ = true;
                return false;
            }
            data += put;
            size -= static_cast<std::size_t>(put);
            size_ += static_cast<std::size_t>(put);
        }
        return true;
    }

    // Everything kept, at the start of `out`.
    bool read_into(std::string& out) const {
        out.resize(size_);
        std::size_t at = 0;
        while (at < size_) {
            const ssize_t got = ::pread(fd_, out.data() + at, size_ - at, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            at += static_cast<std::size_t>(got);
        }
        return true;
    }

    // Forgets the bytes kept and gives their room back.
    void clear() {
        if (fd_ >= 0 && size_ > 0 && ::ftruncate(fd_, 0) != 0) broken_ = true;
        size_ = 0;
    }

private:
    bool open() {
        const char* env = std::getenv("TMPDIR");
        const std::string dir = env && *env ? env : "/tmp";
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            // A file system without unnamed files: a named one, unlinked at once.
            std::string name = dir + "/vorlik-line-XXXXXX";
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0) ::unlink(name.c_str());
        }
        if (fd_ < 0) broken_ = true;
        return fd_ >= 0;
    }

    int fd_ = -1;
    std::size_t size_ = 0;
    bool broken_ = false;
};

// Whether the bytes can still begin a request: only an object can be one,
// so a line whose first visible byte is not "{" is passed over as it comes.
bool may_be_request(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (!is_ascii_space(data[i])) return data[i] == '{';
    return true;
}

}  // namespace

void Server::serve(int in, std::FILE* out) {
    LineBuffer buffer;  // the lines read and not yet served; only the tail of a spooled line
    Spool spool;
    bool spooled = false;   // the current line's head is in the spool
    bool skipping = false;  // the line is past the limit, or cannot be a request
    const auto serve_line = [&](const char* data, std::size_t size) {
        const std::string_view text = trimmed_ascii(std::string_view(data, size));
        if (text.empty()) return;
        std::optional<json> answer;
        try {
            answer = handle(gw::parseJsonBounded(text));
        } catch (const std::exception&) {
            answer.reset();  // not JSON, not UTF-8 or nested too deeply: no answer
        }
        if (answer) write_line(out, *answer);
    };
    // A spooled line whose end is the first `size` bytes of the buffer.
    const auto serve_spooled = [&](std::size_t size) {
        std::string line;
        if (spool.size() + size > kMaxLine || !spool.read_into(line)) return;
        line.append(buffer.data(), size);
        serve_line(line.data(), line.size());
    };
    // Brings a spooled head back in front of the buffer; false when it
    // cannot be read or held.
    const auto unspool = [&]() {
        std::string head;
        if (!spool.read_into(head) || !buffer.reserve_more(head.size())) return false;
        std::memmove(buffer.data() + head.size(), buffer.data(), buffer.size());
        std::memcpy(buffer.data(), head.data(), head.size());
        buffer.resize(buffer.size() + head.size());
        return true;
    };
    for (;;) {
        if (!buffer.reserve_more(kReadChunk)) {
            // No memory for more of this line: it is given up.
            skipping = true;
            spooled = false;
            spool.clear();
            buffer.release();
            if (!buffer.reserve_more(kReadChunk)) return;
        }
        const std::size_t before = buffer.size();
        const ssize_t got = ::read(in, buffer.data() + before, kReadChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        buffer.resize(before + static_cast<std::size_t>(got));
        std::size_t start = 0;  // where the current line begins
        std::size_t at = before;
        while (const void* found = std::memchr(buffer.data() + at, '\n', buffer.size() - at)) {
            const std::size_t feed = static_cast<std::size_t>(static_cast<const char*>(found) - buffer.data());
            if (spooled) {
                serve_spooled(feed);  // the spooled line begins the buffer
                spooled = false;
                spool.clear();
            } else if (!skipping && feed - start <= kMaxLine) {
                serve_line(buffer.data() + start, feed - start);
            }
            skipping = false;
            start = at = feed + 1;
        }
        if (skipping) {
            buffer.release();
            continue;
        }
        buffer.drop_front(start);
        if (spooled) {
            // All of the buffer goes on with the spooled line.
            if (spool.size() + buffer.size() > kMaxLine) {
                skipping = true;
                spooled = false;
                spool.clear();
                buffer.release();
            } else if (spool.append(buffer.data(), buffer.size())) {
                buffer.resize(0);
            } else {
                // The file system cannot keep more: the line goes on in memory.
                spooled = false;
                if (!unspool()) {
                    skipping = true;
                    buffer.release();
                }
                spool.clear();
            }
            continue;
        }
        if (!may_be_request(buffer.data(), buffer.size()) || buffer.size() > kMaxLine) {
            skipping = true;
            buffer.release();
        } else if (buffer.size() > kHeldLine && spool.append(buffer.data(), buffer.size())) {
            spooled = true;
            buffer.resize(0);
        } else {
            spool.clear();  // a failed append may have kept part of the head
        }
    }
    if (skipping) return;
    if (spooled)
        serve_spooled(buffer.size());
    else if (buffer.size() > 0 && buffer.size() <= kMaxLine)
        serve_line(buffer.data(), buffer.size());
}

void Server::run() {
    // A client that closes its end must not end the server with a signal:
    // the failed write is ignored like any other. A file-size limit is the
    // same: the write that passes it fails with EFBIG, its temporary file
    // is removed and the call answers why, and every session goes on.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    serve(STDIN_FILENO, stdout);
}

int run_mcp(const Args& args) {
    Server server;
    if (const auto target = args.opt("attach")) server.attach_default(*target);
    server.run();
    // The sessions' models are not taken apart one object at a time: the
    // process ends with them.
    return vorlik::finish(0);
}

}  // namespace vorlik::mcp
