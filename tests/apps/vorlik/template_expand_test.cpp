// Template expansion: settings against their defaults, ranges and options,
// derived values, conditions, formula fields and step references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/template_expand.h"

namespace {

using nlohmann::json;
using vorlik::templates::expand;
using vorlik::templates::fill;

// The default of depth lies below its own minimum. Expanding without that setting still works, so
// ranges are held against the settings given and not against defaults.
const json kRing = json::parse(R"J({
  "name": "Ring",
  "params": {
    "width": {"default": 6, "min": 2, "max": 10, "unit": "mm"},
    "size": {"default": 2.5},
    "style": {"default": 1, "options": [1, 2]},
    "finish": {"default": "polished", "options": ["polished", "matte"]},
    "depth": {"default": 1, "min": 2}
  },
  "steps": []
})J");

// Success comes back as the text "(expanded)", so an unexpected success shows up as a plain
// mismatch of strings.
std::string failure(const json& tmpl, const json& settings) {
    const auto got = expand(tmpl, settings);
    return got.ok() ? "(expanded)" : got.error().message;
}

TEST(TemplateExpand, SettingsAgainstRangesAndOptions) {
    struct Case {
        json settings;
        std::string message;  // empty: it expands
    };
    // A range has a little slack: 5e-10 past the end passes, 1e-5 does not. It applies to numbers,
    // so the text "12" passes a maximum of 10. Options are compared by type as well, which is why
    // 2.0 and "2" do not match 2. Of two unknown settings the first in key order, alpha, is
    // reported.
    const std::vector<Case> cases = {
        {{{"width", 10.0000000005}}, ""},
        {{{"width", 1.9999999995}}, ""},
        {{{"width", 10.00001}}, "width 10.00001 is outside the range this template was tested over (2..10)"},
        {{{"width", -3}}, "width -3 is outside the range this template was tested over (2..10)"},
        {{{"depth", 1.5}}, "depth 1.5 is outside the range this template was tested over (2..)"},
        {{{"width", "12"}}, ""},
        {{{"style", 2.0}}, "style must be one of [1,2]"},
        {{{"style", "2"}}, "style must be one of [1,2]"},
        {{{"style", 2}}, ""},
        {{{"finish", "Matte"}}, "finish must be one of [\"polished\",\"matte\"]"},
        {{{"zeta", 1}, {"alpha", 1}}, "no setting alpha (the settings are: depth, finish, size, style, width)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure(kRing, c.settings), c.message.empty() ? "(expanded)" : c.message) << c.settings.dump();
    }
    json bounded = json::parse(R"({"params": {"w": {"default": 5, "max": 10}}, "steps": []})");
    // A range with one end open is printed with nothing on that side, here "..10" and above "2..".
    EXPECT_EQ(failure(bounded, {{"w", 11}}), "w 11 is outside the range this template was tested over (..10)");
    json only_options = json::parse(R"({"params": {"s": {"default": 2, "options": [2.0]}}, "steps": []})");
    // The type matters in the other direction too: the integer 2 is not the option 2.0.
    EXPECT_EQ(failure(only_options, {{"s", 2}}), "s must be one of [2.0]");
    json empty_options = json::parse(R"({"params": {"s": {"default": 2, "options": []}}, "steps": []})");
    // An empty list of options is a restriction that no setting can meet, not the absence of one.
    EXPECT_EQ(failure(empty_options, {{"s", 2}}), "s must be one of []");
    json no_default = json::parse(R"({"params": {"a": {"default": null}, "b": {"min": 1}}, "steps": []})");
    // A default of null counts as a default, so a passes. b is refused for lacking one even though
    // a value for it is given.
    EXPECT_EQ(failure(no_default, {{"a", 1}, {"b", 2}}), "setting b has no default");
    EXPECT_EQ(failure(json::parse(R"({"steps": []})"), {{"x", 1}}), "no setting x (the settings are: )");
}

TEST(TemplateExpand, ValuesKeepTheirFormAndType) {
    // An integer stays an integer and prints as 8, not 8.0. Settings that are not given appear
    // with their defaults.
    const auto got = expand(kRing, {{"width", 8}, {"size", 2.50}});
    ASSERT_TRUE(got.ok()) << got.error().message;
    const json& values = got.value().values;
    EXPECT_TRUE(values["width"].is_number_integer());
    EXPECT_EQ(values.dump(), R"({"depth":1,"finish":"polished","size":2.5,"style":1,"width":8})");
}

TEST(TemplateExpand, DerivedValues) {
    // In key order a comes before the b it needs and has to wait: b = 3 * 2 = 6, then a = 7. b
    // still reads the setting width, 3; the derived width then takes its place as 3 + 100 = 103.
    json tmpl = json::parse(R"J({
      "params": {"width": {"default": 3}},
      "derived": {"a": "=b + 1", "b": "=width * 2", "c": 4, "d": "text", "width": "=width + 100"},
      "steps": []})J");
    const auto got = expand(tmpl, json::object());
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got.value().values.dump(), R"({"a":7,"b":6,"c":4,"d":"text","width":103})");

    // A value that names itself can never be computed and is reported as an unknown name. In this
    // and the next two templates the message belongs to the last value in key order that still
    // fails.
    json circle = json::parse(R"({"derived": {"a": "=a + 1"}, "steps": []})");
    EXPECT_EQ(failure(circle, json::object()), "derived a: unknown name a");
    // a waits for b and b for c, so the message shows the real cause, the broken formula of c.
    json two = json::parse(R"({"derived": {"a": "=b", "b": "=c + 1", "c": "=1/"}, "steps": []})");
    EXPECT_EQ(failure(two, json::object()), "derived c: the formula ends too soon");
    // c can be computed, but that does not help the circle between a and b.
    json ring = json::parse(R"({"derived": {"a": "=b", "b": "=a + 1", "c": 1}, "steps": []})");
    EXPECT_EQ(failure(ring, json::object()), "derived b: unknown name a");
}

