// The surface where a scalar field crosses a level, by marching tetrahedra.
//
// Every grid cube is cut into the same six tetrahedra around its main
// diagonal, so neighbouring cubes agree on the diagonals of shared faces and
// the pieces of surface meet edge to edge. Each grid edge that changes sign
// owns exactly one vertex, keyed by the edge, so the result is welded by
// construction; with a strict inside test (value > level) every surface edge
// lies in one tetrahedron face shared by two tetrahedra, which makes the
// surface a closed 2-manifold. The outer layer of samples is held at or
// below the level so that what reaches the box is capped one cell outside.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>

#include "kernel/base/cores.h"
#include "kernel/geometry/flat_map.h"
#include "kernel/geometry/solid.h"
#include "kernel/geometry/solid_impl.h"

namespace gw {

namespace {

// Samples on the grid, margin included. At 2^27 the field is evaluated some
// 134 million times, which is already minutes of work for a costly field.
constexpr double kMaxSamples = double(1u << 27);
// Samples evaluated per parallel block; bounds the memory held at once.
constexpr size_t kBlockSamples = size_t(1) << 22;
// Where a crossing may sit along its edge: keeping it off the grid points
// keeps the triangles of one grid point apart, also after a later 1e-5 weld.
constexpr double kEdgeMargin = 0.01;

struct U64Hash {
    uint64_t operator()(uint64_t k) const { return k; }
};

struct Tet {
    std::array<int, 4> corner;  // cube corner numbers: x from bit 0, y bit 1, z bit 2
};

// The six tetrahedra of a cube around its diagonal 0-7, each positively
// oriented: (v1 - v0, v2 - v0, v3 - v0) is a right-handed frame.
std::array<Tet, 6> cubeTets() {
    const int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::array<Tet, 6> tets{};
    for (int i = 0; i < 6; ++i) {
        const int a = 1 << axes[i][0], b = 1 << axes[i][1];
        Tet t{{0, a, a | b, 7}};
        // The frame's handedness is the parity of the axis order.
        const bool even = (axes[i][0] + 1) % 3 == axes[i][1];
        if (!even) std::swap(t.corner[2], t.corner[3]);
        tets[i] = t;
    }
    return tets;
}

int parity(const std::array<int, 4>& p) {
    int inversions = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (p[i] > p[j]) ++inversions;
    return inversions & 1;
}

class Marcher {
public:
    Marcher(const ScalarField& field, double level, const Point3& origin, const Vector3& step,
            std::array<size_t, 3> nodes)
        : field_(field), level_(level), origin_(origin), step_(step), n_(nodes), tets_(cubeTets()) {}

    // False when the field threw; the caller reports the failure.
    bool run(Mesh& mesh) {
        const size_t layer = n_[0] * n_[1];
        const size_t layersPerBlock = std::max<size_t>(2, kBlockSamples / std::max<size_t>(layer, 1));
        std::vector<double> values;
        size_t first = 0;  // z of values[0]
        size_t have = 0;   // layers held
        while (true) {
            // Keep the last layer held and evaluate the next block after it.
            const size_t keepFrom = have > 0 ? first + have - 1 : 0;
            const size_t end = std::min(n_[2], keepFrom + layersPerBlock);
            if (have > 0) {
                std::copy(values.end() - std::ptrdiff_t(layer), values.end(), values.begin());
                values.resize(layer);
            }
            const size_t startNew = have > 0 ? keepFrom + 1 : 0;
            values.resize((end - keepFrom) * layer);
            if (!evaluate(values, keepFrom, startNew, end)) return false;
            first = keepFrom;
            have = end - keepFrom;
            for (size_t z = first; z + 1 < first + have; ++z) march(values, first, z, mesh);
            if (end >= n_[2]) break;
        }
        return true;
    }

private:
    Point3 node(size_t i, size_t j, size_t k) const {
        return {origin_.x + step_.x * double(i), origin_.y + step_.y * double(j), origin_.z + step_.z * double(k)};
    }

    bool onBorder(size_t i, size_t j, size_t k) const {
        return i == 0 || j == 0 || k == 0 || i + 1 == n_[0] || j + 1 == n_[1] || k + 1 == n_[2];
    }

