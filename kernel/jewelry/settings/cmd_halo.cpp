// halo: a ring of small stones round each centre stone, following its
// girdle outline a little lower, with a pair of bead prongs in every gap
// between neighbours; all of it one command step.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/settings/casting_checks.h"
#include "kernel/jewelry/settings/claw_heads.h"
#include "kernel/jewelry/settings/halo_shank.h"
#include "kernel/jewelry/settings/setting_commands.h"
#include "kernel/jewelry/stones/seating.h"
#include "kernel/jewelry/stones/sliding.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/stones/gem_model.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kMostStones = 100000;  // a halo never holds more
constexpr double kSmallestHaloStone = 0.5;  // the smallest stone set by hand
// The bite the halo's beads take over the stones beside them: what the
// setting commands give their own beads, clear of the 0.1 mm over the
// girdle that the casting checks count as a grip.
constexpr double kHaloBite = 0.15;

const char* const kFrameNote =
    "the halo's stones and beads stand round the centre stone with no metal under them: they need a frame before "
    "casting. A recipe `halo` op `around` a `head` builds one with it; here, model a ring under the stones (a "
    "`pipe` or `rim` along the halo) and `union` it with the metal, then run `checks`";

double signedArea(const std::vector<Point2>& loop) {
    double twice = 0;
    for (std::size_t i = 0, n = loop.size(); i < n; ++i) {
        const Point2& a = loop[i];
        const Point2& b = loop[(i + 1) % n];
        twice += a.x * b.y - b.x * a.y;
    }
    return twice / 2;
}

// The halo stone size a centre stone of width w takes: 0.18 w to the
// nearest 0.05 mm, at least 0.8 mm.
double defaultHaloSize(double w) { return std::max(std::round(w * 0.18 / 0.05) * 0.05, 0.8); }

}  // namespace

