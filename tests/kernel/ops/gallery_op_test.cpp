/*
 * Checks the gallery op, which lays a plate pierced by a honeycomb or round cells across the back
 * of a tier, or at a given height. The tests make a tier, run the op on it, and read the result in
 * three places: the entity's profile, where cells appear as clockwise loops, the body's mesh, and
 * the log's cell count. The last two tests go through `buildRecipe` to see the plate fuse with its
 * tier for production. The op function has to be lent under its name before a recipe can use it,
 * and the tier must exist before the gallery names it.
 */
#include "kernel/ops/gallery_op.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/geometry/solid.h"
#include "kernel/recipe/ops_reference.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/regions/region_islands.h"
#include "op_test_build.h"

namespace gw {
namespace {

using nlohmann::json;
using testing::kInf;
using testing::kNaN;
using testing::OpBuild;
using testing::withMembers;

// Rows of a honeycomb lie √3/2 of the pitch apart, here for a pitch of 2.6.
constexpr double kRowStep = 2.6 * 1.7320508075688772 / 2;  // 2.2517
// A hexagon 2.0 across its flats has its corners 2.0/√3 from the centre. The 2.0 is the pitch of
// 2.6 less a rib of 0.6.
constexpr double kHexRadius = 2.0 / 1.7320508075688772;    // 1.1547

struct GalleryBuild : OpBuild {
    // Without this the context would not run `opGallery` for the name "gallery".
    GalleryBuild() { lendOpFunction("gallery", opGallery); }

    // A polygon region `region` and a tier `tier` on it, 3 mm thick from
    // z 0, hollowed from the back unless `solid`.
    void tier(const std::string& tierId, const std::string& regionId, const json& points, bool solid = false) {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // an incomplete build.
        ASSERT_TRUE(run(json{{"id", regionId}, {"op", "polygon"}, {"points", points}}));
        json t{{"id", tierId}, {"op", "tier"}, {"profile", regionId}, {"thickness", 3}};
        if (!solid) t["hollow"] = {{"wall", 0.8}, {"top", 1.0}};
        ASSERT_TRUE(run(t));
        ASSERT_TRUE(ctx.errors.empty());
    }

