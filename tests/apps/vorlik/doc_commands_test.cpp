// build, report, validate, export and roundtrip as a user runs them: the
// files written and their order, what goes to which stream, exit statuses.
#include <gtest/gtest.h>


#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/doc_commands.h"
#include "apps/vorlik/render_command.h"
#include "kernel/base/file_output.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_files.h"
#include "kernel/threedm/codec.h"
#include "kernel/threedm/geometry_io.h"
#include "kernel/threedm/model.h"
#include "render/still_png.h"
#include "tests/apps/vorlik/run_program.h"


namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One stacked piece cast in two parts, named after the tiers' ids.
constexpr const char* kTwoParts = R"({"ops":[
  {"id":"disc","op":"shape","type":"circle","width":12},
  {"id":"shank","op":"tier","profile":"disc","thickness":1.0},
  {"id":"head","op":"tier","profile":"disc","offset":-2,"on":"shank","thickness":1.0,"mount":"posts"}]})";

// A single tier 10 mm across and 1 mm thick. It is cast in one piece, so its STL output is one
// file with no part files beside it, which the expected lists below rely on.
constexpr const char* kDisc = R"({"ops":[
  {"id":"disc","op":"shape","type":"circle","width":10},
  {"id":"body","op":"tier","profile":"disc","thickness":1.0}]})";

// Two discs that never touch: a document, but its one-piece check fails.
constexpr const char* kLoose = R"({"ops":[
  {"id":"a","op":"shape","type":"circle","width":6},
  {"id":"b","op":"shape","type":"circle","width":6,"at":[20,0]},
  {"id":"ta","op":"tier","profile":"a","thickness":1.0},
  {"id":"tb","op":"tier","profile":"b","thickness":1.0}]})";

// Part names that would climb out of the folder or break a file name.
constexpr const char* kUnsafeParts = R"({"ops":[
  {"id":"disc","op":"shape","type":"circle","width":12},
  {"id":"../up","op":"tier","profile":"disc","thickness":1.0},
  {"id":"a\u0001b/c","op":"tier","profile":"disc","offset":-2,"on":"../up","thickness":1.0,"mount":"posts"}]})";

using vorlik_test::Outcome;
using vorlik_test::slurp;

// The last line of a text that ends with a line feed, without it.
std::string last_line(const std::string& text) {
    // The marker equals no expected message, so a missing line feed fails the comparison and shows
    // its cause in the test's output.
    if (text.empty() || text.back() != '\n') return "<no line feed at the end>";
    const std::string body = text.substr(0, text.size() - 1);
    // For "a\nb\n" the body is "a\nb", the last line feed is at 1, and "b" is returned; a text of
    // one line has no such line feed and is returned whole.
    const std::size_t cut = body.rfind('\n');
    return cut == std::string::npos ? body : body.substr(cut + 1);
}


