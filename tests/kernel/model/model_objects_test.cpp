// The object description and the object commands through the envelope.
#include <gtest/gtest.h>

#include "kernel/model/model.h"
#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/stones/catalogue.h"

namespace gw {
namespace {

using nlohmann::json;

// Adds a vertical line of length 5 at the given x through the "line" command and hands back its
// id. `at` throws when the reply has no "id", so a refused draw ends the test here rather than
// passing an empty id on.
std::string draw(Model& m, double x) {
    const json r = m.command(json{{"command", "line"}, {"from", {x, 0}}, {"to", {x, 5}}});
    return r.at("id").get<std::string>();
}

// Asks for one object and unpacks the first entry of "objects". An id the model does not know
// still yields an entry, holding an "error" key, so this helper serves for the failing lookup as
// well.
json info(Model& m, const std::string& id) {
    const json r = m.command(json{{"command", "info"}, {"ids", id}});
    return r.at("objects").at(0);
}

// Keys that do not apply to an object are left out of its description rather than sent as null,
// which is why the last three checks look for absence.
TEST(ModelObjectJson, LineIsACurveOfLengthFiveWithoutCentre) {
    Model m;
    const json r = m.command(json::parse(R"({"command": "line", "from": [0, 0, 0], "to": [3, 4, 0]})"));
    const json d = info(m, r["id"]);
    EXPECT_EQ(d["type"], "curve");
    // A 3-4-5 triangle: the square root of 9 + 16 is 5.
    EXPECT_NEAR(d["length"].get<double>(), 5.0, 1e-12);
    EXPECT_EQ(d["closed"], false);
    EXPECT_EQ(d["degree"], 1);
    EXPECT_EQ(d["start"], json::array({0.0, 0.0, 0.0}));
    EXPECT_EQ(d["end"], json::array({3.0, 4.0, 0.0}));
    // The box is one flat array, the three minimum coordinates followed by the three maximum ones.
    EXPECT_EQ(d["bbox"], json::array({0.0, 0.0, 0.0, 3.0, 4.0, 0.0}));
    EXPECT_EQ(d["layer_name"], "Default");
    EXPECT_FALSE(d.contains("center"));
    EXPECT_FALSE(d.contains("color"));
    EXPECT_FALSE(d.contains("control_points"));
}

TEST(ModelObjectJson, CircleAsArcAndAsNurbs) {
    Model m;
    // The centre is given with two numbers, and the description below reports it with z filled in
    // as 0.
    const json r = m.command(json::parse(R"({"command": "circle", "center": [1, 1], "radius": 2})"));
    const json arc = info(m, r["id"]);
    EXPECT_EQ(arc["closed"], true);
    EXPECT_NEAR(arc["radius"].get<double>(), 2.0, 1e-12);
    EXPECT_EQ(arc["center"], json::array({1.0, 1.0, 0.0}));
    auto nurbs = std::make_unique<NurbsCurve>();
    // Builds the same kind of circle as a rational curve. The assertion stops the test before an
    // unfilled curve could be handed to the model.
    ASSERT_TRUE(ArcCurve(Circle(Point3(0, 0, 0), 2.0)).nurbsForm(*nurbs));
    const std::string id = m.addObject(std::move(nurbs), nullptr);
    const json d = info(m, id);
    // The radius has to be recognised from the shape here, as a NURBS curve does not store one;
    // hence the looser tolerance than for the arc above.
    EXPECT_NEAR(d["radius"].get<double>(), 2.0, 1e-9);
    EXPECT_TRUE(d.contains("control_points"));
}

TEST(ModelObjectJson, LinksFromUserStrings) {
    Model m;
    const std::string id = draw(m, 0);
    // The reference goes straight to the attributes held by the model, so each `set` below takes
    // effect without a command, and the next `info` reads the new text.
    UserStrings& s = m.component(id)->attributes.userStrings;
    // The list is split at commas alone: the blank inside "a b" survives, while the empty pieces
    // between ",," and after the last comma are dropped, leaving two entries.
    s.set("vorlik.holds", "a b,,c,");
    // Text that does not parse as JSON must not make the description fail; the "setting" key is
    // simply missing from it.
    s.set("vorlik.setting", "{not json");
    s.set("vorlik.on", "base");
    json d = info(m, id);
    EXPECT_EQ(d["holds"], json::array({"a b", "c"}));
    EXPECT_FALSE(d.contains("setting"));
    EXPECT_EQ(d["on"], "base");
    s.set("vorlik.setting", R"({"kind": "prongs"})");
    // A lone comma has nothing but empty pieces, so "holds" is present as an empty array, unlike a
    // setting that cannot be read.
    s.set("vorlik.holds", ",");
    d = info(m, id);
    EXPECT_EQ(d["setting"], json({{"kind", "prongs"}}));
    EXPECT_EQ(d["holds"], json::array());
}

TEST(ModelObjectJson, PointsUnknownIdsAndHiddenObjects) {
    Model m;
    const json p = m.command(json::parse(R"({"command": "point", "at": [1, 2, 3]})"));
    // A hidden object must still answer `info`; hiding shows up as a flag in the description.
    m.command(json{{"command", "hide"}, {"ids", p["id"]}});
    const json d = info(m, p["id"]);
    EXPECT_EQ(d["type"], "point");
    EXPECT_EQ(d["point"], json::array({1.0, 2.0, 3.0}));
    EXPECT_EQ(d["hidden"], true);
    EXPECT_EQ(d["locked"], false);
    const std::string nobody = "00000000-0000-0000-0000-00000000000a";
    // The unknown id is reported inside its own entry together with the id asked for. The
    // parentheses around the expected value keep the commas in its braces from being taken as
    // separate macro arguments.
    EXPECT_EQ(info(m, nobody), (json{{"error", "no such object"}, {"id", nobody}}));
}

// Hiding replaces the locked state instead of adding to it, so a later unlock finds nothing locked
// and has nothing to do.
TEST(ModelObjects, HideOnALockedObjectThenUnlockChangesNothing) {
    Model m;
    const std::string id = draw(m, 0);
    m.command(json{{"command", "lock"}, {"ids", id}});
    ASSERT_TRUE(m.component(id)->attributes.isLocked());
    const json hidden = m.command(json{{"command", "hide"}, {"ids", id}});
    EXPECT_EQ(hidden["changed"], json::array({id}));
    EXPECT_TRUE(m.component(id)->attributes.isHidden());
    // The separate `visible` flag has to follow the mode: false after "hide" and true again after
    // "show".
    EXPECT_FALSE(m.component(id)->attributes.visible);
    const auto depth = m.undoStack.size();
    const json unlocked = m.command(json{{"command", "unlock"}, {"ids", id}});
    EXPECT_EQ(unlocked["changed"], json::array());
    // A command that changes no object must not push an undo step, or the user would have to undo
    // something that had no effect.
    EXPECT_EQ(m.undoStack.size(), depth);
    // "show" without ids shows every hidden object; "hide" must be told.
    EXPECT_EQ(m.command(json{{"command", "show"}})["changed"], json::array({id}));
    EXPECT_TRUE(m.component(id)->attributes.visible);
    EXPECT_EQ(m.command(json{{"command", "hide"}})["error"], "missing 'ids'");
}

TEST(ModelObjects, MetalKeysAndColours) {
    Model m;
    const std::string id = draw(m, 0);
    json r = m.command(json{{"command", "set"}, {"ids", id}, {"metal", "18K_Yellow"}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    const ObjectAttributes& a = m.component(id)->attributes;
    // The key is stored in lower case whatever the spelling in the request, so later lookups can
    // compare it directly.
    EXPECT_EQ(a.userStrings.get("vorlik.metal"), "18k_yellow");
    const Alloy* alloy = findAlloy("18k_yellow");
    EXPECT_EQ(a.colorSource, ColorSource::FromObject);
    // Setting a metal also gives the object a colour of its own. The expected value is taken from
    // the catalogue entry, so the test does not repeat its numbers.
    EXPECT_EQ(a.color, Color::fromFloat(alloy->color[0], alloy->color[1], alloy->color[2]));
    EXPECT_EQ(info(m, id)["metal"], "18k_yellow");

    struct Case {
        json value;
        const char* error;
    } cases[] = {
        {"bronze", "unknown metal \"bronze\" (see the report's weight_grams keys)"},
        {5, "'metal' must be text (see the report's weight_grams keys)"},
    };
    // An unknown name and a value of the wrong type get different messages, and after each refusal
    // the metal set earlier must still be there.
    for (const Case& c : cases) {
        r = m.command(json{{"command", "set"}, {"ids", id}, {"metal", c.value}});
        EXPECT_EQ(r["error"], c.error);
        EXPECT_EQ(m.component(id)->attributes.userStrings.get("vorlik.metal"), "18k_yellow");
    }
    // Null clears a field: the metal string goes away and the colour is taken from the layer
    // again.
    r = m.command(json{{"command", "set"}, {"ids", id}, {"metal", nullptr}, {"color", nullptr}});
    EXPECT_EQ(m.component(id)->attributes.colorSource, ColorSource::FromLayer);
    EXPECT_FALSE(info(m, id).contains("metal"));
    EXPECT_FALSE(info(m, id).contains("color"));
}

TEST(ModelObjects, ColourComponentsMustFitAByte) {
    Model m;
    const std::string id = draw(m, 0);
    // Covers a value just above the range, one below it, one too large for common integer types,
    // and a two-number colour whose last number is out of range.
    for (const char* color : {"[256, 0, 0]", "[-1, 0, 0]", "[0, 0, 1e9]", "[0, 300]"}) {
        const json r = m.command(json{{"command", "set"}, {"ids", id}, {"color", json::parse(color)}});
        EXPECT_EQ(r["error"], "color must hold numbers from 0 to 255") << color;
        EXPECT_EQ(m.component(id)->attributes.colorSource, ColorSource::FromLayer);
    }
    EXPECT_EQ(m.command(json{{"command", "set"}, {"ids", id}, {"color", "red"}})["error"],
              "color must be [x, y] or [x, y, z]");
    // A fraction is cut off, not rounded: 255.9 is accepted and becomes 255. The third number, not
    // given, becomes 0.
    ASSERT_EQ(m.command(json{{"command", "set"}, {"ids", id}, {"color", {255.9, 7}}})["ok"], true);
    EXPECT_EQ(info(m, id)["color"], json::array({255, 7, 0}));
}

TEST(ModelObjects, AnErrorOnTheThirdOfFiveIdsChangesNone) {
    Model m;
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(draw(m, i));
    // The bad id sits in the middle, so two good ids come before it and two after; a command
    // working id by id without a rollback would already have changed the first two.
    ids[2] = "00000000-0000-0000-0000-00000000000b";
    const auto depth = m.undoStack.size();
    for (const char* name : {"set", "hide", "delete"}) {
        // One request serves all three commands. The extra "name" matters to "set", where it would
        // show up as a changed name if the rollback failed.
        const json r = m.command(json{{"command", name}, {"ids", ids}, {"name", "ring"}});
        EXPECT_EQ(r["error"], "no object " + ids[2]) << name;
        // Index 2 is skipped because that slot now holds the unknown id.
        for (int i : {0, 1, 3, 4}) {
            ASSERT_TRUE(m.component(ids[i])) << name;
            EXPECT_EQ(m.component(ids[i])->attributes.name, "");
            EXPECT_FALSE(m.component(ids[i])->attributes.isHidden());
        }
    }
    // Three refused commands leave no undo step behind.
    EXPECT_EQ(m.undoStack.size(), depth);
}

TEST(ModelObjects, SetRewritesEveryObjectAndPartLabels) {
    Model m;
    const std::string a = draw(m, 0), b = draw(m, 1);
    // A "set" without any field to change still reports both objects as changed, in the order of
    // the request.
    EXPECT_EQ(m.command(json{{"command", "set"}, {"ids", {a, b}}})["changed"], json::array({a, b}));
    m.command(json{{"command", "set"}, {"ids", a}, {"part", "bail"}, {"name", "Loop"}, {"layer", "Metal"}});
    EXPECT_EQ(m.component(a)->attributes.userStrings.get("vorlik.part"), "bail");
    EXPECT_EQ(info(m, a)["layer_name"], "Metal");
    EXPECT_EQ(info(m, a)["name"], "Loop");
    // Empty text removes the part string altogether, so `find` returns null rather than an empty
    // value. A name that is not text resets the name to empty.
    m.command(json{{"command", "set"}, {"ids", a}, {"part", ""}, {"name", 3}});
    EXPECT_EQ(m.component(a)->attributes.userStrings.find("vorlik.part"), nullptr);
    EXPECT_EQ(m.component(a)->attributes.name, "");
    // The refusal lists the layers that do exist, so adding or renaming a default layer means
    // updating this text.
    EXPECT_EQ(m.command(json{{"command", "set"}, {"ids", a}, {"layer", "Rings"}})["error"],
              "no layer \"Rings\" (the layers are Default, Curves, Metal, Gems, Prongs, Cutters; layer_add makes a new "
              "one)");
}

TEST(ModelObjects, DeleteAndListing) {
    Model m;
    const std::string a = draw(m, 0), b = draw(m, 1), c = draw(m, 2);
    m.command(json{{"command", "hide"}, {"ids", a}});
    m.command(json{{"command", "lock"}, {"ids", b}});
    // A member of a block definition is nobody's object to list or change.
    ObjectAttributes member;
    member.mode = ObjectMode::InstanceDefinitionObject;
    const std::string inner =
        m.addObject(std::make_unique<PointObject>(Point3()), std::make_unique<ObjectAttributes>(member));
    json listed = m.command(json{{"command", "list"}})["objects"];
    // Three of the four objects are listed: the hidden and the locked line count, the block member
    // does not.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["id"], a);
    EXPECT_EQ(listed[1]["locked"], true);
    for (const char* name : {"hide", "delete", "set"})
        EXPECT_EQ(m.command(json{{"command", name}, {"ids", inner}})["error"], "no object " + inner) << name;
    // The refused commands must also leave the member's mode alone, since a successful "hide"
    // would have overwritten it.
    EXPECT_EQ(m.component(inner)->attributes.mode, ObjectMode::InstanceDefinitionObject);

    const auto depth = m.undoStack.size();
    // An empty list of ids is a successful delete of nothing, and it leaves no undo step.
    const json none = m.command(json{{"command", "delete"}, {"ids", json::array()}});
    EXPECT_EQ(none["removed"], json::array());
    EXPECT_EQ(m.undoStack.size(), depth);
    const json gone = m.command(json{{"command", "delete"}, {"ids", {c, a}}});
    // Removed ids come back in the order of the request, c before a, not in the order they were
    // drawn.
    EXPECT_EQ(gone["removed"], json::array({c, a}));
    EXPECT_EQ(m.command(json{{"command", "list"}})["objects"].size(), 1u);
    // Both deletions belong to one undo step, and the line that was hidden returns hidden.
    ASSERT_TRUE(m.undo());
    EXPECT_TRUE(m.component(a)->attributes.isHidden());
    EXPECT_TRUE(m.component(c));
}

}  // namespace
}  // namespace gw
