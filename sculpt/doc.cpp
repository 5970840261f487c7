#include "sculpt/doc.h"

namespace vorlik_sculpt::doc {

std::uint64_t Object::undo_memory() const { return 0; }
std::size_t Document::add(std::string_view, mesh::Mesh) { return 0; }
void Document::remove(std::size_t) {}
std::optional<std::size_t> Document::find(std::string_view) const { return std::nullopt; }
std::string Document::unique_name(std::string_view r) const { return std::string(r); }
Object& Document::object_mut(std::size_t i) { return *objects.at(i); }
void Document::checkpoint(std::string_view) {}
void Document::restore_checkpoint() {}
std::optional<std::string> Document::undo() { return std::nullopt; }
std::optional<std::string> Document::redo() { return std::nullopt; }

}  // namespace vorlik_sculpt::doc
