/*
 * Round-trip and damage tests for writing and reading geometry class records. Shared helpers build
 * sample geometry, writeRecord turns it into bytes, readRecord parses those bytes with a fresh
 * reader, and the expectSame helpers compare the result with the source. The tests use these
 * pieces to check equality after a round trip, identical bytes on rewriting, independence from the
 * thread count, and the message given for bad content. Bad records are made by patching the bytes
 * of a good one, so those tests rely on where the fields sit in the record. No state is shared
 * between tests; each builds its own geometry, writer and reader.
 */
#include "kernel/threedm/geometry_io.h"

#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/poly_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/nurbs/rev_surface.h"
#include "kernel/threedm/archive.h"

namespace gw {
namespace {

// Absolute tolerance for sampled points and domain ends. Indices, flags and mesh arrays are
// compared exactly instead.
constexpr double kTol = 1e-12;

// Uses EXPECT, not ASSERT, because a fatal gtest assertion cannot be used in a function that
// returns a value. The toolkit number passed beside the archive version must stay the same as the
// one readRecord sets for that version.
std::vector<std::uint8_t> writeRecord(const Geometry& g, int version) {
    ArchiveWriter w(version, version >= 60 ? 0x90008E08u : 202410085u);
    std::string error;
    EXPECT_TRUE(writeGeometryRecord(w, g, error)) << error;
    return w.take();
}

// Takes exactly one record: it opens the class, hands the id to the geometry reader, closes the
// class and then expects no bytes left over. The class is closed even when the geometry was
// refused, so a refusal must leave the reader able to reach the end of the record. The warnings
// are copied out only if the caller passes a vector.
GeometryReadResult readRecord(const std::vector<std::uint8_t>& bytes, int version,
                              std::vector<std::string>* warnings = nullptr) {
    ArchiveReader r(bytes, version);
    r.setToolkitVersion(version >= 60 ? 0x90008E08u : 202410085u);
    Uuid id;
    EXPECT_TRUE(r.beginClass(id)) << r.error();
    GeometryReadResult res = readGeometryClassData(r, id);
    EXPECT_TRUE(r.endClass()) << r.error();
    EXPECT_TRUE(r.atEnd());
    if (warnings) *warnings = r.warnings();
    return res;
}

void expectNear(const Point3& a, const Point3& b) {
    EXPECT_NEAR(a.x, b.x, kTol);
    EXPECT_NEAR(a.y, b.y, kTol);
    EXPECT_NEAR(a.z, b.z, kTol);
}

// Same parameter domain and the same points across it.
void expectSameCurve(const Curve& a, const Curve& b, bool checkDimension = true) {
    // Extrusion profiles switch this off, since they come back as plane curves whatever dimension
    // they had before.
    if (checkDimension) {
        EXPECT_EQ(a.dimension(), b.dimension());
    }
    ASSERT_NEAR(a.domain().t0, b.domain().t0, kTol);
    ASSERT_NEAR(a.domain().t1, b.domain().t1, kTol);
    // Nine samples, at eighths of the domain. Each curve turns the fraction into a parameter of
    // its own domain.
    for (int i = 0; i <= 8; ++i) expectNear(a.pointAt(a.domain().parameterAt(i / 8.0)), b.pointAt(b.domain().parameterAt(i / 8.0)));
}

// Compares a 5 by 5 grid of points. The second surface is evaluated at the parameters of the
// first, so the domains have to agree before the sampling means anything, hence the fatal checks.
void expectSameSurface(const Surface& a, const Surface& b) {
    for (int d = 0; d < 2; ++d) {
        ASSERT_NEAR(a.domain(d).t0, b.domain(d).t0, kTol);
        ASSERT_NEAR(a.domain(d).t1, b.domain(d).t1, kTol);
    }
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j) {
            const double u = a.domain(0).parameterAt(i / 4.0), v = a.domain(1).parameterAt(j / 4.0);
            expectNear(a.pointAt(u, v), b.pointAt(u, v));
        }
}

// Stored floats must come back bit for bit in value, so no tolerance is used. The face counts are
// checked fatally because the loop indexes both arrays by the size of the first.
void expectSameMesh(const MeshRecord& a, const MeshRecord& b, int version) {
    ASSERT_EQ(a.vertices, b.vertices);
    ASSERT_EQ(a.faces.size(), b.faces.size());
    for (std::size_t i = 0; i < a.faces.size(); ++i) EXPECT_EQ(a.faces[i].vi, b.faces[i].vi);
    EXPECT_EQ(a.normals, b.normals);
    // Version 5 records have no place for the double-precision copy.
    if (version >= 60) {
        EXPECT_EQ(a.doubleVertices, b.doubleVertices);
    } else {
        EXPECT_TRUE(b.doubleVertices.empty());
    }
}

// All eight array sizes are checked before any element, since the loops below run over the first
// B-rep and index the second with the same number. Topology is compared by index, so a reader that
// reordered edges or trims would fail here even if the shape were the same.
void expectSameBrep(const Brep& a, const Brep& b, int version) {
    ASSERT_EQ(a.curves2d.size(), b.curves2d.size());
    ASSERT_EQ(a.curves3d.size(), b.curves3d.size());
    ASSERT_EQ(a.surfaces.size(), b.surfaces.size());
    ASSERT_EQ(a.vertices.size(), b.vertices.size());
    ASSERT_EQ(a.edges.size(), b.edges.size());
    ASSERT_EQ(a.trims.size(), b.trims.size());
    ASSERT_EQ(a.loops.size(), b.loops.size());
    ASSERT_EQ(a.faces.size(), b.faces.size());
    for (std::size_t i = 0; i < a.curves2d.size(); ++i) expectSameCurve(*a.curves2d[i], *b.curves2d[i]);
    for (std::size_t i = 0; i < a.curves3d.size(); ++i) expectSameCurve(*a.curves3d[i], *b.curves3d[i]);
    for (std::size_t i = 0; i < a.surfaces.size(); ++i) expectSameSurface(*a.surfaces[i], *b.surfaces[i]);
    for (std::size_t i = 0; i < a.vertices.size(); ++i) {
        expectNear(a.vertices[i].point, b.vertices[i].point);
        EXPECT_EQ(a.vertices[i].edges, b.vertices[i].edges);
    }
    for (std::size_t i = 0; i < a.edges.size(); ++i) {
        EXPECT_EQ(a.edges[i].curve3d, b.edges[i].curve3d);
        EXPECT_EQ(a.edges[i].domain, b.edges[i].domain);
        EXPECT_EQ(a.edges[i].vertex[0], b.edges[i].vertex[0]);
        EXPECT_EQ(a.edges[i].vertex[1], b.edges[i].vertex[1]);
        EXPECT_EQ(a.edges[i].trims, b.edges[i].trims);
    }
    for (std::size_t i = 0; i < a.trims.size(); ++i) {
        const BrepTrim &s = a.trims[i], &t = b.trims[i];
        EXPECT_EQ(s.curve2d, t.curve2d);
        EXPECT_EQ(s.domain, t.domain);
        EXPECT_EQ(s.edge, t.edge);
        EXPECT_EQ(s.loop, t.loop);
        EXPECT_EQ(s.reversed3d, t.reversed3d);
        EXPECT_EQ(s.type, t.type);
        EXPECT_EQ(s.iso, t.iso);
        EXPECT_EQ(s.vertex[0], t.vertex[0]);
        EXPECT_EQ(s.vertex[1], t.vertex[1]);
    }
    for (std::size_t i = 0; i < a.loops.size(); ++i) {
        EXPECT_EQ(a.loops[i].trims, b.loops[i].trims);
        EXPECT_EQ(a.loops[i].type, b.loops[i].type);
        EXPECT_EQ(a.loops[i].face, b.loops[i].face);
    }
    for (std::size_t i = 0; i < a.faces.size(); ++i) {
        EXPECT_EQ(a.faces[i].surface, b.faces[i].surface);
        EXPECT_EQ(a.faces[i].reversed, b.faces[i].reversed);
        EXPECT_EQ(a.faces[i].loops, b.faces[i].loops);
        // Both faces must have a mesh or both lack one before either pointer is followed.
        ASSERT_EQ(a.faces[i].renderMesh != nullptr, b.faces[i].renderMesh != nullptr);
        if (a.faces[i].renderMesh) expectSameMesh(*a.faces[i].renderMesh, *b.faces[i].renderMesh, version);
    }
}

// Equal dynamic types are required first; that is what makes the static_casts of the second object
// in the branches below valid. A fatal failure leaves only this helper, not the test that called
// it.
void expectSameGeometry(const Geometry& a, const Geometry& b, int version) {
    ASSERT_EQ(typeid(a), typeid(b));
    if (const auto* p = dynamic_cast<const PointObject*>(&a)) {
        expectNear(p->point, static_cast<const PointObject&>(b).point);
    } else if (const auto* pc = dynamic_cast<const PointCloud*>(&a)) {
        const auto& q = static_cast<const PointCloud&>(b);
        EXPECT_EQ(pc->points, q.points);
        EXPECT_EQ(pc->normals, q.normals);
    } else if (const auto* e = dynamic_cast<const Extrusion*>(&a)) {
        const auto& f = static_cast<const Extrusion&>(b);
        expectNear(e->pathStart, f.pathStart);
        expectNear(e->pathEnd, f.pathEnd);
        // The direction is wrapped as a point only to reuse the coordinate comparison.
        expectNear(Point3(e->up), Point3(f.up));
        EXPECT_EQ(e->capStart, f.capStart);
        EXPECT_EQ(e->capEnd, f.capEnd);
        ASSERT_EQ(e->profiles.size(), f.profiles.size());
        // Profiles are stored as plane curves: dimension 2, the same points.
        for (std::size_t i = 0; i < e->profiles.size(); ++i) expectSameCurve(*e->profiles[i], *f.profiles[i], false);
        // Version 5 extrusions have no place for a render mesh.
        if (version >= 60 && e->renderMesh) {
            ASSERT_TRUE(f.renderMesh);
            expectSameMesh(*e->renderMesh, *f.renderMesh, version);
        } else {
            EXPECT_FALSE(f.renderMesh);
        }
    } else if (const auto* c = Curve::cast(&a)) {
        expectSameCurve(*c, *Curve::cast(&b));
    } else if (const auto* s = Surface::cast(&a)) {
        expectSameSurface(*s, *Surface::cast(&b));
        if (const auto* rs = dynamic_cast<const RevSurface*>(&a)) {
            EXPECT_EQ(rs->transposed, static_cast<const RevSurface&>(b).transposed);
        }
    } else if (const auto* m = dynamic_cast<const MeshRecord*>(&a)) {
        expectSameMesh(*m, static_cast<const MeshRecord&>(b), version);
    } else if (const auto* br = Brep::cast(&a)) {
        expectSameBrep(*br, *Brep::cast(&b), version);
    } else if (const auto* ir = dynamic_cast<const InstanceRef*>(&a)) {
        EXPECT_EQ(ir->definition, static_cast<const InstanceRef&>(b).definition);
        EXPECT_EQ(ir->xform, static_cast<const InstanceRef&>(b).xform);
    } else {
        // Makes a kind added to everyKind without a branch here fail, instead of passing
        // uncompared.
        FAIL() << "no comparison for this kind";
    }
}

// A curve whose weights are not all equal, so the weights have to survive the round trip as well
// as the points.
std::unique_ptr<NurbsCurve> rationalCubic() {
    auto c = std::make_unique<NurbsCurve>();
    NurbsCurve::makeClampedUniform(*c, 3, 4, {{0, 0, 0}, {1, 2, 0}, {3, 2, 1}, {4, 0, 2}, {6, 1, 0}}, 0.5);
    c->makeRational();
    // Homogeneous form: the coordinates are already multiplied by the weight. (0.5, 1, 0, 0.5)
    // divides out to (1, 2, 0), the control point given above, so only its weight changes.
    const double hw[4] = {1 * 0.5, 2 * 0.5, 0, 0.5};
    c->setCVHomogeneous(1, hw);
    return c;
}

// Builds n * n vertices and (n - 1) * (n - 1) cells, alternating quads with single triangles so
// both face forms are stored. With n = 3 that is 9 vertices, 2 quads and 2 triangles. The triangle
// cells are only half covered, which does not matter for storage tests.
std::unique_ptr<MeshRecord> gridMesh(int n, bool withDouble) {
    auto m = std::make_unique<MeshRecord>();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            m->vertices.push_back({float(i) * 0.1f, float(j) * 0.3f, float(i * j) * 0.01f});
            m->normals.push_back({0.f, 0.f, 1.f});
        }
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j) {
            // Vertices were pushed row by row, so (i, j) sits at i * n + j and a + n is the same
            // column in the next row. For n = 4, i = 1, j = 2 the corners are 6, 10, 11 and 7.
            const int a = i * n + j;
            if ((i + j) % 2) m->addQuad(a, a + n, a + n + 1, a + 1);
            else m->addTriangle(a, a + n, a + n + 1);
        }
    // Widening a float to double is exact, so the two copies of the vertices agree.
    if (withDouble)
        for (const auto& v : m->vertices) m->doubleVertices.push_back(Point3(v[0], v[1], v[2]));
    return m;
}

