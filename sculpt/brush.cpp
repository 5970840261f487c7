// Brushes. A dab finds its falloff through a grid of the vertices (the
// cells its sphere reaches, gathered in vertex order), then works on the
// weighted list only:
// displacements and relaxed positions are computed in parallel into
// buffers and written afterwards, so no pass reads its own writes and the
// mesh does not depend on the number of threads.
#include "sculpt/brush.h"

#include "sculpt/large.h"
#include "sculpt/refine.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlik_sculpt::brush {

namespace {

using Grid = Stroke::VertexGrid;

// The most cells a grid has: about one per vertex, so a tiny radius on a
// large mesh widens the cells instead of the index.
std::size_t most_cells(std::size_t vertices) { return std::max<std::size_t>(4096, vertices); }

// Sorts the finite vertices into cubic cells of about the radius: counted
// per cell, then placed in vertex order, so each cell lists ascending
// vertices. Non-finite vertices are in no cell (no sphere holds them).
void make_grid(Grid& g, const mesh::Mesh& m, float r) {
    const std::vector<Vec3>& P = m.positions;
    const std::size_t vc = P.size();
    g = Grid{};
    g.vertex_count = vc;
    g.made = true;
    constexpr float big = std::numeric_limits<float>::max();
    const auto finite = [](Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
    const mesh::Bounds box = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, vc, 16384), mesh::Bounds{Vec3::splat(big), Vec3::splat(-big)},
        [&](const tbb::blocked_range<std::size_t>& range, mesh::Bounds b) {
            for (std::size_t i = range.begin(); i != range.end(); ++i)
                if (finite(P[i])) b.min = vmin(b.min, P[i]), b.max = vmax(b.max, P[i]);
            return b;
        },
        [](mesh::Bounds a, const mesh::Bounds& b) { return mesh::Bounds{vmin(a.min, b.min), vmax(a.max, b.max)}; });
    if (!(box.min.x <= box.max.x)) return;  // no finite vertex
    const Vec3 extent = box.max - box.min;
    // Cells of the radius, widened until there are few enough of them.
    const double radius = std::isfinite(r) && r > 0.0f ? double(r) : 0.0;  // no sphere reaches past a bad one
    double cell = std::max(radius, 1e-6 * std::max({double(extent.x), double(extent.y), double(extent.z), 1e-3}));
    // One cell holds everything when the extent overflows.
    if (!std::isfinite(double(extent.x) + double(extent.y) + double(extent.z)))
        cell = std::numeric_limits<double>::infinity();
    const auto count_along = [&](float e, double c) {
        return std::isfinite(c) ? std::int64_t(std::floor(double(e) / c)) + 1 : std::int64_t(1);
    };
    for (;;) {
        const double cells = double(count_along(extent.x, cell)) * double(count_along(extent.y, cell)) *
                             double(count_along(extent.z, cell));
        if (cells <= double(most_cells(vc))) break;
        cell *= std::max(1.01, std::cbrt(cells / double(most_cells(vc))));
    }
    g.origin = box.min;
    g.cell = float(cell);
    g.nx = std::int32_t(count_along(extent.x, cell));
    g.ny = std::int32_t(count_along(extent.y, cell));
    g.nz = std::int32_t(count_along(extent.z, cell));
    const auto axis = [&](float v, float o, std::int32_t n) {
        return std::clamp(std::int32_t(std::floor(double(v - o) / double(g.cell))), 0, n - 1);
    };
    std::vector<std::uint32_t> cell_of(vc);
    constexpr std::uint32_t none = 0xFFFFFFFFu;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, vc, 16384), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            const Vec3 p = P[i];
            cell_of[i] = finite(p) ? std::uint32_t(axis(p.x, g.origin.x, g.nx) +
                                                   g.nx * (axis(p.y, g.origin.y, g.ny) + g.ny * axis(p.z, g.origin.z, g.nz)))
                                   : none;
        }
    });
    const std::size_t cells = std::size_t(g.nx) * std::size_t(g.ny) * std::size_t(g.nz);
    g.starts.assign(cells + 1, 0);
    for (const std::uint32_t c : cell_of)
        if (c != none) ++g.starts[c + 1];
    for (std::size_t c = 0; c < cells; ++c) g.starts[c + 1] += g.starts[c];
    g.vertices.resize(g.starts[cells]);
    std::vector<std::uint32_t> cursor(g.starts.begin(), g.starts.end() - 1);
    for (std::size_t i = 0; i < vc; ++i)
        if (cell_of[i] != none) g.vertices[cursor[cell_of[i]]++] = std::uint32_t(i);
    g.indexed = vorlik_sculpt::detail::large_copy(P);
}

