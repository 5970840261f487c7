/*
 * Maps between the file's class ids, class names and the geometry types in memory, all from the
 * one constant table kFileClasses. Enum lookups index the table directly, while id and name
 * lookups scan it and give null when nothing matches. Going from an object to its class tests the
 * runtime type, and carried objects are resolved through the id they hold. The pointers and
 * references handed out refer to static data, so callers never free them.
 */
#include "kernel/threedm/class_ids.h"

#include <array>
#include <typeinfo>

#include "kernel/nurbs/arc_curve.h"
#include "kernel/nurbs/brep.h"
#include "kernel/nurbs/extrusion.h"
#include "kernel/nurbs/line_curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/nurbs/nurbs_surface.h"
#include "kernel/nurbs/plane_surface.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/nurbs/poly_curve.h"
#include "kernel/nurbs/polyline_curve.h"
#include "kernel/nurbs/rev_surface.h"

namespace gw {

namespace {

// Derived from the table, so the array of parsed ids grows with it when a row is added.
constexpr std::size_t kClassCount = sizeof(kFileClasses) / sizeof(kFileClasses[0]);

// The ids parsed once; the table is constant, so a function-local static
// is enough (thread-safe initialisation).
const std::array<Uuid, kClassCount>& parsedIds() {
    static const std::array<Uuid, kClassCount> ids = [] {
        std::array<Uuid, kClassCount> out{};
        for (std::size_t i = 0; i < kClassCount; ++i) Uuid::parse(kFileClasses[i].idText, out[i]);
        return out;
    }();
    return ids;
}

}  // namespace

// The enumerator's value is the row number: Brep is 11 and its row is at index 11. A row added to
// the enum and the table at different places would shift the answers for those between, so `cls`
// must be a declared enumerator and both orders must agree.
const FileClassInfo& fileClassInfo(FileClass cls) { return kFileClasses[static_cast<std::size_t>(cls)]; }

const Uuid& fileClassId(FileClass cls) { return parsedIds()[static_cast<std::size_t>(cls)]; }

// A nil id, which a null object's record carries, is turned away before the scan.
const FileClassInfo* fileClassById(const Uuid& classId) {
    if (classId.isNil()) return nullptr;
    const auto& ids = parsedIds();
    for (std::size_t i = 0; i < kClassCount; ++i)
        if (ids[i] == classId) return &kFileClasses[i];
    return nullptr;
}

// The match is exact and case-sensitive: "ON_Brep" finds its row, "on_brep" gives null.
const FileClassInfo* fileClassByName(std::string_view name) {
    for (const auto& info : kFileClasses)
        if (info.name == name) return &info;
    return nullptr;
}

const FileClassInfo* fileClassOf(const Geometry& g) {
    auto of = [](FileClass c) { return &fileClassInfo(c); };
    // The exact type answers at once (a file of a million objects asks a
    // million times); subclasses fall through to the casts below.
    const std::type_info& type = typeid(g);
    if (type == typeid(MeshRecord)) return of(FileClass::Mesh);
    if (type == typeid(InstanceRef)) return of(FileClass::InstanceRef);
    if (type == typeid(Brep)) return of(FileClass::Brep);
    if (type == typeid(Extrusion)) return of(FileClass::Extrusion);
    if (type == typeid(NurbsCurve)) return of(FileClass::NurbsCurve);
    // Extrusion derives from Surface: test it before the surface kinds.
    if (dynamic_cast<const Extrusion*>(&g)) return of(FileClass::Extrusion);
    if (dynamic_cast<const PointObject*>(&g)) return of(FileClass::Point);
    if (dynamic_cast<const PointCloud*>(&g)) return of(FileClass::PointCloud);
    if (dynamic_cast<const LineCurve*>(&g)) return of(FileClass::LineCurve);
    if (dynamic_cast<const ArcCurve*>(&g)) return of(FileClass::ArcCurve);
    if (dynamic_cast<const PolylineCurve*>(&g)) return of(FileClass::PolylineCurve);
    if (dynamic_cast<const NurbsCurve*>(&g)) return of(FileClass::NurbsCurve);
    if (dynamic_cast<const PolyCurve*>(&g)) return of(FileClass::PolyCurve);
    if (dynamic_cast<const NurbsSurface*>(&g)) return of(FileClass::NurbsSurface);
    if (dynamic_cast<const PlaneSurface*>(&g)) return of(FileClass::PlaneSurface);
    if (dynamic_cast<const RevSurface*>(&g)) return of(FileClass::RevSurface);
    if (dynamic_cast<const Brep*>(&g)) return of(FileClass::Brep);
    if (dynamic_cast<const MeshRecord*>(&g)) return of(FileClass::Mesh);
    if (dynamic_cast<const InstanceRef*>(&g)) return of(FileClass::InstanceRef);
    // Null here too when the carried id is nil or not in the table.
    if (const auto* other = dynamic_cast<const OtherGeometry*>(&g)) return fileClassById(other->classId);
    return nullptr;
}

// Carried objects are tested first so that their stored className wins over the table's name for
// the same id. Any other object whose type fileClassOf doesn't know yields an empty string.
std::string fileClassName(const Geometry& g) {
    if (const auto* other = dynamic_cast<const OtherGeometry*>(&g)) {
        if (!other->className.empty()) return other->className;
        if (const FileClassInfo* info = fileClassById(other->classId)) return std::string(info->name);
        return other->classId.toString();
    }
    const FileClassInfo* info = fileClassOf(g);
    return info ? std::string(info->name) : std::string();
}

}  // namespace gw
