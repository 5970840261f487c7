#include "render/proxy.h"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

namespace vorlik_render::proxy {
namespace {

constexpr std::uint64_t FREE = ~std::uint64_t(0);
constexpr std::int64_t AXIS_HALF = std::int64_t(1) << 20;  // 21 bits a cell axis

std::uint64_t cell_key(const std::array<double, 3>& p, const std::array<double, 3>& origin, double inverse) {
    std::uint64_t key = 0;
    for (int k = 0; k < 3; ++k) {
        const double c = std::floor((p[k] - origin[k]) * inverse);
        const std::int64_t i = std::clamp<std::int64_t>(std::int64_t(std::clamp(c, -2e6, 2e6)) + AXIS_HALF, 0,
                                                        2 * AXIS_HALF - 1);
        key |= std::uint64_t(i) << (21 * k);
    }
    return key;
}

std::size_t spread(std::uint64_t key) {
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return std::size_t(key);
}

}  // namespace

Clustering::Clustering(const std::array<double, 3>& origin, double cell)
    : origin_(origin), inverse_cell_(1.0 / std::max(cell, 1e-9)), keys_(1024, FREE), slots_(1024, 0) {}

void Clustering::grow() {
    std::vector<std::uint64_t> keys(keys_.size() * 2, FREE);
    std::vector<std::uint32_t> slots(keys.size(), 0);
    const std::size_t mask = keys.size() - 1;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == FREE) continue;
        std::size_t at = spread(keys_[i]) & mask;
        while (keys[at] != FREE) at = (at + 1) & mask;
        keys[at] = keys_[i];
        slots[at] = slots_[i];
    }
    keys_ = std::move(keys);
    slots_ = std::move(slots);
}

std::uint32_t Clustering::cluster_of(const std::array<double, 3>& p) {
    const std::uint64_t key = cell_key(p, origin_, inverse_cell_);
    std::size_t mask = keys_.size() - 1;
    std::size_t at = spread(key) & mask;
    while (keys_[at] != FREE) {
        if (keys_[at] == key) {
            const std::uint32_t c = slots_[at];
            for (int k = 0; k < 3; ++k) sums_[c][k] += p[k];
            ++counts_[c];
            return c;
        }
        at = (at + 1) & mask;
    }
    if (2 * (used_ + 1) > keys_.size()) {
        grow();
        mask = keys_.size() - 1;
        at = spread(key) & mask;
        while (keys_[at] != FREE) at = (at + 1) & mask;
    }
    const auto c = std::uint32_t(sums_.size());
    keys_[at] = key;
    slots_[at] = c;
    ++used_;
    sums_.push_back(p);
    counts_.push_back(1);
    return c;
}

void Clustering::add(std::span<const float> positions, std::span<const std::uint32_t> indices,
                     const std::array<float, 16>& m) {
    const std::size_t vertices = positions.size() / 3;
    // Clusters are made on first use by a triangle, so vertices no
    // triangle uses do not pull a cell's mean.
    constexpr std::uint32_t UNSET = ~std::uint32_t(0);
    scratch_.assign(vertices, UNSET);
    const auto cluster = [&](std::uint32_t v) {
        if (scratch_[v] != UNSET) return scratch_[v];
        const double x = positions[3 * v], y = positions[3 * v + 1], z = positions[3 * v + 2];
        std::array<double, 3> p;
        for (int r = 0; r < 3; ++r)
            p[r] = double(m[r]) * x + double(m[4 + r]) * y + double(m[8 + r]) * z + double(m[12 + r]);
        return scratch_[v] = cluster_of(p);
    };
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        const std::uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= vertices || b >= vertices || c >= vertices) continue;
        const std::uint32_t ca = cluster(a), cb = cluster(b), cc = cluster(c);
        if (ca == cb || cb == cc || ca == cc) continue;
        // The smallest corner first keeps the turning sense and makes
        // repeats of one triangle equal.
        if (ca < cb && ca < cc)
            triangles_.push_back({ca, cb, cc});
        else if (cb < cc)
            triangles_.push_back({cb, cc, ca});
        else
            triangles_.push_back({cc, ca, cb});
    }
}

Soup Clustering::result() const {
    Soup out;
    std::vector<std::array<std::uint32_t, 3>> triangles = triangles_;
    // Equal triangles are alike in every way, so any sort gives this order.
    tbb::parallel_sort(triangles.begin(), triangles.end());
    triangles.erase(std::unique(triangles.begin(), triangles.end()), triangles.end());
    // Only clusters some kept triangle uses become vertices.
    constexpr std::uint32_t UNSET = ~std::uint32_t(0);
    std::vector<std::uint32_t> index(sums_.size(), UNSET);
    out.indices.reserve(triangles.size() * 3);
    for (const auto& t : triangles)
        for (std::uint32_t c : t) {
            if (index[c] == UNSET) {
                index[c] = std::uint32_t(out.positions.size() / 3);
                for (int k = 0; k < 3; ++k) out.positions.push_back(float(sums_[c][k] / counts_[c]));
            }
            out.indices.push_back(index[c]);
        }
    return out;
}

