// The fold of the engine's last stage: where faces of two inputs coincide,
// moving them apart leaves strips and slivers a hair wide, which go here.
//
// Only faces near cut triangles can hold such strips, so after one parallel
// look at every face the fold works on the few faces that changed. The
// faces around the vertices it works at are found by one more look at
// every face per batch of new vertices (the first batch takes in the
// neighbours, so there are seldom more), and kept up to date as faces
// change: they tell which face lies across an edge, instead of a sort of
// every edge each round.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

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

// A number per vertex, all 0 at first. The memory is the system's zeroed
// pages, so only the parts written to are ever touched: the fold works at
// few vertices of many.
class ZeroedArray {
public:
    ZeroedArray() = default;
    explicit ZeroedArray(size_t n) : data_(static_cast<uint32_t*>(std::calloc(std::max<size_t>(n, 1), sizeof(uint32_t)))) {
        if (!data_) throw std::bad_alloc();
    }
    uint32_t& operator[](size_t i) { return data_.get()[i]; }
    uint32_t operator[](size_t i) const { return data_.get()[i]; }

private:
    struct Free {
        void operator()(uint32_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint32_t[], Free> data_;
};

class Fold {
public:
    Fold(std::vector<uint32_t>& idx, std::vector<SolidId>& ids, const std::vector<double>& exact, double hair,
         double needleHair)
        : idx_(idx), ids_(ids), exact_(exact), hair2_(hair * hair), needleHair_(needleHair) {}

    // Whether anything folded. With `track`, the faces there were at first
    // that the fold changes or takes out keep their first corners (see
    // changedFaces).
    bool run(bool track = false) {
        const size_t nt = idx_.size() / 3;
        if (nt == 0 || !(hair2_ > 0)) return false;
        std::vector<uint32_t> seeds = collectInOrder(nt, [&](size_t t) {
            return hasShortEdge(uint32_t(t)) || needleSide(uint32_t(t)) >= 0;
        });
        if (seeds.empty()) return false;
        track_ = track;
        if (track) saved_.assign(nt, false);
        alive_.assign(nt, true);
        waiting_.assign(nt, false);
        touched_.assign(nt, false);
        covered_.assign(exact_.size() / 3, false);
        head_ = ZeroedArray(exact_.size() / 3);
        // The faces around the seeds and around their neighbours are looked
        // up at once: a strip folds within them, mostly.
        cover([&](auto&& mark) {
            for (uint32_t t : seeds)
                for (int k = 0; k < 3; ++k) mark(corner(t, k));
        });
        cover([&](auto&& mark) {
            for (uint32_t t : seeds)
                for (int k = 0; k < 3; ++k)
                    forFaces(corner(t, k), false, [&](uint32_t s) {
                        for (int m = 0; m < 3; ++m) mark(corner(s, m));
                    });
        });
        pendingCollapse_ = seeds;
        pendingNeedle_ = std::move(seeds);
        bool any = false;
        for (int round = 0; round < 128; ++round) {
            cover([&](auto&& mark) {
                for (const auto* list : {&pendingCollapse_, &pendingNeedle_})
                    for (uint32_t t : *list)
                        for (int k = 0; k < 3; ++k) mark(corner(t, k));
            });
            const bool collapsed = collapseShortEdges();
            // Faces the collapse changed may be needles at vertices not
            // looked after yet.
            cover([&](auto&& mark) {
                for (uint32_t t : pendingNeedle_)
                    for (int k = 0; k < 3; ++k) mark(corner(t, k));
            });
            const bool split = splitNeedles();
            if (!collapsed && !split) break;
            any = true;
        }
        return any;
    }

    const std::vector<bool>& alive() const { return alive_; }
    // The faces there were at first that the fold changed or took out, in
    // the order it first did, each with its corners as they were then.
    const std::vector<std::pair<uint32_t, std::array<uint32_t, 3>>>& changedFaces() const { return firstCorners_; }

private:
    const double* at(uint32_t v) const { return &exact_[3 * size_t(v)]; }
    uint32_t corner(uint32_t t, int k) const { return idx_[3 * size_t(t) + k]; }
    // Keeps face t's corners as they are before the fold first changes the
    // face or takes it out (faces it added are not kept).
    void keepFirst(uint32_t t) {
        if (!track_ || t >= saved_.size() || saved_[t]) return;
        saved_[t] = true;
        firstCorners_.push_back({t, {corner(t, 0), corner(t, 1), corner(t, 2)}});
    }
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

