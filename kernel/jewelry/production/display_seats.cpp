// The designer's view of metal with its seats cut: every seat cutter that
// touches a metal object is taken out of that object's display mesh on the
// fly. The model is not changed; cut meshes live in the display-mesh cache
// under a key that changes with the metal and its touching cutters, and
// between runs in the user's disk cache under a hash of what they are made
// from.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "kernel/base/crash_guard.h"
#include "kernel/base/disk_cache.h"
#include "kernel/geometry/solid.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/model/model.h"
#include "kernel/stones/name_classifiers.h"

namespace gw {

namespace {

constexpr int kCutterPart = 2;
constexpr int kMetalPart = 0;
constexpr int kInstanceKind = 5;
// Metal triangles times touching cutters up to which the cutters are
// sifted for those that reach the metal (box tests, a few milliseconds).
constexpr std::size_t kSiftLimit = 20'000'000;

// Cut meshes kept between runs: a pavé piece's bodies take seconds of
// booleans against hundreds of cutters each, and a picture of an unchanged
// file should not pay them again. The folder holds a few pieces' worth.
constexpr std::uint64_t kCacheLimit = std::uint64_t(1) << 30;

// The name of a cut in the disk cache: everything the cut depends on, the
// program that makes it, the metal as the boolean takes it and each
// touching cutter's mesh in order.
std::string cutKey(const Mesh& metal, const std::vector<std::size_t>& touching, const std::vector<Mesh>& cutters) {
    diskcache::Hasher h;
    h.add("display seat cut 1").add(diskcache::programBuild()).add(std::uint64_t(kSiftLimit));
    h.add(metal.positions).add(metal.normals).add(metal.indices).add(std::uint64_t(touching.size()));
    for (const std::size_t i : touching) h.add(cutters[i].positions).add(cutters[i].normals).add(cutters[i].indices);
    return h.key();
}

std::uint64_t textHash(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Turned outward and made a solid; false when it is not closed.
bool outwardSolid(Mesh mesh, Solid& solid) {
    if (mesh.triangleCount() == 0) return false;
    if (mesh.signedVolume() < 0) mesh.flip();
    Solid made(mesh);
    if (!made.ok() || made.empty()) return false;
    solid = std::move(made);
    return true;
}

bool closedWelded(Mesh& mesh) {
    mesh.normals.clear();
    mesh.weld(1e-5);
    std::size_t open = 0, shared = 0;
    mesh.edgeStats(open, shared);
    return mesh.triangleCount() > 0 && open == 0 && shared == 0;
}

// The boxes of a mesh's triangles, for asking which cutters reach it.
std::vector<BoundingBox> triangleBoxes(const Mesh& mesh) {
    std::vector<BoundingBox> boxes(mesh.triangleCount());
    for (std::size_t t = 0; t < boxes.size(); ++t)
        for (int k = 0; k < 3; ++k) boxes[t].grow(mesh.vertex(mesh.indices[3 * t + k]));
    return boxes;
}

// Whether the triangle meets the box (a separating-axis test: the box's
// axes, which the callers test first with the triangle's box, the
// triangle's normal and the nine crossings of its sides with the axes). The
// box is taken a little larger, so a doubtful case counts as meeting.
bool triangleMeetsBox(const Point3& p0, const Point3& p1, const Point3& p2, const BoundingBox& box) {
    const Point3 c((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2);
    const Vector3 half = (box.max - box.min) * 0.5;
    const double slack = 1e-6 * (1 + half.length());
    const double h[3] = {half.x + slack, half.y + slack, half.z + slack};
    const Vector3 v[3] = {p0 - c, p1 - c, p2 - c};
    const Vector3 e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    const auto apart = [&](const Vector3& axis) {
        const double a = dot(v[0], axis), b = dot(v[1], axis), d = dot(v[2], axis);
        const double r = h[0] * std::abs(axis.x) + h[1] * std::abs(axis.y) + h[2] * std::abs(axis.z);
        return std::min({a, b, d}) > r || std::max({a, b, d}) < -r;
    };
    const Vector3 units[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
    for (const Vector3& side : e)
        for (const Vector3& u : units)
            if (apart(cross(u, side))) return false;
    return !apart(cross(e[0], e[1]));
}

// Whether a cutter with this box can change the closed metal: some metal
// triangle meets it, or no metal surface passes through the box and
// the box lies inside the metal (the winding number of the metal round its
// centre, near 1 inside and near 0 outside). A cutter that cannot reach the
// metal leaves the difference as it is; leaving it out spares the boolean
// its crossings with the other cutters.
bool reaches(const Mesh& metal, const std::vector<BoundingBox>& triangles, const BoundingBox& box) {
    for (std::size_t t = 0; t < triangles.size(); ++t)
        if (triangles[t].distanceTo(box) <= 0 &&
            triangleMeetsBox(metal.vertex(metal.indices[3 * t]), metal.vertex(metal.indices[3 * t + 1]),
                             metal.vertex(metal.indices[3 * t + 2]), box))
            return true;
    const Point3 c((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2);
    double angle = 0;  // twice the solid angle the metal spans seen from c
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const Vector3 a = metal.vertex(metal.indices[3 * t]) - c, b = metal.vertex(metal.indices[3 * t + 1]) - c,
                      d = metal.vertex(metal.indices[3 * t + 2]) - c;
        const double la = a.length(), lb = b.length(), ld = d.length();
        angle += 2 * std::atan2(dot(a, cross(b, d)),
                                la * lb * ld + dot(a, b) * ld + dot(a, d) * lb + dot(b, d) * la);
    }
    return std::abs(angle) > 2 * std::numbers::pi;
}

// An array's bytes written at p or read from p; the pointer past them. An
// empty array copies nothing (its data() may be null, which memcpy must
// never be given).
template <class T>
std::uint8_t* bytesOut(std::uint8_t* p, const std::vector<T>& values) {
    static_assert(sizeof(T) == 4);
    if (!values.empty()) std::memcpy(p, values.data(), 4 * values.size());
    return p + 4 * values.size();
}

template <class T>
const std::uint8_t* bytesIn(const std::uint8_t* p, std::vector<T>& values) {
    static_assert(sizeof(T) == 4);
    if (!values.empty()) std::memcpy(values.data(), p, 4 * values.size());
    return p + 4 * values.size();
}

}  // namespace

std::vector<std::uint8_t> displayMeshBytes(const Mesh& mesh) {
    const std::uint64_t counts[3] = {mesh.positions.size(), mesh.normals.size(), mesh.indices.size()};
    std::vector<std::uint8_t> out(sizeof counts + 4 * (counts[0] + counts[1] + counts[2]));
    std::uint8_t* p = out.data();
    std::memcpy(p, counts, sizeof counts);
    p += sizeof counts;
    p = bytesOut(p, mesh.positions);
    p = bytesOut(p, mesh.normals);
    bytesOut(p, mesh.indices);
    return out;
}

bool displayMeshFromBytes(const std::vector<std::uint8_t>& bytes, Mesh& mesh) {
    std::uint64_t counts[3];
    if (bytes.size() < sizeof counts) return false;
    std::memcpy(counts, bytes.data(), sizeof counts);
    for (const std::uint64_t c : counts)
        if (c > bytes.size()) return false;
    if (bytes.size() != sizeof counts + 4 * (counts[0] + counts[1] + counts[2])) return false;
    if (counts[0] % 3 != 0 || counts[2] % 3 != 0 || (counts[1] != 0 && counts[1] != counts[0])) return false;
    Mesh read;
    read.positions.resize(counts[0]);
    read.normals.resize(counts[1]);
    read.indices.resize(counts[2]);
    const std::uint8_t* p = bytes.data() + sizeof counts;
    p = bytesIn(p, read.positions);
    p = bytesIn(p, read.normals);
    bytesIn(p, read.indices);
    const std::size_t vertices = read.vertexCount();
    if (std::any_of(read.indices.begin(), read.indices.end(), [&](std::uint32_t i) { return i >= vertices; }))
        return false;
    mesh = std::move(read);
    return true;
}

void cutSeatsForDisplay(Model& model, std::unordered_set<std::string>& used) {
    std::vector<DisplayObject>& list = model.displayList;
    std::vector<const DisplayObject*> cutters;
    for (const DisplayObject& row : list) {
        if (row.parts.empty()) continue;
        if (std::all_of(row.parts.begin(), row.parts.end(), [](const auto& p) { return p.kind == kCutterPart; }))
            cutters.push_back(&row);
    }
    if (cutters.empty()) return;
    std::unordered_map<int, std::string> layerNames;
    for (const auto& layer : model.model3dm().layers()) layerNames[layer->index] = layer->name;

    std::vector<Solid> cutterSolids(cutters.size());
    std::vector<char> cutterMade(cutters.size(), 0), cutterNeeded(cutters.size(), 0);

    struct Job {
        DisplayObject* row;
        std::vector<std::size_t> touching;
        std::string key;
    };
    std::vector<Job> jobs;
    for (DisplayObject& row : list) {
        if (row.hidden || row.kind == kInstanceKind) continue;
        if (row.parts.size() != 1 || row.parts.front().kind != kMetalPart) continue;
        const auto named = layerNames.find(row.layer);
        const std::string layer = named == layerNames.end() ? std::string() : named->second;
        if (layer.find("Prong") != std::string::npos || layer == "Production") continue;
        const ModelObject* object = model.component(row.id);
        const ObjectAttributes* attributes = object ? &object->attributes : nullptr;
        if (!userString(attributes, "vorlik.holds").empty() && userString(attributes, "vorlik.setting").empty() &&
            !looksLikeCutterName(layer))
            continue;
        Job job{&row, {}, {}};
        std::string signature;
        for (std::size_t i = 0; i < cutters.size(); ++i) {
            if (!cutters[i]->box.isValid() || !row.box.isValid() || row.box.distanceTo(cutters[i]->box) > 0) continue;
            job.touching.push_back(i);
            signature += cutters[i]->id + ":" + std::to_string(cutters[i]->revision) + ";";
        }
        if (job.touching.empty()) continue;
        job.key = "cut:" + row.id + ":" + std::to_string(row.revision) + ":" + std::to_string(textHash(signature));
        if (!model.meshCache.count(job.key))
            for (const std::size_t i : job.touching) cutterNeeded[i] = 1;
        jobs.push_back(std::move(job));
    }
    if (jobs.empty()) return;

    // Work started under a crash guard stays guarded on the workers.
    const bool guarded = threadIsGuarded();
    const auto eachOf = [guarded](std::size_t count, const auto& body) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const auto& range) {
            for (std::size_t k = range.begin(); k != range.end(); ++k) {
                if (guarded)
                    runCrashGuarded([&] { body(k); });
                else
                    body(k);
            }
        });
    };

