layout(location = 0) in vec3 v_world;
layout(location = 1) in vec3 v_normal;
layout(location = 2) in vec4 v_state_color;
layout(location = 3) in vec4 v_mat_color;
layout(location = 4) flat in uint v_material;
layout(location = 5) flat in uint v_flags;

layout(location = 0) out vec4 out_color;

void main() {
    // Meshes that arrive without normals carry zero ones: shade them flat.
    vec3 n = dot(v_normal, v_normal) > 1e-30 ? normalize(v_normal) : normalize(cross(dFdx(v_world), dFdy(v_world)));
    vec3 v = frame.eye_ortho.w > 0.5 ? -normalize(frame.dir_mode.xyz) : normalize(frame.eye_ortho.xyz - v_world);
    if (dot(n, v) < 0.0) n = -n;
    vec3 base = v_state_color.rgb;
    if (v_material == 1u) {
        base = vec3(0.72, 0.84, 0.97);
    } else if (dot(base, vec3(0.333)) < 0.18) {
        base = vec3(0.74, 0.74, 0.76);  // dark layer colours would read as holes
    }
    vec3 l = normalize(v + vec3(0.3, 0.2, 0.6));
    float diffuse = 0.35 + 0.65 * clamp(dot(n, l), 0.0, 1.0);
    float specular = pow(clamp(dot(reflect(-l, n), v), 0.0, 1.0), 40.0) * 0.25;
    vec3 color = base * diffuse + vec3(specular);
    float mode = frame.dir_mode.w;
    float alpha = 1.0;
    if (mode > 2.5) alpha = 0.32;
    else if (mode < 0.5) alpha = 0.13;
    if ((v_flags & SELECTED) != 0u) color = mix(color, style.select.rgb, 0.55);
    else if ((v_flags & HOVER) != 0u) color = mix(color, style.hover.rgb, 0.35);
    out_color = vec4(clamp(color, 0.0, 1.0), alpha);
}
