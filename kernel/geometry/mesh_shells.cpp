// Connected shells: pieces joined through shared vertex numbers. Meshes are
// welded before they come here, so touching shells that share a welded
// vertex count as one piece.
#include <cstdint>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_measures.h"
#include "kernel/geometry/union_find.h"

namespace gw {

namespace {

constexpr uint32_t kNone = 0xffffffffu;

// Every triangle joined, in mesh order, into a forest over the vertices.
UnionFind vertexForest(const Mesh& mesh) {
    UnionFind forest(mesh.vertexCount());
    const size_t nt = mesh.triangleCount();
    for (size_t t = 0; t < nt; ++t)
        forest.joinTriangle(mesh.indices[3 * t], mesh.indices[3 * t + 1], mesh.indices[3 * t + 2]);
    return forest;
}

}  // namespace

std::vector<Mesh> Mesh::shells() const {
    const size_t nv = vertexCount();
    const size_t nt = triangleCount();
    UnionFind forest = vertexForest(*this);

    // First pass: number the shells by first triangle and each shell's
    // vertices by first use, and count both so that every shell's arrays are
    // sized once. A vertex lies in one shell only, so one table of local
    // numbers serves all shells.
    std::vector<uint32_t> shellOfRoot(nv, kNone);
    std::vector<uint32_t> local(nv, kNone);
    std::vector<uint32_t> triShell(nt);
    std::vector<uint32_t> shellVerts, shellTris;
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t r = forest.root(indices[3 * t]);
        uint32_t s = shellOfRoot[r];
        if (s == kNone) {
            s = shellOfRoot[r] = uint32_t(shellTris.size());
            shellTris.push_back(0);
            shellVerts.push_back(0);
        }
        triShell[t] = s;
        ++shellTris[s];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = indices[3 * t + k];
            if (local[v] == kNone) local[v] = shellVerts[s]++;
        }
    }

    std::vector<Mesh> out(shellTris.size());
    for (size_t s = 0; s < out.size(); ++s) {
        out[s].positions.resize(3 * size_t(shellVerts[s]));
        out[s].indices.reserve(3 * size_t(shellTris[s]));
    }
    for (size_t v = 0; v < nv; ++v) {
        if (local[v] == kNone) continue;
        float* dst = &out[shellOfRoot[forest.root(uint32_t(v))]].positions[3 * size_t(local[v])];
        dst[0] = positions[3 * v];
        dst[1] = positions[3 * v + 1];
        dst[2] = positions[3 * v + 2];
    }
    for (size_t t = 0; t < nt; ++t)
        out[triShell[t]].addTri(local[indices[3 * t]], local[indices[3 * t + 1]], local[indices[3 * t + 2]]);
    return out;
}

// The shells are numbered by their first triangle, as shells() numbers
// them. Each volume is summed over the shell's triangles in mesh order, the
// order its own mesh holds them in, and the box takes the vertices its
// triangles use, which are the vertices its own mesh holds.
std::vector<ShellMeasure> shellMeasures(const Mesh& mesh) {
    const size_t nt = mesh.triangleCount();
    UnionFind forest = vertexForest(mesh);
    std::vector<uint32_t> shellOfRoot(mesh.vertexCount(), kNone);
    std::vector<ShellMeasure> out;
    for (size_t t = 0; t < nt; ++t) {
        const uint32_t* v = &mesh.indices[3 * t];
        uint32_t& s = shellOfRoot[forest.root(v[0])];
        if (s == kNone) {
            s = uint32_t(out.size());
            out.emplace_back();
        }
        ShellMeasure& m = out[s];
        const Point3 a = mesh.vertex(v[0]), b = mesh.vertex(v[1]), c = mesh.vertex(v[2]);
        m.volume += dot(a.asVector(), cross(b.asVector(), c.asVector()));
        m.box.grow(a);
        m.box.grow(b);
        m.box.grow(c);
    }
    for (ShellMeasure& m : out) m.volume /= 6.0;
    return out;
}

size_t Mesh::shellCount() const {
    const size_t nv = vertexCount();
    UnionFind forest = vertexForest(*this);
    std::vector<bool> used(nv, false);
    for (size_t c = 0; c < 3 * triangleCount(); ++c) used[indices[c]] = true;
    size_t count = 0;
    for (size_t v = 0; v < nv; ++v)
        if (used[v] && forest.isRoot(uint32_t(v))) ++count;
    return count;
}

std::vector<Mesh::Shell> Mesh::shellVolumes() const {
    const size_t nt = triangleCount();
    UnionFind forest = vertexForest(*this);
    std::vector<uint32_t> shellOfRoot(vertexCount(), kNone);
    std::vector<Shell> out;
    for (size_t t = 0; t < nt; ++t) {
        const Point3 a = vertex(indices[3 * t]);
        const uint32_t r = forest.root(indices[3 * t]);
        uint32_t& s = shellOfRoot[r];
        if (s == kNone) {
            s = uint32_t(out.size());
            out.push_back({0.0, a});
        }
        const Vector3 b = vertex(indices[3 * t + 1]).asVector();
        const Vector3 c = vertex(indices[3 * t + 2]).asVector();
        out[s].volume += dot(a.asVector(), cross(b, c)) / 6.0;
    }
    return out;
}

}  // namespace gw
