// Rows that follow an island's outline inward, ring after ring, with a hex
// grid in the middle when the number of outline rows is limited.
#include <algorithm>
#include <cmath>

#include "kernel/pave/loop_corners.h"
#include "kernel/pave/pave_state.h"

namespace gw {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxRings = 400;
}  // namespace

// Rotates by minus `angle`, so rows that run at `angle` in the layout lie along x in the result:
// at 90 degrees the point (0, 1) becomes (1, 0). The grid code in outlineRows turns its points
// back with the opposite signs.
Region turnRegion(const Region& region, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Region out;
    for (const Loop2& loop : region.paths) {
        Loop2 l;
        l.reserve(loop.size());
        for (const Point2& p : loop) l.push_back({c * p.x + s * p.y, -s * p.x + c * p.y});
        out.paths.push_back(std::move(l));
    }
    return out;
}

// Returns false when no centre fits inside the margin; true says nothing about how many stones
// were placed. The order matters: rings from the outside in, then the grid, then the thin parts,
// each fitting round the stones already in the hash.
bool PaveState::outlineRows(const Region& reg, double size, double spacing) {
    const double r = size / 2;
    const double p = size + params.gap;
    const double h = p * std::sqrt(3.0) / 2;
    const double s = spacing > 0 ? spacing : h;
    const Region zone = offsetRound(reg, -(r + params.margin));
    if (zone.empty()) return false;

    // Parts too narrow for rings are held back here and filled by spineRows at the end. The mask
    // keeps the outermost ring and the tight inner rings out of them.
    const Region thin = thinPartsOf(zone, s, p);
    RegionMask thinMask;
    const bool haveThin = !thin.empty();
    const bool haveMask = haveThin && thinMask.build(offsetRound(thin, 0.03), 0.02);
    const RegionMask* avoid = haveMask ? &thinMask : nullptr;

    std::vector<Region> parts;
    for (const Island& isl : islands(zone)) parts.push_back(islandRegion(isl));

    const bool concentric = params.layout == "concentric";
    // G equal to kMaxRings means rings right to the middle and no grid. A positive `spacing` or
    // the concentric layout forces this, and so does a row count below 1.
    const int G = (spacing > 0 || concentric) ? kMaxRings
                                              : (params.outlineRowCount < 1 ? kMaxRings
                                                                            : std::min(params.outlineRowCount, kMaxRings));
    for (int k = 0; k < G; ++k) {
        Loops2 loops;
        for (const Region& part : parts) {
            if (k == 0) {
                for (const Loop2& l : part.paths) loops.push_back(l);
                continue;
            }
            // Each ring is offset from the part itself, not from the ring before, so rounding does
            // not add up. The retry 0.01 shallower catches a part that closes up just at this
            // depth.
            Region in = offsetRound(part, -k * s);
            if (in.empty()) in = offsetRound(part, -(k * s - 0.01));
            for (const Loop2& l : in.paths) loops.push_back(l);
        }
        if (loops.empty()) break;
        for (const Loop2& loop : loops) {
            if (k == 0) {
                rowAlongLoop(loop, r, avoid);
                continue;
            }
            // A loop shorter than one pitch gets at most one stone, at the mean of its points,
            // which rowAlongLoop handles.
            if (concentric || loopLength(loop) < p) {
                rowAlongLoop(loop, r, nullptr);
                continue;
            }
            // Inner rings pack tight against the ring outside them rather than
            // spacing evenly: the first free spot along the loop wins.
            const LoopSample smp = sampleLoop(rotateLoop(loop, sharpestCorner(loop)), 0.01);
            for (const Point2& q : smp.points) {
                if (avoid && avoid->inside(q.x, q.y)) continue;
                if (hash.free(q.x, q.y, r, params.gap)) place(q.x, q.y, r);
            }
        }
    }

    if (G < kMaxRings) {
        // The grid starts 0.6 of a spacing inside the last ring: with G = 2 and s = 1 the inset is
        // 1.6.
        const Region inner = offsetRound(zone, -((G - 1) * s + 0.6 * s));
        if (!inner.empty()) {
            const double th = params.gridAngle * kPi / 180;
            const double c = std::cos(th), sn = std::sin(th);
            const Region turned = turnRegion(inner, th);
            RegionMask mask;
            if (mask.build(turned, 0.02) && mask.cols > 0) {
                double x0, y0, x1, y1;
                turned.bounds(x0, y0, x1, y1);
                // Walks a hex grid in the turned frame and hands `fn` each point twice: turned,
                // for the mask, and turned back, for the hash. Odd rows shift by p / 2, so with p
                // = 1 and h = 0.866 slanting neighbours are also 1 apart.
                const auto forPoints = [&](double ox, double oy, auto&& fn) {
                    const long rowsN = static_cast<long>(std::floor((y1 - y0 - oy) / h)) + 1;
                    for (long j = 0; j < rowsN; ++j) {
                        const double y = y0 + oy + static_cast<double>(j) * h;
                        if (y > y1) break;
                        const double xs = x0 + ox + ((j & 1) ? p / 2 : 0);
                        for (long m = 0;; ++m) {
                            const double x = xs + static_cast<double>(m) * p;
                            if (x > x1) break;
                            fn(x, y, c * x - sn * y, sn * x + c * y);
                        }
                    }
                };
                // Tries 25 shifts of the grid within one cell and keeps the first with the highest
                // count. Counting places nothing, so all shifts are judged against the same
                // stones.
                int bestCount = -1;
                double bx = 0, by = 0;
                for (int i = 0; i < 5; ++i) {
                    for (int j = 0; j < 5; ++j) {
                        const double ox = p * i / 5, oy = h * j / 5;
                        int count = 0;
                        forPoints(ox, oy, [&](double x, double y, double fx, double fy) {
                            if (mask.inside(x, y) && hash.free(fx, fy, r, params.gap)) ++count;
                        });
                        if (count > bestCount) {
                            bestCount = count;
                            bx = ox;
                            by = oy;
                        }
                    }
                }
                forPoints(bx, by, [&](double x, double y, double fx, double fy) {
                    // The exact region test runs for the winning shift alone, so fewer stones may
                    // be placed than were counted.
                    if (mask.inside(x, y) && regionContains(turned, x, y) && hash.free(fx, fy, r, params.gap))
                        place(fx, fy, r);
                });
            }
        }
    }

    if (haveThin) spineRows(thin, r, 0);
    return true;
}

}  // namespace gw
