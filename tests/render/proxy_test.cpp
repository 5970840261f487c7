#include "render/proxy.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <utility>

namespace {

using vorlik_render::proxy::Clustering;
using vorlik_render::proxy::creased;
using vorlik_render::proxy::Soup;
using Indices = std::vector<std::uint32_t>;

constexpr std::array<float, 16> IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::array<float, 16> moved(float x, float y, float z) {
    std::array<float, 16> m = IDENTITY;
    m[12] = x, m[13] = y, m[14] = z;
    return m;
}

// A closed sphere about the origin: a vertex at each pole and `rings` - 1
// rings of `segments` vertices between them, every triangle wound outward.
Soup sphere(float radius, std::uint32_t rings, std::uint32_t segments) {
    Soup s;
    const auto point = [&](double polar, double around) {
        s.positions.push_back(float(radius * std::sin(polar) * std::cos(around)));
        s.positions.push_back(float(radius * std::sin(polar) * std::sin(around)));
        s.positions.push_back(float(radius * std::cos(polar)));
    };
    point(0, 0);
    for (std::uint32_t i = 1; i < rings; ++i)
        for (std::uint32_t j = 0; j < segments; ++j) point(M_PI * i / rings, 2 * M_PI * j / segments);
    point(M_PI, 0);
    const std::uint32_t south = 1 + (rings - 1) * segments;
    const auto at = [&](std::uint32_t ring, std::uint32_t j) { return 1 + (ring - 1) * segments + j % segments; };
    for (std::uint32_t j = 0; j < segments; ++j) {
        s.indices.insert(s.indices.end(), {0, at(1, j), at(1, j + 1)});
        s.indices.insert(s.indices.end(), {south, at(rings - 1, j + 1), at(rings - 1, j)});
        for (std::uint32_t i = 1; i + 1 < rings; ++i) {
            const std::uint32_t a = at(i, j), b = at(i, j + 1), c = at(i + 1, j), d = at(i + 1, j + 1);
            s.indices.insert(s.indices.end(), {a, c, b, b, c, d});
        }
    }
    return s;
}

std::pair<std::array<float, 3>, std::array<float, 3>> box(const Soup& s) {
    std::array<float, 3> lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t i = 0; i + 2 < s.positions.size(); i += 3)
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], s.positions[i + k]), hi[k] = std::max(hi[k], s.positions[i + k]);
    return {lo, hi};
}

// Undirected edges used by an odd number of triangles: the holes of a soup.
std::size_t open_edges(const Soup& s) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (std::size_t t = 0; t + 2 < s.indices.size(); t += 3)
        for (int e = 0; e < 3; ++e) {
            std::uint32_t a = s.indices[t + e], b = s.indices[t + (e + 1) % 3];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    std::size_t odd = 0;
    for (const auto& [edge, n] : uses) odd += n % 2;
    return odd;
}

Soup clustered(const Soup& mesh, double cell) {
    Clustering c({-2, -2, -2}, cell);
    c.add(mesh.positions, mesh.indices, IDENTITY);
    return c.result();
}

TEST(Proxy, ASphereBecomesFewerTrianglesThatStayOnItsSurfaceAndInItsBox) {
    const Soup fine = sphere(1.0f, 96, 192);
    const auto [flo, fhi] = box(fine);
    for (double cell : {0.02, 0.05, 0.1, 0.2}) {
        SCOPED_TRACE(cell);
        const Soup coarse = clustered(fine, cell);
        ASSERT_FALSE(coarse.indices.empty());
        EXPECT_LT(coarse.indices.size(), fine.indices.size());
        // Every vertex is a mean of sphere points within one cell: inside
        // the sphere's box, and off its surface by less than a cell.
        for (std::size_t i = 0; i + 2 < coarse.positions.size(); i += 3) {
            const double r = std::hypot(coarse.positions[i], coarse.positions[i + 1], coarse.positions[i + 2]);
            EXPECT_LT(std::fabs(r - 1.0), cell) << "vertex " << i / 3;
        }
        const auto [lo, hi] = box(coarse);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(lo[k], flo[k] - 1e-6f);
            EXPECT_LE(hi[k], fhi[k] + 1e-6f);
            EXPECT_LT(lo[k] - flo[k], cell);
            EXPECT_LT(fhi[k] - hi[k], cell);
        }
    }
}

