/*
 * Small documents are put together in memory, passed through buildDisplayFromModel, and the
 * batches and warnings left on the document are compared with what the layers, user strings and
 * blocks call for. A model must be in place and filled before that call, since the batches are
 * made from its objects. Batches carry a kind, 0 for metal and 1 for gems, a colour, a mesh, and
 * instance matrices stored as 16 floats each. The last test skips the document and checks the
 * choice of metal colour from words directly.
 */
#include "kernel/docio/display_batches.h"

#include <gtest/gtest.h>

#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/recipe/document.h"
#include "kernel/stones/catalogue.h"
#include "kernel/threedm/class_ids.h"
#include "tests/kernel/docio/fixtures.h"

namespace gw {
namespace {

using test::addLayer;
using test::addObject;
using test::brepWithFaces;

// The key must be in the alloy table, because the lookup result is dereferenced unchecked. The
// table holds three components, and the fourth is added here as full opacity to match a batch
// colour.
std::array<float, 4> alloyColour(const char* key) {
    const Alloy* a = findAlloy(key);
    return {a->color[0], a->color[1], a->color[2], 1.0f};
}

std::array<float, 4> gemColour(const char* key) {
    const GemKind* g = findGemKind(key);
    return {g->color[0], g->color[1], g->color[2], 1.0f};
}

// Document reaches its model through a pointer, so an empty Model3dm has to be allocated before
// layers or objects can be added.
Document emptyDocument() {
    Document doc;
    doc.model = std::make_unique<Model3dm>();
    return doc;
}

// One box is 12 triangles, the unit behind the triangle counts below. It is converted to a
// MeshRecord because that is the form which can be stored as object geometry.
std::unique_ptr<Geometry> meshObject(const Point3& at = {0, 0, 0}) {
    return std::make_unique<MeshRecord>(toMeshRecord(test::boxMesh(at)));
}

// The object's own metal wins over the document's, and a metal word in the layer name also wins
// over the document's. A user string naming an unknown alloy is passed over without a warning,
// leaving 14k_yellow from the document. No case sets a user string and a layer word together.
TEST(DisplayBatches, MetalColourFromLayerUserStringAndKey) {
    struct Case {
        const char* layer;
        const char* metalKey;
        const char* userMetal;  // vorlik.metal on the object, "" for none
        const char* expected;
    };
    const Case cases[] = {
        {"Metal", "14k_yellow", "", "14k_yellow"},
        {"Metal", "14k_yellow", "14k_white", "14k_white"},
        {"Metal", "18k_white", "", "18k_white"},
        {"Rose Gold", "18k_white", "", "14k_rose"},
        {"Metal", "14k_yellow", "no_such_alloy", "14k_yellow"},
    };
    for (const Case& c : cases) {
        Document doc = emptyDocument();
        doc.metal = c.metalKey;
        const int layer = addLayer(*doc.model, c.layer);
        ModelObject* object = addObject(*doc.model, brepWithFaces(1, 1), layer);
        object->attributes.userStrings.set("vorlik.metal", c.userMetal);
        buildDisplayFromModel(doc);
        ASSERT_EQ(doc.batches.size(), 1u) << c.layer;
        const Batch& batch = doc.batches[0];
        const auto colour = alloyColour(c.expected);
        // The floats are compared exactly, so the table's colour must reach the batch without
        // rounding or conversion.
        EXPECT_EQ(batch.colour, colour) << c.layer << " " << c.userMetal;
        EXPECT_EQ(batch.kind, 0);
        char name[96];
        // The batch name is built from the colour at two decimals, so a change to that format has
        // to be made here as well.
        std::snprintf(name, sizeof name, "metal %.2f %.2f %.2f", colour[0], colour[1], colour[2]);
        EXPECT_EQ(batch.name, name);
        // Sixteen floats are a single 4 x 4 matrix: an object outside a block is drawn once.
        ASSERT_EQ(batch.instances.size(), 16u);
        EXPECT_EQ(batch.mesh.normals.size(), batch.mesh.positions.size());
        EXPECT_TRUE(doc.warnings.empty());
    }
}

// A layer below Gems gives its own name as the kind of stone, while Gems itself names none and
// falls back to diamond. The object's name, Stone 1, does not affect either result.
TEST(DisplayBatches, GemLayersChooseTheGemBatch) {
    struct Case {
        const char* parent;
        const char* layer;
        const char* batch;
        const char* kind;
    };
    const Case cases[] = {
        {"Gems", "Ruby", "gem ruby", "ruby"},
        {nullptr, "Gems", "gem diamond", "diamond"},
    };
    for (const Case& c : cases) {
        Document doc = emptyDocument();
        int layer = addLayer(*doc.model, c.layer);
        if (c.parent) {
            const int parent = addLayer(*doc.model, c.parent);
            // Layers are linked by id, not by index, so the parent may be created after its child.
            doc.model->layer(layer)->parentId = doc.model->layer(parent)->id;
        }
        addObject(*doc.model, brepWithFaces(1, 1), layer, "Stone 1");
        buildDisplayFromModel(doc);
        ASSERT_EQ(doc.batches.size(), 1u) << c.batch;
        EXPECT_EQ(doc.batches[0].name, c.batch);
        EXPECT_EQ(doc.batches[0].kind, 1);
        EXPECT_EQ(doc.batches[0].colour, gemColour(c.kind));
        // Gems are drawn faceted: three own vertices per triangle.
        EXPECT_EQ(doc.batches[0].mesh.vertexCount(), 3 * doc.batches[0].mesh.triangleCount());
    }
}

// The metal box is added first, yet the gem batch must lead the list, so the order follows the
// kind and not the order of insertion.
TEST(DisplayBatches, GemBatchesComeBeforeMetal) {
    Document doc = emptyDocument();
    const int metal = addLayer(*doc.model, "Metal");
    const int gems = addLayer(*doc.model, "Gems");
    addObject(*doc.model, meshObject(), metal);
    addObject(*doc.model, meshObject({3, 0, 0}), gems);
    addObject(*doc.model, meshObject({6, 0, 0}), metal);
    buildDisplayFromModel(doc);
    ASSERT_EQ(doc.batches.size(), 2u);
    EXPECT_EQ(doc.batches[0].name, "gem diamond");
    EXPECT_EQ(doc.batches[1].kind, 0);
    EXPECT_EQ(doc.batches[1].mesh.triangleCount(), 24u);  // both metal boxes share the batch
}

// Four ways to be left out: a layer switched off, a visible layer under one that is off, an object
// hidden by its mode, and the Cutters layer. Each brep has two faces without a mesh, which would
// raise a warning if it were counted, so the empty warning list shows that these objects are
// skipped before meshing is tried.
TEST(DisplayBatches, HiddenAndCutterObjectsAreNotShownNorCounted) {
    Document doc = emptyDocument();
    const int shown = addLayer(*doc.model, "Shown");
    const int hiddenChild = addLayer(*doc.model, "Hidden", doc.model->layer(shown), false);
    const int cutters = addLayer(*doc.model, "Cutters");
    const int off = addLayer(*doc.model, "Off", nullptr, false);
    const int underOff = addLayer(*doc.model, "Inner", doc.model->layer(off), true);
    addObject(*doc.model, brepWithFaces(2, 0), underOff);
    addObject(*doc.model, brepWithFaces(2, 0), hiddenChild);
    addObject(*doc.model, brepWithFaces(2, 0), shown, "", ObjectMode::Hidden);
    addObject(*doc.model, brepWithFaces(2, 0), cutters);
    buildDisplayFromModel(doc);
    EXPECT_TRUE(doc.batches.empty());
    EXPECT_TRUE(doc.warnings.empty());
}

TEST(DisplayBatches, BlocksBecomeInstancedBatches) {
    struct Case {
        const char* definitionName;
        std::size_t batches;
    };
    // A definition whose name names a stone puts every member into the gem batch.
    const Case cases[] = {{"Head", 2}, {"Round Diamond", 1}};
    for (const Case& c : cases) {
        Document doc = emptyDocument();
        Model3dm& model = *doc.model;
        const int metal = addLayer(model, "Metal");
        const int gems = addLayer(model, "Gems");
        // Members carry the InstanceDefinitionObject mode so that they are drawn only through
        // references. Were they also drawn on their own, there would be extra batches or more than
        // 20 instances.
        const Uuid metalMember = addObject(model, meshObject(), metal, "", ObjectMode::InstanceDefinitionObject)->id();
        const Uuid gemMember = addObject(model, meshObject({0, 0, 2}), gems, "", ObjectMode::InstanceDefinitionObject)->id();
        InstanceDefinition definition;
        definition.name = c.definitionName;
        definition.memberIds = {metalMember, gemMember};
        const Uuid defId = model.addInstanceDefinition(definition, true)->id;
        // All references lie on the metal layer, yet the gem member still gets a gem batch, so a
        // member is sorted by its own layer unless the definition's name decides.
        for (int i = 0; i < 20; ++i) {
            auto ref = std::make_unique<InstanceRef>();
            ref->definition = defId;
            ref->xform = Xform::translation(5.0 * i, 0, 0);
            addObject(model, std::move(ref), metal);
        }
        buildDisplayFromModel(doc);
        ASSERT_EQ(doc.batches.size(), c.batches) << c.definitionName;
        for (const Batch& batch : doc.batches) EXPECT_EQ(batch.instances.size(), 20u * 16u);
        // Within a block the metal batch precedes the gem batch, so the gem one is last in both
        // cases. It bears the plain definition name, and the metal one gets a suffix.
        const Batch& last = doc.batches.back();
        EXPECT_EQ(last.kind, 1);
        EXPECT_EQ(last.name, c.definitionName);
        // With Round Diamond both boxes merge into one gem mesh of 2 x 12 = 24 triangles. With
        // Head each batch holds a single box of 12.
        EXPECT_EQ(last.mesh.triangleCount(), c.batches == 1 ? 24u : 12u);
        if (c.batches == 2) {
            EXPECT_EQ(doc.batches[0].name, std::string(c.definitionName) + " (metal)");
        }
        // Translation sits in elements 12 to 14 of each matrix. Index 16 x 19 + 12 is therefore
        // the x shift of the last reference, 5 x 19 = 95, which also shows that the references
        // keep their order.
        EXPECT_FLOAT_EQ(last.instances[16 * 19 + 12], 95.0f);
    }
}

// Unmeshed brep faces count one by one and an extrusion counts once, so two faces and one
// extrusion make 3 surfaces. The surface warning comes before the SubD one, a count of zero adds
// no line, and the wording stays plural for 1.
TEST(DisplayBatches, WarningsCountWhatCannotBeShown) {
    struct Case {
        int subds;
        int unmeshedFaces;
        int extrusions;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {3, 0, 0, {"3 SubD objects are not displayed yet"}},
        {0, 2, 1, {"3 surfaces could not be meshed and are not displayed"}},
        {1, 1, 0, {"1 surfaces could not be meshed and are not displayed", "1 SubD objects are not displayed yet"}},
    };
    for (const Case& c : cases) {
        Document doc = emptyDocument();
        doc.warnings.push_back("earlier");
        const int layer = addLayer(*doc.model, "Metal");
        for (int i = 0; i < c.subds; ++i) {
            auto subd = std::make_unique<OtherGeometry>();
            subd->classId = fileClassId(FileClass::SubD);
            subd->className = "ON_SubD";
            addObject(*doc.model, std::move(subd), layer);
        }
        if (c.unmeshedFaces > 0) addObject(*doc.model, brepWithFaces(c.unmeshedFaces, 0), layer);
        for (int i = 0; i < c.extrusions; ++i) {
            auto e = std::make_unique<Extrusion>();
            // The only profile is an open straight line, and the extrusion made from it counts as
            // a surface that could not be meshed.
            e->profiles.push_back(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 0, 0)));
            addObject(*doc.model, std::move(e), layer);
        }
        buildDisplayFromModel(doc);
        // Warnings already on the document stay in front, so building the display must append to
        // the list and not replace it.
        std::vector<std::string> expected = {"earlier"};
        expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(doc.warnings, expected);
    }
}

