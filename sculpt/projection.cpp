// Picture projection: a picture's fine detail (or its depth) pressed onto
// an object from the view it was taken in. Vertices move; triangles stay.
#include "sculpt/command_handlers.h"
#include "sculpt/picture.h"
#include "sculpt/refine.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vorlik_sculpt::project {

namespace {

// f(i) for every i below n, on the pool; each i touches only its own slot.
template <class F>
void over(std::size_t n, const F& f) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 15), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) f(i);
    });
}

// A length in mm as whole pixels, cut toward zero; negative gives 0.
// The k-th smallest of n values that are zero or more (k < n), as
// nth_element would find it: the values' bits order like the values, so
// a count of the top 16 bits, taken in parallel, picks the one bucket to
// search exactly.
template <class Value>
float kth_of_nonnegative(std::size_t n, std::size_t k, const Value& value) {
    constexpr std::size_t kBuckets = 1 << 16;
    const auto bits = [&](std::size_t i) {
        const float f = value(i);
        std::uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    };
    const std::size_t chunk = 1 << 18, chunks = (n + chunk - 1) / chunk;
    std::vector<std::vector<std::uint32_t>> counts(chunks);
    tbb::parallel_for(std::size_t(0), chunks, [&](std::size_t c) {
        std::vector<std::uint32_t>& count = counts[c];
        count.assign(kBuckets, 0);
        for (std::size_t i = c * chunk, end = std::min(n, i + chunk); i < end; ++i) ++count[bits(i) >> 16];
    });
    std::size_t below = 0, bucket = 0;
    for (;; ++bucket) {
        std::size_t in = 0;
        for (const auto& count : counts) in += count[bucket];
        if (below + in > k) break;
        below += in;
    }
    std::vector<float> candidates;
    for (std::size_t i = 0; i < n; ++i)
        if ((bits(i) >> 16) == bucket) candidates.push_back(value(i));
    const std::size_t at = k - below;
    std::nth_element(candidates.begin(), candidates.begin() + std::ptrdiff_t(at), candidates.end());
    return candidates[at];
}

unsigned pixels(float mm, float per_pixel) {
    const float p = mm / per_pixel;
    if (!(p > 0.0f)) return 0;
    return p >= 4e9f ? 4000000000u : unsigned(p);
}

}  // namespace

ProjectResult project(mesh::Mesh& m, const Picture& picture, const Placement& pl, const ProjectOptions& o) {
    const std::size_t w = picture.width, h = picture.height;
    const float p = pl.width / float(w);
    const std::size_t n = w * h;
    // Planes as bare arrays, first written by the parallel passes: the
    // detail (or depth) map, its blurs' room, and the piece's weight.
    PlaneBuffer map = plane_buffer(n), room = plane_buffer(n);
    PlaneBuffer A = plane_buffer(n), A_room = plane_buffer(n);
    if (!o.depth) {
        const unsigned r1 = std::max(1u, pixels(o.band, p));
        const unsigned r2 = std::min(pixels(o.soften, p), r1 - 1);
        float* D = map.get();
        tbb::parallel_invoke([&] { blur_into(picture.grey.data(), A.get(), A_room.get(), w, h, r1); },
                             [&] { blur_into(picture.grey.data(), D, room.get(), w, h, r2); });
        over(n, [&](std::size_t i) { D[i] -= A[i]; });
        // The scale is the 97th percentile of |D| over the piece (or over
        // everything when the piece is empty).
        std::vector<std::uint32_t> where;
        if (o.piece_only) {
            // Gathered per band of rows, joined in order.
            const std::size_t rows = 64, bands = (h + rows - 1) / rows;
            std::vector<std::vector<std::uint32_t>> parts(bands);
            tbb::parallel_for(std::size_t(0), bands, [&](std::size_t b) {
                for (std::size_t i = b * rows * w, end = std::min(h, (b + 1) * rows) * w; i < end; ++i)
                    if (picture.piece_mask[i]) parts[b].push_back(std::uint32_t(i));
            });
            std::size_t total = 0;
            for (const auto& part : parts) total += part.size();
            where.reserve(total);
            for (const auto& part : parts) where.insert(where.end(), part.begin(), part.end());
        }
        const bool all = !o.piece_only || where.empty();
        const std::size_t count = all ? n : where.size();
        const std::size_t k = (97 * count) / 100;
        const float kth = all ? kth_of_nonnegative(count, k, [&](std::size_t i) { return std::fabs(D[i]); })
                              : kth_of_nonnegative(count, k, [&](std::size_t i) { return std::fabs(D[where[i]]); });
        const float s = std::max(kth, 0.0001f);
        over(n, [&](std::size_t i) { D[i] = std::clamp(D[i] / s, -1.0f, 1.0f); });
    } else {
        blur_into(picture.grey.data(), map.get(), room.get(), w, h, pixels(o.soften, p));
    }
    // The piece's weight: its mask blurred once, in the first blur's planes.
    float* W = A.get();
    if (o.piece_only) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, h, 16), [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin() * w; i < r.end() * w; ++i) W[i] = picture.piece_mask[i] ? 1.0f : 0.0f;
        });
        blur_into(W, W, A_room.get(), w, h, 1);
    }
    room.reset();
    A_room.reset();

    ProjectResult result;
    result.mm_per_pixel = p;
    m.pad_vertex_lists();
    // Each vertex moves on its own; the counts are gathered per chunk and
    // summed after (a sum and a largest value do not depend on the order).
    const std::size_t nv = m.positions.size(), chunk = 1 << 14, chunks = (nv + chunk - 1) / chunk;
    std::vector<std::uint64_t> moved(chunks, 0);
    std::vector<float> largest(chunks, 0.0f);
    tbb::parallel_for(std::size_t(0), chunks, [&](std::size_t c) {
      for (std::size_t i = c * chunk, end = std::min(nv, i + chunk); i < end; ++i) {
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
        const float g = Picture::sample(map.get(), w, h, u, v);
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
            ++moved[c];
            largest[c] = std::max(largest[c], len);
        }
      }
    });
    for (std::size_t c = 0; c < chunks; ++c) {
        result.moved += moved[c];
        result.largest_move = std::max(result.largest_move, largest[c]);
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
