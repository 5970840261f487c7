#include "kernel/regions/region.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <numbers>
#include <queue>
#include <utility>
#include <vector>

#include <polyclipping/clipper.hpp>
#include <tbb/parallel_for.h>

#include "kernel/base/crash_guard.h"

#include "kernel/regions/region_engine.h"
#include "kernel/regions/region_islands.h"

namespace gw {

namespace detail {

namespace {

// A right angle stays far below this, so ordinary corners keep their points.
constexpr double kMiterLimit = 4.0;
constexpr double kArcToleranceMm = 0.004;

ClipperLib::cInt toGridUnits(double v) {
    return static_cast<ClipperLib::cInt>(std::llround(v * kGridUnitsPerMm));
}

// Loops that cannot go onto the grid are dropped whole rather than mended:
// taking out single points would change the shape without a trace.
void appendToGrid(const Loops2& loops, ClipperLib::Paths& out) {
    out.reserve(out.size() + loops.size());
    for (const Loop2& loop : loops) {
        if (loop.size() < 3 || !loopFitsGrid(loop)) continue;
        ClipperLib::Path path;
        path.reserve(loop.size());
        for (const Point2& p : loop) path.emplace_back(toGridUnits(p.x), toGridUnits(p.y));
        out.push_back(std::move(path));
    }
}

Loop2 fromGrid(const ClipperLib::Path& path) {
    Loop2 loop;
    loop.reserve(path.size());
    for (const ClipperLib::IntPoint& p : path)
        loop.emplace_back(static_cast<double>(p.X) / kGridUnitsPerMm,
                          static_cast<double>(p.Y) / kGridUnitsPerMm);
    return loop;
}

ClipperLib::ClipType clipType(ClipKind kind) {
    switch (kind) {
    case ClipKind::Union: return ClipperLib::ctUnion;
    case ClipKind::Difference: return ClipperLib::ctDifference;
    case ClipKind::Intersection: return ClipperLib::ctIntersection;
    case ClipKind::Xor: return ClipperLib::ctXor;
    }
    return ClipperLib::ctUnion;
}

// The sum of the absolute turning angles at every vertex: a round join
// spends arc points in proportion to it.
double totalTurning(const ClipperLib::Paths& paths) {
    double turning = 0;
    for (const ClipperLib::Path& path : paths) {
        const std::size_t n = path.size();
        for (std::size_t i = 0; i < n; ++i) {
            const ClipperLib::IntPoint& a = path[(i + n - 1) % n];
            const ClipperLib::IntPoint& b = path[i];
            const ClipperLib::IntPoint& c = path[(i + 1) % n];
            const double ux = double(b.X - a.X), uy = double(b.Y - a.Y);
            const double vx = double(c.X - b.X), vy = double(c.Y - b.Y);
            turning += std::fabs(std::atan2(ux * vy - uy * vx, ux * vx + uy * vy));
        }
    }
    return turning;
}

// The arc tolerance in grid units, loosened only when the true one would
// make more round-join points than kMaxRoundJoinPoints.
double arcTolerance(const ClipperLib::Paths& paths, double deltaUnits) {
    const double tolerance = kArcToleranceMm * kGridUnitsPerMm;
    const double d = std::fabs(deltaUnits);
    const double turning = std::max(totalTurning(paths), 2 * std::numbers::pi);
    const double stepsPerCircleAllowed = 2 * std::numbers::pi * kMaxRoundJoinPoints / turning;
    const double sagitta = std::min(tolerance, 0.25 * d);
    const double stepsPerCircle = std::numbers::pi / std::acos(1 - sagitta / d);
    if (stepsPerCircle <= stepsPerCircleAllowed) return tolerance;
    return d * (1 - std::cos(std::numbers::pi / std::max(stepsPerCircleAllowed, 4.0)));
}

// The engine sweeps a line along y and keeps every edge that crosses it
// active, so a long row of lettering keeps thousands of edges active at
// every step and the work grows with the square of its length. Such input
// is turned on its side for the engine and back afterwards. Small or tall
// input runs as it is, so its loops keep the order and start points they
// have always had.
constexpr std::size_t kSidewaysPoints = 20000;

bool wantsSideways(std::initializer_list<const ClipperLib::Paths*> groups) {
    std::size_t points = 0;
    ClipperLib::cInt minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool first = true;
    for (const ClipperLib::Paths* paths : groups)
        for (const ClipperLib::Path& path : *paths)
            for (const ClipperLib::IntPoint& p : path) {
                ++points;
                if (first) minX = maxX = p.X, minY = maxY = p.Y, first = false;
                minX = std::min(minX, p.X), maxX = std::max(maxX, p.X);
                minY = std::min(minY, p.Y), maxY = std::max(maxY, p.Y);
            }
    return points >= kSidewaysPoints && double(maxX - minX) > 2.0 * double(maxY - minY);
}

// Exchanges x and y and reverses each loop, so loops keep their sense of
// turning; doing it twice gives the input back.
void turnSideways(ClipperLib::Paths& paths) {
    for (ClipperLib::Path& path : paths) {
        for (ClipperLib::IntPoint& p : path) std::swap(p.X, p.Y);
        std::reverse(path.begin(), path.end());
    }
}

void turnSideways(ClipperLib::PolyTree& tree) {
    std::vector<ClipperLib::PolyNode*> stack{&tree};
    while (!stack.empty()) {
        ClipperLib::PolyNode* node = stack.back();
        stack.pop_back();
        for (ClipperLib::IntPoint& p : node->Contour) std::swap(p.X, p.Y);
        std::reverse(node->Contour.begin(), node->Contour.end());
        for (ClipperLib::PolyNode* child : node->Childs) stack.push_back(child);
    }
}

}  // namespace

JoinKind joinKindFromText(const std::string& join) {
    if (join == "miter") return JoinKind::Miter;
    if (join == "square") return JoinKind::Square;
    return JoinKind::Round;
}

bool loopFitsGrid(const Loop2& loop) {
    return std::all_of(loop.begin(), loop.end(), [](const Point2& p) {
        return std::fabs(p.x) <= kMaxCoordinate && std::fabs(p.y) <= kMaxCoordinate;
    });
}

struct RegionEngine::Impl {
    ClipperLib::Paths subject;
    ClipperLib::Paths clip;

