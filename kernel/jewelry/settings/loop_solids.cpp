// Hanging loop solids: a flat strip, or a face with relief lofted through
// sections round the loop.
#include <algorithm>
#include <cmath>

#include "kernel/jewelry/settings/claw_heads.h"
#include "kernel/model/command_args.h"
#include "kernel/solid/shaping.h"
#include "kernel/solid/sweeps.h"

namespace gw {

// Makes a hanging loop's solid in one of two ways. The flat profile extrudes the face between an
// outer and an inner outline. Any other profile walks 72 stations round the mid outline, draws a
// closed cross-section at each, and lofts through them. Those sections must have the same number
// of points in the same order, because one shared parameter list, averaged over all the rings, is
// used to interpolate every one.
kernel::Shape bailLoopSolid(const LoopProfile& loop) {
    const double T = loop.thickness, W = loop.width;
    if (loop.profile == "flat") {
        // Starts half a millimetre beyond the strip's half width, and the extrusion is W + 1 long
        // to match: W = 2 starts at -1.5 and, along a unit z direction, ends at 1.5.
        const double z = -W / 2 - 0.5;
        const auto outer = loopCurve(twoCircleOutline(loop.circles, T / 2), z, loop.frame, 96, false, true);
        const auto inner = loopCurve(twoCircleOutline(loop.circles, -T / 2), z, loop.frame, 96, false, true);
        const kernel::Shape face = kernel::planarSurface({kernel::fromGeometry(*outer), kernel::fromGeometry(*inner)});
        return kernel::extrude(face, loop.direction * (W + 1), true, 0, false);
    }
    const Outline2 outline = twoCircleOutline(loop.circles, 0);
    const int n = int(outline.size());
    Point2 g{0, 0};
    for (const Point2& p : outline) g = g + p;
    g = g * (1.0 / n);
    std::vector<std::vector<Point3>> rings;
    const int f = loop.flutes;
    // Twelve steps to a flute, with at least 40. Z is fixed for all stations, so each ring has Z +
    // 15 points.
    const int Z = std::max(12 * f, 40);
    for (int N = 0; N < 72; ++N) {
        // Integer division spreads the stations over the outline: with 96 points, N = 1, 2, 3 take
        // points 1, 2, 4.
        const int k = (n * N / 72) % n;
        const Point2 P = outline[size_t(k)];
        const Vector2 tangent = outline[size_t((k + 1) % n)] - outline[size_t((k + n - 1) % n)];
        Vector2 normal = Vector2{tangent.y, -tangent.x} * (1.0 / std::max(tangent.length(), 1e-12));
        // Turns the normal away from the outline's mean point, so +T / 2 is the outer face
        // whichever way the outline runs.
        if ((P.x - g.x) * normal.x + (P.y - g.y) * normal.y < 0) normal = normal * -1.0;
        const double V = loop.narrow + (loop.full - loop.narrow) *
                                           std::clamp((P.x + loop.narrowAt) / (loop.narrowAt + loop.fullAt), 0.0, 1.0);
        const double X = V / 2 + loop.extraHalfWidth;
        // Relief grows with x: with fadeStart 0 there is none up to x = 0.2 and all of it from 1.4
        // on.
        const double fade = std::clamp((P.x - (loop.fadeStart + 0.2)) / 1.2, 0.0, 1.0);
        auto at = [&](double off, double z) {
            return loop.frame * Point3{P.x + normal.x * off, P.y + normal.y * off, z};
        };
        std::vector<Point3> pts;
        for (int i = 0; i <= Z; ++i) {
            const double z = 2 * X * i / Z - X;
            // Beyond V / 2 the clamp holds a at 0 or 1, where the relief is 0, so the extra margin
            // stays plain.
            const double a = std::clamp(z / V + 0.5, 0.0, 1.0);
            pts.push_back(at(T / 2 + fade * loopRelief(loop.profile, a, V, T, f), z));
        }
        pts.push_back(at(T / 6, X));
        pts.push_back(at(-T / 6, X));
        for (int j = 0; j <= 8; ++j) pts.push_back(at(-T / 2, X - 2 * X * j / 8));
        pts.push_back(at(-T / 6, -X));
        pts.push_back(at(T / 6, -X));
        pts.push_back(pts.front());
        rings.push_back(std::move(pts));
    }
    // Every section is drawn at the same parameters, the mean of their own
    // chord lengths: sections each with knots of their own would give the
    // loft all of them, a surface that takes the kernel minutes and
    // gigabytes to trim and mesh.
    const size_t count = rings.front().size();
    std::vector<double> t(count, 0.0);
    for (const std::vector<Point3>& ring : rings) {
        double total = 0;
        for (size_t i = 1; i < count; ++i) total += distance(ring[i - 1], ring[i]);
        if (!(total > 0) || !std::isfinite(total)) throw cmd::CommandError("the bail's section could not be made");
        double run = 0;
        for (size_t i = 1; i < count; ++i) {
            run += distance(ring[i - 1], ring[i]);
            t[i] += run / total / double(rings.size());
        }
    }
    // Summed rounding can leave the last value just off 1, so it is set exactly.
    t.back() = 1.0;
    std::vector<kernel::Shape> sections;
    for (std::vector<Point3>& ring : rings) {
        const auto section = cmd::interpolateAt(std::move(ring), false, t);
        if (!section) throw cmd::CommandError("the bail's section could not be made");
        sections.push_back(kernel::fromGeometry(*section));
    }
    return kernel::loft(sections, true, true, false);
}

}  // namespace gw
