// The stone rows of necked shoulders: the neck sampled along 360 profile
// lines with their depths from the top, the metal's closest-point tree,
// the rows laid round the neck and the stones placed so far. Shared by the
// rows and by the arch and gap filling that finish them.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "kernel/base/vec.h"
#include "kernel/geometry/mesh_tree.h"
#include "kernel/jewelry/parts/cmd_shoulders.h"

namespace gw::jewelry {

struct PlacedStone {
    Point3 at;
    double size = 0;
};

struct StoneLayout {
    std::vector<PlacedStone> stones;
    int missing = 0;
    int smaller = 0;
};

struct GapCandidate {
    Point3 at;
    Vector3 normal;
    double depth = 0;
    double room = 1e9;
    int degree = 0;
};

struct ShoulderPaving {
    explicit ShoulderPaving(Shoulders& shoulders) : job(shoulders) {}
    Shoulders& job;
    nlohmann::json options;  // the `pave` object

    double size = 1.5, gap = 0.05, margin = 0.2;
    std::vector<double> fillSizes;
    double rowPitch = 0, clearanceRadius = 0;
    bool archOn = false, fillGaps = true;
    double archSize = 1.2, archRoom = 0;
    double top = 0;

    // 360 resampled profile lines with their depths; the rim ring.
    std::vector<std::vector<Point3>> lines;
    std::vector<std::vector<double>> depths;
    std::vector<Point3> rim;
    double maxDepth = 0;

    MeshTree metal;
    std::vector<std::string> metalIds;

    std::vector<PlacedStone> placed;
    std::vector<PlacedStone> previousRow;
    int rowsCommitted = 0;
    int gapsFilled = 0;

    // The keep-out radius of culets round the finger.
    double culetLimit() const;
    // Whether the metal at Q with normal N faces outward enough to hold a
    // stone.
    bool facesOut(const Point3& q, const Vector3& n) const;

    ShoulderRow ringRowAt(double depth, double rowSize) const;
    StoneLayout layoutRuns(const std::vector<ShoulderRun>& runs, double rowSize,
                           const std::vector<double>& smallerSizes) const;
    void commitLayout(const StoneLayout& layout);
    bool seatCandidate(const GapCandidate& c, double s) const;

    void readSizes();
    void sampleNeck();
    void buildMetal();
    void layRows();
    // The arch, the gaps, setting and the report (the rows' last part).
    nlohmann::json finish();
};

// A number rounded to a tenth, halves away from zero.
inline double tenths(double v) { return std::round(v * 10) / 10; }

}  // namespace gw::jewelry
