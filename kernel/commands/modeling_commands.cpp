// The dispatch of the surface and solid commands, and the one place that
// lends the command families above the model to it.
#include <algorithm>
#include <mutex>

#include "kernel/commands/curve_frame.h"
#include "kernel/commands/deform_frame.h"
#include "kernel/commands/image_frame.h"
#include "kernel/commands/modeling.h"
#include "kernel/commands/modeling_frame.h"
#include "kernel/model/model.h"

namespace gw {

using nlohmann::json;

namespace {

using Runner = json (*)(ModelingRun&);

// One row of the dispatch table. Several names may share a runner, which then tells them apart by
// run.name: "box" and "torus" both reach runPrimitive.
struct Entry {
    const char* name;
    Runner run;  // null: listed, not built yet
};

// Every name of the family, with the command that answers it.
const Entry kCommands[] = {
    {"extrude", runProfile},
    {"revolve", runProfile},
    {"rail_revolve", runProfile},
    {"loft", runProfile},
    {"sweep", runProfile},
    {"sweep_two_rails", runProfile},
    {"network_surface", runBoundary},
    {"patch", runBoundary},
    {"blend_surface", runBoundary},
    {"offset_surface", runBoundary},
    {"planar_surface", runBoundary},
    {"box", runPrimitive},
    {"cylinder", runPrimitive},
    {"cone", runPrimitive},
    {"sphere", runPrimitive},
    {"torus", runPrimitive},
    {"pipe", runProfile},
    {"union", runBooleanCommand},
    {"rim", runRimCarve},
    {"difference", runBooleanCommand},
    {"intersection", runBooleanCommand},
    {"split_body", runBooleanCommand},
    {"fillet_edges", runRoundingShell},
    {"chamfer_edges", runRoundingShell},
    {"shell", runRoundingShell},
    {"cap_holes", runRoundingShell},
    {"join_surfaces", runRoundingShell},
    {"measure", runMeasure},
    {"carve", runRimCarve},
    {"stud", runStud},
    {"interlace", runInterlace},
    {"shank_branch", runShankBranch},
    {"pull", runPull},
};

// Linear search returning a pointer into the static table, so the result stays valid after the
// call. Null means the name is not listed.
const Entry* find(const std::string& name) {
    for (const Entry& e : kCommands)
        if (name == e.name) return &e;
    return nullptr;
}

}  // namespace

// Looks only at the name, so a row with a null runner would still count as a modeling command and
// be refused later, in runModelingCommand.
bool isModelingCommand(const std::string& name) { return find(name) != nullptr; }

json runModelingCommand(Model& model, const std::string& name, const json& request) {
    const Entry* entry = find(name);
    // Refused before a ModelingRun exists, so an unlisted name never touches the model.
    if (!entry) throw kernel::Error("unknown command '" + name + "'");
    if (!entry->run) throw kernel::Error("command '" + name + "' is not built yet");
    // The run keeps references to model and request, not copies, and lives only for this call. A
    // runner must not store it.
    ModelingRun run(model, name, request);
    return entry->run(run);
}

void lendCommandFamilies() {
    static std::once_flag once;
    // If the body throws, call_once leaves the flag unset and a later call tries again.
    std::call_once(once, [] {
        // Starts from the record already in place, so members not assigned below go back as they
        // came.
        ModelFamilies families = modelFamilies();
        families.isModeling = isModelingCommand;
        families.runModeling = runModelingCommand;
        families.analysis = analysisCommand;
        families.curve = curveCommand;
        families.deform = deformCommand;
        families.image = imageCommand;
        lendModelFamilies(std::move(families));
    });
}

}  // namespace gw
