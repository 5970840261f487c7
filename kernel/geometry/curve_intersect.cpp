// Where two curves meet, and where one turns abruptly. Meetings are found
// between chords of both curves' samples, paired only inside overlapping
// boxes of eight chords, then polished on the curves by Newton's method.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "kernel/geometry/curve_internal.h"
#include "kernel/geometry/curve_toolkit.h"

namespace gw::crv {

using detail::derivative;

namespace {

constexpr int kChunk = 8;

struct Chunk {
    size_t first = 0, last = 0;  // sample range: chords first .. last - 1
    BoundingBox box;
};

// Neighbouring chunks share a sample, so no chord falls between them. The loop condition demands
// at least one chord: 20 samples give chords 0-7, 8-15 and 16-18, while 17 samples give just two
// chunks.
std::vector<Chunk> chunksOf(const std::vector<Sample>& s, double pad) {
    std::vector<Chunk> out;
    for (size_t k = 0; kChunk * k + 1 < s.size(); ++k) {
        Chunk ch;
        ch.first = kChunk * k;
        ch.last = std::min(ch.first + kChunk, s.size() - 1);
        for (size_t i = ch.first; i <= ch.last; ++i) ch.box.grow(s[i].point);
        // Both curves' boxes are padded by the full chord distance that intersect accepts, so
        // skipping boxes that do not overlap loses no acceptable pair.
        ch.box.min -= Vector3(pad, pad, pad);
        ch.box.max += Vector3(pad, pad, pad);
        out.push_back(ch);
    }
    return out;
}

bool overlap(const BoundingBox& a, const BoundingBox& b) {
    for (int i = 0; i < 3; ++i)
        if (a.max[i] < b.min[i] || b.max[i] < a.min[i]) return false;
    return true;
}

// Closest points of segments a0-a1 and b0-b1 as fractions along each.
void segmentFractions(const Point3& a0, const Point3& a1, const Point3& b0, const Point3& b1, double& u, double& v) {
    constexpr double eps = 1e-30;
    const Vector3 d1 = a1 - a0, d2 = b1 - b0, r = a0 - b0;
    const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r);
    // a and e are squared lengths. Segments shrunk to a point are handled first because the
    // divisions below need both to be nonzero.
    if (a <= eps && e <= eps) {
        u = v = 0;
        return;
    }
    if (a <= eps) {
        u = 0;
        v = std::clamp(f / e, 0.0, 1.0);
        return;
    }
    const double c = dot(d1, r);
    if (e <= eps) {
        v = 0;
        u = std::clamp(-c / a, 0.0, 1.0);
        return;
    }
    const double b = dot(d1, d2), den = a * e - b * b;
    // den shrinks to zero as the segments become parallel; then any u would serve and 0 is taken,
    // with v following from it.
    u = den > a * e * eps ? std::clamp((b * f - c * e) / den, 0.0, 1.0) : 0.0;
    v = (b * u + f) / e;
    // Once v is clamped, the u found for the infinite line is no longer the nearest, so it is
    // worked out again. For (0,0)-(2,0) and (1,1)-(1,3), u is 0.5 and v is -0.5; v becomes 0 and u
    // is recomputed as 0.5.
    if (v < 0) {
        v = 0;
        u = std::clamp(-c / a, 0.0, 1.0);
    } else if (v > 1) {
        v = 1;
        u = std::clamp((b - c) / a, 0.0, 1.0);
    }
}

// Moves both parameters towards the least distance between the curves, using first derivatives
// only. It does not report whether it converged, so the caller must measure the distance again.
void polish(const Curve& a, const Curve& b, double& ta, double& tb) {
    const Interval da = a.domain(), db = b.domain();
    for (int it = 0; it < 50; ++it) {
        Point3 pa, pb;
        Vector3 dA, dB;
        if (!a.ev1Der(ta, pa, dA) || !b.ev1Der(tb, pb, dB)) return;
        const Vector3 r = pa - pb;
        const double S = dot(dA, dA), U = dot(dA, dB), V = dot(dB, dB), W = dot(dA, r), X = dot(dB, r);
        const double det = S * V - U * U;
        double stepA, stepB;
        // With parallel tangents the two-by-two system has no usable solution. Then ta stays put
        // and tb alone moves to the foot of pa on b's tangent; a zero tangent on b gives no step.
        if (std::fabs(det) <= S * V * 1e-14) {
            stepA = 0;
            stepB = V != 0 ? X / V : 0;
        } else {
            stepA = (X * U - V * W) / det;
            stepB = (X * S - U * W) / det;
        }
        // Clamping keeps the parameters on the curves; a closed curve is not wrapped across its
        // seam.
        const double na = std::clamp(ta + stepA, da.t0, da.t1), nb = std::clamp(tb + stepB, db.t0, db.t1);
        const bool done = std::fabs(na - ta) <= (std::fabs(ta) + 1) * 1e-15 && std::fabs(nb - tb) <= (std::fabs(tb) + 1) * 1e-15;
        ta = na;
        tb = nb;
        if (done) return;
    }
}

// Hits found so far, bucketed on a grid of the de-duplication distance so
// a new hit is compared only with those near it.
class HitSet {
public:
    explicit HitSet(double gap) : gap_(gap) {}
    // False when an earlier hit lies closer than the gap.
    bool add(const Hit& h) {
        const long long cx = cell(h.point.x), cy = cell(h.point.y), cz = cell(h.point.z);
        // Cells are as wide as the gap, so a hit closer than that lies in the same cell or one
        // touching it. With a gap of 0.01, x = 0.025 is in cell 2 and 0.034 in cell 3.
        for (long long x = cx - 1; x <= cx + 1; ++x)
            for (long long y = cy - 1; y <= cy + 1; ++y)
                for (long long z = cz - 1; z <= cz + 1; ++z) {
                    auto it = grid_.find(key(x, y, z));
                    if (it == grid_.end()) continue;
                    for (size_t i : it->second)
                        if (distance(hits_[i].point, h.point) < gap_) return false;
                }
        grid_[key(cx, cy, cz)].push_back(hits_.size());
        hits_.push_back(h);
        return true;
    }
    // Ends the set's use: the grid still holds indices into the vector moved out here.
    std::vector<Hit> take() { return std::move(hits_); }

private:
    // floor, unlike a bare cast, keeps the cells on both sides of zero apart.
    long long cell(double v) const { return (long long)std::floor(v / gap_); }
    static unsigned long long key(long long x, long long y, long long z) {
        // Different cells may share a key. That costs extra comparisons but no wrong answers,
        // since add compares the actual points.
        return (unsigned long long)(x * 73856093LL) ^ (unsigned long long)(y * 19349663LL) ^
               (unsigned long long)(z * 83492791LL);
    }
    double gap_;
    std::vector<Hit> hits_;
    std::unordered_map<unsigned long long, std::vector<size_t>> grid_;
};

}  // namespace

