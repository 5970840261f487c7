// The stroke, smooth and mask commands: an object's surface sculpted,
// relaxed and masked vertex by vertex, without rebuilding it.
#include "sculpt/brush.h"
#include "sculpt/command_handlers.h"
#include "sculpt/refine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vorlik_sculpt::commands {

// Reads a JSON command, checks it, and only then asks the document for a mesh it may change. A
// stroke turns world points or screen hits into paths, bounds the dabs they need, and feeds each
// path point by point to a copy of the brush settings. Smooth and mask pad the per-vertex lists
// first and then work over whole arrays, with a second buffer wherever a vertex depends on its
// neighbours. Failures travel back as Outcome values holding the message, so each step is tested
// before the next one uses it.
std::optional<refine::Region> region_of(const json& command);

// Gives the mirror flags for x, y and z. A missing key means x alone and a boolean switches only
// x, so mirroring is on until the command turns it off. Letters may come in either case and any
// order: "ZX" is lowered to "zx" and sets {true, false, true}, and a repeated letter changes
// nothing.
Outcome<std::array<bool, 3>> symmetry_of(const json& command) {
    const auto it = command.find("symmetry");
    if (it == command.end()) return std::array<bool, 3>{true, false, false};
    if (it->is_boolean()) return std::array<bool, 3>{it->get<bool>(), false, false};
    if (!it->is_string()) return Failure{"symmetry is a string such as \"x\" or \"none\""};
    std::string s = it->get<std::string>();
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    std::array<bool, 3> flags{false, false, false};
    if (s.empty() || s == "none") return flags;
    for (const char c : s) {
        if (c < 'x' || c > 'z') {
            // The rejected text is echoed between quotes, so its own quotes and backslashes are
            // escaped. It appears in lower case, not as the caller typed it.
            std::string quoted = "\"";
            for (const char q : s) {
                if (q == '"' || q == '\\') quoted += '\\';
                quoted += q;
            }
            return Failure{"symmetry " + quoted + "\": none, x, y, z or a combination like xy"};
        }
        flags[c - 'x'] = true;
    }
    return flags;
}

namespace {

// Paths of world points: one path [[x,y,z], ...] or several.
Outcome<std::vector<std::vector<Vec3>>> world_paths(const json& value) {
    if (!value.is_array()) return Failure{"points are an array"};
    // The nesting of the first element decides for the whole value: [[1,2,3]] is one path because
    // value[0][0] is a number, [[[1,2,3]]] is a list of paths. An empty array falls to the single
    // case and yields one path without points, which stroke rejects later.
    const bool several = !value.empty() && value[0].is_array() && !value[0].empty() && value[0][0].is_array();
    std::vector<std::vector<Vec3>> out;
    const auto point = [](const json& p) -> Outcome<Vec3> {
        if (!p.is_array()) return Failure{"a point is an array of numbers"};
        if (p.size() != 3 || !p[0].is_number() || !p[1].is_number() || !p[2].is_number())
            return Failure{"a point has 3 numbers"};
        const Vec3 v(float(p[0].get<double>()), float(p[1].get<double>()), float(p[2].get<double>()));
        // A number that fits a double can still be beyond float, 1e39 for instance, so finiteness
        // is tested after the narrowing.
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            return Failure{"'points' holds a number too large for a point: give millimetres"};
        return v;
    };
    const auto one_path = [&](const json& path) -> Outcome<std::vector<Vec3>> {
        std::vector<Vec3> points;
        for (const json& p : path) {
            auto v = point(p);
            if (!v) return v.failure();
            points.push_back(*v);
        }
        return points;
    };
    if (several) {
        for (const json& path : value) {
            if (!path.is_array()) return Failure{"a path is an array of points"};
            auto points = one_path(path);
            if (!points) return points.failure();
            out.push_back(std::move(*points));
        }
    } else {
        auto points = one_path(value);
        if (!points) return points.failure();
        out.push_back(std::move(*points));
    }
    return out;
}

// The most dabs one stroke command may lay along its paths.
constexpr std::uint64_t kMostStrokeDabs = 1000000;

// The dabs the paths would get at this gap: one at each path's start and
// one per gap walked along it. Not a number when a point is not finite.
double dabs_needed(const std::vector<std::vector<Vec3>>& paths, double gap) {
    double total = 0.0;
    for (const auto& path : paths) {
        if (path.empty()) continue;
        // Lengths are summed over the whole path before dividing, so segments shorter than the gap
        // still add up. A 10 mm path at a gap of 0.15 mm gives 1 + floor(66.67) = 67 dabs.
        double walked = 0.0;
        for (std::size_t k = 1; k < path.size(); ++k) {
            const double dx = double(path[k].x) - double(path[k - 1].x);
            const double dy = double(path[k].y) - double(path[k - 1].y);
            const double dz = double(path[k].z) - double(path[k - 1].z);
            walked += std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        // A path of one point has no segment, so a bad start would leave walked at 0 and pass
        // unnoticed. Bad later points need no test here: they make walked infinite or not a
        // number, and the caller refuses both.
        if (!std::isfinite(double(path[0].x)) || !std::isfinite(double(path[0].y)) ||
            !std::isfinite(double(path[0].z)))
            return std::numeric_limits<double>::quiet_NaN();
        total += 1.0 + std::floor(walked / gap);
    }
    return total;
}

std::string brush_list() {
    std::string names;
    for (const std::string_view n : brush::kBrushNames) {
        if (!names.empty()) names += ", ";
        names += n;
    }
    return names;
}

}  // namespace

}  // namespace vorlik_sculpt::commands

