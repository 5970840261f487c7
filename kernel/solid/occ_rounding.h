// The OpenCASCADE side of rounding edges: the progress indicator that
// stops a build at a moment, the routine that rounds what it can within the
// time limits, and the edge queries it is made of.
//
// OpenCASCADE 7.6 never asks a fillet or chamfer build whether to stop, so
// the limits are kept by building each attempt in a helper process that is
// killed when its time is up. Only the kernel's own .cpp files and its tests
// include this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <Message_ProgressIndicator.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Shape.hxx>

#include "kernel/base/vec.h"

class BRepFilletAPI_MakeFillet;
class BRepFilletAPI_MakeChamfer;

namespace gw::kernel {

using SteadyTime = std::chrono::steady_clock::time_point;

// Tells a build that honours progress indicators (booleans, the mesher) to
// stop once the steady clock has passed limit.
class Deadline : public Message_ProgressIndicator {
public:
    explicit Deadline(SteadyTime limit) : limit(limit) {}
    SteadyTime limit;

protected:
    Standard_Boolean UserBreak() override { return std::chrono::steady_clock::now() > limit; }
    void Show(const Message_ProgressScope&, const Standard_Boolean) override {}
};

// How long one rounding and one build within it may take. stallForTests
// makes every build sleep that long first, so that a test can show a build
// that never ends is stopped.
struct RoundingLimits {
    std::chrono::milliseconds perCall{60000};
    std::chrono::milliseconds perBuild{20000};
    std::chrono::milliseconds stallForTests{0};
};
RoundingLimits roundingLimits();
// Sets the limits for the roundings that start afterwards, process-wide.
void setRoundingLimits(const RoundingLimits& limits);

enum class RoundTool : uint8_t { Fillet, Chamfer };

// One build: the tool (the fillet rational) on shape with every edge at
// value, under a Deadline at until. Null when the build is not done or its
// result is invalid; OpenCASCADE failures pass through.
TopoDS_Shape roundOnce(RoundTool tool, const TopoDS_Shape& shape, const std::vector<TopoDS_Edge>& edges, double value,
                       SteadyTime until);

// A shape as a helper process receives it: OpenCASCADE's binary form, its
// edges named by their index in TopExp::MapShapes(shape, TopAbs_EDGE).
std::string packShape(const TopoDS_Shape& shape);

// One build of roundOnce in a helper process: a process forked once and
// kept for later builds, or killed when a build outlasts until. The
// edge numbers index the packed shape's edge map. Null when the build
// failed, threw, crashed its helper or overran (then overran is set);
// Error when no helper process can be started at all. A
// helper sleeps for stall before the build; tests use it to stand for a
// build that never ends.
struct ApartBuild {
    RoundTool tool = RoundTool::Fillet;
    double value = 0;
    SteadyTime until;
    std::chrono::milliseconds stall{0};
    const std::string* shape = nullptr;
    std::vector<int> edges;
};
TopoDS_Shape roundApart(const ApartBuild& build, bool* overran = nullptr);

// Rounds (Maker = BRepFilletAPI_MakeFillet, rational) or bevels
// (BRepFilletAPI_MakeChamfer) as many of the edges of shape as can be done
// together by value, within the limits. Edges that are smooth seams are
// dropped first; when none is left, Error "those edges are smooth seams,
// with no crease to <word>". The creases not rounded in the result are
// appended to failed. Returns a null shape when no build gave a valid
// result. A build that overruns its limit, crashes or throws is a failed
// attempt; timedOut (when given) tells whether an attempt was refused for
// want of time.
template <class Maker>
TopoDS_Shape roundEdges(const TopoDS_Shape& shape, const std::vector<TopoDS_Edge>& edges, double value,
                        const char* word, std::vector<TopoDS_Edge>* failed = nullptr, bool* timedOut = nullptr);
extern template TopoDS_Shape roundEdges<BRepFilletAPI_MakeFillet>(const TopoDS_Shape&,
                                                                  const std::vector<TopoDS_Edge>&, double,
                                                                  const char*, std::vector<TopoDS_Edge>*, bool*);
extern template TopoDS_Shape roundEdges<BRepFilletAPI_MakeChamfer>(const TopoDS_Shape&,
                                                                   const std::vector<TopoDS_Edge>&, double,
                                                                   const char*, std::vector<TopoDS_Edge>*, bool*);

// The edges, in order, that are not smooth seams of shape: an edge between
// two faces meeting within 12 degrees of tangency is dropped. Marks the
// regularity of every edge of shape in its B-rep data as a side effect.
std::vector<TopoDS_Edge> creases(const TopoDS_Shape& shape, const std::vector<TopoDS_Edge>& edges);
// The non-degenerate edges of shape, in its edge map's order, whose middle
// lies within 0.01 mm of one of the edges.
std::vector<TopoDS_Edge> edgesAlong(const TopoDS_Shape& shape, const std::vector<TopoDS_Edge>& edges);
// The point of each edge's curve at the middle of its parameter range.
std::vector<Point3> middles(const std::vector<TopoDS_Edge>& edges);

}  // namespace gw::kernel
