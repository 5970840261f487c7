// The two makers every bead prong and seat cutter goes through: shared
// block definitions named after their rounded sizes, instances turned by
// the run's count so neighbours never line up.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "kernel/base/frame.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/model/command_args.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/stones/gem_model.h"
#include "kernel/stones/revolve_profiles.h"
#include "kernel/stones/round_brilliant.h"
#include "kernel/stones/seat_cutter.h"

namespace gw {

namespace {

// Shapes prongs and seat cutters through callbacks handed to makeBlockDefinition along with a name
// that spells out the sizes. Both makers then take the next number from placedCount, turn it into
// an angle about the part's own z axis and place an instance that records the stones it belongs
// to. The counter is shared between the two, so the order of calls decides each turn. cutKeyHash
// serves the seat cutters of stones that are not round, whose sizes alone do not tell their
// outlines apart.
constexpr double kGoldenAngle = 2.39996323;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Puts the first byte lowest whatever the machine's byte order, so hashes agree across platforms;
// p must have eight readable bytes.
std::uint64_t word(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// A zero shift returns early because shifting a 64-bit value left by 64 is undefined.
std::uint64_t rotateRight(std::uint64_t v, unsigned shift) {
    shift &= 63;
    return shift == 0 ? v : (v >> shift) | (v << (64 - shift));
}

// The 128-to-64-bit mix.
std::uint64_t mix16(std::uint64_t u, std::uint64_t v) {
    constexpr std::uint64_t kMul = 0x9ddfea08eb382d69ULL;
    std::uint64_t a = (u ^ v) * kMul;
    a ^= a >> 47;
    std::uint64_t b = (v ^ a) * kMul;
    b ^= b >> 47;
    return b * kMul;
}

Xform turnedAboutZ(double angle) { return Xform::rotation(angle, Vector3{0, 0, 1}); }

}  // namespace

// Texts of 9 to 16 bytes are read as two eight-byte words, one from each end, which overlap below
// 16: with 9 bytes they start at 0 and 1. So each byte counts and none past the end is read. The
// result goes into block names, so changing the mix renames the cutters.
std::uint64_t cutKeyHash(std::string_view text) {
    const std::size_t n = text.size();
    if (n >= 9 && n <= 16) {
        const std::uint64_t a = word(text.data());
        const std::uint64_t b = word(text.data() + n - 8);
        return mix16(a, rotateRight(b + n, unsigned(n))) ^ b;
    }
    // Cut keys are never of these lengths; any stable mix keeps names apart.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::string JewelryRun::addBeadProng(const Bead& bead, int layer, const std::pair<std::string, std::string>& extraLink) {
    const std::string defName =
        "Bead prong d" + fmt2(bead.diameter) + " h" + fmt2(bead.height) + " e" + fmt2(bead.embed);
    const Profile profile = prongProfile(bead.diameter, bead.height, bead.embed);
    const std::string defId = makeBlockDefinition(defName, layer, [&]() -> std::unique_ptr<Geometry> {
        const Mesh mesh = revolveMesh(profile, 24);
        if (mesh.triangleCount() == 0) return nullptr;
        return brepShowing(revolveBrep(profile), mesh);
    });
    const unsigned n = placedCount++;
    // The turn grows by the golden angle and is folded into one circle: n = 1 gives 2.710, n = 2
    // gives 5.110, and n = 3 gives 7.510 - 6.283 = 1.227 radians.
    const double angle = std::fmod(n * kGoldenAngle + 0.31, kTwoPi);
    // The turn is the right-hand factor, so it acts first, about the definition's own z; the
    // bead's place and axis stay as given.
    const Xform xf = frameXform(bead.at, bead.axis, bead.xAxis) * turnedAboutZ(angle);
    const std::string id = placeBlockInstance(defId, xf, layer, "Prong", "vorlik.holds", joinIds(bead.holds),
                                              extraLink.first, extraLink.second);
    takeAlloyUnder(id, bead.holds);
    return id;
}

std::string JewelryRun::addSeatCutter(const Stone& stone, double seatTop, double seatBottom, double holeRatio,
                                      int layer, const std::string& stoneId) {
    // Rounded down to a quarter, so nearby depths share one definition: -1.30 becomes floor(-5.2)
    // / 4 = -1.5.
    const double bottom = std::floor(seatBottom * 4) / 4;
    const std::string sizes = "w" + fmt2(stone.width) + " t" + fmt2(seatTop) + " b" + fmt2(bottom) + " h" +
                              fmt2(holeRatio);
    std::string defId;
    double angle = 0;
    if (stone.cut == "round") {
        const Profile profile = roundSeatProfile(stone.width, GemProportions{}, holeRatio, seatTop, bottom);
        defId = makeBlockDefinition("Seat cutter " + sizes, layer, [&]() -> std::unique_ptr<Geometry> {
            const Mesh mesh = revolveMesh(profile, 32);
            if (mesh.triangleCount() == 0) return nullptr;
            return brepShowing(revolveBrep(profile), mesh);
        });
        const unsigned n = placedCount++;
        angle = std::fmod(n * kGoldenAngle, kTwoPi);
    } else {
        char number[32];
        std::snprintf(number, sizeof number, "#%llu ",
                      static_cast<unsigned long long>(cutKeyHash(stone.key) % 100000));
        const GemCut* cut = gemCut(stone.cut, stone.ratio);
        if (!cut) cut = gemCut(stone.cut, 0);
        defId = makeBlockDefinition("Seat cutter " + std::string(number) + sizes, layer,
                                    [&]() -> std::unique_ptr<Geometry> {
                                        if (!cut) return nullptr;
                                        const Mesh mesh =
                                            seatCutterMesh(*cut, stone.width, holeRatio, seatTop, bottom);
                                        if (mesh.triangleCount() == 0) return nullptr;
                                        return brepShowing(nullptr, mesh);
                                    });
        const unsigned n = placedCount++;
        // A cut that is not round must stay lined up with its stone, so the turn is cut to a
        // thousandth, below 0.0063 radians or about 0.36 degrees.
        angle = std::fmod(n * kGoldenAngle, kTwoPi) * 0.001;
    }
    const Xform xf = stone.frame * turnedAboutZ(angle);
    return placeBlockInstance(defId, xf, layer, "Seat cutter", "vorlik.holds", stoneId);
}

}  // namespace gw
