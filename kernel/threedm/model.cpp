/*
 * Holds the contents of one model in memory: layers, block definitions, objects, materials and
 * groups, with the id, name and index rules for adding and removing them. Components live behind
 * unique_ptr in lists, while ids_ and the byIndex tables keep raw pointers to them, so an add or a
 * removal has to update the list and its tables together. One id table serves all five kinds, so
 * an id used by a layer is not free for an object. Adds settle the id first, then the name for
 * layers and block definitions, and touch the lists only once nothing can be refused.
 */
#include "kernel/threedm/model.h"

#include <algorithm>
#include <utility>

#include "kernel/nurbs/point_objects.h"

namespace gw {

// ---------------------------------------------------------------------------
// Small value types

std::string_view lengthUnitName(LengthUnit unit) {
    switch (unit) {
        case LengthUnit::None: return "none";
        case LengthUnit::Microns: return "microns";
        case LengthUnit::Millimeters: return "millimeters";
        case LengthUnit::Centimeters: return "centimeters";
        case LengthUnit::Meters: return "meters";
        case LengthUnit::Kilometers: return "kilometers";
        case LengthUnit::Microinches: return "microinches";
        case LengthUnit::Mils: return "mils";
        case LengthUnit::Inches: return "inches";
        case LengthUnit::Feet: return "feet";
        case LengthUnit::Miles: return "miles";
        case LengthUnit::Custom: return "custom";
        case LengthUnit::Angstroms: return "angstroms";
        case LengthUnit::Nanometers: return "nanometers";
        case LengthUnit::Decimeters: return "decimeters";
        case LengthUnit::Dekameters: return "dekameters";
        case LengthUnit::Hectometers: return "hectometers";
        case LengthUnit::Megameters: return "megameters";
        case LengthUnit::Gigameters: return "gigameters";
        case LengthUnit::Yards: return "yards";
        case LengthUnit::PrinterPoints: return "printer points";
        case LengthUnit::PrinterPicas: return "printer picas";
        case LengthUnit::NauticalMiles: return "nautical miles";
        case LengthUnit::AstronomicalUnits: return "astronomical units";
        case LengthUnit::LightYears: return "light years";
        case LengthUnit::Parsecs: return "parsecs";
    }
    // Reached only by a value outside the enumerators, such as an integer cast to LengthUnit. With
    // no default case, a compiler can still warn when a new enumerator lacks a name.
    return "none";
}

// Linear search with exact, case-sensitive comparison. The pointer aims into entries_, so a later
// set or remove can invalidate it.
const std::string* UserStrings::find(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

// Returns a copy, and an empty string for a missing key. Because set never stores an empty value,
// empty here reads as absent; use find to avoid the copy.
std::string UserStrings::get(std::string_view key) const {
    const std::string* v = find(key);
    return v ? *v : std::string();
}

void UserStrings::set(std::string_view key, std::string_view value) {
    // An empty value means deletion, so set(key, "") on an unknown key leaves the list unchanged.
    if (value.empty()) {
        remove(key);
        return;
    }
    // Overwriting in place keeps the entry's position, and new keys go to the end, so the order of
    // first insertion is kept.
    for (auto& e : entries_)
        if (e.first == key) {
            e.second.assign(value);
            return;
        }
    entries_.emplace_back(std::string(key), std::string(value));
}

bool UserStrings::remove(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->first == key) {
            entries_.erase(it);
            return true;
        }
    return false;
}

void RevisionHistory::newRevision(const FileTime& now, std::string_view user) {
    // The creator is recorded only while the count is zero. The check has to come before the
    // increment: the first call fills both the created and the last-edited fields, later calls
    // only the latter.
    if (revisionCount == 0) {
        createdBy.assign(user);
        created = now;
    }
    lastEditedBy.assign(user);
    lastEdited = now;
    ++revisionCount;
}

// Deep copy of the geometry through duplicate(); the other members are copied by value. The
// attributes carry the id, so the clone has the same id as its source, and adding it to the same
// model needs resolveConflicts or a new id.
ModelObject ModelObject::clone() const {
    ModelObject copy;
    copy.geometry = geometry ? geometry->duplicate() : nullptr;
    copy.attributes = attributes;
    copy.geometryUserData = geometryUserData;
    copy.recordType = recordType;
    copy.extraChunks = extraChunks;
    return copy;
}

// ---------------------------------------------------------------------------
// Names

namespace {

bool isBlank(char c) { return c == ' '; }

// Brackets are refused only as the first character, so "Wall (2)", the form settleName generates,
// passes. Only the space counts as blank; a tab is refused anywhere as a control character.
bool nameIsValid(std::string_view name) {
    if (name.empty()) return false;
    const char first = name.front();
    if (isBlank(first) || first == '(' || first == ')' || first == '[' || first == ']' || first == '{' ||
        first == '}')
        return false;
    if (isBlank(name.back())) return false;
    for (char c : name) {
        // Where char is signed, bytes from 0x80 up are negative and would compare below 0x20. The
        // cast lets the bytes of multi-byte UTF-8 characters through.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

// Case folding for uniqueness: ASCII letters only, so names in other
// scripts compare exactly (the same as other readers do for them in
// practice, and never surprising).
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    // Folding works byte for byte and never alters the length, so different sizes settle the
    // answer at once.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Settles a name: valid and free stays; otherwise, with resolve, the first
// free "<base> (n)"; without it, refused. `taken` answers for a candidate.
template <class Taken>
bool settleName(std::string& name, const char* kind, const char* fallback, bool resolve, std::string* why,
                std::size_t population, Taken taken) {
    const bool valid = nameIsValid(name);
    // A free valid name is kept exactly as given, including its case; only the comparison inside
    // taken may fold it.
    if (valid && !taken(name)) return true;
    if (!resolve) {
        if (why) {
            *why = valid ? std::string("a ") + kind + " named '" + name + "' already exists"
                         : std::string("the ") + kind + " name '" + name +
                               "' is not valid: give a non-empty name without control characters that does "
                               "not start with a blank or a bracket and does not end with a blank";
        }
        return false;
    }
    // A valid but taken name stays the base, while an invalid one is dropped for the fallback. A
    // second "Walls" becomes "Walls (2)"; an empty layer name becomes "Layer", or "Layer (2)" if
    // that is taken too.
    const std::string base = valid ? name : std::string(fallback);
    if (!taken(base)) {
        name = base;
        return true;
    }
    // One more than the population always has a free slot.
    for (std::size_t n = 2; n <= population + 2; ++n) {
        // With three existing items the loop can try (2) to (5), four different names. One item
        // can block only one of them, so one is left over. Numbering starts at 2 because the plain
        // base counts as the first.
        std::string candidate = base + " (" + std::to_string(n) + ")";
        if (!taken(candidate)) {
            name = std::move(candidate);
            return true;
        }
    }
    if (why) *why = std::string("no free ") + kind + " name was found for '" + name + "'";
    return false;
}

// Matches by address and destroys the component, since the list owns it. Callers must read its
// index and clear the lookup tables first; afterwards their pointer dangles.
template <class T>
void eraseFromList(OwnedList<T>& list, const T* item) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == item; }), list.end());
}

}  // namespace

