// The shared deforming pipeline: objects carried through a point map by
// kind, replaced or copied, one undo step; edges only in preview.
#include "kernel/commands/deform_pipeline.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "kernel/commands/modeling_frame.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/model/model_bound.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/surface.h"
#include "kernel/solid/kernel.h"
#include "kernel/solid/surfaces.h"

namespace gw::deforming {

using nlohmann::json;
using cmd::CommandError;

namespace {

// The coarsest deformation tolerance, mm.
constexpr double kCoarsestTolerance = 0.1;

// What one named object became: its id and the new geometries (several
// when the kernel hands a solid back in pieces), owned until the model
// takes them.
struct Result {
    std::string id;
    std::vector<std::unique_ptr<Geometry>> geometries;
};

bool isSurfaceKind(ObjectType type) {
    return type == ObjectType::Brep || type == ObjectType::Surface || type == ObjectType::Extrusion;
}

// The brep an object is shown as for its edges: itself, or the usual brep
// form of a surface or extrusion.
const Brep* edgesBrep(const Geometry& geometry, std::unique_ptr<Brep>& owned) {
    if (const Brep* brep = Brep::cast(&geometry)) return brep;
    if (const Surface* surface = Surface::cast(&geometry)) {
        owned = surface->brepForm();
        return owned.get();
    }
    return nullptr;
}

// The part of the edge's 3-D curve the edge uses.
std::unique_ptr<Curve> edgeCurve(const Brep& brep, const BrepEdge& edge) {
    if (edge.curve3d < 0 || std::size_t(edge.curve3d) >= brep.curves3d.size() || !brep.curves3d[edge.curve3d])
        return nullptr;
    std::unique_ptr<Curve> curve = brep.curves3d[edge.curve3d]->duplicateCurve();
    const Interval whole = curve->domain();
    const Interval used(edge.domain.min(), edge.domain.max());
    if (used.isIncreasing() && whole.includes(used.t0) && whole.includes(used.t1) && !(used == whole))
        curve->trim(used);
    return curve;
}

// The mesh's positions and faces, moved through the map with fresh
// normals; null when the map gives a non-finite point. The old normals are
// not copied: they are recomputed anyway.
std::unique_ptr<MeshRecord> mappedMesh(const MeshRecord& source, const dfm::PointMap& map) {
    auto mesh = std::make_unique<MeshRecord>();
    mesh->vertices = source.vertices;
    mesh->doubleVertices = source.doubleVertices;
    mesh->faces = source.faces;
    if (!dfm::deformMesh(*mesh, map)) return nullptr;
    return mesh;
}

json previewWires(const Model& model, const std::vector<std::string>& ids, const dfm::PointMap& map, double tol) {
    json wires = json::array();
    for (const std::string& id : ids) {
        const Geometry& geometry = geometryOf(model, id);
        const ObjectType type = geometry.objectType();
        if (const Curve* curve = Curve::cast(&geometry)) {
            if (auto moved = dfm::deformCurve(*curve, map, tol)) cmd::previewWires(moved.get(), wires);
        } else if (isSurfaceKind(type)) {
            std::unique_ptr<Brep> owned;
            const Brep* brep = edgesBrep(geometry, owned);
            if (!brep) continue;
            for (const BrepEdge& edge : brep->edges)
                if (auto curve = edgeCurve(*brep, edge))
                    if (auto moved = dfm::deformCurve(*curve, map, tol)) cmd::previewWires(moved.get(), wires);
        } else if (type == ObjectType::Mesh) {
            if (auto mesh = mappedMesh(static_cast<const MeshRecord&>(geometry), map))
                cmd::previewWires(mesh.get(), wires);
        }
        // Points, point clouds, blocks and the rest show nothing here.
    }
    return wires;
}

const char* const kDeformHint = ": deform it less, or along a longer axis";
// How far an edge of a deformed solid may lie off its faces when the
// deformation's tolerance is finer than a tenth of it.
constexpr double kWidestEdgeGap = 0.01;

// A closed solid must come back as one: valid, closed and, when the map
// keeps volume, holding the volume it had within what the tolerance allows
// over its surface, as the breps the model will hold measure.
void checkDeformedSolid(const std::string& id, const kernel::Measure& before,
                        const std::vector<std::unique_ptr<Geometry>>& pieces, double tol, bool keepsVolume) {
    const std::string hint = kDeformHint;
    double volume = 0;
    for (const std::unique_ptr<Geometry>& piece : pieces) {
        const kernel::Measure after = kernel::measure(kernel::fromGeometry(*piece));
        if (!after.valid || !after.closed || !(after.volume > 0) || !std::isfinite(after.volume))
            throw CommandError("object " + id + " would not stay a valid solid" + hint);
        volume += after.volume;
    }
    if (keepsVolume && !(std::fabs(volume - before.volume) <= 2 * tol * before.area + 0.01 * before.volume))
        throw CommandError("object " + id + " would come out at " + fixed(volume, 2) + " mm3 instead of " +
                           fixed(before.volume, 2) + " mm3" + hint);
}

// Every deformed geometry stays where the model's coordinates may lie, as
// the points a command reads must.
void checkWithinBound(const std::string& id, const std::vector<std::unique_ptr<Geometry>>& pieces,
                      const std::string& reach) {
    for (const std::unique_ptr<Geometry>& piece : pieces)
        if (cmd::pastModelBound(*piece)) throw CommandError(reach + " must keep object " + id + " within 1000000 mm");
}

Result deformOne(const Model& model, const std::string& id, const dfm::PointMap& map, double tol,
                 const DeformExtras& extras) {
    const bool keepsVolume = extras.keepsVolume;
    const std::string& reach = extras.reach;
    const Geometry& geometry = geometryOf(model, id);
    Result result{id, {}};
    const std::string unusable = "object " + id + " could not be deformed";
    switch (geometry.objectType()) {
    case ObjectType::Point: {
        const Point3 moved = map(static_cast<const PointObject&>(geometry).point);
        if (!moved.isFinite()) throw CommandError(unusable);
        result.geometries.push_back(std::make_unique<PointObject>(moved));
        break;
    }
    case ObjectType::PointCloud: {
        const auto& source = static_cast<const PointCloud&>(geometry);
        auto cloud = std::make_unique<PointCloud>();
        cloud->points.reserve(source.points.size());
        for (const Point3& p : source.points) {
            cloud->points.push_back(map(p));
            if (!cloud->points.back().isFinite()) throw CommandError(unusable);
        }
        // The normals no longer hold once the points have moved.
        result.geometries.push_back(std::move(cloud));
        break;
    }
    case ObjectType::Curve: {
        std::unique_ptr<Curve> moved = dfm::deformCurve(static_cast<const Curve&>(geometry), map, tol);
        if (!moved) throw CommandError("curve " + id + " cannot be deformed");
        result.geometries.push_back(std::move(moved));
        break;
    }
    case ObjectType::Mesh: {
        auto mesh = mappedMesh(static_cast<const MeshRecord&>(geometry), map);
        if (!mesh) throw CommandError(unusable);
        result.geometries.push_back(std::move(mesh));
        break;
    }
    case ObjectType::Brep:
    case ObjectType::Surface:
    case ObjectType::Extrusion: {
        // A corner of the body carried past the bound (or to no place at
        // all) puts the result past it too: refused before the surfaces are
        // rebuilt, which past the bound fails with no key to change.
        if (const Brep* brep = Brep::cast(&geometry))
            for (const BrepVertex& v : brep->vertices) {
                const Point3 moved = map(v.point);
                if (!moved.isFinite() || cmd::pastModelBound(BoundingBox(moved, moved)))
                    throw CommandError(reach + " must keep object " + id + " within 1000000 mm");
            }
        const kernel::Shape source = kernel::fromGeometry(geometry);
        const kernel::Measure before = kernel::measure(source);
        const bool solid = before.closed && before.valid;
        bool followed = true;
        // A twist is smooth everywhere, so a surface that cannot follow it
        // within its bound is wound too tightly and the rebuild can stop
        // there. Other maps (a ring's resizing) may leave a surface short
        // of the tolerance at a crease and still make a sound solid.
        const kernel::Shape shape = solid && keepsVolume ? kernel::deformFollowing(source, map, tol, followed)
                                                         : kernel::deform(source, map, tol);
        // A surface that could not follow a volume-keeping map within its
        // bound on control points: the solid would not be the one asked
        // for, and is refused before anything is meshed.
        if (!followed)
            throw CommandError("object " + id + " is deformed more tightly than its surfaces can follow" +
                               kDeformHint);
        // Each surface and edge may follow on its own while the edges no
        // longer lie on the faces they bound (a bar wound ten turns in 20 mm
        // leaves edges a millimetre and more off): the kernel still calls
        // such a solid valid, but not the form the model stores, which it
        // would first take seconds and hundreds of megabytes to mesh.
        if (solid && keepsVolume && kernel::largestGap(shape) > std::max(10 * tol, kWidestEdgeGap))
            throw CommandError("object " + id + " would not stay a valid solid" + kDeformHint);
        try {
            for (std::unique_ptr<Brep>& brep : kernel::toBreps(shape)) result.geometries.push_back(std::move(brep));
        } catch (const kernel::Error&) {
            if (extras.unbuilt.empty()) throw;
            throw CommandError("object " + id + " " + extras.unbuilt);
        }
        if (result.geometries.empty()) throw CommandError(unusable);
        checkWithinBound(id, result.geometries, reach);
        if (solid) checkDeformedSolid(id, before, result.geometries, tol, keepsVolume);
        break;
    }
    case ObjectType::InstanceRef:
        throw CommandError("blocks cannot be deformed; explode them first");
    default:
        throw CommandError("object " + id + " cannot be deformed");
    }
    checkWithinBound(id, result.geometries, reach);
    return result;
}

}  // namespace

double deformTolerance(const Model& model, const json& args) {
    const double tol = cmd::num(args, "tolerance", model.previewing ? 0.025 : 0.005);
    // A coarser tolerance lets a deformed surface stay as it was wherever it
    // moves less than that: a bar twisted within a tolerance wider than
    // itself comes back untwisted.
    if (tol > kCoarsestTolerance)
        throw CommandError("'tolerance' must be at most 0.1 mm (how far the deformed shape may stray from the exact "
                           "deformation; anything under 0.00001 counts as 0.00001)");
    return std::max(tol, 1e-5);
}

json deformObjects(DeformRun& run, const std::vector<std::string>& ids, const dfm::PointMap& map,
                   const DeformExtras& extras) {
    for (const std::string& guide : extras.guides)
        if (std::find(ids.begin(), ids.end(), guide) != ids.end())
            throw CommandError("a guide curve cannot be one of the objects");
    const double tol = deformTolerance(run.model, run.args);
    const bool copy = cmd::flag(run.args, "copy", false);
    if (!map) throw CommandError("the deformation could not be built");

    if (run.model.previewing)
        return json{{"ok", true}, {"command", run.name}, {"ids", ids}, {"wires", previewWires(run.model, ids, map, tol)}};

    std::vector<Result> results;
    results.reserve(ids.size());
    for (const std::string& id : ids) results.push_back(deformOne(run.model, id, map, tol, extras));

    Model& model = run.model;
    model.begin(run.name);
    if (!copy) model.pointMap = map;
    json done = json::array();
    for (Result& r : results) {
        for (std::size_t k = 0; k < r.geometries.size(); ++k) {
            if (!copy && k == 0) {
                model.replaceGeometry(r.id, std::move(r.geometries[k]));
                done.push_back(r.id);
            } else {
                const std::string added = model.addObject(std::move(r.geometries[k]), copiedAttributes(model, r.id));
                if (added.empty()) throw CommandError("object " + r.id + " could not be deformed");
                done.push_back(added);
            }
        }
    }
    if (extras.afterObjects) extras.afterObjects(model, map);
    json result = extras.keys.is_object() ? extras.keys : json::object();
    result["command"] = run.name;
    result["ids"] = std::move(done);
    return model.commit(std::move(result));
}

}  // namespace gw::deforming
