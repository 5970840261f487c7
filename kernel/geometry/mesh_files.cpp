// Binary STL out; STL (binary or ASCII) and Wavefront OBJ in.
//
// Files from outside are untrusted: counts are checked against the bytes
// actually present before anything is allocated, parsing never looks past
// the end of the buffer, and coordinates are bounded before welding turns
// them into integer cells.
#include "kernel/geometry/mesh_files.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "kernel/base/file_input.h"
#include "kernel/base/file_output.h"
#include "kernel/geometry/mesh.h"

namespace gw {

namespace {

constexpr char kHeaderText[] = "Brisolt Vorlik binary STL (millimeters)";
constexpr size_t kHeaderSize = 80;
constexpr size_t kPreambleSize = 84;
constexpr size_t kRecordSize = 50;

// A kilometre: no piece comes near it, and it keeps every coordinate far
// inside the range where the weld's integer cells are exact.
constexpr float kCoordinateLimit = 1e6f;

// ---------------------------------------------------------------- bytes

inline void storeU32(unsigned char* out, uint32_t v) {
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v >> 16);
    out[3] = static_cast<unsigned char>(v >> 24);
}

inline void storeF32(unsigned char* out, float f) { storeU32(out, std::bit_cast<uint32_t>(f)); }

inline uint32_t loadU32(const unsigned char* in) {
    return uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
}

inline float loadF32(const unsigned char* in) { return std::bit_cast<float>(loadU32(in)); }

// ---------------------------------------------------------------- writing

// ---------------------------------------------------------------- reading

// The most of a mesh file that is read. A binary STL of 20 million
// triangles, far past any scan a piece of jewelry is made from, is 1 GB;
// a larger file is refused before anything is allocated for it.
constexpr std::uint64_t kMaxMeshFileBytes = std::uint64_t{1} << 30;

// The whole of a regular file. A FIFO, a device or a file past the cap is
// refused, never read, with `refusal` telling why; other failures leave it
// empty.
bool readWholeFile(const std::string& path, std::unique_ptr<unsigned char[]>& data, size_t& size,
                   std::string& refusal) {
    InputFile file;
    std::string why;
    if (!file.open(path, kMaxMeshFileBytes, why)) {
        if (file.notAFile() || file.tooLarge()) refusal = why;
        return false;
    }
    data = std::make_unique_for_overwrite<unsigned char[]>(std::max<size_t>(size_t(file.size()), 1));
    return file.read(data.get(), size_t(file.size()), size, why);
}

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next whitespace-separated word of [p, end), moving p past it; empty
// at the end.
inline std::string_view nextWord(const char*& p, const char* end) {
    while (p < end && isSpace(*p)) ++p;
    const char* start = p;
    while (p < end && !isSpace(*p)) ++p;
    return {start, size_t(p - start)};
}

// The number a word starts with; 0 when it starts with none. A value too
// large for a double reads as infinite, so that the coordinate check
// catches it instead of it quietly becoming some other number.
double parseDouble(std::string_view word) {
    const char* first = word.data();
    const char* last = first + word.size();
    if (first < last && *first == '+') ++first;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
        const std::string text(first, ptr);
        return std::strtod(text.c_str(), nullptr);
    }
    if (ec != std::errc()) return 0;
    return value;
}

// The integer a word starts with (a face reference such as 7/2/5 gives 7);
// 0 when it starts with none or the number is out of range.
int64_t parseReference(std::string_view word) {
    const char* first = word.data();
    const char* last = first + word.size();
    if (first < last && *first == '+') ++first;
    int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    (void)ptr;
    return ec == std::errc() ? value : 0;
}

void parseObj(std::string_view text, Mesh& mesh) {
    std::vector<float> points;  // x, y, z of every "v" line so far
    std::vector<uint32_t> refs;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lineEnd) lineEnd = end;
        const char* q = p;
        p = lineEnd < end ? lineEnd + 1 : end;

        const std::string_view key = nextWord(q, lineEnd);
        if (key.size() != 1) continue;
        if (key[0] == 'v') {
            for (int k = 0; k < 3; ++k) points.push_back(float(parseDouble(nextWord(q, lineEnd))));
        } else if (key[0] == 'f') {
            const int64_t count = int64_t(points.size() / 3);
            refs.clear();
            for (std::string_view w = nextWord(q, lineEnd); !w.empty(); w = nextWord(q, lineEnd)) {
                const int64_t r = parseReference(w);
                // Relative references count back from the vertices read so far.
                const int64_t index = r < 0 ? count + r : r - 1;
                if (index < 0 || index >= count) continue;
                refs.push_back(uint32_t(index));
            }
            for (size_t i = 0; i + 2 < refs.size(); ++i) {
                const float* a = &points[3 * size_t(refs[0])];
                const float* b = &points[3 * size_t(refs[i + 1])];
                const float* c = &points[3 * size_t(refs[i + 2])];
                const uint32_t va = mesh.addVertex(a[0], a[1], a[2]);
                const uint32_t vb = mesh.addVertex(b[0], b[1], b[2]);
                const uint32_t vc = mesh.addVertex(c[0], c[1], c[2]);
                mesh.addTri(va, vb, vc);
            }
        }
    }
}

