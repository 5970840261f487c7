// Union, difference and intersection of solids, and the union whose seam is
// rounded with a fillet.
#include <BRepAdaptor_Curve.hxx>
#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepClass3d_SolidClassifier.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRep_Tool.hxx>
#include <GeomAPI_ProjectPointOnSurf.hxx>
#include <Message_Report.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>

#include <ctime>
#include <sstream>

#include "kernel/base/crash_guard.h"
#include "kernel/solid/occ.h"
#include "kernel/solid/bounded_boolean.h"
#include "kernel/solid/occ_rounding.h"

namespace gw::kernel {

// Empty shapes are left out, so the list can be shorter than the vector it came from, and the
// order of the rest is kept.
TopTools_ListOfShape listOf(const std::vector<Shape>& shapes) {
    TopTools_ListOfShape list;
    for (const Shape& s : shapes)
        if (!s.empty()) list.Append(occShape(s));
    return list;
}

namespace {

// The processor time the calling thread has spent.
std::chrono::nanoseconds threadTime() {
    timespec t{};
    // This clock counts just the calling thread, so two readings can be compared only when both
    // were taken on the same thread.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Stops a build past a time of day, or once the thread it runs on has
// spent its processor time. Made on the thread that runs the build.
class WorkBound : public Message_ProgressIndicator {
public:
    // Zero or negative work puts the end at the largest duration, which is never reached.
    // Otherwise the end is counted from what this thread has already spent: with 2 s spent and 500
    // ms of work, the bound falls at 2.5 s.
    WorkBound(SteadyTime until, std::chrono::milliseconds work)
        : until_(until), workEnd_(work.count() > 0 ? threadTime() + work : std::chrono::nanoseconds::max()) {}
    bool passed() const { return std::chrono::steady_clock::now() > until_ || threadTime() > workEnd_; }

protected:
    // OpenCASCADE polls this during the build and gives up once it returns true, so a build stops
    // at its next poll rather than at the exact moment.
    Standard_Boolean UserBreak() override { return passed(); }
    void Show(const Message_ProgressScope&, const Standard_Boolean) override {}

private:
    SteadyTime until_;
    std::chrono::nanoseconds workEnd_;
};

// runBoolean, stopped past until or past work of processor time on its
// thread: Error "the <name> took too long and was stopped".
TopoDS_Shape runBooleanUntil(BRepAlgoAPI_BooleanOperation& op, const TopTools_ListOfShape& arguments,
                             const TopTools_ListOfShape& tools, const char* name, SteadyTime until,
                             std::chrono::milliseconds work = std::chrono::milliseconds{0}) {
    // Work that reaches here unguarded (a model command rather than a
    // recipe op) runs under a guard of its own, so that a fault on this
    // thread becomes an error of the command.
    if (!threadIsGuarded()) {
        // Declared outside the lambda so that the shape outlives the guarded call. The inner call
        // finds the thread guarded and goes straight on to the build.
        TopoDS_Shape result;
        runCrashGuarded([&] { result = runBooleanUntil(op, arguments, tools, name, until, work); });
        return result;
    }
    op.SetArguments(arguments);
    op.SetTools(tools);
    // Widens the tolerance of the intersection tests, so parts that miss each other by about this
    // much still count as touching.
    op.SetFuzzyValue(0.00001);
    // The build spreads over OpenCASCADE's pool, where a fault becomes the
    // build's failure (runOpenCascadeParallel), unless it is bounded by its
    // own thread's processor time, which the pool's threads would not count.
    const bool parallel = work.count() <= 0;
    op.SetRunParallel(parallel);
    // Keeps the build from changing the arguments, whose geometry and topology may be shared with
    // shapes the caller still holds.
    op.SetNonDestructive(true);
    testFaultPoint("boolean build");
    const auto build = [&] {
        if (until == SteadyTime::max() && work.count() <= 0) {
            op.Build();
        } else {
            // The bound is made inside the lambda because its constructor reads the thread's
            // clock. With a work limit set, the lambda is called directly below, on this same
            // thread.
            Handle(WorkBound) bound = new WorkBound(until, work);
            op.Build(Message_ProgressIndicator::Start(bound));
            // Asked before the general failure test, so a stopped build is reported as slow and
            // not as failed. A build that finishes just after the bound is refused as well.
            if (bound->passed()) throw Error(std::string("the ") + name + " took too long and was stopped");
        }
    };
    if (parallel) runOpenCascadeParallel("boolean pool", build);
    else build();
    // A build can count as done and still have recorded failures, so the report is looked at too.
    if (!op.IsDone() || op.GetReport()->GetAlerts(Message_Fail).Size() > 0)
        throw Error(std::string("the ") + name + " failed (do the objects overlap?)");
    return op.Shape();
}

}  // namespace

TopoDS_Shape runBoolean(BRepAlgoAPI_BooleanOperation& op, const TopTools_ListOfShape& arguments,
                        const TopTools_ListOfShape& tools, const char* name) {
    return runBooleanUntil(op, arguments, tools, name, SteadyTime::max());
}

// The unit normal of the face at the surface point nearest to the given one, pointing out of the
// solid the face bounds. On false, normal may already hold an unusable value, so callers must test
// the result first.
bool faceNormal(const TopoDS_Face& face, const gp_Pnt& point, gp_Vec& normal) {
    const Handle(Geom_Surface) surface = BRep_Tool::Surface(face);
    if (surface.IsNull()) return false;
    // This projects onto the whole carrying surface and ignores the face's trimming, so a point
    // right on the face's border still finds its foot.
    GeomAPI_ProjectPointOnSurf projection(point, surface);
    if (!projection.IsDone() || projection.NbPoints() == 0) return false;
    double u = 0, v = 0;
    projection.LowerDistanceParameters(u, v);
    gp_Pnt p;
    gp_Vec du, dv;
    surface->D1(u, v, p, du, dv);
    normal = du.Crossed(dv);
    // Where the surface is pinched, as at a sphere's pole, one derivative vanishes and the cross
    // product has no direction to normalize.
    if (normal.Magnitude() < 1e-12) return false;
    normal.Normalize();
    // The derivatives give the normal of the surface; a reversed face uses the surface with its
    // other side out.
    if (face.Orientation() == TopAbs_REVERSED) normal.Reverse();
    return true;
}

namespace {

// The caller owns the operation, so unionRounded can still ask it for its section edges
// afterwards. The first object is read unchecked, so callers make sure beforehand that there are
// at least two.
TopoDS_Shape fuseAll(const std::vector<Shape>& objects, BRepAlgoAPI_Fuse& fuse) {
    TopTools_ListOfShape arguments, tools;
    arguments.Append(occShape(objects[0]));
    for (size_t i = 1; i < objects.size(); ++i) tools.Append(occShape(objects[i]));
    return runBoolean(fuse, arguments, tools, "union");
}

bool hasFace(const TopoDS_Shape& s) { return !s.IsNull() && TopExp_Explorer(s, TopAbs_FACE).More(); }

// The union's concave creases that the seam samples lie on.
std::vector<TopoDS_Edge> seamEdges(const TopoDS_Shape& join, const std::vector<gp_Pnt>& samples) {
    TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
    TopExp::MapShapesAndAncestors(join, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
    BRepClass3d_SolidClassifier classifier(join);
    std::vector<TopoDS_Edge> seam;
    for (int i = 1; i <= edgeFaces.Extent(); ++i) {
        const TopoDS_Edge& edge = TopoDS::Edge(edgeFaces.FindKey(i));
        const TopTools_ListOfShape& faces = edgeFaces(i);
        // The test below compares the normals of two faces, so open edges and edges shared by more
        // than two are passed over, as are edges collapsed to a point.
        if (BRep_Tool::Degenerated(edge) || faces.Size() != 2) continue;
        for (const gp_Pnt& sample : samples) {
            BRepExtrema_DistShapeShape dist(BRepBuilderAPI_MakeVertex(sample).Vertex(), edge);
            if (!dist.IsDone() || dist.NbSolution() == 0 || dist.Value() > 0.001) continue;
            const gp_Pnt q = dist.PointOnShape2(1);
            gp_Vec na, nb;
            // Faces meeting at less than 5 degrees (0.0872664626 radians) count as smooth there
            // and leave no crease to round.
            if (faceNormal(TopoDS::Face(faces.First()), q, na) && faceNormal(TopoDS::Face(faces.Last()), q, nb) &&
                na.Angle(nb) >= 0.0872664626) {
                // Each point steps 0.02 out of one face and 0.04 back behind the other. Take
                // normals (1,0) and (0,1) at the origin: a is (0.02,-0.04) and b is (-0.04,0.02).
                // At a box's outer corner both lie outside, while in the inner corner of an L both
                // lie in material, which marks the edge as concave.
                const gp_Pnt a = q.Translated(na * 0.02 - nb * 0.04), b = q.Translated(nb * 0.02 - na * 0.04);
                classifier.Perform(a, 0.000001);
                // Saved at once, because the next Perform overwrites the classifier's state.
                const bool aIn = classifier.State() == TopAbs_IN;
                classifier.Perform(b, 0.000001);
                if (aIn && classifier.State() == TopAbs_IN) seam.push_back(edge);
            }
            // The first sample lying on the edge settles it, whether it passed or not, so no edge
            // is added twice.
            break;
        }
    }
    return seam;
}

}  // namespace

namespace {

Shape booleanChecked(BoolOp op, const std::vector<Shape>& objects, const std::vector<Shape>& tools, bool checkResult,
                     const BooleanWay& way = {}) {
    return atBoundary("boolean", [&] {
        TopoDS_Shape result;
        if (op == BoolOp::Difference) {
            if (objects.empty() || tools.empty()) throw Error("a difference needs objects and cutters");
            BRepAlgoAPI_Cut cut;
            result = runBooleanUntil(cut, listOf(objects), listOf(tools), "difference", way.until, way.work);
        } else if (op == BoolOp::Union) {
            if (objects.size() < 2) throw Error("a union needs at least two objects");
            BRepAlgoAPI_Fuse fuse;
            result = fuseAll(objects, fuse);
        } else {
            // Objects and tools count alike here. They are intersected one after another, since a
            // single operation with several tools would keep what the first shares with any of
            // them, not what is common to all.
            std::vector<Shape> all(objects);
            all.insert(all.end(), tools.begin(), tools.end());
            if (all.size() < 2) throw Error("an intersection needs at least two objects");
            result = occShape(all[0]);
            for (size_t i = 1; i < all.size(); ++i) {
                BRepAlgoAPI_Common common;
                TopTools_ListOfShape a, t;
                a.Append(result);
                t.Append(occShape(all[i]));
                // Each pair gets a fresh allowance of way.work, while way.until is one moment
                // shared by the whole chain.
                result = runBooleanUntil(common, a, t, "intersection", way.until, way.work);
            }
        }
        // An operation without overlap can succeed and return an empty compound, so emptiness is
        // judged by the lack of faces.
        if (!hasFace(result)) throw Error("the result is empty (the objects do not overlap)");
        if (way.mergeFaces) result = unify(result);
        if (!checkResult) return wrap(solidify(checked(result, "the boolean", false)));
        const TopoDS_Shape valid = checked(result, "the boolean", true);
        Shape out = wrap(solidify(valid));
        // Solids of the checked shape as they were checked, unless a loose
        // shell or face was made into a solid after the check.
        out.impl->checkedValid = !TopExp_Explorer(valid, TopAbs_SHELL, TopAbs_SOLID).More() &&
                                 !TopExp_Explorer(valid, TopAbs_FACE, TopAbs_SHELL).More();
        return out;
    });
}

}  // namespace

Shape boolean(BoolOp op, const std::vector<Shape>& objects, const std::vector<Shape>& tools) {
    return booleanChecked(op, objects, tools, true);
}

// Passes false to checked and leaves checkedValid unset by this path, so the result does not claim
// the full check.
Shape booleanStep(BoolOp op, const std::vector<Shape>& objects, const std::vector<Shape>& tools) {
    return booleanChecked(op, objects, tools, false);
}

Shape boolean(BoolOp op, const std::vector<Shape>& objects, const std::vector<Shape>& tools, const BooleanWay& way) {
    return booleanChecked(op, objects, tools, true, way);
}

// Fuses the objects, notes points along the lines where they meet, finds those lines again in the
// cleaned-up union and fillets them. radiusUsed may be null and is written only on success.
Shape unionRounded(const std::vector<Shape>& objects, double radius, double* radiusUsed) {
    return atBoundary("union", [&] {
        if (objects.size() < 2) throw Error("a union needs at least two objects");
        if (!std::isfinite(radius) || !(radius > 0)) throw Error("the rounding radius must be positive");
        BRepAlgoAPI_Fuse fuse;
        const TopoDS_Shape fused = fuseAll(objects, fuse);
        // Merging faces can replace the fuse's section edges, so the seam is remembered as points,
        // which seamEdges matches against the new edges.
        std::vector<gp_Pnt> samples;
        for (const TopoDS_Shape& e : fuse.SectionEdges()) {
            const BRepAdaptor_Curve curve(TopoDS::Edge(e));
            const double first = curve.FirstParameter(), last = curve.LastParameter();
            // The fractions stay clear of the ends, where other edges meet the seam: a parameter
            // range of 0 to 10 is sampled at 2, 5 and 8.
            for (double f : {0.2, 0.5, 0.8}) samples.push_back(curve.Value(first + (last - first) * f));
        }
        if (samples.empty()) throw Error("the objects do not meet, so there is no join to round");
        // The fillet accepts only edges of the very shape it is built on, so the union is finished
        // before its seam is looked up.
        const TopoDS_Shape join = finish(unify(fused), "the union", true);
        const std::vector<TopoDS_Edge> seam = seamEdges(join, samples);
        if (seam.empty()) throw Error("the join's edges were merged away; round them with fillet_edges");
        // A radius of 10 is tried at 10, then 7, then 5, and the first valid result is returned.
        for (double factor : {1.0, 0.7, 0.5}) {
            TopoDS_Shape rounded;
            try {
                // Made anew for each radius, so nothing of a failed attempt carries over.
                BRepFilletAPI_MakeFillet fillet(join, ChFi3d_Rational);
                for (const TopoDS_Edge& e : seam) fillet.Add(radius * factor, e);
                fillet.Build();
                if (!fillet.IsDone()) continue;
                rounded = fillet.Shape();
            } catch (const Standard_Failure&) {
                continue;
            }
            bool valid = false;
            try {
                rounded = finish(rounded, "the rounded union", true);
                // Tested after finish, because finishing may have changed the shape.
                valid = BRepCheck_Analyzer(rounded, true).IsValid();
            } catch (const Standard_Failure&) {
            } catch (const Error&) {
                // An invalid build that healing could not mend: try the
                // next, smaller radius.
            }
            if (!valid) continue;
            if (radiusUsed != nullptr) *radiusUsed = radius * factor;
            return wrap(rounded);
        }
        std::ostringstream text;
        text.setf(std::ios::fixed);
        text.precision(2);
        text << "the join could not be rounded at " << radius << " mm (" << seam.size()
             << " edges along it): try a smaller round, or union and then fillet_edges on a few of them";
        throw Error(text.str());
    });
}

}  // namespace gw::kernel
