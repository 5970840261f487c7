// Control points, sampled points and point edits. Every command sees a
// curve through its edit points: the ends of a line, the vertices of a
// polyline, or the control points and weights of the NURBS form of any
// other curve. Edits keep the curve's kind: a line stays a line, a polyline
// a polyline, a NURBS curve a NURBS curve of the same degree and
// periodicity (removing a point may lower the degree of a short one).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

#include "kernel/commands/curve_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;
using curves::CurveRun;

namespace {

enum class EditKind { Line = 0, Polyline = 1, Nurbs = 2 };

// The edit-point view of one curve.
struct EditPoints {
    EditKind kind = EditKind::Nurbs;
    std::vector<Point3> points;
    std::vector<double> weights;
    bool closed = false;
    bool periodic = false;
    bool closingDropped = false;  // the last point repeated the first and was left out
    int degree = 1;
    NurbsCurve form;  // nurbs only: kept for edits
};

EditPoints editPoints(const Curve& curve) {
    EditPoints ep;
    ep.closed = curve.isClosed();
    if (const LineCurve* line = LineCurve::cast(&curve)) {
        ep.kind = EditKind::Line;
        ep.points = {line->line.from, line->line.to};
    } else if (const PolylineCurve* poly = PolylineCurve::cast(&curve)) {
        ep.kind = EditKind::Polyline;
        ep.points = poly->points;
        if (ep.closed && ep.points.size() >= 3) {
            ep.points.pop_back();
            ep.closingDropped = true;
        }
    } else {
        ep.kind = EditKind::Nurbs;
        ep.form = crv::nurbsOf(curve);
        ep.degree = ep.form.degree();
        ep.periodic = ep.form.isPeriodic();
        const int count = ep.form.cvCount() - (ep.periodic ? ep.degree : 0);
        for (int i = 0; i < count; ++i) {
            ep.points.push_back(ep.form.cvPoint(i));
            ep.weights.push_back(ep.form.weight(i));
        }
        if (!ep.periodic && ep.closed && ep.points.size() >= 3 &&
            distance(ep.points.front(), ep.points.back()) < 1e-12) {
            ep.points.pop_back();
            ep.weights.pop_back();
            ep.closingDropped = true;
        }
        return ep;
    }
    ep.weights.assign(ep.points.size(), 1.0);
    return ep;
}

// A clamped NURBS curve from homogeneous points (x*w, y*w, z*w, w), a degree
// and a full knot list; rational only when some weight is not 1.
std::unique_ptr<NurbsCurve> clampedFrom(const std::vector<std::array<double, 4>>& points, int degree,
                                        const std::vector<double>& knots) {
    bool rational = false;
    for (const auto& p : points)
        if (std::fabs(p[3] - 1.0) > 1e-14) rational = true;
    auto curve = std::make_unique<NurbsCurve>(3, rational, degree + 1, int(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (rational)
            curve->setCVHomogeneous(int(i), points[i].data());
        else
            curve->setCV(int(i), Point3(points[i][0], points[i][1], points[i][2]));
    }
    curve->knots() = knots;
    return curve;
}

// Inserts knot t (inside the domain) into a periodic curve so that it stays
// periodic: the knot goes in once per period, so the wrapped control points
// still repeat the first ones, and the shape and the domain are kept. False
// when t already is a knot of full multiplicity.
bool insertPeriodicKnot(NurbsCurve& c, double t) {
    const int d = c.degree();
    const int N = c.cvCount();
    const int n = N - d;  // control points per period
    const std::vector<double>& k = c.knots();
    const int last = int(k.size()) - 1;
    const double period = k[std::size_t(N - 1)] - k[std::size_t(d - 1)];
    // The old knots and control points continued round the loop.
    const auto oldKnot = [&](int j) {
        double shift = 0;
        while (j < 0) j += n, shift -= period;
        while (j > last) j -= n, shift += period;
        return k[std::size_t(j)] + shift;
    };
    const auto oldPoint = [&](int i) {
        std::array<double, 4> h{};
        c.cvHomogeneous(((i % n) + n) % n, h.data());
        return h;
    };
    // The span [K(r), K(r + 1)) that holds t, inside the domain.
    int r = d - 1;
    while (r + 1 < N - 1 && oldKnot(r + 1) <= t) ++r;
    int copies = 0;
    for (int j = 0; j <= last; ++j)
        if (k[std::size_t(j)] == t) ++copies;
    if (copies >= d) return false;

    // One period of the new control points, from the first one the knot
    // changes: d blends of old neighbours, then the old points shifted on.
    const int first = r + 2 - d;
    std::vector<std::array<double, 4>> period1;
    for (int i = first; i <= first + n; ++i) {
        if (i <= r + 1) {
            const double lo = oldKnot(i - 1), hi = oldKnot(i + d - 1);
            const double a = hi > lo ? (t - lo) / (hi - lo) : 0.0;
            const auto p = oldPoint(i), q = oldPoint(i - 1);
            std::array<double, 4> h{};
            for (int m = 0; m < 4; ++m) h[std::size_t(m)] = a * p[std::size_t(m)] + (1 - a) * q[std::size_t(m)];
            period1.push_back(h);
        } else {
            period1.push_back(oldPoint(i - 1));
        }
    }
    const auto newPoint = [&](int i) { return period1[std::size_t((((i - first) % (n + 1)) + (n + 1)) % (n + 1))]; };
    // One period of the new knots: the old ones from K(r + 1 - n) to K(r),
    // then t; the rest follow by the period.
    const int start = r + 1 - n;
    const auto newKnot = [&](int j) {
        int m = j - start;
        double shift = 0;
        while (m < 0) m += n + 1, shift -= period;
        while (m > n) m -= n + 1, shift += period;
        return (m == n ? t : oldKnot(start + m)) + shift;
    };

    NurbsCurve out(3, c.isRational(), d + 1, N + 1);
    for (int i = 0; i < N + 1; ++i) {
        const auto h = newPoint(i);
        if (c.isRational())
            out.setCVHomogeneous(i, h.data());
        else
            out.setCV(i, Point3(h[0], h[1], h[2]));
    }
    for (int j = 0; j < out.knotCount(); ++j) out.knots()[std::size_t(j)] = newKnot(j);
    if (!out.isValid()) return false;
    c = std::move(out);
    return true;
}

const char* kindName(EditKind kind) {
    switch (kind) {
        case EditKind::Line: return "line";
        case EditKind::Polyline: return "polyline";
        default: return "nurbs";
    }
}

bool isWhole(const json& value) { return value.is_number_integer(); }

// An integer JSON value as a signed index; values past the range of the
// type are pinned to its ends (they lie outside every curve anyway).
std::int64_t indexOf(const json& value) {
    if (value.is_number_unsigned()) {
        const std::uint64_t u = value.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                            : std::int64_t(u);
    }
    return value.get<std::int64_t>();
}

void setHomogeneous(NurbsCurve& form, int i, const Point3& p) {
    const double w = form.weight(i);
    const double hw[4] = {p.x * w, p.y * w, p.z * w, w};
    form.setCVHomogeneous(i, hw);
}

// --- the commands ---

json controlPoints(CurveRun& run) {
    const std::string id = curves::idOf(run.args);
    const EditPoints ep = editPoints(curves::curveById(run.model, id));
    json points = json::array(), weights = json::array();
    for (std::size_t i = 0; i < ep.points.size(); ++i) {
        points.push_back(cmd::pointJ(ep.points[i]));
        weights.push_back(ep.weights[i]);
    }
    return json{{"ok", true},
                {"id", id},
                {"kind", kindName(ep.kind)},
                {"points", points},
                {"weights", weights},
                {"degree", ep.kind == EditKind::Nurbs ? ep.degree : 1},
                {"closed", ep.closed},
                {"periodic", ep.periodic}};
}

json curvePoints(CurveRun& run) {
    const std::string id = curves::idOf(run.args);
    const Curve& curve = curves::curveById(run.model, id);
    const double length = crv::length(curve);
    const bool closed = curve.isClosed();
    const char* range = "'count' (or the length / 'spacing') must give 2 to 200000 points";
    double wanted;
    if (run.args.contains("count") && run.args["count"].is_number()) {
        wanted = run.args["count"].get<double>();
    } else {
        const double spacing = std::max(cmd::num(run.args, "spacing", 0.1), 0.001);
        wanted = std::ceil(length / spacing) + (closed ? 0 : 1);
    }
    const int count = curves::wholeIn(wanted, 2, 200000, range);
    json points = json::array();
    for (int i = 0; i < count; ++i) {
        const double s = closed ? length * i / count : length * i / (count - 1);
        points.push_back(cmd::pointJ(curve.pointAt(crv::paramAtLength(curve, s))));
    }
    return json{{"ok", true}, {"id", id}, {"points", points}, {"length", length}, {"closed", closed}};
}

// The new curve for edit points moved to new places.
std::unique_ptr<Curve> movedCurve(const EditPoints& ep, const std::map<std::size_t, Point3>& moved) {
    std::vector<Point3> pts = ep.points;
    for (const auto& [i, p] : moved) pts[i] = p;
    switch (ep.kind) {
        case EditKind::Line:
            if (distance(pts[0], pts[1]) < 1e-9) throw CommandError("the line would have no length");
            return std::make_unique<LineCurve>(pts[0], pts[1]);
        case EditKind::Polyline:
            if (ep.closingDropped) pts.push_back(pts.front());
            return std::make_unique<PolylineCurve>(std::move(pts));
        default: break;
    }
    auto form = std::make_unique<NurbsCurve>(ep.form);
    const std::size_t n = ep.points.size();
    for (const auto& [i, p] : moved) {
        setHomogeneous(*form, int(i), p);
        if (ep.periodic && int(i) < ep.degree) setHomogeneous(*form, int(i + n), p);
        if (ep.closingDropped && i == 0) setHomogeneous(*form, form->cvCount() - 1, p);
    }
    return form;
}

json movePoints(CurveRun& run) {
    const std::string id = curves::idOf(run.args);
    const EditPoints ep = editPoints(curves::curveById(run.model, id));
    const std::size_t n = ep.points.size();
    const json& args = run.args;
    // Index (as given, for messages) -> new position; a later move of the
    // same index replaces an earlier one.
    std::map<std::int64_t, std::pair<std::string, Point3>> moves;
    if (args.contains("moves")) {
        if (!args["moves"].is_array()) throw CommandError("'moves' must be a list of {index, to}");
        for (const json& move : args["moves"]) {
            if (!move.is_object() || !move.contains("index") || !isWhole(move["index"]))
                throw CommandError("each move needs an integer 'index'");
            const Point3 to = cmd::P(move, "to", "to");
            moves[indexOf(move["index"])] = {move["index"].dump(), to};
        }
    } else if (args.contains("indices")) {
        const Vector3 by = cmd::P(args, "by", "by") - Point3(0, 0, 0);
        const json& given = args["indices"];
        const json list = given.is_array() ? given : json::array({given});
        for (const json& index : list) {
            if (!isWhole(index)) throw CommandError("'indices' must be integers");
            const std::int64_t i = indexOf(index);
            if (i < 0 || i >= std::int64_t(n)) throw CommandError("no point " + index.dump());
            moves[i] = {index.dump(), ep.points[std::size_t(i)] + by};
        }
    } else {
        throw CommandError("give 'moves' [{index, to}] or 'indices' with 'by'");
    }

    run.model.begin(run.name);
    std::map<std::size_t, Point3> moved;
    for (const auto& [i, move] : moves) {
        if (i < 0 || i >= std::int64_t(n))
            throw CommandError("no point " + move.first + " (the curve has " + std::to_string(n) + ")");
        moved[std::size_t(i)] = move.second;
    }
    auto curve = curves::validCurve(movedCurve(ep, moved), "moving the points");
    run.model.replaceGeometry(id, std::move(curve));
    return run.model.commit(json{{"command", run.name}, {"id", id}});
}

json insertPoint(CurveRun& run) {
    const std::string id = curves::idOf(run.args);
    const Curve& source = curves::curveById(run.model, id);
    double t;
    if (run.args.contains("t"))
        t = cmd::num(run.args, "t", 0);
    else
        t = crv::closestParam(source, cmd::P(run.args, "at", "at"));

    // A line or polyline takes any parameter, so the new vertex may lie on
    // its extension: one far beyond the coordinates points are held to
    // would not survive a file.
    const auto onExtension = [](const Point3& p) {
        if (!(std::fabs(p.x) <= cmd::kMaxCoordinate && std::fabs(p.y) <= cmd::kMaxCoordinate &&
              std::fabs(p.z) <= cmd::kMaxCoordinate))
            throw CommandError("adding the point did not give a valid curve");
        return p;
    };
    std::unique_ptr<Curve> curve;
    if (const LineCurve* line = LineCurve::cast(&source)) {
        curve = std::make_unique<PolylineCurve>(
            std::vector<Point3>{line->line.from, onExtension(line->pointAt(t)), line->line.to});
    } else if (const PolylineCurve* poly = PolylineCurve::cast(&source)) {
        std::size_t k = 0;
        for (std::size_t i = 0; i + 1 < poly->t.size(); ++i)
            if (poly->t[i] <= t) k = i;
        std::vector<Point3> pts = poly->points;
        pts.insert(pts.begin() + std::ptrdiff_t(k + 1), onExtension(poly->pointAt(t)));
        // The new vertex keeps the parameters when it falls between its
        // neighbours; otherwise the polyline is counted afresh.
        if (k + 1 < poly->t.size() && poly->t[k] < t && t < poly->t[k + 1]) {
            std::vector<double> params = poly->t;
            params.insert(params.begin() + std::ptrdiff_t(k + 1), t);
            curve = std::make_unique<PolylineCurve>(std::move(pts), std::move(params));
        } else {
            curve = std::make_unique<PolylineCurve>(std::move(pts));
        }
    } else {
        auto form = std::make_unique<NurbsCurve>(crv::nurbsOf(source));
        const Interval dom = form->domain();
        if (!(t > dom.t0 && t < dom.t1)) throw CommandError("pick a point inside the curve, not at an end");
        if (!(form->isPeriodic() ? insertPeriodicKnot(*form, t) : form->insertKnot(t, 1)))
            throw CommandError("a point cannot be added there (too many points already at that spot)");
        curve = std::move(form);
    }
    run.model.begin(run.name);
    run.model.replaceGeometry(id, curves::validCurve(std::move(curve), "adding the point"));
    return run.model.commit(json{{"command", run.name}, {"id", id}});
}

std::unique_ptr<Curve> withoutPoint(const EditPoints& ep, std::size_t i) {
    const std::size_t n = ep.points.size();
    if (ep.kind == EditKind::Polyline) {
        if (n <= (ep.closingDropped ? 3u : 2u)) throw CommandError("the polyline has too few points to remove one");
        std::vector<Point3> pts = ep.points;
        pts.erase(pts.begin() + std::ptrdiff_t(i));
        if (ep.closingDropped) pts.push_back(pts.front());
        return std::make_unique<PolylineCurve>(std::move(pts));
    }
    if (ep.kind == EditKind::Line) throw CommandError("a line needs both of its points");

    const NurbsCurve& form = ep.form;
    if (ep.periodic) {
        if (n <= 3) throw CommandError("a closed curve needs at least 3 points");
        std::vector<Point3> pts = ep.points;
        pts.erase(pts.begin() + std::ptrdiff_t(i));
        const int m = int(pts.size());
        auto curve = std::make_unique<NurbsCurve>();
        if (!NurbsCurve::makePeriodicUniform(*curve, 3, std::min(m - 1, ep.degree) + 1, pts, 1.0))
            throw CommandError("could not remove that point");
        const Interval dom = form.domain();
        curve->setDomain(dom.t0, dom.t1);
        return curve;
    }

    const int c = form.cvCount();
    if (c <= (ep.closingDropped ? 4 : 2)) throw CommandError("the curve has too few points to remove one");
    const double g = form.grevilleAbscissa(int(i));
    std::vector<std::array<double, 4>> hom;
    for (int k = 0; k < c; ++k) {
        if (k == int(i)) continue;
        std::array<double, 4> h{};
        form.cvHomogeneous(k, h.data());
        hom.push_back(h);
    }
    // A closed curve whose first point goes: the repeat at the end follows
    // the new first point, so the curve stays closed.
    if (ep.closingDropped && i == 0) hom.back() = hom.front();

    const Interval dom = form.domain();
    int degree = ep.degree;
    std::vector<double> knots;
    if (degree + 1 >= c) {
        degree = c - 2;
        knots.assign(std::size_t(c - 2), dom.t0);
        knots.insert(knots.end(), std::size_t(c - 2), dom.t1);
    } else {
        std::vector<double> interior(form.knots().begin() + degree, form.knots().begin() + (c - 1));
        std::size_t drop = 0;
        for (std::size_t k = 1; k < interior.size(); ++k)
            if (std::fabs(interior[k] - g) < std::fabs(interior[drop] - g)) drop = k;
        interior.erase(interior.begin() + std::ptrdiff_t(drop));
        knots.assign(std::size_t(degree), dom.t0);
        knots.insert(knots.end(), interior.begin(), interior.end());
        knots.insert(knots.end(), std::size_t(degree), dom.t1);
    }
    return clampedFrom(hom, degree, knots);
}

json removePoint(CurveRun& run) {
    const std::string id = curves::idOf(run.args);
    const EditPoints ep = editPoints(curves::curveById(run.model, id));
    if (!run.args.contains("index") || !isWhole(run.args["index"])) throw CommandError("missing 'index'");
    const std::int64_t i = indexOf(run.args["index"]);
    if (i < 0 || i >= std::int64_t(ep.points.size())) throw CommandError("no point " + run.args["index"].dump());
    auto curve = withoutPoint(ep, std::size_t(i));
    run.model.begin(run.name);
    run.model.replaceGeometry(id, curves::validCurve(std::move(curve), "removing the point"));
    return run.model.commit(json{{"command", run.name}, {"id", id}});
}

}  // namespace

namespace curves {

json runPointCommand(CurveRun& run) {
    if (run.name == "control_points") return controlPoints(run);
    if (run.name == "curve_points") return curvePoints(run);
    if (run.name == "move_points") return movePoints(run);
    if (run.name == "insert_point") return insertPoint(run);
    return removePoint(run);
}

}  // namespace curves
}  // namespace gw
