// The copy of a result with B-spline geometry throughout. Conversions can
// quietly change a shape (drop a face, flip a seam), so a candidate is taken
// only when it is sound and measures like its source; the steps run under
// the crash guard because some of them fault on awkward geometry.
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <ShapeCustom.hxx>
#include <ShapeFix_Shape.hxx>

#include <TopExp_Explorer.hxx>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <future>
#include <optional>

#include "kernel/base/crash_guard.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

// The second conversion: extrusions, revolutions, offsets and planes
// become B-splines; cones, cylinders and spheres stay as they are.
TopoDS_Shape quadricsKept(const TopoDS_Shape& shape) {
    return ShapeCustom::ConvertToBSpline(shape, true, true, true, true);
}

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

// The checks a candidate passes before its measure is compared with the
// source's: a face curve on every edge, valid, and closed when the source is.
bool checksOut(const TopoDS_Shape& candidate, bool closed) {
    return !candidate.IsNull() && !missingPCurve(candidate) && validShape(candidate) &&
           (!closed || freeEdges(candidate) == 0);
}

struct Candidates {
    TopoDS_Shape source;
    bool closed = false;
    bool sourceValid = false;
    std::optional<ShapeMeshMeasure> reference;
    // The source's measure under way on a side thread (see measureAside);
    // a candidate is checked and measured while it runs, and compared once
    // it is in.
    std::future<std::optional<ShapeMeshMeasure>> aside;

    // Whether the candidate is sound; its measure in `measured` when it is
    // to be compared with the reference.
    bool sound(const TopoDS_Shape& candidate, std::optional<ShapeMeshMeasure>& measured) {
        if (!checksOut(candidate, closed)) return false;
        if (!reference && !aside.valid()) {
            reference = shapeMeshMeasure(sourceValid ? source : candidate);
            if (!sourceValid) return false;
        }
        measured = shapeMeshMeasure(candidate);
        return true;
    }

    // The source's measure from the side thread, once it is in; nothing
    // when that thread failed or was never started.
    void takeAsideMeasure() {
        if (aside.valid())
            if (std::optional<ShapeMeshMeasure> fromAside = aside.get()) reference = *fromAside;
    }

    // Whether the candidate, measured so, measures like the source. The
    // chords of a mesh stand off its faces by up to the deflection, which
    // over a thin wall is a sizeable part of the volume (a 0.3 mm shell
    // meshes a percent or two light or heavy, and the two forms' meshes
    // differently so): where the meshes agree on the area and their volumes
    // differ by no more than the chords account for, the exact volumes
    // decide.
    bool agrees(const TopoDS_Shape& candidate, const ShapeMeshMeasure& measured) {
        if (sameMeshMeasure(measured, *reference, closed)) return true;
        if (!closed || !sameMeshMeasure(measured, *reference, false)) return false;
        const double chords =
            std::max(measured.deflection, reference->deflection) * std::max(measured.area, reference->area);
        if (!(std::fabs(measured.volume - reference->volume) <= chords)) return false;
        try {
            return crashGuarded("checking the NURBS conversion", [&] {
                GProp_GProps of, from;
                BRepGProp::VolumeProperties(candidate, of, 1e-6, false, false);
                BRepGProp::VolumeProperties(source, from, 1e-6, false, false);
                const double a = std::fabs(of.Mass()), b = std::fabs(from.Mass());
                return std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= 0.001 * std::max(a, b) + 0.005;
            });
        } catch (const Error&) {
            return false;
        }
    }

