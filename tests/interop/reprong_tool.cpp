// reprong_tool <workdir>: a closed plate set with a field of round stones,
// three of them deleted by hand, the rest re-pronged and the plate joined
// for casting through a test-only jewelry family. Saves <workdir>/reprong.3dm
// and the joined casting <workdir>/casting.stl; prints a JSON summary.
#include <cstdio>
#include <iostream>
#include <set>

#include <nlohmann/json.hpp>

#include "kernel/base/frame.h"
#include "kernel/geometry/mesh_files.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/jewelry/production/production_join.h"
#include "kernel/jewelry/settings/reprong.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;
using namespace gw;

// Needs an array of at least three numbers: operator[] on a const json does not extend a short
// array.
Point3 pointOf(const json& j) { return Point3(j[0].get<double>(), j[1].get<double>(), j[2].get<double>()); }

// Set by main before any command runs and read by join, because the family handler's arguments
// carry no output path.
std::string castingPath;

// Round stones seated on the surface under each point, clear of each other.
json gem(Model& model, const json& args) {
    model.begin("gem");
    JewelryRun run(model, args, "gem");
    const std::string surface = args["id"];
    auto bed = bedFor(run, surface);
    json ids = json::array();
    std::vector<Stone> placed;
    for (const json& p : args["points"]) {
        const Bed::Hit hit = bed->facing(pointOf(p), run.toward);
        // A point that misses the surface, or whose stone would clash, is dropped without an
        // error, so ids can be shorter than points.
        if (!hit.valid) continue;
        TrialStone trial;
        trial.width = args.value("size", 1.0);
        trial.xHint = Vector3{1, 0, 0};
        const Stone stone = trial.on(hitTangent(hit));
        ClashFinder clash{stone, run.clashGap};
        for (const Stone& s : run.stonesThere) clash(s, true);
        // Stones accepted earlier in this command are tested from their own list, with a different
        // flag from those in run.stonesThere.
        for (const Stone& s : placed) clash(s, false);
        if (clash.clashed) continue;
        placed.push_back(stone);
        ids.push_back(run.addStone(stone, run.ensureLayer("Gems", kGemsColour), surface));
    }
    return model.commit(json{{"command", "gem"}, {"ids", ids}});
}

json reprong(Model& model, const json& args) {
    model.begin("reprong");
    JewelryRun run(model, args, "reprong");
    json out = reprongStones(run, args["id"], {}, std::nullopt, true, false, true, json::object());
    out["command"] = "reprong";
    return model.commit(out);
}

// Writes the casting as a side effect and returns only counts. It opens no model step and commits
// nothing, so it sets "ok" itself; checked would end the run without it.
json join(Model& model, const json& args) {
    JewelryRun run(model, args, "production");
    StageTimer timer;
    const auto cast = joinFor(run, timer, "display");
    std::string error;
    if (!writeBinarySTL(cast->productionMesh, castingPath, error)) throw std::runtime_error(error);
    return json{{"ok", true}, {"open_edges", cast->openEdges}, {"over_shared_edges", cast->overSharedEdges},
                {"cutters", cast->cutters.size()}, {"prongs", cast->prongs.size()}};
}

// Starts from a copy of the current families and replaces only the jewelry handler, so the other
// members keep what they held.
void lendFamily() {
    ModelFamilies f = modelFamilies();
    f.jewelry = [](Model& model, const std::string& name, const json& args, bool& handled) -> json {
        handled = true;
        if (name == "gem") return gem(model, args);
        if (name == "reprong") return reprong(model, args);
        if (name == "production") return join(model, args);
        // An unknown name clears handled again, which marks the null reply as "not mine" rather
        // than as a result.
        handled = false;
        return nullptr;
    };
    lendModelFamilies(std::move(f));
}

// Sends one command and ends the process with status 1 unless the reply says ok, so main can index
// replies without testing them. The request goes to standard error beside the reply.
json checked(Model& model, const json& request) {
    const json r = model.command(request);
    // The object test comes first because value() throws on anything else.
    if (!r.is_object() || r.value("ok", false) != true) {
        std::cerr << request.dump() << " -> " << r.dump() << "\n";
        std::exit(1);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: reprong_tool <workdir>\n";
        return 2;
    }
    const std::string dir = argv[1];
    castingPath = dir + "/casting.stl";
    kernel::lendObjectMeshers();
    lendSettingAndPartOps();
    lendJewelryHooks();
    // Must come before the first checked call: gem, reprong and production are reached by name
    // through this handler.
    lendFamily();

    Model model;
    // A 12 x 8 x 1.5 plate as a closed brep.
    auto rect = PolylineCurve({Point3(0, 0, 0), Point3(12, 0, 0), Point3(12, 8, 0), Point3(0, 8, 0), Point3(0, 0, 0)});
    auto face = brepTrimmedPlane(Plane::worldXY(), rect);
    model.begin("plate");
    const std::string plate = model.addObject(brepExtrude(*face, Vector3{0, 0, 1.5}, true), nullptr);
    model.commit(json::object());

    // A field of 1.5 mm stones, 5 by 3 at a 1.7 mm pitch.
    json points = json::array();
    // Centres run from x 2.6 to 9.4 and y 2.3 to 5.7, which centres the field on the plate. The
    // 1.7 pitch leaves 0.2 between 1.5 mm stones, and z = 2 starts each point above the plate's
    // top at 1.5.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 5; ++i) points.push_back({2.6 + 1.7 * i, 2.3 + 1.7 * j, 2});
    const json placed = checked(model, json{{"command", "gem"}, {"id", plate}, {"size", 1.5}, {"points", points}});
    checked(model, json{{"command", "reprong"}, {"id", plate}});
    // Three stones deleted by hand, then the rest re-pronged.
    const json gone = {placed["ids"][0], placed["ids"][7], placed["ids"][14]};
    // Stone i of row j has index 5 * j + i, so 0, 7 and 14 are the first corner, the middle and
    // the opposite corner. This counts on all fifteen stones having been placed.
    checked(model, json{{"command", "delete"}, {"ids", gone}});
    const json again = checked(model, json{{"command", "reprong"}, {"id", plate}});
    // Runs after the second re-pronging, so the casting is joined from the plate with the
    // remaining stones.
    const json cast = checked(model, json{{"command", "production"}});

    const std::string saved = dir + "/reprong.3dm";
    std::string error;
    if (!model.save(saved, 8, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    // The summary is the only thing on standard output; failures go to standard error, so a caller
    // can parse the output whole.
    std::cout << json{{"plate", plate}, {"placed", placed["ids"].size()}, {"deleted", gone}, {"reprong", again},
                      {"join", cast}, {"file", saved}, {"casting", castingPath}}
                     .dump()
              << "\n";
    return 0;
}
