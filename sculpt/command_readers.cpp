// The routines every command handler shares: finding the object a command
// acts on, reading parameters, the object report, storing results and
// settling voxel sizes.
#include "sculpt/analysis.h"
#include "sculpt/commands.h"

#include "kernel/base/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vorlik_sculpt::commands {

namespace {

constexpr float kFinestVoxel = 0.002f;
constexpr float kMostVoxelsASide = 3000.0f;

bool unprintable(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xad || (c >= 0x200b && c <= 0x200f) ||
           (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || c == 0xfeff ||
           (c >= 0xfff9 && c <= 0xfffb);
}

// The next code point of UTF-8 text at `at`, advancing past it; a byte that
// starts no valid sequence reads as U+FFFD on its own.
std::uint32_t next_code_point(std::string_view s, std::size_t& at) {
    const auto [c, length] = gw::utf8CodePointAt(s, at);
    if (length == 0) {
        ++at;
        return 0xfffd;
    }
    at += length;
    return c;
}

// The shortest decimal that reads back as the same single-precision value,
// never with an exponent.
std::string shortest(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("nan");
}

float largest_side(Vec3 size) { return std::max(size.x, std::max(size.y, size.z)); }

// voxel_for's rule with the wanted size given directly (none: 1/160 of the
// largest side).
Outcome<float> settle_voxel(std::optional<float> wanted, float largest) {
    float v = wanted ? *wanted : largest / 160.0f;
    if (!(v >= kFinestVoxel)) v = kFinestVoxel;  // also when it is not a number
    if (largest / v > kMostVoxelsASide) {
        char across[64];
        std::snprintf(across, sizeof across, "%.1f", double(largest));
        return Failure{"voxel " + shortest(v) + " mm is too fine for an object " + across +
                       " mm across (at most 3000 voxels a side)"};
    }
    return v;
}

// An object smaller than one voxel has no surface the lattice can find, and
// a band of any width round it is a solid ball of blocks that a shell or an
// offset would grow further: it is refused before any field is made.
Outcome<float> within_a_voxel(Outcome<float> v, float largest) {
    if (!v || largest >= *v) return v;
    char across[64];
    std::snprintf(across, sizeof across, "%g", double(largest));
    return Failure{"the object is only " + std::string(across) + " mm across, smaller than one voxel of " +
                   shortest(*v) + " mm: scale it up, or give a smaller 'voxel'"};
}

const json* member(const json& command, std::string_view key) {
    if (!command.is_object()) return nullptr;
    const auto it = command.find(key);
    return it == command.end() ? nullptr : &*it;
}

}  // namespace

std::string quote_name(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const std::uint32_t c = next_code_point(text, at);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (unprintable(c)) {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "\\u{%x}", unsigned(c));
                    out += hex;
                } else {
                    gw::appendUtf8(out, c);
                }
        }
    }
    return out + "\"";
}

json f32_json(float value) { return std::isfinite(value) ? json(double(value)) : json(nullptr); }

Outcome<std::size_t> target(const doc::Document& document, const json& command) {
    const std::size_t count = document.objects.size();
    if (const json* object = member(command, "object")) {
        if (object->is_number_unsigned()) {
            const auto index = object->get<std::uint64_t>();
            if (index < count) return std::size_t(index);
        } else if (object->is_number_integer()) {
            const auto index = object->get<std::int64_t>();
            if (index >= 0 && std::uint64_t(index) < count) return std::size_t(index);
        }
        if (object->is_number()) return Failure{"no object " + object->dump()};
        if (object->is_string()) {
            const std::string& name = object->get_ref<const std::string&>();
            if (const auto found = document.find(name)) return *found;
            return Failure{"no object " + quote_name(name)};
        }
        return Failure{"object is a name or an index"};
    }
    if (document.active && *document.active < count) return *document.active;
    return Failure{"no object: make one first (primitive, blockout, armature, import)"};
}

std::string named(const json& command, std::string_view fallback) {
    const json* name = member(command, "name");
    return name && name->is_string() ? name->get<std::string>() : std::string(fallback);
}

std::optional<float> num(const json& command, std::string_view key) {
    const json* value = member(command, key);
    if (!value || !value->is_number()) return std::nullopt;
    return float(value->get<double>());
}

std::optional<std::string> text(const json& command, std::string_view key) {
    const json* value = member(command, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<Vec3> v3(const json& command, std::string_view key) {
    const json* value = member(command, key);
    if (!value) return std::nullopt;
    if (value->is_number()) return Vec3::splat(float(value->get<double>()));
    if (value->is_array() && value->size() == 3 && (*value)[0].is_number() && (*value)[1].is_number() &&
        (*value)[2].is_number())
        return Vec3(float((*value)[0].get<double>()), float((*value)[1].get<double>()),
                    float((*value)[2].get<double>()));
    return std::nullopt;
}

json report(const doc::Document& document, std::size_t index) {
    const doc::Object& object = *document.objects.at(index);
    json out = analysis::stats(object.mesh).to_json();
    out["object"] = object.name;
    return out;
}

Check replace_mesh(doc::Document& document, std::size_t index, mesh::Mesh mesh, float voxel) {
    if (mesh.triangles.empty()) return "the result is empty";
    doc::Object& object = document.object_mut(index);
    object.mesh = std::move(mesh);
    object.voxel = voxel;
    return std::nullopt;
}

std::size_t add_built(doc::Document& document, std::string_view requested, mesh::Mesh mesh, float voxel) {
    const std::size_t index = document.add(requested, std::move(mesh));
    document.object_mut(index).voxel = voxel;
    return index;
}

Outcome<float> voxel_for(const json& command, Vec3 size) {
    return settle_voxel(num(command, "voxel"), largest_side(size));
}

Outcome<float> voxel_of(const json& command, const doc::Object& object) {
    const auto box = object.mesh.bounds();
    if (!box) return Failure{"the object is empty"};
    const Vec3 size = box->max - box->min;
    if (member(command, "voxel")) return within_a_voxel(voxel_for(command, size), largest_side(size));
    const float largest = largest_side(size);
    float d;
    if (object.voxel) {
        d = *object.voxel;
    } else {
        // The finer of the mesh's own resolution and 1/160 of its size; a
        // measure that is not a number loses the comparison.
        const float resolution = object.mesh.mean_edge() / 0.93f, coarse = largest / 160.0f;
        d = std::isnan(resolution) ? coarse : std::isnan(coarse) ? resolution : std::min(resolution, coarse);
    }
    d = std::max(d, largest / 1500.0f);
    return within_a_voxel(settle_voxel(std::isfinite(d) ? std::optional<float>(d) : std::nullopt, largest), largest);
}

std::optional<mesh::Bounds> visible_bounds(const doc::Document& document) {
    std::optional<mesh::Bounds> all;
    for (const doc::ObjectRef& object : document.objects) {
        if (!object->visible) continue;
        const auto box = object->mesh.bounds();
        if (!box) continue;
        all = all ? mesh::Bounds{vmin(all->min, box->min), vmax(all->max, box->max)} : *box;
    }
    return all;
}

}  // namespace vorlik_sculpt::commands