    // Collinear points are kept, as callers that walk loops expect the
    // corners they put in to survive a clean-up.
    bool run(ClipKind kind, FillKind fill, ClipperLib::Paths* flat, ClipperLib::PolyTree* tree) {
        const ClipperLib::PolyFillType rule =
            fill == FillKind::EvenOdd ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero;
        try {
            const bool sideways = wantsSideways({&subject, &clip});
            ClipperLib::Paths turnedSubject, turnedClip;
            if (sideways) {
                turnedSubject = subject, turnedClip = clip;
                turnSideways(turnedSubject);
                turnSideways(turnedClip);
            }
            ClipperLib::Clipper clipper(ClipperLib::ioPreserveCollinear);
            clipper.AddPaths(sideways ? turnedSubject : subject, ClipperLib::ptSubject, true);
            clipper.AddPaths(sideways ? turnedClip : clip, ClipperLib::ptClip, true);
            const bool done = flat ? clipper.Execute(clipType(kind), *flat, rule, rule)
                                   : clipper.Execute(clipType(kind), *tree, rule, rule);
            if (done && sideways) {
                if (flat) turnSideways(*flat);
                else turnSideways(*tree);
            }
            return done;
        } catch (const std::exception&) {
            // Input is on the grid and in range, so this is an engine
            // failure; the operation gives the empty region.
            return false;
        }
    }
};

RegionEngine::RegionEngine() : impl_(std::make_unique<Impl>()) {}
RegionEngine::~RegionEngine() = default;

void RegionEngine::addSubject(const Loops2& loops) { appendToGrid(loops, impl_->subject); }
void RegionEngine::addClip(const Loops2& loops) { appendToGrid(loops, impl_->clip); }

void RegionEngine::inflateSubject(double delta, JoinKind join) {
    ClipperLib::Paths& subject = impl_->subject;
    if (!std::isfinite(delta) || std::fabs(delta) > kMaxOffset) {
        subject.clear();
        return;
    }
    const double units = delta * kGridUnitsPerMm;
    const ClipperLib::JoinType type = join == JoinKind::Miter    ? ClipperLib::jtMiter
                                      : join == JoinKind::Square ? ClipperLib::jtSquare
                                                                 : ClipperLib::jtRound;
    ClipperLib::Paths grown;
    try {
        // An offset ends with a union, so it too is run on its side when wide.
        const bool sideways = wantsSideways({&subject});
        if (sideways) turnSideways(subject);
        ClipperLib::ClipperOffset offset(kMiterLimit, arcTolerance(subject, units));
        offset.AddPaths(subject, type, ClipperLib::etClosedPolygon);
        offset.Execute(grown, units);
        if (sideways) turnSideways(grown);
    } catch (const std::exception&) {
        grown.clear();
    }
    subject = std::move(grown);
}

Loops2 RegionEngine::subjectLoops() const {
    Loops2 loops;
    loops.reserve(impl_->subject.size());
    for (const ClipperLib::Path& path : impl_->subject) loops.push_back(fromGrid(path));
    return loops;
}

Loops2 RegionEngine::execute(ClipKind clip, FillKind fill) {
    ClipperLib::Paths out;
    Loops2 loops;
    if (!impl_->run(clip, fill, &out, nullptr)) return loops;
    loops.reserve(out.size());
    for (const ClipperLib::Path& path : out) loops.push_back(fromGrid(path));
    return loops;
}

RegionTree RegionEngine::executeTree(ClipKind clip, FillKind fill) {
    RegionTree tree;
    ClipperLib::PolyTree out;
    if (!impl_->run(clip, fill, nullptr, &out)) return tree;
    // Walked with an explicit stack: nesting depth is set by the input.
    std::vector<std::pair<const ClipperLib::PolyNode*, std::size_t>> stack{{&out, 0}};
    while (!stack.empty()) {
        const auto [node, index] = stack.back();
        stack.pop_back();
        for (const ClipperLib::PolyNode* child : node->Childs) {
            const std::size_t childIndex = tree.nodes.size();
            tree.nodes.push_back({fromGrid(child->Contour), {}});
            tree.nodes[index].children.push_back(childIndex);
            stack.emplace_back(child, childIndex);
        }
    }
    return tree;
}

}  // namespace detail

using detail::ClipKind;
using detail::FillKind;
using detail::RegionEngine;

double loopArea(const Loop2& loop) {
    const std::size_t n = loop.size();
    if (n < 3) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point2& p = loop[i];
        const Point2& q = loop[(i + 1) % n];
        sum += (p.y + q.y) * (p.x - q.x);
    }
    return 0.5 * sum;
}

