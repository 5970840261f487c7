#include "kernel/docio/unmeshed_objects.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <system_error>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/threedm/model.h"

namespace gw {

namespace {

constexpr double kLargestMeshable = 1e6;  // mm
// A brep this large keeps all threads busy with its own faces.
constexpr std::size_t kLargeBrepFaces = 200;
constexpr int kExtrusionWeight = 3;

struct Item {
    Brep* brep = nullptr;
    Extrusion* extrusion = nullptr;
    std::size_t weight = 0;
};

bool needsMesh(const Brep& brep) {
    if (brep.faces.empty()) return false;
    std::size_t carried = 0;
    for (const BrepFace& face : brep.faces) carried += face.renderMesh ? 1 : 0;
    if (carried == brep.faces.size()) return false;
    // A lone mesh on the first face is the whole brep's; a lone mesh on any
    // other face is that face's only, and the rest would never be shown.
    if (carried == 1) return !brep.faces.front().renderMesh;
    return true;
}

std::vector<Item> workList(Model3dm& model) {
    std::vector<Item> items;
    for (const auto& object : model.objects()) {
        Geometry* geometry = object->geometry.get();
        Item item;
        if (auto* brep = dynamic_cast<Brep*>(geometry)) {
            if (!needsMesh(*brep)) continue;
            item.brep = brep;
            item.weight = brep->faces.size();
        } else if (auto* extrusion = dynamic_cast<Extrusion*>(geometry)) {
            if (extrusion->renderMesh) continue;
            item.extrusion = extrusion;
            item.weight = kExtrusionWeight;
        } else {
            continue;
        }
        if (!meshableBox(geometry->boundingBox())) continue;
        items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.weight > b.weight; });
    return items;
}

bool meshItem(const Item& item, bool parallelFaces, std::chrono::milliseconds limit) {
    try {
        const Geometry& object = item.brep ? static_cast<const Geometry&>(*item.brep) : *item.extrusion;
        DisplayMeshing how;
        how.deadline = std::chrono::steady_clock::now() + limit;
        how.parallelFaces = parallelFaces;
        if (item.brep && faceMesherLent()) {
            // Each face that lacked a mesh gets its own; the meshes the
            // faces carried stay.
            std::vector<std::shared_ptr<MeshRecord>> faces;
            if (!freshFaceMeshes(*item.brep, faces, how)) return false;
            for (std::size_t k = 0; k < faces.size(); ++k)
                if (faces[k] && !item.brep->faces[k].renderMesh) item.brep->faces[k].renderMesh = std::move(faces[k]);
            return true;
        }
        Mesh mesh;
        if (!freshDisplayMesh(object, mesh, how)) return false;
        auto record = std::make_shared<MeshRecord>(toMeshRecord(mesh));
        if (item.brep) {
            // Without a face mesher, one mesh for the whole brep, where the
            // display and later readers look for it: on the first face, the
            // others bare.
            for (BrepFace& face : item.brep->faces) face.renderMesh.reset();
            item.brep->faces.front().renderMesh = std::move(record);
        } else {
            item.extrusion->renderMesh = std::move(record);
        }
        return true;
    } catch (...) {
        return false;  // this object stays unmeshed; the others go on
    }
}

}  // namespace

bool meshableBox(const BoundingBox& box) {
    if (!box.isValid()) return false;
    for (const Point3* p : {&box.min, &box.max})
        if (std::fabs(p->x) > kLargestMeshable || std::fabs(p->y) > kLargestMeshable ||
            std::fabs(p->z) > kLargestMeshable)
            return false;
    return box.diagonal().length() <= kLargestMeshable;
}

std::int32_t meshUnmeshedObjects(Model3dm& model, const UnmeshedMeshing& how) {
    if (!displayMesherLent()) return 0;
    const std::vector<Item> items = workList(model);
    if (items.empty()) return 0;

    std::atomic<std::int32_t> meshed{0};
    std::size_t first = 0;
    for (; first < items.size() && items[first].brep && items[first].weight >= kLargeBrepFaces; ++first)
        if (meshItem(items[first], true, how.perObject)) ++meshed;

    std::atomic<std::uint64_t> next{first};
    const auto work = [&] {
        for (;;) {
            const std::uint64_t i = next.fetch_add(1);
            if (i >= items.size()) return;
            if (meshItem(items[i], false, how.perObject)) ++meshed;
        }
    };
    const std::size_t left = items.size() - first;
    const std::size_t threads = std::min<std::size_t>(left, std::max(how.hardwareThreads, 1u));
    std::vector<std::thread> workers;
    if (threads >= 2) {
        workers.reserve(threads - 1);
        for (std::size_t t = 0; t + 1 < threads; ++t) {
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // the threads already running, this one included, take the rest
            }
        }
    }
    work();
    for (std::thread& worker : workers) worker.join();
    return meshed.load();
}

}  // namespace gw
