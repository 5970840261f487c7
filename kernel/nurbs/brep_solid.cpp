// Solid queries on a B-rep: closed-and-oriented test, orientation and the
// enclosed volume by the divergence theorem, V = 1/3 * sum over faces of
// the integral of x . n dA.
#include <cmath>
#include <limits>

#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/nurbs_curve.h"

namespace gw {

namespace {

// Gauss-Legendre nodes and weights on [-1, 1], 8 points: exact for
// polynomials to degree 15, which covers the trim and edge integrands of
// the NURBS we meet span by span.
constexpr double kGaussX[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                               0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
constexpr double kGaussW[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                               0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};

bool inRange(int i, size_t n) { return i >= 0 && size_t(i) < n; }

// (1/2) * integral of p x dp over curve c restricted to sub, span by span
// of its NURBS form: the area vector a closed chain of such pieces encloses.
bool areaVectorOf(const Curve& c, const Interval& sub, Vector3& out) {
    out = Vector3::zero();
    NurbsCurve nc;
    if (!c.nurbsForm(nc)) return false;
    std::vector<double> spans = nc.spanVector();
    const double lo = sub.min(), hi = sub.max();
    Vector3 d[2];
    for (size_t s = 0; s + 1 < spans.size(); ++s) {
        const double a = std::max(spans[s], lo), b = std::min(spans[s + 1], hi);
        if (!(b > a)) continue;
        const double half = 0.5 * (b - a), mid = 0.5 * (a + b);
        for (int k = 0; k < 8; ++k) {
            if (!nc.evaluate(mid + half * kGaussX[k], 1, 0, d)) return false;
            out += cross(d[0], d[1]) * (0.5 * kGaussW[k] * half);
        }
    }
    return true;
}

}  // namespace

bool Brep::isSolid() const {
    if (faces.empty() || edges.empty()) return false;
    for (const auto& t : trims) {
        if (t.edge < 0) {
            if (t.type != TrimType::Singular && t.type != TrimType::Unknown) return false;
            continue;
        }
        if (!inRange(t.edge, edges.size())) return false;
    }
    for (size_t ei = 0; ei < edges.size(); ++ei) {
        const BrepEdge& e = edges[ei];
        if (e.trims.size() != 2) return false;
        bool dir[2];
        for (int k = 0; k < 2; ++k) {
            const int ti = e.trims[size_t(k)];
            if (!inRange(ti, trims.size())) return false;
            const BrepTrim& t = trims[size_t(ti)];
            if (t.edge != int(ei) || !inRange(t.loop, loops.size())) return false;
            const int fi = loops[size_t(t.loop)].face;
            if (!inRange(fi, faces.size())) return false;
            // The direction the trim runs through the edge as seen from the
            // face's outside: turning the face over turns it round.
            dir[k] = t.reversed3d != faces[size_t(fi)].reversed;
        }
        if (dir[0] == dir[1]) return false;
    }
    return true;
}

int Brep::solidOrientation() const {
    if (!isSolid()) return 0;
    const double v = volume();
    if (!std::isfinite(v) || v == 0) return 0;
    return v > 0 ? 1 : -1;
}

double Brep::volume() const {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (faces.empty()) return nan;
    double total = 0;
    for (const BrepFace& f : faces) {
        if (!inRange(f.surface, surfaces.size()) || !surfaces[size_t(f.surface)] || f.loops.empty()) return nan;
        const Surface& srf = *surfaces[size_t(f.surface)];
        const double sense = f.reversed ? -1.0 : 1.0;

        // Area vector of every loop, from the 3-D edges the trims run along
        // (singular trims add nothing), or the 2-D area in parameter space.
        auto loopArea = [&](const BrepLoop& l, bool inParameterSpace, Vector3& out) {
            out = Vector3::zero();
            for (int ti : l.trims) {
                if (!inRange(ti, trims.size())) return false;
                const BrepTrim& t = trims[size_t(ti)];
                Vector3 a;
                if (inParameterSpace) {
                    if (!inRange(t.curve2d, curves2d.size()) || !curves2d[size_t(t.curve2d)]) return false;
                    if (!areaVectorOf(*curves2d[size_t(t.curve2d)], t.domain, a)) return false;
                    out += a;
                    continue;
                }
                if (t.edge < 0) continue;
                if (!inRange(t.edge, edges.size())) return false;
                const BrepEdge& e = edges[size_t(t.edge)];
                if (!inRange(e.curve3d, curves3d.size()) || !curves3d[size_t(e.curve3d)]) return false;
                if (!areaVectorOf(*curves3d[size_t(e.curve3d)], e.domain, a)) return false;
                out += t.reversed3d ? -a : a;
            }
            return true;
        };

        Plane plane;
        if (srf.isPlanar(&plane, 1e-9)) {
            Vector3 outer;
            if (!inRange(f.loops[0], loops.size()) || !loopArea(loops[size_t(f.loops[0])], false, outer)) return nan;
            Vector3 net = outer;
            for (size_t k = 1; k < f.loops.size(); ++k) {
                Vector3 hole;
                if (!inRange(f.loops[k], loops.size()) || !loopArea(loops[size_t(f.loops[k])], false, hole))
                    return nan;
                // Holes take area away whichever way they were wound.
                net -= dot(hole, outer) >= 0 ? hole : -hole;
            }
            // The face normal is the surface's (turned over when reversed);
            // the loops' winding only gives the size.
            const Interval du = srf.domain(0), dv = srf.domain(1);
            const Vector3 n = srf.normalAt(du.mid(), dv.mid());
            const double s = (dot(net, n) >= 0 ? 1.0 : -1.0) * sense;
            total += dot(plane.origin.asVector(), net) * s / 3.0;
            continue;
        }

        // A curved face: only untrimmed ones (the outer loop is the whole
        // parameter rectangle) are integrated.
        if (f.loops.size() != 1 || !inRange(f.loops[0], loops.size())) return nan;
        const Interval du = srf.domain(0), dv = srf.domain(1);
        Vector3 uvArea;
        if (!loopArea(loops[size_t(f.loops[0])], true, uvArea)) return nan;
        const double rect = du.length() * dv.length();
        if (!(std::fabs(std::fabs(uvArea.z) - std::fabs(rect)) <= 1e-9 * std::fabs(rect))) return nan;

        const std::vector<double> su = srf.spanVector(0), sv = srf.spanVector(1);
        // Spans of surfaces that are not polynomial (revolutions) can be long;
        // cut each in four so the rule stays accurate.
        constexpr int kCuts = 4;
        double integral = 0;
        Vector3 d[3];
        for (size_t i = 0; i + 1 < su.size(); ++i) {
            for (int ci = 0; ci < kCuts; ++ci) {
                const double ua = su[i] + (su[i + 1] - su[i]) * ci / kCuts;
                const double ub = su[i] + (su[i + 1] - su[i]) * (ci + 1) / kCuts;
                const double uh = 0.5 * (ub - ua), um = 0.5 * (ua + ub);
                for (size_t j = 0; j + 1 < sv.size(); ++j) {
                    for (int cj = 0; cj < kCuts; ++cj) {
                        const double va = sv[j] + (sv[j + 1] - sv[j]) * cj / kCuts;
                        const double vb = sv[j] + (sv[j + 1] - sv[j]) * (cj + 1) / kCuts;
                        const double vh = 0.5 * (vb - va), vm = 0.5 * (va + vb);
                        for (int a = 0; a < 8; ++a) {
                            for (int b = 0; b < 8; ++b) {
                                if (!srf.evaluate(um + uh * kGaussX[a], vm + vh * kGaussX[b], 1, 0, d)) return nan;
                                integral += kGaussW[a] * kGaussW[b] * uh * vh * dot(d[0], cross(d[1], d[2]));
                            }
                        }
                    }
                }
            }
        }
        total += sense * integral / 3.0;
    }
    return total;
}

}  // namespace gw