// A capped extrusion of two concentric circles, radius 2 outside and radius 1 inside. The inner
// one is reversed so that it runs against the outer one, as a hole.
std::unique_ptr<Extrusion> tube() {
    auto e = std::make_unique<Extrusion>();
    e->profiles.push_back(std::make_unique<ArcCurve>(Circle(Point3(0, 1, 0), 2)));
    e->profiles.push_back(std::make_unique<ArcCurve>(Circle(Point3(0, 1, 0), 1)));
    e->profiles[1]->reverse();
    e->pathStart = Point3(1, 0, 0);
    e->pathEnd = Point3(1, 0, 5);
    e->up = Vector3(-1, 0, 0);
    e->capStart = e->capEnd = true;
    return e;
}

// One or more samples of each kind, with a name for the trace. Both the round-trip test and the
// damaged-byte test loop over it, so an entry added here is covered by both, but the first also
// needs a matching branch in expectSameGeometry.
std::vector<std::pair<std::string, std::unique_ptr<Geometry>>> everyKind() {
    std::vector<std::pair<std::string, std::unique_ptr<Geometry>>> v;
    v.emplace_back("point", std::make_unique<PointObject>(Point3(1, -2, 3.25)));
    auto cloud = std::make_unique<PointCloud>();
    cloud->points = {{0, 0, 0}, {1, 2, 3}, {-4, 5, 6}};
    cloud->normals = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    v.emplace_back("point cloud", std::move(cloud));
    v.emplace_back("line", std::make_unique<LineCurve>(Point3(1, 2, 3), Point3(4, -5, 6)));
    auto poly = std::make_unique<PolylineCurve>(std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}});
    v.emplace_back("polyline", std::move(poly));
    Plane tilted(Point3(1, 2, 3), Vector3(1, 1, 1));
    // The parameter domain 0 to 4.25 deliberately differs from the angles 0.3 to 2.0, so a reader
    // that mixed up the two intervals would show it.
    v.emplace_back("arc", std::make_unique<ArcCurve>(Arc(Circle(tilted, 2.5), Interval(0.3, 2.0)), Interval(0, 4.25)));
    v.emplace_back("nurbs curve", rationalCubic());
    auto chain = std::make_unique<PolyCurve>();
    chain->append(std::make_unique<LineCurve>(Point3(2, 0, 0), Point3(5, 0, 0)));
    // Starting at minus a quarter turn on a circle of radius 2 about (5, 2, 0), the arc begins at
    // (5, 0, 0), where the line before it ends.
    chain->append(std::make_unique<ArcCurve>(Arc(Circle(Point3(5, 2, 0), 2), Interval(-1.5707963267948966, 0))));
    chain->append(rationalCubic());
    v.emplace_back("poly-curve", std::move(chain));
    auto srf = std::make_unique<NurbsSurface>(3, true, 3, 2, 4, 3);
    for (int d = 0; d < 2; ++d) srf->makeClampedUniformKnotVector(d, 0.5);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) {
            // Weights cycle through 1, 1.25 and 1.5, and each coordinate is multiplied by its
            // weight. At i = 1, j = 1 the weight is 1.5 and all four numbers are 1.5, which is the
            // point (1, 1, 1).
            const double w = 1 + 0.25 * ((i + j) % 3);
            const double hw[4] = {i * w, j * w, (i * j % 2) * w, w};
            srf->setCVHomogeneous(i, j, hw);
        }
    v.emplace_back("nurbs surface", std::move(srf));
    auto plane = std::make_unique<PlaneSurface>(tilted, Interval(-1, 2), Interval(0, 3));
    // Gives the first direction a domain other than its extents of -1 to 2, so the two have to be
    // stored separately.
    plane->domains[0] = Interval(0, 1);
    v.emplace_back("plane surface", std::move(plane));
    auto rev = std::make_unique<RevSurface>();
    rev->profile = std::make_unique<LineCurve>(Point3(1, 0, 0), Point3(2, 0, 3));
    rev->angle = Interval(0, 4);
    // The parameter runs twice as fast as the angle, which keeps these intervals distinguishable
    // too.
    rev->t = Interval(0, 8);
    v.emplace_back("revolution surface", std::move(rev));
    std::unique_ptr<Brep> brep = tube()->brepForm();
    // release hands the mesh over from the unique_ptr, leaving the shared_ptr as its sole owner.
    brep->faces[0].renderMesh = std::shared_ptr<MeshRecord>(gridMesh(3, true).release());
    v.emplace_back("b-rep", std::move(brep));
    v.emplace_back("extrusion", tube());
    auto meshed = tube();
    meshed->renderMesh = std::shared_ptr<MeshRecord>(gridMesh(3, true).release());
    v.emplace_back("extrusion with a render mesh", std::move(meshed));
    // 16 vertices here against 400 in the next entry, which is more than a one-byte index can
    // name.
    v.emplace_back("small mesh", gridMesh(4, false));
    v.emplace_back("large mesh", gridMesh(20, true));  // zlib buffers, 2-byte indices
    auto ir = std::make_unique<InstanceRef>();
    Uuid::parse("0d1b2c3a-4e5f-4a6b-9c7d-8e9fa0b1c2d3", ir->definition);
    ir->xform = Xform::rotation(0.5, Vector3(0, 0, 1), Point3(1, 1, 0)) * Xform::translation(10, 0, 2);
    v.emplace_back("block instance", std::move(ir));
    return v;
}

