/*
 * Turns loosely typed tool arguments into the C++ values a tool works with, and shortens long
 * lists in the JSON that goes back. The readers look a member up through one helper that answers
 * null for anything absent, so a missing argument and arguments that are not an object end the
 * same way: no value, an empty list or the defaults. On the way out, compact and compact_records
 * call each other, one going down through objects and choosing the kind of cut, the other cutting
 * a list of records and compacting those it keeps. No state is kept between calls.
 */
#include "apps/vorlik/mcp_args.h"

#include <exception>
#include <type_traits>

#include "kernel/base/json_depth.h"
#include "render/camera.h"

namespace vorlik::mcp {

using json = nlohmann::json;

namespace {

// The limit that triggers a cut is higher than the number kept, so a list just over it loses a
// good part at once: 40 ids pass whole, while 41 become 12 and a marker for the other 29.
constexpr std::size_t kMostIds = 40;
constexpr std::size_t kIdsKept = 12;
// The same pair for lists that hold anything besides strings: 60 records stay, 61 become 40 and a
// marker for 21.
constexpr std::size_t kMostRecords = 60;
constexpr std::size_t kRecordsKept = 40;

// The member `name` of an object's arguments, or null; as const as they are.
template <class Json>
auto member(Json& arguments, std::string_view name) -> decltype(&*arguments.find(name)) {
    // Arguments of another JSON kind read as having no members, so the callers need no check of
    // their own.
    if (!arguments.is_object()) return nullptr;
    const auto it = arguments.find(name);
    return it == arguments.end() ? nullptr : &*it;
}

// A JSON argument's value: a string the JSON value it reads as whole, or
// itself when it reads as none; anything else itself. `Value` is a const
// member (copied) or a member to take (moved).
template <class Value>
std::optional<json> jsonOf(Value* value) {
    // Null counts as not given, and it is tested before any parsing, so only a real JSON null is
    // caught here and not a string holding that word.
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_string()) {
        // Clients may send structured values as text: "[1,2]" comes out as an array and "12" as a
        // number, while a word such as "ring" fails to parse, throws, and falls through to be
        // returned as the plain string. A string that does parse returns from here, before the
        // move below, so the argument keeps its text in that case.
        try {
            return gw::parseJsonBounded(value->template get_ref<const std::string&>());
        } catch (const std::exception&) {
        }
    }
    // The constness of the arguments reaches this point through the pointer type that member
    // returns: const arguments are copied and stay whole, while mutable ones give their value up,
    // which leaves a JSON null behind.
    if constexpr (std::is_const_v<Value>) return *value;
    else return std::move(*value);
}

// An empty text is blank as well, since the search finds no other character in it.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

}  // namespace

std::optional<std::string_view> str_arg(const json& arguments, std::string_view name) {
    const json* value = member(arguments, name);
    if (!value || !value->is_string()) return std::nullopt;
    // The view points at the string inside the arguments, so it must not be used once they are
    // changed or destroyed.
    return std::string_view(value->get_ref<const std::string&>());
}

std::optional<json> json_arg(const json& arguments, std::string_view name) {
    return jsonOf(member(arguments, name));
}

// Mutable arguments select the moving branch of jsonOf, which spares a copy of a large value; read
// the member before this call if it is needed again.
std::optional<json> take_json_arg(json& arguments, std::string_view name) {
    return jsonOf(member(arguments, name));
}

std::vector<std::string> names_arg(const json& arguments, std::string_view name) {
    std::vector<std::string> names;
    const json* value = member(arguments, name);
    if (!value) return names;
    if (value->is_string()) {
        const std::string& s = value->get_ref<const std::string&>();
        // A blank text means no names, but a name that has other characters is kept as sent, outer
        // spaces included.
        if (!blank(s)) names.push_back(s);
    } else if (value->is_array()) {
        // Items that are not strings are passed over without an error, so ["a", 5, "b"] gives two
        // names.
        for (const json& item : *value)
            if (item.is_string()) names.push_back(item.get<std::string>());
    }
    return names;
}

std::vector<std::string> views(const json& arguments, const std::vector<std::string>& defaults) {
    std::vector<std::string> list;
    const json* value = member(arguments, "views");
    if (value && value->is_string())
        list = vorlik_render::camera::view_list(value->get_ref<const std::string&>());
    else if (value && value->is_array())
        list = names_arg(arguments, "views");
    // An empty array, or a member of another kind, leaves the list empty and so brings the
    // defaults, just as an absent member does.
    return list.empty() ? defaults : list;
}

json compact(const json& value) {
    if (value.is_object()) {
        json out = json::object();
        // Members keep their names and go through the same shortening, so a long list is found at
        // whatever depth it sits in nested objects.
        for (const auto& [key, item] : value.items()) out[key] = compact(item);
        return out;
    }
    if (!value.is_array()) return value;
    // A list counts as ids when no item is of another kind than string. One other item is enough
    // to treat it as records, and an empty list stays true here and is returned unchanged below.
    bool ids = true;
    for (const json& item : value)
        if (!item.is_string()) {
            ids = false;
            break;
        }
    if (ids) {
        if (value.size() <= kMostIds) return value;
        // The first 12 ids are copied and the marker follows as one more string, so the result has
        // 13 items. For 100 ids the marker counts 88.
        json out(value.begin(), value.begin() + kIdsKept);
        out.push_back("\u2026 and " + std::to_string(value.size() - kIdsKept) +
                      " more ids (full: true lists them all)");
        return out;
    }
    // The lambda refers to the list in place, which works because compact_records calls it before
    // returning and does not store it.
    return compact_records(value.size(), [&value](std::size_t i) { return value[i]; });
}

json compact_records(std::size_t count, const std::function<json(std::size_t)>& record) {
    // Settled before any record is made, so with 1000 records the callback runs 40 times and the
    // marker counts 960.
    const std::size_t kept = count <= kMostRecords ? count : kRecordsKept;
    json out = json::array();
    for (std::size_t i = 0; i < kept; ++i) out.push_back(compact(record(i)));
    if (kept < count)
        out.push_back("\u2026 and " + std::to_string(count - kept) +
                      " more (full: true lists them all; stones near [x,y,z] finds the ones round a point)");
    return out;
}

}  // namespace vorlik::mcp
