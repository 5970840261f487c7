// When the engine refuses a list operation, only the inputs it blames go to
// CGAL, and only as a pair: the rest of the list stays on the engine. The
// refusal is forced through the engine's test hook on one chosen solid, so
// the fallback's partition is shown on solids the engine itself handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernel/base/xform.h"
#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/solid.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

using boolean::Refusal;

struct EngineSwitch {
    bool was = boolean::engineEnabled();
    explicit EngineSwitch(bool on) { boolean::setEngineEnabled(on); }
    ~EngineSwitch() { boolean::setEngineEnabled(was); }
};

// The hook for one test: refuses every operation that has `odd` among its
// inputs, blaming `odd` and the first input (the metal, or whatever the
// list starts with), or every input when `blameAll` (a refusal that cannot
// tell). It records the sizes of the operations it refused.
struct ForcedRefusal {
    std::vector<size_t> refusedSizes;
    ForcedRefusal(const Solid& odd, bool blameAll) {
        const Solid::Impl* target = &odd.impl();
        boolean::setRefusalHook([this, target, blameAll](std::span<const Solid* const> inputs) {
            std::vector<uint32_t> blamed;
            for (size_t i = 0; i < inputs.size(); ++i)
                if (&inputs[i]->impl() == target) blamed = {0, uint32_t(i)};
            if (blamed.empty()) return blamed;
            if (blameAll) {
                blamed.resize(inputs.size());
                for (size_t i = 0; i < inputs.size(); ++i) blamed[i] = uint32_t(i);
            }
            refusedSizes.push_back(inputs.size());
            return blamed;
        });
    }
    ~ForcedRefusal() { boolean::setRefusalHook(nullptr); }
};

Solid pin(double x, double y, double radius, double z0, double height) {
    Mesh m = test::cylinder(radius, height, 12);
    m.transform(Xform::translation({x, y, z0}));
    return Solid(m);
}

// A plate with a 3 x 3 grid of pins through it (seats when cut, prongs
// when joined), each turned a little so that nothing lies on an axis.
struct Fixture {
    Solid plate{test::gridBox({0, 0, 0}, {12, 12, 1}, 6, 6, 1)};
    std::vector<Solid> pins;
    Fixture(double z0, double height) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                pins.push_back(pin(2.1 + 4 * i, 2.3 + 4 * j, 0.9 + 0.05 * (i + j), z0, height)
                                   .transformed(Xform::rotation(0.02 * (i - j), {1, 1, 0}, {6, 6, 0.5})));
    }
};

void expectSound(const Solid& s) {
    ASSERT_TRUE(s.ok());
    size_t open = 0, nonManifold = 0;
    s.mesh().edgeStats(open, nonManifold);
    EXPECT_EQ(open, 0u);
    EXPECT_EQ(nonManifold, 0u);
    EXPECT_EQ(s.pieces().size(), 1u);
    EXPECT_FALSE(s.crossesItself());
}

struct Case {
    const char* name;
    bool cut;       // metal less the pins, else the metal with the pins
    size_t odd;     // the pin the refusal is forced on
    bool blameAll;  // the engine cannot tell whom to blame
};

TEST(BooleanHandBack, OnlyTheRefusedPairGoesToCgal) {
    const EngineSwitch engine(true);
    const Case cases[] = {
        {"seat blamed with the metal", true, 4, false},
        {"first seat, refusal without blame", true, 0, true},
        {"last seat, refusal without blame", true, 8, true},
        {"prong blamed with the metal", false, 4, false},
        {"prong, refusal without blame", false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture f = c.cut ? Fixture(-0.5, 2) : Fixture(0.5, 2);
        std::vector<Solid> list = f.pins;
        if (!c.cut) list.insert(list.begin(), f.plate);
        // The same operation with nothing refused: what the result must be.
        const Solid expected = c.cut ? subtract(f.plate, f.pins) : unite(list);
        ASSERT_TRUE(expected.ok());

        const boolean::Tally before = boolean::tally();
        Solid got;
        std::vector<size_t> refused;
        {
            ForcedRefusal forced(f.pins[c.odd], c.blameAll);
            got = c.cut ? subtract(f.plate, f.pins) : unite(list);
            refused = forced.refusedSizes;
        }
        const boolean::Tally d = boolean::tally() - before;
        expectSound(got);
        EXPECT_NEAR(got.volume(), expected.volume(), 1e-6 * expected.volume());
        EXPECT_EQ(got.bbox(), expected.bbox());
        // One corefinement, of the pair, under the engine's reason; the
        // rest of the list, and the join of the parts, on the engine.
        EXPECT_EQ(d.handedBack, 1u);
        EXPECT_EQ(d.handedBackFor[size_t(Refusal::Retriangulation)], 1u);
        EXPECT_GE(d.engineOperations, 1u);
        EXPECT_EQ(d.failures, 0u);
        ASSERT_FALSE(refused.empty());
        EXPECT_EQ(refused.front(), list.size() + (c.cut ? 1 : 0));
        EXPECT_EQ(refused.back(), 2u);
        // Every refusal but the last was split, never handed back whole.
        EXPECT_TRUE(std::all_of(refused.begin(), refused.end() - 1, [](size_t n) { return n > 2; }));
    }
}

TEST(BooleanHandBack, HandedBackPartsGiveTheSameFileEveryRun) {
    const EngineSwitch engine(true);
    const Fixture f(-0.5, 2);
    Solid first, second;
    {
        ForcedRefusal forced(f.pins[4], false);
        first = subtract(f.plate, f.pins);
        second = subtract(f.plate, f.pins);
    }
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.mesh().positions, second.mesh().positions);
    EXPECT_EQ(first.mesh().indices, second.mesh().indices);
    EXPECT_EQ(first.impl().triangleIds, second.impl().triangleIds);
}

TEST(BooleanHandBack, AMetalTheEngineRefusesIsCutByTheJoinedCutters) {
    // An inside-out metal is the engine's to refuse whatever cuts it: the
    // cutters are joined on the engine and the metal less them handed back
    // once, not once a cutter.
    const EngineSwitch engine(true);
    const Fixture f(-0.5, 2);
    Mesh turned = test::box({0, 0, 0}, {12, 12, 1});
    turned.flip();
    const Solid insideOut(turned);
    ASSERT_LT(insideOut.volume(), 0);
    const boolean::Tally before = boolean::tally();
    (void)subtract(insideOut, f.pins);
    const boolean::Tally d = boolean::tally() - before;
    EXPECT_EQ(d.handedBack, 1u);
    EXPECT_EQ(d.handedBackFor[size_t(Refusal::InsideOutInput)], 1u);
}

}  // namespace
}  // namespace gw
