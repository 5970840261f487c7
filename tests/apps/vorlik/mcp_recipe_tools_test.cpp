/*
 * Runs the recipe, picture and template tools inside the test process: a test makes a Server,
 * passes a tool name and JSON arguments to call, and checks the returned content, the isError flag
 * and the files left on disk. The fixture gives each test its own temporary folder and removes it
 * afterwards. Text answers are flattened to one string for comparison, while pictures are decoded
 * from base64 just far enough to read their size. Exact messages are compared, so a change of
 * wording in the server shows up here.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "apps/vorlik/mcp_server.h"
#include "tests/apps/vorlik/run_program.h"

namespace vorlik::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Cast as two parts: a base and a star tier on posts.
const char* const kStarRecipe = R"({
  "name": "star on posts", "metal": "silver_925",
  "ops": [
    {"id": "disc", "op": "shape", "type": "circle", "width": 22},
    {"id": "base", "op": "tier", "profile": "disc", "thickness": 1.5},
    {"id": "star", "op": "shape", "type": "star", "width": 16, "sides": 5, "inner_ratio": 0.5, "corner_radius": 0.6},
    {"id": "top", "op": "tier", "profile": "star", "on": "base", "thickness": 1.2, "mount": "posts",
     "standoff": 0.8, "post_diameter": 1.0}
  ]
})";

const char* const kDiscRecipe =
    R"({"name": "disc", "metal": "silver_925", "ops": [{"id": "d", "op": "shape", "type": "circle", "width": 10},
        {"id": "t", "op": "tier", "profile": "d", "thickness": 1.0}]})";

class McpRecipeTools : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test builds its paths on an
    // empty dir_.
    void SetUp() override {
        dir_ = vorlik_test::makeTempFolder("vorlik_mcp_tools");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Ends each text item with a bar, so one comparison checks the wording, the order and the
    // number of text items: one item "a" gives "a|", two give "a|b|". Pictures add nothing.
    std::string texts(const json& result) {
        std::string all;
        for (const json& item : result["content"])
            if (item["type"] == "text") all += item["text"].get<std::string>() + "|";
        return all;
    }

    fs::path dir_;
};

// Gathers six bits per character and puts out a byte as soon as eight are there. "TQ==" gives 19
// and 16, the bits 010011 010000: the first eight are 0x4d, 'M', and the four left over are
// dropped.
std::string decode64(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        int d = -1;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+')
            d = 62;
        else if (c == '/')
            d = 63;
        // Padding and characters outside the alphabet add no bits, so malformed text is passed
        // over without a report.
        if (d < 0) continue;
        // Old bits fall off the top of the unsigned value; at most the lowest 12 are still needed
        // at this point.
        value = (value << 6) | unsigned(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((value >> bits) & 0xff));
        }
    }
    return out;
}

// The PNG's width and height from its header.
std::pair<unsigned, unsigned> png_size(const json& image) {
    const std::string png = decode64(image["data"]);
    // The 24 bytes cover the eight-byte signature, the length and type of the first chunk, and the
    // two size fields. Anything else gives {0, 0}, which equals no size expected in these tests.
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    // PNG numbers are big-endian. The cast to uint8_t keeps a byte above 0x7f from being
    // sign-extended where char is signed.
    const auto be32 = [&](std::size_t at) {
        return (unsigned(std::uint8_t(png[at])) << 24) | (unsigned(std::uint8_t(png[at + 1])) << 16) |
               (unsigned(std::uint8_t(png[at + 2])) << 8) | unsigned(std::uint8_t(png[at + 3]));
    };
    return {be32(16), be32(20)};
}

TEST_F(McpRecipeTools, UnknownNamesAndSessionToolsAnswerAsToolErrors) {
    Server server;
    // Names must match in full and in case. "template_list" belongs here only while
    // VORLIK_TEMPLATE_TOOLS is not "1" in the environment of the test run.
    for (const char* name : {"Vorlik_ops", "vorlik_op", "", "template_list"})
        EXPECT_EQ(
            server.call(name, json::object()),
            (json{{"content", {{{"text", "unknown tool " + std::string(name)}, {"type", "text"}}}}, {"isError", true}}))
            << name;
    EXPECT_EQ(texts(server.call("model_anything", json::object())), "unknown tool model_anything|");
}

TEST_F(McpRecipeTools, BuildFromRecipePathWritesNamedFilesPartsFirst) {
    vorlik_test::writeFile(dir_ / "d" / "s.json", kStarRecipe);
    Server server;
    // Neither out_dir nor name is given, so the files go to vorlik_out beside the recipe and take
    // the recipe file's stem "s", not the name "star on posts" inside it.
    const json result = server.call(
        "vorlik_build",
        json{{"recipe_path", (dir_ / "d" / "s.json").string()}, {"image_size", 10}, {"views", "iso, x, top"}});
    ASSERT_EQ(result["isError"], false) << result.dump(2).substr(0, 2000);
    const fs::path out = dir_ / "d" / "vorlik_out";
    const std::string text = result["content"][0]["text"];
    // Checked on the raw text, because parsing would lose the indentation and the fact that
    // outputs is the first key.
    ASSERT_TRUE(text.starts_with("{\n  \"outputs\": [")) << text.substr(0, 300);
    const json value = json::parse(text);
    // JSON arrays compare in order, so this fixes the part files ahead of the STL of the whole.
    // The recipe copy is written too but is not listed among the outputs, hence its own check.
    const json expected_outputs = {(out / "s.3dm").string(), (out / "s_part1_base.stl").string(),
                                   (out / "s_part2_top.stl").string(), (out / "s.stl").string(),
                                   (out / "s.glb").string()};
    EXPECT_EQ(value["outputs"], expected_outputs);
    EXPECT_TRUE(fs::is_regular_file(out / "s.recipe.json"));
    for (const json& path : expected_outputs) EXPECT_TRUE(fs::is_regular_file(path.get<std::string>())) << path;

    // Pictures 64 x 48; a view that is no view gives its message in its place.
    const json& content = result["content"];
    // One summary, a label and a picture for iso, a lone message for x, then a label and a picture
    // for top: 1 + 2 + 1 + 2 = 6.
    ASSERT_EQ(content.size(), 6u) << texts(result);
    EXPECT_EQ(content[1]["text"], "view: iso");
    // The requested width of 10 is raised to the minimum of 64, and the height is three quarters
    // of that.
    EXPECT_EQ(png_size(content[2]), (std::pair<unsigned, unsigned>{64, 48}));
    EXPECT_EQ(content[3]["text"], "unknown view x");
    EXPECT_EQ(content[4]["text"], "view: top");
    EXPECT_EQ(png_size(content[5]), (std::pair<unsigned, unsigned>{64, 48}));
}

TEST_F(McpRecipeTools, BuildNamesBecomeSafeFileNames) {
    Server server;
    const json result = server.call("vorlik_build", json{{"recipe", kDiscRecipe},
                                                         {"out_dir", (dir_ / "o").string()},
                                                         {"name", "../../escape"},
                                                         {"formats", {"glb", "obj"}},
                                                         {"views", json::array()}});
    ASSERT_EQ(result["isError"], false) << texts(result);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "o")) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // In the name each ".." has become "._" and each "/" has become "_", so "../../escape" is one
    // plain file name. The format "obj" leaves no file and does not fail the build.
    EXPECT_EQ(names, (std::vector<std::string>{".__.__escape.glb", ".__.__escape.recipe.json"}));
    // Joined unchanged to dir_/o, the name would climb two levels and land beside dir_.
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.glb"));
}

TEST_F(McpRecipeTools, BuildRefusesWhatIsNoRecipe) {
    Server server;
    // Text that does not parse and JSON that is not an object share one message; a missing file is
    // reported with its path.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::object(), "give either recipe or recipe_path|"},
        {json{{"recipe", "not json"}}, "recipe is not a JSON object|"},
        {json{{"recipe", json::array()}}, "recipe is not a JSON object|"},
        {json{{"recipe_path", (dir_ / "missing.json").string()}},
         "cannot read " + (dir_ / "missing.json").string() + "|"},
    };
    for (const auto& [args, message] : cases) EXPECT_EQ(texts(server.call("vorlik_build", args)), message) << args;
    // A FIFO would block the one thread: refused without being opened.
    const fs::path fifo = dir_ / "pipe.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(texts(server.call("vorlik_build", json{{"recipe_path", fifo.string()}})),
              fifo.string() + ": not a regular file|");
    EXPECT_EQ(texts(server.call("vorlik_report", json{{"path", fifo.string()}})),
              fifo.string() + ": not a regular file|");
    // Opening a FIFO with no writer for plain reading would not return at all; the bound also
    // catches a wait that ends by itself.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 5.0);
}

TEST_F(McpRecipeTools, ExportPassesOnlyA32BitVersion) {
    vorlik_test::writeFile(dir_ / "disc.json", kDiscRecipe);
    Server server;
    // Exports the disc with the given version and returns the eight characters after the first 24
    // bytes of the file, where the version stands right-aligned: 5 reads as six spaces and "50".
    const auto header = [&](const json& version) {
        const fs::path out = dir_ / "out.3dm";
        json args{{"path", (dir_ / "disc.json").string()}, {"format", "3dm"}, {"out", out.string()}};
        if (!version.is_null()) args["version"] = version;
        const json result = server.call("vorlik_export", args);
        EXPECT_EQ(texts(result), "wrote " + out.string() + "|");
        return vorlik_test::slurp(out).substr(24, 8);
    };
    EXPECT_EQ(header(5), "      50");
    // Cut to 32 bits, this number would become 5 and give "50". Getting "80", as the string "5"
    // does below, shows that such values are left aside and the default is used.
    EXPECT_EQ(header((std::uint64_t{1} << 32) + 5), "      80");
    EXPECT_EQ(header("5"), "      80");
    // Format names are matched with their case, so "STL" is not "stl".
    EXPECT_EQ(texts(server.call("vorlik_export",
                                json{{"path", (dir_ / "disc.json").string()}, {"format", "STL"}, {"out", "x"}})),
              "unknown format STL|");
    EXPECT_EQ(texts(server.call("vorlik_export", json{{"path", "p"}, {"format", "stl"}})),
              "path, format and out are required|");
}

TEST_F(McpRecipeTools, RenderReadsOptionsBeforeTheFile) {
    Server server;
    // A missing path is reported ahead of the bad mode.
    EXPECT_EQ(texts(server.call("vorlik_render", json{{"mode", "ink"}})), "path required|");
    // The file does not exist either, so getting the message about the mode proves that the
    // options are checked before the file is opened.
    EXPECT_EQ(texts(server.call("vorlik_render", json{{"path", "/no/such.3dm"}, {"mode", "ink"}})),
              "unknown display mode ink (shaded, rendered, wireframe or xray)|");
}

TEST_F(McpRecipeTools, RendererThatCannotStartIsAskedOnce) {
    vorlik_test::writeFile(dir_ / "disc.json", kDiscRecipe);
    int attempts = 0;
    // The server takes a function that makes its renderer. This one fails and counts its calls,
    // and the counter is declared first so that it outlives the server holding a reference to it.
    Server server([&]() -> vorlik_engine::Result<vorlik_render::Renderer> {
        ++attempts;
        return vorlik_engine::Error{"no GPU adapter: none here"};
    });
    for (int i = 0; i < 2; ++i) {
        // The whole result is compared, so an isError key would fail the test: a picture that
        // cannot be drawn is told in text, not reported as a tool error.
        const json result = server.call("vorlik_render", json{{"path", (dir_ / "disc.json").string()}});
        EXPECT_EQ(
            result,
            (json{{"content", {{{"text", "(rendering unavailable: no GPU adapter: none here)"}, {"type", "text"}}}}}));
    }
    const json built = server.call("vorlik_build", json{{"recipe", kDiscRecipe}, {"out_dir", (dir_ / "o").string()}});
    // The files need no renderer, so the build succeeds and the message stands last, in place of
    // the pictures.
    EXPECT_EQ(built["isError"], false);
    EXPECT_EQ(built["content"].back()["text"], "(rendering unavailable: no GPU adapter: none here)");
    // Two renders and one build share the first failure; the function is not called again.
    EXPECT_EQ(attempts, 1);
}

TEST_F(McpRecipeTools, StoneMapNeedsStonesOrASession) {
    Server server;
    EXPECT_EQ(texts(server.call("stone_map", json{{"session", "never"}})),
              "no stones: give `stones` (a plan's) or build in a session first|");
    // Asking for a session that does not exist must not create it.
    EXPECT_TRUE(server.sessions().empty());
    const json drawn =
        server.call("stone_map", json{{"stones", {{{"at", {0, 0, 0}}, {"normal", {0, 0, 1}}, {"size", 1.5}}}},
                                      {"tile", 100},
                                      {"views", {"top"}}});
    ASSERT_EQ(drawn["content"].size(), 2u) << texts(drawn);
    // A tile of 100 with one view yields a picture of 200 by 200, which is the second content
    // item.
    EXPECT_EQ(png_size(drawn["content"][1]), (std::pair<unsigned, unsigned>{200, 200}));
    // There are no stones here either, so the message shows that the views are checked first.
    EXPECT_EQ(texts(server.call("stone_map", json{{"stones", nullptr}, {"views", {"up"}}})),
              "no view up (top, bottom, front, back, right, left)|");
}

TEST_F(McpRecipeTools, TemplateToolsRunOnlyWhenOn) {
    vorlik_test::writeFile(dir_ / "templates" / "band.json", R"({"name": "Band Ring",
      "params": {"width": {"default": 6, "min": 2, "max": 10}},
      "steps": [{"command": "ring", "width": "=width"}]})");
    const char* old_dir = std::getenv("VORLIK_TEMPLATES");
    // Copied before setenv, which may invalidate the pointer that getenv returned. An empty
    // optional means the variable was not set.
    const std::optional<std::string> kept_dir = old_dir ? std::optional<std::string>(old_dir) : std::nullopt;
    setenv("VORLIK_TEMPLATES", (dir_ / "templates").c_str(), 1);
    unsetenv("VORLIK_TEMPLATE_TOOLS");
    Server server;
    EXPECT_EQ(texts(server.call("template_list", json::object())), "unknown tool template_list|");

    // The server already exists, so the answer that follows proves the switch is read at each call
    // and not when the server is made.
    setenv("VORLIK_TEMPLATE_TOOLS", "1", 1);
    const json listed = server.call("template_list", json::object());
    EXPECT_EQ(listed["isError"], false);
    const json value = json::parse(listed["content"][0]["text"].get<std::string>());
    ASSERT_EQ(value["templates"].size(), 1u);
    EXPECT_EQ(value["templates"][0]["name"], "Band Ring");

    EXPECT_EQ(texts(server.call("template_build", json::object())),
              "give `template` (a name, or a template file's path)|");
    // The template is found by its file name "band", although it calls itself "Band Ring". The dry
    // run returns the commands with "=width" replaced by the given 4.
    const json dry =
        server.call("template_build", json{{"template", "band"}, {"params", {{"width", 4}}}, {"dry_run", true}});
    EXPECT_EQ(json::parse(dry["content"][0]["text"].get<std::string>()),
              (json{{"ok", true}, {"values", {{"width", 4}}}, {"commands", {{{"command", "ring"}, {"width", 4}}}}}));
    // 40 is above the parameter's maximum of 10; the 15 characters compared are the prefix that
    // names the template.
    EXPECT_EQ(
        texts(server.call("template_build", json{{"template", "band"}, {"params", {{"width", 40}}}})).substr(0, 15),
        "template band: ");
    // Not a dry run: the batch goes to the session's model through model_command.
    const json ran = server.call("template_build", json{{"template", "band"}, {"dry_run", "true"}});
    EXPECT_EQ(ran["content"][0]["text"], "template Band Ring with {\"width\":6}");
    EXPECT_TRUE(server.sessions().count("default"));

    unsetenv("VORLIK_TEMPLATE_TOOLS");
    if (kept_dir)
        setenv("VORLIK_TEMPLATES", kept_dir->c_str(), 1);
    else
        unsetenv("VORLIK_TEMPLATES");
}

TEST_F(McpRecipeTools, GuideAndOpsAnswerPlainText) {
    Server server;
    const json guide = server.call("vorlik_guide", json::object());
    // Plain results carry no isError key at all, unlike those of the build, which say false.
    EXPECT_FALSE(guide.contains("isError"));
    EXPECT_EQ(guide["content"].size(), 1u);
    const json ops = server.call("vorlik_ops", json{{"ops", "tier"}});
    const json reference = json::parse(ops["content"][0]["text"].get<std::string>());
    EXPECT_TRUE(reference["ops"].contains("tier")) << reference.dump().substr(0, 300);
}

}  // namespace
}  // namespace vorlik::mcp
