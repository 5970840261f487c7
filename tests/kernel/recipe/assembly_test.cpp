#include "kernel/recipe/assembly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tbb/global_control.h>

#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/solid.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/built_document.h"
#include "kernel/recipe/op_dispatch.h"
#include "kernel/recipe/recipe_seats.h"
#include "kernel/recipe/stone_record.h"
#include "tests/kernel/recipe/build_fixture.h"

namespace gw {
namespace {

using nlohmann::json;

Mesh box(const Point3& lo, const Point3& hi) { return Solid::box(BoundingBox(lo, hi)).mesh(); }

struct Build : fixtures::RecipeBuild {
    Build() { ctx.currentOp = "assemble"; }
    void body(const std::string& op, Mesh mesh, int part = 0) {
        MetalBody b;
        b.name = op;
        b.op = op;
        b.part = part;
        b.mesh = std::move(mesh);
        ctx.bodies.push_back(std::move(b));
    }
    void seat(const std::string& key, Mesh mesh, int part = 0) {
        ctx.partMeshes.emplace(key, std::move(mesh));
        ctx.seats.push_back({key, Xform::identity(), "s", part});
    }
    const Batch* batch(const std::string& name) {
        for (const Batch& b : doc.shownBatches())
            if (b.name == name) return &b;
        return nullptr;
    }
};

void expectWatertight(const Mesh& mesh) {
    std::size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    EXPECT_FALSE(mesh.empty());
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
}

TEST(Assembly, TierOnlyBuildGivesAWatertightPieceOfTheTiersVolume) {
    Build b;
    b.ctx.currentOp = "";
    ASSERT_TRUE(runOp(b.ctx, json::parse(R"({"op": "shape", "id": "s", "type": "rect", "width": 20, "height": 10})")));
    ASSERT_TRUE(runOp(b.ctx, json::parse(R"({"op": "tier", "id": "t", "profile": "s", "thickness": 2})")));
    const std::size_t logBefore = b.ctx.log.size();
    b.ctx.currentOp = "assemble";
    assemble(b.ctx);

    EXPECT_TRUE(b.ctx.errors.empty()) << b.ctx.errors.dump();
    EXPECT_TRUE(b.doc.productionOk);
    EXPECT_EQ(b.doc.productionStatus, "ok");
    expectWatertight(b.doc.productionMesh);
    ASSERT_EQ(b.doc.opVolumes.size(), 1u);
    EXPECT_NEAR(b.doc.opVolumes.at("t"), 400, 1e-3);
    EXPECT_NEAR(b.doc.productionMesh.signedVolume(), b.doc.opVolumes.at("t"), 1e-3);
    EXPECT_TRUE(b.doc.castingParts.empty());
    ASSERT_EQ(b.doc.bodyMeshes.size(), 1u);

    ASSERT_EQ(b.doc.batches.size(), 1u);
    const Batch& metal = b.doc.shownBatches()[0];
    EXPECT_EQ(metal.name, "metal");
    EXPECT_EQ(metal.kind, 0);
    EXPECT_EQ(metal.instances.size(), 16u);
    EXPECT_TRUE(metal.mesh.hasNormals());
    EXPECT_TRUE(b.doc.validation.is_object());
    ASSERT_NE(b.doc.model, nullptr);

    ASSERT_EQ(b.ctx.log.size(), logBefore + 1);
    const json& timing = b.ctx.log.back().at("timing_ms");
    EXPECT_TRUE(timing.at("production").is_number_integer());
    EXPECT_TRUE(timing.at("model_and_validation").is_number_integer());
}

// A built piece's metal batch holds no mesh until something draws it; it is
// then the production mesh creased for display, and the box the document
// gave before it was made is the box it has.
TEST(Assembly, MetalBatchIsTheCreasedProductionMeshMadeOnFirstUse) {
    Build b;
    b.body("a", box(Point3(0, 0, 0), Point3(4, 4, 4)));
    b.body("b", box(Point3(2, 2, 2), Point3(6, 6, 7)));
    assemble(b.ctx);
    ASSERT_TRUE(b.doc.productionOk);
    ASSERT_EQ(b.doc.batches.size(), 1u);
    EXPECT_TRUE(b.doc.batches[0].mesh.empty());

    const BoundingBox before = b.doc.displayBox();
    const Mesh expected = creaseNormals(b.doc.productionMesh, 35.0);
    const Batch& metal = b.doc.shownBatches()[0];
    EXPECT_EQ(metal.name, "metal");
    EXPECT_EQ(metal.mesh.positions, expected.positions);
    EXPECT_EQ(metal.mesh.normals, expected.normals);
    EXPECT_EQ(metal.mesh.indices, expected.indices);
    EXPECT_EQ(b.doc.displayBox(), before);
    EXPECT_EQ(metal.mesh.bbox(), before);
    EXPECT_EQ(before, BoundingBox(Point3(0, 0, 0), Point3(6, 6, 7)));
}

TEST(Assembly, OpenBodyIsLeftOutWithItsEdgeCounts) {
    Build b;
    Mesh sheet = box(Point3(10, 0, 0), Point3(12, 2, 2));
    sheet.indices.resize(sheet.indices.size() - 3);  // one triangle short: three open edges
    b.body("a", box(Point3(0, 0, 0), Point3(2, 2, 2)));
    b.body("b", sheet);
    assemble(b.ctx);

    ASSERT_FALSE(b.ctx.warnings.empty());
    EXPECT_EQ(b.ctx.warnings[0],
              json({{"op", "b"},
                    {"warning", "body is not watertight: input not manifold (open edges 3, non-manifold edges 0)"}}));
    EXPECT_TRUE(b.doc.productionOk);
    EXPECT_NEAR(b.doc.productionMesh.signedVolume(), 8, 1e-4);
    EXPECT_EQ(b.doc.bodyMeshes.size(), 2u);  // still counted and kept
    EXPECT_EQ(b.doc.opVolumes.size(), 2u);
}

// The .3dm model of what the ops made is built beside the joining of the
// metal; its warnings still come after the joining's, as when it was made
// after, and the model holds the body and the production mesh, on one
// thread or many.
TEST(Assembly, ModelMadeBesideTheJoiningWarnsAfterIt) {
    for (const int threads : {1, 0}) {
        SCOPED_TRACE(threads == 1 ? "one thread" : "all threads");
        std::optional<tbb::global_control> single;
        if (threads == 1) single.emplace(tbb::global_control::max_allowed_parallelism, 1);
        Build b;
        Mesh sheet = box(Point3(10, 0, 0), Point3(12, 2, 2));
        sheet.indices.resize(sheet.indices.size() - 3);
        b.body("a", box(Point3(0, 0, 0), Point3(2, 2, 2)));
        b.ctx.bodies.back().breps = {nullptr};  // no brep could be made: the file keeps the mesh
        b.body("b", sheet);
        assemble(b.ctx);

        EXPECT_TRUE(b.ctx.errors.empty()) << b.ctx.errors.dump();
        EXPECT_EQ(b.warningTexts(),
                  (std::vector<std::string>{
                      "body is not watertight: input not manifold (open edges 3, non-manifold edges 0)",
                      "body 'a' of op 'a' is written as a mesh: none of its breps could be made"}));
        ASSERT_TRUE(b.doc.model);
        std::vector<std::string> names;
        for (const auto& o : b.doc.model->objects()) names.push_back(o->attributes.name);
        EXPECT_NE(std::find(names.begin(), names.end(), "a (mesh)"), names.end());
        EXPECT_EQ(names.back(), kProductionMeshName);
        EXPECT_FALSE(b.doc.model->documentUserStrings.get("vorlik.recipe").empty());
    }
}

// Joining the metal may carry prongs off with loose chips while the model
// is being made beside it: the model holds the prongs that are left, the
// one on the base, and not the one the chip took.
TEST(Assembly, ModelLeavesOutTheProngsALooseChipCarriedOff) {
    for (const int threads : {1, 0}) {
        SCOPED_TRACE(threads == 1 ? "one thread" : "all threads");
        std::optional<tbb::global_control> single;
        if (threads == 1) single.emplace(tbb::global_control::max_allowed_parallelism, 1);
        Build b;
        b.body("base", box(Point3(0, 0, 0), Point3(10, 10, 2)));
        b.body("chip", box(Point3(20, 0, 0), Point3(20.5, 0.5, 0.5)));
        b.ctx.currentOp = "pave";
        addProng(b.ctx, Point3(20.25, 0.25, 0.5), Vector3(0, 0, 1), 0.3, 1.0, 0.2, "pave");
        addProng(b.ctx, Point3(5, 5, 2), Vector3(0, 0, 1), 0.3, 1.0, 0.2, "pave");
        b.ctx.currentOp = "assemble";
        assemble(b.ctx);

        ASSERT_TRUE(b.doc.productionOk) << b.doc.productionStatus;
        ASSERT_EQ(b.ctx.placedProngs.size(), 1u);
        ASSERT_TRUE(b.doc.model);
        std::vector<Point3> prongFeet;
        for (const auto& o : b.doc.model->objects())
            if (o->attributes.name == "Prong")
                if (const auto* ref = dynamic_cast<const InstanceRef*>(o->geometry.get()))
                    prongFeet.push_back(ref->xform * Point3(0, 0, 0));
        ASSERT_EQ(prongFeet.size(), 1u);
        EXPECT_NEAR((prongFeet[0] - Point3(5, 5, 2)).length(), 0, 1e-9);
    }
}

TEST(Assembly, AllBodiesOpenShowsRawMetalAndProngs) {
    Build b;
    Mesh sheet = box(Point3(0, 0, 0), Point3(2, 2, 2));
    sheet.indices.resize(sheet.indices.size() - 3);
    b.body("a", sheet);
    b.ctx.currentOp = "p";
    addProng(b.ctx, Point3(1, 1, 2), Vector3(0, 0, 1), 0.5, 1.0, 0.3, "p");
    b.ctx.currentOp = "assemble";
    assemble(b.ctx);

    EXPECT_FALSE(b.doc.productionOk);
    EXPECT_EQ(b.doc.productionStatus, "no metal bodies");
    EXPECT_TRUE(b.doc.productionMesh.empty());
    const Batch* metal = b.batch("metal");
    ASSERT_NE(metal, nullptr);
    const std::size_t prongTris = b.ctx.partMesh(b.ctx.placedProngs[0].key, kPartSegmentsDisplay).triangleCount();
    EXPECT_EQ(metal->mesh.triangleCount(), 11 + prongTris);
    EXPECT_GT(b.doc.prongVolume, 0);
}

// A failed union must never read as "ok", and a casting part lost to it is
// named with the reason.
TEST(Assembly, FailedUnionGivesTheFailureWordAndNamesTheLostPart) {
    Build b;
    b.ctx.partNames = {"top", "bottom"};
    b.body("a", box(Point3(0, 0, 0), Point3(4, 4, 4)), 0);
    b.body("b", box(Point3(10, 0, 0), Point3(14, 4, 4)), 1);
    Mesh sheet;
    sheet.addVertex(0, 0, 3);
    sheet.addVertex(1, 0, 3);
    sheet.addVertex(0, 1, 3);
    sheet.addTri(0, 1, 2);
    b.seat("seatmesh open", sheet, 1);
    assemble(b.ctx);

    EXPECT_FALSE(b.doc.productionOk);
    EXPECT_EQ(b.doc.productionStatus, "input not manifold");
    EXPECT_TRUE(b.doc.productionMesh.empty());
    ASSERT_EQ(b.doc.castingParts.size(), 1u);
    EXPECT_EQ(b.doc.castingParts[0].first, "top");
    const std::vector<std::string> w = b.warningTexts();
    EXPECT_NE(std::find(w.begin(), w.end(),
                        "casting part 'bottom' is left out: joining its metal failed (input not manifold)"),
              w.end());
    // The fallback display still shows the metal.
    ASSERT_NE(b.batch("metal"), nullptr);
    EXPECT_EQ(b.batch("metal")->mesh.triangleCount(), 24u);
}

// A body whose overlapping parts cannot be told apart (two boxes in one
// mesh on the same planes) is refused, not repaired, and named.
TEST(Assembly, BodyCrossingItselfBeyondRepairIsNamed) {
    Build b;
    Mesh flush = box(Point3(0, 0, 0), Point3(2, 2, 2));
    flush.append(box(Point3(1, 0, 0), Point3(3, 2, 2)));
    b.body("a", box(Point3(0, 0, 1), Point3(4, 4, 4)));
    b.body("twin", flush);
    assemble(b.ctx);

    EXPECT_FALSE(b.doc.productionOk);
    EXPECT_EQ(b.doc.productionStatus, "input crosses itself");
    const json named = {{"op", "twin"}, {"warning", "body crosses itself: its overlapping parts could not be joined"}};
    EXPECT_NE(std::find(b.ctx.warnings.begin(), b.ctx.warnings.end(), named), b.ctx.warnings.end())
        << b.ctx.warnings.dump();
}

// A tier on a post over a tier with a socket: the piece has no socket and
// both seats, each part its own seat, and the lower part the socket, whether
// the parts' joins are shared with the piece or each joined on its own (a
// seat reaching into the other part's metal rules sharing out; the lower
// seat that keeps to its part still meets the upper part's box, post and
// all, and is shared).
TEST(Assembly, PartsOnPostsGiveThePieceAndEachPartTheirOwnMetal) {
    for (const bool reaching : {false, true}) {
        SCOPED_TRACE(reaching ? "a seat reaches the other part" : "seats keep to their parts");
        Build b;
        b.ctx.partNames = {"base", "top"};
        b.body("base", box(Point3(0, 0, 0), Point3(10, 10, 2)), 0);
        b.body("top", box(Point3(0, 0, 3), Point3(10, 10, 5)), 1);
        b.body("top", box(Point3(4, 4, 1.5), Point3(6, 6, 3.3)), 1);  // the post
        b.seat("post_hole a", box(Point3(3.9, 3.9, 1.45), Point3(6.1, 6.1, 2.2)), 0);
        b.seat("seat base", box(Point3(1, 1, 1.5), Point3(2, 2, 2.5)), 0);
        // Reaching: the lower seat stands 0.5 into the upper tier as well.
        b.seat("seat top", reaching ? box(Point3(8, 8, 1.5), Point3(9, 9, 3.5)) : box(Point3(8, 8, 4.5), Point3(9, 9, 5.5)),
               reaching ? 0 : 1);
        assemble(b.ctx);

        ASSERT_TRUE(b.doc.productionOk) << b.doc.productionStatus;
        expectWatertight(b.doc.productionMesh);
        // Two slabs less their seats (the reaching one cuts both), and the
        // post between them.
        EXPECT_NEAR(b.doc.productionMesh.signedVolume(), (reaching ? 199 : 199.5) + 199.5 + 4, 1e-4);
        ASSERT_EQ(b.doc.castingParts.size(), 2u);
        // The lower part keeps its socket; a seat cuts only its own part.
        const double socket = 2.2 * 2.2 * (2 - 1.45);
        const double base = 200 - 0.5 - socket - (reaching ? 0.5 : 0);
        const double top = 200 - (reaching ? 0 : 0.5) + 2 * 2 * 1.8 - 2 * 2 * 0.3;
        EXPECT_NEAR(b.doc.castingParts[0].second.signedVolume(), base, 1e-4);
        EXPECT_NEAR(b.doc.castingParts[1].second.signedVolume(), top, 1e-4);
    }
}

// A lettered base with a lug and a hinged bail beside it, each its own
// casting part. The piece is the metal less every seat with the prongs
// added; each cast part is its own metal less its own seats and post holes
// with its own prongs added. That holds whichever way the joins are shared:
// a seat of the base reaching into the bail, a prong standing in the bail's
// post hole, or neither; and on one thread as on many.
TEST(Assembly, PartsJoinedOnceOrAgainGiveThePieceAndTheirCastingMetal) {
    const Mesh slab = box(Point3(0, 0, 0), Point3(10, 10, 2)), lug = box(Point3(8, 4, 1.5), Point3(10.2, 6, 3));
    const Mesh bail = box(Point3(10.5, 3, 0), Point3(13, 7, 3));
    struct Item {
        const char* key;
        Mesh mesh;
        int part;
    };
    struct Case {
        const char* name;
        std::vector<Item> seats, prongs;
    };
    const Item seatBase{"seat base", box(Point3(1, 1, 1.5), Point3(2, 2, 2.5)), 0};
    const std::vector<Case> cases = {
        {"seats keep to their parts", {seatBase, {"seat bail", box(Point3(11, 5.5, 2.5), Point3(12, 6.5, 3.5)), 1}},
         {{"prong base", box(Point3(2, 1, 2), Point3(2.4, 1.4, 3)), 0}}},
        {"a seat of the base reaches into the bail",
         {seatBase, {"seat reaching", box(Point3(9.5, 4.5, 2.5), Point3(11, 5.5, 3.5)), 0}},
         {{"prong base", box(Point3(2, 1, 2), Point3(2.4, 1.4, 3)), 0},
          {"prong bail", box(Point3(12, 3.5, 2.5), Point3(12.4, 3.9, 3.5)), 1}}},
        {"a prong stands in the bail's post hole",
         {seatBase, {"post_hole bail", box(Point3(11, 4, 1), Point3(12, 5, 3.2)), 1}},
         {{"prong in hole", box(Point3(11.2, 4.2, 2), Point3(11.8, 4.8, 4)), 1}}},
    };
    const auto expected = [&](const Case& c) {
        const auto solids = [](const std::vector<Item>& items, int part, bool holes) {
            std::vector<Solid> out;
            for (const Item& i : items)
                if ((part < 0 || i.part == part) && (holes || std::string(i.key).rfind("post_hole", 0) != 0))
                    out.emplace_back(i.mesh);
            return out;
        };
        std::vector<double> v;
        const Solid all = unite(std::vector<Solid>{Solid(slab), Solid(lug), Solid(bail)});
        std::vector<Solid> piece{subtract(all, solids(c.seats, -1, false))};
        for (Solid& p : solids(c.prongs, -1, true)) piece.push_back(std::move(p));
        v.push_back(unite(piece).volume());
        const std::vector<Solid> metal[2] = {{Solid(slab), Solid(lug)}, {Solid(bail)}};
        for (int part = 0; part < 2; ++part) {
            std::vector<Solid> cast{subtract(unite(metal[part]), solids(c.seats, part, true))};
            for (Solid& p : solids(c.prongs, part, true)) cast.push_back(std::move(p));
            v.push_back(unite(cast).volume());
        }
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> want = expected(c);
        std::vector<Mesh> first;
        for (const std::size_t threads : {std::size_t(1), std::size_t(8)}) {
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            Build b;
            b.ctx.partNames = {"base", "bail"};
            b.body("base", slab, 0);
            b.body("lug", lug, 0);
            b.body("bail", bail, 1);
            for (const Item& s : c.seats) b.seat(s.key, s.mesh, s.part);
            for (const Item& p : c.prongs) {
                b.ctx.partMeshes.emplace(p.key, p.mesh);
                b.ctx.placedProngs.push_back({p.key, Xform::identity(), "p", p.part});
            }
            const boolean::Tally before = boolean::tally();
            assemble(b.ctx);
            const boolean::Tally done = boolean::tally() - before;
            EXPECT_EQ(done.handedBack, 0u);
            ASSERT_TRUE(b.doc.productionOk) << b.doc.productionStatus;
            expectWatertight(b.doc.productionMesh);
            EXPECT_NEAR(b.doc.productionMesh.signedVolume(), want[0], 1e-9 * want[0]);
            ASSERT_EQ(b.doc.castingParts.size(), 2u);
            for (int part = 0; part < 2; ++part) {
                expectWatertight(b.doc.castingParts[part].second);
                EXPECT_NEAR(b.doc.castingParts[part].second.signedVolume(), want[part + 1], 1e-9 * want[part + 1]);
            }
            std::vector<Mesh> meshes{b.doc.productionMesh, b.doc.castingParts[0].second, b.doc.castingParts[1].second};
            if (first.empty()) {
                first = meshes;
                continue;
            }
            for (std::size_t k = 0; k < meshes.size(); ++k) {
                EXPECT_TRUE(meshes[k].positions == first[k].positions) << k;
                EXPECT_TRUE(meshes[k].indices == first[k].indices) << k;
            }
        }
    }
}

// A prong on a chip goes with the chip when the piece is joined; a casting
// part joined on its own after that (here: the other part has no metal, so
// nothing is shared) is joined without it, as one joined after the piece:
// its chip is then the bare chip, measured where it lies.
TEST(Assembly, PartJoinedOnItsOwnLeavesOutTheProngsThePieceLostWithItsChips) {
    Build b;
    b.ctx.partNames = {"base", "bail"};
    b.body("base", box(Point3(0, 0, 0), Point3(10, 10, 2)), 0);
    b.body("chip", box(Point3(20, 0, 0), Point3(20.5, 0.5, 0.5)), 0);
    b.ctx.currentOp = "pave";
    addProng(b.ctx, Point3(20.25, 0.25, 0.5), Vector3(0, 0, 1), 0.3, 1.0, 0.2, "pave");
    b.ctx.currentOp = "assemble";
    assemble(b.ctx);

    ASSERT_TRUE(b.doc.productionOk) << b.doc.productionStatus;
    EXPECT_TRUE(b.ctx.placedProngs.empty());
    ASSERT_EQ(b.doc.castingParts.size(), 1u);
    EXPECT_NEAR(b.doc.castingParts[0].second.signedVolume(), 200, 1e-6);
    std::vector<json> chips;
    for (const json& w : b.ctx.warnings)
        if (w.at("op") == "production") chips.push_back(w);
    ASSERT_EQ(chips.size(), 2u) << b.ctx.warnings.dump();
    EXPECT_NE(chips[0].at("warning").get<std::string>().find("from the piece (with 1 prongs"), std::string::npos);
    EXPECT_NE(chips[1].at("warning").get<std::string>().find("from base (with 0 prongs"), std::string::npos);
    EXPECT_EQ(chips[1].at("at"), json::parse("[[20.25, 0.25, 0.25]]"));
}

TEST(Assembly, PostHolesCutOnlyTheirCastingPart) {
    Build b;
    b.ctx.partNames = {"top", "bottom"};
    b.body("a", box(Point3(0, 0, 0), Point3(4, 4, 4)), 0);
    b.body("b", box(Point3(10, 0, 0), Point3(14, 4, 4)), 1);
    b.seat("post_hole 1", box(Point3(11, 1, 3), Point3(12, 2, 5)), 1);
    assemble(b.ctx);

    ASSERT_TRUE(b.doc.productionOk);
    EXPECT_NEAR(b.doc.productionMesh.signedVolume(), 128, 1e-3);
    EXPECT_EQ(b.doc.seatVolume, 0);
    ASSERT_EQ(b.doc.castingParts.size(), 2u);
    EXPECT_EQ(b.doc.castingParts[0].first, "top");
    EXPECT_EQ(b.doc.castingParts[1].first, "bottom");
    EXPECT_NEAR(b.doc.castingParts[0].second.signedVolume(), 64, 1e-3);
    EXPECT_NEAR(b.doc.castingParts[1].second.signedVolume(), 63, 1e-3);
    expectWatertight(b.doc.castingParts[1].second);
}

// Seats and prongs are placed on all threads, each copy into its own slot:
// the piece comes out the same, vertex for vertex, on one thread as on many.
TEST(Assembly, PlacedSeatsAndProngsGiveTheSamePieceOnOneThreadAndOnMany) {
    const auto piece = [](std::size_t threads) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        Build b;
        b.body("plate", box(Point3(0, 0, 0), Point3(24, 12, 2)));
        b.ctx.partMeshes.emplace("seat", box(Point3(-0.6, -0.6, -0.5), Point3(0.6, 0.6, 0.5)));
        b.ctx.partMeshes.emplace("prong", box(Point3(-0.2, -0.2, 0), Point3(0.2, 0.2, 1.2)));
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 5; ++j) {
                // Turned a little each, so every copy has its own coordinates.
                const Xform at = Xform::translation(2 + 2.2 * i, 1.5 + 2.2 * j, 2) *
                                 Xform::rotation(0.05 * (i + 3 * j), Vector3(0, 0, 1));
                b.ctx.seats.push_back({"seat", at, "s", 0});
                b.ctx.placedProngs.push_back(
                    {"prong", Xform::translation(3.1 + 2.2 * i, 2.6 + 2.2 * j, 1.9), "p", 0});
            }
        assemble(b.ctx);
        EXPECT_TRUE(b.doc.productionOk) << b.doc.productionStatus;
        return b.doc.productionMesh;
    };
    const Mesh one = piece(1);
    expectWatertight(one);
    const Mesh many = piece(8);
    EXPECT_TRUE(many.positions == one.positions);
    EXPECT_TRUE(many.indices == one.indices);
}

