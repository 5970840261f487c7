// Readers of picked edges and faces: indices, "all" and points near a part.
#include "kernel/commands/part_refs.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "kernel/commands/modeling_frame.h"

namespace gw {

using nlohmann::json;

namespace {

// The index a JSON number names, when it is a whole number. A brep's parts
// are counted in 32 bits, so a larger (or a negative) index names no part:
// it is refused here with the kernel's own words instead of being narrowed
// onto a part that exists.
bool wholeIndex(const json& value, bool floatsCount, const std::string& word, int& index) {
    std::string written;
    if (value.is_number_unsigned()) {
        const std::uint64_t v = value.get<std::uint64_t>();
        if (v <= std::uint64_t(INT_MAX)) {
            index = int(v);
            return true;
        }
        written = std::to_string(v);
    } else if (value.is_number_integer()) {
        const std::int64_t v = value.get<std::int64_t>();
        if (v >= 0 && v <= INT_MAX) {
            index = int(v);
            return true;
        }
        written = std::to_string(v);
    } else if (floatsCount && value.is_number_float()) {
        const double v = value.get<double>();
        if (!std::isfinite(v) || std::trunc(v) != v) return false;
        if (v >= 0 && v <= INT_MAX) {
            index = int(v);
            return true;
        }
        written = std::fabs(v) < 1e18 ? std::to_string(std::int64_t(v)) : value.dump();
    } else {
        return false;
    }
    throw kernel::Error("no " + word + " " + written);
}

}  // namespace

std::vector<kernel::PartRef> partRefs(const json& args, const std::string& key, bool& all) {
    std::vector<kernel::PartRef> refs;
    all = false;
    if (!args.is_object()) return refs;
    // "edges" names an "edge", "faces" a "face".
    const std::string stem = key.substr(0, key.size() - 1);
    const std::string malformed = "'" + key + "' must be a list of indices or \"all\"";
    if (args.contains(key)) {
        const json& value = args[key];
        if (value.is_string() && value.get<std::string>() == "all") {
            all = true;
        } else if (value.is_array()) {
            for (const json& element : value) {
                kernel::PartRef ref;
                if (!wholeIndex(element, true, stem, ref.index)) throw kernel::Error(malformed);
                refs.push_back(ref);
            }
        } else {
            throw kernel::Error(malformed);
        }
    }
    const std::string pointKey = stem + "_points";
    if (args.contains(pointKey)) {
        const json& value = args[pointKey];
        if (!value.is_array()) throw kernel::Error("'" + pointKey + "' must be a list of points");
        for (const json& element : value) {
            kernel::PartRef ref;
            ref.byPoint = true;
            ref.point = pointOf(element, pointKey);
            refs.push_back(ref);
        }
    }
    return refs;
}

kernel::PartRef edgeRef(const json& value, const std::string& name) {
    if (!value.is_object())
        throw kernel::Error("'" + name + "' must be {\"id\": ..., \"point\": [x, y, z]} or {\"id\": ..., \"edge\": n}");
    kernel::PartRef ref;
    if (value.contains("edge")) {
        if (!wholeIndex(value["edge"], false, "edge", ref.index))
            throw kernel::Error(name + ".edge must be an edge index");
    } else if (value.contains("point")) {
        ref.byPoint = true;
        ref.point = pointOf(value["point"], name + ".point");
    } else {
        throw kernel::Error(name + " needs \"point\" (near the edge) or \"edge\" (its index)");
    }
    return ref;
}

}  // namespace gw
