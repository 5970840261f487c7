/*
 * Runs the bridge client against scripted loopback listeners: reading and listing info files,
 * choosing a window, connecting and calling. The fixture points the client at a fresh temporary
 * folder through an environment variable and shortens its time limits. Tests write info files
 * there for list() and find(), or build an Info directly for Client::connect(). The variable and
 * limits() are shared by the whole process, so TearDown must put both back before the next test.
 */
#include "bridge/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/apps/vorlik/run_program.h"
#include "tests/bridge/fake_window.h"

namespace vorlik_bridge {
namespace {

using nlohmann::json;
using vorlik_test::FakeWindow;
namespace fs = std::filesystem;

constexpr std::uint32_t kGonePid = 0x7FFFFFF0;  // no process has it

// A loopback port that refuses connections.
std::uint16_t closed_port() {
    // The listener obtains a free port from the system and then gives it up, so nothing listens
    // there when the number is used.
    FakeWindow w([](const json&) { return FakeWindow::Reply{}; });
    const std::uint16_t port = w.port();
    w.stop();
    return port;
}

class BridgeClient : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = vorlik_test::makeTempFolder("vorlik_bridge");
        ASSERT_FALSE(dir_.empty());
        setenv("VORLIK_BRIDGE_DIR", dir_.c_str(), 1);
        // Short limits keep the tests that wait for silence or a refused connection quick.
        limits() = Limits{std::chrono::milliseconds(200), std::chrono::milliseconds(500), std::chrono::milliseconds(800)};
    }
    void TearDown() override {
        unsetenv("VORLIK_BRIDGE_DIR");
        // This also undoes the longest_line that one test lowers.
        limits() = Limits{};
        fs::remove_all(dir_);
    }
    json info(std::uint16_t port, std::uint32_t pid, const char* title, std::uint64_t started) {
        return json{{"pid", pid}, {"port", port}, {"token", "T"}, {"title", title}, {"started", started}};
    }
    fs::path dir_;
};

TEST_F(BridgeClient, FolderFromEnvironment) {
    EXPECT_EQ(dir(), dir_);
    // An empty variable counts as unset, so the folder under HOME is used, and the one under
    // USERPROFILE once HOME is gone too.
    setenv("VORLIK_BRIDGE_DIR", "", 1);
    const char* home = std::getenv("HOME");
    // The text is copied because setenv below may invalidate what getenv returned; home itself is
    // later only tested for null.
    const std::string kept = home ? home : "";
    setenv("HOME", "/h", 1);
    EXPECT_EQ(dir(), fs::path("/h/Library/Application Support/Brisolt Vorlik/bridge"));
    unsetenv("HOME");
    setenv("USERPROFILE", "/u", 1);
    EXPECT_EQ(dir(), fs::path("/u/Library/Application Support/Brisolt Vorlik/bridge"));
    unsetenv("USERPROFILE");
    if (home) setenv("HOME", kept.c_str(), 1);
}

TEST_F(BridgeClient, InfoFilesReadStrictly) {
    // Numbers must be JSON integers that fit: 2.0 is refused for its type, 70000 exceeds a 16-bit
    // port, and 4294967296 is one more than a 32-bit pid can hold.
    const std::vector<std::pair<json, bool>> cases = {
        {json{{"pid", 1}, {"port", 2}, {"token", "T"}}, true},
        {json{{"pid", 1}, {"port", "2"}, {"token", "T"}}, false},
        {json{{"pid", 1}, {"port", 2}}, false},
        {json{{"pid", 1}, {"port", 2.0}, {"token", "T"}}, false},
        {json{{"pid", 1}, {"port", 70000}, {"token", "T"}}, false},
        {json{{"pid", 4294967296LL}, {"port", 2}, {"token", "T"}}, false},
        {json{{"pid", -1}, {"port", 2}, {"token", "T"}}, false},
    };
    for (const auto& [value, valid] : cases) EXPECT_EQ(Info::from_json(value).has_value(), valid) << value;
    // The optional fields are lenient: a title that is not text becomes empty and a missing start
    // time becomes 0. The public form leaves out the port and the token.
    const Info i = *Info::from_json(json{{"pid", 4711}, {"port", 2}, {"token", "secret"}, {"title", 5}});
    EXPECT_EQ(i.public_form().dump(), R"({"path":null,"pid":4711,"started":0,"title":""})");
}

