/*
 * Tests the server at three depths. The first tests hand requests straight to handle and look at
 * the answer, the sessions and the client flag; serve_lines starts the real program with files as
 * its standard input and output; serve_here runs serve in this process on a pipe. The tests with
 * child processes check that bad lines, refused commands and a closed output neither end the
 * server nor cost it later answers. Environment variables belong to the whole process, so tests
 * that change one put it back for those that follow.
 */
#include "apps/vorlik/mcp_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "apps/vorlik/mcp_tools.h"
#include "tests/apps/vorlik/run_program.h"

namespace vorlik::mcp {
namespace {

using nlohmann::json;

// Null params leave the key out, while an empty object is sent as it is; the two are different
// requests.
json request(json id, std::string_view method, json params = nullptr) {
    json r{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", std::string(method)}};
    if (!params.is_null()) r["params"] = std::move(params);
    return r;
}

TEST(McpServer, EnvelopeAnswersAndIgnores) {
    Server server;
    // An id of null still counts as an id, so this is a request and is answered; the jsonrpc key
    // is not required. Comparing the dumped text also fixes the order of the keys.
    EXPECT_EQ(server.handle(json{{"id", nullptr}, {"method", "ping"}})->dump(),
              R"({"id":null,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(server.handle(request(3, "resources/list"))->dump(),
              R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":3,"jsonrpc":"2.0"})");
    // A method that is missing or is not a string is handled as the empty name.
    EXPECT_EQ((*server.handle(json{{"id", "x"}}))["error"]["message"], "method not found: ");
    EXPECT_EQ((*server.handle(json{{"id", 1}, {"method", 5}}))["error"]["message"], "method not found: ");
    // Notifications and values that are no request get no answer and do nothing.
    EXPECT_FALSE(server.handle(json{{"method", "tools/call"}, {"params", {{"name", "model_new"}}}}));
    EXPECT_TRUE(server.sessions().empty());
    EXPECT_FALSE(server.handle(json(7)));
    EXPECT_FALSE(server.handle(json::array({request(1, "ping")})));
    // tools/call without params runs the empty name.
    const json unknown = (*server.handle(request(4, "tools/call")))["result"];
    EXPECT_EQ(unknown, (json{{"content", {{{"text", "unknown tool "}, {"type", "text"}}}}, {"isError", true}}));
}

TEST(McpServer, InitializeNegotiatesTheProtocolVersion) {
    // The four known versions are echoed. An older or newer unknown one, a number and no version
    // at all are each answered with 2025-11-25.
    const std::vector<std::pair<json, std::string>> cases = {{json("2025-03-26"), "2025-03-26"},
                                                             {json("2025-06-18"), "2025-06-18"},
                                                             {json("2024-11-05"), "2024-11-05"},
                                                             {json("2025-11-25"), "2025-11-25"},
                                                             {json("2024-01-01"), "2025-11-25"},
                                                             {json("2026-07-28"), "2025-11-25"},
                                                             {json(5), "2025-11-25"},
                                                             {json(nullptr), "2025-11-25"}};
    for (const auto& [asked, answered] : cases) {
        Server server;
        json params = json::object();
        // Null in the table stands for leaving the key out.
        if (!asked.is_null()) params["protocolVersion"] = asked;
        const json result = (*server.handle(request(1, "initialize", params)))["result"];
        EXPECT_EQ(result["protocolVersion"], answered) << asked;
        EXPECT_EQ(result["capabilities"], (json{{"tools", {{"listChanged", false}}}}));
        EXPECT_EQ(result["serverInfo"], (json{{"name", "vorlik"}, {"version", "1.0.9"}}));
        const std::string instructions = result["instructions"];
        // Five line feeds and no trailing one make six lines.
        EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 5);
        EXPECT_TRUE(instructions.starts_with("Vorlik (Brisolt Vorlik) builds jewelry CAD in millimetres, Z up.\n"));
        EXPECT_TRUE(instructions.ends_with("doesn't support creating sculpted figures with AI."));
    }
}

TEST(McpServer, CodexClientIsSetAndClearedByEachInitialize) {
    Server server;
    // The name matches anywhere in the client's name and without regard to case.
    server.handle(request(1, "initialize", json{{"clientInfo", {{"name", "My-CoDeX-cli"}}}}));
    EXPECT_TRUE(server.codex_client());
    server.handle(request(2, "initialize", json{{"clientInfo", {{"name", "claude"}}}}));
    EXPECT_FALSE(server.codex_client());
    // Sets the flag again, so that the next request shows that an initialize without clientInfo
    // clears it.
    server.handle(request(3, "initialize", json{{"clientInfo", {{"name", "codex"}}}}));
    server.handle(request(4, "initialize", json::object()));
    EXPECT_FALSE(server.codex_client());
    // A notification changes nothing.
    server.handle(json{{"method", "initialize"}, {"params", {{"clientInfo", {{"name", "codex"}}}}}});
    EXPECT_FALSE(server.codex_client());
}

TEST(McpServer, ArgumentsGivenAsJsonTextAreReadAsTheObject) {
    Server server;
    const json as_object = (*server.handle(
        request(1, "tools/call", json{{"name", "vorlik_ops"}, {"arguments", {{"ops", {"tier"}}}}})))["result"];
    const json as_text = (*server.handle(
        request(2, "tools/call", json{{"name", "vorlik_ops"}, {"arguments", "{\"ops\": [\"tier\"]}"}})))["result"];
    EXPECT_EQ(as_text, as_object);
    // "[1]" is valid JSON but no object, so it does not stand in for the arguments and the answer
    // differs from the one for "tier".
    const json overview =
        (*server.handle(request(3, "tools/call", json{{"name", "vorlik_ops"}, {"arguments", "[1]"}})))["result"];
    EXPECT_NE(overview, as_object);
}

// Sets an environment variable for one test and puts it back.
class EnvVar {
public:
    // The old value is copied before setenv can invalidate it. A null value removes the variable.
    // Only the pointer to the name is kept, so the name must outlive the object; the callers pass
    // literals.
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    // Empty means the variable was not set, which is different from set to "": the destructor
    // removes it in the first case and restores the empty text in the second.
    std::optional<std::string> old_;
};

TEST(McpServer, TemplateToolsOnlyForExactlyOne) {
    // The cast gives the list a single element type; a bare nullptr beside string literals would
    // not compile here.
    for (const char* value : {static_cast<const char*>(nullptr), "", "0", "true", " 1", "01"}) {
        // Destroyed at the end of each round, so every value is tried on the original environment.
        EnvVar env("VORLIK_TEMPLATE_TOOLS", value);
        const std::vector<json> list = tools();
        ASSERT_EQ(list.size(), 29u) << (value ? value : "unset");
        EXPECT_EQ(list.back()["name"], "model_select");
    }
    EnvVar env("VORLIK_TEMPLATE_TOOLS", "1");
    const std::vector<json> list = tools();
    ASSERT_EQ(list.size(), 31u);
    // The two template tools are appended after the other 29, which keep their places.
    EXPECT_EQ(list[29]["name"], "template_list");
    EXPECT_EQ(list[30]["name"], "template_build");
    EXPECT_EQ(list[29]["inputSchema"], (json{{"type", "object"}, {"properties", json::object()}}));
    for (const json& entry : {list[29], list[30]}) {
        EXPECT_FALSE(entry.contains("annotations"));
        EXPECT_FALSE(entry.contains("outputSchema"));
    }
}

TEST(McpServer, ToolsThatWriteFilesAreNotReadOnly) {
    int annotated = 0;
    for (const json& entry : tools()) {
        // Entries without annotations are not claimed to be read-only. The template tools have
        // none, so the count of 19 holds whether they are switched on or off.
        if (!entry.contains("annotations")) continue;
        ++annotated;
        EXPECT_EQ(entry["annotations"].size(), 1u);
        EXPECT_NE(entry["name"], "vorlik_build");
        EXPECT_NE(entry["name"], "model_render");
    }
    EXPECT_EQ(annotated, 19);
}

TEST(McpServer, ToolsListIsByteExact) {
    // Switches the template tools off, since they would add two entries to the list.
    EnvVar env("VORLIK_TEMPLATE_TOOLS", nullptr);
    std::ifstream in(MCP_TOOLS_LIST, std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    // A file that could not be opened also reads as empty; stopping here tells that apart from a
    // difference in the text.
    ASSERT_FALSE(expected.str().empty());
    Server server;
    // The expected file ends with a line feed, which dump does not write.
    EXPECT_EQ(server.handle(request(1, "tools/list"))->dump() + "\n", expected.str());
}

TEST(McpServer, AttachDefaultRecordsAPendingAttachment) {
    Server server;
    // A blank target counts as none, but the session is still recorded. A target with content is
    // kept as given, leading space included, and each call replaces the one before.
    server.attach_default(std::string("  "));
    ASSERT_EQ(server.attached().count("default"), 1u);
    EXPECT_FALSE(server.attached().at("default").target);
    server.attach_default(std::string(" 4242"));
    EXPECT_EQ(server.attached().at("default").target, " 4242");
    server.attach_default(std::nullopt);
    EXPECT_FALSE(server.attached().at("default").target);
}

// `vorlik mcp` fed `input` on standard input; standard output whole, the
// exit status, and the seconds it ran.
struct Served {
    std::string out;
    // Stays -1 when the program could not be started or was ended by a signal, so comparing with 0
    // covers those cases too.
    int status = -1;
    double seconds = 0;
};

// Files rather than pipes serve as input and output, so neither side can block on a full pipe,
// even with 70 MB of input, and no second thread is needed. There is no time limit: a program that
// does not end holds up the test.
Served serve_lines(const std::string& input, const std::vector<std::string>& extra = {}) {
    const std::filesystem::path dir = vorlik_test::makeTempFolder("vorlik_mcp");
    const std::filesystem::path in = dir / "in", out = dir / "out";
    { std::ofstream(in, std::ios::binary) << input; }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These files are opened in the child just before the program starts; standard error stays
    // that of the test.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words{VORLIK_EXE, "mcp"};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so that vector must not change from here on.
    // The null pointer below marks the end, as posix_spawn requires.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Served served;
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int raw = 0;
        if (waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) served.status = WEXITSTATUS(raw);
    }
    served.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    posix_spawn_file_actions_destroy(&actions);
    // Must come after waitpid, when the output is complete, and before the folder is removed.
    served.out = vorlik_test::slurp(out);
    std::filesystem::remove_all(dir);
    return served;
}

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// The keys stand in sorted order, as the server prints them, and not in the order of the request.
const std::string kPong = R"({"id":1,"jsonrpc":"2.0","result":{}})";

TEST(McpServer, LinesThatAreNoRequestGetNoAnswer) {
    // Six lines without an answer, then two pings. The object followed by "x" is refused as a
    // whole although it begins with valid JSON, and the carriage return before the line feed does
    // no harm.
    const Served served = serve_lines("\n   \n7\n[" + kPing + "]\nnot json\n{\"id\":2}x\n" + kPing + "\r\n" + kPing);
    EXPECT_EQ(served.status, 0);
    // The last line has no line feed and is still served.
    EXPECT_EQ(served.out, kPong + "\n" + kPong + "\n");
}

TEST(McpServer, HostileLinesAreSkippedAndTheServerGoesOn) {
    // Opened 100000 times and never closed; a reader that calls itself once per level could run
    // out of stack on it.
    std::string deep_object;
    for (int i = 0; i < 100000; ++i) deep_object += "{\"a\":";
    // Several of these carry an id and the method "ping", so one that was accepted after all would
    // show up as an extra answer.
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"bad UTF-8", "{\"id\":5,\"method\":\"ping\",\"params\":{\"s\":\"\xff\xfe\"}}"},
        {"deep arrays", std::string(100000, '[')},
        {"deep objects", "{\"id\":5,\"method\":\"ping\",\"params\":" + deep_object},
        {"lone surrogate", R"({"id":5,"method":"ping","params":{"s":"\ud800"}})"},
        {"70 MB", "{\"id\":5,\"method\":\"ping\",\"params\":{\"s\":\"" + std::string(70'000'000, 'a') + "\"}}"},
    };
    for (const auto& [what, line] : hostile) {
        // Each line gets a process of its own, so a failure can be pinned to it; the ping behind
        // it shows that reading went on.
        const Served served = serve_lines(line + "\n" + kPing + "\n");
        EXPECT_EQ(served.status, 0) << what;
        EXPECT_EQ(served.out, kPong + "\n") << what;
    }
}

