// A chain of curves. The chain's parameter over segment i runs over
// [t_[i], t_[i+1]] and maps linearly onto the segment's own domain, so
// derivatives are the segment's scaled by the ratio of the two lengths.
#include "kernel/nurbs/poly_curve.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kernel/nurbs/nurbs_curve.h"

namespace gw {

namespace {

// The segment's own parameter for chain parameter u over [a, b]; the ends
// map exactly so joints evaluate at the segments' true ends.
double toSegment(double u, double a, double b, const Interval& seg) {
    if (u == a) return seg.t0;
    if (u == b) return seg.t1;
    const double s = seg.t0 + (u - a) * (seg.length() / (b - a));
    // Inside the interval rounding must not step past the segment's ends;
    // outside it the end segments are continued on purpose.
    return (u > a && u < b) ? std::clamp(s, seg.t0, seg.t1) : s;
}

}  // namespace

PolyCurve::PolyCurve(const PolyCurve& other) : Curve(other), t_(other.t_) {
    segments_.reserve(other.segments_.size());
    for (const auto& s : other.segments_) segments_.push_back(s ? s->duplicateCurve() : nullptr);
}

PolyCurve& PolyCurve::operator=(const PolyCurve& other) {
    if (this != &other) {
        PolyCurve copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool PolyCurve::append(std::unique_ptr<Curve> segment) {
    if (!segment || !segment->isValid()) return false;
    const Interval d = segment->domain();
    if (segments_.empty()) {
        t_ = {d.t0, d.t1};
    } else {
        const double next = t_.back() + d.length();
        if (!(next > t_.back()) || !std::isfinite(next)) return false;
        t_.push_back(next);
    }
    segments_.push_back(std::move(segment));
    return true;
}

const Curve* PolyCurve::segmentCurve(int i) const {
    return i >= 0 && i < count() ? segments_[size_t(i)].get() : nullptr;
}

Curve* PolyCurve::segmentCurve(int i) { return i >= 0 && i < count() ? segments_[size_t(i)].get() : nullptr; }

int PolyCurve::segmentIndex(double param, int side) const {
    if (segments_.empty() || t_.size() != segments_.size() + 1 || !std::isfinite(param)) return -1;
    if (param < t_.front() || param > t_.back()) return -1;
    const auto it =
        side < 0 ? std::lower_bound(t_.begin(), t_.end(), param) : std::upper_bound(t_.begin(), t_.end(), param);
    return std::clamp(int(it - t_.begin()) - 1, 0, count() - 1);
}

bool PolyCurve::transform(const Xform& xf) {
    // All or nothing: a segment that refuses leaves the whole chain as it was.
    std::vector<std::unique_ptr<Curve>> moved;
    moved.reserve(segments_.size());
    for (const auto& s : segments_) {
        std::unique_ptr<Curve> c = s ? s->duplicateCurve() : nullptr;
        if (!c || !c->transform(xf)) return false;
        moved.push_back(std::move(c));
    }
    segments_ = std::move(moved);
    return true;
}

BoundingBox PolyCurve::boundingBox() const {
    BoundingBox box;
    for (const auto& s : segments_)
        if (s) box.grow(s->boundingBox());
    return box;
}

bool PolyCurve::isValid() const {
    if (segments_.empty() || t_.size() != segments_.size() + 1) return false;
    for (size_t i = 0; i < t_.size(); ++i) {
        if (!std::isfinite(t_[i])) return false;
        if (i > 0 && !(t_[i - 1] < t_[i])) return false;
    }
    for (const auto& s : segments_)
        if (!s || !s->isValid()) return false;
    // Segments must meet end to start; the allowance covers the rounding of
    // the segments' own construction, as joining NURBS forms does.
    const BoundingBox box = boundingBox();
    const double tol = 1e-10 * (box.isValid() ? box.diagonal().length() : 0.0);
    for (size_t i = 1; i < segments_.size(); ++i)
        if (distance(segments_[i - 1]->pointAtEnd(), segments_[i]->pointAtStart()) > tol) return false;
    return true;
}

int PolyCurve::dimension() const {
    if (segments_.empty()) return 3;
    for (const auto& s : segments_)
        if (!s || s->dimension() != 2) return 3;
    return 2;
}

Interval PolyCurve::domain() const {
    if (t_.size() < 2) return {};
    return {t_.front(), t_.back()};
}

bool PolyCurve::setDomain(double t0, double t1) {
    if (!(t0 < t1) || !std::isfinite(t0) || !std::isfinite(t1)) return false;
    if (t_.size() < 2 || !(t_.front() < t_.back())) return false;
    const double a = t_.front(), b = t_.back();
    const double s = (t1 - t0) / (b - a);
    for (double& v : t_) v = t0 + (v - a) * s;
    t_.front() = t0;
    t_.back() = t1;
    return true;
}

int PolyCurve::degree() const {
    int d = 0;
    for (const auto& s : segments_)
        if (s) d = std::max(d, s->degree());
    return d;
}

int PolyCurve::spanCount() const {
    int n = 0;
    for (const auto& s : segments_)
        if (s) n += s->spanCount();
    return n;
}

std::vector<double> PolyCurve::spanVector() const {
    std::vector<double> v;
    if (segments_.empty() || t_.size() != segments_.size() + 1) return v;
    v.push_back(t_.front());
    for (size_t i = 0; i < segments_.size(); ++i) {
        const Interval d = segments_[i]->domain();
        const std::vector<double> sv = segments_[i]->spanVector();
        for (size_t k = 1; k + 1 < sv.size(); ++k) {
            const double u = t_[i] + (sv[k] - d.t0) * ((t_[i + 1] - t_[i]) / d.length());
            // Rounding must not reorder breaks that crowd a joint.
            if (u > v.back() && u < t_[i + 1]) v.push_back(u);
        }
        v.push_back(t_[i + 1]);
    }
    return v;
}

bool PolyCurve::evaluate(double param, int derivatives, int side, Vector3* out) const {
    if (derivatives < 0 || !std::isfinite(param)) return false;
    if (segments_.empty() || t_.size() != segments_.size() + 1) return false;
    // Beyond the domain the end segments continue, as their own evaluation does.
    const auto it =
        side < 0 ? std::lower_bound(t_.begin(), t_.end(), param) : std::upper_bound(t_.begin(), t_.end(), param);
    const size_t i = size_t(std::clamp(int(it - t_.begin()) - 1, 0, count() - 1));
    const Curve* seg = segments_[i].get();
    if (!seg) return false;
    const Interval d = seg->domain();
    const double a = t_[i], b = t_[i + 1];
    if (!seg->evaluate(toSegment(param, a, b, d), derivatives, side, out)) return false;
    // d/du of the segment's parameter: its domain length over the chain's.
    const double ratio = d.length() / (b - a);
    double f = 1;
    for (int k = 1; k <= derivatives; ++k) {
        f *= ratio;
        out[k] *= f;
    }
    return true;
}

bool PolyCurve::nurbsForm(NurbsCurve& out) const {
    if (!isValid()) return false;
    NurbsCurve result;
    for (size_t i = 0; i < segments_.size(); ++i) {
        NurbsCurve piece;
        if (!segments_[i]->nurbsForm(piece) || !piece.setDomain(t_[i], t_[i + 1])) return false;
        if (i == 0) {
            result = std::move(piece);
        } else if (!result.append(piece)) {
            return false;
        }
    }
    out = std::move(result);
    return true;
}

bool PolyCurve::reverse() {
    if (segments_.empty()) return false;
    // Reverse each segment in a copy first so a refusal changes nothing.
    std::vector<std::unique_ptr<Curve>> rev;
    rev.reserve(segments_.size());
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
        std::unique_ptr<Curve> c = *it ? (*it)->duplicateCurve() : nullptr;
        if (!c || !c->reverse()) return false;
        rev.push_back(std::move(c));
    }
    segments_ = std::move(rev);
    std::reverse(t_.begin(), t_.end());
    for (double& v : t_) v = -v;
    return true;
}

bool PolyCurve::trim(const Interval& sub) {
    if (!isValid() || !std::isfinite(sub.t0) || !std::isfinite(sub.t1) || !(sub.t0 < sub.t1)) return false;
    if (sub.t0 < t_.front() || sub.t1 > t_.back()) return false;
    const int i0 = segmentIndex(sub.t0, 1), i1 = segmentIndex(sub.t1, -1);
    if (i0 < 0 || i1 < i0) return false;
    std::vector<std::unique_ptr<Curve>> kept;
    std::vector<double> breaks;
    breaks.push_back(sub.t0);
    for (int i = i0; i <= i1; ++i) {
        const double a = t_[size_t(i)], b = t_[size_t(i) + 1];
        std::unique_ptr<Curve> c = segments_[size_t(i)]->duplicateCurve();
        if (!c) return false;
        const double ca = std::max(a, sub.t0), cb = std::min(b, sub.t1);
        if (ca != a || cb != b) {
            // The kept chain interval maps linearly onto the trimmed segment's
            // domain, so the chain's parameterization is unchanged.
            const Interval d = c->domain();
            if (!c->trim(Interval(toSegment(ca, a, b, d), toSegment(cb, a, b, d)))) return false;
        }
        kept.push_back(std::move(c));
        breaks.push_back(cb);
    }
    segments_ = std::move(kept);
    t_ = std::move(breaks);
    return true;
}

bool PolyCurve::setStartPoint(const Point3& p) {
    return !segments_.empty() && segments_.front() && segments_.front()->setStartPoint(p);
}

bool PolyCurve::setEndPoint(const Point3& p) {
    return !segments_.empty() && segments_.back() && segments_.back()->setEndPoint(p);
}

}  // namespace gw
