// The mesher's setup. OpenCASCADE seeds a B-spline face, or a surface of
// revolution or extrusion, with a few nodes at its knots or edges and then
// refines it by up to eleven deflection-control passes, each inserting
// nodes into the finished Delaunay mesh one by one and, around a singular
// point such as a sphere's pole, never settling: a sphere or ring stored as
// NURBS or as a revolution meshed 5 to 30 times slower than the same
// analytic surface, into about twice its triangles. Here such a face is
// seeded, as OpenCASCADE seeds its spheres and cylinders, with a grid read
// off the surface itself that already meets the deflection and the angle;
// the grid goes into Delabella's sweep with the boundary, and a few cheap
// passes then split what still strays (mostly triangles between the
// boundary's nodes and the first grid row). Planes and analytic surfaces
// mesh as OpenCASCADE meshes them.
#include <BRepAdaptor_Surface.hxx>
#include <BRepMesh_Classifier.hxx>
#include <BRepMesh_Context.hxx>
#include <BRepMesh_CustomDelaunayBaseMeshAlgo.hxx>
#include <BRepMesh_DelabellaBaseMeshAlgo.hxx>
#include <BRepMesh_DelabellaMeshAlgoFactory.hxx>
#include <BRepMesh_DelaunayNodeInsertionMeshAlgo.hxx>
#include <BRepMesh_NURBSRangeSplitter.hxx>
#include <Geom_BSplineSurface.hxx>
#include <IMeshTools_MeshAlgoFactory.hxx>
#include <IMeshData_Edge.hxx>
#include <IMeshData_Face.hxx>
#include <IMeshData_PCurve.hxx>
#include <IMeshData_Wire.hxx>
#include <IMeshTools_ModelAlgo.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message_ProgressScope.hxx>
#include <Standard_Failure.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/base/crash_guard.h"
#include "kernel/base/side_by_side.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

// Shares of the deflection: a grid cell's centre strays by about the sum of
// its two sides' sags and of its twist.
constexpr double kSagShare = 0.35;
constexpr double kTwistShare = 0.3;
// Share of the angle one direction may use: a cell's diagonal turns by
// about the root of the sum of its sides' squared turns.
constexpr double kAngleShare = 0.65;
// Samples per continuity interval when reading how much a direction bends,
// and isolines across per interval of the other direction; a surface with
// very many knots gets fewer per interval, so reading it stays cheap.
constexpr int kSamplesPerSpan = 8;
constexpr int kMostSamples = 4000;
constexpr int kCrossPerSpan = 4;
constexpr int kMostCross = 64;
// No direction is cut into more pieces than this, and no face's grid holds
// more nodes than the second: a face of hundreds of knot spans each way,
// every one bent, would otherwise ask for millions of nodes, and the
// mesher's deadline is not looked at while they are triangulated. Past the
// cap the grid is thinned evenly and the face meshes coarser than the
// deflection asks.
constexpr int kMaxPieces = 2000;
constexpr std::size_t kMostGridNodes = 200'000;

// The parameter's continuity breaks inside [t0, t1], with both ends.
std::vector<double> spans(const BRepAdaptor_Surface& s, bool alongU, double t0, double t1) {
    std::vector<double> out{t0};
    const int n = alongU ? s.NbUIntervals(GeomAbs_C2) : s.NbVIntervals(GeomAbs_C2);
    if (n > 1 && n < 100000) {
        TColStd_Array1OfReal breaks(1, n + 1);
        if (alongU)
            s.UIntervals(breaks, GeomAbs_C2);
        else
            s.VIntervals(breaks, GeomAbs_C2);
        const double eps = 1e-9 * std::max(1.0, t1 - t0);
        for (int i = 2; i <= n; ++i)
            if (breaks(i) > t0 + eps && breaks(i) < t1 - eps) out.push_back(breaks(i));
    }
    out.push_back(t1);
    return out;
}

// Each span cut into `per` equal steps, keeping at most about `most`
// values (every span's start is kept while there are few enough spans).
std::vector<double> refined(const std::vector<double>& breaks, int per, int most) {
    const size_t spanCount = breaks.size() - 1;
    per = std::clamp(int(most / std::max<size_t>(spanCount, 1)), 1, per);
    const size_t stride = std::max<size_t>(1, spanCount / size_t(most));
    std::vector<double> out;
    for (size_t i = 0; i < spanCount; i += stride) {
        const double t0 = breaks[i], t1 = breaks[std::min(i + stride, spanCount)];
        for (int k = 0; k < per; ++k) out.push_back(t0 + (t1 - t0) * k / per);
    }
    out.push_back(breaks.back());
    return out;
}

