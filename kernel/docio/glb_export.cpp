#include "kernel/docio/glb_export.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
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

// What the layout needs of a batch's mesh: its sizes and box. Before the
// meshes are creased only bounds are known: `boxKnown` is false and the
// counts are the most creasing can give.
struct MeshSize {
    std::size_t vertices = 0;
    bool normals = false;
    std::size_t indices = 0;
    BoundingBox box;
    bool boxKnown = true;

    static MeshSize of(const Mesh& mesh) {
        return {mesh.vertexCount(), mesh.normals.size() == mesh.positions.size(), mesh.indices.size(), mesh.bbox()};
    }
    // Creasing keeps the triangles and gives each corner at most one
    // vertex of its own, always with a normal.
    static MeshSize creasedBound(const Mesh& mesh) {
        return {mesh.indices.size(), !mesh.indices.empty(), mesh.indices.size(), BoundingBox(), false};
    }
};

// A number printed as long as any double can be: it stands for a box not
// known yet when the room for the file's JSON is measured.
constexpr double kLongestNumber = -1.2345678901234567e+300;

// The binary chunk follows the file's JSON, which describes it. The chunk
// is streamed first, behind room reserved for the JSON from bounds on the
// meshes' sizes, each mesh creased once on its way; the JSON is then
// written into that room, padded with spaces as glTF allows. Every number
// the bounds give prints at least as long as the true one, so the JSON
// always fits.
class GlbWriter {
public:
    // `size` bounds the batch's mesh when its box is not known.
    void add(std::size_t slot, const Batch& batch, const MeshSize& size);
    bool write(FileSink& sink, const std::function<const Mesh*(std::size_t)>& meshOf);

private:
    struct Entry {
        std::size_t slot;
        MeshSize size;
    };
    // The file's JSON for these sizes, one per entry.
    std::string text(const std::vector<MeshSize>& sizes);

    std::vector<Entry> entries_;
    json materials_ = json::array(), meshes_ = json::array(), nodes_ = json::array();
};

void GlbWriter::add(std::size_t slot, const Batch& batch, const MeshSize& size) {
    if (size.indices == 0 || batch.instances.empty()) return;
    entries_.push_back({slot, size});
    const bool gem = batch.kind == 1;
    json material;
    material["name"] = gem ? "gem" : "metal";
    material["pbrMetallicRoughness"] = {
        {"baseColorFactor", {double(batch.colour[0]), double(batch.colour[1]), double(batch.colour[2]), 1.0}},
        {"metallicFactor", gem ? 0.0 : 1.0},
        {"roughnessFactor", gem ? 0.05 : 0.22}};
    materials_.push_back(std::move(material));
    meshes_.push_back({{"name", batch.name}});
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
    }
}