// ---------------------------------------------------------------------------
// The model

Model3dm::Model3dm() = default;
Model3dm::~Model3dm() = default;
// The lookup tables point at components on the heap, not at list slots, so handing the lists over
// in a move leaves those pointers valid.
Model3dm::Model3dm(Model3dm&&) noexcept = default;
Model3dm& Model3dm::operator=(Model3dm&&) noexcept = default;

// Looks across all component kinds, unlike the typed lookups, which also check the kind.
bool Model3dm::idInUse(const Uuid& id) const { return ids_.find(id) != ids_.end(); }

// An empty function brings back random ids. A source may repeat itself or return nil; the code
// that draws from it filters both.
void Model3dm::setIdSource(std::function<Uuid()> source) { idSource_ = std::move(source); }

// Only draws an id and reserves nothing. Two calls without storing the first result in ids_ could
// give the same id if the source repeats.
Uuid Model3dm::freshId() {
    // A source that keeps giving used ids would never end; after a bounded
    // number of draws random ids take over.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const Uuid id = idSource_ ? idSource_() : Uuid::random();
        if (!id.isNil() && !idInUse(id)) return id;
    }
    for (;;) {
        const Uuid id = Uuid::random();
        if (!id.isNil() && !idInUse(id)) return id;
    }
}

