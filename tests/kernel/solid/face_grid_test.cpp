#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <functional>
#include <map>
#include <tuple>

#include "kernel/base/plane.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/face_grid.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {
namespace {

// Breps as another program writes them: NURBS faces, no render meshes.
std::unique_ptr<Brep> bare(const Shape& shape) {
    std::unique_ptr<Brep> brep = std::move(toBreps(shape).at(0));
    for (BrepFace& f : brep->faces) f.renderMesh.reset();
    return brep;
}

// A free-form bicubic patch with knots both ways; its edges are its own.
std::unique_ptr<Brep> wavyPatch() {
    NurbsSurface wavy(3, false, 4, 4, 8, 7);
    wavy.makeClampedUniformKnotVector(0);
    wavy.makeClampedUniformKnotVector(1);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 7; ++j) wavy.setCV(i, j, Point3(i * 1.5, j * 1.5, ((i + 2 * j) % 3) * 1.2 - (i % 2) * 0.7));
    return wavy.brepForm();
}

std::unique_ptr<Brep> brepBox() {
    const PolylineCurve square({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
    return brepExtrude(*brepTrimmedPlane(Plane(), square), Vector3(0, 0, 10), true);
}

Point3 at(const MeshRecord& m, int32_t v) {
    const auto& f = m.vertices[std::size_t(v)];
    return Point3{f[0], f[1], f[2]};
}

// Edges of the mesh with vertices welded where they lie at one point:
// every edge used exactly twice, once each way, is a closed surface.
bool closedWhenWelded(const MeshRecord& m) {
    std::map<std::tuple<float, float, float>, int> weld;
    std::vector<int> id(m.vertices.size());
    for (std::size_t k = 0; k < m.vertices.size(); ++k)
        id[k] = weld.try_emplace({m.vertices[k][0], m.vertices[k][1], m.vertices[k][2]}, int(weld.size())).first->second;
    std::map<std::pair<int, int>, int> uses;
    for (const MeshRecord::Face& f : m.faces)
        for (int k = 0; k < 3; ++k) ++uses[{id[std::size_t(f.vi[std::size_t(k)])], id[std::size_t(f.vi[std::size_t((k + 1) % 3)])]}];
    for (const auto& [edge, count] : uses) {
        if (count != 1) return false;
        const auto back = uses.find({edge.second, edge.first});
        if (back == uses.end() || back->second != 1) return false;
    }
    return true;
}

// Triangle centres and edge middles, where chords stray furthest.
double largestDeviation(const MeshRecord& m, const std::function<double(const Point3&)>& distance) {
    double worst = 0;
    for (const MeshRecord::Face& t : m.faces) {
        const Point3 a = at(m, t.vi[0]), b = at(m, t.vi[1]), c = at(m, t.vi[2]);
        for (const Point3& p : {(a + b + c) / 3, (a + b) / 2, (b + c) / 2, (c + a) / 2}) worst = std::max(worst, distance(p));
    }
    return worst;
}

double volumeOf(const MeshRecord& m) {
    double v = 0;
    for (const MeshRecord::Face& t : m.faces)
        v += dot(at(m, t.vi[0]).asVector(), cross(at(m, t.vi[1]).asVector(), at(m, t.vi[2]).asVector())) / 6;
    return v;
}

TEST(FaceGrid, WhichFacesAreMeshedOffTheirGrid) {
    struct Case {
        const char* name;
        std::unique_ptr<Brep> brep;
        bool meshable;
    };
    Case cases[] = {
        {"ring (two seams)", bare(torus(Plane(), 4, 0.8)), true},
        {"sphere (a seam and two poles)", bare(sphere(Point3(0, 0, 0), 1)), true},
        {"bare patch (its own edges)", wavyPatch(), true},
        {"box side (edges shared)", brepBox(), false},
        {"trimmed plane", brepTrimmedPlane(Plane(), PolylineCurve({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}})), false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.brep) << c.name;
        EXPECT_EQ(gridMeshable(*c.brep, 0), c.meshable) << c.name;
        const std::unique_ptr<MeshRecord> mesh = gridFaceMesh(*c.brep, 0, {0.002, 0.09, 0.02});
        EXPECT_EQ(mesh != nullptr, c.meshable) << c.name;
    }
    EXPECT_FALSE(gridMeshable(*wavyPatch(), 1));
    EXPECT_FALSE(gridMeshable(*wavyPatch(), -1));
    // A hole makes a face the kernel mesher's.
    std::unique_ptr<Brep> holed = wavyPatch();
    const int loop = holed->newLoop(LoopType::Inner, 0);
    holed->loops[std::size_t(loop)].trims = holed->loops[std::size_t(holed->faces[0].loops[0])].trims;
    EXPECT_FALSE(gridMeshable(*holed, 0));
}

// Closed surfaces mesh closed (seams share their points, a pole is one
// vertex), within the deflection, with normals out of the solid on the
// winding's side, and measure as the kernel mesher's mesh of the same
// analytic solid does.
TEST(FaceGrid, ClosedSurfacesMeshClosedWithinTheDeflection) {
    struct Case {
        const char* name;
        std::unique_ptr<Brep> brep;
        TopoDS_Shape analytic;
        std::function<double(const Point3&)> distance;
        std::function<Vector3(const Point3&)> outward;
    };
    auto ringDistance = [](const Point3& p) {
        const double rho = std::hypot(p.x, p.y) - 4;
        return std::fabs(std::hypot(rho, p.z) - 0.8);
    };
    auto ringOutward = [](const Point3& p) {
        const double r = std::hypot(p.x, p.y);
        return Vector3(p.x - 4 * p.x / r, p.y - 4 * p.y / r, p.z);
    };
    auto sphereDistance = [](const Point3& p) { return std::fabs(p.asVector().length() - 1); };
    auto sphereOutward = [](const Point3& p) { return p.asVector(); };
    Case cases[] = {
        {"ring", bare(torus(Plane(), 4, 0.8)), BRepPrimAPI_MakeTorus(4, 0.8).Shape(), ringDistance, ringOutward},
        {"sphere", bare(sphere(Point3(0, 0, 0), 1)), BRepPrimAPI_MakeSphere(1).Shape(), sphereDistance, sphereOutward},
    };
    for (Case& c : cases) {
        for (const double deflection : {0.002, 0.008, 0.05}) {
            const std::unique_ptr<MeshRecord> m = gridFaceMesh(*c.brep, 0, {deflection, 0.09, 0.02});
            ASSERT_TRUE(m) << c.name;
            ASSERT_TRUE(m->isValid()) << c.name;
            EXPECT_TRUE(closedWhenWelded(*m)) << c.name << " " << deflection;
            EXPECT_LE(largestDeviation(*m, c.distance), deflection) << c.name << " " << deflection;
            bool normalsOut = true, windingOut = true;
            for (std::size_t k = 0; k < m->vertices.size(); ++k) {
                const Vector3 n(m->normals[k][0], m->normals[k][1], m->normals[k][2]);
                normalsOut = normalsOut && dot(n, c.outward(at(*m, int32_t(k)))) > 0;
            }
            for (std::size_t k = 0; k < m->faces.size(); ++k) {
                const Vector3 n(m->faceNormals[k][0], m->faceNormals[k][1], m->faceNormals[k][2]);
                const MeshRecord::Face& f = m->faces[k];
                windingOut = windingOut && dot(n, c.outward((at(*m, f.vi[0]) + at(*m, f.vi[1]) + at(*m, f.vi[2])) / 3)) > 0;
            }
            EXPECT_TRUE(normalsOut) << c.name;
            EXPECT_TRUE(windingOut) << c.name;
        }
        // Against the kernel mesher's standard mesh of the analytic solid.
        Brep meshed(*c.brep);
        ASSERT_EQ(meshMissing(meshed, MeshDensity::Standard, true), 1);
        const MeshRecord& m = *meshed.faces[0].renderMesh;
        double area = 0;
        for (const MeshRecord::Face& t : m.faces)
            area += 0.5 * cross(at(m, t.vi[1]) - at(m, t.vi[0]), at(m, t.vi[2]) - at(m, t.vi[0])).length();
        const ShapeMeshMeasure ours{area, volumeOf(m), true};
        EXPECT_TRUE(sameMeshMeasure(ours, shapeMeshMeasure(c.analytic), true)) << c.name;
    }
}

// A reversed face winds and points the other way; the points stay.
TEST(FaceGrid, ReversedFaceTurnsOver) {
    std::unique_ptr<Brep> ring = bare(torus(Plane(), 4, 0.8));
    const std::unique_ptr<MeshRecord> out = gridFaceMesh(*ring, 0, {0.008, 0.09, 0.02});
    ring->faces[0].reversed = !ring->faces[0].reversed;
    const std::unique_ptr<MeshRecord> in = gridFaceMesh(*ring, 0, {0.008, 0.09, 0.02});
    ASSERT_TRUE(out && in);
    EXPECT_EQ(out->vertices, in->vertices);
    ASSERT_EQ(out->faces.size(), in->faces.size());
    EXPECT_NEAR(volumeOf(*out), -volumeOf(*in), 1e-9);
    for (std::size_t k = 0; k < out->normals.size(); ++k)
        EXPECT_EQ(out->normals[k][0], -in->normals[k][0]);
}

// The patch's own edges are sampled within the deflection too, and the
// grid is the same whatever the number of threads.
TEST(FaceGrid, SameGridOnOneThreadOrMany) {
    const std::unique_ptr<Brep> patch = wavyPatch();
    const GridTolerances tolerances{0.002, 0.09, 0.02};
    const std::unique_ptr<MeshRecord> many = gridFaceMesh(*patch, 0, tolerances, true);
    const std::unique_ptr<MeshRecord> serial = gridFaceMesh(*patch, 0, tolerances, false);
    std::unique_ptr<MeshRecord> one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = gridFaceMesh(*patch, 0, tolerances, true);
    }
    ASSERT_TRUE(many && serial && one);
    EXPECT_GT(many->faces.size(), 1000u);
    for (const MeshRecord* m : {serial.get(), one.get()}) {
        EXPECT_EQ(m->vertices, many->vertices);
        ASSERT_EQ(m->faces.size(), many->faces.size());
        for (std::size_t k = 0; k < m->faces.size(); ++k) EXPECT_EQ(m->faces[k].vi, many->faces[k].vi);
        EXPECT_EQ(m->normals, many->normals);
    }
}

