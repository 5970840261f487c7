#include "kernel/docio/unmeshed_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kernel/docio/display_batches.h"
#include "kernel/docio/document_io.h"
#include "kernel/geometry/solid.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/recipe/document.h"
#include "kernel/threedm/codec.h"
#include "tests/kernel/docio/fixtures.h"

namespace gw {
namespace {

using test::addLayer;
using test::addObject;
using test::brepWithFaces;

// What the stand-in meshers saw, in call order.
struct Call {
    // Used for identity: tests compare this address with pointers kept when the object was added.
    const Geometry* object;
    std::thread::id thread;
    bool parallelFaces;
};
// Meshers may run on several threads at once, so logging takes this lock. Tests read gCalls
// without it, which relies on no mesher still running once meshUnmeshedObjects has returned.
std::mutex gCallsLock;
std::vector<Call> gCalls;
// Breps with this many faces make the stand-in throw.
std::size_t gThrowingFaces = 0;

void record(const Geometry& object, bool parallelFaces) {
    std::lock_guard<std::mutex> lock(gCallsLock);
    gCalls.push_back({&object, std::this_thread::get_id(), parallelFaces});
}

// Two triangles per brep face (a square at the face's height), two for an
// extrusion.
bool twoPerFace(const Geometry& object, Mesh& mesh, const DisplayMeshing& how) {
    // Logged before the throw below, so a failing object counts as a call too.
    record(object, how.parallelFaces);
    const auto* brep = Brep::cast(&object);
    // At its default of 0 the limit matches just a brep without faces, which WhichObjectsAreMeshed
    // expects not to reach a mesher.
    if (brep && brep->faces.size() == gThrowingFaces) throw std::runtime_error("mesher failure");
    // The cast gives null for an extrusion, which then counts as one square.
    const std::size_t squares = brep ? brep->faces.size() : 1;
    for (std::size_t i = 0; i < squares; ++i) {
        const double z = double(i);
        const uint32_t a = mesh.addVertex({0, 0, z}), b = mesh.addVertex({1, 0, z}), c = mesh.addVertex({1, 1, z}),
                       d = mesh.addVertex({0, 1, z});
        mesh.addTri(a, b, c);
        mesh.addTri(a, c, d);
    }
    return true;
}

// A mesher that reports progress: it works until its deadline and gives up.
bool untilDeadline(const Geometry& object, Mesh&, const DisplayMeshing& how) {
    // With a limit of 20 ms the loop ends soon after 20 ms. The deadline is its one way out, so
    // this mesher must be lent with a time limit.
    record(object, how.parallelFaces);
    while (std::chrono::steady_clock::now() <= how.deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return false;
}

// An older mesher that knows no deadline: it finishes late, and what it
// brings is dropped.
bool lateLegacy(const Geometry& object, Mesh& mesh) {
    record(object, false);
    // Three times the 20 ms limit of the test that lends it. It still returns true with a full
    // mesh, so the caller has to notice the lateness itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // This logs the object a second time, so gCalls holds two entries per object with this mesher.
    return twoPerFace(object, mesh, {});
}

// Two triangles for each face that lacks a mesh, at the face's height.
bool twoForEachBareFace(const Brep& brep, std::vector<std::shared_ptr<MeshRecord>>& faces, const DisplayMeshing& how) {
    record(brep, how.parallelFaces);
    // The result runs parallel to brep.faces; an entry left null stands for a face that already
    // has a mesh.
    faces.assign(brep.faces.size(), nullptr);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (brep.faces[i].renderMesh) continue;
        Mesh mesh;
        // The height is the face's index, so a test can tell from a vertex which face a mesh was
        // made for.
        const double z = double(i);
        const uint32_t a = mesh.addVertex({0, 0, z}), b = mesh.addVertex({1, 0, z}), c = mesh.addVertex({1, 1, z});
        mesh.addTri(a, b, c);
        mesh.addTri(a, c, mesh.addVertex({0, 1, z}));
        faces[i] = std::make_shared<MeshRecord>(toMeshRecord(mesh));
    }
    return true;
}

// The profile is a line one unit long starting at x = `at`; a large `at` puts the object far from
// the origin.
std::unique_ptr<Extrusion> extrusion(double at = 0) {
    auto e = std::make_unique<Extrusion>();
    e->profiles.push_back(std::make_unique<LineCurve>(Point3(at, 0, 0), Point3(at + 1, 0, 0)));
    return e;
}

// Gives each test a model with one layer and twoPerFace as the lent mesher. Tests wanting other
// meshers replace the whole set by calling setObjectMeshers again.
class UnmeshedObjects : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        gThrowingFaces = 0;
        setObjectMeshers({.displayWith = twoPerFace});
    }
    // The meshers are global, so without this the next test in the process would still find them.
    void TearDown() override { setObjectMeshers({}); }

