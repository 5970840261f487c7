// The record behind gw::Solid, shared by the solid .cpp files only. It holds
// plain arrays, not CGAL structures: every operation converts what it needs
// for the call, so the record stays cheap to share and to move between
// threads, and CGAL stays inside the few files that run it.
#pragma once

#include <atomic>
#include <span>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"

namespace gw {

// What is known of whether a solid's surface crosses itself.
inline constexpr int kCrossingUnknown = 0;
inline constexpr int kCrossingNone = 1;
inline constexpr int kCrossingFound = 2;

struct Solid::Impl {
    Status status = Status::Ok;
    // Closed, manifold, consistently wound (outward unless the input was
    // inside out); empty for a failed or empty solid.
    Mesh mesh;
    // One id per triangle: the original solid it came from.
    std::vector<SolidId> triangleIds;
    SolidId original = 0;
    // The positions as a boolean computed them, three doubles a vertex, or
    // empty. Booleans chained on a result start from these: rounding every
    // intermediate result to float can fold the slivers a corefinement
    // leaves into crossings the next corefinement refuses.
    std::vector<double> exact;
    // Whether the surface crosses itself: kCrossingUnknown until a boolean
    // first needs to know. Results of booleans are free of crossings, and
    // moving or joining solids that stay apart keeps the answer.
    mutable std::atomic<int> crossing{kCrossingUnknown};
    // Set when the engine's last stage made this surface and showed it
    // closed with one fan of faces round every vertex: a later boolean
    // then needs to look again only where it changed the faces.
    mutable std::atomic<bool> fansChecked{false};
    BoundingBox box;
    double volume = 0;
};

// Every edge of the triangles used exactly twice, once each way, and no
// triangle naming one vertex twice: the check a mesh passes to be a solid.
bool closedByIndex(const std::vector<uint32_t>& indices);

// The vertex every corner of a mesh with `vertexCount` vertices uses once
// each pinch point (a vertex whose corners form more than one fan joined
// across edges) gets one copy per fan: the first fan keeps the vertex, the
// others get new numbers from vertexCount on, in order, and `copiedFrom`
// lists the vertex each copy stands for.
std::vector<uint32_t> fanVertices(const std::vector<uint32_t>& indices, size_t vertexCount,
                                  std::vector<uint32_t>& copiedFrom);

// The corners of a mesh grouped by the vertex they are at (corner c is
// corner c % 3 of triangle c / 3). Built in parallel: the order of the
// corners of one vertex is not fixed.
struct CornerTable {
    std::vector<uint32_t> start, corners;  // vertexCount + 1 starts
    std::span<const uint32_t> at(uint32_t v) const { return {corners.data() + start[v], corners.data() + start[v + 1]}; }
};
// `storage` is a buffer to reuse for the corners. With `only`, just the
// corners at the vertices it marks (one byte a vertex) are listed: the
// others have none.
CornerTable cornersByVertex(const std::vector<uint32_t>& indices, size_t vertexCount,
                            std::vector<uint32_t> storage = {}, const std::vector<uint8_t>* only = nullptr);
// closedByIndex and fanVertices on a table already made: the pinch points
// are split in place.
bool closedByIndex(const std::vector<uint32_t>& indices, const CornerTable& table);
void splitPinchPoints(std::vector<uint32_t>& indices, const CornerTable& table, std::vector<uint32_t>& copiedFrom);

// A fresh id from the process-wide counter.
SolidId newSolidId();

// Wraps a finished, checked mesh (ids per triangle given or all `id`).
Solid makeSolid(Mesh mesh, std::vector<SolidId> triangleIds, SolidId original,
                std::vector<double> exact = {});
Solid makeSolid(Mesh mesh, SolidId id);
// A failed solid with the status.
Solid failedSolid(Solid::Status status);

}  // namespace gw
