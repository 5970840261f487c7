// link_settings: the links of a file drawn elsewhere. Metal and cutter
// objects round the stones are recognised by their size and by how they
// grip the stones (prongs, heads, bezels, channel rails, seats); the found
// objects get the stones they hold, the stones held by a head, bezel or
// channel their holder kind, and stones with no surface the metal under
// them. Stones still not held are reported with where they are.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <unordered_map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/common/model_hooks.h"
#include "kernel/jewelry/stones/following.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/jewelry/stones/stone_commands.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/point_objects.h"
#include "kernel/stones/name_classifiers.h"

namespace gw::jewelry {

using nlohmann::json;
using cmd::CommandError;

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kHeadOpening = 3.490658504;   // 200 degrees
constexpr double kBezelOpening = 45 * std::numbers::pi / 180;
// The most of its box a bent or slanting rail fills: a ring rail round a
// band fills about a tenth, a slanting straight one less, a plate all. A
// thin band fills little too, but it grips its stones from every side.
constexpr double kRailFill = 0.2;

struct LinkStone {
    std::string on;
    std::string holder;      // as found in the file
    std::string newHolder;   // given by this run
    std::vector<double> grips, rails;
    std::vector<int> railIndexes;
    std::string newOn;
    Point3 origin;
    Vector3 x, y, z;
    double size = 0;
    const std::string& holderText() const { return newHolder.empty() ? holder : newHolder; }
};

struct Found {
    std::string id;
    std::string kind;  // "prong", "head", "bezel", "rail", "seat"
    std::vector<int> stones;
};

struct PossibleSurface {
    std::string id;
    BoundingBox box;
};

double meanDirection(const std::vector<double>& angles) {
    double s = 0, c = 0;
    for (const double a : angles) {
        s += std::sin(a);
        c += std::cos(a);
    }
    return std::atan2(s, c);
}

// The part's mesh as the object is drawn: metal is shown with the seats of
// the cutters touching it taken out, and those cuts would take away the
// very metal that grips the stones.
const Mesh* metalAsDrawn(const Model& model, const DisplayObject& row, const DisplayObject::Part& part) {
    if (part.key.starts_with("cut:"))
        if (const Mesh* whole = model.mesh("obj:" + row.id + ":" + std::to_string(row.revision))) return whole;
    return model.mesh(part.key);
}

// The triangles of a large metal mesh filed in 1 mm cells, so that the grip
// on each stone is measured on the triangles near it only. Triangles
// farther than a stone's reach give no sample of its grip, so the grip on
// the near ones is the grip on the whole mesh.
class NearTriangles {
public:
    explicit NearTriangles(const Mesh& mesh) : mesh_(mesh), stamp_(mesh.triangleCount(), 0) {
        for (std::uint32_t t = 0; t < mesh.triangleCount(); ++t) {
            BoundingBox box;
            for (int k = 0; k < 3; ++k) box.grow(mesh.vertex(mesh.indices[3 * t + k]));
            forCells(box, [&](std::int64_t key) { cells_[key].push_back(t); });
        }
    }
    // The triangles whose boxes come within `reach` of `centre`, in mesh
    // order, as a mesh of their own.
    Mesh near(const Point3& centre, double reach) {
        ++round_;
        std::vector<std::uint32_t> found;
        const Vector3 r{reach, reach, reach};
        const BoundingBox query(centre - r, centre + r);
        forCells(query, [&](std::int64_t key) {
            const auto it = cells_.find(key);
            if (it == cells_.end()) return;
            for (const std::uint32_t t : it->second)
                if (stamp_[t] != round_) {
                    stamp_[t] = round_;
                    found.push_back(t);
                }
        });
        std::sort(found.begin(), found.end());
        // Each triangle takes its own three corners: the grip walks edges
        // only, never shared corners.
        Mesh out;
        out.positions.reserve(found.size() * 9);
        out.indices.reserve(found.size() * 3);
        for (const std::uint32_t t : found)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t v = mesh_.indices[3 * t + k];
                out.positions.insert(out.positions.end(), mesh_.positions.begin() + 3 * v,
                                     mesh_.positions.begin() + 3 * v + 3);
                out.indices.push_back(std::uint32_t(out.indices.size()));
            }
        return out;
    }

private:
    static std::int64_t cellOf(double v) { return std::int64_t(std::floor(std::clamp(v, -1e9, 1e9))); }
    template <class Visit>
    static void forCells(const BoundingBox& box, Visit&& visit) {
        for (std::int64_t x = cellOf(box.min.x); x <= cellOf(box.max.x); ++x)
            for (std::int64_t y = cellOf(box.min.y); y <= cellOf(box.max.y); ++y)
                for (std::int64_t z = cellOf(box.min.z); z <= cellOf(box.max.z); ++z) visit(stoneCellKey(x, y, z));
    }
    const Mesh& mesh_;
    std::unordered_map<std::int64_t, std::vector<std::uint32_t>> cells_;
    std::vector<unsigned> stamp_;
    unsigned round_ = 0;
};