    // The faces around the vertices the fold works at, found by one look
    // at every face for each batch of new vertices; later changes are added
    // as they happen. Entries are never taken out: a face that lost the
    // vertex, or went, is passed over.
    template <class EachVertex>
    void cover(EachVertex&& eachVertex) {
        std::vector<uint64_t> wanted;
        size_t count = 0;
        eachVertex([&](uint32_t v) {
            if (covered_[v]) return;
            if (wanted.empty()) wanted.assign((covered_.size() + 63) / 64, 0);
            count += !((wanted[v / 64] >> (v % 64)) & 1);
            wanted[v / 64] |= uint64_t(1) << (v % 64);
        });
        if (count == 0) return;
        auto isWanted = [&](uint32_t v) { return (wanted[v / 64] >> (v % 64)) & 1; };
        const std::vector<uint32_t> found = collectInOrder(idx_.size() / 3, [&](size_t t) {
            return isWanted(corner(uint32_t(t), 0)) || isWanted(corner(uint32_t(t), 1)) || isWanted(corner(uint32_t(t), 2));
        });
        for (size_t i = 0; i < wanted.size(); ++i)
            for (uint64_t bits = wanted[i]; bits; bits &= bits - 1) covered_[64 * i + size_t(std::countr_zero(bits))] = true;
        // Room for the faces that come to these vertices later, too.
        linkFace_.reserve(linkFace_.size() + 6 * found.size());
        linkNext_.reserve(linkNext_.size() + 6 * found.size());
        for (uint32_t t : found)
            for (int k = 0; k < 3; ++k)
                if (isWanted(corner(t, k))) link(corner(t, k), t);
    }

    // Records that face t came to vertex v (nothing to do where v is not
    // looked after yet: its look at every face will find t).
    void link(uint32_t v, uint32_t t) {
        if (!covered_[v]) return;
        linkFace_.push_back(t);
        linkNext_.push_back(head_[v]);
        head_[v] = uint32_t(linkFace_.size());
    }

    // Calls f(t) for the faces around v, which must be looked after (a face
    // may come more than once); `gone` also passes faces that went.
    template <class F>
    void forFaces(uint32_t v, bool gone, F&& f) const {
        for (uint32_t l = head_[v]; l != 0; l = linkNext_[l - 1]) {
            const uint32_t t = linkFace_[l - 1];
            if ((alive_[t] || gone) && has(t, v)) f(t);
        }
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
        alive_.push_back(true);
        waiting_.push_back(false);
        touched_.push_back(false);
        for (uint32_t v : {a, b, c}) link(v, t);
        changed(t);
        return t;
    }

    // Edges shorter than a hair are collapsed (the ends join at the
    // lower-numbered one), which folds the strips away; faces that collapse
    // to a line go, and so do pairs of faces left back to back. An edge is
    // collapsed only where the surface stays a surface: the vertices next to
    // both ends must be exactly those across the edge (the link condition).
    // Anywhere else the two ends join through a tunnel or round a hole, and
    // joining them would leave an edge of four faces or a pinched corner;
    // such an edge is kept, short as it is.
    bool collapseShortEdges() {
        bool any = false;
        for (uint32_t t : take(pendingCollapse_)) {
            for (int k = 0; k < 3 && alive_[t]; ++k) {
                const uint32_t a = corner(t, k), b = corner(t, (k + 1) % 3);
                if (a == b || distance2(a, b) > hair2_) continue;
                if (!linkAllowsCollapse(a, b)) continue;
                collapse(std::min(a, b), std::max(a, b));
                any = true;
            }
        }
        if (any) cancelBackToBack();
        return any;
    }

