// The frame of the surface and solid commands: readers, placing planes,
// attributes of new objects and the answers, driven through the model's
// envelope with the primitives.
#include <gtest/gtest.h>

#include <limits>

#include "kernel/commands/modeling_frame.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

json run(Model& m, const std::string& request) { return m.command(json::parse(request)); }

TEST(ModelingReaders, IdsPointsAndValues) {
    const json r = json::parse(R"({"one": "abc", "list": ["abc", 7, null, "def"], "none": [], "bad": 5,
        "p2": [1, 2], "p1": [1], "p4": [1, 2, 3, 4], "ps": [1, "2"], "far": [2e6, 0],
        "cap": 1, "distance": "5", "nothing": null, "flag": true})");
    // A bare string counts as a list of one id.
    EXPECT_EQ(idsOf(r, "one", 1), std::vector<std::string>{"abc"});
    // Entries that are not strings (7 and null) are skipped without an error. They do not count
    // towards the minimum either, which is why asking the same list for 3 ids fails below.
    EXPECT_EQ(idsOf(r, "list", 1), (std::vector<std::string>{"abc", "def"}));
    // With a minimum of 0 a missing key is no failure and gives an empty list.
    EXPECT_TRUE(idsOf(r, "absent", 0).empty());
    struct Failure {
        // The read is wrapped in a function so that it runs inside the try block below and not
        // while the table is being built.
        std::function<void()> read;
        const char* message;
    } failures[] = {
        {[&] { idsOf(r, "none", 1); }, "'none' needs an object id"},
        {[&] { idsOf(r, "bad", 1); }, "'bad' needs an object id"},
        {[&] { idsOf(r, "list", 3); }, "'list' needs at least 3 object ids"},
        {[&] { pointOf(r["p1"], "p1"); }, "p1 must be [x, y] or [x, y, z]"},
        {[&] { pointOf(r["p4"], "p4"); }, "p4 must be [x, y] or [x, y, z]"},
        {[&] { pointOf(r["ps"], "ps"); }, "ps must hold numbers"},
        {[&] { pointOf(r["far"], "far"); }, "far must hold coordinates within 1000000 mm"},
        {[&] { pointReq(r, "at"); }, "missing 'at'"},
        {[&] { yes(r, "cap", false); }, "'cap' must be true or false"},
        {[&] { number(r, "distance", 0); }, "'distance' must be a number"},
        {[&] { number(r, "nothing", 0); }, "'nothing' must be a number"},
        {[&] { numberReq(r, "height"); }, "missing 'height'"},
        {[&] { text(r, "flag", ""); }, "'flag' must be a string"},
        {[&] { idOf(r, "bad"); }, "missing 'bad' (an object id)"},
    };
    for (const Failure& f : failures) {
        try {
            f.read();
            // Reached only when the reader returned normally. An exception of another type is not
            // caught here and fails the whole test, so the readers must throw kernel::Error.
            ADD_FAILURE() << "no failure, expected: " << f.message;
        } catch (const kernel::Error& e) {
            EXPECT_STREQ(e.what(), f.message);
        }
    }
    // Two coordinates are enough; the missing z becomes 0.
    const Point3 p = pointOf(r["p2"], "p2");
    EXPECT_EQ(p, Point3(1, 2, 0));
}

// Numbers in messages: fixed places as asked, and a huge value (one a user
// typed as 1e300) short instead of hundreds of digits.
TEST(ModelingReaders, NumbersAsMessagesWriteThem) {
    // The cases pin both sides of the switch in notation: 999999999 is still written out in full,
    // while -4.2e12 is already short and drops the six decimals asked for.
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0.4, 2, "0.40"},        {-12.345, 1, "-12.3"},       {999999999, 0, "999999999"},
        {1e300, 2, "1e+300"},    {-4.2e12, 6, "-4.2e+12"},     {std::numeric_limits<double>::infinity(), 2, "inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed(c.value, c.decimals), c.text) << c.value;
}

