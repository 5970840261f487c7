// The texts of the model command reference. Each row names the fields a
// command takes (defaults and limits in brackets), then "→" and its result.
#include <array>

#include "apps/vorlik/model_commands.h"

namespace vorlik {

namespace commands {

namespace {

// The group labels are named constants so that a misspelled group fails to compile; the same slip
// in a repeated literal would quietly start a group of its own. Each view points at a string
// literal, which lives as long as the program, so rows can copy the view freely. The Curves rows
// form one stretch at the head of the table. Their limits can depend on a flag or on the input:
// polyline accepts two points, but three once closed is true, and curve lowers its degree to fit,
// so three control points with the default degree 3 give a curve of degree 2.
constexpr std::string_view kCurves = "Curves";
// The Solids rows stand in three stretches: emboss to relief, blob to hull, and box to cap_holes.
// Many of these commands consume their input: union, difference, shell and the edge commands
// delete the bodies they were given unless keep is true, so an id used before the call may be gone
// after it. split_body is mixed, because its cutters stay while its bodies go. Some defaults
// follow from other fields: a stud of length 2 and width 1.5 gets height 0.6 × 2 = 1.2, and one
// given no sizes gets 0.6 × 1.0 = 0.6.
constexpr std::string_view kSolids = "Solids";
// Two rows share this group, and they work as a pair: sculpt_commands returns the ops with their
// parameters, and sculpt runs a list of them in order. Those ops are a vocabulary of their own,
// passed inside the ops field, so a new op is described through sculpt_commands and not by a row
// in this table. The results field keeps one entry per op, so three ops give three results.
// Leaving out id is allowed and changes the meaning: the ops then build a new object instead of
// reshaping an existing one.
constexpr std::string_view kSculpt = "Sculpt";
// The Curve editing rows run from control_points to reverse, with curve_points standing apart
// among the Queries. Several names have a sibling for bodies or surfaces in another group, so the
// wording must keep them apart: fillet and chamfer take two curves while fillet_edges and
// chamfer_edges take a body, and the same goes for split and split_body, offset and
// offset_surface. Results differ in kind as well. rebuild and reverse return no fields of their
// own and report the curves under changed, whereas trim and split list the original curve first,
// holding the first piece, and then any new piece.
constexpr std::string_view kCurveEditing = "Curve editing";
// The Surfaces rows form one stretch, from extrude to planar_surface. What they make can still be
// a solid: extrude and revolve cap by default, while loft, sweep and sweep_two_rails leave their
// ends open unless cap is true, and offset_surface thickens only with solid true. The keep
// convention says extrude, revolve, loft and sweep leave their input curves in the model, the
// opposite of the booleans. join_surfaces is labelled Solids although it takes surfaces, so look
// for it there.
constexpr std::string_view kSurfaces = "Surfaces";
// The Transforms rows run from move to orient_on_surface. The default of copy is not the same
// throughout: move, rotate, scale and transform act in place, while mirror makes a copy unless
// copy is false. A caller therefore has to expect copies to be empty after a plain move and filled
// after a plain mirror. The polar count includes the original, so count 4 leaves the original and
// three new copies. Stones on a transformed surface come along under the follow convention, which
// is why these rows do not describe it themselves.
constexpr std::string_view kTransforms = "Transforms";
constexpr std::string_view kJewelry = "Jewelry";
// The Deformers rows run from bend to cage_deform. The last two are used in turn: cage_points
// reports the control points without making an undo step, and cage_deform takes the same cage
// fields with new positions. The cage must be described alike in both calls, or the positions
// belong to another grid. With the default counts [4,4,4] there are 4 × 4 × 4 = 64 control points,
// and the points field wants all 64; moves names just the ones that shift, by single index or by
// [i,j,k].
constexpr std::string_view kDeformers = "Deformers";
// The Objects rows return empty braces, meaning no fields of their own: the touched ids come back
// under removed for delete and under changed for the others, as the result convention lays down.
// What happens without ids differs within the pairs. hide and lock require them, so a forgotten
// field cannot blank or freeze the whole model, while show and unlock without ids apply to every
// object. Keep that difference in the text when editing these rows, because a caller has no other
// hint of it here.
constexpr std::string_view kObjects = "Objects";
// The Layers rows carry an order of calls. layer_delete refuses the current layer, so to remove
// that one, first make another layer current with layer_set and current true, then delete.
// Deleting takes the layer's objects with it but leaves its child layers, so a caller who wants to
// keep the objects must move them beforehand with set and its layer field. layer_add wants a name
// the model does not have yet, and returns the index, which the layer convention accepts wherever
// a layer is named, along with its name or id.
constexpr std::string_view kLayers = "Layers";
// This group mixes both directions, and they differ in undo. The inserting rows add to the model,
// so each call is an undo step; export_glb and export_stl write a file and make none.
// insert_recipe adds by default, so running it twice with the same tag leaves two sets of objects;
// replace true first deletes what the earlier insert with that tag made. Because the default tag
// is shared, recipes inserted without a tag also replace one another then. export_stl in its
// default casting quality takes closed metal solids only, so open objects stay out of that file.
constexpr std::string_view kInsertExport = "Insert and export";
// The Queries rows run from list to commands, interrupted by curve_points. The label is a heading
// for readers and must not be used to decide whether a call changes the model: section with add
// true adds its curves, while cage_points, control_points and gem_info change nothing and stand
// under other headings. The result convention and the notes in the rows settle that question.
// Defaults of ids vary too: section and thickness fall back to all shown metal, whereas info and
// measure need ids.
constexpr std::string_view kQueries = "Queries";
// The two History rows close the table and belong together. A caller reads mark from history, runs
// its commands, then passes that mark to merge_undo as since. If three commands changed the model
// in between, three steps are merged, merged is 3 and one undo takes all of them back. Queries
// made in between do not count, having no undo step. On a model with no undo steps mark is 0, and
// merging since 0 covers everything made from then on.
constexpr std::string_view kHistory = "History";

// Table order: the model lists its commands by family, so a group's rows
// stand in several stretches.
constexpr std::array kRows{
    CommandRow{"point", kCurves, "at [x,y,z] (required). Optional layer, name → {id}"},
    CommandRow{"line", kCurves, "from, to (points, required; not the same point). Optional layer, name → {id}"},
    CommandRow{"polyline", kCurves,
               "points (at least 2); closed (default false; needs 3+ points). Optional layer, name → {id}"},
    CommandRow{"rectangle", kCurves,
               "corner, opposite (points; the rectangle lies in the plane at corner and must have area). Optional "
               "plane, layer, name → {id}"},
    CommandRow{"circle", kCurves,
               "center + radius (>0) (no diameter or 3-point form; use arc with points for 3 points). Optional plane "
               "{x,y} (normal = x×y; origin is the center), layer, name → {id}"},
    CommandRow{"arc", kCurves,
               "Either points [start, on the arc, end] (not in a line), or center, start, end (counter-clockwise about "
               "the plane's normal; end fixes only the direction). Optional plane, layer, name → {id}"},
    CommandRow{"ellipse", kCurves,
               "center, x_radius, y_radius (>0); angle (degrees, turns the axes about the normal). Optional plane, "
               "layer, name → {id}"},
    CommandRow{"polygon", kCurves,
               "center, corner (the first vertex); sides (3-1000, default 6). Optional plane, layer, name → {id}"},
    CommandRow{"curve_through", kCurves,
               "points (at least 2, the curve passes through them); closed (default false). Optional layer, name → "
               "{id}"},
    CommandRow{"curve", kCurves,
               "points (control points, at least 2); degree (1-11, default 3, lowered to fit the points); closed "
               "(default false). Optional layer, name → {id}"},
    CommandRow{"text", kCurves,
               "text (required); height (default 5); font (default Arial Black; a name or a font file); align (default "
               "center); tracking (0); line_spacing (1); at (block text centre); plane; or along (a curve id) with fit "
               "(false), start (mm), flip (false), offset (0) → {ids (outline curves), font, letters (along a curve)}"},
    CommandRow{"trace_image", kCurves,
               "path (picture, required) and one of width, height or pixel_mm for the scale; threshold (40); min_hole "
               "(0.4); tolerance (0.012); background (auto); pieces (largest); fill, smooth (false); fair, clean, bridge "
               "(0); straight; color_tolerance (60); origin; crop, erase, color, exclude_color, seed, mend, symmetric; "
               "unwrap → {ids (the traced curves), width, height, holes, cleaned, pieces, points, pixel_mm, image, "
               "upscale, background, palette}"},
    CommandRow{"emboss", kSolids,
               "id (the solid, required); image (picture, required); width (mm, required); depth (mm, required, "
               "negative sinks); height (from the picture's aspect); direction (0,0,1); at (origin); x; resolution; "
               "max_angle (75); invert, through, keep (false); smooth (2) → {id, ids, triangles, volume_mm3, bbox, "
               "moved_vertices, resolution}"},
    CommandRow{"texture", kSolids,
               "id (the solid, required); pattern (hammered, sandblast, florentine or lines; default hammered); facing "
               "(outside, direction or all); axis (Y); center; direction (Z); across; seed (1); max_triangles "
               "(1500000); keep (false) → {id, ids, pattern, moved_vertices, resolution, triangles, volume_mm3, note}"},
    CommandRow{"relief", kSolids,
               "image (picture, required); width (mm, required); height (from the aspect); depth (1); base (0.5); mask "
               "(auto, none or a closed curve id); crop; at; plane; resolution; invert (false); threshold (24); smooth "
               "(2); hollow (0, or at least 0.3 mm); rim → {id, ids, width, height, depth, base, triangles, volume_mm3, "
               "bbox}"},
    CommandRow{"sculpt", kSculpt,
               "id (the object to sculpt; without it the ops make a new object); ops (sculpt commands from "
               "sculpt_commands, in order); voxel (mm); remesh; name; layer → {id, results (one per op), volume_mm3, "
               "closed, triangles}"},
    CommandRow{"sculpt_commands", kSculpt, "The sculpt ops `sculpt` takes, with their parameters → {commands}"},
    CommandRow{"blob", kSolids,
               "parts (required): tubes {curve, radius, end_radius}, spheres {sphere: center, radius}, ellipsoids "
               "{ellipsoid: center, radii [a,b,c], x, y}, each with optional blend and cut (false); blend (mm, smooth "
               "join); resolution (mm) → {id, ids, parts, blend, resolution, triangles, volume_mm3}"},
    CommandRow{"polyhedron", kSolids,
               "vertices (at least 4 points); faces (lists of vertex indices from 0, each a flat polygon, "
               "counter-clockwise seen from outside) → {id, ids, faces (triangles), volume_mm3}"},
    CommandRow{"hull", kSolids,
               "points and/or ids (objects whose surfaces are wrapped) → {id, ids, faces (triangles), volume_mm3}"},
    CommandRow{"control_points", kCurveEditing,
               "id (a curve) → {ok, id, kind (line, polyline or nurbs), points, weights, degree, closed, periodic}. "
               "Not an undo step"},
    CommandRow{"move_points", kCurveEditing,
               "id; either moves [{index, to}] or indices [..] with by [dx,dy,dz] (moves wins) → {id} (the curve "
               "changed in place)"},
    CommandRow{"insert_point", kCurveEditing,
               "id; t (a curve parameter) or at (a point; the closest curve point is used) → {id} (the shape kept)"},
    CommandRow{"remove_point", kCurveEditing, "id; index (the edit point to remove) → {id}"},
    CommandRow{"offset", kCurveEditing,
               "ids (or id); distance (required unless side is a point); side (a point, inward or outward); corners "
               "(sharp or round; default sharp); plane; tolerance → {ids, id (when one curve was made)}"},
    CommandRow{"fillet", kCurveEditing,
               "ids (two curves); radius (default 1); trim (default true); join (default false); picks (a point on "
               "the part of each curve to keep); plane; layer, name → {id (the corner arc, or the joined curve)}"},
    CommandRow{"chamfer", kCurveEditing,
               "ids (two curves); distances [first, second] or distance (default 1); trim (default true); join "
               "(default false); picks; plane; layer, name → {id (the corner line, or the joined curve)}"},
    CommandRow{"trim", kCurveEditing,
               "id; cutters (curve ids), at (points) or params; pick (a point on the span to remove, required) → {ids "
               "(the curve first, then a second piece when one was made)}"},
    CommandRow{"split", kCurveEditing,
               "id; cutters (curve ids), at (points) or params → {ids (the curve holds the first piece, then the "
               "others)}"},
    CommandRow{"extend", kCurveEditing,
               "id; end (start, end or both; default end) or near (a point: the nearer end); kind (line or smooth; "
               "default line); length (mm) or to (boundary curve ids) → {id}"},
    CommandRow{"curve_fit", kCurveEditing,
               "points (at least 3); tolerance (default 0.05); max_points (4-60, default 12); closed (default false); "
               "corners (point indices that stay sharp); plane; layer, name → {id, control_points, max_deviation, "
               "within_tolerance, inflections, curvature_peaks, runs, warning (when not within tolerance)}"},
    CommandRow{"stroke", kCurveEditing,
               "ids (or id; centre lines); width (mm), start_width and end_width (a taper) or widths [[t, width], ...]; "
               "ends (square or round, or [first, last]); corners (sharp or round); plane; layer, name; thickness "
               "(mm: a solid stroke, with union (true), round, direction, keep_outline (false)) → {ids, id (when one), "
               "strokes, width, ends}"},
    CommandRow{"join", kCurveEditing,
               "ids (at least 2 curves); tolerance (default 0.01) → {id (the first joined curve), ids}"},
    CommandRow{"explode", kCurveEditing, "ids → {ids (all the pieces)}"},
    CommandRow{"rebuild", kCurveEditing, "ids (or id); points (default 10); degree (default 3) → {} (changed)"},
    CommandRow{"blend", kCurveEditing,
               "ids (two curves; the same twice is allowed); ends ([start|end, start|end]) or picks (two points); "
               "continuity (position, tangent or curvature); bulge (1, or [first, second]); layer, name → {id}"},
    CommandRow{"pull", kCurveEditing,
               "on (a mesh, surface or solid, required); ids (curves, required); offset (mm along the normal, default "
               "0); spacing (default 0.5, at least 0.02) → {ids (the pulled curves)}"},
    CommandRow{"project", kCurveEditing,
               "ids; plane (default world XY); copy (default true; false flattens the curves in place) → {ids}"},
    CommandRow{"curve_boolean", kCurveEditing,
               "ids (at least 2 closed curves in one plane); operation (union, difference (the first minus the others) "
               "or intersection; default union); round (mm, default 0); round_corners (inside or outside); keep "
               "(default false); plane → {ids, rounded, left_sharp}"},
    CommandRow{"reverse", kCurveEditing, "ids → {} (changed: each curve runs the other way)"},
    CommandRow{"extrude", kSurfaces,
               "ids (profiles, required); direction (default [0,0,1]) and distance, or along (a path curve id); cap "
               "(default true); taper (degrees); both_sides (false); bevel, bevel_height (mm, a bevelled top). Optional "
               "layer, name → {id, ids, bevel_angle (bevelled)}"},
    CommandRow{"revolve", kSurfaces,
               "ids (profiles); axis_start, axis_end (points, required); start_angle (0); angle (default 360); cap "
               "(default true: flat openings are capped) → {id, ids; open (profiles left open) and note when they are "
               "not flat}"},
    CommandRow{"rail_revolve", kSurfaces,
               "profile (a curve id), rail (a curve id), axis_start, axis_end (all required); scale_height (default "
               "false) → {id, ids}"},
    CommandRow{"loft", kSurfaces,
               "ids (at least 2 sections, in order); closed, cap, ruled (default false) → {id, ids}"},
    CommandRow{"sweep", kSurfaces,
               "rail (a curve id, required); profiles (or ids; curves); cap (default false); frame (default "
               "corrected) → {id, ids}"},
    CommandRow{"sweep_two_rails", kSurfaces,
               "rails (two curve ids); profiles (or ids; curves); cap (default false); keep_height (default false) → "
               "{id, ids}"},
    CommandRow{"network_surface", kSurfaces, "ids (at least 3 curves crossing each other) → {id, ids}"},
    CommandRow{"patch", kSurfaces,
               "ids (the boundary curves); through (objects the patch must pass through, optional) → {id, ids}"},
    CommandRow{"blend_surface", kSurfaces,
               "a, b ({id, edge: n} or {id, point: [x,y,z]}, required); continuity (default tangent); bulge (1, or "
               "[a, b]) → {id, ids}"},
    CommandRow{"offset_surface", kSurfaces,
               "ids; distance (mm, required); solid (default false: thicken into a solid) → {id, ids}"},
    CommandRow{"planar_surface", kSurfaces, "ids (closed planar curves; inner ones become holes) → {id, ids}"},
    CommandRow{"box", kSolids,
               "corner (required) and size [length, width, height], or opposite (+ height). Optional plane, axis, "
               "layer, name → {id, ids}"},
    CommandRow{"cylinder", kSolids,
               "center (of the base), radius, height (required). Optional plane, axis, layer, name → {id, ids}"},
    CommandRow{"cone", kSolids,
               "center (of the base), radius, height (required); top_radius (default 0: pointed). Optional plane, axis, "
               "layer, name → {id, ids}"},
    CommandRow{"sphere", kSolids, "center, radius (required). Optional layer, name → {id, ids}"},
    CommandRow{"torus", kSolids,
               "center, major_radius (the ring), minor_radius (the tube) (required). Optional plane, axis, layer, name "
               "→ {id, ids}"},
    CommandRow{"stud", kSolids,
               "at (required); normal (+Z); x; rotate (0); length (1.0), width (= length), height (0.6 × the larger); "
               "embed (0.1); base (diamond, rect or round; default diamond); apex [0,0]; around {count, center, axis, "
               "phase} → {id, ids}"},
    CommandRow{"pipe", kSolids,
               "ids (curves); radius (required); end_radius (default radius); cap (default true) → {id, ids}"},
    CommandRow{"union", kSolids,
               "ids (at least 2 bodies); round (mm, fillet along the seams; default 0); keep (false) → {id, ids}"},
    CommandRow{"rim", kSolids,
               "ids (outline curves); holes (curves cut from the floor); width (0.4); height (1.0); floor (0); outward "
               "(false); direction; tolerance → {id, ids}"},
    CommandRow{"difference", kSolids,
               "ids (bodies, each cut separately); cutters (required); keep (false) → {id, ids}"},
    CommandRow{"intersection", kSolids, "ids; cutters (optional); keep (false) → {id, ids}"},
    CommandRow{"split_body", kSolids,
               "ids (bodies); cutters (required, kept); keep (false) → {id, ids (the pieces)}"},
    CommandRow{"fillet_edges", kSolids,
               "id (the body); radius (required); edges (indices or \"all\") or edge_points (points near the "
               "edges); keep (false) → {id, ids}"},
    CommandRow{"chamfer_edges", kSolids,
               "id (the body); distance (required); edges (indices or \"all\") or edge_points; keep (false) → {id, "
               "ids}"},
    CommandRow{"shell", kSolids,
               "id (a closed solid); thickness (required); faces (indices) or face_points (the openings); outward "
               "(false); keep (false) → {id, ids}"},
    CommandRow{"interlace", kSolids,
               "ids (closed centre lines, one per band); width (2.0) or widths; thickness (2.0); gap (0.12); drop; "
               "pattern (alternate or first_over); rail (0: no channel); channel_depth (0.6); tolerance → {id, ids, "
               "crossings, rows, alternating, note}"},
    CommandRow{"carve", kSolids,
               "id (the body); curves (closed outlines of the field and its islands); rim (0.45); depth (0.6); "
               "direction; tolerance → {id, ids, loops, floor; note when a field outline is too narrow}"},
    CommandRow{"join_surfaces", kSolids, "ids (at least 2 surfaces); tolerance (0.01); keep (false) → {id, ids}"},
    CommandRow{"cap_holes", kSolids, "ids (bodies with planar holes); keep (false) → {id, ids}"},
    CommandRow{"move", kTransforms,
               "ids; by [dx,dy,dz] (required); copy (false); settings (true: loose prongs come along) → {copies} "
               "(empty when moved)"},
    CommandRow{"copy", kTransforms, "ids; by [dx,dy,dz] (required) → {copies (new ids in the order of ids)}"},
    CommandRow{"rotate", kTransforms,
               "ids; center (required); angle (degrees, required); axis (default Z); copy (false); settings (true) → "
               "{copies}"},
    CommandRow{"scale", kTransforms,
               "ids; center (required); factor (not 0) or factors [x,y,z] along the plane's axes; plane; copy (false) "
               "→ {copies}"},
    CommandRow{"mirror", kTransforms,
               "ids; point, normal (required); copy (default true); settings (true) → {copies}"},
    CommandRow{"transform", kTransforms, "ids; matrix (16 numbers, row-major); copy (false) → {copies}"},
    CommandRow{"array_grid", kTransforms,
               "ids; counts [x,y] or [x,y,z] (each at least 1); spacing [sx,sy(,sz)] (required); plane → {ids (the "
               "copies)}"},
    CommandRow{"array_polar", kTransforms,
               "ids; center (required); count (2-10000, the original counted); angle (default 360); axis (default the "
               "plane's normal); plane → {ids}"},
    CommandRow{"array_curve", kTransforms,
               "ids; curve (the path, not one of the objects); spacing (mm) or count (at least 1); base (point on the "
               "objects put on the curve's start); orient (default true) → {ids}"},
    CommandRow{"array_surface", kTransforms,
               "ids; surface (id); counts [u,v] (at most 10000 places); face or near; base; base_plane; orient (true); "
               "angle (0); scale (1); flip (false) → {ids, placed [{point, normal}]}"},
    CommandRow{"orient_on_surface", kTransforms,
               "ids; surface (id); points (where copies go, snapped to the surface); base; base_plane; orient (true); "
               "angle (0); scale (1); flip (false) → {ids, placed}"},
    CommandRow{"ring_size", kJewelry,
               "ids (the band); center ([0,0,0]); axis ([0,1,0]); top ([0,0,1]); with no target it measures; a target: "
               "inner_diameter, size_eu, size_uk (N or N 1/2) or size (US); keep (degrees kept at the top); "
               "tolerance; copy → {was, now, kept_deg, summary} or the measured {inner_diameter, size_us, size_eu, "
               "size_uk}"},
    CommandRow{"bend", kDeformers,
               "ids; axis_start, axis_end (required); angle (degrees) or through (a point); direction; tolerance "
               "(0.005); copy (false); preview → {ids}"},
    CommandRow{"twist", kDeformers,
               "ids; axis_start, axis_end, angle (degrees, required); infinite (false); tolerance (at most 0.1); copy → "
               "{ids}"},
    CommandRow{"taper", kDeformers,
               "ids; axis_start, axis_end; end_factor (required); start_factor (1); flat (false); infinite (false); "
               "direction; tolerance; copy → {ids}"},
    CommandRow{"flow", kDeformers,
               "ids; target (curve id, required); base (curve id) or base_line (two points); stretch (false); rotate "
               "(degrees, 0); tolerance; copy → {ids}"},
    CommandRow{"cage_points", kDeformers,
               "ids (optional, the box fits round them); cage {counts [4,4,4] (2-16), degrees [3,3,3], plane, size, "
               "origin, x, y, padding} → {origin, x, y, size, counts, degrees, points}. Not an undo step"},
    CommandRow{"cage_deform", kDeformers,
               "ids (required); the cage as for cage_points; points (every control point) or moves [{index: n or "
               "[i,j,k], to or by}]; tolerance; copy → {ids}"},
    CommandRow{"delete", kObjects, "ids (required) → {} (removed)"},
    CommandRow{"hide", kObjects, "ids (required) → {} (changed)"},
    CommandRow{"show", kObjects, "ids (default every object) → {} (changed)"},
    CommandRow{"lock", kObjects, "ids (required) → {} (changed)"},
    CommandRow{"unlock", kObjects, "ids (default every object) → {} (changed)"},
    CommandRow{"set", kObjects,
               "ids (required); any of layer, name, metal (an alloy key, e.g. 18k_yellow), part (cast apart under this "
               "name), color [r,g,b] → {} (changed)"},
    CommandRow{"layer_add", kLayers,
               "name (required; a name the model does not have); color [r,g,b]; parent (a layer); current (false) → "
               "{layer (its index)}"},
    CommandRow{"layer_set", kLayers,
               "layer (required); name; color; visible; locked; current (true makes it the current layer) → {}"},
    CommandRow{"layer_delete", kLayers,
               "layer (required; not the current layer); its objects are deleted with it, its child layers stay → {}"},
    CommandRow{"layers", kLayers,
               "No fields → {ok, layers [{index, id, name, color, visible, locked, current, objects, parent}]}"},
    CommandRow{"insert_recipe", kInsertExport,
               "recipe (a recipe object or its JSON text, required); base_dir (for the recipe's files); tag (default "
               "recipe); replace (default false: true first deletes what an earlier insert with this tag made) → {tag, "
               "build {report, warnings, ...}}"},
    CommandRow{"import_mesh", kInsertExport,
               "path (.stl or .obj, required); scale (>0, default 1); layer; name (default the file's stem) → {id, "
               "ids, triangles, closed}"},
    CommandRow{"insert_file", kInsertExport,
               "path (a .3dm, required): its objects, layers and blocks are added to the model → {path}"},
    CommandRow{"export_glb", kInsertExport, "path (required) → {ok, path, meshes, placements}. Not an undo step"},
    CommandRow{"export_stl", kInsertExport,
               "path (required); ids (default the whole piece); quality (casting or display; default casting: closed "
               "metal solids only) → {ok, path, triangles}. Not an undo step"},
    CommandRow{"list", kQueries,
               "No fields → {ok, objects [{id, type, name, layer, layer_name, hidden, locked, bbox, ...}]}"},
    CommandRow{"info", kQueries,
               "ids (required) → {ok, objects [..]}: each with id, type, name, layer, hidden, locked, color, metal, "
               "holds, on, holder, setting, bbox, and for curves length, closed, degree, center, radius"},
    CommandRow{"report", kQueries,
               "No fields → {ok, report (the document report as vorlik report gives it: stones, metal, volume, "
               "weight_grams, ..., with size_mm of what is shown)}. Not an undo step"},
    CommandRow{"closest_point", kQueries,
               "id (a curve); to (a point, required) → {ok, id, point, t, distance, length_before}"},
    CommandRow{"curve_points", kCurveEditing,
               "id (a curve); count or spacing (mm, default 0.1) → {ok, id, points, length, closed}. Not an undo step"},
    CommandRow{"intersect", kQueries, "ids (exactly two curves) → {ok, points (the crossings)}"},
    CommandRow{"measure", kQueries,
               "ids (at least 1) → {ok, objects [{id, closed, valid, volume, area, solids, faces, edges, naked_edges}], "
               "volume (the total)}"},
    CommandRow{"clearance", kQueries,
               "a (id or ids, required); b (default every other shown metal object); within (5); mark (false) → {ok, "
               "gap, a_point, b_point, touching, overlap_mm3, overlap, at, detail, summary, mark}"},
    CommandRow{"section", kQueries,
               "x, y or z (a number) or plane {origin, normal}; ids (default all shown metal); gems (false); add "
               "(false: true adds the section curves); layer → {ok, loops, area, plane, summary, ids, id}"},
    CommandRow{"thickness", kQueries,
               "ids (default all shown metal); min (0.4); mark (false) → {ok, min, thinnest, at, thin_area, "
               "thin_regions, regions, open_objects, marks, summary}"},
    CommandRow{"commands", kQueries, "No fields → {ok, commands: [names]}"},
    CommandRow{"gem_cuts", kJewelry,
               "No fields → {ok, cuts [{cut, ratio, outline, crown, girdle, pavilion, depth}]}. Not an undo step"},
    CommandRow{"gem", kJewelry,
               "at (required) or stones [{at, cut, size, ...}]; cut (round); size (mm) or carats; ratio; length; kind "
               "(diamond); on (the metal it is set into); normal; x; rotate (0); lift (0); girdle_depth (0.12); snap "
               "(true); gap (0.05); clash_gap (0); avoid_overlap (true); name; layer (Gems); dry_run → {id, ids, "
               "skipped, touching}"},
    CommandRow{"gems_along_curve", kJewelry,
               "curve (required); size (mm or fill), carats, or sizes [..], start_size/mid_size/end_size; cut (round); "
               "ratio; count (0: as many as fit); gap (0.05); spread (true); along (true); on (a surface) or normal; "
               "lift (0); girdle_depth (-0.05); rotate (0); rim (0.1), min_size (0.8), max_size (2.2) for fill; name; "
               "layer → {id, ids, skipped, curve_length, sizes, fill, gap, spare_mm}"},
    CommandRow{"set_rows", kJewelry,
               "on (the metal, required); curves (a centre line per stroke) or curve; sizes [0.8, 2.2] or size; rim "
               "(0.1); gap (0.05); share_gap (0.15); max_open (125); fill (true); fill_min (0.6); choices; prongs {...}; "
               "girdle_depth (-0.05); seats (true); hole_ratio (0.5); dry_run; layer → {ids, prongs, seats, "
               "prong_diameter, letters, gold_showing, weak, summary}"},
    CommandRow{"gem_fit", kJewelry,
               "id or on (the metal); at (a point in the gap, required); gap (0.05); margin (0.02); min_size (0.8); "
               "max_size (3.0); max_angle (40); cut (round); ratio; girdle_depth; x; rotate (0) → {id, ids, size, "
               "length, cut, room, touching, center, summary}"},
    CommandRow{"slide_stones", kJewelry,
               "ids (stones, required); by [dx,dy,dz]; gap (0.05); margin (0.02); stop (true); max_angle (70); toward; "
               "on; dry_run → {ids, on, moved (mm), fraction, stopped_by, summary}"},
    CommandRow{"resize_stones", kJewelry,
               "ids (stones, required); size (mm, 0.3-60, required); gap (0.05); margin (0.02); push (true); on; dry_run "
               "→ {ids, on, size, pushed, warnings, summary}"},
    CommandRow{"reprong", kJewelry,
               "ids (stones) or id/on (a surface: all its stones); prongs {look (bold or fine), ratio, diameter, "
               "min_diameter, max_diameter, height_ratio, height, embed, opposite, min_bite, max_bite, bite}; strict "
               "(true); gap (0.05); seats (true); gap_beads (true); gap_bead_min; through_max (8); hole_ratio (0.5) → "
               "{prongs, seats, not_held, summary}"},
    CommandRow{"row_prongs", kJewelry,
               "ids (the stones of a row, required); keep_order (false); closed; on; style (setter or classic); gap "
               "(0.05); prongs {...}; clearance (0.05); shared_scale (1); fill_only, fill_later (false); min_prongs; ends "
               "(one, two, trail or none); bare_metal (false); seats (true); hole_ratio (0.5); layer → {ids, prongs, "
               "seats, closed, grips, not_held, style, summary}"},
    CommandRow{"link_settings", kJewelry,
               "ids (default all); relink (false); reach (0.03); dry_run (false) → {prongs, heads, bezels, "
               "channel_rails, seats, walls, linked_already, stones, on_surface, held, not_held, summary}"},
    CommandRow{"pave", kJewelry,
               "id (the surface, solid or mesh, required); faces or face_points; within (closed curves); facing; "
               "size or size_range; gap (0.05); margin (0.02); layout (auto, packed, mosaic, rows, concentric, grid, "
               "single, rings or flooded; default packed); fill_gaps (true); fill_sizes; min_size (0.8); outline_rows "
               "(2); girdle_depth (-0.05); prongs ({} or false) {style, grips (4), even, look, ...}; seats (true); "
               "gap_beads (true); point_beads (true); dry_run → {id, ids, prongs, seats, by_size, coverage, carats, "
               "gold_showing, largest_bare_mm, support, notes, summary}"},
    CommandRow{"prongs", kJewelry,
               "ids (stones, required); count (2-12, default 4); angle; ratio (0.4); diameter; girdle_depth (0.12); "
               "height_ratio (0.28); height; embed (0.4) (diameter, height, embed at most the stone's width); on (the surface the claws stand on); share (true); "
               "keep_setting (false); layer (Prongs) → {ids (the claws), not_held}"},
    CommandRow{"seats", kJewelry,
               "ids (stones, required); metal (for a through seat); style (blind or through); hole_ratio (0.5); "
               "clearance (0.6); depth_extra (0.3); hide (true); layer (Cutters) → {ids (the seat cutters)}"},
    CommandRow{"head", kJewelry,
               "ids (stones, required); style (claws, basket or crossover); claws; angles; tip (round, ball, teardrop "
               "or flat); taper (0-0.7); rails (0-3); rail; claw; below; keep_setting (false); layer (Metal) → {id, ids, "
               "claws, separate_parts}"},
    CommandRow{"bezel", kJewelry,
               "ids (stones, required); wall; lip; below; ledge; gaps (0-8); gap; gap_angle; keep_setting (false); "
               "layer (Metal) → {id, ids, separate_parts}"},
    CommandRow{"shoulders", kJewelry,
               "shank (the band, required); head; outline (a closed curve: necked shoulders); bottom_z (0); top_z; "
               "half_width; top_width; bottom_width; top_center; curve (1.6, 0.5-4); profile (arc or power); wall_top; "
               "hollow; join (true); join_head (false); pave (false or {layout rows or field, size (1.5), gap, margin, "
               "plan, ...}) → {id, bottom_z, band, paved, ...}"},
    CommandRow{"cathedral", kJewelry,
               "ids (one stone), shank (the band) (required); from (40, 15-80 degrees); width; thickness (at least "
               "0.6); rails (1 or 2); rail_gap (0.6); inset (0.35); below (0.3); taper (0.7, 0.3-1); edge (0.35); join "
               "(true) → {arches, lift, from, to, id, ids}"},
    CommandRow{"cluster", kJewelry,
               "at (origin); normal (+Z); x; gap (0.08); center_size (2.0; 0 for none); rings [{size, count (0 = "
               "fill), phase}]; dome (12 degrees); rim (0.1); thickness (1.0); on; base (cup or none); girdle_depth "
               "(0.06); seats (true); prongs {...}; crown → {id, stone_ids, stones, rings, dome_radius, diameter, "
               "prongs, not_held}"},
    CommandRow{"halo", kJewelry,
               "ids (the centre stones, required); cut (round); size (0.18 × the centre's width; 0.5 to the centre's "
               "width); gap (0.12); offset (0.25); drop (0.1 × the centre's width); count (0: as many as fit); prongs "
               "(true); prong (bead diameter, max(0.42 × size, 0.45), at most the size; grown where the beads would "
               "not bite the stones beside them) → {id, ids, prongs, skipped, prong_mm (the bead diameter laid), note "
               "(what the halo still needs, and why the beads are not the size asked)}"},
    CommandRow{"earring_post", kJewelry,
               "at (on the piece) ; direction (0,0,-1); diameter (0.9, 0.6-1.5); length (10, 3-20); embed (0.3); pad "
               "(0: none); pad_thickness (0.4); notch (true); notch_at (1.6); notch_width (0.3); notch_depth (0.12); "
               "layer (Metal) → {id, ids}"},
    CommandRow{"earring_back", kJewelry,
               "post (the post's id) or at, direction, diameter, length, notch_at; style (butterfly or push); "
               "clearance (0.05); thickness; position; width (5.6), height (4.2), curl (0.85) for butterfly; disc "
               "(5.8), tube (1.6), tube_length (1.2) for push; layer (Metal) → {id, ids}"},
    CommandRow{"bail", kJewelry,
               "at (where it meets the piece, required); id (the piece); up (Y); normal (Z); flat (false); style "
               "(hanging, round or band); hinged (true); seat (edge or notch); join (true); stones (none, melee, row, "
               "graded); inner_diameter, wire, width, shape, length, depth, pin, hinge (lugs or tab), ...; layer → {id, "
               "ids, stones, summary, seat}"},
    CommandRow{"gallery", kJewelry,
               "id (the piece, required); thickness (0.8, at most 5); margin (1.0); cell (2.6); rib (0.6); pattern (honeycomb or "
               "round); z (the piece's lowest z); inset (0.25); join (true); layer (Metal) → {id, ids, cells, z, "
               "thickness}"},
    CommandRow{"channel", kJewelry,
               "ids (the stones of a row, at least 2); wall (0.5); height (0.35) (each at most the widest stone's width); "
               "lip (0.12, 0 to a quarter of the narrowest stone's width); below (0.8, at most twice the widest "
               "stone's width); id and join "
               "(false: join the rails into that piece); layer (Metal) → {id, ids}"},
    CommandRow{"cup_row", kJewelry,
               "curve (a flat curve, required); size (0.8-20, required; with the default rail and depth at least "
               "1.46: rail 0 for smaller stones); gap (0.05); wall; depth (0.55 × size; at least 2 × rail + 0.1 with "
               "a rail); claw; bite; normal; count; hole; rim (0.05); outside (own or shared); rail (radius, max(0.12 × size, 0.35); "
               "0 for none); dry_run → {id, ids, stones, "
               "prongs, seats}"},
    CommandRow{"gem_info", kJewelry,
               "cut (round); ratio; size (mm) or length, or carats; kind (diamond) → {ok, cut, width, length, ratio, "
               "depth, carats}. Not an undo step"},
    CommandRow{"stones", kJewelry,
               "near (a point; nearest first); radius (1); limit (0: all) → {ok, stones [{id, cut, kind, width, "
               "length, depth, center, axis, carats}], count}. Not an undo step"},
    CommandRow{"shank_branch", kJewelry,
               "inner_diameter, size_eu, size_uk or size (US, default 7); path [[angle, y], ...] or curve; width (2.0); "
               "thickness (1.5); lift (0; half the thickness into the finger to the finger's diameter off it) (each a "
               "number or per-point values); edge (0.35); step (1.2) → {id, ids}"},
    CommandRow{"ring_shank", kJewelry,
               "size (US, default 7), size_eu, size_uk or inner_diameter; width, width_top, width_bottom, thickness, "
               "thickness_top, thickness_bottom and the other keys of the recipe op ring_shank; split (false, true or "
               "{angle (50), gap, flare (0), depth (0)}); name (Ring shank); layer (Metal) → {id, ids, build}"},
    CommandRow{"production", kJewelry,
               "ids (the metal, default all); quality (casting or display); cut_seats (true); alloy; path (write a "
               "binary STL); parts (apart, files or assembled); gap (3.0); add (false) → {ok, volume_mm3, "
               "weight_grams, weight_grams_by_alloy, triangles, shells, watertight, metal_objects, cutters, "
               "open_objects, stones, files, cast_parts, mixed_alloys and alloy_note (metal objects of several alloys "
               "weighed without 'alloy')}"},
    CommandRow{"plan", kJewelry,
               "run (the stone-laying command, e.g. {command: pave, ...}, required): runs it without prongs or seats "
               "and undoes it → {ok, of, stones [{at, normal, size, cut, length}], count, sizes, result}"},
    CommandRow{"set_stones", kJewelry,
               "stones (the layout [{at, size, cut, ...}], required); on; girdle_depth (0.06); beads (junctions or "
               "reprong); prongs ({opposite: 0}); through_max (3.0); cleanup (true); seats (true) → {ids, stones, "
               "sizes, left_out, left_out_at, skipped, not_held, on, prongs}"},
    CommandRow{"checks", kJewelry,
               "the production fields; min_wall (0.3); max_thin_area (10) → the production result with checks "
               "[{check, ok, value, detail}]. Not an undo step"},
    CommandRow{"history", kHistory,
               "No fields → {ok, mark (number of the newest undo step; 0 if none), undo_depth, redo_depth, undo [names, "
               "newest first, up to 20], redo [...]}. Not an undo step"},
    CommandRow{"merge_undo", kHistory,
               "since (a mark from history, required); name (optional label). Merges every undo step made after that "
               "mark into one, so one undo reverses them all → {ok, merged (how many), name, mark}"},
};

constexpr std::array kConventions{
    ConventionRow{"call",
                  "{\"command\": \"<name>\", ...fields}. Every command that changes the model is one undo step and "
                  "all-or-nothing: a failure leaves the model as it was."},
    ConventionRow{"result",
                  "ok true, the command's own fields (id, ids, copies, ...) and added / changed / removed: ids of the "
                  "objects it made, changed and deleted. Queries (list, info, layers, report, control_points, "
                  "closest_point, intersect, measure, export_stl, commands, history, gem_cuts, gem_info, stones, "
                  "checks, production without add, and any command with dry_run true) return ok and their data and "
                  "are not undo steps."},
    ConventionRow{"batch",
                  "model_command's `batch` runs commands in order, each its own undo step (`group` makes the call "
                  "one), and stops at the first failure. A string \"$N\" in a later command is the id from the Nth "
                  "result (counting from 1) and \"$N.<field>\" any field of it (\"$2.ids\", \"$1.copies.0\"). Add "
                  "`views` to get renders of the result."},
    ConventionRow{"error",
                  "{\"ok\": false, \"command\": \"<name>\", \"error\": \"<what is wrong>\"}. Unknown commands say so; "
                  "\"commands\" lists the names."},
    ConventionRow{"units",
                  "Millimetres, Z up. Points are [x,y] or [x,y,z] (z defaults to 0); directions, axes and normals the "
                  "same. Angles are degrees. Colours are [r,g,b] 0-255. Numbers must be JSON numbers and flags JSON "
                  "booleans."},
    ConventionRow{"ids",
                  "Object ids are UUID strings from results or list. \"ids\" takes an array of ids, or one id as a "
                  "string. Commands on one curve take \"id\"."},
    ConventionRow{"layer",
                  "A layer is named by its name, its id or its index. New models have the layers Default, Curves, "
                  "Metal, Gems, Prongs and Cutters; jewelry commands put stones, prongs and seat cutters on Gems, "
                  "Prongs and Cutters (made if missing) unless given a layer."},
    ConventionRow{"layer and name",
                  "Create commands (point to text, fillet, chamfer, blend) and surface/solid commands take optional "
                  "layer and name for what they make; otherwise new objects go on the current layer (layer_set "
                  "current true). Outputs of offset, trim, split, join, explode, project, curve_boolean and arrays "
                  "keep their source's attributes."},
    ConventionRow{"keep",
                  "union, difference, intersection, split_body, fillet_edges, chamfer_edges, shell, cap_holes and "
                  "curve_boolean delete their inputs unless keep is true. extrude, revolve, loft, sweep and pipe keep "
                  "their inputs."},
    ConventionRow{"plane",
                  "{\"origin\": [..], \"x\": [..], \"y\": [..]} construction plane (default world XY). Commands with an "
                  "anchor (center, corner, at) put the plane's origin there. Solids also take axis [x,y,z] for the "
                  "plane's Z."},
    ConventionRow{"tolerance", "Curve editing takes tolerance in mm (default 0.001; join 0.01)."},
    ConventionRow{"follow",
                  "Stones stay seated and their prongs and seats follow them, inside the same undo step as the "
                  "command that changed them. A stone placed on a surface (gem/gem_fit/gems_along_curve with on, pave, "
                  "slide_stones, resize_stones, reprong) carries that surface's id (info: on); pavé and reprong beads "
                  "and every seat cutter name the stones they hold (info: holds). When a command moves, resizes, turns "
                  "or deletes such stones (slide_stones, resize_stones, move, rotate, delete, ...) or changes the "
                  "surface under them (a transform, a deformer, an edit that replaces it): stones go where the point "
                  "under them went, at the same height and square to the new surface (one moved on its own is put "
                  "back onto the surface under it; lifted well off it, it comes off: its link, seat and prongs go); a "
                  "setting moved as a whole (surface, stones and prongs together, or the surface alone) keeps its "
                  "prongs; otherwise the beads and seats of the stones that moved and of their neighbours are made "
                  "again as reprong does, every stone held (3+ grips or 2 facing). Channel-set stones keep their "
                  "rails. The result has follow {reseated, moved_with, detached, removed_prongs, removed_seats, "
                  "new_prongs, new_seats, not_held, reprong [...], summary}; its summary is added to the command's."},
    ConventionRow{"deformers",
                  "bend, twist, taper, flow and cage_deform change their objects in place (copy true adds deformed "
                  "copies). Curves become NURBS curves and surfaces, polysurfaces and solids become B-spline "
                  "polysurfaces, refined until they are within tolerance (default 0.005 mm) of the exact deformation; "
                  "meshes move their vertices; blocks cannot be deformed. \"preview\": true returns the deformed edges "
                  "as wires."},
};

}  // namespace

// Hands out a view of the constant table without copying it. The array has static storage, so the
// span and the texts it leads to stay valid for the whole run, and callers can read but not alter
// them. Rows come in table order, not sorted or gathered by group: a caller that starts a heading
// whenever the group changes would print Solids three times, so it has to collect rows by label
// first. The texts hold characters outside ASCII, such as → and ×, so their size in bytes is
// larger than the number of characters shown.
std::span<const CommandRow> command_rows() { return kRows; }
// Gives the shared rules the same way, as a read-only view that needs no freeing. The arrays have
// internal linkage, so other source files reach them only through these two functions; the length
// travels with the span, and adding a row needs no change here. Command rows lean on these rules
// for what ids, layer, plane and keep mean and for the added, changed and removed fields, so a
// reader given only the command rows would miss half of each contract.
std::span<const ConventionRow> convention_rows() { return kConventions; }

}  // namespace commands

}  // namespace vorlik
