#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>

#include <tbb/global_control.h>

#include "kernel/base/disk_cache.h"
#include "kernel/geometry/mesh_measures.h"
#include "kernel/geometry/solid.h"
#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/brep_builders.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/recipe/built_document.h"
#include "kernel/recipe/solid_builders.h"
#include "kernel/regions/region.h"
#include "kernel/solid/kernel.h"
#include "tests/kernel/jewelry/jewelry_fixture.h"

namespace gw::testing {
namespace {

using nlohmann::json;

class HooksEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        kernel::lendObjectMeshers();
        lendJewelryHooks();
    }
};
const ::testing::Environment* const kHooks = ::testing::AddGlobalTestEnvironment(new HooksEnvironment);

std::string addBox(Model& model, const Point3& lo, const Point3& hi, int layer = 0) {
    auto attributes = std::make_unique<ObjectAttributes>(model.newAttributes());
    attributes->layerIndex = layer;
    return model.addObject(std::make_unique<MeshRecord>(toMeshRecord(Solid::box(BoundingBox(lo, hi)).mesh())),
                           std::move(attributes));
}

class LinkedModel : public JewelryTest {
protected:
    std::string metal, stoneA, stoneB, prong, head, channel, channelStone;

    void SetUp() override {
        model.begin("build");
        auto r = run();
        metal = addBox(model, Point3(-5, -5, -2), Point3(5, 5, 0));
        stoneA = r->addStone(makeStone("round", 0, 1.5, Xform::translation(-2, 0, 0.2), "gem"), 0, metal);
        stoneB = r->addStone(makeStone("round", 0, 1.5, Xform::translation(2, 0, 0.2), "gem"), 0, metal);
        JewelryRun::Bead bead;
        bead.diameter = 0.8;
        bead.height = 0.5;
        bead.embed = 0.2;
        bead.holds = {stoneA, stoneB};
        prong = r->addBeadProng(bead, 0);
        head = addBox(model, Point3(-3, -1, 0), Point3(-1, 1, 1));
        r->writeUserString(head, "vorlik.holds", stoneA);
        r->writeUserString(head, "vorlik.setting", "{\"group\":\"g1\",\"kind\":\"head\"}");
        r->writeUserString(stoneA, "vorlik.holder", "head");
        channel = addBox(model, Point3(3, -1, 0), Point3(5, 1, 1));
        channelStone = r->addStone(makeStone("round", 0, 1.5, Xform::translation(4, 0, 0.2), "gem"), 0, channel);
        r->writeUserString(channelStone, "vorlik.holder", "channel");
        model.commit(json::object());
    }

    json copy(const std::vector<std::string>& ids) {
        json result = model.command(json{{"command", "copy"}, {"ids", ids}, {"by", json::array({0, 20, 0})}});
        EXPECT_TRUE(result["ok"].get<bool>()) << result.dump();
        return result["copies"];
    }
};

TEST_F(LinkedModel, CopiesPointAtEachOther) {
    // Prong alone: holds nothing any more.
    json c = copy({prong});
    EXPECT_EQ(link(c[0], "vorlik.holds"), "");
    EXPECT_EQ(object(c[0])->attributes.userStrings.find("vorlik.holds"), nullptr);
    // Prong with A only: holds A's copy only.
    c = copy({prong, stoneA});
    EXPECT_EQ(link(c[0], "vorlik.holds"), c[1].get<std::string>());
    // Stone with its metal: on the metal's copy; alone: on the source metal.
    c = copy({metal, stoneB});
    EXPECT_EQ(link(c[1], "vorlik.on"), c[0].get<std::string>());
    c = copy({stoneB});
    EXPECT_EQ(link(c[0], "vorlik.on"), metal);
}