    const MetalBody* body(const std::string& name) const {
        for (const MetalBody& b : ctx.bodies)
            if (b.name == name) return &b;
        return nullptr;
    }
};

// The corners run counter-clockwise when x0 < x1 and y0 < y1. The inner pairs start with numbers
// and not strings, so the json library makes a list of points here and not an object.
json rect(double x0, double y0, double x1, double y1) {
    return json{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

json gallery(const json& extra = json::object()) {
    return withMembers({{"id", "g"}, {"op", "gallery"}, {"of", "t"}}, extra);
}

// The bounds start inverted, so the first point taken sets all four of them.
struct Hole {
    Loop2 loop;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    double cx() const { return (minX + maxX) / 2; }
    double cy() const { return (minY + maxY) / 2; }
};

// Outer boundaries have positive area and holes negative, so the sign alone tells a cell from the
// plate's edge. A cell cut in two yields two entries.
std::vector<Hole> holesOf(const Region& plate) {
    std::vector<Hole> out;
    for (const Loop2& loop : plate.paths) {
        if (loopArea(loop) >= 0) continue;
        Hole h;
        h.loop = loop;
        for (const Point2& p : loop) {
            h.minX = std::min(h.minX, p.x);
            h.maxX = std::max(h.maxX, p.x);
            h.minY = std::min(h.minY, p.y);
            h.maxY = std::max(h.maxY, p.y);
        }
        out.push_back(std::move(h));
    }
    return out;
}

// A closed, outward, manifold solid, as the casting union needs it.
void expectWatertight(const Mesh& mesh) {
    std::size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
    // Clean edge counts do not show that the solid library accepts the mesh, so it is built as a
    // solid too. Positive volume then shows that the faces point outward.
    const Solid solid(mesh);
    EXPECT_TRUE(solid.ok()) << solid.statusText();
    EXPECT_GT(mesh.signedVolume(), 0);
}

TEST(GalleryOp, RefusesWhatItCannotBuildAndAddsNothing) {
    // The tiers are 3 thick, so z 10 misses the metal outright. At z 2.8 the plate would reach 3.6
    // and its middle, 3.2, is already above the tier. Two values of 1e308 are finite on their own,
    // but their sum overflows a double. The pair -2 and -3 satisfies "rib smaller than cell", so
    // only the sign check can stop it. A pitch of 0.04 gives each cell 0.04 × 0.04 × √3/2, about
    // 0.0014 mm², and so roughly 289000 cells on a 20 by 20 outline.
    const struct {
        json extra;
        const char* error;
    } cases[] = {
        {{{"of", "nope"}}, "'of' must name an earlier tier"},
        {{{"of", "sq"}}, "'of' must name an earlier tier"},
        {{{"of", "empty"}}, "'of' must name an earlier tier"},
        {{{"rib", 2.6}}, "rib must be smaller than cell"},
        {{{"rib", 3}}, "rib must be smaller than cell"},
        {{{"cell", 0}}, "rib must be smaller than cell"},
        {{{"cell", -2}, {"rib", -3}}, "'rib' must be above 0"},
        {{{"rib", 0}}, "'rib' must be above 0"},
        {{{"thickness", 0}}, "'thickness' must be above 0"},
        {{{"thickness", -1}}, "'thickness' must be above 0"},
        {{{"thickness", kNaN}}, "'thickness' must be a finite number"},
        {{{"cell", kInf}}, "'cell' must be a finite number"},
        {{{"rib", kNaN}}, "'rib' must be a finite number"},
        {{{"margin", -kInf}}, "'margin' must be a finite number"},
        {{{"z", kNaN}}, "'z' must be a finite number"},
        {{{"z", 1e308}, {"thickness", 1e308}}, "'z' must be a finite number"},
        // The section is taken half way up the plate, but the message names
        // the plate's underside as given.
        {{{"z", 10}}, "the tier has no metal at z = 10"},
        {{{"z", 2.8}}, "the tier has no metal at z = 2.8"},
        {{{"cell", 0.04}, {"rib", 0.01}}, "'cell' is too small for this outline: over 200000 cells; give a larger cell"},
        // A cell wider than the whole outline, let past its border.
        {{{"of", "tiny"}, {"margin", -3}}, "the cells leave no plate; give a larger margin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        GalleryBuild b;
        // The cases point at different targets: "t" is a proper tier, "sq" a bare region, "tiny" a
        // tier smaller than one cell, and "empty" an entity marked solid that has neither outline
        // nor mesh.
        b.tier("t", "sq", rect(0, 0, 20, 20));
        b.tier("tiny", "tinysq", rect(0, 0, 0.5, 0.5), true);
        Entity empty;
        empty.kind = "solid";
        b.ctx.entities["empty"] = empty;
        const std::size_t bodies = b.ctx.bodies.size();
        b.ctx.warnings.clear();

        EXPECT_FALSE(b.run(gallery(c.extra)));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{c.error});
        // A refusal must leave no trace: no body, no log entry and no entity a later op could
        // name.
        EXPECT_EQ(b.ctx.bodies.size(), bodies);
        EXPECT_TRUE(b.logOf("g").empty());
        EXPECT_EQ(b.ctx.entities.count("g"), 0u);
    }
}

TEST(GalleryOp, DefaultHoneycombOnAHollowTier) {
    GalleryBuild b;
    b.tier("t", "sq", rect(0, 0, 20, 20));
    ASSERT_TRUE(b.run(gallery()));
    EXPECT_TRUE(b.ctx.errors.empty());
    EXPECT_TRUE(b.ctx.warnings.empty());

    const Entity& g = b.ctx.entities.at("g");
    EXPECT_EQ(g.kind, "solid");
    EXPECT_EQ(g.z0, 0);
    EXPECT_DOUBLE_EQ(g.z1, 0.8);
    EXPECT_EQ(g.part, b.ctx.entities.at("t").part);

    // Cells stay inside the 1 mm border and are never clipped below the
    // share that is kept.
    const std::vector<Hole> holes = holesOf(g.profile);
    // The log must count the cells that really ended up in the profile, clipped ones included.
    const std::vector<json> log = b.logOf("g");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], (json{{"op", "g"}, {"cells", holes.size()}}));
    int whole = 0;
    for (const Hole& h : holes) {
        EXPECT_GE(h.minX, 1 - 1e-3);
        EXPECT_GE(h.minY, 1 - 1e-3);
        EXPECT_LE(h.maxX, 19 + 1e-3);
        EXPECT_LE(h.maxY, 19 + 1e-3);
        // A whole cell has an area of 3√3/2 × r², 3.46 mm² here, so the kept share of 0.4 is 1.39
        // mm². The sign is turned because holes have negative area.
        EXPECT_GT(-loopArea(h.loop), 0.4 * 2.598076211353316 * kHexRadius * kHexRadius);
        // A cell touching the 1 mm border may have been clipped, so its shape says nothing about
        // the pattern. Only cells clear of it go on to the exact checks.
        if (h.minX < 1.01 || h.minY < 1.01 || h.maxX > 18.99 || h.maxY > 18.99) continue;
        // A whole hexagon: flat-to-flat 2.0 across, corner up, on rows
        // 2.252 apart with every other row moved by half a pitch.
        ++whole;
        SCOPED_TRACE(std::to_string(h.cx()) + ", " + std::to_string(h.cy()));
        EXPECT_EQ(h.loop.size(), 6u);
        EXPECT_NEAR(h.maxX - h.minX, 2.0, 1e-3);
        EXPECT_NEAR(h.maxY - h.minY, 2 * kHexRadius, 1e-3);
        // The highest point lies over the centre only when a corner points up; with a flat side up
        // it would sit off to one side.
        const auto top = std::max_element(h.loop.begin(), h.loop.end(),
                                          [](const Point2& a, const Point2& c) { return a.y < c.y; });
        EXPECT_NEAR(top->x, h.cx(), 1e-3);
        // The grid is anchored at the origin, and the row is found by rounding. A centre at (3.9,
        // 2.2517) is in row 1, an odd one, so 1.3 is taken off and the remaining 2.6 is a whole
        // pitch. Rows are positive here, so the remainder test for odd rows holds.
        const long row = std::lround(h.cy() / kRowStep);
        EXPECT_NEAR(h.cy(), row * kRowStep, 1e-3);
        const double shifted = h.cx() - (row % 2 == 1 ? 1.3 : 0);
        EXPECT_NEAR(shifted, 2.6 * std::round(shifted / 2.6), 1e-3);
    }
    // Guards against the border test above skipping so many cells that the pattern is hardly
    // checked.
    EXPECT_GT(whole, 25);

    const MetalBody* plate = b.body("g");
    ASSERT_NE(plate, nullptr);
    EXPECT_EQ(plate->op, "g");
    EXPECT_EQ(plate->part, b.ctx.entities.at("t").part);
    EXPECT_FALSE(plate->breps.empty());
    expectWatertight(plate->mesh);
    // The volume must be the pierced area times the 0.8 thickness, which ties the mesh to the
    // profile. The tolerance grows with the area.
    EXPECT_NEAR(plate->mesh.signedVolume(), g.profile.area() * 0.8, 1e-3 * g.profile.area());
    const BoundingBox box = plate->mesh.bbox();
    EXPECT_NEAR(box.min.z, 0, 1e-6);
    EXPECT_NEAR(box.max.z, 0.8, 1e-6);
}

TEST(GalleryOp, RoundCellsHaveTheDiameterCellLessRib) {
    GalleryBuild b;
    b.tier("t", "sq", rect(0, 0, 20, 20));
    ASSERT_TRUE(b.run(gallery({{"pattern", "round"}, {"cell", 3}, {"rib", 0.8}, {"thickness", 0.5}})));
    int whole = 0;
    for (const Hole& h : holesOf(b.ctx.entities.at("g").profile)) {
        if (h.minX < 1.01 || h.minY < 1.01 || h.maxX > 18.99 || h.maxY > 18.99) continue;
        ++whole;
        // Round cells are polygons of 32 points. Their mean is the centre because the points are
        // evenly spread, and each must lie (3 - 0.8) / 2 = 1.1 from it.
        EXPECT_EQ(h.loop.size(), 32u);
        double cx = 0, cy = 0;
        for (const Point2& p : h.loop) cx += p.x / 32, cy += p.y / 32;
        for (const Point2& p : h.loop) EXPECT_NEAR(std::hypot(p.x - cx, p.y - cy), 1.1, 1e-3);
    }
    EXPECT_GT(whole, 15);
    expectWatertight(b.body("g")->mesh);
}

TEST(GalleryOp, SolidTierGetsItsPlateWithAWarning) {
    GalleryBuild b;
    b.tier("t", "sq", rect(0, 0, 20, 20), true);
    ASSERT_TRUE(b.run(gallery()));
    EXPECT_TRUE(b.ctx.errors.empty());
    // A tier without a cavity is not refused: the run succeeds, the plate is added and the user is
    // only told.
    EXPECT_EQ(b.warningTexts(), std::vector<std::string>{"gallery on a solid tier only adds a plate at its bottom"});
    ASSERT_NE(b.body("g"), nullptr);
    EXPECT_EQ(b.ctx.entities.count("g"), 1u);
}

TEST(GalleryOp, ClippedCellIsKeptOnlyWhenFortyPercentRemains) {
    // The bottom row sits on the outline's lower edge, so the inner area's
    // edge at y = margin leaves 1/2 - 2 margin / (3 r) of each cell there:
    // 41 % at a margin of 0.15, 38 % at 0.2.
    const struct {
        double margin;
        bool kept;
    } cases[] = {{0.15, true}, {0.2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.margin);
        GalleryBuild b;
        b.tier("t", "sq", rect(0, 0, 20, 20));
        ASSERT_TRUE(b.run(gallery({{"margin", c.margin}})));
        int bottom = 0;
        for (const Hole& h : holesOf(b.ctx.entities.at("g").profile)) {
            // Higher rows are left out by their lower edge: the next one starts at 2.2517 -
            // 1.1547, about 1.1. The ends are left out because the outline's sides clip them as
            // well. Of the centres 2.6 apart from x 0, those from 2.6 to 15.6 remain, which makes
            // the six expected below.
            if (h.minY > 0.5 || h.cx() < 2 || h.cx() > 18) continue;
            ++bottom;
            EXPECT_NEAR(h.minY, c.margin, 1e-3);
            EXPECT_NEAR(h.maxY, kHexRadius, 1e-3);
        }
        EXPECT_EQ(bottom > 0, c.kept);
        if (c.kept) {
            EXPECT_EQ(bottom, 6);
        }
    }
}

TEST(GalleryOp, CellSplitByTheInnerAreaCountsOncePerPiece) {
    GalleryBuild b;
    // Two slabs 0.2 apart; the centre column of cells sits on the gap.
    ASSERT_TRUE(b.run(json{{"id", "l"}, {"op", "polygon"}, {"points", rect(-5.2, 0, -0.1, 9)}}));
    // With a margin of 0.2 the right slab's inner area begins at x 0.3 and the left one's ends at
    // -0.3. A cell centred on x 0 reaches from -1 to 1, so a piece 0.7 wide is left on each side.
    ASSERT_TRUE(b.run(json{{"id", "r"}, {"op", "polygon"}, {"points", rect(0.1, 0, 5.2, 9)}}));
    ASSERT_TRUE(b.run(json{{"id", "both"}, {"op", "boolean"}, {"a", "l"}, {"b", "r"}, {"operation", "union"}}));
    ASSERT_TRUE(b.run(json{{"id", "t"}, {"op", "tier"}, {"profile", "both"}, {"thickness", 3}}));
    ASSERT_TRUE(b.run(gallery({{"margin", 0.2}})));

    const std::vector<Hole> holes = holesOf(b.ctx.entities.at("g").profile);
    // Each piece is a hole of its own, so the log counts two for one split cell.
    EXPECT_EQ(b.logOf("g").at(0).at("cells"), holes.size());
    int left = 0, right = 0;
    for (const Hole& h : holes) {
        // Takes the row two steps up, which lies clear of the slabs' ends. Each piece is only
        // about 32 % of a whole cell, yet both are expected: the 40 % rule is met by the two
        // together, about 63 %.
        if (std::abs(h.cy() - 2 * kRowStep) > 1e-3) continue;
        if (std::abs(h.minX - 0.3) < 1e-3 && std::abs(h.maxX - 1.0) < 1e-3) ++right;
        if (std::abs(h.minX + 1.0) < 1e-3 && std::abs(h.maxX + 0.3) < 1e-3) ++left;
    }
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 1);
    expectWatertight(b.body("g")->mesh);
}

TEST(GalleryOp, GivenHeightFollowsTheOuterSectionOfTheTiersMetal) {
    // Inside the hollow tier's cavity the section has a hole; the plate
    // closes it all the same.
    GalleryBuild b;
    // A plate from z 0.5 has its middle at 0.9, below the cavity's roof at 3 - 1 = 2, so the
    // section there is a ring. The margin of 100 leaves no room for cells, which makes the plate's
    // outline easy to measure.
    b.tier("t", "sq", rect(0, 0, 20, 20));
    ASSERT_TRUE(b.run(gallery({{"z", 0.5}, {"margin", 100}})));
    const Entity& g = b.ctx.entities.at("g");
    // The plate stops 0.01 mm inside the outline, off the tier's walls.
    EXPECT_EQ(g.profile.paths.size(), 1u);
    // A gap of 0.01 on both sides takes 0.02 off the 20 mm width.
    EXPECT_NEAR(g.profile.area(), 19.98 * 19.98, 1e-3);
    EXPECT_EQ(g.z0, 0.5);
    EXPECT_DOUBLE_EQ(g.z1, 1.3);
    EXPECT_EQ(b.logOf("g").at(0).at("cells"), 0);

    // Below the back, as long as the section half way up the plate has metal.
    ASSERT_TRUE(b.run(withMembers(gallery({{"z", -0.3}}), {{"id", "g2"}})));
    // The plate starting at -0.3 has its middle at -0.3 + 0.4 = 0.1, just inside the metal, so no
    // error is raised.
    EXPECT_TRUE(b.ctx.errors.empty());

    // A tier whose metal is narrower than its outline: the metal decides.
    Entity odd;
    // The entity is put together by hand so that outline and metal can disagree: the profile is 20
    // by 20, the mesh a block of 10 by 6. The plate must follow the block, 0.01 inside each of its
    // edges.
    odd.kind = "solid";
    odd.hollow = true;
    odd.profile = regionFromPaths({Loop2{{0, 0}, {20, 0}, {20, 20}, {0, 20}}}, false);
    odd.mesh = std::make_shared<Mesh>(
        extrudeRegionMesh(regionFromPaths({Loop2{{2, 3}, {12, 3}, {12, 9}, {2, 9}}}, false), 0, 4));
    b.ctx.entities["odd"] = odd;
    ASSERT_TRUE(b.run(json{{"id", "g3"}, {"op", "gallery"}, {"of", "odd"}, {"z", 1}}));
    double x0, y0, x1, y1;
    b.ctx.entities.at("g3").profile.bounds(x0, y0, x1, y1);
    EXPECT_NEAR(x0, 2.01, 1e-4);
    EXPECT_NEAR(y0, 3.01, 1e-4);
    EXPECT_NEAR(x1, 11.99, 1e-4);
    EXPECT_NEAR(y1, 8.99, 1e-4);
    expectWatertight(b.body("g3")->mesh);
}

// With no mesh there is no metal to cut a section from, so the profile stands in for it. The given
// height and the 0.01 gap still apply.
TEST(GalleryOp, GivenHeightOnATierWithoutMeshUsesItsOutline) {
    GalleryBuild b;
    Entity flat;
    flat.kind = "solid";
    flat.hollow = true;
    flat.profile = regionFromPaths({Loop2{{0, 0}, {20, 0}, {20, 20}, {0, 20}}}, false);
    b.ctx.entities["t"] = flat;
    ASSERT_TRUE(b.run(gallery({{"z", 2}})));
    const BoundingBox box = b.body("g")->mesh.bbox();
    EXPECT_NEAR(box.min.z, 2, 1e-6);
    EXPECT_NEAR(box.max.z, 2.8, 1e-6);
    EXPECT_NEAR(box.min.x, 0.01, 1e-4);
    EXPECT_NEAR(box.max.x, 19.99, 1e-4);
}

// Unlike the refusals above, a value of the wrong type does not stop the build: the plate is made
// with the default in its place. The run still returns false and registers no entity, so a later
// op cannot name the plate. In all three cases the default plate reaches from 0 to 0.8.
TEST(GalleryOp, WronglyTypedNumberIsReportedAndTheDefaultUsed) {
    const struct {
        const char* key;
        double top;
    } cases[] = {{"thickness", 0.8}, {"z", 0.8}, {"cell", 0.8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        GalleryBuild b;
        b.tier("t", "sq", rect(0, 0, 20, 20));
        EXPECT_FALSE(b.run(gallery({{c.key, "thick"}})));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"parameter '" + std::string(c.key) + "' must be a number"});
        ASSERT_NE(b.body("g"), nullptr);
        EXPECT_NEAR(b.body("g")->mesh.bbox().min.z, 0, 1e-6);
        EXPECT_NEAR(b.body("g")->mesh.bbox().max.z, c.top, 1e-6);
        EXPECT_EQ(b.ctx.entities.count("g"), 0u);
    }
}

