/*
 * Builds small documents by hand, turns them into a 3dm model and checks the layers, blocks,
 * objects, user strings, warnings and render meshes that come out. Tests fill the build context
 * with bodies, stones, prongs and curves, and a helper then runs the model build, writes the bytes
 * and reads them into a second model. Expectations mostly look at that second model, so they cover
 * the writer and reader as well as the build. The ids test looks at the model in memory, and the
 * naming tests call the naming functions directly without a build. The later tests follow which
 * triangles of a body's mesh end up on which of its breps.
 */
#include "kernel/recipe/built_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/geometry/mesh_measures.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/recipe/assembly.h"
#include "kernel/recipe/recipe_seats.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/stones/name_classifiers.h"
#include "kernel/threedm/codec.h"
#include "tests/kernel/recipe/build_fixture.h"

namespace gw {
namespace {

using nlohmann::json;

// With x0 < x1 and y0 < y1 the corners run counter-clockwise, which is the winding the tests use
// for outer loops; the one hole below is written clockwise.
Loop2 rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// The inherited doc and ctx are the input side and read is the output side. Until roundTrip() has
// run, read is empty, and layerNames(), blockNames() and objects() have nothing to report.
struct Build : fixtures::RecipeBuild {
    Model3dm read;

    // Warnings raised while the model is built carry this op name, which the test of dropped metal
    // and stones checks.
    Build() { ctx.currentOp = "assemble"; }

