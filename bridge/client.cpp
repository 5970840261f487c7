#include "bridge/client.h"

#include "kernel/base/json_depth.h"
#include "kernel/base/utf8.h"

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
    // The parser stores non-negative integers as unsigned; the signed branch below takes a
    // non-negative value stored as signed. So 7 passes either way, while -7 and 7.0 give nothing.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    return std::nullopt;
}

// The time left in the form poll takes. A deadline already past gives 0, which makes poll return
// at once; a negative number would make it wait without end. The cap of 1 << 30 keeps a distant
// deadline within int.
int wait_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Opens a loopback connection under a time limit: the socket, or -1 with
// errno set (ETIMEDOUT when the time ran out).
int open_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
    // Non-blocking from the start, so connect returns at once and the wait for it can be bounded
    // by poll. The socket stays non-blocking for the caller.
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
            // The deadline is fixed before the loop, so a wait taken up again after a signal gets
            // only the time that is left, not the whole limit anew.
            rc = ::poll(&p, 1, wait_ms(deadline));
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
            ::close(fd);
            // Set after close, which may change errno itself; callers read errno to learn why the
            // connection failed.
            errno = ETIMEDOUT;
            return -1;
        }
        int error = 0;
        socklen_t size = sizeof error;
        // Being writable only says that the attempt has ended. SO_ERROR tells how: 0 for a
        // connection, or a code such as ECONNREFUSED, on which list decides whether a file may be
        // deleted.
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

// A length of 0 marks a byte that starts no valid sequence; it ends the walk, which could not move
// on from there. An empty string is valid.
bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t length = gw::utf8CodePointAt(s, i).second;
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Unicode's White_Space characters.
bool is_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Unicode's case folding of the Latin, Greek and Cyrillic letters, the
// scripts window titles are written in; other characters stay as they are.
// The letters that fold to more than one (ß, ẞ, İ) are written into `out`
// and give kWritten.
constexpr char32_t kWritten = 0xFFFFFFFF;
// The result is the code point for the caller to append, unless it is kWritten, which lies above
// the last code point, 0x10FFFF, and so cannot be mistaken for a letter.
char32_t fold_letter(char32_t cp, std::string& out) {
    // For ranges where capital and small letters alternate and the small one follows its capital.
    // `upper_even` says on which parity the capitals sit: with true, 0x100 matches and folds to
    // 0x101, while 0x101 does not match and stays as it is.
    const auto pairs = [&](char32_t first, char32_t last, bool upper_even) {
        return cp >= first && cp <= last && ((cp % 2 == 0) == upper_even);
    };
    if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
    if (cp < 0x80) return cp;
    if (cp == 0xB5) return 0x3BC;
    // 0xD7 is the multiplication sign, which sits among the capitals but has no small form.
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
    if (cp == 0xDF || cp == 0x1E9E) {
        out += "ss";
        return kWritten;
    }
    // The ranges break where the alternation does. 0x130 and 0x131 are the dotted and dotless i,
    // which are no pair; 0x138 has no capital, so the capitals after it are odd until 0x14A; 0x178
    // has its small form at 0xFF, after which they are odd again.
    if (pairs(0x100, 0x12F, true) || pairs(0x132, 0x137, true) || pairs(0x139, 0x148, false) ||
        pairs(0x14A, 0x177, true) || pairs(0x179, 0x17E, false))
        return cp + 1;
    if (cp == 0x130) {
        out += "i\xCC\x87";  // i and a combining dot above
        return kWritten;
    }
    if (cp == 0x178) return 0xFF;
    if (cp == 0x17F) return 's';
    // Greek.
    if (cp == 0x345) return 0x3B9;
    if (cp == 0x386) return 0x3AC;
    // The accented capitals do not lie at one fixed distance from their small letters, so each
    // group has its own offset: 0x388 gives 0x3AD here, and 0x38E gives 0x3CD below.
    if (cp >= 0x388 && cp <= 0x38A) return cp + 0x25;
    if (cp == 0x38C) return 0x3CC;
    if (cp == 0x38E || cp == 0x38F) return cp + 0x3F;
    if ((cp >= 0x391 && cp <= 0x3A1) || (cp >= 0x3A3 && cp <= 0x3AB)) return cp + 0x20;
    // The sigma written at the end of a word becomes the ordinary one, so a word matches whichever
    // form it was typed with.
    if (cp == 0x3C2) return 0x3C3;
    switch (cp) {
        case 0x3D0: return 0x3B2;
        case 0x3D1: return 0x3B8;
        case 0x3D5: return 0x3C6;
        case 0x3D6: return 0x3C0;
        case 0x3F0: return 0x3BA;
        case 0x3F1: return 0x3C1;
        case 0x3F5: return 0x3B5;
        default: break;
    }
    if (pairs(0x3D8, 0x3EF, true)) return cp + 1;
    // Cyrillic.
    if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
    if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
    if (pairs(0x460, 0x481, true) || pairs(0x48A, 0x4BF, true) || pairs(0x4C1, 0x4CE, false) ||
        pairs(0x4D0, 0x52F, true))
        return cp + 1;
    // This capital's small form is not its neighbour but stands at the end of the block, which is
    // why the ranges above leave it out.
    if (cp == 0x4C0) return 0x4CF;
    // Latin letters with marks above and below (Vietnamese and others).
    if (pairs(0x1E00, 0x1E95, true) || pairs(0x1EA0, 0x1EFF, true)) return cp + 1;
    return cp;
}

