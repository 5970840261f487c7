// The result budget: JSON results an agent reads are kept to about 8000
// characters (bytes of compact JSON). Over-long results have their largest
// lists cut, each with a marker item and a note in `left_out`; object lists
// are filtered and paged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlik::cap {

inline constexpr std::size_t kBudget = 8000;

// The length of the value's compact JSON text.
std::size_t size(const nlohmann::json& value);

// From `start` on, the items that fit the budget (the first always), at
// most `limit` of them.
std::vector<nlohmann::json> take_fitting(const nlohmann::json& items, std::size_t start,
                                         std::optional<std::size_t> limit, std::size_t budget);

// A path inside a value: member names (strings) and indices (integers).
using Path = nlohmann::json;

// The path and size of the largest array of two or more items; of equal
// sizes the first met (outer before inner, members in key order).
std::optional<std::pair<Path, std::size_t>> largest_array(const nlohmann::json& value);

// The value cut to about the budget; `left_out` (on an object) says what
// was cut and ends with the hint.
nlohmann::json fit(nlohmann::json value, std::size_t budget, std::string_view hint);

// The object list of a model result filtered by layer, type and name and,
// when asked or too long, paged by offset and limit with a census.
nlohmann::json objects(nlohmann::json result, const nlohmann::json& arguments, std::string_view hint);

// What the filter and the census read of one object of a list; the texts
// are views into the list, good while it lives.
struct Brief {
    std::optional<std::int64_t> layer;           // the `layer` member when it is a whole number
    std::optional<std::string_view> layer_name;  // `layer_name` when it is a string
    std::optional<std::string_view> type;        // `type` when it is a string
    std::optional<std::string_view> name;        // `name` when it is a string
    // Without a layer name, the census key: the compact JSON text of the
    // `layer` member, "null" when there is none.
    std::string layer_text;
};

// The brief of one object record.
Brief brief_of(const nlohmann::json& object);

// An object list whose records are made only when needed: the brief of
// each object as it is read, and the whole records of some of them on
// request.
struct LazyObjects {
    std::size_t count = 0;
    std::function<Brief(std::size_t)> brief;
    // The records of the objects at these places of the list, in order.
    std::function<std::vector<nlohmann::json>(const std::vector<std::size_t>&)> records;
};

// `objects` of a result whose member `objects` would be the list's records:
// the same answer, building only the records it shows or has to measure.
nlohmann::json objects(nlohmann::json result, const LazyObjects& list, const nlohmann::json& arguments,
                       std::string_view hint);

// A single "list" or "info" command's result paged as `objects` pages it
// (true), or the result given back unchanged (false).
std::pair<nlohmann::json, bool> query(const std::vector<nlohmann::json>& commands, nlohmann::json result);

}  // namespace vorlik::cap
