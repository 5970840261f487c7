/*
 * Feeds single ops to the dispatcher and reads back what the build context then holds: entities,
 * their order, errors, warnings and creation curves. Further down it tests the layers an op relies
 * on, first the reading of parameters with their reference defaults, then face lookup and profile
 * sharing in the context. Cases mostly take a fresh build so that records do not mix; the
 * duplicate-id and profile tests reuse one on purpose. Lent builders outlive a single build, so a
 * test that lends one must withdraw it again.
 */
#include "kernel/recipe/op_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/recipe/build_ctx.h"
#include "kernel/recipe/ops_reference.h"
#include "tests/kernel/recipe/build_fixture.h"

namespace gw {
namespace {

using nlohmann::json;

using Build = fixtures::RecipeBuild;

// The unknown-op message lists the names in alphabetical order and is compared in full, so adding
// or renaming an op means changing this text too.
const char* const kAllOps =
    "bail, boolean, gallery, halo, head, image_outline, offset, pave, pave_band, pave_sides, "
    "polygon, post, ring_shank, shape, side_loops, stones_along, svg_path, text, tier, transform, wire";

TEST(OpDispatch, RejectsMalformedOpsWithTheirMessages) {
    struct Case {
        const char* op;
        std::vector<std::string> errors;
        std::string taggedWith;
    };
    // An error is tagged with the id when that is a string, otherwise with the op's name when that
    // is a string, otherwise with nothing: an id of 7 on a shape gives "shape". A null value
    // counts as a missing parameter, and missing ones are reported together, 'distance' before
    // 'of'.
    const std::vector<Case> cases = {
        {"5", {"each op must be an object"}, ""},
        {R"({"op": "tier"})", {"missing \"id\""}, "tier"},
        {R"({})", {"missing \"op\""}, ""},
        {R"({"id": "a"})", {"missing \"op\""}, "a"},
        {R"({"op": "Tier", "id": "t"})", {std::string("unknown op 'Tier' (available: ") + kAllOps + ")"}, "t"},
        // Present but wrongly typed names are errors of the build, not throws.
        {R"({"op": 5, "id": "x"})", {"\"op\" must be a string"}, "x"},
        {R"({"op": "shape", "id": 7, "type": "circle"})", {"\"id\" must be a string"}, "shape"},
        {R"({"op": "offset", "id": "o"})",
         {"missing required parameter 'distance'", "missing required parameter 'of'"}, "o"},
        {R"({"op": "offset", "id": "o", "of": null, "distance": 1})", {"missing required parameter 'of'"}, "o"},
        {R"({"op": "offset", "id": "o", "of": "nope", "distance": 1})", {"unknown reference 'nope'"}, "o"},
        {R"({"op": "offset", "id": "o", "of": 5, "distance": 1})", {"expected a reference (string)"}, "o"},
        {R"({"op": "shape", "id": "s", "type": "circle", "rotate": "90"})", {"parameter 'rotate' must be a number"}, "s"},
        {R"({"op": "offset", "id": "o", "of": "r", "distance": 1, "join": 5})", {"unknown reference 'r'"}, "o"},
        {R"({"op": "boolean", "id": "b", "operation": 1, "a": "x", "b": "y"})", {"unknown reference 'x'"}, "b"},
        {R"({"op": "svg_path", "id": "s", "d": "M0 0 L1 0 L1 1 Z", "flip_y": 1})",
         {"parameter 'flip_y' must be true or false"}, "s"},
        {R"({"op": "shape", "id": "s", "type": "circle", "at": [1, 2, 3]})", {"parameter 'at' must be [x, y]"}, "s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        Build b;
        EXPECT_FALSE(b.run(c.op));
        EXPECT_EQ(b.errorTexts(), c.errors);
        for (const json& e : b.ctx.errors) EXPECT_EQ(e.at("op"), c.taggedWith);
        // A rejected op must leave no trace besides its errors, neither an entity nor a place in
        // the build order.
        EXPECT_TRUE(b.ctx.entities.empty());
        EXPECT_TRUE(b.ctx.order.empty());
    }
}

TEST(OpDispatch, WarnsAboutUnknownParametersAndStillRuns) {
    Build b;
    EXPECT_TRUE(b.run(R"({"op": "shape", "id": "s", "type": "circle", "widht": 5, "comment": "note"})"));
    // Only the misspelt name is reported; "comment" is accepted without a warning.
    EXPECT_EQ(b.warningTexts(), std::vector<std::string>{"unknown parameter 'widht' ignored"});
    EXPECT_EQ(b.ctx.warnings[0].at("op"), "s");
    ASSERT_EQ(b.ctx.order, std::vector<std::string>{"s"});
    EXPECT_EQ(b.ctx.entities.at("s").kind, "region");
    // The entity records which op made it, while the creation curve below records the id under the
    // same member name.
    EXPECT_EQ(b.ctx.entities.at("s").op, "shape");
    ASSERT_EQ(b.ctx.creationCurves.size(), 1u);
    EXPECT_EQ(b.ctx.creationCurves[0].op, "s");
}

TEST(OpDispatch, DuplicateIdsCountOnlyStoredEntities) {
    Build b;
    const char* bad = R"({"op": "shape", "id": "a", "type": "blob"})";
    const char* good = R"({"op": "shape", "id": "a", "type": "circle"})";
    EXPECT_FALSE(b.run(bad));
    EXPECT_TRUE(b.run(good));  // the failed op left the id free
    EXPECT_FALSE(b.run(good));
    // Reads the last error because the one from the "blob" attempt is still in the list.
    EXPECT_EQ(b.errorTexts().back(), "duplicate id 'a'");
    EXPECT_EQ(b.ctx.order, std::vector<std::string>{"a"});
}

TEST(OpDispatch, EmptyRegionIsStoredWithAWarning) {
    Build b;
    // The three points lie on one line and enclose no area. The op still succeeds, and its
    // creation curve is recorded without loops.
    EXPECT_TRUE(b.run(R"({"op": "polygon", "id": "p", "points": [[0, 0], [1, 0], [2, 0]]})"));
    EXPECT_EQ(b.warningTexts(), std::vector<std::string>{"region is empty"});
    ASSERT_EQ(b.ctx.creationCurves.size(), 1u);
    EXPECT_TRUE(b.ctx.creationCurves[0].loops.empty());
    EXPECT_EQ(b.ctx.entities.count("p"), 1u);
}

TEST(OpDispatch, EveryOpWithoutABuilderFailsLoudly) {
    // These names are in the ops reference but have no function behind them. An op that gains a
    // builder has to leave this list, because the test expects exactly this failure.
    const std::vector<std::string> pending = {"pave",      "pave_sides", "bail", "gallery",
                                              "post",      "ring_shank", "pave_band", "head",
                                              "halo",      "stones_along", "wire"};
    for (const std::string& name : pending) {
        SCOPED_TRACE(name);
        const json* entry = opEntry(name);
        ASSERT_NE(entry, nullptr);
        json op = {{"op", name}, {"id", "x"}};
        for (const auto& [param, spec] : entry->at("params").items()) {
            // Required parameters are checked before the builder is looked up, so each needs some
            // value. "filler" is enough, even for a number or a reference, because only its
            // presence matters by then.
            if (spec.contains("required")) op[param] = "filler";
        }
        Build b;
        EXPECT_FALSE(runOp(b.ctx, op));
        EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"op '" + name + "' is not built yet"});
        EXPECT_TRUE(b.ctx.entities.empty());
    }
}

// The smallest builder that succeeds: it ignores the context and the parameters, sets the kind the
// test looks for and returns true so that the entity is stored.
bool lentWire(BuildCtx&, Params&, Entity& entity) {
    entity.kind = "wire";
    return true;
}

TEST(OpDispatch, LentBuildersRunUntilWithdrawn) {
    // Names are matched with their case, so "Wire" is no known op and the loan is refused.
    EXPECT_FALSE(lendOpFunction("Wire", lentWire));
    ASSERT_TRUE(lendOpFunction("wire", lentWire));
    json op = {{"op", "wire"}, {"id", "w"}};
    for (const auto& [param, spec] : opEntry("wire")->at("params").items()) {
        if (spec.contains("required")) op[param] = "filler";
    }
    Build lent;
    EXPECT_TRUE(runOp(lent.ctx, op));
    ASSERT_EQ(lent.ctx.entities.count("w"), 1u);
    EXPECT_EQ(lent.ctx.entities.at("w").kind, "wire");

    // Passing null takes the builder back. Leaving it in place would make "wire" succeed in the
    // test of ops without a builder, should that run later in the same process.
    ASSERT_TRUE(lendOpFunction("wire", nullptr));
    // A new build, because "w" is already stored in the first one and would be rejected as a
    // duplicate id.
    Build withdrawn;
    EXPECT_FALSE(runOp(withdrawn.ctx, op));
    EXPECT_EQ(withdrawn.errorTexts(), std::vector<std::string>{"op 'wire' is not built yet"});
}

TEST(OpDispatch, StoneDepthComesOnlyFromTheOpsThatSetStones) {
    struct Case {
        const char* op;
        double depth;
    };
    // A pave takes the stone depth from 'depth', but a halo takes it from 'stone_depth', since its
    // 'depth' means something else. A tier sets no stones, and the text "61" is not a number, so
    // both give 0.
    const std::vector<Case> cases = {
        {R"({"op": "pave", "id": "p", "on": "t", "size": 1, "depth": 61})", 61},
        {R"({"op": "tier", "id": "t", "profile": "r", "thickness": 1, "depth": 61})", 0},
        {R"({"op": "halo", "id": "h", "around": "c", "depth": 2, "stone_depth": 70})", 70},
        {R"({"op": "halo", "id": "h", "around": "c", "depth": 2})", 0},
        {R"({"op": "pave", "id": "p", "on": "t", "size": 1, "depth": "61"})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        Build b;
        // Starting from 5 shows that an op without a stone depth resets the value to 0 rather than
        // inheriting it.
        b.ctx.stoneDepth = 5;  // left over from an earlier op
        // The return value is not checked: a fresh build holds no 't', 'r' or 'c' to refer to, and
        // the depth has to be set all the same.
        b.run(c.op);
        EXPECT_EQ(b.ctx.stoneDepth, c.depth);
    }
}

TEST(Params, ReadsOwnValuesThenReferenceDefaults) {
    Build b;
    const json op = json::parse(R"({"op": "pave", "id": "p", "size": "1.5", "seat": {"style": "blind"},
                                    "fit_rows": null})");
    Params p{&op, opEntry("pave"), &b.ctx};

    // Text is not converted to a number: the call returns 0, clears ok and records an error, so a
    // builder can read on and fail at the end.
    EXPECT_EQ(p.num("size"), 0);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"parameter 'size' must be a number"});

    // The op's own members are laid over the reference defaults: "blind" replaces the default
    // style, while hole_ratio keeps its 0.5.
    EXPECT_EQ(p.object("seat"), json::parse(R"({"hole_ratio": 0.5, "style": "blind"})"));
    EXPECT_TRUE(p.has("seat"));
    EXPECT_FALSE(p.has("fit_rows"));  // null counts as not given
    ASSERT_NE(p.get("seat"), nullptr);
    EXPECT_EQ(p.get("nothing_like_this"), nullptr);

    const json wrong = json::parse(R"({"op": "pave", "seat": 5})");
    Params q{&wrong, opEntry("pave"), &b.ctx};
    // A value that is no object yields the complete defaults, but ok is cleared, so the result
    // alone does not show that the input was wrong.
    EXPECT_EQ(q.object("seat"), json::parse(R"({"hole_ratio": 0.5, "style": "through"})"));
    EXPECT_FALSE(q.ok);
    EXPECT_EQ(b.errorTexts().back(), "parameter 'seat' must be an object");
}

