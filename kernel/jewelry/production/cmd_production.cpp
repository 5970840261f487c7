// production and checks: the casting mesh of the model's metal, its
// measures and files, and the rows that say whether it will cast.
#include "kernel/jewelry/production/cmd_production.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "kernel/base/file_output.h"
#include "kernel/geometry/mesh_files.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/jewelry/common/part_join.h"
#include "kernel/jewelry/production/production_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/stones/catalogue.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr char kProductionName[] = "Production mesh (watertight metal)";

double roundTo(double value, double step) { return std::round(value / step) * step; }

// One casting file to write: its mesh placed, and where it goes.
struct CastingFile {
    std::string path;
    std::vector<Mesh> meshes;
    std::vector<Xform> moves;
};

// Every file is written beside its target under a temporary name; only
// when all are written are they renamed, so a failure leaves no file of
// this call behind and every earlier file as it was.
void writeAll(const std::vector<CastingFile>& files) {
    std::vector<std::pair<std::string, std::string>> written;  // temporary, target
    auto dropWritten = [&] {
        for (const auto& [temporary, target] : written) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
        }
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CastingFile& file = files[i];
        const std::filesystem::path target(file.path);
        const std::string temporary =
            (target.parent_path() / ("." + target.filename().string() + ".casting-" + std::to_string(::getpid()) +
                                     "-" + std::to_string(i) + ".tmp"))
                .string();
        std::vector<PlacedMesh> placed;
        for (std::size_t m = 0; m < file.meshes.size(); ++m) placed.push_back({&file.meshes[m], file.moves[m]});
        std::string error;
        if (!writeBinarySTL(placed, temporary, error)) {
            dropWritten();
            // The reader is told about the file asked for, not the temporary.
            for (std::size_t at = error.find(temporary); at != std::string::npos; at = error.find(temporary))
                error.replace(at, temporary.size(), file.path);
            throw cmd::CommandError(error.empty() ? "cannot open " + file.path : error);
        }
        written.emplace_back(temporary, file.path);
    }
    // A target taken by a folder, a device, a FIFO or a socket fails before
    // any file of the call is renamed; a link planted there is replaced by
    // the casting (the rename takes the link's own name), never followed,
    // as every other output replaces one.
    for (const auto& [temporary, target] : written) {
        if (const std::string why = replaceRefusal(target); !why.empty()) {
            dropWritten();
            throw cmd::CommandError("cannot write " + target + ": " + why);
        }
    }
    for (const auto& [temporary, target] : written) {
        std::error_code failed;
        std::filesystem::rename(temporary, target, failed);
        if (failed) {
            dropWritten();
            throw cmd::CommandError("cannot write " + target + ": " + failed.message());
        }
    }
}

// Whether `path` and `parts` name a casting that may be written; a dry run
// asks this and writes nothing.
void checkCastingTarget(const JewelryRun& run) {
    const json& args = run.args;
    const std::string path = text(args, "path", "");
    const std::string parts = text(args, "parts", "apart");
    if (parts != "apart" && parts != "files" && parts != "assembled")
        throw cmd::CommandError("parts is apart, files or assembled");
    if (path.empty()) throw cmd::CommandError("'path' must name the STL file to write");
    const Model& model = run.model;
    if (!model.doc.sourcePath.empty() && sameFile(path, model.doc.sourcePath))
        throw cmd::CommandError("cannot write the STL over '" + path + "', the model's own .3dm");
    if (std::string why = model.overReadFile(path, "the STL"); !why.empty()) throw cmd::CommandError(why);
    if (const std::string why = replaceRefusal(path); !why.empty())
        throw cmd::CommandError("cannot write " + path + ": " + why);
}

// A piece or part as cast: its mesh without loose chips, as the
// production mesh is.
Mesh castingMesh(const Solid& solid) {
    Mesh mesh = solid.mesh();
    removeSpecks(mesh);
    return mesh;
}

// The figures the reply gives of a casting: those of the meshes written.
struct CastingFigures {
    double volume = 0;
    std::size_t triangles = 0, shells = 0, openEdges = 0, overShared = 0;
    void add(const Mesh& mesh) {
        volume += std::fabs(mesh.signedVolume());
        triangles += mesh.triangleCount();
        shells += mesh.shellCount();
        std::size_t open = 0, over = 0;
        mesh.edgeStats(open, over);
        openEdges += open;
        overShared += over;
    }
};

