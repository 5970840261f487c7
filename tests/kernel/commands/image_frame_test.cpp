// The image family's entry and the step that adds a finished mesh.
#include <gtest/gtest.h>

#include "kernel/commands/image_frame.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// A tetrahedron with outward faces: volume 1/6.
std::unique_ptr<MeshRecord> tetrahedron() {
    auto mesh = std::make_unique<MeshRecord>();
    mesh->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // A triangle repeats its third corner in the fourth slot. The winding makes each normal point
    // out: 0, 2, 1 gives (0,1,0) x (1,0,0) = (0,0,-1), down and away from the apex. Reversing a
    // face would turn its normal inward and break the volume checked below.
    for (const auto& f : {std::array<int32_t, 4>{0, 2, 1, 1}, {0, 1, 3, 3}, {0, 3, 2, 2}, {1, 2, 3, 3}}) {
        MeshRecord::Face face;
        face.vi = f;
        mesh->faces.push_back(face);
    }
    return mesh;
}

TEST(ImageFrame, NamesOutsideTheFamilyPassUntouched) {
    Model m;
    for (const char* name : {"trace", "Hull", "offset", "ring_size", "image_outline"}) {
        // Starts true so that the check below proves the call itself cleared it.
        bool handled = true;
        EXPECT_TRUE(imageCommand(m, name, json::object(), handled).is_null()) << name;
        EXPECT_FALSE(handled) << name;
    }
}

TEST(ImageFrame, AddsTheMeshAsOneStep) {
    Model m;
    ASSERT_GE(m.layerIndex(json("Metal")), 0) << "a new model has its metal layer";
    // Taken before the mesh is added, so the check further down measures only what addMeshResult
    // puts on the undo stack.
    const std::size_t depth = m.command(json{{"command", "history"}})["undo_depth"];
    const std::string name = "blob";
    const json args = json::object();
    imaging::ImageRun run{m, name, args};
    const json answer = imaging::addMeshResult(run, tetrahedron(), "Blob", json{{"resolution", 0.15}}, "");
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["command"], "blob");
    EXPECT_EQ(answer["triangles"], 4);
    // One sixth is 0.1667, so the answer carries the volume rounded to two decimals.
    EXPECT_DOUBLE_EQ(answer["volume_mm3"].get<double>(), 0.17);
    EXPECT_EQ(answer["mesh"], true);
    EXPECT_EQ(answer["resolution"], 0.15) << "the command's own keys stay";
    EXPECT_EQ(answer["ids"], json::array({answer["id"]}));
    EXPECT_EQ(answer["bbox"], cmd::boxJ(BoundingBox(Point3(0, 0, 0), Point3(1, 1, 1))));
    const ModelObject* made = m.component(answer["id"].get<std::string>());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->attributes.name, "Blob");
    EXPECT_EQ(made->attributes.layerIndex, m.layerIndex(json("Metal")));
    const json history = m.command(json{{"command", "history"}});
    EXPECT_EQ(history["undo_depth"], depth + 1);
    // The undo entry carries the run's command name, "blob", not the object's default name,
    // "Blob".
    EXPECT_EQ(history["undo"][0], "blob");

    // A replaced object goes in the same step; "name" names the new one.
    const json named = json{{"name", "hammered"}};
    imaging::ImageRun again{m, name, named};
    // The last argument is the id of the object to replace; the empty string in the first call
    // replaced nothing.
    const json second = imaging::addMeshResult(again, tetrahedron(), "Blob", json::object(), answer["id"]);
    EXPECT_EQ(second["removed"], json::array({answer["id"]}));
    EXPECT_EQ(m.component(second["id"].get<std::string>())->attributes.name, "hammered");
}

TEST(ImageFrame, RefusalsAndTheMissingMetalLayer) {
    const std::string name = "relief";
    {
        Model m;
        // Must succeed, or the fallback to the current layer further down would not be exercised.
        ASSERT_TRUE(m.command(json{{"command", "layer_delete"}, {"layer", "Metal"}})["ok"].get<bool>());
        const json args = json::object();
        imaging::ImageRun run{m, name, args};
        try {
            // A null mesh is refused with a CommandError that opens with the command name,
            // "relief", not the label "Relief". ADD_FAILURE is reached only when nothing is
            // thrown.
            imaging::addMeshResult(run, nullptr, "Relief", json::object(), "");
            ADD_FAILURE();
        } catch (const cmd::CommandError& e) {
            EXPECT_STREQ(e.what(), "relief made nothing (is the depth or radius above 0?)");
        }
        // Without a "Metal" layer the mesh goes on the current layer.
        const json answer = imaging::addMeshResult(run, tetrahedron(), "Relief", json::object(), "");
        EXPECT_EQ(m.component(answer["id"].get<std::string>())->attributes.layerIndex, m.newAttributes().layerIndex);
    }
    {
        Model m;
        // A layer asked for by name has no fallback: unlike the absent default above, an unknown
        // one is refused, even with a good mesh. This block's new model still has its "Metal"
        // layer, so the refusal comes from "Gold" alone.
        const json args = json{{"layer", "Gold"}};
        imaging::ImageRun run{m, name, args};
        try {
            imaging::addMeshResult(run, tetrahedron(), "Relief", json::object(), "");
            ADD_FAILURE();
        } catch (const cmd::CommandError& e) {
            // The expected text comes from the model, so the test holds the two messages equal
            // without fixing their wording.
            EXPECT_EQ(e.what(), m.noLayer(json("Gold")));
        }
    }
}

}  // namespace
}  // namespace gw