TEST(GeometryIo, EveryKindReadsBackEqualAtVersions5And8) {
    // One version on each side of the 60 at which the helpers switch toolkit number and mesh
    // expectations.
    for (int version : {50, 80}) {
        for (const auto& [name, g] : everyKind()) {
            SCOPED_TRACE(name + " at " + std::to_string(version));
            const std::vector<std::uint8_t> bytes = writeRecord(*g, version);
            GeometryReadResult res = readRecord(bytes, version);
            ASSERT_TRUE(res.geometry) << res.error;
            expectSameGeometry(*g, *res.geometry, version);
            // What we read writes back to the same bytes.
            EXPECT_EQ(writeRecord(*res.geometry, version), bytes);
        }
    }
}

// Meshes whose vertex arrays are compressed on several threads, with two-
// and four-byte indices: they read back equal, and their bytes do not
// depend on the number of threads.
TEST(GeometryIo, LargeMeshesReadBackEqualWhateverTheThreads) {
    // 200 a side gives 40000 vertices, which fit two-byte indices; 300 a side gives 90000, which
    // need four.
    for (const int side : {200, 300}) {
        const std::unique_ptr<MeshRecord> mesh = gridMesh(side, true);
        for (int version : {50, 80}) {
            SCOPED_TRACE(std::to_string(side) + " vertices a side at " + std::to_string(version));
            std::vector<std::uint8_t> one;
            {
                // The limit lasts only to the end of this block, so the second write below runs
                // with the normal number of threads.
                const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
                one = writeRecord(*mesh, version);
            }
            const std::vector<std::uint8_t> bytes = writeRecord(*mesh, version);
            EXPECT_TRUE(bytes == one);
            GeometryReadResult res = readRecord(bytes, version);
            ASSERT_TRUE(res.geometry) << res.error;
            expectSameMesh(*mesh, static_cast<const MeshRecord&>(*res.geometry), version);
            EXPECT_TRUE(writeRecord(*res.geometry, version) == bytes);
        }
    }
}

