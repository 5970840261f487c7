// The edge checks every solid passes: whether a mesh is closed by its
// indices alone, and the copies a pinch point gets, one per fan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/geometry/solid_impl.h"

namespace gw {
namespace {

// A tetrahedron on vertices first .. first + 3 (outward when they are placed
// as (0,0,0), (1,0,0), (0,1,0), (0,0,1)); `apex` replaces the first vertex
// when given, so that tetrahedra can share it.
std::vector<uint32_t> tetrahedron(uint32_t first, uint32_t apex = UINT32_MAX) {
    const uint32_t a = apex == UINT32_MAX ? first : apex, b = first + 1, c = first + 2, d = first + 3;
    return {a, c, b, a, b, d, a, d, c, b, c, d};
}

std::vector<uint32_t> joined(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SolidEdgesTest, ClosedByIndexOnlyWhenEveryEdgeIsUsedOnceEachWay) {
    const std::vector<uint32_t> tet = tetrahedron(0);
    std::vector<uint32_t> flipped = tet;
    std::swap(flipped[1], flipped[2]);
    std::vector<uint32_t> open(tet.begin(), tet.end() - 3);
    struct Case {
        std::string name;
        std::vector<uint32_t> indices;
        bool closed;
    };
    const std::vector<Case> cases = {
        {"empty", {}, true},
        {"tetrahedron", tet, true},
        {"two apart", joined(tet, tetrahedron(4)), true},
        {"two meeting at a corner", joined(tet, tetrahedron(3, 0)), true},
        {"a face missing", open, false},
        {"a face turned", flipped, false},
        {"a face twice", joined(tet, {0, 2, 1}), false},
        {"a face and its back", joined(tet, {0, 1, 2}), false},
        {"a face on one vertex twice", joined(tet, {0, 0, 1}), false},
        // The second tetrahedron's edge 0-1 is the first one's: four uses.
        {"two sharing an edge", joined(tet, {0, 5, 1, 0, 1, 6, 0, 6, 5, 1, 5, 6}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(closedByIndex(c.indices), c.closed) << c.name;
}

TEST(SolidEdgesTest, PinchPointsGetOneCopyPerFanInOrder) {
    std::vector<uint32_t> copiedFrom = {99};
    const std::vector<uint32_t> tet = tetrahedron(0);
    EXPECT_EQ(fanVertices(tet, 4, copiedFrom), tet);
    EXPECT_TRUE(copiedFrom.empty());

    // Three tetrahedra on one apex (vertex 0; the others own 1..3, 4..6 and
    // 7..9): the first keeps it, the second and third get copies 10 and 11.
    const std::vector<uint32_t> three = joined(joined(tet, tetrahedron(3, 0)), tetrahedron(6, 0));
    const std::vector<uint32_t> corners = fanVertices(three, 10, copiedFrom);
    EXPECT_EQ(copiedFrom, (std::vector<uint32_t>{0, 0}));
    ASSERT_EQ(corners.size(), three.size());
    for (size_t c = 0; c < three.size(); ++c) {
        const uint32_t expected = three[c] != 0 ? three[c] : c < 12 ? 0u : c < 24 ? 10u : 11u;
        EXPECT_EQ(corners[c], expected) << "corner " << c;
    }
    EXPECT_TRUE(closedByIndex(corners));

    // The same with the last tetrahedron's faces listed first: it comes
    // first now and keeps the apex.
    const std::vector<uint32_t> reordered = joined(tetrahedron(6, 0), joined(tet, tetrahedron(3, 0)));
    const std::vector<uint32_t> again = fanVertices(reordered, 10, copiedFrom);
    EXPECT_EQ(copiedFrom, (std::vector<uint32_t>{0, 0}));
    for (size_t c = 0; c < reordered.size(); ++c) {
        const uint32_t expected = reordered[c] != 0 ? reordered[c] : c < 12 ? 0u : c < 24 ? 10u : 11u;
        EXPECT_EQ(again[c], expected) << "corner " << c;
    }
}

}  // namespace
}  // namespace gw
