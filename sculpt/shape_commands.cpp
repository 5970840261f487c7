// New closed objects from shape parts: primitive, blockout and armature.
#include "sculpt/command_handlers.h"
#include "sculpt/sdf.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace vorlik_sculpt::commands {

Outcome<std::vector<sdf::Part>> parts_of(const json& command) {
    const auto it = command.find("parts");
    if (it == command.end() || !it->is_array()) return Failure{"needs \"parts\": [shapes]"};
    if (it->empty()) return Failure{"\"parts\" is empty"};
    std::vector<sdf::Part> parts;
    for (std::size_t i = 0; i < it->size(); ++i) {
        auto part = sdf::part_from_json((*it)[i]);
        if (auto* message = std::get_if<std::string>(&part))
            return Failure{"part " + std::to_string(i) + ": " + *message};
        parts.push_back(std::get<sdf::Part>(part));
    }
    return parts;
}

namespace {

std::string shortest_mm(float v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", double(v));
    return buf;
}

// The most blocks the shapes' box may hold, and the most part looks over
// them: a fine voxel over a large box, or a long list of parts, would
// otherwise run for hours.
constexpr double kMostShapeBlocks = 4.0e6;
constexpr double kMostShapeWork = 1.0e9;

// The most part evaluations the sampled blocks may take. A block samples
// only the parts within reach of it, so what counts is how many parts
// crowd round the surface: thousands of shapes heaped on one another make
// every block evaluate all of them 512 times.
constexpr double kMostPartSamples = 4.0e8;
// The most blocks the count of crowding looks through.
constexpr double kMostCrowdLooks = 2.0e7;

// About how many part evaluations the surface's blocks take: for each part,
// the surface blocks within reach of its box (16 voxels and its blend),
// each sampled 512 times and about as often again for its neighbours. More
// than `most` (or a count that would look at too many blocks) gives
// infinity.
double part_samples(const std::vector<sdf::Part>& parts, float v, double most) {
    constexpr double kEndless = std::numeric_limits<double>::infinity();
    const std::vector<voxel::BlockKey> keys = voxel::SdfField(parts).candidates(v);
    voxel::KeyMap surface(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) surface.insert(keys[i], std::uint32_t(i));
    const float side = 8.0f * v;
    double pairs = 0.0, looked = 0.0;
    for (const sdf::Part& part : parts) {
        auto [lo, hi] = part.bounds();
        const Vec3 grow = Vec3::splat(16.0f * v + std::max(part.smooth, 0.0f));
        lo = lo - grow;
        hi = hi + grow;
        double l[3], h[3], span = 1.0;
        for (int a = 0; a < 3; ++a) {
            l[a] = std::floor(lo[a] / side);
            h[a] = std::floor(hi[a] / side);
            span *= h[a] - l[a] + 1.0;
        }
        if (!(span >= 0.0) || looked + span > kMostCrowdLooks) return kEndless;
        looked += span;
        for (double z = l[2]; z <= h[2]; ++z)
            for (double y = l[1]; y <= h[1]; ++y)
                for (double x = l[0]; x <= h[0]; ++x)
                    if (surface.contains({std::int32_t(x), std::int32_t(y), std::int32_t(z)})) ++pairs;
        if (pairs * 1024.0 > most) return kEndless;
    }
    return pairs * 1024.0;
}

}  // namespace

Outcome<std::pair<mesh::Mesh, float>> mesh_from_parts(const std::vector<sdf::Part>& parts, const json& command) {
    const auto box = sdf::added_bounds(parts);
    if (!box) return Failure{"nothing is added"};
    const auto [lo, hi] = *box;
    const Outcome<float> v = voxel_for(command, hi - lo);
    if (!v) return v.failure();
    // Every block of the shapes' box is looked at, and each looks over the
    // list of parts: both are bounded before any is.
    const float side = 8.0f * *v, margin = 3.0f * *v;
    double blocks = 1.0;
    for (int a = 0; a < 3; ++a)
        blocks *= std::floor((hi[a] + margin) / side) - std::floor((lo[a] - margin) / side) + 1.0;
    if (!(blocks <= kMostShapeBlocks))
        return Failure{"the shapes span more than " + std::to_string(std::uint64_t(kMostShapeBlocks)) +
                       " blocks of 8 voxels: give a larger 'voxel'"};
    if (!(blocks * double(parts.size()) <= kMostShapeWork))
        return Failure{"the shapes' " + std::to_string(parts.size()) + " parts over " +
                       std::to_string(std::uint64_t(blocks)) + " blocks of 8 voxels are too much work: give fewer " +
                       "'parts' or a larger 'voxel'"};
    if (parts.size() > 1 && !(part_samples(parts, *v, kMostPartSamples) <= kMostPartSamples))
        return Failure{"the shapes' " + std::to_string(parts.size()) +
                       " parts crowd too thickly round their surface to sample at a voxel of " + shortest_mm(*v) +
                       " mm: give fewer 'parts' or a larger 'voxel'"};
    mesh::Mesh m = voxel::extract(voxel::SdfField(parts), *v);
    if (m.triangles.empty()) return Failure{"the shapes left nothing"};
    return std::pair<mesh::Mesh, float>(std::move(m), *v);
}

