// Rebuilding, blending, projecting, closest points and intersections of curves.
#include <cmath>

#include "kernel/commands/curve_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw::curves {

using nlohmann::json;
using cmd::CommandError;

namespace {

// An args value that is not an object, such as null or a list, reads as having no keys at all.
bool has(const json& args, const std::string& key) { return args.is_object() && args.contains(key); }

// The continuity of a blend: 0 position, 1 tangent, 2 curvature.
int continuityOf(const json& args) {
    // A missing key means tangent, while a key that is present with null or an unknown word
    // reaches the throw at the end.
    if (!has(args, "continuity")) return 1;
    const json& value = args["continuity"];
    if (value.is_number()) {
        // The finite test comes first because an infinite value also equals its own trunc. So -3
        // gives 0 and 7 gives 2, while 1.5 fails the test and falls through to the throw.
        const double c = value.get<double>();
        // Whole numbers only, held to 0 to 2 before they become integers.
        if (std::isfinite(c) && c == std::trunc(c)) return c <= 0 ? 0 : c >= 2 ? 2 : int(c);
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text == "position" || text == "g0") return 0;
        if (text == "tangent" || text == "g1") return 1;
        if (text == "curvature" || text == "g2") return 2;
    }
    throw CommandError("continuity must be position, tangent or curvature");
}

json rebuild(CurveRun& run) {
    const json& args = run.args;
    // A list in "ids" wins over a single "id", and either way the loop below sees a list.
    const std::vector<std::string> ids = has(args, "ids") ? cmd::idList(args) : std::vector<std::string>{idOf(args)};
    const double points = cmd::num(args, "points", 10);
    const double degreeArg = cmd::num(args, "degree", 3);
    Model& model = run.model;
    model.begin(run.name);
    for (const std::string& id : ids) {
        // The lookup is repeated for each id, and the reference is not used again once
        // replaceGeometry has swapped that object's geometry.
        const Curve& curve = curveById(model, id);
        // Both counts are checked as numbers before they become integers;
        // the toolkit's own checks give the finer reasons within range.
        const int degree = wholeIn(degreeArg, 1, 11, "degree must be 1 to 11");
        // The lower bound follows the degree just checked, so degree 3 accepts 4 to 1000 points.
        // That is why the degree has to be settled first.
        const int count = wholeIn(points, degree + 1, 1000,
                                  points >= 1001 ? "at most 1000 control points" : "need at least degree + 1 control points");
        std::string report;
        // A failed fit comes back as null with the reason in report, which becomes the error text
        // unless it is empty.
        std::unique_ptr<NurbsCurve> fitted = crv::rebuild(curve, count, degree, report);
        if (!fitted) throw CommandError(report.empty() ? "the fit failed" : report);
        model.replaceGeometry(id, validCurve(std::move(fitted), "rebuilding"));
    }
    return model.commit(json{{"command", run.name}});
}

json blend(CurveRun& run) {
    const json& args = run.args;
    // The two source curves are only read; the blend is added as a third object. The ends come
    // from "ends" when given, else from the picks, else from the nearest pair. Arguments are read
    // and the blend computed before begin, so a bad argument throws with no transaction open.
    const std::vector<std::string> ids = twoIds(args);
    const Curve& a = curveById(run.model, ids[0]);
    const Curve& b = curveById(run.model, ids[1]);
    if (a.isClosed() || b.isClosed()) throw CommandError("blend joins open curve ends; a closed curve has none");

    bool endA = true, endB = true;
    if (has(args, "ends")) {
        const json& ends = args["ends"];
        if (!ends.is_array() || ends.size() != 2)
            throw CommandError(R"('ends' must be ["start"|"end", "start"|"end"])");
        endA = ends[0] == "end";
        endB = ends[1] == "end";
    } else if (const std::vector<Point3> picks = picksOf(args); !picks.empty()) {
        // A pick equally far from both ends selects the end, because the comparison allows
        // equality.
        endA = distance(a.pointAtEnd(), picks[0]) <= distance(a.pointAtStart(), picks[0]);
        endB = distance(b.pointAtEnd(), picks[1]) <= distance(b.pointAtStart(), picks[1]);
    } else {
        // The nearest pair of ends; a later pair wins only when strictly nearer.
        double best = -1;
        // The pair number encodes both ends: 0 is start to start, 1 start to end, 2 end to start
        // and 3 end to end. On a tie the lowest number stays.
        for (int pair = 0; pair < 4; ++pair) {
            const bool ea = pair >= 2, eb = pair % 2 == 1;
            const double gap = distance(ea ? a.pointAtEnd() : a.pointAtStart(), eb ? b.pointAtEnd() : b.pointAtStart());
            // A negative best means nothing has been measured yet, which works because a distance
            // is never negative.
            if (best < 0 || gap < best) {
                best = gap;
                endA = ea;
                endB = eb;
            }
        }
    }

    double bulgeA = 1, bulgeB = 1;
    if (has(args, "bulge")) {
        if (!cmd::numberOrPair(args["bulge"], bulgeA, bulgeB))
            throw CommandError("'bulge' must be a number or [first, second]");
        // Both values are tested after parsing, so an infinite or NaN bulge never reaches the
        // toolkit.
        if (!std::isfinite(bulgeA) || !std::isfinite(bulgeB))
            throw CommandError("'bulge' must be a number or [first, second]");
    }
    const int continuity = continuityOf(args);

    const Point3 from = endA ? a.pointAtEnd() : a.pointAtStart();
    const Point3 to = endB ? b.pointAtEnd() : b.pointAtStart();
    // Curves that already touch at the chosen ends leave no gap to bridge, so they are refused
    // before the toolkit is asked.
    if (distance(from, to) <= 1e-9) throw CommandError("the two ends are at the same place");
    std::unique_ptr<Curve> curve = crv::blend(a, endA, b, endB, continuity, bulgeA, bulgeB);
    auto attributes = attributesFromArgs(run.model, args);

    Model& model = run.model;
    model.begin(run.name);
    const std::string id = model.addObject(validCurve(std::move(curve), "the blend"), std::move(attributes));
    return model.commit(json{{"command", run.name}, {"id", id}});
}

