// Shoulders' building blocks.
#include "kernel/jewelry/shoulders.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/model/command_args.h"

namespace gw {

// Only an object whose "ok" is true passes. A missing "ok" counts as false, and an "error" that is
// not a string is reported as the whole dump. The reference handed back is the argument itself, so
// the caller's result has to outlive its use.
const nlohmann::json& checkShouldersStep(const nlohmann::json& result, const std::string& step) {
    if (result.is_object() && result.value("ok", false) == true) return result;
    const std::string error = result.is_object() && result.contains("error") && result["error"].is_string()
                                  ? result["error"].get<std::string>()
                                  : result.dump();
    throw cmd::CommandError("shoulders: " + step + ": " + error);
}

double outlineRadiusAt(const std::vector<Point2>& outline, const Point2& centre, double inset, double angle) {
    const Vector2 d{std::cos(angle), std::sin(angle)};
    double best = 1e9;
    const size_t n = outline.size();
    for (size_t i = 0; i < n; ++i) {
        const Point2& a = outline[i];
        const Point2& b = outline[(i + 1) % n];
        const Vector2 e = b - a;
        const double den = cross(d, e);
        // An edge parallel to the ray has no single crossing. Because u takes in both ends, a ray
        // through a corner is still caught by a neighbouring edge.
        if (std::fabs(den) < 1e-12) continue;
        const Vector2 w = a - centre;
        const double t = cross(w, e) / den;
        const double u = cross(w, d) / den;
        if (t > 1e-6 && u >= 0 && u <= 1) best = std::min(best, t);
    }
    return std::max(best - inset, 0.5);
}

double roundedRectRadius(double hx, double hy, double r, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double tx = std::fabs(c) <= 1e-12 ? 1e9 : hx / std::fabs(c);
    const double ty = std::fabs(s) <= 1e-12 ? 1e9 : hy / std::fabs(s);
    double t = std::min(tx, ty);
    // The hit on the sharp rectangle lies in a corner square, so the far crossing with the corner
    // circle replaces it. With hx = hy = 2, r = 1 at 45 degrees, t starts at 2.828, the circle's
    // centre is (1, 1), b is 1.414 and t becomes 2.414.
    if (std::fabs(c * t) > hx - r && std::fabs(s * t) > hy - r) {
        const double cx = std::copysign(hx - r, c), cy = std::copysign(hy - r, s);
        const double b = c * cx + s * cy;
        t = b + std::sqrt(std::max(b * b - (cx * cx + cy * cy - r * r), 0.0));
    }
    return t;
}

std::vector<Point2> roundedRectOutline(double hx, double hy, double r) {
    std::vector<Point2> out;
    out.reserve(720);
    for (int i = 0; i < 720; ++i) {
        const double a = i * 2 * std::numbers::pi / 720;
        const double t = roundedRectRadius(hx, hy, r, a);
        out.push_back({std::cos(a) * t, std::sin(a) * t});
    }
    return out;
}

std::vector<ShoulderRun> runsOfRow(const ShoulderRow& row) {
    std::vector<ShoulderRun> runs;
    auto finish = [&](ShoulderRun& run) {
        run.lengths.assign(run.points.size(), 0.0);
        for (size_t i = 1; i < run.points.size(); ++i)
            run.lengths[i] = run.lengths[i - 1] + distance(run.points[i - 1], run.points[i]);
    };
    int lastClear = -1;
    for (int i = 0; i < 360; ++i)
        if (!row.ok[size_t(i)]) lastClear = i;
    if (lastClear < 0) {
        ShoulderRun run;
        run.full = true;
        // Degree 450 repeats degree 90, so the last length is the whole way round.
        for (int d = 90; d <= 450; ++d) {
            run.angles.push_back(d);
            run.points.push_back(row.points[size_t(d % 360)]);
        }
        finish(run);
        runs.push_back(std::move(run));
        return runs;
    }
    ShoulderRun current;
    auto close = [&]() {
        if (current.points.size() >= 2) {
            finish(current);
            runs.push_back(std::move(current));
        }
        current = ShoulderRun();
    };
    // Starting just after a clear degree keeps a stretch across 359 in one piece: with only 350 to
    // 10 ok, lastClear is 349 and the angles run from 350 to 370. The last step lands on lastClear
    // again and closes the open run.
    for (int k = 1; k <= 360; ++k) {
        const int d = lastClear + k;
        if (row.ok[size_t(d % 360)]) {
            current.angles.push_back(d);
            current.points.push_back(row.points[size_t(d % 360)]);
        } else {
            close();
        }
    }
    close();
    return runs;
}

double nearestOnBand(const std::vector<Point3>& band, const Point3& p) {
    double best = 1e300;
    const size_t n = band.size();
    for (size_t i = 0; i < n; ++i) {
        const Point3& a = band[i];
        const Vector3 ab = band[(i + 1) % n] - a;
        const double len2 = ab.lengthSquared();
        // A repeated point gives an edge without length; t = 0 avoids dividing by zero.
        const double t = len2 <= 1e-18 ? 0.0 : std::clamp(dot(p - a, ab) / len2, 0.0, 1.0);
        best = std::min(best, distance(p, a + ab * t));
    }
    return best;
}

}  // namespace gw
