// The one way this program puts a file on disk.
//
// Every output (.3dm, STL, GLB, pictures) is written whole to a temporary
// file created exclusively beside the target and then renamed over it, so
// a reader never sees half a file, two writers never mix their bytes, a
// failed write leaves the earlier file as it was, and no link planted at
// the temporary name or the target is ever followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace gw {

// Writes all `size` bytes at `data` to `fd`, going on after interruptions
// and handing the kernel at most 1 MB per call. False with `error` set to
// the system's error number (EIO for a write that took nothing) when a
// write fails.
bool writeAll(int fd, const char* data, std::size_t size, int& error);

// A file written piece by piece (a video, an animation that is never held
// whole in memory) with the same care as writeFileReplacing: the bytes go
// to a fresh temporary file beside the target, and only commit() puts them
// under the target's name. Dropped without commit, it removes the
// temporary and leaves the target as it was. Failures give false with
// `error` set to the system's reason alone; the caller names the file.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // `suffix` ends the temporary's name, for programs that pick a format
    // by the name's ending.
    bool open(const std::string& path, std::string& error, std::string_view suffix = {});
    bool write(std::string_view bytes, std::string& error);
    // Writes `bytes` at `offset` from the file's start without moving the
    // place where write() goes on, for a header known only at the end.
    bool writeAt(std::uint64_t offset, std::string_view bytes, std::string& error);
    // Flushes to disk and renames over the target.
    bool commit(std::string& error);
    // Removes the temporary; the target stays as it was.
    void discard();

    // The temporary's path, for a program that writes the file itself.
    std::string temporaryPath() const;
    bool isOpen() const { return fd_ >= 0; }

private:
    // Asks the system to start putting what write() appended on disk.
    void startWriteback();

    std::string folderPath_;
    std::string name_;
    std::string temporary_;
    int folder_ = -1;
    int fd_ = -1;
    std::uint64_t appended_ = 0;  // bytes write() has put in the file
    std::uint64_t handedOn_ = 0;  // the first of them the disk was asked for
};

// Files written on several threads at once that must reach their names as
// if written one after another, in turns 0, 1, 2...: a file of turn i is
// written and flushed to disk at once, but renamed over its target only
// after every earlier turn has ended. When an earlier turn failed, the file
// is dropped instead and its commit fails, so the target stays as it was,
// as it would had the writing stopped at the first failure. A thread takes
// part by holding a Turn for as long as it writes; a turn ends as failed
// unless succeeded() was called.
class RenameOrder {
public:
    explicit RenameOrder(std::size_t turns);
    ~RenameOrder();
    RenameOrder(const RenameOrder&) = delete;
    RenameOrder& operator=(const RenameOrder&) = delete;

    class Turn {
    public:
        Turn(RenameOrder& order, std::size_t index);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        void succeeded() { ok_ = true; }

    private:
        friend class ReplacingFile;
        // Whether every earlier turn ended well, once they all have ended.
        bool earlierSucceeded() const;

        RenameOrder& order_;
        std::size_t index_;
        bool ok_ = false;
        Turn* outer_;
    };

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Where a file written piece by piece goes: small pieces are gathered into
// large writes, and a piece larger than the gathering buffer goes to the
// file straight from the caller's memory, so big arrays are never copied.
// After the first failure every write is refused and reason() tells why.
class FileSink {
public:
    explicit FileSink(ReplacingFile& file);
    bool write(const void* data, std::size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    // Writes over bytes already written, from `offset` on: a file whose
    // head depends on what follows it reserves the head, streams the rest
    // once and fills the head in last. Bytes not yet written cannot be
    // reached this way (the sink fails), so the file never has holes.
    bool writeAt(std::uint64_t offset, std::string_view bytes);
    // How many bytes have been written so far.
    std::uint64_t size() const { return sent_ + used_; }
    // Gives the file up, `reason` telling why ("more triangles than an STL
    // can hold").
    void fail(std::string reason);
    bool flush();
    bool ok() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }

private:
    ReplacingFile& file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t sent_ = 0;  // bytes handed to the file
    std::string reason_;
};

// writeFileReplacing for a file too big to be built in memory first: `fill`
// writes the bytes through the sink and returns false (after sink.fail, or a
// refused write) to give the file up, leaving any earlier file as it was.
bool writeFileReplacing(const std::string& path, const std::function<bool(FileSink&)>& fill, std::string& error);

// Writes `bytes` as the file at `path` (UTF-8) and returns true, or returns
// false with `error` set to "cannot write <path>: <reason>", the reason
// being the system's own ("No space left on device", "Permission denied")
// or a refusal: a path that names a folder, a device, a FIFO or a socket
// (directly or through a link) is never replaced. The temporary file gets
// the permissions 0666 less the process's file-creation mask. Temporary
// files of the same target left by processes that no longer run are
// removed on the way.
bool writeFileReplacing(const std::string& path, std::string_view bytes, std::string& error);

// Why writeFileReplacing would refuse to put a file at `path` (a folder,
// a device, a FIFO or a socket, directly or through a link), or "" when it
// would not: a missing path, a regular file, a link to either or a dangling
// link, the link itself being replaced, never followed.
std::string replaceRefusal(const std::string& path);

// Whether the two paths name the same file, through links, "./" and
// relative parts, or, when either does not exist yet, the same place once
// spelled out in full; false when either is empty.
bool sameFile(const std::string& a, const std::string& b);

// The prefix of the temporary names writeFileReplacing uses for a target
// called `fileName` (the names go on with "<pid>-<n>"): for tests and for
// callers that look for leftovers.
std::string temporaryPrefixFor(std::string_view fileName);

}  // namespace gw