json halo(JewelryRun& run) {
    Model& model = run.model;
    const json args = run.args.is_object() ? run.args : json::object();
    const std::vector<NamedStone> centres = stonesFromIds(run);
    const std::string cut = run.readCut(json());
    const bool avoidOverlap = cmd::flag(args, "avoid_overlap", true);
    const bool withProngs = cmd::flag(args, "prongs", true);
    const double gap = cmd::num(args, "gap", 0.12);
    const double offset = cmd::num(args, "offset", 0.25);
    const double countValue = cmd::num(args, "count", 0);
    // Compared before it becomes a whole number: 1e300 has none.
    if (countValue > kMostStones) throw CommandError("'count' must be at most 100000 stones");
    const int countGiven = countValue >= 1 ? int(std::trunc(countValue)) : 0;

    // The halo's stones and beads for a centre stone of width w. A halo
    // stone is a small stone round a larger one: none under the smallest
    // stone set by hand, none wider than the centre stone; a bead wider
    // than the halo stone it holds (or 1 mm) is no bead. Every centre
    // stone's sizes are checked before any halo is laid.
    struct Sizes {
        double size, prong;
    };
    const auto sizesFor = [&](double w) {
        const double size = cmd::num(args, "size", defaultHaloSize(w));
        const double most = std::max(w, 1.0);
        if (!(size >= kSmallestHaloStone && size <= most))
            throw CommandError("'size' must be " + fmt2(kSmallestHaloStone) + " to " + fmt2(most) +
                               " mm (from the smallest stone set by hand to the centre stone's width, or 1 mm)");
        const double prong = cmd::sizeIn(args, "prong", std::max(0.42 * size, 0.45), std::max(size, 1.0),
                                         "the halo stones' size, or 1 mm");
        return Sizes{size, prong};
    };
    for (const NamedStone& named : centres) sizesFor(named.second.width);

    std::vector<Stone> accepted;
    std::vector<JewelryRun::Bead> beads;
    unsigned skipped = 0;
    std::vector<std::string> beadNotes;
    double prongUsed = 0;
    for (const NamedStone& named : centres) {
        const Stone& centre = named.second;
        const GemCut* geometry = gemCut(centre.cut, centre.ratio);
        if (!geometry) geometry = gemCut(centre.cut, 0);
        if (!geometry) throw CommandError("object " + named.first + " is not a stone");
        const double w = centre.width;
        const Sizes sizes = sizesFor(w);
        const double size = sizes.size, prong = sizes.prong;
        const double drop = cmd::num(args, "drop", w * 0.1);

        const Outline2 outline = outlineAt(*geometry, w, size / 2 + offset);
        const HaloPath path(outline);
        const double L = path.length();
        const double sense = signedArea(outline) >= 0 ? 1 : -1;
        // As many as fit, counted before it becomes a whole number: a gap
        // near minus the size would make it endless.
        const double fitting = std::floor(L / (size + gap));
        if (countGiven <= 0 && !(fitting <= kMostStones))
            throw CommandError("the halo would hold more than 100000 stones: raise 'size' or 'gap'");
        const int count = countGiven > 0 ? countGiven : int(fitting);
        if (count <= 2) throw CommandError("the halo is too small for stones of " + fmt2(size) + " mm");

        const Vector3 axis = centre.frame * Vector3{0, 0, 1};
        const Vector3 side = centre.frame * Vector3{1, 0, 0};
        // Every position's stone, and where it went among the accepted ones
        // (-1 when it clashed): a gap gets its beads when a stone stands on
        // either side of it.
        std::vector<Stone> ring;
        std::vector<int> placed;
        for (int i = 0; i < count; ++i) {
            Vector2 t;
            const Point2 p = path.pointAt(L * i / count, &t);
            const Xform frame = centre.frame * frameXform(Point3{p.x, p.y, -drop}, Vector3{0, 0, 1}, Vector3{t.x, t.y, 0});
            ring.push_back(makeStone(cut, 1.0, size, frame, "halo"));
            if (avoidOverlap && clashesAny(run, ring.back(), accepted)) {
                ++skipped;
                placed.push_back(-1);
                continue;
            }
            placed.push_back(int(accepted.size()));
            accepted.push_back(ring.back());
        }
        if (!withProngs) continue;
        std::vector<JewelryRun::Bead> planned;
        std::vector<std::array<int, 2>> between;  // the positions each bead stands between
        for (int g = 0; g < count; ++g) {
            const int next = (g + 1) % count;
            if (placed[std::size_t(g)] < 0 && placed[std::size_t(next)] < 0) continue;
            Vector2 tm;
            const Point2 m = path.pointAt(L * (g + 0.5) / count, &tm);
            const Vector2 n{sense * tm.y, -sense * tm.x};
            for (const double s : {-1.0, 1.0}) {
                JewelryRun::Bead bead;
                bead.at = centre.frame * Point3{m.x + s * 0.36 * size * n.x, m.y + s * 0.36 * size * n.y,
                                                0.12 * size - drop};
                bead.axis = axis;
                bead.xAxis = side;
                bead.diameter = prong;
                bead.height = 0.28 * size;
                bead.embed = 0.4;
                planned.push_back(bead);
                between.push_back({g, next});
            }
        }
        // How far planned bead b of this diameter reaches over the stone at
        // position k; nothing when no stone stands there or the bead stands
        // on its axis, -1 when the bead stops short of the girdle's height.
        const auto reachOf = [&](std::size_t b, int k, double diameter) -> std::optional<double> {
            if (placed[std::size_t(k)] < 0) return std::nullopt;
            double reach = -1;
            Vector3 toward;
            if (!beadReachOver(ring[std::size_t(k)], planned[b].at, axis.unitized(), diameter, planned[b].height,
                               planned[b].embed, reach, toward))
                return std::nullopt;
            return reach;
        };
        // One bead size for the whole halo: `prong`, or more where the pair
        // would not reach over the stones beside it, which the note says.
        double diameter = prong;
        for (int pass = 0; pass < 4; ++pass) {
            double shortfall = 0;
            for (std::size_t b = 0; b < planned.size(); ++b)
                for (const int k : between[b]) {
                    const std::optional<double> reach = reachOf(b, k, diameter);
                    // -1: the bead stops short of the girdle's height, and no width mends that.
                    if (reach && *reach > -1) shortfall = std::max(shortfall, kHaloBite - *reach);
                }
            if (shortfall <= 1e-9) break;
            diameter = std::ceil((diameter + 2 * shortfall) * 100 - 1e-6) / 100;
        }
        if (!planned.empty() && diameter > prong + 1e-9) {
            const std::string said = "beads of " + fmt2(diameter) + " mm, not the " + fmt2(prong) + " mm " +
                                     (args.contains("prong") ? "asked" : "by default") +
                                     ": a smaller bead would not bite " + fmt2(kHaloBite) +
                                     " mm over the halo stones beside it";
            if (std::find(beadNotes.begin(), beadNotes.end(), said) == beadNotes.end()) beadNotes.push_back(said);
        }
        prongUsed = std::max(prongUsed, diameter);
        for (std::size_t b = 0; b < planned.size(); ++b) {
            for (const int k : between[b])
                if (const std::optional<double> reach = reachOf(b, k, diameter); reach && *reach >= kGripReach)
                    planned[b].stoneIndexes.push_back(placed[std::size_t(k)]);
            planned[b].diameter = diameter;
            beads.push_back(std::move(planned[b]));
        }
    }
    if (accepted.empty()) throw CommandError("no halo stones fit");

    model.begin(run.name);
    const int gems = run.ensureLayer("Gems", kGemsColour);
    const int prongsLayer = run.ensureLayer("Prongs", kProngsColour);
    std::string note;
    for (const std::string& said : beadNotes) note += said + ". ";
    note += kFrameNote;
    json ids = json::array(), prongIds = json::array();
    for (const Stone& stone : accepted) ids.push_back(run.addStone(stone, gems, ""));
    for (JewelryRun::Bead& bead : beads) {
        for (const int k : bead.stoneIndexes) bead.holds.push_back(ids[std::size_t(k)].get<std::string>());
        prongIds.push_back(run.addBeadProng(bead, prongsLayer));
    }
    return model.commit(json{{"command", run.name},
                             {"id", ids.front()},
                             {"ids", ids},
                             {"prongs", prongIds},
                             {"skipped", skipped},
                             {"prong_mm", std::round(prongUsed * 100) / 100},
                             {"note", note}});
}

}  // namespace gw::jewelry
