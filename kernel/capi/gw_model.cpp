// The editable-model half of the C interface. Every function catches
// everything, out-of-memory included: the caller is C.
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/base/crash_guard.h"
#include "kernel/capi/capi_text.h"
#include "kernel/capi/gw.h"
#include "kernel/model/model.h"

// Owns one editable model together with the buffers that borrowed views point into. Freeing the
// handle ends every view, and replacing a buffer ends the views taken from it earlier.
struct gw_model {
    std::unique_ptr<gw::Model> model;
    // Snap views handed out since the display list was last rebuilt, by row.
    std::uint64_t snapsBuiltAt = 0;
    // Adding a row to the map does not move the vectors already in it, so a snap view of row 0
    // survives a later request for row 5.
    std::unordered_map<int, std::vector<gw_snap>> snaps;
    // What the last solid-mesh view points into.
    std::vector<float> solidPositions;
    // Kept apart from the model because solidMeshOf fills a temporary mesh, whose arrays would
    // otherwise die with the call.
    std::vector<std::uint32_t> solidIndices;
    // What the last list-entry view points into.
    std::vector<std::string> listTexts;
    // Holds the id strings that listEntries points at, so the two must be replaced together.
    std::vector<gw::Model::ListEntry> listKernel;
    std::vector<gw_list_entry> listEntries;
};

