// Woven bands: crossings found and decided over or under, notches cut, rows
// reported, and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "tests/kernel/commands/commands_env.h"

namespace gw {
namespace {

using nlohmann::json;

constexpr double kPi = 3.14159265358979323846;

struct Weaving {
    Model m;
    std::vector<std::string> ids;
    std::vector<Point3> centres;

    std::string circle(double x, double y, double radius) {
        const json r = m.command(json{{"command", "circle"}, {"center", {x, y, 0}}, {"radius", radius}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        ids.push_back(r["id"].get<std::string>());
        centres.push_back(Point3{x, y, 0});
        return ids.back();
    }
    std::string polyline(const json& points) {
        const json r = m.command(json{{"command", "polyline"}, {"points", points}});
        EXPECT_EQ(r["ok"], true) << r.dump();
        ids.push_back(r["id"].get<std::string>());
        return ids.back();
    }
    json weave(json extra = json::object()) {
        extra["command"] = "interlace";
        if (!extra.contains("ids")) extra["ids"] = ids;
        return m.command(extra);
    }
    // The solid's volume as the measure command reports it.
    double volume(const json& r) {
        const json measured = m.command(json{{"command", "measure"}, {"ids", r["id"]}});
        EXPECT_EQ(measured["ok"], true) << measured.dump();
        EXPECT_EQ(measured["objects"][0]["closed"], true) << measured.dump();
        return measured["objects"][0]["volume"].get<double>();
    }
    const Brep* brep(const json& r) {
        const ModelObject* o = m.component(r.value("id", ""));
        return o ? Brep::cast(o->geometry.get()) : nullptr;
    }
};

Point3 pointOfJ(const json& p) { return Point3{p[0].get<double>(), p[1].get<double>(), p[2].get<double>()}; }

// For circle bands: along each band (ordered by angle round its centre) the
// crossings must go over, under, over ... when the answer says the weave
// alternates, and must not when it says it does not.
void expectAlternationMatches(const Weaving& w, const json& r) {
    bool everyBandAlternates = true;
    for (size_t band = 0; band < w.ids.size(); ++band) {
        std::vector<std::pair<double, bool>> states;  // angle, over
        for (const json& c : r["crossings"]) {
            const bool over = c["over"] == w.ids[band];
            if (!over && c["under"] != w.ids[band]) continue;
            const Point3 at = pointOfJ(c["at"]);
            states.emplace_back(std::atan2(at.y - w.centres[band].y, at.x - w.centres[band].x), over);
        }
        std::sort(states.begin(), states.end());
        for (size_t k = 0; k < states.size(); ++k)
            if (states[k].second == states[(k + 1) % states.size()].second) everyBandAlternates = false;
    }
    EXPECT_EQ(r["alternating"].get<bool>(), everyBandAlternates) << r.dump();
    EXPECT_EQ(r.contains("note"), !everyBandAlternates);
}

TEST(Interlace, TwoCirclesCrossTwiceAndAlternate) {
    Weaving w;
    const std::string a = w.circle(0, 0, 10);
    const std::string b = w.circle(10, 0, 10);
    const json r = w.weave();
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_EQ(r["crossings"].size(), 2u);
    EXPECT_EQ(r["alternating"], true);
    EXPECT_FALSE(r.contains("note"));
    // Each band over once and under once.
    EXPECT_NE(r["crossings"][0]["over"], r["crossings"][1]["over"]);
    for (const json& c : r["crossings"]) {
        const Point3 at = pointOfJ(c["at"]);
        EXPECT_NEAR(at.x, 5, 0.01);
        EXPECT_NEAR(std::fabs(at.y), 10 * std::sin(kPi / 3), 0.01);
        EXPECT_NEAR(at.z, 2, 1e-9);  // on the top of the bands
        // The radii meet at 120 degrees: the bands cross at 60.
        EXPECT_NEAR(c["angle"].get<double>(), 60, 1.0);  // read off the chords
    }
    // Each band dips once: one open row per band, starting and ending clear
    // of the notch by (gap + w/2) / sin + 0.1 along the band.
    ASSERT_EQ(r["rows"].size(), 2u);
    const double d = (0.12 + 1) / std::sin(kPi / 3) + 0.1;
    const double chord = 2 * 10 * std::sin(d / 20);
    for (const json& row : r["rows"]) {
        EXPECT_EQ(row["closed"], false);
        const std::string band = row["band"];
        const json& under = r["crossings"][0]["under"] == band ? r["crossings"][0] : r["crossings"][1];
        const Point3 at = pointOfJ(under["at"]);
        EXPECT_NEAR((pointOfJ(row["points"].front()) - at).length(), chord, 0.01) << row.dump();
        EXPECT_NEAR((pointOfJ(row["points"].back()) - at).length(), chord, 0.01) << row.dump();
    }
    const Brep* brep = w.brep(r);
    ASSERT_NE(brep, nullptr);
    EXPECT_TRUE(brep->isSolid());
    // Two annuli 2 wide and 2 high, less their shared part and the notches.
    EXPECT_LT(w.volume(r), 2 * 2 * (2 * kPi * 10 * 2));
    EXPECT_GT(w.volume(r), 1.5 * 2 * (2 * kPi * 10 * 2));
    (void)a;
    (void)b;
}

TEST(Interlace, FirstOverPutsTheFirstBandOnTop) {
    Weaving w;
    const std::string a = w.circle(0, 0, 10);
    const std::string b = w.circle(10, 0, 10);
    const json r = w.weave({{"pattern", "first_over"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    for (const json& c : r["crossings"]) {
        EXPECT_EQ(c["over"], a);
        EXPECT_EQ(c["under"], b);
    }
    // The band never passing under keeps one closed row round its whole length.
    int closedRows = 0, openRows = 0;
    for (const json& row : r["rows"]) {
        if (row["closed"] == true) {
            ++closedRows;
            EXPECT_EQ(row["band"], a);
            EXPECT_GT(row["points"].size(), 8u);
            for (const json& p : row["points"]) EXPECT_NEAR((pointOfJ(p) - Point3{0, 0, 0}).length(), std::hypot(10.0, 2.0), 0.01);
        } else {
            ++openRows;
            EXPECT_EQ(row["band"], b);
        }
    }
    EXPECT_EQ(closedRows, 1);
    EXPECT_EQ(openRows, 2);  // under twice: two stretches between the notches
}

TEST(Interlace, AlternationAgreesWithTheCrossings) {
    // Rings round a triangle, a chain where one band meets two others, and a
    // ring inside another that a third crosses with both (its crossings are
    // all decided before its own turn and cannot alternate): whatever the
    // answer claims must hold along every band.
    const std::vector<std::vector<std::array<double, 3>>> layouts = {
        {{0, 0, 10}, {10, 0, 10}, {5, 8.66, 10}},
        {{0, 0, 10}, {12, 0, 6}, {0, 12, 6}},
        {{0, 0, 10}, {10, 0, 3}, {10, 3.5, 3}},
        {{0, 0, 10}, {-1, 1, 8}, {-12, 5, 8}},
    };
    int conflicting = 0;
    for (const auto& layout : layouts) {
        Weaving w;
        for (const auto& c : layout) w.circle(c[0], c[1], c[2]);
        const json r = w.weave({{"width", 0.8}, {"thickness", 1.0}});
        ASSERT_EQ(r["ok"], true) << r.dump();
        expectAlternationMatches(w, r);
        conflicting += r["alternating"] == false;
        if (r.contains("note")) {
            const std::string note = r["note"];
            const size_t count = note.find(' ');
            ASSERT_NE(count, std::string::npos);
            EXPECT_GT(std::stoi(note.substr(0, count)), 0);
            EXPECT_EQ(note.substr(count),
                      " crossing(s) could not alternate (an odd count along a band); they keep the first band's choice");
        }
    }
    EXPECT_EQ(conflicting, 1);
}

TEST(Interlace, ShallowCrossingsUseTheSmallestSine) {
    // A 40 x 4 rectangle and the same turned 5 degrees: the long sides cross
    // at 5 degrees, the short sides of one cross the long ones of the other
    // at 85.
    Weaving w;
    w.polyline({{-20, -2}, {20, -2}, {20, 2}, {-20, 2}, {-20, -2}});
    json turned = json::array();
    for (auto [x, y] : std::vector<std::pair<double, double>>{{-20, -2}, {20, -2}, {20, 2}, {-20, 2}, {-20, -2}}) {
        const double c = std::cos(5 * kPi / 180), s = std::sin(5 * kPi / 180);
        turned.push_back({x * c - y * s, x * s + y * c});
    }
    w.polyline(turned);
    const json r = w.weave({{"width", 0.5}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Long sides meet long sides (and short sides short ones) at 5 degrees,
    // long sides short ones at 85.
    int shallow = 0, steep = 0;
    for (const json& c : r["crossings"]) {
        const double angle = c["angle"].get<double>();
        if (std::fabs(angle - 11.536959) < 5e-7) ++shallow;
        else if (std::fabs(angle - 85) < 1e-6) ++steep;
        else ADD_FAILURE() << "angle " << angle;
    }
    EXPECT_GE(shallow, 2);
    EXPECT_GE(steep, 2);
}

TEST(Interlace, DropDefaultsFollowTheChannel) {
    // The notch must stay below the band's top: a default drop of 0.75
    // (channel 0.6 + 0.15) needs a band thicker than 0.75, 0.35 without rails.
    struct Case {
        json args;
        bool ok;
    } cases[] = {
        {{{"rail", 0.3}, {"channel_depth", 0.6}, {"thickness", 0.75}}, false},
        {{{"rail", 0.3}, {"channel_depth", 0.6}, {"thickness", 0.76}}, true},
        {{{"thickness", 0.35}}, false},
        {{{"thickness", 0.36}}, true},
        {{{"thickness", 1.0}, {"drop", 1.0}}, false},
    };
    for (const Case& c : cases) {
        Weaving w;
        w.circle(0, 0, 10);
        w.circle(10, 0, 10);
        const json r = w.weave(c.args);
        EXPECT_EQ(r["ok"], c.ok) << c.args.dump() << " " << r.dump();
        if (!c.ok) {
            EXPECT_EQ(r["error"], "'drop' must be more than 0 and less than the thickness");
        }
    }
}

TEST(Interlace, ChannelCutBetweenRails) {
    Weaving w;
    w.circle(0, 0, 10);
    w.circle(10, 0, 10);
    const json plain = w.weave({{"pattern", "first_over"}});
    const json channelled = w.weave({{"pattern", "first_over"}, {"rail", 0.3}});
    ASSERT_EQ(plain["ok"], true) << plain.dump();
    ASSERT_EQ(channelled["ok"], true) << channelled.dump();
    // The channel (1.4 wide, 0.6 deep) runs round both bands, less where
    // they overlap: it takes away roughly 2 x 2 pi 10 x 1.4 x 0.6.
    const double removed = w.volume(plain) - w.volume(channelled);
    EXPECT_GT(removed, 0.8 * 2 * 2 * kPi * 10 * 1.4 * 0.6);
    EXPECT_LT(removed, 2 * 2 * kPi * 10 * 1.4 * 0.6);
}

TEST(Interlace, Refusals) {
    struct Case {
        const char* layout;  // o: two crossing circles, apart: two apart, eight: a figure eight, open: a line
        json args;
        const char* error;  // "@" stands for the first id
    } cases[] = {
        {"o", {{"thickness", 0}}, "'thickness' must be more than 0"},
        {"o", {{"gap", -0.1}}, "'gap' must not be negative"},
        {"o", {{"pattern", "random"}}, "'pattern' is alternate or first_over"},
        {"o", {{"widths", {1}}}, "'widths' needs one width per band"},
        {"o", {{"widths", {1, 0}}}, "a band's width must be more than 0"},
        {"o", {{"rail", 0.5}, {"width", 1.0}}, "two rails must leave a channel: 'rail' less than half the width"},
        {"apart", json::object(), "the bands do not cross: nothing to weave"},
        {"eight", json::object(), "curve @ crosses itself: draw a band that crosses itself as separate loops"},
        {"open", json::object(), "curve @ is not closed: each band runs round a closed centre line"},
        {"tilted", json::object(), "the centre lines must lie in one plane"},
        {"o", {{"width", 30}}, "curve @: the band does not fit ("},
    };
    for (const Case& c : cases) {
        Weaving w;
        const std::string layout = c.layout;
        if (layout == "o") {
            w.circle(0, 0, 10);
            w.circle(10, 0, 10);
        } else if (layout == "apart") {
            w.circle(0, 0, 10);
            w.circle(30, 0, 10);
        } else if (layout == "eight") {
            w.polyline({{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}});
        } else if (layout == "open") {
            w.polyline({{0, 0}, {10, 10}, {10, 0}});
        } else {
            w.circle(0, 0, 10);
            const json r = w.m.command(
                json{{"command", "circle"}, {"center", {10, 0, 0}}, {"radius", 10}, {"plane", {{"x", {0, 1, 0}}, {"y", {0, 0, 1}}}}});
            w.ids.push_back(r["id"]);
        }
        const size_t objects = w.m.model3dm().objects().size();
        const json r = w.weave(c.args);
        ASSERT_EQ(r["ok"], false) << c.layout << " " << c.args.dump();
        std::string expected = c.error;
        if (const size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, w.ids[0]);
        EXPECT_EQ(r["error"].get<std::string>().substr(0, expected.size()), expected) << r.dump();
        EXPECT_EQ(w.m.model3dm().objects().size(), objects);
    }
}

TEST(Interlace, RailAcceptedWhenTheChannelIsLeft) {
    Weaving w;
    w.circle(0, 0, 10);
    w.circle(10, 0, 10);
    const json r = w.weave({{"rail", 0.5}, {"width", 1.2}});
    EXPECT_EQ(r["ok"], true) << r.dump();
}

}  // namespace
}  // namespace gw