    // Puts a body straight into the context, without running an op. It is extruded from z 0 to 1,
    // and its name doubles as its op id, which is why warnings about it say "body 't' of op 't'".
    void slab(const std::string& name, const Loops2& loops, int part = 0, bool withBreps = true) {
        const Region region = regionFromPaths(loops, false);
        MetalBody b;
        b.name = name;
        b.op = name;
        b.part = part;
        b.mesh = extrudeRegionMesh(region, 0, 1);
        // Without breps the body has nothing but its mesh, and its object is then written with "
        // (mesh)" after the name.
        if (withBreps) b.breps = extrudeRegionBreps(region, 0, 1);
        ctx.bodies.push_back(std::move(b));
    }
    // Writes the model and reads it back, as another program would see it.
    void roundTrip() {
        // The build has to come first, because the model it leaves in doc.model is dereferenced by
        // the write below.
        buildModel(ctx);
        std::vector<std::uint8_t> bytes;
        std::string error;
        // A fatal assertion returns from the enclosing function, so this helper has to return void
        // and hands its result over through read.
        ASSERT_TRUE(write3dm(*doc.model, bytes, error)) << error;
        ASSERT_TRUE(read3dm(bytes, read, error)) << error;
    }
    std::vector<std::string> layerNames() const {
        std::vector<std::string> out;
        for (const auto& l : read.layers()) out.push_back(l->name);
        return out;
    }
    std::vector<std::string> blockNames() const {
        std::vector<std::string> out;
        for (const auto& d : read.instanceDefinitions()) out.push_back(d->name);
        return out;
    }
    // (name, layer name) of every object that is not a block member.
    std::vector<std::pair<std::string, std::string>> objects() const {
        // Block members sit in the same object table as the placed objects, so they are filtered
        // out here. The rest keep their table order, which the expected lists depend on.
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& o : read.objects())
            if (!o->attributes.isInstanceDefinitionObject())
                out.emplace_back(o->attributes.name, read.layer(o->attributes.layerIndex)->name);
        return out;
    }
};

using Named = std::pair<std::string, std::string>;

// One document with every kind of content the model can hold here: metal, plain and coloured
// stones, prongs, a seat cutter, creation curves and a production mesh.
TEST(BuiltDocument, LayersBlocksObjectsAndUserStrings) {
    Build b;
    b.doc.metal = "18k_rose";
    b.doc.recipe = json::parse(R"({"ops": [{"op": "tier", "id": "t"}], "name": "Zoë", "gems": {"r": "ruby"}})");
    b.slab("t", {rect(-10, -10, 10, 10)});
    b.doc.productionMesh = b.ctx.bodies[0].mesh;
    // The length is ratio times width, 1.4 * 5 = 7, which gives the object name "oval 7.00x5.00mm"
    // further down.
    b.doc.stones.push_back(makeStone("oval", 1.4, 5, Xform::translation(0, 0, 1), "p"));
    b.doc.stones.push_back(makeStone("round", 1, 3, Xform::translation(5, 5, 1), "p"));
    // The last argument ties the stone to "r", which the recipe's gems map to ruby. The two stones
    // of "p" have no entry there and stay on the plain Gem layer.
    b.doc.stones.push_back(makeStone("round", 1, 3, Xform::translation(-5, 5, 1), "r"));
    b.ctx.currentOp = "p";
    // The first and third prongs have equal sizes and the second differs (0.6 against 0.5), so
    // three prongs need just two blocks. The seat cutter's block carries on the same numbering and
    // becomes number 3.
    addProng(b.ctx, Point3(4, 4, 1), Vector3(0, 0, 1), 0.5, 1.2, 0.3, "p");
    addProng(b.ctx, Point3(6, 6, 1), Vector3(0, 0, 1), 0.6, 1.2, 0.3, "p");
    addProng(b.ctx, Point3(6, 4, 1), Vector3(0, 0, 1), 0.5, 1.2, 0.3, "p");
    addSeat(b.ctx, b.doc.stones[1], json::object(), 0, -2, "p");
    b.ctx.creationCurves.push_back({"s", {rect(-10, -10, 10, 10)}});
    // The prongs and the seat were added under op "p"; the name goes back before the model is
    // built.
    b.ctx.currentOp = "assemble";
    b.roundTrip();
    EXPECT_TRUE(b.ctx.warnings.empty()) << b.ctx.warnings.dump();

    // Six fixed layers come first in a set order, and the layer for a coloured gem is appended
    // after them. Visibility below is checked by index, so a change of order would break that
    // check too.
    EXPECT_EQ(b.layerNames(), (std::vector<std::string>{"Metal", "Gem", "Prongs", "Cutting Objects",
                                                        "Creation Curves", "Production", "Gem Ruby"}));
    // The cutters, creation curves and production mesh are written but hidden, so the file opens
    // on the finished piece.
    const std::vector<bool> visible = {true, true, true, false, false, false, true};
    for (std::size_t i = 0; i < visible.size(); ++i) EXPECT_EQ(b.read.layers()[i]->visible, visible[i]) << i;
    const Alloy* rose = findAlloy("18k_rose");
    const Color metal = b.read.layers()[0]->color;
    EXPECT_EQ(metal, Color::fromFloat(rose->color[0], rose->color[1], rose->color[2]));
    EXPECT_EQ(b.read.layers()[0]->plotColor, metal);
    EXPECT_EQ(b.read.layers()[1]->color, Color(235, 240, 250));
    EXPECT_EQ(b.read.layers()[3]->color, Color(220, 60, 60));

    // Blocks are shared by cut and not by gem: the ruby and the diamond round use one block, whose
    // name says Diamond for both.
    EXPECT_EQ(b.blockNames(), (std::vector<std::string>{"Vorlik_Diamond_Oval_1.40", "Vorlik_Diamond_Round_Brilliant",
                                                        "Vorlik_Prong 1", "Vorlik_Prong 2", "Vorlik_Seat_Cutter 3"}));
    // Objects are grouped by kind: metal, stones, prongs, cutters, curves and last the production
    // mesh. Within the stones the order of doc.stones is kept.
    EXPECT_EQ(b.objects(), (std::vector<Named>{{"t", "Metal"},
                                               {"oval 7.00x5.00mm", "Gem"},
                                               {"Round 3.00mm", "Gem"},
                                               {"Round 3.00mm", "Gem Ruby"},
                                               {"Prong", "Prongs"},
                                               {"Prong", "Prongs"},
                                               {"Prong", "Prongs"},
                                               {"Seat cutter", "Cutting Objects"},
                                               {"s", "Creation Curves"},
                                               {"Production mesh (watertight metal)", "Production"}}));

    // The ruby instance: the shared round block, scaled by the width.
    const ModelObject* ruby = nullptr;
    // The ruby is found by its layer, since its object name is the same as that of the other round
    // stone.
    for (const auto& o : b.read.objects())
        if (o->attributes.layerIndex == b.read.findLayer("Gem Ruby")->index) ruby = o.get();
    ASSERT_NE(ruby, nullptr);
    const auto* ref = dynamic_cast<const InstanceRef*>(ruby->geometry.get());
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(b.read.instanceDefinition(ref->definition)->name, "Vorlik_Diamond_Round_Brilliant");
    // The block has unit width, so the diagonal entry is the stone's width of 3. The x offset of
    // -5 picks out the third stone, as the other two sit at 0 and 5.
    EXPECT_DOUBLE_EQ(ref->xform(0, 0), 3);
    EXPECT_DOUBLE_EQ(ref->xform(0, 3), -5);

    EXPECT_EQ(b.read.documentUserStrings.entries().size(), 2u);
    EXPECT_EQ(b.read.documentUserStrings.entries()[0].first, "vorlik.recipe");
    // The json type keeps object keys sorted, so "gems" comes first although the recipe text above
    // starts with "ops". The non-ASCII letter is written as it is, not escaped.
    EXPECT_EQ(b.read.documentUserStrings.get("vorlik.recipe"),
              R"({"gems":{"r":"ruby"},"name":"Zoë","ops":[{"id":"t","op":"tier"}]})");
    EXPECT_EQ(json::parse(b.read.documentUserStrings.get("vorlik.recipe")), b.doc.recipe);
    EXPECT_EQ(b.read.documentUserStrings.get("vorlik.version"), "0.1.0");
    for (const auto& o : b.read.objects()) EXPECT_TRUE(o->attributes.userStrings.empty()) << o->attributes.name;

    EXPECT_EQ(b.read.settings.units.unit, LengthUnit::Millimeters);
    EXPECT_EQ(b.read.properties.application.name, "Brisolt Vorlik");
    EXPECT_EQ(b.read.properties.application.details, "Agent-driven jewelry CAD");
    EXPECT_EQ(b.read.properties.revisionHistory.revisionCount, 1);
}

// The ids are taken from the model in memory, before any writing. Both recipes get the same slab,
// so a difference in ids can come from nothing but the recipe.
TEST(BuiltDocument, SameRecipeGivesTheSameIds) {
    // Two builds of one recipe must write the same file apart from the
    // revision time; a different recipe must not reuse the ids.
    auto ids = [](const json& recipe) {
        // Each call starts from a fresh document and context, so equal ids cannot be left over
        // from the previous build.
        Build b;
        b.doc.recipe = recipe;
        b.slab("a", {rect(0, 0, 4, 4)});
        buildModel(b.ctx);
        std::vector<std::string> out;
        for (const auto& l : b.doc.model->layers()) out.push_back(l->id.toString());
        for (const auto& o : b.doc.model->objects()) out.push_back(o->id().toString());
        return out;
    };
    const json recipe = {{"name", "one"}, {"ops", json::array()}};
    const std::vector<std::string> first = ids(recipe), second = ids(recipe);
    // Two empty lists would compare equal and prove nothing.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first, second);
    EXPECT_NE(first, ids(json{{"name", "two"}, {"ops", json::array()}}));
    // In the 8-4-4-4-12 text form, index 14 is 8 + 1 + 4 + 1, the first digit of the third group,
    // where a UUID keeps its version.
    for (const std::string& id : first) EXPECT_EQ(id[14], '4') << id;  // version-4 form
}

// Every named part gets a layer after the six fixed ones, even "bail", which has no body. Parts
// count from 0 in the body and from 1 in the layer name, so part 0 lands on "part 1 (plate)".
TEST(BuiltDocument, CastingPartLayersAndAFailedBuild) {
    Build b;
    b.ctx.partNames = {"plate", "bail", "ring"};
    b.slab("a", {rect(0, 0, 1, 1)}, 0, false);
    // Index 7 with three part names is held to the last one, index 2, so the body is kept on "part
    // 3 (ring)" and not lost.
    b.slab("c", {rect(5, 0, 6, 1)}, 7, false);  // past the last part: the third layer
    b.roundTrip();
    EXPECT_EQ(b.layerNames(),
              (std::vector<std::string>{"Metal", "Gem", "Prongs", "Cutting Objects", "Creation Curves", "Production",
                                        "Metal - part 1 (plate)", "Metal - part 2 (bail)", "Metal - part 3 (ring)"}));
    EXPECT_EQ(b.objects(), (std::vector<Named>{{"a (mesh)", "Metal - part 1 (plate)"},
                                               {"c (mesh)", "Metal - part 3 (ring)"}}));

    Build none;  // nothing built: the fixed layers and both user strings
    // An empty object prints as "{}", the text expected below; a null value would print as "null".
    none.doc.recipe = json::parse("{}");
    none.roundTrip();
    EXPECT_EQ(none.read.layers().size(), 6u);
    EXPECT_TRUE(none.objects().empty());
    EXPECT_EQ(none.read.documentUserStrings.get("vorlik.recipe"), "{}");
    EXPECT_EQ(none.read.documentUserStrings.get("vorlik.version"), "0.1.0");
}

TEST(BuiltDocument, DropsAreNamedWithTheirReason) {
    Build b;
    // A stone whose cut cannot be made at its ratio: neither block nor
    // instance, and the user is told.
    Stone bad;
    // The fields are set by hand, key included, because the warning groups the failed stones by
    // that key.
    bad.cut = "oval";
    bad.ratio = 100;
    bad.key = "oval_100.00";
    bad.width = 2;
    // Two stones with one key give one warning that counts both.
    b.doc.stones = {bad, bad};
    // Two islands, one of which lost its brep.
    b.slab("t", {rect(0, 0, 2, 2), rect(5, 0, 7, 2)});
    // Each island must have its own brep here, or removing one would not leave an island without a
    // surface.
    ASSERT_EQ(b.ctx.bodies[0].breps.size(), 2u);
    b.ctx.bodies[0].breps.pop_back();
    b.roundTrip();

    const std::vector<std::string> w = b.warningTexts();
    // The warning about the metal comes before the one about the stones.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], "body 't' of op 't' is written without a brep for part of its metal: the surfaces of an island "
                    "could not be made, so that metal is only in the render mesh of another brep");
    // rfind with position 0 tests for a prefix. The reason inside the parentheses is left open, so
    // its wording can change without breaking the test.
    EXPECT_EQ(w[1].rfind("2 stone(s) of key 'oval_100.00' left out of the model: its cut could not be made (", 0), 0u)
        << w[1];
    EXPECT_TRUE(b.blockNames().empty());
    // Losing one brep does not drop the body: the island that still has its brep is written under
    // the usual name.
    EXPECT_EQ(b.objects(), (std::vector<Named>{{"t", "Metal"}}));
    for (const json& rec : b.ctx.warnings) EXPECT_EQ(rec.at("op"), "assemble");
}

