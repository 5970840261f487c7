#include "kernel/stones/gem_model.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

#include "kernel/stones/gem_cut.h"
#include "kernel/stones/round_brilliant.h"

namespace gw {

namespace {

// Triangles (as corner indices) covering a simple counter-clockwise
// polygon: each step cuts off the first corner, counting from the second,
// that is convex and holds no other remaining corner. A polygon that has no
// such corner left (not simple) is finished as a fan.
std::vector<std::array<size_t, 3>> clipEars(const std::vector<Point2>& poly) {
    std::vector<size_t> left(poly.size());
    for (size_t i = 0; i < left.size(); ++i) left[i] = i;
    std::vector<std::array<size_t, 3>> out;
    auto inside = [&](const Point2& p, const Point2& a, const Point2& b, const Point2& c) {
        return cross(b - a, p - a) >= 0 && cross(c - b, p - b) >= 0 && cross(a - c, p - c) >= 0;
    };
    while (left.size() > 3) {
        const size_t n = left.size();
        size_t ear = n;
        for (size_t k = 1; k <= n && ear == n; ++k) {
            const size_t i = k % n;
            const Point2 &a = poly[left[(i + n - 1) % n]], &b = poly[left[i]], &c = poly[left[(i + 1) % n]];
            if (!(cross(b - a, c - b) > 0)) continue;
            bool empty = true;
            for (size_t j = 0; j < n && empty; ++j) {
                if (j == i || j == (i + 1) % n || j == (i + n - 1) % n) continue;
                empty = !inside(poly[left[j]], a, b, c);
            }
            if (empty) ear = i;
        }
        if (ear == n) break;
        out.push_back({left[(ear + n - 1) % n], left[ear], left[(ear + 1) % n]});
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(ear));
    }
    for (size_t j = 1; j + 1 < left.size(); ++j) out.push_back({left[0], left[j], left[j + 1]});
    return out;
}

Point3 at(const Vector2& direction, double radius, double z) {
    return {direction.x * radius, direction.y * radius, z};
}

// The brilliant layout over any outline: eight table corners, eight star
// points and eight lower-girdle tips on rays from the axis, sixteen girdle
// points on the outline itself, one culet. Radii follow the outline, so the
// facets stretch with the cut.
Mesh brilliantLayout(const Loop2& outline, const CutProportions& p) {
    constexpr double c8 = 0.9238795325112867;  // cos(pi/8)
    constexpr double pi = std::numbers::pi;
    const double h = p.table / 2, C = p.crown, P = p.pavilion;
    const double m = (h + 0.5) / 2;
    const double zStar = C * (0.5 - m * c8) / (0.5 - h);
    const double zCulet = -p.girdle - P;
    const double zTip = zCulet + 0.23 * c8 * P;
    auto dir = [](double a) { return Vector2{std::cos(a), std::sin(a)}; };

    Mesh mesh;
    uint32_t table[8], star[8], pav[8], top[16], bottom[16];
    for (int k = 0; k < 8; ++k) {
        const double a = k * pi / 4;
        table[k] = mesh.addVertex(at(dir(a), 2 * h * rayRadius(outline, a), C));
    }
    for (int k = 0; k < 8; ++k) {
        const double a = k * pi / 4 + pi / 8;
        star[k] = mesh.addVertex(at(dir(a), 2 * m * rayRadius(outline, a), zStar));
    }
    for (int k = 0; k < 8; ++k) {
        const double a = k * pi / 4 + pi / 8;
        pav[k] = mesh.addVertex(at(dir(a), 0.23 * rayRadius(outline, a), zTip));
    }
    for (int w = 0; w < 16; ++w) {
        const double a = w * pi / 8;
        const double r = rayRadius(outline, a);
        top[w] = mesh.addVertex(at(dir(a), r, 0));
        bottom[w] = mesh.addVertex(at(dir(a), r, -p.girdle));
    }
    const uint32_t culet = mesh.addVertex(0, 0, zCulet);

    // Each triangle is turned to face away from the middle of the stone's
    // height, which lies inside every one of these layouts.
    const Point3 middle(0, 0, (C + zCulet) / 2);
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
        const Point3 pa = mesh.vertex(a), pb = mesh.vertex(b), pc = mesh.vertex(c);
        const Vector3 n = cross(pb - pa, pc - pa);
        const Point3 g = (pa + pb + pc) / 3.0;
        if (dot(n, g - middle) < 0) std::swap(b, c);
        mesh.addTri(a, b, c);
    };
    auto k8 = [](int k) { return (k + 8) % 8; };
    auto w16 = [](int w) { return (w + 16) % 16; };
    // The table is a fan from table[0] when it is convex. A heart's table
    // (and a marquise's below ratio 1) has reflex corners, where a fan would
    // fold over itself; clipping ears, first ear first, gives the same fan
    // on a convex table and a proper cover on the others.
    std::vector<uint32_t> corners(table, table + 8);
    std::vector<Point2> plan;
    for (uint32_t v : corners) plan.push_back({mesh.vertex(v).x, mesh.vertex(v).y});
    for (const auto& [a, b, c] : clipEars(plan)) tri(corners[a], corners[b], corners[c]);
    for (int k = 0; k < 8; ++k) {
        tri(table[k], table[k8(k + 1)], star[k]);
        tri(table[k], star[k8(k - 1)], top[2 * k]);
        tri(table[k], top[2 * k], star[k]);
        tri(star[k], top[2 * k], top[2 * k + 1]);
        tri(star[k], top[2 * k + 1], top[w16(2 * k + 2)]);
        tri(culet, pav[k8(k - 1)], bottom[2 * k]);
        tri(culet, bottom[2 * k], pav[k]);
        tri(pav[k], bottom[2 * k], bottom[2 * k + 1]);
        tri(pav[k], bottom[2 * k + 1], bottom[w16(2 * k + 2)]);
    }
    for (int w = 0; w < 16; ++w) {
        tri(top[w], top[w16(w + 1)], bottom[w16(w + 1)]);
        tri(top[w], bottom[w16(w + 1)], bottom[w]);
    }
    return mesh;
}