TEST_F(LinkedModel, CopiedSettingsGetGroupsOfTheirOwn) {
    json c = copy({head, stoneA});
    const json setting = json::parse(link(c[0], "vorlik.setting"));
    EXPECT_NE(setting["group"], "g1");
    EXPECT_EQ(setting["kind"], "head");
    EXPECT_EQ(link(c[0], "vorlik.holds"), c[1].get<std::string>());
    EXPECT_EQ(link(c[1], "vorlik.holder"), "head");
    // Stone alone loses its holder; the head alone loses holds and setting.
    c = copy({stoneA});
    EXPECT_EQ(link(c[0], "vorlik.holder"), "");
    c = copy({head});
    EXPECT_EQ(link(c[0], "vorlik.holds"), "");
    EXPECT_EQ(link(c[0], "vorlik.setting"), "");
    // Two heads in one command: two new groups; a setting that is no JSON goes.
    model.begin("edit");
    auto r = run();
    const std::string head2 = addBox(model, Point3(-3, -1, 0), Point3(-1, 1, 1));
    r->writeUserString(head2, "vorlik.holds", stoneB);
    r->writeUserString(head2, "vorlik.setting", "{\"group\":\"g2\",\"kind\":\"head\"}");
    const std::string broken = addBox(model, Point3(0, 0, 0), Point3(1, 1, 1));
    r->writeUserString(broken, "vorlik.holds", stoneB);
    r->writeUserString(broken, "vorlik.setting", "not json");
    model.commit(json::object());
    c = copy({head, head2, stoneA, stoneB, broken});
    const std::string g1 = json::parse(link(c[0], "vorlik.setting"))["group"];
    const std::string g2 = json::parse(link(c[1], "vorlik.setting"))["group"];
    EXPECT_NE(g1, g2);
    EXPECT_EQ(link(c[4], "vorlik.setting"), "");
    EXPECT_EQ(link(c[4], "vorlik.holds"), c[3].get<std::string>());
}

TEST_F(LinkedModel, ChannelStonesKeepTheirKindOnlyWithTheirChannel) {
    json c = copy({channel, channelStone});
    EXPECT_EQ(link(c[1], "vorlik.holder"), "channel");
    c = copy({channelStone});
    EXPECT_EQ(link(c[0], "vorlik.holder"), "");
}

TEST_F(LinkedModel, CopyIsOneUndoStep) {
    const std::size_t objects = model.model3dm().objectCount();
    copy({prong, stoneA, head});
    ASSERT_TRUE(model.undo());
    EXPECT_EQ(model.model3dm().objectCount(), objects);
    EXPECT_EQ(link(prong, "vorlik.holds"), stoneA + "," + stoneB);
}

TEST_F(LinkedModel, StonesMayFollowWhatChanged) {
    auto changedOnly = [&](const std::string& id) {
        model.begin("edit");
        model.touchBefore(id);
        const bool answer = stonesMayFollow(model);
        model.rollback();
        return answer;
    };
    const std::string curve = addBox(model, Point3(10, 10, 10), Point3(11, 11, 11));
    EXPECT_FALSE(changedOnly(curve));
    EXPECT_TRUE(changedOnly(metal));   // stones sit on it
    EXPECT_TRUE(changedOnly(stoneA));  // a block instance
    EXPECT_TRUE(changedOnly(head));    // carries a setting
    EXPECT_FALSE(stonesMayFollow(model));
    // Moving a linked stone runs no follow-up yet and never fails for it.
    const json moved = model.command(json{{"command", "move"}, {"ids", {stoneA}}, {"by", json::array({0, 0, 1})}});
    EXPECT_TRUE(moved["ok"].get<bool>()) << moved.dump();
}

// --- display with seats cut ----------------------------------------------------

// The disk cache of cut meshes points at a folder of the test's own:
// by default one that cannot be made, so every cut is made afresh.
class SeatedPlate : public JewelryTest {
protected:
    std::string plate, cutter;
    std::filesystem::path cacheRoot;
    std::optional<std::string> savedCache;
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "seated_plate_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        cacheRoot = pattern;
        std::ofstream(cacheRoot / "plain") << "a file where the cache folder would go";
        if (const char* old = std::getenv("XDG_CACHE_HOME")) savedCache = old;
        useCache(cacheRoot / "plain");
        model.begin("build");
        auto r = run();
        plate = addBox(model, Point3(-5, -5, -2), Point3(5, 5, 0));
        const Stone stone = makeStone("oval", 1.4, 1.5, Xform::translation(0, 0, 0.1), "gem");
        cutter = r->addSeatCutter(stone, 0.3, -1.0, 0.5, r->ensureLayer("Cutters", kCuttersColour), "");
        model.commit(json::object());
    }
    void TearDown() override {
        if (savedCache) ::setenv("XDG_CACHE_HOME", savedCache->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
        std::filesystem::remove_all(cacheRoot);
    }
    static void useCache(const std::filesystem::path& folder) { ::setenv("XDG_CACHE_HOME", folder.c_str(), 1); }
    std::filesystem::path cutEntries() const { return cacheRoot / "cache" / "vorlik" / std::string(kDisplayCutCache); }
    std::vector<std::filesystem::path> entries() const {
        std::vector<std::filesystem::path> out;
        if (std::filesystem::is_directory(cutEntries()))
            for (const auto& e : std::filesystem::directory_iterator(cutEntries())) out.push_back(e.path());
        return out;
    }
    const DisplayObject& row(const std::string& id) {
        for (const DisplayObject& d : model.display())
            if (d.id == id) return d;
        throw std::runtime_error("no row");
    }
    // The plate's cut mesh after the cuts held in memory are dropped.
    Mesh cutAfresh() {
        for (auto it = model.meshCache.begin(); it != model.meshCache.end();)
            it = it->first.rfind("cut:", 0) == 0 ? model.meshCache.erase(it) : std::next(it);
        model.displayRevision = 0;
        const std::string key = row(plate).parts.at(0).key;
        EXPECT_EQ(key.rfind("cut:", 0), 0u);
        const Mesh* mesh = model.mesh(key);
        return mesh ? *mesh : Mesh();
    }
};