// A flat surface needs no inner lines; a cylinder's straight direction
// none either, its round one as many as the deflection asks.
TEST(FaceGrid, LinesOnlyWhereTheSurfaceBends) {
    NurbsSurface flat(3, false, 2, 2, 2, 2);
    flat.makeClampedUniformKnotVector(0);
    flat.makeClampedUniformKnotVector(1);
    flat.setCV(0, 0, Point3(0, 0, 0));
    flat.setCV(1, 0, Point3(10, 0, 0));
    flat.setCV(0, 1, Point3(0, 10, 0));
    flat.setCV(1, 1, Point3(10, 10, 0));
    const FaceGrid square = surfaceGrid(flat, {0.002, 0.09, 0.02});
    EXPECT_EQ(square.u.size(), 2u);
    EXPECT_EQ(square.v.size(), 2u);

    const std::unique_ptr<Brep> tube = bare(cylinder(Plane(), 2, 5));
    const Surface* side = nullptr;
    for (const BrepFace& f : tube->faces)
        if (!tube->surfaces[std::size_t(f.surface)]->isPlanar()) side = tube->surfaces[std::size_t(f.surface)].get();
    ASSERT_TRUE(side);
    const FaceGrid g = surfaceGrid(*side, {0.002, 0.09, 0.02});
    const bool roundAlongU = side->isClosed(0);
    const std::size_t round = roundAlongU ? g.u.size() : g.v.size(), straight = roundAlongU ? g.v.size() : g.u.size();
    EXPECT_EQ(straight, 2u);
    // The sag of a chord of angle a on radius 2 is 2 (1 - cos(a / 2)); the
    // grid keeps it within its share of the deflection, and the angle.
    const double step = 2 * M_PI / double(round - 1);
    EXPECT_LE(2 * (1 - std::cos(step / 2)), 0.002);
    EXPECT_LE(step, 0.09);
    EXPECT_LT(round, 200u);
}

}  // namespace
}  // namespace gw::kernel
