// Converting a shape's geometry to B-splines with the curves on its faces
// worked out side by side.
//
// Most of a conversion's time goes into one step per edge and face: the
// edge's curve projected onto the face's new B-spline surface (whose
// parameters no longer follow the old surface's) and the projection's
// distance from the edge measured. Each such pair depends only on the old
// edge and face and on the new edge curve and surface, so the pairs are
// worked out in parallel first, each on a private modification and a
// private stand-in edge; then OpenCASCADE's own conversion runs as before
// and takes each pair's result from that table instead of working it out
// again. The new edge and surface a pair needs come from a first, quick
// pass of the same conversion that leaves the face curves as they were.
// Seam and degenerate edges, whose two uses on a face are worked out
// together, and any pair whose work failed are left to the conversion
// itself, one after another as before. The result is the one the serial
// conversion gives, bit for bit.
#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepTools.hxx>
#include <BRepTools_Modifier.hxx>
#include <BRepTools_NurbsConvertModification.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <NCollection_DataMap.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_ShapeMapHasher.hxx>
#include <TopoDS.hxx>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <vector>

#include "kernel/base/crash_guard.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

// The first pass: new surfaces, edge curves and vertex parameters, the
// face curves left as they are.
class KeepFaceCurves : public BRepTools_NurbsConvertModification {
public:
    Standard_Boolean NewCurve2d(const TopoDS_Edge&, const TopoDS_Face&, const TopoDS_Edge&, const TopoDS_Face&,
                                Handle(Geom2d_Curve)&, Standard_Real&) override {
        return Standard_False;
    }
};

// One edge's curve on one face, as the conversion would make it; tolerance
// is what it reports for the edge, at least the old edge's tolerance.
struct FaceCurve {
    Handle(Geom2d_Curve) curve;
    double tolerance = 0;
    bool made = false;
};

using EdgeCurves = NCollection_DataMap<TopoDS_Shape, FaceCurve, TopTools_ShapeMapHasher>;

// The conversion, with the face curves from the table where it has them.
class TabledFaceCurves : public BRepTools_NurbsConvertModification {
public:
    TopTools_IndexedMapOfShape faces;
    std::vector<EdgeCurves> curves;  // per face, by edge

    Standard_Boolean NewCurve2d(const TopoDS_Edge& edge, const TopoDS_Face& face, const TopoDS_Edge& newEdge,
                                const TopoDS_Face& newFace, Handle(Geom2d_Curve)& curve,
                                Standard_Real& tolerance) override {
        const int f = faces.FindIndex(face);
        const FaceCurve* made = f > 0 ? curves[size_t(f - 1)].Seek(edge) : nullptr;
        if (made == nullptr || !made->made)
            return BRepTools_NurbsConvertModification::NewCurve2d(edge, face, newEdge, newFace, curve, tolerance);
        // What the conversion does with a projection it has just made: the
        // new edge's tolerance raised to cover it, and the edge noted for
        // the vertex tolerances when that goes beyond the old edge's.
        tolerance = BRep_Tool::Tolerance(edge);
        curve = made->curve;
        const double current = BRep_Tool::Tolerance(newEdge);
        const double reach = std::max(made->tolerance, current);
        if (made->tolerance > current) BRep_Builder().UpdateEdge(newEdge, reach);
        if (reach > tolerance) {
            tolerance = reach;
            // The list the vertex step reads has no setter of its own.
            const_cast<TopTools_ListOfShape&>(GetUpdatedEdges()).Append(newEdge);
        }
        return Standard_True;
    }
};

// OpenCASCADE's conversion (with its vertex tolerance step) run with the
// modification given.
class ConversionWith : public BRepBuilderAPI_NurbsConvert {
public:
    explicit ConversionWith(const Handle(BRepTools_NurbsConvertModification)& modification) {
        myModification = modification;
    }
};

struct Pair {
    int face;  // 1-based in the face map
    TopoDS_Edge edge;
};

}  // namespace

TopoDS_Shape nurbsConverted(const TopoDS_Shape& shape) {
    Handle(TabledFaceCurves) tabled = new TabledFaceCurves;
    TopExp::MapShapes(shape, TopAbs_FACE, tabled->faces);
    tabled->curves.resize(size_t(tabled->faces.Extent()));
    std::vector<Pair> pairs;
    for (int f = 1; f <= tabled->faces.Extent(); ++f) {
        const TopoDS_Face& face = TopoDS::Face(tabled->faces(f));
        for (TopExp_Explorer e(face, TopAbs_EDGE); e.More(); e.Next()) {
            const TopoDS_Edge& edge = TopoDS::Edge(e.Current());
            if (BRep_Tool::Degenerated(edge) || BRepTools::IsReallyClosed(edge, face)) continue;
            if (!tabled->curves[size_t(f - 1)].Bind(edge, FaceCurve{})) continue;
            pairs.push_back({f, edge});
        }
    }
    // Too few pairs to be worth a first pass.
    if (pairs.size() >= 64) {
        Handle(KeepFaceCurves) keep = new KeepFaceCurves;
        BRepTools_Modifier first(shape, keep);
        if (first.IsDone()) {
            auto work = [&](size_t k) {
                const Pair& pair = pairs[k];
                const TopoDS_Face& face = TopoDS::Face(tabled->faces(pair.face));
                const TopoDS_Shape& newFace = first.ModifiedShape(face);
                const TopoDS_Shape& newEdge = first.ModifiedShape(pair.edge);
                if (newFace.IsNull() || newFace.IsSame(face) || newEdge.IsNull()) return;
                TopLoc_Location location;
                double from = 0, to = 0;
                const Handle(Geom_Curve) curve = BRep_Tool::Curve(TopoDS::Edge(newEdge), location, from, to);
                if (curve.IsNull()) return;
                // A stand-in for the new edge: its curve and range, with the
                // tolerance the conversion starts it with.
                TopoDS_Edge standIn;
                BRep_Builder builder;
                builder.MakeEdge(standIn, curve, location, BRep_Tool::Tolerance(pair.edge));
                builder.Range(standIn, from, to);
                BRepTools_NurbsConvertModification own;
                Handle(Geom2d_Curve) made;
                double tolerance = 0;
                if (!own.NewCurve2d(pair.edge, face, standIn, TopoDS::Face(newFace), made, tolerance)) return;
                FaceCurve& slot = *tabled->curves[size_t(pair.face - 1)].ChangeSeek(pair.edge);
                slot.curve = made;
                slot.tolerance = tolerance;
                slot.made = true;
            };
            // Each pair's own guard: a pair that faults or fails is simply
            // left to the conversion, which meets it again on the guarded
            // thread. Isolated so that a thread waiting here takes no
            // unrelated task that might want the conversion's guard.
            tbb::this_task_arena::isolate([&] {
                tbb::parallel_for(size_t(0), pairs.size(), [&](size_t k) {
                    try {
                        runCrashGuarded([&] { work(k); });
                    } catch (...) {
                        FaceCurve& slot = *tabled->curves[size_t(pairs[k].face - 1)].ChangeSeek(pairs[k].edge);
                        slot = FaceCurve{};
                    }
                });
            });
        }
    }
    ConversionWith conversion(tabled);
    conversion.Perform(shape, true);
    if (!conversion.IsDone()) return TopoDS_Shape();
    return conversion.Shape();
}

}  // namespace gw::kernel
