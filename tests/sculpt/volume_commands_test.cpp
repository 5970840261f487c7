// The mesh distance field and the commands that rebuild objects through it.
#include "command_fixtures.h"
#include "sculpt/analysis.h"
#include "sculpt/mesh_field.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace sculpt_fixtures;
using namespace vorlik_sculpt;

constexpr float kPi = 3.14159265f;

analysis::Stats stats_of(const doc::Document& d, std::size_t i) { return analysis::stats(d.objects[i]->mesh); }

// Mean distance of the vertices from the origin.
float mean_radius(const Mesh& m) {
    // Summed in double so that adding thousands of small lengths loses little. A mesh without
    // vertices gives 0 / 0, a NaN, which no EXPECT_NEAR accepts.
    double s = 0;
    for (const Vec3& p : m.positions) s += length(p);
    return float(s / double(m.positions.size()));
}

// One point for each region of a triangle: the three corners, the three edges and the inside. (2,
// 2, 0) lies beyond the long edge and drops to its middle (1, 1, 0); the last point is straight
// above the face and only loses its z.
TEST(MeshField, ClosestOnTriangleRegions) {
    const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    struct Case {
        Vec3 p, want;
    } cases[] = {
        {{-1, -1, 1}, a}, {{3, -1, 0}, b}, {{-1, 3, 0}, c}, {{1, -1, 0}, {1, 0, 0}},
        {{-1, 1, 0}, {0, 1, 0}}, {{2, 2, 0}, {1, 1, 0}}, {{0.5f, 0.5f, 3}, {0.5f, 0.5f, 0}},
    };
    for (const Case& k : cases) {
        const Vec3 q = voxel::closest_on_triangle(k.p, a, b, c);
        EXPECT_NEAR(q.x, k.want.x, 1e-6f);
        EXPECT_NEAR(q.y, k.want.y, 1e-6f);
        EXPECT_NEAR(q.z, k.want.z, 1e-6f);
    }
}

TEST(MeshField, ColumnsThroughSharedEdgesAndCornersAreCountedOnce) {
    // A cube whose edges and corners lie exactly on sample columns: every
    // column crosses it an even number of times.
    const Mesh cube = box({-1, -1, -1}, {1, 1, 1});
    for (float v : {0.5f, 0.25f, 1.0f / 3.0f}) {
        // Columns sit a hair off the lattice; put the cube's edges on them.
        const float ox = 0.0007137f * v, oy = 0.0004193f * v;
        // The box is moved by the same small offsets, about 0.00036 and 0.00021 mm at v = 0.5, so
        // that its upright edges meet the columns exactly.
        Mesh shifted = box({-1 + ox, -1 + oy, -1}, {1 + ox, 1 + oy, 1});
        const voxel::MeshField f(shifted, v, 0.0f);
        // A column counts as open when it crosses the surface an odd number of times. Counting a
        // shared edge twice, or not at all, would show up here.
        EXPECT_EQ(f.open_columns(), 0u) << v;
        const voxel::MeshField g(cube, v, 0.0f);
        EXPECT_EQ(g.open_columns(), 0u) << v;
    }
    // Lines exactly through a shared edge or a shared corner: a fan of
    // triangles round the origin, faced up and (reversed) faced down.
    const Vec3 ring[6] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}};
    // The first line goes through the corner common to all six triangles, the others through a
    // spoke. A test that counted edges as inside would find 6 hits at the corner and 2 on a spoke;
    // one that left edges out would find none.
    const double lines[][2] = {{0, 0}, {0.5, 0.5}, {0.5, 0}, {0, 0.5}, {-0.5, 0}, {0, -0.5}, {-0.5, -0.5}, {0.25, 0.25}};
    for (bool down : {false, true})
        for (const auto& line : lines) {
            int hits = 0;
            for (int i = 0; i < 6; ++i) {
                Vec3 tri[3] = {{0, 0, 0}, ring[i], ring[(i + 1) % 6]};
                // Swapping two corners turns the triangle over. The rule for edges must give one
                // hit whichever way the fan faces.
                if (down) std::swap(tri[1], tri[2]);
                double z;
                // The bool adds 0 or 1. z receives the height of the crossing, which is not needed
                // here.
                hits += voxel::column_crosses(tri, line[0], line[1], z);
            }
            EXPECT_EQ(hits, 1) << line[0] << " " << line[1] << (down ? " down" : " up");
        }
    // A finely split square whose inner edges and corners meet columns.
    std::vector<Vec3> p;
    std::vector<Triangle> t;
    const int n = 4;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) p.push_back({float(i) * 0.25f, float(j) * 0.25f, 0});
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // q is the lower left corner of a square in rows of n + 1 = 5 points. For q = 0 the
            // corners are 0, 1, 6 and 5, split along the diagonal from 0 to 6.
            const std::uint32_t q = std::uint32_t(j * (n + 1) + i);
            t.push_back({q, q + 1, q + n + 2});
            t.push_back({q, q + n + 2, q + n + 1});
        }
    const Mesh sheet(std::move(p), std::move(t));
    // Column offsets of 0 would put every column on a corner; at v = 0.25 the
    // offsets are tiny and the count must be one crossing per covered column.
    const voxel::MeshField f(sheet, 0.25f, 0.0f);
    // The sheet is 1 x 1, so at 0.25 there are 4 covered columns each way. The small offset pushes
    // the column at 1.0 just off the sheet, which gives 16 and not 25.
    EXPECT_EQ(f.open_columns(), 16u);  // an open sheet: each column crossed once
}

