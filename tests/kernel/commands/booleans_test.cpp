// Union, difference, intersection and split_body, and the closed-mesh
// fallback they take where the solid kernel fails or answers wrongly (driven
// here by stand-ins for the kernel's operations).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "kernel/base/plane.h"
#include "kernel/commands/booleans.h"
#include "kernel/commands/modeling_frame.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/shaping.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Compared whole, so any change to the command's wording fails here. The rounded join's mesh
// fallback says the same with "(without the rounding)" added, and that test spells its text out in
// full.
const char* const kUnionNote =
    "the solid kernel could not join these into a closed solid, so they were joined as one closed mesh";

// Puts the real operations back when a test that stood in for them ends.
class StandIn {
public:
    // The constructor copies the whole table of operations, so a StandIn has to exist before a
    // test replaces any of them. The destructor then puts the copy back even when an ASSERT leaves
    // the test early; without that, the replaced operations would leak into the tests that run
    // next.
    StandIn() : saved_(booleanKernel()) {}
    ~StandIn() { booleanKernel() = saved_; }
    // Copying is ruled out because two objects would each write a saved table back, and the later
    // one could undo what a test had set in between.
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    // Hands out the live table, not the saved copy: an operation assigned through it is the one
    // the next command calls.
    BooleanKernel& ops() { return booleanKernel(); }

private:
    BooleanKernel saved_;
};

// Only the origin is set, so the box stands on the plane's default axes and `corner` is the corner
// it grows from: {1, 0, 0} with size {2, 2, 2} covers x from 1 to 3.
kernel::Shape boxShape(Point3 corner, Vector3 size) {
    Plane plane;
    plane.origin = corner;
    return kernel::box(plane, size.x, size.y, size.z);
}

// Adds a shape as one object in a model change of its own and returns its id. The shape has to
// convert to exactly one brep, because only the first is stored. The check is an EXPECT since an
// ASSERT cannot be used in a function that returns a value.
std::string addBrep(Model& m, const kernel::Shape& shape, const std::string& name = "") {
    auto breps = kernel::toBreps(shape);
    EXPECT_EQ(breps.size(), 1u);
    auto attrs = std::make_unique<ObjectAttributes>(m.newAttributes());
    attrs->name = name;
    m.begin("add");
    const std::string id = m.addObject(std::move(breps.front()), std::move(attrs));
    m.commit(json::object());
    return id;
}

std::string addBox(Model& m, Point3 corner, Vector3 size, const std::string& name = "") {
    return addBrep(m, boxShape(corner, size), name);
}

// An open surface: an upright wall along a polyline, not capped.
kernel::Shape wallShape(std::vector<Point3> points, double height) {
    // One upright face stands over each segment of the polyline, starting at the z of its points.
    // Even a polyline that returns to its start gives only side walls, so the result is never a
    // closed solid.
    const PolylineCurve curve(std::move(points));
    return kernel::extrude(kernel::fromGeometry(curve), Vector3{0, 0, height}, false, 0, false);
}

// Sends a command through the same JSON entry a client would use. `extra` carries options such as
// "keep" or "round"; "command" and "ids" are written after it and replace entries of those names.
json run(Model& m, const std::string& command, const std::vector<std::string>& ids, json extra = json::object()) {
    json request = std::move(extra);
    request["command"] = command;
    request["ids"] = ids;
    return m.command(request);
}

// The pointer belongs to the model and is good only while the object stays in it. An answer
// without an "id", as a failed command gives, is looked up as an empty id.
const Geometry* geometryOf(Model& m, const json& answer) {
    const ModelObject* o = m.component(answer.value("id", ""));
    return o ? o->geometry.get() : nullptr;
}

// Measures either kind of answer, brep or mesh, so one check serves both the kernel's result and
// the fallback. Anything else gives NAN, which fails every EXPECT_NEAR instead of passing as some
// number.
double volumeOf(Model& m, const json& answer) {
    const Geometry* g = geometryOf(m, answer);
    if (const Brep* b = Brep::cast(g)) return b->volume();
    if (const auto* mesh = dynamic_cast<const MeshRecord*>(g)) return meshVolume(*mesh);
    return NAN;
}

std::size_t objectCount(Model& m) { return m.allObjectIds(true).size(); }

// Closed cubes as one mesh object, each wound outwards; two that overlap
// make a surface that crosses itself.
std::string addCubesMesh(Model& m, const std::vector<std::pair<Point3, double>>& cubes) {
    // All cubes go into one mesh but share no vertices: each adds 8 of its own and 12 triangles.
    // Overlapping cubes therefore simply pass through each other.
    auto mesh = std::make_unique<MeshRecord>();
    for (const auto& [c, a] : cubes) {
        int v[8];
        // The bits of k choose the corner: bit 0 moves along x, bit 1 along y, bit 2 along z.
        // Corner 5 (binary 101) is thus at c.x + a, c.y, c.z + a.
        for (int k = 0; k < 8; ++k)
            v[k] = mesh->addVertex({c.x + ((k & 1) ? a : 0), c.y + ((k & 2) ? a : 0), c.z + ((k & 4) ? a : 0)});
        // The order of the corners sets the winding. For the bottom, 0, 2, 3 runs along y and then
        // x, which makes the normal point down and out of the cube. Reordering a row would turn
        // that side inwards and break the closed, outward surface.
        const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& q : quads) {
            // Both triangles run along the diagonal from q[0] to q[2] in the quad's own direction,
            // so they face the same way.
            mesh->addTriangle(v[q[0]], v[q[1]], v[q[2]]);
            mesh->addTriangle(v[q[0]], v[q[2]], v[q[3]]);
        }
    }
    m.begin("add");
    const std::string id = m.addObject(std::move(mesh), std::make_unique<ObjectAttributes>(m.newAttributes()));
    m.commit(json::object());
    return id;
}