TEST(ModelingReaders, PlaneFromKeys) {
    // "axis" makes the z axis and keeps x as close to the plane's as it can.
    const Plane along = planeFrom(json::parse(R"({"axis": [1, 0, 0]})"), Point3(1, 2, 3));
    // The point passed as second argument becomes the origin, since the request names only an
    // axis.
    EXPECT_EQ(along.origin, Point3(1, 2, 3));
    EXPECT_LT(distance(Point3(along.zaxis), Point3(1, 0, 0)), 1e-12);
    // The triple product is 1 only for unit axes at right angles in right-handed order, so this
    // one check covers length, angle and handedness together.
    EXPECT_NEAR(dot(cross(along.xaxis, along.yaxis), along.zaxis), 1.0, 1e-12);
    const Plane tilted = planeFrom(json::parse(R"({"plane": {"origin": [5, 5, 5], "x": [0, 1, 0], "y": [-1, 0, 0]}})"),
                                   Point3(0, 0, 0));
    // The passed point wins over the plane's own origin: the request says [5, 5, 5], but the
    // result sits at 0, 0, 0. Only the axes are taken from the "plane" key.
    EXPECT_EQ(tilted.origin, Point3(0, 0, 0));
    EXPECT_LT(distance(Point3(tilted.xaxis), Point3(0, 1, 0)), 1e-12);
    struct Failure {
        const char* request;
        const char* message;
    } failures[] = {
        {R"({"plane": {"x": [0, 1, 0]}})", "plane axes must not be parallel"},
        {R"({"plane": {"origin": "here"}})", "plane.origin must be [x, y] or [x, y, z]"},
        {R"({"axis": [0, 0, 0]})", "the axis has no direction"},
        {R"({"axis": [0, 0]})", "the axis has no direction"},
    };
    for (const Failure& f : failures) {
        try {
            // The origin passed here plays no part in the failures; the plane or axis in the
            // request is what gets refused.
            planeFrom(json::parse(f.request), Point3());
            ADD_FAILURE() << f.request;
        } catch (const kernel::Error& e) {
            EXPECT_STREQ(e.what(), f.message) << f.request;
        }
    }
}

TEST(ModelingFrame, FailuresChangeNothing) {
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"command": "box", "corner": [0, 0, 0], "size": [2, 3]})", "a box needs a size in all three directions"},
        {R"({"command": "box", "corner": [0, 0, 0]})", "missing 'opposite'"},
        {R"({"command": "box", "corner": [0, 0, 0], "size": [1, 1, 1], "layer": "Rings"})",
         "no layer \"Rings\" (the layers are Default, Curves, Metal, Gems, Prongs, Cutters; layer_add makes a new one)"},
        {R"({"command": "box", "corner": [0, 0, 0], "size": [1, 1, 1], "keep": 1})", "'keep' must be true or false"},
        {R"({"command": "cylinder", "center": [0, 0], "axis": [0, 0, 0], "radius": 1, "height": 2})",
         "the axis has no direction"},
        {R"({"command": "sphere", "center": [0, 0, 0], "radius": 0})", "a sphere needs a positive radius"},
        {R"({"command": "torus", "center": [0, 0, 0], "major_radius": 1, "minor_radius": 2})",
         "the tube radius must be smaller than the ring radius"},
        {R"({"command": "measure", "ids": []})", "'ids' needs an object id"},
        {R"({"command": "measure", "ids": ["nope"]})", "no object nope"},
        {R"({"command": "extrude"})", "'ids' needs an object id"},
        {R"({"command": "pull"})", "missing 'on' (an object id)"},
    };
    for (const Case& c : cases) {
        // Each case gets its own empty model, so the checks below can ask for no objects and no
        // undo steps at all instead of comparing with earlier counts.
        Model m;
        const json r = run(m, c.request);
        EXPECT_EQ(r["ok"], false) << c.request;
        EXPECT_EQ(r["error"], c.error) << c.request;
        EXPECT_TRUE(m.allObjectIds(true).empty()) << c.request;
        EXPECT_TRUE(m.undoStack.empty()) << c.request;
        // A failing command must also close its transaction; one left open would show here even
        // though no object was added.
        EXPECT_FALSE(m.openTxn) << c.request;
    }
}

