// Geometry class records: dispatch by class, points, curves, surfaces,
// extrusions and block instances. Meshes and B-reps have files of their own.
#include "kernel/threedm/geometry_io.h"

#include <cmath>
#include <string>
#include <vector>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/poly_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/nurbs/rev_surface.h"
#include "kernel/threedm/geometry_io_internal.h"

namespace gw {
namespace geomio {
namespace {

// Compared with In::depth by readNestedObject. A top-level record decodes at depth 0, so eight
// levels can nest inside it; a ninth arrives with depth 8 and is refused before it recurses, which
// bounds the stack for poly-curves of poly-curves.
constexpr int kMaxNesting = 8;
constexpr std::size_t kMinObjectBytes = 40;  // the smallest nested class record on disk

const FileClassInfo* classById(const Uuid& id) { return fileClassById(id); }
const Uuid& classIdOf(FileClass cls) { return fileClassId(cls); }

// The enum value is the index, so kFileClasses must stay in the order of FileClass. The result is
// used as a C string, so the names in that table must end in a null character.
const char* nameOf(FileClass cls) { return kFileClasses[static_cast<std::size_t>(cls)].name.data(); }

// Must agree with the cases of decodeClass. A class left out here is carried as raw bytes at the
// top level and refused inside another record. SumSurface is listed although classOf does not
// produce it: it is read into a NurbsSurface and written back as one.
bool decodable(FileClass cls) {
    switch (cls) {
        case FileClass::Point: case FileClass::PointCloud: case FileClass::LineCurve: case FileClass::ArcCurve:
        case FileClass::PolylineCurve: case FileClass::NurbsCurve: case FileClass::PolyCurve:
        case FileClass::NurbsSurface: case FileClass::PlaneSurface: case FileClass::RevSurface:
        case FileClass::SumSurface: case FileClass::Brep: case FileClass::Extrusion: case FileClass::Mesh:
        case FileClass::InstanceRef:
            return true;
        default:
            return false;
    }
}

// The class a geometry of ours is written as; false for OtherGeometry and
// kinds without a record.
bool classOf(const Geometry& g, FileClass& cls) {
    // The first matching cast wins, so a type that derives from another in this chain has to be
    // tested before its base. On false, cls is left as it was, and callers must not use it.
    if (dynamic_cast<const PointObject*>(&g)) cls = FileClass::Point;
    else if (dynamic_cast<const PointCloud*>(&g)) cls = FileClass::PointCloud;
    else if (dynamic_cast<const LineCurve*>(&g)) cls = FileClass::LineCurve;
    else if (dynamic_cast<const ArcCurve*>(&g)) cls = FileClass::ArcCurve;
    else if (dynamic_cast<const PolylineCurve*>(&g)) cls = FileClass::PolylineCurve;
    else if (dynamic_cast<const NurbsCurve*>(&g)) cls = FileClass::NurbsCurve;
    else if (dynamic_cast<const PolyCurve*>(&g)) cls = FileClass::PolyCurve;
    else if (dynamic_cast<const Extrusion*>(&g)) cls = FileClass::Extrusion;  // before the other surfaces
    else if (dynamic_cast<const NurbsSurface*>(&g)) cls = FileClass::NurbsSurface;
    else if (dynamic_cast<const PlaneSurface*>(&g)) cls = FileClass::PlaneSurface;
    else if (dynamic_cast<const RevSurface*>(&g)) cls = FileClass::RevSurface;
    else if (dynamic_cast<const Brep*>(&g)) cls = FileClass::Brep;
    else if (dynamic_cast<const MeshRecord*>(&g)) cls = FileClass::Mesh;
    else if (dynamic_cast<const InstanceRef*>(&g)) cls = FileClass::InstanceRef;
    else return false;
    return true;
}

// ---------------------------------------------------------------------------
// Reading

bool readDimension(In& in, int& dim) {
    // The value goes through a local so that dim changes only once 2 or 3 is confirmed.
    std::int32_t d = 0;
    if (!in.r.readI32(d)) return false;
    if (d != 2 && d != 3) return in.r.fail("curve dimension " + std::to_string(d) + " is not 2 or 3");
    dim = d;
    return true;
}

bool readPointData(In& in, std::unique_ptr<Geometry>& out) {
    int minor = 0;
    auto p = std::make_unique<PointObject>();
    if (!packedVersion(in, 1, minor, "point") || !readPoint(in, p->point)) return false;
    out = std::move(p);
    return true;
}

// The 48 skipped bytes are the six doubles of the bounding box, in the place where writeClassData
// puts one. The normals are stored as an array of points and turned into vectors here.
bool readPointCloudData(In& in, std::unique_ptr<Geometry>& out) {
    int minor = 0;
    auto pc = std::make_unique<PointCloud>();
    Plane plane;
    std::int32_t flags = 0;
    if (!packedVersion(in, 1, minor, "point cloud") || !in.r.readArray(pc->points) ||
        !checkFinite(in, pc->points, "a point") || !readPlane(in, plane) || !skipBytes(in, 48) ||
        !in.r.readI32(flags))
        return false;
    // Normals and colours exist from minor version 1 on. For a minor 0 record this block is passed
    // over and the cloud simply has no normals.
    if (minor >= 1) {
        std::vector<Point3> normals;
        std::vector<Color> colors;
        if (!in.r.readArray(normals) || !checkFinite(in, normals, "a normal") || !in.r.readArray(colors))
            return false;
        // Normals are all or nothing: an empty array is fine, but 3 normals for 5 points would
        // leave later code unable to pair them by index. writeClassData applies the same rule.
        if (!normals.empty() && normals.size() != pc->points.size())
            return in.r.fail(std::to_string(normals.size()) + " normals for " + std::to_string(pc->points.size()) +
                             " points");
        for (const Point3& n : normals) pc->normals.push_back(n.asVector());
    }
    // Colours and per-point values have no place in our cloud; the rest of
    // the record is left unread.
    out = std::move(pc);
    return true;
}

// Fills the new curve in place and hands it over only after every test has passed, so on false out
// still holds what it held before. The other readers of this group work the same way.
bool readLineData(In& in, std::unique_ptr<Curve>& out) {
    int minor = 0;
    auto c = std::make_unique<LineCurve>();
    if (!packedVersion(in, 1, minor, "line curve") || !readPoint(in, c->line.from) || !readPoint(in, c->line.to) ||
        !readInterval(in, c->t, "the domain") || !readDimension(in, c->dim))
        return false;
    // Equal ends are refused too: a domain of 0 to 0 would give the line no parameter range to map
    // onto its points.
    if (!(c->t.t0 < c->t.t1)) return in.r.fail("the line's domain is not increasing");
    out = std::move(c);
    return true;
}

// Points and parameters are two separate arrays, each with its own count, so their agreement is
// checked here rather than given by the format.
bool readPolylineData(In& in, std::unique_ptr<Curve>& out) {
    int minor = 0;
    auto c = std::make_unique<PolylineCurve>();
    if (!packedVersion(in, 1, minor, "polyline curve") || !in.r.readArray(c->points) ||
        !checkFinite(in, c->points, "a polyline point") || !in.r.readArray(c->t) || !readDimension(in, c->dim))
        return false;
    if (c->t.size() != c->points.size())
        return in.r.fail(std::to_string(c->t.size()) + " parameters for " + std::to_string(c->points.size()) +
                         " polyline points");
    if (c->points.size() < 2) return in.r.fail("a polyline needs 2 points or more");
    // Parameters must rise strictly: 0, 1, 1 fails at index 2, since a segment of zero length in
    // parameter could not be evaluated. The test is written as a negated comparison, which a NaN
    // also fails.
    for (std::size_t i = 0; i < c->t.size(); ++i)
        if (!std::isfinite(c->t[i]) || (i > 0 && !(c->t[i] > c->t[i - 1])))
            return in.r.fail("polyline parameter " + std::to_string(i) + " does not increase");
    out = std::move(c);
    return true;
}

// The 72 skipped bytes are three points of three doubles each, which follow from the plane and
// radius; writeClassData writes them in the same place.
bool readArcData(In& in, std::unique_ptr<Curve>& out) {
    int minor = 0;
    auto c = std::make_unique<ArcCurve>();
    if (!packedVersion(in, 1, minor, "arc curve") || !readPlane(in, c->arc.plane) ||
        !readNumber(in, c->arc.radius, "the radius") || !skipBytes(in, 72) ||
        !readInterval(in, c->arc.angle, "the angle interval") || !readInterval(in, c->t, "the domain") ||
        !readDimension(in, c->dim))
        return false;
    if (!(c->arc.radius > 0)) return in.r.fail("the arc radius is not positive");
    // The angle interval says which part of the circle is covered and the domain says how it is
    // parametrised. They are independent, so each must increase on its own.
    if (!(c->arc.angle.t0 < c->arc.angle.t1)) return in.r.fail("the arc's angle interval is not increasing");
    if (!(c->t.t0 < c->t.t1)) return in.r.fail("the arc's domain is not increasing");
    out = std::move(c);
    return true;
}

// Knots of one direction: a count that must be order + cvCount - 2, then
// non-decreasing finite values.
bool readKnots(In& in, int order, int cvCount, std::vector<double>& knots, const char* what) {
    // Needs order and cvCount already passed by checkOrderAndCount: with 2 <= order, both indices
    // used for the domain test below lie inside the array.
    std::size_t n = 0;
    if (!in.r.readCount(8, n, what)) return false;
    // Order 4 with 6 CVs must have 4 + 6 - 2 = 8 knots. The count is compared before the resize,
    // so a wrong count from the file never decides how much memory is taken.
    if (n != static_cast<std::size_t>(order + cvCount - 2))
        return in.r.fail(std::string(what) + " count " + std::to_string(n) + " is not order + CV count - 2 = " +
                         std::to_string(order + cvCount - 2));
    knots.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!readNumber(in, knots[i], "a knot")) return false;
        if (i > 0 && knots[i] < knots[i - 1]) return in.r.fail(std::string(what) + " decrease at knot " + std::to_string(i));
    }
    // The curve's domain runs from knot order - 2 to knot cvCount - 1. For order 4, 6 CVs and
    // knots 0 0 0 1 2 3 3 3 that is knot 2 to knot 5, or 0 to 3. Repeated knots are allowed, but
    // not so many that these two are equal.
    if (!(knots[static_cast<std::size_t>(order - 2)] < knots[static_cast<std::size_t>(cvCount - 1)]))
        return in.r.fail(std::string(what) + " give an empty domain");
    return true;
}

// Order and CV count of one direction: 2 <= order <= cvCount, and room for
// the CVs in what is left of the record.
bool checkOrderAndCount(In& in, std::int32_t order, std::int32_t cvCount, const char* what) {
    // The order of the tests matters: once order >= 2 and cvCount >= order hold, cvCount is
    // positive and the cast to an unsigned type cannot turn a negative count into a huge one. The
    // limit tested here is kMaxGeometryElements; the callers compare the CVs with the bytes that
    // are left.
    if (order < 2 || cvCount < order || static_cast<std::size_t>(cvCount) > kMaxGeometryElements)
        return in.r.fail(std::string(what) + " order " + std::to_string(order) + " with " + std::to_string(cvCount) +
                         " CVs is not usable");
    return true;
}

bool readCvs(In& in, std::vector<double>& cv, std::size_t doubles, int cvSize, bool rational) {
    // Dividing the bytes left by 8, rather than multiplying the count by 8, keeps the comparison
    // from overflowing. It has to come before the resize so that a short record cannot ask for a
    // large buffer.
    if (doubles > in.r.remaining() / 8) return in.r.fail("the CVs need more bytes than are left");
    cv.resize(doubles);
    for (std::size_t i = 0; i < doubles; ++i)
        if (!readNumber(in, cv[i], "a CV coordinate")) return false;
    // The weight is the last double of each CV, so with cvSize 4 the loop visits 3, 7, 11 and so
    // on. A weight of 0 is refused because the point is found by dividing by it; negative weights
    // pass.
    if (rational)
        for (std::size_t i = static_cast<std::size_t>(cvSize) - 1; i < doubles; i += static_cast<std::size_t>(cvSize))
            if (!(cv[i] != 0)) return in.r.fail("a CV has weight 0");
    return true;
}

// Header fields come first, then knots, then the CV count a second time, then the CVs as stored.
// The order mirrors writeNurbsCurve, and the two must be changed together.
bool readNurbsCurveData(In& in, std::unique_ptr<Curve>& out) {
    int minor = 0;
    std::int32_t dim = 0, rat = 0, order = 0, cvCount = 0, reserved[2] = {0, 0};
    if (!packedVersion(in, 1, minor, "NURBS curve") || !in.r.readI32(dim) || !in.r.readI32(rat) ||
        !in.r.readI32(order) || !in.r.readI32(cvCount) || !in.r.readI32(reserved[0]) || !in.r.readI32(reserved[1]) ||
        !skipBytes(in, 48))
        return false;
    if (dim != 2 && dim != 3) return in.r.fail("NURBS curve dimension " + std::to_string(dim) + " is not 2 or 3");
    if (rat != 0 && rat != 1) return in.r.fail("the rational flag is " + std::to_string(rat));
    if (!checkOrderAndCount(in, order, cvCount, "the curve's")) return false;
    // Knots and CVs must fit in what is left before any room is made for them.
    if (static_cast<std::size_t>(order + cvCount - 2) +
            static_cast<std::size_t>(cvCount) * static_cast<std::size_t>(dim + rat) >
        in.r.remaining() / 8)
        return in.r.fail("the curve's knots and CVs need more bytes than are left");
    // Built only after the size test above, since the constructor is given counts from the file. A
    // rational 3-D curve of order 4 with 10 CVs needs 12 knots and 40 CV doubles, so 52 doubles or
    // 416 bytes must be left.
    auto c = std::make_unique<NurbsCurve>(dim, rat == 1, order, cvCount);
    if (!readKnots(in, order, cvCount, c->knots(), "the knots")) return false;
    // The count in front of the CVs repeats the one in the header. If they differ, there is no
    // telling where the CVs end, so the curve is refused.
    std::int32_t again = 0;
    if (!in.r.readI32(again)) return false;
    if (again != cvCount) return in.r.fail("the CV count is given as " + std::to_string(cvCount) + " and " +
                                           std::to_string(again));
    if (!readCvs(in, c->cvData(), static_cast<std::size_t>(cvCount) * static_cast<std::size_t>(c->cvSize()),
                 c->cvSize(), c->isRational()))
        return false;
    // writeNurbsCurve adds one more bool after the CVs in minor version 1. It is not read here;
    // the caller's leaveChunk moves on from wherever the reading stopped.
    out = std::move(c);
    return true;
}

// Unlike the other curve readers this one recurses, through readNestedCurve, once per segment. A
// segment may itself be a poly-curve, with kMaxNesting as the limit.
bool readPolyCurveData(In& in, std::unique_ptr<Curve>& out) {
    int minor = 0;
    std::size_t count = 0;
    std::int32_t reserved[2] = {0, 0};
    std::vector<double> t;
    if (!packedVersion(in, 1, minor, "poly-curve") || !in.r.readCount(kMinObjectBytes, count, "segment") ||
        !in.r.readI32(reserved[0]) || !in.r.readI32(reserved[1]) || !skipBytes(in, 48) || !in.r.readArray(t))
        return false;
    if (count == 0) return in.r.fail("a poly-curve without segments");
    // The parameters are the boundaries between segments, so 3 segments need 4 of them. Later code
    // uses t[i] and t[i + 1] for segment i and depends on this.
    if (t.size() != count + 1)
        return in.r.fail(std::to_string(t.size()) + " segment parameters for " + std::to_string(count) + " segments");
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!std::isfinite(t[i]) || (i > 0 && !(t[i] > t[i - 1])))
            return in.r.fail("poly-curve segment parameter " + std::to_string(i) + " does not increase");
    std::vector<std::unique_ptr<Curve>> segments(count);
    for (std::size_t i = 0; i < count; ++i)
        if (!readNestedCurve(in, segments[i], "a poly-curve segment")) return false;
    // Segments keep their own domains (the chain maps onto them linearly).
    // When the stored chain parameters are not the ones appending gives,
    // the segments are given the chain's spacing instead, which leaves
    // every point where it was.
    std::vector<std::unique_ptr<Curve>> copies;
    // append takes ownership of what it is given, so the first attempt works on copies. The
    // originals stay whole in case the chain has to be built again with other domains.
    for (const auto& s : segments) copies.push_back(s->duplicateCurve());
    auto pc = std::make_unique<PolyCurve>();
    bool same = true;
    // Stops at the first segment that append refuses. That is not yet an error, because the second
    // attempt below may still succeed.
    for (std::size_t i = 0; i < count && same; ++i) same = pc->append(std::move(copies[i]));
    // The comparison is exact, so any difference in the parameters leads to the rebuild. With
    // stored parameters 0, 5, 6 the rebuild gives segment 0 the domain 0 to 5 and segment 1 the
    // domain 5 to 6.
    if (!same || pc->segmentParameters() != t) {
        pc = std::make_unique<PolyCurve>();
        for (std::size_t i = 0; i < count; ++i) {
            if (!segments[i]->setDomain(t[i], t[i + 1]) || !pc->append(std::move(segments[i])))
                return in.r.fail("poly-curve segment " + std::to_string(i) + " is not a valid curve");
        }
        // Sets the ends of the whole chain to the stored ones, so that the parameter range does
        // not depend on where append began counting.
        if (!pc->setDomain(t.front(), t.back())) return in.r.fail("the poly-curve's domain is empty");
    }
    out = std::move(pc);
    return true;
}

