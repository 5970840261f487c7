/*
 * Resolves the references ops use to reach earlier results, records their problems, and enforces
 * limits on stone counts and lengths. A lookup goes from region() through face() to the entities
 * map, and a failure leaves an error record and an empty optional, so callers test the result
 * instead of catching. Records take their op from currentOp, which must be set before an op runs.
 * lengthProblem() only returns its text, leaving the caller to record it.
 */
#include "kernel/recipe/build_ctx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kernel/nurbs/brep.h"

namespace gw {

std::string fmt(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3g", v);
    return buffer;
}

void BuildCtx::error(const std::string& text) {
    errors.push_back({{"op", currentOp}, {"error", text}});
}

bool stoneBudgetAllows(BuildCtx& ctx, double more) {
    // Summed in double, so a huge estimate cannot wrap round. A negative count adds nothing, while
    // NaN fails the comparison below and is refused. With 19990 stones placed, 10 more pass and 11
    // do not.
    const double total = static_cast<double>(ctx.doc.stones.size()) + std::max(more, 0.0);
    if (total <= static_cast<double>(kMaxBuildStones)) return true;
    ctx.error(ctx.currentOp + ": the layout would need more than " + std::to_string(kMaxBuildStones) +
              " stones");
    return false;
}

double lengthBound(double size) {
    // Whole millimetres, so the bound a message quotes is the one applied.
    return std::ceil(10 * (std::isfinite(size) ? std::clamp(size, 0.0, 1e12) : 0.0) + 10);
}

double regionSize(const Region& region) {
    if (region.empty()) return 0;
    double minX, minY, maxX, maxY;
    region.bounds(minX, minY, maxX, maxY);
    return std::max({maxX - minX, maxY - minY, 0.0});
}

std::string lengthProblem(const std::string& name, double value, double size, const std::string& what) {
    const double bound = lengthBound(size);
    if (std::isfinite(value) && std::abs(value) <= bound) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", bound);
    const std::string b = text;
    return "'" + name + "' must be between -" + b + " and " + b + " mm for " + what + " (" +
           fmt(std::max(size, 0.0)) + " mm across; at most ten times its size plus 10 mm)";
}

void BuildCtx::warn(const std::string& text) {
    warnings.push_back({{"op", currentOp}, {"warning", text}});
}

std::optional<Face> BuildCtx::face(const std::string& ref, const std::string& defaultFace) {
    // Only the first dot splits, so "a.b.c" means face "b.c" of entity "a". "a." leaves the name
    // empty, the same as a bare "a".
    const std::size_t dot = ref.find('.');
    const std::string id = dot == std::string::npos ? ref : ref.substr(0, dot);
    std::string name = dot == std::string::npos ? std::string() : ref.substr(dot + 1);

    const auto found = entities.find(id);
    if (found == entities.end()) {
        error("unknown reference '" + ref + "'");
        return std::nullopt;
    }
    const Entity& entity = found->second;
    if (entity.kind == "region") {
        if (!name.empty()) {
            error("'" + id + "' is a region; it has no '" + name + "'");
            return std::nullopt;
        }
        Face f;
        f.region = entity.region;
        return f;
    }
    if (name.empty()) name = defaultFace;
    if (const auto named = entity.faces.find(name); named != entity.faces.end()) return named->second;

    std::string available;
    for (const auto& [faceName, f] : entity.faces) {
        if (!available.empty()) available += ", ";
        available += id + "." + faceName;
    }
    error("'" + id + "' has no face '" + name + "' (available: " + available + ")");
    return std::nullopt;
}

std::optional<Region> BuildCtx::region(const nlohmann::json& ref) {
    if (!ref.is_string()) {
        error("expected a reference (string)");
        return std::nullopt;
    }
    std::optional<Face> f = face(ref.get<std::string>(), "top");
    if (!f) return std::nullopt;
    // The face is already a copy, so moving its region out leaves the stored entity intact.
    return std::move(f->region);
}

std::string BuildCtx::addProfile(const std::string& name, const Profile& profile) {
    std::string key = name;
    for (const Point2& p : profile.points) key += " " + fmt(p.x) + "," + fmt(p.y);
    // Points that print alike share a key: x values 1.231 and 1.234 both give "1.23", and the
    // first profile registered stays.
    profiles.try_emplace(key, profile);
    return key;
}

bool exactIsCurrent(const MetalBody& body) {
    if (!body.exact || !body.exact->ok()) return false;
    // Meshes the solid anew on each call and compares exactly, so even reordered triangles count
    // as a change.
    const Mesh rounded = body.exact->mesh();
    return rounded.positions == body.mesh.positions && rounded.indices == body.mesh.indices;
}

KnownBrepMesh knownBrepMesh(std::shared_ptr<const Brep> brep, Mesh mesh) {
    KnownBrepMesh known{std::move(brep), {}, std::move(mesh)};
    // Read through known.brep, since the parameter was moved from above. A null brep leaves
    // corners empty, and knownMeshOf() then matches nothing.
    if (known.brep) {
        known.corners.reserve(known.brep->vertices.size());
        for (const BrepVertex& v : known.brep->vertices) known.corners.push_back(v.point);
    }
    return known;
}

bool knownMeshOf(const KnownBrepMesh& known, const Brep& brep) {
    // The same object is required, not an equal one; the count check also keeps the loop's index
    // within both lists.
    if (known.brep.get() != &brep || known.corners.size() != brep.vertices.size()) return false;
    for (std::size_t i = 0; i < known.corners.size(); ++i)
        if (!(known.corners[i] == brep.vertices[i].point)) return false;
    return true;
}

}  // namespace gw
