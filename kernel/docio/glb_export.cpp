#include "kernel/docio/glb_export.h"

#include <cmath>
#include <cstdint>
#include <cstring>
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

// The file's JSON is laid out first, from the sizes alone; the binary chunk
// is then streamed from the meshes themselves.
class GlbWriter {
public:
    void add(const Batch& batch, const Mesh& mesh, const BoundingBox& box);
    bool write(FileSink& sink);

private:
    struct Span {
        const void* data;
        std::size_t size;
    };
    int view(const void* data, std::size_t size, int target) {
        spans_.push_back({data, size});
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

void GlbWriter::add(const Batch& batch, const Mesh& mesh, const BoundingBox& box) {
    if (mesh.indices.empty() || batch.instances.empty()) return;
    const std::size_t vertices = mesh.vertexCount();
    json attributes;
    attributes["POSITION"] = accessor({{"bufferView", view(mesh.positions.data(), mesh.positions.size() * 4, kArrayBuffer)},
                                       {"componentType", kFloat},
                                       {"count", vertices},
                                       {"type", "VEC3"},
                                       {"min", {box.min.x, box.min.y, box.min.z}},
                                       {"max", {box.max.x, box.max.y, box.max.z}}});
    if (mesh.normals.size() == mesh.positions.size())
        attributes["NORMAL"] = accessor({{"bufferView", view(mesh.normals.data(), mesh.normals.size() * 4, kArrayBuffer)},
                                         {"componentType", kFloat},
                                         {"count", vertices},
                                         {"type", "VEC3"}});
    const int indices = accessor({{"bufferView", view(mesh.indices.data(), mesh.indices.size() * 4, kElementArrayBuffer)},
                                  {"componentType", kUnsignedInt},
                                  {"count", mesh.indices.size()},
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

bool GlbWriter::write(FileSink& sink) {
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
    for (const Span& span : spans_)
        if (!sink.write(span.data, span.size) || !sink.write(kPadding, (4 - span.size % 4) % 4)) return false;
    return true;
}

}  // namespace

bool exportGLB(const std::vector<ShownBatch>& batches, const std::string& sourcePath, const std::string& path,
               std::string& error) {
    return writeExport(path, sourcePath, "the preview", error, [&] {
        // Creasing is each metal mesh's own work: done on all threads, each
        // into its own slot, so the file is the same whatever their number.
        std::vector<Mesh> creased(batches.size());
        std::vector<BoundingBox> boxes(batches.size());
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, batches.size(), 1),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) {
                                  const ShownBatch& shown = batches[i];
                                  if (shown.mesh->indices.empty() || shown.batch->instances.empty()) continue;
                                  if (shown.crease) creased[i] = shown.mesh->creased(kCreaseDegrees);
                                  boxes[i] = (shown.crease ? creased[i] : *shown.mesh).bbox();
                              }
                          });
        GlbWriter writer;
        for (std::size_t i = 0; i < batches.size(); ++i)
            writer.add(*batches[i].batch, batches[i].crease ? creased[i] : *batches[i].mesh, boxes[i]);
        return writeFileReplacing(path, [&](FileSink& sink) { return writer.write(sink); }, error);
    });
}

bool exportGLB(const Document& document, const std::string& path, std::string& error) {
    Batch production;
    return exportGLB(chosenBatches(document, production), document.sourcePath, path, error);
}

}  // namespace gw