// A ring of a step cut: the outline inset by `inset` on every side at
// height z, its corner cut never more than 0.9 of the shorter half-side so
// that every ring keeps the same number of points.
std::vector<Point3> stepRing(double ratio, double corner, double inset, double z) {
    const double a = 0.5 - inset, b = ratio / 2 - inset;
    const double k = (corner > 0 && corner * 2 * a > 0) ? std::min(corner * 2 * a, 0.9 * std::min(a, b)) : 0;
    std::vector<Point3> ring;
    for (const Point2& p : octagon(a, b, k)) ring.push_back({p.x, p.y, z});
    return ring;
}

Mesh stepCut(double ratio, const CutProportions& p) {
    const double C = p.crown, P = p.pavilion, g = p.girdle, s = (1 - p.table) / 2;
    const double rings[8][2] = {
        {s, C},         {0.55 * s, 0.62 * C},    {0.22 * s, 0.28 * C},    {0, 0},
        {0, -g},        {0.09, -g - 0.35 * P},   {0.21, -g - 0.68 * P},   {0.46, -g - P},
    };
    std::vector<std::vector<Point3>> loft;
    for (const auto& r : rings) loft.push_back(stepRing(ratio, p.corner, r[0], r[1]));
    return loftRings(loft);
}

std::mutex& cacheMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, GemCut, std::less<>>& cache() {
    static std::map<std::string, GemCut, std::less<>> entries;
    return entries;
}

}  // namespace

Mesh loftRings(const std::vector<std::vector<Point3>>& rings) {
    Mesh mesh;
    if (rings.size() < 2 || rings.front().empty()) return mesh;
    const size_t n = rings.front().size();
    for (const auto& ring : rings)
        if (ring.size() != n) return mesh;

    std::vector<std::vector<uint32_t>> index;
    index.reserve(rings.size());
    for (const auto& ring : rings) {
        std::vector<uint32_t>& ids = index.emplace_back();
        for (const Point3& p : ring) ids.push_back(mesh.addVertex(p));
    }
    for (size_t r = 1; r < rings.size(); ++r) {
        const auto& p = index[r - 1];
        const auto& c = index[r];
        for (size_t j = 0; j < n; ++j) {
            const size_t k = (j + 1) % n;
            mesh.addTri(p[j], p[k], c[k]);
            mesh.addTri(p[j], c[k], c[j]);
        }
    }
    auto centroid = [](const std::vector<Point3>& ring) {
        Point3 sum;
        for (const Point3& p : ring) sum += p;
        return sum / static_cast<double>(ring.size());
    };
    const uint32_t first = mesh.addVertex(centroid(rings.front()));
    for (size_t j = 0; j < n; ++j) mesh.addTri(first, index.front()[(j + 1) % n], index.front()[j]);
    const uint32_t last = mesh.addVertex(centroid(rings.back()));
    for (size_t j = 0; j < n; ++j) mesh.addTri(last, index.back()[j], index.back()[(j + 1) % n]);
    if (mesh.signedVolume() < 0) mesh.flip();
    return mesh;
}

std::optional<GemCut> buildGemCut(std::string_view cut, double ratio, std::string* error) {
    GemCut g;
    g.name = gemCutName(cut);
    g.ratio = gemCutRatio(g.name, ratio);
    if (!gemCutRatioOk(g.name, g.ratio, ratio, error)) return std::nullopt;
    g.key = gemCutKey(g.name, g.ratio);
    g.outline = outlineFor(g.name, g.ratio);
    g.outlineIndex = rayIndex(g.outline);
    const CutProportions& p = cutProportions(g.name);
    g.crown = p.crown;
    g.girdle = p.girdle;
    g.pavilion = p.pavilion;
    switch (p.family) {
    case CutFamily::RoundBrilliant: g.mesh = roundBrilliantMesh(GemProportions{}); break;
    case CutFamily::BrilliantLayout: g.mesh = brilliantLayout(g.outline, p); break;
    case CutFamily::StepCut: g.mesh = stepCut(g.ratio, p); break;
    }
    return g;
}

const GemCut* gemCut(std::string_view cut, double ratio, std::string* error) {
    const std::string name = gemCutName(cut);
    const double built = gemCutRatio(name, ratio);
    if (!gemCutRatioOk(name, built, ratio, error)) return nullptr;
    const std::string key = gemCutKey(name, built);

    // Held through building too: a model is made once, and a second request
    // for the same key waits for it rather than building it again.
    std::lock_guard<std::mutex> lock(cacheMutex());
    auto& entries = cache();
    if (auto found = entries.find(key); found != entries.end()) return &found->second;
    std::optional<GemCut> made = buildGemCut(name, built, error);
    if (!made) return nullptr;
    return &entries.emplace(key, std::move(*made)).first->second;
}

double outlineRadius(const GemCut& cut, double angle) {
    return cut.outlineIndex.empty() ? rayRadius(cut.outline, angle) : indexedRayRadius(cut.outlineIndex, angle);
}

}  // namespace gw
