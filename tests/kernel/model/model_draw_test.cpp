// The drawing commands through the envelope.
#include <gtest/gtest.h>

#include "kernel/model/model.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/polyline_curve.h"

namespace gw {
namespace {

using nlohmann::json;

// Sends JSON requests through Model::command and checks the reply together with the model behind
// it. Refused requests must leave no object, undo step or open transaction, while accepted ones
// must store the expected geometry. To get at that geometry, curveOf takes the id from the reply,
// looks it up in the model and casts the result to a Curve; it gives null when no object has the
// id, so callers check the pointer before relying on it.
const Curve* curveOf(const Model& m, const json& result) {
    const ModelObject* o = m.component(result.value("id", ""));
    return o ? Curve::cast(o->geometry.get()) : nullptr;
}

TEST(ModelDraw, Failures) {
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"command": "line", "from": [0, 0, 0], "to": [0, 0, 0]})", "the line has no length"},
        {R"({"command": "rectangle", "corner": [0, 0], "opposite": [5, 0]})", "the rectangle has no area"},
        {R"({"command": "circle", "center": [0, 0], "radius": 0})", "radius must be positive"},
        {R"({"command": "arc", "points": [[0, 0], [1, 1], [2, 2]]})", "the three points are in a line"},
        {R"({"command": "arc", "center": [0, 0], "start": [0, 0], "end": [1, 0]})", "the start point is on the center"},
        {R"({"command": "ellipse", "center": [0, 0], "x_radius": 1, "y_radius": -1})", "radii must be positive"},
        {R"({"command": "polygon", "center": [0, 0], "corner": [1, 0], "sides": 2})", "sides must be 3 to 1000"},
        {R"({"command": "polygon", "center": [0, 0], "corner": [1, 0], "sides": 1001})", "sides must be 3 to 1000"},
        {R"({"command": "polygon", "center": [0, 0], "corner": [1, 0], "sides": 1e300})", "sides must be 3 to 1000"},
        {R"({"command": "polygon", "center": [0, 0], "corner": [0, 0, 4]})", "the corner is on the center"},
        {R"({"command": "curve", "points": [[0, 0], [1, 1]], "degree": 12})", "degree must be 1 to 11"},
        {R"({"command": "curve", "points": [[0, 0], [1, 1]], "degree": 0.5})", "degree must be 1 to 11"},
        {R"({"command": "point", "at": [0, 0], "layer": "Rings"})",
         "no layer \"Rings\" (the layers are Default, Curves, Metal, Gems, Prongs, Cutters; layer_add makes a new one)"},
        {R"({"command": "point"})", "missing 'at'"},
        {R"({"command": "circle", "center": [0, 0, 0, 0], "radius": 1})", "center must be [x, y] or [x, y, z]"},
    };
    // A fresh model per case keeps a leftover from one refusal out of the next check. Some
    // requests fail only on a derived value: the polygon corner [0, 0, 4] differs from the center
    // in height alone, so its radius in the plane is zero, and 1e300 sides must be refused
    // although no integer type could hold it.
    for (const Case& c : cases) {
        Model m;
        const json r = m.command(json::parse(c.request));
        EXPECT_EQ(r["ok"], false) << c.request;
        EXPECT_EQ(r["error"], c.error) << c.request;
        EXPECT_TRUE(m.allObjectIds(true).empty());
        EXPECT_TRUE(m.undoStack.empty());
        EXPECT_FALSE(m.openTxn);
    }
}

TEST(ModelDraw, ArcsQuarterAndFull) {
    Model m;
    const json quarter =
        m.command(json::parse(R"({"command": "arc", "center": [0, 0], "start": [2, 0], "end": [0, 5]})"));
    const Curve* q = curveOf(m, quarter);
    ASSERT_TRUE(q);
    EXPECT_LT(distance(q->pointAtStart(), Point3(2, 0, 0)), 1e-12);
    // The start point alone sets the radius, here 2. The end point [0, 5] gives only the direction
    // in which the arc stops, so the arc ends at (0, 2) and not at the requested point.
    EXPECT_LT(distance(q->pointAtEnd(), Point3(0, 2, 0)), 1e-12);
    // Equal start and end points mean a full turn, not an arc of no length.
    const json full = m.command(json::parse(R"({"command": "arc", "center": [0, 0], "start": [2, 0], "end": [2, 0]})"));
    const auto* f = ArcCurve::cast(curveOf(m, full));
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->isCircle());
}

TEST(ModelDraw, ShapesAndAttributes) {
    Model m;
    const json poly = m.command(json::parse(R"({"command": "polyline", "points": [[0,0],[1,0],[1,1]], "closed": true})"));
    // Closing stores the first point again at the end, so three given points become four.
    EXPECT_EQ(PolylineCurve::cast(curveOf(m, poly))->points.size(), 4u);
    const json hexagon = m.command(json::parse(R"({"command": "polygon", "center": [0, 0], "corner": [3, 0]})"));
    const auto* hex = PolylineCurve::cast(curveOf(m, hexagon));
    // Without "sides" the polygon gets six, stored as seven points because the last repeats the
    // first.
    ASSERT_EQ(hex->points.size(), 7u);
    EXPECT_EQ(hex->points.front(), hex->points.back());
    const json straight = m.command(json::parse(R"({"command": "curve", "points": [[0,0],[4,0]], "degree": 3})"));
    // Two points can carry no more than degree 1, so the requested 3 is lowered instead of
    // refused.
    EXPECT_EQ(curveOf(m, straight)->degree(), 1);
    const json named = m.command(json::parse(R"({"command": "circle", "center": [0,0], "radius": 2, "name": 5,
                                                 "layer": "Metal"})"));
    // A name that is not a string is ignored and the circle is still added; the layer name is
    // resolved to its index, 2 for Metal after Default and Curves.
    EXPECT_EQ(m.component(named["id"])->attributes.name, "");
    EXPECT_EQ(m.component(named["id"])->attributes.layerIndex, 2);
    const json ellipse = m.command(json::parse(R"({"command": "ellipse", "center": [0,0], "x_radius": 4,
                                                   "y_radius": 1, "angle": 90})"));
    const Curve* e = curveOf(m, ellipse);
    ASSERT_TRUE(e);
    // The ellipse starts at the end of its x radius, (4, 0), which the 90 degree turn carries to
    // (0, 4).
    EXPECT_LT(distance(e->pointAtStart(), Point3(0, 4, 0)), 1e-9);
    const json through = m.command(json::parse(R"({"command": "curve_through", "points": [[0,0],[1,2],[3,1],[4,4]]})"));
    EXPECT_EQ(curveOf(m, through)->degree(), 3);
    const json rect = m.command(json::parse(R"({"command": "rectangle", "corner": [0,0], "opposite": [3,2]})"));
    EXPECT_EQ(rect["added"], json({rect["id"]}));
    EXPECT_EQ(rect["command"], "rectangle");
    EXPECT_EQ(m.undoStack.back().label, "rectangle");
    // One undo step per command: polyline, polygon, curve, circle, ellipse, curve_through and
    // rectangle.
    EXPECT_EQ(m.undoStack.size(), 7u);
}

}  // namespace
}  // namespace gw
