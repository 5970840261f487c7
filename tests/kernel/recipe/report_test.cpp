/*
 * Checks the JSON report made from a document, and the stone tally behind its size list. Documents
 * are assembled by hand in two forms: built ones, whose stones, prongs, meshes and volumes are set
 * as fields, and opened ones, whose metal is found among the model's objects by layer, name and
 * alloy tag. The two forms yield different keys, so many checks are about a key being absent.
 * Weights follow from volume in cubic millimetres / 1000 x density, rounded to two decimals, and
 * the expected values are computed in the same way.
 */
#include "kernel/recipe/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/recipe/built_document.h"
#include "kernel/stones/carat_ring_size.h"
#include "kernel/stones/catalogue.h"
#include "tests/kernel/recipe/model_fixtures.h"

namespace gw {
namespace {

using nlohmann::json;
using namespace fixtures;

Stone stone(const std::string& cut, double length, double width, const std::string& kind = "") {
    Stone s;
    s.cut = cut;
    s.length = length;
    s.width = width;
    // The depth follows from the smaller side; tests that estimate carats themselves must use the
    // same figure, such as 0.9 for a 1.5 mm round.
    s.depth = 0.6 * std::min(length, width);
    s.kind = kind;
    return s;
}

Mesh cubeMesh(Point3 c, double size) { return Mesh::fromRecord(cube(c, size)); }

// The key must be in the alloy table, because the result of the lookup is used directly.
double density(const char* key) { return findAlloy(key)->density; }

TEST(StoneSummary, SizeLabels) {
    // A round always shows one size, the mean of its two: 1.6 and 1.4 give 1.50. Other cuts do so
    // when the sides nearly agree. The gem kind leads the label, except for diamond.
    struct Case {
        Stone stone;
        const char* label;
    } cases[] = {
        {stone("oval", 7, 5), "oval 7.00x5.00mm"},
        {stone("oval", 5, 7), "oval 7.00x5.00mm"},  // longest first whatever the fields say
        {stone("round", 1.5, 1.5), "round 1.50mm"},
        {stone("round", 1.6, 1.4), "round 1.50mm"},
        {stone("cushion", 6.01, 5.99), "cushion 6.00mm"},  // under 0.02 apart: one size
        {stone("cushion", 6.02, 5.99), "cushion 6.02x5.99mm"},
        {stone("round", 2, 2, "sapphire"), "sapphire round 2.00mm"},
        {stone("oval", 7, 5, "ruby"), "ruby oval 7.00x5.00mm"},
        {stone("round", 2, 2, "diamond"), "round 2.00mm"},
    };
    for (const Case& c : cases) {
        // A fresh tally for each case leaves one entry, whose map key is the label.
        StoneSummary tally;
        tally.add(c.stone);
        ASSERT_EQ(tally.entries.size(), 1u);
        EXPECT_EQ(tally.entries.begin()->first, c.label);
    }
}

TEST(StoneSummary, CaratsScaleByGemKind) {
    StoneSummary tally;
    const Stone sapphire = stone("round", 2, 2, "sapphire");
    tally.add(sapphire);
    const double diamond = estimateCarats("round", 2, 2, sapphire.depth);
    EXPECT_NEAR(tally.carats, diamond * gemWeightRatio("sapphire"), 1e-12);
    // With a ratio of 1 the check above would pass even if the gem kind were ignored.
    EXPECT_NE(gemWeightRatio("sapphire"), 1.0);
    EXPECT_EQ(tally.count, 1);
}

// The smallest document that counts as built: the flag set and an empty model in place.
Document builtDocument() {
    Document doc;
    doc.built = true;
    doc.model = std::make_unique<Model3dm>();
    return doc;
}

TEST(Report, BuiltDocumentWithoutStones) {
    Document doc = builtDocument();
    const json r = reportFor(doc);
    EXPECT_EQ(r.at("stones"), json({{"count", 0}, {"total_carats_estimate", 0.0}, {"by_size", json::array()}}));
    // Without stones the ratio is left out, as there is nothing to divide by; the prong count
    // itself is still given as 0.
    EXPECT_FALSE(r.contains("prongs_per_stone"));
    EXPECT_EQ(r.at("prongs"), 0);
    EXPECT_EQ(r.at("engine"), "vorlik");
    EXPECT_EQ(r.at("source"), "recipe");
    EXPECT_EQ(r.at("units"), "millimeters");
    EXPECT_EQ(r.at("warnings"), json::array());
    EXPECT_FALSE(r.contains("other"));
    EXPECT_FALSE(r.contains("file_version"));
    // These sections are missing when the document holds no op volumes and no casting parts.
    EXPECT_FALSE(r.contains("metal_breakdown"));
    EXPECT_FALSE(r.contains("casting_parts"));
}

TEST(Report, StonesBySizeInLabelOrderWithRoundedSums) {
    Document doc = builtDocument();
    for (int i = 0; i < 3; ++i) doc.stones.push_back(stone("round", 1.5, 1.5));
    doc.stones.push_back(stone("oval", 5, 7));
    doc.prongs.resize(8);
    const json r = reportFor(doc);
    const json& bySize = r.at("stones").at("by_size");
    ASSERT_EQ(bySize.size(), 2u);
    // The oval was added last but comes first, since the sizes are ordered by label.
    EXPECT_EQ(bySize[0].at("stone"), "oval 7.00x5.00mm");
    EXPECT_EQ(bySize[1].at("stone"), "round 1.50mm");
    EXPECT_EQ(bySize[1].at("count"), 3);
    const double each = estimateCarats("round", 1.5, 1.5, 0.9);
    EXPECT_DOUBLE_EQ(bySize[1].at("carats_each").get<double>(), std::round(each * 1000) / 1000);
    // The total is rounded once from the exact sum, so it may differ from three times the rounded
    // carats_each.
    EXPECT_DOUBLE_EQ(bySize[1].at("carats_total").get<double>(), std::round(3 * each * 1000) / 1000);
    EXPECT_EQ(r.at("stones").at("count"), 4);
    // Eight prongs over all four stones, whatever their size.
    EXPECT_DOUBLE_EQ(r.at("prongs_per_stone").get<double>(), 2.0);
}

TEST(Report, BuiltMetalFromProductionMeshOrBodies) {
    Document doc = builtDocument();
    doc.metal = "18k_white";
    doc.productionOk = true;
    doc.productionStatus = "ok";
    // A 10 mm cube holds 1000 cubic millimetres, so its weight in grams equals the density. The
    // two small bodies must not be added while the production mesh is good.
    doc.productionMesh = cubeMesh({0, 0, 0}, 10);
    doc.bodyMeshes = {cubeMesh({0, 0, 0}, 1), cubeMesh({0, 0, 0}, 1)};
    doc.castingParts = {{"base", cubeMesh({0, 0, 0}, 10)}};
    doc.opVolumes = {{"base", 900}, {"top", 1200}};
    doc.prongVolume = 5;
    doc.seatVolume = 20;
    json r = reportFor(doc);
    const json& metal = r.at("metal");
    EXPECT_DOUBLE_EQ(metal.at("volume_mm3").get<double>(), 1000.0);
    EXPECT_EQ(metal.at("closed_solids_measured"), 1);
    EXPECT_EQ(metal.at("open_objects_not_measured"), 0);
    EXPECT_EQ(metal.at("alloy"), "18k_white");
    EXPECT_DOUBLE_EQ(metal.at("weight_grams_selected").get<double>(),
                     std::round(density("18k_white") * 100) / 100);
    EXPECT_EQ(metal.at("weight_grams").size(), alloys().size());
    EXPECT_FALSE(metal.contains("note"));
    // A cube's six faces make twelve triangles.
    EXPECT_EQ(r.at("production_mesh"), json({{"ok", true}, {"status", "ok"}, {"triangles", 12}}));
    EXPECT_EQ(r.at("casting_parts")[0].at("part"), "base");
    EXPECT_DOUBLE_EQ(r.at("casting_parts")[0].at("volume_mm3").get<double>(), 1000.0);

    const json& breakdown = r.at("metal_breakdown");
    ASSERT_EQ(breakdown.at("bodies_by_op").size(), 2u);
    EXPECT_EQ(breakdown.at("bodies_by_op")[0].at("op"), "top");  // largest first
    EXPECT_DOUBLE_EQ(breakdown.at("prongs").at("volume_mm3").get<double>(), 5.0);
    EXPECT_DOUBLE_EQ(breakdown.at("seats_removed_at_most").at("grams").get<double>(),
                     std::round(20 / 1000.0 * density("18k_white") * 100) / 100);

    // Not watertight: the bodies are summed and the note says they may overlap.
    doc.productionOk = false;
    doc.productionMesh = Mesh();
    doc.bodyMeshes.push_back(cubeMesh({0, 0, 0}, 1));
    r = reportFor(doc);
    // Looked up again from r, because the references taken earlier pointed into the report that
    // has just been replaced. Three unit cubes at the same spot add up to 3 even though they
    // coincide.
    EXPECT_DOUBLE_EQ(r.at("metal").at("volume_mm3").get<double>(), 3.0);
    EXPECT_EQ(r.at("metal").at("closed_solids_measured"), 3);
    EXPECT_TRUE(r.at("metal").contains("note"));

    // A metal the table does not know: no alloy, null part weights, 0 grams.
    doc.metal = "gold";
    r = reportFor(doc);
    EXPECT_FALSE(r.at("metal").contains("alloy"));
    EXPECT_FALSE(r.at("metal").contains("weight_grams_selected"));
    EXPECT_TRUE(r.at("casting_parts")[0].at("weight_grams_selected").is_null());
    EXPECT_EQ(r.at("metal_breakdown").at("bodies_by_op")[0].at("grams"), 0.0);
}

TEST(Report, OpenedEmptyModel) {
    Document doc = openedDocument("/data/ring.3dm");
    doc.model->properties.application.name = "Some CAD";
    doc.warnings = {"layer renamed"};
    const json r = reportFor(doc);
    EXPECT_EQ(r.at("objects_by_class"), json::object());
    // With no objects there is no extent to give, so the key is left out.
    EXPECT_FALSE(r.contains("size_mm"));
    EXPECT_EQ(r.at("source"), "/data/ring.3dm");
    EXPECT_EQ(r.at("file_version"), 8);
    EXPECT_EQ(r.at("written_by"), "Some CAD");
    EXPECT_EQ(r.at("warnings"), json::array({"layer renamed"}));
    EXPECT_EQ(r.at("other"), json({{"curves_points_annotations", 0}, {"cutter_objects", 0}}));
    EXPECT_DOUBLE_EQ(r.at("metal").at("volume_mm3").get<double>(), 0.0);
    // The weight table is still written for an empty model, with 0 for each alloy.
    for (const auto& [key, grams] : r.at("metal").at("weight_grams").items()) EXPECT_EQ(grams, 0.0) << key;
    // Both keys come from build data, which an opened file does not have.
    EXPECT_FALSE(r.contains("prongs"));
    EXPECT_FALSE(r.contains("production_mesh"));
}

TEST(Report, OpenedModelAlloys) {
    struct Case {
        // One entry per metal object; an empty one leaves that object untagged.
        std::vector<std::string> tags;
        const char* alloy;
        bool byAlloy;
    } cases[] = {
        {{"18k_white", "14k_yellow"}, "mixed", true},
        {{"", ""}, "14k_yellow", false},
        // One tagged alloy weighs by it, and the headline names the alloy
        // the weight is in.
        {{"18k_rose"}, "18k_rose", true},
        // Untagged metal is of the piece's alloy: one alloy, not a mix.
        {{"", "14k_yellow"}, "14k_yellow", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alloy);
        Document doc = openedDocument();
        const int metal = layer(doc, "Metal");
        double x = 0, grams = 0;
        for (const std::string& tag : c.tags) {
            ModelObject* o = object(doc, cube({x, 0, 0}, 2), metal);
            if (!tag.empty()) o->attributes.userStrings.set(kMetalUserString, tag);
            // Each cube is 2 mm wide, thus 8 cubic millimetres, and an untagged one is weighed as
            // 14k_yellow.
            grams += 8 / 1000.0 * density(tag.empty() ? "14k_yellow" : tag.c_str());
            x += 5;
        }
        const json r = reportFor(doc);
        const json& m = r.at("metal");
        EXPECT_EQ(m.at("alloy"), c.alloy);
        EXPECT_EQ(m.contains("by_alloy"), c.byAlloy);
        if (c.byAlloy) {
            // Untagged metal gets an entry of its own, so the fourth case lists two although the
            // headline names a single alloy.
            EXPECT_EQ(m.at("by_alloy").size(), c.tags.size());
        }
        EXPECT_DOUBLE_EQ(m.at("weight_grams_selected").get<double>(), std::round(grams * 100) / 100);
        EXPECT_FALSE(r.at("other").contains("metal_by_alloy_mm3"));
        // The note appears as soon as more than one solid is summed, even though these cubes stand
        // apart.
        EXPECT_EQ(m.contains("note"), c.tags.size() > 1);
        EXPECT_EQ(r.at("objects_by_class"), json({{"ON_Mesh", c.tags.size()}}));
    }
}

TEST(Report, OpenedProductionMeshHasNoNote) {
    Document doc = openedDocument();
    const int metal = layer(doc, "Metal");
    object(doc, cube({0, 0, 0}, 2), metal, std::string(kProductionMeshName));
    object(doc, cube({5, 0, 0}, 1), metal);
    object(doc, cube({9, 0, 0}, 1), metal);
    const json r = reportFor(doc);
    EXPECT_EQ(r.at("other").at("metal_measured_from"), "production mesh");
    EXPECT_FALSE(r.at("metal").contains("note"));
    // Just the named mesh is measured, 2 x 2 x 2 = 8; adding the two unit cubes would give 10.
    // Nothing is summed, so no note about overlaps is needed.
    EXPECT_DOUBLE_EQ(r.at("metal").at("volume_mm3").get<double>(), 8.0);
}


TEST(Report, OpenedProductionMeshIsWeighedInTheAlloyItsMetalCarries) {
    struct Case {
        std::vector<std::string> tags;  // of the metal objects beside the joined mesh
        const char* alloy;
    } cases[] = {
        {{"platinum_950", "platinum_950"}, "platinum_950"},
        {{"", ""}, "14k_yellow"},
        // A mix, or untagged metal beside tagged, leaves the piece's alloy.
        {{"platinum_950", "18k_white"}, "14k_yellow"},
        {{"", "platinum_950"}, "14k_yellow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alloy);
        Document doc = openedDocument();
        const int metal = layer(doc, "Metal");
        // The joined mesh carries no tag itself; its alloy has to be inferred from the objects
        // beside it.
        object(doc, cube({0, 0, 0}, 2), metal, std::string(kProductionMeshName));
        double x = 5;
        for (const std::string& tag : c.tags) {
            ModelObject* o = object(doc, cube({x, 0, 0}, 1), metal);
            if (!tag.empty()) o->attributes.userStrings.set(kMetalUserString, tag);
            x += 4;
        }
        const json m = reportFor(doc).at("metal");
        EXPECT_EQ(m.at("alloy"), c.alloy);
        // The tagged cubes settle the alloy but add no volume.
        EXPECT_DOUBLE_EQ(m.at("volume_mm3").get<double>(), 8.0);
        EXPECT_DOUBLE_EQ(m.at("weight_grams_selected").get<double>(), std::round(8 / 1000.0 * density(c.alloy) * 100) / 100);
    }
}

}  // namespace
}  // namespace gw
