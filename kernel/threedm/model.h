// gw::Model3dm: the in-memory content of a .3dm file (layers, block
// definitions, objects with attributes and user strings, settings,
// properties) plus everything the file held that we do not interpret,
// kept so that a file read and written again loses nothing.
//
// Identity follows the file's rules because callers and other readers
// rely on them: every component has a unique, non-nil id (unique across
// all kinds); layers, block definitions, materials and groups also have a
// model index that the model gives on add, that never changes while the
// component lives and is never given to another component after it is
// removed (a removed layer put back under its own id may take its own
// index back). Objects refer to
// layers, materials and groups by that index; the writer turns indices into
// table positions, which is what the file stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/base/bbox.h"
#include "kernel/base/color.h"
#include "kernel/base/uuid.h"
#include "kernel/base/xform.h"
#include "kernel/nurbs/geometry.h"

namespace gw {

// ---------------------------------------------------------------------------
// Bytes carried through unchanged

// A chunk the model does not interpret (a whole table, a settings or
// properties record, an object-record sub-chunk). Kept as stored so the
// writer can put it back byte for byte; chunks read from archives 2 to 4
// are never written (their inner lengths are 4 bytes wide, ours 8).
struct RawChunk {
    std::uint32_t typecode = 0;
    // Long chunk: its data as stored, trailing CRC included. Short chunk
    // (typecode bit 0x80000000): empty, the value is in `value`.
    std::vector<std::uint8_t> data;
    std::int64_t value = 0;
    int fromArchive = 0;  // archive version of the file it was read from

    bool isShort() const { return (typecode & 0x80000000u) != 0; }
};

// One user-data item (attached to a geometry, attributes, a layer or a
// block definition), kept whole. Only the header is decoded, for
// statistics and to recognise the items the model interprets itself (user
// strings); the bytes go back out unchanged, so plug-in data we know
// nothing about survives a round trip.
struct UserDataRecord {
    Uuid classId;
    Uuid itemId;
    Uuid applicationId;  // the owning plug-in; statistics count items by it
    std::int32_t copyCount = 0;
    Xform xform;  // transform applied since it was attached
    bool savedAsGoo = false;
    std::int32_t archiveVersion = 0;   // as its header says
    std::uint32_t toolkitVersion = 0;  // as its header says
    std::uint64_t payloadSize = 0;     // class-specific bytes, CRC excluded
    std::vector<std::uint8_t> chunk;   // the whole user-data chunk data as read
    int fromArchive = 0;
};

// Key/value texts (UTF-8) on an object or on the document, in the order
// keys were first set. Keys compare exactly, byte for byte, the way every
// caller looks them up.
class UserStrings {
public:
    using Entry = std::pair<std::string, std::string>;

    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    const std::string* find(std::string_view key) const;  // null when absent
    // "" when absent: callers treat a missing key and an empty value alike.
    std::string get(std::string_view key) const;
    // Replaces the value in place, or appends the key. An empty value
    // removes the key, so "set to nothing" means the same here, in our
    // callers and in files written by other programs.
    void set(std::string_view key, std::string_view value);
    bool remove(std::string_view key);  // false when absent
    void clear() { entries_.clear(); }

