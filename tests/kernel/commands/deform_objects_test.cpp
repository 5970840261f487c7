// Bend, twist, taper and flow through the shared deforming pipeline: where
// points, curves, meshes and solids land, the argument errors, failures that
// leave the model as it was, copies, preview and the follow-up hook.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/nurbs/point_objects.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

// Runs bend, twist, taper and flow as JSON commands against small models and compares the
// resulting geometry with shapes worked out by hand. The helpers add a source object and return
// its id; a test then sends the deform request, reads the answer's "ids", "changed" and "added"
// lists, and looks the object up again by id. Undo steps, object counts and Model::pointMap are
// checked too, since a refused or previewed command must leave them alone. The last test swaps the
// process-wide model families and has to put them back before it ends.
json run(Model& m, const json& request) { return m.command(request); }

// A failed command is reported but does not stop the test: the id then comes back empty, and
// whatever uses it next fails as well.
std::string added(Model& m, const json& request) {
    const json r = run(m, request);
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", std::string());
}

std::string point(Model& m, const Point3& p) { return added(m, {{"command", "point"}, {"at", {p.x, p.y, p.z}}}); }

std::string line(Model& m, const Point3& a, const Point3& b) {
    return added(m, {{"command", "line"}, {"from", {a.x, a.y, a.z}}, {"to", {b.x, b.y, b.z}}});
}

// The cast is unchecked, so the id must name a point object.
Point3 pointOf(const Model& m, const std::string& id) {
    return static_cast<const PointObject*>(m.component(id)->geometry.get())->point;
}

// The id must name a curve, because the result of the cast is dereferenced without a test. The
// reference is into the model's present geometry; call this again after a command or undo, which
// may put another geometry in its place.
const Curve& curveOf(const Model& m, const std::string& id) { return *Curve::cast(m.component(id)->geometry.get()); }

// A block instance on its own: the pipeline refuses it by kind.
std::string block(Model& m) {
    // The box is set by hand because no block definition is added to the model; the reference
    // alone is enough to be refused.
    auto ref = std::make_unique<InstanceRef>();
    ref->definitionBox = BoundingBox(Point3(-1, -1, -1), Point3(1, 1, 1));
    return m.addObject(std::move(ref), nullptr);
}

// A closed square tube of quads, n segments long along x (0 .. length).
std::unique_ptr<MeshRecord> tube(int n, double length) {
    // Lays down n + 1 rings of four corners, then joins neighbouring rings with four quads per
    // segment. tube(10, 10) has 11 * 4 = 44 vertices and 10 * 4 = 40 faces. The two ends carry no
    // faces, so their edges are open.
    auto mesh = std::make_unique<MeshRecord>();
    for (int i = 0; i <= n; ++i)
        for (const auto& [y, z] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}})
            mesh->addVertex(Point3(length * i / n, y, z));
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) {
            // Vertex k of ring i has index 4 * i + k, and the remainder closes the ring: for i = 0
            // and k = 3 the quad joins corners 3 and 0 with 4 and 7 of the next ring. This winding
            // makes the faces point outwards.
            const int a = 4 * i + k, b = 4 * i + (k + 1) % 4;
            mesh->addQuad(a, b, b + 4, a + 4);
        }
    // Normals must exist before the deformation, or the taper test could not tell recomputed
    // normals from ones that were never there.
    mesh->computeNormals();
    return mesh;
}

void expectNear(const Point3& got, const Point3& want, double tol, const std::string& what) {
    EXPECT_LT(distance(got, want), tol) << what << ": got " << got.x << ", " << got.y << ", " << got.z;
}

