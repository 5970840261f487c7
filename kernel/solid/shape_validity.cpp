// The validity verdict of modelling results. OpenCASCADE's analyzer tells
// every wire of a face apart from every other one, so a plate with hundreds
// of holes spends most of its check on its two big faces, one thread each.
// Such faces are checked here as pieces instead: the outer wire with a group
// of holes. Holes whose parameter boxes overlap stay in one group, so every
// pair of holes that could cross or nest is still compared.
#include <BRepCheck_Analyzer.hxx>
#include <BRepCheck_Edge.hxx>
#include <BRepCheck_ListOfStatus.hxx>
#include <BRepCheck_Shell.hxx>
#include <BRepCheck_Solid.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Iterator.hxx>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <numeric>

#include "kernel/base/crash_guard.h"
#include "kernel/base/side_by_side.h"
#include "kernel/solid/occ.h"

namespace gw::kernel {

namespace {

struct UvBox {
    double u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    double area() const { return (u1 - u0) * (v1 - v0); }
    bool meets(const UvBox& o, double margin) const {
        return u0 - margin <= o.u1 && o.u0 - margin <= u1 && v0 - margin <= o.v1 && o.v0 - margin <= v1;
    }
};

int rootOf(std::vector<int>& parent, int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

bool allClear(const BRepCheck_ListOfStatus& list) {
    for (BRepCheck_Status status : list)
        if (status != BRepCheck_NoError) return false;
    return true;
}

// The face as pieces, each its outer wire with a group of holes; empty when
// the face has few wires or no wire plainly encloses the others (the whole
// face then goes to the analyzer, which words that fault itself).
std::vector<TopoDS_Face> facePieces(const TopoDS_Face& face, int holesPerPiece) {
    // The builder places and orients what it adds relative to the piece, so
    // the wires go in as the face places and orients them.
    std::vector<TopoDS_Shape> stored;
    for (TopoDS_Iterator it(face); it.More(); it.Next()) {
        if (it.Value().ShapeType() != TopAbs_WIRE) return {};
        stored.push_back(it.Value());
    }
    if (int(stored.size()) <= holesPerPiece + 1) return {};
    std::vector<UvBox> boxes(stored.size());
    try {
        for (size_t i = 0; i < stored.size(); ++i) {
            UvBox& box = boxes[i];
            BRepTools::UVBounds(face, TopoDS::Wire(stored[i]), box.u0, box.u1, box.v0, box.v1);
        }
    } catch (const Standard_Failure&) {
        return {};  // a wire without a box (no curve on the face, say)
    }
    const int count = int(stored.size());
    int outer = 0;
    for (int i = 1; i < count; ++i)
        if (boxes[i].area() > boxes[outer].area()) outer = i;
    for (int i = 0; i < count; ++i)
        if (i != outer && !(boxes[i].area() < boxes[outer].area())) return {};
    const UvBox& all = boxes[outer];
    const double margin = 1e-4 * std::hypot(all.u1 - all.u0, all.v1 - all.v0);
    std::vector<int> parent(count);
    std::iota(parent.begin(), parent.end(), 0);
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (i != outer && j != outer && boxes[i].meets(boxes[j], margin))
                parent[rootOf(parent, i)] = rootOf(parent, j);
    std::vector<std::vector<int>> groups(count);
    for (int i = 0; i < count; ++i)
        if (i != outer) groups[rootOf(parent, i)].push_back(i);
    std::vector<TopoDS_Face> pieces;
    BRep_Builder builder;
    TopoDS_Face piece;
    int held = 0;
    for (const std::vector<int>& group : groups) {
        if (group.empty()) continue;
        if (held == 0) {
            piece = TopoDS::Face(face.EmptyCopied());
            builder.Add(piece, stored[outer]);
        }
        for (int i : group) builder.Add(piece, stored[i]);
        held += int(group.size());
        if (held >= holesPerPiece) {
            pieces.push_back(piece);
            held = 0;
        }
    }
    if (held > 0) pieces.push_back(piece);
    return pieces;
}

using Check = std::function<bool()>;

// What the analyzer asks of solids and shells beyond their faces: closed,
// consistently oriented shells.
void addSolidChecks(const TopoDS_Shape& shape, std::vector<Check>& checks) {
    for (TopExp_Explorer e(shape, TopAbs_SOLID); e.More(); e.Next())
        checks.push_back([solid = TopoDS::Solid(e.Current())] {
            BRepCheck_Solid check(solid);
            check.Minimum();
            return allClear(check.Status());
        });
    TopTools_IndexedDataMapOfShapeListOfShape shellSolids;
    TopExp::MapShapesAndAncestors(shape, TopAbs_SHELL, TopAbs_SOLID, shellSolids);
    for (int i = 1; i <= shellSolids.Extent(); ++i) {
        const TopoDS_Shell shell = TopoDS::Shell(shellSolids.FindKey(i));
        checks.push_back([shell, solids = shellSolids(i)] {
            BRepCheck_Shell check(shell);
            check.Minimum();
            if (!allClear(check.Status())) return false;
            for (const TopoDS_Shape& solid : solids) {
                check.InContext(solid);
                if (check.IsStatusOnShape(solid) && !allClear(check.StatusOnShape(solid))) return false;
            }
            return true;
        });
    }
}

}  // namespace

bool validShape(const TopoDS_Shape& shape, int holesPerPiece) {
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    std::vector<TopoDS_Shape> parts;
    bool split = false;
    for (int i = 1; i <= faces.Extent(); ++i) {
        const TopoDS_Face& face = TopoDS::Face(faces(i));
        std::vector<TopoDS_Face> pieces = facePieces(face, holesPerPiece);
        split = split || !pieces.empty();
        if (pieces.empty()) parts.push_back(face);
        parts.insert(parts.end(), pieces.begin(), pieces.end());
    }
    // Without a face to split, the analyzer's own pass over the whole shape
    // (faces on all cores) is as quick. Under a crash guard that pass would
    // run on one thread (its workers would run no guard of ours), so the
    // shape is checked in parts there too, each part guarded on the pool.
    const bool guarded = threadIsGuarded();
    if (!split && !guarded) return BRepCheck_Analyzer(shape, true, true).IsValid();
    for (TopExp_Explorer e(shape, TopAbs_EDGE, TopAbs_FACE); e.More(); e.Next()) parts.push_back(e.Current());
    for (TopExp_Explorer e(shape, TopAbs_VERTEX, TopAbs_EDGE); e.More(); e.Next()) parts.push_back(e.Current());
    std::vector<Check> checks;
    for (const TopoDS_Shape& part : parts)
        checks.push_back([part] { return BRepCheck_Analyzer(part, true, false).IsValid(); });
    addSolidChecks(shape, checks);
    // A verdict of invalid, or a failure thrown, stops the parts not yet begun.
    std::atomic<bool> valid{true}, failed{false};
    sideBySide(
        checks.size(),
        [&](std::size_t i) {
            if (!valid || failed) return;
            try {
                if (!checks[i]()) valid = false;
            } catch (...) {
                failed = true;
                throw;
            }
        },
        guarded);
    return valid;
}

}  // namespace gw::kernel
