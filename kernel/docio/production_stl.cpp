#include "kernel/docio/production_stl.h"

#include "kernel/docio/output_file.h"
#include "kernel/geometry/mesh_files.h"
#include "kernel/recipe/document.h"

namespace gw {

bool exportProductionSTL(const Document& document, const std::string& path, std::string& error) {
    try {
        if (sameFile(path, document.sourcePath)) {
            error = "cannot write the STL over '" + path + "', the file the document was read from";
            return false;
        }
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
        // Placed as shown, not welded or repaired: what the file holds.
        Mesh combined;
        for (const Batch& batch : document.batches) {
            if (batch.kind != 0) continue;
            for (std::size_t i = 0; i + 16 <= batch.instances.size(); i += 16) {
                Xform xf;
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 4; ++r) xf.m[r][c] = batch.instances[i + 4 * c + r];
                combined.append(batch.mesh, xf);
            }
        }
        if (combined.indices.empty()) {
            error = "no metal meshes to export";
            return false;
        }
        return writeBinarySTL(combined, path, error);
    } catch (const std::exception& e) {
        error = "cannot write " + path + ": " + e.what();
    } catch (...) {
        error = "cannot write " + path;
    }
    return false;
}

}  // namespace gw
