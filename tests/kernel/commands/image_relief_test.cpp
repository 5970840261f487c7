// Reliefs raised from pictures: sizes and grid, outlines found from the
// border, taken from a curve or the whole picture, hollow shells, placement,
// refusals, and the distance transform the outline is cut with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/commands/image_relief.h"
#include "kernel/geometry/mesh.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "tests/kernel/commands/commands_env.h"
#include "tests/kernel/regions/drawn_pictures.h"

namespace gw {
namespace {

using nlohmann::json;

// A dark disc of radius 150 px in the middle of a white 1000 x 500 sheet.
const std::string& discPicture() {
    // The static is set on the first call, so the picture is drawn and saved once and later calls
    // reuse the path. The returned reference stays valid for the rest of the run.
    static const std::string path = [] {
        const std::string p = drawn::tmpPath("relief_disc.png");
        drawn::Picture picture(1000, 500);
        picture.ring(500, 250, 150, 0, 40);
        picture.save(p);
        return p;
    }();
    return path;
}

// One flat colour, 200 x 100.
std::string flatPicture(std::uint8_t grey) {
    // The grey is part of the file name, so pictures of different greys do not overwrite each
    // other; 255 gives relief_flat255.png.
    const std::string p = drawn::tmpPath("relief_flat" + std::to_string(grey) + ".png");
    drawn::Picture(200, 100, grey).save(p);
    return p;
}

json relief(Model& m, json args) {
    args["command"] = "relief";
    return m.command(args);
}

// Throwing ends the test at once and puts the whole answer in the failure, whether the object is
// absent or not a mesh. The reference lasts only as long as the model keeps the object.
const MeshRecord& meshOf(const Model& m, const json& answer) {
    const ModelObject* object = m.component(answer.at("id").get<std::string>());
    const auto* mesh = object ? dynamic_cast<const MeshRecord*>(object->geometry.get()) : nullptr;
    if (!mesh) throw std::runtime_error("no mesh object in " + answer.dump());
    return *mesh;
}

// Edges are counted on the mesh as recorded, with no welding beforehand, so the relief itself must
// come out joined. An empty mesh has no bad edges either and would pass, so it is ruled out
// separately.
bool closed(const MeshRecord& record) {
    const Mesh mesh = Mesh::fromRecord(record);
    std::size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    return !mesh.empty() && open == 0 && nonManifold == 0;
}

std::size_t undoDepth(Model& m) { return m.command(json{{"command", "history"}})["undo_depth"]; }

TEST(Relief, DiscOnAWideSheetTakesItsSizesAndOutlineFromThePicture) {
    Model m;
    const json answer = relief(m, {{"image", discPicture()}, {"width", 20}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["command"], "relief");
    EXPECT_DOUBLE_EQ(answer["width"].get<double>(), 20);
    // Only the width is given. The height keeps the picture's proportions: 20 * 500 / 1000 = 10.
    EXPECT_DOUBLE_EQ(answer["height"].get<double>(), 10);
    EXPECT_DOUBLE_EQ(answer["resolution"].get<double>(), 0.08);
    EXPECT_DOUBLE_EQ(answer["depth"].get<double>(), 1);
    EXPECT_DOUBLE_EQ(answer["base"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(answer["hollow"].get<double>(), 0);
    EXPECT_FALSE(answer.contains("warning")) << answer["warning"];
    const MeshRecord& mesh = meshOf(m, answer);
    EXPECT_TRUE(closed(mesh));
    EXPECT_EQ(m.component(answer["id"].get<std::string>())->attributes.name, "relief " +
              std::filesystem::path(discPicture()).stem().string());
    // The disc is 300 px across on a 1000 px sheet 20 mm wide: 6 mm, cut
    // from the white border; its dark top stands at base + depth * 40/255,
    // lighter only along the anti-aliased edge, far below the white's 1.5.
    const BoundingBox box = mesh.boundingBox();
    EXPECT_NEAR(box.max.x - box.min.x, 6, 0.2);
    EXPECT_NEAR(box.max.y - box.min.y, 6, 0.2);
    EXPECT_NEAR(box.min.z, 0, 0.02);
    EXPECT_GT(box.max.z, 0.5 + 40.0 / 255 - 0.03);
    EXPECT_LT(box.max.z, 0.95);
    // The disc is treated as a flat cylinder of radius 3, hence the 9, and height 0.5 + 0.157,
    // which gives about 18.6. The 5 % margin takes up the gridded outline and the lighter rim.
    const double volume = std::numbers::pi * 9 * (0.5 + 40.0 / 255);
    EXPECT_NEAR(answer["volume_mm3"].get<double>(), volume, 0.05 * volume);
    // Everything the command does forms a single undo step.
    EXPECT_EQ(undoDepth(m), 1u);
}

// A flat grey relieved whole: a slab W x H whose top follows the grey (or
// its inverse).
TEST(Relief, WholePictureSlabTopFollowsTheGrey) {
    struct Case {
        std::uint8_t grey;
        bool invert;
        double top;
    };
    // The top is base + depth * grey / 255 with the defaults 0.5 and 1, so grey 51 gives 0.5 + 0.2
    // = 0.7. Inverting swaps the ends of the scale: black then rises as high as white, to 1.5.
    for (const Case& c : {Case{255, false, 1.5}, Case{0, false, 0.5}, Case{0, true, 1.5}, Case{51, false, 0.7}}) {
        Model m;
        // The mask has to be "none" here: a picture of one colour has nothing that stands out from
        // its border, and the automatic outline would refuse it.
        const json answer = relief(m, {{"image", flatPicture(c.grey)},
                                       {"width", 10},
                                       {"mask", "none"},
                                       {"invert", c.invert},
                                       {"resolution", 0.1}});
        ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_DOUBLE_EQ(answer["height"].get<double>(), 5);
        const MeshRecord& mesh = meshOf(m, answer);
        EXPECT_TRUE(closed(mesh));
        const BoundingBox box = mesh.boundingBox();
        // Without a placement the relief is centred on the origin, so a width of 10 starts at -5
        // and a height of 5 ends at 2.5.
        EXPECT_NEAR(box.min.x, -5, 0.03) << int(c.grey);
        EXPECT_NEAR(box.max.y, 2.5, 0.03) << int(c.grey);
        EXPECT_NEAR(box.max.z, c.top, 0.03) << int(c.grey) << c.invert;
        // The footprint is 10 * 5 = 50 mm², so the volume is 50 times the top, 75 for white, with
        // 4 % allowed either way.
        EXPECT_NEAR(answer["volume_mm3"].get<double>(), 50 * c.top, 0.04 * 50 * c.top);
    }
}

TEST(Relief, ClosedCurveCutsTheOutlineAndPlacementMovesIt) {
    Model m;
    const json circle = m.command(json{{"command", "circle"}, {"center", {5, 5, 0}}, {"radius", 2}});
    ASSERT_TRUE(circle["ok"].get<bool>()) << circle.dump();
    // The curve is read in the placement plane: at (5, 5) it sits in the
    // middle of the relief, which is then moved back there.
    const json answer = relief(m, {{"image", flatPicture(255)},
                                   {"width", 10},
                                   {"mask", json::array({circle["id"]})},
                                   {"at", {5, 5, 0}},
                                   {"resolution", 0.1}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    const MeshRecord& mesh = meshOf(m, answer);
    EXPECT_TRUE(closed(mesh));
    const BoundingBox box = mesh.boundingBox();
    // The circle of radius 2 round (5, 5) spans 3 to 7 on both axes. Had the curve been read
    // without the placement, it would lie round a corner of the 10 x 5 picture instead of its
    // middle.
    EXPECT_NEAR(box.min.x, 3, 0.1);
    EXPECT_NEAR(box.max.x, 7, 0.1);
    EXPECT_NEAR(box.min.y, 3, 0.1);
    EXPECT_NEAR(box.max.z, 1.5, 0.03);
    // White stands at 1.5 over a disc of radius 2, so the volume is pi * 4 * 1.5, about 18.8.
    const double volume = std::numbers::pi * 4 * 1.5;
    EXPECT_NEAR(answer["volume_mm3"].get<double>(), volume, 0.05 * volume);
}

// The shell's rim defaults to 0.8 mm (at least the shell's thickness).
TEST(Relief, HollowShellRimDefaultsToPointEight) {
    // Each call builds its own model, so the volumes compared below differ only through the extra
    // arguments. The checks inside are EXPECTs because an ASSERT cannot be used in a function that
    // returns a value.
    const auto volumeOf = [](json extra) {
        Model m;
        json args{{"image", discPicture()}, {"width", 20}, {"resolution", 0.1}, {"depth", 2}};
        // Extra arguments are written over the common ones, so an entry with the same key would
        // replace the default set above.
        for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
        const json answer = relief(m, args);
        EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        EXPECT_TRUE(closed(meshOf(m, answer))) << extra.dump();
        return answer["volume_mm3"].get<double>();
    };
    const double solid = volumeOf(json::object());
    const double byDefault = volumeOf({{"hollow", 0.5}});
    const double rim08 = volumeOf({{"hollow", 0.5}, {"rim", 0.8}});
    const double rim12 = volumeOf({{"hollow", 0.5}, {"rim", 1.2}});
    // Leaving "rim" out must give the same solid as asking for 0.8, so the volumes may differ by
    // rounding only.
    EXPECT_NEAR(byDefault, rim08, 1e-9);
    EXPECT_LT(byDefault, 0.8 * solid);
    // A wider rim leaves more metal standing: 1.2 must add over 0.5 mm³ to the default, yet the
    // piece must still weigh less than the solid one. Together these show that "rim" is really
    // used.
    EXPECT_GT(rim12, byDefault + 0.5);
    EXPECT_LT(rim12, solid);
}

TEST(Relief, RefusalsLeaveTheModelAlone) {
    struct Case {
        json args;
        std::string error;
    };
    const std::string disc = discPicture();
    const std::string flat = flatPicture(128);
    const std::string outside = "crop is outside the picture";
    // The picture is 1000 x 500, so a crop from 995 and 10 wide ends at 1005. The huge values
    // guard the bounds check against overflow: 9223372036854775807 is the largest signed 64-bit
    // number, so adding the width to it would overflow, and 4294967000 would turn into -296 in a
    // signed 32-bit integer. A crop one pixel wide gets the same message though it lies inside.
    const std::vector<Case> cases = {
        {{{"width", 20}}, "missing 'image' (the picture's path)"},
        {{{"image", ""}, {"width", 20}}, "missing 'image' (the picture's path)"},
        {{{"image", disc}, {"width", 20}, {"crop", {0, 0, 1, 10}}}, outside},
        {{{"image", disc}, {"width", 20}, {"crop", {-1, 0, 10, 10}}}, outside},
        {{{"image", disc}, {"width", 20}, {"crop", {995, 0, 10, 10}}}, outside},
        {{{"image", disc}, {"width", 20}, {"crop", {0, 0, 1e20, 10}}}, outside},
        {{{"image", disc}, {"width", 20}, {"crop", {9223372036854775807LL, 0, 10, 10}}}, outside},
        {{{"image", disc}, {"width", 20}, {"crop", {4294967000LL, 0, 4294967000LL, 10}}}, outside},
        {{{"image", disc}, {"width", 20}, {"crop", {0, 0, 10}}}, "crop is [x, y, width, height] in the picture's pixels"},
        {{{"image", disc}, {"width", 0}}, "'width' (mm) must be above 0"},
        {{{"image", disc}, {"width", 20}, {"depth", 0}}, "'depth' must be above 0 and 'base' at least 0"},
        {{{"image", disc}, {"width", 20}, {"base", -0.1}}, "'depth' must be above 0 and 'base' at least 0"},
        {{{"image", disc}, {"width", 20}, {"mask", 3}}, "'mask' is auto, none, or the id of a closed curve round the piece"},
        {{{"image", disc}, {"width", 20}, {"mask", "no-such-object"}},
         "'mask' is auto, none, or the id of a closed curve round the piece"},
        {{{"image", flat}, {"width", 20}},
         "nothing in the picture stands out from its border (mask none relieves the whole picture; a closed curve "
         "round the piece cuts to it)"},
        {{{"image", disc}, {"width", 20}, {"resolution", 0}}, "'resolution' must be above 0"},
        {{{"image", disc}, {"width", 20}, {"resolution", -0.1}}, "'resolution' must be above 0"},
        {{{"image", disc}, {"width", 20}, {"smooth", 101}}, "'smooth' must be 0 to 100"},
        {{{"image", disc}, {"width", 20}, {"smooth", 1e9}}, "'smooth' must be 0 to 100"},
        {{{"image", disc}, {"width", 20}, {"hollow", 0.2}}, "'hollow' (the shell's thickness) and 'rim' must be at least 0.3 mm"},
        {{{"image", disc}, {"width", 20}, {"hollow", -1}}, "'hollow' (the shell's thickness) and 'rim' must be at least 0.3 mm"},
        {{{"image", disc}, {"width", 20}, {"hollow", 0.5}, {"rim", 0.2}},
         "'hollow' (the shell's thickness) and 'rim' must be at least 0.3 mm"},
        {{{"image", flat}, {"width", 20}, {"mask", "none"}, {"hollow", 0.5}},
         "'hollow' needs the piece's outline (mask auto or a curve)"},
    };
    // All cases share one model that starts with no history, so a single recorded step from any of
    // them would make the final depth differ from 0.
    Model m;
    for (const Case& c : cases) {
        const json answer = relief(m, c.args);
        EXPECT_FALSE(answer["ok"].get<bool>()) << c.args.dump();
        EXPECT_EQ(answer["error"], c.error) << c.args.dump();
    }
    EXPECT_EQ(undoDepth(m), 0u);
}

// A resolution no memory holds is refused as too many cells, never as an
// empty result.
TEST(Relief, TinyResolutionIsTooManyCells) {
    Model m;
    // 20 mm at 0.0001 mm asks for 200000 cells across and 100000 down, 2 * 10^10 in all.
    const json answer = relief(m, {{"image", discPicture()}, {"width", 20}, {"resolution", 1e-4}});
    ASSERT_FALSE(answer["ok"].get<bool>()) << answer.dump();
    // rfind with start position 0 can match only at the beginning, so this is a "starts with" test
    // and the end of the message is left open.
    EXPECT_EQ(answer["error"].get<std::string>().rfind("relief: too many cells at this resolution (raise 'resolution' or ", 0), 0u)
        << answer["error"];
    EXPECT_EQ(undoDepth(m), 0u);
}

TEST(SignedDistance, ChamferDistancesHalfACellFromTheOutline) {
    constexpr int n = 5;
    // Cells are stored row by row, so a cell's index is row * n + column and 2 * n + 2 is the
    // middle of the 5 x 5 grid. A 1 marks a cell inside the outline.
    std::vector<std::uint8_t> one(n * n, 0);
    one[2 * n + 2] = 1;
    const std::vector<double> d = signedDistance(one, n, n);
    // Distances are negative inside and positive outside. Each is the way to the nearest cell of
    // the other kind, less the half cell between that cell's centre and the outline, so direct
    // neighbours get 1 - 0.5 on either side.
    EXPECT_DOUBLE_EQ(d[2 * n + 2], -0.5);
    EXPECT_DOUBLE_EQ(d[2 * n + 1], 0.5);
    // A diagonal step costs the square root of 2, so this neighbour is at about 0.91. The grid's
    // corner, two diagonal steps away, is at about 2.33, and two straight steps give 2 - 0.5 =
    // 1.5.
    EXPECT_DOUBLE_EQ(d[1 * n + 1], std::sqrt(2.0) - 0.5);
    EXPECT_DOUBLE_EQ(d[0 * n + 0], 2 * std::sqrt(2.0) - 0.5);
    EXPECT_DOUBLE_EQ(d[0 * n + 2], 1.5);

    // The reverse case, with only one corner cell outside, checks how distances build up inside.
    // Four diagonal steps reach the opposite corner, at about -5.16, and four straight steps reach
    // the end of the first row, at -3.5.
    std::vector<std::uint8_t> block(n * n, 1);
    block[0] = 0;
    const std::vector<double> b = signedDistance(block, n, n);
    EXPECT_DOUBLE_EQ(b[0], 0.5);
    EXPECT_DOUBLE_EQ(b[4 * n + 4], -(4 * std::sqrt(2.0) - 0.5));
    EXPECT_DOUBLE_EQ(b[4], -3.5);

    // When all cells are of one kind there is no outline to measure from. The distance stays
    // enormous and only its sign carries meaning: positive when nothing is inside, negative when
    // everything is.
    EXPECT_GT(signedDistance(std::vector<std::uint8_t>(n * n, 0), n, n)[7], 1e8);
    EXPECT_LT(signedDistance(std::vector<std::uint8_t>(n * n, 1), n, n)[7], -1e8);
}

}  // namespace
}  // namespace gw