void parseAsciiStl(std::string_view text, Mesh& mesh) {
    // A facet in ASCII takes upward of 200 bytes, so this never over-reserves
    // much and saves the regrowth on big files.
    const size_t expected = text.size() / 200;
    mesh.positions.reserve(9 * expected);
    mesh.indices.reserve(3 * expected);
    const char* p = text.data();
    const char* const end = p + text.size();
    double corner[3][3];
    int pending = 0;
    while (true) {
        const std::string_view w = nextWord(p, end);
        if (w.empty()) break;
        if (w != "vertex") continue;
        const std::string_view x = nextWord(p, end), y = nextWord(p, end), z = nextWord(p, end);
        if (z.empty()) break;  // a vertex cut off by the end of the file
        corner[pending][0] = parseDouble(x);
        corner[pending][1] = parseDouble(y);
        corner[pending][2] = parseDouble(z);
        if (++pending < 3) continue;
        pending = 0;
        const uint32_t a = mesh.addVertex(corner[0][0], corner[0][1], corner[0][2]);
        const uint32_t b = mesh.addVertex(corner[1][0], corner[1][1], corner[1][2]);
        const uint32_t c = mesh.addVertex(corner[2][0], corner[2][1], corner[2][2]);
        mesh.addTri(a, b, c);
    }
}

bool parseBinaryStl(const unsigned char* data, size_t size, Mesh& mesh, std::string& error) {
    if (size < kPreambleSize) {
        error = "the STL is too short";
        return false;
    }
    const uint32_t count = loadU32(data + kHeaderSize);
    // In 64 bits a crafted count cannot wrap round to a small size.
    if (uint64_t(size) < uint64_t(kPreambleSize) + uint64_t(kRecordSize) * count) {
        error = "the STL is cut short";
        return false;
    }
    // Three own vertices per facet must stay numbered in 32 bits.
    if (uint64_t(count) * 3 > uint64_t(UINT32_MAX)) {
        error = "the STL has more triangles than a mesh can hold";
        return false;
    }
    mesh.positions.resize(size_t(count) * 9);
    mesh.indices.resize(size_t(count) * 3);
    float* pos = mesh.positions.data();
    uint32_t* idx = mesh.indices.data();
    const unsigned char* record = data + kPreambleSize;
    for (uint32_t t = 0; t < count; ++t, record += kRecordSize) {
        const unsigned char* corners = record + 12;  // past the stored normal
        for (int k = 0; k < 9; ++k) pos[k] = loadF32(corners + 4 * k);
        pos += 9;
        const uint32_t v = 3 * t;
        idx[0] = v;
        idx[1] = v + 1;
        idx[2] = v + 2;
        idx += 3;
    }
    return true;
}

bool isAsciiStl(std::string_view text) {
    if (text.substr(0, 5) != "solid") return false;
    // Only the first 512 bytes decide; binary files may well start with
    // "solid" in their free-text header.
    const size_t facet = text.substr(0, 512 + 4).find("facet");
    return facet != std::string_view::npos && facet < 512;
}

bool coordinatesInRange(const Mesh& mesh) {
    bool ok = true;
    for (const float v : mesh.positions) ok &= std::fabs(v) <= kCoordinateLimit;  // false for NaN
    return ok;
}

}  // namespace

namespace {

// The file is converted in blocks of this many triangles, a window of
// blocks at a time on all threads, and the blocks are written in order:
// the bytes never depend on the number of threads, and memory stays near
// 26 MB however big the file.
constexpr size_t kBlockTriangles = size_t(1) << 15;
constexpr size_t kBlocksAtOnce = 16;

// One piece as the converter reads it.
struct StlPiece {
    const float* positions;
    const uint32_t* indices;
    size_t vertices;
    size_t triangles;
    size_t first;  // the file's index of the piece's first triangle
    const Xform* xf;
    bool identity;
    bool reverse;  // a mirroring placement keeps the facets facing out
};

// The records of the file's triangles [from, to) into `out`; false when a
// triangle names a vertex its mesh does not have.
bool convertTriangles(const std::vector<StlPiece>& pieces, size_t from, size_t to, unsigned char* out) {
    size_t p = 0;
    while (p + 1 < pieces.size() && pieces[p + 1].first <= from) ++p;
    for (size_t g = from; g < to; ++p) {
        const StlPiece& piece = pieces[p];
        const size_t end = std::min(to, piece.first + piece.triangles);
        for (size_t t = g - piece.first; g < end; ++g, ++t, out += kRecordSize) {
            const uint32_t* tri = piece.indices + 3 * t;
            const uint32_t corner[3] = {tri[0], piece.reverse ? tri[2] : tri[1], piece.reverse ? tri[1] : tri[2]};
            float c[3][3];
            for (int k = 0; k < 3; ++k) {
                if (corner[k] >= piece.vertices) return false;
                const float* v = piece.positions + 3 * size_t(corner[k]);
                if (piece.identity) {
                    c[k][0] = v[0], c[k][1] = v[1], c[k][2] = v[2];
                } else {
                    const Point3 moved = piece.xf->apply(Point3{v[0], v[1], v[2]});
                    c[k][0] = float(moved.x), c[k][1] = float(moved.y), c[k][2] = float(moved.z);
                }
            }
            const Vector3 e1{double(c[1][0]) - c[0][0], double(c[1][1]) - c[0][1], double(c[1][2]) - c[0][2]};
            const Vector3 e2{double(c[2][0]) - c[0][0], double(c[2][1]) - c[0][1], double(c[2][2]) - c[0][2]};
            const Vector3 n = cross(e1, e2).unitized();  // zero for a degenerate facet
            storeF32(out, float(n.x));
            storeF32(out + 4, float(n.y));
            storeF32(out + 8, float(n.z));
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < 3; ++j) storeF32(out + 12 + 12 * k + 4 * j, c[k][j]);
            out[48] = 0;
            out[49] = 0;
        }
    }
    return true;
}

}  // namespace

