// Cutting an object into pieces with cutters, keeping all its material.
#include <BRepAlgoAPI_Splitter.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <Message_Report.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopTools_MapOfShape.hxx>

#include <map>

#include "kernel/solid/occ.h"
#include "kernel/solid/rounding.h"

namespace gw::kernel {

namespace {

// The root of face i's piece; every face on the way is pointed at it.
int pieceRoot(std::vector<int>& parent, int i) {
    int root = i;
    while (parent[size_t(root)] != root) root = parent[size_t(root)];
    // Second walk over the same path: next has to be read before the parent is overwritten, or the
    // rest of the path would be lost. With 5 under 3 and 3 under root 1, asking for 5 leaves both
    // directly under 1.
    while (parent[size_t(i)] != root) {
        const int next = parent[size_t(i)];
        parent[size_t(i)] = root;
        i = next;
    }
    return root;
}

// Faces that share an edge the cutters did not make belong to one piece.
std::vector<Shape> surfacePieces(const TopoDS_Shape& result, const TopTools_ListOfShape& sectionEdges) {
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(result, TopAbs_FACE, faces);
    TopTools_MapOfShape cuts;
    for (const TopoDS_Shape& e : sectionEdges) cuts.Add(e);
    // Indexed maps count from 1, so slot 0 stays unused and a face's map index serves directly as
    // its place in parent.
    std::vector<int> parent(size_t(faces.Extent()) + 1);
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = int(i);
    TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
    TopExp::MapShapesAndAncestors(result, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
    for (int i = 1; i <= edgeFaces.Extent(); ++i) {
        // An edge made by a cut must not join the faces on its two sides, or the pieces would
        // merge again. The lookup ignores orientation, so the edge is found whichever way a face
        // runs along it.
        if (cuts.Contains(edgeFaces.FindKey(i))) continue;
        int anchor = 0;
        for (const TopoDS_Shape& f : edgeFaces(i)) {
            const int n = faces.FindIndex(f);
            if (n == 0) continue;
            // The first face found on the edge is the anchor and each later one has its root hung
            // under the anchor's. An edge shared by faces 2, 4 and 7 puts all three in one group.
            if (anchor == 0)
                anchor = n;
            else
                parent[size_t(pieceRoot(parent, n))] = pieceRoot(parent, anchor);
        }
    }
    // Ordered by root index, so the order of the pieces follows the face map and not the order of
    // joining.
    std::map<int, std::vector<int>> groups;
    for (int i = 1; i <= faces.Extent(); ++i) groups[pieceRoot(parent, i)].push_back(i);
    std::vector<Shape> pieces;
    for (const auto& [root, members] : groups) {
        if (members.size() == 1) {
            pieces.push_back(wrap(faces(members[0])));
            continue;
        }
        // Sewing binds the group's faces into one shape, matching edges within 0.001; the last
        // argument keeps non-manifold joins off.
        BRepBuilderAPI_Sewing sewing(0.001, true, true, true, false);
        for (int n : members) sewing.Add(faces(n));
        sewing.Perform();
        pieces.push_back(wrap(sewing.SewedShape()));
    }
    return pieces;
}

}  // namespace

// A solid is divided into the solids of the splitter's result; anything else is regrouped from its
// faces, because the result holds them loose or joined across the cuts.
std::vector<Shape> split(const Shape& object, const std::vector<Shape>& cutters) {
    return atBoundary("split", [&] {
        if (cutters.empty()) throw Error("nothing to split with");
        const TopTools_ListOfShape tools = listOf(cutters);
        // OpenCASCADE reports a splitter without tools as failed; nothing
        // cuts, so the object is not divided.
        if (tools.IsEmpty()) throw Error("the cutters do not divide the object");
        BRepAlgoAPI_Splitter splitter;
        TopTools_ListOfShape arguments;
        arguments.Append(occShape(object));
        splitter.SetArguments(arguments);
        splitter.SetTools(tools);
        splitter.SetFuzzyValue(0.00001);
        // Keeps the splitter from altering the input shapes, which the caller still holds. This
        // and the fuzzy value only take effect when set before Build.
        splitter.SetNonDestructive(true);
        splitter.Build();
        // A fail alert in the report counts as failure even when the splitter says it is done.
        if (!splitter.IsDone() || splitter.GetReport()->GetAlerts(Message_Fail).Size() > 0)
            throw Error("the split failed");
        const TopoDS_Shape result = splitter.Shape();
        std::vector<Shape> pieces;
        if (object.isSolid()) {
            for (TopExp_Explorer e(result, TopAbs_SOLID); e.More(); e.Next()) pieces.push_back(wrap(e.Current()));
        } else {
            pieces = surfacePieces(result, splitter.SectionEdges());
        }
        // One piece means that no cutter went right through; none at all, as from an object
        // without faces, ends here too.
        if (pieces.size() < 2) throw Error("the cutters do not divide the object");
        return pieces;
    });
}

}  // namespace gw::kernel