TEST(Assembly, StoneBatchesByKeyAndGemInByteOrder) {
    Build b;
    b.doc.recipe = json::parse(R"({"gems": {"b": "ruby"}})");
    b.doc.stones.push_back(makeStone("round", 1, 2, Xform::translation(0, 0, 0), "a"));
    b.doc.stones.push_back(makeStone("round", 1, 2, Xform::translation(5, 0, 0), "b"));
    b.doc.stones.push_back(makeStone("round", 1, 3, Xform::translation(9, 0, 0), "a"));
    assemble(b.ctx);

    ASSERT_EQ(b.doc.batches.size(), 2u);  // no metal: no metal batch
    EXPECT_EQ(b.doc.batches[0].name, "stones round_1.00");
    EXPECT_EQ(b.doc.batches[0].instances.size(), 32u);
    EXPECT_EQ(b.doc.batches[1].name, "stones round_1.00 ruby");
    EXPECT_EQ(b.doc.batches[1].instances.size(), 16u);
    EXPECT_EQ(b.doc.batches[1].kind, 1);
    const GemKind* ruby = findGemKind("ruby");
    EXPECT_EQ(b.doc.batches[1].colour[0], ruby->color[0]);
    EXPECT_EQ(b.doc.batches[1].colour[3], 1.0f);
    // Second diamond: width 3 scale, at x = 9.
    EXPECT_EQ(b.doc.batches[0].instances[16], 3.0f);
    EXPECT_EQ(b.doc.batches[0].instances[16 + 12], 9.0f);
}

