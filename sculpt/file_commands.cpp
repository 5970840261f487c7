// The document commands that read and write files: import, export, save
// and open.
#include "sculpt/analysis.h"
#include "sculpt/command_handlers.h"
#include "sculpt/io.h"

#include <cmath>

namespace vorlik_sculpt::commands::handlers {

namespace {

// The final name without its extension, "import" when that is not UTF-8
// or empty.
std::string stem_of(const std::string& path) {
    // Only the last dot of the final name counts: "a/cup.v2.stl" gives "cup.v2". A leading dot is
    // not an extension, so ".stl" stays ".stl".
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    if (name.empty() || quote_name(name).find("\\u{fffd}") != std::string::npos) return "import";
    return name;
}

}  // namespace

// The document is touched only after the file has been read and every scaled coordinate checked,
// so a refused import leaves it as it was.
Outcome<json> import(doc::Document& document, const json& command) {
    const auto path = text(command, "path");
    if (!path) return Failure{"needs \"path\""};
    auto read = io::read(*path);
    if (!read) return read.failure();
    if (const auto scale = num(command, "scale")) {
        if (!std::isfinite(*scale)) return Failure{io::far_coordinate(*path)};
        // Checked before transforming, on the values the scale will produce. The negated
        // comparison also refuses NaN. Without a scale no check is needed, as io::read has already
        // made it.
        for (const Vec3& p : read->positions)
            if (!(std::fabs(p.x * *scale) <= io::kFarthest && std::fabs(p.y * *scale) <= io::kFarthest &&
                  std::fabs(p.z * *scale) <= io::kFarthest))
                return Failure{io::far_coordinate(*path)};
        read->transform(Mat4::scaling(Vec3::splat(*scale)));
    }
    // Recorded before the object is added, so that later saves and exports are refused over this
    // file.
    document.add_input(*path, "the mesh the sculpt imported");
    const std::size_t index = document.add(named(command, stem_of(*path)), std::move(*read));
    return report(document, index);
}

Outcome<json> export_(doc::Document& document, const json& command) {
    const auto path = text(command, "path");
    if (!path) return Failure{"needs \"path\""};
    std::vector<std::size_t> list;
    const auto it = command.find("objects");
    // Listed objects are exported even when hidden, and one listed twice is merged twice. Elements
    // must be strings, so an index has to be written as "0". Without a list, the visible objects
    // go out.
    if (it != command.end() && it->is_array()) {
        for (const json& element : *it) {
            std::optional<std::size_t> found;
            if (element.is_string()) found = document.find(element.get_ref<const std::string&>());
            if (!found) return Failure{"no object " + element.dump()};
            list.push_back(*found);
        }
    } else {
        for (std::size_t i = 0; i < document.objects.size(); ++i)
            if (document.objects[i]->visible) list.push_back(i);
    }
    if (list.empty()) return Failure{"nothing to export"};
    // Asked before merging, so a refused target costs no mesh copies.
    if (std::string why = document.over_input(*path); !why.empty()) return Failure{why};
    mesh::Mesh merged;
    json names = json::array();
    for (const std::size_t i : list) {
        // The meshes are gathered into a separate one, so the objects in the document stay apart
        // and unchanged.
        merged.append(document.objects[i]->mesh);
        names.push_back(document.objects[i]->name);
    }
    if (const Check failed = io::write(*path, merged)) return Failure{*failed};
    json reply = analysis::stats(merged).to_json();
    reply["path"] = *path;
    reply["objects"] = std::move(names);
    return reply;
}

Outcome<json> save(doc::Document& document, const json& command) {
    std::optional<std::string> path = text(command, "path");
    // A path in the command wins over the remembered one, which a successful save or open has set.
    if (!path && document.path) path = document.path->string();
    if (!path) return Failure{"needs \"path\""};
    if (std::string why = document.over_input(*path); !why.empty()) return Failure{why};
    if (const auto failed = document.save(*path)) return Failure{*failed};
    return json{{"path", *path}};
}

Outcome<json> open(doc::Document& document, const json& command) {
    const auto path = text(command, "path");
    if (!path) return Failure{"needs \"path\""};
    std::string message;
    auto fresh = doc::Document::open(*path, message);
    if (!fresh) return Failure{message};
    // Only objects, active and path are taken over. The undo history, the inputs and the budget
    // stay with the current document, and its own revision counts on instead of restarting from
    // the fresh one's.
    document.objects = std::move(fresh->objects);
    document.active = fresh->active;
    document.path = fresh->path;
    ++document.revision;
    return json{{"objects", document.objects.size()}, {"path", *path}};
}

}  // namespace vorlik_sculpt::commands::handlers
