/*
 * Checks MeshTree, a bounding-box tree over a triangle mesh, in its layout, its closest-point and
 * ray queries, and its per-face measures. Structural tests build trees from rows, spheres and a
 * cube and walk them recursively, recomputing every box and split from the mesh. Query tests use
 * small shapes with hand-worked answers, then seeded random queries on a bumpy sphere. There the
 * reference comes from one single-triangle tree per mesh triangle, kept in mesh order so that a
 * reported triangle index also selects its own tree. Both kinds of query treat their bounds as
 * strict and report through a Hit.
 */
#include "kernel/geometry/mesh_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

// n small triangles side by side along x, each a unit right triangle in z = 0.
Mesh triangleRow(int n) {
    Mesh m;
    for (int i = 0; i < n; ++i) {
        // Triangle i covers x from 2i to 2i + 1, leaving a gap of 1 before the next. The box
        // limits expected in the build tests follow from this: four triangles end at 7, and the
        // third one starts at 4.
        const double x = 2.0 * i;
        const uint32_t a = m.addVertex(x, 0, 0), b = m.addVertex(x + 1, 0, 0), c = m.addVertex(x, 1, 0);
        m.addTri(a, b, c);
    }
    return m;
}

Mesh singleTriangle(const Point3& a, const Point3& b, const Point3& c) {
    Mesh m;
    // C++ leaves the order of these three addVertex calls open, so the vertex numbering may differ
    // between compilers. The corners still reach addTri as a, b, c, which fixes the direction of
    // the normal.
    m.addTri(m.addVertex(a), m.addVertex(b), m.addVertex(c));
    return m;
}

// A deterministic generator, so the cross-checks see the same mesh and
// queries on every platform.
struct Lcg {
    uint64_t state;
    double next() {  // in [0, 1)
        // Unsigned overflow wraps modulo 2^64, which the generator relies on.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the top 53 bits, as many as a double holds exactly, and the factor is 1
        // / 2^53. The largest result is therefore 1 - 2^-53, never 1.
        return double(state >> 11) * (1.0 / 9007199254740992.0);
    }
    double in(double lo, double hi) { return lo + (hi - lo) * next(); }
};

// A closed sphere of rings x segments quads with a bumpy radius, so that
// triangles vary in size and orientation and the tree has real depth.
Mesh bumpySphere(int rings, int segments, uint64_t seed) {
    Lcg rng{seed};
    Mesh m;
    const double pi = std::acos(-1.0);
    const uint32_t south = m.addVertex(0, 0, -1);
    for (int r = 1; r < rings; ++r) {
        // Latitude, running from -pi/2 at r = 0 to pi/2 at r = rings. The loop leaves out both
        // ends because each pole is a single vertex, not a ring.
        const double theta = pi * r / rings - pi / 2;
        for (int s = 0; s < segments; ++s) {
            const double phi = 2 * pi * s / segments;
            const double radius = 1 + rng.in(-0.2, 0.2);
            m.addVertex(radius * std::cos(theta) * std::cos(phi), radius * std::cos(theta) * std::sin(phi),
                        radius * std::sin(theta));
        }
    }
    const uint32_t north = m.addVertex(0, 0, 1);
    // Maps ring r (from 1) and segment s to a vertex index; the 1 skips the south pole at index 0.
    // The modulo closes the seam: with 32 segments, at(1, 32) is at(1, 0), which is vertex 1, and
    // at(2, 0) is 33. This holds only while the vertices are added ring by ring in the order
    // above.
    auto at = [&](int r, int s) { return uint32_t(1 + (r - 1) * segments + (s % segments)); };
    for (int s = 0; s < segments; ++s) m.addTri(south, at(1, s + 1), at(1, s));
    // Joins each ring to the next, two triangles per quad, wound the same way as the caps. With
    // the caps this makes 2 * segments * (rings - 1) triangles, 1472 for a 24 x 32 sphere.
    for (int r = 1; r + 1 < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            m.addTri(at(r, s), at(r, s + 1), at(r + 1, s + 1));
            m.addTri(at(r, s), at(r + 1, s + 1), at(r + 1, s));
        }
    for (int s = 0; s < segments; ++s) m.addTri(north, at(rings - 1, s), at(rings - 1, s + 1));
    return m;
}

