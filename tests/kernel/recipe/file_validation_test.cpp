/*
 * Checks the report of file validation: four named checks, each with a count and an ok flag, and
 * one overall ok. Most tests put geometry into an opened document, run the validation and compare
 * the counts as a list in check order. The rule for overlapping stones is also tested directly on
 * lists of stones, which allows many spacings without a model, and then once more through block
 * instances in a document.
 */
#include "kernel/recipe/file_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/line_curve.h"
#include "tests/kernel/recipe/model_fixtures.h"

namespace gw {
namespace {

using nlohmann::json;
using namespace fixtures;

// The position in the list stands for the check: open polysurfaces, open meshes, invalid breps,
// overlapping stones. The expected lists below rely on that order.
std::vector<std::int64_t> counts(const json& result) {
    std::vector<std::int64_t> out;
    for (const json& c : result.at("checks")) out.push_back(c.at("count").get<std::int64_t>());
    return out;
}

TEST(FileValidation, EmptyModelPassesFourChecksInOrder) {
    Document doc = openedDocument();
    const json r = validateFile(doc);
    ASSERT_EQ(r.at("checks").size(), 4u);
    const char* names[] = {"open_polysurfaces", "open_meshes", "invalid_breps", "overlapping_stones"};
    for (int i = 0; i < 4; ++i) {
        // Whole objects are compared, so an extra or missing field fails as well as a wrong value.
        EXPECT_EQ(r.at("checks")[i], json({{"check", names[i]}, {"count", 0}, {"ok", true}}));
    }
    EXPECT_EQ(r.at("ok"), true);
}

// Each kind of geometry should raise its own count and no other. An open brep that is valid gives
// {1, 0, 0, 0}, while a closed one that is invalid gives {0, 0, 1, 0}.
TEST(FileValidation, BrepsMeshesAndOtherGeometry) {
    std::unique_ptr<Brep> closed = brepFromMesh(cube({0, 0, 0}, 2));
    std::unique_ptr<Brep> open = brepFromMesh(cube({0, 0, 0}, 2, true));
    ASSERT_TRUE(closed && closed->isSolid() && closed->isValid());
    ASSERT_TRUE(open && !open->isSolid() && open->isValid());
    // Closed but invalid: a trim points at an edge that is not there.
    Brep broken = *closed;
    // Moving a vertex away from its edges spoils the geometry but not the way faces join, so the
    // brep still counts as solid. It is a copy, so the closed case stays intact.
    broken.vertices[0].point = {50, 50, 50};
    ASSERT_TRUE(broken.isSolid());
    ASSERT_FALSE(broken.isValid());
    Extrusion tube;
    // A single line as profile makes an extrusion that does not close, yet no check counts it.
    tube.profiles.push_back(std::make_unique<LineCurve>(Point3{0, 0, 0}, Point3{1, 0, 0}));

    struct Case {
        const char* what;
        const Geometry* geometry;
        std::vector<std::int64_t> counts;
    } cases[] = {
        {"closed valid brep", closed.get(), {0, 0, 0, 0}},
        {"open valid brep", open.get(), {1, 0, 0, 0}},
        {"closed invalid brep", &broken, {0, 0, 1, 0}},
        {"open extrusion", &tube, {0, 0, 0, 0}},
        {"open mesh", nullptr, {0, 1, 0, 0}},
    };
    // Cases with a null geometry use this mesh instead.
    const MeshRecord openMesh = cube({0, 0, 0}, 2, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document doc = openedDocument();
        const int metal = layer(doc, "Metal");
        // Hidden objects and block members are examined too.
        object(doc, c.geometry != nullptr ? *c.geometry : openMesh, metal, "", ObjectMode::InstanceDefinitionObject);
        // A closed mesh, which adds nothing to any count.
        object(doc, cube({9, 0, 0}, 1), metal, "", ObjectMode::Hidden);
        const json r = validateFile(doc);
        EXPECT_EQ(counts(r), c.counts);
        EXPECT_EQ(r.at("ok"), c.counts == std::vector<std::int64_t>({0, 0, 0, 0}));
    }
}

Stone roundAt(double x, double y, double z, double width) {
    Stone s;
    s.length = s.width = width;
    s.depth = 0.6 * width;
    s.frame = Xform::translation(x, y, z);
    return s;
}

// The count is of pairs, not stones. Two stones of width 2 would touch at a distance of 2, but
// 1.85 is still accepted and 1.75 is not, so a slight overlap is tolerated. In the trio the
// distances are 1, 0.94 and 0.94, so all three pairs count.
TEST(FileValidation, OverlappingStonePairs) {
    struct Case {
        const char* what;
        std::vector<Stone> stones;
        std::int64_t pairs;
    } cases[] = {
        {"side by side 1.85 apart", {roundAt(0, 0, 0, 2), roundAt(1.85, 0, 0, 2)}, 0},
        {"side by side 1.75 apart", {roundAt(0, 0, 0, 2), roundAt(1.75, 0, 0, 2)}, 1},
        {"same centre", {roundAt(3, 3, 3, 2), roundAt(3, 3, 3, 1)}, 1},
        {"stacked on their axis", {roundAt(0, 0, 0, 2), roundAt(0, 0, 0.5, 2)}, 0},
        {"three together", {roundAt(0, 0, 0, 2), roundAt(1, 0, 0, 2), roundAt(0.5, 0.8, 0, 2)}, 3},
        // Centre stones larger than a grid cell still meet across cells.
        {"width 10 at x 1 and 9", {roundAt(1, 0, 0, 10), roundAt(9, 0, 0, 10)}, 1},
        {"width 20 at x 1 and 18", {roundAt(1, 0, 0, 20), roundAt(18, 0, 0, 20), roundAt(60, 0, 0, 1)}, 1},
        {"width 10 at x 1 and 10", {roundAt(1, 0, 0, 10), roundAt(10, 0, 0, 10)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(countOverlappingStones(c.stones), c.pairs);
    }
}

TEST(FileValidation, OverlappingStonesFromTheModel) {
    Document doc = openedDocument();
    const int gems = layer(doc, "Gem");
    const MeshRecord unit = cube({0, 0, 0}, 1);
    const Uuid def = block(doc, "Vorlik_Diamond_Round_Brilliant", {&unit}, gems);
    instance(doc, def, Xform::scale(Point3::origin(), 2), gems);
    // The scale applies first, so the offset of 1.5 stays in model units. The stones are 2 wide
    // with centres at 0, 1.5 and 6: the first two overlap, while the third is 4.5 from its nearest
    // neighbour.
    instance(doc, def, Xform::translation(1.5, 0, 0) * Xform::scale(Point3::origin(), 2), gems);
    instance(doc, def, Xform::translation(6, 0, 0) * Xform::scale(Point3::origin(), 2), gems);
    const json r = validateFile(doc);
    EXPECT_EQ(counts(r), std::vector<std::int64_t>({0, 0, 0, 1}));
    // One failed check is enough to fail the whole report.
    EXPECT_EQ(r.at("ok"), false);
    EXPECT_EQ(r.at("checks")[3].at("ok"), false);
}

}  // namespace
}  // namespace gw