TEST(BuiltDocument, StoneAndBlockNames) {
    const GemCut* oval = gemCut("oval", 1.4);
    ASSERT_NE(oval, nullptr);
    EXPECT_EQ(stoneBlockName(*oval), "Vorlik_Diamond_Oval_1.40");
    EXPECT_EQ(stoneBlockName(*gemCut("round", 1)), "Vorlik_Diamond_Round_Brilliant");
    // An unknown cut falls back to the round one, so the result can be dereferenced here. An
    // unknown metal likewise gets a fixed colour below.
    EXPECT_EQ(stoneBlockName(*gemCut("no such cut", 1)), "Vorlik_Diamond_Round_Brilliant");
    const Stone stone = makeStone("oval", 1.4, 5, Xform::identity(), "p");
    EXPECT_EQ(stoneObjectName(stone), "oval 7.00x5.00mm");
    // The double nearest to 1.255 lies slightly below it, so two decimals give 1.25 and not 1.26.
    EXPECT_EQ(stoneObjectName(makeStone("round", 1, 1.255, Xform::identity(), "p")), "Round 1.25mm");
    EXPECT_EQ(alloyLayerColour("no such metal"), Color(249, 193, 107));
}

// A coloured stone's name starts with its kind in words, followed by the cut in lower case. The
// words can differ from the key: "sapphire" is written as "Blue sapphire".
TEST(BuiltDocument, ColouredStonesAreNamedWithTheirKindInWordsThatReadBack) {
    Stone oval = makeStone("oval", 1.4, 5, Xform::identity(), "p");
    oval.kind = "sapphire";
    EXPECT_EQ(stoneObjectName(oval), "Blue sapphire oval 7.00x5.00mm");
    // The loop must hold a reference, because the check below compares addresses: the lookup has
    // to return this very table entry, and a copy would never match.
    for (const GemKind& kind : gemKinds()) {
        Stone stone = makeStone("round", 1, 2, Xform::identity(), "p");
        stone.kind = kind.key;
        const std::string name = stoneObjectName(stone);
        // Diamond is the unmarked kind. Its name has no kind in it, so there is nothing to read
        // back.
        if (std::string_view(kind.key) == "diamond") {
            EXPECT_EQ(name, "Round 2.00mm");
            continue;
        }
        // Reading a file back finds the kind in the object's name.
        EXPECT_EQ(gemKindInName(name), &kind) << name;
        EXPECT_TRUE(name.ends_with(" round 2.00mm")) << name;
    }
}

