/*
 * Builds small documents with the shared fixtures, runs analyseModel on them and checks the
 * stones, the metal volume, the closed and open counts and the extra JSON members it reports.
 * Layers are added first because objects refer to them by index, and a block's definition comes
 * before its instances because they refer to it by id. The helper analyse then gathers the output
 * arguments into one value to compare. The last test needs no document: it calls the mesh helpers
 * directly on meshes, breps, a curve and an extrusion.
 */
#include "kernel/recipe/model_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/recipe/built_document.h"
#include "kernel/stones/gem_model.h"
#include "tests/kernel/recipe/model_fixtures.h"

namespace gw {
namespace {

using nlohmann::json;
using namespace fixtures;

// Holds one result of analyseModel. The numbers start at zero and the JSON as an empty object, so
// no check can read an unset value.
struct Analysis {
    std::vector<Stone> stones;
    double volume = 0;
    std::int64_t closed = 0;
    std::int64_t open = 0;
    json other = json::object();
};

// The closed and open counts are neighbouring arguments of one type, so swapping them would still
// compile; their order here must follow analyseModel.
Analysis analyse(const Document& doc) {
    Analysis a;
    analyseModel(doc, a.stones, a.volume, a.closed, a.open, a.other);
    return a;
}

TEST(ModelAnalysis, EmptyModelFindsNothing) {
    Document doc = openedDocument();
    const Analysis a = analyse(doc);
    EXPECT_TRUE(a.stones.empty());
    EXPECT_EQ(a.volume, 0);
    EXPECT_EQ(a.closed, 0);
    EXPECT_EQ(a.open, 0);
    // Compares the whole object: both counters are present even at zero, and there is no note of a
    // metal source and no split by alloy.
    EXPECT_EQ(a.other, json({{"curves_points_annotations", 0}, {"cutter_objects", 0}}));
}

TEST(ModelAnalysis, ProductionMeshAloneGivesTheVolume) {
    Document doc = openedDocument();
    const int metal = layer(doc, "Metal");
    // Edge 2 gives the expected volume of 8. The closed and the open cube added next must change
    // neither the volume nor the counts, which stay at one closed and none open.
    object(doc, cube({0, 0, 0}, 2), metal, std::string(kProductionMeshName));
    object(doc, cube({10, 0, 0}, 1), metal);
    object(doc, cube({20, 0, 0}, 1, true), metal);
    // An object of that name that is no mesh is skipped without effect.
    object(doc, PointObject({1, 1, 1}), metal, std::string(kProductionMeshName));
    const Analysis a = analyse(doc);
    EXPECT_NEAR(a.volume, 8, 1e-6);
    EXPECT_EQ(a.closed, 1);
    EXPECT_EQ(a.open, 0);
    EXPECT_EQ(a.other.at("metal_measured_from"), "production mesh");
    EXPECT_FALSE(a.other.contains("metal_by_alloy_mm3"));
    // The point carrying the production mesh's name is not counted among the points either.
    EXPECT_EQ(a.other.at("curves_points_annotations"), 0);
}

TEST(ModelAnalysis, StoneBlocksReadTheirCutAndSize) {
    const GemCut& oval = *gemCut("oval", 1.4);
    const GemCut& round = *gemCut("round", 0);
    const GemCut& ovalDefault = *gemCut("oval", 0);
    // Expected sizes under a scale of 5. The width is 5, the length is the width times the cut's
    // ratio, and the depth is the width times the sum of crown, girdle and pavilion. "Oval_1.40"
    // therefore gives 5 * 1.4 = 7, while the other two names take the ratio of the entry looked up
    // with 0.
    struct Case {
        const char* block;
        std::string cut;
        double length, width, depth;
    } cases[] = {
        {"Vorlik_Diamond_Oval_1.40", "oval", 7, 5, 5 * (oval.crown + oval.girdle + oval.pavilion)},
        {"Vorlik_Diamond_Round_Brilliant", "round", 5 * round.ratio, 5,
         5 * (round.crown + round.girdle + round.pavilion)},
        {"Gem Oval 7.00x5.00", "oval", 5 * ovalDefault.ratio, 5,
         5 * (ovalDefault.crown + ovalDefault.girdle + ovalDefault.pavilion)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        Document doc = openedDocument();
        const int gems = layer(doc, "Gem");
        // The block's own box is a plain cube, 5 by 5 by 5 once scaled, so a length of 7 can come
        // only from the cut and not from measuring the member.
        const MeshRecord unit = cube({0, 0, 0}, 1);
        const Uuid def = block(doc, c.block, {&unit}, gems);
        // The right-hand factor acts first: the block is scaled about the origin and then moved,
        // which puts its origin at (3, 4, 5).
        const Xform xf = Xform::translation(3, 4, 5) * Xform::scale(Point3::origin(), 5);
        instance(doc, def, xf, gems, "Ruby oval");
        const Analysis a = analyse(doc);
        ASSERT_EQ(a.stones.size(), 1u);
        const Stone& s = a.stones[0];
        EXPECT_EQ(s.cut, c.cut);
        EXPECT_NEAR(s.length, c.length, 1e-9);
        EXPECT_NEAR(s.width, c.width, 1e-9);
        EXPECT_NEAR(s.depth, c.depth, 1e-9);
        EXPECT_EQ(s.frame, xf);
        EXPECT_EQ(s.op, c.block);
        // The kind comes from the instance's name, "Ruby oval", even where the block's name says
        // Diamond.
        EXPECT_EQ(s.kind, "ruby");
        EXPECT_EQ(s.key, "round_1.00");  // a stone read back keeps the record's defaults
        // The cube inside a stone block is not metal, so it must not appear in either count.
        EXPECT_EQ(a.closed, 0);
        EXPECT_EQ(a.open, 0);
    }
}

TEST(ModelAnalysis, OtherStoneBlocksTakeTheirBox) {
    Document doc = openedDocument();
    const int gems = layer(doc, "Stones");
    const MeshRecord box = cube({0, 0, 0}, 2);
    const Uuid def = block(doc, "Princess melee", {&box}, gems);
    // The cube of edge 2 becomes 2 by 3 by 1. The longer side is reported as the length although
    // it lies along y.
    instance(doc, def, Xform::scale(Point3::origin(), 1, 1.5, 0.5), gems);
    const Analysis a = analyse(doc);
    ASSERT_EQ(a.stones.size(), 1u);
    EXPECT_EQ(a.stones[0].cut, "princess");
    EXPECT_NEAR(a.stones[0].length, 3, 1e-9);
    EXPECT_NEAR(a.stones[0].width, 2, 1e-9);
    EXPECT_NEAR(a.stones[0].depth, 1, 1e-9);
    EXPECT_EQ(a.stones[0].kind, "");
}

TEST(ModelAnalysis, BlocksThatAreNoStonesOrMetal) {
    Document doc = openedDocument();
    const int metal = layer(doc, "Metal");
    const int cutters = layer(doc, "Cutting Objects");
    const MeshRecord unit = cube({0, 0, 0}, 1);
    // Members missing: the box is invalid, so no stone and nothing counted.
    InstanceDefinition empty;
    empty.name = "Vorlik_Diamond_Round_Brilliant";
    // A nil id matches no object, which leaves the definition without any geometry to measure.
    empty.memberIds.push_back(Uuid());
    const Uuid emptyDef = doc.model->addInstanceDefinition(std::move(empty), true)->id;
    instance(doc, emptyDef, Xform::identity(), metal);
    // On a cutter layer a stone block is a cutter.
    const Uuid stoneDef = block(doc, "Vorlik_Diamond_Round_Brilliant 2", {&unit}, metal);
    instance(doc, stoneDef, Xform::identity(), cutters);
    // A definition missing from the model is ignored.
    InstanceRef orphan;
    // A fresh random id, so no definition in the model can match it.
    orphan.definition = Uuid::random();
    object(doc, orphan, metal);

    const Analysis a = analyse(doc);
    EXPECT_TRUE(a.stones.empty());
    EXPECT_EQ(a.other.at("cutter_objects"), 1);
    // Neither the empty block nor the orphan counts as open, unlike a metal block that has
    // geometry but cannot be measured.
    EXPECT_EQ(a.closed, 0);
    EXPECT_EQ(a.open, 0);
    EXPECT_EQ(a.volume, 0);
}

TEST(ModelAnalysis, MetalBlocksCountPerInstanceWithTheirScale) {
    Document doc = openedDocument();
    const int metal = layer(doc, "Metal");
    const MeshRecord unit = cube({0, 0, 0}, 1);
    const Uuid def = block(doc, "bail ring", {&unit}, metal);
    // Doubling every axis multiplies the unit cube's volume by 2 * 2 * 2 = 8.
    instance(doc, def, Xform::scale(Point3::origin(), 2), metal);
    // A mirrored instance must add its volume as a positive 1; with the determinant's sign kept,
    // the sum would be 7 instead of 9.
    instance(doc, def, Xform::mirror(Point3::origin(), {1, 0, 0}), metal);  // determinant -1
    Xform broken;
    broken.m[0][0] = std::nan("");
    instance(doc, def, broken, metal);  // left unmeasured rather than spoiling the sum
    const Analysis a = analyse(doc);
    EXPECT_NEAR(a.volume, 8 + 1, 1e-6);
    // Three instances give two closed and one open, the one with the broken transform. The member
    // cube is not counted on its own, or there would be a third closed body.
    EXPECT_EQ(a.closed, 2);
    EXPECT_EQ(a.open, 1);
    EXPECT_TRUE(a.stones.empty());
}

TEST(ModelAnalysis, HiddenObjectsAndUnmeasuredOnes) {
    Document doc = openedDocument();
    const int metal = layer(doc, "Metal");
    object(doc, cube({0, 0, 0}, 1), metal, "", ObjectMode::Hidden);  // neither measured nor counted
    const MeshRecord unit = cube({0, 0, 0}, 1);
    const Uuid def = block(doc, "clasp", {&unit}, metal);
    instance(doc, def, Xform::identity(), metal, "", ObjectMode::Hidden);  // still counted
    object(doc, LineCurve({0, 0, 0}, {1, 0, 0}), metal, "", ObjectMode::Hidden);  // still a curve
    object(doc, cube({5, 0, 0}, 1, true), metal);                                // open mesh
    // A closed brep without render meshes cannot be measured.
    std::unique_ptr<Brep> brep = brepFromMesh(cube({9, 0, 0}, 1));
    // The brep has to be a closed solid for this case to mean anything: it then counts as open
    // because it lacks a mesh, not because it has a gap.
    ASSERT_TRUE(brep && brep->isSolid());
    object(doc, *brep, metal);

    const Analysis a = analyse(doc);
    // The single unit of volume is the hidden clasp's. The two open bodies are the topless cube
    // and the brep, and neither adds any volume.
    EXPECT_NEAR(a.volume, 1, 1e-6);
    EXPECT_EQ(a.closed, 1);
    EXPECT_EQ(a.open, 2);
    EXPECT_EQ(a.other.at("curves_points_annotations"), 1);
}

TEST(ModelAnalysis, LooseStonesOnGemLayers) {
    Document doc = openedDocument();
    const int gems = layer(doc, "Diamonds");
    MeshRecord stone = cube({0, 0, 0}, 1);
    // The stone measures 2 by 0.5 by 3 around (1, 2, 3). Its sides are reported by size, not by
    // axis, so the length is 3, the width 2 and the depth 0.5.
    stone.transform(Xform::translation(1, 2, 3) * Xform::scale(Point3::origin(), 2, 0.5, 3));
    object(doc, stone, gems);
    const Analysis a = analyse(doc);
    ASSERT_EQ(a.stones.size(), 1u);
    // Neither the layer nor the unnamed object mentions a cut, and the stone comes back as round.
    EXPECT_EQ(a.stones[0].cut, "round");
    EXPECT_NEAR(a.stones[0].length, 3, 1e-6);
    EXPECT_NEAR(a.stones[0].width, 2, 1e-6);
    EXPECT_NEAR(a.stones[0].depth, 0.5, 1e-6);
    EXPECT_EQ(a.stones[0].frame.apply(Point3::origin()), Point3(1, 2, 3));
    // There is no block to name as the source, so the layer's name stands in for it.
    EXPECT_EQ(a.stones[0].op, "layer Diamonds");
    EXPECT_EQ(a.volume, 0);
}

TEST(ModelAnalysis, VolumesByAlloy) {
    // Untagged metal alone gives no split. Once any object is tagged, the untagged volume is
    // listed too, under an empty key.
    struct Case {
        std::vector<std::string> tags;
        json split;  // null: none given
    } cases[] = {
        {{"", ""}, nullptr},
        {{"18k_rose"}, {{"18k_rose", 1.0}}},
        {{"18k_rose", ""}, {{"18k_rose", 1.0}, {"", 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.split.dump());
        Document doc = openedDocument();
        const int metal = layer(doc, "Metal");
        double x = 0;
        for (const std::string& tag : c.tags) {
            ModelObject* o = object(doc, cube({x, 0, 0}, 1), metal);
            // An untagged cube gets no user string at all, rather than one set to empty text.
            if (!tag.empty()) o->attributes.userStrings.set(kMetalUserString, tag);
            // Steps of 3 keep the cubes of edge 1 apart.
            x += 3;
        }
        const Analysis a = analyse(doc);
        EXPECT_NEAR(a.volume, double(c.tags.size()), 1e-6);
        if (c.split.is_null()) {
            EXPECT_FALSE(a.other.contains("metal_by_alloy_mm3"));
            continue;
        }
        ASSERT_TRUE(a.other.contains("metal_by_alloy_mm3"));
        const json& got = a.other.at("metal_by_alloy_mm3");
        // Equal sizes together with the lookup of each expected key rule out any extra alloy in
        // the result.
        ASSERT_EQ(got.size(), c.split.size());
        for (const auto& [key, v] : c.split.items()) EXPECT_NEAR(got.at(key).get<double>(), v.get<double>(), 1e-6);
    }
}

TEST(ModelAnalysis, CachedMeshAndClosedSolids) {
    const MeshRecord closed = cube({0, 0, 0}, 2);
    const MeshRecord open = cube({0, 0, 0}, 2, true);
    EXPECT_TRUE(meshClosed(closed));
    EXPECT_FALSE(meshClosed(open));
    // The fewest triangles that close a volume: a tetrahedron; one face less
    // can never be closed.
    MeshRecord tetra;
    for (const Point3& p : {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)}) tetra.addVertex(p);
    // All four faces are wound outward, so each of the six edges is used by two faces running in
    // opposite directions.
    tetra.addTriangle(0, 2, 1), tetra.addTriangle(0, 1, 3), tetra.addTriangle(1, 2, 3), tetra.addTriangle(0, 3, 2);
    EXPECT_TRUE(meshClosed(tetra));
    // Removes the face at x = 0, leaving its three edges with a single face each.
    tetra.faces.pop_back();
    EXPECT_FALSE(meshClosed(tetra));
    EXPECT_TRUE(isClosedSolid(closed));
    EXPECT_FALSE(isClosedSolid(open));

    // A brep carrying the whole body's mesh on its first face is measured by it.
    std::unique_ptr<Brep> brep = brepFromMesh(closed);
    ASSERT_TRUE(brep);
    Mesh bare;
    // Without a render mesh there is nothing to measure: the call reports failure although the
    // brep itself is closed.
    EXPECT_FALSE(cachedMesh(*brep, bare));
    std::unique_ptr<Brep> meshed = withRenderMesh(*brep, Mesh::fromRecord(closed));
    Mesh got;
    ASSERT_TRUE(cachedMesh(*meshed, got));
    // The absolute value lets the check pass for either winding of the mesh; edge 2 gives 8.
    EXPECT_NEAR(std::abs(got.signedVolume()), 8, 1e-6);

    // A mesh whose faces name missing vertices is not measured.
    MeshRecord broken = closed;
    // The cube has eight vertices, numbered 0 to 7, so 99 names none of them.
    broken.faces[0].vi[0] = 99;
    Mesh none;
    EXPECT_FALSE(cachedMesh(broken, none));
    EXPECT_FALSE(meshClosed(broken));

    EXPECT_FALSE(cachedMesh(LineCurve({0, 0, 0}, {1, 0, 0}), none));

    // An extrusion is measured by the render mesh it carries.
    Extrusion extrusion;
    // Until a render mesh is attached, an extrusion is refused just like the bare brep above.
    EXPECT_FALSE(cachedMesh(extrusion, none));
    extrusion.renderMesh = std::make_shared<MeshRecord>(closed);
    Mesh carried;
    ASSERT_TRUE(cachedMesh(extrusion, carried));
    EXPECT_NEAR(std::abs(carried.signedVolume()), 8, 1e-6);
}

}  // namespace
}  // namespace gw
