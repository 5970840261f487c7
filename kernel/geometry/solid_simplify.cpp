// Edge-collapse simplification within a distance bound.
//
// Collapses run cheapest first by the plane quadric error: the sum of the
// squared distances from the new vertex to the planes of every input face
// merged into it. Stopping once that sum would pass tolerance squared keeps
// each vertex within the tolerance of every input plane it stands for, which
// bounds how far the surface moves; candidates that would turn a neighbouring
// normal over are refused. (An exact envelope test of every new triangle was
// tried and cost fifty times as long without collapsing differently.) The
// result is checked with our own edge counts and volume sign; anything
// doubtful gives the input back unchanged.
#include <cmath>
#include <exception>
#include <vector>

#include "kernel/geometry/cgal_box_numbers.h"

#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Bounded_normal_change_filter.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include "kernel/geometry/solid.h"
#include "kernel/geometry/solid_cgal.h"
#include "kernel/geometry/solid_impl.h"

namespace gw {

namespace {

using solidcgal::FaceIds;
using solidcgal::Kernel;
using solidcgal::SurfaceMesh;
namespace SMS = CGAL::Surface_mesh_simplification;

// Collapses come cheapest first, so the first one over the bound ends the run.
struct QuadricStop {
    double limit;
    template <typename Profile>
    bool operator()(const double& cost, const Profile&, std::size_t, std::size_t) const {
        return cost > limit;
    }
};

// Refuses a collapse that would leave an edge longer than the bound. On
// flat or gently curved stretches the quadric cost stays near zero, so
// unbounded collapses run along them into long fans whose hub vertices
// gather hundreds of edges, and every later collapse there pays for all of
// them.
struct LongestEdgeFilter {
    double limit2;  // squared; 0 for no bound
    template <typename Profile>
    boost::optional<typename Profile::Point> operator()(const Profile& profile,
                                                        boost::optional<typename Profile::Point> op) const {
        if (!op || !(limit2 > 0)) return op;
        const auto& vpm = profile.vertex_point_map();
        for (const auto& v : profile.link())
            if (CGAL::squared_distance(*op, get(vpm, v)) > limit2) return boost::none;
        return op;
    }
};

}  // namespace

Solid Solid::simplified(double tolerance, double longestEdge) const {
    try {
        const Impl& in = impl();
        if (!ok() || empty() || !(tolerance > 0) || !std::isfinite(tolerance)) return *this;

        SurfaceMesh sm;
        const FaceIds ids = solidcgal::toSurfaceMesh(in, sm);
        if (sm.number_of_faces() != in.mesh.triangleCount()) return *this;

        SMS::GarlandHeckbert_plane_policies<SurfaceMesh, Kernel> policies(sm);
        const double bound = longestEdge > 0 && std::isfinite(longestEdge) ? longestEdge * longestEdge : 0;
        const SMS::Bounded_normal_change_filter<LongestEdgeFilter> filter(LongestEdgeFilter{bound});
        const QuadricStop stop{tolerance * tolerance};
        const int collapsed = SMS::edge_collapse(sm, stop,
                                                 CGAL::parameters::get_cost(policies.get_cost())
                                                     .get_placement(policies.get_placement())
                                                     .filter(filter));
        if (collapsed <= 0) return *this;

        const Solid result = solidcgal::fromSurfaceMesh(sm, ids);
        if (!result.ok()) return *this;
        const Mesh& out = result.impl().mesh;

        // Our own word on the result: closed, manifold and facing the same
        // way as the input, or the input stands.
        size_t open = 0, nonManifold = 0;
        out.edgeStats(open, nonManifold);
        if (out.empty() || open != 0 || nonManifold != 0) return *this;
        const double volume = out.signedVolume();
        if (!(volume * in.volume > 0)) return *this;
        return result;
    } catch (const std::exception&) {
        return *this;
    }
}

}  // namespace gw
