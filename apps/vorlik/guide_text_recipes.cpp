// The agent guide, second stretch: lettering, coordinates and rules, sizes,
// setting stones, pavé, recipes and reading problems.
#include <string_view>

namespace vorlik::guide {

// Holds one long stretch of Markdown guidance for designing jewellery as a constant that other
// source files can link to; there is no logic here, only text with tables and JSON recipes. The
// text builds on itself: conventions and production limits come first, then sizes, stone planning
// and pavé layouts, then recipes that use those numbers, and a table from symptom to remedy. This
// separate extern declaration matters because a const at namespace scope otherwise has internal
// linkage, and a reference from another translation unit would fail to link.
extern const std::string_view kGuideRecipes;
// The raw literal keeps quotes, backslashes and line breaks as typed, so the JSON needs no
// escaping, but the text must not contain a closing parenthesis followed directly by guide and a
// double quote, which would end it early. The value starts with a newline, because the text begins
// on the next line. The view points at static storage, so it owns nothing and stays valid for the
// whole run. When editing, keep numbers in step: a 1.3 mm stone plus two 0.1 mm rims takes 1.5 mm,
// leaving 0.1 of the 1.6 mm stroke for beads.
const std::string_view kGuideRecipes = R"guide(
## Lettering and name pieces

Names and initials are the most asked-for pieces, and most of their problems come from the font.

- Choose a font that holds stones. A stone needs its width plus two rims of metal (about 0.1 mm each) plus room for beads, so a stroke that carries 1.3 mm stones must be at least about 1.6 mm wide at the letter's size. Bold sans fonts ("Arial Black" is the default; any bold font file works) hold stones; thin script fonts hold a row of melee at best, and only at large heights. Check the stroke width with `picture_spec` when copying a picture, or by eye on a top render.
- Joined dots: a name must come out in one piece. Use `tracking` (negative to pull letters together) and an `offset` of the text region (grown by 1 to 1.5 mm) as a base tier under the letters, so that the letters touch and the piece is one casting. Dots of i and j join the base the same way or are left off.
- Hoops and bails: a name pendant hangs from its first and last letter, or from a bail on the tallest letter. Put the bail where the piece balances: at the top of the centre for an initial, above the first letter's top for a name on a chain through two jump rings.
- One row down each letter: when stones follow the letters, give each stroke one row with `set_rows` (command) on the letter face, with the curves down the middle of each stroke; the row layout sizes the stones to the stroke and sets beads in the gaps. Do not pave letters as fields unless the picture shows several stones across one stroke.
- Fields of stones: block letters that are wide enough (a stroke of three stones or more) are paved with `pave` on the letter's top face; add `pave_sides` for stones down the side walls, as in the iced block-letter recipe below.
- Text along a curve: the `text` command takes `along` (a curve id) with `fit`, `start`, `flip` and `offset` to write round a ring or along an arc.

Lettering checklist before building:

1. Font: bold, with strokes at least 1.6 mm wide at the chosen height when stones go on them; the same font the picture shows when there is a picture.
2. Height: the capital height in mm (`height`); a name pendant is usually 8 to 15 mm tall, an initial 15 to 30 mm.
3. Joins: `tracking` negative until neighbouring letters overlap by about 0.5 mm; check the top render for gaps.
4. Base: an offset of the text (1 to 1.5 mm) as a thin tier under the letters, unless the letters join by themselves.
5. Stones: one row per stroke (`set_rows` or `stones_along`), or a field (`pave`) only on strokes three stones wide.
6. Bail: on the letter that balances the piece, or jump rings through holes at both ends.

Script fonts join by themselves, but their thin hairlines break when cast: keep every stroke at least 0.8 mm wide (raise the height, or offset the letters by 0.2 to 0.3 mm), and never pave a hairline.

## Coordinates and conventions

- Units are millimetres; Z is up. Angles are degrees.
- Pendants, charms and earrings lie flat in the XY plane, facing +Z (the Top view is the front of the piece), with the bail at +Y (the top of the picture).
- Rings lie round the Y axis (the finger runs along Y), in the XZ plane, with the top of the ring (where the head sits) towards +Z.
- Regions: the 2-D ops (`text`, `shape`, `polygon`, `svg_path`, `image_outline`, `side_loops`, `offset`, `boolean`, `transform`) make regions: closed outlines with holes, flat in XY. A region makes nothing you can cast until a tier uses it.
- Tiers: a `tier` extrudes a region (its `profile`) upwards by `thickness`. A tier `on` another tier stands on its top face. A tier exposes faces that other ops use: its top, its side walls, its bottom. `pave` sets stones on a tier's top (`on`), `pave_sides` down its side walls (`of`), `stones_along` along a line on a face, `gallery` under it (`of`), `bail` at its top edge (`on`).
- Stones are set with their table facing out of the face they sit on; their girdle sits just below the face (`girdle_depth`).
- Every op has an `id`; later ops refer to earlier ones by it. Ops run in order, so an op can only use what stands above it.

Where each stone op sets its stones:

| Op or command | Sets stones on | Faces it needs |
|---|---|---|
| `pave` (op) | the top face of the tier named by `on` | a tier |
| `pave_sides` | the side walls of the tier named by `of`, in rows round it | a tier with walls at least a stone high |
| `stones_along` | a line on a face (an outline, a centre line), one row | a tier or a band |
| `pave_band` | the outside of a ring shank, between the angles of `arc` | a `ring_shank` |
| `head` (op) | one stone on top of the shank or a face | a shank or a tier |
| `halo` (op) | a ring round the stone of a head (`around`) | a `head` |
| `bail` (op) with `pave` | the bail's front | a `bail` |
| `gem`, `gem_fit`, `pave`, `set_rows`, `gems_along_curve` (commands) | any surface, solid or mesh you name | any closed metal |

A tier's faces, as the ops name them: its top (where `pave` and a tier `on` it go), its walls (where `pave_sides` and `rim` go) and its bottom (where a `gallery` goes, `of` the tier). A head exposes a face for a halo's base; a ring shank its outside, between angles measured from the top.

Heights: a tier `on` another starts at the other's top; `z` places a tier at a height of its own (a signet's face above the band). Offsets grow (positive) or shrink (negative) an outline in its plane, which is how a base tier is made larger than the letters it carries.

