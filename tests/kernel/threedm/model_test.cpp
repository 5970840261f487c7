/*
 * Checks that a model keeps ids, indices, names and lookups consistent while layers, objects,
 * blocks, materials and groups are added, moved and removed. Tests that build a model install a
 * counting id source before the first add, so ids are predictable and show which source drew them.
 * Steps work on the state left by earlier ones, so their order within a test matters. The last
 * tests cover the smaller types beside the model: user strings, revision history, object clones
 * and the file class table.
 */
#include "kernel/threedm/model.h"

#include <gtest/gtest.h>

#include "kernel/nurbs/point_objects.h"
#include "kernel/threedm/class_ids.h"
#include "tests/kernel/threedm/counting_ids.h"

namespace gw {
namespace {

Layer namedLayer(std::string name, Uuid parent = {}) {
    Layer l;
    l.name = std::move(name);
    l.parentId = parent;
    return l;
}

// Objects move between models whole, under ids fresh to the receiver, in
// order, with both models' lookups agreeing afterwards; the refused ones
// stay behind where they were.
TEST(Model3dm, ObjectsMoveWholeBetweenModelsUnderFreshIds) {
    Model3dm source, into;
    source.setIdSource(countingIds(1));
    into.setIdSource(countingIds(2));
    const ModelObject* resident = into.addObject(std::make_unique<PointObject>(Point3{0, 0, 0}), {}, true);
    ASSERT_NE(resident, nullptr);
    // The receiver's source first gives an id it already holds and a nil
    // one: both are drawn again.
    auto draws = std::make_shared<int>(0);
    // The lambda is not mutable, so its captures are const and the count has to live behind a
    // pointer. The first object moved uses up three draws: the resident's id, nil, then the first
    // id of countingIds(3). Later objects take one draw each.
    into.setIdSource([draws, taken = resident->id(), next = countingIds(3)] {
        const int n = (*draws)++;
        return n == 0 ? taken : n == 1 ? Uuid::nil() : next();
    });
    std::vector<const ModelObject*> made;
    std::vector<Uuid> oldIds;
    for (int x = 1; x <= 4; ++x) {
        made.push_back(source.addObject(std::make_unique<PointObject>(Point3{double(x), 0, 0}), {}, true));
        oldIds.push_back(made.back()->id());
    }

    // The callback both chooses and edits: returning false leaves the object in the source, and
    // the layer index set before returning true travels with the object. The cast holds because
    // the source contains only PointObjects.
    const std::vector<ModelObject*> moved = into.takeObjectsFrom(source, [](ModelObject& object) {
        const auto& point = static_cast<const PointObject&>(*object.geometry);
        if (point.point.x == 2) return false;
        object.attributes.layerIndex = 7;
        return true;
    });
    ASSERT_EQ(moved.size(), 3u);
    // Maps a position in the result to one in made: x = 2 was made[1] and stayed behind, so
    // results 0, 1, 2 came from 0, 2, 3.
    const std::size_t movedFrom[] = {0, 2, 3};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t i = movedFrom[k];
        SCOPED_TRACE(i);
        EXPECT_EQ(moved[k], made[i]);  // the same object, not a copy
        EXPECT_NE(moved[k]->id(), oldIds[i]);
        EXPECT_EQ(moved[k]->id().bytes[0], 3);  // drawn by the receiver
        EXPECT_EQ(moved[k]->attributes.layerIndex, 7);
        EXPECT_EQ(into.object(moved[k]->id()), moved[k]);
        EXPECT_EQ(source.object(oldIds[i]), nullptr);
        EXPECT_FALSE(source.idInUse(oldIds[i]));
        EXPECT_FALSE(into.idInUse(oldIds[i]));
    }
    ASSERT_EQ(into.objectCount(), 4u);
    EXPECT_EQ(into.objects()[0].get(), resident);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(into.objects()[k + 1].get(), moved[k]);
    ASSERT_EQ(source.objectCount(), 1u);
    EXPECT_EQ(source.object(oldIds[1]), made[1]);
    EXPECT_EQ(source.objects().front().get(), made[1]);

