// Repairs that make a welded mesh manifold: duplicated triangles and sheets
// that touch along an edge.
#include <cmath>
#include <numbers>

#include "kernel/geometry/flat_map.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/union_find.h"
#include "kernel/geometry/mesh_weld_key.h"

namespace gw {

namespace {

// The slot (0, 1 or 2) of the edge a-b in triangle t, in either direction,
// or -1 when the triangle does not have that edge.
int edgeSlot(const std::vector<uint32_t>& indices, size_t t, uint32_t a, uint32_t b) {
    for (int k = 0; k < 3; ++k) {
        // Slot k runs from corner k to the next one, wrapping at the end: in triangle (4, 7, 9)
        // the edge 4-9 is slot 2.
        const uint32_t x = indices[3 * t + k], y = indices[3 * t + (k + 1) % 3];
        if ((x == a && y == b) || (x == b && y == a)) return k;
    }
    return -1;
}

// Records the two triangles as neighbours across edge a-b, writing both directions so that either
// side can look up the other. If either lacks the edge, nothing is written.
void mate(const std::vector<uint32_t>& indices, std::vector<int64_t>& mates, uint32_t t0, uint32_t t1,
          uint32_t a, uint32_t b) {
    const int s0 = edgeSlot(indices, t0, a, b), s1 = edgeSlot(indices, t1, a, b);
    if (s0 < 0 || s1 < 0) return;
    mates[3 * size_t(t0) + s0] = t1;
    mates[3 * size_t(t1) + s1] = t0;
}

// One triangle seen from the edge it hangs on: its direction around the edge in radians, and its
// unit normal from the winding.
struct Wing {
    uint32_t triangle;
    double angle;
    Vector3 normal;
};

}  // namespace

// Groups triangles by their corner set, ignoring winding, then compacts the index list in place.
// Returns the number of triangles dropped; vertices stay, even those no longer referenced.
size_t Mesh::removeDuplicateTriangles() {
    const size_t tris = triangleCount();
    // Sorted corner numbers fit the weld cell's key and hash as they are.
    FlatMap<CellKey, uint32_t, CellKeyHash> groups(tris);
    std::vector<uint32_t> groupOf(tris);
    std::vector<int8_t> sign(tris);
    std::vector<uint32_t> members, plus;
    members.reserve(tris);
    plus.reserve(tris);
    for (size_t t = 0; t < tris; ++t) {
        const uint32_t* v = &indices[3 * t];
        int first = 0;
        if (v[1] < v[first]) first = 1;
        if (v[2] < v[first]) first = 2;
        // Rotating the smallest corner to the front keeps the winding, so the order of the other
        // two gives the orientation. For (5, 2, 9) this yields m = 2, x = 9, y = 5: key {2, 5, 9}
        // and sign -1, while (2, 5, 9) has the same key and sign 1.
        const uint32_t m = v[first], x = v[(first + 1) % 3], y = v[(first + 2) % 3];
        const CellKey key{{int64_t(m), int64_t(x < y ? x : y), int64_t(x < y ? y : x)}};
        // The next free group number is offered; a key already present keeps its old one, so
        // numbers stay dense and index members and plus.
        auto [g, inserted] = groups.tryEmplace(key, uint32_t(members.size()));
        if (inserted) {
            members.push_back(0);
            plus.push_back(0);
        }
        groupOf[t] = *g;
        sign[t] = x < y ? 1 : -1;
        ++members[*g];
        if (x < y) ++plus[*g];
    }
    if (groups.size() == tris) return 0;

    // Each group keeps at most one triangle of its majority orientation; a
    // tie (an internal double wall) keeps none. The allowances are packed as
    // bit 0 for +1 and bit 1 for -1.
    std::vector<uint8_t> allowance(members.size());
    for (size_t g = 0; g < members.size(); ++g) {
        const uint32_t p = plus[g], n = members[g] - plus[g];
        // Two +1 copies against one -1 copy give 1, so one +1 triangle survives and two go.
        allowance[g] = p > n ? 1 : (n > p ? 2 : 0);
    }
    size_t out = 0;
    for (size_t t = 0; t < tris; ++t) {
        const uint32_t g = groupOf[t];
        if (members[g] >= 2) {
            const uint8_t bit = sign[t] > 0 ? 1 : 2;
            if (!(allowance[g] & bit)) continue;
            // Spending the bit makes later copies of the same orientation fail the test above, so
            // the first one in triangle order survives.
            allowance[g] &= uint8_t(~bit);
        }
        // Since out never passes t, the copy cannot overwrite a triangle still to be read, and
        // survivors keep their order.
        if (out != t) {
            indices[3 * out] = indices[3 * t];
            indices[3 * out + 1] = indices[3 * t + 1];
            indices[3 * out + 2] = indices[3 * t + 2];
        }
        ++out;
    }
    indices.resize(3 * out);
    return tris - out;
}

// Mates triangles across edges, joins the corners that stay connected through those mates, and
// gives each further group at a vertex its own copy. Returns the number of edges with four or more
// triangles that were fully paired, not the vertices added.
size_t Mesh::splitPinchedEdges() {
    const size_t tris = triangleCount();
    const size_t corners = 3 * tris;

    // Every edge's triangles, in triangle order, as one bucketed array.
    FlatMap<uint64_t, uint32_t, U64Hash> edgeIds(corners);
    std::vector<uint32_t> edgeOfCorner(corners);
    std::vector<uint32_t> start;
    start.reserve(corners + 1);
    for (size_t c = 0; c < corners; ++c) {
        const uint32_t a = indices[c], b = indices[c % 3 == 2 ? c - 2 : c + 1];
        auto [id, inserted] = edgeIds.tryEmplace(edgeKey(a, b), uint32_t(start.size()));
        if (inserted) start.push_back(0);
        edgeOfCorner[c] = *id;
        ++start[*id];
    }
    const size_t edges = start.size();
    // Turns counts into offsets: 2, 4, 2 become 0, 2, 6, and the closing 8 pushed below lets the
    // last edge read start[e + 1] too.
    uint32_t sum = 0;
    for (size_t e = 0; e < edges; ++e) {
        const uint32_t count = start[e];
        start[e] = sum;
        sum += count;
    }
    start.push_back(sum);
    // A separate write cursor per edge, because start must keep the bucket beginnings for the loop
    // over edges.
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    std::vector<uint32_t> edgeTris(corners);
    for (size_t c = 0; c < corners; ++c) edgeTris[fill[edgeOfCorner[c]]++] = uint32_t(c / 3);
    fill = {};
    edgeOfCorner = {};

    // One entry per triangle edge, indexed as 3 * triangle + slot; -1 means no neighbour, so no
    // corners are joined across that edge.
    std::vector<int64_t> mates(corners, -1);
    std::vector<Wing> wings;
    std::vector<char> used;
    size_t resolved = 0;
    constexpr double twoPi = 2 * std::numbers::pi;
    for (size_t e = 0; e < edges; ++e) {
        // Reading entry e as edge e relies on the map listing entries in insertion order, the
        // order in which the ids were given out.
        const uint64_t key = edgeIds.entries()[e].key;
        const uint32_t lo = uint32_t(key >> 32), hi = uint32_t(key & 0xffffffffu);
        const uint32_t* list = &edgeTris[start[e]];
        const size_t count = start[e + 1] - start[e];
        if (count == 2) {
            mate(indices, mates, list[0], list[1], lo, hi);
            continue;
        }
        if (count < 4 || count % 2 != 0) continue;

        // Sort the sheets around the edge by angle; each sheet leaving the
        // solid (normal against the direction of growing angle) pairs with
        // the nearest sheet entering it, so every pair bounds one wedge.
        const Point3 origin = vertex(lo);
        Vector3 axis = vertex(hi) - origin;
        if (!axis.unitize()) continue;
        // u and v span the plane across the edge, so atan2 below measures each sheet's angle
        // around the axis from lo to hi.
        const Vector3 u = axis.perpendicular().unitized();
        const Vector3 v = cross(axis, u);
        wings.clear();
        for (size_t i = 0; i < count; ++i) {
            const uint32_t* tv = &indices[3 * size_t(list[i])];
            const auto onEdge = [&](uint32_t x) { return x == lo || x == hi; };
            const uint32_t third = !onEdge(tv[2]) ? tv[2] : (!onEdge(tv[1]) ? tv[1] : tv[0]);
            const Vector3 w = vertex(third) - origin;
            // Dropping the part along the edge leaves only the direction in which the sheet points
            // away from it.
            const Vector3 perp = w - axis * dot(w, axis);
            const Point3 p0 = vertex(tv[0]);
            const Vector3 normal = cross(vertex(tv[1]) - p0, vertex(tv[2]) - p0).unitized();
            wings.push_back({list[i], std::atan2(dot(perp, v), dot(perp, u)), normal});
        }
        const auto leaving = [&](const Wing& w) {
            // The bracketed vector is the unit tangent towards growing angle; at angle 0 it is v,
            // so a normal of -v counts as leaving.
            return dot(w.normal, v * std::cos(w.angle) - u * std::sin(w.angle)) < 0;
        };
        used.assign(count, 0);
        bool complete = true;
        for (size_t i = 0; i < count && complete; ++i) {
            if (!leaving(wings[i])) continue;
            double best = 1e9;
            size_t partner = count;
            for (size_t j = 0; j < count; ++j) {
                if (used[j] || j == i || leaving(wings[j])) continue;
                // Angles lie within -pi to pi, so adding two turns keeps the fmod argument
                // positive. From 3.0 to -3.0 the step is -6 + 12.566 = 6.566, which reduces to
                // about 0.283.
                double d = std::fmod(wings[j].angle - wings[i].angle + 2 * twoPi, twoPi);
                // Rounding can put a coinciding sheet just under a full turn; it must count as
                // nearest, not farthest.
                if (d > twoPi - 1e-9) d = 0;
                if (d < best) {
                    best = d;
                    partner = j;
                }
            }
            if (partner == count) {
                complete = false;
                break;
            }
            used[partner] = 1;
            mate(indices, mates, wings[i].triangle, wings[partner].triangle, lo, hi);
        }
        if (complete) ++resolved;
    }
    // The index list is still untouched here, so returning leaves the mesh as it was.
    if (resolved == 0) return 0;

    // Corners joined across mated edges form the groups that share a vertex;
    // any vertex with more than one group is split, not only those on the
    // resolved edges.
    UnionFind groups(corners);
    // Looks the corner up by vertex number, so it works whichever way the neighbour is wound. It
    // needs the original indices, hence all joining comes before the rewriting loop.
    const auto cornerNaming = [&](size_t t, uint32_t vtx) -> size_t {
        const size_t base = 3 * t;
        if (indices[base] == vtx) return base;
        if (indices[base + 1] == vtx) return base + 1;
        if (indices[base + 2] == vtx) return base + 2;
        return base;
    };
    for (size_t t = 0; t < tris; ++t) {
        for (int s = 0; s < 3; ++s) {
            const int64_t m = mates[3 * t + s];
            if (m < 0) continue;
            const size_t c0 = 3 * t + s, c1 = 3 * t + (s + 1) % 3;
            groups.attach(uint32_t(c0), groups.root(uint32_t(cornerNaming(size_t(m), indices[c0]))));
            groups.attach(uint32_t(c1), groups.root(uint32_t(cornerNaming(size_t(m), indices[c1]))));
        }
    }
    mates = {};

    constexpr uint32_t kNone = 0xffffffffu;
    // Decided before the loop, because adding vertices changes the size of positions.
    const bool copyNormals = normals.size() == positions.size();
    std::vector<uint32_t> groupVertex(corners, kNone);
    // Sized for the original vertices only, which is enough: each corner is read before it is
    // rewritten, so no new number is looked up here.
    std::vector<char> claimed(vertexCount(), 0);
    for (size_t c = 0; c < corners; ++c) {
        const uint32_t root = groups.root(uint32_t(c));
        if (groupVertex[root] == kNone) {
            const uint32_t vtx = indices[c];
            // The first group met at a vertex keeps its number, so a vertex with a single group is
            // unchanged. With two groups at vertex 7, the second gets a new vertex at the same
            // position.
            if (!claimed[vtx]) {
                claimed[vtx] = 1;
                groupVertex[root] = vtx;
            } else {
                groupVertex[root] = addVertex(vertex(vtx));
                if (copyNormals) {
                    const float nx = normals[3 * vtx], ny = normals[3 * vtx + 1], nz = normals[3 * vtx + 2];
                    normals.push_back(nx);
                    normals.push_back(ny);
                    normals.push_back(nz);
                }
            }
        }
        indices[c] = groupVertex[root];
    }
    return resolved;
}

// Tries the repairs on a copy, leaving this mesh unchanged. Welding comes first because the later
// steps recognise shared corners by index alone.
bool Mesh::closedAfterRepair() const {
    Mesh copy;
    copy.positions = positions;
    copy.indices = indices;
    copy.weld(1e-5);
    size_t open = 0, nonManifold = 0;
    copy.edgeStats(open, nonManifold);
    if (nonManifold > 0) {
        // Duplicates go before splitting, since dropping them changes how many triangles meet at
        // an edge and may already settle the matter.
        if (copy.removeDuplicateTriangles() > 0) copy.edgeStats(open, nonManifold);
        if (open == 0 && nonManifold > 0) {
            copy.splitPinchedEdges();
            copy.edgeStats(open, nonManifold);
        }
    }
    // A mesh with no triangles left is not closed, although it has no open edges.
    return copy.triangleCount() > 0 && open == 0 && nonManifold == 0;
}

}  // namespace gw
