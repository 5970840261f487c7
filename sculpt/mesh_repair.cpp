// Repair of triangle soups and freshly extracted surfaces: welding, doubled
// and non-manifold triangles, pinched edges and holes. Each operation builds
// its result aside and replaces the mesh's lists only at the end.

#include "sculpt/edge_counts.h"
#include "sculpt/fatal.h"
#include "sculpt/index_table.h"
#include "sculpt/mesh.h"
#include "sculpt/mesh_internal.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vorlik_sculpt::mesh {

namespace {

using detail::float_bits;

// Packs an undirected edge with the smaller number in the high half, so (7, 3) and (3, 7) give one
// key, and keys sort by the smaller end, then the larger. split_pinches also uses it for pairs of
// triangle numbers.
std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
    if (a > b) std::swap(a, b);
    return std::uint64_t(a) << 32 | b;
}

// Tests the sides in the triangle's own winding: (4, 9, 2) has 9 -> 2 and 2 -> 4, but not 2 -> 9.
bool has_directed_edge(const Triangle& t, std::uint32_t a, std::uint32_t b) {
    return (t[0] == a && t[1] == b) || (t[1] == a && t[2] == b) || (t[2] == a && t[0] == b);
}

/// Keeps the triangles `keep` accepts, in order; swaps them in when any went.
template <class Keep>
std::size_t keep_triangles(Mesh& m, Keep&& keep) {
    // `keep` runs for each triangle before any member changes, so the callers' lambdas can read
    // the mesh by its old triangle numbers.
    std::vector<Triangle> kept;
    kept.reserve(m.triangles.size());
    for (std::size_t t = 0; t < m.triangles.size(); ++t)
        if (keep(t)) kept.push_back(m.triangles[t]);
    const std::size_t removed = m.triangles.size() - kept.size();
    if (removed == 0) return 0;
    // Room for the padding first: after the swap nothing may throw.
    m.normals.reserve(std::max(m.normals.size(), m.positions.size()));
    m.mask.reserve(std::max(m.mask.size(), m.positions.size()));
    m.triangles = std::move(kept);
    // Cached adjacency names triangles by number, and those numbers have just shifted.
    m.topology_cache.reset();
    m.pad_vertex_lists();
    return removed;
}

}  // namespace

// Corners are compared sorted, so rotation and winding do not matter: (1, 2, 3) and (3, 2, 1)
// count as the same triangle. Every copy of a repeated triangle goes, none is left in its place.
// Returns how many were removed.
std::size_t Mesh::drop_doubled() {
    const std::size_t tc = triangles.size();
    if (tc >= 0xFFFFFFFFu) programming_error("too many triangles");
    detail::IndexTable table(tc);
    std::vector<std::uint32_t> representative(tc);
    std::vector<std::uint32_t> uses(tc, 0);
    const auto sorted = [](Triangle t) {
        std::sort(t.begin(), t.end());
        return t;
    };
    for (std::size_t t = 0; t < tc; ++t) {
        const Triangle s = sorted(triangles[t]);
        // Yields the number of the first triangle with these corners, or t itself when they are
        // new, so uses[r] ends as the size of the whole group.
        const std::uint32_t r = table.find_or_insert(
            detail::hash3(s[0], s[1], s[2]), [&](std::uint32_t o) { return sorted(triangles[o]) == s; },
            static_cast<std::uint32_t>(t));
        representative[t] = r;
        ++uses[r];
    }
    return keep_triangles(*this, [&](std::size_t t) { return uses[representative[t]] == 1; });
}

// The counts are taken once, before anything goes, so the result does not depend on triangle
// order: three triangles on one edge are all removed, not just the third.
std::size_t Mesh::cut_nonmanifold() {
    const EdgeCounts counts(positions.size(), triangles);
    return keep_triangles(*this, [&](std::size_t t) {
        const Triangle& tri = triangles[t];
        return counts.count(tri[0], tri[1]) <= 2 && counts.count(tri[1], tri[2]) <= 2 &&
               counts.count(tri[2], tri[0]) <= 2;
    });
}