// Each test gets a folder of its own for its inputs and outputs, and runs the built program in a
// process, so streams and exit statuses are the ones a user would see.
class DocCommands : public ::testing::Test {
protected:
    void SetUp() override {
        dir = vorlik_test::makeTempFolder("doc_cmd");
        // A fatal failure here keeps the test body from running, which would otherwise join its
        // file names to an empty path and write outside any test folder.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a folder that cannot be cleared does
        // not fail a test that has passed.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // The words start at the command; the program's own name is not among them. The test's folder
    // goes along to runProgram as its last argument.
    Outcome run(const std::vector<std::string>& words) const {
        return vorlik_test::runProgram(VORLIK_EXE, words, dir);
    }

    // Writes any input text, not recipes alone: command lists for model and broken .3dm files come
    // through here too. The name may hold folders, as in "rings/solitaire.json", so callers count
    // on them being made.
    fs::path recipe(const std::string& name, const char* text) const {
        const fs::path path = dir / name;
        vorlik_test::writeFile(path, text);
        return path;
    }

    // The outputs list of a build summary.
    static std::vector<std::string> outputs_of(const Outcome& o) {
        // Parsing without exceptions gives a discarded value for text that is no JSON. That is no
        // object, so the caller gets the marker list and an ordinary failed comparison instead of
        // an exception.
        const json summary = json::parse(o.out, nullptr, false);
        if (!summary.is_object() || !summary.contains("outputs")) return {"<no summary>"};
        return summary["outputs"].get<std::vector<std::string>>();
    }

    // The version stands in the eight characters from byte 24, padded with blanks on the left: "
    // 80" gives "80". The file must be at least that long and the field not blank, or substr
    // throws.
    static std::string header_version(const fs::path& file) {
        const std::string head = slurp(file).substr(24, 8);
        return head.substr(head.find_first_not_of(' '));
    }

    // Set anew before each test and removed with all it holds after it; nothing written here may
    // be needed by another test.
    fs::path dir;
};

TEST_F(DocCommands, BuildWritesEveryFormatInOrderIntoOutBesideTheRecipe) {
    // The recipe lies in a folder of its own, so that output placed beside the recipe can be told
    // from output placed in the test's folder.
    const fs::path input = recipe("rings/solitaire.json", kTwoParts);
    const Outcome o = run({"build", input.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    const fs::path folder = dir / "rings" / "out";
    // The order is part of the contract: the .3dm, the whole casting, one STL per part numbered
    // from 1, then the .glb.
    const std::vector<std::string> expected = {
        (folder / "solitaire.3dm").string(), (folder / "solitaire.stl").string(),
        (folder / "solitaire_part1_shank.stl").string(), (folder / "solitaire_part2_head.stl").string(),
        (folder / "solitaire.glb").string()};
    EXPECT_EQ(outputs_of(o), expected);
    // "outputs" leads, on one line, before the sorted keys of the result.
    EXPECT_EQ(o.out.rfind("{\n  \"outputs\": " + json(expected).dump() + ",\n  \"build_ms\": ", 0), 0u) << o.out;
    EXPECT_EQ(o.out.back(), '\n');
    // Each file must be no older than the one listed before it. Equal times are allowed, since two
    // files finished within one tick of the file system's clock carry the same time.
    for (std::size_t i = 1; i < expected.size(); ++i)
        EXPECT_LE(fs::last_write_time(expected[i - 1]), fs::last_write_time(expected[i])) << expected[i];
}

// The files of a build are written at once: each is what a build writing
// it alone gives, byte for byte, but for the times in the .3dm's header.
TEST_F(DocCommands, FilesWrittenTogetherAreTheFilesWrittenAlone) {
    const fs::path input = recipe("ring.json", kTwoParts);
    // The reference build names no formats, so it writes all of them in one run; each later run
    // writes one format into a folder of its own under the same file names.
    const Outcome together = run({"build", input.string(), "-o", (dir / "together").string()});
    ASSERT_EQ(together.status, 0) << together.err;
    std::size_t files = 0;
    for (const std::string format : {"3dm", "stl", "glb"}) {
        const fs::path alone = dir / ("alone_" + format);
        const Outcome o = run({"build", input.string(), "-o", alone.string(), "--formats", format});
        ASSERT_EQ(o.status, 0) << o.err;
        for (const auto& entry : fs::directory_iterator(alone)) {
            const std::string name = entry.path().filename().string();
            SCOPED_TRACE(name);
            const std::string mine = slurp(entry.path()), theirs = slurp(dir / "together" / name);
            // The sizes must agree before the bytes are compared, because the loop below indexes
            // both texts by the length of the first.
            ASSERT_EQ(mine.size(), theirs.size());
            std::size_t differing = 0, last = 0;
            for (std::size_t i = 0; i < mine.size(); ++i)
                if (mine[i] != theirs[i]) ++differing, last = i;
            // Only the .3dm may differ, in at most 16 bytes that all lie in its first 512. When
            // nothing differs, last stays 0 and the bound holds as well.
            if (format == "3dm") {
                EXPECT_LE(differing, 16u);
                EXPECT_LT(last, 512u);
            } else {
                EXPECT_EQ(differing, 0u);
            }
            ++files;
        }
    }
    // One .3dm, three STLs (the whole and two parts) and one .glb. Without this count, a run that
    // wrote nothing would pass, as the loop would have no file to compare.
    EXPECT_EQ(files, 5u);
}

TEST_F(DocCommands, FormatsPickTheFilesButNeverTheirOrder) {
    const fs::path input = recipe("disc.json", kDisc);
    const fs::path folder = dir / "o";
    // Case and blanks around a name do not matter, a repeated format is written once, and the
    // files keep the build's order: "GLB , 3dm" still lists the .3dm first. An unknown or empty
    // name picks no file and is no error.
    const struct {
        const char* formats;
        std::vector<std::string> files;
    } cases[] = {
        {"GLB , 3dm", {"disc.3dm", "disc.glb"}},
        {"stl,STL", {"disc.stl"}},
        {"obj", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // Files left from the case before would be counted below as this one's.
        fs::remove_all(folder);
        const Outcome o = run({"build", input.string(), "-o", folder.string(), "--formats", c.formats});
        EXPECT_EQ(o.status, 0) << c.formats << ": " << o.err;
        std::vector<std::string> expected;
        for (const std::string& f : c.files) expected.push_back((folder / f).string());
        EXPECT_EQ(outputs_of(o), expected) << c.formats;
        std::size_t on_disk = 0;
        // Counting what is on disk catches a file that was written but not listed. The iterator
        // throws on a missing folder, so the cases without files also require that the build made
        // it.
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++on_disk;
        EXPECT_EQ(on_disk, c.files.size()) << c.formats;
        if (c.files.empty()) {
            // The comma after the empty list shows that the other keys of the result still follow
            // when no file was asked for.
            EXPECT_NE(o.out.find("\n  \"outputs\": [],\n"), std::string::npos) << o.out;
        }
    }
}

// Status 2 sets failed checks apart from a build that could not be done, which exits 1. The
// document exists either way, so its three files and the summary are still given.
TEST_F(DocCommands, ABuildWhoseChecksFailStillWritesAndExitsTwo) {
    const Outcome o = run({"build", recipe("loose.json", kLoose).string()});
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(outputs_of(o).size(), 3u);
    EXPECT_EQ(json::parse(o.out)["ok"], false);
}

// An opened file has no build result to print; its own checks decide the
// status, and when they fail standard error says which.
TEST_F(DocCommands, BuildOfA3dmPrintsOnlyTheOutputsAndExitsByTheFilesChecks) {
    // This build puts disc.3dm into "out" beside the recipe, where the first case of the table
    // opens it.
    ASSERT_EQ(run({"build", recipe("disc.json", kDisc).string(), "--formats", "3dm"}).status, 0);
    // A closed box beside a flat disc that is no solid: the metal casts, but
    // the file holds an open polysurface.
    const fs::path open_piece = dir / "open.3dm";
    // The second case is drawn by commands: "$2" names the result of the second command, so the
    // circle becomes a surface without thickness beside the closed box.
    ASSERT_EQ(run({"model", "--run",
                   recipe("open.json", R"([{"command": "box", "corner": [0, 0, 0], "size": [6, 4, 2]},
                                           {"command": "circle", "center": [20, 0], "radius": 4},
                                           {"command": "planar_surface", "ids": ["$2"]}])")
                       .string(),
                   "-o", open_piece.string()})
                  .status,
              0);
    // The expected error text is compared whole, so the order of the rows and the count in
    // brackets are held too; for the good disc, standard error must stay empty.
    const struct {
        fs::path input;
        int status;
        std::string err;
    } cases[] = {
        {dir / "out" / "disc.3dm", 0, ""},
        // The file's own row, then the casting row: the open disc is left
        // out of the metal.
        {open_piece, 2, "check failed: open_polysurfaces (1)\ncheck failed: closed_metal (1)\n"},
    };
    for (const auto& c : cases) {
        const fs::path again = dir / "again";
        const Outcome o = run({"build", c.input.string(), "-o", again.string(), "--formats", "3dm"});
        EXPECT_EQ(o.status, c.status) << c.input << ": " << o.err;
        EXPECT_EQ(o.err, c.err) << c.input;
        const fs::path written = again / c.input.filename();
        // The whole of standard output is compared: an opened file has the outputs list and no
        // other key, unlike a recipe's summary.
        EXPECT_EQ(o.out, "{\n  \"outputs\": [" + json(written.string()).dump() + "]\n}\n") << c.input;
        EXPECT_TRUE(fs::is_regular_file(written)) << written;
        // The checks are the file's own, as validate gives them.
        const json checks = json::parse(run({"validate", written.string()}).out, nullptr, false);
        // validate exits 0 whatever it finds, so the verdict is read from "ok" in its answer and
        // set against the status the build ended with.
        EXPECT_EQ(checks.value("ok", false), c.status == 0) << checks.dump();
        // Standard error names each row validate fails, in its order.
        std::string failed;
        // Each failing row is written as the build would begin its line, up to the opening
        // bracket. The count after it is left out, and so is left out of the text it is compared
        // with.
        for (const json& row : checks.value("checks", json::array()))
            if (!row.value("ok", false)) failed += "check failed: " + row.value("check", std::string()) + " (";
        // Collects the same beginnings from standard error: "check failed: closed_metal (1)" adds
        // "check failed: closed_metal (". Searching on from the bracket moves past the match just
        // taken, so the loop ends and the rows keep their order.
        std::string named;
        for (std::size_t at = 0; (at = o.err.find("check failed: ", at)) != std::string::npos;) {
            const std::size_t open = o.err.find(" (", at);
            named += o.err.substr(at, open + 2 - at);
            at = open;
        }
        EXPECT_EQ(named, failed) << c.input;
    }
}

// What a casting STL says about itself, read back as a caster's tool would.
struct Casting {
    std::size_t triangles = 0;
    std::size_t shells = 0;
    double volume = 0;
    bool watertight = false;
};

// A file that cannot be read is reported here and gives a casting of zeros that is not watertight,
// so the caller's checks fail as well instead of working on half a mesh.
Casting casting_of(const fs::path& stl) {
    gw::Mesh mesh;
    std::string error;
    if (!gw::readMeshFile(stl.string(), mesh, error)) {
        ADD_FAILURE() << stl << ": " << error;
        return {};
    }
    // An open edge has a triangle on one side only, and a non-manifold edge has more than two. A
    // mesh free of both encloses its volume, and that is what counts as watertight here.
    std::size_t open = 0, non_manifold = 0;
    mesh.edgeStats(open, non_manifold);
    // The sign of the volume depends on which way the triangles are wound, so it is dropped; this
    // reading does not tell whether they face outward.
    return {mesh.triangleCount(), mesh.shellCount(), std::abs(mesh.signedVolume()), open == 0 && non_manifold == 0};
}

// Pieces saved as .3dm, each built again from the file: the casting STL of
// the build is the one export writes, joined into one closed shell per part
// that is cast, its seats cut; never the metal objects as loose shells.
TEST_F(DocCommands, BuildOfA3dmWritesTheCastingThatExportWrites) {
    // A pendant paved on its face: stones, prongs and seat cutters.
    constexpr const char* kPavedDisc = R"({"name": "paved disc", "metal": "18k_white", "ops": [
      {"id": "disc", "op": "shape", "type": "circle", "width": 12},
      {"id": "body", "op": "tier", "profile": "disc", "thickness": 2.0},
      {"id": "p", "op": "pave", "on": "body", "size": 1.5}]})";
    // A ring: a band and a head set on it.
    constexpr const char* kRing = R"({"name": "ring", "metal": "platinum_950", "ops": [
      {"id": "shank", "op": "ring_shank", "size": 6, "width": 2.0, "thickness": 1.6},
      {"id": "head", "op": "head", "on": "shank", "size": 5, "height": 3.0}]})";
    // Three solids that overlap, drawn one by one: no recipe, no stones.
    constexpr const char* kCrossedBars = R"([
      {"command": "box", "corner": [0, 0, 0], "size": [10, 4, 2]},
      {"command": "sphere", "center": [5, 2, 2], "radius": 2},
      {"command": "box", "corner": [3, -3, 0], "size": [4, 10, 2]}])";
    // The shells are the joined castings expected in the file: overlapping metal counts once, so
    // the three crossed bars give 1, while the piece cast in two parts gives 2.
    const struct {
        const char* name;
        const char* text;
        bool recipe;
        std::size_t shells;
    } cases[] = {
        {"paved", kPavedDisc, true, 1},
        {"ring", kRing, true, 1},
        {"parts", kTwoParts, true, 2},
        {"bars", kCrossedBars, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".3dm";
        const fs::path piece = dir / "pieces" / file;
        const fs::path source = recipe(std::string(c.name) + ".json", c.text);
        // Either way ends in a .3dm at the same path. A recipe is built, its file named after the
        // recipe; a list of commands is run by model, which is told the file itself.
        if (c.recipe) {
            ASSERT_EQ(run({"build", source.string(), "-o", (dir / "pieces").string(), "--formats", "3dm"}).status, 0);
        } else {
            ASSERT_EQ(run({"model", "--run", source.string(), "-o", piece.string()}).status, 0);
        }
        ASSERT_TRUE(fs::is_regular_file(piece));

        // The build and the export write an STL of the same name, so each has its own folder; in
        // one folder the second would replace the first and be compared with itself.
        const fs::path built = dir / "built" / c.name;
        const Outcome b = run({"build", piece.string(), "-o", built.string(), "--formats", "stl"});
        EXPECT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(b.err, "");
        // Opened from a .3dm, even the two-part piece gives one STL, with its parts as separate
        // shells inside; the part files come from building the recipe.
        EXPECT_EQ(outputs_of(b), std::vector<std::string>{(built / (std::string(c.name) + ".stl")).string()});
        const fs::path exported = dir / "exported" / (std::string(c.name) + ".stl");
        // A build makes its output folder, but export fails on a path whose folder is not there,
        // so it is made first.
        fs::create_directories(exported.parent_path());
        const Outcome e = run({"export", piece.string(), "--stl", exported.string()});
        ASSERT_EQ(e.status, 0) << e.err;

        // The two are compared by shells, triangles and volume, not byte for byte. The volume may
        // differ by one part in a million, and the check that it is above 0 keeps two empty
        // castings from passing as equal.
        const Casting from_build = casting_of(built / (std::string(c.name) + ".stl"));
        const Casting from_export = casting_of(exported);
        EXPECT_EQ(from_build.shells, c.shells);
        EXPECT_EQ(from_export.shells, c.shells);
        EXPECT_TRUE(from_build.watertight);
        EXPECT_TRUE(from_export.watertight);
        EXPECT_EQ(from_build.triangles, from_export.triangles);
        EXPECT_GT(from_build.volume, 0.0);
        EXPECT_NEAR(from_build.volume, from_export.volume, 1e-6 * from_export.volume);
    }
}

