// The stone step of the bail op: rows of stones spaced evenly over the
// stretch of the loop that stands clear of what it hangs on, handed to
// setRows, which places the stones, their seats and prongs.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "kernel/ops/bail_op.h"
#include "kernel/ops/op_stones.h"
#include "kernel/ops/row_setting.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/single_prongs.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kPi = std::numbers::pi;
// Most stones one bail may ask for, all rows together; far more than any
// bail carries, and a bound on the work of laying them out.
constexpr long kMaxStones = 5000;
// Angles sampled over a row's arc (721 samples).
constexpr int kArcSteps = 720;
// Most positions spacedAlong lays out; its callers stay far below it.
constexpr double kMaxSpaced = 1e6;

// The samples of one row: points on the face and the loop angle of each.
struct Run {
    std::vector<Point3> points;
    std::vector<double> thetas;
    std::vector<double> lengths;  // cumulative, from 0
};

std::vector<double> cumulativeLengths(const std::vector<Point3>& points) {
    std::vector<double> c;
    c.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
        c.push_back(i == 0 ? 0.0 : c.back() + distance(points[i - 1], points[i]));
    return c;
}

// The loop angles whose points stand at or above `floor`: the first
// unbroken stretch in sampling order.
Run sampleRun(const BailShape& shape, double from, double to, double offset, double sink, double floor) {
    Run run;
    for (int i = 0; i <= kArcSteps; ++i) {
        const double theta = from + (to - from) * i / kArcSteps;
        const Point3 p = loopPointAt(shape.loop, theta);
        const Vector3 n = loopNormalAt(shape.loop, theta);
        const Point3 q = shape.flat ? p + n * offset + shape.axis * (shape.width / 2 - sink)
                                    : p + n * (shape.thickness / 2 - sink) + shape.axis * offset;
        if (q.y >= floor) {
            run.points.push_back(q);
            run.thetas.push_back(theta);
        } else if (!run.points.empty()) {
            break;
        }
    }
    run.lengths = cumulativeLengths(run.points);
    return run;
}

// `count` stones from end to end of a run of length L, half a stone in from
// each end; empty when two neighbours would come closer than a stone.
std::vector<double> exactPositions(const Run& run, long count, double size) {
    const double L = run.lengths.back();
    std::vector<double> out;
    if (count == 1) return {L / 2};
    for (long k = 0; k < count; ++k) out.push_back(size / 2 + (L - size) * k / (count - 1));
    for (std::size_t i = 1; i < out.size(); ++i) {
        const Point3 p = pointAtArcLength(run.points, run.lengths, L, false, out[i - 1]);
        const Point3 q = pointAtArcLength(run.points, run.lengths, L, false, out[i]);
        if (distance(p, q) < size - 1e-6) return {};
    }
    return out;
}

// The stone place at arc length s of a row `offset` across the face.
SurfacePoint placeAt(const BailShape& shape, const Run& run, double offset, double s) {
    const std::vector<double>& c = run.lengths;
    std::size_t j = static_cast<std::size_t>(std::upper_bound(c.begin(), c.end(), s) - c.begin());
    j = std::min(j, c.size() - 1);
    const std::size_t i = j == 0 ? 0 : j - 1;
    const double f = c[j] > c[i] ? (s - c[i]) / (c[j] - c[i]) : 0.0;
    const double theta = run.thetas[i] + f * (run.thetas[j] - run.thetas[i]);
    const Point3 p = loopPointAt(shape.loop, theta);
    const Vector3 n = loopNormalAt(shape.loop, theta);
    SurfacePoint place;
    if (shape.flat) {
        place.point = p + n * offset + shape.axis * (shape.width / 2);
        place.normal = shape.axis;
    } else {
        place.point = p + n * (shape.thickness / 2) + shape.axis * offset;
        place.normal = n;
    }
    place.tangent = cross(shape.axis, n).unitized();
    return place;
}

// The message for a number of the pave object that the stones cannot be
// laid with; empty when it is fine.
std::string paveNumberProblem(const BailPave& in) {
    std::string e = numberProblem("pave.size", in.size, 0, true);
    if (e.empty()) e = numberProblem("pave.gap", in.gap, 0, false);
    if (e.empty()) e = numberProblem("pave.margin", in.margin);
    if (e.empty()) e = numberProblem("pave.girdle_depth", in.girdleDepth);
    if (e.empty()) e = numberProblem("pave.ratio", in.ratio);
    if (e.empty()) e = numberProblem("pave.depth", in.depth);
    return e;
}

// A count-like member: finite, truncated, at most kMaxStones.
std::string wholeNumber(const json& pave, const char* key, long& out) {
    const double v = jnum(pave, key, 0);
    const std::string name = std::string("pave.") + key;
    if (std::string e = numberProblem(name, v); !e.empty()) return e;
    if (v > kMaxStones) return "'" + name + "' must be " + std::to_string(kMaxStones) + " or less";
    out = static_cast<long>(std::trunc(std::max(v, -1.0)));
    return {};
}

}  // namespace