bool readNurbsSurfaceData(In& in, std::unique_ptr<Surface>& out) {
    int minor = 0;
    // The six header values in file order: dimension, rational flag, order in u, order in v, CV
    // count in u, CV count in v. The code below refers to them by index.
    std::int32_t f[6] = {0, 0, 0, 0, 0, 0}, reserved[2] = {0, 0};
    if (!packedVersion(in, 1, minor, "NURBS surface")) return false;
    for (std::int32_t& v : f)
        if (!in.r.readI32(v)) return false;
    if (!in.r.readI32(reserved[0]) || !in.r.readI32(reserved[1]) || !skipBytes(in, 48)) return false;
    const std::int32_t dim = f[0], rat = f[1];
    if (dim != 3) return in.r.fail("NURBS surface dimension " + std::to_string(dim) + " is not 3");
    if (rat != 0 && rat != 1) return in.r.fail("the rational flag is " + std::to_string(rat));
    if (!checkOrderAndCount(in, f[2], f[4], "the surface's u") || !checkOrderAndCount(in, f[3], f[5], "the surface's v"))
        return false;
    const std::size_t total = static_cast<std::size_t>(f[4]) * static_cast<std::size_t>(f[5]);
    const std::size_t cvSize = static_cast<std::size_t>(dim + rat);
    // The cap on total is tested first, which keeps the product with cvSize small. The knots of
    // both directions together number the two orders plus the two CV counts less 4: orders 4 and 4
    // with 5 x 6 CVs give 7 + 8 = 15, and 4 + 4 + 5 + 6 - 4 is 15.
    if (total > kMaxGeometryElements ||
        total * cvSize + static_cast<std::size_t>(f[2] + f[3] + f[4] + f[5] - 4) > in.r.remaining() / 8)
        return in.r.fail("the surface's " + std::to_string(f[4]) + " x " + std::to_string(f[5]) +
                         " CVs need more bytes than are left");
    auto s = std::make_unique<NurbsSurface>(dim, rat == 1, f[2], f[3], f[4], f[5]);
    if (!readKnots(in, f[2], f[4], s->knots(0), "the u knots") || !readKnots(in, f[3], f[5], s->knots(1), "the v knots"))
        return false;
    std::int32_t stored = 0;
    if (!in.r.readI32(stored)) return false;
    // The sign is tested before the cast, since a negative value would otherwise become a very
    // large unsigned one.
    if (stored < 0 || static_cast<std::size_t>(stored) != total)
        return in.r.fail("the CV total " + std::to_string(stored) + " is not " + std::to_string(total));
    // Read into a flat buffer first, so that readCvs can check finiteness and weights, and only
    // then placed CV by CV through the surface's own setter.
    std::vector<double> cv;
    if (!readCvs(in, cv, total * cvSize, static_cast<int>(cvSize), rat == 1)) return false;
    for (int i = 0; i < f[4]; ++i)
        for (int j = 0; j < f[5]; ++j) {
            // The v index runs fastest. In a rational 5 x 6 net, CV (2, 3) starts at (2 * 6 + 3) *
            // 4 = 60. writeNurbsSurface loops in the same order.
            const double* p = &cv[(static_cast<std::size_t>(i) * static_cast<std::size_t>(f[5]) +
                                   static_cast<std::size_t>(j)) * cvSize];
            // A non-rational CV has three doubles, so p[3] would belong to the next CV, or lie
            // past the end for the last one. The weight is therefore set to 1 without reading it.
            const double hw[4] = {p[0], p[1], p[2], rat ? p[3] : 1.0};
            s->setCVHomogeneous(i, j, hw);
        }
    out = std::move(s);
    return true;
}

