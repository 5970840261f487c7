// Projectors: ray casts and nearest points on metal meshes.
#include "kernel/jewelry/stones/projector.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <oneapi/tbb/parallel_invoke.h>

#include "kernel/model/command_args.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/model.h"

namespace gw {

namespace {

// Answers nearest-point and ray queries on a triangle mesh, and gives each object of a jewelry run
// one such mesh to query. build fills a box per triangle and then a tree of boxes over a
// permutation of the triangles, so it has to run before any query. closest walks the tree while
// closestScan walks the boxes in order; both leave the exact point and normal to triangleHit, and
// ray tests the triangles without the tree. projectorFor gathers an object's metal through
// metalMeshOf on first use, and requirePlaceSurface asks the resulting projector.
constexpr double kCos20 = 0.9396926207859084;

// Leaves hold at most this many triangles; nodes of at least the second
// build their halves on two threads.
constexpr std::uint32_t kLeafSize = 4;
constexpr std::uint32_t kParallelCount = 4096;

// The nodes of a tree over count triangles.
std::uint32_t treeSize(std::uint32_t count) {
    // The split into count / 2 and the rest must match the one in buildNode, since node positions
    // are computed from this number. Ten triangles split into 5 and 5, each 5 into leaves of 2 and
    // 3, giving 1 + 3 + 3 = 7 nodes.
    return count <= kLeafSize ? 1 : 1 + treeSize(count / 2) + treeSize(count - count / 2);
}

Vector3 normalAt(const Mesh& m, std::uint32_t i) {
    return {m.normals[3 * i], m.normals[3 * i + 1], m.normals[3 * i + 2]};
}

// Squared distance, 0 inside the box. No triangle in the box can be nearer than this, which is
// what lets the searches skip whole boxes. With x running 0..2 and p.x = 5, that axis adds 3 * 3 =
// 9.
double boxDistance2(const BoundingBox& b, const Point3& p) {
    double d2 = 0;
    for (int k = 0; k < 3; ++k) {
        const double lo = b.min[k], hi = b.max[k], x = p[k];
        const double e = x < lo ? lo - x : (x > hi ? x - hi : 0.0);
        d2 += e * e;
    }
    return d2;
}

// The nearest point of triangle abc to p with its barycentric weights.
Point3 closestOnTriangle(const Point3& p, const Point3& a, const Point3& b, const Point3& c,
                         double& wa, double& wb, double& wc) {
    const Vector3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    // The regions are tried in a fixed order, corners and edges before the face, and each return
    // sets all three weights. Here p projects behind a along both edges, so the corner itself is
    // nearest.
    if (d1 <= 0 && d2 <= 0) { wa = 1; wb = wc = 0; return a; }
    const Vector3 bp = p - b;
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) { wb = 1; wa = wc = 0; return b; }
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        // d1 - d3 is the squared length of ab, so v is the fraction of the way from a to b. With
        // d1 = 3 and d3 = -1 the point lies at v = 0.75, and the weights are 0.25, 0.75 and 0.
        const double v = d1 / (d1 - d3);
        wa = 1 - v; wb = v; wc = 0;
        return a + ab * v;
    }
    const Vector3 cp = p - c;
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) { wc = 1; wa = wb = 0; return c; }
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        wa = 1 - w; wc = w; wb = 0;
        return a + ac * w;
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        wb = 1 - w; wc = w; wa = 0;
        return b + (c - b) * w;
    }
    // Only points that project inside the face get here; the three areas are scaled so that the
    // weights sum to 1.
    const double denom = 1 / (va + vb + vc);
    const double v = vb * denom, w = vc * denom;
    wa = 1 - v - w; wb = v; wc = w;
    return a + ab * v + ac * w;
}

}  // namespace

void Projector::build(Mesh m) {
    mesh = std::move(m);
    // normalAt indexes the normals by vertex just as positions are indexed, so the two arrays must
    // have equal length.
    if (mesh.normals.size() != mesh.positions.size()) mesh.computeSmoothNormals();
    boxes.clear();
    nodes_.clear();
    order_.clear();
    const std::size_t n = mesh.triangleCount();
    boxes.reserve(n);
    for (std::size_t t = 0; t < n; ++t) {
        BoundingBox b;
        // The flag is false for the first corner, which starts the box, and true for the other
        // two, which widen it.
        for (int k = 0; k < 3; ++k) b.set(mesh.vertex(mesh.indices[3 * t + k]), k > 0);
        boxes.push_back(b);
    }
    // buildNode reads order_[first] at once and needs at least one triangle; an empty nodes_ is
    // what closest takes as having no surface.
    if (n == 0) return;
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), 0u);
    // All nodes are allocated before the build because buildNode writes them by index, possibly
    // from two threads, and the vector must not move meanwhile.
    nodes_.resize(treeSize(static_cast<std::uint32_t>(n)));
    buildNode(0, 0, static_cast<std::uint32_t>(n));
}

