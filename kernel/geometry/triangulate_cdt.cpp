// The constrained Delaunay triangulation of a polygon with holes, through
// CGAL. It copes with outlines ear clipping leaves incomplete (touching or
// crossing loops), at the price of possibly adding points where
// constraints cross.
#include "kernel/geometry/triangulate.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>

#include <cmath>
#include <deque>
#include <exception>

namespace gw {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
struct FaceInfo {
    int depth = -1;  // constraint crossings from the outside; odd = inside
};
using Vb = CGAL::Triangulation_vertex_base_2<Kernel>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<FaceInfo, Kernel>;
using Fb = CGAL::Constrained_triangulation_face_base_2<Kernel, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<Kernel, Tds, CGAL::Exact_predicates_tag>;

// Floods outward-in: faces reached without crossing a constraint share a
// depth, crossing one adds one. Breadth-first over a queue, so deep nesting
// costs no recursion.
void markDepths(Cdt& cdt) {
    std::deque<std::pair<Cdt::Face_handle, int>> queue;
    queue.emplace_back(cdt.infinite_face(), 0);
    std::deque<Cdt::Face_handle> border;
    while (!queue.empty()) {
        // Everything of one depth first, then the next depth from its border.
        while (!queue.empty()) {
            auto [face, depth] = queue.front();
            queue.pop_front();
            if (face->info().depth != -1) continue;
            face->info().depth = depth;
            for (int i = 0; i < 3; ++i) {
                Cdt::Face_handle n = face->neighbor(i);
                if (n->info().depth != -1) continue;
                if (cdt.is_constrained(Cdt::Edge(face, i)))
                    border.push_back(n);
                else
                    queue.emplace_back(n, depth);
            }
        }
        while (!border.empty()) {
            Cdt::Face_handle f = border.front();
            border.pop_front();
            if (f->info().depth != -1) continue;
            // Depth of the face across the constraint, plus one.
            int outer = -1;
            for (int i = 0; i < 3; ++i) {
                const int d = f->neighbor(i)->info().depth;
                if (d != -1 && cdt.is_constrained(Cdt::Edge(f, i)) && (outer == -1 || d < outer)) outer = d;
            }
            queue.emplace_back(f, outer + 1);
            break;
        }
    }
}

}  // namespace

std::optional<std::vector<std::array<Point2, 3>>> triangulateDelaunay(
    const std::vector<std::vector<Point2>>& loops, int decimals) {
    if (decimals < 0 || decimals > 9) return std::nullopt;
    size_t total = 0;
    for (const auto& loop : loops) total += loop.size();
    if (total > kMaxTriangulatePoints) return std::nullopt;
    const double scale = std::pow(10.0, decimals);
    try {
        Cdt cdt;
        for (const auto& loop : loops) {
            std::vector<Kernel::Point_2> pts;
            pts.reserve(loop.size());
            for (const Point2& p : loop) {
                if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
                const Kernel::Point_2 q(std::round(p.x * scale) / scale, std::round(p.y * scale) / scale);
                if (pts.empty() || pts.back() != q) pts.push_back(q);
            }
            while (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
            if (pts.size() < 3) continue;
            for (size_t i = 0; i < pts.size(); ++i) cdt.insert_constraint(pts[i], pts[(i + 1) % pts.size()]);
        }
        if (cdt.dimension() < 2) return std::nullopt;
        markDepths(cdt);
        std::vector<std::array<Point2, 3>> out;
        for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
            if (f->info().depth % 2 != 1) continue;
            std::array<Point2, 3> tri;
            for (int i = 0; i < 3; ++i) {
                const Kernel::Point_2& p = f->vertex(i)->point();
                tri[static_cast<size_t>(i)] = {p.x(), p.y()};
            }
            out.push_back(tri);
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace gw
