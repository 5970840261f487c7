// gw::Model: the editable document behind the model commands. Objects of a
// Model3dm change one transaction at a time; each committed transaction is
// one undo step. Undo and redo swap immutable, shared object snapshots, so
// neither ever recomputes geometry.
//
// One model is used by one thread at a time and holds no locks; two models
// share nothing writable.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/geometry/mesh.h"
#include "kernel/recipe/document.h"
#include "kernel/threedm/model.h"

namespace gw {

struct MeshRecord;
struct MeshSwap;
struct Read3dmOptions;

// One row of the display list: what the front end draws and snaps to.
struct DisplayObject {
    struct Part {
        std::string key;  // the mesh's key in the model's mesh cache
        int kind = 0;     // 0 metal, 1 gem, 2 cutter
        float colour[4] = {0, 0, 0, 1};
    };
    struct Snap {
        float x = 0, y = 0, z = 0;
        int kind = 0;  // 0 ends and vertices, 1 midpoints, 2 centres, 3 quadrants, 4 points, 5 B-rep vertices
    };

    std::string id;
    std::uint64_t revision = 0;
    int kind = 6;
    int layer = -1;
    bool hidden = false;
    bool locked = false;
    float colour[4] = {0, 0, 0, 1};
    BoundingBox box;
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
    std::vector<Part> parts;
    std::vector<std::vector<float>> wires;
    std::vector<Snap> snaps;
};

// The kind code of a geometry: 0 point or point cloud, 1 curve, 2 surface,
// 3 B-rep or extrusion, 4 mesh, 5 block instance, 6 anything else.
int kindOf(const Geometry* geometry);

// A kernel mesh as a mesh object: normals split at creases sharper than
// 35 degrees, face normals computed.
std::unique_ptr<MeshRecord> shownMesh(const Mesh& mesh);
// The box an object shows: a brep's render meshes when every face carries
// one, a block instance's definition moved by its transform, else the
// geometry's own box.
BoundingBox objectBox(const Model3dm& model, const Geometry* geometry);
// Whether the model is a recipe build's as the build wrote it: it stores
// its recipe and no object carries a jewelry link yet (the holder kind of
// its channel stones, which the build writes itself, aside).
bool builtWithoutLinks(const Model3dm& model);

class Model;

// The command families that live above this folder lend themselves here
// once at start-up; an empty slot answers "command '<name>' is not built
// yet" for the names its family owns.
struct ModelFamilies {
    using Family = std::function<nlohmann::json(Model&, const std::string&, const nlohmann::json&, bool&)>;
    std::function<bool(const std::string&)> isModeling;
    std::function<nlohmann::json(Model&, const std::string&, const nlohmann::json&)> runModeling;
    Family deform;
    Family curve;
    Family image;
    Family jewelry;
    Family analysis;
    // Stone hooks: whether stones or settings may depend on a change, and
    // the seat cutting of the display list.
    std::function<bool(const Model&)> stonesMayFollow;
    std::function<void(Model&, std::unordered_set<std::string>&)> cutSeatsForDisplay;
    // Re-points the stone links of copies from the copied ids to the
    // copies' ids (copied id to copy id).
    std::function<void(Model&, const std::map<std::string, std::string>&)> relinkCopies;
    // Links what a recipe build wrote (the given object ids; all when none)
    // as the jewelry commands link the stones, prongs and seats they make.
    std::function<void(Model&, const std::vector<std::string>&)> linkBuiltObjects;
    // The volume (mm3) of the model's casting as production joins it; none
    // when production would refuse it.
    std::function<std::optional<double>(Model&)> castingVolume;
};

// Replaces the lent families (start-up only: not safe while models run).
void lendModelFamilies(ModelFamilies families);
const ModelFamilies& modelFamilies();

class Model {
public:
    // An object snapshot, immutable while more than one step shares it. A
    // step that alone holds a snapshot hands it to the model on undo or redo
    // and takes the object back when it is swapped out again, so neither
    // copies geometry. A snapshot without an object stands for nothing.
    //
    // A mesh whose faces a step left as they were is kept in the step as a
    // swap instead: the vertices, normals and attributes the step changed,
    // shared by the step's before and after images. Both images are then
    // empty, and undo and redo exchange the swap's values with those of the
    // object in the model, which turns it into the other image exactly.
    struct Saved {
        Uuid id;
        std::shared_ptr<ModelObject> object;
        std::shared_ptr<MeshSwap> swap;

        const Geometry* geometry() const { return object ? object->geometry.get() : nullptr; }
        const ObjectAttributes* attributes() const { return object ? &object->attributes : nullptr; }
    };
    using LayerSnapshot = std::vector<std::shared_ptr<const Layer>>;

