// The base of every geometric object a model holds: points, curves,
// surfaces, B-reps, meshes, block instances and objects only carried along.
#pragma once

#include <memory>

#include "kernel/base/bbox.h"
#include "kernel/base/xform.h"

namespace gw {

enum class ObjectType {
    Point,
    PointCloud,
    Curve,
    Surface,
    Brep,
    Extrusion,
    Mesh,
    InstanceRef,
    Other,  // annotations, text dots, SubD and the like: kept, not interpreted
};

class Geometry {
public:
    virtual ~Geometry() = default;

    virtual ObjectType objectType() const = 0;
    virtual std::unique_ptr<Geometry> duplicate() const = 0;
    // Moves the object; false (object unchanged) when the object cannot be
    // transformed that way, e.g. an arc under a non-uniform scale.
    virtual bool transform(const Xform& xf) = 0;
    // A box around the object (tight for points and meshes; for curves and
    // surfaces the box of the control points, which contains the object).
    virtual BoundingBox boundingBox() const = 0;
    virtual bool isValid() const = 0;

protected:
    Geometry() = default;
    Geometry(const Geometry&) = default;
    Geometry& operator=(const Geometry&) = default;
};

// The exact relative tolerance used for "coincident" tests where the
// caller gives none: 2^-32.
inline constexpr double kZeroTolerance = 2.3283064365386963e-10;

}  // namespace gw
