/*
 * Turns numbered PNG frames into an MP4 by running ffmpeg as a child process, with helpers that
 * find the program, build its arguments and clear old frames. Encoding opens a temporary file,
 * lets ffmpeg write to its path, and commits it to the output name only after a zero status. The
 * encoder does not clear old frames itself: a caller has to do that before writing the new ones,
 * since the clearing takes every frame of the prefix.
 */
#include "render/still_video.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kernel/base/file_output.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// our environment.
extern char** environ;

namespace vorlik_render::still {

namespace fs = std::filesystem;
using vorlik_engine::Error;
using vorlik_engine::Status;

std::optional<fs::path> find_program(std::string_view name, const char* path_variable,
                                     std::span<const fs::path> more_folders) {
    std::vector<fs::path> folders;
    if (path_variable) {
        const std::string_view all(path_variable);
        size_t start = 0;
        // With "/a::/b" the entries are 0 to 2, an empty one at 3, which is skipped, and 4 to 6;
        // start then becomes 7, past the size of 6, and the loop ends.
        while (start <= all.size()) {
            size_t end = all.find(':', start);
            if (end == std::string_view::npos) end = all.size();
            // An empty entry would mean the current folder: not a place to
            // run programs from by accident.
            if (end > start) folders.emplace_back(all.substr(start, end - start));
            start = end + 1;
        }
    }
    folders.insert(folders.end(), more_folders.begin(), more_folders.end());
    for (const fs::path& folder : folders) {
        const fs::path candidate = folder / name;
        std::error_code ec;
        // The error_code form makes a missing or unreadable folder a plain miss instead of an
        // exception, so the search goes on.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> ffmpeg() {
    static const fs::path kUsual[] = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
    // PATH may be unset; getenv then gives null and only the usual folders are searched.
    return find_program("ffmpeg", std::getenv("PATH"), kUsual);
}

std::string frame_pattern(const fs::path& folder, std::string_view prefix) {
    const std::string start = (folder / std::string(prefix)).string();
    std::string pattern;
    for (char c : start) {
        pattern += c;
        if (c == '%') pattern += '%';
    }
    // Added after the doubling, so that its own '%' stays single and still stands for the frame
    // number: folder "a%b" with prefix "t" gives "a%%b/t_%04d.png".
    return pattern + "_%04d.png";
}

std::vector<std::string> mp4_arguments(const std::string& pattern, uint32_t fps, const std::string& output) {
    // The overwrite flag matters because the child's standard input is empty and could not answer
    // a question. 4:2:0 halves the colour planes both ways, so sides must be even: the pad turns
    // 641 into 642 and leaves 640 alone.
    return {"-y",      "-loglevel", "error",   "-framerate", std::to_string(std::max<uint32_t>(fps, 1)),
            "-i",      pattern,     "-c:v",    "libx264",    "-pix_fmt",
            "yuv420p", "-crf",      "16",      "-vf",        "pad=ceil(iw/2)*2:ceil(ih/2)*2",
            output};
}

Status remove_old_frames(const fs::path& folder, std::string_view prefix) {
    const std::string head = std::string(prefix) + "_";
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // A folder that does not exist yet holds no old frames, so this is success.
        if (ec == std::errc::no_such_file_or_directory) return {};
        return Error{folder.string() + ": " + ec.message()};
    }
    // Paths are gathered first and removed after the walk, because whether a directory iterator
    // notices removals made under it is unspecified.
    std::vector<fs::path> old;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test asks for at least one digit and keeps the arithmetic below from going
        // under zero: for "turn", "turn_.png" (9 characters) is skipped and "turn_0.png" goes on.
        if (name.size() <= head.size() + 4 || name.compare(0, head.size(), head) != 0 ||
            name.compare(name.size() - 4, 4, ".png") != 0)
            continue;
        const std::string_view digits = std::string_view(name).substr(head.size(), name.size() - head.size() - 4);
        if (digits.find_first_not_of("0123456789") != std::string_view::npos) continue;
        // A separate code, so that this query cannot overwrite the iteration's error. A failed
        // increment turns the iterator into the end, and ec is what tells that from a finished
        // walk.
        std::error_code kind;
        if (it->is_directory(kind)) continue;
        old.push_back(it->path());
    }
    if (ec) return Error{folder.string() + ": " + ec.message()};
    for (const fs::path& p : old)
        if (!fs::remove(p, ec) && ec) return Error{p.string() + ": " + ec.message()};
    return {};
}

namespace {

// ffmpeg with an empty standard input and its standard output on our
// standard error; the exit status, or a message when it cannot start.
vorlik_engine::Result<int> runQuietly(const fs::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so it is built only once words is complete: growing
    // the vector later could move them.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t child = 0;
    // posix_spawn takes the path as given, with no search of PATH, and returns the error number
    // instead of setting errno.
    const int started = posix_spawn(&child, words[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return Error{"ffmpeg: " + std::string(std::strerror(started))};
    int status = 0;
    // A signal can interrupt the wait before the child ends, so EINTR waits again.
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return Error{"ffmpeg: " + std::string(std::strerror(errno))};
    // This is the raw wait status, not the exit code: on Linux, exit code 1 comes back as 256.
    // Zero still means a normal exit with code 0; statusText takes the rest apart.
    return status;
}

std::string statusText(int status) {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

}  // namespace

Status encode_mp4_with(const std::optional<fs::path>& program, const fs::path& folder, std::string_view prefix,
                       uint32_t fps, const fs::path& output) {
    if (!program) return Error{"ffmpeg is not installed (frames were saved as PNG)"};
    gw::ReplacingFile file;
    std::string reason;
    // ffmpeg picks the container by the name's ending, so the temporary
    // keeps the output's.
    if (!file.open(output.string(), reason, output.extension().string()))
        return Error{output.string() + ": " + reason};
    // ffmpeg gets the temporary's path, never the output's, and both failure returns below come
    // before the commit, so a failed run does not replace an earlier video.
    const auto status = runQuietly(*program, mp4_arguments(frame_pattern(folder, prefix), fps, file.temporaryPath()));
    if (!status) return status.error();
    if (status.value() != 0) return Error{"ffmpeg failed (" + statusText(status.value()) + ")"};
    if (!file.commit(reason)) return Error{output.string() + ": " + reason};
    return {};
}

Status encode_mp4(const fs::path& folder, std::string_view prefix, uint32_t fps, const fs::path& output) {
    return encode_mp4_with(ffmpeg(), folder, prefix, fps, output);
}

}  // namespace vorlik_render::still