// All the cases run against one model, so a change left behind by any refused request would show
// in the checks after the loop.
TEST(DeformObjects, ArgumentErrorsLeaveTheModelAsItWas) {
    Model m;
    const std::string a = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string target = line(m, {0, 0, 0}, {0, 10, 0});
    const std::string dot = point(m, {1, 2, 3});
    const std::string stone = block(m);
    const json axis{{"axis_start", {0, 0, 0}}, {"axis_end", {10, 0, 0}}};
    // Takes the request by value and overwrites keys that are already there, so one case can
    // replace the axis_end of bend without touching bend itself.
    auto with = [&](json request, const json& more) {
        for (const auto& [key, value] : more.items()) request[key] = value;
        return request;
    };
    const json bend = with({{"command", "bend"}, {"ids", {a}}}, axis);
    // Some requests lack more than one argument, so the expected text also fixes the order of
    // reading: the empty "ids" case has no axis either, yet the complaint is about the objects.
    // The angles just beyond 360 pair with the next test, where exactly 360 and -360 are accepted.
    struct Case {
        json request;
        std::string error;
    } cases[] = {
        {{{"command", "bend"}, {"ids", json::array()}}, "no objects given ('ids')"},
        {{{"command", "twist"}, {"ids", {a, "gone"}}}, "no object gone"},
        {with(bend, {{"angle", 360.0000001}}), "a bend can turn at most 360 degrees"},
        {with(bend, {{"angle", -360.0000001}}), "a bend can turn at most 360 degrees"},
        {with(bend, {{"angle", 1e300}}), "a bend can turn at most 360 degrees"},
        {bend, "give 'angle' (degrees) or a 'through' point"},
        {with(bend, {{"axis_end", {0, 0, 0}}, {"angle", 30}}), "the axis has no length"},
        {{{"command", "bend"}, {"ids", {a}}, {"axis_end", {1, 0, 0}}, {"angle", 30}}, "missing 'axis_start'"},
        {with({{"command", "twist"}, {"ids", {a}}}, axis), "missing 'angle'"},
        {with({{"command", "taper"}, {"ids", {a}}}, axis), "missing 'end_factor'"},
        {with({{"command", "taper"}, {"ids", {a}}, {"end_factor", "half"}}, axis), "'end_factor' must be a number"},
        {{{"command", "flow"}, {"ids", {a}}, {"target", target}}, "missing 'base' (an object id)"},
        {{{"command", "flow"}, {"ids", {a}}, {"base", dot}, {"target", target}}, "object " + dot + " is not a curve"},
        {{{"command", "flow"}, {"ids", {a}}, {"base_line", {{1, 1}, {1, 1}}}, {"target", target}},
         "the base line has no length"},
        {{{"command", "flow"}, {"ids", {a}}, {"base_line", {{0, 0}, {1, 0}}}}, "missing 'target' (an object id)"},
        {{{"command", "flow"}, {"ids", {a, target}}, {"base_line", {{0, 0}, {1, 0}}}, {"target", target}},
         "a guide curve cannot be one of the objects"},
        {{{"command", "flow"}, {"ids", {a}}, {"base", a}, {"target", target}},
         "a guide curve cannot be one of the objects"},
        // The line is deformed first, then the block refuses: nothing changes.
        {with({{"command", "bend"}, {"ids", {a, stone}}, {"angle", 90}}, axis),
         "blocks cannot be deformed; explode them first"},
        {with(bend, {{"angle", 90}, {"copy", 1}}), "'copy' must be true or false"},
    };
    // Counted after the four objects are in place; a refused command must not push an undo step.
    const std::size_t steps = m.undoStack.size();
    for (const Case& c : cases) {
        const json r = run(m, c.request);
        EXPECT_EQ(r["ok"], false) << c.request.dump();
        EXPECT_EQ(r.value("error", ""), c.error) << c.request.dump();
    }
    EXPECT_EQ(m.undoStack.size(), steps);
    // The line, the target, the point and the block, with nothing added by a half-finished
    // command.
    EXPECT_EQ(m.allObjectIds(true).size(), 4u);
    EXPECT_EQ(curveOf(m, a).pointAtEnd(), Point3(10, 0, 0));
    // The map is set on the model while followers are served, so it must not outlast a command,
    // failed or not.
    EXPECT_FALSE(m.pointMap);
}

// Covers the limits of the range and the zero angle, which has no finite radius and so cannot be
// computed as an ordinary arc.
TEST(DeformObjects, BendAnglesUpToAFullTurnAreTaken) {
    for (double angle : {360.0, -360.0, 0.0, 180.0}) {
        Model m;
        const std::string a = line(m, {0, 0, 0}, {10, 0, 0});
        const json r = run(m, {{"command", "bend"}, {"ids", {a}}, {"axis_start", {0, 0, 0}},
                               {"axis_end", {10, 0, 0}}, {"angle", angle}});
        ASSERT_EQ(r["ok"], true) << angle << " " << r.dump();
        EXPECT_EQ(r["ids"], json::array({a}));
        // Even a bend of 0 degrees reports the line as changed, since its geometry is replaced.
        EXPECT_EQ(r["changed"], json::array({a}));
        // The line became a NURBS curve even where nothing moved.
        EXPECT_NE(dynamic_cast<const NurbsCurve*>(&curveOf(m, a)), nullptr) << angle;
        // The axis is wrapped round a circle of its own length.
        const double R = angle == 0 ? 0 : 10 / (std::fabs(angle) * std::numbers::pi / 180);
        const Point3 end = curveOf(m, a).pointAtEnd();
        if (angle == 0) expectNear(end, {10, 0, 0}, 1e-9, "no turn");
        // A full turn brings the end back to the start in either direction, so the sign of the
        // angle does not matter here. A half turn ends straight across the circle, at z = 2R,
        // about 6.366.
        if (std::fabs(angle) == 360) expectNear(end, {0, 0, 0}, 0.005, "full turn");
        if (angle == 180) expectNear(end, {0, 0, 2 * R}, 0.005, "half turn");
    }
}

