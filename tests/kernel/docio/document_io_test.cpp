/*
 * Exercises open3dm and save3dm against real files on disk. A test asks for a scratch folder,
 * builds a small Model3dm, writes it there with write3dm, then opens it as a Document and checks
 * its fields, the error text or the bytes left behind. Versions come in two forms: the writer
 * takes a single digit such as 6, while a document reports 60. The helpers use EXPECT, so a failed
 * write does not stop a test; the ASSERT on the opened document does that.
 */
#include "kernel/docio/document_io.h"

#include <gtest/gtest.h>

#include "kernel/threedm/codec.h"
#include "tests/kernel/docio/fixtures.h"

namespace gw {
namespace {

using test::addLayer;
using test::addObject;

// A model with one meshed brep on Metal, written at `version`.
std::string writeModelFile(const std::string& folder, const std::string& name, int version,
                           void (*tweak)(Model3dm&) = nullptr) {
    Model3dm model;
    // The twin-layer test at the end relies on this name being "Metal".
    const int layer = addLayer(model, "Metal");
    addObject(model, test::brepWithFaces(2, 2), layer, "band");
    // Runs just before the write, so a tweak finds the layer and the brep already in place. As a
    // plain function pointer it accepts a lambda only if that captures nothing.
    if (tweak) tweak(model);
    const std::string path = folder + "/" + name;
    std::string error;
    EXPECT_TRUE(write3dm(model, path, error, version)) << error;
    return path;
}

// Reads the file again with read3dm, so the version comes from the saved bytes and not from the
// Document still held in memory.
int versionOnDisk(const std::string& path) {
    Model3dm model;
    std::string error;
    EXPECT_TRUE(read3dm(path, model, error)) << error;
    return model.archiveVersion;
}

TEST(DocumentIo, OpenFillsTheDocument) {
    const std::string folder = test::scratchFolder("open");
    const std::string path = writeModelFile(folder, "ring.3dm", 6);
    std::string error;
    const std::unique_ptr<Document> doc = open3dm(path, error);
    ASSERT_TRUE(doc) << error;
    EXPECT_EQ(doc->sourcePath, path);
    EXPECT_EQ(doc->fileVersion, 60);
    EXPECT_FALSE(doc->built);
    // No recipe was stored in this file, so the metal is the default alloy.
    EXPECT_EQ(doc->metal, "14k_yellow");
    ASSERT_EQ(doc->batches.size(), 1u);
    // Both brep faces carry a 12-triangle box and end up in one batch: 2 * 12 = 24.
    EXPECT_EQ(doc->batches[0].mesh.triangleCount(), 24u);
}

TEST(DocumentIo, UnreadableFileGivesTheMessage) {
    const std::string folder = test::scratchFolder("unreadable");
    const std::string notThreeDm = folder + "/notes.3dm";
    test::writeBytes(notThreeDm, "plain text, not a model");
    // A file that does not exist and one that holds something else must give the same message,
    // differing only in the path.
    for (const std::string& path : {folder + "/missing.3dm", notThreeDm}) {
        std::string error;
        EXPECT_EQ(open3dm(path, error), nullptr);
        EXPECT_EQ(error, "could not read .3dm file: " + path);
    }
}

TEST(DocumentIo, StoredRecipeNamesTheAlloy) {
    struct Case {
        const char* vorlikRecipe;  // "" leaves the key out
        const char* gondwinRecipe;
        const char* expected;
    };
    // The first row shows gondwin.recipe used alone, the second vorlik.recipe winning over it. In
    // the rest the metal is unknown, a number, absent, inside an array, or the text is not JSON:
    // each falls back to 14k_yellow and the file still opens.
    const Case cases[] = {
        {"", R"({"metal": "14k_white"})", "14k_white"},
        {R"({"metal": "18k_rose"})", R"({"metal": "14k_white"})", "18k_rose"},
        {R"({"metal": "unobtainium"})", "", "14k_yellow"},
        {R"({"metal": 14})", "", "14k_yellow"},
        {R"({"ops": []})", "", "14k_yellow"},
        {R"(["14k_white"])", "", "14k_yellow"},
        {"{not json", "", "14k_yellow"},
    };
    const std::string folder = test::scratchFolder("alloy");
    int n = 0;
    for (const Case& c : cases) {
        Model3dm model;
        model.documentUserStrings.set("vorlik.recipe", c.vorlikRecipe);
        model.documentUserStrings.set("gondwin.recipe", c.gondwinRecipe);
        const std::string path = folder + "/" + std::to_string(n++) + ".3dm";
        std::string error;
        ASSERT_TRUE(write3dm(model, path, error, 8)) << error;
        const std::unique_ptr<Document> doc = open3dm(path, error);
        ASSERT_TRUE(doc) << error;
        EXPECT_EQ(doc->metal, c.expected) << c.vorlikRecipe << " / " << c.gondwinRecipe;
    }
}

TEST(DocumentIo, SaveChoosesTheVersion) {
    struct Case {
        int fileVersion;  // of the opened file; 0: a built document
        int requested;
        int written;
    };
    // A request of 7 or 70 means 70. With 0, -3, 9 or 49 an opened document keeps its own version,
    // so a 70 file asked for 49 stays 70. A built document has no file version: 0 gives 80, and 5
    // gives 50.
    const Case cases[] = {
        {80, 7, 70}, {80, 70, 70}, {80, 9, 80}, {50, 0, 50}, {60, 0, 60}, {60, -3, 60}, {70, 49, 70},
        {0, 0, 80},  {0, 5, 50},
    };
    const std::string folder = test::scratchFolder("save_versions");
    for (const Case& c : cases) {
        std::unique_ptr<Document> doc;
        std::string error;
        if (c.fileVersion == 0) {
            // There is no file behind a built document, so the model that open3dm would supply is
            // made by hand, empty.
            doc = std::make_unique<Document>();
            doc->model = std::make_unique<Model3dm>();
            doc->built = true;
        } else {
            // The helper takes the single-digit form, so 80 / 10 passes 8. in.3dm is overwritten
            // on each pass.
            doc = open3dm(writeModelFile(folder, "in.3dm", c.fileVersion / 10), error);
            ASSERT_TRUE(doc) << error;
        }
        const std::string out = folder + "/out.3dm";
        ASSERT_TRUE(save3dm(*doc, out, c.requested, error)) << error;
        EXPECT_EQ(versionOnDisk(out), c.written) << c.fileVersion << " asked " << c.requested;
    }
}

TEST(DocumentIo, FailedSaveKeepsTheOldFile) {
    const std::string folder = test::scratchFolder("failed_save");
    const std::string path = writeModelFile(folder, "keep.3dm", 8);
    const std::string before = test::readBytes(path);
    std::string error;
    const std::unique_ptr<Document> doc = open3dm(path, error);
    ASSERT_TRUE(doc) << error;
    // Version 90 is passed on unchanged, and the writer refuses it.
    EXPECT_FALSE(save3dm(*doc, path, 90, error));
    // rfind with position 0 can match only at the very start, so this tests for a prefix and lets
    // the message carry more text after it.
    EXPECT_EQ(error.rfind("write failed: unsupported 3dm version 90", 0), 0u) << error;
    // Compared inside EXPECT_TRUE, so a mismatch does not print two binary files into the log.
    EXPECT_TRUE(test::readBytes(path) == before);
    EXPECT_FALSE(save3dm(*doc, folder + "/no/such/folder/x.3dm", 8, error));
    EXPECT_EQ(error, "write failed: cannot write " + folder + "/no/such/folder/x.3dm: No such file or directory");
}

TEST(DocumentIo, SavingOverTheSourceKeepsItReadable) {
    const std::string folder = test::scratchFolder("save_over_source");
    const std::string path = writeModelFile(folder, "same.3dm", 7);
    std::string error;
    const std::unique_ptr<Document> doc = open3dm(path, error);
    ASSERT_TRUE(doc) << error;
    // The target is the file the document was opened from, and 0 keeps its version, hence the 70
    // below.
    ASSERT_TRUE(save3dm(*doc, path, 0, error)) << error;
    const std::unique_ptr<Document> again = open3dm(path, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->fileVersion, 70);
    EXPECT_EQ(again->model->objectCount(), 1u);
}

// The reader's remarks are diagnostics: standard output carries results only.
TEST(DocumentIo, ReaderRemarksStayOffStandardOutput) {
    const std::string folder = test::scratchFolder("remarks");
    // Two sibling layers with one name: the reader renames one and says so.
    const std::string path = writeModelFile(folder, "twins.3dm", 8, [](Model3dm& model) {
        const int twin = addLayer(model, "Twin");
        // Renaming after the add leaves two top-level layers both called "Metal".
        model.layer(twin)->name = "Metal";
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string error;
    const std::unique_ptr<Document> doc = open3dm(path, error);
    // A failed open is captured too, since it must keep standard output just as empty.
    const std::unique_ptr<Document> missing = open3dm(folder + "/missing.3dm", error);
    // Both captures end before the ASSERT below, which could leave the test early with the streams
    // still redirected.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(doc);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("twins.3dm"), std::string::npos) << err;
}

}  // namespace
}  // namespace gw
