/*
 * Exports documents with exportGLB and exportProductionSTL, then reads the files back and decodes
 * the bytes by hand. Most GLB tests build a Document in memory from batch() and pass it to
 * exported(), which returns the raw bytes, the JSON text, the parsed JSON and the binary chunk's
 * length. The tests then hold counts, offsets and bounds in the JSON against the bytes. The fixed
 * offsets follow the container: a 12-byte header, an 8-byte chunk header, the JSON from byte 20,
 * another 8-byte chunk header, and binary data from 28 plus the JSON's length.
 */
#include "kernel/docio/glb_export.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kernel/docio/document_io.h"
#include "kernel/docio/production_stl.h"
#include "kernel/recipe/document.h"
#include "kernel/stones/catalogue.h"
#include "kernel/threedm/codec.h"
#include "tests/kernel/docio/fixtures.h"

namespace gw {
namespace {

using nlohmann::json;

// Reads a little-endian number by starting at the highest byte and shifting: 02 00 00 00 gives 2.
// The cast stops bytes above 127 from being sign-extended. The caller must make sure that four
// bytes exist at the offset.
std::uint32_t u32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// One exported file taken apart. When the file is too short to decode, doc stays null and
// binLength stays 0, so tests that follow indices into doc assert on it first.
struct Glb {
    std::string bytes;
    std::string jsonText;
    json doc;
    std::uint32_t binLength = 0;
};

Glb exported(const Document& doc, const std::string& name) {
    // The folder is emptied on each call, so the file read below cannot be left over from an
    // earlier export.
    const std::string path = test::scratchFolder("glb_" + name) + "/out.glb";
    std::string error;
    EXPECT_TRUE(exportGLB(doc, path, error)) << error;
    Glb glb;
    glb.bytes = test::readBytes(path);
    // 28 is the smallest possible file with both chunks: 12 bytes of header plus two 8-byte chunk
    // headers. ADD_FAILURE is used because ASSERT cannot be used in a function that returns a
    // value.
    if (glb.bytes.size() < 28) {
        ADD_FAILURE() << "file too short";
        return glb;
    }
    // Byte 12 holds the JSON chunk's length, byte 16 its type, and byte 20 starts its text.
    const std::uint32_t jsonLength = u32(glb.bytes, 12);
    glb.jsonText = glb.bytes.substr(20, jsonLength);
    glb.doc = json::parse(glb.jsonText);
    // The second chunk's length follows straight after the JSON text, padding included.
    glb.binLength = u32(glb.bytes, 20 + jsonLength);
    return glb;
}

// Makes a batch of the unit box with smooth normals. In these tests kind 0 is metal and kind 1 a
// gem; an empty placement list gives a batch with a mesh but no instances.
Batch batch(const char* name, int kind, std::array<float, 4> colour, std::vector<Xform> placements) {
    Batch b;
    b.name = name;
    b.kind = kind;
    b.colour = colour;
    b.mesh = test::boxMesh();
    b.mesh.computeSmoothNormals();
    for (const Xform& xf : placements) b.addInstance(xf);
    return b;
}

TEST(GlbExport, EmptyDocumentHasTheContainerLayoutAndRoot) {
    Document doc;
    const Glb glb = exported(doc, "empty");
    ASSERT_GE(glb.bytes.size(), 28u);
    EXPECT_EQ(glb.bytes.substr(0, 4), "glTF");
    EXPECT_EQ(u32(glb.bytes, 4), 2u);
    EXPECT_EQ(u32(glb.bytes, 8), glb.bytes.size());
    EXPECT_EQ(glb.bytes.substr(16, 4), "JSON");
    EXPECT_EQ(glb.jsonText.size() % 4, 0u);
    // The JSON ends at its closing brace; only spaces pad it.
    EXPECT_EQ(glb.jsonText.find_first_not_of(' ', glb.jsonText.find_last_of('}') + 1), std::string::npos);
    EXPECT_EQ(glb.binLength, 0u);
    // The type sits after the 4-byte length, so at 20 + text + 4. The explicit size 4 keeps the
    // closing zero byte, at which a plain C string would end.
    EXPECT_EQ(glb.bytes.substr(24 + glb.jsonText.size(), 4), std::string("BIN\0", 4));
    EXPECT_EQ(glb.bytes.size(), 28 + glb.jsonText.size());

    const json& d = glb.doc;
    EXPECT_EQ(d["asset"], (json{{"generator", "Brisolt Vorlik"}, {"version", "2.0"}}));
    EXPECT_EQ(d["scene"], 0);
    EXPECT_EQ(d["scenes"], json::parse(R"([{"nodes":[0]}])"));
    ASSERT_EQ(d["nodes"].size(), 1u);
    const json& root = d["nodes"][0];
    EXPECT_EQ(root["name"], "vorlik_root");
    // glTF allows no empty array: the root has no children to name.
    EXPECT_FALSE(root.contains("children"));
    // Column by column, this sends (x, y, z) to (0.001x, 0.001z, -0.001y): millimetres become
    // metres and z-up becomes glTF's y-up. A point 1000 up in z lands at y = 1.
    const double expected[16] = {0.001, 0, 0, 0, 0, 0, -0.001, 0, 0, 0.001, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(root["matrix"].size(), 16u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(root["matrix"][i].get<double>(), expected[i]) << i;
        // Zeros and the one are integers, the scale entries floating point.
        EXPECT_EQ(root["matrix"][i].is_number_integer(), expected[i] == 0 || expected[i] == 1) << i;
    }
    // Checked on the raw text as well, since parsed values would not show how the numbers were
    // printed.
    EXPECT_NE(glb.jsonText.find(R"("matrix":[0.001,0,0,0,0,0,-0.001,0,0,0.001,0,0,0,0,0,1])"), std::string::npos);
    // Nor a buffer of length 0, nor empty lists: what stayed empty is left out.
    for (const char* key : {"meshes", "materials", "accessors", "bufferViews", "buffers"})
        EXPECT_FALSE(d.contains(key)) << key;
}

TEST(GlbExport, GemColourAndMaterial) {
    Document doc;
    doc.batches.push_back(batch("gem diamond", 1, {0.9f, 0.95f, 1.0f, 0.4f}, {Xform::identity()}));
    const Glb glb = exported(doc, "gem");
    ASSERT_EQ(glb.doc["materials"].size(), 1u);
    const json& material = glb.doc["materials"][0];
    EXPECT_EQ(material["name"], "gem");
    const json& pbr = material["pbrMetallicRoughness"];
    // The colour is stored as float, so the expected value is 0.9f widened to double; the literal
    // 0.9 would not be equal. The text searched for below is that widened number.
    EXPECT_EQ(pbr["baseColorFactor"][0].get<double>(), double(0.9f));
    // The batch's alpha of 0.4 does not reach the file: the gem is written opaque.
    EXPECT_EQ(pbr["baseColorFactor"][3].get<double>(), 1.0);
    EXPECT_EQ(pbr["metallicFactor"].get<double>(), 0.0);
    EXPECT_EQ(pbr["roughnessFactor"].get<double>(), 0.05);
    EXPECT_NE(glb.jsonText.find("0.8999999761581421"), std::string::npos);
    EXPECT_EQ(glb.doc["buffers"][0]["byteLength"], glb.binLength);
    EXPECT_EQ(glb.doc["meshes"][0]["primitives"][0]["attributes"].size(), 2u);  // POSITION and NORMAL
}

TEST(GlbExport, InstancesBecomeNodesSharingOneMesh) {
    Document doc;
    doc.batches.push_back(
        batch("metal", 0, {1, 0.8f, 0.4f, 1}, {Xform::identity(), Xform::translation(0, 0.5, 0)}));
    // A batch without instances must leave no trace: the counts below stay at one mesh and one
    // material.
    Batch bare = batch("drawn nowhere", 0, {1, 1, 1, 1}, {});
    doc.batches.push_back(bare);
    const Glb glb = exported(doc, "instances");
    const json& d = glb.doc;
    EXPECT_EQ(d["meshes"].size(), 1u);
    EXPECT_EQ(d["materials"].size(), 1u);
    EXPECT_EQ(d["materials"][0]["pbrMetallicRoughness"]["metallicFactor"].get<double>(), 1.0);
    EXPECT_EQ(d["materials"][0]["pbrMetallicRoughness"]["roughnessFactor"].get<double>(), 0.22);
    // Two instance nodes come first and the root last, so the root's index is 2 and its children
    // are 0 and 1.
    ASSERT_EQ(d["nodes"].size(), 3u);
    // An identity placement is written without a matrix, so the node holds its mesh index and
    // nothing else.
    EXPECT_EQ(d["nodes"][0], (json{{"mesh", 0}}));
    EXPECT_EQ(d["nodes"][1]["mesh"], 0);
    // Matrices are stored by column, so entries 12 to 14 are the translation and 13 is its y.
    EXPECT_EQ(d["nodes"][1]["matrix"][13].get<double>(), 0.5);
    EXPECT_EQ(d["nodes"][2]["children"], json::parse("[0,1]"));
    EXPECT_EQ(d["scenes"][0]["nodes"], json::parse("[2]"));
    EXPECT_EQ(glb.bytes.size(), 28 + glb.jsonText.size() + glb.binLength);
}

TEST(GlbExport, BuiltDocumentShowsItsProductionMeshWithTheGems) {
    struct Case {
        bool production;
        std::vector<std::string> meshes;
    };
    // With a production mesh, one mesh called "metal" stands in for "body", the gems are kept and
    // the kind 2 batch is dropped. Without one, the batches are written as they are, in order.
    const Case cases[] = {{true, {"metal", "gem ruby"}}, {false, {"body", "gem ruby", "other"}}};
    for (const Case& c : cases) {
        Document doc;
        doc.built = true;
        doc.metal = "18k_rose";
        if (c.production) doc.productionMesh = test::boxMesh();
        doc.batches.push_back(batch("body", 0, {1, 1, 1, 1}, {Xform::identity()}));
        doc.batches.push_back(batch("gem ruby", 1, {1, 0, 0, 1}, {Xform::identity()}));
        doc.batches.push_back(batch("other", 2, {1, 1, 1, 1}, {Xform::identity()}));
        const Glb glb = exported(doc, c.production ? "built" : "built_failed");
        std::vector<std::string> names;
        for (const json& mesh : glb.doc["meshes"]) names.push_back(mesh["name"]);
        EXPECT_EQ(names, c.meshes);
        if (c.production) {
            const Alloy* rose = findAlloy("18k_rose");
            // The production mesh comes without a batch colour, so it takes that of the document's
            // alloy. The floats are widened to double to match the JSON numbers exactly.
            EXPECT_EQ(glb.doc["materials"][0]["pbrMetallicRoughness"]["baseColorFactor"],
                      (json{double(rose->color[0]), double(rose->color[1]), double(rose->color[2]), 1.0}));
        }
    }
}

// The JSON is written last, into room reserved from bounds: whatever the
// creasing gives (a cube split into 24 vertices, far fewer than the bound;
// vertices no triangle uses left out, so the box shrinks; a tiny and a
// huge coordinate, printed long), the JSON fits, only spaces pad it, and
// every length and view agrees with the bytes.
TEST(GlbExport, TheJsonWrittenLastFitsItsRoomAndDescribesTheBytes) {
    struct Case {
        const char* name;
        std::vector<Point3> unused;
        Point3 shift;
    };
    // The first case is the plain cube, the second adds far-off points that no triangle refers to,
    // and the third shifts the box so that its coordinates need many digits.
    const Case cases[] = {{"cube", {}, {0, 0, 0}},
                          {"unused", {{-1000, 2000, 3000}, {1e-7, 123456.78, -0.1}}, {0, 0, 0}},
                          {"long numbers", {}, {1.2345678e-7, 98765.4321, -0.33333333}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        Batch metal = batch("metal", 0, {1, 1, 1, 1}, {Xform::identity()});
        // Drops the smooth normals that batch() computed, so any normals written for this mesh
        // come from the export itself.
        metal.mesh.normals.clear();
        metal.mesh.transform(Xform::translation(c.shift.x, c.shift.y, c.shift.z));
        for (const Point3& p : c.unused) metal.mesh.addVertex(p);
        doc.batches.push_back(metal);
        doc.batches.push_back(batch("gem", 1, {1, 0, 0, 1}, {Xform::identity()}));
        const Glb glb = exported(doc, "room");
        // A file too short to decode leaves doc null, and the lookups below would then make no
        // sense.
        ASSERT_FALSE(glb.doc.is_null());
        EXPECT_EQ(glb.jsonText.size() % 4, 0u);
        EXPECT_EQ(glb.jsonText.find_first_not_of(' ', glb.jsonText.find_last_of('}') + 1), std::string::npos);
        EXPECT_EQ(u32(glb.bytes, 8), glb.bytes.size());
        EXPECT_EQ(glb.bytes.size(), 28 + glb.jsonText.size() + glb.binLength);
        EXPECT_EQ(glb.doc["buffers"][0]["byteLength"], glb.binLength);

        // The metal batch comes first, so accessor 0 holds its positions.
        const json& position = glb.doc["accessors"][0];
        EXPECT_EQ(position["count"], 24u);  // creased: one vertex per corner of each face
        const std::string bin = glb.bytes.substr(28 + glb.jsonText.size());
        const json& view = glb.doc["bufferViews"][position["bufferView"].get<int>()];
        // Three floats of 4 bytes for each of 24 vertices make 288 bytes. This is an ASSERT
        // because the loop below reads that many.
        ASSERT_EQ(view["byteLength"], 24u * 12);
        // The box is that of the vertices written, the unused ones left out.
        float low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
        for (std::size_t v = 0; v < 24; ++v)
            for (int k = 0; k < 3; ++k) {
                float x;
                // Vertex v starts at 12 * v and coordinate k lies 4 * k further: z of vertex 2 is
                // at 32. memcpy is used because bytes in a string need not be aligned for a float.
                std::memcpy(&x, bin.data() + view["byteOffset"].get<std::size_t>() + 12 * v + 4 * k, 4);
                low[k] = std::min(low[k], x);
                high[k] = std::max(high[k], x);
            }
        for (int k = 0; k < 3; ++k) {
            // Compared for equality: the bounds must be the very floats in the buffer, not the
            // doubles they were rounded from.
            EXPECT_EQ(position["min"][k].get<double>(), double(low[k])) << k;
            EXPECT_EQ(position["max"][k].get<double>(), double(high[k])) << k;
        }
        // Views must follow one another without gaps, each length rounded up to a multiple of 4:
        // 70 would become (70 + 3) / 4 * 4 = 72. The last one must end exactly where the binary
        // chunk does.
        std::size_t end = 0;
        for (const json& v : glb.doc["bufferViews"]) {
            EXPECT_EQ(v["byteOffset"].get<std::size_t>(), end);
            end += (v["byteLength"].get<std::size_t>() + 3) / 4 * 4;
        }
        EXPECT_EQ(end, glb.binLength);
    }
}

// Every normal written has unit length: a gem batch (written as it is)
// carrying a file's zero and stretched normals, and metal with a sliver.
TEST(GlbExport, EveryNormalWrittenIsOfUnitLength) {
    Document doc;
    Batch gem = batch("gem", 1, {1, 0, 0, 1}, {Xform::identity()});
    // A step of 6 floats touches every second vertex. At i = 0 and 12, x is cleared and y and z
    // are tripled; at i = 6 and 18, i % 4 is 2, so the whole normal becomes zero.
    for (std::size_t i = 0; i < gem.mesh.normals.size(); i += 6)
        for (int k = 0; k < 3; ++k) gem.mesh.normals[i + k] = k == 0 ? 0.0f : gem.mesh.normals[i + k] * (i % 4 ? 0 : 3);
    // Kept to show at the end that the export mends normals in the file without changing the
    // document.
    const std::vector<float> given = gem.mesh.normals;
    Batch metal = batch("metal", 0, {1, 1, 1, 1}, {Xform::identity()});
    // Two of its corners are the same vertex, so the triangle has no area and no direction to take
    // a normal from.
    metal.mesh.addTri(0, 1, 1);
    doc.batches = {gem, metal};
    const Glb glb = exported(doc, "unit_normals");
    ASSERT_FALSE(glb.doc.is_null());
    const std::string bin = glb.bytes.substr(28 + glb.jsonText.size());
    std::size_t checked = 0;
    for (const json& mesh : glb.doc["meshes"]) {
        const json& normal = glb.doc["accessors"][mesh["primitives"][0]["attributes"]["NORMAL"].get<int>()];
        const json& view = glb.doc["bufferViews"][normal["bufferView"].get<int>()];
        for (std::size_t v = 0; v < normal["count"].get<std::size_t>(); ++v, ++checked) {
            float n[3];
            std::memcpy(n, bin.data() + view["byteOffset"].get<std::size_t>() + 12 * v, 12);
            // The normals are stored as floats, so their length can miss 1 by a rounding error.
            EXPECT_NEAR(std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]), 1.0, 1e-6)
                << mesh["name"] << " vertex " << v;
        }
    }
    // The gem accounts for 8 vertices, so a higher count shows that the metal mesh was checked
    // too.
    EXPECT_GT(checked, gem.mesh.vertexCount());
    // The document's own mesh is left as it was.
    EXPECT_EQ(doc.batches[0].mesh.normals, given);
}

TEST(GlbExport, FailuresLeaveFilesAlone) {
    const std::string folder = test::scratchFolder("glb_failures");
    Document doc;
    std::string error;
    // The parent folder does not exist, and the message shows that the export does not create it.
    const std::string missing = folder + "/no/such/folder/out.glb";
    EXPECT_FALSE(exportGLB(doc, missing, error));
    EXPECT_EQ(error, "cannot write " + missing + ": No such file or directory");

    // An opened document never writes its preview over the file it came from.
    Model3dm model;
    test::addObject(model, std::make_unique<MeshRecord>(toMeshRecord(test::boxMesh())), test::addLayer(model, "Metal"));
    const std::string source = folder + "/source.3dm";
    ASSERT_TRUE(write3dm(model, source, error, 8)) << error;
    const std::string before = test::readBytes(source);
    const std::unique_ptr<Document> opened = open3dm(source, error);
    ASSERT_TRUE(opened) << error;
    // Both exporters are given the document's own source path; each must refuse, and the bytes are
    // compared after both attempts.
    EXPECT_FALSE(exportGLB(*opened, source, error));
    EXPECT_FALSE(exportProductionSTL(*opened, source, error));
    EXPECT_TRUE(test::readBytes(source) == before);
}

TEST(ProductionStl, WhatIsWrittenAndWhy) {
    const std::string folder = test::scratchFolder("stl");
    const std::string path = folder + "/cast.stl";
    struct Case {
        const char* what;
        bool built;
        bool production;
        int metalInstances;  // -1: no batches at all
        std::uint32_t triangles;  // 0: fails
        const char* error;
    };
    // A built document writes its production mesh alone, 12 triangles, and does not fall back to
    // its batches when there is none. An opened one writes each metal instance, 3 * 12 = 36, and
    // leaves the gem out.
    const Case cases[] = {
        {"built", true, true, 1, 12, ""},
        {"built, union failed", true, false, 1, 0, "no production mesh (build failed?)"},
        {"opened, three instances", false, false, 3, 36, ""},
        {"opened, no batches", false, false, -1, 0, "no metal meshes to export"},
        {"opened, only gems", false, false, 0, 0, "no metal meshes to export"},
    };
    for (const Case& c : cases) {
        Document doc;
        doc.built = c.built;
        if (c.production) doc.productionMesh = test::boxMesh();
        // -1 leaves the document without batches. 0 still adds a metal batch, but one placed
        // nowhere, so the gem is all that is shown.
        if (c.metalInstances >= 0) {
            std::vector<Xform> at;
            for (int i = 0; i < c.metalInstances; ++i) at.push_back(Xform::translation(3.0 * i, 0, 0));
            doc.batches.push_back(batch("metal", 0, {1, 1, 1, 1}, at));
            doc.batches.push_back(batch("gem diamond", 1, {1, 1, 1, 1}, {Xform::identity()}));
        }
        std::string error;
        const bool ok = exportProductionSTL(doc, path, error);
        EXPECT_EQ(ok, c.triangles > 0) << c.what;
        if (!ok) {
            EXPECT_EQ(error, c.error) << c.what;
            // All cases share one path, so after a failure the file there may be an earlier
            // case's.
            continue;
        }
        const std::string bytes = test::readBytes(path);
        // A binary STL starts with an 80-byte header and a 4-byte triangle count, hence 84 and the
        // offset 80 below.
        ASSERT_GE(bytes.size(), 84u);
        EXPECT_EQ(u32(bytes, 80), c.triangles) << c.what;
        if (c.metalInstances == 3) {
            // The third copy is placed 6 mm along x: its first vertex x is 6.
            float x;
            // Each triangle takes 50 bytes. Skipping 24 of them passes the first two copies, and
            // 12 more bytes pass the normal, which leads to the first vertex's x.
            std::memcpy(&x, bytes.data() + 84 + 50 * 24 + 12, 4);
            EXPECT_GE(x, 6.0f);
        }
    }
}

}  // namespace
}  // namespace gw