    EXPECT_TRUE(into.removeObject(moved[1]->id()));
    EXPECT_EQ(into.objectCount(), 3u);
    EXPECT_TRUE(source.removeObject(oldIds[1]));
    EXPECT_EQ(source.objectCount(), 0u);
}

TEST(Model3dm, LayerNamesAreSettledOrRefused) {
    struct Case {
        const char* name;
        bool resolve;
        const char* expected;  // null: refused
    };
    // The rows run in order against one model and accepted layers stay, so a row's suffix depends
    // on the rows above it. Names clash regardless of case: "Metal" finds both "Metal" and "metal
    // (2)" taken and becomes "Metal (3)". With resolve set, an empty name or one with a space at
    // either end falls back to "Layer", numbered from (2) because plain "Layer" is added before
    // the loop.
    const Case cases[] = {
        {"Metal", false, "Metal"},       {"metal", false, nullptr},     {"metal", true, "metal (2)"},
        {"Metal", true, "Metal (3)"},    {"", true, "Layer (2)"},       {" lead", true, "Layer (3)"},
        {"(x)", false, nullptr},         {"tail ", true, "Layer (4)"},  {"a\tb", false, nullptr},
        {"Gem 💎", false, "Gem 💎"},
    };
    Model3dm m;
    m.setIdSource(countingIds());
    m.addLayer(namedLayer("Layer"), false);
    for (const Case& c : cases) {
        std::string why;
        const Layer* l = m.addLayer(namedLayer(c.name), c.resolve, &why);
        if (!c.expected) {
            EXPECT_EQ(l, nullptr) << c.name;
            EXPECT_FALSE(why.empty());
        } else {
            ASSERT_NE(l, nullptr) << c.name << ": " << why;
            EXPECT_EQ(l->name, c.expected);
        }
    }
    // Same name under another parent is fine.
    const Layer* metal = m.findLayer("Metal");
    ASSERT_NE(metal, nullptr);
    const Layer* child = m.addLayer(namedLayer("Metal", metal->id), false);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(m.layerFullPath(*child), "Metal::Metal");
}

TEST(Model3dm, IdsAreUniqueAcrossKindsAndIndicesNeverReused) {
    Model3dm m;
    m.setIdSource(countingIds());
    Layer* a = m.addLayer(namedLayer("A"), false);
    Layer* b = m.addLayer(namedLayer("B"), false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->index, 0);
    EXPECT_EQ(b->index, 1);
    // Copied out because the layer is removed further down, while its id is still needed to show
    // that it has become free.
    const Uuid aId = a->id;

    // An object cannot take a layer's id without resolution; with it, it gets a fresh one.
    ObjectAttributes attrs;
    attrs.id = aId;
    std::string why;
    EXPECT_EQ(m.addObject(std::make_unique<PointObject>(Point3{1, 2, 3}), attrs, false, &why), nullptr);
    EXPECT_NE(why.find("already in use"), std::string::npos);
    ModelObject* o = m.addObject(std::make_unique<PointObject>(Point3{1, 2, 3}), attrs, true);
    ASSERT_NE(o, nullptr);
    EXPECT_NE(o->id(), aId);
    EXPECT_EQ(m.object(o->id()), o);
    EXPECT_EQ(m.layer(o->id()), nullptr);  // lookups are kind-checked
    EXPECT_EQ(m.addObject(nullptr, {}, true), nullptr);

    EXPECT_TRUE(m.removeLayer(aId));
    EXPECT_FALSE(m.removeLayer(aId));
    // Index 0 stays a gap after the removal, so b keeps index 1 and references by index still mean
    // the same layer. The next layer gets 2, although the name "A" is free again.
    EXPECT_EQ(m.layer(0), nullptr);
    EXPECT_EQ(m.layer(1), b);
    Layer* c = m.addLayer(namedLayer("A"), false);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->index, 2);
    EXPECT_EQ(m.layers().front().get(), b);  // removal keeps the others' order
    EXPECT_FALSE(m.idInUse(aId));

