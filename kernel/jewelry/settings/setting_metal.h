// The settings made for chosen stones and added to the model linked to
// them: bead prongs round each stone (neighbours of different stones
// shared), channel rails along a row, a claw head or a bezel per stone.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/recipe/stone_record.h"
#include "kernel/solid/kernel.h"

namespace gw {

class Geometry;
class JewelryRun;

using StoneList = std::vector<std::pair<std::string, Stone>>;

// The two rails of a channel along the row the stones make, as one solid.
// Fails with "channel: select at least 2 stones in a row" for fewer than
// two stones, "channel: could not draw a rail", or the kernel's errors.
kernel::Shape buildChannelRails(const StoneList& stones, const nlohmann::json& args);

// The sizes of a channel's rails, read and checked against the row's
// stones before anything is built: "wall" (rail thickness) and "height"
// (above the girdle) at most the widest stone's width (or 1 mm), "below"
// at most twice that, and "lip" (how far the rails reach over the stones)
// 0 to a quarter of the narrowest stone's width. A value past its range is
// refused naming the key and the range.
struct ChannelSizes {
    double wall = 0.5, height = 0.35, lip = 0.12, below = 0.8;
};
ChannelSizes channelSizes(const StoneList& stones, const nlohmann::json& args);

// The size of one stone's claws from a "prongs" setting's arguments:
// "diameter" and "height" more than 0 and at most the stone's width (or
// 1 mm), "embed" 0 to that; refused naming the key and the range.
struct ClawSizes {
    double diameter = 0, height = 0, embed = 0;
};
ClawSizes clawSizes(const Stone& stone, const nlohmann::json& args);

// The bezel of one stone: the wall round the girdle with the seat and hole
// cut out and "gaps" slots through it; one brep per body. Its planar faces
// are laid out directly where the outlines and slots allow it (Fastest),
// else the prisms are cut in the solid kernel; Kernel always cuts, Direct
// never does (and gives nothing where it cannot lay the faces out).
enum class BezelPath { Fastest, Kernel, Direct };
std::vector<std::unique_ptr<Geometry>> buildBezel(const Stone& stone, const nlohmann::json& args,
                                                  BezelPath path = BezelPath::Fastest);

// The metal of one stone's head ("head": the closed claw head mesh, and
// clawCount set) or bezel (any other kind).
std::vector<std::unique_ptr<Geometry>> buildSettingMetal(const std::string& kind, const Stone& stone,
                                                         const nlohmann::json& args, int& clawCount);

// The prongs a "prongs" setting places before they are made: one per
// stone and angle, merged across stones unless "share" is false. With a
// run, prongs whose "on" names an object of its model stand on that
// object's surface, along its normal there.
struct SettingProng {
    Point3 at;
    Vector3 axis{0, 0, 1};
    Vector3 xAxis{1, 0, 0};
    double diameter = 0, height = 0, embed = 0;
    std::vector<std::string> holds;
};
std::vector<SettingProng> settingProngs(const StoneList& stones, const nlohmann::json& args,
                                        JewelryRun* run = nullptr);

// Makes the setting of `kind` for the stones on `layer` and returns the new
// objects' ids in the order they were added. Every object carries the
// stones it holds and the setting's parameters (the arguments less the
// command's own keys, with "kind" and "group"; a fresh group when `group`
// is empty); the stones of a head, bezel or channel are marked with the
// kind. Fails with "<kind> produced nothing" when nothing was made.
std::vector<std::string> makeSettingFor(JewelryRun& run, const std::string& kind, const StoneList& stones,
                                        nlohmann::json args, int layer, std::string group,
                                        int* clawCount = nullptr);

}  // namespace gw
