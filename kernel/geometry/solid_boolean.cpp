// Booleans of solids: two-solid operations by corefinement, and the list
// forms that group their inputs so that each triangle goes through as few
// corefinements as possible.
#include "kernel/geometry/solid_cgal.h"

#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/solid_copies.h"

#include <CGAL/Polygon_mesh_processing/repair_degeneracies.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <numeric>

namespace gw {

namespace solidcgal {

FaceIds toSurfaceMesh(const Solid::Impl& impl, SurfaceMesh& sm) {
    const Mesh& m = impl.mesh;
    const size_t nt = m.triangleCount();
    const size_t nv = m.vertexCount();

    // A vertex whose corners form more than one fan (a pinch point) gets
    // one copy per fan.
    std::vector<uint32_t> extraSource;
    const std::vector<uint32_t> cornerVertex = fanVertices(m.indices, nv, extraSource);
    const size_t next = nv + extraSource.size();

    sm.clear();
    sm.reserve(SurfaceMesh::size_type(next), SurfaceMesh::size_type(3 * nt / 2),
               SurfaceMesh::size_type(nt));
    // The double positions of an earlier boolean when there are any.
    const bool exact = impl.exact.size() == m.positions.size();
    auto point = [&](size_t v) {
        if (exact) return Kernel::Point_3(impl.exact[3 * v], impl.exact[3 * v + 1], impl.exact[3 * v + 2]);
        return Kernel::Point_3(m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]);
    };
    for (size_t v = 0; v < nv; ++v) sm.add_vertex(point(v));
    for (uint32_t v : extraSource) sm.add_vertex(point(v));
    FaceIds ids = sm.add_property_map<Face, SolidId>("f:solid_id", kUnknownId).first;
    for (size_t t = 0; t < nt; ++t) {
        using VI = SurfaceMesh::Vertex_index;
        const Face f = sm.add_face(VI(cornerVertex[3 * t]), VI(cornerVertex[3 * t + 1]), VI(cornerVertex[3 * t + 2]));
        if (f == SurfaceMesh::null_face()) throw std::runtime_error("face could not be added");
        ids[f] = impl.triangleIds[t];
    }
    return ids;
}

Solid fromSurfaceMesh(const SurfaceMesh& sm, const FaceIds& ids) {
    const size_t nv = sm.number_of_vertices(), nf = sm.number_of_faces();
    if (nv >= UINT32_MAX || nf >= UINT32_MAX / 3) return failedSolid(Solid::Status::ResultTooLarge);
    Mesh mesh;
    mesh.positions.reserve(3 * nv);
    mesh.indices.reserve(3 * nf);
    std::vector<double> exact;
    exact.reserve(3 * nv);
    // Vertices are numbered in the order the faces first use them, not in
    // CGAL's order of making them: that order can change from run to run
    // while the faces come out the same, and a recipe must give the same
    // file every time. Vertices no face uses are left out.
    std::vector<uint32_t> index(sm.num_vertices(), UINT32_MAX);
    uint32_t n = 0;
    std::vector<SolidId> triIds;
    triIds.reserve(nf);
    std::vector<uint32_t> faceRow(sm.num_faces(), UINT32_MAX);
    for (Face f : sm.faces()) {
        auto h = sm.halfedge(f);
        faceRow[f.idx()] = uint32_t(triIds.size());
        for (int k = 0; k < 3; ++k) {
            const auto v = sm.target(h);
            uint32_t& number = index[v.idx()];
            if (number == UINT32_MAX) {
                number = n++;
                const auto& p = sm.point(v);
                for (const double c : {p.x(), p.y(), p.z()}) {
                    mesh.positions.push_back(float(c));
                    exact.push_back(c);
                }
            }
            mesh.indices.push_back(number);
            h = sm.next(h);
        }
        triIds.push_back(ids[f]);
    }
    // Caps and other faces made from nothing of ours take a neighbour's id,
    // spreading outward in face order until none is left.
    bool missing = std::find(triIds.begin(), triIds.end(), kUnknownId) != triIds.end();
    while (missing) {
        missing = false;
        bool changed = false;
        for (Face f : sm.faces()) {
            SolidId& id = triIds[faceRow[f.idx()]];
            if (id != kUnknownId) continue;
            for (auto h : CGAL::halfedges_around_face(sm.halfedge(f), sm)) {
                const Face g = sm.face(sm.opposite(h));
                if (g == SurfaceMesh::null_face()) continue;
                const SolidId other = triIds[faceRow[g.idx()]];
                if (other != kUnknownId) {
                    id = other;
                    changed = true;
                    break;
                }
            }
            if (id == kUnknownId) missing = true;
        }
        if (!changed) {
            for (SolidId& id : triIds)
                if (id == kUnknownId) id = 0;
            break;
        }
    }
    Solid out = makeSolid(std::move(mesh), std::move(triIds), 0, std::move(exact));
    out.impl().crossing.store(kCrossingNone);
    return out;
}

}  // namespace solidcgal

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;
using namespace solidcgal;

