// The command runner, its readers and the reference.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "sculpt/analysis.h"
#include "tests/sculpt/command_fixtures.h"

namespace {

using namespace sculpt_fixtures;
using vorlik_sculpt::doc::Document;
namespace commands = vorlik_sculpt::commands;

// The names in table order, joined by a comma and a space. The same text ends the unknown-command
// errors and is compared with the names the reference lists, so adding or moving a command means
// changing this string, the two checks for 37, and the fixed indices into the reference's command
// list.
const char* const kAllNames =
    "primitive, blockout, armature, stroke, pick, smooth, mask, remesh, refine, subdivide, transform, scale_to, "
    "place, symmetrize, boolean, add_shapes, thicken, hollow, relief, project, outline, thickness, info, objects, "
    "select, rename, delete, duplicate, visible, import, export, save, open, clear, batch, undo, redo";

// A missing name, a name that is not a string, and JSON that is not an object are answered alike,
// as the unknown command "". Names are quoted with escapes, so the newline in "spin\n" comes back
// as a backslash and an n. For a command without parameters the list after "parameters: " is
// empty.
TEST(SculptRunner, RefusesUnknownCommandsAndParameters) {
    Document d;
    d.add("ring", box({0, 0, 0}, {1, 1, 1}));
    // Counted after the setup, so the loop measures what the refused commands do and not what add
    // did.
    const auto steps = d.undo_stack.size();
    struct Case {
        const char* command;
        std::string error;
    } cases[] = {
        {R"({"object": 3})", std::string("unknown command \"\"; commands: ") + kAllNames},
        {R"({"command": 7})", std::string("unknown command \"\"; commands: ") + kAllNames},
        {R"(["objects"])", std::string("unknown command \"\"; commands: ") + kAllNames},
        {"null", std::string("unknown command \"\"; commands: ") + kAllNames},
        {R"({"command": "spin\n"})", std::string("unknown command \"spin\\n\"; commands: ") + kAllNames},
        {R"({"command": "objects", "x": 1})", "objects: unknown parameter \"x\"; parameters: "},
        {R"({"command": "clear", "x": 1})", "clear: unknown parameter \"x\"; parameters: "},
        // The first unknown key in ascending order is named.
        {R"({"command": "rename", "zz": 1, "Ab": 2, "to": "a"})",
         "rename: unknown parameter \"Ab\"; parameters: object, to"},
    };
    for (const Case& c : cases) {
        // Comparing the whole reply also pins that these refusals carry no "seconds", which a
        // successful reply does have.
        EXPECT_EQ(run(d, c.command), (json{{"error", c.error}, {"ok", false}})) << c.command;
        EXPECT_EQ(d.undo_stack.size(), steps) << c.command;
    }
    EXPECT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(commands::command_table().size(), 37u);
}

// "objects" takes no parameters, yet "comment" is let through, and its value may be of another
// type than string, here a nested object.
TEST(SculptRunner, CommentPassesAndSecondsAreRoundedToHundredths) {
    Document d;
    const json r = run(d, R"({"command": "objects", "comment": {"any": "thing"}})");
    ASSERT_EQ(r["ok"], true) << r;
    ASSERT_TRUE(r["seconds"].is_number_float());
    const double s = r["seconds"].get<double>();
    EXPECT_GE(s, 0.0);
    // Exact equality is sound here: a value already rounded to hundredths survives a second
    // rounding. For example 0.07 * 100 gives slightly more than 7, rounds to 7, and 7 / 100 is the
    // same double 0.07 again.
    EXPECT_EQ(std::round(s * 100.0) / 100.0, s);
    EXPECT_EQ(r["objects"], json::array());
}

TEST(SculptRunner, FailedUndoableCommandIsRolledBack) {
    Document d;
    d.add("a", box({0, 0, 0}, {1, 1, 1}));
    d.add("b", box({2, 0, 0}, {3, 1, 1}));
    // Taken before the transform and its undo, so the comparison in the loop covers the undo as
    // well as the rollbacks.
    const auto objects = d.objects;
    const auto revision = d.revision;
    ASSERT_EQ(run(d, R"({"command": "transform", "object": "a", "translate": 1})")["ok"], true);
    // Undoing the transform leaves one redo step. Without it, the loop's check that a failing
    // command empties the redo stack would pass trivially.
    ASSERT_EQ(run(d, R"({"command": "undo"})")["ok"], true);
    ASSERT_EQ(d.redo_stack.size(), 1u);
    const auto before = d.revision;
    // A handler that fails after changing objects, and ones that refuse
    // their parameters.
    for (const char* failing : {R"({"command": "batch", "commands": [{"command": "clear"}, {"command": "undo"}]})",
                                R"({"command": "refine"})", R"({"command": "thicken"})"}) {
        // A rollback restores the objects and the active index, but not the redo steps: the first
        // failing command drops the one that was there, and the later passes confirm the stack
        // stays empty.
        const json r = run(d, failing);
        EXPECT_EQ(r["ok"], false);
        EXPECT_EQ(d.objects, objects);
        EXPECT_EQ(d.active, std::optional<std::size_t>(1));
        EXPECT_TRUE(d.redo_stack.empty());
    }
    EXPECT_EQ(run(d, R"({"command": "refine"})")["error"], "needs \"edge\" in mm");
    EXPECT_EQ(run(d, R"({"command": "thicken"})")["error"], "needs \"amount\" in mm");
    // The revision counter moves forward even when the content returns to what it was. A rolled
    // back command ends on a higher number, and so did the transform followed by its undo.
    EXPECT_GT(d.revision, before);
    EXPECT_GT(before, revision);
    // A failed select changes nothing at all.
    const auto selectRevision = d.revision;
    EXPECT_EQ(run(d, R"({"command": "select", "object": "c"})")["error"], "no object \"c\"");
    EXPECT_EQ(d.revision, selectRevision);
}

TEST(SculptRunner, TargetResolvesIndicesAndNames) {
    Document d;
    EXPECT_EQ(commands::target(d, json::object()).message(),
              "no object: make one first (primitive, blockout, armature, import)");
    d.add("ring", box({0, 0, 0}, {1, 1, 1}));
    d.add("band", box({0, 0, 0}, {1, 1, 1}));
    struct Case {
        json object;
        std::optional<std::size_t> index;
        const char* error;
    } cases[] = {
        {1, 1, nullptr},
        {json(std::uint64_t(0)), 0, nullptr},
        {"1", 1, nullptr},
        {"ring", 0, nullptr},
        {1.0, std::nullopt, "no object 1.0"},
        {-1, std::nullopt, "no object -1"},
        {7, std::nullopt, "no object 7"},
        {"rin\"g", std::nullopt, "no object \"rin\\\"g\""},
        {"ring\t\x01", std::nullopt, "no object \"ring\\t\\u{1}\""},
        {"02x", std::nullopt, "no object \"02x\""},
        {true, std::nullopt, "object is a name or an index"},
        {json::array({0}), std::nullopt, "object is a name or an index"},
    };
    for (const Case& c : cases) {
        const auto t = commands::target(d, json{{"object", c.object}});
        if (c.index) {
            ASSERT_TRUE(t) << c.object << ": " << t.message();
            EXPECT_EQ(*t, *c.index) << c.object;
        } else {
            ASSERT_FALSE(t) << c.object;
            EXPECT_EQ(t.message(), c.error);
        }
    }
    // Without "object" the active one; an active index past the end counts
    // as none.
    EXPECT_EQ(*commands::target(d, json::object()), 1u);
    // Set directly, since two objects exist and index 5 is past both.
    d.active = 5;
    EXPECT_FALSE(commands::target(d, json::object()));
}

// The readers don't convert between types, and a wrong type gives the same nullopt as a missing
// key. A vector may be written as one number, which fills the three components; a list of the
// wrong length or with one bad element is rejected whole.
TEST(SculptRunner, Readers) {
    const json c = json::parse(R"({"n": 2, "f": 0.5, "s": "x", "v": [1, 2, 3], "one": 4, "two": [1, 2],
                                   "mixed": [1, "2", 3], "name": ""})");
    EXPECT_EQ(commands::num(c, "n"), 2.0f);
    EXPECT_EQ(commands::num(c, "s"), std::nullopt);
    EXPECT_EQ(commands::num(c, "none"), std::nullopt);
    EXPECT_EQ(commands::text(c, "s"), "x");
    EXPECT_EQ(commands::text(c, "n"), std::nullopt);
    EXPECT_EQ(commands::v3(c, "v"), Vec3(1, 2, 3));
    EXPECT_EQ(commands::v3(c, "one"), Vec3(4, 4, 4));
    EXPECT_EQ(commands::v3(c, "two"), std::nullopt);
    EXPECT_EQ(commands::v3(c, "mixed"), std::nullopt);
    // The fallback is for a missing name; one that is present but empty is returned as it is.
    EXPECT_EQ(commands::named(c, "fallback"), "");
    EXPECT_EQ(commands::named(json::object(), "fallback"), "fallback");
    // The float is widened to double before printing, so the digits show the float nearest 0.05
    // rather than 0.05 itself.
    EXPECT_EQ(commands::f32_json(0.05f).dump(), "0.05000000074505806");
    // The value itself has to be null. A json number holding NaN would print as null but still
    // fail is_null().
    EXPECT_TRUE(commands::f32_json(NAN).is_null());
}

