// The export commands: the shown metal as one binary STL, everything shown
// but cutters and helpers as a binary glTF scene, and the report. They work
// from the display list, so they export what the user sees, and they change
// nothing in the model.
#include <cstdio>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kernel/docio/glb_export.h"
#include "kernel/docio/output_file.h"
#include "kernel/geometry/mesh_files.h"
#include "kernel/geometry/solid.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr int kCastingDensity = 2;

Xform rowTransform(const DisplayObject& row) {
    Xform xf;
    for (int col = 0; col < 4; ++col)
        for (int r = 0; r < 4; ++r) xf(r, col) = row.transform[col * 4 + r];
    return xf;
}

std::string pathArg(const json& args) {
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string())
        throw CommandError("missing 'path'");
    return args["path"].get<std::string>();
}

// Layer index to the layer's own name, or its full path.
std::unordered_map<int, std::string> layerNames(const Model3dm& m, bool fullPath) {
    std::unordered_map<int, std::string> names;
    for (const auto& layer : m.layers()) names[layer->index] = fullPath ? m.layerFullPath(*layer) : layer->name;
    return names;
}

std::string nameOf(const std::unordered_map<int, std::string>& names, int index) {
    const auto it = names.find(index);
    return it == names.end() ? std::string() : it->second;
}

}  // namespace

std::string Model::overReadFile(const std::string& path, std::string_view what) const {
    for (const auto& [read, command] : readFiles)
        if (sameFile(path, read))
            return "cannot write " + std::string(what) + " over '" + path + "', a file the model read with " + command;
    return {};
}

json Model::exportCommand(const std::string& name, const json& args) {
    if (name == "report") return json{{"ok", true}, {"report", report()}};
    const std::string path = pathArg(args);
    // An export never replaces a file the model was built from.
    if (std::string why = overReadFile(path, name == "export_stl" ? "the STL" : "the preview"); !why.empty())
        throw CommandError(why);
    return name == "export_stl" ? exportStl(path, args) : exportGlb(path);
}

json Model::exportStl(const std::string& path, const json& args) {
    std::unordered_set<std::string> selection;
    const bool selected = args.contains("ids") && !args["ids"].is_null();
    if (selected)
        for (const std::string& id : cmd::idList(args)) selection.insert(id);
    const std::string quality = args.is_object() ? args.value("quality", std::string("casting")) : "casting";
    if (quality != "casting" && quality != "display") throw CommandError("quality must be casting or display");
    const bool casting = quality == "casting";

    // The pieces are streamed to the file where they lie, never joined:
    // casting exports run to millions of triangles.
    const std::unordered_map<int, std::string> layers = layerNames(*doc.model, true);
    const std::vector<DisplayObject>& rows = display();
    std::vector<Mesh> solids;
    solids.reserve(rows.size());  // pieces point into it
    std::vector<PlacedMesh> pieces;
    for (const DisplayObject& row : rows) {
        if (selected ? !selection.count(row.id) : row.hidden) continue;
        const Xform xf = rowTransform(row);
        if (casting) {
            // A closed solid is cast whole, but only when it is metal: a seat
            // cutter or a stone is a closed solid too and must never be cast.
            const std::string layer = nameOf(layers, row.layer);
            bool metal = !looksLikeCutterName(layer) && !looksLikeGemName(layer);
            for (const DisplayObject::Part& part : row.parts) metal = metal && part.kind == 0;
            Mesh solid;
            const ModelObject* object = metal ? component(row.id) : nullptr;
            if (object && solidMesh(object->geometry.get(), solid, kCastingDensity)) {
                solids.push_back(std::move(solid));
                pieces.push_back({&solids.back(), xf});
                continue;
            }
        }
        for (const DisplayObject::Part& part : row.parts)
            if (part.kind == 0)
                if (const Mesh* m = mesh(part.key)) pieces.push_back({m, xf});
    }
    std::size_t positions = 0, triangles = 0;
    for (const PlacedMesh& piece : pieces) {
        positions += piece.mesh->positions.size();
        triangles += piece.mesh->triangleCount();
    }
    if (positions == 0) throw CommandError("nothing to export: no metal surfaces or meshes are shown");
    std::string error;
    if (!writeExport(path, doc.sourcePath, "the STL", error, [&] { return writeBinarySTL(pieces, path, error); }))
        throw CommandError(error);
    return json{{"ok", true}, {"triangles", triangles}, {"path", path}};
}

json Model::exportGlb(const std::string& path) {
    const std::unordered_map<int, std::string> layers = layerNames(*doc.model, false);
    // The batches point at the display meshes: only a mesh without normals
    // is copied, to be given smooth ones.
    std::deque<Batch> batches;
    std::deque<Mesh> smoothed;
    std::vector<ShownBatch> shown;
    std::unordered_map<std::string, std::size_t> batchOf;
    std::size_t placements = 0;
    for (const DisplayObject& row : display()) {
        if (row.hidden) continue;
        const std::string layer = nameOf(layers, row.layer);
        if (looksLikeCutterName(layer) || looksLikeHelperName(layer)) continue;
        const Xform xf = rowTransform(row);
        for (const DisplayObject::Part& part : row.parts) {
            if (part.kind == 2) continue;
            const Mesh* m = mesh(part.key);
            if (!m || m->empty()) continue;
            char tail[96];
            std::snprintf(tail, sizeof tail, "|%d|%.3f %.3f %.3f", part.kind, part.colour[0], part.colour[1],
                          part.colour[2]);
            auto [it, fresh] = batchOf.try_emplace(part.key + tail, shown.size());
            if (fresh) {
                Batch& batch = batches.emplace_back();
                batch.name = part.kind == 1 ? "gem" : "metal";
                batch.kind = part.kind;
                batch.colour = {part.colour[0], part.colour[1], part.colour[2], part.colour[3]};
                if (m->normals.size() != m->positions.size()) {
                    m = &smoothed.emplace_back(*m);
                    smoothed.back().computeSmoothNormals();
                }
                shown.push_back({&batch, m, part.kind == 0});
            }
            batches[it->second].addInstance(xf);
            ++placements;
        }
    }
    if (shown.empty()) throw CommandError("nothing to export: nothing is shown");
    std::string error;
    if (!exportGLB(shown, doc.sourcePath, path, error)) throw CommandError(error);
    return json{{"ok", true}, {"path", path}, {"meshes", shown.size()}, {"placements", placements}};
}

}  // namespace gw
