// The interpolated normal turned towards the viewer; meshes that arrive
// without normals carry zero ones and are shaded flat.
vec3 facing_normal() {
    vec3 v = view_dir(v_world);
    vec3 n = dot(v_normal, v_normal) > 1e-30 ? normalize(v_normal) : normalize(cross(dFdx(v_world), dFdy(v_world)));
    if (dot(n, v) < 0.0) n = -n;
    return n;
}
