// set_rows planning: strokes read off the metal's faces, their sizes, each
// face's room grid, and the layout trials of every prong diameter.
#include <algorithm>
#include <cmath>

#include "kernel/jewelry/settings/cmd_set_rows.h"
#include "kernel/jewelry/settings/row_jobs.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/curve.h"
#include "kernel/regions/region_islands.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Plans the rows and adds nothing to the model. strokesFromCurves samples each curve, pins it to
// one face, builds a grid of signed edge distances per face and reads the stone sizes off that
// grid, so the grids must be complete before sizing starts. chooseRowLayout then has every prong
// diameter tried on every face and keeps one diameter for the whole piece. Results are keyed by
// face, and within a face the strokes and curve ids share one index.
constexpr double kCell = 0.02;
constexpr double kMargin = 1.5;
constexpr double kRoomCap = 3;
// 0.02 mm nodes over 80 mm square at most: a bigger face is refused before
// its grid is made.
constexpr double kMaxNodes = 16e6;

double polylineLength(const std::vector<Point2>& points) {
    double L = 0;
    for (std::size_t i = 1; i < points.size(); ++i)
        L += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
    return L;
}

double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

}  // namespace

RowStrokes strokesFromCurves(JewelryRun& run, const Bed& bed, const std::vector<std::string>& curves, double rim,
                             const double sizes[2], const RowRules& rules) {
    if (bed.faces.empty() || !bed.brep)
        throw CommandError("set_rows: 'on' must be a surface or solid (its faces' outlines are the strokes' edges)");
    RowStrokes out;

    // 2. Each curve pinned to the face most of its samples lie inside.
    for (const std::string& id : curves) {
        const Curve* curve = Curve::cast(&run.requireObject(id));
        if (!curve) throw CommandError("object " + id + " is not a curve");
        const Interval domain = curve->domain();
        auto at = [&](double f) { return curve->pointAt(domain.t0 + (domain.t1 - domain.t0) * f); };
        double L = 0;
        Point3 previous = at(0);
        for (int k = 1; k <= 200; ++k) {
            const Point3 p = at(k / 200.0);
            L += distance(previous, p);
            previous = p;
        }
        // Samples lie about 0.05 mm apart, with at least 20 steps: a 12 mm curve gets 240 steps, a
        // 0.5 mm one still gets 20.
        const double steps = std::max(std::ceil(L / 0.05), 20.0);
        // Written as a negated test so that a NaN length is refused too, and done before the cast
        // to int, which could not hold a huge value.
        if (!(steps <= 2e6)) throw CommandError("set_rows: curve " + id + " is too long to sample");
        const int n = static_cast<int>(steps);
        std::vector<Bed::Hit> hits;
        std::map<int, int> counts;
        for (int i = 0; i <= n; ++i) {
            const Bed::Hit hit = bed.closest(at(static_cast<double>(i) / n));
            if (!hit.valid || hit.face < 0) continue;
            hits.push_back(hit);
            // Only samples inside the face's outline vote for it, but every valid hit is kept for
            // the point list below.
            if (bed.edgeDistance(hit.face, bed.layout(hit)) > 0) ++counts[hit.face];
        }
        int face = -1, most = 0;
        // On a tie the lowest face index wins, because the map runs in ascending order and only a
        // larger count replaces the leader.
        for (const auto& [f, c] : counts)
            if (c > most) most = c, face = f;
        if (face < 0) throw CommandError("set_rows: curve " + id + " is not over a face of 'on'");
        StrokeIn in;
        in.curve = id;
        in.face = face;
        // Layout coordinates belong to one face, so samples that landed on another face are
        // dropped. Samples on the chosen face stay even when they did not vote.
        for (const Bed::Hit& hit : hits)
            if (hit.face == face) in.points.push_back(bed.layout(hit));
        out.inputs.push_back(std::move(in));
    }

    // 3. A room grid per face, bounded before it is made.
    for (const StrokeIn& in : out.inputs) {
        if (out.grids.count(in.face)) continue;
        // The box covers all curves on this face, since they share one grid. A pinned face has at
        // least one voting sample, so these seeds are always replaced.
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        for (const StrokeIn& other : out.inputs)
            if (other.face == in.face)
                for (const Point2& p : other.points) {
                    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
                    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
                }
        // One node more than the number of cells, as both ends carry a node: a 10 mm span gives
        // (10 + 3) / 0.02 + 1 = 651.
        const double cols = std::ceil((maxX - minX + 2 * kMargin) / kCell) + 1;
        const double rows = std::ceil((maxY - minY + 2 * kMargin) / kCell) + 1;
        // The node count is compared as a double, ahead of the int32 casts and the allocation, so
        // an enormous span cannot overflow them.
        if (!(cols * rows <= kMaxNodes))
            throw CommandError("set_rows: the strokes on one face span " + fmt2(maxX - minX + 2 * kMargin) + " x " +
                               fmt2(maxY - minY + 2 * kMargin) +
                               " mm, too much for the 0.02 mm room grid (at most 80.00 x 80.00 mm); set the rows in "
                               "smaller pieces");
        RoomGrid grid;
        grid.originX = minX - kMargin;
        grid.originY = minY - kMargin;
        grid.cell = kCell;
        grid.cols = static_cast<int32_t>(cols);
        grid.rows = static_cast<int32_t>(rows);
        grid.values.resize(static_cast<std::size_t>(grid.cols) * grid.rows);
        const Bed::Face& face = bed.outlined(in.face);
        for (int32_t j = 0; j < grid.rows; ++j)
            for (int32_t i = 0; i < grid.cols; ++i) {
                const double x = grid.originX + i * kCell, y = grid.originY + j * kCell;
                // The distance carries no side of its own; the sign added below makes room
                // positive on metal and negative outside the outline, which the width reading
                // relies on.
                const double d = face.index.distance(x, y, kRoomCap);
                grid.values[static_cast<std::size_t>(j) * grid.cols + i] =
                    static_cast<float>(regionContains(face.outline, x, y) ? d : -d);
            }
        out.grids.emplace(in.face, std::move(grid));
    }

    // 4. Each stroke's sizes.
    const bool sizeGiven = run.args.is_object() && run.args.contains("size");
    const double smallest = sizes[0], largest = sizes[1];
    for (const StrokeIn& in : out.inputs) {
        RowStroke stroke;
        stroke.points = in.points;
        const double L = polylineLength(in.points);
        // A given size is taken for every stroke as it stands: no width is measured and the
        // smallest and largest limits are not applied.
        if (sizeGiven) {
            stroke.sizes = {cmd::num(run.args, "size", 0)};
        } else {
            // The ends are left out, because there the nearest edge may be the stroke's end rather
            // than its side, which would read too narrow. A 2 mm stroke loses 0.5 mm at each end,
            // a 10 mm one 0.6 mm.
            const double trim = std::min(0.25 * L, 0.6);
            const RoomGrid& grid = out.grids.at(in.face);
            std::vector<double> widths;
            double s = 0;
            for (std::size_t k = 0; k < in.points.size(); ++k) {
                if (k > 0) s += std::hypot(in.points[k].x - in.points[k - 1].x, in.points[k].y - in.points[k - 1].y);
                if (s < trim || s > L - trim) continue;
                const double room = grid.at(in.points[k]);
                if (room > 0) widths.push_back(2 * room);
            }
            if (widths.empty()) throw CommandError("set_rows: no metal under curve " + in.curve);
            std::sort(widths.begin(), widths.end());
            // Takes the reading a fifth of the way up, so a few narrow spots do not shrink the
            // whole row: of 50 readings it is the eleventh smallest.
            const double w = widths[widths.size() / 5];
            // Rounds down to a tenth: a 1.95 mm stroke with rim 0.1 leaves 1.75 and gives 1.7. The
            // 0.02 keeps an exact 1.8, computed as 17.9999 tenths, from dropping to 1.7.
            double size = std::min(std::floor((w - 2 * rim) * 10 + 0.02) / 10, largest);
            // A stroke just too narrow may still take the smallest stone with the tighter rim. At
            // 0.95 mm wide the normal rim gives 0.7, but 0.95 - 0.1 = 0.85 has room for 0.8.
            if (size < smallest - 1e-9 && w - 2 * rules.rim >= smallest - 1e-9) size = smallest;
            if (size < smallest - 1e-9)
                throw CommandError("set_rows: the stroke under curve " + in.curve + " is " + fmt2(w) +
                                   " mm wide, too narrow for a " + fmt2(smallest) + " mm stone");
            stroke.sizes = {size};
            // The layout may also use a stone 0.1 mm smaller. On a stroke shorter than about three
            // stones that second size may go down to fillMin: 0.8 on a 2 mm stroke also offers
            // 0.7, on a 10 mm stroke it does not.
            const double floorSize = L < 3 * size + 0.1 ? rules.fillMin : smallest;
            if (size - 0.1 >= floorSize - 1e-9) stroke.sizes.push_back(roundHalfAway((size - 0.1) * 10) / 10);
        }
        out.firstSizes.push_back(stroke.sizes.front());
        out.strokes[in.face].push_back(std::move(stroke));
        out.curveIds[in.face].push_back(in.curve);
    }
    return out;
}

