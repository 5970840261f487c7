// The display list: rows, snaps, block meshes, layer-derived fields, report.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "kernel/geometry/solid.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"

namespace gw {
namespace {

using nlohmann::json;

// Builds small models and checks the rows display() makes of them: snaps, wires, mesh parts,
// hidden flags and colours, and at the end the size in report(). A row's part carries a key
// instead of the mesh, and mesh() turns that key into the mesh, which lets many placements of a
// block share one. The list is kept until the revision moves, so an edit made directly on the
// model has to move it too. For blocks, the members are added first, the definition then refers to
// them by id, and placements refer to the definition.
int countSnaps(const DisplayObject& row, int kind) {
    return int(std::count_if(row.snaps.begin(), row.snaps.end(), [&](const auto& s) { return s.kind == kind; }));
}

std::unique_ptr<MeshRecord> box(double size) {
    auto mesh = std::make_unique<MeshRecord>();
    // The bits of c choose the far side in x, y and z: corner 5, binary 101, is (size, 0, size).
    for (int c = 0; c < 8; ++c)
        mesh->vertices.push_back({float(c & 1 ? size : 0), float(c & 2 ? size : 0), float(c & 4 ? size : 0)});
    const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                              {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    // A face holds four indices, so a triangle repeats its third corner.
    for (const auto& f : faces) mesh->faces.push_back({{f[0], f[1], f[2], f[2]}});
    return mesh;
}

// A definition holding the given members (added as block members).
Uuid define(Model& m, const std::string& name, std::vector<std::unique_ptr<Geometry>> members) {
    InstanceDefinition def;
    def.name = name;
    for (auto& g : members) {
        ObjectAttributes a = m.newAttributes();
        // Marks the object as belonging to a block. Without this mode it would show up as an
        // object of its own beside the placements.
        a.mode = ObjectMode::InstanceDefinitionObject;
        def.memberIds.push_back(m.model3dm().addObject(std::move(g), a, true)->id());
    }
    // def is moved from here, so the id is read from the stored definition that comes back.
    return m.model3dm().addInstanceDefinition(std::move(def), true)->id;
}

std::unique_ptr<InstanceRef> place(const Uuid& def, const Xform& xf) {
    auto ref = std::make_unique<InstanceRef>();
    ref->definition = def;
    ref->xform = xf;
    return ref;
}

TEST(ModelDisplay, CircleAndClosedPolylineSnaps) {
    Model m;
    m.command(json::parse(R"({"command": "circle", "center": [1, 1], "radius": 2})"));
    m.command(json::parse(R"({"command": "polyline", "points": [[0,0],[2,0],[2,2],[0,2]], "closed": true})"));
    const auto& rows = m.display();
    ASSERT_EQ(rows.size(), 2u);
    const DisplayObject& circle = rows[0];
    EXPECT_EQ(circle.kind, 1);
    EXPECT_EQ(countSnaps(circle, 2), 1);
    EXPECT_EQ(countSnaps(circle, 3), 4);
    EXPECT_EQ(countSnaps(circle, 1), 1);
    EXPECT_EQ(countSnaps(circle, 0), 0);
    ASSERT_EQ(circle.wires.size(), 1u);
    const DisplayObject& square = rows[1];
    // Four points were given and the polyline is closed, so the first point counts again at the
    // end: 4 + 1 = 5, against four edges for kind 1.
    EXPECT_EQ(countSnaps(square, 0), 5);
    EXPECT_EQ(countSnaps(square, 1), 4);
    // ASSERT, because the loop below would check nothing if there were no such snap. It lies in
    // the middle of the square: (0 + 2) / 2 = 1 in x and y.
    ASSERT_EQ(countSnaps(square, 2), 1);
    for (const auto& s : square.snaps) {
        if (s.kind == 2) {
            EXPECT_EQ(std::make_pair(s.x, s.y), std::make_pair(1.0f, 1.0f));
        }
    }
    EXPECT_EQ(circle.colour[0], 0.0f);  // Default layer: black
}

TEST(ModelDisplay, RowsAreReusedUntilTheRevisionMoves) {
    Model m;
    m.command(json::parse(R"({"command": "point", "at": [1, 2, 3]})"));
    // The address is kept, since equal addresses show that the list was reused, which equal
    // contents would not.
    const DisplayObject* first = &m.display()[0];
    EXPECT_EQ(first, &m.display()[0]);
    EXPECT_EQ(m.display()[0].kind, 0);
    // Undo moves the revision, so the next call builds a new list and the address kept in first
    // must not be used after it.
    m.undo();
    EXPECT_TRUE(m.display().empty());
}

// A mesh object's creased normals are made when its mesh is first asked
// for, once, however many threads ask at the same time, and they are the
// ones creasing its triangles gives.
TEST(ModelDisplay, AMeshObjectIsCreasedOnceWhenFirstAskedFor) {
    Model m;
    std::unique_ptr<MeshRecord> record = box(2);
    // The expected mesh is worked out here, before record is moved into the model.
    Mesh expected;
    ASSERT_TRUE(displayMesh(record.get(), expected));
    // The sides of a box meet at 90 degrees, above the crease angle of 35, so its edges stay sharp
    // and the corners split.
    expected = expected.creased(35);
    ASSERT_EQ(expected.vertexCount(), 24u);  // each corner split three ways
    // A hidden object still gets a row with a part, which is what at(0) below relies on.
    ObjectAttributes hidden = m.newAttributes();
    hidden.mode = ObjectMode::Hidden;
    m.model3dm().addObject(std::move(record), hidden, true);
    // The list is built before the threads start, so they compete only for the mesh. The key is
    // copied, as the list is rebuilt later on.
    const std::string key = m.display().at(0).parts.at(0).key;
    std::vector<const Mesh*> got(8, nullptr);
    std::vector<std::thread> askers;
    // got has its full size already and each thread writes its own element, so they need no lock
    // among themselves. i is captured by value because the loop goes on changing it.
    for (std::size_t i = 0; i < got.size(); ++i) askers.emplace_back([&, i] { got[i] = m.mesh(key); });
    for (std::thread& t : askers) t.join();
    for (const Mesh* mesh : got) {
        // One address for the eight threads means that one mesh was made and handed to each.
        ASSERT_EQ(mesh, got[0]);
        EXPECT_EQ(mesh->positions, expected.positions);
        EXPECT_EQ(mesh->indices, expected.indices);
        EXPECT_EQ(mesh->normals, expected.normals);
    }
    // Asked again, and after a rebuild of the list, it stays as it is.
    m.displayRevision = 0;
    // Revisions start at 1, so a displayRevision of 0 matches no state of the model and makes this
    // call build the list again.
    EXPECT_EQ(m.display().at(0).parts.at(0).key, key);
    EXPECT_EQ(m.mesh(key)->normals, expected.normals);
}

TEST(ModelDisplay, TenPlacementsOfABlockShareOneMesh) {
    Model m;
    std::vector<std::unique_ptr<Geometry>> members;
    members.push_back(box(1));
    const Uuid def = define(m, "Stone", std::move(members));
    for (int i = 0; i < 10; ++i) m.addObject(place(def, Xform::translation(i * 3.0, 0, 0)), nullptr);
    const auto& rows = m.display();
    ASSERT_EQ(rows.size(), 10u);
    // A definition named like a stone goes to the gem mesh; the empty metal
    // mesh gives no part.
    const std::string gemKey = "def:" + def.toString() + ":gem";
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(rows[i].parts.size(), 1u);
        EXPECT_EQ(rows[i].parts[0].key, gemKey);
        EXPECT_EQ(rows[i].parts[0].kind, 1);
        // Element 12 holds the shift in x: the placement with i = 2 has 6 there.
        EXPECT_EQ(rows[i].transform[12], float(i * 3.0));
        EXPECT_EQ(rows[i].kind, 5);
    }
    ASSERT_TRUE(m.mesh(gemKey));
    EXPECT_EQ(m.mesh(gemKey)->triangleCount(), 12u);
    EXPECT_EQ(m.meshCache.size(), 2u);  // one (empty) metal and one gem mesh for all ten
}

TEST(ModelDisplay, NestedBlocksStopAtDepthEightAndAtTheCap) {
    Model m;
    std::vector<std::unique_ptr<Geometry>> leafMembers;
    leafMembers.push_back(box(1));
    Uuid inner = define(m, "Level0", std::move(leafMembers));
    // Eleven levels, each placing the one below ten times.
    for (int level = 1; level <= 11; ++level) {
        std::vector<std::unique_ptr<Geometry>> members;
        for (int k = 0; k < 10; ++k) members.push_back(place(inner, Xform::translation(k * 2.0, 0, 0)));
        inner = define(m, "Level" + std::to_string(level), std::move(members));
    }
    // Unchecked nesting would stand for 10^11 boxes here. The cap bounds the triangles, but the
    // empty result below comes from the depth limit.
    m.blockTriangleCap = 50000;
    m.addObject(place(inner, Xform::identity()), nullptr);
    const auto& rows = m.display();
    ASSERT_EQ(rows.size(), 1u);
    // Eleven levels above the box: below depth 8 nothing is collected, so
    // the box never shows up at all.
    EXPECT_TRUE(rows[0].parts.empty());

    Model shallow;
    std::vector<std::unique_ptr<Geometry>> leaf2;
    leaf2.push_back(box(1));
    Uuid d = define(shallow, "L0", std::move(leaf2));
    // Six levels stay within the depth limit, so the box is reached 10^6 times and the cap is what
    // ends the collecting.
    for (int level = 1; level <= 6; ++level) {
        std::vector<std::unique_ptr<Geometry>> members;
        for (int k = 0; k < 10; ++k) members.push_back(place(d, Xform::translation(k * 2.0, 0, 0)));
        d = define(shallow, "L" + std::to_string(level), std::move(members));
    }
    shallow.blockTriangleCap = 50000;
    shallow.addObject(place(d, Xform::identity()), nullptr);
    ASSERT_EQ(shallow.display().size(), 1u);
    // "L6" does not name a stone, so the triangles go to the metal mesh, not to the gem mesh.
    const Mesh* metal = shallow.mesh("def:" + d.toString() + ":metal");
    ASSERT_TRUE(metal);
    EXPECT_GT(metal->triangleCount(), 0u);
    EXPECT_LE(metal->triangleCount(), 50000u);  // 12 million without the cap
}

TEST(ModelDisplay, LayersDecideKindsHiddenAndColour) {
    Model m;
    auto onLayer = [&](int layer, std::unique_ptr<Geometry> g) {
        auto a = std::make_unique<ObjectAttributes>(m.newAttributes());
        a->layerIndex = layer;
        return m.addObject(std::move(g), std::move(a));
    };
    onLayer(5, box(1));  // Cutters
    onLayer(3, box(1));  // Gems
    onLayer(2, box(2));  // Metal
    // Hides the layer and not the object: the row stays in the list and carries the hidden flag.
    m.exclusiveLayer(2)->visible = false;
    m.markChanged("");  // the layer change moves the revision, as the layer commands do
    const auto& rows = m.display();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].parts[0].kind, 2);
    EXPECT_FLOAT_EQ(rows[0].parts[0].colour[0], 0.85f);
    EXPECT_EQ(rows[1].parts[0].kind, 1);
    // A gem's triangles share no vertices, which gives 12 × 3 = 36. The creased box in the test
    // above has 24.
    EXPECT_EQ(m.mesh(rows[1].parts[0].key)->vertexCount(), 36u);  // faceted
    EXPECT_TRUE(rows[2].hidden);
    EXPECT_FALSE(rows[0].hidden);
}

TEST(ModelDisplay, ReportSizeRoundsToHundredths) {
    Model m;
    auto a = std::make_unique<ObjectAttributes>(m.newAttributes());
    a->layerIndex = 2;
    // The box starts at 0 on each axis, so its size is 12.346, which rounds to 12.35 in
    // hundredths.
    auto mesh = box(12.346);
    m.addObject(std::move(mesh), std::move(a));
    const json report = m.report();
    ASSERT_TRUE(report.contains("size_mm")) << report.dump();
    EXPECT_DOUBLE_EQ(report["size_mm"][0].get<double>(), 12.35);

    // With nothing visible to measure, the report leaves the key out instead of giving a size of
    // zero.
    Model hiddenOnly;
    auto h = std::make_unique<ObjectAttributes>(hiddenOnly.newAttributes());
    h->mode = ObjectMode::Hidden;
    hiddenOnly.addObject(box(3), std::move(h));
    EXPECT_FALSE(hiddenOnly.report().contains("size_mm"));
}

}  // namespace
}  // namespace gw
