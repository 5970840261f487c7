/*
 * Turns flat islands and half profiles into triangle meshes and B-reps. The region overloads only
 * split the region into islands and hand them on; the island versions do the work, one solid per
 * island. The mesh path triangulates a cap and stitches walls to the same vertices, while the
 * B-rep path trims a plane, sweeps it upward and then fixes its direction, calling the mesh path
 * when the caller wants both. Revolves build rings or a surface from a profile's points, taking x
 * as radius and y as height. Nothing is kept between calls, and failure shows as an empty or
 * shorter result.
 */
#include "kernel/recipe/solid_builders.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

#include "kernel/base/plane.h"
#include "kernel/geometry/triangulate.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/rev_surface.h"
#include "kernel/regions/region_islands.h"

namespace gw {

namespace {

using Tri = std::array<uint32_t, 3>;

// Cap triangles of one island by constrained Delaunay, as flat indices, when
// every corner it returns is one of the island's points (on the 1e-4 grid).
// Empty when it fails or adds points of its own.
std::vector<Tri> delaunayCap(const Loops2& polygon, const std::vector<Point2>& flat) {
    auto tris = triangulateDelaunay(polygon, 4);
    if (!tris) return {};
    using Key = std::pair<long long, long long>;
    // Snaps a point to the 1e-4 grid so corners can be matched by integers rather than by exact
    // doubles: x = 1.23456 becomes 12346.
    auto keyOf = [](const Point2& p, Key& key) {
        const double x = p.x * 10000, y = p.y * 10000;
        // Written as a negated comparison so that NaN is refused too. It must come before llround,
        // whose result is not defined for values outside long long.
        if (!(std::fabs(x) < 9e18) || !(std::fabs(y) < 9e18)) return false;
        key = {std::llround(x), std::llround(y)};
        return true;
    };
    std::map<Key, uint32_t> index;
    Key key;
    // When two points share a grid cell the later index replaces the earlier one.
    for (size_t i = 0; i < flat.size(); ++i)
        if (keyOf(flat[i], key)) index[key] = static_cast<uint32_t>(i);
    std::vector<Tri> out;
    out.reserve(tris->size());
    for (const auto& t : *tris) {
        Tri tri;
        for (size_t k = 0; k < 3; ++k) {
            if (!keyOf(t[k], key)) return {};
            auto it = index.find(key);
            // One unknown corner discards the whole triangulation, since the caps may only use
            // vertices that the walls also use.
            if (it == index.end()) return {};
            tri[k] = it->second;
        }
        out.push_back(tri);
    }
    return out;
}

// An empty profile passes, so callers deal with length themselves.
bool finiteProfile(const Profile& profile) {
    return std::all_of(profile.points.begin(), profile.points.end(),
                       [](const Point2& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

}  // namespace

Mesh extrudeRegionMesh(const Region& region, double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return Mesh();
    return extrudeRegionMesh(islands(region), a, b);
}

Mesh extrudeRegionMesh(const std::vector<Island>& parts, double a, double b) {
    Mesh mesh;
    if (!std::isfinite(a) || !std::isfinite(b)) return mesh;
    // Sorting the heights makes a = 5, b = 2 the same solid as a = 2, b = 5. The mesh narrows them
    // to float, whereas the B-rep path keeps doubles.
    const float zlo = static_cast<float>(std::min(a, b));
    const float zhi = static_cast<float>(std::max(a, b));
    for (const Island& island : parts) {
        Loops2 polygon;
        polygon.reserve(1 + island.holes.size());
        polygon.push_back(island.outer);
        polygon.insert(polygon.end(), island.holes.begin(), island.holes.end());

        std::vector<Point2> flat;
        // These run in step with `flat`: entry i of all three belongs to the same loop point, so a
        // cap triangle's indices work for either height.
        std::vector<uint32_t> bottom, top;  // by flat index
        for (const Loop2& loop : polygon)
            for (const Point2& p : loop) {
                bottom.push_back(mesh.addVertex(p.x, p.y, zlo));
                top.push_back(mesh.addVertex(p.x, p.y, zhi));
                flat.push_back(p);
            }

        std::vector<Tri> cap = triangulatePolygon(polygon);
        // A complete cover of N points in R loops has N + 2R - 4 triangles;
        // fewer means ear clipping gave up somewhere.
        const long long expected = static_cast<long long>(flat.size()) + 2 * static_cast<long long>(polygon.size()) - 4;
        if (static_cast<long long>(cap.size()) != expected) {
            std::vector<Tri> alt = delaunayCap(polygon, flat);
            // The second attempt wins only if it covers more, so a partial cap is kept when the
            // fallback returns nothing.
            if (alt.size() > cap.size()) cap = std::move(alt);
        }

        for (Tri t : cap) {
            const Point2 &pi = flat[t[0]], &pj = flat[t[1]], &pk = flat[t[2]];
            // Makes the triangle counter-clockwise from above. The top cap uses it as it stands
            // and the bottom cap reverses it, so that each faces away from the solid.
            if (cross(pj - pi, pk - pi) < 0) std::swap(t[1], t[2]);
            mesh.addTri(top[t[0]], top[t[1]], top[t[2]]);
            mesh.addTri(bottom[t[0]], bottom[t[2]], bottom[t[1]]);
        }
        // Outer loops run counter-clockwise and holes clockwise, so these
        // walls face away from the metal without a check.
        size_t base = 0;
        for (const Loop2& loop : polygon) {
            const size_t n = loop.size();
            for (size_t j = 0; j < n; ++j) {
                const size_t J = base + j, N = base + (j + 1) % n;
                mesh.addTri(bottom[J], bottom[N], top[N]);
                mesh.addTri(bottom[J], top[N], top[J]);
            }
            base += n;
        }
    }
    return mesh;
}

std::vector<std::shared_ptr<Brep>> extrudeRegionBreps(const Region& region, double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return {};
    return extrudeRegionBreps(islands(region), a, b);
}

namespace {

// The breps of extrudeRegionBreps; each one's island extruded as a mesh
// too when `meshes` is given.
std::vector<std::shared_ptr<Brep>> regionBreps(const std::vector<Island>& parts, double a, double b,
                                               std::vector<Mesh>* meshes) {
    std::vector<std::shared_ptr<Brep>> out;
    if (!std::isfinite(a) || !std::isfinite(b)) return out;
    const double zlo = std::min(a, b), zhi = std::max(a, b);
    const double h = zhi - zlo;
    out.reserve(parts.size());
    for (const Island& island : parts) {
        const Plane plane(Point3(0, 0, zlo), Vector3::zAxis());
        auto outer = polylineCurve(island.outer, zlo, true);
        std::unique_ptr<Brep> face = brepTrimmedPlane(plane, *outer);
        if (!face) continue;
        bool holesOk = true;
        for (const Loop2& hole : island.holes) {
            auto curve = polylineCurve(hole, zlo, true);
            // After one failure the && stops further loops from being added, and the island is
            // then dropped rather than built with a hole missing.
            holesOk = holesOk && face->newPlanarFaceLoop(0, LoopType::Inner, {curve.get()});
        }
        if (!holesOk) continue;
        face->setTrimIsoFlags();
        face->setTrimTypeFlags();
        std::unique_ptr<Brep> solid = brepExtrude(*face, Vector3(0, 0, h), true);
        if (!solid) continue;
        // The bottom face must look down; one face tells for the whole solid.
        for (const BrepFace& f : solid->faces) {
            const Surface& s = *solid->surfaces[static_cast<size_t>(f.surface)];
            const BoundingBox box = s.boundingBox();
            // Only a face lying wholly at the lower height passes; a wall also reaches zhi, so its
            // box fails the second test.
            if (std::fabs(box.min.z - zlo) > 1e-6 || std::fabs(box.max.z - zlo) > 1e-6) continue;
            Vector3 n = s.normalAt(s.domain(0).mid(), s.domain(1).mid());
            // The surface normal ignores the face's own direction, so a reversed face needs it
            // negated before the test.
            if (f.reversed) n = -n;
            if (n.z > 0) solid->flip();
            break;
        }
        out.push_back(std::shared_ptr<Brep>(std::move(solid)));
        // Reached only once the brep is accepted, which keeps meshes[i] paired with out[i] when
        // islands are skipped.
        if (meshes) meshes->push_back(extrudeRegionMesh(std::vector<Island>{island}, a, b));
    }
    return out;
}

}  // namespace

std::vector<std::shared_ptr<Brep>> extrudeRegionBreps(const std::vector<Island>& parts, double a, double b) {
    return regionBreps(parts, a, b, nullptr);
}

std::vector<std::shared_ptr<Brep>> extrudeRegionBreps(const std::vector<Island>& parts, double a, double b,
                                                      std::vector<Mesh>& meshes) {
    // Leftover entries would shift the pairing with the returned breps.
    meshes.clear();
    return regionBreps(parts, a, b, &meshes);
}

std::unique_ptr<PolylineCurve> polylineCurve(const std::vector<Point2>& path, double z, bool closed) {
    std::vector<Point3> pts;
    pts.reserve(path.size() + 1);
    for (const Point2& p : path) pts.emplace_back(p.x, p.y, z);
    // A closed square of 4 points becomes 5, the last equal to the first.
    if (closed && !path.empty()) pts.push_back(pts.front());
    return std::make_unique<PolylineCurve>(std::move(pts));
}

Mesh revolveMesh(const Profile& profile, int segments) {
    Mesh mesh;
    if (!finiteProfile(profile)) return mesh;
    const int n = std::clamp(segments, 6, kMaxRevolveSegments);
    // Sharing one table of angles lines every ring up vertex for vertex, which `band` relies on.
    std::vector<double> cosines(static_cast<size_t>(n)), sines(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double theta = i * 2 * std::numbers::pi / n;
        cosines[static_cast<size_t>(i)] = std::cos(theta);
        sines[static_cast<size_t>(i)] = std::sin(theta);
    }
    const uint32_t un = static_cast<uint32_t>(n);
    auto ring = [&](const Point2& p) {
        const uint32_t first = static_cast<uint32_t>(mesh.vertexCount());
        for (size_t i = 0; i < cosines.size(); ++i) mesh.addVertex(p.x * cosines[i], p.x * sines[i], p.y);
        return first;
    };
    auto band = [&](uint32_t r0, uint32_t r1) {
        for (uint32_t j = 0; j < un; ++j) {
            // The wrap joins the last step to the ring's first vertex, so no seam vertices are
            // doubled: with 6 steps, j = 5 pairs with 0.
            const uint32_t m = (j + 1) % un;
            mesh.addTri(r0 + j, r0 + m, r1 + m);
            mesh.addTri(r0 + j, r1 + m, r1 + j);
        }
    };
    const auto& pts = profile.points;
    if (profile.closed) {
        if (pts.empty()) return mesh;
        std::vector<uint32_t> rings;
        for (const Point2& p : pts) rings.push_back(ring(p));
        for (size_t k = 0; k < rings.size(); ++k) band(rings[k], rings[(k + 1) % rings.size()]);
    } else {
        // The end points supply only pole heights, their x being ignored, so at least one point
        // must remain between them for a ring. Three points at 6 steps give 8 vertices and 12
        // triangles, with no bands.
        if (pts.size() < 3) return mesh;
        const uint32_t poleA = mesh.addVertex(0, 0, pts.front().y);
        std::vector<uint32_t> rings;
        for (size_t k = 1; k + 1 < pts.size(); ++k) rings.push_back(ring(pts[k]));
        const uint32_t poleB = mesh.addVertex(0, 0, pts.back().y);
        // The two fans wind in opposite senses so that each runs its shared ring edges against the
        // neighbouring band. This consistency is what lets a single flip of the whole mesh correct
        // the direction.
        for (uint32_t j = 0; j < un; ++j) mesh.addTri(poleA, rings.front() + (j + 1) % un, rings.front() + j);
        for (size_t k = 0; k + 1 < rings.size(); ++k) band(rings[k], rings[k + 1]);
        for (uint32_t j = 0; j < un; ++j) mesh.addTri(poleB, rings.back() + j, rings.back() + (j + 1) % un);
    }
    // Profiles come in either direction; the volume tells which way is out.
    if (mesh.signedVolume() < 0) mesh.flip();
    return mesh;
}

std::shared_ptr<Brep> revolveBrep(const Profile& profile) {
    if (!finiteProfile(profile)) return nullptr;
    std::vector<Point3> pts;
    // Stands the profile up in the xz plane: (r, h) becomes (r, 0, h), ready to turn about z.
    for (const Point2& p : profile.points) pts.emplace_back(p.x, 0, p.y);
    if (profile.closed && !pts.empty()) pts.push_back(pts.front());
    RevSurface surface;
    surface.profile = std::make_unique<PolylineCurve>(std::move(pts));
    surface.axis = Line(Point3(0, 0, 0), Point3(0, 0, 1));
    surface.angle = Interval(0, 2 * std::numbers::pi);
    surface.t = Interval(0, 2 * std::numbers::pi);
    std::unique_ptr<Brep> brep = brepRevSurface(surface, false, false);
    if (!brep) return nullptr;
    return std::shared_ptr<Brep>(std::move(brep));
}

std::shared_ptr<Brep> meshToBrep(const Mesh& mesh) {
    if (mesh.empty()) return nullptr;
    MeshRecord record;
    record.vertices.reserve(mesh.vertexCount());
    record.faces.reserve(mesh.triangleCount());
    // Vertices are copied in order, so the triangle indices carry over unchanged.
    for (size_t i = 0; i < mesh.vertexCount(); ++i)
        record.vertices.push_back({mesh.positions[3 * i], mesh.positions[3 * i + 1], mesh.positions[3 * i + 2]});
    for (size_t t = 0; t < mesh.triangleCount(); ++t)
        record.addTriangle(static_cast<int32_t>(mesh.indices[3 * t]), static_cast<int32_t>(mesh.indices[3 * t + 1]),
                           static_cast<int32_t>(mesh.indices[3 * t + 2]));
    if (!record.isValid()) return nullptr;
    std::unique_ptr<Brep> brep = brepFromMesh(record);
    if (!brep) return nullptr;
    // The faces meet exactly at the mesh's own vertices (a vertex keeps the
    // tolerance of a corner moved onto its face's rectangle side).
    for (BrepEdge& e : brep->edges) e.tolerance = 0;
    for (BrepTrim& t : brep->trims) t.tolerance[0] = t.tolerance[1] = 0;
    return std::shared_ptr<Brep>(std::move(brep));
}

}  // namespace gw