    bool operator==(const UserStrings&) const = default;

private:
    std::vector<Entry> entries_;
};

// An item of a layer or attribute record that the model does not
// interpret: its one-byte item id and its payload as stored. The writer
// merges these with the items it writes itself in ascending id order,
// which is the order readers demand.
struct RecordItem {
    std::uint8_t itemId = 0;
    std::vector<std::uint8_t> payload;
};

// ---------------------------------------------------------------------------
// Units, settings, properties

// Length units with the file's numbering.
enum class LengthUnit : std::uint8_t {
    None = 0, Microns = 1, Millimeters = 2, Centimeters = 3, Meters = 4, Kilometers = 5,
    Microinches = 6, Mils = 7, Inches = 8, Feet = 9, Miles = 10, Custom = 11,
    Angstroms = 12, Nanometers = 13, Decimeters = 14, Dekameters = 15, Hectometers = 16,
    Megameters = 17, Gigameters = 18, Yards = 19, PrinterPoints = 20, PrinterPicas = 21,
    NauticalMiles = 22, AstronomicalUnits = 23, LightYears = 24, Parsecs = 25,
};

// The lower-case plural English name the report prints ("millimeters",
// "inches"...; "none" for None, "custom" for Custom).
std::string_view lengthUnitName(LengthUnit unit);

struct UnitSystem {
    LengthUnit unit = LengthUnit::Millimeters;
    double metersPerUnit = 0.001;
    std::string customName;  // only meaningful for Custom
};

struct ModelSettings {
    UnitSystem units;
    double absoluteTolerance = 0.001;
    double angleToleranceRadians = 0.017453292519943295;  // 1 degree
    double relativeTolerance = 0.01;
    std::uint32_t distanceDisplayMode = 0;  // 0 decimal, 1 fractional, 2 feet-inches
    std::uint32_t distanceDisplayPrecision = 3;
    // Every other settings record (views, render and mesh settings, grid,
    // current layer...) in file order, and where the units record stood
    // among them, so the writer can rebuild the table in its old order.
    // They are written only at a version of the same family as the one they
    // were read from (50, or 60 to 80): several change layout between 5 and 6.
    std::vector<RawChunk> otherRecords;
    std::size_t unitsRecordPosition = 0;
};

// A moment as the file stores it (the fields of C's struct tm).
struct FileTime {
    int second = 0, minute = 0, hour = 0;
    int dayOfMonth = 0;  // 1..31; 0 when never set
    int month = 0;       // 0..11
    int yearsSince1900 = 0;
    int dayOfWeek = 0, dayOfYear = 0;

    bool operator==(const FileTime&) const = default;
};

struct RevisionHistory {
    std::string createdBy;
    FileTime created;
    std::string lastEditedBy;
    FileTime lastEdited;
    int revisionCount = 0;

