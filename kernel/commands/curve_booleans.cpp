// Booleans of closed planar curves. The exact result is built from the
// curves themselves: each is cut where the others cross it, the pieces on
// the right side of the others are kept and chained into loops. When that
// does not close, the outlines' polygons are combined as regions and each
// polygon loop is smoothed back into a curve that keeps its corners. The
// corners of the result may then be rounded to a radius.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/commands/curve_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/arc.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/regions/region.h"

namespace gw::curves {

using nlohmann::json;
using cmd::CommandError;
using crv::CurvePtr;

namespace {

// --- a curve through a dense closed point loop, keeping its corners ---

// Points along the loop from vertex a forwards to vertex b (all the way
// round when a == b), dropping points closer than 0.2 along the loop to
// the last one kept.
std::vector<Point3> thinnedRun(const std::vector<Point3>& p, int a, int b) {
    const int n = int(p.size());
    std::vector<Point3> run{p[a]};
    double walked = 0;
    int i = a;
    for (int step = 0; step < n; ++step) {
        const int next = (i + 1) % n;
        walked += distance(p[i], p[next]);
        i = next;
        if (i == b) break;
        if (walked >= 0.2) {
            run.push_back(p[i]);
            walked = 0;
        }
    }
    run.push_back(p[b]);
    return run;
}

CurvePtr smoothLoop(const std::vector<Point3>& p) {
    const int n = int(p.size());
    if (n <= 7) return nullptr;
    std::vector<double> s(n + 1, 0.0);
    for (int i = 0; i < n; ++i) s[i + 1] = s[i] + distance(p[i], p[(i + 1) % n]);
    const double D = s[n];
    if (D < 1e-6) return nullptr;

    // Turning angle at each vertex, measured over 0.1 of loop either side.
    std::vector<double> angle(n, 0.0);
    for (int j = 0; j < n; ++j) {
        int f = j, g = j;
        for (int step = 1; step < n; ++step) {
            f = (j - step + n) % n;
            if (std::fmod(s[j] - s[f] + D, D) >= 0.1) break;
        }
        for (int step = 1; step < n; ++step) {
            g = (j + step) % n;
            if (std::fmod(s[g] - s[j] + D, D) >= 0.1) break;
        }
        const Vector3 in = (p[j] - p[f]).unitized(), out = (p[g] - p[j]).unitized();
        if (in.isZero() || out.isZero()) continue;
        angle[j] = std::acos(std::clamp(dot(in, out), -1.0, 1.0));
    }

    std::vector<int> corners;
    for (int k = 0; k < n; ++k) {
        if (angle[k] < std::numbers::pi / 6) continue;
        bool peak = true;
        for (int m = 1; m <= 6 && peak; ++m)
            peak = angle[k] >= angle[(k + m) % n] && angle[k] > angle[((k - m) % n + n) % n];
        if (peak) corners.push_back(k);
    }

    if (corners.empty()) {
        std::vector<Point3> run = thinnedRun(p, 0, 0);
        run.pop_back();
        if (run.size() <= 3) return nullptr;
        return cmd::interpolate(std::move(run), true);
    }
    std::vector<CurvePtr> pieces;
    for (std::size_t l = 0; l < corners.size(); ++l) {
        const int a = corners[l], b = corners[(l + 1) % corners.size()];
        std::vector<Point3> run = thinnedRun(p, a, b);
        if (run.size() == 2)
            pieces.push_back(std::make_unique<LineCurve>(run[0], run[1]));
        else if (CurvePtr c = cmd::interpolate(std::move(run), false))
            pieces.push_back(std::move(c));
        else
            return nullptr;
    }
    CurvePtr joined = crv::joinChain(std::move(pieces), 1e-4);
    if (!joined || !joined->isClosed()) return nullptr;
    return joined;
}

// --- corner rounding of a closed planar curve ---

// Arc length along a curve from its samples, for finding the points a
// short way along from a given one without integrating the whole curve
// each time.
class ArcTable {
public:
    explicit ArcTable(const Curve& c) {
        const std::vector<crv::Sample> samples = crv::sample(c, 1e-5, 4);
        for (const crv::Sample& x : samples) {
            s_.push_back(t_.empty() ? 0.0 : s_.back() + distance(last_, x.point));
            t_.push_back(x.t);
            last_ = x.point;
        }
        if (t_.empty()) {
            t_ = {c.domain().t0, c.domain().t1};
            s_ = {0, 0};
        }
    }
    double total() const { return s_.back(); }
    double lengthAt(double t) const { return lookup(t_, s_, t); }
    double paramAt(double s) const { return lookup(s_, t_, s); }

private:
    static double lookup(const std::vector<double>& from, const std::vector<double>& to, double v) {
        if (v <= from.front()) return to.front();
        if (v >= from.back()) return to.back();
        const std::size_t i = std::size_t(std::upper_bound(from.begin(), from.end(), v) - from.begin());
        const double f = (v - from[i - 1]) / std::max(from[i] - from[i - 1], 1e-300);
        return to[i - 1] + f * (to[i] - to[i - 1]);
    }
    std::vector<double> t_, s_;
    Point3 last_;
};

// The nearest point of a curve, searched span group by span group, nearest
// box first, so that a long outline costs little more than its part near
// the point.
class Nearest {
public:
    explicit Nearest(const Curve& c) {
        const std::vector<double> breaks = crv::spanParams(c);
        const std::size_t group = 8;
        for (std::size_t i = 0; i + 1 < breaks.size(); i += group) {
            const std::size_t j = std::min(i + group, breaks.size() - 1);
            CurvePtr part = crv::sub(c, breaks[i], breaks[j]);
            if (!part) continue;
            boxes_.push_back(part->boundingBox());
            parts_.push_back(std::move(part));
        }
        if (parts_.empty()) {
            parts_.push_back(c.duplicateCurve());
            boxes_.push_back(parts_.back()->boundingBox());
        }
    }
    // The parameter of the nearest point; its distance written to dist.
    double param(const Point3& p, double& dist) const {
        std::vector<std::pair<double, std::size_t>> order;
        order.reserve(parts_.size());
        for (std::size_t k = 0; k < parts_.size(); ++k) order.push_back({boxes_[k].distanceTo(p), k});
        std::sort(order.begin(), order.end());
        double best = 1e300, bestT = parts_[0]->domain().t0;
        for (const auto& [boxDistance, k] : order) {
            if (boxDistance > best * (1 + 1e-9) + 1e-12) break;
            double d = 0;
            const double t = crv::closestParam(*parts_[k], p, &d);
            if (d < best) {
                best = d;
                bestT = t;
            }
        }
        dist = best;
        return bestT;
    }

private:
    std::vector<CurvePtr> parts_;
    std::vector<BoundingBox> boxes_;
};

double signedArea(const std::vector<Point2>& poly) {
    double a = 0;
    for (std::size_t i = 0; i + 1 < poly.size(); ++i) a += poly[i].x * poly[i + 1].y - poly[i + 1].x * poly[i].y;
    if (!poly.empty()) a += poly.back().x * poly.front().y - poly.front().x * poly.back().y;
    return a / 2;
}

// Rounds the chosen corners of a closed planar curve: the reflex corners of
// the area it bounds ("inside") or the convex ones ("outside"). Corners
// without room for an arc of the radius stay sharp and are counted.
CurvePtr roundInsideCorners(const Curve& curve, const Plane& plane, double radius, int& rounded, int& leftSharp,
                            bool outside) {
    rounded = leftSharp = 0;
    if (!(radius > 0) || !curve.isClosed()) return curve.duplicateCurve();
    const double g = signedArea(crv::polygon2(curve, plane, 0.002)) > 0 ? 1.0 : -1.0;
    const double side = outside ? -1.0 : 1.0;
    const Vector3 normal = plane.zaxis;

    bool seam = false;
    std::vector<double> candidates = crv::kinks(curve, 0.05, &seam);
    if (seam) candidates.insert(candidates.begin(), curve.domain().t0);
    std::vector<double> chosen;
    const ArcTable along(curve);
    const double perimeter = along.total();
    for (double c : candidates) {
        const double a = along.lengthAt(c);
        const Point3 before = curve.pointAt(along.paramAt(std::fmod(std::fmod(a - 0.01, perimeter) + perimeter, perimeter)));
        const Point3 after = curve.pointAt(along.paramAt(std::fmod(a + 0.01, perimeter)));
        const Point3 p = curve.pointAt(c);
        const double turn = dot(cross((p - before).unitized(), (after - p).unitized()), normal);
        if (turn * g * side < -1e-6) chosen.push_back(c);
    }
    if (chosen.empty()) return curve.duplicateCurve();

    std::vector<CurvePtr> pieces = crv::splitAt(curve, chosen, 0.001);
    if (pieces.size() != chosen.size()) {
        leftSharp = int(chosen.size());
        return curve.duplicateCurve();
    }
    const std::size_t n = pieces.size();
    std::vector<double> from(n), to(n);
    std::vector<double> lengths(n);
    for (std::size_t k = 0; k < n; ++k) {
        from[k] = pieces[k]->domain().t0;
        to[k] = pieces[k]->domain().t1;
        lengths[k] = crv::length(*pieces[k]);
    }
    std::vector<std::unique_ptr<Arc>> arcs(n);
    const double r = radius;
    // Piece k ends at the corner where piece k + 1 starts.
    std::vector<std::unique_ptr<Nearest>> nearest(n);
    for (std::size_t k = 0; k < n; ++k) {
        const Curve& a = *pieces[k];
        const Curve& b = *pieces[(k + 1) % n];
        const double la = lengths[k], lb = lengths[(k + 1) % n];
        double E = std::min(4 * r + 0.001, 0.9 * std::min(la, lb));
        // Only the last E of piece k is ever measured: work on that end of
        // it (with the piece's own parameters) rather than the whole.
        CurvePtr tail;
        {
            const ArcTable table(a);
            const double from = table.paramAt(table.total() - E - 0.05);
            if (from > a.domain().t0) tail = crv::sub(a, from, a.domain().t1);
        }
        const Curve& end = tail ? *tail : a;
        const double lend = tail ? crv::length(end) : la;
        if (!nearest[(k + 1) % n]) nearest[(k + 1) % n] = std::make_unique<Nearest>(b);
        const Nearest& near = *nearest[(k + 1) % n];
        auto paramBack = [&](double d) { return crv::paramAtLength(end, std::max(lend - d, 0.0)); };
        auto centre = [&](double d) {
            const double t = paramBack(d);
            const Vector3 towards = (cross(a.tangentAt(t), normal) * (g * side)).unitized();
            return a.pointAt(t) + towards * r;
        };
        auto gap = [&](double d) {
            double dist = 0;
            near.param(centre(d), dist);
            return dist - r;
        };
        if (gap(1e-4) >= 0) {
            ++leftSharp;
            continue;
        }
        if (gap(E) <= 0) {
            ++leftSharp;
            continue;
        }
        double F = 1e-4;
        for (int i = 0; i < 50; ++i) {
            const double G = (F + E) / 2;
            if (gap(G) < 0)
                F = G;
            else
                E = G;
        }
        const double t1 = paramBack(E);
        const Point3 p1 = a.pointAt(t1);
        const Point3 c = centre(E);
        double unused = 0;
        const double t2 = near.param(c, unused);
        const Point3 p2 = b.pointAt(t2);
        const Point3 corner = a.pointAtEnd();
        const Vector3 toCorner = (corner - c).unitized();
        Arc arc;
        if (toCorner.isZero() || distance(p1, p2) < 1e-6 || !Arc::fromThreePoints(p1, c + toCorner * r, p2, arc) ||
            !arc.isValid() || std::abs(arc.radius - r) > 0.05 * r) {
            ++leftSharp;
            continue;
        }
        to[k] = t1;
        from[(k + 1) % n] = t2;
        arcs[k] = std::make_unique<Arc>(arc);
        ++rounded;
    }
    if (rounded == 0) return curve.duplicateCurve();

    auto giveUp = [&]() {
        leftSharp += rounded;
        rounded = 0;
        return curve.duplicateCurve();
    };
    std::vector<CurvePtr> chain;
    for (std::size_t k = 0; k < n; ++k) {
        CurvePtr piece = crv::sub(*pieces[k], from[k], to[k]);
        if (!piece) return giveUp();
        chain.push_back(std::move(piece));
        if (arcs[k]) chain.push_back(std::make_unique<ArcCurve>(*arcs[k]));
    }
    CurvePtr joined = crv::joinChain(std::move(chain), 1e-4);
    if (!joined || !joined->isClosed()) return giveUp();
    return joined;
}

// --- the command ---

enum class Operation { Union, Difference, Intersection };

struct Input {
    std::string id;
    const Curve* curve = nullptr;
    std::vector<Point2> polygon;
};

Point2 inPlane(const Plane& plane, const Point3& p) {
    double u = 0, v = 0;
    plane.closestPoint(p, &u, &v);
    return {u, v};
}

// Whether the point is in the result, by the inputs' polygons alone.
bool inResult(const std::vector<Input>& in, const Point2& p, Operation op) {
    switch (op) {
        case Operation::Union:
            for (const Input& input : in)
                if (crv::insidePolygon(input.polygon, p)) return true;
            return false;
        case Operation::Intersection:
            for (const Input& input : in)
                if (!crv::insidePolygon(input.polygon, p)) return false;
            return true;
        case Operation::Difference:
            if (!crv::insidePolygon(in[0].polygon, p)) return false;
            for (std::size_t j = 1; j < in.size(); ++j)
                if (crv::insidePolygon(in[j].polygon, p)) return false;
            return true;
    }
    return false;
}

// Whether a point of a piece of input i lies in the other inputs as the
// operation needs for the piece to bound the result.
bool keptAt(const std::vector<Input>& in, std::size_t i, const Point2& m, Operation op) {
    const std::size_t n = in.size();
    auto inside = [&](std::size_t j) { return crv::insidePolygon(in[j].polygon, m); };
    switch (op) {
        case Operation::Union:
            for (std::size_t j = 0; j < n; ++j)
                if (j != i && inside(j)) return false;
            return true;
        case Operation::Intersection:
            for (std::size_t j = 0; j < n; ++j)
                if (j != i && !inside(j)) return false;
            return true;
        case Operation::Difference:
            if (i > 0 && !inside(0)) return false;
            for (std::size_t j = 1; j < n; ++j)
                if (j != i && inside(j)) return false;
            return true;
    }
    return false;
}

// Whether a piece of input i belongs to the result's outline. It is judged
// at its middle, or, where the middle lies on another input's outline, at
// another of a few points along it that does not.
bool keepPiece(const std::vector<Input>& in, std::size_t i, const Curve& piece, const Plane& plane, Operation op,
               double tol) {
    const std::size_t n = in.size();
    const Interval d = piece.domain();
    Point2 mid;
    bool midOnEarlier = false;
    for (double f : {0.5, 0.25, 0.75, 0.125, 0.375, 0.625, 0.875}) {
        const Point2 m = inPlane(plane, piece.pointAt(d.t0 + f * d.length()));
        bool onOther = false;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i && crv::distanceToPolygon(in[j].polygon, m) < 10 * tol) {
                onOther = true;
                if (f == 0.5 && j < i) midOnEarlier = true;
            }
        if (f == 0.5) mid = m;
        if (!onOther) return keptAt(in, i, m, op);
    }
    // The piece runs along another input's outline. It bounds the result
    // only where the result differs on its two sides; of inputs sharing a
    // stretch of outline only the earlier one's piece is kept.
    if (midOnEarlier) return false;
    const Vector3 t = piece.tangentAt(d.mid());
    const Vector2 side = Vector2{dot(t, plane.xaxis), dot(t, plane.yaxis)}.unitized().perp() * (20 * tol);
    return inResult(in, mid + side, op) != inResult(in, mid - side, op);
}

// The loops found on the curves themselves; empty when they do not close.
std::vector<CurvePtr> exactLoops(const std::vector<Input>& in, const Plane& plane, Operation op, double tol) {
    const std::size_t n = in.size();
    std::vector<std::vector<double>> cuts(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            for (const crv::Hit& h : crv::intersect(*in[i].curve, *in[j].curve, tol)) {
                cuts[i].push_back(h.ta);
                cuts[j].push_back(h.tb);
            }
    std::vector<CurvePtr> kept;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<CurvePtr> pieces;
        if (cuts[i].empty())
            pieces.push_back(in[i].curve->duplicateCurve());
        else
            pieces = crv::splitAt(*in[i].curve, cuts[i], tol);
        for (CurvePtr& piece : pieces) {
            if (!piece) continue;
            if (keepPiece(in, i, *piece, plane, op, tol)) kept.push_back(std::move(piece));
        }
    }
    std::vector<CurvePtr> loops = crv::join(std::move(kept), 10 * tol);
    if (loops.empty()) return {};
    for (const CurvePtr& loop : loops)
        if (!loop || !loop->isClosed()) return {};
    return loops;
}

// Whether a curve smoothed through a polygon loop stays near it. Thin
// slivers can make the smoothing swing far out; their polygon is kept then.
bool followsLoop(const Curve& curve, const Plane& plane, const Loop2& loop) {
    constexpr double kStray = 0.05;
    std::vector<Point2> closed(loop.begin(), loop.end());
    closed.push_back(loop.front());
    for (const Point2& q : crv::polygon2(curve, plane, 0.005))
        if (crv::distanceToPolygon(closed, q) > kStray) return false;
    return true;
}

// The polygons combined as regions, each loop smoothed back into a curve.
std::vector<CurvePtr> regionLoops(const std::vector<Input>& in, const Plane& plane, Operation op) {
    auto regionOf = [](const std::vector<Point2>& polygon) {
        Loop2 loop(polygon.begin(), polygon.end());
        if (loop.size() > 1 && loop.front() == loop.back()) loop.pop_back();
        return regionFromPaths({loop}, true);
    };
    Region r = regionOf(in[0].polygon);
    for (std::size_t k = 1; k < in.size(); ++k) {
        const Region other = regionOf(in[k].polygon);
        switch (op) {
            case Operation::Union: r = unionRegions(r, other); break;
            case Operation::Intersection: r = intersectRegions(r, other); break;
            case Operation::Difference: r = differenceRegions(r, other); break;
        }
    }
    std::vector<CurvePtr> loops;
    for (const Loop2& loop : r.paths) {
        if (loop.size() < 3) continue;
        std::vector<Point3> points;
        points.reserve(loop.size() + 1);
        for (const Point2& q : loop) points.push_back(plane.pointAt(q.x, q.y));
        CurvePtr smooth = smoothLoop(points);
        if (smooth && !followsLoop(*smooth, plane, loop)) smooth.reset();
        if (smooth) {
            loops.push_back(std::move(smooth));
        } else {
            points.push_back(points.front());
            loops.push_back(std::make_unique<PolylineCurve>(std::move(points)));
        }
    }
    return loops;
}

}  // namespace

