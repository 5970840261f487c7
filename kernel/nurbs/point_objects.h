// Point-like objects and objects the kernel carries without interpreting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/base/uuid.h"
#include "kernel/nurbs/geometry.h"

namespace gw {

class PointObject : public Geometry {
public:
    Point3 point;

    PointObject() = default;
    explicit PointObject(const Point3& p) : point(p) {}
    ObjectType objectType() const override { return ObjectType::Point; }
    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<PointObject>(*this); }
    bool transform(const Xform& xf) override;
    BoundingBox boundingBox() const override;
    bool isValid() const override { return point.isFinite(); }
};

class PointCloud : public Geometry {
public:
    std::vector<Point3> points;
    std::vector<Vector3> normals;  // empty or one per point

    ObjectType objectType() const override { return ObjectType::PointCloud; }
    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<PointCloud>(*this); }
    bool transform(const Xform& xf) override;
    BoundingBox boundingBox() const override;
    bool isValid() const override;
};

// A placed copy of a block definition.
class InstanceRef : public Geometry {
public:
    Uuid definition;
    Xform xform;
    // The definition's box, for boundingBox(); set by whoever knows it.
    BoundingBox definitionBox;

    ObjectType objectType() const override { return ObjectType::InstanceRef; }
    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<InstanceRef>(*this); }
    bool transform(const Xform& xf) override;  // xform = xf * xform
    BoundingBox boundingBox() const override;  // the definition box's corners moved
    bool isValid() const override;
};

// An object of a kind the kernel does not model (annotation, text dot,
// SubD...): its file class and raw data are kept so it survives a round
// trip unchanged. It cannot be moved.
class OtherGeometry : public Geometry {
public:
    Uuid classId;
    std::string className;
    std::vector<uint8_t> data;
    int fromArchive = 0;  // archive version of the file it was read from; 0 unknown

    ObjectType objectType() const override { return ObjectType::Other; }
    std::unique_ptr<Geometry> duplicate() const override { return std::make_unique<OtherGeometry>(*this); }
    bool transform(const Xform& xf) override { return xf.isIdentity(); }
    BoundingBox boundingBox() const override { return BoundingBox(); }
    bool isValid() const override { return true; }
};

}  // namespace gw
