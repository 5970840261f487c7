// A piece rebuilt from a picture in one `vorlik build`: the picture is drawn
// here, traced by image_outline and made metal by a tier.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/apps/vorlik/run_program.h"
#include "tests/kernel/picture/picture_files.h"
#include "tests/kernel/regions/drawn_pictures.h"

namespace {

using nlohmann::json;

// Removing the folder first keeps a recipe or output left by an earlier run from being taken for
// this run's. The two tests pass different names, so neither clears the other's files.
std::filesystem::path workDir(const std::string& name) {
    const std::filesystem::path dir = drawn::tmpPath(name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes a two-op recipe and builds it in dir. The stream is a temporary destroyed at the end of
// its statement, so recipe.json is flushed and closed before the program starts. A second call
// with the same dir overwrites the recipe.
vorlik_test::Outcome build(const std::filesystem::path& dir, const std::string& picture) {
    std::ofstream(dir / "recipe.json")
        << json{{"name", "traced"},
                {"metal", "18k_yellow"},
                {"ops",
                 {{{"id", "outline"}, {"op", "image_outline"}, {"path", picture}, {"width", 20}},
                  {{"id", "body"}, {"op", "tier"}, {"profile", "outline"}, {"thickness", 1.5}}}}}
               .dump();
    return vorlik_test::runProgram(VORLIK_EXE, {"build", (dir / "recipe.json").string(), "-o", (dir / "out").string()},
                                   dir);
}

TEST(PictureBuild, ADrawnRingBecomesMetalOfItsArea) {
    const std::filesystem::path dir = workDir("ring_build");
    drawn::Picture picture(480, 440);
    picture.ring(240, 220, 180, 100);
    picture.save((dir / "ring.png").string());

    const vorlik_test::Outcome run = build(dir, "ring.png");
    ASSERT_EQ(run.status, 0) << run.err << run.out.substr(0, 2000);
    const json result = json::parse(run.out);
    EXPECT_EQ(result["ok"], true);
    // Outer radius 10 mm; the hole 100/180 of it.
    const double inner = 10.0 * 100 / 180;
    // The outline is scaled to 20 mm wide, so the ring's 360 pixels give 1/18 mm a pixel and a
    // hole radius of about 5.56 mm. The volume is pi * (100 - 30.86) * 1.5, about 325.8 mm3; 1 %
    // leaves about 3.3 mm3 for the traced edge.
    const double drawnVolume = std::numbers::pi * (100 - inner * inner) * 1.5;
    const double volume = result["report"]["metal"]["volume_mm3"].get<double>();
    EXPECT_NEAR(volume, drawnVolume, 0.01 * drawnVolume);
    json traces = json::array();
    // A log entry's "op" is matched against the recipe's id, outline, not the kind of op,
    // image_outline.
    for (const json& entry : result["log"])
        if (entry.value("op", "") == "outline") traces.push_back(entry);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0]["holes"], 1);
    EXPECT_EQ(traces[0]["pieces"], 1);
}

TEST(PictureBuild, UnreadablePicturesFailTheirOp) {
    const std::filesystem::path dir = workDir("bad_pictures");
    std::vector<uint8_t> bomb = picture_test::pngBytes(1, 1, 3, 8, {0, 0, 0});
    // Bytes 16 to 23 of a PNG hold its width and height, high byte first. 0x3A98 is 15000, so the
    // header claims 225 million pixels while the file stays tiny.
    bomb[16] = 0, bomb[17] = 0, bomb[18] = 0x3A, bomb[19] = 0x98;
    bomb[20] = 0, bomb[21] = 0, bomb[22] = 0x3A, bomb[23] = 0x98;
    picture_test::writeBytes((dir / "bomb.png").string(), bomb);
    picture_test::writeBytes((dir / "photo.heic").string(),
                             {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0});
    // The recipe names the picture relative to dir, but the messages are expected to give its full
    // path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bomb.png", "the image '" + (dir / "bomb.png").string() +
                         "' is 15000 x 15000 pixels; pictures of more than 100 million pixels are not read"},
        {"photo.heic", "'" + (dir / "photo.heic").string() +
                           "' is a HEIC image, which Vorlik cannot read here; save it as PNG or JPEG"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const vorlik_test::Outcome run = build(dir, name);
        EXPECT_EQ(run.status, 2) << run.err;
        const json result = json::parse(run.out);
        // Stops before errors[0] is read, since indexing an empty const array is undefined.
        ASSERT_FALSE(result["errors"].empty());
        EXPECT_EQ(result["errors"][0], (json{{"op", "outline"}, {"error", message}}));
    }
}

}  // namespace
