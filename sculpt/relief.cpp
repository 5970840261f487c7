// Reliefs.
#include "sculpt/relief.h"

#include "sculpt/accel.h"
#include "sculpt/camera.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlik_sculpt::relief {

// Turns a mesh seen along an axis into a solid with a flat back and a raised front. Relief::make
// casts one ray per pixel, maps the hit distances to heights, and uses the distance transform to
// measure how far each pixel lies from the silhouette. Relief::value then blends those two planes
// into one field, negative inside the solid, which the block functions sample for voxels. The
// planes must therefore be complete before any sampling starts.
void edt_pass(const double* f, std::size_t n, double* out) {
    if (n == 0) return;
    std::vector<std::size_t> v(n);
    std::vector<double> z(n + 1);
    std::size_t k = 0;
    v[0] = 0;
    z[0] = -1e20;
    z[1] = 1e20;
    for (std::size_t q = 1; q < n; ++q) {
        const double dq = double(q);
        // Where the parabola rooted at q crosses the last one kept; from there on the new one is
        // lower.
        auto meet = [&] {
            const double vk = double(v[k]);
            return ((f[q] + dq * dq) - (f[v[k]] + vk * vk)) / (2.0 * dq - 2.0 * vk);
        };
        double s = meet();
        // A crossing at or before the start of the last parabola's stretch means that parabola is
        // nowhere lowest, so it is dropped. Each q is added once and dropped at most once, which
        // keeps the pass linear.
        while (k > 0 && s <= z[k]) {
            --k;
            s = meet();
        }
        if (s <= z[k]) {
            v[0] = q;
            z[1] = 1e20;
        } else {
            ++k;
            v[k] = q;
            z[k] = s;
            z[k + 1] = 1e20;
        }
    }
    // Second sweep reads off the lowest parabola at each q. Input 0, 1e20, 1e20 gives 0, 1, 4.
    k = 0;
    for (std::size_t q = 0; q < n; ++q) {
        while (z[k + 1] < double(q)) ++k;
        const double d = double(q) - double(v[k]);
        out[q] = d * d + f[v[k]];
    }
}

// Squared distance in pixels to the nearest true pixel, rows first and then columns over the row
// results. With only (0, 0) true, pixel (3, 4) gets 9 from the row pass on row 0, then 9 + 16 =
// 25.
std::vector<float> edt(const std::vector<bool>& mask, std::size_t w, std::size_t h) {
    std::vector<double> f(w * h);
    // A large finite value marks pixels with no source; infinities would subtract to NaN in the
    // crossing formula. If the mask has no true pixel, the results stay near 1e20.
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = mask[i] ? 0.0 : 1e20;
    std::vector<double> in(std::max(w, h)), out(std::max(w, h));
    for (std::size_t y = 0; y < h; ++y) {
        edt_pass(f.data() + y * w, w, out.data());
        std::copy(out.begin(), out.begin() + std::ptrdiff_t(w), f.begin() + std::ptrdiff_t(y * w));
    }
    for (std::size_t x = 0; x < w; ++x) {
        for (std::size_t y = 0; y < h; ++y) in[y] = f[y * w + x];
        edt_pass(in.data(), h, out.data());
        for (std::size_t y = 0; y < h; ++y) f[y * w + x] = out[y];
    }
    return std::vector<float>(f.begin(), f.end());
}