// Commands that once ended the program, ran without end or stored
// geometry past the model's bound are refused as error results: the
// session answers every call and goes on to model and measure.
TEST(McpServer, RefusedModellingCallsLeaveTheSessionWorking) {
    // A column 1 by 1 and 20 high around the Z axis, as long as the axis that the twist and taper
    // commands use.
    const json bar = {{"command", "box"}, {"corner", {-0.5, -0.5, 0}}, {"size", {1, 1, 20}}};
    // An entry is either one command or a batch, in which "$1.id" stands for the object made by
    // the batch's first command. A number such as 1e300 is still finite, but its square overflows
    // to infinity, so a check on the input alone for infinity would let it through.
    std::vector<json> refused = {
        json{{"command", "shank_branch"}, {"path", {{0, 0}, {10000, 1}}}},
        json{{"command", "shank_branch"}, {"path", {{0, 0}, {1e6, 1}}}, {"step", 1e6}},
        json{{"command", "shank_branch"}, {"path", {{0, 0}, {360, 0}, {720, 0}}}},
        json{{"batch", {bar, {{"command", "twist"}, {"ids", "$1.id"}, {"axis_start", {0, 0, 0}},
                              {"axis_end", {0, 0, 20}}, {"angle", 1e6}}}}},
        json{{"batch", {bar, {{"command", "taper"}, {"ids", "$1.id"}, {"axis_start", {0, 0, 0}},
                              {"axis_end", {0, 0, 20}}, {"end_factor", 1e7}}}}},
        json{{"batch", {{{"command", "line"}, {"from", {0, 0, 0}}, {"to", {10, 0, 0}}},
                        {{"command", "extend"}, {"id", "$1.id"}, {"length", 1e300}}}}},
        json{{"command", "shank_branch"}, {"path", {{0, 0}, {3240, 27}}}},
        json{{"command", "shank_branch"}, {"path", {{0, 0}, {9720, 81}}}, {"lift", 0.5}},
        json{{"batch", {bar, {{"command", "taper"}, {"ids", "$1.id"}, {"axis_start", {0, 0, 0}},
                              {"axis_end", {0, 0, 20}}, {"end_factor", 1e300}}}}},
        json{{"batch", {{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}},
                        {{"command", "offset_surface"}, {"ids", "$1.id"}, {"distance", 1e6}}}}},
        json{{"batch", {{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}},
                        {{"command", "shell"}, {"id", "$1.id"}, {"thickness", 1e300}, {"outward", true}}}}},
    };
    // Refusals that once named no key, or came only after the work: each
    // names the key to change.
    const json ball = {{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 5}};
    // An extruded wall without caps plus one flat end, joined: a box that is still open on one
    // side. The refusal of the last step has to name 'voxel', a key that the call does not
    // contain.
    const json openBox = json::array(
        {{{"command", "rectangle"}, {"corner", {0, 0, 0}}, {"opposite", {10, 10, 0}}},
         {{"command", "extrude"}, {"ids", "$1.id"}, {"distance", 10}, {"cap", false}},
         {{"command", "planar_surface"}, {"ids", {"$1.id"}}},
         {{"command", "join_surfaces"}, {"ids", {"$2.id", "$3.id"}}},
         {{"command", "sculpt"}, {"id", "$4.id"}, {"ops", {{{"command", "thicken"}, {"amount", 0.5}}}}}});
    const std::vector<std::pair<json, std::string>> keyed = {
        {json{{"batch", {bar, {{"command", "taper"}, {"ids", "$1.id"}, {"axis_start", {0, 0, 0}},
                               {"axis_end", {0, 0, 20}}, {"end_factor", 0}}}}},
         "'end_factor'"},
        {json{{"batch", {bar, {{"command", "taper"}, {"ids", "$1.id"}, {"axis_start", {0, 0, 0}},
                               {"axis_end", {0, 0, 20}}, {"start_factor", 1e-300}, {"end_factor", 1}}}}},
         "'start_factor'"},
        {json{{"batch", {ball, {{"command", "shell"}, {"id", "$1.id"}, {"thickness", 999990}, {"outward", true}}}}},
         "'thickness'"},
        {json{{"batch", {ball, {{"command", "offset_surface"}, {"ids", "$1.id"}, {"distance", 999990}}}}},
         "'distance'"},
        {json{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 999999}}, "'radius'"},
        {json{{"batch", openBox}}, "'voxel'"},
    };
    // Appended behind the others, so that the last entries of refused pair up with keyed in order;
    // the check on the answers relies on it.
    for (const auto& [call, key] : keyed) refused.push_back(call);
    std::string input;
    int id = 0;
    for (const json& call : refused) {
        // Batches are sent as they are, and a single command goes under the key "command".
        const json arguments = call.contains("batch") ? call : json{{"command", call}};
        // The ids count up from 1, so the answer at index i must carry i + 1.
        input += request(++id, "tools/call", json{{"name", "model_command"}, {"arguments", arguments}}).dump() + "\n";
    }
    // The final call goes to the same session and must succeed after all the refusals.
    const json ring = {{"command", "shank_branch"}, {"path", {{-40, -1}, {0, 0}, {40, 1}}}};
    const json measure = {{"command", "measure"}, {"ids", "$1.id"}};
    input += request(++id, "tools/call", json{{"name", "model_command"}, {"arguments", {{"batch", {ring, measure}}}}})
                 .dump() +
             "\n";
    // All calls go through one process, so a command that ended it would also cost the answers to
    // the calls behind it.
    const Served served = serve_lines(input);
    EXPECT_EQ(served.status, 0);
    std::vector<json> answers;
    std::istringstream lines(served.out);
    // The last argument turns a parse failure into a discarded value instead of an exception, so a
    // broken line still counts as an answer and fails in the checks below.
    for (std::string line; std::getline(lines, line);) answers.push_back(json::parse(line, nullptr, false));
    ASSERT_EQ(answers.size(), std::size_t(id)) << served.out.substr(0, 2000);
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(answers[i]["id"], int(i) + 1);
        EXPECT_EQ(answers[i]["result"]["isError"], true) << refused[i].dump();
        const std::string text = answers[i]["result"]["content"][0].value("text", std::string());
        EXPECT_NE(text.find("\"ok\": false"), std::string::npos) << text;
        // With 17 calls of which 6 are keyed this is 11, so answer 11 is checked against the first
        // key.
        const std::size_t firstKeyed = refused.size() - keyed.size();
        if (i >= firstKeyed) { EXPECT_NE(text.find(keyed[i - firstKeyed].second), std::string::npos) << text; }
    }
    const json& last = answers.back()["result"];
    EXPECT_EQ(last["isError"], false) << last.dump();
    const std::string text = last["content"][0].value("text", std::string());
    const json done = json::parse(text, nullptr, false);
    ASSERT_TRUE(done.is_object() && done.contains("results") && done["results"].size() == 2) << text;
    // The second result belongs to measure; the first is that of the shank.
    const json& o = done["results"][1]["objects"][0];
    EXPECT_EQ(o["valid"], true) << text;
    EXPECT_EQ(o["closed"], true) << text;
    EXPECT_GT(o["volume"].get<double>(), 5.0) << text;
}

