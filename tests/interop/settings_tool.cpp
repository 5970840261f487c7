// settings_tool <workdir>: a US 7 ring shank from the recipe builder with a
// claw head, a bezel and a five-stone channel made for their stones through
// the setting blocks and a default cluster's stones laid beside them, saved
// as <workdir>/settings.3dm; the head of the same
// stone written alone as <workdir>/head.stl. Prints a JSON summary (the ids
// of the shank, stones and settings) for the checker.
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh_files.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/jewelry/settings/claw_heads.h"
#include "kernel/jewelry/settings/clusters.h"
#include "kernel/jewelry/settings/halo_shank.h"
#include "kernel/jewelry/settings/setting_metal.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/brep.h"
#include "kernel/ops/lend_ops.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/solid/kernel.h"

namespace {

using nlohmann::json;
using namespace gw;

Stone roundAt(double size, double x, double z) {
    return makeStone("round", 1, size, Xform::translation(x, 0, z), "gem");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: settings_tool <workdir>\n";
        return 2;
    }
    const std::string dir = argv[1];
    kernel::lendObjectMeshers();
    lendSettingAndPartOps();
    lendJewelryHooks();

    try {
        Model model;
        json result;
        auto shank = buildRingShank(json{{"id", "shank"}, {"op", "ring_shank"}, {"size", 7}}, "18k_yellow", result);
        if (shank.empty()) throw std::runtime_error("the ring shank gave no brep");
        model.begin("settings");
        json summary{{"shank", json::array()}};
        for (auto& b : shank) summary["shank"].push_back(model.addObject(std::move(b), nullptr));

        JewelryRun run(model, json::object(), "_settings");
        const int gems = run.ensureLayer("Gems", kGemsColour);
        const int metal = run.ensureLayer("Metal", Color{200, 170, 80});
        // A 5 mm stone for the head above the shank, a 4 mm one for the
        // bezel beside it and a row of five 2 mm stones for the channel.
        const Stone headStone = roundAt(5, 0, 14);
        const StoneList head{{run.addStone(headStone, gems, ""), headStone}};
        const Stone bezelStone = roundAt(4, 12, 14);
        const StoneList bezel{{run.addStone(bezelStone, gems, ""), bezelStone}};
        StoneList channel;
        for (int i = 0; i < 5; ++i) {
            const Stone s = roundAt(2, 22 + 2.2 * i, 14);
            channel.push_back({run.addStone(s, gems, ""), s});
        }
        // A default cluster's plan: 2 mm stones round a 2 mm centre, flat,
        // laid beside the head.
        const ClusterLaid laid = clusterRing(0, 2, {ClusterRing{2, 0}}, 0.1);
        json cluster = json::array();
        for (const ClusterSpot& spot : laid.spots) {
            const Point3 p = domePoint(0, spot.radius, spot.angle);
            const Stone s = makeStone("round", 1, spot.size, Xform::translation(p.x - 12, p.y, 14 + p.z), "gem");
            cluster.push_back(run.addStone(s, gems, ""));
        }
        int claws = 0;
        summary["head"] = makeSettingFor(run, "head", head, json::object(), metal, "", &claws);
        summary["bezel"] = makeSettingFor(run, "bezel", bezel, json::object(), metal, "");
        summary["channel"] = makeSettingFor(run, "channel", channel, json::object(), metal, "");
        summary["claws"] = claws;
        summary["stones"] = {{"head", {head[0].first}}, {"bezel", {bezel[0].first}}, {"channel", json::array()}};
        for (const auto& [id, s] : channel) summary["stones"]["channel"].push_back(id);
        summary["cluster"] = cluster;
        model.commit(json::object());

        std::string error;
        const std::string saved = dir + "/settings.3dm";
        if (!model.save(saved, 8, error)) throw std::runtime_error(error);
        const std::string stl = dir + "/head.stl";
        if (!writeBinarySTL(buildClawHead(headStone, json::object()).mesh, stl, error))
            throw std::runtime_error(error);
        summary["file"] = saved;
        summary["stl"] = stl;
        std::cout << summary.dump() << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