// The casting files for `path` and the keys of the result that name them
// ("path", "parts_apart", "part_paths"): what is written, before it is.
struct CastingPlan {
    std::vector<CastingFile> files;
    json keys = json::object();
};

CastingPlan planCasting(JewelryRun& run, const JoinCache& join) {
    checkCastingTarget(run);
    const json& args = run.args;
    const std::string path = text(args, "path", "");
    const std::string parts = text(args, "parts", "apart");

    CastingPlan plan;
    std::vector<CastingFile>& files = plan.files;
    if (join.parts.empty() || parts == "assembled") {
        files.push_back({path, {join.productionMesh}, {Xform::identity()}});
        plan.keys["path"] = path;
        return plan;
    }

    // The piece and each part cast on its own, as solids of their own.
    const std::size_t partCount = join.namedParts.size();
    std::vector<std::vector<Solid>> partPieces(partCount);
    std::vector<Solid> mainPieces;
    bool fused = false;
    for (PieceOf& piece : piecesOf(join.productionSolid, join.namedParts, join.mainMetal, join.partBoxes)) {
        fused = fused || piece.fused;
        (piece.part >= 0 ? partPieces[std::size_t(piece.part)] : mainPieces).push_back(std::move(piece.piece));
    }
    std::vector<Solid> partSolids(partCount);
    Solid mainSolid;
    bool hasMain = false;
    if (!fused) {
        for (std::size_t p = 0; p < partCount; ++p) partSolids[p] = compose(std::span<const Solid>(partPieces[p]));
        hasMain = !mainPieces.empty();
        if (hasMain) mainSolid = compose(std::span<const Solid>(mainPieces));
    } else {
        // A part touches the piece: every part is cut and pronged on its
        // own, each prong going with the first part it stands on.
        std::vector<std::vector<Solid>> partProngs(partCount);
        std::vector<Solid> mainProngs;
        for (const Solid& prong : join.prongs) {
            std::size_t owner = partCount;
            for (std::size_t p = 0; p < partCount && owner == partCount; ++p)
                if (minGap(join.namedParts[p].second, prong, 0.05) <= 0.02) owner = p;
            (owner < partCount ? partProngs[owner] : mainProngs).push_back(prong);
        }
        for (std::size_t p = 0; p < partCount; ++p)
            partSolids[p] = cutSeats(std::span<const Solid>(&join.namedParts[p].second, 1),
                                     std::span<const Solid>(join.cutters), args, std::span<const Solid>(partProngs[p]));
        hasMain = !join.mainMetal.empty();
        if (hasMain)
            mainSolid = cutSeats(std::span<const Solid>(join.mainMetal), std::span<const Solid>(join.cutters), args,
                                 std::span<const Solid>(mainProngs));
    }

    if (parts == "apart") {
        const double gap = cmd::num(args, "gap", 3.0);
        std::vector<BoundingBox> boxes;
        for (const Solid& s : partSolids) boxes.push_back(s.bbox());
        const BoundingBox mainBox = hasMain ? mainSolid.bbox() : BoundingBox();
        const std::vector<Vector3> moves = apartMoves(hasMain ? &mainBox : nullptr, boxes, gap);
        CastingFile file{path, {}, {}};
        if (hasMain) {
            file.meshes.push_back(castingMesh(mainSolid));
            file.moves.push_back(Xform::identity());
        }
        json moved = json::array();
        for (std::size_t p = 0; p < partCount; ++p) {
            file.meshes.push_back(castingMesh(partSolids[p]));
            file.moves.push_back(Xform::translation(moves[p]));
            moved.push_back({{"id", join.parts[p]["id"]},
                             {"part", join.parts[p]["part"]},
                             {"moved", json::array({moves[p].x, moves[p].y, moves[p].z})}});
        }
        files.push_back(std::move(file));
        plan.keys["path"] = path;
        plan.keys["parts_apart"] = moved;
        return plan;
    }

    json partPaths = json::array();
    if (hasMain) files.push_back({path, {castingMesh(mainSolid)}, {Xform::identity()}});
    for (std::size_t p = 0; p < partCount; ++p) {
        const std::string part = join.parts[p].value("part", std::string());
        const std::string name = partFileName(path, p + 1, part);
        files.push_back({name, {castingMesh(partSolids[p])}, {Xform::identity()}});
        partPaths.push_back({{"path", name}, {"id", join.parts[p]["id"]}, {"part", part}});
    }
    if (hasMain) plan.keys["path"] = path;
    plan.keys["part_paths"] = partPaths;
    return plan;
}

}  // namespace