void expectSameMesh(const Mesh& a, const Mesh& b) {
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.indices, b.indices);
}

TEST_F(SeatedPlate, MetalShowsItsSeatCut) {
    const DisplayObject& shown = row(plate);
    ASSERT_EQ(shown.parts.size(), 1u);
    const std::string key = shown.parts[0].key;
    EXPECT_EQ(key.rfind("cut:" + plate + ":", 0), 0u);
    const Mesh* cut = model.mesh(key);
    ASSERT_NE(cut, nullptr);
    Mesh welded = *cut;
    welded.normals.clear();
    welded.weld(1e-5);
    EXPECT_LT(std::abs(welded.signedVolume()), 200.0 - 0.5);
    // Redisplay reuses the cut; moving the cutter cuts again.
    model.displayRevision = 0;
    EXPECT_EQ(row(plate).parts[0].key, key);
    ASSERT_TRUE(model.command(json{{"command", "move"}, {"ids", {cutter}}, {"by", json::array({1, 0, 0})}})["ok"]);
    EXPECT_NE(row(plate).parts[0].key, key);
}

// A cut made once is kept on disk and shown as made when the model is
// displayed again afresh; a damaged entry is made again, a cache folder
// that cannot be made changes nothing, and moving a cutter makes a new cut.
TEST_F(SeatedPlate, CutsKeptOnDiskShowAsMade) {
    if (diskcache::programBuild().empty()) GTEST_SKIP() << "this program carries no build id";
    const Mesh made = cutAfresh();  // the cache folder cannot be made
    ASSERT_GT(made.triangleCount(), 12u);
    EXPECT_TRUE(entries().empty());

    useCache(cacheRoot / "cache");
    expectSameMesh(cutAfresh(), made);
    const std::vector<std::filesystem::path> kept = entries();
    ASSERT_EQ(kept.size(), 1u);
    const std::string key = kept.front().filename().string();
    EXPECT_EQ(diskcache::load(cutEntries(), key), displayMeshBytes(made));
    expectSameMesh(cutAfresh(), made);

    // What shows is read from the entry: one holding another mesh shows it.
    const Mesh other = Solid::box(BoundingBox(Point3(0, 0, 0), Point3(1, 1, 1))).mesh();
    ASSERT_TRUE(diskcache::store(cutEntries(), key, displayMeshBytes(other), 1 << 20));
    expectSameMesh(cutAfresh(), other);

    // A damaged entry is made again, and kept sound again.
    std::filesystem::resize_file(kept.front(), std::filesystem::file_size(kept.front()) - 3);
    expectSameMesh(cutAfresh(), made);
    EXPECT_EQ(diskcache::load(cutEntries(), key), displayMeshBytes(made));

    ASSERT_TRUE(model.command(json{{"command", "move"}, {"ids", {cutter}}, {"by", json::array({1, 0, 0})}})["ok"]);
    const Mesh moved = cutAfresh();
    EXPECT_NE(moved.positions, made.positions);
    EXPECT_EQ(entries().size(), 2u);
}

