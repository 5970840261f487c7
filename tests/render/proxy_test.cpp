#include "render/proxy.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <map>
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
    Clustering c({-0.5, -0.5, -0.5}, 0.1);
    c.add(one.positions, one.indices, IDENTITY);
    c.add(one.positions, Indices{1, 2, 0}, IDENTITY);             // the same triangle, started elsewhere
    c.add(one.positions, Indices{0, 1, 7, 0, 0, 1}, IDENTITY);     // an index past the points; a sliver
    const Soup r = c.result();
    EXPECT_EQ(r.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(r.positions, one.positions);
    // The other turning sense is another triangle (the back of a thin wall).
    c.add(one.positions, Indices{0, 2, 1}, IDENTITY);
    EXPECT_EQ(c.result().indices.size(), 6u);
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

}  // namespace