// A hole in the proxy would let light through the metal in the maps.
TEST(Proxy, AClosedMeshStaysClosed) {
    const Soup fine = sphere(1.0f, 64, 128);
    ASSERT_EQ(open_edges(fine), 0u);
    for (double cell : {0.03, 0.1, 0.25}) {
        SCOPED_TRACE(cell);
        const Soup coarse = clustered(fine, cell);
        ASSERT_FALSE(coarse.indices.empty());
        EXPECT_EQ(open_edges(coarse), 0u);
    }
}

TEST(Proxy, TheSameMeshesInTheSameOrderGiveTheSameBytes) {
    const Soup ball = sphere(0.5f, 24, 48);
    auto build = [&] {
        Clustering c({-1, -1, -1}, 0.07);
        c.add(ball.positions, ball.indices, IDENTITY);
        c.add(ball.positions, ball.indices, moved(1.3f, 0, 0));
        return c.result();
    };
    const Soup a = build(), b = build();
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.indices, b.indices);
    // Both instances are in it: the box reaches the moved copy.
    EXPECT_GT(box(a).second[0], 1.7f);
    EXPECT_LT(box(a).first[0], -0.4f);
}

TEST(Proxy, RepeatedAndBrokenTrianglesAreLeftOut) {
    const Soup one{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}};
    const Indices rotated{1, 2, 0}, broken{0, 1, 7, 0, 0, 1}, back{0, 2, 1}, past{0, 1, 3};
    Clustering c({-0.5, -0.5, -0.5}, 0.1);
    c.add(one.positions, one.indices, IDENTITY);
    c.add(one.positions, rotated, IDENTITY);  // the same triangle, started elsewhere
    c.add(one.positions, broken, IDENTITY);   // an index past the points; a sliver
    const Soup r = c.result();
    EXPECT_EQ(r.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(r.positions, one.positions);
    // The other turning sense is another triangle (the back of a thin wall).
    c.add(one.positions, back, IDENTITY);
    EXPECT_EQ(c.result().indices.size(), 6u);

    // Nothing to merge: no mesh, or none but broken triangles.
    Clustering none({0, 0, 0}, 0.1);
    EXPECT_TRUE(none.result().indices.empty());
    none.add(one.positions, past, IDENTITY);
    const Soup empty = none.result();
    EXPECT_TRUE(empty.positions.empty());
    EXPECT_TRUE(empty.indices.empty());
    EXPECT_TRUE(creased(empty, 35).indices.empty());
}

// The reflection draws the proxy lit by these normals: smooth over a
// round body, split along a box's edges.
TEST(Proxy, CreasedNormalsFollowTheSurface) {
    const Soup ball = creased(clustered(sphere(1.0f, 48, 96), 0.05), 35);
    ASSERT_EQ(ball.normals.size(), ball.positions.size());
    for (std::size_t i = 0; i + 2 < ball.positions.size(); i += 3) {
        const double r = std::hypot(ball.positions[i], ball.positions[i + 1], ball.positions[i + 2]);
        const double along = (ball.normals[i] * ball.positions[i] + ball.normals[i + 1] * ball.positions[i + 1] +
                              ball.normals[i + 2] * ball.positions[i + 2]) / r;
        EXPECT_GT(along, 0.99) << "vertex " << i / 3;
    }

    // Two triangles a face of a unit cube, wound outward.
    const Soup cube{{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1},
                    {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                     1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7},
                    {}};
    const Soup split = creased(cube, 35);
    EXPECT_EQ(split.positions.size(), 24u * 3) << "each corner once for each of its three faces";
    EXPECT_EQ(split.indices.size(), cube.indices.size());
    for (std::size_t i = 0; i < split.normals.size(); i += 3) {
        const float n[3] = {split.normals[i], split.normals[i + 1], split.normals[i + 2]};
        int axis = 0;
        for (int k = 0; k < 3; ++k) axis += std::fabs(n[k]) > 0.999f ? 1 : 0;
        EXPECT_EQ(axis, 1) << "a face normal along one axis at vertex " << i / 3;
        // Outward: the normal points away from the cube's centre.
        double out = 0;
        for (int k = 0; k < 3; ++k) out += n[k] * (split.positions[i + k] - 0.5);
        EXPECT_GT(out, 0);
    }
    // Past the edges' angle nothing splits: one normal a corner.
    EXPECT_EQ(creased(cube, 91).positions.size(), 8u * 3);
}

