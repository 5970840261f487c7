// Pointed studs and spikes: a pyramid or cone over a diamond, rectangular or
// elliptical base sunk a little into the surface, placed once or repeated at
// equal angles round an axis. Every stud is an object of its own.
#include <cmath>
#include <memory>
#include <vector>

#include "kernel/base/xform.h"
#include "kernel/commands/modeling_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/sweeps.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxAround = 2000;
constexpr int kRoundPoints = 48;

struct Repeat {
    int count = 1;
    Point3 center;
    Vector3 axis{0, 1, 0};
    double phase = 0;  // degrees
};

// The repetition round an axis; one copy without "around". The count is
// compared with its range before it is cut to a whole number.
Repeat repeatOf(const json& r) {
    Repeat repeat;
    if (!hasKey(r, "around")) return repeat;
    const json& a = r["around"];
    if (!a.is_object()) throw kernel::Error("'around' is {count, center, axis, phase}");
    const double count = number(a, "count", 1.0);
    if (!(count >= 1 && count < kMaxAround + 1)) throw kernel::Error("around count must be 1 to 2000");
    repeat.count = static_cast<int>(count);
    if (a.contains("center")) repeat.center = pointOf(a["center"], "center");
    if (a.contains("axis")) repeat.axis = pointOf(a["axis"], "axis").asVector();
    if (repeat.axis.unitized().isZero()) throw kernel::Error("around axis has no length");
    repeat.phase = number(a, "phase", 0.0);
    return repeat;
}

// The base outline in the stud's own length and width coordinates.
std::vector<Point2> outlineOf(const std::string& base, double length, double width) {
    const double l = length / 2, w = width / 2;
    if (base == "diamond") return {{l, 0}, {0, w}, {-l, 0}, {0, -w}};
    if (base == "rect") return {{l, w}, {-l, w}, {-l, -w}, {l, -w}};
    std::vector<Point2> points;
    for (int k = 0; k < kRoundPoints; ++k) {
        const double t = k * 2 * kPi / kRoundPoints;
        points.push_back({l * std::cos(t), w * std::sin(t)});
    }
    return points;
}

}  // namespace

json runStud(ModelingRun& run) {
    const json& r = run.request;
    const Point3 at = pointReq(r, "at");

    // Frame: n the pointing direction, u along the base's length, v across.
    Vector3 n = hasKey(r, "normal") ? pointOf(r["normal"], "normal").asVector() : Vector3{0, 0, 1};
    n = n.unitized();
    if (n.isZero()) throw kernel::Error("'normal' has no length");
    Vector3 x = hasKey(r, "x") ? pointOf(r["x"], "x").asVector()
                               : (std::abs(n.x) < 0.9 ? Vector3{1, 0, 0} : Vector3{0, 1, 0});
    const double given = x.length();
    x = x - n * dot(x, n);
    if (!(x.length() > 1e-9 * given)) throw kernel::Error("'x' must not run along the normal");
    x = x.unitized();
    if (x.isZero()) throw kernel::Error("'x' must not run along the normal");
    const double turn = number(r, "rotate", 0.0) * kPi / 180;
    const Vector3 u = (x * std::cos(turn) + cross(n, x) * std::sin(turn)).unitized();
    const Vector3 v = cross(n, u);

    const double length = number(r, "length", 1.0);
    const double width = number(r, "width", length);
    const double height = number(r, "height", 0.6 * std::max(length, width));
    const double embed = number(r, "embed", 0.1);
    if (!(length > 0 && width > 0 && height > 0))
        throw kernel::Error("length, width and height must be more than 0");
    const std::string base = text(r, "base", "diamond");
    if (base != "diamond" && base != "rect" && base != "round")
        throw kernel::Error("base is diamond, rect or round");
    const Point3 apex = hasKey(r, "apex") ? pointOf(r["apex"], "apex") : Point3{};
    const Repeat repeat = repeatOf(r);

    const std::vector<Point2> outline = outlineOf(base, length, width);
    const bool round = base == "round";
    for (int i = 0; i < repeat.count; ++i) {
        const double angle = (repeat.phase + i * 360.0 / repeat.count) * kPi / 180;
        const Xform turnAbout =
            hasKey(r, "around") ? Xform::rotation(angle, repeat.axis, repeat.center) : Xform::identity();
        std::vector<Point3> points;
        for (const Point2& p : outline) points.push_back(turnAbout.apply(at + u * p.x + v * p.y - n * embed));
        points.push_back(points.front());
        std::unique_ptr<Curve> section = std::make_unique<PolylineCurve>(std::move(points));
        if (round) {
            std::string why;
            if (auto smooth = crv::rebuild(*section, 16, 3, why)) section = std::move(smooth);
        }
        const Point3 tip = turnAbout.apply(at + u * apex.x + v * apex.y + n * height);
        kernel::Shape stud =
            kernel::loft({kernel::fromGeometry(*section), kernel::fromPoint(tip)}, false, true, !round);
        run.outputs.push_back(Out{std::move(stud), "", {}});
    }
    return run.finishOutputs(json::object());
}

}  // namespace gw