// Separates sheets that touch along an edge by giving them vertices of their own. The faces round
// each edge used three or more times are paired by angle, then the triangles round each end of
// such an edge are grouped, and each group but one moves to a copy of the vertex. No triangle is
// added or removed; returns the number of vertices added.
std::size_t Mesh::split_pinches() {
    const std::size_t vc = positions.size();
    const EdgeCounts counts(vc, triangles);

    std::vector<std::uint64_t> edges;  // ascending (a, b), a < b, used 3+ times
    counts.for_each([&](std::uint32_t a, std::uint32_t b, std::uint32_t n) {
        if (n >= 3 && a != b) edges.push_back(std::uint64_t(a) << 32 | b);
    });
    if (edges.empty()) return 0;

    std::vector<std::vector<std::uint32_t>> faces(edges.size());
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const Triangle& tri = triangles[t];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = tri[k], b = tri[(k + 1) % 3];
            if (a == b || counts.count(a, b) < 3) continue;
            // The binary search relies on `edges` being ascending and packed the same way as
            // edge_key.
            const auto it = std::lower_bound(edges.begin(), edges.end(), edge_key(a, b));
            faces[it - edges.begin()].push_back(static_cast<std::uint32_t>(t));
        }
    }

    // Pair the faces round each edge that belong to one sheet: sorted by
    // angle about the edge, neighbours of opposite orientation are the two
    // sides of one solid.
    std::vector<std::uint64_t> pairs;
    for (std::size_t e = 0; e < edges.size(); ++e) {
        const auto a = static_cast<std::uint32_t>(edges[e] >> 32);
        const auto b = static_cast<std::uint32_t>(edges[e]);
        struct Face {
            std::uint32_t index;
            std::uint32_t third;
            float angle;
        };
        std::vector<Face> round;
        for (std::uint32_t f : faces[e]) {
            const Triangle& tri = triangles[f];
            // A degenerate triangle on the edge has no third corner and no
            // angle; it takes no part in the pairing.
            const std::uint32_t* third =
                std::find_if(tri.begin(), tri.end(), [&](std::uint32_t c) { return c != a && c != b; });
            if (third != tri.end()) round.push_back({f, *third, 0.0f});
        }
        const std::size_t n = round.size();
        if (n == 0) continue;
        const Vec3 pa = positions[a];
        const Vec3 axis = normalized_or_zero(positions[b] - pa);
        // The first face's third corner, with its part along the edge taken out, sets angle 0; w
        // completes the frame. Angles thus differ between edges by an arbitrary turn, and only
        // their cyclic order matters.
        const Vec3 d0 = positions[round[0].third] - pa;
        const Vec3 u = normalized_or_zero(d0 - axis * dot(axis, d0));
        const Vec3 w = cross(axis, u);
        for (Face& f : round) {
            const Vec3 d = positions[f.third] - pa;
            f.angle = std::atan2(dot(d, w), dot(d, u));
        }
        // Comparing total order keys keeps the ordering strict even if an angle is NaN, which a
        // plain < would not. Equal angles stay in triangle order.
        std::stable_sort(round.begin(), round.end(), [](const Face& x, const Face& y) {
            return detail::total_order_key(x.angle) < detail::total_order_key(y.angle);
        });
        std::vector<char> forward(n);
        for (std::size_t i = 0; i < n; ++i) forward[i] = has_directed_edge(triangles[round[i].index], a, b);
        // A face with a -> b faces towards rising angle: it ends a solid's
        // wedge; one without it starts one. Pairing from a start followed
        // by an end pairs the two sides of each solid, not the two sides of
        // the gap between solids, whichever face happens to have angle 0.
        std::size_t start = 0;
        // Looks for a start directly followed by an end, wrapping round. With forward = 1, 0, 1, 0
        // this gives start = 1, and the loop below pairs faces 1 with 2 and 3 with 0.
        for (std::size_t i = 0; i < n; ++i)
            if (!forward[i] && forward[(i + 1) % n]) {
                start = i;
                break;
            }
        // With an odd n the last face stays unpaired. Neighbours of equal orientation are passed
        // over too, which also covers the case where no start was found and `start` is still 0.
        for (std::size_t k = 0; k < n / 2; ++k) {
            const std::size_t i = (start + 2 * k) % n, j = (start + 2 * k + 1) % n;
            if (forward[i] != forward[j]) pairs.push_back(edge_key(round[i].index, round[j].index));
        }
    }
    // Sorted for the binary search in `paired`. Two faces sharing several such edges can be paired
    // more than once, hence the removal of repeats.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    const auto paired = [&](std::uint32_t f, std::uint32_t g) {
        return std::binary_search(pairs.begin(), pairs.end(), edge_key(f, g));
    };

    // Just the ends of the overused edges are examined; a vertex that lies on several of them is
    // listed once.
    std::vector<std::uint32_t> candidates;
    candidates.reserve(edges.size() * 2);
    for (std::uint64_t e : edges) {
        candidates.push_back(static_cast<std::uint32_t>(e >> 32));
        candidates.push_back(static_cast<std::uint32_t>(e));
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    // The adjacency describes the mesh before splitting and stays usable throughout, because
    // changes go into `tris`, where triangles keep their numbers and only corners are renamed.
    const auto topo = topology();
    std::vector<Triangle> tris = triangles;
    std::vector<std::uint32_t> copied_from;  // source vertex of each new vertex
    std::vector<std::uint32_t> parent;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> made;  // (root, new vertex)
    for (std::uint32_t v : candidates) {
        const std::uint32_t* L = topo->vertex_triangles.data() + topo->triangle_offsets[v];
        const std::size_t m = topo->triangle_offsets[v + 1] - topo->triangle_offsets[v];
        if (m == 0) continue;
        parent.resize(m);
        for (std::size_t i = 0; i < m; ++i) parent[i] = static_cast<std::uint32_t>(i);
        // Union-find over positions in L, not triangle numbers; each lookup shortens the chain it
        // walks.
        const auto root = [&](std::uint32_t i) {
            while (parent[i] != i) {
                parent[i] = parent[parent[i]];
                i = parent[i];
            }
            return i;
        };
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = i + 1; j < m; ++j) {
                const Triangle& ti = tris[L[i]];
                const Triangle& tj = tris[L[j]];
                for (std::uint32_t x : ti) {
                    if (x == v || std::find(tj.begin(), tj.end(), x) == tj.end()) continue;
                    // Two triangles at v belong together when they share a further corner x and
                    // either the edge (v, x) is used exactly twice, or the angle pairing matched
                    // them. Sharing an overused edge alone does not join them.
                    if (counts.count(v, x) == 2 || paired(L[i], L[j])) {
                        const std::uint32_t ri = root(static_cast<std::uint32_t>(i));
                        const std::uint32_t rj = root(static_cast<std::uint32_t>(j));
                        if (ri != rj) parent[ri] = rj;
                        break;
                    }
                }
            }
        // The group holding the first triangle keeps v itself, so a vertex with a single group is
        // left alone and one with three groups gains two copies. No groups merge after this point,
        // so roots can serve as group names.
        const std::uint32_t keeper = root(0);
        made.clear();
        for (std::size_t i = 0; i < m; ++i) {
            const std::uint32_t r = root(static_cast<std::uint32_t>(i));
            if (r == keeper) continue;
            auto it = std::find_if(made.begin(), made.end(), [&](const auto& e) { return e.first == r; });
            std::uint32_t target;
            if (it != made.end()) {
                target = it->second;
            } else {
                // New vertices are numbered after the existing ones in the order of copied_from:
                // with vc = 100 the first copy is 100, the next 101. The append loop below must
                // keep that order.
                target = static_cast<std::uint32_t>(vc + copied_from.size());
                copied_from.push_back(v);
                made.emplace_back(r, target);
            }
            for (std::uint32_t& c : tris[L[i]])
                if (c == v) c = target;
        }
    }
    if (copied_from.empty()) return 0;

    Mesh next;
    next.positions.reserve(vc + copied_from.size());
    next.positions = positions;
    next.normals = normals;
    next.mask = mask;
    // Padding comes before the copies so that normals[v] and mask[v] exist for each source vertex.
    next.pad_vertex_lists();
    for (std::uint32_t v : copied_from) {
        next.positions.push_back(positions[v]);
        next.normals.push_back(next.normals[v]);
        next.mask.push_back(next.mask[v]);
    }
    next.triangles = std::move(tris);
    next.update_normals();
    *this = std::move(next);
    return copied_from.size();
}

