// Every mesh and document operation either completes or, when an
// allocation throws, leaves what it was given as it was. The allocations
// of each operation are failed one after another, first to last.

#include "sculpt/analysis.h"
#include "sculpt/doc.h"
#include "sculpt/mesh.h"

#include "tests/sculpt/fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

namespace {

// Allocations left before one fails; negative: none fails.
std::atomic<long> g_allocations_left{-1};

void* allocate(std::size_t size) {
    if (g_allocations_left.load() >= 0 && g_allocations_left.fetch_sub(1) <= 0) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The non-throwing forms too (std::stable_sort takes its buffer through
// them): left to the runtime, they would allocate from its own heap while
// the deletes above free into ours, and their failures would not count.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace sculpt_test;
using vorlik_sculpt::doc::Document;

/// Runs op on copies of `start`, failing its first, second, ... allocation,
/// until it completes; every failure must leave the copy equal to `start`.
template <class State, class Same>
void fails_cleanly(const char* name, const State& start, const std::function<void(State&)>& op, Same&& same) {
    SCOPED_TRACE(name);
    for (long k = 0; k < 100000; ++k) {
        State state = start;
        bool threw = false;
        g_allocations_left = k;
        try {
            op(state);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        g_allocations_left = -1;
        if (!threw) return;
        ASSERT_TRUE(same(state, start)) << "after failing allocation " << k;
    }
    FAIL() << "never completed";
}

bool same_mesh(const Mesh& a, const Mesh& b) {
    if (a.positions != b.positions || a.triangles != b.triangles || a.normals != b.normals || a.mask != b.mask)
        return false;
    // A cache built on the way may stay, as long as it describes the mesh.
    if (!a.topology_cache || a.topology_cache == b.topology_cache) return true;
    const auto fresh = vorlik_sculpt::mesh::Topology::build(a.positions.size(), a.triangles);
    return a.topology_cache->neighbours == fresh.neighbours &&
           a.topology_cache->vertex_triangles == fresh.vertex_triangles;
}

Mesh holed_pair() {
    // Two boxes sharing an edge, one triangle short, with a doubled one.
    Mesh m = box_soup({0, 0, 0}, {1, 1, 1});
    m.append(box_soup({1, 1, 0}, {2, 2, 1}));
    m.weld_exact();
    m.triangles.erase(m.triangles.begin());
    const Triangle far = m.triangles.back();
    m.triangles.push_back(far);
    m.triangles.push_back({far[0], far[2], far[1]});
    // A crumb without volume.
    const auto n = static_cast<std::uint32_t>(m.positions.size());
    m.positions.insert(m.positions.end(), {{5, 5, 0}, {6, 5, 0}, {5, 6, 0}});
    m.triangles.push_back({n, n + 1, n + 2});
    m = Mesh(m.positions, m.triangles);
    m.mask.assign(m.positions.size(), 0.25f);
    m.positions.push_back({9, 9, 9});  // unused
    m.normals.push_back({0, 0, 1});
    m.mask.push_back(0.5f);
    m.normals[0] = m.normals[3] = {1, 0, 0};  // stale
    return m;
}

TEST(SculptAllocationFailure, MeshOperationsChangeNothingWhenAnAllocationThrows) {
    const Mesh start = holed_pair();
    const Mesh soup = box_soup();
    using Op = std::function<void(Mesh&)>;
    const std::pair<const char*, Op> ops[] = {
        {"append", [&](Mesh& m) { m.append(soup); }},
        {"compact", [](Mesh& m) { m.compact(); }},
        {"update_normals", [](Mesh& m) { m.update_normals(); }},
        {"update_normals_of", [](Mesh& m) { m.update_normals_of({0, 3, 5}); }},
        {"transform", [](Mesh& m) { m.transform(vorlik_sculpt::Mat4::translation({1, 2, 3})); }},
        {"mirror", [](Mesh& m) { m.transform(vorlik_sculpt::Mat4::scaling({1, -1, 1})); }},
        {"weld_exact", [](Mesh& m) { m.weld_exact(); }},
        {"drop_doubled", [](Mesh& m) { m.drop_doubled(); }},
        {"split_pinches", [](Mesh& m) { m.split_pinches(); }},
        {"cut_nonmanifold", [](Mesh& m) { m.cut_nonmanifold(); }},
        {"fill_holes", [](Mesh& m) { m.fill_holes(200); }},
        {"drop_crumbs", [](Mesh& m) { vorlik_sculpt::analysis::drop_crumbs(m, 0.01f); }},
    };
    for (const auto& [name, op] : ops) {
        Mesh check = start;
        op(check);  // the operation does change this mesh
        ASSERT_FALSE(same_mesh(check, start)) << name;
        fails_cleanly<Mesh>(name, start, op, same_mesh);
    }
}

bool same_document(const Document& a, const Document& b) {
    const auto same_steps = [](const auto& x, const auto& y) {
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].label != y[i].label || x[i].objects != y[i].objects || x[i].active != y[i].active) return false;
        return true;
    };
    return a.objects == b.objects && a.active == b.active && a.revision == b.revision &&
           same_steps(a.undo_stack, b.undo_stack) && same_steps(a.redo_stack, b.redo_stack);
}

TEST(SculptAllocationFailure, DocumentOperationsChangeNothingWhenAnAllocationThrows) {
    Document start;
    start.add("ring", box());
    start.add("stone", box());
    start.checkpoint("one");
    start.object_mut(0).mesh.positions[0] = {-1, 0, 0};
    start.checkpoint("two");
    start.undo_budget = 100;  // so checkpoint also trims
    start.object_mut(1).mesh.positions[0] = {-1, 0, 0};
    start.checkpoint("three");
    start.object_mut(1).mesh.positions[0] = {-2, 0, 0};
    start.undo();
    using Op = std::function<void(Document&)>;
    const std::pair<const char*, Op> ops[] = {
        {"add", [](Document& d) { d.add("ring", box()); }},
        {"object_mut", [](Document& d) { d.object_mut(0); }},
        {"checkpoint", [](Document& d) { d.checkpoint("scale_to"); }},
        {"undo", [](Document& d) { d.undo(); }},
        {"redo", [](Document& d) { d.redo(); }},
    };
    for (const auto& [name, op] : ops) fails_cleanly<Document>(name, start, op, same_document);
}

}  // namespace