TEST(ModelingFrame, AnswerLayerAndName) {
    Model m;
    // The layer is given by index here; other requests in these tests give it by name.
    const json r = run(m, R"({"command": "box", "corner": [0, 0, 0], "size": [1, 1, 1], "name": "head", "layer": 2})");
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["command"], "box");
    ASSERT_EQ(r["ids"].size(), 1u);
    EXPECT_EQ(r["id"], r["ids"][0]);
    // For a command that only creates objects, "added" lists the same ids as "ids".
    EXPECT_EQ(r["added"], r["ids"]);
    const ModelObject* o = m.component(r["id"].get<std::string>());
    ASSERT_TRUE(o);
    EXPECT_EQ(o->attributes.name, "head");
    EXPECT_EQ(o->attributes.layerIndex, 2);
    EXPECT_EQ(m.undoStack.size(), 1u);
    EXPECT_EQ(m.undoStack.back().label, "box");

    const json unnamed = run(m, R"({"command": "sphere", "center": [0, 0, 0], "radius": 1, "name": 5})");
    ASSERT_EQ(unnamed["ok"], true);
    // A name that is not a string does not fail the command, unlike a wrong "keep" or "layer"; the
    // object just stays unnamed.
    EXPECT_EQ(m.component(unnamed["id"].get<std::string>())->attributes.name, "");
    // One undo takes back the sphere alone, after which its id no longer finds an object.
    ASSERT_TRUE(m.undo());
    EXPECT_FALSE(m.component(unnamed["id"].get<std::string>()));
}

TEST(ModelingFrame, NewObjectsLeaveHelperLayers) {
    // The current layer is a helper layer ("Curves"): a primitive goes to
    // "Metal"; on a plain current layer it stays there.
    Model m;
    const int curves = m.layerIndex(json("Curves")), metal = m.layerIndex(json("Metal"));
    // Both layers must exist in a new model; a negative index would make the comparisons below
    // meaningless.
    ASSERT_GE(curves, 0);
    ASSERT_GE(metal, 0);
    m.currentLayer = curves;
    const json onHelper = run(m, R"({"command": "box", "corner": [0, 0, 0], "size": [1, 1, 1]})");
    EXPECT_EQ(m.component(onHelper["id"].get<std::string>())->attributes.layerIndex, metal);
    const json asked = run(m, R"({"command": "box", "corner": [0, 0, 0], "size": [1, 1, 1], "layer": "Curves"})");
    // A layer named in the request is taken as it is, even a helper layer; the move to "Metal"
    // applies only when the request names none.
    EXPECT_EQ(m.component(asked["id"].get<std::string>())->attributes.layerIndex, curves);
    m.currentLayer = 0;
    const json plain = run(m, R"({"command": "box", "corner": [0, 0, 0], "size": [1, 1, 1]})");
    EXPECT_EQ(m.component(plain["id"].get<std::string>())->attributes.layerIndex, 0);
}