struct Sample {
    gp_Pnt point;
    gp_Vec normal;  // unit, or null at a singular point
};

Sample sampleAt(const BRepAdaptor_Surface& s, double u, double v) {
    Sample out;
    gp_Vec du, dv;
    s.D1(u, v, out.point, du, dv);
    const gp_Vec n = du.Crossed(dv);
    const double len = n.Magnitude();
    if (len > 1e-12 * std::max(1.0, du.Magnitude() * dv.Magnitude())) out.normal = n / len;
    return out;
}

// How far m lies from the line through a and b (from a when they meet).
double offChord(const gp_XYZ& m, const gp_XYZ& a, const gp_XYZ& b) {
    const gp_XYZ chord = b - a;
    const double length = chord.Modulus();
    if (length < 1e-15) return (m - a).Modulus();
    return ((m - a) ^ chord).Modulus() / length;
}

// Grid parameters of one direction strictly inside its range: as many as
// the worst isoline needs for the deflection and the angle, spaced where
// the surface bends.
std::vector<double> gridParameters(const BRepAdaptor_Surface& s, bool alongU, std::pair<double, double> range,
                                   std::pair<double, double> across, const IMeshTools_Parameters& p) {
    const std::vector<double> ts = refined(spans(s, alongU, range.first, range.second), kSamplesPerSpan, kMostSamples);
    const std::vector<double> cs = refined(spans(s, !alongU, across.first, across.second), kCrossPerSpan, kMostCross);
    const double sagLimit = kSagShare * std::max(p.DeflectionInterior, 1e-7);
    const double twistLimit = kTwistShare * std::max(p.DeflectionInterior, 1e-7);
    const double angle = kAngleShare * std::max(p.AngleInterior, 1e-3);
    std::vector<double> need(ts.size() - 1, 0.0);
    std::vector<gp_XYZ> previous;  // the last isoline's samples
    double longest = 0;
    for (double c : cs) {
        auto at = [&](double t) { return alongU ? sampleAt(s, t, c) : sampleAt(s, c, t); };
        std::vector<gp_XYZ> line{at(ts[0]).point.XYZ()};
        Sample a = at(ts[0]);
        double length = 0;
        for (size_t i = 0; i + 1 < ts.size(); ++i) {
            const Sample b = at(ts[i + 1]);
            const Sample m = at(0.5 * (ts[i] + ts[i + 1]));
            line.push_back(b.point.XYZ());
            double pieces = std::sqrt(offChord(m.point.XYZ(), a.point.XYZ(), b.point.XYZ()) / sagLimit);
            if (a.normal.SquareMagnitude() > 0 && b.normal.SquareMagnitude() > 0)
                pieces = std::max(pieces, a.normal.Angle(b.normal) / angle);
            if (!previous.empty()) {
                // A twisted cell strays from its straight isolines; cutting
                // it n by m ways divides that by n times m, so each
                // direction takes the root.
                gp_XYZ normal = (line[i + 1] - previous[i]) ^ (line[i] - previous[i + 1]);
                const double size = normal.Modulus();
                const double twist =
                    size > 0
                        ? 0.25 * std::fabs((line[i + 1] - line[i] - previous[i + 1] + previous[i]) * (normal / size))
                        : 0.0;
                pieces = std::max(pieces, std::sqrt(twist / twistLimit));
            }
            need[i] = std::max(need[i], pieces);
            length += a.point.Distance(m.point) + m.point.Distance(b.point);
            a = b;
        }
        longest = std::max(longest, length);
        previous = std::move(line);
    }
    double total = 0;
    for (double n : need) total += n;
    int pieces = int(std::ceil(total - 1e-9));
    if (p.MinSize > 0) pieces = std::min(pieces, int(std::ceil(longest / p.MinSize)));
    pieces = std::clamp(pieces, 1, kMaxPieces);

    std::vector<double> out;
    double before = 0;
    size_t i = 0;
    for (int k = 1; k < pieces; ++k) {
        const double level = total * k / pieces;
        while (i + 1 < need.size() && before + need[i] < level) before += need[i++];
        const double f = need[i] > 0 ? std::clamp((level - before) / need[i], 0.0, 1.0) : 0.5;
        out.push_back(ts[i] + f * (ts[i + 1] - ts[i]));
    }
    return out;
}