TEST_F(DocCommands, AFailedWriteStopsTheLaterFilesAndLeavesEarlierOnesAlone) {
    const fs::path input = recipe("disc.json", kDisc);
    // A first, good build leaves the files whose fate is checked after the failing one.
    ASSERT_EQ(run({"build", input.string()}).status, 0);
    const fs::path folder = dir / "out";
    const std::string stl = slurp(folder / "disc.stl"), glb = slurp(folder / "disc.glb");
    // A folder where the .3dm goes cannot be replaced by a file.
    fs::remove(folder / "disc.3dm");
    // Writing a file below disc.3dm makes that name a folder that is not empty, so putting the new
    // .3dm in its place must fail. The .3dm is the first output, so the failure comes before the
    // STL and the .glb.
    vorlik_test::writeFile(folder / "disc.3dm" / "keep", "x");
    fs::remove(folder / "disc.stl");
    // A short text takes the casting's place: an STL written again would equal the first build's
    // and go unnoticed, while this text would be gone.
    vorlik_test::writeFile(folder / "disc.stl", "earlier");

    // Nothing was written, so nothing of the earlier build is removed; the
    // failure still fails the command.
    const Outcome o = run({"build", input.string()});
    // Status 1 and an empty outputs list go together: the summary is still printed, but names no
    // file that was not written.
    EXPECT_EQ(o.status, 1);
    // The kernel may say more about the file before it; ours is one line, the last.
    EXPECT_EQ(last_line(o.err).rfind("export: ", 0), 0u) << o.err;
    // The first "export: " must be where the last line starts, so there is no second one. With
    // "note\nexport: x\n", 15 characters long, the last line has 9, and 15 - 9 - 1 = 5 is where
    // the message begins.
    EXPECT_EQ(o.err.find("export: "), o.err.size() - last_line(o.err).size() - 1) << "one message: " << o.err;
    EXPECT_EQ(outputs_of(o), std::vector<std::string>{});
    EXPECT_EQ(slurp(folder / "disc.stl"), "earlier");
    EXPECT_EQ(slurp(folder / "disc.glb"), glb);
    // Shows that the first build had really written a casting, so the failure is not one the
    // recipe would have met anyway.
    EXPECT_FALSE(stl.empty());
}