bool readPlaneSurfaceData(In& in, std::unique_ptr<Surface>& out) {
    int minor = 0;
    auto s = std::make_unique<PlaneSurface>();
    if (!packedVersion(in, 1, minor, "plane surface") || !readPlane(in, s->plane) ||
        !readInterval(in, s->domains[0], "the u domain") || !readInterval(in, s->domains[1], "the v domain"))
        return false;
    // Minor version 0 has no separate extents: there the parameters are the plane coordinates, so
    // the domains serve as extents too.
    if (minor >= 1) {
        if (!readInterval(in, s->extents[0], "the x extents") || !readInterval(in, s->extents[1], "the y extents"))
            return false;
    } else {
        s->extents[0] = s->domains[0];
        s->extents[1] = s->domains[1];
    }
    // Only the domains have to increase. The extents have been checked for being finite and
    // nothing more, and writeClassData asks no more of them either.
    for (int d = 0; d < 2; ++d)
        if (!(s->domains[d].t0 < s->domains[d].t1)) return in.r.fail("the plane surface's domain is not increasing");
    out = std::move(s);
    return true;
}

// Reads the version itself instead of using packedVersion, because two major layouts are accepted
// and packedVersion takes just one.
bool readRevSurfaceData(In& in, std::unique_ptr<Surface>& out) {
    int major = 0, minor = 0;
    if (!in.r.readPackedVersion(major, minor)) return false;
    if (major != 1 && major != 2)
        return in.r.fail("revolution surface layout version " + std::to_string(major) + "." + std::to_string(minor) +
                         " is not read");
    auto s = std::make_unique<RevSurface>();
    if (!readPoint(in, s->axis.from) || !readPoint(in, s->axis.to) || !readInterval(in, s->angle, "the angle"))
        return false;
    // Layout 1 has no parameter interval for the angle, so the angle in radians or whatever unit
    // the record uses is itself the parameter. Layout 2 stores both, which lets the domain differ
    // from the angle.
    if (major >= 2) {
        if (!readInterval(in, s->t, "the angle domain")) return false;
    } else {
        s->t = s->angle;
    }
    std::int32_t transposed = 0;
    std::uint8_t hasCurve = 0;
    if (!skipBytes(in, 48) || !in.r.readI32(transposed) || !in.r.readU8(hasCurve)) return false;
    if (!(s->angle.t0 < s->angle.t1) || !(s->t.t0 < s->t.t1))
        return in.r.fail("the revolution angle or its domain is not increasing");
    // The flag byte says whether a curve record follows. Without this test readNestedCurve would
    // take whatever comes next for the start of a class record.
    if (!hasCurve) return in.r.fail("a revolution surface without a profile curve");
    s->transposed = transposed != 0;
    if (!readNestedCurve(in, s->profile, "the revolved profile")) return false;
    out = std::move(s);
    return true;
}

