/*
 * Opens regular files under a size cap and reads them by descriptor, for callers that want pieces
 * or, through readInputFile, the whole content. open must succeed before read or readAt: it puts a
 * descriptor in fd_ only after the kind and size checks have passed, and both reads go through
 * readWhole, which refuses a closed one. Failures of the system calls come back as false with a
 * bare reason.
 */
#include "kernel/base/file_input.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gw {

std::string notAFileReason(unsigned mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it names a device; give the path of a file";
    if (S_ISFIFO(mode)) return "it names a FIFO (named pipe); give the path of a file";
    if (S_ISSOCK(mode)) return "it names a socket; give the path of a file";
    return "it does not name a regular file; give the path of a file";
}

// Only exact multiples are shortened, so no cap is rounded: 1 << 30 gives 1 GB, 1.5 times that
// gives 1536 MB, and 1000000 stays in bytes. The lower bounds keep 0 from reading as 0 GB.
std::string sizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kMB = std::uint64_t{1} << 20, kGB = std::uint64_t{1} << 30;
    if (bytes >= kGB && bytes % kGB == 0) return std::to_string(bytes / kGB) + " GB";
    if (bytes >= kMB && bytes % kMB == 0) return std::to_string(bytes / kMB) + " MB";
    return std::to_string(bytes) + " bytes";
}

InputFile::~InputFile() { close(); }

// Resetting fd_ makes a second close do nothing and a later read fail with EBADF.
void InputFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool InputFile::open(const std::string& path, std::uint64_t maxBytes, std::string& error) {
    // A file opened before is let go first, so after a failure the object is closed and reports
    // size 0.
    close();
    size_ = 0;
    tooLarge_ = false;
    notAFile_ = false;
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. It changes nothing for the regular files that are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // errno is taken before close, which may change it.
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (std::string why = notAFileReason(info.st_mode); !why.empty()) {
        error = why;
        notAFile_ = !S_ISDIR(info.st_mode);
        ::close(fd);
        return false;
    }
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        error = "it is larger than " + sizeText(maxBytes);
        tooLarge_ = true;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(info.st_size);
    return true;
}

namespace {

// Fills `count` bytes at `into` by calls of `once(into + got, left, got)`
// (one read: what it returned) until they are in or the file ends, past
// interrupted calls; false with the reason when a call fails.
template <class Once>
bool readWhole(int fd, void* data, std::size_t count, std::size_t& got, std::string& error, Once once) {
    got = 0;
    if (fd < 0) {
        error = std::strerror(EBADF);
        return false;
    }
    auto* into = static_cast<char*>(data);
    // With count 10 and a first call returning 4, the second asks for 6 more at into + 4; readAt
    // with offset 100 then reads from 104. Reaching the end of the file is success with got below
    // count.
    while (got < count) {
        const ssize_t n = once(into + got, count - got, got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool InputFile::read(void* data, std::size_t count, std::size_t& got, std::string& error) {
    return readWhole(fd_, data, count, got, error,
                     [fd = fd_](char* into, std::size_t left, std::size_t) { return ::read(fd, into, left); });
}

bool InputFile::readAt(void* data, std::size_t count, std::uint64_t offset, std::size_t& got,
                       std::string& error) const {
    return readWhole(fd_, data, count, got, error, [fd = fd_, offset](char* into, std::size_t left, std::size_t done) {
        return ::pread(fd, into, left, static_cast<off_t>(offset + done));
    });
}

bool readInputFile(const std::string& path, std::uint64_t maxBytes, std::string& bytes, std::string& error,
                   bool* tooLarge) {
    InputFile file;
    if (tooLarge) *tooLarge = false;
    if (!file.open(path, maxBytes, error)) {
        if (tooLarge) *tooLarge = file.tooLarge();
        return false;
    }
    bytes.resize(static_cast<std::size_t>(file.size()));
    std::size_t got = 0;
    if (!file.read(bytes.data(), bytes.size(), got, error)) return false;
    // Cuts off the unfilled end when the file shrank after open, for instance from 100 bytes to
    // the 60 that were read.
    bytes.resize(got);
    return true;
}

}  // namespace gw