TEST(DisplayMeshBytes, RoundTripAndRefusals) {
    Mesh mesh = Solid::box(BoundingBox(Point3(0, 0, 0), Point3(1, 2, 3))).mesh();
    mesh.computeSmoothNormals();
    Mesh back;
    ASSERT_TRUE(displayMeshFromBytes(displayMeshBytes(mesh), back));
    expectSameMesh(back, mesh);
    Mesh bare = mesh;
    bare.normals.clear();
    ASSERT_TRUE(displayMeshFromBytes(displayMeshBytes(bare), back));
    expectSameMesh(back, bare);

    Mesh pastTheVertices = mesh;
    pastTheVertices.indices.back() = std::uint32_t(mesh.vertexCount());
    Mesh fewNormals = mesh;
    fewNormals.normals.resize(fewNormals.normals.size() - 3);
    Mesh partVertex = bare;
    partVertex.positions.push_back(1);
    std::vector<std::uint8_t> shorter = displayMeshBytes(mesh), longer = shorter, huge = shorter;
    shorter.pop_back();
    longer.push_back(0);
    huge[7] = 0x40;  // a length of 2^62 positions
    for (const std::vector<std::uint8_t>& bad : {displayMeshBytes(pastTheVertices), displayMeshBytes(fewNormals),
                                                 displayMeshBytes(partVertex), shorter, longer, huge,
                                                 std::vector<std::uint8_t>(10, 0)}) {
        Mesh kept = mesh;
        EXPECT_FALSE(displayMeshFromBytes(bad, kept));
        expectSameMesh(kept, mesh);
    }
}

TEST_F(SeatedPlate, ProngAndProductionLayersAndLinkedMetalStayWhole) {
    for (const char* layerName : {"Prongs", "Production"}) {
        model.begin("edit");
        auto r = run();
        const std::string id = addBox(model, Point3(-1, -1, -1), Point3(1, 1, 0), r->ensureLayer(layerName, kMetalColour));
        model.commit(json::object());
        EXPECT_EQ(row(id).parts[0].key.rfind("obj:", 0), 0u) << layerName;
    }
    model.begin("edit");
    auto r = run();
    const std::string loose = addBox(model, Point3(-1, -1, -1), Point3(1, 1, 0));
    r->writeUserString(loose, "vorlik.holds", "x");
    model.commit(json::object());
    EXPECT_EQ(row(loose).parts[0].key.rfind("obj:", 0), 0u);
}

TEST_F(SeatedPlate, HiddenMetalAndInstancesStayWhole) {
    model.begin("edit");
    const std::string hidden = addBox(model, Point3(-1, -1, -1), Point3(1, 1, 0));
    model.commit(json::object());
    EXPECT_EQ(row(hidden).parts[0].key.rfind("cut:", 0), 0u);  // shown, it is cut
    ASSERT_TRUE(model.command(json{{"command", "hide"}, {"ids", {hidden}}})["ok"]);
    EXPECT_EQ(row(hidden).parts[0].key.rfind("obj:", 0), 0u);
    // The stone-like instance (the cutter itself) is never cut.
    EXPECT_EQ(row(cutter).parts[0].key.rfind("def:", 0), 0u);
}

TEST_F(JewelryTest, WithoutCuttersTheListIsUntouched) {
    model.begin("edit");
    const std::string plate = addBox(model, Point3(0, 0, 0), Point3(1, 1, 1));
    model.commit(json::object());
    const std::vector<DisplayObject> before = model.display();
    std::unordered_set<std::string> used;
    cutSeatsForDisplay(model, used);
    EXPECT_TRUE(used.empty());
    EXPECT_EQ(model.displayList.front().parts[0].key, before.front().parts[0].key);
    EXPECT_EQ(brepOf(model.component(plate)->geometry.get()), nullptr);  // a mesh has no brep form
}

TEST_F(SeatedPlate, OpenMetalStaysWhole) {
    model.begin("edit");
    Mesh open;
    open.addVertex(-1, -1, -0.5);
    open.addVertex(1, -1, -0.5);
    open.addVertex(0, 1, -0.5);
    open.addTri(0, 1, 2);
    const std::string sheet = model.addObject(std::make_unique<MeshRecord>(toMeshRecord(open)), nullptr);
    model.commit(json::object());
    EXPECT_EQ(row(sheet).parts[0].key.rfind("obj:", 0), 0u);
}