namespace {
// Gives the component its id: nil → fresh; in use → fresh with resolve,
// refused without.
template <class FreshFn, class InUseFn>
bool settleId(Uuid& id, const char* kind, bool resolve, std::string* why, FreshFn fresh, InUseFn inUse) {
    if (id.isNil()) {
        id = fresh();
        return true;
    }
    if (!inUse(id)) return true;
    if (!resolve) {
        if (why) *why = std::string("the ") + kind + " id " + id.toString() + " is already in use";
        return false;
    }
    // Only the component's own id is replaced. References to the old id held elsewhere are not
    // rewritten, so a caller that resolves conflicts should read the id back from the returned
    // component.
    id = fresh();
    return true;
}
}  // namespace

// --- layers -----------------------------------------------------------------

Layer* Model3dm::layer(int index) {
    auto it = layers_.byIndex.find(index);
    return it == layers_.byIndex.end() ? nullptr : it->second;
}

const Layer* Model3dm::layer(int index) const { return const_cast<Model3dm*>(this)->layer(index); }

Layer* Model3dm::layer(const Uuid& id) {
    auto it = ids_.find(id);
    // The component pointer is untyped, so the kind check is what makes the static_cast below
    // valid. An id that belongs to an object, for instance, gives null here.
    if (it == ids_.end() || it->second.kind != IdEntry::Kind::Layer) return nullptr;
    return static_cast<Layer*>(it->second.component);
}

const Layer* Model3dm::layer(const Uuid& id) const { return const_cast<Model3dm*>(this)->layer(id); }

// Exact, case-sensitive match that returns the first hit in list order. Names are unique only
// among siblings, so layers under different parents can share a name and orderLayers can change
// which one is found.
const Layer* Model3dm::findLayer(std::string_view name) const {
    for (const auto& l : layers_.items)
        if (l->name == name) return l.get();
    return nullptr;
}

Layer* Model3dm::addLayer(Layer layer, bool resolveConflicts, std::string* why) {
    auto fresh = [this] { return freshId(); };
    auto inUse = [this](const Uuid& id) { return idInUse(id); };
    // The layer is a by-value copy, so a refusal here or at the name leaves the model and its
    // index counter unchanged.
    if (!settleId(layer.id, "layer", resolveConflicts, why, fresh, inUse)) return nullptr;
    const Uuid parent = layer.parentId;
    // Only siblings compete for a name: "Walls" may exist under two parents, but "walls" beside
    // "Walls" under the same parent counts as taken.
    auto taken = [&](const std::string& candidate) {
        for (const auto& l : layers_.items)
            if (l->parentId == parent && sameNameIgnoringCase(l->name, candidate)) return true;
        return false;
    };
    if (!settleName(layer.name, "layer", "Layer", resolveConflicts, why, layers_.items.size(), taken)) return nullptr;
    // The incoming index is overwritten. The counter is not lowered on removal, so an index from a
    // removed layer is not handed out again by later adds.
    layer.index = layers_.nextIndex++;
    auto stored = std::make_unique<Layer>(std::move(layer));
    Layer* p = stored.get();
    layers_.items.push_back(std::move(stored));
    layers_.byIndex[p->index] = p;
    // The entry is keyed by the id at this moment. Changing p->id directly afterwards would leave
    // the table under the old key, so lookups by the new id would fail.
    ids_[p->id] = {IdEntry::Kind::Layer, p};
    return p;
}

Layer* Model3dm::restoreLayer(Layer layer, std::string* why) {
    // Saved before the move, because addLayer replaces the index with one from the counter.
    const int own = layer.index;
    Layer* added = addLayer(std::move(layer), false, why);
    // The layer keeps its newly given index when its own was negative, already matches, or is held
    // by another layer. The return value is null only if the add itself was refused.
    if (!added || own < 0 || own == added->index || layers_.byIndex.count(own)) return added;
    // The index given by the add was never seen by anything else: take it
    // back, so the index counter is where it was.
    layers_.byIndex.erase(added->index);
    if (added->index + 1 == layers_.nextIndex) --layers_.nextIndex;
    added->index = own;
    layers_.byIndex[own] = added;
    // With the counter at 3 and own 7, the add gives 3, the counter drops back to 3 and then rises
    // to 8. With own 1 it stays at 3, so later adds cannot collide with the restored index.
    layers_.nextIndex = std::max(layers_.nextIndex, own + 1);
    return added;
}