// Closes each boundary loop of 3 to `largest` sides with a fan of triangles round a new vertex at
// the mean of its corners. A square hole gains one vertex and four triangles. Returns the number
// of loops closed; with none, the mesh is untouched.
std::size_t Mesh::fill_holes(std::size_t largest) {
    const EdgeCounts counts(positions.size(), triangles);
    // Walking these lists goes against the winding of the triangles beside
    // the boundary, which is the winding the closing triangles need.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> boundary;
    for (const Triangle& t : triangles)
        for (int k = 0; k < 3; ++k) {
            // A side a -> b used by one triangle is stored as b -> a. A vertex where holes touch
            // has several entries.
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            if (counts.count(a, b) == 1) boundary[b].push_back(a);
        }
    if (boundary.empty()) return 0;
    std::vector<std::uint32_t> starts;
    starts.reserve(boundary.size());
    for (const auto& entry : boundary) starts.push_back(entry.first);
    // The map's iteration order is unspecified; sorting makes the numbering of the new vertices
    // independent of it.
    std::sort(starts.begin(), starts.end());

    std::vector<Vec3> centres;
    std::vector<Triangle> fans;
    std::vector<std::uint32_t> path;
    const std::uint32_t first_centre = static_cast<std::uint32_t>(positions.size());
    for (std::uint32_t s : starts) {
        bool next_start = false;
        while (!next_start && !boundary[s].empty()) {
            path.assign(1, s);
            std::uint32_t current = s;
            for (;;) {
                auto it = boundary.find(current);
                if (it == boundary.end() || it->second.empty()) {
                    next_start = true;  // dead end; the sides taken stay used
                    break;
                }
                const std::uint32_t next = it->second.back();
                // Taking a side uses it up, which is what makes the walk end.
                it->second.pop_back();
                const auto seen = std::find(path.begin(), path.end(), next);
                if (seen != path.end()) {
                    const std::size_t k = static_cast<std::size_t>(seen - path.begin());
                    // The walk closed at path[k], not necessarily at s, so the sides leading up to
                    // the loop are put back for a later walk. With path 5, 8, 2, 9 and next = 8, k
                    // is 1, the loop is 8, 2, 9, and 5 -> 8 is returned.
                    for (std::size_t i = 0; i < k; ++i) boundary[path[i]].push_back(path[i + 1]);
                    const std::size_t n = path.size() - k;
                    // A loop of unsuitable size gets no fan, yet its sides stay used, so it is not
                    // walked again.
                    if (n >= 3 && n <= largest) {
                        Vec3 sum;
                        for (std::size_t i = k; i < path.size(); ++i) sum += positions[path[i]];
                        const auto centre = static_cast<std::uint32_t>(first_centre + centres.size());
                        centres.push_back(sum / static_cast<float>(n));
                        for (std::size_t i = 0; i < n; ++i)
                            fans.push_back({path[k + i], path[k + (i + 1) % n], centre});
                    }
                    break;
                }
                path.push_back(next);
                current = next;
                // Gives up on this start once the path is too long. The sides taken are not put
                // back, so later starts on the same large hole soon run into a dead end.
                if (path.size() > largest + 1) {
                    next_start = true;
                    break;
                }
            }
        }
    }
    if (centres.empty()) return 0;

    Mesh next;
    next.positions = positions;
    next.normals = normals;
    next.mask = mask;
    next.pad_vertex_lists();
    next.positions.insert(next.positions.end(), centres.begin(), centres.end());
    // The centres get a placeholder normal until update_normals runs, and a mask of 0.
    next.normals.resize(next.positions.size(), Vec3{0.0f, 0.0f, 1.0f});
    next.mask.resize(next.positions.size(), 0.0f);
    next.triangles.reserve(triangles.size() + fans.size());
    next.triangles = triangles;
    next.triangles.insert(next.triangles.end(), fans.begin(), fans.end());
    next.update_normals();
    *this = std::move(next);
    return centres.size();
}

}  // namespace vorlik_sculpt::mesh