// A sum surface S(s, t) = A(s) + B(t) + base is exactly the NURBS surface
// whose CV (i, j) is a_i + b_j + base when both curves are non-rational;
// rational ones have no such product form, and the record is carried.
bool readSumSurfaceData(In& in, std::unique_ptr<Surface>& out) {
    // The two curves are stored as full nested records and may be of any curve class that decodes.
    // They are brought to NURBS form first, so that the CV formula can be applied whatever they
    // were.
    int minor = 0;
    Vector3 base;
    std::unique_ptr<Curve> a, b;
    if (!packedVersion(in, 1, minor, "sum surface") || !readVector(in, base) || !skipBytes(in, 48) ||
        !readNestedCurve(in, a, "the first sum curve") || !readNestedCurve(in, b, "the second sum curve"))
        return false;
    NurbsCurve na, nb;
    if (!a->nurbsForm(na) || !b->nurbsForm(nb)) return in.r.fail("a sum surface curve has no NURBS form");
    // Setting carryReason while returning true means the record was read but has no exact form.
    // The empty surface only stands in so that the decoding can finish; decodeWhole drops the
    // result and keeps the raw bytes. As the In is shared by nested reads, the whole enclosing
    // object is then carried, not just this surface.
    if (na.isRational() || nb.isRational()) {
        in.carryReason = "a sum surface on rational curves has no exact form here";
        out = std::make_unique<NurbsSurface>();
        return true;
    }
    // The u direction takes its order and knots from the first curve, the v direction from the
    // second, which is why knots can be copied over unchanged.
    auto s = std::make_unique<NurbsSurface>(3, false, na.order(), nb.order(), na.cvCount(), nb.cvCount());
    s->knots(0) = na.knots();
    s->knots(1) = nb.knots();
    // With a_i = (1, 0, 0), b_j = (0, 2, 0) and base = (0, 0, 5), the CV is (1, 2, 5).
    for (int i = 0; i < na.cvCount(); ++i)
        for (int j = 0; j < nb.cvCount(); ++j)
            s->setCV(i, j, na.cvPoint(i) + nb.cvPoint(j).asVector() + base);
    out = std::move(s);
    return true;
}

bool readInstanceRefData(In& in, std::unique_ptr<Geometry>& out) {
    int minor = 0;
    auto ir = std::make_unique<InstanceRef>();
    if (!packedVersion(in, 1, minor, "block instance") || !in.r.readUuid(ir->definition) || !in.r.readXform(ir->xform) ||
        !skipBytes(in, 48))
        return false;
    if (!ir->xform.isFinite()) return in.r.fail("the instance transform is not finite");
    // The definition is known here only by its id. Whether a definition with that id exists is not
    // something this record can tell, so a nil id is the one case refused.
    if (ir->definition.isNil()) return in.r.fail("the instance names no block definition");
    // The stored box is ignored: other writers leave it empty, and the
    // model fills the definition box once every definition is known.
    out = std::move(ir);
    return true;
}

// The kinds of mesh an extrusion's cache holds, as other writers name them.
const Uuid& renderMeshKind() {
    // Parsed once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid. The reader compares against it and writeExtrusion writes it.
    static const Uuid id = [] {
        Uuid u;
        Uuid::parse("F5E3BAA9-A7A2-49FD-B8A1-66EB274A5F91", u);
        return u;
    }();
    return id;
}

// The extrusion's mesh cache: its render mesh, or failing that the first
// mesh of another kind (an analysis mesh still shows the shape).
bool readExtrusionMeshes(In& in, Extrusion& e) {
    // The list is a run of items, each announced by a non-zero byte and held in its own versioned
    // chunk, closed by a zero byte. Both chunk levels have to be left again for the reader to
    // stand where readExtrusionData expects it.
    int major = 0, minor = 0;
    if (!in.r.beginVersionedChunk(tcode::kAnonymousChunk, major, minor)) return false;
    if (major != 1) return leaveChunk(in);  // a later layout: the extrusion is meshed again
    std::shared_ptr<MeshRecord> other;
    for (;;) {
        std::uint8_t more = 0;
        // A list that ends before its closing zero is refused. The test for remaining bytes comes
        // first, so this case returns false without the read being tried.
        if (in.r.remaining() == 0 || !in.r.readU8(more)) return false;
        if (!more) break;
        int itemMajor = 0, itemMinor = 0;
        Uuid kind;
        std::unique_ptr<Geometry> g;
        if (!in.r.beginVersionedChunk(tcode::kAnonymousChunk, itemMajor, itemMinor) || !in.r.readUuid(kind) ||
            !readNestedObject(in, g) || !leaveChunk(in))
            return false;
        auto* mesh = dynamic_cast<MeshRecord*>(g.get());
        if (!mesh) return in.r.fail("an extrusion's cached mesh is not a mesh");
        // Released only after the cast has succeeded; on the failing path above, g still owns the
        // object and frees it. From here the shared pointer is the sole owner.
        g.release();
        std::shared_ptr<MeshRecord> record(mesh);
        // The first render mesh is kept. Anything later, even a second render mesh, can only land
        // in other, which matters just when no render mesh turned up at all.
        if (kind == renderMeshKind() && !e.renderMesh) e.renderMesh = std::move(record);
        else if (!other) other = std::move(record);
    }
    if (!e.renderMesh) e.renderMesh = std::move(other);
    return leaveChunk(in);
}

// The fields grow with the minor version: 1 adds the profile count, 2 the two cap flags, 3 the
// mesh cache. Each is read only if the version says it is there, so the order of these tests is
// the order on disk.
bool readExtrusionData(In& in, std::unique_ptr<Geometry>& out) {
    int major = 0, minor = 0;
    if (!in.r.beginVersionedChunk(tcode::kAnonymousChunk, major, minor)) return false;
    if (major != 1)
        return in.r.fail("extrusion layout version " + std::to_string(major) + "." + std::to_string(minor) +
                         " is not read");
    auto e = std::make_unique<Extrusion>();
    std::unique_ptr<Curve> profile;
    Line path;
    Interval sub, pathDomain;
    Vector3 miter[2];
    bool haveMiter[2] = {false, false}, transposed = false;
    // The miter vectors, path domain and transposed flag are read to reach the fields behind them
    // and are not used afterwards. The two haveMiter flags lead to a warning.
    if (!readNestedCurve(in, profile, "the extrusion profile") || !readPoint(in, path.from) ||
        !readPoint(in, path.to) || !readInterval(in, sub, "the path sub-domain") || !readVector(in, e->up) ||
        !in.r.readBool(haveMiter[0]) || !in.r.readBool(haveMiter[1]) || !in.r.readVector3(miter[0]) ||
        !in.r.readVector3(miter[1]) || !in.r.readInterval(pathDomain) || !in.r.readBool(transposed))
        return false;
    // Starts at 1 because a minor 0 record has no count and holds one profile.
    std::int32_t profileCount = 1;
    if (minor >= 1 && !in.r.readI32(profileCount)) return false;
    if (minor >= 2 && (!in.r.readBool(e->capStart) || !in.r.readBool(e->capEnd))) return false;
    // The cache can be absent even in minor version 3, hence the test for remaining bytes before
    // trying to open its chunk.
    if (minor >= 3 && in.r.remaining() > 0 && !readExtrusionMeshes(in, *e)) return false;
    if (!leaveChunk(in)) return false;
    if (haveMiter[0] || haveMiter[1]) in.r.warn("extrusion end miters are not kept; the ends become square");
    // The sub-domain gives the used part of the path as fractions. A path from z = 0 to z = 10
    // with sub-domain 0.2 to 0.7 becomes an extrusion from z = 2 to z = 7. The fractions are not
    // stored, so only the trimmed path survives.
    e->pathStart = path.pointAt(sub.t0);
    e->pathEnd = path.pointAt(sub.t1);
    if (profileCount < 1) return in.r.fail("extrusion profile count " + std::to_string(profileCount));
    // The count decides, not the curve's type: a poly-curve with count 1 stays a single profile
    // made of several pieces, while with a larger count each segment is a profile of its own.
    if (profileCount == 1) {
        e->profiles.push_back(std::move(profile));
    } else {
        const auto* pc = PolyCurve::cast(profile.get());
        if (!pc || pc->count() != profileCount)
            return in.r.fail("the extrusion's " + std::to_string(profileCount) +
                             " profiles are not the segments of its profile poly-curve");
        // The segments belong to the poly-curve, which is freed when this function returns, so
        // each profile has to be a copy.
        for (int i = 0; i < pc->count(); ++i) e->profiles.push_back(pc->segmentCurve(i)->duplicateCurve());
    }
    // The last test, because it looks at path, up direction and profiles together and needs all of
    // them in place.
    if (!e->isValid()) return in.r.fail("the extrusion's path, up direction or profiles are not usable");
    out = std::move(e);
    return true;
}