// Values listed against the order they can be computed in come out as the
// passes give them, a value after the one it names in key order included;
// pi reads the constant while no value of that name is there.
TEST(TemplateExpand, DerivedValuesInAnyOrder) {
    json derived = json::object();
    const int n = 3000;
    // A value names the one after it, so in key order just the last link can be computed at first.
    // Plain repeated passes would settle one link each, about 4.5 million attempts for 3000 links.
    // Counting from 100000 keeps the names equally long, so key order is number order.
    for (int i = 0; i < n; ++i) derived["v" + std::to_string(100000 + i)] = "=v" + std::to_string(100001 + i) + " + 1";
    // Ends the chain on the setting width, which is 1. Going back adds 1 per link: v100000 = 1 +
    // 3000 and v100002 = 1 + 2998 = 2999.
    derived["v" + std::to_string(100000 + n)] = "=width";
    derived["early"] = "=pi";  // before "pi" in key order
    derived["pi"] = "=v100000";
    derived["w"] = "=width * 10";  // the setting: the derived width comes later
    derived["width"] = "=v100002 + 0.5";
    json tmpl{{"params", {{"width", {{"default", 1}}}}}, {"derived", derived}, {"steps", json::array()}};
    const auto got = expand(tmpl, json::object());
    ASSERT_TRUE(got.ok()) << got.error().message;
    const json& values = got.value().values;
    EXPECT_EQ(values["v100000"], n + 1);
    EXPECT_EQ(values["pi"], n + 1);
    // early is computed at once, while pi still waits for the chain, so it gets the constant,
    // rounded to six decimals.
    EXPECT_EQ(values["early"], 3.141593);
    EXPECT_EQ(values["w"], 10);
    // v100002 is 2999, which makes the derived width 2999.5. w was computed from the setting
    // before that, hence 1 * 10 above.
    EXPECT_EQ(values["width"], n - 1 + 0.5);
}

// Uses EXPECT because ASSERT needs a function that returns void. After a failure it returns a null
// value of size 0, so a caller that asserts the number of commands stops there.
json steps_of(const json& tmpl, const json& settings = json::object()) {
    const auto got = expand(tmpl, settings);
    EXPECT_TRUE(got.ok()) << got.error().message;
    return got.ok() ? got.value().commands : json();
}

