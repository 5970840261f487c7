// Stones as block instances of shared gem definitions: making them, reading
// them back (also from files other programs wrote), and the cut and size
// readers of the commands that add them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/stones/carat_ring_size.h"
#include "kernel/stones/catalogue.h"
#include "kernel/stones/gem_cut.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

using nlohmann::json;
using cmd::CommandError;

namespace {

// Turns a stone into a block instance and back, with the definition's name and the instance's
// transform carrying it between. addStone puts cut and ratio in the name, and width and depth in
// the scale; stoneFromInstance undoes this, or measures the block's box when the name is of
// another kind. forEachStoneObject runs that reader over the model for allStones, which scans
// afresh on each call, and for stonesWithIds, which keeps its list until forgetStones. readCut and
// readStoneSize read a command's arguments, an item's own keys going before the command's.
double columnLength(const Xform& xf, int c) { return std::hypot(xf(0, c), xf(1, c), xf(2, c)); }

Vector3 column(const Xform& xf, int c) { return {xf(0, c), xf(1, c), xf(2, c)}; }

bool finiteXform(const Xform& xf) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(xf(r, c))) return false;
    return true;
}

// The ratio after the last '_' or ' ' of a size-naming block name; 0 (the
// cut's default) unless the whole rest is a number strictly between 0.2
// and 6.
double ratioFromName(const std::string& name) {
    // "Gem Oval 1.35" gives 1.35; "Gem Round Brilliant" ends in a word and gives 0.
    const std::size_t at = name.find_last_of("_ ");
    if (at == std::string::npos) return 0;
    const std::string_view tail = std::string_view(name).substr(at + 1);
    double value = 0;
    const auto [end, status] = std::from_chars(tail.data(), tail.data() + tail.size(), value);
    // The end check refuses a number with anything behind it, such as "1.35x".
    if (status != std::errc() || end != tail.data() + tail.size()) return 0;
    return value > 0.2 && value < 6 ? value : 0;
}

// Blocks with these prefixes are taken as one unit wide, so the instance's scale is the stone's
// width and no box is needed.
bool namesItsSize(const std::string& name) {
    return name.starts_with("Gem ") || name.starts_with("Vorlik_Diamond") || name.starts_with("Gondwin_Diamond");
}

double cutDepthFraction(const GemCut* cut) { return cut ? cut->crown + cut->girdle + cut->pavilion : 0; }

// Within 0.15 of a whole number.
bool nearWhole(double v) { return std::fabs(v - std::round(v)) <= 0.15; }

}  // namespace

// Must stay readable by ratioFromName, which takes the ratio from behind the last space; a round
// stone carries none.
std::string gemBlockName(const std::string& cut, double ratio) {
    if (cut == "round") return "Gem Round Brilliant";
    std::string shown = cut;
    if (!shown.empty() && shown[0] >= 'a' && shown[0] <= 'z') shown[0] = char(shown[0] - 'a' + 'A');
    return "Gem " + shown + " " + fmt2(ratio);
}