### Production rules (validation)

The checks after every build are the owner's production rules. They are not suggestions: a piece that fails an error check will not cast or will lose stones.

- Stones may touch but never overlap (stone_spacing). Leave 0.05 mm or more between girdles; 0.1 to 0.15 in pavé.
- Every prong must be reachable by the setter's tool (prong_access) and thick enough to cast and bend (prong_diameter: beads at least about 0.45 mm, claws thicker).
- Every stone needs at least two prongs, and three or more in pavé (prongs_per_stone, a warning); two prongs must face each other across the stone.
- The metal must be one piece (one_piece), unless a part is meant to be cast on its own (named with `part`; then casting_parts_watertight and layer_clearance check it).
- The production mesh must be watertight (production_watertight): closed, no holes, no loose faces.
- Walls must be thick enough to cast (min_wall): about 0.6 mm for a hollow back's wall, 0.8 mm for a gallery, 0.5 mm at the thinnest point of any part.
- Stones need seats (seat_cutters, a warning): the casting is drilled and cut where each stone goes.

### Rings

Rings are built round the finger, which runs along Y; angles round the finger are measured from the top (+Z), positive towards +X.

- Shanks by size: `ring_shank` takes the US `size` (default 7), `size_eu` (the inner circumference in mm), `size_uk` (a letter, "N" or "N 1/2") or `inner_diameter`. US 7 is about 17.3 mm inside. Give `width` and `thickness` at the bottom and `width_top` and `thickness_top` at the top for a tapered band; `dome` shapes the outside.
- Heads: the `head` op sits a stone on top of the shank (`on`, `size`, `height`); the `head` command builds claws, a basket or a crossover under a stone you have placed. Four claws for rounds up to about 7 mm, six for larger rounds, four corner claws for princess and emerald cuts, V tips on points of pears and marquises.
- Halos: `halo` (op with `around`, or command on the centre stone) lays a ring of small stones round the centre stone, 0.25 mm off its girdle, with beads.
- Pavé bands: `pave_band` with `arc` [from, to] in degrees round the finger paves part of the band; two arcs (for example [42, 110] and [-110, -42]) pave both shoulders and leave the top free for the head; `setting` "channel" gives a channel-set band.
- Split shanks: `ring_shank` with `split` divides the top into two branches (`angle`, `gap`, `flare`, `depth`); `shank_branch` draws a band along any path round the finger.
- Signets: an oval or cushion `tier` with `conform` {`shank`} sits on the band and is cut along it; pavé its top and walls, or carve a field into it (`carve`).
- Pierced heads: a tier conformed with `bore` true is cut down to the finger hole; `liner` closes it with a pierced plate inside.
- Knife-edge bands: a `ring_shank` with a pointed profile, or `stroke` a section and sweep it; keep the edge at least 0.5 mm thick.
- High-set solitaires: a `head` with `height` 5 to 7 mm, `cathedral` arches from the band to the head, `shoulders` to blend the head into the band.
- Resizing: the `ring_size` command measures a ring model, or resizes it to a target size keeping the top (where the stones are) unchanged.

