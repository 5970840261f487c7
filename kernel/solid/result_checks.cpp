// The finishing steps of every modelling result: checked (and healed when
// invalid), closed shells made solids, same-domain faces merged.
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepLib.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <ShapeFix_Shape.hxx>
#include <ShapeUpgrade_UnifySameDomain.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>

#include "kernel/solid/occ.h"

namespace gw::kernel {

// Rejects, heals and tidies what modelling steps produce. finish runs checked and then, if asked,
// solidify; unify stands apart from that chain. checked throws on a null shape or one without
// faces, returns a valid one untouched, and gives an invalid one a single round of healing whose
// result must pass the same validity test. With validate false only the null and face tests run.
TopoDS_Shape checked(const TopoDS_Shape& shape, const std::string& what, bool validate) {
    if (shape.IsNull()) throw Error(what + " produced nothing");
    if (!TopExp_Explorer(shape, TopAbs_FACE).More()) throw Error(what + " produced no surfaces");
    if (!validate) return shape;
    if (validShape(shape)) return shape;
    ShapeFix_Shape fix(shape);
    fix.SetPrecision(0.0001);
    fix.SetMaxTolerance(0.01);
    fix.Perform();
    const TopoDS_Shape healed = fix.Shape();
    if (!healed.IsNull() && validShape(healed)) return healed;
    throw Error(what + " produced an invalid result");
}

TopoDS_Shape solidify(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return shape;
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    int count = 0;
    TopoDS_Shape last;
    auto add = [&](const TopoDS_Shape& piece) {
        builder.Add(compound, piece);
        last = piece;
        ++count;
    };
    for (TopExp_Explorer e(shape, TopAbs_SOLID); e.More(); e.Next()) add(e.Current());
    // The third argument skips shells inside solids, which the loop above has already added with
    // their solid.
    for (TopExp_Explorer e(shape, TopAbs_SHELL, TopAbs_SOLID); e.More(); e.Next()) {
        const TopoDS_Shell shell = TopoDS::Shell(e.Current());
        bool made = false;
        if (BRep_Tool::IsClosed(shell)) {
            BRepBuilderAPI_MakeSolid maker(shell);
            if (maker.IsDone()) {
                TopoDS_Solid solid = maker.Solid();
                // A closed shell facing inwards would otherwise make a solid of everything outside
                // it.
                BRepLib::OrientClosedSolid(solid);
                add(solid);
                made = true;
            }
        }
        if (!made) add(shell);
    }
    for (TopExp_Explorer e(shape, TopAbs_FACE, TopAbs_SHELL); e.More(); e.Next()) add(e.Current());
    // A single piece comes back bare, several come back as a compound. Edges and vertices that
    // belong to no face are not carried over.
    return count == 1 ? last : TopoDS_Shape(compound);
}

TopoDS_Shape unify(const TopoDS_Shape& shape) {
    try {
        ShapeUpgrade_UnifySameDomain unifier(shape, true, true, true);
        unifier.SetLinearTolerance(0.0001);
        unifier.Build();
        return unifier.Shape();
    } catch (...) {
        // Merging is optional, so a failure gives back the input unmerged.
        return shape;
    }
}

TopoDS_Shape finish(TopoDS_Shape shape, const std::string& what, bool makeSolid) {
    // Healing comes first so that solidify works on a valid shape; the solid it makes is not
    // checked again.
    shape = checked(shape, what, true);
    if (makeSolid) shape = solidify(shape);
    return shape;
}

}  // namespace gw::kernel
