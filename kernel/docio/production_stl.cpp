#include "kernel/docio/production_stl.h"

#include "kernel/docio/output_file.h"
#include "kernel/geometry/mesh_files.h"
#include "kernel/recipe/document.h"

#include <vector>

namespace gw {

bool exportProductionSTL(const Document& document, const std::string& path, std::string& error) {
    return writeExport(path, document.sourcePath, "the STL", error, [&] {
        if (document.built) {
            if (document.productionMesh.indices.empty()) {
                error = "no production mesh (build failed?)";
                return false;
            }
            return writeBinarySTL(document.productionMesh, path, error);
        }
        if (document.batches.empty()) {
            error = "no metal meshes to export";
            return false;
        }
        // Placed as shown, not welded or repaired: what the file holds. The
        // writer moves each instance as it streams, so no joined copy is made.
        std::vector<PlacedMesh> placed;
        std::size_t triangles = 0;
        for (const Batch& batch : document.batches) {
            if (batch.kind != 0) continue;
            for (std::size_t i = 0; i < batch.instances.size() / 16; ++i) {
                placed.push_back({&batch.mesh, batch.instance(i)});
                triangles += batch.mesh.triangleCount();
            }
        }
        if (triangles == 0) {
            error = "no metal meshes to export";
            return false;
        }
        return writeBinarySTL(placed, path, error);
    });
}

}  // namespace gw
