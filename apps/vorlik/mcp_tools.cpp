/*
 * Builds the catalogue that Server::handle returns for tools/list: a name, a description and an
 * input schema for each tool, as plain JSON. Small helpers make schema fragments, object() joins
 * them into an input schema, and tool() wraps that with the name and description. tools() collects
 * the entries, appends those of attach::tool_schemas, and then goes over the list once to add
 * output schemas and behaviour hints by name. The template tools are added after that pass, so the
 * order of these steps decides which entries it reaches. Nothing is kept between calls.
 */
#include "apps/vorlik/mcp_tools.h"

#include <cstdlib>
#include <utility>

#include "render/compare_measure.h"
#include "render/spec_picture.h"

namespace vorlik::mcp {

using json = nlohmann::json;

namespace {

// Quoted in the image_size description and nowhere else here. The width really used when none is
// asked for comes from image_width, so a change must be made in both places.
constexpr int kDefaultImageWidth = 640;

// The smallest schema: a type and nothing else, so a client sees no explanation of the argument.
// typed("string") gives {"type": "string"}.
json typed(std::string_view type) { return json{{"type", std::string(type)}}; }

json typed(std::string_view type, std::string_view description) {
    return json{{"type", std::string(type)}, {"description", std::string(description)}};
}

// A schema without a type, for arguments that come in more than one shape: a layer by name or
// index, or stone_map's `compare` as a path or as stones. Giving it a type would rule out one of
// the shapes.
json described(std::string_view description) { return json{{"description", std::string(description)}}; }

json strings() { return json{{"type", "array"}, {"items", typed("string")}}; }

// Starts from the plain string list and adds the description to the list itself, not to its items.
json strings(std::string_view description) {
    json schema = strings();
    schema["description"] = std::string(description);
    return schema;
}

// The minimum is inclusive: integer_from(1), used for page limits and undo steps, admits 1 and
// rules out 0.
json integer_from(int minimum) { return json{{"type", "integer"}, {"minimum", minimum}}; }

// Both ends are inclusive: integer_between(1, 255) admits 1 and 255 but not 0 or 256.
json integer_between(int minimum, int maximum) {
    return json{{"type", "integer"}, {"minimum", minimum}, {"maximum", maximum}};
}

// The values keep the order given, but the schema marks none of them as the default. Where a
// default exists it has to be told in words, as mode_schema does.
json enumerated(std::initializer_list<const char*> values) {
    json list = json::array();
    for (const char* value : values) list.push_back(value);
    return json{{"type", "string"}, {"enum", std::move(list)}};
}

// Equal minItems and maxItems fix the length at exactly four, and whole numbers are asked for
// because a crop is given in pixels.
json crop(std::string_view description) {
    return json{{"type", "array"},
                {"items", typed("integer")},
                {"minItems", 4},
                {"maxItems", 4},
                {"description", std::string(description)}};
}

// A list of lists of numbers, so fractions fit the schema. The inner lists have no length bound,
// so the description passed in has to tell the client the [x, y, w, h] form.
json rectangles(std::string_view description) {
    return json{{"type", "array"},
                {"items", json{{"type", "array"}, {"items", typed("number")}}},
                {"description", std::string(description)}};
}

// The bounds repeat the 64..4096 range that image_width holds a request to, so the two must change
// together. The schema only informs the client: Server::tools_call passes the arguments on without
// comparing them with it.
json image_size_schema() {
    return json{{"type", "integer"},
                {"minimum", 64},
                {"maximum", 4096},
                {"description", "Image width in pixels (default " + std::to_string(kDefaultImageWidth) +
                                    "; larger for fine detail)."}};
}

// Shared by the tools that draw a session's model. vorlik_render spells out its own list of the
// same four modes instead, because its default is rendered and this description would contradict
// it.
json mode_schema() {
    json schema = enumerated({"shaded", "rendered", "wireframe", "xray"});
    schema["description"] = "Default shaded.";
    return schema;
}

const char* const kPathDescription = "A .3dm file or a recipe .json.";

// An exact, case-sensitive comparison with each item in turn. An empty name matches none of the
// lists used below.
bool in(std::string_view name, std::initializer_list<std::string_view> set) {
    for (const std::string_view item : set)
        if (item == name) return true;
    return false;
}

}  // namespace

// nlohmann::json keeps an object's members sorted by key, so an entry is written out as
// description, inputSchema, name, whatever the order here. The order of tools in the list is kept,
// since that is an array.
json tool(std::string_view name, std::string_view description, const json& input_schema) {
    return json{{"name", std::string(name)}, {"description", std::string(description)}, {"inputSchema", input_schema}};
}

// The names in `required` are not compared with the keys of `properties`; a misspelt one would
// demand an argument the schema does not describe. Renaming an argument therefore means changing
// both.
json object(json properties, const std::vector<std::string>& required) {
    json schema{{"type", "object"}, {"properties", std::move(properties)}};
    // With no required names the key is left out altogether rather than written as an empty list.
    if (!required.empty()) schema["required"] = required;
    return schema;
}

// The default named here repeats session_id, which returns "default" when `session` is absent or
// not a string.
json session_schema() { return typed("string", "Model session id (default \"default\"); each holds its own model."); }

// The default is inserted as text between "Default " and a full stop: "none" becomes "Default
// none." It sets nothing by itself, so it must be kept in step with what the tool does when no
// views are given.
json views_schema(std::string_view default_text) {
    return strings("top, bottom, front, back, left, right, iso, iso_back, iso_low, or \"az:<deg>,el:<deg>\". Default " +
                   std::string(default_text) + ".");
}

// Returns bare properties, not a whole schema, so that a caller can merge them into its own with
// update(). The limit starts at 1, while the offset may be 0, which is the first page.
json paging_schema() {
    return json{
        {"limit", integer_from(1)},
        {"offset",
         json{{"type", "integer"}, {"minimum", 0}, {"description", "Skip this many objects (the next page)."}}}};
}

// The shape of a tool's structured result, or nothing for a tool that declares none; tools() then
// leaves outputSchema out. Names are matched exactly, so renaming a tool in the list without
// changing it here silently drops its output schema. The names should also agree with the tools to
// which finish() gives structured content.
std::optional<json> output_schema(std::string_view name) {
    // No member is marked as required and extra ones are not ruled out, so a result that carries
    // only some of these members still fits.
    const auto wrap = [](json properties) { return json{{"type", "object"}, {"properties", std::move(properties)}}; };
    if (name == "picture_measure") return wrap(json{{"ok", typed("boolean")}});
    // `checks` has the empty schema, which accepts a value of any type, whereas the other three
    // members are held to one type each.
    if (name == "vorlik_build")
        return wrap(json{{"build_ok", typed("boolean")},
                         {"report", typed("object")},
                         {"checks", json::object()},
                         {"outputs", typed("array")}});
    // One schema covers both ways of calling: a batch's `results` and a failure's `error` are each
    // optional, so a single command's answer fits without them.
    if (name == "model_command")
        return wrap(json{{"ok", typed("boolean")},
                         {"error", typed("string")},
                         {"results", typed("array", "A batch's, in order.")},
                         {"revision", typed("integer")}});
    if (name == "model_list" || name == "model_info")
        return wrap(json{{"objects", typed("array")}, {"count", typed("integer")}, {"left_out", typed("string")}});
    if (name == "model_compare")
        return wrap(json{{"overlap", typed("number", "1 = the same outline.")},
                         {"model_only_pct", typed("number")},
                         {"reference_only_pct", typed("number")}});
    return std::nullopt;
}

// Read from the environment at each call, so there is no cached answer to go stale. Exactly "1"
// turns the tools on; unset, empty, "true" and "01" all leave them off.
bool template_tools() {
    const char* value = std::getenv("VORLIK_TEMPLATE_TOOLS");
    // The null test must come first: getenv returns null for an unset variable, and a string_view
    // cannot be built from null.
    return value && std::string_view(value) == "1";
}

// Builds the whole list afresh for each tools/list request. The order of the push_back calls is
// the order in which the client receives the tools.
std::vector<json> tools() {
    // Fragments used by several tools are made once. They are const, so each use below copies them
    // and no entry can move one away from the next.
    const json image_size = image_size_schema();
    const json mode = mode_schema();
    const json session = session_schema();
    const json path = typed("string", kPathDescription);
    // `recipe` and `recipe_path` are alternatives. Tools that take them list neither as required,
    // because a schema demanding one would refuse a call that gives the other.
    const json recipe = typed("object", "The recipe (see vorlik_ops). Or recipe_path.");
    const json recipe_path = typed("string", "A recipe .json file.");
    const json reference = typed("string", "The picture's path.");
    const json background = enumerated({"auto", "plain", "grid"});
    const json threshold = integer_between(1, 255);
    const json crop_px = crop("[x, y, width, height] in the picture's pixels.");
    // A complete input schema, unlike the fragments above, for tools whose one argument is the
    // session. It has no required names, so a call without arguments means the default session.
    const json only_session = object(json{{"session", session}}, {});

    std::vector<json> list;
    list.push_back(tool(
        "vorlik_ops", "The recipe format and its ops (each op's first line); ops [names] gives those ops' parameters.",
        object(json{{"ops", strings("Op names, or [\"all\"].")}}, {})));
    list.push_back(tool("vorlik_guide",
                        "The agent guide: no topics gives its core and contents (read it first); topics [titles or "
                        "words] the parts a job needs.",
                        object(json{{"topics", strings()}}, {})));
    {
        // The compare code supplies the description and schema together. The block keeps both
        // names local, so the next block can use them again for picture_spec.
        auto [description, schema] = vorlik_render::compare::measure_tool();
        list.push_back(tool("picture_measure", description, schema));
    }
    {
        auto [description, schema] = vorlik_render::spec::spec_tool();
        list.push_back(tool("picture_spec", description, schema));
    }
    {
        json formats{
            {"type", "array"}, {"items", enumerated({"3dm", "stl", "glb"})}, {"description", "Default all three."}};
        // Nothing is required here, although a build needs a recipe: it may come through either of
        // the two recipe arguments.
        list.push_back(
            tool("vorlik_build",
                 "Build a recipe: errors, report (stones, carats, weight), checks, files written and renders.",
                 object(json{{"recipe", recipe},
                             {"recipe_path", recipe_path},
                             {"out_dir", typed("string", "Default <recipe dir>/vorlik_out.")},
                             {"name", typed("string", "Base file name.")},
                             {"formats", std::move(formats)},
                             {"views", views_schema("[\"iso\", \"top\"]")},
                             {"image_size", image_size}},
                        {})));
    }
    // The mode list begins with rendered and has no description of its own; the default is told in
    // the tool's description.
    list.push_back(
        tool("vorlik_render", "Render a .3dm or recipe (Rendered mode by default) and return the images.",
             object(json{{"path", path},
                         {"views", views_schema("[\"iso\", \"top\", \"front\"]")},
                         {"image_size", image_size},
                         {"mode", enumerated({"rendered", "shaded", "wireframe", "xray"})},
                         {"background", typed("string", "white, gradient, transparent or #rrggbb.")},
                         {"metal", typed("string", "Show the metal as this alloy (18k_white, platinum_950...).")},
                         {"gem", typed("string", "Show the stones as this gem (ruby, sapphire...).")},
                         {"quality", typed("string", "draft (default), good, best, or passes.")}},
                    {"path"})));
    list.push_back(tool("vorlik_report", "A .3dm or recipe's report: stones, carats, metal weight, size, objects.",
                        object(json{{"path", path}}, {"path"})));
    list.push_back(
        tool("vorlik_validate", "A .3dm or recipe's production checks.", object(json{{"path", path}}, {"path"})));
    // The version is typed as any integer; its range of 5 to 8 is given only in the description.
    list.push_back(tool("vorlik_export", "Export a .3dm or recipe as 3dm (version 5-8), stl or glb.",
                        object(json{{"path", path},
                                    {"format", enumerated({"3dm", "stl", "glb"})},
                                    {"out", typed("string")},
                                    {"version", typed("integer")}},
                               {"path", "format", "out"})));
    list.push_back(tool("model_new", "Start an empty model (mm, jewelry layers) in the session.", only_session));
    list.push_back(tool("model_open", "Open a .3dm (or a recipe .json) as the session's model.",
                        object(json{{"session", session}, {"path", path}}, {"path"})));
    // `path` is optional because a session remembers the file it was opened from or last saved to
    // (Session::path).
    list.push_back(tool("model_save",
                        "Save the model as .3dm, or as a casting .stl (the production command's mesh; parts cast on "
                        "their own laid beside it).",
                        object(json{{"session", session},
                                    {"path", typed("string", "Default: the file it was opened from or saved to.")},
                                    {"version", typed("integer", "3dm version 5-8.")},
                                    {"ids", strings(".stl: only these objects.")}},
                               {})));
    {
        // Only the command's name is fixed. Each command has its own parameters beside it, so
        // other members must stay allowed; the client learns them from model_commands.
        json command{{"type", "object"},
                     {"properties", json{{"command", typed("string")}}},
                     {"required", json::array({"command"})},
                     {"additionalProperties", true}};
        // Batch items are open objects too, since one batch may mix commands with different
        // parameters.
        json batch{{"type", "array"}, {"items", json{{"type", "object"}, {"additionalProperties", true}}}};
        // `command` and `batch` are two ways to call the same tool, so neither is listed as
        // required. A `group` name turns the whole call into one undo step.
        list.push_back(
            tool("model_command",
                 "Run a model command {\"command\": \"<name>\", ...} (one undo step), or a `batch` in order "
                 "(\"$N\" / \"$N.field\" refer to the Nth result). model_commands has every command's "
                 "parameters.",
                 object(json{{"session", session},
                             {"command", std::move(command)},
                             {"batch", std::move(batch)},
                             {"group", typed("string", "One undo step with this name for the whole call.")},
                             {"full", typed("boolean", "Every id and record (long lists are cut by default).")},
                             {"select", typed("boolean", "Attached windows: select what was made.")},
                             {"views", views_schema("none")},
                             {"image_size", image_size},
                             {"mode", mode}},
                        {})));
    }
    list.push_back(tool("model_commands",
                        "The model commands' parameters and results: commands [names or groups] for just those; "
                        "names_only for every name.",
                        object(json{{"commands", strings()}, {"names_only", typed("boolean")}}, {})));
    // No argument is required: without `stones` the session's own stones can be drawn. `stones`
    // and `compare` carry no type, because each is taken in more than one shape.
    list.push_back(tool("stone_map",
                        "A stone layout drawn flat face by face, coloured by size (a plan's stones, or the session's), "
                        "optionally beside another (`compare`).",
                        object(json{{"session", session},
                                    {"stones", described("A plan's result or its stones [{at, normal, size}].")},
                                    {"compare", described("A .3dm path or another plan's stones.")},
                                    {"label", typed("string")},
                                    {"compare_label", typed("string")},
                                    {"views", strings()},
                                    {"tile", typed("integer")}},
                               {})));
    {
        // "type" and "name" are arguments of model_list here, being members of `properties`, and
        // not the schema keyword or the tool's name.
        json properties{{"session", session},
                        {"layer", described("Only this layer (name or index).")},
                        {"type", typed("string", "Only this type (curve, polysurface, block, mesh...).")},
                        {"name", typed("string", "Only names containing this.")}};
        // update() overwrites a key that is already present. `limit` and `offset` clash with none
        // of the four above, so all six remain; an argument added here must avoid those two names.
        properties.update(paging_schema());
        list.push_back(tool("model_list",
                            "The model's objects (id, type, name, layer, bbox...), filtered by layer / type / name; "
                            "long lists come a page at a time.",
                            object(std::move(properties), {})));
    }
    {
        // The same paging as model_list, but `ids` is required below, so this tool describes
        // chosen objects and does not list the model.
        json properties{{"session", session}, {"ids", strings()}};
        properties.update(paging_schema());
        list.push_back(tool("model_info", "Details of the given objects.", object(std::move(properties), {"ids"})));
    }
    list.push_back(tool("model_layers", "The model's layers (name, colour, visible, current).", only_session));
    list.push_back(tool("model_report", "The model's report: stones, carats, metal weight, size.", only_session));
    list.push_back(tool("model_undo", "Undo the last command(s).",
                        object(json{{"session", session}, {"steps", integer_from(1)}}, {})));
    list.push_back(tool("model_redo", "Redo undone command(s).",
                        object(json{{"session", session}, {"steps", integer_from(1)}}, {})));
    // "viewport" is explained in the description because views_schema does not list it, and it
    // applies only to attached windows.
    list.push_back(tool("model_render",
                        "Render the model (framed on what is shown). Attached windows: \"viewport\" (their default) is "
                        "what the designer sees.",
                        object(json{{"session", session},
                                    {"views", views_schema("[\"iso\", \"top\", \"front\"]")},
                                    {"image_size", image_size},
                                    {"mode", mode},
                                    {"out_dir", typed("string", "Also write <name>_<view>.png here.")},
                                    {"name", typed("string")}},
                               {})));
    // Only the picture is required: without a scale the model is fitted to it. `mm_per_px` and
    // `origin` belong together and replace that fitting with a fixed scale. `view` is one string,
    // not the list that the render tools take.
    list.push_back(tool(
        "model_compare",
        "Compare the model with a reference picture in its view: overlap (1 = same outline), the area only one has, "
        "and an image (red: model only, blue: picture only). The guide's \"Compare as you go\" explains the options.",
        object(json{{"session", session},
                    {"reference", reference},
                    {"view",
                     typed("string", "top (default), front, right, az:<deg>,el:<deg>[,roll:,fov:,ortho:1], or find.")},
                    {"crop", crop_px},
                    {"threshold", threshold},
                    {"background", background},
                    {"fill_thin", typed("number")},
                    {"ignore", rectangles("Rectangles [x, y, w, h] to leave out.")},
                    {"mm_per_px", typed("number", "A drawing's scale (with origin): drawn at that scale, not fitted.")},
                    {"origin", json{{"type", "array"},
                                    {"items", typed("number")},
                                    {"description", "Pixels of the model's origin."}}}},
               {"reference"})));
    // Unlike model_compare, this requires the scale and origin, because the curves are drawn at
    // the picture's own scale. Both come from picture_measure, so that tool is called first.
    list.push_back(tool(
        "picture_overlay",
        "Before building anything solid: the model's curves drawn over a reference picture at its scale (mm_per_px and "
        "origin from picture_measure), centre lines red, closed outlines (a stroke made without a thickness) dark "
        "blue; red tint where the outlines cover background, blue where the picture's piece is uncovered. Numbers: "
        "the outlines' overlap with the piece, each outline's and each centre line's share on it, how far a line "
        "strays off, and the edges apart both ways (outline_to_picture_edge, picture_to_outline_edge: median and 95th "
        "percentile mm; a stroke too thin is on the piece but its edges far from the picture's). Move the lines' "
        "points until they agree (each outline about 95% or more on the piece, each line 100%), then build. On an "
        "angled render the strokes' side walls stay uncovered (blue): judge by each outline's share. Straight-on "
        "views only (top, front, right, back, left, bottom).",
        object(json{{"session", session},
                    {"reference", reference},
                    {"mm_per_px", typed("number", "The picture's scale (picture_measure).")},
                    {"origin", json{{"type", "array"},
                                    {"items", typed("number")},
                                    {"description", "Pixels of the model's origin in the picture."}}},
                    {"view", typed("string",
                                   "top (default), front, right, back, left or bottom: the plane the picture shows.")},
                    {"ids", strings("The curves to draw (default: every shown curve).")},
                    {"crop", crop_px},
                    {"threshold", threshold},
                    {"background", background},
                    {"ignore", rectangles("Rectangles [x, y, w, h] to leave out (a loop or bail not drawn yet).")}},
               {"reference", "mm_per_px", "origin"})));
    // `tag` and `replace` work as a pair: the first insert names its objects with a tag, and a
    // later one with the same tag and `replace` true takes their place.
    list.push_back(tool("model_insert_recipe",
                        "Build a recipe into the model (one undo step); a later insert with the same tag and replace "
                        "true swaps it.",
                        object(json{{"session", session},
                                    {"recipe", recipe},
                                    {"recipe_path", recipe_path},
                                    {"tag", typed("string")},
                                    {"replace", typed("boolean")},
                                    {"full", typed("boolean")},
                                    {"views", views_schema("none")},
                                    {"image_size", image_size},
                                    {"mode", mode}},
                               {})));
    // The attach tools must join before the pass below, or model_state would lose its read-only
    // hint. They receive the same session fragment, so the argument reads alike in every tool that
    // uses it.
    for (json& entry : vorlik::attach::tool_schemas(session)) list.push_back(std::move(entry));

    // Entries are changed in place, by name. A tool in neither list of names, such as
    // model_command or model_undo, gets no annotations at all. A new tool therefore has to be
    // considered for these lists as well as for output_schema.
    for (json& entry : list) {
        // contains() is asked first because operator[] on a non-const object would insert a null
        // member. An entry without a string name ends up with an empty one and passes through
        // unchanged.
        const std::string name =
            entry.contains("name") && entry["name"].is_string() ? entry["name"].get<std::string>() : std::string();
        if (auto schema = output_schema(name)) entry["outputSchema"] = std::move(*schema);
        // Tools that write files (vorlik_build, model_render with out_dir)
        // are not offered as read-only: clients run read-only tools unasked.
        if (in(name, {"vorlik_ops", "vorlik_guide", "picture_measure", "picture_spec", "vorlik_render", "vorlik_report",
                      "vorlik_validate", "model_commands", "stone_map", "model_list", "model_info", "model_layers",
                      "model_report", "model_compare", "picture_overlay", "model_state"}))
            entry["annotations"] = json{{"readOnlyHint", true}};
        else if (in(name, {"model_new", "model_open", "model_save"}))
            entry["annotations"] = json{{"destructiveHint", true}};
    }

    // Added after the pass, so these two entries carry neither an output schema nor annotations.
    // To give them hints, move this block above the loop and name them there.
    if (template_tools()) {
        // json::object() gives an empty set of properties; a default-made json would be null,
        // which is no valid value for `properties`.
        list.push_back(tool("template_list",
                            "Templates (the discovery harness's): their technique, settings and steps' count.",
                            object(json::object(), {})));
        // `params` is an open object because each template has its own settings, which
        // template_list reports. Only `template` is required; settings left out keep their
        // defaults.
        list.push_back(tool("template_build",
                            "Build a template into the session's model (one undo step) with these settings (the rest "
                            "at their defaults; out of range is refused).",
                            object(json{{"session", session},
                                        {"template", typed("string", "A template's name or its file's path.")},
                                        {"params", json{{"type", "object"}, {"additionalProperties", true}}},
                                        {"dry_run", typed("boolean")},
                                        {"views", views_schema("none")},
                                        {"image_size", image_size},
                                        {"mode", mode}},
                                   {"template"})));
    }
    return list;
}

}  // namespace vorlik::mcp