std::variant<Relief, std::string> Relief::make(const mesh::Mesh& mesh, std::string_view view, Settings st) {
    const auto axes = camera::view_axes(view);
    if (!axes) return "unknown view " + std::string(view);
    const Vec3 dir = axes->first;
    // A unit direction passes only when it lies practically along one axis.
    if (std::max(std::fabs(dir.x), std::max(std::fabs(dir.y), std::fabs(dir.z))) < 0.999f)
        return std::string("reliefs are made from front, back, left, right, top or bottom");
    Relief r;
    r.right = normalized_or_zero(cross(dir, axes->second));
    r.up = normalized_or_zero(cross(r.right, dir));
    r.out = -dir;
    const auto box = mesh.bounds();
    if (!box) return std::string("the object is empty");
    const auto grid = accel::TriGrid::build(mesh);
    if (!grid) return std::string("the object is empty");
    float umin = 3.4028235e38f, umax = -3.4028235e38f, vmin = umin, vmax = umax, dmin = umin, dmax = umax;
    // The bits of i pick the corner: 5 takes max x, min y and max z.
    for (int i = 0; i < 8; ++i) {
        const Vec3 c{i & 1 ? box->max.x : box->min.x, i & 2 ? box->max.y : box->min.y, i & 4 ? box->max.z : box->min.z};
        umin = std::min(umin, dot(c, r.right));
        umax = std::max(umax, dot(c, r.right));
        vmin = std::min(vmin, dot(c, r.up));
        vmax = std::max(vmax, dot(c, r.up));
        dmin = std::min(dmin, dot(c, dir));
        dmax = std::max(dmax, dot(c, dir));
    }
    r.pixel = std::max(st.voxel, 0.001f);
    // One extra sample so both ends are covered: an extent of 10 at pixel 0.5 needs 21.
    r.width = std::uint64_t(std::ceil((umax - umin) / r.pixel)) + 1;
    r.height = std::uint64_t(std::ceil((vmax - vmin) / r.pixel)) + 1;
    if (r.width * r.height > 16000000ull)
        return std::to_string(r.width) + " \u00d7 " + std::to_string(r.height) + " samples is too many: use a bigger voxel";
    r.umin = umin;
    r.vmin = vmin;
    const std::size_t W = r.width, H = r.height, N = W * H;
    std::vector<float> t(N);
    // Rays start 1 in front of the nearest corner, so the added 2 carries them 1 past the
    // farthest.
    const float reach = (dmax - dmin) + 2.0f;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, N, 1024), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const float x = float(i % W), y = float(i / W);
            const Vec3 o = r.right * (umin + r.pixel * x) + r.up * (vmin + r.pixel * y) + dir * (dmin - 1.0f);
            const auto hit = grid->raycast(mesh, o, dir, reach);
            t[i] = hit ? hit->t : std::numeric_limits<float>::quiet_NaN();
        }
    });
    float lo = 3.4028235e38f, hi = -3.4028235e38f;
    bool any = false;
    for (float s : t)
        if (!std::isnan(s)) {
            any = true;
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
    if (!any) return std::string("nothing to see from that view");
    // The floor avoids dividing by zero when all hits are equally deep; such a view gets the base
    // height throughout.
    const float range = std::max(hi - lo, 0.000001f);
    const float k = std::isnan(st.compress) ? 0.0f : std::max(st.compress, 0.0f);
    const float L = std::log(1.0f + k);
    r.heights.resize(N);
    std::vector<bool> inside(N), outside(N);
    for (std::size_t i = 0; i < N; ++i) {
        inside[i] = !std::isnan(t[i]);
        outside[i] = !inside[i];
        if (!inside[i]) {
            r.heights[i] = -1.0f;
            continue;
        }
        // The farthest hit gives 0 and the nearest 1. The log curve keeps both ends and lifts what
        // lies between: with k = 8, 0.5 becomes log 5 / log 9, about 0.73.
        float n = (hi - t[i]) / range;
        if (k > 0.0f) n = std::log(1.0f + k * n) / L;
        r.heights[i] = st.base + st.depth * n;
    }
    // Each pixel needs its distance to the opposite kind, so inside pixels read d_out and the
    // others d_in. The half pixel subtracted there puts the zero line midway between neighbouring
    // centres, at -0.5 and +0.5 pixel.
    const std::vector<float> d_out = edt(outside, W, H), d_in = edt(inside, W, H);
    r.edges.resize(N);
    for (std::size_t i = 0; i < N; ++i)
        r.edges[i] = inside[i] ? -(std::sqrt(d_out[i]) - 0.5f) * r.pixel : (std::sqrt(d_in[i]) - 0.5f) * r.pixel;
    // Each pass spreads heights one pixel further into the empty area, so interpolation at the
    // silhouette does not mix in the -1 marker. Reading from the copy keeps a pass independent of
    // scan order.
    for (int pass = 0; pass < 4; ++pass) {
        const std::vector<float> copy = r.heights;
        for (std::size_t y = 0; y < H; ++y)
            for (std::size_t x = 0; x < W; ++x) {
                const std::size_t i = y * W + x;
                if (copy[i] >= 0.0f) continue;
                float sum = 0.0f;
                int n = 0;
                auto take = [&](std::size_t j) {
                    if (copy[j] >= 0.0f) {
                        sum += copy[j];
                        ++n;
                    }
                };
                if (x > 0) take(i - 1);
                if (x + 1 < W) take(i + 1);
                if (y > 0) take(i - W);
                if (y + 1 < H) take(i + W);
                if (n > 0) r.heights[i] = sum / float(n);
            }
    }
    r.top = st.base + st.depth;
    return r;
}