// The proxy is made on all threads; what comes out is what one thread
// makes, bit for bit: smooth and creased bodies, corners split many ways,
// triangles repeated and with no area, and a soup merged on a grid.
TEST(Proxy, MadeAlikeOnAnyThreadCount) {
    Soup faceted = sphere(1.0f, 60, 120);
    // A repeated triangle and one whose corners meet.
    faceted.indices.insert(faceted.indices.end(), {0, 1, 2, 0, 1, 2, 3, 3, 4});
    Soup mixed = sphere(1.0f, 60, 120);
    {
        Soup block = sphere(0.5f, 3, 4);
        const auto base = std::uint32_t(mixed.positions.size() / 3);
        for (std::size_t i = 0; i < block.positions.size(); ++i)
            mixed.positions.push_back(block.positions[i] + (i % 3 == 0 ? 2.0f : 0.0f));
        for (std::uint32_t v : block.indices) mixed.indices.push_back(base + v);
    }
    const struct Case {
        const char* name;
        Soup soup;
        double degrees;
        double cell;  // 0: creased as it is, else merged on this grid first
    } cases[] = {
        {"smooth sphere", sphere(1.0f, 150, 300), 35, 0},
        {"every corner its own", faceted, 1, 0},
        {"smooth and sharp together", mixed, 35, 0},
        {"merged then creased", sphere(1.0f, 200, 400), 35, 0.01},
    };
    const auto make = [](const Case& c, int threads) {
        tbb::task_arena arena(threads);
        Soup out;
        arena.execute([&] { out = creased(c.cell > 0 ? clustered(c.soup, c.cell) : c.soup, c.degrees); });
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Soup one = make(c, 1);
        ASSERT_GT(one.indices.size(), 3u * 2 * 4096) << "large enough to be split between threads";
        for (int threads : {2, 8}) {
            const Soup many = make(c, threads);
            EXPECT_EQ(many.positions, one.positions) << threads << " threads";
            EXPECT_EQ(many.normals, one.normals) << threads << " threads";
            EXPECT_EQ(many.indices, one.indices) << threads << " threads";
        }
    }
}