bool decodeClass(In& in, FileClass cls, std::unique_ptr<Geometry>& out) {
    // A unique_ptr to Geometry cannot be passed where a reference to a unique_ptr to Curve or
    // Surface is expected, so those readers fill a typed local that is moved into out at the end.
    std::unique_ptr<Curve> curve;
    std::unique_ptr<Surface> surface;
    bool ok = false;
    switch (cls) {
        case FileClass::Point: return readPointData(in, out);
        case FileClass::PointCloud: return readPointCloudData(in, out);
        case FileClass::Mesh: return readMeshData(in, out);
        case FileClass::Brep: return readBrepData(in, out);
        case FileClass::Extrusion: return readExtrusionData(in, out);
        case FileClass::InstanceRef: return readInstanceRefData(in, out);
        case FileClass::LineCurve: ok = readLineData(in, curve); break;
        case FileClass::ArcCurve: ok = readArcData(in, curve); break;
        case FileClass::PolylineCurve: ok = readPolylineData(in, curve); break;
        case FileClass::NurbsCurve: ok = readNurbsCurveData(in, curve); break;
        case FileClass::PolyCurve: ok = readPolyCurveData(in, curve); break;
        case FileClass::NurbsSurface: ok = readNurbsSurfaceData(in, surface); break;
        case FileClass::PlaneSurface: ok = readPlaneSurfaceData(in, surface); break;
        case FileClass::RevSurface: ok = readRevSurfaceData(in, surface); break;
        case FileClass::SumSurface: ok = readSumSurfaceData(in, surface); break;
        default: return in.r.fail("class " + std::string(nameOf(cls)) + " is not geometry");
    }
    if (!ok) return false;
    // After success exactly one of the two locals is filled, because each case passes only one of
    // them to a reader.
    if (curve) out = std::move(curve);
    else out = std::move(surface);
    return true;
}

// ---------------------------------------------------------------------------
// Writing

void writeEmptyBox(ArchiveWriter& w) { w.writeBoundingBox(BoundingBox(Point3(1, 0, 0), Point3(-1, 0, 0))); }

bool finite(const Point3& p) { return p.isFinite(); }
bool finite(const Interval& i) { return std::isfinite(i.t0) && std::isfinite(i.t1); }

bool checkDimension(Out& out, int dim) {
    return dim == 2 || dim == 3 ? true : out.fail("curve dimension " + std::to_string(dim) + " is not 2 or 3");
}

// All checks come before the first write, so a refused curve adds nothing to the record. The
// limits are those readNurbsCurveData enforces, except that weights of 0 are not looked for here.
bool writeNurbsCurve(Out& out, const NurbsCurve& c) {
    ArchiveWriter& w = out.w;
    if (c.order() < 2 || c.cvCount() < c.order() || c.knots().size() != static_cast<std::size_t>(c.knotCount()) ||
        c.cvData().size() != static_cast<std::size_t>(c.cvCount()) * static_cast<std::size_t>(c.cvSize()))
        return out.fail("a NURBS curve's order, knots and CVs do not agree");
    for (double v : c.knots())
        if (!std::isfinite(v)) return out.fail("a NURBS curve has a non-finite knot");
    for (double v : c.cvData())
        if (!std::isfinite(v)) return out.fail("a NURBS curve has a non-finite CV");
    // The minor version and the trailing bool at the end go together: minor 0 is written without
    // it, minor 1 with it. Changing one without the other would make the record contradict its own
    // version.
    w.writePackedVersion(1, out.v50() ? 0 : 1);
    w.writeI32(c.dimension());
    w.writeI32(c.isRational() ? 1 : 0);
    w.writeI32(c.order());
    w.writeI32(c.cvCount());
    w.writeI32(0);
    w.writeI32(0);
    writeEmptyBox(w);
    w.writeArray(std::span<const double>(c.knots()));
    // Written again because the CVs are preceded by their own count; readNurbsCurveData refuses
    // the curve if the two differ.
    w.writeI32(c.cvCount());
    for (double v : c.cvData()) w.writeDouble(v);
    if (!out.v50()) w.writeBool(false);
    return true;
}

// Knots and CVs are checked for being finite while they are written, so this can fail with part of
// the record already out. The callers must discard the partial output, as beginGeometryRecord does
// with its rollback.
bool writeNurbsSurface(Out& out, const NurbsSurface& s) {
    ArchiveWriter& w = out.w;
    for (int d = 0; d < 2; ++d)
        if (s.order(d) < 2 || s.cvCount(d) < s.order(d) ||
            s.knots(d).size() != static_cast<std::size_t>(s.knotCount(d)))
            return out.fail("a NURBS surface's orders, knots and CVs do not agree");
    w.writePackedVersion(1, 0);
    w.writeI32(3);
    w.writeI32(s.isRational() ? 1 : 0);
    w.writeI32(s.order(0));
    w.writeI32(s.order(1));
    w.writeI32(s.cvCount(0));
    w.writeI32(s.cvCount(1));
    w.writeI32(0);
    w.writeI32(0);
    writeEmptyBox(w);
    for (int d = 0; d < 2; ++d) {
        for (double v : s.knots(d))
            if (!std::isfinite(v)) return out.fail("a NURBS surface has a non-finite knot");
        w.writeArray(std::span<const double>(s.knots(d)));
    }
    w.writeI32(s.cvCount(0) * s.cvCount(1));
    for (int i = 0; i < s.cvCount(0); ++i)
        for (int j = 0; j < s.cvCount(1); ++j) {
            // CVs go out in homogeneous form, four doubles for a rational surface and three
            // otherwise. The count per CV has to match the rational flag written in the header,
            // since readers work out the CV size from it.
            double hw[4];
            s.cvHomogeneous(i, j, hw);
            for (int k = 0; k < (s.isRational() ? 4 : 3); ++k) {
                if (!std::isfinite(hw[k])) return out.fail("a NURBS surface has a non-finite CV");
                w.writeDouble(hw[k]);
            }
        }
    return true;
}

// The parameters are written ahead of the segments, one more than there are segments, as
// readPolyCurveData expects them.
bool writePolyCurve(Out& out, const PolyCurve& pc) {
    ArchiveWriter& w = out.w;
    if (pc.count() < 1 || pc.segmentParameters().size() != static_cast<std::size_t>(pc.count()) + 1)
        return out.fail("a poly-curve without segments");
    w.writePackedVersion(1, 0);
    w.writeI32(pc.count());
    w.writeI32(0);
    w.writeI32(0);
    writeEmptyBox(w);
    w.writeArray(std::span<const double>(pc.segmentParameters()));
    for (int i = 0; i < pc.count(); ++i) {
        if (!pc.segmentCurve(i)) return out.fail("a poly-curve segment is missing");
        // Each segment becomes a complete class record with its own id, so a segment can be of any
        // curve class, including another poly-curve.
        if (!writeNestedObject(out, *pc.segmentCurve(i))) return false;
    }
    return true;
}

// A profile as the 2-D curve extrusion records hold: the same curve with
// dimension 2 (our profiles lie in z = 0 of the profile plane).
std::unique_ptr<Curve> asPlanar2d(const Curve& c) {
    // Works on a copy throughout, so the extrusion being written is not changed. Curve kinds not
    // tried here give null, which writeExtrusion reports as an error.
    if (const auto* l = LineCurve::cast(&c)) {
        auto r = std::make_unique<LineCurve>(*l);
        r->dim = 2;
        r->line.from.z = r->line.to.z = 0;
        return r;
    }
    // Only the dimension changes; the arc keeps its plane as it is, there being no point list to
    // flatten.
    if (const auto* a = ArcCurve::cast(&c)) {
        auto r = std::make_unique<ArcCurve>(*a);
        r->dim = 2;
        return r;
    }
    if (const auto* p = PolylineCurve::cast(&c)) {
        auto r = std::make_unique<PolylineCurve>(*p);
        r->dim = 2;
        for (Point3& q : r->points) q.z = 0;
        return r;
    }
    // A new curve is needed because the CV size depends on the dimension: 2-D CVs have one double
    // fewer. Setting the third homogeneous coordinate to 0 leaves x, y and the weight alone, so
    // the curve's shape in the plane is kept.
    if (const auto* n = NurbsCurve::cast(&c)) {
        auto r = std::make_unique<NurbsCurve>(2, n->isRational(), n->order(), n->cvCount());
        r->knots() = n->knots();
        for (int i = 0; i < n->cvCount(); ++i) {
            double hw[4];
            n->cvHomogeneous(i, hw);
            hw[2] = 0;
            r->setCVHomogeneous(i, hw);
        }
        return r;
    }
    if (const auto* pc = PolyCurve::cast(&c)) {
        auto r = std::make_unique<PolyCurve>();
        for (int i = 0; i < pc->count(); ++i) {
            // Flattens segment by segment, recursing for nested chains. One segment that cannot be
            // converted makes the whole profile null, since a chain with a gap would be a
            // different shape.
            std::unique_ptr<Curve> s = pc->segmentCurve(i) ? asPlanar2d(*pc->segmentCurve(i)) : nullptr;
            if (!s || !r->append(std::move(s))) return nullptr;
        }
        return r;
    }
    return nullptr;
}