// The plate fills the hollow tier's back and fuses with its walls: one
// watertight piece of metal for casting.
TEST(GalleryOp, PlateJoinsItsTierInTheProductionMesh) {
    lendOpFunction("gallery", opGallery);
    const char* recipe = R"({"name": "plate", "metal": "14k_yellow", "ops": [
        {"id": "c", "op": "shape", "type": "circle", "width": 16},
        {"id": "base", "op": "tier", "profile": "c", "thickness": 3, "hollow": {"wall": 0.8, "top": 1.0}},
        {"id": "back", "op": "gallery", "of": "base"}]})";
    json result;
    const std::unique_ptr<Document> doc = buildRecipe(recipe, "", result);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(result.at("errors").empty()) << result.at("errors").dump();
    ASSERT_TRUE(doc->productionOk) << doc->productionStatus;
    expectWatertight(doc->productionMesh);
    // A plate that only touched the walls or floated in the cavity would count as a second shell.
    EXPECT_EQ(doc->productionMesh.shellCount(), 1u);
    // Volumes are kept by op id. Metal shared by the plate and the walls counts once in the union,
    // so the next check compares with the tier alone plus 1 mm³ and not with the sum of both.
    EXPECT_GT(doc->opVolumes.at("back"), 0);
    // The union is the tier plus the plate's metal inside the cavity.
    EXPECT_GT(doc->productionMesh.signedVolume(), doc->opVolumes.at("base") + 1);
}