    EXPECT_TRUE(m.removeObject(o->id()));
    EXPECT_EQ(m.objectCount(), 0u);

    Material mat;
    Material* pm = m.addMaterial(mat, false);
    ASSERT_NE(pm, nullptr);
    // Materials and groups are numbered apart from layers: their first index is 0 although layer
    // indices have reached 2 by now.
    EXPECT_EQ(m.material(0), pm);
    EXPECT_TRUE(m.removeMaterial(pm->id));
    Group* g = m.addGroup(Group{}, false);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(m.group(0), g);
    EXPECT_TRUE(m.removeGroup(g->id));
    EXPECT_EQ(m.groupCount(), 0u);
}

TEST(Model3dm, FullPathAndShownFollowAncestorsAndStopOnCycles) {
    Model3dm m;
    m.setIdSource(countingIds());
    Layer* top = m.addLayer(namedLayer("Top"), false);
    Layer* mid = m.addLayer(namedLayer("Mid", top->id), false);
    Layer* leaf = m.addLayer(namedLayer("Leaf", mid->id), false);
    EXPECT_EQ(m.layerFullPath(*leaf), "Top::Mid::Leaf");
    EXPECT_TRUE(m.layerShown(*leaf));
    top->visible = false;
    EXPECT_FALSE(m.layerShown(*leaf));
    EXPECT_TRUE(leaf->visible);
    EXPECT_EQ(m.layerFullPath(*leaf, 1), "Mid::Leaf");

    // A parent loop (possible in damaged files) ends at the step limit.
    top->parentId = leaf->id;
    top->visible = true;
    // Four steps from Leaf climb to Mid, Top, Leaf and Mid, giving five names. The leaf counts as
    // shown only because top was made visible again; a hidden layer in the loop would hide it.
    EXPECT_EQ(m.layerFullPath(*leaf, 4), "Mid::Leaf::Top::Mid::Leaf");
    EXPECT_TRUE(m.layerShown(*leaf));

    // A missing parent ends the climb.
    Uuid ghost;
    ghost.bytes[0] = 0xEE;
    Layer* orphan = m.addLayer(namedLayer("Orphan", ghost), false);
    EXPECT_EQ(m.layerFullPath(*orphan), "Orphan");
}

TEST(Model3dm, BlockNamesAndDefinitionBoxesThroughNestedInstances) {
    Model3dm m;
    m.setIdSource(countingIds());
    ObjectAttributes member;
    member.mode = ObjectMode::InstanceDefinitionObject;
    ModelObject* p1 = m.addObject(std::make_unique<PointObject>(Point3{0, 0, 0}), member, true);
    ModelObject* p2 = m.addObject(std::make_unique<PointObject>(Point3{1, 2, 3}), member, true);
    InstanceDefinition inner;
    inner.name = "Inner";
    inner.memberIds = {p1->id(), p2->id()};
    InstanceDefinition* pi = m.addInstanceDefinition(inner, false);
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(m.addInstanceDefinition(InstanceDefinition{.name = "inner"}, false), nullptr);
    EXPECT_EQ(m.addInstanceDefinition(InstanceDefinition{.name = "inner"}, true)->name, "inner (2)");

    auto ref = std::make_unique<InstanceRef>();
    ref->definition = pi->id;
    ref->xform = Xform::translation(10, 0, 0);
    ModelObject* r = m.addObject(std::move(ref), member, true);
    InstanceDefinition outer;
    outer.name = "Outer";
    outer.memberIds = {r->id(), Uuid()};  // a member that names nothing is passed over
    InstanceDefinition* po = m.addInstanceDefinition(outer, false);
    // The outer block also holds itself: contributes nothing the second time.
    auto self = std::make_unique<InstanceRef>();
    // The outer block's id is known only once it is stored, so the self-reference is added
    // afterwards, through the stored definition and not the local outer.
    self->definition = po->id;
    po->memberIds.push_back(m.addObject(std::move(self), member, true)->id());

    EXPECT_EQ(m.definitionBox(pi->id), BoundingBox({0, 0, 0}, {1, 2, 3}));
    // This is the inner box carried through the instance's transform: x from 0 to 1 becomes 10 to
    // 11, while y and z stay.
    EXPECT_EQ(m.definitionBox(po->id), BoundingBox({10, 0, 0}, {11, 2, 3}));
    EXPECT_FALSE(m.definitionBox(Uuid()).isValid());
    EXPECT_EQ(m.findInstanceDefinition("Outer"), po);
    EXPECT_EQ(m.instanceDefinition(po->index), po);
    EXPECT_TRUE(m.removeInstanceDefinition(pi->id));
    // With Inner gone nothing in Outer yields a box: one instance points at a missing definition,
    // and the other members are a default id and the block itself.
    EXPECT_FALSE(m.definitionBox(po->id).isValid());
    EXPECT_EQ(m.objectCount(), 4u);  // members stay
}