// Outside the sampled rectangle h = -1 and e = 4 pixels, so the result is positive there.
float Relief::value(Vec3 p) const {
    const float u = (dot(p, right) - umin) / pixel, v = (dot(p, up) - vmin) / pixel;
    float h = -1.0f, e = 4.0f * pixel;
    if (u >= 0.0f && u <= float(width - 1) && v >= 0.0f && v <= float(height - 1)) {
        const std::size_t i = std::size_t(std::floor(u)), j = std::size_t(std::floor(v));
        // On the last column or row the second index repeats the first, which keeps the read in
        // bounds.
        const std::size_t i1 = std::min<std::size_t>(i + 1, width - 1), j1 = std::min<std::size_t>(j + 1, height - 1);
        const float fx = u - float(i), fy = v - float(j);
        auto lerp = [&](const std::vector<float>& a) {
            return (1 - fy) * ((1 - fx) * a[j * width + i] + fx * a[j * width + i1]) +
                   fy * ((1 - fx) * a[j1 * width + i] + fx * a[j1 * width + i1]);
        };
        h = lerp(heights);
        e = lerp(edges);
    }
    const float w = dot(p, out);
    // The largest of three limits: behind the back plane through the world origin, above the
    // height, beyond the silhouette. With w = 1, h = 3 and e = -2 the result is -1, inside.
    return std::fmax(std::fmax(-w, w - h), e);
}

std::vector<voxel::BlockKey> Relief::candidates(float h) const {
    const Vec3 A = right * umin + up * vmin;
    const Vec3 B = right * (umin + pixel * float(width - 1)) + up * (vmin + pixel * float(height - 1)) + out * top;
    const float big = 3.4028235e38f;
    // Qualified because the member vmin hides the function of that name.
    Vec3 lo = vorlik_sculpt::vmin(A, B), hi = vorlik_sculpt::vmax(A, B);
    for (int a = 0; a < 3; ++a) {
        // Two samples of margin on every side take in blocks that only touch the surface.
        lo[a] = std::clamp(lo[a], -big, big) - 2.0f * h;
        hi[a] = std::clamp(hi[a], -big, big) + 2.0f * h;
    }
    return voxel::blocks_in(lo, hi, h);
}

// Values run x fastest, then y, then z: x = 1, y = 2, z = 3 lands at 209.
voxel::BlockValues Relief::block(voxel::BlockKey key, float h) const {
    voxel::BlockValues out_values;
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) out_values[(z * 8 + y) * 8 + x] = value(voxel::sample_point(key, x, y, z, h));
    return out_values;
}

}  // namespace vorlik_sculpt::relief