    bool passes(const TopoDS_Shape& candidate) {
        try {
            std::optional<ShapeMeshMeasure> measured;
            if (!crashGuarded("checking the NURBS conversion", [&] { return sound(candidate, measured); }))
                return false;
            takeAsideMeasure();
            // The side thread failed: the source is measured here.
            if (!reference)
                reference = crashGuarded("checking the NURBS conversion", [&] { return shapeMeshMeasure(source); });
            return measured && reference && agrees(candidate, *measured);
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

// The second conversion and the part of its candidate check that needs no
// reference measure, worked out on a thread of its own while the first
// conversion runs: when the first conversion's candidate fails (on large
// shapes most often, and on some small curved ones every time, such as a
// band on one closed B-spline surface with a slot cut through it), the
// second one is ready. It works on an exact copy of the working shape (triangulations
// included), so it converts and meshes exactly as the second conversion in
// its turn would, and touches nothing the first conversion reads. Only a
// run that went through is used; after a failure, a fault or a stop the
// second conversion simply runs in its turn.
struct SecondWork {
    bool done = false;
    TopoDS_Shape shape;
    bool sound = false;  // passes the check up to the measure
    ShapeMeshMeasure measure;
};

std::future<SecondWork> workSecondBeside(const TopoDS_Shape& working, bool closed, const std::atomic<bool>& stop) {
    try {
        const TopoDS_Shape copy = BRepBuilderAPI_Copy(working, true, true).Shape();
        return std::async(std::launch::async, [copy, closed, &stop]() {
            SecondWork beside;
            try {
                runCrashGuarded([&] {
                    const TopoDS_Shape second = quadricsKept(copy);
                    if (stop) return;
                    beside.shape = second;
                    beside.sound = checksOut(second, closed);
                    if (stop) return;
                    if (beside.sound) beside.measure = shapeMeshMeasure(second, &stop);
                    beside.done = !stop;
                });
            } catch (...) {
                beside.done = false;
            }
            return beside;
        });
    } catch (...) {
        return {};
    }
}

}  // namespace

namespace {

bool atLeastFaces(const TopoDS_Shape& shape, int count) {
    int faces = 0;
    for (TopExp_Explorer f(shape, TopAbs_FACE); f.More() && faces < count; f.Next()) ++faces;
    return faces >= count;
}

}  // namespace

TopoDS_Shape nurbsCopy(const TopoDS_Shape& source, SecondBeside besideWhen, NurbsRoad road, bool sourceKnownValid) {
    const bool quadricsFirst = road == NurbsRoad::QuadricsKeptFirst;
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
            sourceKnownValid || crashGuarded("checking the result", [&] { return validShape(source); });
    } catch (const Error&) {
        check.sourceValid = false;
    }

    std::atomic<bool> stopSecond{false};
    std::future<SecondWork> beside;
    // Raised and waited for on every way out, so the thread beside never
    // outlives what it reads.
    struct StopBeside {
        std::atomic<bool>& stop;
        std::future<SecondWork>& beside;
        ~StopBeside() {
            stop = true;
            if (beside.valid()) beside.wait();
        }
    } stopBeside{stopSecond, beside};
    if (check.sourceValid) {
        // A source of flat faces and straight edges measures exactly without
        // meshing.
        bool meshed = false;
        if (std::optional<ShapeMeshMeasure> flat = flatMeshMeasure(source)) {
            check.reference = *flat;
        } else {
            check.aside = measureAside(source);
            meshed = true;
        }
        // Beside the first conversion the second one costs a copy of the
        // shape and a thread; it pays wherever its check meshes (the first
        // candidate's own check takes as long, so the second is ready about
        // when the first is judged), and on large shapes.
        // (Nothing to work beside when the second conversion goes first.)
        const bool start = !quadricsFirst && (besideWhen == SecondBeside::Always ||
                                              (besideWhen == SecondBeside::WhereItPays &&
                                               (meshed || atLeastFaces(working, kSecondBesideFrom))));
        if (start) beside = workSecondBeside(working, check.closed, stopSecond);
    }

    // The second conversion first, when asked: only its candidate failing
    // its check leads on to the first conversion and the repairs.
    TopoDS_Shape second;
    std::exception_ptr secondFailure;
    if (quadricsFirst) {
        try {
            second = crashGuarded("converting the result to NURBS",
                                  [&] { return quadricsKept(working); });
        } catch (const Error&) {
            secondFailure = std::current_exception();
        }
        if (!second.IsNull() && check.passes(second)) return second;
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
    if (converted && check.passes(first)) return first;

    SecondWork early;
    if (beside.valid()) early = beside.get();
    if (early.done) check.takeAsideMeasure();
    if (quadricsFirst) {
        // Its candidate was judged above.
        if (!converted && secondFailure) std::rethrow_exception(secondFailure);
    } else if (early.done && check.reference) {
        // The check's verdict on it, as the check in its turn would give it.
        second = early.shape;
        if (early.sound && check.agrees(second, early.measure)) return second;
    } else {
        try {
            second = crashGuarded("converting the result to NURBS",
                                  [&] { return quadricsKept(working); });
        } catch (const Error&) {
            if (!converted) throw;
        }
        if (!second.IsNull() && check.passes(second)) return second;
    }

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