// Each brep object of a body and the triangles its first face carries.
std::vector<Mesh> renderMeshes(const Model3dm& read, const std::string& name) {
    // Gives one mesh per brep object of that name, in table order, joined from every face that has
    // a render mesh. A brep without any still yields an empty mesh, so the result's size is the
    // number of breps.
    std::vector<Mesh> out;
    for (const auto& o : read.objects()) {
        if (o->attributes.name != name) continue;
        const Brep* brep = Brep::cast(o->geometry.get());
        if (!brep) continue;
        Mesh mesh;
        for (const BrepFace& f : brep->faces)
            if (f.renderMesh) mesh.append(Mesh::fromRecord(*f.renderMesh));
        out.push_back(std::move(mesh));
    }
    return out;
}

// An empty mesh has no open and no overused edges either, so the triangle count is checked as
// well. Corners within 1e-5 of each other count as one.
bool closesWhenWelded(const Mesh& mesh) {
    std::size_t open = 0, over = 0;
    weldedEdgeStats(mesh, 1e-5, open, over);
    return mesh.triangleCount() > 0 && open == 0 && over == 0;
}

// A frame with a tooth into its middle, and beside the tooth, not touching
// it, a smaller C whose box covers the tooth's tip: triangle by triangle the
// tip would go to the C's smaller box, leaving both render meshes open.
TEST(BuiltDocument, EachIslandOfABodyCarriesItsWholeShell) {
    const Loop2 frame = rect(0, 0, 10, 10);
    // The loop steps in from x 9 to x 5 between y 4 and y 5, which leaves the tooth as metal
    // joined to the frame's right side.
    const Loop2 hole = {{1, 1}, {1, 9}, {9, 9}, {9, 5}, {5, 5}, {5, 4}, {9, 4}, {9, 1}};  // clockwise
    // The C's box is x 3 to 7 and y 2 to 7, so it covers the tooth's tip (x 5 to 7, y 4 to 5). Its
    // opening runs from y 3 to 6, which leaves a gap of 1 above and below the tooth.
    const Loop2 c = {{3, 2}, {7, 2}, {7, 3}, {4, 3}, {4, 6}, {7, 6}, {7, 7}, {3, 7}};
    Build b;
    // Three loops make two islands: the frame with its hole, and the C.
    b.slab("body", {frame, hole, c});
    ASSERT_EQ(b.ctx.bodies[0].breps.size(), 2u);
    ASSERT_EQ(b.ctx.bodies[0].mesh.shellCount(), 2u);
    b.roundTrip();
    const std::vector<Mesh> meshes = renderMeshes(b.read, "body");
    ASSERT_EQ(meshes.size(), 2u);
    std::size_t triangles = 0;
    for (const Mesh& m : meshes) {
        EXPECT_TRUE(closesWhenWelded(m));
        triangles += m.triangleCount();
    }
    // Together with the sizes below, this shows that no triangle was dropped or written twice.
    EXPECT_EQ(triangles, b.ctx.bodies[0].mesh.triangleCount());
    // The frame's box is the larger: its brep carries the larger shell.
    std::vector<std::size_t> sizes;
    for (const Mesh& shell : b.ctx.bodies[0].mesh.shells()) sizes.push_back(shell.triangleCount());
    // Both lists are sorted, so the comparison does not depend on the order of the shells or of
    // the written breps.
    std::sort(sizes.begin(), sizes.end());
    std::vector<std::size_t> written{meshes[0].triangleCount(), meshes[1].triangleCount()};
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, sizes);
}