// The ops reference's example, down to its lettering tiers and the plate
// (the stones do not touch the plate and cost most of the build).
std::unique_ptr<Document> buildExample(bool withPlate, json& result) {
    json recipe = opsReference().at("example");
    json ops = json::array();
    // The kept ops stay in their order, which matters because the gallery may only name an earlier
    // tier.
    for (const json& op : recipe.at("ops")) {
        const std::string name = op.at("op");
        if (name == "text" || name == "tier" || (withPlate && name == "gallery")) ops.push_back(op);
    }
    recipe["ops"] = ops;
    return buildRecipe(recipe.dump(), "", result);
}

TEST(GalleryOp, ReferenceExamplePlateFusesWithTheLetteringTier) {
    lendOpFunction("gallery", opGallery);
    json plain, plated;
    // The same recipe is built with and without the plate, so that the lettering's own shells and
    // volume cancel out in the comparisons below.
    const std::unique_ptr<Document> without = buildExample(false, plain);
    const std::unique_ptr<Document> with = buildExample(true, plated);
    ASSERT_NE(without, nullptr);
    ASSERT_NE(with, nullptr);
    EXPECT_TRUE(plated.at("errors").empty()) << plated.at("errors").dump();
    // A warning may carry no op, so the lookup has a default. Only warnings about the plate
    // itself, "back", count as failures.
    for (const json& r : plated.at("warnings")) EXPECT_NE(r.value("op", ""), "back") << r.dump();
    int cells = 0;
    for (const json& r : plated.at("log"))
        if (r.value("op", "") == "back") cells = r.at("cells").get<int>();
    EXPECT_GT(cells, 20);

    ASSERT_TRUE(without->productionOk) << without->productionStatus;
    ASSERT_TRUE(with->productionOk) << with->productionStatus;
    expectWatertight(with->productionMesh);
    // No loose piece: the plate adds metal to the tier's shells, not a shell.
    EXPECT_EQ(with->productionMesh.shellCount(), without->productionMesh.shellCount());
    // Equal shell counts alone would also hold if the plate were missing, so the volume has to
    // grow by more than 10 mm³.
    EXPECT_GT(with->productionMesh.signedVolume(), without->productionMesh.signedVolume() + 10);
}

}  // namespace
}  // namespace gw
