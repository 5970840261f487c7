// Our mesh boolean engine: n solids in, one solid out, in one pass.
//
// Stages, one file each (boolean_engine runs them in order):
//   boolean_broad_phase   triangle boxes in a tree per solid; the pairs of
//                         triangles of different solids whose boxes meet
//   boolean_intersections exact edge-through-triangle tests under the
//                         perturbation; each crossing point made once and
//                         shared by every face that uses it
//   boolean_planes        triangles of two inputs in one plane: the points
//                         and cuts of their overlap, found exactly in the
//                         plane (boolean_coplanar), named once for all the
//                         faces that use them
//   boolean_retriangulate every cut triangle split along its crossing
//                         segments, in its own plane, the new points kept
//   boolean_classify      connected patches between crossing curves, and
//                         the winding number of every other solid at each
//   boolean_assemble      the patches the operation keeps, turned the right
//                         way, as one closed solid with its provenance; the
//                         strips of no width coinciding faces leave when
//                         the inputs had to be moved apart folded away
//
// Coinciding faces are first worked out exactly: a patch two inputs share
// is kept once or not at all, by how their faces are turned. Only ties
// that road cannot take (corners of two inputs at one place, edges of
// different planes meeting, a vertex in the faces of two other inputs)
// move the inputs apart by a hair and run the stages again.
//
// The engine answers "no" rather than guess: an inconsistency it cannot
// resolve (a degenerate input triangle, a tie the perturbation cannot
// settle, a result that does not close) makes run() return false and the
// caller takes the CGAL path instead. Where a stage can tell which inputs
// the refusal comes from, it names them, so a list operation can hand back
// those alone and keep the rest on the engine. Results do not depend on the number
// of threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/large_buffer.h"
#include "kernel/geometry/boolean_predicates.h"
#include "kernel/geometry/solid_impl.h"