// Meshes up to this many triangles are measured whole.
constexpr std::size_t kFiledTriangles = 256;

double round2(double v) { return std::round(v * 100) / 100; }

const char* plural(std::size_t n) { return n == 1 ? "" : "s"; }

// Whether metal that grips stones is a rail that bends round a band or runs
// slantwise, whose box is therefore not long: it is a thin bar all the
// same, filling little of its box, longer than any prong, and it reaches
// over each stone it grips from one side only (a band or plate round the
// girdles grips from every side). `extents` are the box's sides, least
// first; `openings` the widest opening between the grips on each stone.
bool thinBarAlongStones(const Mesh& mesh, const double extents[3], const std::vector<double>& openings,
                        double largestStone) {
    if (!(extents[0] > 0) || extents[2] <= std::max(0.8 * largestStone + 1.5, 2.5)) return false;
    for (const double opening : openings)
        if (opening < std::numbers::pi) return false;
    const double fill = std::abs(mesh.signedVolume()) / (extents[0] * extents[1] * extents[2]);
    return fill <= kRailFill;
}

// One link to write: object id, key, value.
struct LinkWrite {
    std::string id;
    const char* key;
    std::string value;
};

// Recognises the holders round the stones and says which links make them
// so (into `writes`); the answer is the command's result. With `built`,
// the objects are a recipe build's: only those the ids name (all when
// none) are examined, and only the prongs and seat cutters it placed as
// blocks may hold stones.
json findLinks(JewelryRun& run, bool built, std::vector<LinkWrite>& writes) {
    Model& model = run.model;
    const json& args = run.args;
    const bool relink = cmd::flag(args, "relink", false);
    const double reach = cmd::num(args, "reach", 0.03);
    const std::vector<std::string> requested = idsOf(args, "ids");
    run.requestedIds = std::set<std::string>(requested.begin(), requested.end());

    // The stones, hidden ones included.
    std::vector<JewelryRun::StoneEntry> entries;
    for (const auto& [id, stone] : run.stonesWithIds()) entries.push_back({id, stone});
    if (entries.empty()) throw CommandError("link settings: the model has no stones");
    run.fileLinkStones(std::move(entries));
    const std::size_t n = run.linkStones.size();
    std::vector<LinkStone> stones(n);
    std::map<std::string, int> indexOf;
    for (std::size_t i = 0; i < n; ++i) {
        const JewelryRun::StoneEntry& e = run.linkStones[i];
        LinkStone& s = stones[i];
        const ModelObject* object = model.component(e.id);
        s.on = object ? userString(&object->attributes, "vorlik.on") : std::string();
        s.holder = object ? userString(&object->attributes, "vorlik.holder") : std::string();
        s.origin = e.stone.frame.apply(Point3::origin());
        s.z = e.stone.frame.apply(Vector3{0, 0, 1});
        s.z.unitize();
        s.x = e.stone.frame.apply(Vector3{1, 0, 0});
        s.x = s.x - s.z * dot(s.x, s.z);
        s.x.unitize();
        s.y = cross(s.z, s.x);
        s.size = std::max(e.stone.length, e.stone.width);
        indexOf[e.id] = int(i);
    }

    // Every object with display meshes round the stones.
    std::vector<Found> found;
    std::vector<PossibleSurface> surfaces;
    std::size_t walls = 0, linkedAlready = 0;
    for (const DisplayObject& row : model.display()) {
        if (row.parts.empty() || indexOf.count(row.id)) continue;
        const ModelObject* object = model.component(row.id);
        if (!object || !object->geometry) continue;
        const std::string& layer = run.layerName(row.layer);
        if (looksLikeGemName(layer) || looksLikeHelperName(layer) || object->attributes.name == "Production")
            continue;
        const UserStrings& links = object->attributes.userStrings;
        const bool linked = !links.get("vorlik.holds").empty();
        // Beads and cutters of the prong commands (claw groups included)
        // are linked when they were made.
        if (object->geometry->objectType() == ObjectType::InstanceRef) {
            const auto& ref = static_cast<const InstanceRef&>(*object->geometry);
            const std::string block = blockName(model.model3dm(), ref.definition.toString());
            if (block.starts_with("Bead prong") || block.starts_with("Seat cutter")) {
                if (linked) ++linkedAlready;
                continue;
            }
        }
        if (!links.get("vorlik.setting").empty()) continue;
        if (linked && !relink) {
            ++linkedAlready;
            continue;
        }

        const bool objectListed = run.requestedIds.empty() || run.requestedIds.count(row.id);
        if (built && !objectListed) continue;
        const bool cutter = looksLikeCutterName(layer);
        if (!cutter && row.hidden) continue;
        Mesh mesh;
        const Xform xf = displayXform(row);
        for (const DisplayObject::Part& part : row.parts)
            if (part.kind != 1)
                if (const Mesh* m = metalAsDrawn(model, row, part)) mesh.append(*m, xf);
        if (mesh.triangleCount() == 0) continue;
        const BoundingBox box = mesh.bbox();
        if (!box.isValid()) continue;
        // A recipe's own metal (its heads' claws and rails included) is the
        // piece the stones sit on: taken for holders, the claws would leave
        // the rail they stand on loose when they go with their stone.
        if (built && object->geometry->objectType() != ObjectType::InstanceRef) {
            if (!cutter && !linked) surfaces.push_back({row.id, box});
            continue;
        }

        std::vector<int> candidates;
        for (const int i : run.gridCandidates(box))
            if (objectListed || run.inIdFilter(i)) candidates.push_back(i);

        if (cutter) {
            // A seat cutter holds the stone nearest its middle, among the
            // stones inside it whose size fits it.
            BoundingBox grown = box;
            grown.min = grown.min - Vector3{0.1, 0.1, 0.1};
            grown.max = grown.max + Vector3{0.1, 0.1, 0.1};
            const double diagonal = box.diagonal().length();
            int best = -1;
            double bestDistance = 1e300;
            for (const int i : candidates) {
                const LinkStone& s = stones[std::size_t(i)];
                if (!grown.contains(s.origin) || diagonal > 3 * s.size + 2) continue;
                const double d = distance(s.origin, box.center());
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            if (best >= 0) found.push_back({row.id, "seat", {best}});
            continue;
        }

        // Metal: which stones it grips, and from which sides.
        struct Grip {
            int stone;
            std::vector<double> directions;
            double opening;
        };
        std::vector<Grip> grips;
        std::unique_ptr<NearTriangles> filed;
        if (mesh.triangleCount() > kFiledTriangles && candidates.size() > 1)
            filed = std::make_unique<NearTriangles>(mesh);
        for (const int i : candidates) {
            const Stone& stone = run.linkStones[std::size_t(i)].stone;
            // Samples lie within half the stone's size (plus 0.05) of its
            // axis and within the girdle band, well inside its size plus
            // 0.2 of its centre.
            const double near = 1.5 * std::max(stone.length, stone.width) + 0.3;
            const MetalGrip g = filed ? metalGripOnStone(filed->near(stones[std::size_t(i)].origin, near), box,
                                                         stone, reach)
                                      : metalGripOnStone(mesh, box, stone, reach);
            if (g.bite >= reach) grips.push_back({i, g.directions, widestOpening(g.directions)});
        }
        if (grips.empty()) {
            if (!linked) surfaces.push_back({row.id, box});
            continue;
        }
        Vector3 extent = box.diagonal();
        double e[3] = {extent.x, extent.y, extent.z};
        std::sort(e, e + 3);
        double largestStone = 0;
        const Grip* tightest = nullptr;
        for (const Grip& g : grips) {
            largestStone = std::max(largestStone, stones[std::size_t(g.stone)].size);
            if (!tightest || g.opening < tightest->opening) tightest = &g;
        }
        std::vector<int> held;
        std::vector<double> openings;
        for (const Grip& g : grips) {
            held.push_back(g.stone);
            openings.push_back(g.opening);
        }
        const double tightSize = stones[std::size_t(tightest->stone)].size;
        if (tightest->opening < kHeadOpening && e[2] <= 2.2 * tightSize + 2) {
            const std::string kind = tightest->opening < kBezelOpening ? "bezel" : "head";
            found.push_back({row.id, kind, held});
            LinkStone& main = stones[std::size_t(tightest->stone)];
            if (main.holderText().empty() || relink) main.newHolder = kind;
            for (const Grip& g : grips)
                if (&g != tightest && !g.directions.empty())
                    stones[std::size_t(g.stone)].grips.push_back(meanDirection(g.directions));
        } else if (grips.size() >= 2 && (e[2] >= 3 * e[1] || thinBarAlongStones(mesh, e, openings, largestStone))) {
            const int rail = int(found.size());
            found.push_back({row.id, "rail", {}});
            for (const Grip& g : grips) {
                LinkStone& s = stones[std::size_t(g.stone)];
                if (!g.directions.empty()) s.rails.push_back(meanDirection(g.directions));
                s.railIndexes.push_back(rail);
            }
        } else if (e[2] <= std::max(0.8 * largestStone + 1.5, 2.5)) {
            found.push_back({row.id, "prong", held});
            for (const Grip& g : grips)
                if (!g.directions.empty()) stones[std::size_t(g.stone)].grips.push_back(meanDirection(g.directions));
        } else {
            ++walls;
            if (!linked) surfaces.push_back({row.id, box});
        }
    }

    // Holders already in the model grip from where they stand.
    for (const JewelryRun::Holder& h : run.findHolders()) {
        if (h.cutter || (relink && h.boxed)) continue;
        for (const std::string& id : h.holds) {
            const auto it = indexOf.find(id);
            if (it == indexOf.end()) continue;
            LinkStone& s = stones[std::size_t(it->second)];
            Vector3 d = h.at - s.origin;
            d = d - s.z * dot(d, s.z);
            if (d.length() < 1e-9) continue;
            s.grips.push_back(std::atan2(dot(d, s.y), dot(d, s.x)));
        }
    }

    // Stones the rails surround and nothing else holds sit in a channel.
    for (std::size_t i = 0; i < n; ++i) {
        LinkStone& s = stones[i];
        if (!s.holderText().empty() || s.rails.size() < 2) continue;
        if (gripsSurround(s.grips) || !gripsSurround(s.rails)) continue;
        s.newHolder = "channel";
        for (const int rail : s.railIndexes) found[std::size_t(rail)].stones.push_back(int(i));
    }

    // Stones with no surface (or a lost one) take the nearest metal.
    std::size_t onSurface = 0;
    for (std::size_t i = 0; i < n; ++i) {
        LinkStone& s = stones[i];
        if (!run.inIdFilter(int(i))) continue;
        if (!(s.on.empty() || !model.component(s.on) || relink)) continue;
        const double limit = 0.5 * s.size + 0.5;
        std::string best;
        double bestDistance = limit;
        for (const PossibleSurface& surface : surfaces) {
            if (surface.box.distanceTo(s.origin) > limit) continue;
            try {
                SurfaceHit hit;
                if (!projectorFor(run, surface.id).closest(s.origin, hit)) continue;
                if (hit.distance < bestDistance) {
                    bestDistance = hit.distance;
                    best = surface.id;
                }
            } catch (const CommandError&) {
            }
        }
        if (!best.empty() && best != s.on) {
            s.newOn = best;
            ++onSurface;
        }
    }

    // Counts, and the stones left unheld.
    std::map<std::string, std::size_t> counts;
    for (const Found& f : found)
        if (!f.stones.empty()) ++counts[f.kind];
    std::size_t held = 0;
    json notHeld = json::array();
    for (std::size_t i = 0; i < n; ++i) {
        const LinkStone& s = stones[i];
        if (!s.holderText().empty() || gripsSurround(s.grips)) {
            ++held;
            continue;
        }
        notHeld.push_back({{"id", run.linkStones[i].id},
                           {"at", json::array({round2(s.origin.x), round2(s.origin.y), round2(s.origin.z)})},
                           {"size", run.linkStones[i].stone.width},
                           {"grips", s.grips.size()}});
    }

    // The summary.
    const std::size_t prongCount = counts["prong"], heads = counts["head"], bezels = counts["bezel"],
                      rails = counts["rail"], seatCount = counts["seat"];
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "%s %zu prong%s, %zu head%s, %zu bezel%s, %zu channel rail%s and %zu seat%s to %zu stones; %zu put "
                  "on their surface; %zu held",
                  run.dryRun ? "would link" : "linked", prongCount, plural(prongCount), heads, plural(heads), bezels,
                  plural(bezels), rails, plural(rails), seatCount, plural(seatCount), n, onSurface, held);
    std::string summary = buffer;
    if (!notHeld.empty()) summary += ", " + std::to_string(notHeld.size()) + " not held (not_held says where)";
    if (linkedAlready > 0) summary += "; " + std::to_string(linkedAlready) + " linked already";
    summary = cutBetweenCharacters(std::move(summary), 299);

    json result{{"command", run.name},
                {"prongs", prongCount},
                {"heads", heads},
                {"bezels", bezels},
                {"channel_rails", rails},
                {"seats", seatCount},
                {"walls", walls},
                {"linked_already", linkedAlready},
                {"stones", n},
                {"on_surface", onSurface},
                {"held", held},
                {"not_held", notHeld},
                {"summary", summary}};
    for (const Found& f : found) {
        if (f.stones.empty()) continue;
        std::vector<std::string> ids;
        for (const int i : f.stones) ids.push_back(run.linkStones[std::size_t(i)].id);
        writes.push_back({f.id, "vorlik.holds", joinIds(ids)});
    }
    for (std::size_t i = 0; i < n; ++i) {
        const LinkStone& s = stones[i];
        const std::string& id = run.linkStones[i].id;
        if (!s.newHolder.empty()) writes.push_back({id, "vorlik.holder", s.newHolder});
        if (!s.newOn.empty()) writes.push_back({id, "vorlik.on", s.newOn});
    }
    return result;
}

