// gw::paveRegion: round stones laid out in a flat region.
#pragma once

#include <string>

#include "kernel/pave/pave_records.h"
#include "kernel/regions/region.h"

namespace gw {

// Empty when the parameters can be laid out, else the message saying what
// to give instead.
std::string checkPaveParams(const PaveParams& params);

// The stones, notes and row flags of one layout. Never throws for bad
// input: parameters that checkPaveParams refuses give no stones and its
// message as the only note.
PaveResult paveRegion(const Region& region, const PaveParams& params);

}  // namespace gw
