// The refine and subdivide commands.
#include "sculpt/command_handlers.h"
#include "sculpt/refine.h"

#include <algorithm>
#include <cmath>

namespace vorlik_sculpt::commands {

// Carries out the two commands that split a mesh's edges. Each handler resolves its object, checks
// its numbers, then edits the document's mesh in place and turns a capped result into a failure.
// One splits only edges longer than a given length, in at most 12 passes and optionally inside a
// sphere; the other splits every edge, level by level.
std::optional<refine::Region> region_of(const json& command) {
    const auto centre = v3(command, "center");
    if (!centre) return std::nullopt;
    return refine::Region{*centre, num(command, "radius").value_or(1.0f)};
}

}  // namespace vorlik_sculpt::commands

namespace vorlik_sculpt::commands::handlers {

Outcome<json> refine(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    const auto edge = num(command, "edge");
    if (!edge) return Failure{"needs \"edge\" in mm"};
    const float length = std::max(*edge, 0.001f);
    const auto region = region_of(command);
    const refine::Refined done = refine::refine(document.object_mut(*index).mesh, region, 12, length);
    if (done.capped) return Failure{refine::kTooManyTriangles};
    json reply = report(document, *index);
    reply["edges_split"] = done.split;
    return reply;
}

Outcome<json> subdivide(doc::Document& document, const json& command) {
    const auto index = target(document, command);
    if (!index) return index.failure();
    float wanted = num(command, "levels").value_or(1.0f);
    // The negated test also sends NaN to 1. The cast then cuts fractions, so 2.7 gives 2 levels,
    // and anything above 4 gives 4.
    if (!(wanted >= 1.0f)) wanted = 1.0f;
    const unsigned levels = unsigned(std::min(wanted, 4.0f));
    const std::uint64_t triangles = document.objects[*index]->mesh.triangle_count();
    // Checked before object_mut, so a refusal here leaves the mesh alone. Four levels multiply the
    // count by 256, which admits at most 156,250 triangles.
    if (triangles > refine::kMaxTriangles >> (2 * levels) &&
        triangles << (2 * levels) > refine::kMaxTriangles)
        return Failure{refine::kTooManyTriangles};
    doc::Object& object = document.object_mut(*index);
    if (refine::subdivide(object.mesh, levels).capped) return Failure{refine::kTooManyTriangles};
    if (object.voxel) *object.voxel /= float(1u << levels);
    return report(document, *index);
}

}  // namespace vorlik_sculpt::commands::handlers
