// Bezels laid out face by face: the same bodies as cutting the seat, the
// hole and the slots from the wall in the solid kernel, on every cut, with
// slots, odd sizes and a tilted stone; and the cases left to the kernel.
#include "kernel/jewelry/settings/bezel_brep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/jewelry/settings/claw_heads.h"
#include "kernel/jewelry/settings/loop_outlines.h"
#include "kernel/jewelry/settings/setting_metal.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"

namespace gw {
namespace {

using nlohmann::json;

struct Body {
    double volume = 0;
    BoundingBox box;
    size_t faces = 0;
};

// The bodies sorted along the stone's x then y, so the two ways line up.
std::vector<Body> bodies(const std::vector<std::unique_ptr<Geometry>>& geometry) {
    std::vector<Body> out;
    for (const auto& g : geometry) {
        const Brep* brep = Brep::cast(g.get());
        if (!brep) {
            ADD_FAILURE() << "not a brep";
            continue;
        }
        EXPECT_TRUE(brep->isValid());
        EXPECT_TRUE(brep->isSolid());
        EXPECT_EQ(brep->solidOrientation(), 1);
        // The box of the render meshes: a kernel brep's own box can be its
        // untrimmed surfaces'.
        BoundingBox box;
        for (const BrepFace& face : brep->faces)
            if (face.renderMesh) box.grow(face.renderMesh->boundingBox());
        out.push_back({brep->volume(), box, brep->faces.size()});
    }
    std::sort(out.begin(), out.end(), [](const Body& a, const Body& b) {
        const Point3 p = a.box.center(), q = b.box.center();
        return std::round(p.x * 1e4) != std::round(q.x * 1e4) ? p.x < q.x : p.y < q.y;
    });
    return out;
}

// The render meshes of a brep's faces, welded, make a closed solid of the
// brep's volume.
void expectClosedRenderMesh(const Brep& brep) {
    Mesh all;
    for (const BrepFace& face : brep.faces) {
        ASSERT_NE(face.renderMesh, nullptr);
        const MeshRecord& m = *face.renderMesh;
        const uint32_t base = uint32_t(all.vertexCount());
        for (size_t i = 0; i < m.vertexCount(); ++i) all.addVertex(m.vertex(i));
        for (const MeshRecord::Face& f : m.faces)
            all.addTri(base + uint32_t(f.vi[0]), base + uint32_t(f.vi[1]), base + uint32_t(f.vi[2]));
    }
    Solid solid;
    ASSERT_TRUE(closedSolid(all, solid, Mend::WeldOnly));
    EXPECT_NEAR(solid.volume(), brep.volume(), 1e-6 * std::fabs(brep.volume()));
}

// The area inside the wall's polyline for the outline offset by `offset`.
double polylineArea(const GemCut& cut, double size, double offset) {
    const std::unique_ptr<Curve> curve = loopCurve(outlineAt(cut, size, offset), 0, Xform::identity(), 96, true, false);
    const auto& p = dynamic_cast<const PolylineCurve&>(*curve).points;
    double a = 0;
    for (size_t i = 0; i + 1 < p.size(); ++i) a += p[i].x * p[i + 1].y - p[i + 1].x * p[i].y;
    return std::fabs(a) / 2;
}

struct Case {
    std::string cut;
    double size;
    json args;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.cut << " " << c.size << " mm " << c.args.dump(); }

// Outlines with runs of corners that turn by under a degree: the kernel
// takes such a run of the wall's polyline as one bent face (or an arc),
// where the faces laid out keep each flat facet of the polyline.
bool bentRuns(const std::string& cut) {
    return cut == "heart" || cut == "cushion" || cut == "trillion" || cut == "pear";
}

class BezelLayouts : public ::testing::TestWithParam<Case> {};

TEST_P(BezelLayouts, FacesLaidOutMatchTheKernelsCut) {
    const Case& c = GetParam();
    const double ratio = defaultRatio(c.cut);
    ASSERT_NE(gemCut(c.cut, ratio), nullptr);
    const Xform frame = Xform::translation(3, -2, 7) * Xform::rotation(0.7, Vector3{1, 2, 0.5}.unitized());
    const Stone stone = makeStone(c.cut, ratio, c.size, frame, "gem");
    const auto direct = buildBezel(stone, c.args, BezelPath::Direct);
    ASSERT_FALSE(direct.empty()) << "not laid out directly";
    for (const auto& g : direct) expectClosedRenderMesh(*Brep::cast(g.get()));
    if (c.args.empty()) {
        // Without slots: the wall round the hole up to the ledge, and round
        // the seat from there to the lip.
        const GemCut& gc = *gemCut(c.cut, ratio);
        const double s = c.size, wall = std::max(0.08 * s, 0.4), ledge = std::min(0.1 * s, 0.6);
        const double lip = 0.45 * gc.crown * s, below = 0.75 * (gc.girdle + gc.pavilion) * s;
        const double outer = polylineArea(gc, s, wall + 0.02);
        const double expected =
            (outer - polylineArea(gc, s, -ledge)) * below + (outer - polylineArea(gc, s, 0.02)) * (lip + gc.girdle * s);
        ASSERT_EQ(direct.size(), 1u);
        EXPECT_NEAR(Brep::cast(direct[0].get())->volume(), expected, 1e-9 * expected);
    }
    // The default way is the direct one.
    const auto fastest = buildBezel(stone, c.args);
    ASSERT_EQ(fastest.size(), direct.size());
    for (size_t i = 0; i < fastest.size(); ++i)
        EXPECT_EQ(Brep::cast(fastest[i].get())->faces.size(), Brep::cast(direct[i].get())->faces.size());

    std::vector<std::unique_ptr<Geometry>> cut;
    try {
        cut = buildBezel(stone, c.args, BezelPath::Kernel);
    } catch (const kernel::Error& e) {
        GTEST_SKIP() << "the kernel cannot cut this bezel: " << e.what();
    }
    const std::vector<Body> a = bodies(direct), b = bodies(cut);
    ASSERT_EQ(a.size(), b.size());
    const bool bent = bentRuns(c.cut);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].volume, b[i].volume, 1e-5 * b[i].volume) << i;
        if (bent)
            EXPECT_GT(a[i].faces, b[i].faces) << i;
        else
            EXPECT_EQ(a[i].faces, b[i].faces) << i;
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(a[i].box.min[k], b[i].box.min[k], bent ? 1e-3 : 1e-4) << i;
            EXPECT_NEAR(a[i].box.max[k], b[i].box.max[k], bent ? 1e-3 : 1e-4) << i;
        }
    }
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const auto& [cut, ratio] : gemCutDefaults()) out.push_back({cut, 5, json::object()});
    out.push_back({"round", 1.3, json::object()});
    out.push_back({"round", 6.5, json{{"gaps", 3}, {"gap", 1.0}}});
    out.push_back({"round", 6.5, json{{"gaps", 1}, {"gap_angle", 17}}});
    out.push_back({"round", 4, json{{"gaps", 8}, {"gap", 0.5}, {"gap_angle", 10}}});
    out.push_back({"oval", 6, json{{"gaps", 4}, {"gap_angle", 45}, {"wall", 0.7}, {"ledge", 0.3}, {"lip", 1.1}}});
    out.push_back({"emerald", 7, json{{"gaps", 2}, {"gap", 1.5}, {"gap_angle", 90}}});
    out.push_back({"princess", 5, json{{"gaps", 4}, {"gap", 0.9}, {"below", 0.4}}});
    out.push_back({"pear", 6, json{{"gaps", 3}, {"gap_angle", 5}}});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cuts, BezelLayouts, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.cut + "_" + std::to_string(info.index); });

