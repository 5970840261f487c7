// A model opened to be looked at: its display list is the one a full open
// gives for everything drawn, the meshes nothing draws stay undecoded until
// something else asks for the model, and a damaged one fails that call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/capi/gw.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/geometry_io.h"
#include "kernel/threedm/model.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

std::string take(char* text) {
    std::string s = text ? text : "";
    gw_free(text);
    return s;
}

std::unique_ptr<MeshRecord> box(double x) {
    auto mesh = std::make_unique<MeshRecord>();
    for (int k = 0; k < 8; ++k) mesh->addVertex(Point3(x + (k & 1), (k >> 1) & 1, (k >> 2) & 1));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) mesh->addQuad(q[0], q[1], q[2], q[3]);
    return mesh;
}

fs::path folder() {
    const char* root = std::getenv("VORLIK_TEST_TMP");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(root && *root ? root : fs::temp_directory_path().string()) /
                         ("capi-view-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Metal shown, a hidden object on it, a production mesh on a hidden layer,
// a seat cutter on a hidden cutter layer, and a block whose member sits on
// a hidden layer, placed once.
std::string pieceFile(const fs::path& path) {
    Model3dm m;
    const auto layer = [&](const char* name, bool visible) {
        Layer l;
        l.name = name;
        l.visible = visible;
        return m.addLayer(l, true)->index;
    };
    const int metal = layer("Metal", true), production = layer("Production", false), cutters = layer("Cutters", false),
              parts = layer("Parts", false);
    const auto add = [&](std::unique_ptr<Geometry> g, const char* name, int onLayer, ObjectMode mode) {
        ObjectAttributes a;
        a.name = name;
        a.layerIndex = onLayer;
        a.mode = mode;
        a.visible = mode != ObjectMode::Hidden;
        return m.addObject(std::move(g), a, true);
    };
    add(box(0), "metal", metal, ObjectMode::Normal);
    add(box(2), "hidden metal", metal, ObjectMode::Hidden);
    add(box(4), "production", production, ObjectMode::Normal);
    add(box(0.5), "cutter", cutters, ObjectMode::Normal);
    const ModelObject* member = add(box(6), "member", parts, ObjectMode::InstanceDefinitionObject);
    InstanceDefinition d;
    d.name = "part";
    d.memberIds.push_back(member->id());
    const InstanceDefinition* def = m.addInstanceDefinition(d, true);
    auto ref = std::make_unique<InstanceRef>();
    ref->definition = def->id;
    add(std::move(ref), "placed", metal, ObjectMode::Normal);
    std::string error;
    EXPECT_TRUE(write3dm(m, path.string(), error, 8)) << error;
    return path.string();
}

struct Row {
    std::string id;
    int kind = 0, hidden = 0, layer = 0;
    std::vector<std::string> parts;
    std::vector<std::size_t> sizes;  // vertices and indices of each part's mesh
};

std::vector<Row> rows(gw_model* m) {
    std::vector<Row> out;
    for (int i = 0; i < gw_model_object_count(m); ++i) {
        gw_object_view v{};
        EXPECT_EQ(gw_model_object(m, i, &v), 1);
        Row r{v.id, v.kind, v.hidden, v.layer, {}, {}};
        for (int p = 0; p < v.part_count; ++p) {
            r.parts.push_back(v.part_name[p]);
            gw_mesh_view mesh{};
            if (gw_model_mesh(m, v.part_name[p], &mesh) == 1) {
                r.sizes.push_back(std::size_t(mesh.vertex_count));
                r.sizes.push_back(std::size_t(mesh.index_count));
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

TEST(CapiView, DrawsWhatTheFullOpenDrawsAndReadsTheRestWhenAsked) {
    const std::string path = pieceFile(folder() / "piece.3dm");
    char* err = nullptr;
    gw_model* full = gw_model_open(path.c_str(), &err);
    ASSERT_NE(full, nullptr) << take(err);
    gw_model* view = gw_model_open_to_view(path.c_str(), &err);
    ASSERT_NE(view, nullptr) << take(err);

    const std::vector<Row> whole = rows(full), seen = rows(view);
    ASSERT_EQ(seen.size(), whole.size());
    int bare = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        SCOPED_TRACE(whole[i].id);
        EXPECT_EQ(seen[i].id, whole[i].id);
        EXPECT_EQ(seen[i].kind, whole[i].kind);
        EXPECT_EQ(seen[i].hidden, whole[i].hidden);
        EXPECT_EQ(seen[i].layer, whole[i].layer);
        // Only hidden rows may come without their mesh: the hidden metal and
        // the production mesh. The cutter and the block's member are read.
        if (seen[i].parts.empty() && !whole[i].parts.empty()) {
            EXPECT_EQ(whole[i].hidden, 1);
            ++bare;
            continue;
        }
        EXPECT_EQ(seen[i].parts, whole[i].parts);
        EXPECT_EQ(seen[i].sizes, whole[i].sizes);
    }
    EXPECT_EQ(bare, 2);

    // Anything else reads the rest first, and then sees the full model.
    EXPECT_EQ(take(gw_model_report_json(view)), take(gw_model_report_json(full)));
    const std::vector<Row> after = rows(view);
    ASSERT_EQ(after.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(after[i].parts.size(), whole[i].parts.size());
        EXPECT_EQ(after[i].sizes, whole[i].sizes);
    }
    const fs::path saved = fs::path(path).parent_path();
    ASSERT_EQ(gw_model_save(view, (saved / "view.3dm").c_str(), 8, &err), 1) << take(err);
    ASSERT_EQ(gw_model_save(full, (saved / "full.3dm").c_str(), 8, &err), 1) << take(err);
    std::ifstream a(saved / "view.3dm", std::ios::binary), b(saved / "full.3dm", std::ios::binary);
    const std::string viewBytes((std::istreambuf_iterator<char>(a)), {}), fullBytes((std::istreambuf_iterator<char>(b)), {});
    EXPECT_FALSE(viewBytes.empty());
    EXPECT_TRUE(viewBytes == fullBytes);
    gw_model_free(view);
    gw_model_free(full);
}

TEST(CapiView, ADamagedMeshNothingDrawsFailsOnlyWhatAsksForIt) {
    const fs::path dir = folder();
    const std::string path = pieceFile(dir / "damaged.3dm");
    // The production mesh's first flag before its faces says a chunk
    // follows: read as one, the bytes after it run past the record.
    {
        Read3dmOptions options;
        options.leaveMeshUnread = [](const Model3dm&, const ObjectAttributes& a) { return a.name == "production"; };
        Model3dm m;
        std::string error;
        ASSERT_TRUE(read3dm(path, m, error, nullptr, options)) << error;
        std::size_t at = 0;
        for (const auto& o : m.objects())
            if (const auto* u = dynamic_cast<const UnreadGeometry*>(o->geometry.get())) at = u->dataOffset;
        ASSERT_GT(at, 0u);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(at + 12 + 1 + 8 + 80 + 64 + 4));
        file.put(1);
    }
    char* err = nullptr;
    EXPECT_EQ(gw_model_open(path.c_str(), &err), nullptr);
    EXPECT_EQ(take(err), "could not read .3dm file: " + path);

    gw_model* view = gw_model_open_to_view(path.c_str(), &err);
    ASSERT_NE(view, nullptr) << take(err);
    // What is drawn is there: the metal box's mesh.
    const std::vector<Row> seen = rows(view);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().hidden, 0);
    ASSERT_EQ(seen.front().sizes.size(), 2u);
    EXPECT_GT(seen.front().sizes[1], 0u);
    // What needs the whole model fails as the full open did, every time,
    // and writes nothing.
    const std::string refused = "could not read .3dm file: " + path;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const nlohmann::json reply = nlohmann::json::parse(take(gw_model_command(view, R"({"command": "list"})")));
        EXPECT_EQ(reply.value("ok", true), false);
        EXPECT_EQ(reply.value("error", std::string()), refused);
        EXPECT_NE(take(gw_model_report_json(view)).find(refused), std::string::npos);
        err = nullptr;
        EXPECT_EQ(gw_model_save(view, (dir / "out.3dm").c_str(), 8, &err), 0);
        EXPECT_EQ(take(err), refused);
        EXPECT_FALSE(fs::exists(dir / "out.3dm"));
    }
    gw_model_free(view);
}

}  // namespace
}  // namespace gw