// Nodes are laid out depth first, each node's left subtree right after it:
// a subtree's size follows from its triangle count alone, so the halves of
// a large node are built at once, into the same places as one after the
// other.
void Projector::buildNode(std::uint32_t index, std::uint32_t first, std::uint32_t count) {
    BoundingBox box = boxes[order_[first]];
    for (std::uint32_t i = 1; i < count; ++i) box.grow(boxes[order_[first + i]]);
    nodes_[index].box = box;
    if (count <= kLeafSize) {
        nodes_[index].first = first;
        nodes_[index].count = count;
        return;
    }
    const Vector3 d = box.diagonal();
    const int axis = d.x >= d.y && d.x >= d.z ? 0 : (d.y >= d.z ? 1 : 2);
    const std::uint32_t mid = first + count / 2;
    // Only a partition round the median is needed, not a full sort. The key min + max is twice the
    // box centre, which orders the same as the centre. The halves stay contiguous in order_, so a
    // leaf can name its triangles by first and count.
    std::nth_element(order_.begin() + first, order_.begin() + mid, order_.begin() + first + count,
                     [&](std::uint32_t a, std::uint32_t b) {
                         return boxes[a].min[axis] + boxes[a].max[axis] < boxes[b].min[axis] + boxes[b].max[axis];
                     });
    const std::uint32_t left = index + 1;
    // Skips the whole left subtree. For the root of ten triangles the left child is node 1, its 5
    // triangles take 3 nodes, and the right child is node 4.
    const std::uint32_t right = left + treeSize(mid - first);
    nodes_[index].left = left;
    nodes_[index].right = right;
    // The halves write separate ranges of nodes_ and order_ and only read boxes, so they need no
    // lock.
    if (count >= kParallelCount)
        tbb::parallel_invoke([&] { buildNode(left, first, mid - first); },
                             [&] { buildNode(right, mid, first + count - mid); });
    else {
        buildNode(left, first, mid - first);
        buildNode(right, mid, first + count - mid);
    }
}

double Projector::ray(const Point3& origin, const Vector3& dir, double minimum) const {
    double best = -1;
    bool any = false;
    const std::size_t n = mesh.triangleCount();
    for (std::size_t t = 0; t < n; ++t) {
        const Point3 a = mesh.vertex(mesh.indices[3 * t]);
        const Point3 b = mesh.vertex(mesh.indices[3 * t + 1]);
        const Point3 c = mesh.vertex(mesh.indices[3 * t + 2]);
        const Vector3 e1 = b - a, e2 = c - a;
        const Vector3 p = cross(dir, e2);
        const double det = dot(e1, p);
        // A determinant near 0 means the ray runs parallel to the triangle or the triangle has
        // hardly any area; dividing by it would give meaningless coordinates.
        if (std::abs(det) < 1e-12) continue;
        const Vector3 s = origin - a;
        const double u = dot(s, p) / det;
        if (u < 0 || u > 1) continue;
        const Vector3 q = cross(s, e1);
        const double v = dot(dir, q) / det;
        if (v < 0 || u + v > 1) continue;
        const double tt = dot(e2, q) / det;
        // A hit exactly at minimum does not count, so a ray starting on the surface can pass over
        // its own triangle. tt counts lengths of dir: a dir of length 2 meeting metal 6 mm away
        // gives 3.
        if (tt > minimum && (!any || tt < best)) {
            best = tt;
            any = true;
        }
    }
    return any ? best : -1;
}

// Fills the point and normal but leaves hit.distance alone; the searches compare the returned
// squares and take one root at the end.
double Projector::triangleHit(std::uint32_t t, const Point3& p, SurfaceHit& hit) const {
    const std::uint32_t ia = mesh.indices[3 * t], ib = mesh.indices[3 * t + 1], ic = mesh.indices[3 * t + 2];
    const Point3 a = mesh.vertex(ia), b = mesh.vertex(ib), c = mesh.vertex(ic);
    double wa, wb, wc;
    const Point3 q = closestOnTriangle(p, a, b, c, wa, wb, wc);
    const double d2 = (q - p).lengthSquared();
    hit.point = q;
    Vector3 n = normalAt(mesh, ia) * wa + normalAt(mesh, ib) * wb + normalAt(mesh, ic) * wc;
    Vector3 f = cross(b - a, c - a);
    const bool nOk = n.unitize();
    const bool fOk = f.unitize();
    if (nOk && fOk) {
        const double cs = dot(n, f);
        // The absolute value lets smooth normals stand even where the winding is reversed: a dot
        // of -0.99 keeps n. At 0.9, about 26 degrees apart, the face normal is used, and it is
        // flipped when the dot is negative so that it stays on the side of the vertex normals.
        hit.normal = std::abs(cs) < kCos20 ? (cs < 0 ? -f : f) : n;
    } else if (fOk) {
        hit.normal = f;
    } else {
        hit.normal = n;
    }
    return d2;
}