// Several metal objects cut at once, breps among them (meshed afresh as
// solids when their face meshes do not close): each cut is the same on one
// thread as on many, and the same as when its object is cut alone.
TEST_F(SeatedPlate, EachCutIsTheSameOnOneThreadOrManyAndAlone) {
    model.begin("edit");
    auto r = run();
    std::vector<std::string> metal{plate};
    for (int k = 0; k < 3; ++k) {
        const double x = 12.0 * (k + 1);
        metal.push_back(addBox(model, Point3(x - 4, -4, -2), Point3(x + 4, 4, 0)));
        const Stone stone = makeStone(k == 1 ? "round" : "oval", 1.3, 1.4, Xform::translation(x, 0.5, 0.1), "gem");
        r->addSeatCutter(stone, 0.3, -1.0, 0.5, r->ensureLayer("Cutters", kCuttersColour), "");
    }
    for (int k = 0; k < 2; ++k) {
        const double y = 12.0 * (k + 1);
        const PolylineCurve square({{-4, y - 4, -2}, {4, y - 4, -2}, {4, y + 4, -2}, {-4, y + 4, -2}, {-4, y - 4, -2}});
        auto brep = brepExtrude(*brepTrimmedPlane(Plane(Point3(0, 0, -2), Vector3(0, 0, 1)), square),
                                        Vector3(0, 0, 2), true);
        ASSERT_TRUE(brep);
        metal.push_back(model.addObject(std::move(brep), std::make_unique<ObjectAttributes>(model.newAttributes())));
        const Stone stone = makeStone("round", 0, 1.5, Xform::translation(0.3, y, 0.1), "gem");
        r->addSeatCutter(stone, 0.3, -1.0, 0.5, r->ensureLayer("Cutters", kCuttersColour), "");
    }
    model.commit(json::object());

    // The cut meshes of the shown metal by object, made afresh.
    auto cuts = [&](int threads) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
        for (auto it = model.meshCache.begin(); it != model.meshCache.end();)
            it = it->first.rfind("cut:", 0) == 0 ? model.meshCache.erase(it) : std::next(it);
        model.displayRevision = 0;
        std::map<std::string, Mesh> out;
        for (const std::string& id : metal) {
            if (row(id).hidden) continue;
            const std::string key = row(id).parts.at(0).key;
            EXPECT_EQ(key.rfind("cut:", 0), 0u) << id;
            if (const Mesh* m = model.mesh(key)) out[id] = *m;
        }
        return out;
    };
    const auto one = cuts(1), many = cuts(8);
    ASSERT_EQ(one.size(), metal.size());
    ASSERT_EQ(many.size(), metal.size());
    for (const std::string& id : metal) {
        EXPECT_EQ(one.at(id).positions, many.at(id).positions) << id;
        EXPECT_EQ(one.at(id).indices, many.at(id).indices) << id;
        EXPECT_EQ(one.at(id).normals, many.at(id).normals) << id;
        EXPECT_LT(one.at(id).triangleCount(), 4000u) << id;
    }
    // Alone: every other metal object hidden.
    for (const std::string& id : metal) {
        for (const std::string& other : metal)
            if (other != id) ASSERT_TRUE(model.command(json{{"command", "hide"}, {"ids", {other}}})["ok"]);
        const auto alone = cuts(8);
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_EQ(alone.at(id).positions, many.at(id).positions) << id;
        EXPECT_EQ(alone.at(id).indices, many.at(id).indices) << id;
        ASSERT_TRUE(model.command(json{{"command", "show"}, {"ids", metal}})["ok"]);
    }
}

