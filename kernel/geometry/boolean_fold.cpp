// The fold of the engine's last stage: where faces of two inputs coincide,
// moving them apart leaves strips and slivers a hair wide, which go here.
//
// Only faces near cut triangles can hold such strips, so after one parallel
// look at every face the fold works on the few faces that changed: a
// vertex-to-faces table built once (and extended as faces change) answers
// which face lies across an edge, instead of sorting every edge each round.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "kernel/geometry/boolean_engine.h"
#include "kernel/geometry/solid_impl.h"

namespace gw::boolean {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// Splits [0, n) into blocks of a fixed size, so that what the blocks find,
// joined in block order, does not depend on the number of threads.
template <class Body>
std::vector<uint32_t> collectInOrder(size_t n, Body&& body) {
    constexpr size_t grain = 8192;
    const size_t blocks = (n + grain - 1) / grain;
    std::vector<std::vector<uint32_t>> found(blocks);
    tbb::parallel_for(size_t(0), blocks, [&](size_t b) {
        const size_t end = std::min(n, (b + 1) * grain);
        for (size_t i = b * grain; i < end; ++i)
            if (body(i)) found[b].push_back(uint32_t(i));
    });
    std::vector<uint32_t> all;
    for (const auto& f : found) all.insert(all.end(), f.begin(), f.end());
    return all;
}

class Fold {
public:
    Fold(std::vector<uint32_t>& idx, std::vector<SolidId>& ids, const std::vector<double>& exact, double hair,
         double needleHair)
        : idx_(idx), ids_(ids), exact_(exact), hair2_(hair * hair), needleHair_(needleHair) {}

    // Whether anything folded.
    bool run() {
        const size_t nt = idx_.size() / 3;
        if (nt == 0 || !(hair2_ > 0)) return false;
        std::vector<uint32_t> seeds = collectInOrder(nt, [&](size_t t) {
            return hasShortEdge(uint32_t(t)) || needleSide(uint32_t(t)) >= 0;
        });
        if (seeds.empty()) return false;
        buildIncidence();
        pendingCollapse_ = seeds;
        pendingNeedle_ = std::move(seeds);
        bool any = false;
        for (int round = 0; round < 128; ++round) {
            const bool collapsed = collapseShortEdges();
            const bool split = splitNeedles();
            if (!collapsed && !split) break;
            any = true;
        }
        return any;
    }

    const std::vector<uint8_t>& alive() const { return alive_; }

private:
    const double* at(uint32_t v) const { return &exact_[3 * size_t(v)]; }
    uint32_t corner(uint32_t t, int k) const { return idx_[3 * size_t(t) + k]; }
    bool has(uint32_t t, uint32_t v) const { return corner(t, 0) == v || corner(t, 1) == v || corner(t, 2) == v; }

    double distance2(uint32_t a, uint32_t b) const {
        const double* p = at(a);
        const double* q = at(b);
        return (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]);
    }

    bool hasShortEdge(uint32_t t) const {
        for (int k = 0; k < 3; ++k)
            if (distance2(corner(t, k), corner(t, (k + 1) % 3)) <= hair2_) return true;
        return false;
    }

    // A face whose third corner lies on its longest side, up to rounding:
    // that side (0..2), or -1.
    int needleSide(uint32_t t) const {
        double longest = -1;
        int side = 0;
        for (int k = 0; k < 3; ++k) {
            const double d = distance2(corner(t, k), corner(t, (k + 1) % 3));
            if (d > longest) longest = d, side = k;
        }
        const double* p0 = at(corner(t, 0));
        const double* p1 = at(corner(t, 1));
        const double* p2 = at(corner(t, 2));
        const double ux = p1[0] - p0[0], uy = p1[1] - p0[1], uz = p1[2] - p0[2];
        const double vx = p2[0] - p0[0], vy = p2[1] - p0[1], vz = p2[2] - p0[2];
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const double twice = std::sqrt(nx * nx + ny * ny + nz * nz);
        return longest > 0 && twice < needleHair_ * std::sqrt(longest) ? side : -1;
    }

    // The faces of the assembled mesh around each vertex, and a list per
    // vertex of the faces that came to it later. Entries are never taken
    // out: a face that lost the vertex, or went, is passed over.
    void buildIncidence() {
        const size_t nt = idx_.size() / 3, nv = exact_.size() / 3;
        alive_.assign(nt, 1);
        mark_.assign(nt, 0);
        target_.resize(nv);
        std::iota(target_.begin(), target_.end(), 0u);
        table_ = cornersByVertex(idx_, nv);
        head_.assign(nv, kNone);
    }

