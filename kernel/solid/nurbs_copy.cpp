// The copy of a result with B-spline geometry throughout. Conversions can
// quietly change a shape (drop a face, flip a seam), so a candidate is taken
// only when it is sound and measures like its source; the steps run under
// the crash guard because some of them fault on awkward geometry.
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepCheck_Analyzer.hxx>
#include <ShapeCustom.hxx>
#include <ShapeFix_Shape.hxx>

#include <future>
#include <optional>

#include "kernel/base/crash_guard.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

TopoDS_Shape repairedCopy(const TopoDS_Shape& shape) {
    const TopoDS_Shape copy = BRepBuilderAPI_Copy(shape, true, false).Shape();
    ShapeFix_Shape fix(copy);
    fix.SetPrecision(0.0001);
    fix.SetMaxTolerance(0.01);
    fix.Perform();
    return fix.Shape();
}

TopoDS_Shape sewnCopy(const TopoDS_Shape& shape) {
    BRepBuilderAPI_Sewing sewing(0.01, true, true, true, false);
    sewing.Add(shape);
    sewing.Perform();
    return repairedCopy(sewing.SewedShape());
}

struct Candidates {
    TopoDS_Shape source;
    bool closed = false;
    bool sourceValid = false;
    std::optional<ShapeMeshMeasure> reference;

    bool sound(const TopoDS_Shape& candidate) {
        if (candidate.IsNull() || missingPCurve(candidate)) return false;
        if (!BRepCheck_Analyzer(candidate, true).IsValid()) return false;
        if (closed && freeEdges(candidate) != 0) return false;
        if (!reference) {
            reference = shapeMeshMeasure(sourceValid ? source : candidate);
            if (!sourceValid) return false;
        }
        return sameMeshMeasure(shapeMeshMeasure(candidate), *reference, closed);
    }

    bool passes(const TopoDS_Shape& candidate) {
        try {
            return crashGuarded("checking the NURBS conversion", [&] { return sound(candidate); });
        } catch (const Error&) {
            return false;
        }
    }
};

// The source's measure, taken on an exact copy of it (triangulations
// included) on a thread of its own while the conversion runs: meshing is
// most of a check's time, and the copy meshes exactly as the source would.
// Empty when it failed; the check then measures the source itself.
std::future<std::optional<ShapeMeshMeasure>> measureAside(const TopoDS_Shape& source) {
    try {
        const TopoDS_Shape copy = BRepBuilderAPI_Copy(source, true, true).Shape();
        return std::async(std::launch::async, [copy]() -> std::optional<ShapeMeshMeasure> {
            std::optional<ShapeMeshMeasure> measured;
            try {
                runCrashGuarded([&] { measured = shapeMeshMeasure(copy); });
            } catch (...) {
                measured.reset();
            }
            return measured;
        });
    } catch (...) {
        return {};
    }
}

}  // namespace

TopoDS_Shape nurbsCopy(const TopoDS_Shape& source) {
    Candidates check;
    check.source = source;
    check.closed = freeEdges(source) == 0;

    TopoDS_Shape working = source;
    if (missingPCurve(working)) {
        working = repairedCopy(working);
        if (missingPCurve(working)) throw Error("the result has edges that do not lie on their faces");
    }
    try {
        check.sourceValid =
            crashGuarded("checking the result", [&] { return bool(BRepCheck_Analyzer(source, true).IsValid()); });
    } catch (const Error&) {
        check.sourceValid = false;
    }

    // A source of flat faces and straight edges measures exactly without
    // meshing.
    std::future<std::optional<ShapeMeshMeasure>> aside;
    if (check.sourceValid) {
        if (std::optional<ShapeMeshMeasure> flat = flatMeshMeasure(source))
            check.reference = *flat;
        else
            aside = measureAside(source);
    }

    bool converted = false;
    TopoDS_Shape first;
    try {
        crashGuarded("converting the result to NURBS", [&] {
            first = nurbsConverted(working);
            converted = !first.IsNull();
        });
    } catch (const Error&) {
        converted = false;
    }
    if (aside.valid())
        if (std::optional<ShapeMeshMeasure> measured = aside.get()) check.reference = *measured;
    if (converted && check.passes(first)) return first;

    TopoDS_Shape second;
    try {
        second = crashGuarded("converting the result to NURBS",
                              [&] { return ShapeCustom::ConvertToBSpline(working, true, true, true, true); });
    } catch (const Error&) {
        if (!converted) throw;
    }
    if (!second.IsNull() && check.passes(second)) return second;

    if (converted) {
        TopoDS_Shape repaired;
        try {
            repaired = repairedCopy(first);
        } catch (const Standard_Failure&) {
        }
        if (check.passes(repaired)) return repaired;
    }
    if (check.closed) {
        for (const TopoDS_Shape* shape : {&first, &second}) {
            if ((shape == &first && !converted) || shape->IsNull()) continue;
            TopoDS_Shape sewn;
            try {
                sewn = sewnCopy(*shape);
            } catch (const Standard_Failure&) {
            }
            if (check.passes(sewn)) return sewn;
        }
    }
    throw Error("the result could not be converted to NURBS without changing its geometry");
}

}  // namespace gw::kernel
