/*
 * Keeps the live list of named objects and its undo and redo history. Objects are shared by
 * reference count between the list and the snapshots, so a checkpoint copies pointers, and
 * object_mut clones an object only when something else holds it too. To make a change undoable,
 * take the checkpoint before the change; restore_checkpoint then backs out of it, while undo and
 * redo swap the live list with a stored one.
 */
#include "sculpt/doc.h"

#include "sculpt/fatal.h"

#include "kernel/base/file_output.h"

#include <limits>
#include <unordered_map>

namespace vorlik_sculpt::doc {

std::uint64_t Object::undo_memory() const {
    // A mesh of 1000 vertices and 2000 triangles weighs 28000 + 24000 = 52000 bytes.
    return 28ull * mesh.positions.size() + 12ull * mesh.triangles.size();
}

std::size_t Document::add(std::string_view requested, mesh::Mesh mesh) {
    auto object = std::make_shared<Object>();
    // The name is settled before the object joins the list, so it cannot clash with itself.
    object->name = unique_name(requested);
    object->mesh = std::move(mesh);
    objects.push_back(std::move(object));
    active = objects.size() - 1;
    ++revision;
    return objects.size() - 1;
}

void Document::remove(std::size_t index) {
    if (index >= objects.size()) programming_error("remove of a missing object");
    objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(index));
    // With three objects and the last active, removing index 0 shifts the active index from 2 to
    // 1. Removing the active object itself hands over to whichever object is then last, or to none
    // when the list is empty.
    if (active) {
        if (*active == index)
            active = objects.empty() ? std::nullopt : std::optional<std::size_t>(objects.size() - 1);
        else if (*active > index)
            --*active;
    }
    ++revision;
}

std::optional<std::size_t> Document::find(std::string_view text) const {
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (objects[i]->name == text) return i;
    // Reached only when no name matched, so an object named "1" wins over the object at index 1.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(ch - '0');
        // Tested before multiplying, so value never wraps: after 1844674407370955161 a digit 5
        // still fits and a 6 is refused.
        if (value > (top - d) / 10) return std::nullopt;  // does not fit 64 bits
        value = value * 10 + d;
    }
    if (value >= objects.size()) return std::nullopt;
    return static_cast<std::size_t>(value);
}

std::string Document::unique_name(std::string_view requested) const {
    // find also accepts index text, so "0" counts as taken once there is an object, and the new
    // one becomes "0 2".
    if (!find(requested)) return std::string(requested);
    for (std::uint64_t counter = 2;; ++counter) {
        std::string candidate = std::string(requested) + " " + std::to_string(counter);
        if (!find(candidate)) return candidate;
    }
}

// Use the reference at once and fetch it again after a checkpoint: from then on a snapshot shares
// the object, and writing through an old reference would change history as well. The revision goes
// up even if the caller changes nothing.
Object& Document::object_mut(std::size_t index) {
    if (index >= objects.size()) programming_error("object_mut of a missing object");
    ObjectRef& slot = objects[index];
    if (slot.use_count() != 1) {
        // Snapshots keep the version they hold; the document changes a copy
        // (the mesh's adjacency cache is shared, not rebuilt).
        slot = std::make_shared<Object>(*slot);
    }
    ++revision;
    return *slot;
}

void Document::add_input(const std::string& file, const std::string& what) {
    // Compared as spelled, and the first description stays. Different spellings of one file are
    // left for over_input to match.
    for (const auto& [known, _] : inputs)
        if (known == file) return;
    inputs.emplace_back(file, what);
}

std::string Document::over_input(const std::string& target) const {
    for (const auto& [file, what] : inputs)
        if (gw::sameFile(target, file)) return "cannot write over '" + target + "', " + what;
    return {};
}

void Document::checkpoint(std::string_view label) {
    // How many of the oldest steps go, decided before anything changes. The
    // new step shares every object with the document and so weighs nothing;
    // an object weighs once however many steps hold it, and nothing while
    // the document still holds it.
    struct Weight {
        std::uint64_t bytes = 0;
        bool in_document = false;
        std::size_t holders = 0;     // steps holding the object
        std::size_t seen_in = 0;     // 1 + the step that last counted it
        std::size_t dropped_in = 0;  // 1 + the dropped step that last let it go
    };
    std::unordered_map<const Object*, Weight> weights;
    weights.reserve(objects.size() * 2 + 16);
    for (const ObjectRef& o : objects) weights[o.get()].in_document = true;
    std::uint64_t total = 0;
    for (std::size_t s = 0; s < undo_stack.size(); ++s)
        for (const ObjectRef& o : undo_stack[s].objects) {
            auto [it, fresh] = weights.try_emplace(o.get());
            Weight& w = it->second;
            if (w.in_document || w.seen_in == s + 1) continue;
            if (fresh) {
                w.bytes = o->undo_memory();
                total += w.bytes;
            }
            w.seen_in = s + 1;
            ++w.holders;
        }
    const std::size_t steps_after_push = undo_stack.size() + 1;
    std::size_t dropped = 0;
    // The new step is never dropped, hence the test for two. With a budget of 100, A (60) in steps
    // 0 and 1 and B (60) in step 1, total is 120; dropping step 0 frees nothing, as step 1 still
    // holds A, so step 1 goes too.
    while (total > undo_budget && steps_after_push - dropped >= 2) {
        for (const ObjectRef& o : undo_stack[dropped].objects) {
            Weight& w = weights.at(o.get());
            if (w.in_document || w.dropped_in == dropped + 1) continue;
            w.dropped_in = dropped + 1;
            if (--w.holders == 0) total -= w.bytes;
        }
        ++dropped;
    }

    // The step is built and pushed before redo is cleared and old steps are erased, so running out
    // of memory here leaves both histories as they were.
    Snapshot step{active, std::string(label), objects};
    undo_stack.push_back(std::move(step));
    redo_stack.clear();
    undo_stack.erase(undo_stack.begin(), undo_stack.begin() + static_cast<std::ptrdiff_t>(dropped));
}

void Document::restore_checkpoint() {
    if (undo_stack.empty()) return;
    Snapshot step = std::move(undo_stack.back());
    undo_stack.pop_back();
    // The replaced objects are not kept anywhere, and steps that the checkpoint trimmed do not
    // come back.
    objects = std::move(step.objects);
    active = step.active;
    ++revision;
}

std::optional<std::string> Document::undo() {
    if (undo_stack.empty()) return std::nullopt;
    // Room is made first, so the push below cannot fail after the live objects have been moved
    // out.
    redo_stack.reserve(redo_stack.size() + 1);
    std::string label = undo_stack.back().label;
    Snapshot step = std::move(undo_stack.back());
    undo_stack.pop_back();
    redo_stack.push_back(Snapshot{active, std::move(step.label), std::move(objects)});
    objects = std::move(step.objects);
    active = step.active;
    ++revision;
    return label;
}

std::optional<std::string> Document::redo() {
    if (redo_stack.empty()) return std::nullopt;
    undo_stack.reserve(undo_stack.size() + 1);
    std::string label = redo_stack.back().label;
    Snapshot step = std::move(redo_stack.back());
    redo_stack.pop_back();
    // The label travels with the step between the two stacks, so undo and redo report the same
    // text for the same change.
    undo_stack.push_back(Snapshot{active, std::move(step.label), std::move(objects)});
    objects = std::move(step.objects);
    active = step.active;
    ++revision;
    return label;
}

}  // namespace vorlik_sculpt::doc