bool writeExtrusion(Out& out, const Extrusion& e) {
    ArchiveWriter& w = out.w;
    if (!e.isValid()) return out.fail("the extrusion's path, up direction or profiles are not usable");
    std::unique_ptr<Curve> profile;
    // Several profiles are joined as segments of one poly-curve because the record has room for
    // one profile curve. The profile count written further down tells readExtrusionData to split
    // them again.
    if (e.profiles.size() == 1) {
        profile = asPlanar2d(*e.profiles[0]);
    } else {
        auto pc = std::make_unique<PolyCurve>();
        for (const auto& p : e.profiles) {
            std::unique_ptr<Curve> s = asPlanar2d(*p);
            if (!s || !pc->append(std::move(s))) return out.fail("an extrusion profile cannot be written");
        }
        profile = std::move(pc);
    }
    if (!profile) return out.fail("an extrusion profile cannot be written");
    // Used as the end of the path domain, so that the path's parameter measures length: a path 10
    // long gets the domain 0 to 10.
    const double length = e.pathStart.distanceTo(e.pathEnd);
    // Minor 2 stops after the cap flags, minor 3 has the mesh cache behind them. This choice has
    // to match the test around the cache below.
    w.beginVersionedChunk(tcode::kAnonymousChunk, 1, out.v50() ? 2 : 3);
    if (!writeNestedObject(out, *profile)) return false;
    w.writePoint3(e.pathStart);
    w.writePoint3(e.pathEnd);
    // The path is written already trimmed, from pathStart to pathEnd, so the used part is all of
    // it, 0 to 1.
    w.writeInterval(Interval(0, 1));
    w.writeVector3(e.up);
    // Both miter flags are false; the two vectors that follow are filler to keep the layout and
    // carry no meaning while the flags are off.
    w.writeBool(false);
    w.writeBool(false);
    w.writeVector3(Vector3(0, 0, 1));
    w.writeVector3(Vector3(0, 0, 1));
    w.writeInterval(Interval(0, length));
    w.writeBool(false);
    w.writeI32(static_cast<std::int32_t>(e.profiles.size()));
    w.writeBool(e.capStart);
    w.writeBool(e.capEnd);
    if (!out.v50()) {
        // The list chunk is written even when there is no mesh, and then holds just the closing
        // zero. A mesh without faces is treated as no mesh.
        w.beginVersionedChunk(tcode::kAnonymousChunk, 1, 0);
        if (e.renderMesh && !e.renderMesh->faces.empty()) {
            w.writeU8(1);
            w.beginVersionedChunk(tcode::kAnonymousChunk, 1, 0);
            w.writeUuid(renderMeshKind());
            if (!writeNestedObject(out, *e.renderMesh)) return false;
            w.endChunk();
        }
        w.writeU8(0);
        w.endChunk();
    }
    w.endChunk();
    return true;
}

// May fail after bytes have gone out, for instance when a nested part is refused, so the caller
// has to be able to roll back. The static casts rely on cls being the class classOf found for this
// very object.
bool writeClassData(Out& out, const Geometry& g, FileClass cls) {
    ArchiveWriter& w = out.w;
    switch (cls) {
        case FileClass::Point: {
            const auto& p = static_cast<const PointObject&>(g);
            if (!finite(p.point)) return out.fail("the point is not finite");
            w.writePackedVersion(1, 0);
            w.writePoint3(p.point);
            return true;
        }
        case FileClass::PointCloud: {
            const auto& pc = static_cast<const PointCloud&>(g);
            if (!pc.normals.empty() && pc.normals.size() != pc.points.size())
                return out.fail("a point cloud with normals for only some points");
            for (const Point3& p : pc.points)
                if (!finite(p)) return out.fail("a point cloud point is not finite");
            // Minor 2 promises normals, colours and values. The last two are written as zero
            // counts, which is the form of an empty array.
            w.writePackedVersion(1, 2);
            w.writeArray(std::span<const Point3>(pc.points));
            writePlane(w, Plane());
            if (pc.points.empty()) writeEmptyBox(w);
            else w.writeBoundingBox(pc.boundingBox());
            w.writeI32(0);
            std::vector<Point3> normals;
            for (const Vector3& n : pc.normals) normals.push_back(Point3(n));
            w.writeArray(std::span<const Point3>(normals));
            w.writeI32(0);  // colours
            w.writeI32(0);  // values
            return true;
        }
        case FileClass::LineCurve: {
            const auto& c = static_cast<const LineCurve&>(g);
            if (!finite(c.line.from) || !finite(c.line.to) || !finite(c.t) || !(c.t.t0 < c.t.t1))
                return out.fail("a line curve with non-finite points or an empty domain");
            if (!checkDimension(out, c.dim)) return false;
            w.writePackedVersion(1, 0);
            w.writePoint3(c.line.from);
            w.writePoint3(c.line.to);
            w.writeInterval(c.t);
            w.writeI32(c.dim);
            return true;
        }
        case FileClass::PolylineCurve: {
            const auto& c = static_cast<const PolylineCurve&>(g);
            if (c.points.size() < 2 || c.t.size() != c.points.size())
                return out.fail("a polyline needs 2 points or more and one parameter per point");
            for (const Point3& p : c.points)
                if (!finite(p)) return out.fail("a polyline point is not finite");
            if (!checkDimension(out, c.dim)) return false;
            w.writePackedVersion(1, 0);
            w.writeArray(std::span<const Point3>(c.points));
            w.writeArray(std::span<const double>(c.t));
            w.writeI32(c.dim);
            return true;
        }
        case FileClass::ArcCurve: {
            const auto& c = static_cast<const ArcCurve&>(g);
            if (!c.arc.isValid() || !finite(c.t) || !(c.t.t0 < c.t.t1)) return out.fail("an arc that is not valid");
            if (!checkDimension(out, c.dim)) return false;
            w.writePackedVersion(1, 0);
            writePlane(w, c.arc.plane);
            w.writeDouble(c.arc.radius);
            // Three points of the circle that readers ignore but expect.
            w.writePoint3(c.arc.pointAt(0));
            // A quarter turn in radians; together with 0 and a half turn these make up the 72
            // bytes that readArcData skips.
            w.writePoint3(c.arc.pointAt(1.5707963267948966));
            w.writePoint3(c.arc.pointAt(3.141592653589793));
            w.writeInterval(c.arc.angle);
            w.writeInterval(c.t);
            w.writeI32(c.dim);
            return true;
        }
        case FileClass::NurbsCurve: return writeNurbsCurve(out, static_cast<const NurbsCurve&>(g));
        case FileClass::PolyCurve: return writePolyCurve(out, static_cast<const PolyCurve&>(g));
        case FileClass::NurbsSurface: return writeNurbsSurface(out, static_cast<const NurbsSurface&>(g));
        case FileClass::PlaneSurface: {
            const auto& s = static_cast<const PlaneSurface&>(g);
            for (int d = 0; d < 2; ++d)
                if (!finite(s.domains[d]) || !finite(s.extents[d]) || !(s.domains[d].t0 < s.domains[d].t1))
                    return out.fail("a plane surface with an empty or non-finite domain");
            // Minor 1 is needed for the extents. Written as minor 0, the reader would take the
            // domains for extents and a rescaled surface would change size.
            w.writePackedVersion(1, 1);
            writePlane(w, s.plane);
            w.writeInterval(s.domains[0]);
            w.writeInterval(s.domains[1]);
            w.writeInterval(s.extents[0]);
            w.writeInterval(s.extents[1]);
            return true;
        }
        case FileClass::RevSurface: {
            const auto& s = static_cast<const RevSurface&>(g);
            if (!s.profile) return out.fail("a revolution surface without a profile curve");
            if (!finite(s.axis.from) || !finite(s.axis.to) || !finite(s.angle) || !finite(s.t))
                return out.fail("a revolution surface with a non-finite axis or angle");
            // Layout 2, because it has room for the angle domain next to the angle itself.
            w.writePackedVersion(2, 0);
            w.writePoint3(s.axis.from);
            w.writePoint3(s.axis.to);
            w.writeInterval(s.angle);
            w.writeInterval(s.t);
            // Readers take this box as the surface's own rather than working
            // it out, so it must hold the whole surface.
            if (const BoundingBox box = s.boundingBox(); box.isValid())
                w.writeBoundingBox(box);
            else
                writeEmptyBox(w);
            w.writeI32(s.transposed ? 1 : 0);
            // The flag that a profile follows; it can be the constant 1 because a surface without
            // a profile was refused above.
            w.writeU8(1);
            return writeNestedObject(out, *s.profile);
        }
        case FileClass::Brep: return writeBrepData(out, static_cast<const Brep&>(g));
        case FileClass::Extrusion: return writeExtrusion(out, static_cast<const Extrusion&>(g));
        case FileClass::Mesh: return writeMeshData(out, static_cast<const MeshRecord&>(g));
        case FileClass::InstanceRef: {
            const auto& ir = static_cast<const InstanceRef&>(g);
            if (ir.definition.isNil()) return out.fail("a block instance without a block definition");
            if (!ir.xform.isFinite()) return out.fail("a block instance with a non-finite transform");
            w.writePackedVersion(1, 0);
            w.writeUuid(ir.definition);
            w.writeXform(ir.xform);
            // The instance's box comes from its definition's box, so without a valid one there is
            // nothing to transform and an empty box is written.
            const BoundingBox box = ir.definitionBox.isValid() ? ir.boundingBox() : BoundingBox();
            if (box.isValid()) w.writeBoundingBox(box);
            else writeEmptyBox(w);
            return true;
        }
        default: return out.fail("no record layout for this kind of geometry");
    }
}