Ring proportions that work:

| Ring | Band (width × thickness, mm) | Head or top |
|---|---|---|
| Solitaire, 0.5 to 1 ct | 2.0 to 2.4 × 1.6, tapering to 2.8 × 1.9 at the top | four or six claws, stone 5 to 6.5 mm, head 3 to 5 mm high |
| Halo engagement ring | 2.2 × 1.6 | centre 5 to 7 mm, halo stones 1.0 to 1.2 mm |
| Eternity band | 2.5 to 3.5 × 1.8, flat top (`dome` 0) | stones 1.5 to 2.5 mm, channel or shared beads |
| Half eternity | 2.2 × 1.7 | `pave_band` `arc` [-90, 90] |
| Signet | 2.6 at the bottom, 4 at the top, × 1.7 to 2.0 | oval or cushion face 11 to 14 mm |
| Cocktail ring | 3 × 2 | a cluster or a large head with a halo |
| Men's band | 6 to 8 × 2 | a carved field, a channel row or a single flush stone |

How a ring goes together, step by step:

1. The shank first (`ring_shank`), at the customer's size. Check the report's inner diameter.
2. The head or top: a `head` op on the shank for a solitaire; a tier conformed to the shank for a signet or a paved top; `cluster` or `halo` for the others.
3. The join between them: for a high head, `cathedral` arches or `shoulders`; for a conformed tier, its `overlap` into the band.
4. Stones on the band: `pave_band` with `arc` for the shoulders, leaving the top (roughly -40 to 40 degrees) for the head.
5. Checks: finger clearance (nothing may reach into the finger hole), one piece, prongs reachable, stones held.

Watch the finger side: stones and beads must never stand proud inside the band, and a head's basket must clear the finger by at least 0.5 mm. `section` at the top of the ring shows the band's profile and what hangs under the head.

### Cuts

Cuts: the brilliants round, oval, pear, marquise, heart, cushion, radiant and trillion, and the step cuts princess, emerald, asscher and baguette. `gem_cuts` lists them with their outlines and proportions.

- Size is always the stone's width (the short side for fancy cuts). Length is the cut's ratio times the width: oval 1.4, pear 1.6, marquise 2.0, emerald 1.4, baguette 2.5, radiant 1.25, trillion 0.87, the others 1.0. Give `ratio` or `length` to change it.
- Orientation: in a head the stone's length runs along the finger (Y) unless `rotate` turns it; in a band the length of baguettes runs across the band. `x` gives the width's direction directly.
- Report labels: stones are reported by cut and width, for example "round 1.30 mm × 24"; carats come from the cut's proportions and the gem kind (`gem_info` estimates a single stone).

## Typical sizes (good defaults)

