// Argument readers, JSON writers and the shared curve routines of the model
// commands.
#include "kernel/model/command_args.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw::cmd {

using nlohmann::json;

namespace {

// Reads and checks JSON arguments for commands, writes points and boxes back as JSON, and supplies
// shared curve work: interpolation, transformed copies, validity tests, sampling and length. Bad
// arguments end in a CommandError naming the key or label, whereas the curve builders and the
// transformed copy report failure with a null pointer. Interpolation runs from points to
// parameters, to averaged knots, to a banded solve for the control points. Length is summed over
// the sampled points. Arguments that are not a JSON object are treated as having no keys, so
// fallbacks apply.
bool has(const json& args, const std::string& key) { return args.is_object() && args.contains(key); }

}  // namespace

// A pair gets z = 0. The bound is written as a negated comparison, so NaN is refused too.
Point3 P(const json& value, const std::string& label) {
    if (!value.is_array() || value.size() < 2 || value.size() > 3)
        throw CommandError(label + " must be [x, y] or [x, y, z]");
    double c[3] = {0, 0, 0};
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_number()) throw CommandError(label + " must hold numbers");
        c[i] = value[i].get<double>();
        // JSON cannot hold infinities, but 1e300 squares to one inside every
        // length and box the commands compute.
        if (!(std::fabs(c[i]) <= kMaxCoordinate))
            throw CommandError(label + " must hold coordinates within 1000000 mm");
    }
    return {c[0], c[1], c[2]};
}

Point3 P(const json& args, const std::string& key, const std::string& label) {
    if (!has(args, key)) throw CommandError("missing '" + key + "'");
    return P(args[key], label);
}

std::vector<Point3> points(const json& args, const std::string& key, std::size_t minimum) {
    if (!has(args, key) || !args[key].is_array()) throw CommandError("missing '" + key + "' (a list of points)");
    std::vector<Point3> out;
    out.reserve(args[key].size());
    for (const json& entry : args[key]) out.push_back(P(entry, key));
    // The count is checked after the entries are read, so a malformed point is reported before a
    // short list.
    if (out.size() < minimum)
        throw CommandError("'" + key + "' needs at least " + std::to_string(minimum) + " points");
    return out;
}

double num(const json& args, const std::string& key, double fallback) {
    if (!has(args, key)) return fallback;
    // A key that is present with the wrong type, null included, is an error and does not take the
    // fallback.
    if (!args[key].is_number()) throw CommandError("'" + key + "' must be a number");
    return args[key].get<double>();
}

double numReq(const json& args, const std::string& key) {
    if (!has(args, key)) throw CommandError("missing '" + key + "'");
    // The key is known to be present here, so the 0.0 is not used as a default.
    return num(args, key, 0.0);
}

bool flag(const json& args, const std::string& key, bool fallback) {
    if (!has(args, key)) return fallback;
    if (!args[key].is_boolean()) throw CommandError("'" + key + "' must be true or false");
    return args[key].get<bool>();
}

std::vector<std::string> idList(const json& args) {
    if (has(args, "ids")) {
        const json& ids = args["ids"];
        // A lone string is taken as a list of one. In an array, entries that are not strings are
        // skipped, and the result may be empty without an error.
        if (ids.is_string()) return {ids.get<std::string>()};
        if (ids.is_array()) {
            std::vector<std::string> out;
            for (const json& e : ids)
                if (e.is_string()) out.push_back(e.get<std::string>());
            return out;
        }
    }
    throw CommandError("missing 'ids' (an object id or a list of them)");
}

Plane planeOf(const json& args, const Point3& at) {
    // Without a plane object, the default axes are used at the given point.
    if (!has(args, "plane") || !args["plane"].is_object()) {
        Plane plane;
        plane.origin = at;
        return plane;
    }
    const json& p = args["plane"];
    // The given origin is checked for form and then dropped; the plane sits at the point passed
    // in.
    if (p.contains("origin")) (void)P(p["origin"], "plane.origin");
    const Vector3 x = p.contains("x") ? P(p["x"], "plane.x").asVector() : Vector3{1, 0, 0};
    const Vector3 y = p.contains("y") ? P(p["y"], "plane.y").asVector() : Vector3{0, 1, 0};
    const Vector3 xu = x.unitized();
    // The cross product vanishes for parallel axes, such as [1, 0, 0] with [2, 0, 0]. The two axes
    // need not be perpendicular, since y merely settles which side the plane opens to.
    const Vector3 zu = cross(x, y).unitized();
    if (xu.isZero() || zu.isZero()) throw CommandError("plane axes must not be parallel");
    Plane plane(at, x, y);
    if (!plane.isValid()) throw CommandError("plane axes must not be parallel");
    return plane;
}