// Results are added facing outwards, and a result that converts into two
// breps adds two objects: "id" is the first, "ids" both.
TEST(ModelingFrame, InwardSolidsAreTurnedAndEveryBrepAdded) {
    Model m;
    const json request = json::parse(R"({"command": "box", "name": "pair"})");
    ModelingRun run(m, "box", request);
    auto inward = kernel::toBreps(kernel::box(Plane(), 2, 3, 4));
    ASSERT_EQ(inward.size(), 1u);
    // Turns the box inside out on purpose. The assertion after it makes sure the input really
    // faces inwards, as otherwise the test would pass without anything being turned.
    inward[0]->flip();
    ASSERT_EQ(inward[0]->solidOrientation(), -1);
    // An output can carry finished breps or a kernel shape. This one has an empty shape and one
    // brep, the next a shape and no breps, so both ways through finishOutputs are covered. The
    // brep is moved out, so inward[0] must not be used afterwards.
    run.outputs.push_back(Out{{}, "", {std::shared_ptr<Brep>(std::move(inward[0]))}});
    Plane far;
    far.origin = Point3(10, 0, 0);
    run.outputs.push_back(Out{kernel::box(far, 1, 1, 1), "", {}});
    // The object passed in supplies extra fields for the answer. "kept" comes through unchanged,
    // while "id" is overwritten by the id of the first object added.
    const json r = run.finishOutputs(json{{"kept", 1}, {"id", "replaced"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 2u);
    EXPECT_EQ(r["id"], r["ids"][0]);
    EXPECT_EQ(r["kept"], 1);
    for (const json& id : r["ids"]) {
        const Brep* b = Brep::cast(m.component(id.get<std::string>())->geometry.get());
        ASSERT_TRUE(b);
        EXPECT_EQ(b->solidOrientation(), 1);
        // The name from the request goes to every object of the run, not just the first.
        EXPECT_EQ(m.component(id.get<std::string>())->attributes.name, "pair");
    }
    // Both objects share one undo step, so a single undo would remove the pair.
    EXPECT_EQ(m.undoStack.size(), 1u);
}

TEST(ModelingFrame, WatertightTellsClosedSolids) {
    const auto boxes = kernel::toBreps(kernel::box(Plane(), 2, 3, 4));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(watertight(*boxes[0]));
    // The same box without its top face is open.
    auto open = kernel::toBreps(kernel::box(Plane(), 2, 3, 4));
    Brep& b = *open[0];
    Brep shell;
    // The bound f + 1 stops before the last face, so five of the six are rebuilt. A face holds an
    // index into the brep's surfaces, which is why the surface is looked up through it.
    for (int f = 0; f + 1 < int(b.faces.size()); ++f) shell.newFace(*b.surfaces[b.faces[f].surface]);
    EXPECT_FALSE(watertight(shell));
}

// The closed check read off the conversion's own render meshes answers as
// meshing afresh does: on closed results of one and several pieces, on an
// open shell, and on a brep with a face whose mesh was dropped.
TEST(ModelingFrame, ConvertedWatertightAnswersAsFreshMeshing) {
    using kernel::BoolOp;
    Plane across;
    across.origin = Point3(1, -1, 2);
    across = Plane(across.origin, Vector3{1, 0, 0}, Vector3{0, 0, 1});
    Plane slab;
    // With this origin as its corner, the 2 x 20 x 10 slab spans x from -1 to 1, y from -10 to 10
    // and z from -5 to 5. The torus reaches only 5 + 1 = 6 from the centre, so the slab cuts right
    // through the ring on both sides.
    slab.origin = Point3(-1, -10, -5);
    const std::vector<kernel::Shape> shapes{
        kernel::box(Plane(), 2, 3, 4),
        kernel::boolean(BoolOp::Difference, {kernel::box(Plane(), 2, 3, 4)}, {kernel::cylinder(across, 0.6, 5)}),
        kernel::boolean(BoolOp::Difference, {kernel::torus(Plane(), 5, 1)}, {kernel::box(slab, 2, 20, 10)}),
        kernel::sphere(Point3(0, 0, 0), 2),
    };
    // Counts breps, not shapes: 1 + 1 + 2 + 1 = 5. Without the count, a conversion that returned
    // nothing would skip the inner checks and still pass.
    int pieces = 0;
    for (const kernel::Shape& shape : shapes)
        for (auto& brep : kernel::toBreps(shape)) {
            ++pieces;
            EXPECT_TRUE(convertedWatertight(*brep));
            // Compared while all render meshes are still in place, because the next step changes
            // the brep.
            EXPECT_EQ(convertedWatertight(*brep), watertight(*brep));
            // A face without a render mesh must not be read as a hole: the brep is still closed,
            // so the answer has to stay true.
            brep->faces[0].renderMesh.reset();
            EXPECT_TRUE(convertedWatertight(*brep));
        }
    EXPECT_EQ(pieces, 5);  // the torus is cut in two

    auto box = kernel::toBreps(kernel::box(Plane(), 2, 3, 4));
    Brep shell;
    // Leaves out the last face again, this time to check that the converted form of the test also
    // reports an open shell.
    for (int f = 0; f + 1 < int(box[0]->faces.size()); ++f) shell.newFace(*box[0]->surfaces[box[0]->faces[f].surface]);
    EXPECT_FALSE(convertedWatertight(shell));
}

}  // namespace
}  // namespace gw
