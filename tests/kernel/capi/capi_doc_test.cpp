// The C interface end to end: a recipe built, reported, checked, saved,
// reopened and exported, as the front end drives it.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/kernel/capi/capi_fixture.h"

namespace gw::capi_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, which
// then fails the callers' size or prefix checks.
std::string fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the shared disc recipe and owns the handle until the end of the test. A null report
// becomes "<NULL>" in takeText, which is not JSON, so the parse throws and the test fails. The
// handle itself can still be null, so tests assert it before use.
struct Built {
    gw_doc* h = nullptr;
    json result;
    Built() {
        char* report = nullptr;
        h = gw_doc_build_recipe(kDiscRecipe, ".", &report);
        result = json::parse(takeText(report));
    }
    ~Built() { gw_doc_free(h); }
};

TEST(CapiLibrary, VersionIsOneStaticText) {
    EXPECT_STREQ(gw_version(), "0.1.0");
    // Compares the pointers, not the characters: both calls must return the same storage. The text
    // is not the caller's, so it does not go through takeText, which would free it.
    EXPECT_EQ(gw_version(), gw_version());
}

TEST(CapiLibrary, OpsSchemaIsIndentedJson) {
    const std::string text = takeText(gw_ops_schema_json());
    const json schema = json::parse(text);
    EXPECT_TRUE(schema.is_object());
    EXPECT_FALSE(schema.empty());
    // Parsing discards the layout, so the two-space indent is looked for in the raw text.
    EXPECT_NE(text.find("{\n  \""), std::string::npos);
}

TEST(CapiBuild, TextThatIsNotJsonGivesNoDocumentButAResult) {
    // Malformed, empty and cut-off text all count as invalid JSON. An empty object is different:
    // it does give a document, as AnEmptyRecipeShowsNothing checks.
    for (const char* bad : {"{not json", "", "[1,"}) {
        SCOPED_TRACE(bad);
        char* report = nullptr;
        EXPECT_EQ(gw_doc_build_recipe(bad, "", &report), nullptr);
        const json result = json::parse(takeText(report));
        EXPECT_EQ(result.at("ok"), false);
        ASSERT_EQ(result.at("errors").size(), 1u);
        // rfind with position 0 tests for a prefix, which leaves the rest of the message, the
        // parser's own words, free to vary.
        EXPECT_EQ(result["errors"][0].at("error").get<std::string>().rfind("recipe is not valid JSON: ", 0), 0u);
    }
}

TEST(CapiBuild, ShapeAndTierBuildADocument) {
    Built b;
    ASSERT_NE(b.h, nullptr) << b.result.dump(2);
    EXPECT_EQ(b.result.at("build_ok"), true) << b.result.dump(2);
    for (const char* key : {"ok", "errors", "warnings", "log", "report", "validation", "build_ms"})
        EXPECT_TRUE(b.result.contains(key)) << key;

    // The report is the document's, indented; the build result carries the same.
    const std::string text = takeText(gw_doc_report_json(b.h));
    EXPECT_NE(text.find("\n  \""), std::string::npos);
    const json report = json::parse(text);
    EXPECT_EQ(report.at("source"), "recipe");
    // Both sides are parsed values, so indentation and key order play no part.
    EXPECT_EQ(report, b.result.at("report"));

    // The stored checks, as the build made them.
    const json validation = json::parse(takeText(gw_doc_validate_json(b.h)));
    EXPECT_EQ(validation, b.result.at("validation"));
    EXPECT_TRUE(validation.contains("checks"));

    // Parts come in recipe order. The count is asserted first so that the names are only read at
    // indices that exist.
    ASSERT_EQ(gw_doc_part_count(b.h), 2);
    EXPECT_STREQ(gw_doc_part_name(b.h, 0), "slab");
    EXPECT_STREQ(gw_doc_part_name(b.h, 1), "top");
}

