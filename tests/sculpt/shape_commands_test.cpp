// Shape parts and the new-object commands.
#include "command_fixtures.h"
#include "sculpt/analysis.h"
#include "sculpt/sdf.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace sculpt_fixtures;
using namespace vorlik_sculpt;

// Reads one part from JSON. A reading error comes back as the string alternative: EXPECT_TRUE
// prints it without stopping, and the std::get after it then throws, so a bad part cannot go on
// into the test.
sdf::Part part(const char* text) {
    auto p = sdf::part_from_json(json::parse(text));
    EXPECT_TRUE(std::holds_alternative<sdf::Part>(p)) << std::get<std::string>(p);
    return std::get<sdf::Part>(p);
}

TEST(Shapes, SphereCommandEndToEnd) {
    doc::Document d;
    // No voxel is given, so the command picks one: 0.0625 mm, which puts 160 voxels across the 10
    // mm ball. It is a power of two, so the exact comparison below holds in float and double
    // alike.
    const json r = run(d, R"({"command": "primitive", "shape": "sphere", "radius": 5})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["voxel"].get<double>(), 0.0625);
    EXPECT_EQ(r["object"], "sphere");
    const auto s = analysis::stats(d.objects[0]->mesh);
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(s.shell_count, 1u);
    // 4/3 * pi * 5^3 is 523.6. The half percent allowed, about 2.6 mm3, is for flat triangles that
    // only approximate the curve.
    EXPECT_NEAR(s.volume, 523.6f, 523.6f * 0.005f);
}

TEST(Shapes, Distances) {
    // Distances are positive outside, 0 on the surface and negative inside: here 3 - 2 = 1.
    EXPECT_NEAR(part(R"({"shape": "sphere", "radius": 2})").distance({3, 0, 0}), 1.0f, 1e-6f);
    // Round over half the smallest side rounds by exactly half of it.
    const auto box = part(R"({"shape": "box", "size": [2, 4, 4], "round": 5})");
    // The half sizes are 1, 2 and 2, and the rounding of 5 is held to 1. The point at x = 2 is
    // therefore 1 beyond the face at x = 1.
    EXPECT_NEAR(box.distance({2, 0, 0}), 1.0f, 1e-6f);
    EXPECT_NEAR(box.distance({0, 2, 0}), 0.0f, 1e-6f);  // on a face, past the rounding
    // Taking the radius of 1 off the half sizes leaves a core of 0, 1, 1. The point is (0, 1, 1)
    // away from that core, so the distance is sqrt(2) - 1, about 0.414.
    EXPECT_NEAR(box.distance({0, 2, 2}), std::sqrt(2.0f) - 1.0f, 1e-5f);  // rounded edge, radius 1
    // A capsule whose ends' radii differ by more than their distance is the larger ball.
    const auto cap = part(R"({"shape": "capsule", "a": [0,0,0], "b": [1,0,0], "ra": 1, "rb": 3})");
    // The radii differ by 2 while the ends are 1 apart, so the small ball lies inside the large
    // one. From (1, 0, 0) the point is 5 away, less the radius of 3.
    EXPECT_NEAR(cap.distance({1, 5, 0}), 2.0f, 1e-6f);
    // Both ends coincide, so the segment has no length or direction to project on. The result must
    // still be the plain ball: 3 - 2 = 1.
    EXPECT_NEAR(part(R"({"shape": "bone", "a": [0,0,0], "b": [0,0,0], "radius": 2})").distance({0, 0, 3}), 1.0f,
                1e-6f);
    // "center" shifts the ends as well, to x = 10 and x = 20. The tips are then at 10 - 2 = 8 and
    // 20 + 1 = 21, the two points checked.
    const auto tapered = part(R"({"shape": "capsule", "a": [0,0,0], "b": [10,0,0], "ra": 2, "rb": 1, "center": [10,0,0]})");
    EXPECT_NEAR(tapered.distance({8, 0, 0}), 0.0f, 1e-6f);
    EXPECT_NEAR(tapered.distance({21, 0, 0}), 0.0f, 1e-5f);
    // rotate [90, 0, 0] lays a cylinder along y.
    const auto cyl = part(R"({"shape": "cylinder", "radius": 1, "height": 10, "rotate": [90, 0, 0]})");
    // This point is on the middle of an end cap, half the height of 10 along y. Unturned, the
    // cylinder would have it 4 mm outside its side.
    EXPECT_NEAR(cyl.distance({0, 5, 0}), 0.0f, 1e-5f);
    // On the side wall after the turn; unturned, this point would be 1 mm deep inside.
    EXPECT_NEAR(cyl.distance({0, 0, 1}), 0.0f, 1e-5f);
    // The ring's centre line has radius 3 in the xy plane and the tube adds 1, so x = 4 is the
    // outermost point.
    EXPECT_NEAR(part(R"({"shape": "torus", "major": 3, "minor": 1})").distance({4, 0, 0}), 0.0f, 1e-6f);
    EXPECT_NEAR(part(R"({"shape": "ellipsoid", "radii": [1, 2, 3]})").distance({0, 2, 0}), 0.0f, 1e-6f);
}

TEST(Shapes, BlendsAndOps) {
    // Cut and union are subtract and add; a first subtract part does nothing.
    const auto a = part(R"({"shape": "sphere", "radius": 2, "op": "union"})");
    const auto cut = part(R"({"shape": "sphere", "radius": 1, "op": "cut"})");
    // "cut" is turned into Subtract when the part is read, so evaluation has no separate operation
    // for it.
    EXPECT_EQ(cut.op, sdf::BlendOp::Subtract);
    // Subtracting takes the larger of the first distance and the negated second: max(-2, 1) = 1,
    // so the centre is now outside.
    EXPECT_NEAR(sdf::eval({a, cut}, {0, 0, 0}), 1.0f, 1e-6f);
    // Order matters: a cut acts on what was added before it. With nothing there yet it is skipped,
    // and the sphere added later keeps its full depth of -2.
    EXPECT_NEAR(sdf::eval({cut, a}, {0, 0, 0}), -2.0f, 1e-6f);
    EXPECT_EQ(sdf::eval({}, {0, 0, 0}), sdf::EMPTY);
    // A smooth add sits at most k/4 below the plain minimum.
    const auto b = part(R"({"shape": "sphere", "radius": 1, "center": [2, 0, 0], "smooth": 2})");
    const auto c = part(R"({"shape": "sphere", "radius": 1})");
    // Both surfaces touch at (1, 0, 0), where each distance is 0 and the blend is deepest: 0 - 2/4
    // = -0.5. Only b has a "smooth", so the blend comes from the part being joined, not from the
    // one before it.
    EXPECT_NEAR(sdf::eval({c, b}, {1, 0, 0}), -0.5f, 1e-6f);
}

TEST(Shapes, ReadingFailures) {
    // The messages are compared whole, so a change of wording has to be made here too. Parts,
    // bones and chains are counted from 0. A bone is reported as a capsule, and "rb" without "ra"
    // is not enough. The last case asks for 0.001 and is told 0.002; even at that size 10 mm would
    // take 5000 voxels a side, over the limit of 3000.
    struct Case {
        const char* command;
        const char* error;
    } cases[] = {
        {R"({"command": "primitive", "shape": "sphere"})", "sphere needs \"radius\""},
        {R"({"command": "primitive", "shape": "cylinder", "radius": 1})", "cylinder needs \"height\""},
        {R"({"command": "primitive", "shape": "ellipsoid"})", "ellipsoid needs \"radii\" [x,y,z]"},
        {R"({"command": "primitive", "shape": "bone", "a": 0, "b": 1, "rb": 1})",
         "capsule needs \"radius\" or \"ra\"/\"rb\""},
        {R"({"command": "primitive", "shape": "cone"})",
         "unknown shape cone (sphere, ellipsoid, box, capsule, torus, cylinder)"},
        {R"({"command": "blockout", "parts": [{"shape": "sphere", "radius": 1, "op": "minus"}]})",
         "part 0: unknown op minus (add, subtract, intersect)"},
        {R"({"command": "blockout", "parts": [{"shape": "sphere", "radius": 1, "op": "subtract"}]})",
         "nothing is added"},
        {R"({"command": "blockout", "parts": [{"shape": "sphere", "radius": 1}, {"shape": "sphere", "radius": 1}, {"radius": 1}]})",
         "part 2: part needs \"shape\""},
        {R"({"command": "blockout", "parts": []})", "\"parts\" is empty"},
        {R"({"command": "blockout"})", "needs \"parts\": [shapes]"},
        {R"({"command": "armature", "bones": [{"a": 0, "b": [0, 0, 2], "rb": 1}]})", "bone 0 needs \"radius\""},
        {R"({"command": "armature", "chains": [{"points": [[0, 0, 0]], "radii": 1}]})",
         "chain 0 needs 2 or more points and one radius per point"},
        {R"({"command": "armature", "chains": [{"points": [[0, 0, 0], [1, 0, 0]], "radii": [1]}]})",
         "chain 0 needs 2 or more points and one radius per point"},
        {R"({"command": "armature"})", "needs \"bones\" or \"chains\""},
        {R"({"command": "primitive", "shape": "sphere", "radius": 5, "voxel": 0.001})",
         "voxel 0.002 mm is too fine for an object 10.0 mm across (at most 3000 voxels a side)"},
    };
    for (const Case& c : cases) {
        // A new document for each case, so that the count of 0 objects below shows that this very
        // command added nothing before it failed.
        doc::Document d;
        const json r = run(d, c.command);
        EXPECT_EQ(r["ok"], false) << c.command;
        EXPECT_EQ(r["error"], c.error) << c.command;
        EXPECT_EQ(d.objects.size(), 0u);
    }
}

// The default comes from the mean radius: (1 + 2) / 2 = 1.5, and a third of that is 0.5.
TEST(Shapes, ArmatureBlendsByAThirdOfTheMeanRadius) {
    // Radii 1 and 2: a default blend of 0.5 mm, and none with smooth -1.
    const char* two = R"({"command": "armature", "bones": [{"a": [0,0,0], "b": [4,0,0], "radius": 1},
                                                          {"a": [4,0,0], "b": [4,6,0], "radius": 2}]%s})";
    char buf[512];
    // The tail replaces %s just before the closing brace: nothing for the default blend, then a
    // "smooth" field for the sharp version. Another % in the text would be taken as a format too.
    std::snprintf(buf, sizeof buf, two, "");
    doc::Document d;
    const json blended = run(d, buf);
    ASSERT_EQ(blended["ok"], true) << blended.dump();
    std::snprintf(buf, sizeof buf, two, R"(, "smooth": -1)");
    // Run in the same document, this adds a second object. Index 0 is the blended one and index 1
    // the sharp one, which the volumes below rely on.
    const json sharp = run(d, buf);
    ASSERT_EQ(sharp["ok"], true) << sharp.dump();
    const float vb = analysis::stats(d.objects[0]->mesh).volume, vs = analysis::stats(d.objects[1]->mesh).volume;
    EXPECT_GT(vb, vs);  // the fillet adds material
    EXPECT_TRUE(analysis::stats(d.objects[0]->mesh).closed());
    // The same parts by hand: the blend is 0.5.
    sdf::Part a, b;
    // The fields are the two ends and then the two radii. A bone has one radius, so it is given
    // twice.
    a.shape = sdf::Capsule{{0, 0, 0}, {4, 0, 0}, 1, 1};
    b.shape = sdf::Capsule{{4, 0, 0}, {4, 6, 0}, 2, 2};
    a.smooth = b.smooth = 0.5f;
    const Vec3 p{2.5f, 1.5f, 0};
    EXPECT_NEAR(sdf::eval({a, b}, p), sdf::blend_add(a.distance(p), b.distance(p), 0.5f), 1e-6f);
}

