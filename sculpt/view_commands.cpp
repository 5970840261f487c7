// Image points of named views turned into world points: picking, the
// paths reader and the vector writer shared by the handlers.
#include "sculpt/accel.h"
#include "sculpt/camera.h"
#include "sculpt/command_handlers.h"

#include <cmath>
#include <limits>

namespace vorlik_sculpt::commands {

// Finds where rays through image points meet one object. screen_hits frames a camera, reads the
// points through paths, casts one ray for each and keeps a slot for it even on a miss. pick
// flattens those slots into JSON rounded by r3, and screen strokes are built from the same hits,
// so both land on the same spot for the same view and points.
json r3(Vec3 v) {
    // Widened to double first, so 1.23456 is written as 1.235 and not as the longer decimal of the
    // nearest float.
    auto r = [](float x) { return std::round(double(x) * 1000.0) / 1000.0; };
    return json::array({r(v.x), r(v.y), r(v.z)});
}

Outcome<std::vector<std::vector<std::vector<float>>>> paths(const json& value, int dimension) {
    if (!value.is_array()) return Failure{"points are an array"};
    // The first element alone tells one path from several: with dimension 2, [[0,0],[1,1]] is one
    // path and [[[0,0],[1,1]]] is a list holding one.
    const bool several = !value.empty() && value[0].is_array() && !value[0].empty() && value[0][0].is_array();
    // A Check holds the message when something is wrong and is empty when all is well, so a result
    // that tests true means failure.
    auto point = [&](const json& p, std::vector<float>& out) -> Check {
        if (!p.is_array()) return std::string("a point is an array of numbers");
        bool numbers = p.size() == std::size_t(dimension);
        for (const json& x : p) numbers = numbers && x.is_number();
        if (!numbers) return "a point has " + std::to_string(dimension) + " numbers";
        for (const json& x : p) out.push_back(x.get<float>());
        return std::nullopt;
    };
    auto path = [&](const json& list, std::vector<std::vector<float>>& out) -> Check {
        for (const json& p : list) {
            std::vector<float> pt;
            if (const Check bad = point(p, pt)) return bad;
            out.push_back(std::move(pt));
        }
        return std::nullopt;
    };
    std::vector<std::vector<std::vector<float>>> result;
    if (several) {
        for (const json& list : value) {
            if (!list.is_array()) return Failure{"a path is an array of points"};
            // Added before it is filled, so an empty list still yields an empty path and the paths
            // keep their places.
            result.emplace_back();
            if (const Check bad = path(list, result.back())) return Failure{*bad};
        }
    } else {
        result.emplace_back();
        if (const Check bad = path(value, result.back())) return Failure{*bad};
    }
    return result;
}

namespace {

// The nearest hit with t > 0 through the grid, of equally near ones the
// lowest triangle: the answer of a cast against every triangle.
std::optional<accel::RayHit> nearest_hit(const accel::TriGrid& grid, const mesh::Mesh& m, Vec3 o, Vec3 d) {
    // Should a triangle turn up again in a second cell, nothing changes, since neither its
    // distance nor its index is lower than before. Hits at t = 2.5 on triangles 7 and 3 give 3,
    // whichever comes first.
    std::optional<accel::RayHit> best;
    const auto& P = m.positions;
    grid.walk(o, d, std::numeric_limits<float>::max(), best, [&](std::size_t cell) {
        for (std::uint32_t k = grid.starts[cell]; k < grid.starts[cell + 1]; ++k) {
            const std::uint32_t i = grid.ids[k];
            const mesh::Triangle& tri = m.triangles[i];
            const auto t = mesh::ray_triangle(o, d, P[tri[0]], P[tri[1]], P[tri[2]]);
            if (t && (!best || *t < best->t || (*t == best->t && i < best->triangle))) best = accel::RayHit{*t, i};
        }
    });
    return best;
}

}  // namespace

Outcome<std::pair<std::vector<std::vector<std::optional<std::pair<Vec3, Vec3>>>>, camera::Camera>> screen_hits(
    const doc::Document& document, std::size_t index, const json& command) {
    const auto view = text(command, "view");
    if (!view) return Failure{"screen points need a \"view\""};
    const float aspect = num(command, "aspect").value_or(4.0f / 3.0f);
    // The camera frames everything visible, or the object itself when that gives no box. The rays
    // test only this object, so another one standing in front does not block them.
    auto box = visible_bounds(document);
    const mesh::Mesh& m = document.objects[index]->mesh;
    if (!box) box = m.bounds();
    if (!box) return Failure{"nothing to see"};
    const auto axes = camera::view_axes(*view);
    if (!axes) return Failure{"unknown view " + *view + "; views: " + std::string(camera::view_names())};
    // cam.ray below is given the same aspect as this framing; with a different one the image
    // points would no longer match the framed view.
    const camera::Camera cam = camera::Camera::framing(axes->first, axes->second, box->min, box->max, aspect, 0.0f);
    const auto screen = command.find("screen");
    if (screen == command.end()) return Failure{"needs \"screen\""};
    auto read = paths(*screen, 2);
    if (!read) return read.failure();
    // Many image points each casting against every triangle cost their
    // product: the triangles are sorted into a grid once, and each ray
    // visits only the cells it crosses.
    std::size_t point_count = 0;
    for (const auto& list : *read) point_count += list.size();
    const std::optional<accel::TriGrid> grid =
        point_count > 0 ? accel::TriGrid::build(m) : std::optional<accel::TriGrid>();
    std::vector<std::vector<std::optional<std::pair<Vec3, Vec3>>>> hits;
    for (const auto& list : *read) {
        hits.emplace_back();
        for (const auto& p : list) {
            const auto [o, d] = cam.ray(p[0], p[1], aspect);
            const auto hit = grid ? nearest_hit(*grid, m, o, d) : std::nullopt;
            if (!hit) {
                // A miss takes a slot too, so hits line up with the points given: pick shows it as
                // null and screen_stroke_paths counts it.
                hits.back().push_back(std::nullopt);
                continue;
            }
            const Vec3 at = o + d * hit->t;
            hits.back().push_back(std::pair{at, m.normal_at(hit->triangle, at)});
        }
    }
    return std::pair{std::move(hits), cam};
}

namespace handlers {

Outcome<json> pick(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    auto found = screen_hits(document, *index, command);
    if (!found) return found.failure();
    // Path boundaries are dropped here: paths of 3 and 2 points give five entries in reading
    // order, which the caller matches by position.
    json hits = json::array();
    for (const auto& list : found->first)
        for (const auto& h : list)
            hits.push_back(h ? json{{"normal", r3(h->second)}, {"point", r3(h->first)}} : json(nullptr));
    const camera::Camera& cam = found->second;
    return json{{"hits", std::move(hits)},
                {"object", document.objects[*index]->name},
                {"view_direction", r3(normalized_or_zero(cam.target - cam.eye))}};
}

}  // namespace handlers

}  // namespace vorlik_sculpt::commands