TEST_F(DocCommands, RendersFollowTheFilesAndABadOptionEndsAfterThem) {
    const fs::path input = recipe("disc.json", kDisc);
    const fs::path folder = dir / "out";
    Outcome o = run({"build", input.string(), "--formats", "3dm", "--render", "top,iso", "--mode", "shaded",
                     "--size", "160x120"});
    // Drawing needs a GPU. Where the machine has none the test is skipped with the program's own
    // words; any other failure goes on to the checks and fails them.
    if (o.err.rfind("render: no GPU", 0) == 0) GTEST_SKIP() << o.err;
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // The pictures come after the model files, one per view in the order asked for, each named
    // after the recipe and its view.
    const std::vector<std::string> expected = {(folder / "disc.3dm").string(), (folder / "disc_top.png").string(),
                                               (folder / "disc_iso.png").string()};
    EXPECT_EQ(outputs_of(o), expected);
    for (const std::string& file : expected) EXPECT_TRUE(fs::exists(file)) << file;

    // The files of the first run would make the checks for disc.3dm and disc_top.png say nothing
    // about the second.
    fs::remove_all(folder);
    o = run({"build", input.string(), "--formats", "3dm", "--render", "top", "--mode", "bogus"});
    // The mode is looked at after the model files are written: the .3dm stays on disk though the
    // command fails, and no summary is printed for it.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("bogus"), std::string::npos) << o.err;
    EXPECT_TRUE(fs::exists(folder / "disc.3dm"));
    EXPECT_FALSE(fs::exists(folder / "disc_top.png"));

    // A view that names nothing is said on standard error; the summary
    // follows with the files only.
    o = run({"build", input.string(), "--formats", "3dm", "--render", "sideways", "--mode", "shaded"});
    // An unknown view does not fail a build, whose main work is the files. The render command,
    // asked for the same view, exits 1.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "render: unknown view sideways\n");
    EXPECT_EQ(outputs_of(o), std::vector<std::string>{(folder / "disc.3dm").string()});
}