void Model3dm::orderLayers(const std::vector<Uuid>& ids) {
    std::unordered_map<const Layer*, std::size_t> rank;
    rank.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (const Layer* l = layer(ids[i])) rank.emplace(l, i);
    std::stable_sort(layers_.items.begin(), layers_.items.end(), [&](const auto& a, const auto& b) {
        const auto ra = rank.find(a.get()), rb = rank.find(b.get());
        // Unlisted layers share the rank past the end, so they follow the listed ones, and the
        // stable sort keeps their current order. Only the list moves; layer indices and the lookup
        // tables stay as they are.
        const std::size_t x = ra == rank.end() ? ids.size() : ra->second;
        const std::size_t y = rb == rank.end() ? ids.size() : rb->second;
        return x < y;
    });
}

bool Model3dm::removeLayer(const Uuid& id) {
    Layer* l = layer(id);
    if (!l) return false;
    // Index and id entries go first, while the layer still exists. Child layers keep their
    // parentId, and the ancestor walks below end at a parent that cannot be found.
    layers_.byIndex.erase(l->index);
    ids_.erase(id);
    eraseFromList(layers_.items, l);
    return true;
}

std::string Model3dm::layerFullPath(const Layer& layer, int maxAncestors) const {
    // Collects pointers to names from the leaf upwards and joins them in reverse: a layer "Doors"
    // under "House" gives "House::Doors".
    std::vector<const std::string*> names{&layer.name};
    const Layer* at = &layer;
    // Ends at a root, at a missing parent or after maxAncestors steps. The last limit also stops a
    // loop of parents; zero gives just the layer's own name.
    for (int step = 0; step < maxAncestors && !at->parentId.isNil(); ++step) {
        const Layer* parent = this->layer(at->parentId);
        if (!parent) break;
        names.push_back(&parent->name);
        at = parent;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty()) path += "::";
        path += **it;
    }
    return path;
}

// A layer is shown only if it and the ancestors reached are visible. The walk has the same limits
// as layerFullPath, so a missing parent does not hide it.
bool Model3dm::layerShown(const Layer& layer, int maxAncestors) const {
    if (!layer.visible) return false;
    const Layer* at = &layer;
    for (int step = 0; step < maxAncestors && !at->parentId.isNil(); ++step) {
        const Layer* parent = this->layer(at->parentId);
        if (!parent) break;
        if (!parent->visible) return false;
        at = parent;
    }
    return true;
}

// --- block definitions --------------------------------------------------------

InstanceDefinition* Model3dm::instanceDefinition(int index) {
    auto it = definitions_.byIndex.find(index);
    return it == definitions_.byIndex.end() ? nullptr : it->second;
}

const InstanceDefinition* Model3dm::instanceDefinition(int index) const {
    return const_cast<Model3dm*>(this)->instanceDefinition(index);
}

InstanceDefinition* Model3dm::instanceDefinition(const Uuid& id) {
    auto it = ids_.find(id);
    if (it == ids_.end() || it->second.kind != IdEntry::Kind::InstanceDefinition) return nullptr;
    return static_cast<InstanceDefinition*>(it->second.component);
}

const InstanceDefinition* Model3dm::instanceDefinition(const Uuid& id) const {
    return const_cast<Model3dm*>(this)->instanceDefinition(id);
}

const InstanceDefinition* Model3dm::findInstanceDefinition(std::string_view name) const {
    for (const auto& d : definitions_.items)
        if (d->name == name) return d.get();
    return nullptr;
}

