// Reading and writing sculpt files. Whole files are read into memory and
// parsed from the buffer (OBJ line by line); every size read from a file
// is checked in 64-bit arithmetic against the bytes present before any
// list is sized by it. Writes go through the one replacing writer, so a
// failed write never harms the file that was there.
#include "sculpt/io.h"

#include "kernel/base/file_input.h"
#include "kernel/base/file_output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorlik_sculpt::io {

using commands::Check;
using commands::Failure;
using commands::Outcome;

namespace {

// The most of a sculpt, mesh or document file that is read, as for the
// model's own mesh files: a binary STL of 20 million triangles is 1 GB.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 30;

// The whole file, or "path: reason". Only a regular file within the cap is
// read: a FIFO would wait for a writer for ever and a device such as
// /dev/zero never ends.
Outcome<std::string> read_whole(const std::string& path) {
    std::string bytes, why;
    // The cap goes to the reader itself, so an oversized file is refused there and not by the
    // parsers.
    if (!gw::readInputFile(path, kMaxFileBytes, bytes, why)) return Failure{path + ": " + why};
    return bytes;
}

// Turns the replacing writer's "cannot write <path>: <reason>" into the
// file layer's own form, "<path>: <reason>".
std::string write_failure(const std::string& path, const std::string& error) {
    const std::string prefix = "cannot write " + path + ": ";
    // "cannot write a.stl: disk full" becomes "a.stl: disk full"; an error that does not start
    // with the prefix passes through unchanged.
    if (error.rfind(prefix, 0) == 0) return path + ": " + error.substr(prefix.size());
    return error;
}

// Decodes UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte promises, and min the smallest code
        // point that needs that length. n stays 0 for a byte that cannot start a sequence.
        std::size_t n = 0;
        std::uint32_t cp = 0, min = 0;
        if (c < 0x80) { out += char(c); ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07, min = 0x10000;
        // k counts the bytes taken so far, the lead byte included, and stops at the first one that
        // does not continue the sequence.
        std::size_t k = 1;
        if (n > 0) {
            for (; k <= n && i + k < s.size(); ++k) {
                const auto d = static_cast<unsigned char>(s[i + k]);
                if ((d & 0xC0) != 0x80) break;
                cp = cp << 6 | (d & 0x3F);
            }
        }
        // min refuses overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and values
        // past 0x10FFFF are refused as well.
        if (n > 0 && k == n + 1 && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            out.append(s.substr(i, n + 1));
            i += n + 1;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips just the bytes that were read as one sequence. E2 82 followed by "A" gives one
            // replacement for two bytes, and "A" is then read normally. Skipping at least one byte
            // keeps the loop moving.
            i += std::max<std::size_t>(1, k);
        }
    }
    return out;
}

// Decoding changes only invalid input. A U+FFFD really present in the text is a valid sequence and
// passes.
bool valid_utf8(std::string_view s) { return lossy_utf8(s) == s; }