TEST(Assembly, StoneGemFollowsTheRecipesGems) {
    Stone stone;
    stone.op = "a";
    struct Case {
        const char* recipe;
        const char* gem;
    };
    const std::vector<Case> cases = {
        {R"({})", "diamond"},
        {R"([1])", "diamond"},
        {R"({"gems": "Ruby"})", "ruby"},
        {R"({"gems": "blue sapphire"})", "sapphire"},
        {R"({"gems": "glass"})", "diamond"},
        {R"({"gems": 5})", "diamond"},
        {R"({"gems": {"a": "emerald", "*": "ruby"}})", "emerald"},
        {R"({"gems": {"a": 5, "*": "ruby"}})", "ruby"},
        {R"({"gems": {"a": 5}})", "diamond"},
        {R"({"gems": {"b": "emerald", "*": 7}})", "diamond"},
        {R"({"gems": {"a": "glass", "*": "ruby"}})", "diamond"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        EXPECT_STREQ(stoneGem(json::parse(c.recipe), stone).key, c.gem);
    }
}

TEST(Document, AddInstanceWritesColumnByColumn) {
    Batch batch;
    batch.addInstance(Xform::identity());
    EXPECT_EQ(batch.instances, (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    batch.addInstance(Xform::translation(3, -4, 5));
    ASSERT_EQ(batch.instances.size(), 32u);
    EXPECT_EQ(batch.instances[16 + 12], 3.0f);
    EXPECT_EQ(batch.instances[16 + 13], -4.0f);
    EXPECT_EQ(batch.instances[16 + 14], 5.0f);
    EXPECT_EQ(batch.instances[16 + 15], 1.0f);
}

TEST(Document, DisplayBoxCoversEveryInstance) {
    Document doc;
    EXPECT_FALSE(doc.displayBox().isValid());
    EXPECT_EQ(doc.metal, "14k_yellow");
    EXPECT_FALSE(doc.built);
    EXPECT_TRUE(doc.validation.is_null());

    Batch empty;  // no mesh: never counts, whatever its instances
    empty.addInstance(Xform::translation(100, 100, 100));
    doc.batches.push_back(empty);
    EXPECT_FALSE(doc.displayBox().isValid());

    Batch unit;
    unit.mesh = box(Point3(0, 0, 0), Point3(1, 1, 1));
    doc.batches.push_back(unit);  // no instances: its own box
    BoundingBox got = doc.displayBox();
    EXPECT_EQ(got, BoundingBox(Point3(0, 0, 0), Point3(1, 1, 1)));

    Batch twice;
    twice.mesh = unit.mesh;
    twice.addInstance(Xform::translation(5, 0, 0));
    twice.addInstance(Xform::translation(0, -3, 0));
    doc.batches.push_back(twice);  // only the moved boxes count
    got = doc.displayBox();
    EXPECT_EQ(got, BoundingBox(Point3(0, -3, 0), Point3(6, 1, 1)));
}

// A vertex no triangle uses is in no creased copy: the box of a metal batch
// still waiting for its mesh leaves it out, as the made mesh does, and
// several threads asking at once all get the one mesh.
TEST(Document, WaitingMetalBatchBoxLeavesOutUnusedVerticesAndIsMadeOnce) {
    Document doc;
    doc.productionMesh = box(Point3(1, 2, 3), Point3(2, 3, 4));
    doc.productionMesh.addVertex(50, 50, 50);  // used by no triangle
    Batch metal;
    metal.name = "metal";
    metal.addInstance(Xform::translation(10, 0, 0));
    doc.batches.push_back(metal);
    doc.creaseOnFirstUse(0, 35.0);

    EXPECT_EQ(doc.displayBox(), BoundingBox(Point3(11, 2, 3), Point3(12, 3, 4)));
    std::vector<const Mesh*> seen(4, nullptr);
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 0; k < seen.size(); ++k)
            threads.emplace_back([&doc, &seen, k] { seen[k] = &doc.shownBatches()[0].mesh; });
    }
    for (const Mesh* mesh : seen) EXPECT_EQ(mesh, seen[0]);
    EXPECT_EQ(seen[0]->triangleCount(), 12u);
    EXPECT_EQ(seen[0]->bbox(), BoundingBox(Point3(1, 2, 3), Point3(2, 3, 4)));
    EXPECT_EQ(doc.displayBox(), BoundingBox(Point3(11, 2, 3), Point3(12, 3, 4)));

    doc.creaseOnFirstUse(std::nullopt);  // every batch holds its own mesh again
    doc.batches[0].mesh = Mesh();
    EXPECT_FALSE(doc.displayBox().isValid());
}

}  // namespace
}  // namespace gw
