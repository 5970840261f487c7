#include "kernel/recipe/document.h"

namespace gw {

void Batch::addInstance(const Xform& xf) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) instances.push_back(static_cast<float>(xf.m[r][c]));
}

Xform Batch::instance(std::size_t i) const {
    Xform xf;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) xf.m[r][c] = instances[16 * i + 4 * c + r];
    return xf;
}

namespace {

BoundingBox movedBox(const BoundingBox& box, const Xform& xf) {
    BoundingBox out;
    for (int i = 0; i < 8; ++i)
        out.grow(xf * Point3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y,
                             i & 4 ? box.max.z : box.min.z));
    return out;
}

}  // namespace

BoundingBox Document::displayBox() const {
    BoundingBox box;
    for (const Batch& batch : batches) {
        const BoundingBox meshBox = batch.mesh.bbox();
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

}  // namespace gw