TEST_F(DocCommands, RenderWritesOnePicturePerViewAndPrintsThePaths) {
    const fs::path input = recipe("ring.json", kDisc);
    Outcome o = run({"render", input.string(), "-o", dir.string()});
    if (o.err.rfind("render failed: no GPU", 0) == 0) GTEST_SKIP() << o.err;
    ASSERT_EQ(o.status, 0) << o.err;
    // Without --views the pictures are top, front and iso, in this order.
    const std::vector<fs::path> files = {dir / "ring_top.png", dir / "ring_front.png", dir / "ring_iso.png"};
    std::string printed;
    for (const fs::path& file : files) {
        printed += file.string() + "\n";
        const std::string png = slurp(file);
        // The size is read from bytes 16 to 23, so the file must be longer than that before it is
        // indexed.
        ASSERT_GT(png.size(), 24u) << file;
        // The PNG header's size: 1200 x 900.
        const auto be32 = [&](std::size_t at) {
            // Each byte is made unsigned before it is widened: where char is signed, 0xB0 would
            // otherwise turn negative and fill the upper bits. The width 1200 is stored as 0, 0,
            // 4, 176, and 4 * 256 + 176 = 1200.
            return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), 1200u) << file;
        EXPECT_EQ(be32(20), 900u) << file;
    }
    EXPECT_EQ(o.out, printed);

    // One bad view fails the whole command: "top" is a good view, yet no path is printed for it.
    o = run({"render", input.string(), "-o", dir.string(), "--views", "top,sideways", "--mode", "shaded"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "render failed: unknown view sideways\n");
    o = run({"render", input.string(), "--mode", "bogus"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("bogus"), std::string::npos) << o.err;

    // Turntables: a frame count that does not read fails; 0 frames is one.
    o = run({"render", input.string(), "--turntable", "ten"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "bad frame count ten\n");
    // No frames asked for still gives one, numbered 0000 in a folder named after the recipe. With
    // the video turned off, that picture's path is the only line printed.
    o = run({"render", input.string(), "-o", dir.string(), "--turntable", "0", "--video", "none", "--size", "64x64"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, (dir / "ring_turntable" / "ring_0000.png").string() + "\n");
}

TEST_F(DocCommands, RenderOfA3dmReadsItOnceAndFailsAsLoadingItDoes) {
    ASSERT_EQ(run({"build", recipe("disc.json", kDisc).string(), "--formats", "3dm"}).status, 0);
    const fs::path model = dir / "out" / "disc.3dm";
    Outcome o = run({"render", model.string(), "-o", dir.string(), "--views", "top", "--mode", "shaded", "--size",
                     "64x48"});
    if (o.err.rfind("render failed: no GPU", 0) == 0) GTEST_SKIP() << o.err;
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, (dir / "disc_top.png").string() + "\n");
    EXPECT_EQ(o.err, "");

    // A file that does not read: the reader's reason once, then the message,
    // exactly as a command that only loads the file prints them.
    const fs::path not3dm = recipe("plain.3dm", "not a 3dm file");
    const fs::path shouting = recipe("LOUD.3DM", "not a 3dm file either");
    const fs::path missing = dir / "missing.3dm";
    // Wrong content, the same with the extension in capitals, and no file at all: each must be
    // taken for a .3dm and fail in the reader, not be tried as a recipe.
    for (const fs::path& input : {not3dm, shouting, missing}) {
        // report serves as the measure, since it does nothing with the file before loading it; its
        // error text is what the other two commands must repeat exactly.
        const Outcome loaded = run({"report", input.string()});
        ASSERT_EQ(loaded.status, 1) << input;
        for (const char* command : {"render", "compare"}) {
            std::vector<std::string> words = {command, input.string(), "-o", (dir / "pics").string()};
            // The reference picture does not exist either. As the error must equal report's, the
            // model has to be read, and fail, before the picture is missed.
            if (std::string(command) == "compare") words = {command, input.string(), "--reference", "none.png"};
            o = run(words);
            EXPECT_EQ(o.status, 1) << command << " " << input;
            EXPECT_EQ(o.out, "") << command << " " << input;
            EXPECT_EQ(o.err, loaded.err) << command << " " << input;
            EXPECT_EQ(last_line(o.err), "could not read .3dm file: " + input.string()) << command;
        }
    }
    // The output folder must not be made for a model that could not be loaded.
    EXPECT_FALSE(fs::exists(dir / "pics"));
}

// A render never decodes the production mesh it does not draw: damage
// inside it leaves the picture as it was, while a command that reads the
// whole file still fails on it as before.
TEST_F(DocCommands, RenderDrawsAFileWhoseHiddenProductionMeshIsDamaged) {
    ASSERT_EQ(run({"build", recipe("disc.json", kDisc).string(), "--formats", "3dm"}).status, 0);
    const fs::path model = dir / "out" / "disc.3dm";
    // The same words are run before and after the damage, so a change in the picture could come
    // from the file alone.
    const std::vector<std::string> render = {"render", model.string(), "-o", (dir / "pics").string(), "--views",
                                             "iso", "--mode", "shaded", "--size", "96x72"};
    Outcome o = run(render);
    if (o.err.rfind("render failed: no GPU", 0) == 0) GTEST_SKIP() << o.err;
    ASSERT_EQ(o.status, 0) << o.err;
    const auto bytes = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string before = bytes(dir / "pics" / "disc_iso.png");
    ASSERT_FALSE(before.empty());

    // The production mesh's first flag before its faces says a chunk
    // follows: read as one, the bytes after it run past the record.
    gw::Read3dmOptions options;
    // Asks the reader to leave objects on the "Production" layer undecoded, which gives their
    // place in the file. An object whose layer is not found is read as usual.
    options.leaveMeshUnread = [](const gw::Model3dm& m, const gw::ObjectAttributes& a) {
        const gw::Layer* layer = m.layer(a.layerIndex);
        return layer && layer->name == "Production";
    };
    gw::Model3dm read;
    std::string error;
    ASSERT_TRUE(gw::read3dm(model.string(), read, error, nullptr, options)) << error;
    std::size_t at = 0;
    // An undecoded object keeps the offset of its data in the file; the others fail the cast and
    // are passed over. If none was left unread, at stays 0 and the next check ends the test.
    for (const auto& object : read.objects())
        if (const auto* unread = dynamic_cast<const gw::UnreadGeometry*>(object->geometry.get())) at = unread->dataOffset;
    ASSERT_GT(at, 0u);
    {
        // Opened for reading and writing, the file keeps its content. One byte, 169 past the start
        // of the mesh's data, is replaced, so the length and the other objects stay as they were.
        // The block closes the stream, so the byte is on disk before the program reads it.
        std::fstream file(model, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(at + 12 + 1 + 8 + 80 + 64 + 4));
        file.put(1);
    }
    // Proves that the damage is real: without this, an untouched mesh would also let the picture
    // below come out the same.
    const Outcome loaded = run({"report", model.string()});
    EXPECT_EQ(loaded.status, 1);
    EXPECT_EQ(last_line(loaded.err), "could not read .3dm file: " + model.string());
    EXPECT_NE(loaded.err.find("is damaged: ON_Mesh"), std::string::npos) << loaded.err;

    // Removes the earlier picture, so the one compared below must come from the damaged file.
    fs::remove_all(dir / "pics");
    o = run(render);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, (dir / "pics" / "disc_iso.png").string() + "\n");
    // Compared inside EXPECT_TRUE, so a difference does not print two whole pictures as text.
    EXPECT_TRUE(bytes(dir / "pics" / "disc_iso.png") == before);
}

TEST_F(DocCommands, CompareMeasuresTheModelAgainstADrawnPicture) {
    // A black disc of radius 100 px on white: the 10 mm disc at 0.05 mm a pixel.
    std::vector<std::uint8_t> px(400 * 400 * 4, 255);
    // The buffer starts as opaque white, four bytes a pixel. Inside the circle the three colours
    // go to 0 and the fourth byte, the opacity, stays 255. Squared distances keep the test in
    // whole numbers.
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            if ((x - 200) * (x - 200) + (y - 200) * (y - 200) <= 100 * 100)
                for (int c = 0; c < 3; ++c) px[(std::size_t(y) * 400 + x) * 4 + c] = 0;
    auto png = vorlik_render::still::encode_png(px, 400, 400);
    ASSERT_TRUE(png.ok());
    const fs::path picture = dir / "disc.png";
    std::string error;
    ASSERT_TRUE(gw::writeFileReplacing(
        picture.string(), std::string(png.value().begin(), png.value().end()), error)) << error;
    const fs::path input = recipe("disc.json", kDisc);
    // The origin is the pixel of the picture where the model's origin lies: "200,200" is the
    // centre of the drawn disc. The other options stay the same, so the two runs differ in this
    // shift alone.
    const auto compare = [&](const std::string& origin) {
        return run({"compare", input.string(), "--reference", picture.string(), "--view", "top", "--mm_per_px",
                    "0.05", "--origin", origin, "-o", (dir / "sheet.png").string()});
    };
    Outcome o = compare("200,200");
    if (o.err.rfind("render failed: no GPU", 0) == 0) GTEST_SKIP() << o.err;
    ASSERT_EQ(o.status, 0) << o.err;
    json result = json::parse(o.out);
    // The discs are the same, but a drawn edge does not fall on the same pixels as the circle
    // computed above, so a little less than full overlap is allowed.
    EXPECT_GT(result["overlap"].get<double>(), 0.97) << o.out;
    EXPECT_TRUE(fs::exists(dir / "sheet.png"));
    // The model's origin 1 mm (20 px) off: two discs of radius 100 px whose
    // centres are 20 px apart share 27,400 px², 87 % of either and 77 % of
    // the two together; 12.7 % of each lies outside the other.
    o = compare("220,200");
    ASSERT_EQ(o.status, 0) << o.err;
    result = json::parse(o.out);
    // Overlap is the shared area over the area of both together. Each disc has 31,416 px², and
    // about 27,423 are shared, so together they cover 62,832 - 27,423 = 35,409, and 27,423 /
    // 35,409 = 0.774. What is left over is 3,993 px², 12.7 % of either disc.
    EXPECT_NEAR(result["overlap"].get<double>(), 0.774, 0.02) << o.out;
    EXPECT_NEAR(result["model_only_pct"].get<double>(), 12.7, 3) << o.out;
    EXPECT_NEAR(result["reference_only_pct"].get<double>(), 12.7, 3) << o.out;
}

TEST(RenderTurntable, WordsReadAsTheTurnAsksThem) {
    // The frame count is held between 1 and 1440 and may carry a plus sign; a frame rate that does
    // not read falls back to 24. A turn uses the first view only, but the commas inside
    // "az:10,el:5,roll:3" belong to that view. An empty --views gives "iso", while leaving it out
    // gives the slanted default.
    struct Case {
        std::vector<std::string> words;
        std::string frames;
        std::uint32_t count, fps;
        std::string view, video;
    } cases[] = {
        {{}, "0", 1, 24, "az:30,el:25", "auto"},
        {{}, "2000", 1440, 24, "az:30,el:25", "auto"},
        {{}, "+36", 36, 24, "az:30,el:25", "auto"},
        {{"--views", "front,top", "--fps", "x"}, "36", 36, 24, "front", "auto"},
        {{"--views", "", "--fps", "12", "--video", "GIF"}, "8", 8, 12, "iso", "GIF"},
        {{"--views", "az:10,el:5,roll:3,top"}, "4", 4, 24, "az:10,el:5,roll:3", "auto"},
    };
    for (const Case& c : cases) {
        const auto turn = vorlik::turntable_request(vorlik::read_args(c.words), c.frames);
        ASSERT_TRUE(turn.ok()) << c.frames;
        EXPECT_EQ(turn.value().frames, c.count) << c.frames;
        EXPECT_EQ(turn.value().fps, c.fps) << c.frames;
        EXPECT_EQ(turn.value().view, c.view) << c.frames;
        EXPECT_EQ(turn.value().video, c.video) << c.frames;
    }
    // Zero and 2000 are numbers and are brought into range, but these are refused: a word, a
    // negative count, 4294967296, which is one more than 32 bits can hold, and nothing at all. The
    // message repeats the text as given.
    for (const std::string bad : {"ten", "-1", "4294967296", ""})
        EXPECT_EQ(vorlik::turntable_request(vorlik::read_args({}), bad).error().message, "bad frame count " + bad);
}

TEST_F(DocCommands, InputsThatCannotBeLoadedFailWithStatusOne) {
    const fs::path missing = dir / "missing.json";
    const fs::path broken = recipe("broken.JSON", "{");
    const fs::path not3dm = recipe("plain.3dm", "not a 3dm file");
    // The four commands share these failures: status 1, nothing on standard output, the reason on
    // standard error. A file that is not there is named with its path in front; the extension in
    // capitals must still be read as a recipe.
    for (const char* command : {"build", "report", "validate", "export"}) {
        Outcome o = run({command, missing.string()});
        EXPECT_EQ(o.status, 1) << command;
        EXPECT_EQ(o.out, "") << command;
        EXPECT_EQ(o.err.rfind(missing.string() + ": ", 0), 0u) << command << ": " << o.err;

        o = run({command, broken.string()});
        EXPECT_EQ(o.status, 1) << command;
        EXPECT_EQ(o.out, "") << command;
        const json result = json::parse(o.err, nullptr, false);
        // A broken recipe is answered with a JSON result on standard error. Whether it is an
        // object is asked first, because text that did not parse gives a value without keys.
        EXPECT_TRUE(result.is_object() && result["ok"] == false) << command << ": " << o.err;

        o = run({command, not3dm.string()});
        EXPECT_EQ(o.status, 1) << command;
        EXPECT_EQ(o.out, "") << command;
        EXPECT_FALSE(o.err.empty()) << command;
    }
}

TEST_F(DocCommands, ReportAndValidateExitZeroWhateverTheChecksSay) {
    // The recipe whose checks fail makes build exit 2; these two commands only tell what they
    // found, so a script must read "ok" and not the status.
    const fs::path input = recipe("loose.json", kLoose);
    const Outcome report = run({"report", input.string()});
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_TRUE(json::parse(report.out, nullptr, false).is_object()) << report.out;
    const Outcome validate = run({"validate", input.string()});
    EXPECT_EQ(validate.status, 0) << validate.err;
    EXPECT_EQ(json::parse(validate.out)["ok"], false);
    // Parsing the answer and printing it again must give the same bytes, which holds the two-blank
    // indent, the sorted keys and the single line feed at the end.
    EXPECT_EQ(validate.out, json::parse(validate.out).dump(2) + "\n");
}

TEST_F(DocCommands, PartNamesCannotLeaveTheOutputFolder) {
    const fs::path input = recipe("a/evil.json", kUnsafeParts);
    const Outcome o = run({"build", input.string(), "--formats", "stl"});
    EXPECT_EQ(o.status, 0) << o.err;
    const fs::path folder = dir / "a" / "out";
    // Each part's name is made fit for a file before it is joined to the path: "../up" becomes
    // ".__up", and both the control character and the slash in the second name become "_".
    EXPECT_EQ(outputs_of(o), (std::vector<std::string>{(folder / "evil.stl").string(),
                                                        (folder / "evil_part1_.__up.stl").string(),
                                                        (folder / "evil_part2_a_b_c.stl").string()}));
    // The walk starts two folders above "out", so an STL that had climbed one or two levels would
    // be found and fail the check on its folder.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".stl") {
            EXPECT_EQ(entry.path().parent_path(), folder) << entry.path();
        }
}