// One shell over two breps (a slab on a slab): without a mesher for the
// breps themselves, each brep keeps its share by centroids, and together
// they still carry every triangle once.
TEST(BuiltDocument, AShellOverSeveralBrepsIsSharedByCentroids) {
    const Region region = regionFromPaths({rect(0, 0, 4, 3)}, false);
    Build b;
    MetalBody body;
    body.name = body.op = "stack";
    // The mesh runs from z 0 to 2 in one piece and has no triangles at z 1, where the two breps
    // meet. Neither brep's share can therefore be closed.
    body.mesh = extrudeRegionMesh(region, 0, 2);
    for (auto& brep : extrudeRegionBreps(region, 0, 1)) body.breps.push_back(std::move(brep));
    for (auto& brep : extrudeRegionBreps(region, 1, 2)) body.breps.push_back(std::move(brep));
    // Counted before the body is moved into the context, after which body no longer holds the
    // mesh.
    const std::size_t all = body.mesh.triangleCount();
    b.ctx.bodies.push_back(std::move(body));
    b.roundTrip();
    const std::vector<Mesh> meshes = renderMeshes(b.read, "stack");
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[0].triangleCount() + meshes[1].triangleCount(), all);
    // A correct total could still hide one brep taking everything, so each share must be
    // non-empty.
    for (const Mesh& m : meshes) EXPECT_GT(m.triangleCount(), 0u);
}

