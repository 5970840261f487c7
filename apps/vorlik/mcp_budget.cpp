#include "apps/vorlik/mcp_budget.h"

#include <charconv>
#include <cstdint>
#include <set>

#include <unicode/unistr.h>

namespace vorlik::cap {

using json = nlohmann::json;

namespace {

constexpr std::size_t kMarkerRoom = 80;
constexpr int kPasses = 12;
constexpr std::size_t kPagingThreshold = 7960;
constexpr std::size_t kOtherMembers = 300;

std::string label_of(const Path& path) {
    std::string label;
    for (const json& step : path) {
        if (!label.empty()) label += '.';
        label += step.is_string() ? step.get<std::string>() : std::to_string(step.get<std::uint64_t>());
    }
    return label;
}

json& follow(json& value, const Path& path) {
    json* at = &value;
    for (const json& step : path)
        at = step.is_string() ? &(*at)[step.get<std::string>()] : &(*at)[step.get<std::size_t>()];
    return *at;
}

// `skip` holds lists that cannot be shortened further: the search goes on
// into them but never takes them.
void walk(const json& value, Path& path, std::optional<std::pair<Path, std::size_t>>& best,
          const std::set<Path>& skip) {
    if (value.is_array()) {
        if (value.empty()) return;
        if (value.size() >= 2 && !skip.count(path)) {
            const std::size_t bytes = size(value);
            if (!best || bytes > best->second) best = std::pair{path, bytes};
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            path.push_back(i);
            walk(value[i], path, best, skip);
            path.erase(path.size() - 1);
        }
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            path.push_back(key);
            walk(item, path, best, skip);
            path.erase(path.size() - 1);
        }
    }
}

std::optional<std::pair<Path, std::size_t>> largest_except(const json& value, const std::set<Path>& skip) {
    std::optional<std::pair<Path, std::size_t>> best;
    Path path = json::array();
    walk(value, path, best, skip);
    return best;
}

std::string marker(std::size_t left_out) { return "\u2026 and " + std::to_string(left_out) + " more"; }

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string lower_unicode(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

// A whole signed 64-bit decimal: an optional sign and digits only.
std::optional<std::int64_t> whole_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

std::optional<std::int64_t> integer_layer(const json& object) {
    const auto layer = object.find("layer");
    if (layer == object.end()) return std::nullopt;
    if (layer->is_number_integer() && !layer->is_number_unsigned()) return layer->get<std::int64_t>();
    if (layer->is_number_unsigned() && layer->get<std::uint64_t>() <= INT64_MAX)
        return static_cast<std::int64_t>(layer->get<std::uint64_t>());
    return std::nullopt;
}

const std::string* string_member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

struct Filter {
    const json* layer = nullptr;
    const std::string* type = nullptr;
    std::optional<std::string> name;  // lower case

    bool passes(const json& object) const {
        if (layer && !layer->is_null()) {
            std::int64_t own = 0;
            bool has_own = false;
            if (object.is_object())
                if (const auto value = integer_layer(object)) own = *value, has_own = true;
            if (layer->is_string()) {
                const std::string& wanted = layer->get_ref<const std::string&>();
                const std::string* layer_name = string_member(object, "layer_name");
                const std::optional<std::int64_t> number = whole_decimal(wanted);
                const bool by_name = layer_name && ascii_equal_ignoring_case(*layer_name, wanted);
                const bool by_index = number.has_value() && has_own && *number == own;
                if (!by_name && !by_index) return false;
            } else if (layer->is_number_integer()) {
                const std::optional<std::int64_t> wanted = integer_layer(json{{"layer", *layer}});
                if (!wanted || !has_own || *wanted != own) return false;
            } else {
                return false;
            }
        }
        if (type) {
            const std::string* own = string_member(object, "type");
            if (!own || !ascii_equal_ignoring_case(*own, *type)) return false;
        }
        if (name) {
            const std::string* own = string_member(object, "name");
            if (!own || lower_unicode(*own).find(*name) == std::string::npos) return false;
        }
        return true;
    }
};

std::optional<std::size_t> non_negative(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end()) return std::nullopt;
    if (it->is_number_unsigned()) return static_cast<std::size_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::size_t>(it->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

std::size_t size(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace).size(); }

std::vector<json> take_fitting(const json& items, std::size_t start, std::optional<std::size_t> limit,
                               std::size_t budget) {
    std::vector<json> taken;
    if (!items.is_array() || start >= items.size() || (limit && *limit == 0)) return taken;
    taken.push_back(items[start]);
    std::size_t running = 3 + size(items[start]);
    for (std::size_t i = start + 1; i < items.size(); ++i) {
        if (limit && taken.size() >= *limit) break;
        running += size(items[i]) + 1;
        if (running > budget) break;
        taken.push_back(items[i]);
    }
    return taken;
}

std::optional<std::pair<Path, std::size_t>> largest_array(const json& value) { return largest_except(value, {}); }

json fit(json value, std::size_t budget, std::string_view hint) {
    if (size(value) <= budget) return value;
    std::vector<std::string> notes;
    // A list cut once ends with its marker; a later pass that cuts it again
    // counts against the list as it first was and rewrites its note.
    std::map<Path, std::pair<std::size_t, std::size_t>> cut;  // path -> (original total, note index)
    std::set<Path> spent;
    for (int pass = 0; pass < kPasses; ++pass) {
        const std::size_t whole = size(value);
        if (whole <= budget) break;
        const auto largest = largest_except(value, spent);
        if (!largest) break;
        const auto& [path, bytes] = *largest;
        json& list = follow(value, path);
        const auto earlier = cut.find(path);
        json items = list;
        std::size_t total = items.size();
        if (earlier != cut.end()) {
            items.erase(items.size() - 1);  // the old marker
            total = earlier->second.first;
        }
        const std::size_t overshoot = whole - budget;
        const std::size_t room = bytes > overshoot ? bytes - overshoot : 0;
        std::vector<json> kept = take_fitting(items, 0, std::nullopt, room > kMarkerRoom ? room - kMarkerRoom : 0);
        if (earlier != cut.end() && kept.size() >= items.size()) {
            // Nothing more to give up here: look inside its items instead.
            spent.insert(path);
            --pass;
            continue;
        }
        const std::size_t count = kept.size();
        json shortened(kept);
        shortened.push_back(marker(total - count));
        list = std::move(shortened);
        const std::string note = label_of(path) + " (" + std::to_string(count) + " of " + std::to_string(total) + ")";
        if (earlier != cut.end()) {
            notes[earlier->second.second] = note;
        } else {
            cut[path] = {total, notes.size()};
            notes.push_back(note);
        }
        if (count == 1) spent.insert(path);
    }
    if (!notes.empty() && value.is_object()) {
        std::string joined;
        for (const std::string& note : notes) joined += (joined.empty() ? "" : ", ") + note;
        value["left_out"] = "cut to about " + std::to_string(budget) + " characters: " + joined + "; " + std::string(hint);
    }
    return value;
}

json objects(json result, const json& arguments, std::string_view hint) {
    if (!result.is_object()) return result;
    const auto list = result.find("objects");
    if (list == result.end() || !list->is_array()) return result;

    Filter filter;
    if (arguments.is_object()) {
        if (const auto layer = arguments.find("layer"); layer != arguments.end()) filter.layer = &*layer;
        filter.type = string_member(arguments, "type");
        if (const std::string* name = string_member(arguments, "name")) filter.name = lower_unicode(*name);
    }
    json kept = json::array();
    for (json& object : *list)
        if (filter.passes(object)) kept.push_back(std::move(object));

    const std::size_t offset = non_negative(arguments, "offset").value_or(0);
    const std::optional<std::size_t> limit = non_negative(arguments, "limit");
    if (offset == 0 && !limit && size(kept) <= kPagingThreshold) {
        result["objects"] = std::move(kept);
        return result;
    }
    const std::size_t total = kept.size();
    json by_layer = json::object();
    for (const json& object : kept) {
        std::string layer_key;
        if (const std::string* name = string_member(object, "layer_name"))
            layer_key = *name;
        else if (object.is_object() && object.contains("layer"))
            layer_key = object["layer"].dump(-1, ' ', false, json::error_handler_t::replace);
        else
            layer_key = "null";
        const std::string* type = string_member(object, "type");
        json& count = by_layer[layer_key][type ? *type : std::string("other")];
        count = count.is_number() ? count.get<std::uint64_t>() + 1 : 1;
    }
    const std::size_t census = size(by_layer);
    const std::size_t room = kBudget > kOtherMembers + census ? kBudget - kOtherMembers - census : 0;
    const std::vector<json> page = take_fitting(kept, offset, limit, room);
    const std::size_t shown = page.size();
    result["count"] = total;
    result["by_layer"] = std::move(by_layer);
    result["objects"] = json(page);
    if (offset + shown < total) {
        const std::size_t first = shown == 0 ? offset : offset + 1;
        result["left_out"] = "objects " + std::to_string(first) + "-" + std::to_string(offset + shown) + " of " +
                             std::to_string(total) + " shown (a result keeps about " + std::to_string(kBudget) +
                             " characters): " + std::string(hint) + " offset " + std::to_string(offset + shown) +
                             " for the next ones, or layer / type / name to pick some";
    }
    return result;
}

std::pair<json, bool> query(const std::vector<json>& commands, json result) {
    if (commands.size() == 1 && commands[0].is_object() && result.is_object() && result.contains("objects")) {
        const std::string* name = string_member(commands[0], "command");
        if (name && (*name == "list" || *name == "info"))
            return {objects(std::move(result), commands[0], "the " + *name + " command with"), true};
    }
    return {std::move(result), false};
}

}  // namespace vorlik::cap
