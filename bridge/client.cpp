#include "bridge/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace vorlik_bridge {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A JSON number written without fraction, exponent or minus sign.
std::optional<std::uint64_t> whole(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return std::nullopt;
}

int wait_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Opens a loopback connection under a time limit: the socket, or -1 with
// errno set (ETIMEDOUT when the time ran out).
int open_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno == EINPROGRESS) {
        const auto deadline = Clock::now() + limit;
        pollfd p{fd, POLLOUT, 0};
        do {
            rc = ::poll(&p, 1, wait_ms(deadline));
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            ::close(fd);
            errno = ETIMEDOUT;
            return -1;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (rc < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error != 0) {
            ::close(fd);
            errno = error;
            return -1;
        }
    } else if (rc != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        const unsigned char c = byte(i);
        std::size_t n;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            n = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((byte(i + k) >> 6) != 2) return false;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

std::string trim(const std::string& s) {
    // ASCII and the Unicode blanks a title field is likely to carry (NBSP).
    std::size_t b = 0, e = s.size();
    auto blank_at = [&](std::size_t i, bool back) -> std::size_t {
        if (!back) {
            if (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) return 1;
            if (i + 1 < s.size() && s[i] == '\xC2' && s[i + 1] == '\xA0') return 2;
        } else {
            if (i >= 1 && std::isspace(static_cast<unsigned char>(s[i - 1]))) return 1;
            if (i >= 2 && s[i - 2] == '\xC2' && s[i - 1] == '\xA0') return 2;
        }
        return 0;
    };
    while (std::size_t n = blank_at(b, false)) b += n;
    while (e > b)
        if (std::size_t n = blank_at(e, true)) e -= n;
        else break;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::optional<std::uint32_t> decimal(const std::string& s) {
    std::size_t i = s.size() && s[0] == '+' ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Whether some process has the pid (one we may not signal counts too).
bool process_exists(std::uint32_t pid) {
    if (pid == 0 || pid > 0x7FFFFFFFu) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

Limits& limits() {
    static Limits in_force;
    return in_force;
}

std::optional<Info> Info::from_json(const json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto pid = whole(value, "pid");
    const auto port = whole(value, "port");
    auto token = value.find("token");
    // Numbers too large for their field make the file invalid rather than
    // wrapping onto another process or port.
    if (!pid || !port || *pid > 0xFFFFFFFFull || *port > 0xFFFFull || token == value.end() || !token->is_string())
        return std::nullopt;
    Info info;
    info.pid = static_cast<std::uint32_t>(*pid);
    info.port = static_cast<std::uint16_t>(*port);
    info.token = token->get<std::string>();
    if (auto t = value.find("title"); t != value.end() && t->is_string()) info.title = t->get<std::string>();
    if (auto p = value.find("path"); p != value.end() && p->is_string()) info.path = p->get<std::string>();
    info.started = whole(value, "started").value_or(0);
    return info;
}

json Info::public_form() const {
    return json{{"pid", pid}, {"title", title}, {"path", path ? json(*path) : json(nullptr)}, {"started", started}};
}

std::filesystem::path dir() {
    if (const char* set = std::getenv("VORLIK_BRIDGE_DIR"); set && *set) return std::filesystem::path(set);
    std::filesystem::path base;
    if (const char* home = std::getenv("HOME"))
        base = home;
    else if (const char* profile = std::getenv("USERPROFILE"))
        base = profile;
    else {
        std::error_code ec;
        base = std::filesystem::temp_directory_path(ec);
    }
    return base / "Library/Application Support/Brisolt Vorlik/bridge";
}

std::optional<Info> read_info(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // In a shared folder another user could plant a file: only our own count.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > (1 << 20)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    const json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return Info::from_json(value);
}

std::vector<Info> list() {
    std::vector<Info> windows;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir(), ec), end;
    if (ec) return windows;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path path = it->path();
        const std::string name = path.filename().string();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
        auto info = read_info(path);
        if (!info) continue;
        const int fd = open_loopback(info->port, limits().probe);
        if (fd >= 0) {
            ::close(fd);
            windows.push_back(std::move(*info));
            continue;
        }
        // Only a window that is plainly gone loses its file: one that has
        // not started listening yet, or is slow, keeps it.
        if (errno == ECONNREFUSED && info->pid != static_cast<std::uint32_t>(::getpid()) && !process_exists(info->pid)) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    std::stable_sort(windows.begin(), windows.end(), [](const Info& a, const Info& b) {
        if (a.started != b.started) return a.started > b.started;
        return a.pid > b.pid;
    });
    return windows;
}

std::variant<Info, std::string> find(const std::optional<std::string>& selector) {
    std::vector<Info> windows = list();
    if (windows.empty()) return std::string("no Vorlik window is running (start the app, then attach again)");
    const std::string wanted = selector ? trim(*selector) : std::string();
    if (wanted.empty()) return windows.front();
    if (auto pid = decimal(wanted))
        for (const Info& w : windows)
            if (w.pid == *pid) return w;
    const std::string needle = lower(wanted);
    for (const Info& w : windows) {
        if (lower(w.title).find(needle) != std::string::npos) return w;
        if (w.path && lower(*w.path).find(needle) != std::string::npos) return w;
    }
    std::string running;
    for (const Info& w : windows)
        running += (running.empty() ? "" : ", ") + w.title + " (pid " + std::to_string(w.pid) + ")";
    return "no Vorlik window matches \"" + wanted + "\"; running: " + running;
}

Client::Client(Info info, int writer, int reader) : info_(std::move(info)), writer_(writer), reader_(reader) {}

Client::Client(Client&& other) noexcept
    : info_(std::move(other.info_)),
      writer_(std::exchange(other.writer_, -1)),
      reader_(std::exchange(other.reader_, -1)),
      buffer_(std::move(other.buffer_)),
      next_id_(other.next_id_),
      hello_(std::move(other.hello_)) {}

Client& Client::operator=(Client&& other) noexcept {
    if (this != &other) {
        close_all();
        info_ = std::move(other.info_);
        writer_ = std::exchange(other.writer_, -1);
        reader_ = std::exchange(other.reader_, -1);
        buffer_ = std::move(other.buffer_);
        next_id_ = other.next_id_;
        hello_ = std::move(other.hello_);
    }
    return *this;
}

Client::~Client() { close_all(); }

void Client::close_all() {
    if (reader_ >= 0) ::close(reader_);
    if (writer_ >= 0) ::close(writer_);
    reader_ = writer_ = -1;
}

std::variant<Client, std::string> Client::connect(const Info& info) {
    const int fd = open_loopback(info.port, limits().connect);
    if (fd < 0)
        return "cannot reach the Vorlik window (pid " + std::to_string(info.pid) + "): " + std::strerror(errno);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int reader = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (reader < 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        return why;
    }
    Client client(info, fd, reader);
    auto greeted = client.call("hello", json{{"protocol", 1}, {"token", info.token}});
    if (auto* message = std::get_if<std::string>(&greeted)) return *message;
    client.hello_ = std::move(std::get<json>(greeted));
    return client;
}

std::variant<Client, std::string> Client::attach(const std::optional<std::string>& selector) {
    auto found = find(selector);
    if (auto* message = std::get_if<std::string>(&found)) return *message;
    return connect(std::get<Info>(found));
}

std::variant<json, std::string> Client::call(const std::string& method, json params) {
    const std::uint64_t id = next_id_++;
    // The time limit bounds the whole call: writing, and every line read.
    const auto deadline = Clock::now() + limits().answer;
    json request{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    const std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(writer_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{writer_, POLLOUT, 0};
            const int rc = ::poll(&p, 1, wait_ms(deadline));
            if (rc == 0) return std::string("the Vorlik window went away: ") + std::strerror(ETIMEDOUT);
            continue;
        }
        return std::string("the Vorlik window went away: ") + std::strerror(n < 0 ? errno : EPIPE);
    }
    while (true) {
        // One line from the buffer, reading more as needed.
        std::size_t end_of_line;
        bool ended = false;
        while ((end_of_line = buffer_.find('\n')) == std::string::npos) {
            if (buffer_.size() > limits().longest_line)
                return std::string("no answer from the Vorlik window: the answer is too long");
            pollfd p{reader_, POLLIN, 0};
            const int rc = ::poll(&p, 1, wait_ms(deadline));
            if (rc < 0 && errno == EINTR) continue;
            if (rc == 0) return std::string("no answer from the Vorlik window: ") + std::strerror(ETIMEDOUT);
            if (rc < 0) return std::string("no answer from the Vorlik window: ") + std::strerror(errno);
            char chunk[65536];
            const ssize_t n = ::recv(reader_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n < 0) return std::string("no answer from the Vorlik window: ") + std::strerror(errno);
            if (n == 0) {
                ended = true;
                break;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        std::string text;
        if (ended) {
            if (buffer_.empty()) return std::string("the Vorlik window closed the connection");
            text.swap(buffer_);
        } else {
            if (end_of_line > limits().longest_line)
                return std::string("no answer from the Vorlik window: the answer is too long");
            text = buffer_.substr(0, end_of_line + 1);
            buffer_.erase(0, end_of_line + 1);
        }
        if (!valid_utf8(text)) return std::string("no answer from the Vorlik window: stream did not contain valid UTF-8");
        const json answer = json::parse(text, nullptr, false);
        if (answer.is_discarded() || !answer.is_object()) continue;
        auto got = answer.find("id");
        if (got == answer.end() || !got->is_number_unsigned() || got->get<std::uint64_t>() != id) continue;
        if (auto error = answer.find("error"); error != answer.end()) {
            if (error->is_object())
                if (auto message = error->find("message"); message != error->end() && message->is_string())
                    return message->get<std::string>();
            return std::string("error");
        }
        auto result = answer.find("result");
        return result == answer.end() ? json(nullptr) : *result;
    }
}

}  // namespace vorlik_bridge