    void link(uint32_t v, uint32_t t) {
        linkFace_.push_back(t);
        linkNext_.push_back(head_[v]);
        head_[v] = uint32_t(linkFace_.size() - 1);
    }

    // Calls f(t) for the faces around v (a face may come more than once);
    // `gone` also passes faces that went, for callers that want them.
    template <class F>
    void forFaces(uint32_t v, bool gone, F&& f) const {
        auto visit = [&](uint32_t t) {
            if ((alive_[t] || gone) && has(t, v)) f(t);
        };
        for (uint32_t c : table_.at(v)) visit(c / 3);
        for (uint32_t l = head_[v]; l != kNone; l = linkNext_[l]) visit(linkFace_[l]);
    }

    uint32_t find(uint32_t v) {
        while (target_[v] != v) v = target_[v] = target_[target_[v]];
        return v;
    }

    static std::vector<uint32_t> take(std::vector<uint32_t>& list) {
        std::vector<uint32_t> out = std::move(list);
        list.clear();
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }

    void changed(uint32_t t) {
        pendingCollapse_.push_back(t);
        pendingNeedle_.push_back(t);
        pendingPair_.push_back(t);
    }

    uint32_t addFace(uint32_t a, uint32_t b, uint32_t c, SolidId id) {
        const uint32_t t = uint32_t(idx_.size() / 3);
        idx_.insert(idx_.end(), {a, b, c});
        ids_.push_back(id);
        alive_.push_back(1);
        mark_.push_back(0);
        for (uint32_t v : {a, b, c}) link(v, t);
        changed(t);
        return t;
    }