// The merge and the creasing done one step after another on one thread, as
// a plain account of what the proxy is; the real ones must match it bit
// for bit.
namespace reference {

struct Placed {
    const Soup* mesh;
    std::array<float, 16> matrix;
};

Soup merged(const std::vector<Placed>& placements, const std::array<double, 3>& origin, double cell) {
    const double inverse = 1.0 / std::max(cell, 1e-9);
    std::map<std::array<std::int64_t, 3>, std::uint32_t> clusters;
    std::vector<std::array<double, 3>> sums;
    std::vector<std::uint32_t> counts;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    for (const Placed& placed : placements) {
        const Soup& mesh = *placed.mesh;
        const auto& m = placed.matrix;
        const std::size_t vertices = mesh.positions.size() / 3;
        std::vector<std::uint32_t> cluster(vertices, ~0u);
        const auto cluster_of = [&](std::uint32_t v) {
            if (cluster[v] != ~0u) return cluster[v];
            const double x = mesh.positions[3 * v], y = mesh.positions[3 * v + 1], z = mesh.positions[3 * v + 2];
            std::array<double, 3> p;
            std::array<std::int64_t, 3> key;
            for (int r = 0; r < 3; ++r) {
                p[r] = double(m[r]) * x + double(m[4 + r]) * y + double(m[8 + r]) * z + double(m[12 + r]);
                key[r] = std::int64_t(std::clamp(std::floor((p[r] - origin[r]) * inverse), -2e6, 2e6));
                key[r] = std::clamp<std::int64_t>(key[r], -(1 << 20), (1 << 20) - 1);
            }
            const auto [at, fresh] = clusters.try_emplace(key, std::uint32_t(sums.size()));
            if (fresh) {
                sums.push_back(p);
                counts.push_back(1);
            } else {
                for (int r = 0; r < 3; ++r) sums[at->second][r] += p[r];
                ++counts[at->second];
            }
            return cluster[v] = at->second;
        };
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
            if (a >= vertices || b >= vertices || c >= vertices) continue;
            const std::uint32_t ca = cluster_of(a), cb = cluster_of(b), cc = cluster_of(c);
            if (ca == cb || cb == cc || ca == cc) continue;
            if (ca < cb && ca < cc)
                triangles.push_back({ca, cb, cc});
            else if (cb < cc)
                triangles.push_back({cb, cc, ca});
            else
                triangles.push_back({cc, ca, cb});
        }
    }
    std::sort(triangles.begin(), triangles.end());
    triangles.erase(std::unique(triangles.begin(), triangles.end()), triangles.end());
    Soup out;
    std::vector<std::uint32_t> index(sums.size(), ~0u);
    for (const auto& t : triangles)
        for (std::uint32_t c : t) {
            if (index[c] == ~0u) {
                index[c] = std::uint32_t(out.positions.size() / 3);
                for (int k = 0; k < 3; ++k) out.positions.push_back(float(sums[c][k] / counts[c]));
            }
            out.indices.push_back(index[c]);
        }
    return out;
}

Soup creased(const Soup& soup, double degrees) {
    const std::size_t vertices = soup.positions.size() / 3;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    for (std::size_t t = 0; t + 2 < soup.indices.size(); t += 3) {
        const std::uint32_t a = soup.indices[t], b = soup.indices[t + 1], c = soup.indices[t + 2];
        if (a < vertices && b < vertices && c < vertices) triangles.push_back({a, b, c});
    }
    std::vector<std::array<double, 3>> area, unit;
    for (const auto& [a, b, c] : triangles) {
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = double(soup.positions[3 * b + k]) - soup.positions[3 * a + k];
            e2[k] = double(soup.positions[3 * c + k]) - soup.positions[3 * a + k];
        }
        const std::array<double, 3> n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                      e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        area.push_back(n);
        unit.push_back(len > 0 ? std::array<double, 3>{n[0] / len, n[1] / len, n[2] / len}
                               : std::array<double, 3>{0, 0, 0});
    }
    std::vector<std::vector<std::uint32_t>> around(vertices);
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (std::uint32_t v : triangles[t]) around[v].push_back(std::uint32_t(t));
    const double limit = std::cos(degrees * M_PI / 180) - 1e-9;
    Soup out;
    std::vector<std::vector<std::uint32_t>> made(vertices);  // output vertices of each input vertex
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (std::uint32_t v : triangles[t]) {
            std::array<double, 3> sum{0, 0, 0};
            for (std::uint32_t u : around[v]) {
                const double d = unit[u][0] * unit[t][0] + unit[u][1] * unit[t][1] + unit[u][2] * unit[t][2];
                if (u == t || d >= limit)
                    for (int k = 0; k < 3; ++k) sum[k] += area[u][k];
            }
            const double len = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
            std::array<float, 3> n{0, 0, 0};
            if (len > 0)
                for (int k = 0; k < 3; ++k) n[k] = float(sum[k] / len);
            std::uint32_t index = ~0u;
            for (std::uint32_t m : made[v])
                if (out.normals[3 * m] == n[0] && out.normals[3 * m + 1] == n[1] && out.normals[3 * m + 2] == n[2])
                    index = m;
            if (index == ~0u) {
                index = std::uint32_t(out.positions.size() / 3);
                for (int k = 0; k < 3; ++k) out.positions.push_back(soup.positions[3 * v + k]);
                out.normals.insert(out.normals.end(), n.begin(), n.end());
                made[v].push_back(index);
            }
            out.indices.push_back(index);
        }
    return out;
}

}  // namespace reference

