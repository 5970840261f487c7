// Polyhedra from listed faces and convex hulls of points and objects.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// The cube [0, 2]^3: its corners and its six quads counter-clockwise seen
// from outside.
json cubeVertices() {
    // Corners 0 to 3 go round the floor at z = 0, and corner i + 4 stands straight above corner i.
    // The tests refer to corners by these positions, and 8 is the first index out of range, so
    // appending a corner here would change which refusal cases are refused.
    return json::parse("[[0,0,0],[2,0,0],[2,2,0],[0,2,0],[0,0,2],[2,0,2],[2,2,2],[0,2,2]]");
}
json cubeFaces() {
    // The order is bottom, top, then the sides y = 0, x = 2, y = 2 and x = 0. Tests alter faces by
    // position, for example 0 for the bottom or 1 for the top, so the order must hold. The bottom
    // goes 0, 3, 2, 1 because it is seen from below.
    return json::parse("[[0,3,2,1],[4,5,6,7],[0,1,5,4],[1,2,6,5],[2,3,7,6],[3,0,4,7]]");
}

// Works on its own copy, so the caller's face keeps its order. Listing the corners backwards turns
// the face over without moving it: [0,3,2,1] becomes [1,2,3,0], whose normal points the opposite
// way.
json reversed(json face) {
    std::reverse(face.begin(), face.end());
    return face;
}

// The result refers to geometry held by the model, so the model must outlive it and the object
// must still be there. An answer without an "id" makes at() throw, which is why callers assert
// "ok" first.
const MeshRecord& meshOf(const Model& m, const json& answer) {
    const ModelObject* object = m.component(answer.at("id").get<std::string>());
    EXPECT_NE(object, nullptr);
    const auto* record = dynamic_cast<const MeshRecord*>(object->geometry.get());
    EXPECT_NE(record, nullptr);
    return *record;
}

// The made mesh, with its corners welded back together, has no open and no
// over-shared edge; every triangle owns its three corners, whose normals
// are the triangle's own.
void expectClosedFaceted(const MeshRecord& record) {
    // An ASSERT leaves only this helper when it fails, and the calling test carries on after it.
    // The count holds because no corner is shared: 12 triangles need 36 vertices.
    ASSERT_EQ(record.vertexCount(), 3 * record.faceCount());
    ASSERT_TRUE(record.hasVertexNormals());
    for (std::size_t t = 0; t < record.faceCount(); ++t) {
        const MeshRecord::Face& f = record.faces[t];
        ASSERT_TRUE(f.isTriangle());
        // Triangle t must use vertices 3t, 3t + 1 and 3t + 2 in that order, so triangle 2 uses 6,
        // 7 and 8. The positions and normals below are looked up by this same arithmetic.
        EXPECT_EQ(f.vi[0], int32_t(3 * t));
        EXPECT_EQ(f.vi[1], int32_t(3 * t + 1));
        EXPECT_EQ(f.vi[2], int32_t(3 * t + 2));
        const Point3 a = record.vertex(3 * t), b = record.vertex(3 * t + 1), c = record.vertex(3 * t + 2);
        // The cross product of two edges points to the side from which the corners run
        // counter-clockwise, so this normal comes from the winding and is independent of the
        // stored one.
        const Vector3 n = cross(b - a, c - a);
        const double len = std::sqrt(dot(n, n));
        // A sliver has no dependable direction, and dividing by its tiny length would turn
        // rounding noise into a normal, so its normals are not compared.
        if (len < 1e-9) continue;
        for (int k = 0; k < 3; ++k) {
            const auto& vn = record.normals[3 * t + std::size_t(k)];
            // This is the dot product of the stored normal with the unit face normal. It is 1 when
            // they agree and -1 when the stored one is flipped, so a reversed normal fails as well
            // as a tilted one.
            EXPECT_NEAR(vn[0] * n.x / len + vn[1] * n.y / len + vn[2] * n.z / len, 1.0, 1e-4) << "triangle " << t;
        }
    }
    Mesh mesh = Mesh::fromRecord(record);
    // Without welding, each triangle would keep its private corners and every edge would count as
    // open, even on a perfect solid. The tolerance is tiny beside the shapes tested, so only
    // coinciding corners merge.
    mesh.weld(1e-5);
    // Both counts start at a wrong value, so the checks for 0 can pass only if edgeStats really
    // writes them.
    std::size_t open = 9, overShared = 9;
    mesh.edgeStats(open, overShared);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(overShared, 0u);
    // The edge counts cannot tell a solid from the same solid turned inside out, since its edges
    // pair up just as well. The sign of the volume can: it is positive only when the faces wind
    // outward overall.
    EXPECT_GT(mesh.signedVolume(), 0) << "the faces wind outward";
}