    // Records one more revision made at `now` by `user`; the first one also
    // sets the creation fields. The caller supplies the time so that a
    // model built twice can be written to the same bytes.
    void newRevision(const FileTime& now, std::string_view user);
};

struct ApplicationInfo {
    std::string name;  // the program that wrote the file (the report's written_by)
    std::string url;
    std::string details;
};

struct ModelProperties {
    ApplicationInfo application;
    RevisionHistory revisionHistory;
    // Notes, preview image, the file name as saved and any newer record,
    // in file order; written back as read.
    std::vector<RawChunk> otherRecords;
};

// ---------------------------------------------------------------------------
// Components

struct Layer {
    Uuid id;         // nil on add: the model gives a fresh id
    int index = -1;  // given by the model on add; ignored on input
    std::string name;
    Uuid parentId;  // nil: a top-level layer
    Color color;    // opaque black
    Color plotColor = Color::unset();
    double plotWeight = 0.0;  // millimetres, 0 = default
    // The layer's own flags; whether it shows also depends on its ancestors
    // (Model3dm::layerShown).
    bool visible = true;
    bool locked = false;
    bool expanded = true;
    int linetypeIndex = -1;  // position in the carried linetype table; -1 continuous
    int materialIndex = -1;  // model index of a material; -1 none
    int igesLevel = -1;
    Uuid displayMaterialId;
    std::vector<std::uint8_t> renderingAttributes;  // as stored; empty writes "none"
    std::vector<RecordItem> otherItems;
    std::vector<UserDataRecord> userData;
};

enum class DefinitionType : std::uint8_t {
    Unset = 0,
    Static = 1,  // embedded: the members are objects of this model
    LinkedAndEmbedded = 2,
    Linked = 3,  // the members live in another file; the member list is empty
};

// A block definition. The file stores no base point: members are in
// definition coordinates with the base point at the origin.
struct InstanceDefinition {
    Uuid id;
    int index = -1;
    std::string name;
    std::string description;
    std::string url;
    std::string urlTag;
    DefinitionType type = DefinitionType::Static;
    UnitSystem units{LengthUnit::None, 1.0, {}};
    BoundingBox box;               // as stored; written as stored
    std::vector<Uuid> memberIds;   // in the definition's order
    // Linked definitions only: the file reference and its settings as stored
    // (the version 5 fields or the version 6 linked-data chunk), written back
    // at a version of the same family; static blocks leave both empty.
    std::string linkedFilePath;
    std::vector<std::uint8_t> linkedData;
    std::vector<UserDataRecord> userData;
};

// Materials and groups are carried, not edited: their records go back out
// as read. The id and name are decoded where the codec knows the record's
// layout (the display needs material names by index); otherwise they stay
// nil and empty and the model gives a fresh id.
struct Material {
    Uuid id;
    int index = -1;
    std::string name;
    std::vector<std::uint8_t> record;  // the table record's data as stored
    int fromArchive = 0;
};

struct Group {
    Uuid id;
    int index = -1;
    std::string name;
    std::vector<std::uint8_t> record;
    int fromArchive = 0;
};

enum class ObjectMode : std::uint8_t {
    Normal = 0,
    Hidden = 1,
    Locked = 2,
    InstanceDefinitionObject = 3,  // a block member: shown only through its instances
};

enum class ColorSource : std::uint8_t { FromLayer = 0, FromObject = 1, FromMaterial = 2, FromParent = 3 };
enum class MaterialSource : std::uint8_t { FromLayer = 0, FromObject = 1, FromParent = 2 };

struct ObjectAttributes {
    Uuid id;             // the object's id; nil on add asks for a fresh one
    int layerIndex = 0;  // model index of the layer
    std::string name;
    std::string url;
    int linetypeIndex = -1;
    int materialIndex = -1;  // model index of a material; -1 none
    MaterialSource materialSource = MaterialSource::FromLayer;
    Color color;  // used when colorSource is FromObject
    ColorSource colorSource = ColorSource::FromLayer;
    Color plotColor;
    std::uint8_t plotColorSource = 0;  // 0 layer, 1 object, 2 display, 3 parent
    double plotWeight = 0.0;
    std::uint8_t plotWeightSource = 0;
    std::uint8_t linetypeSource = 0;  // 0 layer, 1 object, 2 parent
    std::uint8_t decoration = 0;
    int wireDensity = 1;
    // Files mark a hidden object twice (visible false and mode Hidden); the
    // reader keeps both as stored and the writer writes visible false
    // whenever the mode is Hidden, the way other writers do.
    bool visible = true;
    ObjectMode mode = ObjectMode::Normal;
    std::vector<int> groupIndices;  // model indices of groups
    std::uint8_t space = 0;         // 0 model space, 1 page space
    Uuid viewportId;
    int displayOrder = 0;
    // Items the model does not interpret (rendering attributes, display
    // material references, clipping and section data, object frame...).
    std::vector<RecordItem> otherItems;
    // From an item id newer than the reader knows to the end of the record:
    // written back after every item the writer knows.
    std::vector<std::uint8_t> unknownTail;
    UserStrings userStrings;
    std::vector<UserDataRecord> userData;  // every item other than the user strings

    bool isHidden() const { return mode == ObjectMode::Hidden; }
    bool isLocked() const { return mode == ObjectMode::Locked; }
    bool isInstanceDefinitionObject() const { return mode == ObjectMode::InstanceDefinitionObject; }
};

// One object: geometry and attributes. Block members are objects too
// (mode InstanceDefinitionObject); listings that show objects to the user
// leave them out, statistics count them.
struct ModelObject {
    std::unique_ptr<Geometry> geometry;  // never null inside a model
    ObjectAttributes attributes;         // attributes.id is the object's id
    // User data on the geometry's own class record (not on nested records
    // such as a B-rep's surfaces, which are not kept).
    std::vector<UserDataRecord> geometryUserData;
    // The record type as read: annotations and text dots, carried as
    // OtherGeometry, are known by it. 0 for objects made here; the writer
    // then derives it from the geometry.
    std::uint32_t recordType = 0;
    std::vector<RawChunk> extraChunks;  // other record sub-chunks (history...)