    // Fills layers [from, end) of the block starting at layer `base`, rows
    // shared out among threads.
    bool evaluate(std::vector<double>& values, size_t base, size_t from, size_t end) {
        const size_t rows = (end - from) * n_[1];
        if (rows == 0) return true;
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        const auto work = [&] {
            try {
                for (size_t r = next.fetch_add(1); r < rows && !failed.load(); r = next.fetch_add(1)) {
                    const size_t k = from + r / n_[1], j = r % n_[1];
                    double* row = &values[((k - base) * n_[1] + j) * n_[0]];
                    for (size_t i = 0; i < n_[0]; ++i) {
                        double v = field_(node(i, j, k));
                        // A field at or above the level on the grid's rim is
                        // clamped to it, so the rim counts as outside.
                        if (onBorder(i, j, k) && !(v < level_)) v = level_;
                        row[i] = v;
                    }
                }
            } catch (...) {
                failed = true;
            }
        };
        const unsigned hw = usableCores();
        const size_t count = std::min<size_t>({hw, 16, rows});
        std::vector<std::thread> pool;
        try {
            for (size_t t = 1; t < count; ++t) pool.emplace_back(work);
        } catch (...) {
            // Without more threads the calling one does the work alone.
        }
        work();
        for (std::thread& t : pool) t.join();
        return !failed.load();
    }

    uint64_t nodeIndex(size_t i, size_t j, size_t k) const { return (uint64_t(k) * n_[1] + j) * n_[0] + i; }

    // The vertex where the field crosses the level on the edge between grid
    // nodes a and b (a inside, b outside), made once per edge.
    uint32_t crossing(Mesh& mesh, const std::array<size_t, 3>& a, double va, const std::array<size_t, 3>& b,
                      double vb) {
        // An edge runs from its lower node along a nonzero 0/1 step.
        const bool aLow = a[0] <= b[0] && a[1] <= b[1] && a[2] <= b[2];
        const std::array<size_t, 3>& lo = aLow ? a : b;
        const std::array<size_t, 3>& hi = aLow ? b : a;
        const uint64_t dir = (hi[0] - lo[0]) | ((hi[1] - lo[1]) << 1) | ((hi[2] - lo[2]) << 2);
        const uint64_t key = nodeIndex(lo[0], lo[1], lo[2]) * 8 + dir;
        auto [slot, inserted] = vertices_.tryEmplace(key, uint32_t(mesh.vertexCount()));
        if (inserted) {
            double t = (level_ - va) / (vb - va);
            if (!(t >= kEdgeMargin)) t = kEdgeMargin;
            if (t > 1 - kEdgeMargin) t = 1 - kEdgeMargin;
            const Point3 pa = node(a[0], a[1], a[2]), pb = node(b[0], b[1], b[2]);
            mesh.addVertex(pa + (pb - pa) * t);
        }
        return *slot;
    }

    void march(const std::vector<double>& values, size_t base, size_t z, Mesh& mesh) {
        const auto value = [&](size_t i, size_t j, size_t k) {
            return values[((k - base) * n_[1] + j) * n_[0] + i];
        };
        for (size_t j = 0; j + 1 < n_[1]; ++j) {
            for (size_t i = 0; i + 1 < n_[0]; ++i) {
                std::array<double, 8> v;
                std::array<std::array<size_t, 3>, 8> p;
                int insideCount = 0;
                for (int c = 0; c < 8; ++c) {
                    p[c] = {i + (c & 1), j + ((c >> 1) & 1), z + ((c >> 2) & 1)};
                    v[c] = value(p[c][0], p[c][1], p[c][2]);
                    if (v[c] > level_) ++insideCount;
                }
                if (insideCount == 0 || insideCount == 8) continue;
                for (const Tet& tet : tets_) polygonise(tet, v, p, mesh);
            }
        }
    }

