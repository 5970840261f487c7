// The agent guide, last stretch: direct modelling, studying existing pieces
// and the older names files still carry.
#include <string_view>

namespace vorlik::guide {

// A const at namespace scope has internal linkage unless it was declared extern first. This
// declaration gives the definition below external linkage, so that text() in guide.cpp can link to
// it; its type and name must stay the same as in the declaration there.
extern const std::string_view kGuideModelling;
// Only )guide" ends this literal, so quotes and backslashes need no escaping. Its leading line
// feed keeps the first heading on its own line after joining. cut() sees only real headings:
// "Choosing a bail." is body text, so the topic "bail" hits the title "Stones on a bail" and skips
// the text search. Keep code fences paired, or later headings vanish from the list. In the batches
// "$N" counts commands, so inserting one shifts later references. In the band example the half
// circle of radius 10.87 is about 34.15 long, matching the base line of 2 × 17.07; change them
// together.
const std::string_view kGuideModelling = R"guide(
## Direct modelling (editable models)

Recipes build whole pieces from parameters. Direct modelling changes one model step by step, as a CAD user does: draw a curve, extrude it, cut a hole, set a stone, fillet an edge. Use it when a piece has a form no op makes (a sculpted shank, a freeform frame, a hand-placed layout), when you must change a `.3dm` someone else made, or to finish a built recipe by hand.

Editable models. The agent server holds one editable model per session (the session id defaults to "default"; give another to hold several at once). `model_new` starts an empty model with the layers Default, Curves, Metal, Gems, Prongs and Cutters; `model_open` opens a `.3dm`; `model_save` writes it. On the command line, `vorlik model [--open in.3dm] --run commands.json -o out.3dm` does the same in one go: it runs the commands in order and writes `-o` only when all of them succeeded.

Commands. `model_command` takes one command, a JSON object {"command": "<name>", ...fields}, or a `batch`: an array of commands run in order. `model_commands` (or `vorlik commands`) lists every command with its fields, defaults and result; ask it for the names or groups you need (["Curves"], ["pave", "reprong"]) rather than the whole reference. The groups are Curves, Solids, Sculpt, Curve editing, Surfaces, Transforms, Jewelry, Deformers, Objects, Layers, Insert and export, Queries and History.

Every command that changes the model is one undo step and all-or-nothing: when it fails, the model is exactly as it was, and the reply says why: {"ok": false, "command": "extrude", "error": "missing 'ids' (...)"}. A batch stops at its first failure; the commands before it stay done (each is its own step), so read which one failed, fix it and run the rest. Give `group` true to make the whole batch one undo step.

Results and ids. A successful reply has "ok" true and the command's own fields: "id" for the object it made, "ids" when it made several, "copies" for transforms, plus "added", "changed" and "removed": the ids of every object it made, changed or deleted (stones and prongs that followed included). Object ids are UUID strings; take them from replies or from `list`. Inside a batch, "$N" stands for the id of the Nth result (counting from 1) and "$N.field" for any field of it: "$1" after a circle is the circle's id, "$2.ids" the list an extrude made, "$1.copies.0" the first copy.

Queries do not change the model and are not undo steps: `list`, `info`, `layers`, `report`, `measure`, `closest_point`, `intersect`, `control_points`, `curve_points`, `clearance`, `section`, `thickness`, `stones`, `gem_info`, `gem_cuts`, `checks`, `history`, `commands`, and any command given `dry_run` true. `preview` true on a command returns the wires of what it would make and changes nothing.

Units. Millimetres, Z up, angles in degrees. Points are [x, y] or [x, y, z]; z defaults to 0. Colours are [r, g, b] from 0 to 255. Numbers must be JSON numbers and flags JSON booleans: "2" is not 2 and "true" is not true. A layer is named by its name, id or index. A command on one curve takes "id"; commands on several objects take "ids", an array or one id as a string.

Planes. Drawing commands take an optional `plane` {"origin", "x", "y"} (default world XY); a command with an anchor (`center`, `corner`, `at`) puts the plane's origin there. Solids also take `axis` for the plane's Z. To draw in the front view, give `plane` {"x": [1, 0, 0], "y": [0, 0, 1]}.

Booleans. `union`, `difference`, `intersection` and `split_body` work on closed solids (B-reps) and, when an input is a mesh or the solid kernel cannot join them, on closed meshes. They delete their inputs unless `keep` is true. `union` with `round` fillets the seams in one go (good for prongs and wires that meet a body). A difference cuts each of `ids` with all the `cutters`. When a boolean fails:

- check that every input is closed (`measure`: "closed" true, "naked_edges" 0); `cap_holes` closes planar openings, `join_surfaces` sews surfaces into a solid;
- move a cutter slightly so that its faces do not lie exactly on the body's faces (coplanar faces are the usual cause);
- union in smaller groups and then union the results.

Carved lettering. Names and patterns cut into a surface: `text` curves laid on the face (or `along` a curve for a name following a flat piece's arc), then either `extrude` them as cutters and `difference` them from the body (a sharp-edged engraving), or `carve` a field round them (`curves`: the outlines, `depth`, `rim`) for raised letters in a sunk field. On a curved band, `flow` letters made solid round the band and cut them in with `difference` (see the batch below); `carve` works on outlines in one plane. `emboss` with a negative `depth` presses a picture into a solid the same way.

Jewelry commands on any geometry. The jewelry commands work on whatever metal you made, not only on recipe tiers: `gem` places a stone at a point on a surface (`on`), `gems_along_curve` lines stones along any curve (on a surface or floating), `pave` fills faces of any surface, solid or mesh (`faces` or `face_points` pick them), `set_rows` puts one row down each stroke of lettering, `gem_fit` fits the largest stone into a gap, `halo`, `cluster`, `cup_row` and `head` build whole settings. Stones go on the layer Gems, beads and claws on Prongs, seat cutters on Cutters (hidden once made), unless you give `layer`.

Pavé and hand edits. After `pave` you can edit the field by hand and the setting follows:

- `slide_stones` moves stones over their surface by `by`, stopping before they touch a neighbour or leave the face;
- `resize_stones` changes their size and pushes neighbours apart (`push`);
- `delete` removes stones; their beads and seats go with them;
- `gem_fit` adds a stone in a gap you point at;
- `reprong` lays the beads again round the stones you name (or all stones of a surface), so that every stone is held: three or more grips, or two facing each other.

Stones carry a link to the surface they sit on and beads and seats name the stones they hold (`info` shows "on" and "holds"). When a command moves, resizes or deletes stones, or changes the surface under them (a transform, a deformer, an edit), the stones go where the point under them went, and their beads and seats are made again inside the same undo step. The reply's "follow" says what happened: stones reseated, settings moved with their stones, stones detached, prongs removed and made, stones not held. Read its summary after every edit of metal that carries stones.

Measuring. `measure` gives each object's volume, area and whether it is closed; `report` the whole piece as `vorlik_report` does (size, weight per alloy, stones and carats); `clearance` the smallest gap between two sets of objects (with `mark` true it draws where); `section` cuts the metal with a plane and gives the loops and their area (with `add` true it adds the section curves); `thickness` finds walls thinner than `min` (0.4 by default) and where they are; `checks` runs the production checks on the model: stones held, beads on metal, one piece, parts clear, watertight, metal kept (the casting against the metal before its seats are cut), thin metal, finger clearance, overlapping stones. `production` makes the watertight casting mesh, reports its weight and, with `path`, writes the STL; a casting that came out empty or lost most of its metal is an error, not a weight (`parts` "apart" lays cast-apart parts beside the piece, "files" writes one file each).

Choosing a bail. `bail` fits a bail to a pendant at a point of its top edge (`at`, with `id` the piece):

- a loop bail (`style` "round" for a wire ring, "band" for a flat band): simple, for light pieces;
- a hanging bail (`style` "hanging"): a band through a jump ring, for pieces that must swing;
- a hinged bail (`hinged` true, the default when upright): a loop on a pin between lugs; `seat` "notch" cuts a seat into the pendant's edge so that the bail swings clear;
- a flat bail (`flat` true): a loop in the pendant's plane.

Give `inner_diameter` for the chain (4 to 5 mm for most chains), and `join` false when the bail is cast apart. With `seat` "notch" the seat is searched along the edge so that the hinged bail can swing 45 degrees each way (`swing`).

Settings by command. `head` builds claws, a basket or a crossover under placed stones (`style`, `claws`, `tip`); `bezel` a wall with a lip over the crown; `channel` two rails along a row; `prongs` claw prongs round each stone (`count`); `seats` the seat cutters (blind, or through the metal). Each setting is linked to its stones: move the stones and the setting moves or is made again round them. `link_settings` finds and links the settings of a file opened from elsewhere, so that they follow their stones as well.

Other jewelry parts: `ring_shank` (a band from the ring shank op, with an optional `split`), `shank_branch` (a band along any path round the finger), `shoulders` (metal from the band up to the head, optionally paved), `cathedral` (arches from the band to the head), `gallery` (a pierced plate under a piece), `earring_post` and `earring_back` (a post with its notch, a butterfly or push back cast apart).

Inserting a recipe. `model_insert_recipe` (the `insert_recipe` command) builds a recipe and puts its objects, layers and stones into the model, tagged (`tag`, default "recipe"). Run it again with `replace` true and the same tag to rebuild that part after changing the recipe, leaving your hand edits to other objects alone. `insert_file` brings in another `.3dm` (its blocks arrive once, however often they are placed); `import_mesh` an STL or OBJ (with `scale`).

Rendering and saving. `model_render` renders the model as it is (views and mode as for `vorlik_render`); `model_compare` compares it with a reference picture; `export_stl` writes the casting STL (closed metal solids only; `quality` "display" exports the display meshes); `export_glb` a preview; `model_save` the `.3dm`. Save under a new name when the file you opened is someone else's; exports never write over the model's own `.3dm`.

Curves. The drawing commands make one curve each: `point`, `line`, `polyline`, `rectangle`, `circle`, `arc` (three points, or centre, start and end), `ellipse`, `polygon` (regular, `sides` 3 to 1000), `curve_through` (a smooth curve through points) and `curve` (a NURBS curve from control points, `degree` 1 to 11). `text` writes outline curves in a font, as a block or along a curve; `trace_image` traces a picture into closed curves at a scale you give; `curve_fit` turns points read off a picture into one fair curve within a tolerance, with as few control points as it needs, and reports how far it strays and how restless it is (inflections). Draw on the Curves layer, or give `layer`, so that the outlines stay apart from the metal.

Curve editing. Curves change in place or make new curves:

- point edits: `control_points` lists a curve's edit points; `move_points`, `insert_point` and `remove_point` change them; `curve_points` samples points along a curve (for measuring or for another command);
- shape edits: `offset` (a distance, or a side point; `corners` sharp or round), `fillet` and `chamfer` between two curves (trimmed and optionally joined), `blend` (a smooth bridge between two curve ends), `extend`, `rebuild` (even control points), `reverse`;
- cutting and joining: `trim` (removes the span you `pick`), `split`, `join` (curves meeting within 0.01 mm), `explode`;
- in the plane: `curve_boolean` (union, difference or intersection of closed curves, with rounded corners), `project` (flattens curves onto a plane), `stroke` (the outline of a centre line at a width, or with `thickness` a solid wire);
- onto objects: `pull` lays curves onto a surface or mesh, sampled every `spacing`, so that a drawn vine follows a ring's outside;
- queries: `closest_point` (the point of a curve nearest to a point, its parameter and distance), `intersect` (where two curves cross).

Outputs of offset, trim, split, join, explode, project, curve_boolean and the arrays keep their source's layer, name and colour.

Surfaces and solids. From curves: `extrude` (straight, tapered, bevelled at the top, both ways, or `along` a path), `revolve` about an axis, `rail_revolve` (a profile turned along a rail), `loft` through sections, `sweep` a profile along a rail, `sweep_two_rails`, `pipe` round a curve (with an end radius for a taper), `network_surface`, `patch` (fills a boundary), `planar_surface` (flat faces from closed planar curves; inner curves become holes). From surfaces: `blend_surface` between two edges, `offset_surface` (an offset copy, or with `solid` a thickened solid), `join_surfaces` (sews surfaces into a shell or solid), `cap_holes`. Primitives: `box`, `cylinder`, `cone`, `sphere`, `torus`, `stud` (a diamond, square or round stud, repeated `around` an axis). Shaping: `fillet_edges` and `chamfer_edges` on chosen edges (`edges` by index or `edge_points` near them; `measure` and `info` help you find them), `shell` (hollows a solid to a wall, opening the faces you choose), `rim` (a wall along outlines, with a floor), `carve` (a sunk field round islands), `interlace`, and the freeform `blob`, `polyhedron`, `hull`, `relief`, `emboss`, `texture` and `sculpt`. extrude, revolve, loft, sweep and pipe keep their inputs; the booleans, fillets, chamfers, shell and cap_holes delete theirs unless `keep` is true.

Transforms and arrays. `move`, `copy`, `rotate`, `scale`, `mirror` (copies by default) and `transform` (a 4 × 4 matrix) take `ids`; moving metal takes loose prongs lying against it along (`settings` true) and carries stones and their settings with the surface they sit on. `array_grid` and `array_polar` place copies on a grid or round a centre (the original counts as the first), `array_curve` along a path (oriented to the curve unless `orient` false), `array_surface` on a u × v grid over a face, and `orient_on_surface` at points on a surface, each copy turned onto the surface normal. Copies of stones with their settings are re-linked so that every copied setting holds its copied stone.

Deformers. `bend`, `twist`, `taper` and `flow` (along a curve) deform objects in place, or add deformed copies with `copy` true; `cage_points` shows a control cage round objects and `cage_deform` moves its points. Curves become NURBS curves and solids B-spline polysurfaces within `tolerance` (0.005 mm by default); meshes move their vertices; blocks (stones) cannot be deformed, but stones sitting on a deformed surface follow it. `preview` true returns the deformed edges without changing anything: use it before committing a large bend. `ring_size` resizes a ring model to another size, keeping its top (the part with the stones) as it is and stretching the band.

Objects and layers. `delete`, `hide`, `show`, `lock` and `unlock` take `ids` (`show` and `unlock` without ids act on every object); `set` changes the layer, name, colour, `metal` (an alloy key such as "18k_yellow", for the weight) or `part` (a name: that object is cast on its own) of objects. `layers` lists the layers with their object counts; `layer_add`, `layer_set` (name, colour, visibility, lock, `current`) and `layer_delete` (it deletes the layer's objects, and not the current layer) manage them. Layers may have a `parent`; their full paths show in the saved file.

History. Every change is an undo step; `model_undo` and `model_redo` move through them. `history` shows the newest steps and a `mark`, the number of the newest step; after a series of commands, `merge_undo` with `since` that mark makes them one step, so that one undo takes the whole series back. A batch with `group` true does this for you.

Sculpting. `sculpt` runs sculpt ops on an object's surface (or makes a new object from the ops alone): brushes that add, carve, smooth, pinch and pull, remeshing, mirroring, and volume ops; `sculpt_commands` lists the ops and their parameters. Successive sculpt calls on the same object continue on the same sculpt (its mask and voxel size kept), so work in several small calls and render between them. The result is a mesh object; keep its volume and check it is closed ("closed" in the reply) before casting.

Batches that come up again and again:

A plate with a paved face, planned first:

```json
[{"command": "rectangle", "corner": [-10, -6], "opposite": [10, 6]},
 {"command": "extrude", "ids": "$1", "distance": 2},
 {"command": "plan", "run": {"command": "pave", "id": "$2.id", "face_points": [[0, 0, 2]], "size": 1.3}}]
```

Read the plan's `count` and `sizes`, look at the stone map, then run the same `pave` without `plan` (prongs and seats come with it).

Stones along a drawn curve, then beads for the row:

```json
[{"command": "arc", "points": [[-8, 0, 2], [0, 5, 2], [8, 0, 2]]},
 {"command": "gems_along_curve", "curve": "$1", "size": 1.5, "on": "<metal id>"},
 {"command": "row_prongs", "ids": "$2.ids"}]
```

A solitaire by command:

```json
[{"command": "ring_shank", "size": 7, "width": 2.2, "thickness": 1.7},
 {"command": "gem", "at": [0, 0, 12.5], "size": 6.5, "normal": [0, 0, 1]},
 {"command": "head", "ids": "$2.id", "claws": 4},
 {"command": "union", "ids": ["$1.id", "$3.id"]},
 {"command": "checks"}]
```

A name cut into a band: the letters are written flat, facing +Y with their tops towards -Z, made into thin solids and flowed round the band's top (`flow` maps the base line onto the arc: along it runs round the band, +Y runs out of it, -Z along the finger), then cut in:

```json
[{"command": "ring_shank", "size": 8, "width": 5, "thickness": 1.8},
 {"command": "arc", "points": [[-10.87, 0, 0], [0, 0, 10.87], [10.87, 0, 0]]},
 {"command": "text", "text": "AMOR", "height": 3, "plane": {"x": [1, 0, 0], "y": [0, 0, -1]}},
 {"command": "planar_surface", "ids": "$3.ids"},
 {"command": "extrude", "ids": "$4.ids", "direction": [0, 1, 0], "distance": 0.4, "both_sides": true},
 {"command": "flow", "ids": "$5.ids", "target": "$2", "base_line": [[-17.07, 0, 0], [17.07, 0, 0]]},
 {"command": "delete", "ids": "$4.ids"},
 {"command": "difference", "ids": ["$1.id"], "cutters": "$6.ids"},
 {"command": "checks"}]
```

The arc's radius is the band's outside (inner diameter / 2 + thickness) and the base line is as long as the arc, so the letters keep their size; the letters reach 0.4 mm either side of the band's surface, so they are cut 0.4 mm deep. `text` `along` a curve writes in the curve's own plane (a name following a flat piece's arc): round a band its letters would stand on edge, and `carve` needs outlines in one plane.

Ids written as "<...>" stand for ids you take from earlier replies or from `list`.

When something goes wrong in a batch, do not start over: read the failed command's error, run `history` to see which steps were made, undo back to where it went wrong (`model_undo`) and run the rest again with the fix.

Working order for a direct model:

1. Curves first, on the Curves layer: outlines, centre lines, paths.
2. Metal from the curves: `extrude`, `revolve`, `loft`, `sweep`, `pipe`, `stroke` with `thickness`, primitives.
3. Booleans and edge work: `union`, `difference`, `fillet_edges`; check with `measure` that the metal is closed.
4. Stones: `gem`, `gems_along_curve`, `pave` or a `plan` and `set_stones`.
5. Settings: beads come with pavé and rows; `head`, `bezel`, `prongs`, `seats` for the others.
6. Checks: `checks`, fix, `checks` again; then `model_render` and `model_compare`.
7. Save.

### Woven and interlaced pieces

Bands that cross over and under each other (a Celtic knot, interlocking rings, a woven band) come from `interlace`: draw the closed centre line of each band in one plane, and the command builds each band with a notch where it passes under another, alternating over and under along each band (`pattern` "alternate") or letting the first band always pass over (`pattern` "first_over"). `width` (or `widths` per band), `thickness` and `gap` set the bands; `rail` above 0 sinks a channel into the top of each band for stones. The reply lists the crossings and, in `rows`, the visible centre lines of each band at full height: set stones along them with `gems_along_curve` and `row_prongs` (or `set_rows`), so that the stones stop where a band dips under another.

### Stones on a bail

A bail's own stones are set through the `bail` command's `stones` option, not by paving the bail afterwards: `stones` "row" sets one row down its front, "melee" a field of small stones, "graded" (hinged bails) rows graduated from top to bottom with `columns` across, `sizes` per row and beads between the rows. `rail` is the metal left beside the stones, `stone_max` the largest stone, `hook` the height under which no stone is set (where the chain wears). The bail command makes the pocket, the seats and the beads, and the check that the hinged bail still swings includes its stones.

### Clusters, finishes and finding things

- Clusters: `cluster` lays a centre stone and rings of stones round it (`rings` [{`size`, `count`, `phase`}]; `count` 0 fills the ring), domed over (`dome` in degrees), in a cup of its own (`base` "cup") or on a piece (`on`), with claws and seats. Use it for flower heads and cluster earrings.
- Finishes: `texture` gives a solid a hammered, sandblasted, florentine or lined surface (a copy, unless `keep` false); choose the faces by `facing` ("outside" for a ring's outside, "direction" for a pendant's front). Textures make dense meshes; apply them last.
- Finding stones: `stones` lists the stones (cut, kind, width, centre, axis, carats), with `near` and `radius` to find those round a point, nearest first.
- Finding objects: `list` gives every object with its type, name, layer and box (page with `offset` and `limit`); `info` one object in detail (for a curve its length, degree, centre and radius; for a stone what holds it; for a bead what it holds).

### Sculpted figures are not supported

Vorlik makes jewelry pieces: lettering, shapes and symbols (flat or domed), rings, settings, bails, frames and organic metal forms such as leaves, drops and knots. It does not model sculpted figures: animals, faces or bodies in the round. When asked for one, say so plainly and offer what it can make: the figure as a flat symbol or silhouette pendant (traced from a picture), as a relief on a plate or coin (`relief`), or the piece with a place for a figure made elsewhere. Do not send a blob that only resembles the figure.

### The designer's open document

A session can work on the document a designer has open in a running Vorlik window instead of a model of its own: `model_attach` (or `vorlik mcp --attach`) attaches the session to that window, and from then on the model tools change the designer's document, live, and every change is undoable in the window. `model_state` tells what the window shows (its document, selection, layers); `model_select` selects objects for the designer to see. A batch on an attached document is one undo step in the window, so the designer can take back your whole change at once. Renders come from the window's own viewport. Save copies under your own names; do not overwrite the designer's file. `model_detach` returns the session to its own model.

### Worked example

A round disc with a bar across it, united into one body:

```json
{"tool": "model_new"}
→ {"ok": true, "session": "default"}
{"tool": "model_command", "batch": [
  {"command": "circle", "center": [0, 0, 0], "radius": 4},
  {"command": "extrude", "ids": "$1", "distance": 3},
  {"command": "box", "corner": [-2, -2, 0], "size": [8, 4, 2]},
  {"command": "union", "ids": ["$2.id", "$3.id"]}]}
→ {"ok": true, "results": [{"ok": true, "command": "circle", "id": "c1…"},
   {"ok": true, "command": "extrude", "id": "e2…", "ids": ["e2…"]},
   {"ok": true, "command": "box", "id": "b3…", "ids": ["b3…"]},
   {"ok": true, "command": "union", "id": "u4…", "removed": ["e2…", "b3…"]}]}
{"tool": "model_render", "views": ["iso"]}
→ a picture of the disc with the bar fused across it
{"tool": "model_save", "path": "disc.3dm"}
→ {"ok": true, "path": "disc.3dm"}
```

The extrusion keeps its circle (extrude keeps its inputs); the union removes the extrusion and the box (booleans delete their inputs unless `keep` is true), so the model holds the circle and one solid.

## Studying existing pieces

When you have `.3dm` files of pieces like the one you must make, study them before you design: `vorlik_report` gives each file's size, metal volume and weight, stones by cut and size, and parts; `vorlik_render` shows it from the views you need; `stone_map` shows its stone layout flat. Match the new piece's proportions to them: a bail's diameter against the piece's height, the melee size against the stroke width, the tier thickness against the piece's size. Open a file with `model_open` to measure a detail (`measure`, `section`, `thickness`) or to reuse a part of it. A file made elsewhere has stones but no links: run `link_settings` so that its prongs, heads and bezels are known as the settings of their stones, and `checks` to see whether it casts as it is. `section` through a ring at its top and its bottom gives the band's real profile; `stones` lists its layout, which `set_stones` can take as a plan for a new piece.

## Older files and tool names

The product was called Gondwin before it was called Vorlik, and some things still carry the earlier name:

- Older `.3dm` files store their recipe under the document user string "gondwin.recipe"; it is still read when "vorlik.recipe" is missing, so an older file's recipe can be rebuilt.
- Stone blocks in older files are named "Gondwin_Diamond…" instead of "Vorlik_Diamond…"; they are read as stones all the same.
- Objects inserted from a recipe by an older version carry "gondwin.source" instead of "vorlik.source"; `insert_recipe` with `replace` finds them by either.
- Tools and commands were once named after the earlier product; use the names of this guide, which are the only ones the server offers now.
)guide";

}  // namespace vorlik::guide
