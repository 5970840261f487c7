// Following moved stones: the records of stones as they are and as they
// were, of objects stones hold and of setting parts, and the operations
// the follow-up step is made of: comparing placements, carrying held
// objects, finding the surface a stone sits on again and judging whether
// the grips left round a stone still hold it. Everything works inside the
// model's open transaction, so the follow-up is undone with its command.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/xform.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/stones/beds.h"
#include "kernel/model/model.h"
#include "kernel/recipe/stone_record.h"

namespace gw {

// Two placements are the same when the first three rows of their matrices
// agree entry by entry within 1e-5.
bool sameXform(const Xform& a, const Xform& b);
// The placement of the unit stone block that draws this stone.
Xform stoneScaleXform(const Stone& stone);
// Whether the grips at these directions (radians round the stone's axis)
// surround the stone.
bool gripsSurround(const std::vector<double>& angles);

// A stone as it is now.
struct NowStone {
    Stone stone;
    std::string on;
    Xform xform;
};
// A stone as it was before the command.
struct WasStone {
    Stone stone;
    std::string on;
    Xform xform;
    bool removed = false;
};
// An object stones hold, with its placement before the command.
struct HeldObject : JewelryRun::Holder {
    Xform was;
    bool gone = false;
};
// One object of a setting.
struct SettingPart {
    std::string id;
    int layer = 0;
    nlohmann::json setting;
    std::vector<std::string> holds;
};

// The follow-up's state over one jewelry run inside an open transaction.
class Follow {
public:
    explicit Follow(JewelryRun& run);

    JewelryRun& run;
    std::map<std::string, Model::Saved> before;  // before-images by id
    std::vector<std::string> added;              // in the order added
    std::set<std::string> removed;
    std::map<std::string, std::shared_ptr<Bed>> bedsBefore;
    std::map<std::string, std::string> surfaceAnswers;
    std::set<std::string> carried;
    int carriedCount = 0;

    // Reads a block instance as a stone (definition names and boxes cached).
    bool stoneOfInstance(const Geometry& geometry, Stone& stone);
    bool heldMoved(const HeldObject& held, const Xform& motion) const;
    bool transformHeld(const HeldObject& held, const Xform& motion);
    // The object the command added that replaced a vanished surface: the
    // nearest to the point within 0.5 mm, or "". The metal is taken as it
    // is, without the seats its stones cut into it: a stone's own point
    // lies in its seat's hole, farther from the cut metal than from the
    // metal it sits on.
    std::string followSurface(const std::string& oldSurface, const Point3& point);
    // The surface as it was before the command (its before-image), else as
    // it is; null when there is none.
    std::shared_ptr<Bed> bedById(const std::string& id);
    // Whether the command changed the object's shape or took it away; an
    // object whose alloy, name or layer alone changed holds its stones
    // where they were.
    bool reshaped(const std::string& id);

    // Whether a removed object's metal went into an object the command
    // added (a head united with its band): one whose box holds the removed
    // object's box.
    bool unitedIntoAdded(const std::string& id) const;
    // Paved areas of surfaces the command replaced, written on the objects
    // that replaced them: each outline laid on the face it lies on now (a
    // join numbers the faces afresh). An area whose face cannot be found
    // again is left behind.
    void carryPavedAreas();

private:
    std::map<std::string, bool> reshaped_;
};

}  // namespace gw
