// Fair curves fitted through measured points: curve_fit. The points are
// cut into runs at the marked corners, each run fitted fair within the
// tolerance, and the runs joined into one planar curve; the answer tells
// how closely it fits and how restless it is.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernel/commands/curve_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/geometry/fair.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/line_curve.h"

namespace gw::curves {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Deviations are answered to the thousandth of a millimetre.
double thousandths(double x) { return std::round(x * 1000.0) / 1000.0; }

std::vector<int> cornersOf(const json& args, std::size_t pointCount) {
    std::vector<int> corners;
    if (!args.contains("corners")) return corners;
    const json& list = args["corners"];
    if (!list.is_array()) throw CommandError("'corners' is a list of point indices");
    // With 6 points the allowed corners are 1 to 4. The subtraction is unsigned and needs at least
    // 2 points; the caller asks cmd::points for 3. The upper cap keeps the count inside an int.
    const int last = int(std::min<std::size_t>(pointCount - 2, std::size_t(std::numeric_limits<int>::max())));
    for (const json& entry : list) {
        if (!entry.is_number()) throw CommandError("'corners' is a list of point indices");
        corners.push_back(wholeIn(entry.get<double>(), 1, last,
                                  "a corner is an index inside the points (not the first or last)"));
    }
    // The caller slices the points from corner to corner going forward, so the corners must ascend
    // however they were given. Repeats are kept, and yield a run of one point that the caller
    // skips.
    std::sort(corners.begin(), corners.end());
    return corners;
}

}  // namespace

nlohmann::json runFitCommand(CurveRun& run) {
    const json& args = run.args;
    const std::vector<Point3> points = cmd::points(args, "points", 3);
    const double tolerance = cmd::num(args, "tolerance", 0.05);
    // Written as a negation so that a NaN is refused too, as it would slip through a test for "<=
    // 0".
    if (!(tolerance > 0)) throw CommandError("'tolerance' must be more than 0");
    const int maxPoints = wholeIn(cmd::num(args, "max_points", 12), 4, 60, "'max_points' is 4 to 60");
    const bool closed = cmd::flag(args, "closed", false);
    const std::vector<int> corners = cornersOf(args, points.size());
    if (closed && !corners.empty()) throw CommandError("corners are for open curves (split a closed loop into runs)");

    const Plane cplane = cplaneOf(args);
    Plane plane;
    // Flatness is judged by run.tolerance, not the fit's own: both read the 'tolerance' argument,
    // but without it this one is 0.001 and the fit's is 0.05. It is never taken below 1e-4.
    if (!crv::fitPlane(points, std::max(run.tolerance, 1e-4), cplane, plane))
        throw CommandError("the points are not in one plane");
    // The fitted plane is turned to face the same side as the command plane, so its normal does
    // not depend on which way fitPlane left it.
    if (dot(plane.zaxis, cplane.zaxis) < 0) plane.flip();

    // Runs from corner to corner; neighbours share their corner point.
    std::vector<std::vector<Point3>> runs;
    std::size_t from = 0;
    for (int c : corners) {
        // The end of a range is exclusive, hence the + 1 that takes in the corner. Seven points
        // with corners 2 and 4 give the runs 0 to 2, 2 to 4 and 4 to 6.
        runs.emplace_back(points.begin() + std::ptrdiff_t(from), points.begin() + c + 1);
        from = std::size_t(c);
    }
    runs.emplace_back(points.begin() + std::ptrdiff_t(from), points.end());

    std::vector<crv::CurvePtr> pieces;
    json runList = json::array();
    int controlPoints = 0;
    double maxDeviation = 0;
    bool within = true;
    for (std::vector<Point3>& pts : runs) {
        // A corner marked twice leaves a run of one point, which has no length to draw.
        if (pts.size() < 2) continue;
        if (pts.size() == 2) {
            // A straight piece between two corners, laid in the plane like
            // the fitted runs so that the pieces meet.
            pieces.push_back(std::make_unique<LineCurve>(plane.closestPoint(pts[0]), plane.closestPoint(pts[1])));
            // Straight pieces skip the tally below, so they add neither control points nor an
            // entry in "runs".
            continue;
        }
        // A run of three gets the midpoint of its first two points as a fourth: (0,0), (4,0),
        // (6,2) becomes (0,0), (2,0), (4,0), (6,2). The new point lies on the chord, so it is not
        // a measured one.
        if (pts.size() == 3 && !closed) pts.insert(pts.begin() + 1, Point3((pts[0].asVector() + pts[1].asVector()) * 0.5));
        FairFit fit = fitFair(pts, closed, plane, tolerance, maxPoints);
        if (!fit.curve) throw CommandError("curve_fit: no curve fits those points");
        controlPoints += fit.controlPoints;
        maxDeviation = std::max(maxDeviation, fit.maxDeviation);
        // One run outside the tolerance marks the whole curve as outside, just as the largest
        // deviation of any run stands for them all.
        within = within && fit.withinTolerance;
        runList.push_back(json{{"control_points", fit.controlPoints},
                               {"max_deviation", thousandths(fit.maxDeviation)},
                               {"mean_deviation", thousandths(fit.meanDeviation)}});
        pieces.push_back(std::move(fit.curve));
    }

    crv::CurvePtr curve;
    // There is at least one piece here: a corner is never below 1, so the first run holds two
    // points or more and either gives a piece or throws.
    if (pieces.size() == 1) {
        curve = std::move(pieces.front());
    } else {
        // The pieces are in point order and lie in one plane. The joining tolerance is fixed at
        // 1e-4, so a looser fit tolerance does not let the runs drift apart at a corner.
        curve = crv::joinChain(std::move(pieces), 1e-4);
        if (!curve) throw CommandError("curve_fit: the runs did not join");
    }
    // Measured now because the curve is moved into the model below and the pointer is empty after
    // that.
    const Bends restless = bends(*curve, plane);
    // An unknown layer is refused in this call, before the change is begun.
    auto attributes = attributesFromArgs(run.model, args);

    run.model.begin(run.name);
    const std::string id = run.model.addObject(validCurve(std::move(curve), "the fit"), std::move(attributes));
    json result{{"command", run.name},
                {"id", id},
                {"ids", json::array({id})},
                {"control_points", controlPoints},
                {"max_deviation", thousandths(maxDeviation)},
                {"within_tolerance", within},
                {"inflections", restless.inflections},
                {"curvature_peaks", restless.curvaturePeaks},
                {"runs", std::move(runList)}};
    // A fit outside the tolerance is still stored and answered with its id; the warning comes on
    // top of it and is not a refusal.
    if (!within)
        result["warning"] = "some points are further than the tolerance even at " + std::to_string(maxPoints) +
                            " control points: check them on the picture (a misread point, or a corner to mark)";
    return run.model.commit(std::move(result));
}

}  // namespace gw::curves