// The text with its case folded and every run of Unicode spaces made one
// ASCII space, none at either end: how a title is compared with the part
// of it an agent gives.
std::string fold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // A space is only remembered here and written when another character follows and `out` already
    // holds something. Runs at either end therefore vanish: "  A  b " becomes "a b".
    bool space = false;
    for (std::size_t i = 0; i < s.size();) {
        const auto [cp, length] = gw::utf8CodePointAt(s, i);
        if (length == 0) {
            // Not UTF-8: the byte itself.
            if (space && !out.empty()) out += ' ';
            space = false;
            out += s[i];
            i += 1;
            continue;
        }
        i += length;
        if (is_space(cp)) {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        if (const char32_t folded = fold_letter(cp, out); folded != kWritten) gw::appendUtf8(out, folded);
    }
    return out;
}

// The text without the Unicode spaces at either end.
std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        const auto [cp, length] = gw::utf8CodePointAt(s, b);
        if (!is_space(cp)) break;
        b += length;
    }
    // From the end: step back to the start of the last sequence.
    while (e > b) {
        // Bytes whose top two bits are 10 continue a sequence, so stepping back over them finds
        // its first byte. The sequence must then end exactly at `e`: for a space followed by a
        // stray 0x80 it ends one byte short, and nothing is cut.
        std::size_t start = e - 1;
        while (start > b && (static_cast<unsigned char>(s[start]) >> 6) == 2) --start;
        const auto [cp, length] = gw::utf8CodePointAt(s, start);
        if (start + length != e || !is_space(cp)) break;
        e = start;
    }
    return s.substr(b, e - b);
}