// --- union ---------------------------------------------------------------------

TEST(Union, CleanJoinIsOneBrepAndRemovesInputsUnlessKept) {
    for (bool keep : {false, true}) {
        Model m;
        // Each box holds 8 mm3 and they share x from 1 to 2, which is 4 mm3, so the union must
        // hold 8 + 8 - 4 = 12.
        const std::string a = addBox(m, {0, 0, 0}, {2, 2, 2});
        const std::string b = addBox(m, {1, 0, 0}, {2, 2, 2});
        const json r = run(m, "union", {a, b}, json{{"keep", keep}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_FALSE(r.contains("note")) << r.dump();
        EXPECT_FALSE(r.contains("mesh")) << r.dump();
        const Brep* brep = Brep::cast(geometryOf(m, r));
        ASSERT_NE(brep, nullptr);
        EXPECT_TRUE(watertight(*brep));
        EXPECT_NEAR(brep->volume(), 12.0, 1e-6);
        // An input is still found exactly when "keep" was true, and "removed" lists the two inputs
        // otherwise.
        EXPECT_EQ(m.component(a) != nullptr, keep);
        EXPECT_EQ(m.component(b) != nullptr, keep);
        EXPECT_EQ(r["removed"].size(), keep ? 0u : 2u);
    }
}

TEST(Union, OpenSurfacesTheKernelCannotJoinFailWithoutAMesh) {
    StandIn standIn;
    int meshCalls = 0;
    // The kernel is made to fail so that the only question left is whether the command tries
    // meshes for inputs that enclose nothing.
    standIn.ops().boolean = [](kernel::BoolOp, const std::vector<kernel::Shape>&,
                               const std::vector<kernel::Shape>&) -> kernel::Shape {
        throw kernel::Error("the union failed (do the objects overlap?)");
    };
    // Counts the calls and passes them on to the real function, so a fallback that should not
    // happen shows up in the count. It calls the free function, not the table entry, which would
    // call itself.
    standIn.ops().unionMeshes = [&](std::span<const Geometry* const> objects) {
        ++meshCalls;
        return unionMeshes(objects);
    };
    Model m;
    // The two walls cross at x = 1, y = 0, so they do meet, but neither is closed.
    const std::string a = addBrep(m, wallShape({{0, 0, 0}, {2, 0, 0}}, 1));
    const std::string b = addBrep(m, wallShape({{1, -1, 0}, {1, 1, 0}}, 1));
    const json r = run(m, "union", {a, b});
    EXPECT_EQ(r["ok"], false);
    // A plain union puts "union failed: " before the kernel's message. The rounded union and the
    // difference pass the message on without it.
    EXPECT_EQ(r["error"], "union failed: the union failed (do the objects overlap?)");
    EXPECT_EQ(meshCalls, 0);
    EXPECT_EQ(objectCount(m), 2u);
}

// A boolean that fails on both roads says which input the solid kernel
// could not take (a mesh, as an earlier step done on meshes leaves it) and
// why the closed-mesh boolean refused them, rather than the conversion's
// bare "this kind of object cannot be used here".
TEST(Union, FailingOnBothRoadsNamesTheMeshInputAndWhyTheMeshesWereRefused) {
    // The second mesh has cubes from 0.5 to 2.5 and from 1.5 to 3.5 on each axis; they overlap
    // between 1.5 and 2.5, so its surface crosses itself.
    struct Case {
        const char* what;
        std::vector<std::pair<Point3, double>> cubes;
        bool crossing;
    } cases[] = {
        {"a sound mesh", {{{0.5, 0.5, 0.5}, 2}}, false},
        {"a mesh that crosses itself", {{{0.5, 0.5, 0.5}, 2}, {{1.5, 1.5, 1.5}, 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandIn standIn;
        // A null mesh is how the closed-mesh operations say they have no answer. Both are replaced
        // because the test runs a union and a difference. The solid operations stay real, so the
        // first half of the message comes from the command meeting the mesh input itself.
        standIn.ops().unionMeshes = [](std::span<const Geometry* const>) { return std::unique_ptr<MeshRecord>(); };
        standIn.ops().booleanMeshes = [](std::span<const Geometry* const>, std::span<const Geometry* const>,
                                         MeshBool) { return std::unique_ptr<MeshRecord>(); };
        Model m;
        const std::string box = addBox(m, {0, 0, 0}, {2, 2, 2});
        const std::string mesh = addCubesMesh(m, c.cubes);
        const std::string taken = "object " + mesh + " is a mesh, which the solid kernel cannot take";
        // The second reason is added only when there is something to say about the mesh. For the
        // sound one the message ends after the solid kernel's refusal.
        const std::string refused =
            c.crossing ? "; the closed-mesh boolean refused them too: object " + mesh + " crosses itself" : "";
        const json joined = run(m, "union", {box, mesh});
        EXPECT_EQ(joined["ok"], false);
        EXPECT_EQ(joined.value("error", ""), "union failed: " + taken + refused);
        // The same two inputs as a difference give the same reasons, but without the "union
        // failed: " in front.
        const json cut = m.command(json{{"command", "difference"}, {"ids", box}, {"cutters", mesh}});
        EXPECT_EQ(cut["ok"], false);
        EXPECT_EQ(cut.value("error", ""), taken + refused);
        EXPECT_EQ(objectCount(m), 2u);
    }
}

// Two overlapping boxes, 12 mm3 together; the stand-in answers `wrong`
// instead of their union.
TEST(Union, WrongOrFailedKernelUnionOfClosedInputsEndsAsOneClosedMesh) {
    using Make = std::function<kernel::Shape(const std::vector<kernel::Shape>&)>;
    const Make realUnion = [](const std::vector<kernel::Shape>& s) {
        return kernel::boolean(kernel::BoolOp::Union, s, {});
    };
    // The true union with a cube notch cut into the middle of its top.
    const auto notched = [realUnion](double side) {
        // `side` has to be captured by value because the returned function is called long after
        // notched() has ended.
        return [realUnion, side](const std::vector<kernel::Shape>& s) {
            // For side 0.5 the notch starts at z = 1.5 and ends at 3, so it takes 0.5 x 0.5 x 0.5
            // = 0.125 out of the solid. Standing 1 mm above the top keeps its upper face off the
            // union's face at z = 2.
            const kernel::Shape notch = boxShape({1.5 - side / 2, 1 - side / 2, 2 - side}, {side, side, side + 1});
            return kernel::boolean(kernel::BoolOp::Difference, {realUnion(s)}, {notch});
        };
    };
    // A rectangular tube around the union without its top and bottom.
    const Make openTube = [](const std::vector<kernel::Shape>&) {
        // The polyline goes once round the 3 x 2 outline of the union and back to its start. The
        // tube thus has the union's outer extent, and only its missing top and bottom give it
        // away.
        return wallShape({{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {0, 2, 0}, {0, 0, 0}}, 2);
    };
    // The two notches lie on either side of the volume tolerance. For 12 mm3 it is 0.005 + 0.3 %
    // of 12 = 0.041, so a loss of 0.125 is sent to the meshes and a loss of 0.008 is accepted.
    // Where the mesh union fails too, the error tells what went wrong first: an open result or the
    // kernel's own message.
    struct Case {
        const char* what;
        Make kernelUnion;  // null: the kernel throws
        bool meshUnionWorks;
        bool mesh;          // a mesh answer (else a brep, or the error below)
        const char* error;  // expected error, or null
    } cases[] = {
        {"kernel throws", nullptr, true, true, nullptr},
        {"a body dropped", [](const std::vector<kernel::Shape>& s) { return s.front(); }, true, true, nullptr},
        {"volume off by 0.125", notched(0.5), true, true, nullptr},
        {"volume off by 0.008 (within 0.005 + 0.3 %)", notched(0.2), true, false, nullptr},
        {"open result, mesh union made", openTube, true, true, nullptr},
        {"open result, no mesh union", openTube, false, false,
         "union left an open surface (its faces do not meet): nothing was changed. Try moving a cutter slightly so "
         "its faces do not lie exactly on the solid's, or split the operation."},
        {"kernel throws, no mesh union", nullptr, false, false,
         "union failed: the union failed (do the objects overlap?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandIn standIn;
        standIn.ops().boolean = [&c](kernel::BoolOp, const std::vector<kernel::Shape>& objects,
                                     const std::vector<kernel::Shape>&) -> kernel::Shape {
            // A null entry in the table becomes an empty std::function, which tests false here;
            // calling it would throw std::bad_function_call in place of the kernel's error.
            if (!c.kernelUnion) throw kernel::Error("the union failed (do the objects overlap?)");
            return c.kernelUnion(objects);
        };
        if (!c.meshUnionWorks)
            standIn.ops().unionMeshes = [](std::span<const Geometry* const>) { return std::unique_ptr<MeshRecord>(); };
        Model m;
        const std::string a = addBox(m, {0, 0, 0}, {2, 2, 2}, "first");
        const std::string b = addBox(m, {1, 0, 0}, {2, 2, 2}, "second");
        const json r = run(m, "union", {a, b});
        if (c.error) {
            EXPECT_EQ(r["ok"], false);
            EXPECT_EQ(r.value("error", ""), c.error);
            // Both inputs are still there and nothing was added, so a failed union is all or
            // nothing.
            EXPECT_EQ(objectCount(m), 2u);
            continue;
        }
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r.value("mesh", false), c.mesh) << r.dump();
        EXPECT_EQ(r.contains("note"), c.mesh) << r.dump();
        if (c.mesh) {
            EXPECT_EQ(r["note"], kUnionNote);
            ASSERT_NE(dynamic_cast<const MeshRecord*>(geometryOf(m, r)), nullptr);
            EXPECT_NEAR(volumeOf(m, r), 12.0, 1e-3);
            EXPECT_EQ(r["ids"].size(), 1u);
            // The mesh takes its attributes from the first id in the request, not from the second.
            EXPECT_EQ(m.component(r["id"].get<std::string>())->attributes.name, "first");
        } else {
            // Only the kind is checked: the accepted brep still has its small notch and holds
            // 11.992, not 12.
            EXPECT_NE(Brep::cast(geometryOf(m, r)), nullptr);
        }
        EXPECT_EQ(m.component(a), nullptr);
        EXPECT_EQ(m.component(b), nullptr);
        EXPECT_EQ(objectCount(m), 1u);
    }
}

// Twenty-five unit boxes in a row, the last standing `above` mm higher;
// the stand-in kernel answers one box over the first 24 only. However many
// inputs come before it, a body that sticks out more than 0.01 is missed.
TEST(Union, ABodyLeftOutAmongManyIsCaughtAtTheSameTolerance) {
    struct Case {
        double above;
        bool mesh;
    } cases[] = {{0.05, true}, {0.005, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.above);
        StandIn standIn;
        // The answer spans x from 0 to 25 at height 1, so only the top of the last box can stick
        // out of it. With 0.05 the missing volume is 0.05 of about 25 mm3, below 0.005 + 0.3 %, so
        // comparing volumes alone would let it pass. The reach of each body has to be compared as
        // well: 0.05 is over 0.01 and 0.005 is not.
        standIn.ops().boolean = [](kernel::BoolOp, const std::vector<kernel::Shape>&,
                                   const std::vector<kernel::Shape>&) { return boxShape({0, 0, 0}, {25, 1, 1}); };
        Model m;
        std::vector<std::string> ids;
        for (int i = 0; i < 25; ++i) ids.push_back(addBox(m, {double(i), 0, 0}, {1, 1, i == 24 ? 1 + c.above : 1}));
        const json r = run(m, "union", ids);
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_EQ(r.value("mesh", false), c.mesh);
    }
}

// Render meshes of unknown density (here coarse ones) hold less than the
// solids: the volume check then asks fresh meshes before it distrusts the
// kernel.
TEST(Union, InputsCarryingCoarseMeshesStillGiveTheBrep) {
    Model m;
    std::unique_ptr<Brep> sphere = std::move(kernel::toBreps(kernel::sphere({0, 0, 0}, 2)).front());
    // The render meshes are dropped first so that meshMissing has faces to fill, here at coarse
    // density. The ASSERT that follows makes sure the sphere really carries such meshes; otherwise
    // the test would prove nothing.
    for (BrepFace& face : sphere->faces) face.renderMesh.reset();
    ASSERT_GT(kernel::meshMissing(*sphere, kernel::MeshDensity::Coarse, false), 0);
    m.begin("add");
    const std::string a = m.addObject(std::move(sphere), std::make_unique<ObjectAttributes>(m.newAttributes()));
    m.commit(json::object());
    // The box starts at the sphere's centre and ends at x = 4, 2 mm beyond its surface, so both
    // bodies add volume to the union.
    const std::string b = addBox(m, {0, -1, -1}, {4, 2, 2});
    const json r = run(m, "union", {a, b});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_FALSE(r.contains("mesh")) << r.dump();
    EXPECT_NE(Brep::cast(geometryOf(m, r)), nullptr);
}

TEST(Union, RoundedJoinSaysWhenItRoundedSmallerOrNotAtAll) {
    struct Case {
        const char* what;
        double factor;      // of the radius the stand-in rounds at
        bool dropBody;      // the stand-in answers the first body alone
        const char* note;   // null: no note
        bool mesh;
    } cases[] = {
        {"full radius", 1.0, false, nullptr, false},
        {"smaller radius", 0.7, false, "rounded at 0.70 mm: 1.00 mm did not fit", false},
        {"half radius", 0.5, false, "rounded at 0.50 mm: 1.00 mm did not fit", false},
        {"mesh fallback",
         1.0,
         true,
         "the solid kernel could not join these into a closed solid, so they were joined as one closed mesh "
         "(without the rounding)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandIn standIn;
        // The radius really used comes back through `used`, and the note is made by comparing it
        // with the one asked for: 0.7 of 1.0 gives "0.70 mm" against "1.00 mm", and equal values
        // give no note. The shape itself is a plain union, so the note cannot come from looking at
        // the geometry.
        standIn.ops().unionRounded = [&c](const std::vector<kernel::Shape>& objects, double radius, double* used) {
            *used = radius * c.factor;
            // The first box alone holds 8 of the 12 mm3, so the result is judged wrong and the
            // join goes to meshes, which carry no rounding.
            return c.dropBody ? objects.front() : kernel::boolean(kernel::BoolOp::Union, objects, {});
        };
        Model m;
        const std::string a = addBox(m, {0, 0, 0}, {2, 2, 2});
        const std::string b = addBox(m, {1, 0, 0}, {2, 2, 2});
        const json r = run(m, "union", {a, b}, json{{"round", 1.0}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        if (c.note)
            EXPECT_EQ(r.value("note", ""), c.note);
        else
            EXPECT_FALSE(r.contains("note")) << r.dump();
        EXPECT_EQ(r.value("mesh", false), c.mesh);
    }
}

// A block standing 1 mm proud of a plate and 1 mm in from its edges: a
// 1 mm round does not fit, 0.7 mm does.
TEST(Union, RoundedJoinThatFitsOnlySmallerIsAKernelResultWithTheNote) {
    Model m;
    const std::string plate = addBox(m, {0, 0, 0}, {4, 4, 1});
    // The block reaches from z = 0.5 to 2. Its lower half millimetre is sunk into the plate, whose
    // top is at 1, so the two truly overlap and do not just touch.
    const std::string block = addBox(m, {1, 1, 0.5}, {2, 2, 1.5});
    const json r = run(m, "union", {plate, block}, json{{"round", 1.0}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r.value("note", ""), "rounded at 0.70 mm: 1.00 mm did not fit");
    const Brep* brep = Brep::cast(geometryOf(m, r));
    ASSERT_NE(brep, nullptr);
    EXPECT_TRUE(watertight(*brep));
}

TEST(Union, RoundedJoinThatFailsReportsTheKernelsMessage) {
    StandIn standIn;
    int meshCalls = 0;
    // A rounding that throws is reported as it is, while a rounded result that comes back wrong
    // falls back to meshes, as in the "mesh fallback" case above. The count shows that no mesh
    // union was tried.
    standIn.ops().unionRounded = [](const std::vector<kernel::Shape>&, double, double*) -> kernel::Shape {
        throw kernel::Error("the join could not be rounded at 1.00 mm (4 edges along it)");
    };
    standIn.ops().unionMeshes = [&](std::span<const Geometry* const> objects) {
        ++meshCalls;
        return unionMeshes(objects);
    };
    Model m;
    const std::string a = addBox(m, {0, 0, 0}, {2, 2, 2});
    const std::string b = addBox(m, {1, 0, 0}, {2, 2, 2});
    const json r = run(m, "union", {a, b}, json{{"round", 1.0}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "the join could not be rounded at 1.00 mm (4 edges along it)");
    EXPECT_EQ(meshCalls, 0);
    EXPECT_EQ(objectCount(m), 2u);
}

// A US size 7 band (17.35 mm across inside) with a 6 x 6 x 3.1 head whose
// walls the band runs through, joined with a 0.4 mm round.
// A rounded join takes solids only: an input it cannot take (a head
// made as a mesh, a placed block) is named with what it is, and nothing
// changes.
TEST(Union, RoundedJoinNamesTheInputItCannotTake) {
    // The same request is run with a mesh and with a block, since each has its own wording: the
    // block's message adds that it should be exploded first, the mesh's ends at the refusal.
    for (const bool isBlock : {false, true}) {
        Model m;
        const std::string band = addBox(m, {0, 0, 0}, {2, 2, 2});
        std::string other;
        if (isBlock) {
            auto ref = std::make_unique<InstanceRef>();
            ref->definitionBox = BoundingBox(Point3(-1, -1, -1), Point3(1, 1, 1));
            other = m.addObject(std::move(ref), nullptr);
        } else {
            other = addCubesMesh(m, {{{0.5, 0.5, 0.5}, 2}});
        }
        const json r = run(m, "union", {band, other}, json{{"round", 0.4}});
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(r.value("error", ""),
                  "object " + other +
                      (isBlock ? " is a block (a placed part such as a head), which the solid kernel cannot take: "
                                 "explode it first"
                               : " is a mesh, which the solid kernel cannot take"));
        EXPECT_EQ(objectCount(m), 2u);
    }
}

TEST(Union, HeadOnABandWithARoundedJoinIsOneClosedSolid) {
    Model m;
    // The ring lies around the y axis. Its inner radius is 9.675 - 1 = 8.675, which gives the
    // 17.35 across. At the top it fills z from 8.675 to 10.675, inside the head's 8 to 11.1, so it
    // passes through the walls at x = -3 and x = 3.
    const json band = m.command(json::parse(
        R"({"command": "torus", "center": [0, 0, 0], "axis": [0, 1, 0], "major_radius": 9.675, "minor_radius": 1})"));
    const json head = m.command(json::parse(R"({"command": "box", "corner": [-3, -3, 8], "size": [6, 6, 3.1]})"));
    ASSERT_EQ(band["ok"], true);
    ASSERT_EQ(head["ok"], true);
    const json r = run(m, "union", {band["id"], head["id"]}, json{{"round", 0.4}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_FALSE(r.contains("mesh"));
    EXPECT_EQ(r["ids"].size(), 1u);
    const Brep* brep = Brep::cast(geometryOf(m, r));
    ASSERT_NE(brep, nullptr);
    EXPECT_TRUE(watertight(*brep));
    EXPECT_EQ(objectCount(m), 1u);
}

// Curved inputs whose control points stand well off their faces (a band
// turned from a flat profile, a sphere) are whole in the result: a box
// read off control points once sent such unions to the mesh fallback.
TEST(Union, CurvedInputsAreNotTakenForLeftOut) {
    // "@profile" is filled in while the case runs, because the id of the rectangle is not known
    // before it is added. The two spheres overlap too: their centres are 4 apart and their radii
    // add up to 5.
    struct Case {
        const char* band;
        const char* other;
        double round;
    } cases[] = {
        {R"({"command": "revolve", "ids": "@profile", "axis_start": [0, 0, 0], "axis_end": [0, 1, 0]})",
         R"({"command": "box", "corner": [-3, -3, 8], "size": [6, 6, 3.1]})", 0},
        {R"({"command": "revolve", "ids": "@profile", "axis_start": [0, 0, 0], "axis_end": [0, 1, 0]})",
         R"({"command": "box", "corner": [-3, -3, 9], "size": [6, 6, 3.1]})", 0.4},
        {R"({"command": "sphere", "center": [0, 0, 0], "radius": 3})",
         R"({"command": "sphere", "center": [4, 0, 0], "radius": 2})", 0},
    };
    for (const Case& c : cases) {
        Model m;
        // The outline lies from 8.6598 to 10.4598 mm off the y axis, so turning it about that axis
        // leaves a hole through the middle.
        const json profile =
            m.command(json::parse(R"({"command": "rectangle", "corner": [8.6598, -1.25], "opposite": [10.4598, 1.25]})"));
        std::string band = c.band;
        if (const auto at = band.find("@profile"); at != std::string::npos)
            band.replace(at, 8, profile["id"].get<std::string>());
        const json a = m.command(json::parse(band));
        const json b = m.command(json::parse(c.other));
        ASSERT_EQ(a["ok"], true) << a.dump();
        ASSERT_EQ(b["ok"], true) << b.dump();
        const json r = run(m, "union", {a["id"], b["id"]}, json{{"round", c.round}});
        ASSERT_EQ(r["ok"], true) << c.band << " " << r.dump();
        EXPECT_FALSE(r.contains("mesh")) << c.band << " " << r.dump();
        const Brep* brep = Brep::cast(geometryOf(m, r));
        ASSERT_NE(brep, nullptr) << c.band;
        EXPECT_TRUE(watertight(*brep)) << c.band;
    }
}

// --- difference and intersection ---------------------------------------------------

// A 2 mm cube with a 1 mm cube's corner cut away leaves 7 mm3.
TEST(Difference, KernelResultIsCheckedAgainstTheMeshCut) {
    using Make = std::function<kernel::Shape(const kernel::Shape&, const std::vector<kernel::Shape>&)>;
    const Make realCut = [](const kernel::Shape& object, const std::vector<kernel::Shape>& cutters) {
        return kernel::boolean(kernel::BoolOp::Difference, {object}, cutters);
    };
    // The fields `noteStart` and `error` choose the branch: an error means nothing changed, a note
    // means a mesh answer, and both null mean the kernel's brep was accepted.
    struct Case {
        const char* what;
        Make cut;  // null: the kernel throws
        bool meshWorks;
        const char* noteStart;  // null: a brep answer (or the error)
        const char* error;
    } cases[] = {
        {"a right cut", realCut, true, nullptr, nullptr},
        {"within 1 % + 0.01",
         [realCut](const kernel::Shape& o, const std::vector<kernel::Shape>& c) {
             // The extra tool cuts only 0.05 deep into the top, so it takes 0.2 x 0.2 x 0.05 =
             // 0.002 mm3 more. For a cut that leaves 7 the tolerance is 0.07 + 0.01 = 0.08, so the
             // brep stays.
             return realCut(o, {c.front(), boxShape({0.5, 0.5, 1.95}, {0.2, 0.2, 1})});
         },
         true, nullptr, nullptr},
        {"nothing cut", [](const kernel::Shape& o, const std::vector<kernel::Shape>&) { return o; }, true,
         "the solid kernel could not do this (the solid kernel's result is wrong (8.000000 mm³ where the cut "
         "leaves 7.0",
         nullptr},
        {"kernel throws", nullptr, true,
         "the solid kernel could not do this (the difference failed (do the objects overlap?)), so it was done on "
         "closed meshes",
         nullptr},
        {"kernel throws, no mesh cut", nullptr, false, nullptr, "the difference failed (do the objects overlap?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandIn standIn;
        standIn.ops().boolean = [&c](kernel::BoolOp op, const std::vector<kernel::Shape>& objects,
                                     const std::vector<kernel::Shape>& tools) -> kernel::Shape {
            EXPECT_EQ(op, kernel::BoolOp::Difference);
            if (!c.cut) throw kernel::Error("the difference failed (do the objects overlap?)");
            return c.cut(objects.front(), tools);
        };
        if (!c.meshWorks)
            standIn.ops().booleanMeshes = [](std::span<const Geometry* const>, std::span<const Geometry* const>,
                                             MeshBool) { return std::unique_ptr<MeshRecord>(); };
        Model m;
        const std::string body = addBox(m, {0, 0, 0}, {2, 2, 2}, "body");
        // Body and cutter share the cube from 1 to 2 on each axis, 1 mm3. Returning the body uncut
        // leaves 8 where 7 is right, far outside the tolerance.
        const std::string cutter = addBox(m, {1, 1, 1}, {2, 2, 2}, "cutter");
        const json r = m.command(json{{"command", "difference"}, {"ids", body}, {"cutters", cutter}});
        if (c.error) {
            EXPECT_EQ(r["ok"], false);
            EXPECT_EQ(r.value("error", ""), c.error);
            EXPECT_EQ(objectCount(m), 2u);
            continue;
        }
        ASSERT_EQ(r["ok"], true) << r.dump();
        if (c.noteStart) {
            EXPECT_EQ(r.value("mesh", false), true);
            // The note quotes the volume of the mesh cut, so only its beginning and end are
            // compared and its last digits are left free.
            EXPECT_THAT(r.value("note", ""), StartsWith(c.noteStart));
            EXPECT_THAT(r.value("note", ""), EndsWith("), so it was done on closed meshes"));
            EXPECT_NE(dynamic_cast<const MeshRecord*>(geometryOf(m, r)), nullptr);
            EXPECT_NEAR(volumeOf(m, r), 7.0, 1e-3);
        } else {
            EXPECT_FALSE(r.contains("note")) << r.dump();
            EXPECT_NE(Brep::cast(geometryOf(m, r)), nullptr);
        }
        EXPECT_EQ(m.component(body), nullptr);
        EXPECT_EQ(m.component(cutter), nullptr);
        EXPECT_EQ(objectCount(m), 1u);
    }
}

TEST(Difference, TwoBodiesInTheFallbackGiveTwoMeshesInOrderWithTheirOwnAttributes) {
    StandIn standIn;
    standIn.ops().boolean = [](kernel::BoolOp, const std::vector<kernel::Shape>&,
                               const std::vector<kernel::Shape>&) -> kernel::Shape {
        throw kernel::Error("the difference failed (do the objects overlap?)");
    };
    Model m;
    const std::string first = addBox(m, {0, 0, 0}, {2, 2, 2}, "first");
    const std::string second = addBox(m, {0, 3, 0}, {2, 2, 2}, "second");
    // The cutter runs along y from -1 to 6, past both bodies (0 to 2 and 3 to 5), so one tool cuts
    // each of them.
    const std::string cutter = addBox(m, {1, -1, 1}, {2, 7, 2});
    // The ids are given in the reverse of the order in which the bodies were added. The results
    // can therefore only match if they follow the request, and each keeps the name of its own
    // body.
    const json r = m.command(json{{"command", "difference"}, {"ids", {second, first}}, {"cutters", cutter}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 2u);
    EXPECT_EQ(r["id"], r["ids"][0]);
    EXPECT_EQ(m.component(r["ids"][0].get<std::string>())->attributes.name, "second");
    EXPECT_EQ(m.component(r["ids"][1].get<std::string>())->attributes.name, "first");
    EXPECT_EQ(objectCount(m), 2u);
}

// A request that fails only while the results are added (a bad "keep" or
// "layer") leaves the model as it was, fallback or not.
TEST(Difference, AFailureWhileAddingLeavesNothingBehind) {
    // One request has a "keep" that is not a boolean, the other names a layer the model does not
    // have.
    for (const json& bad : {json{{"keep", 3}}, json{{"layer", "no such layer"}}}) {
        SCOPED_TRACE(bad.dump());
        Model m;
        const std::string body = addBox(m, {0, 0, 0}, {2, 2, 2});
        const std::string cutter = addBox(m, {1, 1, 1}, {2, 2, 2});
        json request = bad;
        request["command"] = "difference";
        request["ids"] = body;
        request["cutters"] = cutter;
        const json r = m.command(request);
        EXPECT_EQ(r["ok"], false);
        // The count shows that no result was left behind, and the two lookups show that the inputs
        // were not taken out before the failure.
        EXPECT_EQ(objectCount(m), 2u);
        EXPECT_NE(m.component(body), nullptr);
        EXPECT_NE(m.component(cutter), nullptr);
    }
}

TEST(Difference, AnOpenInputSwitchesTheVolumeCheckOff) {
    StandIn standIn;
    int meshCalls = 0;
    // The mesh cut supplies the volume a kernel result is compared with, so zero calls mean that
    // the comparison was skipped as well as the fallback. An open wall encloses no volume to
    // compare.
    standIn.ops().booleanMeshes = [&](std::span<const Geometry* const> a, std::span<const Geometry* const> b,
                                      MeshBool kind) {
        ++meshCalls;
        return booleanMeshes(a, b, kind);
    };
    Model m;
    const std::string wall = addBrep(m, wallShape({{0, 0, 0}, {4, 0, 0}}, 2));
    // The cutter passes right through the wall and beyond its top and bottom, taking out the strip
    // from x = 1 to 2.
    const std::string cutter = addBox(m, {1, -1, -1}, {1, 2, 4});
    const json r = m.command(json{{"command", "difference"}, {"ids", wall}, {"cutters", cutter}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(meshCalls, 0);
    EXPECT_FALSE(r.contains("mesh"));
}

TEST(Intersection, KeepsWhatAllShareAndNeedsTwoObjects) {
    Model m;
    const std::string a = addBox(m, {0, 0, 0}, {2, 2, 2});
    const std::string b = addBox(m, {1, 1, 1}, {2, 2, 2});
    // With c, which starts at x = 1.5, the three share 0.5 x 1 x 1 = 0.5 mm3; a and b alone share
    // 1.
    const std::string c = addBox(m, {1.5, 0, 0}, {2, 2, 2});
    // All cases run on the same model, so those that succeed ask for "keep"; without it the first
    // would remove a and b before the last case needs them.
    struct Case {
        json request;
        double volume;  // NAN: fails with the message
    } cases[] = {
        {json{{"command", "intersection"}, {"ids", a}}, NAN},
        {json{{"command", "intersection"}, {"ids", a}, {"cutters", json::array()}}, NAN},
        {json{{"command", "intersection"}, {"ids", {a, b}}, {"keep", true}}, 1.0},
        {json{{"command", "intersection"}, {"ids", a}, {"cutters", {b, c}}, {"keep", true}}, 0.5},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request.dump());
        const json r = m.command(k.request);
        // NAN is not equal to itself, so the mark for an expected failure has to be tested with
        // isnan.
        if (std::isnan(k.volume)) {
            EXPECT_EQ(r["ok"], false);
            // Leaving "cutters" out and giving an empty list are different mistakes with different
            // messages: the first lacks a second object, the second has a list with no id in it.
            EXPECT_THAT(r.value("error", ""), HasSubstr(k.request.contains("cutters")
                                                            ? "'cutters' needs an object id"
                                                            : "an intersection needs at least two objects"));
            continue;
        }
        ASSERT_EQ(r["ok"], true) << r.dump();
        EXPECT_NEAR(volumeOf(m, r), k.volume, 1e-6);
    }
}

TEST(Intersection, WrongKernelResultEndsAsOneMeshOfAllInputs) {
    StandIn standIn;
    // Answers the whole first box, 8 mm3, where the boxes share only 1, so the volume check has to
    // reject it.
    standIn.ops().boolean = [](kernel::BoolOp op, const std::vector<kernel::Shape>& objects,
                               const std::vector<kernel::Shape>&) {
        EXPECT_EQ(op, kernel::BoolOp::Intersection);
        return objects.front();
    };
    Model m;
    const std::string a = addBox(m, {0, 0, 0}, {2, 2, 2}, "first");
    const std::string b = addBox(m, {1, 1, 1}, {2, 2, 2});
    // One object comes in as "ids" and the other as "cutters"; the mesh is made from both and
    // takes its name from the one in "ids".
    const json r = m.command(json{{"command", "intersection"}, {"ids", a}, {"cutters", b}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r.value("mesh", false), true);
    EXPECT_THAT(r.value("note", ""), StartsWith("the solid kernel could not do this (the solid kernel's result is "
                                                "wrong (8.000000 mm³ where the cut leaves 1.0"));
    EXPECT_NEAR(volumeOf(m, r), 1.0, 1e-3);
    EXPECT_EQ(m.component(r["id"].get<std::string>())->attributes.name, "first");
    EXPECT_EQ(objectCount(m), 1u);
}

// --- split_body ------------------------------------------------------------------------

TEST(SplitBody, PiecesReplaceTheBodyAndTheCutterStays) {
    for (bool keep : {false, true}) {
        Model m;
        const std::string body = addBox(m, {0, 0, 0}, {4, 2, 2}, "body");
        // The wall stands at x = 1 and reaches 1 mm past the body on each side, so it divides it
        // completely, into 4 and 12 mm3.
        const std::string cutter = addBrep(m, wallShape({{1, -1, -1}, {1, 3, -1}}, 4));
        // Here "keep" decides about the body alone: the cutter is found afterwards in both runs,
        // unlike in a difference, which uses its cutter up.
        const json r = m.command(json{{"command", "split_body"}, {"ids", body}, {"cutters", cutter}, {"keep", keep}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        ASSERT_EQ(r["ids"].size(), 2u);
        double total = 0;
        for (const json& id : r["ids"]) {
            const ModelObject* piece = m.component(id.get<std::string>());
            EXPECT_EQ(piece->attributes.name, "body");
            // The volumes are added up because the order of the pieces is not part of the check;
            // together they must make the body's 4 x 2 x 2 = 16.
            total += Brep::cast(piece->geometry.get())->volume();
        }
        EXPECT_NEAR(total, 16.0, 1e-6);
        EXPECT_NE(m.component(cutter), nullptr);
        EXPECT_EQ(m.component(body) != nullptr, keep);
    }
}

TEST(SplitBody, KernelErrorsPassUnchanged) {
    Model m;
    const std::string body = addBox(m, {0, 0, 0}, {4, 2, 2});
    // The wall stands at x = 9 while the body ends at 4, so they never meet.
    const std::string away = addBrep(m, wallShape({{9, -1, -1}, {9, 3, -1}}, 4));
    const json r = m.command(json{{"command", "split_body"}, {"ids", body}, {"cutters", away}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "the cutters do not divide the object");
    // With no "cutters" at all, split_body answers as intersection does for an empty list. Both
    // failures leave the body and the wall in place.
    const json none = m.command(json{{"command", "split_body"}, {"ids", body}});
    EXPECT_EQ(none["error"], "'cutters' needs an object id");
    EXPECT_EQ(objectCount(m), 2u);
}

}  // namespace
}  // namespace gw