TEST(Shapes, CutAndUnionMeshes) {
    doc::Document d;
    // The cylinder is 6 high against a box of 4, so it sticks out 1 mm at both ends and leaves no
    // thin skin over the hole.
    const json r = run(d, R"({"command": "blockout", "parts": [
        {"shape": "box", "size": 4},
        {"shape": "cylinder", "radius": 1, "height": 6, "op": "cut"}], "name": "ring"})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    const auto s = analysis::stats(d.objects[0]->mesh);
    EXPECT_TRUE(s.closed());
    // The hole takes pi * 1^2 * 4, about 12.6, from 64 and leaves about 51.4. Only the 4 mm inside
    // the box count, not the cylinder's full 6.
    EXPECT_NEAR(s.volume, 64.0f - 3.14159f * 4.0f, 1.0f);
    EXPECT_EQ(d.objects[0]->name, "ring");
}

}  // namespace

namespace {

// A block of the shapes' field leaves out the parts too far off to change
// it, and still holds, to the bit, the value of all the parts at every
// sample: for plain and blended adds in any order, cuts and intersections
// between them, shapes with an estimated distance, turned shapes and sizes
// no one would give.
TEST(ShapeField, BlocksHoldTheValueOfEveryPart) {
    // Reads a JSON array of parts and keeps their order, since cuts and intersections depend on
    // what comes before them.
    const auto parts_of = [](const std::string& text) {
        std::vector<vorlik_sculpt::sdf::Part> parts;
        for (const auto& p : nlohmann::json::parse(text)) {
            auto part = vorlik_sculpt::sdf::part_from_json(p);
            EXPECT_TRUE(std::holds_alternative<vorlik_sculpt::sdf::Part>(part)) << p.dump();
            parts.push_back(std::get<vorlik_sculpt::sdf::Part>(part));
        }
        return parts;
    };
    // Sixty overlapping spheres of radius 0.6 at x = 0, 0.5, up to 29.5. Most are far from any one
    // block, which gives the field much to leave out.
    std::string line = "[";
    for (int i = 0; i < 60; ++i) line += std::string(i ? "," : "") + R"({"shape":"sphere","radius":0.6,"center":[)" +
                                          std::to_string(i * 0.5) + ",0,0]}";
    line += "]";
    // The same row from the far end, now with a blend of 0.3. Leaving out parts must not depend on
    // their order, and a blended part can change values a little beyond its own surface.
    std::string backwards = "[";
    for (int i = 59; i >= 0; --i) backwards += std::string(i < 59 ? "," : "") +
                                               R"({"shape":"sphere","radius":0.6,"smooth":0.3,"center":[)" +
                                               std::to_string(i * 0.5) + ",0,0]}";
    backwards += "]";
    const std::string cases[] = {
        line,
        backwards,
        R"([{"shape":"box","size":[4,2,2],"round":0.3},{"shape":"sphere","radius":1,"center":[9,0,0],"smooth":2},
            {"shape":"torus","major":2,"minor":0.4,"center":[20,0,0],"rotate":[30,10,0]},
            {"shape":"sphere","radius":0.8,"center":[1.5,0,0],"op":"subtract","smooth":0.2},
            {"shape":"cylinder","radius":1,"height":3,"center":[14,0,0]},
            {"shape":"capsule","a":[0,0,0],"b":[0,0,6],"ra":1,"rb":0.4,"center":[25,0,0]}])",
        R"([{"shape":"ellipsoid","radii":[3,1,1]},{"shape":"sphere","radius":1,"center":[12,0,0]},
            {"shape":"sphere","radius":-1,"center":[24,0,0]},{"shape":"box","size":[1,1,1],"round":-0.5,"center":[6,0,0]},
            {"shape":"sphere","radius":1,"center":[18,0,0]},
            {"shape":"box","size":[40,3,3],"center":[12,0,0],"op":"intersect","smooth":0.5},
            {"shape":"sphere","radius":0.5,"center":[30,0,0]}])",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 120));
        const auto parts = parts_of(text);
        const vorlik_sculpt::voxel::SdfField field(parts);
        // The fine step makes blocks smaller than the gaps between the distant shapes; the coarse
        // one spreads the 8 samples of a side over 2.59 mm, across several spheres of the row.
        for (const float v : {0.1f, 0.37f}) {
            std::size_t samples = 0;
            // Every block of the shapes' box and a little beyond, not only
            // the ones near the surface.
            const auto box = vorlik_sculpt::sdf::added_bounds(parts);
            // The bounds are optional, so they have to be checked before box is dereferenced.
            ASSERT_TRUE(box);
            const Vec3 grow = Vec3::splat(3.0f * v + 1.0f);
            EXPECT_FALSE(field.candidates(v).empty());
            // The margin is 3 * 0.1 + 1 = 1.3 mm for the fine step and 2.11 mm for the coarse one.
            for (const auto& key : vorlik_sculpt::voxel::blocks_in(box->first - grow, box->second + grow, v)) {
                const auto values = field.block(key, v);
                for (int z = 0; z < 8; ++z)
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x) {
                            const Vec3 p = vorlik_sculpt::voxel::sample_point(key, x, y, z, v);
                            // The reference walks through the whole list of parts at the same
                            // point, with nothing left out.
                            const float want = vorlik_sculpt::sdf::eval(parts, p);
                            // Samples are stored with x running fastest, then y, then z: (1, 2, 3)
                            // is at 3 * 64 + 2 * 8 + 1 = 209.
                            const float got = values[std::size_t(z * 64 + y * 8 + x)];
                            // No tolerance is allowed. NaN is never equal to itself, so a NaN on
                            // both sides has to be accepted separately.
                            ASSERT_TRUE(got == want || (std::isnan(got) && std::isnan(want)))
                                << "at " << p.x << " " << p.y << " " << p.z << ": " << got << " != " << want;
                            ++samples;
                        }
            }
            // Without this, an empty list of blocks would pass with nothing compared.
            EXPECT_GT(samples, 0u) << v;
        }
    }
}

}  // namespace