double Region::area() const {
    double sum = 0;
    for (const Loop2& loop : paths) sum += loopArea(loop);
    return sum;
}

void Region::bounds(double& minX, double& minY, double& maxX, double& maxY) const {
    minX = minY = 1e300;
    maxX = maxY = -1e300;
    for (const Loop2& loop : paths) {
        for (const Point2& p : loop) {
            minX = std::min(minX, p.x);
            minY = std::min(minY, p.y);
            maxX = std::max(maxX, p.x);
            maxY = std::max(maxY, p.y);
        }
    }
}

namespace {

Region runBoolean(const Region& a, const Region& b, ClipKind kind) {
    RegionEngine engine;
    engine.addSubject(a.paths);
    engine.addClip(b.paths);
    return Region{engine.execute(kind, FillKind::NonZero)};
}

Region cleaned(const Loops2& loops) {
    RegionEngine engine;
    engine.addSubject(loops);
    return Region{engine.execute(ClipKind::Union, FillKind::NonZero)};
}

// Squared distance from p to the line through a and b (to a itself when a
// and b coincide).
double deviationSquared(const Point2& p, const Point2& a, const Point2& b) {
    const Vector2 ab = b - a;
    const Vector2 ap = p - a;
    const double len2 = ab.lengthSquared();
    if (len2 == 0) return ap.lengthSquared();
    const double c = cross(ab, ap);
    return c * c / len2;
}

// Drops, smallest deviation first, every vertex that lies within the
// tolerance of the line through its current neighbours, re-measuring the
// neighbours after each drop. Smallest first keeps the loop closest to its
// shape when dropping one point would bring the next within tolerance.
Loop2 simplifyLoop(const Loop2& loop, double tolerance) {
    const std::size_t n = loop.size();
    if (n < 4 || !(tolerance > 0)) return loop;
    const double tol2 = tolerance * tolerance;
    std::vector<std::size_t> prev(n), next(n);
    std::vector<double> dev(n);
    std::vector<bool> gone(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        prev[i] = (i + n - 1) % n;
        next[i] = (i + 1) % n;
    }
    using Entry = std::pair<double, std::size_t>;  // ties broken by index: deterministic
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (std::size_t i = 0; i < n; ++i) {
        dev[i] = deviationSquared(loop[i], loop[prev[i]], loop[next[i]]);
        if (dev[i] <= tol2) queue.emplace(dev[i], i);
    }
    std::size_t left = n;
    while (!queue.empty() && left > 3) {
        const auto [d, i] = queue.top();
        queue.pop();
        if (gone[i] || d != dev[i]) continue;  // stale entry
        gone[i] = true;
        --left;
        const std::size_t p = prev[i], q = next[i];
        next[p] = q;
        prev[q] = p;
        for (const std::size_t k : {p, q}) {
            dev[k] = deviationSquared(loop[k], loop[prev[k]], loop[next[k]]);
            if (dev[k] <= tol2) queue.emplace(dev[k], k);
        }
    }
    Loop2 out;
    out.reserve(left);
    for (std::size_t i = 0; i < n; ++i)
        if (!gone[i]) out.push_back(loop[i]);
    return out;
}

// The engine sweeps a line across all loops at once and keeps every edge
// that line crosses in one list, so its time grows with the product of the
// number of sweep stops and that list's length: a line of lettering, every
// letter crossed at every height, is its worst case. Loops whose boxes,
// grown by `reach`, overlap nothing else cannot affect one another, so each
// such group runs on its own, on whichever thread is free, and the results
// are joined. Groups come in the order of their first loops, so the output
// stays deterministic.
template <class Run>
Region runPerGroup(const Loops2& loops, double reach, Run run) {
    const std::size_t n = loops.size();
    if (n < 2) return Region{run(loops)};
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> boxes(n);
    for (std::size_t i = 0; i < n; ++i) {
        Box b{1e300, 1e300, -1e300, -1e300};
        for (const Point2& p : loops[i]) {
            b.x0 = std::min(b.x0, p.x);
            b.y0 = std::min(b.y0, p.y);
            b.x1 = std::max(b.x1, p.x);
            b.y1 = std::max(b.y1, p.y);
        }
        // A little more than the reach, so boxes that touch after rounding
        // to the grid still count as meeting.
        const double grow = reach + 2.0 / detail::kGridUnitsPerMm;
        boxes[i] = {b.x0 - grow, b.y0 - grow, b.x1 + grow, b.y1 + grow};
    }
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return boxes[a].x0 < boxes[b].x0 || (boxes[a].x0 == boxes[b].x0 && a < b);
    });
    std::vector<std::size_t> parent(n);
    for (std::size_t i = 0; i < n; ++i) parent[i] = i;
    auto root = [&](std::size_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    };
    // Sweep in x: a box meets only the open boxes that have not ended yet.
    std::vector<std::size_t> open;
    for (std::size_t i : order) {
        const Box& b = boxes[i];
        std::erase_if(open, [&](std::size_t j) { return boxes[j].x1 < b.x0; });
        for (std::size_t j : open) {
            if (boxes[j].y0 <= b.y1 && b.y0 <= boxes[j].y1) {
                const std::size_t ri = root(i), rj = root(j);
                if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
            }
        }
        open.push_back(i);
    }
    std::vector<std::size_t> groupOf(n, n);
    std::vector<Loops2> groups;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = root(i);
        if (groupOf[r] == n) {
            groupOf[r] = groups.size();
            groups.emplace_back();
        }
        groups[groupOf[r]].push_back(loops[i]);
    }
    if (groups.size() == 1) return Region{run(loops)};
    std::vector<Loops2> parts(groups.size());
    tbb::parallel_for(std::size_t(0), groups.size(), guardedBody([&](std::size_t g) { parts[g] = run(groups[g]); }));
    Region out;
    for (Loops2& part : parts)
        for (Loop2& loop : part) out.paths.push_back(std::move(loop));
    return out;
}

}  // namespace