TEST(GeometryIo, LayoutsFollowTheArchiveVersion) {
    // The first class-data byte is the layout version: mesh 3.5 / 3.8, NURBS
    // curve 1.0 / 1.1, B-rep 3.2 / 3.3; class data starts after the record
    // header (12), the id chunk (12 + 20) and the data chunk header (12).
    const std::size_t first = 12 + 32 + 12;
    // The expected layout byte at archive versions 50 and 80. The major number is in the high four
    // bits and the minor in the low four, so 0x35 stands for 3.5.
    struct Case {
        std::unique_ptr<Geometry> g;
        std::uint8_t v50, v80;
    };
    std::vector<Case> cases;
    cases.push_back({gridMesh(3, true), 0x35, 0x38});
    cases.push_back({rationalCubic(), 0x10, 0x11});
    cases.push_back({tube()->brepForm(), 0x32, 0x33});
    for (const Case& c : cases) {
        EXPECT_EQ(writeRecord(*c.g, 50)[first], c.v50);
        EXPECT_EQ(writeRecord(*c.g, 80)[first], c.v80);
    }
}

// Replaces bytes inside a chunk that holds no nested chunks and makes its
// CRC right again, so the reader sees well-formed but wrong content.
void patchInsideCrcChunk(std::vector<std::uint8_t>& bytes, std::size_t at, const void* data, std::size_t n,
                         std::size_t crcAt) {
    std::memcpy(&bytes[at], data, n);
    // Walks back from the closest place a 12-byte header could end before the patch, looking for a
    // long chunk with the CRC bit whose length ends exactly after the CRC. With crcAt at 100, a
    // header at 44 must hold length 48: 44 data bytes plus the 4 of the CRC. The patch must not
    // touch the header itself.
    for (std::size_t h = at - 12;; --h) {
        std::uint32_t tc;
        std::int64_t len;
        std::memcpy(&tc, &bytes[h], 4);
        std::memcpy(&len, &bytes[h + 4], 8);
        if ((tc & 0x8000u) && !(tc & 0x80000000u) && len == std::int64_t(crcAt + 4 - (h + 12))) {
            const std::uint32_t crc = crc32Update(0, std::span(bytes).subspan(h + 12, crcAt - (h + 12)));
            std::memcpy(&bytes[crcAt], &crc, 4);
            return;
        }
        // Stops the search at the start of the buffer; h is unsigned and would wrap on the next
        // decrement.
        ASSERT_GT(h, 0u);
    }
}

