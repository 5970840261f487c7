/*
 * Turns a stone's triangles into a short list of outward planes bounding a convex body. facets()
 * has mesh_is_sound() check the input, turns each triangle's plane away from the vertex average,
 * then runs merged() and keep_supporting() on those planes with looser tolerances until few enough
 * remain. The mesh box's planes go on last. The facet work is done in doubles and narrowed to
 * float in the result.
 */
#include "render/gems.h"

#include <algorithm>
#include <cmath>

namespace vorlik_render::gems {

namespace {

struct Plane {
    double n[3];
    double d;
    double area;
};

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Each triangle joins the first plane that matches in both normal and distance, so the result
// depends on triangle order. Averages are weighted by area: areas 1 and 3 count one quarter and
// three quarters.
std::vector<Plane> merged(const std::vector<Plane>& triangles, double k, double t) {
    std::vector<Plane> out;
    for (const Plane& tp : triangles) {
        Plane* hit = nullptr;
        for (Plane& f : out)
            if (dot3(tp.n, f.n) > k && std::fabs(tp.d - f.d) < t) {
                hit = &f;
                break;
            }
        if (!hit) {
            out.push_back(tp);
            continue;
        }
        const double w = tp.area + hit->area;
        double n[3];
        for (int i = 0; i < 3; ++i) n[i] = (tp.n[i] * tp.area + hit->n[i] * hit->area) / w;
        const double len = std::sqrt(dot3(n, n));
        // Averaging two unit normals can shorten the result, so it is scaled back. A match needs a
        // dot product above k, which stays positive here, so the length cannot be 0.
        for (int i = 0; i < 3; ++i) hit->n[i] = n[i] / len;
        hit->d = (tp.d * tp.area + hit->d * hit->area) / w;
        hit->area = w;
    }
    return out;
}

// Keeps only planes with no vertex in front of them; a NaN drops the plane.
void keep_supporting(std::vector<Plane>& facets, const std::vector<double>& pts, double s) {
    std::erase_if(facets, [&](const Plane& f) {
        for (std::size_t i = 0; i + 2 < pts.size(); i += 3)
            if (!(dot3(f.n, &pts[i]) <= f.d + s)) return true;
        return false;
    });
}

}  // namespace

bool mesh_is_sound(const vorlik_engine::MeshView& mesh) {
    for (float v : mesh.positions)
        if (!std::isfinite(v)) return false;
    const std::size_t vertices = mesh.positions.size() / 3;
    // Indices after the last whole triangle are not checked; facets() does not read them either.
    const std::size_t whole = mesh.indices.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; ++i)
        if (mesh.indices[i] >= vertices) return false;
    return true;
}

Facets facets(const vorlik_engine::MeshView& mesh) {
    Facets out;
    const std::size_t n = mesh.positions.size() / 3;
    if (n == 0 || !mesh_is_sound(mesh)) return out;

    std::vector<double> pts(mesh.positions.begin(), mesh.positions.begin() + long(n * 3));
    double c[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) c[a] += pts[i * 3 + a] / double(n);

    std::vector<Plane> triangles;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const double* A = &pts[mesh.indices[t] * 3];
        const double* B = &pts[mesh.indices[t + 1] * 3];
        const double* C = &pts[mesh.indices[t + 2] * 3];
        const double e1[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
        const double e2[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
        const double m[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double len = std::sqrt(dot3(m, m));
        if (len < 1e-14) continue;
        Plane p{{m[0] / len, m[1] / len, m[2] / len}, 0, len * 0.5};
        p.d = dot3(p.n, A);
        // The vertex average lies in front of the plane, so the winding points inwards; negating
        // normal and distance together keeps the same plane.
        if (p.d < dot3(p.n, c)) {
            for (double& v : p.n) v = -v;
            p.d = -p.d;
        }
        triangles.push_back(p);
    }

    const double dx = double(mesh.max[0]) - mesh.min[0], dy = double(mesh.max[1]) - mesh.min[1],
                 dz = double(mesh.max[2]) - mesh.min[2];
    // The floor of 1e-9 keeps the tolerances above 0 for a box with no extent.
    const double size = std::max(std::max(std::max(std::max(dx, 0.0), dy), dz), 1e-9);
    double k = 0.9995, t = 0.002 * size;
    const double s = 0.001 * size;
    std::vector<Plane> kept;
    // Each pass starts again from the triangles. k runs 0.9995, 0.998, 0.992, 0.968, 0.872 while t
    // doubles, so there are at most five passes; s stays fixed, so looser merging does not let a
    // plane cut deeper into the stone.
    for (;;) {
        kept = merged(triangles, k, t);
        keep_supporting(kept, pts, s);
        if (kept.size() <= 192 || k < 0.9) break;
        k = 1 - 4 * (1 - k);
        t = 2 * t;
    }

    for (const Plane& f : kept) out.planes.push_back({float(f.n[0]), float(f.n[1]), float(f.n[2]), float(f.d)});
    const float margin = 0.0001f;
    out.planes.push_back({1, 0, 0, mesh.max[0] + margin});
    // Rewrites x >= min - margin in the form normal . p <= d: a minimum of -1 gives d = 1.0001.
    out.planes.push_back({-1, 0, 0, margin - mesh.min[0]});
    out.planes.push_back({0, 1, 0, mesh.max[1] + margin});
    out.planes.push_back({0, -1, 0, margin - mesh.min[1]});
    out.planes.push_back({0, 0, 1, mesh.max[2] + margin});
    out.planes.push_back({0, 0, -1, margin - mesh.min[2]});
    if (out.planes.size() > MAX_PLANES) out.planes.resize(MAX_PLANES);
    out.centroid = {float(c[0]), float(c[1]), float(c[2])};
    return out;
}

}  // namespace vorlik_render::gems