// One tree per triangle: the reference answers of a search that visits every
// triangle, against which the pruned search over the whole mesh is judged.
std::vector<MeshTree> perTriangleTrees(const Mesh& m) {
    // Entry t holds triangle t of the mesh and nothing else, so callers may look up
    // single[hit.tri] directly.
    std::vector<MeshTree> trees;
    trees.reserve(m.triangleCount());
    for (size_t t = 0; t < m.triangleCount(); ++t)
        trees.emplace_back(singleTriangle(m.vertex(m.indices[3 * t]), m.vertex(m.indices[3 * t + 1]),
                                          m.vertex(m.indices[3 * t + 2])));
    return trees;
}

// Compares each coordinate separately; a tolerance of 0 demands equal values.
void expectNear(const Point3& a, const Point3& b, double tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// `position` indexes tree.triangles, the order the tree arranges, and is translated to a mesh
// triangle first. Positions are a flat array, so coordinate `axis` of vertex v sits at 3 * v +
// axis.
float centroidCoord(const MeshTree& tree, uint32_t position, int axis) {
    const uint32_t t = tree.triangles[position];
    float sum = 0;
    for (int c = 0; c < 3; ++c) sum += tree.mesh.positions[3 * size_t(tree.mesh.indices[3 * size_t(t) + c]) + axis];
    return sum / 3.0f;
}

struct Range {
    uint32_t first, count;
};

// The subtree's range of positions in `triangles`, checking the node and its
// subtree on the way: preorder numbering, leaf sizes, tight boxes, and splits
// at the median of the axis with the widest spread of centroids.
Range checkSubtree(const MeshTree& tree, uint32_t index, std::vector<int>& covered) {
    const MeshTree::Node& n = tree.nodes[index];
    // An inverted box, so the first point or child box merged in replaces both limits. The start
    // values need only exceed the test coordinates, which stay below 3000.
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    Range range{n.first, n.count};
    // A nonzero count marks a leaf. An inner node stores 0, so its range is put together from its
    // children below.
    if (n.count > 0) {
        EXPECT_LE(n.count, 4u);
        for (uint32_t i = n.first; i < n.first + n.count; ++i) {
            // Counts visits to each position, so overlapping leaves show up as 2 and gaps as 0.
            // The at() call throws if a leaf points past the end.
            ++covered.at(i);
            const uint32_t t = tree.triangles[i];
            for (int c = 0; c < 3; ++c) {
                const float* p = &tree.mesh.positions[3 * size_t(tree.mesh.indices[3 * size_t(t) + c])];
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
            }
        }
    } else {
        EXPECT_EQ(n.left, index + 1);
        EXPECT_GT(n.right, n.left);
        const Range left = checkSubtree(tree, n.left, covered);
        const Range right = checkSubtree(tree, n.right, covered);
        EXPECT_EQ(right.first, left.first + left.count);
        range = {left.first, left.count + right.count};
        EXPECT_GE(range.count, 5u);
        // The left half rounds down: five triangles split into 2 and 3.
        EXPECT_EQ(left.count, range.count / 2);

        float clo[3] = {1e30f, 1e30f, 1e30f}, chi[3] = {-1e30f, -1e30f, -1e30f};
        for (uint32_t i = range.first; i < range.first + range.count; ++i)
            for (int k = 0; k < 3; ++k) {
                clo[k] = std::min(clo[k], centroidCoord(tree, i, k));
                chi[k] = std::max(chi[k], centroidCoord(tree, i, k));
            }
        // The strict comparisons give ties to the lower axis, so x is chosen when all spreads are
        // equal, as with identical triangles.
        int axis = 0;
        if (chi[1] - clo[1] > chi[0] - clo[0]) axis = 1;
        if (chi[2] - clo[2] > chi[axis] - clo[axis]) axis = 2;
        float leftMax = -1e30f, rightMin = 1e30f;
        for (uint32_t i = left.first; i < left.first + left.count; ++i)
            leftMax = std::max(leftMax, centroidCoord(tree, i, axis));
        for (uint32_t i = right.first; i < right.first + right.count; ++i)
            rightMin = std::min(rightMin, centroidCoord(tree, i, axis));
        // Equality is allowed because equal centroids can fall on both sides of the median.
        EXPECT_LE(leftMax, rightMin) << "node " << index << " axis " << axis;

        // The recursion has already checked the child boxes against their triangles, so their
        // union is the tight box of this node.
        for (const auto* child : {&tree.nodes[n.left], &tree.nodes[n.right]})
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], child->min[k]);
                hi[k] = std::max(hi[k], child->max[k]);
            }
    }
    for (int k = 0; k < 3; ++k) {
        // Exact comparison is right here: minima and maxima only select stored floats and add no
        // rounding.
        EXPECT_EQ(n.min[k], lo[k]);
        EXPECT_EQ(n.max[k], hi[k]);
    }
    return range;
}

