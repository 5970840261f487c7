// What the ring-part command tests share: the families and ops lent once,
// and small readers of a model's objects and undo history.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/commands/modeling.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/jewelry/jewelry_commands.h"
#include "kernel/model/model.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"

namespace gw::testing {

class RingPartsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        lendSettingAndPartOps();
        kernel::lendObjectMeshers();
        lendCommandFamilies();
        lendJewelryCommands();
    }
};

inline std::string failureOf(Model& model, const nlohmann::json& request) {
    const nlohmann::json result = model.command(request);
    EXPECT_FALSE(result.value("ok", true)) << result.dump().substr(0, 400);
    return result.value("error", std::string());
}

inline nlohmann::json okOf(Model& model, const nlohmann::json& request) {
    nlohmann::json result = model.command(request);
    EXPECT_TRUE(result.value("ok", false)) << result.dump().substr(0, 400);
    return result;
}

// The model's visible objects and undo steps, to see that a failed command
// left it as it was.
inline std::string modelState(const Model& model) {
    std::string state = std::to_string(model.allObjectIds(true).size()) + " objects, " +
                        std::to_string(model.undoStack.size()) + " steps:";
    for (const auto& step : model.undoStack) state += " " + step.label;
    for (const std::string& id : model.allObjectIds(true)) state += " " + id;
    return state;
}

inline double volumeOf(const Model& model, const std::string& id) {
    const ModelObject* object = model.component(id);
    if (!object || !object->geometry) return 0;
    if (object->geometry->objectType() == ObjectType::Mesh) {
        Mesh mesh;
        if (!displayMesh(object->geometry.get(), mesh)) return -1;
        return std::abs(mesh.signedVolume());
    }
    return kernel::measure(kernel::fromGeometry(*object->geometry)).volume;
}

// The box of the object's display mesh: tight where a brep's own box is
// that of its untrimmed surfaces.
inline BoundingBox meshBox(const Model& model, const std::string& id) {
    Mesh mesh;
    const ModelObject* object = model.component(id);
    if (!object || !displayMesh(object->geometry.get(), mesh)) return BoundingBox();
    return mesh.bbox();
}

}  // namespace gw::testing
