// Fillets and chamfers of picked edges: the rounding routine that rounds
// what it can within the time limits, and the edge queries it uses.
#include <BRepAdaptor_Curve.hxx>
#include <BRepBuilderAPI_MakeVertex.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <BRepExtrema_DistShapeShape.hxx>
#include <BRepFilletAPI_MakeChamfer.hxx>
#include <BRepFilletAPI_MakeFillet.hxx>
#include <BRepLib.hxx>
#include <BRep_Tool.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <type_traits>

#include "kernel/solid/occ.h"
#include "kernel/solid/occ_rounding.h"
#include "kernel/solid/rounding.h"

namespace gw::kernel {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Rounds or bevels picked edges and, when the whole set will not go, looks for a group that will.
// The public calls pass through roundPicked, which checks the value and resolves the edges, to
// roundEdges, which keeps the true creases and tries them together, then on the shape split at its
// kinks, then by halving. These tries go through Rounding::attempt, under one deadline. A null
// shape means failure all the way up, until roundPicked turns it into an error. The limits here
// are millisecond counts.
std::atomic<long long> perCallLimit{60000}, perBuildLimit{20000}, buildStall{0};

// Order counts, and so does orientation, which IsEqual compares: the same edges in another order
// are a new list.
bool sameEdges(const std::vector<TopoDS_Edge>& a, const std::vector<TopoDS_Edge>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i].IsEqual(b[i])) return false;
    return true;
}

void append(std::vector<TopoDS_Edge>* to, const std::vector<TopoDS_Edge>& edges) {
    if (to != nullptr) to->insert(to->end(), edges.begin(), edges.end());
}

// The state of one rounding, shared by all its attempts.
template <class Maker>
struct Rounding {
    TopoDS_Shape base;  // the unsplit shape
    double value = 0;
    SteadyTime limit;
    milliseconds perBuild{0}, stall{0};
    // Set when an attempt starts past the limit, not when one build runs out of its own share, so
    // other groups still get their turn.
    bool timedOut = false;
    std::vector<TopoDS_Edge>* failed = nullptr;
    // Every attempt on the unsplit shape and what it gave: the bisection
    // starts with the list that already failed whole and ends with a group
    // that already succeeded, and a build is far dearer than a look-up.
    std::vector<std::pair<std::vector<TopoDS_Edge>, TopoDS_Shape>> tried;

    // Gives a null shape when the list is empty, the time is up or the build fails. Maker only
    // chooses the tool; roundApart does the building.
    TopoDS_Shape attempt(const TopoDS_Shape& shape, const std::vector<TopoDS_Edge>& edges) {
        if (edges.empty()) return {};
        const SteadyTime now = steady_clock::now();
        // The clock comes before the record, so past the limit even a result already found comes
        // back null; roundEdges allows for that at its end.
        if (now > limit) {
            timedOut = true;
            return {};
        }
        const bool onBase = shape.IsEqual(base);
        if (onBase)
            for (const auto& [list, result] : tried)
                if (sameEdges(list, edges)) return result;
        Packed& packed = packedOf(shape);
        ApartBuild build;
        build.tool = std::is_same_v<Maker, BRepFilletAPI_MakeFillet> ? RoundTool::Fillet : RoundTool::Chamfer;
        build.value = value;
        // With 20 s a build but only 5 s of the call left, the build gets 5 s.
        build.until = std::min(now + perBuild, limit);
        build.stall = stall;
        build.shape = &packed.bytes;
        // Edges travel as positions in the MapShapes order, counted from 1; an edge foreign to the
        // shape would give 0.
        for (const TopoDS_Edge& e : edges) build.edges.push_back(packed.edges.FindIndex(e));
        const TopoDS_Shape result = roundApart(build);
        if (onBase) tried.emplace_back(edges, result);
        return result;
    }

    // The shapes attempts are made on, packed once for the helper.
    struct Packed {
        TopoDS_Shape shape;
        std::string bytes;
        TopTools_IndexedMapOfShape edges;
    };
    // Held by pointer, so the references packedOf hands out stay good when the vector grows.
    std::vector<std::unique_ptr<Packed>> packs;
    Packed& packedOf(const TopoDS_Shape& shape) {
        for (auto& p : packs)
            if (p->shape.IsEqual(shape)) return *p;
        auto p = std::make_unique<Packed>();
        p->shape = shape;
        p->bytes = packShape(shape);
        TopExp::MapShapes(shape, TopAbs_EDGE, p->edges);
        packs.push_back(std::move(p));
        return *packs.back();
    }

