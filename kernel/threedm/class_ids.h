// The file's class names and class ids, and which of our types each stands for.
//
// A .3dm file names every record by a class id, and reports and round-trip
// statistics count objects by class name ("ON_Brep", "ON_Mesh"...). Those
// names are the file's vocabulary, so they live here as text and nowhere
// else; our own types keep our own names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/base/uuid.h"

namespace gw {

class Geometry;

// Every class the codec decodes, writes or at least recognises by id.
enum class FileClass : std::uint8_t {
    // geometry we decode into our own types
    Point,           // PointObject
    PointCloud,      // PointCloud
    LineCurve,       // LineCurve
    ArcCurve,        // ArcCurve
    PolylineCurve,   // PolylineCurve
    NurbsCurve,      // NurbsCurve
    PolyCurve,       // PolyCurve
    NurbsSurface,    // NurbsSurface
    PlaneSurface,    // PlaneSurface
    RevSurface,      // RevSurface
    SumSurface,      // read only: becomes a NurbsSurface (see codec.h)
    Brep,            // Brep
    Extrusion,       // Extrusion
    Mesh,            // MeshRecord
    InstanceRef,     // InstanceRef
    // geometry recognised and carried as OtherGeometry
    SubD,
    TextDot,
    // table records and user data
    Layer,
    InstanceDefinition,
    Material,
    Group,
    Linetype,
    DimStyle,
    V5xDimStyle,
    TextStyle,
    HatchPattern,
    Light,
    TextureMapping,
    DocumentUserStringList,  // the record inside the document user-string table
    UserStringList,          // user data holding key/value pairs
    V5MeshDoubleVertices,    // user data of version 5 meshes
};

struct FileClassInfo {
    FileClass cls;
    std::string_view name;    // the file's class name, e.g. "ON_Brep"
    std::string_view idText;  // the class id in 8-4-4-4-12 text
    // The value of the object record's type chunk for geometry; 0 for
    // classes that never head an object record.
    std::uint32_t objectType;
};

// Object record type values (the short chunk that opens an object record).
namespace object_type {
inline constexpr std::uint32_t kPoint = 0x1;
inline constexpr std::uint32_t kPointSet = 0x2;
inline constexpr std::uint32_t kCurve = 0x4;
inline constexpr std::uint32_t kSurface = 0x8;
inline constexpr std::uint32_t kBrep = 0x10;
inline constexpr std::uint32_t kMesh = 0x20;
inline constexpr std::uint32_t kAnnotation = 0x200;
inline constexpr std::uint32_t kInstanceReference = 0x1000;
inline constexpr std::uint32_t kTextDot = 0x2000;
inline constexpr std::uint32_t kSubD = 0x40000;
inline constexpr std::uint32_t kExtrusion = 0x40000000;
}  // namespace object_type

// The whole table, one row per FileClass, in enum order. Kept as text so
// the header reads as the reference; lookups parse it once.
inline constexpr FileClassInfo kFileClasses[] = {
    {FileClass::Point, "ON_Point", "c3101a1d-f157-11d3-bfe7-0010830122f0", object_type::kPoint},
    {FileClass::PointCloud, "ON_PointCloud", "2488f347-f8fa-11d3-bfec-0010830122f0", object_type::kPointSet},
    {FileClass::LineCurve, "ON_LineCurve", "4ed7d4db-e947-11d3-bfe5-0010830122f0", object_type::kCurve},
    {FileClass::ArcCurve, "ON_ArcCurve", "cf33be2a-09b4-11d4-bffb-0010830122f0", object_type::kCurve},
    {FileClass::PolylineCurve, "ON_PolylineCurve", "4ed7d4e6-e947-11d3-bfe5-0010830122f0", object_type::kCurve},
    {FileClass::NurbsCurve, "ON_NurbsCurve", "4ed7d4dd-e947-11d3-bfe5-0010830122f0", object_type::kCurve},
    {FileClass::PolyCurve, "ON_PolyCurve", "4ed7d4e0-e947-11d3-bfe5-0010830122f0", object_type::kCurve},
    {FileClass::NurbsSurface, "ON_NurbsSurface", "4ed7d4de-e947-11d3-bfe5-0010830122f0", object_type::kSurface},
    {FileClass::PlaneSurface, "ON_PlaneSurface", "4ed7d4df-e947-11d3-bfe5-0010830122f0", object_type::kSurface},
    {FileClass::RevSurface, "ON_RevSurface", "a16220d3-163b-11d4-8000-0010830122f0", object_type::kSurface},
    {FileClass::SumSurface, "ON_SumSurface", "c4cd5359-446d-4690-9ff5-29059732472b", object_type::kSurface},
    {FileClass::Brep, "ON_Brep", "60b5dbc5-e660-11d3-bfe4-0010830122f0", object_type::kBrep},
    {FileClass::Extrusion, "ON_Extrusion", "36f53175-72b8-4d47-bf1f-b4e6fc24f4b9", object_type::kExtrusion},
    {FileClass::Mesh, "ON_Mesh", "4ed7d4e4-e947-11d3-bfe5-0010830122f0", object_type::kMesh},
    {FileClass::InstanceRef, "ON_InstanceRef", "f9cfb638-b9d4-4340-87e3-c56e7865d96a",
     object_type::kInstanceReference},
    {FileClass::SubD, "ON_SubD", "f09ba4d9-455b-42c3-ba3b-e6ccacef853b", object_type::kSubD},
    {FileClass::TextDot, "ON_TextDot", "74198302-cdf4-4f95-9609-6d684f22ab37", object_type::kTextDot},
    {FileClass::Layer, "ON_Layer", "95809813-e985-11d3-bfe5-0010830122f0", 0},
    {FileClass::InstanceDefinition, "ON_InstanceDefinition", "26f8bff6-2618-417f-a158-153d64a94989", 0},
    {FileClass::Material, "ON_Material", "60b5dbbc-e660-11d3-bfe4-0010830122f0", 0},
    {FileClass::Group, "ON_Group", "721d9f97-3645-44c4-8be6-b2cf697d25ce", 0},
    {FileClass::Linetype, "ON_Linetype", "26f10a24-7d13-4f05-8fda-8e364daf8ea6", 0},
    {FileClass::DimStyle, "ON_DimStyle", "67aa51a5-791d-4bec-8aed-d23b462b6f87", 0},
    {FileClass::V5xDimStyle, "ON_V5x_DimStyle", "81bd83d5-7120-41c4-9a57-c449336ff12c", 0},
    {FileClass::TextStyle, "ON_TextStyle", "4f0f51fb-35d0-4865-9998-6d2c6a99721d", 0},
    {FileClass::HatchPattern, "ON_HatchPattern", "064e7c91-35f6-4734-a446-79ff7cd659e1", 0},
    {FileClass::Light, "ON_Light", "85a08513-f383-11d3-bfe7-0010830122f0", 0},
    {FileClass::TextureMapping, "ON_TextureMapping", "32ec997a-c3bf-4ae5-ab19-fd572b8ad554", 0},
    {FileClass::DocumentUserStringList, "ON_DocumentUserStringList", "06f3218e-f5ec-4f6c-b74c-14583f0ed7bc", 0},
    {FileClass::UserStringList, "ON_UserStringList", "ce28de29-f4c5-4faa-a50a-c3a6849b6329", 0},
    {FileClass::V5MeshDoubleVertices, "ON_V5_MeshDoubleVertices", "17f24e75-21be-4a7b-9f3d-7f85225247e3", 0},
};

// Ids that are not class ids but that the codec writes or recognises.
// The application id every user-string item must carry (a nil one is refused
// by readers).
inline constexpr std::string_view kUserStringApplicationIdText = "17b3ecda-17ba-4e45-9e67-a2b8d9be520d";
// The render-content table other programs append; carried as an opaque
// user table like any other.
inline constexpr std::string_view kRenderContentTableIdText = "16592d58-4a2f-401d-bf5e-3b87741c1b1b";

const FileClassInfo& fileClassInfo(FileClass cls);
const Uuid& fileClassId(FileClass cls);
// Null when the id or name is not in the table.
const FileClassInfo* fileClassById(const Uuid& classId);
const FileClassInfo* fileClassByName(std::string_view name);

// The class a geometry object is written as. OtherGeometry answers with the
// class of its own classId when the table knows it; for an unknown class id
// the result is null and callers use OtherGeometry::className instead.
const FileClassInfo* fileClassOf(const Geometry& geometry);

// The name reports count objects under: the table's name for our types,
// OtherGeometry::className for carried objects (the class id text when that
// is empty), so a file read and written again counts the same.
std::string fileClassName(const Geometry& geometry);

}  // namespace gw
