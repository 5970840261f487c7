// Sculpt files: the native document file, STL and OBJ, and the import,
// export, save and open commands.
#include <gtest/gtest.h>

#include "sculpt/io.h"
#include "tests/sculpt/command_fixtures.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace sculpt_fixtures;
using vorlik_sculpt::doc::Document;
namespace io = vorlik_sculpt::io;
namespace fs = std::filesystem;

// Gives each test an empty directory of its own. The test name and process id keep parallel runs
// apart, and whatever an earlier run left under the same name is removed. Call it once per test,
// as a second call would delete the files written since the first, and only inside a running test,
// because current_test_info is null elsewhere.
fs::path folder() {
    const char* root = std::getenv("VORLIK_TEST_TMP");
    const std::string base = root && *root ? root : ::testing::TempDir();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(base) / ("sculpt-files-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// path is handed to a reader.
std::string put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Appends the raw bytes of the value in the machine's own order. The width is that of T, which is
// why callers spell out the type for integers: a plain 1 would be an int. T must be trivially
// copyable.
template <class T>
void add(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A native file of one object with the given corners and triangle.
std::string native_one(std::uint32_t count, std::uint32_t corner) {
    // "count" is written as the number of objects although just one follows, so 2 makes the reader
    // run out of data. "corner" is the last index of the triangle: 2 is valid, 3 is one past the
    // three vertices. The result is 98 bytes long.
    std::string b = "VSCULPT1";
    add<std::uint32_t>(b, count);
    add<std::uint32_t>(b, 1);
    b += "a";
    b += '\1';
    add(b, 1.0f), add(b, 1.0f), add(b, 1.0f);
    add<std::uint32_t>(b, 3), add<std::uint32_t>(b, 1);
    for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) add(b, v);
    add<std::uint32_t>(b, 0), add<std::uint32_t>(b, 1), add<std::uint32_t>(b, corner);
    for (int i = 0; i < 3; ++i) add(b, 0.25f);
    return b;
}

TEST(SculptFiles, NativeHeaderAndDamage) {
    const fs::path dir = folder();
    const std::string magic = "VSCULPT1";
    struct Case {
        std::string bytes;
        std::string error;  // after "<path>: "; empty when it opens
    };
    // The header is 12 bytes, the magic and a 32-bit count. Anything shorter is not recognised at
    // all, while a full header with count 0 opens as an empty document. Cutting at 60 lands inside
    // the positions, which run from byte 38 to 74.
    const std::vector<Case> cases = {
        {magic, "not a Vorlik Sculpt file"},
        {magic + "abc", "not a Vorlik Sculpt file"},
        {"VSCULPT2" + std::string(4, '\0'), "not a Vorlik Sculpt file"},
        {magic + std::string(4, '\0'), ""},
        {native_one(2, 2), "the file is cut short"},
        {native_one(1, 2).substr(0, 60), "the file is cut short"},
        // The damaged triangle is found before the file runs out.
        {native_one(2, 3), "damaged triangles in a"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string path = put(dir / ("f" + std::to_string(i) + ".vsculpt"), cases[i].bytes);
        Document d;
        // The path goes into the JSON text unescaped, so it must not contain quotes or
        // backslashes.
        const json r = run(d, ("{\"command\": \"open\", \"path\": \"" + path + "\"}").c_str());
        if (cases[i].error.empty()) {
            EXPECT_EQ(r["objects"], 0) << r;
            EXPECT_FALSE(d.active.has_value());
        } else {
            EXPECT_EQ(r["error"], path + ": " + cases[i].error) << i;
        }
    }
}

TEST(SculptFiles, SaveAndOpenBitForBit) {
    const fs::path dir = folder();
    Document d;
    d.add("ring", box({0, 0, 0}, {1, 2, 3}));
    // The byte ff is not valid UTF-8. It comes back as EF BF BD, the replacement character, so
    // this name is the one thing saved here in altered form.
    d.add("bad \xff name", octahedron({0.1f, 0.2f, 0.3f}, 0.7f));
    d.object_mut(0).visible = false;
    d.object_mut(0).colour = Vec3(0.1f, 0.2f, 0.3f);
    d.object_mut(1).mesh.mask[2] = 0.25f;
    // Voxel and the active index are set to show that neither survives: after opening, no object
    // has a voxel value and the last object is active.
    d.object_mut(1).voxel = 0.1f;
    d.active = 0;
    const std::string path = (dir / "doc.vsculpt").string();
    EXPECT_EQ(run(d, ("{\"command\": \"save\", \"path\": \"" + path + "\"}").c_str())["path"], path);
    Document e;
    const json r = run(e, ("{\"command\": \"open\", \"path\": \"" + path + "\"}").c_str());
    ASSERT_EQ(r["objects"], 2) << r;
    EXPECT_EQ(e.active, std::optional<std::size_t>(1));
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& a = *d.objects[i];
        const auto& b = *e.objects[i];
        EXPECT_EQ(a.visible, b.visible);
        // memcmp compares the bits, where == would let 0 and -0 pass as equal.
        EXPECT_EQ(std::memcmp(&a.colour, &b.colour, sizeof a.colour), 0);
        EXPECT_EQ(a.mesh.triangles, b.mesh.triangles);
        EXPECT_EQ(std::memcmp(a.mesh.positions.data(), b.mesh.positions.data(), 12 * a.mesh.positions.size()), 0);
        EXPECT_EQ(a.mesh.mask, b.mesh.mask);
        EXPECT_FALSE(b.voxel.has_value());
    }
    EXPECT_EQ(e.objects[0]->name, "ring");
    EXPECT_EQ(e.objects[1]->name, "bad \xEF\xBF\xBD name");
    // save without a path writes back to the opened file; undo restores.
    EXPECT_TRUE(run(e, R"({"command": "save"})")["ok"].get<bool>());
    // A single undo leads back to the empty document: open took one step, and save took none.
    EXPECT_EQ(run(e, R"({"command": "undo"})")["ok"], true);
    EXPECT_TRUE(e.objects.empty());
    Document fresh;
    EXPECT_EQ(run(fresh, R"({"command": "save"})")["error"], "needs \"path\"");
}

TEST(SculptFiles, StlReading) {
    const fs::path dir = folder();
    // Begins like an ASCII STL but is exactly 84 + 50 n bytes long: binary.
    std::string b = "solid looks like text";
    // Pads the text to the 80-byte header. With the count, twelve floats and the two closing
    // bytes, the file is 80 + 4 + 48 + 2 = 134 bytes, which is 84 + 50 for one triangle.
    b.resize(80, ' ');
    add<std::uint32_t>(b, 1);
    for (float v : {0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) add(b, v);
    add<std::uint16_t>(b, 0);
    auto m = io::read(put(dir / "binary.stl", b));
    ASSERT_TRUE(m.ok()) << m.message();
    EXPECT_EQ(m->triangle_count(), 1u);

    // A well-formed binary file with a count of 0 is still an error, as there is nothing to
    // import.
    std::string none(80, ' ');
    add<std::uint32_t>(none, 0);
    const std::string empty_path = put(dir / "empty.stl", none);
    EXPECT_EQ(io::read(empty_path).message(), empty_path + ": no triangles");

    // Seven vertex lines: two triangles; a line of four numbers adds no point.
    const std::string ascii =
        "solid a\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 1 1\nvertex 0 1 0\n"
        "vertex 0 0 1\nvertex 1 0 1\nvertex 0 1 1\n  vertex 5 5 5\nendsolid\n";
    // The extension is matched without regard to case. The seventh point, 5 5 5, completes no
    // triangle and adds no vertex, which leaves six.
    m = io::read(put(dir / "ascii.STL", ascii));
    ASSERT_TRUE(m.ok()) << m.message();
    EXPECT_EQ(m->triangle_count(), 2u);
    EXPECT_EQ(m->vertex_count(), 6u);

    // All three can be read as numbers, so it is the range check that must refuse them: two are
    // not finite, and 2e6 is above 1e6.
    for (const char* bad : {"inf", "NaN", "2e6"}) {
        const std::string path = put(dir / "far.stl", std::string("vertex 0 0 0\nvertex 1 0 0\nvertex 0 ") + bad + " 0\n");
        EXPECT_EQ(io::read(path).message(), path + ": a coordinate is not a finite number below 1e6 mm") << bad;
    }
}

TEST(SculptFiles, ObjReadingAndWriting) {
    const fs::path dir = folder();
    // A face with more than three corners becomes a fan around its first: 1 2 3 4 gives (0, 1, 2)
    // and (0, 2, 3). Only the number before the first slash counts, and the short line "v 1 2"
    // does not make the read fail.
    auto m = io::read(put(dir / "fan.obj", "# c\nv 0 0 0\nv 1 0 0\nvt 1 1\nv 1 1 0\nv 0 1 0\nv 1 2\nf 1 2/1 3//2 4/1/1\n"));
    ASSERT_TRUE(m.ok()) << m.message();
    ASSERT_EQ(m->triangle_count(), 2u);
    EXPECT_EQ(m->triangles[0], (vorlik_sculpt::mesh::Triangle{0, 1, 2}));
    EXPECT_EQ(m->triangles[1], (vorlik_sculpt::mesh::Triangle{0, 2, 3}));
    // Negative indices count back from the last vertex read, so with three vertices -3 is the
    // first.
    m = io::read(put(dir / "neg.Obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n"));
    ASSERT_TRUE(m.ok()) << m.message();
    EXPECT_EQ(m->triangle_count(), 1u);
    // Indices start at 1, so 0 names nothing; 99 is past the end, and -4 reaches before the first
    // of three.
    for (const char* face : {"f 0 1 2", "f 1 2 99", "f -4 1 2"}) {
        const std::string path = put(dir / "bad.obj", std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\n") + face + "\n");
        EXPECT_EQ(io::read(path).message(), path + ": a face uses a vertex that does not exist") << face;
    }
    const std::string novertex = put(dir / "nofaces.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
    EXPECT_EQ(io::read(novertex).message(), novertex + ": no triangles");

    // Written: shortest reals without exponent.
    const std::string out = (dir / "out.obj").string();
    Mesh one({{1, 0.5f, -2}, {0.1f, 0, 0}, {0, 1e-7f, 0}}, {{{0, 1, 2}}});
    // write returns an optional message, and an empty one means success.
    ASSERT_FALSE(io::write(out, one));
    EXPECT_EQ(slurp(out), "# Vorlik Sculpt, millimetres\nv 1 0.5 -2\nv 0.1 0 0\nv 0 0.0000001 0\nf 1 2 3\n");

    const std::string ply = (dir / "mesh.ply").string();
    EXPECT_EQ(*io::write(ply, one), ply + ": can write .stl and .obj");
    // The extension is refused before any file is created. Reading the same missing path complains
    // about the extension as well, not about the file.
    EXPECT_FALSE(fs::exists(ply));
    EXPECT_EQ(io::read(ply).message(), ply + ": can read .stl and .obj");
}

TEST(SculptFiles, StlWrittenReadsBackWelded) {
    const fs::path dir = folder();
    const std::string path = (dir / "cube.stl").string();
    Mesh cube = box({0, 0, 0}, {1, 1, 1});
    cube.triangles.push_back({0, 0, 0});  // corners coincide: normal 0
    ASSERT_FALSE(io::write(path, cube));
    const std::string bytes = slurp(path);
    ASSERT_EQ(bytes.size(), 84u + 50u * 13u);
    EXPECT_EQ(bytes.substr(0, 26), "Vorlik Sculpt, millimetres");
    float normal[3];
    // The extra triangle is the thirteenth record, at 84 + 50 * 12 = 684, and a record begins with
    // its normal. Scaling a zero vector to unit length would divide by zero, so 0 must be written
    // instead of NaN.
    std::memcpy(normal, bytes.data() + 84 + 50 * 12, 12);
    EXPECT_EQ(normal[0], 0.0f);
    EXPECT_EQ(normal[2], 0.0f);
    // Changes only the mesh in memory; the file still has 13 records. Reading must weld their 39
    // corners into 8 vertices and drop the triangle without area.
    cube.triangles.pop_back();
    auto back = io::read(path);
    ASSERT_TRUE(back.ok()) << back.message();
    EXPECT_EQ(back->vertex_count(), 8u);
    EXPECT_EQ(back->triangle_count(), 12u);
}

TEST(SculptFileCommands, ImportAndExport) {
    const fs::path dir = folder();
    // Only the last extension is cut off, so the object is called "ring.big".
    const std::string path = (dir / "ring.big.stl").string();
    ASSERT_FALSE(io::write(path, box({0, 0, 0}, {1, 1, 1})));
    Document d;
    json r = run(d, ("{\"command\": \"import\", \"path\": \"" + path + "\", \"scale\": 2}").c_str());
    EXPECT_EQ(r["object"], "ring.big") << r;
    EXPECT_EQ(r["size_mm"], json::array({2.0, 2.0, 2.0}));
    r = run(d, ("{\"command\": \"import\", \"path\": \"" + path + "\"}").c_str());
    EXPECT_EQ(r["object"], "ring.big 2");
    // The limit applies after scaling: a corner at 1 becomes 1e7. The failed import adds no
    // object.
    r = run(d, ("{\"command\": \"import\", \"path\": \"" + path + "\", \"scale\": 1e7}").c_str());
    EXPECT_EQ(r["error"], path + ": a coordinate is not a finite number below 1e6 mm");
    EXPECT_EQ(d.objects.size(), 2u);
    EXPECT_EQ(run(d, R"({"command": "import"})")["error"], "needs \"path\"");

    const std::string out = (dir / "both.stl").string();
    // Export resolves entries as find does, so the text "1" is the object at index 1, "ring.big
    // 2".
    r = run(d, ("{\"command\": \"export\", \"path\": \"" + out + "\", \"objects\": [\"ring.big\", \"1\"]}").c_str());
    EXPECT_EQ(r["objects"], json::array({"ring.big", "ring.big 2"})) << r;
    EXPECT_EQ(r["triangles"], 24);
    EXPECT_EQ(r["path"], out);
    EXPECT_EQ(run(d, ("{\"command\": \"export\", \"path\": \"" + out + "\", \"objects\": [3]}").c_str())["error"],
              "no object 3");
    // Without "objects" the export takes the visible ones, and now there are none.
    d.object_mut(0).visible = false;
    d.object_mut(1).visible = false;
    EXPECT_EQ(run(d, ("{\"command\": \"export\", \"path\": \"" + out + "\"}").c_str())["error"], "nothing to export");
}

TEST(SculptFileCommands, FailedWriteLeavesTheOldFile) {
    const fs::path dir = folder();
    const std::string path = (dir / "keep.stl").string();
    const std::string old(1000, 'x');
    put(path, old);
    Document d;
    d.add("s", sphere({0, 0, 0}, 1, 5));  // 8192 triangles: 400 kB of STL
    // A file-size limit stops the write part way.
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process. When it is ignored, the write past the limit fails with
    // an error that the commands can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit is lowered, so it can be raised again without privileges. The STL needs
    // 84 + 50 * 8192 = 409684 bytes and stops well short; the native file is over the limit too,
    // with 98304 bytes of triangles before any vertex.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const json r = run(d, ("{\"command\": \"export\", \"path\": \"" + path + "\"}").c_str());
    const json s = run(d, ("{\"command\": \"save\", \"path\": \"" + path + "\"}").c_str());
    // Put back before the checks, as limit and handler belong to the whole process and later tests
    // write files as well.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r["ok"], false) << r;
    EXPECT_EQ(s["ok"], false) << s;
    EXPECT_EQ(slurp(path), old);
    // A failed save must not be remembered, or a later save without a path would go to this file.
    EXPECT_FALSE(d.path.has_value());
}

}  // namespace
