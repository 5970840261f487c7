// The one way this program reads an input file.
//
// Only regular files are read. A named pipe would hold the reader until
// some other program writes to it, and a device such as /dev/zero never
// ends, so the file is opened without blocking, its kind and size are
// taken from the very descriptor that is then read (a name swapped in
// between cannot slip past), and a file over the caller's size cap is
// refused before a byte of it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gw {

// Why a file of this kind (st_mode) is not read or replaced, or "" for a
// regular file: "Is a directory", "it names a device; give the path of a
// file", "it names a FIFO (named pipe); give the path of a file", "it
// names a socket; give the path of a file".
std::string notAFileReason(unsigned mode);

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `path` (through links) when it names a regular file of at most
    // `maxBytes`. Otherwise false with `error` set to the reason alone (the
    // system's own, notAFileReason's, or "it is larger than <cap>"); the
    // caller names the file. tooLarge() then tells a refusal for size alone,
    // notAFile() one for a FIFO, device or socket (a folder gives the
    // system's "Is a directory").
    bool open(const std::string& path, std::uint64_t maxBytes, std::string& error);
    // The size the file had when it was opened.
    std::uint64_t size() const { return size_; }
    bool tooLarge() const { return tooLarge_; }
    bool notAFile() const { return notAFile_; }
    // Reads up to `count` bytes from where the last read stopped; `got`
    // falls short only at the end of the file (one that shrank since it was
    // opened). False with the system's reason on a read error.
    bool read(void* data, std::size_t count, std::size_t& got, std::string& error);
    // As read, but `count` bytes from `offset` on, leaving where read goes
    // on as it was: several threads may read pieces of the file at once.
    bool readAt(void* data, std::size_t count, std::uint64_t offset, std::size_t& got, std::string& error) const;
    void close();

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    bool tooLarge_ = false;
    bool notAFile_ = false;
};

// A cap written out for messages: "64 MB", "1 GB", or the bytes.
std::string sizeText(std::uint64_t bytes);

// The whole regular file at `path`, at most `maxBytes` of it, in `bytes`;
// bytes the file gains while it is read are not taken. Failures as
// InputFile::open, the reason alone; `tooLarge`, when given, tells a file
// refused for its size.
bool readInputFile(const std::string& path, std::uint64_t maxBytes, std::string& bytes, std::string& error,
                   bool* tooLarge = nullptr);

}  // namespace gw