TEST_F(DocCommands, ExportWritesThe3dmFirstAndPrintsEachPath) {
    const fs::path input = recipe("disc.json", kDisc);
    const fs::path a3dm = dir / "a.3dm", aglb = dir / "a.glb";
    // The .glb is asked for first, but the files are written and printed in the command's own
    // order, the .3dm before the .glb.
    Outcome o = run({"export", input.string(), "--glb", aglb.string(), "--3dm", a3dm.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, a3dm.string() + "\n" + aglb.string() + "\n");

    // Export with no file asked for does nothing, says nothing and succeeds.
    o = run({"export", input.string()});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");

    // Written from an opened .3dm, the casting is joined by the editable
    // model: no note says it is the metal as it stands.
    const fs::path stl = dir / "b.stl";
    o = run({"export", a3dm.string(), "--stl", stl.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, stl.string() + "\n");
    EXPECT_EQ(o.err, "");
    // A binary STL has 84 bytes before its first triangle, so a larger file holds at least one.
    EXPECT_TRUE(fs::file_size(stl) > 84);
}

TEST_F(DocCommands, ExportReadsTheVersionOrFallsBackToTheDefault) {
    const fs::path input = recipe("disc.json", kDisc);
    // The header carries ten times the version: "5" gives 50. The whole word must read as a whole
    // number with at most one plus sign; "+-6", "6.0", a letter or an empty value give 80, and the
    // export still succeeds without a word about it.
    const struct {
        const char* version;
        const char* header;
    } cases[] = {{"x", "80"}, {"+6", "60"}, {"5", "50"}, {"+-6", "80"}, {"6.0", "80"}, {"", "80"}};
    for (const auto& c : cases) {
        // Each case writes over the file of the one before, so export must replace what is there,
        // or the header read next would be an older one.
        const fs::path file = dir / "v.3dm";
        const Outcome o = run({"export", input.string(), "--3dm", file.string(), "--version", c.version});
        EXPECT_EQ(o.status, 0) << c.version << ": " << o.err;
        EXPECT_EQ(header_version(file), c.header) << c.version;
    }
}

TEST_F(DocCommands, ExportStopsAtTheFirstFailure) {
    const fs::path input = recipe("disc.json", kDisc);
    const fs::path glb = dir / "later.glb";
    // Export does not make the folders "no/such", so the .3dm fails. As it comes first, the .glb
    // must be neither written nor printed, though its own path is good.
    const Outcome o =
        run({"export", input.string(), "--3dm", (dir / "no" / "such" / "a.3dm").string(), "--glb", glb.string()});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(last_line(o.err).rfind("export failed: ", 0), 0u) << o.err;
    EXPECT_FALSE(fs::exists(glb));
}

TEST_F(DocCommands, RoundtripPrintsTheKernelsAnswerAndExitsZero) {
    ASSERT_EQ(run({"build", recipe("disc.json", kDisc).string(), "--formats", "3dm"}).status, 0);
    const std::string in = (dir / "out" / "disc.3dm").string();
    const std::string out = (dir / "rt.3dm").string();
    // The version is an optional third word, read as export reads its own: "+5" gives 50, and a
    // word that is no number or a missing one gives 80. The answer's written_version is what is
    // compared.
    const struct {
        std::vector<std::string> words;
        int written;
    } cases[] = {
        {{"roundtrip", in, out, "7"}, 70},
        {{"roundtrip", in, out, "+5"}, 50},
        {{"roundtrip", in, out, "seven"}, 80},
        {{"roundtrip", in, out}, 80},
    };
    for (const auto& c : cases) {
        const Outcome o = run(c.words);
        EXPECT_EQ(o.status, 0) << o.err;
        const json result = json::parse(o.out);
        EXPECT_EQ(o.out, result.dump(2) + "\n");
        EXPECT_EQ(result["written_version"], c.written) << c.words.back();
    }
    // Even an input that is not there exits 0: the failure is told by "ok" in the printed answer
    // alone, so callers must look there.
    const Outcome o = run({"roundtrip", (dir / "none.3dm").string(), out});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(json::parse(o.out)["ok"], false);
}

// The outputs line goes in after the first opening brace of the printed value, on one line and
// with its strings escaped. An empty object is opened up for it, a number is returned as printed,
// and in an array the line keeps its two blanks and so stands further left than the key after it.
TEST(AddingOutputs, PutsOutputsFirstAndKeepsTheRestAsPrinted) {
    const struct {
        json value;
        std::vector<std::string> outputs;
        const char* text;
    } cases[] = {
        {json::object(), {}, "{\n  \"outputs\": []\n}"},
        {json::object(), {"o/a.3dm"}, "{\n  \"outputs\": [\"o/a.3dm\"]\n}"},
        {json{{"z", 1}, {"a", json::array()}}, {"x", "y\"z"},
         "{\n  \"outputs\": [\"x\",\"y\\\"z\"],\n  \"a\": [],\n  \"z\": 1\n}"},
        {json(3), {"x"}, "3"},
        {json::array({json{{"k", 1}}}), {"x"}, "[\n  {\n  \"outputs\": [\"x\"],\n    \"k\": 1\n  }\n]"},
    };
    for (const auto& c : cases) EXPECT_EQ(vorlik::adding_outputs(c.value, c.outputs), c.text) << c.value.dump();
}

TEST(SafeFilePart, KeepsNamesInsideOneFileName) {
    // Slashes of both kinds, control characters and the byte 0x7f become "_", and so does the
    // second of two dots: "../up" gives ".__up". A single dot and letters beyond ASCII stay. The
    // name with a zero byte is given its length, or it would end at "n".
    const struct {
        std::string name;
        std::string safe;
    } cases[] = {
        {"head", "head"},          {"Zoë ring", "Zoë ring"}, {"../up", ".__up"},   {"..", "._"},
        {"a/b\\c", "a_b_c"},       {"tab\there", "tab_here"}, {std::string("n\0l", 3), "n_l"},
        {"del\x7f", "del_"},       {"v1.2", "v1.2"},          {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(vorlik::safe_file_part(c.name), c.safe) << c.name;
    const std::string long_name(300, 'e');
    // The limit is counted in bytes, not characters, and leaves room for the recipe's name, the
    // part number and the extension around it.
    EXPECT_LE(vorlik::safe_file_part(long_name).size(), 100u);
    // Cut on a character boundary, never inside one.
    std::string accents;
    // Each "é" takes two bytes, so the text has 160 and must be shortened; an odd number of bytes
    // left over would mean that the last letter was cut in half.
    for (int i = 0; i < 80; ++i) accents += "é";
    const std::string cut = vorlik::safe_file_part(accents);
    EXPECT_EQ(cut.size() % 2, 0u);
}

}  // namespace
