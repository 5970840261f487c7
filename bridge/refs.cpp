#include "bridge/refs.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/base/json_depth.h"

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

// Whether a string has the form of a reference: "$" and something after it.
bool referenceLike(const std::string& text) { return text.size() >= 2 && text.front() == '$'; }

bool mayHold(const json& value, int depth) {
    if (value.is_string()) return referenceLike(value.get_ref<const std::string&>());
    if (!value.is_structured()) return false;
    if (depth >= 8) return true;
    for (const json& item : value)
        if (mayHold(item, depth + 1)) return true;
    return false;
}

// What one command's references may copy in all, counted in JSON values.
// A real batch copies lists of ids, a few thousand; a command that splices
// one big result into itself many times would otherwise grow to gigabytes
// before it runs, so it is refused before anything is copied.
constexpr std::size_t kMaxCopiedValues = 1'000'000;

// The number of JSON values in `value`, counting stopped once past `limit`
// so that measuring never costs more than the copies still allowed.
std::size_t valuesIn(const json& value, std::size_t limit) {
    std::size_t count = 0;
    std::vector<const json*> todo{&value};
    while (!todo.empty() && count <= limit) {
        const json* at = todo.back();
        todo.pop_back();
        ++count;
        if (at->is_array() || at->is_object())
            for (const json& item : *at) todo.push_back(&item);
    }
    return count;
}

// The value a reference string names; null when the string is not a
// reference.
const json* target(const std::string& text, const Results& results) {
    if (!referenceLike(text)) return nullptr;
    const std::string_view body = std::string_view(text).substr(1);
    const std::size_t dot = body.find('.');
    const auto n = position(body.substr(0, dot));
    if (!n) return nullptr;
    const std::string path = dot == std::string_view::npos ? "id" : std::string(body.substr(dot + 1));
    if (*n == 0 || *n > results.count)
        throw Failure{text + ": there is no result " + std::to_string(*n) + " yet (results count from 1)"};
    const json* at = &results.at(std::size_t(*n - 1));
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
    return at;
}

// Checks a command before anything is copied, in the order resolving
// takes, so its first failure is the one resolving would meet: every
// reference names something, what they name adds up to no more than the
// copies allowed, and the nesting stays within the depth the JSON reader
// allows (the walks recurse once per level).
void check(const json& value, const Results& results, std::size_t& copiesLeft, int depth) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        const json* at = target(text, results);
        if (!at) return;
        const std::size_t size = valuesIn(*at, copiesLeft);
        if (size > copiesLeft)
            throw Failure{text + ": the references of this command copy more than " +
                          std::to_string(kMaxCopiedValues) + " values"};
        copiesLeft -= size;
        return;
    }
    if (!value.is_array() && !value.is_object()) return;
    if (depth >= gw::kMaxJsonDepth)
        throw Failure{"the command is nested more than " + std::to_string(gw::kMaxJsonDepth) + " levels deep"};
    for (const json& item : value) check(item, results, copiesLeft, depth + 1);
}

json resolve(const json& value, const Results& results) {
    if (value.is_string()) {
        const json* at = target(value.get_ref<const std::string&>(), results);
        return at ? *at : value;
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

bool may_hold_refs(const json& command) { return mayHold(command, 0); }

std::variant<json, std::string> resolve_refs(const json& command, const std::vector<json>& results) {
    return resolve_refs(command, Results{results.size(), [&results](std::size_t i) -> const json& { return results[i]; }});
}

std::variant<json, std::string> resolve_refs(const json& command, const Results& results) {
    try {
        std::size_t copiesLeft = kMaxCopiedValues;
        check(command, results, copiesLeft, 0);
        return resolve(command, results);
    } catch (const Failure& f) {
        return f.message;
    }
}

}  // namespace vorlik_bridge