    // Whether the vertices next to both a and b are exactly the far corners
    // of the faces on edge a-b.
    bool linkAllowsCollapse(uint32_t a, uint32_t b) {
        across_.clear();
        nearA_.clear();
        nearB_.clear();
        forFaces(a, false, [&](uint32_t s) {
            const bool onEdge = has(s, b);
            for (int m = 0; m < 3; ++m) {
                const uint32_t v = corner(s, m);
                if (v == a || v == b) continue;
                nearA_.push_back(v);
                if (onEdge) across_.push_back(v);
            }
        });
        forFaces(b, false, [&](uint32_t s) {
            for (int m = 0; m < 3; ++m)
                if (const uint32_t v = corner(s, m); v != a && v != b) nearB_.push_back(v);
        });
        for (auto* list : {&across_, &nearA_, &nearB_}) {
            std::sort(list->begin(), list->end());
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
        common_.clear();
        std::set_intersection(nearA_.begin(), nearA_.end(), nearB_.begin(), nearB_.end(), std::back_inserter(common_));
        return common_ == across_;
    }

    // Vertex `go` joins `keep`: its faces take `keep` instead, and those
    // left without area go.
    void collapse(uint32_t keep, uint32_t go) {
        std::vector<uint32_t>& faces = faces_;
        faces.clear();
        forFaces(go, false, [&](uint32_t t) { faces.push_back(t); });
        std::sort(faces.begin(), faces.end());
        faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
        for (uint32_t t : faces) {
            keepFirst(t);
            for (int k = 0; k < 3; ++k)
                if (idx_[3 * size_t(t) + k] == go) idx_[3 * size_t(t) + k] = keep;
            link(keep, t);
            if (corner(t, 0) == corner(t, 1) || corner(t, 1) == corner(t, 2) || corner(t, 0) == corner(t, 2))
                alive_[t] = false;
            else
                changed(t);
        }
    }

    // The faces on the same three vertices as t, t among them, in order.
    void sameCorners(uint32_t t, std::vector<uint32_t>& group) const {
        group.clear();
        const uint32_t a = corner(t, 0), b = corner(t, 1), c = corner(t, 2);
        const uint32_t from = covered_[a] ? a : covered_[b] ? b : c;
        forFaces(from, false, [&](uint32_t s) {
            if (has(s, a) && has(s, b) && has(s, c)) group.push_back(s);
        });
        std::sort(group.begin(), group.end());
        group.erase(std::unique(group.begin(), group.end()), group.end());
    }

    // Back-to-back faces (the same three vertices, opposite turns) cancel in
    // pairs. Only faces that changed can have found a partner.
    void cancelBackToBack() {
        std::vector<uint32_t> group, up, down;
        for (uint32_t t : take(pendingPair_)) {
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
            for (size_t k = 0; k < std::min(up.size(), down.size()); ++k) {
                keepFirst(up[k]);
                keepFirst(down[k]);
                alive_[up[k]] = alive_[down[k]] = false;
            }
        }
    }

    // The face with the directed edge (from, to) among those that were
    // there when the round began (the first in order), or kNone.
    uint32_t across(uint32_t from, uint32_t to, uint32_t roundStart) const {
        uint32_t best = kNone;
        forFaces(from, true, [&](uint32_t s) {
            if (s >= roundStart || s >= best || !(alive_[s] || touched_[s])) return;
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
        for (const auto& [t, k] : needles) waiting_[t] = true;
        bool any = false;
        for (const auto& [t, k] : needles) {
            if (!waiting_[t] || touched_[t]) continue;
            const uint32_t u = corner(t, k), w = corner(t, (k + 1) % 3), x = corner(t, (k + 2) % 3);
            const uint32_t other = across(w, u, roundStart);
            // A neighbour that is a needle itself is split too (a strip of
            // no width is a row of needles); one changed this round waits,
            // and so does a needle with nothing across its side.
            if (other == kNone || touched_[other]) {
                pendingNeedle_.push_back(t);
                continue;
            }
            uint32_t c = 0;
            for (int m = 0; m < 3; ++m)
                if (corner(other, m) == w) c = corner(other, (m + 2) % 3);
            touched_[other] = touched_[t] = true;
            touched.insert(touched.end(), {t, other});
            keepFirst(t);
            keepFirst(other);
            alive_[t] = false;
            any = true;
            if (c == x) {
                // The same three corners back to back: both go.
                alive_[other] = false;
                continue;
            }
            idx_[3 * size_t(other)] = w, idx_[3 * size_t(other) + 1] = x, idx_[3 * size_t(other) + 2] = c;
            link(x, other);
            changed(other);
            addFace(x, u, c, ids_[other]);
        }
        for (const auto& [t, k] : needles) waiting_[t] = false;
        for (uint32_t t : touched) touched_[t] = false;
        return any;
    }

    std::vector<uint32_t>& idx_;
    std::vector<SolidId>& ids_;
    const std::vector<double>& exact_;
    const double hair2_, needleHair_;
    std::vector<bool> alive_;
    bool track_ = false;
    std::vector<bool> saved_;
    std::vector<std::pair<uint32_t, std::array<uint32_t, 3>>> firstCorners_;
    // A needle waiting its turn this round; a face changed this round.
    std::vector<bool> waiting_, touched_;
    std::vector<bool> covered_;
    // Per vertex, the last entry of its list of faces plus one (0: none).
    ZeroedArray head_;
    std::vector<uint32_t> linkFace_, linkNext_;
    std::vector<uint32_t> pendingCollapse_, pendingNeedle_, pendingPair_;
    // Scratch lists of the collapse.
    std::vector<uint32_t> across_, nearA_, nearB_, common_, faces_;
};

}  // namespace

bool foldStrips(std::vector<uint32_t>& indices, std::vector<SolidId>& ids, std::vector<double>& exact, double hair,
                double needleHair, std::vector<uint8_t>* marks) {
    const size_t was = indices.size() / 3;
    Fold fold(indices, ids, exact, hair, needleHair);
    if (!fold.run(marks != nullptr)) return false;
    if (marks) {
        // The faces as they were against the faces now: every corner, old
        // and new, of a face that changed or went, and of a face added.
        // Only the faces the fold wrote to can differ from their first
        // corners.
        const std::vector<bool>& alive = fold.alive();
        std::vector<uint8_t>& m = *marks;
        for (const auto& [t, b] : fold.changedFaces()) {
            const uint32_t* c = &indices[3 * size_t(t)];
            if (alive[t] && c[0] == b[0] && c[1] == b[1] && c[2] == b[2]) continue;
            for (int k = 0; k < 3; ++k) m[b[k]] = m[c[k]] = 1;
        }
        for (size_t t = was; t < indices.size() / 3; ++t)
            if (alive[t])
                for (int k = 0; k < 3; ++k) m[indices[3 * t + k]] = 1;
    }
    keepFaces(indices, ids, exact, fold.alive(), marks);
    return true;
}

}  // namespace gw::boolean
