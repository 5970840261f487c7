// Brushes. A dab scans every vertex once for its falloff (in parallel
// chunks gathered in vertex order), then works on the weighted list only:
// displacements and relaxed positions are computed in parallel into
// buffers and written afterwards, so no pass reads its own writes and the
// mesh does not depend on the number of threads.
#include "sculpt/brush.h"

#include "sculpt/refine.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace vorlik_sculpt::brush {

namespace {

constexpr std::size_t kScanChunk = 16384;

// The weighted list of the sphere (c, r); with `masked`, weights are
// weakened by the mask. A run whose box the sphere cannot reach holds no
// vertex of the list and is passed over.
Weighted scan(const mesh::Mesh& m, Vec3 c, float r, float hardness, bool masked, std::vector<mesh::Bounds>& boxes,
              std::size_t& boxed) {
    const float h = std::clamp(hardness, 0.0f, 0.95f);
    const float r2 = r * r;
    const std::size_t vc = m.positions.size();
    const std::size_t chunks = (vc + kScanChunk - 1) / kScanChunk;
    std::vector<Weighted> parts(chunks);
    if (boxes.size() != chunks || boxed != vc) {
        boxed = vc;
        boxes.assign(chunks, mesh::Bounds{});
        const auto box = [&](std::size_t k) {
            const std::size_t end = std::min(vc, (k + 1) * kScanChunk);
            mesh::Bounds b{m.positions[k * kScanChunk], m.positions[k * kScanChunk]};
            for (std::size_t i = k * kScanChunk; i < end; ++i) {
                b.min = vmin(b.min, m.positions[i]);
                b.max = vmax(b.max, m.positions[i]);
            }
            boxes[k] = b;
        };
        tbb::parallel_for(std::size_t(0), chunks, box);
    }
    const auto work = [&](std::size_t k) {
        Weighted& out = parts[k];
        const mesh::Bounds& b = boxes[k];
        const Vec3 near = vmax(b.min, vmin(c, b.max));
        // Not NaN-safe boxes (a non-finite position) are always scanned.
        if (dot(near - c, near - c) >= r2 && std::isfinite(b.min.x + b.min.y + b.min.z + b.max.x + b.max.y + b.max.z))
            return;
        const std::size_t end = std::min(vc, (k + 1) * kScanChunk);
        for (std::size_t i = k * kScanChunk; i < end; ++i) {
            const Vec3 d = m.positions[i] - c;
            const float d2 = dot(d, d);
            if (!(d2 < r2)) continue;
            const float t = std::sqrt(d2) / r;
            if (t >= 1.0f) continue;
            float f = 1.0f;
            if (t > h) {
                const float u = (t - h) / (1.0f - h);
                f = 1.0f - u * u * (3.0f - 2.0f * u);
            }
            float w = f;
            if (masked) w *= 1.0f - (i < m.mask.size() ? m.mask[i] : 0.0f);
            if (w > 0.0f) out.emplace_back(std::uint32_t(i), w);
        }
    };
    if (chunks <= 1) {
        if (chunks == 1) work(0);
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1),
                          [&](const tbb::blocked_range<std::size_t>& range) {
                              for (std::size_t k = range.begin(); k < range.end(); ++k) work(k);
                          });
    }
    if (chunks == 1) return std::move(parts[0]);
    std::size_t total = 0;
    for (const Weighted& p : parts) total += p.size();
    Weighted all;
    all.reserve(total);
    for (const Weighted& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Runs f(k) for k in [0, n), in parallel when worth it.
template <class F>
void each(std::size_t n, F&& f) {
    if (n < 2048) {
        for (std::size_t k = 0; k < n; ++k) f(k);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) f(k);
    });
}

// Mean of the neighbours' positions; none without neighbours.
std::optional<Vec3> ring_mean(const mesh::Topology& topo, const std::vector<Vec3>& p, std::uint32_t i) {
    const std::uint32_t b = topo.neighbour_offsets[i], e = topo.neighbour_offsets[i + 1];
    if (b == e) return std::nullopt;
    Vec3 sum;
    for (std::uint32_t k = b; k < e; ++k) sum += p[topo.neighbours[k]];
    return sum / float(e - b);
}

float relax_factor(BrushKind kind) {
    switch (kind) {
        case BrushKind::Draw: case BrushKind::Inflate: case BrushKind::Crease: return 0.12f;
        case BrushKind::Clay: case BrushKind::Flatten: case BrushKind::Scrape: return 0.25f;
        default: return 0.0f;
    }
}

}  // namespace

