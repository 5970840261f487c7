/*
 * Runs roundtrip3dm, which copies a .3dm file at a chosen version and reports the outcome as JSON,
 * and modelStats, which counts what a model holds. Apart from the missing-input test, the round
 * trips start from writeSample, whose fixed contents explain the expected numbers. The tests also
 * pin down which keys a failed report carries.
 */
#include "kernel/docio/round_trip.h"

#include <gtest/gtest.h>

#include "kernel/threedm/class_ids.h"
#include "kernel/threedm/codec.h"
#include "tests/kernel/docio/fixtures.h"

namespace gw {
namespace {

using nlohmann::json;
using test::addLayer;
using test::addObject;

std::string writeSample(const std::string& folder, int version) {
    Model3dm model;
    const int metal = addLayer(model, "Metal");
    // Nothing is placed on this layer; it brings the expected layer count to 2.
    addLayer(model, "Gems");
    ModelObject* brep = addObject(model, test::brepWithFaces(12, 12), metal, "band");
    // This string is the single "attr:" entry expected under object_user_data.
    brep->attributes.userStrings.set("vorlik.metal", "14k_white");
    addObject(model, std::make_unique<MeshRecord>(toMeshRecord(test::boxMesh())), metal);
    const std::string path = folder + "/sample.3dm";
    std::string error;
    EXPECT_TRUE(write3dm(model, path, error, version)) << error;
    return path;
}

TEST(RoundTrip, VersionsAndStatistics) {
    struct Case {
        int fileVersion;
        int requested;
        int written;
    };
    // A request of 0 keeps the source's version. 5 and 60 show that both the short and the long
    // form are accepted.
    const Case cases[] = {{8, 0, 80}, {8, 5, 50}, {6, 0, 60}, {7, 8, 80}, {5, 60, 60}};
    for (const Case& c : cases) {
        const std::string folder = test::scratchFolder("versions");
        const std::string input = writeSample(folder, c.fileVersion);
        const std::string output = folder + "/copy.3dm";
        const json result = roundtrip3dm(input, output, c.requested);
        EXPECT_EQ(result["source_version"], c.fileVersion * 10);
        EXPECT_EQ(result["written_version"], c.written);
        EXPECT_EQ(result["ok"], true) << result.dump(2);
        EXPECT_EQ(result["differences"], json::array());
        const json& stats = result["stats"];
        // modelStats returns the ids under this key, but the report must not pass them on.
        EXPECT_FALSE(stats.contains("_ids"));
        EXPECT_EQ(stats["brep_faces"], 12);
        EXPECT_EQ(stats["brep_faces_with_render_mesh"], 12);
        EXPECT_EQ(stats["layers"], 2);
        EXPECT_EQ(stats["object_count"], 2);
        EXPECT_EQ(stats["objects_by_class"], (json{{"ON_Brep", 1}, {"ON_Mesh", 1}}));
        EXPECT_EQ(stats["object_user_data"],
                  (json{{"attr:" + std::string(kUserStringApplicationIdText), 1}}));
    }
}

TEST(RoundTrip, UnreadableInputGivesExactlyTheFailure) {
    const std::string folder = test::scratchFolder("unreadable");
    const std::string input = folder + "/missing.3dm";
    const std::string output = folder + "/out.3dm";
    // The whole object is compared, so an extra key such as source_version or stats would fail the
    // test.
    EXPECT_EQ(roundtrip3dm(input, output, 0),
              (json{{"input", input}, {"output", output}, {"ok", false}, {"error", "read failed"}}));
}

TEST(RoundTrip, NeverWritesOverItsInput) {
    const std::string folder = test::scratchFolder("same_path");
    const std::string input = writeSample(folder, 7);
    const std::string before = test::readBytes(input);
    // The second path spells the same file differently, so comparing the two strings would not be
    // enough to notice it.
    for (const std::string& output : {input, folder + "/./sample.3dm"}) {
        const json result = roundtrip3dm(input, output, 8);
        EXPECT_EQ(result["ok"], false);
        EXPECT_EQ(result["error"], "write failed");
        // Even though the write is refused, the report names the version that was asked for, 8 as
        // 80.
        EXPECT_EQ(result["written_version"], 80);
        EXPECT_EQ(test::readBytes(input), before);
    }
}

TEST(RoundTrip, WriteFailureIsReported) {
    const std::string folder = test::scratchFolder("write_fails");
    const std::string input = writeSample(folder, 8);
    const json result = roundtrip3dm(input, folder + "/no/such/folder/out.3dm", 0);
    EXPECT_EQ(result["ok"], false);
    EXPECT_EQ(result["error"], "write failed");
    EXPECT_EQ(result["source_version"], 80);
    // The source was read, so its version is reported, but without a written copy there are no
    // statistics.
    EXPECT_FALSE(result.contains("stats"));
}

TEST(RoundTrip, StatisticsCountIdsAndFaces) {
    Model3dm model;
    const int layer = addLayer(model, "Metal");
    addObject(model, test::brepWithFaces(3, 1), layer);
    addObject(model, test::brepWithFaces(2, 0), layer, "", ObjectMode::InstanceDefinitionObject);
    const json stats = modelStats(model);
    // Faces are summed over both breps, 3 + 2 = 5, while only the first has a meshed face, 1 + 0 =
    // 1.
    EXPECT_EQ(stats["brep_faces"], 5);
    EXPECT_EQ(stats["brep_faces_with_render_mesh"], 1);
    EXPECT_EQ(stats["object_count"], 2);  // block members count like any object
    ASSERT_EQ(stats["_ids"].size(), 2u);
    // Strictly less, so the ids are both sorted and distinct.
    EXPECT_LT(stats["_ids"][0].get<std::string>(), stats["_ids"][1].get<std::string>());
    // With nothing to count, the entry is still present as an empty object.
    EXPECT_EQ(stats["document_user_data"], json::object());
    EXPECT_EQ(stats["blocks"], 0);
    EXPECT_EQ(stats["groups"], 0);
    EXPECT_EQ(stats["materials"], 0);
}

}  // namespace
}  // namespace gw