Region regionFromPaths(const Loops2& loops, bool evenOdd) {
    const FillKind fill = evenOdd ? FillKind::EvenOdd : FillKind::NonZero;
    return runPerGroup(loops, 0.0, [&](const Loops2& group) {
        RegionEngine engine;
        engine.addSubject(group);
        return engine.execute(ClipKind::Union, fill);
    });
}

Region unionRegions(const Region& a, const Region& b) { return runBoolean(a, b, ClipKind::Union); }
Region differenceRegions(const Region& a, const Region& b) { return runBoolean(a, b, ClipKind::Difference); }
Region intersectRegions(const Region& a, const Region& b) { return runBoolean(a, b, ClipKind::Intersection); }
Region xorRegions(const Region& a, const Region& b) { return runBoolean(a, b, ClipKind::Xor); }

Region offsetRegion(const Region& region, double delta, const std::string& join) {
    // Offsetting by almost nothing is a plain copy: no clean-up, so loops keep
    // their order and orientation.
    if (std::fabs(delta) < 1e-9) return region;
    // An offset loop stays within |delta| of its source with round joins,
    // within √2 |delta| with squared ones and within the miter limit times
    // |delta| with mitred ones, so groups farther apart than that cannot meet.
    const detail::JoinKind kind = detail::joinKindFromText(join);
    const double reach = kind == detail::JoinKind::Round    ? 1.0
                         : kind == detail::JoinKind::Square ? std::numbers::sqrt2
                                                             : detail::kMiterLimit;
    return runPerGroup(region.paths, reach * std::fabs(delta), [&](const Loops2& loops) {
        RegionEngine engine;
        engine.addSubject(loops);
        engine.inflateSubject(delta, kind);
        return engine.subjectLoops();
    });
}

Region simplifyRegion(const Region& region, double tolerance) {
    Loops2 loops;
    loops.reserve(region.paths.size());
    for (const Loop2& loop : region.paths) loops.push_back(simplifyLoop(loop, tolerance));
    return cleaned(loops);
}

}  // namespace gw
