// Pictures embossed into closed solids: which vertices move and how far,
// the front surface against `through`, keeping or replacing the solid in one
// undo step, and refusals that leave the model alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "kernel/geometry/mesh.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "tests/kernel/commands/commands_env.h"
#include "tests/kernel/regions/drawn_pictures.h"

namespace gw {
namespace {

using nlohmann::json;

// 100 x 100: the left half black, the right half white.
const std::string& halfPicture() {
    static const std::string path = [] {
        const std::string p = drawn::tmpPath("emboss_half.png");
        drawn::Picture picture(100, 100);
        picture.box(0, 0, 50, 100, 0, 0, 0);
        picture.save(p);
        return p;
    }();
    return path;
}

std::string flatPicture(std::uint8_t grey) {
    const std::string p = drawn::tmpPath("emboss_flat" + std::to_string(grey) + ".png");
    drawn::Picture(40, 20, grey).save(p);
    return p;
}

std::string added(Model& m, const json& request) {
    const json r = m.command(request);
    if (!r.value("ok", false)) throw std::runtime_error("setup failed: " + r.dump());
    return r["id"].get<std::string>();
}

// A box 10 x 10 x 4 from the origin.
std::string box(Model& m, const std::string& name = "") {
    json request{{"command", "box"}, {"corner", {0, 0, 0}}, {"size", {10, 10, 4}}};
    if (!name.empty()) request["name"] = name;
    return added(m, request);
}

json emboss(Model& m, const std::string& id, json args) {
    args["command"] = "emboss";
    if (!id.empty()) args["id"] = id;
    return m.command(args);
}

const MeshRecord& meshOf(const Model& m, const json& answer) {
    const ModelObject* object = m.component(answer.at("id").get<std::string>());
    const auto* mesh = object ? dynamic_cast<const MeshRecord*>(object->geometry.get()) : nullptr;
    if (!mesh) throw std::runtime_error("no mesh object in " + answer.dump());
    return *mesh;
}

bool closed(const MeshRecord& record) {
    Mesh mesh = Mesh::fromRecord(record);
    mesh.weld(1e-5);
    std::size_t open = 0, nonManifold = 0;
    mesh.edgeStats(open, nonManifold);
    return !mesh.empty() && open == 0 && nonManifold == 0;
}

std::size_t undoDepth(Model& m) { return m.command(json{{"command", "history"}})["undo_depth"]; }
std::size_t objectCount(Model& m) { return m.allObjectIds(true).size(); }

bool near(double a, double b) { return std::fabs(a - b) < 1e-4; }

// On the box as it was: inside its bounds and on one of its six planes.
bool onBox(const Point3& p) {
    const bool inside = p.x > -1e-4 && p.x < 10 + 1e-4 && p.y > -1e-4 && p.y < 10 + 1e-4 && p.z > -1e-4 &&
                        p.z < 4 + 1e-4;
    return inside && (near(p.x, 0) || near(p.x, 10) || near(p.y, 0) || near(p.y, 10) || near(p.z, 0) || near(p.z, 4));
}

// The box's top embossed with the half-black picture 8 mm wide over its
// middle: only top vertices under the white half leave the box, each by the
// picture's value times depth times the facing ramp; no vertex of a side or
// the bottom moves.
TEST(Emboss, BoxTopEmbossedSidesAndBottomNot) {
    struct Case {
        const char* what;
        Vector3 direction;
        double maxAngle, depth, ramp;
    };
    const double c35 = std::cos(35 * std::numbers::pi / 180);
    const std::vector<Case> cases = {
        {"straight down, raised", {0, 0, 1}, 75, 0.5, 1},
        {"straight down, sunk", {0, 0, 1}, 75, -0.3, 1},
        // Tilted 30 degrees: n.d = cos 30, short of a third of the way
        // from the 35 degree limit to facing straight on.
        {"tilted, part strength", {0, 0.5, std::sqrt(0.75)}, 35, 0.5, 3 * (std::sqrt(0.75) - c35) / (1 - c35)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m;
        const std::string id = box(m);
        const json answer = emboss(m, id,
                                   {{"image", halfPicture()},
                                    {"at", {5, 5, 4}},
                                    {"width", 8},
                                    {"depth", c.depth},
                                    {"max_angle", c.maxAngle},
                                    {"x", {1, 0, 0}},
                                    {"direction", {c.direction.x, c.direction.y, c.direction.z}}});
        ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
        EXPECT_EQ(answer["command"], "emboss");
        EXPECT_DOUBLE_EQ(answer["resolution"].get<double>(), 0.12);
        EXPECT_EQ(m.component(id), nullptr) << "the embossed mesh takes the box's place";
        EXPECT_EQ(m.component(answer["id"].get<std::string>())->attributes.name, "Piece embossed");
        EXPECT_EQ(undoDepth(m), 2u);
        const MeshRecord& mesh = meshOf(m, answer);
        EXPECT_TRUE(closed(mesh));

        const double top = 4 + c.depth * c.ramp;
        std::size_t off = 0, full = 0;
        for (const auto& v : mesh.vertices) {
            const Point3 p{v[0], v[1], v[2]};
            if (onBox(p)) continue;
            ++off;
            // Off the box only above the white half of the top, the way
            // the picture's normal (straight up) moves it.
            ASSERT_GT(p.x, 4.3) << p.x << " " << p.y << " " << p.z;
            ASSERT_LT(p.x, 9 + 0.2);
            ASSERT_GT(p.y, 0.3);
            ASSERT_LT(p.y, 9.7);
            ASSERT_GT(c.depth > 0 ? p.z - 4 : 4 - p.z, 0) << p.z;
            ASSERT_LE(std::fabs(p.z - 4), std::fabs(top - 4) + 1e-4) << p.z;
            if (std::fabs(p.z - top) < 1e-4) ++full;
        }
        EXPECT_GT(full, 1000u) << "the white half stands at the full height";
        EXPECT_GE(answer["moved_vertices"].get<std::size_t>(), off);
        // 400 mm³ of box and about the white half of the picture's 8 mm
        // square (less where its tilted rectangle falls) raised or sunk.
        if (c.direction.y == 0) {
            const double volume = 400 + c.depth * 4 * 8;
            EXPECT_NEAR(answer["volume_mm3"].get<double>(), volume, 0.1 * std::fabs(c.depth) * 32) << c.what;
        }
    }
}

// Smoothing blurs the picture's black-to-white step (at x = 5 on the box,
// a pixel being 0.08 mm): unsmoothed, nothing left of the last black pixel's
// centre rises; two units (four passes) spread the step over about four
// pixels each way.
TEST(Emboss, SmoothSpreadsTheStepBetweenBlackAndWhite) {
    struct Case {
        double smooth;
        double lowest, highest;  // bounds of the leftmost raised vertex's x
    };
    for (const Case& c : {Case{0, 4.96, 5.2}, Case{2, 4.6, 4.85}}) {
        Model m;
        const std::string id = box(m);
        const json answer = emboss(m, id,
                                   {{"image", halfPicture()},
                                    {"at", {5, 5, 4}},
                                    {"width", 8},
                                    {"depth", 0.5},
                                    {"smooth", c.smooth}});
        ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
        double leftmost = 1e9;
        for (const auto& v : meshOf(m, answer).vertices)
            if (v[2] > 4 + 1e-4) leftmost = std::min(leftmost, double(v[0]));
        EXPECT_GT(leftmost, c.lowest) << c.smooth;
        EXPECT_LT(leftmost, c.highest) << c.smooth;
    }
}

// Seen from the side, a band's near wall is the front surface: without
// `through` only its outer face takes the picture; with it the inside of
// the far wall, which faces the same way, is marked too.
TEST(Emboss, ThroughReachesBehindTheFrontSurface) {
    for (const bool through : {false, true}) {
        Model m;
        const std::string outer = added(
            m, {{"command", "cylinder"}, {"center", {0, 0, 0}}, {"axis", {0, 0, 1}}, {"radius", 10}, {"height", 4}});
        const std::string inner = added(
            m, {{"command", "cylinder"}, {"center", {0, 0, -1}}, {"axis", {0, 0, 1}}, {"radius", 9}, {"height", 6}});
        const std::string band = added(m, {{"command", "difference"}, {"ids", {outer}}, {"cutters", {inner}}});
        const json answer = emboss(m, band,
                                   {{"image", flatPicture(255)},
                                    {"direction", {1, 0, 0}},
                                    {"at", {0, 0, 2}},
                                    {"width", 6},
                                    {"height", 3},
                                    {"depth", 0.2},
                                    {"through", through}});
        ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
        const MeshRecord& mesh = meshOf(m, answer);
        EXPECT_TRUE(closed(mesh));
        std::size_t nearOuter = 0, farInner = 0;
        for (const auto& v : mesh.vertices) {
            const double r = std::hypot(double(v[0]), double(v[1]));
            if (v[2] < 1 || v[2] > 3 || std::fabs(v[1]) > 2) continue;
            if (v[0] > 0 && r > 10.1) ++nearOuter;
            if (v[0] < 0 && r < 8.9) ++farInner;
        }
        EXPECT_GT(nearOuter, 100u);
        if (through)
            EXPECT_GT(farInner, 100u);
        else
            EXPECT_EQ(farInner, 0u);
    }
}

// keep leaves the solid beside the copy; otherwise one undo brings it back
// and takes the embossed mesh away.
TEST(Emboss, KeepOrReplaceInOneUndoStep) {
    for (const bool keep : {false, true}) {
        Model m;
        const std::string id = box(m, "Signet");
        const json answer = emboss(
            m, id, {{"image", flatPicture(255)}, {"at", {5, 5, 4}}, {"width", 4}, {"depth", 0.3}, {"keep", keep}});
        ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
        const std::string embossed = answer["id"].get<std::string>();
        EXPECT_EQ(m.component(embossed)->attributes.name, "Signet embossed");
        EXPECT_EQ(m.component(id) != nullptr, keep);
        EXPECT_EQ(objectCount(m), keep ? 2u : 1u);
        EXPECT_EQ(answer["removed"].size(), keep ? 0u : 1u) << answer.dump();
        ASSERT_TRUE(m.undo());
        EXPECT_NE(m.component(id), nullptr);
        EXPECT_EQ(m.component(embossed), nullptr);
        EXPECT_EQ(objectCount(m), 1u);
    }
}

TEST(Emboss, RefusalsLeaveTheModelAndHistoryAlone) {
    Model m;
    const std::string id = box(m);
    const std::string curve = added(m, {{"command", "line"}, {"from", {0, 0, 0}}, {"to", {1, 0, 0}}});
    const std::string outline = added(m, {{"command", "polyline"},
                                          {"points", {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}}},
                                          {"closed", true}});
    const std::string patch = added(m, {{"command", "planar_surface"}, {"ids", {outline}}});
    const std::string white = flatPicture(255);
    const std::string widthDepth = "'width' must be above 0 and 'depth' not 0";
    const std::string noFace = "emboss: no face of " + id +
                               " lies under the picture facing 'direction' (move 'at', or turn 'direction' toward "
                               "the faces)";
    const json good{{"image", white}, {"at", {5, 5, 4}}, {"width", 4}, {"depth", 0.3}};
    const auto with = [&good](json extra) {
        json args = good;
        for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
        return args;
    };
    struct Case {
        std::string id;
        json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", good, "missing 'id' (the solid to emboss)"},
        {"no-such-object", good, "missing 'id' (the solid to emboss)"},
        {id, json{{"at", {5, 5, 4}}, {"width", 4}, {"depth", 0.3}}, "missing 'image' (the picture's path)"},
        {id, with({{"image", ""}}), "missing 'image' (the picture's path)"},
        {id, with({{"direction", {0, 0, 0}}}), "'direction' has no length"},
        {id, json{{"image", white}, {"depth", 0.3}}, "missing 'width'"},
        {id, json{{"image", white}, {"width", 4}}, "missing 'depth'"},
        {id, with({{"width", 0}}), widthDepth},
        {id, with({{"height", -1}}), widthDepth},
        {id, with({{"depth", 0.0000005}}), widthDepth},
        {id, with({{"depth", -0.0000005}}), widthDepth},
        {id, with({{"depth", 1e40}}), "'depth' must be at most 1000000 mm either way"},
        {id, with({{"depth", -1e300}}), "'depth' must be at most 1000000 mm either way"},
        {id, with({{"resolution", 0}}), "'resolution' must be above 0"},
        {id, with({{"resolution", -0.05}}), "'resolution' must be above 0"},
        {id, with({{"resolution", 1e-6}}),
         "emboss: too many cells at this resolution (raise 'resolution' or narrow the picture)"},
        {id, with({{"x", {0, 0, 2}}}), "'x' must not run along 'direction'"},
        {id, with({{"smooth", 101}}), "'smooth' must be 0 to 100"},
        {id, with({{"smooth", 1e9}}), "'smooth' must be 0 to 100"},
        {curve, good, curve + " has no surfaces to emboss"},
        {patch, good, patch + " is not closed: emboss needs a closed solid"},
        // A black picture, white inverted, or a picture off the solid or
        // facing away from it moves nothing.
        {id, with({{"image", flatPicture(0)}}), noFace},
        {id, with({{"invert", true}}), noFace},
        {id, with({{"at", {50, 50, 4}}}), noFace},
    };
    const std::size_t objects = objectCount(m), depth = undoDepth(m);
    for (const Case& c : cases) {
        const json answer = emboss(m, c.id, c.args);
        EXPECT_FALSE(answer.value("ok", true)) << c.args.dump();
        EXPECT_EQ(answer.value("error", ""), c.error) << c.args.dump();
    }
    // A picture that cannot be read fails with the reader's own words.
    const json unread = emboss(m, id, with({{"image", drawn::tmpPath("no_such_picture.png")}}));
    EXPECT_FALSE(unread.value("ok", true));
    EXPECT_FALSE(unread.value("error", "").empty());
    EXPECT_EQ(objectCount(m), objects);
    EXPECT_EQ(undoDepth(m), depth);
    EXPECT_NE(m.component(id), nullptr);
}

// A picture one pixel wide samples its single column everywhere under the
// rectangle.
TEST(Emboss, OnePixelWidePictureCoversItsRectangle) {
    const std::string p = drawn::tmpPath("emboss_column.png");
    drawn::Picture(1, 10).save(p);
    Model m;
    const std::string id = box(m);
    const json answer = emboss(m, id, {{"image", p}, {"at", {5, 5, 4}}, {"width", 2}, {"height", 2}, {"depth", 0.25}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    const BoundingBox bounds = meshOf(m, answer).boundingBox();
    EXPECT_NEAR(bounds.max.z, 4.25, 1e-4);
    EXPECT_NEAR(answer["volume_mm3"].get<double>(), 400 + 4 * 0.25, 0.15);
}

// The box's top is two triangles; a picture far smaller than they are,
// touching none of their corners or centroids, still has the face refined
// under it and embossed.
TEST(Emboss, SmallPictureInsideOneTriangleIsEmbossed) {
    Model m;
    const std::string id = box(m);
    const json answer =
        emboss(m, id, {{"image", flatPicture(255)}, {"at", {7.5, 2.5, 4}}, {"width", 1}, {"depth", 0.2}});
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    const MeshRecord& mesh = meshOf(m, answer);
    EXPECT_TRUE(closed(mesh));
    const BoundingBox bounds = mesh.boundingBox();
    EXPECT_NEAR(bounds.max.z, 4.2, 1e-4);
    std::size_t raised = 0;
    for (const auto& v : mesh.vertices)
        if (v[2] > 4.1) {
            ++raised;
            EXPECT_NEAR(v[0], 7.5, 0.5 + 1e-4);
            EXPECT_NEAR(v[1], 2.5, 0.25 + 1e-4);
        }
    EXPECT_GT(raised, 20u);
}

}  // namespace
}  // namespace gw
