// Claw heads: the metal that holds one stone from below, claws rising from
// a base ring past the pavilion over the girdle, tied by rails round the
// stone, made as one closed triangle mesh. Also the two shared builders the
// heads, bezels and halos use: a stone's outline grown or shrunk, and the
// chain of capsules a wire becomes.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/solid.h"
#include "kernel/jewelry/settings/loop_outlines.h"
#include "kernel/recipe/stone_record.h"
#include "kernel/solid/kernel.h"

namespace gw {

struct GemCut;

// The cut's girdle outline at `size`, grown by `offset` with round joins
// (shrunk when negative); the largest loop left. Fails with "the outline
// vanishes when offset by <offset> mm" when nothing is left.
Outline2 outlineAt(const GemCut& cut, double size, double offset);

// The union of the capsules (hulls of two spheres of 24 segments) between
// consecutive points, joining the last to the first when closed; a single
// point gives its sphere.
Solid capsuleChain(const std::vector<Point3>& points, double radius, bool closed);

// One part of a head before it becomes solid.
struct Wire {
    std::vector<Point3> points;
    double radius = 0;
    bool closed = false;
    std::vector<double> radii;  // one per point, or empty: radius everywhere
    double endRadius = 0;       // the ball on a claw's last point; 0 for rails
};

// One claw of the claw list.
struct ClawAngle {
    double angle = 0;  // radians from the stone's x axis toward its y axis
    bool tip = false;  // the claw sits on a point of the cut
};

// A head as built: the closed mesh, the claw count the command reports, and
// the wires it was made of (claws in list order, then the rails).
struct ClawHead {
    Mesh mesh;
    int claws = 0;
    std::vector<ClawAngle> clawList;
    std::vector<Wire> wires;
};

// Builds the head of one stone from the command's arguments ("style",
// "claw", "below", "angles", "tips", "claws", "angle", "v_tips", "taper",
// "tip", "rail", "rails"). Every failure is a cmd::CommandError.
ClawHead buildClawHead(const Stone& stone, const nlohmann::json& args);

// The solid of a hanging loop (flat: the strip's planar face extruded;
// any other profile: 72 sections round the loop lofted, closed and capped).
// Fails with "the bail's section could not be made" or the kernel's errors.
kernel::Shape bailLoopSolid(const LoopProfile& loop);

}  // namespace gw