    // One transaction, and once committed one undo step.
    struct Txn {
        std::string label;
        std::vector<Saved> before;
        std::vector<Saved> after;
        std::vector<std::string> removed;
        // Held as ids, not text: an insert adds thousands, and only the
        // command's result needs them spelled out.
        std::vector<Uuid> added;
        LayerSnapshot layersBefore;
        LayerSnapshot layersAfter;
        int layerBefore = 0;
        int layerAfter = 0;
        std::uint64_t step = 0;
        // What an insert adds straight to the document: block definitions
        // and their member objects. While the step is undone they wait here,
        // taken out of the model, so no orphan definition is ever saved.
        std::vector<Uuid> definitionIds;
        std::vector<Uuid> memberIds;
        std::vector<std::shared_ptr<InstanceDefinition>> definitionsTaken;
        std::vector<Saved> membersTaken;
        // The model's metal key around the step (an insert may set it).
        std::string metalBefore;
        std::string metalAfter;
        // While the step is open: the ids of `before` and `added` up to the
        // counts given, so that touching many objects of a big step does
        // not search its lists over and over. A merged step keeps here every
        // id it touched, for the next merge into it.
        std::unordered_set<Uuid, UuidHash> known;
        std::size_t knownBefore = 0;
        std::size_t knownAdded = 0;
        // About what the step's before images hold, counted when it is made.
        std::uint64_t bytes = 0;
    };

    static constexpr std::size_t kMaxUndoSteps = 200;
    // What the undo steps together may hold of replaced objects: past it
    // the oldest steps go, however few there are (the newest always stays).
    // A sculpted mesh of half a million triangles is tens of megabytes a
    // step, so the step count alone would let undo fill memory.
    static constexpr std::uint64_t kUndoBudgetBytes = 1ull << 30;

    Model();
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // --- document --------------------------------------------------------
    static std::unique_ptr<Model> open(const std::string& path, std::string& error);
    // Opens a file to be looked at: the meshes of objects a picture never
    // draws (hidden, or on a layer not shown; block members and seat
    // cutters are drawn or cut with while hidden and are read) are left
    // undecoded until readUnread. The display list and its meshes need
    // nothing more; whatever else reads the model calls readUnread first.
    static std::unique_ptr<Model> openToView(const std::string& path, std::string& error);
    // Decodes what openToView left unread, once; warnings go to standard
    // error as the open's do. Throws with the read's message ("could not
    // read .3dm file: ..." naming the damaged object) when one of them is
    // damaged, and leaves the model as it was.
    void readUnread();
    // Whether an open to view left objects undecoded.
    bool hasUnread() const { return unreadLeft; }
    bool save(const std::string& path, int version, std::string& error);
    nlohmann::json report();

    Model3dm& model3dm() { return *doc.model; }
    const Model3dm& model3dm() const { return *doc.model; }

    // --- objects ---------------------------------------------------------
    ModelObject* component(const std::string& id);
    const ModelObject* component(const std::string& id) const;
    Saved copyOf(const std::string& id) const;
    Saved copyOf(const Uuid& id) const;
    std::string addObject(std::unique_ptr<Geometry> geometry, std::unique_ptr<ObjectAttributes> attributes);
    ObjectAttributes newAttributes() const;
    void markChanged(const std::string& id);
    bool removeObject(const std::string& id);
    void restore(const Saved& snapshot);
    // The same for a snapshot nothing else shares: its object moves into
    // the model and the snapshot is left empty.
    void restoreOwned(Saved& snapshot);
    std::vector<std::string> allObjectIds(bool includeHidden) const;

    // --- layers ----------------------------------------------------------
    int layerIndex(const nlohmann::json& value) const;
    std::string noLayer(const nlohmann::json& value) const;
    int layerNow(int index) const;
    Layer* exclusiveLayer(int index);
    LayerSnapshot layerSnapshot() const;
    void applyLayers(const LayerSnapshot& snapshot);
    nlohmann::json layersJson() const;

    // --- transactions ----------------------------------------------------
    void begin(const std::string& label);
    void touchBefore(const std::string& id);
    // For a removal: moves the object out of the model into the open step
    // as its before image and gives true; false when the step already holds
    // an image of it or added it, and the caller removes it.
    bool takeBefore(const std::string& id);
    void touchLayers();
    nlohmann::json commit(nlohmann::json result);
    void rollback();
    bool undo();
    bool redo();

    // --- commands --------------------------------------------------------
    nlohmann::json command(const nlohmann::json& request);
    nlohmann::json previewCommand(const std::string& name, const nlohmann::json& request);
    nlohmann::json planCommand(const nlohmann::json& request);
    nlohmann::json runCommand(const std::string& name, const nlohmann::json& args);
    nlohmann::json historyCommand(const std::string& name, const nlohmann::json& args, bool& handled);
    nlohmann::json drawCommand(const std::string& name, const nlohmann::json& args);
    nlohmann::json transformCommand(const std::string& name, const nlohmann::json& args);
    nlohmann::json objectCommand(const std::string& name, const nlohmann::json& args);
    nlohmann::json layerCommand(const std::string& name, const nlohmann::json& args);
    // The description "list" and "info" give of one object.
    nlohmann::json objectJson(const std::string& id) const;
    // What "list" says of each object to choose and count it by (its id,
    // type, layer, layer name and name), in the list's order, without the
    // rest of the description: paging a long list builds only the
    // descriptions a page shows.
    struct ListEntry {
        std::string id;
        const char* type = "other";
        int layer = 0;
        const std::string* layerName = nullptr;  // null when the layer does not exist
        const std::string* name = nullptr;
    };
    std::vector<ListEntry> listEntries() const;
    void relinkCopies(const std::map<std::string, std::string>& copies);
    bool stonesMayFollow() const;

