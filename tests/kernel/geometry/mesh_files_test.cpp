/*
 * Checks mesh files from both sides: what the STL writer puts on disk, byte by byte, and what the
 * reader makes of STL and OBJ input, good and bad. Each test works in a folder of its own, which
 * the fixture empties before and removes after. Small helpers build and take apart binary STL by
 * hand, so the writer and reader are judged against the layout and not only against each other. A
 * binary file is an 80 byte header, a 4 byte count and 50 bytes for each triangle. Failure tests
 * also check the exact message, the state of the mesh or target, and that no temporary file stays
 * behind.
 */
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_files.h"
#include "tests/kernel/geometry/mesh_fixtures.h"

namespace gw {
namespace {

namespace fs = std::filesystem;

using Triangle = std::array<Point3, 3>;

// A fresh folder per test, so tests running side by side never share files.
class MeshFiles : public ::testing::Test {
protected:
    // Makes an empty folder named after the test and the process. The name separates tests within
    // one process, the process number separates runs at the same time.
    void SetUp() override {
        const char* root = std::getenv("VORLIK_TEST_TMP");
        // An unset variable and an empty one both fall back to the test framework's temporary
        // folder.
        const std::string base = root && *root ? root : ::testing::TempDir();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(base) / ("mesh_files-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        // Process numbers are reused, so a folder left by a run that was killed may still be here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The overload with an error code does not throw, so trouble while cleaning up does not
        // fail a test that has passed.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Names in the folder other than `keep`: leftovers of a failed write.
    std::vector<std::string> strayFiles(const std::string& keep = "") const {
        // Looks at one level only. With the default empty name nothing is skipped, so an empty
        // result means an empty folder.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename() != keep) out.push_back(e.path().filename().string());
        return out;
    }

    fs::path dir_;
};

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper; the test
// that called it goes on.
void writeRaw(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good());
}

// Reads the bytes unchanged in binary mode. A file that cannot be opened gives an empty string,
// not an error.
std::string readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the lowest byte first whatever the machine's own order: 300 is 0x12C and becomes 2C 01 00
// 00.
void putU32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}
// Copies the bit pattern with memcpy, which is the defined way to view a float as an integer, so
// NaN and infinity can be written too.
void putF32(std::string& s, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    putU32(s, u);
}
uint32_t getU32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // The step through uint8_t matters where char is signed: a byte of 0xff would otherwise widen
    // to a negative number and set all the higher bits.
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
    return v;
}
float getF32(const std::string& s, size_t at) {
    const uint32_t u = getU32(s, at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A binary STL by hand: `count` in the preamble, whatever records are given.
// The normals and attribute counts hold junk, which a reader must ignore.
std::string binaryStl(const std::vector<std::array<float, 9>>& tris, uint32_t count,
                      const std::string& header = "") {
    // The header is copied over 80 zero bytes, so it must not be longer than 80; a shorter one
    // stays padded with zeros.
    std::string s(80, '\0');
    std::memcpy(s.data(), header.data(), header.size());
    // Written as given and not taken from the list, so a test can claim more or fewer triangles
    // than the file holds.
    putU32(s, count);
    // A record is 12 bytes of normal, 36 bytes of corners and 2 bytes of attribute count, 50 in
    // all.
    for (const auto& t : tris) {
        for (int k = 0; k < 3; ++k) putF32(s, 7.0f);
        for (const float f : t) putF32(s, f);
        s += "\x12\x34";
    }
    return s;
}

// Replaces indices by points, so two meshes compare equal even if their vertices are numbered
// differently. The order of the triangles and of the corners within each still counts.
std::vector<Triangle> triangles(const Mesh& m) {
    std::vector<Triangle> out;
    for (size_t t = 0; t < m.triangleCount(); ++t)
        out.push_back({m.vertex(m.indices[3 * t]), m.vertex(m.indices[3 * t + 1]), m.vertex(m.indices[3 * t + 2])});
    return out;
}

// ------------------------------------------------------------------ writing

TEST_F(MeshFiles, EmptyMeshIsAHeaderAndZeroCount) {
    const std::string file = path("empty.stl");
    std::string error;
    ASSERT_TRUE(writeBinarySTL(Mesh(), file, error)) << error;
    const std::string bytes = readRaw(file);
    // 80 bytes of header and 4 of count, with no records after them.
    ASSERT_EQ(bytes.size(), 84u);
    const std::string text = "Brisolt Vorlik binary STL (millimeters)";
    EXPECT_EQ(bytes.substr(0, text.size()), text);
    // The rest of the header must be zero, not whatever was in memory, so that equal meshes give
    // equal files.
    EXPECT_EQ(bytes.substr(text.size(), 80 - text.size()), std::string(80 - text.size(), '\0'));
    EXPECT_EQ(getU32(bytes, 80), 0u);
    EXPECT_TRUE(strayFiles("empty.stl").empty());
}

TEST_F(MeshFiles, RecordsHoldUnitNormalStoredCornersAndZeroAttribute) {
    Mesh m;
    // A right triangle in the xy plane (normal +z) and a degenerate one.
    m.addTri(m.addVertex(0.1, 0.2, 0.3), m.addVertex(2.1, 0.2, 0.3), m.addVertex(0.1, 3.2, 0.3));
    // Three points on one line have no normal; the file must hold zeros for it, not the NaN that
    // dividing by a zero length gives. The order in which the arguments add their vertices is left
    // to the compiler, so the checks below find the corners through m.indices.
    m.addTri(m.addVertex(0, 0, 0), m.addVertex(1, 1, 1), m.addVertex(2, 2, 2));
    m.normals.assign(m.positions.size(), 0.5f);  // the mesh's own normals must not leak into the file
    const std::string file = path("two.stl");
    std::string error;
    ASSERT_TRUE(writeBinarySTL(m, file, error)) << error;
    const std::string bytes = readRaw(file);
    ASSERT_EQ(bytes.size(), 84u + 2 * 50u);
    EXPECT_EQ(getU32(bytes, 80), 2u);

    const float expectedNormals[2][3] = {{0, 0, 1}, {0, 0, 0}};
    for (size_t t = 0; t < 2; ++t) {
        // The first record starts at byte 84, the second at 134. The normal comes first, the
        // corners follow at 12, 24 and 36 bytes into the record, and the attribute count at 48.
        const size_t rec = 84 + 50 * t;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(getF32(bytes, rec + 4 * k), expectedNormals[t][k]) << t;
        // Compared exactly: the corners in the file are the mesh's stored floats, with no rounding
        // on the way.
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(getF32(bytes, rec + 12 + 12 * c + 4 * k),
                          m.positions[3 * m.indices[3 * t + c] + k]);
        EXPECT_EQ(bytes[rec + 48], '\0');
        EXPECT_EQ(bytes[rec + 49], '\0');
    }
}

TEST_F(MeshFiles, WrittenFileReadsBackWeldedWithoutNormals) {
    Mesh cube = test::unitCube();
    cube.normals.assign(cube.positions.size(), 0.5f);
    const std::string file = path("cube.stl");
    std::string error;
    ASSERT_TRUE(writeBinarySTL(cube, file, error)) << error;
    // A second write replaces the first and leaves no temporary behind.
    ASSERT_TRUE(writeBinarySTL(cube, file, error)) << error;
    EXPECT_TRUE(strayFiles("cube.stl").empty());

    Mesh back;
    ASSERT_TRUE(readMeshFile(file, back, error)) << error;
    // The file repeats the corners for each of the 12 triangles, 36 in all; reading merges equal
    // ones back into 8 vertices.
    EXPECT_EQ(back.vertexCount(), 8u);
    EXPECT_FALSE(back.hasNormals());
    EXPECT_TRUE(back.normals.empty());
    // Welding must not reorder or turn any triangle.
    EXPECT_EQ(triangles(back), triangles(cube));
}

TEST_F(MeshFiles, WriteIntoMissingFolderFailsAndCreatesNothing) {
    // Several folders of this path are missing. The writer must report the system's reason, and
    // the empty folder at the end shows that it did not create any of them.
    const std::string file = path("no/such/folder/out.stl");
    std::string error;
    EXPECT_FALSE(writeBinarySTL(test::unitCube(), file, error));
    EXPECT_EQ(error, "cannot write " + file + ": No such file or directory");
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(MeshFiles, WriteBelowARegularFileFailsAndLeavesItAlone) {
    const std::string plain = path("plain");
    writeRaw(plain, "keep");
    // A path that runs through a regular file, which the system refuses for another reason than a
    // missing folder.
    const std::string file = plain + "/out.stl";
    std::string error;
    EXPECT_FALSE(writeBinarySTL(test::unitCube(), file, error));
    EXPECT_EQ(error, "cannot write " + file + ": Not a directory");
    EXPECT_EQ(readRaw(plain), "keep");
    EXPECT_TRUE(strayFiles("plain").empty());
}

TEST_F(MeshFiles, FailedRenameLeavesTargetAndNoTemporary) {
    // The target is a folder: the temporary is written but cannot replace it.
    const std::string target = path("target.stl");
    fs::create_directory(target);
    // A file inside makes it visible if the failed write touched the folder's contents.
    writeRaw(target + "/inside", "x");
    std::string error;
    EXPECT_FALSE(writeBinarySTL(test::unitCube(), target, error));
    EXPECT_EQ(error, "cannot write " + target + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(readRaw(target + "/inside"), "x");
    EXPECT_TRUE(strayFiles("target.stl").empty());
}

TEST_F(MeshFiles, ShortWriteFailsAndKeepsTheOldFile) {
    const std::string target = path("old.stl");
    writeRaw(target, "old content");
    Mesh big;
    // With 12 triangles to a box this is 2400 triangles, about 120,000 bytes, far more than the
    // limit set below.
    for (int i = 0; i < 200; ++i) big.append(test::box({double(i), 0, 0}, {i + 0.5, 1, 1}));

    // A file size limit makes the system refuse part of the write, as a full
    // disk would; the signal it raises by default is turned off for the test.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process. When it is ignored, the write call fails instead, and
    // the writer can return the error checked below.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    // The result is kept and checked only after the limit and the handler are back, so the test's
    // own output is not written under the limit.
    const bool ok = writeBinarySTL(big, target, error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cannot write " + target + ": File too large");
    // The old file may only be replaced once the new one is complete, so its content must survive
    // the failure.
    EXPECT_EQ(readRaw(target), "old content");
    EXPECT_TRUE(strayFiles("old.stl").empty());
}

TEST_F(MeshFiles, PlacedMeshesWriteTheBytesOfTheirJoinedMesh) {
    // Blocks of the streamed file end inside meshes and between them;
    // a mirrored placement keeps its facets facing out.
    Mesh grid;
    // 200 by 200 cells with two triangles each make 80,000 triangles. The heights vary from 0 to
    // 0.5 in a fixed pattern, so neighbouring facets get different normals and a misplaced record
    // would show.
    const uint32_t side = 200;
    for (uint32_t j = 0; j <= side; ++j)
        for (uint32_t i = 0; i <= side; ++i) grid.addVertex(0.1 * i, 0.1 * j, 0.05 * ((i * 7 + j * 3) % 11));
    for (uint32_t j = 0; j < side; ++j)
        for (uint32_t i = 0; i < side; ++i) {
            // a is the cell's lower left corner and c the one above it, a row of 201 vertices
            // further on: for i = 0 and j = 1 they are 201 and 402. The two triangles share the
            // diagonal from a to c + 1.
            const uint32_t a = j * (side + 1) + i, c = a + side + 1;
            grid.addTri(a, a + 1, c + 1);
            grid.addTri(a, c + 1, c);
        }
    const Mesh cube = test::unitCube();
    // Holds pointers, so grid and cube must stay alive and unchanged until the file is written.
    // The same mesh may be placed several times.
    const std::vector<PlacedMesh> placed = {{&grid, Xform::identity()},
                                            {&cube, Xform::translation(1, 2, 3)},
                                            {&grid, Xform::rotation(0.4, {0, 1, 1}, {2, 0, 0})},
                                            {&cube, Xform::mirror({1, 0, 0}, {1, 0.2, 0})},
                                            {&grid, Xform::scale({0, 0, 0}, -1, 1, 1)}};
    Mesh joined;
    // The reference: the same meshes in the same order, with their placements applied while
    // appending. The streamed file must match what this mesh gives.
    for (const PlacedMesh& p : placed) joined.append(*p.mesh, p.xf);
    std::string error;
    ASSERT_TRUE(writeBinarySTL(joined, path("joined.stl"), error)) << error;
    ASSERT_TRUE(writeBinarySTL(placed, path("placed.stl"), error)) << error;
    // Three grids and two cubes make 240,024 triangles, more than the 196,608 asked for here, so a
    // smaller grid cannot quietly weaken the test.
    EXPECT_GT(joined.triangleCount(), 3u * 65536u);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings on a failure, each
    // about 12 MB.
    EXPECT_TRUE(readRaw(path("placed.stl")) == readRaw(path("joined.stl")));
    // Both files go now, so that the check for strays at the end expects an empty folder.
    fs::remove(path("placed.stl"));
    fs::remove(path("joined.stl"));

    // A triangle naming a vertex its own mesh lacks is refused, even where
    // the joined mesh would have had that vertex.
    Mesh broken = cube;
    // Vertices are numbered from 0, so the vertex count itself is the first index that is not
    // valid.
    broken.indices.back() = uint32_t(broken.vertexCount());
    EXPECT_FALSE(writeBinarySTL({{&cube, Xform::identity()}, {&broken, Xform::identity()}}, path("broken.stl"), error));
    EXPECT_EQ(error, "cannot write " + path("broken.stl") + ": a triangle names a vertex the mesh does not have");
    EXPECT_FALSE(fs::exists(path("broken.stl")));
    EXPECT_TRUE(strayFiles().empty());
}

// ------------------------------------------------------------------ reading

TEST_F(MeshFiles, ReadFailuresBeforeParsingLeaveTheMeshAlone) {
    // A missing file and a folder both fail before any content is read. The mesh then keeps its 12
    // triangles, while the failures in the content tests below leave it empty.
    for (const std::string& file : {path("missing.stl"), dir_.string()}) {
        Mesh m = test::unitCube();
        std::string error;
        EXPECT_FALSE(readMeshFile(file, m, error));
        EXPECT_EQ(error, "cannot read " + file);
        EXPECT_EQ(m.triangleCount(), 12u);
    }
}

TEST_F(MeshFiles, ExtensionDecidesTheFormatIgnoringCase) {
    // The same valid binary STL goes under each name, so only the name can decide the outcome. A
    // file called just "stl" has no extension.
    const std::string bytes = binaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 0}}, 1);
    struct Case {
        std::string name;
        bool ok;
    };
    for (const Case& c : {Case{"upper.STL", true}, Case{"mixed.StL", true}, Case{"nodot", false},
                          Case{"other.txt", false}, Case{"stl", false}}) {
        const std::string file = path(c.name);
        writeRaw(file, bytes);
        Mesh m = test::unitCube();
        // Shows that a successful read does not write to the error string, so callers cannot use
        // it to tell success from failure.
        std::string error = "untouched";
        EXPECT_EQ(readMeshFile(file, m, error), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(error, "untouched");
            EXPECT_EQ(m.triangleCount(), 1u) << c.name;
        } else {
            EXPECT_EQ(error, "meshes are read from .stl or .obj files") << c.name;
            // A wrong extension empties the mesh, unlike a file that cannot be opened.
            EXPECT_TRUE(m.positions.empty() && m.indices.empty()) << c.name;
        }
    }
}

struct TextCase {
    const char* label;
    const char* name;  // file name; its extension picks the parser
    std::string content;
    std::vector<Triangle> expected;  // empty: "no triangles in " + path
};

TEST_F(MeshFiles, TextFormats) {
    // The corners of a unit square, in the order of the four OBJ vertices below, so references 1
    // to 4 mean a to d.
    const Point3 a(0, 0, 0), b(1, 0, 0), c(1, 1, 0), d(0, 1, 0);
    const std::string four = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    // Ends after its one complete facet, without the closing line, so the cases can add an ending,
    // a partial facet or a cut-off word.
    const std::string ascii1 =
        "solid part\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
        "   vertex 1 1 0\n  endloop\n endfacet\n";
    // References are resolved against the vertices read so far. With four of them, -3 -2 -1 means
    // 2, 3 and 4. A dropped reference leaves the others in the face: 1 9 2 -9 3 4 becomes 1 2 3 4
    // and fans into two triangles, while a face left with two references gives none.
    const std::vector<TextCase> cases = {
        {"quad fans from its first reference", "quad.obj", four + "f 1 2 3 4\n", {{a, b, c}, {a, c, d}}},
        {"negative references count from the end", "neg.obj", four + "f -3 -2 -1\n", {{b, c, d}}},
        {"references with texture and normal parts", "slash.obj", four + "f 1/5/2 2//7 3/1\n", {{a, b, c}}},
        {"reference 0 is dropped", "zero.obj", four + "f 0 1 2\n", {}},
        {"out-of-range references are dropped", "range.obj", four + "f 1 9 2 -9 3 4\n", {{a, b, c}, {a, c, d}}},
        {"references to vertices not yet read are dropped", "ahead.obj", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 1 1 0\n", {}},
        {"a huge reference is dropped", "huge.obj", four + "f 1 2 99999999999999999999999 3\n", {{a, b, c}}},
        {"only normals and texture coordinates", "vn.obj", "vn 0 0 1\nvt 0.5 0.5\nvn 1 0 0\n", {}},
        {"CRLF, tabs, comments and other records", "misc.obj",
         "# comment\r\nmtllib x.mtl\r\ng part\r\nv\t0 0 0\r\nvp 5 5 5\r\nv 1 0 0\r\nv 1 1 0\r\nusemtl gold\r\n"
         "f\t1 2 3\r\n",
         {{a, b, c}}},
        {"missing and unreadable numbers read as 0", "zeros.obj", "v 1 x 2\nv 1 1\nv +1 -1 0\nf 1 2 3\n",
         {{Point3(1, 0, 2), Point3(1, 1, 0), Point3(1, -1, 0)}}},
        {"empty OBJ", "empty.obj", "", {}},
        {"ASCII STL", "one.stl", ascii1 + "endsolid part\n", {{a, b, c}}},
        {"ASCII STL drops an incomplete last facet", "partial.stl",
         ascii1 + " facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 1 0\n", {{a, b, c}}},
        {"ASCII STL cut off inside a vertex", "cut.stl", ascii1 + " facet\n vertex 0 0 0\n vertex 1 1", {{a, b, c}}},
        {"ASCII STL with a bare word at the very end", "bare.stl", ascii1 + "vertex", {{a, b, c}}},
    };
    for (const TextCase& tc : cases) {
        // Adds the label to each failure in this pass, since the checks themselves do not name the
        // case.
        SCOPED_TRACE(tc.label);
        const std::string file = path(tc.name);
        writeRaw(file, tc.content);
        Mesh m;
        std::string error;
        const bool ok = readMeshFile(file, m, error);
        if (tc.expected.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, "no triangles in " + file);
            EXPECT_TRUE(m.positions.empty() && m.indices.empty());
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(triangles(m), tc.expected);
        EXPECT_FALSE(m.hasNormals());
    }
}

TEST_F(MeshFiles, ObjReadsWelded) {
    const std::string file = path("quad.obj");
    writeRaw(file, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    Mesh m;
    std::string error;
    ASSERT_TRUE(readMeshFile(file, m, error)) << error;
    // The two triangles of the quad share corners 1 and 3, so their six corners come from four
    // vertices.
    EXPECT_EQ(m.vertexCount(), 4u);
    EXPECT_EQ(m.triangleCount(), 2u);
}

TEST_F(MeshFiles, BinaryHeaderStartingWithSolidIsStillBinary) {
    const std::string file = path("solid.stl");
    // The header begins like a text STL, and some programs do write such binary files. The first
    // word alone therefore must not decide the format.
    writeRaw(file, binaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 1}}, 2, "solid exported part"));
    Mesh m;
    std::string error;
    ASSERT_TRUE(readMeshFile(file, m, error)) << error;
    EXPECT_EQ(triangles(m), (std::vector<Triangle>{{Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0)},
                                                   {Point3(0, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)}}));
}

TEST_F(MeshFiles, FacetPastTheFirst512BytesDoesNotMakeItAscii) {
    // "solid" first, but "facet" only after the first 512 bytes: binary,
    // and as binary this file's count is far larger than its size.
    std::string content = "solid x" + std::string(600, ' ') + "facet normal 0 0 1 outer loop vertex 0 0 0 "
                          "vertex 1 0 0 vertex 0 1 0 endloop endfacet";
    const std::string file = path("late.stl");
    writeRaw(file, content);
    Mesh m;
    std::string error;
    EXPECT_FALSE(readMeshFile(file, m, error));
    // Bytes 80 to 83 are spaces, which read as a count of 0x20202020, over 538 million triangles
    // in a file of some hundred bytes.
    EXPECT_EQ(error, "the STL is cut short");
}

TEST_F(MeshFiles, BinaryReadsOnlyCountTriangles) {
    const std::string file = path("extra.stl");
    // Two records but a count of one, then bytes that form no record. The count decides, and what
    // follows it is ignored without an error.
    writeRaw(file, binaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 0}, {5, 5, 5, 6, 5, 5, 5, 6, 5}}, 1) + "trailing junk");
    Mesh m;
    std::string error;
    ASSERT_TRUE(readMeshFile(file, m, error)) << error;
    EXPECT_EQ(m.triangleCount(), 1u);
    EXPECT_EQ(m.vertexCount(), 3u);
}