TEST(MeshField, WideMeshesBinTheirTrianglesAlikeEachBlock) {
    // Two boxes 800 mm apart span far too many blocks to number them all;
    // the blocks round the first box hold the same triangles and values as
    // the first box alone, whose few blocks are numbered densely.
    const float v = 0.05f;
    // Uneven upper sides keep the box from being symmetric, so mixed up axes would change the
    // values.
    const Mesh one = box({-1, -1, -1}, {1, 0.7f, 1.3f});
    Mesh two = one;
    two.append(box({800, 801, 802}, {801, 802, 803}));
    const voxel::MeshField alone(one, v, 3 * v), wide(two, v, 3 * v);
    std::vector<voxel::BlockKey> keys = alone.candidates(v), near;
    // A block is 8 samples of 0.05, so 0.4 mm wide. The second box starts near block 800 / 0.4 =
    // 2000 in x, and 1000 parts the two groups cleanly.
    for (const voxel::BlockKey& k : wide.candidates(v))
        if (k.x < 1000) near.push_back(k);
    // Two empty lists would be equal as well, so there must be blocks to compare.
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(near, keys);  // in key order on both paths
    // Values are compared exactly: the distant box must not change even the last bit near the
    // first one.
    for (const voxel::BlockKey& k : keys) EXPECT_EQ(alone.block(k, v), wide.block(k, v));
    // The total is the sum of the two boxes taken alone, so no blocks appear in the long gap
    // between them.
    EXPECT_EQ(wide.candidates(v).size(), keys.size() + voxel::MeshField(box({800, 801, 802}, {801, 802, 803}), v, 3 * v).candidates(v).size());
}

TEST(MeshField, InvertedAndOverlappingShellsAreOneSolid) {
    Mesh inward = box({0, 0, 0}, {2, 2, 2});
    // Swapping two corners of each triangle makes the whole box face inwards, as if it were a
    // hole. It must still come out as a solid of 2^3 = 8 mm3.
    for (auto& tri : inward.triangles) std::swap(tri[1], tri[2]);
    Mesh two = box({0, 0, 0}, {2, 2, 2});
    two.append(box({1, 1, 1}, {3, 3, 3}));
    const float v = 0.1f;
    // remesh returns the new mesh and the number of open columns; 0 means that no holes were
    // found.
    const auto [a, oa] = voxel::remesh(inward, v);
    EXPECT_EQ(oa, 0u);
    EXPECT_NEAR(analysis::stats(a).volume, 8.0f, 0.3f);
    const auto [b, ob] = voxel::remesh(two, v);
    EXPECT_EQ(ob, 0u);
    const auto s = analysis::stats(b);
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(s.shell_count, 1u);
    // The boxes share a cube of 1 mm, which counts once: 8 + 8 - 1 = 15. With a single shell, no
    // walls are left over inside.
    EXPECT_NEAR(s.volume, 15.0f, 0.5f);
}

