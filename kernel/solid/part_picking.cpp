// Turning a user's reference to an edge or face (its index in the brep the
// shape came from, or a point near it) into the part of the shape, and the
// measures the measure command reports.
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ListOfShape.hxx>
#include <TopoDS.hxx>

#include <cmath>

#include "kernel/solid/occ.h"
#include "kernel/solid/volume.h"

namespace gw::kernel {

namespace {

// Finds the parts of a shape that references name, and measures whole shapes. resolveEdges and
// resolveFaces hand the shape's stored part list to resolve, which looks an index up in that list
// and settles a point by asking distanceTo about each candidate. An indexed part must still be in
// the shape, and a reference that cannot be met throws. Results keep the order first asked for,
// without repeats. measure and volumeOf take the shape as a whole and return early for a null one.
template <class Part>
std::vector<Part> resolve(const Shape& shape, const std::vector<PartRef>& refs, TopAbs_ShapeEnum kind,
                          const char* word, const std::vector<Part>& list) {
    const TopoDS_Shape& s = occShape(shape);
    TopTools_IndexedMapOfShape parts;
    if (!s.IsNull()) TopExp::MapShapes(s, kind, parts);
    auto usable = [&](const TopoDS_Shape& p) {
        return kind != TopAbs_EDGE || !BRep_Tool::Degenerated(TopoDS::Edge(p));
    };
    // A seam is where a closed face meets itself (the line down a
    // cylinder's side): no edge a user sees. A point on the rim of a
    // cylinder lies as near its seam as its rim, so a seam is picked only
    // when the shape has no other edge at all.
    TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
    bool seamsKnown = false;
    auto seam = [&](const TopoDS_Shape& p) {
        if (kind != TopAbs_EDGE) return false;
        if (!seamsKnown) {
            // Built at the first question about a seam and kept for the remaining references, so
            // lookups by index and lookups of faces never pay for it.
            TopExp::MapShapesAndAncestors(s, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
            seamsKnown = true;
        }
        const int at = edgeFaces.FindIndex(p);
        if (at == 0) return false;
        for (const TopoDS_Shape& f : edgeFaces(at))
            if (BRep_Tool::IsClosed(TopoDS::Edge(p), TopoDS::Face(f))) return true;
        return false;
    };
    std::vector<Part> out;
    TopTools_IndexedMapOfShape taken;
    for (const PartRef& ref : refs) {
        Part part;
        if (ref.index >= 0) {
            const std::string name = std::string(word) + " " + std::to_string(ref.index);
            if (size_t(ref.index) >= list.size() || list[size_t(ref.index)].IsNull()) throw Error("no " + name);
            part = list[size_t(ref.index)];
            if (!parts.Contains(part)) throw Error("the " + name + " was lost converting the object");
        } else {
            double best = 0;
            bool found = false;
            if (ref.byPoint)
                for (const bool seams : {false, true}) {
                    // Ordinary edges are tried first, seams only when that pass finds none. On a
                    // capped cylinder the two rims fill the first pass and the seam's distance is
                    // never taken. Faces never count as seams, so the first pass covers them all.
                    for (int i = 1; i <= parts.Extent(); ++i) {
                        if (!usable(parts(i)) || seam(parts(i)) != seams) continue;
                        const double d = distanceTo(parts(i), ref.point);
                        // The first candidate is taken whatever its distance; after that only a
                        // strictly nearer one replaces it, so a tie keeps the part that comes
                        // earlier in the map.
                        if (!found || d < best) {
                            best = d;
                            part = static_cast<const Part&>(parts(i));
                            found = true;
                        }
                    }
                    if (found) break;
                }
            if (!found) throw Error(std::string("no ") + word + " near the picked point");
        }
        // Add returns the part's index, new or old. With two parts held, a new one gets 3, which
        // is above out.size(), and is kept; a repeat gets 1 or 2 and is dropped. This relies on
        // taken and out growing together.
        if (taken.Add(part) > int(out.size())) out.push_back(part);
    }
    return out;
}

}  // namespace

double distanceTo(const TopoDS_Shape& shape, const Point3& point) {
    try {
        const TopoDS_Vertex v = BRepBuilderAPI_MakeVertex(toPnt(point));
        BRepExtrema_DistShapeShape dist(v, shape);
        if (dist.IsDone() && dist.NbSolution() > 0) return dist.Value();
    } catch (const Standard_Failure&) {
    }
    // Far beyond any real distance, so a part that cannot be measured loses to one that can and
    // the search goes on.
    return 1e300;
}

std::vector<TopoDS_Edge> resolveEdges(const Shape& shape, const std::vector<PartRef>& refs) {
    // No references means every edge but the degenerated ones, seams included. resolveFaces has no
    // such case: empty refs give it an empty list.
    if (refs.empty()) {
        std::vector<TopoDS_Edge> all;
        TopTools_IndexedMapOfShape edges;
        if (!shape.empty()) TopExp::MapShapes(occShape(shape), TopAbs_EDGE, edges);
        for (int i = 1; i <= edges.Extent(); ++i)
            if (!BRep_Tool::Degenerated(TopoDS::Edge(edges(i)))) all.push_back(TopoDS::Edge(edges(i)));
        return all;
    }
    static const std::vector<TopoDS_Edge> none;
    return resolve<TopoDS_Edge>(shape, refs, TopAbs_EDGE, "edge", shape.impl ? shape.impl->edges : none);
}

std::vector<TopoDS_Face> resolveFaces(const Shape& shape, const std::vector<PartRef>& refs) {
    static const std::vector<TopoDS_Face> none;
    return resolve<TopoDS_Face>(shape, refs, TopAbs_FACE, "face", shape.impl ? shape.impl->faces : none);
}

Measure measure(const Shape& shape) {
    return atBoundary("measuring", [&] {
        Measure m;
        const TopoDS_Shape& s = occShape(shape);
        if (s.IsNull()) return m;
        m.valid = BRepCheck_Analyzer(s, true).IsValid();
        TopTools_IndexedMapOfShape faces;
        TopExp::MapShapes(s, TopAbs_FACE, faces);
        m.faces = faces.Extent();
        TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
        // A face is listed once for each time it uses the edge, so a seam lists its face twice.
        // That is why faces are made distinct before they are counted below.
        TopExp::MapShapesAndAncestors(s, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
        TopTools_IndexedMapOfShape edges;
        TopExp::MapShapes(s, TopAbs_EDGE, edges);
        for (int i = 1; i <= edges.Extent(); ++i) {
            const TopoDS_Edge& edge = TopoDS::Edge(edges(i));
            if (BRep_Tool::Degenerated(edge)) continue;
            ++m.edges;
            const int at = edgeFaces.FindIndex(edge);
            if (at == 0) continue;
            TopTools_IndexedMapOfShape distinct;
            for (const TopoDS_Shape& f : edgeFaces(at)) distinct.Add(f);
            // A naked edge borders just one face and is not that face's seam. A capped cylinder
            // has 3 edges and none naked, as each rim has two faces; without the caps both rims
            // are naked. An edge with no face at all counts in edges but not here.
            if (distinct.Extent() == 1 && !BRep_Tool::IsClosed(edge, TopoDS::Face(distinct(1)))) ++m.nakedEdges;
        }
        for (TopExp_Explorer e(s, TopAbs_SOLID); e.More(); e.Next()) ++m.solids;
        m.closed = m.solids > 0 && m.nakedEdges == 0;
        GProp_GProps area;
        BRepGProp::SurfaceProperties(s, area, 1e-7, false);
        m.area = area.Mass();
        if (m.solids > 0) {
            GProp_GProps volume;
            BRepGProp::VolumeProperties(s, volume, 1e-7, false, false);
            // A solid whose faces point inwards integrates to a negative volume, hence the
            // absolute value.
            m.volume = std::fabs(volume.Mass());
        }
        return m;
    });
}

double volumeOf(const Shape& shape, double relativeTolerance) {
    return atBoundary("measuring", [&] {
        const TopoDS_Shape& s = occShape(shape);
        if (s.IsNull() || !TopExp_Explorer(s, TopAbs_SOLID).More()) return 0.0;
        GProp_GProps volume;
        BRepGProp::VolumeProperties(s, volume, relativeTolerance, false, false);
        return std::fabs(volume.Mass());
    });
}

}  // namespace gw::kernel