TEST(CapiBuild, BatchViewsAndBoxShowTheSlab) {
    Built b;
    ASSERT_NE(b.h, nullptr);
    const int n = gw_doc_batch_count(b.h);
    ASSERT_GE(n, 1);
    gw_batch_view v{};
    ASSERT_EQ(gw_doc_get_batch(b.h, 0, &v), 1);
    EXPECT_EQ(v.kind, 0);
    EXPECT_GT(v.vertex_count, 0);
    EXPECT_GT(v.index_count, 0);
    EXPECT_EQ(v.index_count % 3, 0);
    EXPECT_EQ(v.instance_count, 1);
    ASSERT_NE(v.normals, nullptr);
    ASSERT_NE(v.name, nullptr);
    // An index equal to vertex_count would already read past the vertices.
    for (int k = 0; k < v.index_count; ++k) EXPECT_LT(v.indices[k], static_cast<uint32_t>(v.vertex_count));

    double box[6];
    ASSERT_EQ(gw_doc_bbox(b.h, box), 1);
    // The box is the three minima followed by the three maxima. The 10 mm circle is centred on the
    // origin, hence -5 to 5 in x and y.
    EXPECT_NEAR(box[0], -5, 0.05);
    EXPECT_NEAR(box[1], -5, 0.05);
    EXPECT_NEAR(box[3], 5, 0.05);
    EXPECT_NEAR(box[4], 5, 0.05);
    // 2 mm slab, 2 mm standoff, 1.5 mm top.
    EXPECT_NEAR(box[5] - box[2], 5.5, 1e-6);
}

TEST(CapiBuild, AnEmptyRecipeShowsNothing) {
    char* report = nullptr;
    gw_doc* h = gw_doc_build_recipe("{}", "", &report);
    const json result = json::parse(takeText(report));
    // A recipe that is valid JSON but builds nothing still returns a handle, which has to be
    // freed; only build_ok says that it failed.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(result.at("build_ok"), false);
    EXPECT_EQ(gw_doc_batch_count(h), 0);
    // The nines show that the call writes zeros even when it returns 0 for an empty document.
    double box[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(gw_doc_bbox(h, box), 0);
    for (double v : box) EXPECT_EQ(v, 0.0);
    gw_doc_free(h);
}

TEST(CapiFiles, SaveReopenAndRoundTrip) {
    const fs::path dir = tempFolder("save_reopen");
    const std::string path = (dir / "disc.3dm").string();
    Built b;
    ASSERT_NE(b.h, nullptr);

    // The address is only a non-null marker to compare with and is never read through.
    char* err = reinterpret_cast<char*>(&b);  // success leaves it as it was
    ASSERT_EQ(gw_doc_save_3dm(b.h, path.c_str(), 0, &err), 1);
    EXPECT_EQ(err, reinterpret_cast<char*>(&b));

    // Drop the marker before the next call: takeText would otherwise try to free it if the open
    // failed.
    err = nullptr;
    gw_doc* opened = gw_doc_open_3dm(path.c_str(), &err);
    ASSERT_NE(opened, nullptr) << takeText(err);
    EXPECT_GE(gw_doc_batch_count(opened), 1);

    const json report = json::parse(takeText(gw_doc_report_json(opened)));
    // The source is the path for an opened file, where a built document says "recipe".
    EXPECT_EQ(report.at("source"), path);
    // The save above passed version 0 and the file reads back as 80; the round trip below asks for
    // 7 and gets 70.
    EXPECT_EQ(report.at("file_version"), 80);

    // An opened file is checked anew: the file's own four checks, then the
    // casting rows the same file gives opened as a model.
    const json validation = json::parse(takeText(gw_doc_validate_json(opened)));
    const json& rows = validation.at("checks");
    const char* own[] = {"open_polysurfaces", "open_meshes", "invalid_breps", "overlapping_stones"};
    // More than four rows are needed, both for the indexing below and so that at least one casting
    // row is compared.
    ASSERT_GT(rows.size(), 4u) << validation.dump(2);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i].at("check"), own[i]) << i;
    gw_model* model = gw_model_open(path.c_str(), &err);
    ASSERT_NE(model, nullptr) << takeText(err);
    const json cast = json::parse(takeText(gw_model_command(model, R"({"command": "checks"})")));
    gw_model_free(model);
    ASSERT_EQ(cast.at("ok"), true) << cast.dump(2);
    // Takes the model's rows without the four file checks. What is left must match the document's
    // rows from the fifth on, in the same order.
    json casting = json::array();
    for (const json& row : cast.at("checks"))
        if (std::find(std::begin(own), std::end(own), row.at("check").get<std::string>()) == std::end(own))
            casting.push_back(row);
    EXPECT_EQ(json(std::vector<json>(rows.begin() + 4, rows.end())), casting);
    EXPECT_EQ(validation.at("ok"), true) << validation.dump(2);

    double built[6], reopened[6];
    ASSERT_EQ(gw_doc_bbox(b.h, built), 1);
    ASSERT_EQ(gw_doc_bbox(opened, reopened), 1);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(built[k], reopened[k], 1e-3) << k;
    gw_doc_free(opened);

    const std::string copy = (dir / "copy.3dm").string();
    const json trip = json::parse(takeText(gw_roundtrip_3dm(path.c_str(), copy.c_str(), 7)));
    EXPECT_EQ(trip.at("source_version"), 80);
    EXPECT_EQ(trip.at("written_version"), 70);
    EXPECT_EQ(trip.at("ok"), true) << trip.dump(2);
}

