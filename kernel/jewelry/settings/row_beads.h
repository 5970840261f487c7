// Row beads (row_prongs): whether a bead fits on the metal and how deep it
// bites a stone, placing one bead seated on the metal (or noting why it is
// left out), a pair of beads beside one stone, the place of a bead shared
// by two stones, merging beads that came too close, the angles that tell
// how a stone is held, and the plane grid of clearances.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/jewelry/common/jewelry_run.h"
#include "kernel/jewelry/stones/projector.h"
#include "kernel/recipe/stone_record.h"

namespace gw {

// Replaces each f_i by the least (i - j)² + f_j (the lower envelope of
// parabolas).
void distanceTransform1D(std::vector<double>& f);

struct RowBeads {
    // The row's stones with their ids.
    std::vector<std::pair<std::string, Stone>> stones;
    const Projector* metal = nullptr;  // the metal under the row
    // Prong options.
    double diameter = 0, ratio = 0, minDiameter = 0.5, maxDiameter = 0, height = 0, heightRatio = 0.28;
    double embed = 0.4, bite = 0.25, maxBite = 0.35, clearance = 0.03;
    double currentDiameter = 0;  // read by biteOnStone

    std::vector<JewelryRun::Bead> beads;
    std::map<std::string, std::vector<double>> angles;  // rowBeadAngles
    std::vector<std::string> notes;
    int merges = 0;
    // The note of a bead left out because it would bite too deep into a
    // stone.
    static constexpr const char* kOnStone = "a bead would sit on a stone; left out";

    // The row frame and the clearance grid (0.03 mm cells).
    Point3 origin;
    Vector3 U{1, 0, 0}, V{0, 1, 0};
    int rows = 0, cols = 0;
    double p = 0, q = 0;
    std::vector<double> grid;  // rows × cols, row-major

    Point3 centre(int k) const;
    Vector3 up(int k) const;
    double radialDistance(int k, const Point3& point) const;

    std::pair<double, double> toRowFrame(const Point3& point) const;
    double biteOnStone(int i, const Point3& point) const;
    double deepestBite(const Point3& point, double d) const;
    static double beadAngleOn(const Stone& stone, const Point3& point);
    bool beadFits(const Point3& point, double d, int i) const;
    bool beadOffMetalAt(double s, const Point3& c, const Vector3& u, double d, int i) const {
        return !beadFits(c + u * s, d, i);
    }
    // (t, h) of a bead shared by stones of radii ra, rb whose centres are D apart.
    static std::pair<double, double> rootsOf(double d, double b, double ra, double rb, double D);
    void placeRowBead(Point3 point, const std::vector<int>& held, const Vector3& reference, double d, double h);
    bool beadAlong(int i, const Vector3& v, double m);
    void mergeCloseBeads();
    Point3 gridPoint(int a, int b) const;
    void markBeadInGrid(const Point3& point, double d);
    static bool nearlyEqualSizes(double a, double b) { return std::abs(a - b) < 0.005; }
};

}  // namespace gw
