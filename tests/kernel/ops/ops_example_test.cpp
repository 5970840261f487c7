// The ops reference's example recipe (a pavé initial pendant: two tiers of
// lettering, pavé on both, stones down the side walls, a bail with stones
// and a pierced back plate) built end to end, exactly as the reference
// prints it, and judged by the production checks.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh_tree.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/recipe/recipe_build.h"

namespace gw {
namespace {

using nlohmann::json;

TEST(OpsReferenceExample, BuildsIntoACheckedPiece) {
    lendSettingAndPartOps();
    const json& example = opsReference().at("example");
    json result;
    const std::unique_ptr<Document> doc = buildRecipe(example.dump(), "", result);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(result.at("build_ok").get<bool>());
    EXPECT_EQ(result.at("errors"), json::array());

    // No word from the dispatcher (unknown or wrongly typed parameters, ops
    // not built): the only warnings are the font stand-in on machines
    // without Arial Black and the pavé's note on rows it fitted.
    for (const json& w : result.at("warnings")) {
        const std::string op = w.value("op", ""), text = w.value("warning", "");
        const bool font = op == "txt" && text.rfind("font 'Arial Black' is not installed", 0) == 0;
        const bool fitted = (op == "p1" || op == "p2") && text.find("fit_rows changed the stone size") != std::string::npos;
        EXPECT_TRUE(font || fitted) << w.dump();
    }

    // Every setting op placed stones.
    std::set<std::string> placing;
    for (const Stone& s : doc->stones) placing.insert(s.op);
    EXPECT_EQ(placing, (std::set<std::string>{"p1", "p2", "s1", "bail"}));

    // The production checks: one watertight piece of metal whose stones keep
    // their distance, each held and seated. Whether the two letters join
    // depends on the font found, so that check is left to the font.
    ASSERT_TRUE(doc->productionOk) << doc->productionStatus;
    const json& checks = result.at("validation").at("checks");
    std::set<std::string> seen;
    for (const json& c : checks) {
        const std::string name = c.at("check");
        seen.insert(name);
        if (name == "one_piece") continue;
        EXPECT_TRUE(c.at("ok").get<bool>()) << c.dump();
    }
    for (const char* name : {"production_watertight", "stone_spacing", "prongs_per_stone", "prong_diameter",
                             "prong_access", "seat_cutters"})
        EXPECT_TRUE(seen.count(name)) << name;

    // No stone has left the metal: each girdle centre lies within half the
    // stone's width of the finished piece's surface.
    MeshTree tree(doc->productionMesh);
    for (const Stone& s : doc->stones) {
        const Point3 centre = s.frame.apply(Point3{0, 0, 0});
        MeshTree::Hit hit;
        EXPECT_TRUE(tree.closest(centre, s.width / 2, hit)) << s.op << " stone at " << centre.x << ", "
                                                            << centre.y << ", " << centre.z;
    }
}

}  // namespace
}  // namespace gw