// `keep` of the values, picked evenly, the first and last among them.
std::vector<double> thinned(const std::vector<double>& values, std::size_t keep) {
    if (keep >= values.size()) return values;
    keep = std::max<std::size_t>(keep, 1);
    std::vector<double> out;
    out.reserve(keep);
    for (std::size_t k = 0; k < keep; ++k)
        out.push_back(values[keep == 1 ? 0 : k * (values.size() - 1) / (keep - 1)]);
    return out;
}

// Whether the surface is a plane in B-spline dress (as the NURBS copy
// makes of a plane): one bilinear span whose corners make a parallelogram,
// so that its parameters map onto space affinely. Its triangles meet any
// deflection and angle with no node inside the face.
bool affinePatch(const BRepAdaptor_Surface& s) {
    if (s.GetType() != GeomAbs_BSplineSurface) return false;
    const Handle(Geom_BSplineSurface) b = s.BSpline();
    if (b.IsNull() || b->UDegree() != 1 || b->VDegree() != 1 || b->NbUPoles() != 2 || b->NbVPoles() != 2 ||
        b->IsURational() || b->IsVRational())
        return false;
    const gp_XYZ p00 = b->Pole(1, 1).XYZ(), p10 = b->Pole(2, 1).XYZ(), p01 = b->Pole(1, 2).XYZ(),
                 p11 = b->Pole(2, 2).XYZ();
    const double size = std::max({(p10 - p00).Modulus(), (p01 - p00).Modulus(), p00.Modulus()});
    return size > 0 && (p11 - p10 - p01 + p00).Modulus() <= 1e-12 * size;
}

// Seeds a free-form face (B-spline, Bezier, revolution, extrusion) with a
// grid that meets the deflection and angle from the start, or with the
// most nodes a face may have when that would take more.
class CurvatureGridSplitter : public BRepMesh_NURBSRangeSplitter {
public:
    // Whether the last grid was thinned to the cap.
    bool capped() const { return capped_; }

    Handle(IMeshData::ListOfPnt2d) GenerateSurfaceNodes(const IMeshTools_Parameters& p) const override {
        const BRepAdaptor_Surface& s = *GetSurface();
        // Nothing bends: the grid would have no line inside the face.
        if (affinePatch(s)) {
            capped_ = false;
            return new IMeshData::ListOfPnt2d(new NCollection_IncAllocator);
        }
        std::vector<double> us = gridParameters(s, true, GetRangeU(), GetRangeV(), p);
        std::vector<double> vs = gridParameters(s, false, GetRangeV(), GetRangeU(), p);
        capped_ = us.size() * vs.size() > kMostGridNodes;
        if (capped_) {
            // Both directions lose the same share, so the cells keep their
            // shape.
            const double share = std::sqrt(double(kMostGridNodes) / (double(us.size()) * double(vs.size())));
            us = thinned(us, std::size_t(double(us.size()) * share));
            vs = thinned(vs, std::size_t(double(vs.size()) * share));
        }
        Handle(NCollection_IncAllocator) allocator = new NCollection_IncAllocator(IMeshData::MEMORY_BLOCK_SIZE_HUGE);
        Handle(IMeshData::ListOfPnt2d) nodes = new IMeshData::ListOfPnt2d(allocator);
        for (double u : us)
            for (double v : vs) nodes->Append(gp_Pnt2d(u, v));
        return nodes;
    }

private:
    mutable bool capped_ = false;
};

using GridInsertion =
    BRepMesh_DelaunayNodeInsertionMeshAlgo<CurvatureGridSplitter,
                                           BRepMesh_CustomDelaunayBaseMeshAlgo<BRepMesh_DelabellaBaseMeshAlgo>>;
using NodeInsertion =
    BRepMesh_NodeInsertionMeshAlgo<CurvatureGridSplitter,
                                   BRepMesh_CustomDelaunayBaseMeshAlgo<BRepMesh_DelabellaBaseMeshAlgo>>;