namespace vorlik::attach {

// The tools for working in an open desktop window. The caller passes in the session fragment, and
// tools() moves the entries into its own list in this order, then adds hints by name.
std::vector<nlohmann::json> tool_schemas(const nlohmann::json& session) {
    using nlohmann::json;
    // Does in one step what object() and tool() do together for the other entries, so a change to
    // the shape of an entry must be made here too.
    const auto entry = [](std::string_view name, std::string_view description, json properties,
                          const std::vector<std::string>& required) {
        json schema{{"type", "object"}, {"properties", std::move(properties)}};
        // As in object(), an empty list leaves the key out.
        if (!required.empty()) schema["required"] = required;
        return json{
            {"name", std::string(name)}, {"description", std::string(description)}, {"inputSchema", std::move(schema)}};
    };
    std::vector<json> list;
    // `app` is a string even when it holds a process id: "4242" rather than 4242. Both arguments
    // are optional, so an empty call attaches the default session to the newest window.
    list.push_back(entry(
        "model_attach",
        "Attach a session to a running Vorlik window: the model_* tools then change the designer's "
        "open document, live and undoable there.",
        json{{"session", session},
             {"app",
              json{{"type", "string"}, {"description", "Its process id or part of its title (default: the newest)."}}}},
        {}));
    list.push_back(entry("model_detach", "Detach a session from its Vorlik window.", json{{"session", session}}, {}));
    // tools() marks this entry as read-only by its name, so renaming it here means changing that
    // list too.
    list.push_back(entry(
        "model_state", "The document now: objects, layers, undo history; attached, the designer's selection and view.",
        json{{"session", session}}, {}));
    // `ids` is required even though `zoom` is not, so a call has to say what to select before it
    // can ask for framing.
    list.push_back(entry("model_select", "Attached windows: set the designer's selection (zoom frames it).",
                         json{{"session", session},
                              {"ids", json{{"type", "array"}, {"items", json{{"type", "string"}}}}},
                              {"zoom", json{{"type", "boolean"}}}},
                         {"ids"}));
    return list;
}

}  // namespace vorlik::attach
