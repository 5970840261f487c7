// The edge checks every solid passes: whether a mesh is closed by its
// indices alone, and the copies a pinch point gets, one per fan.
#include <gtest/gtest.h>

#include <map>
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

// A double cone of n sides round vertices first + 2 .. first + n + 1, its
// tips `top` and `bottom`: closed, with n corners at each tip.
std::vector<uint32_t> doubleCone(uint32_t first, uint32_t n, uint32_t top, uint32_t bottom) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t a = first + 2 + i, b = first + 2 + (i + 1) % n;
        out.insert(out.end(), {top, a, b, bottom, b, a});
    }
    return out;
}

// Closedness counted edge by edge: every directed edge once, and its
// reverse once, with no face on fewer than three vertices.
bool closedByEdges(const std::vector<uint32_t>& indices) {
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = indices[t + k], b = indices[t + (k + 1) % 3];
            if (a == b) return false;
            ++uses[{a, b}];
        }
    for (const auto& [e, n] : uses)
        if (n != 1 || !uses.count({e.second, e.first})) return false;
    return true;
}

// Vertices of few corners and of many (above and below the count where
// the edges are matched pair by pair rather than sorted) answer as the
// edge count does, and a tip shared by two cones is split once whatever
// its corner count.
TEST(SolidEdgesTest, FewAndManyCornersAnswerAlike) {
    for (const uint32_t n : {3u, 7u, 8u, 9u, 16u, 17u, 40u}) {
        const std::string name = std::to_string(n) + " sides";
        // Two cones sharing their top tip (vertex 0): 2n corners there.
        const std::vector<uint32_t> two = joined(doubleCone(0, n, 0, 1), doubleCone(n + 2, n, 0, n + 3));
        EXPECT_TRUE(closedByIndex(two)) << name;
        EXPECT_EQ(closedByIndex(two), closedByEdges(two)) << name;
        std::vector<uint32_t> copiedFrom;
        const std::vector<uint32_t> split = fanVertices(two, 2 * n + 4, copiedFrom);
        EXPECT_EQ(copiedFrom, (std::vector<uint32_t>{0})) << name;
        for (size_t c = 0; c < two.size(); ++c)
            EXPECT_EQ(split[c], two[c] == 0 && c >= 6 * n ? 2 * n + 4 : two[c]) << name << " corner " << c;
        EXPECT_TRUE(closedByIndex(split)) << name;
        const std::vector<uint32_t> one = doubleCone(0, n, 0, 1);
        EXPECT_EQ(fanVertices(one, n + 2, copiedFrom), one) << name;
        EXPECT_TRUE(copiedFrom.empty()) << name;
        // Damaged: a face turned, a face moved to another vertex, a face
        // missing, a face on one vertex twice.
        for (int damage = 0; damage < 4; ++damage) {
            std::vector<uint32_t> bad = two;
            if (damage == 0) std::swap(bad[1], bad[2]);
            if (damage == 1) bad[4] = bad[4] == 2 + n - 1 ? 2 : bad[4] + 1;
            if (damage == 2) bad.erase(bad.begin() + 3, bad.begin() + 6);
            if (damage == 3) bad[7] = bad[6];
            EXPECT_FALSE(closedByIndex(bad)) << name << " damage " << damage;
            EXPECT_EQ(closedByIndex(bad), closedByEdges(bad)) << name << " damage " << damage;
        }
    }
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
