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

#include <algorithm>
#include <atomic>
#include <cmath>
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
    Lists through;
    through.build(nt, w.crossings.size(), [&](size_t i) { return w.crossings[i].tri; });

    std::vector<uint32_t> cut;
    for (uint32_t t = 0; t < nt; ++t)
        if (segs.start[t + 1] > segs.start[t]) cut.push_back(t);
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
            for (uint32_t i = through.start[t]; i < through.start[t + 1]; ++i)
                add(uint32_t(w.inputPointCount + through.items[i]));
            // Points where this triangle meets two other surfaces at once,
            // each added once though two of its segments pass through it.
            for (uint32_t i = segs.start[t]; i < segs.start[t + 1]; ++i) {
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
            for (uint32_t i = segs.start[t]; i < segs.start[t + 1]; ++i) {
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

    w.faceStart.assign(nt + 1, 0);
    size_t next = 0;
    for (uint32_t t = 0; t < nt; ++t) {
        w.faceStart[t] = uint32_t(next);
        const bool isCut = segs.start[t + 1] > segs.start[t];
        if (!isCut) {
            next += 3;
            continue;
        }
        const size_t k = size_t(std::lower_bound(cut.begin(), cut.end(), t) - cut.begin());
        next += splits[k].faces.size();
    }
    w.faceStart[nt] = uint32_t(next);
    w.faces.resize(next);
    tbb::parallel_for(size_t(0), nt, [&](size_t t) {
        uint32_t* dst = w.faces.data() + w.faceStart[t];
        if (w.faceStart[t + 1] - w.faceStart[t] == 3 && segs.start[t + 1] == segs.start[t]) {
            std::copy(w.tri.begin() + 3 * t, w.tri.begin() + 3 * t + 3, dst);
            return;
        }
        const size_t k = size_t(std::lower_bound(cut.begin(), cut.end(), uint32_t(t)) - cut.begin());
        std::copy(splits[k].faces.begin(), splits[k].faces.end(), dst);
    });
    return true;
}

}  // namespace gw::boolean