    // The cutters' meshes as the boolean takes them, for the cutters some
    // metal not cut yet touches.
    std::vector<Mesh> cutterMeshes(cutters.size());
    eachOf(cutters.size(), [&](std::size_t i) {
        if (!cutterNeeded[i]) return;
        const DisplayObject& cutter = *cutters[i];
        Xform xf = displayXform(cutter);
        Mesh joined;
        for (const auto& part : cutter.parts)
            if (const Mesh* mesh = model.mesh(part.key)) joined.append(*mesh, xf);
        joined.normals.clear();
        joined.weld(1e-5);
        cutterMeshes[i] = std::move(joined);
    });

    // Each metal object on its own: the shown mesh when it is closed, else
    // the object meshed afresh as a solid. The cut is taken from the disk
    // cache when an earlier run made it from the same metal and cutters.
    const std::filesystem::path cacheFolder = diskcache::programBuild().empty() ? std::filesystem::path()
                                                                                : diskcache::folder(kDisplayCutCache);
    std::vector<Mesh> metals(jobs.size()), made(jobs.size());
    std::vector<std::string> diskKeys(jobs.size());
    std::vector<char> ready(jobs.size(), 0), done(jobs.size(), 0);
    eachOf(jobs.size(), [&](std::size_t j) {
        const Job& job = jobs[j];
        if (model.meshCache.count(job.key)) return;
        const Mesh* whole = model.mesh(job.row->parts.front().key);
        if (!whole) return;
        Mesh metal = *whole;
        if (!closedWelded(metal)) {
            Mesh fresh;
            if (!model.solidMeshOf(job.row->id, fresh) || !closedWelded(fresh)) return;
            metal = std::move(fresh);
        }
        if (!cacheFolder.empty()) {
            diskKeys[j] = cutKey(metal, job.touching, cutterMeshes);
            if (auto bytes = diskcache::load(cacheFolder, diskKeys[j]))
                if (displayMeshFromBytes(*bytes, made[j])) {
                    done[j] = 1;
                    return;
                }
        }
        metals[j] = std::move(metal);
        ready[j] = 1;
    });

