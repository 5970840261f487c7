// Copies placed along curves and on surfaces: array_curve, array_surface and
// orient_on_surface. Every argument is read and every place worked out
// before the transaction opens, so a refused request changes nothing.
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kernel/base/xform.h"
#include "kernel/commands/deform_frame.h"
#include "kernel/geometry/deform.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/surfaces.h"

namespace gw::deforming {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kMaxCopies = 10000;
constexpr double kMaxPlaces = 10000;

bool has(const json& args, const std::string& key) { return args.is_object() && args.contains(key); }

[[noreturn]] void tooManyCopies() { throw CommandError("at most 10000 copies"); }

// Fails before anything is built when places x objects would pass the
// copy limit (counted in doubles, so a count of 1e300 cannot overflow).
void checkCopyCount(double places, std::size_t objects) {
    if (places * double(objects) > kMaxCopies) tooManyCopies();
}

// The object's geometry moved by xf (kept facing out), or a failure naming
// the object.
std::unique_ptr<Geometry> placed(const Geometry& source, const Xform& xf, const std::string& id) {
    std::unique_ptr<Geometry> moved = cmd::transformedCopy(source, xf);
    if (!moved) throw CommandError("object " + id + " cannot be placed that way");
    return moved;
}

// The objects to copy: members of block definitions are not objects of the
// model's own and are never copied into it.
std::vector<std::string> placedIds(const Model& model, const json& args) {
    std::vector<std::string> ids = objectIds(model, args);
    for (const std::string& id : ids)
        if (model.component(id)->attributes.isInstanceDefinitionObject()) throw CommandError("no object " + id);
    return ids;
}

std::string addCopy(Model& model, std::unique_ptr<Geometry> geometry, const std::string& source) {
    const std::string id = model.addObject(std::move(geometry), copiedAttributes(model, source));
    if (id.empty()) throw CommandError("object " + source + " cannot be placed that way");
    return id;
}

// The copy rule all three commands share: every object at every place, the
// copies of one place relinked among themselves; transform-major ids.
json placeCopies(DeformRun& run, const std::vector<std::string>& ids, const std::vector<Xform>& xforms, json extra) {
    if (xforms.empty()) throw CommandError("there is no room for any copies");
    checkCopyCount(double(xforms.size()), ids.size());
    Model& model = run.model;
    model.begin(run.name);
    json added = json::array();
    for (const Xform& xf : xforms) {
        std::map<std::string, std::string> copies;
        for (const std::string& id : ids) {
            const std::string copy = addCopy(model, placed(geometryOf(model, id), xf, id), id);
            added.push_back(copy);
            copies.emplace(id, copy);  // a repeated source keeps its first copy
        }
        model.relinkCopies(copies);
    }
    extra["command"] = run.name;
    extra["ids"] = std::move(added);
    return model.commit(std::move(extra));
}

Plane framePlane(const Point3& origin, const Vector3& x, const Vector3& y, const Vector3& z) {
    Plane p;
    p.origin = origin;
    p.xaxis = x;
    p.yaxis = y;
    p.zaxis = z;
    return p;
}

// --- along a curve ---

// How many of 0, spacing, 2 spacing, ... stay at or below limit.
double spacedCount(double limit, double spacing) {
    if (!(limit >= 0)) return 0;
    const double estimate = std::floor(limit / spacing) + 1;
    if (estimate > 1e12) return estimate;  // far past any limit; no need to be exact
    long long n = static_cast<long long>(estimate);
    while (n > 0 && double(n - 1) * spacing > limit) --n;
    while (double(n) * spacing <= limit) ++n;
    return double(n);
}

json arrayCurve(DeformRun& run) {
    Model& model = run.model;
    const json& args = run.args;
    const std::vector<std::string> ids = placedIds(model, args);
    const std::string pathId = idOf(args, "curve");
    for (const std::string& id : ids)
        if (id == pathId) throw CommandError("the path curve cannot be one of the objects");
    const dfm::Rail rail(curveOf(model, pathId), Vector3::zAxis());
    const double L = rail.length;
    if (!(L > 1e-9)) throw CommandError("the curve has no length");

    // The arc lengths are counted before any is made, so a huge count or a
    // tiny spacing fails on the copy limit instead of filling memory.
    const bool spaced = has(args, "spacing");
    double spacing = 0, count = 0, limit = 0;
    if (spaced) {
        spacing = cmd::numReq(args, "spacing");
        if (!(spacing > 1e-6)) throw CommandError("'spacing' must be positive");
        limit = rail.closed ? L - spacing / 2 : L * 1.000000001;
        count = spacedCount(limit, spacing);
    } else {
        count = std::trunc(cmd::num(args, "count", 0));
        if (!(count >= 1)) throw CommandError("give 'count' (at least 1) or 'spacing'");
    }

    Point3 p0;
    Vector3 t0, s0, u0;
    rail.frame(0, p0, t0, s0, u0);
    const Point3 base = has(args, "base") ? cmd::P(args, "base", "base") : p0;
    const bool orient = cmd::flag(args, "orient", true);
    // The objects already stand at the start: they are the first item.
    const bool skipFirst = distance(base, p0) <= 1e-6 && count >= 1;
    checkCopyCount(count - (skipFirst ? 1 : 0), ids.size());

    const auto n = static_cast<long long>(count);
    const Xform toStart = Xform::translation(p0 - base);
    const Plane start = framePlane(p0, t0, s0, u0);
    std::vector<Xform> xforms;
    xforms.reserve(std::size_t(n));
    for (long long i = skipFirst ? 1 : 0; i < n; ++i) {
        double s = 0;
        if (spaced)
            s = std::min(double(i) * spacing, L);
        else if (n > 1)
            s = L * double(i) / double(rail.closed ? n : n - 1);
        Point3 p;
        Vector3 t, side, up;
        rail.frame(s, p, t, side, up);
        const Xform r = orient ? Xform::changeOfBasis(start, framePlane(p, t, side, up)) : Xform::translation(p - p0);
        xforms.push_back(r * toStart);
    }
    return placeCopies(run, ids, xforms, json::object());
}

// --- on a surface ---

struct OnSurface {
    std::vector<std::string> ids;
    kernel::Shape shape;
    Plane basePlane;
    bool orient = true;
    double angle = 0;  // radians
    double scale = 1;
    bool flip = false;
};

OnSurface readOnSurface(const Model& model, const json& args) {
    OnSurface on;
    on.ids = placedIds(model, args);
    const std::string surfaceId = idOf(args, "surface");
    for (const std::string& id : on.ids)
        if (id == surfaceId) throw CommandError("the surface cannot be one of the objects");
    const Geometry& surface = geometryOf(model, surfaceId);
    const ObjectType type = surface.objectType();
    if (type != ObjectType::Brep && type != ObjectType::Surface && type != ObjectType::Extrusion)
        throw CommandError("object " + surfaceId + " is not a surface or solid");

    Point3 base;
    if (has(args, "base")) {
        base = cmd::P(args, "base", "base");
    } else {
        BoundingBox box;
        for (const std::string& id : on.ids) {
            const BoundingBox b = objectBox(model.model3dm(), &geometryOf(model, id));
            if (b.isValid()) box.grow(b);
        }
        if (!box.isValid()) throw CommandError("the objects have no size");
        base = Point3((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, box.min.z);
    }
    on.basePlane = planeFrom(args, "base_plane", base);
    on.orient = cmd::flag(args, "orient", true);
    on.angle = cmd::num(args, "angle", 0) * M_PI / 180;
    on.scale = cmd::num(args, "scale", 1);
    if (!(std::fabs(on.scale) > 1e-9)) throw CommandError("'scale' must not be 0");
    on.flip = cmd::flag(args, "flip", false);
    on.shape = kernel::fromGeometry(surface);
    return on;
}

// The transform that stands the base plane on the frame, and the record of
// where it went.
Xform placeOn(const OnSurface& on, const kernel::SurfaceFrame& frame, json& records) {
    const Vector3 n = on.flip ? -frame.normal : frame.normal;
    Xform r;
    if (on.orient) {
        Vector3 x = frame.tangent - n * dot(frame.tangent, n);
        if (!x.unitize()) x = n.perpendicular();
        x = Xform::rotation(on.angle, n) * x;
        const Vector3 y = cross(n, x);
        r = Xform::changeOfBasis(on.basePlane, framePlane(frame.point, x, y, n));
    } else {
        r = Xform::translation(frame.point - on.basePlane.origin);
    }
    if (std::fabs(on.scale - 1) > 1e-12) r = r * Xform::scale(on.basePlane.origin, on.scale);
    records.push_back(json{{"point", cmd::pointJ(frame.point)}, {"normal", cmd::pointJ(Point3(n))}});
    return r;
}

// Counts read as whole numbers, compared with their range before any
// conversion.
void readCounts(const json& args, double& u, double& v) {
    if (has(args, "counts")) {
        const json& c = args["counts"];
        if (!c.is_array() || c.size() != 2 || !c[0].is_number() || !c[1].is_number())
            throw CommandError("'counts' must be [u, v]");
        u = c[0].get<double>();
        v = c[1].get<double>();
    } else {
        u = cmd::num(args, "u_count", 0);
        v = cmd::num(args, "v_count", 0);
    }
    u = std::trunc(u);
    v = std::trunc(v);
    if (!(u >= 1 && v >= 1)) throw CommandError("give 'counts' [u, v], each at least 1");
    if (u * v > kMaxPlaces) throw CommandError("at most 10000 places");
}

json arraySurface(DeformRun& run) {
    const OnSurface on = readOnSurface(run.model, run.args);
    double u = 0, v = 0;
    readCounts(run.args, u, v);
    int face = 0;
    if (has(run.args, "face")) {
        const double f = std::trunc(cmd::num(run.args, "face", 0));
        // Out of the kernel's range: named as given, never converted.
        if (!(f >= -2147483648.0 && f <= 2147483647.0)) {
            // Written as the whole number it is ("4294967296", not
            // "4294967296.0"), short when it is huge.
            char text[32];
            std::snprintf(text, sizeof text, std::fabs(f) < 1e15 ? "%.0f" : "%.3g", f);
            throw CommandError(std::string("the object has no face ") + text);
        }
        face = int(f);
    } else if (has(run.args, "near")) {
        face = kernel::faceNear(on.shape, cmd::P(run.args, "near", "near"));
    }
    const std::vector<kernel::SurfaceFrame> frames = kernel::surfaceGrid(on.shape, face, int(u), int(v));
    checkCopyCount(double(frames.size()), on.ids.size());
    json records = json::array();
    std::vector<Xform> xforms;
    xforms.reserve(frames.size());
    for (const kernel::SurfaceFrame& f : frames) xforms.push_back(placeOn(on, f, records));
    return placeCopies(run, on.ids, xforms, json{{"placed", std::move(records)}});
}

json orientOnSurface(DeformRun& run) {
    Model& model = run.model;
    const OnSurface on = readOnSurface(model, run.args);
    const std::vector<Point3> points = cmd::points(run.args, "points", 1);
    const bool copy = cmd::flag(run.args, "copy", true);
    checkCopyCount(double(points.size()) - (copy ? 0 : 1), on.ids.size());
    json records = json::array();
    std::vector<Xform> xforms;
    xforms.reserve(points.size());
    for (const Point3& p : points) xforms.push_back(placeOn(on, kernel::closestOnSurface(on.shape, p), records));
    if (copy) return placeCopies(run, on.ids, xforms, json{{"placed", std::move(records)}});

    // The objects themselves go to the first point, copies of them to the
    // others; stones seated on them follow the first move.
    const Xform first = xforms.front();
    model.begin(run.name);
    model.pointMap = [first](const Point3& p) { return first.apply(p); };
    std::set<std::string> moved;  // an id listed twice still moves once
    for (const std::string& id : on.ids)
        if (moved.insert(id).second) model.replaceGeometry(id, placed(geometryOf(model, id), first, id));
    const Xform back = first.inverse();
    json added = json::array();
    for (std::size_t k = 1; k < xforms.size(); ++k) {
        const Xform xf = xforms[k] * back;
        std::map<std::string, std::string> copies;
        for (const std::string& id : on.ids) {
            const std::string copy = addCopy(model, placed(geometryOf(model, id), xf, id), id);
            added.push_back(copy);
            copies.emplace(id, copy);
        }
        model.relinkCopies(copies);
    }
    return model.commit(json{{"command", run.name}, {"ids", std::move(added)}, {"placed", std::move(records)}});
}

}  // namespace

nlohmann::json runPlacing(DeformRun& run) {
    if (run.name == "array_curve") return arrayCurve(run);
    if (run.name == "array_surface") return arraySurface(run);
    return orientOnSurface(run);
}

}  // namespace gw::deforming
