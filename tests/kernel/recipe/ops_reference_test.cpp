/*
 * Pins down the JSON document returned by gw::opsReference(), so that a change to its structure,
 * its counts or a sampled text fails a test. The expectations come in layers: totals and key sets,
 * a table with one row per op, a table of chosen texts and defaults, then the format notes and the
 * example recipe. Small accessors read the shared document by reference, and the last test
 * compares it with a freshly built one. Adding an op means changing the totals and the sorted list
 * of names together.
 */
#include "kernel/recipe/ops_reference.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// at() throws when a key is missing, so a renamed root key fails the test that asked for it
// instead of yielding null. The result refers into the shared document, which the address check in
// LookupHelpersFollowTheReference depends on.
const json& ops() { return gw::opsReference().at("ops"); }

// Returns the entry itself, not a copy. An unknown op or parameter throws from at(), which
// GoogleTest reports as a failure of the running test.
const json& param(const std::string& op, const std::string& name) {
    return ops().at(op).at("params").at(name);
}

// Collecting the keys into a set lets one comparison catch missing and surplus keys alike,
// whatever their order. It is meant for objects: on an array, items() would yield the indices as
// text.
std::set<std::string> keysOf(const json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

TEST(OpsReference, TopLevelHoldsExampleFormatAndOps) {
    EXPECT_EQ(keysOf(gw::opsReference()), (std::set<std::string>{"example", "format", "ops"}));
}

TEST(OpsReference, CountsOpsParametersAndRequiredOnes) {
    // The totals agree with kOps below: its 21 parameter counts add up to 229 and its required
    // sets hold 30 names. A change to an op's parameters therefore has to be made in both places.
    ASSERT_EQ(ops().size(), 21u);
    size_t params = 0, required = 0;
    std::vector<std::string> noneRequired;
    for (const auto& op : ops().items()) {
        size_t mine = 0;
        for (const auto& p : op.value().at("params").items()) {
            ++params;
            // Optional parameters have no "required" key, so the lookup needs the false fallback;
            // at() would throw on them.
            if (p.value().value("required", false)) ++mine;
        }
        required += mine;
        if (mine == 0) noneRequired.push_back(op.key());
    }
    EXPECT_EQ(params, 229u);
    EXPECT_EQ(required, 30u);
    EXPECT_EQ(noneRequired, std::vector<std::string>{"ring_shank"});
}

// Every op's outputs, parameter count and required parameters.
struct OpRow {
    const char* op;
    const char* outputs;
    // Counts the required parameters too: boolean has 3, and its required set names the same 3.
    size_t params;
    std::set<std::string> required;
};

// The test walks these rows and not the document, so an op without a row shows up only through the
// totals and the list of names.
const OpRow kOps[] = {
    {"text", "region", 8, {"text"}},
    {"shape", "region", 21, {"type"}},
    {"polygon", "region", 1, {"points"}},
    {"side_loops", "region", 6, {"of"}},
    {"svg_path", "region", 6, {"d"}},
    {"image_outline", "region", 13, {"path"}},
    {"offset", "region", 3, {"of", "distance"}},
    {"boolean", "region", 3, {"operation", "a", "b"}},
    {"transform", "region", 5, {"of"}},
    {"tier", "solid", 13, {"profile", "thickness"}},
    {"pave", "stones", 17, {"on", "size"}},
    {"pave_sides", "stones", 19, {"of", "size"}},
    {"bail", "solid", 15, {"on"}},
    {"gallery", "solid", 7, {"of"}},
    {"ring_shank", "solid (ring)", 20, {}},
    {"pave_band", "stones", 19, {"on", "size"}},
    {"head", "solid + stone (faces: <id>.halo_base for halo)", 14, {"size"}},
    {"halo", "solid + stones (walls when taper is 0)", 14, {"around"}},
    {"wire", "solid; faces outside, inside, top", 5, {"on", "inset"}},
    {"stones_along", "stones", 16, {"on", "size"}},
    {"post", "solid", 4, {"at", "z1"}},
};

TEST(OpsReference, EachOpHasItsOutputsParametersAndRequiredOnes) {
    for (const OpRow& row : kOps) {
        SCOPED_TRACE(row.op);
        // An unknown op gives a null pointer. ASSERT ends the test there, because the lines that
        // follow dereference it.
        const json* e = gw::opEntry(row.op);
        ASSERT_NE(e, nullptr);
        // The const char* becomes a JSON string before the comparison, so the characters are
        // compared and not the addresses.
        EXPECT_EQ(e->at("outputs"), row.outputs);
        EXPECT_EQ(e->at("params").size(), row.params);
        // Presence of the key is enough here, since EntriesHaveExactlyTheirShapes demands the
        // value true wherever the key appears.
        std::set<std::string> required;
        for (const auto& p : e->at("params").items())
            if (p.value().contains("required")) required.insert(p.key());
        EXPECT_EQ(required, row.required);
    }
}

TEST(OpsReference, EntriesHaveExactlyTheirShapes) {
    const std::set<std::string> opKeys{"description", "outputs", "params"};
    // A parameter is either required or has a default, never both and never neither. A default of
    // null therefore has to be written out, as it is for shape.cusp.
    const std::set<std::string> requiredKeys{"description", "required", "type"};
    const std::set<std::string> optionalKeys{"default", "description", "type"};
    for (const auto& op : ops().items()) {
        SCOPED_TRACE(op.key());
        EXPECT_EQ(keysOf(op.value()), opKeys);
        EXPECT_TRUE(op.value().at("description").is_string());
        EXPECT_TRUE(op.value().at("outputs").is_string());
        ASSERT_TRUE(op.value().at("params").is_object());
        for (const auto& p : op.value().at("params").items()) {
            SCOPED_TRACE(p.key());
            const json& e = p.value();
            const std::set<std::string> keys = keysOf(e);
            EXPECT_TRUE(keys == requiredKeys || keys == optionalKeys);
            EXPECT_TRUE(e.at("type").is_string());
            EXPECT_TRUE(e.at("description").is_string());
            if (e.contains("required")) {
                // The value has to be the JSON boolean; the string "true" or the number 1 would
                // differ in kind. An entry holding false fails as well, because optional
                // parameters leave the key out.
                EXPECT_EQ(e.at("required"), json(true));
            }
        }
    }
}

TEST(OpsReference, TypesComeFromTheClosedVocabulary) {
    // "bool" and "boolean" are separate entries because both spellings occur: side_loops.balance
    // uses the first and svg_path.flip_y the second.
    const std::set<std::string> vocabulary{
        "number", "integer", "string", "bool", "boolean", "point2", "point2[]", "number[]",
        "number[][]", "number|null", "string|null", "number|point2", "ref", "ref|ref[]",
        "object", "object|null"};
    std::set<std::string> used;
    for (const auto& op : ops().items())
        for (const auto& p : op.value().at("params").items())
            used.insert(p.value().at("type").get<std::string>());
    // Equality works in both directions: a type that a parameter uses but the list lacks fails,
    // and so does a listed type that no parameter uses any more.
    EXPECT_EQ(used, vocabulary);
}

TEST(OpsReference, LookupHelpersFollowTheReference) {
    // The names come in byte order, the order in which the JSON object keeps its keys, so pave
    // precedes pave_band and pave_band precedes pave_sides.
    const std::vector<std::string> expected{
        "bail",  "boolean",       "gallery",    "halo",  "head",       "image_outline",
        "offset", "pave",         "pave_band",  "pave_sides", "polygon", "post",
        "ring_shank", "shape",    "side_loops", "stones_along", "svg_path", "text",
        "tier",  "transform",     "wire"};
    EXPECT_EQ(gw::opNames(), expected);
    // Lookup is case-sensitive, and an unknown name gives null where ops().at() would throw.
    EXPECT_EQ(gw::opEntry("Tier"), nullptr);
    EXPECT_EQ(gw::opEntry(""), nullptr);
    // Compares addresses: the helper has to hand out the entry inside the shared document, not a
    // copy with equal contents.
    EXPECT_EQ(gw::opEntry("tier"), &ops().at("tier"));
}

// Spot checks of texts and defaults, compared as printed JSON so that the kind
// of each number (20 against 20.0) is part of the check.
struct Spot {
    const char* op;
    const char* param;  // "" for the op's own description
    const char* key;    // "default", "description" or "type"
    // Strings keep their quotes and escapes, and object keys come out sorted, which is why the
    // prongs defaults start with embed.
    const char* printed;
};

// The raw strings use the delimiter x because some texts contain a closing parenthesis followed by
// a quote, which would end a plain raw literal early. In the first row the doubled backslash is
// the JSON escape of a single one.
const Spot kSpots[] = {
    // region ops
    {"text", "text", "description", R"x("Text; use \\n for several lines")x"},
    {"text", "height", "default", "20"},
    {"text", "line_spacing", "default", "1.0"},
    {"text", "font", "default", R"x("Arial Black")x"},
    {"text", "dots", "default", R"x("join")x"},
    {"text", "", "description",
     R"x("Text outlines from an installed font (fontconfig) or a font file. Output: region (XY plane, centred at `at`).")x"},
    {"text", "font", "description",
     R"x("Font family or PostScript name, e.g. 'Arial Black', 'Futura-Bold', 'Didot', 'Snell Roundhand', or a font file path (.ttf .otf .ttc .otc)")x"},
    {"shape", "inner_ratio", "default", "0.45"},
    {"shape", "lobe_aspect", "default", "1"},
    {"shape", "cusp", "default", "null"},
    {"shape", "tips", "description",
     R"x("cross: square | round | clover (three lobes on each arm end)")x"},
    {"polygon", "", "description", R"x("Closed polygon from points. Output: region.")x"},
    {"side_loops", "balance", "type", R"x("bool")x"},
    {"side_loops", "ring", "default", "3.2"},
    {"svg_path", "flip_y", "type", R"x("boolean")x"},
    {"svg_path", "d", "description",
     R"x("SVG path 'd' data (M L H V C S Q T A Z, absolute or relative)")x"},
    {"image_outline", "threshold", "default", "40"},
    {"image_outline", "crop", "default", "null"},
    {"image_outline", "erase", "default", "[]"},
    {"image_outline", "background", "default", R"x("auto")x"},
    {"image_outline", "min_hole", "description",
     R"x("Holes smaller than this (mm²) are filled (photo specks and reflections)")x"},
    {"image_outline", "", "description",
     R"x("Trace a photo or sketch of a piece into its outline: the metal against a plain background, the largest piece, with its holes. Enlarges the picture 4x (Lanczos), smooths the pixel steps while keeping tips sharp, simplifies and scales it to `width`. PNG, JPEG, GIF, TIFF or WebP. Output: region centred at `at`.")x"},
    {"offset", "join", "description", R"x("round | miter | square")x"},
    {"boolean", "b", "type", R"x("ref|ref[]")x"},
    {"transform", "mirror", "default", R"x("")x"},
    {"transform", "scale", "default", "1"},
    {"transform", "move", "default", "[0,0]"},
    // tier
    {"tier", "hollow", "description",
     R"x("{wall: 0.8, top: 1.0} hollow the back: side wall and top slab thickness")x"},
    {"tier", "on", "default", R"x("")x"},
    {"tier", "mount", "default", R"x("fused")x"},
    {"tier", "standoff", "default", "0.8"},
    {"tier", "post_diameter", "default", "1.0"},
    {"tier", "z", "default", "0"},
    {"tier", "posts", "type", R"x("point2[]")x"},
    {"tier", "", "description",
     R"x("Extrude a region into a metal layer (+Z up). Stack tiers with `on` (mount 'posts' makes the upper tier a separate soldered part so the tier below can be fully paved). Hollow tiers are open at the back. Faces: <id>.top, <id>.pave (stone-settable area: inside the rim, minus tiers stacked on it), <id>.bottom. Walls: <id>.sides (use with pave_sides).")x"},
    // stone-laying ops
    {"pave", "prongs", "default", R"x({"embed":0.4,"height_ratio":0.28,"ratio":0.5,"style":"shared"})x"},
    {"pave", "seat", "default", R"x({"hole_ratio":0.5,"style":"through"})x"},
    {"pave", "outline_rows", "default", "2"},
    {"pave", "fill_sizes", "default", "[]"},
    {"pave", "on", "description", R"x("Face, e.g. 'top.pave' (a tier id alone means its pave face)")x"},
    {"pave", "depth", "description",
     R"x("Stone depth as % of its width (e.g. 61 for a round brilliant, 68 for a deep asscher): sets carat estimates to a spec; 0 = the cut's usual")x"},
    {"pave_sides", "seat", "default", R"x({"hole_ratio":0.5,"style":"blind"})x"},
    {"pave_sides", "corner_angle", "default", "30"},
    {"pave_sides", "prongs", "description",
     R"x("Row prongs: shared | individual | bar | none (see format.row_prongs)")x"},
    {"pave_band", "arc", "default", "[-180,180]"},
    {"pave_band", "offsets", "default", "null"},
    {"pave_band", "rows", "default", "1"},
    {"pave_band", "channel", "default", R"x({"height":0.35,"lip":0.12,"outer":true,"wall":0.5})x"},
    {"pave_band", "edge_rails", "type", R"x("object|null")x"},
    {"stones_along", "gap", "default", "0.1"},
    {"stones_along", "margin", "default", "0.2"},
    {"stones_along", "prongs", "default",
     R"x({"embed":0.4,"height_ratio":0.28,"ratio":0.45,"style":"shared"})x"},
    {"stones_along", "seat", "description", R"x("As in pave")x"},
    // part ops
    {"bail", "width", "default", "4.0"},
    {"bail", "inner_diameter", "default", "5.0"},
    {"bail", "hole_axis", "default", R"x("x")x"},
    {"bail", "lugs", "default", "null"},
    {"bail", "through", "type", R"x("ref")x"},
    {"gallery", "pattern", "default", R"x("honeycomb")x"},
    {"gallery", "margin", "default", "1.0"},
    {"gallery", "", "description",
     R"x("Back plate for a hollow tier with a honeycomb (or round) cut-out pattern: closes the back, saves metal, lets light in.")x"},
    {"wire", "inset", "description", R"x("Wire centre line this far inside the outline (mm)")x"},
    {"post", "z0", "default", "0"},
    {"post", "diameter", "default", "1.2"},
    {"post", "", "description",
     R"x("Cylindrical posts (e.g. joining layers or as spacers). Output: solid.")x"},
    // ring ops
    {"ring_shank", "taper", "default", "2.0"},
    {"ring_shank", "knife", "default", "0"},
    {"ring_shank", "width", "default", "2.5"},
    {"ring_shank", "size_uk", "type", R"x("string|null")x"},
    {"ring_shank", "size_uk", "description", R"x("UK letter size, e.g. 'N' or 'N 1/2'")x"},
    {"head", "on", "default", R"x("")x"},
    {"head", "claws", "default", "4"},
    {"head", "claw_angles", "default", "null"},
    {"head", "size", "description", R"x("Stone width (mm); round 6.5 mm ≈ 1 ct")x"},
    {"halo", "depth", "default", "1.6"},
    {"halo", "wall", "default", "1.0"},
    {"halo", "prongs", "default", R"x({"embed":0.4,"height_ratio":0.28,"ratio":0.45,"style":"shared"})x"},
    {"halo", "", "description",
     R"x("Stones around a head's centre stone. style \"halo\": a ring of stones outside the girdle, evenly spaced with a gap at every claw and two shared prongs in each gap, on a frame tapered underneath that floats on the claws. style \"hidden\": a collar tucked under the girdle with stones facing outward (a hidden or under-halo).")x"},
};

TEST(OpsReference, SpotChecksOfTextsAndDefaults) {
    for (const Spot& s : kSpots) {
        SCOPED_TRACE(std::string(s.op) + "." + s.param + " " + s.key);
        // Both branches are const references, so e binds to the entry in the document without
        // copying it.
        const json& e = *s.param ? param(s.op, s.param) : ops().at(s.op);
        ASSERT_TRUE(e.contains(s.key));
        EXPECT_EQ(e.at(s.key).dump(-1, ' ', false), s.printed);
    }
}

TEST(OpsReference, TextsAreCopiedByteForByte) {
    // The backslash and n are two characters, not a line break.
    EXPECT_EQ(param("text", "text").at("description").get<std::string>().size(), 30u);
    const std::string& rowProngs =
        gw::opsReference().at("format").at("row_prongs").get_ref<const std::string&>();
    // 556 characters; its two "Ø" take two bytes each.
    EXPECT_EQ(rowProngs.size(), 558u);
    // These 63 bytes are plain ASCII, so the cut can't split a two-byte character; the last one is
    // the space after the colon.
    EXPECT_EQ(rowProngs.substr(0, 63),
              "Rows of stones (pave_band, pave_sides, bail pave) take prongs: ");
}

TEST(OpsReference, FormatNotesHoldTheCatalogue) {
    const json& f = gw::opsReference().at("format");
    EXPECT_EQ(keysOf(f), (std::set<std::string>{"cuts", "gem_kinds", "gems", "layers", "metals",
                                                 "recipe", "references", "row_prongs", "units",
                                                 "workflow"}));
    EXPECT_EQ(f.at("units"),
              "millimetres; Z is up; pendants lie in the XY plane facing +Z (Top view).");
    EXPECT_EQ(f.at("recipe"),
              R"x({"name": str, "metal": alloy, "gems": gem (optional), "ops": [{"id": str, "op": str, ...params}]})x");
    EXPECT_EQ(f.at("gems"),
              R"x(Optional. The gem of every stone ("sapphire"), or per op: {"head": "sapphire", "*": "diamond"} (keys are op ids, "*" the rest). Default diamond. Coloured stones get a layer of their own ("Gem Blue sapphire").)x");

    const json& metals = f.at("metals");
    // The size is asserted first because operator[] on a const JSON array does no bounds check.
    // With 14 entries, index 11 and back() at index 13 sample the end of the list, where an
    // insertion further up would shift them.
    ASSERT_EQ(metals.size(), 14u);
    EXPECT_EQ(metals.front(), "24k_yellow");
    EXPECT_EQ(metals[1], "22k_yellow");
    EXPECT_EQ(metals[11], "platinum_950");
    EXPECT_EQ(metals.back(), "brass");
    const json& kinds = f.at("gem_kinds");
    ASSERT_EQ(kinds.size(), 18u);
    EXPECT_EQ(kinds.front(), "diamond");
    EXPECT_EQ(kinds[1], "moissanite");
    EXPECT_EQ(kinds.back(), "tanzanite");
}

TEST(OpsReference, CutRowsFollowTheCutList) {
    const json& cuts = gw::opsReference().at("format").at("cuts");
    // Entry i of names and of ratios describes row i of the document, so a cut inserted in the
    // middle has to go into both arrays at the same place.
    const char* names[] = {"round", "oval",     "pear",    "marquise", "heart",   "cushion",
                           "princess", "emerald", "asscher", "baguette", "radiant", "trillion"};
    // Ratios are held as text to fix the printed form: 1.0 has to stay a floating-point number, as
    // an integer would print as 1.
    const char* ratios[] = {"1.0", "1.4", "1.6", "2.0", "1.0", "1.0",
                            "1.0", "1.4", "1.0", "2.5", "1.25", "0.87"};
    ASSERT_EQ(cuts.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(keysOf(cuts[i]), (std::set<std::string>{"crown_pct", "cut", "depth_pct",
                                                          "pavilion_pct", "ratio"}));
        EXPECT_EQ(cuts[i].at("cut"), names[i]);
        EXPECT_EQ(cuts[i].at("ratio").dump(), ratios[i]);
        for (const char* k : {"depth_pct", "crown_pct", "pavilion_pct"})
            EXPECT_TRUE(cuts[i].at(k).is_number_float());
    }
    // The round brilliant's crown 0.14777, girdle 0.03 and pavilion 0.43083 of
    // the width (0.60859 in all), each rounded to one decimal of a per cent.
    EXPECT_EQ(cuts[0].dump(),
              R"x({"crown_pct":14.8,"cut":"round","depth_pct":60.9,"pavilion_pct":43.1,"ratio":1.0})x");
    // Index 6 is the princess, as in names. Its depth less crown and pavilion, 75.0 - 10.0 - 62.0,
    // leaves 3.0 for the girdle, the same as the round's 60.9 - 14.8 - 43.1.
    EXPECT_EQ(cuts[6].dump(),
              R"x({"crown_pct":10.0,"cut":"princess","depth_pct":75.0,"pavilion_pct":62.0,"ratio":1.0})x");
}

TEST(OpsReference, ExampleKeepsNumberKindsAndPassesTheOpChecks) {
    const json& ex = gw::opsReference().at("example");
    EXPECT_EQ(keysOf(ex), (std::set<std::string>{"metal", "name", "ops"}));
    EXPECT_EQ(ex.at("name"), "initial pendant");
    EXPECT_EQ(ex.at("metal"), "14k_yellow");
    const json& list = ex.at("ops");
    ASSERT_EQ(list.size(), 8u);
    const char* ids[] = {"txt", "base", "top", "p1", "p2", "s1", "bail", "back"};
    const char* names[] = {"text", "tier", "tier", "pave", "pave", "pave_sides", "bail",
                           "gallery"};
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(list[i].at("id"), ids[i]);
        EXPECT_EQ(list[i].at("op"), names[i]);
        const json* e = gw::opEntry(names[i]);
        ASSERT_NE(e, nullptr);
        // One direction: each key of the step, apart from id and op, has to be a parameter of its
        // op, so a misspelt or renamed parameter in the example is caught.
        for (const auto& k : list[i].items()) {
            if (k.key() != "id" && k.key() != "op") {
                EXPECT_TRUE(e->at("params").contains(k.key())) << k.key();
            }
        }
        // The other direction: the step has to give each required parameter of its op, for
        // instance both on and size for p1 and p2.
        for (const auto& p : e->at("params").items()) {
            if (p.value().contains("required")) {
                EXPECT_TRUE(list[i].contains(p.key())) << p.key();
            }
        }
    }
    // The printed form tells integers from floating-point numbers: inner_diameter is 5 here,
    // though the bail's default prints as 5.0. Arrays keep their written order, so 1.1 stays
    // before 0.9 in fill_sizes.
    EXPECT_EQ(list[0].at("height").dump(), "30");
    EXPECT_EQ(list[0].at("tracking").dump(), "-1");
    EXPECT_EQ(list[1].at("thickness").dump(), "3.0");
    EXPECT_EQ(list[1].at("hollow").dump(), R"x({"top":1.0,"wall":0.8})x");
    EXPECT_EQ(list[2].at("rim").dump(), R"x({"height":0.35,"width":0.45})x");
    EXPECT_EQ(list[3].at("fill_sizes").dump(), "[1.1,0.9]");
    EXPECT_EQ(list[6].at("inner_diameter").dump(), "5");
    EXPECT_EQ(list[6].at("pave").dump(), R"x({"size":1.1})x");
}

TEST(OpsReference, PrintsTheSameEveryTime) {
    // Both calls have to return the same object, not an equal one built anew.
    EXPECT_EQ(&gw::opsReference(), &gw::opsReference());
    const json fresh = gw::makeOpsReference();
    EXPECT_EQ(fresh, gw::opsReference());
    // JSON equality treats 20 and 20.0 as equal, so the comparison above can't see a changed
    // number kind. The printed texts can.
    EXPECT_EQ(fresh.dump(2), gw::opsReference().dump(2));
    EXPECT_EQ(gw::makeOpsReference().dump(), gw::makeOpsReference().dump());
    // Keys print sorted: the root, an op's entry and an optional parameter's entry.
    const std::string printed = gw::opsReference().dump();
    // rfind() with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(printed.rfind(R"x({"example":)x", 0), 0u);
    // The pattern includes the first op name to hit the root's ops object; the example has an ops
    // key too, but its value is an array.
    EXPECT_LT(printed.find(R"x("format":)x"), printed.find(R"x("ops":{"bail":)x"));
    EXPECT_EQ(param("text", "height").dump(),
              R"x({"default":20,"description":"Cap height in mm","type":"number"})x");
    EXPECT_EQ(param("polygon", "points").dump(),
              R"x({"description":"[[x, y], ...] in mm","required":true,"type":"point2[]"})x");
}

}  // namespace
