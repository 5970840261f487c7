// The two command tables: every command's name, summary, parameters and
// whether it changes the document. The reference lists them as they stand
// here, and the runner checks parameter names against them.
#include "sculpt/commands.h"

namespace vorlik_sculpt::commands {

namespace {

// Holds the list of commands that the runner and the reference both read. command_table() builds
// the rows on first use and hands out the same read-only vector from then on; find_command()
// searches it by name. A command given to run() is looked up here first, then check_params()
// compares its keys with the row's parameters, and the row's undoable flag decides whether an undo
// step is taken before dispatch() calls the handler. Handlers sit in a separate list in the
// runner, so a new command needs a row here and an entry there under exactly the same name.
constexpr std::string_view kVoxel =
    "voxel size in mm: the smallest detail kept (default: about 1/160 of the object's size, or its current "
    "resolution)";
// Shared by the rows whose command acts on an existing object, so that their wording stays the
// same; kVoxel does this for the voxel parameters. Both are text for the reader, and no default is
// taken from them: changing the 1/160 in kVoxel, which means about 0.5 mm for an 80 mm object,
// alters the reference and not the size a command works at. Listing the parameter is also what
// permits it. primitive, which builds a new object, has no such row, so an "object" key sent to it
// is refused by check_params() as unknown.
constexpr std::string_view kObject = "object name or index (default: the active object)";

}  // namespace

// Each row gives, in order, the name, the summary, the parameters and the undoable flag. Of a
// parameter only the name is enforced: check_params() looks up each key of the command except
// "command" and "comment", and refuses the first one the row does not list. Types, ranges and
// defaults are just text, so {"command": "smooth", "iterations": "many"} passes that check and the
// string reaches the handler. An empty list, as for undo, refuses every other key: {"command":
// "undo", "steps": 2} is answered with unknown parameter "steps".
const std::vector<CommandInfo>& command_table() {
    // A last value of 1 makes run() take a checkpoint before the handler and restore it on
    // failure; 0, which is also what a row gets when it omits the value, gives neither. thickness
    // has 1 although it measures, because its mask parameter can change the object's mask. undo
    // and redo need 0: with 1, run() would take a new step before their handlers went through the
    // existing ones. The text fields are string_views that own nothing, so rows must use literals
    // or constants such as kVoxel; a view of a temporary std::string would dangle once the table
    // is built.
    static const std::vector<CommandInfo> rows = {
        // Sculpt commands.
        {"primitive", "A new closed object from one shape. Shapes: sphere {radius}, ellipsoid {radii}, box {size, round}, capsule {a, b, radius | ra, rb}, torus {major, minor}, cylinder {radius, height, round}.",
         {
             {"shape", "string", "sphere, ellipsoid, box, capsule, torus or cylinder"},
             {"center", "vec3", "centre in mm (default origin)"},
             {"rotate", "vec3", "rotation in degrees about x, y, z"},
             {"radius", "number", "sphere, capsule, cylinder"},
             {"radii", "vec3", "ellipsoid"},
             {"size", "vec3", "box: full size"},
             {"round", "number", "box, cylinder: edge rounding"},
             {"a", "vec3", "capsule start"},
             {"b", "vec3", "capsule end"},
             {"ra", "number", "capsule radius at a"},
             {"rb", "number", "capsule radius at b"},
             {"major", "number", "torus: ring radius"},
             {"minor", "number", "torus: tube radius"},
             {"height", "number", "cylinder"},
             {"voxel", "number", kVoxel},
             {"name", "string", "name of the new object"},
         },
         1},
        {"blockout", "A new closed object from several shapes blended together: the way to rough out a figure (head, torso, limbs) before sculpting. Each part is a shape as in `primitive` plus \"op\" (add, subtract, intersect) and \"smooth\" (blend width in mm).",
         {
             {"parts", "array", "shapes, applied in order"},
             {"voxel", "number", kVoxel},
             {"name", "string", "name of the new object"},
         },
         1},
        {"armature", "A new closed object from a skeleton: bones (tapered capsules) and chains (polylines with a radius at each point), blended smoothly. Fast for figures: spine, arms, legs, fingers.",
         {
             {"bones", "array", "[{\"a\": [x,y,z], \"b\": [x,y,z], \"radius\": r} or {\"ra\": r1, \"rb\": r2}]"},
             {"chains", "array", "[{\"points\": [[x,y,z], ...], \"radii\": [r, ...]}]"},
             {"smooth", "number", "blend width in mm where bones meet (default a third of the mean radius)"},
             {"voxel", "number", kVoxel},
             {"name", "string", "name of the new object"},
         },
         1},
        {"stroke", "Sculpt with a brush along one or more paths, given as world points (mm) or as image points of a named view (u, v from the top left, 0..1, of a render at `aspect`). Brushes: draw, clay, inflate, smooth, flatten, scrape, pinch, crease, layer, grab, pull, mask.",
         {
             {"brush", "string", "brush name (default draw)"},
             {"points", "points", "a path [[x,y,z], ...] or several paths [[[x,y,z], ...], ...]"},
             {"view", "string", "with `screen`: front, back, left, right, top, bottom, iso, iso_back"},
             {"screen", "points", "a path [[u,v], ...] or several, on the view's image"},
             {"aspect", "number", "image width / height for `screen` (default 4/3, as renders)"},
             {"radius", "number", "brush radius in mm (default 1)"},
             {"strength", "number", "0..1 (default 0.5)"},
             {"invert", "bool", "the opposite effect (carve, deflate, unmask)"},
             {"hardness", "number", "0 soft edge .. 1 hard edge"},
             {"symmetry", "string", "mirror planes: none, x, y, z, xy, xz, yz, xyz (default x)"},
             {"detail", "number", "live detail: split edges longer than this (mm) under the brush"},
             {"spacing", "number", "dab spacing as a fraction of the radius (default 0.15)"},
             {"object", "string", kObject},
         },
         1},
        {"pick", "Where image points of a view land on an object: world points and normals, to plan strokes.",
         {
             {"view", "string", "named view"},
             {"screen", "points", "[[u,v], ...]"},
             {"aspect", "number", "image width / height (default 4/3)"},
             {"object", "string", kObject},
         },
         0},
        {"smooth", "Relax the whole object (or a sphere of it), leaving masked parts.",
         {
             {"iterations", "number", "passes (default 5)"},
             {"strength", "number", "0..1 per pass (default 0.5)"},
             {"center", "vec3", "only within `radius` of here"},
             {"radius", "number", "mm"},
             {"object", "string", kObject},
         },
         1},
        {"mask", "Set the mask (masked points are left alone by brushes and smoothing). Actions: clear, all, invert, sphere {center, radius, hardness}, plane {normal, offset: masks where normal·p > offset}, blur {iterations}.",
         {
             {"action", "string", "clear, all, invert, sphere, plane, blur"},
             {"center", "vec3", "sphere"},
             {"radius", "number", "sphere"},
             {"hardness", "number", "sphere: 0 soft .. 1 hard (default 0.5)"},
             {"normal", "vec3", "plane"},
             {"offset", "number", "plane"},
             {"iterations", "number", "blur passes (default 2)"},
             {"object", "string", kObject},
         },
         1},
        {"remesh", "Rebuild the object as an even, closed mesh at a voxel size (fuses touching parts, removes inner faces and holes' leftovers; detail smaller than the voxel is lost). Crumbs it leaves (pieces under 1% of the largest's volume: a tooth tip cut loose) are dropped unless keep_crumbs.",
         {
             {"voxel", "number", kVoxel},
             {"keep_crumbs", "bool", "keep pieces under 1% of the largest's volume"},
             {"object", "string", kObject},
         },
         1},
        {"refine", "Add detail where it is needed: split edges longer than `edge` mm (everywhere, or within `radius` of `center`).",
         {
             {"edge", "number", "target edge length in mm"},
             {"center", "vec3", "only near here"},
             {"radius", "number", "mm"},
             {"object", "string", kObject},
         },
         1},
        {"subdivide", "Split every triangle into four, rounding forms.",
         {
             {"levels", "number", "default 1"},
             {"object", "string", kObject},
         },
         1},
        {"transform", "Move, turn and scale an object (rotation and scale about its centre unless about is \"origin\").",
         {
             {"translate", "vec3", "mm"},
             {"rotate", "vec3", "degrees about x, y, z"},
             {"scale", "vec3", "a number or [x,y,z]"},
             {"about", "string", "center (default) or origin"},
             {"object", "string", kObject},
         },
         1},
        {"scale_to", "Scale uniformly so the object is `size` mm along an axis (x, y, z, or max: its largest side).",
         {
             {"size", "number", "mm"},
             {"axis", "string", "x, y, z or max (default z, the height)"},
             {"object", "string", kObject},
         },
         1},
        {"place", "Centre the object on the origin in x and y, and stand it on z = 0 (or centre it in z too).",
         {
             {"floor", "bool", "stand on z = 0 (default true)"},
             {"object", "string", kObject},
         },
         1},
        {"symmetrize", "Make the object symmetric: keep one side of a plane through the origin and mirror it onto the other (rebuilds it at a voxel size).",
         {
             {"axis", "string", "x (default), y or z"},
             {"keep", "string", "positive (default) or negative side"},
             {"voxel", "number", kVoxel},
             {"object", "string", kObject},
         },
         1},
        {"boolean", "Union, subtract or intersect other objects with this one, as closed voxel solids (the others are removed unless keep).",
         {
             {"op", "string", "union, subtract or intersect"},
             {"with", "array", "object names"},
             {"smooth", "number", "blend width in mm"},
             {"keep", "bool", "keep the other objects"},
             {"voxel", "number", kVoxel},
             {"object", "string", kObject},
         },
         1},
        {"add_shapes", "Add, cut or intersect shapes into the object (parts as in blockout): a bail loop, a jump ring hole, a base, a flat cut.",
         {
             {"parts", "array", "shapes with op and smooth"},
             {"voxel", "number", kVoxel},
             {"object", "string", kObject},
         },
         1},
        {"thicken", "Grow (or with a negative amount shrink) the whole surface by an amount in mm: fixes thin walls for casting.",
         {
             {"amount", "number", "mm"},
             {"voxel", "number", kVoxel},
             {"object", "string", kObject},
         },
         1},
        {"hollow", "Hollow the object to a wall thickness, with drain holes (saves metal and resin; holes let resin out and investment in).",
         {
             {"thickness", "number", "wall in mm"},
             {"holes", "array", "[{\"center\": [x,y,z], \"diameter\": d, \"direction\": [x,y,z]}] (direction default -z)"},
             {"voxel", "number", kVoxel},
             {"object", "string", kObject},
         },
         1},
        {"relief", "A new object: the object pressed into a relief seen from a view (medallions, pendant faces), with a flat back on the view's far side at 0.",
         {
             {"view", "string", "front (default), back, left, right, top, bottom"},
             {"depth", "number", "relief height in mm (default 1.5)"},
             {"base", "number", "backing thickness under the figure in mm (default 0.6)"},
             {"compress", "number", "0 keeps depth proportional; higher flattens far parts more (default 4)"},
             {"voxel", "number", kVoxel},
             {"name", "string", "name of the new object"},
             {"object", "string", kObject},
         },
         1},
        {"project", "Press a picture onto the object from the view it was taken in: placed at `center` and `width` mm in that view, its fine detail (detail finer than `band` mm: fur lines, creases, beads, engraving) moves each point in (dark) or out (light) along its normal by up to `amount` mm, so the detail lands where the photo has it. Mode depth reads it as a depth map (white near) and moves the front surface toward it. Faces turned away from the view take less; masked points none. Give the surface enough triangles for the picture's detail first (`detail`, or refine).",
         {
             {"image", "string", "the picture's path (PNG or JPEG)"},
             {"view", "string", "the view it was taken in: front, back, left, right, top, bottom (default front)"},
             {"center", "vec3", "where the picture's middle lies (default the object's middle)"},
             {"width", "number", "the picture's width in mm (default the object's width in that view)"},
             {"mode", "string", "detail (default) or depth"},
             {"amount", "number", "detail: the most a point moves, mm (default 0.15)"},
             {"band", "number", "detail: finer than this (mm) counts as detail, coarser as lighting (default 0.5)"},
             {"soften", "number", "detail: finer than this (mm) is the picture's pixels and compression, left out (default 1.2 pixels); depth: blur the map over this many mm first (default 0)"},
             {"front", "number", "depth: where white lands, mm toward the viewer from `center` (default the object's front)"},
             {"back", "number", "depth: where black lands (default the object's back)"},
             {"strength", "number", "depth: how far toward the depth map, 0..1 (default 1)"},
             {"invert", "bool", "dark raised instead (detail), black near (depth)"},
             {"piece_only", "bool", "only where the picture shows the piece, not its backdrop (default true)"},
             {"facing", "number", "faces turned beyond this (cosine to the view, default 0.15) take nothing"},
             {"detail", "number", "first split edges longer than this (mm) where the picture lies"},
             {"object", "string", kObject},
         },
         1},
        {"outline", "Trim the object to a picture's outline as seen from its view: what lies outside the piece's silhouette (straight through along the view) is cut away, so the outline matches the photo exactly (a mane's lock tips, a crown's points). Placed as in `project`. `keep` leaves a region as it is (a crown made separately above a line); `grow` widens the outline. With `fill` it adds instead: a rounded volume grown from the outline, joined to the object.",
         {
             {"image", "string", "the picture's path (PNG or JPEG); its piece is what differs from its border"},
             {"view", "string", "the view it was taken in (default front)"},
             {"center", "vec3", "where the picture's middle lies (default the object's middle)"},
             {"width", "number", "the picture's width in mm (default the object's width in that view)"},
             {"grow", "number", "mm to widen the outline (negative narrows it)"},
             {"keep", "object", "{normal, offset}: points with normal · p > offset are left as they are"},
             {"fill", "object", "{thickness, round, back}: instead of trimming, add a volume grown from the outline: flat at `back` (mm toward the viewer from `center`; default the object's back), `thickness` mm high, edges rounded over `round` mm (the base of a frontal pendant, its outline the photo's)"},
             {"smooth", "number", "mm of rounding where the cut meets the surface"},
             {"voxel", "number", kVoxel},
             {"object", "string", kObject},
         },
         1},
        {"thickness", "Find walls thinner than `min` mm (sampled along inward normals); with mask, masks them so they show.",
         {
             {"min", "number", "mm (default 0.6)"},
             {"samples", "number", "points tested (default 6000)"},
             {"mask", "bool", "mask the thin spots"},
             {"object", "string", kObject},
         },
         1},
        {"info", "Size, volume, metal weights, closedness and resolution of an object (or every object).",
         {
             {"object", "string", kObject},
             {"all", "bool", "every object"},
         },
         0},
        // Document commands.
        {"objects", "The objects in the document.",
         {},
         0},
        {"select", "Make an object the active one.",
         {
             {"object", "string", kObject},
         },
         0},
        {"rename", "Rename an object.",
         {
             {"object", "string", kObject},
             {"to", "string", "new name"},
         },
         1},
        {"delete", "Delete an object.",
         {
             {"object", "string", kObject},
         },
         1},
        {"duplicate", "Copy an object.",
         {
             {"object", "string", kObject},
             {"name", "string", "name of the new object"},
         },
         1},
        {"visible", "Show or hide an object.",
         {
             {"object", "string", kObject},
             {"visible", "bool", ""},
         },
         1},
        {"import", "Add an object from an .stl or .obj file (mm).",
         {
             {"path", "string", "file"},
             {"scale", "number", "multiply sizes (e.g. 25.4 for inches)"},
             {"name", "string", "name of the new object"},
         },
         1},
        {"export", "Write objects to .stl or .obj (mm), the visible ones merged by default.",
         {
             {"path", "string", "file"},
             {"objects", "array", "names (default: visible objects)"},
         },
         0},
        {"save", "Save the document (.vsculpt).",
         {
             {"path", "string", "file (default: where it was opened)"},
         },
         0},
        {"open", "Open a .vsculpt document (replaces this one; undoable).",
         {
             {"path", "string", "file"},
         },
         1},
        {"clear", "Remove every object.",
         {},
         1},
        {"batch", "Run several commands as one undo step; stops at the first failure and undoes the batch.",
         {
             {"commands", "array", "commands"},
             {"label", "string", "name of the undo step"},
         },
         1},
        {"undo", "Undo the last change.",
         {},
         0},
        {"redo", "Redo.",
         {},
         0},
    };
    // As a function-local static the rows are built once, on the first call, and other threads
    // that arrive meanwhile wait. If memory runs out during that, the static stays unbuilt and the
    // next call tries again; when run() made the call, its outer catch turns the exception into an
    // error reply. The vector is const, so its rows keep their addresses until static objects are
    // destroyed at program exit, and find_command() relies on this. Bind the result to a
    // reference: a copy would duplicate every parameter list, and pointers into it would die with
    // it.
    return rows;
}

// Compares whole names from the top, case included, so "Smooth" does not find smooth. "delete" is
// found at the 27th row, after the 23 sculpt rows and objects, select and rename. An empty name is
// a normal input: run() passes one when the command is not a JSON object or its "command" is
// absent or not a string, and since no row has an empty name, nothing is found. Names must stay
// unique, because of two equal ones the first would win while the reference still listed both. The
// row belongs to the table, so the caller must not delete it.
const CommandInfo* find_command(std::string_view name) {
    // The loop variable has to be a reference, because its address is what gets returned. A copy
    // would be gone as soon as the function returned, and run() still reads the row afterwards,
    // for its parameters and its undoable flag. A plain scan does at most 37 short comparisons for
    // a command. dispatch() later matches the same name against the handler list, so a spelling
    // that differs between the two lists passes here and then ends as "is not implemented", with
    // the checkpoint restored if the row is undoable.
    for (const CommandInfo& row : command_table())
        if (row.name == name) return &row;
    // Null is an ordinary answer that the caller must test for. run() does so before
    // check_params(*row, command), which would otherwise dereference it, and returns at that
    // point, ahead of the checkpoint and the clock. An unknown command therefore leaves no undo
    // step, and its reply holds just "error" and "ok", without "seconds". For {"command":
    // "sculpt"} the message reads unknown command "sculpt"; commands: primitive, blockout, and so
    // on to redo, in table order. A command object without a "command" key gets the same text with
    // nothing between the quotes.
    return nullptr;
}

}  // namespace vorlik_sculpt::commands