bool Projector::closestScan(const Point3& p, SurfaceHit& hit) const {
    double best = 1e300;
    bool any = false;
    SurfaceHit h;
    for (std::uint32_t t = 0; t < boxes.size(); ++t) {
        // A box exactly as far as the best is skipped too: triangles come in rising index order,
        // so an equal one could not replace the earlier hit.
        if (!(best > boxDistance2(boxes[t], p))) continue;
        const double d2 = triangleHit(t, p, h);
        if (d2 < best) {
            best = d2;
            hit = h;
            any = true;
        }
    }
    hit.distance = std::sqrt(best);
    return any;
}

bool Projector::closest(const Point3& p, SurfaceHit& hit) const {
    // The same answer as the walk in order: the least squared distance, the
    // lowest triangle index among equals. Boxes farther than the best so far
    // are skipped; equal ones are still visited for the tie rule.
    double best = 1e300;
    std::uint32_t bestTri = UINT32_MAX;
    SurfaceHit h;
    if (nodes_.empty()) {
        hit.distance = std::sqrt(best);
        return false;
    }
    std::uint32_t stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const Node& node = nodes_[stack[--top]];
        // Tested again on popping, because best may have shrunk since the node was pushed.
        if (boxDistance2(node.box, p) > best) continue;
        if (node.count > 0) {
            for (std::uint32_t i = 0; i < node.count; ++i) {
                const std::uint32_t t = order_[node.first + i];
                if (boxDistance2(boxes[t], p) > best) continue;
                const double d2 = triangleHit(t, p, h);
                // order_ is not in index order, so the lowest index among equal distances has to
                // be chosen explicitly.
                if (d2 < best || (d2 == best && t < bestTri)) {
                    best = d2;
                    bestTri = t;
                    hit = h;
                }
            }
            continue;
        }
        const double dl = boxDistance2(nodes_[node.left].box, p);
        const double dr = boxDistance2(nodes_[node.right].box, p);
        if (top + 2 > 128) {
            // Deeper than any balanced tree of this size gets; never reached.
            return closestScan(p, hit);
        }
        // The nearer child is pushed last and so popped first, which shrinks best early. With dl =
        // 1 and dr = 4, a hit at squared distance 2 on the left makes the right subtree drop out
        // unopened.
        if (dl <= dr) {
            stack[top++] = node.right;
            stack[top++] = node.left;
        } else {
            stack[top++] = node.left;
            stack[top++] = node.right;
        }
    }
    hit.distance = std::sqrt(best);
    return bestTri != UINT32_MAX;
}

std::string uncutPartKey(const DisplayObject& row, const std::string& partKey) {
    // A cut key is replaced as a whole: for row A at revision 3 it becomes obj:A:3. Other keys
    // pass through unchanged.
    if (partKey.rfind("cut:", 0) == 0) return "obj:" + row.id + ":" + std::to_string(row.revision);
    return partKey;
}

Mesh metalMeshOf(JewelryRun& run, const std::string& id) {
    Mesh out;
    // The loop goes on after a match, so each display row with this id adds its parts, under its
    // own transform.
    for (const DisplayObject& row : run.model.display()) {
        if (row.id != id) continue;
        const Xform xf = displayXform(row);
        for (const DisplayObject::Part& part : row.parts) {
            if (part.kind == 1) continue;
            if (const Mesh* m = run.model.mesh(uncutPartKey(row, part.key))) out.append(*m, xf);
        }
    }
    if (out.empty()) throw cmd::CommandError("object " + id + " has no surface to place on");
    return out;
}

const Projector& projectorFor(JewelryRun& run, const std::string& id) {
    auto found = run.projectors.find(id);
    if (found != run.projectors.end()) return *found->second;
    // The slot is filled before the mesh is read. If metalMeshOf throws, the empty projector
    // stays, and later calls return it instead of throwing here; closest then reports false.
    auto& slot = run.projectors[id];
    slot = std::make_shared<Projector>();
    slot->build(metalMeshOf(run, id));
    return *slot;
}

SurfaceHit requirePlaceSurface(JewelryRun& run, const std::string& id, const Point3& point) {
    SurfaceHit hit;
    if (!projectorFor(run, id).closest(point, hit))
        throw cmd::CommandError("object " + id + " has no surface to place on");
    // Only a normal pointing strictly away from toward is turned; one at right angles stays as it
    // is. The point and distance are not affected.
    if (run.towardGiven && dot(hit.normal, run.toward) < 0) hit.normal = -hit.normal;
    return hit;
}

}  // namespace gw