// Equal to the bit: the first place two arrays differ, if any.
template <class T>
testing::AssertionResult same_bits(const std::vector<T>& got, const std::vector<T>& want) {
    if (got.size() != want.size())
        return testing::AssertionFailure() << got.size() << " values, not " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want[i]))
            return testing::AssertionFailure() << "at " << i << ": " << got[i] << ", not " << want[i];
    return testing::AssertionSuccess();
}

testing::AssertionResult same_soup(const Soup& got, const Soup& want) {
    if (auto r = same_bits(got.positions, want.positions); !r) return r << " (positions)";
    if (auto r = same_bits(got.normals, want.normals); !r) return r << " (normals)";
    if (auto r = same_bits(got.indices, want.indices); !r) return r << " (indices)";
    return testing::AssertionSuccess();
}

// Points anywhere in a box and triangles over any of them: far apart
// corners, a corner twice, and some indices past the points.
Soup scattered(std::uint32_t points, std::uint32_t triangles, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> along(-1.0f, 1.0f);
    Soup s;
    for (std::uint32_t i = 0; i < 3 * points; ++i) s.positions.push_back(along(random));
    std::uniform_int_distribution<std::uint32_t> any(0, points + points / 50);
    for (std::uint32_t t = 0; t < triangles; ++t) {
        const std::uint32_t a = any(random), b = any(random);
        s.indices.insert(s.indices.end(), {a, b, t % 17 == 0 ? a : any(random)});
    }
    return s;
}

// A fan of `faces` triangles round a vertex near the origin, its rim going
// in and out and up and down so that its faces differ in size and meet at
// many angles; with `backs`, each face a second time, turned the other way.
// Creased at 180 degrees, a corner at the centre then adds up faces that
// cancel, and what is left shows the order they were added in.
Soup fan(std::uint32_t faces, bool backs) {
    Soup s{{0.37f, -0.21f, 0.013f}, {}, {}};
    for (std::uint32_t i = 0; i < faces; ++i) {
        const double around = 2 * M_PI * i / faces, out = 1 + 0.3 * std::sin(7.3 * i);
        s.positions.insert(s.positions.end(), {float(out * std::cos(around)), float(out * std::sin(around)),
                                               float(0.4 * std::sin(3.7 * i))});
        s.indices.insert(s.indices.end(), {0, i + 1, (i + 1) % faces + 1});
    }
    if (backs)
        for (std::uint32_t i = 0; i < faces; ++i) s.indices.insert(s.indices.end(), {0, (i + 1) % faces + 1, i + 1});
    return s;
}

// A column-major matrix turning by `angle` about z, scaling by `scale` and
// moving by (x, y, z).
std::array<float, 16> turned(double angle, float scale, float x, float y, float z) {
    const auto c = float(scale * std::cos(angle)), s = float(scale * std::sin(angle));
    return {c, s, 0, 0, -s, c, 0, 0, 0, 0, scale, 0, x, y, z, 1};
}

