// pull: curves laid onto the surface of another object. Each curve is
// sampled evenly along its length, every sample moves to the nearest point
// of the target (a mesh object, or anything the solid kernel converts),
// optionally lifted off it along the surface normal, and a smooth curve is
// drawn through the moved samples. The source curves stay.
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kernel/commands/modeling_frame.h"
#include "kernel/geometry/curve_toolkit.h"
#include "kernel/geometry/mesh.h"
#include "kernel/geometry/mesh_tree.h"
#include "kernel/model/command_args.h"
#include "kernel/model/model.h"
#include "kernel/nurbs/curve.h"
#include "kernel/nurbs/mesh_record.h"
#include "kernel/nurbs/nurbs_curve.h"
#include "kernel/solid/surfaces.h"
#include "kernel/threedm/model.h"

namespace gw {

using nlohmann::json;

namespace {

constexpr double kLeastSpacing = 0.02;
constexpr double kMostSamples = 20000;

// What the samples are pulled onto: a mesh with smooth vertex normals and
// its nearest-point tree, or a kernel shape.
class PullTarget {
public:
    PullTarget(const Geometry& geometry, const std::string& id) : id_(id) {
        const auto* record = dynamic_cast<const MeshRecord*>(&geometry);
        if (!record) {
            shape_ = kernel::fromGeometry(geometry);
            return;
        }
        // A record whose faces name missing vertices cannot be copied.
        if (!record->isValid() || record->triangleCount() == 0)
            throw kernel::Error("object " + id + " has no triangles to pull onto");
        Mesh mesh = Mesh::fromRecord(*record);
        if (mesh.triangleCount() == 0) throw kernel::Error("object " + id + " has no triangles to pull onto");
        insideOut_ = mesh.signedVolume() < 0;
        mesh.computeSmoothNormals();
        tree_.emplace(std::move(mesh));
    }

    Point3 pull(const Point3& p, double offset) const {
        if (!tree_) {
            const kernel::SurfaceFrame frame = kernel::closestOnSurface(*shape_, p);
            return frame.point + frame.normal * offset;
        }
        MeshTree::Hit hit;
        if (!tree_->closest(p, 1e9, hit)) throw kernel::Error("no point of " + id_ + " found near the curve");
        return hit.point + meshNormal(hit) * offset;
    }

private:
    // The face normal, or where the triangle has an area the blend of its
    // vertex normals at the hit, turned to the face's side; pointing out of
    // a mesh that is inside out.
    Vector3 meshNormal(const MeshTree::Hit& hit) const {
        const Mesh& mesh = tree_->mesh;
        const Vector3 face = tree_->faceNormal(hit.tri);
        Vector3 n = face;
        const uint32_t ia = mesh.indices[3 * hit.tri], ib = mesh.indices[3 * hit.tri + 1],
                       ic = mesh.indices[3 * hit.tri + 2];
        const Point3 a = mesh.vertex(ia), b = mesh.vertex(ib), c = mesh.vertex(ic);
        const double twiceArea = cross(b - a, c - a).length();
        if (twiceArea > 1e-14 && mesh.hasNormals()) {
            const Point3& q = hit.point;
            const double wa = cross(b - q, c - q).length() / twiceArea;
            const double wb = cross(c - q, a - q).length() / twiceArea;
            const double wc = std::max(1.0 - wa - wb, 0.0);
            const auto normalAt = [&](uint32_t i) {
                return Vector3{mesh.normals[3 * i], mesh.normals[3 * i + 1], mesh.normals[3 * i + 2]};
            };
            Vector3 blend = normalAt(ia) * wa + normalAt(ib) * wb + normalAt(ic) * wc;
            const double length = blend.length();
            if (length > 0 && std::isfinite(length)) {
                blend = blend * (1.0 / length);
                n = dot(blend, face) > 0 ? blend : blend * -1.0;
            }
        }
        return insideOut_ ? n * -1.0 : n;
    }

    std::string id_;
    std::optional<kernel::Shape> shape_;
    std::optional<MeshTree> tree_;
    bool insideOut_ = false;
};

// Arc-length samples of the curve pulled onto the target, and the curve
// through them.
std::unique_ptr<NurbsCurve> pulledCurve(const Curve& curve, const std::string& id, const PullTarget& target,
                                        const std::string& on, double spacing, double offset) {
    const double length = crv::length(curve);
    const bool closed = curve.isClosed();
    // A hair under a whole number of spacings is that whole number: a
    // length computed a little long must not add a sample.
    const double needed = (closed ? 0.0 : 1.0) + std::ceil(length / spacing - 1e-9);
    if (!(needed <= kMostSamples))
        throw kernel::Error("curve " + id + " needs too many points at this spacing: make spacing bigger");
    const int count = std::max(int(needed), closed ? 4 : 2);
    const double step = closed ? length / count : length / (count - 1);

    std::vector<Point3> points;
    points.reserve(count);
    for (int k = 0; k < count; ++k) {
        const double s = k == count - 1 && !closed ? length : step * k;
        points.push_back(target.pull(curve.pointAt(crv::paramAtLength(curve, s)), offset));
    }
    std::unique_ptr<NurbsCurve> result = cmd::interpolate(std::move(points), closed);
    if (!result) throw kernel::Error("curve " + id + " could not be laid onto " + on);
    return result;
}

}  // namespace

json runPull(ModelingRun& run) {
    const std::string on = idOf(run.request, "on");
    const Geometry& geometry = run.objectGeometry(on);
    const double offset = number(run.request, "offset", 0.0);
    if (!std::isfinite(offset)) throw kernel::Error("'offset' must be a number");
    const double spacing = number(run.request, "spacing", 0.5);
    if (!(spacing >= kLeastSpacing)) throw kernel::Error("spacing must be at least 0.02 mm");
    const PullTarget target(geometry, on);

    Model& model = run.model;
    model.begin(run.name);
    const std::vector<std::string> ids = idsOf(run.request, "ids", 1);
    json added = json::array();
    for (const std::string& id : ids) {
        std::unique_ptr<NurbsCurve> curve = pulledCurve(run.curveOf(id), id, target, on, spacing, offset);
        auto attributes = std::make_unique<ObjectAttributes>(run.newObjectAttributes(id));
        added.push_back(model.addObject(std::move(curve), std::move(attributes)));
    }
    return model.commit(json{{"command", run.name}, {"id", added.front()}, {"ids", added}});
}

}  // namespace gw