namespace {

Outcome<json> add_from_parts(doc::Document& document, const json& command, const std::vector<sdf::Part>& parts,
                             std::string_view fallback) {
    auto built = mesh_from_parts(parts, command);
    if (!built) return built.failure();
    const float v = built->second;
    const std::size_t index = add_built(document, named(command, fallback), std::move(built->first), v);
    json reply = report(document, index);
    reply["voxel"] = f32_json(v);
    return reply;
}

std::vector<float> numbers_of(const json& value) {
    std::vector<float> out;
    if (value.is_array()) {
        for (const json& x : value)
            if (x.is_number()) out.push_back(x.get<float>());
    }
    return out;
}

}  // namespace

namespace handlers {

Outcome<json> primitive(doc::Document& document, const json& command) {
    auto part = sdf::part_from_json(command);
    if (auto* message = std::get_if<std::string>(&part)) return Failure{*message};
    const std::string shape = command["shape"].get<std::string>();
    return add_from_parts(document, command, {std::get<sdf::Part>(part)}, shape);
}

Outcome<json> blockout(doc::Document& document, const json& command) {
    auto parts = parts_of(command);
    if (!parts) return parts.failure();
    return add_from_parts(document, command, *parts, "blockout");
}

Outcome<json> armature(doc::Document& document, const json& command) {
    std::vector<sdf::Capsule> capsules;
    const auto bones = command.find("bones");
    if (bones != command.end() && bones->is_array()) {
        for (std::size_t i = 0; i < bones->size(); ++i) {
            const json& bone = (*bones)[i];
            const std::string n = std::to_string(i);
            const auto a = bone.is_object() && bone.contains("a") ? sdf::vec3(bone["a"]) : std::nullopt;
            if (!a) return Failure{"bone " + n + " needs \"a\""};
            const auto b = bone.is_object() && bone.contains("b") ? sdf::vec3(bone["b"]) : std::nullopt;
            if (!b) return Failure{"bone " + n + " needs \"b\""};
            const auto radius = sdf::num(bone, "radius"), ra = sdf::num(bone, "ra"), rb = sdf::num(bone, "rb");
            if (!radius && !ra) return Failure{"bone " + n + " needs \"radius\""};
            const float a_r = ra ? *ra : *radius;
            const float b_r = rb ? *rb : (radius ? *radius : *ra);
            capsules.push_back({*a, *b, a_r, b_r});
        }
    }
    const auto chains = command.find("chains");
    if (chains != command.end() && chains->is_array()) {
        for (std::size_t j = 0; j < chains->size(); ++j) {
            const json& chain = (*chains)[j];
            std::vector<Vec3> points;
            std::vector<float> radii;
            if (chain.is_object()) {
                const auto p = chain.find("points");
                if (p != chain.end() && p->is_array())
                    for (const json& x : *p)
                        if (const auto v = sdf::vec3(x)) points.push_back(*v);
                const auto r = chain.find("radii");
                if (r != chain.end()) {
                    if (r->is_number()) radii.assign(points.size(), r->get<float>());
                    else radii = numbers_of(*r);
                }
            }
            if (points.size() < 2 || radii.size() != points.size())
                return Failure{"chain " + std::to_string(j) + " needs 2 or more points and one radius per point"};
            for (std::size_t k = 0; k + 1 < points.size(); ++k)
                capsules.push_back({points[k], points[k + 1], radii[k], radii[k + 1]});
        }
    }
    if (capsules.empty()) return Failure{"needs \"bones\" or \"chains\""};
    float smooth;
    if (const auto s = num(command, "smooth")) {
        smooth = std::max(*s, 0.0f);
    } else {
        float sum = 0.0f;
        for (const auto& c : capsules) sum += (c.ra + c.rb) / 2.0f;
        smooth = sum / float(capsules.size()) / 3.0f;
    }
    std::vector<sdf::Part> parts;
    for (const auto& c : capsules) {
        sdf::Part p;
        p.shape = c;
        p.smooth = smooth;
        parts.push_back(p);
    }
    return add_from_parts(document, command, parts, "armature");
}

}  // namespace handlers

}  // namespace vorlik_sculpt::commands
