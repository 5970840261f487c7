/*
 * Drives the server's model tools against fake windows and checks both ends: the request lines a
 * window received and the content the agent gets back. A window is found through the info file
 * that announce writes to the folder named by VORLIK_BRIDGE_DIR, so it has to be announced before
 * model_attach. From then on the tool calls of that session go to the window, until it is detached
 * or lost. The script below supplies the window's replies, and the fixture keeps the waiting times
 * short.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "apps/vorlik/attach.h"
#include "apps/vorlik/mcp_server.h"
#include "tests/apps/vorlik/run_program.h"
#include "tests/bridge/fake_window.h"

namespace vorlik::mcp {
namespace {

using nlohmann::json;
using vorlik_test::FakeWindow;
namespace fs = std::filesystem;

// A one-pixel PNG in base64.
const char* const kPixel =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Reads the first content item, which holds the answer as JSON text. Parsing throws on plain text,
// so answers in words are read with texts instead.
json value_of(const json& result) { return json::parse(result["content"][0]["text"].get<std::string>()); }

// Puts a bar after each text item, so a comparison also shows where one item ends and whether
// another follows.
std::string texts(const json& result) {
    std::string all;
    for (const json& item : result["content"])
        if (item["type"] == "text") all += item["text"].get<std::string>() + "|";
    return all;
}

// The window answers as a document would: its state, the commands, and
// pictures for every view asked.
FakeWindow::Reply window_script(const json& r) {
    // The reply depends on the method alone, except for the list command, so one script serves
    // most of the tests. A method without a case of its own gets its parameters back as "echo".
    const std::string method = r.value("method", "");
    const json& p = r["params"];
    if (method == "state") return FakeWindow::ok_reply(r, json{{"ok", true}, {"title", "Ring"}, {"selected", {"a"}}});
    if (method == "render") {
        json pictures = json::array();
        for (const json& v : p["views"]) pictures.push_back(json{{"view", v}, {"data", v == "bad" ? "%%%" : kPixel}});
        return FakeWindow::ok_reply(r, json{{"images", pictures}});
    }
    if (method == "compare") return FakeWindow::ok_reply(r, json{{"comparison", {{"iou", 0.9}}}, {"png", kPixel}});
    // This answer has no "png", unlike the one for compare. ForwardedTools relies on that to see
    // how an overlay without a usable picture is told to the agent.
    if (method == "overlay") return FakeWindow::ok_reply(r, json{{"overlay", {{"n", 1}}}});
    // The order of the checks matters: a batch has no "command" key, and value() throws on
    // anything that isn't an object.
    if (method == "command" && p.contains("command") && p["command"].is_object() &&
        p["command"].value("command", "") == "list") {
        // 400 objects make the answer long enough to be shortened, with a hint on how to ask the
        // list command for less.
        json objects = json::array();
        for (int i = 0; i < 400; ++i) objects.push_back(json{{"id", "o" + std::to_string(i)}, {"type", "curve"}});
        return FakeWindow::ok_reply(r, json{{"ok", true}, {"objects", objects}});
    }
    if (method == "close") return {"", true};
    return FakeWindow::ok_reply(r, json{{"ok", true}, {"echo", p}});
}

// Sets up the discovery folder and the time limits. Both belong to the whole process, so TearDown
// has to put them back for the tests that follow.
class McpAttach : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vorlik_test::makeTempFolder("vorlik_attach");
        ASSERT_FALSE(dir_.empty());
        // The bridge folder lies inside the temporary one, so the server sees only the windows
        // announced by the test and no real one on the machine.
        setenv("VORLIK_BRIDGE_DIR", (dir_ / "bridge").c_str(), 1);
        // Short limits of 200 ms, 500 ms and 2 s keep the tests that lose a window from waiting
        // long.
        vorlik_bridge::limits() = vorlik_bridge::Limits{std::chrono::milliseconds(200), std::chrono::milliseconds(500),
                                                        std::chrono::milliseconds(2000)};
    }
    void TearDown() override {
        unsetenv("VORLIK_BRIDGE_DIR");
        vorlik_bridge::limits() = vorlik_bridge::Limits{};
        fs::remove_all(dir_);
    }
    // Writes the file by which the server finds a window. The port is that of the fake window, but
    // the pid is whatever the test chooses and needn't belong to it. The token is a word that is
    // easy to search for in answers, where it must not turn up.
    void announce(const FakeWindow& w, std::uint32_t pid, const char* title, std::uint64_t started) {
        FakeWindow::write_info(dir_ / "bridge", std::to_string(pid) + ".json",
                               json{{"pid", pid}, {"port", w.port()}, {"token", "T0KEN"}, {"title", title},
                                    {"started", started}});
    }
    // The last request line the window got, as JSON.
    static json last(FakeWindow& w) { return json::parse(w.lines().back()); }
    fs::path dir_;
};

TEST_F(McpAttach, AttachAndDetach) {
    Server server;
    // Nothing has been announced yet, so attaching fails and must leave no entry behind for the
    // session.
    const json none = server.model_tool("model_attach", json::object());
    EXPECT_EQ(none["isError"], true);
    // The raw string needs the delimiter x because the message ends in a bracket followed by a
    // quote, which would close a plain one. The library sorts object keys, so the dumped text is
    // stable.
    EXPECT_EQ(value_of(none).dump(),
              R"x({"error":"no Vorlik window is running (start the app, then attach again)","ok":false,"windows":[]})x");
    EXPECT_TRUE(server.attached().empty());
    EXPECT_EQ(server.model_tool("model_select", json::object())["isError"], true);

    FakeWindow older(window_script), newer(window_script);
    announce(older, 4711, "old", 1);
    announce(newer, static_cast<std::uint32_t>(getppid()), "new", 2);
    // The app is given as a number and not as text, and "new" is expected all the same, so 4711
    // doesn't pick the older window here. Both windows are still listed.
    const json attached = server.model_tool("model_attach", json{{"app", 4711}});
    const json v = value_of(attached);
    EXPECT_EQ(v["attached"]["title"], "new");
    // The selection is part of the window's state, but the answer to attaching leaves it out;
    // model_state brings it below.
    EXPECT_FALSE(v.contains("selected"));
    EXPECT_EQ(v["windows"].size(), 2u);
    EXPECT_EQ(v["session"], "default");
    EXPECT_EQ(attached.dump().find("T0KEN"), std::string::npos);
    // The first line a window gets is the hello with its token. The token goes to the window only
    // and, as checked above, not into the answer for the agent.
    EXPECT_EQ(newer.lines()[0], R"({"id":1,"jsonrpc":"2.0","method":"hello","params":{"protocol":1,"token":"T0KEN"}})");
    const json state = value_of(server.model_tool("model_state", json::object()));
    EXPECT_EQ(state["selected"], json::array({"a"}));
    EXPECT_EQ(value_of(server.model_tool("model_detach", json::object()))["ok"], true);
    // The first detach removed the session's link, so a second one is an error and not a silent
    // success.
    const json twice = server.model_tool("model_detach", json::object());
    EXPECT_EQ(twice["isError"], true);
    EXPECT_EQ(value_of(twice)["error"], "this session is not attached");
}

TEST_F(McpAttach, ForwardedTools) {
    FakeWindow w(window_script);
    announce(w, static_cast<std::uint32_t>(getppid()), "Ring", 1);
    Server server;
    server.model_tool("model_attach", json{{"session", "s"}});
    const json s{{"session", "s"}};
    // Adds the session name to each call. Without it a call would go to the session "default",
    // which is not attached in this test.
    auto with = [&](json extra) {
        json a = s;
        a.update(extra);
        return a;
    };
    // 48 is the length of the text compared, so the rest of the message may change freely.
    EXPECT_EQ(texts(server.model_tool("model_new", s)).substr(0, 48), "this session is attached to a Vorlik window: the");
    // Counts the requests before model_open: on an attached session it must neither reach the
    // window nor open a file session under the same name.
    const std::size_t sent = w.lines().size();
    server.model_tool("model_open", with({{"path", "x.3dm"}}));
    EXPECT_EQ(w.lines().size(), sent);
    EXPECT_FALSE(server.sessions().count("s"));
    // Zero is passed on as it is. A negative number, a fraction and null all become one step.
    const std::vector<std::pair<json, std::uint64_t>> steps = {{0, 0}, {-2, 1}, {1.5, 1}, {nullptr, 1}};
    for (const auto& [given, expected] : steps) {
        server.model_tool("model_undo", with({{"steps", given}}));
        EXPECT_EQ(last(w)["params"], json({{"steps", expected}})) << given;
    }
    // The "$1" in the second command must arrive as written; the server doesn't replace it.
    server.model_tool("model_command", with({{"batch", json::array({{{"command", "point"}}, {{"command", "move"}, {"ids", "$1"}}})},
                                             {"group", "g"}}));
    EXPECT_EQ(last(w)["params"]["batch"][1]["ids"], "$1");
    EXPECT_EQ(last(w)["params"]["group"], "g");
    // The command comes as JSON text. The window's script knows the list command only as an
    // object, so the long list shows that the text was parsed before it was sent.
    const json listed = value_of(server.model_tool("model_command", with({{"command", R"({"command":"list"})"}})));
    EXPECT_NE(listed.dump().find("the list command with"), std::string::npos);
    // A number is neither a name nor a list of names, so the ids count as missing and the agent is
    // told where to find some.
    EXPECT_EQ(texts(server.model_tool("model_info", with({{"ids", 5}}))),
              "ids required (object ids from model_list, model_state or a command's result)|");
    // A follow-up render with views null asks for the viewport.
    const json drawn = server.model_tool("model_command", with({{"command", {{"command", "point"}}}, {"views", nullptr}}));
    // The last request is the render that follows the command and not the command itself, with the
    // default width of 640.
    EXPECT_EQ(last(w)["params"], json({{"views", {"viewport"}}, {"width", 640}}));
    EXPECT_EQ(drawn["content"].size(), 3u);
    // Compare sends five arguments, the overlay all of them.
    server.model_tool("model_compare", with({{"reference", "r.png"}, {"view", "top"}, {"crop", {1, 2, 3, 4}},
                                             {"threshold", 9}, {"background", "grid"}, {"mm_per_px", 0.1},
                                             {"ignore", json::array()}}));
    EXPECT_EQ(last(w)["params"].size(), 5u);
    // The session name is among these arguments and goes to the window with the rest.
    const json overlay_args = with({{"reference", "r.png"}, {"mm_per_px", 0.1}});
    const json overlay = server.model_tool("picture_overlay", overlay_args);
    EXPECT_EQ(last(w)["params"], overlay_args);
    EXPECT_EQ(overlay["content"].size(), 3u);
    // A picture that can't be read doesn't make the call an error: the numbers still arrive, and a
    // text item says what is wrong with the picture.
    EXPECT_FALSE(overlay.contains("isError"));
    EXPECT_EQ(overlay["content"][2]["text"], "overlay: the window's picture is not valid base64");
    // The token never appears in what the agent gets.
    EXPECT_EQ(value_of(server.model_tool("model_state", s)).dump().find("T0KEN"), std::string::npos);
}

TEST_F(McpAttach, StatesThatAreNoObject) {
    // Counts the state requests, so that the first is answered with null and later ones with 5.
    // The window's script holds a reference to it, so it has to be declared before the window and
    // outlive it.
    int states = 0;
    FakeWindow w([&states](const json& r) -> FakeWindow::Reply {
        if (r["method"] == "state") return FakeWindow::ok_reply(r, ++states == 1 ? json(nullptr) : json(5));
        return FakeWindow::ok_reply(r);
    });
    announce(w, static_cast<std::uint32_t>(getppid()), "Ring", 1);
    Server server;
    // A null state attaches; a state that is a number does not.
    const json attached = value_of(server.model_tool("model_attach", json{{"session", "a"}}));
    EXPECT_EQ(attached["session"], "a");
    EXPECT_TRUE(server.attached().count("a"));
    server.model_tool("model_detach", json{{"session", "a"}});  // the window serves one connection at a time
    const json refused = server.model_tool("model_attach", json{{"session", "b"}});
    EXPECT_EQ(refused["isError"], true);
    EXPECT_EQ(value_of(refused)["error"], "the Vorlik window's state is not an object");
    // A refused attach must not leave the session half attached, or later calls would be sent to
    // this window.
    EXPECT_FALSE(server.attached().count("b"));
}

TEST_F(McpAttach, RenderParameters) {
    // No window takes part here; the arguments are turned into parameters directly. "viewport;top"
    // is split, and so is "top,front", but "viewport, top" stays one view. The mode "xray" becomes
    // "x-ray", an unknown word is passed on, and a number is left out. A width of 0 is kept, while
    // a fraction or a negative number gives 640.
    const std::vector<std::pair<json, json>> cases = {
        {json::object(), json{{"views", {"viewport"}}, {"width", 640}}},
        {json{{"views", "viewport;top"}}, json{{"views", {"viewport", "top"}}, {"width", 640}}},
        {json{{"views", "viewport, top"}}, json{{"views", {"viewport, top"}}, {"width", 640}}},
        {json{{"views", "top,front"}}, json{{"views", {"top", "front"}}, {"width", 640}}},
        {json{{"views", json::array({1})}}, json{{"views", {"viewport"}}, {"width", 640}}},
        {json{{"mode", "xray"}}, json{{"views", {"viewport"}}, {"width", 640}, {"mode", "x-ray"}}},
        {json{{"mode", "odd"}}, json{{"views", {"viewport"}}, {"width", 640}, {"mode", "odd"}}},
        {json{{"mode", 3}}, json{{"views", {"viewport"}}, {"width", 640}}},
        {json{{"image_size", 0}}, json{{"views", {"viewport"}}, {"width", 0}}},
        {json{{"image_size", 800.5}}, json{{"views", {"viewport"}}, {"width", 640}}},
        {json{{"image_size", -5}}, json{{"views", {"viewport"}}, {"width", 640}}},
    };
    for (const auto& [arguments, params] : cases) EXPECT_EQ(attach::render_params(arguments), params) << arguments;
}

TEST_F(McpAttach, WindowPicturesBecomeSafeFiles) {
    const fs::path out = dir_ / "out";
    // View names and the file name come from outside and could point out of the folder. In the
    // expected names a slash or comma becomes an underscore, a colon is dropped, and of two dots
    // the second becomes an underscore: "../x" and "a:b,c" give ".__x_ab_c.png". The last two
    // entries have bad data and no data.
    const json answer{{"images", json::array({json{{"view", "top"}, {"data", kPixel}},
                                               json{{"view", "../../escape"}, {"data", kPixel}},
                                               json{{"view", "a:b,c"}, {"data", kPixel}},
                                               json{{"view", "front"}, {"data", "not base64!"}},
                                               json{{"view", "side"}}})}};
    const auto content = attach::images(answer, json{{"out_dir", out.string()}, {"name", "../x"}});
    std::size_t pictures = 0;
    for (const json& item : content) pictures += item["type"] == "image";
    EXPECT_EQ(pictures, 3u);
    EXPECT_TRUE(fs::exists(out / ".__x_top.png"));
    EXPECT_TRUE(fs::exists(out / ".__x_ab_c.png"));
    EXPECT_TRUE(fs::exists(out / ".__x_.__.__escape.png"));
    // Walks the whole temporary folder, so a file that got out of the output folder by one level
    // would be found too. Only the output folder and the bridge folder may hold anything.
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        EXPECT_TRUE(entry.path().string().rfind(out.string(), 0) == 0 || entry.path().filename() == "out" ||
                    entry.path().string().rfind((dir_ / "bridge").string(), 0) == 0)
            << entry.path();
    // Data that can't be decoded leaves no file behind, only the text item looked for below.
    EXPECT_FALSE(fs::exists(out / ".__x_front.png"));
    EXPECT_EQ(content.back()["text"].get<std::string>().rfind("wrote ", 0), 0u);
    bool said = false;
    for (const json& item : content) said = said || item.value("text", "") == "front: the window's picture is not valid base64";
    EXPECT_TRUE(said);
    // Something other than a list under "images" gives no content and no exception.
    EXPECT_EQ(attach::images(json{{"images", 3}}, json::object()).size(), 0u);
}

TEST_F(McpAttach, LosingTheWindow) {
    auto w = std::make_unique<FakeWindow>(window_script);
    announce(*w, static_cast<std::uint32_t>(getppid()), "Ring", 1);
    Server server;
    server.model_tool("model_attach", json::object());
    const fs::path out = dir_ / "pics";
    const json drawn = server.model_tool("model_render", json{{"views", "top,front"}, {"out_dir", out.string()}});
    EXPECT_EQ(drawn["isError"], false);
    // Without a name argument the files begin with "model_", followed by the view.
    EXPECT_TRUE(fs::exists(out / "model_top.png"));
    w->stop();
    // Which of the three messages comes depends on the moment at which the loss is noticed, so
    // each of them is accepted.
    const std::string lost = texts(server.model_tool("model_layers", json::object()));
    EXPECT_TRUE(lost.find("closed the connection") != std::string::npos ||
                lost.find("went away") != std::string::npos || lost.find("no answer") != std::string::npos)
        << lost;
    // The session keeps its entry, which at() would otherwise miss by throwing, but its client is
    // gone. The next call therefore has to look for the window again.
    EXPECT_FALSE(server.attached().at("default").client.has_value());
    // A new window whose title holds the old pid is not the same document.
    FakeWindow other(window_script);
    const std::string old_pid = std::to_string(getppid());
    FakeWindow::write_info(dir_ / "bridge", "z.json",
                           json{{"pid", 1}, {"port", other.port()}, {"token", "T"}, {"title", "copy " + old_pid}});
    const std::string again = texts(server.model_tool("model_layers", json::object()));
    // The search goes by the pid of the lost window. The new window's own pid is 1 and only its
    // title holds the old number, so a search that also looked at titles would link the session to
    // another document.
    EXPECT_EQ(again.rfind("no Vorlik window matches \"" + old_pid + "\"; running: ", 0), 0u) << again;
    // The other window got no line at all, not even a hello, so no contact was tried before the
    // refusal.
    EXPECT_EQ(other.lines().size(), 0u);
}

}  // namespace
}  // namespace vorlik::mcp