    // The largest group of edges that rounds together, found by halving.
    std::vector<TopoDS_Edge> bisect(const std::vector<TopoDS_Edge>& edges) {
        if (edges.empty()) return {};
        if (!attempt(base, edges).IsNull()) return edges;
        // A single edge cannot be halved, and past the limit no attempt can succeed, so the list
        // is given up and reported.
        if (edges.size() == 1 || timedOut) {
            append(failed, edges);
            return {};
        }
        // Five edges fall into two and three; neither half is ever empty, so the recursion ends.
        const auto middle = edges.begin() + std::ptrdiff_t(edges.size() / 2);
        std::vector<TopoDS_Edge> a = bisect({edges.begin(), middle});
        std::vector<TopoDS_Edge> b = bisect({middle, edges.end()});
        if (a.empty()) return b;
        if (b.empty()) return a;
        // Groups that round alone may still clash. When both halves came back whole, this is the
        // very list that failed above, in the same order, and needs no second build.
        std::vector<TopoDS_Edge> both(a);
        both.insert(both.end(), b.begin(), b.end());
        if (!attempt(base, both).IsNull()) return both;
        // The larger group wins and a tie goes to the first: of 3 and 2 edges, the 2 are reported.
        if (a.size() >= b.size()) {
            append(failed, b);
            return a;
        }
        append(failed, a);
        return b;
    }
};

}  // namespace

TopoDS_Shape roundOnce(RoundTool tool, const TopoDS_Shape& shape, const std::vector<TopoDS_Edge>& edges, double value,
                       SteadyTime until) {
    auto run = [&](auto& maker) -> TopoDS_Shape {
        for (const TopoDS_Edge& e : edges) maker.Add(value, e);
        // OpenCASCADE asks the progress indicator during the build whether to break off, which is
        // how the time limit reaches into Build.
        Handle(Deadline) deadline = new Deadline(until);
        maker.Build(Message_ProgressIndicator::Start(deadline));
        if (!maker.IsDone()) return {};
        const TopoDS_Shape result = maker.Shape();
        // A maker can be done and still leave an invalid shape, so that counts as a failure too.
        if (result.IsNull() || !BRepCheck_Analyzer(result, true).IsValid()) return {};
        return result;
    };
    if (tool == RoundTool::Fillet) {
        BRepFilletAPI_MakeFillet fillet(shape, ChFi3d_Rational);
        return run(fillet);
    }
    BRepFilletAPI_MakeChamfer chamfer(shape);
    return run(chamfer);
}

RoundingLimits roundingLimits() {
    return {milliseconds(perCallLimit.load()), milliseconds(perBuildLimit.load()), milliseconds(buildStall.load())};
}

// A rounding already running keeps its limits, as roundEdges copies them at its start.
void setRoundingLimits(const RoundingLimits& limits) {
    perCallLimit = limits.perCall.count();
    perBuildLimit = limits.perBuild.count();
    buildStall = limits.stallForTests.count();
}