void writeLinks(JewelryRun& run, const std::vector<LinkWrite>& writes) {
    for (const LinkWrite& w : writes) run.writeUserString(w.id, w.key, w.value);
}

}  // namespace

json linkSettings(JewelryRun& run) {
    std::vector<LinkWrite> writes;
    json result = findLinks(run, false, writes);
    if (run.dryRun) {
        result["ok"] = true;
        result["dry_run"] = true;
        return result;
    }
    // The links, written in one step.
    run.model.begin(run.name);
    writeLinks(run, writes);
    return run.model.commit(std::move(result));
}

}  // namespace gw::jewelry

namespace gw {

namespace {

// The part a recipe build cast on its own, read from the layer it wrote the
// part's metal on: "Metal - part n (name)". The first part is the piece
// itself; only the later ones are cast apart. Empty for any other layer.
std::string builtPartOfLayer(const std::string& layer) {
    static const std::string prefix = "Metal - part ";
    if (layer.rfind(prefix, 0) != 0 || layer.size() < prefix.size() + 4 || layer.back() != ')') return {};
    std::size_t at = prefix.size(), number = 0;
    const std::size_t digits = at;
    while (at < layer.size() && layer[at] >= '0' && layer[at] <= '9' && at - digits < 6)
        number = number * 10 + std::size_t(layer[at++] - '0');
    if (at == digits || number < 2 || layer.compare(at, 2, " (") != 0) return {};
    at += 2;
    return layer.substr(at, layer.size() - 1 - at);
}

// A recipe build writes no user strings: its parts cast apart are known by
// their layers only, while the model's checks and production know them by
// "vorlik.part". An object already labelled keeps its label.
void markBuiltParts(JewelryRun& run, const std::vector<std::string>& ids) {
    for (const std::string& id : ids.empty() ? run.model.allObjectIds(true) : ids) {
        const ModelObject* object = run.model.component(id);
        if (!object || !object->geometry || object->geometry->objectType() == ObjectType::InstanceRef) continue;
        if (!userString(&object->attributes, "vorlik.part").empty()) continue;
        const std::string part = builtPartOfLayer(run.layerName(object->attributes.layerIndex));
        if (!part.empty()) run.writeUserString(id, "vorlik.part", part);
    }
}

}  // namespace

void linkBuiltObjects(Model& model, const std::vector<std::string>& ids) {
    JewelryRun run(model, nlohmann::json{{"ids", ids}, {"avoid_overlap", false}}, "link_settings");
    markBuiltParts(run, ids);
    std::vector<jewelry::LinkWrite> writes;
    try {
        jewelry::findLinks(run, true, writes);
    } catch (const cmd::CommandError&) {
        return;  // no stones: nothing to hold
    }
    jewelry::writeLinks(run, writes);
}

}  // namespace gw