    static const std::vector<std::string>& ownCommandNames();
    static const std::vector<std::string>& modelingCommandNames();
    static const std::vector<std::string>& jewelryCommandNames();
    static const std::vector<std::string>& deformCommandNames();
    static const std::vector<std::string>& analysisCommandNames();

    // --- meshes, exports and inserts -------------------------------------
    nlohmann::json importMesh(const nlohmann::json& args);
    // Never throws: failures come back as {"ok": false, "error": text}.
    nlohmann::json setMesh(const nlohmann::json& options, const float* vertices, std::size_t vertexCount,
                           const std::uint32_t* indices, std::size_t indexCount);
    void replaceGeometry(const std::string& id, std::unique_ptr<Geometry> geometry);
    bool solidMeshOf(const std::string& id, Mesh& out) const;
    nlohmann::json exportCommand(const std::string& name, const nlohmann::json& args);
    // "" when `what` ("the STL") may be written to `path`; otherwise why
    // not: the path is a file the model's commands read.
    std::string overReadFile(const std::string& path, std::string_view what) const;
    nlohmann::json insertRecipe(const nlohmann::json& args);
    nlohmann::json insertFile(const std::string& path);
    void mergeFrom(const Model3dm& source, const std::string& tag);
    // The same, taking the source's geometry instead of copying it; the
    // source is left without geometry.
    void mergeFrom(Model3dm&& source, const std::string& tag);

    // --- display list ----------------------------------------------------
    const std::vector<DisplayObject>& display();
    // How many rows display() gives, counted without building them when
    // the list is out of date.
    std::size_t displayCount() const;
    const Mesh* mesh(const std::string& key) const;

    // --- state (public: the command families outside this folder work on it)
    Document doc;
    int currentLayer = 0;
    std::unique_ptr<Txn> openTxn;
    std::function<Point3(const Point3&)> pointMap;
    bool inFollow = false;
    bool previewing = false;
    bool planning = false;
    std::uint64_t stepCounter = 0;
    std::uint64_t undoBudgetBytes = kUndoBudgetBytes;
    // About what a step's saved images hold.
    static std::uint64_t heldBytes(const Txn& step);
    // Turns the swaps of undo steps `first` on (to the newest) back into
    // whole before images, as a merge of those steps needs them.
    void expandSwaps(std::size_t first);
    std::deque<Txn> undoStack;
    std::deque<Txn> redoStack;
    std::uint64_t revision = 1;
    std::uint64_t objectClock = 1;
    std::shared_ptr<void> joinCache;
    std::unordered_map<int, int> layerRemap;
    std::unordered_map<std::string, std::uint64_t> objectRevisions;
    std::uint64_t displayRevision = 0;
    // Counts rebuilds of the display list: views of it handed out stay
    // good while this number stays.
    std::uint64_t displayBuilds = 0;
    std::unordered_map<std::string, std::pair<std::uint64_t, std::shared_ptr<void>>> objectCache;
    std::vector<DisplayObject> displayList;
    // Mesh keys to meshes. An object's mesh that is to be shown with its
    // normals creased waits here uncreased until `mesh` first asks for it:
    // objects that stay hidden (a production mesh) never pay for it.
    mutable std::unordered_map<std::string, Mesh> meshCache;
    std::unordered_map<std::string, DisplayObject> displayCache;
    // The files insert_file and import_mesh read, each with the command
    // that read it: no export or save of this model replaces one of them.
    std::vector<std::pair<std::string, std::string>> readFiles;
    // Triangles a block definition's collected mesh may hold at most.
    std::size_t blockTriangleCap = 4'000'000;

private:
    // Keys of `meshCache` whose mesh still waits for its creasing, and the
    // lock under which `mesh` creases one (it may be asked from several
    // threads at once).
    mutable std::unordered_set<std::string> creaseDue;
    std::unique_ptr<std::mutex> creaseLock = std::make_unique<std::mutex>();

    // Objects openToView left unread are still there.
    bool unreadLeft = false;

    static std::unique_ptr<Model> openWith(const std::string& path, std::string& error, const Read3dmOptions& options);
    void stamp(const std::string& id);
    void putBack(const Uuid& id, ModelObject object);
    bool inOpenStep(const Uuid& id);
    void buildRow(const ModelObject& object, DisplayObject& row, const std::string& fullLayerName);
    nlohmann::json exportStl(const std::string& path, const nlohmann::json& args);
    nlohmann::json exportGlb(const std::string& path);
    void merge(const Model3dm& source, Model3dm* owned, const std::string& tag);
    void linkInserted(std::size_t first);
    void dropStaleProduction(nlohmann::json& result);
};

}  // namespace gw