// Drops an edge only when exactly two distinct faces meet there smoothly; an edge with one face or
// three, or not found in the shape, stays.
std::vector<TopoDS_Edge> creases(const TopoDS_Shape& shape, const std::vector<TopoDS_Edge>& edges) {
    // The angle is 12 degrees in radians: faces 5 degrees off tangent are marked smooth, faces at
    // a right angle are not. This must come first, because Continuity below only reads the marks
    // stored on the edges.
    BRepLib::EncodeRegularity(shape, 0.20943951);
    TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
    TopExp::MapShapesAndAncestors(shape, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
    std::vector<TopoDS_Edge> out;
    for (const TopoDS_Edge& edge : edges) {
        if (const TopTools_ListOfShape* faces = edgeFaces.Seek(edge)) {
            std::vector<TopoDS_Face> distinct;
            for (const TopoDS_Shape& f : *faces) {
                bool seen = false;
                for (const TopoDS_Face& d : distinct) seen = seen || d.IsSame(f);
                if (!seen) distinct.push_back(TopoDS::Face(f));
            }
            if (distinct.size() == 2 && BRep_Tool::Continuity(edge, distinct[0], distinct[1]) > GeomAbs_C0) continue;
        }
        out.push_back(edge);
    }
    return out;
}

// Matches by position, since edges made by splitting are not the same objects as the given ones.
// The result follows the order of the shape.
std::vector<TopoDS_Edge> edgesAlong(const TopoDS_Shape& shape, const std::vector<TopoDS_Edge>& edges) {
    TopTools_IndexedMapOfShape all;
    TopExp::MapShapes(shape, TopAbs_EDGE, all);
    std::vector<TopoDS_Edge> out;
    for (int i = 1; i <= all.Extent(); ++i) {
        const TopoDS_Edge& edge = TopoDS::Edge(all(i));
        if (BRep_Tool::Degenerated(edge)) continue;
        const BRepAdaptor_Curve curve(edge);
        // The middle is tested because an end also touches edges that merely meet there. When a
        // given edge was cut in two, both parts have their middle on it and both are taken.
        const TopoDS_Vertex middle =
            BRepBuilderAPI_MakeVertex(curve.Value((curve.FirstParameter() + curve.LastParameter()) / 2));
        for (const TopoDS_Edge& given : edges) {
            BRepExtrema_DistShapeShape dist(middle, given);
            if (dist.IsDone() && dist.Value() < 0.01) {
                out.push_back(edge);
                break;
            }
        }
    }
    return out;
}

std::vector<Point3> middles(const std::vector<TopoDS_Edge>& edges) {
    std::vector<Point3> out;
    out.reserve(edges.size());
    for (const TopoDS_Edge& edge : edges) {
        const BRepAdaptor_Curve curve(edge);
        out.push_back(toPoint(curve.Value((curve.FirstParameter() + curve.LastParameter()) / 2)));
    }
    return out;
}

template <class Maker>
TopoDS_Shape roundEdges(const TopoDS_Shape& shape, const std::vector<TopoDS_Edge>& edges, double value,
                        const char* word, std::vector<TopoDS_Edge>* failed, bool* timedOut) {
    const RoundingLimits limits = roundingLimits();
    Rounding<Maker> r;
    r.base = shape;
    r.value = value;
    // The clock starts before creases are sought and the shape is split, so that work uses up the
    // call's time too.
    r.limit = steady_clock::now() + limits.perCall;
    r.perBuild = limits.perBuild;
    r.stall = limits.stallForTests;
    r.failed = failed;
    const std::vector<TopoDS_Edge> folds = creases(shape, edges);
    if (folds.empty()) throw Error(std::string("those edges are smooth seams, with no crease to ") + word);
    TopoDS_Shape result = r.attempt(shape, folds);
    if (result.IsNull() && !r.timedOut) {
        // The folds are found again on the split shape by position and filtered anew. Success here
        // leaves failed untouched, as only the halving below reports edges.
        const TopoDS_Shape pieces = splitKinks(shape);
        // Unsplit, the same attempt would only be made again.
        if (!pieces.IsEqual(shape)) result = r.attempt(pieces, creases(pieces, edgesAlong(pieces, folds)));
    }
    if (result.IsNull()) {
        const std::vector<TopoDS_Edge> group = r.bisect(folds);
        result = r.attempt(shape, group);
        // If time ran out before the group's result could be fetched, its edges stay sharp as
        // well; bisect has already reported the others.
        if (result.IsNull() && r.timedOut && !group.empty()) append(failed, group);
    }
    if (timedOut != nullptr) *timedOut = r.timedOut;
    return result;
}

template TopoDS_Shape roundEdges<BRepFilletAPI_MakeFillet>(const TopoDS_Shape&, const std::vector<TopoDS_Edge>&,
                                                           double, const char*, std::vector<TopoDS_Edge>*, bool*);
template TopoDS_Shape roundEdges<BRepFilletAPI_MakeChamfer>(const TopoDS_Shape&, const std::vector<TopoDS_Edge>&,
                                                            double, const char*, std::vector<TopoDS_Edge>*, bool*);

namespace {

// What tells the fillet and the chamfer apart.
struct Rounder {
    const char* op;
    const char* what;
    const char* word;
    const char* valueMessage;
    const char* noEdgeMessage;
    const char* noResultMessage;
};

template <class Maker>
Shape roundPicked(const Rounder& kind, const Shape& shape, const std::vector<PartRef>& refs, double value,
                  std::vector<Point3>* leftOut) {
    return atBoundary(kind.op, [&] {
        // Emptied first, so an error before the rounding leaves no points from an earlier call.
        if (leftOut != nullptr) leftOut->clear();
        if (!finiteAll({value}) || !(value > 0)) throw Error(kind.valueMessage);
        const std::vector<TopoDS_Edge> edges = resolveEdges(shape, refs);
        if (edges.empty()) throw Error(kind.noEdgeMessage);
        std::vector<TopoDS_Edge> failed;
        const TopoDS_Shape rounded = roundEdges<Maker>(occShape(shape), edges, value, kind.word, &failed);
        // Filled before the null test, so the caller gets the points even when the call throws.
        if (leftOut != nullptr) *leftOut = middles(failed);
        if (rounded.IsNull()) throw Error(kind.noResultMessage);
        return wrap(finish(rounded, kind.what, true));
    });
}

}  // namespace

Shape filletEdges(const Shape& shape, const std::vector<PartRef>& refs, double radius, std::vector<Point3>* leftOut) {
    static const Rounder fillet{"fillet", "the fillet", "round", "the radius must be positive", "no edges to fillet",
                                "the fillet failed (is the radius too large for the faces next to these edges?)"};
    return roundPicked<BRepFilletAPI_MakeFillet>(fillet, shape, refs, radius, leftOut);
}

Shape chamferEdges(const Shape& shape, const std::vector<PartRef>& refs, double distance,
                   std::vector<Point3>* leftOut) {
    static const Rounder chamfer{"chamfer", "the chamfer", "bevel", "the distance must be positive",
                                 "no edges to chamfer",
                                 "the chamfer failed (is the distance too large for the faces next to these edges?)"};
    return roundPicked<BRepFilletAPI_MakeChamfer>(chamfer, shape, refs, distance, leftOut);
}

}  // namespace gw::kernel
