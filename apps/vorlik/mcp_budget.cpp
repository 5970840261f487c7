/*
 * Measures JSON by the length of its serialized text and shortens tool results to a budget of
 * characters, leaving behind counts of what was dropped. Two ways of shortening share that
 * measure: fit takes any value and repeatedly cuts its largest array, while objects filters a list
 * of model objects and returns one page of it with a census by layer and type. Both keep at least
 * one item of a list they cut, unless a limit of zero asks for none. The lazy form of objects
 * judges by briefs and fetches full records as the page needs them; query sends the result of a
 * single list or info command there.
 */
#include "apps/vorlik/mcp_budget.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include <unicode/unistr.h>

#include "apps/vorlik/ascii_text.h"

namespace vorlik::cap {

using json = nlohmann::json;

namespace {

// Counts the bytes a serializer writes without keeping them.
struct Counter : nlohmann::detail::output_adapter_protocol<char> {
    // A running total: size starts a fresh counter, while Search sets this one back to zero before
    // each scalar.
    std::size_t bytes = 0;
    void write_character(char) override { ++bytes; }
    void write_characters(const char*, std::size_t length) override { bytes += length; }
};

// Bytes taken off a list's room before its items are counted, so that the marker appended after
// the cut has space.
constexpr std::size_t kMarkerRoom = 80;
// Bounds the work on a value with many large lists. When the passes run out the value is returned
// as it then stands, even if it is still over the budget.
constexpr int kPasses = 12;
// The longest object list, in bytes of JSON text, that is returned whole when the caller asked for
// no offset or limit.
constexpr std::size_t kPagingThreshold = 7960;
// Bytes set aside for whatever the paged result holds besides the objects and the census, such as
// the count and the left_out text.
constexpr std::size_t kOtherMembers = 300;

// Joins the steps with dots for the reader of the note: the path "parts", 3, "stones" reads
// parts.3.stones. The path of the value itself has no steps and gives an empty label.
std::string label_of(const Path& path) {
    std::string label;
    for (const json& step : path) {
        if (!label.empty()) label += '.';
        label += step.is_string() ? step.get<std::string>() : std::to_string(step.get<std::uint64_t>());
    }
    return label;
}

// The path has to come from a walk of this same value. The non-const index operator creates a null
// member for a name that is not there, so a stale path would change the value instead of failing.
json& follow(json& value, const Path& path) {
    json* at = &value;
    for (const json& step : path)
        at = step.is_string() ? &(*at)[step.get<std::string>()] : &(*at)[step.get<std::size_t>()];
    return *at;
}

// One step of the way down: a member name or an index.
struct Step {
    // Set for a member name, null for an array index. It points at the name stored in the walked
    // value, so the value must stay unchanged during the walk; path_of copies the name into the
    // path.
    const std::string* key = nullptr;
    std::size_t index = 0;
};

Path path_of(const std::vector<Step>& steps) {
    // Starting from an empty array rather than a default null makes the path of the top value
    // compare equal wherever it is built, which the set and map keyed by path rely on.
    Path path = json::array();
    for (const Step& step : steps) {
        // Names are stored as strings and indexes as numbers, so a member called "0" and the first
        // item of an array remain different steps, and follow can tell them apart.
        if (step.key)
            path.push_back(*step.key);
        else
            path.push_back(step.index);
    }
    return path;
}

// The largest array of two or more items not in `skip` (lists that cannot
// be shortened further: the search goes on into them but never takes
// them), met depth first; returns the value's size, each part sized once.
// The length of a member name written as a JSON string.
std::size_t key_size(const std::string& key) {
    // The two quotes. The loop adds what each byte takes once written: a"b comes to 2 + 1 + 2 + 1
    // = 6, since the inner quote needs a backslash.
    std::size_t bytes = 2;
    for (const char raw : key) {
        const auto c = static_cast<unsigned char>(raw);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            bytes += 2;
        else if (c < 0x20)
            bytes += 6;
        else
            ++bytes;
    }
    return bytes;
}

// Finds the size of a value and its largest cuttable array in one walk, so that fit needs no
// second measuring in a pass. Containers are summed by arithmetic, and the serializer runs on
// scalars alone. An instance serves one walk, since best is not reset.
struct Search {
    explicit Search(const std::set<Path>& skip_)
        : skip(skip_), counter(std::make_shared<Counter>()), writer(counter, ' ', json::error_handler_t::replace) {}

