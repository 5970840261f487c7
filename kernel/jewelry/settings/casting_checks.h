// What the casting checks share: the check row, the prong records the
// prong checks read, and the flattened position of a point on a paved face.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/bbox.h"
#include "kernel/base/vec.h"
#include "kernel/geometry/mesh.h"
#include "kernel/recipe/bead_grips.h"

namespace gw {

class FaceMap;
class JewelryRun;
class Model;
struct DisplayObject;
struct Stone;

// Appends {"check", "ok", "value", "detail"} to the list.
void addCheckRow(nlohmann::json& checks, const std::string& name, bool ok, const nlohmann::json& value,
                 const std::string& detail);

// The face's flattened position of the surface point nearest p, when that
// point is at most `tolerance` from p; false (out untouched) otherwise.
bool uvNear(const FaceMap& map, const Point3& p, double tolerance, Point2& out);

// One prong-like object of the model.
struct ProngShape {
    bool bead = false;
    Point3 base;
    Vector3 axis;
    double diameter = 0, height = 0, embed = 0;
    BoundingBox box;
    std::set<std::string> holds;
    // A head's claw as the recipe build writes it: metal that names no
    // stone, so its grip is measured on every stone near it.
    bool claw = false;
    Mesh mesh;
    // A block whose metal is a box (a bar between stones): its centre and
    // half sides, which measure its grip as the box it is, however it
    // leans; `boxed` false for any other shape.
    bool boxed = false;
    Point3 boxCentre;
    Vector3 boxHalf[3];
};

// Whether an object's name is that of a claw of a recipe head ("<op> claw",
// or "<op> claw (mesh)" where the claw kept no brep): the saved piece says
// by that name alone that the metal holds the stone beside it.
bool isRecipeClawName(const std::string& name);

// Reads "Bead prong d<d> h<h> e<e>"; false when the name does not carry
// the three numbers.
bool readBeadProngName(const std::string& name, double& d, double& h, double& e);

// Whether a display object on the layer of that name is a prong: anything
// on a prong layer, or metal (no block) that holds stones without being a
// setting or sitting on a cutter layer.
bool isProngObject(const Model& model, const DisplayObject& object, const std::string& layerName);

// The record a bead prong placed at `base` along `axis` reads back as from
// the model: its sizes to the hundredth, as its block's name keeps them.
ProngShape beadProngShape(const Point3& base, const Vector3& axis, double diameter, double height, double embed);

// The directions round a stone (angles in its frame, as `metalGripOnStone`
// gives them) in which the shapes grip it: a bead reaching 0.1 mm or more
// over its girdle, a prong naming the stone whose metal bites into its
// girdle band (a recipe head's claw: any stone it bites into), or any other
// prong-like block beside it. Every command that
// says a stone is held judges it by these, as the casting checks do.
// With `reaches` given, it gains how far each of those grips reaches over
// the girdle, in the order of the angles.
std::vector<double> gripAngles(const std::string& id, const Stone& stone, const std::vector<ProngShape>& shapes,
                               std::vector<double>* reaches = nullptr);

// A record for every displayed object, off the gem layers, that is a prong,
// and for every claw of a recipe head (which stays metal to the casting).
std::vector<ProngShape> gatherProngShapes(JewelryRun& run);

// Whether stones are held, judged as the casting checks judge them: the
// model's prong shapes and the boxes of its heads, bezels and channels,
// gathered once when it is made (the model as it is then).
struct GripJudge {
    explicit GripJudge(JewelryRun& run);
    // Held by its setting without prongs: a holder kind on the stone, or its
    // centre inside the box of a head, bezel or channel.
    bool inSetting(const std::string& id, const Stone& stone) const;
    // The directions in which the prong shapes grip the stone (gripAngles).
    std::vector<double> angles(const std::string& id, const Stone& stone, std::vector<double>* reaches = nullptr) const;
    // Whether the stone is held: by its setting, or by its grips.
    bool held(const std::string& id, const Stone& stone) const;

    JewelryRun& run;
    std::vector<ProngShape> shapes;
    std::vector<BoundingBox> settingBoxes;
};

}  // namespace gw