TEST_F(BridgeClient, ListingProbesSortsAndRemovesOnlyPlainlyGoneFiles) {
    FakeWindow a([](const json& r) { return FakeWindow::ok_reply(r); });
    FakeWindow b([](const json& r) { return FakeWindow::ok_reply(r); });
    FakeWindow c([](const json& r) { return FakeWindow::ok_reply(r); });
    // The latest start comes first, so B with 7 leads. A and C tie at 5, and C with the higher pid
    // goes before A.
    FakeWindow::write_info(dir_, "a.json", info(a.port(), 12, "A", 5));
    FakeWindow::write_info(dir_, "b.json", info(b.port(), 9, "B", 7));
    FakeWindow::write_info(dir_, "c.json", info(c.port(), 30, "C", 5));
    const std::uint16_t refused = closed_port();
    FakeWindow::write_info(dir_, "gone.json", info(refused, kGonePid, "gone", 1));
    // The port refuses, but the parent process is alive, so the file must stay: the window may
    // only be slow. The same holds for this process below.
    FakeWindow::write_info(dir_, "alive.json", info(refused, static_cast<std::uint32_t>(getppid()), "slow", 1));
    FakeWindow::write_info(dir_, "self.json", info(refused, static_cast<std::uint32_t>(getpid()), "self", 1));
    // The pid is gone, yet a port given as text makes the file unreadable as an Info, and such a
    // file is left alone.
    json port_text = info(a.port(), kGonePid, "x", 1);
    port_text["port"] = "1";
    FakeWindow::write_info(dir_, "text.json", port_text);
    // The suffix must be exactly .json after a name: other case, a further suffix or a bare .json
    // is neither listed nor removed.
    FakeWindow::write_info(dir_, "caps.JSON", info(refused, kGonePid, "caps", 1));
    FakeWindow::write_info(dir_, "old.json.bak", info(refused, kGonePid, "bak", 1));
    FakeWindow::write_info(dir_, ".json", info(refused, kGonePid, "dot", 1));

    const std::vector<Info> windows = list();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].title, "B");
    EXPECT_EQ(windows[1].title, "C");
    EXPECT_EQ(windows[2].title, "A");
    EXPECT_FALSE(fs::exists(dir_ / "gone.json"));
    for (const char* kept : {"alive.json", "self.json", "text.json", "caps.JSON", "old.json.bak", ".json"})
        EXPECT_TRUE(fs::exists(dir_ / kept)) << kept;
}

TEST_F(BridgeClient, ChoosingAWindow) {
    EXPECT_EQ(std::get<std::string>(find("A")), "no Vorlik window is running (start the app, then attach again)");
    FakeWindow a([](const json& r) { return FakeWindow::ok_reply(r); });
    FakeWindow b([](const json& r) { return FakeWindow::ok_reply(r); });
    FakeWindow c([](const json& r) { return FakeWindow::ok_reply(r); });
    FakeWindow::write_info(dir_, "a.json", info(a.port(), 12, "Engagement Ring", 1));
    FakeWindow::write_info(dir_, "b.json", info(b.port(), 9, "ring.3dm", 2));
    json untitled = info(c.port(), 4711, "", 0);
    // Without these fields the window still counts, with an empty title and the oldest start. That
    // is why the list in the message below ends with two spaces before (pid 4711).
    untitled.erase("title");
    untitled.erase("started");
    FakeWindow::write_info(dir_, "c.json", untitled);
    // No selector or a blank one takes the latest window, pid 9. RING fits both titles whatever
    // the case, and again the latest wins. Digits, with or without a plus, are tried as a pid.
    const std::vector<std::pair<std::optional<std::string>, std::uint32_t>> cases = {
        {std::nullopt, 9}, {"  ", 9}, {"4711", 4711}, {"+4711", 4711}, {"RING", 9}, {"engagement", 12}, {"12", 12}};
    for (const auto& [selector, pid] : cases) {
        auto chosen = find(selector);
        ASSERT_TRUE(std::holds_alternative<Info>(chosen)) << selector.value_or("-");
        EXPECT_EQ(std::get<Info>(chosen).pid, pid) << selector.value_or("-");
    }
    // The selector is trimmed before it is matched and quoted.
    EXPECT_EQ(std::get<std::string>(find(" zz ")),
              "no Vorlik window matches \"zz\"; running: ring.3dm (pid 9), Engagement Ring (pid 12),  (pid 4711)");
    // Digits in a title match when no pid does.
    FakeWindow::write_info(dir_, "c.json", info(c.port(), 77, "order 4711", 0));
    EXPECT_EQ(std::get<Info>(find("4711")).pid, 77u);
}