| Thing | Size (mm) |
|---|---|
| Melee (pavé stones) | 0.8 to 1.5; 1.1 to 1.3 is most common |
| Accent stones (rows, shoulders) | 1.5 to 2.5 |
| Halo stones | about 0.18 × the centre stone's width, at least 0.8 |
| Centre stones | 4 to 8 (0.25 to 1.5 ct rounds) |
| Gap between stones | 0.05 (rows) to 0.15 (pavé fields) |
| Margin to a face's edge | 0.1 to 0.3 |
| Bead prongs | 0.45 to 0.7 diameter, about 0.4 × the stone |
| Claws | 0.8 to 1.2 diameter |
| Rims round pavé | 0.45 wide, 0.35 high |
| Walls of hollow backs | 0.8; top slab 1.0 |
| Tiers of a pendant | 1.2 to 3 thick |
| Bails | inner diameter 4 to 5, wire 1.2, band width 2.4 to 4.5 |
| Galleries | plate 0.8, cells 2.6, ribs 0.6 |
| Shanks | width 2 to 3, thickness 1.5 to 2 |

## Stacked layers: how jewellers build them

A stacked piece (a star over a disc, letters over a plate) is made as layers standing on posts, not as one block. The lower layer is paved edge to edge; the upper layer stands above it on short posts (`tier` with `mount` "posts", `standoff` and `post_diameter`) so that light reaches the stones below and the setter can reach their beads. Each layer is cast apart and soldered: the build writes one STL per cast part beside the casting STL, the report gives each part's weight, and the checks casting_parts_watertight and layer_clearance make sure each part is closed and that the upper layer clears the stones and prongs under it.

## Setting stones: plan, look at the map, then set

Setting stones is the part of the work where a layout that looks right in numbers goes wrong in the piece. Plan it first:

1. Plan: run the stone-laying command through `plan` (for example {"command": "plan", "run": {"command": "pave", "id": "<face id>", "size": 1.3}}). It lays the stones without prongs or seats, reports them (centre, normal, size, cut) with the count per size, and leaves the model as it was.
2. Look at the map: `stone_map` draws the stones flat, coloured by size, with gaps and touching stones marked. Put it beside the reference picture: are the rows where the picture has them, are the sizes graded the same way, are there bare patches?
3. Change it: another `layout`, a `size_range`, different `fill_sizes`, a `within` curve that bounds the field, or edit the planned list itself (remove stones, change sizes).
4. Set it: `set_stones` with the planned list (or the edited one) places the stones, lays beads at their junctions (or reprongs them), cuts seats, takes out stones that cannot be held and reports what it left out.

Planned stones are plain data: `{"at": [x, y, z], "normal": [x, y, z], "size": 1.3}`; you can write them yourself from a picture's measurements as well.

What to look for on the stone map:

- rows: do the stones form the rows the picture shows (along a letter, round an outline, straight across)? If the picture's rows are straight and the map's are packed, use `layout` "rows" or "grid";
- sizes: the picture's biggest stones against the map's; a piece whose stones look small next to the picture needs a larger `size`, not more stones;
- edges: stones along the outline should follow it at an even distance; a ragged edge wants `outline_rows` or `settle_edges`;
- bare patches: a spot of gold bigger than a stone is a missed place for a gap stone (`fill_gaps`, smaller `fill_sizes`, or `gem_fit` by hand);
- touching stones: touching is allowed, overlapping is not, and a stone touching four neighbours leaves no room for beads.

Editing a plan by hand is allowed and often the quickest way: the planned list is plain JSON; remove the stones that sit wrong, move a few, change a size, then give the list to `set_stones`. It drops stones with no metal under them and reports them (`skipped`, `left_out_at`), so read its reply.

### Gold showing: judge a field by what shows from the front

`gold_showing` is the share of a paved face's area that shows metal rather than stone when seen from the front: 0.3 means 30 % gold. A customer sees it at once; iced pieces want it low (0.25 to 0.35), classic pavé a little higher.

- The `pave` result reports it with `largest_bare_mm` (the biggest bare patch); `checks` reports it for the whole piece.
- Layouts lower it: "packed" with `fill_gaps` and graded `fill_sizes` fills the spaces between the main stones; "mosaic" mixes sizes freely; "flooded" sets a row round the outline inside a wall, then a field.
- Fitting the piece to the stones lowers it more: `fit_size` lets the automatic layout scale the piece a little so that whole rows fit; a face a few tenths of a millimetre wider often takes another row.
- Gap beads (`gap_beads`) and point beads (`point_beads`) fill the larger gaps with metal beads, which read as part of the setting rather than bare gold.