// One side of a face's boundary polygon in its parameters.
struct Side {
    gp_XY a, b;
};

// The polygons the face's classifier is built from: each wire's points in
// order, every edge's last point left out (the next edge starts there), the
// last point joined back to the first. Wires the classifier leaves out are
// kept as well: more sides only ever send more nodes to the classifier.
// Empty when a wire is too small to bound anything.
std::vector<Side> boundarySides(const IMeshData::IFaceHandle& face) {
    std::vector<Side> sides;
    for (int w = 0; w < face->WiresNb(); ++w) {
        const IMeshData::IWireHandle& wire = face->GetWire(w);
        std::vector<gp_XY> points;
        for (int e = 0; e < wire->EdgesNb(); ++e) {
            const IMeshData::IPCurveHandle& curve =
                wire->GetEdge(e)->GetPCurve(face.get(), wire->GetEdgeOrientation(e));
            const int n = curve->ParametersNb();
            if (curve->IsForward())
                for (int k = 0; k + 1 < n; ++k) points.push_back(curve->GetPoint(k).XY());
            else
                for (int k = n - 1; k > 0; --k) points.push_back(curve->GetPoint(k).XY());
        }
        if (points.size() < 3) return {};
        for (size_t k = 0; k < points.size(); ++k) sides.push_back({points[k], points[(k + 1) % points.size()]});
    }
    return sides;
}

// Which of the grid's nodes lie inside the face, as `inside` answers for
// each, asked for far fewer of them. The nodes of one parameter line u =
// const between two places where the boundary, widened by a margin well
// beyond the classifier's tolerance, comes near that line lie on one side
// of every boundary polygon and away from all of them, so they all get the
// answer of the first of them; nodes near the boundary are each asked.
template <class Inside>
std::vector<char> gridInside(const IMeshData::ListOfPnt2d& nodes, const std::vector<Side>& sides, double marginU,
                             double marginV, Inside&& inside) {
    std::vector<gp_XY> at;
    at.reserve(size_t(nodes.Extent()));
    for (IMeshData::ListOfPnt2d::Iterator it(nodes); it.More(); it.Next()) at.push_back(it.Value().XY());
    std::vector<char> in(at.size(), 0);
    // The nodes by parameter line, each line's in increasing v.
    std::vector<size_t> order(at.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return at[a].X() < at[b].X() || (at[a].X() == at[b].X() && at[a].Y() < at[b].Y());
    });
    std::vector<std::pair<double, double>> near;
    for (size_t first = 0; first < order.size();) {
        const double u = at[order[first]].X();
        size_t last = first;
        while (last < order.size() && at[order[last]].X() == u) ++last;
        // Where the widened boundary meets this line, merged.
        near.clear();
        for (const Side& side : sides) {
            if (u < std::min(side.a.X(), side.b.X()) - marginU || u > std::max(side.a.X(), side.b.X()) + marginU)
                continue;
            near.emplace_back(std::min(side.a.Y(), side.b.Y()) - marginV, std::max(side.a.Y(), side.b.Y()) + marginV);
        }
        std::sort(near.begin(), near.end());
        size_t merged = 0;
        for (size_t k = 0; k < near.size(); ++k) {
            if (merged > 0 && near[k].first <= near[merged - 1].second)
                near[merged - 1].second = std::max(near[merged - 1].second, near[k].second);
            else
                near[merged++] = near[k];
        }
        near.resize(merged);
        // Walk the line: a node inside a widened stretch is asked; one in a
        // gap between stretches takes the answer of the gap's first node.
        size_t stretch = 0;
        long gap = -1;
        char gapAnswer = 0;
        for (size_t k = first; k < last; ++k) {
            const size_t node = order[k];
            const double v = at[node].Y();
            while (stretch < near.size() && near[stretch].second < v) ++stretch;
            if (stretch < near.size() && near[stretch].first <= v) {
                in[node] = inside(node) ? 1 : 0;
                continue;
            }
            if (long(stretch) != gap) {
                gap = long(stretch);
                gapAnswer = inside(node) ? 1 : 0;
            }
            in[node] = gapAnswer;
        }
        first = last;
    }
    return in;
}