Soup creased(const Soup& soup, double degrees) {
    const std::size_t vertices = soup.positions.size() / 3;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    triangles.reserve(soup.indices.size() / 3);
    for (std::size_t t = 0; t + 2 < soup.indices.size(); t += 3) {
        const std::uint32_t a = soup.indices[t], b = soup.indices[t + 1], c = soup.indices[t + 2];
        if (a < vertices && b < vertices && c < vertices) triangles.push_back({a, b, c});
    }
    const std::size_t count = triangles.size();
    // Each triangle's and each corner's sums are their own: they are made
    // on all threads, each exactly as one thread would make it.
    const auto each = [count](const auto& work) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 4096), [&](const auto& range) {
            for (std::size_t t = range.begin(); t < range.end(); ++t) work(t);
        });
    };
    // Face normals, as long as twice the area, and the unit ones.
    std::vector<std::array<double, 3>> area(count), unit(count);
    each([&](std::size_t t) {
        const auto& [a, b, c] = triangles[t];
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = double(soup.positions[3 * b + k]) - soup.positions[3 * a + k];
            e2[k] = double(soup.positions[3 * c + k]) - soup.positions[3 * a + k];
        }
        area[t] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = std::sqrt(area[t][0] * area[t][0] + area[t][1] * area[t][1] + area[t][2] * area[t][2]);
        unit[t] = len > 0 ? std::array<double, 3>{area[t][0] / len, area[t][1] / len, area[t][2] / len}
                          : std::array<double, 3>{0, 0, 0};
    });
    // The triangles round each vertex, in triangle order.
    std::vector<std::uint32_t> first(vertices + 1, 0), around(count * 3);
    for (const auto& t : triangles)
        for (std::uint32_t v : t) ++first[v + 1];
    for (std::size_t v = 0; v < vertices; ++v) first[v + 1] += first[v];
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (std::size_t t = 0; t < count; ++t)
        for (std::uint32_t v : triangles[t]) around[fill[v]++] = std::uint32_t(t);

    // Each corner's normal.
    const double limit = std::cos(degrees * M_PI / 180) - 1e-9;
    std::vector<std::array<float, 3>> corner(count * 3);
    each([&](std::size_t t) {
        for (int j = 0; j < 3; ++j) {
            const std::uint32_t v = triangles[t][j];
            std::array<double, 3> sum{0, 0, 0};
            for (std::uint32_t i = first[v]; i < first[v + 1]; ++i) {
                const std::uint32_t u = around[i];
                const double d = unit[u][0] * unit[t][0] + unit[u][1] * unit[t][1] + unit[u][2] * unit[t][2];
                if (u == t || d >= limit)
                    for (int k = 0; k < 3; ++k) sum[k] += area[u][k];
            }
            const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
            std::array<float, 3> n{0, 0, 0};
            if (len > 0)
                for (int k = 0; k < 3; ++k) n[k] = float(sum[k] / len);
            corner[3 * t + j] = n;
        }
    });

    // Corners of one vertex with equal normals share an output vertex, in
    // the order the corners come.
    constexpr std::uint32_t NONE = ~std::uint32_t(0);
    Soup out;
    out.indices.reserve(count * 3);
    // Per input vertex, the output vertices made for it: the latest, and
    // from each the one made before it.
    std::vector<std::uint32_t> latest(vertices, NONE), before;
    for (std::size_t t = 0; t < count; ++t)
        for (int j = 0; j < 3; ++j) {
            const std::uint32_t v = triangles[t][j];
            const std::array<float, 3>& n = corner[3 * t + j];
            std::uint32_t index = NONE;
            for (std::uint32_t m = latest[v]; m != NONE; m = before[m])
                if (out.normals[3 * m] == n[0] && out.normals[3 * m + 1] == n[1] && out.normals[3 * m + 2] == n[2]) {
                    index = m;
                    break;
                }
            if (index == NONE) {
                index = std::uint32_t(out.positions.size() / 3);
                out.positions.insert(out.positions.end(), soup.positions.begin() + 3 * v,
                                     soup.positions.begin() + 3 * v + 3);
                out.normals.insert(out.normals.end(), n.begin(), n.end());
                before.push_back(latest[v]);
                latest[v] = index;
            }
            out.indices.push_back(index);
        }
    return out;
}

}  // namespace vorlik_render::proxy
