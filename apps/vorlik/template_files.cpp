/*
 * Finds JSON template documents on disk and loads them under limits on size, file kind and
 * nesting. Both list() and find() walk the folders from dirs() and load through read(), which gets
 * the bytes from read_text(), checks bracket depth with nesting_within() and only then parses. A
 * document that read() returns is an object with an array `steps`, and summary() relies on that.
 * Nothing is cached between calls. A file that fails to load is skipped in a listing, but find()
 * reports its error.
 */
#include "apps/vorlik/template_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "engine/text.h"

namespace vorlik::templates {

namespace fs = std::filesystem;
using vorlik_engine::Error;
using vorlik_engine::Result;

namespace {

// A template is a page of JSON; anything far larger is not one, and reading
// it whole would only exhaust memory.
constexpr std::size_t kMaxTemplateBytes = std::size_t{64} << 20;

// The error_code overload does not throw: a path that is missing or cannot be examined counts as
// no folder.
bool is_folder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

// The errno value comes in as an argument, so it is captured before building the text can
// overwrite it.
std::string system_error(const fs::path& path, int code) { return path_text(path) + ": " + std::strerror(code); }

// Opened without blocking and checked before reading: a named pipe or a
// device dropped into a template folder must not hang a listing.
Result<std::string> read_text(const fs::path& path) {
    // Closes the descriptor on each return below; a failed open leaves -1, which is not closed.
    struct File {
        int fd;
        ~File() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    const int fd = file.fd;
    if (fd < 0) return Error{system_error(path, errno)};
    struct stat info {};
    // Asks about the open descriptor, not the path, so the checks hold for the very file being
    // read even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0) return Error{system_error(path, errno)};
    // Opening a folder read-only succeeds, so it has to be refused here.
    if (S_ISDIR(info.st_mode)) return Error{system_error(path, EISDIR)};
    if (!S_ISREG(info.st_mode)) return Error{path_text(path) + ": not a regular file"};
    const std::string too_large = path_text(path) + ": a template file holds at most 64 MB";
    if (static_cast<std::uint64_t>(info.st_size) > kMaxTemplateBytes) return Error{too_large};
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Error{system_error(path, errno)};
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        // The file may grow after fstat, so the limit is enforced again on what was really read;
        // the text can overshoot it by at most one buffer.
        if (text.size() > kMaxTemplateBytes) return Error{too_large};
    }
    return text;
}

// The name a listing knows a template by.
std::string listing_name(const fs::path& path, const nlohmann::json& document) {
    const auto name = document.find("name");
    if (name != document.end() && name->is_string()) return name->get<std::string>();
    return vorlik_engine::lossyUtf8(path.stem().string());
}

nlohmann::json summary(const nlohmann::json& document) {
    nlohmann::json out = nlohmann::json::object();
    for (const char* key : {"name", "family", "technique", "use_when", "params", "learned_from", "transfers"}) {
        const auto found = document.find(key);
        if (found != document.end()) out[key] = *found;
    }
    // Indexing a const object by an absent key is undefined in this JSON library, so the document
    // must have passed the `steps` check in read(). The listing carries the number of steps, not
    // their content.
    out["steps"] = document["steps"].size();
    return out;
}

// A name joined to a folder must stay inside it: agents pass names too, and
// ../x or /etc/x would otherwise read any file on the machine.
bool stays_inside(const fs::path& name) {
    // Joining a folder with an absolute path would discard the folder altogether.
    if (name.has_root_path()) return false;
    // Compares whole path components: "a..b" is accepted, while "a/../b" is refused although it
    // would end up inside.
    for (const fs::path& part : name) {
        if (part == "..") return false;
    }
    return true;
}

bool ends_with_json(const std::string& name) {
    // The length test keeps size() - 5 from wrapping below zero on short names.
    return name.size() > 4 && name.compare(name.size() - 5, 5, ".json") == 0;
}

}  // namespace

// Counts brackets without checking that they match, which is left to the parser. With a limit of
// 2, "[[1],[2]]" peaks at depth 2 and passes, while "[[[" fails at its third bracket.
bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string and expose brackets
            // inside it.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::string path_text(const fs::path& path) { return vorlik_engine::lossyUtf8(path.string()); }

std::vector<fs::path> dirs() {
    std::vector<fs::path> candidates;
    if (const char* named = std::getenv("VORLIK_TEMPLATES")) {
        const std::string text = named;
        if (vorlik_engine::lossyUtf8(text) == text) candidates.emplace_back(text);
    }
    std::error_code error;
    // Resolves links, so the folders are looked for beside the real executable. If this fails,
    // only the folder from the environment remains.
    const fs::path exe = fs::canonical("/proc/self/exe", error);
    if (!error && exe.has_parent_path()) {
        const fs::path folder = exe.parent_path();
        for (const char* beside : {"templates", "../Resources/templates", "../../templates"}) {
            candidates.push_back(folder / beside);
        }
    }
    std::vector<fs::path> found;
    for (const fs::path& path : candidates) {
        if (is_folder(path)) found.push_back(path);
    }
    return found;
}

Result<nlohmann::json> read(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return text.error();
    if (!nesting_within(text.value(), kMaxJsonNesting)) {
        return Error{path_text(path) + ": the JSON is nested more than " + std::to_string(kMaxJsonNesting) +
                     " levels deep"};
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text.value());
    } catch (const nlohmann::json::exception& e) {
        return Error{path_text(path) + ": " + e.what()};
    }
    const auto steps = document.is_object() ? document.find("steps") : document.end();
    // A document that is not an object took end() above, so `[1]` gets the same message as an
    // object without `steps`.
    if (steps == document.end() || !steps->is_array()) {
        return Error{path_text(path) + ": a template needs `steps` (an array of model commands)"};
    }
    return document;
}