// Reads a process id as typed: digits with an optional leading "+", up to 4294967295. An empty
// string, a lone "+" or any other character gives nothing, and find goes on to compare the
// selector as text.
std::optional<std::uint32_t> decimal(const std::string& s) {
    std::size_t i = s.size() && s[0] == '+' ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    std::uint64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(s[i] - '0');
        // Tested after each digit, so `v` is at most 0xFFFFFFFF before the next multiplication and
        // cannot overflow its 64 bits.
        if (v > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Whether some process has the pid (one we may not signal counts too).
bool process_exists(std::uint32_t pid) {
    // kill takes 0 and negative numbers as process groups, so only values that stay positive as a
    // pid_t go further.
    if (pid == 0 || pid > 0x7FFFFFFFu) return false;
    // Signal 0 delivers nothing; it only asks whether the process could be signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

// One object for the whole process, made at the first call. It is returned by reference, so a
// change counts from the next time a limit is read.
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
    // Title, path and start time are optional: one that is missing or of another kind leaves an
    // empty title, no path or 0, and the window still counts.
    if (auto t = value.find("title"); t != value.end() && t->is_string()) info.title = t->get<std::string>();
    if (auto p = value.find("path"); p != value.end() && p->is_string()) info.path = p->get<std::string>();
    info.started = whole(value, "started").value_or(0);
    return info;
}

// An absent path is written as null, so the same four keys are there in each case.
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

// The file is opened first and then examined through its descriptor, so the checks and the reading
// concern the same file even if the path is replaced in between. O_NOFOLLOW makes the open fail
// when the path's last part is a symbolic link.
std::optional<Info> read_info(const std::filesystem::path& path) {
    // Without blocking: a FIFO named like an info file would otherwise hold
    // the open until some writer came, and the server's thread with it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    constexpr std::size_t kMostBytes = std::size_t{1} << 20;
    struct stat st {};
    // In a shared folder another user could plant a file: only our own count.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        static_cast<std::uint64_t>(st.st_size) > kMostBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // A file that grows while it is read stops at the cap.
    std::string text;
    char chunk[4096];
    bool over = false;
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        if (text.size() > kMostBytes) {
            over = true;
            break;
        }
    }
    ::close(fd);
    if (over) return std::nullopt;
    try {
        return Info::from_json(gw::parseJsonBounded(text));
    } catch (const std::exception&) {
        return std::nullopt;  // not JSON, or nested past any info file
    }
}

std::vector<Info> list() {
    std::vector<Info> windows;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir(), ec), end;
    // A folder that is missing or cannot be read counts as no windows, not as an error.
    if (ec) return windows;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path path = it->path();
        const std::string name = path.filename().string();
        const auto dot = name.rfind('.');
        // What follows the last dot must be exactly "json", and a file named just ".json" is
        // passed over.
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
        auto info = read_info(path);
        if (!info) continue;
        // The probe only shows that something accepts connections on the port; it is closed
        // without a word being sent. When it fails, errno is read further down, so no call that
        // could change it may come in between.
        const int fd = open_loopback(info->port, limits().probe);
        if (fd >= 0) {
            ::close(fd);
            windows.push_back(std::move(*info));
            continue;
        }
        // Only a window that is plainly gone loses its file: one that has
        // not started listening yet, or is slow, keeps it.
        if (errno == ECONNREFUSED && info->pid != static_cast<std::uint32_t>(::getpid()) && !process_exists(info->pid)) {
            // A file that cannot be removed stays for a later listing to try again; the window is
            // left out either way.
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    // find relies on this order: the first window is its answer to a blank selector, and a text
    // that fits several windows goes to the newest.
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
    // A number that is no window's pid falls through to the text search, so "2024" can still find
    // a title that contains it.
    if (auto pid = decimal(wanted))
        for (const Info& w : windows)
            if (w.pid == *pid) return w;
    // `wanted` is not blank here, so the needle is not empty; an empty one would match the first
    // window whatever its title. Title and path of one window are both tried before the next
    // window.
    const std::string needle = fold(wanted);
    for (const Info& w : windows) {
        if (fold(w.title).find(needle) != std::string::npos) return w;
        if (w.path && fold(*w.path).find(needle) != std::string::npos) return w;
    }
    std::string running;
    for (const Info& w : windows)
        running += (running.empty() ? "" : ", ") + w.title + " (pid " + std::to_string(w.pid) + ")";
    return "no Vorlik window matches \"" + wanted + "\"; running: " + running;
}

Client::Client(Info info, int writer, int reader) : info_(std::move(info)), writer_(writer), reader_(reader) {}

// The source is left with -1 for both descriptors, so its destructor closes nothing; otherwise two
// objects would close the same numbers.
Client::Client(Client&& other) noexcept
    : info_(std::move(other.info_)),
      writer_(std::exchange(other.writer_, -1)),
      reader_(std::exchange(other.reader_, -1)),
      buffer_(std::move(other.buffer_)),
      next_id_(other.next_id_),
      hello_(std::move(other.hello_)) {}

// The connection held so far is closed before the other's is taken over. Without the self test, an
// object assigned to itself would close its own connection.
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

// Both descriptors refer to one socket, so the connection ends only once both are closed. Setting
// them to -1 makes a second call harmless.
void Client::close_all() {
    if (reader_ >= 0) ::close(reader_);
    if (writer_ >= 0) ::close(writer_);
    reader_ = writer_ = -1;
}

std::variant<Client, std::string> Client::connect(const Info& info) {
    const int fd = open_loopback(info.port, limits().connect);
    if (fd < 0)
        return "cannot reach the Vorlik window (pid " + std::to_string(info.pid) + "): " + std::strerror(errno);
    // Without this option the system may hold back a small request to join it with later data. The
    // result is not checked, since a failure costs only speed.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A second descriptor for the same socket, one for each direction. F_DUPFD_CLOEXEC keeps it
    // from being inherited by programs started later, which a plain dup would not.
    const int reader = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (reader < 0) {
        const std::string why = std::strerror(errno);
        ::close(fd);
        return why;
    }
    // The client owns both descriptors from here on, so returning early after a refused greeting
    // closes them.
    Client client(info, fd, reader);
    auto greeted = client.call("hello", json{{"protocol", 1}, {"token", info.token}});
    if (auto* message = std::get_if<std::string>(&greeted)) return *message;
    client.hello_ = std::move(std::get<json>(greeted));
    return client;
}

// The probe in list and the connection made here are separate, so a window may go away in between;
// connect then gives the message.
std::variant<Client, std::string> Client::attach(const std::optional<std::string>& selector) {
    auto found = find(selector);
    if (auto* message = std::get_if<std::string>(&found)) return *message;
    return connect(std::get<Info>(found));
}

// Sends the request as one line, then reads lines until one carries its id. Lines that are not
// JSON, not objects or have another id are passed over, so a late answer to an earlier call that
// ran out of time is not taken for this one.
std::variant<json, std::string> Client::call(const std::string& method, json params) {
    const std::uint64_t id = next_id_++;
    // The time limit bounds the whole call: writing, and every line read.
    const auto deadline = Clock::now() + limits().answer;
    json request{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    // Line breaks inside strings are escaped by dump, so the newline added here is the only one
    // and marks the end of the request. Bytes that are not UTF-8 are replaced; by default dump
    // would throw on them.
    const std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a closed connection into an EPIPE error instead of a signal that
        // would end the process. With MSG_DONTWAIT a full send buffer gives EAGAIN, and the wait
        // for room is then bounded by the deadline. A partial send goes on from `sent`.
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
            // Stops the buffer from growing without bound while no line end arrives.
            if (buffer_.size() > limits().longest_line)
                return std::string("no answer from the Vorlik window: the answer is too long");
            pollfd p{reader_, POLLIN, 0};
            const int rc = ::poll(&p, 1, wait_ms(deadline));
            if (rc < 0 && errno == EINTR) continue;
            if (rc == 0) return std::string("no answer from the Vorlik window: ") + std::strerror(ETIMEDOUT);
            if (rc < 0) return std::string("no answer from the Vorlik window: ") + std::strerror(errno);
            char chunk[65536];
            const ssize_t n = ::recv(reader_, chunk, sizeof chunk, MSG_DONTWAIT);
            // Even after poll has reported data, recv may find none; the loop then waits again,
            // with only the time left.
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
            // A last line without a newline still counts when the connection closes. The swap
            // empties the buffer, so if that text is not the answer, the next round ends with the
            // message that the connection was closed.
            text.swap(buffer_);
        } else {
            // The check above sees only unfinished lines; one that the last chunk completed is
            // measured here.
            if (end_of_line > limits().longest_line)
                return std::string("no answer from the Vorlik window: the answer is too long");
            // Whatever follows the newline stays in the buffer for the next round or the next
            // call.
            text = buffer_.substr(0, end_of_line + 1);
            buffer_.erase(0, end_of_line + 1);
        }
        if (!valid_utf8(text)) return std::string("no answer from the Vorlik window: stream did not contain valid UTF-8");
        // Bounded as the server's own requests are: an answer nested without
        // end would overflow the stack of whatever walks it next.
        json answer;
        try {
            answer = gw::parseJsonBounded(text);
        } catch (const gw::JsonTooDeep&) {
            return "no answer from the Vorlik window: the answer is nested more than " +
                   std::to_string(gw::kMaxJsonDepth) + " levels deep";
        } catch (const json::exception&) {
            continue;
        }
        if (!answer.is_object()) continue;
        auto got = answer.find("id");
        // Ids are sent as unsigned numbers and the parser reads them back as such, so an id that
        // is a string, null or negative belongs to no call made here.
        if (got == answer.end() || !got->is_number_unsigned() || got->get<std::uint64_t>() != id) continue;
        // An `error` member is looked at before `result`, so an answer with both counts as failed.
        // Without a readable message the caller gets the bare word "error".
        if (auto error = answer.find("error"); error != answer.end()) {
            if (error->is_object())
                if (auto message = error->find("message"); message != error->end() && message->is_string())
                    return message->get<std::string>();
            return std::string("error");
        }
        auto result = answer.find("result");
        // An answer with the right id and neither member counts as success with a null result.
        return result == answer.end() ? json(nullptr) : *result;
    }
}

}  // namespace vorlik_bridge