TEST_F(MeshFiles, MalformedBinarySizes) {
    const std::array<float, 9> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    struct Case {
        const char* name;
        std::string content;
        std::string error;
    };
    // The limits are tried one byte off: 83 bytes miss the 84 byte preamble, and 183 bytes miss
    // two full records. In 32 bits, 84 + 50 * 85899346 would wrap round to 88, which is less than
    // the 134 bytes of the file, so a wrapped check would let it through. An empty error text
    // marks the file that is well formed but has no triangles.
    const std::vector<Case> cases = {
        {"short.stl", std::string(83, '\0'), "the STL is too short"},
        {"tiny.stl", "", "the STL is too short"},
        {"cut.stl", binaryStl({tri}, 2), "the STL is cut short"},
        {"cutbyte.stl", binaryStl({tri, tri}, 2).substr(0, 84 + 99), "the STL is cut short"},
        // 84 + 50 * count overflows 32 bits; the check must not wrap round.
        {"huge.stl", binaryStl({tri}, 0xFFFFFFFFu), "the STL is cut short"},
        {"wrap.stl", binaryStl({tri}, 85899346u), "the STL is cut short"},
        {"zero.stl", binaryStl({}, 0), ""},
    };
    for (const Case& c : cases) {
        const std::string file = path(c.name);
        writeRaw(file, c.content);
        // Starts with a cube so that the check for an empty mesh proves the failed read cleared
        // it.
        Mesh m = test::unitCube();
        std::string error;
        EXPECT_FALSE(readMeshFile(file, m, error)) << c.name;
        EXPECT_EQ(error, c.error.empty() ? "no triangles in " + file : c.error) << c.name;
        EXPECT_TRUE(m.positions.empty() && m.indices.empty()) << c.name;
    }
}

