#include "kernel/base/file_output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/base/file_input.h"

namespace gw {

namespace fs = std::filesystem;

namespace {

// Most file systems stop a name at 255 bytes; the temporary name adds a
// dot, "tmp-", a process id and a counter to the target's name.
constexpr std::size_t kMaxNameInTemporary = 200;

// Attempts at a fresh temporary name before giving up: only names someone
// else planted in the folder make a name taken.
constexpr int kNameAttempts = 64;

std::string reasonOf(int error) { return std::strerror(error); }

// The turn the files this thread writes belong to, if any.
thread_local RenameOrder::Turn* currentTurn = nullptr;

// Closes a descriptor on every way out.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Why the path cannot be replaced by a regular file, or "" when it can
// (missing, a regular file, or a link that leads to neither of the others).
std::string refusalOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return notAFileReason(st.st_mode);
}

// The process id of a temporary name that follows `prefix`, or 0.
pid_t ownerOf(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return 0;
    const std::string_view rest = name.substr(prefix.size());
    long long pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() + rest.size() || *end != '-' || pid <= 0) return 0;
    for (const char* c = end + 1; c < rest.data() + rest.size(); ++c)
        if (*c < '0' || *c > '9') return 0;
    if (end + 1 == rest.data() + rest.size()) return 0;
    return static_cast<pid_t>(pid);
}