// Keeps the grid fit to answer spheres of about radius r: made again when
// it was never made, vertices were taken away, a vertex has moved farther
// than a cell, or too many vertices were added since. Vertices added since
// (live detail appends them) are visited one by one until they are a
// quarter of the indexed ones.
void keep_grid(Grid& g, const mesh::Mesh& m, float r) {
    const std::size_t vc = m.positions.size();
    if (!g.made || vc < g.vertex_count || g.drift > g.cell || vc - g.vertex_count > std::max<std::size_t>(4096, g.vertex_count / 4))
        make_grid(g, m, r);
}

// Calls offer(i) for every vertex that may lie within r of c (a superset:
// the caller tests the distance). Only the cells the sphere, widened by the
// grid's drift, reaches are visited: every vertex inside the sphere lay
// within that widened sphere when it was indexed.
template <class Offer>
void visit_sphere(const Grid& g, std::size_t vc, Vec3 c, float r, Offer&& offer) {
    for (std::size_t i = g.vertex_count; i < vc; ++i) offer(std::uint32_t(i));
    // Widened a little past what rounding in the cell arithmetic can move.
    const float size = std::max({std::fabs(c.x), std::fabs(c.y), std::fabs(c.z), std::fabs(g.origin.x),
                                 std::fabs(g.origin.y), std::fabs(g.origin.z), g.cell * float(std::max({g.nx, g.ny, g.nz}))});
    const float reach = (r + g.drift) * 1.0001f + 1e-6f * size;
    std::int32_t lo[3], hi[3];
    const Vec3 n(float(g.nx), float(g.ny), float(g.nz));
    bool within = !g.vertices.empty();
    for (int a = 0; a < 3 && within; ++a) {
        if (!std::isfinite(g.cell)) {  // a single cell, visited whole
            lo[a] = hi[a] = 0;
            continue;
        }
        const float l = (c[a] - reach - g.origin[a]) / g.cell, u = (c[a] + reach - g.origin[a]) / g.cell;
        // Also false for a centre that is not a number.
        within = u >= 0.0f && l < n[a];
        if (!within) break;
        lo[a] = std::int32_t(std::max(0.0f, std::floor(l)));
        hi[a] = std::int32_t(std::min(n[a] - 1.0f, std::floor(u)));
    }
    if (!within) return;
    for (std::int32_t z = lo[2]; z <= hi[2]; ++z)
        for (std::int32_t y = lo[1]; y <= hi[1]; ++y) {
            const std::size_t row = std::size_t(g.nx) * (std::size_t(y) + std::size_t(g.ny) * std::size_t(z));
            const std::uint32_t end = g.starts[row + std::size_t(hi[0]) + 1];
            for (std::uint32_t k = g.starts[row + std::size_t(lo[0])]; k < end; ++k) offer(g.vertices[k]);
        }
}

