// gems_along_curve: a row of stones along a curve object, floating with a
// common axis or seated on a surface; one size (as many as fit or a
// count), a graduated series, a list of widths, or the biggest width the
// metal under the curve takes.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/curve_rows.h"
#include "kernel/jewelry/stones/footprints.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/jewelry/stones/stone_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Slack for comparing lengths, so that a row that fits exactly is not refused over rounding.
constexpr double kTiny = 0.000000001;
// Limits `count` and also ends both searches for the most stones that fit.
constexpr int kMaxStones = 100000;

// The next centre of a chord-spaced row: the arc position past `o` whose
// point lies the chord `t` from the point at `o`; false when the curve
// never gets that far.
bool nextCentre(const CurveRow& row, double o, double t, double& next) {
    const double L = row.total();
    const Point3 po = row.wrappedPoint(o);
    // A chord is no longer than its arc, so the point sought cannot lie before o + t. The walk
    // goes on in quarter steps of t and gives up about two curve lengths away.
    double u = o + t;
    while (distance(po, row.wrappedPoint(u)) < t && u - o < 2 * L) u += t / 4;
    if (distance(po, row.wrappedPoint(u)) < t) return false;
    // The chord is short of t at `lo` and reaches it at `hi`; fifty halvings close in on the
    // crossing. Returning `hi` keeps the two centres from ending up a hair too close.
    double lo = o, hi = u;
    for (int k = 0; k < 50; ++k) {
        const double m = (lo + hi) / 2;
        if (distance(po, row.wrappedPoint(m)) >= t) hi = m;
        else lo = m;
    }
    next = hi;
    return true;
}

// The room left by the first n centres of a one-extent row (as
// placeSizesAlong words it).
double spareOf(const CurveRow& row, const std::vector<double>& centres, std::size_t n, double e, double gap) {
    const double L = row.total();
    // An open row ends at the outer edge of its last stone: with length 20, no end margin, a last
    // centre at 18.5 and extent 2, 0.5 is left.
    if (!row.closed) return L - row.end - (centres[n - 1] + e / 2);
    if (n == 1) return L - e - gap;
    // A last centre a whole lap past the first has overrun the loop, though the chord measured
    // below could still look long enough.
    if (centres[n - 1] - centres[0] >= L) return -1;
    return distance(row.wrappedPoint(centres[n - 1]), row.wrappedPoint(centres[0] + L)) - (e + gap);
}

// As many stones of one extent as fit: the row for n + 1 stones starts
// with the row for n, so it is walked once.
int mostOfOneSize(const CurveRow& row, double e, double gap) {
    // The count starts at one without a test, so the caller must first make sure that one stone
    // fits. An open row's first centre stands half an extent in from the start margin, a closed
    // row's right on it.
    std::vector<double> centres{row.start + (row.closed ? 0 : e / 2)};
    int fits = 1;
    while (fits < kMaxStones) {
        double next = 0;
        if (!nextCentre(row, centres.back(), e + gap, next)) break;
        centres.push_back(next);
        if (spareOf(row, centres, centres.size(), e, gap) < -kTiny) break;
        fits = static_cast<int>(centres.size());
    }
    return fits;
}

std::string twoDecimals(double v) { return fmt2(v); }

}  // namespace