TEST(VolumeCommands, RemeshWarnsAboutAnOpenTop) {
    Mesh open = box({0, 0, 0}, {2, 2, 2});
    // Drop the two top triangles (z = 2 face).
    std::vector<Triangle> kept;
    // A triangle goes only if all three corners are on top; side triangles with one or two corners
    // at z = 2 stay. The exact comparison works because the corners are the numbers given to
    // box().
    for (const auto& tri : open.triangles)
        if (!(open.positions[tri[0]].z == 2 && open.positions[tri[1]].z == 2 && open.positions[tri[2]].z == 2))
            kept.push_back(tri);
    doc::Document d;
    d.add("cup", Mesh(open.positions, kept));
    const json r = run(d, R"({"command": "remesh", "voxel": 0.1})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    const std::string w = r["warning"];
    // rfind from position 0 tests how the text starts. The count that follows is left unchecked.
    EXPECT_EQ(w.rfind("the mesh had holes (", 0), 0u) << w;
    EXPECT_NE(w.find(" open columns): the remesh may show streaks; close it with add_shapes or remesh a closed copy"),
              std::string::npos);
    // The voxel is kept as a float, so the reply holds 0.1f widened to double, which is not quite
    // 0.1.
    EXPECT_EQ(r["voxel"].get<double>(), double(0.1f));

    // The same box with its top on must give no warning, or the check above would prove little.
    doc::Document c;
    c.add("cube", box({0, 0, 0}, {2, 2, 2}));
    const json rc = run(c, R"({"command": "remesh", "voxel": 0.1})");
    EXPECT_FALSE(rc.contains("warning"));
    EXPECT_TRUE(stats_of(c, 0).closed());
}

TEST(VolumeCommands, RemeshDropsCrumbsUnlessKept) {
    // Remeshing replaces the object, so each run needs its own document. The crumb is a 0.3 mm
    // cube, 6 voxels wide at 0.05: it is large enough to survive the remesh itself, and goes only
    // because crumbs are dropped.
    auto make = [] {
        doc::Document d;
        Mesh m = box({0, 0, 0}, {4, 4, 4});
        m.append(box({6, 0, 0}, {6.3f, 0.3f, 0.3f}));
        d.add("piece", std::move(m));
        return d;
    };
    doc::Document d = make();
    const json r = run(d, R"({"command": "remesh", "voxel": 0.05})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["crumbs_dropped"], 1);
    EXPECT_EQ(stats_of(d, 0).shell_count, 1u);
    doc::Document k = make();
    const json rk = run(k, R"({"command": "remesh", "voxel": 0.05, "keep_crumbs": true})");
    EXPECT_FALSE(rk.contains("crumbs_dropped"));
    EXPECT_EQ(stats_of(k, 0).shell_count, 2u);
}

TEST(VolumeCommands, Failures) {
    // "a" is added last and is therefore the target, which is why naming it in "with" leaves no
    // other object. Op "cut" passes as a subtract, while "minus" is unknown. The refused wall of
    // 0.1 mm would need two voxels across it, so 0.05 is the limit and 0.08 is too coarse.
    struct Case {
        const char* command;
        const char* error;
    } cases[] = {
        {R"({"command": "boolean", "with": ["b"], "op": "minus"})", "op minus: union, subtract or intersect"},
        {R"({"command": "boolean", "with": ["b"]})", "needs \"op\": union, subtract or intersect"},
        {R"({"command": "boolean", "op": "cut"})", "needs \"with\": [object names]"},
        {R"({"command": "boolean", "op": "cut", "with": []})", "\"with\" names other objects"},
        {R"({"command": "boolean", "op": "cut", "with": ["a"]})", "\"with\" names other objects"},
        {R"({"command": "boolean", "op": "cut", "with": ["ghost"]})", "no object \"ghost\""},
        {R"({"command": "boolean", "op": "cut", "with": [3]})", "no object 3"},
        {R"({"command": "thicken"})", "needs \"amount\" in mm"},
        {R"({"command": "hollow"})", "needs \"thickness\" in mm"},
        {R"({"command": "hollow", "thickness": 0})", "thickness must be more than 0"},
        {R"({"command": "hollow", "thickness": 0.1, "voxel": 0.08})", "a 0.1 mm wall needs a voxel of 0.05 mm or less"},
        {R"({"command": "hollow", "thickness": 1, "holes": [{"diameter": 1}]})", "hole 0 needs \"center\""},
        {R"({"command": "hollow", "thickness": 1, "holes": [{"center": 0}]})", "hole 0 needs \"diameter\""},
        {R"({"command": "symmetrize", "axis": "X"})", "axis X: x, y or z"},
        {R"({"command": "symmetrize", "axis": "xy"})", "axis xy: x, y or z"},
        {R"({"command": "symmetrize", "keep": "left"})", "keep left: positive or negative"},
        {R"({"command": "add_shapes", "parts": [{"shape": "sphere"}]})", "part 0: sphere needs \"radius\""},
    };
    for (const Case& c : cases) {
        doc::Document d;
        d.add("b", box({2, 0, 0}, {3, 1, 1}));
        d.add("a", box({0, 0, 0}, {1, 1, 1}));
        const json r = run(d, c.command);
        EXPECT_EQ(r["ok"], false) << c.command;
        EXPECT_EQ(r["error"], c.error) << c.command;
        EXPECT_EQ(d.objects.size(), 2u);
        // A plain box has 12 triangles, so any rebuild of the target before the failure would show
        // here.
        EXPECT_EQ(d.objects[1]->mesh.triangle_count(), 12u);
    }
}

TEST(VolumeCommands, BooleanCutsAndRemovesOnce) {
    doc::Document d;
    // The tool reaches 1 mm past the block below and above, so the cut goes right through. It is
    // added first, which gives it index 0.
    d.add("tool", box({1, 1, -1}, {3, 3, 3}));
    d.add("block", box({0, 0, 0}, {4, 4, 2}));
    // The tool named twice (by name and by index) is used and removed once.
    const json r = run(d, R"({"command": "boolean", "op": "cut", "with": ["tool", "0"], "voxel": 0.1})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(d.objects[0]->name, "block");
    // Removing the tool moves the block from index 1 to 0, and the active index must move with it.
    EXPECT_EQ(d.active, std::optional<std::size_t>(0));
    const auto s = stats_of(d, 0);
    EXPECT_TRUE(s.closed());
    // Only the part inside the block counts: 2 x 2 x 2 = 8, from a block of 4 x 4 x 2 = 32.
    EXPECT_NEAR(s.volume, 32.0f - 8.0f, 0.6f);

    doc::Document u;
    u.add("a", box({0, 0, 0}, {2, 2, 2}));
    u.add("b", box({1, 0, 0}, {3, 2, 2}));
    // "add" works as a union and "keep" leaves the tool in the document. The target is named
    // because "b", added last, would otherwise be it.
    const json ru = run(u, R"({"command": "boolean", "op": "add", "with": ["b"], "keep": true, "object": "a", "voxel": 0.1})");
    ASSERT_EQ(ru["ok"], true) << ru.dump();
    EXPECT_EQ(u.objects.size(), 2u);
    // The boxes overlap by 1 x 2 x 2 = 4, so the union is 8 + 8 - 4 = 12.
    EXPECT_NEAR(stats_of(u, 0).volume, 12.0f, 0.5f);
}

TEST(VolumeCommands, ThickenMovesTheSurface) {
    // A positive amount moves the surface outwards and a negative one inwards, by the full amount:
    // 5 becomes 5.2 or 4.8.
    for (const auto& [amount, want] : {std::pair{0.2f, 5.2f}, std::pair{-0.2f, 4.8f}}) {
        doc::Document d;
        ASSERT_EQ(run(d, R"({"command": "primitive", "shape": "sphere", "radius": 5, "voxel": 0.1})")["ok"], true);
        json c = {{"command", "thicken"}, {"amount", amount}};
        const json r = run(d, c.dump().c_str());
        ASSERT_EQ(r["ok"], true) << r.dump();
        // Half a voxel of 0.1 is allowed. That is a quarter of the move, so an unchanged surface
        // still fails.
        EXPECT_NEAR(mean_radius(d.objects[0]->mesh), want, 0.05f);
    }
}

TEST(VolumeCommands, HollowLeavesACavityAndDrainHoleOpensIt) {
    doc::Document d;
    ASSERT_EQ(run(d, R"({"command": "primitive", "shape": "sphere", "radius": 5, "voxel": 0.2})")["ok"], true);
    const float solid = stats_of(d, 0).volume;
    // A copy, so that the version with a drain hole further down can start again from the same
    // solid ball.
    doc::Document h = d;
    const json r = run(h, R"({"command": "hollow", "thickness": 1})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The reply is rounded to hundredths, so the expected volume is rounded the same way before
    // the exact comparison.
    EXPECT_EQ(r["volume_before_mm3"].get<double>(), std::round(double(solid) * 100.0) / 100.0);
    const auto s = stats_of(h, 0);
    EXPECT_EQ(s.shell_count, 2u);  // outer skin and cavity
    // The wall grows inwards: the outside stays at radius 5 and the cavity has radius 4, hence 125
    // - 64. That makes about 255.5 mm3.
    EXPECT_NEAR(s.volume, 4.0f / 3.0f * kPi * (125.0f - 64.0f), 8.0f);
    // A drain hole at the bottom joins cavity and outside into one shell.
    doc::Document o = d;
    const json ro = run(o, R"({"command": "hollow", "thickness": 1, "holes": [{"center": [0, 0, -5], "diameter": 1}]})");
    ASSERT_EQ(ro["ok"], true) << ro.dump();
    EXPECT_EQ(stats_of(o, 0).shell_count, 1u);
    // A drain hole is not an open edge: its wall joins the outer skin to the cavity, so the
    // surface has no gaps.
    EXPECT_TRUE(stats_of(o, 0).closed());
}

TEST(VolumeCommands, SymmetrizeAndAddShapes) {
    doc::Document d;
    d.add("lopsided", box({-1, -1, -1}, {3, 1, 1}));
    // Without an axis the mirror plane is x = 0, not the middle of the object. The positive side,
    // 0..3, is kept and mirrored, so the result runs from -3 to 3 and the old end at -1 is gone.
    const json r = run(d, R"({"command": "symmetrize", "keep": "+", "voxel": 0.1})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    const auto b = d.objects[0]->mesh.bounds();
    EXPECT_NEAR(b->min.x, -3.0f, 0.1f);
    EXPECT_NEAR(b->max.x, 3.0f, 0.1f);

    doc::Document a;
    a.add("plate", box({-2, -2, 0}, {2, 2, 1}));
    // The parts are applied to the existing object, so a list with only a subtract is allowed
    // here. The cylinder runs from z = -2 to 2 and passes right through the plate at 0..1.
    const json ra = run(a, R"({"command": "add_shapes", "voxel": 0.05,
        "parts": [{"shape": "cylinder", "radius": 0.5, "height": 4, "op": "subtract"}]})");
    ASSERT_EQ(ra["ok"], true) << ra.dump();
    const auto s = stats_of(a, 0);
    EXPECT_TRUE(s.closed());
    // The hole takes pi * 0.5^2 * 1, about 0.79, from the 16 mm3 plate.
    EXPECT_NEAR(s.volume, 16.0f - kPi * 0.25f, 0.3f);
    EXPECT_FALSE(a.objects[0]->mesh.raycast({0, 0, 5}, {0, 0, -1}).has_value());  // drilled through
}

}  // namespace