    const Uuid& id() const { return attributes.id; }
    // A deep copy (geometry duplicated).
    ModelObject clone() const;
};

// A user table other than the document user strings (which the model
// decodes into Model3dm::documentUserStrings), kept whole.
struct UserTable {
    Uuid pluginId;
    bool hasHeader = false;
    bool savedAsGoo = false;
    std::int32_t archiveVersion = 0;
    std::uint32_t toolkitVersion = 0;
    std::uint64_t dataSize = 0;        // bytes of its user record
    std::vector<std::uint8_t> chunk;   // the whole table chunk data as read
    int fromArchive = 0;
};

// ---------------------------------------------------------------------------

template <class T>
using OwnedList = std::vector<std::unique_ptr<T>>;

class Model3dm {
public:
    Model3dm();  // no components; default settings and properties
    ~Model3dm();
    Model3dm(Model3dm&&) noexcept;
    Model3dm& operator=(Model3dm&&) noexcept;
    // No caller copies a whole model; snapshots copy components.
    Model3dm(const Model3dm&) = delete;
    Model3dm& operator=(const Model3dm&) = delete;

    ModelSettings settings;
    ModelProperties properties;
    UserStrings documentUserStrings;
    std::vector<UserTable> userTables;  // in file order
    // Whole tables the model does not interpret (bitmaps, texture mappings,
    // linetypes, fonts, dimension styles, lights, hatch patterns, history
    // records, tables newer than the reader), in file order.
    std::vector<RawChunk> keptTables;

    // What the file said about itself; 0 for a model not read from a file.
    int archiveVersion = 0;  // 50, 60, 70, 80 (older files are refused)
    std::uint32_t toolkitVersion = 0;
    std::string startComment;

    // --- adding, looking up, removing ------------------------------------
    //
    // Every add takes the component by value and returns the stored one, or
    // null when refused (with the reason in `why` when given). The model
    // gives the index, and a fresh id when the id is nil. With
    // resolveConflicts an id already in use is replaced by a fresh one and
    // a name that is invalid or taken is changed to a free one ("Metal (2)";
    // an unusable name becomes "Layer" or "Block" first); without it either
    // refuses the add, which is what putting a snapshot back under its own
    // id needs. Names are invalid when empty, starting with a blank or one
    // of ( ) [ ] { }, ending with a blank, or holding control characters;
    // they are taken when another layer with the same parent, or another
    // block definition, has the same name ignoring case. Object, material and
    // group names are not checked. Objects need geometry.
    //
    // Returned pointers stay valid until that component is removed or the
    // model is destroyed. A stored component may be edited in place, except
    // its id and index, which the lookup tables hold; in-place renames are
    // not checked.

    const OwnedList<Layer>& layers() const { return layers_.items; }  // model order
    Layer* layer(int index);
    const Layer* layer(int index) const;
    Layer* layer(const Uuid& id);
    const Layer* layer(const Uuid& id) const;
    // The first layer in model order with exactly this name (any parent).
    const Layer* findLayer(std::string_view name) const;
    Layer* addLayer(Layer layer, bool resolveConflicts, std::string* why = nullptr);
    // A layer put back from a snapshot: its own id (refused when in use)
    // and name, and its own index when no layer holds that index, else a
    // new one. Added last; `orderLayers` puts it in its place.
    Layer* restoreLayer(Layer layer, std::string* why = nullptr);
    // Puts the layers in the order of `ids`; layers not named keep their
    // relative order after those named.
    void orderLayers(const std::vector<Uuid>& ids);
    // Objects on the layer keep their layer index.
    bool removeLayer(const Uuid& id);
    // The names of the layer's ancestors, outermost first, then its own,
    // joined by "::". The climb stops at a nil parent, at a parent id that
    // names no layer, or after maxAncestors steps.
    std::string layerFullPath(const Layer& layer, int maxAncestors = 32) const;
    // The layer's visible flag and those of the ancestors found by the same
    // climb, all true.
    bool layerShown(const Layer& layer, int maxAncestors = 32) const;

    const OwnedList<InstanceDefinition>& instanceDefinitions() const { return definitions_.items; }
    InstanceDefinition* instanceDefinition(int index);
    const InstanceDefinition* instanceDefinition(int index) const;
    InstanceDefinition* instanceDefinition(const Uuid& id);
    const InstanceDefinition* instanceDefinition(const Uuid& id) const;
    const InstanceDefinition* findInstanceDefinition(std::string_view name) const;  // exact, first
    // Members are not checked: they may be added before or after.
    InstanceDefinition* addInstanceDefinition(InstanceDefinition definition, bool resolveConflicts,
                                              std::string* why = nullptr);
    // The members stay as objects.
    bool removeInstanceDefinition(const Uuid& id);
    // The union of the members' boxes, nested instances followed through
    // their transforms down to depth 8, a definition that contains itself
    // contributing nothing the second time; empty when no member is found.
    BoundingBox definitionBox(const Uuid& id) const;
    // The same for many definitions: boxes already walked are kept in
    // `known`, so blocks nested many times over are walked once each.
    BoundingBox definitionBox(const Uuid& id, std::unordered_map<Uuid, BoundingBox, UuidHash>& known) const;