std::vector<Hit> intersect(const Curve& a, const Curve& b, double tol) {
    // The sampling tolerance grows with the curves to limit the number of chords. For tol 0.001
    // and a size of 100, s is 0.01, the pad 0.021 and the gap between hits 0.01.
    const double s = std::max(tol, 1e-4 * std::max(sizeOf(a), sizeOf(b)));
    const std::vector<Sample> sa = sample(a, s, 4), sb = sample(b, s, 4);
    if (sa.size() < 2 || sb.size() < 2) return {};
    const double pad = 2 * s + tol;
    const bool refine = !isLinear(a) || !isLinear(b);
    const std::vector<Chunk> ca = chunksOf(sa, pad), cb = chunksOf(sb, pad);
    HitSet hits(std::max(10 * tol, 1e-6));
    for (const Chunk& x : ca)
        for (const Chunk& y : cb) {
            if (!overlap(x.box, y.box)) continue;
            for (size_t i = x.first; i < x.last; ++i)
                for (size_t j = y.first; j < y.last; ++j) {
                    double u, v;
                    segmentFractions(sa[i].point, sa[i + 1].point, sb[j].point, sb[j + 1].point, u, v);
                    const Point3 pa = sa[i].point + (sa[i + 1].point - sa[i].point) * u;
                    const Point3 pb = sb[j].point + (sb[j + 1].point - sb[j].point) * v;
                    if (distance(pa, pb) > pad) continue;
                    // The chord fraction is carried over to the parameter linearly, which is just
                    // a starting guess on a curved span.
                    double ta = sa[i].t + u * (sa[i + 1].t - sa[i].t);
                    double tb = sb[j].t + v * (sb[j + 1].t - sb[j].t);
                    if (refine) polish(a, b, ta, tb);
                    const Point3 qa = a.pointAt(ta), qb = b.pointAt(tb);
                    // The decisive test: chords were paired with the generous pad, but a hit must
                    // bring the curves themselves within tol.
                    if (distance(qa, qb) > tol) continue;
                    // Neighbouring chords often lead to the same meeting; the first one found is
                    // kept. Curves that coincide along a stretch give separate points, not an
                    // interval.
                    hits.add({ta, tb, (qa + qb) * 0.5});
                }
        }
    std::vector<Hit> out = hits.take();
    std::sort(out.begin(), out.end(), [](const Hit& l, const Hit& r) { return l.ta < r.ta; });
    return out;
}

// Returns inner span boundaries where the direction turns by more than angle, in radians. The seam
// of a closed curve is reported through its own flag and is not in the list.
std::vector<double> kinks(const Curve& c, double angle, bool* seam) {
    const double cosine = std::cos(angle);
    const std::vector<double> br = spanParams(c);
    std::vector<double> out;
    for (size_t i = 1; i + 1 < br.size(); ++i) {
        const Vector3 l = derivative(c, br[i], -1).unitized(), r = derivative(c, br[i], +1).unitized();
        // The dot product of unit vectors falls as the turn grows, so below the cosine means a
        // sharper turn.
        if (dot(l, r) < cosine) out.push_back(br[i]);
    }
    if (seam) {
        *seam = false;
        if (c.isClosed()) {
            const Vector3 leave = derivative(c, br.front(), +1).unitized();
            const Vector3 arrive = derivative(c, br.back(), -1).unitized();
            *seam = dot(leave, arrive) < cosine;
        }
    }
    return out;
}

}  // namespace gw::crv
