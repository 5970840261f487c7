// What the editable model calls in the jewelry toolkit: relinking the
// copies a command made, whether a step may move stones or settings, and
// the seats cut for display. Lent to the model once at start-up.
#pragma once

#include <map>
#include <string>
#include <unordered_set>

namespace gw {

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
// them taken out; `used` gains the mesh keys the list now needs.
void cutSeatsForDisplay(Model& model, std::unordered_set<std::string>& used);

// Lends relinkCopies and cutSeatsForDisplay to the model (once; start-up
// only). stonesMayFollow is lent with the follow-up command it asks for.
void lendJewelryHooks();

}  // namespace gw