std::string GlbWriter::text(const std::vector<MeshSize>& sizes) {
    json views = json::array(), accessors = json::array();
    std::size_t binSize = 0;
    const auto view = [&](std::size_t size, int target) {
        views.push_back({{"buffer", 0}, {"byteOffset", binSize}, {"byteLength", size}, {"target", target}});
        binSize += (size + 3) / 4 * 4;
        return static_cast<int>(views.size()) - 1;
    };
    const auto accessor = [&](json description) {
        accessors.push_back(std::move(description));
        return static_cast<int>(accessors.size()) - 1;
    };
    json meshes = meshes_;
    for (std::size_t e = 0; e < sizes.size(); ++e) {
        const MeshSize& mesh = sizes[e];
        const auto bound = [&](double v) { return mesh.boxKnown ? v : kLongestNumber; };
        const BoundingBox& box = mesh.box;
        json attributes;
        attributes["POSITION"] = accessor({{"bufferView", view(mesh.vertices * 12, kArrayBuffer)},
                                           {"componentType", kFloat},
                                           {"count", mesh.vertices},
                                           {"type", "VEC3"},
                                           {"min", {bound(box.min.x), bound(box.min.y), bound(box.min.z)}},
                                           {"max", {bound(box.max.x), bound(box.max.y), bound(box.max.z)}}});
        if (mesh.normals)
            attributes["NORMAL"] = accessor({{"bufferView", view(mesh.vertices * 12, kArrayBuffer)},
                                             {"componentType", kFloat},
                                             {"count", mesh.vertices},
                                             {"type", "VEC3"}});
        const int indices = accessor({{"bufferView", view(mesh.indices * 4, kElementArrayBuffer)},
                                      {"componentType", kUnsignedInt},
                                      {"count", mesh.indices},
                                      {"type", "SCALAR"}});
        meshes[e]["primitives"] = json::array(
            {{{"attributes", std::move(attributes)}, {"indices", indices}, {"material", static_cast<int>(e)}}});
    }

    // Millimetres to metres, and Z up to glTF's Y up: (x, y, z) -> (x, z, -y).
    // glTF 2.0 allows no empty array and no buffer of length 0: whatever
    // stayed empty (a document with nothing to show) is left out, so even
    // an empty preview is a valid file.
    // The nodes are lent to the description and taken back after it is
    // printed: a scene of many placements is not copied for each printing.
    json& nodes = nodes_;
    json root = {{"name", "vorlik_root"},
                 {"matrix", {0.001, 0, 0, 0, 0, 0, -0.001, 0, 0, 0.001, 0, 0, 0, 0, 0, 1}}};
    if (!nodes.empty()) {
        json children = json::array();
        for (std::size_t i = 0; i < nodes.size(); ++i) children.push_back(i);
        root["children"] = std::move(children);
    }
    nodes.push_back(std::move(root));
    json doc;
    doc["asset"] = {{"generator", "Brisolt Vorlik"}, {"version", "2.0"}};
    doc["scene"] = 0;
    doc["scenes"] = json::array({{{"nodes", {nodes.size() - 1}}}});
    doc["nodes"] = std::move(nodes);
    struct GiveBack {
        json& from;
        json& to;
        ~GiveBack() {
            to = std::move(from);
            to.erase(to.size() - 1);
        }
    } giveBack{doc["nodes"], nodes_};
    const std::pair<const char*, json*> arrays[] = {
        {"meshes", &meshes}, {"materials", &materials_}, {"accessors", &accessors}, {"bufferViews", &views}};
    for (const auto& [key, array] : arrays)
        if (!array->empty()) doc[key] = *array;
    if (binSize != 0) doc["buffers"] = json::array({{{"byteLength", binSize}}});
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool GlbWriter::write(FileSink& sink, const std::function<const Mesh*(std::size_t)>& meshOf) {
    std::vector<MeshSize> sizes;
    sizes.reserve(entries_.size());
    for (const Entry& entry : entries_) sizes.push_back(entry.size);
    const std::size_t room = (text(sizes).size() + 3) / 4 * 4;
    constexpr std::size_t kHead = 20, kBinHead = 8;
    const auto tooLarge = [&](std::uint64_t binSize) {
        if (kHead + room + kBinHead + binSize <= UINT32_MAX) return false;
        sink.fail("the scene is larger than a binary glTF file can hold");
        return true;
    };
    if (tooLarge(0) || !sink.write(std::string(kHead + room + kBinHead, ' '))) return false;

    static constexpr char kPadding[4] = {0, 0, 0, 0};
    std::uint64_t binSize = 0;
    const auto put = [&](const void* data, std::size_t size) {
        const std::size_t padding = (4 - size % 4) % 4;
        binSize += size + padding;
        return !tooLarge(binSize) && sink.write(data, size) && sink.write(kPadding, padding);
    };
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        const Mesh* mesh = meshOf(entries_[e].slot);
        if (!mesh) {
            sink.fail("a mesh changed while the scene was written");
            return false;
        }
        sizes[e] = MeshSize::of(*mesh);
        const MeshSize& bound = entries_[e].size;
        if (sizes[e].indices != bound.indices || sizes[e].vertices > bound.vertices || sizes[e].normals != bound.normals) {
            sink.fail("a mesh changed while the scene was written");
            return false;
        }
        if (!put(mesh->positions.data(), mesh->positions.size() * 4)) return false;
        if (sizes[e].normals && !put(mesh->normals.data(), mesh->normals.size() * 4)) return false;
        if (!put(mesh->indices.data(), mesh->indices.size() * 4)) return false;
    }

    std::string description = text(sizes);
    if (description.size() > room) {
        sink.fail("the scene's description outgrew the room kept for it");
        return false;
    }
    description.resize(room, ' ');
    std::string head;
    head.reserve(kHead + room + kBinHead);
    head += "glTF";
    putU32(head, 2);
    putU32(head, static_cast<std::uint32_t>(kHead + room + kBinHead + binSize));
    putU32(head, static_cast<std::uint32_t>(room));
    head += "JSON";
    head += description;
    putU32(head, static_cast<std::uint32_t>(binSize));
    head += std::string("BIN\0", 4);
    return sink.writeAt(0, head);
}

}  // namespace

bool exportGLB(const std::vector<ShownBatch>& given, const std::string& sourcePath, const std::string& path,
               std::string& error) {
    return writeExport(path, sourcePath, "the preview", error, [&] {
        // glTF takes only normals of unit length. Creasing makes its own;
        // a mesh written as it is and carrying any other (a file's zero
        // normals) is written from a copy whose normals are mended.
        std::vector<ShownBatch> batches = given;
        std::deque<Mesh> mended;
        for (ShownBatch& batch : batches)
            if (!batch.crease && batch.mesh->hasNormals() && !batch.mesh->hasUnitNormals()) {
                mended.push_back(*batch.mesh);
                mended.back().unitizeNormals();
                batch.mesh = &mended.back();
            }
        const auto shown = [&](std::size_t i) {
            return !batches[i].mesh->indices.empty() && !batches[i].batch->instances.empty();
        };
        const auto inParallel = [](std::size_t from, std::size_t to, const auto& work) {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(from, to, 1), [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t i = r.begin(); i != r.end(); ++i) work(i);
            });
        };
        // Creasing is each metal mesh's own work, done on all threads a
        // window at a time, each result in its own slot, so the file is the
        // same whatever their number. Each mesh is creased once, and only a
        // window of them is held: fresh memory for a whole scene costs more
        // than the creasing.
        GlbWriter writer;
        for (std::size_t i = 0; i < batches.size(); ++i)
            if (shown(i))
                writer.add(i, *batches[i].batch,
                           batches[i].crease ? MeshSize::creasedBound(*batches[i].mesh) : MeshSize::of(*batches[i].mesh));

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
