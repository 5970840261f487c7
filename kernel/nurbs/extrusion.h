// A profile swept along a straight path: the light-weight form files use
// for extruded shapes. The profile is a planar curve given in the profile
// plane's coordinates (x, y; z = 0), or several (an outer loop, then holes);
// the path runs from pathStart to pathEnd with the profile plane's y axis
// along `up`. Capped ends make it a closed solid when the profiles close.
#pragma once

#include <memory>
#include <vector>

#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/surface.h"

namespace gw {

class Extrusion : public Surface {
public:
    std::vector<std::unique_ptr<Curve>> profiles;  // outer first, then holes
    Point3 pathStart{0, 0, 0};
    Point3 pathEnd{0, 0, 1};
    Vector3 up{0, 1, 0};
    bool capStart = false;
    bool capEnd = false;
    // The render mesh a file carries for the extrusion (optional); copies
    // share it, and transform() gives the moved extrusion a moved copy.
    std::shared_ptr<MeshRecord> renderMesh;

    Extrusion() = default;
    Extrusion(const Extrusion& other);
    Extrusion& operator=(const Extrusion& other);

    ObjectType objectType() const override { return ObjectType::Extrusion; }
    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<Extrusion>(*this); }
    bool transform(const Xform& xf) override;
    BoundingBox boundingBox() const override;
    bool isValid() const override;

    // As a surface: the first profile (u) swept along the path (v in [0, length]).
    Interval domain(int dir) const override;
    bool setDomain(int dir, double t0, double t1) override;
    int degree(int dir) const override;
    int spanCount(int dir) const override;
    std::vector<double> spanVector(int dir) const override;
    bool evaluate(double u, double v, int derivatives, int side, Vector3* out) const override;
    bool nurbsForm(NurbsSurface& out) const override;
    bool transpose() override { return false; }
    bool reverse(int) override { return false; }
    // Side faces for every profile, plus planar caps with holes when capped.
    std::unique_ptr<Brep> brepForm() const override;

    // 0 none, 1 start, 2 end, 3 both.
    int isCapped() const { return (capStart ? 1 : 0) + (capEnd ? 2 : 0); }
    // Capped at both ends with closed profiles.
    bool isSolid() const;
    // The frame taking profile coordinates to world at the path's start.
    Xform profileFrame() const;

    static const Extrusion* cast(const Geometry* g) { return dynamic_cast<const Extrusion*>(g); }
};

}  // namespace gw