Color rgb(const json& value, const std::string& label) {
    // Checked before the point reader, whose coordinate bound speaks of
    // millimetres; a component that does not fit a byte is refused rather
    // than wrapped into some other colour.
    if (value.is_array() && value.size() >= 2 && value.size() <= 3)
        for (const json& c : value)
            if (c.is_number()) {
                // The test is on the truncated value, to match the conversion to a byte below:
                // 255.9 passes as 255, 256 is refused and -0.5 passes as 0.
                const double t = std::trunc(c.get<double>());
                if (!(t >= 0 && t <= 255)) throw CommandError(label + " must hold numbers from 0 to 255");
            }
    // The point reader still rejects wrong shapes and entries that are not numbers; two components
    // give a blue of 0.
    const Point3 p = P(value, label);
    return Color(std::uint8_t(p.x), std::uint8_t(p.y), std::uint8_t(p.z));
}

json pointJ(const Point3& p) { return json::array({p.x, p.y, p.z}); }

json boxJ(const BoundingBox& box) {
    // An invalid box becomes JSON null, so a reader can tell it from a box of zero size.
    if (!box.isValid()) return nullptr;
    return json::array({box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z});
}

namespace {

// The degree + 1 basis functions that do not vanish at t on span mu
// (full knot vector U), for the functions mu - d .. mu.
void basisAt(const std::vector<double>& U, int mu, int d, double t, double* N) {
    // Room for degrees up to 15; the interpolation here uses at most 3.
    double left[16], right[16];
    N[0] = 1.0;
    for (int j = 1; j <= d; ++j) {
        left[j] = t - U[mu + 1 - j];
        right[j] = U[mu + j] - t;
        // The degree is raised one step at a time in place. The saved part is what the current
        // function hands to its right neighbour, so the array needs no second copy.
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            const double den = right[r + 1] + left[j - r];
            // Repeated knots make an empty span with a zero denominator; its term counts as 0 by
            // the usual convention.
            const double temp = den == 0.0 ? 0.0 : N[r] / den;
            N[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        N[j] = saved;
    }
}

// Solves the banded collocation system: every row i holds its non-zero
// entries in columns i - d .. i + 2d once partial pivoting has moved rows
// (at most d rows down), so storage and work stay linear in n.
bool solveBanded(int n, int d, const std::vector<int>& start, const std::vector<double>& values,
                 std::vector<Point3>& rhs) {
    // Each row keeps d columns left of the diagonal, the diagonal, and 2d to its right. For d = 3
    // that is 10 slots, where row i covers columns i - 3 to i + 6. The extra d on the right takes
    // the fill that row swaps bring in.
    const int width = 3 * d + 1;
    std::vector<double> band(std::size_t(n) * width, 0.0);
    // There is no range check here, so a column must be tested with inBand or be known to lie in
    // the band.
    auto at = [&](int row, int col) -> double& { return band[std::size_t(row) * width + (col - (row - d))]; };
    auto inBand = [&](int row, int col) { return col >= row - d && col <= row + 2 * d; };
    for (int i = 0; i < n; ++i)
        for (int k = 0; k <= d; ++k) {
            const int col = start[i] + k;
            if (col < 0 || col >= n) continue;
            // A zero outside the band can be dropped, but a non-zero one would change the system,
            // so the solve gives up.
            if (!inBand(i, col)) {
                if (values[std::size_t(i) * (d + 1) + k] != 0.0) return false;
                continue;
            }
            at(i, col) = values[std::size_t(i) * (d + 1) + k];
        }
    std::vector<double> rowBuf(width);
    for (int k = 0; k < n; ++k) {
        const int last = std::min(n - 1, k + d);
        int pivot = k;
        // The largest entry in the column is chosen as pivot, which keeps the multipliers at 1 or
        // less in size and limits rounding error.
        for (int r = k + 1; r <= last; ++r)
            if (std::fabs(at(r, k)) > std::fabs(at(pivot, k))) pivot = r;
        // A column without a usable pivot means the system is singular, as repeated parameters can
        // make it.
        if (std::fabs(at(pivot, k)) < 1e-14) return false;
        if (pivot != k) {
            // Swap rows through their column values: the two rows are
            // stored against different column offsets.
            const int hi = std::min(n - 1, k + 2 * d);
            for (int c = k; c <= hi; ++c) {
                const double a = inBand(k, c) ? at(k, c) : 0.0;
                const double b = inBand(pivot, c) ? at(pivot, c) : 0.0;
                if (inBand(k, c)) at(k, c) = b;
                // A value that would land outside the other row's band cannot be stored, so a
                // non-zero one ends the solve.
                if (inBand(pivot, c)) at(pivot, c) = a;
                else if (a != 0.0) return false;
            }
            std::swap(rhs[k], rhs[pivot]);
        }
        const double p = at(k, k);
        const int hi = std::min(n - 1, k + 2 * d);
        for (int r = k + 1; r <= last; ++r) {
            const double m = at(r, k) / p;
            if (m == 0.0) continue;
            at(r, k) = 0.0;
            // Row r lies below k and at most d rows down, so columns k + 1 to k + 2d are inside
            // its band and need no test.
            for (int c = k + 1; c <= hi; ++c) at(r, c) -= m * at(k, c);
            rhs[r] -= rhs[k].asVector() * m;
        }
    }
    // Back substitution from the last row up; the right-hand side is overwritten with the
    // solution.
    for (int k = n - 1; k >= 0; --k) {
        Vector3 s = rhs[k].asVector();
        const int hi = std::min(n - 1, k + 2 * d);
        for (int c = k + 1; c <= hi; ++c) s -= rhs[c].asVector() * at(k, c);
        rhs[k] = Point3(s / at(k, k));
    }
    return true;
}

}  // namespace

std::unique_ptr<NurbsCurve> interpolate(std::vector<Point3> pts, bool closed) {
    // Closing means repeating the first point at the end unless it is already there. The curve
    // meets itself but is not made periodic.
    if (closed && pts.size() >= 1 && distance(pts.front(), pts.back()) > 1e-9) pts.push_back(pts.front());
    const int n = int(pts.size());
    if (n < 2) return nullptr;
    std::vector<double> t(n, 0.0);
    double total = 0;
    for (int i = 1; i < n; ++i) total += distance(pts[i - 1], pts[i]);
    // Points that all coincide, or a length that is not finite, would make the division below
    // meaningless.
    if (!(total > 0) || !std::isfinite(total)) return nullptr;
    // Parameters follow chord length: points at x = 0, 1 and 4 get 0, 0.25 and 1, so widely spaced
    // points receive more of the range.
    for (int i = 1; i < n; ++i) t[i] = t[i - 1] + distance(pts[i - 1], pts[i]) / total;
    // Rounding in the running sum can miss 1 slightly, and the next routine requires exactly 1.
    t[n - 1] = 1.0;
    // Passed as open because the closing point is already in the list.
    return interpolateAt(std::move(pts), false, t);
}

std::unique_ptr<NurbsCurve> interpolateAt(std::vector<Point3> pts, bool closed, const std::vector<double>& t) {
    if (closed && pts.size() >= 1 && distance(pts.front(), pts.back()) > 1e-9) pts.push_back(pts.front());
    const int n = int(pts.size());
    // For a closed curve the parameters must include one for the repeated first point, since the
    // sizes are compared after it is added.
    if (n < 2 || t.size() != pts.size() || t.front() != 0 || t.back() != 1) return nullptr;
    for (int i = 1; i < n; ++i)
        if (!(t[i] >= t[i - 1])) return nullptr;
    // Few points lower the degree: two give a line, three a quadratic, four or more a cubic.
    const int d = std::min(n - 1, 3);
    std::vector<double> U(std::size_t(n + d + 1), 0.0);
    // Each inner knot is the mean of d neighbouring parameters, which keeps every span supplied
    // with data. For t = 0, 0.2, 0.5, 0.7, 1 and d = 3 there is one: (0.2 + 0.5 + 0.7) / 3, about
    // 0.467.
    for (int j = 1; j <= n - d - 1; ++j) {
        double s = 0;
        for (int k = j; k <= j + d - 1; ++k) s += t[k];
        U[j + d] = s / d;
    }
    for (int k = n; k <= n + d; ++k) U[k] = 1.0;

    std::vector<int> start(n);
    std::vector<double> values(std::size_t(n) * (d + 1));
    int mu = d;
    for (int i = 0; i < n; ++i) {
        // Parameters increase, so the span only moves forward; at t = 1 the
        // last non-empty span holds t.
        while (mu < n - 1 && t[i] >= U[mu + 1]) ++mu;
        basisAt(U, mu, d, t[i], &values[std::size_t(i) * (d + 1)]);
        start[i] = mu - d;
    }
    // The points go in as the right-hand side and come out as control points.
    if (!solveBanded(n, d, start, values, pts)) return nullptr;
    auto curve = std::make_unique<NurbsCurve>(3, false, d + 1, n);
    for (int i = 0; i < n; ++i) curve->setCV(i, pts[i]);
    // The stored knots leave out the first and last of the full vector: five points at degree 3
    // have 9 knots in U and 7 in the curve.
    for (int k = 0; k < n + d - 1; ++k) curve->knots()[k] = U[k + 1];
    return curve;
}

namespace {

// Readers tell coordinates apart by an absolute tolerance near the origin
// that grows with the coordinates' size.
constexpr double kRelativeTolerance = 0x1p-41;

// Points differ as soon as one axis is beyond tolerance. At a coordinate of 1000000 the relative
// part adds about 4.5e-7.
bool coincident(const Point3& a, const Point3& b) {
    for (const auto& [p, q] : {std::pair{a.x, b.x}, std::pair{a.y, b.y}, std::pair{a.z, b.z}})
        if (std::fabs(p - q) > kZeroTolerance + kRelativeTolerance * std::max(std::fabs(p), std::fabs(q)))
            return false;
    return true;
}

}  // namespace

// On failure both outputs are left untouched, so a caller can set its defaults beforehand.
bool numberOrPair(const json& value, double& first, double& second) {
    if (value.is_number()) {
        first = second = value.get<double>();
        return true;
    }
    if (value.is_array() && value.size() == 2 && value[0].is_number() && value[1].is_number()) {
        first = value[0].get<double>();
        second = value[1].get<double>();
        return true;
    }
    return false;
}

std::string fileStem(const std::string& path) {
    // Both separators are accepted, and the folder is cut off before the dot is sought, so a dot
    // in a folder name has no effect. "a.b/ring.v2.3dm" gives "ring.v2".
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

long long wholeIn(double value, long long lo, long long hi, const std::string& message) {
    if (!std::isfinite(value)) throw CommandError(message);
    // Truncation comes before the range test, so 5.9 passes as 5 when hi is 5. Testing before the
    // cast matters because converting an out-of-range double is undefined.
    const double t = std::trunc(value);
    if (t < double(lo) || t > double(hi)) throw CommandError(message);
    return static_cast<long long>(t);
}

double sizeIn(const json& args, const std::string& key, double fallback, double most, const std::string& bound) {
    const double value = num(args, key, fallback);
    // The fallback is held to the same limits as a given value. Zero is refused and the upper
    // bound is allowed.
    if (value > 0 && value <= most) return value;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.4g", most);
    throw CommandError("'" + key + "' must be more than 0 and at most " + limit + " mm (" + bound + ")");
}

double lengthIn(const json& args, const std::string& key, double fallback, double least, double most,
                const std::string& bound) {
    const double value = num(args, key, fallback);
    // Both ends are allowed here, so zero can pass when least is 0, unlike in sizeIn.
    if (value >= least && value <= most) return value;
    char range[64];
    std::snprintf(range, sizeof range, "%.4g to %.4g", least, most);
    throw CommandError("'" + key + "' must be " + range + " mm (" + bound + ")");
}

std::unique_ptr<Geometry> transformedCopy(const Geometry& geometry, const Xform& xf) {
    std::unique_ptr<Geometry> moved = geometry.duplicate();
    // The source's state is noted first, so a copy is rejected for a box or curve the transform
    // spoiled, not for one that was already invalid.
    const bool finite = geometry.boundingBox().isValid();
    const Curve* curve = Curve::cast(&geometry);
    const bool validBefore = curve && validCurve(*curve);
    if (!moved || !moved->transform(xf) || (finite && !moved->boundingBox().isValid()) ||
        (validBefore && !validCurve(*Curve::cast(moved.get()))))
        return nullptr;
    // Normals already follow a reflection; only the faces' winding turns.
    if (xf.determinant() < 0) {
        if (auto* brep = dynamic_cast<Brep*>(moved.get())) {
            brep->flip();
        } else if (auto* mesh = dynamic_cast<MeshRecord*>(moved.get())) {
            // The first corner stays and the rest reverse: a quad 0, 1, 2, 3 becomes 0, 3, 2, 1. A
            // triangle repeats its last index, so 0, 1, 2, 2 becomes 0, 2, 1, 1.
            for (MeshRecord::Face& f : mesh->faces)
                f.vi = f.isTriangle() ? std::array<int32_t, 4>{f.vi[0], f.vi[2], f.vi[1], f.vi[1]}
                                      : std::array<int32_t, 4>{f.vi[0], f.vi[3], f.vi[2], f.vi[1]};
        }
    }
    return moved;
}

bool validCurve(const Curve& curve) {
    if (!curve.isValid()) return false;
    if (const auto* line = LineCurve::cast(&curve)) return !coincident(line->line.from, line->line.to);
    if (const auto* polyline = PolylineCurve::cast(&curve)) {
        // Only neighbouring points are compared, so a closed polyline may end where it began.
        for (std::size_t i = 1; i < polyline->points.size(); ++i)
            if (coincident(polyline->points[i - 1], polyline->points[i])) return false;
        return true;
    }
    if (const auto* arc = ArcCurve::cast(&curve)) return arc->arc.radius > kZeroTolerance;
    return true;
}

void tessellate(const Curve& curve, std::vector<float>& out) {
    out.clear();
    auto push = [&](const Point3& p) {
        out.push_back(float(p.x));
        out.push_back(float(p.y));
        out.push_back(float(p.z));
    };
    // Polylines and lines give their exact vertices, without sampling between them.
    if (const auto* pl = PolylineCurve::cast(&curve)) {
        for (const Point3& p : pl->points) push(p);
        return;
    }
    if (const auto* line = LineCurve::cast(&curve)) {
        push(line->line.from);
        push(line->line.to);
        return;
    }
    const std::vector<double> spans = curve.spanVector();
    if (spans.size() >= 2) {
        // Steps per span: 96 for an arc, 1 where the degree is below 2 and the span is straight,
        // 24 otherwise. A cubic with two spans gives 2 x 24 + 1 = 49 points, or 147 floats.
        const int s = ArcCurve::cast(&curve) ? 96 : (curve.degree() < 2 ? 1 : 24);
        out.reserve((spans.size() - 1) * s * 3 + 3);
        // Each span leaves out its end, which is the next span's start, so joints are not doubled;
        // the curve's end is added once afterwards.
        for (std::size_t i = 0; i + 1 < spans.size(); ++i)
            for (int k = 0; k < s; ++k) push(curve.pointAt(spans[i] + (spans[i + 1] - spans[i]) * k / s));
        push(curve.pointAtEnd());
        return;
    }
    // Without usable spans, the domain is cut into 64 equal steps, giving 65 points.
    const Interval dom = curve.domain();
    for (int k = 0; k <= 64; ++k) push(curve.pointAt(dom.t0 + (dom.t1 - dom.t0) * k / 64.0));
}

double curveLength(const Curve& curve, Point3* midpoint) {
    std::vector<float> pts;
    tessellate(curve, pts);
    const std::size_t n = pts.size() / 3;
    // The midpoint is left unset when there are fewer than two samples.
    if (n < 2) return 0;
    auto pt = [&](std::size_t i) { return Point3(pts[3 * i], pts[3 * i + 1], pts[3 * i + 2]); };
    double total = 0;
    // The sum runs over chords between samples, so a curved shape measures slightly short of its
    // true length.
    for (std::size_t i = 1; i < n; ++i) total += distance(pt(i - 1), pt(i));
    if (midpoint) {
        *midpoint = pt(0);
        double run = 0;
        for (std::size_t i = 1; i < n; ++i) {
            const double seg = distance(pt(i - 1), pt(i));
            // Zero-length segments are skipped to avoid dividing by zero. With segments of 1 and
            // 3, half the total is 2, so the midpoint lies (2 - 1) / 3 of the way along the
            // second. A curve of zero length keeps its first point.
            if (seg > 0 && run + seg >= total / 2) {
                const double f = (total / 2 - run) / seg;
                *midpoint = pt(i - 1) + (pt(i) - pt(i - 1)) * f;
                break;
            }
            run += seg;
        }
    }
    return total;
}

}  // namespace gw::cmd
