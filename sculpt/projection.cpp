// Picture projection: a picture's fine detail (or its depth) pressed onto
// an object from the view it was taken in. Vertices move; triangles stay.
#include "sculpt/command_handlers.h"
#include "sculpt/picture.h"
#include "sculpt/refine.h"

#include <algorithm>
#include <cmath>

namespace vorlik_sculpt::project {

namespace {

// A length in mm as whole pixels, cut toward zero; negative gives 0.
unsigned pixels(float mm, float per_pixel) {
    const float p = mm / per_pixel;
    if (!(p > 0.0f)) return 0;
    return p >= 4e9f ? 4000000000u : unsigned(p);
}

}  // namespace

ProjectResult project(mesh::Mesh& m, const Picture& picture, const Placement& pl, const ProjectOptions& o) {
    const std::size_t w = picture.width, h = picture.height;
    const float p = pl.width / float(w);
    std::vector<float> map;
    if (!o.depth) {
        const unsigned r1 = std::max(1u, pixels(o.band, p));
        const std::vector<float> A = blur(picture.grey, w, h, r1);
        const unsigned r2 = std::min(pixels(o.soften, p), r1 - 1);
        std::vector<float> D = blur(picture.grey, w, h, r2);
        for (std::size_t i = 0; i < D.size(); ++i) D[i] -= A[i];
        std::vector<float> scale;
        for (std::size_t i = 0; i < D.size(); ++i)
            if (!o.piece_only || picture.piece_mask[i]) scale.push_back(std::fabs(D[i]));
        if (scale.empty())
            for (const float d : D) scale.push_back(std::fabs(d));
        const std::size_t k = (97 * scale.size()) / 100;
        std::nth_element(scale.begin(), scale.begin() + std::ptrdiff_t(k), scale.end());
        const float s = std::max(scale[k], 0.0001f);
        for (float& d : D) d = std::clamp(d / s, -1.0f, 1.0f);
        map = std::move(D);
    } else {
        map = blur(picture.grey, w, h, pixels(o.soften, p));
    }
    std::vector<float> piece(w * h);
    for (std::size_t i = 0; i < w * h; ++i) piece[i] = picture.piece_mask[i] ? 1.0f : 0.0f;
    const std::vector<float> W = blur(piece, w, h, 1);

    ProjectResult result;
    result.mm_per_pixel = p;
    m.pad_vertex_lists();
    for (std::size_t i = 0; i < m.positions.size(); ++i) {
        const Vec3 x = m.positions[i], n = m.normals[i];
        const Vec3 d = x - pl.center;
        const float u = dot(pl.right, d) / pl.width + 0.5f;
        const float v = 0.5f - dot(pl.up, d) / pl.height;
        if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f)) continue;
        const float f = (-dot(pl.forward, n) - o.facing) / std::max(1.0f - o.facing, 0.001f);
        if (!(f > 0.0f)) continue;
        float weight = std::min(f, 1.0f) * (1.0f - m.mask[i]);
        if (o.piece_only) weight *= Picture::sample(W, w, h, u, v);
        if (!(weight > 0.0001f)) continue;
        const float g = Picture::sample(map, w, h, u, v);
        Vec3 shift;
        if (!o.depth) {
            const float k = o.invert ? -g : g;
            shift = n * (weight * o.amount * k);
        } else {
            const float q = o.invert ? 1.0f - g : g;
            const float z = o.back + (o.front - o.back) * q;
            shift = -pl.forward * (weight * o.strength * (dot(pl.forward, d) + z));
        }
        const float len = length(shift);
        if (len > 1e-7f) {
            m.positions[i] = x + shift;
            ++result.moved;
            result.largest_move = std::max(result.largest_move, len);
        }
    }
    m.update_normals();
    return result;
}

}  // namespace vorlik_sculpt::project

namespace vorlik_sculpt::commands::handlers {

namespace {

double rounded(double value, double places) {
    const double scale = std::pow(10.0, places);
    return std::round(value * scale) / scale;  // halves away from zero
}

}  // namespace

Outcome<json> project(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    auto placed = picture_at(document, *index, command);
    if (!placed) return placed.failure();
    const project::Placement& pl = placed->placement;
    project::ProjectOptions o;
    if (const auto mode = text(command, "mode")) {
        if (*mode == "depth") o.depth = true;
        else if (*mode != "detail") return Failure{"mode is detail or depth, not " + *mode};
    }
    const float per_pixel = pl.width / float(placed->picture.width);
    if (!o.depth) {
        o.band = std::max(num(command, "band").value_or(0.5f), 0.001f);
        o.soften = std::max(num(command, "soften").value_or(1.2f * per_pixel), 0.0f);
        o.amount = num(command, "amount").value_or(0.15f);
    } else {
        o.front = num(command, "front").value_or(placed->front);
        o.back = num(command, "back").value_or(placed->back);
        o.strength = std::clamp(num(command, "strength").value_or(1.0f), 0.0f, 1.0f);
        o.soften = std::max(num(command, "soften").value_or(0.0f), 0.0f);
    }
    const auto flag = [&](const char* key, bool fallback) {
        const auto it = command.find(key);
        return it != command.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    o.invert = flag("invert", false);
    o.piece_only = flag("piece_only", true);
    o.facing = std::clamp(num(command, "facing").value_or(0.15f), -1.0f, 0.99f);

    mesh::Mesh& m = document.object_mut(*index).mesh;
    std::uint64_t split = 0;
    if (const auto detail = num(command, "detail")) {
        const float radius = 0.5f * std::sqrt(pl.width * pl.width + pl.height * pl.height);
        const auto done = refine::refine(m, refine::Region{pl.center, radius}, 12, std::max(*detail, 0.005f));
        if (done.capped) return Failure{refine::kTooManyTriangles};
        split = done.split;
    }
    const project::ProjectResult r = project::project(m, placed->picture, pl, o);
    json reply = report(document, *index);
    reply["moved"] = r.moved;
    reply["largest_move"] = rounded(r.largest_move, 3);
    reply["mm_per_pixel"] = rounded(r.mm_per_pixel, 4);
    reply["picture_mm"] = json::array({rounded(pl.width, 2), rounded(pl.height, 2)});
    reply["edges_split"] = split;
    return reply;
}

}  // namespace vorlik_sculpt::commands::handlers
