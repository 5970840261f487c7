// Commands on the document itself: listing, selecting, renaming, deleting,
// copying, showing and clearing objects, batches as one undo step, and
// walking the undo history.
#include "sculpt/command_handlers.h"

namespace vorlik_sculpt::commands::handlers {

// The index is the position in the list, so it is valid only until an object is removed. With no
// active object the comparison is false for every entry.
Outcome<json> objects(doc::Document& document, const json&) {
    json list = json::array();
    for (std::size_t i = 0; i < document.objects.size(); ++i) {
        const doc::Object& o = *document.objects[i];
        list.push_back(json{{"index", i},
                            {"name", o.name},
                            {"visible", o.visible},
                            {"active", document.active == i},
                            {"triangles", o.mesh.triangle_count()}});
    }
    return json{{"objects", std::move(list)}};
}

Outcome<json> select(doc::Document& document, const json& command) {
    const auto i = target(document, command);
    if (!i) return i.failure();
    document.active = *i;
    // No object changes here, but the active index is part of the document's state, so the
    // revision still moves.
    ++document.revision;
    return json{{"active", document.objects[*i]->name}};
}

Outcome<json> rename(doc::Document& document, const json& command) {
    const auto i = target(document, command);
    if (!i) return i.failure();
    const auto to = text(command, "to");
    if (!to) return Failure{"needs \"to\""};
    // An index written as text names an object too, so it may not become
    // another object's name.
    if (const auto other = document.find(*to); other && *other != *i)
        return Failure{"there is already an object " + quote_name(*to)};
    // Reached only after every refusal, so a failed rename neither clones the object nor moves the
    // revision.
    document.object_mut(*i).name = *to;
    return json{{"name", *to}};
}

Outcome<json> remove(doc::Document& document, const json& command) {
    const auto i = target(document, command);
    if (!i) return i.failure();
    // Copied out first, because removing the object may free it together with its name.
    const std::string name = document.objects[*i]->name;
    document.remove(*i);
    return json{{"deleted", name}};
}

Outcome<json> duplicate(doc::Document& document, const json& command) {
    const auto i = target(document, command);
    if (!i) return i.failure();
    const doc::Object& source = *document.objects[*i];
    // Mesh and voxel are taken from the source, while colour and visibility start from the
    // defaults of a new Object. A copy of "Ball" is named "Ball copy" unless the command names it,
    // and a second one "Ball copy 2".
    mesh::Mesh copy = source.mesh;
    const std::optional<float> voxel = source.voxel;
    const std::string requested = named(command, source.name + " copy");
    const std::size_t j = document.add(requested, std::move(copy));
    // Nothing else holds the new object yet, so this makes no second copy of the mesh.
    doc::Object& added = document.object_mut(j);
    added.voxel = voxel;
    return json{{"name", added.name}};
}

Outcome<json> visible(doc::Document& document, const json& command) {
    const auto i = target(document, command);
    if (!i) return i.failure();
    const auto it = command.find("visible");
    // Only a JSON boolean is accepted; 0, 1 or "true" as text is refused before the object is
    // touched.
    if (it == command.end() || !it->is_boolean()) return Failure{"needs \"visible\": true or false"};
    const bool shown = it->get<bool>();
    doc::Object& object = document.object_mut(*i);
    object.visible = shown;
    return json{{"object", object.name}, {"visible", shown}};
}

Outcome<json> clear(doc::Document& document, const json&) {
    // Only the live list is emptied. Undo steps hold their own references, so the objects in them
    // survive, and path and inputs stay as they are.
    document.objects.clear();
    document.active.reset();
    ++document.revision;
    return json::object();
}

Outcome<json> batch(doc::Document& document, const json& command) {
    const auto list = command.find("commands");
    if (list == command.end() || !list->is_array()) return Failure{"needs \"commands\": [...]"};
    json results = json::array();
    std::size_t k = 0;
    // Commands run in order and the first failure ends the batch, with the earlier ones already
    // applied to the document; nothing is rolled back here. Messages count from 0, so "command 2"
    // is the third element.
    for (const json& element : *list) {
        const std::string at = std::to_string(k++);
        std::string name;
        if (element.is_object())
            if (const auto n = element.find("command"); n != element.end() && n->is_string()) name = n->get<std::string>();
        const CommandInfo* row = find_command(name);
        if (!row) return Failure{"command " + at + ": unknown command " + quote_name(name)};
        // undo and redo would swap the object list and walk the history in the middle of what
        // should be one step. Refusing batch keeps batches from nesting.
        if (name == "batch" || name == "undo" || name == "redo")
            return Failure{"command " + at + ": " + name + " cannot be inside a batch"};
        if (const Check refused = check_params(*row, element)) return Failure{"command " + at + ": " + *refused};
        auto reply = dispatch(document, name, element);
        if (!reply) return Failure{"command " + at + " (" + name + "): " + reply.message()};
        // Only a JSON object can take a key; any other reply goes into the results unchanged.
        if (reply->is_object()) (*reply)["command"] = name;
        results.push_back(std::move(*reply));
    }
    return json{{"results", std::move(results)}};
}

Outcome<json> undo(doc::Document& document, const json&) {
    // A step's label is what checkpoint was given, so the reply names the change that was taken
    // back.
    const auto label = document.undo();
    if (!label) return Failure{"nothing to undo"};
    return json{{"undone", *label}};
}

Outcome<json> redo(doc::Document& document, const json&) {
    const auto label = document.redo();
    if (!label) return Failure{"nothing to redo"};
    return json{{"redone", *label}};
}

}  // namespace vorlik_sculpt::commands::handlers
