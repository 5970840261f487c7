#pragma once
// The sculpt document: named mesh objects shared with undo snapshots by
// reference count and copied only when a shared one is about to change.

#include "sculpt/mesh.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlik_sculpt::doc {

struct Object {
    std::string name;
    mesh::Mesh mesh;
    std::optional<float> voxel;
    Vec3 colour{0.74f, 0.70f, 0.66f};
    bool visible = true;

    /// Bytes an undo step holds for this object: 28 per vertex, 12 per
    /// triangle.
    std::uint64_t undo_memory() const;
};

using ObjectRef = std::shared_ptr<Object>;

struct Snapshot {
    std::optional<std::size_t> active;
    std::string label;
    std::vector<ObjectRef> objects;
};

struct Document {
    std::optional<std::size_t> active;
    std::vector<ObjectRef> objects;
    // The undo and redo histories, oldest first; the last is taken first.
    // (Named apart from the undo() and redo() operations.)
    std::vector<Snapshot> undo_stack;
    std::vector<Snapshot> redo_stack;
    std::optional<std::filesystem::path> path;
    // Files the document's work came from (an imported mesh, the model's
    // own .3dm, the commands file), each with what it is for messages: no
    // save or export ever writes over one of them.
    std::vector<std::pair<std::string, std::string>> inputs;
    std::uint64_t revision = 1;
    std::uint64_t undo_budget = 2147483648ull;

    /// Appends an object under unique_name(requested), makes it active.
    std::size_t add(std::string_view requested, mesh::Mesh mesh);
    /// Removes object `index` (must exist) and moves the active object.
    void remove(std::size_t index);
    /// A name, byte for byte, or else an unsigned decimal index.
    std::optional<std::size_t> find(std::string_view text) const;
    /// The requested name, or it followed by " 2", " 3", ... when taken.
    std::string unique_name(std::string_view requested) const;
    /// Object `index` (must exist), copied first when anyone else holds it.
    Object& object_mut(std::size_t index);
    /// Pushes an undo step, clears redo and trims undo to the budget.
    void checkpoint(std::string_view label);
    /// Remembers a file the work came from (once).
    void add_input(const std::string& file, const std::string& what);
    /// "cannot write over '<path>', <what it is>" when `path` is one of the
    /// inputs, however spelled; "" when it may be written.
    std::string over_input(const std::string& path) const;
    /// Pops the newest undo step back into the document (no redo step).
    void restore_checkpoint();
    /// Undoes one step and returns its label; none on an empty history.
    std::optional<std::string> undo();
    /// Redoes one step and returns its label; none on an empty history.
    std::optional<std::string> redo();

    // Native files (io.cpp).
    /// A fresh document holding the file's objects, the last one active;
    /// none with `message` set when the file cannot be read.
    static std::optional<Document> open(const std::string& path, std::string& message);
    /// Writes every object to the native file and remembers the path; the
    /// message on failure.
    std::optional<std::string> save(const std::string& path);
};

}  // namespace vorlik_sculpt::doc
