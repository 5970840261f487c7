// The agent guide, first stretch: the introduction, the tools, the working
// loop and working from a reference picture.
#include <string_view>

namespace vorlik::guide {

// Holds the opening text of the agent guide as one Markdown string in static storage, with no code
// that runs on it here. A const object at namespace scope has internal linkage in C++, so the
// extern declaration on this line is what lets other source files link to the string defined just
// below; without it, a reference from elsewhere would not resolve. The view points into a literal
// that lives as long as the program, so copies of the view stay valid and nobody has to free
// anything. A reader gets the text exactly as typed, tables and blank lines included.
extern const std::string_view kGuideStart;
// The raw literal runs from the hash sign after the opening parenthesis to the closing delimiter,
// so quotes, backslashes and backticks need no escaping, and a C++ comment typed inside would
// become guide text. It starts without a blank line and ends with a newline. The compiler checks
// nothing in it: tool names, defaults and limits quoted here have to be updated by hand when they
// change. The list of usual mistakes and the sample reading table cite steps by number, meaning
// the headings numbered 1 to 5 further down, so renumbering those headings means changing the
// citations too.
const std::string_view kGuideStart = R"guide(# Designing jewelry with Vorlik (guide for AI agents)

Vorlik turns a JSON recipe into a production-ready jewelry model: a `.3dm` file for CAD, a watertight `.stl` for casting and a `.glb` preview for the web. You describe the piece as a list of operations with parameters (an outline, a metal tier on it, stones paved over it, a bail), build it, look at what came out, adjust the numbers and build again. When a piece cannot be said as a recipe, direct modelling is the alternative: an editable model you change command by command (draw, extrude, boolean, set stones, fillet), with undo. Every op's full parameter list, with defaults and outputs, comes from the ops reference (`vorlik_ops`, or `vorlik ops` on the command line); this guide tells you how to use them well.

## Tools

Every tool of the agent server has a twin on the command line, so what you learn here works in both. All lengths are millimetres.

Recipe and file tools:

| Agent tool | Command line | What it does |
|---|---|---|
| `vorlik_ops` | `vorlik ops [op ...]` | the recipe format, the example recipe and one line per op; with op names, those ops' full parameters; `["all"]` gives everything (about 40 KB) |
| `vorlik_guide` | `vorlik guide [topic ...]` | this guide: its core, or the parts for topics |
| `vorlik_build` | `vorlik build recipe.json -o dir --render iso,top` | builds a recipe, writes `.3dm`, casting `.stl` (and one STL per cast part) and `.glb`, renders the views; returns errors, warnings, the validation checks and the report |
| `vorlik_render` | `vorlik render file --views iso,top,front` | renders a recipe or a `.3dm` in shaded, rendered, wireframe or x-ray mode |
| `vorlik_report` | `vorlik report file` | the report of a recipe or `.3dm`: size, metal volume, weight per alloy, stones by cut and size, carats, parts |
| `vorlik_validate` | `vorlik validate file` | the production checks alone |
| `vorlik_export` | `vorlik export file --stl out.stl` | one format at a time (`--3dm` with a version, `--stl`, `--glb`); also the `.3dm` round trip (`vorlik roundtrip`) |
| `model_compare` / `vorlik compare` | `vorlik compare file --reference pic.png --view top` | the model's silhouette against a reference picture in the same view: overlap, what is only in one of them, and a picture of the differences |
| `picture_measure` | `vorlik measure-picture pic.png --piece_width 24` | measures a reference picture by code: widths of the metal across rows and columns, distances you name |
| `picture_spec` | `vorlik picture-spec pic.png --piece_height 30` | the picture's outline and front-face stroke widths, its openings and their points, with a marked-up picture |
| `stone_map` | `vorlik stone-map file` | a flat map of the stones (sizes coloured, gaps marked) to set beside a reference |

Direct-modelling tools (each session holds one editable model; the session id defaults to "default"):

| Agent tool | Command line | What it does |
|---|---|---|
| `model_new`, `model_open` | `vorlik model [--open in.3dm]` | start an empty model (layers Default, Curves, Metal, Gems, Prongs, Cutters) or open a `.3dm` |
| `model_save` | `-o out.3dm` (or `out.stl`) | save the model; `-o` is written only when every command succeeded |
| `model_command` | `--run commands.json` | one command, or a `batch` of commands run in order with `$N` references to earlier results |
| `model_commands` | `vorlik commands` | the command reference: every command's fields and result, the shared conventions, an example batch |
| `model_render` | `--render iso,top` | pictures of the model as it is now |
| `model_list`, `model_info` | the `list` and `info` commands | the objects (paged), or a few objects in detail |
| `model_layers`, `model_report` | the `layers` and `report` commands | the layer table; the report of the model as a piece |
| `model_undo`, `model_redo` | the `history` command shows the steps | one step back or forward |
| `model_insert_recipe` | the `insert_recipe` command | builds a recipe into the model (tagged, replaceable) |
| `model_compare`, `picture_overlay` | `vorlik compare` on the saved file | the model against a reference picture; your curves drawn over the picture |

A few rules that save time:

- Read what a tool returns before calling the next one. Errors name the offending key in single quotes and say what to give instead.
- Build with renders (`vorlik_build` with `views`) so that you look at the piece every time, not only at numbers.
- Ask `vorlik_ops` for the ops you are about to use, not for everything; ask `model_commands` with command or group names (for example `["Jewelry"]` or `["pave", "reprong"]`) for the same reason.

## The loop

Work in short cycles. Each cycle is: change one thing, build, read, look.

1. Start from the closest example. The ops reference ends with a complete example recipe; the recipes in "Recipes that work" below cover the common pieces. Copy the nearest one and change it rather than starting from nothing: the proportions in the examples are already castable.
2. Build with renders: `vorlik_build` with `views` ["iso", "top"] (add "front" for anything with height that matters, such as heads, bails and tiers).
3. Read the result in this order:
   1. `errors`: an op that failed. Nothing after a failed op that depends on it was built. Fix these first.
   2. `warnings`: keys that were ignored ("unknown parameter 'heigth' ignored"), empty regions, stones that could not be placed, prongs left out. A warning is usually a number you meant that was not used.
   3. the validation checks (`validation.checks`): production_watertight, stone_spacing, prongs_per_stone, prong_diameter, prong_access, min_wall, one_piece and, for pieces cast in parts, casting_parts_watertight and layer_clearance, then seat_cutters. An error check that fails means the piece cannot be cast or set as it is.
   4. the report: size in mm, metal volume and weight per alloy, stone count by cut and size, carats. Compare the size with what you were asked for.
4. Look at the renders. Check what the numbers cannot tell you: is the outline right, are the stones where a jeweller would put them, do the letters read, does the bail sit at the top.
5. Change the recipe. Change one or two things at a time, so that you know what caused what.
6. Build again. Stop when the checks pass, the warnings are understood, the report matches the brief and the renders look like the piece.

When you work from a picture, step 4 includes the comparison with the picture (`model_compare`), in the picture's own view.

If a piece needs something no op makes, finish it by direct modelling: insert the recipe into an editable model (`model_insert_recipe`), then edit it with model commands and save it.

## Working from a reference picture

A reference picture is the customer's piece. What you build is judged against it, so the picture rules the work: the stones it shows, their sizes relative to the metal, the prongs, the openings, the thickness of every wire. Do not improve on it and do not simplify it. If the picture shows an open frame, build an open frame; if it shows 31 stones down a letter, count them.

A first attempt on a picture usually goes wrong in the same few ways, and the numbered steps below exist because of them:

- the piece was modelled as one solid plate when the picture shows open wires and frames (step 3);
- the stones were paved as a field where the picture shows a single row down each letter (step 2);
- the beads were the wrong look: big shared beads where the picture shows small claws, or the other way round (step 2);
- the centre stone was too small, because its size was guessed instead of measured (step 1);
- the metal was too thick, because wire and wall widths were not measured (step 1);
- the comparison was made only at the end, in a different view, so the scale and the outline drifted without anyone noticing (step 4);
- the piece was called done while checks failed or counts did not match (step 5).

Keep this list in mind as a checklist: before each build, ask which of these you may be repeating.

Measure before you model. `picture_measure` gives widths across the piece in millimetres once you give it one known size (the piece's width or height, or a known distance); `picture_spec` gives the stroke widths of a flat piece and the openings with their points. Use their numbers, not your impression of the picture.

A good order for a piece from a picture:

1. Measure the picture: its scale from one known size, the piece's width and height, the widths of walls and wires (`picture_measure`, `picture_spec`).
2. Build the metal's outline and compare it with the picture in the same view (`model_compare`); fix the outline until the overlap is high.
3. Build the thickness: tiers, walls, the back (hollow, gallery), the bail.
4. Plan the stones (`plan` or a dry run), look at the stone map beside the picture, then set them.
5. Check, render every view the picture shows, compare again, and report what differs.

Keep a note of every number you measured and where it went in the recipe: when the comparison shows a difference, you will know which number to change.

### 1. Read the pictures before modelling

Go through the picture part by part and write down, before any op:

- Open or solid: is each part a plate, a frame (an outline with an opening), or wires? Where can you see through the piece?
- Stones per part: how many, how big relative to the metal (a stone that fills a wire's width is the wire's width less two rims), round or fancy cuts, one row or a field.
- Every prong: count them round one stone. Shared beads between stones in a field, claws at the corners of a square stone, a bezel wall, a channel's rails.
- The bead look: small round beads that barely show, bold beads, claws with pointed tips, or no visible metal at all (channel, bezel, invisible).
- The centre stone: its width against the whole piece, its cut, its setting (claw head, bezel, halo round it).
- Wall and wire sizes: the width of every wire and rim, measured with `picture_measure` or `picture_spec`, not guessed.
- Dimensions: the piece's overall width and height. When the brief gives one, the picture gives the rest by proportion.

Write your reading down as a short table before you build, for example:

| Part | Form | Stones | Prongs | Sizes |
|---|---|---|---|---|
| Letters | solid, raised 1.2 mm | one row per stroke, 1.3 mm | shared beads in the gaps | strokes 1.8 mm wide |
| Base | solid plate, 1.5 mm | field, 1.1 mm | shared beads | 1.2 mm border |
| Bail | loop, 5 mm inside | none | none | wire 1.2 mm |

A reading like this is what you compare the finished piece with in step 5, and what you report when something could not be matched.

When there are several pictures (front, side, back), read each and note what only one of them shows: the depth of a tier, a gallery under the stones, the bail's hinge.

### 2. Choose the setting by what the stones form

Pick the op or command by the shape the stones make, not by the piece's name. The bead look follows from the choice.

| What the stones form | Use | How the beads look |
|---|---|---|
| A row down each letter of a name or initial | `set_rows` on the lettering (command), or `stones_along` (op) on a stroke | small beads between neighbouring stones, shared along the row |
| A row along a curve (a bangle's edge, an arc, a wire) | `gems_along_curve` then `row_prongs`, or `stones_along` (op) | shared beads in the gaps, or claws with style classic |
| An outline of big stones (a heart of ovals, a frame of rounds) | `gems_along_curve` with `spread` and `cup_row`, or `head` per stone | claws or cups per stone |
| A field covering a face | `pave` (op or command) | shared beads, three or four round each stone |
| A pavé ball or a domed face | `pave` with `layout` "rings" or "concentric" | shared beads in rings |
| Studs (metal points, no stones) | `stud` with `around` | solid pyramids or domes |
| Claw heads for single stones | `head` (command or op) | claws, basket or crossover |
| Stud earrings | `head` and `earring_post` with `earring_back` | claws round one stone |
| Symbol charms (a star, a heart, a cross) | a `shape` tier with `pave`, or `stones_along` on its outline | shared beads |
| Faceted bars | `box` or a `shape` tier with `chamfer_edges` | none |
| Faceted bodies (a gem-like metal form) | `polyhedron` or `hull` | none |
| Split shanks | `ring_shank` with `split` | none (stones by `gems_along_curve` on each branch) |
| Curves on a surface (a vine on a ring) | `pull` the curves onto the body, then `stroke` with `thickness` or `pipe` | none, or `gems_along_curve` with `on` |
| Organic metal (leaves, drops, knots) | `blob`, `sculpt` | none |
| Reliefs (a face, a coin) | `relief` from a picture, or `emboss` into a body | none |
| Engraving | `carve` (a field with a rim) or `emboss` with a negative depth | none |
| One standing stone (a solitaire) | `head` on a `ring_shank` | four or six claws |

Rows and fields look different to a customer. A row down a letter has each stone touching the stroke's edges with a bead in each gap; a field has stones in rows and columns with beads in the triangles between them. If the picture shows one stone across a stroke, it is a row, whatever the stroke's width.

How the beads of each choice look, so that you can match the picture:

- `set_rows` and `row_prongs` in the "setter" style lay the beads a setter raises with a graver: one small bead in each gap between neighbouring stones, shared by both, and a pair at each open end of a row. The "classic" style lays a pair of beads in each gap (or one where the gap is narrow) and closes each stone's open sides; choose it when the picture shows a bead at each corner of every stone.
- `pave` lays shared beads in the triangles between stones: each bead holds two or three stones, three or four beads round each stone. `look` "fine" gives thin, low beads for a delicate field; "bold" (the default) the beads of an iced piece.
- `prongs` gives each stone its own claws (`count` 2 to 12), standing on the surface under the stone; `share` lets neighbouring stones share a claw where they meet, as in a line bracelet.
- `head` gives one stone a claw head under it: `claws` and `tip` ("round", "ball", "teardrop", "flat") shape the look, `style` "basket" adds rails round the claws, "crossover" makes the claws cross under the stone.
- `bezel` hides the girdle in a wall with a lip: no beads at all. `channel` holds a row between two rails: no beads between the stones either.
- `cup_row` sets each stone of a row in its own cup with claws, the cups joined by a rail: the look of a tennis bracelet or an outline of ovals.
- `cluster` sets a flower of stones in a cup with claws; `halo` rings a centre stone with small stones and shared beads.

The forms that are not stone settings, in more detail:

- Studs: metal points that catch the light like stones (a spiked bangle, a studded band). `stud` makes one (a diamond, square or round base with a pointed or offset apex) and repeats it `around` an axis; `array_curve` and `orient_on_surface` spread it over any path or surface.
- Faceted bars and bodies: a bar with bevelled edges is a `box` with `chamfer_edges`; a body that looks cut like a gem (a faceted heart, a geometric pendant) is a `polyhedron` from its corner points and faces, or the `hull` of points you place.
- Curves on a surface: a vine, a wave or a name on a ring's outside is drawn flat, laid on the band with `pull`, then made metal with `stroke` and a `thickness`, or with `pipe` for a round wire. Stones along it come from `gems_along_curve` with `on` the band.
- Organic metal: leaves, drops, knots and free forms come from `blob` (tubes along curves, spheres and ellipsoids melted together with a `blend` radius), then `sculpt` to shape them further. They are meshes; keep them closed and check their walls with `thickness`.
- Reliefs: a face, an animal or a scene in low relief on a plate or coin is `relief` from a picture (`depth`, `base`, a `mask` outline), hollowed behind with `hollow` when it is large; `emboss` presses a picture into or out of an existing solid instead.
- Engraving: lettering or a pattern cut into metal. `carve` sinks a field round raised islands (the letters stay at the top, the field drops by `depth`, with a `rim` left round it); `difference` with extruded letters cuts the letters themselves in. Engraving under 0.3 mm deep does not survive polishing.
- One standing stone: a solitaire in a `head` stands the stone above the metal on claws; a `bezel` sets it low in a wall. Use the head when the picture shows light under the stone.

When the picture is too small to count beads, count stones and use the default look of the command: it is what a setter would do.

Sizes follow from the metal. A row's stones are the stroke's width less a rim on each side (`rim`, 0.1 mm); a field's main size comes from the face (`size_range` lets `pave` choose); a centre stone is measured on the picture against the piece's width. Give `sizes` to `gems_along_curve` or `start_size` and `end_size` when the picture shows a graduated row.

### 3. Build open frames as separate parts

An open piece is not a plate with holes: it is frames and wires joined together. Build it the way a jeweller would:

- the rim: the outline as a thin wall (`rim`, or a `tier` with an outline offset inwards and subtracted);
- the bed under the stones: a plate or a gallery where the stones sit;
- wires along curves: `pipe` or `stroke` with `thickness` along each centre line;
- collets: a `bezel` or `cup_row` round each big stone.

Make each as its own object, check each, then join them with `union` at the end. A joined piece that fails is easier to mend when you know which part caused it.

Joining the parts: `union` the frames and wires where they touch; where a wire only crosses a frame, let it sink 0.2 to 0.3 mm into it so that the union has volume to join. A bed under stones is usually 0.6 to 0.8 mm thick and sits 0.3 mm inside the rim. Check each part with `measure` (closed, volume) before the union, and `checks` after it.

### Flat pieces traced from a picture (plates, break-apart hearts, nameplates)

A flat piece (a nameplate, a plate pendant, a heart that breaks in two) is traced from the picture part by part, all on one scale.

- Colours and scale: `trace_image` (command) or the `image_outline` op reads the metal by its colour against the background. Give the scale once (`width`, `height` or `pixel_mm`) and use the same scale for every part, so that the parts fit together. `picture_measure` tells you the scale from one known size.
- Seeds per part: when the picture holds several parts, trace each with a `seed` point inside it and `pieces` "largest", instead of tracing everything at once.
- Fair edges: traced outlines follow the pixels. Use `smooth`, `fair` and `straight` on the trace, or fit the points with `curve_fit`, so that the edges are fair curves, not stairs.
- Panels: a raised panel is a second, smaller outline (an `offset` with a negative distance) built as a tier `on` the first.
- Lettering: letters that were traced are curves like any other outline; letters you can type are better made with the `text` op or command in the matching font.
- Stones: set them last, on the finished metal (`pave`, `set_rows`), so that they follow the final outline.
- Order of work: outline, scale check against the picture, panels, lettering, bail, stones, checks.
- Parts: a break-apart heart is two pieces with a zigzag split. Trace the outline once, split it with a drawn zigzag curve (`curve_boolean` with `difference`), build each half, and name each with `set` `part` so that each is cast on its own.

Tracing, step by step, for a nameplate in a photo:

1. Crop the picture to the piece (`crop` [x, y, width, height]); a photo of several views is traced one view at a time.
2. Find the scale: the nameplate is 35 mm wide, so `width` 35 on the trace, or `pixel_mm` from `picture_measure`.
3. Trace the outline of the whole plate with `pieces` "largest" and `fill` true (the holes of the letters are not part of the plate's outline).
4. Trace the letters with `seed` inside each letter, or type them with `text` in the matching font and place them by comparing with `picture_overlay`.
5. Check the overlay: the traced curves over the picture show at a glance where a curve cuts a corner or follows a shadow.
6. Build: the plate as a tier, the letters as a tier on it (or cut into it with `difference` for a stencil look).

Traced outlines of photos pick up shadows and reflections. Use `background` "plain" or "grid" when the photo was taken on a plain sheet or a cutting mat, `threshold` and `color_tolerance` to separate the metal from it, `erase` rectangles to remove a shadow, and `mend` to close a gap in a thin wire. `symmetric` makes a symmetric piece exactly symmetric about its axis.

### Solid pieces drawn in views (signets, plates, bars)

A solid piece (a signet's head, a thick bar, a plate with bevelled sides) is easier to build from its views than from one outline. Take its top, front and side outlines (traced or drawn with `polyline`, `arc` and `curve_fit`, placed in their own planes), extrude each right through the piece (`extrude` with `both_sides`), and keep only what all of them share (`intersection`). Then cut the bores and pockets (`difference` with cylinders and extrusions) and round the edges last (`fillet_edges`), since fillets fail more easily on a body that is still going to be cut.

A signet face from its views: trace the top view's outline (the oval of the face), the front view's outline (the face's profile, how it slopes down to the band) and, when shown, the side view. Each is placed in its own plane: top in XY, front in XZ (`plane` {"x": [1, 0, 0], "y": [0, 0, 1]}), side in YZ. Extrude each through the whole piece, intersect them, and you have the face's solid; then conform it to the band or unite it with the shank and cut the finger hole again with a cylinder.

### 4. Compare as you go, not only at the end

After each step that changes the outline, compare the model with the picture in the picture's own view: `model_compare` with the picture, the view it was taken in (usually "top" for a pendant, "front" for a ring's face) and the crop of the piece if the picture holds several views.

Read the comparison:

- `overlap` is the shared silhouette over either one; 1 is the same outline. Above 0.9 the outline is close; below 0.8 something is wrong in size or shape.
- `model_only_pct` and `reference_only_pct` say where the difference is: metal you have and the picture does not, or the other way round. A large `model_only_pct` all round means the model is too big; a patch in one place means a part is in the wrong place.
- `detail` tells how well the edges inside the outline match (facets, beads, grooves).

The model is scaled evenly and centred on the reference's outline, so the comparison judges shape, not placement. For flat pieces, `picture_overlay` draws your curves over the picture, which shows a wrong outline before anything is built on it.

### 5. Before you call it done

- All error checks pass; warning checks are understood.
- The counts match the picture: stones per part, prongs per stone, openings.
- There are no build warnings left that you have not decided to accept.
- The renders match the picture in each of its views.
- Whatever stays unmatched (a stone size the catalogue does not have, a detail too fine to cast) is reported to the user with the reason, not hidden.
)guide";

}  // namespace vorlik::guide