TEST(McpServer, ClosedOutputDoesNotEndTheServerBySignal) {
    int to_server[2], from_server[2];
    ASSERT_EQ(pipe(to_server), 0);
    ASSERT_EQ(pipe(from_server), 0);
    // Closed before the program starts, so no reader is left and its first write finds a broken
    // pipe, which by default raises SIGPIPE.
    close(from_server[0]);  // nobody reads the answers
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
    // Were the child to keep this end, its own input would never reach the end of file and it
    // would wait for ever.
    posix_spawn_file_actions_addclose(&actions, to_server[1]);
    std::string exe = VORLIK_EXE, word = "mcp";
    char* argv[] = {exe.data(), word.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of these ends by now; the parent needs only the writing end of
    // the input.
    close(to_server[0]);
    close(from_server[1]);
    const std::string lines = kPing + "\n" + kPing + "\n";
    // Set only after the child was started, because an ignored signal stays ignored across exec
    // and would hide what is tested. Here it turns a write to a child that is already gone into an
    // error the assertion can report.
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(write(to_server[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    // Ends the child's input, so that it can finish and waitpid returns.
    close(to_server[1]);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFEXITED(raw)) << "ended by signal " << (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    EXPECT_EQ(WEXITSTATUS(raw), 0);
}

TEST(McpServer, AttachOptionConnectsNothingUntilUsed) {
    // No value, a blank one and a process number: each must start, answer a ping and end normally,
    // with nothing listening under that number.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--attach"}, std::vector<std::string>{"--attach", "  "},
          std::vector<std::string>{"--attach", "4242"}}) {
        const Served served = serve_lines(kPing + "\n", words);
        EXPECT_EQ(served.status, 0);
        EXPECT_EQ(served.out, kPong + "\n");
    }
}

// A build whose file cannot be written fails the call and says why; its
// outputs name only the files that were written, each of them on disk.
TEST(McpServer, BuildWhoseFileCannotBeWrittenAnswersAnErrorAndListsOnlyFiles) {
    const std::filesystem::path dir = vorlik_test::makeTempFolder("vorlik_mcp_build");
    ASSERT_FALSE(dir.empty());
    // Cast in two parts, the top tier standing on posts.
    const json recipe = json::parse(R"({"name": "stack", "metal": "silver_925", "ops": [
      {"id": "disc", "op": "shape", "type": "circle", "width": 14},
      {"id": "base", "op": "tier", "profile": "disc", "thickness": 1.2},
      {"id": "top", "op": "tier", "profile": "disc", "offset": -2, "on": "base", "thickness": 1.0,
       "mount": "posts"}]})");
    // A blocked STL, whether the whole or one part, takes all STL files off the list, while the
    // 3dm and glb files stay. A blocked glb leaves everything else.
    const struct {
        const char* name;
        const char* blocked;  // a folder stands where this file goes
        std::vector<std::string> outputs;
        const char* failure;  // what the error text begins with
    } cases[] = {
        {"sound", nullptr, {"s.3dm", "s_part1_base.stl", "s_part2_top.stl", "s.stl", "s.glb"}, nullptr},
        {"stl", "s.stl", {"s.3dm", "s.glb"}, "stl failed: "},
        {"part", "s_part2_top.stl", {"s.3dm", "s.glb"}, "stl failed: "},
        {"glb", "s.glb", {"s.3dm", "s_part1_base.stl", "s_part2_top.stl", "s.stl"}, "glb failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path out = dir / c.name;
        // Writing a file below that path makes the path itself a folder with something in it, so
        // no file can be put in its place.
        if (c.blocked) vorlik_test::writeFile(out / c.blocked / "keep", "x");
        const json call = request(1, "tools/call",
                                  json{{"name", "vorlik_build"},
                                       {"arguments",
                                        {{"recipe", recipe},
                                         {"name", "s"},
                                         {"out_dir", out.string()},
                                         {"views", "top"},
                                         {"image_size", 64}}}});
        const Served served = serve_lines(call.dump() + "\n");
        EXPECT_EQ(served.status, 0);
        const json answer = json::parse(served.out, nullptr, false);
        ASSERT_TRUE(answer.is_object() && answer.contains("result")) << served.out.substr(0, 500);
        const json& result = answer["result"];
        // A missing isError reads as false, that is, as success.
        EXPECT_EQ(result.value("isError", false), c.failure != nullptr);
        ASSERT_TRUE(result["content"].is_array() && !result["content"].empty());

        // The summary is the text that reads as an object with the outputs.
        json summary;
        // On failure the error text stands first, so the summary has no fixed place and is
        // searched for. Text that is not JSON parses to a discarded value, which is no object and
        // is passed over.
        for (const json& item : result["content"])
            if (item.value("type", "") == "text")
                if (json value = json::parse(item.value("text", ""), nullptr, false);
                    value.is_object() && value.contains("outputs")) {
                    summary = std::move(value);
                    break;
                }
        ASSERT_TRUE(summary.is_object()) << result.dump().substr(0, 500);
        std::vector<std::string> expected;
        for (const std::string& file : c.outputs) expected.push_back((out / file).string());
        EXPECT_EQ(summary["outputs"], json(expected));
        // Confirms that a path named in the outputs is really on disk, also after another format
        // failed.
        for (const std::string& path : expected) EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;

        if (c.failure) {
            // The error comes first and names the file that was refused.
            const std::string why = result["content"][0].value("text", "");
            // With a start position of 0, rfind can match only at the beginning, so this tests for
            // a prefix.
            EXPECT_EQ(why.rfind(c.failure, 0), 0u) << why;
            EXPECT_NE(why.find((out / c.blocked).string()), std::string::npos) << why;
            EXPECT_FALSE(result.contains("structuredContent"));
        } else {
            EXPECT_EQ(result["structuredContent"]["outputs"], json(expected));
        }
    }
    std::filesystem::remove_all(dir);
}

// `serve` run in this process on the input, written into a pipe in pieces
// of `piece` bytes; what it answered.
std::string serve_here(const std::string& input, std::size_t piece) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "no pipe";
    // A pipe holds only a limited amount, so a long input has to be written while serve reads;
    // from a single thread the write would block.
    std::thread writer([&] {
        // The pieces are cut without regard to lines, so a line may arrive in several reads and
        // one read may hold the end of one line and the start of the next.
        for (std::size_t at = 0; at < input.size(); at += piece) {
            const std::size_t n = std::min(piece, input.size() - at);
            if (write(pipe_ends[1], input.data() + at, n) != static_cast<ssize_t>(n)) break;
        }
        // Gives serve the end of its input. Without it serve would not return and the join would
        // never be reached.
        close(pipe_ends[1]);
    });
    std::FILE* out = std::tmpfile();
    Server server;
    server.serve(pipe_ends[0], out);
    writer.join();
    // The reading end stays open until the writer is done, so the writer cannot run into a broken
    // pipe.
    close(pipe_ends[0]);
    // The position after the last write is the length of the answers. The resize below trims the
    // string if fewer bytes are read back.
    std::string answered(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    answered.resize(std::fread(answered.data(), 1, answered.size(), out));
    std::fclose(out);
    return answered;
}

// Lines longer than what is held in memory are kept in a temporary file
// until they end; without a usable temporary folder they are held in
// memory. Either way they are answered like short ones.
TEST(McpServer, LongLinesAreServedWholeWithOrWithoutTheSpool) {
    // 3 << 20 is 3145728 letters, so the line spans several of the pieces written below.
    const std::string long_ping = R"({"id":7,"method":"ping","params":{"s":")" + std::string(3 << 20, 'a') + "\"}}";
    const std::string pong7 = R"({"id":7,"jsonrpc":"2.0","result":{}})";
    const char* const kept = std::getenv("TMPDIR");
    // Copied, because setenv may invalidate the pointer. From here on kept only tells whether the
    // variable was set.
    const std::string before = kept ? kept : "";
    // The empty entry stands for the environment as it was found, the other for a folder that
    // cannot be used.
    for (const char* folder : {"", "/nonexistent/folder"}) {
        if (*folder)
            setenv("TMPDIR", folder, 1);
        else if (kept)
            setenv("TMPDIR", before.c_str(), 1);
        else
            unsetenv("TMPDIR");
        // The second size does not divide the line evenly: the line arrives in four full pieces
        // and a short rest that also holds what follows it.
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{777777}}) {
            EXPECT_EQ(serve_here(long_ping + "\n" + kPing + "\n", piece), pong7 + "\n" + kPong + "\n")
                << folder << " " << piece;
            // Two long lines in a row, the last without a line feed.
            EXPECT_EQ(serve_here(kPing + "\r\n" + long_ping + "\n" + long_ping, piece),
                      kPong + "\n" + pong7 + "\n" + pong7 + "\n")
                << folder << " " << piece;
            // A long line that turns out not to be JSON gets no answer.
            EXPECT_EQ(serve_here(long_ping + "x\n" + kPing, piece), kPong + "\n") << folder << " " << piece;
        }
    }
    if (kept)
        setenv("TMPDIR", before.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
TEST(McpServer, ModelRefusalsLeaveTheSessionServing) {
    // Each refusal is an error result, and the session's model goes on to
    // answer the next call with its work intact.
    const json refused[] = {
        json::array({{{"command", "cylinder"}, {"center", {0, 0, 0}}, {"radius", 5}, {"height", 10}},
                     {{"command", "shell"}, {"id", "$1.id"}, {"thickness", 6}, {"face_points", {{0, 0, 10}}}}}),
        json::array({{{"command", "sphere"}, {"center", {0, 0, 0}}, {"radius", 2}},
                     {{"command", "offset_surface"}, {"ids", {"$1.id"}}, {"distance", -3}}}),
        json::array({{{"command", "box"}, {"corner", {-5, -5, -5}}, {"size", {10, 10, 10}}},
                     {{"command", "ring_size"}, {"ids", "$1.ids"}}}),
        json::array({{{"command", "ring_shank"}, {"split", {{"flare", 25}}}}}),
        json::array({{{"command", "rectangle"}, {"corner", {0, 0, 0}}, {"opposite", {10, 10, 0}}},
                     {{"command", "extrude"}, {"ids", "$1.id"}, {"distance", 10}, {"cap", false}},
                     {{"command", "planar_surface"}, {"ids", {"$1.id"}}},
                     {{"command", "join_surfaces"}, {"ids", {"$2.id", "$3.id"}}},
                     {{"command", "sculpt"}, {"id", "$4.id"}, {"ops", json::array()}}}),
    };
    std::string lines;
    int id = 0;
    // Serves as a marker: made by the first call and looked for by the last.
    const json kept{{"command", "point"}, {"at", {1, 2, 3}}};
    lines += request(++id, "tools/call", json{{"name", "model_command"}, {"arguments", {{"command", kept}}}}).dump() + "\n";
    // No call names a session, so all of them work on the same model.
    for (const json& batch : refused)
        lines += request(++id, "tools/call", json{{"name", "model_command"}, {"arguments", {{"batch", batch}}}}).dump() + "\n";
    const json list{{"command", "list"}};
    lines += request(++id, "tools/call", json{{"name", "model_command"}, {"arguments", {{"command", list}}}}).dump() + "\n";
    const Served served = serve_lines(lines);
    EXPECT_EQ(served.status, 0);
    std::vector<json> answers;
    std::istringstream in(served.out);
    // Lines that are no JSON object are dropped here and then show up as a wrong count.
    for (std::string line; std::getline(in, line);)
        if (json answer = json::parse(line, nullptr, false); answer.is_object()) answers.push_back(answer);
    ASSERT_EQ(answers.size(), std::size_t(id)) << served.out.substr(0, 800);
    // Leaves out the first answer, for the point, and the last, for the list; those between belong
    // to the refused batches.
    for (std::size_t i = 1; i + 1 < answers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(answers[i]["result"].value("isError", false)) << answers[i].dump().substr(0, 400);
    }
    EXPECT_FALSE(answers.back()["result"].value("isError", false));
    // The list names the point made before the refusals.
    // The point made before the refusals is still in the model.
    const json listed = json::parse(answers.back()["result"]["content"][0].value("text", ""), nullptr, false);
    ASSERT_TRUE(listed.is_object() && listed["objects"].is_array()) << answers.back().dump().substr(0, 800);
    bool found = false;
    // Searches the whole list, so the test does not depend on the point's place or on what else
    // the model holds.
    for (const json& object : listed["objects"])
        found = found || (object.value("type", "") == "point" && object["point"] == json{1.0, 2.0, 3.0});
    EXPECT_TRUE(found) << listed.dump().substr(0, 800);
}

}  // namespace vorlik::mcp
