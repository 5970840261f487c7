/*
 * Sets stones in level rows round the upright walls of an earlier tier. opPaveSides looks the tier
 * up, copies its walls and has readInputs check the op's values into a SidesInputs. The "hex" and
 * "fill" layouts then go to paveSidesUnrolled; otherwise rowsOfLoop walks the wall loops in use
 * and adds places to one shared list of rows. setRows turns that finished list into stones and
 * calls back into snapToWall to seat row prongs. The layouts come after the checks because they
 * divide by the stone pitch and turn lengths into sample counts.
 */
#include "kernel/ops/pave_sides_op.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/ops/ring_shank.h"
#include "kernel/ops/row_setting.h"
#include "kernel/regions/region_islands.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"

namespace gw {

using nlohmann::json;

namespace {

// Smaller sizes beyond this many add nothing a jeweller would see.
constexpr std::size_t kMaxFillSizes = 16;
// More rows than this on one wall is no piece of jewellery; a wall bent
// round a ring keeps the asked count, so it must be bounded.
constexpr double kMaxRows = 1000;
// Rows are found on samples this far apart; prongs snap to samples this far apart.
constexpr double kRowSpacing = 0.01;
constexpr double kSnapSpacing = 0.05;

// Fills `in` in a fixed order and stops at the first bad value, so the user sees one error at a
// time. On false, `in` is half filled and must not be used.
bool readInputs(BuildCtx& ctx, Params& params, SidesInputs& in) {
    in.size = params.num("size");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(in.size >= 0.5 && in.size <= 20)) return failOp(ctx, "size must be between 0.5 and 20 mm");
    in.gem = readGemCut(ctx, params, in.cut, in.ratio);
    if (in.gem == nullptr) return false;

    in.gap = params.num("gap");
    if (std::string e = numberProblem("gap", in.gap, 0, true); !e.empty()) return failOp(ctx, e);
    in.margin = params.num("margin");
    if (std::string e = numberProblem("margin", in.margin); !e.empty()) return failOp(ctx, e);
    in.marginBottomGiven = params.has("margin_bottom");
    // Without its own value the lower margin follows `margin`, which has already been checked.
    in.marginBottom = in.marginBottomGiven ? params.num("margin_bottom") : in.margin;
    if (std::string e = numberProblem("margin_bottom", in.marginBottom); !e.empty()) return failOp(ctx, e);

    const double rows = params.num("rows");
    if (std::string e = numberProblem("rows", rows); !e.empty()) return failOp(ctx, e);
    if (rows > kMaxRows) return failOp(ctx, "'rows' must be " + fmt(kMaxRows) + " or less");
    // The cast to int needs a bounded value: the check above caps it, and max() lifts large
    // negatives to -1. So 2.7 becomes 2, while 0.9 gives 0 and -50 gives -1, both of which
    // rowsOfLoop reads as "fit as many as the wall takes".
    in.rows = static_cast<int>(std::trunc(std::max(rows, -1.0)));

    in.allLoops = params.str("loops", "outer") == "all";
    const double corner = params.num("corner_angle");
    if (std::string e = numberProblem("corner_angle", corner); !e.empty()) return failOp(ctx, e);
    in.cornerAngle = corner * std::numbers::pi / 180;
    in.layout = params.str("layout", "rows");

    // A value that is not a list is ignored, and so are list items that are not numbers, but a
    // number out of range fails the op.
    if (const json* fill = params.get("fill_sizes"); fill != nullptr && fill->is_array()) {
        for (const json& v : *fill) {
            if (!v.is_number()) continue;
            const double s = v.get<double>();
            // Fill stones are stones set like the rest: none smaller than the
            // smallest main size.
            if (!(s >= 0.5 && s <= 20)) return failOp(ctx, "fill_sizes must be between 0.5 and 20 mm");
            in.fillSizes.push_back(s);
        }
        if (in.fillSizes.size() > kMaxFillSizes)
            return failOp(ctx, "fill_sizes takes at most " + std::to_string(kMaxFillSizes) + " sizes");
        std::stable_sort(in.fillSizes.begin(), in.fillSizes.end(), std::greater<double>());
    }
    in.fitRows = params.flag("fit_rows");
    in.fitRowsKey = params.op != nullptr && params.op->is_object() && params.op->contains("fit_rows");