namespace vorlik_sculpt::commands::handlers {

// Only adds to missed, so the caller must start it at 0.
Outcome<std::vector<std::vector<Vec3>>> screen_stroke_paths(doc::Document& document, std::size_t index,
                                                            const json& command, std::uint64_t& missed);

Outcome<json> stroke(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    brush::Stroke settings;
    const auto brush_text = text(command, "brush");
    if (brush_text) {
        const auto kind = brush::from_name(*brush_text);
        if (!kind) return Failure{"unknown brush " + *brush_text + "; brushes: " + brush_list()};
        settings.kind = *kind;
    }
    settings.radius = std::max(num(command, "radius").value_or(1.0f), 0.001f);
    settings.strength = std::clamp(num(command, "strength").value_or(0.5f), 0.0f, 1.0f);
    const auto inv = command.find("invert");
    settings.invert = inv != command.end() && inv->is_boolean() && inv->get<bool>();
    if (brush_text) {
        // The name has already been accepted by from_name. The spelling "unmask", in any case,
        // forces inversion even when the command says invert is false.
        std::string lower = *brush_text;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (lower == "unmask") settings.invert = true;
    }
    settings.hardness = num(command, "hardness").value_or(0.0f);
    const auto symmetry = symmetry_of(command);
    if (!symmetry) return symmetry.failure();
    settings.symmetry = *symmetry;
    if (const auto detail = num(command, "detail"); detail && *detail > 0.0f) settings.live_detail = *detail;
    settings.spacing = std::clamp(num(command, "spacing").value_or(0.15f), 0.02f, 2.0f);

    std::vector<std::vector<Vec3>> paths;
    std::uint64_t missed = 0;
    // Screen points win when a command carries both keys. Only this branch can raise missed, so
    // the reply does not mention it for world points.
    if (command.contains("screen")) {
        auto found = screen_stroke_paths(document, *index, command, missed);
        if (!found) return found.failure();
        paths = std::move(*found);
    } else if (command.contains("points")) {
        auto found = world_paths(command["points"]);
        if (!found) return found.failure();
        paths = std::move(*found);
    } else {
        return Failure{"needs \"points\" (world) or \"view\" and \"screen\""};
    }
    // Paths can exist and still be empty, as when every ray of a screen path misses the object, so
    // the points are looked for and not the paths.
    bool any = false;
    for (const auto& path : paths) any = any || !path.empty();
    if (!any) return Failure{"no stroke point lands on the object"};

    // Refused before any dab: a mistyped point far away would otherwise
    // keep the stroke laying dabs for hours.
    if (settings.kind != brush::BrushKind::Grab && settings.kind != brush::BrushKind::Pull) {
        // Grab and Pull are exempt from the limit. The test below is a negated <= so that a NaN
        // from dabs_needed is refused too; need > limit would let it through.
        const double need = dabs_needed(paths, settings.dab_gap());
        if (!(need <= double(kMostStrokeDabs))) {
            const std::string key = command.contains("screen") ? "'screen'" : "'points'";
            return Failure{"the stroke would need more than " + std::to_string(kMostStrokeDabs) + " dabs: give " + key +
                           " along a shorter path, or a larger 'spacing' or 'radius'"};
        }
    }

    const std::size_t before = document.objects[*index]->mesh.triangle_count();
    mesh::Mesh& m = document.object_mut(*index).mesh;
    std::uint64_t dabs = 0;
    for (const auto& path : paths) {
        // Each path works on its own copy, so whatever the stroke keeps between points, dab_count
        // included, starts again from the settings and does not carry over from the path before.
        brush::Stroke stroke = settings;
        for (const Vec3& p : path) stroke.to(m, p);
        if (stroke.capped) return Failure{refine::kTooManyTriangles};
        dabs += stroke.dab_count;
    }
    json reply = {{"dabs", dabs}, {"object", document.objects[*index]->name}, {"triangles", m.triangle_count()}};
    if (missed > 0) reply["missed_points"] = missed;
    if (m.triangle_count() != before)
        reply["triangles_added"] = std::int64_t(m.triangle_count()) - std::int64_t(before);
    return reply;
}

// Moves each vertex toward the average of its neighbours, once per pass. Positions are read from
// the mesh and written to next, so the result does not depend on vertex order; the swap makes it
// the input of the following pass.
Outcome<json> smooth(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    // Clamped while still a float, because converting a negative or huge float to unsigned is
    // undefined.
    const unsigned iterations = unsigned(std::clamp(num(command, "iterations").value_or(5.0f), 1.0f, 500.0f));
    const float strength = std::clamp(num(command, "strength").value_or(0.5f), 0.0f, 1.0f);
    const auto region = region_of(command);
    mesh::Mesh& m = document.object_mut(*index).mesh;
    // The mask is read by vertex index below, so the lists are padded before the loop.
    m.pad_vertex_lists();
    // Only positions change here, so one topology serves all passes.
    const auto topo = m.topology();
    std::vector<Vec3> next(m.positions.size());
    for (unsigned pass = 0; pass < iterations; ++pass) {
        for (std::size_t i = 0; i < m.positions.size(); ++i) {
            const Vec3 p = m.positions[i];
            // The share of the way a vertex travels: a full mask holds it still, and strength 0.5
            // with mask 0.5 leaves 0.25. A region fades this with a smooth curve from 1 at its
            // centre to 0 at its radius; halfway out the factor is 0.5, which leaves 0.125.
            float a = strength * (1.0f - m.mask[i]);
            if (region) {
                const float l = length(p - region->centre) / region->radius;
                a *= l >= 1.0f ? 0.0f : 1.0f - l * l * (3.0f - 2.0f * l);
            }
            const std::uint32_t b = topo->neighbour_offsets[i], e = topo->neighbour_offsets[i + 1];
            // A vertex without neighbours would divide by zero, so it stays put. The else branch
            // must still write next[i], or the swap would bring in a stale value.
            if (a > 0.0f && b != e) {
                Vec3 sum;
                for (std::uint32_t k = b; k < e; ++k) sum += m.positions[topo->neighbours[k]];
                next[i] = p + (sum / float(e - b) - p) * a;
            } else {
                next[i] = p;
            }
        }
        m.positions.swap(next);
    }
    // The passes do not read normals, so one update at the end is enough.
    m.update_normals();
    return json{{"object", document.objects[*index]->name}};
}

Outcome<json> mask(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    const auto action = text(command, "action");
    if (!action) return Failure{"needs \"action\": clear, all, invert, sphere, plane or blur"};
    const std::string name = document.objects[*index]->name;
    const auto known = {"clear", "all", "invert", "sphere", "plane", "blur"};
    if (std::find(known.begin(), known.end(), *action) == known.end())
        return Failure{"unknown mask action " + *action + ": clear, all, invert, sphere, plane, blur"};
    // The required parameters are read before object_mut, so a missing centre, radius or normal is
    // refused with the mask untouched.
    std::optional<Vec3> centre, normal;
    std::optional<float> radius;
    if (*action == "sphere") {
        centre = v3(command, "center");
        if (!centre) return Failure{"sphere needs \"center\""};
        radius = num(command, "radius");
        if (!radius) return Failure{"sphere needs \"radius\""};
    } else if (*action == "plane") {
        normal = v3(command, "normal");
        if (!normal) return Failure{"plane needs \"normal\""};
    }
    mesh::Mesh& m = document.object_mut(*index).mesh;
    m.pad_vertex_lists();
    std::vector<float>& mk = m.mask;
    if (*action == "clear") {
        std::fill(mk.begin(), mk.end(), 0.0f);
    } else if (*action == "all") {
        std::fill(mk.begin(), mk.end(), 1.0f);
    } else if (*action == "invert") {
        for (float& v : mk) v = 1.0f - v;
    } else if (*action == "sphere") {
        // Kept below 1 so that 1 - h, the width of the soft edge, cannot be zero. With hardness
        // 0.5, a vertex at t = 0.75 has u = 0.5 and gets w = 0.5.
        const float h = std::clamp(num(command, "hardness").value_or(0.5f), 0.0f, 0.99f);
        for (std::size_t i = 0; i < mk.size(); ++i) {
            const float t = length(m.positions[i] - *centre) / *radius;
            float w;
            if (t <= h) w = 1.0f;
            else if (t >= 1.0f) w = 0.0f;
            else {
                const float u = (t - h) / (1.0f - h);
                w = 1.0f - u * u * (3.0f - 2.0f * u);
            }
            // Takes the larger value, so spheres laid one after another form a union and do not
            // weaken a mask already there.
            if (w > mk[i]) mk[i] = w;
        }
    } else if (*action == "plane") {
        // A unit normal makes offset a distance from the world origin along it. A length that is
        // zero or not finite leaves n at zero instead of being divided by.
        const float len = length(*normal);
        const Vec3 n = len > 0.0f && std::isfinite(len) ? *normal / len : Vec3();
        const float offset = num(command, "offset").value_or(0.0f);
        // Vertices strictly past the plane become 1; the others keep the value they had.
        for (std::size_t i = 0; i < mk.size(); ++i)
            if (dot(n, m.positions[i]) > offset) mk[i] = 1.0f;
    } else {  // blur
        const unsigned iterations = unsigned(std::clamp(num(command, "iterations").value_or(2.0f), 1.0f, 100.0f));
        const auto topo = m.topology();
        std::vector<float> next(mk.size());
        for (unsigned pass = 0; pass < iterations; ++pass) {
            for (std::size_t i = 0; i < mk.size(); ++i) {
                const std::uint32_t b = topo->neighbour_offsets[i], e = topo->neighbour_offsets[i + 1];
                // The vertex counts itself along with its neighbours, so the divisor is at least
                // 1. A vertex at 1 among four at 0 drops to 0.2 in one pass.
                float sum = mk[i];
                for (std::uint32_t k = b; k < e; ++k) sum += mk[topo->neighbours[k]];
                next[i] = sum / float(e - b + 1);
            }
            // mk refers to the mesh's own mask, so the swap stores the pass in the mesh and no
            // copy back is needed.
            mk.swap(next);
        }
    }
    // A vertex counts as masked when it is more than half masked; exactly 0.5 is left out.
    std::uint64_t masked = 0;
    for (const float v : mk) masked += v > 0.5f;
    return json{{"masked_points", masked}, {"object", name}, {"points", mk.size()}};
}

}  // namespace vorlik_sculpt::commands::handlers
