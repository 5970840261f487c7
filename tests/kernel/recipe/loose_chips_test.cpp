#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/geometry/solid.h"
#include "kernel/recipe/assembly.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/recipe_seats.h"

namespace gw {
namespace {

using nlohmann::json;

// A closed cube of the given volume with its low corner at `at`.
Mesh cube(double volume, const Point3& at) {
    const double s = std::cbrt(volume);
    return Solid::box(BoundingBox(at, at + Vector3(s, s, s))).mesh();
}

Mesh shellsOf(const std::vector<double>& volumes) {
    Mesh mesh;
    double x = 0;
    for (double v : volumes) {
        mesh.append(cube(v, Point3(x, 0, 0)));
        x += std::cbrt(v) + 1;
    }
    return mesh;
}

std::string chipWarning(int chips, int prongs, const std::string& part) {
    return "removed " + std::to_string(chips) + " loose chip(s) of metal from " + part + " (with " +
           std::to_string(prongs) +
           " prongs on them): seats or cuts cut them off and they would fall out of the casting. Stones "
           "next to them may need more metal (thicker walls, smaller seats, more margin).";
}

struct Strip {
    Document doc;
    BuildCtx ctx{doc};
};

TEST(LooseChips, ShellsStayOrGoByAbsoluteAndRelativeVolume) {
    struct Case {
        std::vector<double> volumes;
        std::size_t shellsLeft;
        int chips;  // 0: no warning
    };
    const std::vector<Case> cases = {
        {{100, 2.5}, 2, 0},       // 2.5 >= 1 % of 100
        {{100, 0.5}, 1, 1},       // under 3 and under 1
        {{10000, 5}, 2, 0},       // at least 3 mm3
        {{2, 1.5}, 2, 0},         // 1.5 >= 1 % of 2
        {{100}, 1, 0},            // one shell: untouched
        {{}, 0, 0},               // empty: untouched
        {{100, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 1, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.volumes));
        Strip s;
        Mesh mesh = shellsOf(c.volumes);
        const Mesh before = mesh;
        // The measures handed back stand for the mesh as it is left, so
        // they come only with a mesh left untouched; whatever was there goes.
        std::vector<ShellMeasure> measured(3);
        EXPECT_EQ(stripLooseChips(s.ctx, mesh, "the piece", &measured), c.volumes.size());
        EXPECT_EQ(mesh.shells().size(), c.shellsLeft);
        if (c.chips == 0) {
            EXPECT_TRUE(s.ctx.warnings.empty());
            EXPECT_EQ(mesh.positions, before.positions);  // not even welded
            EXPECT_EQ(mesh.indices, before.indices);
            const std::vector<ShellMeasure> fresh = shellMeasures(mesh);
            ASSERT_EQ(measured.size(), fresh.size());
            for (std::size_t k = 0; k < fresh.size(); ++k) {
                EXPECT_EQ(measured[k].volume, fresh[k].volume);
                EXPECT_EQ(measured[k].box, fresh[k].box);
            }
            continue;
        }
        EXPECT_TRUE(measured.empty());
        ASSERT_EQ(s.ctx.warnings.size(), 1u);
        const json& w = s.ctx.warnings[0];
        EXPECT_EQ(w.at("op"), "production");
        EXPECT_EQ(w.at("warning"), chipWarning(c.chips, 0, "the piece"));
        EXPECT_EQ(w.at("at").size(), std::min(c.chips, 6));
        EXPECT_NEAR(mesh.signedVolume(), c.volumes[0], 1e-3);
    }
}

TEST(LooseChips, ChipCentreIsRoundedToHundredths) {
    Strip s;
    Mesh mesh = cube(100, Point3(0, 0, 0));
    mesh.append(cube(0.125, Point3(10.001, 2.004, -1.0)));  // side 0.5
    stripLooseChips(s.ctx, mesh, "Bail");
    ASSERT_EQ(s.ctx.warnings.size(), 1u);
    EXPECT_EQ(s.ctx.warnings[0].at("warning"), chipWarning(1, 0, "Bail"));
    EXPECT_EQ(s.ctx.warnings[0].at("at"), json::parse("[[10.25, 2.25, -0.75]]"));
}

TEST(LooseChips, ShortProngsOnAChipGoWithItFromRecordsAndPlacements) {
    Strip s;
    Mesh mesh = cube(100, Point3(0, 0, 0));
    mesh.append(cube(0.125, Point3(10, 0, 0)));  // chip box (10..10.5, 0..0.5, 0..0.5)
    s.ctx.currentOp = "pave";
    // Height 1.9 on the chip: removed. Height 2 exactly on it: kept. On the
    // box's face: counts. Off the chip: kept.
    addProng(s.ctx, Point3(10.25, 0.25, 0.25), Vector3(0, 0, 1), 0.4, 1.9, 0.2, "pave");
    addProng(s.ctx, Point3(10.25, 0.25, 0.25), Vector3(0, 0, 1), 0.4, 2.0, 0.2, "pave");
    addProng(s.ctx, Point3(10.5, 0.25, 0.5), Vector3(0, 0, 1), 0.4, 1.0, 0.2, "pave");
    addProng(s.ctx, Point3(1, 1, 1), Vector3(0, 0, 1), 0.4, 1.0, 0.2, "pave");
    ASSERT_EQ(s.ctx.placedProngs.size(), 4u);
    stripLooseChips(s.ctx, mesh, "the piece");

    ASSERT_EQ(s.ctx.warnings.size(), 1u);
    EXPECT_EQ(s.ctx.warnings[0].at("warning"), chipWarning(1, 2, "the piece"));
    ASSERT_EQ(s.doc.prongs.size(), 2u);
    EXPECT_EQ(s.doc.prongs[0].height, 2.0);
    EXPECT_EQ(s.doc.prongs[1].base.x, 1.0);
    // The file and the fallback display read the placements: they must agree.
    ASSERT_EQ(s.ctx.placedProngs.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Point3 foot = s.ctx.placedProngs[i].xform * Point3(0, 0, 0);
        EXPECT_NEAR((foot - s.doc.prongs[i].base).length(), 0, 1e-9);
    }
}

}  // namespace
}  // namespace gw