std::size_t undoDepth(Model& m) { return m.command(json{{"command", "history"}})["undo_depth"].get<std::size_t>(); }

TEST(Polyhedron, CubeFromSixQuads) {
    Model m;
    const json answer =
        m.command(json{{"command", "polyhedron"}, {"vertices", cubeVertices()}, {"faces", cubeFaces()}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // "faces" counts the triangles made, not the polygons given: six quads at two triangles each
    // make 12.
    EXPECT_EQ(answer["faces"], 12);
    EXPECT_EQ(answer["triangles"], 12);
    EXPECT_DOUBLE_EQ(answer["volume_mm3"].get<double>(), 8.0);
    EXPECT_EQ(answer["bbox"], json::parse("[0,0,0,2,2,2]"));
    const MeshRecord& mesh = meshOf(m, answer);
    EXPECT_EQ(mesh.vertexCount(), 36u);
    expectClosedFaceted(mesh);
    const ModelObject* object = m.component(answer["id"].get<std::string>());
    EXPECT_EQ(object->attributes.name, "Polyhedron");
    EXPECT_EQ(object->attributes.layerIndex, m.layerIndex(json("Metal")));
    EXPECT_EQ(m.command(json{{"command", "history"}})["undo"][0], "polyhedron");
}

// Entries are cut to integers (true and false as 1 and 0), and corners
// listed once per face are joined where they coincide.
TEST(Polyhedron, IndicesAreCutAndRepeatedCornersJoin) {
    Model m;
    json faces = cubeFaces();
    // After cutting, this row is [0, 3, 2, 1], the bottom face unchanged, and the next one is [4,
    // 5, 6, 7]. Rounding instead would turn 3.9 into 4 and name a corner of the top.
    faces[0] = json::parse("[false, 3.9, 2.5, true]");
    faces[1] = json::parse("[4, 5.99, 6, 7.0]");
    const json cut = m.command(json{{"command", "polyhedron"}, {"vertices", cubeVertices()}, {"faces", faces}});
    ASSERT_TRUE(cut["ok"].get<bool>()) << cut.dump();
    EXPECT_DOUBLE_EQ(cut["volume_mm3"].get<double>(), 8.0);

    // Four corners of its own for every face: 24 vertices, 8 places.
    json vertices = json::array(), ownFaces = json::array();
    for (const json& face : cubeFaces()) {
        json own = json::array();
        for (const json& index : face) {
            // The index must be taken before the corner is pushed, while size() is still the
            // position the corner will get. The first face becomes [0,1,2,3], the second
            // [4,5,6,7], and so on up to 23.
            own.push_back(vertices.size());
            vertices.push_back(cubeVertices()[index.get<std::size_t>()]);
        }
        ownFaces.push_back(own);
    }
    // No two faces share an index here, so judged by index alone every edge would belong to one
    // face and the solid would be refused as open. It is accepted only because corners at the same
    // place are joined first.
    const json joined = m.command(json{{"command", "polyhedron"}, {"vertices", vertices}, {"faces", ownFaces}});
    ASSERT_TRUE(joined["ok"].get<bool>()) << joined.dump();
    EXPECT_EQ(joined["faces"], 12);
    EXPECT_DOUBLE_EQ(joined["volume_mm3"].get<double>(), 8.0);
    expectClosedFaceted(meshOf(m, joined));

    // A pentagon fan: a house (cube with a ridge roof) of 2 x 2 x 2 + 2.
    const json house = m.command(json{
        {"command", "polyhedron"},
        {"vertices", json::parse("[[0,0,0],[2,0,0],[2,2,0],[0,2,0],[0,0,2],[2,0,2],[2,2,2],[0,2,2],[1,0,4],[1,2,4]]")},
        {"faces", json::parse("[[0,3,2,1],[0,1,5,8,4],[2,3,7,9,6],[1,2,6,5],[3,0,4,7],[5,6,9,8],[4,8,9,7]]")},
        {"name", "house"}});
    ASSERT_TRUE(house["ok"].get<bool>()) << house.dump();
    // A polygon with n corners becomes n - 2 triangles, so quads give 2 and the two pentagon
    // gables give 3, 16 in all. The terms follow the order of the faces above.
    EXPECT_EQ(house["faces"], 2 + 3 + 3 + 2 + 2 + 2 + 2);
    // The cube holds 8. The roof is a prism over a triangle 2 wide and 2 high, with area 2 and
    // length 2, which adds 4.
    EXPECT_DOUBLE_EQ(house["volume_mm3"].get<double>(), 12.0);
    EXPECT_EQ(m.component(house["id"].get<std::string>())->attributes.name, "house");
    expectClosedFaceted(meshOf(m, house));
}

// One refused request, used for both commands. The arguments leave out "command", which each
// test's loop fills in; the error is compared as a whole string, and the label appears only in
// failure output.
struct Refusal {
    const char* what;
    json args;
    std::string error;
};

TEST(Polyhedron, RefusalsChangeNothing) {
    const std::string closedMessage =
        "the faces do not make a closed solid: every edge must be shared by exactly two faces, and every face run "
        "counter-clockwise seen from outside (one listed the other way round breaks it)";
    const std::string facesMessage = "each face is a list of 3 or more vertex indices";
    json allClockwise = json::array();
    // With every face turned over, neighbouring faces still run along their shared edge in
    // opposite directions, so the solid is closed but inside out. That is why it gets a message of
    // its own.
    for (const json& f : cubeFaces()) allClockwise.push_back(reversed(f));
    json oneReversed = cubeFaces();
    // Now two faces run the same way along a shared edge: the bottom goes from 1 to 0, and this
    // face, once [0,1,5,4] and now [4,5,1,0], does too. Every edge still has two faces, so
    // counting faces per edge would not notice.
    oneReversed[2] = reversed(oneReversed[2]);
    json openBox = cubeFaces();
    // Removing the top leaves its four edges with one face each. Repeating the bottom, below, does
    // the opposite and gives its four edges three faces each.
    openBox.erase(openBox.begin() + 1);
    json doubled = cubeFaces();
    doubled.push_back(cubeFaces()[0]);
    // Starts from a fresh cube on each call, so a case differs from the valid solid in a single
    // face and its refusal can have no other cause.
    auto withFace = [](std::size_t at, const json& face) {
        json faces = cubeFaces();
        faces[at] = face;
        return faces;
    };
    const json v = cubeVertices();
    // The index cases guard the range check against narrowing. 4294967298 is 2^32 + 2 and would
    // become the valid corner 2 in 32 bits; 18446744073709551615 is 2^64 - 1 and would read as -1
    // if taken as signed. Messages show the cut value, so -1.5 is reported as -1. With three
    // vertices and "faces" set to 7 the vertex message wins, so vertices are checked first.
    const std::vector<Refusal> cases = {
        {"all clockwise", {{"vertices", v}, {"faces", allClockwise}},
         "the faces run clockwise seen from outside: list each face's vertices the other way round"},
        {"one reversed", {{"vertices", v}, {"faces", oneReversed}}, closedMessage},
        {"a face missing", {{"vertices", v}, {"faces", openBox}}, closedMessage},
        {"a face twice", {{"vertices", v}, {"faces", doubled}}, closedMessage},
        {"a corner twice in a face", {{"vertices", v}, {"faces", withFace(0, json::parse("[0,3,3,1]"))}},
         closedMessage},
        {"vertex 8 of 8", {{"vertices", v}, {"faces", withFace(5, json::parse("[3,0,4,8]"))}},
         "a face names vertex 8; there are 8"},
        {"below 0", {{"vertices", v}, {"faces", withFace(0, json::parse("[0,3,-1,1]"))}},
         "a face names vertex -1; there are 8"},
        {"a fraction below 0", {{"vertices", v}, {"faces", withFace(0, json::parse("[0,3,-1.5,1]"))}},
         "a face names vertex -1; there are 8"},
        {"far past the end", {{"vertices", v}, {"faces", withFace(0, json::parse("[0,3,1e20,1]"))}},
         "a face names vertex 100000000000000000000; there are 8"},
        {"wraps a 32-bit index", {{"vertices", v}, {"faces", withFace(0, json::parse("[0,3,4294967298,1]"))}},
         "a face names vertex 4294967298; there are 8"},
        {"the largest unsigned", {{"vertices", v}, {"faces", withFace(0, json::parse("[0,3,18446744073709551615,1]"))}},
         "a face names vertex 18446744073709551615; there are 8"},
        {"a face of two", {{"vertices", v}, {"faces", withFace(0, json::parse("[0,1]"))}}, facesMessage},
        {"a face that is a number", {{"vertices", v}, {"faces", withFace(0, json(3))}}, facesMessage},
        {"an entry that is text", {{"vertices", v}, {"faces", withFace(0, json::parse("[0,3,\"2\",1]"))}},
         facesMessage},
        {"faces missing", {{"vertices", v}},
         "missing 'faces': lists of vertex indices (from 0), each a flat polygon, counter-clockwise seen from "
         "outside"},
        {"faces not a list", {{"vertices", v}, {"faces", "cube"}},
         "missing 'faces': lists of vertex indices (from 0), each a flat polygon, counter-clockwise seen from "
         "outside"},
        {"three vertices, faces unread", {{"vertices", json::parse("[[0,0,0],[1,0,0],[0,1,0]]")}, {"faces", 7}},
         "'vertices' needs at least 4 points"},
        {"vertices missing", {{"faces", cubeFaces()}}, "missing 'vertices' (a list of points)"},
    };
    Model m;
    // The depth is read once and all cases run on the same model, so an object or undo step left
    // behind by any one of them shows up in the checks after the loop.
    const std::size_t depth = undoDepth(m);
    for (const Refusal& c : cases) {
        json request = c.args;
        request["command"] = "polyhedron";
        const json answer = m.command(request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << c.what;
        EXPECT_EQ(answer.value("error", std::string()), c.error) << c.what;
    }
    EXPECT_TRUE(m.allObjectIds(true).empty());
    EXPECT_EQ(undoDepth(m), depth);
}

TEST(Hull, CubeCornersAndCentre) {
    Model m;
    json points = cubeVertices();
    // Both added points lie strictly inside the cube. A hull that kept either would have more than
    // 12 triangles, so the figures below must equal those of the bare cube.
    points.push_back(json::array({1, 1, 1}));
    points.push_back(json::array({0.5, 1.5, 0.25}));
    const json answer = m.command(json{{"command", "hull"}, {"points", points}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["faces"], 12);
    EXPECT_DOUBLE_EQ(answer["volume_mm3"].get<double>(), 8.0);
    EXPECT_EQ(answer["bbox"], json::parse("[0,0,0,2,2,2]"));
    const MeshRecord& mesh = meshOf(m, answer);
    EXPECT_EQ(mesh.vertexCount(), 36u);
    expectClosedFaceted(mesh);
    EXPECT_EQ(m.component(answer["id"].get<std::string>())->attributes.name, "Hull");

    // A tetrahedron: the fewest points that span a volume.
    const json tetra =
        m.command(json{{"command", "hull"}, {"points", json::parse("[[0,0,0],[3,0,0],[0,3,0],[0,0,3]]")}});
    ASSERT_TRUE(tetra["ok"].get<bool>()) << tetra.dump();
    EXPECT_EQ(tetra["faces"], 4);
    // The three edges from the origin are perpendicular and 3 long, so the volume is 3 * 3 * 3 / 6
    // = 4.5.
    EXPECT_DOUBLE_EQ(tetra["volume_mm3"].get<double>(), 4.5);
}

TEST(Hull, WrapsObjectsAndPoolsThemWithPoints) {
    Model m;
    const json a = m.command(json{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 1}});
    const json b = m.command(json{{"command", "sphere"}, {"center", {4, 0, 0}}, {"radius", 1}});
    ASSERT_TRUE(a["ok"].get<bool>() && b["ok"].get<bool>()) << a.dump() << b.dump();
    const std::string ida = a["id"], idb = b["id"];

    // Two spheres give the capsule round both: a cylinder of length 4 and
    // two half balls, a little less where the meshes cut corners.
    const json capsule = m.command(json{{"command", "hull"}, {"ids", {ida, idb}}});
    ASSERT_TRUE(capsule["ok"].get<bool>()) << capsule.dump();
    // The two half balls make one ball of about 4.19 and the cylinder of radius 1 adds about
    // 12.57, so the full capsule is about 16.76. The limits below let the faceted hull lose at
    // most 5 % of that.
    const double full = 4.0 / 3.0 * M_PI + M_PI * 4.0;
    EXPECT_LT(capsule["volume_mm3"].get<double>(), full);
    EXPECT_GT(capsule["volume_mm3"].get<double>(), 0.95 * full);
    const json box = capsule["bbox"];
    // "bbox" lists the three minima, then the three maxima. Index 0 is the left end of the sphere
    // at 0, index 3 the right end of the sphere at 4, so 4 + 1, and index 4 the radius across.
    EXPECT_NEAR(box[0].get<double>(), -1, 0.01);
    EXPECT_NEAR(box[3].get<double>(), 5, 0.01);
    EXPECT_NEAR(box[4].get<double>(), 1, 0.01);
    expectClosedFaceted(meshOf(m, capsule));
    EXPECT_EQ(capsule["faces"].get<std::size_t>(), meshOf(m, capsule).faceCount());
    EXPECT_TRUE(m.component(ida) && m.component(idb)) << "the wrapped objects stay";

    // Points and objects are pooled; one id may be given as text.
    const json pooled = m.command(json{{"command", "hull"}, {"ids", ida}, {"points", json::parse("[[0,0,5]]")}});
    ASSERT_TRUE(pooled["ok"].get<bool>()) << pooled.dump();
    // The single point is an exact corner of the hull, hence the tight tolerance. The lower end
    // below comes from the sphere's mesh, which only approximates the ball, so it gets a looser
    // one.
    EXPECT_NEAR(pooled["bbox"][5].get<double>(), 5, 1e-6);
    EXPECT_NEAR(pooled["bbox"][2].get<double>(), -1, 0.01);
    expectClosedFaceted(meshOf(m, pooled));
}

TEST(Hull, RefusalsChangeNothing) {
    Model m;
    // The line is made before the undo depth is read, so its own step belongs to the baseline and
    // it is the one object expected at the end.
    const json line = m.command(json{{"command", "line"}, {"from", {0, 0, 0}}, {"to", {5, 0, 0}}});
    ASSERT_TRUE(line["ok"].get<bool>()) << line.dump();
    const std::string lineId = line["id"];
    const std::string needs = "hull needs 'points' (4 or more, not all in one plane) or 'ids'";
    const std::string flat = "the points lie in one plane: a hull needs depth";
    // The tilted points all satisfy z = x + y, so six distinct points still span no volume. One
    // point given four times is refused as flat and not as too few, so entries are counted, not
    // distinct places. The curve is refused although four good points come with it: an unusable id
    // is not skipped.
    const std::vector<Refusal> cases = {
        {"four in one plane", {{"points", json::parse("[[0,0,1],[3,0,1],[3,3,1],[0,3,1]]")}}, flat},
        {"many on one tilted plane", {{"points", json::parse("[[0,0,0],[1,0,1],[0,1,1],[1,1,2],[5,2,7],[2,2,4]]")}},
         flat},
        {"four on one line", {{"points", json::parse("[[0,0,0],[1,1,1],[2,2,2],[3,3,3]]")}}, flat},
        {"one point four times", {{"points", json::parse("[[1,2,3],[1,2,3],[1,2,3],[1,2,3]]")}}, flat},
        {"three points", {{"points", json::parse("[[0,0,0],[1,0,0],[0,1,0]]")}}, needs},
        {"nothing given", json::object(), needs},
        {"an empty id list", {{"ids", json::array()}}, needs},
        {"points not a list", {{"points", 4}}, "missing 'points' (a list of points)"},
        {"a bad point", {{"points", json::parse("[[0,0,0],[1,0],[0,\"y\",0],[0,0,1]]")}},
         "points must hold numbers"},
        {"ids not ids", {{"ids", 12}}, "missing 'ids' (an object id or a list of them)"},
        {"no such object", {{"ids", "no-such-id"}}, "no object no-such-id"},
        {"a curve", {{"ids", lineId}, {"points", json::parse("[[0,0,0],[1,0,0],[0,1,0],[0,0,1]]")}},
         lineId + " has no surfaces to wrap"},
    };
    const std::size_t depth = undoDepth(m);
    for (const Refusal& c : cases) {
        json request = c.args;
        request["command"] = "hull";
        const json answer = m.command(request);
        EXPECT_FALSE(answer["ok"].get<bool>()) << c.what;
        EXPECT_EQ(answer.value("error", std::string()), c.error) << c.what;
    }
    EXPECT_EQ(m.allObjectIds(true).size(), 1u);
    EXPECT_EQ(undoDepth(m), depth);
}

}  // namespace
}  // namespace gw