// Without a voxel the largest side is divided by 160: 16 / 160 = 0.1. A given value is first
// raised to at least 0.002, then checked against 3000 voxels a side. So 0.001 on 10 mm is reported
// as 0.002, since 10 / 0.002 = 5000, and 0.01 on 31 mm fails with 3100.
TEST(SculptRunner, VoxelForABox) {
    struct Case {
        json voxel;  // null: no key
        Vec3 size;
        float result;
        const char* error;
    } cases[] = {
        {nullptr, {16, 1, 2}, 0.1f, nullptr},
        {0, {1, 1, 1}, 0.002f, nullptr},
        {-1, {1, 1, 1}, 0.002f, nullptr},
        {0.25, {10, 10, 10}, 0.25f, nullptr},
        {0.001, {10, 2, 2}, 0, "voxel 0.002 mm is too fine for an object 10.0 mm across (at most 3000 voxels a side)"},
        {0.01, {31, 2, 2}, 0, "voxel 0.01 mm is too fine for an object 31.0 mm across (at most 3000 voxels a side)"},
    };
    for (const Case& c : cases) {
        const json command = c.voxel.is_null() ? json::object() : json{{"voxel", c.voxel}};
        const auto v = commands::voxel_for(command, c.size);
        if (c.error) {
            EXPECT_EQ(v.message(), c.error);
        } else {
            ASSERT_TRUE(v) << v.message();
            EXPECT_EQ(*v, c.result) << c.voxel;
        }
    }
}

