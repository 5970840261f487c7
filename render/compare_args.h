// Readers of the picture tools' JSON arguments: lenient by design, a value
// of the wrong kind reads as absent so each tool can say what it wants.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlik_render::compare::args {

inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A JSON whole number of 0 or more (5.0 counts), else nothing.
inline std::optional<uint64_t> whole_number(const nlohmann::json* v) {
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer()) {
        const auto n = v->get<int64_t>();
        return n >= 0 ? std::optional<uint64_t>(uint64_t(n)) : std::nullopt;
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (d >= 0 && d == std::floor(d) && d < 1.8e19) return uint64_t(d);
    }
    return std::nullopt;
}

inline std::optional<double> number_at(const nlohmann::json& object, const char* key) {
    const nlohmann::json* v = member(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// The numbers of an array in order, other elements skipped.
inline std::vector<double> numbers_in(const nlohmann::json* v) {
    std::vector<double> out;
    if (!v || !v->is_array()) return out;
    for (const auto& e : *v)
        if (e.is_number()) out.push_back(e.get<double>());
    return out;
}

}  // namespace vorlik_render::compare::args
