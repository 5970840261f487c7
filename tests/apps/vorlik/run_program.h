// Runs the vorlik program as a user would: words as arguments, no standard
// input, standard output and error captured apart, the exit status kept.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vorlik_test {

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
};

// Writes the text to the path, making its folders first.
inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder for one test under VORLIK_TEST_TMP (the system's temporary
// folder when unset), its name starting with `prefix`; empty when none could
// be made.
inline std::filesystem::path makeTempFolder(const std::string& prefix) {
    const char* tmp = std::getenv("VORLIK_TEST_TMP");
    const std::filesystem::path base = tmp ? std::filesystem::path(tmp) : std::filesystem::temp_directory_path();
    std::string pattern = (base / (prefix + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run's standard output and error, captured in files in `dir` named
// per process and run, so tests CTest runs side by side never share them;
// the files go when the run does.
class Captured {
public:
    explicit Captured(const std::filesystem::path& dir) {
        static int runs = 0;
        const std::string name = "vorlik_run_" + std::to_string(getpid()) + "_" + std::to_string(++runs);
        out_ = dir / (name + ".out");
        err_ = dir / (name + ".err");
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions_, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    ~Captured() {
        posix_spawn_file_actions_destroy(&actions_);
        std::error_code ignored;
        std::filesystem::remove(out_, ignored);
        std::filesystem::remove(err_, ignored);
    }
    // Starts words[0] (a path, or a name looked up on the PATH) with the
    // words as its arguments; 0 when it could not be started.
    pid_t start(std::vector<std::string> words) {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        return posix_spawnp(&pid, argv[0], &actions_, nullptr, argv.data(), environ) == 0 ? pid : 0;
    }
    // The streams as the run left them.
    void read(Outcome& outcome) const {
        outcome.out = slurp(out_);
        outcome.err = slurp(err_);
    }

private:
    std::filesystem::path out_, err_;
    posix_spawn_file_actions_t actions_;
};

inline Outcome runProgram(const std::string& exe, const std::vector<std::string>& words,
                          const std::filesystem::path& dir) {
    std::vector<std::string> text = {exe};
    text.insert(text.end(), words.begin(), words.end());
    Captured captured(dir);
    Outcome outcome;
    if (const pid_t pid = captured.start(std::move(text))) {
        int raw = 0;
        if (waitpid(pid, &raw, 0) == pid && WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
    }
    captured.read(outcome);
    return outcome;
}

// Whether the program and its tests are built with AddressSanitizer or
// ThreadSanitizer: their shadow memory takes more address space than any cap
// leaves (ThreadSanitizer cannot even start under one), and they run several
// times slower in several times the memory, so runs that measure memory and
// time run uncapped and leave those figures unchecked there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The words that run a program under an address-space cap (none in a
// sanitized build).
inline std::vector<std::string> underAddressCap(unsigned long long bytes) {
    if (kSanitized) return {};
    return {"prlimit", "--as=" + std::to_string(bytes)};
}

// A run with its peak resident memory and its wall time.
struct Measured {
    Outcome outcome;
    long peakKilobytes = 0;
    double seconds = 0;
};

// Runs `words` (a program found on the PATH, or one that runs the program
// in its own place, like prlimit) alone in its process, so that wait4
// reports its own peak memory; killed once it has run `killSeconds`, so
// that a hang fails the test rather than the machine.
inline Measured runMeasured(std::vector<std::string> words, const std::filesystem::path& dir, double killSeconds) {
    Captured captured(dir);
    Measured result;
    const auto begin = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    if (const pid_t pid = captured.start(std::move(words))) {
        int raw = 0;
        rusage usage{};
        while (wait4(pid, &raw, WNOHANG, &usage) != pid) {
            if (elapsed() > killSeconds) kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        result.seconds = elapsed();
        result.peakKilobytes = usage.ru_maxrss;
        if (WIFEXITED(raw)) result.outcome.status = WEXITSTATUS(raw);
    }
    captured.read(result.outcome);
    return result;
}

}  // namespace vorlik_test