// A decimal real: optional sign, digits with an optional fraction, an
// optional exponent; also inf, infinity and nan in any case.
std::optional<float> parse_real(std::string_view w) {
    if (w.empty()) return std::nullopt;
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a plus. A second sign is
    // refused below, or "+-1" would get through.
    if (w.front() == '+' || w.front() == '-') {
        negative = w.front() == '-';
        w.remove_prefix(1);
    }
    if (w.empty() || w.front() == '+' || w.front() == '-') return std::nullopt;
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, std::chars_format::general);
    // The whole word must be used up, so "1.5mm" is no number.
    if (end != w.data() + w.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large: infinite; too small: zero. The coordinate check refuses the first.
        double d = 0.0;
        std::from_chars(w.data(), w.data() + w.size(), d);
        v = float(d);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

// The words are views into the line and last only as long as its buffer. Carriage returns count as
// space, so files with CRLF line ends read the same.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n'; };
    while (i < line.size()) {
        while (i < line.size() && space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The lower-cased extension of the final name; empty when there is none.
std::string extension_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // ".obj" alone has no extension, and a dot in a folder name is never seen, because only the
    // part after the last slash is searched.
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

// Copies the bytes instead of casting the pointer, since file offsets are often unaligned: the
// second STL record has its corners at 84 + 50 + 12 = 146. The caller must have checked that
// sizeof(T) bytes are there.
template <class T>
T load(const char* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

template <class T>
void store(std::string& out, T v) {
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Drops unused vertices, refuses an empty or far-flung mesh.
Outcome<mesh::Mesh> finish_read(const std::string& path, mesh::Mesh m) {
    // Tested before compacting. The coordinates are not looked at here; read_stl and read_obj have
    // already checked them.
    if (m.triangles.empty()) return Failure{path + ": no triangles"};
    m.compact();
    return m;
}

Outcome<mesh::Mesh> read_stl(const std::string& path) {
    auto bytes = read_whole(path);
    if (!bytes) return bytes.failure();
    const std::string& b = *bytes;
    std::vector<Vec3> points;
    const std::uint64_t size = b.size();
    // Binary is recognised by its exact length and not by its opening words: 80 bytes of header, a
    // 4-byte count and 50 bytes per triangle, so two triangles make 184. The first test keeps the
    // count from being read past the end of a short file.
    if (size >= 84 && size == 84 + 50ull * load<std::uint32_t>(b.data() + 80)) {
        const std::uint64_t n = load<std::uint32_t>(b.data() + 80);
        points.reserve(3 * n);
        for (std::uint64_t t = 0; t < n; ++t) {
            // The last 12 skips the stored normal, which is not used; the three corners follow it.
            const char* at = b.data() + 84 + 50 * t + 12;
            for (int k = 0; k < 3; ++k)
                points.push_back({load<float>(at + 12 * k), load<float>(at + 12 * k + 4), load<float>(at + 12 * k + 8)});
        }
    } else {
        // Anything else is read as text. Only lines starting with "vertex" matter, and facet and
        // loop lines are ignored, so triangles come purely from the order of the vertices.
        const std::string text = lossy_utf8(b);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const auto w = words(std::string_view(text).substr(start, end - start));
            start = end + 1;
            if (w.empty() || w[0] != "vertex") continue;
            std::vector<float> xyz;
            for (std::size_t i = 1; i < w.size(); ++i)
                if (const auto v = parse_real(w[i])) xyz.push_back(*v);
            // A vertex line counts only if exactly three of its words are numbers.
            if (xyz.size() == 3) points.push_back({xyz[0], xyz[1], xyz[2]});
        }
    }
    if (!coordinates_sound(points)) return Failure{far_coordinate(path)};
    std::vector<mesh::Triangle> tris;
    tris.reserve(points.size() / 3);
    // Each three points in a row form a triangle with corners of its own. One or two points left
    // over are dropped: 8 points give 2 triangles, and the resize below keeps 6.
    for (std::size_t t = 0; t + 2 < points.size(); t += 3)
        tris.push_back({std::uint32_t(t), std::uint32_t(t + 1), std::uint32_t(t + 2)});
    points.resize(tris.size() * 3);
    if (points.size() >= 0xFFFFFFFFull) return Failure{path + ": too many triangles"};
    mesh::Mesh m;
    m.positions = std::move(points);
    m.triangles = std::move(tris);
    m.weld_exact();
    m = mesh::Mesh(std::move(m.positions), std::move(m.triangles));
    return finish_read(path, std::move(m));
}

Outcome<mesh::Mesh> read_obj(const std::string& path) {
    const auto bytes = read_whole(path);
    if (!bytes) return bytes.failure();
    const std::string_view all = *bytes;
    std::vector<Vec3> points;
    // Kept as signed 64-bit and checked after the last line, because a face may name a vertex that
    // comes later in the file.
    std::vector<std::array<std::int64_t, 3>> faces;  // vertex numbers, 0-based, unchecked
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (!valid_utf8(line)) return Failure{"stream did not contain valid UTF-8"};
        const auto w = words(line);
        if (w.empty()) continue;
        if (w[0] == "v") {
            std::vector<float> xyz;
            // Only the first three values are looked at, so a weight or colour after them is
            // ignored.
            for (std::size_t i = 1; i < w.size() && i <= 3; ++i)
                if (const auto v = parse_real(w[i])) xyz.push_back(*v);
            if (xyz.size() == 3) points.push_back({xyz[0], xyz[1], xyz[2]});
        } else if (w[0] == "f") {
            std::vector<std::int64_t> corners;
            for (std::size_t i = 1; i < w.size(); ++i) {
                // Keeps the vertex number of a corner such as "7/1/3" and drops its texture and
                // normal numbers.
                std::string_view s = w[i].substr(0, w[i].find('/'));
                if (!s.empty() && s.front() == '+') s.remove_prefix(1);
                std::int64_t n = 0;
                const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
                if (s.empty() || ec != std::errc() || end != s.data() + s.size()) continue;
                // File numbers start at 1. Negative ones count back from the vertices read so far:
                // after 10 vertices, -1 is index 9. A 0 becomes -1, which the check after the loop
                // refuses.
                if (n >= 1) corners.push_back(n - 1);
                else if (n < 0) corners.push_back(std::int64_t(points.size()) + n);
                else corners.push_back(-1);
            }
            // Splits a polygon into a fan around its first corner: 4,5,6,7 gives (4,5,6) and
            // (4,6,7). Fewer than three corners give no triangle.
            for (std::size_t j = 2; j < corners.size(); ++j) faces.push_back({corners[0], corners[j - 1], corners[j]});
        }
    }
    if (!coordinates_sound(points)) return Failure{far_coordinate(path)};
    const auto count = std::int64_t(points.size());
    std::vector<mesh::Triangle> tris;
    tris.reserve(faces.size());
    for (const auto& f : faces) {
        // Every corner is checked before the mesh is built, and the 32-bit limit means the casts
        // below lose nothing.
        for (const std::int64_t c : f)
            if (c < 0 || c >= count || c >= 0xFFFFFFFFll) return Failure{path + ": a face uses a vertex that does not exist"};
        tris.push_back({std::uint32_t(f[0]), std::uint32_t(f[1]), std::uint32_t(f[2])});
    }
    return finish_read(path, mesh::Mesh(std::move(points), std::move(tris)));
}

void put_real(std::string& out, float v) {
    char buf[64];
    // Writes the shortest digits that read back as the same float, without an exponent. The
    // longest finite float takes about fifty characters, so the buffer is big enough.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, ec == std::errc() ? end : buf);
}

}  // namespace

std::string far_coordinate(const std::string& path) {
    return path + ": a coordinate is not a finite number below 1e6 mm";
}

bool coordinates_sound(const std::vector<Vec3>& positions) {
    for (const Vec3& p : positions)
        if (!(std::fabs(p.x) <= kFarthest && std::fabs(p.y) <= kFarthest && std::fabs(p.z) <= kFarthest)) return false;
    return true;
}

Outcome<std::vector<Saved>> read_native(const std::string& path) {
    auto bytes = read_whole(path);
    if (!bytes) return bytes.failure();
    const std::string& b = *bytes;
    // The 12 bytes are the 8-byte mark and the object count, which is read just below.
    if (b.size() < 12 || b.compare(0, 8, "VSCULPT1") != 0) return Failure{path + ": not a Vorlik Sculpt file"};
    std::uint64_t at = 8;
    const Failure short_file{path + ": the file is cut short"};
    // Compares with what is left instead of adding to the offset. at never passes the end, because
    // each advance follows a check, so the subtraction cannot wrap.
    const auto has = [&](std::uint64_t n) { return n <= b.size() - at; };
    const std::uint32_t count = load<std::uint32_t>(b.data() + at);
    at += 4;
    std::vector<Saved> out;
    // The count only limits the loop and reserves nothing; one larger than the file holds ends at
    // the first check that finds too few bytes.
    for (std::uint32_t o = 0; o < count; ++o) {
        Saved s;
        if (!has(4)) return short_file;
        const std::uint32_t name_length = load<std::uint32_t>(b.data() + at);
        at += 4;
        if (!has(name_length)) return short_file;
        s.name = lossy_utf8(std::string_view(b).substr(at, name_length));
        at += name_length;
        // One byte for visibility, 12 for the colour and 8 for the two counts, checked together.
        if (!has(1 + 12 + 8)) return short_file;
        s.visible = b[at] != 0;
        at += 1;
        s.colour = {load<float>(b.data() + at), load<float>(b.data() + at + 4), load<float>(b.data() + at + 8)};
        at += 12;
        // Widened to 64 bits so that 12 * V cannot wrap: 400 million vertices need 4.8 billion
        // bytes, more than 32 bits can hold.
        const std::uint64_t V = load<std::uint32_t>(b.data() + at), T = load<std::uint32_t>(b.data() + at + 4);
        at += 8;
        if (!has(12 * V)) return short_file;
        std::vector<Vec3> positions(V);
        // Skipped when empty, as memcpy must not be given the null pointer an empty vector may
        // return. The copy needs Vec3 to be exactly three packed floats, as in the file.
        if (V) std::memcpy(positions.data(), b.data() + at, 12 * V);
        at += 12 * V;
        if (!has(12 * T)) return short_file;
        std::vector<mesh::Triangle> tris(T);
        if (T) std::memcpy(tris.data(), b.data() + at, 12 * T);
        at += 12 * T;
        // Has to come before the Mesh is built from these indices, which must all lie inside the
        // vertex list.
        for (const mesh::Triangle& t : tris)
            if (t[0] >= V || t[1] >= V || t[2] >= V) return Failure{path + ": damaged triangles in " + s.name};
        if (!has(4 * V)) return short_file;
        if (!coordinates_sound(positions)) return Failure{far_coordinate(path)};
        // One mask value per vertex, set on the mesh after it is constructed.
        std::vector<float> mask(V);
        if (V) std::memcpy(mask.data(), b.data() + at, 4 * V);
        at += 4 * V;
        s.mesh = mesh::Mesh(std::move(positions), std::move(tris));
        s.mesh.mask = std::move(mask);
        out.push_back(std::move(s));
    }
    return out;
}

// Must write the fields in the order and sizes read_native expects; a change to one needs the same
// change to the other. The voxel setting is not part of the format.
Check write_native(const std::string& path, const std::vector<Saving>& objects) {
    std::string error;
    const bool done = gw::writeFileReplacing(
        path,
        [&](gw::FileSink& sink) {
            std::string head = "VSCULPT1";
            store<std::uint32_t>(head, std::uint32_t(objects.size()));
            if (!sink.write(head)) return false;
            std::string record;
            for (const Saving& o : objects) {
                const mesh::Mesh& m = *o.mesh;
                record.clear();
                // The 16 per vertex is 12 for the position and 4 for the mask; the 64 more than
                // covers the 25 bytes of fixed fields.
                record.reserve(64 + 16 * m.positions.size() + 12 * m.triangles.size() + o.name.size());
                store<std::uint32_t>(record, std::uint32_t(o.name.size()));
                record.append(o.name);
                record += char(o.visible ? 1 : 0);
                store(record, o.colour.x), store(record, o.colour.y), store(record, o.colour.z);
                store<std::uint32_t>(record, std::uint32_t(m.positions.size()));
                store<std::uint32_t>(record, std::uint32_t(m.triangles.size()));
                record.append(reinterpret_cast<const char*>(m.positions.data()), 12 * m.positions.size());
                record.append(reinterpret_cast<const char*>(m.triangles.data()), 12 * m.triangles.size());
                std::vector<float> mask = m.mask;
                // The reader expects exactly one value per vertex, so a missing or short mask is
                // filled up with zeros, on a copy that leaves the mesh alone.
                mask.resize(m.positions.size(), 0.0f);
                record.append(reinterpret_cast<const char*>(mask.data()), 4 * mask.size());
                // One write per object, so only a single record is held in memory at a time.
                if (!sink.write(record)) return false;
            }
            return true;
        },
        error);
    if (!done) return write_failure(path, error);
    return std::nullopt;
}

Outcome<mesh::Mesh> read(const std::string& path) {
    const std::string ext = extension_of(path);
    if (ext == "stl") return read_stl(path);
    if (ext == "obj") return read_obj(path);
    return Failure{path + ": can read .stl and .obj"};
}

Check write(const std::string& path, const mesh::Mesh& m) {
    const std::string ext = extension_of(path);
    // Refused before the writer is called, so a wrong extension creates no file.
    if (ext != "stl" && ext != "obj") return path + ": can write .stl and .obj";
    std::string error;
    const bool done = gw::writeFileReplacing(
        path,
        [&](gw::FileSink& sink) {
            std::string chunk;
            chunk.reserve(1 << 16);
            const auto flush = [&](bool last) {
                // Collects small records and writes at 65280 bytes or more. The 256 bytes kept
                // back leave room for one more record or line, so the buffer does not outgrow its
                // reserve. The final call writes whatever is left.
                if (chunk.size() < (1 << 16) - 256 && !last) return true;
                const bool ok = sink.write(chunk);
                chunk.clear();
                return ok;
            };
            if (ext == "stl") {
                // The count field of an STL is 32 bits wide. fail gives the sink the reason that
                // comes back in error.
                if (m.triangles.size() > 0xFFFFFFFFull) {
                    sink.fail("more triangles than an STL can hold");
                    return false;
                }
                std::string header = "Vorlik Sculpt, millimetres";
                // Padded to 80 bytes exactly, so that the count lands where read_stl looks for it.
                header.resize(80, '\0');
                chunk += header;
                store<std::uint32_t>(chunk, std::uint32_t(m.triangles.size()));
                for (const mesh::Triangle& t : m.triangles) {
                    const Vec3 a = m.positions[t[0]], b = m.positions[t[1]], c = m.positions[t[2]];
                    const Vec3 n = cross(b - a, c - a);
                    const float len = length(n);
                    // A triangle without area gets a zero normal instead of a division by zero.
                    // For (0,0,0), (2,0,0), (0,2,0) the cross product is (0,0,4) and the unit
                    // normal (0,0,1).
                    const Vec3 unit = len > 0.0f && std::isfinite(len) ? n / len : Vec3{};
                    // Normal and three corners make 48 bytes, and the 16-bit zero after them
                    // completes the 50-byte record.
                    for (const Vec3 v : {unit, a, b, c}) store(chunk, v.x), store(chunk, v.y), store(chunk, v.z);
                    store<std::uint16_t>(chunk, 0);
                    if (!flush(false)) return false;
                }
            } else {
                chunk += "# Vorlik Sculpt, millimetres\n";
                for (const Vec3& p : m.positions) {
                    chunk += "v ";
                    put_real(chunk, p.x);
                    chunk += ' ';
                    put_real(chunk, p.y);
                    chunk += ' ';
                    put_real(chunk, p.z);
                    chunk += '\n';
                    if (!flush(false)) return false;
                }
                for (const mesh::Triangle& t : m.triangles) {
                    // OBJ numbers vertices from 1. Adding 1ull widens the index first, so the
                    // largest 32-bit value does not wrap to 0.
                    chunk += "f " + std::to_string(t[0] + 1ull) + ' ' + std::to_string(t[1] + 1ull) + ' ' +
                             std::to_string(t[2] + 1ull) + '\n';
                    if (!flush(false)) return false;
                }
            }
            return flush(true);
        },
        error);
    if (!done) return write_failure(path, error);
    return std::nullopt;
}

}  // namespace vorlik_sculpt::io

namespace vorlik_sculpt::doc {

// Builds a separate document with empty histories, so a failed read disturbs nothing the caller
// holds. message is written only on failure.
std::optional<Document> Document::open(const std::string& path, std::string& message) {
    auto read = io::read_native(path);
    if (!read) {
        message = read.message();
        return std::nullopt;
    }
    Document fresh;
    for (io::Saved& s : *read) {
        auto object = std::make_shared<Object>();
        object->name = std::move(s.name);
        object->mesh = std::move(s.mesh);
        object->colour = s.colour;
        object->visible = s.visible;
        fresh.objects.push_back(std::move(object));
    }
    if (!fresh.objects.empty()) fresh.active = fresh.objects.size() - 1;
    fresh.path = path;
    return fresh;
}

std::optional<std::string> Document::save(const std::string& target) {
    std::vector<io::Saving> list;
    list.reserve(objects.size());
    // The list points at the meshes instead of copying them, so the objects must stay as they are
    // until write_native returns.
    for (const ObjectRef& o : objects) list.push_back({o->name, o->colour, o->visible, &o->mesh});
    if (auto failed = io::write_native(target, list)) return failed;
    // Remembered only after the write has succeeded, so a failed save keeps the earlier path.
    path = target;
    return std::nullopt;
}

}  // namespace vorlik_sculpt::doc