// Removes temporary files of this target that were left by processes that
// no longer run. A live writer keeps a lock on its file for as long as it
// writes, so a process id reused by an unrelated process, or one from
// another machine sharing the folder, never costs a live writer its file.
void removeStaleTemporaries(int folder, std::string_view prefix) {
    // A descriptor of its own: a duplicate would share (and use up) the
    // folder's reading position.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        const pid_t owner = ownerOf(name, prefix);
        if (owner == 0 || owner == self) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        // Never through a link, never blocking on a FIFO someone planted.
        Descriptor fd(::openat(folder, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd.fd < 0) continue;
        struct stat held {}, named {};
        if (::fstat(fd.fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) continue;
        if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) continue;
        // The name must still be the file just checked.
        if (::fstatat(folder, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != held.st_ino ||
            named.st_dev != held.st_dev)
            continue;
        ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

// The most one write call hands the kernel. A write of tens of megabytes
// is copied into the page cache in one go, and on the systems we measured
// it ran at less than half the speed of the same bytes in 1 MB calls (a
// 200 MB STL: 0.46 s of processor time in 26 MB writes, 0.17 s in 1 MB
// ones).
constexpr std::size_t kWriteSlice = std::size_t(1) << 20;

bool writeAll(int fd, const char* data, std::size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, std::min(size, kWriteSlice));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string temporaryPrefixFor(std::string_view fileName) {
    std::string name(fileName.substr(0, kMaxNameInTemporary));
    // Never end inside a UTF-8 sequence.
    while (name.size() < fileName.size() && !name.empty() &&
           (static_cast<unsigned char>(fileName[name.size()]) & 0xC0) == 0x80)
        name.pop_back();
    return "." + name + ".tmp-";
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (folder_ >= 0) {
        if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
        ::close(folder_);
    }
    folder_ = -1;
    temporary_.clear();
}

std::string ReplacingFile::temporaryPath() const {
    if (temporary_.empty()) return {};
    return (fs::path(folderPath_) / temporary_).string();
}

bool ReplacingFile::open(const std::string& path, std::string& error, std::string_view suffix) {
    discard();
    try {
        const fs::path target(path);
        name_ = target.filename().string();
        if (name_.empty() || name_ == "." || name_ == "..") {
            error = reasonOf(EISDIR);
            return false;
        }
        if (std::string why = refusalOf(path); !why.empty()) {
            error = why;
            return false;
        }
        const fs::path folderPath = target.has_parent_path() ? target.parent_path() : fs::path(".");
        folderPath_ = folderPath.string();
        Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.fd < 0) {
            error = reasonOf(errno);
            return false;
        }

        const std::string prefix = temporaryPrefixFor(name_);
        removeStaleTemporaries(folder.fd, prefix);
        // Earlier versions of the STL writer named theirs <name>.tmp-<pid>-<n>.
        if (name_.size() <= kMaxNameInTemporary) removeStaleTemporaries(folder.fd, name_ + ".tmp-");

        static std::atomic<std::uint64_t> counter{0};
        const std::string pidText = std::to_string(::getpid());
        Descriptor out;
        std::string temporary;
        for (int attempt = 0; attempt < kNameAttempts && out.fd < 0; ++attempt) {
            temporary = prefix + pidText + "-" + std::to_string(counter.fetch_add(1)) + std::string(suffix);
            // O_EXCL with O_CREAT refuses any existing name, a link above
            // all: nothing planted there is ever opened.
            out.fd = ::openat(folder.fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0666);
            if (out.fd < 0 && errno != EEXIST) {
                error = reasonOf(errno);
                return false;
            }
        }
        if (out.fd < 0) {
            error = reasonOf(EEXIST);
            return false;
        }
        // Held until the file is renamed or the process ends; tells a
        // cleaner that the file has a live owner.
        ::flock(out.fd, LOCK_EX | LOCK_NB);
        folder_ = folder.release();
        fd_ = out.release();
        temporary_ = temporary;
        appended_ = handedOn_ = 0;
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool ReplacingFile::write(std::string_view bytes, std::string& error) {
    if (fd_ < 0) {
        error = reasonOf(EBADF);
        return false;
    }
    int written = 0;
    if (writeAll(fd_, bytes.data(), bytes.size(), written)) {
        appended_ += bytes.size();
        startWriteback();
        return true;
    }
    error = reasonOf(written ? written : EIO);
    return false;
}

void ReplacingFile::startWriteback() {
#if defined(__linux__)
    // The file must be on disk before its rename, and the flush for that
    // waited for all of it at the end: a large file then cost about as
    // long again as making it. The disk is now asked for each few
    // megabytes as they are written, without waiting, so that it works
    // while the rest is made and the flush waits only for the last of it.
    constexpr std::uint64_t kStep = std::uint64_t(8) << 20;
    if (appended_ - handedOn_ < kStep) return;
    ::sync_file_range(fd_, static_cast<off_t>(handedOn_), static_cast<off_t>(appended_ - handedOn_),
                      SYNC_FILE_RANGE_WRITE);
    handedOn_ = appended_;
#endif
}

bool ReplacingFile::writeAt(std::uint64_t offset, std::string_view bytes, std::string& error) {
    if (fd_ < 0) {
        error = reasonOf(EBADF);
        return false;
    }
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(fd_, data, left, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = reasonOf(n < 0 ? errno : EIO);
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

struct RenameOrder::State {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<char> outcome;  // per turn: 0 running, 1 succeeded, 2 failed
};

RenameOrder::RenameOrder(std::size_t turns) : state_(std::make_unique<State>()) { state_->outcome.assign(turns, 0); }

RenameOrder::~RenameOrder() = default;

RenameOrder::Turn::Turn(RenameOrder& order, std::size_t index) : order_(order), index_(index), outer_(currentTurn) {
    currentTurn = this;
}

RenameOrder::Turn::~Turn() {
    currentTurn = outer_;
    State& state = *order_.state_;
    {
        const std::lock_guard lock(state.mutex);
        if (index_ < state.outcome.size()) state.outcome[index_] = ok_ ? 1 : 2;
    }
    state.ended.notify_all();
}

bool RenameOrder::Turn::earlierSucceeded() const {
    State& state = *order_.state_;
    std::unique_lock lock(state.mutex);
    const std::size_t earlier = std::min(index_, state.outcome.size());
    for (std::size_t i = 0; i < earlier; ++i) {
        state.ended.wait(lock, [&] { return state.outcome[i] != 0; });
        if (state.outcome[i] != 1) return false;
    }
    return true;
}

bool ReplacingFile::commit(std::string& error) {
    if (fd_ < 0) {
        error = reasonOf(EBADF);
        return false;
    }
    int failure = 0;
    // The data must be on disk before the name points at it: after a
    // crash the target is either the old file or the whole new one.
    if (::fsync(fd_) != 0 && errno != EINVAL) failure = errno;
    // A file of a turn lands only after the earlier turns' files, and is
    // dated then, as if it had been written after them.
    if (failure == 0 && currentTurn) {
        if (!currentTurn->earlierSucceeded())
            failure = ECANCELED;
        else
            ::futimens(fd_, nullptr);
    }
    if (::close(fd_) != 0 && failure == 0) failure = errno;
    fd_ = -1;
    if (failure == 0 && ::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) failure = errno;
    if (failure != 0) {
        error = reasonOf(failure);
        discard();
        return false;
    }
    ::fsync(folder_);
    temporary_.clear();
    discard();
    return true;
}

bool writeFileReplacing(const std::string& path, std::string_view bytes, std::string& error) {
    ReplacingFile file;
    std::string reason;
    if (file.open(path, reason) && file.write(bytes, reason) && file.commit(reason)) return true;
    error = "cannot write " + path + ": " + reason;
    return false;
}

namespace {

// Large enough that a file of many small pieces costs few system calls,
// small enough to stay in cache while it fills.
constexpr std::size_t kSinkBuffer = std::size_t(1) << 20;

}  // namespace

FileSink::FileSink(ReplacingFile& file) : file_(file), buffer_(std::make_unique_for_overwrite<char[]>(kSinkBuffer)) {}

bool FileSink::flush() {
    if (!ok()) return false;
    if (used_ == 0) return true;
    std::string reason;
    const bool written = file_.write(std::string_view(buffer_.get(), used_), reason);
    if (written) sent_ += used_;
    used_ = 0;
    if (!written) fail(reason);
    return written;
}

bool FileSink::write(const void* data, std::size_t size) {
    if (!ok()) return false;
    if (used_ + size <= kSinkBuffer) {
        if (size) std::memcpy(buffer_.get() + used_, data, size);
        used_ += size;
        return true;
    }
    if (!flush()) return false;
    if (size < kSinkBuffer) return write(data, size);
    std::string reason;
    if (file_.write(std::string_view(static_cast<const char*>(data), size), reason)) {
        sent_ += size;
        return true;
    }
    fail(reason);
    return false;
}

bool FileSink::writeAt(std::uint64_t offset, std::string_view bytes) {
    if (!ok()) return false;
    if (offset > size() || bytes.size() > size() - offset) {
        fail("a write beyond the bytes written so far");
        return false;
    }
    if (!flush()) return false;
    std::string reason;
    if (file_.writeAt(offset, bytes, reason)) return true;
    fail(reason);
    return false;
}

void FileSink::fail(std::string reason) {
    if (ok()) reason_ = reason.empty() ? reasonOf(EIO) : std::move(reason);
}

bool writeFileReplacing(const std::string& path, const std::function<bool(FileSink&)>& fill, std::string& error) {
    ReplacingFile file;
    std::string reason;
    if (file.open(path, reason)) {
        FileSink sink(file);
        bool filled = false;
        try {
            filled = fill(sink);
        } catch (const std::exception& e) {
            sink.fail(e.what());
        }
        if (filled && sink.flush() && file.commit(reason)) return true;
        if (!sink.ok()) reason = sink.reason();
        if (reason.empty()) reason = reasonOf(EIO);
    }
    error = "cannot write " + path + ": " + reason;
    return false;
}

std::string replaceRefusal(const std::string& path) { return refusalOf(path); }

bool sameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    if (fs::equivalent(fs::path(a), fs::path(b), ec) && !ec) return true;
    // equivalent() needs both files to exist; a path that does not yet
    // exist can still only be the other by spelling.
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(fs::path(a), ea);
    const fs::path cb = fs::weakly_canonical(fs::path(b), eb);
    return !ea && !eb && ca == cb;
}

}  // namespace gw
