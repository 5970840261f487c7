// The image_outline op in a build: where it finds the picture, what it logs
// and warns, and where the outline lands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/kernel/recipe/build_fixture.h"
#include "tests/kernel/regions/drawn_pictures.h"

namespace {

using gw::fixtures::RecipeBuild;
using nlohmann::json;

// A dark ring, 120 pixels across, in its own folder.
struct RingFolder {
    // Holds the folder itself; the picture is always dir / "ring.png", so a test can name it
    // either relative to this folder or by its full path.
    std::filesystem::path dir;
    // The folder has to exist before the picture is saved into it. create_directories accepts a
    // folder left by an earlier run, so repeated runs need no cleaning up.
    RingFolder() {
        dir = drawn::tmpPath("ring_folder");
        std::filesystem::create_directories(dir);
        // The ring's centre (100, 80) is the exact middle of the 200 by 160 picture. The log test
        // below expects this picture size, not the ring's 120 pixels.
        drawn::Picture picture(200, 160);
        picture.ring(100, 80, 60, 35);
        picture.save((dir / "ring.png").string());
    }
};

// The static is made on the first call, so the picture is drawn once and then shared. Tests must
// only read the folder, because nothing draws it again.
const RingFolder& folder() {
    static const RingFolder f;
    return f;
}

// Compares the middle of the region's bounding box, not its size: a 12 mm outline reaching from x
// = -1 to x = 11 passes for x = 5.
void expectCentredAt(const gw::Region& region, double x, double y) {
    double minX, minY, maxX, maxY;
    region.bounds(minX, minY, maxX, maxY);
    EXPECT_NEAR((minX + maxX) / 2, x, 1e-3);
    EXPECT_NEAR((minY + maxY) / 2, y, 1e-3);
}

TEST(ImageOutlineOp, TracesFromTheRecipeFolderAndLogsOneSummary) {
    RecipeBuild b;
    b.ctx.baseDir = folder().dir.string();
    b.ctx.currentOp = "pic";
    ASSERT_TRUE(b.run(json{{"op", "image_outline"}, {"id", "pic"}, {"path", "ring.png"}, {"width", 12},
                           {"at", {5, -3}}}));
    EXPECT_TRUE(b.errorTexts().empty());
    EXPECT_TRUE(b.warningTexts().empty());
    const gw::Entity& e = b.ctx.entities.at("pic");
    EXPECT_EQ(e.kind, "region");
    expectCentredAt(e.region, 5, -3);
    // Must stop the test on failure, because the first entry is read right after.
    ASSERT_EQ(b.ctx.log.size(), 1u);
    const json& entry = b.ctx.log[0];
    EXPECT_EQ(entry["op"], "pic");
    EXPECT_EQ(entry.size(), 12u);  // the trace summary's eleven members and "op"
    // A ring is one piece of material around one hole; tracing only its outer edge would give no
    // holes.
    EXPECT_EQ(entry["pieces"], 1);
    EXPECT_EQ(entry["holes"], 1);
    EXPECT_EQ(entry["width"], 12.0);
    EXPECT_EQ(entry["image"], json::array({200, 160}));
}

// The scale comes from 'pixel_mm' here: 120 pixels at 0.1 mm make a ring 12 mm across. Its centre
// lies 10 mm and 8 mm from the picture's edges, so an outline placed by a picture corner would
// miss (1, 2) by far.
TEST(ImageOutlineOp, PixelScaleOutlinesAreStillCentredOnAt) {
    RecipeBuild b;
    b.ctx.baseDir = folder().dir.string();
    ASSERT_TRUE(b.run(json{{"op", "image_outline"}, {"id", "pic"}, {"path", "ring.png"}, {"pixel_mm", 0.1},
                           {"origin", {0, 0}}, {"at", {1, 2}}}));
    expectCentredAt(b.ctx.entities.at("pic").region, 1, 2);
}

TEST(ImageOutlineOp, ColourKeysTraceAndDrawTheUnknownParameterWarning) {
    RecipeBuild b;
    b.ctx.baseDir = folder().dir.string();
    ASSERT_TRUE(b.run(json{{"op", "image_outline"}, {"id", "pic"}, {"path", "ring.png"}, {"width", 12},
                           {"color", "#1e1e1e"}}));
    // Comparing the whole list shows that the extra parameter costs one warning and nothing else;
    // the op still succeeds and still finds the hole.
    EXPECT_EQ(b.warningTexts(), std::vector<std::string>{"unknown parameter 'color' ignored"});
    EXPECT_EQ(b.ctx.log.at(0)["holes"], 1);
}

// "~/" is the home folder; a home-relative path is never put under the
// recipe's folder.
TEST(ImageOutlineOp, HomeRelativePathsExpandToTheHomeFolder) {
    const char* saved = std::getenv("HOME");
    // Copied because the text getenv points to may change once HOME is set again. The pointer
    // itself is kept only to tell an unset HOME from an empty one.
    const std::string savedHome = saved != nullptr ? saved : "";
    setenv("HOME", folder().dir.c_str(), 1);
    RecipeBuild b;
    // With a recipe folder that does not hold the picture, the build can succeed only by way of
    // HOME.
    b.ctx.baseDir = "/nowhere";
    const bool built =
        b.run(json{{"op", "image_outline"}, {"id", "pic"}, {"path", "~/ring.png"}, {"width", 12}});
    unsetenv("HOME");
    RecipeBuild without;
    const bool builtWithout =
        without.run(json{{"op", "image_outline"}, {"id", "pic"}, {"path", "~/ring.png"}, {"width", 12}});
    // The environment belongs to the whole process, so HOME is put back before the results are
    // checked. If it was unset at the start, the unsetenv above has already restored that state.
    if (saved != nullptr) setenv("HOME", savedHome.c_str(), 1);

    EXPECT_TRUE(built);
    EXPECT_TRUE(b.errorTexts().empty());
    EXPECT_FALSE(builtWithout);
    EXPECT_EQ(without.errorTexts(),
              std::vector<std::string>{"'path' starts with '~/' but no home folder is known (HOME is not set); "
                                       "give the full path of the image"});
}

TEST(ImageOutlineOp, OptionAndTraceFailuresFailTheOp) {
    const std::string ring = (folder().dir / "ring.png").string();
    const std::string missing = (folder().dir / "gone.png").string();
    // The last two cases expect the same message: "gone.png" is joined to the recipe folder and so
    // becomes the full path used in the case before.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"path", ring}}, "set 'width' (or 'height') in mm, the size of the traced piece, or 'pixel_mm', the "
                           "picture's scale"},
        {{{"path", ""}, {"width", 5}}, "missing 'path' (the image file)"},
        {{{"path", missing}, {"width", 5}}, "cannot read the image '" + missing + "'"},
        {{{"path", "gone.png"}, {"width", 5}}, "cannot read the image '" + missing + "'"},
    };
    for (const auto& [params, error] : cases) {
        SCOPED_TRACE(params.dump());
        RecipeBuild b;
        b.ctx.baseDir = folder().dir.string();
        // The table's entries are const, so each op is finished in a copy that gains the two
        // members common to all cases.
        json op = params;
        op["op"] = "image_outline";
        op["id"] = "pic";
        EXPECT_FALSE(b.run(op));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{error});
        // A failed op leaves neither an entity nor a log entry behind, only its one error.
        EXPECT_TRUE(b.ctx.entities.empty());
        EXPECT_TRUE(b.ctx.log.empty());
    }
}

// Where the op looks for a picture, read back from the message about a
// missing one.
TEST(ImageOutlineOp, RelativePathsAreFromTheRecipeFolder) {
    struct Case {
        std::string folder, path, looked;
    };
    // Only a plain relative path is joined to a recipe folder, and an empty folder adds no leading
    // slash. Paths starting with "/", a drive letter or "~name" are looked up as written. None of
    // these files may exist, since the check reads the failure message.
    const std::vector<Case> cases = {
        {"/work/r", "pendant.png", "/work/r/pendant.png"},
        {"", "pendant.png", "pendant.png"},
        {"/work/r", "/tmp/no-such-a.png", "/tmp/no-such-a.png"},
        {"/work/r", "C:/a.png", "C:/a.png"},
        {"/work/r", "~nobody/a.png", "~nobody/a.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecipeBuild b;
        b.ctx.baseDir = c.folder;
        EXPECT_FALSE(b.run(json{{"op", "image_outline"}, {"id", "pic"}, {"path", c.path}, {"width", 5}}));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"cannot read the image '" + c.looked + "'"});
    }
}

}  // namespace
