// transform, scale_to and place.
#include <gtest/gtest.h>

#include "tests/sculpt/command_fixtures.h"

namespace {

using namespace sculpt_fixtures;
using vorlik_sculpt::doc::Document;

// Compares two points axis by axis within 1e-5, for results that go through rounding; what names
// the case in the failure message.
void expect_near(Vec3 a, Vec3 b, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

// The centre is kept away from the origin so that a turn about the wrong point shows. Vertex 0
// starts at (6, 6, 7): a quarter turn about z through the centre takes it to (5, 7, 7), but
// through the origin it would go to (-6, 6, 7).
TEST(SculptTransform, RotatesAboutTheCentreInAxisOrder) {
    const Vec3 c(5, 6, 7);
    // The two [90, 0, 90] cases fix the order as x before z. Were z turned first, +y would go to
    // -x and the turn about x would leave it there, instead of landing on +z.
    struct Case {
        const char* rotate;
        int vertex;  // of the octahedron
        Vec3 lands;  // relative to the centre
    } cases[] = {
        {"[90, 0, 0]", 2, {0, 0, 1}},   // +y to +z
        {"[0, 0, 90]", 0, {0, 1, 0}},   // +x to +y
        {"[90, 0, 90]", 2, {0, 0, 1}},  // +y to +z about x; the z turn keeps it
        {"[90, 0, 90]", 0, {0, 1, 0}},  // +x stays about x, then to +y
        {"[0, 90, 0]", 4, {1, 0, 0}},   // +z to +x
        {"[0, 0, -270]", 0, {0, 1, 0}},
        {"[0, 0, 45]", 0, {0.70710677f, 0.70710677f, 0}},
    };
    for (const Case& k : cases) {
        Document d;
        d.add("o", octahedron(c, 1));
        const std::string command = std::string(R"({"command": "transform", "rotate": )") + k.rotate + "}";
        ASSERT_EQ(run(d, command.c_str())["ok"], true);
        // Taking the centre off again makes the result comparable with the unit directions in the
        // table. The vertex numbers rely on octahedron() giving +x, +y and +z as 0, 2 and 4.
        const Vec3 landed = d.objects[0]->mesh.positions[k.vertex] - c;
        expect_near(landed, k.lands, k.rotate);
        // Quarter turns are exact.
        if (std::string(k.rotate).find("45") == std::string::npos) EXPECT_EQ(landed, k.lands) << k.rotate;
    }
    // One number turns about all three axes.
    Document one, three;
    // Two equal documents, one turned by a single number and one by the written out triple; the
    // positions must match exactly.
    one.add("o", octahedron(c, 1));
    three.add("o", octahedron(c, 1));
    ASSERT_EQ(run(one, R"({"command": "transform", "rotate": 90})")["ok"], true);
    ASSERT_EQ(run(three, R"({"command": "transform", "rotate": [90, 90, 90]})")["ok"], true);
    EXPECT_EQ(one.objects[0]->mesh.positions, three.objects[0]->mesh.positions);
    // +y goes to +z about x, on to +x about y, and back to +y about z.
    expect_near(one.objects[0]->mesh.positions[2] - c, Vec3(0, 1, 0), "[90, 90, 90] keeps +y");
}

// The steps build on one another, so each expected box starts from the one before: 1..3 moves to
// 3..5, doubles about its centre 4 to 2..6, then halves about the origin to 1..3.
TEST(SculptTransform, TranslatesScalesAndMirrors) {
    Document d;
    d.add("o", box({1, 1, 1}, {3, 3, 3}));
    ASSERT_EQ(run(d, R"({"command": "transform", "translate": 2})")["ok"], true);
    EXPECT_EQ(d.objects[0]->mesh.bounds()->min, Vec3(3, 3, 3));
    ASSERT_EQ(run(d, R"({"command": "transform", "scale": 2})")["ok"], true);
    EXPECT_EQ(d.objects[0]->mesh.bounds()->min, Vec3(2, 2, 2));
    EXPECT_EQ(d.objects[0]->mesh.bounds()->max, Vec3(6, 6, 6));
    ASSERT_EQ(run(d, R"({"command": "transform", "scale": 0.5, "about": "origin"})")["ok"], true);
    EXPECT_EQ(d.objects[0]->mesh.bounds()->min, Vec3(1, 1, 1));
    EXPECT_EQ(d.objects[0]->mesh.bounds()->max, Vec3(3, 3, 3));

    // A copy taken before the mirroring, since the command changes the order of the corners.
    const auto corners = d.objects[0]->mesh.triangles;
    const json mirrored = run(d, R"({"command": "transform", "scale": [-1, 1, 1]})");
    ASSERT_EQ(mirrored["ok"], true);
    EXPECT_EQ(d.objects[0]->mesh.bounds()->min, Vec3(1, 1, 1));
    // Mirroring one axis turns the triangles inside out. Swapping the last two corners turns them
    // back, and the first corner stays where it was.
    EXPECT_EQ(d.objects[0]->mesh.triangles[0], (vorlik_sculpt::mesh::Triangle{corners[0][0], corners[0][2], corners[0][1]}));
    EXPECT_GT(mirrored["volume_mm3"].get<double>(), 0.0);  // faces still outward
    EXPECT_EQ(mirrored["object"], "o");
}

// An empty transform leaves the positions as they were but still goes on the undo stack, and undo
// answers with the name of the command it took back.
TEST(SculptTransform, NoParametersStillCountsAsAChange) {
    Document d;
    d.add("o", box({1, 1, 1}, {3, 3, 3}));
    const auto positions = d.objects[0]->mesh.positions;
    ASSERT_EQ(run(d, R"({"command": "transform"})")["ok"], true);
    EXPECT_EQ(d.objects[0]->mesh.positions, positions);
    EXPECT_EQ(run(d, R"({"command": "undo"})")["undone"], "transform");
}

TEST(SculptTransform, Refusals) {
    // One zero axis is enough to refuse a scale, and 0.0000001 counts as zero as well. 1e39 is
    // more than a float can hold, yet it gets the same answer as other moves that go too far. Axis
    // names are case sensitive, and a size given as text is not read as a number.
    struct Case {
        const char* command;
        const char* error;
    } cases[] = {
        {R"({"command": "transform", "scale": [1, 0, 1]})", "scale cannot be 0"},
        {R"({"command": "transform", "scale": [-2, 0, 1]})", "scale cannot be 0"},
        {R"({"command": "transform", "scale": 0.0000001})", "scale cannot be 0"},
        {R"({"command": "transform", "translate": [0, 0, 2e6]})", "that would take the object beyond 1e6 mm"},
        {R"({"command": "transform", "scale": 1e38, "about": "origin"})", "that would take the object beyond 1e6 mm"},
        {R"({"command": "transform", "translate": 1e39})", "that would take the object beyond 1e6 mm"},
        {R"({"command": "scale_to", "size": 1e30})", "that would take the object beyond 1e6 mm"},
        {R"({"command": "scale_to"})", "needs \"size\" in mm"},
        {R"({"command": "scale_to", "size": "10"})", "needs \"size\" in mm"},
        {R"({"command": "scale_to", "size": 10, "axis": "X"})", "axis X: x, y, z or max"},
        {R"({"command": "scale_to", "size": 0})", "nothing to scale"},
        {R"({"command": "scale_to", "size": -1})", "nothing to scale"},
        {R"({"command": "place", "object": 2})", "no object 2"},
    };
    for (const Case& c : cases) {
        Document d;
        d.add("o", box({1, 1, 1}, {3, 3, 3}));
        const auto object = d.objects[0];
        // The whole reply is compared, so a refusal may carry no fields besides "error" and "ok".
        EXPECT_EQ(run(d, c.command), (json{{"error", c.error}, {"ok", false}})) << c.command;
        // The document must still hold the very same object, not an equal copy put in its place.
        EXPECT_EQ(d.objects[0], object);
        EXPECT_EQ(d.objects[0]->mesh.bounds()->max, Vec3(3, 3, 3));
        // A refused command must not leave an undo step, or the next undo would appear to do
        // nothing.
        EXPECT_TRUE(d.undo_stack.empty());
    }
    // A flat disc has no height to scale, and an empty object nothing at all.
    Document d;
    // The default axis is z, where this box has an extent of 0, so there is no factor that could
    // reach 3 mm.
    d.add("flat", box({0, 0, 0}, {4, 4, 0}));
    EXPECT_EQ(run(d, R"({"command": "scale_to", "size": 3})")["error"], "nothing to scale");
    // The object added last is the one that commands without an "object" act on, so the loop below
    // reaches the empty one and not the disc.
    d.add("empty", Mesh());
    for (const char* c : {R"({"command": "transform"})", R"({"command": "scale_to", "size": 3})", R"({"command": "place"})"})
        EXPECT_EQ(run(d, c)["error"], "the object is empty") << c;
    EXPECT_EQ(run(d, R"({"command": "scale_to"})")["error"], "needs \"size\" in mm");  // before the box
}

TEST(SculptTransform, ScaleToAnExtent) {
    // The box is 10 x 20 x 5 and one factor is used on all axes. Without an axis it is 10 / 5 = 2
    // from the height; with "max" it is 10 / 20 = 0.5 from the longest side. The last case falls
    // back to z and gets 5 / 5 = 1, so nothing changes size.
    struct Case {
        const char* command;
        Vec3 size;
    } cases[] = {
        {R"({"command": "scale_to", "size": 10})", {20, 40, 10}},
        {R"({"command": "scale_to", "size": 10, "axis": "max"})", {5, 10, 2.5}},
        {R"({"command": "scale_to", "size": 5, "axis": "x"})", {5, 10, 2.5}},
        {R"({"command": "scale_to", "size": 40, "axis": "y"})", {20, 40, 10}},
        {R"({"command": "scale_to", "size": 5, "axis": 7})", {10, 20, 5}},  // not text: z
    };
    for (const Case& c : cases) {
        Document d;
        d.add("o", box({-5, 0, 1}, {5, 20, 6}));
        // The object's voxel is set by hand to show that scaling the mesh leaves it alone.
        d.object_mut(0).voxel = 0.1f;
        ASSERT_EQ(run(d, c.command)["ok"], true) << c.command;
        const auto b = *d.objects[0]->mesh.bounds();
        expect_near(b.max - b.min, c.size, c.command);
        expect_near((b.max + b.min) * 0.5f, Vec3(0, 10, 3.5f), c.command);  // the centre stays
        EXPECT_EQ(d.objects[0]->voxel, 0.1f);
    }
}

TEST(SculptTransform, PlaceStandsOrCentres) {
    // The box is 2 x 6 x 4 and off centre on every axis. x and y are centred in each case; only
    // the JSON value false centres z too, giving -2..2. The text "false" is not a boolean, so the
    // box still stands on the floor at 0..4.
    struct Case {
        const char* command;
        float bottom;
    } cases[] = {
        {R"({"command": "place"})", 0},
        {R"({"command": "place", "floor": true})", 0},
        {R"({"command": "place", "floor": "false"})", 0},
        {R"({"command": "place", "floor": false})", -2},
    };
    for (const Case& c : cases) {
        Document d;
        d.add("o", box({2, -8, 3}, {4, -2, 7}));
        ASSERT_EQ(run(d, c.command)["ok"], true);
        const auto b = *d.objects[0]->mesh.bounds();
        EXPECT_EQ(b.min, Vec3(-1, -3, c.bottom)) << c.command;
        EXPECT_EQ(b.max, Vec3(1, 3, c.bottom + 4)) << c.command;
    }
}

}  // namespace