    template <class T>
    T* add(std::unique_ptr<T> geometry) {
        // Taken before the move empties the unique_ptr. Tests look at the object through this
        // pointer after meshing, while the model owns it.
        T* raw = geometry.get();
        addObject(model, std::move(geometry), layer);
        return raw;
    }

    // Must stay declared before `layer`, whose initializer adds a layer to it.
    Model3dm model;
    int layer = addLayer(model, "Metal");
};

// Moves the model's contents into the document, so the caller's model must not be used afterwards.
// Pointers to its objects are not looked through after this either.
Document documentOf(Model3dm& model) {
    Document doc;
    doc.model = std::make_unique<Model3dm>(std::move(model));
    return doc;
}

std::size_t facesWithMesh(const Brep& brep) {
    std::size_t n = 0;
    for (const BrepFace& face : brep.faces) n += face.renderMesh ? 1 : 0;
    return n;
}

// Without a face mesher a brep is meshed whole or not at all. A mesh on face 0 stands for the
// whole brep, and a full set needs nothing more; other partial sets lead to one fresh mesh.
TEST_F(UnmeshedObjects, WhichObjectsAreMeshed) {
    struct Case {
        const char* name;
        int faces;
        std::vector<int> meshedFaces;  // faces carrying a mesh before
        bool queued;
    };
    const Case cases[] = {
        {"bare brep", 3, {}, true},
        {"one mesh on the first face: the whole brep's", 3, {0}, false},
        {"one mesh on a later face: that face's only", 3, {2}, true},
        {"two of three faces", 3, {0, 1}, true},
        {"every face", 3, {0, 1, 2}, false},
        {"no faces", 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model3dm m;
        gCalls.clear();
        auto owned = brepWithFaces(c.faces, 0);
        // The indices must lie below c.faces, as nothing checks them here.
        for (int f : c.meshedFaces)
            owned->faces[f].renderMesh = std::make_shared<MeshRecord>(toMeshRecord(test::boxMesh()));
        Brep* brep = owned.get();
        addObject(m, std::move(owned), addLayer(m, "Metal"));
        EXPECT_EQ(meshUnmeshedObjects(m), c.queued ? 1 : 0);
        // One call covers the whole brep, however many faces are bare.
        EXPECT_EQ(gCalls.size(), c.queued ? 1u : 0u);
        if (c.queued) {
            // The whole brep's fresh mesh hangs on its first face.
            EXPECT_EQ(facesWithMesh(*brep), 1u);
            // A count of one also shows that older meshes on later faces are gone: with {0, 1}
            // meshed before, two meshes become one of 2 * 3 = 6 triangles.
            ASSERT_TRUE(brep->faces[0].renderMesh);
            EXPECT_EQ(brep->faces[0].renderMesh->triangleCount(), 2u * c.faces);
        } else {
            EXPECT_EQ(facesWithMesh(*brep), c.meshedFaces.size());
        }
    }
}

TEST_F(UnmeshedObjects, WithAFaceMesherEachBareFaceGetsItsOwnMesh) {
    // Both kinds are lent. Two triangles on each bare face show that the face mesher was chosen,
    // since twoPerFace would hang six on the first.
    setObjectMeshers({.displayWith = twoPerFace, .facesWith = twoForEachBareFace});
    // One shared record for the faces meshed beforehand, so comparing pointers later proves it was
    // kept and not replaced by an equal one.
    const auto carried = std::make_shared<MeshRecord>(toMeshRecord(test::boxMesh()));
    struct Case {
        const char* name;
        int faces;
        std::vector<int> meshedFaces;  // faces carrying a mesh before
        bool queued;
    };
    const Case cases[] = {
        {"bare brep", 3, {}, true},
        {"one mesh on the first face: the whole brep's", 3, {0}, false},
        {"one mesh on a later face: that face's only", 3, {2}, true},
        {"two of three faces", 3, {0, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model3dm m;
        gCalls.clear();
        auto owned = brepWithFaces(c.faces, 0);
        for (int f : c.meshedFaces) owned->faces[f].renderMesh = carried;
        Brep* brep = owned.get();
        addObject(m, std::move(owned), addLayer(m, "Metal"));
        EXPECT_EQ(meshUnmeshedObjects(m), c.queued ? 1 : 0);
        EXPECT_EQ(gCalls.size(), c.queued ? 1u : 0u);
        for (int f = 0; f < c.faces; ++f) {
            // When face 0 alone had a mesh the brep is not queued, and faces 1 and 2 meet neither
            // check below.
            const bool had = std::find(c.meshedFaces.begin(), c.meshedFaces.end(), f) != c.meshedFaces.end();
            const auto& mesh = brep->faces[f].renderMesh;
            if (had) {
                // What a face carried stays.
                EXPECT_EQ(mesh, carried) << "face " << f;
            } else if (c.queued) {
                ASSERT_TRUE(mesh) << "face " << f;
                EXPECT_EQ(mesh->triangleCount(), 2u) << "face " << f;
                EXPECT_DOUBLE_EQ(mesh->vertex(0).z, double(f));
            }
        }
    }

    // Shown and saved as the faces' meshes, all of them.
    Model3dm m;
    addObject(m, brepWithFaces(3, 0), addLayer(m, "Metal"));
    EXPECT_EQ(meshUnmeshedObjects(m), 1);
    Document doc = documentOf(m);
    buildDisplayFromModel(doc);
    EXPECT_TRUE(doc.warnings.empty());
    ASSERT_EQ(doc.batches.size(), 1u);
    // Three faces of two triangles, joined in one batch.
    EXPECT_EQ(doc.batches[0].mesh.triangleCount(), 6u);
}

TEST_F(UnmeshedObjects, NothingToMeshStartsNothing) {
    // A mesh and a curve are neither breps nor extrusions, so they don't count as unmeshed.
    add(std::make_unique<MeshRecord>(toMeshRecord(test::boxMesh())));
    add(std::make_unique<LineCurve>(Point3(0, 0, 0), Point3(1, 0, 0)));
    EXPECT_EQ(meshUnmeshedObjects(model), 0);
    EXPECT_TRUE(gCalls.empty());

    // Without a lent mesher nothing is meshed.
    setObjectMeshers({});
    add(brepWithFaces(2, 0));
    EXPECT_EQ(meshUnmeshedObjects(model), 0);
}

TEST_F(UnmeshedObjects, HeaviestFirstInModelOrderOtherwise) {
    Brep* two = add(brepWithFaces(2, 0));
    Extrusion* first = add(extrusion(0));
    Brep* five = add(brepWithFaces(5, 0));
    Extrusion* second = add(extrusion(2));
    Brep* three = add(brepWithFaces(3, 0));
    // One thread makes the order of calls the order of the queue. Extrusions rank below the brep
    // of five faces and above that of three; the two tie and keep the order in which they were
    // added.
    EXPECT_EQ(meshUnmeshedObjects(model, {.hardwareThreads = 1}), 5);
    std::vector<const Geometry*> order;
    for (const Call& c : gCalls) order.push_back(c.object);
    EXPECT_EQ(order, (std::vector<const Geometry*>{five, first, second, three, two}));
    ASSERT_TRUE(first->renderMesh);
    EXPECT_EQ(first->renderMesh->triangleCount(), 2u);
}

TEST_F(UnmeshedObjects, LargeBrepsOnTheCallingThreadThenWorkers) {
    const Brep* large = add(brepWithFaces(500, 0));
    for (int i = 0; i < 10; ++i) add(extrusion(2.0 * i));
    EXPECT_EQ(meshUnmeshedObjects(model, {.hardwareThreads = 8}), 11);
    ASSERT_EQ(gCalls.size(), 11u);
    EXPECT_EQ(gCalls[0].object, large);
    EXPECT_EQ(gCalls[0].thread, std::this_thread::get_id());
    // The large brep runs alone and first, so its faces may be spread over threads. The extrusions
    // are themselves spread out, hence no parallel faces for them.
    EXPECT_TRUE(gCalls[0].parallelFaces);
    std::set<std::thread::id> threads;
    for (std::size_t i = 1; i < gCalls.size(); ++i) {
        EXPECT_FALSE(gCalls[i].parallelFaces);
        threads.insert(gCalls[i].thread);
    }
    // An upper bound, because how many workers get hold of an object depends on scheduling.
    EXPECT_LE(threads.size(), 8u);
}

TEST_F(UnmeshedObjects, ThreadCounts) {
    struct Case {
        int largeFaces;  // 0: no large brep
        int extrusions;
        unsigned hardware;
    };
    // Hardware 0 is what std::thread::hardware_concurrency reports when it can't tell, and is
    // expected to act like 1. Three extrusions on eight threads must not use more than three.
    const Case cases[] = {{500, 0, 8}, {200, 0, 8}, {0, 6, 0}, {0, 6, 1}, {0, 3, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.largeFaces) + " faces, " + std::to_string(c.extrusions) + " extrusions, " +
                     std::to_string(c.hardware) + " threads");
        Model3dm m;
        const int l = addLayer(m, "Metal");
        gCalls.clear();
        if (c.largeFaces) addObject(m, brepWithFaces(c.largeFaces, 0), l);
        for (int i = 0; i < c.extrusions; ++i) addObject(m, extrusion(2.0 * i), l);
        EXPECT_EQ(meshUnmeshedObjects(m, {.hardwareThreads = c.hardware}), (c.largeFaces ? 1 : 0) + c.extrusions);
        std::set<std::thread::id> threads;
        for (const Call& call : gCalls) threads.insert(call.thread);
        if (c.largeFaces || c.hardware <= 1) {
            // The cases with a large brep have no extrusions, so nothing is left for workers.
            EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        } else {
            EXPECT_LE(threads.size(), std::size_t(c.extrusions));
        }
    }
}

TEST_F(UnmeshedObjects, AThrowingMesherSpoilsOnlyItsObject) {
    gThrowingFaces = 4;
    Brep* bad = add(brepWithFaces(4, 0));
    Brep* good = add(brepWithFaces(2, 0));
    Extrusion* e = add(extrusion());
    // The return value counts objects that got a mesh, so the failed brep is left out and the
    // exception goes no further.
    EXPECT_EQ(meshUnmeshedObjects(model, {.hardwareThreads = 4}), 2);
    EXPECT_EQ(facesWithMesh(*bad), 0u);
    EXPECT_EQ(facesWithMesh(*good), 1u);
    EXPECT_TRUE(e->renderMesh);
}

TEST_F(UnmeshedObjects, UnsaneBoxesStayUnmeshedAndAreReported) {
    const double inf = std::numeric_limits<double>::infinity();
    // Refused in turn: an empty box, an infinite one, a small one 2e6 from the origin, and one
    // 1.2e6 wide. The accepted one spans 6e5 in x and y.
    EXPECT_FALSE(meshableBox(BoundingBox()));
    EXPECT_FALSE(meshableBox(BoundingBox({0, 0, 0}, {inf, 1, 1})));
    EXPECT_FALSE(meshableBox(BoundingBox({2e6, 0, 0}, {2e6 + 1, 1, 1})));
    EXPECT_FALSE(meshableBox(BoundingBox({-6e5, 0, 0}, {6e5, 1, 1})));
    EXPECT_TRUE(meshableBox(BoundingBox({-3e5, -3e5, 0}, {3e5, 3e5, 1})));

    add(extrusion(2e6));  // far away
    auto huge = brepWithFaces(2, 0);
    huge->transform(Xform::scale(Point3(0, 0, 0), 2e6));
    add(std::move(huge));
    add(brepWithFaces(3, 0));
    EXPECT_EQ(meshUnmeshedObjects(model), 1);
    EXPECT_EQ(gCalls.size(), 1u);
    Document doc = documentOf(model);
    buildDisplayFromModel(doc);
    // The warning counts faces, not objects: one for the extrusion and two for the huge brep.
    EXPECT_EQ(doc.warnings, std::vector<std::string>{"3 surfaces could not be meshed and are not displayed"});
}

TEST_F(UnmeshedObjects, OneObjectStopsAtItsTimeLimit) {
    // One mesher gives up by returning false, the other returns true too late. Both must leave the
    // objects bare.
    for (const ObjectMeshers& meshers : {ObjectMeshers{.displayWith = untilDeadline}, ObjectMeshers{.display = lateLegacy}}) {
        setObjectMeshers(meshers);
        Model3dm m;
        addObject(m, brepWithFaces(2, 0), addLayer(m, "Metal"));
        addObject(m, extrusion(), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(meshUnmeshedObjects(m, {.hardwareThreads = 1, .perObject = std::chrono::milliseconds(20)}), 0);
        // Far above the 40 to 120 ms the two objects should take, so a busy machine doesn't fail
        // the test.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        Document doc = documentOf(m);
        buildDisplayFromModel(doc);
        EXPECT_EQ(doc.warnings, std::vector<std::string>{"3 surfaces could not be meshed and are not displayed"});
    }
}

TEST_F(UnmeshedObjects, OpenedFilesAreShownAndSavedWithTheirMeshes) {
    add(brepWithFaces(3, 0));
    add(extrusion());
    const std::string folder = test::scratchFolder("unmeshed-open");
    const std::string path = folder + "/bare.3dm", saved = folder + "/saved.3dm";
    std::string error;
    // Written before any meshing, so the file holds bare objects and the meshes seen below come
    // from opening it.
    ASSERT_TRUE(write3dm(model, path, error, 80)) << error;

    const std::unique_ptr<Document> doc = open3dm(path, error);
    ASSERT_TRUE(doc) << error;
    EXPECT_TRUE(doc->warnings.empty());
    ASSERT_EQ(doc->batches.size(), 1u);
    // Three brep faces and one extrusion at two triangles each: 3 * 2 + 2 = 8.
    EXPECT_EQ(doc->batches[0].mesh.triangleCount(), 8u);

    ASSERT_TRUE(save3dm(*doc, saved, 0, error)) << error;
    setObjectMeshers({});  // what was saved must show without meshing again
    const std::unique_ptr<Document> again = open3dm(saved, error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(again->warnings.empty());
    ASSERT_EQ(again->batches.size(), 1u);
    EXPECT_EQ(again->batches[0].mesh.triangleCount(), 8u);
}

}  // namespace
}  // namespace gw
