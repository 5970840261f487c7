// The first half of the stroke planner: raster, thinning, nodes and
// branches, spur pruning and the joins that let one stroke run straight
// through each crossing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "kernel/pave/pave_state.h"
#include "kernel/pave/stroke_graph.h"
#include "kernel/regions/region_islands.h"

namespace gw {

namespace {

// Past this many raster cells (about five times what the cell size aims at)
// the region is too spread out to rasterise; the planner gives up instead of
// allocating without bound.
constexpr double kMaxCells = 6e6;

// Row-major grid of cells of side c whose corner lies at (x0, y0); a nonzero entry in on is a set
// cell. After thin the same grid holds the skeleton, and planStrokes keeps its per-cell arrays
// under the index that idx gives.
struct Raster {
    double x0 = 0, y0 = 0, c = 0;
    int cols = 0, rows = 0;
    std::vector<std::uint8_t> on;

    // Cells off the grid read as empty, so neighbours of an edge cell can be asked for without a
    // check first.
    bool at(int col, int row) const {
        return col >= 0 && row >= 0 && col < cols && row < rows && on[idx(col, row)] != 0;
    }
    std::size_t idx(int col, int row) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(cols) + static_cast<std::size_t>(col);
    }
    // The half moves from the cell's corner to its middle: with x0 = 10 and c = 0.05, column 2 has
    // its centre at 10.125.
    Point2 centre(std::size_t i) const {
        const int col = static_cast<int>(i % static_cast<std::size_t>(cols));
        const int row = static_cast<int>(i / static_cast<std::size_t>(cols));
        return {x0 + (col + 0.5) * c, y0 + (row + 0.5) * c};
    }
    void around(std::size_t i, std::uint8_t nb[8]) const {
        const int col = static_cast<int>(i % static_cast<std::size_t>(cols));
        const int row = static_cast<int>(i / static_cast<std::size_t>(cols));
        for (int k = 0; k < 8; ++k) nb[k] = at(col + kStepCol[k], row + kStepRow[k]) ? 1 : 0;
    }
    // Index of neighbour k, or -1 off the grid.
    long step(std::size_t i, int k) const {
        const int col = static_cast<int>(i % static_cast<std::size_t>(cols)) + kStepCol[k];
        const int row = static_cast<int>(i / static_cast<std::size_t>(cols)) + kStepRow[k];
        if (col < 0 || row < 0 || col >= cols || row >= rows) return -1;
        return static_cast<long>(idx(col, row));
    }
};

// Turns off the cells the outline runs through, whatever the mask said of them. Skeleton cells
// also link across corners, so without this two arms on either side of a gap thinner than a cell
// could merge.
void clearBoundary(Raster& ras, const Region& opened) {
    const auto cellOf = [&](const Point2& p, long& col, long& row) {
        col = static_cast<long>(std::floor((p.x - ras.x0) / ras.c));
        row = static_cast<long>(std::floor((p.y - ras.y0) / ras.c));
    };
    const auto clear = [&](long col, long row) {
        if (col >= 0 && row >= 0 && col < ras.cols && row < ras.rows)
            ras.on[ras.idx(static_cast<int>(col), static_cast<int>(row))] = 0;
    };
    for (const Loop2& loop : opened.paths) {
        if (loop.empty()) continue;
        long pc, pr;
        cellOf(loop[0], pc, pr);
        for (std::size_t e = 0; e < loop.size(); ++e) {
            const Point2& a = loop[e];
            const Point2& b = loop[(e + 1) % loop.size()];
            const double len = std::hypot(b.x - a.x, b.y - a.y);
            // Steps stay below 0.6 of a cell, so one step moves at most one column and one row and
            // a single corner cell fills the gap. An edge of length 1 with c = 0.05 gives n = 66.
            // The minimum of 1 keeps a zero-length edge from dividing by zero.
            const long n = std::max(1L, static_cast<long>(std::floor(len / (0.3 * ras.c))));
            for (long k = 0; k <= n; ++k) {
                const double f = static_cast<double>(k) / static_cast<double>(n);
                long col, row;
                cellOf({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f}, col, row);
                clear(col, row);
                // Keep the cleared chain 4-connected across diagonal steps.
                if (col != pc && row != pr) clear(col, pr);
                pc = col;
                pr = row;
            }
        }
    }
}

// Zhang-Suen thinning down to narrow lines, then a sweep for the corner cells it leaves. Both rely
// on nb running round the cell with side neighbours at even k and corner neighbours at odd k. A
// grid under three cells either way has no interior inside its empty ring, so it is emptied
// outright.
void thin(Raster& ras) {
    if (ras.cols < 3 || ras.rows < 3) {
        std::fill(ras.on.begin(), ras.on.end(), std::uint8_t{0});
        return;
    }
    // The mask leaves empty cells round the region; keep the outer ring
    // empty so that a set cell's neighbours are plain index offsets.
    for (int col = 0; col < ras.cols; ++col) {
        ras.on[ras.idx(col, 0)] = 0;
        ras.on[ras.idx(col, ras.rows - 1)] = 0;
    }
    for (int row = 0; row < ras.rows; ++row) {
        ras.on[ras.idx(0, row)] = 0;
        ras.on[ras.idx(ras.cols - 1, row)] = 0;
    }
    long off[8];
    for (int k = 0; k < 8; ++k) off[k] = kStepCol[k] + static_cast<long>(kStepRow[k]) * ras.cols;
    const auto around = [&](std::size_t i, std::uint8_t nb[8]) {
        for (int k = 0; k < 8; ++k) nb[k] = ras.on[static_cast<std::size_t>(static_cast<long>(i) + off[k])];
    };

    // A cell with all eight neighbours set is never thinned, so each
    // sub-iteration needs to test only the cells on the border of what is
    // left; the cells next to a cleared one join the border.
    std::vector<std::size_t> border;
    // Keeps a cell from being queued twice. The flag may stay set after removal because a cleared
    // cell is not set again.
    std::vector<std::uint8_t> onBorder(ras.on.size(), 0);
    std::uint8_t nb[8];
    for (std::size_t i = 0; i < ras.on.size(); ++i) {
        if (!ras.on[i]) continue;
        around(i, nb);
        if (nb[0] + nb[1] + nb[2] + nb[3] + nb[4] + nb[5] + nb[6] + nb[7] < 8) {
            border.push_back(i);
            onBorder[i] = 1;
        }
    }
    std::vector<std::size_t> marked;
    for (bool changed = true; changed;) {
        changed = false;
        for (int sub = 0; sub < 2; ++sub) {
            // Cells are collected first and cleared together afterwards, so the tests in one
            // sub-iteration see the same grid and the result does not depend on the order of the
            // border.
            marked.clear();
            for (std::size_t i : border) {
                around(i, nb);
                int b = 0, a = 0;
                for (int k = 0; k < 8; ++k) {
                    b += nb[k];
                    if (!nb[k] && nb[(k + 1) % 8]) ++a;
                }
                // A cell with one set neighbour is a line end and must stay, or lines would shrink
                // away from their tips. a counts the empty-to-set changes round the ring; with
                // more than one run of set neighbours, removing the cell could cut the line.
                if (b < 2 || b > 6 || a != 1) continue;
                const int p2 = nb[0], p4 = nb[2], p6 = nb[4], p8 = nb[6];
                // The first sub-iteration takes a cell when p4 or p6 is empty, or when both p2 and
                // p8 are; the second swaps the two pairs. Peeling opposite sides in turn keeps a
                // line two cells wide from vanishing in one go.
                const bool ok = sub == 0 ? (p2 * p4 * p6 == 0 && p4 * p6 * p8 == 0)
                                         : (p2 * p4 * p8 == 0 && p2 * p6 * p8 == 0);
                if (ok) marked.push_back(i);
            }
            if (marked.empty()) continue;
            changed = true;
            for (std::size_t i : marked) ras.on[i] = 0;
            for (std::size_t i : marked)
                for (int k = 0; k < 8; ++k) {
                    const auto n = static_cast<std::size_t>(static_cast<long>(i) + off[k]);
                    if (ras.on[n] && !onBorder[n]) {
                        onBorder[n] = 1;
                        border.push_back(n);
                    }
                }
            border.erase(std::remove_if(border.begin(), border.end(), [&](std::size_t i) { return !ras.on[i]; }),
                         border.end());
        }
    }
    // Staircase cells the thinning leaves where a diagonal line steps, swept
    // in ascending order.
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < ras.on.size(); ++i)
        if (ras.on[i]) live.push_back(i);
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i : live) {
            if (!ras.on[i]) continue;
            around(i, nb);
            int b = 0;
            for (int k = 0; k < 8; ++k) b += nb[k];
            if (b < 2 || b > 6) continue;
            // Clearing a cell whose four sides are set would open a one-cell hole in the skeleton.
            if (nb[0] && nb[2] && nb[4] && nb[6]) continue;
            // Neighbours at 0 and 2 alone make two runs, so the thinning kept the cell, but they
            // touch each other diagonally, so pieces gives 1 and the cell can go. Neighbours at 0
            // and 4 alone give 2 and the cell stays.
            if (pieces(nb) != 1) continue;
            // Cleared at once, unlike in the thinning, so later cells of the sweep are judged
            // against the line as it now stands; two adjacent cells judged from one old view could
            // both go and break it.
            ras.on[i] = 0;
            changed = true;
        }
        if (changed)
            live.erase(std::remove_if(live.begin(), live.end(), [&](std::size_t i) { return !ras.on[i]; }), live.end());
    }
}