    // Edges shorter than a hair are collapsed (the ends join at the
    // lower-numbered one), which folds the strips away; faces that collapse
    // to a line go, and so do pairs of faces left back to back.
    bool collapseShortEdges() {
        bool any = false;
        std::vector<uint32_t> joined;
        for (uint32_t t : take(pendingCollapse_)) {
            if (!alive_[t]) continue;
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = corner(t, k), b = corner(t, (k + 1) % 3);
                if (distance2(a, b) > hair2_) continue;
                const uint32_t ra = find(a), rb = find(b);
                if (ra == rb) continue;
                target_[std::max(ra, rb)] = std::min(ra, rb);
                joined.push_back(std::max(ra, rb));
                any = true;
            }
        }
        if (!any) return false;
        std::sort(joined.begin(), joined.end());
        std::vector<uint32_t> faces;
        for (uint32_t v : joined) {
            const uint32_t r = find(v);
            faces.clear();
            forFaces(v, false, [&](uint32_t t) { faces.push_back(t); });
            std::sort(faces.begin(), faces.end());
            for (uint32_t t : faces) {
                if (!has(t, v)) continue;
                for (int k = 0; k < 3; ++k)
                    if (idx_[3 * size_t(t) + k] == v) idx_[3 * size_t(t) + k] = r;
                link(r, t);
                if (corner(t, 0) == corner(t, 1) || corner(t, 1) == corner(t, 2) || corner(t, 0) == corner(t, 2))
                    alive_[t] = 0;
                else
                    changed(t);
            }
        }
        cancelBackToBack();
        return true;
    }

    // The faces on the same three vertices as t, t among them, in order.
    void sameCorners(uint32_t t, std::vector<uint32_t>& group) const {
        group.clear();
        const uint32_t a = corner(t, 0), b = corner(t, 1), c = corner(t, 2);
        forFaces(std::min({a, b, c}), false, [&](uint32_t s) {
            if (has(s, a) && has(s, b) && has(s, c)) group.push_back(s);
        });
        std::sort(group.begin(), group.end());
        group.erase(std::unique(group.begin(), group.end()), group.end());
    }

    // Back-to-back faces (the same three vertices, opposite turns) cancel in
    // pairs. The first time every face is looked at; later only the faces
    // that changed since, as only they can have found a partner.
    void cancelBackToBack() {
        std::vector<uint32_t> candidates;
        if (!pairsChecked_) {
            pairsChecked_ = true;
            pendingPair_.clear();
            candidates = collectInOrder(alive_.size(), [&](size_t t) {
                if (!alive_[t]) return false;
                const uint32_t a = corner(uint32_t(t), 0), b = corner(uint32_t(t), 1), c = corner(uint32_t(t), 2);
                bool found = false;
                forFaces(std::min({a, b, c}), false, [&](uint32_t s) {
                    found = found || (s != t && has(s, a) && has(s, b) && has(s, c));
                });
                return found;
            });
        } else {
            candidates = take(pendingPair_);
        }
        std::vector<uint32_t> group, up, down;
        for (uint32_t t : candidates) {
            if (!alive_[t]) continue;
            sameCorners(t, group);
            if (group.size() < 2) continue;
            up.clear();
            down.clear();
            for (uint32_t s : group) {
                uint32_t a = corner(s, 0), b = corner(s, 1), c = corner(s, 2);
                while (a > b || a > c) {
                    const uint32_t x = a;
                    a = b, b = c, c = x;
                }
                (b > c ? down : up).push_back(s);
            }
            for (size_t k = 0; k < std::min(up.size(), down.size()); ++k) alive_[up[k]] = alive_[down[k]] = 0;
        }
    }

    // The face with the directed edge (from, to) among those that were
    // there when the round began (the first in order), or kNone.
    uint32_t across(uint32_t from, uint32_t to, uint32_t roundStart) const {
        uint32_t best = kNone;
        forFaces(from, true, [&](uint32_t s) {
            if (s >= roundStart || s >= best || !(alive_[s] || mark_[s] == 1)) return;
            for (int k = 0; k < 3; ++k)
                if (corner(s, k) == from && corner(s, (k + 1) % 3) == to) best = s;
        });
        return best;
    }

    // A face whose third corner lies on its longest side (what a strip of no
    // width leaves where its two rims had different corners) is taken out
    // by splitting the face across that side at the corner: the corner then
    // joins the surface there as an ordinary vertex. A strip is a row of
    // such faces and goes one face a round. Faces that are merely thin are
    // the shapes' own and are left alone.
    bool splitNeedles() {
        std::vector<std::pair<uint32_t, int>> needles;
        for (uint32_t t : take(pendingNeedle_)) {
            if (!alive_[t]) continue;
            const int side = needleSide(t);
            if (side >= 0) needles.emplace_back(t, side);
        }
        if (needles.empty()) return false;
        const uint32_t roundStart = uint32_t(alive_.size());
        std::vector<uint32_t> touched;
        for (const auto& [t, k] : needles) mark_[t] = 2;
        bool any = false;
        for (const auto& [t, k] : needles) {
            if (mark_[t] != 2) continue;
            const uint32_t u = corner(t, k), w = corner(t, (k + 1) % 3), x = corner(t, (k + 2) % 3);
            const uint32_t other = across(w, u, roundStart);
            // A neighbour that is a needle itself is split too (a strip of
            // no width is a row of needles); one changed this round waits,
            // and so does a needle with nothing across its side.
            if (other == kNone || mark_[other] == 1) {
                pendingNeedle_.push_back(t);
                continue;
            }
            uint32_t c = 0;
            for (int m = 0; m < 3; ++m)
                if (corner(other, m) == w) c = corner(other, (m + 2) % 3);
            mark_[other] = mark_[t] = 1;
            touched.insert(touched.end(), {t, other});
            alive_[t] = 0;
            any = true;
            if (c == x) {
                // The same three corners back to back: both go.
                alive_[other] = 0;
                continue;
            }
            idx_[3 * size_t(other)] = w, idx_[3 * size_t(other) + 1] = x, idx_[3 * size_t(other) + 2] = c;
            link(x, other);
            changed(other);
            addFace(x, u, c, ids_[other]);
        }
        for (const auto& [t, k] : needles) mark_[t] = 0;
        for (uint32_t t : touched) mark_[t] = 0;
        return any;
    }

    std::vector<uint32_t>& idx_;
    std::vector<SolidId>& ids_;
    const std::vector<double>& exact_;
    const double hair2_, needleHair_;
    std::vector<uint8_t> alive_;
    // 2: a needle waiting its turn this round; 1: changed this round.
    std::vector<uint8_t> mark_;
    std::vector<uint32_t> target_;
    CornerTable table_;
    std::vector<uint32_t> head_, linkFace_, linkNext_;
    std::vector<uint32_t> pendingCollapse_, pendingNeedle_, pendingPair_;
    bool pairsChecked_ = false;
};

}  // namespace

bool foldStrips(std::vector<uint32_t>& indices, std::vector<SolidId>& ids, std::vector<double>& exact, double hair,
                double needleHair) {
    Fold fold(indices, ids, exact, hair, needleHair);
    if (!fold.run()) return false;
    keepFaces(indices, ids, exact, fold.alive());
    return true;
}

}  // namespace gw::boolean