// A cutter in the hole of a frame touches the frame's box but not its metal:
// the frame's cut is the same bits as without that cutter, and a frame with
// only such a cutter shows what the boolean with it gives. A cutter wholly
// inside a block, where no face of the block passes, still cuts its void
// beside one that cuts a seat in its top.
TEST_F(JewelryTest, CuttersThatCannotReachTheMetalLeaveTheCutAsWithout) {
    const Solid frameSolid =
        subtract(Solid::box(BoundingBox(Point3(-8, -8, -2), Point3(8, 8, 0))),
                 Solid::box(BoundingBox(Point3(-4, -4, -3), Point3(4, 4, 1))));
    model.begin("build");
    auto r = run();
    const int cutters = r->ensureLayer("Cutters", kCuttersColour);
    const std::string frame =
        model.addObject(std::make_unique<MeshRecord>(toMeshRecord(frameSolid.mesh())), nullptr);
    const std::string block = addBox(model, Point3(20, -5, -10), Point3(30, 5, 10));
    r->addSeatCutter(makeStone("round", 0, 1.5, Xform::translation(6, 0, 0.1), "gem"), 0.3, -1.0, 0.5, cutters, "");
    const std::string inHole =
        r->addSeatCutter(makeStone("round", 0, 1.5, Xform::translation(0, 0, 0.1), "gem"), 0.3, -1.0, 0.5, cutters, "");
    r->addSeatCutter(makeStone("round", 0, 1.5, Xform::translation(25, 0, 0), "gem"), 0.3, -1.0, 0.5, cutters, "");
    r->addSeatCutter(makeStone("round", 0, 1.5, Xform::translation(25, 0, 10.1), "gem"), 0.3, -1.0, 0.5, cutters, "");
    Mesh loneMesh = frameSolid.mesh();
    loneMesh.transform(Xform::translation(50, 0, 0));
    const std::string lone = model.addObject(std::make_unique<MeshRecord>(toMeshRecord(loneMesh)), nullptr);
    const std::string loneCutter =
        r->addSeatCutter(makeStone("round", 0, 1.5, Xform::translation(50, 0, 0.1), "gem"), 0.3, -1.0, 0.5, cutters, "");
    model.commit(json::object());

    auto shown = [&](const std::string& id) {
        for (const DisplayObject& d : model.display())
            if (d.id == id) {
                EXPECT_EQ(d.parts.at(0).key.rfind("cut:", 0), 0u) << id;
                const Mesh* m = model.mesh(d.parts.at(0).key);
                return m ? *m : Mesh();
            }
        return Mesh();
    };
    const Mesh withHoleCutter = shown(frame);
    // A frame whose one touching cutter sits in its hole shows what the
    // boolean with that cutter gives.
    {
        const DisplayObject* cutterRow = nullptr;
        for (const DisplayObject& d : model.display())
            if (d.id == loneCutter) cutterRow = &d;
        ASSERT_NE(cutterRow, nullptr);
        Mesh tool;
        for (const auto& part : cutterRow->parts) tool.append(*model.mesh(part.key), displayXform(*cutterRow));
        tool.normals.clear();
        tool.weld(1e-5);
        const DisplayObject* loneRow = nullptr;
        for (const DisplayObject& d : model.display())
            if (d.id == lone) loneRow = &d;
        ASSERT_NE(loneRow, nullptr);
        const Mesh* whole = model.mesh("obj:" + lone + ":" + std::to_string(loneRow->revision));
        ASSERT_NE(whole, nullptr);
        Mesh metal = *whole;
        metal.normals.clear();
        metal.weld(1e-5);
        const Solid cut = subtract(Solid(metal), Solid(tool));
        ASSERT_TRUE(cut.ok());
        const Mesh expected = creaseNormals(cut.mesh(), 35);
        const Mesh got = shown(lone);
        EXPECT_EQ(got.positions, expected.positions);
        EXPECT_EQ(got.indices, expected.indices);
        EXPECT_EQ(got.normals, expected.normals);
    }
    Mesh voided = shown(block);
    voided.normals.clear();
    voided.weld(1e-5);
    EXPECT_LT(voided.signedVolume(), 2000.0 - 0.1);
    EXPECT_GT(voided.signedVolume(), 2000.0 - 50.0);
    EXPECT_EQ(voided.shellCount(), 2u);  // the block, its seat and its void

    ASSERT_TRUE(model.command(json{{"command", "delete"}, {"ids", {inHole}}})["ok"]);
    const Mesh without = shown(frame);
    ASSERT_GT(without.triangleCount(), 0u);
    EXPECT_EQ(withHoleCutter.positions, without.positions);
    EXPECT_EQ(withHoleCutter.indices, without.indices);
    EXPECT_EQ(withHoleCutter.normals, without.normals);
}