// Many placements of several meshes, small and large, repeated and
// interleaved, with mirrors and turns: the merge and the creasing give what
// the plain account gives, on one thread and on many.
TEST(Proxy, MatchesThePlainAccountBitForBit) {
    const Soup ball = sphere(1.0f, 120, 240), pebble = sphere(0.3f, 6, 12), scatter = scattered(20000, 45000, 7);
    Soup loose = sphere(0.6f, 12, 24);  // points no triangle uses, before and after the used ones
    loose.positions.insert(loose.positions.begin(), {5, 5, 5, -5, -5, -5});
    for (std::uint32_t& v : loose.indices) v += 2;
    loose.positions.insert(loose.positions.end(), {0.1f, 0.2f, 0.3f});
    const std::array<float, 16> mirror{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};

    std::vector<reference::Placed> many_small;
    for (int i = 0; i < 600; ++i)
        many_small.push_back({i % 3 == 2 ? &loose : &pebble,
                              turned(0.37 * i, 1.0f + 0.01f * float(i % 7), 0.11f * float(i % 40) - 2,
                                     0.13f * float(i / 40) - 1, 0.05f * float(i % 5))});
    const struct Case {
        const char* name;
        std::vector<reference::Placed> placements;
        double cell;
    } cases[] = {
        {"one large smooth mesh", {{&ball, IDENTITY}}, 0.013},
        {"scattered triangles, some broken", {{&scatter, IDENTITY}}, 0.05},
        {"large meshes placed and mirrored",
         {{&ball, IDENTITY}, {&scatter, turned(0.5, 0.8f, 0.3f, -0.2f, 0.1f)}, {&ball, mirror},
          {&loose, moved(0.9f, 0.4f, -0.3f)}, {&ball, turned(2.0, 1.5f, -0.7f, 0, 0.2f)}},
         0.021},
        {"hundreds of small placements", many_small, 0.017},
        {"hundreds of small placements, coarse", many_small, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<double, 3> origin{-3.1, -2.7, -2.3};
        const Soup want = reference::merged(c.placements, origin, c.cell);
        ASSERT_GT(want.indices.size(), 3u * 8192) << "more than a block of triangles";
        const Soup want_creased = reference::creased(want, 35);
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            tbb::task_arena arena(threads);
            arena.execute([&] {
                Clustering clustering(origin, c.cell);
                for (const reference::Placed& p : c.placements)
                    clustering.add(p.mesh->positions, p.mesh->indices, p.matrix);
                EXPECT_TRUE(same_soup(clustering.result(), want));
                EXPECT_TRUE(same_soup(creased(want, 35), want_creased));
            });
        }
    }
    // Creased straight from a soup: from the scattered one, broken
    // triangles dropped, corners twice at one vertex, every angle between
    // faces; from fans, up to many faces round one vertex.
    const struct Soups {
        const char* name;
        Soup soup;
    } soups[] = {{"scattered", scatter},
                 {"fan of 64", fan(64, false)},
                 {"fan of 65", fan(65, false)},
                 {"fan of 30 and its back", fan(30, true)},
                 {"fan of 75 and its back", fan(75, true)}};
    for (const Soups& s : soups)
        for (double degrees : {1.0, 35.0, 120.0, 180.0}) {
            SCOPED_TRACE(testing::Message() << s.name << ", " << degrees << " degrees");
            EXPECT_TRUE(same_soup(creased(s.soup, degrees), reference::creased(s.soup, degrees)));
        }
}

// A mean adds its vertices from the first: a cell whose only vertex sits at
// -0 keeps the sign, as adding it to a zero would not.
TEST(Proxy, AMeanKeepsTheSignOfZero) {
    const Soup one{{0, 1, 1, 1, 1, 1, 0, 2, 1}, {0, 1, 2}, {}};
    // x' = -x, and every other term -0 where x is 0.
    const std::array<float, 16> flip{-1,    -0.0f, -0.0f, 0, -0.0f, 1,     -0.0f, 0,
                                     -0.0f, -0.0f, 1,     0, -0.0f, -0.0f, -0.0f, 1};
    Clustering c({-4, -4, -4}, 0.5);
    c.add(one.positions, one.indices, flip);
    const Soup r = c.result();
    const Soup want = reference::merged({{&one, flip}}, {-4, -4, -4}, 0.5);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(want.positions[0]), std::bit_cast<std::uint32_t>(-0.0f));
    EXPECT_TRUE(same_soup(r, want));
}

}  // namespace