InstanceDefinition* Model3dm::addInstanceDefinition(InstanceDefinition definition, bool resolveConflicts,
                                                    std::string* why) {
    auto fresh = [this] { return freshId(); };
    auto inUse = [this](const Uuid& id) { return idInUse(id); };
    if (!settleId(definition.id, "block definition", resolveConflicts, why, fresh, inUse)) return nullptr;
    // Block definitions have no parent, so names compete across the whole model, again ignoring
    // ASCII case.
    auto taken = [&](const std::string& candidate) {
        for (const auto& d : definitions_.items)
            if (sameNameIgnoringCase(d->name, candidate)) return true;
        return false;
    };
    if (!settleName(definition.name, "block definition", "Block", resolveConflicts, why, definitions_.items.size(),
                    taken))
        return nullptr;
    definition.index = definitions_.nextIndex++;
    auto stored = std::make_unique<InstanceDefinition>(std::move(definition));
    InstanceDefinition* p = stored.get();
    definitions_.items.push_back(std::move(stored));
    definitions_.byIndex[p->index] = p;
    ids_[p->id] = {IdEntry::Kind::InstanceDefinition, p};
    return p;
}

bool Model3dm::removeInstanceDefinition(const Uuid& id) {
    InstanceDefinition* d = instanceDefinition(id);
    if (!d) return false;
    definitions_.byIndex.erase(d->index);
    ids_.erase(id);
    eraseFromList(definitions_.items, d);
    return true;
}

namespace {
// Recursive walk for the box of a block definition, whose members may be references to other
// definitions. Results go into the caller's map, so a definition used many times is expanded once.
struct BoxWalk {
    const Model3dm& model;
    std::unordered_map<Uuid, BoundingBox, UuidHash>& known;
    std::vector<Uuid> path;  // definitions being expanded, to stop cycles

    BoundingBox box(const Uuid& id) {
        if (const auto it = known.find(id); it != known.end()) return it->second;
        BoundingBox out;
        const InstanceDefinition* def = model.instanceDefinition(id);
        // Stops at an unknown id, at eight definitions already open, or at one that is already
        // being expanded. This return comes before the store into known, so the blank box is not
        // remembered for this id.
        if (!def || path.size() >= 8 || std::find(path.begin(), path.end(), id) != path.end()) return out;
        path.push_back(id);
        for (const Uuid& memberId : def->memberIds) {
            const ModelObject* member = model.object(memberId);
            if (!member || !member->geometry) continue;
            BoundingBox b;
            if (const auto* ref = dynamic_cast<const InstanceRef*>(member->geometry.get())) {
                const BoundingBox inner = box(ref->definition);
                if (inner.isValid()) {
                    // The three bits of corner pick min or max per axis: 5 is binary 101, giving
                    // max x, min y, max z. All eight corners are needed because a rotation can
                    // turn any of them into an extreme. The result encloses the placed block but
                    // may be looser than its exact bounds.
                    for (int corner = 0; corner < 8; ++corner) {
                        const Point3 p{(corner & 1) ? inner.max.x : inner.min.x,
                                       (corner & 2) ? inner.max.y : inner.min.y,
                                       (corner & 4) ? inner.max.z : inner.min.z};
                        b.grow(ref->xform * p);
                    }
                }
            } else {
                b = member->geometry->boundingBox();
            }
            // Members without a usable box, such as a reference to an unknown definition, must not
            // stretch the result.
            if (b.isValid()) out.grow(b);
        }
        path.pop_back();
        known.emplace(id, out);
        return out;
    }
};
}  // namespace

BoundingBox Model3dm::definitionBox(const Uuid& id) const {
    std::unordered_map<Uuid, BoundingBox, UuidHash> known;
    return definitionBox(id, known);
}

// Share one map over several calls to reuse nested results. It holds plain copies keyed by id, so
// discard it once the model changes.
BoundingBox Model3dm::definitionBox(const Uuid& id, std::unordered_map<Uuid, BoundingBox, UuidHash>& known) const {
    BoxWalk walk{*this, known, {}};
    return walk.box(id);
}

// --- objects -----------------------------------------------------------------

ModelObject* Model3dm::object(const Uuid& id) {
    auto it = ids_.find(id);
    if (it == ids_.end() || it->second.kind != IdEntry::Kind::Object) return nullptr;
    return static_cast<ModelObject*>(it->second.component);
}

const ModelObject* Model3dm::object(const Uuid& id) const { return const_cast<Model3dm*>(this)->object(id); }