    // Presence is kept apart from the value because 0 is a meaningful distance: from_top 0 still
    // switches opPaveSides to banded rows.
    in.fromTopGiven = params.has("from_top");
    if (in.fromTopGiven) {
        in.fromTop = params.num("from_top");
        if (std::string e = numberProblem("from_top", in.fromTop); !e.empty()) return failOp(ctx, e);
    }
    in.toTopGiven = params.has("to_top");
    if (in.toTopGiven) {
        in.toTop = params.num("to_top");
        if (std::string e = numberProblem("to_top", in.toTop); !e.empty()) return failOp(ctx, e);
    }
    if (!readSetting(ctx, params, in,
                     {"ratio", "diameter", "height_ratio", "height", "embed", "count", "width", "length_ratio"}, {}))
        return false;
    if (std::string e = rowProngsProblem(in.prongs); !e.empty()) return failOp(ctx, e);
    return true;
}

// How far the walls reach across or up, whichever is more.
double wallsSize(const std::vector<WallLoop>& walls) {
    // The limits start inside out so that the first point replaces them. With no points the
    // differences come out hugely negative, and the 0.0 in the final max() turns that into a size
    // of 0.
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300, high = 0;
    for (const WallLoop& loop : walls) {
        for (const Point2& p : loop.points) {
            minX = std::min(minX, p.x), minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
        }
        high = std::max(high, loop.top - loop.z);
    }
    return std::max({maxX - minX, maxY - minY, high, 0.0});
}

// Expects unit vectors. Rounding can push their dot product just past 1, where acos gives NaN,
// hence the clamp.
double angleBetween(const Vector2& a, const Vector2& b) { return std::acos(std::clamp(dot(a, b), -1.0, 1.0)); }

// Index i + t taken round a loop of n samples.
std::size_t cyclic(std::size_t i, long t, std::size_t n) {
    // Works in signed numbers because i + t may be negative, and % keeps the sign: i = 2, t = -5,
    // n = 10 gives -3, then 7.
    const long ln = static_cast<long>(n);
    return static_cast<std::size_t>(((static_cast<long>(i) + t) % ln + ln) % ln);
}

// Rows of places round one wall loop; false, with the op's error, when
// they would take the build past its stone budget.
bool rowsOfLoop(BuildCtx& ctx, const WallLoop& loop, const SidesInputs& in, bool banded,
                std::vector<SurfaceRow>& rows) {
    const double size = in.size;
    // Row pitch and least stone spacing, centre to centre.
    const double P = size + in.gap;
    const double bottom = loop.z;
    const double top = loop.top;
    const double h = top - bottom;
    const bool finger = loop.conformRadius > 0;

    // n rows need n * size + (n - 1) * gap + 2 * margin, which solves to this. A 5 mm wall with
    // 1.5 mm stones, gap 0.2 and margin 0.3 gives 4.6 / 1.7 = 2.7, so 2 rows.
    const double fitReal = std::floor((h - 2 * in.margin + in.gap) / P);
    // Clamped first, since casting a double that a long cannot hold is undefined.
    const long fit = static_cast<long>(std::clamp(fitReal, -1e9, 1e9));
    long n = 0;
    if (in.rows < 1) {
        n = fit;
    } else if (in.rows > fit && !finger) {
        ctx.warn(ctx.currentOp + ": asked for " + std::to_string(in.rows) + " rows but a " + fmt(h) +
                 " mm wall fits " + std::to_string(std::max(fit, 0L)) + " of " + fmt(size) +
                 " mm stones with margin " + fmt(in.margin) + " and gap " + fmt(in.gap));
        n = fit;
    } else {
        // On a wall bent round a ring the count may exceed `fit`; places without room are then
        // dropped one by one in the loop below.
        n = in.rows;
    }
    if (n < 1) return true;

    const LoopSample S = sampleLoop(loop.points, kRowSpacing);
    const std::size_t N = S.points.size();
    if (N < 8) return true;
    // Places in a row stand at least P apart, so this bounds the stones.
    double planned = static_cast<double>(n) * (std::floor(S.length / P) + 1);
    // Rows already laid on earlier loops count as well, so the budget is checked for the op as a
    // whole.
    for (const SurfaceRow& row : rows) planned += static_cast<double>(row.size());
    if (!stoneBudgetAllows(ctx, planned)) return false;
    const double delta = S.length / static_cast<double>(N);
    // Distances turned into sample counts: k is half a stone, m about 0.3 mm, and j and q are the
    // strides of the two tests below. With delta 0.01 and a 1.5 mm stone, k = 75, m = 30, j = 15
    // and q = 18. The floor of 1 keeps the strides from being zero, which would loop forever.
    const long k = std::max(static_cast<long>(std::ceil((size / 2) / delta)), 1L);
    const long m = std::max(static_cast<long>(std::round(0.3 / delta)), 1L);
    const long j = std::max(m / 2, 1L);
    const long q = std::max(k / 4, 1L);

    // The corner and bend tests do not depend on the row.
    const double theta = in.cornerAngle;
    const double bendLimit = std::max(theta, 1.2);
    std::vector<char> shapeOk(N, 1);
    for (std::size_t i = 0; i < N && i < S.normals.size(); ++i) {
        bool ok = true;
        // Corner test: slides a window of about 0.6 mm across the stone's width and refuses the
        // place if the wall turns by more than theta inside it. On a round wall of radius 2 the
        // turn is 0.6 / 2 = 0.3 rad, about 17 degrees, which passes a limit of 30.
        for (long t = -k; ok && t <= k; t += j)
            ok = angleBetween(S.normals[cyclic(i, t - m, N)], S.normals[cyclic(i, t + m, N)]) <= theta;
        // Bend test: compares normals under the stone with the one at its centre. It catches a
        // steady curve whose short windows each pass but which turns too far over half a stone.
        for (long t = -k; ok && t <= k; t += q) ok = angleBetween(S.normals[i], S.normals[cyclic(i, t, N)]) <= bendLimit;
        shapeOk[i] = ok ? 1 : 0;
    }

    const double fromTop = in.fromTopGiven ? in.fromTop : 0;
    // -1e9 means no lower band limit, so the wall's own bottom wins in the max() below.
    const double floorZ = in.toTopGiven ? top - in.toTop : -1e9;
    // In a band the asked count does not limit the rows: it is raised to enough rows to pass the
    // bottom, and the break below ends them. A 5 mm wall at pitch 1.7 gives 3 + 1 = 4.
    if (banded) n = std::max(n, static_cast<long>(std::ceil(h / P)) + 1);
    // Centre height of the highest row. With top 10, from_top 1, margin 0.3 and 1.5 mm stones it
    // is 7.95.
    const double zTop = top - fromTop - in.margin - size / 2;
    const GemCut& C = *in.gem;
    const double seatReach = (C.girdle + C.pavilion + in.girdleDepth) * size + 0.4;
    const double halfHeight = (size / 2) * std::max(C.ratio, 1.0);
    // Stone centres sit this far behind the wall face. Round an outward curve they are closer
    // together than the wall points, so spacing is measured between the inset centres.
    const double inset = size * in.girdleDepth;

    for (long r = 0; r < n; ++r) {
        // Bent and banded walls count rows down from the top; plain walls centre the group on
        // mid-height. Two rows at pitch 1.7 on a wall from 0 to 5 land at 1.65 and 3.35.
        const double z = (finger || banded)
                             ? zTop - static_cast<double>(r) * P
                             : (bottom + top) / 2 + P * (static_cast<double>(r) - static_cast<double>(n - 1) / 2);
        // Banded rows only go down, so the first one past the lower limit ends the loop.
        if (banded && z - size / 2 < std::max(floorZ, bottom) + in.margin - 1e-6) break;

        SurfaceRow row;
        double lastArc = -1e9;
        Point3 first, last;
        for (std::size_t i = 0; i < N; ++i) {
            if (!shapeOk[i]) continue;
            // A quick skip along the arc. It asks for just half a pitch because the straight-line
            // test on G further down decides the real spacing.
            if (S.along[i] - lastArc < P / 2) continue;
            const double x = S.points[i].x, y = S.points[i].y;
            const double nx = S.normals[i].x, ny = S.normals[i].y;
            // On a bent wall the seat reaches back over the finger-hole arch, which may be higher
            // there than at the face. The arch is therefore probed at four depths behind the wall,
            // and the highest value plus 0.15 becomes the limit.
            double zLim = wallBottomAtX(loop, x);
            if (finger)
                for (const double f : {0.25, 0.5, 0.75, 1.0})
                    zLim = std::max(zLim, wallBottomAtX(loop, x - f * seatReach * nx) + 0.15);
            if (z - halfHeight - in.margin < zLim) continue;
            if (buriedInShank(loop, x, y, z)) continue;
            const Point3 G{x - nx * inset, y - ny * inset, z};
            if (!row.empty()) {
                if (distance(G, last) < P + 1e-4) continue;
                // The walk is greedy from the first sample, so near the end of the loop a place
                // must also clear the row's first stone, or the two would overlap where the loop
                // closes.
                if (S.length - S.along[i] < 2 * P && distance(G, first) < P + 1e-4) continue;
            }
            // Stores the point on the wall face, not the inset G, with the wall normal and the
            // horizontal direction along the wall.
            row.push_back(SurfacePoint{Point3{x, y, z}, Vector3{nx, ny, 0}, Vector3{-ny, nx, 0}});
            if (row.size() == 1) first = G;
            last = G;
            lastArc = S.along[i];
        }
        rows.push_back(std::move(row));
    }
    return true;
}

// A loop with its sampled outline. The loop is not owned: it points into the `walls` copy in
// opPaveSides, which has to outlive it.
struct WallSamples {
    const WallLoop* loop;
    LoopSample sample;
};

// Moves a row prong onto the nearest wall sample, turned to the wall's
// horizontal normal; drops it above the wall or below its usable bottom.
bool snapToWall(const std::vector<WallSamples>& walls, Point3& position, Vector3& direction) {
    // Searches all samples for the nearest in plan. Height plays no part in the search, so it is
    // checked afterwards against the loop that won. Position and direction stay untouched when the
    // result is false.
    const WallSamples* best = nullptr;
    std::size_t bestIndex = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const WallSamples& w : walls) {
        for (std::size_t i = 0; i < w.sample.points.size(); ++i) {
            const double d = std::hypot(w.sample.points[i].x - position.x, w.sample.points[i].y - position.y);
            if (d < bestDistance) {
                bestDistance = d;
                best = &w;
                bestIndex = i;
            }
        }
    }
    if (best == nullptr) return false;
    const double z = position.z;
    if (z > best->loop->top + 1e-6) return false;
    const Point2& p = best->sample.points[bestIndex];
    if (z < wallBottomAtX(*best->loop, p.x) - 1e-6) return false;
    const Vector2& nrm = best->sample.normals[bestIndex];
    position = Point3{p.x, p.y, z};
    direction = Vector3{nrm.x, nrm.y, 0};
    return true;
}

}  // namespace

