// The ring shank band: one smooth closed band round the finger, a periodic
// cubic NURBS surface over 72 cross-sections, with its closed mesh, its
// B-rep face and a grid of surface samples that later ops query.
//
// Ring frame: the finger axis is Y, the ring is centred on the origin; a
// point r from the axis at angle a round it (0 at the top, growing towards
// +X) and y along it is (r sin a, y, r cos a). Lengths mm, angles radians.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/base/vec.h"
#include "kernel/geometry/mesh.h"

namespace gw {

class Brep;

struct ShankParams {
    double innerDiameter = 17.3196;
    double widthBottom = 2.5, widthTop = 2.5;
    double thicknessBottom = 1.7, thicknessTop = 1.7;
    double comfort = 0.15;
    double dome = 0.25;
    double edge = 0.35;
    double taper = 2;
    double centerTop = 0;
    double knifeTop = 0, knifeBottom = 0;
    double step = 0, stepWidth = 0;
};

// The band's sample grid: `rows` rows round the finger (one per step of the
// surface's first parameter), `columns` samples round each section.
struct ShankSampler {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<Point3> points;     // row by row
    std::vector<double> rowAngles;  // rising over one turn
    double innerRadius = 0;
    // Per row, the mean of its largest and smallest distance from the
    // finger axis: samples beyond it are the row's outside. Worked out
    // when the grid is made; an empty list means "work it out per query".
    std::vector<double> rowMids;

    const Point3& at(int row, int column) const;
    // The row's middle distance (see rowMids).
    double rowMid(int row) const;
    // Fractional row of an angle (wrapped into the table's turn).
    double rowPosition(double angle) const;
    // The band's outside at `angle` and y = `across`: the point, its
    // outward unit normal and the unit direction of rising angle. False
    // when a row has no outside crossing there (beyond the band's edge).
    bool outer(double angle, double across, Point3& point, Vector3& normal, Vector3& tangent) const;
    // Distance of the outside from the finger axis at y = 0; innerRadius
    // when there is none.
    double outerRadius(double angle) const;
    // Largest |y| of the outside of the nearest row; 0 when it has none.
    double halfWidth(double angle) const;
    // Smallest and largest y of the outside of the nearest row; both 0
    // when it has none.
    void bandRange(double angle, double& lo, double& hi) const;
};

// The outermost crossing of a row's section with the plane y = across:
// the point, the section segment it lies on and its fraction along it.
bool rowOuter(const ShankSampler& sampler, int row, double across, Point3& point, int& segment,
              double& fraction);

struct Shank {
    Mesh mesh;                    // closed, wound outwards
    std::shared_ptr<Brep> brep;   // the single NURBS face; null when none could be made
    ShankSampler sampler;
    double innerRadius = 0;
    double topRadius = 0;         // outside at the top, middle of the band
};

inline constexpr int kShankSections = 72;
inline constexpr int kShankRows = 360;
inline constexpr int kShankColumns = 96;

// The control polygon of the section at `angle`, points (r, y): 14 points
// for a plain band, 17 with a knife ridge, 22 stepped.
std::vector<Point2> shankSection(const ShankParams& params, double angle);

// Never fails; a B-rep face that cannot be made leaves `brep` null.
Shank buildShank(const ShankParams& params);

}  // namespace gw