TEST(TemplateExpand, WhenRules) {
    struct Case {
        json when;
        bool kept;
    };
    // Zero, empty text, null and false leave a step out, as does a formula that gives zero,
    // something as tiny as 1e-10, or no number at all, as 1/0 does. Other values keep it, even an
    // empty array and the text "false", which has no equals sign and so is not a formula.
    const std::vector<Case> cases = {
        {0, false},          {"", false},        {nullptr, false},  {false, false},   {"=style == 2", false},
        {"=0.0000000001", false}, {json::array(), true}, {"no", true},  {"false", true},  {json::object(), true},
        {true, true},        {"=style == 1", true}, {"=1/0", false}, {-1, true},
    };
    for (const Case& c : cases) {
        // The second step has no condition, so one command means the first was dropped and two
        // mean it was kept.
        json tmpl = {{"params", {{"style", {{"default", 1}}}}},
                     {"steps", json::array({{{"command", "a"}, {"when", c.when}}, {{"command", "b"}}})}};
        const json commands = steps_of(tmpl);
        ASSERT_EQ(commands.size(), c.kept ? 2u : 1u) << c.when.dump();
        // The condition itself is not passed on to the command.
        if (c.kept) { EXPECT_EQ(commands[0].dump(), R"({"command":"a"})"); }
    }
}

TEST(TemplateExpand, FormulaFields) {
    // A formula that is just a name copies the value, text included, with spaces around the name
    // ignored. Computed numbers are rounded to six decimals and become integers when whole: 10 / 3
    // gives 3.333333 and 2.9999999999 gives 3. 1/0 gives null and true gives 1. Arrays and nested
    // objects are filled in, while keys and text without a leading equals sign stay as they are.
    json tmpl = json::parse(R"J({
      "params": {"width": {"default": 10}, "size": {"default": 2.50}, "finish": {"default": "polished"}},
      "steps": [{"command": "band", "a": "=width", "b": "=width * 1", "c": "=width / 3", "d": "=1/0",
                 "e": "=pi", "f": "=true", "g": "= finish ", "h": "=size", "i": ["=width - 4", {"j": "=round(2.4567, 2)"}],
                 "=width": "keys stay", "k": "plain width", "l": "", "m": 3.25, "n": "=2.9999999999"}]
    })J");
    const json commands = steps_of(tmpl);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].dump(),
              R"({"=width":"keys stay","a":10,"b":10,"c":3.333333,"command":"band","d":null,"e":3.141593,"f":1,)"
              R"("g":"polished","h":2.5,"i":[6,{"j":2.46}],"k":"plain width","l":"","m":3.25,"n":3})");
    EXPECT_TRUE(commands[0]["b"].is_number_integer());
    EXPECT_TRUE(commands[0]["f"].is_number_integer());
    EXPECT_TRUE(commands[0]["i"][1]["j"].is_number_float());

    // A member named like a constant is copied by the exact-name rule.
    EXPECT_EQ(fill("=pi", {{"pi", "custom"}}).value(), "custom");
}