// A body whose one shell spans two breps (a slab on a slab) is written with
// each brep's own mesh as its render mesh, closed when welded, so a viewer
// cuts its seats without meshing it again; on one thread as on many.
TEST(BuiltBodies, BrepsSharingOneShellCarryTheirOwnClosedMeshes) {
    const Region region = regionFromPaths({{{0, 0}, {4, 0}, {4, 3}, {0, 3}}}, false);
    auto written = [&](int threads) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
        Document doc;
        BuildCtx ctx{doc};
        ctx.currentOp = "assemble";
        MetalBody body;
        body.name = body.op = "stack";
        body.mesh = extrudeRegionMesh(region, 0, 2);
        for (auto& brep : extrudeRegionBreps(region, 0, 1)) body.breps.push_back(std::move(brep));
        for (auto& brep : extrudeRegionBreps(region, 1, 2.5)) body.breps.push_back(std::move(brep));
        ctx.bodies.push_back(std::move(body));
        buildModel(ctx);
        std::vector<Mesh> meshes;
        for (const auto& o : doc.model->objects()) {
            const Brep* brep = Brep::cast(o->geometry.get());
            if (!brep || o->attributes.name != "stack") continue;
            Mesh mesh;
            for (const BrepFace& f : brep->faces)
                if (f.renderMesh) mesh.append(Mesh::fromRecord(*f.renderMesh));
            meshes.push_back(std::move(mesh));
        }
        return meshes;
    };
    const std::vector<Mesh> one = written(1), many = written(8);
    ASSERT_EQ(one.size(), 2u);
    ASSERT_EQ(many.size(), 2u);
    const double volumes[] = {12, 18};
    for (std::size_t i = 0; i < 2; ++i) {
        std::size_t open = 0, over = 0;
        weldedEdgeStats(one[i], 1e-5, open, over);
        EXPECT_EQ(open, 0u) << i;
        EXPECT_EQ(over, 0u) << i;
        Mesh welded = one[i];
        welded.normals.clear();
        welded.weld(1e-5);
        EXPECT_NEAR(welded.signedVolume(), volumes[i], 1e-3) << i;
        EXPECT_EQ(one[i].positions, many[i].positions) << i;
        EXPECT_EQ(one[i].indices, many[i].indices) << i;
    }
}

// --- grip checks -----------------------------------------------------------------

Mesh edgeMesh(const Point3& a, const Point3& b) {
    Mesh m;
    m.addVertex(a);
    m.addVertex(b);
    m.addVertex(b);
    m.addTri(0, 1, 2);
    return m;
}

TEST(Grip, BiteAndDirections) {
    const Stone stone = makeStone("round", 0, 2.0, Xform::identity(), "gem");
    // An upright edge 0.2 inside the girdle along +x, crossing the band.
    const Mesh upright = edgeMesh(Point3(0.8, 0, -1), Point3(0.8, 0, 1));
    const MetalGrip g = metalGripOnStone(upright, upright.bbox(), stone, 0.03);
    EXPECT_NEAR(g.bite, 0.2, 1e-6);  // float mesh
    ASSERT_GT(g.directions.size(), 3u);
    for (const double d : g.directions) EXPECT_NEAR(d, 0, 1e-12);
    // 0.06 beyond the reach: nothing at all.
    const double e = 1.0 + 0.05;
    const Mesh far = edgeMesh(Point3(e + 0.06, 0, -1), Point3(e + 0.06, 0, 1));
    const MetalGrip none = metalGripOnStone(far, far.bbox(), stone, 0.03);
    EXPECT_EQ(none.bite, -1e9);
    EXPECT_TRUE(none.directions.empty());
    // On the axis, or far below the girdle: never counts.
    const Mesh axis = edgeMesh(Point3(0, 0, 0), Point3(0, 0, 0.1));
    EXPECT_EQ(metalGripOnStone(axis, axis.bbox(), stone, 0.03).bite, -1e9);
    // Flat in the band: sampled end to end (there and back, 8 samples each,
    // and 2 on the collapsed edge).
    const Mesh flat = edgeMesh(Point3(0.8, 0, -0.05), Point3(0.8, 0.27, -0.05));
    const MetalGrip along = metalGripOnStone(flat, flat.bbox(), stone, 0.03);
    ASSERT_EQ(along.directions.size(), 18u);
    EXPECT_NEAR(*std::max_element(along.directions.begin(), along.directions.end()), std::atan2(0.27, 0.8), 1e-6);
    const Mesh below = edgeMesh(Point3(0.5, 0, -3), Point3(0.6, 0, -2.5));
    EXPECT_EQ(metalGripOnStone(below, below.bbox(), stone, 0.03).bite, -1e9);
}