TEST(SculptRunner, VoxelOfAnObject) {
    // Two small equilateral triangles 12 mm apart: the mesh's own
    // resolution is its mean edge, its size 12 mm.
    auto spread = [](float edge) {
        // The height of an equilateral triangle is its edge times half the square root of 3. With
        // six equal edges the mean edge equals the argument, while the far triangle keeps the x
        // extent at 12 mm.
        const float h = edge * 0.8660254f;
        std::vector<Vec3> p = {{0, 0, 0}, {edge, 0, 0}, {edge / 2, h, 0},
                               {12 - edge, 0, 0}, {12, 0, 0}, {12 - edge / 2, h, 0}};
        return vorlik_sculpt::doc::Object{"o", Mesh(std::move(p), {{0, 1, 2}, {3, 4, 5}})};
    };
    vorlik_sculpt::doc::Object coarse = spread(0.2f);
    EXPECT_NEAR(coarse.mesh.mean_edge(), 0.2f, 1e-6f);
    // The mesh's own resolution is mean edge / 0.93, held between 1/1500 and 1/160 of the size,
    // here 0.008 and 0.075 mm. The coarse mesh gives about 0.215 and is cut to 0.075, the next
    // gives about 0.054 and is kept, and the finest gives about 0.0011 and is raised to 0.008.
    EXPECT_FLOAT_EQ(*commands::voxel_of(json::object(), coarse), 12.0f / 160.0f);
    vorlik_sculpt::doc::Object fine = spread(0.05f);
    EXPECT_FLOAT_EQ(*commands::voxel_of(json::object(), fine), fine.mesh.mean_edge() / 0.93f);
    vorlik_sculpt::doc::Object finest = spread(0.001f);
    EXPECT_FLOAT_EQ(*commands::voxel_of(json::object(), finest), 12.0f / 1500.0f);

    // A remembered voxel size goes before the mesh's resolution, which would give 0.075 here.
    coarse.voxel = 0.05f;
    EXPECT_EQ(*commands::voxel_of(json::object(), coarse), 0.05f);
    // A "voxel" of any type overrides the remembered size; not a number
    // means 1/160 of the size.
    EXPECT_FLOAT_EQ(*commands::voxel_of(json{{"voxel", nullptr}}, coarse), 12.0f / 160.0f);
    // A given number is not held to the 1/160 limit: 0.5 is well above 0.075.
    EXPECT_EQ(*commands::voxel_of(json{{"voxel", 0.5}}, coarse), 0.5f);
    coarse.voxel = 0.0001f;  // finer than 1/1500 of the size
    EXPECT_FLOAT_EQ(*commands::voxel_of(json::object(), coarse), 12.0f / 1500.0f);

    EXPECT_EQ(commands::voxel_of(json::object(), vorlik_sculpt::doc::Object{"e"}).message(), "the object is empty");
}

