#include "kernel/docio/glb_export.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "kernel/docio/output_file.h"
#include "kernel/recipe/document.h"
#include "kernel/stones/catalogue.h"

namespace gw {

namespace {

using nlohmann::json;

constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;
constexpr int kFloat = 5126;
constexpr int kUnsignedInt = 5125;
constexpr double kCreaseDegrees = 35.0;

// The batches the preview shows: a built document's production mesh as its
// one metal, with the gems; otherwise every batch, metal creased. Meshes are
// pointed at, never copied: previews run to millions of triangles.
std::vector<ShownBatch> chosenBatches(const Document& document, Batch& production) {
    std::vector<ShownBatch> chosen;
    if (document.built && !document.productionMesh.indices.empty()) {
        production.name = "metal";
        production.kind = 0;
        if (const Alloy* alloy = findAlloy(document.metal))
            production.colour = {alloy->color[0], alloy->color[1], alloy->color[2], 1.0f};
        else
            production.colour = {1, 1, 1, 1};
        production.addInstance(Xform::identity());
        chosen.push_back({&production, &document.productionMesh, true});
        for (const Batch& batch : document.batches)
            if (batch.kind == 1) chosen.push_back({&batch, &batch.mesh, false});
        return chosen;
    }
    for (const Batch& batch : document.batches) chosen.push_back({&batch, &batch.mesh, batch.kind == 0});
    return chosen;
}

bool isIdentity(const float* m) {
    for (int i = 0; i < 16; ++i)
        if (std::fabs(double(m[i]) - (i % 5 == 0 ? 1.0 : 0.0)) > 1e-9) return false;
    return true;
}

// What the layout needs of a batch's mesh: its sizes and box.
struct MeshSize {
    std::size_t vertices = 0;
    bool normals = false;
    std::size_t indices = 0;
    BoundingBox box;

    static MeshSize of(const Mesh& mesh) {
        return {mesh.vertexCount(), mesh.normals.size() == mesh.positions.size(), mesh.indices.size(), mesh.bbox()};
    }
};

// The file's JSON is laid out first, from the sizes alone; the binary chunk
// is then streamed from the meshes themselves, asked for batch by batch.
class GlbWriter {
public:
    void add(std::size_t slot, const Batch& batch, const MeshSize& mesh);
    bool write(FileSink& sink, const std::function<const Mesh*(std::size_t)>& meshOf);

private:
    enum class Part { Positions, Normals, Indices };
    struct Span {
        std::size_t slot;
        Part part;
        std::size_t size;
    };
    int view(std::size_t slot, Part part, std::size_t size, int target) {
        spans_.push_back({slot, part, size});
        views_.push_back({{"buffer", 0}, {"byteOffset", binSize_}, {"byteLength", size}, {"target", target}});
        binSize_ += (size + 3) / 4 * 4;
        return static_cast<int>(views_.size()) - 1;
    }
    int accessor(json description) {
        accessors_.push_back(std::move(description));
        return static_cast<int>(accessors_.size()) - 1;
    }