// On false, out is left untouched, since it is assigned only once a whole stone has been made. A
// gem name that tells no cut is read as round.
bool stoneFromInstance(const std::string& name, const Xform& xf, Stone& out, const BoundingBox& box) {
    if (!looksLikeGemName(name)) return false;
    // A transform a file cannot mean (infinite or not-a-number entries)
    // places no stone.
    if (!finiteXform(xf)) return false;
    std::string cut = cutFromName(name);
    if (cut.empty()) cut = "round";

    if (namesItsSize(name) || !box.isValid()) {
        const double ratio = ratioFromName(name);
        const double sx = columnLength(xf, 0), sz = columnLength(xf, 2);
        // Flat in z the frame could not be made unit: no stone of infinite
        // depth scale.
        if (sx < 1e-6 || sz < 1e-6) return false;
        // Divides the scale out again, leaving a unit frame. An instance placed with width 2 and
        // depth scale 1.1 has column lengths 2 and 2.2, so the width reads 2 and the depth scale
        // 2.2 / 2 = 1.1.
        const Xform frame = xf * Xform::scale(Point3::origin(), 1 / sx, 1 / sx, 1 / sz);
        Stone stone = makeStone(cut, ratio, sx, frame, name);
        stone.depthScale = sz / sx;
        if (!std::isfinite(stone.depthScale)) return false;
        out = std::move(stone);
        return true;
    }

    const double sx = columnLength(xf, 0), sy = columnLength(xf, 1), sz = columnLength(xf, 2);
    const Vector3 size = box.diagonal();
    const double bw = size.x, bh = size.y;
    const double L = std::min(bw, bh), q = std::min(sx, sy);
    double ex = bw * sx, ey = bh * sy;
    // A block roughly 10 or 1 across, under a scale that gives a round size, is taken as exactly
    // 10 or 1. A box 10.2 across scaled by 0.25 measures 2.55; 0.25 * 1000 is whole, so 2.55 * 10
    // / 10.2 = 2.5 is used. Both sides get the same factor, which keeps their ratio.
    if (L / 10 > 0.95 && L / 10 < 1.15 && nearWhole(q * 1000)) {
        ex *= 10 / L;
        ey *= 10 / L;
    } else if (L > 0.95 && L < 1.15 && nearWhole(q * 100)) {
        ex /= L;
        ey /= L;
    }
    const double U = std::min(ex, ey);
    // Written as a negation so that a NaN width is refused too.
    if (!(U >= 1e-6) || !std::isfinite(U)) return false;
    const double V = std::max(ex, ey) / U;
    // Sides within 5 percent of each other count as equal and ask for the cut's default ratio: 5
    // by 7 asks for 1.4, 5 by 5.2 for the default.
    const GemCut* record = gemCut(cut, V > 1.05 ? V : 0);
    if (!record) record = gemCut(cut, 0);
    const double crown = record ? record->crown : 0;
    // The stone's origin lies at the base of the crown, so it is sought down from the top of the
    // box. U * crown is in model units and is divided by sz to return to block units: 2.5 * 0.16 /
    // 0.25 = 1.6 below the top.
    const Point3 crownBase((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2,
                           box.max.z - U * crown / std::max(sz, 1e-9));
    const Point3 origin = xf.apply(crownBase);
    // The frame's x follows the shorter side, the width, so the block's y column is passed when
    // its x side is the longer one.
    const Xform frame = frameXform(origin, column(xf, 2), ex >= ey ? column(xf, 1) : column(xf, 0));
    Stone stone = makeStone(cut, record ? record->ratio : 0, U, frame, name);
    // Measured depth over the depth the cut would have at this width: 1.65 measured against 2.5 *
    // 0.6 = 1.5 gives 1.1.
    stone.depthScale = (size.z * sz) / std::max(U * cutDepthFraction(record), 1e-9);
    out = std::move(stone);
    return true;
}

json stoneJson(const Stone& stone, const std::string& id) {
    const Point3 c = stone.frame.apply(Point3::origin());
    Vector3 n = stone.frame.apply(Vector3{0, 0, 1});
    n.unitize();
    const Vector3 x = stone.frame.apply(Vector3{1, 0, 0});
    json out = {{"cut", stone.cut},
                {"width", stone.width},
                {"length", stone.length},
                {"center", {c.x, c.y, c.z}},
                {"normal", {n.x, n.y, n.z}},
                {"x", {x.x, x.y, x.z}}};
    if (!id.empty()) out["id"] = id;
    return out;
}

std::string JewelryRun::addStone(const Stone& stone, int layer, const std::string& surfaceId) {
    std::string objectName;
    if (stone.cut == "round") objectName = "Round " + fmt2(stone.width) + " mm";
    else objectName = stone.cut + " " + fmt2(stone.length) + "x" + fmt2(stone.width) + " mm";
    if (gemKind) {
        if (!objectName.empty() && objectName[0] >= 'A' && objectName[0] <= 'Z')
            objectName[0] = char(objectName[0] - 'A' + 'a');
        objectName = std::string(gemKind->name) + " " + objectName;
    }
    // A non-empty "name" argument replaces the whole built name, the gem kind included.
    if (args.is_object()) {
        const auto it = args.find("name");
        if (it != args.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            objectName = it->get<std::string>();
    }

    const GemCut* cut = gemCut(stone.cut, stone.ratio);
    if (!cut) cut = gemCut(stone.cut, 0);
    if (!cut) throw CommandError("could not make the block " + gemBlockName(stone.cut, stone.ratio));
    // The definition's name is the only place the ratio is kept; a ratio the
    // reader would not take back from it (it reads the cut's default
    // instead) would make every later command see another stone.
    if (cut->name != "round" && ratioFromName(gemBlockName(cut->name, cut->ratio)) <= 0)
        throw CommandError("a stone cut " + cut->name + " cannot keep the ratio " + fmt2(cut->ratio) +
                           ": give a 'ratio' (length over width) between 0.21 and 5.99");
    // Named from the record found, not from the stone, so a stone that fell back to the default
    // ratio gets the name of the shape it is really given.
    const std::string defName = gemBlockName(cut->name, cut->ratio);
    const std::string defId = makeBlockDefinition(defName, layer, [cut]() -> std::unique_ptr<Geometry> {
        return brepShowing(meshToBrep(cut->mesh), cut->mesh);
    });
    // The definition is one unit wide, so x and y take the width and z the width times the depth
    // scale. The length needs no factor of its own: the ratio is already in the mesh.
    // stoneFromInstance relies on this order of frame and scale.
    const Xform xf =
        stone.frame * Xform::scale(Point3::origin(), stone.width, stone.width, stone.width * stone.depthScale);
    return placeBlockInstance(defId, xf, layer, objectName, "vorlik.on", surfaceId);
}

// Every stone of the model in the model's order, hidden ones included and
// block members left out.
template <class Visit>
void JewelryRun::forEachStoneObject(Visit&& visit) {
    const Model3dm& m = model.model3dm();
    std::unordered_map<Uuid, std::pair<std::string, BoundingBox>, UuidHash> defs;
    for (const auto& object : m.objects()) {
        if (!object->geometry || object->attributes.isInstanceDefinitionObject()) continue;
        if (object->geometry->objectType() != ObjectType::InstanceRef) continue;
        const auto& ref = static_cast<const InstanceRef&>(*object->geometry);
        auto it = defs.find(ref.definition);
        // Name and box are looked up once per definition, however many instances share it. The box
        // is fetched only for gem names, as stoneFromInstance refuses the others before it looks
        // at the box.
        if (it == defs.end()) {
            const std::string defId = ref.definition.toString();
            it = defs.emplace(ref.definition, std::make_pair(blockName(m, defId), BoundingBox())).first;
            if (looksLikeGemName(it->second.first)) it->second.second = blockBounds(defId);
        }
        Stone stone;
        if (!stoneFromInstance(it->second.first, ref.xform, stone, it->second.second)) continue;
        stone.holder = object->attributes.userStrings.get("vorlik.holder");
        visit(*object, std::move(stone));
    }
}

std::vector<Stone> JewelryRun::allStones() {
    std::vector<Stone> out;
    forEachStoneObject([&](const ModelObject&, Stone&& stone) { out.push_back(std::move(stone)); });
    return out;
}

// The returned reference is to the run's own list, built on the first call; forgetStones empties
// that same list, so entries must not be held across it.
std::vector<std::pair<std::string, Stone>>& JewelryRun::stonesWithIds() {
    if (!stoneListBuilt_) {
        stoneList_.clear();
        forEachStoneObject([&](const ModelObject& object, Stone&& stone) {
            stoneList_.emplace_back(object.id().toString(), std::move(stone));
        });
        stoneListBuilt_ = true;
    }
    return stoneList_;
}

void JewelryRun::forgetStones() {
    stoneList_.clear();
    stoneListBuilt_ = false;
}

// The item's cut goes before the command's, and round is the last resort. Lowercasing comes before
// the check, so "Oval" passes as "oval".
std::string JewelryRun::readCut(const json& item) const {
    std::string cut = text(args, "cut", "round");
    if (item.is_object() && item.contains("cut")) cut = text(item, "cut", cut);
    cut = lower(cut);
    if (!isKnownCut(cut)) throw CommandError("unknown cut '" + cut + "' (gem_cuts lists them)");
    return cut;
}

// Returns the width and sets ratio. 'carats' goes before 'size', and 'length' is read only when
// the size is given directly.
double JewelryRun::readStoneSize(const json& item, const std::string& cut, double& ratio) const {
    // Both sides of each choice are references: a temporary on one side
    // would copy the command's whole arguments (a list of thousands of
    // stones) for every stone read.
    static const json kNoKeys = json::object();
    const json& command = args.is_object() ? args : kNoKeys;
    const json& own = item.is_object() ? item : kNoKeys;
    auto number = [&](const char* key) { return cmd::num(own, key, cmd::num(command, key, 0)); };
    auto present = [&](const char* key) { return own.contains(key) || command.contains(key); };

    ratio = number("ratio");
    if (ratio <= 0) ratio = defaultRatio(cut);
    if (present("carats")) {
        const double carats = number("carats");
        if (!(carats > 0)) throw CommandError("'carats' must be positive");
        const GemCut* record = gemCut(cut, ratio);
        if (!record) record = gemCut(cut, 0);
        if (!record) throw CommandError("unknown cut '" + cut + "' (gem_cuts lists them)");
        const auto k = command.find("kind");
        const std::string kind = k != command.end() && k->is_string() ? k->get<std::string>() : "diamond";
        // The kind is read from the command alone and is diamond when absent; the factor turns the
        // diamond estimate into that kind's weight.
        const double weightRatio = gemWeightRatio(kind);
        auto weight = [&](double w) {
            return estimateCarats(cut, w * record->ratio, w, w * cutDepthFraction(record)) * weightRatio;
        };
        // Beyond a 40 mm stone the search would stop at its bound and give
        // a wrong size; such a weight is refused instead.
        if (weight(40) < carats) {
            char buffer[96];
            std::snprintf(buffer, sizeof buffer, "a %.2f ct stone is too big", carats);
            throw CommandError(buffer);
        }
        // Halves the bracket, moving low to widths that weigh too little and high to those that
        // weigh enough. Sixty halvings of 39.7 mm end below what a double can tell apart. The
        // lowest width it can give is 0.3.
        double low = 0.3, high = 40;
        for (int step = 0; step < 60; ++step) {
            const double w = (low + high) / 2;
            if (weight(w) < carats) low = w;
            else high = w;
        }
        return (low + high) / 2;
    }
    const double size = number("size");
    if (present("length")) {
        const double length = number("length");
        // A length overrides 'ratio': size 4 with length 6 gives 1.5.
        if (size > 0 && length > 0) ratio = length / size;
    }
    if (!(size > 0)) throw CommandError("give the stone 'size' (width in mm) or 'carats'");
    if (size > 60) throw CommandError("a " + fmt2(size) + " mm stone is too big");
    return size;
}

}  // namespace gw
