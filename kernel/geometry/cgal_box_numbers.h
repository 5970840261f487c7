// Numbers for CGAL's intersection boxes. Include this before any other CGAL
// header, in every file that uses CGAL's box intersection (directly or
// through corefinement, clipping and self-intersection tests), so all of
// them see one definition.
#pragma once

#include <CGAL/Box_intersection_d/Box_d.h>

#include <atomic>
#include <cstddef>

// CGAL's corefinement and self-intersection tests break ties between boxes
// with equal bounds by the boxes' memory addresses, so the order in which
// they find crossings -- and with it the points and triangles they make --
// changed from run to run. Here such boxes are numbered in the order they
// are made instead: one process-wide counter, so numbers stay unique across
// threads and keep the order of making within each operation. The same
// recipe then gives the same triangles on every run.
namespace CGAL::Box_intersection_d {
template <>
class Box_d<double, 3, ID_FROM_BOX_ADDRESS> : public Box_d<double, 3, ID_NONE> {
public:
    using Base = Box_d<double, 3, ID_NONE>;
    using NT = double;
    using ID = std::size_t;
    Box_d() : number(next()) {}
    explicit Box_d(bool complete) : Base(complete), number(next()) {}
    Box_d(NT l[3], NT h[3]) : Base(l, h), number(next()) {}
    Box_d(const Bbox_3& b) : Base(b), number(next()) {}
    ID id() const { return number; }

private:
    static ID next() {
        static std::atomic<ID> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed);
    }
    ID number;
};
}  // namespace CGAL::Box_intersection_d