std::vector<nlohmann::json> list() {
    std::map<std::string, nlohmann::json> by_name;
    for (const fs::path& folder : dirs()) {
        std::vector<fs::path> paths;
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        if (error) continue;
        for (; entries != fs::directory_iterator(); entries.increment(error)) {
            if (error) break;
            if (entries->path().extension() == ".json") paths.push_back(entries->path());
        }
        // Directory order is unspecified; sorting makes it repeatable which of two files with the
        // same listing name wins.
        std::sort(paths.begin(), paths.end());
        for (const fs::path& path : paths) {
            auto document = read(path);
            if (!document) continue;
            // Keeps the entry already present, so earlier folders take precedence and a folder
            // searched twice adds nothing. The map also puts the result in order of listing name.
            by_name.try_emplace(listing_name(path, document.value()), summary(document.value()));
        }
    }
    std::vector<nlohmann::json> out;
    out.reserve(by_name.size());
    for (auto& [name, item] : by_name) out.push_back(std::move(item));
    return out;
}

Result<std::pair<fs::path, nlohmann::json>> find(const std::string& name) {
    std::error_code error;
    if (ends_with_json(name) && fs::exists(fs::path(name), error)) {
        auto document = read(name);
        if (!document) return document.error();
        return std::pair{fs::path(name), std::move(document).value()};
    }
    if (stays_inside(name)) {
        for (const fs::path& folder : dirs()) {
            const fs::path path = folder / (name + ".json");
            if (!fs::exists(path, error)) continue;
            auto document = read(path);
            // The first file that exists settles the search: if it is broken its error is
            // returned, and later folders are not tried.
            if (!document) return document.error();
            return std::pair{path, std::move(document).value()};
        }
    }
    std::string names;
    for (const nlohmann::json& item : list()) {
        const auto found = item.find("name");
        if (found == item.end() || !found->is_string()) continue;
        if (!names.empty()) names += ", ";
        names += found->get<std::string>();
    }
    return Error{"no template " + name + " (there are: " + (names.empty() ? "none" : names) + ")"};
}

}  // namespace vorlik::templates
