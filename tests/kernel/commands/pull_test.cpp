// Curves pulled onto breps and meshes: sample counts, where the pulled
// curves lie, the offset along the normal, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadius = 10;  // of the target sphere at the origin

std::string added(Model& m, const json& request) {
    const json r = m.command(request);
    EXPECT_EQ(r["ok"], true) << request.dump() << " " << r.dump();
    return r.value("id", "");
}

std::string sphereBrep(Model& m) {
    return added(m, {{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", kRadius}});
}

// The sphere as a mesh object, fine enough to sit within 0.01 of the true
// sphere; flipped, it is inside out.
std::string sphereMesh(Model& m, bool flipped) {
    Mesh mesh;
    const int rings = 90, segments = 180;
    mesh.addVertex(0, 0, kRadius);
    for (int i = 1; i < rings; ++i) {
        const double phi = kPi * i / rings;
        for (int j = 0; j < segments; ++j) {
            const double theta = 2 * kPi * j / segments;
            mesh.addVertex(kRadius * std::sin(phi) * std::cos(theta), kRadius * std::sin(phi) * std::sin(theta),
                           kRadius * std::cos(phi));
        }
    }
    const uint32_t south = mesh.addVertex(0, 0, -kRadius);
    const auto at = [&](int ring, int seg) { return uint32_t(1 + (ring - 1) * segments + (seg % segments)); };
    for (int j = 0; j < segments; ++j) {
        mesh.addTri(0, at(1, j), at(1, j + 1));
        mesh.addTri(south, at(rings - 1, j + 1), at(rings - 1, j));
        for (int i = 1; i < rings - 1; ++i) {
            mesh.addTri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            mesh.addTri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    }
    EXPECT_GT(mesh.signedVolume(), 0);
    if (flipped) mesh.flip();
    m.begin("add");
    const std::string id = m.addObject(shownMesh(mesh), std::make_unique<ObjectAttributes>(m.newAttributes()));
    m.commit(json::object());
    return id;
}

const Curve* curveOf(Model& m, const std::string& id) {
    const ModelObject* o = m.component(id);
    return o ? Curve::cast(o->geometry.get()) : nullptr;
}

// The largest distance from the sphere's centre's shell at `shell` over
// points spread along the curve.
double worstOffShell(const Curve& c, double shell) {
    double worst = 0;
    const Interval d = c.domain();
    for (int k = 0; k <= 400; ++k) {
        const Point3 p = c.pointAt(d.t0 + (d.t1 - d.t0) * k / 400);
        worst = std::max(worst, std::fabs(Vector3{p.x, p.y, p.z}.length() - shell));
    }
    return worst;
}

// A circle of circumference 31.4 above the sphere: 63 samples, the pulled
// curve closed and on the sphere, or 0.5 off it outwards; the same on a
// mesh, inside out or not.
TEST(Pull, CircleOntoSphereFollowsItAtTheOffset) {
    struct Case {
        const char* target;  // "brep", "mesh", "flipped mesh"
        double offset;
        double tolerance;
    } cases[] = {
        {"brep", 0, 0.01}, {"brep", 0.5, 0.01}, {"brep", -0.5, 0.01},
        {"mesh", 0, 0.02}, {"mesh", 0.5, 0.02}, {"flipped mesh", 0.5, 0.02},
    };
    const double r = 31.4 / (2 * kPi);
    for (const Case& c : cases) {
        Model m;
        const std::string target = std::string(c.target) == "brep" ? sphereBrep(m)
                                                                   : sphereMesh(m, std::string(c.target) != "mesh");
        const std::string circle = added(m, {{"command", "circle"}, {"center", {2, 1, 14}}, {"radius", r}});
        const json res = m.command({{"command", "pull"}, {"on", target}, {"ids", {circle}}, {"offset", c.offset}});
        ASSERT_EQ(res["ok"], true) << c.target << " " << res.dump();
        ASSERT_EQ(res["ids"].size(), 1u);
        EXPECT_EQ(res["id"], res["ids"][0]);
        EXPECT_NE(res["id"], circle);
        ASSERT_NE(curveOf(m, circle), nullptr) << "the source curve stays";
        const Curve* pulled = curveOf(m, res["id"]);
        ASSERT_NE(pulled, nullptr);
        EXPECT_TRUE(pulled->isClosed()) << c.target;
        // The curve passes through its samples, the first repeated to close it.
        const auto* nurbs = dynamic_cast<const NurbsCurve*>(pulled);
        ASSERT_NE(nurbs, nullptr);
        EXPECT_EQ(nurbs->cvCount(), 63 + 1) << c.target;
        EXPECT_LT(worstOffShell(*pulled, kRadius + c.offset), c.tolerance) << c.target << " offset " << c.offset;
    }
}

// Open lines: both ends sampled, ⌈L / spacing⌉ + 1 samples.
TEST(Pull, OpenCurvesAreSampledAtBothEnds) {
    struct Case {
        double length;
        double spacing;
        int samples;
    } cases[] = {{10, 0.5, 21}, {12.3, 0.5, 26}, {0.1, 0.5, 2}, {6, 2, 4}};
    for (const Case& c : cases) {
        Model m;
        const std::string target = sphereBrep(m);
        const std::string line =
            added(m, {{"command", "line"}, {"from", {-c.length / 2, 0, 11}}, {"to", {c.length / 2, 0, 11}}});
        const json res = m.command({{"command", "pull"}, {"on", target}, {"ids", {line}}, {"spacing", c.spacing}});
        ASSERT_EQ(res["ok"], true) << res.dump();
        const Curve* pulled = curveOf(m, res["id"]);
        ASSERT_NE(pulled, nullptr);
        EXPECT_FALSE(pulled->isClosed());
        // The curve passes through its samples, one control point each.
        const auto* nurbs = dynamic_cast<const NurbsCurve*>(pulled);
        ASSERT_NE(nurbs, nullptr);
        EXPECT_EQ(nurbs->cvCount(), c.samples) << c.length << " at " << c.spacing;
        // The ends are the line's ends pulled straight down onto the sphere.
        const double h = c.length / 2;
        const Point3 end = pulled->pointAtEnd();
        EXPECT_NEAR(end.x, h * kRadius / std::sqrt(h * h + 121), 1e-4);
        EXPECT_NEAR(end.z, 11 * kRadius / std::sqrt(h * h + 121), 1e-4);
    }
}

// Several curves give one new curve each, in the order asked, as one undo
// step.
TEST(Pull, SeveralCurvesOneStep) {
    Model m;
    const std::string target = sphereMesh(m, false);
    const std::string a = added(m, {{"command", "line"}, {"from", {-3, 0, 12}}, {"to", {3, 0, 12}}});
    const std::string b = added(m, {{"command", "circle"}, {"center", {0, 0, -12}}, {"radius", 2}});
    const size_t before = m.allObjectIds(true).size();
    const json res = m.command({{"command", "pull"}, {"on", target}, {"ids", {b, a}}});
    ASSERT_EQ(res["ok"], true) << res.dump();
    ASSERT_EQ(res["ids"].size(), 2u);
    EXPECT_LT(curveOf(m, res["ids"][0])->pointAtStart().z, 0) << "the first new curve comes from b";
    EXPECT_GT(curveOf(m, res["ids"][1])->pointAtStart().z, 0);
    EXPECT_EQ(m.allObjectIds(true).size(), before + 2);
    ASSERT_TRUE(m.undo());
    EXPECT_EQ(m.allObjectIds(true).size(), before);
}

TEST(Pull, RefusalsLeaveTheModelAsItWas) {
    struct Case {
        const char* what;
        json request;       // "$T" target, "$C" a circle, "$L" a 500 mm line, "$E" an empty mesh
        std::string error;  // with the same stand-ins
    } cases[] = {
        {"spacing too small", {{"on", "$T"}, {"ids", {"$C"}}, {"spacing", 0.01}}, "spacing must be at least 0.02 mm"},
        {"spacing checked before curves", {{"on", "$T"}, {"ids", {"$L"}}, {"spacing", 0.019}},
         "spacing must be at least 0.02 mm"},
        {"too many points", {{"on", "$T"}, {"ids", {"$C", "$L"}}, {"spacing", 0.02}},
         "curve $L needs too many points at this spacing: make spacing bigger"},
        {"mesh without triangles", {{"on", "$E"}, {"ids", {"$C"}}}, "object $E has no triangles to pull onto"},
        {"not a curve", {{"on", "$T"}, {"ids", {"$C", "$T"}}}, "object $T is not a curve"},
        {"no target", {{"ids", {"$C"}}}, "missing 'on' (an object id)"},
        {"no curves", {{"on", "$T"}}, "'ids' needs"},
        {"offset not a number", {{"on", "$T"}, {"ids", {"$C"}}, {"offset", "far"}}, "'offset' must be a number"},
    };
    for (Case& c : cases) {
        Model m;
        const std::string target = sphereBrep(m);
        const std::string circle = added(m, {{"command", "circle"}, {"center", {0, 0, 12}}, {"radius", 3}});
        const std::string line = added(m, {{"command", "line"}, {"from", {-250, 0, 12}}, {"to", {250, 0, 12}}});
        auto record = std::make_unique<MeshRecord>();
        m.begin("add");
        const std::string empty = m.addObject(std::move(record), std::make_unique<ObjectAttributes>(m.newAttributes()));
        m.commit(json::object());
        const auto fill = [&](std::string s) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"$T", target}, {"$C", circle},
                                           {"$L", line}, {"$E", empty}})
                for (size_t at = s.find(from); at != std::string::npos; at = s.find(from)) s.replace(at, 2, to);
            return s;
        };
        json request = json::parse(fill(c.request.dump()));
        request["command"] = "pull";
        const size_t before = m.allObjectIds(true).size();
        const json res = m.command(request);
        ASSERT_EQ(res["ok"], false) << c.what << " " << res.dump();
        EXPECT_NE(res.value("error", "").find(fill(c.error)), std::string::npos) << c.what << " " << res.dump();
        EXPECT_EQ(m.allObjectIds(true).size(), before) << c.what << ": a curve pulled before the failure stays";
    }
}

}  // namespace
}  // namespace gw