// The class data chunk's data (CRC included) for a geometry of ours, built
// in a private writer.
// The class data chunk of a geometry of ours, written straight into `w`
// (no copy of a large mesh is made on the way); false with `error` set when
// the geometry cannot be written, leaving a part-written chunk for the
// caller to roll back.
bool writeClassDataChunk(ArchiveWriter& w, const Geometry& g, FileClass cls, std::string& error) {
    Out out{w, {}};
    // On failure this chunk is left open, together with whatever was written into it. The mark
    // that beginGeometryRecord took earlier is what undoes it.
    w.beginChunk(tcode::kClassData);
    if (!writeClassData(out, g, cls)) {
        error = std::string(nameOf(cls)) + ": " + out.error;
        return false;
    }
    w.endChunk();
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

bool enterChunk(In& in, std::uint32_t typecode) {
    // Tells a bad chunk header from a failure that happened earlier. Only when the reader was fine
    // until now does beginChunk's failure count as damage; a chunk that opens but has another
    // typecode is a plain refusal.
    const bool wasOk = in.r.ok();
    ChunkHeader h;
    if (!in.r.beginChunk(h)) {
        if (wasOk) in.damaged = true;
        return false;
    }
    if (h.typecode != typecode) return in.r.fail("a chunk of an unexpected kind");
    return true;
}

bool leaveChunk(In& in) {
    // If the reader has already failed, the cause is recorded and closing the chunk would add
    // nothing, so damaged is left alone. A chunk that cannot be closed after a good read does
    // count as damage.
    if (!in.r.ok()) return false;
    if (!in.r.endChunk()) {
        in.damaged = true;
        return false;
    }
    return true;
}

// Accepts any minor version of the given major and passes it back, so the caller can decide which
// later fields to read.
bool packedVersion(In& in, int major, int& minor, const char* what) {
    int got = 0;
    if (!in.r.readPackedVersion(got, minor)) return false;
    if (got != major)
        return in.r.fail(std::string(what) + " layout version " + std::to_string(got) + "." + std::to_string(minor) +
                         " is not read");
    return true;
}

// The readers' doubles go through here so that infinities and NaNs are refused at the source. The
// range tests elsewhere then deal with ordinary numbers, and what names the value in the error.
bool readNumber(In& in, double& v, const char* what) { return in.r.readFiniteDouble(v, what); }
bool readPoint(In& in, Point3& p, const char* what) {
    return readNumber(in, p.x, what) && readNumber(in, p.y, what) && readNumber(in, p.z, what);
}
bool readVector(In& in, Vector3& v, const char* what) {
    return readNumber(in, v.x, what) && readNumber(in, v.y, what) && readNumber(in, v.z, what);
}
bool readInterval(In& in, Interval& i, const char* what) {
    return readNumber(in, i.t0, what) && readNumber(in, i.t1, what);
}
// Sixteen doubles on disk: origin, three axes, and the four coefficients of the plane equation.
// The last 32 bytes are skipped because they follow from the rest. writePlane is the counterpart.
bool readPlane(In& in, Plane& p) {
    return readPoint(in, p.origin, "the plane origin") && readVector(in, p.xaxis, "a plane axis") &&
           readVector(in, p.yaxis, "a plane axis") && readVector(in, p.zaxis, "a plane axis") && skipBytes(in, 32);
}
bool skipBytes(In& in, std::size_t n) { return in.r.skip(n); }
bool checkFinite(In& in, const std::vector<Point3>& pts, const char* what) {
    for (const Point3& p : pts)
        if (!p.isFinite()) return in.r.fail(std::string(what) + " is not finite");
    return true;
}

// Calls decodeClass, whose readers may call back here, so this is where recursion is counted and
// limited. It opens the class, checks the id, decodes the data chunk and closes both again,
// leaving the reader just behind the record.
bool readNestedObject(In& in, std::unique_ptr<Geometry>& out) {
    if (in.depth >= kMaxNesting) return in.r.fail("class records nested deeper than " + std::to_string(kMaxNesting));
    const bool wasOk = in.r.ok();
    Uuid id;
    if (!in.r.beginClass(id)) {
        if (wasOk) in.damaged = true;
        return false;
    }
    if (id.isNil()) return in.r.fail("an empty record where geometry was expected");
    const FileClassInfo* info = classById(id);
    // A top-level record of such a class can be carried as raw bytes, but a part inside another
    // object has nowhere to be carried, so it fails the whole object.
    if (!info || !decodable(info->cls))
        return in.r.fail("a nested record of class " + (info ? std::string(info->name) : id.toString()) +
                         " that is not read");
    if (!in.r.beginClassData()) return in.r.fail("a nested " + std::string(info->name) + " record without data");
    ++in.depth;
    const bool ok = decodeClass(in, info->cls, out) && leaveChunk(in);
    // Lowered on failure as well as on success, which is why the result is held in ok instead of
    // returning straight away.
    --in.depth;
    if (!ok) return false;
    // User data on nested records (a surface's, a segment's) is not kept.
    if (!in.r.endClass(nullptr)) {
        in.damaged = true;
        return false;
    }
    return true;
}

bool readNestedCurve(In& in, std::unique_ptr<Curve>& out, const char* what) {
    std::unique_ptr<Geometry> g;
    if (!readNestedObject(in, g)) return false;
    Curve* c = Curve::cast(g.get());
    if (!c) return in.r.fail(std::string(what) + " is not a curve");
    // Ownership passes in two steps: g lets go only after the cast has worked, then out takes the
    // same object through its Curve base. If the cast fails, g frees the object.
    g.release();
    out.reset(c);
    return true;
}

bool readNestedSurface(In& in, std::unique_ptr<Surface>& out, const char* what) {
    std::unique_ptr<Geometry> g;
    if (!readNestedObject(in, g)) return false;
    Surface* s = Surface::cast(g.get());
    // An Extrusion passes the cast to Surface but is refused here, so callers get a surface of
    // another kind or an error.
    if (!s || dynamic_cast<Extrusion*>(s)) return in.r.fail(std::string(what) + " is not a surface");
    g.release();
    out.reset(s);
    return true;
}

void writePlane(ArchiveWriter& w, const Plane& p) {
    w.writePoint3(p.origin);
    w.writeVector3(p.xaxis);
    w.writeVector3(p.yaxis);
    w.writeVector3(p.zaxis);
    // The implicit equation a x + b y + c z + d = 0 readers of old files use.
    w.writeDouble(p.zaxis.x);
    w.writeDouble(p.zaxis.y);
    w.writeDouble(p.zaxis.z);
    // With the normal (0, 0, 1) and origin (1, 2, 5), d is -5, so the equation gives 0 at the
    // origin as it should.
    w.writeDouble(-dot(p.zaxis, p.origin.asVector()));
}

bool writeNestedObject(Out& out, const Geometry& g) {
    FileClass cls;
    // Asked before beginClass, so a part without a layout writes nothing. OtherGeometry ends up
    // here too: it can be carried as an object of its own but not as a part. A later failure
    // leaves the class open for the outermost caller to roll back.
    if (!classOf(g, cls)) return out.fail("a part of a kind that has no record layout");
    out.w.beginClass(classIdOf(cls));
    if (!writeClassData(out, g, cls)) return false;
    out.w.endClassData();
    out.w.endClass();
    return true;
}

}  // namespace geomio