TEST_F(MeshFiles, CoordinatesMustBeFiniteAndBounded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::string three = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
    struct Case {
        const char* name;
        std::string content;
    };
    // Covers both ways to fail, in binary and in text: not a finite number, and finite but out of
    // bounds. 1e999 is too large even for a double, 1e300 fits a double but not a float, and
    // -1000001 is just past the bound on the negative side.
    const std::vector<Case> cases = {
        {"nan.stl", binaryStl({{0, 0, 0, nan, 0, 0, 0, 1, 0}}, 1)},
        {"inf.stl", binaryStl({{0, 0, 0, 1, 0, 0, 0, -inf, 0}}, 1)},
        {"far.stl", binaryStl({{0, 0, 0, 1, 0, 0, 0, 1, 2e6f}}, 1)},
        {"nan-ascii.stl", "solid s\nfacet\nvertex 0 0 0\nvertex nan 0 0\nvertex 0 1 0\n"},
        {"overflow-ascii.stl", "solid s\nfacet\nvertex 0 0 0\nvertex 1e999 0 0\nvertex 0 1 0\n"},
        {"double-only.obj", "v 0 0 0\nv 1e300 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"far.obj", three + "v -1000001 0 0\nf 1 2 4\n"},
    };
    for (const Case& c : cases) {
        const std::string file = path(c.name);
        writeRaw(file, c.content);
        Mesh m = test::unitCube();
        std::string error;
        EXPECT_FALSE(readMeshFile(file, m, error)) << c.name;
        EXPECT_EQ(error, "the mesh has a coordinate that is not a finite number below 1e6 mm in " + file)
            << c.name;
        EXPECT_TRUE(m.positions.empty() && m.indices.empty()) << c.name;
    }

    // Bad vertices that no face uses do not spoil the file, and a coordinate
    // just inside the bound reads.
    const std::string file = path("unused.obj");
    // The face names vertices 3 to 5 only. The bad first two lines still count as vertices,
    // otherwise these references would point at the wrong points.
    writeRaw(file, "v nan 0 0\nv 1e300 0 0\nv 0 0 0\nv 999999 0 0\nv 0 1 0\nf 3 4 5\n");
    Mesh m;
    std::string error;
    ASSERT_TRUE(readMeshFile(file, m, error)) << error;
    EXPECT_EQ(m.triangleCount(), 1u);
}

}  // namespace
}  // namespace gw
