// The recipe-document half of the C interface. Every function catches
// everything: the caller is C and cannot take an exception.
#include <climits>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "kernel/base/crash_guard.h"
#include "kernel/capi/capi_text.h"
#include "kernel/capi/gw.h"
#include "kernel/docio/document_io.h"
#include "kernel/docio/glb_export.h"
#include "kernel/docio/production_stl.h"
#include "kernel/geometry/mesh_files.h"
#include "kernel/recipe/document.h"
#include "kernel/recipe/file_validation.h"
#include "kernel/recipe/recipe_build.h"
#include "kernel/recipe/report.h"
#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/model/model.h"

// The handle owns its document; while it lives the document is never null.
struct gw_doc {
    std::unique_ptr<gw::Document> doc;
};

namespace {

using gw::capi::currentExceptionMessage;
using gw::capi::dupText;
using gw::capi::jsonText;
using gw::capi::setError;

constexpr const char* kNoDocOrPath = "no document or path";
constexpr const char* kNoSuchPart = "no such part";

const char* orEmpty(const char* s) { return s ? s : ""; }

int clampCount(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

gw_doc* wrap(std::unique_ptr<gw::Document> doc) {
    if (!doc) return nullptr;
    return new gw_doc{std::move(doc)};
}

// A build that failed before it could write its own result answers in the
// shape of a recipe that did not parse, so callers read one error form.
char* failedBuildText(const std::string& msg) noexcept {
    try {
        return jsonText(nlohmann::json{
            {"ok", false},
            {"errors", nlohmann::json::array({nlohmann::json{{"op", ""}, {"error", msg}}})}});
    } catch (...) {
        return dupText("{\n  \"ok\": false\n}");
    }
}

// Runs a writer that reports through (bool, error text) and turns it into
// the C convention, exceptions included.
template <class Write>
int runWriter(char** err, Write&& write) {
    try {
        std::string error;
        if (write(error)) return 1;
        setError(err, error);
    } catch (...) {
        setError(err, currentExceptionMessage());
    }
    return 0;
}

// The opened file again as an editable model, for what only a model works
// out (its casting); null for a built document or a file that no longer
// opens.
std::unique_ptr<gw::Model> modelOf(const gw::Document& doc) {
    if (doc.built || doc.sourcePath.empty()) return nullptr;
    std::string error;
    return gw::Model::open(doc.sourcePath, error);
}

// The casting checks that `checks` gives the file opened as a model, after
// the file's own rows (a row of the same check is not repeated); a file
// that gives no casting gets a failed "casting" row saying why. "ok" then
// covers every row.
void appendCastingChecks(const gw::Document& doc, nlohmann::json& checks) {
    if (!checks.is_object() || !checks.contains("checks") || !checks["checks"].is_array()) return;
    nlohmann::json& rows = checks["checks"];
    std::set<std::string> own;
    for (const nlohmann::json& row : rows)
        if (row.is_object() && row.contains("check") && row["check"].is_string()) own.insert(row["check"]);
    std::unique_ptr<gw::Model> model = modelOf(doc);
    const nlohmann::json reply = model ? model->command(nlohmann::json{{"command", "checks"}})
                                       : nlohmann::json{{"ok", false}, {"error", "the file does not open as a model"}};
    if (reply.value("ok", false) && reply.contains("checks") && reply["checks"].is_array()) {
        for (const nlohmann::json& row : reply["checks"])
            if (row.is_object() && !own.count(row.value("check", std::string()))) rows.push_back(row);
    } else {
        rows.push_back({{"check", "casting"},
                        {"ok", false},
                        {"detail", "no casting: " + reply.value("error", std::string("the checks failed"))}});
    }
    bool ok = true;
    for (const nlohmann::json& row : rows) ok = ok && row.is_object() && row.value("ok", false);
    checks["ok"] = ok;
}

}  // namespace

extern "C" {

gw_doc* gw_doc_open_3dm(const char* path, char** err) {
    try {
        gw::capi::ensureInit();
        std::string error;
        std::unique_ptr<gw::Document> doc;
        gw::runCrashGuarded([&] { doc.reset(gw::open3dm(orEmpty(path), error).release()); });
        if (!doc) {
            setError(err, error);
            return nullptr;
        }
        return wrap(std::move(doc));
    } catch (...) {
        setError(err, currentExceptionMessage());
        return nullptr;
    }
}

gw_doc* gw_doc_build_recipe(const char* recipe_json, const char* base_dir, char** report) {
    std::unique_ptr<gw_doc> h;
    char* text = nullptr;
    try {
        gw::capi::ensureInit();
        nlohmann::json result;
        h.reset(wrap(gw::buildRecipe(orEmpty(recipe_json), orEmpty(base_dir), result)));
        text = jsonText(result);
    } catch (...) {
        // The build gave up half way; its document is not worth handing out.
        h.reset();
        text = failedBuildText(currentExceptionMessage());
    }
    if (report)
        *report = text;
    else
        gw_free(text);
    return h.release();
}

void gw_doc_free(gw_doc* h) { delete h; }

char* gw_doc_report_json(gw_doc* h) {
    if (!h) return dupText("{}");
    try {
        nlohmann::json report;
        // An opened file without its production mesh is weighed as it
        // casts: the file opened as a model joins its metal.
        const gw::CastingVolume casting = [h]() -> std::optional<double> {
            std::unique_ptr<gw::Model> model = modelOf(*h->doc);
            return model ? gw::castingVolume(*model) : std::nullopt;
        };
        gw::runCrashGuarded([&] { report = gw::reportFor(*h->doc, casting); });
        return jsonText(report);
    } catch (...) {
        return gw::capi::errorJson(currentExceptionMessage());
    }
}

char* gw_doc_validate_json(gw_doc* h) {
    if (!h) return dupText("{}");
    try {
        // A build's checks were made against the pieces it assembled, which
        // the document no longer has; they are handed out as stored.
        if (h->doc->built) return jsonText(h->doc->validation);
        nlohmann::json checks;
        gw::runCrashGuarded([&] {
            checks = gw::validateFile(*h->doc);
            appendCastingChecks(*h->doc, checks);
        });
        return jsonText(checks);
    } catch (...) {
        return gw::capi::errorJson(currentExceptionMessage());
    }
}

int gw_doc_save_3dm(gw_doc* h, const char* path, int version, char** err) {
    if (!h || !path) {
        setError(err, kNoDocOrPath);
        return 0;
    }
    return runWriter(err, [&](std::string& e) { return gw::save3dm(*h->doc, path, version, e); });
}

int gw_doc_export_stl(gw_doc* h, const char* path, char** err) {
    if (!h || !path) {
        setError(err, kNoDocOrPath);
        return 0;
    }
    return runWriter(err,
                     [&](std::string& e) { return gw::exportProductionSTL(*h->doc, path, e); });
}

int gw_doc_export_glb(gw_doc* h, const char* path, char** err) {
    if (!h || !path) {
        setError(err, kNoDocOrPath);
        return 0;
    }
    return runWriter(err, [&](std::string& e) { return gw::exportGLB(*h->doc, path, e); });
}

int gw_doc_part_count(gw_doc* h) { return h ? clampCount(h->doc->castingParts.size()) : 0; }

const char* gw_doc_part_name(gw_doc* h, int i) {
    if (!h || i < 0 || static_cast<std::size_t>(i) >= h->doc->castingParts.size()) return "";
    return h->doc->castingParts[static_cast<std::size_t>(i)].first.c_str();
}

int gw_doc_export_part_stl(gw_doc* h, int i, const char* path, char** err) {
    if (!h || !path || i < 0 || static_cast<std::size_t>(i) >= h->doc->castingParts.size()) {
        setError(err, kNoSuchPart);
        return 0;
    }
    const gw::Mesh& mesh = h->doc->castingParts[static_cast<std::size_t>(i)].second;
    return runWriter(err, [&](std::string& e) { return gw::writeBinarySTL(mesh, path, e); });
}

int gw_doc_batch_count(gw_doc* h) { return h ? clampCount(h->doc->batches.size()) : 0; }

int gw_doc_get_batch(gw_doc* h, int i, gw_batch_view* out) {
    if (!h || !out || i < 0 || static_cast<std::size_t>(i) >= h->doc->batches.size()) return 0;
    // The first view of a built piece's metal makes its display mesh, which
    // can run out of memory: that is a view not given, never a throw.
    const gw::Batch* shown = nullptr;
    try {
        shown = &h->doc->shownBatches()[static_cast<std::size_t>(i)];
    } catch (...) {
        return 0;
    }
    const gw::Batch& b = *shown;
    gw_batch_view v{};
    v.positions = b.mesh.positions.data();
    v.normals = b.mesh.normals.empty() ? nullptr : b.mesh.normals.data();
    v.vertex_count = clampCount(b.mesh.positions.size() / 3);
    v.indices = b.mesh.indices.data();
    v.index_count = clampCount(b.mesh.indices.size());
    v.instances = b.instances.data();
    v.instance_count = clampCount(b.instances.size() / 16);
    for (int k = 0; k < 4; ++k) v.colour[k] = b.colour[static_cast<std::size_t>(k)];
    v.kind = b.kind;
    v.name = b.name.c_str();
    *out = v;
    return 1;
}

int gw_doc_bbox(gw_doc* h, double out[6]) {
    // A NULL out has nowhere to put the zeros; answer it like a NULL handle.
    if (!out) return 0;
    for (int k = 0; k < 6; ++k) out[k] = 0;
    if (!h) return 0;
    try {
        const gw::BoundingBox box = h->doc->displayBox();
        if (!box.isValid()) return 0;
        out[0] = box.min.x;
        out[1] = box.min.y;
        out[2] = box.min.z;
        out[3] = box.max.x;
        out[4] = box.max.y;
        out[5] = box.max.z;
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
