// Walls along flat outlines (rim) and recessed fields sunk into a body with a
// standing border along every outline (carve). Both build planar faces,
// extrude them and combine the pieces with the kernel's booleans.
#include <algorithm>
#include <cmath>
#include <memory>

#include "kernel/base/bbox.h"
#include "kernel/base/xform.h"
#include "kernel/commands/modeling_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/geometry.h"
#include "kernel/solid/shaping.h"

namespace gw {

using nlohmann::json;

namespace {

using Loops = std::vector<crv::CurvePtr>;

// The flatness test is never stricter than a hundredth of a millimetre.
double flatnessOf(double tolerance) { return std::max(tolerance, 0.01); }

double toleranceOf(const json& r) {
    const double tolerance = number(r, "tolerance", 0.001);
    // The negated test also refuses a value that is not a number.
    if (!(tolerance > 0)) throw kernel::Error("'tolerance' must be more than 0");
    return tolerance;
}

// The given direction, or the plane's normal turned to point up; unit length.
Vector3 directionOf(const json& r, const Plane& plane) {
    Vector3 d;
    if (hasKey(r, "direction")) {
        d = pointOf(r["direction"], "direction").asVector();
    } else {
        // A normal that lies level has no up or down side and is kept as it is; one such as
        // (0,0,-1) becomes (0,0,1). An outline therefore rises the same way whichever way round it
        // was drawn.
        d = plane.zaxis;
        if (dot(d, Vector3{0, 0, 1}) < 0) d = d * -1.0;
    }
    // Only the heading of a given direction counts: (0,0,5) and (0,0,1) give the same wall.
    // Callers multiply the unit vector by their own heights and depths.
    const Vector3 unit = d.unitized();
    if (unit.isZero()) throw kernel::Error("the direction has no length");
    return unit;
}

// The diagonal of the common box of the loops; 0 for none.
double diagonalOf(const Loops& loops) {
    // Empty entries are passed over here, but shapesOfLoops dereferences each one, so loops that
    // go on to build faces must all be set.
    BoundingBox box;
    for (const auto& loop : loops)
        if (loop) box.grow(loop->boundingBox());
    return box.isValid() ? box.diagonal().length() : 0.0;
}

std::vector<kernel::Shape> shapesOfLoops(const Loops& loops) {
    std::vector<kernel::Shape> shapes;
    for (const auto& loop : loops) shapes.push_back(kernel::fromGeometry(*loop));
    return shapes;
}

const Curve& closedCurve(const ModelingRun& run, const std::string& id) {
    const Curve& curve = run.curveOf(id);
    if (!curve.isClosed()) throw kernel::Error("curve " + id + " is not closed");
    return curve;
}

// The wall (and floor) of one outline.
kernel::Shape rimOf(ModelingRun& run, const std::string& id, double width, double height, double floor,
                    bool outward, double tolerance, const std::vector<std::string>& holes) {
    const json& r = run.request;
    const Curve& outline = closedCurve(run, id);
    // Filled in by the flatness test. The offsets are made in this plane, and it gives the default
    // direction.
    Plane plane;
    if (!crv::planeOfCurves({&outline}, flatnessOf(tolerance), Plane::worldXY(), plane))
        throw kernel::Error("curve " + id + " is not flat");
    const Vector3 direction = directionOf(r, plane);

    std::string whyA, whyB;
    // Which sign goes inward depends on how the curve runs in its plane, so both sides are made
    // and then told apart by size. For a 10 by 10 square and a width of 0.4 the boxes are 9.2 and
    // 10.8 wide, with diagonals of about 13.0 and 15.3, so the first is the inner one.
    Loops a = crv::offsetLoops(outline, width, plane, true, tolerance, whyA);
    Loops b = crv::offsetLoops(outline, -width, plane, true, tolerance, whyB);
    if (a.empty() && b.empty()) throw kernel::Error("curve " + id + ": " + (whyA.empty() ? whyB : whyA));
    // An outline too small for one of its offsets keeps the other as its
    // outer offset; inside, the wall then fills the whole outline.
    Loops inner, outer;
    if (a.empty() || b.empty()) {
        outer = a.empty() ? std::move(b) : std::move(a);
    } else if (diagonalOf(a) < diagonalOf(b)) {
        inner = std::move(a);
        outer = std::move(b);
    } else {
        inner = std::move(b);
        outer = std::move(a);
    }

    const kernel::Shape outlineShape = kernel::fromGeometry(outline);
    std::vector<kernel::Shape> bounds;
    // Outward, the wall lies between the outer offset and the outline; otherwise it lies between
    // the outline and the inner loops. An inner offset that has split into several loops leaves
    // one opening for each.
    if (outward) {
        bounds = shapesOfLoops(outer);
        bounds.push_back(outlineShape);
    } else {
        bounds = shapesOfLoops(inner);
        bounds.insert(bounds.begin(), outlineShape);
    }
    kernel::Shape wall = kernel::extrude(kernel::planarSurface(bounds), direction * height, true, 0.0, false);
    if (!(floor > 0)) return wall;

    // The floor reaches the wall's outer edge, so it runs under the wall and not just up to it.
    // The holes are cut from the floor alone, and are not looked at when there is no floor.
    std::vector<kernel::Shape> plate{outward ? kernel::fromGeometry(*outer.front()) : outlineShape};
    for (const std::string& hole : holes) plate.push_back(run.curveShapeOf(hole));
    // Floor and wall start in the outline's plane and rise the same way, so they overlap over the
    // floor's height and the union has shared volume to join.
    kernel::Shape base = kernel::extrude(kernel::planarSurface(plate), direction * floor, true, 0.0, false);
    return kernel::boolean(kernel::BoolOp::Union, {std::move(wall), std::move(base)}, {});
}

json runRim(ModelingRun& run) {
    const json& r = run.request;
    const double width = number(r, "width", 0.4);
    if (!(width > 0)) throw kernel::Error("'width' must be more than 0");
    const double height = number(r, "height", 1.0);
    if (!(height > 0)) throw kernel::Error("'height' must be more than 0");
    const double floor = number(r, "floor", 0.0);
    // A floor as high as the wall is allowed; it fills the outline to the top.
    if (!(floor >= 0 && floor <= height)) throw kernel::Error("'floor' must be 0 to the height");
    const double tolerance = toleranceOf(r);
    const bool outward = yes(r, "outward", false);
    const std::vector<std::string> ids = idsOf(r, "ids", 1);
    // Holes are optional, but a 'holes' key that is given must name at least one curve. The same
    // holes are used for the floor of every outline in the request.
    const std::vector<std::string> holes = idsOf(r, "holes", hasKey(r, "holes") ? 1 : 0);
    for (const std::string& id : ids)
        run.outputs.push_back(Out{rimOf(run, id, width, height, floor, outward, tolerance, holes), id, {}});
    return run.finishOutputs(json::object());
}

// Twice the signed area of the polygon (counter-clockwise positive).
double shoelace(const std::vector<Point2>& polygon) {
    double sum = 0;
    for (std::size_t i = 0; i + 1 < polygon.size(); ++i)
        sum += polygon[i].x * polygon[i + 1].y - polygon[i + 1].x * polygon[i].y;
    // Closes the polygon. When the last point already repeats the first this adds 0, so both forms
    // give the same sum. The square (0,0), (1,0), (1,1), (0,1) gives 2, twice its area; runCarve
    // uses only the sign.
    if (polygon.size() > 2) sum += polygon.back().x * polygon.front().y - polygon.front().x * polygon.back().y;
    return sum;
}

// One loop that will cut, after the rim has been taken off. An island loop is taken away from the
// cutting tool, so the body stays standing there.
struct CarveLoop {
    crv::CurvePtr curve;
    bool island = false;
};

json runCarve(ModelingRun& run) {
    const json& r = run.request;
    const std::string bodyId = idOf(r, "id");
    const std::vector<std::string> ids = idsOf(r, "curves", 1);
    const double rim = number(r, "rim", 0.45);
    if (rim < 0) throw kernel::Error("'rim' must not be negative");
    const double depth = number(r, "depth", 0.6);
    if (!(depth > 0)) throw kernel::Error("'depth' must be more than 0");
    const double tolerance = toleranceOf(r);

    std::vector<const Curve*> curves;
    for (const std::string& id : ids) curves.push_back(&closedCurve(run, id));
    Plane plane;
    if (!crv::planeOfCurves(curves, flatnessOf(tolerance), Plane::worldXY(), plane))
        throw kernel::Error("the outlines must lie in one plane");
    const Vector3 direction = directionOf(r, plane);
    // The plane must face along the direction, or the winding found by shoelace and the side of
    // each offset would be read from behind.
    if (dot(plane.zaxis, direction) < 0) plane.flip();

    const Geometry& body = run.objectGeometry(bodyId);
    const BoundingBox box = body.boundingBox();
    if (!box.isValid()) throw kernel::Error("object " + bodyId + " has no extent to carve");
    // The highest corner of the body's box along the direction, measured from the plane's origin.
    // The depth counts from this level, even where the body itself is lower: a plane at height 2
    // under a box that ends at 5 gives 3, and a depth of 0.6 puts the floor at 2.4.
    double top = -1e300;
    for (int k = 0; k < 8; ++k) {
        const Point3 corner{k & 1 ? box.max.x : box.min.x, k & 2 ? box.max.y : box.min.y,
                            k & 4 ? box.max.z : box.min.z};
        top = std::max(top, dot(corner - plane.origin, direction));
    }

    // Field outlines sit inside an even number of others, islands an odd one.
    std::vector<std::vector<Point2>> polygons;
    // The polygons serve only to find nesting and winding; the offsets are made from the curves
    // themselves.
    for (const Curve* c : curves) polygons.push_back(crv::polygon2(*c, plane, 0.002));
    const std::string rimText = fixed(rim, 6);
    std::vector<CarveLoop> loops;
    std::string note;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        // Only the first point of an outline is tested against the others, which relies on
        // outlines that do not cross. Three nested ones count 0, 1 and 2 from the outside in:
        // field, island, field.
        int nesting = 0;
        for (std::size_t j = 0; j < curves.size(); ++j)
            if (j != i && !polygons[i].empty() && crv::insidePolygon(polygons[j], polygons[i].front())) ++nesting;
        const bool island = nesting % 2 == 1;
        if (rim == 0) {
            // A copy, because the loops are moved further down and the source curve must stay
            // where it is.
            loops.push_back({curves[i]->duplicateCurve(), island});
            continue;
        }
        const bool ccw = shoelace(polygons[i]) > 0;
        // Fields and islands drawn the same way round are offset to opposite sides, and reversing
        // a curve does not change its side: with a rim of 0.45 a counter-clockwise field gets 0.45
        // and a clockwise one -0.45, and islands the reverse.
        const double distance = ccw != island ? rim : -rim;
        std::string why;
        Loops offsets = crv::offsetLoops(*curves[i], distance, plane, false, tolerance, why);
        if (offsets.empty()) {
            // A field without room is left out with a note, but an island cannot be: without it
            // the field around it would cut away what has to stand.
            if (island) throw kernel::Error("the rim does not fit inside curve " + ids[i] + ": " + why);
            note += (note.empty() ? "" : "; ") + ("curve " + ids[i] + " is too narrow for a " + rimText +
                                                 " mm rim: not carved");
            continue;
        }
        for (auto& loop : offsets) loops.push_back({std::move(loop), island});
    }
    const std::string noRoom = "no outline is wide enough for a " + rimText + " mm rim";
    if (loops.empty()) throw kernel::Error(noRoom);

