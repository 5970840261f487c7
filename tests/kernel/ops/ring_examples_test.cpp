// The ring examples built end to end as `vorlik build` builds them and
// judged as a bench jeweller would: the build is clean, the casting closed,
// the band one smooth periodic cubic NURBS face, the finger hole the size
// the recipe asked for, and no two stones in each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/carat_ring_size.h"
#include "kernel/threedm/model.h"

namespace gw {
namespace {

using nlohmann::json;

std::string exampleText(const std::string& name) {
    std::ifstream in(std::filesystem::path(VORLIK_EXAMPLES_DIR) / (name + ".json"));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Example {
    const char* name;
    double diameter;  // the size table's inner diameter
};

class RingExample : public ::testing::TestWithParam<Example> {};

TEST_P(RingExample, BuildsIntoACheckedRing) {
    lendSettingAndPartOps();
    const Example& ex = GetParam();
    const std::string text = exampleText(ex.name);
    ASSERT_FALSE(text.empty()) << ex.name;
    json result;
    const std::unique_ptr<Document> doc = buildRecipe(text, "", result);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(result.at("ok").get<bool>());
    EXPECT_EQ(result.at("errors"), json::array());
    EXPECT_EQ(result.at("warnings"), json::array());
    ASSERT_TRUE(doc->productionOk) << doc->productionStatus;
    for (const json& c : result.at("validation").at("checks")) {
        EXPECT_TRUE(c.at("ok").get<bool>()) << c.dump();
    }

    // The casting is closed: every directed edge meets its reverse once.
    const Mesh& metal = doc->productionMesh;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (std::size_t t = 0; t < metal.triangleCount(); ++t)
        for (int e = 0; e < 3; ++e) ++edges[{metal.indices[3 * t + e], metal.indices[3 * t + (e + 1) % 3]}];
    std::size_t open = 0;
    for (const auto& [edge, count] : edges) open += count != 1 || edges.count({edge.second, edge.first}) != 1;
    EXPECT_EQ(open, 0u);

    // The band is written as one periodic cubic NURBS face.
    int bands = 0;
    for (const auto& object : doc->model->objects()) {
        const Brep* brep = Brep::cast(object->geometry.get());
        if (brep == nullptr || brep->faces.size() != 1) continue;
        const NurbsSurface* s = NurbsSurface::cast(brep->surfaces.at(0).get());
        if (s != nullptr && s->degree(0) == 3 && s->degree(1) == 3 && s->isPeriodic(0) && s->isPeriodic(1)) ++bands;
    }
    EXPECT_EQ(bands, 1);

    // The finger hole, measured across the middle of the band.
    double hole = 1e9;
    for (std::size_t v = 0; v < metal.vertexCount(); ++v)
        if (std::abs(metal.positions[3 * v + 1]) < 0.3)
            hole = std::min(hole, std::hypot<double>(metal.positions[3 * v], metal.positions[3 * v + 2]));
    EXPECT_NEAR(2 * hole, ex.diameter, 0.05);

    ASSERT_FALSE(doc->stones.empty());
    for (std::size_t i = 0; i < doc->stones.size(); ++i)
        for (std::size_t j = i + 1; j < doc->stones.size(); ++j)
            EXPECT_FALSE(stonesClash(doc->stones[i], doc->stones[j], -1e-3))
                << doc->stones[i].op << " " << i << " and " << doc->stones[j].op << " " << j;
}

INSTANTIATE_TEST_SUITE_P(Rings, RingExample,
                         ::testing::Values(Example{"solitaire_ring", ringInnerDiameterUS(7)},
                                           Example{"eternity_band", ringInnerDiameterUS(6)},
                                           Example{"conformed_head_ring", ringInnerDiameterUS(8)}),
                         [](const ::testing::TestParamInfo<Example>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gw