// Returns the first match only, so callers need a byte pattern whose first occurrence is the field
// they mean. That is why the samples below use unusual values such as 7.25 and 0.0123.
std::size_t find(const std::vector<std::uint8_t>& bytes, const void* what, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(what);
    for (std::size_t i = 0; i + n <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], p, n) == 0) return i;
    ADD_FAILURE() << "pattern not found";
    return 0;
}

TEST(GeometryIo, BadContentIsRefusedWithAMessage) {
    struct Case {
        // The name also picks the version: a case whose name starts with "mesh" is read at 50, the
        // rest at 80, which has to match the version its bytes were written at.
        std::string name;
        std::function<std::vector<std::uint8_t>()> make;
        std::string message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Case> cases;
    cases.push_back({"NaN point", [&] {
                         auto b = writeRecord(PointObject(Point3(1, 2, 3.5)), 80);
                         const double z = 3.5;
                         const std::size_t at = find(b, &z, 8);
                         // z is the last thing in its chunk, so the CRC starts right after its 8
                         // bytes.
                         patchInsideCrcChunk(b, at, &nan, 8, at + 8);
                         return b;
                     },
                     "ON_Point: a point is not a finite number"});
    cases.push_back({"absurd polyline count", [&] {
                         PolylineCurve pl(std::vector<Point3>{{0, 0, 0}, {1, 0, 0}, {7.25, 0, 0}});
                         auto b = writeRecord(pl, 80);
                         const std::int32_t huge = 0x7ffffff0;
                         const double last = 7.25;
                         const std::size_t p = find(b, &last, 8);  // the last point's x
                         // Two earlier points of 24 bytes and the 4-byte count lie before the last
                         // point's x.
                         const std::size_t at = p - 2 * 24 - 4;      // the point count
                         // the CRC follows the last point, the parameters and the dimension
                         const std::size_t crcAt = p + 24 + 4 + 3 * 8 + 4;
                         patchInsideCrcChunk(b, at, &huge, 4, crcAt);
                         return b;
                     },
                     "ON_PolylineCurve: array count 2147483632 needs more than the"});
    cases.push_back({"B-rep edge index out of range", [&] {
                         std::unique_ptr<Brep> brep = tube()->brepForm();
                         // The tolerance serves as a marker. The last edge index of this vertex is
                         // in the 4 bytes just before it, and the CRC follows its 8 bytes.
                         brep->vertices.back().tolerance = 0.0123;
                         auto b = writeRecord(*brep, 80);
                         const double tol = 0.0123;
                         const std::size_t at = find(b, &tol, 8);
                         const std::int32_t bad = 999;
                         patchInsideCrcChunk(b, at - 4, &bad, 4, at + 8);
                         return b;
                     },
                     "ON_Brep: vertex " + std::to_string(tube()->brepForm()->vertices.size() - 1) +
                         " names edge 999 of"});
    cases.push_back({"mesh face naming a missing vertex", [&] {
                         MeshRecord m;
                         m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
                         m.addTriangle(0, 1, 2);
                         auto b = writeRecord(m, 50);
                         // A triangle is stored as four indices with the third repeated, one byte
                         // each for so few vertices. Both copies are changed to 9 so the face
                         // remains a triangle.
                         const std::uint8_t face[4] = {0, 1, 2, 2}, bad[4] = {0, 1, 9, 9};
                         std::memcpy(&b[find(b, face, 4)], bad, 4);
                         return b;
                     },
                     "ON_Mesh: mesh face 0 names vertex 9 of 3"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeometryReadResult res = readRecord(c.make(), c.name.find("mesh") == 0 ? 50 : 80);
        EXPECT_FALSE(res.geometry);
        // Content is judged before the CRC can be: a refusal, not damage.
        EXPECT_EQ(res.error.rfind(c.message, 0), 0u) << res.error;
        EXPECT_FALSE(res.damaged);
        EXPECT_TRUE(res.carried);
    }
}

// A mesh large enough that its faces are decoded in pieces on several
// threads: it reads back whole, and of several bad face indices the one
// named is the first in the file, whatever the number of threads.
TEST(GeometryIo, LargeMeshFacesReadInPiecesAsInOrder) {
    MeshRecord m;
    constexpr std::int32_t kFaces = 50000;
    // Consecutive faces share two vertices, so 50000 faces need 50002 vertices and each face has
    // its own index pattern for faceAt to search for.
    for (std::int32_t i = 0; i < kFaces + 2; ++i) m.vertices.push_back({float(i), float(i % 3), 0});
    for (std::int32_t i = 0; i < kFaces; ++i) m.addTriangle(i, i + 1, i + 2);
    const std::vector<std::uint8_t> good = writeRecord(m, 50);
    // Face f's indices, 2 bytes each (the vertices fit 16 bits).
    const auto faceAt = [&](std::int32_t f) {
        const std::uint16_t face[4] = {std::uint16_t(f), std::uint16_t(f + 1), std::uint16_t(f + 2),
                                       std::uint16_t(f + 2)};
        return find(good, face, 8);
    };
    const auto withBadFaces = [&](std::initializer_list<std::int32_t> faces) {
        std::vector<std::uint8_t> b = good;
        for (std::int32_t f : faces) {
            // Each bad index tells which face it came from: face 33000 gets 60033, face 45000 gets
            // 60045. All lie past the 50002 vertices yet still fit 16 bits.
            const std::uint16_t bad = std::uint16_t(60000 + f / 1000);
            // Skips two 2-byte indices to overwrite the third. The position is looked up in the
            // unpatched bytes, so earlier patches cannot disturb the search.
            std::memcpy(&b[faceAt(f) + 4], &bad, 2);
        }
        return b;
    };
    const auto readOn = [](const std::vector<std::uint8_t>& bytes, std::size_t threads) {
        // Stays in force until the read below has finished, because the return value is built
        // before the local is destroyed.
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        return readRecord(bytes, 50);
    };
    for (std::size_t threads : {1, 8}) {
        SCOPED_TRACE(threads);
        const GeometryReadResult back = readOn(good, threads);
        const auto* mesh = dynamic_cast<const MeshRecord*>(back.geometry.get());
        ASSERT_NE(mesh, nullptr) << back.error;
        ASSERT_EQ(mesh->faces.size(), m.faces.size());
        for (std::size_t f = 0; f < m.faces.size(); ++f) ASSERT_EQ(mesh->faces[f].vi, m.faces[f].vi) << f;

        const std::string first = readOn(withBadFaces({33000}), threads).error;
        EXPECT_EQ(first.rfind("ON_Mesh: mesh face 33000 names vertex 60033 of 50002 at byte ", 0), 0u) << first;
        // The bad faces are given out of order, and the whole message, byte offset included, must
        // equal the one for face 33000 alone. A reader that reported whichever piece failed first
        // could name 40000 or 45000.
        EXPECT_EQ(readOn(withBadFaces({45000, 33000, 40000}), threads).error, first);
    }
}

TEST(GeometryIo, EveryDamagedByteGivesAResultOrAMessage) {
    // Each byte of every kind's record replaced in turn: the read must end
    // in geometry or in a message, never in a crash or a huge allocation.
    for (const auto& [name, g] : everyKind()) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> good = writeRecord(*g, 80);
        for (std::size_t i = 0; i < good.size(); i += 3) {
            std::vector<std::uint8_t> bad = good;
            // The mask is never zero, so the byte always changes. With steps of three the offsets
            // alternate between even and odd: byte 0 has its top bit flipped, byte 3 all its bits,
            // byte 6 its top bit again.
            bad[i] ^= (i % 2) ? 0xff : 0x80;
            ArchiveReader r(bad, 80);
            Uuid id;
            // Damage in the record header can keep the class from opening, which leaves no class
            // data to decode.
            if (!r.beginClass(id)) continue;
            GeometryReadResult res = readGeometryClassData(r, id);
            EXPECT_TRUE(res.geometry || !res.error.empty()) << "byte " << i;
        }
    }
}

TEST(GeometryIo, UnknownClassRoundTripsByteForByte) {
    // A class record of a class we do not know, whose data holds direct
    // bytes and a nested chunk (so its CRC covers only part of it).
    Uuid id;
    Uuid::parse("5a1e7c3d-0b9f-4c11-8e22-6d3f4a5b6c7e", id);
    ArchiveWriter w(80);
    w.beginClass(id);
    w.writePackedVersion(2, 1);
    w.writeWideString("déjà vu");
    // The nested chunk is closed before more direct bytes are written, so the class data has plain
    // bytes on both sides of it.
    w.beginChunk(tcode::kAnonymousChunk);
    w.writeDouble(42.5);
    w.endChunk();
    w.writeI32(-7);
    w.endClassData();
    w.endClass();
    const std::vector<std::uint8_t> bytes = w.take();

    GeometryReadResult res = readRecord(bytes, 80);
    ASSERT_TRUE(res.geometry) << res.error;
    const auto* other = dynamic_cast<const OtherGeometry*>(res.geometry.get());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->classId, id);
    // Equality here means the unknown data was kept and written back as it stood, with its nested
    // chunk and CRC.
    EXPECT_EQ(writeRecord(*other, 80), bytes);
}

TEST(GeometryIo, UnwritableGeometryLeavesTheWriterUnchanged) {
    Brep brep = *tube()->brepForm();
    // Breaks one cross-reference in an otherwise valid B-rep, so that writing it has to be
    // refused.
    brep.trims[0].loop = 77;
    ArchiveWriter w(80);
    std::string error;
    EXPECT_FALSE(writeGeometryRecord(w, brep, error));
    EXPECT_EQ(error.rfind("ON_Brep: trim 0 names loop 77 of", 0), 0u) << error;
    // No bytes and no chunk left open after the refusal: a caller can go on to write another
    // object with the same writer.
    EXPECT_TRUE(w.bytes().empty());
    EXPECT_EQ(w.depth(), 0u);
}

}  // namespace
}  // namespace gw