    // Every loop, lifted clear of the body, drives a tool down to the floor.
    std::vector<kernel::Shape> fields, islands;
    const Xform lift = Xform::translation(direction * (top + 1));
    for (CarveLoop& loop : loops) {
        loop.curve->transform(lift);
        kernel::Shape face = kernel::planarSurface({kernel::fromGeometry(*loop.curve)});
        // The loops start 1 above the body's top, so going down by the depth plus 1 ends at the
        // depth below it. The extra 1 keeps the tool's upper face off the body's top face.
        kernel::Shape tool = kernel::extrude(face, direction * -(depth + 1), true, 0.0, false);
        (loop.island ? islands : fields).push_back(std::move(tool));
    }
    // Reached when islands are left but each field around them was too narrow.
    if (fields.empty()) throw kernel::Error(noRoom);
    kernel::Shape tool =
        fields.size() == 1 ? fields.front() : kernel::boolean(kernel::BoolOp::Union, fields, {});
    // Islands are taken out after all fields are joined, so a field inside an island must not be
    // needed again at the same place.
    if (!islands.empty()) tool = kernel::boolean(kernel::BoolOp::Difference, {tool}, islands);

    kernel::Shape result = kernel::boolean(kernel::BoolOp::Difference, {kernel::fromGeometry(body)}, {tool});
    run.outputs.push_back(Out{std::move(result), bodyId, {}});
    // Unlike rim, carve replaces its input: the body goes and the result takes its attributes. The
    // outlines are kept.
    run.removeIds.push_back(bodyId);
    // 'loops' counts the loops after offsetting, islands included, so it can differ from the
    // number of curves. 'floor' is measured along the direction from the plane's origin.
    json extra{{"loops", loops.size()}, {"floor", top - depth}};
    if (!note.empty()) extra["note"] = note;
    return run.finishOutputs(std::move(extra));
}

}  // namespace

json runRimCarve(ModelingRun& run) {
    if (run.name == "rim") return runRim(run);
    if (run.name == "carve") return runCarve(run);
    throw kernel::Error("unknown command '" + run.name + "'");
}

}  // namespace gw