// The grid meets the deflection inside the face; a triangle between the
// boundary's nodes and the first grid row can still stray, so such
// triangles get their centre as a node, for a few passes.
class GridMeshAlgo : public GridInsertion {
public:
    // Whether every grid node is put to the classifier on its own (the
    // same nodes come out either way).
    explicit GridMeshAlgo(bool askEveryNode) : askEveryNode_(askEveryNode) {}

protected:
    // The boundary and the grid, as the base registers them, its nodes
    // inside the face found along the grid's parameter lines.
    Standard_Boolean initDataStructure() override {
        if (!IsPreProcessSurfaceNodes() || askEveryNode_) return GridInsertion::initDataStructure();
        if (!NodeInsertion::initDataStructure()) return Standard_False;
        const Handle(IMeshData::ListOfPnt2d) grid = getRangeSplitter().GenerateSurfaceNodes(getParameters());
        if (grid.IsNull() || grid->IsEmpty()) return Standard_True;
        const std::vector<Side> sides = boundarySides(getDFace());
        const auto [du, dv] = boundarySpan(sides);
        const std::pair<double, double>& tolerance = getRangeSplitter().GetToleranceUV();
        const Handle(BRepMesh_Classifier)& classifier = getClassifier();
        std::vector<gp_Pnt2d> points;
        points.reserve(size_t(grid->Extent()));
        for (IMeshData::ListOfPnt2d::Iterator it(*grid); it.More(); it.Next()) points.push_back(it.Value());
        auto inside = [&](size_t k) { return classifier->Perform(points[k]) == TopAbs_IN; };
        std::vector<char> in;
        // The margin: ten times the larger tolerance, taken relative to
        // each direction's span, so a tolerance measured in scaled
        // parameters is covered too.
        const double relative = std::max(tolerance.first / du, tolerance.second / dv);
        if (!sides.empty() && du > 0 && dv > 0 && std::isfinite(relative))
            in = gridInside(*grid, sides, 10 * relative * du + 1e-12 * du, 10 * relative * dv + 1e-12 * dv, inside);
        else
            for (size_t k = 0; k < points.size(); ++k) in.push_back(inside(k) ? 1 : 0);
        for (size_t k = 0; k < points.size(); ++k)
            if (in[k]) registerNode(getRangeSplitter().Point(points[k]), points[k], BRepMesh_Free, Standard_False);
        return Standard_True;
    }

    void postProcessMesh(BRepMesh_Delaun& mesher, const Message_ProgressRange& range) override {
        GridInsertion::postProcessMesh(mesher, range);
        // A thinned grid misses the deflection everywhere: refining it would
        // only bring back the nodes the cap took away.
        if (getRangeSplitter().capped()) return;
        // Each node goes into the finished mesh one by one, each costing a
        // search of the triangles around it: the passes together add at
        // most so many, spread evenly over what strays.
        int room = kMostCheckNodes;
        for (int pass = 0; pass < kCheckPasses && range.More() && room > 0; ++pass) {
            Handle(IMeshData::ListOfPnt2d) centres = strayingCentres();
            if (centres->Extent() > room) centres = evenlyKept(centres, room);
            room -= centres->Extent();
            if (centres->IsEmpty() || !insertNodes(centres, mesher, Message_ProgressRange())) break;
        }
    }

private:
    bool askEveryNode_ = false;

    // The boundary's extent in u and v (with the face's parameter range:
    // the larger of the two), so margins scale with the face.
    std::pair<double, double> boundarySpan(const std::vector<Side>& sides) const {
        const std::pair<double, double>& ru = getRangeSplitter().GetRangeU();
        const std::pair<double, double>& rv = getRangeSplitter().GetRangeV();
        double u0 = ru.first, u1 = ru.second, v0 = rv.first, v1 = rv.second;
        for (const Side& side : sides)
            for (const gp_XY& p : {side.a, side.b}) {
                u0 = std::min(u0, p.X());
                u1 = std::max(u1, p.X());
                v0 = std::min(v0, p.Y());
                v1 = std::max(v1, p.Y());
            }
        return {u1 - u0, v1 - v0};
    }

    static constexpr int kCheckPasses = 3;
    static constexpr int kMostCheckNodes = 10'000;