ModelObject* Model3dm::addObject(std::unique_ptr<Geometry> geometry, ObjectAttributes attributes,
                                 bool resolveConflicts, std::string* why) {
    ModelObject object;
    object.geometry = std::move(geometry);
    object.attributes = std::move(attributes);
    return addObject(std::move(object), resolveConflicts, why);
}

ModelObject* Model3dm::addObject(ModelObject object, bool resolveConflicts, std::string* why) {
    return addObject(std::make_unique<ModelObject>(std::move(object)), resolveConflicts, why);
}

ModelObject* Model3dm::addObject(std::unique_ptr<ModelObject> object, bool resolveConflicts, std::string* why) {
    // Runs before the id is settled, so an object without geometry draws no id from the source.
    // The object is passed by value, so it is destroyed when the add is refused.
    if (!object || !object->geometry) {
        if (why) *why = "an object needs geometry";
        return nullptr;
    }
    auto fresh = [this] { return freshId(); };
    auto inUse = [this](const Uuid& id) { return idInUse(id); };
    if (!settleId(object->attributes.id, "object", resolveConflicts, why, fresh, inUse)) return nullptr;
    ModelObject* p = object.get();
    objects_.push_back(std::move(object));
    ids_[p->id()] = {IdEntry::Kind::Object, p};
    return p;
}

// Moves the objects that take accepts into this model under newly drawn ids and returns them in
// source order. Their addresses stay the same, but their former ids are gone.
std::vector<ModelObject*> Model3dm::takeObjectsFrom(Model3dm& source,
                                                    const std::function<bool(ModelObject&)>& take) {
    std::vector<ModelObject*> moved;
    moved.reserve(source.objects_.size());
    reserve(source.objects_.size());
    auto kept = source.objects_.begin();
    for (auto it = source.objects_.begin(); it != source.objects_.end(); ++it) {
        std::unique_ptr<ModelObject>& object = *it;
        if (!object->geometry || !take(*object)) {
            // Kept objects slide down over the gaps: from a, b, c with b taken, c moves into the
            // second slot and the tail is erased at the end. The check avoids moving a pointer
            // onto itself.
            if (kept != it) *kept = std::move(object);
            ++kept;
            continue;
        }
        ModelObject* p = object.get();
        // Taking the map node out removes the object from the source's table and lets the same
        // node be inserted here, without allocating a new one for each object.
        auto entry = source.ids_.extract(object->id());
        if (entry.empty()) {
            object->attributes.id = freshId();
            ids_[p->id()] = {IdEntry::Kind::Object, p};
        } else {
            // Drawn as freshId draws, the lookup that finds an id in use
            // being the insertion itself.
            entry.mapped() = {IdEntry::Kind::Object, p};
            // Nil draws count as attempts too, so a source that returns only nil gives way to
            // random ids after 1000 tries.
            for (int attempt = 0;; ++attempt) {
                const Uuid id = idSource_ && attempt < 1000 ? idSource_() : Uuid::random();
                if (id.isNil()) continue;
                entry.key() = id;
                auto placed = ids_.insert(std::move(entry));
                if (placed.inserted) {
                    object->attributes.id = id;
                    break;
                }
                // A failed insert hands the node back, and it must be recovered for the next
                // attempt. The object's own id is written only after the insert succeeds, so it
                // matches the table key.
                entry = std::move(placed.node);
            }
        }
        objects_.push_back(std::move(object));
        moved.push_back(p);
    }
    source.objects_.erase(kept, source.objects_.end());
    return moved;
}

// The count is for additional entries, not a total. It affects only allocation, not contents.
void Model3dm::reserve(std::size_t count) {
    ids_.reserve(ids_.size() + count);
    objects_.reserve(objects_.size() + count);
}

bool Model3dm::removeObject(const Uuid& id) {
    ModelObject* o = object(id);
    if (!o) return false;
    ids_.erase(id);
    eraseFromList(objects_, o);
    return true;
}

// Like removeObject, but the caller receives ownership. The object keeps its attributes, id
// included, so it can be added back under the same id while that id is free.
std::unique_ptr<ModelObject> Model3dm::takeObject(const Uuid& id) {
    ModelObject* o = object(id);
    if (!o) return nullptr;
    ids_.erase(id);
    std::unique_ptr<ModelObject> taken;
    for (auto it = objects_.begin(); it != objects_.end(); ++it)
        if (it->get() == o) {
            taken = std::move(*it);
            objects_.erase(it);
            break;
        }
    return taken;
}