Point3 pointAtArcLength(const std::vector<Point3>& points, const std::vector<double>& lengths, double total,
                        bool closed, double s) {
    if (points.empty() || lengths.size() != points.size()) return Point3::origin();
    const double last = lengths.back();
    if (closed)
        s = total > 0 ? std::fmod(total + std::fmod(s, total), total) : 0.0;
    else
        s = std::clamp(s, 0.0, last);
    const auto above = std::upper_bound(lengths.begin(), lengths.end(), s);
    const std::size_t j = static_cast<std::size_t>(above - lengths.begin());
    if (j == 0) return points.front();
    if (j < points.size()) {
        const double f = (s - lengths[j - 1]) / std::max(lengths[j] - lengths[j - 1], 1e-12);
        return points[j - 1] + (points[j] - points[j - 1]) * f;
    }
    // On the closing segment, from the last point back to the first.
    const double span = total - last;
    const double f = span > 0 ? (s - last) / span : 0.0;
    return points.back() + (points.front() - points.back()) * f;
}

std::vector<double> spacedAlong(const std::vector<Point3>& points, double pitch, double size, bool closed) {
    if (points.empty() || !(pitch > 0) || !std::isfinite(pitch)) return {};
    const std::vector<double> c = cumulativeLengths(points);
    const double L = c.back() + (closed ? distance(points.back(), points.front()) : 0.0);
    const double most = std::floor(L / pitch) + (closed ? 0 : 1);
    if (!(most >= 1) || most > kMaxSpaced) return {};
    long m = static_cast<long>(most);
    const double smallest = std::min(size, pitch) - 1e-6;
    auto at = [&](double s) { return pointAtArcLength(points, c, L, closed, s); };
    std::vector<double> out;
    for (;; --m) {
        out.clear();
        double start = 0;
        double step = 0;
        if (closed) {
            step = L / m;
        } else {
            step = m == 1 ? 0.0 : std::min(L / (m - 1), 1.25 * pitch);
            start = (L - step * (m - 1)) / 2;
        }
        for (long k = 0; k < m; ++k) out.push_back(start + k * step);
        if (m < 2) return out;
        bool tooClose = false;
        for (long k = 1; k < m && !tooClose; ++k)
            tooClose = distance(at(out[k - 1]), at(out[k])) < smallest;
        if (!tooClose && closed && m >= 3) tooClose = distance(at(out.back()), at(out.front())) < smallest;
        if (!tooClose) return out;
    }
}

std::optional<BailPave> readBailPave(BuildCtx& ctx, const json& pave) {
    auto fail = [&](const std::string& message) {
        failOp(ctx, message);
        return std::optional<BailPave>();
    };
    BailPave in;
    in.size = jnum(pave, "size", in.size);
    in.gap = jnum(pave, "gap", in.gap);
    in.margin = jnum(pave, "margin", in.margin);
    in.girdleDepth = jnum(pave, "girdle_depth", in.girdleDepth);
    in.ratio = jnum(pave, "ratio", in.ratio);
    in.depth = jnum(pave, "depth", in.depth);
    if (std::string e = paveNumberProblem(in); !e.empty()) return fail(e);
    if (std::string e = wholeNumber(pave, "rows", in.rows); !e.empty()) return fail(e);
    if (std::string e = wholeNumber(pave, "count", in.count); !e.empty()) return fail(e);
    const auto toBody = pave.find("to_body");
    in.toBody = toBody != pave.end() && toBody->is_boolean() && toBody->get<bool>();

    in.from = -kPi;
    in.to = kPi;
    const auto arc = pave.find("arc");
    if (arc != pave.end() && arc->is_array() && arc->size() == 2 && (*arc)[0].is_number() &&
        (*arc)[1].is_number()) {
        const double from = (*arc)[0].get<double>();
        const double to = (*arc)[1].get<double>();
        if (!std::isfinite(from) || !std::isfinite(to)) return fail("'pave.arc' must be finite numbers");
        in.from = from * kPi / 180;
        in.to = to * kPi / 180;
    }

    in.cut = jstr(pave, "cut", in.cut);
    if (!isKnownCut(in.cut)) return fail("unknown cut '" + in.cut + "'");
    std::string why;
    if (gemCut(in.cut, in.ratio, &why) == nullptr) return fail(why);

    const auto prongs = pave.find("prongs");
    in.prongs = prongs != pave.end()
                    ? *prongs
                    : json{{"style", "shared"}, {"ratio", 0.5}, {"height_ratio", 0.28}, {"embed", 0.4}};
    std::string e = objectNumberProblem(
        "pave.prongs", in.prongs, {"ratio", "diameter", "height_ratio", "embed", "count", "width", "length_ratio"}, 0);
    if (e.empty()) e = objectNumberProblem("pave.prongs", in.prongs, {"height"}, -INFINITY);
    if (e.empty() && jnum(in.prongs, "count", 2) > kMaxProngsPerStone)
        e = "'pave.prongs.count' must be " + std::to_string(kMaxProngsPerStone) + " or less";
    if (e.empty()) {
        e = rowProngsProblem(in.prongs);
        if (!e.empty()) e.insert(1, "pave.");  // after the opening quote
    }
    if (!e.empty()) return fail(e);

    const auto seat = pave.find("seat");
    in.seat = seat != pave.end() ? *seat : json{{"style", "blind"}, {"hole_ratio", 0.5}};
    if (std::string se = objectNumberProblem("pave.seat", in.seat, {"hole_ratio"}, 0); !se.empty())
        return fail(se);
    return in;
}