namespace {

using gw::capi::currentExceptionMessage;
using gw::capi::dupText;
using gw::capi::setError;

// These replies are ready-made text, so sending one needs no JSON object to be built, only the
// malloc in dupText.
constexpr const char* kNoModel = "{\"ok\": false, \"error\": \"no model\"}";
constexpr const char* kNotJson = "{\"ok\": false, \"error\": \"the command is not valid JSON\"}";
constexpr const char* kNotOptions = "{\"ok\": false, \"error\": \"the options are not a JSON object\"}";

// Counts cross the boundary as int; a larger size is reported as INT_MAX instead of wrapping to a
// negative number.
int clampCount(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// An indent of -1 puts the reply on one line, unlike jsonText. Bytes that are not UTF-8 are
// replaced, so a badly encoded name does not make the dump throw.
char* compact(const nlohmann::json& value) noexcept {
    try {
        return dupText(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (...) {
        return dupText("{}");
    }
}

// The display list, rebuilt when needed; null when building it failed.
const std::vector<gw::DisplayObject>* rows(gw_model* h) noexcept {
    // Reached without readAll, which is what lets a model opened to view be shown while its
    // undrawn meshes stay unread. The call may rebuild the list, and that ends row pointers taken
    // before it.
    try {
        return &h->model->display();
    } catch (...) {
        return nullptr;
    }
}

// Gives null alike for a negative index, one past the end and a list that could not be built, so
// callers need a single check. The row is borrowed from the display list.
const gw::DisplayObject* row(gw_model* h, int i) noexcept {
    const auto* list = rows(h);
    if (!list || i < 0 || static_cast<std::size_t>(i) >= list->size()) return nullptr;
    return &(*list)[static_cast<std::size_t>(i)];
}

}  // namespace

extern "C" {

gw_model* gw_model_new(void) {
    try {
        gw::capi::ensureInit();
        // The unique_ptr exists before the handle is allocated, so the model is freed if that
        // allocation throws. The members not named here start empty or zero.
        return new gw_model{std::make_unique<gw::Model>()};
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Both open functions end here and differ only in toView. A refusal by the model's reader arrives
// as null plus error text, a throw through the catch block; the caller sees NULL and a message
// either way.
gw_model* openModel(const char* path, char** err, bool toView) {
    try {
        gw::capi::ensureInit();
        std::string error;
        // Reading an unknown file is guarded as the document's open is: a
        // fault on bad input is an error, not the end of the process.
        std::unique_ptr<gw::Model> model;
        gw::runCrashGuarded([&] {
            model = toView ? gw::Model::openToView(path ? path : "", error) : gw::Model::open(path ? path : "", error);
        });
        if (!model) {
            setError(err, error);
            return nullptr;
        }
        return new gw_model{std::move(model)};
    } catch (...) {
        setError(err, currentExceptionMessage());
        return nullptr;
    }
}

// Everything but the display list reads what an open to view left unread
// first; a damaged object throws, and the call fails with its message.
void readAll(gw_model* h) {
    // A fully read model returns at once, so callers can put this in front of any work. It may
    // throw, so it belongs inside their try blocks, and it must run before they touch the model.
    if (!h->model->hasUnread()) return;
    gw::runCrashGuarded([h] { h->model->readUnread(); });
}

}  // namespace

gw_model* gw_model_open(const char* path, char** err) { return openModel(path, err, false); }

gw_model* gw_model_open_to_view(const char* path, char** err) { return openModel(path, err, true); }

void gw_model_free(gw_model* h) { delete h; }

int gw_model_save(gw_model* h, const char* path, int version, char** err) {
    if (!h || !path) {
        setError(err, "no model or path");
        return 0;
    }
    try {
        // Has to come before the save, which needs the objects an open to view left undecoded. If
        // one is damaged, this throws and nothing is written.
        readAll(h);
        std::string error;
        if (h->model->save(path, version, error)) return 1;
        setError(err, error);
    } catch (...) {
        setError(err, currentExceptionMessage());
    }
    return 0;
}

char* gw_model_command(gw_model* h, const char* command_json) {
    if (!h) return dupText(kNoModel);
    try {
        // Parsing with exceptions off marks bad text as discarded instead of throwing. A NULL
        // command is parsed as empty text, which is not valid JSON, so it gets the same reply.
        nlohmann::json request = nlohmann::json::parse(command_json ? command_json : "", nullptr, false, false);
        if (request.is_discarded()) return dupText(kNotJson);
        readAll(h);
        return compact(h->model->command(request));
    } catch (...) {
        // The envelope turns command failures into replies; what gets here
        // is the envelope itself running out of memory.
        try {
            // Drops whatever the interrupted command left half done, before the reply is made. A
            // throw from the rollback is swallowed; once that inner handler ends, the first
            // exception is current again, and its message is the one reported.
            h->model->rollback();
        } catch (...) {
        }
        return compact(nlohmann::json{{"ok", false}, {"error", currentExceptionMessage()}});
    }
}

char* gw_model_set_mesh(gw_model* h, const char* options_json, const float* xyz, int vertex_count,
                        const uint32_t* tri, int index_count) {
    if (!h) return dupText(kNoModel);
    try {
        // NULL options count as an empty object and go on to setMesh. Text that does not parse is
        // discarded, which is not an object either, so it shares the reply for arrays and plain
        // values.
        nlohmann::json options = nlohmann::json::parse(options_json ? options_json : "{}", nullptr, false, false);
        if (!options.is_object()) return dupText(kNotOptions);
        readAll(h);
        // Negative counts become 0 before they are widened: -1 converted straight to size_t would
        // be the largest size there is.
        return compact(h->model->setMesh(options, xyz, std::size_t(vertex_count > 0 ? vertex_count : 0), tri,
                                         std::size_t(index_count > 0 ? index_count : 0)));
    } catch (...) {
        return compact(nlohmann::json{{"ok", false}, {"error", currentExceptionMessage()}});
    }
}

int gw_model_solid_mesh(gw_model* h, const char* id, gw_mesh_view* out) {
    if (!h || !id || !out) return 0;
    try {
        readAll(h);
        gw::Mesh mesh;
        // Leaving here keeps the handle's buffers as they were, so a failed call does not end the
        // view given by the last successful one.
        if (!h->model->solidMeshOf(id, mesh)) return 0;
        h->solidPositions = std::move(mesh.positions);
        h->solidIndices = std::move(mesh.indices);
        out->positions = h->solidPositions.data();
        out->normals = nullptr;
        // Three floats make one vertex: 24 floats are reported as 8 vertices, while index_count
        // stays a count of indices.
        out->vertex_count = clampCount(h->solidPositions.size() / 3);
        out->indices = h->solidIndices.data();
        out->index_count = clampCount(h->solidIndices.size());
        return 1;
    } catch (...) {
        return 0;
    }
}

bool gw_model_undo(gw_model* h) {
    try {
        if (!h) return false;
        // Unread objects are decoded before the history moves; a damaged one makes the call answer
        // false with the undo step not taken.
        readAll(h);
        return h->model->undo();
    } catch (...) {
        return false;
    }
}

bool gw_model_redo(gw_model* h) {
    try {
        if (!h) return false;
        readAll(h);
        return h->model->redo();
    } catch (...) {
        return false;
    }
}

char* gw_model_history_json(gw_model* h) {
    if (!h) return dupText("{}");
    try {
        // The back of each stack is the step that would go next. An empty stack and a step without
        // a label both give null, so null does not prove there is nothing to undo. Only the stacks
        // are read, so readAll is not needed.
        auto label = [](const std::deque<gw::Model::Txn>& stack) {
            return stack.empty() || stack.back().label.empty() ? nlohmann::json(nullptr)
                                                               : nlohmann::json(stack.back().label);
        };
        return compact(nlohmann::json{{"undo", label(h->model->undoStack)}, {"redo", label(h->model->redoStack)}});
    } catch (...) {
        return dupText("{}");
    }
}

uint64_t gw_model_revision(gw_model* h) { return h ? h->model->revision : 0; }

char* gw_model_report_json(gw_model* h) {
    if (!h) return dupText("{}");
    try {
        readAll(h);
        return gw::capi::jsonText(h->model->report());
    } catch (...) {
        return gw::capi::errorJson(currentExceptionMessage());
    }
}

char* gw_model_layers_json(gw_model* h) {
    if (!h) return dupText("[]");
    try {
        // A damaged unread object throws here and the answer is "[]", the same text a NULL handle
        // gets.
        readAll(h);
        return compact(h->model->layersJson());
    } catch (...) {
        return dupText("[]");
    }
}

namespace {

// Whether the bytes are valid UTF-8: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool validUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        // Bounds for the second byte only, narrowed below for four lead bytes; later bytes always
        // range from 80 to BF. E0 80 80 fails because 80 is below A0 (overlong), ED A0 80 because
        // A0 is above 9F (a surrogate), and F4 90 80 80 because 90 is above 8F (past U+10FFFF).
        unsigned lo = 0x80, hi = 0xBF;
        // Two-byte leads start at C2, since C0 and C1 could only spell characters that fit in one
        // byte. They fall through to the final else, as do stray continuation bytes and F5
        // upwards.
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        else return false;
        // A sequence cut off by the end of the text is invalid; this check also keeps the reads
        // below inside the string. As i is less than n, the subtraction cannot wrap.
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

// A text as a command's reply carries it: written as JSON (invalid UTF-8
// replaced) and read back.
std::string asReplied(const std::string& text) {
    // Valid text would come back from the JSON trip unchanged, so the trip is skipped.
    if (validUtf8(text)) return text;
    const std::string written = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(written).get<std::string>();
}

}  // namespace

int gw_model_list_entries(gw_model* h, const gw_list_entry** out) {
    if (!h || !out) return -1;
    try {
        readAll(h);
        std::vector<gw::Model::ListEntry> entries = h->model->listEntries();
        // Ids are hexadecimal; a name or layer name that is not UTF-8 is
        // replaced in a text of its own, the others are pointed at where
        // the model keeps them.
        std::vector<std::string> texts;
        // Value-initialised, so layer_name stays NULL and its size 0 for an object whose layer
        // does not exist.
        std::vector<gw_list_entry> views(entries.size());
        const auto view = [&texts](const std::string& text, const char*& data, std::size_t& size) {
            if (validUtf8(text)) {
                data = text.data();
                size = text.size();
            } else {
                // A later push_back may move the strings, and a short string's bytes move with it,
                // so no pointer into texts can be taken yet. The size field carries the index
                // until the second pass: the third replaced text leaves NULL and 2.
                texts.push_back(asReplied(text));
                data = nullptr;  // set once the texts stop moving
                size = texts.size() - 1;
            }
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
            gw_list_entry& v = views[i];
            const gw::Model::ListEntry& e = entries[i];
            // Points into the string held by entries. Moving that vector into the handle later
            // hands over its storage, so the bytes stay where they are.
            v.id = e.id.data();
            v.id_size = e.id.size();
            v.type = e.type;
            v.layer = e.layer;
            if (e.layerName) view(*e.layerName, v.layer_name, v.layer_name_size);
            view(*e.name, v.name, v.name_size);
        }
        for (std::size_t i = 0; i < entries.size(); ++i) {
            gw_list_entry& v = views[i];
            for (auto [data, size] : {std::pair<const char**, std::size_t*>{&v.layer_name, &v.layer_name_size},
                                      std::pair<const char**, std::size_t*>{&v.name, &v.name_size}}) {
                // A NULL pointer marks a replaced text, because even an empty std::string has
                // non-null data. The exception is a missing layer, which is NULL too but has no
                // index in its size field; without this test it would be given texts[0].
                if (*data || (data == &v.layer_name && !entries[i].layerName)) continue;
                const std::string& replaced = texts[*size];
                *data = replaced.data();
                *size = replaced.size();
            }
        }
        h->listTexts = std::move(texts);  // moving keeps each text's bytes where they are
        // The handle is changed only from here on, after the steps that can throw, so a call that
        // fails earlier leaves the previous entries valid.
        h->listKernel = std::move(entries);
        h->listEntries = std::move(views);
        *out = h->listEntries.data();
        // An empty list answers 0, which is distinct from the -1 of a failure; the pointer need
        // not be usable then.
        return clampCount(h->listEntries.size());
    } catch (...) {
        return -1;
    }
}

int gw_model_object_count(gw_model* h) {
    if (!h) return 0;
    try {
        return clampCount(h->model->displayCount());
    } catch (...) {
        return 0;
    }
}

int gw_model_object(gw_model* h, int i, gw_object_view* out) {
    if (!h || !out) return 0;
    // Needs no try block: row is noexcept and what follows only copies numbers and borrows
    // pointers.
    const gw::DisplayObject* r = row(h, i);
    if (!r) return 0;
    gw_object_view v;
    // Zeroes what the code below may leave alone: the box of a row without a valid one, and the
    // names, kinds and colours of unused part slots.
    std::memset(&v, 0, sizeof v);
    v.id = r->id.c_str();
    v.revision = r->revision;
    v.kind = r->kind;
    v.layer = r->layer;
    v.hidden = r->hidden ? 1 : 0;
    v.locked = r->locked ? 1 : 0;
    for (int k = 0; k < 4; ++k) v.colour[k] = r->colour[k];
    if (r->box.isValid()) {
        const double b[6] = {r->box.min.x, r->box.min.y, r->box.min.z, r->box.max.x, r->box.max.y, r->box.max.z};
        for (int k = 0; k < 6; ++k) v.bbox[k] = b[k];
    }
    for (int k = 0; k < 16; ++k) v.xform[k] = r->transform[k];
    // The view has room for two parts, so a row with three reports 2 and the third is left out.
    v.part_count = static_cast<int32_t>(r->parts.size() > 2 ? 2 : r->parts.size());
    for (int p = 0; p < v.part_count; ++p) {
        // Borrowed from the row, and valid as a key for gw_model_mesh; a rebuild of the display
        // list ends it.
        v.part_name[p] = r->parts[static_cast<std::size_t>(p)].key.c_str();
        v.part_kind[p] = r->parts[static_cast<std::size_t>(p)].kind;
        for (int k = 0; k < 4; ++k) v.part_colour[p][k] = r->parts[static_cast<std::size_t>(p)].colour[k];
    }
    v.wire_count = clampCount(r->wires.size());
    v.snap_count = clampCount(r->snaps.size());
    *out = v;
    return 1;
}

int gw_model_object_revision(gw_model* h, const char* id, uint64_t* out) {
    if (!h || !id || !out) return 0;
    try {
        gw::Model& m = *h->model;
        const gw::ModelObject* object = m.component(id);
        // The rows the display list would hold: placed objects with
        // geometry, under their id as the list spells it.
        if (!object || !object->geometry || object->attributes.isInstanceDefinitionObject()) return 0;
        const std::string spelled = object->id().toString();
        // The lookup may accept a spelling the list does not use; such an id is refused, since no
        // row carries it byte for byte.
        if (spelled != id) return 0;
        // An object never changed since it was read gets its revision when
        // first shown; the same counter serves here, so both agree.
        auto rev = m.objectRevisions.find(spelled);
        // The clock is raised first and the result stored: with the clock at 7 the object gets 8,
        // and asking again finds 8 without another step.
        if (rev == m.objectRevisions.end()) rev = m.objectRevisions.emplace(spelled, ++m.objectClock).first;
        *out = rev->second;
        return 1;
    } catch (...) {
        return 0;
    }
}

int gw_model_mesh(gw_model* h, const char* key, gw_mesh_view* out) {
    if (!h || !key || !out) return 0;
    try {
        const gw::Mesh* mesh = h->model->mesh(key);
        // A mesh without triangles counts as no mesh, so a successful view has at least one index.
        if (!mesh || mesh->indices.empty()) return 0;
        out->positions = mesh->positions.data();
        out->normals = mesh->hasNormals() ? mesh->normals.data() : nullptr;
        out->vertex_count = clampCount(mesh->positions.size() / 3);
        out->indices = mesh->indices.data();
        out->index_count = clampCount(mesh->indices.size());
        return 1;
    } catch (...) {
        return 0;
    }
}

const float* gw_model_wire(gw_model* h, int i, int j, int* n) {
    // Cleared before any check, so a caller that looks only at the count sees 0 on every failure.
    if (n) *n = 0;
    if (!h) return nullptr;
    const gw::DisplayObject* r = row(h, i);
    if (!r || j < 0 || static_cast<std::size_t>(j) >= r->wires.size()) return nullptr;
    const std::vector<float>& wire = r->wires[static_cast<std::size_t>(j)];
    // Counts points, not floats: a wire of 12 floats has 4 points.
    if (n) *n = clampCount(wire.size() / 3);
    return wire.data();
}

const gw_snap* gw_model_snaps(gw_model* h, int i, int* n) {
    if (n) *n = 0;
    if (!h) return nullptr;
    try {
        const gw::DisplayObject* r = row(h, i);
        if (!r) return nullptr;
        // Must follow the row call, which may rebuild the list. A different build number means the
        // cached rows belong to an older list, so they are dropped, and with them the snap views
        // handed out earlier.
        if (h->snapsBuiltAt != h->model->displayBuilds) {
            h->snaps.clear();
            h->snapsBuiltAt = h->model->displayBuilds;
        }
        // A row asked for again finds its entry and returns the same pointer; filling it twice
        // would double the snaps and could move the array under an earlier view.
        auto [it, fresh] = h->snaps.try_emplace(i);
        if (fresh)
            for (const auto& s : r->snaps) it->second.push_back(gw_snap{s.x, s.y, s.z, s.kind});
        if (n) *n = clampCount(it->second.size());
        return it->second.data();
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"
