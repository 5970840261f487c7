// The metal of a row of cups comes out the same whether the row is joined
// and cut in one go or in runs side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "kernel/base/frame.h"
#include "kernel/base/plane.h"
#include "kernel/base/xform.h"
#include "kernel/jewelry/settings/cup_rows.h"
#include "kernel/solid/kernel.h"

namespace gw {
namespace {

struct Row {
    std::vector<std::vector<kernel::Shape>> groups;
    std::vector<kernel::Shape> cutters;
};

// One stone's metal placed by the frame given (its centre at the frame's
// origin, up along its z): a cup of the radius given, a ball on its wall,
// a bar to the next stone's centre given in the frame (none when `next` is
// null), and its seat and hole cutters.
struct StoneOf {
    std::vector<kernel::Shape> pieces, cutters;
};
StoneOf stoneIn(const Xform& frame, double cup, const Point3* next) {
    const Point3 c = frame * Point3(0, 0, 0);
    const Vector3 up = frame * Vector3(0, 0, 1);
    StoneOf s;
    s.pieces = {kernel::cylinder(Plane(c - up * 0.8, up), cup, 1.0), kernel::sphere(frame * Point3(0, 0.9, 0.1), 0.3)};
    if (next != nullptr) {
        Vector3 along = frame * *next - c;
        const double length = along.length();
        along.unitize();
        s.pieces.push_back(kernel::cylinder(Plane(c - up * 0.5, along), 0.25, length));
    }
    s.cutters = {kernel::cone(Plane(c - up * 0.45, up), 0.3, 0.69, 0.5), kernel::cylinder(Plane(c - up * 0.9, up), 0.3, 0.6)};
    return s;
}

// Cups 1.75 across whose walls overlap their neighbours', a ball on each
// wall, a bar to the next cup, and a seat cone and a hole in each. Stones
// listed in `skip` are left out, which parts the row there.
Row cupRow(int count, bool closed, std::vector<int> skip = {}) {
    const double pitch = 1.55;
    const double radius = closed ? count * pitch / (2 * std::numbers::pi) : 0;
    std::vector<Point3> centres;
    for (int i = 0; i < count; ++i) {
        if (closed) {
            const double a = 2 * std::numbers::pi * i / count;
            centres.push_back({radius * std::cos(a), radius * std::sin(a), 0});
        } else {
            centres.push_back({i * pitch, 0, 0});
        }
    }
    Row row;
    for (int i = 0; i < count; ++i) {
        if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
        const Point3& c = centres[size_t(i)];
        const bool bar = closed || i + 1 < count;
        const Point3 next = Point3(0, 0, 0) + (centres[size_t((i + 1) % count)] - c);
        const StoneOf stone = stoneIn(Xform::translation(c - Point3(0, 0, 0)), 0.875, bar ? &next : nullptr);
        row.groups.push_back(stone.pieces);
        row.cutters.insert(row.cutters.end(), stone.cutters.begin(), stone.cutters.end());
    }
    return row;
}

TEST(CupRowMetal, RunsGiveTheMetalOfOneJoinAndOneCut) {
    struct Case {
        const char* name;
        Row row;
        int solids;
    };
    const Case cases[] = {
        {"closed ring", cupRow(8, true), 1},
        {"open row", cupRow(6, false), 1},
        {"row parted by a missing stone", cupRow(7, false, {3}), 2},
    };
    for (const Case& c : cases) {
        const kernel::Measure whole = kernel::measure(cupRowMetal(c.row.groups, c.row.cutters, 1000));
        EXPECT_EQ(whole.solids, c.solids) << c.name;
        EXPECT_TRUE(whole.valid) << c.name;
        for (std::size_t perRun : {2, 3}) {
            const kernel::Measure runs = kernel::measure(cupRowMetal(c.row.groups, c.row.cutters, perRun));
            EXPECT_EQ(runs.solids, whole.solids) << c.name << ", " << perRun << " per run";
            EXPECT_TRUE(runs.valid) << c.name;
            EXPECT_TRUE(runs.closed) << c.name;
            EXPECT_NEAR(runs.volume, whole.volume, 1e-6 * whole.volume) << c.name << ", " << perRun << " per run";
            EXPECT_NEAR(runs.area, whole.area, 1e-6 * whole.area) << c.name << ", " << perRun << " per run";
        }
    }
}

TEST(CupRowMetal, PlacedKindsGiveTheMetalOfEveryStoneInPlace) {
    // Stones built once in their own frame and placed (one kind on an even
    // ring, two alternating, an open row whose last stone has no bar, and
    // a graduated ring where no stone repeats) give the metal of the same
    // stones built where they stand.
    struct Case {
        const char* name;
        int count;
        bool closed;
        std::function<double(int)> cup;
    };
    const Case cases[] = {
        {"even ring", 12, true, [](int) { return 0.875; }},
        {"ring of two sizes in turn", 8, true, [](int i) { return i % 2 ? 0.8 : 0.875; }},
        {"open row", 7, false, [](int) { return 0.875; }},
        {"graduated ring", 6, true, [](int i) { return 0.8 + 0.015 * i; }},
    };
    const Vector3 up{0, 0, 1};
    for (const Case& c : cases) {
        const double pitch = 1.55;
        const double radius = c.count * pitch / (2 * std::numbers::pi);
        std::vector<Point3> centres;
        std::vector<Xform> places;
        for (int i = 0; i < c.count; ++i) {
            const double a = 2 * std::numbers::pi * i / c.count;
            centres.push_back(c.closed ? Point3(radius * std::cos(a), radius * std::sin(a), 0) : Point3(i * pitch, 0, 0));
        }
        for (int i = 0; i < c.count; ++i) {
            const double a = 2 * std::numbers::pi * i / c.count;
            places.push_back(frameXform(centres[size_t(i)], up, c.closed ? Vector3(-std::sin(a), std::cos(a), 0) : Vector3(1, 0, 0)));
        }
        std::vector<std::vector<kernel::Shape>> groups;
        std::vector<kernel::Shape> cutters;
        std::vector<CupRowKind> kinds;
        std::vector<CupRowStone> stones;
        // Stones of one cup size, with a bar or without, are one kind (the
        // next stone stands alike in every frame).
        std::vector<std::pair<double, bool>> keys;
        for (int i = 0; i < c.count; ++i) {
            const bool bar = c.closed || i + 1 < c.count;
            const Point3 next = places[size_t(i)].inverse() * centres[size_t((i + 1) % c.count)];
            const StoneOf inPlace = stoneIn(places[size_t(i)], c.cup(i), bar ? &next : nullptr);
            groups.push_back(inPlace.pieces);
            cutters.insert(cutters.end(), inPlace.cutters.begin(), inPlace.cutters.end());
            const std::pair<double, bool> key{c.cup(i), bar};
            size_t kind = size_t(std::find(keys.begin(), keys.end(), key) - keys.begin());
            if (kind == keys.size()) {
                const StoneOf own = stoneIn(Xform(), c.cup(i), bar ? &next : nullptr);
                keys.push_back(key);
                kinds.push_back({own.pieces, own.cutters});
            }
            stones.push_back({kind, places[size_t(i)]});
        }
        const kernel::Measure inPlace = kernel::measure(cupRowMetal(groups, cutters, 3));
        const kernel::Measure placed = kernel::measure(placedCupRowMetal(kinds, stones, 3));
        EXPECT_EQ(placed.solids, 1) << c.name;
        EXPECT_TRUE(placed.valid) << c.name;
        EXPECT_TRUE(placed.closed) << c.name;
        EXPECT_NEAR(placed.volume, inPlace.volume, 1e-6 * inPlace.volume) << c.name;
        EXPECT_NEAR(placed.area, inPlace.area, 1e-6 * inPlace.area) << c.name;
    }
}

TEST(CupRowMetal, SeatsAreCutAndFailuresPassThrough) {
    // Cut or not, every seat and hole leaves the same volume out whether it
    // reaches one run or two.
    const Row row = cupRow(6, false);
    const kernel::Measure cut = kernel::measure(cupRowMetal(row.groups, row.cutters, 2));
    const kernel::Measure uncut = kernel::measure(cupRowMetal(row.groups, {}, 2));
    EXPECT_LT(cut.volume, uncut.volume - 6 * 0.2);
    EXPECT_THROW(cupRowMetal({}, {}, 2), std::runtime_error);
    // A cutter that takes all the metal: the kernel's refusal comes back as
    // it is.
    const std::vector<std::vector<kernel::Shape>> balls{{kernel::sphere({0, 0, 0}, 1)}, {kernel::sphere({1.5, 0, 0}, 1)}};
    const kernel::Shape all = kernel::box(Plane(Point3{-5, -5, -5}, Vector3{0, 0, 1}), 12, 10, 10);
    try {
        cupRowMetal(balls, {all}, 1);
        ADD_FAILURE() << "no error";
    } catch (const kernel::Error& e) {
        EXPECT_STREQ(e.what(), "the result is empty (the objects do not overlap)");
    }
}

}  // namespace
}  // namespace gw