bool paveBail(BuildCtx& ctx, Entity& entity, const BailPave& pave, const BailShape& shape) {
    const std::string id = ctx.currentOp;
    const double p = pave.size + pave.gap;
    const double bandWidth = shape.flat ? shape.thickness : shape.width;
    const double sink = pave.size * pave.girdleDepth;

    // Rows across the face.
    const double fits = std::floor((pave.gap + bandWidth - 2 * pave.margin) / p);
    const long maxRows = static_cast<long>(std::clamp(fits, -1.0, static_cast<double>(kMaxStones + 1)));
    if (pave.rows >= 1 && maxRows < pave.rows)
        ctx.warn(id + ": asked for " + std::to_string(pave.rows) + " rows of stones but the bail fits " +
                 std::to_string(std::max(maxRows, 0L)));
    const long n = pave.rows >= 1 && pave.rows < maxRows ? pave.rows : maxRows;
    if (n < 1) {
        ctx.warn("bail too narrow for " + fmt(pave.size) + " mm stones");
        return false;
    }

    // The lowest a stone place may sit: clear of the ring hung through,
    // of the knuckle, or of the tier.
    double floor = shape.top + 0.4 + pave.size / 2;
    if (shape.through) {
        const Point3 rc = shape.through->frame.apply(Point3::origin());
        floor = rc.y + shape.through->outside + pave.size / 2 + 0.2;
    } else if (shape.hinged && !pave.toBody) {
        floor = shape.pivot.y + shape.knuckleRadius + pave.size / 2;
    } else if (pave.toBody) {
        floor = shape.top + 0.05;
    }

    // Each row's run above the floor, its stone positions and places.
    std::vector<SurfaceRow> rows;
    long planned = 0;
    for (long r = 0; r < n; ++r) {
        const double offset = p * (static_cast<double>(r) - static_cast<double>(n - 1) / 2);
        const Run run = sampleRun(shape, pave.from, pave.to, offset, sink, floor);
        if (run.points.size() < 2) continue;
        const double L = run.lengths.back();
        planned += std::max(static_cast<long>(std::min(L / p, static_cast<double>(kMaxStones))) + 1, pave.count);
        if (planned > kMaxStones) {
            ctx.warn(id + ": the rows round this bail would take more than " + std::to_string(kMaxStones) +
                     " stones; no stones were set (give larger stones or a smaller bail)");
            return false;
        }
        std::vector<double> positions;
        if (pave.count >= 1) positions = exactPositions(run, pave.count, pave.size);
        if (positions.empty()) {
            positions = spacedAlong(run.points, p, pave.size, false);
            if (pave.count >= 1 && static_cast<long>(positions.size()) != pave.count)
                ctx.warn(id + ": " + std::to_string(pave.count) + " stones of " + fmt(pave.size) +
                         " mm do not fit on the bail's arc; placed " + std::to_string(positions.size()));
        }
        SurfaceRow row;
        for (const double s : positions) row.push_back(placeAt(shape, run, offset, s));
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return false;

    // Setting, under the loop's casting part and the stones' depth.
    RowSpec spec;
    spec.cut = pave.cut;
    spec.ratio = pave.ratio;
    spec.size = pave.size;
    spec.girdleDepth = pave.girdleDepth;
    spec.prongs = pave.prongs;
    spec.seat = pave.seat;
    spec.gap = 0;
    spec.countAsked = pave.count >= 1;
    ctx.part = shape.loopPart;
    const double savedDepth = ctx.stoneDepth;
    ctx.stoneDepth = pave.depth;
    setRows(ctx, entity, rows, spec, shape.flat ? shape.loop.up : shape.axis, false);
    ctx.stoneDepth = savedDepth;
    ctx.part = shape.tierPart;
    return true;
}

}  // namespace gw