## How pavé is laid out

The `pave` op and command fill an area of a face with stones and beads. The area is the faces you name (`faces`, `face_points`, or the op's `on` tier top), less a margin round their outline, cut to `within` curves and to the parts that face the way you ask (`facing`).

- Outline rows and a grid: "packed" (the default) lays `outline_rows` rows along the outline first (2 by default), then grows a packed field inwards, then fills the gaps with smaller stones (`fill_sizes`, or sizes derived down to `min_size`).
- Fitted rows in strokes: with `strokes` (the default when no size is given), "packed" plans graded rows along the strokes of a face (a letter's stroke, a band) with sizes between `stroke_sizes`, and fits the rows to the space (`fit_rows`).
- Single rows: a narrow band of a face takes one row of stones sized to its width (`bands` "row", up to `band_max`); "single" sets one row on the whole face.
- Fill sizes: the gap stones; keep them within two steps of the main size (1.3 with 1.1 and 0.9), or the field looks patchy.
- Concentric rows: "concentric" lays rows parallel to the outline all the way in; "rings" lays rings round an axis (domes, balls, round faces), with `center` and `axis`.
- Rows round outlines and on walls: `pave_sides` sets rows down a tier's side walls; `pave_band` sets rows on a ring band's outside.
- Other ops' stones: pavé keeps clear of stones already in the model (`avoid_overlap`), so set the big stones first and pave round them.
- Prongs: shared beads between neighbouring stones, `grips` (4 by default, at least 3) round each stone, one bead size for the field (`even`) unless you give `diameter` or `ratio`; `prongs` false sets none (for planning or a later `reprong`).
- How proud stones sit: `girdle_depth` -0.05 puts the girdle a little above the face; 0 sinks it to the face. Seats are cut under every stone (`seats`).
- "auto" tries several layouts and sizes within `size_range` and keeps the one with the least gold showing that holds every stone; its result lists what it `tried` and what it `chose`.

Choosing a layout:

| The face | Layout |
|---|---|
| Letters and narrow strokes | "packed" with strokes (the default), or `set_rows` for one row per stroke |
| A wide plate or a heart | "packed", or "auto" to let the command try |
| A rectangle or a bar | "grid" (with `edge_row`) or "rows" |
| A round face, a dome, a ball | "rings" or "concentric" |
| A face with a border you want kept clean | "flooded" (a row round the outline inside a wall, then the field) |
| Mixed sizes on purpose (a mosaic look) | "mosaic" |
| A strip one stone wide | "single" |

Read the reply: `by_size` (how many stones of each size), `coverage` and `gold_showing`, `largest_bare_mm`, `dropped_for_overlap`, `prongs_per_stone` and `support` (how many stones are held, and which are not). A field with stones not held needs `reprong` or a smaller bead `clearance`; one with many dropped stones needs a smaller size or more margin to the wall next to it.

## Recipes that work

Start from these. Sizes are for a pendant about 25 to 30 mm tall unless said otherwise.

Iced block letters (an initial or a short name, stones on top and down the walls):

```json
{"name": "initial", "metal": "14k_yellow", "ops": [
  {"id": "txt", "op": "text", "text": "AJ", "height": 30, "tracking": -1},
  {"id": "base", "op": "tier", "profile": "txt", "offset": 1.5, "thickness": 3.0, "hollow": {"wall": 0.8, "top": 1.0}},
  {"id": "top", "op": "tier", "profile": "txt", "offset": -0.3, "on": "base", "thickness": 1.8, "rim": {"width": 0.45, "height": 0.35}},
  {"id": "p1", "op": "pave", "on": "top", "size": 1.3, "fill_sizes": [1.1, 0.9]},
  {"id": "p2", "op": "pave", "on": "base", "size": 1.1, "fill_sizes": [0.9]},
  {"id": "s1", "op": "pave_sides", "of": "base", "size": 1.1},
  {"id": "bail", "op": "bail", "on": "base", "inner_diameter": 5, "width": 4.5, "pave": {"size": 1.1}},
  {"id": "back", "op": "gallery", "of": "base"}]}
```

Shape pendants (heart, star, cross, circle): a `shape` with `type` and `width`, a `tier` with `hollow`, `pave` on its top, a `bail`. A star: `type` "star", `sides` 5, `inner_ratio` 0.5, `corner_radius` 0.6.

Script names: a `text` in a script font with `tracking` negative until the letters touch, a base tier from the text grown by 1.0 mm, the letters as a thin tier on it; no pavé on thin strokes, or one row with `stones_along`.

Logos: `svg_path` with the logo's path data, scaled with `transform`, as a tier; pavé on the wide parts only, with `within`.

Pieces from a photo or sketch: `image_outline` with the picture and its scale, then as a shape pendant. Check the outline with `model_compare` before adding stones.

Pavé crosses: a `shape` of `type` "cross" (its `bar_width` sets the arms), a tier, `pave` on it; by command, `pave` with `layout` "rows" makes the rows run along each arm.

Open hearts: a `shape` of `type` "heart" and an `offset` of it inwards by the frame width, `boolean` difference, a tier; `stones_along` the frame.

Galleries: `gallery` `of` a tier puts a pierced plate (honeycomb or round cells) under it; use it under every paved tier that is not hollow, so light reaches the stones.

Bails: `bail` `on` the top tier; give `inner_diameter` for the chain and `width`; `pave` {`size`} sets stones on its front.

Picture pendants: `relief` from the picture (a face, a pet) with a frame tier round it.

A name pendant (letters joined on a base, no stones):

```json
{"name": "name pendant", "metal": "14k_yellow", "ops": [
  {"id": "txt", "op": "text", "text": "Mia", "height": 12, "tracking": -1.2},
  {"id": "base", "op": "tier", "profile": "txt", "offset": 1.2, "thickness": 1.4},
  {"id": "top", "op": "tier", "profile": "txt", "on": "base", "thickness": 0.8}]}
```

A hollow heart charm (a light piece that still casts):

```json
{"name": "hollow heart", "metal": "18k_rose", "ops": [
  {"id": "outline", "op": "shape", "type": "heart", "width": 18, "height": 16, "cusp": 0.18, "point_radius": 0.6},
  {"id": "body", "op": "tier", "profile": "outline", "thickness": 3.0, "hollow": {"wall": 0.8, "top": 1.0}}]}
```

A star on posts over a disc (two layers cast apart):

```json
{"name": "star on posts", "metal": "silver_925", "ops": [
  {"id": "disc", "op": "shape", "type": "circle", "width": 22},
  {"id": "base", "op": "tier", "profile": "disc", "thickness": 1.5},
  {"id": "star", "op": "shape", "type": "star", "width": 16, "sides": 5, "inner_ratio": 0.5, "corner_radius": 0.6},
  {"id": "top", "op": "tier", "profile": "star", "on": "base", "thickness": 1.2, "mount": "posts", "standoff": 0.8, "post_diameter": 1.0}]}
```

Stud earrings: a `head` with four claws on a round of 3 to 5 mm, an `earring_post` under it (`direction` down the back, 10 mm long, 0.9 mm thick, notched) and an `earring_back` (butterfly) cast apart. Build it by command: place the stone with `gem`, `head` round it, then the post and the back.

Initial charms on a chain: a single letter in a bold font, 12 to 15 mm tall, a tier 1.5 mm thick, pavé 1.0 to 1.1 mm, a small bail (`inner_diameter` 3.5).

Bar necklaces: a `shape` of `type` "rect", 30 × 5 mm, with `corner_radius` 0.5, a tier 1.2 mm, `stones_along` one row down its middle or a name engraved (`text` cut with `difference` by command), jump rings at both ends.

Tennis bracelets and line pieces: `cup_row` along a curve (each stone in its own cup with claws), or `gems_along_curve` with `spread` false and `prongs` with `share` true.

Halo rings and solitaires:

```json
{"name": "solitaire ring", "metal": "18k_white", "ops": [
  {"id": "shank", "op": "ring_shank", "size": 7, "width": 2.2, "width_top": 2.8, "thickness": 1.6, "thickness_top": 1.9},
  {"id": "head", "op": "head", "on": "shank", "size": 6.5, "height": 3.2},
  {"id": "halo", "op": "halo", "around": "head", "size": 1.1},
  {"id": "right", "op": "pave_band", "on": "shank", "size": 1.2, "arc": [42, 110]},
  {"id": "left", "op": "pave_band", "on": "shank", "size": 1.2, "arc": [-110, -42]}]}
```

A pavé cross:

```json
{"name": "pave cross", "metal": "14k_white", "ops": [
  {"id": "cross", "op": "shape", "type": "cross", "width": 20, "height": 30, "bar_width": 8, "corner_radius": 0.5},
  {"id": "body", "op": "tier", "profile": "cross", "thickness": 2.2, "hollow": {"wall": 0.8, "top": 1.0}},
  {"id": "stones", "op": "pave", "on": "body", "size": 1.5},
  {"id": "bail", "op": "bail", "on": "body", "inner_diameter": 4}]}
```

Check each op's keys with `vorlik_ops` before you rely on them: the names above are the common ones, and a misspelt key is only a warning, so a wrong name silently keeps its default.

Eternity bands: a `ring_shank` with `dome` 0 and `pave_band` all the way round with `setting` "channel".

Hidden halos: a `halo` with `style` "hidden": a collar of stones under the centre stone's girdle that shows only from the side.

Signets: a `shape` ellipse as a tier with `z` at the band's top, `conform` {`shank`}, pavé on its top and `pave_sides` down its walls.

## Reading problems

| You see | What to change |
|---|---|
| warning "unknown parameter 'x' ignored" | the key is misspelt or belongs to another op; look it up with `vorlik_ops` |
| warning "region is empty" | the outline has no area: a text with no glyphs in that font, an offset that swallowed the shape, a boolean with nothing left |
| stones skipped or "dropped for overlap" | the area is too small for the size: a smaller `size`, `fill_sizes`, or less `margin` |
| stone_spacing fails | stones overlap: more `gap`, or a layout that does not pack so tightly; after hand edits, `slide_stones` apart |
| prongs_per_stone warns | some stones have fewer than 3 beads (2 facing): `reprong` them, or give the field more `grips` |
| prong_diameter fails | beads too thin: `prongs` {`diameter`} or `ratio` larger, `look` "bold" |
| prong_access fails | a bead cannot be reached (under a higher tier, too close to a wall): more `standoff`, a larger margin |
| min_wall fails | a hollow wall, gallery or bail too thin: raise `wall`, `thickness` or the bail's `wire` |
| one_piece fails | parts do not touch: grow the base (`offset`), negative `tracking`, or join with `union`; name separate castings with `part` |
| production_watertight fails | a body is open: an open curve extruded, a surface not closed, a boolean that left slivers; `cap_holes`, `join_surfaces`, or rebuild the part |
| layer_clearance fails | the upper layer sits on stones or beads of the lower: more `standoff` |
| seat_cutters warns | stones without seats: `seats` true, or the `seats` command |
| gold_showing high | see "Gold showing": other layout, fill sizes, fitting the piece |
| a model command answers "missing 'x' (...)" | the field is required; the message says what to give |
| "'x' must be ..." from a model command | the value is out of range or of the wrong type: numbers as JSON numbers, flags as true or false |
| "unknown command 'x'" | the name is misspelt; `commands` lists every name |
| a boolean fails or leaves pieces | an input is not closed, or faces coincide: `measure` the inputs, move a cutter by 0.01 mm, union in smaller groups |
| a fillet fails | the radius is larger than the edge allows; a smaller radius, or fillet before the cuts |
| follow says stones were detached | a stone moved off its surface: move it back, or `gem_fit` a new one there |
| not_held after an edit | `reprong` the stones it names |
| the piece is the wrong size | the report's size_mm against the brief; change `height` of the text or `width` of the shape, not the tier thickness |
)guide";

}  // namespace vorlik::guide