// The weighted list of the sphere (c, r), ascending by vertex; with
// `masked`, weights are weakened by the mask.
Weighted scan(const mesh::Mesh& m, Vec3 c, float r, float hardness, bool masked, Grid& g) {
    const float h = std::clamp(hardness, 0.0f, 0.95f);
    const float r2 = r * r;
    keep_grid(g, m, r);
    Weighted out;
    visit_sphere(g, m.positions.size(), c, r, [&](std::uint32_t i) {
        const Vec3 d = m.positions[i] - c;
        const float d2 = dot(d, d);
        if (!(d2 < r2)) return;
        const float t = std::sqrt(d2) / r;
        if (t >= 1.0f) return;
        float f = 1.0f;
        if (t > h) {
            const float u = (t - h) / (1.0f - h);
            f = 1.0f - u * u * (3.0f - 2.0f * u);
        }
        float w = f;
        if (masked) w *= 1.0f - (i < m.mask.size() ? m.mask[i] : 0.0f);
        if (w > 0.0f) out.emplace_back(i, w);
    });
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return out;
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

void Stroke::refresh(mesh::Mesh& m, const std::vector<std::uint32_t>& moved) const {
    if (moved.empty()) return;
    const auto topo = m.topology();
    // The moved vertices and their one-rings, each once (a stamp per
    // vertex, kept for the stroke); the normal of a vertex does not depend
    // on the order they are refreshed in.
    if (refresh_stamp == 0xFFFFFFFFu) {
        refresh_stamps.assign(m.positions.size(), 0);
        refresh_stamp = 0;
    }
    refresh_stamps.resize(m.positions.size(), 0);
    const std::uint32_t stamp = ++refresh_stamp;
    std::vector<std::uint32_t> list;
    list.reserve(moved.size() * 2);
    const auto add = [&](std::uint32_t v) {
        if (refresh_stamps[v] != stamp) refresh_stamps[v] = stamp, list.push_back(v);
    };
    for (const std::uint32_t v : moved) {
        add(v);
        for (std::uint32_t k = topo->neighbour_offsets[v]; k < topo->neighbour_offsets[v + 1]; ++k)
            add(topo->neighbours[k]);
    }
    m.update_normals_of(list);
}

Weighted Stroke::falloff(const mesh::Mesh& m, Vec3 centre) const {
    return scan(m, centre, radius, hardness, false, grid);
}

Weighted Stroke::weights(const mesh::Mesh& m, Vec3 centre) const {
    return scan(m, centre, radius, hardness, true, grid);
}

bool Stroke::detail_wanted(mesh::Mesh& m, Vec3 c, float r) const {
    keep_grid(grid, m, radius);
    const std::size_t vc = m.positions.size();
    // Edges are measured where the grid holds their ends; new vertices
    // since leave that unknown, and every triangle is looked at.
    if (vc != grid.vertex_count || !grid.made) return true;
    if (grid.longest_edge < 0.0f) {
        const std::vector<Vec3>& P = grid.indexed;
        const std::vector<mesh::Triangle>& T = m.triangles;
        grid.longest_edge = std::sqrt(tbb::parallel_reduce(
            tbb::blocked_range<std::size_t>(0, T.size(), 16384), 0.0f,
            [&](const tbb::blocked_range<std::size_t>& range, float most) {
                for (std::size_t t = range.begin(); t != range.end(); ++t)
                    for (int e = 0; e < 3; ++e) {
                        const std::uint32_t a = T[t][e], b = T[t][(e + 1) % 3];
                        if (a >= P.size() || b >= P.size()) return std::numeric_limits<float>::infinity();
                        const Vec3 d = P[a] - P[b];
                        const float l2 = dot(d, d);
                        // An end that is not a number makes its midpoint none either.
                        if (l2 > most) most = l2;
                    }
                return most;
            },
            [](float x, float y) { return std::max(x, y); }));
    }
    // A splitting edge has its midpoint within r of c and an end within half
    // its length of that midpoint; it is at most the longest edge plus twice
    // the farthest move since, and rounding is allowed for.
    const float near = r + 0.5f * grid.longest_edge + grid.drift;
    const float reach = near * 1.001f + 1e-5f * (std::max({std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)}) + near);
    if (!std::isfinite(reach)) return true;
    const auto topo = m.topology();
    const float reach2 = reach * reach;
    const refine::Region region{c, r};
    bool found = false;
    visit_sphere(grid, vc, c, reach, [&](std::uint32_t v) {
        if (found) return;
        const Vec3 d = m.positions[v] - c;
        if (!(dot(d, d) <= reach2)) return;
        // The ring holds every vertex v shares a triangle with: every edge of v.
        for (std::uint32_t k = topo->neighbour_offsets[v]; k < topo->neighbour_offsets[v + 1] && !found; ++k)
            found = refine::splits(m, region, *live_detail, v, topo->neighbours[k]);
    });
    return found;
}

void Stroke::moved_to(const mesh::Mesh& m, const std::vector<std::uint32_t>& moved) const {
    if (!grid.made || grid.vertex_count > m.positions.size()) return;
    float drift = grid.drift;
    for (const std::uint32_t i : moved) {
        if (i >= grid.vertex_count) continue;  // visited one by one
        // A vertex that is not a number is in no sphere, and is left out.
        const float d = length(m.positions[i] - grid.indexed[i]);
        if (d > drift) drift = d;
    }
    grid.drift = drift;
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
        refresh(m, moved);
        last_point = p;
        return;
    }
    // Walked in double precision: in single precision a step of the finest
    // spacing stops moving the walk once it is a few metres along, and the
    // stroke would never end.
    const double dx = double(p.x) - double(q.x), dy = double(p.y) - double(q.y), dz = double(p.z) - double(q.z);
    const double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (len < 1e-9) return;
    const double gap = dab_gap();
    double t = gap - double(carried);
    while (t <= len && !capped) {
        const double f = t / len;
        dab_all(m, Vec3(float(double(q.x) + dx * f), float(double(q.y) + dy * f), float(double(q.z) + dz * f)));
        t += gap;
    }
    carried = float(len - (t - gap));
    last_point = p;
}

void Stroke::dab(mesh::Mesh& m, Vec3 c) {
    if (capped) return;
    if (live_detail && *live_detail > 0.0f && detail_wanted(m, c, 1.1f * radius)) {
        const auto done = refine::refine(m, refine::Region{c, 1.1f * radius}, 3, *live_detail);
        // New triangles: the grid is made again with them and their longest edge.
        if (done.split > 0) grid.made = false;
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
        refresh(m, moved);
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
    refresh(m, moved);
}

}  // namespace vorlik_sculpt::brush