TEST(CapiFiles, MissingFileIsNamedInTheMessage) {
    const std::string path = (tempFolder("missing") / "nothing.3dm").string();
    char* err = nullptr;
    // The folder was just emptied by tempFolder, so the file cannot exist.
    EXPECT_EQ(gw_doc_open_3dm(path.c_str(), &err), nullptr);
    EXPECT_EQ(takeText(err), "could not read .3dm file: " + path);
}

TEST(CapiFiles, ExportStlGlbAndParts) {
    const fs::path dir = tempFolder("export");
    Built b;
    ASSERT_NE(b.h, nullptr);
    char* err = nullptr;

    const fs::path stl = dir / "disc.stl";
    ASSERT_EQ(gw_doc_export_stl(b.h, stl.c_str(), &err), 1) << takeText(err);
    const std::string bytes = fileBytes(stl);
    // A binary STL has an 80-byte header, a 4-byte triangle count and 50 bytes for each triangle,
    // so 12 triangles would make 684 bytes. The size is asserted first because the count is read
    // from offset 80.
    ASSERT_GE(bytes.size(), 84u);
    uint32_t triangles = 0;
    // memcpy avoids a misaligned read; the count is little-endian in the file and is taken here in
    // host order.
    std::memcpy(&triangles, bytes.data() + 80, 4);
    EXPECT_GT(triangles, 0u);
    EXPECT_EQ(bytes.size(), 84u + 50u * triangles);

    const fs::path glb = dir / "disc.glb";
    ASSERT_EQ(gw_doc_export_glb(b.h, glb.c_str(), &err), 1) << takeText(err);
    // A binary glTF file starts with these four characters.
    EXPECT_EQ(fileBytes(glb).substr(0, 4), "glTF");

    const fs::path part = dir / "part0.stl";
    ASSERT_EQ(gw_doc_export_part_stl(b.h, 0, part.c_str(), &err), 1) << takeText(err);
    // Room for the header, the count and at least one triangle.
    EXPECT_GE(fileBytes(part).size(), 84u + 50u);
}

TEST(CapiFiles, AFailedSaveReportsTheWriterMessage) {
    Built b;
    ASSERT_NE(b.h, nullptr);
    // The parent folders are never created, so the writer fails on opening the file. The system's
    // error text is part of the expected message.
    const std::string path = (tempFolder("failed_save") / "no" / "such" / "folder.3dm").string();
    char* err = nullptr;
    EXPECT_EQ(gw_doc_save_3dm(b.h, path.c_str(), 0, &err), 0);
    EXPECT_EQ(takeText(err), "write failed: cannot write " + path + ": No such file or directory");
}

}  // namespace
}  // namespace gw::capi_test
