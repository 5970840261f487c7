// The CGAL side of gw::Solid: the surface mesh type the booleans and trims
// run on, conversion to and from the solid's plain arrays, and the visitor
// that carries each triangle's id through corefinement. Only the solid .cpp
// files that call CGAL include this; it is slow to compile.
#pragma once

#include "kernel/geometry/cgal_box_numbers.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Surface_mesh.h>

#include <array>

#include "kernel/geometry/solid_impl.h"

namespace gw::solidcgal {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using Face = SurfaceMesh::Face_index;
using FaceIds = SurfaceMesh::Property_map<Face, SolidId>;

// Marks a face whose origin the operation did not report (a clip's cap).
inline constexpr SolidId kUnknownId = ~SolidId(0);

// The solid as a surface mesh with a face property of ids. Vertices where
// two sheets meet in one point are split first, since the surface mesh
// cannot hold them.
FaceIds toSurfaceMesh(const Solid::Impl& impl, SurfaceMesh& sm);

// The surface mesh as a solid (original id 0). Faces with an unknown id take
// the id of a neighbour across an edge.
Solid fromSurfaceMesh(const SurfaceMesh& sm, const FaceIds& ids);

// Hands each new or copied face the id of the face it came from. Meshes it
// has no map for (a clipper made inside CGAL) give kUnknownId.
class IdVisitor : public CGAL::Polygon_mesh_processing::Corefinement::Default_visitor<SurfaceMesh> {
public:
    void track(const SurfaceMesh& sm, FaceIds ids) {
        if (count_ < maps_.size()) maps_[count_++] = {&sm, ids};
    }

    void before_subface_creations(Face split, const SurfaceMesh& tm) { pending_ = idOf(tm, split); }
    void after_subface_created(Face created, const SurfaceMesh& tm) { set(tm, created, pending_); }
    void after_face_copy(Face from, const SurfaceMesh& src, Face to, const SurfaceMesh& dst) {
        set(dst, to, idOf(src, from));
    }

private:
    struct Entry {
        const SurfaceMesh* mesh = nullptr;
        FaceIds ids;
    };
    SolidId idOf(const SurfaceMesh& sm, Face f) const {
        for (size_t i = 0; i < count_; ++i)
            if (maps_[i].mesh == &sm) return maps_[i].ids[f];
        return kUnknownId;
    }
    void set(const SurfaceMesh& sm, Face f, SolidId id) {
        for (size_t i = 0; i < count_; ++i)
            if (maps_[i].mesh == &sm) maps_[i].ids[f] = id;
    }

    std::array<Entry, 3> maps_{};
    size_t count_ = 0;
    SolidId pending_ = kUnknownId;
};

}  // namespace gw::solidcgal
