/*
 * Turns a kernel document handle and the raw pointers and status codes of the C interface into
 * owned C++ values. A document comes from open or build, and the later calls pass the same handle
 * back to the kernel. Display batches go from a kernel view through batchFromView into
 * meshFromArrays, which copies the arrays and has pointsBox measure the copy. Failed opens, saves
 * and exports come back as the kernel's message, collected through an err pointer that starts
 * null.
 */
#include "engine/doc.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "engine/text.h"
#include "kernel/capi/gw.h"

namespace vorlik_engine {

namespace {

// Only 1 counts as success; with any other code the text in err becomes the Error. On success err
// is not looked at.
Status statusOf(int ok, char* err) {
    if (ok == 1) return {};
    return Error{take(err)};
}

}  // namespace

std::pair<std::array<float, 3>, std::array<float, 3>> pointsBox(const float* positions, std::size_t vertexCount) {
    constexpr float big = std::numeric_limits<float>::max();
    // The box starts inside out so that the first ordinary coordinate replaces both ends. Points
    // (1, 2, 3) and (4, 0, 3) give lo (1, 0, 3) and hi (4, 2, 3); with no points it stays
    // inverted.
    std::array<float, 3> lo{big, big, big}, hi{-big, -big, -big};
    for (std::size_t i = 0; i < vertexCount; ++i) {
        for (std::size_t a = 0; a < 3; ++a) {
            const float c = positions[3 * i + a];
            // As fmin and fmax: a NaN is passed over, so one bad vertex
            // cannot poison the box, and of equal values (zeros of either
            // sign) the later one is kept.
            if (c <= lo[a]) lo[a] = c;
            if (c >= hi[a]) hi[a] = c;
        }
    }
    return {lo, hi};
}

MeshData meshFromArrays(const float* positions, const float* normals, std::int32_t vertexCount,
                        const std::uint32_t* indices, std::int32_t indexCount) {
    MeshData m;
    // Widened before multiplying: 800,000,000 vertices need 2,400,000,000 floats, more than a
    // 32-bit int holds. The count must not be negative, or the cast makes it huge.
    const auto floats = static_cast<std::size_t>(vertexCount) * 3;
    m.positions.assign(positions, positions + floats);
    if (normals)
        m.normals.assign(normals, normals + floats);
    else
        m.normals.assign(floats, 0.0f);
    m.indices.assign(indices, indices + static_cast<std::size_t>(indexCount));
    std::tie(m.min, m.max) = pointsBox(m.positions.data(), m.positions.size() / 3);
    return m;
}

MaterialKind materialKind(std::int32_t kernelKind) {
    switch (kernelKind) {
        case 0: return MaterialKind::Metal;
        case 1: return MaterialKind::Gem;
        default: return MaterialKind::Other;
    }
}

std::optional<Batch> batchFromView(const gw_batch_view& v, int index) {
    // Tested before any copy, because meshFromArrays casts the counts to unsigned sizes. Normals
    // are not tested here, since meshFromArrays fills in zeros for them.
    if (v.vertex_count <= 0 || v.index_count <= 0 || v.instance_count <= 0 || !v.positions ||
        !v.indices || !v.instances)
        return std::nullopt;
    Batch b;
    b.name = v.name ? lossyUtf8(v.name) : "batch " + std::to_string(index);
    b.mesh = meshFromArrays(v.positions, v.normals, v.vertex_count, v.indices, v.index_count);
    b.instances.resize(static_cast<std::size_t>(v.instance_count));
    // Each instance is 16 consecutive floats, so instance 2 is read from floats 32 to 47.
    for (std::size_t k = 0; k < b.instances.size(); ++k)
        std::copy_n(v.instances + 16 * k, 16, b.instances[k].begin());
    std::copy_n(v.colour, 4, b.colour.begin());
    b.kind = materialKind(v.kind);
    return b;
}

Result<Doc> Doc::open(const std::filesystem::path& path) {
    char* err = nullptr;
    gw_doc* h = gw_doc_open_3dm(pathText(path).c_str(), &err);
    if (!h) return Error{take(err)};
    return Doc(h);
}

std::pair<std::optional<Doc>, nlohmann::json> Doc::build(
    std::string_view recipeJson, const std::optional<std::filesystem::path>& baseDir) {
    const std::string recipe = cstr(recipeJson);
    // Kept in a named string so that the pointer given to the kernel stays good during the call.
    // Without a baseDir the kernel gets null, not an empty path.
    const std::string base = baseDir ? pathText(*baseDir) : std::string();
    char* report = nullptr;
    gw_doc* h = gw_doc_build_recipe(recipe.c_str(), baseDir ? base.c_str() : nullptr, &report);
    // Taken before the handle is tested, so that both returns carry the report.
    nlohmann::json result = takeJson(report);
    if (!h) return {std::nullopt, std::move(result)};
    return {Doc(h), std::move(result)};
}

Doc::Doc(Doc&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}

Doc& Doc::operator=(Doc&& other) noexcept {
    // Without this test, assigning a Doc to itself would free the handle it goes on holding.
    if (this != &other) {
        gw_doc_free(h_);
        h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
}

Doc::~Doc() { gw_doc_free(h_); }

nlohmann::json Doc::report() const { return takeJson(gw_doc_report_json(h_)); }

nlohmann::json Doc::validate() const { return takeJson(gw_doc_validate_json(h_)); }

Status Doc::save_3dm(const std::filesystem::path& path, std::int32_t version) const {
    char* err = nullptr;
    // The call needs its own statement: written inside statusOf's argument list, err could be read
    // before the kernel had set it.
    const int ok = gw_doc_save_3dm(h_, pathText(path).c_str(), version, &err);
    return statusOf(ok, err);
}

Status Doc::export_stl(const std::filesystem::path& path) const {
    char* err = nullptr;
    const int ok = gw_doc_export_stl(h_, pathText(path).c_str(), &err);
    return statusOf(ok, err);
}

Status Doc::export_glb(const std::filesystem::path& path) const {
    char* err = nullptr;
    const int ok = gw_doc_export_glb(h_, pathText(path).c_str(), &err);
    return statusOf(ok, err);
}

Status Doc::export_part_stl(std::int32_t part, const std::filesystem::path& path) const {
    char* err = nullptr;
    const int ok = gw_doc_export_part_stl(h_, part, pathText(path).c_str(), &err);
    return statusOf(ok, err);
}

std::vector<std::string> Doc::part_names() const {
    std::vector<std::string> names;
    const int n = gw_doc_part_count(h_);
    for (int i = 0; i < n; ++i) names.push_back(lossyUtf8(gw_doc_part_name(h_, i)));
    return names;
}

std::array<double, 6> Doc::bbox() const {
    std::array<double, 6> box{};
    gw_doc_bbox(h_, box.data());
    return box;
}

std::vector<Batch> Doc::batches() const {
    std::vector<Batch> out;
    const int n = gw_doc_batch_count(h_);
    for (int i = 0; i < n; ++i) {
        // A fresh zeroed view each time, so no field carries over from the batch before. Batches
        // that fail or draw nothing are skipped, so out can be shorter than n.
        gw_batch_view view{};
        if (gw_doc_get_batch(h_, i, &view) != 1) continue;
        if (auto b = batchFromView(view, i)) out.push_back(std::move(*b));
    }
    return out;
}

}  // namespace vorlik_engine
