/*
 * Tests two layers that sit on the kernel's C interface. The Doc tests build a document from
 * recipe JSON, or save one and open it again, then ask for its report, batches, box, checks and
 * exports; failures come back as values to inspect. The batch tests skip the kernel document and
 * feed hand-filled views to batchFromView and raw points to pointsBox, so the conversion rules can
 * be pinned with exact numbers. Tests that write files take a folder of their own from tempFolder,
 * which empties it first.
 */
#include "engine/doc.h"
#include "engine/model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/capi/gw.h"

namespace vorlik_engine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The heights stack to 5.5: the slab's 2, a standoff of 2 for the posts, then the top's 1.5.
// BatchesPartsAndBox relies on that sum, on the slab's width of 10 and on the order of the two
// tier ids, so a change here must be carried over there.
constexpr const char* kDisc = R"({"ops": [
  {"op": "shape", "id": "disc", "type": "circle", "width": 10, "height": 10},
  {"op": "tier", "id": "slab", "profile": "disc", "thickness": 2},
  {"op": "shape", "id": "small", "type": "circle", "width": 6, "height": 6},
  {"op": "tier", "id": "top", "profile": "small", "thickness": 1.5, "on": "slab",
   "mount": "posts", "standoff": 2}]})";

// Whatever an earlier run left under the same name is deleted before the folder is made again, so
// a test cannot pass on a stale file. Two tests must not share a name, or one would wipe the
// other's output.
fs::path tempFolder(const std::string& name) {
    const char* root = std::getenv("VORLIK_TEST_TMP");
    fs::path dir = fs::path(root ? root : fs::temp_directory_path().string()) / ("engine_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

Doc buildDisc() {
    auto [doc, result] = Doc::build(kDisc);
    EXPECT_TRUE(doc.has_value()) << result.dump(2);
    // Doc cannot be copied, and a structured binding is not moved from implicitly on return, so
    // the move has to be spelled out.
    return std::move(*doc);
}

// One handle owns one document. Passing it on is possible only by a move, and since the move
// cannot throw, an ownership transfer cannot stop halfway.
static_assert(!std::is_copy_constructible_v<Doc> && !std::is_copy_assignable_v<Doc>);
static_assert(std::is_nothrow_move_constructible_v<Doc> && std::is_nothrow_move_assignable_v<Doc>);

TEST(EngineDoc, BuildOfTextThatIsNotJsonGivesOnlyTheResult) {
    auto [doc, result] = Doc::build("{\"ops\": [");
    EXPECT_FALSE(doc.has_value());
    EXPECT_EQ(result.at("ok"), false);
    // rfind with position 0 looks only at the start of the text, so this is a prefix test. The
    // rest of the message is left open.
    EXPECT_EQ(result.at("errors").at(0).at("error").get<std::string>().rfind("recipe is not valid JSON: ", 0), 0u);
}

TEST(EngineDoc, MovingHandsTheDocumentOver) {
    Doc a = buildDisc();
    const json report = a.report();
    // A moved-from Doc reports an empty object, so without this check the equalities below could
    // hold between two empty reports and prove nothing.
    ASSERT_TRUE(report.contains("source"));

    Doc b(std::move(a));
    EXPECT_EQ(b.report(), report);
    // The moved-from Doc holds nothing and answers like an empty handle.
    EXPECT_EQ(a.report(), json::object());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(a.batches().empty());       // NOLINT(bugprone-use-after-move)

    Doc c = buildDisc();
    c = std::move(b);  // c's own document is released, b's taken
    EXPECT_EQ(c.report(), report);
    EXPECT_EQ(b.part_names().size(), 0u);  // NOLINT(bugprone-use-after-move)
}

TEST(EngineDoc, BatchesPartsAndBox) {
    Doc d = buildDisc();
    const auto batches = d.batches();
    ASSERT_FALSE(batches.empty());
    const Batch& metal = batches.front();
    EXPECT_EQ(metal.kind, MaterialKind::Metal);
    EXPECT_EQ(metal.instances.size(), 1u);
    EXPECT_EQ(metal.mesh.normals.size(), metal.mesh.positions.size());
    // A width of 10 centred on the origin runs from -5 to 5. The tolerance is wide because the
    // mesh approximates a circle with flat triangles, whose corners need not fall on the extreme
    // points.
    EXPECT_NEAR(metal.mesh.min[0], -5, 0.05);
    EXPECT_NEAR(metal.mesh.max[0], 5, 0.05);

    EXPECT_EQ(d.part_names(), (std::vector<std::string>{"slab", "top"}));
    const auto box = d.bbox();
    // The box holds the three minima, then the three maxima, so elements 5 and 2 are the top and
    // bottom in z. Their difference is 2 + 2 + 1.5 = 5.5.
    EXPECT_NEAR(box[5] - box[2], 5.5, 1e-6);
}

TEST(EngineDoc, FailuresAreValuesAndTheDocStaysUsable) {
    Doc d = buildDisc();
    const fs::path dir = tempFolder("failures");

    // tempFolder creates only the test's own folder, so the subfolder "missing" does not exist and
    // the write has to fail. The expected message ends in the system's own wording for that error.
    const Status save = d.save_3dm(dir / "missing" / "x.3dm", 0);
    ASSERT_FALSE(save.ok());
    EXPECT_EQ(save.error().message,
              "write failed: cannot write " + (dir / "missing" / "x.3dm").string() + ": No such file or directory");

    // An index below the range is answered with an error value; nothing is thrown.
    const Status part = d.export_part_stl(-1, dir / "p.stl");
    ASSERT_FALSE(part.ok());
    EXPECT_EQ(part.error().message, "no such part");

    // These run on the same Doc after two failed calls, which is what shows that a failure leaves
    // the document intact.
    EXPECT_TRUE(d.export_stl(dir / "x.stl").ok());
    EXPECT_TRUE(d.export_glb(dir / "x.glb").ok());
    EXPECT_TRUE(d.export_part_stl(0, dir / "p.stl").ok());
    EXPECT_TRUE(fs::exists(dir / "p.stl"));
}

TEST(EngineDoc, OpenMissingFileGivesTheKernelMessage) {
    const fs::path path = tempFolder("open_missing") / "none.3dm";
    const Result<Doc> r = Doc::open(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "could not read .3dm file: " + path.string());
}

TEST(EngineDoc, SavedAndReopened) {
    const fs::path path = tempFolder("reopen") / "disc.3dm";
    // The Doc that saves is a temporary, gone before the file is opened, so what follows can come
    // only from the file.
    ASSERT_TRUE(buildDisc().save_3dm(path, 8).ok());
    Result<Doc> r = Doc::open(path);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_FALSE(r.value().batches().empty());
    // The file's own four checks, then the casting rows the same file gives
    // opened as a model.
    const nlohmann::json checks = r.value().validate();
    // A reference into checks, which therefore has to outlive it.
    const nlohmann::json& rows = checks.at("checks");
    const std::vector<std::string> own{"open_polysurfaces", "open_meshes", "invalid_breps", "overlapping_stones"};
    // Strictly more rows than the four: at least one casting row must follow, otherwise the
    // comparison at the end could succeed on two empty lists.
    ASSERT_GT(rows.size(), own.size()) << checks.dump(2);
    for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(rows[i].at("check"), own[i]) << i;
    Result<Model> model = Model::open(path);
    ASSERT_TRUE(model.ok()) << model.error().message;
    const nlohmann::json cast = model.value().command({{"command", "checks"}});
    ASSERT_EQ(cast.at("ok"), true) << cast.dump(2);
    nlohmann::json casting = nlohmann::json::array();
    // Rows of the four own checks are filtered out by name and the rest keep their order, so the
    // result can be compared with the tail of rows element by element.
    for (const nlohmann::json& row : cast.at("checks"))
        if (std::find(own.begin(), own.end(), row.at("check").get<std::string>()) == own.end()) casting.push_back(row);
    EXPECT_EQ(nlohmann::json(std::vector<nlohmann::json>(rows.begin() + std::ptrdiff_t(own.size()), rows.end())), casting);
    EXPECT_EQ(checks.at("ok"), true) << checks.dump(2);
}

TEST(EngineDoc, OpenedFileWithNothingToShowHasAZeroBox) {
    const fs::path path = tempFolder("empty_box") / "empty.3dm";
    // An empty recipe still builds a document, one that holds nothing to draw.
    auto [built, result] = Doc::build("{}");
    ASSERT_TRUE(built.has_value());
    ASSERT_TRUE(built->save_3dm(path, 0).ok());
    Result<Doc> r = Doc::open(path);
    ASSERT_TRUE(r.ok()) << r.error().message;
    const std::array<double, 6> zeros{};
    // Without special handling an empty extent would come out inverted, as pointsBox gives it for
    // no points, with the minimum above the maximum. Callers get six zeros instead.
    EXPECT_EQ(r.value().bbox(), zeros);
}

// Views made by hand: the conversion rules without a kernel document.
struct ViewMaker {
    // Three points, the second with a NaN as its y. Passing it over leaves y values 0 and 2, so
    // the box is (0, 0, -3) to (1, 2, 0).
    float positions[9] = {0, 0, 0, 1, std::numeric_limits<float>::quiet_NaN(), 0, 0, 2, -3};
    float normals[9] = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    uint32_t indices[3] = {0, 1, 2};
    // Two 4 x 4 matrices stored column by column: the identity, then a shift by (5, 6, 7), whose
    // offsets land in elements 12 to 14.
    float instances[32] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                           1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    // The view only points into this object's arrays, so the ViewMaker must live for as long as
    // the view is used.
    gw_batch_view view() {
        // Zeroing first matters: the colour's second and third channels are not set below, and the
        // test expects them to be 0.
        gw_batch_view v{};
        v.positions = positions;
        v.normals = normals;
        v.vertex_count = 3;
        v.indices = indices;
        v.index_count = 3;
        v.instances = instances;
        v.instance_count = 2;
        v.colour[0] = 0.5f;
        v.colour[3] = 1;
        v.kind = 1;
        v.name = "round";
        return v;
    }
};

TEST(EngineBatch, ViewIsCopiedWithItsBoxIgnoringNaN) {
    ViewMaker m;
    const auto b = batchFromView(m.view(), 0);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->name, "round");
    EXPECT_EQ(b->kind, MaterialKind::Gem);
    EXPECT_EQ(b->mesh.positions.size(), 9u);
    EXPECT_EQ(b->mesh.min, (std::array<float, 3>{0, 0, -3}));
    EXPECT_EQ(b->mesh.max, (std::array<float, 3>{1, 2, 0}));
    ASSERT_EQ(b->instances.size(), 2u);
    EXPECT_EQ(b->instances[1][12], 5);
    EXPECT_EQ(b->instances[1][14], 7);
    EXPECT_EQ(b->colour, (std::array<float, 4>{0.5f, 0, 0, 1}));
}

// The box of a MeshData as the C library's fmin and fmax give it over the
// points in turn, bit for bit: a NaN is passed over, and of equal values
// (zeros of either sign) the later is kept.
TEST(EngineBatch, PointsBoxKeepsTheLaterOfEqualsAndPassesOverNaN) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The box starts at big for the minimum and -big for the maximum, so with no usable point it
    // stays inverted.
    constexpr float big = std::numeric_limits<float>::max();
    using Three = std::array<float, 3>;
    struct Case {
        std::vector<float> points;
        Three min, max;
    };
    const Case cases[] = {
        {{}, {big, big, big}, {-big, -big, -big}},
        {{nan, nan, nan}, {big, big, big}, {-big, -big, -big}},
        {{0, -0.f, 0, -0.f, 0, -0.f}, {-0.f, 0, -0.f}, {-0.f, 0, -0.f}},
        {{1, nan, -2, nan, 3, 4, -5, 6, nan}, {-5, 3, -2}, {1, 6, 4}},
        {{inf, -inf, 0, -inf, inf, 2}, {-inf, -inf, 0}, {inf, inf, 2}},
    };
    // Compares bit patterns, since == on floats takes 0 and -0 as equal and would hide which of
    // the two zeros was kept.
    const auto bits = [](const Three& v) {
        std::array<std::uint32_t, 3> out{};
        std::memcpy(out.data(), v.data(), sizeof out);
        return out;
    };
    for (const Case& c : cases) {
        const auto [min, max] = pointsBox(c.points.data(), c.points.size() / 3);
        EXPECT_EQ(bits(min), bits(c.min)) << c.points.size();
        EXPECT_EQ(bits(max), bits(c.max)) << c.points.size();
    }
}