// Where the faces cannot be laid out with certainty the kernel cuts them.
TEST(BezelLayoutsLeftToTheKernel, SlotsThatMeetOrOutlinesThatCross) {
    const Stone stone = makeStone("round", 1, 4, Xform::identity(), "gem");
    // Eight slots 1.5 mm wide overlap inside the metal, near the hole.
    const json crowded{{"gaps", 8}, {"gap", 1.5}};
    EXPECT_TRUE(buildBezel(stone, crowded, BezelPath::Direct).empty());
    EXPECT_EQ(buildBezel(stone, crowded).size(), 8u);
    // A wall thinner than the seat's clearance: no metal above the ledge.
    EXPECT_TRUE(buildBezel(stone, json{{"wall", -0.01}}, BezelPath::Direct).empty());
    EXPECT_EQ(buildBezel(stone, json{{"wall", -0.01}}).size(), 1u);
}

TEST(BezelLayoutsLeftToTheKernel, LayoutRefusesWhatItCannotLayOut) {
    auto circle = [](double r) {
        std::vector<Point2> p;
        for (int i = 0; i < 96; ++i) {
            const double a = 2 * std::numbers::pi * i / 96;
            p.push_back({r * std::cos(a), r * std::sin(a)});
        }
        return p;
    };
    BezelLayout layout;
    layout.outer = circle(3);
    layout.seat = circle(2.5);
    layout.hole = circle(2);
    layout.foot = -2, layout.ledge = -0.5, layout.lip = 0.5;
    ASSERT_TRUE(bezelBreps(layout));
    EXPECT_EQ(bezelBreps(layout)->front()->faces.size(), 96u * 3 + 3);

    BezelLayout flipped = layout;  // the ledge above the lip
    flipped.lip = -1;
    EXPECT_FALSE(bezelBreps(flipped));
    BezelLayout crossing = layout;  // the seat reaches outside the wall
    crossing.seat[10] = {3.5, 0.9};
    EXPECT_FALSE(bezelBreps(crossing));
    BezelLayout twisted = layout;  // a wall that crosses itself
    std::swap(twisted.outer[3], twisted.outer[4]);
    EXPECT_FALSE(bezelBreps(twisted));
    BezelLayout scaled = layout;  // not a rigid frame
    scaled.frame = Xform::scale(Point3::origin(), 2);
    EXPECT_FALSE(bezelBreps(scaled));
    BezelLayout shortSlot = layout;  // a slot that ends inside the wall
    shortSlot.gaps = 2, shortSlot.gap = 0.5, shortSlot.slotLength = 2.8;
    EXPECT_FALSE(bezelBreps(shortSlot));
    shortSlot.slotLength = 5;
    ASSERT_TRUE(bezelBreps(shortSlot));
    EXPECT_EQ(bezelBreps(shortSlot)->size(), 2u);
}

}  // namespace
}  // namespace gw