TEST(Params, NestedMembersFallBackQuietly) {
    const json seat = json::parse(R"({"hole_ratio": "half", "style": 3, "depth": 0.4})");
    // These helpers have no context to report to: a member of the wrong type, or a value that is
    // no object at all, simply gives the fallback.
    EXPECT_EQ(jnum(seat, "hole_ratio", 0.5), 0.5);
    EXPECT_EQ(jnum(seat, "depth", 0), 0.4);
    EXPECT_EQ(jstr(seat, "style", "through"), "through");
    EXPECT_EQ(jstr(json(5), "style", "none"), "none");
}

// --- build context ---------------------------------------------------------

Region square(double size) { return regionFromPaths({{{0, 0}, {size, 0}, {size, size}, {0, size}}}, false); }

// A build already holding one entity of each sort the lookups tell apart: region "r", 10 by 10;
// solid "t" with four faces; and "s", stones without faces. The current op is set because error
// records are tagged with it.
struct Refs : Build {
    Refs() {
        Entity region;
        region.kind = "region";
        region.region = square(10);
        ctx.entities.emplace("r", std::move(region));

        Entity tier;
        tier.kind = "solid";
        for (const char* name : {"top", "pave", "bottom"}) {
            Face f;
            f.region = square(4);
            // The bottom face lies at 0 and faces down; the others start at 2 and face up.
            f.z = name == std::string("bottom") ? 0 : 2;
            f.facing = name == std::string("bottom") ? -1 : 1;
            tier.faces[name] = f;
        }
        // Raised above "top" so that the height alone tells which of the two faces a lookup
        // returned.
        tier.faces["pave"].z = 3;
        // Indexing creates this face with default values. The dot in its name tests where a
        // reference is split.
        tier.faces["a.b"].z = 7;
        ctx.entities.emplace("t", std::move(tier));

        Entity stones;
        stones.kind = "stones";
        ctx.entities.emplace("s", std::move(stones));
        ctx.currentOp = "now";
    }
};