TEST(Model3dm, UserStringsKeepOrderAndEmptyValuesRemove) {
    UserStrings s;
    s.set("b", "1");
    s.set("a", "2");
    s.set("b", "3");
    ASSERT_EQ(s.size(), 2u);
    // Setting b again replaces its value in place, so b stays ahead of a.
    EXPECT_EQ(s.entries()[0], (UserStrings::Entry{"b", "3"}));
    EXPECT_EQ(s.get("a"), "2");
    EXPECT_EQ(s.get("missing"), "");
    EXPECT_EQ(s.find("missing"), nullptr);
    s.set("b", "");
    EXPECT_EQ(s.size(), 1u);
    EXPECT_FALSE(s.remove("b"));
}

TEST(Model3dm, RevisionsAndClones) {
    RevisionHistory h;
    FileTime t1{.dayOfMonth = 1, .yearsSince1900 = 124};
    FileTime t2{.dayOfMonth = 2, .yearsSince1900 = 124};
    h.newRevision(t1, "ann");
    h.newRevision(t2, "bob");
    // The second revision leaves the creation fields as the first one set them and replaces the
    // last-edited pair.
    EXPECT_EQ(h.createdBy, "ann");
    EXPECT_EQ(h.created, t1);
    EXPECT_EQ(h.lastEditedBy, "bob");
    EXPECT_EQ(h.lastEdited, t2);
    EXPECT_EQ(h.revisionCount, 2);

    ModelObject o;
    o.geometry = std::make_unique<PointObject>(Point3{1, 1, 1});
    o.attributes.name = "p";
    ModelObject c = o.clone();
    ASSERT_NE(c.geometry, nullptr);
    EXPECT_NE(c.geometry.get(), o.geometry.get());
    EXPECT_EQ(c.attributes.name, "p");
}

TEST(ClassIds, TableLookupsAgree) {
    // Bound by reference because the checks compare addresses: each lookup must return this very
    // row, which also means that no two rows can share a class, an id or a name.
    for (const FileClassInfo& info : kFileClasses) {
        EXPECT_EQ(&fileClassInfo(info.cls), &info);
        EXPECT_EQ(fileClassById(fileClassId(info.cls)), &info);
        EXPECT_EQ(fileClassByName(info.name), &info);
        EXPECT_EQ(fileClassId(info.cls).toString(), info.idText);
    }
    EXPECT_EQ(fileClassById(Uuid()), nullptr);
    EXPECT_EQ(fileClassName(PointObject{}), "ON_Point");
    OtherGeometry other;
    other.classId = fileClassId(FileClass::TextDot);
    EXPECT_EQ(fileClassName(other), "ON_TextDot");
    // Flipping one bit gives an id that no table row has, so there is no class to report and the
    // name falls back to the id's own text.
    other.classId.bytes[0] ^= 1;
    EXPECT_EQ(fileClassOf(other), nullptr);
    EXPECT_EQ(fileClassName(other), other.classId.toString());
}

}  // namespace
}  // namespace gw
