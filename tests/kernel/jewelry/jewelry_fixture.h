// A fresh editable model with one open step and a run record on it, as a
// jewelry command has when it starts.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"

namespace gw::testing {

class JewelryTest : public ::testing::Test {
protected:
    Model model;

    std::unique_ptr<JewelryRun> run(nlohmann::json args = nlohmann::json::object(), const std::string& name = "gem") {
        return std::make_unique<JewelryRun>(model, std::move(args), name);
    }
    const ModelObject* object(const std::string& id) const { return model.component(id); }
    const InstanceRef& ref(const std::string& id) const {
        return static_cast<const InstanceRef&>(*model.component(id)->geometry);
    }
    std::string link(const std::string& id, const char* key) const {
        const ModelObject* o = model.component(id);
        return o ? o->attributes.userStrings.get(key) : std::string();
    }
    std::string definitionName(const std::string& id) const {
        return blockName(model.model3dm(), ref(id).definition.toString());
    }
};

}  // namespace gw::testing