bool writeBinarySTL(const Mesh& mesh, const std::string& path, std::string& error) {
    return writeBinarySTL(std::vector<PlacedMesh>{{&mesh, Xform::identity()}}, path, error);
}

bool writeBinarySTL(const std::vector<PlacedMesh>& placed, const std::string& path, std::string& error) {
    std::vector<StlPiece> pieces;
    pieces.reserve(placed.size());
    size_t tris = 0;
    for (const PlacedMesh& m : placed) {
        if (!m.mesh || m.mesh->triangleCount() == 0) continue;
        const bool identity = m.xf.isIdentity(0.0);
        pieces.push_back({m.mesh->positions.data(), m.mesh->indices.data(), m.mesh->vertexCount(),
                          m.mesh->triangleCount(), tris, &m.xf, identity, !identity && m.xf.determinant() < 0});
        tris += m.mesh->triangleCount();
    }
    if (tris > UINT32_MAX) {
        error = "cannot write " + path + ": more triangles than an STL can hold";
        return false;
    }
    return writeFileReplacing(
        path,
        [&](FileSink& sink) {
            unsigned char preamble[kPreambleSize] = {};
            std::memcpy(preamble, kHeaderText, sizeof kHeaderText - 1);
            storeU32(preamble + kHeaderSize, uint32_t(tris));
            if (!sink.write(preamble, kPreambleSize)) return false;
            const size_t blocks = (tris + kBlockTriangles - 1) / kBlockTriangles;
            const size_t window = std::min(blocks, kBlocksAtOnce);
            const size_t blockBytes = kRecordSize * std::min(tris, kBlockTriangles);
            auto buffer = std::make_unique_for_overwrite<unsigned char[]>(window * blockBytes);
            for (size_t first = 0; first < blocks; first += window) {
                const size_t count = std::min(window, blocks - first);
                std::atomic<bool> sound{true};
                tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), [&](const tbb::blocked_range<size_t>& r) {
                    for (size_t b = r.begin(); b != r.end(); ++b) {
                        const size_t from = (first + b) * kBlockTriangles;
                        if (!convertTriangles(pieces, from, std::min(tris, from + kBlockTriangles),
                                              buffer.get() + b * blockBytes))
                            sound = false;
                    }
                });
                if (!sound) {
                    sink.fail("a triangle names a vertex the mesh does not have");
                    return false;
                }
                const size_t from = first * kBlockTriangles;
                const size_t to = std::min(tris, (first + count) * kBlockTriangles);
                if (!sink.write(buffer.get(), kRecordSize * (to - from))) return false;
            }
            return true;
        },
        error);
}

bool readMeshFile(const std::string& path, Mesh& mesh, std::string& error) {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
    std::string refusal;
    if (!readWholeFile(path, data, size, refusal)) {
        error = "cannot read " + path + (refusal.empty() ? "" : ": " + refusal);
        return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(data.get()), size);

    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
    for (char& ch : extension)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');

    mesh = Mesh{};
    if (extension == "obj") {
        parseObj(text, mesh);
    } else if (extension == "stl") {
        if (isAsciiStl(text)) {
            parseAsciiStl(text, mesh);
        } else if (!parseBinaryStl(data.get(), size, mesh, error)) {
            mesh = Mesh{};
            return false;
        }
    } else {
        error = "meshes are read from .stl or .obj files";
        return false;
    }
    data.reset();

    if (mesh.empty()) {
        mesh = Mesh{};
        error = "no triangles in " + path;
        return false;
    }
    if (!coordinatesInRange(mesh)) {
        mesh = Mesh{};
        error = "the mesh has a coordinate that is not a finite number below 1e6 mm in " + path;
        return false;
    }
    mesh.weld(1e-6);
    return true;
}

}  // namespace gw
