// The stone surface's normal facing the viewer, or false where the stone
// shader leaves the face out (a back face by its normals). Meshes that
// arrive without normals are shaded flat, the facet turned to the viewer
// (the far side is hidden by depth).
bool stone_normal(out vec3 n) {
    vec3 v = view_dir(v_world);
    if (dot(v_normal, v_normal) > 1e-30) {
        n = normalize(v_normal);
        return dot(n, v) >= 0.0;
    }
    n = normalize(cross(dFdx(v_world), dFdy(v_world)));
    if (dot(n, v) < 0.0) n = -n;
    return true;
}