namespace gw::boolean {

enum class Kind { Union, Difference, Intersection };

// Why the engine handed an operation back (counted per reason).
enum class Refusal : uint8_t {
    None,
    SelfCrossingInput,   // an input crosses itself
    InsideOutInput,      // an input has a negative volume
    DegenerateTriangle,  // a tie on a triangle without area
    Inconsistent,        // crossing segments that do not pair up
    Retriangulation,     // a cut face that could not be split cleanly
    Classification,      // no unambiguous ray for a patch
    NotClosed,           // the kept faces do not close
    Sliver,              // a kept face is a needle or a strip of no width
    TooLarge,
    Count,               // the number of reasons
};

// Storage for the large arrays a stage fills in full right after sizing
// them: resize leaves trivial items unset, so the first touch of each page
// happens in the parallel fill rather than in one thread's zeroing.
template <class T>
struct FreshAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = FreshAllocator<U>;
    };
    FreshAllocator() = default;
    template <class U>
    FreshAllocator(const FreshAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using FreshVector = std::vector<T, FreshAllocator<T>>;

// A triangle's box in single precision, rounded outward: half the memory
// of a double box, and never smaller, so a filter by it keeps every pair
// and every ray hit the double box would.
struct LooseBox {
    float lo[3], hi[3];
};
LooseBox looseBox(double minX, double minY, double minZ, double maxX, double maxY, double maxZ);
// The box of triangle a, b, c grown by `margin` on every side.
inline LooseBox triangleBox(const P3& a, const P3& b, const P3& c, double margin) {
    return looseBox(std::min({a.x, b.x, c.x}) - margin, std::min({a.y, b.y, c.y}) - margin,
                    std::min({a.z, b.z, c.z}) - margin, std::max({a.x, b.x, c.x}) + margin,
                    std::max({a.y, b.y, c.y}) + margin, std::max({a.z, b.z, c.z}) + margin);
}
// Whether two boxes meet (touching counts).
inline bool meet(const LooseBox& a, const LooseBox& b) {
    return a.lo[0] <= b.hi[0] && b.lo[0] <= a.hi[0] && a.lo[1] <= b.hi[1] && b.lo[1] <= a.hi[1] &&
           a.lo[2] <= b.hi[2] && b.lo[2] <= a.hi[2];
}

// A box tree over a set of triangles, for box and ray queries.
struct TriangleTree {
    struct Node {
        LooseBox box;
        uint32_t first, count;  // leaf: range in `order`; inner: count 0
        uint32_t left, right;
    };
    FreshVector<Node> nodes;
    FreshVector<uint32_t> order;  // triangle numbers (global)
    // Over the triangles firstTriangle .. firstTriangle + count - 1.
    void build(const FreshVector<LooseBox>& boxes, uint32_t firstTriangle, uint32_t count);
    // Over the given triangles only; the tree is the one the same
    // triangles would give in a tree of their own numbers' order.
    void build(const FreshVector<LooseBox>& boxes, const FreshVector<uint32_t>& triangles);

private:
    template <class TriangleAt>
    void buildOver(const FreshVector<LooseBox>& boxes, uint32_t count, TriangleAt&& triangleAt);
};

// The positions 0 .. codes.size() - 1 in the order of their codes, equal
// codes in the order of their positions, into `order` (sized as `codes`),
// each plus `first`: the order a tree over those triangles takes.
void sortByCode(const FreshVector<uint32_t>& codes, uint32_t first, FreshVector<uint32_t>& order);

// Backs a range of fresh memory with pages now, in a few calls spread over
// the threads, rather than one fault every 4 KB at its first touch.
void prefault(const void* data, size_t bytes);
// Room for n items in a vector that is about to be filled up to n: in huge
// pages where the system gives them (the stages fill arrays of hundreds of
// megabytes once), and the room past its items paged in at once.
template <class T, class A>
void reserveLarge(std::vector<T, A>& v, size_t n) {
    if (v.capacity() < n) {
        v.reserve(n);
        gw::adviseHugePages(v.data(), n * sizeof(T));
    }
    if (n > v.size()) prefault(v.data() + v.size(), (n - v.size()) * sizeof(T));
}
// A vector sized to n for a fill that follows.
template <class T, class A>
void resizeLarge(std::vector<T, A>& v, size_t n) {
    // Qualified: the plain gw::reserveLarge, which does not page in, must
    // not be found through the items' namespace.
    boolean::reserveLarge(v, n);
    v.resize(n);
}

// Row-compressed lists: the items of key k are items[start[k] .. start[k + 1]).
struct Lists {
    std::vector<uint32_t> start, items;
    template <class KeyOf>
    void build(size_t keys, size_t count, KeyOf&& keyOf) {
        start.assign(keys + 1, 0);
        for (size_t i = 0; i < count; ++i) ++start[keyOf(i) + 1];
        for (size_t k = 0; k < keys; ++k) start[k + 1] += start[k];
        items.resize(count);
        std::vector<uint32_t> at(start.begin(), start.end() - 1);
        for (size_t i = 0; i < count; ++i) items[at[keyOf(i)]++] = uint32_t(i);
    }
    size_t size(size_t k) const { return start[k + 1] - start[k]; }
};

// Everything the stages share. Vertices and triangles of all inputs are
// numbered globally, input by input.
struct Work {
    Kind kind = Kind::Union;
    size_t inputCount = 0;
    FreshVector<P3> points;            // input vertices, then crossing points
    size_t inputPointCount = 0;
    // The input vertices where they were before the inputs were moved apart
    // (empty when they were not): results are made of these.
    FreshVector<P3> original;
    FreshVector<uint32_t> tri;         // 3 global vertex numbers a triangle
    FreshVector<uint32_t> triInput;    // input of each triangle
    FreshVector<SolidId> triId;        // provenance of each triangle
    std::vector<uint32_t> inputTriStart;  // inputCount + 1 entries
    // Per input: the engine made it and showed it closed with one fan of
    // faces round every vertex (its fansChecked).
    std::vector<uint8_t> inputFansChecked;
    FreshVector<LooseBox> triBox;
    std::vector<BoundingBox> inputBox;
    std::vector<TriangleTree> trees;   // one per input
    // Per input: its tree holds only its triangles whose boxes come near
    // another input's triangles' boxes (a large input that others reach in
    // a small part). Such a tree serves the broad phase whole; rays through
    // the input look at its triangles' boxes instead (see wholeTree).
    std::vector<uint8_t> nearOnlyTree;
    // For such an input, the box of each run of kRayChunk of its triangles
    // in order: a ray tests the triangles of the runs whose boxes it meets.
    static constexpr uint32_t kRayChunk = 256;
    std::vector<std::vector<LooseBox>> chunkBoxes;
    // How much wider than its triangle each box in triBox and the trees is:
    // more than the inputs are ever moved apart, so both passes share them.
    double margin = 0;

    // Broad phase: pairs (t1 < t2) of triangles of different inputs.
    std::vector<std::pair<uint32_t, uint32_t>> pairs;

    // An input edge (lo < hi, global vertices) passing through a triangle.
    struct Crossing {
        uint32_t lo, hi, tri;
        // Ties the perturbation settled: bit k when the edge meets the
        // triangle's edge k (corner k to k + 1) in the limit.
        uint8_t onEdge = 0;
        bool operator<(const Crossing& o) const {
            if (lo != o.lo) return lo < o.lo;
            if (hi != o.hi) return hi < o.hi;
            return tri < o.tri;
        }
        bool operator==(const Crossing& o) const { return lo == o.lo && hi == o.hi && tri == o.tri; }
    };
    std::vector<Crossing> crossings;   // sorted; point number inputPointCount + index
    // The segment two crossing triangles share, between two crossing points.
    struct Segment {
        uint32_t t1, t2;  // t1 < t2
        uint32_t p, q;    // global point numbers
    };
    std::vector<Segment> segments;
    std::vector<uint32_t> cutTriangles;  // the triangles with segments, in order
    Lists segmentsOf;  // by cut triangle (its place in cutTriangles): the segments on it
    // Points where three surfaces meet, each inside three triangles of three
    // inputs; they split the three segments through them. chain lists each
    // segment's inner points in order from p to q.
    Lists chain;

    // Faces that coincide, worked out exactly rather than moved apart:
    // taken when every tie between the inputs is one of triangles in one
    // plane, or of a triangle resting on another's plane along an edge or
    // at a corner where its neighbours lie in that plane.
    bool inPlane = false;
    std::vector<std::pair<uint32_t, uint32_t>> planePairs;  // (t1 < t2), in one plane
    // A triangle resting on the plane of `on`: `corners` (bits) lie in it.
    struct Resting {
        uint32_t tri, on;
        uint8_t corners;
    };
    std::vector<Resting> resting;
    // The points the planes add, from planeBase on: where an edge of one
    // input crosses an edge of another in their plane (edge of the earlier
    // input first), then copies of input vertices lying inside a triangle
    // (a = triangle, b = UINT32_MAX) or inside an edge (a < b) of another
    // input. A copy stands for its vertex in the result.
    struct EdgeMeet {
        uint32_t lo1, hi1, lo2, hi2;
        auto operator<=>(const EdgeMeet&) const = default;
    };
    struct VertexCopy {
        uint32_t a, b, v;
        auto operator<=>(const VertexCopy&) const = default;
    };
    std::vector<EdgeMeet> edgeMeets;
    std::vector<VertexCopy> vertexCopies;
    size_t planeBase = 0;
    // Points the planes put inside an edge (lo < hi), sorted by edge.
    struct PlaneOnEdge {
        uint32_t lo, hi, p;
        auto operator<=>(const PlaneOnEdge&) const = default;
    };
    std::vector<PlaneOnEdge> planeOnEdge;
    // Points (q = UINT32_MAX) and cuts p-q the planes put inside a
    // triangle, sorted by triangle.
    struct PlaneInTri {
        uint32_t tri, p, q;
        auto operator<=>(const PlaneInTri&) const = default;
    };
    std::vector<PlaneInTri> planeInTri;
    // Input vertices lying in another input's face, with their copy: the
    // copy takes the vertex's place in its own input's faces too, so that
    // the faces either side of the edges along which the two inputs touch
    // are told apart there. Sorted by vertex.
    std::vector<std::pair<uint32_t, uint32_t>> substitute;
    uint32_t substituteOf(uint32_t v) const {
        if (substitute.empty()) return v;
        const auto it = std::lower_bound(substitute.begin(), substitute.end(), std::make_pair(v, 0u));
        return it != substitute.end() && it->first == v ? it->second : v;
    }
    // Every cut the planes put in a triangle (p < q), sorted: the rims
    // along them part the patches of the input whose edges they are.
    std::vector<std::pair<uint32_t, uint32_t>> planeCuts;
    // The input vertex a point stands for (itself but for vertex copies).
    uint32_t standsFor(uint32_t p) const {
        const size_t copies = planeBase + edgeMeets.size();
        return p >= copies && p < copies + vertexCopies.size() ? vertexCopies[p - copies].v : p;
    }

    // Retriangulation: the faces every input triangle ends as (uncut ones
    // keep their own), grouped by source triangle.
    FreshVector<uint32_t> faceStart;   // per triangle + 1
    std::vector<uint32_t> faces;       // 3 global points a face

    // Classification: per face, whether it is kept and whether it is turned.
    std::vector<uint8_t> keep;         // 0 drop, 1 keep, 2 keep turned

    // The diagonal of all inputs' box; edges shorter than `hair` in a result
    // are folded away.
    double size = 0, hair = 0;
    // The inputs were moved apart to part coinciding faces.
    bool apart = false;
    // Some decision was a tie that only the perturbation settled.
    bool tied = false;
    // The narrow phase may stop at the first tie: the caller then moves
    // the inputs apart and runs it again, and nothing else it found is used.
    bool stopAtTie = false;
    Refusal refusal = Refusal::None;
    // The inputs the refusal comes from (sorted, each once), where a stage
    // can tell: the caller may then hand back those alone and keep the rest
    // on the engine. Empty when the refusal is the whole operation's.
    std::vector<uint32_t> blamed;
    bool refuse(Refusal why) {
        if (refusal == Refusal::None) refusal = why;
        return false;
    }
};

bool loadInputs(std::span<const Solid* const> inputs, Kind kind, Work& work, bool apart);
// Input i's tree over all of its triangles, where it held only those near
// other inputs.
void wholeTree(Work& work, size_t i);
// Whether inputs of many triangles that others reach in a small part get
// trees over only that part (on by default; tests switch it off to compare
// with whole trees). Results are the same either way.
bool nearTreesEnabled();
void setNearTreesEnabled(bool on);
void findPairs(Work& work);
// The loaded inputs moved apart in place, as loadInputs with `apart` puts
// them; their triangles, boxes, trees and pairs stay.
bool moveApart(std::span<const Solid* const> inputs, Work& work);
bool findCrossings(Work& work);
// The points and cuts of the triangles in one plane (work.planePairs), once
// the resting triangles are shown to need nothing more; false when the
// exact road cannot take them.
bool findPlanePoints(Work& work);
bool findTriplePoints(Work& work);
// Whether the planes put points or cuts in triangle t or on its edges.
bool hasPlaneData(const Work& work, uint32_t t);
bool retriangulate(Work& work);
bool classify(Work& work);
bool assemble(Work& work, Solid& result);
// Where faces of two inputs coincide, the perturbation leaves pieces of no
// real thickness (two touching boxes intersect in such a slab): pieces whose
// volume is nothing beside their size are dropped, and true returned.
// With `near` (a byte a vertex), only faces with every corner set there are
// looked at, and pieces that reach a corner of another face are left as
// they are: the engine passes the vertices round which the faces may differ
// from the inputs', when no faces coincided. A face with a corner elsewhere
// is then an input's own, as is every face round that corner, and nothing
// lies back to back with it, so its piece is not flat.
bool dropFlatPieces(std::vector<uint32_t>& indices, std::vector<SolidId>& ids, std::vector<double>& exact,
                    const std::vector<uint8_t>* near = nullptr);
// The strips of no width an assembled surface (faces of 3 vertex numbers,
// their provenance and 3 coordinates a vertex) holds where faces coincided,
// folded away: edges no longer than `hair` collapse, and faces whose third
// corner lies on their longest side within `needleHair` are split out.
// False, with everything left as it was, when there was nothing to fold.
// With `marks` (a byte a vertex, renumbered with the vertices), every
// corner of a face the fold changed, took out or added is marked.
// Keeps the faces whose `keep` is set, in order, with their ids, and the
// vertices they use, in their old order (in place).
// `marks` (a byte a vertex), when given, is renumbered with the vertices.
void keepFaces(std::vector<uint32_t>& indices, std::vector<SolidId>& ids, std::vector<double>& exact,
               const std::vector<bool>& keep, std::vector<uint8_t>* marks = nullptr);
bool foldStrips(std::vector<uint32_t>& indices, std::vector<SolidId>& ids, std::vector<double>& exact, double hair,
                double needleHair,
                std::vector<uint8_t>* marks = nullptr);

// Copies of the inputs (all of them, in order, into `out`) in which the
// faces of each input that lie within `tolerance` of the plane of an
// earlier input's face, without being in it, are moved into that plane,
// and vertices within `tolerance` of an earlier input's vertex onto it;
// false, with `out` empty, when nothing had to move. Without `slanted`,
// only planes square to an axis are taken (a point moved into them lies
// in them exactly). Faces a hair apart leave crossings that rounding
// cannot place; once they coincide the exact predicates settle them.
bool snapNearFaces(std::span<const Solid* const> inputs, double tolerance, bool slanted, std::vector<Solid>& out);
// How far faces may be moved to coincide for an operation whose inputs'
// box has the diagonal `size`: about a millionth of it, and never more
// than a tenth of the modelling tolerance.
double snapTolerance(double size);
// Whether a refusal may come of faces of different inputs lying a hair
// apart (and a move into one plane may then help).
bool nearFacesMayBeToBlame(Refusal why);

// The whole engine; false with work.refusal set when the caller must take
// another path. `blamed`, when given, receives the inputs the refusal comes
// from (see Work::blamed).
bool run(std::span<const Solid* const> inputs, Kind kind, Solid& result, Refusal* why = nullptr,
         std::vector<uint32_t>* blamed = nullptr);

// For tests: a refusal forced on the operations whose inputs the hook
// blames (it returns the input numbers, empty to let the operation run),
// so that the callers' handling of a refusal can be shown on any solids.
// Unset (the default) costs nothing.
using RefusalHook = std::function<std::vector<uint32_t>(std::span<const Solid* const>)>;
void setRefusalHook(RefusalHook hook);

// False when no two triangles of the solid meet but at the corners or the
// edge they share, shown exactly; true when that could not be shown (a
// surface that crosses or touches itself, a face without area, or a
// configuration the proof does not cover): the caller then runs the full
// check.
bool mayCrossItself(const Solid& solid);

// The region a solid's surface winds round a positive number of times, for
// a surface that crosses itself: the union of its overlapping parts, closed
// and free of crossings. False when that cannot be worked out for sure (a
// tie no ray settles, sheets that overlap in a plane, a result that does
// not close): the operation is then refused, never guessed.
bool resolveSelfCrossing(const Solid& solid, Solid& result);

// The same operation by CGAL's corefinement alone (the judge in tests).
Solid cgalBoolean(const Solid& a, const Solid& b, Kind kind);

// Whether unite, subtract and intersect try the engine before CGAL. On by
// default: the examples build without a fallback, and CGAL takes only what
// the engine hands back. Tests and benchmarks switch it off to reach CGAL
// alone.
bool engineEnabled();
void setEngineEnabled(bool on);

// How often the engine handed an operation back, for tests and benchmarks,
// in all and for one reason.
uint64_t fallbackCount();
uint64_t fallbackCount(Refusal why);
void noteFallback(Refusal why);

// The reason's name in snake case ("self_crossing_input"), as logs print it.
const char* refusalName(Refusal why);

// What the booleans of this process have done since it started. The
// counters are process-wide: a build reports the difference between a
// reading at its start and one at its end, which is its own only while no
// other build runs in the same process at the same time (the operations of
// one build may run on any thread, so a per-thread scope would miss them).
struct Tally {
    uint64_t engineOperations = 0;  // finished by the engine
    uint64_t handedBack = 0;        // handed back to CGAL, in all
    uint64_t handedBackFor[size_t(Refusal::Count)] = {};  // by reason
    // Wall time on the CGAL road: after a hand-back, or for every operation
    // while the engine is switched off.
    uint64_t fallbackNs = 0;
    uint64_t failures = 0;  // operations that failed on every road
};
Tally tally();
Tally operator-(const Tally& later, const Tally& earlier);
void noteEngineOperation();
void noteFallbackTime(uint64_t nanoseconds);
void noteFailure();
// Adds the wall time from its making to its end to the fallback time, when
// it counts (an operation inside one already timed does not).
class FallbackClock {
public:
    explicit FallbackClock(bool counts = true);
    ~FallbackClock();
    FallbackClock(const FallbackClock&) = delete;
    FallbackClock& operator=(const FallbackClock&) = delete;

private:
    bool counts_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace gw::boolean
