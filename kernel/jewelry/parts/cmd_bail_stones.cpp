// Stones set on a committed bail's band: a single file or a melee field up
// an upright band loop, a single file up a hanging bail, and on a hinged
// bail also graded rows shrinking toward the knuckle, optionally sunk in a
// pocket cut into the band. The stones are placed by `gem` and held by
// `reprong` or `row_prongs`; every step is folded into the bail's.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/cmd_steps.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/part_join.h"
#include "kernel/jewelry/parts/bail_front.h"
#include "kernel/jewelry/parts/cmd_bail.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/shaping.h"
#include "kernel/threedm/model.h"

namespace gw::bails {

using cmd::CommandError;
using nlohmann::json;

namespace {

constexpr double kDegree = std::numbers::pi / 180;

double roundDown(double v) { return std::floor(v * 10 + 1e-6) / 10; }

// One row of stones across the band: its place along the front and size.
struct Row {
    // `at` is a distance along the front path, 0 at its knuckle end, and marks the row's middle.
    double at = 0, size = 0;
};

// The melee size and its number of columns for the space across the band.
void meleeSize(double space, double gap, double& size, int& columns) {
    // Goes from large to small, and a smaller stone must cut the leftover by more than 0.35 of its
    // own size to replace a larger one. With 2.5 mm of space and a 0.05 gap, one 1.3 leaves 1.2,
    // while two 1.2 leave 0.05 and win. If nothing fits, both results stay 0 and the callers
    // refuse.
    double best = 1e9;
    size = 0;
    columns = 0;
    for (double candidate : {1.3, 1.2, 1.1, 1.0}) {
        const int n = int(std::floor((space + gap) / (candidate + gap) + 1e-9));
        if (n < 1) continue;
        const double leftover = space - n * candidate - (n - 1) * gap;
        if (leftover < best - 0.35 * candidate) {
            best = leftover;
            size = candidate;
            columns = n;
        }
    }
}

// The outward normals of a closed outline's points, turned away from `from`.
std::vector<Vector2> outlineNormals(const Outline2& pts, const Point2& from) {
    // The direction at a point is taken from its two neighbours, wrapping round at the ends, then
    // turned a quarter. `from` has to lie inside the outline, since it alone decides which way is
    // outward.
    const size_t n = pts.size();
    std::vector<Vector2> out(n);
    for (size_t i = 0; i < n; ++i) {
        const Vector2 d = pts[(i + 1) % n] - pts[(i + n - 1) % n];
        // Two neighbours at one place give a zero normal here instead of a division by zero.
        Vector2 nrm = Vector2{d.y, -d.x} * (1.0 / std::max(d.length(), 1e-12));
        if (nrm.x * (pts[i].x - from.x) + nrm.y * (pts[i].y - from.y) < 0) nrm = nrm * -1.0;
        out[i] = nrm;
    }
    return out;
}

double pathLength(const std::vector<Point2>& pts) {
    double total = 0;
    for (size_t i = 1; i < pts.size(); ++i) total += distance(pts[i - 1], pts[i]);
    return total;
}

// What the three layouts have in common. One without stones is not an error: the caller turns it
// into a warning.
struct Layout {
    std::vector<json> stones;  // {at, size}
    // The largest stone size; graded rows have their own in `sizes`.
    double size = 0;
    int columns = 1;
    int rows = 0;
    json sizes;  // graded: the rows' sizes
};

const std::string kNarrow = "the bail is too narrow for stones between its rails";

// --- an upright band loop ----------------------------------------------------------

Layout loopLayout(const json& args, const BailBase& base, const BailBand& band, const std::string& kind) {
    if (kind != "melee" && kind != "row") throw CommandError("'stones' must be none, melee or row");
    if (band.style != "band" || base.flat) throw CommandError("stones go on an upright band bail (style band, flat false)");
    const double rail = cmd::num(args, "rail", 0.35);
    const double gap = cmd::num(args, "gap", 0.05);
    // Height above `at` that is kept free of stones.
    const double hook = cmd::num(args, "hook", std::max(0.15 * band.innerDiameter, 0.8));
    const double stoneMax = cmd::num(args, "stone_max", 2.5);
    // The room between the rails with 0.04 mm to spare: a 3.6 mm band leaves 2.86.
    const double space = band.width - 2 * rail - 0.04;
    Layout out;
    if (kind == "melee") {
        meleeSize(space, gap, out.size, out.columns);
    } else {
        out.size = std::min(stoneMax, roundDown(space));
        out.columns = 1;
    }
    if (out.size < 0.8 || out.columns < 1) throw CommandError(kNarrow);
    const double R = band.outer;
    const std::string small = "the bail is too small for stones above its hook";
    // Angles run from 0 at the front to 90 degrees at the top. This is where the band's outside
    // reaches the hook's height, moved up by half a stone. With R = 4, a hook of 1 and `at` 4
    // below the centre, asin(-0.75) is about -49 degrees. The clamp keeps asin defined when the
    // hook is higher than the band.
    const double start =
        std::asin(std::clamp((hook + dot(base.at - band.centre, base.up)) / R, -1.0, 1.0)) + (out.size / 2) / R;
    // The last stone's upper edge stops at 80 degrees, short of the very top.
    const double end = 80 * kDegree - (out.size / 2) / R;
    if (end < start) throw CommandError(small);
    // Arc length divided by the radius gives the angle from one row to the next.
    const double pitch = (out.size + gap) / R;
    // m counts the steps between rows, so there are m + 1 rows. The small addition saves a row
    // that fits exactly from being lost to rounding.
    const int m = int(std::floor((end - start) / pitch + 1e-9));
    if (m < 0) throw CommandError(small);
    for (int k = 0; k <= m; ++k) {
        // The arc left over is split evenly between the lower and the upper end.
        const double theta = start + ((end - start) - m * pitch) / 2 + k * pitch;
        for (int j = 0; j < out.columns; ++j) {
            // Columns are centred on the band: two stones of 1.3 with a 0.05 gap sit at -0.675 and
            // +0.675 along the axis.
            const Point3 p = band.centre + (base.normal * std::cos(theta) + base.up * std::sin(theta)) * R +
                             band.axis * ((j - (out.columns - 1) / 2.0) * (out.size + gap));
            out.stones.push_back(json{{"at", cmd::pointJ(p)}, {"size", out.size}});
        }
    }
    out.rows = m + 1;
    return out;
}

// --- a hanging bail: one file up its front ----------------------------------------------

// Empty when the band is too narrow (a warning, not a failure).
Layout hangingLayout(const json& args, const BailBand& band) {
    const double rail = cmd::num(args, "rail", 0.35);
    const double gap = cmd::num(args, "gap", 0.05);
    const double stoneMax = cmd::num(args, "stone_max", 2.0);
    const Outline2 outline = twoCircleOutline(band.circles, band.thickness / 2);
    const std::vector<Vector2> normals = outlineNormals(outline, Point2{band.straight / 2, 0});
    struct Front {
        Point2 p;
        double angle;
    };
    std::vector<Front> front;
    for (size_t i = 0; i < outline.size(); ++i) {
        const Point2& p = outline[i];
        // Two stretches make up the front: the run above the hook end, where the outline clearly
        // faces forward, and the bend past `straight`, which is followed until just over the top.
        if ((p.x > band.hang + 0.5 && normals[i].y > 0.3) || (p.x > band.straight && normals[i].y > -0.05))
            front.push_back({p, std::atan2(p.y, p.x - band.straight)});
    }
    // From the hook end up the front and over the top.
    std::stable_sort(front.begin(), front.end(), [](const Front& a, const Front& b) { return a.angle > b.angle; });
    std::vector<Point2> pts;
    for (const Front& f : front) pts.push_back(f.p);
    const double length = pathLength(pts);
    Layout out;
    // Must come before the first point is read.
    if (pts.empty()) return out;
    const double x0 = pts.front().x;
    // The band's width goes from `endWidth` at -hang to `width` at `length`. The whole file takes
    // its size from the width where the path starts: halfway between 2.4 and 3.6 is 3.0, which
    // with two 0.35 rails leaves 2.3, then capped by 'stone_max'.
    const double widthThere =
        band.endWidth + (band.width - band.endWidth) *
                            std::clamp((x0 + band.hang) / (band.hang + band.length), 0.0, 1.0);
    out.size = std::min(stoneMax, roundDown(widthThere - 2 * rail));
    if (out.size < 0.8 || length < out.size) return Layout{};
    const int n = int(std::floor((length - out.size) / (out.size + gap) + 1e-9));
    const FrontPath path(pts, 0);
    for (int k = 0; k <= n; ++k) {
        // The leftover is shared by both ends. A 10 mm front holds four 2.0 stones at a 0.05 gap,
        // the first at 1.925 and the last at 8.075.
        const double s = (length - n * (out.size + gap)) / 2 + k * (out.size + gap);
        const Point2 p = path.pointAt(s);
        out.stones.push_back(json{{"at", cmd::pointJ(band.frame * Point3{p.x, p.y + 0.05, 0})}, {"size", out.size}});
    }
    out.rows = n + 1;
    return out;
}

// --- a hinged bail: melee, one file or graded rows -------------------------------------

struct HingedPlan {
    Layout layout;
    // Zero means that the stones sit on the surface and no pocket is cut.
    double fieldDepth = 0;
    kernel::Shape pocket;  // empty: none
};

// First the stone size that fits across, then the front as a path, then the rows along it, a check
// against the taper, the pocket, and last the stones' points. It makes no model objects, so what
// it throws can be reported before a stone or cutter exists.
HingedPlan hingedLayout(const json& args, const BailBase& base, const BailBand& band, const std::string& kind) {
    if (kind != "melee" && kind != "row" && kind != "graded")
        throw CommandError("'stones' must be none, melee, row or graded");
    const bool graded = kind == "graded";
    const double rail = cmd::num(args, "rail", 0.35);
    const double gap = cmd::num(args, "gap", 0.05);
    const double rowGap = cmd::num(args, "row_gap", 0.3);
    const double maxRowGap = cmd::num(args, "max_row_gap", rowGap + 0.15);
    const double stoneMin = cmd::num(args, "stone_min", 1.0);
    // The largest angle in degrees between the band's outward normal and straight up. Over 90, as
    // in the default for melee and row, takes in outline that faces slightly downwards.
    const double reach = cmd::num(args, "stones_reach", graded ? 75 : 110);
    HingedPlan plan;
    plan.fieldDepth = cmd::num(args, "field_depth", graded ? 0.5 : 0);
    const bool pocket = plan.fieldDepth > 0;
    // A pocket needs another 0.4 mm on either side for the beads, the same figure `beadRoom`
    // passes to the taper check. A 3.6 mm band is left with 2.06.
    const double space = band.width - 2 * rail - 0.04 - (pocket ? 0.8 : 0);
    Layout& out = plan.layout;

    std::vector<double> given;
    if (kind == "melee") {
        meleeSize(space, gap, out.size, out.columns);
    } else if (kind == "row") {
        out.size = std::min(cmd::num(args, "stone_max", 2.5), roundDown(space));
        out.columns = 1;
    } else {
        const double columns = cmd::num(args, "columns", 2);
        // Written as a negated range so that a value that is not a number is refused too.
        // Fractions are cut off: 2.7 counts as 2.
        if (!(std::floor(columns) >= 1 && std::floor(columns) <= 4)) throw CommandError("'columns' must be 1 to 4");
        out.columns = int(std::floor(columns));
        // The largest stone that goes in this many columns: (2.06 - 0.05) / 2 = 1.005, so 1.0.
        const double across = roundDown((space - (out.columns - 1) * gap) / out.columns);
        if (args.contains("sizes")) {
            const json& sizes = args["sizes"];
            if (!sizes.is_array())
                throw CommandError("'sizes' is a list of stone sizes, one per row, the top row first");
            for (const json& v : sizes) {
                if (!v.is_number())
                    throw CommandError("'sizes' is a list of stone sizes, one per row, the top row first");
                const double s = v.get<double>();
                // Measured against the full width; what the taper takes away at a given row is
                // checked later, once the rows have their places.
                if (s > across + 1e-9)
                    throw CommandError("a " + fmt2(s) + " mm row does not fit: " + std::to_string(out.columns) +
                                       " stones of " + fmt2(across) + " mm at most fit between the rails");
                if (s < 0.8) throw CommandError("stones on a bail must be 0.8 mm or more");
                given.push_back(s);
            }
            out.size = given.empty() ? 0 : *std::max_element(given.begin(), given.end());
        } else {
            out.size = std::min(across, cmd::num(args, "stone_max", 2.0));
        }
    }
    if (out.size < 0.8 || out.columns < 1) throw CommandError(kNarrow);

    // The front: outline points facing up within the reach, on the normal
    // side and clear of the knuckle, from the knuckle end over the top.
    const std::vector<Vector2> normals = outlineNormals(band.outline, Point2{band.length / 2, 0});
    std::vector<Point2> pts;
    const double cosReach = std::cos(reach * kDegree);
    for (size_t i = 0; i < band.outline.size(); ++i) {
        const Point2& p = band.outline[i];
        const Vector2& nrm = normals[i];
        // The normal's x is the cosine of its angle from straight up, so this keeps the points
        // within `reach`. 110 degrees gives a limit of about -0.34.
        if (nrm.x < cosReach - 1e-12) continue;
        if (!(nrm.y >= 0 || p.y > 0)) continue;
        // Leaves half of the largest stone and 0.25 mm between the foot's round and the first
        // point.
        if (std::hypot(p.x, p.y) <= band.endRadius + 0.25 + out.size / 2) continue;
        pts.push_back(p);
    }
    const double c = band.length - band.depth / 2;
    // `c` is the height of the centre of the bend at the top. The points are put in order because
    // the filter above can leave them starting somewhere in the middle of the front.
    std::stable_sort(pts.begin(), pts.end(), [c](const Point2& p, const Point2& q) { return frontPathOrder(p, q, c); });
    if (pts.size() < 2) throw CommandError("no room for stones on the bail's front");
    const FrontPath path(pts, band.length);
    const double L = pathLength(pts);
    // The same test hingedBail uses before it cuts the taper, so the check runs just when the loop
    // was really narrowed.
    const bool tapered = band.endWidth < band.width - 1e-9;
    const BailTaper taper{band.endWidth, band.width, band.clearance, band.length};
    const double beadRoom = pocket ? 0.4 : 0;
    // The largest stone the band can take at distance `s` along the path, with its rails, bead
    // room and columns.
    auto fits = [&](double s) { return path.stoneSize(s, taper, rail, beadRoom, out.columns, gap); };

    std::vector<Row> rows;
    const std::string shortFor = "the bail's front (" + fmt2(L) + " mm) is too short for those rows";
    // Places rows from the top down, the first size uppermost. Sizes 1.0, 0.9 and 0.8 on a 4 mm
    // front leave 0.65 for each space, capped at 0.45, so the rows sit at 3.5, 2.1 and 0.8. What
    // is left over stays at the knuckle end, and a single row goes in the middle.
    auto spread = [&](const std::vector<double>& sizes) {
        double sum = 0;
        for (double s : sizes) sum += s;
        const size_t r = sizes.size();
        if (sum + (double(r) - 1) * rowGap > L + 1e-9) throw CommandError(shortFor);
        const double spacing = r >= 2 ? std::min(maxRowGap, (L - sum) / double(r - 1)) : 0;
        double at = r == 1 ? L / 2 : L - sizes[0] / 2;
        for (size_t k = 0; k < r; ++k) {
            if (k > 0) at -= sizes[k - 1] / 2 + sizes[k] / 2 + spacing;
            rows.push_back({at, sizes[k]});
        }
    };
    if (!graded) {
        const int n = int(std::floor((L - out.size) / (out.size + gap) + 1e-9));
        for (int k = 0; k <= n; ++k) rows.push_back({out.size / 2 + k * (out.size + gap), out.size});
    } else if (!given.empty()) {
        spread(given);
    } else if (!tapered) {
        const double smallest = std::min(stoneMin, out.size);
        bool done = false;
        // Tries the largest number of rows first, so the first that fits has the most. From 1.4
        // down to 1.0 on 6 mm with 0.3 between rows, the count starts at 4: 1.4, 1.3, 1.1 and 1.0
        // take 4.8 + 0.9 = 5.7 and fit.
        for (int i = int(std::floor((rowGap + L) / (rowGap + smallest))); i >= 1 && !done; --i) {
            std::vector<double> sizes;
            double sum = 0;
            for (int k = 0; k < i; ++k) {
                // One row is a case of its own, as the grading would divide by i - 1 = 0.
                const double v = i == 1 ? out.size : out.size + (smallest - out.size) * k / (i - 1);
                sizes.push_back(std::round(v * 10) / 10);
                sum += sizes.back();
            }
            if (sum + (i - 1) * rowGap <= L + 1e-9) {
                spread(sizes);
                done = true;
            }
        }
        if (!done) throw CommandError(shortFor);
    } else {
        // On a tapered band the rows are set one below another from the top, `t` being the upper
        // edge of the space still free. `s` is only ever lowered, so the rows can't grow again
        // towards the knuckle.
        double t = L, s = out.size;
        for (int k = 0; k < 60; ++k) {
            s = std::min(s, fits(t - s / 2));
            // Done a second time because a smaller stone has its middle higher up, where another
            // size may fit.
            s = std::min(s, fits(t - s / 2));
            // Ends when the stone is below 'stone_min' or longer than the path that remains; the
            // 60 rounds are a limit in any case.
            if (s < stoneMin - 1e-9 || s > t) break;
            rows.push_back({t - s / 2, s});
            t -= rowGap + s;
        }
        if (rows.empty()) throw CommandError("no stones of stone_min fit the bail's front");
    }
    if (tapered)
        for (size_t k = 0; k < rows.size(); ++k) {
            // Takes in melee, single-file and given sizes as well, which were chosen from the full
            // width. One row that doesn't fit refuses the whole layout.
            const double fit = fits(rows[k].at);
            if (rows[k].size > fit + 1e-9)
                throw CommandError("row " + std::to_string(k + 1) + " (" + fmt2(rows[k].size) +
                                   " mm) does not fit the tapered band there: " + fmt2(fit) + " mm at most");
        }
    // A tiny 'stone_min' can lead to a row of size 0, since 0.04 rounds to 0.0.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const Row& r) { return r.size <= 0; }), rows.end());
    if (rows.empty()) throw CommandError("the bail's front is too short for stones");

    // The pocket the stones sit in.
    if (pocket) {
        // With a 1.2 mm band the pocket may be 0.8 deep at most.
        if (plan.fieldDepth > band.thickness - 0.4)
            throw CommandError("'field_depth' must leave 0.4 mm of the band's " + fmt2(band.thickness) +
                               " mm under the stones");
        const double a = std::max(rows.back().at - rows.back().size / 2 - 0.3, 0.0);
        const double b = std::min(rows.front().at + rows.front().size / 2 + 0.3, L);
        Outline2 outside, inside;
        for (int i = 0; i <= 60; ++i) {
            Vector2 nrm;
            const Point2 p = path.pointAt(a + (b - a) * i / 60, &nrm);
            // The cutter starts 0.3 mm above the surface, so that it opens the pocket fully, and
            // its floor follows the band's curve at `fieldDepth`.
            outside.push_back({p.x + nrm.x * 0.3, p.y + nrm.y * 0.3});
            inside.push_back({p.x - nrm.x * plan.fieldDepth, p.y - nrm.y * plan.fieldDepth});
        }
        Outline2 loop = outside;
        // Going back along the floor in reverse joins the two lines into one closed outline that
        // doesn't cross itself.
        for (auto it = inside.rbegin(); it != inside.rend(); ++it) loop.push_back(*it);
        const Vector3& across = base.across;
        const auto curve = loopCurve(loop, -band.width / 2 + rail, band.frame, 0, true, false);
        kernel::Shape cutter = kernel::extrude(kernel::planarSurface({kernel::fromGeometry(*curve)}),
                                               across * (band.width - 2 * rail), true, 0, false);
        // The straight cutter would run into the rails where the band narrows. A prism that
        // follows the taper less the rails, in the same side view hingedBail uses for the taper,
        // holds it back.
        if (tapered) {
            const Vector3& up = base.up;
            const Vector3& normal = base.normal;
            const Xform side = frameXform(band.pin - normal * (band.depth + 1), normal, up);
            Outline2 prism;
            const double heights[3] = {-(band.endRadius + 3), band.clearance, band.length + 1};
            for (double y : heights) prism.push_back({y, -frontWidthAt(taper, y, band.clearance, rail)});
            for (int k = 2; k >= 0; --k) prism.push_back({heights[k], frontWidthAt(taper, heights[k], band.clearance, rail)});
            const auto prismCurve = loopCurve(prism, 0, side, 0, true, false);
            cutter = kernel::boolean(
                kernel::BoolOp::Intersection, {cutter},
                {kernel::extrude(kernel::planarSurface({kernel::fromGeometry(*prismCurve)}),
                                 normal * (2 * band.depth + 2), true, 0, false)});
        }
        plan.pocket = cutter;
    }

    // The stones, row by row, each row's columns across the band.
    json sizes = json::array();
    for (const Row& row : rows) {
        Vector2 nrm;
        const Point2 p = path.pointAt(row.at, &nrm);
        // 0.05 above the surface the stone sits on: without a pocket +0.05 from the band's
        // outside, and with one 0.5 deep -0.45.
        const double lift = 0.05 - plan.fieldDepth;
        for (int j = 0; j < out.columns; ++j) {
            const double z = (j - (out.columns - 1) / 2.0) * (row.size + gap);
            const Point3 at = band.frame * Point3{p.x + nrm.x * lift, p.y + nrm.y * lift, z};
            // The stones are listed row by row, column after column; setBailStones counts on this
            // order when it picks out a column.
            out.stones.push_back(json{{"at", cmd::pointJ(at)}, {"size", row.size}});
        }
        sizes.push_back(row.size);
    }
    out.rows = int(rows.size());
    if (graded) out.sizes = sizes;
    return plan;
}

}  // namespace

// Works on a bail that is already in the model and adds to its reply. What cannot be accepted goes
// to failBack with `mark`; if there is no room for stones or none could be placed, the bail stays
// and the reply gets a warning.
void setBailStones(JewelryRun& run, const BailBase& base, const BailBand& band, json& result, std::uint64_t mark) {
    Model& model = run.model;
    const json& args = run.args;
    const std::string kind = text(args, "stones", "none");
    if (kind == "none") return;
    const bool graded = kind == "graded";

    Layout layout;
    HingedPlan plan;
    // The layouts refuse by throwing, and the bail already exists by then, so the message has to
    // go through failBack.
    try {
        if (band.kind == BailBand::Kind::Loop) layout = loopLayout(args, base, band, kind);
        else if (band.kind == BailBand::Kind::Hanging) layout = hangingLayout(args, band);
        else {
            plan = hingedLayout(args, base, band, kind);
            layout = plan.layout;
        }
    } catch (const std::exception& e) {
        failBack(model, mark, e.what());
    }
    if (layout.stones.empty()) {
        result["warning"] = "the bail is too narrow for a row of stones between its rails";
        return;
    }

    // The object the stones go on. Cutting the pocket can give the band a new id, so the steps
    // below must use this and not `band.on`.
    std::string on = band.on;
    if (!plan.pocket.empty()) {
        std::vector<std::unique_ptr<Brep>> breps = kernel::toBreps(plan.pocket);
        if (breps.empty()) failBack(model, mark, "the bail's stone field could not be cut");
        // The difference command takes ids, so the cutter first has to be added to the model in a
        // step of its own.
        model.begin("bail field");
        const int layer = run.targetLayer("Cutters", kCuttersColour);
        std::vector<std::string> cutters;
        for (std::unique_ptr<Brep>& b : breps)
            cutters.push_back(model.addObject(std::move(b), namedAttributes(run, layer, "Bail field")));
        model.commit(json{{"command", "bail field"}});
        const json cut = model.command(json{{"command", "difference"}, {"ids", {band.on}}, {"cutters", cutters}});
        if (!gw::jewelry::stepOk(cut)) failBack(model, mark, "the bail's stone field could not be cut: " + errorOf(cut));
        takeIds(result, cut);
        if (cut.contains("ids") && cut["ids"].is_array() && !cut["ids"].empty()) {
            // The bail's ids in the reply are replaced by those of the cut band, and the first of
            // them carries the stones.
            result["ids"] = cut["ids"];
            result["id"] = cut["ids"][0];
            on = cut["ids"][0].get<std::string>();
        }
        result["field_depth"] = plan.fieldDepth;
    }

    // Placed without prongs, since the beads or prongs come from the commands further down.
    const json placed = model.command(json{{"command", "gem"},
                                           {"on", on},
                                           {"stones", layout.stones},
                                           {"girdle_depth", -0.05},
                                           {"toward", vectorJson(base.normal)},
                                           {"prongs", false}});
    const json ids = placed.contains("ids") && placed["ids"].is_array() ? placed["ids"] : json::array();
    // A reply that succeeded without ids counts as no stones. This is a warning, so the bail
    // stays, along with a pocket already cut.
    if (!gw::jewelry::stepOk(placed) || ids.empty()) {
        const std::string why = errorOf(placed);
        result["warning"] = "no stones on the bail: " + (why.empty() ? std::string("they did not fit") : why);
        return;
    }
    takeIds(result, placed);

    json held;
    // Each reply replaces the one before in `held`, so the summary at the end comes from the last
    // command. A failure here goes to failBack, as stones that nothing holds are not left on the
    // bail.
    auto hold = [&](const json& request) {
        held = model.command(request);
        if (!gw::jewelry::stepOk(held))
            failBack(model, mark, "bail: " + request["command"].get<std::string>() + ": " + errorOf(held));
        takeIds(result, held);
    };
    if (graded) {
        const json prongs{{"diameter", cmd::num(args, "bead_diameter", 0.5)}, {"bite", 0.15}};
        for (int j = 0; j < layout.columns; ++j) {
            json column = json::array();
            // Steps through the ids by the number of columns: with two, the first column gets 0,
            // 2, 4 and the second 1, 3, 5. This needs the ids to come back in the order the stones
            // were sent.
            for (size_t k = size_t(j); k < ids.size(); k += size_t(layout.columns)) column.push_back(ids[k]);
            hold(json{{"command", "row_prongs"},
                      {"ids", column},
                      {"keep_order", true},
                      {"on", on},
                      {"ends", {"two", "two"}},
                      {"shared_scale", 1.0},
                      {"fill_later", true},
                      {"prongs", prongs}});
        }
        // Comes after the loop because the columns were asked to leave their filling for later;
        // here all the stones are handed over together.
        hold(json{{"command", "row_prongs"},
                  {"ids", ids},
                  {"on", on},
                  {"fill_only", true},
                  {"seats", false},
                  {"prongs", prongs}});
    } else {
        hold(json{{"command", "reprong"}, {"ids", ids}, {"on", on}});
    }

    // Counts the stones that were really placed, while size, columns and rows below come from the
    // plan.
    result["stones"] = ids.size();
    result["stone_ids"] = ids;
    result["size"] = layout.size;
    result["columns"] = layout.columns;
    result["rows"] = layout.rows;
    if (graded) result["sizes"] = layout.sizes;
    result["summary"] = held.is_object() && held.contains("summary") && held["summary"].is_string()
                            ? held["summary"].get<std::string>()
                            : std::string();
}

}  // namespace gw::bails
