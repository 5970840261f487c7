// Template folders and files: where they are looked for, what a listing
// shows, and what finding and reading a template answer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/vorlik/template_files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
namespace t = vorlik::templates;

// A fresh folder per test, named as VORLIK_TEMPLATES for the test's life.
class TemplateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("VORLIK_TEST_TMP");
        // The process id and the test's name give a folder that test processes running side by
        // side do not share.
        root_ = fs::path(tmp ? tmp : fs::temp_directory_path().string()) /
                ("templates_" + std::to_string(getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same name may have left, as stray files would
        // change the listings.
        fs::remove_all(root_);
        // The template folder lies one level below root_, so files placed in root_ itself are
        // outside it.
        fs::create_directories(root_ / "dir");
        dir_ = root_ / "dir";
        setenv("VORLIK_TEMPLATES", dir_.c_str(), 1);
        old_ = fs::current_path();
    }
    void TearDown() override {
        // A test may have moved into root_. The old working folder is restored before root_ is
        // deleted, or the next test would start in a folder that no longer exists.
        fs::current_path(old_);
        unsetenv("VORLIK_TEMPLATES");
        fs::remove_all(root_);
    }
    // Creates missing parent folders first, so a test can write straight into a subfolder. The
    // stream closes at the end of its statement, and the file can be read at once.
    void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path root_, dir_, old_;
};

std::vector<std::string> names() {
    std::vector<std::string> out;
    // A template without a name gets a marker here, so it still shows where it was placed in the
    // order.
    for (const json& item : t::list()) out.push_back(item.value("name", std::string("(none)")));
    return out;
}

// Success comes back as "found" and the path, so one comparison covers both outcomes.
std::string find_failure(const std::string& name) {
    const auto found = t::find(name);
    return found.ok() ? "found " + found.value().first.string() : found.error().message;
}

TEST_F(TemplateFiles, FolderFromTheEnvironmentIsOnePathAsSet) {
    fs::create_directories(root_ / "a:b");
    // The variable is read again on every call to dirs(), so a test can change it halfway through.
    setenv("VORLIK_TEMPLATES", (root_ / "a:b").c_str(), 1);
    ASSERT_FALSE(t::dirs().empty());
    EXPECT_EQ(t::dirs().front(), root_ / "a:b");
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    // A colon does not separate folders. The two paths together name one folder that does not
    // exist, so the list is empty although a and b both do. A missing path and a plain file are
    // left out as well.
    setenv("VORLIK_TEMPLATES", ((root_ / "a").string() + ":" + (root_ / "b").string()).c_str(), 1);
    EXPECT_TRUE(t::dirs().empty());
    setenv("VORLIK_TEMPLATES", (root_ / "missing").c_str(), 1);
    EXPECT_TRUE(t::dirs().empty());
    write(root_ / "file", "x");
    setenv("VORLIK_TEMPLATES", (root_ / "file").c_str(), 1);
    EXPECT_TRUE(t::dirs().empty());
}

TEST_F(TemplateFiles, NoFoldersAtAll) {
    unsetenv("VORLIK_TEMPLATES");
    EXPECT_TRUE(t::dirs().empty());
    EXPECT_TRUE(t::list().empty());
    EXPECT_EQ(find_failure("ring"), "no template ring (there are: none)");
}