std::optional<BrushKind> from_name(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    for (std::size_t i = 0; i < kBrushNames.size(); ++i)
        if (lower == kBrushNames[i]) return BrushKind(i);
    if (lower == "add" || lower == "standard") return BrushKind::Draw;
    if (lower == "relax") return BrushKind::Smooth;
    if (lower == "move") return BrushKind::Grab;
    if (lower == "hook" || lower == "snake") return BrushKind::Pull;
    if (lower == "unmask") return BrushKind::Mask;
    return std::nullopt;
}

std::vector<Vec3> mirrors(const std::array<bool, 3>& symmetry) {
    std::vector<Vec3> out = {Vec3(1, 1, 1)};
    for (int axis = 0; axis < 3; ++axis) {
        if (!symmetry[axis]) continue;
        const std::size_t n = out.size();
        for (std::size_t k = 0; k < n; ++k) {
            Vec3 f = out[k];
            f[axis] = -f[axis];
            out.push_back(f);
        }
    }
    return out;
}

void finish(mesh::Mesh& m, const std::vector<std::uint32_t>& moved) {
    if (moved.empty()) return;
    const auto topo = m.topology();
    // The moved vertices and their one-rings, each once; the normal of a
    // vertex does not depend on the order they are refreshed in, so the
    // list is kept sorted rather than marked in a whole-mesh array.
    std::vector<std::uint32_t> list;
    list.reserve(moved.size() * 7);
    for (const std::uint32_t v : moved) {
        list.push_back(v);
        for (std::uint32_t k = topo->neighbour_offsets[v]; k < topo->neighbour_offsets[v + 1]; ++k)
            list.push_back(topo->neighbours[k]);
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    m.update_normals_of(list);
}

Weighted Stroke::falloff(const mesh::Mesh& m, Vec3 centre) const {
    return scan(m, centre, radius, hardness, false, run_boxes, boxed_vertices);
}

Weighted Stroke::weights(const mesh::Mesh& m, Vec3 centre) const {
    return scan(m, centre, radius, hardness, true, run_boxes, boxed_vertices);
}

void Stroke::moved_to(const mesh::Mesh& m, const std::vector<std::uint32_t>& moved) const {
    if (boxed_vertices != m.positions.size()) {
        run_boxes.clear();  // made again by the next scan
        return;
    }
    for (const std::uint32_t i : moved) {
        mesh::Bounds& b = run_boxes[i / kScanChunk];
        b.min = vmin(b.min, m.positions[i]);
        b.max = vmax(b.max, m.positions[i]);
    }
}

void Stroke::dab_all(mesh::Mesh& m, Vec3 point) {
    for (const Vec3& f : mirrors(symmetry)) dab(m, mul(point, f));
    ++dab_count;
}

void Stroke::to(mesh::Mesh& m, Vec3 p) {
    if (capped) return;
    if (!last_point) {
        if (kind == BrushKind::Grab) {
            for (const Vec3& f : mirrors(symmetry)) grabbed.emplace_back(f, weights(m, mul(p, f)));
        } else if (kind != BrushKind::Pull) {
            dab_all(m, p);
        }
        last_point = p;
        return;
    }
    const Vec3 q = *last_point;
    const Vec3 delta = p - q;
    if (kind == BrushKind::Grab || kind == BrushKind::Pull) {
        std::vector<std::uint32_t> moved;
        if (kind == BrushKind::Grab) {
            for (const auto& [f, list] : grabbed)
                for (const auto& [i, w] : list) {
                    m.positions[i] += mul(delta, f) * w;
                    moved.push_back(i);
                }
        } else {
            const float sp = std::min(std::max(strength, 0.05f), 1.0f);
            for (const Vec3& f : mirrors(symmetry)) {
                const std::size_t from = moved.size();
                for (const auto& [i, w] : weights(m, mul(q, f))) {
                    m.positions[i] += mul(delta, f) * (w * sp);
                    moved.push_back(i);
                }
                // The next image's weights see these moves.
                moved_to(m, std::vector<std::uint32_t>(moved.begin() + std::ptrdiff_t(from), moved.end()));
            }
        }
        ++dab_count;
        moved_to(m, moved);
        finish(m, moved);
        last_point = p;
        return;
    }
    const float len = length(delta);
    if (len < 1e-9f) return;
    const float gap = std::max(radius * spacing, 0.0001f);
    float t = gap - carried;
    while (t <= len && !capped) {
        dab_all(m, q + delta * (t / len));
        t += gap;
    }
    carried = len - (t - gap);
    last_point = p;
}

void Stroke::dab(mesh::Mesh& m, Vec3 c) {
    if (capped) return;
    if (live_detail && *live_detail > 0.0f) {
        const auto done = refine::refine(m, refine::Region{c, 1.1f * radius}, 3, *live_detail);
        if (done.capped) {
            capped = true;
            return;
        }
    }
    m.pad_vertex_lists();
    const float s = std::clamp(strength, 0.0f, 1.0f);
    const float sigma = invert ? -1.0f : 1.0f;
    const Weighted L = falloff(m, c);
    if (L.empty()) return;
    std::vector<std::uint32_t> moved(L.size());
    for (std::size_t k = 0; k < L.size(); ++k) moved[k] = L[k].first;

    if (kind == BrushKind::Mask) {
        for (const auto& [i, w] : L) {
            const float mk = m.mask[i];
            const float next = invert ? mk - s * w * mk : mk + s * w * (1.0f - mk);
            m.mask[i] = std::clamp(next, 0.0f, 1.0f);
        }
        return;
    }

    Vec3 C, Nsum;
    float wsum = 0.0f;
    for (const auto& [i, w] : L) {
        C += m.positions[i] * w;
        Nsum += m.normals[i] * w;
        wsum += w;
    }
    C = C / std::max(wsum, 1e-12f);
    const float nl = length(Nsum);
    const Vec3 N = nl > 0.0f && std::isfinite(nl) ? Nsum / nl : Vec3(0, 0, 1);
    const float step = 0.08f * radius * s;

    if (kind == BrushKind::Layer) {
        const float H = 0.12f * radius * std::max(s, 0.05f);
        for (const auto& [i, w] : L) {
            auto [it, fresh] = layer_record.try_emplace(i, LayerEntry{m.positions[i], m.normals[i], 0.0f});
            LayerEntry& e = it->second;
            e.height = std::max(e.height, H * w * (1.0f - m.mask[i]));
            m.positions[i] = e.position + e.normal * (e.height * sigma);
        }
        moved_to(m, moved);
        finish(m, moved);
        return;
    }

    std::shared_ptr<const mesh::Topology> topo;
    if (kind == BrushKind::Smooth || relax_factor(kind) > 0.0f) topo = m.topology();

    std::vector<Vec3> shift(L.size());
    const int passes = kind == BrushKind::Smooth && s > 0.5f ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        each(L.size(), [&](std::size_t k) {
            const auto [i, w] = L[k];
            const float ww = w * (1.0f - m.mask[i]);
            const Vec3 p = m.positions[i];
            const float d = dot(p - C, N);
            const Vec3 v = c - p;
            const Vec3 vt = v - N * dot(N, v);
            Vec3 out;
            switch (kind) {
                case BrushKind::Draw: out = N * (step * ww * sigma); break;
                case BrushKind::Clay: {
                    const float g = 1.5f * step - sigma * d;
                    if (g > 0.0f) out = N * (sigma * ww * std::min(g, step));
                    break;
                }
                case BrushKind::Inflate: out = m.normals[i] * (0.8f * step * ww * sigma); break;
                case BrushKind::Smooth:
                    if (const auto mean = ring_mean(*topo, m.positions, i)) out = (*mean - p) * (ww * s);
                    break;
                case BrushKind::Flatten: out = -N * (d * ww * s * 0.5f); break;
                case BrushKind::Scrape:
                    if (sigma * d > 0.0f) out = -N * (d * ww * s * 0.5f);
                    break;
                case BrushKind::Pinch: out = vt * (ww * s * 0.3f * sigma); break;
                case BrushKind::Crease: out = vt * (ww * s * 0.25f) - N * (0.6f * step * ww * sigma); break;
                default: break;
            }
            shift[k] = out;
        });
        for (std::size_t k = 0; k < L.size(); ++k) m.positions[L[k].first] += shift[k];
    }

    if (const float kr = relax_factor(kind); kr > 0.0f) {
        each(L.size(), [&](std::size_t k) {
            const auto [i, w] = L[k];
            const Vec3 p = m.positions[i];
            const auto mean = ring_mean(*topo, m.positions, i);
            shift[k] = mean ? p + (*mean - p) * (kr * w * (1.0f - m.mask[i])) : p;
        });
        for (std::size_t k = 0; k < L.size(); ++k) m.positions[L[k].first] = shift[k];
    }
    moved_to(m, moved);
    finish(m, moved);
}

}  // namespace vorlik_sculpt::brush
