// Pictures traced into closed curves: every outline first, then every hole,
// each as a fair curve (with `smooth`) or as the traced polyline, placed on
// a plane, in one undo step.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/base/xform.h"
#include "kernel/commands/image_smooth.h"
#include "kernel/commands/image_trace.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/regions/image_trace.h"
#include "kernel/regions/region_islands.h"

namespace gw::imaging {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Repeats the first point at the end so that the polyline closes: a loop of 4 corners becomes 5
// points. The z is 0, so the curve lies in the world XY plane until the caller transforms it.
std::unique_ptr<Curve> tracedPolyline(const Loop2& loop) {
    std::vector<Point3> points;
    points.reserve(loop.size() + 1);
    for (const Point2& p : loop) points.push_back({p.x, p.y, 0});
    if (!points.empty()) points.push_back(points.front());
    return std::make_unique<PolylineCurve>(std::move(points));
}

}  // namespace

// Bad options and a failed trace both throw here, before addTracedCurves opens the undo step with
// model.begin.
json runTrace(ImageRun& run) {
    ImageTraceOptions options;
    if (const std::string message = imageTraceOptions(run.args, options); !message.empty()) throw CommandError(message);
    const ImageTraceResult traced = traceImage(options);
    if (!traced.error.empty()) throw CommandError(traced.error);
    return addTracedCurves(run, options, traced);
}

json addTracedCurves(ImageRun& run, const ImageTraceOptions& options, const ImageTraceResult& traced) {
    Model& model = run.model;
    const json& args = run.args;
    const Point3 at = args.is_object() && args.contains("at") ? cmd::P(args["at"], "at") : Point3::origin();
    const Plane plane = cmd::planeOf(args, at);
    const Xform place = Xform::changeOfBasis(Plane::worldXY(), plane);
    const std::string defaultName = "traced " + cmd::fileStem(options.path);
    const bool named = args.is_object() && args.contains("name") && args["name"].is_string();

    model.begin(run.name);
    json ids = json::array();
    int holes = 0;
    int invalid = 0;
    double largestDeviation = 0;
    // The largest of three floors wins, so smoothing is never asked to follow the outline closer
    // than 2.5 pixels. With 0.1 mm pixels and a fair of 0.02 the tolerance is 0.25; with 0.01 mm
    // pixels it is 0.05.
    const double tolerance = std::max(options.fair, std::max(2.5 * traced.pixel_mm, 0.05));

    const std::vector<Island> parts = islands(traced.region);
    // Two passes over the same islands put every outline's id ahead of every hole's, which the
    // order of "ids" in the answer relies on.
    for (int pass = 0; pass < 2; ++pass) {
        const bool holePass = pass == 1;
        for (const Island& island : parts) {
            const Loops2 outer{island.outer};
            for (const Loop2& loop : holePass ? island.holes : outer) {
                std::unique_ptr<Curve> curve;
                if (options.smooth) {
                    double deviation = 0;
                    curve = smoothLoop(loop, tolerance, deviation, options.fair, options.straight);
                    if (curve) largestDeviation = std::max(largestDeviation, deviation);
                }
                // Also the way out when smoothLoop returns no curve, so a loop that cannot be
                // smoothed is kept as its polyline.
                if (!curve) curve = tracedPolyline(loop);
                curve->transform(place);
                // Checked after the transform, so the test sees the curve as it would be stored. A
                // rejected loop only raises the count for the warning.
                if (!cmd::validCurve(*curve)) {
                    ++invalid;
                    continue;
                }
                auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
                if (args.is_object() && args.contains("layer")) {
                    const int layer = model.layerIndex(args["layer"]);
                    if (layer < 0) throw CommandError(model.noLayer(args["layer"]));
                    attributes->layerIndex = layer;
                }
                // A given name goes to outlines and holes alike; only the default name marks
                // holes.
                attributes->name = named ? args["name"].get<std::string>() : defaultName + (holePass ? " (hole)" : "");
                ids.push_back(model.addObject(std::move(curve), std::move(attributes)));
                if (holePass) ++holes;
            }
        }
    }
    // Must come before the commit, which reads ids[0].
    if (ids.empty()) throw CommandError("the trace gave no curves");

    json answer = model.commit(json{{"command", run.name}, {"id", ids[0]}, {"ids", ids}});
    const json summary = traced.summary();
    // Copied before the keys below are set, so "holes", "smooth_deviation" and "warnings" replace
    // any summary entry of the same name.
    for (auto it = summary.begin(); it != summary.end(); ++it) answer[it.key()] = it.value();
    answer["holes"] = holes;
    // Rounded to three decimals: 0.01234 is reported as 0.012.
    if (options.smooth) answer["smooth_deviation"] = std::round(largestDeviation * 1000) / 1000;
    std::vector<std::string> warnings = traced.warnings;
    if (invalid > 0) warnings.push_back(std::to_string(invalid) + " traced loop(s) gave no valid curve");
    if (!warnings.empty()) answer["warnings"] = warnings;
    return answer;
}

}  // namespace gw::imaging
