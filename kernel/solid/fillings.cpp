// Surfaces filled into curves: a network, whose first closed chain of
// curves bounds it and whose other curves shape its inside, and a patch
// filling one closed boundary through optional guides. Both are plate
// fillings, checked and healed but left as faces.
#include <BRepAdaptor_Curve.hxx>
#include <BRep_Tool.hxx>
#include <ShapeAnalysis_FreeBounds.hxx>
#include <TopExp.hxx>
#include <TopTools_HSequenceOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include <algorithm>

#include "kernel/solid/occ_surfaces.h"

namespace gw::kernel {

namespace {

// Curves of a network may be one edge or a joined curve of several; the
// several come in the order they run.
std::vector<TopoDS_Edge> networkEdges(const Shape& curve) {
    // The indexed map holds each distinct edge once and counts from 1. A lone edge is returned as
    // it is, and only several edges go through a wire to be put in running order.
    TopTools_IndexedMapOfShape edges;
    TopExp::MapShapes(occShape(curve), TopAbs_EDGE, edges);
    if (edges.Extent() == 1) return {TopoDS::Edge(edges(1))};
    return orderedEdges(wireOf(curve, "curve"));
}

struct Ends {
    gp_Pnt start, end;
};

// The ends follow the curve's parameter range, not the edge's orientation in a wire, so code that
// uses them must accept either end as the joining one.
Ends endsOf(const TopoDS_Edge& edge) {
    BRepAdaptor_Curve c(edge);
    return {c.Value(c.FirstParameter()), c.Value(c.LastParameter())};
}

}  // namespace

// Grows a chain from each curve in turn and returns the first one that closes. At a junction the
// lowest-numbered unused curve is taken without backtracking, so input order can decide which
// curves bound the surface.
Network sortNetwork(const std::vector<TopoDS_Edge>& edges) {
    const size_t n = edges.size();
    std::vector<Ends> ends;
    double longest = 0;
    for (const TopoDS_Edge& e : edges) {
        ends.push_back(endsOf(e));
        longest = std::max(longest, ends.back().start.Distance(ends.back().end));
    }
    // Scales with the longest straight distance between a curve's two ends: 50 gives 0.05, while
    // anything under 10 falls back to the floor of 0.01. A closed curve adds nothing here.
    const double tolerance = std::max(0.001 * longest, 0.01);
    auto near = [&](const gp_Pnt& a, const gp_Pnt& b) { return a.Distance(b) <= tolerance; };
    for (size_t first = 0; first < n; ++first) {
        std::vector<size_t> chain{first};
        std::vector<bool> used(n, false);
        used[first] = true;
        gp_Pnt free = ends[first].end;
        bool closed = false;
        // Closure is tested before a curve is added, so the last step is needed for the test
        // alone: with four curves, steps 0 to 2 add the other three and step 3 finds the chain
        // closed.
        for (size_t step = 0; step < n && !closed; ++step) {
            // Two curves that meet at both ends do not count as a boundary; the chain must hold
            // three before its return to the start is accepted.
            if (chain.size() >= 3 && near(free, ends[first].start)) {
                closed = true;
                break;
            }
            size_t next = n;
            for (size_t c = 0; c < n && next == n; ++c)
                if (c != chain.back() && !used[c] && (near(ends[c].start, free) || near(ends[c].end, free))) next = c;
            if (next == n) break;
            chain.push_back(next);
            used[next] = true;
            // The chain may run through a curve backwards, so the free end becomes whichever end
            // did not join. If both ends are near, the start counts as joined.
            free = near(ends[next].start, free) ? ends[next].end : ends[next].start;
        }
        // A chain that stops short is dropped whole, and the next start begins with every curve
        // unused again.
        if (!closed) continue;
        Network network;
        // Chain order is kept, but edges the chain ran through backwards are not reversed.
        for (size_t i : chain) network.boundary.push_back(edges[i]);
        for (size_t i = 0; i < n; ++i)
            if (!used[i]) network.inner.push_back(edges[i]);
        return network;
    }
    throw Error("the outer curves must meet end to end and form a closed boundary");
}

Shape network(const std::vector<Shape>& curves) {
    return atBoundary("network surface", [&] {
        std::vector<TopoDS_Edge> edges;
        for (const Shape& curve : curves) {
            if (!curve.isCurve()) throw Error("the network takes curves only");
            for (const TopoDS_Edge& e : networkEdges(curve)) edges.push_back(e);
        }
        // Edges are counted, not inputs, so one joined curve of three edges is enough.
        if (edges.size() <= 2) throw Error("a network needs at least three curves");
        const Network sorted = sortNetwork(edges);
        const TopoDS_Face face = fill(sorted.boundary, sorted.inner, {});
        return wrap(checked(face, "the network surface", true));
    });
}

Shape patch(const std::vector<Shape>& boundary, const std::vector<Shape>& guides) {
    return atBoundary("patch", [&] {
        Handle(TopTools_HSequenceOfShape) loose = new TopTools_HSequenceOfShape;
        for (const Shape& curve : boundary)
            for (const TopoDS_Edge& e : edgesOf(curve)) loose->Append(e);
        if (loose->IsEmpty()) throw Error("a patch needs boundary curves");
        Handle(TopTools_HSequenceOfShape) wires;
        // With sharing off, edges are joined where their ends lie within 0.01, even if they have
        // no common vertex.
        ShapeAnalysis_FreeBounds::ConnectEdgesToWires(loose, 0.01, false, wires);
        // A gap or a second loop leaves more than one wire and is refused here.
        if (wires.IsNull() || wires->Length() != 1) throw Error("the boundary curves must join into one closed loop");
        const TopoDS_Wire loop = TopoDS::Wire(wires->Value(1));
        if (!loop.Closed() && !BRep_Tool::IsClosed(loop))
            throw Error("the boundary curves must join into one closed loop");
        std::vector<TopoDS_Edge> guideEdges;
        std::vector<Point3> points;
        for (const Shape& guide : guides) {
            if (guide.empty()) continue;
            if (occShape(guide).ShapeType() == TopAbs_VERTEX)
                points.push_back(toPoint(BRep_Tool::Pnt(TopoDS::Vertex(occShape(guide)))));
            else
                for (const TopoDS_Edge& e : edgesOf(guide)) guideEdges.push_back(e);
        }
        // Only an unguided loop may become a flat face, since guides could lie off its plane. A
        // null face means the loop is not planar, and the plate filling below takes over.
        if (guideEdges.empty() && points.empty()) {
            const TopoDS_Face flat = planarFace(loop);
            if (!flat.IsNull()) return wrap(checked(flat, "the patch", true));
        }
        const TopoDS_Face face = fill(orderedEdges(loop), guideEdges, points);
        return wrap(checked(face, "the patch", true));
    });
}

}  // namespace gw::kernel