// The slab on a slab with the closed mesh each brep was made with (as a
// hollow tier keeps its wall ring's and its roof's), taken while the brep
// is as it was made: moved since, its mesh no longer stands for it.
TEST(BuiltDocument, ABrepCarriesTheClosedMeshItWasMadeWithWhileUnmoved) {
    const Region region = regionFromPaths({rect(0, 0, 4, 3)}, false);
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "as made");
        Build b;
        MetalBody body;
        body.name = body.op = "stack";
        body.mesh = extrudeRegionMesh(region, 0, 2);
        // The two slabs span z 0 to 1 and 1 to 2. This overload also hands back a closed mesh for
        // each brep.
        for (const auto& [lo, hi] : {std::pair{0.0, 1.0}, std::pair{1.0, 2.0}}) {
            std::vector<Mesh> meshes;
            std::vector<std::shared_ptr<Brep>> breps = extrudeRegionBreps(islands(region), lo, hi, meshes);
            ASSERT_EQ(breps.size(), 1u);
            ASSERT_EQ(meshes.size(), 1u);
            // Must come before the next line: the move there empties breps[0], and the mesh has to
            // be recorded against the brep as it was made.
            body.brepMeshes.push_back(knownBrepMesh(breps[0], std::move(meshes[0])));
            body.breps.push_back(std::move(breps[0]));
        }
        // Shifts the upper slab to z 1.5 to 2.5 after its mesh was recorded, so the record no
        // longer fits the brep.
        if (moved) ASSERT_TRUE(body.breps[1]->transform(Xform::translation(Vector3(0, 0, 0.5))));
        const std::size_t all = body.mesh.triangleCount();
        b.ctx.bodies.push_back(std::move(body));
        b.roundTrip();
        const std::vector<Mesh> meshes = renderMeshes(b.read, "stack");
        ASSERT_EQ(meshes.size(), 2u);
        if (!moved) {
            for (const Mesh& m : meshes) {
                EXPECT_TRUE(closesWhenWelded(m));
                // Each slab is 4 * 3 * 1 = 12. The absolute value leaves the direction of the
                // triangles out of the check.
                EXPECT_NEAR(std::abs(m.signedVolume()), 12.0, 1e-4);
            }
        } else {
            // The unmoved brep still takes its own; the moved one keeps its share.
            EXPECT_TRUE(closesWhenWelded(meshes[0]));
            // The share comes from the body's mesh, which has no triangles at z 1 to close the
            // upper slab from below.
            EXPECT_FALSE(closesWhenWelded(meshes[1]));
            EXPECT_LT(meshes[1].triangleCount(), all);
        }
    }
}

}  // namespace
}  // namespace gw