std::vector<Vector3> apartMoves(const BoundingBox* mainBox, const std::vector<BoundingBox>& parts, double gap) {
    std::vector<Vector3> moves;
    if (parts.empty()) return moves;
    const BoundingBox reference = mainBox ? *mainBox : parts.front();
    double x0 = mainBox ? reference.max.x + gap : reference.min.x;
    double cursor = reference.max.y;
    double columnWidth = 0;
    bool columnEmpty = true;
    for (const BoundingBox& box : parts) {
        const double w = box.max.x - box.min.x, h = box.max.y - box.min.y;
        if (!columnEmpty && cursor - h < reference.min.y && cursor < reference.max.y) {
            x0 += columnWidth + gap;
            cursor = reference.max.y;
            columnWidth = 0;
        }
        moves.emplace_back(x0 - box.min.x, cursor - h - box.min.y, reference.min.z - box.min.z);
        cursor -= h + gap;
        columnWidth = std::max(columnWidth, w);
        columnEmpty = false;
    }
    return moves;
}

std::string partFileName(const std::string& path, std::size_t index, const std::string& part) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : ".stl";
    std::string name = stem + "_part" + std::to_string(index);
    if (!part.empty()) {
        std::string safe = part;
        for (char& c : safe) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))) c = '-';
        }
        name += "_" + safe;
    }
    return name + extension;
}

std::optional<double> castingVolume(Model& model) {
    try {
        JewelryRun run(model, json::object(), "production");
        StageTimer timer;
        const std::shared_ptr<const JoinCache> join = joinFor(run, timer, "casting");
        if (!castingLoss(*join).empty()) return std::nullopt;
        return std::fabs(join->productionMesh.signedVolume());
    } catch (const cmd::CommandError&) {
        return std::nullopt;
    }
}