// Curves and points have no surface to shade, so they are skipped silently instead of being
// counted among the surfaces that could not be meshed.
TEST(DisplayBatches, CurvesAloneGiveNothing) {
    Document doc = emptyDocument();
    const int layer = addLayer(*doc.model, "Metal");
    addObject(*doc.model, std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 0, 0)), layer);
    addObject(*doc.model, std::make_unique<PointObject>(), layer);
    buildDisplayFromModel(doc);
    EXPECT_TRUE(doc.batches.empty());
    EXPECT_TRUE(doc.warnings.empty());
}

// Words are matched whatever their case, and white beats rose when both occur. A matched word
// gives a 14k colour even if the key is 18k, as Platinum with 18k_rose gives 14k_white. Without a
// word the key decides, and an unknown key ends at 14k_yellow.
TEST(DisplayBatches, MetalColourWords) {
    struct Case {
        const char* text;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"White Gold", "14k_yellow", "14k_white"}, {"rose white", "14k_yellow", "14k_white"},
        {"Rose Gold", "14k_white", "14k_rose"},    {"PINK", "14k_white", "14k_rose"},
        {"Platinum", "18k_rose", "14k_white"},      {"Gold", "18k_white", "14k_yellow"},
        {"Band", "18k_white", "18k_white"},         {"Band", "unknown", "14k_yellow"},
    };
    for (const Case& c : cases) {
        float rgba[4];
        metalColorFor(c.text, c.key, rgba);
        // The extra parentheses keep the macro from splitting the braced list at its commas. The
        // comparison covers all four components, so the function must also write an opacity of 1.
        EXPECT_EQ((std::array<float, 4>{rgba[0], rgba[1], rgba[2], rgba[3]}), alloyColour(c.expected)) << c.text;
    }
}

}  // namespace
}  // namespace gw