// ---------------------------------------------------------------------------
// Entry points

namespace {

// Decodes a class data chunk held whole in `whole` (its header `h`, read
// at `dataOffset` of the file) into `res`; `raw` is what the object is
// carried as when the record decodes without an exact form of ours or is
// refused without damage.
void decodeWhole(std::span<const std::uint8_t> whole, const ChunkHeader& h, const FileClassInfo& info,
                 std::unique_ptr<OtherGeometry> raw, int archive, std::uint32_t toolkit, std::size_t dataOffset,
                 const std::shared_ptr<InflateBudget>& budget, std::vector<std::string>& warnings,
                 GeometryReadResult& res) {
    using namespace geomio;
    const std::string name(info.name);
    // Moves raw away, so it may be called once at most. The two places that call it are in
    // different branches, and the bytes are copied only when one of them is taken.
    auto carried = [&] {
        // The chunk's value counts the bytes after its header, as the raw read keeps them.
        const auto body = whole.last(std::min(whole.size(), static_cast<std::size_t>(h.value)));
        raw->data.assign(body.begin(), body.end());
        return std::move(raw);
    };
    // A separate reader keeps a failed record from putting the file's own reader into a failed
    // state, so the objects after it can still be read. It gets the file offset of the chunk along
    // with the bytes.
    ArchiveReader sub(whole, archive, dataOffset);
    sub.setToolkitVersion(toolkit);
    sub.setInflateBudget(budget);
    // Starts undamaged, at nesting depth 0 and with no reason to carry the record.
    In in{sub, false, 0, {}};
    std::unique_ptr<Geometry> g;
    const bool ok = enterChunk(in, tcode::kClassData) && decodeClass(in, info.cls, g) && leaveChunk(in);
    // Passed on before the result is looked at, so warnings from a record that failed halfway are
    // kept too.
    for (std::string& w : sub.warnings()) warnings.push_back(name + ": " + w);
    if (ok && in.carryReason.empty()) {
        res.geometry = std::move(g);
    } else if (ok) {
        warnings.push_back(name + ": " + in.carryReason + "; the object is carried unchanged");
        res.geometry = carried();
    } else {
        // Some readers return false without the archive reader noting an error, such as the mesh
        // list that lacks its closing zero; the general text covers those.
        res.error = name + ": " + (sub.error().empty() ? std::string("the record cannot be read") : sub.error());
        res.damaged = in.damaged;
        // Bytes of a damaged record are not kept. A record that is merely refused comes back both
        // with an error and with its raw form, and the caller can choose to keep the latter.
        if (!res.damaged) res.carried = carried();
    }
}

}  // namespace

GeometryReadResult readGeometryClassData(ArchiveReader& r, const Uuid& classId) {
    using namespace geomio;
    GeometryReadResult res;
    const FileClassInfo* info = classById(classId);
    const std::string name = info ? std::string(info->name) : "class " + classId.toString();
    ChunkHeader h;
    // Peeking leaves the reader in place. Another chunk kind here is an error without damage;
    // damaged is set only if the reader itself has failed.
    if (!r.peekChunk(h) || h.typecode != tcode::kClassData) {
        res.damaged = !r.ok();
        res.error = name + ": the record has no class data" + (r.ok() ? "" : " (" + r.error() + ")");
        return res;
    }
    auto raw = std::make_unique<OtherGeometry>();
    raw->classId = classId;
    raw->className = info ? std::string(info->name) : std::string();
    raw->fromArchive = r.archiveVersion();
    // The record's bytes are kept only where the object is carried unread:
    // copying every decodable record first would double the reading work.
    const bool decoded = info && decodable(info->cls);
    // Moves the reader past the chunk in either case, so the file can be read on whatever happens
    // to this record. With a null target the bytes are only passed over.
    if (!r.readRawChunk(h, decoded ? nullptr : &raw->data)) {
        res.damaged = true;
        res.error = name + ": " + r.error();
        return res;
    }
    // Classes that are unknown or not decoded are a success, not an error: they come back as
    // OtherGeometry with their bytes, ready to be written again.
    if (!decoded) {
        res.geometry = std::move(raw);
        return res;
    }
    // A view into the reader's own buffer from the chunk's header to the present position, header
    // included, since decodeWhole opens the chunk itself.
    const std::span<const std::uint8_t> whole = r.bytes().subspan(h.offset, r.offset() - h.offset);
    std::vector<std::string> warnings;
    // The offset passed is that of the chunk in the file. With fileOffset 5000, offset 1200 and
    // h.offset 700 the buffer starts at 3800, so the chunk is at 4500.
    decodeWhole(whole, h, *info, std::move(raw), r.archiveVersion(), r.toolkitVersion(),
                r.fileOffset() - r.offset() + h.offset, r.inflateBudget(), warnings, res);
    for (std::string& w : warnings) r.warn(std::move(w));
    return res;
}

// The later half of a postponed read: the same decoding as readGeometryClassData, from bytes kept
// in UnreadGeometry. Warnings go to the caller's list, as there is no file reader to give them to.
GeometryReadResult readUnreadGeometry(const UnreadGeometry& unread, std::vector<std::string>& warnings) {
    using namespace geomio;
    GeometryReadResult res;
    const FileClassInfo* info = classById(unread.classId);
    const std::string name = info ? std::string(info->name) : "class " + unread.classId.toString();
    if (!info || !decodable(info->cls) || unread.classData.empty()) {
        res.error = name + ": the record cannot be read";
        return res;
    }
    // classData has to begin with the chunk header, because the header is read from its first
    // bytes and decodeWhole opens the chunk there again.
    const std::span<const std::uint8_t> whole = unread.classData;
    // This reader serves only to get the header; decodeWhole makes its own. The typecode is not
    // tested here because enterChunk does so during decoding.
    ArchiveReader head(whole, unread.archiveVersion, unread.dataOffset);
    ChunkHeader h;
    if (!head.peekChunk(h)) {
        res.damaged = true;
        res.error = name + ": " + head.error();
        return res;
    }
    auto raw = std::make_unique<OtherGeometry>();
    raw->classId = unread.classId;
    raw->className = std::string(info->name);
    raw->fromArchive = unread.archiveVersion;
    decodeWhole(whole, h, *info, std::move(raw), unread.archiveVersion, unread.toolkitVersion, unread.dataOffset,
                unread.budget, warnings, res);
    return res;
}

// On success the class chunk is still open, so the caller can add to the record before calling
// endClass. On failure the writer is back where it was and there is nothing to close.
bool beginGeometryRecord(ArchiveWriter& w, const Geometry& geometry, std::string& error) {
    using namespace geomio;
    const auto* other = dynamic_cast<const OtherGeometry*>(&geometry);
    FileClass cls{};
    // Both refusals happen before anything is written, so neither needs a rollback.
    if (other && other->classId.isNil()) {
        error = "carried geometry without a class id";
        return false;
    }
    if (!other && !classOf(geometry, cls)) {
        error = "geometry of a kind that has no record layout";
        return false;
    }
    // Taken before the class chunk begins, so a rollback removes the class header and id along
    // with the unfinished data.
    const ArchiveWriter::Mark start = w.mark();
    w.beginChunk(tcode::kClass);
    w.beginChunk(tcode::kClassUuid);
    w.writeUuid(other ? other->classId : classIdOf(cls));
    w.endChunk();
    if (other) {
        // The carried bytes go back as they came, without the chunk header, which is why the
        // typecode is given here.
        w.writeRawChunk(tcode::kClassData, other->data);
    } else if (!writeClassDataChunk(w, geometry, cls, error)) {
        w.rollback(start);
        return false;
    }
    return true;
}

bool writeGeometryRecord(ArchiveWriter& w, const Geometry& geometry, std::string& error) {
    // When this fails the output has been rolled back already, so endClass must not be called.
    if (!beginGeometryRecord(w, geometry, error)) return false;
    w.endClass();
    return true;
}

}  // namespace gw
