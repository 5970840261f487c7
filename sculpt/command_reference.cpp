// The sculpt command reference: what a caller needs to write commands
// (every command with its parameters, the brushes, the materials weights
// are given in, the units and the named views), as one JSON object.
#include "sculpt/analysis.h"
#include "sculpt/commands.h"

namespace vorlik_sculpt::commands {

namespace {

// Turns what a caller can ask for into one JSON object. reference() walks the brush and view lists
// kept here, the command table and the analysis materials, makes a JSON array of each, and returns
// the four arrays beside a fixed text on units. It takes no document, so the result does not
// depend on what is open.
struct Brush {
    std::string_view name;
    std::string_view does;
};

// Text for the reader: reference() checks nothing against it. The stroke row of the command table
// names the same twelve brushes in its summary, so a new brush needs both edited.
constexpr Brush kBrushes[] = {
    {"draw", "raises the surface along its average normal (invert: carves in)"},
    {"clay", "builds up flat layers of material, filling hollows first (invert: removes)"},
    {"inflate", "pushes each point out along its own normal, swelling forms (invert: deflates)"},
    {"smooth", "relaxes bumps toward the average of the neighbours"},
    {"flatten", "presses the surface onto its average plane"},
    {"scrape", "shaves off what stands above the average plane (invert: fills below it)"},
    {"pinch", "draws the surface in toward the stroke, sharpening ridges (invert: spreads)"},
    {"crease", "cuts a sharp groove: carves and pinches at once (invert: a sharp ridge)"},
    {"layer", "raises a plateau of even height that does not grow when strokes overlap"},
    {"grab", "moves the region under the stroke's start with the stroke"},
    {"pull", "drags the surface along the stroke, re-gripping as it goes (horns, hair, folds)"},
    {"mask", "protects the surface from other brushes (invert: unmasks)"},
};

constexpr std::string_view kViews[] = {"front", "back", "left", "right", "top", "bottom", "iso", "iso_back"};

}  // namespace

json reference() {
    json brushes = json::array();
    for (const Brush& b : kBrushes) brushes.push_back(json{{"name", b.name}, {"does", b.does}});

    json commands = json::array();
    for (const CommandInfo& row : command_table()) {
        // Starts as an explicit array so that a command without parameters, such as undo, gives []
        // and not the null of a default json.
        json params = json::array();
        for (const Param& p : row.params)
            params.push_back(json{{"name", p.name}, {"type", p.type}, {"about", p.description}});
        // undoable is stored as a number; comparing it with 1, as run() does, makes it a JSON true
        // or false.
        commands.push_back(
            json{{"name", row.name}, {"about", row.summary}, {"undoable", row.undoable == 1}, {"params", params}});
    }

    json materials = json::array();
    for (const analysis::Material& m : analysis::MATERIALS)
        materials.push_back(json{{"key", m.key}, {"name", m.name}, {"density_g_cm3", f32_json(m.density)}});

    json views = json::array();
    for (const std::string_view v : kViews) views.push_back(v);

    return json{{"brushes", brushes},
                {"commands", commands},
                {"materials", materials},
                {"units", "millimetres, Z up; the front view looks from -Y (a figure faces -Y)"},
                {"views", views}};
}

}  // namespace vorlik_sculpt::commands
