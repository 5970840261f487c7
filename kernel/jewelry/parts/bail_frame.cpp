// The pendant measures a bail is fitted by.
#include "kernel/jewelry/parts/bail_frame.h"

#include <algorithm>
#include <cmath>

#include "kernel/model/command_args.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/solid/shaping.h"

namespace gw {

namespace {

// A threshold rather than a height: heightOver starts from -1e300, so a result below this value
// means no segment was met.
constexpr double kNone = -1e200;

// The height of the section over [L, R]; kNone when nothing lies over it.
double heightOver(const std::vector<BailSeg>& section, double L, double R) {
    double best = -1e300;
    for (const BailSeg& s : section) {
        const double lo = std::max(L, std::min(s.x0, s.x1));
        const double hi = std::min(R, std::max(s.x0, s.x1));
        // Touching counts: a segment that ends exactly at L or R still gives its height there.
        if (lo > hi) continue;
        // An upright segment would divide by zero below, so its higher end is taken.
        if (std::fabs(s.x1 - s.x0) < 1e-12) {
            best = std::max(best, std::max(s.y0, s.y1));
            continue;
        }
        auto at = [&](double x) { return s.y0 + (x - s.x0) * (s.y1 - s.y0) / (s.x1 - s.x0); };
        // A straight segment is highest at one end of its clipped part. From (0, 0) to (4, 8) over
        // [1, 3] the ends give 2 and 6, so 6 counts.
        best = std::max({best, at(lo), at(hi)});
    }
    return best;
}

// Crossings of the height y are sorted and paired as entry into and exit from metal: 1, 3, 5, 8
// give the spans 1 to 3 and 5 to 8. An unpaired last crossing is dropped.
std::vector<std::pair<double, double>> spansAt(const std::vector<BailSeg>& section, double y) {
    std::vector<double> xs;
    for (const BailSeg& s : section)
        if ((s.y0 - y) * (s.y1 - y) < 0) xs.push_back(s.x0 + (y - s.y0) * (s.x1 - s.x0) / (s.y1 - s.y0));
    std::sort(xs.begin(), xs.end());
    std::vector<std::pair<double, double>> spans;
    for (size_t i = 0; i + 1 < xs.size(); i += 2) spans.push_back({xs[i], xs[i + 1]});
    return spans;
}

double readCoordinate(const nlohmann::json& point, size_t i, const std::string& label) {
    // The size is tested before point[i] is read, since indexing a const JSON array past its end
    // is undefined.
    if (!point.is_array() || point.size() < 3 || !point[i].is_number())
        throw cmd::CommandError(label + " must be a point [x, y, z]");
    return point[i].get<double>();
}

}  // namespace

Point2 BailFrame::planeCoords(const nlohmann::json& point, const std::string& label) const {
    const Point3 p{readCoordinate(point, 0, label), readCoordinate(point, 1, label), readCoordinate(point, 2, label)};
    // Only the parts along across and up are kept, so a point's offset out of the frame's plane is
    // lost and pointJson gives back a point in that plane.
    return toFrame(p);
}

nlohmann::json BailFrame::pointJson(double x, double y) const {
    const Point3 p = fromFrame(x, y);
    return nlohmann::json::array({p.x, p.y, p.z});
}

std::vector<BailSeg> bailSectionSegs(const Mesh& mesh, const BailFrame& frame, const Vector3& normal) {
    std::vector<BailSeg> out;
    for (size_t t = 0; t < mesh.triangleCount(); ++t) {
        Point3 v[3];
        double d[3];
        for (int k = 0; k < 3; ++k) {
            v[k] = mesh.vertex(mesh.indices[3 * t + size_t(k)]);
            // Signed distance scaled by the normal's length; the scale cancels in the ratio f, so
            // the normal need not be a unit vector.
            d[k] = dot(v[k] - frame.origin, normal);
        }
        Point2 hits[3];
        int count = 0;
        for (int k = 0; k < 3; ++k) {
            const int j = (k + 1) % 3;
            // A corner exactly on the plane counts with the positive side. A triangle therefore
            // crosses on two edges or none, one lying flat in the plane adds nothing, and the
            // divisor below is never zero.
            if ((d[k] < 0) == (d[j] < 0)) continue;
            const double f = d[k] / (d[k] - d[j]);
            if (count < 3) hits[count++] = frame.toFrame(v[k] + (v[j] - v[k]) * f);
        }
        if (count == 2) out.push_back({hits[0].x, hits[0].y, hits[1].x, hits[1].y});
    }
    return out;
}

// The knuckle's window is its width plus a gap each side, with a lug's window beyond each end. At
// x = 0 with width 4, gap 0.2 and lug 1, the knuckle covers -2.2 to 2.2 and the right lug 2.2 to
// 3.2.
NotchSeat bailSection(const std::vector<BailSeg>& section, const BailNotch& notch, double x) {
    const double L = x - notch.knuckleWidth / 2 - notch.lugGap;
    const double R = x + notch.knuckleWidth / 2 + notch.lugGap;
    double knuckleTop = heightOver(section, L, R);
    const double left = heightOver(section, L - notch.lug, L);
    const double right = heightOver(section, R, R + notch.lug);
    // Both lugs need metal under them; the knuckle alone may stand over a gap.
    if (left < kNone || right < kNone) return {};
    const double lugTop = std::min(left, right);
    // With no metal under the knuckle, its top is set one end radius below the lugs.
    if (knuckleTop < kNone) knuckleTop = lugTop - notch.endRadius;
    // The depth may be slightly negative: with knuckleTop 10 and embed 0.5, a lugTop of 9.8 still
    // passes. The negated test also turns down NaN.
    if (!(lugTop >= knuckleTop - notch.embed + 0.3)) return {};
    return {true, knuckleTop, lugTop, lugTop - knuckleTop};
}

SideSpans bailSpan(const std::vector<BailSeg>& section, double c, double y) {
    const auto spans = spansAt(section, y);
    const std::pair<double, double>* left = nullptr;
    const std::pair<double, double>* right = nullptr;
    for (const auto& s : spans) {
        // Strict on both sides, so a span that merely ends at c still counts as a neighbour.
        if (s.first < c && c < s.second) continue;
        if (s.first >= c && (!right || s.first < right->first)) right = &s;
        if (s.second <= c && (!left || s.second > left->second)) left = &s;
    }
    // Fails unless there is metal on both sides; bailSpanPair serves when one side is enough.
    if (!left || !right) return {};
    return {left->second, left->second - left->first, right->first, right->second - right->first, true};
}

SpanEdge bailSpanPair(const std::vector<BailSeg>& section, double c, int side, double y) {
    if (side == 0) return {};
    const auto spans = spansAt(section, y);
    const std::pair<double, double>* best = nullptr;
    for (const auto& s : spans) {
        // The 0.01 slack accepts a span reaching just past the centre line.
        if (side < 0 && s.second <= c + 0.01 && (!best || s.second > best->second)) best = &s;
        if (side > 0 && s.first >= c - 0.01 && (!best || s.first < best->first)) best = &s;
    }
    if (!best) return {};
    // Inner is the edge nearer c, so on the left inner is the larger x.
    return side < 0 ? SpanEdge{best->second, best->first, true} : SpanEdge{best->first, best->second, true};
}

double pieceDepthAlong(const Mesh& mesh, const Point3& point, const Vector3& direction) {
    if (mesh.vertexCount() == 0) return -2e300;
    double lo = 1e300, hi = -1e300;
    for (size_t i = 0; i < mesh.vertexCount(); ++i) {
        // The point shifts every distance equally and cancels in hi - lo; the result scales with
        // the direction's length.
        const double d = dot(mesh.vertex(i) - point, direction);
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    return hi - lo;
}

namespace {

// The distances at which a ray from o along d crosses the mesh's
// triangles, nearest first (only those beyond 1e-6 and under `limit`).
std::vector<double> rayHits(const Mesh& mesh, const Point3& o, const Vector3& d, double limit) {
    std::vector<double> hits;
    for (size_t t = 0; t < mesh.triangleCount(); ++t) {
        const Point3 p0 = mesh.vertex(mesh.indices[3 * t]);
        const Vector3 e1 = mesh.vertex(mesh.indices[3 * t + 1]) - p0;
        const Vector3 e2 = mesh.vertex(mesh.indices[3 * t + 2]) - p0;
        const Vector3 h = cross(d, e2);
        const double det = dot(e1, h);
        // Skips triangles parallel to the ray or without area, where the division below would blow
        // up.
        if (std::fabs(det) < 1e-12) continue;
        const double inv = 1 / det;
        const Vector3 s = o - p0;
        const double u = dot(s, h) * inv;
        // u and v are the hit's weights on the two edges; outside 0 to 1, or with a sum above 1,
        // the ray misses the triangle.
        if (u < 0 || u > 1) continue;
        const Vector3 q = cross(s, e1);
        const double v = dot(d, q) * inv;
        if (v < 0 || u + v > 1) continue;
        const double dist = dot(e2, q) * inv;
        if (dist > 1e-6 && dist < limit) hits.push_back(dist);
    }
    std::sort(hits.begin(), hits.end());
    return hits;
}

}  // namespace

double rayReach(const Mesh& mesh, const Vector3& A, const Vector3& B, double w, const Vector3& pin, double T,
                const Point3& C, int sign) {
    const Vector3 d = pin * double(sign);
    const Point3 origins[5] = {C, C + A * (0.9 * w), C - A * (0.9 * w), C + B * (0.9 * w), C - B * (0.9 * w)};
    double best = T;
    for (const Point3& o : origins) {
        // Looks past the T + 8 cap so that an exit lying a little beyond it is still found and can
        // be paired.
        const std::vector<double> hits = rayHits(mesh, o, d, T + 10);
        double reach = T;
        if (hits.size() >= 2) {
            // Hits pair as entry and exit, and a piece extends the reach only if it begins within
            // 0.05 of it. With T = 2, hits 1, 3, 3.04, 5, 6, 7 reach 3, then 5, and stop before 6.
            for (size_t i = 0; i + 1 < hits.size(); i += 2)
                if (hits[i] <= reach + 0.05) reach = std::max(reach, hits[i + 1]);
            reach = std::min(T + 8, reach);
        }
        best = std::max(best, reach);
    }
    return best;
}

double metalAlong(const Mesh& mesh, const Point3& from, const Vector3& direction, double limit) {
    // Every crossing counted to well past the limit tells whether `from`
    // already lies in the metal (an odd count of crossings beyond it).
    const std::vector<double> hits = rayHits(mesh, from, direction, 1e6);
    if (hits.empty()) return -1;
    if (hits.size() % 2 == 1) return 0;
    // An even count puts the start outside, so the first crossing is where metal begins; beyond
    // the limit it counts as none.
    return hits.front() <= limit ? hits.front() : -1;
}

// Both faces must be listed by rising y, since the lookup stops at the first point at or above the
// height asked for.
kernel::Shape profileSlab(const std::vector<Point2>& inner, const std::vector<Point2>& outer, double innerSlope,
                          int side, double width, const SlabFrame& frame, double lo, double hi,
                          double halfThickness) {
    auto along = [](const std::vector<Point2>& pts, double y, double above, bool useAbove) {
        if (pts.empty()) return 0.0;
        if (y <= pts.front().y) return pts.front().x;
        for (size_t i = 1; i < pts.size(); ++i)
            if (y <= pts[i].y) {
                const double span = pts[i].y - pts[i - 1].y;
                // Two points at the same height would divide by zero, so the upper one's x is
                // used.
                if (std::fabs(span) < 1e-12) return pts[i].x;
                return pts[i - 1].x + (y - pts[i - 1].y) * (pts[i].x - pts[i - 1].x) / span;
            }
        return useAbove ? above : pts.back().x;
    };
    auto innerAt = [&](double y) {
        // Above its last point the inner face carries on at innerSlope: from (2, 10) with slope
        // 0.5, height 12 gives 3.
        const double last = inner.empty() ? 0 : inner.back().x + innerSlope * (y - inner.back().y);
        return along(inner, y, last, true);
    };
    auto outerAt = [&](double y) {
        // Above its own top the outer face follows the inner one, width away towards side.
        const bool above = !outer.empty() && y > outer.back().y;
        return above ? innerAt(y) + side * width : along(outer, y, 0, false);
    };
    // The inner face's points strictly between lo and hi become corners, so neither end is
    // doubled. The outer face is sampled at these same heights.
    std::vector<double> heights{lo};
    for (const Point2& p : inner)
        if (p.y > lo && p.y < hi) heights.push_back(p.y);
    heights.push_back(hi);
    std::vector<Point2> outline;
    // Up the outer face and back down the inner keeps the outline from crossing itself. Each face
    // is pushed out by 0.03: with side 1, faces at 2 and 5 become 1.97 and 5.03.
    for (const double y : heights) outline.push_back({outerAt(y) + 0.03 * side, y});
    for (auto it = heights.rbegin(); it != heights.rend(); ++it) outline.push_back({innerAt(*it) - 0.03 * side, *it});
    std::vector<Point3> pts;
    // Starts half a thickness behind the slab plane, so extruding the full thickness along n
    // centres the slab on it.
    for (const Point2& p : outline) pts.push_back(frame.origin + frame.u * p.x + frame.v * p.y - frame.n * halfThickness);
    // Repeats the first point to close the loop that the planar face is made from.
    pts.push_back(pts.front());
    const PolylineCurve curve(pts);
    const kernel::Shape face = kernel::planarSurface({kernel::fromGeometry(curve)});
    return kernel::extrude(face, frame.n * (2 * halfThickness), true, 0, false);
}

}  // namespace gw