    // `keep` of the nodes, picked evenly through the list.
    Handle(IMeshData::ListOfPnt2d) evenlyKept(const Handle(IMeshData::ListOfPnt2d)& nodes, int keep) {
        Handle(IMeshData::ListOfPnt2d) out = new IMeshData::ListOfPnt2d(getAllocator());
        const long long count = nodes->Extent();
        long long k = 0, taken = 0;
        for (IMeshData::ListOfPnt2d::Iterator it(*nodes); it.More(); it.Next(), ++k)
            if (taken < keep && k * keep >= taken * count) {
                out->Append(it.Value());
                ++taken;
            }
        return out;
    }

    // Whether the surface at uv lies further than the deflection from the
    // plane (or line) the mesh has there; a middle that maps far from the
    // mesh's own middle is not measured.
    bool strays(const gp_XY& uv, const gp_XYZ& middle, const gp_XYZ& from, const gp_XYZ& direction, double size,
                bool plane) {
        const gp_XYZ onSurface = getRangeSplitter().Point(gp_Pnt2d(uv)).XYZ();
        if ((onSurface - middle).Modulus() > size) return false;
        const double length = direction.Modulus();
        if (length < 1e-12) return false;
        const double off = plane ? std::fabs((onSurface - from) * direction) / length
                                 : ((onSurface - from) ^ direction).Modulus() / length;
        return off > getParameters().DeflectionInterior;
    }

    // The middles of the triangles and inner links that stray.
    Handle(IMeshData::ListOfPnt2d) strayingCentres() {
        Handle(IMeshData::ListOfPnt2d) out = new IMeshData::ListOfPnt2d(getAllocator());
        const double smallest = 2 * getParameters().MinSize;
        const Handle(BRepMesh_DataStructureOfDelaun)& structure = getStructure();
        std::unordered_set<int> seenLinks;
        std::unordered_map<int, bool> singular;  // by node
        auto isSingular = [&](int node, const gp_XY& uv) {
            auto [at, fresh] = singular.try_emplace(node, false);
            if (fresh)
                at->second = sampleAt(*getRangeSplitter().GetSurface(), uv.X(), uv.Y()).normal.SquareMagnitude() == 0;
            return at->second;
        };
        for (IMeshData::IteratorOfMapOfInteger it(structure->ElementsOfDomain()); it.More(); it.Next()) {
            const BRepMesh_Triangle& triangle = structure->GetElement(it.Key());
            if (triangle.Movability() == BRepMesh_Deleted) continue;
            int nodes[3];
            structure->ElementNodes(triangle, nodes);
            gp_XY uv[3];
            gp_XYZ p[3];
            for (int k = 0; k < 3; ++k) {
                const BRepMesh_Vertex& v = structure->GetNode(nodes[k]);
                uv[k] = getRangeSplitter().Scale(v.Coord(), false).XY();
                p[k] = getNodesMap()->Value(v.Location3d()).XYZ();
            }
            const double longest =
                std::max({(p[1] - p[0]).Modulus(), (p[2] - p[1]).Modulus(), (p[0] - p[2]).Modulus()});
            // Around a singular point (a sphere's pole) the parameters'
            // middles lie elsewhere on the surface: no measure there.
            if (longest < smallest || isSingular(nodes[0], uv[0]) || isSingular(nodes[1], uv[1]) ||
                isSingular(nodes[2], uv[2]))
                continue;
            const gp_XY centre = (uv[0] + uv[1] + uv[2]) / 3;
            if (strays(centre, (p[0] + p[1] + p[2]) / 3, p[0], (p[1] - p[0]) ^ (p[2] - p[0]), longest, true)) {
                out->Append(gp_Pnt2d(centre));
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                const int link = triangle.myEdges[k];
                if (!seenLinks.insert(link).second || structure->GetLink(link).Movability() == BRepMesh_Frontier)
                    continue;
                const BRepMesh_Edge& edge = structure->GetLink(link);
                int a = -1, b = -1;
                for (int j = 0; j < 3; ++j) {
                    if (nodes[j] == edge.FirstNode()) a = j;
                    if (nodes[j] == edge.LastNode()) b = j;
                }
                if (a < 0 || b < 0) continue;
                const double length = (p[b] - p[a]).Modulus();
                if (length < smallest) continue;
                const gp_XY middle = (uv[a] + uv[b]) / 2;
                if (strays(middle, (p[a] + p[b]) / 2, p[a], p[b] - p[a], length, false)) out->Append(gp_Pnt2d(middle));
            }
        }
        return out;
    }
};

