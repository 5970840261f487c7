/*
 * Packs instance transforms into flat floats and serves the display batches, one of which may have
 * its mesh made late. creaseOnFirstUse marks that batch, shownBatches fills it once, and
 * displayBox measures the production mesh in its place. The production mesh must therefore stay
 * unchanged from the marking to the first shownBatches call.
 */
#include "kernel/recipe/document.h"

#include <cstdint>

#include "kernel/base/moved_box.h"

namespace gw {

void Batch::addInstance(const Xform& xf) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) instances.push_back(static_cast<float>(xf.m[r][c]));
}

Xform Batch::instance(std::size_t i) const {
    Xform xf;
    // Must mirror the order addInstance writes: the x translation of instance 2 (row 0, column 3)
    // sits at 32 + 12 + 0 = 44.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) xf.m[r][c] = instances[16 * i + 4 * c + r];
    return xf;
}

namespace {

// The box of the vertices the mesh's triangles use: that of any copy of the
// mesh that keeps its triangles' corners where they are.
BoundingBox usedVertexBox(const Mesh& mesh) {
    std::vector<char> used(mesh.vertexCount(), 0);
    for (const std::uint32_t v : mesh.indices) used[v] = 1;
    BoundingBox box;
    for (std::size_t v = 0; v < used.size(); ++v)
        if (used[v]) box.grow(mesh.vertex(v));
    return box;
}

}  // namespace

BoundingBox Document::displayBox() const {
    BoundingBox box;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        const Batch& batch = batches[i];
        // Stays true after the mesh is made, so this never reads a mesh that shownBatches may be
        // filling on another thread.
        const bool waiting = deferredCrease_ && deferredCrease_->index == i;
        const BoundingBox meshBox = waiting ? usedVertexBox(productionMesh) : batch.mesh.bbox();
        if (!meshBox.isValid()) continue;
        if (batch.instances.empty()) {
            box.grow(meshBox);
            continue;
        }
        const std::size_t count = batch.instances.size() / 16;
        for (std::size_t i = 0; i < count; ++i) {
            const BoundingBox moved = movedBox(meshBox, batch.instance(i));
            if (moved.isValid()) box.grow(moved);
        }
    }
    return box;
}

const std::vector<Batch>& Document::shownBatches() {
    if (deferredCrease_) {
        DeferredCrease& d = *deferredCrease_;
        std::call_once(d.made, [&] {
            if (d.index < batches.size()) batches[d.index].mesh = creaseNormals(productionMesh, d.angleDegrees);
        });
    }
    return batches;
}

void Document::creaseOnFirstUse(std::optional<std::size_t> index, double angleDegrees) {
    deferredCrease_.reset();
    if (!index) return;
    // A once_flag cannot be rearmed, so each marking needs a new one. No other thread may be
    // inside shownBatches meanwhile, as the old flag is freed above.
    deferredCrease_ = std::make_unique<DeferredCrease>();
    deferredCrease_->index = *index;
    deferredCrease_->angleDegrees = angleDegrees;
}

}  // namespace gw
