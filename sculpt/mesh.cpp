#include "sculpt/mesh.h"

namespace vorlik_sculpt::mesh {

Mesh::Mesh(std::vector<Vec3> p, std::vector<Triangle> t) : positions(std::move(p)), triangles(std::move(t)) {
    normals.assign(positions.size(), Vec3{0, 0, 1});
    mask.assign(positions.size(), 0.0f);
}
void Mesh::append(const Mesh&) {}
std::optional<Bounds> Mesh::bounds() const { return std::nullopt; }
void Mesh::compact() {}
std::shared_ptr<const Topology> Mesh::topology() { return topology_cache; }
void Mesh::update_normals() {}
void Mesh::update_normals_of(const std::vector<std::uint32_t>&) {}
float Mesh::mean_edge() const { return 0.0f; }
Vec3 Mesh::normal_at(std::uint32_t, Vec3) const { return {0, 0, 1}; }
void Mesh::transform(const Mat4&) {}
std::optional<Hit> Mesh::raycast(Vec3, Vec3) const { return std::nullopt; }
void Mesh::pad_vertex_lists() {}
std::optional<float> ray_triangle(Vec3, Vec3, Vec3, Vec3, Vec3) { return std::nullopt; }

}  // namespace vorlik_sculpt::mesh