    // The cutter solids, made once per rebuild for the cutters that metal
    // still to be cut touches.
    std::fill(cutterNeeded.begin(), cutterNeeded.end(), 0);
    for (std::size_t j = 0; j < jobs.size(); ++j)
        if (ready[j])
            for (const std::size_t i : jobs[j].touching) cutterNeeded[i] = 1;
    eachOf(cutters.size(), [&](std::size_t i) {
        if (cutterNeeded[i]) cutterMade[i] = outwardSolid(cutterMeshes[i], cutterSolids[i]) ? 1 : 0;
    });

    // The cuts. The objects do not wait for one another, and each one's
    // result is its own.
    eachOf(jobs.size(), [&](std::size_t j) {
        if (!ready[j]) return;
        const Job& job = jobs[j];
        Mesh metal = std::move(metals[j]);
        // Only cutters that reach the metal go into the boolean; the check
        // is skipped (every touching cutter goes in) where it would cost
        // more than it saves.
        const bool sift = metal.triangleCount() * job.touching.size() <= kSiftLimit;
        const Mesh closed = sift ? metal : Mesh();
        const std::vector<BoundingBox> triangles = triangleBoxes(closed);
        Solid metalSolid;
        if (!outwardSolid(std::move(metal), metalSolid)) return;
        std::vector<Solid> tools;
        for (const std::size_t i : job.touching)
            if (cutterMade[i] && (!sift || reaches(closed, triangles, cutterSolids[i].bbox())))
                tools.push_back(cutterSolids[i]);
        // With cutters made but none reaching, the object is shown as the
        // boolean gives back a solid that nothing cuts: that solid's mesh.
        if (tools.empty() &&
            std::none_of(job.touching.begin(), job.touching.end(), [&](std::size_t i) { return cutterMade[i] != 0; }))
            return;
        const Solid cut = tools.empty() ? metalSolid : subtract(metalSolid, std::span<const Solid>(tools));
        if (!cut.ok()) return;
        Mesh mesh = cut.mesh();
        if (mesh.triangleCount() == 0) return;
        made[j] = creaseNormals(mesh, 35);
        done[j] = 1;
        if (!diskKeys[j].empty()) diskcache::store(cacheFolder, diskKeys[j], displayMeshBytes(made[j]), kCacheLimit);
    });

    for (std::size_t j = 0; j < jobs.size(); ++j) {
        Job& job = jobs[j];
        if (done[j]) model.meshCache[job.key] = std::move(made[j]);
        if (!model.meshCache.count(job.key)) continue;
        DisplayObject::Part& part = job.row->parts.front();
        used.insert(part.key);
        part.key = job.key;
        used.insert(job.key);
    }
}

}  // namespace gw