TEST_F(BridgeClient, CallsSkipWhatIsNotTheAnswer) {
    FakeWindow w([](const json& r) -> FakeWindow::Reply {
        const std::string method = r["method"];
        const auto id = r["id"].get<std::uint64_t>();
        if (method == "hello") return FakeWindow::ok_reply(r, json{{"app", "fake"}});
        // For id 2 the client reads an empty line, id 9, text that is no JSON, id 2.0 and finally
        // id 2 between spaces. Only the last one is the answer, hence the result 3.
        if (method == "noisy")
            return {"\n{\"id\":" + std::to_string(id + 7) + ",\"result\":1}\nnot json\n{\"id\":" + std::to_string(id) +
                    ".0,\"result\":2}\n  {\"id\":" + std::to_string(id) + ",\"result\":3}  \n"};
        // An answer with neither result nor error counts as a null result.
        if (method == "bare") return {"{\"id\":" + std::to_string(id) + "}\n"};
        if (method == "fail") return {"{\"id\":" + std::to_string(id) + ",\"error\":{\"code\":1}}\n"};
        if (method == "said") return {"{\"id\":" + std::to_string(id) + ",\"error\":{\"message\":\"no such object\"}}\n"};
        // Nothing is sent and the connection stays open, so only the client's time limit ends the
        // call.
        if (method == "silent") return {};
        return {"", true};
    });
    const Info window = *Info::from_json(info(w.port(), 1, "W", 0));
    auto made = Client::connect(window);
    ASSERT_TRUE(std::holds_alternative<Client>(made)) << std::get<std::string>(made);
    Client client = std::move(std::get<Client>(made));
    EXPECT_EQ(client.hello(), json({{"app", "fake"}}));
    EXPECT_EQ(std::get<json>(client.call("noisy", json::object())), json(3));
    EXPECT_EQ(std::get<json>(client.call("bare", nullptr)), json(nullptr));
    EXPECT_EQ(std::get<std::string>(client.call("fail", nullptr)), "error");
    EXPECT_EQ(std::get<std::string>(client.call("said", nullptr)), "no such object");
    // The listener records a line before it answers, so both requests are there once their calls
    // have returned.
    const auto lines = w.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], R"({"id":1,"jsonrpc":"2.0","method":"hello","params":{"protocol":1,"token":"T"}})");
    EXPECT_EQ(lines[1], R"({"id":2,"jsonrpc":"2.0","method":"noisy","params":{}})");
    const auto start = std::chrono::steady_clock::now();
    const std::string silence = std::get<std::string>(client.call("silent", nullptr));
    // Only the start is compared, since the rest of the message gives the cause.
    EXPECT_EQ(silence.rfind("no answer from the Vorlik window: ", 0), 0u) << silence;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // This goes over the same connection, so a call that timed out does not end the client.
    EXPECT_EQ(std::get<std::string>(client.call("close", nullptr)), "the Vorlik window closed the connection");
}

TEST_F(BridgeClient, ConnectFailures) {
    const Info refused = *Info::from_json(info(closed_port(), 4711, "W", 0));
    const std::string why = std::get<std::string>(Client::connect(refused));
    EXPECT_EQ(why.rfind("cannot reach the Vorlik window (pid 4711): ", 0), 0u) << why;
    FakeWindow w([](const json& r) -> FakeWindow::Reply {
        return {"{\"id\":" + r["id"].dump() + ",\"error\":{\"message\":\"bad token\"}}\n"};
    });
    EXPECT_EQ(std::get<std::string>(Client::connect(*Info::from_json(info(w.port(), 1, "W", 0)))), "bad token");
}

TEST_F(BridgeClient, OverlongAnswerFails) {
    // The hello answer fits in 1000 bytes, so connecting works and only the line of 5000 spaces
    // exceeds the limit.
    limits().longest_line = 1000;
    FakeWindow w([](const json& r) -> FakeWindow::Reply {
        if (r["method"] == "hello") return FakeWindow::ok_reply(r);
        return {std::string(5000, ' ') + "\n"};
    });
    Client client = std::move(std::get<Client>(Client::connect(*Info::from_json(info(w.port(), 1, "W", 0)))));
    EXPECT_EQ(std::get<std::string>(client.call("big", nullptr)),
              "no answer from the Vorlik window: the answer is too long");
}

}  // namespace
}  // namespace vorlik_bridge