// The curve flattened onto the plane along its normal: lines and polylines
// stay what they are, an arc lying parallel to the plane stays an arc, any
// other curve becomes NURBS (a tilted circle an ellipse). Null when the
// result is no usable curve (such as a line standing upright on the plane).
std::unique_ptr<Curve> projected(const Curve& curve, const Plane& plane, const Xform& projection) {
    std::unique_ptr<Curve> out;
    // Set once the arc case has slid its copy into place; it keeps the general projection below
    // from being applied as well.
    bool moved = false;
    // Filled in by isArc and meaningful only when that returns true. The test on its normal uses
    // the absolute value, so an arc facing the opposite way also counts as parallel; the limit
    // allows a tilt of roughly 0.00004 radians.
    Arc arc;
    if (LineCurve::cast(&curve) || PolylineCurve::cast(&curve)) {
        out = curve.duplicateCurve();
    } else if (curve.isArc(nullptr, &arc, kZeroTolerance) && std::fabs(dot(arc.normal(), plane.zaxis)) > 0.999999999) {
        // A circle does not survive a flattening map as a circle curve, but
        // one parallel to the plane only slides along the normal.
        if (const ArcCurve* own = ArcCurve::cast(&curve))
            out = std::make_unique<ArcCurve>(*own);
        else
            out = std::make_unique<ArcCurve>(arc, curve.domain());
        // The slide undoes the centre's signed distance from the plane: a centre 5 above it moves
        // by -5 along the normal.
        moved = out->transform(Xform::translation(plane.zaxis * -plane.distanceTo(arc.center())));
    }
    // Whatever was neither a line, a polyline nor a parallel arc is converted first, because the
    // flattening is then applied to its control points.
    if (!out) out = std::make_unique<NurbsCurve>(crv::nurbsOf(curve));
    if (!moved && !out->transform(projection)) return nullptr;
    if (!out->isValid() || !cmd::validCurve(*out)) return nullptr;
    return out;
}

json project(CurveRun& run) {
    const json& args = run.args;
    const std::vector<std::string> ids = cmd::idList(args);
    const Plane plane = cplaneOf(args);
    const Xform projection = Xform::planarProjection(plane);
    // By default the originals stay and the results become new objects with the attributes of
    // their sources. With copy false the geometry is replaced under the same id.
    const bool copy = cmd::flag(args, "copy", true);
    Model& model = run.model;
    model.begin(run.name);
    json out = json::array();
    for (const std::string& id : ids) {
        // Looked up as a general object rather than through curveById, since points are accepted
        // here too.
        const ModelObject* object = model.component(id);
        if (!object || !object->geometry) throw CommandError("no object " + id);
        std::unique_ptr<Geometry> result;
        if (const Curve* curve = Curve::cast(object->geometry.get())) {
            result = projected(*curve, plane, projection);
            if (!result) throw CommandError("curve " + id + " could not be projected");
        } else if (const auto* point = dynamic_cast<const PointObject*>(object->geometry.get())) {
            result = std::make_unique<PointObject>(projection * point->point);
        } else {
            throw CommandError("object " + id + " is not a curve or point; surfaces come with the surface tools");
        }
        if (copy) {
            out.push_back(model.addObject(std::move(result), attributesFrom(model, id)));
        } else {
            model.replaceGeometry(id, std::move(result));
            // In both modes the answer lists ids in the order of the input.
            out.push_back(id);
        }
    }
    return model.commit(json{{"command", run.name}, {"ids", out}});
}

json closestPoint(CurveRun& run) {
    const std::string id = idOf(run.args);
    const Curve& curve = curveById(run.model, id);
    const Point3 to = cmd::P(run.args, "to", "to");
    double gap = 0;
    // The call returns the curve parameter and writes the distance to gap. The same t then gives
    // the point and the length measured from the start of the domain.
    const double t = crv::closestParam(curve, to, &gap);
    return json{{"ok", true},
                {"id", id},
                {"point", cmd::pointJ(curve.pointAt(t))},
                {"t", t},
                {"distance", gap},
                {"length_before", crv::length(curve, curve.domain().t0, t)}};
}

json intersect(CurveRun& run) {
    const std::vector<std::string> ids = twoIds(run.args);
    const Curve& a = curveById(run.model, ids[0]);
    const Curve& b = curveById(run.model, ids[1]);
    json points = json::array();
    // This only reads the model, so no transaction is opened. Curves without a hit answer ok with
    // an empty list.
    for (const crv::Hit& hit : crv::intersect(a, b, run.tolerance)) points.push_back(cmd::pointJ(hit.point));
    return json{{"ok", true}, {"points", points}};
}

}  // namespace

json runRefitCommand(CurveRun& run) {
    const std::string& name = run.name;
    if (name == "rebuild") return rebuild(run);
    if (name == "blend") return blend(run);
    if (name == "project") return project(run);
    if (name == "closest_point") return closestPoint(run);
    if (name == "intersect") return intersect(run);
    // This call has to leave by throwing, because no value is returned after it.
    notBuiltYet(name);
}

}  // namespace gw::curves