enum class Op { Union, Difference, Intersection };

bool boxesMeet(const BoundingBox& a, const BoundingBox& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// Solids side by side, as one. `apart`: no two of them meet, so the whole
// crosses itself only where one of them does.
Solid concatenate(std::span<const Solid* const> solids, bool apart) {
    size_t nv = 0, nt = 0;
    for (const Solid* s : solids) {
        nv += s->impl().mesh.vertexCount();
        nt += s->impl().mesh.triangleCount();
    }
    if (nv >= UINT32_MAX || nt >= UINT32_MAX / 3) return failedSolid(Solid::Status::ResultTooLarge);
    Mesh mesh;
    mesh.positions.reserve(3 * nv);
    mesh.indices.reserve(3 * nt);
    std::vector<SolidId> ids;
    ids.reserve(nt);
    // Double positions are kept when any input has them.
    bool anyExact = false;
    for (const Solid* s : solids) anyExact = anyExact || !s->impl().exact.empty();
    std::vector<double> exact;
    if (anyExact) exact.reserve(3 * nv);
    for (const Solid* s : solids) {
        const Solid::Impl& impl = s->impl();
        const uint32_t offset = uint32_t(mesh.vertexCount());
        mesh.positions.insert(mesh.positions.end(), impl.mesh.positions.begin(), impl.mesh.positions.end());
        if (anyExact) {
            if (impl.exact.size() == impl.mesh.positions.size())
                exact.insert(exact.end(), impl.exact.begin(), impl.exact.end());
            else
                exact.insert(exact.end(), impl.mesh.positions.begin(), impl.mesh.positions.end());
        }
        for (uint32_t i : impl.mesh.indices) mesh.indices.push_back(i + offset);
        ids.insert(ids.end(), impl.triangleIds.begin(), impl.triangleIds.end());
    }
    Solid out = makeSolid(std::move(mesh), std::move(ids), 0, std::move(exact));
    bool clean = apart;
    for (const Solid* s : solids) clean = clean && s->impl().crossing.load() == kCrossingNone;
    if (clean) out.impl().crossing.store(kCrossingNone);
    return out;
}

Solid concatenate(const Solid& a, const Solid& b, bool apart) {
    const Solid* both[2] = {&a, &b};
    return concatenate(both, apart);
}

// Whether the solid crosses itself, worked out once per solid. Our own
// exact proof answers for almost every sound surface; CGAL's full check,
// on `sm` where the caller has made it, runs only for the rest.
bool crossesItself(const Solid& solid, const SurfaceMesh* sm) {
    int known = solid.impl().crossing.load();
    if (known == kCrossingUnknown) {
        bool found = false;
        if (boolean::mayCrossItself(solid)) {
            if (sm) {
                found = PMP::does_self_intersect(*sm);
            } else {
                SurfaceMesh made;
                toSurfaceMesh(solid.impl(), made);
                found = PMP::does_self_intersect(made);
            }
        }
        known = found ? kCrossingFound : kCrossingNone;
        solid.impl().crossing.store(known);
    }
    return known == kCrossingFound;
}

// Runs the corefinement, writing the result into `first`.
bool corefineInto(SurfaceMesh& first, SurfaceMesh& second, const FaceIds& firstIds,
                  const FaceIds& secondIds, Op op) {
    IdVisitor visitor;
    visitor.track(first, firstIds);
    visitor.track(second, secondIds);
    const auto np1 = CGAL::parameters::visitor(visitor).throw_on_self_intersection(true);
    const auto np2 = CGAL::parameters::all_default();
    switch (op) {
        case Op::Union: return PMP::corefine_and_compute_union(first, second, first, np1, np2);
        case Op::Difference: return PMP::corefine_and_compute_difference(first, second, first, np1, np2);
        case Op::Intersection: return PMP::corefine_and_compute_intersection(first, second, first, np1, np2);
    }
    return false;
}

enum class Outcome { Done, Refused, Failed };

Outcome corefineOnce(SurfaceMesh& first, SurfaceMesh& second, FaceIds& firstIds, FaceIds& secondIds, Op op,
                     Solid& result) {
    bool done = false;
    try {
        done = corefineInto(first, second, firstIds, secondIds, op);
    } catch (const std::exception&) {
        // Self_intersection_exception among them: the inputs are left as
        // they were, so the caller may repair and retry.
        return Outcome::Failed;
    }
    if (!done) return Outcome::Refused;
    // Inputs that cross themselves can come back with holes rather than an
    // exception; an open result is a failed one, which the caller may repair.
    if (!CGAL::is_closed(first)) return Outcome::Failed;
    first.collect_garbage();
    result = fromSurfaceMesh(first, firstIds);
    return Outcome::Done;
}

bool hasDegenerateFaces(const SurfaceMesh& sm) {
    for (Face f : sm.faces())
        if (PMP::is_degenerate_triangle_face(f, sm)) return true;
    return false;
}

Outcome runCorefinement(const Solid& a, const Solid& b, Op op, Solid& result) {
    SurfaceMesh first, second;
    FaceIds firstIds = toSurfaceMesh(a.impl(), first);
    FaceIds secondIds = toSurfaceMesh(b.impl(), second);
    // Corefinement does not always notice an input that crosses itself and
    // can then leave a broken result; such inputs are resolved before they
    // get here, and one that was not is refused.
    if (crossesItself(a, &first) || crossesItself(b, &second)) return Outcome::Failed;
    const Outcome outcome = corefineOnce(first, second, firstIds, secondIds, op, result);
    if (outcome == Outcome::Done) return outcome;
    // The attempt may have changed both meshes: start again from the solids.
    first.clear();
    second.clear();
    firstIds = toSurfaceMesh(a.impl(), first);
    secondIds = toSurfaceMesh(b.impl(), second);
    // Results of earlier corefinements can hold zero-length edges and
    // needle faces where coplanar faces met; corefinement refuses those.
    // Collapse them and try again.
    const bool firstDegenerate = hasDegenerateFaces(first);
    const bool secondDegenerate = hasDegenerateFaces(second);
    if (firstDegenerate || secondDegenerate) {
        if (firstDegenerate && !PMP::remove_degenerate_faces(first)) return Outcome::Failed;
        if (secondDegenerate && !PMP::remove_degenerate_faces(second)) return Outcome::Failed;
        first.collect_garbage();
        second.collect_garbage();
        if (!CGAL::is_closed(first) || !CGAL::is_closed(second)) return Outcome::Failed;
        firstIds = first.property_map<Face, SolidId>("f:solid_id").first;
        secondIds = second.property_map<Face, SolidId>("f:solid_id").first;
        // A cleaned mesh that crosses itself is not repaired: CGAL's repair
        // can change the volume without a word.
        return corefineOnce(first, second, firstIds, secondIds, op, result);
    }
    return outcome;
}

// Inputs that cross themselves are first resolved to the union of their
// overlapping parts (or the operation is refused); then our own engine
// runs, where it is switched on, and CGAL's corefinement when it hands the
// operation back.
// Set while a list operation runs on CGAL whole (the engine switched off,
// or an intersection list it refused): its inner booleans then stay on
// CGAL too. A refused union or difference list is split instead (see
// uniteParts and subtractParts), and only pairs go to CGAL.
thread_local bool onCgal = false;

struct CgalOnly {
    const boolean::FallbackClock clock{!onCgal};  // the inner booleans are in its time
    bool was = onCgal;
    CgalOnly() { onCgal = true; }
    ~CgalOnly() { onCgal = was; }
};

// A failed result of sound inputs is an operation that failed on every road
// (the engine never returns a failed solid); it is counted once, by the
// outermost operation.
Solid countedFailure(Solid result, bool inputsOk) {
    if (inputsOk && !result.ok() && !onCgal) boolean::noteFailure();
    return result;
}
bool allOk(std::span<const Solid> solids) {
    return std::all_of(solids.begin(), solids.end(), [](const Solid& s) { return s.ok(); });
}

// The inputs, each one that crosses itself replaced by the union of its
// overlapping parts, kept in `resolved`; false when one of them cannot be
// resolved.
bool resolveCrossings(std::span<const Solid* const> inputs, std::vector<const Solid*>& out,
                      std::deque<Solid>& resolved) {
    out.assign(inputs.begin(), inputs.end());
    // The checks side by side (each solid keeps its answer), the rare
    // resolutions in input order.
    std::vector<uint8_t> crosses(out.size(), 0);
    tbb::parallel_for(size_t(0), out.size(), [&](size_t i) { crosses[i] = out[i]->crossesItself(); });
    for (size_t i = 0; i < out.size(); ++i) {
        if (!crosses[i]) continue;
        Solid r;
        if (!boolean::resolveSelfCrossing(*out[i], r)) return false;
        out[i] = &resolved.emplace_back(std::move(r));
    }
    return true;
}

// What the engine said when it refused an operation: its reason and the
// inputs it blamed (empty: the whole operation).
struct Refused {
    boolean::Refusal why = boolean::Refusal::None;
    std::vector<uint32_t> blamed;
};

// The engine's answer; on a refusal, `refused` says why and whom it blamed,
// and nothing is counted yet: the caller either hands the operation back
// (and notes it) or splits it and runs the engine again on the parts.
bool tryEngine(std::span<const Solid* const> inputs, Op op, Solid& result, Refused& refused) {
    const boolean::Kind kind = op == Op::Union        ? boolean::Kind::Union
                               : op == Op::Difference ? boolean::Kind::Difference
                                                      : boolean::Kind::Intersection;
    if (boolean::run(inputs, kind, result, &refused.why, &refused.blamed)) {
        boolean::noteEngineOperation();
        return true;
    }
    return false;
}

bool byEngine(std::span<const Solid* const> inputs, Op op, Solid& result) {
    if (onCgal || !boolean::engineEnabled()) return false;
    Refused refused;
    if (tryEngine(inputs, op, result, refused)) return true;
    boolean::noteFallback(refused.why);
    return false;
}

Solid onCorefinement(const Solid& a2, const Solid& b2, Op op);

Solid booleanOf(const Solid& a, const Solid& b, Op op) {
    if (!a.ok()) return failedSolid(a.status());
    if (!b.ok()) return failedSolid(b.status());
    switch (op) {
        case Op::Union:
            if (a.empty()) return b;
            if (b.empty()) return a;
            if (!boxesMeet(a.bbox(), b.bbox())) return concatenate(a, b, true);
            if (copyInPlace(a, b)) return a;
            break;
        case Op::Difference:
            if (a.empty() || b.empty() || !boxesMeet(a.bbox(), b.bbox())) return a;
            break;
        case Op::Intersection:
            if (a.empty() || b.empty() || !boxesMeet(a.bbox(), b.bbox())) return Solid();
            break;
    }
    try {
        Solid result;
        const Solid* given[2] = {&a, &b};
        std::vector<const Solid*> both;
        std::deque<Solid> resolved;
        if (!resolveCrossings(given, both, resolved)) return failedSolid(Solid::Status::SelfCrossing);
        if (byEngine(both, op, result)) return result;
        return onCorefinement(*both[0], *both[1], op);
    } catch (const std::exception&) {
        return failedSolid(Solid::Status::Failed);
    }
}

// Two solids (neither crossing itself) by CGAL's corefinement, timed as
// fallback time unless an operation round it already is.
Solid onCorefinement(const Solid& a2, const Solid& b2, Op op) {
    try {
        Solid result;
        const boolean::FallbackClock clock(!onCgal);
        const Outcome outcome = runCorefinement(a2, b2, op, result);
        if (outcome == Outcome::Done) return result;
        if (outcome == Outcome::Failed) return failedSolid(Solid::Status::Failed);
        // CGAL refuses results with an edge shared by four faces. When the
        // solids only touch (their common part has no volume) the union is
        // both side by side and the difference is a itself; anything else
        // is beyond it.
        if (op == Op::Intersection) return failedSolid(Solid::Status::Failed);
        Solid common;
        if (runCorefinement(a2, b2, Op::Intersection, common) != Outcome::Done || !common.ok())
            return failedSolid(Solid::Status::Failed);
        if (!common.empty() && std::abs(common.volume()) > 0) return failedSolid(Solid::Status::Failed);
        return op == Op::Union ? concatenate(a2, b2, false) : a2;
    } catch (const std::exception&) {
        return failedSolid(Solid::Status::Failed);
    }
}

// The first failed solid's status, or Ok.
Solid::Status firstFailure(std::span<const Solid> solids) {
    for (const Solid& s : solids)
        if (!s.ok()) return s.status();
    return Solid::Status::Ok;
}

// Indices of solids whose boxes meet, found by a sweep along x; each pair
// is listed under both ends, neighbours in ascending order.
std::vector<std::vector<uint32_t>> boxNeighbours(const std::vector<const Solid*>& solids) {
    const size_t n = solids.size();
    std::vector<BoundingBox> boxes(n);
    for (size_t i = 0; i < n; ++i) boxes[i] = solids[i]->bbox();
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return boxes[a].min.x != boxes[b].min.x ? boxes[a].min.x < boxes[b].min.x : a < b;
    });
    std::vector<std::vector<uint32_t>> near(n);
    for (size_t i = 0; i < n; ++i) {
        const BoundingBox& bi = boxes[order[i]];
        for (size_t j = i + 1; j < n && boxes[order[j]].min.x <= bi.max.x; ++j) {
            if (!boxesMeet(bi, boxes[order[j]])) continue;
            near[order[i]].push_back(order[j]);
            near[order[j]].push_back(order[i]);
        }
    }
    for (auto& list : near) std::sort(list.begin(), list.end());
    return near;
}

