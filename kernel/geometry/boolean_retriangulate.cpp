// The engine's retriangulation: every input triangle that other surfaces
// pass through is split along its crossing segments, in its own plane. The
// points on its edges are the ones its neighbours use, in one order along
// each edge, so the split faces meet their neighbours edge to edge. The
// split is a constrained triangulation with exact predicates on the points'
// projections: the segments come out as edges exactly as given, or the
// triangle is refused (two segments that cross after rounding, two points
// that round to one).
#include <CGAL/Constrained_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>

#include "kernel/geometry/boolean_engine.h"

namespace gw::boolean {

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, K>;
using Fb0 = CGAL::Constrained_triangulation_face_base_2<K>;
using Fb = CGAL::Triangulation_face_base_with_info_2<int, K, Fb0>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CT = CGAL::Constrained_triangulation_2<K, Tds, CGAL::No_constraint_intersection_tag>;

struct Split {
    std::vector<uint32_t> faces;  // 3 global points a face
    bool ok = true;
};

}  // namespace

bool retriangulate(Work& w) {
    const size_t nt = w.triInput.size();
    const Lists& segs = w.segmentsOf;
    const std::vector<uint32_t>& cut = w.cutTriangles;
    // The crossings through each cut triangle, in the crossings' order.
    std::vector<std::pair<uint32_t, uint32_t>> through(w.crossings.size());
    for (size_t i = 0; i < w.crossings.size(); ++i) through[i] = {w.crossings[i].tri, uint32_t(i)};
    tbb::parallel_sort(through.begin(), through.end());
    std::vector<Split> splits(cut.size());
    std::atomic<bool> failed{false};

    tbb::parallel_for(size_t(0), cut.size(), [&](size_t k) {
        if (failed.load(std::memory_order_relaxed)) return;
        const uint32_t t = cut[k];
        Split& out = splits[k];
        const uint32_t corner[3] = {w.tri[3 * t], w.tri[3 * t + 1], w.tri[3 * t + 2]};
        const P3 &a = w.points[corner[0]], &b = w.points[corner[1]], &c = w.points[corner[2]];
        // Project along the normal's largest component, keeping the turn.
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double n[3] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
        const int drop = std::abs(n[0]) >= std::abs(n[1]) && std::abs(n[0]) >= std::abs(n[2]) ? 0
                         : std::abs(n[1]) >= std::abs(n[2])                                 ? 1
                                                                                            : 2;
        const bool flip = n[drop] < 0;
        auto project = [&](uint32_t p) {
            const P3& q = w.points[p];
            const double co[3] = {q.x, q.y, q.z};
            double x = co[(drop + 1) % 3], y = co[(drop + 2) % 3];
            if (flip) std::swap(x, y);
            return K::Point_2(x, y);
        };
        try {
            CT ct;
            std::vector<uint32_t> triples;
            std::vector<CT::Vertex_handle> chain;
            size_t inserted = 0;
            auto add = [&](uint32_t p) {
                CT::Vertex_handle v = ct.insert(project(p));
                if (++inserted != ct.number_of_vertices()) throw std::runtime_error("points round to one");
                v->info() = p;
                return v;
            };
            // The boundary: each corner, then the crossings on the edge to
            // the next corner in their order along it.
            std::vector<std::pair<double, uint32_t>> onEdge;
            for (int e = 0; e < 3; ++e) {
                chain.push_back(add(corner[e]));
                const uint32_t u = corner[e], v = corner[(e + 1) % 3];
                const uint32_t lo = std::min(u, v), hi = std::max(u, v);
                auto first = std::lower_bound(w.crossings.begin(), w.crossings.end(), Work::Crossing{lo, hi, 0});
                onEdge.clear();
                const P3 &pl = w.points[lo], &ph = w.points[hi];
                const double dx = ph.x - pl.x, dy = ph.y - pl.y, dz = ph.z - pl.z;
                for (auto it = first; it != w.crossings.end() && it->lo == lo && it->hi == hi; ++it) {
                    const uint32_t p = uint32_t(w.inputPointCount + (it - w.crossings.begin()));
                    const P3& x = w.points[p];
                    const double along = (x.x - pl.x) * dx + (x.y - pl.y) * dy + (x.z - pl.z) * dz;
                    onEdge.emplace_back(along, p);
                }
                std::sort(onEdge.begin(), onEdge.end());
                if (u > v) std::reverse(onEdge.begin(), onEdge.end());
                for (const auto& [along, p] : onEdge) chain.push_back(add(p));
            }
            for (auto it = std::lower_bound(through.begin(), through.end(), std::make_pair(t, 0u));
                 it != through.end() && it->first == t; ++it)
                add(uint32_t(w.inputPointCount + it->second));
            // Points where this triangle meets two other surfaces at once,
            // each added once though two of its segments pass through it.
            for (uint32_t i = segs.start[k]; i < segs.start[k + 1]; ++i) {
                const uint32_t si = segs.items[i];
                for (uint32_t j = w.chain.start[si]; j < w.chain.start[si + 1]; ++j) {
                    const uint32_t p = w.chain.items[j];
                    if (std::find(triples.begin(), triples.end(), p) == triples.end()) triples.push_back(p);
                }
            }
            std::sort(triples.begin(), triples.end());
            for (uint32_t p : triples) add(p);
            for (size_t i = 0; i < chain.size(); ++i) ct.insert_constraint(chain[i], chain[(i + 1) % chain.size()]);
            // Segment ends are all inserted already; find their vertices.
            std::vector<std::pair<uint32_t, CT::Vertex_handle>> byPoint;
            byPoint.reserve(ct.number_of_vertices());
            for (auto v = ct.finite_vertices_begin(); v != ct.finite_vertices_end(); ++v)
                byPoint.emplace_back(v->info(), v);
            std::sort(byPoint.begin(), byPoint.end(),
                      [](const auto& x, const auto& y) { return x.first < y.first; });
            auto vertexOf = [&](uint32_t p) {
                auto it = std::lower_bound(byPoint.begin(), byPoint.end(), p,
                                           [](const auto& x, uint32_t q) { return x.first < q; });
                if (it == byPoint.end() || it->first != p) throw std::runtime_error("segment end missing");
                return it->second;
            };
            for (uint32_t i = segs.start[k]; i < segs.start[k + 1]; ++i) {
                const uint32_t si = segs.items[i];
                const Work::Segment& s = w.segments[si];
                CT::Vertex_handle from = vertexOf(s.p);
                for (uint32_t j = w.chain.start[si]; j < w.chain.start[si + 1]; ++j) {
                    const CT::Vertex_handle to = vertexOf(w.chain.items[j]);
                    ct.insert_constraint(from, to);
                    from = to;
                }
                ct.insert_constraint(from, vertexOf(s.q));
            }
            if (ct.number_of_vertices() != inserted) throw std::runtime_error("constraints met");
            // Faces outside the boundary are those reached from the infinite
            // face without crossing a constraint.
            for (auto f = ct.all_faces_begin(); f != ct.all_faces_end(); ++f) f->info() = 0;
            std::vector<CT::Face_handle> stack{ct.infinite_face()};
            ct.infinite_face()->info() = 1;
            while (!stack.empty()) {
                const CT::Face_handle f = stack.back();
                stack.pop_back();
                for (int i = 0; i < 3; ++i) {
                    if (f->is_constrained(i)) continue;
                    const CT::Face_handle g = f->neighbor(i);
                    if (g->info()) continue;
                    g->info() = 1;
                    stack.push_back(g);
                }
            }
            for (auto f = ct.finite_faces_begin(); f != ct.finite_faces_end(); ++f) {
                if (f->info()) continue;
                for (int i = 0; i < 3; ++i) out.faces.push_back(f->vertex(i)->info());
            }
        } catch (const std::exception&) {
            out.ok = false;
            failed.store(true, std::memory_order_relaxed);
        }
    });
    if (failed.load()) return w.refuse(Refusal::Retriangulation);

    // Uncut triangles keep their three corners, so a triangle's first face
    // is three a triangle before it plus what the cut ones before it grew.
    std::vector<int64_t> grownBefore(cut.size() + 1, 0);
    for (size_t k = 0; k < cut.size(); ++k)
        grownBefore[k + 1] = grownBefore[k] + int64_t(splits[k].faces.size()) - 3;
    const int64_t total = 3 * int64_t(nt) + grownBefore.back();
    if (total < 0 || total >= int64_t(UINT32_MAX)) return w.refuse(Refusal::TooLarge);
    w.faceStart.reserve(nt + 1);
    w.faces.reserve(size_t(total));
    reserveLarge(w.faceStart, nt + 1);
    reserveLarge(w.faces, size_t(total));
    w.faceStart.resize(nt + 1);
    w.faces.resize(size_t(total));
    w.faceStart[nt] = uint32_t(total);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nt, 16384), [&](const tbb::blocked_range<size_t>& range) {
        size_t k = size_t(std::lower_bound(cut.begin(), cut.end(), uint32_t(range.begin())) - cut.begin());
        for (size_t t = range.begin(); t < range.end(); ++t) {
            const uint32_t start = uint32_t(int64_t(3 * t) + grownBefore[k]);
            w.faceStart[t] = start;
            uint32_t* dst = w.faces.data() + start;
            if (k < cut.size() && cut[k] == t) {
                std::copy(splits[k].faces.begin(), splits[k].faces.end(), dst);
                ++k;
            } else {
                std::copy(w.tri.begin() + 3 * t, w.tri.begin() + 3 * t + 3, dst);
            }
        }
    });
    return true;
}

}  // namespace gw::boolean
