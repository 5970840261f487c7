// Ear clipping with holes. The loops become one ring of nodes: the outer
// loop counter-clockwise, each hole clockwise and spliced in through a
// bridge (two extra nodes that repeat the bridge's ends), so the material
// is always on the left of the ring. Ears are then cut off one at a time.
//
// Strictness relaxes in steps only when a whole turn round the ring finds
// no ear: first an ear must hold no other node, not even on its border;
// then nodes on the border are allowed; then flat corners (collinear runs,
// spikes) are cut as zero-area triangles; last the most convex corner is
// cut regardless. Every cut removes a node, so the work is bounded by a few
// turns of the ring per triangle.
#include "kernel/geometry/triangulate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gw {

namespace {

constexpr size_t kEarWorkBase = size_t{1} << 27;

struct Node {
    uint32_t index;  // flat input index
    double x, y;
    uint32_t prev, next;
    bool removed = false;
};

double orient(const Node& a, const Node& b, const Node& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool samePlace(const Node& a, const Node& b) { return a.x == b.x && a.y == b.y; }

class EarClipper {
public:
    std::vector<Node> nodes;
    std::vector<std::array<uint32_t, 3>> triangles;

    // Appends one loop as a ring with repeated neighbours dropped; returns
    // the ring's first node or kNone when fewer than three nodes remain or
    // the loop has no area. `wantCcw` sets the ring's winding.
    uint32_t addRing(const std::vector<Point2>& loop, uint32_t firstIndex, bool wantCcw) {
        const size_t begin = nodes.size();
        for (size_t i = 0; i < loop.size(); ++i) {
            const Point2& p = loop[i];
            if (nodes.size() > begin && nodes.back().x == p.x && nodes.back().y == p.y) continue;
            nodes.push_back({firstIndex + static_cast<uint32_t>(i), p.x, p.y, 0, 0});
        }
        while (nodes.size() > begin + 1 && samePlace(nodes.back(), nodes[begin])) nodes.pop_back();
        const size_t n = nodes.size() - begin;
        double area = 0;
        for (size_t i = 0; i < n; ++i) {
            const Node& a = nodes[begin + i];
            const Node& b = nodes[begin + (i + 1) % n];
            area += a.x * b.y - b.x * a.y;
        }
        if (n < 3 || area == 0 || !std::isfinite(area)) {
            nodes.resize(begin);
            return kNone;
        }
        const bool reverse = (area > 0) != wantCcw;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t self = static_cast<uint32_t>(begin + i);
            const uint32_t before = static_cast<uint32_t>(begin + (i + n - 1) % n);
            const uint32_t after = static_cast<uint32_t>(begin + (i + 1) % n);
            nodes[self].prev = reverse ? after : before;
            nodes[self].next = reverse ? before : after;
        }
        return static_cast<uint32_t>(begin);
    }

    // The hole's node of greatest x (then greatest y): nothing of the
    // holes still to come lies to its right.
    uint32_t rightmost(uint32_t start) const {
        uint32_t best = start;
        uint32_t p = start;
        do {
            const Node &n = nodes[p], &b = nodes[best];
            if (n.x > b.x || (n.x == b.x && n.y > b.y)) best = p;
            p = nodes[p].next;
        } while (p != start);
        return best;
    }

    // True when the direction from node a towards (x, y) starts into the
    // material at a (on the left of the ring), borders included.
    bool locallyInside(uint32_t a, double x, double y) const {
        const Node &n = nodes[a], &pv = nodes[n.prev], &nx = nodes[n.next];
        const Vector2 d{x - n.x, y - n.y};
        if (d.x == 0 && d.y == 0) return true;
        const Vector2 toNext{nx.x - n.x, nx.y - n.y}, toPrev{pv.x - n.x, pv.y - n.y};
        if (orient(pv, n, nx) >= 0)  // convex or flat corner
            return cross(toNext, d) >= 0 && cross(d, toPrev) >= 0;
        return !(cross(toPrev, d) > 0 && cross(d, toNext) > 0);
    }

    // The ring node a hole's node m connects to: the ray from m towards +x
    // meets the nearest ring edge that it leaves the material through; the
    // edge's far end is visible from m unless ring nodes lie in the
    // triangle between m, the hit and that end, in which case the one
    // nearest in angle to the ray is.
    uint32_t bridgeTarget(uint32_t outer, uint32_t m) const {
        const Node& h = nodes[m];
        double hitX = std::numeric_limits<double>::infinity();
        uint32_t target = kNone;
        uint32_t p = outer;
        do {
            const Node &a = nodes[p], &b = nodes[a.next];
            if (a.y < b.y && a.y <= h.y && h.y <= b.y) {
                const double x = h.y == a.y ? a.x : h.y == b.y ? b.x : a.x + (h.y - a.y) * (b.x - a.x) / (b.y - a.y);
                if (x >= h.x && x < hitX) {
                    hitX = x;
                    target = h.y == a.y ? p : h.y == b.y ? a.next : (a.x >= b.x ? p : a.next);
                }
            }
            p = nodes[p].next;
        } while (p != outer);
        if (target == kNone) return kNone;
        const Node t = nodes[target];
        // When m lies on the hit edge itself (a hole touching the ring) the
        // triangle is flat and the edge's end is taken as it is.
        if (!(t.y == h.y && t.x == hitX) && hitX > h.x) {
            // Nodes inside the triangle (m, hit, target) would hide the
            // target; the one of least angle to the ray is always visible.
            double bestTan = std::numeric_limits<double>::infinity(), bestDist = bestTan;
            const Node hit{0, hitX, h.y, 0, 0};
            const bool up = orient(h, hit, t) > 0;
            uint32_t best = kNone;
            p = outer;
            do {
                const Node& q = nodes[p];
                if (p != target && q.x >= h.x) {
                    const double s1 = up ? orient(h, hit, q) : orient(hit, h, q);
                    const double s2 = up ? orient(hit, t, q) : orient(t, hit, q);
                    const double s3 = up ? orient(t, h, q) : orient(h, t, q);
                    if (s1 >= 0 && s2 >= 0 && s3 >= 0 && locallyInside(p, h.x, h.y)) {
                        const double dx = q.x - h.x, dy = std::abs(q.y - h.y);
                        const double tangent = dx > 0 ? dy / dx : (dy == 0 ? 0 : bestTan);
                        const double dist = dx * dx + dy * dy;
                        if (tangent < bestTan || (tangent == bestTan && dist < bestDist)) {
                            bestTan = tangent;
                            bestDist = dist;
                            best = p;
                        }
                    }
                }
                p = nodes[p].next;
            } while (p != outer);
            if (best != kNone) target = best;
        }
        // A place the ring passes more than once (an earlier bridge, a
        // touching loop) has one node per pass; take the pass whose corner
        // opens towards m.
        if (!locallyInside(target, h.x, h.y)) {
            p = outer;
            do {
                if (samePlace(nodes[p], nodes[target]) && locallyInside(p, h.x, h.y)) return p;
                p = nodes[p].next;
            } while (p != outer);
        }
        return target;
    }

    void splice(uint32_t p, uint32_t m) {
        const uint32_t m2 = static_cast<uint32_t>(nodes.size());
        nodes.push_back(nodes[m]);
        const uint32_t p2 = static_cast<uint32_t>(nodes.size());
        nodes.push_back(nodes[p]);
        const uint32_t mPrev = nodes[m].prev, pNext = nodes[p].next;
        nodes[m2].prev = mPrev;
        nodes[mPrev].next = m2;
        nodes[p2].next = pNext;
        nodes[pNext].prev = p2;
        nodes[p].next = m;
        nodes[m].prev = p;
        nodes[m2].next = p2;
        nodes[p2].prev = m2;
    }

    // Cells of live nodes, so an ear test looks only at nodes near it.
    void buildGrid(uint32_t start) {
        minX = minY = std::numeric_limits<double>::infinity();
        double maxX = -minX, maxY = -minY;
        size_t count = 0;
        uint32_t p = start;
        do {
            minX = std::min(minX, nodes[p].x);
            minY = std::min(minY, nodes[p].y);
            maxX = std::max(maxX, nodes[p].x);
            maxY = std::max(maxY, nodes[p].y);
            ++count;
            p = nodes[p].next;
        } while (p != start);
        side = std::max<size_t>(1, static_cast<size_t>(std::sqrt(static_cast<double>(count))));
        side = std::min<size_t>(side, 2048);
        const double span = std::max(maxX - minX, maxY - minY);
        cellSize = span > 0 ? span / static_cast<double>(side) : 1;
        cells.assign(side * side, {});
        do {
            cells[cellOf(nodes[p].x, nodes[p].y)].push_back(p);
            p = nodes[p].next;
        } while (p != start);
    }

    size_t cellCoord(double v, double lo) const {
        const double c = std::floor((v - lo) / cellSize);
        if (!(c > 0)) return 0;
        return std::min(side - 1, static_cast<size_t>(c));
    }
    size_t cellOf(double x, double y) const { return cellCoord(y, minY) * side + cellCoord(x, minX); }

    // Whether the ring leaves node q into the triangle's corner at `corner`
    // (q lies on that corner): one of q's edges starts strictly inside it.
    bool entersCorner(const Node& q, const Node& corner, const Node& before, const Node& after) const {
        for (uint32_t nb : {q.prev, q.next}) {
            const Node& o = nodes[nb];
            if (orient(corner, after, o) > 0 && orient(corner, o, before) > 0) return true;
        }
        return false;
    }

    bool isEar(uint32_t b, int level) const {
        const Node &nb = nodes[b], &na = nodes[nb.prev], &nc = nodes[nb.next];
        // A point written twice or the tip of a needle (a bridge's leftover
        // after its far side is gone) covers nothing; cutting it is safe.
        if (samePlace(na, nb) || samePlace(nb, nc) || samePlace(na, nc)) return true;
        const double area = orient(na, nb, nc);
        if (!(area > 0)) return false;
        // What is left of a ring that pinches onto itself can enclose less
        // than a corner that looks convex; such a corner is no ear.
        if (area / 2 > remaining + areaSlack) return false;
        const double x0 = std::min({na.x, nb.x, nc.x}), x1 = std::max({na.x, nb.x, nc.x});
        const double y0 = std::min({na.y, nb.y, nc.y}), y1 = std::max({na.y, nb.y, nc.y});
        const size_t cx0 = cellCoord(x0, minX), cx1 = cellCoord(x1, minX);
        const size_t cy0 = cellCoord(y0, minY), cy1 = cellCoord(y1, minY);
        for (size_t cy = cy0; cy <= cy1; ++cy)
            for (size_t cx = cx0; cx <= cx1; ++cx)
                for (uint32_t qi : cells[cy * side + cx]) {
                    ++work;
                    const Node& q = nodes[qi];
                    if (q.removed || qi == b || qi == nb.prev || qi == nb.next) continue;
                    if (q.x < x0 || q.x > x1 || q.y < y0 || q.y > y1) continue;
                    if (samePlace(q, na) || samePlace(q, nb) || samePlace(q, nc)) {
                        const Node& corner = samePlace(q, na) ? na : samePlace(q, nb) ? nb : nc;
                        const Node& before = &corner == &na ? nc : &corner == &nb ? na : nb;
                        const Node& after = &corner == &na ? nb : &corner == &nb ? nc : na;
                        if (entersCorner(q, corner, before, after)) return false;
                        continue;
                    }
                    const double s1 = orient(na, nb, q), s2 = orient(nb, nc, q), s3 = orient(nc, na, q);
                    if (s1 < 0 || s2 < 0 || s3 < 0) continue;
                    if ((s1 > 0 && s2 > 0 && s3 > 0) || level == 0) return false;
                    // On a side: harmless unless the ring goes on from q
                    // into the triangle (to the left of that side).
                    const Node& u = s1 == 0 ? na : s2 == 0 ? nb : nc;
                    const Node& v = s1 == 0 ? nb : s2 == 0 ? nc : na;
                    if (orient(u, v, nodes[q.prev]) > 0 || orient(u, v, nodes[q.next]) > 0) return false;
                }
        return true;
    }

    void cut(uint32_t b) {
        Node& n = nodes[b];
        remaining -= orient(nodes[n.prev], n, nodes[n.next]) / 2;
        triangles.push_back({nodes[n.prev].index, n.index, nodes[n.next].index});
        nodes[n.prev].next = n.next;
        nodes[n.next].prev = n.prev;
        n.removed = true;
    }

    void clip(uint32_t start, size_t live) {
        buildGrid(start);
        remaining = 0;
        uint32_t p = start;
        do {
            const Node &a = nodes[p], &b = nodes[a.next];
            remaining += (a.x * b.y - b.x * a.y) / 2;
            p = a.next;
        } while (p != start);
        areaSlack = 1e-9 * std::fabs(remaining);
        uint32_t cur = nodes[start].next;
        int level = 0;
        size_t misses = 0;
        // Long thin leftovers (a comb's spine) make every ear span most of
        // the points; past this budget the caller gets what is done.
        const size_t budget = 64 * static_cast<size_t>(live) + kEarWorkBase;
        while (live > 3) {
            if (work > budget) return;
            bool cutHere = false;
            if (level <= 1) {
                cutHere = isEar(cur, level);
            } else if (level == 2) {
                const Node &n = nodes[cur], &a = nodes[n.prev], &c = nodes[n.next];
                cutHere = orient(a, n, c) == 0;
            }
            if (cutHere) {
                // Going on two corners later keeps the triangles local
                // instead of fanning long slivers from one corner.
                const uint32_t next = nodes[nodes[cur].next].next;
                cut(cur);
                --live;
                cur = next;
                misses = 0;
                level = 0;
                continue;
            }
            cur = nodes[cur].next;
            if (++misses < live) continue;
            misses = 0;
            if (++level < 3) continue;
            // Not a simple ring: cut the most convex corner and go on.
            uint32_t best = cur;
            double bestArea = -std::numeric_limits<double>::infinity();
            p = cur;
            do {
                const double area = orient(nodes[nodes[p].prev], nodes[p], nodes[nodes[p].next]);
                if (area > bestArea) {
                    bestArea = area;
                    best = p;
                }
                p = nodes[p].next;
            } while (p != cur);
            cur = nodes[best].next;
            cut(best);
            --live;
            level = 0;
        }
        const Node& n = nodes[cur];
        triangles.push_back({nodes[n.prev].index, n.index, nodes[n.next].index});
    }

    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

private:
    std::vector<std::vector<uint32_t>> cells;
    size_t side = 1;
    double minX = 0, minY = 0, cellSize = 1;
    mutable size_t work = 0;  // nodes looked at by ear tests
    double remaining = 0;  // area the ring still encloses
    double areaSlack = 0;
};

}  // namespace

