// Reading and writing .3dm files.
//
// Archive versions 50, 60, 70 and 80 are read and written. Older files
// (versions 1 to 4) are refused with a message that says so ("this file is
// a version 4 .3dm file; files older than version 5 are not read"): their
// attribute and record layouts differ and no caller needs them.
// Every failure comes back as a value with a message a user can act on;
// nothing here throws, and nothing is ever printed: diagnostics are the
// caller's to route (to standard error, a log, a JSON reply).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace gw {

class Model3dm;
struct ObjectAttributes;

struct Read3dmOptions {
    // Larger inputs are refused before anything is allocated for them; every
    // count inside the file is also checked against the bytes that remain.
    std::uint64_t maxBytes = std::uint64_t{4} << 30;
    // For a caller that will not look at some objects (a picture, which
    // draws only what is shown): a mesh object this says true for is read
    // to its place in the model (id, attributes, layer, user data), and its
    // class data is kept as stored, undecoded, as an UnreadGeometry
    // (geometry_io.h) until readUnreadObjects decodes it. Damage inside such
    // a record is found then, not by the read. Read from a path, the unread
    // records point into the file's bytes, which stay in memory as long as
    // one of them does; read from bytes, they are copied. It is asked on the
    // reading threads with the model as read so far, whose layers are all
    // there in files that keep the usual table order (layers before objects).
    std::function<bool(const Model3dm& readSoFar, const ObjectAttributes&)> leaveMeshUnread;
};

// Reads a file (path as UTF-8). On success `model` is replaced by the
// file's content and true is returned; on failure `model` is left exactly
// as it was, `error` holds why, and false is returned. The model is built
// aside and moved in at the end, so no caller ever sees half a file.
//
// The read fails, as it does for other readers, on: a missing or unreadable
// file, no "3D Geometry File Format " signature, version digits that are
// not a known archive version, a file older than version 5, a chunk
// running past its parent or the end of the file, a chunk CRC that does
// not match, a missing end-of-file chunk, and counts larger than the
// remaining bytes. Messages name the file
// offset and the record ("chunk CRC mismatch in an object record at byte
// 4182"). Warnings, not failures: unknown classes and tables (carried
// along), records a newer writer extended (read to the fields we know),
// renamed or re-identified components (invalid or duplicate names and ids
// are repaired as the model's conflict resolution does), a mesh whose
// uncompressed-data CRC differs, double vertices discarded for disagreeing
// with the float ones.
bool read3dm(const std::string& path, Model3dm& model, std::string& error,
             std::vector<std::string>* warnings = nullptr, const Read3dmOptions& options = {});
bool read3dm(std::span<const std::uint8_t> bytes, Model3dm& model, std::string& error,
             std::vector<std::string>* warnings = nullptr, const Read3dmOptions& options = {});

// Decodes the objects a read left unread (Read3dmOptions::leaveMeshUnread),
// giving the model a read without that option gives: the same geometry,
// the same warnings (appended to `warnings`), a record refused without
// damage carried or skipped with the read's warning. When one of them is
// damaged, false with `error` naming the object as the read would have
// failed ("object 3 is damaged: ON_Mesh: ... at byte 4182"), and the model
// is left as it was. True at once when nothing is unread.
bool readUnreadObjects(Model3dm& model, std::string& error, std::vector<std::string>* warnings = nullptr);
// Whether any object of the model is still unread.
bool hasUnreadObjects(const Model3dm& model);

// The archive version a requested version writes: 5, 6, 7, 8 become 50,
// 60, 70, 80; 50, 60, 70, 80 stay; 0 means the current one, 80. Anything
// else gives 0: refused (callers apply their own fallback rules first).
int archiveVersionFor(int requested);

// Writes the model as a file of the given version. The bytes are built in
// memory and put on disk by writeFileReplacing, so a failed write leaves
// any old file as it was. False with `error` set for a refused version or
// any failure to write ("cannot write <path>: <the system's reason>"); the
// model is never changed.
//
// What gets written: the tables in the order other writers use, every
// table present (empty ones too); at least one layer (a "Default" layer is
// written when the model has none, as other writers do, so such a model
// reads back with one layer); table indices as positions, with every
// model index an object or layer refers to mapped to its position (an index
// that names nothing becomes 0 for layers, -1 otherwise, with a warning);
// the document user strings as the first user table when there are any;
// carried chunks and user data unchanged, except the version-family-bound
// settings records (ModelSettings), which are left out with a warning when
// written at a version of the other family. The same model always gives the same bytes.
bool write3dm(const Model3dm& model, const std::string& path, std::string& error, int version = 8,
              std::vector<std::string>* warnings = nullptr);
bool write3dm(const Model3dm& model, std::vector<std::uint8_t>& out, std::string& error, int version = 8,
              std::vector<std::string>* warnings = nullptr);

// The toolkit version number the writer stores in the properties and in
// every user-data and user-table header it makes. Readers branch on it
// (attribute layout, block-definition layout, strict booleans), so it is
// fixed rather than dated: 8.0 of 2024-10-08 in the packed form for
// archives 60 to 80, and 2024-10-08 with major digit 5 for archive 50.
inline constexpr std::uint32_t kWrittenToolkitVersion = 0x90008E08u;
inline constexpr std::uint32_t kWrittenToolkitVersionV5 = 202410085u;

}  // namespace gw