double polyLength(const std::vector<Point2>& pts) {
    double s = 0;
    for (std::size_t k = 1; k < pts.size(); ++k) s += std::hypot(pts[k].x - pts[k - 1].x, pts[k].y - pts[k - 1].y);
    return s;
}

// Appends b (oriented to start at the shared node) after a (oriented to end
// there), dropping b's first point.
void joinThrough(StrokeBranch& a, StrokeBranch& b, int node) {
    // a and b must be different branches that both touch node: one that is not already turned the
    // right way is reversed without a further check. Node degrees are left to the caller.
    if (a.to != node) {
        std::reverse(a.points.begin(), a.points.end());
        std::swap(a.from, a.to);
    }
    if (b.from != node) {
        std::reverse(b.points.begin(), b.points.end());
        std::swap(b.from, b.to);
    }
    // The two may meet a node of several cells at different cells; the line then runs straight
    // from a's node cell to b's second point.
    a.points.insert(a.points.end(), b.points.begin() + 1, b.points.end());
    a.to = b.to;
    a.length = polyLength(a.points);
    // b stays in the list because callers address branches by index; later loops skip it by this
    // flag.
    b.removed = true;
}

}  // namespace

// Counts, by union-find, the groups the set neighbours form when the cell itself is ignored; 0
// when none is set.
int pieces(const std::uint8_t nb[8]) {
    int parent[8];
    for (int k = 0; k < 8; ++k) parent[k] = k;
    std::function<int(int)> findRoot = [&](int k) {
        if (parent[k] != k) parent[k] = findRoot(parent[k]);
        return parent[k];
    };
    const auto unite = [&](int a, int b) {
        if (!nb[a] || !nb[b]) return;
        parent[findRoot(a)] = findRoot(b);
    };
    for (int k = 0; k < 8; ++k) unite(k, (k + 1) % 8);
    // Two side neighbours touch even when the corner between them is empty. Corner neighbours with
    // an empty side between them do not, so 1 and 3 alone count as two pieces.
    unite(0, 2);
    unite(2, 4);
    unite(4, 6);
    unite(6, 0);
    int n = 0;
    for (int k = 0; k < 8; ++k)
        if (nb[k] && findRoot(k) == k) ++n;
    return n;
}

