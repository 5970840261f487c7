// Booleans: union (optionally with a rounded seam), difference,
// intersection and split_body. The solid kernel fails now and then on
// free-form pieces, or answers with a result that is quietly wrong (a body
// dropped, a volume off), so the first three check what it gave and, when
// it failed or is wrong, do the same operation on closed triangle meshes
// and add the result as one mesh object with a note saying so.
#include "kernel/commands/booleans.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "kernel/base/bbox.h"
#include "kernel/commands/modeling_frame.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/solid/volume.h"

namespace gw {

using nlohmann::json;

BooleanKernel& booleanKernel() {
    static BooleanKernel operations;
    return operations;
}

double meshVolume(const MeshRecord& mesh) { return std::fabs(mesh.volume()); }

namespace {


// A closed input of a union: a solid brep or extrusion, or a mesh with a
// closed manifold inside it.
bool closedInput(const Geometry& g) {
    if (const Brep* b = Brep::cast(&g)) return b->isSolid();
    if (const Extrusion* e = Extrusion::cast(&g)) return e->isSolid();
    if (dynamic_cast<const MeshRecord*>(&g)) return closedMeshObject(&g);
    return false;
}

bool includes(const BoundingBox& outer, const BoundingBox& inner) {
    return outer.min.x <= inner.min.x && outer.min.y <= inner.min.y && outer.min.z <= inner.min.z &&
           outer.max.x >= inner.max.x && outer.max.y >= inner.max.y && outer.max.z >= inner.max.z;
}

// The volume of the union of the meshes the inputs already carry (their
// render meshes, or a mesh object's own triangles); false when one of them
// does not close up. A cheap first opinion: meshes of unknown density may
// hold a little less than fresh standard ones, so only agreement counts.
bool carriedUnionVolume(const std::vector<const Geometry*>& inputs, double& volume) {
    std::vector<Solid> solids;
    solids.reserve(inputs.size());
    for (const Geometry* g : inputs) {
        Mesh mesh;
        Solid solid;
        if (!displayMesh(g, mesh) || !closedSolid(mesh, solid, Mend::Repair)) return false;
        solids.push_back(std::move(solid));
    }
    const Solid joined = unite(solids);
    if (!joined.ok() || joined.empty()) return false;
    volume = std::fabs(joined.volume());
    return true;
}

bool volumesAgree(double kernelVolume, double meshVolume) {
    return std::fabs(kernelVolume - meshVolume) <= 0.005 + 0.003 * meshVolume;
}

// What the solid kernel could not do, worded for an input it cannot take
// at all: a mesh object, as a step done on closed meshes leaves it (the
// conversion's own words, "this kind of object cannot be used here", do
// not say which object or why).
std::string kernelReason(const std::vector<std::string>& ids, const std::vector<const Geometry*>& inputs,
                         std::string reason) {
    for (std::size_t i = 0; i < inputs.size() && i < ids.size(); ++i)
        if (dynamic_cast<const MeshRecord*>(inputs[i]))
            return "object " + ids[i] + " is a mesh, which the solid kernel cannot take";
    return reason;
}

// Why the closed-mesh boolean had nothing to give: the first input that
// does not close up or whose surface crosses itself; empty when every
// input is sound.
std::string meshRefusal(const std::vector<std::string>& ids, const std::vector<const Geometry*>& inputs) {
    for (std::size_t i = 0; i < inputs.size() && i < ids.size(); ++i) {
        Solid solid;
        if (!closedSolid(inputs[i], solid)) return "object " + ids[i] + " does not close up";
        if (solid.crossesItself()) return "object " + ids[i] + " crosses itself";
    }
    return "";
}

// The error of a boolean that failed on both roads.
std::string bothFailed(const std::string& prefix, const std::string& reason, const std::vector<std::string>& ids,
                       const std::vector<const Geometry*>& inputs) {
    const std::string why = meshRefusal(ids, inputs);
    return prefix + reason + (why.empty() ? "" : "; the closed-mesh boolean refused them too: " + why);
}

// One mesh to add, with the id whose attributes it takes.
struct MeshOut {
    std::unique_ptr<MeshRecord> mesh;
    std::string source;
};

// Adds the meshes as new objects and removes the inputs unless kept, as one
// transaction of the command's own.
json addMeshes(ModelingRun& run, std::vector<MeshOut>& meshes, const std::vector<std::string>& remove,
               const std::string& note) {
    Model& model = run.model;
    model.begin(run.name);
    json ids = json::array();
    for (MeshOut& out : meshes) {
        auto attrs = std::make_unique<ObjectAttributes>(run.newObjectAttributes(out.source));
        ids.push_back(model.addObject(std::move(out.mesh), std::move(attrs)));
    }
    if (!yes(run.request, "keep", false))
        for (const std::string& id : remove) model.removeObject(id);
    return model.commit(json{{"command", run.name}, {"id", ids.front()}, {"ids", ids}, {"mesh", true}, {"note", note}});
}

// Each object once, in the order first named: a body named again is the
// same body, and meeting it with itself a hundred times runs the kernel for
// minutes and gigabytes.
std::vector<std::string> onceEach(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& id : ids)
        if (seen.insert(id).second) out.push_back(id);
    return out;
}

json runUnion(ModelingRun& run) {
    const BooleanKernel ops = booleanKernel();
    const std::vector<std::string> ids = onceEach(idsOf(run.request, "ids", 2));
    if (ids.size() < 2) throw kernel::Error("'ids' needs at least 2 object ids");
    std::vector<const Geometry*> inputs;
    inputs.reserve(ids.size());
    for (const std::string& id : ids) inputs.push_back(&run.objectGeometry(id));
    bool allClosed = true;
    for (const Geometry* g : inputs)
        if (!closedInput(*g)) {
            allClosed = false;
            break;
        }

    const double round = number(run.request, "round", 0.0);
    const bool rounded = round > 0;
    kernel::Shape result;
    double roundedAt = round;
    std::string reason;
    bool toMesh = false;
    if (rounded) {
        result = ops.unionRounded(run.shapesOf(ids), round, &roundedAt);
    } else {
        try {
            result = ops.boolean(kernel::BoolOp::Union, run.shapesOf(ids), {});
        } catch (const std::exception& e) {
            if (!allClosed) throw kernel::Error(std::string("union failed: ") + e.what());
            reason = kernelReason(ids, inputs, e.what());
            toMesh = true;
        }
    }

    // Closed inputs must come out whole: every input inside the result's
    // box, which is enlarged once so that a body dropped just outside among
    // many is still caught. The boxes are those of the meshes: the boxes of
    // control points stand off curved faces, each by its own amount.
    std::vector<std::shared_ptr<Brep>> breps;
    bool allWatertight = true;
    if (allClosed && !toMesh) {
        try {
            BoundingBox box;
            for (auto& b : kernel::toBreps(result)) {
                allWatertight = allWatertight && convertedWatertight(*b);
                const BoundingBox bb = objectBox(run.model.model3dm(), b.get());
                if (bb.isValid()) box.grow(bb);
                breps.push_back(std::move(b));
            }
            if (box.isValid()) {
                box.min = box.min - Vector3{0.01, 0.01, 0.01};
                box.max = box.max + Vector3{0.01, 0.01, 0.01};
            }
            for (const Geometry* g : inputs) {
                const BoundingBox ib = objectBox(run.model.model3dm(), g);
                if (!ib.isValid() || !box.isValid()) continue;
                if (!includes(box, ib)) {
                    reason = "the solid kernel left a part out";
                    toMesh = true;
                    break;
                }
            }
        } catch (const std::exception& e) {
            reason = e.what();
            toMesh = true;
        }
    }

    // A plain union of closed inputs must also hold as much as the same
    // union of their meshes: first those the inputs carry, and when those
    // disagree, fresh ones.
    std::unique_ptr<MeshRecord> mesh;
    if (allClosed && !toMesh && !rounded && allWatertight) {
        double kernelV = 0;
        try {
            for (const auto& b : breps) kernelV += kernel::volumeOf(kernel::fromGeometry(*b), 1e-5);
        } catch (const std::exception& e) {
            // A result that cannot be read back is no result to keep.
            reason = e.what();
            toMesh = true;
        }
        double carriedV = 0;
        if (!toMesh && (!carriedUnionVolume(inputs, carriedV) || !volumesAgree(kernelV, carriedV))) {
            mesh = ops.unionMeshes(inputs);
            const double meshV = mesh ? meshVolume(*mesh) : 0.0;
            if (meshV > 0 && !volumesAgree(kernelV, meshV)) {
                reason = "the converted solid's volume differs (" + fixed(kernelV, 6) + " instead of " +
                         fixed(meshV, 6) + " mm³)";
                toMesh = true;
            }
            if (!toMesh) mesh.reset();
        }
    }

    if (allClosed && !toMesh && !allWatertight) {
        // Closed inputs never end as an open surface: the mesh union or
        // nothing.
        mesh = ops.unionMeshes(inputs);
        if (!mesh) throw kernel::Error(openSurfaceMessage(run.name));
        toMesh = true;
    }

    if (!toMesh) {
        run.outputs.push_back(Out{std::move(result), ids.front(), std::move(breps)});
        run.removeIds = ids;
        json extra = json::object();
        if (rounded && roundedAt < round - 1e-9)
            extra["note"] = "rounded at " + fixed(roundedAt, 2) + " mm: " + fixed(round, 2) + " mm did not fit";
        return run.finishOutputs(std::move(extra));
    }

    if (!mesh) mesh = ops.unionMeshes(inputs);
    if (!mesh) throw kernel::Error(bothFailed("union failed: ", reason, ids, inputs));
    std::vector<MeshOut> meshes;
    meshes.push_back(MeshOut{std::move(mesh), ids.front()});
    std::string note = "the solid kernel could not join these into a closed solid, so they were joined as one closed mesh";
    if (rounded) note += " (without the rounding)";
    return addMeshes(run, meshes, ids, note);
}

// difference and intersection share one body.
json runCut(ModelingRun& run) {
    const BooleanKernel ops = booleanKernel();
    const bool difference = run.name == "difference";
    const std::vector<std::string> ids = onceEach(idsOf(run.request, "ids", 1));
    std::vector<std::string> cutters;
    if (difference || hasKey(run.request, "cutters")) cutters = onceEach(idsOf(run.request, "cutters", 1));
    if (ids.size() + cutters.size() < 2) throw kernel::Error("an intersection needs at least two objects");

    std::vector<const Geometry*> idObjects, cutterObjects;
    for (const std::string& id : ids) idObjects.push_back(&run.objectGeometry(id));
    for (const std::string& id : cutters) cutterObjects.push_back(&run.objectGeometry(id));
    const std::span<const Geometry* const> allCutters(cutterObjects);
    std::vector<const Geometry*> allObjects(idObjects);
    allObjects.insert(allObjects.end(), cutterObjects.begin(), cutterObjects.end());
    std::vector<std::string> allIds(ids);
    allIds.insert(allIds.end(), cutters.begin(), cutters.end());
    auto meshFor = [&](std::size_t i) {
        return difference ? ops.booleanMeshes(std::span<const Geometry* const>(&idObjects[i], 1), allCutters,
                                              MeshBool::Difference)
                          : ops.booleanMeshes(idObjects, allCutters, MeshBool::Intersection);
    };

    // The mesh results made for the volume check, kept for the fallback.
    std::vector<std::unique_ptr<MeshRecord>> meshes;
    std::string reason;
    const bool stepWasOpen = run.model.openTxn != nullptr;
    try {
        const std::vector<kernel::Shape> idShapes = run.shapesOf(ids);
        const std::vector<kernel::Shape> cutterShapes = run.shapesOf(cutters);
        if (difference) {
            for (std::size_t i = 0; i < ids.size(); ++i)
                run.outputs.push_back(
                    Out{ops.boolean(kernel::BoolOp::Difference, {idShapes[i]}, cutterShapes), ids[i], {}});
        } else {
            run.outputs.push_back(Out{ops.boolean(kernel::BoolOp::Intersection, idShapes, cutterShapes), ids[0], {}});
        }
        meshes.resize(run.outputs.size());

        // Checked against the meshes only when every input has a volume (an
        // open surface switches the check off for the whole command).
        bool allVolumes = true;
        for (const auto* shapes : {&idShapes, &cutterShapes})
            for (const kernel::Shape& s : *shapes) allVolumes = allVolumes && kernel::volumeOf(s, 1e-3) > 0;
        if (allVolumes) {
            for (std::size_t i = 0; i < run.outputs.size(); ++i) {
                meshes[i] = meshFor(i);
                if (!meshes[i]) continue;
                const double m = meshVolume(*meshes[i]);
                const double k = kernel::volumeOf(run.outputs[i].shape, 1e-3);
                if (std::fabs(k - m) > 0.01 + 0.01 * m)
                    throw std::runtime_error("the solid kernel's result is wrong (" + fixed(k, 6) +
                                             " mm³ where the cut leaves " + fixed(m, 6) + ")");
            }
        }

        run.removeIds = ids;
        run.removeIds.insert(run.removeIds.end(), cutters.begin(), cutters.end());
        run.solidCheckIds = run.removeIds;
        return run.finishOutputs(json::object());
    } catch (const std::exception& e) {
        reason = kernelReason(allIds, allObjects, e.what());
    }
    // A failure inside the finishing step may leave its transaction open.
    if (!stepWasOpen && run.model.openTxn) run.model.rollback();
    run.outputs.clear();

    meshes.resize(difference ? ids.size() : 1);
    std::vector<MeshOut> outs;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        if (!meshes[i]) meshes[i] = meshFor(i);
        if (!meshes[i]) throw kernel::Error(bothFailed("", reason, allIds, allObjects));
        outs.push_back(MeshOut{std::move(meshes[i]), ids[i]});
    }
    std::vector<std::string> remove = ids;
    remove.insert(remove.end(), cutters.begin(), cutters.end());
    return addMeshes(run, outs, remove,
                     "the solid kernel could not do this (" + reason + "), so it was done on closed meshes");
}

json runSplit(ModelingRun& run) {
    const BooleanKernel ops = booleanKernel();
    const std::vector<std::string> ids = idsOf(run.request, "ids", 1);
    const std::vector<std::string> cutters = idsOf(run.request, "cutters", 1);
    const std::vector<kernel::Shape> cutterShapes = run.shapesOf(cutters);
    for (const std::string& id : ids)
        for (kernel::Shape& piece : ops.split(run.shapesOf({id}).front(), cutterShapes))
            run.outputs.push_back(Out{std::move(piece), id, {}});
    run.removeIds = ids;
    return run.finishOutputs(json::object());
}

}  // namespace

json runBooleanCommand(ModelingRun& run) {
    if (run.name == "union") return runUnion(run);
    if (run.name == "split_body") return runSplit(run);
    return runCut(run);
}

}  // namespace gw