    const OwnedList<ModelObject>& objects() const { return objects_; }  // model order
    ModelObject* object(const Uuid& id);
    const ModelObject* object(const Uuid& id) const;
    ModelObject* addObject(std::unique_ptr<Geometry> geometry, ObjectAttributes attributes, bool resolveConflicts,
                           std::string* why = nullptr);
    // The same for an object with carried data (the reader, restores).
    ModelObject* addObject(ModelObject object, bool resolveConflicts, std::string* why = nullptr);
    // The same for an object already made, kept where it lies: an insert
    // hands over thousands of whole objects from a file read aside.
    ModelObject* addObject(std::unique_ptr<ModelObject> object, bool resolveConflicts, std::string* why = nullptr);
    // Moves the objects of `source` that `take` accepts (it may change
    // anything but their ids) into this model under fresh ids, in source
    // order, and gives them; the source keeps the others. Each object
    // moves whole with its lookup entry, so nothing is copied, allocated
    // or freed per object: an insert moves thousands from a file read aside.
    std::vector<ModelObject*> takeObjectsFrom(Model3dm& source, const std::function<bool(ModelObject&)>& take);
    // Room for `count` more components of any kind without regrowing the
    // lookup tables on the way.
    void reserve(std::size_t count);
    bool removeObject(const Uuid& id);
    // Removes the object and hands it over whole (null when absent), so a
    // caller can keep it without copying its geometry.
    std::unique_ptr<ModelObject> takeObject(const Uuid& id);
    // The same for many objects in one pass over the model: entry i is the
    // object of ids[i], null when absent (or named twice). Undoing an insert
    // takes thousands.
    std::vector<std::unique_ptr<ModelObject>> takeObjects(const std::vector<Uuid>& ids);

    const OwnedList<Material>& materials() const { return materials_.items; }
    const Material* material(int index) const;
    Material* addMaterial(Material material, bool resolveConflicts, std::string* why = nullptr);
    bool removeMaterial(const Uuid& id);

    const OwnedList<Group>& groups() const { return groups_.items; }
    const Group* group(int index) const;
    Group* addGroup(Group group, bool resolveConflicts, std::string* why = nullptr);
    bool removeGroup(const Uuid& id);

    // Active counts: components present now.
    std::size_t layerCount() const { return layers_.items.size(); }
    std::size_t instanceDefinitionCount() const { return definitions_.items.size(); }
    std::size_t objectCount() const { return objects_.size(); }
    std::size_t materialCount() const { return materials_.items.size(); }
    std::size_t groupCount() const { return groups_.items.size(); }

    // Whether any component of any kind has this id.
    bool idInUse(const Uuid& id) const;
    // Where fresh ids come from: Uuid::random unless a source is set (tests
    // and byte-for-byte comparisons set a seeded one). An id the source
    // gives that is nil or in use is drawn again.
    void setIdSource(std::function<Uuid()> source);

private:
    template <class T>
    struct Table {
        OwnedList<T> items;
        std::unordered_map<int, T*> byIndex;
        int nextIndex = 0;
    };

    Uuid freshId();

    Table<Layer> layers_;
    Table<InstanceDefinition> definitions_;
    Table<Material> materials_;
    Table<Group> groups_;
    OwnedList<ModelObject> objects_;
    // Every id in the model, whatever its kind, to the owning component.
    struct IdEntry {
        enum class Kind : std::uint8_t { Layer, InstanceDefinition, Object, Material, Group } kind;
        void* component;
    };
    std::unordered_map<Uuid, IdEntry, UuidHash> ids_;
    std::function<Uuid()> idSource_;
};

}  // namespace gw
