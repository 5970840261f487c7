/*
 * Computes the heights of a round brilliant from its proportions, places its vertices ring by
 * ring, then joins them into facets by index. The index formulas repeat the order in which
 * vertices are added, so the two must change together. Winding is left to addFacet, which is why
 * corners may be listed in either direction around a facet.
 */
#include "kernel/stones/round_brilliant.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace gw {

namespace {

double tanDegrees(double degrees) { return std::tan(degrees * std::numbers::pi / 180.0); }

// Adds one facet polygon as a fan, turned so that it faces away from `middle`.
// The test uses the vertices as stored (floats), so the orientation agrees
// with what the mesh's own measures will see.
void addFacet(Mesh& mesh, std::initializer_list<uint32_t> polygon, const Point3& middle) {
    std::vector<uint32_t> v(polygon);
    if (v.size() < 3) return;
    Point3 centroid;
    for (uint32_t i : v) centroid += mesh.vertex(i);
    centroid /= static_cast<double>(v.size());
    const Point3 p0 = mesh.vertex(v[0]);
    // The first three corners give the normal for the whole polygon, so they must not lie on one
    // line and the polygon must be flat.
    const Vector3 n = cross(mesh.vertex(v[1]) - p0, mesh.vertex(v[2]) - p0);
    if (dot(n, centroid - middle) < 0) std::reverse(v.begin(), v.end());
    // A polygon of n corners gives n - 2 triangles, six for the table; the fan needs it convex.
    for (size_t j = 0; j + 2 < v.size(); ++j) mesh.addTri(v[0], v[j + 1], v[j + 2]);
}

}  // namespace

double GemProportions::crownHeight() const { return (0.5 - table / 2) * tanDegrees(crownAngle); }

double GemProportions::pavilionDepth() const { return 0.5 * tanDegrees(pavilionAngle); }

Mesh roundBrilliantMesh(const GemProportions& proportions) {
    constexpr double c22 = 0.9238795325112867;  // cos 22.5 degrees
    constexpr double degree = std::numbers::pi / 180.0;
    const double b = proportions.table / 2;
    // Radial width of the crown, 0.215 for a table of 0.57. It is a divisor below, so the table
    // must be smaller than 1.
    const double g = 0.5 - b;
    const double hc = proportions.crownHeight();
    const double e = proportions.girdle;
    const double pd = proportions.pavilionDepth();
    const double zc = -e - pd;
    const double l = b + g / 2;
    // The main facet falls from hc at radius b to 0 at radius 0.5. A star point sits 22.5 degrees
    // off that facet's centre line, so its distance along the line is l * c22: about 0.363 by
    // default, giving a height near 0.094.
    const double zStar = hc * (0.5 - l * c22) / g;
    const double q = 0.5 * (1 - 0.77);
    // Same projection on the pavilion main facet, which rises from the culet to the girdle bottom
    // at radius 0.5.
    const double zTip = zc + pd * (q * c22 / 0.5);

    Mesh mesh;
    auto ringPoint = [&](double angleDegrees, double radius, double z) {
        const double a = angleDegrees * degree;
        return mesh.addVertex(radius * std::cos(a), radius * std::sin(a), z);
    };
    // Indices follow from the order of creation: T, S, P per k, then U, L per
    // i, then the culet.
    for (int k = 0; k < 8; ++k) {
        ringPoint(45.0 * k, b, hc);
        ringPoint(45.0 * k + 22.5, l, zStar);
        ringPoint(45.0 * k + 22.5, q, zTip);
    }
    for (int i = 0; i < 16; ++i) {
        ringPoint(22.5 * i, 0.5, 0);
        ringPoint(22.5 * i, 0.5, -e);
    }
    // Index 56, after 8 * 3 ring points and 16 * 2 girdle points.
    const uint32_t C = mesh.addVertex(0, 0, zc);
    // Adding 8 keeps k - 1 valid at k = 0: S(-1) is S(7), index 22.
    auto T = [](int k) { return static_cast<uint32_t>(3 * ((k + 8) % 8)); };
    auto S = [](int k) { return static_cast<uint32_t>(3 * ((k + 8) % 8) + 1); };
    auto P = [](int k) { return static_cast<uint32_t>(3 * ((k + 8) % 8) + 2); };
    // Wraps upwards only: U(16) is U(0), but a negative i would give a wrong index.
    auto U = [](int i) { return static_cast<uint32_t>(24 + 2 * (i % 16)); };
    auto L = [](int i) { return static_cast<uint32_t>(25 + 2 * (i % 16)); };

    const Point3 middle(0, 0, (hc + zc) / 2);
    addFacet(mesh, {T(0), T(1), T(2), T(3), T(4), T(5), T(6), T(7)}, middle);
    for (int k = 0; k < 8; ++k) {
        addFacet(mesh, {T(k), T(k + 1), S(k)}, middle);
        addFacet(mesh, {T(k), S(k - 1), U(2 * k), S(k)}, middle);
        addFacet(mesh, {S(k), U(2 * k), U(2 * k + 1)}, middle);
        addFacet(mesh, {S(k), U(2 * k + 1), U(2 * k + 2)}, middle);
        addFacet(mesh, {C, P(k - 1), L(2 * k), P(k)}, middle);
        addFacet(mesh, {P(k), L(2 * k), L(2 * k + 1)}, middle);
        addFacet(mesh, {P(k), L(2 * k + 1), L(2 * k + 2)}, middle);
    }
    for (int i = 0; i < 16; ++i) addFacet(mesh, {U(i), U(i + 1), L(i + 1), L(i)}, middle);
    return mesh;
}

}  // namespace gw