TEST(DeformObjects, ALineBentAQuarterTurnIsAQuarterCircle) {
    Model m;
    const std::string a = line(m, {0, 0, 0}, {10, 0, 0});
    const json r = run(m, {{"command", "bend"}, {"ids", {a}}, {"axis_start", {0, 0, 0}}, {"axis_end", {10, 0, 0}},
                           {"angle", 90}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // A quarter circle as long as the line needs R * pi / 2 = 10, so R is 20 / pi, about 6.366.
    const double R = 20 / std::numbers::pi;
    const Curve& bent = curveOf(m, a);
    const Interval d = bent.domain();
    double worst = 0;
    // 201 samples, both ends included. The bend starts along x and turns towards +z, which puts
    // the centre at (0, 0, R). The largest deviation is kept and checked once, while y must stay 0
    // because the curve never leaves the xz plane.
    for (int i = 0; i <= 200; ++i) {
        const Point3 p = bent.pointAt(d.parameterAt(i / 200.0));
        worst = std::max(worst, std::fabs(distance(p, Point3(0, 0, R)) - R));
        EXPECT_NEAR(p.y, 0, 1e-9);
    }
    EXPECT_LT(worst, 0.005);
    expectNear(bent.pointAtStart(), {0, 0, 0}, 1e-9, "start");
    // A quarter turn from the origin ends R along x and R up. The ends are held to tighter limits
    // than the points between them, where the fitted curve may stray by up to 0.005.
    expectNear(bent.pointAtEnd(), {R, 0, R}, 1e-6, "end");
    // Undo gives the straight line back.
    ASSERT_TRUE(m.undo());
    // The comparison is exact because undo brings back the former geometry instead of bending the
    // curve back.
    EXPECT_EQ(curveOf(m, a).pointAtEnd(), Point3(10, 0, 0));
}

// Where each map takes a point object: the point kind goes through the
// pipeline unrefined, so these are the maps' own images.
TEST(DeformObjects, EachCommandMovesPointsWhereItsMapSays) {
    const double R = 20 / std::numbers::pi;
    const json axis{{"axis_start", {0, 0, 0}}, {"axis_end", {10, 0, 0}}};
    // The axis is 10 long. A 90 degree bend ends at (R, 0, R) heading along +z, so a point 2 past
    // the end lands at z = R + 2. The twist at x = 5 is half done, 45 degrees; at x = 20 it stays
    // at 90, or reaches 180 when infinite. The taper factor at x = 20, when infinite, is 1 - 0.5 *
    // 2 = 0, which collapses the point onto the axis. Flat scales one direction: z unless
    // "direction" names another.
    struct Case {
        json args;
        Point3 from, to;
    } cases[] = {
        // A bend towards "direction", its angle set by "through".
        {{{"command", "bend"}, {"direction", {0, 1, 0}}, {"through", {10, 10, 0}}}, {10, 0, 0}, {R, R, 0}},
        // Only "through": it sets both the side and the angle.
        {{{"command", "bend"}, {"through", {10, 0, 10}}}, {10, 0, 0}, {R, 0, R}},
        // Past the end, space follows the end rigidly.
        {{{"command", "bend"}, {"angle", 90}}, {12, 0, 0}, {R, 0, R + 2}},
        // Before the start nothing moves.
        {{{"command", "bend"}, {"angle", 90}}, {-3, 1, 1}, {-3, 1, 1}},
        {{{"command", "twist"}, {"angle", 90}}, {10, 1, 0}, {10, 0, 1}},
        {{{"command", "twist"}, {"angle", 90}}, {5, 1, 0}, {5, std::sqrt(0.5), std::sqrt(0.5)}},
        {{{"command", "twist"}, {"angle", 90}}, {20, 1, 0}, {20, 0, 1}},
        {{{"command", "twist"}, {"angle", 90}, {"infinite", true}}, {20, 1, 0}, {20, -1, 0}},
        {{{"command", "taper"}, {"end_factor", 0.5}}, {10, 2, 2}, {10, 1, 1}},
        {{{"command", "taper"}, {"end_factor", 0.5}, {"flat", true}}, {10, 2, 2}, {10, 2, 1}},
        {{{"command", "taper"}, {"end_factor", 0.5}, {"flat", true}, {"direction", {0, 1, 0}}}, {10, 2, 2}, {10, 1, 2}},
        {{{"command", "taper"}, {"start_factor", 2}, {"end_factor", 1}}, {0, 1, 1}, {0, 2, 2}},
        {{{"command", "taper"}, {"end_factor", 0.5}, {"infinite", true}}, {20, 2, 2}, {20, 0, 0}},
    };
    for (const Case& c : cases) {
        // A fresh model for each case, so that a point holds nothing but its own deformation.
        Model m;
        const std::string p = point(m, c.from);
        // Works on a copy of the arguments, adding the shared axis and the id that is known only
        // once the point exists.
        json request = c.args;
        for (const auto& [key, value] : axis.items()) request[key] = value;
        request["ids"] = {p};
        const json r = run(m, request);
        ASSERT_EQ(r["ok"], true) << request.dump() << " " << r.dump();
        expectNear(pointOf(m, p), c.to, 1e-9, request.dump());
    }
}

TEST(DeformObjects, FlowCarriesOffsetsOntoTheTarget) {
    Model m;
    const std::string base = line(m, {0, 0, 0}, {10, 0, 0});
    const std::string target = line(m, {0, 0, 0}, {0, 20, 0});
    // The point (3, 0, 2) sits 3 along the base and 2 above it. On the target, which runs along y,
    // it lands at (0, 3, 2). The target is 20 long against 10 for the base, so stretch doubles the
    // distance along it to 6 but leaves the height at 2.
    struct Case {
        json args;
        Point3 to;
    } cases[] = {
        {{{"base", base}}, {0, 3, 2}},
        {{{"base_line", {{0, 0}, {10, 0}}}}, {0, 3, 2}},
        {{{"base", base}, {"stretch", true}}, {0, 6, 2}},
        // A quarter turn about the target moves the offset off the up direction.
        {{{"base", base}, {"rotate", 90}}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The guides are not changed by the flow, so they serve all the cases; only the point is
        // new each time.
        const std::string p = point(m, {3, 0, 2});
        json request{{"command", "flow"}, {"ids", {p}}, {"target", target}};
        for (const auto& [key, value] : c.args.items()) request[key] = value;
        const json r = run(m, request);
        ASSERT_EQ(r["ok"], true) << r.dump();
        const Point3 got = pointOf(m, p);
        // The turned offset points along x, and either side is accepted, hence the absolute value.
        // The "to" of this case is not used.
        if (c.args.contains("rotate")) {
            EXPECT_NEAR(got.y, 3, 1e-6);
            EXPECT_NEAR(got.z, 0, 1e-6);
            EXPECT_NEAR(std::fabs(got.x), 2, 1e-6);
        } else {
            expectNear(got, c.to, 1e-6, request.dump());
        }
    }
}

TEST(DeformObjects, ACurveFlowedOntoACircleLiesOnIt) {
    Model m;
    const json circle = run(m, {{"command", "circle"}, {"center", {0, 0}}, {"radius", 10}});
    ASSERT_EQ(circle["ok"], true) << circle.dump();
    const std::string a = line(m, {0, 0, 0}, {10, 0, 0});
    // The source lies exactly on the base line, so it has no offset and must land on the circle
    // itself. Its 10 mm cover one radian of the circle's 62.8 mm.
    const json r = run(m, {{"command", "flow"}, {"ids", {a}}, {"base_line", {{0, 0}, {10, 0}}}, {"target", circle["id"]}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    const Curve& flowed = curveOf(m, a);
    const Interval d = flowed.domain();
    double worst = 0, length = 0;
    Point3 previous = flowed.pointAtStart();
    // Summing the chords between neighbouring samples measures the length. The first sample equals
    // the start point and adds nothing, and with 400 chords over one radian the sum falls short of
    // the arc by far less than the 0.01 allowed.
    for (int i = 0; i <= 400; ++i) {
        const Point3 p = flowed.pointAt(d.parameterAt(i / 400.0));
        worst = std::max(worst, std::fabs(distance(p, Point3(0, 0, 0)) - 10));
        length += distance(previous, p);
        previous = p;
    }
    EXPECT_LT(worst, 0.005);
    // The line keeps its length along the circle.
    EXPECT_NEAR(length, 10, 0.01);
}

TEST(DeformObjects, MeshesAndCloudsMoveVertexByVertex) {
    Model m;
    const std::string mesh = m.addObject(tube(10, 10), nullptr);
    auto cloudGeometry = std::make_unique<PointCloud>();
    cloudGeometry->points = {{10, 1, 1}, {0, 1, 1}};
    // Set so that the check at the end can show they are dropped.
    cloudGeometry->normals = {{0, 0, 1}, {0, 0, 1}};
    const std::string cloud = m.addObject(std::move(cloudGeometry), nullptr);
    const json r = run(m, {{"command", "taper"}, {"ids", {mesh, cloud}}, {"axis_start", {0, 0, 0}},
                           {"axis_end", {10, 0, 0}}, {"end_factor", 0.5}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["ids"], json::array({mesh, cloud}));
    const auto& moved = static_cast<const MeshRecord&>(*m.component(mesh)->geometry);
    ASSERT_EQ(moved.vertexCount(), 44u);
    ASSERT_EQ(moved.faceCount(), 40u);
    for (std::size_t i = 0; i < moved.vertexCount(); ++i) {
        const Point3 v = moved.vertex(i);
        // The taper keeps x and scales y and z by a factor falling evenly from 1 at x = 0 to 0.5
        // at x = 10. Every corner started at distance 1 from the axis in y and in z, so the factor
        // is also its expected height.
        const double h = 1 - 0.5 * v.x / 10;
        EXPECT_NEAR(std::fabs(v.y), h, 1e-6);
        EXPECT_NEAR(std::fabs(v.z), h, 1e-6);
    }
    // Normals were recomputed for the new shape: the top faces lean as the
    // tube narrows, by the taper's slope of 0.05.
    ASSERT_TRUE(moved.hasVertexNormals());
    ASSERT_TRUE(moved.hasFaceNormals());
    int tops = 0;
    for (std::size_t f = 0; f < moved.faceCount(); ++f) {
        bool top = true;
        // The lowest top corner is at 0.5 and the bottom ones are all negative, so four corners
        // above 0.4 mark a top face. Side faces fail because they include bottom corners.
        for (int k = 0; k < 4; ++k) top = top && moved.vertex(moved.faces[f].vi[k]).z > 0.4;
        if (!top) continue;
        ++tops;
        const auto& n = moved.faceNormals[f];
        // The top follows z = 1 - 0.05x, whose normal is along (0.05, 0, 1). Comparing the ratio
        // makes the length of the normal irrelevant.
        EXPECT_NEAR(n[0] / n[2], 0.05, 1e-4);
    }
    // One top face per segment; without this count the slope check could pass by matching no face
    // at all.
    EXPECT_EQ(tops, 10);
    const auto& cl = static_cast<const PointCloud&>(*m.component(cloud)->geometry);
    ASSERT_EQ(cl.points.size(), 2u);
    expectNear(cl.points[0], {10, 0.5, 0.5}, 1e-9, "cloud end");
    expectNear(cl.points[1], {0, 1, 1}, 1e-9, "cloud start");
    // A cloud has no faces from which to work out new normals, so the old ones are removed and not
    // left pointing the wrong way.
    EXPECT_TRUE(cl.normals.empty());
}

TEST(DeformObjects, ASolidIsRebuiltAndKeepsItsId) {
    Model m;
    m.command({{"command", "layer_add"}, {"name", "Metal"}});
    const std::string box =
        added(m, {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 2, 2}}, {"layer", "Metal"}, {"name", "bar"}});
    // The axis runs along the middle of the bar's floor, so the bend leaves the width in y alone
    // and curls the 2 mm height inwards.
    const json r = run(m, {{"command", "bend"}, {"ids", {box}}, {"axis_start", {0, 1, 0}}, {"axis_end", {10, 1, 0}},
                           {"angle", 90}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["ids"], json::array({box}));
    EXPECT_EQ(r["changed"], json::array({box}));
    EXPECT_EQ(r["added"], json::array());
    const ModelObject* bent = m.component(box);
    ASSERT_NE(Brep::cast(bent->geometry.get()), nullptr);
    EXPECT_EQ(bent->attributes.name, "bar");
    // The bar's floor lies on the axis: every layer at height b above it
    // wraps a quarter circle of radius R - b, so the volume is
    // (pi / 2) * 2 * (2R - 2) with R = 20 / pi.
    const json measured = run(m, {{"command", "measure"}, {"ids", {box}}});
    ASSERT_EQ(measured["ok"], true) << measured.dump();
    EXPECT_EQ(measured["objects"][0]["closed"], true);
    const double R = 20 / std::numbers::pi;
    // Comes to 40 - 2 * pi, about 33.72, against 40 for the straight bar: layers above the axis
    // are shortened.
    EXPECT_NEAR(measured["volume"].get<double>(), std::numbers::pi * (2 * R - 2), 0.05);
    const BoundingBox b = objectBox(m.model3dm(), bent->geometry.get());
    // The floor is the layer farthest from the centre, and its end at (R, 1, R) sets both the
    // greatest x and the greatest z.
    EXPECT_NEAR(b.max.z, R, 0.01);
    EXPECT_NEAR(b.max.x, R, 0.01);
}

// A twist turns each slice rigidly, so a solid keeps its volume: a twist
// the rebuilt surfaces can follow gives a valid solid of the same volume
// (within the tolerance over its surface); one wound too tightly is refused
// and leaves the solid as it was.
TEST(DeformObjects, TwistedSolidsKeepTheirVolumeOrAreRefused) {
    const json bar = {{"command", "box"}, {"corner", {-0.5, -0.5, 0}}, {"size", {1, 1, 20}}};
    const json wideBar = {{"command", "box"}, {"corner", {-1, -1, 0}}, {"size", {2, 2, 20}}};
    const json rod = {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 2}, {"height", 20}};
    const json offAxisRod = {{"command", "cylinder"}, {"center", {1, 0, 0}}, {"radius", 2}, {"height", 20}};
    // Unlike a bend, a twist may pass 360 degrees; the limit is how tightly the solid winds. Over
    // 20 mm, 2880 degrees is 8 turns, one per 2.5 mm, and is taken; 3600 is 10 turns, one per 2
    // mm, and fails the validity check. At 1e6 degrees the refusal is a different one, because the
    // surfaces cannot follow the map.
    struct Case {
        json solid;
        double angle;
        double volume;
        const char* refusal;  // after "object <id> ", or null when the twist is taken
    } cases[] = {
        {bar, 0, 20, nullptr},
        {bar, 90, 20, nullptr},
        {bar, -360, 20, nullptr},
        {bar, 720, 20, nullptr},
        // Tight, but every edge still lies on its faces.
        {bar, 2880, 20, nullptr},
        {wideBar, 1800, 80, nullptr},
        {rod, 360, std::numbers::pi * 4 * 20, nullptr},
        {offAxisRod, 180, std::numbers::pi * 4 * 20, nullptr},
        {bar, 3600, 20, "would not stay a valid solid: deform it less, or along a longer axis"},
        {bar, 1e6, 20, "is deformed more tightly than its surfaces can follow: deform it less, or along a longer axis"},
        {rod, 1e6, std::numbers::pi * 4 * 20,
         "is deformed more tightly than its surfaces can follow: deform it less, or along a longer axis"},
    };
    for (const Case& c : cases) {
        Model m;
        const std::string id = added(m, c.solid);
        const json r = run(m, {{"command", "twist"}, {"ids", {id}}, {"axis_start", {0, 0, 0}},
                               {"axis_end", {0, 0, 20}}, {"angle", c.angle}});
        const std::string what = c.solid.dump() + " twisted " + std::to_string(c.angle);
        if (c.refusal) {
            ASSERT_EQ(r["ok"], false) << what;
            EXPECT_EQ(r["error"], "object " + id + " " + c.refusal) << what;
        } else {
            ASSERT_EQ(r["ok"], true) << what << r.dump();
        }
        // Measured after refusals as well, to show that the solid in the model is still valid,
        // closed and of its first volume.
        const json measured = run(m, {{"command", "measure"}, {"ids", {id}}});
        ASSERT_EQ(measured["ok"], true) << measured.dump();
        const json& o = measured["objects"][0];
        EXPECT_EQ(o["valid"], true) << what;
        EXPECT_EQ(o["closed"], true) << what;
        // 0.005 mm over the surface at most, twice over.
        const double allowed = c.refusal ? 0.001 : 2 * 0.005 * o["area"].get<double>();
        EXPECT_NEAR(o["volume"].get<double>(), c.volume, allowed) << what;
    }
}

// A map that would carry an object past the model's bound is refused, for
// every kind, and the object stays as it was; the same map kept within it
// is taken.
TEST(DeformObjects, ObjectsCarriedPastTheModelsBoundAreRefused) {
    const json solid = {{"command", "box"}, {"corner", {-0.5, -0.5, 0}}, {"size", {1, 1, 20}}};
    const json curve = {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {5, 0, 20}}};
    const json dot = {{"command", "point"}, {"at", {1, 0, 20}}};
    // The end factor applies in full at z = 20, where the objects reach their greatest x. The
    // point at x = 1 lands at 9e5, inside the bound of 1e6, or at 2e6, outside it. The line's end
    // at x = 5 goes to 5e5 with a factor of 1e5, and the box's half width of 0.5 becomes 1.5 with
    // a factor of 3.
    struct Case {
        json object;
        double endFactor;
        bool taken;
    } cases[] = {
        {solid, 1e7, false}, {curve, 1e7, false}, {dot, 1e7, false}, {dot, 2e6, false},
        {solid, 3, true},    {curve, 1e5, true},  {dot, 9e5, true},
        // So far past the bound that the surfaces cannot be rebuilt at all.
        {solid, 1e300, false}, {solid, -1e300, false},
    };
    for (const Case& c : cases) {
        Model m;
        const std::string id = added(m, c.object);
        const BoundingBox before = objectBox(m.model3dm(), m.component(id)->geometry.get());
        const json r = run(m, {{"command", "taper"}, {"ids", {id}}, {"axis_start", {0, 0, 0}},
                               {"axis_end", {0, 0, 20}}, {"end_factor", c.endFactor}});
        const std::string what = c.object.dump() + " tapered to " + std::to_string(c.endFactor);
        const BoundingBox after = objectBox(m.model3dm(), m.component(id)->geometry.get());
        if (c.taken) {
            EXPECT_EQ(r["ok"], true) << what << r.dump();
            // Guards against a request that is accepted but moves nothing.
            EXPECT_GT(after.max.x, before.max.x) << what;
        } else {
            EXPECT_EQ(r["ok"], false) << what;
            EXPECT_EQ(r["error"], "'start_factor' and 'end_factor' must keep object " + id + " within 1000000 mm")
                << what;
            // Exact equality is right here, since a refused object keeps its geometry.
            EXPECT_EQ(after.max.x, before.max.x) << what;
        }
        EXPECT_LE(after.max.x, 1e6) << what;
    }
}

TEST(DeformObjects, ABrepThatComesBackInPiecesKeepsItsIdForTheFirst) {
    Model m;
    m.command({{"command", "layer_add"}, {"name", "Metal"}});
    // Two loose squares in one brep come back from the kernel as two breps.
    auto brep = std::make_unique<Brep>();
    // The faces span x from 0 to 2 and from 5 to 7, so they share no edge that could hold them
    // together.
    brep->newFace(PlaneSurface(Plane(), {0, 2}, {0, 2}));
    brep->newFace(PlaneSurface(Plane(), {5, 7}, {0, 2}));
    ObjectAttributes attrs = m.newAttributes();
    attrs.name = "pair";
    attrs.layerIndex = m.layerIndex("Metal");
    // The model gets its own copy, so attrs is still there to compare with the second piece.
    const std::string id = m.addObject(std::move(brep), std::make_unique<ObjectAttributes>(attrs));
    const json r = run(m, {{"command", "twist"}, {"ids", {id}}, {"axis_start", {0, 1, 0}}, {"axis_end", {7, 1, 0}},
                           {"angle", 30}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 2u);
    // The first piece takes over the source's id and counts as changed, while the other is a new
    // object that inherits name and layer. This way references to the old id still find something.
    EXPECT_EQ(r["ids"][0], id);
    EXPECT_EQ(r["changed"], json::array({id}));
    EXPECT_EQ(r["added"], json::array({r["ids"][1]}));
    const ModelObject* second = m.component(r["ids"][1].get<std::string>());
    EXPECT_EQ(second->attributes.name, "pair");
    EXPECT_EQ(second->attributes.layerIndex, attrs.layerIndex);
    // One square each, whichever comes first; the far one turned more.
    BoundingBox near = objectBox(m.model3dm(), m.component(id)->geometry.get());
    BoundingBox far = objectBox(m.model3dm(), second->geometry.get());
    // Which square keeps the id is not fixed, so the boxes are sorted by x before they are
    // compared.
    if (near.min.x > far.min.x) std::swap(near, far);
    EXPECT_NEAR(near.min.x, 0, 1e-6);
    EXPECT_NEAR(near.max.x, 2, 1e-6);
    EXPECT_NEAR(far.min.x, 5, 1e-6);
    EXPECT_NEAR(far.max.x, 7, 1e-6);
    // The twist grows by 30 / 7 degrees per mm. The near square reaches about 8.6 degrees and a z
    // extent near 0.3; the far one reaches 30 degrees and an extent of 1.
    EXPECT_GT(far.max.z - far.min.z, near.max.z - near.min.z);
}

// With an angle of 0 the shape stays put, which leaves the change of kind as the one difference: a
// bare surface becomes a brep with a single face under the same id.
TEST(DeformObjects, ASurfaceComesBackAsABrep) {
    Model m;
    const std::string sheet = m.addObject(std::make_unique<PlaneSurface>(Plane(), Interval{0, 4}, Interval{0, 4}), nullptr);
    const json r = run(m, {{"command", "bend"}, {"ids", {sheet}}, {"axis_start", {0, 0, 0}}, {"axis_end", {4, 0, 0}},
                           {"angle", 0}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["ids"], json::array({sheet}));
    const Brep* brep = Brep::cast(m.component(sheet)->geometry.get());
    ASSERT_NE(brep, nullptr);
    EXPECT_EQ(brep->faces.size(), 1u);
    const BoundingBox b = brep->boundingBox();
    expectNear(b.min, {0, 0, 0}, 1e-6, "min");
    expectNear(b.max, {4, 4, 0}, 1e-6, "max");
}

TEST(DeformObjects, CopiesLeaveTheSourcesAndTakeTheirAttributes) {
    Model m;
    m.command({{"command", "layer_add"}, {"name", "Wires"}});
    const std::string a =
        added(m, {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {10, 0, 0}}, {"layer", "Wires"}, {"name", "rail"}});
    const std::string p = point(m, {10, 1, 0});
    // A point and a curve go in together, so one request covers two kinds and shows that the
    // answer lists copies in the order of the sources.
    const json r = run(m, {{"command", "twist"}, {"ids", {a, p}}, {"axis_start", {0, 0, 0}}, {"axis_end", {10, 0, 0}},
                           {"angle", 90}, {"copy", true}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["ids"].size(), 2u);
    // With copy set, all results are new objects and no source is reported as changed.
    EXPECT_EQ(r["added"], r["ids"]);
    EXPECT_EQ(r["changed"], json::array());
    const std::string copyOfLine = r["ids"][0], copyOfPoint = r["ids"][1];
    EXPECT_NE(copyOfLine, a);
    EXPECT_EQ(m.component(copyOfLine)->attributes.name, "rail");
    EXPECT_EQ(m.component(copyOfLine)->attributes.layerIndex, m.component(a)->attributes.layerIndex);
    expectNear(pointOf(m, copyOfPoint), {10, 0, 1}, 1e-9, "copy");
    expectNear(pointOf(m, p), {10, 1, 0}, 1e-12, "source");
    EXPECT_EQ(m.component(a)->geometry->objectType(), ObjectType::Curve);
    // A line deformed in place becomes a NurbsCurve, so finding another curve type here shows that
    // the source was not replaced.
    EXPECT_EQ(dynamic_cast<const NurbsCurve*>(&curveOf(m, a)), nullptr);
    // One undo step takes both copies away.
    ASSERT_TRUE(m.undo());
    // The two sources remain.
    EXPECT_EQ(m.allObjectIds(true).size(), 2u);
}

TEST(DeformObjects, PreviewShowsDeformedEdgesAndChangesNothing) {
    Model m;
    const std::string box = added(m, {{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 2, 2}}});
    const std::string a = line(m, {0, 5, 0}, {10, 5, 0});
    const std::string mesh = m.addObject(tube(4, 10), nullptr);
    const std::string p = point(m, {1, 1, 1});
    const std::string stone = block(m);
    const std::string sheet = m.addObject(std::make_unique<PlaneSurface>(Plane(), Interval{0, 4}, Interval{0, 4}), nullptr);
    const std::size_t steps = m.undoStack.size();
    // Kept as a bare address, to be compared after the preview; an equal address means that the
    // geometry was not swapped for another.
    const Geometry* before = m.component(box)->geometry.get();
    // The point and the block add no wires. The block would make a real bend fail, but a preview
    // passes over it and still lists its id.
    const json r = run(m, {{"command", "bend"}, {"ids", {box, a, mesh, p, stone, sheet}}, {"axis_start", {0, 0, 0}},
                           {"axis_end", {10, 0, 0}}, {"angle", 90}, {"preview", true}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["preview"], true);
    EXPECT_EQ(r["ids"], json::array({box, a, mesh, p, stone, sheet}));
    // 12 box edges, the line, the tube's 8 open-end and 16 corner edges, and
    // the sheet's 4 sides.
    ASSERT_EQ(r["wires"].size(), 12u + 1u + 24u + 4u);
    // The line's wire ends on the bent axis's circle.
    const json& lineWire = r["wires"][12];
    // A wire is a flat list of x, y, z values, so its last point starts three from the end, with z
    // two places after x. The line follows the box in "ids", which puts its wire at index 12,
    // after the box's 12 edges.
    const std::size_t last = lineWire.size() - 3;
    const double R = 20 / std::numbers::pi;
    EXPECT_NEAR(lineWire[last].get<double>(), R, 0.03);
    EXPECT_NEAR(lineWire[last + 2].get<double>(), R, 0.03);
    EXPECT_EQ(m.undoStack.size(), steps);
    EXPECT_EQ(m.component(box)->geometry.get(), before);
    // The line still ends where it was drawn, although its wire was bent.
    EXPECT_EQ(curveOf(m, a).pointAtEnd(), Point3(10, 5, 0));
}

TEST(DeformObjects, StonesFollowOnlyWhenObjectsChangeInPlace) {
    // The families are shared by the whole process, so the former set is kept to be handed back.
    const ModelFamilies saved = modelFamilies();
    std::vector<Point3> mapped;
    ModelFamilies f = saved;
    f.stonesMayFollow = [](const Model&) { return true; };
    // Stands in for the follow-up handler. It claims "_follow" alone, so that other commands still
    // reach their own handlers, and records where the current map sends a probe point. The value
    // (-7, -7, -7) marks a call made with no map set.
    f.jewelry = [&](Model& model, const std::string& name, const json&, bool& handled) -> json {
        handled = name == "_follow";
        mapped.push_back(model.pointMap ? model.pointMap(Point3(10, 1, 0)) : Point3(-7, -7, -7));
        return json{{"summary", ""}};
    };
    lendModelFamilies(f);
    Model m;
    const std::string a = line(m, {0, 0, 0}, {10, 0, 0});
    // Drops anything recorded while the line was being drawn, so that the count below covers the
    // two twists alone.
    mapped.clear();
    for (bool copy : {false, true}) {
        const json r = run(m, {{"command", "twist"}, {"ids", {a}}, {"axis_start", {0, 0, 0}}, {"axis_end", {10, 0, 0}},
                               {"angle", 90}, {"copy", copy}});
        EXPECT_EQ(r["ok"], true) << r.dump();
    }
    // Has to come before the ASSERT below, which leaves the test at once on failure; the lent
    // handler would then stay in place holding a reference to the dead "mapped".
    lendModelFamilies(saved);
    ASSERT_EQ(mapped.size(), 2u);
    // The probe sits at the axis end, where the twist is a full 90 degrees, so (10, 1, 0) goes to
    // (10, 0, 1). In the copy run the sources stay where they are, so no map is offered for stones
    // to follow.
    expectNear(mapped[0], {10, 0, 1}, 1e-9, "in place");
    EXPECT_EQ(mapped[1], Point3(-7, -7, -7));
    EXPECT_FALSE(m.pointMap);
}

}  // namespace
}  // namespace gw