json runBooleanCurves(CurveRun& run) {
    const json& args = run.args;
    const std::vector<std::string> ids = cmd::idList(args);
    if (ids.size() < 2) throw CommandError("give at least two closed curves");
    const std::string opName = str(args, "operation", "union");
    Operation op;
    if (opName == "union")
        op = Operation::Union;
    else if (opName == "difference")
        op = Operation::Difference;
    else if (opName == "intersection")
        op = Operation::Intersection;
    else
        throw CommandError("'operation' must be union, difference or intersection");

    std::vector<Input> in(ids.size());
    std::vector<const Curve*> curves;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        in[i].id = ids[i];
        in[i].curve = &curveById(run.model, ids[i]);
        if (!in[i].curve->isClosed()) throw CommandError("curve " + ids[i] + " is not closed");
        curves.push_back(in[i].curve);
    }
    Plane plane;
    if (!crv::planeOfCurves(curves, run.tolerance, cplaneOf(args), plane))
        throw CommandError("the curves are not all in one plane");
    for (Input& input : in) input.polygon = crv::polygon2(*input.curve, plane, 0.001);

    std::vector<CurvePtr> loops = exactLoops(in, plane, op, run.tolerance);
    if (loops.empty()) loops = regionLoops(in, plane, op);
    if (loops.empty()) throw CommandError("the result is empty (the curves do not overlap)");

    const std::string corners = str(args, "round_corners", "inside");
    if (corners != "inside" && corners != "outside") throw CommandError("'round_corners' is inside or outside");
    const double round = cmd::num(args, "round", 0);
    int rounded = 0, leftSharp = 0;
    if (round > 0) {
        for (CurvePtr& loop : loops) {
            int r = 0, s = 0;
            loop = roundInsideCorners(*loop, plane, round, r, s, corners == "outside");
            rounded += r;
            leftSharp += s;
        }
    }
    const bool keep = cmd::flag(args, "keep", false);

    run.model.begin(run.name);
    json newIds = json::array();
    for (CurvePtr& loop : loops) {
        auto valid = validCurve(std::move(loop), "the curve boolean");
        newIds.push_back(run.model.addObject(std::move(valid), attributesFrom(run.model, ids[0])));
    }
    if (!keep)
        for (const std::string& id : ids)
            if (run.model.component(id)) run.model.removeObject(id);
    json result{{"command", run.name}, {"id", newIds[0]}, {"ids", newIds}};
    if (round > 0) {
        result["rounded"] = rounded;
        result["left_sharp"] = leftSharp;
    }
    return run.model.commit(std::move(result));
}

}  // namespace gw::curves