// Whether the boxes of any two of the solids meet: a sweep along x that
// stops at the first pair.
bool anyBoxesMeet(const std::vector<const Solid*>& solids) {
    std::vector<BoundingBox> boxes(solids.size());
    for (size_t i = 0; i < solids.size(); ++i) boxes[i] = solids[i]->bbox();
    std::sort(boxes.begin(), boxes.end(), [](const BoundingBox& a, const BoundingBox& b) { return a.min.x < b.min.x; });
    for (size_t i = 0; i < boxes.size(); ++i)
        for (size_t j = i + 1; j < boxes.size() && boxes[j].min.x <= boxes[i].max.x; ++j)
            if (boxesMeet(boxes[i], boxes[j])) return true;
    return false;
}

// `combine` over the non-empty solids (none gives an empty solid); the
// first failed input's status when there is one, and a failed solid when
// `combine` throws.
template <class Combine>
Solid overNonEmpty(std::span<const Solid> solids, Combine&& combine) {
    if (const Solid::Status s = firstFailure(solids); s != Solid::Status::Ok) return failedSolid(s);
    try {
        std::vector<const Solid*> items;
        for (const Solid& s : solids)
            if (!s.empty()) items.push_back(&s);
        if (items.empty()) return Solid();
        return combine(items);
    } catch (const std::exception&) {
        return failedSolid(Solid::Status::Failed);
    }
}

}  // namespace