TEST(BuildCtx, ResolvesFaceReferences) {
    Refs b;
    // The second argument names the face to use when the reference is a bare id.
    EXPECT_EQ(b.ctx.face("t", "pave")->z, 3);
    // A solid can also be asked for a region and answers with that of a face: 4 by 4 is 16.
    EXPECT_EQ(b.ctx.region(json("t"))->area(), 16);
    EXPECT_EQ(b.ctx.face("t.bottom", "pave")->facing, -1);
    EXPECT_EQ(b.ctx.face("t.a.b", "pave")->z, 7);  // everything after the first dot
    // An empty name after the dot falls back to the default face, just like a bare id.
    EXPECT_EQ(b.ctx.face("t.", "pave")->z, 3);
    // A region has no faces of its own, so it is handed back as one lying at height 0 and not on
    // metal.
    const std::optional<Face> r = b.ctx.face("r", "pave");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->region.area(), 100);
    EXPECT_EQ(r->z, 0);
    EXPECT_FALSE(r->onMetal);
    EXPECT_TRUE(b.ctx.errors.empty());
}

TEST(BuildCtx, FailedReferencesAreErrorRecords) {
    struct Case {
        const char* ref;
        const char* error;
    };
    // An unknown reference is quoted whole, including the part after the dot. A region asked for a
    // named face gets a message of its own, and a solid's message lists its faces by name, which
    // leaves the list empty for "s".
    const std::vector<Case> cases = {
        {"nope", "unknown reference 'nope'"},
        {"nope.top", "unknown reference 'nope.top'"},
        {"r.top", "'r' is a region; it has no 'top'"},
        {"t.recess", "'t' has no face 'recess' (available: t.a.b, t.bottom, t.pave, t.top)"},
        {"s", "'s' has no face 'pave' (available: )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref);
        Refs b;
        EXPECT_FALSE(b.ctx.face(c.ref, "pave"));
        ASSERT_EQ(b.ctx.errors.size(), 1u);
        // Compares the complete record, so a member besides the op and the error would fail the
        // test.
        EXPECT_EQ(b.ctx.errors[0], (json{{"op", "now"}, {"error", c.error}}));
    }
    Refs b;
    // A null value is no string, so it fails before any lookup is tried.
    EXPECT_FALSE(b.ctx.region(json()));
    EXPECT_EQ(b.errorTexts(), std::vector<std::string>{"expected a reference (string)"});
}

TEST(BuildCtx, EqualProfilesShareOneKey) {
    Build b;
    const Profile prong{{{0, -0.2}, {0.4, -0.2}, {0.4, 1.0}, {0, 1.4}}, false};
    Profile close = prong;
    close.points[1].x = 0.40004;  // prints the same to three digits
    // The key is the name followed by the printed points, so profiles that print alike are one
    // entry: 0.40004 prints as 0.4 and finds the first profile again.
    const std::string key = b.ctx.addProfile("prong", prong);
    EXPECT_EQ(key, "prong 0,-0.2 0.4,-0.2 0.4,1 0,1.4");
    EXPECT_EQ(b.ctx.addProfile("prong", close), key);
    ASSERT_EQ(b.ctx.profiles.size(), 1u);
    EXPECT_EQ(b.ctx.profiles.at(key).points[1].x, 0.4);  // the first stays
    // Three significant digits, not three decimals: small values keep thousandths, while 1234.5 is
    // shortened to 1.23e+03.
    EXPECT_EQ(fmt(0.123456), "0.123");
    EXPECT_EQ(fmt(1234.5), "1.23e+03");
}

}  // namespace
}  // namespace gw
