// Offsets, fillets and chamfers of curves. All three work in the plane the
// curves lie in; "left" is the side the plane's normal crossed with the
// curve's direction points to, where a positive offset distance goes.
#include <cmath>
#include <numbers>
#include <optional>

#include "kernel/commands/curve_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;
using curves::CurveRun;

namespace {

using CurvePtr = std::unique_ptr<Curve>;

// The length of the diagonal of the curve's box; 1 when it has none.
double diagOf(const Curve& c) {
    // The result only scales how far corner searches reach, so the looser box is good enough when
    // the tight one cannot be found.
    BoundingBox box;
    if (!c.tightBoundingBox(box)) box = c.boundingBox();
    return box.isValid() ? distance(box.min, box.max) : 1.0;
}

// The curve lengthened at both ends by up to L, so that corners beyond its
// ends can be found: an arc along its circle (never closing on itself), any
// other open curve by straight lines; closed curves are copied unchanged.
CurvePtr lengthened(const Curve& c, double tol, double L) {
    if (c.isClosed()) return c.duplicateCurve();
    std::string error;
    Arc arc;
    // Only a curve within a hundredth of the tolerance of a true arc is continued along the
    // circle; a looser fit would send the extension off course.
    if (c.isArc(nullptr, &arc, 0.01 * tol)) {
        // Half the missing angle, less 0.001 radian, as a length for each end. A quarter circle of
        // radius 10 lacks 4.712 radians, so each end may grow by (2.356 - 0.001) * 10 = 23.55,
        // leaving a gap of 0.002 radian. The zero covers arcs that are already nearly full.
        const double E = std::max((2 * std::numbers::pi - arc.angleRadians()) * 0.5 - 0.001, 0.0) * arc.radius;
        const double step = std::min(E, L);
        // The second call extends the result of the first, so both ends grow. If either call
        // fails, the straight extension below is tried instead.
        if (CurvePtr end = crv::extend(c, true, step, crv::ExtendKind::Smooth, error))
            if (CurvePtr both = crv::extend(*end, false, step, crv::ExtendKind::Smooth, error)) return both;
    }
    if (CurvePtr end = crv::extend(c, true, L, crv::ExtendKind::Line, error))
        if (CurvePtr both = crv::extend(*end, false, L, crv::ExtendKind::Line, error)) return both;
    // When no extension works, corners can still be found where the curves themselves cross.
    return c.duplicateCurve();
}

// The end of the curve farther from p (the end itself on a tie); the middle
// of a closed curve.
Point3 farEnd(const Point3& p, const Curve& c) {
    if (c.isClosed()) return c.pointAt(c.domain().mid());
    const Point3 s = c.pointAtStart(), e = c.pointAtEnd();
    return distance(p, s) > distance(p, e) ? s : e;
}

// The parameter d further along the curve from t (s = +1) or back (s = -1).
double paramAlong(const Curve& c, double t, double s, double d) {
    // The distance is measured along the curve, not straight across: with 30 of length before t, s
    // = -1 and d = 5, the result is the parameter at length 25.
    return crv::paramAtLength(c, crv::length(c, c.domain().t0, t) + s * d);
}

// The piece of the lengthened copy that runs from the trim parameter u to
// the source curve's end on the kept side k; none for a closed source.
CurvePtr trimmedPiece(const Curve& source, const Curve& copy, double u, double k) {
    // Null tells cornerCommand to leave this source as it is.
    if (source.isClosed()) return nullptr;
    const Interval dom = copy.domain();
    // The source's own end is looked up on the copy, so surplus extension is cut away and only the
    // stretch needed to reach the corner stays. If a source spans 0 to 10 by length and the corner
    // lies at 12, the kept piece runs from 0 to 12.
    if (k >= u) return crv::sub(copy, u, std::min(crv::closestParam(copy, source.pointAtEnd()), dom.t1));
    return crv::sub(copy, std::max(crv::closestParam(copy, source.pointAtStart()), dom.t0), u);
}

// Counter-clockwise in the plane, from the signed area of 257 points.
bool counterClockwise(const Curve& c, const Plane& plane) {
    const Interval dom = c.domain();
    double sum = 0, px = 0, py = 0;
    for (int k = 0; k <= 256; ++k) {
        double x, y;
        plane.closestPoint(c.pointAt(dom.t0 + dom.length() * k / 256.0), &x, &y);
        // Each term is twice the signed area of a triangle with the plane's origin; the first
        // point only seeds px and py. Only the sign of the sum matters, so it is not halved.
        if (k > 0) sum += px * y - py * x;
        px = x;
        py = y;
    }
    return sum > 0;
}

// --- offset ---

json offsetCommand(CurveRun& run) {
    const json& args = run.args;
    const double tol = run.tolerance;
    const std::vector<std::string> ids =
        args.contains("ids") ? cmd::idList(args) : std::vector<std::string>{curves::idOf(args)};
    if (ids.empty()) throw CommandError("no curves given");
    const bool round = curves::str(args, "corners", "sharp") == "round";
    const Plane cplane = curves::cplaneOf(args);
    run.model.begin(run.name);

    json made = json::array();
    for (const std::string& id : ids) {
        // The copy is owned here, so adding results to the model cannot disturb the curve being
        // offset.
        const CurvePtr curve = curves::curveById(run.model, id).duplicateCurve();
        Plane plane;
        if (!crv::planeOfCurves({curve.get()}, tol, cplane, plane))
            throw CommandError("curve " + id + " is not flat; offset works on curves that lie in a plane");

        double signedDistance;
        if (!args.contains("side")) {
            // Without a side the distance is required and its sign is used as given: positive goes
            // left, negative right.
            signedDistance = cmd::numReq(args, "distance");
        } else if (args["side"].is_array()) {
            const Point3 p = cmd::P(args["side"], "side");
            double away = 0;
            const double t = crv::closestParam(*curve, p, &away);
            // This normal points left of the curve at the point nearest p. For a curve running
            // along +x with the plane's normal +z it is +y, so a side point 2 below gives a
            // negative product and, with no distance given, an offset of -2 that passes through
            // the point.
            Vector3 n = cross(plane.zaxis, curve->tangentAt(t));
            n.unitize();
            const double size = args.contains("distance") ? std::fabs(cmd::num(args, "distance", 0)) : away;
            signedDistance = dot(p - curve->pointAt(t), n) < 0 ? -size : size;
        } else {
            const std::string side = args["side"].is_string() ? args["side"].get<std::string>() : "";
            if (side != "inward" && side != "outward")
                throw CommandError("side is a point, \"inward\" or \"outward\"");
            if (!curve->isClosed())
                throw CommandError("curve " + id + " is not closed, so it has no inside: give side as a point");
            // The word alone picks the side here, so the sign of the distance is dropped.
            const double size = std::fabs(cmd::numReq(args, "distance"));
            // The inside of a counter-clockwise loop lies on its left. Inward by 2 is therefore +2
            // on such a loop and -2 on a clockwise one; outward is the reverse.
            const bool inwardIsLeft = counterClockwise(*curve, plane);
            signedDistance = (side == "inward") == inwardIsLeft ? size : -size;
        }

        std::string error;
        std::vector<CurvePtr> loops = crv::offsetLoops(*curve, signedDistance, plane, round, tol, error);
        if (loops.empty()) throw CommandError(error.empty() ? "the offset did not give a valid curve" : error);

        // An offset may come back with the same loop twice: keep one.
        struct Kept {
            BoundingBox box;
            double length;
        };
        // The list starts empty for each source, so loops are compared only with others from the
        // same curve. Two count as the same when both box corners and the lengths agree within ten
        // tolerances.
        std::vector<Kept> kept;
        for (CurvePtr& loop : loops) {
            Kept k{BoundingBox(), crv::length(*loop)};
            if (!loop->tightBoundingBox(k.box)) k.box = loop->boundingBox();
            bool repeat = false;
            for (const Kept& e : kept)
                if (distance(e.box.min, k.box.min) <= 10 * tol && distance(e.box.max, k.box.max) <= 10 * tol &&
                    std::fabs(e.length - k.length) < 10 * tol)
                    repeat = true;
            if (repeat) continue;
            kept.push_back(k);
            CurvePtr valid = curves::validCurve(std::move(loop), "the offset");
            made.push_back(run.model.addObject(std::move(valid), curves::attributesFrom(run.model, id)));
        }
    }
    json result{{"command", run.name}, {"ids", made}};
    // The single "id" is given only when exactly one object was made; callers offsetting several
    // curves read "ids".
    if (made.size() == 1) result["id"] = made[0];
    return run.model.commit(result);
}

// --- fillet and chamfer ---

json cornerCommand(CurveRun& run) {
    const json& args = run.args;
    const double tol = run.tolerance;
    const bool isFillet = run.name == "fillet";
    const std::vector<std::string> ids = curves::twoIds(args);
    if (ids[0] == ids[1]) throw CommandError("pick two different curves");
    const CurvePtr A = curves::curveById(run.model, ids[0]).duplicateCurve();
    const CurvePtr B = curves::curveById(run.model, ids[1]).duplicateCurve();

    double r = 0, d1 = 0, d2 = 0;
    if (isFillet) {
        // A zero radius is allowed: no arc is made, and both curves are trimmed or lengthened to
        // the sharp corner.
        r = cmd::num(args, "radius", 1);
        if (r < 0) throw CommandError("the radius must not be negative");
    } else {
        if (args.contains("distances")) {
            const json& ds = args["distances"];
            if (!ds.is_array() || ds.size() != 2) throw CommandError("'distances' must be [first, second]");
            d1 = ds[0].get<double>();
            d2 = ds[1].get<double>();
        } else {
            d1 = d2 = cmd::num(args, "distance", 1);
        }
        if (d1 < 0 || d2 < 0) throw CommandError("chamfer distances must not be negative");
    }

    const bool trim = cmd::flag(args, "trim", true);
    const bool join = cmd::flag(args, "join", false);
    const std::vector<Point3> picks = curves::picksOf(args);
    Plane plane;
    if (!crv::planeOfCurves({A.get(), B.get()}, tol, curves::cplaneOf(args), plane))
        throw CommandError("the two curves are not in one plane");
    const Vector3 z = plane.zaxis;

    // The reach grows with the curves and with the room the corner needs. Diagonals of 10 and 5
    // with a radius of 2 give 2 * 15 + 8 = 38 at each end.
    const double L = 2 * (diagOf(*A) + diagOf(*B)) + 4 * r + 2 * (d1 + d2);
    const CurvePtr A2 = lengthened(*A, tol, L), B2 = lengthened(*B, tol, L);

    const std::vector<crv::Hit> hits = crv::intersect(*A2, *B2, tol);
    if (hits.empty()) throw CommandError("the curves do not meet, even when lengthened");

    // The corner, and a point on the part of each curve to keep.
    const crv::Hit* H = nullptr;
    double best = 0;
    for (const crv::Hit& hit : hits) {
        double score;
        if (picks.size() == 2) {
            // With picks, the crossing closest to both picked points wins; without them, the one
            // closest to the original curves does, so a real crossing, scoring about 0, beats one
            // found only by lengthening. The first wins a tie.
            score = distance(hit.point, picks[0]) + distance(hit.point, picks[1]);
        } else {
            double da = 0, db = 0;
            crv::closestParam(*A, hit.point, &da);
            crv::closestParam(*B, hit.point, &db);
            score = da + db;
        }
        if (!H || score < best) {
            H = &hit;
            best = score;
        }
    }
    const Point3 p1 = picks.size() == 2 ? picks[0] : farEnd(H->point, *A);
    const Point3 p2 = picks.size() == 2 ? picks[1] : farEnd(H->point, *B);

    const double kA = crv::closestParam(*A2, p1), kB = crv::closestParam(*B2, p2);
    // The sign is +1 when the kept part lies at higher parameters than the corner. TA and TB then
    // point from the corner into the kept parts, whichever way the curves run.
    const double sA = kA >= H->ta ? 1 : -1, sB = kB >= H->tb ? 1 : -1;
    const Vector3 tanA = A2->tangentAt(H->ta), tanB = B2->tangentAt(H->tb);
    const Vector3 TA = tanA * sA, TB = tanB * sB;

    // Both trim parameters start at the corner, which is where they stay for a zero radius.
    double uA = H->ta, uB = H->tb;
    CurvePtr piece;
    if (isFillet && r > 0) {
        // Parallel tangents, in the same or opposite directions, make this product vanish.
        if (std::fabs(dot(cross(tanA, tanB), z)) < 1e-9)
            throw CommandError("the curves are tangent where they meet; there is no corner to round");
        const char* tooLarge = "the radius is too large for these curves";
        std::string error;
        // Each curve moved towards the kept part of the other: the centre
        // lies where the two moved curves cross.
        const CurvePtr OA =
            crv::offset(*A2, dot(TB, cross(z, tanA)) > 0 ? r : -r, plane, false, tol, error);
        // The same rule with the roles swapped. If B runs up and the kept part of A goes right,
        // the left of B is (-1, 0), the product with (1, 0) is negative, and B moves right by r.
        const CurvePtr OB =
            crv::offset(*B2, dot(TA, cross(z, tanB)) > 0 ? r : -r, plane, false, tol, error);
        if (!OA || !OB) throw CommandError(tooLarge);
        const std::vector<crv::Hit> centres = crv::intersect(*OA, *OB, tol);
        if (centres.empty()) throw CommandError(tooLarge);
        // The moved curves may cross several times; the crossing nearest the corner is the centre
        // that belongs to it.
        Point3 C = centres.front().point;
        for (const crv::Hit& c : centres)
            if (distance(c.point, H->point) < distance(C, H->point)) C = c.point;
        uA = crv::closestParam(*A2, C);
        uB = crv::closestParam(*B2, C);
        const Point3 PA = A2->pointAt(uA), PB = B2->pointAt(uB);
        // D points from the centre to the middle of the two touching points, and C + D * r lies on
        // the arc's corner side. With centre (2, 2), radius 2 and touching points (2, 0) and (0,
        // 2), it is about (0.586, 0.586). Opposite touching points average to the centre and leave
        // no direction.
        Vector3 D = (PA + PB) * 0.5 - C;
        if (!D.unitize() || D.isZero())
            throw CommandError("the fillet would be a half circle; pick other parts of the curves");
        Arc arc;
        if (!Arc::fromThreePoints(PA, C + D * r, PB, arc)) throw CommandError("could not make the fillet arc");
        piece = std::make_unique<ArcCurve>(arc);
    } else if (!isFillet) {
        uA = paramAlong(*A2, H->ta, sA, d1);
        uB = paramAlong(*B2, H->tb, sB, d2);
        const Point3 a = A2->pointAt(uA), b = B2->pointAt(uB);
        // Ends within the tolerance of each other, as when both distances are 0, need no
        // connecting line; trimming still goes ahead.
        if (distance(a, b) > tol) piece = std::make_unique<LineCurve>(a, b);
    }

    CurvePtr pieceA, pieceB;
    if (trim) {
        pieceA = trimmedPiece(*A, *A2, uA, kA);
        pieceB = trimmedPiece(*B, *B2, uB, kB);
    }

    // The geometry is worked out before this point, so failures above leave the model untouched.
    run.model.begin(run.name);
    json result{{"command", run.name}};
    // Joining needs trimming and two open sources; otherwise the request falls through to the
    // separate edits below. The parts go in path order: first curve, corner piece if there is one,
    // second curve.
    if (pieceA && pieceB && trim && join) {
        std::vector<CurvePtr> parts;
        parts.push_back(std::move(pieceA));
        if (piece) parts.push_back(std::move(piece));
        parts.push_back(std::move(pieceB));
        std::vector<CurvePtr> joined = crv::join(std::move(parts), 10 * tol);
        if (joined.size() != 1) throw CommandError("the pieces could not be joined");
        // The joined curve takes over the first object's id, and the second object is removed
        // because its shape is now part of the first.
        run.model.replaceGeometry(ids[0], curves::validCurve(std::move(joined.front()), "joining"));
        run.model.removeObject(ids[1]);
        result["id"] = ids[0];
        return run.model.commit(result);
    }
    if (pieceA) run.model.replaceGeometry(ids[0], curves::validCurve(std::move(pieceA), "trimming the first curve"));
    if (pieceB) run.model.replaceGeometry(ids[1], curves::validCurve(std::move(pieceB), "trimming the second curve"));
    // "id" names the new arc or line here, so it is missing from the result when no corner piece
    // was made.
    if (piece) {
        CurvePtr valid = curves::validCurve(std::move(piece), isFillet ? "the fillet" : "the chamfer");
        result["id"] = run.model.addObject(std::move(valid), curves::attributesFromArgs(run.model, args));
    }
    return run.model.commit(result);
}

}  // namespace

namespace curves {

json runOffsetCommand(CurveRun& run) {
    if (run.name == "offset") return offsetCommand(run);
    // Every name but "offset" lands here, and cornerCommand treats whatever is not "fillet" as a
    // chamfer, so a new name needs its own branch first.
    return cornerCommand(run);
}

}  // namespace curves
}  // namespace gw