void checkTree(const MeshTree& tree) {
    const size_t count = tree.mesh.triangleCount();
    ASSERT_EQ(tree.triangles.size(), count);
    // Sorting a copy and comparing it with 0, 1, 2, ... proves that `triangles` is a permutation,
    // with no triangle lost or repeated.
    std::vector<uint32_t> sorted = tree.triangles;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint32_t> expected(count);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(sorted, expected);

    std::vector<int> covered(count, 0);
    // Starts at node 0, the root, so the mesh must have at least one triangle.
    const Range all = checkSubtree(tree, 0, covered);
    EXPECT_EQ(all.first, 0u);
    EXPECT_EQ(all.count, count);
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), std::ptrdiff_t(count));
}

TEST(MeshTreeBuild, FourTrianglesMakeOneLeaf) {
    const MeshTree tree(triangleRow(4));
    ASSERT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.nodes[0].count, 4u);
    EXPECT_EQ(tree.nodes[0].first, 0u);
    EXPECT_EQ(tree.nodes[0].min[0], 0.0f);
    EXPECT_EQ(tree.nodes[0].max[0], 7.0f);
    EXPECT_EQ(tree.nodes[0].max[1], 1.0f);
    EXPECT_EQ(tree.nodes[0].max[2], 0.0f);
}

// The smallest row that has to split, since a leaf holds at most four. Preorder puts the root at
// 0, the left leaf at 1 and the right leaf at 2.
TEST(MeshTreeBuild, FiveTrianglesSplitAtTheMedian) {
    const MeshTree tree(triangleRow(5));
    ASSERT_EQ(tree.nodes.size(), 3u);
    const MeshTree::Node& root = tree.nodes[0];
    EXPECT_EQ(root.count, 0u);
    EXPECT_EQ(root.left, 1u);
    EXPECT_EQ(root.right, 2u);
    EXPECT_EQ(tree.nodes[1].count, 2u);
    EXPECT_EQ(tree.nodes[2].count, 3u);
    EXPECT_EQ(tree.nodes[2].first, 2u);
    // The row runs along x, so the left leaf holds the two leftmost triangles.
    EXPECT_EQ(tree.nodes[1].max[0], 3.0f);
    EXPECT_EQ(tree.nodes[2].min[0], 4.0f);
}

