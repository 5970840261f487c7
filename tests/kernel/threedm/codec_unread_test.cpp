// A read that leaves some meshes undecoded: the model it gives, once those
// are decoded, is the model a full read gives; damage inside them shows
// when they are decoded, with the full read's message.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/geometry_io.h"
#include "kernel/threedm/model.h"
#include "tests/kernel/threedm/sample_model.h"

namespace gw {
namespace {

// A mesh of a strip of `n` triangles, with normals and, when asked, an
// exact copy of its vertices; large ones have arrays big enough to be
// compressed on several threads.
std::unique_ptr<MeshRecord> strip(int n, double z, bool exact) {
    auto mesh = std::make_unique<MeshRecord>();
    for (int i = 0; i < n + 2; ++i) mesh->vertices.push_back({float(i % 97) * 0.25f, float(i / 97), float(z)});
    if (exact)
        for (const auto& v : mesh->vertices) mesh->doubleVertices.push_back(Point3(v[0], v[1], v[2]));
    for (int i = 0; i < n; ++i) mesh->addTriangle(i, i + 1, i + 2);
    mesh->computeVertexNormals();
    return mesh;
}

// The sample model and meshes shown and not: hidden by their own mode, on a
// layer that is hidden, on a shown layer under a hidden parent, and shown
// ones; written as version 8.
std::vector<std::uint8_t> fileWithHiddenMeshes() {
    Model3dm model;
    std::string error;
    EXPECT_TRUE(buildSampleModel(model, error)) << error;
    Layer off;
    off.name = "Off";
    off.visible = false;
    const Layer* offLayer = model.addLayer(off, true);
    Layer child;
    child.name = "Under off";
    child.parentId = offLayer->id;
    const Layer* childLayer = model.addLayer(child, true);
    Layer on;
    on.name = "On";
    const Layer* onLayer = model.addLayer(on, true);
    struct Made {
        const char* name;
        int layer;
        ObjectMode mode;
        int triangles;
    };
    const Made made[] = {
        {"hidden by mode", onLayer->index, ObjectMode::Hidden, 40000},
        {"on a hidden layer", offLayer->index, ObjectMode::Normal, 300},
        {"under a hidden layer", childLayer->index, ObjectMode::Normal, 12},
        {"shown", onLayer->index, ObjectMode::Normal, 500},
        {"locked", onLayer->index, ObjectMode::Locked, 20},
    };
    double z = 0;
    for (const Made& m : made) {
        ObjectAttributes a;
        a.name = m.name;
        a.layerIndex = m.layer;
        a.mode = m.mode;
        a.visible = m.mode != ObjectMode::Hidden;
        a.userStrings.set("kept", m.name);
        EXPECT_NE(model.addObject(strip(m.triangles, z += 1, m.triangles > 100), a, true), nullptr);
    }
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(write3dm(model, bytes, error, 8)) << error;
    return bytes;
}

// Leaves unread what the display list would not show: hidden objects and
// objects on layers not shown.
bool notShown(const Model3dm& m, const ObjectAttributes& a) {
    const Layer* layer = m.layer(a.layerIndex);
    return a.isHidden() || (layer && !m.layerShown(*layer));
}

std::vector<std::uint8_t> rewritten(const Model3dm& model) {
    std::vector<std::uint8_t> out;
    std::string error;
    EXPECT_TRUE(write3dm(model, out, error, 8)) << error;
    return out;
}

std::vector<std::string> unreadNames(const Model3dm& model) {
    std::vector<std::string> names;
    for (const auto& o : model.objects())
        if (dynamic_cast<const UnreadGeometry*>(o->geometry.get())) names.push_back(o->attributes.name);
    return names;
}

TEST(CodecUnread, LeftUnreadThenReadIsTheFullRead) {
    const std::vector<std::uint8_t> bytes = fileWithHiddenMeshes();
    Model3dm full;
    std::string error;
    std::vector<std::string> fullWarnings;
    ASSERT_TRUE(read3dm(bytes, full, error, &fullWarnings)) << error;
    EXPECT_FALSE(hasUnreadObjects(full));
    for (std::size_t threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        Read3dmOptions options;
        options.leaveMeshUnread = notShown;
        Model3dm lazy;
        std::vector<std::string> warnings;
        ASSERT_TRUE(read3dm(bytes, lazy, error, &warnings, options)) << error;
        EXPECT_EQ(unreadNames(lazy),
                  (std::vector<std::string>{"hidden by mode", "on a hidden layer", "under a hidden layer"}));
        ASSERT_EQ(lazy.objectCount(), full.objectCount());
        // Each unread object holds its place: the same id, attributes and
        // user strings, and the box its record stores is its vertices' box.
        for (const auto& o : lazy.objects()) {
            const ModelObject* same = full.object(o->id());
            ASSERT_NE(same, nullptr);
            EXPECT_EQ(o->attributes.name, same->attributes.name);
            EXPECT_EQ(o->attributes.layerIndex, same->attributes.layerIndex);
            EXPECT_EQ(o->attributes.userStrings, same->attributes.userStrings);
            if (const auto* unread = dynamic_cast<const UnreadGeometry*>(o->geometry.get())) {
                const BoundingBox stored = unread->boundingBox(), exact = same->geometry->boundingBox();
                ASSERT_TRUE(stored.isValid());
                EXPECT_EQ(stored.min.z, exact.min.z);
                EXPECT_EQ(stored.max.x, exact.max.x);
                EXPECT_EQ(stored.max.y, exact.max.y);
            }
        }
        // Written as it is, the model is refused: nothing is lost.
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(write3dm(lazy, out, error, 8));
        EXPECT_EQ(error, "the model holds objects that were not read yet; it cannot be written");
        std::vector<std::string> later;
        ASSERT_TRUE(readUnreadObjects(lazy, error, &later)) << error;
        EXPECT_FALSE(hasUnreadObjects(lazy));
        warnings.insert(warnings.end(), later.begin(), later.end());
        EXPECT_EQ(warnings.size(), fullWarnings.size());
        EXPECT_TRUE(rewritten(lazy) == rewritten(full));
        // Nothing left: a second call changes nothing.
        EXPECT_TRUE(readUnreadObjects(lazy, error));
        EXPECT_TRUE(rewritten(lazy) == rewritten(full));
    }
}

TEST(CodecUnread, ADamagedUnreadMeshFailsWhenReadAsTheFullReadFails) {
    std::vector<std::uint8_t> bytes = fileWithHiddenMeshes();
    Read3dmOptions options;
    options.leaveMeshUnread = notShown;
    Model3dm lazy;
    std::string error;
    ASSERT_TRUE(read3dm(bytes, lazy, error, nullptr, options)) << error;
    const UnreadGeometry* onHiddenLayer = nullptr;
    for (const auto& o : lazy.objects())
        if (o->attributes.name == "on a hidden layer") onHiddenLayer = dynamic_cast<const UnreadGeometry*>(o->geometry.get());
    ASSERT_NE(onHiddenLayer, nullptr);
    // The first of the five flags before the faces says a chunk follows:
    // the bytes after it, read as a chunk, run past the record.
    const std::size_t flags = 12 + 1 + 8 + 80 + 64 + 4;
    ASSERT_EQ(bytes[onHiddenLayer->dataOffset + flags], 0);
    bytes[onHiddenLayer->dataOffset + flags] = 1;

    Model3dm full;
    std::string fullError;
    EXPECT_FALSE(read3dm(bytes, full, fullError));
    EXPECT_NE(fullError.find(" is damaged: ON_Mesh: chunk 0x00000000 claims "), std::string::npos) << fullError;

    Model3dm damaged;
    ASSERT_TRUE(read3dm(bytes, damaged, error, nullptr, options)) << error;
    const std::vector<std::uint8_t> before = [&] {
        // The unread objects' class data, which a failed read must leave.
        std::vector<std::uint8_t> all;
        for (const auto& o : damaged.objects())
            if (const auto* u = dynamic_cast<const UnreadGeometry*>(o->geometry.get()))
                all.insert(all.end(), u->classData.begin(), u->classData.end());
        return all;
    }();
    std::string lazyError;
    EXPECT_FALSE(readUnreadObjects(damaged, lazyError));
    EXPECT_EQ(lazyError, fullError);
    EXPECT_EQ(unreadNames(damaged).size(), 3u);
    std::vector<std::uint8_t> after;
    for (const auto& o : damaged.objects())
        if (const auto* u = dynamic_cast<const UnreadGeometry*>(o->geometry.get()))
            after.insert(after.end(), u->classData.begin(), u->classData.end());
    EXPECT_TRUE(after == before);
}

TEST(CodecUnread, RefusedUnreadMeshIsCarriedAsTheFullReadCarriesIt) {
    // A face naming a vertex the mesh does not have: the read refuses the
    // record without calling the file damaged, and carries it unread.
    Model3dm model;
    ObjectAttributes a;
    a.name = "bad faces";
    a.mode = ObjectMode::Hidden;
    a.visible = false;
    ASSERT_NE(model.addObject(strip(10, 0, false), a, true), nullptr);
    std::vector<std::uint8_t> bytes = rewritten(model);
    Read3dmOptions options;
    options.leaveMeshUnread = notShown;
    Model3dm lazy;
    std::string error;
    ASSERT_TRUE(read3dm(bytes, lazy, error, nullptr, options)) << error;
    ASSERT_EQ(unreadNames(lazy).size(), 1u);
    const auto* unread = dynamic_cast<const UnreadGeometry*>(lazy.objects().front()->geometry.get());
    // The first face's first index, one byte for twelve vertices, after the
    // chunk header, counts, domains, boxes, flags and index size.
    const std::size_t faces = 12 + 1 + 8 + 80 + 64 + 4 + 5 + 4;
    ASSERT_EQ(unread->classData[faces], 0);
    bytes[unread->dataOffset + faces] = 200;

    Model3dm full;
    std::vector<std::string> fullWarnings;
    ASSERT_TRUE(read3dm(bytes, full, error, &fullWarnings)) << error;
    Model3dm again;
    std::vector<std::string> warnings;
    ASSERT_TRUE(read3dm(bytes, again, error, &warnings, options)) << error;
    EXPECT_TRUE(warnings.empty());
    ASSERT_TRUE(readUnreadObjects(again, error, &warnings)) << error;
    ASSERT_EQ(warnings, fullWarnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("object 0 is carried unread: ON_Mesh: mesh face 0 names vertex 200 of 12"),
              std::string::npos)
        << warnings[0];
    ASSERT_EQ(again.objectCount(), 1u);
    EXPECT_NE(dynamic_cast<const OtherGeometry*>(again.objects().front()->geometry.get()), nullptr);
    EXPECT_TRUE(rewritten(again) == rewritten(full));
}

}  // namespace
}  // namespace gw