    void polygonise(const Tet& tet, const std::array<double, 8>& v, const std::array<std::array<size_t, 3>, 8>& p,
                    Mesh& mesh) {
        std::array<int, 4> in{}, out{};
        int ni = 0, no = 0;
        for (int s = 0; s < 4; ++s) {
            if (v[tet.corner[s]] > level_)
                in[ni++] = s;
            else
                out[no++] = s;
        }
        if (ni == 0 || ni == 4) return;
        const auto edge = [&](int sIn, int sOut) {
            const int a = tet.corner[sIn], b = tet.corner[sOut];
            return crossing(mesh, p[a], v[a], p[b], v[b]);
        };
        if (ni == 1 || ni == 3) {
            // Order the lone corner first in a positively oriented (even)
            // ordering of the tetrahedron; the triangle on its three edges in
            // that order then faces away from it.
            const int lone = ni == 1 ? in[0] : out[0];
            std::array<int, 4> order{lone, 0, 0, 0};
            int k = 1;
            for (int s = 0; s < 4; ++s)
                if (s != lone) order[k++] = s;
            if (parity(order)) std::swap(order[2], order[3]);
            uint32_t e[3];
            for (int m = 0; m < 3; ++m) e[m] = ni == 1 ? edge(lone, order[m + 1]) : edge(order[m + 1], lone);
            // Faces away from an inside corner, towards an outside one.
            if (ni == 1)
                mesh.addTri(e[0], e[1], e[2]);
            else
                mesh.addTri(e[0], e[2], e[1]);
            return;
        }
        // Two inside (a, b), two outside (c, d), (a, b, c, d) even: the quad
        // ac, ad, bd, bc faces from a-b towards c-d.
        std::array<int, 4> order{in[0], in[1], out[0], out[1]};
        if (parity(order)) std::swap(order[2], order[3]);
        const int a = order[0], b = order[1], c = order[2], d = order[3];
        const uint32_t ac = edge(a, c), ad = edge(a, d), bd = edge(b, d), bc = edge(b, c);
        // Split along the shorter diagonal for better-shaped triangles.
        const double d1 = (mesh.vertex(ac) - mesh.vertex(bd)).lengthSquared();
        const double d2 = (mesh.vertex(ad) - mesh.vertex(bc)).lengthSquared();
        if (d1 <= d2) {
            mesh.addTri(ac, ad, bd);
            mesh.addTri(ac, bd, bc);
        } else {
            mesh.addTri(ac, ad, bc);
            mesh.addTri(ad, bd, bc);
        }
    }

    const ScalarField& field_;
    double level_;
    Point3 origin_;
    Vector3 step_;
    std::array<size_t, 3> n_;
    std::array<Tet, 6> tets_;
    FlatMap<uint64_t, uint32_t, U64Hash> vertices_;
};

}  // namespace

bool levelSetGridFits(const BoundingBox& box, double edgeLength) {
    if (!box.isValid() || !(edgeLength > 0) || !std::isfinite(edgeLength)) return true;
    const Vector3 size = box.diagonal();
    const double extent[3] = {size.x, size.y, size.z};
    double samples = 1;
    for (int ax = 0; ax < 3; ++ax) {
        const double cells = std::max(1.0, std::ceil(extent[ax] / edgeLength));
        if (!(cells < kMaxSamples)) return false;
        samples *= cells + 3;
    }
    return samples <= kMaxSamples;
}

Solid levelSet(const ScalarField& field, const BoundingBox& box, double edgeLength, double level) {
    try {
        if (!field || !std::isfinite(level) || !(edgeLength > 0) || !std::isfinite(edgeLength))
            return failedSolid(Solid::Status::Failed);
        if (!box.isValid()) return Solid();
        const Vector3 size = box.diagonal();
        // Cells per axis over the box, at least one; one more cell of margin
        // on each side, so nodes = cells + 3.
        std::array<size_t, 3> nodes{};
        Vector3 step;
        double samples = 1;
        const double extent[3] = {size.x, size.y, size.z};
        double stepOf[3];
        if (!levelSetGridFits(box, edgeLength)) return failedSolid(Solid::Status::ResultTooLarge);
        for (int ax = 0; ax < 3; ++ax) {
            const double cells = std::max(1.0, std::ceil(extent[ax] / edgeLength));
            nodes[ax] = size_t(cells) + 3;
            stepOf[ax] = extent[ax] > 0 ? extent[ax] / cells : edgeLength;
            samples *= double(nodes[ax]);
        }
        step = {stepOf[0], stepOf[1], stepOf[2]};
        const Point3 origin{box.min.x - step.x, box.min.y - step.y, box.min.z - step.z};

        Mesh mesh;
        Marcher marcher(field, level, origin, step, nodes);
        if (!marcher.run(mesh)) return failedSolid(Solid::Status::Failed);
        if (mesh.empty()) return Solid();
        if (mesh.vertexCount() >= 0xffffffffu) return failedSolid(Solid::Status::ResultTooLarge);
        return makeSolid(std::move(mesh), newSolidId());
    } catch (const std::exception&) {
        return failedSolid(Solid::Status::Failed);
    }
}

}  // namespace gw