Solid boolean::cgalBoolean(const Solid& a, const Solid& b, boolean::Kind kind) {
    const Op op = kind == boolean::Kind::Union        ? Op::Union
                  : kind == boolean::Kind::Difference ? Op::Difference
                                                      : Op::Intersection;
    try {
        Solid result;
        if (runCorefinement(a, b, op, result) == Outcome::Done) return result;
    } catch (const std::exception&) {
    }
    return failedSolid(Solid::Status::Failed);
}

bool Solid::crossesItself() const {
    if (!ok() || empty()) return false;
    try {
        return gw::crossesItself(*this, nullptr);
    } catch (const std::exception&) {
        return true;
    }
}

Solid unite(const Solid& a, const Solid& b) { return countedFailure(booleanOf(a, b, Op::Union), a.ok() && b.ok()); }
Solid subtract(const Solid& a, const Solid& b) {
    return countedFailure(booleanOf(a, b, Op::Difference), a.ok() && b.ok());
}
Solid intersect(const Solid& a, const Solid& b) {
    return countedFailure(booleanOf(a, b, Op::Intersection), a.ok() && b.ok());
}

// The list forms; the public ones below count their failures.
namespace {

// The items the engine blamed (input numbers, sorted, offset by `first`
// places in the operation's inputs) into `group`, the others into `rest`.
void partByBlame(const std::vector<const Solid*>& items, const std::vector<uint32_t>& blamed, uint32_t first,
                 std::vector<const Solid*>& group, std::vector<const Solid*>& rest) {
    group.clear();
    rest.clear();
    for (size_t i = 0; i < items.size(); ++i)
        (std::binary_search(blamed.begin(), blamed.end(), uint32_t(i) + first) ? group : rest).push_back(items[i]);
}

// Items split at their middle, in order: the parts an operation is run in
// when the engine refused it without saying which inputs were to blame.
void halves(const std::vector<const Solid*>& items, std::vector<const Solid*>& group,
            std::vector<const Solid*>& rest) {
    const size_t mid = items.size() / 2;
    group.assign(items.begin(), items.begin() + ptrdiff_t(mid));
    rest.assign(items.begin() + ptrdiff_t(mid), items.end());
}

// The union of solids that do not cross themselves, on the engine. Where
// it refuses, only the inputs it blames (or, when it cannot tell, each half
// of the list) are taken apart: they are united on their own while the rest
// is, side by side on the cores, and the two results then joined. Only a
// pair the engine still refuses goes to CGAL, so one awkward prong costs
// one corefinement rather than the whole list.
Solid uniteParts(const std::vector<const Solid*>& items) {
    if (items.empty()) return Solid();
    if (items.size() == 1) return *items[0];
    if (!anyBoxesMeet(items)) return concatenate(items, true);
    Solid result;
    Refused refused;
    if (tryEngine(items, Op::Union, result, refused)) return result;
    if (items.size() == 2) {
        boolean::noteFallback(refused.why);
        return onCorefinement(*items[0], *items[1], Op::Union);
    }
    // Faces a hair apart that the engine could not join even once moved
    // into one plane are still taken apart in those places: the parts are
    // then made of faces that coincide exactly, and so is their join.
    if (boolean::nearFacesMayBeToBlame(refused.why)) {
        BoundingBox all;
        for (const Solid* s : items) all.grow(s->bbox());
        const Vector3 d = all.max - all.min;
        std::vector<Solid> snapped;
        if (boolean::snapNearFaces(items, boolean::snapTolerance(d.length()), false, snapped)) {
            std::vector<const Solid*> moved;
            bool sound = true;
            for (size_t i = 0; i < snapped.size(); ++i) {
                if (&snapped[i].impl() != &items[i]->impl() && snapped[i].crossesItself()) sound = false;
                moved.push_back(&snapped[i]);
            }
            if (sound) return uniteParts(moved);
        }
    }
    std::vector<const Solid*> group, rest;
    partByBlame(items, refused.blamed, 0, group, rest);
    if (group.empty() || rest.empty()) halves(items, group, rest);
    Solid united[2];
    tbb::parallel_invoke([&] { united[0] = uniteParts(rest); }, [&] { united[1] = uniteParts(group); });
    for (const Solid& u : united)
        if (!u.ok()) return u;
    return uniteParts({&united[0], &united[1]});
}

// The metal `a` less the cutters (none crossing itself, each reaching it),
// on the engine. Where it refuses, the cutters it blames (or, when it
// cannot tell, the second half of them) are set aside, the others cut on
// the engine, then those from what is left, in the same way; only a single
// cutter the engine still refuses goes to CGAL with the metal.
Solid subtractParts(const Solid& a, const std::vector<const Solid*>& cutters) {
    std::vector<const Solid*> inputs{&a};
    for (const Solid* c : cutters)
        if (!c->empty() && boxesMeet(c->bbox(), a.bbox())) inputs.push_back(c);
    if (a.empty() || inputs.size() == 1) return a;
    Solid result;
    Refused refused;
    if (tryEngine(inputs, Op::Difference, result, refused)) return result;
    if (inputs.size() == 2) {
        boolean::noteFallback(refused.why);
        return onCorefinement(a, *inputs[1], Op::Difference);
    }
    const std::vector<const Solid*> reaching(inputs.begin() + 1, inputs.end());
    if (refused.blamed == std::vector<uint32_t>{0}) {
        // The metal itself is refused (turned inside out): the cutters are
        // joined on the engine and the metal less that one solid handed back.
        const Solid cut = uniteParts(reaching);
        if (!cut.ok()) return cut;
        boolean::noteFallback(refused.why);
        return onCorefinement(a, cut, Op::Difference);
    }
    std::vector<const Solid*> later, first;
    partByBlame(reaching, refused.blamed, 1, later, first);
    if (later.empty() || first.empty()) halves(reaching, first, later);
    const Solid cut = subtractParts(a, first);
    if (!cut.ok()) return cut;
    return subtractParts(cut, later);
}

Solid uniteAll(std::span<const Solid> solids) {
    return overNonEmpty(solids, [](const std::vector<const Solid*>& all) -> Solid {
        // Copies standing in one place go in once: the union is the same to
        // the modelling tolerance, and costs one of them, not every copy's
        // faces crossing all the others'.
        const std::vector<const Solid*> given = withoutCopies(all);
        std::vector<const Solid*> items;
        std::deque<Solid> resolved;
        if (!resolveCrossings(given, items, resolved)) return failedSolid(Solid::Status::SelfCrossing);
        if (items.size() == 1) return *items[0];
        // Solids whose boxes are all apart (the casting parts of a tier
        // standing off another) are joined side by side, as two of them
        // are: the engine would give the same faces in the same order after
        // loading and classifying every triangle.
        if (!anyBoxesMeet(items)) return concatenate(items, true);
        if (!onCgal && boolean::engineEnabled()) return uniteParts(items);
        // The engine switched off: CGAL takes the whole list.
        const CgalOnly cgalOnly;

        // Solids whose boxes meet nothing go in side by side at the end. The
        // rest are coloured in input order so that no two solids of one
        // colour have meeting boxes: each colour is then a union by
        // concatenation, and only the colours go through corefinement,
        // pairwise in a balanced tree. A plate with three hundred prongs is
        // two colours and one corefinement.
        const auto near = boxNeighbours(items);
        std::vector<const Solid*> alone;
        std::vector<std::vector<const Solid*>> colours;
        std::vector<int> colourOf(items.size(), -1);
        std::vector<char> taken;
        for (size_t i = 0; i < items.size(); ++i) {
            if (near[i].empty()) {
                alone.push_back(items[i]);
                continue;
            }
            taken.assign(colours.size() + 1, 0);
            for (uint32_t j : near[i])
                if (colourOf[j] >= 0) taken[size_t(colourOf[j])] = 1;
            size_t c = 0;
            while (taken[c]) ++c;
            if (c == colours.size()) colours.emplace_back();
            colours[c].push_back(items[i]);
            colourOf[i] = int(c);
        }
        std::vector<Solid> level;
        level.reserve(colours.size());
        for (const auto& group : colours) level.push_back(group.size() == 1 ? *group[0] : concatenate(group, true));
        while (level.size() > 1) {
            std::vector<Solid> up;
            up.reserve((level.size() + 1) / 2);
            for (size_t i = 0; i + 1 < level.size(); i += 2) {
                up.push_back(booleanOf(level[i], level[i + 1], Op::Union));
                if (!up.back().ok()) return up.back();
            }
            if (level.size() % 2) up.push_back(level.back());
            level = std::move(up);
        }
        if (alone.empty()) return level.empty() ? Solid() : level[0];
        if (!level.empty()) alone.insert(alone.begin(), &level[0]);
        return concatenate(alone, true);
    });
}

Solid subtractAll(const Solid& a, std::span<const Solid> cutters) {
    if (!a.ok()) return failedSolid(a.status());
    if (const Solid::Status s = firstFailure(cutters); s != Solid::Status::Ok) return failedSolid(s);
    if (a.empty() || cutters.empty()) return a;
    try {
        // Cutters that cannot reach a change nothing; leaving them out keeps
        // the batch union small.
        // Cutters standing in one place cut once.
        std::vector<const Solid*> near;
        for (const Solid& c : cutters)
            if (!c.empty() && boxesMeet(c.bbox(), a.bbox())) near.push_back(&c);
        std::vector<Solid> reaching;
        for (const Solid* c : withoutCopies(near)) reaching.push_back(*c);
        if (reaching.empty()) return a;
        std::vector<const Solid*> given{&a}, inputs;
        for (const Solid& c : reaching) given.push_back(&c);
        std::deque<Solid> resolved;
        if (!resolveCrossings(given, inputs, resolved)) return failedSolid(Solid::Status::SelfCrossing);
        if (!onCgal && boolean::engineEnabled())
            return subtractParts(*inputs[0], std::vector<const Solid*>(inputs.begin() + 1, inputs.end()));
        // The engine switched off: CGAL takes the whole list.
        const CgalOnly cgalOnly;
        const Solid cut = unite(reaching);
        if (!cut.ok()) return cut;
        return booleanOf(*inputs[0], cut, Op::Difference);
    } catch (const std::exception&) {
        return failedSolid(Solid::Status::Failed);
    }
}

Solid intersectAll(std::span<const Solid> solids) {
    if (const Solid::Status s = firstFailure(solids); s != Solid::Status::Ok) return failedSolid(s);
    if (solids.empty()) return Solid();
    if (solids.size() == 1) return solids[0];
    std::vector<const Solid*> given, inputs;
    for (const Solid& s : solids) {
        if (s.empty()) return Solid();
        given.push_back(&s);
    }
    try {
        std::deque<Solid> resolved;
        if (!resolveCrossings(given, inputs, resolved)) return failedSolid(Solid::Status::SelfCrossing);
        if (Solid result; byEngine(inputs, Op::Intersection, result)) return result;
    } catch (const std::exception&) {
        return failedSolid(Solid::Status::Failed);
    }
    const CgalOnly cgalOnly;
    Solid result = solids[0];
    for (size_t i = 1; i < solids.size() && !result.empty(); ++i) result = booleanOf(result, solids[i], Op::Intersection);
    return result;
}

}  // namespace

Solid unite(std::span<const Solid> solids) {
    return countedFailure(uniteAll(solids), allOk(solids));
}
Solid subtract(const Solid& a, std::span<const Solid> cutters) {
    return countedFailure(subtractAll(a, cutters), a.ok() && allOk(cutters));
}
Solid intersect(std::span<const Solid> solids) {
    return countedFailure(intersectAll(solids), allOk(solids));
}

Solid compose(std::span<const Solid> solids) {
    return overNonEmpty(solids, [](const std::vector<const Solid*>& items) { return concatenate(items, false); });
}

}  // namespace gw