    std::vector<Span> spans_;
    std::size_t binSize_ = 0;
    json views_ = json::array(), accessors_ = json::array(), materials_ = json::array();
    json meshes_ = json::array(), nodes_ = json::array(), children_ = json::array();
};

void GlbWriter::add(std::size_t slot, const Batch& batch, const MeshSize& mesh) {
    if (mesh.indices == 0 || batch.instances.empty()) return;
    const BoundingBox& box = mesh.box;
    json attributes;
    attributes["POSITION"] = accessor({{"bufferView", view(slot, Part::Positions, mesh.vertices * 12, kArrayBuffer)},
                                       {"componentType", kFloat},
                                       {"count", mesh.vertices},
                                       {"type", "VEC3"},
                                       {"min", {box.min.x, box.min.y, box.min.z}},
                                       {"max", {box.max.x, box.max.y, box.max.z}}});
    if (mesh.normals)
        attributes["NORMAL"] = accessor({{"bufferView", view(slot, Part::Normals, mesh.vertices * 12, kArrayBuffer)},
                                         {"componentType", kFloat},
                                         {"count", mesh.vertices},
                                         {"type", "VEC3"}});
    const int indices = accessor({{"bufferView", view(slot, Part::Indices, mesh.indices * 4, kElementArrayBuffer)},
                                  {"componentType", kUnsignedInt},
                                  {"count", mesh.indices},
                                  {"type", "SCALAR"}});
    const bool gem = batch.kind == 1;
    json material;
    material["name"] = gem ? "gem" : "metal";
    material["pbrMetallicRoughness"] = {
        {"baseColorFactor", {double(batch.colour[0]), double(batch.colour[1]), double(batch.colour[2]), 1.0}},
        {"metallicFactor", gem ? 0.0 : 1.0},
        {"roughnessFactor", gem ? 0.05 : 0.22}};
    materials_.push_back(std::move(material));
    const int materialIndex = static_cast<int>(materials_.size()) - 1;
    meshes_.push_back({{"name", batch.name},
                       {"primitives", json::array({{{"attributes", attributes},
                                                    {"indices", indices},
                                                    {"material", materialIndex}}})}});
    const int meshIndex = static_cast<int>(meshes_.size()) - 1;
    for (std::size_t i = 0; i + 16 <= batch.instances.size(); i += 16) {
        json node;
        node["mesh"] = meshIndex;
        const float* m = batch.instances.data() + i;
        if (!isIdentity(m)) {
            json matrix = json::array();
            for (int k = 0; k < 16; ++k) matrix.push_back(double(m[k]));
            node["matrix"] = std::move(matrix);
        }
        nodes_.push_back(std::move(node));
        children_.push_back(nodes_.size() - 1);
    }
}

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool GlbWriter::write(FileSink& sink, const std::function<const Mesh*(std::size_t)>& meshOf) {
    // Millimetres to metres, and Z up to glTF's Y up: (x, y, z) -> (x, z, -y).
    // glTF 2.0 allows no empty array and no buffer of length 0: whatever
    // stayed empty (a document with nothing to show) is left out, so even
    // an empty preview is a valid file.
    json root = {{"name", "vorlik_root"},
                 {"matrix", {0.001, 0, 0, 0, 0, 0, -0.001, 0, 0, 0.001, 0, 0, 0, 0, 0, 1}}};
    if (!children_.empty()) root["children"] = children_;
    nodes_.push_back(std::move(root));
    json doc;
    doc["asset"] = {{"generator", "Brisolt Vorlik"}, {"version", "2.0"}};
    doc["scene"] = 0;
    doc["scenes"] = json::array({{{"nodes", {nodes_.size() - 1}}}});
    doc["nodes"] = std::move(nodes_);
    const std::pair<const char*, json*> arrays[] = {
        {"meshes", &meshes_}, {"materials", &materials_}, {"accessors", &accessors_}, {"bufferViews", &views_}};
    for (const auto& [key, array] : arrays)
        if (!array->empty()) doc[key] = std::move(*array);
    if (binSize_ != 0) doc["buffers"] = json::array({{{"byteLength", binSize_}}});
    std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    while (text.size() % 4 != 0) text.push_back(' ');
    if (28 + text.size() + binSize_ > UINT32_MAX) {
        sink.fail("the scene is larger than a binary glTF file can hold");
        return false;
    }

    std::string head;
    head += "glTF";
    putU32(head, 2);
    putU32(head, static_cast<std::uint32_t>(28 + text.size() + binSize_));
    putU32(head, static_cast<std::uint32_t>(text.size()));
    head += "JSON";
    if (!sink.write(head) || !sink.write(text)) return false;
    head.clear();
    putU32(head, static_cast<std::uint32_t>(binSize_));
    head += std::string("BIN\0", 4);
    if (!sink.write(head)) return false;
    static constexpr char kPadding[4] = {0, 0, 0, 0};
    for (const Span& span : spans_) {
        const Mesh* mesh = meshOf(span.slot);
        const std::size_t have = !mesh                          ? 0
                                 : span.part == Part::Indices   ? mesh->indices.size() * 4
                                 : span.part == Part::Normals   ? mesh->normals.size() * 4
                                                                : mesh->positions.size() * 4;
        if (have != span.size) {
            sink.fail("a mesh changed while the scene was written");
            return false;
        }
        const void* data = span.part == Part::Indices   ? static_cast<const void*>(mesh->indices.data())
                           : span.part == Part::Normals ? static_cast<const void*>(mesh->normals.data())
                                                        : static_cast<const void*>(mesh->positions.data());
        if (!sink.write(data, span.size) || !sink.write(kPadding, (4 - span.size % 4) % 4)) return false;
    }
    return true;
}

}  // namespace

bool exportGLB(const std::vector<ShownBatch>& batches, const std::string& sourcePath, const std::string& path,
               std::string& error) {
    return writeExport(path, sourcePath, "the preview", error, [&] {
        const auto shown = [&](std::size_t i) {
            return !batches[i].mesh->indices.empty() && !batches[i].batch->instances.empty();
        };
        const auto inParallel = [](std::size_t from, std::size_t to, const auto& work) {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(from, to, 1), [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t i = r.begin(); i != r.end(); ++i) work(i);
            });
        };
        // Creasing is each metal mesh's own work, done on all threads, each
        // result in its own slot, so the file is the same whatever their
        // number. The creased meshes are made twice, for their sizes and
        // then a window at a time for their bytes, rather than all held at
        // once: fresh memory for a whole scene costs more than the creasing.
        std::vector<MeshSize> sizes(batches.size());
        inParallel(0, batches.size(), [&](std::size_t i) {
            if (shown(i))
                sizes[i] = MeshSize::of(batches[i].crease ? batches[i].mesh->creased(kCreaseDegrees) : *batches[i].mesh);
        });
        GlbWriter writer;
        for (std::size_t i = 0; i < batches.size(); ++i) writer.add(i, *batches[i].batch, sizes[i]);

        constexpr std::size_t kWindow = 16;
        std::vector<Mesh> creased(kWindow);
        std::size_t windowStart = 0, windowEnd = 0;
        const auto meshOf = [&](std::size_t i) -> const Mesh* {
            if (!batches[i].crease) return batches[i].mesh;
            if (i < windowStart || i >= windowEnd) {
                windowStart = i;
                windowEnd = std::min(batches.size(), i + kWindow);
                inParallel(windowStart, windowEnd, [&](std::size_t k) {
                    creased[k - windowStart] =
                        batches[k].crease && shown(k) ? batches[k].mesh->creased(kCreaseDegrees) : Mesh();
                });
            }
            return &creased[i - windowStart];
        };
        return writeFileReplacing(path, [&](FileSink& sink) { return writer.write(sink, meshOf); }, error);
    });
}

bool exportGLB(const Document& document, const std::string& path, std::string& error) {
    Batch production;
    return exportGLB(chosenBatches(document, production), document.sourcePath, path, error);
}

}  // namespace gw
