// Helpers of the mesh, export and insert tests: a folder per test, mesh
// files on disk, and blocks built straight into a model's document.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/geometry/mesh_files.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw::test {

// A fresh folder named after the running test.
inline std::filesystem::path testFolder() {
    const char* root = std::getenv("VORLIK_TEST_TMP");
    const std::string base = root && *root ? root : ::testing::TempDir();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir = std::filesystem::path(base) / ("model-" + std::string(info->test_suite_name()) +
                                                                     "-" + info->name() + "-" +
                                                                     std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string writeStl(const std::filesystem::path& path, const Mesh& mesh) {
    std::string error;
    EXPECT_TRUE(writeBinarySTL(mesh, path.string(), error)) << error;
    return path.string();
}

inline std::string writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
    return path.string();
}

// A block definition in `doc` whose members are the meshes, each on the
// given layer index.
inline Uuid defineBlock(Model3dm& doc, const std::string& name, const std::vector<std::pair<Mesh, int>>& members) {
    InstanceDefinition def;
    def.name = name;
    for (const auto& [mesh, layer] : members) {
        ObjectAttributes a;
        a.layerIndex = layer;
        a.mode = ObjectMode::InstanceDefinitionObject;
        auto record = std::make_unique<MeshRecord>(toMeshRecord(mesh));
        def.memberIds.push_back(doc.addObject(std::move(record), a, true)->id());
    }
    return doc.addInstanceDefinition(std::move(def), true)->id;
}

inline ModelObject* placeBlock(Model3dm& doc, const Uuid& def, const Xform& xf, int layer = 0) {
    auto ref = std::make_unique<InstanceRef>();
    ref->definition = def;
    ref->xform = xf;
    ObjectAttributes a;
    a.layerIndex = layer;
    return doc.addObject(std::move(ref), a, true);
}

}  // namespace gw::test