std::vector<double> rowProngCandidates(const std::vector<double>& firstSizes, const json& prongs) {
    std::vector<double> candidates;
    // A given diameter is the only candidate, and the 0.35 floor is not applied to it.
    if (prongs.is_object() && prongs.contains("diameter")) {
        candidates.push_back(cmd::num(prongs, "diameter", 0));
        return candidates;
    }
    std::vector<double> sorted = firstSizes;
    std::sort(sorted.begin(), sorted.end());
    // With no strokes the median counts as 1. A median of 0.8 gives 0.28 and 0.32, both raised to
    // 0.35 and kept once, then 0.36, 0.4 and 0.44.
    const double m = sorted.empty() ? 1 : sorted[sorted.size() / 2];
    for (double factor : {0.35, 0.4, 0.45, 0.5, 0.55}) {
        const double d = std::max(std::round(m * factor * 100) / 100, 0.35);
        if (std::find(candidates.begin(), candidates.end(), d) == candidates.end()) candidates.push_back(d);
    }
    return candidates;
}

// With radius 0.75, a 0.6 prong and centres 0.95 apart the overlap is 0.75 + 0.3 - 0.95 = 0.1.
// That just meets a bite of 0.1, and the small tolerance keeps rounding from failing it.
bool prongHolds(const Circle2& c, const Point2& p, double diameter, double bite) {
    return c.r + diameter / 2 - std::hypot(c.x - p.x, c.y - p.y) >= bite - 1e-9;
}