std::vector<std::unique_ptr<ModelObject>> Model3dm::takeObjects(const std::vector<Uuid>& ids) {
    // One slot per requested id, in request order; unknown ids and ids of other kinds leave their
    // slot null.
    std::vector<std::unique_ptr<ModelObject>> taken(ids.size());
    std::unordered_map<const ModelObject*, std::size_t> slot;
    slot.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto it = ids_.find(ids[i]);
        if (it == ids_.end() || it->second.kind != IdEntry::Kind::Object) continue;
        slot.emplace(static_cast<const ModelObject*>(it->second.component), i);
        // Erasing at once means a repeated id is not found the second time, so its first slot gets
        // the object and later ones stay null.
        ids_.erase(it);
    }
    if (slot.empty()) return taken;
    // One pass over the list serves all requested ids, where repeated takeObject calls would
    // search and shift it each time. Remaining objects keep their order.
    auto kept = objects_.begin();
    for (auto it = objects_.begin(); it != objects_.end(); ++it) {
        const auto found = slot.find(it->get());
        if (found != slot.end()) {
            taken[found->second] = std::move(*it);
            continue;
        }
        if (kept != it) *kept = std::move(*it);
        ++kept;
    }
    objects_.erase(kept, objects_.end());
    return taken;
}

// --- materials and groups ------------------------------------------------------

const Material* Model3dm::material(int index) const {
    auto it = materials_.byIndex.find(index);
    return it == materials_.byIndex.end() ? nullptr : it->second;
}

// Only the id is checked; unlike layers, materials may share a name. The incoming index is
// replaced by the next one from the counter.
Material* Model3dm::addMaterial(Material material, bool resolveConflicts, std::string* why) {
    auto fresh = [this] { return freshId(); };
    auto inUse = [this](const Uuid& id) { return idInUse(id); };
    if (!settleId(material.id, "material", resolveConflicts, why, fresh, inUse)) return nullptr;
    material.index = materials_.nextIndex++;
    auto stored = std::make_unique<Material>(std::move(material));
    Material* p = stored.get();
    materials_.items.push_back(std::move(stored));
    materials_.byIndex[p->index] = p;
    ids_[p->id] = {IdEntry::Kind::Material, p};
    return p;
}

bool Model3dm::removeMaterial(const Uuid& id) {
    auto it = ids_.find(id);
    if (it == ids_.end() || it->second.kind != IdEntry::Kind::Material) return false;
    // The pointer is read before the table entry is erased, since the iterator is unusable after
    // that.
    auto* m = static_cast<Material*>(it->second.component);
    materials_.byIndex.erase(m->index);
    ids_.erase(it);
    eraseFromList(materials_.items, m);
    return true;
}

const Group* Model3dm::group(int index) const {
    auto it = groups_.byIndex.find(index);
    return it == groups_.byIndex.end() ? nullptr : it->second;
}

// Same path as addMaterial: settle the id, assign the next index, then store. Group names are not
// compared, and a refusal uses up no index.
Group* Model3dm::addGroup(Group group, bool resolveConflicts, std::string* why) {
    auto fresh = [this] { return freshId(); };
    auto inUse = [this](const Uuid& id) { return idInUse(id); };
    if (!settleId(group.id, "group", resolveConflicts, why, fresh, inUse)) return nullptr;
    group.index = groups_.nextIndex++;
    auto stored = std::make_unique<Group>(std::move(group));
    Group* p = stored.get();
    groups_.items.push_back(std::move(stored));
    groups_.byIndex[p->index] = p;
    ids_[p->id] = {IdEntry::Kind::Group, p};
    return p;
}

// Only the group itself is removed; objects are not visited here, so whatever they record about
// their groups stays unchanged.
bool Model3dm::removeGroup(const Uuid& id) {
    auto it = ids_.find(id);
    if (it == ids_.end() || it->second.kind != IdEntry::Kind::Group) return false;
    auto* g = static_cast<Group*>(it->second.component);
    groups_.byIndex.erase(g->index);
    ids_.erase(it);
    eraseFromList(groups_.items, g);
    return true;
}

}  // namespace gw