// The order of the steps matters: degrees are counted once all branches are traced, pruning works
// on those degrees, and the joins need the pruned graph. Input that cannot be planned gives an
// empty plan, with a note when the raster was the obstacle.
StrokePlan planStrokes(const Region& region, const StrokePlanParams& params) {
    StrokePlan plan;
    if (region.paths.empty() || params.sizes.empty()) return plan;
    // Holds the region near 1.2 million cells for areas from 480 to 3000; an area of 1200 gives c
    // of about 0.0316. Beyond that c stays at 0.05 and the number of cells grows with the area.
    const double c = std::clamp(std::sqrt(std::fabs(region.area()) / 1.2e6), 0.02, 0.05);

    // Shrinking and growing back by 0.6 drops parts narrower than 1.2 and rounds outward corners,
    // which would otherwise grow skeleton arms of their own. If nothing survives, the region is
    // used as it is. Clearances are still measured against the original region.
    Region opened = offsetRound(offsetRound(region, -0.6), 0.6);
    if (opened.paths.empty()) opened = region;
    double bx0, by0, bx1, by1;
    opened.bounds(bx0, by0, bx1, by1);
    // Negated comparisons, so that NaN bounds stop here too.
    if (!(bx1 >= bx0) || !(by1 >= by0)) return plan;
    // Worked out in double before the mask is built, so a huge extent neither overflows nor gets
    // allocated. At c = 0.05 the limit is a bounding box of about 15000 square units.
    if ((std::floor((bx1 - bx0) / c) + 3) * (std::floor((by1 - by0) / c) + 3) > kMaxCells) {
        plan.note = "strokes not planned: the island is too large for the stroke raster; give a smaller region";
        return plan;
    }
    RegionMask mask;
    if (!mask.build(opened, c)) {
        plan.note = "strokes not planned: the island could not be rasterised";
        return plan;
    }
    Raster ras{mask.x0, mask.y0, c, mask.cols, mask.rows, std::move(mask.cells)};
    clearBoundary(ras, opened);
    thin(ras);

    BoundaryIndex edges;
    if (!edges.build(region, 0.5)) return plan;
    const auto bdist = [&](const Point2& p) { return edgeDistance(edges, p.x, p.y, 20); };

    const std::size_t total = ras.on.size();
    // count is the number of set neighbours: 1 marks a line end, 2 a cell along a line, more a
    // junction cell. A lone cell with 0 becomes neither node nor branch.
    std::vector<int> count(total, 0), nodeOf(total, -1);
    std::vector<std::uint8_t> visited(total, 0);
    std::uint8_t nb[8];
    for (std::size_t i = 0; i < total; ++i) {
        if (!ras.on[i]) continue;
        ras.around(i, nb);
        for (int k = 0; k < 8; ++k) count[i] += nb[k];
    }

    std::vector<StrokeNode> nodes;
    std::vector<std::size_t> stack;
    for (std::size_t i = 0; i < total; ++i) {
        if (!ras.on[i] || count[i] == 0 || count[i] == 2 || nodeOf[i] >= 0) continue;
        const int id = static_cast<int>(nodes.size());
        // Touching junction cells are flooded into one node, placed at their mean centre with the
        // largest clearance among them. An end cell stays a node by itself, because the fill does
        // not spread from a cell with count 2 or less.
        StrokeNode node;
        node.end = count[i] == 1;
        nodeOf[i] = id;
        stack.assign(1, i);
        double sx = 0, sy = 0;
        int cells = 0;
        while (!stack.empty()) {
            const std::size_t p = stack.back();
            stack.pop_back();
            const Point2 q = ras.centre(p);
            sx += q.x;
            sy += q.y;
            ++cells;
            node.clearance = std::max(node.clearance, bdist(q));
            if (count[p] <= 2) continue;
            for (int k = 0; k < 8; ++k) {
                const long n = ras.step(p, k);
                if (n < 0) continue;
                const auto u = static_cast<std::size_t>(n);
                if (ras.on[u] && count[u] > 2 && nodeOf[u] < 0) {
                    // Marked when pushed, so a cell reached from two sides enters the mean once.
                    nodeOf[u] = id;
                    stack.push_back(u);
                }
            }
        }
        node.x = sx / cells;
        node.y = sy / cells;
        nodes.push_back(node);
    }

    std::vector<StrokeBranch> branches;
    // Follows a line from start through first until it meets a node cell or has no unvisited cell
    // to go to. Node cells are not marked visited, since several branches may end in one. A line
    // from a node that runs out gets no end node, and the caller drops it.
    const auto trace = [&](std::size_t start, std::size_t first, StrokeBranch& br) {
        br.points.push_back(ras.centre(start));
        std::size_t cur = first, prev = start;
        for (;;) {
            br.points.push_back(ras.centre(cur));
            if (nodeOf[cur] >= 0) {
                br.to = nodeOf[cur];
                return;
            }
            visited[cur] = 1;
            long next = -1;
            for (int k = 0; k < 8; ++k) {
                const long n = ras.step(cur, k);
                if (n < 0) continue;
                const auto u = static_cast<std::size_t>(n);
                if (!ras.on[u] || u == prev) continue;
                // On the second step the start can still be a neighbour, and this stops the line
                // from turning straight back into it. A longer loop may return to the node it
                // left.
                if (u == start && br.points.size() <= 3) continue;
                if (visited[u] && nodeOf[u] < 0) continue;
                next = n;
                break;
            }
            if (next < 0) {
                if (br.from < 0) br.closed = true;
                return;
            }
            prev = cur;
            cur = static_cast<std::size_t>(next);
        }
    };

    std::vector<long long> touching;
    const long long N = static_cast<long long>(nodes.size());
    for (std::size_t p = 0; p < total; ++p) {
        if (!ras.on[p] || nodeOf[p] < 0) continue;
        for (int k = 0; k < 8; ++k) {
            const long n = ras.step(p, k);
            if (n < 0) continue;
            const auto q = static_cast<std::size_t>(n);
            if (!ras.on[q] || nodeOf[q] == nodeOf[p] || visited[q]) continue;
            // Touching nodes have no line cell between them to mark visited, so the pair is
            // remembered instead, smaller id first: with N = 10, nodes 3 and 7 give 37 from either
            // side. Such a branch has just two points.
            if (nodeOf[q] >= 0) {
                const long long a = std::min(nodeOf[p], nodeOf[q]), b = std::max(nodeOf[p], nodeOf[q]);
                const long long key = a * N + b;
                if (std::find(touching.begin(), touching.end(), key) != touching.end()) continue;
                touching.push_back(key);
            }
            StrokeBranch br;
            br.from = nodeOf[p];
            trace(p, q, br);
            if (br.to >= 0) branches.push_back(std::move(br));
        }
    }
    // Rings without a junction have no node to start from, so they are picked up here from an
    // unvisited cell. Marking p first makes the trace stop when it comes back round, and a count
    // of 2 guarantees a first neighbour. Rings of ten cells or fewer are dropped.
    for (std::size_t p = 0; p < total; ++p) {
        if (!ras.on[p] || visited[p] || nodeOf[p] >= 0 || count[p] != 2) continue;
        long first = -1;
        for (int k = 0; k < 8 && first < 0; ++k) {
            const long n = ras.step(p, k);
            if (n >= 0 && ras.on[static_cast<std::size_t>(n)]) first = n;
        }
        visited[p] = 1;
        StrokeBranch br;
        trace(p, static_cast<std::size_t>(first), br);
        br.closed = true;
        br.from = br.to = -1;
        if (br.points.size() > 10) branches.push_back(std::move(br));
    }

    for (StrokeBranch& br : branches) {
        br.length = polyLength(br.points);
        // A branch that returns to its own node adds two to its degree; a ring has no node and
        // adds nothing.
        if (br.from >= 0) ++nodes[static_cast<std::size_t>(br.from)].degree;
        if (br.to >= 0) ++nodes[static_cast<std::size_t>(br.to)].degree;
    }

    // A branch is a spur when its clearance discs reach little beyond the junction's own disc.
    // With c = 0.05 and a junction clearance of 1 the limit is 0.6: a point 1.5 away with
    // clearance 0.05 reaches 0.55 beyond, while at 1.6 it reaches 0.65 and the branch stays.
    // Requiring more than two branches at the junction keeps pruning from eating a plain line.
    const auto isSpur = [&](const StrokeBranch& br, int tip, int junction) {
        const StrokeNode& t = nodes[static_cast<std::size_t>(tip)];
        const StrokeNode& J = nodes[static_cast<std::size_t>(junction)];
        if (t.degree != 1 || J.degree <= 2) return false;
        double m = 0;
        for (std::size_t k = 0; k < br.points.size(); k += 2) {
            const Point2& p = br.points[k];
            m = std::max(m, bdist(p) + std::hypot(p.x - J.x, p.y - J.y) - J.clearance);
        }
        return m < 2 * c + 0.5 * J.clearance;
    };
    // Removing a spur can leave a junction with two branches; merging them makes a longer branch
    // that has to be tested again. Each change removes a branch, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (StrokeBranch& br : branches) {
            if (br.removed || br.closed || br.from < 0 || br.to < 0) continue;
            if (isSpur(br, br.from, br.to) || isSpur(br, br.to, br.from)) {
                br.removed = true;
                --nodes[static_cast<std::size_t>(br.from)].degree;
                --nodes[static_cast<std::size_t>(br.to)].degree;
                changed = true;
            }
        }
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            if (nodes[n].degree != 2) continue;
            const int id = static_cast<int>(n);
            std::vector<std::size_t> at;
            for (std::size_t b = 0; b < branches.size(); ++b)
                if (!branches[b].removed && (branches[b].from == id || branches[b].to == id)) at.push_back(b);
            // A single branch looping back to the node also gives degree 2; it has no partner to
            // join.
            if (at.size() != 2) continue;
            StrokeBranch& A = branches[at[0]];
            joinThrough(A, branches[at[1]], id);
            if (A.from == id && A.to == id) {
                A.closed = true;
                A.from = A.to = -1;
            }
            nodes[n].degree = 0;
            changed = true;
        }
    }

    // Counted before the joins, which lower the degrees.
    for (const StrokeNode& n : nodes)
        if (!n.end && n.degree > 2) ++plan.junctions;

    struct End {
        std::size_t branch;
        double dx, dy;
    };
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        StrokeNode& J = nodes[n];
        if (J.end || J.degree <= 2) continue;
        const int id = static_cast<int>(n);
        // A loop has two ends here but would yield one direction, so such a junction is left
        // unjoined. An earlier join can cause this: two branches between the same two junctions,
        // joined at the first, become a loop at the second.
        bool loopsHere = false;
        for (const StrokeBranch& br : branches)
            if (!br.removed && br.from == id && br.to == id) loopsHere = true;
        if (loopsHere) continue;
        std::vector<End> ends;
        for (std::size_t b = 0; b < branches.size(); ++b) {
            const StrokeBranch& br = branches[b];
            if (br.removed || (br.from != id && br.to != id)) continue;
            // The direction is taken beyond the junction's clearance, past the bends near the
            // node, but no further than half the branch, so that its far end does not sway it.
            const double reach = std::min(br.length / 2, J.clearance + 0.8);
            const bool forward = br.from == id;
            const std::size_t np = br.points.size();
            const auto pt = [&](std::size_t k) -> const Point2& { return forward ? br.points[k] : br.points[np - 1 - k]; };
            Point2 q = pt(0);
            if (np >= 2 && reach > 0) {
                double sum = 0;
                for (std::size_t k = 1; k < np; ++k) {
                    sum += std::hypot(pt(k).x - pt(k - 1).x, pt(k).y - pt(k - 1).y);
                    q = pt(k);
                    if (sum >= reach) break;
                }
            }
            const double len = std::hypot(q.x - J.x, q.y - J.y);
            if (len > 1e-9) ends.push_back({b, (q.x - J.x) / len, (q.y - J.y) / len});
        }
        if (ends.size() <= 2) continue;
        // Directions point away from the node, so a straight run gives -1, and a pair must be more
        // than 120 degrees apart to qualify. At a T, (1, 0) and (-1, 0) give -1 and are joined
        // while the stem stays a branch of its own.
        double best = -0.5;
        std::size_t bi = 0, bk = 0;
        bool found = false;
        for (std::size_t i = 0; i < ends.size(); ++i)
            for (std::size_t k = i + 1; k < ends.size(); ++k) {
                const double dot = ends[i].dx * ends[k].dx + ends[i].dy * ends[k].dy;
                if (dot < best) {
                    best = dot;
                    bi = i;
                    bk = k;
                    found = true;
                }
            }
        if (!found) continue;
        joinThrough(branches[ends[bi].branch], branches[ends[bk].branch], id);
        // One pair is joined per junction: a four-way crossing drops from 4 to 2, and its other
        // two branches still end here.
        J.degree -= 2;
    }

    layStrokeRows(region, params, c, edges, nodes, branches, plan);
    return plan;
}

}  // namespace gw
