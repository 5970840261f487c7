/*
 * Builds the JSON document that describes the recipe language: format notes, an entry for each op
 * with its parameters, and an example recipe. Each op builder fills a params object through R
 * (required) or P (with a default) and wraps it with entry; allOps keys the results by op name and
 * makeOpsReference joins them with the notes. opsReference builds the document on first use and
 * keeps it, and opEntry and opNames read that kept copy, so callers need no set-up call. The
 * dispatcher checks ops against these entries and Params takes its defaults from them, so editing
 * a default can change how recipes build, not just the printed text.
 */
#include "kernel/recipe/ops_reference.h"

#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "kernel/stones/catalogue.h"
#include "kernel/stones/gem_cut.h"

namespace gw {

namespace {

using json = nlohmann::json;

// A parameter the op cannot do without; the dispatcher reports it missing.
json R(const char* type, const char* description) {
    json e = json::object();
    e["type"] = type;
    // No "default" member is written here, so Params::get has nothing to fall back on and answers
    // null when the op leaves the parameter out. P in turn writes no "required" member, so a
    // parameter's entry holds exactly one of the two.
    e["required"] = true;
    e["description"] = description;
    return e;
}

// A parameter with a default. The default keeps the JSON kind it is written
// with (20 stays an integer, 1.0 a float), because the reference prints it and
// readers take the kind as a hint of what the op expects.
json P(const char* type, const json& def, const char* description) {
    json e = json::object();
    e["type"] = type;
    // A nullptr argument arrives here as JSON null and the key is stored all the same. Params::get
    // passes over a null default, so the parameter reads as not given, whereas 0, false or []
    // would reach the op as a real value. Parameters for which 0 is itself a meaningful answer,
    // such as a position or a height, therefore need null as their default.
    e["default"] = def;
    e["description"] = description;
    return e;
}

// Takes params by value so a builder can move its object in without copying the tree; the
// builder's own p must not be read after that. Some outputs are prose, such as "solid; faces
// outside, inside, top", so the member cannot be compared as if it were a plain kind name.
json entry(const char* description, const char* outputs, json params) {
    json e = json::object();
    e["description"] = description;
    e["params"] = std::move(params);
    e["outputs"] = outputs;
    return e;
}

// Shared by every op that lays stones; the dispatcher reads it as the
// stones' depth before the op runs.
constexpr const char* kStoneDepth =
    "Stone depth as % of its width (e.g. 61 for a round brilliant, 68 for a deep "
    "asscher): sets carat estimates to a spec; 0 = the cut's usual";

// Rows of stones share one prong vocabulary, spelt out once in the format notes.
constexpr const char* kRowProngs =
    "Row prongs: shared | individual | bar | none (see format.row_prongs)";

// The default prongs for rows of stones, with the ratio left to the op. The ratios are fractions
// of the stone: at 0.5 a 1.3 mm stone gets prongs 0.65 mm across, standing 0.364 mm (0.28 x 1.3)
// above the metal. Params::object lays the op's members over these, so an op that writes only
// {"ratio": 0.6} still gets style shared, height_ratio 0.28 and embed 0.4.
json sharedProngs(double ratio) {
    // A braced list whose elements are all pairs starting with a string becomes a JSON object. An
    // element of another shape would silently turn the whole value into an array, and the member
    // lookups would then find nothing.
    return json{{"style", "shared"}, {"ratio", ratio}, {"height_ratio", 0.28}, {"embed", 0.4}};
}

// The default seat, where only the style differs between ops. hole_ratio is a fraction of the
// stone, so 0.5 gives a 1.3 mm stone a 0.65 mm hole. As with the prongs, an op may override one
// member and keep the other.
json seat(const char* style) { return json{{"style", style}, {"hole_ratio", 0.5}}; }

// --- region ops ---

json textOp() {
    json p = json::object();
    // The doubled backslash leaves a backslash and an n in the description, so a reader sees the
    // escape to type in the recipe and not a line break.
    p["text"] = R("string", "Text; use \\n for several lines");
    p["font"] = P("string", "Arial Black",
          "Font family or PostScript name, e.g. 'Arial Black', 'Futura-Bold', 'Didot', 'Snell "
          "Roundhand', or a font file path (.ttf .otf .ttc .otc)");
    p["height"] = P("number", 20, "Cap height in mm");
    p["tracking"] = P("number", 0,
          "Extra letter spacing in mm (negative = tighter; letters overlap and merge)");
    p["line_spacing"] = P("number", 1.0, "Line spacing factor");
    p["align"] = P("string", "center", "left | center | right");
    p["at"] = P("point2", json::array({0, 0}), "Centre of the text block [x, y]");
    p["dots"] = P("string", "join",
          "Small separate marks (dots of i and j, punctuation): join (move each onto its "
          "letter so it casts in one piece) | keep | drop");
    return entry("Text outlines from an installed font (fontconfig) or a font file. Output: region "
                 "(XY plane, centred at `at`).",
                 "region", std::move(p));
}

// One flat parameter list serves all the outline types, so only `type` can be required. The prefix
// in a description (heart:, star, cross) is the only sign of which type a parameter belongs to;
// the entry has no field that ties the two together, so a new parameter needs that prefix too.
json shapeOp() {
    json p = json::object();
    p["type"] = R("string", "circle | ellipse | rect | heart | star | polygon | cross");
    p["width"] = P("number", 20, "Width / diameter in mm");
    // Here 0 means "take it from the width", which works because no outline can have a height of
    // 0. The same convention holds for bar_width and tip_radius below.
    p["height"] = P("number", 0, "Height in mm (0 = same as width)");
    p["corner_radius"] = P("number", 0, "Rounds all corners (mm)");
    p["sides"] = P("integer", 0, "polygon sides / star points");
    p["inner_ratio"] = P("number", 0.45, "star inner radius / outer radius");
    p["bar_width"] = P("number", 0, "cross bar width (default 30% of width)");
    // Null and not 0, because leaving the dip out selects a different curve altogether, while any
    // number asks for the round-lobed construction.
    p["cusp"] = P("number|null", nullptr,
          "heart: depth of the dip between the lobes as a fraction of the height (e.g. 0.12 "
          "shallow, 0.25 deep); gives round lobes with straight sides to the point. Omit for "
          "the classic curve");
    p["bulge"] = P("number", 0,
          "heart: bow the sides outward by this fraction of their length (0.05-0.12 for a "
          "full, rounded heart)");
    p["lobe_aspect"] = P("number", 1,
          "heart: lobe height / width (1 = round lobes; 1.2-1.5 for taller lobes that carry "
          "the sides further down)");
    p["shoulder"] = P("number", 0,
          "heart: the sides leave the lobes lower down (0.1-0.4): fuller, rounder shoulders "
          "with sides that curve in towards the point");
    p["point_radius"] = P("number", 0, "heart: round the bottom point (mm)");
    p["tips"] = P("string", "square",
          "cross: square | round | clover (three lobes on each arm end)");
    // The cross sizes chain from one another. With the documented defaults a 20 mm wide cross has
    // bars of 6 mm (30%) and end lobes of radius 3.3 mm (55% of 6). A clover's side lobes then sit
    // 1.65 mm off the axis (0.5), 2.805 mm behind the end lobe (0.85) and have a radius of 3.135
    // mm (0.95). Changing bar_width therefore moves all of them unless tip_radius is given.
    p["tip_radius"] = P("number", 0,
          "cross: radius of the end lobes (default 55% of the bar width)");
    p["tip_spread"] = P("number", 0.5,
          "cross clover: how far the side lobes sit out from the arm's axis, as a fraction of "
          "tip_radius");
    p["side_lobe_back"] = P("number", 0.85,
          "cross clover: how far behind the end lobe the side lobes sit, as a fraction of "
          "tip_radius");
    p["side_lobe_radius"] = P("number", 0.95,
          "cross clover: side lobe radius as a fraction of tip_radius");
    // Measured from the middle of the piece, so 0 is a real position (a crossbar at mid height)
    // and negative values lie below it. Only null can stand for the raised default place.
    p["arm_y"] = P("number|null", nullptr,
          "cross: height of the crossbar's centre (mm from the middle; default 20% of the "
          "height above it)");
    p["dip_radius"] = P("number", 0, "heart: round the dip between the lobes (mm)");
    p["rotate"] = P("number", 0, "Rotation in degrees");
    p["at"] = P("point2", json::array({0, 0}), "Centre [x, y]");
    return entry("Parametric outline. Output: region.",
                 "region", std::move(p));
}

json polygonOp() {
    json p = json::object();
    p["points"] = R("point2[]", "[[x, y], ...] in mm");
    return entry("Closed polygon from points. Output: region.",
                 "region", std::move(p));
}

json sideLoopsOp() {
    json p = json::object();
    p["of"] = R("ref", "The outline (region)");
    // This is the outside diameter, so the metal left round the hole is half the difference from
    // `hole`: (3.2 - 1.5) / 2 = 0.85 mm with the defaults. The two have to be changed together to
    // keep that wall.
    p["ring"] = P("number", 3.2, "Ring outside diameter (mm)");
    p["hole"] = P("number", 1.5, "Ring hole diameter (mm)");
    p["clearance"] = P("number", 0.3, "Gap kept between a ring and any other part of the outline");
    // Counted from the centre of gravity, where 0 would put the rings level with it, so null is
    // what asks for the balanced height.
    p["height"] = P("number|null", nullptr,
          "Ring height above the centre of gravity (mm; default: the balanced height nearest a "
          "fifth of the way to the top)");
    p["balance"] = P("bool", true, "Place the rings so the piece hangs level");
    return entry("Two jump rings for a chain, fused straight onto the outermost letter at each side "
                 "(a nameplate necklace). Balanced: both rings level, above the outline's centre of "
                 "gravity so it cannot tip, and at the height (and depth into the letter) where their "
                 "midpoint sits over the finished piece's centre of gravity, so it hangs straight on "
                 "the chain. A ring's hole stays clear of metal and no swash wraps round it. Output: "
                 "the outline with the rings (region).",
                 "region", std::move(p));
}

json svgPathOp() {
    json p = json::object();
    p["d"] = R("string", "SVG path 'd' data (M L H V C S Q T A Z, absolute or relative)");
    // A width above 0 takes over from `scale`. A path 100 units wide with width 25 is scaled by
    // 0.25, both ways alike; with width left at 0 and scale 1.0 the same path comes out 100 mm
    // wide.
    p["width"] = P("number", 0,
          "Scale uniformly so the outline is this wide in mm (0 = use `scale`)");
    p["scale"] = P("number", 1.0, "mm per SVG unit when width is 0");
    p["flip_y"] = P("boolean", true, "SVG y points down; flip so the logo is upright");
    p["even_odd"] = P("boolean", false, "Use the even-odd fill rule");
    p["at"] = P("point2", json::array({0, 0}), "Centre [x, y]");
    return entry("Region from SVG path data (logos, custom outlines). Output: region centred at `at`.",
                 "region", std::move(p));
}

json imageOutlineOp() {
    json p = json::object();
    p["path"] = R("string", "Image file (relative paths are from the recipe's folder)");
    // Either width or height has to be given, but "required" speaks for one parameter alone and
    // cannot express a choice of two. Both are therefore optional with default 0, the description
    // carries the rule, and the general check for missing parameters cannot catch a recipe that
    // gives neither.
    p["width"] = P("number", 0, "Width of the traced piece in mm (or give `height`)");
    p["height"] = P("number", 0, "Height in mm, used when width is 0");
    // Null means no crop was asked for. `erase` below defaults to an empty list instead, since it
    // holds any number of boxes and none is an ordinary case of that.
    p["crop"] = P("number[]", nullptr,
          "[x0, y0, x1, y1] in image pixels (x right, y down from the top-left corner): the "
          "part of the picture to trace; leave a margin of background round the piece");
    p["erase"] = P("number[][]", json::array(),
          "Boxes [[x0, y0, x1, y1], ...] in image pixels painted over with the background "
          "before tracing: cut off a chain, a clasp or a hand");
    p["background"] = P("string", "auto",
          "auto (the median colour round the crop's border) | light | dark | a colour like "
          "#f4f1ec");
    // Example with the default: an ordinary pixel counts as metal once its largest channel
    // difference from the background reaches 40, a yellower one already at 30 (3/4 of 40).
    p["threshold"] = P("number", 40,
          "How far a pixel must be from the background (0-255, largest channel difference) to "
          "count as metal; a yellower pixel counts at 3/4 of it. Lower it for pale metal, "
          "raise it for shadows");
    // An area, not a width: 0.4 mm² is a round hole about 0.71 mm across. With `pieces` set to
    // all, the same figure also decides which separate pieces are big enough to keep, so raising
    // it to hide specks can drop small parts of the design.
    p["min_hole"] = P("number", 0.4,
          "Holes smaller than this (mm²) are filled (photo specks and reflections)");
    p["fill"] = P("boolean", false,
          "Fill every hole: keep only the outside outline (a shape drawn as a line on paper)");
    p["pieces"] = P("string", "largest",
          "largest (the main piece only) | all (every piece bigger than min_hole)");
    p["tolerance"] = P("number", 0.012, "Simplification of the outline (mm)");
    p["clean"] = P("number", 0,
          "Drawn marks up to this wide (mm) touching the outline, a drawing's dimension and "
          "leader lines, are taken off and thin slits they cut into it filled (0.1-0.15 for a "
          "CAD drawing; never more than the piece's thinnest stroke)");
    p["at"] = P("point2", json::array({0, 0}), "Centre [x, y]");
    return entry("Trace a photo or sketch of a piece into its outline: the metal against a plain "
                 "background, the largest piece, with its holes. Enlarges the picture 4x (Lanczos), "
                 "smooths the pixel steps while keeping tips sharp, simplifies and scales it to "
                 "`width`. PNG, JPEG, GIF, TIFF or WebP. Output: region centred at `at`.",
                 "region", std::move(p));
}

json offsetOp() {
    json p = json::object();
    p["of"] = R("ref", "Region (or solid face, e.g. 'base.top')");
    // Applied to the outline on every side, so a width changes by twice the distance: a 20 mm
    // circle becomes 23 mm at 1.5 and 19.4 mm at -0.3. There is no useful default, hence required.
    p["distance"] = R("number", "mm");
    p["join"] = P("string", "round", "round | miter | square");
    return entry("Grow (positive) or shrink (negative) a region. Output: region.",
                 "region", std::move(p));
}

json booleanOp() {
    json p = json::object();
    p["operation"] = R("string", "union | difference | intersection | xor");
    p["a"] = R("ref", "First region");
    // Two JSON shapes are allowed, a single id or a list of ids. Params::str suits only the first,
    // so a reader has to look at the kind of the value from Params::get before choosing how to
    // read it.
    p["b"] = R("ref|ref[]", "Second region (or several)");
    return entry("Combine regions. Output: region.",
                 "region", std::move(p));
}

json transformOp() {
    json p = json::object();
    p["of"] = R("ref", "Region");
    p["move"] = P("point2", json::array({0, 0}), "[dx, dy] mm");
    p["rotate"] = P("number", 0, "degrees");
    // Either one factor or a pair. Params::num would report a pair as wrongly typed and
    // Params::point would do the same to a single number, so the kind has to be looked at first.
    // The default 1 is the single-number form and leaves the size alone.
    p["scale"] = P("number|point2", 1, "factor or [sx, sy]");
    p["mirror"] = P("string", "", "'x' (left-right) or 'y' (top-bottom)");
    return entry("Move / rotate / scale / mirror a region (about its centre for rotate and scale). "
                 "Output: region.",
                 "region", std::move(p));
}

// --- metal ---

json tierOp() {
    // `profile` and `thickness` are all a plain slab needs. The rest falls into groups: where the
    // slab starts (z, on, mount, standoff), what is cut from or added to it (hollow, rim, recess)
    // and how a ring head meets its shank (conform). The object parameters default to null, so
    // each of those features is off until the op writes it.
    json p = json::object();
    p["profile"] = R("ref", "Region to extrude");
    p["offset"] = P("number", 0, "Grow/shrink the profile first (mm)");
    p["thickness"] = R("number", "Height in mm");
    p["z"] = P("number", 0, "Bottom height (ignored when `on` is given)");
    p["on"] = P("ref", "", "Tier to stack on (starts at its top)");
    // With a null default there is no object to lay the op's members over. The numbers in the
    // description are an example for the reader and not defaults the reference can supply; the
    // same goes for rim, recess and conform below.
    p["hollow"] = P("object", nullptr,
          "{wall: 0.8, top: 1.0} hollow the back: side wall and top slab thickness");
    p["rim"] = P("object", nullptr,
          "{width: 0.5, height: 0.4} raised rim around the top edge (a bezel border for pavé)");
    p["mount"] = P("string", "fused",
          "With `on`: 'fused' = one piece with the tier below (it covers that tier's face); "
          "'posts' = a separate part raised on posts and soldered on, so the tier below keeps "
          "a full, unbroken pavé underneath (how stacked iced pieces are made)");
    p["recess"] = P("object", nullptr,
          "{inset: 2.0, depth: 0.9, rim: {width: 0.3, height: 0.15}}: cut a pocket into the "
          "top, set in from the outline: the field of a signet below a raised border. Faces: "
          "<id>.recess (its floor) and <id>.pave (the border band); rim runs along the step");
    p["conform"] = P("object", nullptr,
          "{shank: <ring_shank id>, overlap: 0.6, bore: false} ring heads: cut the head's "
          "underside along the shank's outside (minus `overlap`, so they fuse); its walls and "
          "side pavé reach down to the shank. bore: true cuts straight down to the finger hole "
          "instead, so the walls run to the finger (signets). liner: {thickness: 0.7, cell: "
          "2.6, rib: 0.6, margin: 0.8} closes an open back with a shell round the finger hole, "
          "pierced with a honeycomb of windows; the band stays solid through it and sweeps out "
          "into the walls (liner.flare: the sweep's radius, 1.5). trim_shank: true removes the "
          "shank inside the head (it is hidden there, and heavy)");
    // The default serves the posts mount. For a fused tier only a standoff written by the op
    // counts, and Params::num cannot tell the two apart, as it answers 0.8 either way. Params::has
    // can, because it ignores defaults; reading the number alone would lift every fused tier by
    // 0.8 mm.
    p["standoff"] = P("number", 0.8,
          "posts mount: gap between the lower tier's metal and this tier (clears its stones "
          "and prongs). With mount fused, a given standoff raises the tier as part of the same "
          "casting: an open gallery held up by post prongs (prongs style post) or `post` ops");
    p["post_diameter"] = P("number", 1.0, "posts mount: post diameter (mm)");
    // Null asks for automatic spreading. An empty list would be a value of its own, a request for
    // no posts at given places, so the default must not be [].
    p["posts"] = P("point2[]", nullptr,
          "posts mount: post positions [[x, y], ...] (default: spread automatically, 2+ per "
          "island)");
    return entry("Extrude a region into a metal layer (+Z up). Stack tiers with `on` (mount 'posts' "
                 "makes the upper tier a separate soldered part so the tier below can be fully "
                 "paved). Hollow tiers are open at the back. Faces: <id>.top, <id>.pave "
                 "(stone-settable area: inside the rim, minus tiers stacked on it), <id>.bottom. "
                 "Walls: <id>.sides (use with pave_sides).",
                 "solid", std::move(p));
}

// --- stones ---

json paveOp() {
    json p = json::object();
    // A percentage of the stone's width, not millimetres: 61 on a 1.3 mm stone is a depth of 0.793
    // mm. 0 can stand for the cut's usual depth because no stone has a depth of 0.
    p["depth"] = P("number", 0, kStoneDepth);
    p["on"] = R("ref", "Face, e.g. 'top.pave' (a tier id alone means its pave face)");
    p["size"] = R("number", "Main stone diameter (mm), e.g. 1.3");
    // An empty list is a non-null value, so Params::get hands the op an array it can loop over
    // with no null case. A list in the recipe replaces this one whole; only objects are merged
    // member by member.
    p["fill_sizes"] = P("number[]", json::array(),
          "Smaller diameters to fill leftover gaps, e.g. [1.1, 0.9]");
    p["cut"] = P("string", "round",
          "round | oval | pear | marquise | heart | cushion | princess | emerald | asscher | "
          "baguette | radiant | trillion");
    p["ratio"] = P("number", 0, "Length / width of fancy cuts (0 = the cut's usual ratio)");
    // Measured between girdles, so the pitch between centres is the stone plus the gap: 1.3 + 0.15
    // = 1.45 mm for 1.3 mm round stones. `margin` is counted the same way, which puts the centres
    // of an edge row 0.25 + 0.65 = 0.9 mm in from the face's edge.
    p["gap"] = P("number", 0.15, "Girdle-to-girdle spacing (mm)");
    p["margin"] = P("number", 0.25,
          "Girdle to face edge (mm); negative lets stones overhang the edge");
    p["layout"] = P("string", "rows",
          "rows (follow the outline, then a hex grid inside) | concentric (evenly spaced rows "
          "offset inward from the outline all the way to the centre: tight, seamless pavé on "
          "rounded shapes) | grid (hex grid) | single (one straight row down the middle of "
          "each strip: lugs, bars, narrow arms)");
    p["outline_rows"] = P("integer", 2,
          "rows layout: rows that follow the outline before a hex grid fills wide areas (0 = "
          "all rows follow the outline)");
    p["grid_angle"] = P("number", 0,
          "grid layout, and the grid inside the rows layout: direction of the grid's rows in "
          "degrees (0 = along X, 90 = along Y)");
    p["within"] = P("ref", nullptr,
          "Region: pave only where the face and this region overlap (one arm of a cross, one "
          "half of a heart), so parts of a face can take their own layout or grid direction; "
          "prongs stay on the whole face");
    p["fit_rows"] = P("boolean", true,
          "for strokes/bands, choose the size (from size + fill_sizes) whose whole rows fill "
          "the width best");
    p["fill_gaps"] = P("boolean", true, "Fill leftover space with fill_sizes / main size");
    // A fraction of the stone and not a length, so one value suits mixed sizes: 0.12 sinks the
    // girdle of a 1.3 mm stone by 0.156 mm and that of a 0.9 mm filler by 0.108 mm.
    p["girdle_depth"] = P("number", 0.12,
          "Girdle below the metal surface, as a fraction of the stone diameter; negative sets "
          "stones proud of the metal");
    p["prongs"] = P("object", sharedProngs(0.5),
          "{style: shared|individual|none, count: prongs per stone for individual (2 = one "
          "each side across the row, 3-6 round the stone), ratio: prong Ø / stone Ø, diameter: "
          "fixed Ø, height_ratio: height above metal / stone Ø, embed: depth into metal}");
    p["seat"] = P("object", seat("through"),
          "{style: through|blind|none, hole_ratio: hole Ø / stone Ø}");
    return entry("Pavé-set a planar face with round stones: rows that follow the outline, gaps filled "
                 "with smaller sizes, shared bead prongs and seat holes. Output: stones.",
                 "stones", std::move(p));
}

json paveSidesOp() {
    json p = json::object();
    p["depth"] = P("number", 0, kStoneDepth);
    p["of"] = R("ref", "Tier id");
    p["size"] = R("number", "Stone width (mm, along the row)");
    p["cut"] = P("string", "round", "Stone cut (see pave)");
    p["ratio"] = P("number", 0, "Length / width of fancy cuts");
    p["gap"] = P("number", 0.15, "Spacing (mm)");
    p["margin"] = P("number", 0.25, "Distance from the top/bottom wall edges (mm)");
    // Null falls back to `margin`. A 0 here would be taken as stones running right to the bottom
    // edge.
    p["margin_bottom"] = P("number|null", nullptr,
          "layout hex: distance from the wall's bottom edge instead of `margin` (the "
          "finger-hole arch of a conformed head: 0.25-0.5 leaves a thin rail of plain metal "
          "along it)");
    p["rows"] = P("integer", 0, "Rows of stones (0 = as many as fit)");
    p["loops"] = P("string", "outer",
          "outer | all (all includes walls of holes, e.g. inside letters)");
    p["corner_angle"] = P("number", 30,
          "Skip positions where the wall turns a sharp corner of more than this (degrees) "
          "under a stone; smooth curves are set");
    p["layout"] = P("string", "rows",
          "rows (straight rows along the wall) | hex (straight rows down the wall, staggered "
          "like a hex grid, every row anchored at the wall's corners so the two faces' stones "
          "meet there under a column of prongs, rows cut from below by a conformed head's "
          "finger hole, fill_sizes along the cut) | fill (unroll the wall and pack it like "
          "pave: rows that follow the wall's edges, then a grid; following a wall cut from "
          "below)");
    p["fill_sizes"] = P("number[]", json::array(), "layout hex/fill: smaller sizes for the gaps");
    p["fit_rows"] = P("boolean", true,
          "layout fill: on short walls, use the size (from size + fill_sizes) that fills the "
          "height best");
    // Both limits are depths measured down from the top edge, so together they cut out a band:
    // from_top 2 and to_top 5 leave the 3 mm of wall between 2 and 5 mm down. Null leaves that
    // side open. 0 could not do so for to_top, since nothing lies above a depth of 0.
    p["from_top"] = P("number|null", nullptr,
          "Only the wall below this depth from its top edge (mm): a height band, so larger "
          "stones can run high and smaller ones low");
    p["to_top"] = P("number|null", nullptr,
          "Only the wall above this depth from its top edge (mm)");
    p["girdle_depth"] = P("number", 0.12, "Girdle below the wall surface, fraction of stone Ø");
    p["prongs"] = P("object", sharedProngs(0.5), kRowProngs);
    // Blind, unlike the through seats of pave: a hole here would run sideways into the tier, and
    // through is not among the styles offered for walls.
    p["seat"] = P("object", seat("blind"),
          "{style: blind|none, hole_ratio}");
    return entry("Set stones in rows along the vertical side walls of a tier, with shared bead prongs "
                 "between stones. Output: stones.",
                 "stones", std::move(p));
}

json paveBandOp() {
    json p = json::object();
    p["depth"] = P("number", 0, kStoneDepth);
    p["on"] = R("ref", "ring_shank id");
    p["size"] = R("number", "Stone width along the row (mm)");
    p["cut"] = P("string", "round",
          "Stone cut (see pave); fancy cuts lie with their length across the row");
    p["ratio"] = P("number", 0, "Length / width of fancy cuts");
    p["face"] = P("string", "outside",
          "outside | sides (both side faces) | side+ | side- (one side, +Y or -Y)");
    p["setting"] = P("string", "prongs",
          "prongs (shared beads) | channel (two metal rails along each row hold the stones; no "
          "prongs)");
    // The full set of rail sizes is given even though `setting` defaults to prongs. A recipe can
    // then switch to channel with that one word, or change a single member, say {"wall": 0.4}, and
    // keep height 0.35, lip 0.12 and outer true.
    p["channel"] = P("object", json{{"wall", 0.5}, {"height", 0.35}, {"lip", 0.12}, {"outer", true}},
          "channel: rail width, height above the band, how far each rail laps over the girdles "
          "(mm); rails of neighbouring rows merge into one; outer: false keeps only the rails "
          "between rows");
    // Unlike `channel`, this has no setting word that turns it on. Writing the object is itself
    // the request, so the default has to stay null; a filled-in default would put rails on every
    // band.
    p["edge_rails"] = P("object|null", nullptr,
          "{wall: 0.4, height: 0.3}: rails along the face's two edges (the band's edges "
          "outside; the inner and outer edges of each side face), with the stones' prongs as "
          "they are");
    // A count above 0 fixes the number and lets the spacing give way, so `gap` is then no longer
    // the distance kept. At 0 the gap decides and the count follows from it.
    p["count"] = P("integer", 0,
          "Exact stones per row (spacing stretches to fit); 0 = as many as fit with gap");
    p["gap"] = P("number", 0.15, "Spacing along a row (mm); 0 = touching");
    p["rows"] = P("integer", 1, "Rows (centred)");
    p["row_gap"] = P("number", 0.15, "Spacing between rows (mm)");
    // Takes precedence over `rows`. Positions are signed distances from the middle, so [-1, 1]
    // means two rows 2 mm apart, and a list holding only 0 is a single centred row.
    p["offsets"] = P("number[]", nullptr,
          "Exact row positions (mm from the middle: across the band outside, radially on the "
          "sides); overrides rows");
    // Degrees from the top of the ring, where [-90, 90] is the upper half. The two integers keep
    // their JSON kind in the printed reference. A recipe's pair replaces this one whole, so both
    // ends have to be written.
    p["arc"] = P("number[]", json::array({-180, 180}),
          "[from, to] degrees from the top (+X side positive); [-180, 180] = all the way "
          "round. Stones are centred in the arc");
    p["margin"] = P("number", 0.25, "Stone girdle to band edge (mm)");
    p["girdle_depth"] = P("number", 0.12, "Girdle below the surface, fraction of stone width");
    p["prongs"] = P("object", sharedProngs(0.5), kRowProngs);
    p["seat"] = P("object", seat("through"),
          "{style: through|blind|none, hole_ratio} (side faces are always blind)");
    return entry("Stones in rows round a ring shank: eternity (full circle), half eternity or "
                 "shoulders (use `arc`). face outside: rows across the band at `offsets` (or `rows` "
                 "centred); face sides: rows on the band's flat side faces (offsets run radially from "
                 "the middle of the face). Shared bead prongs, or setting channel: stones held "
                 "between two rails.",
                 "stones", std::move(p));
}

json stonesAlongOp() {
    json p = json::object();
    p["depth"] = P("number", 0, kStoneDepth);
    p["on"] = R("ref", "Face the stones sit on, e.g. 'body.pave' or 'wire.outside'");
    p["size"] = R("number", "Stone width (mm)");
    p["cut"] = P("string", "round", "Stone cut");
    p["ratio"] = P("number", 0, "Length / width of fancy cuts");
    p["orient"] = P("string", "along", "Fancy cuts: along (length follows the path) | across");
    p["path"] = P("ref", nullptr,
          "Region whose outline the row follows (default: the face's own outline)");
    // Null makes the op work it out as margin plus half the stone: 0.2 + 0.65 = 0.85 mm for a 1.3
    // mm stone. Once inset is given, margin no longer matters. 0 is a real choice that puts the
    // stone centres on the path itself.
    p["inset"] = P("number|null", nullptr,
          "Stone centres this far inside the path's outline (mm; default margin + half the "
          "stone)");
    p["margin"] = P("number", 0.2,
          "Girdle to the path's outline when inset is not given (mm); negative overhangs");
    p["count"] = P("integer", 0, "Exact number of stones per loop (0 = as many as fit with gap)");
    p["gap"] = P("number", 0.1, "Girdle-to-girdle spacing when count is 0 (mm); 0 = touching");
    // Null lets the op start from the path's sharpest turn. [0, 0] would not do as a default,
    // because it is an ordinary point and would pin a stone to whatever part of the path lies
    // nearest the origin.
    p["anchor"] = P("point2", nullptr,
          "[x, y]: centre one stone on the path point nearest this (e.g. a heart's bottom "
          "point); default: the sharpest turn of the path");
    p["loops"] = P("string", "outer", "outer | all (also the outlines of holes)");
    p["girdle_depth"] = P("number", 0.12, "Girdle below the surface, fraction of stone width");
    // Slightly slimmer than the 0.5 used for pave: on a 1.1 mm stone the prongs are 0.495 mm
    // across and not 0.55 mm.
    p["prongs"] = P("object", sharedProngs(0.45),
          "{style: shared|individual|post|none, count (individual: 2 = one each side, 3-6 "
          "round the stone), ratio, diameter, height_ratio, embed, to_z (post: how far down "
          "the outer pillars run; default the back of the piece)}. post: the prong outside the "
          "row in each gap runs down to the back as a pillar (an open gallery on a fused tier "
          "raised with standoff)");
    p["seat"] = P("object", seat("through"), "As in pave");
    return entry("A single row of stones spaced evenly all the way round a path on a face: a border "
                 "row round a heart, a picture frame's rim, an inner row along a divider. Exact "
                 "`count` (spacing stretches to fit) or as many as fit; one stone can be pinned to a "
                 "point (`anchor`). Two shared prongs in each gap, one each side of the row. Output: "
                 "stones.",
                 "stones", std::move(p));
}

// --- parts ---

json bailOp() {
    json p = json::object();
    p["on"] = R("ref", "Tier to attach to");
    // 0 is the middle of the drawing and need not be the middle of the tier, so centring on the
    // tier is asked for with null. `z` below follows the same reasoning, while `rise` is a shift
    // for which 0 already means no change.
    p["x"] = P("number|null", nullptr, "X position (default: centre of the tier)");
    p["shape"] = P("string", "round",
          "round | oval | stadium (straight sides: a long loop with a flat front and back)");
    p["rise"] = P("number", 0,
          "Move the loop up (+) or down (-) from where it sits on the tier (mm)");
    p["z"] = P("number|null", nullptr,
          "Height of the loop's centre (default: the middle of the tier it is on; e.g. the "
          "middle of a stack)");
    p["inner_diameter"] = P("number", 5.0, "Hole diameter (mm), round");
    p["inner_length"] = P("number|null", nullptr, "oval: hole size up the pendant (Y, mm)");
    p["inner_height"] = P("number|null", nullptr,
          "oval: hole size across (Z for an upright loop, X for a flat ring, mm)");
    p["hole_axis"] = P("string", "x",
          "x (upright loop, chain runs along X) | z (flat jump ring in the pendant's plane)");
    p["width"] = P("number", 4.0,
          "Width of the loop's band: along X for an upright loop, front to back for a flat "
          "ring (mm)");
    p["thickness"] = P("number", 1.6, "Ring wall thickness (mm)");
    p["embed"] = P("number", 1.2, "How far the loop sinks into the tier (mm); ignored when hinged");
    p["through"] = P("ref", nullptr,
          "Hang this loop through a flat jump ring (a bail with hole_axis z): it hooks over "
          "the ring's band and is cast as its own part");
    // Writing this object changes the kind of bail: it gets a hinge and becomes a casting part of
    // its own, and `embed` is then ignored. Null keeps the loop fused to the tier.
    p["lugs"] = P("object|null", nullptr,
          "Hinged bail: {thickness: 0.8, gap: 0.15, pin: 0.8, wall: 0.6}: two lugs on the "
          "tier, a knuckle on the bail and a pin hole through both; the bail becomes its own "
          "casting part. length: how far the lugs reach above the tier's edge (the pin sits "
          "near their top); depth: their size front to back. The lugs' front edges are the "
          "face <id>.lugs (make them thick enough and set stones on it)");
    // The bail's stones have no parameters of their own at the top level; they live in this one
    // object, and null means a plain loop. The sizes shown are prose, since a null default has no
    // members to merge with.
    p["pave"] = P("object|null", nullptr,
          "{size: 1.1, cut: 'round', gap: 0.15, margin: 0.3, rows: 0, count: 0, to_body: "
          "false, arc: [from, to], prongs, seat}: count = exact stones per row; to_body = run "
          "the stones down to the tier; stones evenly spaced over the loop above the tier; arc "
          "limits them: degrees round the loop from its far end (0), positive towards the "
          "front (+Z) of an upright loop, so [-20, 180] sets the top and front only and [-60, "
          "60] sits on the top");
    return entry("Pendant bail: a loop attached to the top edge of a tier. hole_axis x (default): the "
                 "loop stands up and the chain runs left-right; hole_axis z: a flat jump ring lying "
                 "in the pendant's plane. shape round or oval (stretched). Optional stones round the "
                 "outside (or on the front of a flat ring) and hinged lugs. Output: solid (+ stones).",
                 "solid", std::move(p));
}

json galleryOp() {
    json p = json::object();
    p["of"] = R("ref", "Hollow tier id");
    p["thickness"] = P("number", 0.8, "Plate thickness (mm)");
    p["pattern"] = P("string", "honeycomb", "honeycomb | round");
    // The pitch from one cell to the next includes the metal between them, so the opening is cell
    // minus rib: 2.6 - 0.6 = 2.0 mm. A rib as wide as the cell would leave no opening at all.
    p["cell"] = P("number", 2.6, "Cell pitch (mm)");
    p["rib"] = P("number", 0.6, "Metal between cells (mm)");
    p["margin"] = P("number", 1.0, "Solid border width (mm)");
    // Null follows the tier's back wherever that is. A fixed 0 would be right only for a tier that
    // starts at height 0.
    p["z"] = P("number|null", nullptr,
          "Height of the plate's underside (default: the tier's back). Inside an open-backed "
          "ring head, set it above the finger hole: the plate takes the head's shape at that "
          "height");
    return entry("Back plate for a hollow tier with a honeycomb (or round) cut-out pattern: closes "
                 "the back, saves metal, lets light in.",
                 "solid", std::move(p));
}

json wireOp() {
    json p = json::object();
    p["on"] = R("ref", "Face, e.g. 'body.pave'");
    // Given to the wire's centre line, so the metal reaches half a width to each side: inset 1.5
    // with width 0.4 covers 1.3 to 1.7 mm from the outline. Stones set along either side have to
    // clear those edges, not the inset. It is required because no distance suits every face.
    p["inset"] = R("number", "Wire centre line this far inside the outline (mm)");
    p["width"] = P("number", 0.4, "Wire width (mm)");
    p["height"] = P("number", 0.3, "Height above the face (mm)");
    p["path"] = P("ref", nullptr,
          "Region whose outline the wire follows (default: the face's outline)");
    return entry("A divider wire raised on a face, following its outline (or a path) at an inset: the "
                 "thin metal line between an outer row and the field of a pavé cross or heart. "
                 "Outputs faces <id>.outside and <id>.inside for paving each side.",
                 "solid; faces outside, inside, top", std::move(p));
}

json postOp() {
    json p = json::object();
    p["at"] = R("point2[]", "[[x, y], ...]");
    p["diameter"] = P("number", 1.2, "mm");
    p["z0"] = P("number", 0, "Bottom");
    // An absolute height, not a length: a post runs from z0 to z1, so raising z0 to 1 with z1 at 3
    // shortens it to 2 mm.
    p["z1"] = R("number", "Top");
    return entry("Cylindrical posts (e.g. joining layers or as spacers). Output: solid.",
                 "solid", std::move(p));
}

// --- rings ---

json ringShankOp() {
    json p = json::object();
    p["center_top"] = P("number", 0,
          "Move the band's middle along the finger (Y) towards the top by this much (mm): a "
          "shank that flares up under an off-centre head such as a heart");
    // Four ways to state one measure, this and the next three. Each is null by default so the op
    // can see which one was written, and none can be marked required since any of them will do.
    p["size"] = P("number|null", nullptr, "US ring size (e.g. 7, 9.5)");
    // A circumference, so the diameter follows by dividing by pi: size 54 is about 17.19 mm across
    // inside.
    p["size_eu"] = P("number|null", nullptr, "EU size = inner circumference in mm");
    p["size_uk"] = P("string|null", nullptr, "UK letter size, e.g. 'N' or 'N 1/2'");
    p["inner_diameter"] = P("number|null", nullptr, "Inner diameter in mm");
    p["width"] = P("number", 2.5, "Band width along the finger (mm), both ends");
    // The _top and _bottom values override the common one only when given, so null must reach the
    // op as "not given". With width 2.5 and width_top 4, the band runs from 2.5 mm at the bottom
    // to 4 mm at the top.
    p["width_top"] = P("number|null", nullptr, "Width at the top (overrides width)");
    p["width_bottom"] = P("number|null", nullptr, "Width at the bottom (overrides width)");
    p["thickness"] = P("number", 1.7, "Radial thickness (mm), both ends");
    p["thickness_top"] = P("number|null", nullptr, "Thickness at the top");
    p["thickness_bottom"] = P("number|null", nullptr, "Thickness at the bottom");
    p["comfort"] = P("number", 0.15, "Comfort-fit relief of the inside edges (mm)");
    p["dome"] = P("number", 0.25, "Crown of the outside (mm); 0 = flat");
    p["edge"] = P("number", 0.35, "Edge rounding (mm)");
    p["taper"] = P("number", 2.0,
          "How quickly width/thickness grow towards the top (higher = later)");
    p["knife"] = P("number", 0,
          "Knife edge: the outside rises in two straight flanks to a ridge down the middle, "
          "this many mm above the sides' top edges (thickness is measured to the ridge; dome "
          "is then ignored); 0 = off");
    p["knife_top"] = P("number|null", nullptr,
          "Knife-edge ridge height at the top (overrides knife)");
    // Here 0 and null differ: with knife 0.6, writing knife_bottom 0 lets the ridge fade out
    // towards the bottom, while leaving it out keeps 0.6 there. A default of 0 would make every
    // knife edge fade.
    p["knife_bottom"] = P("number|null", nullptr,
          "Knife-edge ridge height at the bottom (overrides knife; 0 = the ridge fades out "
          "toward the bottom)");
    p["step"] = P("number", 0,
          "Stepped band: the middle stands this many mm proud of the sides (thickness is "
          "measured to the middle; e.g. 0.5 for a triple-row eternity whose centre row is "
          "raised); 0 = off");
    p["step_width"] = P("number", 0,
          "Stepped band: the raised middle's width (mm), e.g. the centre row's stones plus "
          "their beads");
    return entry("Ring shank as one smooth NURBS band. Finger axis = Y, top of the ring at +Z, "
                 "centred on the origin. Give the size as US (`size`), EU (`size_eu`, inner "
                 "circumference mm), UK (`size_uk`, e.g. 'N 1/2') or `inner_diameter`. Widths and "
                 "thicknesses taper from the bottom to the top (shoulders).",
                 "solid (ring)", std::move(p));
}

json headOp() {
    json p = json::object();
    p["depth"] = P("number", 0, kStoneDepth);
    p["on"] = P("ref", "", "ring_shank id (claws start at its top)");
    p["size"] = R("number", "Stone width (mm); round 6.5 mm ≈ 1 ct");
    p["cut"] = P("string", "round", "Stone cut");
    p["ratio"] = P("number", 0, "Length / width of fancy cuts");
    p["at"] = P("point2", json::array({0, 0}), "[x, y] of the stone axis");
    p["rotate"] = P("number", 0,
          "Turn the stone about Z (degrees); 180 points a pear's tip the other way, 90 lays a "
          "fancy cut across the finger");
    p["height"] = P("number", 2.2, "Girdle height above the top of the shank (mm)");
    p["claws"] = P("integer", 4, "Number of claws (4 or 6 for round; corners for square cuts)");
    // Angles start at the stone's width direction, so 90 is its length or tip: [45, 135, 225, 315]
    // puts four claws between the axes. The list sets the number of claws as well, which is why it
    // overrides `claws`.
    p["claw_angles"] = P("number[]", nullptr,
          "Exact claw positions in degrees around the stone (0 = the stone's width direction, "
          "90 = its length/tip); overrides claws");
    // 0 follows the stone but never goes below a castable minimum: 13% of a 6.5 mm stone is 0.845
    // mm, while a 5 mm stone would give 0.65 mm and gets 0.8 mm.
    p["claw_diameter"] = P("number", 0, "Claw diameter (0 = 13% of the stone, min 0.8 mm)");
    p["claw_style"] = P("string", "auto",
          "auto | straight | bent: bent claws curve in under the stone to land on the shank "
          "(auto bends only claws that would miss it)");
    p["claw_taper"] = P("number", 0,
          "Basket head: the claws' feet gather in towards the stone's axis by this fraction "
          "(0.3-0.6), so the claws narrow down to the shank");
    p["rails"] = P("integer", 1, "Gallery rails through the claws under the stone (0-2)");
    return entry("Claw (prong) head holding a centre stone above a ring shank: claws from the shank "
                 "to the stone's crown, and gallery rails through the claws under the girdle. The "
                 "stone's table faces +Z; fancy cuts lie with their length along the finger (Y) "
                 "unless rotated. Claws that would miss the shank bend in to land on it.",
                 "solid + stone (faces: <id>.halo_base for halo)", std::move(p));
}

json haloOp() {
    json p = json::object();
    // Named apart from the `depth` of the other stone ops because in a halo `depth` is the frame's
    // depth in millimetres. Code that reads `depth` as a percentage for every op would take the
    // frame's 1.6 for a stone of 1.6%.
    p["stone_depth"] = P("number", 0, "Halo stones' depth as % of their width (0 = usual)");
    p["around"] = R("ref", "head id");
    // The style decides which of the parameters below are used: descriptions starting with "halo:"
    // belong to the outer ring and those starting with "hidden:" to the collar. Both sets sit in
    // one list because an entry has no way to make a parameter depend on another.
    p["style"] = P("string", "halo", "halo | hidden");
    p["size"] = P("number", 1.1, "Halo stone diameter (mm)");
    p["gap"] = P("number", 0.2,
          "halo: least distance from the centre stone's girdle to the halo stones (mm); pushed "
          "out to clear the claws");
    p["stone_gap"] = P("number", 0.1, "Target gap between halo stones (mm); 0 = touching");
    p["count"] = P("integer", 0,
          "Exact number of halo stones (0 = as many as fit); the halo moves out until they fit");
    p["margin"] = P("number", 0.2, "Halo stones to the frame's edge (mm)");
    p["drop"] = P("number", 0.5,
          "halo: how far the halo's top sits below the centre stone's girdle (mm)");
    p["depth"] = P("number", 1.6, "halo: frame depth (mm)");
    // 0 does more than straighten the frame: it also gives the halo walls that pave_sides can set,
    // which a leaning wall does not offer.
    p["taper"] = P("number", 0.35,
          "halo: outer wall leans in by this much at the bottom (mm); 0 = vertical, which "
          "pave_sides can set");
    p["inset"] = P("number", 0.4,
          "hidden: how far inside the girdle the collar's face starts (mm); moved out until "
          "the stones clear the pavilion");
    p["wall"] = P("number", 1.0, "hidden: collar wall thickness (mm)");
    p["prongs"] = P("object", sharedProngs(0.45),
          "{style: shared|none, ratio, height_ratio, embed}");
    return entry("Stones around a head's centre stone. style \"halo\": a ring of stones outside the "
                 "girdle, evenly spaced with a gap at every claw and two shared prongs in each gap, "
                 "on a frame tapered underneath that floats on the claws. style \"hidden\": a collar "
                 "tucked under the girdle with stones facing outward (a hidden or under-halo).",
                 "solid + stones (walls when taper is 0)", std::move(p));
}

// The keys are the names a recipe writes in "op" and the ones opEntry looks up, so renaming one
// makes existing recipes fail. The order of the lines has no effect: a json object keeps its keys
// sorted. A new op needs its line here, or its name stays unknown however complete its function
// is.
json allOps() {
    json ops = json::object();
    ops["text"] = textOp();
    ops["shape"] = shapeOp();
    ops["polygon"] = polygonOp();
    ops["side_loops"] = sideLoopsOp();
    ops["svg_path"] = svgPathOp();
    ops["image_outline"] = imageOutlineOp();
    ops["offset"] = offsetOp();
    ops["boolean"] = booleanOp();
    ops["transform"] = transformOp();
    ops["tier"] = tierOp();
    ops["pave"] = paveOp();
    ops["pave_sides"] = paveSidesOp();
    ops["bail"] = bailOp();
    ops["gallery"] = galleryOp();
    ops["ring_shank"] = ringShankOp();
    ops["pave_band"] = paveBandOp();
    ops["head"] = headOp();
    ops["halo"] = haloOp();
    ops["wire"] = wireOp();
    ops["stones_along"] = stonesAlongOp();
    ops["post"] = postOp();
    return ops;
}

// --- format notes ---

json cutRows() {
    // One row per cut, taken from the gem tables, so a cut added there shows up in the notes
    // without an edit here.
    json rows = json::array();
    for (const auto& [name, ratio] : gemCutDefaults()) {
        // A cut's proportions are fractions of the width and do not change
        // with its ratio, so they come straight from the cut's table rather
        // than from a built (and cached) faceted model.
        const CutProportions& p = cutProportions(name);
        // std::round takes halves away from zero: a pavilion of 0.4375 reads 43.8.
        json row = json::object();
        row["cut"] = name;
        // Kept to two decimals: a ratio of 1.256 becomes 125.6, then 126, then 1.26. std::round
        // returns a double, so a whole ratio still prints as a float, 1.0.
        row["ratio"] = std::round(ratio * 100.0) / 100.0;
        // The parts are added before rounding, so the total can differ by a tenth from the sum of
        // rounded parts. With crown 0.1504, girdle 0.0304 and pavilion 0.4304 it reads 61.1, while
        // 15.0, 3.0 and 43.0 add up to 61.0. The girdle has no column of its own.
        row["depth_pct"] = std::round((p.crown + p.girdle + p.pavilion) * 1000.0) / 10.0;
        row["crown_pct"] = std::round(p.crown * 1000.0) / 10.0;
        row["pavilion_pct"] = std::round(p.pavilion * 1000.0) / 10.0;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Notes that belong to no single op. The prose is written by hand and has to be kept in step with
// the ops, while metals, gem_kinds and cuts are filled from the program's own tables. The
// row_prongs key is named in kRowProngs, so renaming it would leave those descriptions pointing
// nowhere.
json formatNotes() {
    json f = json::object();
    f["units"] = "millimetres; Z is up; pendants lie in the XY plane facing +Z (Top view).";
    f["recipe"] =
        "{\"name\": str, \"metal\": alloy, \"gems\": gem (optional), \"ops\": [{\"id\": str, "
        "\"op\": str, ...params}]}";
    f["gems"] =
        "Optional. The gem of every stone (\"sapphire\"), or per op: {\"head\": \"sapphire\", "
        "\"*\": \"diamond\"} (keys are op ids, \"*\" the rest). Default diamond. Coloured stones "
        "get a layer of their own (\"Gem Blue sapphire\").";
    // Started as an empty array so that the key exists and prints as [] even if the loop below
    // adds nothing; `metals` is started the same way.
    f["gem_kinds"] = json::array();
    f["references"] =
        "Ops refer to earlier ids. Solids expose faces 'id.top', 'id.pave', 'id.bottom' and "
        "walls 'id.sides'.";
    f["metals"] = json::array();
    f["layers"] =
        "Output .3dm layers: Metal, Gem (stones as blocks), Prongs (blocks), Cutting Objects "
        "(hidden seat cutters), Creation Curves, Production (hidden watertight mesh).";
    f["workflow"] =
        "Build, read the report (stones, carats, metal weight) and validation, look at the "
        "renders, adjust parameters, rebuild.";
    // Only the keys are listed, since a key is what a recipe writes. They come in the order of the
    // table, as arrays, unlike objects, are not sorted.
    for (const Alloy& a : alloys()) f["metals"].push_back(a.key);
    for (const GemKind& g : gemKinds()) f["gem_kinds"].push_back(g.key);
    f["cuts"] = cutRows();
    f["row_prongs"] =
        "Rows of stones (pave_band, pave_sides, bail pave) take prongs: {style: shared | "
        "individual | bar | none, ratio (prong Ø / stone), diameter (fixed Ø), height_ratio "
        "(height above the METAL, a fraction of the stone; raise it when girdle_depth is "
        "negative), embed, count (individual: 2 = one each side across the row, 3-6 round the "
        "stone), angles (individual: degrees from the row direction, e.g. [42, 138, -138, -42]), "
        "between (individual: also a bead in each gap; hidden where stones touch), width and "
        "length_ratio (bar: across the gap and along the stones)}";
    return f;
}

// Written as recipe text, the way a user would, so the numbers keep the kinds
// a user writes: 30, -1 and 5 integers, 3.0 a float.
constexpr const char* kExample = R"({
  "name": "initial pendant",
  "metal": "14k_yellow",
  "ops": [
    {"id": "txt", "op": "text", "text": "AJ", "font": "Arial Black", "height": 30, "tracking": -1},
    {"id": "base", "op": "tier", "profile": "txt", "offset": 1.5, "thickness": 3.0,
     "hollow": {"wall": 0.8, "top": 1.0}},
    {"id": "top", "op": "tier", "profile": "txt", "offset": -0.3, "on": "base", "thickness": 1.8,
     "rim": {"width": 0.45, "height": 0.35}},
    {"id": "p1", "op": "pave", "on": "top", "size": 1.3, "fill_sizes": [1.1, 0.9]},
    {"id": "p2", "op": "pave", "on": "base", "size": 1.1, "fill_sizes": [0.9]},
    {"id": "s1", "op": "pave_sides", "of": "base", "size": 1.1},
    {"id": "bail", "op": "bail", "on": "base", "inner_diameter": 5, "width": 4.5,
     "pave": {"size": 1.1}},
    {"id": "back", "op": "gallery", "of": "base"}
  ]
})";

}  // namespace

// Builds a fresh document on each call; shared use goes through opsReference. Nothing called from
// here may ask for opsReference, opEntry or opNames, because the document would then be needed
// while its static is still being set up, which C++ leaves undefined.
json makeOpsReference() {
    json ops = allOps();
    json doc = json::object();
    doc["format"] = formatNotes();
    doc["ops"] = std::move(ops);
    // Throws if the example is not strict JSON, and a comment or trailing comma is enough. The
    // exception would leave opsReference unbuilt, so every op lookup would fail and not just the
    // example. In the example the base is 3.0 mm thick and the top tier 1.8 mm, reaching 4.8 mm,
    // and their offsets of 1.5 and -0.3 leave a border of 1.8 mm for p2 to pave.
    doc["example"] = json::parse(kExample);
    return doc;
}

const json& opsReference() {
    // A function-local static: built once even when several builds start
    // together, read-only afterwards, so every op of every build shares it.
    static const json reference = makeOpsReference();
    return reference;
}

// Null for a name the reference does not hold, so the caller has to test the result before using
// it. Otherwise the pointer leads into the shared document and stays valid until the program ends;
// there is nothing to free.
const json* opEntry(std::string_view op) {
    const json& ops = opsReference().at("ops");
    // The view is copied into a string for the lookup, as a string_view need not end in a null
    // character. The match is exact, upper and lower case included.
    const auto it = ops.find(std::string(op));
    return it == ops.end() ? nullptr : &*it;
}

// The names come out in alphabetical order, from bail to wire, because they are read from a sorted
// json object; the grouping in allOps is lost. The list is made once, on first use, and the
// reference returned stays valid, so callers may keep it.
const std::vector<std::string>& opNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        // Reading the keys from the document, and not from a second list, keeps the names in
        // agreement with what opEntry can find.
        for (const auto& item : opsReference().at("ops").items()) v.push_back(item.key());
        return v;
    }();
    return names;
}

}  // namespace gw
