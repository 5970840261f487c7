// What the editable model calls in the jewelry toolkit: relinking the
// copies a command made, whether a step may move stones or settings, and
// the seats cut for display. Lent to the model once at start-up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace gw {

class Mesh;
class Model;

// Points the links of copies (copied id to copy id) at the other copies of
// the same command, drops links to objects not copied, gives copied
// settings groups of their own and takes the holder kind off copied stones
// whose setting stayed behind. Changes go through the open step.
void relinkCopies(Model& model, const std::map<std::string, std::string>& copies);
// Whether anything the open step changed or removed can carry stones,
// prongs, seats or settings along.
bool stonesMayFollow(const Model& model);
// Shows metal objects of the display list with the seat cutters touching
// them taken out; `used` gains the mesh keys the list now needs. A cut made
// once is kept in the user's disk cache (kind kDisplayCutCache) and taken
// from there while the metal, its cutters and the program stay the same.
void cutSeatsForDisplay(Model& model, std::unordered_set<std::string>& used);

// The disk cache's folder kind for cut display meshes, and a mesh as the
// bytes of such an entry: the lengths of its positions, normals and
// indices (u64 each), then those arrays as they lie in memory.
inline constexpr std::string_view kDisplayCutCache = "display-cuts";
std::vector<std::uint8_t> displayMeshBytes(const Mesh& mesh);
// The mesh back from displayMeshBytes; false for bytes that cannot be one
// (wrong lengths, normals not one per vertex, an index past the vertices).
bool displayMeshFromBytes(const std::vector<std::uint8_t>& bytes, Mesh& mesh);

// Links the stones, prongs and seat cutters a recipe build wrote, which
// carry no links of their own, as link_settings links a file's: the given
// objects only (all when none are given). Writes go through the open step
// when there is one; a model without stones is left as it is.
void linkBuiltObjects(Model& model, const std::vector<std::string>& ids);

// The volume (mm3) of the model's casting: its shown metal joined at the
// casting density with the seats cut and the prongs added, as production
// writes it; none when production would refuse it (no closed metal, or a
// casting that lost its metal). The join stays in the model's join cache.
std::optional<double> castingVolume(Model& model);

// Lends relinkCopies, cutSeatsForDisplay, linkBuiltObjects and castingVolume to the model
// (once; start-up only). stonesMayFollow is lent with the follow-up command it asks for.
void lendJewelryHooks();

}  // namespace gw