bool buriedInShank(const WallLoop& loop, double x, double y, double z) {
    if (loop.shank == nullptr) return false;
    Point3 q;
    Vector3 normal, tangent;
    // The angle is measured from +z towards +x, as the sampler expects. Where the shank has no
    // outside at this y, nothing can cover the place.
    if (!loop.shank->sampler.outer(std::atan2(x, z), y, q, normal, tangent)) return false;
    return std::hypot(x, z) < std::hypot(q.x, q.z) - 0.25;
}

// The arch is a circle of radius R about the y axis: R = 9 at x = 5 gives 7.48, and a bottom edge
// higher than that wins. At |x| >= R the root would have no real value, so the plain bottom edge
// applies.
double wallBottomAtX(const WallLoop& loop, double x) {
    const double R = loop.conformRadius;
    if (R > 0 && std::abs(x) < R) return std::max(loop.z, std::sqrt(R * R - x * x));
    return loop.z;
}

bool opPaveSides(BuildCtx& ctx, Params& params, Entity& entity) {
    SidesInputs in;
    in.of = params.str("of", "");
    auto found = ctx.entities.find(in.of);
    // The ops reference names a tier's walls "<id>.sides"; that spelling
    // means the same tier as its bare id.
    if (constexpr std::string_view kSides = ".sides";
        found == ctx.entities.end() && in.of.size() > kSides.size() && in.of.ends_with(kSides))
        found = ctx.entities.find(in.of.substr(0, in.of.size() - kSides.size()));
    if (found == ctx.entities.end() || found->second.walls.empty())
        return failOp(ctx, "'of' must name an earlier tier");
    // WallSamples and the prong callback point into this copy, so it must not be moved or resized
    // before setRows returns.
    const std::vector<WallLoop> walls = found->second.walls;
    const int part = found->second.part;
    if (!readInputs(ctx, params, in)) return false;
    const double piece = wallsSize(walls);
    for (const auto& [name, value] : {std::pair<const char*, double>{"margin", in.margin},
                                      std::pair<const char*, double>{"margin_bottom", in.marginBottom}})
        if (std::string e = lengthProblem(name, value, piece, "the walls of " + in.of); !e.empty())
            return failOp(ctx, e);
    ctx.part = part;

    if (in.layout == "hex" || in.layout == "fill") {
        return paveSidesUnrolled(ctx, entity, walls, in);
    }

    const bool banded = in.fromTopGiven || in.toTopGiven;
    std::vector<SurfaceRow> rows;
    std::vector<WallSamples> wallSamples;
    for (const WallLoop& loop : walls) {
        if (!in.allLoops && !loop.outer) continue;
        // Rows of all loops are gathered before setRows runs, so running out of budget here fails
        // the op with no stone set.
        if (!rowsOfLoop(ctx, loop, in, banded, rows)) return false;
    }
    if (rows.empty()) ctx.warn("walls are too low for " + fmt(in.size) + " mm stones");
    // Uses the same loop filter as above, so a prong cannot snap to a hole wall that was left out
    // of the layout.
    for (const WallLoop& loop : walls) {
        if (!in.allLoops && !loop.outer) continue;
        wallSamples.push_back(WallSamples{&loop, sampleLoop(loop.points, kSnapSpacing)});
    }

    RowSpec spec;
    spec.cut = in.cut;
    spec.ratio = in.ratio;
    spec.size = in.size;
    spec.gap = in.gap;
    spec.girdleDepth = in.girdleDepth;
    spec.prongs = in.prongs;
    spec.seat = in.seat;
    spec.seatBottom = std::numeric_limits<double>::quiet_NaN();
    spec.countAsked = false;
    setRows(ctx, entity, rows, spec, Vector3{0, 0, 1}, true,
            [&wallSamples](Point3& position, Vector3& direction) {
                return snapToWall(wallSamples, position, direction);
            });

    entity.kind = "stones";
    return true;
}

}  // namespace gw