TEST(SculptRunner, ReplaceAndAddBuilt) {
    Document d;
    d.add("a", box({0, 0, 0}, {1, 1, 1}));
    // Three vertices without a triangle: a mesh counts as empty here even though it has positions.
    Mesh loose;
    loose.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    loose.pad_vertex_lists();
    // replace_mesh returns the error text, or nullopt on success. On failure the old mesh stays
    // and no voxel size is remembered.
    EXPECT_EQ(commands::replace_mesh(d, 0, loose, 0.1f), "the result is empty");
    EXPECT_EQ(d.objects[0]->mesh.triangle_count(), 12u);
    EXPECT_FALSE(d.objects[0]->voxel);
    EXPECT_EQ(commands::replace_mesh(d, 0, box({0, 0, 0}, {2, 2, 2}), 0.1f), std::nullopt);
    EXPECT_EQ(d.objects[0]->voxel, 0.1f);
    const auto j = commands::add_built(d, "a", box({0, 0, 0}, {1, 1, 1}), 0.3f);
    // The name "a" is taken, so the added object gets a number after it. It also becomes the
    // active one.
    EXPECT_EQ(d.objects[j]->name, "a 2");
    EXPECT_EQ(d.objects[j]->voxel, 0.3f);
    EXPECT_EQ(d.active, j);
    const auto r = commands::report(d, 0);
    EXPECT_EQ(r["object"], "a");
    EXPECT_EQ(r["triangles"], 12);
    // Hides the 2 mm box, so the bounds must shrink to the 1 mm one; counting hidden objects would
    // give a maximum of 2.
    d.object_mut(0).visible = false;
    const auto shown = commands::visible_bounds(d);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->max, Vec3(1, 1, 1));
}