// Settles the sizes, samples the curve, fixes the number of stones, finds their centres as lengths
// along the curve, and only then builds the stones and drops those that clash. The order matters:
// the fitting steps read margins and sizes from `row`, so these must be final before the first of
// them runs.
json gemsAlongCurve(JewelryRun& run) {
    const json args = run.args.is_object() ? run.args : json::object();

    // 1. The curve.
    const std::string curveId = text(args, "curve", "");
    if (curveId.empty()) throw CommandError("missing 'curve' (a curve id)");
    const Curve* curve = Curve::cast(&run.requireObject(curveId));
    if (!curve) throw CommandError("object " + curveId + " is not a curve");

    // 2-7. Cut, sizes, the one width and the ratio.
    const std::string cut = run.readCut(json::object());
    std::vector<double> listed;
    if (args.contains("sizes")) {
        const json& sizes = args["sizes"];
        if (!sizes.is_array() || sizes.empty())
            throw CommandError("'sizes' is a list of stone widths in mm, in order along the curve");
        for (const json& entry : sizes) {
            const double w = entry.get<double>();
            if (!(w >= 0.3 && w <= 60)) throw CommandError("'sizes' are stone widths in mm (0.3-60)");
            listed.push_back(w);
        }
    }
    const bool graded = !listed.empty() || args.contains("start_size") || args.contains("end_size") ||
                        args.contains("mid_size");
    bool fill = false;
    if (args.contains("size") && args["size"].is_string()) {
        if (args["size"].get<std::string>() != "fill")
            throw CommandError("'size' is a stone width in mm, or \"fill\" (the biggest the stroke takes)");
        fill = true;
        if (graded || args.contains("carats"))
            throw CommandError(
                "size \"fill\" sets one size: leave out sizes, start_size, end_size, mid_size and carats");
        if (text(args, "on", "").empty())
            throw CommandError(
                "size \"fill\" measures the metal under the curve: give 'on' (the surface the stones sit on)");
    }
    double ratio = 0;
    double width = 0;
    bool sizeRead = false;
    if (!listed.empty()) {
        width = listed.front();
    } else if (fill) {
        width = 0;
    } else if (graded && !args.contains("size") && !args.contains("carats")) {
        // The first size given stands in for the missing ones: start_size 1.2 alone gives a width
        // of 1.2, which then serves as the end size too. With `size` 2 and only end_size 1.2, the
        // row runs from 2 to 1.2.
        width = args.contains("start_size")  ? cmd::num(args, "start_size", 0)
                : args.contains("end_size") ? cmd::num(args, "end_size", 0)
                                            : cmd::num(args, "mid_size", 0);
    } else {
        width = run.readStoneSize(json::object(), cut, ratio);
        sizeRead = true;
    }
    if (!sizeRead) {
        // On this path readStoneSize was not called, so the ratio is read here; zero or less means
        // the cut's default.
        ratio = cmd::num(args, "ratio", 0);
        if (!(ratio > 0)) ratio = defaultRatio(cut);
    }
    const double startSize = cmd::num(args, "start_size", width);
    const double endSize = cmd::num(args, "end_size", listed.empty() ? width : listed.back());
    const bool midGiven = args.contains("mid_size");
    const double midSize = midGiven ? cmd::num(args, "mid_size", width) : width;
    if (graded && listed.empty()) {
        auto stoneWidth = [](double w) { return w >= 0.3 && w <= 60; };
        if (!stoneWidth(startSize) || !stoneWidth(endSize) || (midGiven && !stoneWidth(midSize)))
            throw CommandError("'start_size', 'mid_size' and 'end_size' must be stone widths in mm");
    }

    // 8-10. The cut as built, the gap, the sampled curve.
    std::string cutError;
    const GemCut* record = gemCut(cut, ratio, &cutError);
    if (!record) throw CommandError(cutError.empty() ? "unknown cut '" + cut + "' (gem_cuts lists them)" : cutError);
    const double gap = cmd::num(args, "gap", 0.05);

    CurveRow row;
    {
        // The curve becomes 2000 chords at even parameter steps, both ends included. `lengths`
        // holds the running sum of the chords, so positions in the row are lengths and not curve
        // parameters.
        const Interval domain = curve->domain();
        row.points.reserve(2001);
        row.lengths.reserve(2001);
        for (int i = 0; i <= 2000; ++i) {
            const Point3 p = curve->pointAt(domain.t0 + (domain.t1 - domain.t0) * (i / 2000.0));
            row.lengths.push_back(row.points.empty() ? 0 : row.lengths.back() + distance(row.points.back(), p));
            row.points.push_back(p);
        }
        row.closed = curve->isClosed();
    }
    const double L = row.total();
    row.along = cmd::flag(args, "along", true);
    row.start = cmd::num(args, "start", 0);
    row.end = cmd::num(args, "end", 0);

    // 11. The width the metal under the curve takes.
    json fillResult;
    if (fill) {
        const std::string on = text(args, "on", "");
        const std::shared_ptr<Bed> bed = bedFor(run, on);
        const std::string noEdge =
            "size \"fill\": no metal edge found round the curve on 'on' (a trimmed face is needed; give a size)";
        // Samples keep clear of the ends: on a 20 mm curve without margins they run from 0.6 to
        // 19.4, on a 1 mm curve from 0.25 to 0.75. Margins that together exceed the curve fail the
        // check below.
        const double m = std::min((L - row.start - row.end) / 4, 0.6);
        const double first = row.start + m, last = L - row.end - m + kTiny;
        if (!(first <= last)) throw CommandError(noEdge);
        std::vector<double> widths;
        for (long k = 0;; ++k) {
            const double s = first + 0.1 * static_cast<double>(k);
            if (s > last) break;
            Vector3 direction;
            const Point3 p = row.pointAtLength(row.closed ? std::fmod(L + std::fmod(s, L), L) : s, direction);
            const Bed::Hit hit = bed->closest(p);
            if (!hit.valid || bed->faces.empty() || hit.face < 0) continue;
            // The curve is taken to run down the middle of the stroke, so twice the distance to
            // the edge is the width there.
            const double d = bed->edgeDistance(hit.face, bed->layout(hit));
            if (d > 0) widths.push_back(2 * d);
        }
        if (widths.empty()) throw CommandError(noEdge);
        std::sort(widths.begin(), widths.end());
        // The width a fifth of the way up the sorted list: of 100 samples, the one at index 20. A
        // few pinched spots therefore do not shrink all the stones, though the metal is narrower
        // there.
        const double W = widths[widths.size() / 5];
        const double rim = cmd::num(args, "rim", 0.1);
        const double minSize = cmd::num(args, "min_size", 0.8);
        const double maxSize = cmd::num(args, "max_size", 2.2);
        // Rounds down to a tenth of a millimetre. A 1.7 mm stroke with a 0.1 rim leaves 1.5; the
        // added 0.02 keeps a computed 14.999 tenths from dropping to 1.4.
        const double chosen = std::floor((W - 2 * rim) * 10 + 0.02) / 10;
        if (chosen < minSize - kTiny)
            throw CommandError("size \"fill\": the stroke is " + twoDecimals(W) + " mm wide, too narrow for a " +
                               twoDecimals(minSize) + " mm stone with " + twoDecimals(rim) + " mm rim each side");
        width = std::min(chosen, maxSize);
        // Without margins of its own, an open row gets 0.45 of the stone's width at each end, 0.9
        // mm for a 2 mm stone.
        if (!row.closed) {
            if (!args.contains("start")) row.start = 0.45 * width;
            if (!args.contains("end")) row.end = 0.45 * width;
        }
        fillResult = json{{"size", width}, {"stroke_width", roundDecimals(W, 2)}, {"rim", rim}};
    }

    row.sizes = listed;
    row.graded = graded;
    row.midGiven = midGiven;
    row.startSize = startSize;
    row.endSize = endSize;
    row.midSize = midSize;
    row.size = width;
    row.ratio = record->ratio;

    // 12. The number of stones: the list's, or `count` (compared before it
    // is made a whole number, so a huge count is refused, not converted).
    int n = 0;
    if (!listed.empty()) {
        n = static_cast<int>(listed.size());
    } else {
        const double count = cmd::num(args, "count", 0);
        if (count > kMaxStones) throw CommandError("'count' must be at most 100000");
        // A fraction is cut off, so 7.9 gives 7; below 1 means as many as fit.
        n = count >= 1 ? static_cast<int>(count) : 0;
    }

    // 13-14. Check the count, or find as many as fit.
    if (n > 0) {
        const std::vector<double> extents = row.sizesForCount(n);
        if (row.placeSizesAlong(extents, gap) < -kTiny) {
            // A closed row has one gap more, from the last stone back to the first: ten 2 mm
            // stones at 0.05 need 20.5 there, but 20.45 on an open curve without margins.
            double needed = row.start + row.end + gap * (row.closed ? n : n - 1);
            for (double e : extents) needed += e;
            throw CommandError("the curve is too short for " + std::to_string(n) +
                               (graded ? " stones of these sizes" : " stones") + ": they need about " +
                               twoDecimals(needed) + " mm at a gap of " + twoDecimals(gap) + " mm, the curve is " +
                               twoDecimals(L) + " mm");
        }
    } else {
        if (row.placeSizesAlong(row.sizesForCount(1), gap) < -kTiny)
            throw CommandError("the curve is too short for one stone");
        if (!graded) {
            n = mostOfOneSize(row, row.sizesForCount(1).front(), gap);
        } else {
            // Graded sizes change with the number of stones, so each larger row is placed afresh
            // instead of being extended.
            n = 1;
            while (n < kMaxStones && row.placeSizesAlong(row.sizesForCount(n + 1), gap) >= -kTiny) ++n;
        }
    }

    // 15-16. Widths, extents and the final positions.
    const std::vector<double> widths = graded ? row.graduatedFor(n) : std::vector<double>(n, width);
    const std::vector<double> extents = row.sizesForCount(n);
    const bool spread = cmd::flag(args, "spread", !fill);
    std::vector<double> centres;
    double spare = 0, gapUsed = gap;
    if (n == 1 && !row.closed) {
        // Midway between the margins: length 20, start 1 and end 3 put the stone at 9.
        centres = {(row.start + L - row.end) / 2};
    } else if (spread) {
        // Bisects for the widest gap that still fits. `lo` starts at the requested gap, so a row
        // that fitted only within the tolerance simply keeps it.
        double lo = gap, hi = gap + L;
        for (int k = 0; k < 60; ++k) {
            const double mid = (lo + hi) / 2;
            if (row.placeSizesAlong(extents, mid) < 0) hi = mid;
            else lo = mid;
        }
        row.placeSizesAlong(extents, lo, &centres);
        gapUsed = lo;
    } else {
        spare = std::max(row.placeSizesAlong(extents, gap, &centres), 0.0);
        // A filled row is centred by default; an explicit `spread` of false leaves it at the start
        // margin.
        if (fill && !row.closed && !args.contains("spread"))
            for (double& c : centres) c += spare / 2;
    }
    // Brings positions into the range from 0 up to L: with L 20, -1 becomes 19 and 21 becomes 1.
    // The inner remainder can be negative, hence the added L.
    if (row.closed && L > 0)
        for (double& c : centres) c = std::fmod(L + std::fmod(c, L), L);

    // 17-18. The stones.
    const std::string on = text(args, "on", "");
    const Vector3 normal = vec(args, "normal", run.plane.zaxis);
    if (centres.empty()) throw CommandError("no stones fit along the curve");
    const double lift = cmd::num(args, "lift", 0);
    // A fraction of each stone's width, positive sinking it: the default raises a 2 mm stone 0.1
    // mm off the surface. Only seated stones use it; `lift` and `normal` serve floating ones.
    const double girdleDepth = cmd::num(args, "girdle_depth", -0.05);
    const double rotate = cmd::num(args, "rotate", 0);
    const bool avoidOverlap = cmd::flag(args, "avoid_overlap", true);
    std::vector<Stone> kept;
    unsigned skipped = 0;
    for (std::size_t i = 0; i < centres.size() && i < widths.size(); ++i) {
        const double w = widths[i];
        Vector3 t;
        const Point3 p = row.pointAtLength(centres[i], t);
        Point3 centre;
        Vector3 n3;
        if (!on.empty()) {
            const SurfaceHit hit = requirePlaceSurface(run, on, p);
            n3 = hit.normal;
            centre = hit.point - n3 * (w * girdleDepth);
        } else {
            n3 = normal;
            centre = p + n3 * lift;
        }
        // With `along` the frame's x direction is taken across the curve, otherwise along its
        // tangent.
        const Vector3 x = row.along ? cross(t, n3) : t;
        Xform frame = frameXform(centre, n3, x);
        // Applied after the frame and about the normal through the centre, so the stone turns in
        // place.
        if (rotate != 0) frame = Xform::rotation(rotate * std::numbers::pi / 180, n3, centre) * frame;
        Stone stone = makeStone(cut, record->ratio, w, frame, "gems_along_curve");
        bool clash = false;
        // Stones already there are tried first, then those kept from this row. A clashing stone
        // leaves its place empty; the others do not move up.
        if (avoidOverlap) {
            for (const Stone& other : run.stonesThere)
                if ((clash = stonesClash(stone, other, run.clashGap))) break;
            if (!clash)
                for (const Stone& other : kept)
                    if ((clash = stonesClash(stone, other, run.clashGap))) break;
        }
        if (clash) ++skipped;
        else kept.push_back(std::move(stone));
    }
    if (kept.empty()) throw CommandError("no stones fit along the curve");

    // 20. Into the model as one step.
    Model& model = run.model;
    // The refusals above come before this, so a bad request opens no step in the model.
    model.begin(run.name);
    const int layer = run.targetLayer("Gems", kGemsColour);
    json ids = json::array();
    for (const Stone& stone : kept) ids.push_back(run.addStone(stone, layer, on));
    json result{{"command", run.name}, {"id", ids.front()}, {"ids", ids},
                {"skipped", skipped}, {"curve_length", L}, {"gap", gapUsed}};
    if (graded) result["sizes"] = widths;
    if (fill) result["fill"] = fillResult;
    // A spread row turns its spare length into gap, so there is none to report.
    if (!spread) result["spare_mm"] = roundDecimals(spare, 3);
    return model.commit(std::move(result));
}

}  // namespace gw::jewelry