TEST(EngineBatch, NamesKindsAndSkips) {
    ViewMaker m;
    gw_batch_view v = m.view();
    v.name = nullptr;
    // A null name is replaced by one made from the index passed as second argument.
    EXPECT_EQ(batchFromView(v, 3)->name, "batch 3");

    // Kernel kinds 0 and 1 have a meaning of their own; other numbers, negative ones included,
    // fall back to Other.
    for (auto [kernel, kind] : {std::pair{0, MaterialKind::Metal}, std::pair{1, MaterialKind::Gem},
                                std::pair{2, MaterialKind::Other}, std::pair{-1, MaterialKind::Other}}) {
        v.kind = kernel;
        EXPECT_EQ(batchFromView(v, 0)->kind, kind) << kernel;
    }

    v.normals = nullptr;
    // Missing normals become zeros, three per vertex, so 3 vertices give 9 floats and the array
    // still matches the positions in size.
    EXPECT_EQ(batchFromView(v, 0)->mesh.normals, std::vector<float>(9, 0.0f));

    for (int field = 0; field < 3; ++field) {
        // Each round starts from a fresh view and zeroes a single count, which shows that any one
        // of the three being zero is enough to give no batch.
        gw_batch_view empty = m.view();
        (field == 0 ? empty.vertex_count : field == 1 ? empty.index_count : empty.instance_count) = 0;
        EXPECT_FALSE(batchFromView(empty, 0).has_value()) << field;
    }
}

}  // namespace
}  // namespace vorlik_engine