TEST(TemplateExpand, StepReferences) {
    // The gem step is left out, so the commands are numbered ring 1, ball 2, move 3, copy 4 and
    // last 5. References are rewritten to these numbers, inside arrays and objects too. Keys and a
    // lone dollar sign stay as they are, and "$ring." loses its dot. The "$1.id" in the dropped
    // step is not complained about.
    json tmpl = json::parse(R"J({
      "params": {"style": {"default": 1}},
      "steps": [
        {"command": "ring", "step": "ring"},
        {"command": "gem", "step": "gem", "when": "=style == 2", "at": "$1.id"},
        {"command": "sphere", "step": "ball", "center": "$ring.center", "of": "$ring.", "all": ["$ring", {"x": "$ring"}]},
        {"command": "move", "what": "$ball.id", "$ring": "key", "dollar": "$"},
        {"command": "copy", "step": "ring"},
        {"command": "last", "what": "$ring"}
      ]})J");
    const json commands = steps_of(tmpl);
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[1].dump(),
              R"({"all":["$1",{"x":"$1"}],"center":"$1.center","command":"sphere","of":"$1"})");
    EXPECT_EQ(commands[2].dump(), R"({"$ring":"key","command":"move","dollar":"$","what":"$2.id"})");
    // Two steps carry the name ring, and the reference goes to the first.
    EXPECT_EQ(commands[4].dump(), R"({"command":"last","what":"$1"})");

    // Replaces the steps and keeps the params, so a case shows nothing but the steps it is about.
    const auto fails = [&](const json& steps, const json& settings = json::object()) {
        json t = tmpl;
        t["steps"] = steps;
        return failure(t, settings);
    };
    EXPECT_EQ(fails(json::parse(R"([{"command": "a", "step": "gem", "when": 0}, {"command": "b", "x": "$gem.id"}])")),
              "$gem.id: no step named gem before it (or it was left out)");
    // Once a step is left out, a written number could point at a different command than intended,
    // so numbers are refused and names are required.
    EXPECT_EQ(fails(json::parse(R"([{"command": "a", "when": 0}, {"command": "b", "x": "$1.id"}])")),
              "$1.id: refer to steps by name (\"step\": \"...\") in a template that leaves steps out");
    // A name becomes known after its own step, so a step can refer neither to itself nor to a
    // later one.
    EXPECT_EQ(fails(json::parse(R"([{"command": "a", "step": "me", "x": "$me"}])")),
              "$me: no step named me before it (or it was left out)");
    EXPECT_EQ(fails(json::parse(R"([{"command": "a", "x": "$later"}, {"command": "b", "step": "later"}])")),
              "$later: no step named later before it (or it was left out)");
    // A reference that begins with a digit but is not a plain number is looked up as a name.
    EXPECT_EQ(fails(json::parse(R"([{"command": "a", "step": "ring"}, {"command": "b", "x": "$5 band"}])")),
              "$5 band: no step named 5 band before it (or it was left out)");
    // The name 7 is not text, but its step is left out and the name goes unchecked. In a step that
    // stays, the next case, it is an error.
    EXPECT_EQ(fails(json::parse(R"([{"command": "a", "when": 0, "step": 7}, {"command": "b", "x": "$2"}])")),
              "$2: refer to steps by name (\"step\": \"...\") in a template that leaves steps out");
    EXPECT_EQ(fails(json::parse(R"([{"command": "a", "step": 7}])")), "step 1: `step` (its name) must be a string");
    EXPECT_EQ(fails(json::parse(R"([{"command": "a"}, 5])")), "step 2 is not an object");
    // The message counts the steps that stay: sphere is second in the list but step 1 here.
    EXPECT_EQ(fails(json::parse(R"([{"command": "a", "when": 0}, {"command": "sphere", "r": "=2 *"}])")),
              "step 1 (sphere): the formula ends too soon");
    // A step without a command is shown as a question mark, and a lone equals sign is an
    // unfinished formula.
    EXPECT_EQ(fails(json::parse(R"([{"command": "a"}, {"r": "="}])")), "step 2 (?): the formula ends too soon");
    // An unknown name in a condition is an error, unlike 1/0, which just leaves the step out.
    EXPECT_EQ(fails(json::parse(R"([{"command": "a", "when": "=nope"}])")), "unknown name nope");

    // Steps 1 and 3 take part: step 3 is the second command.
    const json skipped = steps_of(json::parse(R"({"steps": [
        {"command": "a"}, {"command": "b", "when": false}, {"command": "c", "step": "third"},
        {"command": "d", "x": "$third.id"}]})"));
    ASSERT_EQ(skipped.size(), 3u);
    EXPECT_EQ(skipped[2]["x"], "$2.id");
}

TEST(TemplateExpand, NothingChangesTheInputs) {
    // The template is shared by several tests, so a change made during expansion would carry over
    // into them.
    const json before = kRing;
    const json settings = {{"width", 4}};
    ASSERT_TRUE(expand(kRing, settings).ok());
    EXPECT_EQ(kRing, before);
    EXPECT_EQ(settings, json({{"width", 4}}));
}

}  // namespace