TEST(SculptRunner, Reference) {
    const json r = commands::reference();
    std::vector<std::string> keys;
    // A json object iterates its keys in sorted order, so these lists are alphabetical whatever
    // order the reference was filled in. Arrays keep their order, which is why commands can be
    // looked up by index below.
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"brushes", "commands", "materials", "units", "views"}));
    EXPECT_EQ(r["units"], "millimetres, Z up; the front view looks from -Y (a figure faces -Y)");
    EXPECT_EQ(r["views"], json::parse(R"(["front","back","left","right","top","bottom","iso","iso_back"])"));
    ASSERT_EQ(r["brushes"].size(), 12u);
    EXPECT_EQ(r["brushes"][11], (json{{"name", "mask"}, {"does", "protects the surface from other brushes (invert: unmasks)"}}));

    ASSERT_EQ(r["commands"].size(), 37u);
    std::string names;
    for (const json& c : r["commands"]) names += (names.empty() ? "" : ", ") + c["name"].get<std::string>();
    EXPECT_EQ(names, kAllNames);
    const json& primitive = r["commands"][0];
    std::vector<std::string> commandKeys;
    for (const auto& [k, v] : primitive.items()) commandKeys.push_back(k);
    EXPECT_EQ(commandKeys, (std::vector<std::string>{"about", "name", "params", "undoable"}));
    EXPECT_EQ(primitive["undoable"], true);
    EXPECT_EQ(primitive["params"][0],
              (json{{"name", "shape"}, {"type", "string"}, {"about", "sphere, ellipsoid, box, capsule, torus or cylinder"}}));
    EXPECT_EQ(primitive["params"][14]["about"],
              "voxel size in mm: the smallest detail kept (default: about 1/160 of the object's size, or its current "
              "resolution)");
    const json& visible = r["commands"][28];
    EXPECT_EQ(visible["name"], "visible");
    // A parameter without a description still has its "about" key, with an empty string.
    EXPECT_EQ(visible["params"][1], (json{{"name", "visible"}, {"type", "bool"}, {"about", ""}}));
    EXPECT_EQ(r["commands"][4]["undoable"], false);  // pick
    EXPECT_EQ(r["commands"][34]["params"][1]["about"], "name of the undo step");

    ASSERT_EQ(r["materials"].size(), 17u);
    EXPECT_EQ(r["materials"][0].dump(), R"({"density_g_cm3":19.31999969482422,"key":"24k_yellow","name":"24k yellow gold"})");
    EXPECT_EQ(r["materials"][16]["key"], "casting_wax");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Running out of memory inside a command is answered and taken back; the
// process and the document live on. The child process caps its address
// space just above what it uses, then copies a mesh too big for the rest.
TEST(SculptRunnerDeathTest, OutOfMemoryIsAnsweredAndRolledBack) {
    // Runs in the death test's own process, so neither the limit nor the exit reaches the other
    // tests. Exit code 0 means success, 1 a wrong reply or a changed document, 3 that the memory
    // use could not be read, and 4 that the limit could not be set.
    auto child = [] {
        Document d;
        std::vector<Vec3> p(4'000'000, Vec3(1, 2, 3));
        Mesh big;
        big.positions = std::move(p);
        big.triangles.assign(1'000'000, {0, 1, 2});
        big.pad_vertex_lists();
        // Added empty, then filled by a move, so the big mesh is not copied during setup. The undo
        // stack must still be empty after this, because the final check relies on it.
        d.add("big", Mesh());
        d.objects[0]->mesh = std::move(big);
        long pages = 0, resident = 0;
        if (std::ifstream statm("/proc/self/statm"); !(statm >> pages >> resident)) std::exit(3);
        // The first field of statm is the total address space in pages, the quantity RLIMIT_AS
        // limits; the resident size is read but not used. Pages are taken as 4 KiB.
        const rlim_t used = rlim_t(pages) * 4096;
        // Leaves 32 MiB for parsing the command and building the reply. Copying four million
        // positions takes at least 48 MB even at 4 bytes a coordinate, so the duplicate can't fit.
        rlimit cap{used + (32u << 20), used + (32u << 20)};
        if (setrlimit(RLIMIT_AS, &cap) != 0) std::exit(4);
        const json r = run(d, R"({"command": "duplicate", "object": "big"})");
        const bool answered = r == json{{"error", "out of memory"}, {"ok", false}};
        const bool intact = d.objects.size() == 1 && d.active == 0u && d.undo_stack.empty();
        std::exit(answered && intact ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