std::string rowStatus(long weak, double maxOpen) {
    if (weak == 0) return "every stone held";
    return std::to_string(weak) + " stones short of 3 prongs or open over " + fmt2(maxOpen) + "°";
}

RowChoice chooseRowLayout(const RowStrokes& strokes, const RowRules& rules, const json& args, unsigned threads) {
    // 1. The diameters to try.
    const json prongs = args.is_object() && args.contains("prongs") && args["prongs"].is_object() ? args["prongs"]
                                                                                                   : json::object();
    const std::vector<double> candidates = rowProngCandidates(strokes.firstSizes, prongs);
    // 2. Fill keys.
    const bool fill = cmd::flag(args, "fill", true);
    // The same key and default are read in setRows for the row rules; a change to one must be made
    // to the other.
    const double fillMin = cmd::num(args, "fill_min", 0.6);
    // 4. Fixed choices per face, from the curves' positions.
    std::map<int, std::vector<std::array<double, 3>>> choices;
    if (args.is_object() && args.contains("choices") && args["choices"].is_array()) {
        const json& list = args["choices"];
        // Every entry is checked, even those beyond the number of curves, before one is used.
        for (const json& entry : list) {
            bool three = entry.is_array() && entry.size() == 3;
            for (std::size_t k = 0; three && k < 3; ++k) three = entry[k].is_number();
            if (!three) throw CommandError("'choices' entries are [size, count, shift]");
        }
        // Entry i belongs to curve i in the caller's order. Grouping by face in that same order
        // lines the choices up with the face's strokes; entries past the last curve are ignored.
        for (std::size_t i = 0; i < strokes.inputs.size() && i < list.size(); ++i)
            choices[strokes.inputs[i].face].push_back(
                {list[i][0].get<double>(), list[i][1].get<double>(), list[i][2].get<double>()});
    }
    // 5-6. Every (diameter, face) trial on the bounded pool.
    const RowResults results =
        runRowJobs(strokes.strokes, strokes.grids, rules, candidates, choices, fill, fillMin, threads);
    // 7-8. The best diameter.
    const double chosen = chooseRowSize(results);
    if (chosen < 0)
        throw CommandError("set_rows: no layout fits these strokes (the stones would overlap or leave the metal)");
    RowChoice out;
    out.diameter = chosen;
    // The diameter is itself the map key, so the chosen value has to be passed on unrounded or
    // this lookup throws.
    out.sets = results.at(chosen);
    return out;
}

}  // namespace gw::jewelry
