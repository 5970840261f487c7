#include "kernel/docio/glb_export.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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
// one metal, with the gems; otherwise every batch, metal creased. Batches
// shown as they are are handed to `show` in place, not copied: previews run
// to millions of triangles.
void forChosenBatches(const Document& document, const std::function<void(const Batch&)>& show) {
    if (document.built && !document.productionMesh.indices.empty()) {
        Batch metal;
        metal.name = "metal";
        metal.kind = 0;
        metal.mesh = document.productionMesh.creased(kCreaseDegrees);
        if (const Alloy* alloy = findAlloy(document.metal))
            metal.colour = {alloy->color[0], alloy->color[1], alloy->color[2], 1.0f};
        else
            metal.colour = {1, 1, 1, 1};
        metal.addInstance(Xform::identity());
        show(metal);
        for (const Batch& batch : document.batches)
            if (batch.kind == 1) show(batch);
        return;
    }
    for (const Batch& batch : document.batches) {
        if (batch.kind != 0) {
            show(batch);
            continue;
        }
        Batch creased;
        creased.name = batch.name;
        creased.mesh = batch.mesh.creased(kCreaseDegrees);
        creased.instances = batch.instances;
        creased.colour = batch.colour;
        creased.kind = batch.kind;
        show(creased);
    }
}

bool isIdentity(const float* m) {
    for (int i = 0; i < 16; ++i)
        if (std::fabs(double(m[i]) - (i % 5 == 0 ? 1.0 : 0.0)) > 1e-9) return false;
    return true;
}

class GlbWriter {
public:
    void add(const Batch& batch);
    std::string bytes();

private:
    int view(const void* data, std::size_t size, int target) {
        const std::size_t offset = bin_.size();
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        bin_.insert(bin_.end(), bytes, bytes + size);
        while (bin_.size() % 4 != 0) bin_.push_back(0);
        views_.push_back({{"buffer", 0}, {"byteOffset", offset}, {"byteLength", size}, {"target", target}});
        return static_cast<int>(views_.size()) - 1;
    }
    int accessor(json description) {
        accessors_.push_back(std::move(description));
        return static_cast<int>(accessors_.size()) - 1;
    }

    std::vector<std::uint8_t> bin_;
    json views_ = json::array(), accessors_ = json::array(), materials_ = json::array();
    json meshes_ = json::array(), nodes_ = json::array(), children_ = json::array();
};

void GlbWriter::add(const Batch& batch) {
    const Mesh& mesh = batch.mesh;
    if (mesh.indices.empty() || batch.instances.empty()) return;
    const std::size_t vertices = mesh.vertexCount();
    const BoundingBox box = mesh.bbox();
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

std::string GlbWriter::bytes() {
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
    doc["nodes"] = nodes_;
    const std::pair<const char*, const json*> arrays[] = {
        {"meshes", &meshes_}, {"materials", &materials_}, {"accessors", &accessors_}, {"bufferViews", &views_}};
    for (const auto& [key, array] : arrays)
        if (!array->empty()) doc[key] = *array;
    if (!bin_.empty()) doc["buffers"] = json::array({{{"byteLength", bin_.size()}}});
    std::string text = doc.dump(-1, ' ', false, json::error_handler_t::replace);
    while (text.size() % 4 != 0) text.push_back(' ');

    std::string out;
    out.reserve(28 + text.size() + bin_.size());
    out += "glTF";
    putU32(out, 2);
    putU32(out, static_cast<std::uint32_t>(28 + text.size() + bin_.size()));
    putU32(out, static_cast<std::uint32_t>(text.size()));
    out += "JSON";
    out += text;
    putU32(out, static_cast<std::uint32_t>(bin_.size()));
    out += std::string("BIN\0", 4);
    out.append(reinterpret_cast<const char*>(bin_.data()), bin_.size());
    return out;
}

}  // namespace

bool exportGLB(const Document& document, const std::string& path, std::string& error) {
    return writeExport(path, document.sourcePath, "the preview", error, [&] {
        GlbWriter writer;
        forChosenBatches(document, [&](const Batch& batch) { writer.add(batch); });
        return writeFileReplacing(path, writer.bytes(), error);
    });
}

}  // namespace gw
