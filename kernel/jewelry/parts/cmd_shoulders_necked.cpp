// Necked shoulders: a neck lofted from a rounded rectangle on the band up
// to the head's outline seen from above, continued by a straight wall up
// to `wall_top` when one is asked (and then hollowed on request), and the
// band's top trimmed away so the neck takes its place.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/parts/cmd_shoulders.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// The closed outline walked at even steps of 0.25 mm, then smoothed four
// times; the outline as it was when that leaves 8 points or fewer.
std::vector<Point2> resampledOutline(const std::vector<Point2>& points) {
    constexpr double kStep = 0.25;
    std::vector<Point2> out;
    const size_t n = points.size();
    double leftover = 0;  // distance into the next segment of the next point
    for (size_t i = 0; i < n; ++i) {
        const Point2& a = points[i];
        const Point2& b = points[(i + 1) % n];
        const double length = distance(a, b);
        for (double d = leftover; d < length; d += kStep) out.push_back(a + (b - a) * (d / length));
        leftover = std::fmod(leftover - length, kStep);
        if (leftover < 0) leftover += kStep;
    }
    if (out.size() <= 8) return points;
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<Point2> next(out.size());
        const size_t m = out.size();
        for (size_t i = 0; i < m; ++i) {
            const Point2& prev = out[(i + m - 1) % m];
            const Point2& after = out[(i + 1) % m];
            next[i] = {0.5 * out[i].x + 0.25 * (prev.x + after.x), 0.5 * out[i].y + 0.25 * (prev.y + after.y)};
        }
        out = std::move(next);
    }
    return out;
}

}  // namespace

void Shoulders::sectionCurve(double f, double z, json& list) {
    // The section's points are spaced by equal chords round a fine polygon
    // of the neck at f (16 corners per point, starting at angle 0), not by
    // equal angles: every section then has the same knots, and the neck's
    // loft carries one section's control points round instead of the sum of
    // all sections' (hundreds), which every cut through the neck pays for.
    const int n = arc ? 96 : 72;
    const int fine = 16 * n;
    std::vector<Point2> polygon;
    polygon.reserve(size_t(fine) + 1);
    for (int k = 0; k < fine; ++k) {
        const Point3 p = neck->at(2 * std::numbers::pi * k / fine, f);
        polygon.push_back({p.x, p.y});
    }
    polygon.push_back(polygon.front());
    json points = json::array();
    for (const Point2& p : equalChordPoints(polygon, n)) points.push_back({p.x, p.y, z});
    const json curve = step(json{{"command", "curve_through"}, {"points", points}, {"closed", true}}, "a section");
    list.push_back(curve.value("id", std::string()));
}

void Shoulders::buildNeckedBody() {
    // 1. The outline.
    const std::string outlineId = args["outline"].get<std::string>();
    const ModelObject* object = model.component(outlineId);
    const auto* outlineCurve = object ? dynamic_cast<const Curve*>(object->geometry.get()) : nullptr;
    if (!outlineCurve || !outlineCurve->isClosed())
        throw CommandError("'outline' must be a closed curve (the head's outline from above)");
    std::vector<float> floats;
    cmd::tessellate(*outlineCurve, floats);
    outline.clear();
    for (size_t i = 0; i + 2 < floats.size(); i += 3) outline.push_back({floats[i], floats[i + 1]});
    if (outline.size() < 8) throw CommandError("'outline' is too small");

    // 2. The arc profile follows a smoothed, evenly walked outline.
    if (arc) outline = resampledOutline(outline);

    // 3. The outline's centre and the inset of the power profile.
    double lx = outline[0].x, hx = lx, ly = outline[0].y, hy = ly;
    for (const Point2& p : outline) {
        lx = std::min(lx, p.x);
        hx = std::max(hx, p.x);
        ly = std::min(ly, p.y);
        hy = std::max(hy, p.y);
    }
    centre = {(lx + hx) / 2, (ly + hy) / 2};
    inset = cmd::num(args, "inset", wallTopGiven ? 0 : 0.3);

    // 4. The foot.
    const double bottomCorner = cmd::num(args, "bottom_corner", 0.4);
    const double corner = footCornerRadius(bottomCorner, bottomWidth, bottomHalfWidth);
    const bool trimBand = cmd::flag(args, "trim_band", true);

    // 5. The neck surface.
    neck = std::make_unique<NeckSurface>();
    neck->hx = bottomHalfWidth;
    neck->hy = bottomWidth / 2;
    neck->r = corner;
    neck->arc = arc;
    neck->foot = loopFromPath(roundedRectOutline(bottomHalfWidth, bottomWidth / 2, corner));
    neck->top = loopFromPath(outline);
    neck->z0 = bottomZ;
    neck->z1 = topZ;
    neck->outline = outline;
    neck->centre = centre;
    neck->inset = inset;
    neck->power = curve;

    // 6. The sections.
    sections = json::array();
    const std::vector<double> fractions = arc ? std::vector<double>{0, 0.2, 0.4, 0.55, 0.7, 0.8, 0.88, 0.94, 1}
                                              : std::vector<double>{0, 0.2, 0.45, 0.7, 0.88, 1};
    for (double f : fractions) sectionCurve(f, bottomZ + f * (topZ - bottomZ), sections);

    if (wallTopGiven) {
        // 7. The neck, its wall and their caps, joined.
        const json neckSurface = step(json{{"command", "loft"}, {"ids", sections}}, "the neck");
        const json wallSurface = step(json{{"command", "extrude"},
                                           {"ids", {sections.back()}},
                                           {"direction", {0, 0, 1}},
                                           {"distance", wallTop - topZ},
                                           {"cap", false}},
                                      "the wall");
        sectionCurve(1, wallTop, sections);
        const json bottom = step(json{{"command", "planar_surface"}, {"ids", {sections.front()}}}, "the bottom");
        const json top = step(json{{"command", "planar_surface"}, {"ids", {sections.back()}}}, "the wall's top");
        const json body = step(json{{"command", "join_surfaces"},
                                    {"ids",
                                     {neckSurface.value("id", std::string()), wallSurface.value("id", std::string()),
                                      bottom.value("id", std::string()), top.value("id", std::string())}}},
                               "the wall on the neck");
        bodyId = body.value("id", std::string());
        buildHollow();
    } else {
        // 8. A capped neck; no hollow.
        const json body = step(json{{"command", "loft"}, {"ids", sections}, {"cap", true}}, "the neck");
        bodyId = body.value("id", std::string());
        hollowFromZ = 0;
        linerWindows = -1;
    }

    // 9. The sections are construction only.
    step(json{{"command", "delete"}, {"ids", sections}});

    // 10. The band's top gives way to the neck.
    if (trimBand) {
        const json box =
            step(json{{"command", "box"}, {"corner", {-40, -40, bottomZ + 0.2}}, {"size", {80, 80, 80}}},
                 "the band's trim");
        const json trimmed = step(json{{"command", "difference"},
                                       {"ids", {bandId}},
                                       {"cutters", {box.value("id", std::string())}}},
                                  "trimming the band");
        bandId = firstId(trimmed);
        bandTrimmed = true;
    }
}

}  // namespace gw::jewelry