    // Held by reference: the set must outlive the search.
    const std::set<Path>& skip;
    // The path and size of the best array so far. A later one has to be strictly larger to replace
    // it, so the first met wins a tie.
    std::optional<std::pair<Path, std::size_t>> best;
    std::vector<Step> steps;
    // Declared before the writer because members are built in declaration order and the writer is
    // constructed from this pointer. Both share the one counter, which is how scalar can read the
    // bytes the writer produced.
    std::shared_ptr<Counter> counter;
    nlohmann::detail::serializer<json> writer;

    // Uses the same settings as size: no indentation, characters outside ASCII left as they are,
    // and invalid UTF-8 replaced instead of throwing. The two must agree, since fit compares sums
    // from here with item sizes from there.
    std::size_t scalar(const json& value) {
        counter->bytes = 0;
        writer.dump(value, false, false, 0);
        return counter->bytes;
    }

    std::size_t walk(const json& value) {
        if (value.is_array()) {
            // Just the brackets, and with nothing to cut it is no candidate.
            if (value.empty()) return 2;
            // Sizes are known only once the items are summed: what was best
            // before the array is kept to decide as a walk that looks at
            // the array first would.
            const std::optional<std::pair<Path, std::size_t>> before = best;
            // An array of one item is not taken, because a cut always leaves one, but the walk
            // still enters it. Testing for an empty skip set first avoids building a path for each
            // array when there is nothing to look up.
            const bool candidate = value.size() >= 2 && (skip.empty() || !skip.count(path_of(steps)));
            // Two brackets and one comma fewer than the items make one more than their number:
            // [1,2,3] is 4 + 3 = 7 bytes.
            std::size_t bytes = 1 + value.size();  // brackets and commas
            for (std::size_t i = 0; i < value.size(); ++i) {
                steps.push_back(Step{nullptr, i});
                bytes += walk(value[i]);
                steps.pop_back();
            }
            // Taken before its items were looked at, the array would have
            // won against anything inside it (all smaller), and it wins
            // only against what was met before it.
            if (candidate && (!before || bytes > before->second)) best = std::pair{path_of(steps), bytes};
            return bytes;
        }
        if (value.is_object()) {
            // The maximum covers the empty object, whose two braces are 2 bytes. For {"a":1} the
            // sum is 2 here, 4 for the name with its colon and 1 for the value, 7 in all.
            std::size_t bytes = 1 + std::max<std::size_t>(value.size(), 1);  // braces and commas
            for (const auto& [key, item] : value.items()) {
                bytes += key_size(key) + 1;
                steps.push_back(Step{&key, 0});
                bytes += walk(item);
                steps.pop_back();
            }
            return bytes;
        }
        return scalar(value);
    }
};

// The optional output gives the size of the entire value, whether or not an array was found. The
// result is empty when no array has two items or all those that do are in the skip set.
std::optional<std::pair<Path, std::size_t>> largest_except(const json& value, const std::set<Path>& skip,
                                                           std::size_t* whole = nullptr) {
    Search search(skip);
    const std::size_t bytes = search.walk(value);
    if (whole) *whole = bytes;
    return search.best;
}

std::string marker(std::size_t left_out) { return "\u2026 and " + std::to_string(left_out) + " more"; }

// Both the wanted name and the object names pass through here, so letters outside ASCII match
// without regard to case too, unlike the layer and type comparisons, which fold ASCII alone.
std::string lower_unicode(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
        .toLower()
        .toUTF8String(out);
    return out;
}

// A whole signed 64-bit decimal: an optional sign and digits only.
std::optional<std::int64_t> whole_decimal(std::string_view s) {
    // std::from_chars accepts a minus but no plus, so a leading plus is taken off first and "+7"
    // reads as 7.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Both tests are needed: the error code catches text without digits and values beyond 64 bits,
    // the end pointer catches a tail such as the "a" in "7a".
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// Gives nothing for a layer that is absent, a fraction, a text or too large for a signed 64-bit
// number, so such a layer cannot match by index.
std::optional<std::int64_t> integer_layer(const json& object) {
    const auto layer = object.find("layer");
    if (layer == object.end()) return std::nullopt;
    // The library calls an unsigned number an integer as well, so the signed case excludes it and
    // the next line handles it with a range test before the cast.
    if (layer->is_number_integer() && !layer->is_number_unsigned()) return layer->get<std::int64_t>();
    if (layer->is_number_unsigned() && layer->get<std::uint64_t>() <= INT64_MAX)
        return static_cast<std::int64_t>(layer->get<std::uint64_t>());
    return std::nullopt;
}

// The pointer leads into the object given, which has to outlive its use; null stands for an absent
// member and for one of another kind.
const std::string* string_member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The criteria taken from a call's arguments; an object has to meet all that are set. The layer
// and type point into those arguments, so the filter must not outlive them.
struct Filter {
    const json* layer = nullptr;
    const std::string* type = nullptr;
    std::optional<std::string> name;  // lower case

    // Works from the brief alone, so objects that are filtered out never need their full record.
    bool passes(const Brief& object) const {
        // A null layer is the same as none given.
        if (layer && !layer->is_null()) {
            if (layer->is_string()) {
                const std::string& wanted = layer->get_ref<const std::string&>();
                const std::optional<std::int64_t> number = whole_decimal(wanted);
                // A text may be a name or an index: "3" selects objects whose layer is named 3 as
                // well as those on layer index 3.
                const bool by_name = object.layer_name && equal_ignoring_ascii_case(*object.layer_name, wanted);
                const bool by_index = number.has_value() && object.layer && *number == *object.layer;
                if (!by_name && !by_index) return false;
            } else if (layer->is_number_integer()) {
                // Wrapped in a small object so that the wanted number goes through the same range
                // rules as the layer of an object.
                const std::optional<std::int64_t> wanted = integer_layer(json{{"layer", *layer}});
                if (!wanted || !object.layer || *wanted != *object.layer) return false;
            } else {
                // A layer given as a fraction, a boolean, a list or an object matches nothing,
                // which shows up as an empty result instead of an ignored filter.
                return false;
            }
        }
        if (type) {
            // Once a type is asked for, an object without one is left out.
            if (!object.type || !equal_ignoring_ascii_case(*object.type, *type)) return false;
        }
        if (name) {
            // The wanted text may stand anywhere in the name, so "ring" finds "Earring 2". An
            // object without a name fails.
            if (!object.name || lower_unicode(*object.name).find(*name) == std::string::npos) return false;
        }
        return true;
    }
};

// A negative number, a fraction or a number sent as text counts as not given, so the caller falls
// back to offset 0 or to no limit.
std::optional<std::size_t> non_negative(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end()) return std::nullopt;
    if (it->is_number_unsigned()) return static_cast<std::size_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::size_t>(it->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

// The length in bytes of the compact JSON text, counted without building the text. A character
// outside ASCII counts as its UTF-8 bytes, so the budgets are in bytes.
std::size_t size(const json& value) {
    auto counter = std::make_shared<Counter>();
    nlohmann::detail::serializer<json> writer(counter, ' ', json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
    return counter->bytes;
}

namespace {

// How many of the first `items` items take_fitting would keep from 0.
std::size_t count_fitting(const json& list, std::size_t items, std::size_t budget) {
    if (items == 0) return 0;
    // The sum stays one byte above the real length of the kept list. With items of 10 bytes and a
    // budget of 40 it runs 13, 24, 35, 46, so three are kept. The first item is counted without a
    // test, which is why the answer is at least 1 for a list that has items.
    std::size_t running = 3 + size(list[0]);
    std::size_t kept = 1;
    for (; kept < items; ++kept) {
        running += size(list[kept]) + 1;
        if (running > budget) break;
    }
    return kept;
}

}  // namespace

std::vector<json> take_fitting(const json& items, std::size_t start, std::optional<std::size_t> limit,
                               std::size_t budget) {
    std::vector<json> taken;
    // A start past the end, a limit of zero and a value that is not an array all give an empty
    // page, not an error.
    if (!items.is_array() || start >= items.size() || (limit && *limit == 0)) return taken;
    // Taken before any look at the budget, so a single oversized item still comes through and a
    // caller paging onward cannot get stuck on it.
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

// With nothing to skip, this is the array that the first pass of fit would cut.
std::optional<std::pair<Path, std::size_t>> largest_array(const json& value) { return largest_except(value, {}); }

// Each pass measures the value, picks the largest array still open to cutting and drops items from
// its end until the excess is gone or one item is left. Because the tail goes and the front stays,
// indexes in recorded paths keep their meaning. An array is larger than anything inside it, so it
// is used up before the lists within its items are cut.
json fit(json value, std::size_t budget, std::string_view hint) {
    std::vector<std::string> notes;
    // A list cut once ends with its marker; a later pass that cuts it again
    // counts against the list as it first was and rewrites its note.
    std::map<Path, std::pair<std::size_t, std::size_t>> cut;  // path -> (original total, note index)
    // Lists with nothing more to give. The search still goes into their items.
    std::set<Path> spent;
    for (int pass = 0; pass < kPasses; ++pass) {
        std::size_t whole = 0;
        const auto largest = largest_except(value, spent, &whole);
        // Stops when the value fits, or when no array is left to cut and the value has to stay too
        // long.
        if (whole <= budget || !largest) break;
        const auto& [path, bytes] = *largest;
        json& list = follow(value, path);
        const auto earlier = cut.find(path);
        // The marker is the last item of a list that was cut before, and it must not be counted as
        // one of the kept items.
        const std::size_t items = earlier != cut.end() ? list.size() - 1 : list.size();  // less the old marker
        const std::size_t total = earlier != cut.end() ? earlier->second.first : items;
        // Cannot wrap below zero, since the test above has already left the loop when the value
        // fits.
        const std::size_t overshoot = whole - budget;
        // What this list may still take if it alone pays for the excess. With a value of 10000, a
        // budget of 8000 and a list of 6000, the excess is 2000 and the room 4000, of which 3920
        // goes to the items. An excess larger than the list gives 0, and then one item is kept.
        const std::size_t room = bytes > overshoot ? bytes - overshoot : 0;
        const std::size_t kept = count_fitting(list, items, room > kMarkerRoom ? room - kMarkerRoom : 0);
        // Can happen only to a list cut before: on a first cut the room is smaller than the list,
        // so at least one item goes. Without marking it spent, the search would choose the same
        // list again until the passes ran out.
        if (earlier != cut.end() && kept >= items) {
            // Nothing more to give up here: look inside its items instead.
            spent.insert(path);
            continue;
        }
        // Erasing to the end removes the old marker together with the dropped items, so there is
        // never more than one.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
        // Counted from the list as it first was: 100 items cut to 40 and later to 25 end with a
        // marker for 75, and the note says 25 of 100.
        list.push_back(marker(total - kept));
        const std::string note = label_of(path) + " (" + std::to_string(kept) + " of " + std::to_string(total) + ")";
        if (earlier != cut.end()) {
            notes[earlier->second.second] = note;
        } else {
            // The index is read before the note is appended, so it is the place the note is about
            // to take. Swapping these two lines would point it one too far.
            cut[path] = {total, notes.size()};
            notes.push_back(note);
        }
        // One item and its marker still make an array of two, which the search would otherwise go
        // on offering.
        if (kept == 1) spent.insert(path);
    }
    // A value that is itself an array has nowhere to put the note and carries just the markers.
    // The note is added after the last measuring, so its own length comes on top of the budget.
    if (!notes.empty() && value.is_object()) {
        std::string joined;
        for (const std::string& note : notes) joined += (joined.empty() ? "" : ", ") + note;
        value["left_out"] =
            "cut to about " + std::to_string(budget) + " characters: " + joined + "; " + std::string(hint);
    }
    return value;
}

// Gathers what the filter and the census need from a full record. Members that are absent or of
// another kind stay unset.
Brief brief_of(const json& object) {
    Brief brief;
    if (!object.is_object()) {
        brief.layer_text = "null";
        return brief;
    }
    brief.layer = integer_layer(object);
    if (const std::string* name = string_member(object, "layer_name")) brief.layer_name = *name;
    // The text stands in for a missing layer name as the census key: layer 3 without a name is
    // counted under "3", and an object with no layer at all under "null".
    if (!brief.layer_name) {
        if (const auto layer = object.find("layer"); layer != object.end())
            brief.layer_text = layer->dump(-1, ' ', false, json::error_handler_t::replace);
        else
            brief.layer_text = "null";
    }
    if (const std::string* type = string_member(object, "type")) brief.type = *type;
    if (const std::string* name = string_member(object, "name")) brief.name = *name;
    return brief;
}

namespace {

// The records of the kept objects, fetched in growing runs as the paging
// reaches them and kept for a second look.
class KeptRecords {
public:
    // Positions given to the methods count within the kept objects, not within the whole list. The
    // list is held by reference and has to outlive this object.
    KeptRecords(const LazyObjects& list, std::vector<std::size_t> kept) : list_(list), kept_(std::move(kept)) {
        got_.resize(kept_.size());
    }

    std::size_t count() const { return kept_.size(); }

    // The reference leads into the cache and is good until that record is taken.
    json& at(std::size_t k) {
        if (!got_[k]) fetch_from(k);
        return *got_[k];
    }

    // Empties the slot, so the record is not held twice. Asking for the same position afterwards
    // would fetch it again, so take a record once its size is no longer needed.
    json take(std::size_t k) {
        json record = std::move(at(k));
        got_[k].reset();
        return record;
    }

private:
    void fetch_from(std::size_t k) {
        std::vector<std::size_t> places;
        std::vector<std::size_t> positions;
        // The run ends at the first record already held, so nothing is fetched twice. It has at
        // least one place, because the caller found the slot at k empty.
        for (std::size_t i = k; i < kept_.size() && places.size() < run_; ++i) {
            if (got_[i]) break;
            places.push_back(kept_[i]);
            positions.push_back(i);
        }
        // Runs go 16, 32, 64 and on up to 512: a short page fetches little beyond its need, and a
        // long list takes few calls.
        run_ = std::min<std::size_t>(run_ * 2, 512);
        std::vector<json> records = list_.records(places);
        // Records are matched to places by order alone, so a different number of them would put
        // them in the wrong slots or read past the end.
        if (records.size() != places.size()) throw std::runtime_error("the object records could not be read");
        for (std::size_t i = 0; i < positions.size(); ++i) got_[positions[i]] = std::move(records[i]);
    }

    const LazyObjects& list_;
    std::vector<std::size_t> kept_;
    std::vector<std::optional<json>> got_;
    std::size_t run_ = 16;
};

// Filters by brief, then either returns the whole list, if it is short and no paging was asked
// for, or builds a census and a page. The result passed in must be a JSON object, which both
// callers check.
json page_objects(json result, const LazyObjects& list, const json& arguments, std::string_view hint) {
    Filter filter;
    if (arguments.is_object()) {
        if (const auto layer = arguments.find("layer"); layer != arguments.end()) filter.layer = &*layer;
        filter.type = string_member(arguments, "type");
        if (const std::string* name = string_member(arguments, "name")) filter.name = lower_unicode(*name);
    }
    std::vector<std::size_t> kept_places;
    // Holds places in the full list, in list order, so offsets refer to the filtered list and stay
    // comparable between calls as long as the filter and the model are the same.
    for (std::size_t i = 0; i < list.count; ++i)
        if (filter.passes(list.brief(i))) kept_places.push_back(i);
    KeptRecords kept(list, kept_places);
    const std::size_t total = kept.count();

    const std::size_t offset = non_negative(arguments, "offset").value_or(0);
    const std::optional<std::size_t> limit = non_negative(arguments, "limit");
    // An offset of 0 counts as none, but a given limit leads to the paged form even for a short
    // list, and so to the count and the census.
    if (offset == 0 && !limit) {
        // The whole kept list when its JSON text is short enough: measured
        // record by record, stopping as soon as it is too long.
        std::size_t bytes = 2 + (total > 0 ? total - 1 : 0);  // brackets and commas
        std::size_t k = 0;
        // Records looked at here stay cached, so the page built further down reuses them when the
        // list turns out too long.
        for (; k < total && bytes <= kPagingThreshold; ++k) bytes += size(kept.at(k));
        // Holds only if the loop went through all records, since it stops early for no other
        // reason than the size. So the list is complete, and each record can be moved out without
        // another fetch.
        if (bytes <= kPagingThreshold) {
            json all = json::array();
            for (std::size_t i = 0; i < total; ++i) all.push_back(kept.take(i));
            result["objects"] = std::move(all);
            return result;
        }
    }
    // Counts all objects that passed the filter, not just the page, so the caller can see which
    // layer or type to ask for next.
    json by_layer = json::object();
    for (const std::size_t place : kept_places) {
        const Brief brief = list.brief(place);
        json& count = by_layer[brief.layer_name ? std::string(*brief.layer_name) : brief.layer_text]
                              [brief.type ? std::string(*brief.type) : std::string("other")];
        // The index operator creates a null for a new pair of layer and type, which is not a
        // number and so starts at 1.
        count = count.is_number() ? count.get<std::uint64_t>() + 1 : 1;
    }
    const std::size_t census = size(by_layer);
    // A large census leaves less room for objects. When it uses up the budget the room is 0 and
    // the page still gets its first object.
    const std::size_t room = kBudget > kOtherMembers + census ? kBudget - kOtherMembers - census : 0;
    // As take_fitting takes them: from `offset`, the first always, then
    // while the running size stays within the room.
    json page = json::array();
    if (offset < total && !(limit && *limit == 0)) {
        std::size_t running = 3 + size(kept.at(offset));
        page.push_back(kept.take(offset));
        for (std::size_t i = offset + 1; i < total; ++i) {
            if (limit && page.size() >= *limit) break;
            // The record is measured in the cache before it is moved, so the one that goes over
            // the room stays behind and is not lost from the page.
            running += size(kept.at(i)) + 1;
            if (running > room) break;
            page.push_back(kept.take(i));
        }
    }
    const std::size_t shown = page.size();
    result["count"] = total;
    result["by_layer"] = std::move(by_layer);
    result["objects"] = std::move(page);
    // An offset past the end adds no left_out text: the result then has an empty page and the
    // count that explains it.
    if (offset + shown < total) {
        // Offsets count from 0 and the text from 1: an offset of 40 with 20 objects shown out of
        // 100 reads "objects 41-60 of 100" and names offset 60 for the next page.
        const std::size_t first = shown == 0 ? offset : offset + 1;
        result["left_out"] = "objects " + std::to_string(first) + "-" + std::to_string(offset + shown) + " of " +
                             std::to_string(total) + " shown (a result keeps about " + std::to_string(kBudget) +
                             " characters): " + std::string(hint) + " offset " + std::to_string(offset + shown) +
                             " for the next ones, or layer / type / name to pick some";
    }
    return result;
}

}  // namespace

json objects(json result, const json& arguments, std::string_view hint) {
    // A result that is not an object, or that holds no array of objects, goes back unchanged.
    if (!result.is_object()) return result;
    const auto member = result.find("objects");
    if (member == result.end() || !member->is_array()) return result;
    // Moved out, so the member is left null until page_objects writes the page under the same
    // name. The lambdas below refer to this local, which lives until paging is finished.
    const json records = std::move(*member);
    LazyObjects list;
    list.count = records.size();
    list.brief = [&records](std::size_t place) { return brief_of(records[place]); };
    list.records = [&records](const std::vector<std::size_t>& places) {
        std::vector<json> out;
        out.reserve(places.size());
        // Copies, since the same place may be asked for again by the brief after its record has
        // been taken.
        for (const std::size_t place : places) out.push_back(records[place]);
        return out;
    };
    return page_objects(std::move(result), list, arguments, hint);
}

// For a caller that can describe its objects without building them all; the objects member is
// written here and need not exist beforehand.
json objects(json result, const LazyObjects& list, const json& arguments, std::string_view hint) {
    if (!result.is_object()) return result;
    return page_objects(std::move(result), list, arguments, hint);
}

std::pair<json, bool> query(const std::vector<json>& commands, json result) {
    // With several commands the results belong to different calls, so there is no single set of
    // arguments to page by, and the result passes through untouched.
    if (commands.size() == 1 && commands[0].is_object() && result.is_object() && result.contains("objects")) {
        const std::string* name = string_member(commands[0], "command");
        // The command object serves as the arguments, so layer, type, name, offset and limit are
        // read straight from it. The flag tells the caller that paging has been applied, even when
        // the list was short enough to come back whole.
        if (name && (*name == "list" || *name == "info"))
            return {objects(std::move(result), commands[0], "the " + *name + " command with"), true};
    }
    return {std::move(result), false};
}

}  // namespace vorlik::cap