TEST(MeshTreeBuild, TreesAreMedianSplitPartitionsWithTightBoxes) {
    // Rows in order, reversed and all alike stress the partitioning: sorted
    // input, reverse-sorted input and ties everywhere.
    Mesh reversed;
    for (int i = 999; i >= 0; --i) {
        const uint32_t a = reversed.addVertex(i, 0, 0);
        reversed.addTri(a, reversed.addVertex(i + 0.5, 0, 0), reversed.addVertex(i, 0.5, 0));
    }
    Mesh alike;
    const uint32_t a = alike.addVertex(0, 0, 0), b = alike.addVertex(1, 0, 0), c = alike.addVertex(0, 1, 0);
    // Every centroid is the same, so no coordinate can separate the halves and the split has to go
    // by count alone.
    for (int i = 0; i < 777; ++i) alike.addTri(a, b, c);
    Mesh twoValues = triangleRow(2);
    // Even i repeats the first triangle and odd i the second, giving 151 of each among 302. The
    // root's median falls exactly between the two groups, and every split below it sees only ties.
    for (int i = 0; i < 300; ++i) twoValues.addTri(i % 2 ? 3 : 0, i % 2 ? 4 : 1, i % 2 ? 5 : 2);

    const struct {
        const char* name;
        Mesh mesh;
    } cases[] = {
        {"bumpy sphere", bumpySphere(24, 32, 7)},
        {"row in order", triangleRow(1500)},
        {"row reversed", reversed},
        {"identical triangles", alike},
        {"two positions", twoValues},
        {"cube", test::unitCube()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checkTree(MeshTree(c.mesh));
    }
}

TEST(MeshTreeBuild, EmptyMeshAnswersNothing) {
    // The braces matter: with Mesh() this line would declare a function.
    MeshTree tree(Mesh{});
    EXPECT_TRUE(tree.nodes.empty());
    MeshTree::Hit hit;
    EXPECT_FALSE(tree.closest({0, 0, 0}, 1e9, hit));
    EXPECT_FALSE(tree.ray({0, 0, 0}, {1, 0, 0}, 0, 1e9, hit));
}

// Nine triangles need five nodes (9 into 4 and 5, then 5 into 2 and 3), so anything left from the
// first build would show in the sizes.
TEST(MeshTreeBuild, RebuildReplacesTheMesh) {
    MeshTree tree(triangleRow(9));
    tree.build(triangleRow(3));
    EXPECT_EQ(tree.nodes.size(), 1u);
    EXPECT_EQ(tree.triangles.size(), 3u);
    EXPECT_EQ(tree.mesh.triangleCount(), 3u);
}

// The unit right triangle a = origin, b on x, c on y, queried from every
// Voronoi region of it.
TEST(MeshTreeClosest, EachRegionOfATriangle) {
    const MeshTree tree(singleTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    struct Case {
        const char* region;
        Point3 query;
        Point3 expected;
    };
    const Case cases[] = {
        {"on the face", {0.25, 0.25, 0}, {0.25, 0.25, 0}},
        {"above the face", {0.2, 0.3, 2}, {0.2, 0.3, 0}},
        {"below the face", {0.2, 0.3, -0.5}, {0.2, 0.3, 0}},
        {"beyond edge ab", {0.5, -1, 0.5}, {0.5, 0, 0}},
        {"beyond edge ac", {-1, 0.25, 0}, {0, 0.25, 0}},
        {"beyond edge bc", {1, 1, 0}, {0.5, 0.5, 0}},
        {"beyond corner a", {-1, -2, 1}, {0, 0, 0}},
        {"beyond corner b", {3, -0.5, 0}, {1, 0, 0}},
        {"beyond corner c", {-0.5, 2, 0}, {0, 1, 0}},
        {"on corner b", {1, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        MeshTree::Hit hit;
        ASSERT_TRUE(tree.closest(c.query, 10, hit));
        expectNear(hit.point, c.expected, 1e-12);
        EXPECT_NEAR(hit.distance, distance(c.query, c.expected), 1e-12);
        EXPECT_EQ(hit.tri, 0u);
    }
}

TEST(MeshTreeClosest, PointOnATriangleOfACube) {
    const MeshTree tree(test::unitCube());
    MeshTree::Hit hit;
    // Inside the top face's (+z) first triangle (corners 4, 5, 7).
    ASSERT_TRUE(tree.closest({0.7, 0.2, 1}, 1, hit));
    // A distance of zero is a valid answer, and it is expected exactly, not within a tolerance.
    EXPECT_EQ(hit.distance, 0.0);
    EXPECT_EQ(hit.tri, 2u);
    expectNear(hit.point, {0.7, 0.2, 1}, 0);
}

TEST(MeshTreeClosest, MaximumDistanceIsAStrictBound) {
    const MeshTree tree(test::unitCube());
    const Point3 p{0.5, 0.5, 3};  // 2 above the top face
    MeshTree::Hit hit;
    // Marker values, to show that a failed query leaves the caller's Hit untouched.
    hit.distance = -7;
    hit.point = {9, 9, 9};
    hit.tri = 99;
    // The face is exactly 2 away, so 2.0 must fail as well. The negative reach guards against
    // comparing squares alone, where 25 would exceed 4.
    for (double reach : {1.5, 2.0, -5.0}) {
        SCOPED_TRACE(reach);
        EXPECT_FALSE(tree.closest(p, reach, hit));
        EXPECT_EQ(hit.distance, -7);
        EXPECT_EQ(hit.point, Point3(9, 9, 9));
        EXPECT_EQ(hit.tri, 99u);
    }
    ASSERT_TRUE(tree.closest(p, 2.0001, hit));
    EXPECT_DOUBLE_EQ(hit.distance, 2);
    // The closest point is the centre of the face, on the diagonal its two triangles share, so
    // either is correct.
    EXPECT_TRUE(hit.tri == 2 || hit.tri == 3);
}

TEST(MeshTreeClosest, AgreesWithVisitingEveryTriangle) {
    const Mesh mesh = bumpySphere(20, 28, 11);
    const MeshTree tree(mesh);
    const std::vector<MeshTree> single = perTriangleTrees(mesh);

    std::vector<Point3> queries = {{0, 0, 0}, {0.1, -0.05, 0.02}, {3, 0, 0}, {0, -4, 2}, {0.9, 0.1, 0.2},
                                   mesh.vertex(5), mesh.vertex(200)};
    Lcg rng{42};
    for (int i = 0; i < 60; ++i) queries.push_back({rng.in(-1.6, 1.6), rng.in(-1.6, 1.6), rng.in(-1.6, 1.6)});

    for (size_t q = 0; q < queries.size(); ++q) {
        SCOPED_TRACE(q);
        const Point3& p = queries[q];
        double reference = 1e300;
        for (const MeshTree& s : single) {
            MeshTree::Hit h;
            // Takes the minimum over all triangles, each searched with the same wide reach.
            if (s.closest(p, 100, h)) reference = std::min(reference, h.distance);
        }
        MeshTree::Hit hit;
        ASSERT_TRUE(tree.closest(p, 100, hit));
        EXPECT_NEAR(hit.distance, reference, 1e-12);
        EXPECT_NEAR(distance(hit.point, p), hit.distance, 1e-12);
        // The reported triangle holds the reported point.
        MeshTree::Hit own;
        ASSERT_TRUE(single[hit.tri].closest(hit.point, 1, own));
        EXPECT_NEAR(own.distance, 0, 1e-9);

        // A reach just above the answer still finds it; just below, nothing.
        EXPECT_TRUE(tree.closest(p, reference * 1.001 + 1e-12, hit));
        // Queries placed on mesh vertices have a reference of 0. The reach here is then 0, which
        // finds nothing because the bound is strict, while the 1e-12 above keeps the other reach
        // positive.
        EXPECT_FALSE(tree.closest(p, reference * 0.999, hit));
    }
}

TEST(MeshTreeRay, FromInsideACubeHitsTheFaceAhead) {
    const MeshTree tree(test::unitCube());
    struct Case {
        Vector3 direction;
        double t;
        Point3 point;
        uint32_t firstTri;  // the face's two triangles are firstTri and firstTri + 1
    };
    const Case cases[] = {
        {{1, 0, 0}, 0.7, {1, 0.4, 0.3}, 10},
        {{-1, 0, 0}, 0.3, {0, 0.4, 0.3}, 8},
        {{0, 0, 1}, 0.7, {0.3, 0.4, 1}, 2},
        {{0, -1, 0}, 0.4, {0.3, 0, 0.3}, 4},
        {{2, 0, 0}, 0.35, {1, 0.4, 0.3}, 10},  // a longer direction gives a smaller parameter
        {{0, 0, -0.5}, 0.6, {0.3, 0.4, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction.x << " " << c.direction.y << " " << c.direction.z);
        MeshTree::Hit hit;
        ASSERT_TRUE(tree.ray({0.3, 0.4, 0.3}, c.direction, 0, 10, hit));
        // For rays, `distance` is the parameter along the direction, not a length: from x = 0.3
        // with direction (2, 0, 0), the face at x = 1 is met at 0.7 / 2 = 0.35.
        EXPECT_NEAR(hit.distance, c.t, 1e-12);
        expectNear(hit.point, c.point, 1e-12);
        EXPECT_TRUE(hit.tri == c.firstTri || hit.tri == c.firstTri + 1) << hit.tri;
    }
}

TEST(MeshTreeRay, ParameterBoundsAreStrict) {
    const MeshTree tree(test::unitCube());
    const Point3 o{0.5, 0.5, 0.5};
    const Vector3 d{1, 0, 0};
    MeshTree::Hit hit;
    EXPECT_FALSE(tree.ray(o, d, 0.6, 10, hit));  // tmin past the hit
    EXPECT_FALSE(tree.ray(o, d, 0, 0.4, hit));   // tmax short of it
    EXPECT_FALSE(tree.ray(o, d, 0, 0.5, hit));   // tmax exactly at it
    EXPECT_FALSE(tree.ray(o, d, 0.5, 10, hit));  // tmin exactly at it
    // Backwards along the ray the left face comes first.
    ASSERT_TRUE(tree.ray(o, d, -10, 10, hit));
    // The faces are met at -0.5 and 0.5, so the smallest parameter wins, not the one nearest to
    // zero.
    EXPECT_DOUBLE_EQ(hit.distance, -0.5);
    EXPECT_TRUE(hit.tri == 8 || hit.tri == 9);
}

TEST(MeshTreeRay, ParallelToTheTriangleMisses) {
    const MeshTree tree(singleTriangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0}));
    MeshTree::Hit hit;
    // This line crosses the triangle's interior, yet a ray lying in the plane counts as a miss.
    EXPECT_FALSE(tree.ray({-1, 0.5, 0}, {1, 0, 0}, -10, 10, hit));    // in its plane
    EXPECT_FALSE(tree.ray({-1, 0.5, 0.1}, {1, 0.2, 0}, -10, 10, hit)); // above it
}

TEST(MeshTreeRay, AxisRayOnTheBoxPlaneStillHits) {
    // The origin lies on the box's x = 0 plane and the direction has no x
    // part: the slab along x must not reject the box.
    const MeshTree tree(singleTriangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0}));
    MeshTree::Hit hit;
    // Dividing the zero offset by the zero direction would give NaN under IEEE rules. The hit also
    // lies on the edge x = 0, so edges belong to the triangle.
    ASSERT_TRUE(tree.ray({0, 0.5, 1}, {0, 0, -1}, 0, 10, hit));
    EXPECT_DOUBLE_EQ(hit.distance, 1);
    expectNear(hit.point, {0, 0.5, 0}, 0);
}

TEST(MeshTreeRay, BothFacesAreHit) {
    const MeshTree tree(singleTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    MeshTree::Hit hit;
    EXPECT_TRUE(tree.ray({0.2, 0.2, 1}, {0, 0, -1}, 0, 10, hit));
    EXPECT_TRUE(tree.ray({0.2, 0.2, -1}, {0, 0, 1}, 0, 10, hit));
    // The point (0.8, 0.8) is inside the bounding box but has x + y = 1.6 > 1, so the triangle
    // test itself must reject it.
    EXPECT_FALSE(tree.ray({0.8, 0.8, 1}, {0, 0, -1}, 0, 10, hit));  // beyond the hypotenuse
}

TEST(MeshTreeRay, AgreesWithTestingEveryTriangle) {
    const Mesh mesh = bumpySphere(16, 20, 5);
    const MeshTree tree(mesh);
    const std::vector<MeshTree> single = perTriangleTrees(mesh);
    Lcg rng{99};
    int hits = 0;
    for (int q = 0; q < 80; ++q) {
        SCOPED_TRACE(q);
        const double span = q % 2 == 0 ? 0.7 : 1.6;  // inside the sphere, or anywhere near it
        const Point3 o{rng.in(-span, span), rng.in(-span, span), rng.in(-span, span)};
        const Vector3 d{rng.in(-1, 1), rng.in(-1, 1), rng.in(-1, 1)};
        const double tmin = q % 3 == 0 ? 0.3 : 0.0, tmax = q % 4 == 0 ? 1.0 : 50.0;
        double reference = tmax;
        for (const MeshTree& s : single) {
            MeshTree::Hit h;
            // Passing the best parameter so far as tmax means only a strictly nearer hit replaces
            // it. If nothing is hit, `reference` stays at tmax, which the comparison with `found`
            // relies on.
            if (s.ray(o, d, tmin, reference, h)) reference = h.distance;
        }
        MeshTree::Hit hit;
        const bool found = tree.ray(o, d, tmin, tmax, hit);
        ASSERT_EQ(found, reference < tmax);
        if (!found) continue;
        ++hits;
        EXPECT_DOUBLE_EQ(hit.distance, reference);
        MeshTree::Hit own;
        ASSERT_TRUE(single[hit.tri].ray(o, d, tmin, tmax, own));
        EXPECT_DOUBLE_EQ(own.distance, hit.distance);
    }
    EXPECT_GT(hits, 30);  // the hits, not only the misses, were compared
    EXPECT_LT(hits, 80);
}

TEST(MeshTreeFace, NormalCentroidAndArea) {
    const MeshTree tree(singleTriangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0}));
    // The edges (2, 0, 0) and (0, 2, 0) have cross product (0, 0, 4): scaled to unit length it is
    // the normal, and half its length is the area, 2.
    EXPECT_EQ(tree.faceNormal(0), Vector3(0, 0, 1));
    expectNear(tree.centroid(0), {2.0 / 3, 2.0 / 3, 0}, 1e-15);
    EXPECT_DOUBLE_EQ(tree.faceArea(0), 2);
}

TEST(MeshTreeFace, DegenerateTriangleHasNoNormalAndNoArea) {
    const MeshTree tree(singleTriangle({0, 0, 0}, {1, 1, 1}, {2, 2, 2}));
    // The corners are collinear, so the cross product is zero. Normalizing it by its length would
    // give NaN, which compares unequal to everything; the zero vector is expected instead.
    EXPECT_EQ(tree.faceNormal(0), Vector3(0, 0, 0));
    EXPECT_EQ(tree.faceArea(0), 0);
}

}  // namespace
}  // namespace gw