namespace jewelry {

json productionOrChecks(JewelryRun& run) {
    const bool checking = run.name == "checks";
    if (!run.args.is_object()) run.args = json::object();
    const json& args = run.args;
    const bool writing = !checking && args.contains("path");
    StageTimer timer;

    StoneChecks stones;
    if (checking) {
        // Read before the slow join, so a bad value fails at once.
        cmd::num(args, "min_wall", 0.3);
        cmd::num(args, "max_thin_area", 10);
    }
    // An alloy the catalogue does not know would weigh nothing: refused
    // before the slow join, naming the alloys there are.
    if (args.contains("alloy")) {
        const json& asked = args["alloy"];
        if (!asked.is_string() || !findAlloy(asked.get<std::string>())) {
            std::string keys;
            for (const Alloy& a : alloys()) keys += (keys.empty() ? "" : ", ") + std::string(a.key);
            throw cmd::CommandError("unknown alloy " + asked.dump() + " for 'alloy': give one of " + keys);
        }
    }
    std::shared_ptr<const JoinCache> join;
    if (checking) {
        // The stones are worked out after the gathering and before the join.
        const std::string quality = text(args, "quality", "display");
        if (quality != "casting" && quality != "display") throw cmd::CommandError("quality must be casting or display");
        stones = checkStones(run);
        timer.lapMs("stones_held");
    }
    join = joinFor(run, timer, writing ? "casting" : "display");
    // A casting that lost its metal is no casting: production says so rather
    // than weigh and write it; checks says so in its rows.
    const std::string loss = castingLoss(*join);
    if (!checking && !loss.empty()) throw cmd::CommandError(loss);
    // Metal that could not be closed is not in the casting: a casting
    // without it is not the piece, and production says so.
    if (!checking && !join->openObjects.empty()) {
        const std::size_t n = join->openObjects.size();
        throw cmd::CommandError("metal is left out of the casting: " + std::to_string(n) +
                                (n == 1 ? " object is not a closed solid" : " objects are not closed solids") +
                                " (open: " + join->openObjects.dump() + "); mend or hide " +
                                (n == 1 ? "it, or give 'ids' without it" : "them, or give 'ids' without them"));
    }

    // The figures are those of the casting as written: the parts cast on
    // their own are cut and pronged on their own when they touch the piece,
    // so their files hold more than the joined mesh.
    std::optional<CastingPlan> plan;
    if (writing) plan = planCasting(run, *join);
    CastingFigures figures;
    if (plan) {
        for (const CastingFile& file : plan->files)
            for (const Mesh& mesh : file.meshes) figures.add(mesh);
    } else {
        figures.volume = std::fabs(join->productionMesh.signedVolume());
        figures.triangles = join->productionMesh.triangleCount();
        figures.shells = join->productionMesh.shellCount();
        figures.openEdges = join->openEdges;
        figures.overShared = join->overSharedEdges;
    }
    const double volume = figures.volume;
    const std::string documentAlloy = run.model.doc.metal.empty() ? "14k_yellow" : run.model.doc.metal;
    // Metal that carries its own alloy is what the document says it is
    // made of; an object without one is of the document's alloy.
    std::set<std::string> carried;
    for (const std::string& tag : join->alloyTags) {
        const Alloy* own = tag.empty() ? nullptr : findAlloy(tag);
        carried.insert(own ? std::string(own->key) : documentAlloy);
    }
    const bool mixed = carried.size() > 1;
    const std::string byDefault = carried.size() == 1 ? *carried.begin() : documentAlloy;
    const std::string alloyKey = text(args, "alloy", byDefault);
    const Alloy* alloy = findAlloy(alloyKey);
    json byAlloy = json::object();
    for (const Alloy& a : alloys()) byAlloy[a.key] = roundTo(volume / 1000 * a.density, 0.01);

    json result{{"ok", true},
                {"command", run.name},
                {"volume_mm3", volume},
                {"weight_grams", alloy ? volume / 1000 * alloy->density : 0.0},
                {"alloy", alloy ? std::string(alloy->key) : std::string()},
                {"weight_grams_by_alloy", byAlloy},
                {"triangles", figures.triangles},
                {"shells", figures.shells},
                {"watertight", figures.openEdges == 0 && figures.overShared == 0 && figures.triangles > 0},
                {"metal_objects", join->metalObjects},
                {"cutters", join->cutters.size()},
                {"open_objects", join->openObjects},
                {"stones", run.allStones().size()}};
    if (!join->droppedCutters.empty()) result["open_cutters"] = join->droppedCutters;
    if (join->specksRemoved > 0) result["specks_removed"] = join->specksRemoved;
    if (!join->parts.empty()) result["cast_parts"] = join->parts;
    if (mixed && !args.contains("alloy")) {
        std::string list;
        for (const std::string& key : carried) list += (list.empty() ? "" : ", ") + key;
        result["mixed_alloys"] = carried;
        result["alloy_note"] = "the metal objects carry several alloys (" + list + "); weighed in the document's " +
                               documentAlloy + ", give 'alloy' to weigh in another";
    }

    if (checking) {
        json rows = json::array();
        addCastingRows(run, *join, stones, timer, rows);
        result["checks"] = rows;
        result["timing_ms"] = timer.timing;
        return result;
    }

    // A dry run measures and checks what it would write and add, and
    // leaves the files and the model as they were.
    if (run.dryRun) {
        result["dry_run"] = true;
        result["timing_ms"] = timer.timing;
        return result;
    }
    if (plan) {
        writeAll(plan->files);
        result.update(plan->keys);
        timer.lapMs("write");
    }
    result["timing_ms"] = timer.timing;
    if (!cmd::flag(args, "add", false)) return result;

    Model& model = run.model;
    const Mesh mesh = join->productionMesh;
    model.begin(run.name);
    const int layer = run.ensureLayer("Production", kProductionColour);
    for (const std::string& id : model.allObjectIds(true))
        if (const ModelObject* o = model.component(id); o && o->attributes.name == kProductionName)
            model.removeObject(id);
    const std::string id = model.addObject(shownMesh(mesh), namedAttributes(run, layer, kProductionName));
    result["id"] = id;
    json committed = model.commit(result);
    committed["id"] = id;
    return committed;
}

}  // namespace jewelry
}  // namespace gw