std::vector<std::array<uint32_t, 3>> triangulatePolygon(const std::vector<std::vector<Point2>>& loops) {
    if (loops.empty()) return {};
    size_t total = 0;
    for (const auto& loop : loops) {
        total += loop.size();
        for (const Point2& p : loop)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
    }
    if (total > kMaxTriangulatePoints) return {};

    EarClipper ec;
    ec.nodes.reserve(total + 2 * loops.size());
    uint32_t first = 0;
    const uint32_t outer = ec.addRing(loops[0], first, true);
    if (outer == EarClipper::kNone) return {};
    first += static_cast<uint32_t>(loops[0].size());

    std::vector<uint32_t> holes;  // each hole's rightmost node
    for (size_t h = 1; h < loops.size(); ++h) {
        const uint32_t ring = ec.addRing(loops[h], first, false);
        first += static_cast<uint32_t>(loops[h].size());
        if (ring != EarClipper::kNone) holes.push_back(ec.rightmost(ring));
    }
    // Rightmost holes first: a ray towards +x from a hole then never meets
    // a hole not yet joined.
    std::stable_sort(holes.begin(), holes.end(), [&](uint32_t a, uint32_t b) {
        const Node &na = ec.nodes[a], &nb = ec.nodes[b];
        return na.x != nb.x ? na.x > nb.x : na.y > nb.y;
    });
    for (uint32_t m : holes) {
        const uint32_t p = ec.bridgeTarget(outer, m);
        if (p != EarClipper::kNone) ec.splice(p, m);
    }
    size_t live = 0;
    uint32_t p = outer;
    do {
        ++live;
        p = ec.nodes[p].next;
    } while (p != outer);
    ec.clip(outer, live);
    return std::move(ec.triangles);
}

}  // namespace gw
