#include "bridge/refs.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlik_bridge {

namespace {

using nlohmann::json;

// Digits with one optional leading "+", fitting in 64 bits.
std::optional<std::uint64_t> position(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

struct Failure {
    std::string message;
};

// A string that is a reference, resolved; nothing when it is not one.
std::optional<json> lookUp(const std::string& text, const std::vector<json>& results) {
    if (text.size() < 2 || text.front() != '$') return std::nullopt;
    const std::string_view body = std::string_view(text).substr(1);
    const std::size_t dot = body.find('.');
    const auto n = position(body.substr(0, dot));
    if (!n) return std::nullopt;
    const std::string path = dot == std::string_view::npos ? "id" : std::string(body.substr(dot + 1));
    if (*n == 0 || *n > results.size())
        throw Failure{text + ": there is no result " + std::to_string(*n) + " yet (results count from 1)"};
    const json* at = &results[*n - 1];
    std::size_t from = 0;
    while (true) {
        const std::size_t end = path.find('.', from);
        const std::string step = path.substr(from, end == std::string::npos ? std::string::npos : end - from);
        const json* next = nullptr;
        if (const auto index = position(step); index && at->is_array()) {
            if (*index < at->size()) next = &(*at)[*index];
        } else if (at->is_object()) {
            if (const auto it = at->find(step); it != at->end()) next = &*it;
        }
        if (!next || next->is_null())
            throw Failure{text + ": result " + std::to_string(*n) + " has no " + path};
        at = next;
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return *at;
}

json resolve(const json& value, const std::vector<json>& results) {
    if (value.is_string()) {
        auto found = lookUp(value.get_ref<const std::string&>(), results);
        return found ? std::move(*found) : value;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const json& element : value) {
            json resolved = resolve(element, results);
            // Only a reference turns a string into an array.
            if (element.is_string() && resolved.is_array())
                for (json& e : resolved) out.push_back(std::move(e));
            else
                out.push_back(std::move(resolved));
        }
        return out;
    }
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [key, member] : value.items()) out[key] = resolve(member, results);
        return out;
    }
    return value;
}

}  // namespace

std::variant<json, std::string> resolve_refs(const json& command, const std::vector<json>& results) {
    try {
        return resolve(command, results);
    } catch (const Failure& f) {
        return f.message;
    }
}

}  // namespace vorlik_bridge
