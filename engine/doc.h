// vorlik_engine::Doc: a recipe or .3dm document held through the kernel's
// C interface, plus the owned value types its display batches arrive in.
// Everything handed out is a copy, so no value outlives its kernel memory.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/result.h"

struct gw_doc;
struct gw_batch_view;

namespace vorlik_engine {

enum class MaterialKind { Metal, Gem, Other };

// MaterialKind of a kernel batch kind (0 metal, 1 gem, else other).
MaterialKind materialKind(std::int32_t kernelKind);

// An owned triangle mesh for the renderer.
struct MeshData {
    std::vector<float> positions;        // x, y, z per vertex, millimetres
    std::vector<float> normals;          // as long as positions
    std::vector<std::uint32_t> indices;  // three per triangle
    std::array<float, 3> min{};          // smallest x, y, z (NaN ignored)
    std::array<float, 3> max{};          // largest x, y, z (NaN ignored)
};

// A triangle mesh's arrays where they lie, not copied: good while their
// holder keeps them unchanged. Made from a MeshData, it views that.
struct MeshView {
    std::span<const float> positions;        // x, y, z per vertex, millimetres
    std::span<const float> normals;          // as long as positions, or shorter: the rest are zero
    std::span<const std::uint32_t> indices;  // three per triangle
    std::array<float, 3> min{};              // smallest x, y, z (NaN ignored)
    std::array<float, 3> max{};              // largest x, y, z (NaN ignored)

    MeshView() = default;
    MeshView(const MeshData& mesh)  // a MeshData serves wherever a view is asked for
        : positions(mesh.positions), normals(mesh.normals), indices(mesh.indices), min(mesh.min), max(mesh.max) {}
};

// The smallest and the largest x, y, z of the vertexCount points at
// positions (three floats each), NaN ignored: a MeshData's min and max.
std::pair<std::array<float, 3>, std::array<float, 3>> pointsBox(const float* positions, std::size_t vertexCount);

// An owned copy of kernel mesh arrays (vertexCount vertices, indexCount
// indices); zero normals when normals is NULL, and the box of the finite
// coordinates.
MeshData meshFromArrays(const float* positions, const float* normals, std::int32_t vertexCount,
                        const std::uint32_t* indices, std::int32_t indexCount);

struct Batch {
    std::string name;                              // kernel name, or "batch <i>"
    MeshData mesh;
    std::vector<std::array<float, 16>> instances;  // column-major 4x4, one per instance
    std::array<float, 4> colour{};                 // red, green, blue, alpha
    MaterialKind kind = MaterialKind::Other;
};

// The owned copy of kernel batch `index`, or nothing when it would draw
// nothing (no vertex, index or instance). A view without a name is called
// "batch <index>"; a view without normals gets zero normals.
std::optional<Batch> batchFromView(const gw_batch_view& view, int index);

class Doc {
public:
    // Opens a .3dm file; the kernel's message when it cannot.
    static Result<Doc> open(const std::filesystem::path& path);

    // Builds a recipe; relative paths in it are taken against baseDir. The
    // Doc is there only when the kernel made a document; the build result
    // JSON always is (with ok false and the errors when the build failed).
    static std::pair<std::optional<Doc>, nlohmann::json> build(
        std::string_view recipeJson,
        const std::optional<std::filesystem::path>& baseDir = std::nullopt);

    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
    Doc(Doc&& other) noexcept;
    Doc& operator=(Doc&& other) noexcept;
    ~Doc();

    nlohmann::json report() const;
    nlohmann::json validate() const;

    Status save_3dm(const std::filesystem::path& path, std::int32_t version) const;
    Status export_stl(const std::filesystem::path& path) const;
    Status export_glb(const std::filesystem::path& path) const;
    Status export_part_stl(std::int32_t part, const std::filesystem::path& path) const;

    std::vector<std::string> part_names() const;
    // Minimum x, y, z then maximum x, y, z; all zeros when nothing is shown.
    std::array<double, 6> bbox() const;
    // Drawable batches only (with vertices, indices and an instance), in
    // the kernel's order.
    std::vector<Batch> batches() const;

private:
    explicit Doc(gw_doc* handle) : h_(handle) {}
    gw_doc* h_ = nullptr;  // owned; null only after a move
};

}  // namespace vorlik_engine
