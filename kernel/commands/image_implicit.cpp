// Meshing implicit solids and refining meshes for the image commands.
#include "kernel/commands/image_implicit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_simplify.h"
#include "kernel/model/command_args.h"
#include "kernel/nurbs/mesh_record.h"

namespace gw {

using cmd::CommandError;

namespace {

// The edge-length scales tried in turn: simplifying can pinch a surface the
// mesher closed, and a slightly different grid usually does not.
constexpr double kScales[] = {1.0, 0.97, 1.03, 0.94, 1.06};
// How far simplification may move the surface, and how long it may let an
// edge grow, in edge lengths. Without the second bound flat and gently
// curved stretches collapse into long fans that cost minutes.
constexpr double kSimplify = 0.05;
constexpr double kLongestEdge = 4;

constexpr std::size_t kMaxTriangles = 6'000'000;
constexpr int kMaxPasses = 12;

[[noreturn]] void tooMany(const std::string& what, const std::string& command, const std::string& hint) {
    throw CommandError(command + ": too many " + what + " at this resolution (raise 'resolution' or " + hint + ")");
}

// Edges that stay unpaired after the repairs every mesh gets before it
// counts as closed (weld, duplicate walls, pinched edges); 0 when closed.
std::size_t unpairedEdges(const Mesh& mesh) {
    Mesh copy;
    copy.positions = mesh.positions;
    copy.indices = mesh.indices;
    std::size_t open = 0, nonManifold = 0;
    if (mendClosed(copy, Mend::Repair, open, nonManifold)) return 0;
    return std::max<std::size_t>(open + nonManifold, 1);
}

std::uint64_t edgeKey(std::uint32_t a, std::uint32_t b) {
    return a < b ? (std::uint64_t(a) << 32) | b : (std::uint64_t(b) << 32) | a;
}

}  // namespace

void requireLevelSetCells(const BoundingBox& box, double edgeLength, const std::string& command,
                          const std::string& hint) {
    if (!levelSetGridFits(box, kScales[0] * edgeLength)) tooMany("cells", command, hint);
}

std::unique_ptr<MeshRecord> levelSetMesh(const ScalarField& field, const BoundingBox& box, double edgeLength,
                                         const std::string& command, const std::string& hint,
                                         std::size_t& openEdges) {
    openEdges = 0;
    Mesh chosen;
    bool have = false;
    for (double scale : kScales) {
        const double edge = scale * edgeLength;
        const Solid raw = levelSet(field, box, edge);
        if (!raw.ok()) {
            // A later scale's slightly finer grid may pass the cap where the
            // first did not; the attempts already made then stand.
            if (have) break;
            if (raw.status() == Solid::Status::ResultTooLarge) tooMany("cells", command, hint);
            throw CommandError(command + ": the surface could not be meshed");
        }
        if (raw.empty()) return nullptr;
        Mesh attempt = raw.mesh();
        SimplifyOptions simplify;
        simplify.tolerance = kSimplify * edge;
        simplify.longestEdge = kLongestEdge * edge;
        simplifyMesh(attempt, simplify);
        const std::size_t unpaired = unpairedEdges(attempt);
        chosen = std::move(attempt);
        have = true;
        openEdges = unpaired;
        if (unpaired == 0) break;
    }
    return std::make_unique<MeshRecord>(toMeshRecord(chosen));
}

void warnWhenOpen(nlohmann::json& result, std::size_t openEdges) {
    if (openEdges == 0) return;
    result["warning"] =
        "the mesh is not closed (" + std::to_string(openEdges) + " open edges): mend it before casting";
}

void refineMesh(Mesh& mesh, double maxEdge, const DetailTest& wantsDetail, const std::string& command,
                const std::string& hint) {
    const double limit = maxEdge * maxEdge;
    std::vector<std::uint64_t> marked;
    std::vector<std::uint32_t> next;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const std::size_t triangles = mesh.triangleCount();
        if (triangles > kMaxTriangles) tooMany("triangles", command, hint);
        if (triangles == 0) return;

        // Mark the long edges of every picked triangle; an edge is split for
        // both triangles on it, picked or not.
        marked.clear();
        const std::vector<std::uint32_t>& idx = mesh.indices;
        for (std::size_t t = 0; t < triangles; ++t) {
            const std::uint32_t c[3] = {idx[3 * t], idx[3 * t + 1], idx[3 * t + 2]};
            const Point3 p[3] = {mesh.vertex(c[0]), mesh.vertex(c[1]), mesh.vertex(c[2])};
            if (!wantsDetail(p[0], p[1], p[2])) continue;
            for (int k = 0; k < 3; ++k)
                if ((p[(k + 1) % 3] - p[k]).lengthSquared() > limit) marked.push_back(edgeKey(c[k], c[(k + 1) % 3]));
        }
        if (marked.empty()) return;
        std::sort(marked.begin(), marked.end());
        marked.erase(std::unique(marked.begin(), marked.end()), marked.end());

        // One midpoint per marked edge, in edge order.
        const std::size_t first = mesh.vertexCount();
        if (first + marked.size() > std::numeric_limits<std::uint32_t>::max()) tooMany("triangles", command, hint);
        mesh.positions.reserve(3 * (first + marked.size()));
        for (std::uint64_t key : marked) {
            const Point3 a = mesh.vertex(std::size_t(key >> 32)), b = mesh.vertex(std::size_t(key & 0xffffffffu));
            mesh.addVertex((a + b) * 0.5);
        }
        const auto midpoint = [&](std::uint32_t a, std::uint32_t b) -> std::int64_t {
            const std::uint64_t key = edgeKey(a, b);
            const auto at = std::lower_bound(marked.begin(), marked.end(), key);
            return at != marked.end() && *at == key ? std::int64_t(first + std::size_t(at - marked.begin())) : -1;
        };

        // Split every triangle by its marked edges, keeping its winding.
        next.clear();
        next.reserve(idx.size() + 9 * marked.size());
        const auto emit = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
            next.push_back(a);
            next.push_back(b);
            next.push_back(c);
        };
        for (std::size_t t = 0; t < triangles; ++t) {
            const std::array<std::uint32_t, 3> c{idx[3 * t], idx[3 * t + 1], idx[3 * t + 2]};
            std::array<std::int64_t, 3> m{};
            int count = 0;
            for (int k = 0; k < 3; ++k) {
                m[std::size_t(k)] = midpoint(c[std::size_t(k)], c[std::size_t((k + 1) % 3)]);
                if (m[std::size_t(k)] >= 0) ++count;
            }
            const auto C = [&](int k) { return c[std::size_t(k % 3)]; };
            const auto M = [&](int k) { return std::uint32_t(m[std::size_t(k % 3)]); };
            if (count == 0) {
                emit(c[0], c[1], c[2]);
            } else if (count == 1) {
                const int k = m[0] >= 0 ? 0 : (m[1] >= 0 ? 1 : 2);
                emit(C(k), M(k), C(k + 2));
                emit(M(k), C(k + 1), C(k + 2));
            } else if (count == 2) {
                const int k = m[0] < 0 ? 0 : (m[1] < 0 ? 1 : 2);  // the edge left whole
                emit(M(k + 1), C(k + 2), M(k + 2));
                emit(C(k), C(k + 1), M(k + 1));
                emit(C(k), M(k + 1), M(k + 2));
            } else {
                emit(C(0), M(0), M(2));
                emit(M(0), C(1), M(1));
                emit(M(2), M(1), C(2));
                emit(M(0), M(1), M(2));
            }
        }
        mesh.indices.swap(next);
    }
}

}  // namespace gw