// Delabella's sweep for every face (the default 2-D triangulation grows
// quadratically on flat faces with many holes), the curvature grid for
// free-form ones.
class MeshAlgoFactory : public IMeshTools_MeshAlgoFactory {
public:
    explicit MeshAlgoFactory(GridNodes nodes) : nodes_(nodes) {}

    Handle(IMeshTools_MeshAlgo) GetAlgo(const GeomAbs_SurfaceType type, const IMeshTools_Parameters& p) const override {
        if (type == GeomAbs_BSplineSurface || type == GeomAbs_BezierSurface || type == GeomAbs_SurfaceOfRevolution ||
            type == GeomAbs_SurfaceOfExtrusion) {
            // The grid goes into Delabella's sweep with the boundary, rather
            // than into the finished mesh node by node.
            Handle(GridMeshAlgo) algo = new GridMeshAlgo(nodes_ == GridNodes::EachAsked);
            algo->SetPreProcessSurfaceNodes(true);
            return algo;
        }
        return delabella_->GetAlgo(type, p);
    }

private:
    GridNodes nodes_;
    Handle(BRepMesh_DelabellaMeshAlgoFactory) delabella_ = new BRepMesh_DelabellaMeshAlgoFactory;
};

// The faces meshed side by side on the engine's pool, each under a guard
// of its own wherever the pool puts it when the caller runs under one.
// Faces are meshed independently, so the order changes nothing in the
// result. A face whose mesher throws is marked failed, as OpenCASCADE
// marks it.
class PooledFaceDiscret : public IMeshTools_ModelAlgo {
public:
    PooledFaceDiscret(const Handle(IMeshTools_MeshAlgoFactory)& factory, bool inParallel)
        : factory_(factory), inParallel_(inParallel) {}

protected:
    Standard_Boolean performInternal(const Handle(IMeshData_Model)& model, const IMeshTools_Parameters& params,
                                     const Message_ProgressRange& range) override {
        const int count = model->FacesNb();
        Message_ProgressScope scope(range, "Meshing faces", std::max(count, 1));
        std::vector<Message_ProgressRange> ranges;
        ranges.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) ranges.push_back(scope.Next());
        // Under guards of ours a face keeps its own work on its thread:
        // OpenCASCADE's pool takes work only from the thread that opened it
        // (runOpenCascadeParallel), not from the threads the faces go to.
        const bool guarded = threadIsGuarded();
        IMeshTools_Parameters faceParams = params;
        if (guarded) faceParams.InParallel = false;
        const bool sideways = inParallel_ && count >= 2;
        auto meshFace = [&](int i) {
            const IMeshData::IFaceHandle& face = model->GetFace(i);
            if (face->IsSet(IMeshData_Failure) || face->IsSet(IMeshData_Reused)) return;
            try {
                const Handle(IMeshTools_MeshAlgo) algo = factory_->GetAlgo(face->GetSurface()->GetType(), faceParams);
                if (algo.IsNull()) {
                    face->SetStatus(IMeshData_Failure);
                } else if (!ranges[std::size_t(i)].More()) {
                    face->SetStatus(IMeshData_UserBreak);
                } else {
                    algo->Perform(face, faceParams, ranges[std::size_t(i)]);
                }
            } catch (const Standard_Failure&) {
                face->SetStatus(IMeshData_Failure);
            }
        };
        if (!sideways) {
            for (int i = 0; i < count; ++i) meshFace(i);
            return scope.More();
        }
        sideBySide(std::size_t(count), [&](std::size_t i) { meshFace(int(i)); }, guarded);
        return scope.More();
    }

private:
    Handle(IMeshTools_MeshAlgoFactory) factory_;
    bool inParallel_;
};

}  // namespace

Handle(IMeshTools_Context) meshContext(GridNodes nodes, bool facesInParallel) {
    Handle(IMeshTools_Context) context = new BRepMesh_Context(IMeshTools_MeshAlgoType_Delabella);
    context->SetFaceDiscret(new PooledFaceDiscret(new MeshAlgoFactory(nodes), facesInParallel));
    return context;
}

}  // namespace gw::kernel