TEST_F(TemplateFiles, ListingOrderAndWhatItShows) {
    // Entries are ordered by the template's name, not the file's: Zed comes from b.json and is
    // listed after Same from c.json.
    write(dir_ / "b.json", R"({"name": "Zed", "steps": [{}, {}], "derived": {"x": 1}, "extra": 1})");
    write(dir_ / "a.json",
          R"({"name": "Alpha", "family": "band", "technique": "t", "use_when": "u", "learned_from": "l",
              "transfers": ["x"], "params": {"w": {"default": 1, "unit": "mm"}}, "steps": []})");
    write(dir_ / "c.json", R"({"name": "Same", "steps": [{"command": "first"}]})");
    write(dir_ / "d.json", R"({"name": "Same", "steps": []})");
    write(dir_ / "nameless.json", R"({"steps": [{}]})");
    // The extension is compared with its case, so this one is not listed.
    write(dir_ / "ring.JSON", R"({"name": "Upper", "steps": []})");
    // From here on nothing is listed: wrong shapes, broken JSON, a file in a subfolder, a folder
    // and a pipe are passed over without an error.
    write(dir_ / "array.json", R"([1])");
    write(dir_ / "object_steps.json", R"({"name": "Bad", "steps": {}})");
    write(dir_ / "broken.json", R"({"name": )");
    write(dir_ / "sub" / "inner.json", R"({"name": "Inner", "steps": []})");
    fs::create_directories(dir_ / "folder.json");
    ASSERT_EQ(mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);  // would block a plain read forever

    // The nameless one is placed by its file name, which sorts after the
    // capitals byte by byte.
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Same", "Zed", "(none)"}));
    const std::vector<json> items = t::list();
    // `steps` is reduced to its count and params are shown whole. Members a listing does not show,
    // such as derived and extra, are dropped, as the entry for Zed proves.
    EXPECT_EQ(items[0].dump(),
              R"({"family":"band","learned_from":"l","name":"Alpha","params":{"w":{"default":1,"unit":"mm"}},)"
              R"("steps":0,"technique":"t","transfers":["x"],"use_when":"u"})");
    EXPECT_EQ(items[1]["steps"], 1);  // c.json comes before d.json
    EXPECT_EQ(items[2].dump(), R"({"name":"Zed","steps":2})");
    EXPECT_EQ(items[3].dump(), R"({"steps":1})");

    // The names offered leave out the template that has none.
    EXPECT_EQ(find_failure("nothing"), "no template nothing (there are: Alpha, Same, Zed)");
    // Listing does not descend into subfolders, but a name with a slash still reaches a file
    // there.
    EXPECT_EQ(find_failure("sub/inner"), "found " + (dir_ / "sub/inner.json").string());
    const std::string steps_message = ": a template needs `steps` (an array of model commands)";
    // What the listing passes over silently gets an exact message when it is asked for by name.
    EXPECT_EQ(find_failure("array"), (dir_ / "array.json").string() + steps_message);
    EXPECT_EQ(find_failure("object_steps"), (dir_ / "object_steps.json").string() + steps_message);
    // Compared up to the parser's error type, because the wording after it is the JSON library's.
    EXPECT_EQ(find_failure("broken").rfind((dir_ / "broken.json").string() + ": [json.exception.parse_error", 0), 0u);
    EXPECT_EQ(find_failure("folder"), (dir_ / "folder.json").string() + ": Is a directory");
    EXPECT_EQ(find_failure("pipe"), (dir_ / "pipe.json").string() + ": not a regular file");
}

TEST_F(TemplateFiles, FindingByPathAndByName) {
    write(root_ / "work" / "my.json", R"({"name": "Mine", "steps": []})");
    write(dir_ / "my.json.json", R"({"name": "Doubled", "steps": []})");
    fs::current_path(root_ / "work");
    // Taken relative to the working folder, and the path is returned as it was given, not made
    // absolute.
    const auto direct = t::find("./my.json");
    ASSERT_TRUE(direct.ok()) << direct.error().message;
    EXPECT_EQ(direct.value().first, fs::path("./my.json"));
    EXPECT_EQ(direct.value().second["name"], "Mine");

    // There is no my.json in root_, so the name is looked up in the template folder, where .json
    // is added to it and my.json.json matches.
    fs::current_path(root_);
    const auto by_name = t::find("my.json");
    ASSERT_TRUE(by_name.ok()) << by_name.error().message;
    EXPECT_EQ(by_name.value().second["name"], "Doubled");

    const auto absolute = t::find((root_ / "work" / "my.json").string());
    ASSERT_TRUE(absolute.ok());
    EXPECT_EQ(absolute.value().second["name"], "Mine");
    EXPECT_EQ(find_failure("./missing.json"), "no template ./missing.json (there are: Doubled)");
}

// Names are joined to the template folders; one that climbs out of them
// must not read files elsewhere on the machine.
TEST_F(TemplateFiles, NamesStayInsideTheFolders) {
    write(root_ / "outside.json", R"({"name": "Outside", "steps": []})");
    write(dir_ / "inside.json", R"({"name": "Inside", "steps": []})");
    const std::string none = " (there are: Inside)";
    // outside.json does exist one level above the template folder, so the first three names would
    // reach a real file if they were simply joined. Joining an absolute path with fs::path
    // discards the folder in front of it. The answer is the same as for an unknown name and does
    // not reveal that a file is there.
    for (const std::string& name : {std::string("../outside"), (root_ / "outside").string(), std::string("sub/../../outside"),
                                     std::string("/etc/passwd")}) {
        EXPECT_EQ(find_failure(name), "no template " + name + none);
    }
    EXPECT_EQ(find_failure("inside"), "found " + (dir_ / "inside.json").string());
}

TEST_F(TemplateFiles, ReadingMessages) {
    EXPECT_EQ(t::read(root_ / "none.json").error().message, (root_ / "none.json").string() + ": No such file or directory");
    // 300 arrays inside the outer object go past the limit of 256 levels.
    write(dir_ / "deep.json", "{\"steps\": [], \"x\": " + std::string(300, '[') + std::string(300, ']') + "}");
    EXPECT_EQ(t::read(dir_ / "deep.json").error().message,
              (dir_ / "deep.json").string() + ": the JSON is nested more than 256 levels deep");
    // The brackets stand inside a string and do not count as nesting. The string ends with an
    // escaped quote, so the depth count must also follow backslashes to see where the text stops.
    write(dir_ / "brackets_in_text.json", "{\"steps\": [], \"x\": \"" + std::string(300, '[') + "\\\"\"}");
    EXPECT_TRUE(t::read(dir_ / "brackets_in_text.json").ok());
}

}  // namespace