// A square cut's corners lie beyond half its width: a claw standing on a
// corner bites there, and metal just past the corner does not.
TEST(Grip, SquareCornerClawsAreMeasured) {
    const Stone stone = makeStone("princess", 0, 2.0, Xform::identity(), "gem");
    const Vector3 diagonal = Vector3(1, 1, 0).unitized();
    const double corner = stone.extentToward(diagonal);
    ASSERT_GT(corner, 1.3);  // well beyond the half width of 1
    struct Case {
        double inside;  // how far inside the corner the upright edge stands
        bool grips;
    };
    for (const Case c : {Case{0.1, true}, Case{0.04, true}, Case{-0.06, false}}) {
        const Point3 at = Point3(0, 0, 0) + diagonal * (corner - c.inside);
        const Mesh claw = edgeMesh(Point3(at.x, at.y, -1), Point3(at.x, at.y, 1));
        const MetalGrip g = metalGripOnStone(claw, claw.bbox(), stone, 0.03);
        EXPECT_EQ(!g.directions.empty(), c.grips) << c.inside;
        if (!c.grips) continue;
        EXPECT_NEAR(g.bite, c.inside, 1e-5) << c.inside;
        for (const double d : g.directions) EXPECT_NEAR(d, std::numbers::pi / 4, 1e-6) << c.inside;
    }
}

TEST(Grip, WidestOpening) {
    EXPECT_NEAR(widestOpening({0.1, 2.2, 4.3}), 2.1, 1e-12);
    EXPECT_NEAR(widestOpening({}), 2 * std::numbers::pi, 1e-12);
    EXPECT_NEAR(widestOpening({1}), 2 * std::numbers::pi, 1e-12);
    EXPECT_NEAR(widestOpening({std::numbers::pi, 0}), std::numbers::pi, 1e-12);
}

TEST(Grip, MiddleOfTheWidestOpening) {
    constexpr double pi = std::numbers::pi;
    const struct {
        std::vector<double> directions;
        double middle;
    } cases[] = {
        {{}, 0},
        {{1}, 1 + pi},               // the whole turn round from the one grip
        {{5, 1}, 3},                 // unsorted: 1 to 5 is wider than 5 round to 1
        {{0.5, 2}, 2 + (2 * pi - 1.5) / 2},  // the widest runs round past a full turn
        {{pi, 0}, pi / 2},           // equal openings: the first from the smallest
    };
    for (const auto& c : cases) EXPECT_NEAR(widestOpeningMiddle(c.directions), c.middle, 1e-12) << c.middle;
}

TEST_F(JewelryTest, GridCandidatesReachNeighbouringCells) {
    auto r = run();
    r->fileLinkStones({{"a", makeStone("round", 0, 2, Xform::translation(4.5, 0, 0), "gem")},
                       {"b", makeStone("round", 0, 2, Xform::translation(40, 0, 0), "gem")}});
    // The box lies in cell 0 only; grown by the margin it reaches cell 1.
    const BoundingBox box(Point3(2, -1, -1), Point3(3.9, 1, 1));
    EXPECT_EQ(r->gridCandidates(box), std::vector<int>{0});
    EXPECT_TRUE(r->gridCandidates(BoundingBox(Point3(10, -1, -1), Point3(11, 1, 1))).empty());
    EXPECT_TRUE(r->inIdFilter(1));
    r->requestedIds = {"b"};
    EXPECT_FALSE(r->inIdFilter(0));
    EXPECT_TRUE(r->inIdFilter(1));
}

// --- removing old settings ----------------------------------------------------

TEST_F(LinkedModel, RemovingOldSettings) {
    // A bead on A and B, set {A}: it holds B; the head of A goes; A loses its kind.
    model.begin("prongs");
    auto r = run();
    const std::string seat = r->addSeatCutter(makeStone("round", 0, 1.5, Xform::identity(), "gem"), 0.3, -1, 0.5, 0,
                                              stoneA);
    EXPECT_EQ(r->removeOldSettings({stoneA}, false), 2u);
    EXPECT_EQ(link(prong, "vorlik.holds"), stoneB);
    EXPECT_EQ(object(head), nullptr);
    EXPECT_EQ(link(stoneA, "vorlik.holder"), "");
    EXPECT_EQ(link(seat, "vorlik.holds"), stoneA);
    model.rollback();

    // Keeping settings: the head and the kind stay.
    model.begin("prongs");
    r = run();
    EXPECT_EQ(r->removeOldSettings({stoneA}, true), 1u);
    EXPECT_NE(object(head), nullptr);
    EXPECT_EQ(link(stoneA, "vorlik.holder"), "head");
    model.rollback();

    // Only B: the bead keeps A; an empty set changes nothing.
    model.begin("prongs");
    r = run();
    EXPECT_EQ(r->removeOldSettings({}, false), 0u);
    EXPECT_EQ(r->removeOldSettings({stoneA, stoneB}, false), 2u);
    EXPECT_EQ(object(prong), nullptr);
    model.rollback();
}

}  // namespace
}  // namespace gw::testing
